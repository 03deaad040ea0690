#pragma once
// Locks. Every shared object guards its state with one of five kinds: none, a non-recursive spin lock, an
// unlimited-read/exclusive-write lock, a critical section (TQZCriticalSection) or a multi-reader/exclusive-
// writer lock (TQZMREWSynchronizer). The two heavier kinds can log every entry, exit and collision, keep
// per-thread statistics and wait queues, and join the dead-lock watchdog's registries.
//
// Whatever the kind, a lock hands out its entry points as method pointers (procedure, data): a hot path
// takes them once and then locks with one indirect call. A lock without flags hands out the raw section's
// own procedures, so it costs exactly the section.
//
// The lists lock with the raw section alone (QZCriticalSection.h), so that this unit can keep its statistics
// and wait queues in lists.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/QZCriticalSection.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZGuid.h"
#include "foundation/QZScopedOverride.h"

class IQZData;
using IQZDataPtr = std::shared_ptr<IQZData>;
template <class T> class TQZObjectList;

// The high-resolution counter (nanoseconds of the monotonic clock) and its frequency.
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();
// The source QueryPerformanceCounter answers from is the real clock; a test's source takes its place for
// the life of the object (nullptr: the real clock), and the previous one comes back when it goes.
using TQZPerformanceCounterSource = int64_t (*)();
class TQZScopedPerformanceCounterSource : TQZScopedOverride<TQZPerformanceCounterSource> {
  public:
    explicit TQZScopedPerformanceCounterSource(TQZPerformanceCounterSource source);
    ~TQZScopedPerformanceCounterSource();
};

// ---------------------------------------------------------------------------------------------------------
// Entry points

using TQZLockProc = void (*)(void* data);
using TQZBeginWriteProc = bool (*)(void* data);

// The inline steps between a procedure that locks and the entry point it reaches are always inlined, in
// every build type: the lock log names the locking procedure by a fixed number of frames above the entry
// point (LockCallerStack), so no frame of the lock machinery may sit in between.
#define QZ_LOCK_STEP inline __attribute__((always_inline))

struct TQZLockMethod {
    TQZLockProc Code = nullptr;
    void* Data = nullptr;
    QZ_LOCK_STEP void operator()() const { Code(Data); }
};

// BeginWrite of the multi-read lock: true when no other writer held the lock between the call and the grant.
struct TQZBeginWriteMethod {
    TQZBeginWriteProc Code = nullptr;
    void* Data = nullptr;
    QZ_LOCK_STEP bool operator()() const { return Code(Data); }
};

// A set of enumeration values, bit n for ordinal n.
template <class E, class Word> class TQZFlagSet {
  public:
    constexpr TQZFlagSet() = default;
    constexpr TQZFlagSet(std::initializer_list<E> flags) {
        for (E f : flags)
            m_bits = Word(m_bits | Word(1u << unsigned(f)));
    }
    constexpr bool Contains(E f) const { return (m_bits >> unsigned(f)) & 1u; }
    constexpr bool Empty() const { return m_bits == 0; }
    constexpr Word Bits() const { return m_bits; }

  private:
    Word m_bits = 0;
};

// ---------------------------------------------------------------------------------------------------------
// The plain critical section behind an interface.

class ICriticalSection {
  public:
    virtual ~ICriticalSection() = default;
    virtual void Enter() = 0;
    virtual void Leave() = 0;
    virtual bool TryEnter() = 0;
    virtual void SetSpinCount(uint32_t count) = 0;
    virtual void GetLockMethods(TQZLockMethod& enter, TQZLockMethod& leave) = 0;
};
using ICriticalSectionPtr = std::shared_ptr<ICriticalSection>;

class TCriticalSection : public ICriticalSection {
  public:
    void Enter() override { m_section.Enter(); }
    void Leave() override { m_section.Leave(); }
    bool TryEnter() override { return m_section.TryEnter(); }
    void SetSpinCount(uint32_t count) override { m_section.SetSpinCount(count); }
    void GetLockMethods(TQZLockMethod& enter, TQZLockMethod& leave) override;

  private:
    TRTLCriticalSection m_section;
};

// ---------------------------------------------------------------------------------------------------------
// The non-recursive spin lock: no owner, no recursion. Entering it twice from one thread hangs; it is only
// used where nothing inside can take it again.

// {CBDD11C9-696C-408F-A090-413732244370}
inline constexpr TGUID IID_IQZNonRecursiveCriticalSection{
    0xCBDD11C9, 0x696C, 0x408F, {0xA0, 0x90, 0x41, 0x37, 0x32, 0x24, 0x43, 0x70}};

class IQZNonRecursiveCriticalSection {
  public:
    virtual ~IQZNonRecursiveCriticalSection() = default;
    virtual bool TryEnter() = 0;
    virtual void Enter() = 0;
    virtual void Leave() = 0;
    virtual void GetLockMethods(TQZLockMethod& enter, TQZLockMethod& leave) = 0;
};
using IQZNonRecursiveCriticalSectionPtr = std::shared_ptr<IQZNonRecursiveCriticalSection>;

class TQZNonRecursiveCriticalSection : public IQZNonRecursiveCriticalSection {
  public:
    bool TryEnter() override { return m_lock.exchange(1, std::memory_order_acquire) == 0; }
    void Enter() override;
    void Leave() override { m_lock.store(0, std::memory_order_release); }
    void GetLockMethods(TQZLockMethod& enter, TQZLockMethod& leave) override;

  private:
    static void EnterProc(void* self);
    static void LeaveProc(void* self);
    std::atomic<int32_t> m_lock{0};
};

// ---------------------------------------------------------------------------------------------------------
// Unlimited read, exclusive write: readers never wait and are not excluded by a writer; writers exclude
// each other.

// {C7036672-4B29-4900-B17F-C160D81F4746}
inline constexpr TGUID IID_IQZUnlimitedReadExclusiveWriteSynchronizer{
    0xC7036672, 0x4B29, 0x4900, {0xB1, 0x7F, 0xC1, 0x60, 0xD8, 0x1F, 0x47, 0x46}};

class IQZUnlimitedReadExclusiveWriteSynchronizer {
  public:
    virtual ~IQZUnlimitedReadExclusiveWriteSynchronizer() = default;
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    virtual void BeginWrite() = 0;
    virtual void EndWrite() = 0;
    virtual bool TryBeginWrite() = 0;
    virtual void GetLockMethods(TQZLockMethod& beginRead, TQZLockMethod& endRead, TQZLockMethod& beginWrite,
                                TQZLockMethod& endWrite) = 0;
};
using IQZUnlimitedReadExclusiveWriteSynchronizerPtr =
    std::shared_ptr<IQZUnlimitedReadExclusiveWriteSynchronizer>;

class TQZUnlimitedReadExclusiveWriteSynchronizer : public IQZUnlimitedReadExclusiveWriteSynchronizer {
  public:
    void BeginRead() override {}
    void EndRead() override {}
    void BeginWrite() override { m_section.Enter(); }
    void EndWrite() override { m_section.Leave(); }
    bool TryBeginWrite() override { return m_section.TryEnter(); }
    void GetLockMethods(TQZLockMethod& beginRead, TQZLockMethod& endRead, TQZLockMethod& beginWrite,
                        TQZLockMethod& endWrite) override;

  private:
    TRTLCriticalSection m_section;
};

// An entry point that does nothing.
void EmptyLockProc(void* data);
inline constexpr TQZLockMethod kEmptyLockMethod{&EmptyLockProc, nullptr};

// ---------------------------------------------------------------------------------------------------------
// Statistics records: who holds a lock, who waits for it, for how long it was busy. All times are raw
// counter values; seconds are a difference divided by the frequency the lock read when it was made.

// {3E806165-2B33-442C-8C66-9EEDD6EA3868}
inline constexpr TGUID IID_IQZThreadItem{
    0x3E806165, 0x2B33, 0x442C, {0x8C, 0x66, 0x9E, 0xED, 0xD6, 0xEA, 0x38, 0x68}};

class IQZThreadItem {
  public:
    virtual ~IQZThreadItem() = default;
    virtual void GetProcName(int index, std::string& name) const = 0;
    virtual void GetShortProcName(int index, std::string& name) const = 0;
    virtual uint32_t GetThreadID() const = 0;
    virtual void GetDebugText(std::string& text) const = 0;
    virtual IQZDataPtr GetDebugInfo() const = 0;
};
using IQZThreadItemPtr = std::shared_ptr<IQZThreadItem>;

// A thread and its call stack at the moment it locked. The holder of a lock replaces the stack and name
// of its statistics record while other threads read them for their collision lines: the two text fields
// sit behind a small lock of their own so that such a read never meets a half-replaced string.
class TQZThreadItem : public IQZThreadItem {
  public:
    explicit TQZThreadItem(TQZCallStackLocationInfoArray callStack);
    // Element 0 is the procedure that took the lock, 1 its caller.
    void GetProcName(int index, std::string& name) const override;
    void GetShortProcName(int index, std::string& name) const override;
    uint32_t GetThreadID() const override { return m_threadID; }
    void GetDebugText(std::string& text) const override;
    IQZDataPtr GetDebugInfo() const override;

    std::string ProcName(int index) const;
    std::string ShortProcName(int index) const;
    std::string ThreadName() const;

  protected:
    // The current thread's name and this stack replace the stored ones.
    void Renew(TQZCallStackLocationInfoArray callStack);
    // A session of holding the lock opens: its collision count restarts, the opening is counted, the name and
    // stack are renewed and the opening time taken.
    void OpenSession(std::atomic<int32_t>& sessionCollisions, std::atomic<int32_t>& opens,
                     TQZCallStackLocationInfoArray callStack, std::atomic<int64_t>& enteringTime);
    void FillDebugInfo(IQZData& tree) const;

    uint32_t m_threadID;
    mutable std::mutex m_textLock;
    std::string m_threadName;
    TQZCallStackLocationInfoArray m_callStack;
};

class TQZWaitQueueThreadItem : public TQZThreadItem {
  public:
    TQZWaitQueueThreadItem(TQZCallStackLocationInfoArray callStack, int64_t frequency);
    IQZDataPtr GetDebugInfo() const override;
    int64_t WaitSince;

  private:
    int64_t m_frequency;
};

// One per thread and critical section. Counters are written under the lock they describe (collisions by
// the colliding thread): diagnostics, where a lost increment is acceptable.
class TQZCSThreadStat : public TQZThreadItem {
  public:
    TQZCSThreadStat(TQZCallStackLocationInfoArray callStack, int64_t frequency);
    void Enter(TQZCallStackLocationInfoArray callStack);
    void Leave();
    void Collision();
    IQZDataPtr GetDebugInfo() const override;

    std::atomic<int32_t> Enters{1}, Leaves{0}, Collisions{0}, SessionCollisions{0}, MaxSessionCollisions{0};
    std::atomic<int64_t> TotalOwnedTime{0}, LastEnteringTime{0};

  private:
    int64_t m_frequency;
};

class TQZMREWThreadStat : public TQZThreadItem {
  public:
    TQZMREWThreadStat(TQZCallStackLocationInfoArray callStack, int64_t frequency);
    void BeginRead(TQZCallStackLocationInfoArray callStack);
    void EndRead();
    void BeginWrite(TQZCallStackLocationInfoArray callStack);
    void EndWrite();
    void ReadCollision();
    void WriteCollision();
    int32_t OpenReads() const { return BeginReads - EndReads; }
    int32_t OpenWrites() const { return BeginWrites - EndWrites; }
    IQZDataPtr GetDebugInfo() const override;

    std::atomic<int32_t> BeginReads{0}, EndReads{0}, BeginWrites{0}, EndWrites{0}, ReadCollisions{0},
        WriteCollisions{0}, SessionReadCollisions{0}, MaxSessionReadCollisions{0}, SessionWriteCollisions{0},
        MaxSessionWriteCollisions{0};
    std::atomic<int64_t> TotalOwnedReadTime{0}, TotalOwnedWriteTime{0}, LastReadEnteringTime{0},
        LastWriteEnteringTime{0};

  private:
    int64_t m_frequency;
};

// Item's debug text, empty without an item.
void GetThreadStatDebugText(const IQZThreadItem* item, std::string& text);
// Item exists and belongs to the calling thread.
bool IsCurrentThread(const IQZThreadItem* item);

// {4BE3DDCD-8E35-4EB1-8C6A-7489BFE03C4D}
inline constexpr TGUID IID_IQZFreeTimeMgr{
    0x4BE3DDCD, 0x8E35, 0x4EB1, {0x8C, 0x6A, 0x74, 0x89, 0xBF, 0xE0, 0x3C, 0x4D}};

class IQZFreeTimeMgr {
  public:
    virtual ~IQZFreeTimeMgr() = default;
    virtual void Block() = 0;
    virtual void Unblock() = 0;
    virtual int64_t GetLockedSince() const = 0;
    virtual IQZDataPtr GetDebugInfo() const = 0;
};
using IQZFreeTimeMgrPtr = std::shared_ptr<IQZFreeTimeMgr>;

// How long a lock was free, and since when it is held. Block and Unblock count atomically; the times are
// written by the thread that moves the count from or to zero.
class TQZFreeTimeMgr : public IQZFreeTimeMgr {
  public:
    TQZFreeTimeMgr();
    void Block() override;
    void Unblock() override;
    int64_t GetLockedSince() const override { return LockedSince; }
    IQZDataPtr GetDebugInfo() const override;

    std::atomic<int32_t> BlockCount{0};
    std::atomic<int64_t> CreateTime{0}, LockedSince{0}, FreeSince{0}, CollectedFreeTime{0};
};

// ---------------------------------------------------------------------------------------------------------
// The instrumented critical section.

// {10FF2AC1-2E60-43AF-989F-A357934D4D64}
inline constexpr TGUID IID_IQZSynchronObject{
    0x10FF2AC1, 0x2E60, 0x43AF, {0x98, 0x9F, 0xA3, 0x57, 0x93, 0x4D, 0x4D, 0x64}};

class IQZSynchronObject {
  public:
    virtual ~IQZSynchronObject() = default;
    // Seconds since the lock was last taken from the free state; 0 when free; -1 without statistics.
    virtual double GetLockTimeInSec() = 0;
    virtual IQZDataPtr GetDebugInfo() = 0;
};
using IQZSynchronObjectPtr = std::shared_ptr<IQZSynchronObject>;

class TQZSynchronObject : public virtual IQZSynchronObject {
  public:
    TQZSynchronObject();
    double GetLockTimeInSec() override { return -1; }
    IQZDataPtr GetDebugInfo() override;

    const std::string& CreateLine() const { return m_createLine; }
    int64_t CounterFrequency() const { return m_counterFrequency; }

  protected:
    std::string m_createLine;
    int64_t m_counterFrequency;
};

enum TQZCriticalSectionLogFlag {
    csDontRegister,
    csGenerateStats,
    csLogEnter,
    csLogLeave,
    csLogCollision,
    csLogCreate,
    csLogDestroy
};
using TQZCriticalSectionLogFlags = TQZFlagSet<TQZCriticalSectionLogFlag, uint8_t>;
extern const char* const kCriticalSectionLogFlagNames[7];

// {B2A08D31-1114-4805-953C-800AC6DE6953}
inline constexpr TGUID IID_IQZCriticalSection{
    0xB2A08D31, 0x1114, 0x4805, {0x95, 0x3C, 0x80, 0x0A, 0xC6, 0xDE, 0x69, 0x53}};

class IQZCriticalSection : public virtual IQZSynchronObject {
  public:
    virtual void GetEnterMethod(TQZLockMethod& enter) = 0;
    virtual void GetLeaveMethod(TQZLockMethod& leave) = 0;
    virtual void GetLockMethods(TQZLockMethod& enter, TQZLockMethod& leave) = 0;
    // Another thread holds the section (the owner itself can always enter, so for it the answer is false).
    virtual bool IsLocked() = 0;
    virtual uint32_t GetOwnerThreadID() = 0;
    // Leaves text unchanged when nothing is known of an owner.
    virtual void GetOwnerDebugText(std::string& text) = 0;
    virtual int32_t GetLockCounter() = 0;
};
using IQZCriticalSectionPtr = std::shared_ptr<IQZCriticalSection>;

class TQZCriticalSection : public TQZSynchronObject, public IQZCriticalSection {
  public:
    explicit TQZCriticalSection(TQZCriticalSectionLogFlags logFlags = {});
    ~TQZCriticalSection() override;
    TQZCriticalSection(const TQZCriticalSection&) = delete;
    TQZCriticalSection& operator=(const TQZCriticalSection&) = delete;

    // Through the entry points chosen at construction.
    QZ_LOCK_STEP void Enter() { m_enterProc(); }
    QZ_LOCK_STEP void Leave() { m_leaveProc(); }

    double GetLockTimeInSec() override;
    IQZDataPtr GetDebugInfo() override;
    void GetEnterMethod(TQZLockMethod& enter) override { enter = m_enterProc; }
    void GetLeaveMethod(TQZLockMethod& leave) override { leave = m_leaveProc; }
    void GetLockMethods(TQZLockMethod& enter, TQZLockMethod& leave) override;
    bool IsLocked() override;
    uint32_t GetOwnerThreadID() override;
    void GetOwnerDebugText(std::string& text) override;
    int32_t GetLockCounter() override { return m_lockCounter; }

    TQZCriticalSectionLogFlags LogFlags() const { return m_logFlags; }
    int32_t Enters() const { return m_enters; }
    int32_t Leaves() const { return m_leaves; }
    int32_t Collisions() const { return m_collisions; }
    int32_t MaxQueueLength() const { return m_maxQueueLength; }
    int32_t WaitQueueLength() const;
    // The statistics of the thread that holds or last held the section; null without statistics.
    const TQZCSThreadStat* LockingThreadStat() const { return m_lockingThreadStat; }

  private:
    static void LogEnterProc(void* self);
    static void LogLeaveProc(void* self);
    static void StatsEnterProc(void* self);
    static void StatsLeaveProc(void* self);

    std::atomic<std::shared_ptr<IQZThreadItem>> m_logCollisionThread;
    TQZLockMethod m_enterProc, m_leaveProc;
    TRTLCriticalSection m_section;
    std::atomic<int32_t> m_lockCounter{0};
    TQZCriticalSectionLogFlags m_logFlags;
    IQZFreeTimeMgrPtr m_freeTimeMgr;
    std::unique_ptr<TQZObjectList<TQZCSThreadStat>> m_threadStats;
    std::unique_ptr<TQZObjectList<TQZWaitQueueThreadItem>> m_waitQueue;
    std::atomic<int32_t> m_maxQueueLength{0}, m_enters{0}, m_leaves{0}, m_collisions{0};
    std::atomic<TQZCSThreadStat*> m_lockingThreadStat{nullptr};
    bool m_registered = false;
};

// ---------------------------------------------------------------------------------------------------------
// The runtime's multi-read/exclusive-write synchronizer: any number of readers together; one writer that
// excludes all readers and other writers; the writer may take the read or the write lock again. A writer
// waiting holds back new readers, except threads that already read (they would otherwise wait for
// themselves). BeginWrite returns true when no other writer held the lock between the call and the grant.

class TMultiReadExclusiveWriteSynchronizer {
  public:
    TMultiReadExclusiveWriteSynchronizer() = default;
    TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer&) = delete;
    TMultiReadExclusiveWriteSynchronizer& operator=(const TMultiReadExclusiveWriteSynchronizer&) = delete;
    virtual ~TMultiReadExclusiveWriteSynchronizer() = default;

    void BeginRead();
    void EndRead();
    bool BeginWrite();
    void EndWrite();
    // Counts every grant of the write lock from the free state.
    uint32_t RevisionLevel() const { return m_revisionLevel.load(std::memory_order_relaxed); }
    int32_t WaitingWriterCount() {
        std::lock_guard guard(m_mutex);
        return m_waitingWriters;
    }

    static void BeginReadProc(void* self);
    static void EndReadProc(void* self);
    static bool BeginWriteProc(void* self);
    static void EndWriteProc(void* self);

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unordered_map<uint32_t, int32_t> m_reads; // open reads per thread, the writer's own excepted
    int32_t m_readers = 0;
    uint32_t m_writer = 0;
    int32_t m_writeRecursion = 0;
    int32_t m_writerReads = 0;
    int32_t m_waitingWriters = 0;
    std::atomic<uint32_t> m_revisionLevel{0};
};

enum TQZMREWLogFlag {
    rwDontRegister,
    rwGenerateStats,
    rwLogBeginRead,
    rwLogEndRead,
    rwLogBeginWrite,
    rwLogEndWrite,
    rwLogSimultanReads,
    rwLogCollidedReadWithWrite,
    rwLogCollidedWriteWithRead,
    rwLogCollidedWriteWithWrite,
    rwLogCreate,
    rwLogDestroy
};
using TQZMREWLogFlags = TQZFlagSet<TQZMREWLogFlag, uint16_t>;
extern const char* const kMREWLogFlagNames[12];

// {22DDC56A-2070-4CF4-B487-D7DFB4D3A921}
inline constexpr TGUID IID_IQZMREWSynchronizer{
    0x22DDC56A, 0x2070, 0x4CF4, {0xB4, 0x87, 0xD7, 0xDF, 0xB4, 0xD3, 0xA9, 0x21}};

class IQZMREWSynchronizer : public virtual IQZSynchronObject {
  public:
    virtual void GetBeginReadMethod(TQZLockMethod& beginRead) = 0;
    virtual void GetEndReadMethod(TQZLockMethod& endRead) = 0;
    virtual void GetBeginWriteMethod(TQZBeginWriteMethod& beginWrite) = 0;
    virtual void GetEndWriteMethod(TQZLockMethod& endWrite) = 0;
    virtual void GetLockMethods(TQZLockMethod& beginRead, TQZLockMethod& endRead,
                                TQZBeginWriteMethod& beginWrite, TQZLockMethod& endWrite) = 0;
    virtual bool IsReading() = 0;
    virtual bool IsWriting() = 0;
    virtual bool IsLocked() = 0;
    virtual uint32_t GetOwnerThreadID() = 0;
    virtual void GetOwnerDebugText(std::string& text) = 0;
    virtual int32_t GetReadCount() = 0;
    virtual int32_t GetWriteCount() = 0;
};
using IQZMREWSynchronizerPtr = std::shared_ptr<IQZMREWSynchronizer>;

class TQZMREWSynchronizer : public TMultiReadExclusiveWriteSynchronizer, public IQZMREWSynchronizer {
  public:
    explicit TQZMREWSynchronizer(TQZMREWLogFlags logFlags = {});
    ~TQZMREWSynchronizer() override;

    // Through the entry points chosen at construction.
    QZ_LOCK_STEP void BeginRead() { m_beginReadProc(); }
    QZ_LOCK_STEP void EndRead() { m_endReadProc(); }
    QZ_LOCK_STEP bool BeginWrite() { return m_beginWriteProc(); }
    QZ_LOCK_STEP void EndWrite() { m_endWriteProc(); }

    double GetLockTimeInSec() override;
    IQZDataPtr GetDebugInfo() override;
    void GetBeginReadMethod(TQZLockMethod& beginRead) override { beginRead = m_beginReadProc; }
    void GetEndReadMethod(TQZLockMethod& endRead) override { endRead = m_endReadProc; }
    void GetBeginWriteMethod(TQZBeginWriteMethod& beginWrite) override { beginWrite = m_beginWriteProc; }
    void GetEndWriteMethod(TQZLockMethod& endWrite) override { endWrite = m_endWriteProc; }
    void GetLockMethods(TQZLockMethod& beginRead, TQZLockMethod& endRead, TQZBeginWriteMethod& beginWrite,
                        TQZLockMethod& endWrite) override;
    bool IsReading() override { return m_readCounter > 0; }
    bool IsWriting() override { return m_writeCounter > 0; }
    bool IsLocked() override { return IsReading() || IsWriting(); }
    uint32_t GetOwnerThreadID() override;
    void GetOwnerDebugText(std::string& text) override;
    int32_t GetReadCount() override { return m_readCounter; }
    int32_t GetWriteCount() override { return m_writeCounter; }

    const std::string& CreateLine() const { return m_createLine; }
    int32_t SimultaneousReads() const { return m_simultaneousReads; }
    int32_t ReadCollisions() const { return m_readCollisions; }
    int32_t WriteCollisionsWithRead() const { return m_writeCollisionsWithRead; }
    int32_t WriteCollisionsWithWrite() const { return m_writeCollisionsWithWrite; }

  private:
    static void LogBeginReadProc(void* self);
    static void LogEndReadProc(void* self);
    static bool LogBeginWriteProc(void* self);
    static void LogEndWriteProc(void* self);
    static void StatsBeginReadProc(void* self);
    static void StatsEndReadProc(void* self);
    static bool StatsBeginWriteProc(void* self);
    static void StatsEndWriteProc(void* self);

    TQZMREWThreadStat* FindThreadStat(uint32_t threadID);
    TQZMREWThreadStat* ThreadStat(const TQZCallStackLocationInfoArray& callStack);
    void TestCollision(bool& readCollision, bool& writeCollision);

    std::atomic<std::shared_ptr<IQZThreadItem>> m_logCollisionThread;
    TQZLockMethod m_beginReadProc, m_endReadProc;
    TQZBeginWriteMethod m_beginWriteProc;
    TQZLockMethod m_endWriteProc;
    std::string m_createLine;
    int64_t m_counterFrequency;
    std::atomic<int32_t> m_readCounter{0}, m_writeCounter{0};
    TQZMREWLogFlags m_logFlags;
    IQZFreeTimeMgrPtr m_readFreeTimeMgr, m_writeFreeTimeMgr;
    std::unique_ptr<TQZObjectList<TQZMREWThreadStat>> m_threadStats;
    std::unique_ptr<TQZObjectList<TQZWaitQueueThreadItem>> m_readWaitQueue, m_writeWaitQueue;
    std::atomic<int32_t> m_maxReadQueueLength{0}, m_maxWriteQueueLength{0}, m_beginReads{0}, m_endReads{0},
        m_beginWrites{0}, m_endWrites{0}, m_simultaneousReads{0}, m_readCollisions{0},
        m_writeCollisionsWithRead{0}, m_writeCollisionsWithWrite{0};
    std::atomic<TQZMREWThreadStat*> m_writingThreadStat{nullptr};
    bool m_registered = false;
};

// ---------------------------------------------------------------------------------------------------------
// The universal synchronizer: every lock kind behind the same four entry points.

// {37125B8C-C7AF-4E0F-AB24-342C4C358505}
inline constexpr TGUID IID_IQZUniversalSynchronizer{
    0x37125B8C, 0xC7AF, 0x4E0F, {0xAB, 0x24, 0x34, 0x2C, 0x4C, 0x35, 0x85, 0x05}};

class IQZUniversalSynchronizer {
  public:
    virtual ~IQZUniversalSynchronizer() = default;
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    virtual void BeginWrite() = 0;
    virtual void EndWrite() = 0;
    virtual void GetLockMethods(TQZLockMethod& beginRead, TQZLockMethod& endRead, TQZLockMethod& beginWrite,
                                TQZLockMethod& endWrite) = 0;
};
using IQZUniversalSynchronizerPtr = std::shared_ptr<IQZUniversalSynchronizer>;

class TQZUniversalSynchronizer : public IQZUniversalSynchronizer {
  public:
    // No lock: four empty procedures.
    TQZUniversalSynchronizer();
    explicit TQZUniversalSynchronizer(IQZNonRecursiveCriticalSectionPtr lock);
    explicit TQZUniversalSynchronizer(IQZUnlimitedReadExclusiveWriteSynchronizerPtr lock);
    explicit TQZUniversalSynchronizer(IQZCriticalSectionPtr lock);
    explicit TQZUniversalSynchronizer(IQZMREWSynchronizerPtr lock);

    void BeginRead() override { m_beginRead(); }
    void EndRead() override { m_endRead(); }
    void BeginWrite() override { m_beginWrite(); }
    void EndWrite() override { m_endWrite(); }
    void GetLockMethods(TQZLockMethod& beginRead, TQZLockMethod& endRead, TQZLockMethod& beginWrite,
                        TQZLockMethod& endWrite) override;

  private:
    // The multi-read lock's BeginWrite answers a Boolean the four uniform entry points do not carry.
    static void MREWBeginWriteProc(void* self);
    template <class Lock> void WrapEnterLeave(std::shared_ptr<Lock> lock);

    std::shared_ptr<void> m_lock; // keeps the wrapped lock alive as long as its entry points are handed out
    TQZLockMethod m_beginRead = kEmptyLockMethod, m_endRead = kEmptyLockMethod,
                  m_beginWrite = kEmptyLockMethod, m_endWrite = kEmptyLockMethod;
    TQZBeginWriteMethod m_mrewBeginWrite;
};

// What a component keeps in its own fields: the synchronizer (holding the lock) and its entry points.
struct TQZDirectSynchronizer {
    IQZUniversalSynchronizerPtr Synchronizer;
    TQZLockMethod BeginRead, EndRead, BeginWrite, EndWrite;
};

TQZDirectSynchronizer CreateDirectSynchronizer(IQZCriticalSectionPtr section);

// ---------------------------------------------------------------------------------------------------------
// The watchdog's registries: instrumented locks not made with the "don't register" flag, each with a
// reported flag (0 or 1).

int32_t RegisteredCriticalSectionCount();
int32_t RegisteredMREWSynchronizerCount();
bool IsCriticalSectionRegistered(const IQZSynchronObject* lock);
bool IsMREWSynchronizerRegistered(const IQZSynchronObject* lock);
// The dead-lock watchdog's walk: visit(lock, reported flag) for each registered lock in order, under the
// registry's lock (mrew false: the critical sections, true: the multi-read locks).
void ForEachRegisteredLock(bool mrew,
                           const std::function<void(IQZSynchronObject& lock, int32_t& reported)>& visit);
