#include "codec/QZRunnerThread.h"

#include <QApplication>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "codec/QZCodecBranding.h"
#include "codec/QZCodecDebug.h"
#include "codec/QZCodecInstance.h"
#include "codec/QZCodecVideoCard.h"
#include "codec/QZInstanceMgr.h"
#include "foundation/QZCriticalSection.h"
#include "foundation/QZDebugLog.h"
#include "video/QZClientOEMHandler.h"

namespace {

// How long the runner waits for a message before it serves Qt's events again.
constexpr std::chrono::milliseconds kEventInterval{10};

// Qt's events of the runner (its own application's thread): posted events, deferred deletes, then what the
// platform has (input, timers).
void ServeQtEvents() {
    if (!QCoreApplication::instance()) return;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Without a display and without a chosen platform a QApplication would end the host: take the offscreen
// platform then, through the arguments (the host's environment is left alone). A local X display counts
// only when its socket exists.
bool DisplayAvailable() {
    if (IsSet("QT_QPA_PLATFORM") || IsSet("WAYLAND_DISPLAY")) return true;
    if (!IsSet("DISPLAY")) return false;
    const std::string display = std::getenv("DISPLAY");
    if (display[0] != ':') return true; // a remote display: Qt finds out itself
    const std::string number = display.substr(1, display.find('.') - 1);
    return access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0;
}

// The objects that keep each runner's Qt thread data alive (see StartQt). The list and its lock are never
// freed: a host may start the driver again while its statics are being destroyed.
void KeepThreadDataAlive(QObject* keeper) {
    static std::mutex* lock = new std::mutex;
    static std::vector<QObject*>* kept = new std::vector<QObject*>;
    std::lock_guard guard(*lock);
    kept->push_back(keeper);
}

} // namespace

struct TQZRunnerThread::TSentTask {
    const std::function<intptr_t()>* Task = nullptr;
    std::mutex Lock;
    std::condition_variable Finished;
    bool Done = false;
    intptr_t Result = 0;
    std::exception_ptr Error;
};

TQZRunnerThread::TQZRunnerThread(TQZVideoCardCheck videoCardCheck)
    : TQZMessageThread("Test"), m_videoCardCheck(std::move(videoCardCheck)),
      m_doneEvent(TQZInterfacedEvent::Create(false, false)) {
    SetMessageHandler(kStartMessage, [this](TQZMessage&) {
        StartDriver();
        m_doneEvent->SetEvent();
    });
    SetMessageHandler(kStopMessage, [this](TQZMessage&) {
        StopDriver();
        m_doneEvent->SetEvent();
    });
    SetMessageHandler(kSentTaskMessage, [this](TQZMessage& message) {
        RunSentTask(*reinterpret_cast<TSentTask*>(message.WParam));
    });
}

TQZRunnerThread::~TQZRunnerThread() = default;

bool TQZRunnerThread::PostStart() {
    return PostMessage(kStartMessage, 0, 0);
}

bool TQZRunnerThread::PostStop() {
    return PostMessage(kStopMessage, 0, 0);
}

void TQZRunnerThread::WaitDone() {
    m_doneEvent->WaitForever();
}

bool TQZRunnerThread::IsRunnerThread() const {
    return m_threadId.load() == std::this_thread::get_id();
}

void TQZRunnerThread::ThreadStarted() {
    SetCurrentThreadName(Name(), kThreadNameAnnounce | kThreadNameNoLog);
    m_threadId.store(std::this_thread::get_id());
}

intptr_t TQZRunnerThread::SendTask(const std::function<intptr_t()>& task) {
    if (IsRunnerThread()) return task();
    TSentTask sent;
    sent.Task = &task;
    {
        std::lock_guard guard(m_sentLock);
        m_pending.insert(&sent);
    }
    if (!PostMessage(kSentTaskMessage, reinterpret_cast<uintptr_t>(&sent), 0)) {
        std::lock_guard guard(m_sentLock);
        m_pending.erase(&sent);
        throw Exception("The runner thread takes no more work.");
    }
    std::unique_lock lock(sent.Lock);
    sent.Finished.wait(lock, [&] { return sent.Done; });
    if (sent.Error) std::rethrow_exception(sent.Error);
    return sent.Result;
}

void TQZRunnerThread::ServeSentTasks() {
    if (!IsRunnerThread()) return;
    while (DispatchQueued(kSentTaskMessage)) {
    }
}

void TQZRunnerThread::RunSentTask(TSentTask& sent) {
    {
        std::lock_guard guard(m_sentLock);
        if (!m_pending.erase(&sent)) return; // already failed by the end of the loop
    }
    intptr_t result = 0;
    std::exception_ptr error;
    try {
        result = (*sent.Task)();
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard lock(sent.Lock);
    sent.Result = result;
    sent.Error = error;
    sent.Done = true;
    sent.Finished.notify_one();
}

void TQZRunnerThread::ThreadStopped() {
    // Tasks still queued when the loop ends would keep their senders waiting for ever: fail them.
    std::set<TSentTask*> pending;
    {
        std::lock_guard guard(m_sentLock);
        pending.swap(m_pending);
    }
    for (TSentTask* sent : pending) {
        std::lock_guard lock(sent->Lock);
        sent->Error = std::make_exception_ptr(Exception("The runner thread has stopped."));
        sent->Done = true;
        sent->Finished.notify_one();
    }
}

void TQZRunnerThread::StartDriver() {
    try {
        StartQt();
        // The driver's own branding (the about box, the configure form and the tray icon show it).
        if (OwnsGui()) m_branding = ReadCodecBranding();
        // The video-card check tells whether the device converts YUY2 pictures (the YUY2 flag).
        const bool yuy2 = m_videoCardCheck && m_videoCardCheck();
        OutputDebugString(yuy2 ? "YUY2 conversion: yes" : "YUY2 conversion: no");
        m_instanceMgr = std::make_unique<TQZInstanceMgr>(*this, yuy2);
        PublishInstanceMgr(m_instanceMgr.get());
        OutputDebugString("Create Instance manager from :" + std::to_string(GetCurrentThreadID()));
    } catch (const std::exception& e) {
        OutputDebugString("Error in StartDriver: " + ExceptionMsg(e));
    }
}

void TQZRunnerThread::StopDriver() {
    try {
        PublishInstanceMgr(nullptr);
        if (m_instanceMgr)
            OutputDebugString("Destroy Instance manager from :" + std::to_string(GetCurrentThreadID()));
        m_instanceMgr.reset();
    } catch (const std::exception& e) {
        OutputDebugString("Error in StopDriver: " + ExceptionMsg(e));
    }
    try {
        StopQt();
    } catch (const std::exception& e) {
        OutputDebugString("Error in StopDriver: " + ExceptionMsg(e));
    }
}

void TQZRunnerThread::StartQt() {
    if (QCoreApplication::instance()) {
        m_ownsGui.store(false);
        OutputDebugString("The host runs Qt: software path, no forms");
        return;
    }
    m_argv[0] = m_programName;
    m_argv[1] = m_platformOption;
    m_argv[2] = m_offscreen;
    m_argv[3] = nullptr;
    m_argc = DisplayAvailable() ? 1 : 3;
    if (m_argc == 1) m_argv[1] = nullptr;
    m_ownApplication = new QApplication(m_argc, m_argv);
    // Qt's platform plugins keep objects of this thread in statics that die only at the host's exit, long
    // after the runner has ended; their last reference would free the thread's Qt data under them then. One
    // object never freed keeps that data alive for the life of the process (one per start of the driver). It
    // stays listed, so that the process still holds it (a leak check at the host's exit sees it held).
    KeepThreadDataAlive(new QObject());
    // The driver's windows must not end the application when the last one closes: the host decides.
    QApplication::setQuitOnLastWindowClosed(false);
    m_ownsGui.store(true);
    SetIdlePump(ServeQtEvents, kEventInterval);
}

void TQZRunnerThread::StopQt() {
    if (m_ownApplication) {
        SetIdlePump(nullptr, kEventInterval);
        // What the forms left for later is deleted while the application still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    m_branding.reset();
    m_ownsGui.store(false);
    delete m_ownApplication;
    m_ownApplication = nullptr;
}

bool CodecOwnsGui() {
    const TQZInstanceMgr* instanceMgr = GetInstanceMgr();
    return instanceMgr && instanceMgr->Runner().OwnsGui();
}

std::chrono::milliseconds RunnerEventInterval() {
    return kEventInterval;
}
