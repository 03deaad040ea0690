#include "foundation/QZSpeedMeter.h"

#include <gtest/gtest.h>

namespace QZSpeedMeter_test {
namespace {
uint32_t g_tick = 0;
uint32_t FakeTick() {
    return g_tick;
}
} // namespace

TEST(QZSpeedMeter, SteadyFeedGivesItsRateOverTheWindow) {
    for (uint32_t start : {1000000u, 0xFFFFF000u}) { // also across the wrap of the tick count
        g_tick = start;
        TQZSpeedMeter meter(2000, FakeTick);
        g_tick += 40;
        // The seed sample lies 600 s back: the first value is spread over that time.
        EXPECT_NEAR(meter.AddSample(1), 1000.0 / 600040, 1e-9);
        double rate = 0;
        for (int i = 0; i < 60; ++i) {
            g_tick += 40;
            rate = meter.AddSample(1);
        }
        EXPECT_DOUBLE_EQ(rate, 25.0) << start;
        EXPECT_DOUBLE_EQ(meter.Rate(), 25.0);
    }
}

TEST(QZSpeedMeter, SamplesInOneMillisecondGetDistinctStamps) {
    g_tick = 5000;
    TQZSpeedMeter meter(1000, FakeTick);
    meter.AddSample(10); // seed dropped on the next sample: it is older than the window
    // Same tick: stamped T + 1, so the window spans 1 ms and the newest value counts.
    EXPECT_DOUBLE_EQ(meter.AddSample(3), 3000.0);
    g_tick += 1;
    // Tick 5001 equals the newest stamp again: 5002, 2 ms after the oldest.
    EXPECT_DOUBLE_EQ(meter.AddSample(1), (3 + 1) * 1000.0 / 2);
}

TEST(QZSpeedMeter, Average) {
    TQZAverage a;
    EXPECT_DOUBLE_EQ(UpdateAverage(a, 2), 2);
    EXPECT_DOUBLE_EQ(UpdateAverage(a, 4), 3);
    EXPECT_EQ(a.Count, 2);
    ResetAverage(a);
    EXPECT_EQ(a.Count, 0);
    EXPECT_DOUBLE_EQ(a.Sum, 0);
    EXPECT_DOUBLE_EQ(UpdateAverage(a, 7), 7);
}

} // namespace QZSpeedMeter_test
