#include "foundation/QZDeadLockWatchdog.h"

#include <gtest/gtest.h>

#include <regex>
#include <utility>

#include "foundation/QZData.h"
#include "foundation/QZSyncObjs.h"
#include "foundation/QZTimerQueue.h"
#include "QZThreadsTestUtil.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"

namespace {

constexpr int64_t kSecond = 1000000000; // the counter runs in nanoseconds
std::atomic<int64_t> g_now{0};
int64_t FakeCounter() {
    return g_now.load();
}

// Lock times follow a counter the test sets; reports go to a journal of dump names.
class QZDeadLockWatchdog : public ::testing::Test {
  protected:
    void SetUp() override {
        g_now = 100 * kSecond;
        // The tests arm the watchdog with intervals and thresholds of their own.
        m_installs.Keep(
            [] { return std::pair(DeadLockDetectionInterval(), DeadLockDetectionThreshold()); },
            [](std::pair<uint32_t, double> setting) { SetDeadLockDetection(setting.first, setting.second); });
    }
    void TearDown() override { StopDeadLockDetection(); }
    TQZTestInstalls m_installs;
    TJournal m_reports;
    const TQZScopedPerformanceCounterSource m_counter{FakeCounter};
    const TQZScopedDeadLockReportProc m_reportProc{[this](const IQZDataPtr& data, const std::string& name) {
        m_reports.Add(name + (data && data->Exists("LockTimeInSec") ? "" : " without debug info"));
    }};
};

TEST_F(QZDeadLockWatchdog, OneReportPerEpisodeOfALockHeldTooLong) {
    struct Row {
        const char* name;
        std::function<std::shared_ptr<IQZSynchronObject>()> make;
        std::function<void(IQZSynchronObject&)> take, release;
        void (*poll)();
        const char* pattern;
    };
    const Row rows[] = {
        {"critical section",
         [] { return std::make_shared<TQZCriticalSection>(TQZCriticalSectionLogFlags{csGenerateStats}); },
         [](IQZSynchronObject& l) { dynamic_cast<TQZCriticalSection&>(l).Enter(); },
         [](IQZSynchronObject& l) { dynamic_cast<TQZCriticalSection&>(l).Leave(); }, DeadLockPollCSList,
         "CS-DL_[0-9A-Fa-f]+"},
        {"multi-read lock",
         [] { return std::make_shared<TQZMREWSynchronizer>(TQZMREWLogFlags{rwGenerateStats}); },
         [](IQZSynchronObject& l) { dynamic_cast<TQZMREWSynchronizer&>(l).BeginWrite(); },
         [](IQZSynchronObject& l) { dynamic_cast<TQZMREWSynchronizer&>(l).EndWrite(); }, DeadLockPollMREWList,
         "MREW-DL_[0-9A-Fa-f]+"},
    };
    SetDeadLockDetection(1000, 2.0);
    size_t reports = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto lock = row.make();
        row.take(*lock);
        g_now += 3 * kSecond;
        row.poll();
        row.poll(); // still held: the same episode
        ASSERT_EQ(m_reports.Entries().size(), ++reports);
        EXPECT_TRUE(std::regex_match(m_reports.Entries().back(), std::regex(row.pattern)))
            << m_reports.Entries().back();

        row.release(*lock);
        row.poll(); // free: the episode ends
        row.take(*lock);
        g_now += 1 * kSecond;
        row.poll(); // held, but not long enough
        EXPECT_EQ(m_reports.Entries().size(), reports);
        g_now += 2 * kSecond;
        row.poll();
        EXPECT_EQ(m_reports.Entries().size(), ++reports) << "a new episode is reported again";
        row.release(*lock);
    }
}

TEST_F(QZDeadLockWatchdog, PollsRunOnTheTimerAndArmTheNextOneUntilStopped) {
    auto clock = std::make_shared<TQZManualClock>();
    auto timer = std::make_shared<TQZDelayedProcessThread>(clock);
    ASSERT_TRUE(clock->WaitForSleepCount(1));
    // The watchdog lets go of the timer when stopped, however the test ends.
    struct TimerRelease {
        ~TimerRelease() { StopDeadLockDetection(); }
    } timerRelease;
    TQZCriticalSection cs({csGenerateStats});
    cs.Enter();
    g_now += 10 * kSecond;

    StartDeadLockDetection(1000, 5.0, timer);
    ScheduleCSPolling(); // unique: not queued twice
    EXPECT_EQ(timer->QueueCount(), 2);
    EXPECT_EQ(timer.use_count(), 2); // the watchdog holds the queue it was given
    // The timer has taken the new items and gone back to sleep until they are due: only then does the clock
    // move.
    ASSERT_TRUE(clock->WaitForSleepCount(2));
    clock->Advance(1000);
    ASSERT_TRUE(m_reports.WaitForSize(1));
    // The polls were taken off the queue when due; only each poll itself queues its next one. A poll runs on a
    // pool thread that holds the queue while it arms the next one: wait until both have let go of it.
    qztest::WaitUntil([&] { return timer->QueueCount() >= 2 && timer.use_count() == 2; });
    EXPECT_EQ(timer->QueueCount(), 2);
    ScheduleMREWPolling();
    EXPECT_EQ(timer->QueueCount(), 2);
    StopDeadLockDetection();
    EXPECT_EQ(timer->QueueCount(), 0);
    EXPECT_EQ(timer.use_count(), 1);
    cs.Leave();
    EXPECT_EQ(m_reports.Entries().size(), 1u);
}

// Without a report procedure the lock goes to a data dump; with no dump folder set up, the attempt is logged.
TEST_F(QZDeadLockWatchdog, WithoutAReportProcTheReportIsADataDump) {
    const TQZScopedDeadLockReportProc defaultReport(nullptr);
    TLogCapture log;
    TQZCriticalSection cs({csGenerateStats});
    cs.Enter();
    g_now += kSecond;
    SetDeadLockDetection(1000, 0.5);
    DeadLockPollCSList();
    cs.Leave();
    EXPECT_EQ(CountOf(log.Text(), "Cannot dump QZData to file"), 1);
}

} // namespace

// A program of its own: the report without a dump folder needs a process in which no other test set one up.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
