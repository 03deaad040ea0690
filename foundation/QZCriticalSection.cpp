/*
 * Builds a recursive lock from a std::mutex, an owner thread id and a depth count. Enter and
 * TryEnter touch the mutex only when the caller is not yet the owner. Leave must be called once
 * per successful entry, and the last call clears the owner before it unlocks.
 */
#include "foundation/QZCriticalSection.h"

#include <unistd.h>

uint32_t GetCurrentThreadID() {
    thread_local const uint32_t id = uint32_t(::gettid());
    return id;
}

void TRTLCriticalSection::Enter() {
    const uint32_t me = GetCurrentThreadID();
    m_entryCount.fetch_add(1, std::memory_order_relaxed);
    if (m_lockCount.fetch_add(1, std::memory_order_acquire) >= 0 &&
        m_owner.load(std::memory_order_relaxed) != me)
        m_contentionCount.fetch_add(1, std::memory_order_relaxed);
    // The relaxed load is enough: a thread stores just its own id, so a match can only come from
    // itself.
    if (m_owner.load(std::memory_order_relaxed) == me) {
        ++m_recursion;
        return;
    }
    m_mutex.lock();
    m_owner.store(me, std::memory_order_relaxed);
    m_recursion = 1;
}

bool TRTLCriticalSection::TryEnter() {
    const uint32_t me = GetCurrentThreadID();
    if (m_owner.load(std::memory_order_relaxed) == me) {
        m_lockCount.fetch_add(1, std::memory_order_relaxed);
        ++m_recursion;
        return true;
    }
    if (!m_mutex.try_lock()) return false;
    m_lockCount.fetch_add(1, std::memory_order_relaxed);
    m_owner.store(me, std::memory_order_relaxed);
    m_recursion = 1;
    return true;
}

void TRTLCriticalSection::Leave() {
    m_lockCount.fetch_sub(1, std::memory_order_release);
    if (--m_recursion > 0) return;
    m_owner.store(0, std::memory_order_relaxed);
    m_mutex.unlock();
}
