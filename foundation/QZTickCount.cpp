/*
 * Supplies the 32-bit millisecond count from a source that can be swapped atomically, and extends
 * it to 64 bits by counting its wraps in state shared under one lock.
 */
#include "foundation/QZTickCount.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace {

uint32_t SystemTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

std::atomic<TTickCountSource> g_tickSource{nullptr};

struct TickCount64State {
    std::mutex lock;
    uint32_t lastTick = GetTickCount();
    uint32_t wraps = 0;
};

TickCount64State& StateTickCount() {
    static TickCount64State state;
    return state;
}

} // namespace

uint32_t GetTickCount() {
    TTickCountSource source = g_tickSource.load(std::memory_order_acquire);
    return source ? source() : SystemTickCount();
}

TQZScopedTickCountSource::TQZScopedTickCountSource(TTickCountSource source) {
    m_previous = g_tickSource.exchange(source, std::memory_order_acq_rel);
}

TQZScopedTickCountSource::~TQZScopedTickCountSource() {
    g_tickSource.store(m_previous, std::memory_order_release);
}

int64_t TQZTickCount64::GetTickCount64() {
    TickCount64State& state = StateTickCount();
    std::lock_guard<std::mutex> guard(state.lock);
    // Read under the lock: a count taken before it could be older than another thread's lastTick
    // and pass for a wrap.
    uint32_t t = GetTickCount();
    // A smaller count means a wrap: after 4294967290, a reading of 5 makes wraps 1 and the result
    // 4294967301.
    if (t < state.lastTick) ++state.wraps;
    state.lastTick = t;
    return (int64_t(state.wraps) << 32) + int64_t(t);
}

void TQZTickCount64::InitTickCount64() {
    TickCount64State& state = StateTickCount();
    std::lock_guard<std::mutex> guard(state.lock);
    state.lastTick = GetTickCount();
    state.wraps = 0;
}
