// The binary item format and .qzd files, asserted as bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/QZData.h"
#include "tests/foundation/QZDataTestUtil.h"

namespace QZDataBinary_test {
namespace fs = std::filesystem;

namespace {

// Pins the saved form of a tree byte for byte, then reads hand-written bytes back, and last saves
// and loads real files in a temporary folder. An item is a type letter, a name length byte, the
// name, a four-byte little-endian payload length L and the payload; a zero byte ends the list.
// With A = 5 that gives 49, 01, 41, then 04 00 00 00, then 05 00 00 00, then the closing 00. A
// load that fails must leave the tree without items. Files carry a four-byte checksum after the
// list.
TEST(QZDataBinaryWrite, WorkedExamples) {
    EXPECT_EQ(ToHex(CreateQZData()->SaveToBytes()), "00");

    auto a = CreateQZData();
    a->SetInteger("A", 5);
    EXPECT_EQ(ToHex(a->SaveToBytes()), "49 01 41 04 00 00 00 05 00 00 00 00");

    auto s = CreateQZData();
    s->AddString("ab");
    EXPECT_EQ(ToHex(s->SaveToBytes()), "53 00 02 00 00 00 61 62 00");

    // Raw data sits behind an item list of its own, empty here, so L is 4: one terminator byte and
    // three data bytes.
    auto x = CreateQZData();
    const uint8_t raw[] = {0xAA, 0xBB, 0xCC};
    x->AddRawDataFromBuffer(raw, 3);
    EXPECT_EQ(ToHex(x->SaveToBytes()), "58 00 04 00 00 00 00 aa bb cc 00");
}

TEST(QZDataBinaryWrite, NestedTreeLengthIncludesItsTerminator) {
    auto d = CreateQZData();
    // The name is not there yet, so GetQZData adds an empty tree under it and returns that same
    // tree; the boolean therefore lands inside d.
    d->GetQZData("N")->SetBoolean("b", true);
    // Gives item 0 the tree it already holds. The bytes below show that its content must survive
    // this self-assignment.
    d->SetQZDataByIndex(0, d->GetQZData("N"));
    d->AddQZData(CreateQZData());
    EXPECT_EQ(ToHex(d->SaveToBytes()),
              "40 01 4e 09 00 00 00 42 01 62 01 00 00 00 01 00 " // @ N L=9 { B b L=1 01 } 00
              "40 00 01 00 00 00 00 "                            // unnamed empty tree: L=1, the terminator
              "00");
    // The size counts headers and terminators too: 16 bytes for N, 7 for the unnamed tree and 1
    // for the outer terminator.
    EXPECT_EQ(d->GetStreamSize(), 24);
}

TEST(QZDataBinaryWrite, FixedWidthKindsAndGuidLayout) {
    auto d = CreateQZData();
    // The first three GUID fields go out low byte first and the last eight bytes in written order,
    // so 00112233 becomes 33 22 11 00 while 8899 stays 88 99.
    d->SetGUID("G", NameToGUID("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    d->SetInt64("Q", -2);
    d->SetUTCTime("T", 0x0102030405060708);
    d->SetDouble("F", 1.0);
    d->SetDateTime("D", 2.0);
    d->SetBoolean("B", false);
    EXPECT_EQ(ToHex(d->SaveToBytes()), "47 01 47 10 00 00 00 33 22 11 00 55 44 77 66 88 99 aa bb cc dd ee ff "
                                       "51 01 51 08 00 00 00 fe ff ff ff ff ff ff ff "
                                       "54 01 54 08 00 00 00 08 07 06 05 04 03 02 01 "
                                       "46 01 46 08 00 00 00 00 00 00 00 00 00 f0 3f "
                                       "44 01 44 08 00 00 00 00 00 00 00 00 00 00 40 "
                                       "42 01 42 01 00 00 00 00 "
                                       "00");
}

// An unassigned variant is appended between a and b. Saving passes over it instead of failing or
// writing an empty item, so the tree read back holds the two integers alone.
TEST(QZDataBinaryWrite, UnassignedValuesAreLeftOut) {
    auto d = std::make_shared<TQZData>();
    d->SetInteger("a", 1);
    d->AppendValue(TQZVariant{});
    d->SetInteger("b", 2);
    auto back = CreateQZDataFromBytes(d->SaveToBytes());
    EXPECT_EQ(back->GetNames(), (std::vector<std::string>{"a", "b"}));
}

// The payload is a length-prefixed value buffer, a counted list of strings and a counted list of
// elements. An element takes eight bytes: tag, zero, two bytes of storage and a four-byte value.
// Storage 0 keeps the value inline, 1 makes it an offset into the buffer and 2 an index into the
// strings. L is 12 + 10 + 4 + 6 * 8 = 74, or 0x4a.
TEST(QZDataBinaryWrite, ArgumentArrayWithBufferStringsAndEightByteElements) {
    int object = 0;
    auto d = CreateQZData();
    d->AddVarArray({TVarRecArg(7), TVarRecArg(std::string("hi")), TVarRecArg(0x0102030405060708LL),
                    TVarRecArg::Pointer(vtObject, &object), TVarRecArg::Pointer(vtPWideChar, u"w"),
                    TVarRecArg::NilString()});
    EXPECT_EQ(ToHex(d->SaveToBytes()),
              "41 00 4a 00 00 00 "
              "08 00 00 00 08 07 06 05 04 03 02 01 " // value buffer: the Int64
              "01 00 00 00 02 00 00 00 68 69 "       // one string "hi"
              "06 00 00 00 "                         // six elements
              "00 00 00 00 07 00 00 00 "             // integer, inline
              "0b 00 02 00 00 00 00 00 "             // long string, string 0
              "10 00 01 00 00 00 00 00 "             // Int64, buffer offset 0
              "07 00 00 00 00 00 00 00 "             // object: inline 0, never the address
              "0a 00 00 00 00 00 00 00 "             // wide C string: inline 0
              "06 00 00 00 00 00 00 00 "             // nil C string: inline 0
              "00");
    auto back = CreateQZDataFromBytes(d->SaveToBytes())->GetVarArrayByIndex(0);
    ASSERT_EQ(back.Count(), 6);
    EXPECT_EQ(back.AsInteger(0), 7);
    EXPECT_EQ(back.AsString(1), "hi");
    EXPECT_EQ(back.AsInt64(2), 0x0102030405060708LL);
}

// An array that arrives from a peer may carry values in elements whose meaning is a process address (pointer,
// object, class), a wide C string or a value that is never carried (variant, interface, wide string). Saved
// again, each of them must go out as an inline 0, so no address is passed on and no offset points at nothing.
TEST(QZDataBinaryWrite, ResavedPeerArrayPassesOnNoAddresses) {
    const std::string buffer = "04 00 00 00 aa bb cc dd 00 00 00 00 "; // a 4-byte buffer, no strings
    // Builds one eight-byte element whose value field reads 0x12345678, a pattern that is easy to
    // spot if it reaches the output.
    const auto element = [](const char* tag, const char* storage) {
        return std::string(tag) + " 00 " + storage + " 78 56 34 12 ";
    };
    // L is 0x50 = 80: 12 bytes for the buffer and the string count, 4 for the element count and 8
    // * 8 for the elements.
    const std::string in = "41 00 50 00 00 00 " + buffer + "08 00 00 00 " + element("05", "00 00") +
                           element("07", "00 00") + element("08", "00 00") +
                           "0a 00 01 00 00 00 00 00 " + // wide C string: offset 0 into the buffer
                           element("0d", "00 00") + element("0e", "00 00") + element("0f", "00 00") +
                           element("00", "00 00") + "00";
    const std::string inline0 = " 00 00 00 00 00 00 00 ";
    // The value buffer goes out again although no element refers to it any more, so L stays 0x50
    // and just the storage and value fields change.
    EXPECT_EQ(ToHex(CreateQZDataFromBytes(FromHex(in))->SaveToBytes()),
              "41 00 50 00 00 00 " + buffer + "08 00 00 00 05" + inline0 + "07" + inline0 + "08" + inline0 +
                  "0a" + inline0 + "0d" + inline0 + "0e" + inline0 + "0f" + inline0 +
                  "00 00 00 00 78 56 34 12 00"); // a plain integer keeps its value
}

// Type 5a is not a known kind; its L of 3 tells the reader how far to jump to reach the next item.
// Both items named A are kept in their order, at positions 0 and 1.
TEST(QZDataBinaryRead, DuplicatesSurviveAndUnknownTypesAreSkipped) {
    auto d = CreateQZDataFromBytes(FromHex("49 01 41 04 00 00 00 01 00 00 00 "
                                           "5a 01 7a 03 00 00 00 01 02 03 "
                                           "49 01 41 04 00 00 00 02 00 00 00 00"));
    ASSERT_EQ(d->GetCount(), 2);
    EXPECT_EQ(d->GetName(1), "A");
    EXPECT_EQ(d->GetIntegerByIndex(1), 2);
    EXPECT_EQ(d->GetInteger("A", 0), 1); // by-name operations act on the first
}

// L is 11: the leading list takes 8 bytes, a 7-byte string item and its terminator, which leaves
// 01 02 03 as the data.
TEST(QZDataBinaryRead, RawDataSkipsItsLeadingListAndSharesNothingWithTheInput) {
    // The leading list holds one item here; a reader must parse and drop it.
    auto d = CreateQZDataFromBytes(FromHex("58 00 0b 00 00 00 53 00 01 00 00 00 7a 00 01 02 03 00"));
    ASSERT_EQ(d->GetCount(), 1);
    // The input bytes were a temporary that is gone by now, so the item has to own its data.
    EXPECT_EQ(ToHex(Bytes(d->GetRawDataByIndex(0))), "01 02 03");
}

TEST(QZDataBinaryRead, TreesBackToBackInOneBufferAndInAStreamAtAnOffset) {
    // A tree read from memory leaves the stream right behind it, as one read from any stream does.
    auto first = CreateQZData();
    first->SetString("A", "one");
    auto second = CreateQZData();
    second->SetInteger("B", 2);
    TMemoryStream written;
    written.WriteBuffer("xy", 2);
    first->SaveToStream(written);
    // The prefix makes stream positions differ from tree sizes: the first tree takes 11 bytes, so
    // this is 13, and the second takes 12, so the stream ends at 25.
    const int64_t between = written.Position();
    second->SaveToStream(written);
    const TBytes bytes = first->SaveToBytes();
    ASSERT_EQ(between, 2 + int64_t(bytes.size()));

    TReadOnlyBufferStream memory(written.Memory(), size_t(written.Size()));
    TMemoryStream copy;
    copy.WriteBuffer(written.Memory(), written.Size());
    // The casts give both list entries the type TStream*, without which the loop could not deduce
    // an element type.
    for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&copy)}) {
        // Writing left the copy positioned at its end, so the seek is needed as well as skipping
        // the prefix.
        stream->Seek(2, TSeekOrigin::soBeginning);
        auto a = CreateQZData();
        a->LoadFromStream(*stream);
        EXPECT_EQ(a->GetAsString("A"), "one");
        // The reader must stop right after the terminator; one byte more and the next load would
        // start inside the second tree.
        EXPECT_EQ(stream->Position(), between);
        auto b = CreateQZData();
        b->LoadFromStream(*stream);
        EXPECT_EQ(b->GetAsInteger("B"), 2);
        EXPECT_EQ(stream->Position(), stream->Size());
    }
}

TEST(QZDataBinaryRead, RoundTripOfEveryKind) {
    auto d = CreateQZData();
    d->SetBoolean("b", true);
    d->SetInteger("i", -1);
    d->SetInt64("q", INT64_MIN);
    d->SetDouble("f", -0.5);
    d->SetDateTime("d", 44000.5);
    d->SetUTCTime("t", 1);
    // The explicit length keeps the embedded zero byte; built from the literal alone, the string
    // would end after the first letter.
    d->SetString("s", std::string("a\0b", 3));
    TGUID g = CreateNewGUID();
    d->SetGUID("g", g);
    d->SetVarArray("a", {TVarRecArg(1.5L), TVarRecArg::ShortString("short"), TVarRecArg::Currency(12345)});
    TJPEGImage jpeg;
    // The smallest header the test needs: a start marker, then a frame header that gives the
    // height (00 02) before the width (00 03), so the image is 3 wide and 2 high.
    const auto jpegBytes = FromHex("ff d8 ff c0 00 0b 08 00 02 00 03 01 01 11 00 ff d9");
    jpeg.LoadFromBytes(jpegBytes.data(), jpegBytes.size());
    d->SetJPEGImage("j", jpeg);
    d->SetRawDataFromBuffer("x", "xyz", 3);
    d->GetQZData("n")->AddString("inner");

    auto back = CreateQZDataFromBytes(d->SaveToBytes());
    // Comparing saved bytes covers all kinds at once; the reads below check that the values also
    // come out of the typed getters.
    EXPECT_EQ(back->SaveToBytes(), d->SaveToBytes());
    EXPECT_EQ(back->GetInt64("q", 0), INT64_MIN);
    EXPECT_EQ(back->GetString("s", ""), std::string("a\0b", 3));
    EXPECT_EQ(back->GetGUID("g", GUID_NULL), g);
    // A date and a double share the same eight-byte payload, so the type letter alone keeps them
    // apart.
    EXPECT_EQ(back->GetDataTypeByName("d"), dtDateTime);
    auto args = back->GetVarArray("a");
    EXPECT_EQ(args.AsExtended(0), 1.5L);
    EXPECT_EQ(args.AsString(1), "short");
    EXPECT_EQ(args.AsInt64(2), 12345);
    EXPECT_EQ(back->GetJPEGImage("j")->Width(), 3);
    EXPECT_EQ(back->GetJPEGImage("j")->Height(), 2);
    EXPECT_EQ(back->GetQZData("n")->GetStringByIndex(0), "inner");
}

// Each row must throw EQZDataException with its exact text. A length is checked against what
// encloses it, not just against the input: the Int64 row puts an offset of 0 into a 4-byte buffer,
// where 8 bytes are needed, though more input follows.
TEST(QZDataBinaryRead, MalformedInputLeavesTheTreeEmpty) {
    const std::string list = "TQZData.LoadFromStream: Invalid stream format";
    const std::string args = "TVarRecDynArrayVariantType.LoadFromStream: Invalid stream format";
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "40 00 00 00 00 00 "; // lengths are not reached: depth fails first
    struct Row {
        const char* what;
        std::string hex;
        // The expected message shows which reader refused the bytes: the item list, the argument
        // array, the JPEG or the raw data.
        std::string text;
    } rows[] = {
        {"empty input", "", list},
        {"no terminator", "49 01 41 04 00 00 00 05 00 00 00", list},
        {"I with L = 5", "49 01 41 05 00 00 00 05 00 00 00 00 00", list},
        {"name past the end", "53 05 41", list},
        {"length missing", "53 00 02 00", list},
        {"L past the end", "53 00 10 00 00 00 61 00", list},
        {"nested list unterminated", "40 00 02 00 00 00 49 00", list},
        {"B with L = 0", "42 00 00 00 00 00 00", list},
        {"J with L = 0", "4a 00 00 00 00 00 00",
         "TJPEGImageVariantType.LoadFromStream: Invalid JPEG size (0)"},
        {"raw list longer than L", "58 00 01 00 00 00 53 00 00 00 00 00 00 00",
         "TRawDataVariantType.LoadFromStream: Invalid stream format"},
        {"A buffer length past the end", "41 00 04 00 00 00 ff 00 00 00 00", args},
        {"A negative string count", "41 00 08 00 00 00 00 00 00 00 ff ff ff ff 00", args},
        {"A string index outside",
         "41 00 14 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 0b 00 02 00 00 00 00 00 00", args},
        {"A offset outside the buffer",
         "41 00 14 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 10 00 01 00 00 00 00 00 00", args},
        {"A Int64 running past the buffer",
         "41 00 18 00 00 00 04 00 00 00 01 02 03 04 00 00 00 00 01 00 00 00 10 00 01 00 00 00 00 00 00",
         args},
        {"A element cut short", "41 00 0e 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00", args},
        {"nesting too deep", deep, list},
    };
    for (const Row& r : rows) {
        auto d = CreateQZData();
        // Gives the tree something to lose, so the count of 0 below shows that a failed load
        // clears earlier items as well.
        d->SetInteger("before", 1);
        try {
            d->LoadFromBytes(FromHex(r.hex));
            ADD_FAILURE() << r.what << ": loaded";
        } catch (const EQZDataException& e) {
            EXPECT_EQ(std::string(e.what()), r.text) << r.what;
        }
        EXPECT_EQ(d->GetCount(), 0) << r.what;
    }
}

// Two bytes that are no JPEG pass the length check and fail in the decoder. Its EJPEG comes
// through unchanged, unlike the zero-length case above, and the tree is still emptied.
TEST(QZDataBinaryRead, JpegDecodingErrorsPropagate) {
    auto d = CreateQZData();
    d->SetInteger("before", 1);
    EXPECT_THROW(d->LoadFromBytes(FromHex("4a 00 02 00 00 00 12 34 00")), EJPEG);
    EXPECT_EQ(d->GetCount(), 0);
}

TEST(QZDataBinaryRead, ArgumentArrayFromABuffer) {
    // An argument array payload without an item header: no value buffer, the one string "hi" and
    // one element pointing at string 0.
    auto bytes = FromHex("00 00 00 00 01 00 00 00 02 00 00 00 68 69 01 00 00 00 0b 00 02 00 00 00 00 00");
    TQZVariant v = VarRecArrayLoadFromBuffer(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(std::get<TVarRecDynArray>(v).AsString(0), "hi");
    // Ten bytes end inside the length of the first string.
    EXPECT_THROW(VarRecArrayLoadFromBuffer(bytes.data(), 10), EQZDataException);
}

// Gives each test a folder of its own, named after the process and the test, so runs side by side
// do not touch each other's files.
class QZDataFile : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("qzd_test_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string Path(const char* name) const { return (m_dir / name).string(); }
    void WriteFile(const std::string& path, const TBytes& bytes) {
        // The stream is a temporary, so the file is flushed and closed when this statement ends
        // and can be read at once.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    TBytes ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path m_dir;
};

TEST_F(QZDataFile, EmptyTreeFileIsTheTerminatorAndItsAdler32) {
    CreateQZData()->SaveToFile(Path("e.qzd"));
    // Adler-32 starts with the sums 1 and 0; one zero byte makes them 1 and 1, so the checksum
    // 0x00010001 is stored as 01 00 01 00.
    EXPECT_EQ(ToHex(ReadFile(Path("e.qzd"))), "00 01 00 01 00");
}

TEST_F(QZDataFile, SaveReplacesThroughATemporaryFileAndLoadsBack) {
    auto d = CreateQZData();
    d->SetString("k", "v");
    // The old file has 16 bytes and the new one 13, so a tail left over from the old contents
    // would show.
    WriteFile(Path("t.qzd"), FromHex("ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff"));
    d->SaveToFile(Path("t.qzd"));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator{}), 1); // no temporary left
    // The byte sum plus 1 is 0x137 and the running sum is 0x6db; together they form 0x06db0137,
    // stored low byte first behind the list.
    EXPECT_EQ(ToHex(ReadFile(Path("t.qzd"))), "53 01 6b 01 00 00 00 76 00 37 01 db 06");
    EXPECT_EQ(CreateQZDataFromFile(Path("t.qzd"))->GetAsString("k"), "v");
}

TEST_F(QZDataFile, SaveNeverWritesIntoTheFileItReplaces) {
    // A second name for the old file: writing in place would change what it shows; replacing by rename
    // leaves the old contents there and gives the target a new file.
    auto old = CreateQZData();
    old->SetString("k", "old");
    old->SaveToFile(Path("t.qzd"));
    fs::create_hard_link(Path("t.qzd"), Path("link.qzd"));
    const TBytes oldBytes = ReadFile(Path("t.qzd"));

    auto d = CreateQZData();
    d->SetString("k", "new");
    d->SaveToFile(Path("t.qzd"));
    EXPECT_EQ(ReadFile(Path("link.qzd")), oldBytes);
    // The target now has a single name, so the link belongs to the old file and not to this one.
    EXPECT_EQ(fs::hard_link_count(Path("t.qzd")), 1u);
    EXPECT_EQ(CreateQZDataFromFile(Path("t.qzd"))->GetAsString("k"), "new");
}

TEST_F(QZDataFile, DamagedFilesAreRefused) {
    auto d = CreateQZData();
    d->SetString("k", "v");
    d->SaveToFile(Path("t.qzd"));
    TBytes bytes = ReadFile(Path("t.qzd"));
    // Flips one bit of the stored checksum and leaves the list readable, so the checksum
    // comparison has to be what refuses the file.
    bytes.back() ^= 1;
    WriteFile(Path("crc.qzd"), bytes);
    // Three bytes cannot hold even an empty tree, which takes one terminator and four checksum
    // bytes.
    WriteFile(Path("short.qzd"), FromHex("00 01 00"));
    struct Row {
        const char* file;
        const char* text;
    } rows[] = {{"crc.qzd", "TQZData.LoadFromFile: CRC error"},
                {"short.qzd", "TQZData.LoadFromFile: Invalid stream format"}};
    for (const Row& r : rows) {
        auto target = CreateQZData();
        target->SetInteger("before", 1);
        try {
            target->LoadFromFile(Path(r.file));
            ADD_FAILURE() << r.file;
        } catch (const EQZDataException& e) {
            EXPECT_STREQ(e.what(), r.text);
        }
        EXPECT_EQ(target->GetCount(), 0) << r.file;
    }
    // A file that cannot be opened is reported as EFOpenError, not as a format error.
    EXPECT_THROW(CreateQZDataFromFile(Path("missing.qzd")), EFOpenError);
}

} // namespace

} // namespace QZDataBinary_test
