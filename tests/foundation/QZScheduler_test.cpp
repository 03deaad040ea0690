/*
 * Checks how a weekly timetable of intervals becomes change times, state reports and sleeps of a
 * thread. GetNextChangeTime is the centre: given a time, it sets the item's State and Value, calls
 * the handler on a change and returns when to look again. The scheduler builds on it, taking the
 * earliest answer of its items or the next midnight and turning that into a wait. Times are passed
 * in or come from a driven clock wherever a result depends on them.
 */
#include "foundation/QZScheduler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace QZScheduler_test {
namespace {

// One hour in milliseconds. Interval bounds are narrowed to int32_t, which easily holds a whole
// day of 86400000.
constexpr int64_t kHour = 3600000;

// 2024-01-01 is a Monday; times are local, and the zone is UTC so that local and UTC agree.
TUTCTime Monday(int64_t msOfDay) {
    // Offsets may run past one day: Monday(33 * kHour) is Tuesday 09:00.
    return FileTimeToUTCTime(EncodeFileTime(2024, 1, 1)) + msOfDay;
}

class QZScheduler : public ::testing::Test {
  protected:
    // Keeps the zone at UTC as long as the fixture lives, so expected times do not depend on the
    // machine's setting.
    const TQZScopedTimeZoneUTCBias m_zone{
        std::make_shared<TTimeZoneUTCBias>(TimeZoneInformationFromPosixRule("UTC0"))};

    // Monday is on from 08:00 to 12:00 with value 5 and from 14:00 to 18:00 with value 7. Tuesday
    // is up to the test and the other days stay empty.
    static TQZWeekSchedulerArray MondaySchedule(TQZWeekSchedulerIntervalArray tuesday = {}) {
        TQZWeekSchedulerArray schedule;
        schedule[wsdMonday] = {{int32_t(8 * kHour), int32_t(12 * kHour), 5},
                               {int32_t(14 * kHour), int32_t(18 * kHour), 7}};
        schedule[wsdTuesday] = std::move(tuesday);
        return schedule;
    }
};

struct Report {
    uint8_t state;
    int32_t value;
    friend bool operator==(const Report&, const Report&) = default;
};

TEST_F(QZScheduler, NextChangeOfTheMorningAndAfternoonSchedule) {
    const TQZWeekSchedulerIntervalArray tuesdayAtNine{{int32_t(9 * kHour), int32_t(10 * kHour), 1}};
    // An interval includes its start and excludes its end: at 08:00 the item is on, at 12:00 it is
    // off. With nothing left on Monday, an interval on Tuesday at 09:00 is found directly, while
    // an empty Tuesday gives midnight as the time to look again.
    const struct {
        int64_t at;
        TQZWeekSchedulerIntervalArray tuesday;
        uint8_t state;
        int32_t value;
        int64_t next;
    } rows[] = {
        {7 * kHour, {}, 0, 0, 8 * kHour},
        {8 * kHour, {}, 1, 5, 12 * kHour},
        {10 * kHour, {}, 1, 5, 12 * kHour},
        {12 * kHour, {}, 0, 0, 14 * kHour},
        {15 * kHour, {}, 1, 7, 18 * kHour},
        {19 * kHour, tuesdayAtNine, 0, 0, 24 * kHour + 9 * kHour},
        {19 * kHour, {}, 0, 0, 24 * kHour},
        // A next day on from midnight: the item must switch on at midnight, not at the interval's end.
        {19 * kHour, {{0, int32_t(6 * kHour), 3}}, 0, 0, 24 * kHour},
    };
    for (const auto& row : rows) {
        // A new item for each row, because an item keeps its next change time and would answer a
        // later call from it.
        TQZWeekSchedulerItem item(MondaySchedule(row.tuesday));
        EXPECT_EQ(item.GetNextChangeTime(Monday(row.at)), Monday(row.next)) << row.at / kHour;
        EXPECT_EQ(item.State, row.state) << row.at / kHour;
        EXPECT_EQ(item.Value, row.value) << row.at / kHour;
    }
}

TEST_F(QZScheduler, NextChangeAcrossTheSkippedAndTheRepeatedLocalHour) {
    // US Eastern time: 2024-03-10 02:00 EST jumps to 03:00 EDT, 2024-11-03 02:00 EDT falls back to 01:00 EST.
    const TQZScopedTimeZoneUTCBias zone(
        std::make_shared<TTimeZoneUTCBias>(TimeZoneInformationFromPosixRule("EST5EDT,M3.2.0,M11.1.0")));
    // Expected times are written in UTC. Local time is five hours behind in winter and four in
    // summer, so 02:30 read as daylight time is 06:30 UTC.
    auto utc = [](int month, int day, int hour, int minute, int second = 0) {
        return FileTimeToUTCTime(EncodeFileTime(2024, month, day, hour, minute, second, 0));
    };
    const struct {
        const char* what;
        TUTCTime at;
        int32_t start, end;
        TUTCTime next;
    } rows[] = {
        // A start inside the skipped hour is read as daylight time.
        {"before the gap", utc(3, 10, 6, 0), int32_t(2.5 * kHour), int32_t(4 * kHour), utc(3, 10, 6, 30)},
        // That instant has passed; the local time maps to itself, so the fixed 5 s step applies.
        {"in the gap's shadow", utc(3, 10, 6, 50), int32_t(2.5 * kHour), int32_t(4 * kHour),
         utc(3, 10, 6, 30, 5)},
        // The repeated hour: first its daylight occurrence, then, during the second pass, one hour later.
        {"first pass", utc(11, 3, 4, 0), int32_t(1.5 * kHour), int32_t(3 * kHour), utc(11, 3, 5, 30)},
        {"second pass", utc(11, 3, 6, 10), int32_t(1.5 * kHour), int32_t(3 * kHour), utc(11, 3, 6, 30)},
    };
    for (const auto& row : rows) {
        // Both change-over dates are Sundays, so one Sunday interval serves every row.
        TQZWeekSchedulerArray schedule;
        schedule[wsdSunday] = {{row.start, row.end, 1}};
        TQZWeekSchedulerItem item(schedule);
        EXPECT_EQ(item.GetNextChangeTime(row.at), row.next) << row.what;
        // In each row the local time is still before the interval's start, so the item stays off.
        EXPECT_EQ(item.State, 0) << row.what;
    }
}

TEST_F(QZScheduler, FollowsTheDayAndReportsEachChange) {
    std::vector<Report> reports;
    TQZWeekSchedulerItem item(MondaySchedule({{0, int32_t(6 * kHour), 3}}),
                              [&](TQZWeekSchedulerItem*, uint8_t state, int32_t value) {
                                  reports.push_back({state, value});
                              });
    // The loop asks one millisecond after each returned time, because an item keeps its state up
    // to and including the stored change time.
    TUTCTime t = Monday(10 * kHour);
    for (int step = 0; step < 6; ++step)
        t = item.GetNextChangeTime(t + 1);
    // 10:00 on (5), 12:00 off, 14:00 on (7), 18:00 off, 00:00 on (3), 06:00 off.
    EXPECT_EQ(reports, (std::vector<Report>{{1, 5}, {0, 5}, {1, 7}, {0, 7}, {1, 3}, {0, 3}}));
    // The sixth call, just after Tuesday 06:00, finds nothing more that day or on Wednesday and
    // returns the midnight between them.
    EXPECT_EQ(t, Monday(48 * kHour));
}

TEST_F(QZScheduler, AdjacentIntervalsEndTheOldValueBeforeTheNewStarts) {
    TQZWeekSchedulerArray schedule;
    schedule[wsdMonday] = {{int32_t(8 * kHour), int32_t(12 * kHour), 5},
                           {int32_t(12 * kHour), int32_t(14 * kHour), 7}};
    std::vector<Report> reports;
    TQZWeekSchedulerItem item(schedule, [&](TQZWeekSchedulerItem*, uint8_t state, int32_t value) {
        reports.push_back({state, value});
    });
    item.GetNextChangeTime(Monday(10 * kHour));
    // A single call makes two reports here: off with the old value 5, then on with the new value
    // 7. A handler therefore never sees the value change while the state stays on.
    EXPECT_EQ(item.GetNextChangeTime(Monday(12 * kHour) + 1), Monday(14 * kHour));
    EXPECT_EQ(reports, (std::vector<Report>{{1, 5}, {0, 5}, {1, 7}}));
}

TEST_F(QZScheduler, StateOnlyHandlerAndFailingHandler) {
    std::vector<uint8_t> states;
    // The third argument is a handler that gets only the state; the one with the value is left
    // null.
    TQZWeekSchedulerItem item(MondaySchedule(), nullptr,
                              [&](TQZWeekSchedulerItem*, uint8_t state) { states.push_back(state); });
    item.GetNextChangeTime(Monday(9 * kHour));
    item.GetNextChangeTime(Monday(13 * kHour));
    EXPECT_EQ(states, (std::vector<uint8_t>{1, 0}));

    // An exception from the handler stays inside GetNextChangeTime, which still returns the end of
    // the interval at 12:00.
    TQZWeekSchedulerItem failing(MondaySchedule(), [](TQZWeekSchedulerItem*, uint8_t, int32_t) {
        throw std::runtime_error("handler broke");
    });
    EXPECT_EQ(failing.GetNextChangeTime(Monday(9 * kHour)), Monday(12 * kHour));
    EXPECT_EQ(failing.State, 1); // stored even though the handler failed
}

TEST_F(QZScheduler, StoredNextTimeStandsUntilItIsReached) {
    TQZWeekSchedulerItem item(MondaySchedule());
    EXPECT_EQ(item.GetNextChangeTime(Monday(9 * kHour)), Monday(12 * kHour));
    // The stored time of 12:00 hides this edit for a while. Asked at exactly 12:00 the item still
    // answers 12:00 and stays on; one millisecond later it reads the emptied day, switches off and
    // returns midnight.
    item.Schedule[wsdMonday].clear();
    EXPECT_EQ(item.GetNextChangeTime(Monday(12 * kHour)), Monday(12 * kHour));
    EXPECT_EQ(item.State, 1);
    EXPECT_EQ(item.GetNextChangeTime(Monday(12 * kHour) + 1), Monday(24 * kHour));
    EXPECT_EQ(item.State, 0);
}

TEST_F(QZScheduler, WaitIsNeverShorterThanFiftyMilliseconds) {
    // The wait is the distance to the next change, but at least 50 ms: 1051 - 1000 gives 51, while
    // 20 gives 50. A time already past, such as 900, also gives 50; its negative distance must not
    // end up as a huge unsigned wait.
    const struct {
        TUTCTime now, next;
        uint32_t wait;
    } rows[] = {{1000, 1000, 50}, {1000, 900, 50},  {1000, 1020, 50},
                {1000, 1050, 50}, {1000, 1051, 51}, {1000, 1000 + kHour, uint32_t(kHour)}};
    for (const auto& row : rows)
        EXPECT_EQ(TQZWeekScheduler::WaitInterval(row.now, row.next), row.wait) << row.next - row.now;
}

TEST_F(QZScheduler, WakeTimeIsTheEarliestChangeOrTheNextMidnight) {
    TQZWeekScheduler scheduler(nullptr, [](uint32_t) {});
    // The scheduler's own thread is told to stop at once, as this test calls NextWakeTime itself.
    scheduler.Terminate();
    EXPECT_EQ(scheduler.NextWakeTime(Monday(19 * kHour)), Monday(24 * kHour));
    scheduler.Add(new TQZWeekSchedulerItem(MondaySchedule()));
    TQZWeekSchedulerArray evening;
    evening[wsdMonday] = {{int32_t(20 * kHour), int32_t(21 * kHour), 1}};
    auto* second = new TQZWeekSchedulerItem(evening);
    scheduler.Add(second);
    // At 09:00 the items answer 12:00 and 20:00, and the earlier wins. At 19:00 the first has only
    // midnight left, so the second's 20:00 decides.
    EXPECT_EQ(scheduler.NextWakeTime(Monday(9 * kHour)), Monday(12 * kHour));
    EXPECT_EQ(scheduler.NextWakeTime(Monday(19 * kHour)), Monday(20 * kHour));
    scheduler.Remove(second);
    EXPECT_EQ(scheduler.Items()->GetCount(), 1);
}

// The thread with a driven clock: each wait moves the clock by its time-out.
TEST_F(QZScheduler, ThreadSleepsUntilEachChange) {
    std::mutex lock;
    std::condition_variable gate;
    bool open = false;
    TUTCTime now = Monday(7 * kHour);
    std::vector<uint32_t> waits;
    std::vector<std::pair<TUTCTime, Report>> reports;
    // The wait callback needs the scheduler to end it, but may run before make_unique has
    // returned. This pointer is set before the gate opens, and the callback uses it only after
    // that.
    TQZWeekScheduler* self = nullptr;

    auto scheduler = std::make_unique<TQZWeekScheduler>(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            return now;
        },
        [&](uint32_t timeoutMs) {
            std::unique_lock<std::mutex> guard(lock);
            if (!open) { // the first round ran before the item was added
                // Holds the thread in its first wait until the item is added. It returns without
                // moving the clock or recording the wait, so the next round still starts at 07:00.
                gate.wait(guard, [&] { return open; });
                return;
            }
            waits.push_back(timeoutMs);
            now += timeoutMs;
            // The fifth wait reaches midnight, by which time both Monday intervals have started
            // and ended.
            if (waits.size() == 5) self->Terminate();
        });
    self = scheduler.get();
    scheduler->Add(new TQZWeekSchedulerItem(MondaySchedule(), [&](TQZWeekSchedulerItem*, uint8_t state,
                                                                  int32_t value) {
        reports.push_back({now, {state, value}}); // on the scheduler's thread, the only one moving the clock
    }));
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
    }
    gate.notify_all();
    // Resetting at once could stop the thread before its five waits are done, so the test first
    // waits for the thread to end itself.
    while (!scheduler->Terminated())
        std::this_thread::yield();
    scheduler.reset(); // joins the thread

    // From 07:00 the sleeps lead to 08:00, 12:00, 14:00, 18:00 and midnight.
    EXPECT_EQ(waits, (std::vector<uint32_t>{uint32_t(kHour), uint32_t(4 * kHour), uint32_t(2 * kHour),
                                            uint32_t(4 * kHour), uint32_t(6 * kHour)}));
    // ASSERT stops the test here if reports are missing, before they are read by index.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].first, Monday(8 * kHour));
    EXPECT_EQ(reports[0].second, (Report{1, 5}));
    EXPECT_EQ(reports[3].first, Monday(18 * kHour));
    EXPECT_EQ(reports[3].second, (Report{0, 7}));
}

TEST_F(QZScheduler, ProcessWideSchedulerStartsAndStops) {
    QZSchedulerInit();
    ASSERT_NE(QZWeekScheduler(), nullptr);
    // After this the accessor gives null again, as the next line checks.
    QZSchedulerDone(); // wakes the thread and waits for it
    EXPECT_EQ(QZWeekScheduler(), nullptr);
}

} // namespace

} // namespace QZScheduler_test
