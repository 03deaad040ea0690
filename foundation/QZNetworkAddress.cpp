/*
 * Builds, compares and prints server addresses, and compares identifiers for equality. Host names
 * are decoded to code points and matched without regard to case, so "Server" and "SERVER" on the
 * same port are one address.
 */
#include "foundation/QZNetworkAddress.h"

#include <cwctype>

namespace {

// Decodes UTF-8 into code points; a byte that starts no valid sequence stands for itself.
std::u32string DecodeUtf8(const std::string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0xF8 || i + size_t(extra) >= text.size()) extra = 0;
        // The shift leaves the payload bits of the lead byte. For C3 A9, extra is 1, C3 & 1F gives
        // 3, and (3 << 6) | 29 gives E9.
        char32_t cp = extra ? (c & (0x3F >> extra)) : c;
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((cc & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid) {
            cp = c;
            extra = 0;
        }
        out.push_back(cp);
        i += size_t(extra) + 1;
    }
    return out;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    const std::u32string ua = DecodeUtf8(a), ub = DecodeUtf8(b);
    // Folding works one code point at a time, so texts of different length cannot match. towlower
    // follows the C locale in force.
    if (ua.size() != ub.size()) return false;
    for (size_t i = 0; i < ua.size(); ++i)
        if (ua[i] != ub[i] && std::towlower(wint_t(ua[i])) != std::towlower(wint_t(ub[i]))) return false;
    return true;
}

} // namespace

TQZNetworkAddress NetworkAddress(const std::string& host, int32_t port) {
    return {host, port};
}

bool SameNetworkAddress(const TQZNetworkAddress& a, const TQZNetworkAddress& b) {
    return a.TCPPort == b.TCPPort && SameTextIgnoringCase(a.IP, b.IP);
}

bool DifferentNetworkAddress(const TQZNetworkAddress& a, const TQZNetworkAddress& b) {
    return !SameNetworkAddress(a, b);
}

std::string NetworkAddressToString(const TQZNetworkAddress& a) {
    return a.IP + ":" + std::to_string(a.TCPPort);
}

// True means equal; this is no ordering and cannot serve for sorting.
bool CompareServerIDs(const TGUID& a, const TGUID& b) {
    return a == b;
}
bool CompareSiteIDs(const TGUID& a, const TGUID& b) {
    return a == b;
}
