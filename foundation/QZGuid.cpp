// GUID helpers: creation, null test, text and binary forms.
#include "foundation/QZGuid.h"

#include <random>

#include "foundation/QZFormat.h"

namespace {

// Each thread gets its own engine, so callers need no lock.
std::mt19937_64& GuidRandom() {
    // Seeded once per thread from the system's entropy source; GUIDs need uniqueness, not secrecy.
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    return engine;
}

// Accepts both letter cases; -1 marks any other character, which ReadHex turns into false.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[pos]; false on any non-hex character.
bool ReadHex(std::string_view text, size_t pos, int digits, uint64_t& value) {
    // There is no bounds check here: the caller must have made sure that pos + digits lies within
    // the text, as TryStrToGUID does with its length test.
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int v = HexValue(text[pos + i]);
        if (v < 0) return false;
        // Each digit moves the earlier ones up by four bits: "1A" gives 1, then 0x10 | 10 = 0x1A.
        value = (value << 4) | uint64_t(v);
    }
    return true;
}

} // namespace

void CreateNewGUID(TGUID& guid) {
    uint64_t a = GuidRandom()();
    uint64_t b = GuidRandom()();
    guid.D1 = uint32_t(a);
    guid.D2 = uint16_t(a >> 32);
    // The mask clears the top four bits before 4 is set there, so the third text group reads 4XXX.
    guid.D3 = uint16_t(((a >> 48) & 0x0FFF) | 0x4000); // version 4
    for (int i = 0; i < 8; ++i)
        guid.D4[i] = uint8_t(b >> (8 * i));
    // Keeps the six low random bits and forces the top two to 10, which leaves a byte in
    // 0x80..0xBF.
    guid.D4[0] = uint8_t((guid.D4[0] & 0x3F) | 0x80); // RFC 4122 variant
}

TGUID CreateNewGUID() {
    TGUID guid;
    CreateNewGUID(guid);
    return guid;
}

bool IsNullGUID(const TGUID& guid) {
    return guid == GUID_NULL;
}

std::string GUIDToName(const TGUID& g) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s = "{";
    // Writes the highest digit first and keeps leading zeros, so put(0x1A, 4) appends "001A" and
    // the text length stays fixed.
    auto put = [&](uint64_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            s += kHex[(v >> (4 * i)) & 0xF];
    };
    put(g.D1, 8);
    s += '-';
    put(g.D2, 4);
    s += '-';
    put(g.D3, 4);
    s += '-';
    put(g.D4[0], 2);
    put(g.D4[1], 2);
    s += '-';
    for (int i = 2; i < 8; ++i)
        put(g.D4[i], 2);
    s += '}';
    return s;
}

bool TryStrToGUID(std::string_view t, TGUID& guid) {
    // The length test has to come first: it stops the evaluation before a shorter text is indexed.
    if (t.size() != 38 || t[0] != '{' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-' ||
        t[37] != '}')
        return false;
    uint64_t v = 0;
    TGUID g;
    if (!ReadHex(t, 1, 8, v)) return false;
    g.D1 = uint32_t(v);
    if (!ReadHex(t, 10, 4, v)) return false;
    g.D2 = uint16_t(v);
    if (!ReadHex(t, 15, 4, v)) return false;
    g.D3 = uint16_t(v);
    // Text offsets of the D4 bytes; the step from 22 to 25 skips the dash at 24.
    static const size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(t, kByteAt[i], 2, v)) return false;
        g.D4[i] = uint8_t(v);
    }
    // Assigned only after every group converted, so a malformed text leaves the caller's value as
    // it was.
    guid = g;
    return true;
}

TGUID NameToGUID(std::string_view text) {
    TGUID guid;
    if (!TryStrToGUID(text, guid)) throw EConvertError(Format("'%s' is not a valid GUID value", {text}));
    return guid;
}

void GUIDToBytes(const TGUID& g, uint8_t out[16]) {
    // Shifting fixes the byte order whatever the host uses: D1 = 0x11223344 is stored as 44 33 22
    // 11.
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(g.D1 >> (8 * i));
    out[4] = uint8_t(g.D2);
    out[5] = uint8_t(g.D2 >> 8);
    out[6] = uint8_t(g.D3);
    out[7] = uint8_t(g.D3 >> 8);
    std::memcpy(out + 8, g.D4, 8);
}

TGUID GUIDFromBytes(const uint8_t in[16]) {
    TGUID g;
    // The casts come before the shifts because a plain byte is promoted to signed int, where a
    // shift by 24 could reach the sign bit.
    g.D1 = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
    g.D2 = uint16_t(in[4] | in[5] << 8);
    g.D3 = uint16_t(in[6] | in[7] << 8);
    std::memcpy(g.D4, in + 8, 8);
    return g;
}
