// Week schedules and the week-scheduler thread.
#include "foundation/QZScheduler.h"

#include <algorithm>

#include "foundation/QZDebugLog.h"

namespace {
constexpr int64_t kFileTimeUnitsPerMs = 10000;
}

TUTCTime NextLocalMidnight(TUTCTime t) {
    // The day is added in local time and only then converted, so a day of 23 or 25 hours still
    // ends at its real midnight.
    const TFileTime local = UTCTimeToLocalFileTime(t);
    return LocalFileTimeToUTCTime(DateOfLocalFileTime(local) + kFileTimeUnitsPerDay);
}

// ---------------------------------------------------------------------------------------------------

TQZWeekSchedulerItem::TQZWeekSchedulerItem(TQZWeekSchedulerArray schedule, TOnStateValue onStateValue,
                                           TOnState onState)
    : Schedule(std::move(schedule)), OnState(std::move(onState)), OnStateValue(std::move(onStateValue)) {}

void TQZWeekSchedulerItem::Report(uint8_t state, int32_t value) {
    try {
        // OnStateValue takes precedence; OnState is called only when the former is not set. An
        // exception from either is logged and does not reach the scheduler loop.
        if (OnStateValue)
            OnStateValue(this, state, value);
        else if (OnState)
            OnState(this, state);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZWeekSchedulerItem::SetState(uint8_t state, int32_t value) {
    if (state == State && value == Value) return;
    // Only the value changes: the old interval is seen to end before the new one starts.
    if (state == State) Report(State ? 0 : 1, Value);
    State = state;
    Value = value;
    Report(State, Value);
}

// Sets the state that holds at timeOfDay and returns the next switch in milliseconds from the
// midnight that began the day. Intervals must be in ascending order, and End is exclusive. With
// 08:00-17:00 (28800000 to 61200000), 10:00 turns the item on and returns 61200000, while 17:00
// already counts as off.
int64_t TQZWeekSchedulerItem::NextSwitchOffset(int day, int64_t timeOfDay) {
    for (const TQZWeekSchedulerInterval& interval : Schedule[size_t(day % 7)]) {
        if (interval.End <= timeOfDay) continue;
        if (timeOfDay < interval.Start) {
            SetState(0, Value);
            return interval.Start;
        }
        SetState(1, interval.Value);
        return interval.End;
    }
    SetState(0, Value);
    const TQZWeekSchedulerIntervalArray& nextDay = Schedule[size_t((day + 1) % 7)];
    // A next day that begins on at midnight switches at midnight: waiting for the end of its first
    // interval would leave the item off through the whole interval.
    if (nextDay.empty() || nextDay.front().Start <= 0) return kMSecsPerDay;
    // If the next day starts at 08:00, this is 86400000 + 28800000 = 115200000.
    return kMSecsPerDay + nextDay.front().Start;
}

TUTCTime TQZWeekSchedulerItem::GetNextChangeTime(TUTCTime t) {
    // The cached switch still lies ahead, so neither the state nor the callbacks are touched.
    // Otherwise the computation below also reports a changed state.
    if (NextTime >= t) return NextTime;
    const TFileTime local = UTCTimeToLocalFileTime(t);
    const TFileTime midnight = DateOfLocalFileTime(local);
    const int day = DecodeFileTime(local).DayOfWeek;
    const int64_t timeOfDay = TimeOfLocalFileTime(local) / kFileTimeUnitsPerMs;
    const int64_t offset = NextSwitchOffset(day, timeOfDay);
    NextLocalTime = midnight + offset * kFileTimeUnitsPerMs;
    NextTime = LocalFileTimeToUTCTime(NextLocalTime);
    if (NextTime < t) {
        // A local time that does not exist (the hour skipped by daylight saving) maps before t.
        const TUTCTime back = LocalFileTimeToUTCTime(local);
        // The shift is what the current time itself loses on the way to local time and back, or 5
        // seconds if it loses nothing.
        NextTime += t > back ? t - back : 5000;
    }
    return NextTime;
}

// ---------------------------------------------------------------------------------------------------

TQZWeekScheduler::TQZWeekScheduler(TClock clock, TWait wait)
    : m_clock(clock ? std::move(clock) : TClock([] { return GetUTCNow(); })), m_wait(std::move(wait)),
      m_items(std::make_shared<TQZObjectList<TQZWeekSchedulerItem>>(true)) {
    // Started last, because Execute uses the clock, the wait and the item list at once.
    m_thread = std::thread([this] { Execute(); });
}

TQZWeekScheduler::~TQZWeekScheduler() {
    Terminate();
    // Joined before the list is cleared, so no pass is still working on the items. A wait function
    // given to the constructor is not woken by Terminate, and the join lasts until it returns.
    if (m_thread.joinable()) m_thread.join();
    m_items->Clear();
}

void TQZWeekScheduler::Add(TQZWeekSchedulerItem* item) {
    m_items->Add(item);
    // Woken after the insertion, so the pass that follows includes the new item instead of
    // sleeping until the old wake time.
    Wake();
}

void TQZWeekScheduler::Remove(TQZWeekSchedulerItem* item) {
    m_items->Remove(item);
    Wake();
}

void TQZWeekScheduler::Terminate() {
    std::lock_guard<std::mutex> guard(m_wakeLock);
    m_terminated = true;
    // WaitForWake tests only this flag; without it the thread would sleep out its timeout before
    // seeing m_terminated.
    m_wakeSignalled = true;
    m_wakeSignal.notify_all();
}

bool TQZWeekScheduler::Terminated() const {
    std::lock_guard<std::mutex> guard(m_wakeLock);
    return m_terminated;
}

void TQZWeekScheduler::Wake() {
    std::lock_guard<std::mutex> guard(m_wakeLock);
    m_wakeSignalled = true;
    m_wakeSignal.notify_all();
}

TUTCTime TQZWeekScheduler::NextWakeTime(TUTCTime t) {
    // Local midnight is the upper limit, so the items are looked at daily even when none has a
    // nearer switch.
    TUTCTime next = NextLocalMidnight(t);
    // The list stays locked while GetNextChangeTime runs, and with it the items' callbacks.
    TQZListLocker locker(*m_items);
    for (int32_t i = 0; i < m_items->GetCount(); ++i)
        next = std::min(next, m_items->GetItem(i)->GetNextChangeTime(t));
    return next;
}

uint32_t TQZWeekScheduler::WaitInterval(TUTCTime now, TUTCTime next) {
    if (next <= now) return kMinWaitMs;
    // The upper bound of a day plus an hour covers the 25-hour day when clocks go back, and the
    // result fits 32 bits.
    return uint32_t(std::clamp<int64_t>(next - now, kMinWaitMs, kMSecsPerDay + 3600000));
}

void TQZWeekScheduler::WaitForWake(uint32_t timeoutMs) {
    if (m_wait) {
        m_wait(timeoutMs);
        return;
    }
    std::unique_lock<std::mutex> lock(m_wakeLock);
    // The flag preserves a wake that arrives before the wait begins; several wakes before the
    // reset count as one.
    m_wakeSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_wakeSignalled; });
    m_wakeSignalled = false;
}

void TQZWeekScheduler::Execute() {
    SetCurrentThreadName("TQZWeekScheduler");
    try {
        while (!Terminated()) {
            const TUTCTime now = m_clock();
            // With now + 1, a switch due exactly now no longer satisfies the cache test in
            // GetNextChangeTime and is carried out in this pass.
            const TUTCTime next = NextWakeTime(now + 1);
            WaitForWake(WaitInterval(now, next));
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// ---------------------------------------------------------------------------------------------------

namespace {
std::mutex g_schedulerLock;
std::unique_ptr<TQZWeekScheduler> g_scheduler;
} // namespace

void QZSchedulerInit() {
    std::lock_guard<std::mutex> guard(g_schedulerLock);
    if (!g_scheduler) g_scheduler = std::make_unique<TQZWeekScheduler>();
}

void QZSchedulerDone() {
    // Destroyed after the lock is released: the destructor joins the thread, and a callback still
    // running there may call QZWeekScheduler(), which needs the lock.
    std::unique_ptr<TQZWeekScheduler> scheduler;
    {
        std::lock_guard<std::mutex> guard(g_schedulerLock);
        scheduler = std::move(g_scheduler);
    }
}

// Null before QZSchedulerInit and after QZSchedulerDone. The pointer does not keep the scheduler
// alive, so it must not be used past QZSchedulerDone.
TQZWeekScheduler* QZWeekScheduler() {
    std::lock_guard<std::mutex> guard(g_schedulerLock);
    return g_scheduler.get();
}
