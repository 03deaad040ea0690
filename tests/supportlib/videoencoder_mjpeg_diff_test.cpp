/*
 * Tests a video codec that sends key frames as whole JPEG pictures and, between them, difference
 * frames: a list of changed 16 x 16 blocks and a JPEG strip of just those blocks. Painted pictures
 * go through DiffEncoder and DiffDecoder, and some frames have bytes altered on the way. Both ends
 * compare with or paste onto the last key frame, so a decoder needs a key frame of the stream's
 * size before a difference frame. Standard output is captured around calls that print, and one
 * capture has to be collected before the next starts.
 */
#include "supportlib/videoencoder_mjpeg_diff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "library_failure.h"
#include "log_capture.h"
#include "supportlib/codec.h"
#include "supportlib/frameformat.h"
#include "supportlib/qzdata.h"
#include "supportlib/qzimage.h"

namespace kcr {
namespace videoencoder_mjpeg_diff_test {
namespace {

using Bytes = std::vector<unsigned char>;

// A YUV picture of luma `luma` with neutral chroma; blocks listed in `bright` (block column, row) get 160.
struct Block {
    // Counted in blocks of 16 pixels, not in pixels: {5, 3} covers columns 80 to 95 and rows 48 to
    // 63.
    int x, y;
};
// Flat blocks make each block mean equal to the painted luma, so the size of a change is known
// exactly. Flat areas also come through JPEG with little error, which lets decoded lumas be
// compared within 3.
void Paint(CQZImage& image, int width, int height, int luma, const std::vector<Block>& bright = {}) {
    // Each call fills the whole picture again, so blocks brightened by an earlier call do not
    // stay.
    CreateBySizeInPixels(image, kPixelFormatYUV, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            *static_cast<TYUV8*>(image.Impl().GetPtrOfSample(x, y)) = {static_cast<unsigned char>(luma), 128,
                                                                       128, 0};
    // A listed block has to lie wholly inside the picture, since the loops write all of its 256
    // pixels.
    for (const Block& b : bright)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                static_cast<TYUV8*>(image.Impl().GetPtrOfSample(16 * b.x + x, 16 * b.y + y))->y = 160;
}

// Block means of width/16 x height/16 blocks, all `value` except the blocks set in `changed`.
void Means(CQZImage& means, int columns, int rows, int value,
           const std::vector<std::pair<Block, int>>& changed = {}) {
    // One gray pixel stands for one block, so a 320 x 240 picture needs means of 20 x 15. Handing
    // such an image to Encode lets a test choose the means apart from the picture's pixels.
    CreateBySizeInPixels(means, kPixelFormatGray, columns, rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            static_cast<TGray8*>(means.Impl().GetPtrOfSample(x, y))->y = static_cast<unsigned char>(value);
    // Written after the fill, so an entry replaces the common value; of two entries for one block
    // the later wins.
    for (const auto& [block, v] : changed)
        static_cast<TGray8*>(means.Impl().GetPtrOfSample(block.x, block.y))->y =
            static_cast<unsigned char>(v);
}

// The type is the 16-bit little-endian number at byte 26 of the header, behind the format number
// at byte 24: 0 for a key frame, 1 for a difference frame.
int FrameType(const CQZMem& frame) {
    return GetInt16LE(frame.GetPtr() + 26);
}

// Vectors compare by content, and a failed EXPECT_EQ can print them.
Bytes BytesOf(const CQZMem& frame) {
    return {frame.GetPtr(), frame.GetPtr() + frame.GetSize()};
}

// An encoder configured quietly (Config writes the threshold to standard output).
class DiffEncoder : public CVideoEncoderMJPEGDIFF {
  public:
    // No test encodes 60 frames with the default interval, so after the first frame a key frame
    // comes from too many changed blocks and not from the count.
    explicit DiffEncoder(int width = 320, int height = 240, int interval = 60) {
        CQZData options;
        options.AddInt("Width", width);
        options.AddInt("Height", height);
        options.AddInt("Quality", 75);
        options.AddInt("IFrameInterval", interval);
        testing::internal::CaptureStdout();
        Config(options);
        // Kept and not dropped, so that a test can check what Config prints.
        m_configOutput = testing::internal::GetCapturedStdout();
    }
    // Without means the encoder works from the picture's own pixels. A fresh request for each call
    // keeps a forced key frame from carrying over to the next one.
    CQZMem Encode(const CQZImage& image, CQZImage* means = nullptr, bool forceKey = false) {
        CQZMem frame;
        EncodeRequest request;
        request.blockMeans = means;
        request.forceKeyFrame = forceKey;
        Process(frame, image, request);
        return frame;
    }
    std::string m_configOutput;
};

class DiffDecoder : public CVideoDecoderMJPEGDIFF {
  public:
    // YUV is the default because LumaAt reads samples of that format.
    explicit DiffDecoder(int pixelFormat = kPixelFormatYUV, int scaleDown = 1) {
        CQZData options;
        options.AddInt("PixelFormat", pixelFormat);
        options.AddInt("ScaleDown", scaleDown);
        Config(options);
    }
    // Decodes and returns what it wrote to standard output.
    std::string Decode(CQZImage& image, const CQZMem& frame) {
        testing::internal::CaptureStdout();
        try {
            Process(image, frame);
        } catch (...) {
            // Google Test allows one capture of standard output at a time, so the open one is
            // collected before the exception travels on; otherwise the next CaptureStdout would
            // abort the program.
            testing::internal::GetCapturedStdout();
            throw;
        }
        return testing::internal::GetCapturedStdout();
    }
};

// ---- The changed-block list ----

TEST(MJPEGDiffTest, PackedListLayout) {
    // Indices 0, 5, 70 with 6 bits: one escape {2, 1}, values 0, 5, 6 packed from bit 0.
    EXPECT_EQ(PackBlockIndices({0, 5, 70}, 6), (Bytes{0x03, 0, 0,    0, 0x01, 0,    0, 0, 0x06, 0, 0, 0,
                                                      0x02, 0, 0x01, 0, 0x40, 0x61, 0, 0, 0,    0, 0, 0}));
    // A list opens with three 32-bit little-endian numbers: index count, escape count and bits.
    // Above, 70 is 1 * 64 + 6, so the escape {2, 1} gives position 2 the high part 1, and the low
    // parts join as 0 + (5 << 6) + (6 << 12) = 0x6140, stored as 0x40, 0x61. An empty list is
    // those three numbers alone.
    EXPECT_EQ(PackBlockIndices({}, 6), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x06, 0, 0, 0}));
    // Low parts may be 0 to 16 bits wide; one step outside on either side is refused.
    EXPECT_THROW(PackBlockIndices({1}, 17), CException);
    EXPECT_THROW(PackBlockIndices({1}, -1), CException);
}

TEST(MJPEGDiffTest, PackedListsReadBack) {
    struct Case {
        std::vector<uint16_t> indices;
        int bits;
    };
    // The widths include both ends of the range. With 0 bits nothing is left for the low parts and
    // the escapes carry the whole index; with 16 bits each index fits without a high part. 65535
    // is the largest index the 16-bit input can hold.
    const Case cases[] = {
        {{45, 64, 65, 66, 85}, 6},     {{0, 1, 2, 63, 64, 127, 128, 1000, 65535}, 6},
        {{3, 300, 299 * 2, 40000}, 1}, {{7, 8, 9}, 0},
        {{0, 65534, 65535}, 16},       {{5, 6, 7, 8, 9, 10, 11, 12, 13}, 13},
    };
    for (const Case& c : cases) {
        const Bytes list = PackBlockIndices(c.indices, c.bits);
        const std::vector<int32_t> back =
            ReadChangedBlockList(list.data(), static_cast<int>(list.size()), 65536);
        // The reader returns 32-bit numbers, so the 16-bit input is widened for the comparison.
        EXPECT_EQ(back, std::vector<int32_t>(c.indices.begin(), c.indices.end())) << "bits " << c.bits;
    }
}

// ---- Encoder ----

TEST(MJPEGDiffTest, ConfigSetsTheBlockBudget) {
    // 320 / 16 = 20 columns and 240 / 16 = 15 rows make the 300 blocks from which the budget is
    // taken.
    DiffEncoder encoder;
    EXPECT_EQ(encoder.GetMaxChangedBlocks(), 120); // 300 blocks, 40 %
    EXPECT_EQ(encoder.GetFrameCounter(), -1);
    EXPECT_EQ(encoder.m_configOutput, "pixel threshold: 4\n");

    CQZData bad;
    bad.AddInt("Bits", 17);
    testing::internal::CaptureStdout();
    EXPECT_THROW(encoder.Config(bad), CException);
    testing::internal::GetCapturedStdout();
    // A refused Config leaves the earlier setting in force, here the default of 6 bits, as
    // DiffEncoder sets no "Bits".
    EXPECT_EQ(encoder.GetBits(), 6);
}

TEST(MJPEGDiffTest, BlockMeansRoundDown) {
    CQZImage picture;
    // A UYVY sample holds two pixels, so a row of 32 pixels is 16 samples and the first block
    // takes samples 0 to 7.
    CreateBySizeInPixels(picture, kPixelFormatUYVY, 32, 16);
    for (int y = 0; y < 16; ++y)
        for (int i = 0; i < 16; ++i) {
            auto* s = static_cast<TUYVY8*>(picture.Impl().GetPtrOfSample(i, y));
            // Steps by 2 because a sample takes both n and n + 1: row 0 holds 0 to 15 and row 15
            // holds 240 to 255, each value once.
            const int n = 16 * y + (i % 8) * 2; // lumas 0..255 in the first block
            *s = {128, static_cast<unsigned char>(i < 8 ? n : 9), 128,
                  static_cast<unsigned char>(i < 8 ? n + 1 : 9)};
        }
    CQZImage means;
    CVideoEncoderMJPEGDIFF::ComputeBlockMeans(picture, means);
    // The lumas add up to 32640, and over 256 pixels that is 127.5; the shift drops the half,
    // where rounding to nearest would give 128.
    EXPECT_EQ(static_cast<const TGray8*>(means.Impl().GetPtrOfSample(0, 0))->y, 127); // 32640 >> 8
    EXPECT_EQ(static_cast<const TGray8*>(means.Impl().GetPtrOfSample(1, 0))->y, 9);
}

TEST(MJPEGDiffTest, StillPictureGivesListOnlyFrames) {
    DiffEncoder encoder;
    CQZImage picture;
    Paint(picture, 320, 240, 100);
    EXPECT_EQ(FrameType(encoder.Encode(picture)), 0);
    // The picture equals the key frame, so no block is marked and no strip follows: 112 bytes of
    // header and 12 of empty list make 124.
    const CQZMem still = encoder.Encode(picture);
    const Bytes expected = {
        0x03, 0, 0, 0, 0x7C, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, // kind, frame size
                                                                 // 124, header size
        0, 0, 0, 0, 0, 0, 0, 0,                                  // request value
        0x07, 0, 0x01, 0, 0x01, 0, 0, 0,                         // format 7, difference frame twice
        0x40, 0x01, 0, 0, 0xF0, 0, 0, 0,                         // 320 x 240
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4B, 0, 0x10, 0, 0x7C, 0, 0,
        0, // quality 75, block size
           // 16, picture at 124
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0,
        0, // no blocks, list of 12, no picture
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x06, 0, 0,
        0, // the list {0, 0, 6}
    };
    // Comparing the whole frame pins down the place of each header field. Other tests here rely on
    // the changed-block count at byte 84 and the list size at byte 88.
    EXPECT_EQ(BytesOf(still), expected);
}

TEST(MJPEGDiffTest, OneChangedBlockTakesItsNeighbours) {
    DiffEncoder encoder;
    CQZImage picture;
    Paint(picture, 320, 240, 100);
    encoder.Encode(picture);
    Paint(picture, 320, 240, 100, {{5, 3}});
    const CQZMem frame = encoder.Encode(picture);
    ASSERT_EQ(FrameType(frame), 1);
    // An index is row * 20 + column: block {5, 3} is 65, with 64 and 66 beside it, 45 above and 85
    // below. Diagonal neighbours are not marked, and the list is in rising order.
    EXPECT_EQ(encoder.GetChangedIndices(), (std::vector<uint16_t>{45, 64, 65, 66, 85}));
    const CodecFrameHeader header = CodecFrameHeader::Read(frame.GetPtr());
    EXPECT_EQ(header.changedBlocks, 5);
    // The list follows the header, and the JPEG follows the list up to the end of the frame.
    EXPECT_EQ(header.pictureOffset, kFrameHeaderSize + header.listSize);
    EXPECT_EQ(header.frameSize, frame.GetSize());
    EXPECT_EQ(header.pictureSize, frame.GetSize() - header.pictureOffset);
    CJPEGDecoder jpeg;
    int width = 0, height = 0, components = 0;
    jpeg.ReadHeader(frame.GetPtr() + header.pictureOffset, header.pictureSize, width, height, components);
    // The marked blocks stand side by side in one strip, 5 * 16 = 80 pixels wide and one block
    // high.
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 16);
}

TEST(MJPEGDiffTest, ThresholdAndBlockBudget) {
    CQZImage picture;
    Paint(picture, 320, 240, 100);
    std::vector<std::pair<Block, int>> fiveRows; // rows 0 to 4 changed: with row 5 marked, 120 blocks
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 20; ++x)
            fiveRows.push_back({{x, y}, 200});
    // Of the neighbours of (0, 5), both (0, 4) and (1, 5) are marked already, so this change
    // raises the count by just one.
    auto oneMore = fiveRows;
    oneMore.push_back({{0, 5}, 200}); // marks (0, 6) too: 121
    struct Case {
        const char* what;
        std::vector<std::pair<Block, int>> changed;
        int frameType, blocks;
    };
    // A difference has to exceed the threshold of 4, so 104 and 96 against 100 mark nothing while
    // 105 does. A corner block has two neighbours, hence 3. 120 marked blocks still fit the
    // budget; with 121 the encoder sends a key frame instead.
    const Case cases[] = {
        {"change of exactly the threshold", {{{7, 7}, 104}, {{2, 2}, 96}}, 1, 0},
        {"one above the threshold", {{{7, 7}, 105}}, 1, 5},
        {"corner block", {{{0, 0}, 0}}, 1, 3},
        {"120 marked blocks", fiveRows, 1, 120},
        {"121 marked blocks", oneMore, 0, 0},
    };
    for (const Case& c : cases) {
        // A new encoder for each case, so that its first frame is the key frame the second is
        // compared with.
        DiffEncoder encoder;
        CQZImage means;
        // The picture stays the same throughout; the result depends on the means handed in.
        Means(means, 20, 15, 100);
        encoder.Encode(picture, &means);
        Means(means, 20, 15, 100, c.changed);
        const CQZMem frame = encoder.Encode(picture, &means);
        EXPECT_EQ(FrameType(frame), c.frameType) << c.what;
        if (c.frameType == 1) {
            EXPECT_EQ(GetInt32LE(frame.GetPtr() + 84), c.blocks) << c.what;
        }
    }
}

TEST(MJPEGDiffTest, KeyFrameInterval) {
    struct Case {
        int interval;
        std::vector<int> types;
    };
    // The interval counts from one key frame to the next: with 3, two difference frames follow
    // each key frame. With 1, and with 0 as well, each frame is a key frame.
    const Case cases[] = {{3, {0, 1, 1, 0, 1, 1, 0}}, {1, {0, 0, 0}}, {0, {0, 0, 0}}};
    CQZImage picture;
    Paint(picture, 64, 32, 50);
    for (const Case& c : cases) {
        DiffEncoder encoder(64, 32, c.interval);
        std::vector<int> types;
        for (size_t i = 0; i < c.types.size(); ++i)
            types.push_back(FrameType(encoder.Encode(picture)));
        EXPECT_EQ(types, c.types) << "interval " << c.interval;
    }
    // A forced key frame restarts the count.
    DiffEncoder encoder(64, 32, 3);
    std::vector<int> types;
    // The forced key frame is the third, so the next is due three frames later, at the sixth.
    // Without the restart the fourth would be one.
    for (bool force : {false, false, true, false, false, false})
        types.push_back(FrameType(encoder.Encode(picture, nullptr, force)));
    EXPECT_EQ(types, (std::vector<int>{0, 1, 0, 1, 1, 0}));
}

TEST(MJPEGDiffTest, InputOfAnotherSizeIsRefused) {
    LogCapture log;
    DiffEncoder encoder;
    CQZImage picture;
    Paint(picture, 160, 120, 100);
    EXPECT_THROW(encoder.Encode(picture), CException);
    // 120 / 16 is 7.5, cut to 7 whole rows of blocks.
    EXPECT_NE(
        log.Text().find("Image dimensions differ! encoder setting: (320x240, 20x15), input: (160x120, 10x7)"),
        std::string::npos);
    // Means of the wrong size with a picture of the right one.
    Paint(picture, 320, 240, 100);
    CQZImage means;
    Means(means, 10, 15, 100);
    EXPECT_THROW(encoder.Encode(picture, &means), CException);
    // The second pair in the message is the size of the means themselves, so it shows which of the
    // two inputs did not fit.
    EXPECT_NE(log.Text().find("input: (320x240, 10x15)"), std::string::npos);
}

// ---- Decoder ----

int LumaAt(const CQZImage& image, int x, int y) {
    // For YUV images alone, since the sample is read as a TYUV8.
    return static_cast<const TYUV8*>(image.Impl().GetPtrOfSample(x, y))->y;
}

TEST(MJPEGDiffTest, DifferenceFramesPasteBlocksOntoTheKeyFrame) {
    DiffEncoder encoder;
    DiffDecoder decoder;
    CQZImage picture, key, difference;
    Paint(picture, 320, 240, 100);
    // The key frame has to be decoded first: it becomes the reference the blocks are pasted onto.
    decoder.Decode(key, encoder.Encode(picture));
    Paint(picture, 320, 240, 100, {{5, 3}});
    decoder.Decode(difference, encoder.Encode(picture));
    ASSERT_EQ(difference.Impl().GetDxInPixels(), 320);
    // This is pixel (88, 56), the middle of block {5, 3}. JPEG is lossy, hence the margin.
    EXPECT_NEAR(LumaAt(difference, 16 * 5 + 8, 16 * 3 + 8), 160, 3);
    EXPECT_NEAR(LumaAt(difference, 16 * 4 + 8, 16 * 3 + 8), 100, 3); // a marked neighbour, pasted unchanged
    // Outside the pasted blocks the picture is the key frame's, byte for byte.
    for (auto [x, y] :
         {std::pair{0, 0}, std::pair{319, 239}, std::pair{16 * 7, 16 * 3}, std::pair{16 * 5, 16 * 5}})
        EXPECT_EQ(std::memcmp(difference.Impl().GetPtrOfSample(x, y), key.Impl().GetPtrOfSample(x, y), 4), 0)
            << x << ", " << y;
    // The reference stays the key frame: the same difference frame again gives the same picture.
    CQZImage again;
    // The encoder, too, compares with its key frame. Had it compared with the frame before,
    // nothing would be marked and this block would come out as 100.
    decoder.Decode(again, encoder.Encode(picture));
    EXPECT_EQ(LumaAt(again, 16 * 5 + 8, 16 * 3 + 8), LumaAt(difference, 16 * 5 + 8, 16 * 3 + 8));
}

TEST(MJPEGDiffTest, NewScaleDownWaitsForTheNextKeyFrame) {
    // Interval 2 makes the four frames key, difference, key, difference.
    DiffEncoder encoder(128, 64, 2);
    DiffDecoder decoder;
    CQZImage picture, image;
    Paint(picture, 128, 64, 90);
    decoder.Decode(image, encoder.Encode(picture));
    CQZData options;
    options.AddInt("ScaleDown", 2);
    // The reference is still 128 x 64, and blocks of half the size would not fit it, so the new
    // scale is held back until a key frame replaces the reference.
    decoder.Config(options);
    Paint(picture, 128, 64, 90, {{1, 1}});
    decoder.Decode(image, encoder.Encode(picture));
    EXPECT_EQ(image.Impl().GetDxInPixels(), 128);
    decoder.Decode(image, encoder.Encode(picture)); // interval 2: a key frame
    EXPECT_EQ(image.Impl().GetDxInPixels(), 64);
    Paint(picture, 128, 64, 90, {{2, 0}});
    decoder.Decode(image, encoder.Encode(picture));
    EXPECT_EQ(image.Impl().GetDxInPixels(), 64);
    // At half size a block is 8 pixels wide, so block {2, 0} covers columns 16 to 23 and rows 0 to
    // 7, with (20, 4) in its middle.
    EXPECT_NEAR(LumaAt(image, 20, 4), 160, 3);
}

TEST(MJPEGDiffTest, FramesOfAnotherSizeRebuildTheReference) {
    DiffDecoder decoder;
    CQZImage picture, image;
    DiffEncoder large;
    Paint(picture, 320, 240, 100);
    decoder.Decode(image, large.Encode(picture));
    DiffEncoder small(160, 120);
    Paint(picture, 160, 120, 30);
    const CQZMem key = small.Encode(picture);
    // Made from the same picture as the key frame, so it is a difference frame with an empty list;
    // it still needs a reference.
    const CQZMem still = small.Encode(picture);
    // A difference frame of the new size has nothing to be pasted onto: refused until the next key frame.
    testing::internal::CaptureStdout();
    // Process is called directly because Decode drops the captured text when an exception passes
    // through it.
    EXPECT_THROW(decoder.Process(image, still), CException);
    // A search with rfind from position 0 can match at the start alone, so this checks a prefix
    // and allows more output behind it.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind(
                  "[MJPEGDIFF] the frame and decoder dimensions differ: 160x120 <-> 320x240\n", 0),
              0u);
    // The message comes a second time because the refused frame left the 320 x 240 setting in
    // place. For a key frame it is just a notice: the reference is rebuilt at 160 x 120.
    EXPECT_EQ(decoder.Decode(image, key),
              "[MJPEGDIFF] the frame and decoder dimensions differ: 160x120 <-> 320x240\n");
    EXPECT_EQ(image.Impl().GetDxInPixels(), 160);
    EXPECT_NEAR(LumaAt(image, 10, 10), 30, 3);
    EXPECT_EQ(decoder.Decode(image, still), "");
}

TEST(MJPEGDiffTest, FramesOfAnotherFormatAreRefused) {
    LogCapture log;
    CVideoEncoderMJPEG mjpeg;
    CQZData options;
    options.AddInt("Width", 32);
    options.AddInt("Height", 16);
    mjpeg.Config(options);
    CQZImage picture, image;
    Paint(picture, 32, 16, 60);
    CQZMem frame;
    mjpeg.Process(frame, picture, EncodeRequest{});
    DiffDecoder decoder;
    testing::internal::CaptureStdout();
    // The plain encoder writes format 3 into the header, while this decoder takes format 7.
    EXPECT_THROW(decoder.Process(image, frame), CException);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[MJPEGDIFF] the frame wasn't compressed with the STDMJPEGDIFF-codec!\n");
}

// A frame block with bytes of its own (a copied block would share them).
CQZMem OwnCopy(const CQZMem& frame) {
    // Tests overwrite the copy and go on using the frame it came from, so the result holds the
    // clone's bytes and not those of frame.
    const std::unique_ptr<CQZMem> copy = frame.Clone();
    return CQZMem(*copy);
}

// A difference frame whose list and header are replaced (list sizes and offsets kept consistent).
CQZMem WithList(const CQZMem& frame, const Bytes& list, int changedBlocks) {
    // The block count is an argument of its own, so that a test can make the header disagree with
    // the list.
    const CodecFrameHeader header = CodecFrameHeader::Read(frame.GetPtr());
    // The JPEG starts behind the old list, and its length is what remains of the frame after
    // header and list.
    const unsigned char* jpeg = frame.GetPtr() + kFrameHeaderSize + header.listSize;
    const int jpegSize = frame.GetSize() - kFrameHeaderSize - header.listSize;
    CQZMem result;
    unsigned char* bytes = ResetBlock(result, kFrameHeaderSize + static_cast<int>(list.size()) + jpegSize);
    CodecFrameHeader changed = header;
    changed.listSize = static_cast<int>(list.size());
    changed.changedBlocks = changedBlocks;
    changed.frameSize = result.GetSize();
    changed.Write(bytes);
    std::memcpy(bytes + kFrameHeaderSize, list.data(), list.size());
    std::memcpy(bytes + kFrameHeaderSize + list.size(), jpeg, static_cast<size_t>(jpegSize));
    return result;
}

TEST(MJPEGDiffTest, BadDifferenceFramesAreRefusedAndDecodingGoesOn) {
    LogCapture log;
    DiffEncoder encoder;
    DiffDecoder decoder;
    CQZImage picture, image, good;
    Paint(picture, 320, 240, 100);
    decoder.Decode(image, encoder.Encode(picture));
    Paint(picture, 320, 240, 100, {{5, 3}});
    const CQZMem frame = encoder.Encode(picture);
    // Kept for comparison: after each refusal the same frame has to give these pixels again.
    decoder.Decode(good, frame);
    const Bytes list = PackBlockIndices({45, 64, 65, 66, 85}, 6);

    // 70 is 1 * 64 + 6 and 200 is 3 * 64 + 8, so the high part changes twice and two escapes are
    // written.
    Bytes escapeOutOfOrder = PackBlockIndices({1, 70, 200}, 6); // escapes at 1 and 2, swapped
    // Escapes start behind the 12 bytes of counts and take 4 bytes each, so this exchanges bytes
    // 12 to 15 with bytes 16 to 19.
    std::swap_ranges(escapeOutOfOrder.begin() + 12, escapeOutOfOrder.begin() + 16,
                     escapeOutOfOrder.begin() + 16);
    Bytes bits17 = list;
    // Byte 8 is the lowest byte of the third number, the bit width.
    bits17[8] = 17;
    CQZMem listPastTheEnd = OwnCopy(frame);
    // Byte 88 is the list size. A list as long as the whole frame, starting behind the header,
    // runs past the frame's end.
    PutInt32LE(listPastTheEnd.GetPtr() + 88, frame.GetSize());
    struct Case {
        const char* what;
        CQZMem frame;
    };
    // The strip in the frame holds five blocks, so the first case lists one index more than there
    // are pixels for.
    const Case cases[] = {
        {"more blocks than the strip holds", WithList(frame, PackBlockIndices({1, 2, 3, 4, 5, 6}, 6), 6)},
        {"header count differs from the list", WithList(frame, list, 4)},
        {"bits above 16", WithList(frame, bits17, 5)},
        {"escapes out of order", WithList(frame, escapeOutOfOrder, 3)},
        {"list past the frame", listPastTheEnd},
        {"negative list size",
         [&] {
             CQZMem bad = OwnCopy(frame);
             PutInt32LE(bad.GetPtr() + 88, -4);
             return bad;
         }()},
        {"truncated strip",
         [&] {
             CQZMem bad = OwnCopy(frame);
             // The block gets shorter while the frame size written in its header stays as it was.
             bad.SetSize(frame.GetSize() - 40);
             return bad;
         }()},
    };
    for (const Case& c : cases) {
        CQZImage out;
        testing::internal::CaptureStdout();
        // Any type of exception will do, since a damaged strip may fail in the JPEG reader and not
        // in the checks of the frame.
        EXPECT_ANY_THROW(decoder.Process(out, c.frame)) << c.what;
        testing::internal::GetCapturedStdout();
        // No key frame is sent in between, so this works only if the refusal left the reference
        // alone. (88, 56) is the middle of the changed block.
        decoder.Decode(image, frame);
        EXPECT_EQ(std::memcmp(image.Impl().GetPtrOfSample(88, 56), good.Impl().GetPtrOfSample(88, 56), 4), 0)
            << c.what;
    }
}

TEST(MJPEGDiffTest, PastingSkipsIndicesBelowThePicture) {
    struct Case {
        int format, scale;
    };
    for (const Case& c : {Case{kPixelFormatGray, 1}, Case{kPixelFormatYUYV, 2}, Case{kPixelFormatRGB, 8}}) {
        // Blocks shrink with the picture: 16, 8 and 2 pixels a side in these cases.
        const int side = 16 / c.scale;
        CQZImage reference, strip, image;
        CreateBySizeInPixels(reference, c.format, 2 * side, 2 * side);
        CreateBySizeInPixels(strip, c.format, 2 * side, side);
        for (CQZImage* picture : {&reference, &strip})
            for (int y = 0; y < picture->Impl().GetDyInSamples(); ++y)
                std::memset(picture->Impl().GetPtrOfSample(0, y), picture == &strip ? 0xEE : 0x11,
                            static_cast<size_t>(picture->Impl().GetRowSize()));
        // The reference is 2 x 2 blocks, indices 0 to 3, and the strip has one block for each
        // listed index. Index 4 would be column 0 of row 2, below the picture, so the second strip
        // block is left out.
        CVideoDecoderMJPEGDIFF::ApplyBlocks(reference, strip, {1, 4}, image, c.scale);
        // x is in pixels but GetPtrOfSample counts samples, and a YUYV sample spans two pixels,
        // hence the division.
        const auto byteAt = [&](int x, int y) {
            return *static_cast<const unsigned char*>(
                image.Impl().GetPtrOfSample(x / image.Impl().GetSampleDx(), y));
        };
        EXPECT_EQ(byteAt(side, 0), 0xEE) << c.format; // block 1: top right
        EXPECT_EQ(byteAt(2 * side - 1, side - 1), 0xEE) << c.format;
        EXPECT_EQ(byteAt(0, 0), 0x11) << c.format;
        EXPECT_EQ(byteAt(side, side), 0x11) << c.format; // index 4 lies below the picture
        EXPECT_EQ(static_cast<const unsigned char*>(reference.Impl().GetPtrOfSample(1, 0))[0], 0x11);
    }
}

// The text of the CException that body raised; empty when it raised none.
template <typename Body> std::string RefusalOf(Body body) {
    testing::internal::CaptureStdout();
    // Stays as it is when body returns normally; the caller's search for a message then finds
    // nothing and the test fails.
    std::string text;
    try {
        body();
    } catch (const CException& e) {
        text = e.what();
    }
    testing::internal::GetCapturedStdout();
    return text;
}

// Overwrites the size in the first SOF0 segment at or after from (height, then width, big-endian).
void SetJPEGSize(CQZMem& frame, int from, int width, int height) {
    unsigned char* bytes = frame.GetPtr();
    // A SOF0 segment is FF C0, a two-byte length and a one-byte precision, so the height sits at i
    // + 5 and the width at i + 7. A width of 336 becomes 0x01, 0x50. The bound keeps i + 8 inside
    // the frame.
    for (int i = from; i + 8 < frame.GetSize(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = static_cast<unsigned char>(height >> 8);
            bytes[i + 6] = static_cast<unsigned char>(height);
            bytes[i + 7] = static_cast<unsigned char>(width >> 8);
            bytes[i + 8] = static_cast<unsigned char>(width);
            return;
        }
    // FAIL records the failure and returns from this function alone; the calling test goes on.
    FAIL() << "no SOF0";
}

TEST(MJPEGDiffTest, RefusalsOfPictureSizeStripAndPixelFormat) {
    LogCapture log;
    DiffEncoder encoder;
    CQZImage picture, image;
    Paint(picture, 320, 240, 100);
    const CQZMem key = encoder.Encode(picture);
    Paint(picture, 320, 240, 100, {{5, 3}});
    const CQZMem difference = encoder.Encode(picture);

    // A key frame whose picture is not the size its header announces.
    CQZMem otherSize = OwnCopy(key);
    // Only the size inside the JPEG changes, so it no longer agrees with the 320 x 240 in the
    // frame header.
    SetJPEGSize(otherSize, kFrameHeaderSize, 336, 240);
    DiffDecoder decoder;
    EXPECT_NE(RefusalOf([&] {
                  decoder.Process(image, otherSize);
              }).find("Invalid frame: picture of 336 x 240, expected 320 x 240"),
              std::string::npos);

    // A strip shorter than one block: five blocks of 80 x 8.
    decoder.Decode(image, key);
    CQZMem shortStrip = OwnCopy(difference);
    // Five blocks need a strip of 80 x 16. The search starts behind the list, so that list bytes
    // cannot be taken for the marker.
    SetJPEGSize(shortStrip, kFrameHeaderSize + CodecFrameHeader::Read(difference.GetPtr()).listSize, 80, 8);
    EXPECT_NE(RefusalOf([&] {
                  decoder.Process(image, shortStrip);
              }).find("Invalid frame: strip of 80 x 8 for 5 blocks"),
              std::string::npos);

    // Blocks cannot be pasted into formats whose samples span several pixel rows.
    for (int format : {kPixelFormatYUVBayerBlock, kPixelFormatYUV420Block}) {
        CQZImage reference, strip, out;
        // Both sizes are whole blocks and index 1 lies inside the picture, which leaves the format
        // as the reason for the refusal.
        CreateBySizeInPixels(reference, format, 32, 32);
        CreateBySizeInPixels(strip, format, 32, 16);
        EXPECT_NE(RefusalOf([&] {
                      CVideoDecoderMJPEGDIFF::ApplyBlocks(reference, strip, {1}, out, 1);
                  }).find("Cannot paste blocks of pixel format " + std::to_string(format)),
                  std::string::npos)
            << format;
    }
}

TEST(MJPEGDiffTest, ADifferenceFrameWithoutAReferenceOfItsSizeIsRefusedWithoutAPicture) {
    // A small difference frame whose header announces 2757 x 14340 (40 megapixels, within the picture
    // bound): without a key frame of that size there is nothing to paste onto, and nothing is built.
    DiffEncoder encoder;
    CQZImage picture;
    Paint(picture, 320, 240, 100);
    const CQZMem key = encoder.Encode(picture);
    Paint(picture, 320, 240, 100, {{5, 3}});
    CQZMem huge = OwnCopy(encoder.Encode(picture));
    CodecFrameHeader header = CodecFrameHeader::Read(huge.GetPtr());
    // The case needs a difference frame, so its type is checked before the header is altered.
    ASSERT_NE(header.frameType, 0);
    header.width = 2757;
    header.height = 14340;
    // List and strip stay those of the 320 x 240 frame; just the announced size is new.
    header.Write(huge.GetPtr());
    const struct {
        const char* Name;
        bool KeyFirst;
    } rows[] = {{"no reference", false}, {"a reference of another size", true}};
    for (const auto& row : rows) {
        DiffDecoder decoder;
        CQZImage image;
        if (row.KeyFirst) decoder.Decode(image, key);
        CQZImage out;
        EXPECT_NE(
            RefusalOf([&] {
                decoder.Process(out, huge);
            }).find("Invalid frame: a difference frame of 2757 x 14340 without a reference picture of its size"),
            std::string::npos)
            << row.Name;
        // The refusal comes before the output picture is made, so out is still unassigned.
        EXPECT_FALSE(out.IsAssigned()) << row.Name;
        if (row.KeyFirst) {
            // The reference is kept: the stream goes on with its own difference frames.
            EXPECT_EQ(decoder.Decode(out, encoder.Encode(picture)), "") << row.Name;
            EXPECT_EQ(out.Impl().GetDxInPixels(), 320) << row.Name;
        }
    }
}

TEST(MJPEGDiffTest, AKeyFrameAnnouncingAnotherPictureIsRefusedWithTheReferenceKept) {
    // A key frame whose header announces 2757 x 14340 over a picture of 320 x 240, or over no picture at
    // all: refused before a reference of the announced size is made, so the stream's own difference frames
    // still paste onto the last good key frame.
    DiffEncoder encoder;
    CQZImage picture;
    Paint(picture, 320, 240, 100);
    const CQZMem key = encoder.Encode(picture);
    Paint(picture, 320, 240, 100, {{5, 3}});
    const CQZMem changed = encoder.Encode(picture);
    ASSERT_NE(FrameType(changed), 0);
    // A copy with its own bytes, because key itself is decoded again for each row and has to stay
    // intact.
    CQZMem lying = OwnCopy(key);
    CodecFrameHeader header = CodecFrameHeader::Read(lying.GetPtr());
    ASSERT_EQ(header.frameType, 0);
    header.width = 2757;
    header.height = 14340;
    header.Write(lying.GetPtr());
    CQZMem empty = OwnCopy(lying);
    // With everything behind the header set to zero there is no JPEG marker left to read.
    std::memset(empty.GetPtr() + kFrameHeaderSize, 0,
                static_cast<size_t>(empty.GetSize() - kFrameHeaderSize));
    const struct {
        const char* Name;
        const CQZMem* Frame;
        const char* Refusal;
    } rows[] = {{"another picture", &lying, "Invalid frame: picture of 320 x 240, expected 2757 x 14340"},
                {"no picture", &empty, ""}};
    for (const auto& row : rows) {
        DiffDecoder decoder;
        CQZImage image;
        ASSERT_EQ(decoder.Decode(image, key), "") << row.Name;
        CQZImage out;
        testing::internal::CaptureStdout();
        // A text that no refusal replaces if nothing is raised, so a frame that is wrongly
        // accepted shows up below.
        std::string refusal = "(none)";
        try {
            decoder.Process(out, *row.Frame);
        } catch (const CException& e) {
            refusal = e.what();
        } catch (...) {
            // A picture that cannot be read fails in the JPEG reader, whose exception need not be
            // a CException.
            refusal = "(the JPEG reader's failure)";
        }
        testing::internal::GetCapturedStdout();
        EXPECT_NE(refusal, "(none)") << row.Name;
        EXPECT_NE(refusal.find(row.Refusal), std::string::npos) << row.Name << ": " << refusal;
        EXPECT_FALSE(out.IsAssigned()) << row.Name;
        // This frame brings just the changed block and its neighbours; the rest of the picture has
        // to come from the reference of 320 x 240.
        EXPECT_EQ(decoder.Decode(out, changed), "") << row.Name;
        ASSERT_TRUE(out.IsAssigned()) << row.Name;
        EXPECT_EQ(out.Impl().GetDxInPixels(), 320) << row.Name;
    }
}

TEST(MJPEGDiffTest, CodecExportsRunFormatSeven) {
    CVideoEncoderBase* encoder = D_ENCODER_Create(kVideoFormatMJPEGDiff);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->GetVideoFormat(), 7);
    CQZData options;
    options.AddInt("Width", 64);
    options.AddInt("Height", 48);
    CQZMem block;
    // The exported functions take the options as a block of bytes, so they are written out first.
    options.WriteToMem(block);
    testing::internal::CaptureStdout();
    D_ENCODER_Config(encoder, &block);
    testing::internal::GetCapturedStdout();

    // The decoder is made by the first frame's format.
    CVideoDecoderBase* decoder = nullptr;
    CQZImage picture, image;
    Paint(picture, 64, 48, 70);
    std::vector<int> types;
    for (int keyFlag : {0, 0, 1}) {
        CQZMem frame;
        D_ENCODER_Process(encoder, &frame, &picture, keyFlag);
        // The first call fills in the null pointer. Later frames go to the same decoder, which
        // holds the reference that the second one, a difference frame, is pasted onto.
        D_DECODER_Process(decoder, &image, frame.GetPtr(), frame.GetSize());
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->GetVideoFormat(), 7);
        types.push_back(FrameType(frame));
        EXPECT_NEAR(LumaAt(image, 30, 30), 70, 3);
    }
    EXPECT_EQ(types, (std::vector<int>{0, 1, 0})); // the flag forces the third
    // The caller destroys both objects, the decoder too, although D_DECODER_Process made it.
    D_ENCODER_Destroy(encoder);
    D_DECODER_Destroy(decoder);
}

} // namespace
} // namespace videoencoder_mjpeg_diff_test

} // namespace kcr
