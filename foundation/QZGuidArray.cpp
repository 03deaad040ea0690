/*
 * Orders GUIDs and treats a plain vector of them as a list or a set. The searches are linear and
 * rest on GUID equality, not on CompareGUID, so arrays need not be sorted. Membership tests,
 * distinct adding and removal by value all go through GetGUIDIndexInGUIDArray, whose -1 means
 * absent. There is no locking, so a caller that shares an array between threads must guard it.
 */
#include "foundation/QZGuidArray.h"

#include <algorithm>

#include "foundation/QZBaseException.h"
#include "foundation/QZFormat.h"

namespace {

// The cast to signed gives the order its odd shape: FF FF FF FF becomes -1 and sorts before 00 00
// 00 00, which is 0.
int32_t BigEndianGroup(const uint8_t* bytes) {
    return int32_t(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
}

// Compares instead of subtracting, since the difference of two 32-bit values can overflow and give
// the wrong sign.
template <class T> int CompareNumbers(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

int CompareGUID(const TGUID& a, const TGUID& b) {
    if (int r = CompareNumbers(a.D1, b.D1)) return r;
    if (int r = CompareNumbers(a.D2, b.D2)) return r;
    if (int r = CompareNumbers(a.D3, b.D3)) return r;
    if (int r = CompareNumbers(BigEndianGroup(a.D4), BigEndianGroup(b.D4))) return r;
    return CompareNumbers(BigEndianGroup(a.D4 + 4), BigEndianGroup(b.D4 + 4));
}

bool IsGUIDInGUIDArray(const TGUIDArray& array, const TGUID& guid) {
    return GetGUIDIndexInGUIDArray(array, guid) >= 0;
}

bool IsGUIDArrayInGUIDArray(const TGUIDArray& a, const TGUIDArray& b) {
    // An empty a gives true for any b.
    return std::all_of(a.begin(), a.end(), [&](const TGUID& g) { return IsGUIDInGUIDArray(b, g); });
}

bool IsEqualGUIDArrays(const TGUIDArray& a, const TGUIDArray& b) {
    // [A, B] and [B, A] count as equal; the length test alone rejects [A, B] against [A, B, C].
    return a.size() == b.size() && IsGUIDArrayInGUIDArray(a, b);
}

int32_t GetGUIDIndexInGUIDArray(const TGUIDArray& array, const TGUID& guid) {
    auto it = std::find(array.begin(), array.end(), guid);
    return it == array.end() ? -1 : int32_t(it - array.begin());
}

int32_t AddGUIDToGUIDArray(TGUIDArray& array, const TGUID& guid) {
    array.push_back(guid);
    return int32_t(array.size()) - 1;
}

int32_t AddGUIDToGUIDArrayDistinct(TGUIDArray& array, const TGUID& guid) {
    int32_t index = GetGUIDIndexInGUIDArray(array, guid);
    return index >= 0 ? index : AddGUIDToGUIDArray(array, guid);
}

void AddGUIDArrayToGUIDArrayDistinct(TGUIDArray& a, const TGUIDArray& b) {
    // The search sees what earlier rounds appended, so a GUID repeated in b is added once.
    for (const TGUID& g : b)
        AddGUIDToGUIDArrayDistinct(a, g);
}

void RemoveGUIDFromGUIDArray(TGUIDArray& array, int32_t index) {
    // The negative test comes first, because a cast of -1 to size_t would give a huge number.
    if (index < 0 || size_t(index) >= array.size())
        throw EQZSysUtils(Format("RemoveGUIDFromGUIDArray: Index out of bound (%d)", {index}));
    // Later GUIDs move down by one, so indexes a caller kept past this point no longer fit.
    array.erase(array.begin() + index);
}

int32_t RemoveGUIDFromGUIDArray(TGUIDArray& array, const TGUID& guid) {
    int32_t index = GetGUIDIndexInGUIDArray(array, guid);
    if (index >= 0) RemoveGUIDFromGUIDArray(array, index);
    return index;
}
