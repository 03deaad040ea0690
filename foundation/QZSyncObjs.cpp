/*
 * Implements plain, spinning, multi-read and instrumented locks, with a registry through which the
 * instrumented ones can be listed. Each lock hands out its entry points as a procedure plus a data
 * pointer, so callers lock through those pairs and the lock must outlive them. The instrumented
 * locks choose their procedures once, at construction: straight to the underlying lock, logging,
 * or statistics. The logging and statistics procedures capture the caller's stack, report
 * collisions before they wait, and update the holder and the counters while they hold the lock.
 * Times come from one nanosecond counter whose source can be replaced for a scope.
 */
#include "foundation/QZSyncObjs.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "foundation/QZData.h"
#include "foundation/QZList.h"
#include "foundation/QZSyncObjsInternal.h"

// ---------------------------------------------------------------------------------------------------------
// Threads and the counter

namespace {
// Null means the steady clock; TQZScopedPerformanceCounterSource is what sets it here.
std::atomic<TQZPerformanceCounterSource> g_counterSource{nullptr};
}

// Counts nanoseconds of the steady clock unless a source is installed. An installed source must
// count in the same unit, because QueryPerformanceFrequency does not change with it.
int64_t QueryPerformanceCounter() {
    if (auto source = g_counterSource.load(std::memory_order_relaxed)) return source();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t QueryPerformanceFrequency() {
    // Ticks per second for a nanosecond counter: a difference of 1,500,000,000 ticks divided by
    // this is 1.5 seconds.
    return 1000000000;
}

// Swaps the source for the whole process, not just for this thread, and keeps the one it replaced.
// Nested scopes must end in reverse order, or an outer source is put back at the wrong time.
TQZScopedPerformanceCounterSource::TQZScopedPerformanceCounterSource(TQZPerformanceCounterSource source) {
    m_previous = g_counterSource.exchange(source);
}

TQZScopedPerformanceCounterSource::~TQZScopedPerformanceCounterSource() {
    g_counterSource = m_previous;
}

// The pairs point straight at m_section, so a call through them does not pass through this object.
// They hold a raw pointer and are valid only while this lock lives.
void TCriticalSection::GetLockMethods(TQZLockMethod& enter, TQZLockMethod& leave) {
    enter = {&TRTLCriticalSection::EnterProc, &m_section};
    leave = {&TRTLCriticalSection::LeaveProc, &m_section};
}

// ---------------------------------------------------------------------------------------------------------
// The spin lock and the unlimited-read lock

void EmptyLockProc(void*) {}

void TQZNonRecursiveCriticalSection::Enter() {
    // An exchange that returns 1 means the lock was already taken, and writing 1 again changed
    // nothing. The acquire order makes the previous holder's writes visible once the exchange
    // returns 0. No owner is kept, so a thread that enters twice without leaving spins here
    // forever.
    while (m_lock.exchange(1, std::memory_order_acquire) == 1)
        sched_yield();
}

// A static procedure with an untyped pointer fits TQZLockMethod; the pointer must be the one
// GetLockMethods stored.
void TQZNonRecursiveCriticalSection::EnterProc(void* self) {
    static_cast<TQZNonRecursiveCriticalSection*>(self)->Enter();
}
void TQZNonRecursiveCriticalSection::LeaveProc(void* self) {
    static_cast<TQZNonRecursiveCriticalSection*>(self)->Leave();
}

void TQZNonRecursiveCriticalSection::GetLockMethods(TQZLockMethod& enter, TQZLockMethod& leave) {
    enter = {&EnterProc, this};
    leave = {&LeaveProc, this};
}

void TQZUnlimitedReadExclusiveWriteSynchronizer::GetLockMethods(TQZLockMethod& beginRead,
                                                                TQZLockMethod& endRead,
                                                                TQZLockMethod& beginWrite,
                                                                TQZLockMethod& endWrite) {
    // Reads take no lock at all, so a read may overlap a write. Only writers exclude one another,
    // through m_section.
    beginRead = kEmptyLockMethod;
    endRead = kEmptyLockMethod;
    beginWrite = {&TRTLCriticalSection::EnterProc, &m_section};
    endWrite = {&TRTLCriticalSection::LeaveProc, &m_section};
}

// ---------------------------------------------------------------------------------------------------------
// The runtime's multi-read lock

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    const uint32_t me = GetCurrentThreadID();
    std::unique_lock guard(m_mutex);
    // A read inside the thread's own write is counted apart from m_readers. Waiting for m_writer
    // to become 0 here would mean waiting for itself.
    if (m_writer == me) {
        ++m_writerReads;
        return;
    }
    // A thread that already reads may open another read even while writers wait. If it queued
    // behind them, the writer would wait for its first read to end and it would wait for the
    // writer. New readers do queue behind waiting writers, which keeps a stream of reads from
    // starving a write.
    auto own = m_reads.find(me);
    const bool reading = own != m_reads.end() && own->second > 0;
    m_changed.wait(guard, [&] { return m_writer == 0 && (reading || m_waitingWriters == 0); });
    // m_readers is the sum of the counts in m_reads, so both change together under m_mutex.
    ++m_reads[me];
    ++m_readers;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
    const uint32_t me = GetCurrentThreadID();
    std::lock_guard guard(m_mutex);
    // While the thread writes, its reads are held in m_writerReads, including those BeginWrite
    // took over, so the end of a read is charged there first.
    if (m_writer == me && m_writerReads > 0) {
        --m_writerReads;
        return;
    }
    auto own = m_reads.find(me);
    // An EndRead without an open read of this thread is ignored, so it cannot take away another
    // thread's read.
    if (own == m_reads.end()) return;
    // Entries at zero are erased, which keeps m_reads limited to threads that are reading now.
    if (--own->second == 0) m_reads.erase(own);
    if (--m_readers == 0) m_changed.notify_all();
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
    const uint32_t me = GetCurrentThreadID();
    std::unique_lock guard(m_mutex);
    // A nested write needs no wait and leaves the revision alone. It answers true because nobody
    // else can have written since the outer write was granted.
    if (m_writer == me) {
        ++m_writeRecursion;
        return true;
    }
    // Another writer inside at the call, or granted before us, may have changed what the caller saw.
    const bool writerAtCall = m_writer != 0;
    // Taken under the mutex before the wait, to be compared after it; each outermost write granted
    // raises the level by one.
    const uint32_t revision = m_revisionLevel.load(std::memory_order_relaxed);
    auto own = m_reads.find(me);
    // The thread's own reads must not block its write. With 2 own reads and 1 of another thread
    // m_readers is 3, and the condition asks for it to be 2. The number cannot change during the
    // wait, since this thread is the one waiting.
    const int32_t ownReads = own == m_reads.end() ? 0 : own->second;
    // Raised before the wait so that new readers hold back from this moment on.
    ++m_waitingWriters;
    m_changed.wait(guard, [&] { return m_writer == 0 && m_readers == ownReads; });
    --m_waitingWriters;
    m_writer = me;
    m_writeRecursion = 1;
    // The thread's own open reads continue inside the write.
    if (ownReads > 0) {
        // Own reads move from the shared counts to m_writerReads, so m_readers is 0 while a writer
        // is inside. EndWrite moves back those still open.
        m_reads.erase(me);
        m_readers -= ownReads;
        m_writerReads += ownReads;
    }
    // True means that what the caller saw before the call still holds. If the revision was 5 at
    // the call and another waiting writer was granted first, fetch_add returns 6 and the answer is
    // false, so the caller must read its data again.
    return m_revisionLevel.fetch_add(1, std::memory_order_relaxed) == revision && !writerAtCall;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
    std::lock_guard guard(m_mutex);
    // A call from a thread that is not the writer is ignored. The writer releases the lock only
    // with the EndWrite that matches its outermost BeginWrite.
    if (m_writer != GetCurrentThreadID() || --m_writeRecursion > 0) return;
    m_writer = 0;
    // Reads opened before or inside the write stay open as ordinary reads.
    if (m_writerReads > 0) {
        // The shared counts are restored under the same mutex hold that clears m_writer, so no
        // other writer can slip in between and miss these reads.
        m_reads[GetCurrentThreadID()] += m_writerReads;
        m_readers += m_writerReads;
        m_writerReads = 0;
    }
    // Wakes everyone, because readers and writers wait on the same condition variable with
    // different conditions and each must test its own again.
    m_changed.notify_all();
}

// The untyped pointer is cast straight to this class, so whoever builds the pair must pass a
// pointer of exactly this type, not one to a derived class.
void TMultiReadExclusiveWriteSynchronizer::BeginReadProc(void* self) {
    static_cast<TMultiReadExclusiveWriteSynchronizer*>(self)->BeginRead();
}
void TMultiReadExclusiveWriteSynchronizer::EndReadProc(void* self) {
    static_cast<TMultiReadExclusiveWriteSynchronizer*>(self)->EndRead();
}
bool TMultiReadExclusiveWriteSynchronizer::BeginWriteProc(void* self) {
    return static_cast<TMultiReadExclusiveWriteSynchronizer*>(self)->BeginWrite();
}
void TMultiReadExclusiveWriteSynchronizer::EndWriteProc(void* self) {
    static_cast<TMultiReadExclusiveWriteSynchronizer*>(self)->EndWrite();
}

// ---------------------------------------------------------------------------------------------------------
// The universal synchronizer

TQZUniversalSynchronizer::TQZUniversalSynchronizer() = default;

// Locks with only enter and leave serve reads and writes alike.
template <class Lock> void TQZUniversalSynchronizer::WrapEnterLeave(std::shared_ptr<Lock> lock) {
    // A null lock leaves the methods and m_lock as they were initialised.
    if (!lock) return;
    lock->GetLockMethods(m_beginWrite, m_endWrite);
    // Copies the write pair, so readers exclude each other as well as writers.
    m_beginRead = m_beginWrite;
    m_endRead = m_endWrite;
    // The methods hold only raw pointers, so the shared pointer is kept to keep the lock alive
    // behind them. It is moved last because the calls above still need it.
    m_lock = std::move(lock);
}

TQZUniversalSynchronizer::TQZUniversalSynchronizer(IQZNonRecursiveCriticalSectionPtr lock) {
    WrapEnterLeave(std::move(lock));
}

TQZUniversalSynchronizer::TQZUniversalSynchronizer(IQZUnlimitedReadExclusiveWriteSynchronizerPtr lock) {
    if (!lock) return;
    // This lock has separate read and write pairs, so they are taken over as they are, including
    // reads that do not lock.
    lock->GetLockMethods(m_beginRead, m_endRead, m_beginWrite, m_endWrite);
    m_lock = std::move(lock);
}

TQZUniversalSynchronizer::TQZUniversalSynchronizer(IQZCriticalSectionPtr lock) {
    WrapEnterLeave(std::move(lock));
}

TQZUniversalSynchronizer::TQZUniversalSynchronizer(IQZMREWSynchronizerPtr lock) {
    if (!lock) return;
    // BeginWrite of this lock returns a bool and has its own method type, so it is stored apart
    // and reached through an adapter.
    lock->GetLockMethods(m_beginRead, m_endRead, m_mrewBeginWrite, m_endWrite);
    // The adapter's data is this object, not the lock. The synchronizer must therefore stay at its
    // address for as long as anyone holds the method.
    m_beginWrite = {&MREWBeginWriteProc, this};
    m_lock = std::move(lock);
}

void TQZUniversalSynchronizer::MREWBeginWriteProc(void* self) {
    // The bool is dropped: callers through the universal interface do not learn whether another
    // writer came in between, and should read shared data again after getting the write.
    static_cast<TQZUniversalSynchronizer*>(self)->m_mrewBeginWrite();
}

void TQZUniversalSynchronizer::GetLockMethods(TQZLockMethod& beginRead, TQZLockMethod& endRead,
                                              TQZLockMethod& beginWrite, TQZLockMethod& endWrite) {
    // Copies of the pairs carry no ownership; the caller must keep this synchronizer alive while
    // it uses them.
    beginRead = m_beginRead;
    endRead = m_endRead;
    beginWrite = m_beginWrite;
    endWrite = m_endWrite;
}

TQZDirectSynchronizer CreateDirectSynchronizer(IQZCriticalSectionPtr section) {
    TQZDirectSynchronizer result;
    // The result keeps the synchronizer, and the synchronizer keeps the section, so the four
    // methods stay usable while the result's Synchronizer is held. A critical section has one
    // enter and one leave, so here the read methods equal the write methods.
    result.Synchronizer = std::make_shared<TQZUniversalSynchronizer>(std::move(section));
    result.Synchronizer->GetLockMethods(result.BeginRead, result.EndRead, result.BeginWrite, result.EndWrite);
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Registries

namespace {

// Keyed by the lock's address: the locks are not reference-counted by the registry (a lock leaves it in
// its destructor), and an address does not fit the 32-bit keys of the integer lists.
struct TQZLockRegistry {
    // Guards Entries. Every function below takes it first, and it has to be re-entrant because
    // ForEachRegisteredLock calls out while holding it.
    TRTLCriticalSection Lock;
    // The number beside each lock belongs to the visitor of ForEachRegisteredLock, which gets it
    // back on the next walk.
    std::vector<std::pair<IQZSynchronObject*, int32_t>> Entries;
};

TQZLockRegistry& Registry(TQZLockRegistryKind kind) {
    // Never destroyed: a lock of another static object may leave its registry during the program's end.
    static auto* cs = new TQZLockRegistry;
    // One registry for each kind, so walking one kind does not block locks of the other from being
    // made or freed.
    static auto* mrew = new TQZLockRegistry;
    return kind == TQZLockRegistryKind::CriticalSection ? *cs : *mrew;
}

} // namespace

void RegisterLock(TQZLockRegistryKind kind, IQZSynchronObject* lock) {
    TQZLockRegistry& r = Registry(kind);
    std::lock_guard guard(r.Lock);
    // A new lock starts with 0 as its reported value. Duplicates are not checked for, so a lock
    // must register once.
    r.Entries.emplace_back(lock, 0);
}

void UnregisterLock(TQZLockRegistryKind kind, IQZSynchronObject* lock) {
    TQZLockRegistry& r = Registry(kind);
    std::lock_guard guard(r.Lock);
    // Removes by address; a lock that is not listed is no error.
    std::erase_if(r.Entries, [&](const auto& entry) { return entry.first == lock; });
}

namespace {
int32_t RegistryCount(TQZLockRegistryKind kind) {
    TQZLockRegistry& r = Registry(kind);
    std::lock_guard guard(r.Lock);
    return int32_t(r.Entries.size());
}
bool InRegistry(TQZLockRegistryKind kind, const IQZSynchronObject* lock) {
    TQZLockRegistry& r = Registry(kind);
    std::lock_guard guard(r.Lock);
    // Compares addresses without touching the lock, so it may be asked about a pointer whose lock
    // is already gone.
    return std::any_of(r.Entries.begin(), r.Entries.end(),
                       [&](const auto& entry) { return entry.first == lock; });
}
} // namespace

int32_t RegisteredCriticalSectionCount() {
    return RegistryCount(TQZLockRegistryKind::CriticalSection);
}
int32_t RegisteredMREWSynchronizerCount() {
    return RegistryCount(TQZLockRegistryKind::MREW);
}
bool IsCriticalSectionRegistered(const IQZSynchronObject* lock) {
    return InRegistry(TQZLockRegistryKind::CriticalSection, lock);
}
bool IsMREWSynchronizerRegistered(const IQZSynchronObject* lock) {
    return InRegistry(TQZLockRegistryKind::MREW, lock);
}
void ForEachRegisteredLock(bool mrew,
                           const std::function<void(IQZSynchronObject& lock, int32_t& reported)>& visit) {
    // The registry stays locked during the whole walk, visits included. A lock being destroyed on
    // another thread waits in UnregisterLock until the walk ends, so the visited lock stays valid.
    // For the same reason a visit must not wait for a thread that is making or freeing a
    // registered lock of this kind.
    TQZLockRegistry& r = Registry(mrew ? TQZLockRegistryKind::MREW : TQZLockRegistryKind::CriticalSection);
    std::lock_guard guard(r.Lock);
    // By index, the flag written back by address: a lock made or freed by the visit (on this thread, the
    // section being re-entrant) must not leave the walk on a moved entry.
    for (size_t i = 0; i < r.Entries.size(); ++i) {
        IQZSynchronObject* lock = r.Entries[i].first;
        int32_t reported = r.Entries[i].second;
        visit(*lock, reported);
        for (auto& entry : r.Entries)
            if (entry.first == lock) entry.second = reported;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Call stacks of lock callers

__attribute__((noinline)) TQZCallStackLocationInfoArray LockCallerStack() {
    // Skipped: this procedure and the entry point that called it; element 0 is the procedure that locks.
    TQZCallStackLocationInfoArray stack = GetCallStackInfoArray(2);
    // Work after the call keeps the compiler from turning it into a tail call. Without this frame
    // on the stack, the fixed skip of 2 would drop the procedure that locks. For the same reason
    // the entry points must call this procedure directly, not through a helper.
    asm volatile("" ::: "memory");
    return stack;
}

std::string StackProcName(const TQZCallStackLocationInfoArray& stack, size_t index) {
    // Stacks may be shorter than asked for; a missing location gives an empty name instead of a
    // read past the end.
    return index < stack.size() ? stack[index].ProcedureName : std::string();
}

std::string StackShortProcName(const TQZCallStackLocationInfoArray& stack, size_t index) {
    return ExtractCallProcName(StackProcName(stack, index));
}

// Location 0's full procedure name and location 1's short name of a thread item; empty without one.
std::pair<std::string, std::string> ItemNames(const IQZThreadItem* item) {
    std::pair<std::string, std::string> names;
    // No item means that no holder is recorded, and both names stay empty.
    if (item) {
        item->GetProcName(0, names.first);
        item->GetShortProcName(1, names.second);
    }
    return names;
}

namespace {

// Location 0's full procedure name and location 1's short name of a lock caller's stack.
std::pair<std::string, std::string> CallerNames(const TQZCallStackLocationInfoArray& stack) {
    return {StackProcName(stack, 0), StackShortProcName(stack, 1)};
}

// A collision line: the caller's names, then the debug text of the thread it collided with (empty without
// one).
void LogCollision(std::string_view format, const std::string& name, const std::string& from,
                  const IQZThreadItem* holder) {
    // The caller passes the holder it loaded before waiting, so the line names the thread in the
    // way at that moment, not the one that leaves last.
    std::string holderText;
    GetThreadStatDebugText(holder, holderText);
    DebugPrintFmt(format, {name, from, holderText});
}

// Joins the watchdog's registry of its kind unless told not to; answers whether it did.
bool JoinRegistry(bool dontRegister, TQZLockRegistryKind kind, IQZSynchronObject* lock) {
    // The answer is stored by the lock, so that its destructor unregisters only what was
    // registered.
    if (dontRegister) return false;
    RegisterLock(kind, lock);
    return true;
}

// The record of a thread in a lock's statistics; the caller holds the list's lock.
template <class Stat> Stat* FindThreadStatIn(TQZObjectList<Stat>& stats, uint32_t threadID) {
    // A linear search, as there is one record for each thread that has used the lock. The list
    // must stay locked meanwhile, because another thread may be adding its record.
    for (int32_t i = 0; i < stats.GetCount(); ++i)
        if (stats.GetItem(i)->GetThreadID() == threadID) return stats.GetItem(i);
    return nullptr;
}

// The calling thread joins a wait queue; the queue's longest length so far is kept up.
TQZWaitQueueThreadItem* JoinWaitQueue(TQZObjectList<TQZWaitQueueThreadItem>& queue,
                                      std::atomic<int32_t>& maxLength,
                                      const TQZCallStackLocationInfoArray& stack, int64_t frequency) {
    // The item goes to the caller, which must take it out of the queue once it has the lock.
    auto* waitItem = new TQZWaitQueueThreadItem(stack, frequency);
    if (queue.Add(waitItem) >= maxLength.load()) ++maxLength;
    return waitItem;
}

// The owner of a lock: the holder the log mode keeps, else the record of the statistics' holder.
template <class Stat>
uint32_t OwnerThreadID(const std::atomic<std::shared_ptr<IQZThreadItem>>& logItem,
                       const std::atomic<Stat*>& stat) {
    // The loaded shared pointer keeps the item alive for this call even if another thread enters
    // and replaces it. The answer is 0 when neither holder is set.
    if (auto item = logItem.load()) return item->GetThreadID();
    if (auto* record = stat.load()) return record->GetThreadID();
    return 0;
}

template <class Stat>
void GetOwnerText(const std::atomic<std::shared_ptr<IQZThreadItem>>& logItem, const std::atomic<Stat*>& stat,
                  std::string& text) {
    if (auto item = logItem.load())
        item->GetDebugText(text);
    else if (auto* record = stat.load())
        record->GetDebugText(text);
}

} // namespace

std::vector<std::string> FlagNames(unsigned bits, const char* const* names, int count) {
    std::vector<std::string> result;
    // Bit i stands for names[i]. With the critical section's names, bits 5 (binary 101) gives
    // csDontRegister and csLogEnter. Bits at or above count are ignored.
    for (int i = 0; i < count; ++i)
        if ((bits >> i) & 1u) result.emplace_back(names[i]);
    return result;
}

void AddFlagNames(IQZData& tree, unsigned bits, const char* const* names, int count) {
    // Without flags no LogFlags node is made, so the tree shows no empty list.
    if (bits == 0) return;
    IQZDataPtr list = tree.SetNewQZData("LogFlags");
    for (const std::string& name : FlagNames(bits, names, count))
        list->AddString(name);
}

// ---------------------------------------------------------------------------------------------------------
// The instrumented critical section

const char* const kCriticalSectionLogFlagNames[7] = {"csDontRegister", "csGenerateStats", "csLogEnter",
                                                     "csLogLeave",     "csLogCollision",  "csLogCreate",
                                                     "csLogDestroy"};

TQZSynchronObject::TQZSynchronObject()
    : m_createLine(CallerProcLn()), m_counterFrequency(QueryPerformanceFrequency()) {}

TQZCriticalSection::TQZCriticalSection(TQZCriticalSectionLogFlags logFlags) : m_logFlags(logFlags) {
    // csDontRegister, csLogCreate and csLogDestroy do not count here: they concern the making and
    // freeing of the lock, not its use, and must not slow down each enter.
    const bool instrumented = logFlags.Contains(csGenerateStats) || logFlags.Contains(csLogEnter) ||
                              logFlags.Contains(csLogLeave) || logFlags.Contains(csLogCollision);
    if (instrumented) {
        // Statistics win over plain logging, and their procedures also obey the log flags. The
        // managers and lists exist only in this mode, so code that runs in every mode must test
        // them for null.
        if (logFlags.Contains(csGenerateStats)) {
            m_enterProc = {&StatsEnterProc, this};
            m_leaveProc = {&StatsLeaveProc, this};
            m_freeTimeMgr = std::make_shared<TQZFreeTimeMgr>();
            m_threadStats = std::make_unique<TQZObjectList<TQZCSThreadStat>>(true);
            m_waitQueue = std::make_unique<TQZObjectList<TQZWaitQueueThreadItem>>(true);
        } else {
            m_enterProc = {&LogEnterProc, this};
            m_leaveProc = {&LogLeaveProc, this};
        }
        // Comes after the procedures and lists are in place, because from here on a walk on
        // another thread may visit the lock.
        m_registered =
            JoinRegistry(logFlags.Contains(csDontRegister), TQZLockRegistryKind::CriticalSection, this);
    } else {
        // Without instrumentation the methods bypass this class, so m_lockCounter and the holder
        // are not kept in this mode.
        m_enterProc = {&TRTLCriticalSection::EnterProc, &m_section};
        m_leaveProc = {&TRTLCriticalSection::LeaveProc, &m_section};
    }
    if (logFlags.Contains(csLogCreate))
        DebugPrintProcParams(FlagNames(logFlags.Bits(), kCriticalSectionLogFlagNames, 7));
}

TQZCriticalSection::~TQZCriticalSection() {
    // An exception that left a destructor would end the program, so it is printed instead.
    try {
        if (m_logFlags.Contains(csLogDestroy))
            DebugPrintProcMsgFmt("LockCounter=%d", {int(m_lockCounter.load())});
        if (m_registered) UnregisterLock(TQZLockRegistryKind::CriticalSection, this);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZCriticalSection::GetLockMethods(TQZLockMethod& enter, TQZLockMethod& leave) {
    // The choice was made in the constructor and does not change, so callers may keep the pairs.
    enter = m_enterProc;
    leave = m_leaveProc;
}

void TQZCriticalSection::LogEnterProc(void* data) {
    auto* self = static_cast<TQZCriticalSection*>(data);
    TQZCallStackLocationInfoArray stack = LockCallerStack();
    const auto [name, from] = CallerNames(stack);
    if (self->m_logFlags.Contains(csLogEnter)) DebugPrintFmt("CS-ENTER: %s (from %s)", {name, from});
    // Trying first shows whether there is a collision; only a failed try is reported and followed
    // by a blocking Enter. A thread that already holds the section gets through at once and causes
    // no collision line.
    if (!self->m_section.TryEnter()) {
        if (self->m_logFlags.Contains(csLogCollision))
            LogCollision("%s (from %s) CS-COLLIDED with %s", name, from,
                         self->m_logCollisionThread.load().get());
        self->m_section.Enter();
    }
    // From here the section is held, so the counter and the holder describe the thread that is
    // inside.
    ++self->m_lockCounter;
    // The stack is moved only now; name and from are strings of their own, so the lines above did
    // not depend on it afterwards.
    self->m_logCollisionThread.store(std::make_shared<TQZThreadItem>(std::move(stack)));
}

void TQZCriticalSection::LogLeaveProc(void* data) {
    auto* self = static_cast<TQZCriticalSection*>(data);
    // The names are those stored at enter, so the line tells who took the lock and no new stack is
    // needed.
    if (self->m_logFlags.Contains(csLogLeave)) {
        const auto [name, from] = ItemNames(self->m_logCollisionThread.load().get());
        DebugPrintFmt("CS-LEAVE: %s (from %s)", {name, from});
    }
    // Counted down while the section is still held; after Leave another thread could already be
    // counting itself in.
    --self->m_lockCounter;
    self->m_section.Leave();
}

void TQZCriticalSection::StatsEnterProc(void* data) {
    auto* self = static_cast<TQZCriticalSection*>(data);
    TQZCallStackLocationInfoArray stack = LockCallerStack();
    const auto [name, from] = CallerNames(stack);
    if (self->m_logFlags.Contains(csLogEnter)) DebugPrintFmt("CS-ENTER: %s (from %s)", {name, from});
    if (!self->m_section.TryEnter()) {
        // The record is read before waiting, while it still names the thread in the way. Records
        // stay in m_threadStats when their thread leaves, so the pointer stays usable during the
        // wait.
        TQZCSThreadStat* holder = self->m_lockingThreadStat.load();
        if (self->m_logFlags.Contains(csLogCollision))
            LogCollision("%s (from %s) CS-COLLIDED with %s", name, from, holder);
        // The queue item exists only from a failed try until the section is granted, so the
        // queue's count is the number of threads waiting now.
        TQZWaitQueueThreadItem* waitItem =
            JoinWaitQueue(*self->m_waitQueue, self->m_maxQueueLength, stack, self->m_counterFrequency);
        ++self->m_collisions;
        if (holder) holder->Collision();
        self->m_section.Enter();
        self->m_waitQueue->Remove(waitItem);
    }
    ++self->m_lockCounter;
    self->m_freeTimeMgr->Block();
    ++self->m_enters;

    const uint32_t me = GetCurrentThreadID();
    TQZCSThreadStat* stat = nullptr;
    {
        // The section is already held here, but the list has its own lock because code that
        // reports statistics may walk it without holding the section.
        TQZListLocker locker(*self->m_threadStats);
        stat = FindThreadStatIn(*self->m_threadStats, me);
        if (stat) {
            // The stack may be moved in either branch, as this is its last use.
            stat->Enter(std::move(stack));
        } else {
            // A new record counts this first entry itself.
            stat = new TQZCSThreadStat(std::move(stack), self->m_counterFrequency);
            self->m_threadStats->Add(stat);
        }
    }
    // Stored while the section is held, so threads that collide from now on see this thread as the
    // holder.
    self->m_lockingThreadStat.store(stat);
}

void TQZCriticalSection::StatsLeaveProc(void* data) {
    auto* self = static_cast<TQZCriticalSection*>(data);
    // Read while the section is held; nested enters of the same thread store the same record.
    TQZCSThreadStat* stat = self->m_lockingThreadStat.load();
    if (self->m_logFlags.Contains(csLogLeave)) {
        const auto [name, from] = ItemNames(stat);
        DebugPrintFmt("CS-LEAVE: %s (from %s); %d threads wait",
                      {name, from, int(self->m_waitQueue->GetCount())});
    }
    ++self->m_leaves;
    // All bookkeeping comes before Leave. Once the section is free another thread may enter and
    // store its own record and times.
    if (stat) stat->Leave();
    self->m_freeTimeMgr->Unblock();
    --self->m_lockCounter;
    self->m_section.Leave();
}

bool TQZCriticalSection::IsLocked() {
    // The section is re-entrant, so the thread that holds it gets false; true means another thread
    // is inside. The answer is a snapshot and may be outdated on return.
    if (m_section.TryEnter()) {
        m_section.Leave();
        return false;
    }
    return true;
}

uint32_t TQZCriticalSection::GetOwnerThreadID() {
    return OwnerThreadID(m_logCollisionThread, m_lockingThreadStat);
}

void TQZCriticalSection::GetOwnerDebugText(std::string& text) {
    GetOwnerText(m_logCollisionThread, m_lockingThreadStat, text);
}

int32_t TQZCriticalSection::WaitQueueLength() const {
    // Only the statistics mode has a queue; in the other modes the answer is 0 even when threads
    // wait.
    return m_waitQueue ? m_waitQueue->GetCount() : 0;
}

double TQZCriticalSection::GetLockTimeInSec() {
    // Tells apart -1, no statistics kept, from 0, kept but not locked now. Otherwise the ticks
    // since the lock was taken become seconds: 2,500,000,000 ticks at 1,000,000,000 per second are
    // 2.5.
    if (!m_freeTimeMgr) return -1;
    if (m_lockCounter <= 0) return 0;
    return double(QueryPerformanceCounter() - m_freeTimeMgr->GetLockedSince()) / double(m_counterFrequency);
}

// ---------------------------------------------------------------------------------------------------------
// The instrumented multi-read lock

const char* const kMREWLogFlagNames[12] = {"rwDontRegister",
                                           "rwGenerateStats",
                                           "rwLogBeginRead",
                                           "rwLogEndRead",
                                           "rwLogBeginWrite",
                                           "rwLogEndWrite",
                                           "rwLogSimultanReads",
                                           "rwLogCollidedReadWithWrite",
                                           "rwLogCollidedWriteWithRead",
                                           "rwLogCollidedWriteWithWrite",
                                           "rwLogCreate",
                                           "rwLogDestroy"};

TQZMREWSynchronizer::TQZMREWSynchronizer(TQZMREWLogFlags logFlags)
    : m_createLine(CallerProcLn()), m_counterFrequency(QueryPerformanceFrequency()), m_logFlags(logFlags) {
    // Masks out the flags that concern only making, freeing and registering. rwLogCreate alone
    // leaves 0 and so the direct procedures; together with rwLogEndRead a bit remains and the lock
    // is instrumented.
    const unsigned notInstrumenting = (1u << rwDontRegister) | (1u << rwLogCreate) | (1u << rwLogDestroy);
    if (logFlags.Bits() & ~notInstrumenting) {
        if (logFlags.Contains(rwGenerateStats)) {
            m_beginReadProc = {&StatsBeginReadProc, this};
            m_endReadProc = {&StatsEndReadProc, this};
            m_beginWriteProc = {&StatsBeginWriteProc, this};
            m_endWriteProc = {&StatsEndWriteProc, this};
            m_readFreeTimeMgr = std::make_shared<TQZFreeTimeMgr>();
            m_writeFreeTimeMgr = std::make_shared<TQZFreeTimeMgr>();
            m_threadStats = std::make_unique<TQZObjectList<TQZMREWThreadStat>>(true);
            // Waiting readers and writers are kept apart, so the log lines can give a count for
            // each.
            m_readWaitQueue = std::make_unique<TQZObjectList<TQZWaitQueueThreadItem>>(true);
            m_writeWaitQueue = std::make_unique<TQZObjectList<TQZWaitQueueThreadItem>>(true);
        } else {
            m_beginReadProc = {&LogBeginReadProc, this};
            m_endReadProc = {&LogEndReadProc, this};
            m_beginWriteProc = {&LogBeginWriteProc, this};
            m_endWriteProc = {&LogEndWriteProc, this};
        }
        m_registered = JoinRegistry(logFlags.Contains(rwDontRegister), TQZLockRegistryKind::MREW, this);
    } else {
        // The base procedures cast the untyped pointer straight back to the base type. It must be
        // converted first, because the base part may lie at another address than the whole object.
        auto* base = static_cast<TMultiReadExclusiveWriteSynchronizer*>(this);
        m_beginReadProc = {&TMultiReadExclusiveWriteSynchronizer::BeginReadProc, base};
        m_endReadProc = {&TMultiReadExclusiveWriteSynchronizer::EndReadProc, base};
        m_beginWriteProc = {&TMultiReadExclusiveWriteSynchronizer::BeginWriteProc, base};
        m_endWriteProc = {&TMultiReadExclusiveWriteSynchronizer::EndWriteProc, base};
    }
    if (logFlags.Contains(rwLogCreate))
        DebugPrintProcParams(FlagNames(logFlags.Bits(), kMREWLogFlagNames, 12));
}

TQZMREWSynchronizer::~TQZMREWSynchronizer() {
    try {
        if (m_logFlags.Contains(rwLogDestroy))
            DebugPrintProcMsgFmt("ReadCounter=%d, WriteCounter=%d",
                                 {int(m_readCounter.load()), int(m_writeCounter.load())});
        if (m_registered) UnregisterLock(TQZLockRegistryKind::MREW, this);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// beginWrite keeps its bool result here; callers that need a plain lock method go through
// TQZUniversalSynchronizer.
void TQZMREWSynchronizer::GetLockMethods(TQZLockMethod& beginRead, TQZLockMethod& endRead,
                                         TQZBeginWriteMethod& beginWrite, TQZLockMethod& endWrite) {
    beginRead = m_beginReadProc;
    endRead = m_endReadProc;
    beginWrite = m_beginWriteProc;
    endWrite = m_endWriteProc;
}

namespace {
// The writer is another thread than the caller.
bool OtherThread(const IQZThreadItem* item) {
    // A null item counts as no other thread, so a caller never collides with an unknown writer or
    // with itself.
    return item && item->GetThreadID() != GetCurrentThreadID();
}
} // namespace

void TQZMREWSynchronizer::LogBeginReadProc(void* data) {
    auto* self = static_cast<TQZMREWSynchronizer*>(data);
    TQZCallStackLocationInfoArray stack = LockCallerStack();
    const auto [name, from] = CallerNames(stack);
    if (self->m_logFlags.Contains(rwLogBeginRead))
        DebugPrintFmt("MREW-BEGINREAD: %s (from %s)", {name, from});
    // Only writers store themselves here. The local shared pointer keeps the item alive while it
    // is printed, even if the writer changes meanwhile.
    auto writer = self->m_logCollisionThread.load();
    if (self->m_logFlags.Contains(rwLogCollidedReadWithWrite) && self->m_writeCounter > 0 &&
        OtherThread(writer.get()))
        LogCollision("%s (from %s) MREW-CollidedREADwithWRITE: %s", name, from, writer.get());
    // The qualified name calls the base lock itself, whatever this class offers under the same
    // name.
    self->TMultiReadExclusiveWriteSynchronizer::BeginRead();
    // Counted after the read is granted, so waiting readers are not included. A result of 2 or
    // more means that another read was already open.
    if (++self->m_readCounter > 1) {
        ++self->m_simultaneousReads;
        if (self->m_logFlags.Contains(rwLogSimultanReads))
            DebugPrintFmt("MREW-SIMULTANREAD: %s (from %s)", {name, from});
    }
}

void TQZMREWSynchronizer::LogEndReadProc(void* data) {
    auto* self = static_cast<TQZMREWSynchronizer*>(data);
    if (self->m_logFlags.Contains(rwLogEndRead)) {
        // Log mode keeps no record for each reader, so the names come from a fresh stack, taken
        // directly in this procedure to keep the skipped frames right.
        const auto [name, from] = CallerNames(LockCallerStack());
        DebugPrintFmt("MREW-ENDREAD: %s (from %s)", {name, from});
    }
    // Counted down before the release, as it was counted up after the grant, so a counted read is
    // one the base lock has granted.
    --self->m_readCounter;
    self->TMultiReadExclusiveWriteSynchronizer::EndRead();
}

bool TQZMREWSynchronizer::LogBeginWriteProc(void* data) {
    auto* self = static_cast<TQZMREWSynchronizer*>(data);
    TQZCallStackLocationInfoArray stack = LockCallerStack();
    const auto [name, from] = CallerNames(stack);
    if (self->m_logFlags.Contains(rwLogBeginWrite))
        DebugPrintFmt("MREW-BEGINWRITE: %s (from %s)", {name, from});
    auto writer = self->m_logCollisionThread.load();
    if (self->m_logFlags.Contains(rwLogCollidedWriteWithWrite) && self->m_writeCounter > 0 &&
        OtherThread(writer.get()))
        LogCollision("%s (from %s) MREW-CollidedWRITEwithWRITE: %s", name, from, writer.get());
    // May wait for readers and for another writer. Its answer is passed on unchanged, since it
    // tells the caller whether others wrote in the meantime.
    const bool result = self->TMultiReadExclusiveWriteSynchronizer::BeginWrite();
    ++self->m_writeCounter;
    // Replaced only while the write is held, so two writers cannot overwrite each other's entry.
    self->m_logCollisionThread.store(std::make_shared<TQZThreadItem>(std::move(stack)));
    return result;
}

void TQZMREWSynchronizer::LogEndWriteProc(void* data) {
    auto* self = static_cast<TQZMREWSynchronizer*>(data);
    if (self->m_logFlags.Contains(rwLogEndWrite)) {
        const auto [name, from] = ItemNames(self->m_logCollisionThread.load().get());
        DebugPrintFmt("MREW-ENDWRITE: %s (from %s)", {name, from});
    }
    --self->m_writeCounter;
    self->TMultiReadExclusiveWriteSynchronizer::EndWrite();
}

TQZMREWThreadStat* TQZMREWSynchronizer::FindThreadStat(uint32_t threadID) {
    // Works only in statistics mode, since the list does not exist otherwise. The record is used
    // after the list's lock is gone, which relies on records staying in the list.
    TQZListLocker locker(*m_threadStats);
    return FindThreadStatIn(*m_threadStats, threadID);
}

TQZMREWThreadStat* TQZMREWSynchronizer::ThreadStat(const TQZCallStackLocationInfoArray& callStack) {
    // Keeps the list locked over the search and the add. FindThreadStat takes the same lock again,
    // so it must admit its own thread twice.
    TQZListLocker locker(*m_threadStats);
    if (TQZMREWThreadStat* stat = FindThreadStat(GetCurrentThreadID())) return stat;
    auto* stat = new TQZMREWThreadStat(callStack, m_counterFrequency);
    m_threadStats->Add(stat);
    return stat;
}

// A thread's own reads and writes never count as collisions.
void TQZMREWSynchronizer::TestCollision(bool& readCollision, bool& writeCollision) {
    // Compares the thread's share with the total: 1 own read of 3 open ones is a collision, 3 of 3
    // is not. The counters are read without the base lock's mutex, so the result describes a
    // moment and decides only what is logged and counted, never who gets the lock.
    if (const TQZMREWThreadStat* stat = FindThreadStat(GetCurrentThreadID())) {
        readCollision = stat->OpenReads() < m_readCounter;
        writeCollision = stat->OpenWrites() < m_writeCounter;
    } else {
        // A thread without a record has nothing open, so every open read or write belongs to
        // others.
        readCollision = m_readCounter > 0;
        writeCollision = m_writeCounter > 0;
    }
}

void TQZMREWSynchronizer::StatsBeginReadProc(void* data) {
    auto* self = static_cast<TQZMREWSynchronizer*>(data);
    TQZCallStackLocationInfoArray stack = LockCallerStack();
    const auto [name, from] = CallerNames(stack);
    if (self->m_logFlags.Contains(rwLogBeginRead))
        DebugPrintFmt("MREW-BEGINREAD: %s (from %s)", {name, from});
    bool readCollision = false, writeCollision = false;
    // Must come before BeginRead, which returns only when the other writer has gone.
    self->TestCollision(readCollision, writeCollision);
    TQZWaitQueueThreadItem* waitItem = nullptr;
    // Only another thread's write makes a read count as waiting; other readers are noted below as
    // simultaneous reads.
    if (writeCollision) {
        TQZMREWThreadStat* writer = self->m_writingThreadStat.load();
        ++self->m_readCollisions;
        if (writer) writer->ReadCollision();
        if (self->m_logFlags.Contains(rwLogCollidedReadWithWrite))
            LogCollision("%s (from %s) MREW-CollidedREADwithWRITE: %s", name, from, writer);
        waitItem = JoinWaitQueue(*self->m_readWaitQueue, self->m_maxReadQueueLength, stack,
                                 self->m_counterFrequency);
    }
    self->TMultiReadExclusiveWriteSynchronizer::BeginRead();
    ++self->m_readCounter;
    if (waitItem) self->m_readWaitQueue->Remove(waitItem);
    // Uses the answer from before the wait, so it tells of reads that were open when this one was
    // asked for.
    if (readCollision) {
        ++self->m_simultaneousReads;
        if (self->m_logFlags.Contains(rwLogSimultanReads))
            DebugPrintFmt("MREW-SIMULTANREAD: %s (from %s)", {name, from});
    }
    self->m_readFreeTimeMgr->Block();
    ++self->m_beginReads;
    // ThreadStat is evaluated before the argument is built, so a new record still sees the whole
    // stack before it is moved.
    self->ThreadStat(stack)->BeginRead(std::move(stack));
}

void TQZMREWSynchronizer::StatsEndReadProc(void* data) {
    auto* self = static_cast<TQZMREWSynchronizer*>(data);
    ++self->m_endReads;
    // Each thread has its own record, so the names are those of this thread even when several read
    // at once. Without a record the names stay empty.
    TQZMREWThreadStat* stat = self->FindThreadStat(GetCurrentThreadID());
    if (stat) stat->EndRead();
    if (self->m_logFlags.Contains(rwLogEndRead)) {
        const auto [name, from] = ItemNames(stat);
        DebugPrintFmt("MREW-ENDREAD: %s (from %s); %d threads wait for write",
                      {name, from, int(self->m_writeWaitQueue->GetCount())});
    }
    self->m_readFreeTimeMgr->Unblock();
    --self->m_readCounter;
    // Last, so that the statistics are settled before a waiting writer can be let in.
    self->TMultiReadExclusiveWriteSynchronizer::EndRead();
}

bool TQZMREWSynchronizer::StatsBeginWriteProc(void* data) {
    auto* self = static_cast<TQZMREWSynchronizer*>(data);
    TQZCallStackLocationInfoArray stack = LockCallerStack();
    const auto [name, from] = CallerNames(stack);
    if (self->m_logFlags.Contains(rwLogBeginWrite))
        DebugPrintFmt("MREW-BEGINWRITE: %s (from %s)", {name, from});
    bool readCollision = false, writeCollision = false;
    self->TestCollision(readCollision, writeCollision);
    // Several threads may be reading, so there is no single holder to charge; only the lock's own
    // counter rises and the line gives the number of reads.
    if (readCollision) {
        ++self->m_writeCollisionsWithRead;
        if (self->m_logFlags.Contains(rwLogCollidedWriteWithRead))
            DebugPrintFmt("%s (from %s) MREW-CollidedWRITEwithREAD: %d",
                          {name, from, int(self->m_readCounter.load())});
    }
    // Both collisions can hold for one call, when another thread reads inside its own write; then
    // both counters rise.
    if (writeCollision) {
        TQZMREWThreadStat* writer = self->m_writingThreadStat.load();
        ++self->m_writeCollisionsWithWrite;
        if (writer) writer->WriteCollision();
        if (self->m_logFlags.Contains(rwLogCollidedWriteWithWrite))
            LogCollision("%s (from %s) MREW-CollidedWRITEwithWRITE: %s", name, from, writer);
    }
    TQZWaitQueueThreadItem* waitItem = nullptr;
    // One queue item covers either or both collisions, so a thread appears once in the queue.
    if (readCollision || writeCollision)
        waitItem = JoinWaitQueue(*self->m_writeWaitQueue, self->m_maxWriteQueueLength, stack,
                                 self->m_counterFrequency);
    const bool result = self->TMultiReadExclusiveWriteSynchronizer::BeginWrite();
    ++self->m_writeCounter;
    if (waitItem) self->m_writeWaitQueue->Remove(waitItem);
    self->m_writeFreeTimeMgr->Block();
    ++self->m_beginWrites;
    TQZMREWThreadStat* stat = self->ThreadStat(stack);
    stat->BeginWrite(std::move(stack));
    // Stored while the write is held, after the record is sure to exist; StatsEndWriteProc and
    // colliding threads find the writer through it.
    self->m_writingThreadStat.store(stat);
    return result;
}

void TQZMREWSynchronizer::StatsEndWriteProc(void* data) {
    auto* self = static_cast<TQZMREWSynchronizer*>(data);
    TQZMREWThreadStat* stat = self->m_writingThreadStat.load();
    if (self->m_logFlags.Contains(rwLogEndWrite)) {
        const auto [name, from] = ItemNames(stat);
        DebugPrintFmt(
            "MREW-ENDWRITE: %s (from %s); %d read-threads wait; %d write-threads wait",
            {name, from, int(self->m_readWaitQueue->GetCount()), int(self->m_writeWaitQueue->GetCount())});
    }
    ++self->m_endWrites;
    if (stat) stat->EndWrite();
    self->m_writeFreeTimeMgr->Unblock();
    --self->m_writeCounter;
    // The release comes last: the next writer would otherwise store its own record and times while
    // this one is still closing its books.
    self->TMultiReadExclusiveWriteSynchronizer::EndWrite();
}

uint32_t TQZMREWSynchronizer::GetOwnerThreadID() {
    // Names a writer only; threads that merely read are not recorded as owners.
    return OwnerThreadID(m_logCollisionThread, m_writingThreadStat);
}

void TQZMREWSynchronizer::GetOwnerDebugText(std::string& text) {
    GetOwnerText(m_logCollisionThread, m_writingThreadStat, text);
}

double TQZMREWSynchronizer::GetLockTimeInSec() {
    // -1 means that no statistics are kept, as in the critical section.
    if (!m_readFreeTimeMgr || !m_writeFreeTimeMgr) return -1;
    const bool reading = m_readCounter > 0, writing = m_writeCounter > 0;
    if (!reading && !writing) return 0;
    int64_t since;
    // With reads and writes both open, as when a writer also reads, the earlier start counts:
    // reads since tick 100 and a write since tick 250 give 100.
    if (writing && !reading)
        since = m_writeFreeTimeMgr->GetLockedSince();
    else if (reading && !writing)
        since = m_readFreeTimeMgr->GetLockedSince();
    else
        since = std::min(m_readFreeTimeMgr->GetLockedSince(), m_writeFreeTimeMgr->GetLockedSince());
    return double(QueryPerformanceCounter() - since) / double(m_counterFrequency);
}
