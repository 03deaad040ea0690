#pragma once
// The offscreen platform's screen for a program that holds widget tests and drawing tests (which ask for
// kGLTestApp) alike: the widget tests' offscreen application wins, and its default 800 x 600 screen would
// clip the drawing tests' windows, so the screen is made as large as the X test screen (1280 x 1024,
// tools/run-tests.sh). Only the program's main and runner use this.
namespace qz::test {

// Before the application object is made: when the program's application will be offscreen.
void PrepareOffscreenTestScreen();
// Once it is made: the platform choice as it was, for child processes; the screen file removed.
void EndOffscreenTestScreen();

} // namespace qz::test
