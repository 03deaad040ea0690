#include "foundation/QZDeadLockWatchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <utility>

#include "foundation/QZData.h"
#include "foundation/QZSyncObjs.h"
#include "foundation/QZTimerQueue.h"
#include "DumpFolderFixture.h"
#include "QZThreadsTestUtil.h"
#include "tests/support/QZTestWait.h"

namespace {

constexpr int64_t kSecond = 1000000000; // the counter runs in nanoseconds
std::atomic<int64_t> g_now{0};
int64_t FakeCounter() {
    return g_now.load();
}

// Lock times follow a counter the test sets; reports are the data dumps in the test's own dump folder.
class QZDeadLockWatchdog : public DumpFolderTest {
  protected:
    void SetUp() override {
        DumpFolderTest::SetUp();
        g_now = 100 * kSecond;
        ExceptionHandlerInit(nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        StopDeadLockDetection();
        DumpFolderTest::TearDown();
    }
    // The report dumps written so far, oldest first, each named after its file and marked when its tree
    // lacks the lock's debug info.
    std::vector<std::string> Reports() const {
        std::vector<std::pair<std::filesystem::file_time_type, std::string>> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(RunFolder(), ec)) {
            const IQZDataPtr data = CreateQZDataFromEncryptedFile(entry.path().string(), CrypKey2);
            files.emplace_back(entry.last_write_time(ec),
                               entry.path().stem().string() +
                                   (data->Exists("LockTimeInSec") ? "" : " without debug info"));
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> names;
        for (auto& file : files)
            names.push_back(std::move(file.second));
        return names;
    }
    // Arms the watchdog on a queue whose clock never moves, so that only the test's own calls poll.
    void ArmWithoutPolls(double thresholdSec) {
        StartDeadLockDetection(1000, thresholdSec, std::make_shared<TQZDelayedProcessThread>(m_stillClock));
    }
    const std::shared_ptr<TQZManualClock> m_stillClock = std::make_shared<TQZManualClock>();
    const TQZScopedPerformanceCounterSource m_counter{FakeCounter};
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
    ArmWithoutPolls(2.0);
    size_t reports = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto lock = row.make();
        row.take(*lock);
        g_now += 3 * kSecond;
        row.poll();
        row.poll(); // still held: the same episode
        ASSERT_EQ(Reports().size(), ++reports);
        EXPECT_TRUE(std::regex_match(Reports().back(), std::regex(row.pattern))) << Reports().back();

        row.release(*lock);
        row.poll(); // free: the episode ends
        row.take(*lock);
        g_now += 1 * kSecond;
        row.poll(); // held, but not long enough
        EXPECT_EQ(Reports().size(), reports);
        g_now += 2 * kSecond;
        row.poll();
        EXPECT_EQ(Reports().size(), ++reports) << "a new episode is reported again";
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
    // One lock of each registry held too long, so that each of the two polls writes a report.
    TQZCriticalSection cs({csGenerateStats});
    TQZMREWSynchronizer mrew({rwGenerateStats});
    cs.Enter();
    mrew.BeginWrite();
    g_now += 10 * kSecond;

    StartDeadLockDetection(1000, 5.0, timer);
    ScheduleCSPolling(); // unique: not queued twice
    EXPECT_EQ(timer->QueueCount(), 2);
    EXPECT_EQ(timer.use_count(), 2); // the watchdog holds the queue it was given
    // The timer has taken the new items and gone back to sleep until they are due: only then does the clock
    // move.
    ASSERT_TRUE(clock->WaitForSleepCount(2));
    clock->Advance(1000);
    // A poll runs on a pool thread: it writes its report, logs that the report is written, and only then arms
    // the next poll. A report is read back only once its poll has logged it (a file still being written does
    // not read), and the queue is looked at only once both polls have run.
    ASSERT_TRUE(qztest::WaitUntil([&] { return m_log.Count("QZDataDump created") == 2; })) << m_log.Text();
    // Each poll holds the queue while it arms its next one: wait until both have armed it and let go of it.
    ASSERT_TRUE(qztest::WaitUntil([&] { return timer->QueueCount() == 2 && timer.use_count() == 2; }));
    EXPECT_EQ(Reports().size(), 2u);
    ScheduleMREWPolling();
    EXPECT_EQ(timer->QueueCount(), 2);
    StopDeadLockDetection();
    EXPECT_EQ(timer->QueueCount(), 0);
    EXPECT_EQ(timer.use_count(), 1);
    cs.Leave();
    mrew.EndWrite();
    EXPECT_EQ(Reports().size(), 2u);
}

// A report that cannot be written is logged, and the walk goes on.
TEST_F(QZDeadLockWatchdog, AReportThatCannotBeWrittenIsLogged) {
    std::filesystem::create_directories(std::filesystem::path(RunFolder()).parent_path());
    std::ofstream(RunFolder()) << "a file where the run's dump folder belongs";
    TQZCriticalSection first({csGenerateStats}), second({csGenerateStats});
    first.Enter();
    second.Enter();
    g_now += kSecond;
    ArmWithoutPolls(0.5);
    DeadLockPollCSList();
    first.Leave();
    second.Leave();
    EXPECT_EQ(CountOf(m_log.Text(), "Cannot dump QZData to file"), 2);
}

} // namespace

// A program of its own: a poll reports every registered lock held too long, so no other test's locks may be
// in the registries.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
