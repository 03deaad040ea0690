#pragma once
// The typed list family: small thread-safe containers shared through std::shared_ptr.
//
// Plain lists hold items (IQZIntegerList, IQZStringList, IQZObjectList<T> ...); key/value lists hold pairs
// (IQZStringIntegerList, IQZGUIDObjectList<T> ...). Both sit on one entry array with a count, a capacity
// grown by a fixed step rule, and index checks that raise EListError.
//
// Locking: every list carries one re-entrant lock. Adding, Clear, the removals and look-ups by key or value,
// Sort and the array operations take it; reading the count or an entry, positional changes (Insert, Delete,
// Extract, Move, SetItem/SetValue, SetCount, SetCapacity) and the searches do not. A caller that shares a
// list between threads holds Lock/Unlock (or a TQZListLocker) around iterations and check-then-change
// sequences; the list's own locked operations may be called while it holds the lock. Notifications (freeing
// an owned object, destroying a record) run inside the lock whenever the operation that causes them holds it.
//
// Values: strings and interfaces (std::shared_ptr) carry their own references by C++ value semantics.
// Objects are raw pointers: a list created with OwnsObjects deletes every object that leaves it (Delete,
// Remove, SetItem/SetValue, a shrinking SetCount, Clear, destruction), except through Extract/ExtractKey,
// which hand the object to the caller, and Move, which keeps it. Record pointers are destroyed through the
// list's TQZRecordTypeInfo when it has one.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZCriticalSection.h"
#include "foundation/QZGuid.h"
#include "foundation/QZGuidArray.h"

// The lock of every list. Re-entrant and process-local; kept behind this one name so that the foundation's
// own critical section can take its place later.
using TQZListLock = TRTLCriticalSection;

constexpr int32_t kMaxListSize = 134217727;

// The capacity after growing a full array of the given capacity: +4 up to 8, +16 from 9 to 64, +1/4 above.
int32_t ListGrowCapacity(int32_t capacity);

[[noreturn]] void RaiseListIndexError(int32_t index);       // "List index out of bounds (%d)"
[[noreturn]] void RaiseListCountError(int32_t count);       // "List count out of bounds (%d)"
[[noreturn]] void RaiseListCapacityError(int32_t capacity); // "List capacity out of bounds (%d)"

// A method pointer: code address and the object it is bound to. Two are equal when both halves match.
struct TQZMethod {
    const void* Code = nullptr;
    const void* Data = nullptr;
    friend bool operator==(const TQZMethod&, const TQZMethod&) = default;
};

// How to destroy a record that a record-pointer list owns. Lists made without one leave records alone.
struct TQZRecordTypeInfo {
    void (*Destroy)(void* record) = nullptr;
};

// The type descriptor of records of type R allocated with new.
template <class R> const TQZRecordTypeInfo* RecordTypeInfo() {
    static const TQZRecordTypeInfo info{[](void* record) { delete static_cast<R*>(record); }};
    return &info;
}

// What happens to an object leaving a list: deleted when the list owns its objects.
template <class T> class TQZObjectOwnership {
  public:
    explicit TQZObjectOwnership(bool ownsObjects) : m_ownsObjects(ownsObjects) {}
    bool OwnsObjects() const { return m_ownsObjects; }

  protected:
    void Release(T* object) const {
        if (m_ownsObjects) delete object;
    }

  private:
    bool m_ownsObjects;
};

// What happens to a record leaving a list: destroyed through the type descriptor when there is one.
class TQZRecordOwnership {
  public:
    explicit TQZRecordOwnership(const TQZRecordTypeInfo* itemTypeInfo) : m_itemTypeInfo(itemTypeInfo) {}

  protected:
    void Release(void* record) const {
        if (record && m_itemTypeInfo && m_itemTypeInfo->Destroy) m_itemTypeInfo->Destroy(record);
    }

  private:
    const TQZRecordTypeInfo* m_itemTypeInfo;
};

// Holds a list's lock for the lifetime of the guard (Lock in the constructor, Unlock in the destructor).
template <class L> class TQZListLocker {
  public:
    explicit TQZListLocker(const L& list) : m_list(list) { m_list.Lock(); }
    ~TQZListLocker() { m_list.Unlock(); }
    TQZListLocker(const TQZListLocker&) = delete;
    TQZListLocker& operator=(const TQZListLocker&) = delete;

  private:
    const L& m_list;
};

// ---------------------------------------------------------------------------------------------------------
// Interfaces

// What every list offers on whole entries, whatever it holds (the 64-bit lists call it IQZCustomInt64List).
class IQZCustomList {
  public:
    virtual ~IQZCustomList() = default;
    virtual int32_t GetCount() const = 0;
    virtual void SetCount(int32_t newCount) = 0;
    virtual void Delete(int32_t index) = 0;
    virtual void Move(int32_t curIndex, int32_t newIndex) = 0;
    virtual void Clear() = 0;
    virtual void Lock() const = 0;
    virtual void Unlock() const = 0;
};
using IQZCustomInt64List = IQZCustomList;

// A plain list of items of type T.
template <class T> class IQZListOf : public IQZCustomList {
  public:
    virtual T GetItem(int32_t index) const = 0;
    virtual void SetItem(int32_t index, T item) = 0;
    virtual int32_t IndexOf(const T& item) const = 0;
    virtual int32_t Add(T item) = 0;
    virtual int32_t Remove(const T& item) = 0;
    virtual void Insert(int32_t index, T item) = 0;
    virtual T First() const = 0;
    virtual T Last() const = 0;
};

template <class T> class IQZListToArray {
  public:
    virtual ~IQZListToArray() = default;
    virtual std::vector<T> ToArray() const = 0;
};

template <class T> class IQZListExtract {
  public:
    virtual ~IQZListExtract() = default;
    virtual T Extract(int32_t index) = 0;
};

class IQZPointerList : public IQZListOf<void*>, public IQZListExtract<void*> {};

class IQZIntegerList : public IQZListOf<int32_t>, public IQZListToArray<int32_t> {
  public:
    virtual int64_t Sum() const = 0;
};

class IQZStringList : public IQZListOf<std::string>, public IQZListToArray<std::string> {
  public:
    virtual void FromArray(const std::vector<std::string>& strings) = 0;
};

template <class T>
class IQZObjectList : public IQZListOf<T*>, public IQZListExtract<T*>, public IQZListToArray<T*> {};

class IQZGUIDList : public IQZListOf<TGUID>, public IQZListToArray<TGUID> {
  public:
    virtual void Sort() = 0;
    virtual void AddArray(const TGUIDArray& guids) = 0;
};

class IQZInt64List : public IQZListOf<int64_t>, public IQZListToArray<int64_t> {};

class IQZMethodList : public IQZListOf<TQZMethod> {};

// A list of pairs: the key operations, then the value operations.
template <class K, class V> class IQZKeyValueListOf : public IQZCustomList {
  public:
    virtual K GetKey(int32_t index) const = 0;
    virtual void SetKey(int32_t index, K key) = 0;
    virtual int32_t IndexOfKey(const K& key) const = 0;
    virtual int32_t AddKey(K key) = 0;
    virtual int32_t RemoveKey(const K& key) = 0;
    virtual void InsertKey(int32_t index, K key) = 0;
    virtual K FirstKey() const = 0;
    virtual K LastKey() const = 0;
    virtual std::vector<K> KeysToArray() const = 0;

    virtual V GetValue(int32_t index) const = 0;
    virtual void SetValue(int32_t index, V value) = 0;
    virtual V GetValueByKey(const K& key) const = 0;
    virtual void SetValueByKey(K key, V value) = 0;
    virtual int32_t IndexOfValue(const V& value) const = 0;
    virtual int32_t RemoveValue(const V& value) = 0;
    virtual int32_t Add(K key, V value) = 0;
    virtual void Insert(int32_t index, K key, V value) = 0;
    virtual V First() const = 0;
    virtual V Last() const = 0;
};

template <class K, class V> class IQZKeyValueExtract {
  public:
    virtual ~IQZKeyValueExtract() = default;
    virtual V Extract(int32_t index) = 0;
    virtual V ExtractKey(const K& key) = 0;
};

template <class V> class IQZValuesToArray {
  public:
    virtual ~IQZValuesToArray() = default;
    virtual std::vector<V> ValuesToArray() const = 0;
};

class IQZIntegerKeys {
  public:
    virtual ~IQZIntegerKeys() = default;
    virtual int64_t SumKeys() const = 0;
};

class IQZStringKeys {
  public:
    virtual ~IQZStringKeys() = default;
    virtual void KeysFromArray(const std::vector<std::string>& keys) = 0;
};

class IQZGUIDKeys {
  public:
    virtual ~IQZGUIDKeys() = default;
    virtual void AddKeys(const TGUIDArray& guids) = 0;
    virtual void Sort() = 0;
};

class IQZIntegerIntegerList : public IQZKeyValueListOf<int32_t, int32_t>, public IQZIntegerKeys {};
class IQZIntegerStringList : public IQZKeyValueListOf<int32_t, std::string>, public IQZIntegerKeys {};
template <class T>
class IQZIntegerObjectList : public IQZKeyValueListOf<int32_t, T*>,
                             public IQZIntegerKeys,
                             public IQZKeyValueExtract<int32_t, T*>,
                             public IQZValuesToArray<T*> {};
template <class I>
class IQZIntegerInterfaceList : public IQZKeyValueListOf<int32_t, std::shared_ptr<I>>,
                                public IQZIntegerKeys,
                                public IQZKeyValueExtract<int32_t, std::shared_ptr<I>>,
                                public IQZValuesToArray<std::shared_ptr<I>> {};

class IQZStringPointerList : public IQZKeyValueListOf<std::string, void*>,
                             public IQZStringKeys,
                             public IQZKeyValueExtract<std::string, void*> {};
class IQZStringIntegerList : public IQZKeyValueListOf<std::string, int32_t>, public IQZStringKeys {};
class IQZStringStringList : public IQZKeyValueListOf<std::string, std::string>, public IQZStringKeys {};
template <class T>
class IQZStringObjectList : public IQZKeyValueListOf<std::string, T*>,
                            public IQZStringKeys,
                            public IQZKeyValueExtract<std::string, T*>,
                            public IQZValuesToArray<T*> {};
template <class I>
class IQZStringInterfaceList : public IQZKeyValueListOf<std::string, std::shared_ptr<I>>,
                               public IQZStringKeys,
                               public IQZValuesToArray<std::shared_ptr<I>> {};
class IQZStringInt64List : public IQZKeyValueListOf<std::string, int64_t>, public IQZStringKeys {};
class IQZStringMethodList : public IQZKeyValueListOf<std::string, TQZMethod>, public IQZStringKeys {};

template <class I> class IQZInterfaceIntegerList : public IQZKeyValueListOf<std::shared_ptr<I>, int32_t> {};

class IQZGUIDIntegerList : public IQZKeyValueListOf<TGUID, int32_t>,
                           public IQZGUIDKeys,
                           public IQZKeyValueExtract<TGUID, int32_t> {};
template <class T>
class IQZGUIDObjectList : public IQZKeyValueListOf<TGUID, T*>,
                          public IQZGUIDKeys,
                          public IQZKeyValueExtract<TGUID, T*>,
                          public IQZValuesToArray<T*> {};
class IQZGUIDStringList : public IQZKeyValueListOf<TGUID, std::string>,
                          public IQZGUIDKeys,
                          public IQZValuesToArray<std::string> {};
template <class I>
class IQZGUIDInterfaceList : public IQZKeyValueListOf<TGUID, std::shared_ptr<I>>,
                             public IQZGUIDKeys,
                             public IQZKeyValueExtract<TGUID, std::shared_ptr<I>>,
                             public IQZValuesToArray<std::shared_ptr<I>> {};

class IQZInt64PointerList : public IQZKeyValueListOf<int64_t, void*>,
                            public IQZKeyValueExtract<int64_t, void*> {};
template <class T>
class IQZInt64ObjectList : public IQZKeyValueListOf<int64_t, T*>,
                           public IQZKeyValueExtract<int64_t, T*>,
                           public IQZValuesToArray<T*> {};
template <class I>
class IQZInt64InterfaceList : public IQZKeyValueListOf<int64_t, std::shared_ptr<I>>,
                              public IQZKeyValueExtract<int64_t, std::shared_ptr<I>>,
                              public IQZValuesToArray<std::shared_ptr<I>> {};

// ---------------------------------------------------------------------------------------------------------
// The entry array: Count entries in use out of Capacity allocated; entries past Count hold no values.
// Count and Capacity may be read without the list's lock (a diagnostic count, a poll): they are atomics so
// that such a read is well defined; every change still happens under the lock.

template <class E> class TQZEntryArray {
  public:
    int32_t Count() const { return m_count.load(std::memory_order_relaxed); }
    int32_t Capacity() const { return m_capacity.load(std::memory_order_relaxed); }
    E& operator[](int32_t index) { return m_items[index]; }
    const E& operator[](int32_t index) const { return m_items[index]; }
    E* begin() { return m_items.get(); }
    E* end() { return m_items.get() + Count(); }
    const E* begin() const { return m_items.get(); }
    const E* end() const { return m_items.get() + Count(); }

    // Exactly newCapacity entries; the caller has checked newCapacity >= Count.
    void Reallocate(int32_t newCapacity) {
        m_capacity.store(newCapacity, std::memory_order_relaxed);
        if (newCapacity == 0) {
            m_items.reset();
            return;
        }
        auto items = std::make_unique<E[]>(size_t(newCapacity));
        std::move(begin(), end(), items.get());
        m_items = std::move(items);
    }
    // An empty entry at index (0..Count); the caller has made room.
    void OpenSlot(int32_t index) {
        std::move_backward(begin() + index, end(), end() + 1);
        m_items[index] = E{};
        m_count.store(Count() + 1, std::memory_order_relaxed);
    }
    // Takes the entry at index out; the later entries move down.
    E CloseSlot(int32_t index) {
        E entry = std::move(m_items[index]);
        std::move(begin() + index + 1, end(), begin() + index);
        const int32_t last = Count() - 1;
        m_items[last] = E{};
        m_count.store(last, std::memory_order_relaxed);
        return entry;
    }
    // Growing only: the entries past Count are already empty.
    void Extend(int32_t newCount) { m_count.store(newCount, std::memory_order_relaxed); }

  private:
    std::unique_ptr<E[]> m_items;
    std::atomic<int32_t> m_count{0};
    std::atomic<int32_t> m_capacity{0};
};

// ---------------------------------------------------------------------------------------------------------
// The core shared by plain and key/value lists: the entry array, the lock and the whole-entry operations.

template <class E, class Intf> class TQZListCore : public Intf {
  public:
    TQZListCore() = default;
    TQZListCore(const TQZListCore&) = delete;
    TQZListCore& operator=(const TQZListCore&) = delete;
    // Members whose leaving notification does work call Clear in their own destructor, while it still
    // reaches their override.
    ~TQZListCore() override { Clear(); }

    int32_t GetCount() const { return m_entries.Count(); }
    int32_t GetCapacity() const { return m_entries.Capacity(); }

    void SetCount(int32_t newCount) {
        if (newCount < 0 || newCount > kMaxListSize) RaiseListCountError(newCount);
        if (newCount > m_entries.Capacity()) SetCapacity(newCount);
        if (newCount > m_entries.Count())
            m_entries.Extend(newCount);
        else
            while (m_entries.Count() > newCount)
                Delete(m_entries.Count() - 1);
    }

    void SetCapacity(int32_t newCapacity) {
        if (newCapacity < m_entries.Count() || newCapacity > kMaxListSize)
            RaiseListCapacityError(newCapacity);
        if (newCapacity != m_entries.Capacity()) m_entries.Reallocate(newCapacity);
    }

    void Delete(int32_t index) {
        CheckIndex(index);
        E removed = m_entries.CloseSlot(index);
        EntryRemoved(removed);
    }

    void Move(int32_t curIndex, int32_t newIndex) {
        if (curIndex == newIndex) return;
        CheckIndex(curIndex);
        CheckIndex(newIndex);
        // The entry travels without its value, so neither notification sees it: an owned object is not
        // freed and no reference is added.
        E saved = std::move(m_entries[curIndex]);
        m_entries[curIndex] = E{};
        Delete(curIndex);
        InsertEntry(newIndex, E{});
        m_entries[newIndex] = std::move(saved);
    }

    void Clear() {
        std::lock_guard guard(m_lock);
        SetCount(0);
        SetCapacity(0);
    }

    void Lock() const { m_lock.lock(); }
    void Unlock() const { m_lock.unlock(); }
    bool TryLock() const { return m_lock.try_lock(); }

  protected:
    void CheckIndex(int32_t index) const {
        if (index < 0 || index >= m_entries.Count()) RaiseListIndexError(index);
    }

    // Called with every entry that enters or leaves the list. Not pure: the core's destructor empties the
    // list after the members' parts are gone.
    virtual void EntryAdded(const E& entry) {}
    virtual void EntryRemoved(E& entry) {}

    int32_t AddEntry(E entry) {
        std::lock_guard guard(m_lock);
        if (m_entries.Count() == m_entries.Capacity()) SetCapacity(ListGrowCapacity(m_entries.Capacity()));
        int32_t index = m_entries.Count();
        m_entries.OpenSlot(index);
        EntryAdded(entry);
        m_entries[index] = std::move(entry);
        return index;
    }

    void InsertEntry(int32_t index, E entry) {
        if (index < 0 || index > m_entries.Count()) RaiseListIndexError(index);
        if (m_entries.Count() == m_entries.Capacity()) SetCapacity(ListGrowCapacity(m_entries.Capacity()));
        m_entries.OpenSlot(index);
        EntryAdded(entry);
        m_entries[index] = std::move(entry);
    }

    template <class F> int32_t FindEntry(F matches) const {
        for (int32_t i = 0; i < m_entries.Count(); ++i)
            if (matches(m_entries[i])) return i;
        return -1;
    }

    mutable TQZListLock m_lock;
    TQZEntryArray<E> m_entries;
};

// ---------------------------------------------------------------------------------------------------------
// Plain lists

template <class T, class Intf> class TQZCustomListOf : public TQZListCore<T, Intf> {
    using Core = TQZListCore<T, Intf>;

  public:
    T GetItem(int32_t index) const {
        this->CheckIndex(index);
        return this->m_entries[index];
    }

    void SetItem(int32_t index, T item) {
        this->CheckIndex(index);
        if (SameItem(this->m_entries[index], item)) return;
        ItemAdded(item);
        T old = std::exchange(this->m_entries[index], std::move(item));
        ItemRemoved(old);
    }

    int32_t IndexOf(const T& item) const {
        return this->FindEntry([&](const T& stored) { return SameItem(stored, item); });
    }

    int32_t Add(T item) { return this->AddEntry(std::move(item)); }
    void Insert(int32_t index, T item) { this->InsertEntry(index, std::move(item)); }

    // The item leaves without its leaving notification: an owned object or record goes to the caller.
    T Extract(int32_t index) {
        this->CheckIndex(index);
        T item = std::exchange(this->m_entries[index], T{});
        this->Delete(index);
        return item;
    }

    int32_t Remove(const T& item) {
        std::lock_guard guard(this->m_lock);
        int32_t index = IndexOf(item);
        if (index >= 0) this->Delete(index);
        return index;
    }

    T First() const { return GetItem(0); }
    T Last() const { return GetItem(this->GetCount() - 1); }

    std::vector<T> ToArray() const {
        std::lock_guard guard(this->m_lock);
        return std::vector<T>(this->m_entries.begin(), this->m_entries.end());
    }

  protected:
    virtual void ItemAdded(const T& item) {}
    virtual void ItemRemoved(T& item) {}
    virtual bool SameItem(const T& a, const T& b) const { return a == b; }

    void EntryAdded(const T& entry) final { ItemAdded(entry); }
    void EntryRemoved(T& entry) final { ItemRemoved(entry); }
};

class TQZPointerList : public TQZCustomListOf<void*, IQZPointerList>, public TQZRecordOwnership {
  public:
    // itemTypeInfo may be null: the list then leaves its records alone.
    explicit TQZPointerList(const TQZRecordTypeInfo* itemTypeInfo) : TQZRecordOwnership(itemTypeInfo) {}
    ~TQZPointerList() override { Clear(); }

  protected:
    void ItemRemoved(void*& item) override { Release(item); }
};

class TQZIntegerList : public TQZCustomListOf<int32_t, IQZIntegerList> {
  public:
    int64_t Sum() const {
        std::lock_guard guard(m_lock);
        int64_t sum = 0;
        for (int32_t item : m_entries)
            sum += item;
        return sum;
    }
};

class TQZStringList : public TQZCustomListOf<std::string, IQZStringList> {
  public:
    void FromArray(const std::vector<std::string>& strings) {
        std::lock_guard guard(m_lock);
        SetCount(int32_t(strings.size()));
        for (int32_t i = 0; i < int32_t(strings.size()); ++i)
            SetItem(i, strings[size_t(i)]);
    }
};

template <class T>
class TQZObjectList : public TQZCustomListOf<T*, IQZObjectList<T>>, public TQZObjectOwnership<T> {
  public:
    explicit TQZObjectList(bool ownsObjects) : TQZObjectOwnership<T>(ownsObjects) {}
    ~TQZObjectList() override { this->Clear(); }

  protected:
    void ItemRemoved(T*& item) override { this->Release(item); }
};

class TQZGUIDList : public TQZCustomListOf<TGUID, IQZGUIDList> {
  public:
    // Ascending in the CompareGUID order; the order among equal GUIDs is not defined.
    void Sort() {
        std::lock_guard guard(m_lock);
        if (GetCount() > 1)
            std::sort(m_entries.begin(), m_entries.end(),
                      [](const TGUID& a, const TGUID& b) { return CompareGUID(a, b) < 0; });
    }

    void AddArray(const TGUIDArray& guids) {
        std::lock_guard guard(m_lock);
        for (const TGUID& guid : guids)
            Add(guid);
    }
};

class TQZInt64List : public TQZCustomListOf<int64_t, IQZInt64List> {};

class TQZMethodList : public TQZCustomListOf<TQZMethod, IQZMethodList> {};

// A new list of type L (made with args) holding count empty entries.
template <class L, class... Args> std::shared_ptr<L> CreateListWithCount(int32_t count, Args&&... args) {
    auto list = std::make_shared<L>(std::forward<Args>(args)...);
    list->SetCount(count);
    return list;
}

// ---------------------------------------------------------------------------------------------------------
// The interface list: every operation under the list's lock, duplicates allowed, identity by pointer.

template <class I> class IQZInterfaceList {
  public:
    using Item = std::shared_ptr<I>;
    virtual ~IQZInterfaceList() = default;
    virtual int32_t GetCount() const = 0;
    virtual Item Get(int32_t index) const = 0;
    virtual void Put(int32_t index, Item item) = 0;
    virtual int32_t IndexOf(const Item& item) const = 0;
    virtual int32_t Add(Item item) = 0;
    virtual int32_t Remove(const Item& item) = 0;
    virtual void Delete(int32_t index) = 0;
    virtual void Insert(int32_t index, Item item) = 0;
    virtual void Move(int32_t curIndex, int32_t newIndex) = 0;
    virtual void Clear() = 0;
    virtual Item First() const = 0;
    virtual Item Last() const = 0;
    virtual void Lock() const = 0;
    virtual void Unlock() const = 0;
    virtual std::vector<Item> ToArray() const = 0;
};

template <class I> class TQZInterfaceList : public IQZInterfaceList<I> {
  public:
    using Item = std::shared_ptr<I>;

    int32_t GetCount() const override {
        std::lock_guard guard(m_lock);
        return int32_t(m_items.size());
    }
    Item Get(int32_t index) const override {
        std::lock_guard guard(m_lock);
        CheckIndex(index);
        return m_items[size_t(index)];
    }
    void Put(int32_t index, Item item) override {
        std::lock_guard guard(m_lock);
        CheckIndex(index);
        m_items[size_t(index)] = std::move(item);
    }
    int32_t IndexOf(const Item& item) const override {
        std::lock_guard guard(m_lock);
        auto it = std::find(m_items.begin(), m_items.end(), item);
        return it == m_items.end() ? -1 : int32_t(it - m_items.begin());
    }
    int32_t Add(Item item) override {
        std::lock_guard guard(m_lock);
        m_items.push_back(std::move(item));
        return int32_t(m_items.size()) - 1;
    }
    int32_t Remove(const Item& item) override {
        std::lock_guard guard(m_lock);
        int32_t index = IndexOf(item);
        if (index >= 0) Delete(index);
        return index;
    }
    void Delete(int32_t index) override {
        std::lock_guard guard(m_lock);
        CheckIndex(index);
        m_items.erase(m_items.begin() + index);
    }
    void Insert(int32_t index, Item item) override {
        std::lock_guard guard(m_lock);
        if (index < 0 || index > int32_t(m_items.size())) RaiseListIndexError(index);
        m_items.insert(m_items.begin() + index, std::move(item));
    }
    // Three separately locked steps: fetch, delete, insert.
    void Move(int32_t curIndex, int32_t newIndex) override {
        if (curIndex == newIndex) return;
        {
            std::lock_guard guard(m_lock);
            CheckIndex(curIndex);
            CheckIndex(newIndex);
        }
        Item item = Get(curIndex);
        Delete(curIndex);
        Insert(newIndex, std::move(item));
    }
    void Clear() override {
        std::lock_guard guard(m_lock);
        m_items.clear();
        m_items.shrink_to_fit();
    }
    Item First() const override { return Get(0); }
    Item Last() const override {
        std::lock_guard guard(m_lock);
        return Get(int32_t(m_items.size()) - 1);
    }
    void Lock() const override { m_lock.lock(); }
    void Unlock() const override { m_lock.unlock(); }
    std::vector<Item> ToArray() const override {
        std::lock_guard guard(m_lock);
        return m_items;
    }

  private:
    void CheckIndex(int32_t index) const {
        if (index < 0 || index >= int32_t(m_items.size())) RaiseListIndexError(index);
    }

    mutable TQZListLock m_lock;
    std::vector<Item> m_items;
};

// The interfaces of any interface list as an array (new references), taken under the list's lock.
template <class I>
void InterfaceListToArray(const IQZInterfaceList<I>& list, std::vector<std::shared_ptr<I>>& array) {
    array = list.ToArray();
}

// ---------------------------------------------------------------------------------------------------------
// Key/value lists

template <class K, class V> struct TQZKeyValuePair {
    K Key{};
    V Value{};
};

template <class K, class V, class Intf>
class TQZKeyValueListOf : public TQZListCore<TQZKeyValuePair<K, V>, Intf> {
  public:
    using Pair = TQZKeyValuePair<K, V>;

    virtual int32_t Add(K key, V value) { return this->AddEntry(Pair{std::move(key), std::move(value)}); }
    virtual void Insert(int32_t index, K key, V value) {
        this->InsertEntry(index, Pair{std::move(key), std::move(value)});
    }
    virtual int32_t AddKey(K key) { return Add(std::move(key), V{}); }
    virtual void InsertKey(int32_t index, K key) { Insert(index, std::move(key), V{}); }
    virtual int32_t IndexOfKey(const K& key) const {
        return this->FindEntry([&](const Pair& pair) { return pair.Key == key; });
    }

    // The value leaves without its leaving notification: an owned object or record goes to the caller,
    // an interface hands over the list's own reference.
    V Extract(int32_t index) {
        this->CheckIndex(index);
        V value = std::exchange(this->m_entries[index].Value, V{});
        this->Delete(index);
        return value;
    }
    V ExtractKey(const K& key) {
        std::lock_guard guard(this->m_lock);
        int32_t index = IndexOfKey(key);
        return index < 0 ? V{} : Extract(index);
    }

    K GetKey(int32_t index) const {
        this->CheckIndex(index);
        return this->m_entries[index].Key;
    }
    // No notification and no check for duplicates.
    void SetKey(int32_t index, K key) {
        this->CheckIndex(index);
        this->m_entries[index].Key = std::move(key);
    }
    K FirstKey() const { return GetKey(0); }
    K LastKey() const { return GetKey(this->GetCount() - 1); }

    V GetValue(int32_t index) const {
        this->CheckIndex(index);
        return this->m_entries[index].Value;
    }
    void SetValue(int32_t index, V value) {
        this->CheckIndex(index);
        if (SameValue(this->m_entries[index].Value, value)) return;
        ValueAdded(value);
        V old = std::exchange(this->m_entries[index].Value, std::move(value));
        ValueRemoved(old);
    }
    V First() const { return GetValue(0); }
    V Last() const { return GetValue(this->GetCount() - 1); }

    int32_t IndexOfValue(const V& value) const {
        return this->FindEntry([&](const Pair& pair) { return SameValue(pair.Value, value); });
    }

    // Absent keys read as the empty value (nil, 0, the empty string); the list is left unchanged.
    V GetValueByKey(const K& key) const {
        std::lock_guard guard(this->m_lock);
        int32_t index = IndexOfKey(key);
        return index < 0 ? V{} : GetValue(index);
    }
    void SetValueByKey(K key, V value) {
        std::lock_guard guard(this->m_lock);
        int32_t index = IndexOfKey(key);
        if (index < 0)
            Add(std::move(key), std::move(value));
        else
            SetValue(index, std::move(value));
    }
    int32_t RemoveKey(const K& key) {
        std::lock_guard guard(this->m_lock);
        int32_t index = IndexOfKey(key);
        if (index >= 0) this->Delete(index);
        return index;
    }
    int32_t RemoveValue(const V& value) {
        std::lock_guard guard(this->m_lock);
        int32_t index = IndexOfValue(value);
        if (index >= 0) this->Delete(index);
        return index;
    }

    std::vector<K> KeysToArray() const { return Collect(&Pair::Key); }
    std::vector<V> ValuesToArray() const { return Collect(&Pair::Value); }

    // Integer keys: the 64-bit signed sum.
    int64_t SumKeys() const {
        std::lock_guard guard(this->m_lock);
        int64_t sum = 0;
        for (const Pair& pair : this->m_entries)
            sum += pair.Key;
        return sum;
    }
    // String keys: SetCount to the length, then each key in place.
    void KeysFromArray(const std::vector<K>& keys) {
        std::lock_guard guard(this->m_lock);
        this->SetCount(int32_t(keys.size()));
        for (int32_t i = 0; i < int32_t(keys.size()); ++i)
            SetKey(i, keys[size_t(i)]);
    }
    // GUID keys: AddKey for each element in order.
    void AddKeys(const std::vector<K>& keys) {
        std::lock_guard guard(this->m_lock);
        for (const K& key : keys)
            AddKey(key);
    }
    // GUID keys: pairs in ascending CompareGUID order of their keys.
    void Sort() {
        std::lock_guard guard(this->m_lock);
        if (this->GetCount() > 1)
            std::sort(this->m_entries.begin(), this->m_entries.end(),
                      [](const Pair& a, const Pair& b) { return CompareGUID(a.Key, b.Key) < 0; });
    }

  protected:
    // One field of every pair, in order, under the lock.
    template <class F> std::vector<F> Collect(F Pair::*field) const {
        std::lock_guard guard(this->m_lock);
        std::vector<F> fields;
        fields.reserve(size_t(this->GetCount()));
        for (const Pair& pair : this->m_entries)
            fields.push_back(pair.*field);
        return fields;
    }

    virtual void ValueAdded(const V& value) {}
    virtual void ValueRemoved(V& value) {}
    virtual bool SameValue(const V& a, const V& b) const { return a == b; }

    void EntryAdded(const Pair& entry) final { ValueAdded(entry.Value); }
    void EntryRemoved(Pair& entry) final { ValueRemoved(entry.Value); }
};

// Object values: with OwnsObjects every object that leaves the list is deleted.
template <class K, class T, class Intf>
class TQZObjectValueListOf : public TQZKeyValueListOf<K, T*, Intf>, public TQZObjectOwnership<T> {
  public:
    explicit TQZObjectValueListOf(bool ownsObjects) : TQZObjectOwnership<T>(ownsObjects) {}
    ~TQZObjectValueListOf() override { this->Clear(); }

  protected:
    void ValueRemoved(T*& value) override { this->Release(value); }
};

// Record-pointer values: destroyed through the type descriptor when the list has one.
template <class K, class Intf>
class TQZRecordValueListOf : public TQZKeyValueListOf<K, void*, Intf>, public TQZRecordOwnership {
  public:
    explicit TQZRecordValueListOf(const TQZRecordTypeInfo* itemTypeInfo) : TQZRecordOwnership(itemTypeInfo) {}
    ~TQZRecordValueListOf() override { this->Clear(); }

  protected:
    void ValueRemoved(void*& value) override { Release(value); }
};

class TQZIntegerIntegerList : public TQZKeyValueListOf<int32_t, int32_t, IQZIntegerIntegerList> {};
class TQZIntegerStringList : public TQZKeyValueListOf<int32_t, std::string, IQZIntegerStringList> {};
template <class T>
class TQZIntegerObjectList : public TQZObjectValueListOf<int32_t, T, IQZIntegerObjectList<T>> {
  public:
    using TQZObjectValueListOf<int32_t, T, IQZIntegerObjectList<T>>::TQZObjectValueListOf;
};
template <class I>
class TQZIntegerInterfaceList
    : public TQZKeyValueListOf<int32_t, std::shared_ptr<I>, IQZIntegerInterfaceList<I>> {};

class TQZStringPointerList : public TQZRecordValueListOf<std::string, IQZStringPointerList> {
  public:
    using TQZRecordValueListOf::TQZRecordValueListOf;
};
class TQZStringIntegerList : public TQZKeyValueListOf<std::string, int32_t, IQZStringIntegerList> {};
class TQZStringStringList : public TQZKeyValueListOf<std::string, std::string, IQZStringStringList> {};
template <class T>
class TQZStringObjectList : public TQZObjectValueListOf<std::string, T, IQZStringObjectList<T>> {
  public:
    using TQZObjectValueListOf<std::string, T, IQZStringObjectList<T>>::TQZObjectValueListOf;
};
template <class I>
class TQZStringInterfaceList
    : public TQZKeyValueListOf<std::string, std::shared_ptr<I>, IQZStringInterfaceList<I>> {};
class TQZStringInt64List : public TQZKeyValueListOf<std::string, int64_t, IQZStringInt64List> {};
class TQZStringMethodList : public TQZKeyValueListOf<std::string, TQZMethod, IQZStringMethodList> {};

// Interface keys compare by the identity of the interface pointer.
template <class I>
class TQZInterfaceIntegerList
    : public TQZKeyValueListOf<std::shared_ptr<I>, int32_t, IQZInterfaceIntegerList<I>> {};

class TQZGUIDIntegerList : public TQZKeyValueListOf<TGUID, int32_t, IQZGUIDIntegerList> {};
template <class T> class TQZGUIDObjectList : public TQZObjectValueListOf<TGUID, T, IQZGUIDObjectList<T>> {
  public:
    using TQZObjectValueListOf<TGUID, T, IQZGUIDObjectList<T>>::TQZObjectValueListOf;
};
class TQZGUIDStringList : public TQZKeyValueListOf<TGUID, std::string, IQZGUIDStringList> {};
template <class I>
class TQZGUIDInterfaceList : public TQZKeyValueListOf<TGUID, std::shared_ptr<I>, IQZGUIDInterfaceList<I>> {};

class TQZInt64PointerList : public TQZRecordValueListOf<int64_t, IQZInt64PointerList> {
  public:
    using TQZRecordValueListOf::TQZRecordValueListOf;
};
template <class T> class TQZInt64ObjectList : public TQZObjectValueListOf<int64_t, T, IQZInt64ObjectList<T>> {
  public:
    using TQZObjectValueListOf<int64_t, T, IQZInt64ObjectList<T>>::TQZObjectValueListOf;
};
template <class I>
class TQZInt64InterfaceList
    : public TQZKeyValueListOf<int64_t, std::shared_ptr<I>, IQZInt64InterfaceList<I>> {};
