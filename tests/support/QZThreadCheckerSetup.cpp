// Linked into every test program of a ThreadSanitizer build (tests/CMakeLists.txt).
//
// Qt's global thread pool runs Qt's own work (the raster engine splits large fills and image conversions
// over it) and hands that work between its threads with Qt's futex-based locks, which the checker cannot
// see: with several pool threads it reports Qt's queue copies between them. Our code never uses the pool;
// one pool thread that never expires (an expiring thread stays while its successor starts) keeps Qt's
// hand-overs between it and the caller, whose side tools/tsan.supp names. Each application makes the pool
// anew, so this runs as each one starts (the codec driver's tests start several).
//
// Qt's D-Bus connections live on a thread of Qt's own, started at the first use of a bus: ours (the screen
// saver's inhibition, the session lock, power events) and Qt's (the X11 platform's accessibility bridge,
// which the first item view of a drawing test asks for). Each bus is asked for there by a blocking queued
// call that Qt's semaphore ends, which the checker cannot see: it sees the request allocated on the asking
// thread and deleted on Qt's. The test programs reach no bus (no test may talk to the desktop's), and both
// are asked for here, as each application starts, with the checker's memory checks off for that request
// only; later asks find them made and post nothing to that thread.
//
// Mesa's software GL driver (the drawing tests' display under Xvfb) is not built with the checker: it clears
// and copies its frame buffers with memset and memcpy, each of which the checker follows byte range by byte
// range, and frees them in blocks whose shadow it resets. That made a drawing test take minutes.
// tools/tsan.supp leaves the driver's own calls unchecked (called_from_lib), which the checker allows only
// for a library that stays loaded; Mesa unloads the driver with its last context, so it is held loaded here
// from the start.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QThreadPool>

#include <dlfcn.h>

#include "foundation/qt/QZQueuedCall.h"

namespace {
void OnePoolThread() {
    if (QThreadPool* pool = QThreadPool::globalInstance()) {
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(-1);
    }
}

void KeepGLDriverLoaded() {
    // The path Mesa loads it by (Debian's multiarch folder); absent, nothing draws with it.
    static void* const driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL);
    (void)driver;
}

void NoBuses() {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "disabled:");
    const QZQueuedCall::TUncheckedQtPosting unchecked;
    QDBusConnection::sessionBus();
    QDBusConnection::systemBus();
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(OnePoolThread)
Q_COREAPP_STARTUP_FUNCTION(NoBuses)
Q_COREAPP_STARTUP_FUNCTION(KeepGLDriverLoaded)
