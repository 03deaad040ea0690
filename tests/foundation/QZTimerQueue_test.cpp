/*
 * Tests the timer thread, which keeps delayed calls in due order and hands each to a pool thread
 * when its tick comes, and the items that describe such calls. The fixture runs the thread on a
 * manual clock and counts its sleeps; its helpers follow a step that wakes the thread with a wait
 * for the next sleep, so the test goes on once the thread has settled. Calls run on pool threads,
 * so tests wait for their journal entries before judging them. The item tests need no timer
 * thread: they compare and execute items directly, one argument kind at a time.
 */
#include "foundation/QZTimerQueue.h"

#include <gtest/gtest.h>

#include "QZThreadsTestUtil.h"

namespace QZTimerQueue_test {
namespace {

// The scheduled calls journal their argument and the pool thread's name.
class TTarget {
  public:
    explicit TTarget(TJournal& journal) : m_journal(journal) {}
    void Call(uint32_t value) { m_journal.Add(std::to_string(value)); }
    void Named() { m_journal.Add(GetCurrentThreadName()); }
    // Keeps a pool thread busy until the gate opens, so that a test can look at a call while it is
    // running.
    void Blocking() {
        gate.Pass();
        m_journal.Add("blocking");
    }
    TGate gate;

  private:
    TJournal& m_journal;
};

// Kind 1 passes Value as the argument, which Call then journals.
TQZDelayedProcItemID ValueID(uint32_t value) {
    TQZDelayedProcItemID id;
    id.Kind = 1;
    id.Value = value;
    return id;
}

// ProcA and ProcB are plain functions without an object, so they find the running test's journal
// here; SetUp points it at the fixture's.
TJournal* g_procJournal = nullptr;
void ProcA() {
    g_procJournal->Add("A");
}
void ProcB() {
    g_procJournal->Add("B");
}

class QZDelayedProcessThread : public ::testing::Test {
  protected:
    void SetUp() override {
        g_procJournal = &m_journal;
        m_thread = std::make_unique<TQZDelayedProcessThread>(m_clock);
        Idle();
    }
    // Ends the thread while the clock, the target and the journal that its calls use are still
    // alive.
    void TearDown() override { m_thread.reset(); }

    // Returns once the timer thread has looked at everything and gone to sleep again.
    void Idle() { ASSERT_TRUE(m_clock->WaitForSleepCount(++m_sleeps)); }
    // Moving the clock wakes the sleeping thread even when nothing is due yet, so one more sleep
    // is expected either way.
    void Advance(int64_t ms) {
        m_clock->Advance(ms);
        Idle();
    }
    // Schedule wakes the thread, which goes back to sleep until the new due tick.
    bool Schedule(uint32_t delayMs, uint32_t value, bool unique = false) {
        const bool queued = m_thread->Schedule(delayMs, ValueID(value), Method(), nullptr, unique);
        // A refused call is expected to cause no sleep; waiting for one would fail and put
        // m_sleeps ahead of the thread.
        if (queued) Idle();
        return queued;
    }
    TQZDelayedProcMethod Method() { return DelayedProcMethod<&TTarget::Call>(&m_target); }

    TQZManualClockPtr m_clock = std::make_shared<TQZManualClock>(5000);
    TJournal m_journal;
    TTarget m_target{m_journal};
    std::unique_ptr<TQZDelayedProcessThread> m_thread;
    // Sleeps the test has accounted for so far; it is 1 when a test body starts, from the Idle in
    // SetUp.
    uint64_t m_sleeps = 0;
};

using Entries = std::vector<std::string>;

TEST_F(QZDelayedProcessThread, CallsAreHandedToThePoolInDueOrderEachWhenDue) {
    Schedule(300, 300);
    Schedule(100, 100);
    Schedule(200, 200);
    Advance(99);
    EXPECT_EQ(m_thread->QueueCount(), 3);
    // With 99 ms gone, these steps reach 100, 200 and 300 exactly, so each releases one call and
    // leaves 2, 1 and 0 in the queue.
    const int64_t steps[] = {1, 100, 100};
    for (size_t i = 0; i < 3; ++i) {
        m_clock->Advance(steps[i]);
        // The entry is awaited separately because the call runs on a pool thread: the timer thread
        // sleeping again does not show that the call has run.
        ASSERT_TRUE(m_journal.WaitForSize(i + 1));
        Idle();
        EXPECT_EQ(m_thread->QueueCount(), int32_t(2 - i));
    }
    EXPECT_EQ(m_journal.Entries(), (Entries{"100", "200", "300"}));
}

TEST_F(QZDelayedProcessThread, ADelayOfZeroIsDueAtOnceOnAPoolThreadNamedAfterTheTimer) {
    TLogCapture log;
    // No clock step is needed, since the due tick is the current one.
    m_thread->ScheduleMethod(0, DelayedProcMethod<&TTarget::Named>(&m_target), nullptr, false);
    ASSERT_TRUE(m_journal.WaitForSize(1));
    EXPECT_EQ(m_journal.Entries(), (Entries{"WT-TQZDelayedProcessThread on TQZDelayedProcItem"}));
    EXPECT_EQ(CountOf(log.Text(), "New thread started"), 0)
        << "the hand-off keeps pool threads out of the log";
}

TEST_F(QZDelayedProcessThread, AUniqueCallIsQueuedOnceUntilItHasBeenHandedOn) {
    EXPECT_TRUE(Schedule(100, 1, true));
    // Method and argument match the call still queued; a different delay does not make it another
    // call.
    EXPECT_FALSE(Schedule(50, 1, true));
    EXPECT_TRUE(Schedule(50, 2, true)) << "another argument is another call";
    // The first call is accepted and the second refused, so the whole is false. It would also be
    // false if the first were refused; the queue count of 3 below rules that out.
    EXPECT_FALSE(m_thread->ScheduleProc(10, ProcA, nullptr, true) &&
                 m_thread->ScheduleProc(10, ProcA, nullptr, true));
    // ScheduleProc bypasses the fixture's Schedule, so the sleep that follows the accepted call is
    // taken here.
    Idle();
    EXPECT_EQ(m_thread->QueueCount(), 3);
    m_clock->Advance(100);
    ASSERT_TRUE(m_journal.WaitForSize(3));
    Idle();
    EXPECT_TRUE(Schedule(100, 1, true));
}

TEST_F(QZDelayedProcessThread, CancelTakesTheLatestDueMatchCancelProcAndCancelAllOfEvery) {
    // The call due last is scheduled second, so taking the first or the last one scheduled would
    // not pass for taking the latest due.
    for (uint32_t delay : {100, 300, 200})
        Schedule(delay, 7);
    EXPECT_TRUE(m_thread->Cancel(ValueID(7), Method()));
    EXPECT_FALSE(m_thread->Cancel(ValueID(8), Method()));
    EXPECT_FALSE(m_thread->CancelMethod(Method())) << "an empty ID is another call";
    EXPECT_EQ(m_thread->QueueCount(), 2);
    // 200 ms cover the calls due at 100 and 200. Had one of them been cancelled in place of the
    // one at 300, the second entry would not come.
    m_clock->Advance(200);
    ASSERT_TRUE(m_journal.WaitForSize(2));
    Idle();
    EXPECT_EQ(m_thread->QueueCount(), 0) << "the one due at 300 was cancelled";

    TJournal other;
    TTarget otherTarget(other);
    m_thread->ScheduleProc(100, ProcA, nullptr, false);
    m_thread->ScheduleProc(200, ProcA, nullptr, false);
    m_thread->ScheduleProc(150, ProcB, nullptr, false);
    m_thread->ScheduleMethod(100, DelayedProcMethod<&TTarget::Named>(&m_target), nullptr, false);
    m_thread->ScheduleMethod(100, DelayedProcMethod<&TTarget::Named>(&otherTarget), nullptr, false);
    // Takes both ProcA calls at once, so the next attempt finds none and three of the five remain.
    EXPECT_TRUE(m_thread->CancelProc(ProcA));
    EXPECT_FALSE(m_thread->CancelProc(ProcA));
    EXPECT_EQ(m_thread->QueueCount(), 3);
    // Only the call on m_target goes; the same method on otherTarget stays, and so does ProcB,
    // which has no target.
    EXPECT_TRUE(m_thread->CancelAllOf(&m_target));
    EXPECT_FALSE(m_thread->CancelAllOf(&m_target));
    EXPECT_EQ(m_thread->QueueCount(), 2);
    // Cancelled before the test ends, because other and otherTarget go out of scope while the
    // timer thread still lives.
    EXPECT_TRUE(m_thread->CancelMethod(DelayedProcMethod<&TTarget::Named>(&otherTarget)));
    EXPECT_TRUE(m_thread->CancelProc(ProcB));
}

TEST_F(QZDelayedProcessThread, ACounterCountsACallFromItsDueTickUntilItHasRun) {
    auto counter = std::make_shared<TQZAsyncMethodCounter>(20000);
    m_thread->ScheduleMethod(100, DelayedProcMethod<&TTarget::Blocking>(&m_target), counter, false);
    Idle();
    EXPECT_EQ(counter->Count(), 0) << "a waiting call is not counted";
    // Returns once the timer thread sleeps again, although the call is still held at the gate: the
    // hand-off does not wait for the call to end.
    Advance(100);
    EXPECT_EQ(counter->Count(), 1);
    // Must come before WaitFor, since the call cannot finish, nor the count fall, while the gate
    // is closed.
    m_target.gate.Open();
    counter->WaitFor(0);
    EXPECT_EQ(counter->Count(), 0);
    EXPECT_EQ(m_journal.Entries(), (Entries{"blocking"}));
}

TEST_F(QZDelayedProcessThread, DestructionReleasesQueuedCallsWithoutRunningThem) {
    TLogCapture log;
    // The clock is not advanced in this test, so neither these calls, due 1000 to 5000 ms ahead,
    // nor the two below fall due.
    for (uint32_t i = 1; i <= 5; ++i)
        Schedule(1000 * i, i);
    m_thread->ScheduleProc(10, ProcA, nullptr, false);
    m_thread->ScheduleProc(20, ProcB, nullptr, false);
    m_thread.reset();
    EXPECT_EQ(CountOf(log.Text(), "Queued events: 5"), 1);
    EXPECT_TRUE(m_journal.Entries().empty());
}

TEST_F(QZDelayedProcessThread, NothingIsQueuedAfterShutdown) {
    m_thread->Shutdown();
    // Refused even with a delay of 0, which would otherwise be due at once.
    EXPECT_FALSE(m_thread->ScheduleMethod(0, Method(), nullptr, false));
    EXPECT_EQ(m_thread->QueueCount(), 0);
}

TEST(QZDelayedProcItem, SameCallComparesTheArgumentOfTheKind) {
    TJournal journal;
    TTarget target(journal), other(journal);
    const TQZDelayedProcMethod method = DelayedProcMethod<&TTarget::Call>(&target);
    // Kind 6 compares the pointer, not what it points to: another shared int that also holds 1 is
    // a different argument.
    auto intf = std::make_shared<int>(1);
    auto id = [](uint8_t kind, uintptr_t value, uint32_t value2 = 0, std::shared_ptr<void> p = nullptr) {
        TQZDelayedProcItemID r;
        r.Kind = kind;
        r.Value = value;
        r.Value2 = value2;
        r.Intf = std::move(p);
        if (kind == 2) r.Guid.D1 = uint32_t(value);
        return r;
    };
    struct Row {
        const char* name;
        TQZDelayedProcItemID queued, asked;
        bool same;
    };
    // Kind 0 ignores the argument, so values 1 and 2 are the same call. Kind 3 compares Value2 as
    // well as Value, and kinds 4 and 5 with equal values still differ.
    const Row rows[] = {
        {"kind 0", id(0, 1), id(0, 2), true},
        {"kind 1 equal", id(1, 5), id(1, 5), true},
        {"kind 1 differs", id(1, 5), id(1, 6), false},
        {"kind 4 differs", id(4, 5), id(4, 6), false},
        {"kinds differ", id(4, 5), id(5, 5), false},
        {"kind 2 equal", id(2, 9), id(2, 9), true},
        {"kind 2 differs", id(2, 9), id(2, 8), false},
        {"kind 3 high word differs", id(3, 1, 2), id(3, 1, 3), false},
        {"kind 3 equal", id(3, 1, 2), id(3, 1, 2), true},
        {"kind 6 same interface", id(6, 0, 0, intf), id(6, 0, 0, intf), true},
        {"kind 6 other interface", id(6, 0, 0, intf), id(6, 0, 0, std::make_shared<int>(1)), false},
    };
    for (const Row& row : rows) {
        TQZDelayedProcItem item(method, row.queued, nullptr);
        EXPECT_EQ(item.SameCall(row.asked, method), row.same) << row.name;
        // The same method on another object is another call, even in the rows whose arguments
        // match.
        EXPECT_FALSE(item.SameCall(row.asked, DelayedProcMethod<&TTarget::Call>(&other))) << row.name;
    }

    TLogCapture log;
    TQZDelayedProcItem invalid(method, id(9, 1), nullptr);
    // With an unknown kind the values 1 and 2 are not told apart, as with kind 0, but the log
    // reports the kind.
    EXPECT_TRUE(invalid.SameCall(id(9, 2), method));
    invalid.Execute();
    EXPECT_EQ(CountOf(log.Text(), "Invalid DelayedProcItem type: 9"), 2);
    EXPECT_TRUE(journal.Entries().empty()) << "an invalid kind calls nothing";
}

TEST(QZDelayedProcItem, ExecutePassesTheArgumentOfTheKind) {
    struct TArgs {
        std::vector<std::string> seen;
        void Guid(const TGUID* g) { seen.push_back("guid " + std::to_string(g->D1)); }
        void Wide(int64_t v) { seen.push_back("int64 " + std::to_string(v)); }
        void Intf(const std::shared_ptr<void>& p) {
            seen.push_back("intf " + std::to_string(*static_cast<int*>(p.get())));
        }
        void Narrow(int32_t v) { seen.push_back("int32 " + std::to_string(v)); }
    } args;
    // One ID serves all four calls, so fields set for an earlier kind stay in place and must not
    // disturb the later ones.
    TQZDelayedProcItemID id;
    id.Kind = 2;
    // 0xABCD is the 43981 expected below.
    id.Guid.D1 = 0xABCD;
    TQZDelayedProcItem(DelayedProcMethod<&TArgs::Guid>(&args), id, nullptr).Execute();
    id.Kind = 3;
    id.Value = 0xFFFFFFFF;
    // Value is the low half and Value2 the high half: 1 * 4294967296 + 4294967295 = 8589934591.
    id.Value2 = 1;
    TQZDelayedProcItem(DelayedProcMethod<&TArgs::Wide>(&args), id, nullptr).Execute();
    // Value still holds 0xFFFFFFFF, which read as a signed 32-bit number is -1.
    id.Kind = 4;
    TQZDelayedProcItem(DelayedProcMethod<&TArgs::Narrow>(&args), id, nullptr).Execute();
    id.Kind = 6;
    id.Intf = std::make_shared<int>(42);
    TQZDelayedProcItem(DelayedProcMethod<&TArgs::Intf>(&args), id, nullptr).Execute();
    EXPECT_EQ(args.seen, (Entries{"guid 43981", "int64 8589934591", "int32 -1", "intf 42"}));
}

} // namespace

} // namespace QZTimerQueue_test
