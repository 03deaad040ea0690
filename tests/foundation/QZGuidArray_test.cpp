/*
 * Checks the ordering of GUIDs and the helpers that treat a plain array of them as a list or a
 * set. The comparison is run in both directions for each row, so it must be antisymmetric. The
 * array tests follow one array through adding and removing, where each expected index depends on
 * the calls before it.
 */
#include "foundation/QZGuidArray.h"

#include <gtest/gtest.h>

#include "foundation/QZBaseException.h"

namespace QZGuidArray_test {
namespace {

// Sets the first three fields and the first byte of each four-byte half of D4, b8 being D4[0] and
// b12 being D4[4]. The other bytes are zero.
TGUID G(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t b8, uint8_t b12 = 0) {
    return TGUID{d1, d2, d3, {b8, 0, 0, 0, b12, 0, 0, 0}};
}

const TGUID kZero{};

TEST(CompareGUID, OrdersFieldByField) {
    struct Row {
        const char* name;
        TGUID a;
        TGUID b;
        int expected;
    };
    // D1 to D3 compare unsigned, but bytes 8-11 and 12-15 compare as signed groups led by their
    // first byte. So 0x80 in byte 8 makes its group negative and sorts it before zero, while
    // 0x80000000 in D1 sorts after 1.
    const Row rows[] = {
        {"equal", G(1, 2, 3, 4, 5), G(1, 2, 3, 4, 5), 0},
        {"byte 8 of 0x80 sorts before 0x00 (signed group)", G(0, 0, 0, 0x80), kZero, -1},
        {"byte 12 of 0x80 sorts before 0x00 (signed group)", G(0, 0, 0, 0, 0x80), kZero, -1},
        {"D1 0x00000001 after zero", G(1, 0, 0, 0), kZero, 1},
        {"D1 0x80000000 after 0x00000001 (unsigned)", G(0x80000000u, 0, 0, 0), G(1, 0, 0, 0), 1},
        {"D2 0x8000 after 0x0001 (unsigned)", G(0, 0x8000, 0, 0), G(0, 1, 0, 0), 1},
        {"D3 0x8000 after zero (unsigned)", G(0, 0, 0x8000, 0), kZero, 1},
        {"D1 decides before D2", G(1, 0, 0, 0), G(0, 0xFFFF, 0, 0), 1},
        {"bytes 8-11 decide before 12-15", G(0, 0, 0, 1, 0x80), G(0, 0, 0, 0, 0x7F), 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CompareGUID(row.a, row.b), row.expected) << row.name;
        EXPECT_EQ(CompareGUID(row.b, row.a), -row.expected) << row.name << " (swapped)";
    }
}

TEST(GUIDArray, MembershipAndEquality) {
    const TGUID a = G(1, 0, 0, 0), b = G(2, 0, 0, 0), c = G(3, 0, 0, 0);
    EXPECT_TRUE(IsGUIDInGUIDArray({a, b}, b));
    EXPECT_FALSE(IsGUIDInGUIDArray({}, a));
    // Each element of the first array is looked up on its own, so a may occur twice there and once
    // in the second.
    EXPECT_TRUE(IsGUIDArrayInGUIDArray({a, a}, {b, a}));
    EXPECT_FALSE(IsGUIDArrayInGUIDArray({a, c}, {a, b}));
    // Repetitions are not compared beyond the length.
    EXPECT_TRUE(IsEqualGUIDArrays({a, a, b}, {a, b, b}));
    EXPECT_FALSE(IsEqualGUIDArrays({a, b}, {a, b, b}));
    EXPECT_FALSE(IsEqualGUIDArrays({a, c}, {a, b}));
    // With duplicates the first position is returned.
    EXPECT_EQ(GetGUIDIndexInGUIDArray({a, b, b}, b), 1);
    EXPECT_EQ(GetGUIDIndexInGUIDArray({a}, c), -1);
}

TEST(GUIDArray, AddingAndRemoving) {
    const TGUID a = G(1, 0, 0, 0), b = G(2, 0, 0, 0), c = G(3, 0, 0, 0);
    TGUIDArray array;
    EXPECT_EQ(AddGUIDToGUIDArray(array, a), 0);
    EXPECT_EQ(AddGUIDToGUIDArray(array, a), 1);
    // The distinct form returns the index of the entry already there, and appends only when there
    // is none.
    EXPECT_EQ(AddGUIDToGUIDArrayDistinct(array, a), 0);
    EXPECT_EQ(AddGUIDToGUIDArrayDistinct(array, b), 2);
    // b is already present and the second c meets the first, so just one c is appended.
    AddGUIDArrayToGUIDArrayDistinct(array, {c, b, c});
    EXPECT_EQ(array, (TGUIDArray{a, a, b, c}));

    EXPECT_EQ(RemoveGUIDFromGUIDArray(array, b), 2);
    EXPECT_EQ(RemoveGUIDFromGUIDArray(array, b), -1);
    // An integer argument removes by position: the first a goes and the second one stays.
    RemoveGUIDFromGUIDArray(array, 0);
    EXPECT_EQ(array, (TGUIDArray{a, c}));
}

TEST(GUIDArray, RemoveByIndexOutsideTheArrayRaises) {
    TGUIDArray array{G(1, 0, 0, 0), G(2, 0, 0, 0)};
    // For two elements, 2 is the first index past the end and -1 the last one before the start.
    for (int32_t index : {2, -1}) {
        try {
            RemoveGUIDFromGUIDArray(array, index);
            ADD_FAILURE() << "no exception for " << index;
        } catch (const EQZSysUtils& e) {
            EXPECT_EQ(e.Message(),
                      "RemoveGUIDFromGUIDArray: Index out of bound (" + std::to_string(index) + ")");
        }
    }
    EXPECT_EQ(array.size(), 2u);
}

} // namespace

} // namespace QZGuidArray_test
