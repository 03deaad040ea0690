// The decompressor's render step on the software path: the row copy (upright from bottom-up output rows, top
// row first for a negative height, clipped to the smaller of picture and output), the picture equal to the
// frame's own RGB32 decode, the label at the bottom left (clipped to the picture), and the detector that
// keeps the path silent. Pictures are written beside the test's output.
#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <atomic>
#include <chrono>
#include <optional>

#include "codec/QZCodecInstance.h"
#include "codec/QZCodecSettings.h"
#include "codec/QZCodecVideoCard.h"
#include "codec/QZRunnerThread.h"
#include "video/core/QZAVCodecVideoDecoder.h"
#include "testserver/QZTestAnalytics.h"
#include "testserver/QZTestAnalyticsCounters.h"
#include "testserver/QZTestAnalyticsFaces.h"
#include "testserver/QZTestAnalyticsRoad.h"
#include "testserver/QZTestFrameInfo.h"
#include "testserver/QZTestPlates.h"
#include "testserver/QZTestTalvorRecords.h"
#include "video/QZPopUpManager.h"
#include "tests/codec/CodecDriverFixture.h"
#include "tests/codec/CodecFrames.h"
#include "tests/QZTestOutput.h"
#include "tests/support/QZTestWait.h"

namespace QZCodecRender_test {
namespace {

using namespace codec_test;

constexpr TUTCTime kStart = 133000000000000;
constexpr int32_t kRGB32 = 2;

TEST(CopyRowsTest, BottomUpReversesTopDownCopiesAndSizesAreClipped) {
    // A 3 x 2 source of 4-byte pixels, stride 16 (one pixel of padding per row).
    std::vector<uint8_t> src(16 * 2);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i);
    struct TCase {
        const char* Name;
        int32_t DestStride, DestRows, SrcRows, RowBytes;
        bool BottomUp;
        std::vector<int> RowOf; // source row of each output row, -1 untouched
        int32_t Bytes;          // bytes written per row
    };
    const TCase cases[] = {
        {"top down", 12, 2, 2, 12, false, {0, 1}, 12},
        {"bottom up", 12, 2, 2, 12, true, {1, 0}, 12},
        {"smaller picture, top down", 12, 3, 2, 12, false, {0, 1, -1}, 12},
        {"smaller picture, bottom up", 12, 3, 2, 12, true, {-1, 1, 0}, 12},
        {"smaller output rows", 12, 1, 2, 12, true, {0}, 12},
        {"narrower output", 8, 2, 2, 12, false, {0, 1}, 8},
        {"narrower picture", 16, 2, 2, 8, false, {0, 1}, 8},
    };
    // Opaque: the same bytes, each copied pixel's fourth one 0xFF.
    for (const bool opaque : {false, true})
        for (const TCase& c : cases) {
            std::vector<uint8_t> dest(size_t(c.DestStride * c.DestRows) + 8, 0xEE);
            CopyRows(dest.data(), c.DestStride, c.DestRows, src.data(), 16, c.SrcRows, c.RowBytes, c.BottomUp,
                     opaque);
            for (int32_t r = 0; r < c.DestRows; ++r)
                for (int32_t b = 0; b < c.DestStride; ++b) {
                    const uint8_t got = dest[size_t(r * c.DestStride + b)];
                    const int row = c.RowOf[size_t(r)];
                    const uint8_t want = (row < 0 || b >= c.Bytes) ? 0xEE
                                         : opaque && b % 4 == 3    ? 0xFF
                                                                   : src[size_t(row * 16 + b)];
                    ASSERT_EQ(got, want)
                        << c.Name << (opaque ? " opaque" : "") << " row " << r << " byte " << b;
                }
            for (size_t i = size_t(c.DestStride * c.DestRows); i < dest.size(); ++i)
                ASSERT_EQ(dest[i], 0xEE) << c.Name << ": written past the output";
        }
    // A row of nine pixels (two blocks of four and one over), bottom up, into rows one pixel wider.
    std::vector<uint8_t> wide(36 * 2), out(40 * 2, 0xEE);
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = uint8_t(i);
    CopyRows(out.data(), 40, 2, wide.data(), 36, 2, 36, true, true);
    for (int r = 0; r < 2; ++r)
        for (int b = 0; b < 40; ++b)
            ASSERT_EQ(out[size_t(r * 40 + b)], b >= 36      ? 0xEE
                                               : b % 4 == 3 ? 0xFF
                                                            : wide[size_t((1 - r) * 36 + b)])
                << "row " << r << " byte " << b;
}

class SoftwareRenderTest : public CodecDriverTest {
  protected:
    virtual bool Hardware() const { return false; }
    void SetUp() override {
        if (!Hardware()) m_videoCardCheck = [] { return false; };
        SetDecompressKeyFrameOnly(false);
        SetDecompressScale(0);
        CodecDriverTest::SetUp();
        m_id = OpenInstance(ICMODE_DECOMPRESS);
        ASSERT_GT(m_id, 1u);
        m_instance = GetInstanceMgr()->FindInstance(m_id);
    }
    void TearDown() override {
        EXPECT_EQ(Send(m_id, DRV_CLOSE), 1);
        m_instance.reset();
        CodecDriverTest::TearDown();
    }

    static BITMAPINFOHEADER Format(int32_t width, int32_t height, bool input) {
        BITMAPINFOHEADER f;
        f.biSize = 40;
        f.biWidth = width;
        f.biHeight = height;
        f.biPlanes = 1;
        f.biBitCount = 32;
        f.biCompression = input ? kQRV1 : BI_RGB;
        f.biSizeImage = input ? 0 : uint32_t(width * std::abs(height) * 4);
        return f;
    }

    // Renders one key frame of width x height into an output of 32-bit rows (outputHeight < 0: top down),
    // with guard bytes behind it; answers the output and its guard.
    std::vector<uint8_t> RenderOne(int32_t width, int32_t height, int32_t outputHeight, uint32_t flags = 0) {
        std::vector<uint8_t> out(size_t(width * height * 4) + kGuard, 0xEE);
        Begin(width, height, outputHeight);
        RenderInto(out, width, height, outputHeight, flags);
        End();
        return out;
    }
    void Begin(int32_t width, int32_t height, int32_t outputHeight) {
        BITMAPINFOHEADER input = Format(width, height, true);
        BITMAPINFOHEADER output = Format(width, outputHeight, false);
        EXPECT_EQ(Send(m_id, ICM_DECOMPRESS_BEGIN, reinterpret_cast<intptr_t>(&input),
                       reinterpret_cast<intptr_t>(&output)),
                  0);
    }
    void End() { EXPECT_EQ(Send(m_id, ICM_DECOMPRESS_END), 0); }
    // One ICM_DECOMPRESS of a stored chunk.
    void Decompress(std::vector<uint8_t>& out, std::vector<uint8_t> chunk, int32_t width, int32_t height,
                    int32_t outputHeight, uint32_t flags = 0) {
        BITMAPINFOHEADER input = Format(width, height, true);
        BITMAPINFOHEADER output = Format(width, outputHeight, false);
        input.biSizeImage = uint32_t(chunk.size());
        ICDECOMPRESS params;
        params.dwFlags = flags;
        params.lpbiInput = &input;
        params.lpInput = chunk.data();
        params.lpbiOutput = &output;
        params.lpOutput = out.data();
        EXPECT_EQ(Send(m_id, ICM_DECOMPRESS, reinterpret_cast<intptr_t>(&params), sizeof(params)), 0);
    }
    // A key frame at kStart + index seconds.
    void RenderInto(std::vector<uint8_t>& out, int32_t width, int32_t height, int32_t outputHeight,
                    uint32_t flags = 0, int index = 0, const IQZDataPtr& motionInfos = nullptr) {
        const auto frames = MJPEGDiffFrames(width, height, 1);
        TQZTestExportFrame e;
        e.Frame = frames[0];
        e.ImageTime = kStart + TUTCTime(index) * 10000000;
        e.KeyFrame = true;
        IQZDataPtr record = MakeTestExportFrameRecord(e);
        if (motionInfos) record->SetQZData("MotionInfos", motionInfos);
        Decompress(out, Stored(record), width, height, outputHeight, flags);
        // What the picture is: the shown frame's own RGB32 decode at the drawn scale.
        const IQZVideoFramePtr shown = m_instance->LastFrame();
        m_picture = shown ? shown->GetImage((flags & ICDECOMPRESS_HURRYUP) ? 2 : 1, kRGB32, true) : nullptr;
        for (size_t i = out.size() - kGuard; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xEE) << "written past the output at " << i;
    }

    // Output pixel (x, y) in picture coordinates (y = 0 the top row) as 0xRRGGBB.
    static uint32_t At(const std::vector<uint8_t>& out, int32_t width, int32_t height, bool bottomUp,
                       int32_t x, int32_t y) {
        const size_t row = size_t(bottomUp ? height - 1 - y : y);
        const uint8_t* p = out.data() + (row * size_t(width) + size_t(x)) * 4;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    // Whether two 0xRRGGBB pixels differ by at most tolerance in every channel (the decoder's own RGB
    // conversion and the render step's may round differently).
    static bool Near(uint32_t a, uint32_t b, int tolerance = 6) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
        return true;
    }
    uint32_t PictureAt(int32_t x, int32_t y) const { return PictureAt(m_picture, x, y); }
    static uint32_t PictureAt(const IQZImagePtr& picture, int32_t x, int32_t y) {
        const uint8_t* p = picture->GetPtrOfPixelRow(y) + x * 4;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

    static void Save(const std::vector<uint8_t>& out, int32_t width, int32_t height, bool bottomUp,
                     const std::string& name) {
        QImage image(width, height, QImage::Format_RGB32);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                image.setPixel(x, y, At(out, width, height, bottomUp, x, y));
        image.save(QString::fromStdString(TestOutputPath("codec_render_pictures/" + name + ".png")));
    }

    static constexpr size_t kGuard = 64;
    uintptr_t m_id = 0;
    TQZCodecInstancePtr m_instance;
    IQZImagePtr m_picture;
};

TEST_F(SoftwareRenderTest, WithoutTheLabelTheOutputIsTheFramesPictureUprightForEitherRowOrder) {
    ASSERT_TRUE(m_instance);
    m_instance->SetShowLabel(false);
    for (const bool bottomUp : {true, false}) {
        const int32_t w = 64, h = 48;
        const auto out = RenderOne(w, h, bottomUp ? h : -h);
        ASSERT_TRUE(m_picture);
        Save(out, w, h, bottomUp, bottomUp ? "bottom_up_no_label" : "top_down_no_label");
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_TRUE(Near(At(out, w, h, bottomUp, x, y), PictureAt(x, y)))
                    << (bottomUp ? "bottom up" : "top down") << " at " << x << "," << y << std::hex << " "
                    << At(out, w, h, bottomUp, x, y) << " " << PictureAt(x, y);
    }
}

// The software path takes the FFmpeg decoders' 32-bit pictures as they are and converts the support library's
// JPEG pictures from YUYV: a red picture comes out red either way.
TEST_F(SoftwareRenderTest, ARedPictureIsRedWhicheverDecoderMadeIt) {
    ASSERT_TRUE(m_instance);
    m_instance->SetShowLabel(false);
    const int32_t w = 64, h = 48;
    // Own MJPEG (format 7) of a red YUYV picture, and own H.264 (format 6) of a red picture.
    IQZImagePtr red = CreateQZImageBySizeInPixels(kYUYV, w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; x += 2) {
            uint8_t* p = red->GetPtrOfPixelRow(y) + 2 * x;
            p[0] = 81, p[1] = 90, p[2] = 81, p[3] = 240;
        }
    IQZDataPtr settings = CreateQZData();
    settings->SetInteger("frame_pixel_dx", w);
    settings->SetInteger("frame_pixel_dy", h);
    settings->SetInteger("jpeg_quality", 80);
    settings->SetInteger("video_format", 7);
    TQZVideoEncodeFrameResult encoded;
    CreateQZVideoEncoder(settings)->EncodeFrame(red, 0, 0, encoded);
    std::vector<qztest::TTestPicture> pictures{qztest::TTestPicture(w, h, qztest::kRed)};
    const IQZMemPtr h264 =
        OwnFrame(6, w, h, true, qztest::EncodeVideo("libx264", pictures, qztest::X264Options("23"))[0]);
    for (const IQZMemPtr& frame : {encoded.Frame, h264}) {
        TQZTestExportFrame e;
        e.Frame = frame;
        e.ImageTime = kStart;
        e.KeyFrame = true;
        std::vector<uint8_t> out(size_t(w * h * 4) + kGuard, 0xEE);
        Begin(w, h, h);
        Decompress(out, Stored(MakeTestExportFrameRecord(e)), w, h, h);
        End();
        const uint32_t pixel = At(out, w, h, true, w / 2, h / 2);
        const bool isH264 = frame == h264;
        EXPECT_GT(pixel >> 16 & 0xFF, 200u) << isH264 << std::hex << " " << pixel;
        EXPECT_LT(pixel & 0xFF, 60u) << isH264 << std::hex << " " << pixel;
    }
}

// An H.264 stream's pictures reach the output byte for byte as the decoder's own RGB32 conversion with the
// alpha set, whether they are converted straight into the output (a width of whole 16-pixel blocks) or copied
// from a picture (any other width); a repeat writes the same picture again; nothing outside the rows is
// written.
TEST_F(SoftwareRenderTest, AnH264StreamIsWrittenExactlyAsTheDecodersOwnConversionForEitherRowOrder) {
    ASSERT_TRUE(m_instance);
    for (const int32_t w : {64, 40})
        for (const bool bottomUp : {true, false})
            for (const bool label : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << w << (bottomUp ? " bottom up" : " top down") << (label ? " with label" : ""));
                m_instance->SetShowLabel(label);
                const int32_t h = 96; // the label's two lines stay in the bottom half
                std::vector<qztest::TTestPicture> pictures;
                for (int i = 0; i < 3; ++i)
                    pictures.push_back(qztest::TTestPicture(w, h, qztest::kGrey)
                                           .Fill(4 * i, 2, 4 * i + 20, 30, qztest::kRed));
                const auto packets = qztest::EncodeVideo("libx264", pictures, qztest::X264Options("23"));
                ASSERT_EQ(packets.size(), 3u);
                const IQZVideoDecoderPtr reference =
                    CreateH264VideoDecoder(qztest::MemOfBytes(packets[0]), 1);
                const size_t bytes = size_t(w * h * 4);
                Begin(w, h, bottomUp ? h : -h);
                std::vector<uint8_t> expected;
                for (size_t i = 0; i <= packets.size(); ++i) {
                    // The last round is a record of a time only: the previous picture again.
                    std::vector<uint8_t> chunk;
                    if (i < packets.size()) {
                        const IQZImagePtr picture =
                            DecodeFirstImage(reference, qztest::MemOfBytes(packets[i]), kRGB32);
                        expected.assign(bytes, 0);
                        for (int32_t y = 0; y < h; ++y) {
                            uint8_t* row = expected.data() + size_t(bottomUp ? h - 1 - y : y) * size_t(w) * 4;
                            std::memcpy(row, picture->GetPtrOfPixelRow(y), size_t(w) * 4);
                            for (int32_t x = 0; x < w; ++x)
                                row[4 * x + 3] = 0xFF;
                        }
                        TQZTestExportFrame e;
                        e.Frame = OwnFrame(6, w, h, i == 0, packets[i]);
                        e.ImageTime = kStart + TUTCTime(i) * 400000;
                        e.KeyFrame = i == 0;
                        e.ReferenceFrameTime = i == 0 ? 0 : e.ImageTime - 400000;
                        chunk = Stored(MakeTestExportFrameRecord(e));
                    } else {
                        IQZDataPtr timeOnly = CreateQZData();
                        timeOnly->AddUTCTime(kStart + TUTCTime(i) * 400000);
                        chunk = Stored(timeOnly);
                        ASSERT_LE(chunk.size(), 15u);
                    }
                    // A fresh output each time: a repeat must write the whole picture again.
                    std::vector<uint8_t> view(bytes + kGuard, 0xEE);
                    Decompress(view, chunk, w, h, bottomUp ? h : -h);
                    for (size_t g = bytes; g < view.size(); ++g)
                        ASSERT_EQ(view[g], 0xEE) << "written past the output";
                    // The label covers the bottom left; every row above it, and every row without it, is
                    // exact.
                    const int32_t exactRows = label ? h / 2 : h;
                    for (int32_t y = 0; y < exactRows; ++y) {
                        const size_t row = size_t(bottomUp ? h - 1 - y : y) * size_t(w) * 4;
                        ASSERT_EQ(std::memcmp(view.data() + row, expected.data() + row, size_t(w) * 4), 0)
                            << "frame " << i << " row " << y;
                    }
                    if (label) {
                        EXPECT_EQ(At(view, w, h, bottomUp, 0, h - 1), 0x404040u) << "frame " << i;
                    }
                }
                End();
            }
}

// Self-contained own JPEG frames (format 3) are decoded straight into the output: byte for byte the support
// library's own 32-bit decode, in either row order; a frame whose JPEG does not decode is no frame (the
// picture before is shown again), as is a record of a time only; hurry-up copies every second pixel.
TEST_F(SoftwareRenderTest, OwnJPEGFramesAreWrittenExactlyAsTheLibrarysOwnDecodeForEitherRowOrder) {
    ASSERT_TRUE(m_instance);
    m_instance->SetShowLabel(false);
    const int32_t w = 72, h = 40;
    std::vector<IQZMemPtr> frames;
    for (int i = 0; i < 2; ++i) {
        IQZImagePtr picture = CreateQZImageBySizeInPixels(kYUYV, w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = picture->GetPtrOfPixelRow(y) + 2 * x;
                p[0] = uint8_t(20 + 3 * x + 40 * i), p[1] = uint8_t(x % 2 ? 90 + y : 160 - 2 * y);
            }
        frames.push_back(QuorvaneEncodeImage(picture, 85));
    }
    std::vector<uint8_t> broken(frames[1]->GetPtr(), frames[1]->GetPtr() + frames[1]->GetSize());
    std::fill(broken.begin() + kOwnFrameHeaderSize, broken.end(), 0x33);
    auto chunkOf = [](const IQZMemPtr& frame, int index) {
        TQZTestExportFrame e;
        e.Frame = frame;
        e.ImageTime = kStart + TUTCTime(index) * 400000;
        e.KeyFrame = true;
        return Stored(MakeTestExportFrameRecord(e));
    };
    IQZDataPtr timeOnly = CreateQZData();
    timeOnly->AddUTCTime(kStart + 4 * 400000);
    // The chunks in order, and which frame's picture each shows.
    const std::vector<std::pair<std::vector<uint8_t>, int>> chunks{
        {chunkOf(frames[0], 0), 0},
        {chunkOf(frames[1], 1), 1},
        {chunkOf(qztest::MemOfBytes(broken), 2), 1},
        {Stored(timeOnly), 1},
        {chunkOf(frames[0], 3), 0}};
    std::vector<IQZImagePtr> expected;
    for (const IQZMemPtr& frame : frames)
        expected.push_back(QuorvaneDecodeImage(frame, kRGB32, 1));
    for (const bool bottomUp : {true, false})
        for (const bool hurry : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (bottomUp ? "bottom up" : "top down") << (hurry ? " hurried" : ""));
            const int32_t step = hurry ? 2 : 1;
            Begin(w, h, bottomUp ? h : -h);
            for (size_t c = 0; c < chunks.size(); ++c) {
                std::vector<uint8_t> out(size_t(w * h * 4) + kGuard, 0xEE);
                Decompress(out, chunks[c].first, w, h, bottomUp ? h : -h, hurry ? ICDECOMPRESS_HURRYUP : 0);
                for (size_t g = out.size() - kGuard; g < out.size(); ++g)
                    ASSERT_EQ(out[g], 0xEE) << "written past the output";
                const IQZImagePtr& picture = expected[size_t(chunks[c].second)];
                for (int32_t y = 0; y < h / step; ++y)
                    for (int32_t x = 0; x < w / step; ++x) {
                        const uint8_t* got =
                            out.data() + (size_t(bottomUp ? h - 1 - y : y) * size_t(w) + size_t(x)) * 4;
                        const uint8_t* want = picture->GetPtrOfPixelRow(y * step) + size_t(x * step) * 4;
                        ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2] &&
                                    got[3] == 0xFF)
                            << "chunk " << c << " at " << x << "," << y;
                    }
            }
            End();
        }
}

// With the key-frame-only display on, the difference frames after a key frame are repeats: the output shows
// the key frame's picture again, not the difference frame just read.
TEST_F(SoftwareRenderTest, KeyFrameOnlyRepeatsTheKeyFramesPicture) {
    ASSERT_TRUE(m_instance);
    m_instance->SetShowLabel(false);
    const int32_t w = 64, h = 48;
    const auto frames = MJPEGDiffFrames(w, h, 3);
    const IQZImagePtr key = QuorvaneDecodeImage(frames[0], kRGB32, 1);
    SetDecompressKeyFrameOnly(true);
    Begin(w, h, h);
    for (size_t i = 0; i < frames.size(); ++i) {
        TQZTestExportFrame e;
        e.Frame = frames[i];
        e.ImageTime = kStart + TUTCTime(i) * 400000;
        e.KeyFrame = i == 0;
        e.ReferenceFrameTime = i == 0 ? 0 : e.ImageTime - 400000;
        std::vector<uint8_t> out(size_t(w * h * 4) + kGuard, 0xEE);
        Decompress(out, Stored(MakeTestExportFrameRecord(e)), w, h, h);
        for (int32_t y = 0; y < h; ++y)
            ASSERT_TRUE(Near(At(out, w, h, true, 0, y), PictureAt(key, 0, y)) &&
                        Near(At(out, w, h, true, w - 1, y), PictureAt(key, w - 1, y)))
                << "frame " << i << " row " << y;
    }
    End();
    SetDecompressKeyFrameOnly(false);
}

// Pictures smaller than the output (hurry-up takes every second pixel of the full picture, the driver's
// scale-down decodes a smaller one) are copied from the decoder's own conversion into the output's top left;
// the rest of the output keeps what it held.
TEST_F(SoftwareRenderTest, AHurriedOrScaledDownH264PictureIsTheDecodersOwnConversionInTheTopLeft) {
    ASSERT_TRUE(m_instance);
    m_instance->SetShowLabel(false);
    const int32_t w = 64, h = 48;
    std::vector<qztest::TTestPicture> pictures{
        qztest::TTestPicture(w, h, qztest::kGrey).Fill(6, 4, 30, 40, qztest::kRed)};
    const auto packets = qztest::EncodeVideo("libx264", pictures, qztest::X264Options("23"));
    ASSERT_EQ(packets.size(), 1u);
    TQZTestExportFrame e;
    e.Frame = OwnFrame(6, w, h, true, packets[0]);
    e.ImageTime = kStart;
    e.KeyFrame = true;
    const std::vector<uint8_t> chunk = Stored(MakeTestExportFrameRecord(e));
    struct Row {
        const char* Name;
        int32_t Scale; // the driver's scale-down
        uint32_t Flags;
        int32_t Step; // pixels of the decoded picture per output pixel
    };
    for (const Row& row : {Row{"hurry-up", 0, ICDECOMPRESS_HURRYUP, 2}, Row{"scale-down 2", 2, 0, 1}}) {
        SCOPED_TRACE(row.Name);
        SetDecompressScale(row.Scale);
        const IQZImagePtr picture = DecodeFirstImage(
            CreateH264VideoDecoder(qztest::MemOfBytes(packets[0]), row.Scale != 0 ? row.Scale : 1),
            qztest::MemOfBytes(packets[0]), kRGB32);
        std::vector<uint8_t> out(size_t(w * h * 4) + kGuard, 0xEE);
        Begin(w, h, h);
        Decompress(out, chunk, w, h, h, row.Flags);
        End();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* got = out.data() + (size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4;
                if (x >= w / 2 || y >= h / 2) {
                    ASSERT_EQ(got[0], 0xEE) << x << "," << y << ": outside the picture";
                    continue;
                }
                const uint8_t* want = picture->GetPtrOfPixelRow(y * row.Step) + size_t(x * row.Step) * 4;
                ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2] && got[3] == 0xFF)
                    << x << "," << y;
            }
    }
    SetDecompressScale(0);
}

TEST_F(SoftwareRenderTest, TheLabelSitsAtTheBottomLeftAndTheRestIsThePicture) {
    ASSERT_TRUE(m_instance);
    const int32_t w = 320, h = 240;
    const auto out = RenderOne(w, h, h);
    Save(out, w, h, true, "label_bottom_left");
    // The outline's corner at the bottom left, black inside it, white text somewhere in the box.
    EXPECT_EQ(At(out, w, h, true, 0, h - 1), 0x404040u);
    EXPECT_EQ(At(out, w, h, true, 1, h - 2), 0x000000u);
    int32_t boxWidth = 0;
    while (boxWidth < w && At(out, w, h, true, boxWidth, h - 1) == 0x404040u)
        ++boxWidth;
    int32_t boxHeight = 0;
    while (boxHeight < h && At(out, w, h, true, 0, h - 1 - boxHeight) == 0x404040u)
        ++boxHeight;
    EXPECT_GT(boxWidth, 60) << "two lines of date, time, site and camera";
    EXPECT_LT(boxWidth, w);
    EXPECT_GT(boxHeight, 20) << "two lines";
    EXPECT_LT(boxHeight, h / 2);
    int white = 0;
    for (int32_t y = h - boxHeight; y < h; ++y)
        for (int32_t x = 0; x < boxWidth; ++x)
            white += At(out, w, h, true, x, y) == 0xFFFFFFu;
    EXPECT_GT(white, 20);
    // Outside the box: the picture.
    for (int32_t y = 0; y < h - boxHeight - 1; ++y)
        for (int32_t x = 0; x < w; ++x)
            ASSERT_TRUE(Near(At(out, w, h, true, x, y), PictureAt(x, y))) << x << "," << y;
    for (int32_t y = h - boxHeight; y < h; ++y)
        for (int32_t x = boxWidth + 1; x < w; ++x)
            ASSERT_TRUE(Near(At(out, w, h, true, x, y), PictureAt(x, y))) << x << "," << y;
    const std::string text = m_instance->MakeLabelText();
    EXPECT_NE(text.find("\n\rTest site/Test camera"), std::string::npos) << text;
}

TEST_F(SoftwareRenderTest, ALongLabelOnASmallFrameAndAHalfSizePictureStayInsideTheirRows) {
    ASSERT_TRUE(m_instance);
    const int32_t w = 32, h = 16;
    const auto out = RenderOne(w, h, h);
    Save(out, w, h, true, "label_small_frame");
    EXPECT_EQ(At(out, w, h, true, 0, h - 1), 0x404040u);

    // Hurry-up halves the picture: only its rows and row bytes are copied; the rest of the output is kept.
    m_instance->SetShowLabel(false);
    const int32_t w2 = 64, h2 = 48;
    const auto half = RenderOne(w2, h2, -h2, ICDECOMPRESS_HURRYUP);
    ASSERT_TRUE(m_picture);
    EXPECT_EQ(half[size_t((w2 / 2) * 4)], 0xEE) << "right of the half-size picture";
    EXPECT_EQ(half[size_t(h2 / 2 * w2 * 4)], 0xEE) << "below the half-size picture";
    EXPECT_NE(half[0], 0xEE);
}

TEST_F(SoftwareRenderTest, TheRenderStepWaitsForTheRunnersWorkAndThenDrawsThePicture) {
    // The software render step runs on the decompressing thread; it must still never overlap the runner's
    // own work on the instances (settings, popup, label switch).
    ASSERT_TRUE(m_instance);
    m_instance->SetShowLabel(false);
    const int32_t w = 64, h = 48;
    std::vector<uint8_t> out(size_t(w * h * 4) + kGuard, 0xEE);
    Begin(w, h, h);
    std::atomic<bool> entered{false}, release{false}, rendered{false};
    std::thread runnerWork([&] {
        GetInstanceMgr()->RunOnRunner([&] {
            entered = true;
            qztest::WaitUntil([&] { return release.load(); });
        });
    });
    qztest::WaitUntil([&] { return entered.load(); });
    ASSERT_TRUE(entered);
    std::thread host([&] {
        RenderInto(out, w, h, h);
        rendered = true;
    });
    // A pause in which the render step must not get past the runner's work (nothing may arrive within it).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(rendered) << "the render step ran while the runner was busy";
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xEE) << "written while the runner was busy, at " << i;
    release = true;
    runnerWork.join();
    host.join();
    EXPECT_TRUE(rendered);
    End();
    ASSERT_TRUE(m_picture);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            ASSERT_TRUE(Near(At(out, w, h, true, x, y), PictureAt(x, y))) << "at " << x << "," << y;
}

TEST_F(SoftwareRenderTest, TheSilencingDetectorKeepsTheOutputUntouched) {
    ASSERT_TRUE(m_instance);
    m_instance->DisplayDetectorIDs().push_back(PrivacyMasksDetectorID);
    const int32_t w = 64, h = 48;
    const auto out = RenderOne(w, h, h);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xEE) << i;
}

// ---- the hardware path: the driver's own device under Xvfb ----

class HardwareRenderTest : public SoftwareRenderTest {
  protected:
    bool Hardware() const override { return true; }
    void SetUp() override {
        SoftwareRenderTest::SetUp();
        if (!GetInstanceMgr()->DirectX()) GTEST_SKIP() << "no rendering device (GL under an X server needed)";
    }
    // The mean and largest channel difference between the output and the frame's own RGB32 picture.
    std::pair<double, int> Difference(const std::vector<uint8_t>& out, int32_t w, int32_t h, bool bottomUp) {
        double sum = 0;
        int most = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t a = At(out, w, h, bottomUp, x, y), b = PictureAt(x, y);
                for (int shift : {0, 8, 16}) {
                    const int d = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
                    sum += d;
                    most = std::max(most, d);
                }
            }
        return {sum / (3.0 * w * h), most};
    }
};

TEST_F(HardwareRenderTest, ThePictureGoesThroughTheRenderTargetUprightForEitherRowOrder) {
    m_instance->SetShowLabel(false);
    for (const bool bottomUp : {true, false}) {
        const int32_t w = 64, h = 48;
        const auto out = RenderOne(w, h, bottomUp ? h : -h);
        ASSERT_TRUE(m_picture);
        EXPECT_GE(m_instance->RenderTargetSurface(), -1);
        Save(out, w, h, bottomUp, bottomUp ? "hw_bottom_up_no_label" : "hw_top_down_no_label");
        const auto [mean, most] = Difference(out, w, h, bottomUp);
        EXPECT_LT(mean, 3.0) << (bottomUp ? "bottom up" : "top down");
        EXPECT_LT(most, 24) << (bottomUp ? "bottom up" : "top down");
    }
    EXPECT_EQ(m_debug.Count("Error"), 0);
}

TEST_F(HardwareRenderTest, TheLabelBoxIsBlendedAndOutlinedAndRedrawnOnReuseOnlyWhenItsTextChanged) {
    const int32_t w = 320, h = 240;
    std::vector<uint8_t> out(size_t(w * h * 4) + kGuard, 0xEE);
    Begin(w, h, h);
    RenderInto(out, w, h, h);
    Save(out, w, h, true, "hw_label");
    // The outline at the bottom-left corner; inside, the picture darkened under alpha 160 of (32, 32, 32).
    EXPECT_EQ(At(out, w, h, true, 0, h - 1), 0x5C5C5Cu);
    int32_t boxWidth = 0;
    while (boxWidth < w && At(out, w, h, true, boxWidth, h - 1) == 0x5C5C5Cu)
        ++boxWidth;
    EXPECT_GT(boxWidth, 60);
    EXPECT_LT(boxWidth, w);
    const uint32_t inside = At(out, w, h, true, 2, h - 3);
    const int picture = int(PictureAt(2, h - 3) & 0xFF);
    if (inside != 0xFFFFFFu) {
        EXPECT_NEAR(int(inside & 0xFF), (32 * 160 + picture * 95) / 255, 3);
    }
    const std::string first = m_instance->LabelText();
    EXPECT_NE(first.find("\n\rTest site/Test camera"), std::string::npos) << first;

    // A repeat with the same time: the same picture and label again.
    std::vector<uint8_t> again(out.size(), 0xEE);
    IQZDataPtr sameTime = CreateQZData();
    sameTime->AddUTCTime(kStart);
    Decompress(again, Stored(sameTime), w, h, h);
    EXPECT_EQ(again, out);
    // A repeat with a new time: the old label erased, the new one drawn; the picture outside unchanged.
    IQZDataPtr later = CreateQZData();
    later->AddUTCTime(kStart + 37 * 10000000);
    std::vector<uint8_t> moved(out.size(), 0xEE);
    Decompress(moved, Stored(later), w, h, h);
    Save(moved, w, h, true, "hw_label_new_time");
    EXPECT_NE(m_instance->LabelText(), first);
    EXPECT_NE(moved, out);
    for (int32_t y = 0; y < h / 2; ++y)
        for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(At(moved, w, h, true, x, y), At(out, w, h, true, x, y)) << x << "," << y;
    // Hiding the label while repeating keeps the last one until a new frame comes.
    m_instance->SetShowLabel(false);
    std::vector<uint8_t> hidden(out.size(), 0xEE);
    Decompress(hidden, Stored(later), w, h, h);
    EXPECT_EQ(hidden, moved);
    std::vector<uint8_t> fresh(out.size(), 0xEE);
    RenderInto(fresh, w, h, h, 0, 2);
    const auto [mean, most] = Difference(fresh, w, h, true);
    EXPECT_LT(mean, 3.0) << "no label on a new frame";
    End();
    EXPECT_EQ(m_debug.Count("Error"), 0);
}

TEST_F(HardwareRenderTest, WithoutAPictureToShowTheOutputIsLeftAsItWas) {
    const int32_t w = 64, h = 48;
    std::vector<uint8_t> out(size_t(w * h * 4) + kGuard, 0xEE);
    Begin(w, h, h);
    // A repeat before any picture answers 0 and writes nothing.
    IQZDataPtr timeOnly = CreateQZData();
    timeOnly->AddUTCTime(kStart);
    Decompress(out, Stored(timeOnly), w, h, h);
    End();
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xEE) << i;
}

TEST_F(HardwareRenderTest, AFrameSizeChangeRemakesTheReadbackBeforeCopying) {
    m_instance->SetShowLabel(false);
    const int32_t w = 64, h = 48;
    auto out = RenderOne(w, h, h);
    EXPECT_EQ(m_instance->ReadbackSurface().size(), QSize(w, h));
    const int32_t w2 = 96, h2 = 64;
    const auto larger = RenderOne(w2, h2, h2);
    EXPECT_EQ(m_instance->ReadbackSurface().size(), QSize(w2, h2));
    EXPECT_LT(Difference(larger, w2, h2, true).first, 3.0);
    EXPECT_EQ(m_debug.Count("Error"), 0);
}

// A cover record over the virtual (20, 20)-(120, 100) of a 320 x 240 picture, opaque dark red at 100 %.
IQZDataPtr CoverRecord(const std::string& displayName, bool empty = false) {
    IQZDataPtr data;
    IQZDataPtr record = NewTestTalvorRecord("AlarmDetectorCover", data, 100);
    auto v = [](int pixels) { return pixels * kQZTestVirtual / 320; };
    AddTestTalvorMask(data, {{v(20), v(20)}, {v(120), v(20)}, {v(120), v(100)}, {v(20), v(100)}});
    if (!displayName.empty()) record->SetString("DisplayName", displayName);
    if (empty) record->SetBoolean("Empty", true);
    return record;
}

constexpr TGUID kDoor{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr TGUID kUnnamed{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

TEST_F(HardwareRenderTest, OverlaysDrawOnlyWhileSwitchedOnAndAnEmptyRecordDropsThePictureButNotTheItem) {
    m_instance->SetShowLabel(false);
    const int32_t w = 320, h = 240;
    std::vector<uint8_t> out(size_t(w * h * 4) + kGuard, 0xEE);
    auto infos = [](bool emptyDoor) {
        IQZDataPtr tree = CreateQZData();
        tree->SetQZData(GUIDToName(kDoor), CoverRecord("Door", emptyDoor));
        tree->SetQZData(GUIDToName(kUnnamed), CoverRecord(""));
        return tree;
    };
    Begin(w, h, -h);
    RenderInto(out, w, h, -h, 0, 0, infos(false));
    ASSERT_EQ(m_instance->DisplayDetectors().size(), 2u);
    EXPECT_EQ(m_instance->DisplayDetectors()[0].DisplayName, "Door");
    EXPECT_EQ(m_instance->DisplayDetectors()[1].DisplayName, "Unknown detector");
    EXPECT_LT(Difference(out, w, h, false).first, 3.0) << "no overlay is switched on";

    IQZDataPtr show = CreateQZData();
    show->SetBoolean("ShowMask", true);
    GetInstanceMgr()->RunOnRunner([&] { m_instance->SetDetectorSettings(kDoor, true, show, true); });
    RenderInto(out, w, h, -h, 0, 1, infos(false));
    Save(out, w, h, false, "hw_overlay_door");
    const uint32_t inside = At(out, w, h, false, 70, 60);
    EXPECT_NEAR(int(inside >> 16), 0x80, 8) << std::hex << inside;
    EXPECT_LT(int((inside >> 8) & 0xFF), 12);
    EXPECT_LT(std::abs(int(At(out, w, h, false, 250, 200) & 0xFF) - int(PictureAt(250, 200) & 0xFF)), 8);

    // "Empty": the picture goes, the detector (and so its popup item) stays.
    RenderInto(out, w, h, -h, 0, 2, infos(true));
    EXPECT_LT(Difference(out, w, h, false).first, 3.0);
    ASSERT_EQ(m_instance->DisplayDetectors().size(), 2u);
    EXPECT_FALSE(m_instance->DisplayDetectors()[0].HasInfo);

    // The popup: both named items, the switched-on one checked with its kind's items under "Enabled".
    GetInstanceMgr()->RunOnRunner([&] {
        TQZPopUpManager popup;
        m_instance->BuildPopup(popup, "");
        const IQZPopUpItemPtr root = m_instance->PopupRoot();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->GetCaption(), "Detector Infos");
        EXPECT_TRUE(root->GetEnabled());
        ASSERT_EQ(root->ChildCount(), 2);
        const IQZPopUpItemPtr door = root->Child(0);
        EXPECT_EQ(door->GetCaption(), "Door");
        EXPECT_TRUE(door->GetChecked());
        ASSERT_GE(door->ChildCount(), 1);
        EXPECT_EQ(door->Child(0)->GetCaption(), "Enabled");
        EXPECT_EQ(root->Child(1)->GetCaption(), "Unknown detector");
        EXPECT_FALSE(root->Child(1)->GetChecked());
        // Clicking "Enabled" switches the overlay off; clicking the other item switches it on.
        door->Child(0)->Click();
        EXPECT_FALSE(m_instance->HasDetectorSettings(kDoor));
        root->Child(1)->Click();
        EXPECT_TRUE(m_instance->HasDetectorSettings(kUnnamed));
        EXPECT_TRUE(root->Child(1)->GetChecked());
        m_instance->SetDetectorSettings(kUnnamed, false, nullptr, true);
    });
    End();
    EXPECT_EQ(m_debug.Count("Error"), 0);
}

// A privacy zone over the picture's upper left quarter, as the camera object adds it to every frame.
IQZDataPtr TestPrivacyMaskRecord() {
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlarmDetectorPrivacyMask", data);
    IQZDataPtr zones = data->SetNewQZData("Zones");
    IQZDataPtr zone;
    zones->AddNewQZData(zone);
    IQZDataPtr area;
    zone->SetNewQZData("Masks")->AddNewQZData(area);
    AddTestAnalyticsPoints(area, {{0, 0}, {5000, 0}, {5000, 5000}, {0, 5000}});
    return record;
}

// {7E57FA5C-0000-4000-8000-000000000011}
constexpr TGUID kTestPrivacyMaskID{0x7E57FA5C, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x11}};

// Every first-generation kind the test cameras' frames carry (one frame of each camera's records) and the
// client's privacy mask: each gets its own display detector and draws its overlay only while switched on (the
// frame information with its "Shapes" layer shown); "Detector Infos" lists every one.
TEST_F(HardwareRenderTest, FirstGenerationRecordsOfTheTestCamerasDrawTheirOverlaysWhenSwitchedOn) {
    m_instance->SetShowLabel(false);
    const int32_t w = 320, h = 240;
    std::vector<uint8_t> out(size_t(w * h * 4) + kGuard, 0xEE);
    const int32_t frame = 3;
    // (detector GUID's braced text, record), each kind once.
    std::vector<std::pair<std::string, IQZDataPtr>> all;
    for (const IQZDataPtr& infos :
         {TestMotionInfos(frame), TestRoadMotionInfos(frame), TestPlateMotionInfos(frame),
          TestFaceMotionInfos(frame), TestFrameMotionInfos(frame)})
        for (int32_t i = 0; i < infos->GetCount(); ++i) {
            const IQZDataPtr record = infos->GetQZDataByIndex(i);
            const std::string kind = record->GetString("Class", "");
            if (std::none_of(all.begin(), all.end(),
                             [&](const auto& row) { return row.second->GetString("Class", "") == kind; }))
                all.emplace_back(infos->GetName(i), record);
        }
    all.emplace_back(GUIDToName(kTestPrivacyMaskID), TestPrivacyMaskRecord());
    ASSERT_EQ(all.size(), 14u);
    // Pixels the overlay changed against the frame's own picture.
    auto changed = [&] {
        int count = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t a = At(out, w, h, false, x, y), b = PictureAt(x, y);
                if (!Near(a, b, 40)) ++count;
            }
        return count;
    };
    Begin(w, h, -h);
    int index = 0;
    std::vector<std::string> kinds;
    for (const auto& [name, record] : all) {
        const std::string kind = record->GetString("Class", "");
        kinds.push_back(kind);
        IQZDataPtr settings;
        if (kind == "FrameInfo") {
            settings = CreateQZData();
            settings->SetNewQZData("Layers")->SetInteger("Shapes", 1);
        }
        TGUID id{};
        ASSERT_TRUE(TryStrToGUID(name, id));
        IQZDataPtr infos = CreateQZData();
        infos->SetQZData(name, record);
        RenderInto(out, w, h, -h, 0, index++, infos);
        const auto& detectors = m_instance->DisplayDetectors();
        auto found = std::find_if(detectors.begin(), detectors.end(),
                                  [&](const auto& d) { return d.DetectorID == id; });
        ASSERT_NE(found, detectors.end()) << kind << " gives no display detector";
        EXPECT_EQ(found->KindName, kind);
        EXPECT_EQ(found->DisplayName, "Unknown detector");
        EXPECT_TRUE(found->HasInfo) << kind;
        EXPECT_EQ(changed(), 0) << kind << " is not switched on yet";

        GetInstanceMgr()->RunOnRunner([&] { m_instance->SetDetectorSettings(id, true, settings, true); });
        RenderInto(out, w, h, -h, 0, index++, infos);
        Save(out, w, h, false, "hw_first_gen_" + kind);
        EXPECT_GT(changed(), 40) << kind << " drew no overlay";
        GetInstanceMgr()->RunOnRunner([&] { m_instance->SetDetectorSettings(id, false, nullptr, true); });
    }
    for (const char* kind :
         {"AlarmDetectorLicensePlateRecognition", "AlarmDetectorPrivacyMask", "AlarmDetectorSpeedAndCount",
          "AlarmDetectorTraffic", "AlarmDetectorSpeeding", "AlarmDetectorIntelligentMotion",
          "AlarmDetectorUnstopping", "AlaramDetectorFaceTracker", "FrameInfo"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
    // "Detector Infos" offers every one, each enabled.
    GetInstanceMgr()->RunOnRunner([&] {
        TQZPopUpManager popup;
        m_instance->BuildPopup(popup, "");
        const IQZPopUpItemPtr root = m_instance->PopupRoot();
        ASSERT_TRUE(root);
        EXPECT_TRUE(root->GetEnabled());
        ASSERT_EQ(root->ChildCount(), int32_t(all.size()));
        for (int32_t i = 0; i < root->ChildCount(); ++i)
            EXPECT_TRUE(root->Child(i)->GetEnabled()) << i;
    });
    End();
    EXPECT_EQ(m_debug.Count("Error"), 0);
}

// The second test camera's frame: turn, disappear, crowd, trip wire, people counter and object counter
// records beside the tracker's, read from the decompressed frame as a client pane reads them. Each kind gets
// its own display detector and draws its overlay only while switched on; "Detector Infos" lists every one.
TEST_F(HardwareRenderTest, TheSecondTestCamerasDetectorKindsDrawTheirOverlaysWhenSwitchedOn) {
    m_instance->SetShowLabel(false);
    const int32_t w = 320, h = 240;
    std::vector<uint8_t> out(size_t(w * h * 4) + kGuard, 0xEE);
    const int32_t frame = 3;
    ASSERT_TRUE(TestCounterFrameHasTracker(frame));
    const IQZDataPtr all = TestCounterMotionInfos(frame);
    ASSERT_EQ(all->GetCount(), 7);
    auto changed = [&] {
        int count = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (!Near(At(out, w, h, false, x, y), PictureAt(x, y), 40)) ++count;
        return count;
    };
    Begin(w, h, -h);
    int index = 0;
    RenderInto(out, w, h, -h, 0, index++, all);
    EXPECT_EQ(changed(), 0) << "nothing is switched on yet";
    std::vector<std::string> kinds;
    for (int32_t i = 0; i < all->GetCount(); ++i) {
        const std::string kind = all->GetQZDataByIndex(i)->GetString("Class", "");
        TGUID id{};
        ASSERT_TRUE(TryStrToGUID(all->GetName(i), id));
        const auto& detectors = m_instance->DisplayDetectors();
        auto found = std::find_if(detectors.begin(), detectors.end(),
                                  [&](const auto& d) { return d.DetectorID == id; });
        ASSERT_NE(found, detectors.end()) << kind << " gives no display detector";
        EXPECT_EQ(found->KindName, kind);
        EXPECT_TRUE(found->HasInfo) << kind;
        kinds.push_back(kind);

        GetInstanceMgr()->RunOnRunner([&] { m_instance->SetDetectorSettings(id, true, nullptr, true); });
        RenderInto(out, w, h, -h, 0, index++, all);
        Save(out, w, h, false, "hw_second_camera_" + kind);
        EXPECT_GT(changed(), 40) << kind << " drew no overlay";
        GetInstanceMgr()->RunOnRunner([&] { m_instance->SetDetectorSettings(id, false, nullptr, true); });
    }
    for (const char* kind :
         {"AlarmDetectorTurn", "AlarmDetectorDisappear", "AlarmDetectorCrowd", "AlarmDetectorTripwire",
          "AlarmDetectorPeopleCounter", "AlarmDetectorObjectCounter"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
    GetInstanceMgr()->RunOnRunner([&] {
        TQZPopUpManager popup;
        m_instance->BuildPopup(popup, "");
        const IQZPopUpItemPtr root = m_instance->PopupRoot();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->ChildCount(), 7);
    });
    End();
    EXPECT_EQ(m_debug.Count("Error"), 0);
}

TEST_F(HardwareRenderTest, SavedOverlayChoicesComeBackAndExtraSavedItemsOrUnknownDetectorsChangeNothing) {
    m_instance->SetShowLabel(false);
    const int32_t w = 320, h = 240;
    std::vector<uint8_t> out(size_t(w * h * 4) + kGuard, 0xEE);
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(GUIDToName(kDoor), CoverRecord("Door"));
    infos->SetQZData(GUIDToName(kUnnamed), CoverRecord(""));
    Begin(w, h, -h);
    RenderInto(out, w, h, -h, 0, 0, infos);
    ASSERT_EQ(m_instance->DisplayDetectors().size(), 2u);
    IQZDataPtr show = CreateQZData();
    show->SetBoolean("ShowMask", true);
    GetInstanceMgr()->RunOnRunner([&] { m_instance->SetDetectorSettings(kDoor, true, show, true); });

    // A second instance makes the saved list longer than the open instances once it is closed again.
    const uintptr_t second = OpenInstance(ICMODE_DECOMPRESS);
    ASSERT_GT(second, 1u);
    SaveInstancesMotionInfo();
    EXPECT_EQ(Send(second, DRV_CLOSE), 1);
    const IQZDataPtr saved = GetInstanceMgr()->SavedSettings();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->GetCount(), 2);
    const IQZDataPtr states = saved->GetQZDataByIndex(0)->GetQZData("DetectorStates");
    ASSERT_EQ(states->GetCount(), 1) << "only the overlay switched on is kept";
    EXPECT_EQ(states->GetName(0), GUIDToName(kDoor));
    EXPECT_TRUE(states->GetQZDataByIndex(0)->GetBoolean("ShowMask", false));
    EXPECT_EQ(saved->GetQZDataByIndex(1)->GetQZData("DetectorStates")->GetCount(), 0);

    GetInstanceMgr()->RunOnRunner([&] { m_instance->SetDetectorSettings(kDoor, false, nullptr, true); });
    LoadInstancesMotionInfo();
    GetInstanceMgr()->RunOnRunner([&] {
        EXPECT_TRUE(m_instance->HasDetectorSettings(kDoor));
        EXPECT_FALSE(m_instance->HasDetectorSettings(kUnnamed));
        // A detector this video does not show and a name that is no GUID switch nothing on.
        IQZDataPtr other = CreateQZData();
        IQZDataPtr otherStates = other->GetQZData("DetectorStates");
        otherStates->SetQZData(GUIDToName(CreateNewGUID()), CreateQZData());
        otherStates->SetQZData("not a detector", CreateQZData());
        m_instance->SetDetectorSettings(kDoor, false, nullptr, true);
        m_instance->LoadSettingsFromQZData(other);
        EXPECT_FALSE(m_instance->HasDetectorSettings(kDoor));
        EXPECT_FALSE(m_instance->HasDetectorSettings(kUnnamed));
    });
    RenderInto(out, w, h, -h, 0, 1, infos);
    EXPECT_LT(Difference(out, w, h, false).first, 3.0);
    End();
    EXPECT_EQ(m_debug.Count("Error"), 0);
}

TEST_F(HardwareRenderTest,
       TheSettingsFileCarriesOverlayChoicesToTheNextInstanceAndAnUnreadableOneSwitchesNothingOn) {
    const int32_t w = 320, h = 240;
    std::vector<uint8_t> out(size_t(w * h * 4) + kGuard, 0xEE);
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(GUIDToName(kDoor), CoverRecord("Door"));
    infos->SetQZData(GUIDToName(kUnnamed), CoverRecord(""));
    auto reopen = [&] {
        End();
        EXPECT_EQ(Send(m_id, DRV_CLOSE), 1);
        m_instance.reset(); // the last reference: the instance ends and writes the file
        m_id = OpenInstance(ICMODE_DECOMPRESS);
        ASSERT_GT(m_id, 1u);
        m_instance = GetInstanceMgr()->FindInstance(m_id);
        m_instance->SetShowLabel(false);
        Begin(w, h, -h);
    };
    m_instance->SetShowLabel(false);
    Begin(w, h, -h);
    RenderInto(out, w, h, -h, 0, 0, infos);
    GetInstanceMgr()->RunOnRunner([&] { m_instance->SetDetectorSettings(kDoor, true, nullptr, true); });
    reopen();
    const std::filesystem::path file = std::filesystem::path(m_dataFolder) / "QuorvaneVideoCodecSettings.qzd";
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dataFolder))
        ++files;
    EXPECT_EQ(files, 1) << "no temporary file is left behind";
    GetInstanceMgr()->RunOnRunner([&] { EXPECT_FALSE(m_instance->HasDetectorSettings(kDoor)); });
    RenderInto(out, w, h, -h, 0, 1, infos);
    GetInstanceMgr()->RunOnRunner([&] {
        EXPECT_TRUE(m_instance->HasDetectorSettings(kDoor)) << "applied when the first detectors appear";
        EXPECT_FALSE(m_instance->HasDetectorSettings(kUnnamed));
    });
    EXPECT_EQ(m_debug.Count("Error"), 0);

    // An unreadable file: "Error", and every overlay stays off.
    reopen();
    {
        std::ofstream garbage(file, std::ios::binary | std::ios::trunc);
        garbage << "not a settings tree";
    }
    RenderInto(out, w, h, -h, 0, 2, infos);
    GetInstanceMgr()->RunOnRunner([&] {
        EXPECT_FALSE(m_instance->HasDetectorSettings(kDoor));
        EXPECT_FALSE(m_instance->HasDetectorSettings(kUnnamed));
    });
    EXPECT_GE(m_debug.Count("Error"), 1);
    End();
}

TEST(CodecSettingsFileTest, WritersEndingTogetherLeaveOneWholeFile) {
    const std::string folder = UseFreshCodecDataFolder();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                IQZDataPtr tree = CreateQZData();
                IQZDataPtr states = tree->GetQZData("DetectorStates");
                for (int k = 0; k < 50; ++k)
                    states->SetQZData(GUIDToName(CreateNewGUID()), CreateQZData());
                states->SetInteger("Writer", t);
                WriteCodecSettingsFile(tree);
            }
        });
    // A reader meanwhile sees either no file yet or a whole one, never a half-written one.
    std::atomic<bool> done{false};
    int torn = 0;
    std::thread reader([&] {
        while (!done.load()) {
            try {
                if (IQZDataPtr tree = ReadCodecSettingsFile())
                    (void)tree->GetQZData("DetectorStates")->GetCount();
            } catch (const std::exception&) {
                ++torn;
            }
        }
    });
    for (std::thread& writer : writers)
        writer.join();
    done.store(true);
    reader.join();
    EXPECT_EQ(torn, 0);
    const IQZDataPtr read = ReadCodecSettingsFile();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetQZData("DetectorStates")->GetCount(), 51);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(HardwareRenderTest, ShowInstancePopupShowsDetectorInfosAndHideLabelOnlyForAnOpenInstance) {
    if (!CodecOwnsGui()) GTEST_SKIP() << "the driver runs no Qt GUI of its own here";
    ShowInstancePopup(-1, 10, 10);
    ShowInstancePopup(1, 10, 10);
    GetInstanceMgr()->RunOnRunner([&] {
        TQZPopUpManager* popup = m_instance->PopupManager();
        EXPECT_FALSE(popup && popup->PopupMenu()->isVisible());
    });
    ShowInstancePopup(0, 10, 10);
    GetInstanceMgr()->RunOnRunner([&] {
        TQZPopUpManager* popup = m_instance->PopupManager();
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->PopupMenu()->isVisible());
        EXPECT_TRUE(popup->FindItem("Detector Infos"));
        const IQZPopUpItemPtr hide = popup->FindItem("Hide Label");
        ASSERT_TRUE(hide);
        EXPECT_FALSE(hide->GetChecked());
        hide->Click();
        EXPECT_FALSE(m_instance->ShowLabel());
        EXPECT_TRUE(hide->GetChecked());
        hide->Click();
        EXPECT_TRUE(m_instance->ShowLabel());
        EXPECT_FALSE(hide->GetChecked());
        popup->PopupMenu()->hide();
    });
    EXPECT_EQ(m_debug.Count("Error"), 0);
}

TEST_F(SoftwareRenderTest, ThePopupSaysOverlaysNeedTheDevice) {
    const int32_t w = 64, h = 48;
    RenderOne(w, h, h);
    ASSERT_TRUE(m_instance->SoftwareMode());
    GetInstanceMgr()->RunOnRunner([&] {
        if (!CodecOwnsGui()) return;
        TQZPopUpManager popup;
        m_instance->BuildPopup(popup, "");
        ASSERT_TRUE(m_instance->PopupRoot());
        EXPECT_EQ(m_instance->PopupRoot()->GetCaption(), "In sofware mode, motioninfos are not supported !");
        EXPECT_FALSE(m_instance->PopupRoot()->GetEnabled());
        EXPECT_EQ(m_instance->PopupRoot()->ChildCount(), 0);
    });
}

} // namespace

} // namespace QZCodecRender_test
