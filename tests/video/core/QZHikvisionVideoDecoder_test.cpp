#include "video/core/QZHikvisionVideoDecoder.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/QZLib.h"
#include "testserver/QZTestVideoEncoder.h"
#include "video/core/QZAVCodecVideoDecoder.h"

namespace QZHikvisionVideoDecoder_test {
extern "C" char** environ;

namespace {

using namespace qztest;

// Runs the ffmpeg program with `args` (its own name first); true when it ended with 0.
bool RunFfmpeg(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    return posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An H.264 program stream made by the ffmpeg program: `red` red pictures, then `blue` blue ones, 128x96.
std::vector<uint8_t> ProgramStream(int red, int blue) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qz-hik-" + std::to_string(getpid()) + ".mpg");
    const std::string graph = "color=c=red:s=128x96:r=25:d=" + std::to_string(red * 0.04) +
                              "[a];color=c=blue:s=128x96:r=25:d=" + std::to_string(blue * 0.04) +
                              "[b];[a][b]concat";
    std::vector<std::string> args = {"ffmpeg",  "-hide_banner", "-loglevel", "error",   "-y",
                                     "-f",      "lavfi",        "-i",        graph,     "-pix_fmt",
                                     "yuv420p", "-c:v",         "libx264",   "-preset", "ultrafast",
                                     "-tune",   "zerolatency",  "-f",        "mpeg",    file.string()};
    if (!RunFfmpeg(args)) return {};
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(file);
    return bytes;
}

// An H.264 elementary stream put into a program stream by the ffmpeg program, unchanged.
std::vector<uint8_t> ProgramStreamOf(const std::vector<uint8_t>& elementary) {
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("qz-hik-es-" + std::to_string(getpid()));
    const std::string input = base.string() + ".h264", output = base.string() + ".mpg";
    {
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(elementary.data()), std::streamsize(elementary.size()));
    }
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "quiet", "-y", "-f",   "h264",
                                     "-i",     input,          "-c",        "copy",  "-f", "mpeg", output};
    const bool made = RunFfmpeg(args);
    std::vector<uint8_t> bytes;
    if (made) {
        std::ifstream in(output, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    return bytes;
}

// The first frame: {int32 header length, header, stream data}.
std::vector<uint8_t> FirstFrame(const std::vector<uint8_t>& data, int32_t headerLength = 40) {
    std::vector<uint8_t> frame;
    AppendInt32LE(frame, headerLength);
    for (int32_t i = 0; i < std::max(headerLength, 0); ++i)
        frame.push_back(static_cast<uint8_t>(i));
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return ExceptionClassName(e) + ": " + e.what();
    }
    return "no exception";
}

class QZHikvisionVideoDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override { InitializeQZLibException(); }
    void TearDown() override { FinalizeQZLibException(); }
};

TEST_F(QZHikvisionVideoDecoderTest, TheLastPictureOfAFrameWinsInEveryPixelFormat) {
    const std::vector<uint8_t> stream = ProgramStream(2, 2);
    ASSERT_FALSE(stream.empty());
    struct Row {
        int32_t pixelFormat, scaleDown, width, height;
        int offset; // of a pixel's luma and chroma bytes
    };
    for (const Row& row :
         {Row{1, 1, 128, 96, 0}, Row{2, 1, 128, 96, 0}, Row{4, 2, 64, 48, 0}, Row{5, 8, 16, 12, 0}}) {
        SCOPED_TRACE("pixel format " + std::to_string(row.pixelFormat));
        IQZVideoDecoderPtr decoder = CreateForeignVideoDecoder(nullptr, 0x8005, row.scaleDown);
        EXPECT_EQ(decoder->GetVideoFormat(), 0x8005);
        EXPECT_EQ(decoder->GetScaleDown(), row.scaleDown);
        TQZDecodedImageArray images;
        decoder->DecodeFrame(MemOfBytes(FirstFrame(stream)), row.pixelFormat, images);
        ASSERT_EQ(images.size(), 1u);
        const IQZImagePtr& image = images[0].Image;
        ASSERT_EQ(image->GetDxInPixels(), row.width);
        ASSERT_EQ(image->GetDyInPixels(), row.height);
        // Blue, the last picture's colour; Y, V and U planes in their places.
        const uint8_t* p = image->GetPtrOfPixelRow(row.height / 2) + 8;
        switch (row.pixelFormat) {
        case 1:
            EXPECT_NEAR(p[0], 41, 8);
            break;
        case 2:
            EXPECT_GT(p[0], 200);
            EXPECT_LT(p[1], 40);
            EXPECT_LT(p[2], 40);
            break;
        case 4:
            EXPECT_NEAR(p[0], 41, 8);
            EXPECT_NEAR(p[1], 240, 8);
            EXPECT_NEAR(p[3], 110, 8);
            break;
        case 5:
            EXPECT_NEAR(p[0], 240, 8);
            EXPECT_NEAR(p[1], 41, 8);
            EXPECT_NEAR(p[2], 110, 8);
            break;
        }
    }
}

TEST_F(QZHikvisionVideoDecoderTest, LaterFramesCarryNoHeader) {
    const std::vector<uint8_t> stream = ProgramStream(3, 1);
    // The stream in two frames, cut within the first video packet: what is incomplete waits for the next
    // frame.
    size_t video = 0;
    while (video + 4 < stream.size() &&
           !(stream[video] == 0 && stream[video + 1] == 0 && stream[video + 2] == 1 &&
             stream[video + 3] >= 0xE0 && stream[video + 3] <= 0xEF))
        ++video;
    ASSERT_LT(video + 40, stream.size());
    const auto cut = stream.begin() + static_cast<ptrdiff_t>(video + 30);
    const std::vector<uint8_t> head(stream.begin(), cut);
    const std::vector<uint8_t> tail(cut, stream.end());
    IQZVideoDecoderPtr decoder = CreateHikvisionVideoDecoder(1);
    TQZDecodedImageArray images;
    decoder->DecodeFrame(MemOfBytes(FirstFrame(head)), 2, images);
    EXPECT_TRUE(images.empty());
    decoder->DecodeFrame(MemOfBytes(tail), 2, images);
    ASSERT_EQ(images.size(), 1u);
    const uint8_t* p = images[0].Image->GetPtrOfPixelRow(40) + 40;
    EXPECT_GT(p[0], 200); // blue
    EXPECT_LT(p[2], 40);
    // A frame without pictures leaves the result empty.
    decoder->DecodeFrame(MemOfBytes({0, 0, 1, 0xB9}), 2, images);
    EXPECT_TRUE(images.empty());
}

// A key picture cut short that still announces a large size (34,560 macroblocks in 300 bytes, below one bit
// for every eight of them) is not decoded: the frame gives no picture, where the codec would make up most of
// it. The same picture whole decodes.
TEST_F(QZHikvisionVideoDecoderTest, AKeyPictureItsBytesCannotCarryGivesNoPicture) {
    constexpr int kWide = 4096, kHigh = 2160;
    const TTestPicture textured = TTestPicture::Striped(kWide, kHigh);
    const auto big = EncodeVideo("libx264", {textured}, X264MainOptions());
    ASSERT_EQ(big.size(), 1u);
    // Without x264's note (a SEI of several hundred bytes).
    std::vector<uint8_t> bare;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < big[0].size(); ++i)
        if (big[0][i] == 0 && big[0][i + 1] == 0 && big[0][i + 2] == 1) starts.push_back(i);
    starts.push_back(big[0].size());
    for (size_t n = 0; n + 1 < starts.size(); ++n)
        if ((big[0][starts[n] + 3] & 0x1F) != 6)
            bare.insert(bare.end(), big[0].begin() + ptrdiff_t(starts[n]),
                        big[0].begin() + ptrdiff_t(starts[n + 1]));
    ASSERT_GT(bare.size(), 300u);
    const std::vector<uint8_t> cut = ProgramStreamOf(std::vector<uint8_t>(bare.begin(), bare.begin() + 300));
    const std::vector<uint8_t> whole = ProgramStreamOf(bare);
    ASSERT_FALSE(cut.empty());
    ASSERT_FALSE(whole.empty());
    TQZDecodedImageArray images;
    EXPECT_EQ(
        ErrorOf([&] { CreateHikvisionVideoDecoder(8)->DecodeFrame(MemOfBytes(FirstFrame(cut)), 1, images); }),
        "no exception");
    EXPECT_TRUE(images.empty()) << "a picture of " << images[0].Image->GetDxInPixels() << " pixels";
    CreateHikvisionVideoDecoder(8)->DecodeFrame(MemOfBytes(FirstFrame(whole)), 1, images);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].Image->GetDxInPixels(), kWide / 8);
}

// The frames' header gives the size the camera sends: a stream declaring a larger picture gives no picture
// of it, before the codec sizes anything (an 8192 x 4320 picture under a 640 x 480 header took seconds and
// hundreds of megabytes a frame before), as the other formats' decoders refuse it. Its coded size counts
// (whole macroblocks), and a decoder carried on keeps its bound.
TEST_F(QZHikvisionVideoDecoderTest, APictureLargerThanItsHeaderGivesNoPicture) {
    const std::vector<uint8_t> stream = ProgramStream(1, 1); // 128 x 96
    ASSERT_FALSE(stream.empty());
    const std::string none = "EQZVideoDecoder: DecodeImage: No image decoded";
    struct Row {
        int32_t width, height;
        bool decodes;
    };
    for (const Row& row : {Row{128, 96, true}, Row{120, 90, true}, Row{256, 192, true}, Row{0, 0, true},
                           Row{112, 96, false}, Row{128, 64, false}, Row{64, 48, false}}) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        for (const int32_t scaleDown : {1, 2}) {
            IQZImagePtr image;
            const std::string error = ErrorOf([&] {
                image =
                    DecodeImage(CustomFrame(0x8005, row.width, row.height, FirstFrame(stream)), 2, scaleDown);
            });
            EXPECT_EQ(error, row.decodes ? "no exception" : none) << "scale-down " << scaleDown;
            if (row.decodes && image) {
                EXPECT_EQ(image->GetDxInPixels(), 128 / scaleDown);
            }
        }
    }
    // Bound after the stream started, as a decoder carried to a key frame is.
    IQZVideoDecoderPtr decoder = CreateHikvisionVideoDecoder(1);
    TQZDecodedImageArray images;
    decoder->DecodeFrame(MemOfBytes(FirstFrame(stream)), 2, images);
    ASSERT_EQ(images.size(), 1u);
    BoundVideoDecoderPicture(*decoder, 64, 48);
    decoder->DecodeFrame(MemOfBytes(stream), 2, images);
    EXPECT_TRUE(images.empty());
}

TEST_F(QZHikvisionVideoDecoderTest, RefusesBadFirstFramesAndPixelFormats) {
    const std::vector<uint8_t> stream = ProgramStream(1, 0);
    const std::string undecodable = "EQZHikvisionVideoDecoder: Unable to decode video frame";
    auto decode = [](const std::vector<uint8_t>& frame, int32_t pixelFormat) {
        TQZDecodedImageArray images;
        CreateHikvisionVideoDecoder(1)->DecodeFrame(MemOfBytes(frame), pixelFormat, images);
    };
    std::vector<uint8_t> tooLong = FirstFrame(stream);
    tooLong[0] = static_cast<uint8_t>(tooLong.size() - 3);
    tooLong[1] = static_cast<uint8_t>((tooLong.size() - 3) >> 8);
    struct Row {
        const char* name;
        std::vector<uint8_t> frame;
        int32_t pixelFormat;
    };
    const Row rows[] = {
        {"39 bytes", FirstFrame({}, 35), 2},           {"header length beyond the frame", tooLong, 2},
        {"header length 0", FirstFrame(stream, 0), 2}, {"negative header length", FirstFrame(stream, -5), 2},
        {"pixel format 3", FirstFrame(stream), 3},     {"pixel format 0", FirstFrame(stream), 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ErrorOf([&] { decode(row.frame, row.pixelFormat); }), undecodable) << row.name;
    EXPECT_EQ(FirstFrame({}, 35).size(), 39u);
    EXPECT_EQ(ErrorOf([&] { decode(FirstFrame(stream), 2); }), "no exception");
    EXPECT_EQ(ErrorOf([&] {
                  TQZDecodedImageArray images;
                  CreateHikvisionVideoDecoder(1)->DecodeFrame(nullptr, 2, images);
              }),
              undecodable);
}

} // namespace

} // namespace QZHikvisionVideoDecoder_test
