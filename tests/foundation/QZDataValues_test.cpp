// The value kinds' copy rules, argument arrays and compressed responses.
#include <gtest/gtest.h>
#include <zlib.h>

#include "foundation/QZData.h"
#include "tests/foundation/QZDataTestUtil.h"

namespace {

TEST(QZDataValueKinds, CopiesShareBlocksImagesAndArraysButNotGuids) {
    auto d = CreateQZData();
    d->SetRawDataFromBuffer("x", "ab", 2);
    d->SetGUID("g", CreateNewGUID());
    TQZVariant copy = d->GetVariant("x");
    std::get<IQZMemPtr>(copy)->GetMemory()[0] = 'z';
    EXPECT_EQ(d->GetRawData("x")->GetPtr()[0], 'z');  // a change through one copy shows through every copy
    TQZVariant guidCopy = d->GetVariant("g");
    std::get<TGUID>(guidCopy).D1 ^= 1;
    EXPECT_NE(d->GetAsGUID("g"), std::get<TGUID>(guidCopy));
}

TEST(QZDataValueKinds, ArgumentArrayLaysOutBufferAndStrings) {
    TQZVariant v = CreateVarRecDynArrayVariant({TVarRecArg(1), TVarRecArg(std::string("text")), TVarRecArg(5LL)});
    const TVarRecDynArrayData* data = std::get<TVarRecDynArray>(v).Data();
    EXPECT_EQ(data->Buffer.size(), 8u);
    EXPECT_EQ(data->Strings.size(), 1u);
    EXPECT_EQ(data->Elements.size(), 3u);

    TVarRecDynArray all = CreateVarRecDynArray(std::vector<TVarRecArg>{
        TVarRecArg(2.5), TVarRecArg::ShortString("s"), TVarRecArg::Currency(1), TVarRecArg('c'),
        TVarRecArg::NilString(), TVarRecArg("pc")});
    EXPECT_EQ(all.Data()->Buffer.size(), 10u + 256u + 8u);
    EXPECT_EQ(all.Data()->Strings, (std::vector<std::string>{"pc"}));
    EXPECT_EQ(all.AsString(3), "c");
    EXPECT_EQ(all.AsString(4), "");
    EXPECT_EQ(Format("%s-%s", all.ToFormatArgs().data() + 4, 2), "-pc");
}

IQZDataPtr CompressedResponse(const std::string& method, const IQZDataPtr& inner) {
    TBytes plain = inner->SaveToBytes();
    uLongf size = compressBound(uLong(plain.size()));
    TBytes packed(size);
    EXPECT_EQ(compress2(packed.data(), &size, plain.data(), uLong(plain.size()), 6), Z_OK);
    auto response = CreateQZData();
    response->SetString("__Compression", method);
    response->SetRawDataFromBuffer("Data", packed.data(), int32_t(size));
    response->SetInteger("Other", 1);
    return response;
}

TEST(QZDataCompression, RequestAsksForZLibUnlessSwitchedOff) {
    IQZDataPtr request;
    ClientSetCompressionForRequest(request);
    ASSERT_TRUE(request);
    EXPECT_EQ(ToHex(request->SaveToBytes()),
              "40 0e 5f 5f 43 6f 6d 70 72 65 73 73 69 6f 6e 73 0b 00 00 00 53 00 04 00 00 00 5a 4c 69 62 00 00");
    ClientCompressionDisabled = true;
    IQZDataPtr untouched;
    ClientSetCompressionForRequest(untouched);
    EXPECT_FALSE(untouched);
    ClientCompressionDisabled = false;
}

TEST(QZDataCompression, OnlyExactZLibInflatesToTheInnerTree) {
    auto inner = CreateQZData();
    std::string big(100000 - 20, 'q');  // inflates to about 100000 bytes: several 0x8000 steps
    inner->SetString("Big", big);
    IQZDataPtr response = CompressedResponse("ZLib", inner);
    ClientDecompressResponse(response);
    EXPECT_EQ(response->GetNames(), std::vector<std::string>{"Big"});
    EXPECT_EQ(response->GetAsString("Big"), big);

    for (const char* other : {"zlib", "ZLIB", "ZLib ", ""}) {
        IQZDataPtr r = CompressedResponse(other, inner);
        IQZDataPtr before = r;
        ClientDecompressResponse(r);
        EXPECT_EQ(r, before) << other;
        EXPECT_TRUE(r->Exists("Other")) << other;
    }
    IQZDataPtr none;
    ClientDecompressResponse(none);
    EXPECT_FALSE(none);
}

TEST(QZDataCompression, BadDataKeepsTheCompressedTree) {
    auto inner = CreateQZData();
    inner->SetInteger("a", 1);
    IQZDataPtr truncated = CompressedResponse("ZLib", inner);
    IQZMemPtr data = truncated->GetRawData("Data");
    data->SetSize(data->GetSize() - 6);
    IQZDataPtr kept = truncated;
    EXPECT_THROW(ClientDecompressResponse(truncated), EZDecompressionError);
    EXPECT_EQ(truncated, kept);

    IQZDataPtr missing = CreateQZData();
    missing->SetString("__Compression", "ZLib");
    EXPECT_THROW(ClientDecompressResponse(missing), EZDecompressionError);

    // Inflates fine, but the bytes are no tree.
    uint8_t notATree[] = {0x49, 0x00};
    uLongf size = 64;
    TBytes packed(size);
    compress2(packed.data(), &size, notATree, 2, 6);
    IQZDataPtr r = CreateQZData();
    r->SetString("__Compression", "ZLib");
    r->SetRawDataFromBuffer("Data", packed.data(), int32_t(size));
    EXPECT_THROW(ClientDecompressResponse(r), EQZDataException);
    EXPECT_TRUE(r->Exists("Data"));
}

}  // namespace
