/*
 * Turns the error codes of a recursive POSIX mutex into exceptions. Lock and Unlock return quietly
 * on 0 and otherwise throw a CException that names the mutex, while CMutexLock pairs the two over
 * a scope. Its pointer is the only record of whether the scope still holds a level, so the
 * destructor does nothing after an early Release.
 */
#include "supportlib/lib/base/mutex.h"

#include <cerrno>
#include <stdexcept>

#include "supportlib/base_exports.h"

namespace kcr {

CMutex::CMutex() : CMutex("Mutex") {}

CMutex::CMutex(std::string name) : m_name(std::move(name)) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A recursive mutex also checks its owner, so an unlock from another thread returns EPERM,
    // which Unlock reports.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("Mutex " + m_name + " cannot be created");
}

CMutex::~CMutex() {
    // glibc refuses to destroy a mutex somebody holds; that is how a forgotten Unlock shows.
    if (pthread_mutex_destroy(&m_mutex) == EBUSY)
        GetLogger()->Print(2, "Mutex still locked in mutex destructor ( %s )", m_name.c_str());
}

void CMutex::Lock() {
    const int rc = pthread_mutex_lock(&m_mutex);
    if (rc == 0) return;
    if (rc == EDEADLK || rc == EAGAIN) throw CException("Mutex " + m_name + " deadlock detected");
    throw CException("Mutex " + m_name + " cannot be locked (error " + std::to_string(rc) + ")");
}

void CMutex::Unlock() {
    const int rc = pthread_mutex_unlock(&m_mutex);
    if (rc == 0) return;
    if (rc == EPERM) throw CException("Mutex " + m_name + " not locked in this thread");
    throw CException("Mutex " + m_name + " cannot be unlocked (error " + std::to_string(rc) + ")");
}

CMutexLock::CMutexLock(CMutex& mutex) : m_mutex(&mutex) {
    m_mutex->Lock();
}

CMutexLock::~CMutexLock() {
    // A failed unlock has already logged itself (every CException does); a destructor cannot report more.
    if (m_mutex) try {
            m_mutex->Unlock();
        } catch (...) {
        }
}

void CMutexLock::Release() {
    if (!m_mutex) throw CException("scoped lock released twice");
    CMutex* mutex = m_mutex;
    // Cleared before the unlock, so that a throwing Unlock is not tried a second time by the
    // destructor.
    m_mutex = nullptr;
    mutex->Unlock();
}

} // namespace kcr
