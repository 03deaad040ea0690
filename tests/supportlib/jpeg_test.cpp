/*
 * Exercises a JPEG encoder and decoder, comparing them with libjpeg's plain API through the peer
 * helpers and with values worked out from the JPEG format. Pictures are held as four bytes per
 * pixel, the first three being Y, Cb and Cr. A typical test passes such a picture through Encode,
 * hands the stream to a CJPEGDecoder and lets it write into a Destination, whose canary bytes then
 * show stray writes. An encoder needs Setup before Encode. Several tests keep one decoder for many
 * streams, so state left behind by an earlier stream or failure would show in the later results.
 */
#include "supportlib/jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "log_capture.h"

namespace kcr {
namespace jpeg_test {
namespace {

using testing_support::MarkerSegment;
using testing_support::PeerDecode;
using testing_support::PeerEncode;
using testing_support::SolidPicture;
using testing_support::YCbCrPicture;

// Runs one Setup and Encode on a new encoder and trims the buffer to the size reported. The fixed
// 1024 bytes leave room for the headers of tiny pictures: 2 x 2 pixels would otherwise get a
// capacity of 8.
std::vector<unsigned char> Encode(const std::vector<unsigned char>& pixels, int width, int height,
                                  int quality = 75) {
    CJPEGEncoder encoder;
    encoder.Setup(width, height, quality);
    std::vector<unsigned char> out(static_cast<size_t>(2 * width * height + 1024));
    // If Encode returned without setting the size, -1 would turn into a huge size_t and the resize
    // below would throw, rather than a wrong stream being returned.
    int size = -1;
    encoder.Encode(pixels.data(), 0, out.data(), static_cast<int>(out.size()), size);
    out.resize(static_cast<size_t>(size));
    return out;
}

// Destination with a canary tail, so writes past the rows the decoder was given show.
struct Destination {
    static constexpr unsigned char kCanary = 0xA5;
    // The canary fills the rows as well as the 64 bytes after them, so bytes the decoder leaves
    // alone inside a row can also be recognised.
    Destination(int rowDistance, int rows)
        : distance(rowDistance), rowCount(rows),
          bytes(static_cast<size_t>(rowDistance * rows + 64), kCanary) {}
    // Looks only at the 64 bytes after the last row. Gaps between rows are not covered, so a test
    // that spreads its rows has to check those itself.
    bool TailIntact() const {
        for (size_t i = static_cast<size_t>(distance * rowCount); i < bytes.size(); ++i)
            if (bytes[i] != kCanary) return false;
        return true;
    }
    // There is no range check: y must lie in 0 to rowCount - 1.
    unsigned char* Row(int y) { return &bytes[static_cast<size_t>(y * distance)]; }
    int distance;
    int rowCount;
    std::vector<unsigned char> bytes;
};

constexpr unsigned char kSof0[] = {0xFF, 0xC0};

class JpegTest : public testing::Test {
  protected:
    // gtest builds a new fixture for each test, so the log is redirected before the test body
    // starts and restored after it ends.
    LogCapture m_log; // libjpeg failures are logged
};

TEST_F(JpegTest, EncodesBaseline420JfifThatThePlainApiReads) {
    const std::vector<unsigned char> jpeg = Encode(YCbCrPicture(32, 16), 32, 16);
    // An assertion rather than an expectation, because the lines below index from both ends of the
    // stream.
    ASSERT_GT(jpeg.size(), 4u);
    // A JPEG stream opens with the start-of-image marker FF D8 and closes with the end-of-image
    // marker FF D9.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

    const std::vector<unsigned char> app0 = MarkerSegment(jpeg, 0xE0);
    ASSERT_GE(app0.size(), 5u);
    // The explicit length 5 keeps the terminating zero in the comparison; without it the string
    // would end after "JFIF".
    EXPECT_EQ(std::string(app0.begin(), app0.begin() + 5), std::string("JFIF\0", 5));
    EXPECT_TRUE(MarkerSegment(jpeg, 0xEE).empty()); // no Adobe marker: the stream is plain YCbCr

    // Baseline frame: precision 8, 16 x 32, three components, Y sampled 2x2 and Cb, Cr 1x1.
    const std::vector<unsigned char> sof0 = MarkerSegment(jpeg, 0xC0);
    // Six bytes of frame data plus three for each of three components make 15, so the segment is
    // returned without its marker and length field.
    ASSERT_EQ(sof0.size(), 15u);
    EXPECT_EQ(sof0[0], 8);
    EXPECT_EQ((sof0[1] << 8) | sof0[2], 16);
    EXPECT_EQ((sof0[3] << 8) | sof0[4], 32);
    EXPECT_EQ(sof0[5], 3);
    // From byte 6 on, each component takes three bytes: identifier, sampling factors, table
    // number. The sampling bytes are therefore 7, 10 and 13, with the horizontal factor in the
    // high four bits and the vertical one in the low four.
    EXPECT_EQ(sof0[7], 0x22);
    EXPECT_EQ(sof0[10], 0x11);
    EXPECT_EQ(sof0[13], 0x11);

    const testing_support::PeerPicture peer = PeerDecode(jpeg, 1, JCS_YCbCr);
    EXPECT_EQ(peer.width, 32);
    EXPECT_EQ(peer.height, 16);
}

// The encoder prepares libjpeg's planes itself (components split, chroma averaged over 2 x 2 pixels, edges
// repeated): the stream must be byte for byte the one libjpeg's own preparation of the same rows gives.
TEST_F(JpegTest, EncodedStreamIsThePlainApisForTheSameRows) {
    struct Case {
        int width, height, quality;
    };
    // 16 x 16 fills exactly one 4:2:0 macroblock; the other sizes need repeated edges. 17 x 9, for
    // example, is coded as 32 x 16, with 15 columns and 7 rows filled in.
    for (const Case c : {Case{16, 16, 75}, Case{2, 2, 75}, Case{8, 1, 100}, Case{17, 9, 75}, Case{34, 18, 30},
                         Case{66, 41, 90}, Case{130, 77, 75}, Case{333, 35, 50}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " q" +
                     std::to_string(c.quality));
        // Fine texture in all three components and a busy fourth byte, which must not leak into the picture.
        std::vector<unsigned char> pixels(static_cast<size_t>(c.width) * c.height * 4);
        // Seeding from the width makes the texture repeatable from run to run. The generator
        // relies on unsigned wrap-around, and bits 20 to 27 are taken because the low bits of such
        // a generator repeat after short periods.
        unsigned seed = 99u + static_cast<unsigned>(c.width);
        for (unsigned char& byte : pixels) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<unsigned char>(seed >> 20);
        }
        // Squeezes the second component into 64 to 191: 0 becomes 64 and 255 becomes 64 + 127.
        for (size_t i = 0; i < pixels.size(); i += 4)
            pixels[i + 1] = static_cast<unsigned char>(64 + pixels[i + 1] / 2);
        EXPECT_EQ(Encode(pixels, c.width, c.height, c.quality),
                  PeerEncode(pixels, c.width, c.height, JCS_YCbCr, 3, c.quality, true));
    }
}

TEST_F(JpegTest, QualityIsClampedToOneAndHundred) {
    const std::vector<unsigned char> picture = YCbCrPicture(16, 16);
    // The first byte of the segment holds the table's precision and number, so the 64 entries are
    // bytes 1 to 64.
    auto lumaTable = [&](int quality) {
        const std::vector<unsigned char> dqt = MarkerSegment(Encode(picture, 16, 16, quality), 0xDB);
        return std::vector<unsigned char>(dqt.begin() + 1, dqt.begin() + 65); // 8-bit table 0
    };
    EXPECT_EQ(lumaTable(0), lumaTable(1));
    EXPECT_EQ(lumaTable(-40), lumaTable(1));
    EXPECT_EQ(lumaTable(150), lumaTable(100));
    // At quality 100 libjpeg's scale factor is 200 - 2 * 100 = 0, and entries that scale to 0 are
    // raised to 1.
    EXPECT_EQ(lumaTable(100), std::vector<unsigned char>(64, 1));
    // Quality 1 scales by 5000 percent, so the first luminance entry, 16, would become 800; a
    // baseline table holds at most 255.
    EXPECT_EQ(lumaTable(1)[0], 255); // the coarsest table, held to the baseline limit
    CJPEGEncoder encoder;
    encoder.Setup(16, 16, 0);
    EXPECT_EQ(encoder.GetQuality(), 1);
}

TEST_F(JpegTest, YCbCrRoundTripStaysClose) {
    const std::vector<unsigned char> picture = YCbCrPicture(48, 32);
    const std::vector<unsigned char> jpeg = Encode(picture, 48, 32, 95);
    CJPEGDecoder decoder;
    Destination out(48 * 4, 32);
    // The last three arguments are the destination rows, the scale divisor and the output format.
    // Format 3 returns the components in the encoder's own order, so no colour conversion adds to
    // the error measured below.
    decoder.Decode(jpeg.data(), static_cast<int>(jpeg.size()), out.bytes.data(), out.distance, 32, 1, 3);
    int worst = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(out.Row(y)[4 * x + c] - picture[(y * 48 + x) * 4 + c]));
    // The margin covers quantisation at quality 95 and the chroma averaging. The fourth byte of a
    // pixel is not compared.
    EXPECT_LE(worst, 6);
    EXPECT_TRUE(out.TailIntact());
}

// The scaled picture goes into a destination sized with the remainder dropped: what libjpeg makes beyond it
// (a 13th row and column for 100 / 8) is cut off, and the rest equals the plain API's output.
TEST_F(JpegTest, ScaleDownCutsToTheDestination) {
    struct Case {
        int width, height, scale;
    };
    for (const Case c :
         {Case{640, 480, 8}, Case{100, 100, 8}, Case{100, 60, 4}, Case{33, 17, 2}, Case{20, 20, 1}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "/" +
                     std::to_string(c.scale));
        const std::vector<unsigned char> jpeg = Encode(YCbCrPicture(c.width, c.height), c.width, c.height);
        // Integer division drops the remainder, whereas libjpeg rounds up: 100 / 8 gives 12 here
        // and (100 + 7) / 8 = 13 in the peer picture.
        const int dx = c.width / c.scale;
        const int dy = c.height / c.scale;
        Destination out(dx * 4, dy);
        CJPEGDecoder decoder;
        decoder.Decode(jpeg.data(), static_cast<int>(jpeg.size()), out.bytes.data(), out.distance, dy,
                       c.scale, 2);
        EXPECT_TRUE(out.TailIntact());
        const testing_support::PeerPicture peer = PeerDecode(jpeg, c.scale, JCS_RGB);
        EXPECT_EQ(peer.width, (c.width + c.scale - 1) / c.scale);
        // Gathered into one flag so that a mismatch is reported once per case and not once per
        // byte. The peer's rows are packed at three bytes per pixel and keep their extra column,
        // hence the index by peer.width.
        bool same = true;
        for (int y = 0; y < dy; ++y)
            for (int x = 0; x < dx; ++x)
                for (int k = 0; k < 3; ++k)
                    same = same && out.Row(y)[4 * x + k] ==
                                       peer.rows[(static_cast<size_t>(y) * peer.width + x) * 3 + k];
        EXPECT_TRUE(same);
    }
}

TEST_F(JpegTest, PixelLayoutsOfTheOutputFormats) {
    // Pure red: Y 76, Cb 85, Cr 255.
    const std::vector<unsigned char> jpeg = Encode(SolidPicture(16, 16, 76, 85, 255), 16, 16, 100);
    CJPEGDecoder decoder;
    // Each call gets a new destination but shares the decoder, so the swap set further down
    // applies to the calls after it.
    auto firstPixel = [&](int format) {
        Destination out(16 * 4, 16);
        decoder.Decode(jpeg.data(), static_cast<int>(jpeg.size()), out.bytes.data(), out.distance, 16, 1,
                       format);
        return std::vector<int>{out.bytes[0], out.bytes[1], out.bytes[2]};
    };
    // Compares as many values as are wanted. For format 1, which has one byte per pixel, the
    // second and third bytes belong to the neighbouring pixels and are ignored.
    auto near = [](std::vector<int> got, std::vector<int> want) {
        for (size_t i = 0; i < want.size(); ++i)
            if (std::abs(got[i] - want[i]) > 3) return false;
        return true;
    };
    // Red is 76 + 1.402 * (255 - 128), about 254; green and blue come out near 0.
    EXPECT_TRUE(near(firstPixel(2), {254, 0, 0}));
    EXPECT_TRUE(near(firstPixel(3), {76, 85, 255}));
    EXPECT_TRUE(near(firstPixel(1), {76}));
    decoder.SetSwapRGB(true);
    EXPECT_TRUE(near(firstPixel(2), {0, 0, 254}));
    EXPECT_TRUE(near(firstPixel(3), {76, 85, 255})); // the swap only concerns RGB
}

// DecodeRows gives Decode's rows wherever the caller puts them: upside down through a negative distance,
// apart by more than a row, and nothing outside each row's bytes written.
TEST_F(JpegTest, DecodeRowsWritesDecodesRowsWhereTheCallerPutsThem) {
    const std::vector<unsigned char> colour = Encode(YCbCrPicture(37, 21), 37, 21);
    // Made by the peer because CJPEGEncoder writes three-component streams.
    const std::vector<unsigned char> grey =
        PeerEncode(std::vector<unsigned char>(16 * 8, 90), 16, 8, JCS_GRAYSCALE, 1);
    struct Case {
        const std::vector<unsigned char>* jpeg;
        int width, height, scale, format, pixelBytes;
    };
    for (const Case c :
         {Case{&colour, 37, 21, 1, 2, 4}, Case{&colour, 37, 21, 4, 2, 4}, Case{&colour, 37, 21, 2, 1, 1},
          Case{&colour, 37, 21, 1, 3, 4}, Case{&grey, 16, 8, 1, 3, 4}}) {
        SCOPED_TRACE(std::to_string(c.scale) + "/" + std::to_string(c.format));
        // At scale 4 the 37 x 21 picture becomes 9 x 5, which is 36 bytes per row at four bytes
        // per pixel.
        const int dx = c.width / c.scale, dy = c.height / c.scale, rowBytes = dx * c.pixelBytes;
        CJPEGDecoder decoder;
        // The setting holds for both Decode and DecodeRows below, so the comparison also shows
        // whether the two treat the swap alike.
        decoder.SetSwapRGB(true);
        Destination packed(rowBytes, dy);
        decoder.Decode(c.jpeg->data(), static_cast<int>(c.jpeg->size()), packed.bytes.data(), rowBytes, dy,
                       c.scale, c.format);
        for (const bool bottomUp : {false, true}) {
            const int distance = rowBytes + 12;
            Destination spread(distance, dy);
            // With a negative distance the first picture row goes to the last buffer row and the
            // following ones move towards the start: for 5 rows the order is 4, 3, 2, 1, 0.
            unsigned char* first = bottomUp ? spread.Row(dy - 1) : spread.Row(0);
            decoder.DecodeRows(c.jpeg->data(), static_cast<int>(c.jpeg->size()), first,
                               bottomUp ? -distance : distance, rowBytes, dy, c.scale, c.format);
            bool same = true, gapsIntact = spread.TailIntact();
            for (int y = 0; y < dy; ++y) {
                const unsigned char* row = spread.Row(bottomUp ? dy - 1 - y : y);
                // Whole rows are compared, fourth bytes included. Both buffers start as canary, so
                // a byte that both calls leave unwritten still matches.
                same = same && std::equal(row, row + rowBytes, packed.Row(y));
                // Checks the 12 bytes between the end of this row's pixels and the start of the
                // next row, which TailIntact does not look at.
                gapsIntact = gapsIntact && std::all_of(row + rowBytes, row + distance, [](unsigned char b) {
                                 return b == Destination::kCanary;
                             });
            }
            EXPECT_TRUE(same) << (bottomUp ? "bottom-up" : "top-down");
            EXPECT_TRUE(gapsIntact) << (bottomUp ? "bottom-up" : "top-down");
        }
    }
}

TEST_F(JpegTest, GreyJpegGivesNeutralChroma) {
    const std::vector<unsigned char> grey(16 * 8, 200);
    const std::vector<unsigned char> jpeg = PeerEncode(grey, 16, 8, JCS_GRAYSCALE, 1);
    CJPEGDecoder decoder;
    Destination out(16 * 4, 8);
    decoder.Decode(jpeg.data(), static_cast<int>(jpeg.size()), out.bytes.data(), out.distance, 8, 1, 3);
    EXPECT_NEAR(out.bytes[0], 200, 2);
    // A grey stream has no chroma to decode, so the neutral value must be exact, while luminance
    // may move by quantisation.
    EXPECT_EQ(out.bytes[1], 128);
    EXPECT_EQ(out.bytes[2], 128);
    EXPECT_TRUE(out.TailIntact());
}

TEST_F(JpegTest, ReadHeaderThenDecodeAnotherStream) {
    const std::vector<unsigned char> first = Encode(YCbCrPicture(40, 24), 40, 24);
    const std::vector<unsigned char> second = Encode(YCbCrPicture(16, 16), 16, 16);
    CJPEGDecoder decoder;
    int width = 0, height = 0, components = 0;
    // The 40 x 24 stream is opened but never decoded. Decode must then work from the 16 x 16
    // stream it is given, as the destination has room for that size only.
    decoder.ReadHeader(first.data(), static_cast<int>(first.size()), width, height, components);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 24);
    EXPECT_EQ(components, 3);
    Destination out(16 * 4, 16);
    decoder.Decode(second.data(), static_cast<int>(second.size()), out.bytes.data(), out.distance, 16, 1, 3);
    EXPECT_TRUE(out.TailIntact());
}

TEST_F(JpegTest, FailuresLeaveTheObjectsUsable) {
    const std::vector<unsigned char> good = Encode(YCbCrPicture(16, 16), 16, 16);
    CJPEGDecoder decoder;
    Destination out(16 * 4, 16);
    int width = 0, height = 0, components = 0;

    const std::vector<unsigned char> notJpeg(200, 0x11);
    EXPECT_THROW(decoder.ReadHeader(notJpeg.data(), 200, width, height, components), EJPEGFailure);
    EXPECT_THROW(decoder.Decode(notJpeg.data(), 200, out.bytes.data(), out.distance, 16, 1, 3), EJPEGFailure);
    // The bytes are a valid stream but the length is 0, so the failure depends on the decoder
    // honouring the length it is given.
    EXPECT_THROW(decoder.ReadHeader(good.data(), 0, width, height, components), EJPEGFailure);
    // A scale of 3 and, below, a format of 4 are refused although the stream itself is valid.
    EXPECT_THROW(
        decoder.Decode(good.data(), static_cast<int>(good.size()), out.bytes.data(), out.distance, 16, 3, 3),
        CException);
    EXPECT_THROW(
        decoder.Decode(good.data(), static_cast<int>(good.size()), out.bytes.data(), out.distance, 16, 1, 4),
        CException);
    EXPECT_TRUE(out.TailIntact());

    // A stream cut short in its picture data is completed, never read beyond its size.
    const std::vector<unsigned char> large = Encode(YCbCrPicture(64, 64), 64, 64, 95);
    // Removes the end-of-image marker along with the last of the scan data.
    const std::vector<unsigned char> truncated(large.begin(), large.end() - 100);
    Destination wide(64 * 4, 64);
    decoder.Decode(truncated.data(), static_cast<int>(truncated.size()), wide.bytes.data(), wide.distance, 64,
                   1, 3);
    EXPECT_TRUE(wide.TailIntact());

    // The same decoder has by now thrown five times and completed a cut stream, and must still
    // read a good one.
    decoder.ReadHeader(good.data(), static_cast<int>(good.size()), width, height, components);
    EXPECT_EQ(width, 16);
    decoder.Decode(good.data(), static_cast<int>(good.size()), out.bytes.data(), out.distance, 16, 1, 3);
    EXPECT_TRUE(out.TailIntact());
}

// A picture whose scan data cannot hold its blocks (at least a bit each) is refused before libjpeg completes
// it to the announced size; one at the floor is decoded, and the decoder serves the next stream.
TEST_F(JpegTest, PicturesFarLargerThanTheirScanDataAreRefused) {
    const std::vector<unsigned char> small = Encode(SolidPicture(16, 16, 90, 128, 128), 16, 16);
    // Rewrites only the size in the frame header and keeps the scan data of a six-block picture.
    auto announcing = [&](uint16_t width, uint16_t height) {
        std::vector<unsigned char> jpeg = small;
        const auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(kSof0), std::end(kSof0));
        EXPECT_NE(sof, jpeg.end());
        // Counted from the marker's FF: two marker bytes, two length bytes and the precision come
        // first, then the height at 5 and 6 and the width at 7 and 8, high byte first.
        sof[5] = static_cast<unsigned char>(height >> 8), sof[6] = static_cast<unsigned char>(height);
        sof[7] = static_cast<unsigned char>(width >> 8), sof[8] = static_cast<unsigned char>(width);
        return jpeg;
    };
    CJPEGDecoder decoder;
    Destination out(64 * 4, 2);
    // Even 1024 x 1024 is 64 x 64 macroblocks of six blocks, 24576 in all, which need at least
    // 3072 bytes of scan data.
    for (const auto& [width, height] : {std::pair{8192, 4096}, std::pair{65500, 16}, std::pair{1024, 1024}}) {
        const std::vector<unsigned char> huge = announcing(uint16_t(width), uint16_t(height));
        EXPECT_THROW(decoder.Decode(huge.data(), static_cast<int>(huge.size()), out.bytes.data(),
                                    out.distance, 2, 8, 3),
                     EJPEGFailure)
            << width << " x " << height;
        EXPECT_THROW(
            decoder.DecodeYUYV(huge.data(), static_cast<int>(huge.size()), out.bytes.data(), out.distance, 2),
            EJPEGFailure)
            << width << " x " << height;
    }
    EXPECT_TRUE(out.TailIntact());
    // 16 x 16 in 4:2:0 is six blocks: a solid one needs only a few bytes, and is decoded as it is.
    decoder.Decode(small.data(), static_cast<int>(small.size()), out.bytes.data(), out.distance, 2, 1, 3);
    EXPECT_NEAR(out.bytes[0], 90, 2);
    EXPECT_TRUE(out.TailIntact());
}

TEST_F(JpegTest, EncodeNeverWritesPastItsCapacity) {
    const std::vector<unsigned char> picture = YCbCrPicture(64, 64);
    CJPEGEncoder encoder;
    encoder.Setup(64, 64, 90);
    // The encoder is told of 400 bytes; the 64 after them are there to reveal a write beyond that
    // capacity.
    std::vector<unsigned char> out(400 + 64, 0xA5);
    // An arbitrary start value that shows a failed Encode leaves the caller's size untouched.
    int size = -7;
    EXPECT_THROW(encoder.Encode(picture.data(), 0, out.data(), 400, size), EJPEGFailure);
    EXPECT_EQ(size, -7);
    for (size_t i = 400; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xA5) << i;

    out.assign(2 * 64 * 64, 0);
    encoder.Encode(picture.data(), 0, out.data(), static_cast<int>(out.size()), size);
    // Confirms that 400 bytes were really too few, and that the encoder still works after the
    // failure.
    EXPECT_GT(size, 400);

    // Setup accepts the zero width; it is Encode that refuses it, so only that call is expected to
    // throw.
    encoder.Setup(0, 16, 75);
    EXPECT_THROW(encoder.Encode(picture.data(), 0, out.data(), static_cast<int>(out.size()), size),
                 EJPEGFailure);
}

} // namespace
} // namespace jpeg_test

} // namespace kcr
