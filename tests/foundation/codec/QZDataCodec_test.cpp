// The codec driver's build of the data tree: extra item types and items kept byte for byte.
#include <gtest/gtest.h>

#include "foundation/QZData.h"
#include "tests/foundation/QZDataTestUtil.h"

namespace QZDataCodec_test {
namespace {

// Gives the exception's text, or the marker "<loaded>" when nothing was thrown, so one string
// comparison covers both outcomes. Only EQZDataException is caught; another exception type would
// end the calling test as a failure.
std::string LoadError(IQZDataPtr d, const std::string& hex, bool asUnknown = false) {
    try {
        TBytes bytes = FromHex(hex);
        TReadOnlyBufferStream s(bytes.data(), bytes.size());
        asUnknown ? d->LoadFromStreamAsUnknown(s) : d->LoadFromStream(s);
    } catch (const EQZDataException& e) {
        return e.what();
    }
    return "<loaded>";
}

TEST(QZDataCodecBuild, UnknownItemsAreKeptAndWrittenBackUnchanged) {
    // Each item is a type byte, a name length, the name, a 32-bit little-endian payload length and
    // the payload; a zero type byte ends the list. Here 5a is the type the reader doesn't know:
    // its length of 3 is enough to carry 01 02 03 through.
    const std::string hex = "49 01 41 04 00 00 00 05 00 00 00 5a 01 7a 03 00 00 00 01 02 03 00";
    auto d = CreateQZDataFromBytes(FromHex(hex));
    ASSERT_EQ(d->GetCount(), 2);
    EXPECT_EQ(ToHex(d->SaveToBytes()), hex);
}

TEST(QZDataCodecBuild, SmallIntegersWideStringsAndArrays) {
    auto d = CreateQZDataFromBytes(FromHex("31 01 61 01 00 00 00 ff "
                                           "32 01 62 02 00 00 00 fe ff "
                                           "57 01 63 04 00 00 00 e9 00 41 00 "
                                           "2a 01 64 03 00 00 00 31 80 7f "
                                           "2a 01 65 05 00 00 00 32 01 00 ff ff "
                                           "2a 01 66 02 00 00 00 39 01 00"));
    EXPECT_EQ(d->GetShortInt("a", 0), -1);
    EXPECT_EQ(d->GetSmallInt("b", 0), -2);
    EXPECT_EQ(d->GetWideStringByIndex(2), u"\u00e9A");
    // The first payload byte gives the element width: after 31 each byte is one element, so 80 7f
    // reads as -128 and 127. After 32 they are 16-bit, so 01 00 ff ff reads as 1 and -1.
    EXPECT_EQ(d->GetSmallIntArrayByIndex(3).Items, (std::vector<int16_t>{-128, 127}));
    EXPECT_EQ(d->GetSmallIntArrayByIndex(4).Items, (std::vector<int16_t>{1, -1}));
    // Written back: the wide string as an 8-bit (UTF-8) string, the array of unknown element type unchanged.
    EXPECT_EQ(ToHex(d->SaveToBytes()), "31 01 61 01 00 00 00 ff "
                                       "32 01 62 02 00 00 00 fe ff "
                                       "53 01 63 03 00 00 00 c3 a9 41 "
                                       "2a 01 64 03 00 00 00 31 80 7f "
                                       "2a 01 65 05 00 00 00 32 01 00 ff ff "
                                       "2a 01 66 02 00 00 00 39 01 00");
}

TEST(QZDataCodecBuild, MalformedExtraTypes) {
    const std::string arrays = "TArrayVariantType.LoadFromStream: Invalid stream format";
    struct Row {
        const char* what;
        const char* hex;
        std::string text;
    } rows[] = {
        {"array with L = 0", "2a 00 00 00 00 00 00", arrays},
        {"16-bit array of odd length", "2a 00 04 00 00 00 32 01 00 02 00", arrays},
        {"odd wide string", "57 00 03 00 00 00 41 00 42 00", "TQZData.LoadFromStream: Invalid stream format"},
        {"8-bit integer with L = 2", "31 00 02 00 00 00 01 02 00",
         "TQZData.LoadFromStream: Invalid stream format"}};
    for (const Row& r : rows) {
        auto d = CreateQZData();
        // The earlier item shows that a failed load leaves the tree empty: neither the old content
        // nor a partly read item remains.
        d->SetInteger("before", 1);
        EXPECT_EQ(LoadError(d, r.hex), r.text) << r.what;
        EXPECT_EQ(d->GetCount(), 0) << r.what;
    }
    auto bad = CreateQZData();
    // The setter accepts the element type 5; the refusal comes only when the tree is saved, so
    // just SaveToBytes stands inside the try.
    bad->SetSmallIntArray("x", TQZSmallIntArray{5, {1}});
    try {
        bad->SaveToBytes();
        ADD_FAILURE();
    } catch (const EQZDataException& e) {
        EXPECT_STREQ(e.what(), "TArrayVariantType.SaveToStream: Invalid VItemType: 5");
    }
}

TEST(QZDataCodecBuild, LoadingAsUnknownKeepsEveryValueUndecoded) {
    // A nested tree holding a JPEG item that would not decode: kept as bytes, passed on unchanged.
    const std::string hex =
        "40 01 4e 09 00 00 00 4a 00 02 00 00 00 12 34 00 49 01 41 04 00 00 00 05 00 00 00 00";
    auto d = CreateQZData();
    EXPECT_EQ(LoadError(d, hex, true), "<loaded>");
    EXPECT_EQ(ToHex(d->SaveToBytes()), hex);
    // The type byte is still readable without decoding, so the nested tree reports its type.
    EXPECT_EQ(d->GetDataTypeByName("N"), dtQZData);
    EXPECT_THROW(d->GetIntegerByIndex(1), EQZDataException); // not decoded
    // The item announces 4 payload bytes but only 2 follow. The two items loaded earlier are gone
    // after this failure too.
    EXPECT_EQ(LoadError(d, "49 01 41 04 00 00 00 05 00", true),
              "TQZData.LoadFromStreamAsUnknown: Invalid stream format");
    EXPECT_EQ(d->GetCount(), 0);
}

} // namespace

} // namespace QZDataCodec_test
