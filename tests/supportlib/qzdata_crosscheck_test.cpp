// The option tree against the client's data tree: each reads what the other writes, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZMem.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/qzdata.h"

namespace qzdata_crosscheck_test {
using kcr::CQZData;

namespace {

// The library tree takes this GUID by address as 16 raw bytes, so its in-memory layout must match
// the client's TGUID for the two outputs to agree.
const TGUID kId{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// The same content built on both sides: every type the two have in common.
IQZDataPtr ClientTree() {
    // Items are written in the order they were added, so this list and LibraryTree must keep the
    // same names, values and order; swapping two lines on one side breaks the byte comparison.
    IQZDataPtr tree = CreateQZData();
    tree->SetBoolean("On", true);
    tree->SetInteger("Width", 640);
    tree->SetInt64("Frames", -5000000000LL);
    tree->SetDouble("Ratio", 1.25);
    tree->SetUTCTime("When", TUTCTime(1700000000000LL));
    tree->SetGUID("Id", kId);
    tree->SetString("Name", "camera 1");
    tree->SetRawDataFromBuffer("Frame", "\x01\x02\x03", 3);
    // Zone is not added beforehand: the test relies on GetQZData creating the subtree and handing
    // back the one that belongs to this tree.
    tree->GetQZData("Zone")->SetInteger("Level", 9);
    return tree;
}

// The child is filled before AddTree, because AddTree stores a deep copy and later changes to zone
// would not reach the tree.
CQZData LibraryTree() {
    CQZData zone;
    zone.AddInt("Level", 9);
    CQZData tree;
    tree.AddBool("On", true);
    tree.AddInt("Width", 640);
    tree.AddInt64("Frames", -5000000000LL);
    tree.AddDouble("Ratio", 1.25);
    tree.AddUTCTime("When", 1700000000000LL);
    tree.AddGuid("Id", &kId);
    tree.AddString("Name", "camera 1");
    // A null header is stored as an empty header list, a single zero byte, so these 3 bytes are
    // saved with a length of 4.
    tree.AddRaw("Frame", nullptr, 3, "\x01\x02\x03");
    tree.AddTree("Zone", zone);
    return tree;
}

// The buffer is sized exactly from GetSavedSize, as WriteToBuffer refuses one that is too small.
// EXPECT is used because ASSERT cannot appear in a function that returns a value.
std::vector<uint8_t> Save(const CQZData& tree) {
    std::vector<uint8_t> bytes(size_t(tree.GetSavedSize()));
    kcr::QZDataBuffer buffer{0, static_cast<int>(bytes.size()), bytes.data()};
    EXPECT_TRUE(tree.WriteToBuffer(buffer));
    return bytes;
}

} // namespace

TEST(QZDataCrossCheck, BothSidesWriteTheSameBytes) {
    TBytes client = ClientTree()->SaveToBytes();
    EXPECT_EQ(std::vector<uint8_t>(client.begin(), client.end()), Save(LibraryTree()));
}

TEST(QZDataCrossCheck, TheLibraryReadsWhatTheClientWrites) {
    IQZDataPtr source = ClientTree();
    source->SetDateTime("Stamp", 45000.5); // not held here: skipped by its length
    source->SetString("After", "still read");
    TBytes bytes = source->SaveToBytes();

    CQZData tree;
    ASSERT_TRUE(tree.ReadFromBuffer(static_cast<int>(bytes.size()), bytes.data()));
    // Nine shared items plus After make 10; Stamp is not counted. Finding After proves the reader
    // resumed at the right byte behind the skipped item.
    ASSERT_EQ(tree.GetCount(), 10);
    // Lower-case keys work because the library's lookup ignores case.
    EXPECT_TRUE(tree.GetBool(tree.FindIndex("on")));
    EXPECT_EQ(tree.GetInt(tree.FindIndex("width")), 640);
    EXPECT_EQ(tree.GetInt64(tree.FindIndex("frames")), -5000000000LL);
    EXPECT_EQ(tree.GetDouble(tree.FindIndex("ratio")), 1.25);
    EXPECT_EQ(tree.GetUTCTime(tree.FindIndex("when")), 1700000000000LL);
    EXPECT_EQ(std::memcmp(tree.GetGuid(tree.FindIndex("id"), nullptr), &kId, 16), 0);
    EXPECT_EQ(tree.GetString(tree.FindIndex("name")), "camera 1");
    kcr::QZDataRaw raw = tree.GetRaw(tree.FindIndex("frame"));
    ASSERT_EQ(raw.length, 3);
    EXPECT_EQ(std::memcmp(raw.bytes, "\x01\x02\x03", 3), 0);
    EXPECT_EQ(tree.GetChild(tree.FindIndex("zone"))->GetInt(0), 9);
    EXPECT_EQ(tree.GetString(tree.FindIndex("after")), "still read");
}

TEST(QZDataCrossCheck, TheClientReadsWhatTheLibraryWrites) {
    CQZData source = LibraryTree();
    CQZData header;
    header.AddString("Codec", "mjpeg");
    source.AddRaw("WithHeader", &header, 2, "\xAA\xBB"); // the client reads the header list and drops it
    kcr::CQZMem block;
    source.WriteToMem(block);

    IQZDataPtr tree = CreateQZData();
    tree->LoadFromBuffer(block.GetPtr(), block.GetSize());
    // Nine shared items plus WithHeader.
    ASSERT_EQ(tree->GetCount(), 10);
    EXPECT_TRUE(tree->GetBoolean("On", false));
    EXPECT_EQ(tree->GetInteger("Width", 0), 640);
    EXPECT_EQ(tree->GetInt64("Frames", 0), -5000000000LL);
    EXPECT_EQ(tree->GetDouble("Ratio", 0), 1.25);
    EXPECT_EQ(tree->GetUTCTime("When", TUTCTime(0)), TUTCTime(1700000000000LL));
    EXPECT_TRUE(tree->GetGUID("Id", TGUID{}) == kId);
    EXPECT_EQ(tree->GetString("Name", ""), "camera 1");
    EXPECT_EQ(tree->GetQZData("Zone")->GetInteger("Level", 0), 9);
    // Neither payload holds a zero byte, so building the expected strings from plain literals
    // loses nothing. WithHeader must give back its two data bytes alone, without the header.
    for (auto [name, expected] :
         {std::pair<const char*, std::string>{"Frame", "\x01\x02\x03"}, {"WithHeader", "\xAA\xBB"}}) {
        IQZMemPtr raw = tree->GetRawData(name);
        ASSERT_TRUE(raw) << name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->GetPtr()), size_t(raw->GetSize())), expected)
            << name;
    }
}

} // namespace qzdata_crosscheck_test
