#pragma once
// The runner thread ("Test"): the driver's one thread for windows, forms and the rendering device. DRV_LOAD
// creates it and waits for its start step, DRV_FREE waits for its stop step and frees it. Host threads hand
// it work through SendTask, a bounded blocking task queue: the caller waits until the task has run on the
// runner thread (the stand-in for sending a window message to a window of that thread).
//
// The runner is the driver's Qt GUI thread: its start step creates a QApplication when the host has none (and
// deletes it again at stop) and from then on serves Qt's events between its messages and while it waits for
// the next one (tray icon, menus, posted deletes). In a host that runs Qt itself the driver stays on the
// software path and shows no forms; the start step says so in the debugger output.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "codec/QZCodecVideoCard.h"
#include "foundation/QZMessageThread.h"

class QApplication;
class TQZClientOEMHandler;
class TQZInstanceMgr;

class TQZRunnerThread : public TQZMessageThread {
  public:
    static constexpr uint32_t kStartMessage = 1025;
    static constexpr uint32_t kStopMessage = 1026;
    // The thread message that carries a sent task.
    static constexpr uint32_t kSentTaskMessage = 0x0400 + 0x100;

    // videoCardCheck: the start step's video-card check (its answer is the YUY2 flag; an exception fails the
    // start step before the instance manager exists).
    explicit TQZRunnerThread(TQZVideoCardCheck videoCardCheck = CheckYUY2Conversion);
    ~TQZRunnerThread() override;

    // Post start or stop (both parameters 0); false only when the thread is terminating.
    bool PostStart();
    bool PostStop();
    // Waits without a time-out until the start or stop step is done.
    void WaitDone();

    // Runs Task on the runner thread and returns its result once it has run; an exception of the task is
    // raised again in the caller. Called on the runner thread itself, the task runs at once. Raises when the
    // runner takes no more work (stopping, or its queue full).
    intptr_t SendTask(const std::function<intptr_t()>& task);

    bool IsRunnerThread() const;
    // Runs the tasks sent meanwhile, at once; a modal loop on the runner (the about box) calls it so that
    // host threads waiting on the runner are served while the box is up. On the runner thread.
    void ServeSentTasks();

    // The driver's branding, read by the start step when the driver runs its own Qt and freed by the stop
    // step; nil without one. On the runner thread.
    const TQZClientOEMHandler* Branding() const { return m_branding.get(); }
    // Whether the start step made the driver's own Qt application (false when the host runs Qt itself).
    bool OwnsGui() const { return m_ownsGui.load(); }

  protected:
    void ThreadStarted() override;
    void ThreadStopped() override;

  private:
    struct TSentTask;

    void StartDriver();
    void StopDriver();
    void StartQt();
    void StopQt();
    void RunSentTask(TSentTask& sent);

    const TQZVideoCardCheck m_videoCardCheck;
    IEventPtr m_doneEvent;
    std::atomic<std::thread::id> m_threadId{};
    std::unique_ptr<TQZInstanceMgr> m_instanceMgr;
    QApplication* m_ownApplication = nullptr;
    std::unique_ptr<TQZClientOEMHandler> m_branding;
    std::atomic<bool> m_ownsGui{false};
    // The arguments of the runner's own application: QApplication keeps references to them for its whole
    // life, and takes out those it consumed, so they are set again before it is made.
    int m_argc = 1;
    char m_programName[19] = "QuorvaneVideoCodec";
    char m_platformOption[10] = "-platform";
    char m_offscreen[10] = "offscreen";
    char* m_argv[4] = {};

    std::mutex m_sentLock;
    std::set<TSentTask*> m_pending; // sent and not yet run: failed when the loop ends
};

// Whether the running driver may show forms and use the rendering device (its runner's OwnsGui): false when
// the host runs Qt itself, and without a running driver's instance manager.
bool CodecOwnsGui();

// How long the runner waits for a message before it serves Qt's events again (10 ms).
std::chrono::milliseconds RunnerEventInterval();
