#include "supportlib/videoencoder_mjpeg.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "library_failure.h"
#include "log_capture.h"
#include "supportlib/frameformat.h"
#include "supportlib/qzdata.h"
#include "supportlib/qzimage.h"
#include "supportlib/videoencoder_mjpeg_diff.h"

namespace kcr {
namespace videoencoder_mjpeg_test {
namespace {

using testing_support::PeerDecode;

// Fills a Y, Cb, Cr image (any row layout) from the synthetic picture.
void FillYCbCr(CQZImage& image) {
    CQZImageImplBase& impl = image.Impl();
    const int width = impl.GetDxInPixels();
    const std::vector<unsigned char> picture = testing_support::YCbCrPicture(width, impl.GetDyInPixels());
    for (int y = 0; y < impl.GetDyInPixels(); ++y)
        std::memcpy(impl.GetPtrOfSample(0, y), &picture[static_cast<size_t>(y) * width * 4],
                    static_cast<size_t>(width) * 4);
}

CQZData EncoderOptions(int width, int height, int quality) {
    CQZData options;
    options.AddInt("Width", width);
    options.AddInt("Height", height);
    options.AddInt("Quality", quality);
    return options;
}

std::vector<unsigned char> JpegOf(const CQZMem& frame) {
    return {frame.GetPtr() + kFrameHeaderSize, frame.GetPtr() + frame.GetSize()};
}

// Runs a program (no shell) and returns its standard output; empty when it cannot run.
std::string RunProgram(const std::vector<std::string>& argv) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

class MjpegTest : public testing::Test {
  protected:
    // An encoded 32 x 16 frame at quality 75.
    CQZMem EncodedFrame(int width = 32, int height = 16) {
        CVideoEncoderMJPEG encoder;
        encoder.Config(EncoderOptions(width, height, 75));
        CQZImage image;
        CreateBySizeInPixels(image, kPixelFormatYUV, width, height);
        FillYCbCr(image);
        CQZMem frame;
        encoder.Process(frame, image, EncodeRequest{});
        return CQZMem(frame);
    }

    LogCapture m_log;
};

TEST_F(MjpegTest, EncodedFrameHeaderAndPicture) {
    CVideoEncoderMJPEG encoder;
    encoder.Config(EncoderOptions(32, 16, 75));
    EXPECT_EQ(encoder.GetLineSize(), 32);
    CQZImage image;
    CreateBySizeInPixels(image, kPixelFormatYUV, 32, 16);
    FillYCbCr(image);
    EncodeRequest request;
    for (int i = 0; i < 8; ++i)
        request.value[i] = static_cast<uint8_t>(0xA0 + i);
    CQZMem frame(3);
    encoder.Process(frame, image, request);

    const int size = encoder.GetCompressedSize() + 112;
    ASSERT_EQ(frame.GetSize(), size);
    std::vector<unsigned char> expected(112, 0);
    PutInt32LE(&expected[0], 3);
    PutInt32LE(&expected[4], size);
    PutInt32LE(&expected[8], 112);
    for (int i = 0; i < 8; ++i)
        expected[16 + static_cast<size_t>(i)] = static_cast<unsigned char>(0xA0 + i);
    PutInt16LE(&expected[24], 3);
    PutInt32LE(&expected[32], 32);
    PutInt32LE(&expected[36], 16);
    PutInt16LE(&expected[64], 75);
    EXPECT_EQ(std::vector<unsigned char>(frame.GetPtr(), frame.GetPtr() + 112), expected);

    const testing_support::PeerPicture peer = PeerDecode(JpegOf(frame));
    EXPECT_EQ(peer.width, 32);
    EXPECT_EQ(peer.height, 16);
}

// An independent reader of the JPEG behind the header: FFmpeg's probe when it is installed.
TEST_F(MjpegTest, FfprobeReadsTheJpegBehindTheHeader) {
    const CQZMem frame = EncodedFrame(320, 176);
    const std::string path = ::testing::TempDir() + "mjpeg_frame_" + std::to_string(getpid()) + ".jpg";
    {
        std::ofstream file(path, std::ios::binary);
        const std::vector<unsigned char> jpeg = JpegOf(frame);
        file.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
    const std::string out =
        RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                    "default=noprint_wrappers=1", path});
    std::remove(path.c_str());
    if (out.empty()) GTEST_SKIP() << "ffprobe not available";
    EXPECT_NE(out.find("codec_name=mjpeg"), std::string::npos) << out;
    EXPECT_NE(out.find("width=320"), std::string::npos) << out;
    EXPECT_NE(out.find("height=176"), std::string::npos) << out;
}

TEST_F(MjpegTest, EncoderConvertsOtherFormatsAndLogsBelowTheDefaultLevel) {
    CVideoEncoderMJPEG encoder;
    encoder.Config(EncoderOptions(16, 16, 75));
    CQZImage rgb;
    CreateBySizeInPixels(rgb, kPixelFormatRGB, 16, 16);
    std::memset(rgb.GetPtr(), 0x80, static_cast<size_t>(rgb.GetScanlineSize()) * 16);
    CQZMem frame;
    encoder.Process(frame, rgb, EncodeRequest{});
    EXPECT_EQ(m_log.Text(), "");

    GetLogger()->SetLevel(5);
    encoder.Process(frame, rgb, EncodeRequest{});
    EXPECT_NE(m_log.Text().find("Invalid pixelformat: 2 x86 encoder supports only YUV!"), std::string::npos);
    const testing_support::PeerPicture peer = PeerDecode(JpegOf(frame));
    EXPECT_NEAR(peer.rows[0], 0x80, 3);
}

TEST_F(MjpegTest, EncoderRefusals) {
    CVideoEncoderMJPEG encoder;
    CQZImage image;
    CreateBySizeInPixels(image, kPixelFormatYUV, 16, 16);
    FillYCbCr(image);
    CQZMem frame(5);
    EXPECT_THROW(encoder.Process(frame, image, EncodeRequest{}), CException); // never configured
    encoder.Config(EncoderOptions(32, 16, 75));
    EXPECT_THROW(encoder.Process(frame, image, EncodeRequest{}), CException); // 16 x 16 is not 32 x 16
    CQZImage unassigned;
    EXPECT_THROW(encoder.Process(frame, unassigned, EncodeRequest{}), CException);
    EXPECT_EQ(frame.GetSize(), 5);

    // A size that cannot be encoded is refused and the previous configuration stays.
    EXPECT_THROW(encoder.Config(EncoderOptions(0, 16, 75)), CException);
    EXPECT_THROW(encoder.Config(EncoderOptions(-8, 16, 75)), CException);
    EXPECT_THROW(encoder.Config(EncoderOptions(50000, 50000, 75)), CException);
    EXPECT_EQ(encoder.GetWidth(), 32);
}

// The picture given may be a view into a wider buffer; and a picture too small for the JPEG's own tables
// at top quality still fits.
TEST_F(MjpegTest, EncoderTakesSubImagesAndTinyPictures) {
    CQZImage wide;
    CreateBySizeInPixels(wide, kPixelFormatYUV, 64, 16);
    std::memset(wide.GetPtr(), 0, static_cast<size_t>(wide.GetScanlineSize()) * 16);
    CQZImage part(wide.Impl().CreateSubImage({32, 0, 16, 16}));
    FillYCbCr(part);
    CQZImage packed;
    CreateBySizeInPixels(packed, kPixelFormatYUV, 16, 16);
    FillYCbCr(packed);

    CVideoEncoderMJPEG encoder;
    encoder.Config(EncoderOptions(16, 16, 100));
    CQZMem fromPart;
    CQZMem fromPacked;
    encoder.Process(fromPart, part, EncodeRequest{});
    encoder.Process(fromPacked, packed, EncodeRequest{});
    EXPECT_EQ(JpegOf(fromPart), JpegOf(fromPacked));
    EXPECT_GT(fromPacked.GetSize(), 112 + 2 * 16 * 16);
}

// A Y, Cb, Cr picture with fine texture in every component, so a fault in chroma handling shows in the JPEG.
void MakeTexturedYCbCr(CQZImage& image, int width, int height) {
    CreateBySizeInPixels(image, kPixelFormatYUV, width, height);
    unsigned seed = 7u * static_cast<unsigned>(width) + static_cast<unsigned>(height);
    for (int y = 0; y < height; ++y) {
        auto* row = static_cast<unsigned char*>(image.Impl().GetPtrOfSample(0, y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>(seed >> 16) & 31;
            row[4 * x] = static_cast<unsigned char>((3 * x + 5 * y + noise) & 0xFF);
            row[4 * x + 1] = static_cast<unsigned char>(60 + 130 * x / width + (noise & 7));
            row[4 * x + 2] = static_cast<unsigned char>(200 - 150 * y / height + (noise >> 2));
            row[4 * x + 3] = 0;
        }
    }
}

// Pictures in other formats are encoded a few converted rows at a time: the JPEG must be the one the whole
// picture converted to YUV first gives.
TEST_F(MjpegTest, EncodingOtherFormatsMatchesEncodingTheirYuvConversion) {
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{16, 16}, Case{34, 18}, Case{66, 41}, Case{130, 77}, Case{48, 32}}) {
        CVideoEncoderMJPEG encoder;
        encoder.Config(EncoderOptions(c.width, c.height, 75));
        CQZImage yuv;
        MakeTexturedYCbCr(yuv, c.width, c.height);
        for (const int format : {kPixelFormatGray, kPixelFormatRGB, kPixelFormatYUYV, kPixelFormatUYVY,
                                 kPixelFormatYUV420Block}) {
            // Macroblock pictures (converted whole, not by rows) need whole macroblocks.
            if (format == kPixelFormatYUV420Block && (c.width % 16 != 0 || c.height % 16 != 0)) continue;
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " format " +
                         std::to_string(format));
            CQZImage source;
            ConvertInto(yuv, format, source);
            CQZImage converted;
            ConvertInto(source, kPixelFormatYUV, converted);
            CQZMem direct;
            CQZMem viaYuv;
            encoder.Process(direct, source, EncodeRequest{});
            encoder.Process(viaYuv, converted, EncodeRequest{});
            EXPECT_EQ(JpegOf(direct), JpegOf(viaYuv));
        }
    }
    CVideoEncoderMJPEG encoder;
    encoder.Config(EncoderOptions(16, 16, 75));
    CQZImage mask;
    CreateBySizeInPixels(mask, kPixelFormatBool8, 16, 16);
    CQZMem frame;
    EXPECT_THROW(encoder.Process(frame, mask, EncodeRequest{}), CException); // no route to YUV
    CQZImage yuv;
    MakeTexturedYCbCr(yuv, 16, 16);
    encoder.Process(frame, yuv, EncodeRequest{}); // still usable
    EXPECT_GT(frame.GetSize(), 112);
}

// A picture of the format, widthInPixels x height, as a view three samples in from the left of a buffer five
// samples wider; every byte noise, 0 or 255 half of the time and smooth otherwise, so both the coder and the
// conversions' extremes are met.
CQZImage NoisyView(int format, int widthInPixels, int height) {
    CQZImage wide;
    const int sampleDx = format == kPixelFormatYUYV || format == kPixelFormatUYVY ? 2 : 1;
    CreateBySizeInPixels(wide, format, widthInPixels + 5 * sampleDx, height);
    unsigned seed = 31u * static_cast<unsigned>(widthInPixels) + static_cast<unsigned>(height);
    auto* bytes = static_cast<unsigned char*>(wide.GetPtr());
    for (size_t i = 0; i < static_cast<size_t>(wide.GetScanlineSize()) * static_cast<size_t>(height); ++i) {
        seed = seed * 1103515245u + 12345u;
        const unsigned pick = (seed >> 12) & 3;
        bytes[i] = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<unsigned char>((i / 4 % 97) + (seed >> 26));
    }
    return CQZImage(wide.Impl().CreateSubImage({3, 0, widthInPixels / sampleDx, height}));
}

// The JPEG of a picture (a view into a wider buffer) and of its packed copy must be byte for byte the one of
// the picture converted to YUV first.
void ExpectEncodingMatchesItsYuvConversion(const CQZImage& view, int quality) {
    CQZImage packed;
    ConvertInto(view, view.Impl().GetPixelFormat(), packed);
    CQZImage yuv;
    ConvertInto(view, kPixelFormatYUV, yuv);

    CVideoEncoderMJPEG encoder;
    encoder.Config(EncoderOptions(view.Impl().GetDxInPixels(), view.Impl().GetDyInPixels(), quality));
    CQZMem fromView, fromPacked, fromYuv;
    encoder.Process(fromView, view, EncodeRequest{});
    encoder.Process(fromPacked, packed, EncodeRequest{});
    encoder.Process(fromYuv, yuv, EncodeRequest{});
    EXPECT_EQ(JpegOf(fromView), JpegOf(fromYuv));
    EXPECT_EQ(JpegOf(fromPacked), JpegOf(fromYuv));
}

// 32-bit RGB goes straight to the compressor's planes without YUV rows: the JPEG must be byte for byte the
// one of the picture converted to YUV first, at tiny and odd sizes, sizes whose last blocks lie partly
// outside the picture and a full HD frame, from a packed picture and from a view into a wider buffer, with
// saturated channels (the extremes of the conversion) and a busy fourth byte.
TEST_F(MjpegTest, EncodingRgbMatchesEncodingItsYuvConversion) {
    struct Case {
        int width, height, quality;
    };
    for (const Case c :
         {Case{1, 1, 75}, Case{2, 1, 75}, Case{1, 2, 75}, Case{3, 3, 100}, Case{5, 7, 75}, Case{15, 17, 75},
          Case{17, 15, 50}, Case{33, 31, 75}, Case{250, 9, 90}, Case{1920, 1080, 75}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        ExpectEncodingMatchesItsYuvConversion(NoisyView(kPixelFormatRGB, c.width, c.height), c.quality);
    }
}

// YUYV and UYVY go straight to the compressor's planes as well: the JPEG must stay byte for byte the one of
// the picture expanded to YUV first, from a view into a wider buffer and from a packed picture, at one pixel
// pair, odd numbers of pairs, heights that leave a lone last row or part of a block row, and full HD.
TEST_F(MjpegTest, EncodingFourTwoTwoMatchesEncodingItsYuvConversion) {
    struct Case {
        int width, height, quality;
    };
    for (const int format : {kPixelFormatYUYV, kPixelFormatUYVY}) {
        for (const Case c :
             {Case{2, 1, 75}, Case{2, 3, 75}, Case{6, 5, 100}, Case{14, 17, 75}, Case{18, 15, 50},
              Case{34, 31, 75}, Case{250, 9, 90}, Case{1918, 1081, 75}, Case{1920, 1080, 75}}) {
            SCOPED_TRACE("format " + std::to_string(format) + ", " + std::to_string(c.width) + " x " +
                         std::to_string(c.height));
            ExpectEncodingMatchesItsYuvConversion(NoisyView(format, c.width, c.height), c.quality);
        }
    }
}

// YUYV and UYVY at full size are upsampled and packed straight from libjpeg's planes: the pixels must be
// those of decoding to YUV and converting, at sizes whose last block row and column are partly outside the
// picture, and for the narrow pictures that take the long way.
TEST_F(MjpegTest, DecodingToFourTwoTwoMatchesConvertingTheYuvPicture) {
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{4, 4}, Case{6, 3}, Case{16, 16}, Case{34, 18}, Case{48, 33}, Case{66, 41},
                         Case{130, 77}, Case{320, 176}}) {
        CVideoEncoderMJPEG encoder;
        encoder.Config(EncoderOptions(c.width, c.height, 90));
        CQZImage picture;
        MakeTexturedYCbCr(picture, c.width, c.height);
        CQZMem frame;
        encoder.Process(frame, picture, EncodeRequest{});

        CVideoDecoderMJPEG decoder;
        CQZImage yuv;
        decoder.Process(yuv, frame);
        for (const int format : {kPixelFormatYUYV, kPixelFormatUYVY}) {
            SCOPED_TRACE("format " + std::to_string(format) + ", " + std::to_string(c.width) + " x " +
                         std::to_string(c.height));
            CQZImage expected;
            ConvertInto(yuv, format, expected);
            CQZData options;
            options.AddInt("PixelFormat", format);
            decoder.Config(options);
            CQZImage packed;
            decoder.Process(packed, frame);
            ASSERT_EQ(packed.Impl().GetPixelFormat(), format);
            ASSERT_EQ(packed.Impl().GetDxInPixels(), c.width);
            ASSERT_EQ(packed.Impl().GetDyInPixels(), c.height);
            for (int y = 0; y < c.height; ++y)
                ASSERT_EQ(0,
                          std::memcmp(packed.Impl().GetPtrOfSample(0, y),
                                      expected.Impl().GetPtrOfSample(0, y), static_cast<size_t>(c.width) * 2))
                    << "row " << y;
        }
    }
}

// A camera's own JPEG (the plain API from R, G, B rows, with the given luma sampling, or grey) in a frame
// with an added header.
CQZMem ForeignFrame(int width, int height, int hSampling, int vSampling, bool grey) {
    std::vector<unsigned char> rows(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &rows[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>((x * 5 + y * 3) % 256);
            p[1] = static_cast<unsigned char>((x * x + y * 11) % 256);
            p[2] = static_cast<unsigned char>(255 - (x * 2 + y * y) % 256);
        }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.in_color_space = JCS_RGB;
    info.input_components = 3;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (grey) {
        jpeg_set_colorspace(&info, JCS_GRAYSCALE);
    } else {
        info.comp_info[0].h_samp_factor = hSampling;
        info.comp_info[0].v_samp_factor = vSampling;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &rows[static_cast<size_t>(info.next_scanline) * width * 3];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    CQZMem frame;
    D_Add_Header_to_JPEG_stream(&frame, buffer, static_cast<int>(size));
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return frame;
}

// Cameras' own JPEGs reach the packed 4:2:2 outputs as they would through the YUV picture, whether their
// layout takes the straight path (4:2:0) or the long way (4:2:2, 4:4:4, grey).
TEST_F(MjpegTest, ForeignJpegsDecodeToFourTwoTwoAsThroughTheYuvPicture) {
    struct Case {
        const char* name;
        int width, height, hSampling, vSampling;
        bool grey;
    };
    for (const Case c : {Case{"4:2:0", 96, 64, 2, 2, false}, Case{"4:2:0, odd height", 70, 45, 2, 2, false},
                         Case{"4:2:2", 64, 40, 2, 1, false}, Case{"4:4:4", 40, 24, 1, 1, false},
                         Case{"grey", 48, 30, 1, 1, true}}) {
        const CQZMem frame = ForeignFrame(c.width, c.height, c.hSampling, c.vSampling, c.grey);
        CVideoDecoderMJPEG decoder;
        CQZImage yuv;
        decoder.Process(yuv, frame);
        for (const int format : {kPixelFormatYUYV, kPixelFormatUYVY}) {
            SCOPED_TRACE(std::string(c.name) + ", format " + std::to_string(format));
            CQZImage expected;
            ConvertInto(yuv, format, expected);
            CQZData options;
            options.AddInt("PixelFormat", format);
            decoder.Config(options);
            CQZImage packed;
            decoder.Process(packed, frame);
            ASSERT_EQ(packed.Impl().GetDxInPixels(), c.width);
            ASSERT_EQ(packed.Impl().GetDyInPixels(), c.height);
            for (int y = 0; y < c.height; ++y)
                ASSERT_EQ(0,
                          std::memcmp(packed.Impl().GetPtrOfSample(0, y),
                                      expected.Impl().GetPtrOfSample(0, y), static_cast<size_t>(c.width) * 2))
                    << "row " << y;
        }
    }
}

TEST_F(MjpegTest, DecoderScaleAndPixelFormat) {
    const CQZMem frame = EncodedFrame();
    CVideoDecoderMJPEG decoder;
    CQZImage image;
    decoder.Process(image, frame);
    EXPECT_EQ(image.Impl().GetPixelFormat(), kPixelFormatYUV);
    EXPECT_EQ(image.Impl().GetDxInPixels(), 32);

    struct Case {
        int scale, format, width, height;
    };
    for (const Case c : {Case{2, 1, 16, 8}, Case{4, 2, 8, 4}, Case{8, 3, 4, 2}, Case{1, 4, 32, 16},
                         Case{2, 5, 16, 8}, Case{3, 3, 16, 8}, Case{100, 1, 4, 2}}) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + " format " + std::to_string(c.format));
        CQZData options;
        options.AddInt("ScaleDown", c.scale);
        options.AddInt("PixelFormat", c.format);
        decoder.Config(options);
        decoder.Process(image, frame);
        EXPECT_EQ(image.Impl().GetPixelFormat(), c.format);
        EXPECT_EQ(image.Impl().GetDxInPixels(), c.width);
        EXPECT_EQ(image.Impl().GetDyInPixels(), c.height);
    }
}

TEST_F(MjpegTest, SwapRgbOrdersPixelsBlueFirst) {
    // Pure red.
    CVideoEncoderMJPEG encoder;
    encoder.Config(EncoderOptions(16, 16, 100));
    CQZImage red;
    CreateBySizeInPixels(red, kPixelFormatYUV, 16, 16);
    const std::vector<unsigned char> solid = testing_support::SolidPicture(16, 16, 76, 85, 255);
    std::memcpy(red.GetPtr(), solid.data(), solid.size());
    CQZMem frame;
    encoder.Process(frame, red, EncodeRequest{});

    CVideoDecoderMJPEG decoder;
    CQZImage image;
    auto firstBytes = [&](CQZData options) {
        decoder.Config(options);
        decoder.Process(image, frame);
        const auto* p = static_cast<const unsigned char*>(image.GetPtr());
        return std::vector<int>{p[0] > 128, p[2] > 128};
    };
    CQZData rgb;
    rgb.AddInt("PixelFormat", 2);
    EXPECT_EQ(firstBytes(rgb), std::vector<int>({1, 0})); // R, G, B
    CQZData swap;
    swap.AddBool("SwapRGB", true);
    EXPECT_EQ(firstBytes(swap), std::vector<int>({0, 1})); // B, G, R
    CQZData noItem;
    EXPECT_EQ(firstBytes(noItem), std::vector<int>({0, 1})); // unchanged without the item
    CQZData wrongType;
    wrongType.AddInt("SwapRGB", 1);
    EXPECT_EQ(firstBytes(wrongType), std::vector<int>({1, 0})); // present but not Boolean: off
}

TEST_F(MjpegTest, AddedHeaderFrameDecodesLikeAnEncodedOne) {
    const CQZMem encoded = EncodedFrame();
    const std::vector<unsigned char> jpeg = JpegOf(encoded);
    CQZMem added;
    D_Add_Header_to_JPEG_stream(&added, jpeg.data(), static_cast<int>(jpeg.size()));
    CVideoDecoderMJPEG decoder;
    CQZImage fromEncoded;
    CQZImage fromAdded;
    decoder.Process(fromEncoded, encoded);
    decoder.Process(fromAdded, added);
    ASSERT_EQ(fromAdded.Impl().GetDxInPixels(), 32);
    EXPECT_EQ(0, std::memcmp(fromAdded.GetPtr(), fromEncoded.GetPtr(), 32 * 16 * 4));
}

// ProcessInto writes Process's picture into the caller's rows (here bottom-up, rows apart by more than a
// row), and refuses without writing what it cannot write so.
TEST_F(MjpegTest, ProcessIntoWritesProcessesPictureIntoTheCallersRows) {
    const CQZMem frame = EncodedFrame(37, 21);
    struct Case {
        int scale, format, pixelBytes;
    };
    for (const Case c : {Case{1, 2, 4}, Case{2, 2, 4}, Case{1, 1, 1}, Case{4, 3, 4}}) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + " format " + std::to_string(c.format));
        CVideoDecoderMJPEG decoder;
        CQZData options;
        options.AddInt("ScaleDown", c.scale);
        options.AddInt("PixelFormat", c.format);
        options.AddBool("SwapRGB", true);
        decoder.Config(options);
        CQZImage image;
        decoder.Process(image, frame);
        const int width = image.Impl().GetDxInPixels(), height = image.Impl().GetDyInPixels();
        int probedWidth = 0, probedHeight = 0;
        ASSERT_TRUE(decoder.ProbeInto(frame, probedWidth, probedHeight));
        EXPECT_EQ(probedWidth, width);
        EXPECT_EQ(probedHeight, height);

        const int rowBytes = width * c.pixelBytes, distance = rowBytes + 8;
        std::vector<unsigned char> rows(static_cast<size_t>(distance) * height, 0xA5);
        unsigned char* last = rows.data() + static_cast<size_t>(distance) * (height - 1);
        EXPECT_FALSE(decoder.ProcessInto(frame, last, -distance, width + 1, height));
        EXPECT_FALSE(decoder.ProcessInto(frame, last, -distance, width, height - 1));
        EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](unsigned char b) { return b == 0xA5; }));
        ASSERT_TRUE(decoder.ProcessInto(frame, last, -distance, width, height));
        bool same = true, gapsIntact = true;
        for (int y = 0; y < height; ++y) {
            const unsigned char* row = last - static_cast<ptrdiff_t>(y) * distance;
            const auto* expected = static_cast<const unsigned char*>(image.Impl().GetPtrOfSample(0, y));
            same = same && std::memcmp(row, expected, static_cast<size_t>(rowBytes)) == 0;
            gapsIntact = gapsIntact && std::all_of(row + rowBytes, row + distance,
                                                   [](unsigned char b) { return b == 0xA5; });
        }
        EXPECT_TRUE(same);
        EXPECT_TRUE(gapsIntact);
    }

    // Formats made by conversion, and the difference decoders built on this class, decode through Process
    // only; a frame Process refuses is refused here as there.
    CVideoDecoderMJPEG yuyvDecoder;
    CQZData yuyv;
    yuyv.AddInt("PixelFormat", 4);
    yuyvDecoder.Config(yuyv);
    int width = 0, height = 0;
    EXPECT_FALSE(yuyvDecoder.ProbeInto(frame, width, height));
    CVideoDecoderMJPEGDIFF difference;
    CQZData rgb;
    rgb.AddInt("PixelFormat", 2);
    difference.Config(rgb);
    EXPECT_FALSE(difference.ProbeInto(frame, width, height));
    CVideoDecoderMJPEG decoder;
    CQZMem shortFrame(100);
    EXPECT_THROW(decoder.ProbeInto(shortFrame, width, height), CException);
    std::vector<unsigned char> garbage(400, 0x33);
    CQZMem notJpeg(garbage.data(), 400);
    EXPECT_THROW(decoder.ProbeInto(notJpeg, width, height), EJPEGFailure);
}

TEST_F(MjpegTest, DecoderFailures) {
    const CQZMem frame = EncodedFrame(33, 16); // odd width
    CVideoDecoderMJPEG decoder;
    CQZImage image;
    CreateBySizeInPixels(image, kPixelFormatGray, 4, 4);

    CQZData yuyv;
    yuyv.AddInt("PixelFormat", 4);
    decoder.Config(yuyv);
    EXPECT_THROW(decoder.Process(image, frame), CException); // 33 is not a whole number of YUYV samples
    EXPECT_EQ(image.Impl().GetDxInPixels(), 4);

    CQZData grey;
    grey.AddInt("PixelFormat", 1);
    decoder.Config(grey);
    CQZMem shortFrame(100);
    EXPECT_THROW(decoder.Process(image, shortFrame), CException);
    std::vector<unsigned char> garbage(400, 0x33);
    CQZMem notJpeg(garbage.data(), 400);
    EXPECT_THROW(decoder.Process(image, notJpeg), EJPEGFailure);
    EXPECT_EQ(image.Impl().GetDxInPixels(), 4); // the header could not be read: image untouched

    decoder.Process(image, frame); // still usable
    EXPECT_EQ(image.Impl().GetDxInPixels(), 33);
}

} // namespace
} // namespace videoencoder_mjpeg_test

} // namespace kcr
