// The value kinds' copy rules, argument arrays and compressed responses.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/QZData.h"
#include "tests/foundation/QZDataTestUtil.h"

namespace QZDataValues_test {
namespace {

TEST(QZDataValueKinds, CopiesShareBlocksImagesAndArraysButNotGuids) {
    auto d = CreateQZData();
    d->SetRawDataFromBuffer("x", "ab", 2);
    d->SetGUID("g", CreateNewGUID());
    TQZVariant copy = d->GetVariant("x");
    std::get<IQZMemPtr>(copy)->GetMemory()[0] = 'z';
    EXPECT_EQ(d->GetRawData("x")->GetPtr()[0], 'z'); // a change through one copy shows through every copy
    TQZVariant guidCopy = d->GetVariant("g");
    std::get<TGUID>(guidCopy).D1 ^= 1;
    EXPECT_NE(d->GetAsGUID("g"), std::get<TGUID>(guidCopy));
}

TEST(QZDataValueKinds, ArgumentArrayLaysOutBufferAndStrings) {
    TQZVariant v =
        CreateVarRecDynArrayVariant({TVarRecArg(1), TVarRecArg(std::string("text")), TVarRecArg(5LL)});
    const TVarRecDynArrayData* data = std::get<TVarRecDynArray>(v).Data();
    EXPECT_EQ(data->Buffer.size(), 8u);
    EXPECT_EQ(data->Strings.size(), 1u);
    EXPECT_EQ(data->Elements.size(), 3u);

    TVarRecDynArray all = CreateVarRecDynArray(
        std::vector<TVarRecArg>{TVarRecArg(2.5), TVarRecArg::ShortString("s"), TVarRecArg::Currency(1),
                                TVarRecArg('c'), TVarRecArg::NilString(), TVarRecArg("pc")});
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
    EXPECT_EQ(
        ToHex(request->SaveToBytes()),
        "40 0e 5f 5f 43 6f 6d 70 72 65 73 73 69 6f 6e 73 0b 00 00 00 53 00 04 00 00 00 5a 4c 69 62 00 00");
    ClientCompressionDisabled = true;
    IQZDataPtr untouched;
    ClientSetCompressionForRequest(untouched);
    EXPECT_FALSE(untouched);
    ClientCompressionDisabled = false;
}

TEST(QZDataCompression, OnlyExactZLibInflatesToTheInnerTree) {
    auto inner = CreateQZData();
    std::string big(100000 - 20, 'q'); // inflates to about 100000 bytes: several 0x8000 steps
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

IQZDataPtr ResponseOfBytes(const TBytes& plain) {
    uLongf size = compressBound(uLong(plain.size()));
    TBytes packed(size);
    EXPECT_EQ(compress2(packed.data(), &size, plain.data(), uLong(plain.size()), 6), Z_OK);
    packed.resize(size);
    auto response = CreateQZData();
    response->SetString("__Compression", "ZLib");
    response->SetRawDataFromBuffer("Data", packed.data(), int32_t(packed.size()));
    return response;
}

// Raw blocks around the size where the reader stops going through the read-ahead and inflates into the block
// itself, with items before, inside and after them, come out byte for byte.
TEST(QZDataCompression, RawBlocksOfEverySizeComeOutWhole) {
    for (const size_t size :
         {size_t(0), size_t(1), size_t(0xFFF0), size_t(0x10000), size_t(0x10001), size_t(3) << 20}) {
        std::vector<uint8_t> bytes(size);
        uint32_t state = uint32_t(size) + 7;
        for (uint8_t& b : bytes) {
            state = state * 1103515245u + 12345u;
            b = uint8_t(state >> 20);
        }
        auto inner = CreateQZData();
        inner->SetString("Before", "b");
        inner->GetQZData("Nested")->SetRawDataFromBuffer("Block", bytes.data(), int32_t(size));
        inner->SetRawDataFromBuffer("Block", bytes.data(), int32_t(size));
        inner->SetInteger("After", 42);
        IQZDataPtr response = CompressedResponse("ZLib", inner);
        ClientDecompressResponse(response);
        ASSERT_EQ(response->GetNames(), (std::vector<std::string>{"Before", "Nested", "Block", "After"}))
            << size;
        for (const IQZMemPtr& block :
             {response->GetRawData("Block"), response->GetQZData("Nested")->GetRawData("Block")}) {
            ASSERT_EQ(block->GetSize(), int32_t(size));
            EXPECT_TRUE(size == 0 || std::memcmp(block->GetPtr(), bytes.data(), size) == 0) << size;
            EXPECT_FALSE(block->IsShared()) << size;
        }
        EXPECT_EQ(response->GetInteger("After", 0), 42) << size;
    }
}

// The whole stream counts, not only the tree read from it: a stream cut inside a large block is a broken
// stream, a tree shorter than it claims is a broken tree, bytes after the tree are inflated (and checked)
// but not read, and a broken or too large stream is reported as such even where the tree broke off first.
TEST(QZDataCompression, TheWholeStreamIsCheckedAroundTheTree) {
    std::vector<uint8_t> bytes(size_t(1) << 20);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t((i * 2654435761u) >> 13);
    auto inner = CreateQZData();
    inner->SetRawDataFromBuffer("Block", bytes.data(), int32_t(bytes.size()));
    const TBytes plain = inner->SaveToBytes();

    IQZDataPtr cut = ResponseOfBytes(plain);
    const IQZMemPtr data = cut->GetRawData("Data");
    data->SetSize(data->GetSize() / 2);
    const IQZDataPtr kept = cut;
    EXPECT_THROW(ClientDecompressResponse(cut), EZDecompressionError);
    EXPECT_EQ(cut, kept);

    IQZDataPtr shortTree = ResponseOfBytes(TBytes(plain.begin(), plain.end() - 1000));
    EXPECT_THROW(ClientDecompressResponse(shortTree), EQZDataException);
    EXPECT_TRUE(shortTree->Exists("Data"));

    TBytes trailing = plain;
    trailing.insert(trailing.end(), size_t(2) << 20, 0x5A);
    IQZDataPtr withTail = ResponseOfBytes(trailing);
    ClientDecompressResponse(withTail);
    EXPECT_EQ(withTail->GetRawDataSize("Block"), int32_t(bytes.size()));
    {
        const int64_t limit = int64_t(plain.size()) + (1 << 20);
        IQZDataPtr tooLong = ResponseOfBytes(trailing);
        try {
            ClientDecompressResponse(tooLong, limit);
            ADD_FAILURE() << "no error for the tail past the limit";
        } catch (const EZDecompressionError& e) {
            EXPECT_STREQ(e.what(), "Decompressed data too large");
        }
    }

    TBytes brokenBoth{0x49, 0x00}; // no tree from its first bytes on
    brokenBoth.insert(brokenBoth.end(), plain.begin(), plain.end());
    IQZDataPtr both = ResponseOfBytes(brokenBoth);
    const IQZMemPtr bothData = both->GetRawData("Data");
    bothData->SetSize(bothData->GetSize() - 6);
    EXPECT_THROW(ClientDecompressResponse(both), EZDecompressionError);
}

// A tiny stream claiming a value of half a gigabyte within the limit is a broken tree, refused without the
// half gigabyte ever being touched (the process's peak resident size stays far below it), whatever the kind.
TEST(QZDataCompression, ALengthTheStreamOnlyClaimsIsNotAllocatedFor) {
    const int64_t limit = int64_t(1) << 30;
    const uint32_t claim = 512u << 20;
    auto le = [](TBytes& bytes, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    };
    const struct {
        char Type;
        bool CountInside; // the claim is an argument array's buffer count inside a short item
    } rows[] = {{'S', false}, {'J', false}, {'X', false}, {'@', false}, {'Z', false}, {'A', true}};
    for (const auto& row : rows) {
        TBytes plain{uint8_t(row.Type), 1, 'v'};
        if (row.CountInside) {
            le(plain, 8);
            le(plain, claim);
        } else {
            le(plain, claim);
        }
        plain.insert(plain.end(), 16, 0x20);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        IQZDataPtr response = ResponseOfBytes(plain);
        EXPECT_THROW(ClientDecompressResponse(response, limit), EQZDataException) << row.Type;
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 128L << 10) << row.Type << ": peak grew in KB";
    }
}

TEST(QZDataCompression, InflatedSizeIsBoundedByTheLimit) {
    static_assert(kClientDefaultDecompressionLimit == int64_t(256) << 20);
    auto inner = CreateQZData();
    inner->SetString("Big", std::string(100000, 'z')); // about 100 KB inflated, a few hundred bytes deflated
    const int64_t size = int64_t(inner->SaveToBytes().size());
    const struct {
        int64_t Limit;
        bool Passes;
    } rows[] = {
        {size, true}, // exactly the limit
        {size + 1, true},
        {size - 1, false}, // one byte past it
        {0x8000, false},   // within the first step
        {0, false},
        {int64_t(1) << 40, true} // beyond what a block can hold: the block's own bound applies
    };
    for (const auto& row : rows) {
        IQZDataPtr response = CompressedResponse("ZLib", inner);
        const IQZDataPtr compressed = response;
        if (row.Passes) {
            ClientDecompressResponse(response, row.Limit);
            EXPECT_EQ(response->GetAsString("Big").size(), 100000u) << row.Limit;
        } else {
            try {
                ClientDecompressResponse(response, row.Limit);
                ADD_FAILURE() << "no error with limit " << row.Limit;
            } catch (const EZDecompressionError& e) {
                EXPECT_STREQ(e.what(), "Decompressed data too large") << row.Limit;
            }
            EXPECT_EQ(response, compressed) << row.Limit;
        }
    }
}

TEST(QZDataCompression, ADeflateBombFailsOnceItPassesTheLimit) {
    // 64 MB of zeros deflate to about 64 KB: with a 1 MiB limit the response is refused, compressed tree
    // kept.
    const int64_t limit = 1 << 20;
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    std::vector<uint8_t> zeros(1 << 20, 0), packed;
    std::vector<uint8_t> out(1 << 16);
    for (int i = 0; i < 64; ++i) {
        z.next_in = zeros.data();
        z.avail_in = uInt(zeros.size());
        const int flush = i == 63 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            packed.insert(packed.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    ASSERT_LT(packed.size(), 256u * 1024);
    IQZDataPtr bomb = CreateQZData();
    bomb->SetString("__Compression", "ZLib");
    bomb->SetRawDataFromBuffer("Data", packed.data(), int32_t(packed.size()));
    EXPECT_THROW(ClientDecompressResponse(bomb, limit), EZDecompressionError);
    EXPECT_TRUE(bomb->Exists("Data"));
}

// Responses inflated one after another and at once: what came out before keeps its bytes, the next tree
// holds only its own, the limit holds after a larger response, and threads inflating at once each get their
// own tree.
TEST(QZDataCompression, TheReusedRoomLeavesEveryTreeItsOwnBytes) {
    std::string pattern(size_t(2) << 20, ' ');
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = char('a' + i % 23);
    auto big = CreateQZData();
    big->SetString("Big", pattern);
    big->SetRawDataFromBuffer("Block", pattern.data(), 4096);
    IQZDataPtr first = CompressedResponse("ZLib", big);
    ClientDecompressResponse(first);
    ASSERT_EQ(first->GetAsString("Big"), pattern);

    auto small = CreateQZData();
    small->SetRawDataFromBuffer("Block", "zz", 2);
    IQZDataPtr second = CompressedResponse("ZLib", small);
    ClientDecompressResponse(second);
    EXPECT_EQ(second->GetNames(), std::vector<std::string>{"Block"});
    EXPECT_EQ(second->GetRawData("Block")->GetSize(), 2);
    const IQZMemPtr block = first->GetRawData("Block");
    ASSERT_EQ(block->GetSize(), 4096);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->GetPtr()), 4096), pattern.substr(0, 4096))
        << "the first tree's block is its own, not the room";

    {
        IQZDataPtr again = CompressedResponse("ZLib", big);
        EXPECT_THROW(ClientDecompressResponse(again, int64_t(1) << 20), EZDecompressionError);
    }

    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &right] {
            for (int k = 0; k < 5; ++k) {
                const std::string text(size_t(300000 + 1000 * t + k), char('k' + t));
                auto inner = CreateQZData();
                inner->SetString("T", text);
                IQZDataPtr response = CompressedResponse("ZLib", inner);
                ClientDecompressResponse(response);
                if (response->GetAsString("T") == text) ++right;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(right.load(), 20);
}

} // namespace

} // namespace QZDataValues_test
