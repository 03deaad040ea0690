/*
 * Builds small frames in memory or loads them from disk, then checks how a frame finds its decoder
 * and what picture comes out. A flat or gradient YUYV picture goes through EncodeOwn to become a
 * frame, which is decoded again and compared in size, pixel format and colour. Hand-made headers
 * and overwritten payloads drive the refusals and error texts. The spare JPEG decoders outlive a
 * single decoder object, so the test that counts them empties that store first. The remaining
 * tests cover deferred pictures, streams that change format, layers and format lists.
 */
#include "video/core/QZVideoDecoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/QZLib.h"
#include "video/core/QZAVCodecVideoDecoder.h"

namespace QZVideoDecoder_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

IQZMemPtr MemOf(const std::vector<uint8_t>& bytes) {
    IQZMemPtr mem = CreateQZMemSized(static_cast<int32_t>(bytes.size()));
    // An empty vector may give a null data pointer, which memcpy must not get even for zero bytes.
    if (!bytes.empty()) std::memcpy(mem->GetMemory(), bytes.data(), bytes.size());
    return mem;
}

IQZMemPtr LoadFixture(const std::string& name) {
    // A file that does not open reads as no bytes, so a missing fixture comes back as an empty
    // block and not as an error here. Callers have to check the size or the layer count.
    std::ifstream file(std::string(QZ_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return MemOf(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}));
}

// A YUYV picture with luma y everywhere and neutral colour.
IQZImagePtr FlatYUYV(int width, int height, uint8_t y) {
    IQZImagePtr image = CreateQZImageBySizeInPixels(4, width, height);
    for (int row = 0; row < height; ++row) {
        uint8_t* p = image->GetPtrOfPixelRow(row);
        // Each step writes four bytes for two pixels (luma, chroma, luma, chroma), so width has to
        // be even; an odd width would write one pixel beyond the row's own.
        for (int x = 0; x < width; x += 2, p += 4) {
            p[0] = y;
            p[1] = 128;
            p[2] = y;
            p[3] = 128;
        }
    }
    return image;
}

// Each call makes a new encoder, so the frame is the first one it sees and has to be a key frame.
// The checks do not stop the test: the frame is returned even when one of them fails.
IQZMemPtr EncodeOwn(const IQZImagePtr& image, int32_t videoFormat) {
    IQZDataPtr settings = CreateQZData();
    settings->SetInteger("frame_pixel_dx", image->GetDxInPixels());
    settings->SetInteger("frame_pixel_dy", image->GetDyInPixels());
    settings->SetInteger("jpeg_quality", 90);
    settings->SetInteger("video_format", videoFormat);
    TQZVideoEncodeFrameResult result;
    CreateQZVideoEncoder(settings)->EncodeFrame(image, 0, 1234, result);
    EXPECT_TRUE(result.KeyFrame);
    EXPECT_EQ(result.Value1, 0);
    EXPECT_EQ(result.Value2, 0);
    return result.Frame;
}

// Lays out the custom header: three letters, the version at byte 3, the format in bytes 4 to 7,
// width in 8 and 9, height in 10 and 11, low byte first. Format 0x8002 becomes 02 80 00 00. Bytes
// 12 to 15 and the payload from 16 on keep the filler 0x5A. The size must be at least 12, or the
// writes run past the vector.
std::vector<uint8_t> CustomHeader(int32_t size, uint8_t version, int32_t format, uint16_t width = 640,
                                  uint16_t height = 480) {
    std::vector<uint8_t> bytes(size, 0x5A);
    std::memcpy(bytes.data(), "FRM", 3);
    bytes[3] = version;
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(format) >> (8 * i));
    bytes[8] = width & 0xFF;
    bytes[9] = width >> 8;
    bytes[10] = height & 0xFF;
    bytes[11] = height >> 8;
    return bytes;
}

// Returns the text of the expected exception class. Another standard exception comes back with its
// class name in front, so a comparison with the expected text fails and shows what was thrown. E
// has to be caught first, because the second handler would take it too. Exceptions outside
// std::exception pass through.
template <typename E> std::string MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other exception ") + ExceptionClassName(e) + ": " + e.what();
    }
    return "no exception";
}

class QZVideoDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override { InitializeQZLibException(); }
    void TearDown() override { FinalizeQZLibException(); }
};

TEST_F(QZVideoDecoderTest, CustomHeaderIsRecognisedOnlyWhenComplete) {
    struct Row {
        const char* name;
        std::vector<uint8_t> frame;
        bool custom;
    };
    // Only the third letter is changed, so the row fails on the letters while version, format and
    // size would all be accepted.
    std::vector<uint8_t> wrongLetters = CustomHeader(40, 1, 0x8002);
    wrongLetters[2] = 'X';
    const Row rows[] = {
        {"16 bytes: header only", CustomHeader(16, 1, 0x8002), false},
        {"17 bytes: one payload byte", CustomHeader(17, 1, 0x8002), true},
        {"version 2", CustomHeader(40, 2, 0x8002), false},
        {"own format range 0x7FFF", CustomHeader(40, 1, 0x7FFF), false},
        {"negative format", CustomHeader(40, 1, -5), false},
        {"wrong letters", wrongLetters, false},
        {"unknown custom code", CustomHeader(40, 1, 0x8007, 352, 288), true},
        {"sizes past 32767 stay positive", CustomHeader(40, 1, 0x8007, 40000, 65535), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IQZMemPtr frame = MemOf(row.frame);
        // The -1 values and the non-null payload below are markers: a refusal must leave the
        // format as it was but reset the payload to null.
        int32_t format = -1, width = -1, height = -1;
        IQZMemPtr payload = CreateQZMem();
        EXPECT_EQ(UnpackCustomFrame(frame, format, width, height, payload), row.custom);
        if (!row.custom) {
            EXPECT_EQ(payload, nullptr);
            EXPECT_EQ(format, -1);
            continue;
        }
        // Two bytes are enough here, since the accepted rows use codes below 65536: 0x07 | 0x80 <<
        // 8 is 32775.
        EXPECT_EQ(format, static_cast<int32_t>(row.frame[4] | row.frame[5] << 8));
        // Width 40000 is stored as 0x40 0x9C, and 64 + 156 * 256 gives 40000 again; read as a
        // signed 16-bit number it would be negative.
        EXPECT_EQ(width, row.frame[8] | row.frame[9] << 8);
        EXPECT_EQ(height, row.frame[10] | row.frame[11] << 8);
        ASSERT_NE(payload, nullptr);
        // The payload starts after 16 header bytes, so the 17-byte frame carries exactly one byte.
        EXPECT_EQ(payload->GetSize(), static_cast<int32_t>(row.frame.size()) - 16);
        EXPECT_EQ(payload->GetPtr(), frame->GetPtr() + 16) << "payload is a view, not a copy";
    }
    int32_t format = 0, width = 0, height = 0;
    IQZMemPtr payload;
    EXPECT_FALSE(UnpackCustomFrame(nullptr, format, width, height, payload));
}

TEST_F(QZVideoDecoderTest, CustomFormatWithoutDecoderIsRefused) {
    // The header itself is valid, so the frame counts as custom and is not passed on to the own
    // codec; the refusal names the code in decimal, 0x8007 being 32775.
    const std::string message =
        MessageOf<EQZVideoMonitoringException>([] { DecodeImage(MemOf(CustomHeader(40, 1, 0x8007)), 4, 1); });
    EXPECT_EQ(message, "Unknown video format (32775)");
}

TEST_F(QZVideoDecoderTest, FramesThatAreNotCustomGoToTheOwnCodec) {
    // A version-2 header over an own header of format 7: not custom, so the own codec takes the frame.
    std::vector<uint8_t> bytes = CustomHeader(200, 2, 0x8002);
    // Both bytes are set because the filler would otherwise stay in the upper one, and 7 | 0x5A <<
    // 8 is 23047, not 7.
    bytes[24] = 7;
    bytes[25] = 0;
    TQZVideoDecoderChoice choice = CreateVideoDecoderForFrame(MemOf(bytes), 2);
    EXPECT_EQ(choice.Decoder->GetVideoFormat(), 7);
    EXPECT_EQ(choice.Decoder->GetScaleDown(), 2);
}

TEST_F(QZVideoDecoderTest, StandardJPEGOwnFramesGoToTheMJPEGDecoder) {
    IQZMemPtr own = EncodeOwn(FlatYUYV(64, 32, 150), 3);
    std::memset(own->GetMemory(), 0, 4); // header kind 0: a plain JPEG after the header
    ASSERT_TRUE(IsSTDJPEG(own));
    // The MJPEG decoder decodes at full size whatever scale-down is asked for; the own codec scales.
    TQZVideoDecoderChoice choice = CreateVideoDecoderForFrame(own, 4);
    EXPECT_EQ(choice.Decoder->GetScaleDown(), 1);
    // The decoder is given the whole frame, the same object with its header, unlike a custom
    // frame, where the payload alone is unpacked.
    EXPECT_EQ(choice.Data, own);
    IQZImagePtr image = DecodeImage(own, 4, 4);
    EXPECT_EQ(image->GetDxInPixels(), 64);

    // The write changes the frame in place. With this length it no longer counts as a plain JPEG,
    // so the own codec takes it and honours the scale-down: 64 / 4 is 16 pixels.
    own->GetMemory()[8] = 64; // header length 64
    EXPECT_FALSE(IsSTDJPEG(own));
    EXPECT_EQ(CreateVideoDecoderForFrame(own, 4).Decoder->GetScaleDown(), 4);
    EXPECT_EQ(DecodeImage(own, 4, 4)->GetDxInPixels(), 16);

    // The test reads header fields only within the frame.
    IQZMemPtr shortFrame = CreateQZMemMap(own, 0, 111);
    // The header length is now 112. A frame of exactly 112 bytes holds the full header and passes;
    // one of 111 bytes does not.
    own->GetMemory()[8] = 112;
    EXPECT_TRUE(IsSTDJPEG(CreateQZMemMap(own, 0, 112)));
    EXPECT_FALSE(IsSTDJPEG(shortFrame));
    EXPECT_FALSE(IsSTDJPEG(nullptr));
}

TEST_F(QZVideoDecoderTest, DecodingErrorsCarryTheirClassesAndTexts) {
    // DecodeImage answers a null frame and an empty one with the same text, while creating a
    // decoder directly from an empty frame gives a different class and text.
    EXPECT_EQ(MessageOf<EQZVideoMonitoringException>([] { DecodeImage(nullptr, 4, 1); }),
              "Unable to decode videoframe");
    EXPECT_EQ(MessageOf<EQZVideoMonitoringException>([] { DecodeImage(CreateQZMem(), 4, 1); }),
              "Unable to decode videoframe");
    EXPECT_EQ(MessageOf<EQZVideoDecoder>([] { CreateQZVideoDecoder(CreateQZMem(), 1); }),
              "DecodeImage: Invalid frame");

    // A decoder that succeeds but hands back an empty list, to reach the case where
    // DecodeFirstImage has no picture to return.
    class TNoImageDecoder : public IQZVideoDecoder {
      public:
        int32_t GetVideoFormat() override { return 3; }
        int32_t GetScaleDown() override { return 1; }
        void DecodeFrame(const IQZMemPtr&, int32_t, TQZDecodedImageArray& images) override { images.clear(); }
        int32_t GetVideoFormatOfSegment(const IQZMemPtr&) override { return 3; }
    };
    EXPECT_EQ(MessageOf<EQZVideoDecoder>([] {
                  DecodeFirstImage(std::make_shared<TNoImageDecoder>(), MemOf({1, 2, 3}), 4);
              }),
              "DecodeImage: No image decoded");

    // Failures inside the support library arrive as its mapped exception, unchanged.
    EXPECT_THAT(MessageOf<EQZLibException>([] { DecodeImage(MemOf(std::vector<uint8_t>(50, 1)), 4, 1); }),
                StartsWith("QZLib exception $"));
    IQZMemPtr broken = EncodeOwn(FlatYUYV(64, 32, 150), 3);
    // The first 112 bytes stay as encoded, so the frame is still taken as format 3 and the failure
    // comes from the JPEG data behind the header.
    std::memset(broken->GetMemory() + 112, 0x33, broken->GetSize() - 112);
    EXPECT_THAT(MessageOf<EQZLibException>([&] { DecodeImage(broken, 4, 1); }),
                StartsWith("QZLib exception $"));
}

// Checks the first pixel of an image decoded from a flat grey picture of the given luma.
void ExpectFlatGrey(const IQZImagePtr& image, int luma) {
    const uint8_t* p = image->GetPtr();
    // JPEG is lossy, so values may be off by up to 4 levels.
    auto near = [](int value, int expected) { return std::abs(value - expected) <= 4; };
    switch (image->GetPixelFormat()) {
    case 1:
        EXPECT_PRED2(near, p[0], luma);
        break;
    case 2: // grey: R, G and B equal the luma (full-range YCbCr)
        EXPECT_NEAR(p[0], p[1], 2);
        EXPECT_NEAR(p[1], p[2], 2);
        EXPECT_PRED2(near, p[1], luma);
        break;
    case 4:
        EXPECT_PRED2(near, p[0], luma);
        EXPECT_PRED2(near, p[1], 128);
        break;
    case 5:
        // This format has chroma first and luma second, the reverse of format 4.
        EXPECT_PRED2(near, p[0], 128);
        EXPECT_PRED2(near, p[1], luma);
        break;
    default:
        // A pixel format without a case fails the test, so a new one cannot pass unchecked.
        ADD_FAILURE() << "pixel format " << image->GetPixelFormat();
    }
}

TEST_F(QZVideoDecoderTest, OwnFormatsDecodeAtEveryScaleDownIntoTheOfferedPixelFormats) {
    struct Source {
        int32_t format;
        IQZMemPtr frame;
        int luma;
        std::vector<int32_t> pixelFormats;
    };
    // Each source carries its own expected luma and the pixel formats it is tested with; format 1
    // is asked only of formats 3 and 7.
    const Source sources[] = {
        {0, LoadFixture("own_format0_64x32.frm"), 148, {2, 4, 5}},
        {3, EncodeOwn(FlatYUYV(64, 32, 150), 3), 150, {1, 2, 4, 5}},
        {4, LoadFixture("own_format4_64x32.frm"), 148, {2, 4, 5}},
        {7, EncodeOwn(FlatYUYV(64, 32, 150), 7), 150, {1, 2, 4, 5}},
    };
    for (const Source& source : sources) {
        // Stops when a fixture is missing or holds nothing after a 112-byte header, before any
        // decode is tried.
        ASSERT_GT(source.frame->GetSize(), 112) << "format " << source.format;
        for (int32_t scaleDown : {1, 2, 4, 8})
            for (int32_t pixelFormat : source.pixelFormats) {
                SCOPED_TRACE("format " + std::to_string(source.format) + ", scale-down " +
                             std::to_string(scaleDown) + ", pixel format " + std::to_string(pixelFormat));
                IQZImagePtr image = DecodeImage(source.frame, pixelFormat, scaleDown);
                EXPECT_EQ(image->GetPixelFormat(), pixelFormat);
                // At scale-down 8 the 64 x 32 picture becomes 8 x 4.
                EXPECT_EQ(image->GetDxInPixels(), 64 / scaleDown);
                EXPECT_EQ(image->GetDyInPixels(), 32 / scaleDown);
                ExpectFlatGrey(image, source.luma);
            }
    }
}

// 32-bit pictures are B, G, R, whichever own JPEG format the frame is in.
TEST_F(QZVideoDecoderTest, OwnJPEGFramesDecodeToBlueGreenRedPixels) {
    const int w = 64, h = 32;
    IQZImagePtr red = CreateQZImageBySizeInPixels(4, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            uint8_t* p = red->GetPtrOfPixelRow(y) + 2 * x;
            // Luma 81 with chroma 90 and 240 is a strong red. In full-range conversion red is
            // about 81 + 1.402 * 112 = 238 and blue about 81 - 1.772 * 38 = 14, well clear of the
            // limits 200 and 60 below. Swapped channels would fail both.
            p[0] = 81, p[1] = 90, p[2] = 81, p[3] = 240;
        }
    for (int32_t format : {kVideoFormatOwnMJPEGOld, kVideoFormatOwnMJPEG, kVideoFormatOwnMJPEGDiff}) {
        IQZDataPtr settings = CreateQZData();
        settings->SetInteger("frame_pixel_dx", w);
        settings->SetInteger("frame_pixel_dy", h);
        settings->SetInteger("jpeg_quality", 80);
        settings->SetInteger("video_format", format);
        TQZVideoEncodeFrameResult encoded;
        CreateQZVideoEncoder(settings)->EncodeFrame(red, 0, 0, encoded);
        IQZImagePtr image = DecodeFirstImage(CreateQZVideoDecoder(encoded.Frame, 1), encoded.Frame, 2);
        ASSERT_TRUE(image) << format;
        // The pixel in the middle, row 16 and byte 128, lies well away from the picture's edges.
        const uint8_t* pixel = image->GetPtrOfPixelRow(h / 2) + 4 * (w / 2);
        EXPECT_LT(pixel[0], 60) << format;  // blue
        EXPECT_GT(pixel[2], 200) << format; // red
    }
}

// Inside a deferred-conversion scope an own JPEG frame's 32-bit picture is decoded when used: straight into
// the caller's rows (bottom-up here) or into the image's own pixels, each exactly as decoded at once. A frame
// whose JPEG header does not read still fails at once; the difference format is decoded at once.
TEST_F(QZVideoDecoderTest, OwnJPEGPicturesInADeferredScopeDecodeOnUseExactlyAsAtOnce) {
    // Neither 72 nor 40 is a multiple of 16, and the content changes along both axes, so a shifted
    // or flipped row shows. Luma peaks at 30 + 142 + 39 = 211, so nothing wraps in a byte.
    IQZImagePtr picture = CreateQZImageBySizeInPixels(4, 72, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 72; ++x) {
            uint8_t* p = picture->GetPtrOfPixelRow(y) + 2 * x;
            p[0] = uint8_t(30 + 2 * x + y), p[1] = uint8_t(x % 2 ? 100 + y : 150 - x);
        }
    const IQZMemPtr frame = EncodeOwn(picture, 3);
    // Copies row by row, leaving out any padding, so pictures with different row strides can be
    // compared. It counts four bytes a pixel and fits 32-bit pictures only.
    auto rowsOf = [](const IQZImagePtr& image) {
        std::vector<uint8_t> rows;
        for (int32_t y = 0; y < image->GetDyInPixels(); ++y)
            rows.insert(rows.end(), image->GetPtrOfPixelRow(y),
                        image->GetPtrOfPixelRow(y) + size_t(image->GetDxInPixels()) * 4);
        return rows;
    };
    for (const int32_t scale : {1, 2}) {
        SCOPED_TRACE(scale);
        // Decoded outside the scope by a decoder of its own, this is the reference for both ways
        // of using a deferred picture.
        const std::vector<uint8_t> expected =
            rowsOf(DecodeFirstImage(CreateQZVideoDecoder(frame, scale), frame, 2));
        const IQZVideoDecoderPtr decoder = CreateQZVideoDecoder(frame, scale);
        IQZImagePtr first, second;
        {
            // The scope ends with this block, yet both pictures are used after it. The decoder
            // also meets another frame and a broken one before then, and neither may disturb the
            // pictures still waiting.
            TQZDeferredConversionScope deferred;
            first = DecodeFirstImage(decoder, frame, 2);
            second = DecodeFirstImage(decoder, frame, 2);
            std::vector<uint8_t> broken(frame->GetPtr(), frame->GetPtr() + frame->GetSize());
            std::fill(broken.begin() + kOwnFrameHeaderSize, broken.end(), 0x33); // no JPEG behind the header
            EXPECT_ANY_THROW(DecodeFirstImage(decoder, MemOf(broken), 2));
        }
        const int32_t width = 72 / scale, height = 40 / scale;
        ASSERT_EQ(first->GetDxInPixels(), width);
        ASSERT_EQ(first->GetDyInPixels(), height);
        EXPECT_EQ(first->GetPixelFormat(), 2);
        const size_t rowBytes = size_t(width) * 4, bytes = rowBytes * size_t(height);
        // The 64 extra bytes keep the value 0xEE, so a write past the last row is noticed.
        std::vector<uint8_t> out(bytes + 64, 0xEE);
        // Starts at the last row and steps backwards. At scale-down 1 a row is 288 bytes and the
        // picture 11520, so the first row goes to offset 11232.
        ASSERT_TRUE(ConvertDeferredImage(second, out.data() + bytes - rowBytes, -int32_t(rowBytes)));
        for (size_t g = bytes; g < out.size(); ++g)
            ASSERT_EQ(out[g], 0xEE) << "written past the rows";
        for (int32_t y = 0; y < height; ++y)
            ASSERT_EQ(std::memcmp(out.data() + size_t(height - 1 - y) * rowBytes,
                                  expected.data() + size_t(y) * rowBytes, rowBytes),
                      0)
                << "row " << y;
        // Reading the rows makes this picture decode into its own pixels. It has to come before
        // the next conversion, which is refused for that reason and must leave the caller's buffer
        // alone.
        EXPECT_EQ(rowsOf(first), expected);
        std::vector<uint8_t> untouched(bytes, 0xEE);
        EXPECT_FALSE(ConvertDeferredImage(first, untouched.data(), int32_t(rowBytes)))
            << "has its own pixels";
        EXPECT_EQ(untouched, std::vector<uint8_t>(bytes, 0xEE));
    }
    TQZDeferredConversionScope deferred;
    const IQZMemPtr difference = EncodeOwn(picture, 7);
    const IQZImagePtr made = DecodeFirstImage(CreateQZVideoDecoder(difference, 1), difference, 2);
    // The temporary buffer lives until the call has returned; a picture decoded at once has
    // nothing left to convert, so the answer is false.
    EXPECT_FALSE(ConvertDeferredImage(made, std::vector<uint8_t>(72 * 40 * 4).data(), 72 * 4));
}

// Every frame of an MJPEG stream gets a decoder of its own: the library decoder of one that went is kept
// for the next of the same scale-down, never handed out while another decoder still uses it, and never after
// a failed call; the difference format's decoders, which carry a picture from frame to frame, are not kept.
TEST_F(QZVideoDecoderTest, OwnJPEGDecodersAreKeptForTheNextFrameAndNeverShared) {
    // Decoders kept from earlier tests in the same process would upset the counts below.
    ReleaseSpareJPEGDecoders();
    const IQZMemPtr light = EncodeOwn(FlatYUYV(64, 32, 200), 3);
    const IQZMemPtr dark = EncodeOwn(FlatYUYV(64, 32, 60), 3);
    const IQZMemPtr difference = EncodeOwn(FlatYUYV(64, 32, 150), 7);
    ASSERT_EQ(GetSpareJPEGDecoderCount(), 0);

    // The decoder is a temporary and goes at the end of this statement, so the count on the next
    // line already includes it.
    DecodeFirstImage(CreateQZVideoDecoder(light, 1), light, 2);
    EXPECT_EQ(GetSpareJPEGDecoderCount(), 1) << "kept when its owner went";
    // Two decoders alive at once: the kept one goes to the first, the second gets one of its own, and each
    // decodes its own frames whatever the other does in between.
    IQZVideoDecoderPtr first = CreateQZVideoDecoder(dark, 1);
    EXPECT_EQ(GetSpareJPEGDecoderCount(), 0) << "taken";
    IQZVideoDecoderPtr second = CreateQZVideoDecoder(light, 1);
    // Lumas 60 and 200 and two pixel formats are far enough apart that any state shared between
    // the two decoders would show.
    for (int turn = 0; turn < 3; ++turn) {
        ExpectFlatGrey(DecodeFirstImage(first, dark, 2), 60);
        ExpectFlatGrey(DecodeFirstImage(second, light, 4), 200);
    }
    first.reset();
    EXPECT_EQ(GetSpareJPEGDecoderCount(), 1);
    // Another scale-down does not take it.
    IQZVideoDecoderPtr half = CreateQZVideoDecoder(light, 2);
    EXPECT_EQ(GetSpareJPEGDecoderCount(), 1);
    EXPECT_EQ(DecodeFirstImage(half, light, 2)->GetDxInPixels(), 32);
    half.reset();
    second.reset();
    // Two decoders at scale-down 1 and one at 2 are now kept; the next request at scale-down 1
    // leaves two.
    EXPECT_EQ(GetSpareJPEGDecoderCount(), 3);

    // The one given back last, configured at another pixel format, decodes at the one asked for.
    IQZVideoDecoderPtr again = CreateQZVideoDecoder(dark, 1);
    EXPECT_EQ(GetSpareJPEGDecoderCount(), 2);
    const IQZImagePtr grey = DecodeFirstImage(again, dark, 1);
    EXPECT_EQ(grey->GetPixelFormat(), 1);
    EXPECT_EQ(grey->GetDxInPixels(), 64);
    ExpectFlatGrey(grey, 60);
    again.reset();
    EXPECT_EQ(GetSpareJPEGDecoderCount(), 3);

    // A decoder whose call failed goes with its owner.
    {
        const IQZVideoDecoderPtr failing = CreateQZVideoDecoder(light, 1);
        // The decoder in use has left the store. Because its call fails, the count must still be 2
        // after the block ends, not back at 3.
        EXPECT_EQ(GetSpareJPEGDecoderCount(), 2);
        std::vector<uint8_t> broken(dark->GetPtr(), dark->GetPtr() + dark->GetSize());
        std::fill(broken.begin() + kOwnFrameHeaderSize, broken.end(), 0x33); // no JPEG behind the header
        EXPECT_ANY_THROW(DecodeFirstImage(failing, MemOf(broken), 2));
    }
    EXPECT_EQ(GetSpareJPEGDecoderCount(), 2) << "a failed decoder was kept";
    DecodeFirstImage(CreateQZVideoDecoder(difference, 1), difference, 2);
    EXPECT_EQ(GetSpareJPEGDecoderCount(), 2) << "a difference-format decoder was kept";
    ReleaseSpareJPEGDecoders();
    EXPECT_EQ(GetSpareJPEGDecoderCount(), 0);
}

TEST_F(QZVideoDecoderTest, AStreamChangingFormatKeepsTheCallersPixelFormatAndScaleDown) {
    IQZMemPtr mjpeg = EncodeOwn(FlatYUYV(64, 32, 150), 3);
    IQZMemPtr diff = EncodeOwn(FlatYUYV(64, 32, 150), 7);
    IQZVideoDecoderPtr decoder = CreateQZVideoDecoder(mjpeg, 2);
    EXPECT_EQ(decoder->GetVideoFormat(), 3);
    IQZImagePtr first = DecodeFirstImage(decoder, mjpeg, 5);
    EXPECT_EQ(first->GetPixelFormat(), 5);
    EXPECT_EQ(first->GetDxInPixels(), 32);

    // The same decoder object is given a frame of another format and changes its own format from 3
    // to 7, while scale-down 2 still gives 64 / 2 = 32 pixels.
    IQZImagePtr after = DecodeFirstImage(decoder, diff, 5);
    EXPECT_EQ(decoder->GetVideoFormat(), 7);
    EXPECT_EQ(decoder->GetScaleDown(), 2);
    EXPECT_EQ(after->GetPixelFormat(), 5);
    EXPECT_EQ(after->GetDxInPixels(), 32);
    // Another pixel format on the same decoder is honoured too.
    EXPECT_EQ(DecodeFirstImage(decoder, diff, 2)->GetPixelFormat(), 2);
    // The answer comes from the segment passed in, not from the decoder's present format, which is
    // 7 by now; an empty segment gives -1.
    EXPECT_EQ(decoder->GetVideoFormatOfSegment(mjpeg), 3);
    EXPECT_EQ(decoder->GetVideoFormatOfSegment(CreateQZMem()), -1);
}

TEST_F(QZVideoDecoderTest, EncodedImagesDecodeBackCloseToTheOriginal) {
    IQZImagePtr original = CreateQZImageBySizeInPixels(4, 640, 480);
    for (int y = 0; y < 480; ++y) {
        uint8_t* p = original->GetPtrOfPixelRow(y);
        for (int x = 0; x < 640; x += 2, p += 4) {
            // The gradients stay inside a byte: luma runs from 40 to 40 + 1118 / 8 = 179, and the
            // chroma values stay between 100 and 150.
            p[0] = static_cast<uint8_t>(40 + (x + y) / 8);
            p[1] = static_cast<uint8_t>(100 + x / 20);
            p[2] = static_cast<uint8_t>(40 + (x + 1 + y) / 8);
            p[3] = static_cast<uint8_t>(150 - y / 20);
        }
    }
    IQZMemPtr frame = QuorvaneEncodeImage(original, 85);
    int32_t width = 0, height = 0;
    GetOriginalVideoImageSizeInPixels(frame, width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);

    IQZImagePtr decoded = DecodeImage(frame, 4, 1);
    ASSERT_EQ(decoded->GetDxInPixels(), 640);
    ASSERT_EQ(decoded->GetDyInPixels(), 480);
    double totalDifference = 0;
    for (int y = 0; y < 480; ++y)
        for (int i = 0; i < 1280; ++i)
            totalDifference += std::abs(decoded->GetPtrOfPixelRow(y)[i] - original->GetPtrOfPixelRow(y)[i]);
    // A row has 640 * 2 = 1280 bytes, so this is the mean difference per byte, luma and chroma
    // together. Single bytes may differ by more.
    EXPECT_LT(totalDifference / (480.0 * 1280), 2.0);

    // The sizes still hold 640 and 480 from above, so the zeros show that a null frame resets
    // them.
    GetOriginalVideoImageSizeInPixels(nullptr, width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

TEST_F(QZVideoDecoderTest, LayerHelpers) {
    // An empty or null frame counts as one layer, not zero.
    EXPECT_EQ(GetLayerCount(CreateQZMem()), 1);
    EXPECT_EQ(GetLayerCount(nullptr), 1);

    IQZMemPtr single = EncodeOwn(FlatYUYV(64, 32, 150), 3);
    EXPECT_EQ(GetLayerCount(single), 1);
    EXPECT_EQ(GetLayerSizes(single), std::vector<int32_t>{single->GetSize()});
    // The pointers are compared: a frame with one layer comes back as the same object.
    EXPECT_EQ(DecomposeToLayers(single), std::vector<IQZMemPtr>{single});

    // Format 4 packs its layers one after the other, so its split joins back to the same frame.
    IQZMemPtr layered = LoadFixture("own_format4_64x32.frm");
    ASSERT_EQ(GetLayerCount(layered), 4);
    const std::vector<int32_t> sizes = GetLayerSizes(layered);
    ASSERT_EQ(sizes.size(), 4u);
    std::vector<IQZMemPtr> layers = DecomposeToLayers(layered);
    ASSERT_EQ(layers.size(), 4u);
    // The second argument limits the result to the first layers, here two of four.
    EXPECT_EQ(GetLayerSizes(layered, 2), std::vector<int32_t>(sizes.begin(), sizes.begin() + 2));
    EXPECT_EQ(DecomposeToLayers(layered, 2).size(), 2u);

    IQZMemPtr joined = ComposeFromLayers(layers);
    IQZImagePtr fromJoined = DecodeImage(joined, 4, 1);
    IQZImagePtr fromFrame = DecodeImage(layered, 4, 1);
    // Compares the decoded pixels, 64 * 2 * 32 = 4096 bytes, and not the bytes of the two frames.
    EXPECT_EQ(std::memcmp(fromJoined->GetPtr(), fromFrame->GetPtr(), 64 * 2 * 32), 0);
    EXPECT_EQ(GetLayerCount(LoadFixture("own_format0_64x32.frm")), 4);
}

TEST_F(QZVideoDecoderTest, FormatLists) {
    TQZVideoFormatArray formats;
    AddVideoFormat(3, formats);
    AddVideoFormat(0x8002, formats);
    // The second 3 must not disturb the lookups: 3 is still found at its first place, 0, and
    // 0x8002 at 1.
    AddVideoFormat(3, formats);
    EXPECT_EQ(IndexOfVideoFormat(3, formats), 0);
    EXPECT_EQ(IndexOfVideoFormat(0x8002, formats), 1);
    EXPECT_EQ(IndexOfVideoFormat(7, formats), -1);
    EXPECT_TRUE(MatchVideoFormat(0x8002, formats));
    EXPECT_FALSE(MatchVideoFormat(7, formats));
}

} // namespace

} // namespace QZVideoDecoder_test
