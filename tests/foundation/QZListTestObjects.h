#pragma once
// Objects for the list tests that record when they are destroyed, so ownership rules can be checked.
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The names of the destroyed objects, in destruction order.
using TDestroyLog = std::shared_ptr<std::vector<std::string>>;

class TTrackedObject {
  public:
    TTrackedObject(std::string name, TDestroyLog log) : m_name(std::move(name)), m_log(std::move(log)) {}
    virtual ~TTrackedObject() { m_log->push_back(m_name); }
    const std::string& Name() const { return m_name; }

  private:
    std::string m_name;
    TDestroyLog m_log;
};

class ITestInterface {
  public:
    virtual ~ITestInterface() = default;
    virtual int Value() const = 0;
};

class TTestInterfaced : public ITestInterface {
  public:
    explicit TTestInterfaced(int value) : m_value(value) {}
    int Value() const override { return m_value; }

  private:
    int m_value;
};

inline std::shared_ptr<ITestInterface> MakeIntf(int value) {
    return std::make_shared<TTestInterfaced>(value);
}

// Whether another thread holds the list's lock, asked from a fresh thread (the lock is re-entrant for the
// asking thread itself).
template <class L> bool IsLockedElsewhere(const L& list) {
    bool locked = false;
    std::thread([&] {
        locked = !list.TryLock();
        if (!locked) list.Unlock();
    }).join();
    return locked;
}
