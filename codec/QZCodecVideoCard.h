#pragma once
// The driver's video-card check, run by the runner's start step on the runner thread: whether the rendering
// device could convert YUY2 (YUYV) pictures into a 32-bit RGB target. The driver's device is OpenGL: the
// check makes a context on an offscreen surface and links the YUYV conversion program there. Without a GL
// context (no display, a host running Qt itself) the answer is false, and every instance takes the software
// path.
#include <functional>

bool CheckYUY2Conversion();

// The check a runner's start step runs: CheckYUY2Conversion for the driver a host loads; a test's driver
// takes its own answer (an exception fails the start step).
using TQZVideoCardCheck = std::function<bool()>;
