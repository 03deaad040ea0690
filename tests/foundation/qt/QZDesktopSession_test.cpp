/*
 * Checks the desktop-facing helpers with no D-Bus to talk to. Both bus addresses are pointed at a
 * socket path that doesn't exist during static initialization, before the application object is
 * made. The tests then call the objects directly or serve the event loop until a timer has fired.
 */
#include "foundation/qt/QZDesktopSession.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <deque>
#include "tests/main/QZTestApp.h"

#include "tests/support/QZTestWait.h"

namespace QZDesktopSession_test {
namespace {

TEST(TQZDBusSystemParameters, WithoutASessionBusNothingIsInhibitedAndNothingFails) {
    TQZDBusSystemParameters parameters;
    parameters.Disable();
    EXPECT_EQ(parameters.InhibitionCount(), 0u);
    parameters.Restore();
}

TEST(TQZPowerEventSource, SleepAndResumeReachThePowerHooks) {
    std::vector<uint32_t> events;
    TQZAdvancedPowerManagement hook([&](TQZAdvancedPowerManagement*, uint32_t code, intptr_t&) {
        events.push_back(code);
        return true;
    });
    TQZPowerEventSource source; // no system bus here: the slot is driven directly
    // True announces the sleep and false the wake-up, which the hook sees as suspend and then
    // resume.
    source.PrepareForSleep(true);
    source.PrepareForSleep(false);
    EXPECT_EQ(events, (std::vector<uint32_t>{PBT_APMSUSPEND, PBT_APMRESUMESUSPEND}));
}

TEST(TQZPUUsageTimer, SamplesTheMeterOnTheOwnersThread) {
    int samples = 0;
    TQZPUUsageMeter meter(
        [&](int64_t& systemTime, int64_t& idleTime) {
            // A plain int is enough because the timer samples on this thread, while WaitServing
            // runs its events.
            ++samples;
            systemTime = samples * 1000;
            idleTime = 0;
            return true;
        },
        1);
    TQZPUUsageTimer timer(meter, 1);
    ASSERT_TRUE(qztest::WaitServing([&] { return samples >= 3; }));
    // System time grows by 1000 per sample and idle time stays at 0, so the whole interval counts
    // as busy: 100 percent.
    EXPECT_DOUBLE_EQ(meter.LastUsage(), 100.0);
}

} // namespace

namespace {
// A test never talks to the desktop it happens to run in: set before the program makes its application
// object.
[[maybe_unused]] const bool kNoDesktopBus = [] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qz-test-bus", 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qz-test-bus", 1);
    return true;
}();
} // namespace

QZ_TEST_APPLICATION(QCoreApplication, qz::test::kCoreTestApp)

} // namespace QZDesktopSession_test
