#include "video/core/QZAVCodecVideoDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/QZLib.h"

extern "C" {
#include <libavutil/log.h>
}
#include "testserver/QZTestVideoEncoder.h"
#include "video/core/QZAVCodecSupport.h"
#include "video/core/QZBoschVideoDecoder.h"
#include "video/core/QZVideoFrame.h"

namespace QZAVCodecVideoDecoder_test {
namespace {

using namespace qztest;

// "Class: message" of what call raised, so a test states both.
std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return ExceptionClassName(e) + ": " + e.what();
    }
    return "no exception";
}

bool Near(int value, int expected, int tolerance = 14) {
    return std::abs(value - expected) <= tolerance;
}

// The pixel (x, y) of an image in the client's byte order, as the colour the test painted: luma and
// chroma for the YUV formats, luma for grey, and for RGB32 whether the pixel reads as that colour.
::testing::AssertionResult HasColour(const IQZImagePtr& image, int x, int y, TYUV colour) {
    const uint8_t* row = image->GetPtrOfPixelRow(y);
    std::string got;
    bool ok = false;
    switch (image->GetPixelFormat()) {
    case 1:
        ok = Near(row[x], colour.Y);
        got = std::to_string(row[x]);
        break;
    case 2: {
        const uint8_t* p = row + 4 * x; // B, G, R, A
        const bool red = colour.V > 200, blue = colour.U > 200;
        ok = red    ? p[2] > 200 && p[1] < 60 && p[0] < 60
             : blue ? p[0] > 200 && p[1] < 60 && p[2] < 60
                    : Near(p[0], p[1]) && Near(p[1], p[2]);
        got = "BGR " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
        break;
    }
    case 4:
    case 5: {
        const uint8_t* p = row + 4 * (x / 2);
        const bool yuyv = image->GetPixelFormat() == 4;
        const int luma = yuyv ? p[(x % 2) * 2] : p[1 + (x % 2) * 2];
        const int u = yuyv ? p[1] : p[0];
        const int v = yuyv ? p[3] : p[2];
        ok = Near(luma, colour.Y) && Near(u, colour.U) && Near(v, colour.V);
        got = "YUV " + std::to_string(luma) + "," + std::to_string(u) + "," + std::to_string(v);
        break;
    }
    default:
        return ::testing::AssertionFailure() << "pixel format " << image->GetPixelFormat();
    }
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << got << ", painted YUV "
                                         << int(colour.Y) << "," << int(colour.U) << "," << int(colour.V);
}

// Left half red, right half blue, with a moving grey block so later frames are predicted ones.
std::vector<TTestPicture> ColourBars(int width, int height, int count, bool yuv422 = false) {
    std::vector<TTestPicture> pictures;
    for (int i = 0; i < count; ++i) {
        TTestPicture picture(width, height, kRed, yuv422);
        picture.Fill(width / 2, 0, width, height, kBlue);
        picture.Fill(8 + 2 * i, 16, 24 + 2 * i, 32, kGrey);
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

IQZImagePtr DecodeStream(const IQZVideoDecoderPtr& decoder, const std::vector<std::vector<uint8_t>>& packets,
                         int32_t pixelFormat) {
    IQZImagePtr image;
    for (const auto& packet : packets)
        image = DecodeFirstImage(decoder, MemOfBytes(packet), pixelFormat);
    return image;
}

class QZAVCodecVideoDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        av_log_set_level(AV_LOG_FATAL); // the refused frames are expected
    }
    void TearDown() override { FinalizeQZLibException(); }
};

// MPEG-2 streams without B-frames say so in their sequence header, else the decoder holds each picture back.
TEncoderOptions LowDelay() {
    TEncoderOptions options;
    options.Flags = AV_CODEC_FLAG_LOW_DELAY;
    return options;
}

struct TStreamCase {
    const char* name;
    int32_t videoFormat;
    const char* encoder;
    TEncoderOptions options;
};

std::vector<TStreamCase> StreamCases() {
    return {{"MPEG-4", 0x8001, "mpeg4", {}},
            {"H.264", 0x8002, "libx264", X264Options()},
            {"MPEG-2", 0x8006, "mpeg2video", LowDelay()}};
}

TEST_F(QZAVCodecVideoDecoderTest, ForeignStreamsDecodeIntoEveryPixelFormat) {
    for (const TStreamCase& c : StreamCases()) {
        const auto packets = EncodeVideo(c.encoder, ColourBars(128, 96, 4), c.options);
        ASSERT_EQ(packets.size(), 4u) << c.name;
        for (int32_t pixelFormat : {1, 2, 4, 5}) {
            SCOPED_TRACE(std::string(c.name) + " pixel format " + std::to_string(pixelFormat));
            // The stream's frames arrive behind the custom header; the decoder choice keeps one decoder.
            IQZMemPtr first = CustomFrame(c.videoFormat, 128, 96, packets[0]);
            TQZVideoDecoderChoice choice = CreateVideoDecoderForFrame(first, 1);
            EXPECT_EQ(choice.Decoder->GetVideoFormat(), c.videoFormat);
            EXPECT_EQ(choice.Decoder->GetVideoFormatOfSegment(choice.Data), c.videoFormat);
            IQZImagePtr image;
            ASSERT_NO_THROW(image = DecodeFirstImage(choice.Decoder, choice.Data, pixelFormat));
            for (size_t i = 1; i < packets.size(); ++i) {
                int32_t format = 0, width = 0, height = 0;
                IQZMemPtr payload;
                ASSERT_TRUE(UnpackCustomFrame(CustomFrame(c.videoFormat, 128, 96, packets[i]), format, width,
                                              height, payload));
                ASSERT_NO_THROW(image = DecodeFirstImage(choice.Decoder, payload, pixelFormat)) << i;
            }
            ASSERT_EQ(image->GetPixelFormat(), pixelFormat);
            ASSERT_EQ(image->GetDxInPixels(), 128);
            ASSERT_EQ(image->GetDyInPixels(), 96);
            EXPECT_TRUE(HasColour(image, 4, 80, kRed));
            EXPECT_TRUE(HasColour(image, 60, 4, kRed));
            EXPECT_TRUE(HasColour(image, 70, 4, kBlue));
            EXPECT_TRUE(HasColour(image, 124, 90, kBlue));
            EXPECT_TRUE(HasColour(image, 20, 24, kGrey)); // the block of the last, predicted frame
        }
    }
}

TEST_F(QZAVCodecVideoDecoderTest, ScaleDownDividesTheSizeAndIsClamped) {
    const auto packets = EncodeVideo("libx264", ColourBars(128, 96, 2), X264Options());
    struct Row {
        int32_t scaleDown, expected, width, height;
    };
    for (const Row& row :
         {Row{0, 1, 128, 96}, Row{2, 2, 64, 48}, Row{3, 3, 42, 32}, Row{8, 8, 16, 12}, Row{9, 8, 16, 12}}) {
        SCOPED_TRACE("scale-down " + std::to_string(row.scaleDown));
        IQZVideoDecoderPtr decoder = CreateH264VideoDecoder(nullptr, row.scaleDown);
        EXPECT_EQ(decoder->GetScaleDown(), row.expected);
        IQZImagePtr image = DecodeStream(decoder, packets, 2);
        EXPECT_EQ(image->GetDxInPixels(), row.width);
        EXPECT_EQ(image->GetDyInPixels(), row.height);
        EXPECT_TRUE(HasColour(image, 1, row.height - 1, kRed));
        EXPECT_TRUE(HasColour(image, row.width - 1, 0, kBlue));
    }
    // A two-pixel sample format keeps whole samples.
    IQZImagePtr yuyv = DecodeStream(CreateH264VideoDecoder(nullptr, 3), packets, 4);
    EXPECT_EQ(yuyv->GetDxInPixels(), 42);
    EXPECT_TRUE(HasColour(yuyv, 41, 0, kBlue));
}

TEST_F(QZAVCodecVideoDecoderTest, RefusesWhatItCannotDecode) {
    const auto packets = EncodeVideo("libx264", ColourBars(128, 96, 2), X264Options());
    const std::string invalid = "EQZAVCodecVideoDecoder: Invalid PixelFormat";
    const std::string undecodable = "EQZAVCodecVideoDecoder: Unable to decode video frame";
    for (int32_t pixelFormat : {0, 3, 6, -1})
        EXPECT_EQ(ErrorOf([&] { DecodeStream(CreateH264VideoDecoder(nullptr, 1), packets, pixelFormat); }),
                  invalid)
            << pixelFormat;
    std::vector<uint8_t> garbage(300);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    // A predicted frame before any picture, bytes that are no stream, nothing at all.
    EXPECT_EQ(ErrorOf([&] { DecodeStream(CreateH264VideoDecoder(nullptr, 1), {packets[1]}, 2); }),
              undecodable);
    EXPECT_EQ(ErrorOf([&] { DecodeStream(CreateMPEG4VideoDecoder(nullptr, 1), {garbage}, 2); }), undecodable);
    EXPECT_EQ(ErrorOf([&] {
                  TQZDecodedImageArray images;
                  CreateMPEG2VideoDecoder(nullptr, 1)->DecodeFrame(nullptr, 2, images);
              }),
              undecodable);
    EXPECT_EQ(ErrorOf([&] {
                  TQZDecodedImageArray images;
                  CreateMPEG2VideoDecoder(nullptr, 1)->DecodeFrame(CreateQZMem(), 2, images);
              }),
              undecodable);
}

// Pictures of every chroma layout a camera sends (4:2:2, 4:4:4: x264's High 4:2:2 and High 4:4:4 profiles)
// are scaled down as 4:2:0 pictures are, in every pixel format, through the decoder and the frame's chain.
TEST_F(QZAVCodecVideoDecoderTest, EveryChromaLayoutScalesDown) {
    struct Layout {
        const char* name;
        bool yuv422, yuv444;
    };
    for (const Layout& layout : {Layout{"4:2:2", true, false}, Layout{"4:4:4", false, true}}) {
        SCOPED_TRACE(layout.name);
        TEncoderOptions options = X264Options();
        options.YUV422 = layout.yuv422;
        options.YUV444 = layout.yuv444;
        const auto packets = EncodeVideo("libx264", ColourBars(128, 96, 3, layout.yuv422), options);
        ASSERT_EQ(packets.size(), 3u);
        for (const int32_t scaleDown : {1, 2, 4})
            for (const int32_t pixelFormat : {1, 2, 4}) {
                SCOPED_TRACE("scale-down " + std::to_string(scaleDown) + ", pixel format " +
                             std::to_string(pixelFormat));
                IQZImagePtr image;
                ASSERT_NO_THROW(
                    image = DecodeStream(CreateH264VideoDecoder(nullptr, scaleDown), packets, pixelFormat));
                ASSERT_EQ(image->GetDxInPixels(), 128 / scaleDown);
                ASSERT_EQ(image->GetDyInPixels(), 96 / scaleDown);
                EXPECT_TRUE(HasColour(image, 1, 96 / scaleDown - 1, kRed));
                EXPECT_TRUE(HasColour(image, 128 / scaleDown - 2, 0, kBlue));
            }
        // The frame's own decode (a pane at half size), the first frames fed without a picture.
        TQZScopedVideoFrameDecoderChoiceProc realDecoders(nullptr);
        std::vector<IQZVideoFramePtr> chain;
        for (size_t i = 0; i < packets.size(); ++i) {
            chain.push_back(CreateVideoFrame());
            chain.back()->Assign(i == 0, true, false, CustomFrame(0x8002, 128, 96, packets[i]),
                                 i == 0 ? nullptr : chain[0], i == 0 ? nullptr : chain[i - 1]);
        }
        IQZImagePtr half;
        ASSERT_NO_THROW(half = chain.back()->GetImage(2, 2, true));
        ASSERT_NE(half, nullptr);
        EXPECT_EQ(half->GetDxInPixels(), 64);
        EXPECT_TRUE(HasColour(half, 63, 0, kBlue));
    }
}

TEST_F(QZAVCodecVideoDecoderTest, AFrameWithoutNewPictureGivesTheLastOne) {
    const auto packets = EncodeVideo("mpeg2video", ColourBars(128, 96, 2), LowDelay());
    IQZVideoDecoderPtr decoder = CreateMPEG2VideoDecoder(nullptr, 1);
    DecodeStream(decoder, {packets[0]}, 2);
    // The sequence headers alone (up to the first picture start code): taken, and no picture delivered.
    const std::vector<uint8_t>& key = packets[0];
    std::vector<uint8_t> headers;
    for (size_t i = 0; i + 3 < key.size(); ++i)
        if (key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 1 && key[i + 3] == 0) {
            headers.assign(key.begin(), key.begin() + static_cast<ptrdiff_t>(i));
            break;
        }
    ASSERT_FALSE(headers.empty());
    IQZImagePtr image;
    ASSERT_NO_THROW(image = DecodeStream(decoder, {headers}, 2));
    EXPECT_EQ(image->GetDxInPixels(), 128);
    EXPECT_TRUE(HasColour(image, 25, 24, kRed)); // the first picture: its grey block ends at x = 24
}

// H.264 decoders are made per key frame and their codec contexts are handed on once they go: the next
// stream must decode as its own, and a key frame that brings no parameter sets must not borrow a stream's
// gone before.
TEST_F(QZAVCodecVideoDecoderTest, AnH264DecoderUsesNothingOfAStreamDecodedBefore) {
    const auto first = EncodeVideo("libx264", ColourBars(128, 96, 3), X264Options());
    std::vector<TTestPicture> bluePictures;
    bluePictures.emplace_back(160, 120, kBlue);
    const auto second = EncodeVideo("libx264", bluePictures, X264Options());
    // The second key frame from its first slice on: its sequence and picture parameter sets left out.
    const std::vector<uint8_t>& key = second[0];
    std::vector<uint8_t> sliceOnly;
    for (size_t i = 0; i + 3 < key.size(); ++i)
        if (key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 1 && (key[i + 3] & 0x1F) == 5) {
            sliceOnly.assign(key.begin() + static_cast<ptrdiff_t>(i), key.end());
            break;
        }
    ASSERT_FALSE(sliceOnly.empty());
    for (int round = 0; round < 3; ++round) {
        IQZImagePtr image = DecodeStream(CreateH264VideoDecoder(nullptr, 1), first, 2);
        EXPECT_EQ(image->GetDxInPixels(), 128);
        EXPECT_TRUE(HasColour(image, 100, 60, kBlue));
        EXPECT_TRUE(HasColour(image, 40, 60, kRed));
        image = DecodeStream(CreateH264VideoDecoder(nullptr, 1), second, 2);
        EXPECT_EQ(image->GetDxInPixels(), 160);
        EXPECT_EQ(image->GetDyInPixels(), 120);
        EXPECT_TRUE(HasColour(image, 20, 60, kBlue));
        EXPECT_EQ(ErrorOf([&] { DecodeStream(CreateH264VideoDecoder(nullptr, 1), {sliceOnly}, 2); }),
                  "EQZAVCodecVideoDecoder: Unable to decode video frame")
            << round;
    }
}

// ---- Streams as cameras send them: B-frames, reordering, parameter changes ----

// Picture i of a numbered stream shows 32 + 8i as the luma of a 64 x 64 block at the top left, over a striped
// background with a block that moves, so its predicted pictures carry real motion.
TTestPicture NumberedPicture(int width, int height, int i) {
    TTestPicture picture(width, height, kGrey);
    for (int y = 0; y < height; y += 16)
        picture.LumaRow(y, static_cast<uint8_t>(60 + 5 * i));
    picture.Fill(80 + 6 * i, 64, 120 + 6 * i, 120, i % 2 ? kRed : kBlue);
    picture.Fill(0, 0, 64, 64, TYUV{static_cast<uint8_t>(32 + 8 * i), 128, 128});
    return picture;
}

std::vector<std::vector<uint8_t>> NumberedStream(const char* encoder, int width, int height, int first,
                                                 int count, const TEncoderOptions& options) {
    return EncodeVideoOf(
        encoder, count, [&](int i) { return NumberedPicture(width, height, first + i); }, options);
}

// The number of the picture an image shows (read in grey).
int PictureNumber(const IQZImagePtr& image) {
    const int luma = image->GetPtrOfPixelRow(32)[32];
    return (luma - 32 + 4) / 8;
}

TEncoderOptions WithBFrames(int count) {
    TEncoderOptions options;
    options.MaxBFrames = count;
    return options;
}

// A decoder that has taken a packet and has no picture ready is waiting for the stream's reordering, not
// failing: every packet shows a picture, the pictures come in display order, each at most the stream's
// reorder depth behind the packet, and the first one (a key frame the codec holds back) at once.
TEST_F(QZAVCodecVideoDecoderTest, ReorderedStreamsShowAPictureForEveryPacketInDisplayOrder) {
    struct TCase {
        const char* name;
        int32_t videoFormat;
        const char* encoder;
        TEncoderOptions options;
        int maxDelay; // pictures a packet's picture may lag behind it
    };
    const TCase cases[] = {
        {"x264 default preset (High, B-frames)", 0x8002, "libx264", X264DefaultOptions(), 3},
        {"x264 Main without B-frames", 0x8002, "libx264", X264MainOptions(), 0},
        {"MPEG-2 with B-frames", 0x8006, "mpeg2video", WithBFrames(2), 2},
        {"MPEG-4 with B-frames", 0x8001, "mpeg4", WithBFrames(2), 2},
    };
    constexpr int kCount = 20;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto packets = NumberedStream(c.encoder, 640, 480, 0, kCount, c.options);
        ASSERT_EQ(packets.size(), size_t{kCount});
        TQZVideoDecoderChoice choice =
            CreateVideoDecoderForFrame(CustomFrame(c.videoFormat, 640, 480, packets[0]), 1);
        int shown = -1;
        for (int k = 0; k < kCount; ++k) {
            IQZImagePtr image;
            ASSERT_NO_THROW(image = DecodeFirstImage(choice.Decoder, MemOfBytes(packets[size_t(k)]), 1))
                << "packet " << k;
            const int number = PictureNumber(image);
            EXPECT_GE(number, shown) << "packet " << k << " went back";
            EXPECT_LE(number, k) << "packet " << k;
            EXPECT_GE(number, k - c.maxDelay) << "packet " << k;
            shown = number;
        }
    }
}

// A key frame alone of a stream that declares a reorder depth (x264's default in full HD, as a thumbnail, a
// picture export or a slide show decodes it): its picture, not "Unable to decode video frame".
TEST_F(QZAVCodecVideoDecoderTest, ALoneKeyFrameOfAReorderingStreamShows) {
    const auto packets = NumberedStream("libx264", 1920, 1080, 5, 1, X264DefaultOptions());
    ASSERT_EQ(packets.size(), 1u);
    for (int32_t pixelFormat : {1, 2}) {
        IQZImagePtr image;
        ASSERT_NO_THROW(image = DecodeImage(CustomFrame(0x8002, 1920, 1080, packets[0]), pixelFormat, 1));
        EXPECT_EQ(image->GetDxInPixels(), 1920);
        EXPECT_EQ(image->GetDyInPixels(), 1080);
        if (pixelFormat == 1)
            EXPECT_EQ(PictureNumber(image), 5);
        else
            EXPECT_TRUE(HasColour(image, 1900, 1000, kGrey));
    }
}

// A camera that changes its resolution starts a new stream with new sequence and picture parameter sets in
// the middle of what one decoder is fed: the pictures go on in order, in the new size.
TEST_F(QZAVCodecVideoDecoderTest, ParameterSetsChangingMidStreamAfterAResolutionChange) {
    for (const TEncoderOptions& options : {X264DefaultOptions(), X264MainOptions()}) {
        auto packets = NumberedStream("libx264", 640, 480, 0, 8, options);
        const auto smaller = NumberedStream("libx264", 320, 240, 8, 8, options);
        ASSERT_EQ(packets.size(), 8u);
        ASSERT_EQ(smaller.size(), 8u);
        packets.insert(packets.end(), smaller.begin(), smaller.end());
        IQZVideoDecoderPtr decoder = CreateH264VideoDecoder(nullptr, 1);
        int shown = -1;
        IQZImagePtr image;
        for (size_t k = 0; k < packets.size(); ++k) {
            ASSERT_NO_THROW(image = DecodeFirstImage(decoder, MemOfBytes(packets[k]), 1)) << "packet " << k;
            const int number = PictureNumber(image);
            EXPECT_GE(number, shown) << "packet " << k;
            EXPECT_EQ(image->GetDxInPixels(), number < 8 ? 640 : 320) << "packet " << k;
            shown = number;
        }
        EXPECT_GE(shown, 15 - 3);
        EXPECT_EQ(image->GetDyInPixels(), 240);
    }
}

// An H.264 packet without its SEI units.
std::vector<uint8_t> WithoutSEI(const std::vector<uint8_t>& packet) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < packet.size(); ++i)
        if (packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1) starts.push_back(i);
    starts.push_back(packet.size());
    std::vector<uint8_t> kept;
    for (size_t n = 0; n + 1 < starts.size(); ++n)
        if ((packet[starts[n] + 3] & 0x1F) != 6)
            kept.insert(kept.end(), packet.begin() + ptrdiff_t(starts[n]),
                        packet.begin() + ptrdiff_t(starts[n + 1]));
    return kept;
}

// A picture's size is what its frames can carry. A key picture cut short (a camera's or a server's fault, or
// a hostile peer) that still announces a large size is refused before the codec makes up the missing
// macroblocks, and a stream that announces a larger picture than its frames' header gives (what the camera
// sends) is refused; genuine pictures, the flattest key pictures an encoder makes included, decode.
TEST_F(QZAVCodecVideoDecoderTest, APictureItsBytesOrItsHeaderCannotCarryIsRefused) {
    constexpr int kWide = 4096, kHigh = 2160;
    const TTestPicture textured = TTestPicture::Striped(kWide, kHigh);
    const auto big = EncodeVideo("libx264", {textured}, X264DefaultOptions());
    ASSERT_EQ(big.size(), 1u);
    ASSERT_GT(big[0].size(), 2000u);
    const auto flat = EncodeVideo("libx264", {TTestPicture(kWide, kHigh, kGrey)}, X264DefaultOptions());
    ASSERT_EQ(flat.size(), 1u);
    // The key picture without x264's note (a SEI of several hundred bytes), cut inside its slice: 34,560
    // macroblocks in fewer than 540 bytes, which the codec would otherwise decode, making most of it up.
    const std::vector<uint8_t> bare = WithoutSEI(big[0]);
    const std::vector<uint8_t> flatBare = WithoutSEI(flat[0]);
    for (const size_t cut : {size_t{120}, size_t{300}, size_t{530}}) {
        ASSERT_LT(cut, bare.size());
        const std::vector<uint8_t> shortened(bare.begin(), bare.begin() + cut);
        EXPECT_EQ(ErrorOf([&] { DecodeImage(CustomFrame(0x8002, kWide, kHigh, shortened), 1, 1); }),
                  "EQZAVCodecVideoDecoder: Unable to decode video frame")
            << cut << " bytes";
    }
    IQZImagePtr image;
    for (const auto* whole : {&flat[0], &flatBare}) {
        ASSERT_NO_THROW(image = DecodeImage(CustomFrame(0x8002, kWide, kHigh, *whole), 1, 1))
            << whole->size() << " bytes of a flat picture";
    }
    EXPECT_EQ(image->GetDxInPixels(), kWide);
    EXPECT_TRUE(HasColour(image, kWide - 1, kHigh - 1, kGrey));

    // The header's size bounds the picture (its coded size: whole macroblocks).
    const auto vga = EncodeVideo("libx264", ColourBars(640, 480, 1), X264Options());
    const auto hd = EncodeVideo("libx264", ColourBars(1920, 1080, 1), X264Options());
    EXPECT_EQ(ErrorOf([&] { DecodeImage(CustomFrame(0x8002, 320, 240, vga[0]), 1, 1); }),
              "EQZAVCodecVideoDecoder: Unable to decode video frame");
    EXPECT_EQ(ErrorOf([&] { DecodeImage(CustomFrame(0x8002, 624, 480, vga[0]), 1, 1); }),
              "EQZAVCodecVideoDecoder: Unable to decode video frame");
    EXPECT_EQ(ErrorOf([&] { DecodeImage(CustomFrame(0x8002, 640, 480, vga[0]), 1, 1); }), "no exception");
    EXPECT_EQ(ErrorOf([&] { DecodeImage(CustomFrame(0x8002, 1280, 720, vga[0]), 1, 1); }), "no exception");
    EXPECT_EQ(ErrorOf([&] { DecodeImage(CustomFrame(0x8002, 1920, 1080, hd[0]), 1, 1); }), "no exception");

    // The MPEG decoders have no parser check: the codec itself refuses a picture far larger than the
    // header's.
    const auto mpeg4 = EncodeVideo("mpeg4", ColourBars(640, 480, 1));
    EXPECT_EQ(ErrorOf([&] { DecodeImage(CustomFrame(0x8001, 128, 96, mpeg4[0]), 1, 1); }),
              "EQZAVCodecVideoDecoder: Unable to decode video frame");
    EXPECT_EQ(ErrorOf([&] { DecodeImage(CustomFrame(0x8001, 640, 480, mpeg4[0]), 1, 1); }), "no exception");

    // One decoder bound to a camera's size refuses a key picture of a larger one, and goes on with the
    // camera's stream after it.
    const auto stream = EncodeVideo("libx264", ColourBars(640, 480, 3), X264Options());
    TQZVideoDecoderChoice choice = CreateVideoDecoderForFrame(CustomFrame(0x8002, 640, 480, stream[0]), 1);
    ASSERT_NO_THROW(DecodeFirstImage(choice.Decoder, MemOfBytes(stream[0]), 1));
    EXPECT_EQ(ErrorOf([&] { DecodeFirstImage(choice.Decoder, MemOfBytes(hd[0]), 1); }),
              "EQZAVCodecVideoDecoder: Unable to decode video frame");
    ASSERT_NO_THROW(image = DecodeFirstImage(choice.Decoder, MemOfBytes(stream[1]), 1));
    EXPECT_EQ(image->GetDxInPixels(), 640);
}

// ---- Two-field H.264 ----

std::vector<uint8_t> TwoFields(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
    std::vector<uint8_t> frame;
    AppendInt32LE(frame, static_cast<int32_t>(first.size()));
    frame.insert(frame.end(), first.begin(), first.end());
    frame.insert(frame.end(), second.begin(), second.end());
    return frame;
}

TEST_F(QZAVCodecVideoDecoderTest, TwoFieldH264WeavesAndDeinterlaces) {
    // Lossless fields: the first with a bright luma row 5, the second with one at row 10.
    TTestPicture first(64, 32, TYUV{16, 128, 128});
    first.LumaRow(5, 200);
    TTestPicture second(64, 32, TYUV{16, 128, 128});
    second.LumaRow(10, 235);
    const auto packets = EncodeVideo("libx264", {first, second}, X264Options("0"));
    ASSERT_EQ(packets.size(), 2u);
    IQZMemPtr frame = CustomFrame(0x8003, 64, 64, TwoFields(packets[0], packets[1]));
    TQZVideoDecoderChoice choice = CreateVideoDecoderForFrame(frame, 1);
    EXPECT_EQ(choice.Decoder->GetVideoFormat(), 0x8003);
    IQZImagePtr image = DecodeFirstImage(choice.Decoder, choice.Data, 4);
    ASSERT_EQ(image->GetDxInPixels(), 64);
    ASSERT_EQ(image->GetDyInPixels(), 64);
    auto luma = [&](int y) { return image->GetPtrOfPixelRow(y)[2]; };
    // Even lines are the first field's; odd lines are filtered from their neighbours.
    EXPECT_EQ(luma(10), 200);
    EXPECT_EQ(luma(12), 16);
    EXPECT_EQ(luma(9), (4 * 16 + 4 * 200 + 2 * 16 - 16 - 16 + 4) >> 3);
    EXPECT_EQ(luma(21), (4 * 16 + 4 * 16 + 2 * 235 - 16 - 16 + 4) >> 3);
    EXPECT_EQ(luma(19), 0); // (4*16 + 4*16 + 2*16 - 16 - 235 + 4) >> 3 is negative: clamped

    EXPECT_EQ(ErrorOf([&] { DecodeFirstImage(CreateVarnexH264VideoDecoder(nullptr, 1), choice.Data, 1); }),
              "EQZAVCodecVideoDecoder: Invalid PixelFormat");
}

TEST_F(QZAVCodecVideoDecoderTest, TwoFieldH264RefusesBadLengthsAndUnequalFields) {
    const auto full = EncodeVideo("libx264", {TTestPicture(64, 32, kRed)}, X264Options());
    const auto small = EncodeVideo("libx264", {TTestPicture(64, 16, kBlue)}, X264Options());
    const std::string undecodable = "EQZAVCodecVideoDecoder: Unable to decode video frame";
    EXPECT_EQ(ErrorOf([&] {
                  DecodeStream(CreateVarnexH264VideoDecoder(nullptr, 1), {TwoFields(full[0], small[0])}, 2);
              }),
              undecodable);

    std::vector<uint8_t> frame = TwoFields(full[0], full[0]);
    const int32_t size = static_cast<int32_t>(frame.size());
    for (int32_t length : {-1, size - 3, INT32_MAX}) {
        std::vector<uint8_t> bad = frame;
        for (int i = 0; i < 4; ++i)
            bad[i] = static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i));
        for (int32_t scaleDown : {1, 4})
            EXPECT_EQ(
                ErrorOf([&] { DecodeStream(CreateVarnexH264VideoDecoder(nullptr, scaleDown), {bad}, 2); }),
                undecodable)
                << length << " at scale-down " << scaleDown;
    }
    EXPECT_EQ(ErrorOf([&] {
                  DecodeStream(CreateVarnexH264VideoDecoder(nullptr, 1), {{1, 0, 0}}, 2);
              }),
              undecodable);

    // From scale-down 2 on only the first field is decoded: the second may be anything.
    std::vector<uint8_t> firstOnly = TwoFields(full[0], {1, 2, 3, 4, 5});
    IQZImagePtr quarter = DecodeStream(CreateVarnexH264VideoDecoder(nullptr, 4), {firstOnly}, 1);
    EXPECT_EQ(quarter->GetDxInPixels(), 16);
    EXPECT_EQ(quarter->GetDyInPixels(), 16);
    EXPECT_TRUE(HasColour(quarter, 8, 8, kRed));
    IQZImagePtr half = DecodeStream(CreateVarnexH264VideoDecoder(nullptr, 2), {firstOnly}, 2);
    EXPECT_EQ(half->GetDxInPixels(), 32);
    EXPECT_EQ(half->GetDyInPixels(), 32);
}

// A two-field frame's header gives the whole picture's size; each field the codec sees is half its height.
// Fields of a picture's whole height (a camera's or a server's fault, or a hostile peer: 8192 x 4320 fields
// under a header of that size took seconds and half a gigabyte before) are refused before the codec sizes
// them, at every scale-down; fields of the header's size decode.
TEST_F(QZAVCodecVideoDecoderTest, TwoFieldH264FieldsAreBoundByHalfTheHeadersHeight) {
    const auto field = EncodeVideo("libx264", ColourBars(640, 240, 1), X264Options());
    const auto whole = EncodeVideo("libx264", ColourBars(640, 480, 1), X264Options());
    const std::string undecodable = "EQZAVCodecVideoDecoder: Unable to decode video frame";
    struct Row {
        const char* name;
        const std::vector<uint8_t>* fields;
        int32_t width, height;
        bool decodes;
    };
    const Row rows[] = {
        {"fields of half the height", &field[0], 640, 480, true},
        {"an odd height", &field[0], 640, 479, true},
        {"fields of the whole height", &whole[0], 640, 480, false},
        {"fields of the whole height, a header twice as high", &whole[0], 640, 960, true},
        {"fields wider than the header", &field[0], 320, 480, false},
    };
    for (const Row& row : rows)
        for (const int32_t scaleDown : {1, 2}) {
            SCOPED_TRACE(std::string(row.name) + ", scale-down " + std::to_string(scaleDown));
            const IQZMemPtr frame =
                CustomFrame(0x8003, row.width, row.height, TwoFields(*row.fields, *row.fields));
            IQZImagePtr image;
            const std::string error = ErrorOf([&] { image = DecodeImage(frame, 4, scaleDown); });
            EXPECT_EQ(error, row.decodes ? "no exception" : undecodable);
            if (row.decodes && image) {
                EXPECT_EQ(image->GetDyInPixels(), 2 * (row.fields == &field[0] ? 240 : 480) / scaleDown);
            }
        }
}

// The bytes of an image's pixel rows, padding left out.
std::vector<uint8_t> RowBytes(const IQZImagePtr& image) {
    static const int kBytesPerPixel[] = {0, 1, 4, 0, 2, 2};
    std::vector<uint8_t> bytes;
    const int rowSize = image->GetDxInPixels() * kBytesPerPixel[image->GetPixelFormat()];
    for (int y = 0; y < image->GetDyInPixels(); ++y)
        bytes.insert(bytes.end(), image->GetPtrOfPixelRow(y), image->GetPtrOfPixelRow(y) + rowSize);
    return bytes;
}

TEST_F(QZAVCodecVideoDecoderTest, FeedingMovesTheCodecOnWithoutAPicture) {
    // Feeding the first frames then decoding the last gives the straight decode's last picture; a feed
    // fails where the decode fails.
    const auto h264 = EncodeVideo("libx264", ColourBars(64, 64, 4), X264Options());
    const auto mpeg4 = EncodeVideo("mpeg4", ColourBars(64, 64, 4));
    const auto fields = EncodeVideo("libx264", ColourBars(64, 32, 8), X264Options());
    std::vector<std::vector<uint8_t>> twoField;
    for (size_t i = 0; i + 1 < fields.size(); i += 2)
        twoField.push_back(TwoFields(fields[i], fields[i + 1]));
    const struct {
        const char* name;
        std::function<IQZVideoDecoderPtr()> create;
        const std::vector<std::vector<uint8_t>>& packets;
        int32_t pixelFormat;
    } rows[] = {
        {"H.264", [] { return CreateH264VideoDecoder(nullptr, 1); }, h264, 2},
        {"H.264 scaled", [] { return CreateH264VideoDecoder(nullptr, 2); }, h264, 4},
        {"MPEG-4", [] { return CreateMPEG4VideoDecoder(nullptr, 1); }, mpeg4, 5},
        {"two fields", [] { return CreateVarnexH264VideoDecoder(nullptr, 1); }, twoField, 2},
        {"two fields, first only", [] { return CreateVarnexH264VideoDecoder(nullptr, 2); }, twoField, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.packets.size(), 4u);
        const std::vector<uint8_t> straight =
            RowBytes(DecodeStream(row.create(), row.packets, row.pixelFormat));
        IQZVideoDecoderPtr fed = row.create();
        for (size_t i = 0; i + 1 < row.packets.size(); ++i) {
            TQZDecodedImageArray images(1);
            ASSERT_NO_THROW(fed->FeedFrame(MemOfBytes(row.packets[i]), row.pixelFormat, images)) << i;
            EXPECT_TRUE(images.empty()) << i;
        }
        EXPECT_TRUE(RowBytes(DecodeFirstImage(fed, MemOfBytes(row.packets.back()), row.pixelFormat)) ==
                    straight);

        TQZDecodedImageArray images;
        IQZVideoDecoderPtr fresh = row.create();
        EXPECT_EQ(ErrorOf([&] { fresh->FeedFrame(MemOfBytes(row.packets[0]), 3, images); }),
                  "EQZAVCodecVideoDecoder: Invalid PixelFormat");
        EXPECT_EQ(ErrorOf([&] {
                      fresh->FeedFrame(MemOfBytes({0, 0, 0, 1, 0x65}), row.pixelFormat, images);
                  }),
                  "EQZAVCodecVideoDecoder: Unable to decode video frame");
        EXPECT_EQ(ErrorOf([&] { fresh->FeedFrame(nullptr, row.pixelFormat, images); }),
                  "EQZAVCodecVideoDecoder: Unable to decode video frame");
    }
}

// ---- MJPEG ----

IQZMemPtr StandardJPEGOwnFrame(int width, int height) {
    IQZImagePtr picture = CreateQZImageBySizeInPixels(4, width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = picture->GetPtrOfPixelRow(y);
        for (int x = 0; x < width; x += 2, p += 4) {
            const TYUV c = x < width / 2 ? kRed : kBlue;
            p[0] = c.Y;
            p[1] = c.U;
            p[2] = c.Y;
            p[3] = c.V;
        }
    }
    IQZMemPtr frame = QuorvaneEncodeImage(picture, 90);
    std::memset(frame->GetMemory(), 0, 4); // header kind 0: a plain JPEG after the header
    return frame;
}

TEST_F(QZAVCodecVideoDecoderTest, MJPEGDecodesStandardJPEGAtFullSizeLikeTheOwnCodec) {
    IQZMemPtr frame = StandardJPEGOwnFrame(96, 64);
    ASSERT_TRUE(IsSTDJPEG(frame));
    TQZVideoDecoderChoice choice = CreateVideoDecoderForFrame(frame, 4);
    EXPECT_EQ(choice.Decoder->GetVideoFormat(), 3);
    EXPECT_EQ(choice.Decoder->GetScaleDown(), 1);
    IQZImagePtr ours = CreateQZVideoDecoder(frame, 1) ? QuorvaneDecodeImage(frame, 4, 1) : nullptr;
    for (int32_t pixelFormat : {1, 2, 4, 5}) {
        IQZImagePtr image = DecodeImage(frame, pixelFormat, 4);
        ASSERT_EQ(image->GetDxInPixels(), 96) << pixelFormat;
        ASSERT_EQ(image->GetDyInPixels(), 64) << pixelFormat;
        EXPECT_TRUE(HasColour(image, 10, 10, kRed)) << pixelFormat;
        EXPECT_TRUE(HasColour(image, 90, 60, kBlue)) << pixelFormat;
    }
    // Within a few levels of the own codec's picture of the same JPEG.
    IQZImagePtr image = DecodeImage(frame, 4, 1);
    int worst = 0;
    for (int y = 0; y < 64; ++y)
        for (int i = 0; i < ours->GetScanlineSize() && i < 96 * 2; ++i)
            // Away from the colour edge at x = 48, where the chroma upsampling filters differ.
            if (i / 2 < 40 || i / 2 >= 56)
                worst =
                    std::max(worst, std::abs(image->GetPtrOfPixelRow(y)[i] - ours->GetPtrOfPixelRow(y)[i]));
    EXPECT_LE(worst, 4);

    IQZVideoDecoderPtr decoder = CreateMJPEGVideoDecoder();
    EXPECT_EQ(ErrorOf([&] {
                  TQZDecodedImageArray images;
                  decoder->DecodeFrame(nullptr, 2, images);
              }),
              "EQZVideoDecoder: DecodeImage: No image decoded");
    // An own frame without a plain JPEG goes to the own codec.
    frame->GetMemory()[8] = 64;
    ASSERT_FALSE(IsSTDJPEG(frame));
    EXPECT_EQ(DecodeFirstImage(decoder, frame, 2)->GetDxInPixels(), 96);
}

// ---- H.263, two field layouts ----

TEST_F(QZAVCodecVideoDecoderTest, H263FieldLayouts) {
    // Top half red, bottom half blue.
    auto stream = [](int width, int height) {
        TTestPicture picture(width, height, kRed);
        picture.Fill(0, height / 2, width, height, kBlue);
        return EncodeVideo("h263", {picture, picture});
    };
    const auto cif = stream(352, 288);
    const auto fourCif = stream(704, 576);
    struct Row {
        const char* name;
        int32_t videoFormat, scaleDown;
        const std::vector<std::vector<uint8_t>>& packets;
        int width, height;
        TYUV bottom;
    };
    const Row rows[] = {
        // Stacked fields: the lower half is the second field. Full size weaves both and deinterlaces, which
        // leaves the first field's colour; a scale-down uses the first field only.
        {"stacked 576 lines, full size", 0x8000, 1, fourCif, 704, 576, kRed},
        {"stacked 576 lines, scale-down 2", 0x8000, 2, fourCif, 352, 288, kRed},
        {"stacked 288 lines, full size: not deinterlaced", 0x8000, 1, cif, 352, 288, kBlue},
        {"interlaced 576 lines, full size", 0x8004, 1, fourCif, 704, 576, kBlue},
        {"interlaced 576 lines, scale-down 4", 0x8004, 4, fourCif, 176, 144, kBlue},
    };
    for (const Row& row : rows) {
        for (int32_t pixelFormat : {2, 4, 5}) {
            SCOPED_TRACE(std::string(row.name) + " pixel format " + std::to_string(pixelFormat));
            IQZVideoDecoderPtr decoder = CreateForeignVideoDecoder(nullptr, row.videoFormat, row.scaleDown);
            EXPECT_EQ(decoder->GetVideoFormat(), row.videoFormat);
            IQZImagePtr image = DecodeStream(decoder, row.packets, pixelFormat);
            ASSERT_EQ(image->GetDxInPixels(), row.width);
            ASSERT_EQ(image->GetDyInPixels(), row.height);
            EXPECT_TRUE(HasColour(image, 8, 4, kRed));
            EXPECT_TRUE(HasColour(image, row.width - 8, row.height - 4, row.bottom));
        }
    }
    EXPECT_EQ(ErrorOf([&] { DecodeStream(CreateBoschVideoDecoder(nullptr, 1), cif, 1); }),
              "EQZBoschVideoDecoder: TQZBoschVideoDecoder.DecodeFrame: Invalid PixelFormat");
    EXPECT_EQ(ErrorOf([&] {
                  DecodeStream(CreateH263InterlacedVideoDecoder(nullptr, 1), {{0, 0, 0x80, 2, 9}}, 2);
              }),
              "EQZBoschVideoDecoder: Unable to decode video frame");
}

TEST_F(QZAVCodecVideoDecoderTest, StackedFieldsAreRebuiltLineByLine) {
    // An 8x16 YUV420P picture: luma row r holds r, chroma rows hold 0, 100, 200, 40 ...
    const int width = 8, height = 16;
    std::vector<uint8_t> y(width * height), u(width / 2 * height / 2), v(width / 2 * height / 2);
    for (int r = 0; r < height; ++r)
        std::memset(&y[r * width], r, width);
    const uint8_t chroma[8] = {0, 100, 200, 40, 7, 7, 7, 7};
    for (int r = 0; r < height / 2; ++r) {
        std::memset(&u[r * width / 2], chroma[r], width / 2);
        std::memset(&v[r * width / 2], 255 - chroma[r], width / 2);
    }
    TQZPicture source;
    source.Data[0] = y.data();
    source.Data[1] = u.data();
    source.Data[2] = v.data();
    source.Linesize[0] = width;
    source.Linesize[1] = source.Linesize[2] = width / 2;
    source.Width = width;
    source.Height = height;
    source.Format = AV_PIX_FMT_YUV420P;
    TQZOwnedPicture target(width, height, AV_PIX_FMT_YUV422P);
    ASSERT_TRUE(RebuildStackedFields(source, target));
    const uint8_t expectedLuma[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
    // Source chroma lines 0..3 (the first field's): pairs give a, (3a+b)/4, (a+b)/2, (a+3b)/4 as halving
    // averages; the last line fills four lines.
    const uint8_t expectedU[16] = {0, 25, 50, 75, 100, 125, 150, 175, 200, 160, 120, 80, 40, 40, 40, 40};
    for (int r = 0; r < height; ++r) {
        EXPECT_EQ(target.Data[0][r * target.Linesize[0]], expectedLuma[r]) << "luma row " << r;
        EXPECT_EQ(target.Data[1][r * target.Linesize[1] + 3], expectedU[r]) << "U row " << r;
    }
    // V = 255 - U: the halving averages truncate, so a line between differs by the rounding only.
    EXPECT_EQ(target.Data[2][1 * target.Linesize[2]], (255 + ((255 + 155) >> 1)) >> 1);

    TQZOwnedPicture wrongFormat(width, height, AV_PIX_FMT_YUV420P);
    EXPECT_FALSE(RebuildStackedFields(source, wrongFormat));
}

TEST_F(QZAVCodecVideoDecoderTest, DeinterlacerFiltersOddLinesOnly) {
    // One column; lines beyond an edge repeat the edge line; results are clamped.
    struct Row {
        std::vector<uint8_t> in, out;
    };
    const Row rows[] = {
        {{0, 255, 0, 255, 0}, {0, 32, 0, 32, 0}},
        {{10, 0, 255, 255, 255, 0, 10}, {10, 99, 255, 255, 255, 99, 10}},
        {{255, 255, 0, 0, 0, 255}, {255, 159, 0, 0, 0, 159}},
        {{100, 100}, {100, 100}},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> plane = row.in;
        DeinterlacePlane(plane.data(), 1, 1, static_cast<int>(plane.size()));
        EXPECT_EQ(plane, row.out);
    }
}

} // namespace

namespace {

// Rows of an image as bytes, top row first.
std::vector<uint8_t> RowsOf(const IQZImagePtr& image) {
    const size_t rowBytes = size_t(image->GetDxInPixels()) * 4;
    std::vector<uint8_t> rows;
    for (int32_t y = 0; y < image->GetDyInPixels(); ++y)
        rows.insert(rows.end(), image->GetPtrOfPixelRow(y), image->GetPtrOfPixelRow(y) + rowBytes);
    return rows;
}

} // namespace

// Inside a deferred-conversion scope the 32-bit pictures are converted only when used: straight into rows of
// the caller (either row order) or into the image's own pixels, each exactly as the immediate conversion; a
// width FFmpeg would write past, an image that has its pixels and an image made outside a scope are refused.
TEST_F(QZAVCodecVideoDecoderTest, DeferredPicturesConvertOnUseExactlyAsAtOnce) {
    for (const int32_t width : {128, 120}) {
        SCOPED_TRACE(width);
        const int32_t height = 96;
        const auto packets = EncodeVideo("libx264", ColourBars(width, height, 3), X264Options());
        ASSERT_EQ(packets.size(), 3u);
        std::vector<std::vector<uint8_t>> expected;
        {
            IQZVideoDecoderPtr decoder = CreateH264VideoDecoder(nullptr, 1);
            for (const auto& packet : packets) {
                const IQZImagePtr image = DecodeFirstImage(decoder, MemOfBytes(packet), 2);
                EXPECT_FALSE(ConvertDeferredImage(
                    image, std::vector<uint8_t>(size_t(width * height * 4)).data(), width * 4))
                    << "made outside a scope";
                expected.push_back(RowsOf(image));
            }
        }
        IQZVideoDecoderPtr decoder = CreateH264VideoDecoder(nullptr, 1);
        std::vector<IQZImagePtr> images;
        {
            TQZDeferredConversionScope deferred;
            TQZDeferredConversionScope off(false); // nests without undoing the outer one
            for (const auto& packet : packets)
                images.push_back(DecodeFirstImage(decoder, MemOfBytes(packet), 2));
        }
        const size_t rowBytes = size_t(width) * 4, bytes = rowBytes * size_t(height);
        for (size_t i = 0; i < images.size(); ++i) {
            const IQZImagePtr& image = images[i];
            EXPECT_EQ(image->GetDxInPixels(), width);
            EXPECT_EQ(image->GetDyInPixels(), height);
            EXPECT_EQ(image->GetPixelFormat(), 2);
            for (const bool bottomUp : {false, true}) {
                std::vector<uint8_t> out(bytes + 64, 0xEE);
                uint8_t* first = bottomUp ? out.data() + bytes - rowBytes : out.data();
                const bool converted =
                    ConvertDeferredImage(image, first, bottomUp ? -int32_t(rowBytes) : int32_t(rowBytes));
                EXPECT_EQ(converted, width % 16 == 0) << i;
                for (size_t g = bytes; g < out.size(); ++g)
                    ASSERT_EQ(out[g], 0xEE) << "written past the rows";
                if (!converted) {
                    EXPECT_EQ(out, std::vector<uint8_t>(bytes + 64, 0xEE)) << "refused, nothing written";
                    continue;
                }
                for (int32_t y = 0; y < height; ++y) {
                    const uint8_t* row = out.data() + size_t(bottomUp ? height - 1 - y : y) * rowBytes;
                    const uint8_t* want = expected[i].data() + size_t(y) * rowBytes;
                    ASSERT_EQ(std::memcmp(row, want, rowBytes), 0) << "picture " << i << " row " << y;
                    for (size_t x = 0; x < size_t(width); ++x)
                        ASSERT_EQ(row[4 * x + 3], 0xFF);
                }
            }
            // The image's own pixels: the same bytes; from then on the rows are the caller's to copy.
            EXPECT_EQ(RowsOf(image), expected[i]) << i;
            std::vector<uint8_t> out(bytes, 0xEE);
            EXPECT_FALSE(ConvertDeferredImage(image, out.data(), int32_t(rowBytes)));
            EXPECT_EQ(out, std::vector<uint8_t>(bytes, 0xEE));
        }
        // Other pixel formats are made at once inside a scope too.
        TQZDeferredConversionScope deferred;
        const IQZImagePtr yuyv =
            DecodeFirstImage(CreateH264VideoDecoder(nullptr, 1), MemOfBytes(packets[0]), 4);
        EXPECT_FALSE(ConvertDeferredImage(yuyv, std::vector<uint8_t>(bytes).data(), int32_t(rowBytes)));
    }
}

} // namespace QZAVCodecVideoDecoder_test
