/*
 * Orders GUIDs for the sorted GUID list by laying each out as 16 bytes and comparing the halves as
 * signed numbers, and raises the sorted lists' errors.
 */
#include "foundation/QZSortedList.h"

namespace {

// Starts at the highest byte, so bytes 01 02 followed by zeros give 0x0201.
int64_t LittleEndianInt64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return int64_t(value);
}

// The GUID's binary form: D1, D2, D3 little-endian, then D4.
void GUIDBytes(const TGUID& guid, uint8_t bytes[16]) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(guid.D1 >> (8 * i));
    bytes[4] = uint8_t(guid.D2);
    bytes[5] = uint8_t(guid.D2 >> 8);
    bytes[6] = uint8_t(guid.D3);
    bytes[7] = uint8_t(guid.D3 >> 8);
    std::memcpy(bytes + 8, guid.D4, 8);
}

int CompareInt64(int64_t a, int64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

int CompareSortedListGUID(const TGUID& a, const TGUID& b) {
    uint8_t x[16];
    uint8_t y[16];
    GUIDBytes(a, x);
    GUIDBytes(b, y);
    // The second half decides only on a tie. D3 tops the first half, so a D3 of 0x8000 sorts
    // before 0.
    if (int c = CompareInt64(LittleEndianInt64(x), LittleEndianInt64(y))) return c;
    return CompareInt64(LittleEndianInt64(x + 8), LittleEndianInt64(y + 8));
}

void RaiseSortedListOperationError() {
    throw Exception("Operation not allowed on sorted list");
}

void RaiseSortedListDuplicateError() {
    throw Exception("List does not allow duplicates");
}
