/*
 * Checks how TCArray picks its storage and keeps its elements through growth, deletion, copying
 * and shrinking. Pool use is read from the counters of the library's shared pools before, during
 * and after an array's life.
 */
#include "supportlib/lib/base/array.h"

#include <gtest/gtest.h>

#include <string>

#include "supportlib/lib/base/mutex.h"
#include "supportlib/lib/base/pools.h"

namespace kcr {
namespace array_test {
namespace {

int UsedBlocks(int blockSize) {
    CMutexLock lock(GetPoolMutex());
    return GetPool(blockSize, 10)->GetUsed();
}

// The size of a data-tree item.
struct Item96 {
    unsigned char bytes[96];
};

TEST(TCArrayTest, StorageClassFollowsTheCount) {
    struct Row {
        int count, capacity;
        bool pooled;
    };
    // Pooled capacities start at 16 and double: 17 elements get room for 32. At 8193 the array
    // leaves the pools and gets exactly the count asked for.
    for (const Row& row : {Row{1, 16, true}, Row{16, 16, true}, Row{17, 32, true}, Row{8192, 8192, true},
                           Row{8193, 8193, false}}) {
        TCArray<int> array;
        array.Reserve(row.count);
        EXPECT_EQ(array.GetCapacity(), row.capacity) << row.count;
        EXPECT_EQ(array.IsPooled(), row.pooled) << row.count;
    }
    const int before = UsedBlocks(32 * 96);
    {
        TCArray<Item96> items;
        // 17 items get room for 32, and 32 * 96 = 3072 bytes, so one block of the 3072 pool is
        // taken until the array goes.
        items.SetCount(17);
        EXPECT_EQ(UsedBlocks(3072), before + 1);
    }
    EXPECT_EQ(UsedBlocks(3072), before);
}

TEST(TCArrayTest, GrowingKeepsEveryElement) {
    TCArray<std::string> texts;
    for (int i = 0; i < 40; ++i)
        texts.Add("text " + std::to_string(i));
    texts.Add(texts[0]); // an element of itself while it grows
    ASSERT_EQ(texts.GetCount(), 41);
    EXPECT_EQ(texts.GetCapacity(), 64);
    EXPECT_EQ(texts[39], "text 39");
    EXPECT_EQ(texts[40], "text 0");
    texts.Delete(0);
    EXPECT_EQ(texts[0], "text 1");
    EXPECT_EQ(texts.GetCount(), 40);

    TCArray<std::string> copy(texts);
    texts.Clear();
    EXPECT_EQ(texts.GetCount(), 0);
    EXPECT_EQ(texts.GetCapacity(), 0);
    // Deleting "text 0" from the front moved the rest down by one, so "text 39" is at 38. The copy
    // keeps it after the source is cleared, so the two share no elements.
    EXPECT_EQ(copy[38], "text 39");
    copy.SetCount(2);
    EXPECT_EQ(copy.GetCount(), 2);
    EXPECT_EQ(copy[1], "text 2");
}

} // namespace
} // namespace array_test

} // namespace kcr
