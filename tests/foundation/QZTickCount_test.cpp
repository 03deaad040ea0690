#include "foundation/QZTickCount.h"

#include <gtest/gtest.h>

namespace QZTickCount_test {
namespace {
uint32_t g_tick = 0;
uint32_t FakeTick() {
    return g_tick;
}
} // namespace

TEST(QZTickCount, CountsTheWrapsOfTheThirtyTwoBitCount) {
    SetTickCountSource(FakeTick);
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
    SetTickCountSource(nullptr);
}

} // namespace QZTickCount_test
