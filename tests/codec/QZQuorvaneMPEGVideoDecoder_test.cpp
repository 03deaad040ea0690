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

TEST(QuorvaneMPEGVideoDecoder, OtherOwnFormatsStillGoToTheSupportLibrary) {
    const auto frames = MJPEGDiffFrames(kWidth, kHeight, 3);
    const IQZVideoDecoderPtr decoder = CreateQZVideoDecoder(frames.front(), 1);
    EXPECT_EQ(decoder->GetVideoFormat(), 7);
    EXPECT_EQ(Pixels(DecodeFirstImage(decoder, frames[0], kYUYV)), LibraryDecode(frames)[0]);
}

} // namespace

} // namespace QZQuorvaneMPEGVideoDecoder_test
