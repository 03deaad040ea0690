#pragma once
// Intrusive reference counting for the library's shared objects: the count lives in the object, is changed
// only atomically (so a shared object may be released on any thread) and the object deletes itself when
// the last reference goes.
#include <atomic>
#include <utility>

namespace kcr {

class CRefCounter {
  public:
    CRefCounter() = default;
    CRefCounter(const CRefCounter&) : m_refCount(0) {} // a copy is a new object with references of its own
    CRefCounter& operator=(const CRefCounter&) { return *this; }
    virtual ~CRefCounter() = default;

    void AddRef() const { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    void Release() const {
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int GetRefCount() const { return m_refCount.load(std::memory_order_relaxed); }

  private:
    mutable std::atomic<int> m_refCount{0};
};

// Holds one reference to its object for as long as it points to it.
template <typename T> class TCRefPtr {
  public:
    TCRefPtr() = default;
    TCRefPtr(T* object) : m_object(object) { // NOLINT: taking a fresh object is the common case
        if (m_object) m_object->AddRef();
    }
    TCRefPtr(const TCRefPtr& other) : TCRefPtr(other.m_object) {}
    TCRefPtr(TCRefPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ~TCRefPtr() {
        if (m_object) m_object->Release();
    }
    TCRefPtr& operator=(TCRefPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    friend bool operator==(const TCRefPtr& a, const TCRefPtr& b) { return a.m_object == b.m_object; }

  private:
    T* m_object = nullptr;
};

} // namespace kcr
