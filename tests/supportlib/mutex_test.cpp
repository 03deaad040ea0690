#include "supportlib/lib/base/mutex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "supportlib/base_exports.h"
#include "tests/supportlib/log_capture.h"

namespace kcr {
namespace mutex_test {
namespace {

// These tests misuse the mutex on purpose (a release by a thread that does not hold it, a held mutex
// destroyed) to see the library report it; ThreadSanitizer stops at the misuse itself, so they are left out
// of its builds (gcc and clang both say so).
#if defined(__SANITIZE_THREAD__)
#define QZ_SKIP_DELIBERATE_MISUSE() GTEST_SKIP() << "deliberate mutex misuse; ThreadSanitizer stops at it"
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QZ_SKIP_DELIBERATE_MISUSE() GTEST_SKIP() << "deliberate mutex misuse; ThreadSanitizer stops at it"
#endif
#endif
#ifndef QZ_SKIP_DELIBERATE_MISUSE
#define QZ_SKIP_DELIBERATE_MISUSE() (void)0
#endif

std::string UnlockFailure(CMutex& mutex) {
    try {
        mutex.Unlock();
    } catch (const CException& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(CMutexTest, RecursiveLockNeedsAsManyUnlocks) {
    QZ_SKIP_DELIBERATE_MISUSE();
    LogCapture capture;
    CMutex mutex("Frames");
    mutex.Lock();
    mutex.Lock();
    mutex.Unlock();
    mutex.Unlock();
    const std::string text = UnlockFailure(mutex);
    EXPECT_TRUE(text.ends_with("] - Mutex Frames not locked in this thread")) << text;
    EXPECT_EQ(CMutex().GetName(), "Mutex");
}

TEST(CMutexTest, OnlyTheHolderMayUnlock) {
    QZ_SKIP_DELIBERATE_MISUSE();
    LogCapture capture;
    CMutex mutex("Held");
    mutex.Lock();
    std::string text;
    std::thread other([&] { text = UnlockFailure(mutex); });
    other.join();
    mutex.Unlock();
    EXPECT_TRUE(text.ends_with("] - Mutex Held not locked in this thread")) << text;
}

TEST(CMutexTest, DestroyingAHeldMutexIsLoggedNotRaised) {
    QZ_SKIP_DELIBERATE_MISUSE();
    LogCapture capture;
    auto mutex = std::make_unique<CMutex>("Leaky");
    mutex->Lock();
    EXPECT_NO_THROW(mutex.reset());
    EXPECT_EQ(capture.Text(), "Mutex still locked in mutex destructor ( Leaky )\n");

    LogCapture quiet;
    { CMutex released("Fine"); }
    EXPECT_EQ(quiet.Text(), "");
}

TEST(CMutexLockTest, HoldsForTheScopeAndRefusesASecondRelease) {
    LogCapture capture;
    CMutex mutex("Scoped");
    {
        CMutexLock lock(mutex);
        lock.Release();
        EXPECT_THROW(lock.Release(), CException);
    }
    { CMutexLock lock(mutex); }
    // Every hold was given back: the calling thread holds nothing now.
    QZ_SKIP_DELIBERATE_MISUSE();
    EXPECT_THROW(mutex.Unlock(), CException);
}

} // namespace
} // namespace mutex_test

} // namespace kcr
