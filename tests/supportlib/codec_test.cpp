#include "supportlib/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "library_failure.h"
#include "log_capture.h"
#include "supportlib/frameformat.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/qzdata.h"
#include "supportlib/qzimage.h"
#include "supportlib/videoencoder_mjpeg.h"

namespace kcr {
namespace codec_test {
namespace {

// Config takes its options as a block of bytes, so the tree is written out first, as a caller of
// the exports has to do.
CQZMem OptionBlock(const CQZData& options) {
    CQZMem block;
    options.WriteToMem(block);
    return CQZMem(block);
}

// A format-3 frame made through the encoder exports.
std::vector<unsigned char> EncodeThroughExports(int width, int height) {
    CVideoEncoderBase* encoder = D_ENCODER_Create(3);
    CQZData options;
    options.AddInt("Width", width);
    options.AddInt("Height", height);
    CQZMem block = OptionBlock(options);
    D_ENCODER_Config(encoder, &block);
    CQZImage image;
    CreateBySizeInPixels(image, kPixelFormatYUV, width, height);
    const std::vector<unsigned char> picture = testing_support::YCbCrPicture(width, height);
    // The picture is copied in one piece, so its layout must match that of the YUV image exactly,
    // with no padding between rows.
    std::memcpy(image.GetPtr(), picture.data(), picture.size());
    CQZMem frame;
    D_ENCODER_Process(encoder, &frame, &image, 1);
    D_ENCODER_Destroy(encoder);
    EXPECT_EQ(encoder, nullptr);
    // The bytes are copied out because the block that holds them ends with this function.
    return {frame.GetPtr(), frame.GetPtr() + frame.GetSize()};
}

// Overwrites the 16-bit format number at offset 24 and leaves the rest, so the payload is still
// the format-3 JPEG. The frame is taken by value, and the caller's stays as it was.
std::vector<unsigned char> WithFormat(std::vector<unsigned char> frame, int videoFormat) {
    PutInt16LE(&frame[24], static_cast<int16_t>(videoFormat));
    return frame;
}

// A decoder of a format no factory knows, to see DecodeFrame replace it.
class OtherDecoder : public CVideoDecoderBase {
  public:
    // The flag is held by reference and set on destruction, so it has to outlive the decoder.
    explicit OtherDecoder(bool& destroyed) : m_destroyed(destroyed) {}
    ~OtherDecoder() override { m_destroyed = true; }
    void Process(CQZImage&, const CQZMem&) override {}
    int GetVideoFormat() const override { return 9; }

  private:
    bool& m_destroyed;
};

class CodecTest : public testing::Test {
  protected:
    void SetUp() override { m_frame = EncodeThroughExports(32, 16); }
    // The decoder is passed by reference so that the test sees a pointer that the export has
    // created or replaced.
    void Decode(CVideoDecoderBase*& decoder, CQZImage& image, const std::vector<unsigned char>& frame) {
        D_DECODER_Process(decoder, &image, frame.data(), static_cast<int>(frame.size()));
    }

    LogCapture m_log;
    std::vector<unsigned char> m_frame;
};

TEST_F(CodecTest, NullReferenceGetsADecoderForTheFrame) {
    CVideoDecoderBase* decoder = nullptr;
    CQZImage image;
    Decode(decoder, image, m_frame);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->GetVideoFormat(), 3);
    EXPECT_EQ(image.Impl().GetPixelFormat(), kPixelFormatYUV);
    EXPECT_EQ(image.Impl().GetDxInPixels(), 32);
    EXPECT_EQ(image.Impl().GetDyInPixels(), 16);
    D_DECODER_Destroy(decoder);
    EXPECT_EQ(decoder, nullptr);
    D_DECODER_Destroy(decoder); // null: nothing
}

TEST_F(CodecTest, FormatChangeReplacesTheDecoderWithDefaults) {
    bool destroyed = false;
    // Made with new, since the export destroys it when the frame turns out to have another format.
    CVideoDecoderBase* decoder = new OtherDecoder(destroyed);
    CQZData options;
    options.AddInt("PixelFormat", 2);
    options.AddInt("ScaleDown", 2);
    decoder->Config(options);
    CQZImage image;
    Decode(decoder, image, m_frame);
    EXPECT_TRUE(destroyed);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->GetVideoFormat(), 3);
    EXPECT_EQ(image.Impl().GetPixelFormat(),
              kPixelFormatYUV); // the earlier configuration is not carried over
    // With the earlier ScaleDown of 2 carried over, the picture would be 16 wide; 32 shows that
    // the new decoder runs with its defaults.
    EXPECT_EQ(image.Impl().GetDxInPixels(), 32);
    D_DECODER_Destroy(decoder);
}

TEST_F(CodecTest, UnknownFormatsDecodeNothing) {
    const std::vector<unsigned char> format5 = WithFormat(m_frame, 5);
    CVideoDecoderBase* decoder = nullptr;
    CQZImage image;
    CreateBySizeInPixels(image, kPixelFormatGray, 4, 4);
    // With no decoder yet, an unknown format creates none and leaves the 4 x 4 image alone.
    Decode(decoder, image, format5);
    EXPECT_EQ(decoder, nullptr);
    EXPECT_EQ(image.Impl().GetDxInPixels(), 4);
    EXPECT_NE(m_log.Text().find("CreateDecoder: Unknown video format 5"), std::string::npos);

    Decode(decoder, image, m_frame);
    CVideoDecoderBase* const mjpeg = decoder;
    Decode(decoder, image, format5);
    // An existing decoder is kept, not destroyed, when a frame has an unknown format; the same
    // pointer shows it.
    EXPECT_EQ(decoder, mjpeg);
    EXPECT_NE(m_log.Text().find("DecodeFrame: invalid video format: (5)"), std::string::npos);
    D_DECODER_Destroy(decoder);

    for (int format : {-1, 1, 2, 5, 6, 8})
        EXPECT_EQ(D_DECODER_Create(format), nullptr) << format;
    // Format 4 has a decoder but no encoder, so the two factories do not know the same formats.
    EXPECT_EQ(D_ENCODER_Create(4), nullptr);
    EXPECT_NE(m_log.Text().find("CreateEncoder: Unknown video format 4"), std::string::npos);
}

// Options count only with the item type they are meant to have.
TEST_F(CodecTest, OptionsOfAnotherTypeChangeNothing) {
    CVideoDecoderBase* decoder = D_DECODER_Create(3);
    CQZData options;
    options.AddString("ScaleDown", "2");
    options.AddInt64("PixelFormat", 1);
    CQZMem block = OptionBlock(options);
    D_DECODER_Config(decoder, &block);
    // 1 and 3 are the defaults: neither the text "2" nor the 64-bit 1 was taken.
    EXPECT_EQ(decoder->GetScaleDown(), 1);
    EXPECT_EQ(decoder->GetPixelFormat(), 3);

    CQZData good;
    good.AddInt("scaledown", 4); // names match as the option tree matches them
    CQZMem goodBlock = OptionBlock(good);
    D_DECODER_Config(decoder, &goodBlock);
    EXPECT_EQ(decoder->GetScaleDown(), 4);

    // Not a tree: the tree logs it and stays empty, so nothing changes.
    std::vector<unsigned char> garbage = {0x49, 0x7F, 0x01};
    CQZMem bad(garbage.data(), static_cast<int>(garbage.size()));
    D_DECODER_Config(decoder, &bad);
    // Still the 4 set by the last good block: a block that cannot be read does not reset the
    // options. A null block, unlike an unreadable one, is an error.
    EXPECT_EQ(decoder->GetScaleDown(), 4);
    EXPECT_NE(LibraryFailure([&] { D_DECODER_Config(decoder, nullptr); }), "<none>");
    D_DECODER_Destroy(decoder);

    CVideoEncoderBase* encoder = D_ENCODER_Create(3);
    CQZData sizes;
    sizes.AddInt("Width", 48);
    sizes.AddInt("Height", 32);
    sizes.AddString("LineSize", "64");
    sizes.AddBool("Quality", true);
    CQZMem sizeBlock = OptionBlock(sizes);
    D_ENCODER_Config(encoder, &sizeBlock);
    EXPECT_EQ(encoder->GetWidth(), 48);
    // LineSize was given as text and is ignored, so it follows the width of 48. Quality was given
    // as a bool and stays at 75; read as a number, true would have made it 1.
    EXPECT_EQ(encoder->GetLineSize(), 48);
    EXPECT_EQ(static_cast<CVideoEncoderMJPEG*>(encoder)->GetQuality(), 75);
    D_ENCODER_Destroy(encoder);
}

// The largest single allocation the library asked for while a test ran.
size_t g_largestAllocation = 0;
void* RecordingAllocator(size_t size) {
    g_largestAllocation = std::max(g_largestAllocation, size);
    return std::malloc(size);
}

TEST_F(CodecTest, PictureSizesAboveTheBoundAreRefusedBeforeAnythingIsAllocated) {
    // The JPEG of a format-3 frame declares its own size (SOF0: height, then width, big-endian).
    auto withJPEGSize = [&](int width, int height) {
        std::vector<unsigned char> frame = m_frame;
        // The JPEG starts at offset 112. After the two marker bytes come two of length and one of
        // precision, so the height is at 5 and the width at 7. For example, 30000 is 0x7530 and is
        // stored as 0x75, 0x30. The loop's bound keeps the last byte written inside the frame.
        for (size_t i = 112; i + 8 < frame.size(); ++i)
            if (frame[i] == 0xFF && frame[i + 1] == 0xC0) {
                frame[i + 5] = static_cast<unsigned char>(height >> 8);
                frame[i + 6] = static_cast<unsigned char>(height);
                frame[i + 7] = static_cast<unsigned char>(width >> 8);
                frame[i + 8] = static_cast<unsigned char>(width);
                break;
            }
        return frame;
    };
    auto withHeaderSize = [&](int format, int frameType, int width, int height) {
        std::vector<unsigned char> frame = WithFormat(m_frame, format);
        // These formats take the size from the frame header: the frame type at 26, the width at 32
        // and the height at 36, little-endian. What follows is still the format-3 JPEG, so the
        // size must be refused before the payload is read.
        PutInt16LE(&frame[26], static_cast<int16_t>(frameType));
        PutInt32LE(&frame[32], width);
        PutInt32LE(&frame[36], height);
        return frame;
    };
    struct Row {
        int format;
        std::vector<unsigned char> frame;
        const char* size;
    };
    // Both limits are tried. 16385 x 16 is only 262,160 pixels and is refused for its long side;
    // 8192 x 8193 has shorter sides but is one row more than 8192 x 8192.
    const Row rows[] = {
        {3, withJPEGSize(30000, 30000), "30000 x 30000"},
        {3, withJPEGSize(16385, 16), "16385 x 16"},
        {7, withHeaderSize(7, 1, 16384, 16384), "16384 x 16384"},
        {7, withHeaderSize(7, 0, 8192, 8193), "8192 x 8193"},
        {0, withHeaderSize(0, 0, 30000, 30000), "30000 x 30000"},
        {4, withHeaderSize(4, 0, 30000, 30000), "30000 x 30000"},
        {4, withHeaderSize(4, 1, 16, 16400), "16 x 16400"},
    };
    for (const Row& row : rows) {
        CVideoDecoderBase* decoder = D_DECODER_Create(row.format);
        CQZImage image;
        g_largestAllocation = 0;
        std::string text;
        {
            const TQZScopedLibraryAllocator recording(RecordingAllocator);
            text = LibraryFailure([&] { Decode(decoder, image, row.frame); });
        }
        EXPECT_NE(text.find(std::string("Invalid picture size ") + row.size), std::string::npos)
            << row.format << ": " << text;
        // The limit is 1 MiB. The two narrow pictures could fit below it even at three bytes a
        // pixel, so for them the error text is the stronger check.
        EXPECT_LT(g_largestAllocation, 1u << 20) << row.format << " " << row.size;
        D_DECODER_Destroy(decoder);
    }
}

TEST_F(CodecTest, FailuresCrossAsTheLibraryErrorAndObjectsStayUsable) {
    CVideoDecoderBase* decoder = D_DECODER_Create(3);
    CQZImage image;
    std::vector<unsigned char> corrupt = m_frame;
    // Only the start of the JPEG is overwritten. The header stays intact, so the frame still
    // reaches the format-3 decoder and fails there.
    std::memset(&corrupt[112], 0x55, 40); // the JPEG's markers
    EXPECT_EQ(LibraryFailure([&] { Decode(decoder, image, corrupt); }), "External or C++ exception\n");
    EXPECT_NE(LibraryFailure([&] { Decode(decoder, image, std::vector<unsigned char>(50, 0)); }), "<none>");
    EXPECT_NE(LibraryFailure([&] { D_DECODER_Process(decoder, nullptr, m_frame.data(), 200); }), "<none>");
    // The same decoder and image take a good frame after three failures, so a failed call must
    // leave both in a state that can be used again.
    Decode(decoder, image, m_frame);
    EXPECT_EQ(image.Impl().GetDxInPixels(), 32);
    D_DECODER_Destroy(decoder);

    CVideoEncoderBase* encoder = D_ENCODER_Create(3);
    CQZMem frame;
    // The image still holds the 32 x 16 picture decoded above, so the encoder is given a real
    // input.
    const std::string text = LibraryFailure([&] { D_ENCODER_Process(encoder, &frame, &image, 0); });
    EXPECT_EQ(text.rfind("Exception [", 0), 0u) << text; // never configured
    D_ENCODER_Destroy(encoder);
}

} // namespace
} // namespace codec_test

} // namespace kcr
