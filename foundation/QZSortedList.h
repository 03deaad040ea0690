#pragma once
// The sorted key/value lists of the typed list family: pairs kept in ascending key order and found by
// binary search. Insertion paths put every pair at its place; operations that would choose the place
// (Insert, InsertKey, Move) are refused. SetKey still replaces a key in place: keeping the order after
// that is up to the caller.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/QZList.h"

// The order of the sorted GUID list: the first 8 bytes of the GUID's binary form read as a little-endian
// signed 64-bit number, then the last 8 bytes likewise. It is not the CompareGUID order.
int CompareSortedListGUID(const TGUID& a, const TGUID& b);

struct TQZIntegerKeyOrder {
    static int Compare(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
    static constexpr bool kUniqueKeys = false;
};

struct TQZInt64KeyOrder {
    static int Compare(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
    static constexpr bool kUniqueKeys = false;
};

// GUID keys are unique: a duplicate Add is refused and IndexOfKey runs without the lock.
struct TQZGUIDKeyOrder {
    static int Compare(const TGUID& a, const TGUID& b) { return CompareSortedListGUID(a, b); }
    static constexpr bool kUniqueKeys = true;
};

[[noreturn]] void RaiseSortedListOperationError(); // "Operation not allowed on sorted list"
[[noreturn]] void RaiseSortedListDuplicateError(); // "List does not allow duplicates"

template <class I> class IQZSortedIntegerInterfaceList : public IQZIntegerInterfaceList<I> {};

template <class I> class IQZSortedInt64InterfaceList : public IQZInt64InterfaceList<I> {
  public:
    virtual int32_t IndexOfKeyBelow(int64_t key) const = 0;
    virtual int32_t IndexOfKeyAbove(int64_t key) const = 0;
};

template <class I> class IQZSortedGUIDInterfaceList : public IQZGUIDInterfaceList<I> {};

template <class K, class V, class Intf, class Order>
class TQZSortedKeyValueListOf : public TQZKeyValueListOf<K, V, Intf> {
    using Base = TQZKeyValueListOf<K, V, Intf>;

  public:
    int32_t Add(K key, V value) override {
        std::lock_guard guard(this->m_lock);
        int32_t index;
        if (FindKey(key, index) && Order::kUniqueKeys) RaiseSortedListDuplicateError();
        Base::Insert(index, std::move(key), std::move(value));
        return index;
    }
    void Insert(int32_t, K, V) override { RaiseSortedListOperationError(); }
    void InsertKey(int32_t, K) override { RaiseSortedListOperationError(); }
    void Move(int32_t, int32_t) override { RaiseSortedListOperationError(); }

    int32_t IndexOfKey(const K& key) const override {
        std::unique_lock guard(this->m_lock, std::defer_lock);
        if constexpr (!Order::kUniqueKeys) guard.lock();
        int32_t index;
        return FindKey(key, index) ? index : -1;
    }

    // True with the index of Key, or false with the position at which Key belongs. With unique keys the
    // search goes on to the left after a match, ending on the first equal entry.
    bool FindKey(const K& key, int32_t& index) const {
        int32_t low = 0;
        int32_t high = this->GetCount() - 1;
        bool found = false;
        while (low <= high) {
            int32_t middle = (low + high) / 2;
            int c = Order::Compare(this->m_entries[middle].Key, key);
            if (c < 0) {
                low = middle + 1;
            } else if (c > 0) {
                high = middle - 1;
            } else if (!Order::kUniqueKeys) {
                index = middle;
                return true;
            } else {
                found = true;
                high = middle - 1;
            }
        }
        index = low;
        return found;
    }

    // The index of the last entry whose key is below Key (just before an equal entry met on the way),
    // -1 when there is none. Without the lock.
    int32_t IndexOfKeyBelow(K key) const {
        int32_t low = 0;
        int32_t high = this->GetCount() - 1;
        int32_t equal = Halve(key, low, high);
        return equal >= 0 ? equal - 1 : high;
    }

    // The index of the first entry whose key is above Key (just after an equal entry met on the way),
    // -1 when there is none. Without the lock.
    int32_t IndexOfKeyAbove(K key) const {
        int32_t count = this->GetCount();
        if (count == 0 || Order::Compare(this->m_entries[count - 1].Key, key) <= 0) return -1;
        int32_t low = 0;
        int32_t high = count - 1;
        int32_t equal = Halve(key, low, high);
        return equal >= 0 ? equal + 1 : low;
    }

    // Adds pairs that are already in key order in one pass from the back: every entry of the list moves at
    // most once, however far from the end the new keys land (one Add per pair would move the tail once per
    // pair). Equal keys keep the list's entries first, then the new pairs in their order. The list grows
    // geometrically, so adding batch after batch does not copy the whole list every time.
    void AddSorted(std::vector<typename Base::Pair>&& pairs) requires(!Order::kUniqueKeys) {
        std::lock_guard guard(this->m_lock);
        if (pairs.empty()) return;
        const int32_t count = this->GetCount();
        const int64_t wanted = int64_t(count) + int64_t(pairs.size());
        if (wanted > kMaxListSize) RaiseListCountError(int32_t(std::min<int64_t>(wanted, INT32_MAX)));
        const int32_t total = count + int32_t(pairs.size());
        if (total > this->GetCapacity())
            this->SetCapacity(int32_t(
                std::min<int64_t>(kMaxListSize, std::max<int64_t>(total, int64_t(this->GetCapacity()) * 2))));
        this->SetCount(total);
        int32_t listed = count - 1;
        size_t next = pairs.size();
        for (int32_t to = total - 1; next > 0; --to) {
            if (listed >= 0 && Order::Compare(this->m_entries[listed].Key, pairs[next - 1].Key) > 0) {
                this->m_entries[to] = std::move(this->m_entries[listed--]);
            } else {
                --next;
                this->EntryAdded(pairs[next]);
                this->m_entries[to] = std::move(pairs[next]);
            }
        }
    }

    // Restores the list's own order (sorting by another order would break every later binary search).
    void Sort() {
        std::lock_guard guard(this->m_lock);
        if (this->GetCount() > 1)
            std::sort(this->m_entries.begin(), this->m_entries.end(),
                      [](const auto& a, const auto& b) { return Order::Compare(a.Key, b.Key) < 0; });
    }

  private:
    // Halves low..high towards Key; the index of an equal entry met on the way, else -1 with low and high
    // left on either side of where Key belongs.
    int32_t Halve(const K& key, int32_t& low, int32_t& high) const {
        while (low <= high) {
            int32_t middle = (low + high) / 2;
            int c = Order::Compare(this->m_entries[middle].Key, key);
            if (c < 0)
                low = middle + 1;
            else if (c > 0)
                high = middle - 1;
            else
                return middle;
        }
        return -1;
    }
};

template <class I>
class TQZSortedIntegerInterfaceList
    : public TQZSortedKeyValueListOf<int32_t, std::shared_ptr<I>, IQZSortedIntegerInterfaceList<I>,
                                     TQZIntegerKeyOrder> {};

template <class I>
class TQZSortedInt64InterfaceList
    : public TQZSortedKeyValueListOf<int64_t, std::shared_ptr<I>, IQZSortedInt64InterfaceList<I>,
                                     TQZInt64KeyOrder> {};

template <class I>
class TQZSortedGUIDInterfaceList
    : public TQZSortedKeyValueListOf<TGUID, std::shared_ptr<I>, IQZSortedGUIDInterfaceList<I>,
                                     TQZGUIDKeyOrder> {};
