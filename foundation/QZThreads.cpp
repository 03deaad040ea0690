#include "foundation/QZThreads.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

#include "foundation/QZDebugLog.h"
#include "foundation/QZTickCount.h"

// ---------------------------------------------------------------------------------------------------------
// Event state

struct TQZEventHandle {
    bool ManualReset = false;
    bool Signalled = false;
    std::string Name;
    // The waits currently looking at this event, woken when it is set.
    std::vector<std::condition_variable*> Waiters;
};

namespace {

// One lock for every event: a wait over several events looks at all of them at once, and a clock's Advance
// cannot slip between a wait's look at the time and its going to sleep.
std::mutex& EventLock() {
    static auto* lock = new std::mutex; // never destroyed: pool threads may still wait at the program's end
    return *lock;
}

// Named events of the process, shared while one of their objects exists. Guarded by the event lock.
std::map<std::string, std::weak_ptr<TQZEventHandle>>& NamedEvents() {
    static auto* names = new std::map<std::string, std::weak_ptr<TQZEventHandle>>;
    return *names;
}

class TSystemWaitClock : public TQZWaitClock {
  public:
    int64_t NowMs() override { return GetTickCount64(); }
    void Sleep(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t ms) override {
        if (ms < 0)
            cv.wait(lock);
        else
            cv.wait_for(lock, std::chrono::milliseconds(ms));
    }
};

void Notify(TQZEventHandle& handle) {
    for (std::condition_variable* cv : handle.Waiters)
        cv->notify_all();
}

// Index of the signalled handle (0 for wait-all), -1 when none is ready; consumes automatic-reset events.
int TakeSignalled(const std::vector<TQZEventHandle*>& handles, bool waitAll) {
    if (waitAll) {
        for (TQZEventHandle* h : handles)
            if (!h->Signalled) return -1;
        for (TQZEventHandle* h : handles)
            if (!h->ManualReset) h->Signalled = false;
        return 0;
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        if (handles[i]->Signalled) {
            if (!handles[i]->ManualReset) handles[i]->Signalled = false;
            return int(i);
        }
    }
    return -1;
}

// The system's multiple-object wait over our handles: index, or -1 time-out, -2 failure. The deadline is
// either timeoutMs from now or, with absolute, the clock time deadlineMs; both are judged under the event
// lock, so a clock that moves meanwhile is always seen.
int WaitForHandles(const std::vector<TQZEventHandle*>& handles, uint32_t timeoutMs, bool waitAll,
                   TQZWaitClock& clock, bool absolute = false, int64_t deadlineMs = 0) {
    if (handles.empty() || std::find(handles.begin(), handles.end(), nullptr) != handles.end()) return -2;
    std::unique_lock lock(EventLock());
    int index = TakeSignalled(handles, waitAll);
    const bool timed = absolute || timeoutMs != INFINITE;
    const int64_t deadline = absolute ? deadlineMs : timed ? clock.NowMs() + int64_t(timeoutMs) : 0;
    if (index >= 0 || (timed && deadline - clock.NowMs() <= 0)) return index >= 0 ? index : -1;

    std::condition_variable cv;
    for (TQZEventHandle* h : handles)
        h->Waiters.push_back(&cv);
    for (;;) {
        index = TakeSignalled(handles, waitAll);
        if (index >= 0) break;
        int64_t remaining = -1;
        if (timed) {
            remaining = deadline - clock.NowMs();
            if (remaining <= 0) break;
        }
        clock.Sleep(cv, lock, remaining);
    }
    for (TQZEventHandle* h : handles)
        std::erase(h->Waiters, &cv);
    return index;
}

TQZWaitResult ToWaitResult(int index) {
    if (index >= 0) return wrSignaled;
    return index == -1 ? wrTimeout : wrError;
}

} // namespace

TQZWaitClockPtr SystemWaitClock() {
    // One for the process: it holds nothing, and every wait without a clock of its own reads it, so a wait
    // makes no clock of its own.
    static const TQZWaitClockPtr clock = std::make_shared<TSystemWaitClock>();
    return clock;
}

// ---------------------------------------------------------------------------------------------------------
// Manual clock

void TQZManualClock::Sleep(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t) {
    // Only Advance (or the events) end the sleep, whatever the time-out: this clock stands still in between.
    m_sleepers.push_back(&cv);
    ++m_sleepCount;
    m_sleepStarted.notify_all();
    cv.wait(lock);
    std::erase(m_sleepers, &cv);
}

void TQZManualClock::Advance(int64_t ms) {
    std::lock_guard guard(EventLock());
    m_now += ms;
    for (std::condition_variable* cv : m_sleepers)
        cv->notify_all();
}

uint64_t TQZManualClock::SleepCount() {
    std::lock_guard guard(EventLock());
    return m_sleepCount;
}

bool TQZManualClock::WaitForSleepCount(uint64_t count, int64_t realTimeoutMs) {
    std::unique_lock lock(EventLock());
    return m_sleepStarted.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                   [&] { return m_sleepCount >= count; });
}

// ---------------------------------------------------------------------------------------------------------
// TQZInterfacedEvent

std::shared_ptr<TQZInterfacedEvent> TQZInterfacedEvent::CreateEx(const void*, bool manualReset,
                                                                 bool initialState, const std::string& name,
                                                                 TQZWaitClockPtr clock) {
    std::shared_ptr<TQZEventHandle> handle;
    {
        std::lock_guard guard(EventLock());
        if (!name.empty()) handle = NamedEvents()[name].lock();
        if (!handle) {
            // The deleter forgets the name under the event lock, so a dying handle is never handed out again.
            handle.reset(new TQZEventHandle{manualReset, initialState, name, {}}, [](TQZEventHandle* h) {
                if (!h->Name.empty()) {
                    std::lock_guard guard(EventLock());
                    auto it = NamedEvents().find(h->Name);
                    if (it != NamedEvents().end() && it->second.expired()) NamedEvents().erase(it);
                }
                delete h;
            });
            if (!name.empty()) NamedEvents()[name] = handle;
        }
    }
    return std::make_shared<TQZInterfacedEvent>(std::move(handle), std::move(clock));
}

std::shared_ptr<TQZInterfacedEvent> TQZInterfacedEvent::Create(bool manualReset, bool initialState,
                                                               TQZWaitClockPtr clock) {
    return CreateEx(nullptr, manualReset, initialState, std::string(), std::move(clock));
}

std::shared_ptr<TQZInterfacedEvent> TQZInterfacedEvent::CreateWithResetMode(TQZEventResetMode resetMode,
                                                                            bool initialState,
                                                                            TQZWaitClockPtr clock) {
    return Create(resetMode == ermManualReset, initialState, std::move(clock));
}

TQZInterfacedEvent::TQZInterfacedEvent(std::shared_ptr<TQZEventHandle> handle, TQZWaitClockPtr clock)
    : m_handle(std::move(handle)), m_clock(clock ? std::move(clock) : SystemWaitClock()) {}

TQZInterfacedEvent::~TQZInterfacedEvent() = default;

void TQZInterfacedEvent::SetEvent() {
    std::lock_guard guard(EventLock());
    m_handle->Signalled = true;
    Notify(*m_handle);
}

void TQZInterfacedEvent::ResetEvent() {
    std::lock_guard guard(EventLock());
    m_handle->Signalled = false;
}

TQZWaitResult TQZInterfacedEvent::WaitFor(uint32_t timeoutMs) {
    return ToWaitResult(WaitForHandles({m_handle.get()}, timeoutMs, false, *m_clock));
}

namespace {
TQZWaitResult WaitForEvents(const std::vector<IEventPtr>& events, uint32_t timeoutMs, bool waitAll,
                            bool absolute, int64_t deadlineMs, IEventPtr& signalled,
                            const TQZWaitClockPtr& clock, std::source_location loc) {
    signalled = nullptr;
    try {
        std::vector<TQZEventHandle*> handles;
        handles.reserve(events.size());
        for (const IEventPtr& event : events)
            handles.push_back(event ? event->GetHandle() : nullptr);
        const int index = WaitForHandles(handles, timeoutMs, waitAll, clock ? *clock : *SystemWaitClock(),
                                         absolute, deadlineMs);
        if (index >= 0 && size_t(index) < events.size()) signalled = events[size_t(index)];
        return ToWaitResult(index);
    } catch (const std::exception& e) {
        DebugPrintProcException(e, loc);
        return wrError;
    }
}
} // namespace

TQZWaitResult WaitForMultipleEvents(const std::vector<IEventPtr>& events, uint32_t timeoutMs, bool waitAll,
                                    IEventPtr& signalled, const TQZWaitClockPtr& clock) {
    return WaitForEvents(events, timeoutMs, waitAll, false, 0, signalled, clock,
                         std::source_location::current());
}

TQZWaitResult WaitForEventsUntil(const std::vector<IEventPtr>& events, int64_t deadlineMs,
                                 IEventPtr& signalled, const TQZWaitClockPtr& clock) {
    return WaitForEvents(events, 0, false, true, deadlineMs, signalled, clock,
                         std::source_location::current());
}

// ---------------------------------------------------------------------------------------------------------
// TQZThread

TQZThread::~TQZThread() {
    // The safety net for an owner that deletes without the deleter: the thread must not outlive its object.
    Terminate();
    WaitFor();
}

void TQZThread::BeforeDestruction() {
    Terminate();
    WaitFor();
}

void TQZThread::Start() {
    m_thread = std::thread([this] { Run(); });
}

void TQZThread::Run() {
    try {
        Execute();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    try {
        DoTerminate();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    m_finished.store(true);
}

void TQZThread::WaitFor() {
    std::lock_guard guard(m_joinLock);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

// ---------------------------------------------------------------------------------------------------------
// TQZEventThread

TQZEventThread::TQZEventThread(const std::string& name, uint32_t timeoutMs, TQZWaitClockPtr clock)
    : m_name(name), m_clock(clock ? std::move(clock) : SystemWaitClock()), m_timeoutMs(timeoutMs) {
    m_stopEvent = TQZInterfacedEvent::Create(true, false, m_clock);
    m_newEventEvent = TQZInterfacedEvent::Create(false, false, m_clock);
}

TQZEventThread::~TQZEventThread() {
    // Without the deleter only the base's FreeEvent is left to release what is still queued.
    BeforeDestruction();
}

void TQZEventThread::BeforeDestruction() {
    if (m_released) return;
    m_released = true;
    Shutdown();
    WaitFor();
    ReleaseQueued();
    if (m_dropped.load() > 0)
        DebugPrintProcMsgFmt("%s: %d records dropped (queue full)", {m_name, m_dropped.load()});
}

void TQZEventThread::ReleaseQueued() {
    std::lock_guard guard(m_queueLock);
    while (!m_queue.empty()) {
        void* event = m_queue.front();
        m_queue.pop_front();
        try {
            FreeEvent(event);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TQZEventThread::PostEvent(void* event) {
    bool dropped = false;
    {
        std::lock_guard guard(m_queueLock);
        if (m_maxQueueLength > 0 && int32_t(m_queue.size()) >= m_maxQueueLength)
            dropped = true;
        else
            m_queue.push_back(event);
    }
    if (dropped) {
        m_dropped.fetch_add(1);
        try {
            FreeEvent(event);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        return;
    }
    SignalNewEvent();
}

void TQZEventThread::SignalNewEvent() {
    m_newEventEvent->SetEvent();
}

void TQZEventThread::Shutdown() {
    Terminate();
    m_stopEvent->SetEvent();
}

int32_t TQZEventThread::QueueCount() {
    std::lock_guard guard(m_queueLock);
    return int32_t(m_queue.size());
}

void TQZEventThread::SetMaxQueueLength(int32_t maxLength) {
    std::lock_guard guard(m_queueLock);
    m_maxQueueLength = maxLength;
}

void TQZEventThread::FreeEvent(void* event) {
    std::free(event);
}

void TQZEventThread::Execute() {
    SetCurrentThreadName(m_name);
    while (!Terminated()) {
        try {
            IEventPtr signalled;
            const TQZWaitResult result =
                WaitForMultipleEvents({m_newEventEvent, m_stopEvent}, m_timeoutMs, false, signalled, m_clock);
            if (result == wrTimeout) OnTimeout();
            if (signalled != m_newEventEvent) continue;
            Drain();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TQZEventThread::Drain() {
    while (!Terminated()) {
        void* event;
        {
            std::lock_guard guard(m_queueLock);
            if (m_queue.empty()) return;
            event = m_queue.front();
            m_queue.pop_front();
        }
        try {
            ProcessEvent(event);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        // A record whose release fails must not leave the records behind it waiting for the next post.
        try {
            FreeEvent(event);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}
