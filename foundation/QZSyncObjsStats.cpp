// The lock statistics records and the debug-info trees of the locks.
#include <algorithm>

#include "foundation/QZData.h"
#include "foundation/QZList.h"
#include "foundation/QZSyncObjs.h"
#include "foundation/QZSyncObjsInternal.h"

namespace {

// Both operands become double before the division, so fractions of a second survive: 1,500,000,000
// ticks at a frequency of 1,000,000,000 give 1.5. A zero frequency gives 0.0 instead of a division
// by zero.
double Seconds(int64_t ticks, int64_t frequency) {
    return frequency ? double(ticks) / double(frequency) : 0.0;
}

// A value equal to or below the maximum writes nothing: 3, 2 and 5 passed in turn to a maximum of
// 0 leave 3, 3 and 5.
void RaiseMax(std::atomic<int32_t>& maximum, int32_t value) {
    if (value > maximum.load(std::memory_order_relaxed)) maximum.store(value, std::memory_order_relaxed);
}

// A session of holding the lock closes: the closing is counted and its time joins the total.
void CloseSession(std::atomic<int32_t>& closes, std::atomic<int64_t>& totalOwnedTime,
                  const std::atomic<int64_t>& enteringTime) {
    ++closes;
    // Needs an entering time taken by the matching opening. With the entering time still 0, the
    // whole counter value would be added to the total.
    totalOwnedTime += QueryPerformanceCounter() - enteringTime;
}

// Another thread collided with the record's session.
void CountCollision(std::atomic<int32_t>& collisions, std::atomic<int32_t>& sessionCollisions,
                    std::atomic<int32_t>& maxSessionCollisions) {
    ++collisions;
    // The session count is raised first and its new value offered to the maximum. Two collisions
    // in one session and one in the next leave a total of 3, a session count of 1 and a maximum of
    // 2, because OpenSession restarts only the session count.
    RaiseMax(maxSessionCollisions, ++sessionCollisions);
}

// The mean time of the closed sessions, when there are any.
void SetAverageSeconds(IQZData& tree, std::string_view name, const std::atomic<int64_t>& totalOwnedTime,
                       const std::atomic<int32_t>& closes, int64_t frequency) {
    // The count is copied once, so the test for zero and the division use the same number even if
    // a session closes meanwhile. Without a closed session the key is left out. A total of
    // 3,000,000,000 ticks over 2 sessions at 1,000,000,000 per second gives 1.5.
    if (const int32_t count = closes) tree.SetDouble(name, Seconds(totalOwnedTime / count, frequency));
}

// {thread name: item tree}, written from the last item to the first, so that threads of one name share
// one entry: the first such thread's.
template <class T> void AddThreadList(IQZData& tree, const char* name, TQZObjectList<T>& list) {
    // The list stays locked for the whole walk, so the count and the item pointers hold until the
    // last tree is built. Each item's text lock is taken inside the list's lock; code that takes
    // both must keep this order.
    TQZListLocker locker(list);
    // An empty list adds no subtree at all, so readers of the tree must expect the key to be
    // missing.
    if (list.GetCount() == 0) return;
    IQZDataPtr items = tree.SetNewQZData(name);
    for (int32_t i = list.GetCount() - 1; i >= 0; --i) {
        const T* item = list.GetItem(i);
        items->SetQZData(item->ThreadName(), item->GetDebugInfo());
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Thread items

TQZThreadItem::TQZThreadItem(TQZCallStackLocationInfoArray callStack)
    : m_threadID(GetCurrentThreadID()), m_threadName(GetCurrentThreadName()),
      m_callStack(std::move(callStack)) {}

// Replaces name and stack but not m_threadID, which stays as the constructor took it. The record's
// own thread must therefore call this, or the ID and the name would belong to different threads.
void TQZThreadItem::Renew(TQZCallStackLocationInfoArray callStack) {
    // The name is fetched before the lock is taken, so readers of the text fields wait only for
    // the two moves.
    std::string name = GetCurrentThreadName();
    std::lock_guard guard(m_textLock);
    m_threadName = std::move(name);
    m_callStack = std::move(callStack);
}

void TQZThreadItem::OpenSession(std::atomic<int32_t>& sessionCollisions, std::atomic<int32_t>& opens,
                                TQZCallStackLocationInfoArray callStack, std::atomic<int64_t>& enteringTime) {
    sessionCollisions = 0;
    ++opens;
    Renew(std::move(callStack));
    // The time is taken last, so the work of renewing the name and stack does not count as time
    // the lock was owned.
    enteringTime = QueryPerformanceCounter();
}

std::string TQZThreadItem::ProcName(int index) const {
    std::lock_guard guard(m_textLock);
    // A negative index gives an empty string, as does one past the end of the stack.
    return index < 0 ? std::string() : StackProcName(m_callStack, size_t(index));
}

std::string TQZThreadItem::ShortProcName(int index) const {
    // Works on the copy ProcName returns, so the text lock is already released while the name is
    // shortened.
    return ExtractCallProcName(ProcName(index));
}

// Returns a copy made under the lock; a reference would let the caller read the string while Renew
// replaces it.
std::string TQZThreadItem::ThreadName() const {
    std::lock_guard guard(m_textLock);
    return m_threadName;
}

void TQZThreadItem::GetProcName(int index, std::string& name) const {
    name = ProcName(index);
}
void TQZThreadItem::GetShortProcName(int index, std::string& name) const {
    name = ShortProcName(index);
}

void TQZThreadItem::GetDebugText(std::string& text) const {
    // Reads as thread ID and name, then the caller's short name, then the full name of the locking
    // procedure, such as "{42|Worker}Caller -> Procedure". The three accessors each take
    // m_textLock, which is not recursive, so this method must not hold it while calling them.
    text = Format("{%d|%s}%s -> %s", {m_threadID, ThreadName(), ShortProcName(1), ProcName(0)});
}

// Writes the part common to all records into a tree the caller owns; the derived records call it
// first and then add their own keys. One lock spans name and stack, so both come from the same
// Renew.
void TQZThreadItem::FillDebugInfo(IQZData& tree) const {
    std::lock_guard guard(m_textLock);
    // The tree takes a signed integer, so an ID above 2,147,483,647 appears as a negative number.
    tree.SetInteger("ThreadID", int32_t(m_threadID));
    tree.SetString("ThreadName", m_threadName);
    IQZDataPtr stack = tree.SetNewQZData("CallStack");
    // Keys count from 1 while ProcName counts from 0: key "1" is the procedure that took the lock,
    // key "2" its caller.
    for (size_t i = 0; i < m_callStack.size(); ++i)
        stack->SetString(std::to_string(i + 1),
                         Format("%s (ln=%d)", {m_callStack[i].ProcedureName, m_callStack[i].LineNumber}));
}

IQZDataPtr TQZThreadItem::GetDebugInfo() const {
    IQZDataPtr tree = CreateQZData();
    FillDebugInfo(*tree);
    return tree;
}

void GetThreadStatDebugText(const IQZThreadItem* item, std::string& text) {
    // Cleared before the test, so a null item cannot leave the caller's old text standing.
    text.clear();
    if (item) item->GetDebugText(text);
}

bool IsCurrentThread(const IQZThreadItem* item) {
    // A null item answers false, so callers may pass a record that does not exist yet.
    return item && item->GetThreadID() == GetCurrentThreadID();
}

TQZWaitQueueThreadItem::TQZWaitQueueThreadItem(TQZCallStackLocationInfoArray callStack, int64_t frequency)
    : TQZThreadItem(std::move(callStack)), WaitSince(QueryPerformanceCounter()), m_frequency(frequency) {}

// The elapsed time is worked out at the moment of the call, so two dumps of the same waiting
// thread show the same WaitSince and a growing wait.
IQZDataPtr TQZWaitQueueThreadItem::GetDebugInfo() const {
    IQZDataPtr tree = CreateQZData();
    FillDebugInfo(*tree);
    tree->SetInt64("WaitSince", WaitSince);
    // Seconds, whatever the name says: readers of the dumps know the key by this name.
    tree->SetDouble("ElapsedMiliSec", Seconds(QueryPerformanceCounter() - WaitSince, m_frequency));
    return tree;
}

// ---------------------------------------------------------------------------------------------------------
// Per-thread statistics

TQZCSThreadStat::TQZCSThreadStat(TQZCallStackLocationInfoArray callStack, int64_t frequency)
    : TQZThreadItem(std::move(callStack)), LastEnteringTime(QueryPerformanceCounter()),
      m_frequency(frequency) {}

// For the second and later sessions only. The constructor already opens the first one: Enters
// starts at 1 and LastEnteringTime is set there, so calling this right after construction would
// count one entry twice.
void TQZCSThreadStat::Enter(TQZCallStackLocationInfoArray callStack) {
    OpenSession(SessionCollisions, Enters, std::move(callStack), LastEnteringTime);
}

void TQZCSThreadStat::Leave() {
    CloseSession(Leaves, TotalOwnedTime, LastEnteringTime);
}

// Called by the thread that has to wait, on the record of the thread it collided with.
void TQZCSThreadStat::Collision() {
    CountCollision(Collisions, SessionCollisions, MaxSessionCollisions);
}

// The counters are read one after another without a common lock, so a dump taken while the section
// is in use can mix values from slightly different moments.
IQZDataPtr TQZCSThreadStat::GetDebugInfo() const {
    IQZDataPtr tree = CreateQZData();
    FillDebugInfo(*tree);
    tree->SetInteger("Enters", Enters);
    tree->SetInteger("Leaves", Leaves);
    tree->SetInteger("Collisions", Collisions);
    tree->SetInteger("SessionCollisions", SessionCollisions);
    tree->SetInteger("MaxSessionCollisions", MaxSessionCollisions);
    tree->SetInt64("TotalOwnedTime", TotalOwnedTime);
    tree->SetInt64("LastEnteringTime", LastEnteringTime);
    // Covers closed sessions only; the time of a session still open joins at its Leave.
    tree->SetDouble("TotalOwnedSec", Seconds(TotalOwnedTime, m_frequency));
    SetAverageSeconds(*tree, "AvgOwnedSec", TotalOwnedTime, Leaves, m_frequency);
    return tree;
}

TQZMREWThreadStat::TQZMREWThreadStat(TQZCallStackLocationInfoArray callStack, int64_t frequency)
    : TQZThreadItem(std::move(callStack)), m_frequency(frequency) {}

// Unlike the critical section's record, this one starts with all counters at 0, so the first
// session must be opened here as well. Reads and writes have separate counters and times but share
// one name and stack, which show whichever of BeginRead and BeginWrite came last.
void TQZMREWThreadStat::BeginRead(TQZCallStackLocationInfoArray callStack) {
    OpenSession(SessionReadCollisions, BeginReads, std::move(callStack), LastReadEnteringTime);
}

// Raises EndReads, which lowers OpenReads by one; the write side and its times are untouched.
void TQZMREWThreadStat::EndRead() {
    CloseSession(EndReads, TotalOwnedReadTime, LastReadEnteringTime);
}

void TQZMREWThreadStat::BeginWrite(TQZCallStackLocationInfoArray callStack) {
    OpenSession(SessionWriteCollisions, BeginWrites, std::move(callStack), LastWriteEnteringTime);
}

void TQZMREWThreadStat::EndWrite() {
    CloseSession(EndWrites, TotalOwnedWriteTime, LastWriteEnteringTime);
}

void TQZMREWThreadStat::ReadCollision() {
    CountCollision(ReadCollisions, SessionReadCollisions, MaxSessionReadCollisions);
}

void TQZMREWThreadStat::WriteCollision() {
    CountCollision(WriteCollisions, SessionWriteCollisions, MaxSessionWriteCollisions);
}

IQZDataPtr TQZMREWThreadStat::GetDebugInfo() const {
    IQZDataPtr tree = CreateQZData();
    FillDebugInfo(*tree);
    tree->SetInteger("BeginReads", BeginReads);
    tree->SetInteger("EndReads", EndReads);
    tree->SetInteger("BeginWrites", BeginWrites);
    tree->SetInteger("EndWrites", EndWrites);
    tree->SetInteger("ReadCollisions", ReadCollisions);
    tree->SetInteger("WriteCollisions", WriteCollisions);
    tree->SetInteger("SessionReadCollisions", SessionReadCollisions);
    tree->SetInteger("MaxSessionReadCollisions", MaxSessionReadCollisions);
    tree->SetInteger("SessionWriteCollisions", SessionWriteCollisions);
    tree->SetInteger("MaxSessionWriteCollisions", MaxSessionWriteCollisions);
    tree->SetInt64("TotalOwnedReadTime", TotalOwnedReadTime);
    tree->SetInt64("TotalOwnedWriteTime", TotalOwnedWriteTime);
    tree->SetInt64("LastReadEnteringTime", LastReadEnteringTime);
    tree->SetInt64("LastWriteEnteringTime", LastWriteEnteringTime);
    tree->SetDouble("TotalOwnedReadSec", Seconds(TotalOwnedReadTime, m_frequency));
    tree->SetDouble("TotalOwnedWriteSec", Seconds(TotalOwnedWriteTime, m_frequency));
    // Each average divides by its own number of closings, so a thread that has only read gets
    // AvgOwnedReadSec but no AvgOwnedWriteSec.
    SetAverageSeconds(*tree, "AvgOwnedReadSec", TotalOwnedReadTime, EndReads, m_frequency);
    SetAverageSeconds(*tree, "AvgOwnedWriteSec", TotalOwnedWriteTime, EndWrites, m_frequency);
    return tree;
}

// ---------------------------------------------------------------------------------------------------------
// Free time

TQZFreeTimeMgr::TQZFreeTimeMgr() {
    CreateTime = QueryPerformanceCounter();
    FreeSince = CreateTime.load();
}

void TQZFreeTimeMgr::Block() {
    // Only the step from 0 to 1 ends a free spell; further blocks just raise the count. Created at
    // 100 and blocked at 150, the collected free time is 50. If the last Unblock comes at 180 and
    // the next Block at 200, it grows to 70.
    if (++BlockCount == 1) {
        // Must be set before the next line, which measures the free spell up to this time.
        LockedSince = QueryPerformanceCounter();
        CollectedFreeTime += LockedSince - FreeSince;
    }
}

void TQZFreeTimeMgr::Unblock() {
    // LockedSince keeps its old value after the last Unblock, so it says since when the lock is
    // held only while BlockCount is above 0.
    if (--BlockCount == 0) FreeSince = QueryPerformanceCounter();
}

IQZDataPtr TQZFreeTimeMgr::GetDebugInfo() const {
    const int64_t now = QueryPerformanceCounter();
    // Copied once, so the count written to the tree and the choice made for CollectedFreeTime
    // agree.
    const int32_t blockCount = BlockCount;
    const int64_t elapsed = now - CreateTime;
    const int64_t collected = CollectedFreeTime;
    IQZDataPtr tree = CreateQZData();
    tree->SetInteger("BlockCount", blockCount);
    tree->SetInt64("CreateTime", CreateTime);
    tree->SetInt64("ElapsedTime", elapsed);
    tree->SetInt64("FreeSince", FreeSince);
    tree->SetInt64("LockedSince", LockedSince);
    // Block adds a free spell only when it ends, so while the lock is free the running spell is
    // added here: 70 collected, free since 220 and now 250 gives 100. While it is held, the stored
    // sum is already complete.
    tree->SetInt64("CollectedFreeTime", blockCount == 0 ? collected + (now - FreeSince) : collected);
    tree->SetDouble("FreeTimeRatio", elapsed ? double(collected) / double(elapsed) : 0.0);
    return tree;
}

// ---------------------------------------------------------------------------------------------------------
// Debug trees of the locks

IQZDataPtr TQZSynchronObject::GetDebugInfo() {
    // The base tree, which TQZCriticalSection extends. TQZMREWSynchronizer does not derive from
    // this class and writes its CreateLine itself.
    IQZDataPtr tree = CreateQZData();
    tree->SetString("CreateLine", m_createLine);
    return tree;
}

IQZDataPtr TQZCriticalSection::GetDebugInfo() {
    IQZDataPtr tree = TQZSynchronObject::GetDebugInfo();
    tree->SetInteger("LockCounter", m_lockCounter);
    tree->SetInteger("Enters", m_enters);
    tree->SetInteger("Leaves", m_leaves);
    tree->SetInteger("Collisions", m_collisions);
    // The 7 must match the name table and the flag enumeration; a new flag needs all three changed
    // together.
    AddFlagNames(*tree, m_logFlags.Bits(), kCriticalSectionLogFlagNames, 7);
    if (const TQZCSThreadStat* stat = m_lockingThreadStat.load())
        tree->SetQZData("LockingThreadStat", stat->GetDebugInfo());
    // The loaded shared pointer keeps the item alive while its tree is built, even if another
    // thread replaces the stored one meanwhile.
    if (auto item = m_logCollisionThread.load()) tree->SetQZData("LogCollisionThread", item->GetDebugInfo());
    IQZDataPtr section = tree->SetNewQZData("CriticalSection");
    section->SetInteger("LockCount", m_section.LockCount());
    section->SetInteger("RecursionCount", m_section.RecursionCount());
    section->SetInteger("OwningThread", int32_t(m_section.OwningThread()));
    // This key and the first two under DebugInfo are constant zeros; the section is not asked for
    // them.
    section->SetInteger("LockSemaphore", 0);
    IQZDataPtr debugInfo = section->SetNewQZData("DebugInfo");
    debugInfo->SetInteger("Type_18", 0);
    debugInfo->SetInteger("CreatorBackTraceIndex", 0);
    debugInfo->SetInteger("EntryCount", int32_t(m_section.EntryCount()));
    debugInfo->SetInteger("ContentionCount", int32_t(m_section.ContentionCount()));
    if (m_freeTimeMgr) tree->SetQZData("FreeTime", m_freeTimeMgr->GetDebugInfo());
    tree->SetDouble("LockTimeInSec", GetLockTimeInSec());
    // Only the statistics list is tested, so the wait queue must be created together with it.
    if (m_threadStats) {
        // The count can exceed the number of entries below, since threads of one name share an
        // entry: three threads, two of them named alike, give a count of 3 and two entries.
        tree->SetInteger("ThreadStatsCount", m_threadStats->GetCount());
        AddThreadList(*tree, "ThreadStats", *m_threadStats);
        tree->SetInteger("WaitQueueLength", m_waitQueue->GetCount());
        AddThreadList(*tree, "WaitQueue", *m_waitQueue);
    }
    tree->SetInteger("MaxQueueLength", m_maxQueueLength);
    return tree;
}

IQZDataPtr TQZMREWSynchronizer::GetDebugInfo() {
    IQZDataPtr tree = CreateQZData();
    tree->SetString("CreateLine", m_createLine);
    tree->SetInteger("ReadCounter", m_readCounter);
    tree->SetInteger("WriteCounter", m_writeCounter);
    tree->SetInteger("BeginReads", m_beginReads);
    tree->SetInteger("EndReads", m_endReads);
    tree->SetInteger("BeginWrites", m_beginWrites);
    tree->SetInteger("EndWrites", m_endWrites);
    tree->SetInteger("SimultaneousReads", m_simultaneousReads);
    tree->SetInteger("WriteCollisionsWithRead", m_writeCollisionsWithRead);
    tree->SetInteger("WriteCollisionsWithWrite", m_writeCollisionsWithWrite);
    if (const TQZMREWThreadStat* stat = m_writingThreadStat.load())
        tree->SetQZData("WritingThreadStat", stat->GetDebugInfo());
    if (auto item = m_logCollisionThread.load()) tree->SetQZData("LogCollisionThread", item->GetDebugInfo());
    if (m_readFreeTimeMgr) tree->SetQZData("ReadFreeTime", m_readFreeTimeMgr->GetDebugInfo());
    if (m_writeFreeTimeMgr) tree->SetQZData("WriteFreeTime", m_writeFreeTimeMgr->GetDebugInfo());
    tree->SetDouble("LockTimeInSec", GetLockTimeInSec());
    // Written as 64 bits, so an unsigned level above 2,147,483,647 stays positive.
    tree->SetNewQZData("MREW")->SetInt64("RevisionLevel", RevisionLevel());
    AddFlagNames(*tree, m_logFlags.Bits(), kMREWLogFlagNames, 12);
    // This one test also stands for both wait queues, so all three lists must be created together.
    if (m_threadStats) {
        tree->SetInteger("ThreadStatsCount", m_threadStats->GetCount());
        AddThreadList(*tree, "ThreadStats", *m_threadStats);
        tree->SetInteger("ReadWaitQueueLength", m_readWaitQueue->GetCount());
        AddThreadList(*tree, "ReadWaitQueue", *m_readWaitQueue);
        tree->SetInteger("MaxReadQueueLength", m_maxReadQueueLength);
        tree->SetInteger("WriteWaitQueueLength", m_writeWaitQueue->GetCount());
        AddThreadList(*tree, "WriteWaitQueue", *m_writeWaitQueue);
        tree->SetInteger("MaxWriteQueueLength", m_maxWriteQueueLength);
    }
    return tree;
}
