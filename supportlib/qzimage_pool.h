#pragma once
// The pixel memory of images, kept for the next image of the same size.
//
// A video decoder makes a new picture for every frame, and the picture is let go when the last view of it
// goes, often on another thread (the display's). Given back to the C heap, a large picture (a 960 x 540 RGB
// picture is 2 MB, above the heap's mmap threshold) is unmapped, or lands in the decoding thread's arena,
// which the heap may trim, and the next picture faults its pages in afresh, which at video rates costs as
// much as the decode. So a buffer whose last reference went is kept here, and the next buffer of exactly the
// same byte size is taken from here instead of the heap.
//
// Bounds: only buffers of at least MinBufferSize bytes are kept, at most MaxBytes in all (a buffer beyond
// that goes back to the heap), and a buffer left unused for MaxIdle goes back to the heap at the next call
// (or at ReleaseUnused). Thread-safe: a buffer may be given back on any thread; each kept buffer is handed
// out once.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace kcr {

class CImageBufferPool {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        size_t MaxBytes = size_t{64} << 20;
        size_t MinBufferSize = size_t{16} << 10;
        std::chrono::milliseconds MaxIdle{2000};
    };

    // clock: the time source of the idle bound (steady_clock::now when empty).
    explicit CImageBufferPool(const Limits& limits, std::function<Clock::time_point()> clock = {});
    // Frees every kept buffer.
    ~CImageBufferPool();
    CImageBufferPool(const CImageBufferPool&) = delete;
    CImageBufferPool& operator=(const CImageBufferPool&) = delete;

    // A kept buffer of exactly bytes bytes (the one given back last), or null when none is kept; the caller
    // owns it and gives it back with Give or frees it with LibFree.
    void* Take(size_t bytes);
    // Takes back data (bytes long, from LibMalloc or Take): kept when the bounds allow, else freed with
    // LibFree.
    void Give(void* data, size_t bytes) noexcept;
    // Frees the buffers kept unused for longer than MaxIdle.
    void ReleaseUnused() noexcept;
    // Frees every kept buffer.
    void ReleaseAll() noexcept;

    size_t GetKeptBytes() const;
    size_t GetKeptCount() const;
    // Counters since construction: buffers handed out by Take, and buffers Give freed instead of keeping.
    size_t GetReusedCount() const;
    size_t GetRefusedCount() const;

  private:
    struct TKept {
        void* Data;
        Clock::time_point Since;
    };

    void ReleaseIdleLocked(Clock::time_point now, std::vector<void*>& toFree);

    const Limits m_limits;
    const std::function<Clock::time_point()> m_clock;
    mutable std::mutex m_lock;
    // Per byte size, oldest first: Take hands out the newest (its pages are the likeliest still in the
    // cache), the idle sweep frees from the front.
    std::map<size_t, std::vector<TKept>> m_kept;
    size_t m_keptBytes = 0;
    size_t m_keptCount = 0;
    size_t m_reused = 0;
    size_t m_refused = 0;
    Clock::time_point m_lastSweep{};
};

// The pool of the image layer: SizeView takes pixel memory from it and ReleaseBuffer gives it back. It lives
// as long as the process, so images released during static destruction still find it. It is bypassed while a
// replacement allocator is installed (TQZScopedLibraryAllocator), so a test's allocator sees every pixel
// allocation.
CImageBufferPool& GetImageBufferPool();

} // namespace kcr
