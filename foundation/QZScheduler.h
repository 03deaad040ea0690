#pragma once
// Week schedules (for each weekday, the intervals of the day in which something is on, with a value) and
// the process-wide week scheduler: a thread that follows schedule items through the week, sleeps until the
// earliest next change (at the latest until the next local midnight) and reports each change to the item.
//
// Times of day are local; the scheduler converts through the process's time-zone rule (UTCTime.h).
// Its clock and its timed wait are injectable, so tests drive time.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/QZEnum.h"
#include "foundation/QZList.h"
#include "foundation/UTCTime.h"

// Sunday first, as weekdays are numbered by the operating system.
enum TQZWeekSchedulingDay : uint8_t {
    wsdSunday,
    wsdMonday,
    wsdTuesday,
    wsdWednesday,
    wsdThursday,
    wsdFriday,
    wsdSaturday
};
inline constexpr std::string_view kWeekSchedulingDayNames[] = {
    "wsdSunday", "wsdMonday", "wsdTuesday", "wsdWednesday", "wsdThursday", "wsdFriday", "wsdSaturday"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZWeekSchedulingDay{"TQZWeekSchedulingDay",
                                                               kWeekSchedulingDayNames};

constexpr int64_t kMSecsPerDay = 86400000;

// Milliseconds since local midnight; End is exclusive; Value is carried while the interval is active.
struct TQZWeekSchedulerInterval {
    int32_t Start = 0;
    int32_t End = 0;
    int32_t Value = 0;
};
static_assert(sizeof(TQZWeekSchedulerInterval) == 12);

// Ascending, not overlapping.
using TQZWeekSchedulerIntervalArray = std::vector<TQZWeekSchedulerInterval>;
// Indexed by TQZWeekSchedulingDay.
using TQZWeekSchedulerArray = std::array<TQZWeekSchedulerIntervalArray, 7>;

class TQZWeekSchedulerItem {
  public:
    using TOnState = std::function<void(TQZWeekSchedulerItem* item, uint8_t state)>;
    using TOnStateValue = std::function<void(TQZWeekSchedulerItem* item, uint8_t state, int32_t value)>;

    explicit TQZWeekSchedulerItem(TQZWeekSchedulerArray schedule, TOnStateValue onStateValue = nullptr,
                                  TOnState onState = nullptr);

    // When the item's state next changes, computed for instant t unless the stored NextTime is not before
    // t; applies the state at t (reporting a change to the handlers).
    TUTCTime GetNextChangeTime(TUTCTime t);
    // The next switch for day `day` at `timeOfDay` (ms since local midnight), in ms from that midnight (it
    // may exceed one day); applies the state at that time.
    int64_t NextSwitchOffset(int day, int64_t timeOfDay);
    // Stores a new state and value and reports it; an end report for the old value comes first when only
    // the value changes.
    void SetState(uint8_t state, int32_t value);

    TQZWeekSchedulerArray Schedule;
    uint8_t State = 0; // 0 off, 1 on
    int32_t Value = 0;
    TUTCTime NextTime = 0;
    TFileTime NextLocalTime = 0;
    TOnState OnState;
    TOnStateValue OnStateValue;

  private:
    void Report(uint8_t state, int32_t value);
};

class TQZWeekScheduler {
  public:
    using TClock = std::function<TUTCTime()>;
    // Stands in for the timed wait on the wake event (the argument is the time-out in ms). The default
    // waits on the event; a test's version returns at once after moving its clock.
    using TWait = std::function<void(uint32_t timeoutMs)>;

    static constexpr uint32_t kMinWaitMs = 50;

    // Starts the thread at once.
    explicit TQZWeekScheduler(TClock clock = nullptr, TWait wait = nullptr);
    // Stops the thread and frees the items.
    ~TQZWeekScheduler();
    TQZWeekScheduler(const TQZWeekScheduler&) = delete;
    TQZWeekScheduler& operator=(const TQZWeekScheduler&) = delete;

    // The scheduler owns the item from here on; the thread works out its state at once.
    void Add(TQZWeekSchedulerItem* item);
    // Removes and frees the item.
    void Remove(TQZWeekSchedulerItem* item);
    // Ends the thread's loop (also from inside an injected wait); the destructor waits for the thread.
    void Terminate();
    bool Terminated() const;
    void Wake();

    // The earliest next change of all items for instant t, at the latest the next local midnight after t.
    TUTCTime NextWakeTime(TUTCTime t);
    // max(50, next - now); 50 when next is not after now.
    static uint32_t WaitInterval(TUTCTime now, TUTCTime next);

    const std::shared_ptr<TQZObjectList<TQZWeekSchedulerItem>>& Items() const { return m_items; }

  private:
    void Execute();
    void WaitForWake(uint32_t timeoutMs);

    TClock m_clock;
    TWait m_wait;
    std::shared_ptr<TQZObjectList<TQZWeekSchedulerItem>> m_items;
    mutable std::mutex m_wakeLock;
    std::condition_variable m_wakeSignal;
    bool m_wakeSignalled = false; // auto-reset
    bool m_terminated = false;
    std::thread m_thread;
};

// The process-wide scheduler: created by the common start-up, freed by the common shut-down.
void QZSchedulerInit();
void QZSchedulerDone();
TQZWeekScheduler* QZWeekScheduler();

// The next local midnight after t, as a UTC time.
TUTCTime NextLocalMidnight(TUTCTime t);
