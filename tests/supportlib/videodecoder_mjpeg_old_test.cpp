/*
 * Tests the decoder for video format 0 through the D_DECODER functions, using small synthetic
 * frames whose grey level is known in advance. Options set on a decoder shape the next decoded
 * picture. Refused frames differ in what they leave behind: an unsupported pixel format is noticed
 * after the image was sized, a picture too big for its bytes before that. The decoder is a raw
 * pointer, so each test destroys its own at the end.
 */
#include "supportlib/videodecoder_mjpeg_old.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "library_failure.h"
#include "supportlib/codec.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/qzdata.h"
#include "supportlib/qzimage.h"
#include "tests/supportlib/oldlayout_test_encoder.h"

namespace kcr {
namespace videodecoder_mjpeg_old_test {
namespace {

using oldlayout::Bytes;

// 64 x 32, layer 0 only: luminance DC 10 (level 148), chroma 0.
Bytes Frame() {
    // A luminance DC of 10 comes out as 128 + 2 * 10 = 148, and zero chroma as the neutral 128.
    oldlayout::TOldLayoutSource source = oldlayout::FlatSource(64, 32, 10, 0, 0);
    source.layers = 1;
    return oldlayout::MakeOldLayoutFrame({.videoFormat = 0, .width = 64, .height = 32},
                                         oldlayout::EncodeOldLayoutPicture(source));
}

// The pointer is taken by reference because processing a frame with a null decoder creates one to
// match the frame's format and stores it here.
void Decode(CVideoDecoderBase*& decoder, CQZImage& image, const Bytes& frame) {
    D_DECODER_Process(decoder, &image, frame.data(), static_cast<int>(frame.size()));
}

// The options travel as a serialized block, so they are written to memory before the decoder gets
// them.
void Configure(CVideoDecoderBase* decoder, int pixelFormat, int scaleDown) {
    CQZData options;
    options.AddInt("PixelFormat", pixelFormat);
    options.AddInt("ScaleDown", scaleDown);
    CQZMem block;
    options.WriteToMem(block);
    D_DECODER_Config(decoder, &block);
}

TEST(VideoDecoderMJPEGOld, DecodesThroughTheCodecObjectsWithTheScaleAppliedAtOnce) {
    CVideoDecoderBase* decoder = nullptr;
    CQZImage image;
    Decode(decoder, image, Frame());
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->GetVideoFormat(), 0);
    ASSERT_EQ(image.Impl().GetPixelFormat(), kPixelFormatYUV);
    ASSERT_EQ(image.Impl().GetDxInPixels(), 64);
    ASSERT_EQ(image.Impl().GetDyInPixels(), 32);
    // The last pixel of the picture, which shows that decoding reached the far corner.
    const auto* p = static_cast<const TYUV8*>(image.Impl().GetPtrOfSample(63, 31));
    EXPECT_EQ(p->y, 148);
    EXPECT_EQ(p->u, 128);

    // The very next frame must come out at a quarter of the size, 64 / 4 = 16 by 32 / 4 = 8, and
    // in the new format.
    Configure(decoder, kPixelFormatRGB, 4);
    Decode(decoder, image, Frame());
    EXPECT_EQ(image.Impl().GetPixelFormat(), kPixelFormatRGB);
    EXPECT_EQ(image.Impl().GetDxInPixels(), 16);
    EXPECT_EQ(image.Impl().GetDyInPixels(), 8);
    const auto* rgb = static_cast<const TRGB8*>(image.Impl().GetPtrOfSample(0, 0));
    // Neutral chroma adds nothing to the colour, so green equals the luminance.
    EXPECT_EQ(rgb->g, 148);
    D_DECODER_Destroy(decoder);
}

TEST(VideoDecoderMJPEGOld, GreyOutputIsRefusedAfterTheImageWasSized) {
    CVideoDecoderBase* decoder = D_DECODER_Create(0);
    Configure(decoder, kPixelFormatGray, 1);
    CQZImage image;
    // The text is compared whole, including the source position inside it, so that position is
    // part of the expected behaviour.
    EXPECT_EQ(LibraryFailure([&] { Decode(decoder, image, Frame()); }),
              "Exception [.\\videodecoder_mjpeg_old:37] - Invalid pixelformat");
    // Format and size are already the requested ones although decoding failed; a caller finds a
    // resized image after this error.
    EXPECT_EQ(image.Impl().GetPixelFormat(), kPixelFormatGray);
    EXPECT_EQ(image.Impl().GetDxInPixels(), 64);
    D_DECODER_Destroy(decoder);
}

TEST(VideoDecoderMJPEGOld, FramesShorterThanTheirTableAreRefused) {
    CVideoDecoderBase* decoder = D_DECODER_Create(0);
    CQZImage image;
    const Bytes frame = Frame();
    // Header and layer table together take 224 bytes. The first two sizes end inside them, 223 by
    // a single byte, and the last cuts 20 bytes off the picture data.
    for (size_t size : {size_t{100}, size_t{223}, frame.size() - 20}) {
        const Bytes cut(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(size));
        EXPECT_NE(LibraryFailure([&] { Decode(decoder, image, cut); }), "<none>") << size;
    }
    D_DECODER_Destroy(decoder);
}

// A table with nothing behind it that claims a big picture is refused before the image is made for it.
TEST(VideoDecoderMJPEGOld, AKeyFrameTooShortForItsPictureIsRefusedBeforeTheImageIsSized) {
    CVideoDecoderBase* decoder = D_DECODER_Create(0);
    CQZImage image;
    // A good frame first gives the image a size, so the checks below can tell that a refused frame
    // left it alone.
    Decode(decoder, image, Frame());
    // The second size claims 4096 * 16384 = 67108864 pixels from a frame of 224 bytes.
    for (const auto& [width, height] : {std::pair{2757, 14340}, std::pair{4096, 16384}}) {
        const Bytes frame = oldlayout::MakeOldLayoutFrame(
            {.videoFormat = 0, .width = width, .height = height}, oldlayout::BareLayerTable(width, height));
        ASSERT_EQ(frame.size(), 224u);
        EXPECT_THAT(LibraryFailure([&] { Decode(decoder, image, frame); }),
                    ::testing::HasSubstr("Picture exceeds the frame"))
            << width << " x " << height << " in " << frame.size() << " bytes";
        // Still the size of the good frame, so the refusal came before the image was touched.
        EXPECT_EQ(image.Impl().GetDxInPixels(), 64);
        EXPECT_EQ(image.Impl().GetDyInPixels(), 32);
    }
    D_DECODER_Destroy(decoder);
}

} // namespace
} // namespace videodecoder_mjpeg_old_test

} // namespace kcr
