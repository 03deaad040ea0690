/*
 * Tests waitable events, the functions that wait for several of them, and a worker thread that
 * drains a queue of records. Where a time-out matters, time is a manual clock: a test waits until
 * the waiter has gone to sleep on it, advances it, then waits for the next sleep or for the
 * waiter's end. The worker under test is a subclass that journals what it processes and frees.
 * Tests block on the journal's size or end the worker before comparing entries, and use a gate to
 * hold the worker inside one record while they fill the queue behind it.
 */
#include "foundation/QZThreads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "QZThreadsTestUtil.h"

namespace QZThreads_test {
namespace {

// ---------------------------------------------------------------------------------------------------------
// Events

TEST(QZInterfacedEvent, ResetModes) {
    struct Row {
        const char* name;
        std::shared_ptr<TQZInterfacedEvent> event;
        TQZWaitResult secondWait; // after one successful wait, without a new SetEvent
    };
    const Row rows[] = {
        {"auto", TQZInterfacedEvent::Create(false, false), wrTimeout},
        {"manual", TQZInterfacedEvent::Create(true, false), wrSignaled},
        {"auto by mode", TQZInterfacedEvent::CreateWithResetMode(ermAutoReset, false), wrTimeout},
        {"manual by mode", TQZInterfacedEvent::CreateWithResetMode(ermManualReset, false), wrSignaled},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.event->WaitFor(0), wrTimeout);
        row.event->SetEvent();
        EXPECT_EQ(row.event->WaitFor(0), wrSignaled);
        // The first wait consumed the automatic-reset event, so this one times out; the
        // manual-reset event stays set and is signalled again.
        EXPECT_EQ(row.event->WaitFor(0), row.secondWait);
        // A signal that is reset before anyone waits leaves nothing to collect, in either mode.
        row.event->SetEvent();
        row.event->ResetEvent();
        EXPECT_EQ(row.event->WaitFor(0), wrTimeout);
    }
    IEventPtr initiallySet = TQZInterfacedEvent::Create(false, true);
    EXPECT_EQ(initiallySet->WaitFor(0), wrSignaled);
    std::string className;
    initiallySet->GetClassName(className);
    EXPECT_EQ(className, "TQZInterfacedEvent");
}

TEST(QZInterfacedEvent, NamedEventsShareOneStateWhileOneExists) {
    auto a = TQZInterfacedEvent::CreateEx(nullptr, true, false, "QZThreadsTest");
    auto b = TQZInterfacedEvent::CreateEx(nullptr, true, false, "QZThreadsTest");
    auto unnamed = TQZInterfacedEvent::Create(true, false);
    EXPECT_EQ(a->GetHandle(), b->GetHandle());
    EXPECT_NE(a->GetHandle(), unnamed->GetHandle());
    a->SetEvent();
    EXPECT_EQ(b->WaitFor(0), wrSignaled);
    // Both references must go, since the shared state lives as long as one of them does. The
    // manual-reset event is still set here, so a time-out below can only come from a new event.
    a.reset();
    b.reset();
    // The last one gone, the name makes a new event with its own initial state.
    EXPECT_EQ(TQZInterfacedEvent::CreateEx(nullptr, true, false, "QZThreadsTest")->WaitFor(0), wrTimeout);
}

TEST(QZWaitForMultipleEvents, AnyAllTimeoutAndNil) {
    auto e1 = TQZInterfacedEvent::Create(false, false);
    auto e2 = TQZInterfacedEvent::Create(false, false);
    // Starts non-null so that the check after the time-out shows that the call clears it.
    IEventPtr signalled = e1;

    EXPECT_EQ(WaitForMultipleEvents({e1, e2}, 0, false, signalled), wrTimeout);
    EXPECT_EQ(signalled, nullptr);

    e2->SetEvent();
    EXPECT_EQ(WaitForMultipleEvents({e1, e2}, 0, false, signalled), wrSignaled);
    EXPECT_EQ(signalled, e2);
    EXPECT_EQ(e2->WaitFor(0), wrTimeout) << "the wait consumed the automatic-reset event";

    // Wait-all: one of two is not enough and is left untouched; both: events[0] and both consumed.
    e2->SetEvent();
    EXPECT_EQ(WaitForMultipleEvents({e1, e2}, 0, true, signalled), wrTimeout);
    EXPECT_EQ(signalled, nullptr);
    // e2 is still set from before the failed wait-all, so setting e1 completes the pair.
    e1->SetEvent();
    EXPECT_EQ(WaitForMultipleEvents({e1, e2}, 0, true, signalled), wrSignaled);
    EXPECT_EQ(signalled, e1);
    // A time-out of this wait-any shows that neither event kept its signal.
    EXPECT_EQ(WaitForMultipleEvents({e1, e2}, 0, false, signalled), wrTimeout);

    // A nil entry makes the wait fail, even with another event signalled.
    e1->SetEvent();
    signalled = e1;
    EXPECT_EQ(WaitForMultipleEvents({nullptr, e1}, 0, false, signalled), wrError);
    EXPECT_EQ(signalled, nullptr);
    // An empty list is an error too, not a time-out.
    EXPECT_EQ(WaitForMultipleEvents({}, 0, false, signalled), wrError);
}

TEST(QZWaitForMultipleEvents, TimeoutRunsOnTheClockAndSetEventWakes) {
    auto clock = std::make_shared<TQZManualClock>(1000);
    auto e1 = TQZInterfacedEvent::Create(false, false);
    auto e2 = TQZInterfacedEvent::Create(false, false);

    TQZWaitResult result = wrError;
    std::thread waiter([&] {
        IEventPtr signalled;
        result = WaitForMultipleEvents({e1, e2}, 100, false, signalled, clock);
    });
    // The first sleep shows that the waiter has taken 1000 as its start. Advancing the clock
    // earlier could move that start, and the 100 ms would then end later than the steps below
    // assume.
    ASSERT_TRUE(clock->WaitForSleepCount(1));
    clock->Advance(99);
    ASSERT_TRUE(clock->WaitForSleepCount(2)) << "99 ms of 100 end nothing";
    clock->Advance(1);
    // Joined before the check because result is a plain variable that the waiter writes.
    waiter.join();
    EXPECT_EQ(result, wrTimeout);

    IEventPtr signalled;
    std::thread setter([&] {
        // Sleeps are counted over the clock's whole life: the wait above used two, so the third is
        // the main thread's wait below.
        clock->WaitForSleepCount(3);
        e2->SetEvent();
    });
    EXPECT_EQ(WaitForMultipleEvents({e1, e2}, INFINITE, false, signalled, clock), wrSignaled);
    EXPECT_EQ(signalled, e2);
    setter.join();
}

TEST(QZWaitForEventsUntil, ADeadlineOnTheClockIsNeverLostAndASetEventEndsTheWait) {
    auto clock = std::make_shared<TQZManualClock>(1000);
    auto e1 = TQZInterfacedEvent::Create(true, false);
    IEventPtr signalled;
    // The second argument is an absolute tick, not a duration. The clock stands at 1000, so the
    // deadline is already reached; a sleep here would not end, as nobody advances the clock.
    EXPECT_EQ(WaitForEventsUntil({e1}, 1000, signalled, clock), wrTimeout) << "due now";
    EXPECT_EQ(WaitForEventsUntil({e1}, 0, signalled, clock), wrTimeout) << "overdue";

    // The clock reaches the deadline before the waiter looks: a relative time-out would start over.
    clock->Advance(500);
    EXPECT_EQ(WaitForEventsUntil({e1}, 1500, signalled, clock), wrTimeout);

    TQZWaitResult result = wrError;
    std::thread waiter([&] {
        IEventPtr which;
        result = WaitForEventsUntil({e1}, 1600, which, clock);
    });
    ASSERT_TRUE(clock->WaitForSleepCount(1));
    clock->Advance(99);
    ASSERT_TRUE(clock->WaitForSleepCount(2)) << "1599 of 1600 ends nothing";
    clock->Advance(1);
    waiter.join();
    EXPECT_EQ(result, wrTimeout);

    std::thread setter([&] {
        // The third sleep is again the main thread's. The clock stands at 1600, far from the
        // deadline of 1000000, so only SetEvent can end that wait.
        clock->WaitForSleepCount(3);
        e1->SetEvent();
    });
    EXPECT_EQ(WaitForEventsUntil({e1}, 1000000, signalled, clock), wrSignaled);
    EXPECT_EQ(signalled, e1);
    setter.join();
    // Deadline 0 is long past, yet the nil entry gives an error and not a time-out.
    EXPECT_EQ(WaitForEventsUntil({nullptr}, 0, signalled, clock), wrError);
}

// ---------------------------------------------------------------------------------------------------------
// Queue-worker thread

// Records are malloc'ed C strings; the worker journals "process X" and "free X".
class TJournalThread : public TQZEventThread {
  public:
    // The default INFINITE keeps OnTimeout entries out of the journal of tests that pass no
    // time-out.
    TJournalThread(TJournal& journal, uint32_t timeoutMs = INFINITE, TQZWaitClockPtr clock = nullptr)
        : TQZEventThread("JournalThread", timeoutMs, std::move(clock)), m_journal(journal) {}

    // Hands a heap copy to the worker, which gives it back through FreeEvent whether the record
    // was processed, dropped at the bound or left in the queue.
    void Post(const char* text) { PostEvent(strdup(text)); }

    TGate* gate = nullptr;    // the record "slow" waits here
    const char* raiseIn = ""; // "process X" or "free X" raises
    int timeouts = 0;

  protected:
    void ProcessEvent(void* event) override {
        const std::string text = static_cast<char*>(event);
        // Journalled before the gate and the raise: a test that sees the entry knows that the
        // worker is inside this call, and a failing record still leaves its entry.
        m_journal.Add("process " + text);
        if (text == "slow" && gate) gate->Pass();
        if ("process " + text == raiseIn) throw std::runtime_error("process failed");
    }
    void FreeEvent(void* event) override {
        // The text is copied first because the base call releases the record.
        const std::string text = static_cast<char*>(event);
        TQZEventThread::FreeEvent(event);
        m_journal.Add("free " + text);
        if ("free " + text == raiseIn) throw std::runtime_error("free failed");
    }
    void OnTimeout() override {
        // Counted before it is journalled, so a test woken by the entry finds the count already
        // raised.
        ++timeouts;
        m_journal.Add("timeout");
    }

  private:
    TJournal& m_journal;
};

using Entries = std::vector<std::string>;

TEST(QZEventThread, ProcessesInPostingOrderEachFollowedByItsFree) {
    TJournal journal;
    auto worker = CreateThread<TJournalThread>(journal);
    EXPECT_EQ(worker->Name(), "JournalThread");
    worker->Post("A");
    worker->Post("B");
    worker->Post("C");
    ASSERT_TRUE(journal.WaitForSize(6));
    EXPECT_EQ(journal.Entries(),
              (Entries{"process A", "free A", "process B", "free B", "process C", "free C"}));
}

TEST(QZEventThread, AFailingRecordNeitherSkipsItsFreeNorStallsTheQueue) {
    for (const char* raiseIn : {"process A", "free A"}) {
        SCOPED_TRACE(raiseIn);
        TLogCapture log;
        TJournal journal;
        // All three are queued before the worker starts: it is woken once, so nothing but its own drain can
        // bring it to B and C.
        TQZThreadPtr<TJournalThread> worker(new TJournalThread(journal));
        // Set before AfterConstruction starts the thread, so the worker cannot read it while it
        // changes.
        worker->raiseIn = raiseIn;
        worker->Post("A");
        worker->Post("B");
        worker->Post("C");
        worker->AfterConstruction();
        ASSERT_TRUE(journal.WaitForSize(6));
        EXPECT_EQ(journal.Entries(),
                  (Entries{"process A", "free A", "process B", "free B", "process C", "free C"}));
        // The worker is ended before the log is read, so it can write no line after the capture
        // closes.
        worker.reset();
        EXPECT_EQ(CountOf(log.Text(), "Error in "), 1);
    }
}

TEST(QZEventThread, DestructionFreesQueuedRecordsWithoutProcessingThem) {
    TJournal journal;
    TGate gate;
    auto worker = CreateThread<TJournalThread>(journal);
    // Set before the first Post; the worker looks at it only while it processes "slow".
    worker->gate = &gate;
    worker->Post("slow");
    ASSERT_TRUE(journal.WaitForSize(1));
    for (const char* text : {"1", "2", "3", "4", "5"})
        worker->Post(text);
    worker->Shutdown();
    worker->Shutdown(); // more than once does no harm
    worker->Post("after shutdown");
    // Records 1 to 5 and the one posted after Shutdown make 6; "slow" is being processed and no
    // longer counts.
    EXPECT_EQ(worker->QueueCount(), 6);
    // The gate must open before the reset: destruction waits for the worker, which would otherwise
    // stay in Pass.
    gate.Open();
    worker.reset();
    EXPECT_EQ(journal.Entries(), (Entries{"process slow", "free slow", "free 1", "free 2", "free 3", "free 4",
                                          "free 5", "free after shutdown"}));
}

TEST(QZEventThread, OnTimeoutRunsWhenTheWaitTimesOut) {
    TJournal journal;
    auto clock = std::make_shared<TQZManualClock>();
    auto worker = CreateThread<TJournalThread>(journal, 50, clock);
    ASSERT_TRUE(clock->WaitForSleepCount(1));
    clock->Advance(49);
    ASSERT_TRUE(clock->WaitForSleepCount(2));
    EXPECT_EQ(worker->timeouts, 0);
    clock->Advance(1);
    ASSERT_TRUE(journal.WaitForSize(1));
    // The clock stands still from here on, so no second time-out can slip in among the entries.
    worker->Post("A");
    ASSERT_TRUE(journal.WaitForSize(3));
    EXPECT_EQ(journal.Entries(), (Entries{"timeout", "process A", "free A"}));
}

TEST(QZEventThread, PostsBeyondTheBoundAreFreedAtOnceAndCounted) {
    TLogCapture log;
    TJournal journal;
    TGate gate;
    auto worker = CreateThread<TJournalThread>(journal);
    worker->gate = &gate;
    worker->SetMaxQueueLength(2);
    worker->Post("slow");
    ASSERT_TRUE(journal.WaitForSize(1));
    worker->Post("1");
    worker->Post("2");
    // "slow" has already left the queue, so 1 and 2 fill the bound of 2. Record 3 is freed before
    // Post returns, which is why the entries can be compared without waiting.
    worker->Post("3");
    EXPECT_EQ(worker->DroppedCount(), 1);
    EXPECT_EQ(journal.Entries(), (Entries{"process slow", "free 3"}));
    gate.Open();
    // After the two entries above come "free slow", "process 1", "free 1" and, as the sixth,
    // "process 2": records within the bound are processed as usual.
    ASSERT_TRUE(journal.WaitForSize(6));
    worker.reset();
    EXPECT_EQ(CountOf(log.Text(), "JournalThread: 1 records dropped (queue full)"), 1);
}

} // namespace

} // namespace QZThreads_test
