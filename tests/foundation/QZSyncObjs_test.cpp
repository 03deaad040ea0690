/*
 * Tests the lock classes from plain critical sections to the multi-read lock and the universal
 * wrapper that hides which one is in use. Exclusion is observed from a second thread, because an
 * owner may re-enter most of these locks. Tests of collisions hold a lock, start a rival, wait
 * until the log or a queue length proves that it is blocked, and only then release and join.
 * Expected log texts depend on the thread name set by the fixture and on the named procedures at
 * the top; expected times come from a counter moved by hand.
 */
#include "foundation/QZSyncObjs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/QZData.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"

// Procedures with names of their own: the lock log lines name the procedure that locks and its caller, so
// they stay outside the file's namespace.
__attribute__((noinline)) void LockingProc(TQZCriticalSection& cs) {
    cs.Enter();
    // Keeps Enter from being the last act of the procedure. As a tail call it would replace this
    // stack frame, and the recorded call stack would no longer show LockingProc.
    asm volatile("" ::: "memory");
}
// Kept apart from LockingProc so a test can tell which one a leave line names: CS-LEAVE shows the
// procedure that entered, not this one.
__attribute__((noinline)) void UnlockingProc(TQZCriticalSection& cs) {
    cs.Leave();
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void ReadingProc(TQZMREWSynchronizer& rw) {
    rw.BeginRead();
    asm volatile("" ::: "memory");
}
// For a read, the leave line names this procedure, unlike the write side, where it names the one
// that took the lock.
__attribute__((noinline)) void EndReadingProc(TQZMREWSynchronizer& rw) {
    rw.EndRead();
    asm volatile("" ::: "memory");
}
// Drops the result of BeginWrite, so tests that care whether another writer came first call the
// lock directly.
__attribute__((noinline)) void WritingProc(TQZMREWSynchronizer& rw) {
    rw.BeginWrite();
    asm volatile("" ::: "memory");
}
__attribute__((noinline)) void EndWritingProc(TQZMREWSynchronizer& rw) {
    rw.EndWrite();
    asm volatile("" ::: "memory");
}

namespace QZSyncObjs_test {

namespace {

// A counter the test moves by hand.
std::atomic<int64_t> g_now{0};
int64_t FakeCounter() {
    return g_now.load();
}
constexpr int64_t kSecond = 1000000000;

// Prepares what the expected texts need: the main thread is called "Test", as in "{id|Test}", and
// debug information and stack tracking let the locks name their callers.
class QZSyncObjs : public ::testing::Test {
  protected:
    void SetUp() override {
        SetCurrentThreadName("Test", kThreadNameNoLog);
        LoadDebugInfo();
        m_installs.Set(&SetStackTracking, true);
    }
    TQZTestInstalls m_installs;
};

// Runs f on a fresh thread and joins it, so the result is complete before it is read and the
// captured references stay valid. f must not block on a lock held by the calling thread, as the
// join would then wait forever.
template <class F> bool FromOtherThread(F f) {
    bool result = false;
    std::thread([&] { result = f(); }).join();
    return result;
}

} // namespace

TEST_F(QZSyncObjs, PlainLocksExcludeOtherThreadsOnly) {
    TCriticalSection cs;
    cs.Enter();
    // A successful TryEnter counts as a second entry, which is why two Leave calls follow.
    EXPECT_TRUE(cs.TryEnter()) << "recursive for its owner";
    EXPECT_FALSE(FromOtherThread([&] { return cs.TryEnter(); }));
    cs.Leave();
    cs.Leave();
    // Succeeds only if both entries were given back. The thread leaves again itself, since a
    // section still held by an ended thread could not be entered by others.
    EXPECT_TRUE(FromOtherThread([&] {
        const bool entered = cs.TryEnter();
        if (entered) cs.Leave();
        return entered;
    }));

    TQZNonRecursiveCriticalSection spin;
    spin.Enter();
    EXPECT_FALSE(spin.TryEnter()) << "no recursion, not even for the thread that holds it";
    spin.Leave();
    EXPECT_TRUE(spin.TryEnter());
    spin.Leave();

    TQZUnlimitedReadExclusiveWriteSynchronizer urew;
    urew.BeginWrite();
    // The reader runs to its end while the main thread holds the write lock; if reads waited for
    // writers, the join would hang. A second writer is still turned away.
    EXPECT_TRUE(FromOtherThread([&] {
        urew.BeginRead(); // a reader is let in while a writer holds the lock
        urew.EndRead();
        return !urew.TryBeginWrite();
    }));
    urew.EndWrite();
}

TEST_F(QZSyncObjs, SectionWithoutFlagsIsRawAndSilent) {
    DebugLogCapture log;
    // The registry is shared by the process and may already hold other sections, so the test
    // compares with this starting count instead of zero.
    const int registered = RegisteredCriticalSectionCount();
    {
        TQZCriticalSection cs;
        TQZLockMethod enter, leave;
        cs.GetLockMethods(enter, leave);
        EXPECT_EQ(enter.Code, &TRTLCriticalSection::EnterProc)
            << "no wrapper between the caller and the section";
        // Entering through the method pointer really locks, as the other thread sees below, yet
        // the counter stays 0 because nothing instruments this section.
        enter();
        EXPECT_EQ(cs.GetLockCounter(), 0);
        EXPECT_FALSE(cs.IsLocked());
        EXPECT_TRUE(FromOtherThread([&] { return cs.IsLocked(); }));
        // -1 means that time is not measured; a section with statistics reports 0 when it is free.
        EXPECT_EQ(cs.GetLockTimeInSec(), -1);
        leave();
        EXPECT_FALSE(IsCriticalSectionRegistered(&cs));
    }
    {
        TQZCriticalSection cs({csLogCreate});
        EXPECT_FALSE(IsCriticalSectionRegistered(&cs)) << "creation logging alone does not instrument";
        cs.Enter();
        cs.Leave();
    }
    EXPECT_EQ(RegisteredCriticalSectionCount(), registered);
    EXPECT_EQ(log.Count("csLogCreate"), 1);
    // The section was entered and left with creation logging alone, so no line for those steps may
    // appear.
    EXPECT_FALSE(log.Contains("CS-"));
}

TEST_F(QZSyncObjs, LoggingSectionCountsReentryAndNamesItsCallers) {
    DebugLogCapture log;
    // Held by a shared pointer so the test can destroy it midway and look it up in the registry
    // afterwards.
    auto cs = std::make_shared<TQZCriticalSection>(TQZCriticalSectionLogFlags{csLogEnter, csLogLeave});
    EXPECT_TRUE(IsCriticalSectionRegistered(cs.get()));
    LockingProc(*cs);
    LockingProc(*cs);
    EXPECT_EQ(cs->GetLockCounter(), 2);
    EXPECT_FALSE(cs->IsLocked()) << "asked by the owner";
    EXPECT_TRUE(FromOtherThread([&] { return cs->IsLocked(); }));
    EXPECT_EQ(cs->GetOwnerThreadID(), GetCurrentThreadID());
    std::string owner;
    cs->GetOwnerDebugText(owner);
    // The text joins thread id, thread name, the caller and the procedure that locked, in that
    // order.
    EXPECT_EQ(owner, Format("{%d|Test}TestBody -> LockingProc", {GetCurrentThreadID()}));
    UnlockingProc(*cs);
    EXPECT_EQ(cs->GetLockCounter(), 1);
    UnlockingProc(*cs);
    EXPECT_EQ(cs->GetLockCounter(), 0);
    EXPECT_EQ(log.Count("CS-ENTER: LockingProc (from TestBody)"), 2);
    EXPECT_EQ(log.Count("CS-LEAVE: LockingProc (from TestBody)"), 2);

    // Serves only as a lookup key once the section is gone; it must not be dereferenced after the
    // reset.
    const IQZSynchronObject* address = cs.get();
    cs.reset();
    EXPECT_FALSE(IsCriticalSectionRegistered(address));
}

TEST_F(QZSyncObjs, CollisionIsLoggedWithTheHolder) {
    DebugLogCapture log;
    TQZCriticalSection cs({csLogCollision});
    LockingProc(cs);
    // The main thread already holds the section, so this thread blocks in its LockingProc and has
    // to log the collision first.
    std::thread other([&] {
        SetCurrentThreadName("Other", kThreadNameNoLog);
        LockingProc(cs);
        UnlockingProc(cs);
    });
    // Until the other thread logged its collision it cannot be inside.
    EXPECT_TRUE(qztest::WaitUntil([&] { return log.Contains("CS-COLLIDED"); }));
    // Releasing before the collision is logged could let the other thread enter unhindered, and
    // the expected line would never come.
    UnlockingProc(cs);
    other.join();
    // The thread's lambda has no exported name to show as the caller.
    EXPECT_TRUE(
        log.Contains(Format("Other; LockingProc (from %s) CS-COLLIDED with {%d|Test}TestBody -> LockingProc",
                            {"Invalid proc location", GetCurrentThreadID()})))
        << log.Text();
}

TEST_F(QZSyncObjs, StatisticsCountAWaitingThread) {
    // Statistics are gathered even though csDontRegister keeps the section out of the registry.
    TQZCriticalSection cs({csGenerateStats, csDontRegister});
    EXPECT_FALSE(IsCriticalSectionRegistered(&cs));
    LockingProc(cs);
    std::thread other([&] {
        SetCurrentThreadName("Other", kThreadNameNoLog);
        LockingProc(cs);
        UnlockingProc(cs);
    });
    // A queue length of 1 shows that the other thread is blocked, so the snapshot taken next must
    // contain it, listed under its thread name.
    EXPECT_TRUE(qztest::WaitUntil([&] { return cs.WaitQueueLength() == 1; }));
    IQZDataPtr waiting = cs.GetDebugInfo();
    EXPECT_EQ(waiting->GetAsInteger("WaitQueueLength"), 1);
    EXPECT_EQ(waiting->GetAsQZData("WaitQueue")->GetAsQZData("Other")->GetAsString("ThreadName"), "Other");
    EXPECT_EQ(cs.MaxQueueLength(), 1);
    EXPECT_EQ(cs.LockingThreadStat()->Collisions, 1) << "the collision is counted on the holder";
    EXPECT_EQ(cs.LockingThreadStat()->MaxSessionCollisions, 1);
    UnlockingProc(cs);
    other.join();

    // Taken after the join, when both threads have entered and left once. The emptied wait queue
    // is omitted from the data, but the highest length of 1 is kept.
    IQZDataPtr info = cs.GetDebugInfo();
    EXPECT_EQ(info->GetAsInteger("Enters"), 2);
    EXPECT_EQ(info->GetAsInteger("Leaves"), 2);
    EXPECT_EQ(info->GetAsInteger("Collisions"), 1);
    EXPECT_EQ(info->GetAsInteger("WaitQueueLength"), 0);
    EXPECT_FALSE(info->Exists("WaitQueue"));
    EXPECT_EQ(info->GetAsInteger("ThreadStatsCount"), 2);
    IQZDataPtr stats = info->GetAsQZData("ThreadStats");
    EXPECT_EQ(stats->GetNames(), (std::vector<std::string>{"Other", "Test"}))
        << "written from the last to the first";
    EXPECT_EQ(stats->GetAsQZData("Test")->GetAsInteger("Enters"), 1);
    EXPECT_EQ(stats->GetAsQZData("Test")->GetAsInteger("Collisions"), 1);
    EXPECT_EQ(info->GetAsQZData("LogFlags")->GetStrings(),
              (std::vector<std::string>{"csDontRegister", "csGenerateStats"}));
    EXPECT_EQ(info->GetAsInteger("MaxQueueLength"), 1);
}

TEST_F(QZSyncObjs, LockTimeFollowsTheCounter) {
    g_now = 10 * kSecond;
    // Must be in place before the section is built, so that the section's free time starts at 10 s
    // on the hand-moved counter.
    const TQZScopedPerformanceCounterSource counter(FakeCounter);
    TQZCriticalSection cs({csGenerateStats, csDontRegister});
    EXPECT_EQ(cs.GetLockTimeInSec(), 0) << "free";
    g_now = 11 * kSecond;
    cs.Enter();
    cs.Enter();
    g_now = 13 * kSecond + kSecond / 2;
    // First entered at 11 s and read at 13.5 s, which gives 2.5 s. The nested entry does not
    // restart the measurement, and leaving it does not end it.
    EXPECT_DOUBLE_EQ(cs.GetLockTimeInSec(), 2.5);
    cs.Leave();
    EXPECT_DOUBLE_EQ(cs.GetLockTimeInSec(), 2.5) << "still held: measured from the first entry";
    cs.Leave();
    EXPECT_EQ(cs.GetLockTimeInSec(), 0);

    IQZDataPtr stat = cs.GetDebugInfo()->GetAsQZData("LockingThreadStat");
    // Every entry is timed from its own enter to its own leave: both nested ones lasted 2.5 s.
    EXPECT_EQ(stat->GetAsInt64("TotalOwnedTime"), 5 * kSecond);
    // Two leaves share the 5 s total, so the average is 2.5 s.
    EXPECT_DOUBLE_EQ(stat->GetAsDouble("AvgOwnedSec"), 2.5);
    IQZDataPtr freeTime = cs.GetDebugInfo()->GetAsQZData("FreeTime");
    EXPECT_EQ(freeTime->GetAsInt64("CollectedFreeTime"), kSecond);
    // Free from 10 to 11 s and held until 13.5 s: 1 s free out of 3.5 s since creation.
    EXPECT_DOUBLE_EQ(freeTime->GetAsDouble("FreeTimeRatio"), 1.0 / 3.5);
}

TEST_F(QZSyncObjs, StatisticsRecords) {
    g_now = 5 * kSecond;
    const TQZScopedPerformanceCounterSource counter(FakeCounter);

    // An item without a call stack still names its thread, but nothing follows the arrow, and
    // asking for a procedure beyond the stack gives an empty name.
    TQZThreadItem empty({});
    std::string text;
    empty.GetDebugText(text);
    EXPECT_EQ(text, Format("{%d|Test} -> ", {GetCurrentThreadID()}));
    empty.GetProcName(5, text);
    EXPECT_EQ(text, "");

    TQZCSThreadStat stat({}, kSecond);
    // An average needs at least one leave to divide by, so the field is absent until then.
    EXPECT_FALSE(stat.GetDebugInfo()->Exists("AvgOwnedSec")) << "never left";
    EXPECT_EQ(stat.GetDebugInfo()->GetNames(),
              (std::vector<std::string>{"ThreadID", "ThreadName", "CallStack", "Enters", "Leaves",
                                        "Collisions", "SessionCollisions", "MaxSessionCollisions",
                                        "TotalOwnedTime", "LastEnteringTime", "TotalOwnedSec"}));

    // Created at 5 s and read at 9 s without being locked, so the interval still running supplies
    // the 4 s of free time. The ratio is nevertheless reported as 0.
    TQZFreeTimeMgr never;
    g_now = 9 * kSecond;
    IQZDataPtr freeTime = never.GetDebugInfo();
    EXPECT_EQ(freeTime->GetAsDouble("FreeTimeRatio"), 0);
    EXPECT_EQ(freeTime->GetAsInt64("CollectedFreeTime"), 4 * kSecond) << "the running free interval";
    EXPECT_EQ(freeTime->GetAsInt64("ElapsedTime"), 4 * kSecond);
}

TEST_F(QZSyncObjs, MultiReadLockSharesReadsAndLetsTheWriterIn) {
    TQZMREWSynchronizer rw;
    rw.BeginRead();
    // The main thread is still reading; an exclusive read would block here and hang the join.
    EXPECT_TRUE(FromOtherThread([&] {
        rw.BeginRead(); // readers together
        rw.EndRead();
        return true;
    }));
    rw.EndRead();

    // True tells the writer that no other writer went before it while it waited.
    EXPECT_TRUE(rw.BeginWrite());
    EXPECT_TRUE(rw.BeginWrite()) << "writer re-entry";
    rw.BeginRead(); // reading inside the write
    rw.EndRead();
    rw.EndWrite();
    rw.EndWrite();
    // The nested BeginWrite belongs to the same write, so the revision rises by one and not by
    // two.
    EXPECT_EQ(rw.RevisionLevel(), 1u);

    // A writer that had to wait for another writer learns that the data may have changed.
    rw.BeginWrite();
    // Starts as true so that only the other thread's BeginWrite can turn it false.
    bool result = true;
    std::thread other([&] {
        result = rw.BeginWrite();
        rw.EndWrite();
    });
    // The other writer must be waiting before the lock is released; otherwise it would enter at
    // once and get true.
    EXPECT_TRUE(qztest::WaitUntil([&] { return rw.WaitingWriterCount() == 1; }));
    rw.EndWrite();
    other.join();
    EXPECT_FALSE(result);
    // One revision from the nested write above, one from the main thread's second write and one
    // from the waiting writer.
    EXPECT_EQ(rw.RevisionLevel(), 3u);
}

TEST_F(QZSyncObjs, MultiReadLockStatisticsAndLogLines) {
    DebugLogCapture log;
    // As with critical sections, a lock without statistics answers -1, while the instrumented one
    // below answers 0 when free.
    EXPECT_EQ(TQZMREWSynchronizer().GetLockTimeInSec(), -1);

    TQZMREWSynchronizer rw(
        {rwGenerateStats, rwLogBeginRead, rwLogSimultanReads, rwLogEndWrite, rwLogCollidedWriteWithRead});
    EXPECT_TRUE(IsMREWSynchronizerRegistered(&rw));
    EXPECT_EQ(rw.GetLockTimeInSec(), 0);
    rw.BeginRead();
    std::thread([&] {
        rw.BeginRead();
        rw.EndRead();
    }).join();
    // The second thread began reading while the main thread was still in its read, which counts as
    // one simultaneous read.
    EXPECT_EQ(rw.SimultaneousReads(), 1);
    std::thread writer([&] {
        rw.BeginWrite();
        rw.EndWrite();
    });
    // The writer is held up by the main thread's read; waiting for it here makes the collision
    // certain before EndRead lets it in.
    EXPECT_TRUE(qztest::WaitUntil([&] { return rw.WaitingWriterCount() == 1; }));
    rw.EndRead();
    writer.join();
    EXPECT_EQ(rw.WriteCollisionsWithRead(), 1);
    EXPECT_TRUE(rw.BeginWrite());
    rw.BeginRead(); // the writer's own read is no collision
    EXPECT_EQ(rw.ReadCollisions(), 0);
    rw.EndRead();
    rw.EndWrite();

    IQZDataPtr info = rw.GetDebugInfo();
    // Two reads by the main thread, one of them inside its own write, and one by the helper thread
    // make three. The writer thread and the main thread wrote once each.
    EXPECT_EQ(info->GetAsInteger("BeginReads"), 3);
    EXPECT_EQ(info->GetAsInteger("EndWrites"), 2);
    EXPECT_EQ(info->GetAsInteger("MaxWriteQueueLength"), 1);
    EXPECT_EQ(info->GetAsQZData("MREW")->GetAsInt64("RevisionLevel"), 2);
    EXPECT_EQ(log.Count("MREW-BEGINREAD: "), 3);
    EXPECT_EQ(log.Count("MREW-SIMULTANREAD: "), 1);
    EXPECT_EQ(log.Count("MREW-CollidedWRITEwithREAD: 1"), 1);
    EXPECT_EQ(log.Count("; 0 read-threads wait; 0 write-threads wait"), 2);
}

TEST_F(QZSyncObjs, OnlyInstrumentedLocksJoinTheRegistryUntilTheyGo) {
    // Logging creation or destruction does not bring a section into the registry, while logging
    // leaves or collisions or gathering statistics does. csDontRegister wins over such a flag, as
    // the last row shows.
    struct CSRow {
        TQZCriticalSectionLogFlags flags;
        bool registered;
    } csRows[] = {{{}, false},
                  {{csLogCreate, csLogDestroy}, false},
                  {{csLogLeave}, true},
                  {{csLogCollision}, true},
                  {{csGenerateStats}, true},
                  {{csLogEnter, csDontRegister}, false}};
    for (const CSRow& row : csRows) {
        SCOPED_TRACE(row.flags.Bits());
        // Declared outside the block so it outlives the section; the last check compares the bare
        // address and does not follow it.
        const IQZSynchronObject* address = nullptr;
        {
            TQZCriticalSection cs(row.flags);
            address = &cs;
            EXPECT_EQ(IsCriticalSectionRegistered(address), row.registered);
        }
        EXPECT_FALSE(IsCriticalSectionRegistered(address));
    }

    // The multi-read lock follows the same rule with its own flags, and rwDontRegister likewise
    // overrides a logging flag.
    struct MREWRow {
        TQZMREWLogFlags flags;
        bool registered;
    } mrewRows[] = {{{}, false},
                    {{rwLogCreate, rwLogDestroy}, false},
                    {{rwLogEndRead}, true},
                    {{rwLogSimultanReads}, true},
                    {{rwLogCollidedWriteWithWrite}, true},
                    {{rwGenerateStats}, true},
                    {{rwLogBeginWrite, rwDontRegister}, false}};
    for (const MREWRow& row : mrewRows) {
        SCOPED_TRACE(row.flags.Bits());
        const IQZSynchronObject* address = nullptr;
        {
            TQZMREWSynchronizer rw(row.flags);
            address = &rw;
            EXPECT_EQ(IsMREWSynchronizerRegistered(address), row.registered);
        }
        EXPECT_FALSE(IsMREWSynchronizerRegistered(address));
    }
}

TEST_F(QZSyncObjs, MultiReadLoggingNamesItsCallersAndTheWriterItMet) {
    DebugLogCapture log;
    TQZMREWSynchronizer rw(
        {rwLogBeginRead, rwLogEndRead, rwLogBeginWrite, rwLogEndWrite, rwLogCollidedReadWithWrite});
    ReadingProc(rw);
    EndReadingProc(rw);
    // The write lock is held before the reader starts, so its ReadingProc has to collide, and the
    // collision line can name WritingProc as the holder.
    WritingProc(rw);
    std::thread reader([&] {
        SetCurrentThreadName("Other", kThreadNameNoLog);
        ReadingProc(rw);
        EndReadingProc(rw);
    });
    EXPECT_TRUE(qztest::WaitUntil([&] { return log.Contains("MREW-CollidedREADwithWRITE"); }));
    // Released only after the collision has been logged, because the reader cannot go on before
    // this.
    EndWritingProc(rw);
    reader.join();

    EXPECT_EQ(log.Count("MREW-BEGINREAD: ReadingProc (from TestBody)"), 1) << log.Text();
    EXPECT_EQ(log.Count("MREW-ENDREAD: EndReadingProc (from TestBody)"), 1) << log.Text();
    EXPECT_EQ(log.Count("MREW-BEGINWRITE: WritingProc (from TestBody)"), 1) << log.Text();
    // The leave line names the procedure that took the write lock.
    EXPECT_EQ(log.Count("MREW-ENDWRITE: WritingProc (from TestBody)"), 1) << log.Text();
    EXPECT_EQ(log.Count(Format("MREW-CollidedREADwithWRITE: {%d|Test}TestBody -> WritingProc",
                               {GetCurrentThreadID()})),
              1)
        << log.Text();
    // Counts both readers. The exact lines above match once because the second reader was called
    // from a thread's lambda and not directly from TestBody.
    EXPECT_EQ(log.Count("MREW-BEGINREAD: "), 2);
    EXPECT_EQ(log.Count("MREW-ENDREAD: "), 2);
}

TEST_F(QZSyncObjs, UniversalSynchronizerByKind) {
    // Without a lock to wrap, the four methods are the same empty procedure. That is why two
    // BeginWrite calls against one EndWrite leave nothing held.
    TQZUniversalSynchronizer none;
    TQZLockMethod beginRead, endRead, beginWrite, endWrite;
    none.GetLockMethods(beginRead, endRead, beginWrite, endWrite);
    for (const TQZLockMethod& m : {beginRead, endRead, beginWrite, endWrite})
        EXPECT_EQ(m.Code, &EmptyLockProc);
    none.BeginWrite();
    none.BeginWrite();
    none.EndWrite();

    // The direct synchronizer keeps the section alive after its maker let go.
    auto cs = std::make_shared<TQZCriticalSection>();
    // Watches the section without owning it, so it expires as soon as the synchronizer is not
    // holding a reference of its own.
    std::weak_ptr<TQZCriticalSection> weak = cs;
    TQZDirectSynchronizer direct = CreateDirectSynchronizer(cs);
    cs.reset();
    ASSERT_FALSE(weak.expired());
    direct.BeginRead();
    EXPECT_TRUE(FromOtherThread([&] { return weak.lock()->IsLocked(); })) << "reads take the section";
    direct.EndRead();

    auto rw = std::make_shared<TQZMREWSynchronizer>();
    // The pointer type passed in selects the kind of lock, and with it whether reads are shared or
    // exclusive.
    TQZUniversalSynchronizer shared(IQZMREWSynchronizerPtr{rw});
    shared.BeginRead();
    EXPECT_TRUE(FromOtherThread([&] {
        shared.BeginRead(); // reads of the multi-read lock stay shared
        shared.EndRead();
        return true;
    }));
    shared.EndRead();
    shared.BeginWrite();
    // The revision already counts the write while it is still open, before EndWrite.
    EXPECT_EQ(rw->RevisionLevel(), 1u);
    shared.EndWrite();

    auto spin = std::make_shared<TQZNonRecursiveCriticalSection>();
    TQZUniversalSynchronizer spinSync(IQZNonRecursiveCriticalSectionPtr{spin});
    spinSync.BeginRead();
    // This lock refuses even its own thread, so the main thread can probe it directly: a failed
    // TryEnter shows that BeginRead took it.
    EXPECT_FALSE(spin->TryEnter());
    spinSync.EndRead();
    // A successful probe takes the lock, so it has to be left again.
    EXPECT_TRUE(spin->TryEnter());
    spin->Leave();
}

} // namespace QZSyncObjs_test
