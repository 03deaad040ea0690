// The strict dotted IPv4 form the device dialogs and the test server's device requests share.
#include "foundation/QZIPv4.h"

#include <gtest/gtest.h>

namespace QZIPv4_test {
namespace {

TEST(QZIPv4, OnlyFourNumbersUpTo255WithAtMostThreeDigitsPass) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.30", true},    {"0.0.0.0", true},
        {"255.255.255.255", true}, {"192.168.1.300", false},
        {"10.0.0", false},         {"10.0.0.1.7", false},
        {"10..0.1", false},        {".10.0.1", false},
        {"10.0.0.1.", false},      {"", false},
        {"0001.0.0.1", false},     {" 10.0.0.1", false},
        {"10.0.0.5a", false},      {"camera-5.local", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsStrictIPv4(text), valid) << text;
}

} // namespace
} // namespace QZIPv4_test
