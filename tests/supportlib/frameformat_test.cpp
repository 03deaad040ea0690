#include "supportlib/frameformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codec_test_support.h"
#include "library_failure.h"
#include "log_capture.h"
#include "supportlib/jpeg.h"
#include "supportlib/lib/base/qzmem.h"

namespace kcr {
namespace frameformat_test {
namespace {

// Two lower-case digits per byte, high half first, so a failed comparison prints the bytes
// themselves and n bytes give 2n characters.
std::string Hex(const unsigned char* bytes, size_t count) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::unique_ptr<CQZMem> BlockOf(const std::vector<unsigned char>& bytes) {
    auto block = std::make_unique<CQZMem>(static_cast<int>(bytes.size()));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(block->GetPtr(), bytes.data(), bytes.size());
    return block;
}

std::vector<unsigned char> BytesOf(const CQZMem& block) {
    return {block.GetPtr(), block.GetPtr() + block.GetSize()};
}

// The encoder writes into a buffer of fixed room and reports the bytes used in size, so the vector
// is made large first (2944 bytes for 40 x 24) and then cut to the real length.
std::vector<unsigned char> SmallJpeg(int width, int height) {
    CJPEGEncoder encoder;
    encoder.Setup(width, height, 75);
    std::vector<unsigned char> out(static_cast<size_t>(2 * width * height + 1024));
    int size = 0;
    encoder.Encode(testing_support::YCbCrPicture(width, height).data(), 0, out.data(),
                   static_cast<int>(out.size()), size);
    out.resize(static_cast<size_t>(size));
    return out;
}

// The shortest complete frame: a header with nothing behind it. Removing a single byte makes it
// too short, which FramesTooShortOrMissing relies on.
std::vector<unsigned char> HeaderOnly(int videoFormat, int frameType) {
    std::vector<unsigned char> frame(kFrameHeaderSize);
    CodecFrameHeader header;
    header.videoFormat = static_cast<int16_t>(videoFormat);
    header.frameType = static_cast<int16_t>(frameType);
    header.frameSize = kFrameHeaderSize;
    header.Write(frame.data());
    return frame;
}

// An old-layout frame: header, for a format-4 difference frame a changed-block list of listSize bytes, the
// layer table and four layers of the given sizes, each filled with its own byte value. Format 0 starts every
// layer on a multiple of 8, format 4 packs them.
struct LayeredFrame {
    std::vector<unsigned char> bytes;
    // Both positions count from the start of the frame, while the offsets written into the table
    // count from the table's own start.
    int tableStart = 0;
    int layerStart[kLayerCount] = {};
};

// Works in two passes: the first places the layers and so finds the total size, the second writes
// header, list, table and layer bytes into a zeroed buffer. The sizes vector must hold kLayerCount
// entries.
LayeredFrame MakeLayeredFrame(int videoFormat, int frameType, int listSize, const std::vector<int>& sizes) {
    LayeredFrame frame;
    frame.tableStart = kFrameHeaderSize + listSize;
    int position = frame.tableStart + kLayerTableSize;
    for (int i = 0; i < kLayerCount; ++i) {
        // Rounds up to the next multiple of 8: a 13-byte layer at 224 ends at 237, so the next one
        // starts at 240 and bytes 237 to 239 stay zero.
        if (videoFormat == kVideoFormatMJPEGOld) position = (position + 7) & ~7;
        frame.layerStart[i] = position;
        position += sizes[static_cast<size_t>(i)];
    }
    frame.bytes.assign(static_cast<size_t>(position), 0);
    unsigned char* bytes = frame.bytes.data();
    CodecFrameHeader header;
    header.headerKind = 3;
    header.frameSize = position;
    header.videoFormat = static_cast<int16_t>(videoFormat);
    header.frameType = static_cast<int16_t>(frameType);
    header.width = 32;
    header.height = 16;
    header.listSize = listSize;
    header.Write(bytes);
    // A different value in each place, so a lost or shifted list shows up when the frames are
    // compared.
    for (int i = 0; i < listSize; ++i)
        bytes[kFrameHeaderSize + i] = static_cast<unsigned char>(0xC0 + i);
    unsigned char* table = bytes + frame.tableStart;
    PutInt32LE(table, 1);
    // The table has six stream offsets from byte 16 on. The first three belong to layer 0 and get
    // 0, 1 and 2 added to tell them apart; the other three point at the starts of layers 1, 2 and
    // 3.
    const int streamLayer[6] = {0, 0, 0, 1, 2, 3};
    for (int s = 0; s < 6; ++s)
        PutInt32LE(table + 16 + 4 * s, frame.layerStart[streamLayer[s]] - frame.tableStart + (s < 3 ? s : 0));
    // Layer offsets stand at byte 64 of the table and layer sizes at byte 80, four 32-bit values
    // each. The fill bytes are 0x10, 0x20, 0x30 and 0x40, so a single byte tells which layer it
    // came from.
    for (int i = 0; i < kLayerCount; ++i) {
        PutInt32LE(table + 64 + 4 * i, frame.layerStart[i] - frame.tableStart);
        PutInt32LE(table + 80 + 4 * i, sizes[static_cast<size_t>(i)]);
        std::memset(bytes + frame.layerStart[i], 0x10 * (i + 1),
                    static_cast<size_t>(sizes[static_cast<size_t>(i)]));
    }
    return frame;
}

// Owns the blocks D_DecomposeToLayers hands out. The destructor releases them even when a failed
// ASSERT leaves the test early.
struct Layers {
    CQZMem* block[kLayerCount] = {};
    ~Layers() {
        for (CQZMem* layer : block)
            D_QZMEM_Destroy(layer);
    }
};

class FrameFormatTest : public testing::Test {
  protected:
    // A new fixture is made for each test, so the capture starts and ends with it.
    LogCapture m_log;
};

TEST_F(FrameFormatTest, AddedHeaderDescribesTheJpeg) {
    const std::vector<unsigned char> jpeg = SmallJpeg(40, 24);
    // The target starts with 8 bytes on purpose: the call has to resize it to the 112 header bytes
    // plus the JPEG.
    CQZMem frame(8);
    D_Add_Header_to_JPEG_stream(&frame, jpeg.data(), static_cast<int>(jpeg.size()));
    const int size = static_cast<int>(jpeg.size()) + 112;
    ASSERT_EQ(frame.GetSize(), size);
    // The expected header is written field by field at fixed offsets: total size at 4, header size
    // at 8, the 16-bit format at 24, width at 32 and height at 36. Bytes not set here must be
    // zero.
    std::vector<unsigned char> expected(40, 0);
    PutInt32LE(&expected[0], 2);
    PutInt32LE(&expected[4], size);
    PutInt32LE(&expected[8], 112);
    PutInt16LE(&expected[24], 3);
    PutInt16LE(&expected[30], 1);
    PutInt32LE(&expected[32], 40);
    PutInt32LE(&expected[36], 24);
    EXPECT_EQ(Hex(frame.GetPtr(), 40), Hex(expected.data(), 40));
    // The rest of the 112-byte header, 72 bytes, must be zero: 144 hex digits.
    EXPECT_EQ(Hex(frame.GetPtr() + 40, 72), std::string(144, '0'));
    EXPECT_EQ(0, std::memcmp(frame.GetPtr() + 112, jpeg.data(), jpeg.size()));

    int width = 0, height = 0, format = -1, type = -1, key = -1;
    CQZMem payload;
    D_GetFrameInfo(&frame, width, height, format, type, key, &payload);
    EXPECT_EQ(std::vector<int>({width, height, format, type, key}), std::vector<int>({40, 24, 3, 0, 0}));
    // The payload starts at byte 64, not at the JPEG: it still includes the last 48 header bytes,
    // hence size - 64 below.
    EXPECT_EQ(payload.GetPtr(), frame.GetPtr() + 64);
    EXPECT_EQ(payload.GetSize(), size - 64);
    EXPECT_EQ(payload.GetRefCount(), 2); // a view, not a copy
    EXPECT_EQ(D_GetVideoFormat(&frame), 3);

    void* payloadBytes = nullptr;
    int payloadSize = 0;
    // Reset so that the check below proves the raw-pointer overload sets the width itself.
    width = 0;
    D_GetFrameInfo(frame.GetPtr(), frame.GetSize(), width, height, format, type, key, payloadBytes,
                   payloadSize);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(payloadBytes, frame.GetPtr() + 64);
    EXPECT_EQ(payloadSize, size - 64);
}

TEST_F(FrameFormatTest, KeyFlagOnlyForFormatsWithKeyFrames) {
    struct Case {
        int format, type, key;
    };
    // Formats 2, 4, 5, 6 and 7 report a key frame for type 0, and type 1 clears the flag for 4 and
    // 7. Formats 0, 1 and 3 and the unknown values 8 and -1 report 0 even for type 0. The -1 must
    // also come back negative from its 16-bit field.
    for (const Case c : {Case{0, 0, 0}, Case{1, 0, 0}, Case{2, 0, 1}, Case{3, 0, 0}, Case{3, 1, 0},
                         Case{4, 0, 1}, Case{4, 1, 0}, Case{5, 0, 1}, Case{6, 0, 1}, Case{7, 0, 1},
                         Case{7, 1, 0}, Case{8, 0, 0}, Case{-1, 0, 0}}) {
        auto frame = BlockOf(HeaderOnly(c.format, c.type));
        int width = 0, height = 0, format = 0, type = 0, key = -1;
        D_GetFrameInfo(frame.get(), width, height, format, type, key, nullptr);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(key, c.key) << "format " << c.format << " type " << c.type;
    }
}

TEST_F(FrameFormatTest, FramesTooShortOrMissing) {
    int width = 7, height = 7, format = 7, type = 7, key = 7;
    // A null block is no failure here: the call returns and leaves the outputs as they were, which
    // the sevens make visible.
    D_GetFrameInfo(static_cast<CQZMem*>(nullptr), width, height, format, type, key, nullptr);
    EXPECT_EQ(std::vector<int>({width, height, format, type, key}), std::vector<int>({7, 7, 7, 7, 7}));

    std::vector<unsigned char> shortFrame = HeaderOnly(3, 0);
    // One byte less than the header needs.
    shortFrame.pop_back();
    auto frame = BlockOf(shortFrame);
    EXPECT_NE(LibraryFailure([&] { D_GetVideoFormat(frame.get()); }), "<none>");
    EXPECT_NE(LibraryFailure([&] { D_GetFrameInfo(frame.get(), width, height, format, type, key, nullptr); }),
              "<none>");
    EXPECT_NE(LibraryFailure([&] { D_GetLayerCount(frame.get()); }), "<none>");
    void* payload = nullptr;
    int payloadSize = 0;
    EXPECT_NE(LibraryFailure([&] {
                  D_GetFrameInfo(shortFrame.data(), static_cast<int>(shortFrame.size()), width, height,
                                 format, type, key, payload, payloadSize);
              }),
              "<none>");
    // The refusals came before the outputs were written.
    EXPECT_EQ(width, 7);
}

TEST_F(FrameFormatTest, AddHeaderRefusesWhatIsNotJpeg) {
    CQZMem target(4);
    std::memcpy(target.GetPtr(), "abcd", 4);
    const std::vector<unsigned char> notJpeg(300, 0x42);
    EXPECT_EQ(LibraryFailure([&] { D_Add_Header_to_JPEG_stream(&target, notJpeg.data(), 300); }),
              "External or C++ exception\n");
    // A refused JPEG must leave the target as it was, in size and content.
    ASSERT_EQ(target.GetSize(), 4);
    EXPECT_EQ(0, std::memcmp(target.GetPtr(), "abcd", 4));
}

TEST_F(FrameFormatTest, FormatZeroSplitsAndJoinsOnEightByteBoundaries) {
    // With header and table taking 224 bytes, the layers start at 224, 240, 248 and 248, and the
    // frame ends at 269. The empty layer 2 shares its start with layer 3.
    const LayeredFrame original = MakeLayeredFrame(0, 0, 0, {13, 7, 0, 21});
    auto frame = BlockOf(original.bytes);
    EXPECT_EQ(D_GetLayerCount(frame.get()), 4);
    int32_t sizes[4] = {};
    D_GetLayerSizes(frame.get(), sizes);
    EXPECT_EQ(std::vector<int32_t>(sizes, sizes + 4), std::vector<int32_t>({13, 7, 0, 21}));

    Layers layers;
    ASSERT_EQ(D_DecomposeToLayers(frame.get(), layers.block), 4);
    // A block begins with a 32-byte prefix. Layer 0 also carries the frame header and table, 32 +
    // 224 = 256 bytes, before its own 13; an empty layer is just the prefix.
    EXPECT_EQ(layers.block[0]->GetSize(), 256 + 13);
    EXPECT_EQ(layers.block[2]->GetSize(), 32);
    // Layer 1: {1, size 39, -, 4 layers, index 1, format 0}, then its bytes.
    EXPECT_EQ(Hex(layers.block[1]->GetPtr(), 32),
              "0100000027000000000000000000000004000000010000000000000000000000");
    EXPECT_EQ(layers.block[1]->GetPtr()[32], 0x20);
    EXPECT_EQ(0, std::memcmp(layers.block[0]->GetPtr() + 32, original.bytes.data(), 224));

    CQZMem composed;
    D_ComposeFromLayers(&composed, layers.block, 4);
    // Layer 0 without its prefix is 237 bytes, so the sum is 237 + 7 + 0 + 21 + 128 = 393. That is
    // more than the original 269, so only the first 269 bytes are compared.
    EXPECT_EQ(composed.GetSize(), (256 + 13 - 32) + 7 + 0 + 21 + 128);
    const std::vector<unsigned char> back = BytesOf(composed);
    EXPECT_EQ(
        std::vector<unsigned char>(back.begin(), back.begin() + static_cast<long>(original.bytes.size())),
        original.bytes);

    // Two layers: the streams of layers 2 and 3 are dropped from the table, layer 1's stays.
    D_ComposeFromLayers(&composed, layers.block, 2);
    const unsigned char* table = composed.GetPtr() + 112;
    // Bytes 28, 32 and 36 of the table are the stream offsets of layers 1, 2 and 3.
    EXPECT_NE(GetInt32LE(table + 28), 0);
    EXPECT_EQ(GetInt32LE(table + 32), 0);
    EXPECT_EQ(GetInt32LE(table + 36), 0);
    EXPECT_EQ(composed.GetPtr()[original.layerStart[1]], 0x20);
    // The dropped layers still have table entries pointing past the shorter frame: they count as empty.
    D_GetLayerSizes(&composed, sizes);
    EXPECT_EQ(std::vector<int32_t>(sizes, sizes + 4), std::vector<int32_t>({13, 7, 0, 0}));
    Layers again;
    // Splitting the reduced frame still gives four blocks; a dropped layer comes back as a bare
    // prefix.
    ASSERT_EQ(D_DecomposeToLayers(&composed, again.block), 4);
    EXPECT_EQ(again.block[3]->GetSize(), 32);
}

TEST_F(FrameFormatTest, FormatFourDifferenceFrameCarriesItsListWithLayerZero) {
    // The 24-byte list moves the table to 112 + 24 = 136. The layers are packed from 248 on, at
    // 248, 257, 262 and 265, and the frame ends at 276.
    const LayeredFrame original = MakeLayeredFrame(4, 1, 24, {9, 5, 3, 11});
    auto frame = BlockOf(original.bytes);
    int32_t sizes[4] = {};
    D_GetLayerSizes(frame.get(), sizes);
    // The list counts towards layer 0, which therefore reports 33 bytes instead of 9.
    EXPECT_EQ(std::vector<int32_t>(sizes, sizes + 4), std::vector<int32_t>({24 + 9, 5, 3, 11}));

    Layers layers;
    ASSERT_EQ(D_DecomposeToLayers(frame.get(), layers.block), 4);
    EXPECT_EQ(layers.block[0]->GetSize(), 256 + 24 + 9);
    // Byte 24 of the prefix records the video format, which D_ComposeFromLayers goes by when it
    // joins the blocks.
    EXPECT_EQ(GetInt32LE(layers.block[0]->GetPtr() + 24), 4);

    CQZMem composed;
    D_ComposeFromLayers(&composed, layers.block, 4);
    const std::vector<unsigned char> back = BytesOf(composed);
    EXPECT_EQ(
        std::vector<unsigned char>(back.begin(), back.begin() + static_cast<long>(original.bytes.size())),
        original.bytes);
    D_ComposeFromLayers(&composed, layers.block, 1);
    const unsigned char* table = composed.GetPtr() + original.tableStart;
    // With layer 0 alone, the three stream offsets of layers 1 to 3 are cleared, 12 bytes in all,
    // while layer 0's own must stay.
    EXPECT_EQ(Hex(table + 28, 12), std::string(24, '0'));
    EXPECT_NE(GetInt32LE(table + 16), 0);

    // A key frame of format 4 keeps its table at 112 whatever the list-size field says.
    const LayeredFrame key = MakeLayeredFrame(4, 0, 0, {4, 4, 4, 4});
    auto keyFrame = BlockOf(key.bytes);
    // Byte 88 is the list-size field. Were it used here, the table would be looked for at 5112,
    // far outside this 240-byte frame.
    PutInt32LE(keyFrame->GetPtr() + 88, 5000);
    D_GetLayerSizes(keyFrame.get(), sizes);
    EXPECT_EQ(sizes[0], 4);
}

TEST_F(FrameFormatTest, OtherFormatsHaveNoLayers) {
    for (int format : {3, 7}) {
        auto frame = BlockOf(HeaderOnly(format, 0));
        EXPECT_EQ(D_GetLayerCount(frame.get()), 0);
        CQZMem* layers[4] = {nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(D_DecomposeToLayers(frame.get(), layers), 0);
        EXPECT_EQ(layers[0], nullptr);
        // The -1 shows that the sizes array is left alone for a format without layers, not filled
        // with zeros.
        int32_t sizes[4] = {-1, -1, -1, -1};
        D_GetLayerSizes(frame.get(), sizes);
        EXPECT_EQ(sizes[0], -1);
    }
    // Composing looks at the format recorded in layer 0.
    std::vector<unsigned char> layer(300, 0);
    PutInt32LE(&layer[24], 3);
    auto block = BlockOf(layer);
    CQZMem target(5);
    CQZMem* layers[1] = {block.get()};
    D_ComposeFromLayers(&target, layers, 1);
    // Format 3 cannot be joined, so the call leaves the target at its old size.
    EXPECT_EQ(target.GetSize(), 5);
}

TEST_F(FrameFormatTest, LayerTablesReachingOutsideTheFrameAreRefused) {
    struct Case {
        const char* what;
        int offset; // byte inside the frame to overwrite
        int32_t value;
    };
    // The table starts at 124 and the layers at 236, 244, 252 and 260, with the frame ending at
    // 268. An offset of -300 for layer 1 would land at 124 - 300 = -176, and a size of 400 for
    // layer 2 would reach 652. A list size of -20 would put the table at 92, inside the header.
    const LayeredFrame base = MakeLayeredFrame(4, 1, 12, {8, 8, 8, 8});
    const int table = base.tableStart;
    for (const Case c :
         {Case{"layer offset past the end", table + 64 + 12, 100000},
          Case{"negative layer offset", table + 64 + 4, -300}, Case{"negative layer size", table + 80, -1},
          Case{"layer size past the end", table + 80 + 8, 400}, Case{"list size past the end", 88, 100000},
          Case{"negative list size", 88, -20}}) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so exactly one field is wrong at a time.
        std::vector<unsigned char> bytes = base.bytes;
        PutInt32LE(&bytes[static_cast<size_t>(c.offset)], c.value);
        auto frame = BlockOf(bytes);
        int32_t sizes[4] = {};
        EXPECT_NE(LibraryFailure([&] { D_GetLayerSizes(frame.get(), sizes); }), "<none>");
        CQZMem* layers[4] = {nullptr, nullptr, nullptr, nullptr};
        EXPECT_NE(LibraryFailure([&] { D_DecomposeToLayers(frame.get(), layers); }), "<none>");
        // The refusal must come before a block is handed out; the plain array here has no owner to
        // release one.
        EXPECT_EQ(layers[0], nullptr);
    }
    // A frame cut inside its layer table.
    auto cut = BlockOf(std::vector<unsigned char>(base.bytes.begin(), base.bytes.begin() + table + 100));
    int32_t sizes[4] = {};
    // The cut leaves 100 of the table's 112 bytes. The layer sizes end at byte 96 and could still
    // be read, yet the frame must be refused.
    EXPECT_NE(LibraryFailure([&] { D_GetLayerSizes(cut.get(), sizes); }), "<none>");
}

TEST_F(FrameFormatTest, ComposeChecksItsLayers) {
    const LayeredFrame original = MakeLayeredFrame(0, 0, 0, {8, 8, 8, 8});
    auto frame = BlockOf(original.bytes);
    Layers layers;
    ASSERT_EQ(D_DecomposeToLayers(frame.get(), layers.block), 4);
    CQZMem target;
    // The layer count must lie from 1 to 4; these are the values just outside.
    for (int count : {0, 5})
        EXPECT_NE(LibraryFailure([&] { D_ComposeFromLayers(&target, layers.block, count); }), "<none>");
    // Layer 0 needs at least 32 + 224 = 256 bytes before its own data.
    layers.block[0]->SetSize(200); // shorter than header and table
    EXPECT_NE(LibraryFailure([&] { D_ComposeFromLayers(&target, layers.block, 4); }), "<none>");
    // Only borrows the pointer; the Layers object still owns and releases that block.
    CQZMem* missing[2] = {layers.block[1], nullptr};
    EXPECT_NE(LibraryFailure([&] { D_ComposeFromLayers(&target, missing, 2); }), "<none>");
}

// Values are packed low bit first: the bytes 0x40, 0x61 read as 0x6140, and taking six bits at a
// time gives 0, 5 and 6. The escape adds one step of 64 to the value at position 2, so 6 becomes
// 70.
TEST_F(FrameFormatTest, ChangedBlockListReader) {
    // Indices 0, 5, 70 with 6 bits: one escape {position 2, steps 1}, values 0, 5, 6.
    const std::vector<unsigned char> list = {3, 0, 0, 0, 1,    0,    0,    0, 6, 0, 0, 0,
                                             2, 0, 1, 0, 0x40, 0x61, 0x00, 0, 0, 0, 0, 0};
    // The size is 12 bytes of counts and bit width, 4 for the one escape and 8 that hold the 18
    // bits of values. Without blocks only the first 12 remain.
    EXPECT_EQ(ChangedBlockListSize(6, 3, 1), 24);
    EXPECT_EQ(ReadChangedBlockList(list.data(), 24, 100), std::vector<int32_t>({0, 5, 70}));
    EXPECT_EQ(ChangedBlockListSize(6, 0, 0), 12);
    const std::vector<unsigned char> empty = {0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0};
    EXPECT_TRUE(ReadChangedBlockList(empty.data(), 12, 100).empty());

    struct Case {
        const char* what;
        int offset;
        unsigned char value;
        int size;
        int32_t blocks;
    };
    // Writing 3 at offset 0 changes nothing, so those cases differ only in size or picture: 23
    // bytes is one too few, and a picture of 70 blocks ends at index 69. The byte 0x4A makes the
    // first value 10, which the following 5 may not undercut. An escape at position 7 has no value
    // among three to apply to.
    for (const Case c :
         {Case{"shorter than its counts", 0, 3, 23, 100}, Case{"index beyond the picture", 0, 3, 24, 70},
          Case{"more blocks than the picture", 0, 3, 24, 2}, Case{"too many bits", 8, 17, 24, 100},
          Case{"escape count above block count", 4, 9, 24, 100},
          Case{"indices not increasing", 16, 0x4A, 24, 100},
          Case{"escape past the last value", 12, 7, 24, 100}}) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bad = list;
        bad[static_cast<size_t>(c.offset)] = c.value;
        EXPECT_THROW(ReadChangedBlockList(bad.data(), c.size, c.blocks), CException);
    }
}

} // namespace
} // namespace frameformat_test

} // namespace kcr
