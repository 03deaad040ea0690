// The codec driver's build of the own-codec decoder factory: own-format frames of video formats 5 and 6 go to
// the MPEG decoders, every other own format to the support library as in the client.
#include "video/core/QZQuorvaneMPEGVideoDecoder.h"

#include <gtest/gtest.h>

#include "tests/codec/CodecFrames.h"
#include "video/core/QZAVCodecVideoDecoder.h"

namespace QZQuorvaneMPEGVideoDecoder_test {
namespace {

using namespace codec_test;

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

TEST(QuorvaneMPEGVideoDecoder, FormatSixDecodesLikeLibavcodecAndFormatFiveAsMPEG4) {
    struct Row {
        const char* Name;
        int32_t Format;
        std::vector<std::vector<uint8_t>> Packets;
        AVCodecID Codec;
    };
    using namespace qztest;
    std::vector<TTestPicture> pictures;
    for (int i = 0; i < 4; ++i)
        pictures.push_back(TTestPicture(kWidth, kHeight, kGrey).Fill(8 * i, 0, 8 * i + 16, kHeight, kBlue));
    const Row rows[] = {
        {"H.264 (6)", kVideoFormatOwnH264, H264Packets(kWidth, kHeight, 5), AV_CODEC_ID_H264},
        {"MPEG-4 (5)", kVideoFormatOwnMPEG4, EncodeVideo("mpeg4", pictures), AV_CODEC_ID_MPEG4},
    };
    for (const Row& row : rows) {
        std::vector<IQZMemPtr> frames;
        for (size_t i = 0; i < row.Packets.size(); ++i)
            frames.push_back(OwnFrame(row.Format, kWidth, kHeight, i == 0, row.Packets[i]));
        const IQZVideoDecoderPtr decoder = CreateQZVideoDecoder(frames.front(), 1);
        EXPECT_EQ(decoder->GetVideoFormat(), row.Format) << row.Name;
        EXPECT_EQ(decoder->GetVideoFormatOfSegment(frames.back()), row.Format) << row.Name;
        const auto expected = AVCodecDecode(row.Packets, row.Codec);
        for (size_t i = 0; i < frames.size(); ++i) {
            const std::vector<uint8_t> got = Pixels(DecodeFirstImage(decoder, frames[i], kYUYV));
            ASSERT_EQ(got.size(), size_t(kWidth * kHeight * 2)) << row.Name << " frame " << i;
            EXPECT_EQ(got, expected[i]) << row.Name << " frame " << i;
        }
    }
}

TEST(QuorvaneMPEGVideoDecoder, AFrameNamingTheOtherFormatOrHoldingNoPayloadIsRefused) {
    const auto packets = H264Packets(kWidth, kHeight, 2);
    const IQZVideoDecoderPtr decoder =
        CreateQZVideoDecoder(OwnFrame(kVideoFormatOwnH264, kWidth, kHeight, true, packets[0]), 1);
    TQZDecodedImageArray images;
    try {
        decoder->DecodeFrame(OwnFrame(kVideoFormatOwnMPEG4, kWidth, kHeight, false, packets[1]), kYUYV,
                             images);
        ADD_FAILURE() << "a format-5 frame went through the format-6 decoder";
    } catch (const EQZVideoMonitoringException& e) {
        EXPECT_STREQ(e.what(), "Unknown video format (5)");
    }
    EXPECT_TRUE(images.empty());
    EXPECT_THROW(
        decoder->DecodeFrame(OwnFrame(kVideoFormatOwnH264, kWidth, kHeight, false, {}), kYUYV, images),
        EQZVideoDecoder);
    EXPECT_THROW(CreateQuorvaneMPEGVideoDecoder(3, nullptr, 1), EQZVideoMonitoringException);
}

// The own header gives the size the camera sends, frame by frame: a format-6 frame whose stream declares a
// larger picture is refused before the codec sizes it (a whole larger key picture, and one cut short of its
// bytes but not below the bytes check of intra pictures, which the codec would otherwise decode, making up
// most of it), while a camera that changes its size mid-stream goes on with the same decoder.
TEST(QuorvaneMPEGVideoDecoder, AFrameDeclaringALargerPictureThanItsHeaderIsRefused) {
    using namespace qztest;
    constexpr int kWide = 4096, kHigh = 2160;
    const TTestPicture textured = TTestPicture::Striped(kWide, kHigh);
    const auto big = EncodeVideo("libx264", {textured}, X264DefaultOptions());
    ASSERT_EQ(big.size(), 1u);
    // 34,560 macroblocks in 3,000 bytes: above one bit for every eight of them.
    ASSERT_GT(big[0].size(), 3000u);
    const std::vector<uint8_t> cut(big[0].begin(), big[0].begin() + 3000);
    const auto vga = H264Packets(640, 480, 3);
    const auto small = H264Packets(320, 240, 2);
    const auto errorOf = [](const IQZVideoDecoderPtr& decoder, const IQZMemPtr& frame) -> std::string {
        try {
            DecodeFirstImage(decoder, frame, kYUYV);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no exception";
    };
    for (const auto* packet : {&cut, &vga[0]}) {
        const IQZVideoDecoderPtr decoder =
            CreateQZVideoDecoder(OwnFrame(kVideoFormatOwnH264, 320, 240, true, small[0]), 1);
        EXPECT_EQ(errorOf(decoder, OwnFrame(kVideoFormatOwnH264, 320, 240, true, *packet)),
                  "Unable to decode video frame")
            << packet->size() << " bytes";
    }
    // A camera of 640 x 480 that goes down to 320 x 240 at a key frame: each frame's header allows its size.
    const IQZVideoDecoderPtr decoder =
        CreateQZVideoDecoder(OwnFrame(kVideoFormatOwnH264, 640, 480, true, vga[0]), 1);
    for (size_t i = 0; i < vga.size(); ++i)
        EXPECT_EQ(errorOf(decoder, OwnFrame(kVideoFormatOwnH264, 640, 480, i == 0, vga[i])), "no exception");
    for (size_t i = 0; i < small.size(); ++i)
        EXPECT_EQ(errorOf(decoder, OwnFrame(kVideoFormatOwnH264, 320, 240, i == 0, small[i])),
                  "no exception");
    EXPECT_EQ(
        Pixels(DecodeFirstImage(decoder, OwnFrame(kVideoFormatOwnH264, 320, 240, false, small[1]), kYUYV))
            .size(),
        size_t(320 * 240 * 2));
    // A frame whose header names no size at all declares nothing the stream may fill.
    EXPECT_EQ(errorOf(decoder, OwnFrame(kVideoFormatOwnH264, 0, 0, true, small[0])),
              "DecodeImage: Invalid frame");
}

TEST(QuorvaneMPEGVideoDecoder, OtherOwnFormatsStillGoToTheSupportLibrary) {
    const auto frames = MJPEGDiffFrames(kWidth, kHeight, 3);
    const IQZVideoDecoderPtr decoder = CreateQZVideoDecoder(frames.front(), 1);
    EXPECT_EQ(decoder->GetVideoFormat(), 7);
    EXPECT_EQ(Pixels(DecodeFirstImage(decoder, frames[0], kYUYV)), LibraryDecode(frames)[0]);
}

} // namespace

} // namespace QZQuorvaneMPEGVideoDecoder_test
