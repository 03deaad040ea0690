#include "foundation/QZTickCount.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace QZTickCount_test {
namespace {
uint32_t g_tick = 0;
uint32_t FakeTick() {
    return g_tick;
}
} // namespace

TEST(QZTickCount, CountsTheWrapsOfTheThirtyTwoBitCount) {
    TQZScopedTickCountSource fake(FakeTick);
    g_tick = 0xFFFFFFF0;
    InitTickCount64();
    EXPECT_EQ(GetTickCount64(), 0xFFFFFFF0LL);
    g_tick = 16;
    EXPECT_EQ(GetTickCount64(), 0x100000010LL);
    EXPECT_EQ(GetTickCount64(), 0x100000010LL); // an unchanged count is no wrap
    g_tick = 0xFFFFFFFF;
    EXPECT_EQ(GetTickCount64(), 0x1FFFFFFFFLL);
    g_tick = 0;
    EXPECT_EQ(GetTickCount64(), 0x200000000LL);
}

// A test's clock is the tick's source only while its scoped object lives: nested sources answer in turn,
// each one gone gives the clock back to the one before (also when its scope ends by an exception), and the
// last one gone leaves the real clock.
TEST(QZTickCount, NestedSourcesUnwindInOrder) {
    const uint32_t before = GetTickCount();
    {
        TQZScopedTickCountSource outer([] { return uint32_t(7); });
        EXPECT_EQ(GetTickCount(), 7u);
        {
            TQZScopedTickCountSource inner([] { return uint32_t(0xFFFFFFFF); });
            EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
            try {
                TQZScopedTickCountSource failing([] { return uint32_t(3); });
                EXPECT_EQ(GetTickCount(), 3u);
                throw std::runtime_error("leaves the scope");
            } catch (const std::runtime_error&) {
            }
            EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
        }
        EXPECT_EQ(GetTickCount(), 7u);
        // A null source inside a test's clock is the real clock for a while.
        {
            TQZScopedTickCountSource real(nullptr);
            const uint32_t now = GetTickCount();
            EXPECT_LE(uint32_t(now - before), 3600000u);
        }
        EXPECT_EQ(GetTickCount(), 7u);
    }
    // The real clock again: it has not gone back since before the test's clocks.
    EXPECT_LE(uint32_t(GetTickCount() - before), 3600000u);
}

} // namespace QZTickCount_test
