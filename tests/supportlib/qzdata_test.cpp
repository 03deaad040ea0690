// The option tree: its binary form byte for byte, its refusals of malformed input, its lookup.
#include "supportlib/qzdata.h"
#include "supportlib/base_exports.h"
#include "supportlib/lib/base/qzmem.h"
#include "tests/supportlib/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace qzdata_test {
using kcr::CQZData;
using kcr::QZDataBuffer;
using testing::HasSubstr;

namespace {

using Bytes = std::vector<unsigned char>;

// Takes bytes as hex pairs split by whitespace, so "49 05" gives 0x49, 0x05. Empty text gives an
// empty vector, which the malformed-input test uses as its zero-size case.
Bytes Hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<unsigned char>(std::stoul(byte, nullptr, 16)));
    return out;
}

std::string ToHex(const Bytes& bytes) {
    std::string out;
    // Two hex digits, a space and the terminating zero.
    char part[4];
    for (unsigned char b : bytes) {
        std::snprintf(part, sizeof part, "%02X ", b);
        out += part;
    }
    // The trailing space goes so that the text equals the literals in the tests; pop_back on an
    // empty string would be undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

// Also checks that the writer's used counter ends at exactly the size GetSavedSize announced, so
// each test that saves a tree verifies the two against each other.
Bytes Save(const CQZData& tree) {
    Bytes out(size_t(tree.GetSavedSize()));
    QZDataBuffer buffer{0, static_cast<int>(out.size()), out.data()};
    EXPECT_TRUE(tree.WriteToBuffer(buffer));
    EXPECT_EQ(buffer.used, static_cast<int>(out.size()));
    return out;
}

// An empty vector may hand over a null address together with size 0; the size is what gets
// reported then.
bool Read(CQZData& tree, const Bytes& bytes) {
    return tree.ReadFromBuffer(static_cast<int>(bytes.size()), bytes.data());
}

// Reads the bytes and returns what the library wrote to its log meanwhile.
std::string ReadLogged(CQZData& tree, const Bytes& bytes, bool& result) {
    // The capture has to exist before the read starts, and its text is taken before it goes out of
    // scope.
    kcr::LogCapture log;
    result = Read(tree, bytes);
    return log.Text();
}

// The first three GUID fields are stored little-endian, so 0x12345678 appears as 78 56 34 12; the
// last eight bytes keep their order.
const unsigned char kGuid[16] = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56,
                                 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

} // namespace

TEST(QZDataBinary, EmptyTreeIsOneZeroByte) {
    CQZData tree;
    EXPECT_EQ(ToHex(Save(tree)), "00");
    // The tree is given an item first, so a count of 0 afterwards shows that reading replaces the
    // old content instead of adding to it.
    tree.AddInt("x", 1);
    ASSERT_TRUE(Read(tree, Hex("00")));
    EXPECT_EQ(tree.GetCount(), 0);
}

TEST(QZDataBinary, IntItemLayoutAndRoundTrip) {
    CQZData tree;
    ASSERT_TRUE(tree.AddInt("Width", 640));
    // Type 1, name length 1, name 5, data size 4, value 4 and list terminator 1 make 16 bytes. The
    // value 640 is 0x280, little-endian 80 02 00 00.
    EXPECT_EQ(tree.GetSavedSize(), 16);
    Bytes bytes = Save(tree);
    EXPECT_EQ(ToHex(bytes), "49 05 57 69 64 74 68 04 00 00 00 80 02 00 00 00");

    CQZData back;
    ASSERT_TRUE(Read(back, bytes));
    ASSERT_EQ(back.GetCount(), 1);
    EXPECT_STREQ(back.GetName(0), "Width");
    EXPECT_EQ(back.GetType(0), 'I');
    EXPECT_EQ(back.GetInt(0), 640);
}

TEST(QZDataBinary, EveryTypeIsWrittenInItsLayout) {
    // Saved, this header takes 9 bytes: 8 for the item and 1 for its terminator. With one data
    // byte behind it, the raw item's length becomes 0x0A.
    CQZData header;
    header.AddBool("h", true);
    // Its string item takes 9 bytes and the terminator 1, hence the length 0x0A in the nested row.
    // The outer list then adds its own zero, so that row ends in two.
    CQZData child;
    child.AddString("s", "ab");

    struct Row {
        const char* what;
        std::function<void(CQZData&)> add;
        const char* hex;
    } rows[] = {
        {"bool", [](CQZData& t) { t.AddBool("b", true); }, "42 01 62 01 00 00 00 01 00"},
        {"int64", [](CQZData& t) { t.AddInt64("q", -2); }, "51 01 71 08 00 00 00 FE FF FF FF FF FF FF FF 00"},
        {"double", [](CQZData& t) { t.AddDouble("f", 1.5); },
         "46 01 66 08 00 00 00 00 00 00 00 00 00 F8 3F 00"},
        {"time", [](CQZData& t) { t.AddUTCTime("t", 0x0102030405060708); },
         "54 01 74 08 00 00 00 08 07 06 05 04 03 02 01 00"},
        {"guid", [](CQZData& t) { t.AddGuid("g", kGuid); },
         "47 01 67 10 00 00 00 78 56 34 12 34 12 78 56 01 02 03 04 05 06 07 08 00"},
        {"unnamed string", [](CQZData& t) { t.AddString("", 2, "ab"); }, "53 00 02 00 00 00 61 62 00"},
        {"empty string", [](CQZData& t) { t.AddString("s", 0, nullptr); }, "53 01 73 00 00 00 00 00"},
        {"raw, empty header", [](CQZData& t) { t.AddRaw("r", nullptr, 3, "\x01\x02\x03"); },
         "58 01 72 04 00 00 00 00 01 02 03 00"},
        {"raw, header kept", [&](CQZData& t) { t.AddRaw("r", &header, 1, "\x09"); },
         "58 01 72 0A 00 00 00 42 01 68 01 00 00 00 01 00 09 00"},
        {"nested tree, length includes its terminator", [&](CQZData& t) { t.AddTree("c", child); },
         "40 01 63 0A 00 00 00 53 01 73 02 00 00 00 61 62 00 00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CQZData tree;
        row.add(tree);
        Bytes bytes = Save(tree);
        EXPECT_EQ(ToHex(bytes), row.hex);
        EXPECT_EQ(tree.GetSavedSize(), static_cast<int>(bytes.size()));

        CQZData back;
        ASSERT_TRUE(Read(back, bytes));
        // Writing the reread tree again compares types, names and values in one step, without
        // needing a getter for each type.
        EXPECT_EQ(ToHex(Save(back)), row.hex) << "read back and written again";
    }
}

TEST(QZDataBinary, ReadValuesMatchWhatWasAdded) {
    CQZData header;
    header.AddInt("Version", 2);
    CQZData child;
    child.AddDouble("Gain", 0.25);
    CQZData tree;
    tree.AddBool("On", true);
    tree.AddInt64("Big", INT64_MIN);
    tree.AddUTCTime("When", 1700000000000);
    tree.AddGuid("Id", kGuid);
    // The length is passed explicitly because the text contains a zero byte, where a C string
    // would end after "a".
    tree.AddString("Text", 3, "a\0b");
    tree.AddRaw("Blob", &header, 2, "\xAA\xBB");
    tree.AddTree("Sub", child);

    CQZData back;
    ASSERT_TRUE(Read(back, Save(tree)));
    ASSERT_EQ(back.GetCount(), 7);
    EXPECT_TRUE(back.GetBool(0));
    EXPECT_EQ(back.GetInt64(1), INT64_MIN);
    EXPECT_EQ(back.GetUTCTime(2), 1700000000000);
    EXPECT_EQ(std::memcmp(back.GetGuid(3, nullptr), kGuid, 16), 0);
    EXPECT_EQ(back.GetString(4), std::string("a\0b", 3)) << "the option tree keeps every byte of a string";
    kcr::QZDataRaw raw = back.GetRaw(5);
    ASSERT_NE(raw.header, nullptr);
    EXPECT_EQ(raw.header->GetInt(raw.header->FindIndex("Version")), 2) << "the header list is kept";
    ASSERT_EQ(raw.length, 2);
    EXPECT_EQ(raw.bytes[0], 0xAA);
    EXPECT_EQ(raw.bytes[1], 0xBB);
    EXPECT_EQ(back.GetChild(6)->GetDouble(0), 0.25);
}

TEST(QZDataBinary, FixedWidthValuesIgnoreTheirLengthField) {
    // I declares 8 bytes but holds 4; the next item starts right after those 4.
    CQZData tree;
    // The bool declares 0x63 bytes but one is read. Were the int skipped by its declared 8, the
    // reader would land on a zero byte inside the bool item, take it for the terminator and stop
    // with one item.
    ASSERT_TRUE(Read(tree, Hex("49 01 61 08 00 00 00 05 00 00 00 "
                               "42 01 62 63 00 00 00 01 00")));
    ASSERT_EQ(tree.GetCount(), 2);
    EXPECT_EQ(tree.GetInt(0), 5);
    EXPECT_STREQ(tree.GetName(1), "b");
    EXPECT_TRUE(tree.GetBool(1));
}

TEST(QZDataBinary, ListsWithoutTerminatorAndForeignTypes) {
    // All these inputs must be accepted: names lists the items that survive, in order. A type the
    // tree does not hold may even run past the end without an error, while a truncated item of a
    // known type fails in the test after this one.
    struct Row {
        const char* what;
        const char* hex;
        std::vector<std::string> names;
    } rows[] = {
        {"ends with the bytes, no terminator", "49 01 61 04 00 00 00 05 00 00 00", {"a"}},
        {"date-time, argument array, JPEG and unknown types skipped by length",
         "44 01 64 08 00 00 00 00 00 00 00 00 00 F0 3F "
         "41 01 61 02 00 00 00 AA BB "
         "4A 01 6A 01 00 00 00 FF "
         "5A 01 7A 03 00 00 00 01 02 03 "
         "49 01 69 04 00 00 00 07 00 00 00 00",
         {"i"}},
        {"skipped item claiming more than is left ends the list",
         "49 01 69 04 00 00 00 07 00 00 00 5A 01 7A FF 00 00 00 01 02",
         {"i"}},
        {"a dangling type byte is ignored", "49 01 69 04 00 00 00 07 00 00 00 49", {"i"}},
        {"bytes after the terminator are not read", "00 49 FF FF", {}},
        {"duplicate names both kept in order",
         "42 01 61 01 00 00 00 01 42 01 61 01 00 00 00 00 00",
         {"a", "a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CQZData tree;
        ASSERT_TRUE(Read(tree, Hex(row.hex)));
        std::vector<std::string> names;
        for (int i = 0; i < tree.GetCount(); ++i)
            names.push_back(tree.GetName(i));
        EXPECT_EQ(names, row.names);
    }
}

TEST(QZDataBinary, MalformedInputIsLoggedReturnedFalseAndLeavesTheTreeEmpty) {
    // The less obvious rows: a string length of FF FF FF FF must not pass as a small or negative
    // size. A nested tree of length 0 lacks even its terminator, and a raw item of length 0 lacks
    // the one-byte empty header list. The last tree row and the last raw row have enough bytes for
    // their declared length, but the list inside is cut off, and the error is reported for the
    // enclosing item.
    struct Row {
        const char* hex;
        const char* text;
    } rows[] = {
        {"", "QZData: Buffer size is (max) 0!"},
        {"49 05 57 69", "QZData: Bad datasize field!"},
        {"49 01 61 04 00 00", "QZData: Bad datasize field!"},
        {"53 80 00 00 00 00", "QZData: Bad datasize field!"}, // name length taken as a signed byte
        {"42 01 62 01 00 00 00", "QZData: Bad data field (Bool)!"},
        {"49 01 69 04 00 00 00 01 02 03", "QZData: Bad data field (Int)!"},
        {"51 01 71 08 00 00 00 01 02 03 04 05 06 07", "QZData: Bad data field (Int64)!"},
        {"46 01 66 08 00 00 00 01 02 03 04 05 06 07", "QZData: Bad data field (Double)!"},
        {"54 01 74 08 00 00 00 01 02 03 04 05 06 07", "QZData: Bad data field (UTCTime)!"},
        {"47 01 67 10 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
         "QZData: Bad data field (Guid)!"},
        {"53 01 73 03 00 00 00 61 62", "QZData: Bad data field (String)!"},
        {"53 01 73 FF FF FF FF 61 62", "QZData: Bad data field (String)!"},
        {"40 01 63 05 00 00 00 00", "QZData: Bad data field (QZData)!"},
        {"40 01 63 00 00 00 00 00", "QZData: Bad data field (QZData)!"},
        {"40 01 63 04 00 00 00 49 01 69 04 00", "QZData: Bad data field (QZData)!"},
        {"58 01 72 00 00 00 00 00", "QZData: Bad data field (RawData)!"},
        {"58 01 72 04 00 00 00 00 01 02", "QZData: Bad data field (RawData)!"},
        {"58 01 72 04 00 00 00 49 01 69 04", "QZData: Bad data field (RawData)!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        CQZData tree;
        // Without an item from before, an empty tree after the failure would not prove that the
        // read cleared it.
        tree.AddInt("Before", 1);
        // Starts as true so that the false checked below can only come from the read.
        bool result = true;
        std::string log = ReadLogged(tree, Hex(row.hex), result);
        EXPECT_FALSE(result);
        // A substring match, since a failure inside a nested list may log lines of its own as
        // well.
        EXPECT_THAT(log, HasSubstr(std::string(row.text) + "\n"));
        EXPECT_EQ(tree.GetCount(), 0);
    }
}

TEST(QZDataBinary, NullAddressesAreRefused) {
    CQZData tree;
    tree.AddInt("Before", 1);
    kcr::LogCapture log;
    // The size is not 0, so it is the null address that gets refused. The old item is dropped even
    // so.
    EXPECT_FALSE(tree.ReadFromBuffer(4, nullptr));
    EXPECT_EQ(tree.GetCount(), 0);

    tree.AddInt("Width", 640);
    // The claimed 100 bytes would be enough for the 16 needed, which leaves the null address as
    // the only reason to refuse.
    QZDataBuffer nowhere{0, 100, nullptr};
    EXPECT_FALSE(tree.WriteToBuffer(nowhere));

    // One byte less than the 16 this tree takes.
    unsigned char small[15];
    QZDataBuffer tooSmall{0, 15, small};
    EXPECT_FALSE(tree.WriteToBuffer(tooSmall));
    EXPECT_EQ(log.Text(), "QZData: Buffer's data area is empty!\n"
                          "QZData: Buffer is not valid by saving!\n"
                          "QZData: Buffer size is too small!\n");
    // A refused write leaves the counter untouched.
    EXPECT_EQ(tooSmall.used, 0);
}

TEST(QZDataBinary, DeeplyNestedInputIsRefusedWithoutExhaustingTheStack) {
    // 100,000 nested @ items, each claiming all the bytes after its own header.
    const int depth = 100000;
    Bytes bytes;
    for (int level = 0; level < depth; ++level) {
        // Each deeper item adds 6 header bytes and the innermost list adds 1 terminator: level 0
        // claims 99999 * 6 + 1 = 599995 bytes, the last level claims 1.
        uint32_t rest = uint32_t(depth - level - 1) * 6 + 1;
        // Type @, an empty name, then the size in little-endian order: 6 bytes, matching the
        // factor above.
        Bytes item = {
            0x40, 0x00, uint8_t(rest), uint8_t(rest >> 8), uint8_t(rest >> 16), uint8_t(rest >> 24)};
        bytes.insert(bytes.end(), item.begin(), item.end());
    }
    // Closes the innermost list only. The outer lists simply end with their bytes, which the
    // reader accepts, so the nesting depth is all there is to refuse.
    bytes.push_back(0);
    CQZData tree;
    bool result = true;
    std::string log = ReadLogged(tree, bytes, result);
    EXPECT_FALSE(result);
    EXPECT_THAT(log, HasSubstr("QZData: Bad data field (QZData)!"));

    // A few levels are fine.
    CQZData inner, outer;
    inner.AddInt("x", 1);
    for (int level = 0; level < 10; ++level) {
        // Each round wraps the previous result once more. Without Clear, outer would also keep the
        // earlier rounds' items; after 10 rounds x lies ten trees below it.
        outer.Clear();
        outer.AddTree("n", inner);
        inner = outer;
    }
    CQZData back;
    ASSERT_TRUE(Read(back, Save(outer)));
    EXPECT_EQ(back.GetSavedSize(), outer.GetSavedSize());
}

TEST(QZDataContent, FindIndexNormalisesCaseAndUnderscores) {
    CQZData tree;
    tree.AddInt("PixelFormat", 1);
    tree.AddInt("ScaleDown", 2);
    tree.AddInt("Sensitivity", 3);
    tree.AddInt("scaledown", 4); // same normalised name as item 1: the first one wins
    // Case and underscores are dropped on both sides and the whole names compared, so
    // "_s_e_n_sitivity" matches while the prefix "Pixel" and the longer "PixelFormats" do not.
    struct Row {
        const char* key;
        int index;
    } rows[] = {
        {"pixel_format", 0},
        {"PIXEL_FORMAT", 0},
        {"PixelFormat", 0},
        {"ScaleDown", 1},
        {"scale_down", 1},
        {"SCALE_DOWN", 1},
        {"sensitivity_", 2},
        {"_s_e_n_sitivity", 2},
        {"Pixel", -1},
        {"PixelFormats", -1},
        {"", -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(tree.FindIndex(row.key), row.index) << row.key;
}

TEST(QZDataContent, GettersOfAnotherTypeOrOutOfRangeGiveNeutralValues) {
    CQZData tree;
    tree.AddString("s", "text");
    const unsigned char fallback[16] = {1};
    // Index 0 exists but holds a string; -1 and 1 lie just outside the one-item list. All three
    // must behave alike.
    for (int index : {0, -1, 1}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(tree.GetBool(index));
        EXPECT_EQ(tree.GetInt(index), 0);
        EXPECT_EQ(tree.GetUTCTime(index), 0);
        // Compares addresses: the caller's own fallback pointer comes back, not a copy of its
        // bytes.
        EXPECT_EQ(tree.GetGuid(index, fallback), fallback);
        EXPECT_EQ(tree.GetRaw(index).header, nullptr);
        EXPECT_EQ(tree.GetRaw(index).length, 0);
    }
    EXPECT_EQ(tree.GetString(0), "text");
    EXPECT_EQ(tree.GetString(1), "");
    EXPECT_EQ(tree.GetName(1), nullptr);
    EXPECT_EQ(tree.GetName(-1), nullptr);
}

TEST(QZDataContent, GetChildOfANonTreeGivesTheSharedEmptyTreeEmptiedEachTime) {
    CQZData tree;
    tree.AddInt("i", 1);
    // A wrong type still gives a usable tree instead of null, so calls can be chained without a
    // check.
    CQZData* first = tree.GetChild(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetCount(), 0);
    first->AddInt("leftover", 1);
    // An index out of range takes the same path as a wrong type. The shared tree is emptied on the
    // way, so whatever was put into it through an earlier pointer is lost.
    CQZData* second = tree.GetChild(5);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->GetCount(), 0) << "what one caller added must not reach the next";
    EXPECT_EQ(second, &kcr::EmptyQZData());
}

TEST(QZDataContent, AddsCopyDeeplyAndDeleteMovesLaterItemsDown) {
    CQZData child;
    child.AddInt("a", 1);
    CQZData tree;
    tree.AddTree("c", child);
    tree.AddRaw("r", &child, 0, nullptr);
    // Changes the source after both adds; the counts of 1 below show that the nested tree and the
    // raw header each hold their own copy.
    child.AddInt("b", 2);
    EXPECT_EQ(tree.GetChild(0)->GetCount(), 1);
    EXPECT_EQ(tree.GetRaw(1).header->GetCount(), 1);

    ASSERT_TRUE(tree.AddTree("self", tree)) << "adding a tree to itself copies it first";
    // Holds c and r but not itself, as the copy was taken before the new item was appended.
    EXPECT_EQ(tree.GetChild(2)->GetCount(), 2);

    tree.DeleteItem(0);
    ASSERT_EQ(tree.GetCount(), 2);
    EXPECT_STREQ(tree.GetName(0), "r");
    EXPECT_STREQ(tree.GetName(1), "self");
    tree.DeleteItem(7); // out of range: nothing happens
    EXPECT_EQ(tree.GetCount(), 2);

    // Starts with an unrelated item to show that Assign replaces the content rather than appending
    // to it.
    CQZData copy;
    copy.AddBool("old", false);
    copy.Assign(tree);
    tree.Clear();
    EXPECT_EQ(tree.GetCount(), 0);
    ASSERT_EQ(copy.GetCount(), 2);
    // Item 1 is self, its item 0 is c, and that holds a = 1. Reading it after the original was
    // cleared proves the copy is deep at each level.
    EXPECT_EQ(copy.GetChild(1)->GetChild(0)->GetInt(0), 1);
    // Assigning a tree to itself must not clear it before copying.
    copy.Assign(copy);
    EXPECT_EQ(copy.GetCount(), 2);
}

TEST(QZDataContent, NamesLongerThanASignedLengthByteAreRefused) {
    CQZData tree;
    // 127 is the largest length a signed byte can hold; 128 would be stored as 0x80, which the
    // reader takes as negative and rejects. Refusing the name on adding keeps each saved tree
    // readable.
    EXPECT_TRUE(tree.AddInt(std::string(127, 'n').c_str(), 1));
    EXPECT_FALSE(tree.AddInt(std::string(128, 'n').c_str(), 2));
    EXPECT_EQ(tree.GetCount(), 1);
    CQZData back;
    ASSERT_TRUE(Read(back, Save(tree)));
    EXPECT_EQ(std::string(back.GetName(0)), std::string(127, 'n'));
}

TEST(QZDataBlocks, WriteToMemResizesTheBlockAndReadFromMemReadsIt) {
    CQZData tree;
    tree.AddInt("Width", 640);
    // Starts larger than needed, so a size of 16 afterwards shows that the block shrinks to fit
    // the tree.
    kcr::CQZMem block(100);
    tree.WriteToMem(block);
    ASSERT_EQ(block.GetSize(), 16);
    EXPECT_EQ(ToHex(Bytes(block.GetPtr(), block.GetPtr() + 16)),
              "49 05 57 69 64 74 68 04 00 00 00 80 02 00 00 00");

    CQZData back;
    back.AddBool("old", true);
    back.ReadFromMem(block);
    ASSERT_EQ(back.GetCount(), 1);
    EXPECT_EQ(back.GetInt(back.FindIndex("width")), 640);
}

TEST(QZDataBlocks, ReadFromMemOfBadBlocksLeavesTheTreeEmptyAndRaisesNothing) {
    CQZData source;
    source.AddInt("Width", 640);
    source.AddString("Name", "camera");
    kcr::CQZMem truncated;
    source.WriteToMem(truncated);
    // Cuts the list terminator and the last three letters of "camera". The string still declares 6
    // bytes with 3 left, so the error is the string's, and the intact Width read before it must be
    // dropped too.
    truncated.SetSize(truncated.GetSize() - 4);

    // The reference member may bind to the temporary block below: its lifetime is extended to that
    // of the rows array.
    struct Row {
        const char* what;
        const kcr::CQZMem& block;
        const char* text;
    } rows[] = {
        {"truncated tree", truncated, "QZData: Bad data field (String)!\n"},
        {"block without a buffer", kcr::CQZMem(), "QZData: Buffer size is (max) 0!\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CQZData tree;
        tree.AddInt("Before", 1);
        // A new capture for each row, so the exact comparison sees only that row's message. The
        // emptied tree and this log line are the signs of failure checked here, as nothing is
        // thrown.
        kcr::LogCapture log;
        EXPECT_NO_THROW(tree.ReadFromMem(row.block));
        EXPECT_EQ(tree.GetCount(), 0);
        EXPECT_EQ(log.Text(), row.text);
    }
}

} // namespace qzdata_test
