// The UI services: the headless default logs what it cannot show, a registered double receives the calls,
// and the working window's guard ends the window it showed, on the services that showed it, also when the
// work raises or other services were registered meanwhile; given services of its own, the guard shows the
// window there whatever is registered.
#include "foundation/QZUIServices.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/foundation/DebugLogCapture.h"
#include "tests/foundation/UIServicesDouble.h"

namespace QZUIServices_test {
namespace {

TEST(UIServicesTest, WithoutRegisteredServicesAMessageGoesToTheDebugLog) {
    SetUIServices(nullptr);
    DebugLogCapture log;
    GetUIServices()->ShowInfo("No recordings in this range.");
    { TQZUIWorking working("", "Loading..."); } // nothing to show: must not fail
    EXPECT_TRUE(log.Contains("No recordings in this range.")) << log.Text();
}

TEST(UIServicesTest, TheWorkingGuardEndsOnTheServicesThatStartedEvenWhenTheWorkRaises) {
    TScopedUIServices first;
    EXPECT_THROW(
        {
            TQZUIWorking working("Maps", "Loading...");
            throw std::runtime_error("load failed");
        },
        std::runtime_error);
    EXPECT_EQ(first.Services->Working(), (std::vector<std::string>{"start Maps|Loading...", "end"}));

    auto second = std::make_shared<TRecordingUIServices>();
    {
        TQZUIWorking working("", "Loading...");
        SetUIServices(second); // e.g. the shell registering while a load runs
    }
    EXPECT_EQ(first.Services->Working().size(), 4u);
    EXPECT_EQ(first.Services->Working().back(), "end");
    EXPECT_TRUE(second->Working().empty());
    GetUIServices()->ShowInfo("to the second");
    EXPECT_EQ(second->Messages(), std::vector<std::string>{"to the second"});
}

// A widget's guard goes to the services it is given, with or without registered ones.
TEST(UIServicesTest, AGuardGivenServicesShowsTheWindowThereWhateverIsRegistered) {
    auto given = std::make_shared<TRecordingUIServices>();
    SetUIServices(nullptr);
    { TQZUIWorking working(given, "Working...", "Updating list..."); }
    EXPECT_EQ(given->Working(), (std::vector<std::string>{"start Working...|Updating list...", "end"}));

    TScopedUIServices registered;
    { TQZUIWorking working(given, "", "Processing Image"); }
    EXPECT_EQ(given->Working().size(), 4u);
    EXPECT_TRUE(registered.Services->Working().empty());
    // Given none, the registered ones show it.
    { TQZUIWorking working(IQZUIServicesPtr(), "", "Loading..."); }
    EXPECT_EQ(registered.Services->Working(), (std::vector<std::string>{"start |Loading...", "end"}));
}

} // namespace

} // namespace QZUIServices_test
