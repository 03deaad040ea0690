#pragma once
// The main of the test programs (QZTestMain.cpp). A test program holds every *_test.cpp of its folder; the
// files that need Qt's application object ask for it here (QZTestApp.h, tests/uikit/QtWidgetsTestMain.h,
// tests/platform/gl/GLTestApp.h) and the program makes the strongest kind asked for, once, before any test
// runs, so that the tests of one program find the same application object whatever their order.
namespace qz::test {

// Makes the application object, runs RunAllTests inside it and returns its result.
using TestRunner = int (*)(int& argc, char** argv);

// The kinds, weakest first: a QApplication can stand for a QGuiApplication, which can stand for a
// QCoreApplication. A QApplication on the X server (the drawing tests') ranks below the offscreen one of the
// widget tests, which draws with GL too when there is an X server.
enum TestAppRank { kCoreTestApp = 1, kGuiTestApp = 2, kGLTestApp = 3, kWidgetsTestApp = 4 };

// Asks for the runner; the program's main takes the one of the highest rank. Returns true (for a static
// initializer).
bool RequestTestRunner(int rank, TestRunner runner);

// GoogleTest's initialisation and run.
int RunAllTests(int& argc, char** argv);

// The runner asked for, for the main.
struct TRequestedRunner {
    int Rank = 0;
    TestRunner Runner = nullptr;
};
TRequestedRunner& RequestedRunner();

} // namespace qz::test
