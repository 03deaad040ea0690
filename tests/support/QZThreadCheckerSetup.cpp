// Linked into every test program of a ThreadSanitizer build (tests/CMakeLists.txt).
//
// Qt is not built with the checker, so the ordering its own locks give (futex-based QMutex and QSemaphore) is
// invisible to it. Two threads of Qt's own run only Qt's code and hand their work over with those locks;
// their memory accesses are left out of the checks here, thread by thread, for the thread's life
// (UncheckThisThread), so that tools/tsan.supp needs no pattern that would match our frames too. Our code
// runs on neither thread.
//
// Qt's global thread pool runs Qt's own work (the raster engine splits large fills and image conversions over
// it). The pool is kept to one thread that never expires (an expiring thread stays while its successor
// starts); the first task each application gives it marks that thread.
//
// Qt's D-Bus connections live on a thread of Qt's own, started at the first use of a bus: ours (the screen
// saver's inhibition, the session lock, power events) and Qt's (the X11 platform's accessibility bridge,
// which the first item view of a drawing test asks for). Each bus is asked for there by a blocking queued
// call that Qt's semaphore ends, which the checker cannot see: it sees the request allocated on the asking
// thread and deleted on Qt's. The test programs reach no bus (no test may talk to the desktop's), and both
// are asked for here, as each application starts, with the checker's memory checks off for that request
// only; later asks find them made and post nothing to that thread. That thread is marked by the first object
// Qt makes on it while the buses are asked for (Qt's object hook, the one debugging tools use).
//
// Mesa's software GL driver (the drawing tests' display under Xvfb) is not built with the checker: it clears
// and copies its frame buffers with memset and memcpy, each of which the checker follows byte range by byte
// range, and frees them in blocks whose shadow it resets. That made a drawing test take minutes.
// tools/tsan.supp leaves the driver's own calls unchecked (called_from_lib), which the checker allows only
// for a library that stays loaded; Mesa unloads the driver with its last context, so it is held loaded here
// from the start.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QThread>
#include <QThreadPool>

#include <dlfcn.h>

#include <atomic>
#include <future>

#include "foundation/qt/QZQueuedCall.h"

extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);

// Qt's object hooks (qhooks_p.h, a private header that Debian does not ship): slot 3 is called with every new
// QObject, on the thread that made it.
extern quintptr qtHookData[];

namespace {
constexpr int kAddQObjectHook = 3;
using TAddQObjectHook = void (*)(QObject*);

// Held by a thread for its life: its memory accesses are not checked. A thread-local object ends the ignore
// as the thread ends (before the checker's own end of the thread, which refuses a thread still ignoring).
struct TUncheckedThread {
    TUncheckedThread() {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~TUncheckedThread() {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
};

void UncheckThisThread() {
    thread_local TUncheckedThread unchecked;
    (void)unchecked;
}

void OnePoolThread() {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool) return;
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(-1);
    // Not waitForDone: that ends the pool's threads, and the next task would start an unmarked one.
    std::promise<void> marked;
    pool->start([&marked] {
        UncheckThisThread();
        marked.set_value();
    });
    marked.get_future().wait();
}

// Atomic: Qt's D-Bus thread outlives the application that started it and reads these from the hook while a
// later application (a codec driver's, on a thread of its own) sets them again; the order between the two
// comes from Qt's semaphore, which the checker cannot see.
std::atomic<TAddQObjectHook> g_previousHook{nullptr};
std::atomic<QThread*> g_askingThread{nullptr};

void MarkBusThread(QObject* object) {
    if (QThread::currentThread() != g_askingThread.load()) UncheckThisThread();
    if (const TAddQObjectHook previous = g_previousHook.load()) previous(object);
}

void NoBuses() {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "disabled:");
    // No other thread makes objects meanwhile: this runs before the pool's thread is started.
    g_askingThread = QThread::currentThread();
    g_previousHook = reinterpret_cast<TAddQObjectHook>(qtHookData[kAddQObjectHook]);
    qtHookData[kAddQObjectHook] = reinterpret_cast<quintptr>(&MarkBusThread);
    {
        const QZQueuedCall::TUncheckedQtPosting unchecked;
        QDBusConnection::sessionBus();
        QDBusConnection::systemBus();
    }
    qtHookData[kAddQObjectHook] = reinterpret_cast<quintptr>(g_previousHook.load());
}

void KeepGLDriverLoaded() {
    // The path Mesa loads it by (Debian's multiarch folder); absent, nothing draws with it.
    static void* const driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL);
    (void)driver;
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(NoBuses)
Q_COREAPP_STARTUP_FUNCTION(OnePoolThread)
Q_COREAPP_STARTUP_FUNCTION(KeepGLDriverLoaded)
