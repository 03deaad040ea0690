/*
 * Exercises calls handed to pool threads, the counter that waits for them, and the opening of
 * programs. The pool tests start calls against a TQZAsyncMethodCounter, wait on it, and then read
 * what the calls wrote to a journal or the log. They share the process-wide pool and the name of
 * the test's own thread, so the fixture sets the name before each test and the pool limits after
 * it. The counter's timing is checked on a manual clock, which a second thread sleeps on while the
 * test moves it.
 */
#include "foundation/QZThreadPool.h"
#include "foundation/QZShellUtils.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "QZThreadsTestUtil.h"
#include "tests/support/QZTestWait.h"

namespace QZThreadPool_test {
namespace {

class QZAsyncCalls : public ::testing::Test {
  protected:
    void SetUp() override { SetCurrentThreadName("Main", kThreadNameNoLog); }
    // The pool outlives each test, so limits of 0 left by the refusal test would make later calls
    // run on their caller.
    void TearDown() override { SystemThreadPool().SetLimits(512, 10000); }
};

// Makes the moment of destruction visible as a journal entry. It holds only a reference, so the
// journal must outlive it.
struct TTracked {
    explicit TTracked(TJournal& journal) : journal(journal) {}
    ~TTracked() { journal.Add("freed"); }
    TJournal& journal;
};

TEST_F(QZAsyncCalls, PoolThreadsAreNamedAfterTheCaller) {
    TJournal journal;
    auto counter = std::make_shared<TQZAsyncMethodCounter>(20000);
    CallMethodAsync(counter, "", kThreadNameNoLog, [&] { journal.Add(GetCurrentThreadName()); });
    CallMethodAsync(counter, "Stopper", kThreadNameNoLog, [&] { journal.Add(GetCurrentThreadName()); });
    counter->WaitFor(0);
    ASSERT_TRUE(journal.WaitForSize(2));
    auto names = journal.Entries();
    // The two calls may run on different threads and write in either order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Stopper", "WT-Main"}));

    // A program opened asynchronously: its item's class name ends the thread name; the arguments pass
    // unchanged.
    AsyncExecuteApp("/tmp/a b.qzd", "open", "-x \"y z\"", 1, "/tmp",
                    [&](const std::string& file, const std::string& verb, const std::string& params,
                        const std::string& dir, int32_t show) {
                        journal.Add(GetCurrentThreadName() + "|" + file + "|" + verb + "|" + params + "|" +
                                    dir + "|" + std::to_string(show));
                        return 42;
                    });
    // AsyncExecuteApp is given no counter, so the third journal entry is the only sign that the
    // call ran; the assertion also guards the index below.
    ASSERT_TRUE(journal.WaitForSize(3));
    EXPECT_EQ(journal.Entries()[2], "WT-Main on TQZExecuteApp|/tmp/a b.qzd|open|-x \"y z\"|/tmp|1");
}

TEST_F(QZAsyncCalls, ARaisingMethodIsLoggedItsObjectFreedAndTheCounterBalanced) {
    TLogCapture log;
    TJournal journal;
    auto counter = std::make_shared<TQZAsyncMethodCounter>(20000);
    CallMethodAsync<TTracked>(std::make_unique<TTracked>(journal), counter, "Raiser",
                              [](TTracked*) { throw std::runtime_error("stream gone"); });
    counter->WaitFor(0);
    EXPECT_EQ(counter->Count(), 0);
    // Read straight after the wait, so the object has to be freed before the counter drops, even
    // when the method raises.
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"freed"}));
    EXPECT_EQ(CountOf(log.Text(), "stream gone"), 1);
    EXPECT_EQ(CountOf(log.Text(), "Raiser; New thread started"), 1);
}

TEST_F(QZAsyncCalls, TheInterfaceLivesUntilTheCallHasEnded) {
    TJournal journal;
    TGate gate;
    auto counter = std::make_shared<TQZAsyncMethodCounter>(20000);
    auto intf = std::make_shared<int>(7);
    std::weak_ptr<int> weak = intf;
    // After the move the test holds only the weak pointer. The gate keeps the call from finishing
    // before the first expiry check.
    CallMethodAsyncInterface<int>(std::move(intf), counter, "", [&](const std::shared_ptr<int>& p) {
        gate.Pass();
        journal.Add(std::to_string(*p));
    });
    EXPECT_FALSE(weak.expired()) << "the caller dropped its reference, the call keeps one";
    gate.Open();
    counter->WaitFor(0);
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"7"}));
    // No further wait here: the call must release its reference before it is counted as ended.
    EXPECT_TRUE(weak.expired());
}

TEST_F(QZAsyncCalls, ACallerThatCountsItselfPassesCountFalse) {
    auto counter = std::make_shared<TQZAsyncMethodCounter>(20000);
    // Takes the count to 1 by hand. The false below stops the call from adding another, while its
    // end still takes one off; counted twice, it would stay at 1 and the wait would run out its
    // period.
    counter->Increment();
    CallMethodAsync(
        counter, "", 0, [] {}, false);
    counter->WaitFor(0);
    EXPECT_EQ(counter->Count(), 0);
}

TEST_F(QZAsyncCalls, ARefusedItemRunsAtOnceOnTheCallerWhichKeepsItsName) {
    TLogCapture log;
    TJournal journal;
    SystemThreadPool().SetLimits(0, 0);
    // The refused count is a running total of the shared pool, so only its growth is compared.
    const int32_t refused = SystemThreadPool().RefusedCount();
    auto counter = std::make_shared<TQZAsyncMethodCounter>(20000);
    const auto caller = std::this_thread::get_id();
    CallMethodAsync(counter, "", kThreadNameNoLog, [&] {
        journal.Add(GetCurrentThreadName());
        journal.Add(std::this_thread::get_id() == caller ? "on caller" : "elsewhere");
    });
    // No wait is needed, because a refused call has already run when CallMethodAsync returns.
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"WT-Main", "on caller"}));
    EXPECT_EQ(counter->Count(), 0);
    EXPECT_EQ(GetCurrentThreadName(), "Main");
    EXPECT_EQ(SystemThreadPool().RefusedCount(), refused + 1);
    EXPECT_EQ(CountOf(log.Text(), "Cannot queue work item (16)"), 1);
}

// ---------------------------------------------------------------------------------------------------------
// Counter waits, on a clock the test moves

TEST(QZAsyncMethodCounter, EachWaitEndsWithTheFirstPeriodInWhichNoCallEnded) {
    auto clock = std::make_shared<TQZManualClock>();
    auto counter = std::make_shared<TQZAsyncMethodCounter>(1000, clock);
    counter->Increment();
    counter->Increment();
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        counter->WaitFor(0);
        returned = true;
    });
    // Waiting for the next sleep before touching the clock or the counter ensures that the waiter
    // has taken in the previous step; otherwise the periods would depend on thread scheduling.
    ASSERT_TRUE(clock->WaitForSleepCount(1));
    clock->Advance(999);
    ASSERT_TRUE(clock->WaitForSleepCount(2));
    counter->Decrement(); // a call ended within the period: a new period begins
    ASSERT_TRUE(clock->WaitForSleepCount(3));
    EXPECT_FALSE(returned);
    clock->Advance(999);
    ASSERT_TRUE(clock->WaitForSleepCount(4));
    // The clock stands at 1998. The call that ended at 999 moved the end of the wait from 1000 to
    // 1999, so one more step finishes it with a call still counted.
    EXPECT_FALSE(returned);
    clock->Advance(1);
    waiter.join();
    EXPECT_EQ(counter->Count(), 1);
    counter->Decrement(); // else its destructor would wait for a clock nobody moves
}

TEST(QZAsyncMethodCounter, DestructionLogsTheCallsStillCounted) {
    TLogCapture log;
    auto clock = std::make_shared<TQZManualClock>();
    auto counter = std::make_shared<TQZAsyncMethodCounter>(500, clock);
    counter->Increment();
    counter->Increment();
    // The destructor waits out its period of 500, so it needs a thread of its own while this one
    // advances the clock.
    std::thread destroyer([&] { counter.reset(); });
    ASSERT_TRUE(clock->WaitForSleepCount(1));
    clock->Advance(500);
    destroyer.join();
    EXPECT_EQ(CountOf(log.Text(), "Unfinished work items: 2"), 1);

    // A counter whose calls all ended says nothing.
    TLogCapture quiet;
    auto balanced = std::make_shared<TQZAsyncMethodCounter>(500, clock);
    balanced->Increment();
    balanced->Decrement();
    // Runs on the test's thread with nobody moving the clock, so it would hang if a counter at
    // zero still waited.
    balanced.reset();
    EXPECT_EQ(CountOf(quiet.Text(), "Unfinished"), 0);
}

// ---------------------------------------------------------------------------------------------------------
// The default way of opening a file: an argument vector, never a shell

TEST(QZExecuteApp, ParametersSplitLikeACommandLine) {
    struct Row {
        const char* text;
        std::vector<std::string> args;
    };
    // Blanks separate arguments only outside double quotes, and quotes may open in mid-word.
    // Inside quotes a doubled quote stands for one literal quote, so the last two of the three
    // closing the "say" row are a literal's second half and the end of the quoting. An empty
    // quoted pair is one empty argument, whereas empty text gives none.
    const Row rows[] = {
        {"", {}},
        {"  a   b ", {"a", "b"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"\"", {""}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"a;rm -rf ~ $(id)", {"a;rm", "-rf", "~", "$(id)"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SplitCommandLine(row.text), row.args) << row.text;
}

TEST(QZExecuteApp, RunsAProgramWithItsArgumentsUnexpanded) {
    const std::string dir = ::testing::TempDir() + "qzexecapp-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string program = dir + "/prog";
    {
        // The inner block closes the stream, so the script is completely written and no longer
        // open for writing when it is executed.
        std::ofstream script(program);
        script << "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > args.tmp && mv args.tmp args.txt\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    EXPECT_GT(ExecuteApp(program, "open", "\"$HOME\" 'b c' ;x", dir, 1), 32);
    EXPECT_EQ(ExecuteApp(dir + "/missing.qzd", "print", "", dir, 1), 31) << "no verb but open";

    // The child runs on its own; its output appears whole (renamed into place).
    std::string text;
    qztest::WaitUntil([&] {
        std::ifstream in(dir + "/args.txt");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !text.empty();
    });
    // The working folder comes first, then one line per argument. Single quotes do not group, so
    // 'b c' arrives as two arguments, and $HOME and ;x stay literal because no shell reads them.
    EXPECT_EQ(text, std::filesystem::canonical(dir).string() + "\n$HOME\n'b\nc'\n;x\n");
    std::filesystem::remove_all(dir);
}

} // namespace

} // namespace QZThreadPool_test
