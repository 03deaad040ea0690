/*
 * Turns bytes into spaced lowercase hex text and back, and copies a memory block into a byte
 * vector, so that tests can compare whole layouts as values.
 */
#pragma once
// Hex helpers for byte-layout assertions.
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/QZData.h"

inline std::string ToHex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        // Four characters hold the longest piece: a space, two digits and the terminator.
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}
inline std::string ToHex(const TBytes& bytes) {
    return ToHex(bytes.data(), bytes.size());
}

inline TBytes FromHex(std::string_view hex) {
    TBytes out;
    int high = -1;
    for (char c : hex) {
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        // Anything but a hex digit is skipped, so "40 0e" gives 0x40 and 0x0e; an unpaired last
        // digit is dropped.
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline TBytes Bytes(const IQZMemPtr& mem) {
    return TBytes(mem->GetPtr(), mem->GetPtr() + mem->GetSize());
}
