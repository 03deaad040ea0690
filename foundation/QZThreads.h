#pragma once
// Events, waits over several of them, the platform's thread class and the queue-worker thread that every
// reader, decoder and fetcher of the system derives from.
//
// Events are our own: a flag with a reset mode, guarded by one process-wide lock, so a wait over several
// of them (WaitForMultipleEvents, "wait all" included) is one atomic look at all of them. Every time-out
// is measured by a TQZWaitClock: the system clock by default, a TQZManualClock in tests, so that tests
// drive time instead of sleeping.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/QZClasses.h"
#include "foundation/QZGuid.h"

// The infinite time-out of every wait.
constexpr uint32_t INFINITE = 0xFFFFFFFF;

// ---------------------------------------------------------------------------------------------------------
// Clocks of the waits

class TQZWaitClock {
  public:
    virtual ~TQZWaitClock() = default;
    // Milliseconds of this clock; only differences matter.
    virtual int64_t NowMs() = 0;
    // Blocks on cv, whose event lock the caller holds in lock, until notified or until ms milliseconds of
    // this clock have passed (ms < 0: until notified). May return early; the caller looks again.
    virtual void Sleep(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t ms) = 0;
};
using TQZWaitClockPtr = std::shared_ptr<TQZWaitClock>;

// The system clock: NowMs is GetTickCount64, so due times do not jump with the wall clock.
TQZWaitClockPtr SystemWaitClock();

// A clock that moves only when told. Waits measured by it end when Advance passes their deadline; tests
// learn that a thread has gone to sleep (and so has looked at everything it was woken for) from SleepCount.
class TQZManualClock : public TQZWaitClock {
  public:
    explicit TQZManualClock(int64_t nowMs = 0) : m_now(nowMs) {}
    int64_t NowMs() override { return m_now.load(); }
    void Sleep(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t ms) override;
    void Advance(int64_t ms);
    // How many sleeps have started on this clock so far.
    uint64_t SleepCount();
    // The default real-time bound of WaitForSleepCount: four minutes, as long as the tests' hang guard. How
    // soon a thread gets to its next sleep depends only on the machine's speed, so the bound must be far
    // beyond what a loaded machine takes and is reached only by a thread that hangs.
    static constexpr int64_t kSleepCountWaitMs = 240000;
    // Blocks until SleepCount reaches count; false when that did not happen within realTimeoutMs of real time
    // (a test then fails instead of hanging).
    bool WaitForSleepCount(uint64_t count, int64_t realTimeoutMs = kSleepCountWaitMs);

  private:
    std::atomic<int64_t> m_now;
    std::vector<std::condition_variable*> m_sleepers; // guarded by the event lock
    uint64_t m_sleepCount = 0;                        // guarded by the event lock
    std::condition_variable m_sleepStarted;
};
using TQZManualClockPtr = std::shared_ptr<TQZManualClock>;

// ---------------------------------------------------------------------------------------------------------
// Events

enum TQZWaitResult : uint32_t { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3 };
enum TQZEventResetMode : uint8_t { ermAutoReset = 0, ermManualReset = 1 };

// The system's side of an event; the handle of IEvent.
struct TQZEventHandle;
using THandle = TQZEventHandle*;

inline constexpr TGUID IID_IEvent{
    0xEADF6110, 0x3AA3, 0x44F8, {0x92, 0x36, 0x7B, 0xD2, 0x67, 0xEC, 0x89, 0x9D}};

class IEvent : public virtual IQZInterface {
  public:
    virtual void SetEvent() = 0;
    virtual void ResetEvent() = 0;
    virtual TQZWaitResult WaitFor(uint32_t timeoutMs) = 0;
    virtual TQZWaitResult WaitForever() = 0;
    virtual THandle GetHandle() = 0;
};
using IEventPtr = std::shared_ptr<IEvent>;

class TQZInterfacedEvent : public TQZInterfacedObject, public virtual IEvent {
  public:
    // securityAttributes is accepted for the callers' sake and ignored. A named event is shared by every
    // event of the process created with the same name while one of them exists; InitialState then applies
    // only to the first. clock measures WaitFor (nullptr: the system clock).
    static std::shared_ptr<TQZInterfacedEvent> CreateEx(const void* securityAttributes, bool manualReset,
                                                        bool initialState, const std::string& name,
                                                        TQZWaitClockPtr clock = nullptr);
    static std::shared_ptr<TQZInterfacedEvent> Create(bool manualReset, bool initialState,
                                                      TQZWaitClockPtr clock = nullptr);
    static std::shared_ptr<TQZInterfacedEvent>
    CreateWithResetMode(TQZEventResetMode resetMode, bool initialState, TQZWaitClockPtr clock = nullptr);

    TQZInterfacedEvent(std::shared_ptr<TQZEventHandle> handle, TQZWaitClockPtr clock);
    ~TQZInterfacedEvent() override;

    void SetEvent() override;
    void ResetEvent() override;
    TQZWaitResult WaitFor(uint32_t timeoutMs) override;
    TQZWaitResult WaitForever() override { return WaitFor(INFINITE); }
    THandle GetHandle() override { return m_handle.get(); }

  private:
    std::shared_ptr<TQZEventHandle> m_handle;
    TQZWaitClockPtr m_clock;
};

// Waits on the events (a nil entry makes the wait fail). Signalled := the signalled event, or events[0]
// when waitAll and all are signalled; nil on time-out, abandonment and failure. Never raises.
TQZWaitResult WaitForMultipleEvents(const std::vector<IEventPtr>& events, uint32_t timeoutMs, bool waitAll,
                                    IEventPtr& signalled, const TQZWaitClockPtr& clock = nullptr);
// Waits until one of the events is signalled or the clock reaches deadlineMs (a time of clock->NowMs()).
// Unlike a time-out, an absolute deadline is never lost to a clock that moves before the wait begins.
TQZWaitResult WaitForEventsUntil(const std::vector<IEventPtr>& events, int64_t deadlineMs,
                                 IEventPtr& signalled, const TQZWaitClockPtr& clock = nullptr);

// ---------------------------------------------------------------------------------------------------------
// The platform's thread class

// A thread object starts its thread only once it is whole, and stops it while it is still whole, so the
// thread never calls into a half-built or half-destroyed descendant: owners hold it in a TQZThreadPtr made by
// CreateThread, whose deleter calls BeforeDestruction before the destructors run.
class TQZThread {
  public:
    TQZThread(const TQZThread&) = delete;
    TQZThread& operator=(const TQZThread&) = delete;
    virtual ~TQZThread();

    // Runs once the object is whole: starts the thread.
    virtual void AfterConstruction() { Start(); }
    // Runs before the destructors: stops the thread and waits for it.
    virtual void BeforeDestruction();

    void Terminate() { m_terminated.store(true); }
    bool Terminated() const { return m_terminated.load(); }
    // Waits until the thread has ended (at once when it never started or has already been waited for).
    void WaitFor();
    bool Started() const { return m_thread.joinable() || m_finished.load(); }

  protected:
    TQZThread() = default;
    void Start();
    // After Execute, on the thread.
    virtual void DoTerminate() {}
    virtual void Execute() = 0;

  private:
    void Run();

    std::thread m_thread;
    std::mutex m_joinLock;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
};

struct TQZThreadDeleter {
    void operator()(TQZThread* thread) const {
        thread->BeforeDestruction();
        delete thread;
    }
};
template <class T> using TQZThreadPtr = std::unique_ptr<T, TQZThreadDeleter>;

template <class T, class... Args> TQZThreadPtr<T> CreateThread(Args&&... args) {
    TQZThreadPtr<T> thread(new T(std::forward<Args>(args)...));
    thread->AfterConstruction();
    return thread;
}

// ---------------------------------------------------------------------------------------------------------
// Queue-worker thread

// A named worker that drains one queue of records, oldest first, one at a time. A posted record belongs to
// the thread: FreeEvent releases it after processing, or at destruction when it was never processed. The base
// releases records with std::free (records made with std::malloc); a descendant posting other kinds of
// records overrides FreeEvent.
class TQZEventThread : public TQZThread {
  public:
    TQZEventThread(const std::string& name, uint32_t timeoutMs, TQZWaitClockPtr clock = nullptr);
    ~TQZEventThread() override;

    void BeforeDestruction() override;

    // Any thread; never waits for processing. A record beyond the queue's bound is released at once through
    // FreeEvent and counted.
    void PostEvent(void* event);
    // Wakes the worker to look at the queue again.
    void SignalNewEvent();
    // Marks the thread terminated and wakes it; does not wait. Any thread, any number of times.
    void Shutdown();

    const std::string& Name() const { return m_name; }
    uint32_t TimeoutMs() const { return m_timeoutMs; }
    int32_t QueueCount();
    // 0: unbounded (the default).
    void SetMaxQueueLength(int32_t maxLength);
    int32_t DroppedCount() const { return m_dropped.load(); }

  protected:
    void Execute() override;
    virtual void ProcessEvent(void* event) = 0;
    virtual void FreeEvent(void* event);
    virtual void OnTimeout() {}

  private:
    void Drain();
    void ReleaseQueued();

    std::string m_name;
    TQZWaitClockPtr m_clock;
    std::mutex m_queueLock;
    std::deque<void*> m_queue;
    int32_t m_maxQueueLength = 0;
    std::atomic<int32_t> m_dropped{0};
    IEventPtr m_stopEvent;
    IEventPtr m_newEventEvent;
    uint32_t m_timeoutMs;
    bool m_released = false;
};
