/*
 * Converts the identity values of a device between numbers and text. The functions keep no state
 * and share a few local helpers: text that does not parse gives a default instead of an error, and
 * unknown address types fall back to the first name of the table. The two converters between MAC
 * addresses and 48-bit numbers undo each other, and version texts are made of two four-digit
 * hexadecimal halves that are then trimmed.
 */
#include "comm/QZDeviceAddress.h"

#include <charconv>

#include "foundation/QZSysUtils.h"

namespace {

// Indexed by the enum value, so the order must follow TQZDeviceNetworkAddressType; both
// conversions stop at dnatDHCP, the last entry.
constexpr std::string_view kAddressTypeNames[] = {"Unknown", "StaticIP", "DHCP"};

bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A whole-text decimal integer with an optional sign; def when the text is anything else or out of range.
int32_t StrToIntDef(std::string_view text, int32_t def) {
    // from_chars accepts a '-' but no '+', so a plus sign is dropped first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return def;
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return def;
    return value;
}

std::string Hex4(uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i) {
        text[size_t(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

} // namespace

uint32_t DeviceVersion(uint32_t major, uint32_t minor) {
    return (major << 16) | (minor & 0xFFFF);
}

// "dev:4001" gives host "dev" and port 4001; "dev:x" keeps the host and gives port 0.
void SeparateIPAndTCPPort(std::string_view text, std::string& host, int32_t& port) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        host = std::string(text);
        port = 0;
        return;
    }
    host = std::string(text.substr(0, colon));
    port = StrToIntDef(text.substr(colon + 1), 0);
}

std::string MACAddressToString(const TMACAddress& mac) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(17);
    for (size_t i = 0; i < mac.size(); ++i) {
        if (i > 0) text += '-';
        text += kDigits[mac[i] >> 4];
        text += kDigits[mac[i] & 0xF];
    }
    return text;
}

int64_t MACAddressToInt64(const TMACAddress& mac) {
    uint64_t value = 0;
    for (uint8_t b : mac)
        value = (value << 8) | b;
    return int64_t(value);
}

TMACAddress Int64ToMACAddress(int64_t value) {
    TMACAddress mac{};
    uint64_t bits = uint64_t(value);
    // Byte 5 takes the lowest eight bits, so the filling runs backwards: 0x1A2B becomes
    // 00-00-00-00-1A-2B.
    for (int i = 5; i >= 0; --i) {
        mac[size_t(i)] = uint8_t(bits & 0xFF);
        bits >>= 8;
    }
    return mac;
}

bool CompareMACAddresses(const TMACAddress& a, const TMACAddress& b) {
    return a == b;
}

bool IsNullMACAddress(const TMACAddress& mac) {
    return mac == TMACAddress{};
}

std::string DeviceNetworkAddressTypeToString(int32_t type) {
    // Mapped before it indexes the table, which has no entry for -1 or 3.
    if (type < 0 || type > dnatDHCP) type = dnatUnknown;
    return std::string(kAddressTypeNames[type]);
}

TQZDeviceNetworkAddressType StringToDeviceNetworkAddressType(std::string_view text) {
    for (int32_t i = 0; i <= dnatDHCP; ++i)
        if (SameTextAscii(text, kAddressTypeNames[i])) return TQZDeviceNetworkAddressType(i);
    return dnatUnknown;
}

void LoadDeviceNetworkAddress(TQZDeviceIPAddress& address, const IQZDataPtr& data) {
    const auto load = [&data](std::string& text, std::string_view name) {
        // The current text becomes a number so that it can serve as the default when the name is
        // absent.
        const uint32_t current = IPToCardinal(text);
        text = IPToString(uint32_t(data->GetInteger(name, int32_t(current))));
    };
    load(address.IP, "IP");
    load(address.Subnet, "Subnet");
    load(address.Gateway, "Gateway");
}

// Each trim loop stops after three digits, so one digit stays on either side and 0 gives "0.0".
// 0x00120034 gives "12.0034": leading zeros of the minor are kept because they carry its value.
std::string DeviceVersionToString(uint32_t version) {
    std::string major = Hex4(version >> 16);
    std::string minor = Hex4(version & 0xFFFF);
    for (int i = 0; i < 3 && minor.back() == '0'; ++i)
        minor.pop_back();
    for (int i = 0; i < 3 && major.front() == '0'; ++i)
        major.erase(0, 1);
    return major + "." + minor;
}

std::string DeviceVersionToDisplayString(const TQZFirmwareVersion& version) {
    std::string text = "v" + DeviceVersionToString(version.Version);
    if (!version.Build.empty()) text += " build " + version.Build;
    return text;
}
