#pragma once
// Millisecond tick counts: the 32-bit count (wraps after 49.7 days, as every tick stamp of the system
// does) and the 64-bit count that counts the wraps, the clock of the timer queue.
// Both read one injectable source, so tests drive time instead of waiting.
#include <cstdint>

#include "foundation/QZScopedOverride.h"

using TTickCountSource = uint32_t (*)();

// Milliseconds since an arbitrary start (CLOCK_MONOTONIC), truncated to 32 bits.
uint32_t GetTickCount();
// A test's clock: GetTickCount (and so the 64-bit count) answers from source while the object lives
// (nullptr = the real clock), then from the source before it again.
class TQZScopedTickCountSource : TQZScopedOverride<TTickCountSource> {
  public:
    explicit TQZScopedTickCountSource(TTickCountSource source);
    ~TQZScopedTickCountSource();
};

// The 64-bit count: monotonic as long as it is called at least once per wrap of the 32-bit count.
class TQZTickCount64 {
  public:
    static int64_t GetTickCount64();
    // Start-up (and tests): LastTick := the 32-bit count now, Wraps := 0.
    static void InitTickCount64();
};

inline int64_t GetTickCount64() {
    return TQZTickCount64::GetTickCount64();
}
inline void InitTickCount64() {
    TQZTickCount64::InitTickCount64();
}
