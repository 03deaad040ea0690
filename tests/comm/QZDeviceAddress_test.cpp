/*
 * Checks the device address helpers: splitting host and port text, converting MAC addresses,
 * naming address types, formatting versions and loading IP settings from a data object. Most cases
 * sit in tables of input and expected result, and a failing row prints its input text. The tests
 * share no state and need no server, so they can run in any order.
 */
#include "comm/QZDeviceAddress.h"

#include <gtest/gtest.h>

namespace QZDeviceAddress_test {
TEST(QZDeviceAddress, SeparateIPAndTCPPort) {
    struct Row {
        const char* text;
        const char* host;
        int32_t port;
    };
    // The text after the first colon must be a number as a whole: "a:1:2" leaves "1:2", which
    // gives port 0 just as "80x" does.
    const Row rows[] = {
        {"10.1.2.3:53540", "10.1.2.3", 53540},
        {"10.1.2.3:", "10.1.2.3", 0},             // nothing after the colon
        {"camera.local:http", "camera.local", 0}, // letters after it
        {"camera.local:80x", "camera.local", 0},
        {"camera.local", "camera.local", 0}, // no colon: all host
        {"a:1:2", "a", 0},                   // split at the first colon
        {":8080", "", 8080},
        {"", "", 0},
        {"h:99999999999", "h", 0}, // out of range is no number
    };
    for (const Row& row : rows) {
        // Neither start value is an expected result, so a row passes only if the call writes both
        // outputs, even for empty text.
        std::string host = "old";
        int32_t port = -7;
        SeparateIPAndTCPPort(row.text, host, port);
        EXPECT_EQ(host, row.host) << row.text;
        EXPECT_EQ(port, row.port) << row.text;
    }
}

TEST(QZDeviceAddress, MACAddressConversionsAreInverse) {
    const TMACAddress mac{0x00, 0x1A, 0x2B, 0xFC, 0x4D, 0xE5};
    EXPECT_EQ(MACAddressToString(mac), "00-1A-2B-FC-4D-E5");
    EXPECT_EQ(MACAddressToInt64(mac), 0x001A2BFC4DE5);
    const TMACAddress cases[] = {mac, {}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x80, 0, 0, 0, 0, 1}};
    // The cases with a top byte of 0x80 or 0xFF would turn negative if that byte were
    // sign-extended while being shifted into bits 40 to 47.
    for (const TMACAddress& m : cases) {
        EXPECT_EQ(Int64ToMACAddress(MACAddressToInt64(m)), m) << MACAddressToString(m);
        EXPECT_GE(MACAddressToInt64(m), 0) << "zero-extended";
    }
    EXPECT_EQ(MACAddressToInt64({}), 0);
    EXPECT_EQ(MACAddressToInt64({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFFFFF);
    // Only the low 48 bits make the address.
    EXPECT_EQ(Int64ToMACAddress(int64_t(0x7F00001A2BFC4DE5)), mac);
    EXPECT_TRUE(IsNullMACAddress({}));
    EXPECT_FALSE(IsNullMACAddress({0, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(CompareMACAddresses(mac, Int64ToMACAddress(0x001A2BFC4DE5)));
    EXPECT_FALSE(CompareMACAddresses(mac, {0x00, 0x1A, 0x2B, 0xFC, 0x4D, 0xE4}));
}

TEST(QZDeviceAddress, AddressTypeNames) {
    EXPECT_EQ(DeviceNetworkAddressTypeToString(0), "Unknown");
    EXPECT_EQ(DeviceNetworkAddressTypeToString(1), "StaticIP");
    EXPECT_EQ(DeviceNetworkAddressTypeToString(2), "DHCP");
    EXPECT_EQ(DeviceNetworkAddressTypeToString(3), "Unknown");
    EXPECT_EQ(DeviceNetworkAddressTypeToString(-1), "Unknown");
    struct Row {
        const char* text;
        TQZDeviceNetworkAddressType type;
    };
    // Case is ignored but the whole name must match, so the prefix "DHC" stays unknown.
    const Row rows[] = {{"dhcp", dnatDHCP},      {"STATICIP", dnatStaticIP}, {"StaticIP", dnatStaticIP},
                        {"Static", dnatUnknown}, {"DHC", dnatUnknown},       {"", dnatUnknown},
                        {"unknown", dnatUnknown}};
    for (const Row& row : rows)
        EXPECT_EQ(StringToDeviceNetworkAddressType(row.text), row.type) << row.text;
}

TEST(QZDeviceAddress, VersionTexts) {
    struct Row {
        uint32_t major, minor;
        const char* text;
    };
    // Both parts are hexadecimal. The minor is padded to four digits and then loses its trailing
    // zeros, keeping at least one digit: 0x100 becomes "0100" and then "01", while 0 becomes "0".
    const Row rows[] = {
        {1, 0, "1.0"},
        {2, 0x100, "2.01"},
        {0xA0B, 0xC0D, "A0B.0C0D"},
        {0, 0, "0.0"},
        {0x1000, 0x0001, "1000.0001"},
        {0xFFFF, 0xFFFF, "FFFF.FFFF"},
        {3, 0x1230, "3.123"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DeviceVersionToString(DeviceVersion(row.major, row.minor)), row.text) << row.text;
    // The major fills the high 16 bits: 0x0001 above 0x2345 gives 0x00012345.
    EXPECT_EQ(DeviceVersion(1, 0x12345), 0x00012345u) << "the minor keeps its low 16 bits";
    EXPECT_EQ(DeviceVersionToDisplayString({DeviceVersion(2, 0x100), ""}), "v2.01");
    EXPECT_EQ(DeviceVersionToDisplayString({DeviceVersion(2, 0x100), "1742"}), "v2.01 build 1742");
}

TEST(QZDeviceAddress, LoadDeviceNetworkAddressKeepsAbsentValues) {
    TQZDeviceIPAddress address{"10.0.0.5", "255.255.0.0", "10.0.0.1"};
    IQZDataPtr data = CreateQZData();
    // Network byte order: the first number in the lowest byte.
    data->SetInteger("IP", int32_t(0x0A01A8C0)); // 192.168.1.10
    // Read from the lowest byte up, C0 A8 01 01 is 192.168.1.1. No subnet is set in the data, so
    // the address must keep its earlier one.
    data->SetInteger("Gateway", int32_t(0x0101A8C0));
    LoadDeviceNetworkAddress(address, data);
    EXPECT_EQ(address.IP, "192.168.1.10");
    EXPECT_EQ(address.Subnet, "255.255.0.0");
    EXPECT_EQ(address.Gateway, "192.168.1.1");
}

} // namespace QZDeviceAddress_test
