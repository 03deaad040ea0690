#pragma once
// Test helper: the bytes of RIFF/WAVE files, chunk by chunk, little-endian as the format has them.
#include <algorithm>
#include <cstdint>
#include <string>

inline std::string U16(uint16_t v) {
    return std::string{char(v & 0xFF), char(v >> 8)};
}
inline std::string U32(uint32_t v) {
    return U16(uint16_t(v)) + U16(uint16_t(v >> 16));
}

// A chunk whose size field says declaredSize (the body's size when negative).
inline std::string Chunk(const std::string& id, const std::string& body, int64_t declaredSize = -1) {
    return id + U32(uint32_t(declaredSize < 0 ? int64_t(body.size()) : declaredSize)) + body;
}

// The 16 bytes every wave format starts with.
inline std::string FormatFields(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint16_t align = uint16_t(channels * std::max(1, bits / 8));
    return U16(tag) + U16(channels) + U32(rate) + U32(rate * align) + U16(align) + U16(bits);
}

inline std::string Riff(const std::string& chunks) {
    return "RIFF" + U32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}
