#include "supportlib/lib/base/pools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "supportlib/base_exports.h"
#include "supportlib/lib/base/mutex.h"
#include "tests/supportlib/log_capture.h"

namespace kcr {
namespace pools_test {
namespace {

using Counts = std::vector<int>;

// Every pool operation holds the pool mutex.
class PoolTest : public testing::Test {
  protected:
    PoolTest() : m_lock(GetPoolMutex()) {}
    LogCapture m_log;
    CMutexLock m_lock;
};

// The registry's pools live as long as the process: each test takes block sizes that no other test and
// nothing at the library's load uses, so the tests pass in any order. A test that needs a pool in its first
// state (its growth, its layout, its exhaustion) makes a pool of its own, so that it passes again in the same
// process.
TEST_F(PoolTest, SameSizeGivesSamePoolAndKeepsItsFirstCount) {
    CPool* pool = GetPool(1004, 1024);
    EXPECT_EQ(GetPool(1004, 1024), pool);
    EXPECT_EQ(GetPool(1004, 10), pool);
    EXPECT_EQ(pool->GetChunkCounts(), Counts{1024});
    EXPECT_EQ(pool->GetNextChunkCount(), 1024);
    EXPECT_NE(GetPool(1008, 1024), pool);
}

TEST_F(PoolTest, FirstChunkIsRaisedToTheMinimumOfTheSizeClass) {
    struct Row {
        int blockSize, count, firstChunk;
    };
    for (const Row& row :
         {Row{8, 10, 1024}, Row{12, 2000, 2000}, Row{16, 10, 512}, Row{60, 10, 512}, Row{64, 10, 64},
          Row{255, 10, 64}, Row{256, 10, 16}, Row{1020, 10, 16}, Row{1024, 10, 10}, Row{4000, 3, 3}}) {
        CPool* pool = GetPool(row.blockSize, row.count);
        EXPECT_EQ(pool->GetChunkCounts(), Counts{row.firstChunk}) << row.blockSize;
        EXPECT_EQ(pool->GetCapacity(), row.firstChunk) << row.blockSize;
    }
}

TEST_F(PoolTest, GrowsWhenTheLastFreeBlockIsTakenThenByAboutAQuarter) {
    CPool own(24, 10);
    CPool* pool = &own;
    std::vector<void*> blocks;
    for (int i = 0; i < 511; ++i)
        blocks.push_back(pool->Alloc());
    EXPECT_EQ(pool->GetChunkCounts(), Counts{512});
    blocks.push_back(pool->Alloc()); // the 512th
    EXPECT_EQ(pool->GetChunkCounts(), (Counts{512, 512}));
    for (int i = 0; i < 512; ++i)
        blocks.push_back(pool->Alloc());
    EXPECT_EQ(pool->GetChunkCounts(), (Counts{650, 512, 512}));
    EXPECT_EQ(pool->GetNextChunkCount(), 825);
    EXPECT_EQ(pool->GetUsed(), 1024);

    // Blocks are distinct, 24 bytes apart within a chunk, and writable end to end.
    EXPECT_EQ(static_cast<char*>(blocks[1]) - static_cast<char*>(blocks[0]), 24);
    for (size_t i = 0; i < blocks.size(); ++i)
        std::memset(blocks[i], static_cast<int>(i), 24);
    for (size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char*>(blocks[i])[23], static_cast<unsigned char>(i)) << i;
    for (void* block : blocks)
        pool->Free(block);
    EXPECT_EQ(pool->GetUsed(), 0);
}

TEST_F(PoolTest, BelowTheReleaseThresholdFreeChunksStay) {
    CPool* pool = GetPool(32, 10);
    EXPECT_EQ(pool->GetReleaseThreshold(), 104857600 / 40);
    std::vector<void*> blocks;
    for (int i = 0; i < 600; ++i)
        blocks.push_back(pool->Alloc());
    for (void* block : blocks)
        pool->Free(block);
    EXPECT_EQ(pool->GetChunkCounts(), (Counts{512, 512}));
    EXPECT_EQ(pool->GetCapacity(), 1024);
}

TEST_F(PoolTest, AtTheReleaseThresholdAnEmptyChunkGoesWhenEnoughOthersAreFree) {
    // 100 MiB blocks: the threshold is one block, so the rule applies at once. Only address space is taken.
    const int blockSize = 104857600 - 8;
    CPool* pool = GetPool(blockSize, 1);
    ASSERT_EQ(pool->GetReleaseThreshold(), 1);
    void* first = pool->Alloc();  // chunk 1; chunk 2 is added
    void* second = pool->Alloc(); // chunk 2; chunk 3 is added
    EXPECT_EQ(pool->GetCapacity(), 3);
    pool->Free(first); // chunk 1 is empty, but only one block would stay free: kept
    EXPECT_EQ(pool->GetCapacity(), 3);
    pool->Free(second); // chunk 2 is empty and two others stay free: released
    EXPECT_EQ(pool->GetCapacity(), 2);
    EXPECT_EQ(pool->GetUsed(), 0);
    // The survivors still hand out and take back their blocks.
    void* again = pool->Alloc();
    pool->Free(again);
}

TEST_F(PoolTest, SizesOutsideTheTableLiveInTheMap) {
    CPool* pool = GetPool(262146, 2);
    EXPECT_EQ(GetPool(262146, 5), pool);
    EXPECT_NE(GetPool(262144, 2), pool);
    EXPECT_NE(GetPool(262150, 2), pool);
    void* a = pool->Alloc();
    void* b = pool->Alloc();
    pool->Free(a);
    pool->Free(b);
    EXPECT_EQ(pool->GetUsed(), 0);
    EXPECT_THROW(GetPool(0, 10), CException);
    // A new pool of such a size hands out its first chunk's blocks in order, a block size apart.
    CPool own(262146, 2);
    void* first = own.Alloc();
    void* second = own.Alloc();
    EXPECT_EQ(static_cast<char*>(second) - static_cast<char*>(first), 262146);
    own.Free(first);
    own.Free(second);
}

TEST_F(PoolTest, ForeignOrReturnedAddressesAreRefusedWithoutChange) {
    CPool* pool = GetPool(48, 10);
    void* block = pool->Alloc();
    int local = 0;
    struct Row {
        const char* what;
        void* address;
    };
    pool->Free(pool->Alloc());
    void* freed = pool->Alloc();
    pool->Free(freed);
    for (const Row& row : {Row{"foreign", &local}, Row{"inside a block", static_cast<char*>(block) + 4},
                           Row{"returned twice", freed}}) {
        EXPECT_THROW(pool->Free(row.address), CException) << row.what;
        EXPECT_EQ(pool->GetUsed(), 1) << row.what;
    }
    pool->Free(block);
    EXPECT_EQ(pool->GetUsed(), 0);
}

void* NoMemory(size_t) {
    return nullptr;
}

TEST_F(PoolTest, ExhaustionIsLoggedAndHandsOutNothingOfTheMissingChunk) {
    CPool own(3000, 2);
    CPool* pool = &own;
    void* first = pool->Alloc();
    {
        const TQZScopedLibraryAllocator noMemory(&NoMemory);
        EXPECT_THROW(pool->Alloc(), CException);
    }
    EXPECT_EQ(pool->GetUsed(), 1);
    EXPECT_EQ(pool->GetCapacity(), 2);
    const std::string log = m_log.Text();
    EXPECT_TRUE(log.starts_with("Malloc error[")) << log;
    EXPECT_NE(log.find(" bytes]: Not enough memory to extend pool\n"), std::string::npos) << log;

    // With memory back, the same call succeeds and the pool grows as usual.
    void* second = pool->Alloc();
    EXPECT_EQ(pool->GetChunkCounts(), (Counts{2, 2}));
    pool->Free(second);
    pool->Free(first);
}

TEST(PoolAllocTest, TakesThePoolMutexItself) {
    void* block = PoolAlloc(40);
    {
        CMutexLock lock(GetPoolMutex());
        EXPECT_EQ(GetPool(40, 10)->GetUsed(), 1);
    }
    PoolFree(block, 40);
    CMutexLock lock(GetPoolMutex());
    EXPECT_EQ(GetPool(40, 10)->GetUsed(), 0);
}

} // namespace
} // namespace pools_test

} // namespace kcr
