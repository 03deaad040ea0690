#include "supportlib/qzimage_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "supportlib/base_exports.h"
#include "supportlib/qzimage.h"

namespace kcr {
namespace qzimage_pool_test {
namespace {

using namespace std::chrono_literals;

constexpr size_t kKB = 1024;

// A pool with small bounds and a clock the test moves.
class ImageBufferPoolTest : public testing::Test {
  protected:
    CImageBufferPool::Limits SmallLimits() {
        CImageBufferPool::Limits limits;
        limits.MaxBytes = 100 * kKB;
        limits.MinBufferSize = 16 * kKB;
        limits.MaxIdle = 1000ms;
        return limits;
    }

    CImageBufferPool::Clock::time_point m_now = CImageBufferPool::Clock::time_point{} + 1h;
};

TEST_F(ImageBufferPoolTest, GivenBufferIsHandedOutAgainForTheSameSizeOnly) {
    CImageBufferPool pool(SmallLimits(), [this] { return m_now; });
    void* a = LibMalloc(20 * kKB);
    void* b = LibMalloc(30 * kKB);
    pool.Give(a, 20 * kKB);
    pool.Give(b, 30 * kKB);
    EXPECT_EQ(pool.GetKeptBytes(), 50 * kKB);

    EXPECT_EQ(pool.Take(25 * kKB), nullptr) << "no buffer of another size, larger or smaller";
    EXPECT_EQ(pool.Take(20 * kKB + 1), nullptr);
    EXPECT_EQ(pool.Take(30 * kKB), b);
    EXPECT_EQ(pool.Take(20 * kKB), a);
    EXPECT_EQ(pool.Take(20 * kKB), nullptr) << "each buffer is handed out once";
    EXPECT_EQ(pool.GetKeptCount(), 0u);
    EXPECT_EQ(pool.GetReusedCount(), 2u);
    LibFree(a);
    LibFree(b);
}

TEST_F(ImageBufferPoolTest, BoundsDecideWhatIsKept) {
    CImageBufferPool pool(SmallLimits(), [this] { return m_now; });
    // Below the least size: not kept, never handed out.
    pool.Give(LibMalloc(16 * kKB - 1), 16 * kKB - 1);
    EXPECT_EQ(pool.GetKeptCount(), 0u);
    EXPECT_EQ(pool.Take(16 * kKB - 1), nullptr);
    // Up to 100 KB in all: three of 30 KB fit, the fourth is freed.
    std::vector<void*> given;
    for (int i = 0; i < 4; ++i) {
        given.push_back(LibMalloc(30 * kKB));
        pool.Give(given.back(), 30 * kKB);
    }
    EXPECT_EQ(pool.GetKeptBytes(), 90 * kKB);
    EXPECT_EQ(pool.GetKeptCount(), 3u);
    EXPECT_EQ(pool.GetRefusedCount(), 1u);
    // The newest kept first; the refused one is not among them.
    EXPECT_EQ(pool.Take(30 * kKB), given[2]);
    EXPECT_EQ(pool.Take(30 * kKB), given[1]);
    EXPECT_EQ(pool.Take(30 * kKB), given[0]);
    EXPECT_EQ(pool.Take(30 * kKB), nullptr);
    for (int i = 0; i < 3; ++i)
        LibFree(given[size_t(i)]);
}

TEST_F(ImageBufferPoolTest, BuffersUnusedForTheIdleTimeGoBack) {
    CImageBufferPool pool(SmallLimits(), [this] { return m_now; });
    pool.Give(LibMalloc(20 * kKB), 20 * kKB);
    m_now += 600ms;
    pool.Give(LibMalloc(40 * kKB), 40 * kKB);
    m_now += 600ms; // the first is idle for 1.2 s, the second for 0.6 s
    pool.ReleaseUnused();
    EXPECT_EQ(pool.GetKeptBytes(), 40 * kKB);
    // A pool in use sweeps on its own calls too.
    m_now += 1100ms;
    EXPECT_EQ(pool.Take(20 * kKB), nullptr);
    EXPECT_EQ(pool.GetKeptCount(), 0u);
}

TEST_F(ImageBufferPoolTest, BuffersGivenOnOtherThreadsAreHandedOutOnceEach) {
    CImageBufferPool::Limits limits = SmallLimits();
    limits.MaxBytes = 64 * 32 * kKB;
    CImageBufferPool pool(limits, [this] { return m_now; });
    // Decoders take and release pictures; each picture is let go on a display thread. A buffer handed out
    // twice would be seen held twice at once.
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    std::mutex heldLock;
    std::set<void*> held;
    std::atomic<bool> twice{false};
    std::atomic<size_t> reused{0};
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            void* data = pool.Take(32 * kKB);
            if (data)
                ++reused;
            else
                data = LibMalloc(32 * kKB);
            {
                std::lock_guard guard(heldLock);
                if (!held.insert(data).second) twice = true;
            }
            std::thread releaser([&, data] {
                {
                    std::lock_guard guard(heldLock);
                    held.erase(data);
                }
                pool.Give(data, 32 * kKB);
            });
            releaser.join();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(twice);
    EXPECT_GT(reused.load(), size_t(kThreads * kRounds / 2));
    EXPECT_LE(pool.GetKeptCount(), size_t(kThreads));
}

// The image layer: a picture's memory goes back to the pool only when the last view of it goes.
TEST(ImageBufferPoolImageTest, PictureMemoryIsReusedOnlyAfterItsLastViewGoes) {
    CImageBufferPool& pool = GetImageBufferPool();
    // 120 x 100 RGB: 48000 bytes, a size no other test of this program uses.
    auto image = std::make_unique<CQZImage>(CreateImageImpl(kPixelFormatRGB, 120, 100));
    void* const memory = image->GetPtr();
    auto shared = image->Impl().CreateShared();
    image.reset();
    // The shared view still holds the buffer: a new picture of the same size gets other memory.
    CQZImage second(CreateImageImpl(kPixelFormatRGB, 120, 100));
    EXPECT_NE(second.GetPtr(), memory);
    const size_t reusedBefore = pool.GetReusedCount();
    shared.reset();
    CQZImage third(CreateImageImpl(kPixelFormatYUV, 120, 100)); // another format, the same byte size
    EXPECT_EQ(third.GetPtr(), memory);
    EXPECT_EQ(pool.GetReusedCount(), reusedBefore + 1);
}

// A test's replacement allocator sees every pixel allocation: the pool does not serve meanwhile.
void* g_lastAllocation = nullptr;
void* Recording(size_t size) {
    return g_lastAllocation = std::malloc(size);
}

TEST(ImageBufferPoolImageTest, ReplacementAllocatorBypassesThePool) {
    { CQZImage image(CreateImageImpl(kPixelFormatRGB, 120, 101)); }
    std::optional<CQZImage> image;
    {
        const TQZScopedLibraryAllocator recording(&Recording);
        g_lastAllocation = nullptr;
        image.emplace(CreateImageImpl(kPixelFormatRGB, 120, 101));
    }
    EXPECT_EQ(image->GetPtr(), g_lastAllocation);
}

} // namespace
} // namespace qzimage_pool_test

} // namespace kcr
