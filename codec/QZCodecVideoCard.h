#pragma once
// The driver's video-card check, run by the runner's start step on the runner thread: whether the rendering
// device could convert YUY2 (YUYV) pictures into a 32-bit RGB target. The driver's device is OpenGL: the
// check makes a context on an offscreen surface and links the YUYV conversion program there. Without a GL
// context (no display, a host running Qt itself) the answer is false, and every instance takes the software
// path.
#include <functional>

#include "foundation/QZScopedOverride.h"

bool CheckYUY2Conversion();

// A test's replacement of the check (empty: the real one), held for the life of the object; the previous
// one comes back when it goes.
using TQZVideoCardCheck = std::function<bool()>;
class TQZScopedVideoCardCheck : TQZScopedOverride<TQZVideoCardCheck> {
  public:
    explicit TQZScopedVideoCardCheck(TQZVideoCardCheck check);
    ~TQZScopedVideoCardCheck();
};
