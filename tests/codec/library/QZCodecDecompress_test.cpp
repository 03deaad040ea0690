// The decompressor as a player meets it: the AVI export writes exported frame records through the codec
// manager with the real library, libavformat demuxes the "QRV1" file, and every chunk goes to ICM_DECOMPRESS
// of the library variant whose render hook the host can reach. The pictures the render step gets must equal
// libavcodec's own decode of the H.264 stream and the support library's decode of the own MJPEG frames.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <cmath>

#include <cstring>
#include <filesystem>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "foundation/QZData.h"
#include "platform/codec/QZCodecManager.h"
#include "playback/export/QZAviWriter.h"
#include "tests/codec/AVCodecReference.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "testserver/QZTestPaneFrames.h"
#include "testserver/QZTestStreams.h"
#include "tests/support/QZTestTimeCodeReader.h"
#include "video/core/QZVideoDecoder.h"

namespace QZCodecDecompress_test {
namespace {

namespace fs = std::filesystem;

// This tag ties the steps together: it is the handler the writer is given, the codec tag Demux
// must read back, the driver code for install and open, and biCompression in the input header.
constexpr uint32_t kQRV1 = mmioFOURCC('Q', 'R', 'V', '1');
// Play sends these messages in this order: query, begin, one decompress for each chunk, then end.
constexpr uint32_t kICM_DECOMPRESS_QUERY = 0x400B;
constexpr uint32_t kICM_DECOMPRESS_BEGIN = 0x400C;
constexpr uint32_t kICM_DECOMPRESS = 0x400D;
constexpr uint32_t kICM_DECOMPRESS_END = 0x400E;
constexpr TUTCTime kStart = 133000000000000;
// The distance between the times of neighbouring records. Frame i is stamped kStart + i * kStep,
// so frame 3 gets 133000001200000.
constexpr TUTCTime kStep = 400000;
// Play installs this library by its full path, while Write takes the driver from the binary folder
// itself, so writing and decoding run two different builds of the codec.
const std::string kHooksLibrary = std::string(QZ_BINARY_DIR) + "/codec-test-hooks/libQuorvaneVideoCodec.so";

// The host's view of one decompress call.
struct TDecompress {
    // The struct goes to the driver by address together with its size, so the order and types of
    // the fields are a binary contract. Reordering them would hand the driver the wrong pointers.
    uint32_t dwFlags = 0;
    BITMAPINFOHEADER* lpbiInput = nullptr;
    void* lpInput = nullptr;
    BITMAPINFOHEADER* lpbiOutput = nullptr;
    void* lpOutput = nullptr;
    uint32_t ckid = 0;
};

// One call of the render hook, copied so that it outlives the driver's buffers. The tests compare
// these entries by index with the records they wrote.
struct TShown {
    std::vector<uint8_t> Picture; // YUYV rows, packed
    bool Reuse = false;
    int64_t ImageTime = 0;
};

// Guards g_shown, which Sink fills from inside the driver and the tests read afterwards. The list
// belongs to the whole process, so it keeps its entries until someone clears it.
std::mutex g_shownLock;
std::vector<TShown> g_shown;

// The parameter list must stay identical to TSetSink in Play: the hook is found by name and cast,
// so the compiler can't notice a mismatch.
void Sink(void*, const uint8_t* yuyv, int32_t width, int32_t height, int32_t rowBytes, int32_t reuse,
          int64_t imageTime) {
    TShown shown;
    // Copies width * 2 bytes from each row and drops any padding. With a width of 320 and rowBytes
    // of 704, 640 bytes are kept and 64 skipped, so pictures can be compared whole.
    for (int32_t y = 0; y < height; ++y)
        shown.Picture.insert(shown.Picture.end(), yuyv + size_t(y) * size_t(rowBytes),
                             yuyv + size_t(y) * size_t(rowBytes) + size_t(width) * 2);
    shown.Reuse = reuse != 0;
    shown.ImageTime = imageTime;
    // The lock is taken after the pixels are copied and is held just for the append.
    std::lock_guard guard(g_shownLock);
    g_shown.push_back(std::move(shown));
}

struct TPacket {
    std::vector<uint8_t> Data;
    bool Key = false;
};

// Every packet of the file's first stream, in file order, with libavformat.
std::vector<TPacket> Demux(const std::string& path, uint32_t& codecTag) {
    // If the file can't be opened, the list is empty and codecTag keeps the caller's value. Play
    // starts it at 0, so its tag check fails in that case too.
    std::vector<TPacket> packets;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return packets;
    avformat_find_stream_info(format, nullptr);
    codecTag = format->nb_streams > 0 ? format->streams[0]->codecpar->codec_tag : 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        // The bytes must be copied here, because the unref below releases the packet's buffer
        // before the next read.
        if (packet->stream_index == 0)
            packets.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size),
                               (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

// Packs the rows without padding, two bytes per pixel, which is the layout Sink produces, so the
// two vectors can be compared with ==.
std::vector<uint8_t> YUYVRows(const IQZImagePtr& image) {
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < image->GetDyInPixels(); ++y) {
        const uint8_t* row = image->GetPtrOfPixelRow(y);
        bytes.insert(bytes.end(), row, row + size_t(image->GetDxInPixels()) * 2);
    }
    return bytes;
}

class CodecDecompressHost : public testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        m_folder = fs::path(testing::TempDir()) / ("codec_decompress_" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        // Decompressors ending write the driver's settings file into its data folder.
        ::setenv("QZ_CODEC_DIR", m_folder.c_str(), 1);
        // Without this, Play would also return the pictures of an earlier test in the same
        // process.
        std::lock_guard guard(g_shownLock);
        g_shown.clear();
    }
    void TearDown() override {
        // Play returns early when the driver doesn't open and then skips its own restore, so the
        // restore is repeated here for the next test.
        ICRestoreDefaultDrivers();
        fs::remove_all(m_folder);
    }

    // Writes the records through the real library, as the client's export does.
    std::string Write(const std::vector<IQZDataPtr>& records, const std::vector<bool>& keys, int32_t width,
                      int32_t height) {
        const std::string path = (m_folder / "export.avi").string();
        {
            // Locals are destroyed in reverse order, so the writer ends while this driver folder
            // is still in force, and both are gone before the path is handed to a reader.
            const TQZScopedCodecDriverFolder library(QZ_BINARY_DIR);
            ICRestoreDefaultDrivers();
            AVICOMPRESSOPTIONS options;
            options.fccType = ICTYPE_VIDEO;
            options.fccHandler = kQRV1;
            TQZAviWriter writer(width, height, 25, true, path, &options);
            writer.Initialize();
            // The two lists run in parallel: keys needs an entry for every record, since the index
            // is not checked.
            for (size_t i = 0; i < records.size(); ++i)
                writer.AddRecord(records[i], keys[i]);
        }
        ICRestoreDefaultDrivers();
        return path;
    }

    // Demuxes the file and plays every chunk through ICM_DECOMPRESS of the hook variant; the shown pictures.
    std::vector<TShown> Play(const std::string& path, int32_t width, int32_t height) {
        uint32_t codecTag = 0;
        const std::vector<TPacket> packets = Demux(path, codecTag);
        // Checks in this method are EXPECT because gtest's fatal ASSERT returns no value and so
        // fits void functions alone. A missing driver is therefore handled by an explicit return.
        EXPECT_EQ(codecTag, kQRV1);
        EXPECT_TRUE(ICInstallLibrary(ICTYPE_VIDEO, kQRV1, kHooksLibrary));
        HIC hic = ICOpen(ICTYPE_VIDEO, kQRV1, ICMODE_DECOMPRESS);
        EXPECT_NE(hic, nullptr);
        if (!hic) return {};
        // RTLD_NOLOAD yields a handle only if the library is already in the process, so this must
        // follow ICOpen. It makes sure the sink is set in the copy the driver runs from, not in a
        // freshly loaded one.
        void* library = dlopen(kHooksLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(library, nullptr) << "the codec manager loaded the hook variant";
        using TSetSink =
            void (*)(void (*)(void*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int64_t), void*);
        auto setSink =
            library ? reinterpret_cast<TSetSink>(dlsym(library, "QZCodecSetRenderSinkForTest")) : nullptr;
        EXPECT_NE(setSink, nullptr);
        // The sink has to be in place before the first chunk is sent, or early pictures would be
        // missing from g_shown.
        if (setSink) setSink(Sink, nullptr);

        BITMAPINFOHEADER input;
        input.biSize = 40;
        input.biWidth = width;
        input.biHeight = height;
        input.biPlanes = 1;
        input.biBitCount = 32;
        input.biCompression = kQRV1;
        BITMAPINFOHEADER output = input;
        output.biCompression = BI_RGB;
        // Four bytes per pixel for the 32-bit output: 320 x 240 gives 307200 bytes.
        output.biSizeImage = uint32_t(width * height * 4);
        std::vector<uint8_t> buffer(output.biSizeImage);
        EXPECT_EQ(ICSendMessage(hic, kICM_DECOMPRESS_QUERY, reinterpret_cast<intptr_t>(&input),
                                reinterpret_cast<intptr_t>(&output)),
                  0);
        EXPECT_EQ(ICSendMessage(hic, kICM_DECOMPRESS_BEGIN, reinterpret_cast<intptr_t>(&input),
                                reinterpret_cast<intptr_t>(&output)),
                  0);
        for (const TPacket& packet : packets) {
            // Each chunk gets its own copy of the header, since biSizeImage changes with the
            // packet while the shared input header stays as it was negotiated.
            BITMAPINFOHEADER chunk = input;
            chunk.biSizeImage = uint32_t(packet.Data.size());
            TDecompress params;
            params.lpbiInput = &chunk;
            params.lpInput = const_cast<uint8_t*>(packet.Data.data());
            params.lpbiOutput = &output;
            // The driver gets a full-size output buffer, but its contents are not compared. The
            // pictures under test arrive through Sink.
            params.lpOutput = buffer.data();
            EXPECT_EQ(
                ICSendMessage(hic, kICM_DECOMPRESS, reinterpret_cast<intptr_t>(&params), sizeof(params)), 0);
        }
        EXPECT_EQ(ICSendMessage(hic, kICM_DECOMPRESS_END, 0, 0), 0);
        // The sink is removed while the library is certainly still loaded. The dlclose below gives
        // back just the reference taken by dlopen above.
        if (setSink) setSink(nullptr, nullptr);
        if (library) dlclose(library);
        ICClose(hic);
        ICRestoreDefaultDrivers();
        std::lock_guard guard(g_shownLock);
        // Returns a copy and leaves g_shown filled, so a second Play within one test must be
        // preceded by a clear.
        return g_shown;
    }

    fs::path m_folder;
};

TEST_F(CodecDecompressHost, TheH264FramesOfAnExportEqualLibavcodecsOwnDecode) {
    constexpr int32_t kWidth = 320, kHeight = 240;
    // A whole group of pictures and the start of the next, behind the own header (format 6).
    const auto encoded = TestStreamFrames(TQZTestStreamFormat::H264, kWidth, kHeight);
    const size_t count = size_t(kQZTestH264GopLength) + 5;
    std::vector<IQZDataPtr> records;
    std::vector<bool> keys;
    std::vector<std::vector<uint8_t>> payloads;
    for (size_t i = 0; i < count; ++i) {
        const IQZMemPtr custom = (*encoded)[i].Frame;
        const uint8_t* payload = custom->GetPtr() + kCustomFrameHeaderSize;
        const size_t size = size_t(custom->GetSize() - kCustomFrameHeaderSize);
        // The same payload bytes go two ways: bare to libavcodec for the reference, and behind the
        // own header into the exported record.
        payloads.emplace_back(payload, payload + size);
        const bool key = (*encoded)[i].KeyFrame;
        TQZTestExportFrame frame;
        frame.Frame = MakeTestOwnMPEGFrame(6, kWidth, kHeight, key, payload, size);
        frame.ImageTime = kStart + TUTCTime(i) * kStep;
        frame.KeyFrame = key;
        // A dependent frame names the frame one step earlier as its reference, so frame 3 points
        // to kStart + 2 * kStep. A key frame has none and stores 0.
        frame.ReferenceFrameTime = key ? 0 : frame.ImageTime - kStep;
        records.push_back(MakeTestExportFrameRecord(frame));
        keys.push_back(key);
    }
    const auto shown = Play(Write(records, keys, kWidth, kHeight), kWidth, kHeight);
    const auto expected = codec_test::AVCodecDecode(payloads);
    // Fatal on purpose, because the loop below indexes shown up to count.
    ASSERT_EQ(shown.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_FALSE(shown[i].Reuse) << i;
        EXPECT_EQ(shown[i].ImageTime, kStart + TUTCTime(i) * kStep) << i;
        ASSERT_EQ(shown[i].Picture.size(), size_t(kWidth * kHeight * 2)) << i;
        // Comparing inside EXPECT_TRUE keeps a failure from printing 153600 bytes for each
        // picture.
        EXPECT_TRUE(shown[i].Picture == expected[i]) << "frame " << i;
    }
}

// An export of a camera that sends x264's default preset (High profile, B-frames) or Main profile, each
// frame drawn with its time: the driver shows every frame, each picture's time code at most the stream's
// reorder depth of frames before the frame's own time, and across the second group's key frame.
TEST_F(CodecDecompressHost, AnExportOfRealEncoderSettingsShowsEachFramesTime) {
    constexpr int32_t kWidth = 320, kHeight = 240;
    // The second value is how many frames a shown picture may lag behind its record: up to 3 for
    // the High stream, none for Main.
    for (const auto& [format, maxBehind] :
         {std::pair{TQZTestStreamFormat::H264High, 3}, std::pair{TQZTestStreamFormat::H264Main, 0}}) {
        SCOPED_TRACE(maxBehind);
        std::vector<TQZTestEncodedFrame> encoded;
        // Builds a full group numbered from 0, then a group of 5 frames that continues the
        // numbering at kQZTestH264GopLength. Each group has its own maker.
        for (const int64_t first : {int64_t(0), int64_t(kQZTestH264GopLength)}) {
            TQZTestFrameMaker maker(format, kWidth, kHeight, {}, "Export");
            std::vector<TQZTestFrameMaker::TFrameTime> times;
            for (int64_t n = first; n < first + (first == 0 ? kQZTestH264GopLength : 5); ++n)
                times.push_back({kStart + n * kStep, n});
            for (TQZTestEncodedFrame& frame : maker.MakeGroup(times, first))
                encoded.push_back(std::move(frame));
        }
        std::vector<IQZDataPtr> records;
        std::vector<bool> keys;
        for (size_t i = 0; i < encoded.size(); ++i) {
            const IQZMemPtr custom = encoded[i].Frame;
            const uint8_t* payload = custom->GetPtr() + kCustomFrameHeaderSize;
            const size_t size = size_t(custom->GetSize() - kCustomFrameHeaderSize);
            const bool key = encoded[i].KeyFrame;
            TQZTestExportFrame frame;
            frame.Frame = MakeTestOwnMPEGFrame(6, kWidth, kHeight, key, payload, size);
            // The record's time follows the position in the encoded list, while the time code in
            // the picture was drawn from n. The check below measures the gap between the two.
            frame.ImageTime = kStart + TUTCTime(i) * kStep;
            frame.KeyFrame = key;
            frame.ReferenceFrameTime = key ? 0 : frame.ImageTime - kStep;
            records.push_back(MakeTestExportFrameRecord(frame));
            keys.push_back(key);
        }
        {
            // This is the second Play in the same test on the second pass, so the pictures of the
            // first format must go.
            std::lock_guard guard(g_shownLock);
            g_shown.clear();
        }
        const auto shown = Play(Write(records, keys, kWidth, kHeight), kWidth, kHeight);
        ASSERT_EQ(shown.size(), encoded.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(shown[i].Picture.size(), size_t(kWidth * kHeight * 2));
            // Y samples sit at the even bytes of YUYV, so pixel (1, 0) is read from index 2.
            const std::optional<int64_t> code = ReadTestTimeCode(kWidth, kHeight, [&](int32_t x, int32_t y) {
                return shown[i].Picture[size_t(y * kWidth + x) * 2];
            });
            ASSERT_TRUE(code.has_value());
            // Adding a day before the remainder keeps the gap positive across midnight: time 0
            // against a code 400000 before the day's end gives 400000, one step. A code ahead of
            // its time wraps to nearly a day and fails the limit below.
            const int64_t behind =
                (TestTimeCodeValue(shown[i].ImageTime) - *code + kQZTestTimeCodeDay) % kQZTestTimeCodeDay;
            EXPECT_EQ(behind % kStep, 0);
            EXPECT_LE(behind / kStep, maxBehind);
        }
    }
}

// Runs a program with an argument vector (no shell); its exit status, -1 when it did not run.
int RunProgram(const std::vector<std::string>& args) {
    // The pointers refer to the strings in args, which outlive the call. The list must not be
    // empty, as argv[0] is the program.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so the program is given as a path. It reports failure as a
    // positive error number, hence the test against 0.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A program ended by a signal has no exit status and also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The luma PSNR of an RGB picture against the Y samples of YUYV rows (BT.601, limited range).
double LumaPSNR(const QImage& picture, const std::vector<uint8_t>& yuyv) {
    double sum = 0;
    const int w = picture.width(), h = picture.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = picture.pixel(x, y);
            // The weights add up to 219, so black maps to 16 and white to 235, the range of the Y
            // samples.
            const double luma = 16 + (65.481 * qRed(p) + 128.553 * qGreen(p) + 24.966 * qBlue(p)) / 255.0;
            const double d = luma - yuyv[size_t(y * w + x) * 2];
            sum += d * d;
        }
    const double mse = sum / (double(w) * h);
    // Equal pictures would divide by zero, so they get a fixed 99.
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(CodecDecompressHost, TheDecodingToolsSoftwarePicturesMatchLibavcodecsDecodeAndShowTheLabelWhenOn) {
    constexpr int32_t kWidth = 320, kHeight = 240;
    const auto encoded = TestStreamFrames(TQZTestStreamFormat::H264, kWidth, kHeight);
    const size_t count = 6;
    std::vector<IQZDataPtr> records;
    std::vector<bool> keys;
    std::vector<std::vector<uint8_t>> payloads;
    for (size_t i = 0; i < count; ++i) {
        const IQZMemPtr custom = (*encoded)[i].Frame;
        const uint8_t* payload = custom->GetPtr() + kCustomFrameHeaderSize;
        const size_t size = size_t(custom->GetSize() - kCustomFrameHeaderSize);
        payloads.emplace_back(payload, payload + size);
        const bool key = (*encoded)[i].KeyFrame;
        TQZTestExportFrame frame;
        frame.Frame = MakeTestOwnMPEGFrame(6, kWidth, kHeight, key, payload, size);
        frame.ImageTime = kStart + TUTCTime(i) * kStep;
        frame.KeyFrame = key;
        frame.ReferenceFrameTime = key ? 0 : frame.ImageTime - kStep;
        records.push_back(MakeTestExportFrameRecord(frame));
        keys.push_back(key);
    }
    const std::string avi = Write(records, keys, kWidth, kHeight);
    const auto expected = codec_test::AVCodecDecode(payloads);
    const std::string tool = std::string(QZ_BINARY_DIR) + "/qz-qrv1-decode";
    const fs::path plain = m_folder / "plain", labelled = m_folder / "labelled";
    // The two runs differ just in the label switch and the output folder, so the pictures can be
    // compared name by name.
    ASSERT_EQ(RunProgram({tool, "--driver", kHooksLibrary, "--no-label", "--software", avi, plain.string()}),
              0);
    ASSERT_EQ(RunProgram({tool, "--driver", kHooksLibrary, "--software", avi, labelled.string()}), 0);
    // A stream without delay holds nothing at its end: the zero-length frame passed after the last one
    // repeats the last picture, which the tool does not write again.
    for (const fs::path& folder : {plain, labelled})
        EXPECT_EQ(size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator())), count)
            << folder;
    for (size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "frame-%05zu.png", i);
        const QImage picture((plain / name).string().c_str());
        ASSERT_EQ(picture.size(), QSize(kWidth, kHeight)) << name;
        // The PNG has been through an RGB conversion, so equality can't be asked for. 35 dB allows
        // a mean squared error of about 20.6, roughly 4.5 luma levels.
        EXPECT_GE(LumaPSNR(picture, expected[i]), 35.0) << name;
        const QImage withLabel((labelled / name).string().c_str());
        ASSERT_EQ(withLabel.size(), QSize(kWidth, kHeight)) << name;
        // The mask drops the alpha byte of QRgb. The bottom left corner must carry the label's
        // outline, while the top right corner, checked next, must be the same as without a label.
        EXPECT_EQ(withLabel.pixel(0, kHeight - 1) & 0xFFFFFF, 0x404040u) << "the label's outline, " << name;
        EXPECT_EQ(withLabel.pixel(kWidth - 1, 0), picture.pixel(kWidth - 1, 0)) << name;
    }
    // When the variable is set, the first labelled picture is copied out before TearDown deletes
    // the folder.
    if (const char* keep = std::getenv("QZ_KEEP_PICTURES")) {
        fs::create_directories(keep);
        fs::copy_file(labelled / "frame-00000.png", fs::path(keep) / "qrv1_decode_labelled.png",
                      fs::copy_options::overwrite_existing);
    }
}

TEST_F(CodecDecompressHost, TheOwnMJPEGFramesOfAnExportEqualTheSupportLibrarysDecode) {
    constexpr int32_t kWidth = 352, kHeight = 288;
    const auto encoded = TestStreamFrames(TQZTestStreamFormat::OwnMJPEG, kWidth, kHeight);
    std::vector<IQZDataPtr> records;
    std::vector<bool> keys;
    for (size_t i = 0; i < encoded->size(); ++i) {
        TQZTestExportFrame frame;
        // These frames already are in the own format, so they go into the record as they are,
        // without the rewrapping the H.264 tests do.
        frame.Frame = (*encoded)[i].Frame;
        frame.ImageTime = kStart + TUTCTime(i) * kStep;
        frame.KeyFrame = true;
        records.push_back(MakeTestExportFrameRecord(frame));
        keys.push_back(true);
    }
    // A slot without a frame: a time-only record repeats the last picture.
    records.push_back(CreateTimeOnlyRecord(kStart + 99 * kStep));
    keys.push_back(false);
    const auto shown = Play(Write(records, keys, kWidth, kHeight), kWidth, kHeight);
    ASSERT_EQ(shown.size(), records.size());
    for (size_t i = 0; i < encoded->size(); ++i) {
        EXPECT_FALSE(shown[i].Reuse) << i;
        EXPECT_TRUE(shown[i].Picture == YUYVRows(QuorvaneDecodeImage((*encoded)[i].Frame, 4, 1)))
            << "frame " << i;
    }
    EXPECT_TRUE(shown.back().Reuse);
    // The time-only record comes right after the last real frame, so its picture must equal the
    // one at index encoded->size() - 1.
    EXPECT_TRUE(shown.back().Picture == shown[encoded->size() - 1].Picture);
}

} // namespace

} // namespace QZCodecDecompress_test
