// The reference-counted data tree: names, lookup, sharing and copying, and the conversions to and from the
// option tree.
#include "supportlib/refdataobj.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

#include "supportlib/base_exports.h"
#include "supportlib/lib/base/mutex.h"
#include "supportlib/lib/base/pools.h"
#include "supportlib/qzdata.h"

namespace refdataobj_test {
using kcr::CQZData;
using kcr::CQZMem;
using kcr::CRefDataObj;
using kcr::TCRefPtr;

namespace {

// The returned pointer is the tree's only holder, so a new tree starts with a reference count of
// 1.
TCRefPtr<CRefDataObj> NewTree() {
    return TCRefPtr<CRefDataObj>(new CRefDataObj);
}

CQZMem BlockOf(const std::string& bytes) {
    CQZMem block(static_cast<int>(bytes.size()));
    std::memcpy(block.GetPtr(), bytes.data(), bytes.size());
    return block;
}

// The length comes from the block, not from a terminator, so zero bytes inside the data are kept.
std::string BytesOf(const CQZMem& block) {
    return std::string(reinterpret_cast<const char*>(block.GetPtr()), size_t(block.GetSize()));
}

// Each byte takes two digits and a space, which with the terminator fills the four chars of part.
// The last space is removed, and no bytes give an empty string.
std::string Hex(const unsigned char* bytes, size_t size) {
    std::string out;
    char part[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(part, sizeof part, "%02X ", bytes[i]);
        out += part;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Counts the blocks in use in the pool that serves objects of this size, with the pool mutex held
// while reading. Other users of the pool may be counted too, so only the difference between two
// calls means something.
int UsedObjectBlocks() {
    kcr::CMutexLock lock(kcr::GetPoolMutex());
    return kcr::GetPool(static_cast<int>(sizeof(CRefDataObj)), 1024)->GetUsed();
}

} // namespace

// Underscores are dropped, and the first letter and each letter after an underscore become upper
// case; the rest stays as given. So "motion_percent_restore_" turns into "MotionPercentRestore".
TEST(RefDataNames, AreNormalisedWhenItemsAreMade) {
    struct Row {
        const char* name;
        const char* normalised;
    } rows[] = {
        {"sensitivity_", "Sensitivity"},
        {"motion_percent_restore_", "MotionPercentRestore"},
        {"is_dbg_", "IsDbg"},
        {"violation_time_ms_", "ViolationTimeMs"},
        {"PixelFormat", "PixelFormat"},
        {"pixelFormat", "PixelFormat"},
        {"a__b", "AB"},
        {"_x", "X"},
        {"ALL_CAPS", "ALLCAPS"}, // nothing is lower-cased
        {"", ""},
    };
    auto tree = NewTree();
    for (const Row& row : rows) {
        tree->AddInt(row.name, 1);
        // New items go to the end, so the last index is the one just added.
        EXPECT_EQ(tree->GetNameAt(tree->GetCount() - 1), row.normalised) << row.name;
    }
    // An index equal to the count is already past the end. Asking for a name there throws, unlike
    // the value getters, which answer with neutral values.
    EXPECT_THROW(tree->GetNameAt(tree->GetCount()), kcr::CException);
}

// The key is normalised like the stored names and then compared as a whole: "_a_" becomes "A",
// while "Pixel" does not match as a mere prefix. Of two items named "A" the first, index 1, is
// found.
TEST(RefDataNames, FindIndexComparesNormalisedNamesIgnoringCase) {
    auto tree = NewTree();
    tree->AddInt("PixelFormat", 1);
    tree->AddInt("A", 2);
    tree->AddInt("A", 3);
    EXPECT_EQ(tree->GetCount(), 3) << "adding does not replace an item of the same name";
    struct Row {
        const char* key;
        int index;
    } rows[] = {{"pixel_format", 0},
                {"pixelformat", 0},
                {"PIXELFORMAT", 0},
                {"pixel_format_", 0},
                {"a", 1},
                {"_a_", 1},
                {"Pixel", -1},
                {"PixelFormats", -1},
                {"b", -1}};
    for (const Row& row : rows)
        EXPECT_EQ(tree->FindIndex(row.key), row.index) << row.key;
}

TEST(RefDataItems, GettersOfAnotherTypeOrOutOfRangeGiveNeutralValues) {
    auto tree = NewTree();
    tree->AddString("s", "text");
    // Starts with three bytes so that the first pass shows GetRawAt emptying the caller's block
    // instead of leaving old data in it.
    CQZMem block = BlockOf("xyz");
    // Index 0 exists but holds a string; -1 and 1 lie on either side of the only item.
    for (int index : {0, -1, 1}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(tree->GetBoolAt(index));
        EXPECT_EQ(tree->GetUTCTimeAt(index), 0);
        EXPECT_EQ(Hex(tree->GetGuidAt(index), 16), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
        EXPECT_EQ(tree->GetDoubleAt(index, 2.5), 2.5);
        tree->GetRawAt(index, block);
        EXPECT_EQ(block.GetSize(), 0);
        EXPECT_EQ(block.GetPtr(), nullptr);
        // A missing child comes back as an empty tree, not as a null pointer, so a caller can go
        // on reading from the result.
        auto child = tree->GetChildAt(index);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->GetCount(), 0);
    }
    EXPECT_EQ(tree->GetStringAt(0), "text");
    EXPECT_EQ(tree->GetStringAt(1), "");
}

TEST(RefDataItems, ChildrenAreSharedAndMissingOnesAreNew) {
    auto tree = NewTree();
    auto child = NewTree();
    child->AddInt("x", 1);
    tree->AddChild("Zone", child);
    EXPECT_EQ(child->GetRefCount(), 2) << "the item shares the tree";

    TCRefPtr<CRefDataObj> found;
    EXPECT_TRUE(tree->GetChild("zone", found));
    EXPECT_EQ(found, child);

    tree->AddInt("Mask", 5); // not a tree: GetChild does not take it
    // found still holds the one-item child from the lookup above. A failed lookup replaces it with
    // an empty tree, so the old result cannot be mistaken for the new one.
    EXPECT_FALSE(tree->GetChild("Mask", found));
    EXPECT_EQ(found->GetCount(), 0);
    auto mask1 = tree->GetMask();
    auto mask2 = tree->GetMask();
    EXPECT_EQ(mask1->GetCount(), 0);
    EXPECT_FALSE(mask1 == mask2) << "each missing child is a new tree";

    auto added = tree->GetOrAddChild("new_child_");
    // Zone, Mask and the new child make 3: the trees handed out by GetMask were not added, so
    // changes to them would not reach this tree.
    EXPECT_EQ(tree->GetCount(), 3);
    EXPECT_EQ(tree->GetNameAt(2), "NewChild");
    // An existing child is returned as the same object, and the key is matched by the same name
    // rules as in FindIndex.
    EXPECT_EQ(tree->GetOrAddChild("NewChild"), added);
    EXPECT_EQ(tree->GetOrAddChild("zone"), child);
    EXPECT_EQ(tree->GetCount(), 3);
}

TEST(RefDataItems, CloneCopiesDeeplyWhileItemCopiesShare) {
    auto tree = NewTree();
    auto child = NewTree();
    child->AddInt("x", 1);
    tree->AddChild("c", child);
    CQZMem raw = BlockOf("abc");
    tree->AddRaw("r", raw);
    EXPECT_EQ(raw.GetRefCount(), 2) << "adding a raw value makes a second view";

    auto clone = tree->Clone();
    CQZMem cloneRaw;
    clone->GetRawAt(1, cloneRaw);
    // A different pointer with equal bytes shows a real copy; a shared view would have the same
    // pointer.
    EXPECT_NE(cloneRaw.GetPtr(), raw.GetPtr());
    EXPECT_EQ(BytesOf(cloneRaw), "abc");
    EXPECT_FALSE(clone->GetChildAt(0) == child);
    EXPECT_EQ(clone->GetChildAt(0)->GetIntAt(0, 0), 1);

    CQZMem viewed;
    tree->GetRawAt(1, viewed);
    EXPECT_EQ(viewed.GetPtr(), raw.GetPtr()) << "reading the item shares its buffer";

    auto assigned = NewTree();
    assigned->AddBool("old", true);
    // Assign replaces the content, so the "old" item goes and 2 items remain instead of 3.
    // Children are copied deeply here too.
    assigned->Assign(*tree);
    ASSERT_EQ(assigned->GetCount(), 2);
    EXPECT_FALSE(assigned->GetChildAt(0) == child);

    tree->Clear();
    EXPECT_EQ(tree->GetCount(), 0);
    // Clearing drops the tree's hold, so only the local pointer is left. The clone and the
    // assigned tree have children of their own and add nothing to this count.
    EXPECT_EQ(child->GetRefCount(), 1);
}

TEST(RefDataItems, TreesGoBackToTheirPoolWithTheLastReference) {
    // The pool may already have blocks in use, so the checks below count from this value.
    int before = UsedObjectBlocks();
    {
        auto tree = NewTree();
        // Three objects now exist: the root, "a" and "b".
        tree->GetOrAddChild("a")->GetOrAddChild("b");
        TCRefPtr<CRefDataObj> keep = tree->GetChildAt(0);
        EXPECT_EQ(UsedObjectBlocks(), before + 3);
        // Only the root goes back to the pool. keep holds "a", and "a" in turn holds "b", which
        // leaves 2; the end of the scope releases both.
        tree = TCRefPtr<CRefDataObj>();
        EXPECT_EQ(UsedObjectBlocks(), before + 2) << "the child lives on while a caller holds it";
    }
    EXPECT_EQ(UsedObjectBlocks(), before);
}

TEST(RefDataConversion, ToRefDataCopiesEveryTypeAndDropsRawHeaders) {
    const unsigned char guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CQZData header;
    header.AddInt("Version", 3);
    CQZData zone;
    zone.AddDouble("Gain", 0.5);
    CQZData options;
    options.AddBool("enabled_", true);
    options.AddInt("Width", 640);
    options.AddInt64("frame_count", -7);
    options.AddDouble("Ratio", 1.25);
    options.AddUTCTime("When", 1700000000000);
    options.AddGuid("Id", guid);
    // The length of 5 takes in the zero byte and the two characters after it, which the conversion
    // then drops.
    options.AddString("Name", 5, "ab\0cd");
    options.AddRaw("Blob", &header, 3, "\x01\x02\x03");
    options.AddTree("zone_", zone);

    auto tree = kcr::ToRefData(options);
    // Items keep their order, so the indexes below follow the order of the Add calls above.
    ASSERT_EQ(tree->GetCount(), 9);
    EXPECT_EQ(tree->GetNameAt(0), "Enabled");
    EXPECT_TRUE(tree->GetBoolAt(0));
    EXPECT_EQ(tree->GetIntAt(1, 0), 640);
    EXPECT_EQ(tree->GetNameAt(2), "FrameCount");
    EXPECT_EQ(tree->GetInt64At(2, 0), -7);
    EXPECT_EQ(tree->GetDoubleAt(3, 0), 1.25);
    EXPECT_EQ(tree->GetUTCTimeAt(4), 1700000000000);
    EXPECT_EQ(std::memcmp(tree->GetGuidAt(5), guid, 16), 0);
    EXPECT_EQ(tree->GetStringAt(6), "ab") << "a string is cut at its first zero byte";
    CQZMem raw;
    tree->GetRawAt(7, raw);
    EXPECT_EQ(BytesOf(raw), "\x01\x02\x03") << "the header list is dropped";
    EXPECT_NE(raw.GetPtr(), static_cast<const void*>(options.GetRaw(7).bytes)) << "the bytes are copied";
    EXPECT_EQ(tree->GetNameAt(8), "Zone");
    // Nested trees are converted as well, down to their own values.
    EXPECT_EQ(tree->GetChildAt(8)->GetDoubleAt(0, 0), 0.5);
}

TEST(RefDataConversion, FromRefDataWritesRawValuesWithAnEmptyHeaderList) {
    auto tree = NewTree();
    std::string text("ab\0cd", 5);
    // c_str() passes no length, so the item already receives just "ab" from the 5-byte string.
    tree->AddString("Name", text.c_str());
    // The temporary block ends with this statement; the item's own view keeps the bytes alive.
    tree->AddRaw("Blob", BlockOf("\x01\x02\x03"));
    tree->GetOrAddChild("zone")->AddInt("Level", 9);

    CQZData options;
    options.AddInt("stale", 1);
    kcr::FromRefData(options, *tree);
    // The earlier "stale" item is gone: the target is emptied first, otherwise the count would be
    // 4.
    ASSERT_EQ(options.GetCount(), 3);
    EXPECT_EQ(options.GetString(0), "ab");
    EXPECT_EQ(options.GetRaw(1).header->GetCount(), 0);
    EXPECT_EQ(options.GetChild(2)->GetInt(0), 9);

    // The buffer is exactly as large as the announced size, so a wrong size shows up in the
    // comparison of the whole output.
    std::vector<unsigned char> bytes(size_t(options.GetSavedSize()));
    kcr::QZDataBuffer buffer{0, static_cast<int>(bytes.size()), bytes.data()};
    ASSERT_TRUE(options.WriteToBuffer(buffer));
    // The raw value's size of 4 covers one zero byte for the empty header list and the three data
    // bytes. The child added as "zone" is saved under its normalised name, "Zone".
    EXPECT_EQ(Hex(bytes.data(), bytes.size()),
              "53 04 4E 61 6D 65 02 00 00 00 61 62 "
              "58 04 42 6C 6F 62 04 00 00 00 00 01 02 03 "
              "40 04 5A 6F 6E 65 10 00 00 00 49 05 4C 65 76 65 6C 04 00 00 00 09 00 00 00 00 "
              "00");
}

TEST(RefDataConversion, RawValueSurvivesTheRoundTripWithoutItsHeader) {
    CQZData header;
    header.AddString("Codec", "mjpeg");
    CQZData options;
    options.AddRaw("Frame", &header, 3, "\x01\x02\x03");

    CQZData back;
    // The tree made by ToRefData is a temporary that lives until the end of this statement, long
    // enough for FromRefData to read it.
    kcr::FromRefData(back, *kcr::ToRefData(options));
    ASSERT_EQ(back.GetType(0), 'X');
    kcr::QZDataRaw raw = back.GetRaw(0);
    EXPECT_EQ(raw.header->GetCount(), 0);
    // A shorter value must stop the test here, because the next line reads three bytes.
    ASSERT_EQ(raw.length, 3);
    EXPECT_EQ(Hex(raw.bytes, 3), "01 02 03");
}

} // namespace refdataobj_test
