#pragma once
// The operating system's critical section, the one lock below every other: the lists take it as their own
// lock, and the lock kinds of QZSyncObjs.h build on it.
#include <atomic>
#include <cstdint>
#include <mutex>

// The calling thread's id (the kernel's thread id), cached per thread.
uint32_t GetCurrentThreadID();

// The operating system's critical section: recursive for its owner thread. It also satisfies the standard
// Lockable requirements (lock, unlock, try_lock), so std::lock_guard works on it.
class TRTLCriticalSection {
  public:
    TRTLCriticalSection() = default;
    TRTLCriticalSection(const TRTLCriticalSection&) = delete;
    TRTLCriticalSection& operator=(const TRTLCriticalSection&) = delete;

    void Enter();
    bool TryEnter();
    void Leave();
    void SetSpinCount(uint32_t count) { m_spinCount = count; }

    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

    // The raw fields a debug tree shows. LockCount is -1 when free, else the number of threads inside or
    // waiting minus one.
    int32_t LockCount() const { return m_lockCount.load(std::memory_order_relaxed); }
    int32_t RecursionCount() const { return m_recursion.load(std::memory_order_relaxed); }
    uint32_t OwningThread() const { return m_owner.load(std::memory_order_relaxed); }
    uint32_t SpinCount() const { return m_spinCount; }
    uint32_t EntryCount() const { return m_entryCount.load(std::memory_order_relaxed); }
    uint32_t ContentionCount() const { return m_contentionCount.load(std::memory_order_relaxed); }

    // Entry points bound to a section.
    static void EnterProc(void* section) { static_cast<TRTLCriticalSection*>(section)->Enter(); }
    static void LeaveProc(void* section) { static_cast<TRTLCriticalSection*>(section)->Leave(); }

  private:
    std::mutex m_mutex;
    std::atomic<uint32_t> m_owner{0};
    std::atomic<int32_t> m_recursion{0};
    std::atomic<int32_t> m_lockCount{-1};
    std::atomic<uint32_t> m_entryCount{0};
    std::atomic<uint32_t> m_contentionCount{0};
    uint32_t m_spinCount = 0;
};
