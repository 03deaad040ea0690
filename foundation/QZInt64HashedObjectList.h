#pragma once
// An ordered map from 64-bit keys to objects: unique keys kept ascending, found by binary search, at most
// 65,536 entries. No interface and no notifications; its owner frees it. With OwnsObjects the map deletes
// every object that leaves it by Delete, SetValue or Clear (and on destruction).
//
// Locking: Clear, GetValueByKey, SetValueByKey and RemoveValue take the map's lock; the positional
// operations and the searches do not, so a caller walking the entries holds Lock/Unlock around the walk.
#include <cstdint>
#include <mutex>
#include <utility>

#include "foundation/QZList.h"

constexpr int32_t kMaxInt64HashedObjectListCapacity = 65536;

template <class T> class TQZInt64HashedObjectList {
  public:
    explicit TQZInt64HashedObjectList(bool ownsObjects) : m_ownsObjects(ownsObjects) {}
    ~TQZInt64HashedObjectList() { Clear(); }
    TQZInt64HashedObjectList(const TQZInt64HashedObjectList&) = delete;
    TQZInt64HashedObjectList& operator=(const TQZInt64HashedObjectList&) = delete;

    bool OwnsObjects() const { return m_ownsObjects; }
    int32_t GetCount() const { return m_entries.Count(); }
    int32_t GetCapacity() const { return m_entries.Capacity(); }
    int64_t GetKey(int32_t index) const {
        CheckIndex(index);
        return m_entries[index].Key;
    }

    // Owned objects are freed from the first to the last.
    void Clear() {
        std::lock_guard guard(m_lock);
        if (m_ownsObjects)
            for (Pair& pair : m_entries)
                delete std::exchange(pair.Value, nullptr);
        while (m_entries.Count() > 0)
            m_entries.CloseSlot(m_entries.Count() - 1);
        SetCapacity(0);
    }

    // True with the index of key, or false with the position at which key belongs.
    bool Find(int64_t key, int32_t& index) const {
        int32_t low = 0;
        int32_t high = m_entries.Count() - 1;
        while (low <= high) {
            int32_t middle = (low + high) / 2;
            int64_t stored = m_entries[middle].Key;
            if (stored < key) {
                low = middle + 1;
            } else if (stored == key) {
                index = middle;
                return true;
            } else {
                high = middle - 1;
            }
        }
        index = low;
        return false;
    }

    int32_t IndexOfKey(int64_t key) const {
        int32_t index;
        return Find(key, index) ? index : -1;
    }

    int32_t IndexOfValue(const T* obj) const {
        for (int32_t i = 0; i < m_entries.Count(); ++i)
            if (m_entries[i].Value == obj) return i;
        return -1;
    }

    T* GetValue(int32_t index) const {
        CheckIndex(index);
        return m_entries[index].Value;
    }

    T* GetValueByKey(int64_t key) const {
        std::lock_guard guard(m_lock);
        int32_t index;
        return Find(key, index) ? m_entries[index].Value : nullptr;
    }

    void SetValue(int32_t index, T* obj) {
        CheckIndex(index);
        T* old = std::exchange(m_entries[index].Value, obj);
        if (m_ownsObjects && old != obj) delete old;
    }

    int32_t SetValueByKey(int64_t key, T* obj) {
        std::lock_guard guard(m_lock);
        int32_t index;
        if (Find(key, index))
            SetValue(index, obj);
        else
            Insert(index, key, obj);
        return index;
    }

    // index is the position Find gave for key; other positions would break the order.
    void Insert(int32_t index, int64_t key, T* obj) {
        if (m_entries.Count() == m_entries.Capacity()) Grow();
        m_entries.OpenSlot(index);
        m_entries[index] = Pair{key, obj};
    }

    void Delete(int32_t index) {
        CheckIndex(index);
        if (m_ownsObjects) delete m_entries[index].Value;
        m_entries.CloseSlot(index);
    }

    int32_t RemoveValue(const T* obj) {
        std::lock_guard guard(m_lock);
        int32_t index = IndexOfValue(obj);
        if (index >= 0) Delete(index);
        return index;
    }

    void SetCapacity(int32_t newCapacity) {
        if (newCapacity < m_entries.Count() || newCapacity > kMaxInt64HashedObjectListCapacity)
            RaiseListCapacityError(newCapacity);
        if (newCapacity != m_entries.Capacity()) m_entries.Reallocate(newCapacity);
    }

    void Grow() { SetCapacity(ListGrowCapacity(m_entries.Capacity())); }

    void Lock() const { m_lock.lock(); }
    void Unlock() const { m_lock.unlock(); }

  private:
    using Pair = TQZKeyValuePair<int64_t, T*>;

    void CheckIndex(int32_t index) const {
        if (index < 0 || index >= m_entries.Count()) RaiseListIndexError(index);
    }

    bool m_ownsObjects;
    mutable TQZListLock m_lock;
    TQZEntryArray<Pair> m_entries;
};
