#pragma once
// The library's named, recursive mutex over the POSIX threads mutex, and a scoped holder for it.
#include <pthread.h>

#include <string>

namespace kcr {

class CMutex {
  public:
    CMutex();
    explicit CMutex(std::string name);
    // A mutex destroyed while held is logged ("Mutex still locked in mutex destructor ( <name> )"), not
    // raised.
    virtual ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Recursive: the holding thread may take it again and must release it as often.
    // A dead-lock or recursion-limit result throws CException "Mutex <name> deadlock detected".
    void Lock();
    // Throws CException "Mutex <name> not locked in this thread" when the caller holds no level of it.
    void Unlock();
    const std::string& GetName() const { return m_name; }

  private:
    std::string m_name;
    pthread_mutex_t m_mutex;
};

// Holds a mutex for the length of a scope. Release() gives it back early; releasing a holder that holds
// nothing is a caller error (CException).
class CMutexLock {
  public:
    explicit CMutexLock(CMutex& mutex);
    ~CMutexLock();
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;
    void Release();

  private:
    CMutex* m_mutex;
};

} // namespace kcr
