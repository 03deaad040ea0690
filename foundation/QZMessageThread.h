#pragma once
// The codec driver's thread with a message queue of its own (only in its build, QZ_CODEC_DRIVER). Kept out
// of QZThreads.h so that the units including that header compile alike in both builds and are compiled once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/QZThreads.h"

#ifdef QZ_CODEC_DRIVER

constexpr uint32_t WM_QUIT = 0x0012;

struct TQZMessage {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
};

// A thread with a message queue of its own. Thread messages are dispatched through the handler table of the
// descendant (SetMessageHandler, by message number); a message without handler reaches DefaultHandler.
class TQZMessageThread : public TQZThread {
  public:
    // Bound of the message queue; PostMessage answers false beyond it, as the system does.
    static constexpr size_t kMaxQueuedMessages = 10000;

    explicit TQZMessageThread(const std::string& name);
    ~TQZMessageThread() override;

    // Starts the thread and returns once its message queue exists.
    void AfterConstruction() override;
    void BeforeDestruction() override;

    bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    // Marks the thread terminated and posts WM_QUIT.
    void Shutdown();
    const std::string& Name() const { return m_name; }

  protected:
    void Execute() override;
    virtual void ThreadStopped() {}
    virtual void ThreadStarted() {}
    // What the system's default procedure answers for a thread message: 0.
    virtual void DefaultHandler(TQZMessage& message);
    void SetMessageHandler(uint32_t msg, std::function<void(TQZMessage&)> handler);
    // Pump runs on the thread after every message and, while the queue stays empty, at least every
    // Interval (the driver serves its GUI events there); nullptr: the thread only waits for messages.
    void SetIdlePump(std::function<void()> pump, std::chrono::milliseconds interval);
    // Takes the first queued message numbered msg out of the queue and dispatches it at once (a modal loop
    // on the thread serves sent work that way); false when none is queued. On the thread itself.
    bool DispatchQueued(uint32_t msg);

  private:
    bool GetMessage(TQZMessage& message);
    void Dispatch(TQZMessage& message);
    void RunPump();

    std::string m_name;
    IEventPtr m_startedEvent;
    std::mutex m_lock;
    std::condition_variable m_posted;
    std::deque<TQZMessage> m_messages;
    bool m_queueExists = false;
    std::unordered_map<uint32_t, std::function<void(TQZMessage&)>> m_handlers;
    std::function<void()> m_pump; // under m_lock
    std::chrono::milliseconds m_pumpInterval{10};
};

#endif
