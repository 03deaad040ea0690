/*
 * Checks how CStr stores its text: which lengths take a pool block and which do not, when a block
 * goes back, and that the text survives resizing, appending and copying. Pool use is judged by the
 * change in the used count around a step, not by its absolute value, since the pools are shared
 * and other strings may hold blocks too.
 */
#include "supportlib/lib/base/cstr.h"

#include <gtest/gtest.h>

#include <string>

#include "supportlib/base_exports.h"
#include "supportlib/lib/base/mutex.h"
#include "supportlib/lib/base/pools.h"
#include "tests/supportlib/log_capture.h"

namespace kcr {
namespace cstr_test {
namespace {

int UsedBlocks(int blockSize) {
    CMutexLock lock(GetPoolMutex());
    return GetPool(blockSize, 10)->GetUsed();
}

TEST(CStrTest, StorageClassFollowsTheLength) {
    struct Row {
        int length;
        int capacity;
        bool pooled;
    };
    // A pooled capacity is the block size less one for the terminator: 15 characters fit a 16-byte
    // block, 16 need 17 bytes and take 32, so the capacity is 31. From 8192 on, the capacity is
    // the length plus 200.
    for (const Row& row : {Row{1, 15, true}, Row{15, 15, true}, Row{16, 31, true}, Row{100, 127, true},
                           Row{8191, 8191, true}, Row{8192, 8392, false}, Row{10000, 10200, false}}) {
        const CStr text(std::string(static_cast<size_t>(row.length), 'a').c_str());
        EXPECT_EQ(text.GetLength(), row.length);
        EXPECT_EQ(text.GetCapacity(), row.capacity) << row.length;
        EXPECT_EQ(text.IsPooled(), row.pooled) << row.length;
        EXPECT_EQ(text.c_str()[row.length], 0);
    }
    const CStr empty;
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_EQ(empty.GetCapacity(), 0);
    EXPECT_TRUE(empty.IsPooled());
}

TEST(CStrTest, PooledStorageGoesBackToItsClass) {
    const int before16 = UsedBlocks(16);
    const int before32 = UsedBlocks(32);
    {
        CStr shortText("fifteen chars..");
        CStr longer("sixteen chars...");
        EXPECT_EQ(UsedBlocks(16), before16 + 1);
        EXPECT_EQ(UsedBlocks(32), before32 + 1);
        // Clear returns the block at once, without waiting for the destructor.
        shortText.Clear();
        EXPECT_EQ(UsedBlocks(16), before16);
        EXPECT_STREQ(shortText.c_str(), "");
    }
    EXPECT_EQ(UsedBlocks(32), before32);
}

TEST(CStrTest, ResizeKeepsTheTextAndAppendGrowsAcrossClasses) {
    CStr text("0123456789");
    text.Resize(20); // past 15: new storage, first characters kept
    EXPECT_EQ(text.View().substr(0, 10), "0123456789");
    EXPECT_EQ(text.GetCapacity(), 31);
    text.Resize(4);
    EXPECT_STREQ(text.c_str(), "0123");

    CStr grown("abc");
    grown.Append(CStr("defghijklmnopqrstuvwxyz"));
    EXPECT_STREQ(grown.c_str(), "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(grown.GetCapacity(), 31);
    // 52 characters do not fit the capacity of 31, so the text being appended lives in the very
    // storage that is replaced.
    grown.Append(grown); // itself, across a storage change
    EXPECT_EQ(grown.View(), "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(CStr("ab") + CStr("cd"), CStr("abcd"));

    CStr copy(grown);
    copy = CStr("x");
    EXPECT_STREQ(copy.c_str(), "x");
    // Assigning to the copy must leave its source at 26 + 26 characters.
    EXPECT_EQ(grown.GetLength(), 52);

    CStr sized;
    sized.SetLength(0);
    EXPECT_STREQ(sized.c_str(), "");
    sized.SetLength(40);
    EXPECT_EQ(sized.GetLength(), 40);
    EXPECT_EQ(sized.GetCapacity(), 63);
    LogCapture capture;
    EXPECT_THROW(sized.SetLength(-1), CException);
}

} // namespace
} // namespace cstr_test

} // namespace kcr
