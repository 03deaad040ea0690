/*
 * Keeps a contiguous run of constructed elements in raw storage, so elements are built with
 * placement new and destroyed by hand. Growth goes through Reserve, which picks the allocator and
 * records the choice, and ReleaseStorage hands the storage back the same way. Pointer, pool flag,
 * count and capacity belong together and move as one when arrays are swapped. Growing moves the
 * elements, so pointers, references and iterators taken earlier no longer hold.
 */
#pragma once
// TCArray: the library's pooled array. Storage comes from the pools in classes of 16 to 8192 elements;
// larger arrays take exactly what they need from the C heap. Growing copies the elements into the new
// storage and destroys them in the old.
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "supportlib/base_exports.h"
#include "supportlib/lib/base/pools.h"

namespace kcr {

template <typename T> class TCArray {
  public:
    // Doubling from 16 lands exactly on 8192, so a pooled capacity never exceeds the largest
    // class.
    static constexpr int kSmallestClass = 16;
    static constexpr int kLargestClass = 8192;

    TCArray() = default;
    TCArray(const TCArray& other) { *this = other; }
    TCArray(TCArray&& other) noexcept { Swap(other); }
    ~TCArray() {
        // Destructors are noexcept by default, so an exception leaving here would end the program.
        try {
            Clear();
        } catch (...) {
            // A return refused by the pools has logged itself already.
        }
    }
    TCArray& operator=(const TCArray& other) {
        if (this == &other) return *this;
        Clear();
        // Sized by the other array's count, not its capacity; copying an empty array leaves this
        // one without storage.
        Reserve(other.m_count);
        for (int i = 0; i < other.m_count; ++i)
            Add(other.m_storage[i]);
        return *this;
    }
    TCArray& operator=(TCArray&& other) noexcept {
        // The old elements are not destroyed here: they pass to other and live until it is
        // cleared, reassigned or destroyed.
        Swap(other);
        return *this;
    }

    // Storage for at least count elements.
    void Reserve(int count) {
        if (count <= m_capacity) return;
        if (count < 0) throw CException("TCArray: negative count " + std::to_string(count));
        int capacity = count;
        bool pooled = false;
        T* storage;
        // 100 elements step through 16, 32 and 64 to 128, whereas 8193 get exactly 8193, so every
        // further Add reallocates unless the caller reserves ahead.
        if (count <= kLargestClass) {
            capacity = kSmallestClass;
            while (capacity < count)
                capacity *= 2;
            pooled = true;
            storage = static_cast<T*>(PoolAlloc(capacity * static_cast<int>(sizeof(T)), 10));
        } else {
            storage = static_cast<T*>(LibMalloc(static_cast<size_t>(count) * sizeof(T)));
            if (!storage)
                throw CException("TCArray: " + std::to_string(count) + " elements cannot be allocated");
        }
        for (int i = 0; i < m_count; ++i) {
            new (&storage[i]) T(m_storage[i]);
            m_storage[i].~T();
        }
        const int count0 = m_count;
        // Must come before the new fields are set, because it frees by the old pointer, flag and
        // capacity and then resets them.
        ReleaseStorage();
        m_storage = storage;
        m_pooled = pooled;
        m_capacity = capacity;
        m_count = count0;
    }

    void Add(const T& value) {
        if (m_count == m_capacity) {
            T copy(value); // value may live in this array
            Reserve(m_count + 1);
            new (&m_storage[m_count]) T(std::move(copy));
        } else {
            new (&m_storage[m_count]) T(value);
        }
        ++m_count;
    }

    // Grows with default elements or shrinks, destroying the ones cut off.
    void SetCount(int count) {
        Reserve(count);
        for (int i = m_count; i < count; ++i)
            new (&m_storage[i]) T();
        for (int i = count; i < m_count; ++i)
            m_storage[i].~T();
        if (count >= 0) m_count = count;
    }

    // Keeps the order by shifting the tail down one place; index must name an existing element.
    // Capacity stays.
    void Delete(int index) {
        for (int i = index; i + 1 < m_count; ++i)
            m_storage[i] = std::move(m_storage[i + 1]);
        m_storage[--m_count].~T();
    }

    // Gives up the storage too, while SetCount(0) keeps it for reuse.
    void Clear() {
        for (int i = 0; i < m_count; ++i)
            m_storage[i].~T();
        m_count = 0;
        ReleaseStorage();
    }

    int GetCount() const { return m_count; }
    int GetCapacity() const { return m_capacity; }
    bool IsPooled() const { return m_pooled; }
    T& operator[](int index) { return m_storage[index]; }
    const T& operator[](int index) const { return m_storage[index]; }
    T* begin() { return m_storage; }
    T* end() { return m_storage + m_count; }
    const T* begin() const { return m_storage; }
    const T* end() const { return m_storage + m_count; }

  private:
    void Swap(TCArray& other) noexcept {
        std::swap(m_storage, other.m_storage);
        std::swap(m_pooled, other.m_pooled);
        std::swap(m_count, other.m_count);
        std::swap(m_capacity, other.m_capacity);
    }

    // Neither destroys elements nor changes m_count; Clear and Reserve see to the elements first.
    void ReleaseStorage() {
        if (m_storage) {
            if (!m_pooled) {
                LibFree(m_storage);
            } else if (m_capacity > kLargestClass) {
                GetLogger()->Print(2, "CStr: capacity_ = %d is not poolable ==> memory leak orrured.\n",
                                   m_capacity);
            } else {
                // The byte size must match the one given to PoolAlloc, so m_capacity has to stay
                // the full class size.
                PoolFree(m_storage, m_capacity * static_cast<int>(sizeof(T)));
            }
        }
        m_storage = nullptr;
        m_pooled = false;
        m_capacity = 0;
    }

    T* m_storage = nullptr;
    bool m_pooled = false;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

} // namespace kcr
