#pragma once
// A standard-library allocator over the library's memory pools, for containers whose nodes the library
// allocates often (map and list nodes). Each node size gets its own pool with 10 blocks per chunk; requests
// for more than one object at a time (vector storage) go to the heap.
#include <cstddef>
#include <memory>

#include "supportlib/lib/base/pools.h"

namespace kcr {

template <typename T> class PoolAllocator {
  public:
    using value_type = T;

    PoolAllocator() noexcept = default;
    template <typename U> PoolAllocator(const PoolAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n == 1) return static_cast<T*>(PoolAlloc(static_cast<int>(sizeof(T)), 10));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n != 1) {
            std::allocator<T>().deallocate(p, n);
            return;
        }
        // A refused block has been logged by the pool's CException already; a container being destroyed
        // cannot report it any further.
        try {
            PoolFree(p, static_cast<int>(sizeof(T)));
        } catch (...) {
        }
    }

    friend bool operator==(const PoolAllocator&, const PoolAllocator&) noexcept { return true; }
};

} // namespace kcr
