// The UI-thread synchronizer over the Qt main thread.
#include "foundation/qt/QZWindow.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/QZBaseException.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZDesktopSession.h"
#include "foundation/qt/QZQueuedCall.h"

// A Windows-style event: manual-reset for the parked event, auto-reset (Wait consumes the signal) for the
// release event. A closed event refuses to be signalled, which is how the main thread learns that the
// worker gave up.
struct TVCLSynchronizer::TEvent {
    std::mutex lock;
    std::condition_variable signal;
    bool signalled = false;
    bool closed = false;

    bool Set() {
        std::lock_guard<std::mutex> guard(lock);
        if (closed) return false;
        signalled = true;
        signal.notify_all();
        return true;
    }
    bool Wait(uint32_t timeoutMs, bool autoReset) {
        std::unique_lock<std::mutex> guard(lock);
        const bool got =
            signal.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return signalled; });
        if (got && autoReset) signalled = false;
        return got;
    }
    void Close() {
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
    }
};

namespace {

bool OnUIThreadOrTerminating() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QCoreApplication::closingDown()) return true;
    return QThread::currentThread() == app->thread();
}

} // namespace

TVCLSynchronizer::TVCLSynchronizer(uint32_t enterTimeoutMs, uint32_t parkTimeoutMs)
    : m_window(new QObject), m_releaseEvent(std::make_shared<TEvent>()), m_enterTimeoutMs(enterTimeoutMs),
      m_parkTimeoutMs(parkTimeoutMs) {
    if (QCoreApplication* app = QCoreApplication::instance(); app && m_window->thread() != app->thread())
        m_window->moveToThread(app->thread());
}

TVCLSynchronizer::~TVCLSynchronizer() {
    // Park requests still queued die with the window; a worker waiting for one times out.
    if (QThread::currentThread() == m_window->thread())
        delete m_window;
    else
        m_window->deleteLater();
}

void TVCLSynchronizer::Acquire() {
    if (OnUIThreadOrTerminating()) return;
    auto parked = std::make_shared<TEvent>();
    const std::shared_ptr<TEvent> release = m_releaseEvent;
    const uint32_t parkTimeoutMs = m_parkTimeoutMs;
    // Through QZQueuedCall, whose own lock orders the captures made here before the run on the main thread.
    QZQueuedCall::Post(m_window, [parked, release, parkTimeoutMs] {
        // Only a worker still waiting gets a parked main thread.
        if (parked->Set()) release->Wait(parkTimeoutMs, true);
    });
    const bool entered = parked->Wait(m_enterTimeoutMs, false);
    parked->Close();
    if (!entered) throw Exception("TVCLSynchronizer.Enter: Cannot enter critical section");
}

void TVCLSynchronizer::Release() {
    if (OnUIThreadOrTerminating()) return;
    m_releaseEvent->Set();
}

// ---------------------------------------------------------------------------------------------------

namespace {
std::mutex g_instanceLock;
std::unique_ptr<TVCLSynchronizer> g_instance;
} // namespace

TVCLSynchronizer* VCLSynchronizer() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    return g_instance.get();
}

void InitVCLSynchronizer() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) g_instance = std::make_unique<TVCLSynchronizer>();
}

void DoneVCLSynchronizer() {
    std::unique_ptr<TVCLSynchronizer> instance;
    std::lock_guard<std::mutex> guard(g_instanceLock);
    instance = std::move(g_instance);
}

void InstallFoundationQtHooks() {
    AddFoundationStartupHook("TVCLSynchronizer", InitVCLSynchronizer, DoneVCLSynchronizer);
    SetSystemParametersBackend(std::make_shared<TQZDBusSystemParameters>());
}
