#pragma once
// Small conversions for the network identity of a device: MAC addresses, the device's own IP
// configuration, "host:port" texts, address types and firmware versions. The device record, the device
// configuration link and the device pages share them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QZData.h"

// Six bytes, most significant first.
using TMACAddress = std::array<uint8_t, 6>;
using TMACAddressArray = std::vector<TMACAddress>;

// Each a dotted IPv4 text.
struct TQZDeviceIPAddress {
    std::string IP;
    std::string Subnet;
    std::string Gateway;
};

struct TQZFirmwareVersion {
    uint32_t Version = 0; // major in the high 16 bits, minor in the low 16 bits
    std::string Build;    // may be empty
};

// How a device gets its address; the names are the texts shown and stored.
enum TQZDeviceNetworkAddressType : int32_t { dnatUnknown = 0, dnatStaticIP = 1, dnatDHCP = 2 };

uint32_t DeviceVersion(uint32_t major, uint32_t minor);
// Splits at the first ':': host := the part before, port := the number after it, 0 when nothing follows or
// it is no number. Without ':' the whole text is the host and port := 0.
void SeparateIPAndTCPPort(std::string_view text, std::string& host, int32_t& port);

// "00-1A-2B-3C-4D-5E": two upper-case hexadecimal digits a byte, joined by '-'.
std::string MACAddressToString(const TMACAddress& mac);
// The 48-bit number with byte 0 most significant, zero-extended.
int64_t MACAddressToInt64(const TMACAddress& mac);
// The inverse of MACAddressToInt64; bits above 47 are ignored.
TMACAddress Int64ToMACAddress(int64_t value);
bool CompareMACAddresses(const TMACAddress& a, const TMACAddress& b);
bool IsNullMACAddress(const TMACAddress& mac);

// "Unknown", "StaticIP", "DHCP"; any other value is "Unknown".
std::string DeviceNetworkAddressTypeToString(int32_t type);
// The type whose name equals the text ignoring case; dnatUnknown when none does.
TQZDeviceNetworkAddressType StringToDeviceNetworkAddressType(std::string_view text);

// Reads the integers "IP", "Subnet" and "Gateway" (32-bit addresses in network byte order; each defaults
// to the record's current text) and stores each back as dotted text.
void LoadDeviceNetworkAddress(TQZDeviceIPAddress& address, const IQZDataPtr& data);

// Major and minor as four hexadecimal digits each, joined by '.', with up to three trailing zeros of the
// minor and up to three leading zeros of the major removed: 0x00010000 -> "1.0", 0x00020100 -> "2.01".
std::string DeviceVersionToString(uint32_t version);
// "v" + DeviceVersionToString, then " build " + Build when Build is not empty.
std::string DeviceVersionToDisplayString(const TQZFirmwareVersion& version);
