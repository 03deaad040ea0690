/*
 * Exercises AVI writing end to end: the tests open a file, add a stream, wrap it for a compressor,
 * set a format, write frames, and then read the finished file back with DumpAvi and, where it is
 * installed, with ffprobe. The fixture holds the three handles that a test works on, and its Open
 * and Close build and release them in matching order. A stream needs its format before its first
 * frame, and the dumps are taken only after the file has been closed. Failures are provoked with
 * lowered size limits, a removed folder and purpose-made compressors, and the tests then check
 * both the returned code and what is left on disk.
 */
#include "platform/codec/QZAviFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/codec/QZCodecManager.h"
#include "platform/codec/QZQRV1PlainDriver.h"
#include "tests/playback/AviTestSupport.h"

namespace QZAviFile_test {
namespace {

namespace fs = std::filesystem;
using avi_test::DumpAvi;

constexpr uint32_t kMJPG = mmioFOURCC('M', 'J', 'P', 'G');

BITMAPINFOHEADER PictureFormat(int32_t width, int32_t height, uint32_t compression = BI_RGB) {
    BITMAPINFOHEADER format;
    format.biSize = 40;
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    format.biBitCount = 32;
    format.biCompression = compression;
    return format;
}

// Rate over scale is the frame rate, so the defaults give 25 frames per second.
AVISTREAMINFOA VideoInfo(int32_t width, int32_t height, uint32_t rate = 25) {
    AVISTREAMINFOA info;
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = rate;
    // Bytes of one 32-bit picture, so 16 x 16 announces 1024. It is an announcement and no upper
    // bound: the record test writes 5000 bytes to such a stream.
    info.dwSuggestedBufferSize = uint32_t(width * height * 4);
    info.dwQuality = 0xFFFFFFFF;
    info.rcFrame = TQZAviRect{0, 0, width, height};
    return info;
}

// A handler of 0 is used by the tests that count bytes: their frames reach the file unchanged,
// whatever size the format would suggest.
AVICOMPRESSOPTIONS Options(uint32_t handler) {
    AVICOMPRESSOPTIONS options;
    options.fccType = ICTYPE_VIDEO;
    options.fccHandler = handler;
    return options;
}

// Builds a frame record: four bytes of length, four bytes of flags, then the payload 1, 2, 3 and
// so on, wrapping to 0 after 255. Chunk(7, 0) is therefore 15 bytes long, and only the last 7
// belong in the AVI file.
std::vector<uint8_t> Chunk(uint32_t length, uint32_t flags) {
    std::vector<uint8_t> chunk(8 + length);
    std::memcpy(chunk.data(), &length, 4);
    std::memcpy(chunk.data() + 4, &flags, 4);
    for (uint32_t i = 0; i < length; ++i)
        chunk[8 + i] = uint8_t(i + 1);
    return chunk;
}

// A bottom-up 32-bit picture: the left half red, the right half blue.
std::vector<uint8_t> RedBluePicture(int width, int height) {
    std::vector<uint8_t> bits(size_t(width * height * 4));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows follow each other without padding because four bytes per pixel already end on a
            // 32-bit boundary. All rows are alike, so the test using this picture sees left and
            // right but not a vertical flip.
            uint8_t* pixel = &bits[size_t((y * width + x) * 4)];
            const bool red = x < width / 2;
            pixel[0] = red ? 0 : 255; // B
            pixel[1] = 0;
            pixel[2] = red ? 255 : 0; // R
            pixel[3] = 0;
        }
    return bits;
}

// Gives each test a folder of its own and the default compressors, with the handles of one file at
// a time. A test may call Open again once Close has released the previous file.
class AviFileTest : public testing::Test {
  protected:
    void SetUp() override {
        AVIFileInit();
        // The process id keeps test processes running at the same time out of each other's files.
        m_folder = fs::path(testing::TempDir()) / ("avi_file_" + std::to_string(getpid()));
        fs::create_directories(m_folder);
        m_driverFolder.emplace(m_folder.string()); // no driver library there: the QRV1 stand-in
        // Must follow the folder override, because the defaults are chosen by looking for a driver
        // library in the folder in force at that moment.
        ICRestoreDefaultDrivers();
    }
    void TearDown() override {
        // The override ends before the defaults are restored, otherwise they would again be chosen
        // from the test folder, which is about to be deleted.
        m_driverFolder.reset();
        ICRestoreDefaultDrivers();
        AVIFileExit();
        fs::remove_all(m_folder);
    }

    std::string Path(const std::string& name) const { return (m_folder / name).string(); }

    // A file with one stream, wrapped for the options' compressor.
    void Open(const std::string& path, const AVICOMPRESSOPTIONS& options, int32_t width, int32_t height) {
        // A failing ASSERT in this helper returns from the helper only; the calling test carries
        // on with whatever handles exist by then.
        ASSERT_EQ(AVIFileOpen(m_file, path, OF_CREATE | OF_SHARE_DENY_WRITE | OF_WRITE), AVIERR_OK);
        ASSERT_EQ(AVIFileCreateStream(m_file, m_raw, VideoInfo(width, height)), AVIERR_OK);
        ASSERT_EQ(AVIMakeCompressedStream(m_stream, m_raw, &options), AVIERR_OK);
    }
    // Releases from the outside in: the compressed stream, the raw stream it writes to, then the
    // file. The file must be complete on return, since callers dump it next. It is also called
    // after AVIFileClose has emptied m_file, so releasing an empty handle has to be harmless.
    void Close() {
        AVIStreamRelease(m_stream);
        AVIStreamRelease(m_raw);
        AVIFileRelease(m_file);
    }

    fs::path m_folder;
    // Optional so that TearDown can end the override at a chosen point, ahead of restoring the
    // default drivers.
    std::optional<TQZScopedCodecDriverFolder> m_driverFolder;
    PAVIFILE m_file;
    PAVISTREAM m_raw;
    PAVISTREAM m_stream;
};

TEST_F(AviFileTest, RecordChunksAreStoredWholeEvenWhenLargerThanAPictureOfTheStreamsSize) {
    const std::string path = Path("records.avi");
    Open(path, Options(kQRV1FourCC), 16, 16);
    const BITMAPINFOHEADER format = PictureFormat(16, 16);
    ASSERT_EQ(AVIStreamSetFormat(m_stream, 0, &format, 40), AVIERR_OK);
    // 16 x 16 x 4 = 1024 bytes announced; the first record is five times that.
    const uint32_t lengths[] = {5000, 7, 0, 1024};
    const uint32_t flags[] = {16, 0, 17, 16};
    for (size_t i = 0; i < std::size(lengths); ++i) {
        const std::vector<uint8_t> chunk = Chunk(lengths[i], flags[i]);
        // For the record with flags 17 the caller passes 17 & 16 = 16, a key frame, yet the index
        // is expected to hold 0. The flag in the index is thus the compressor's answer and not the
        // caller's.
        ASSERT_EQ(AVIStreamWrite(m_stream, int32_t(i), 1, chunk.data(), int32_t(chunk.size()), flags[i] & 16),
                  AVIERR_OK);
    }
    Close();

    const auto dump = DumpAvi(path);
    ASSERT_TRUE(dump) << "python3 missing or the file is malformed";
    const auto index = dump->All("idx1");
    ASSERT_EQ(index.size(), 4u) << dump->Text;
    for (size_t i = 0; i < index.size(); ++i) {
        EXPECT_EQ(index[i]["id"], "00qz");
        EXPECT_EQ(index[i].Int("size"), lengths[i]);
        EXPECT_EQ(index[i].Int("flags"), flags[i] == 16 ? 16 : 0);
        EXPECT_EQ(index[i]["points"], "1");
    }
    // These are payload bytes 1 to 16, which shows that the eight bytes of record header were
    // stripped.
    EXPECT_EQ(dump->One("chunk")["head"], "0102030405060708090a0b0c0d0e0f10");
    EXPECT_EQ(dump->One("strh")["handler"], std::to_string(kQRV1FourCC));
    EXPECT_EQ(dump->One("strh").Int("suggested"), 5000) << "the largest chunk raises the suggested buffer";
    EXPECT_EQ(dump->One("strf").Int("compression"), kQRV1FourCC);
    EXPECT_EQ(dump->One("strf").Int("width"), 16);
    EXPECT_EQ(dump->One("list")["type"], "hdrl");
    // The header area takes 2048 bytes, and the size calculations in the other tests start from
    // this offset.
    EXPECT_EQ(dump->All("chunk").front().Int("at"), 2048);

    const auto packets = avi_test::ProbePackets(path);
    if (!packets) GTEST_SKIP() << "ffprobe not available";
    // ffmpeg skips empty chunks (a dropped frame to it); the index above keeps them.
    EXPECT_EQ(*packets, (std::vector<std::string>{"5000,K", "7,_", "1024,K"}));
}

TEST_F(AviFileTest, AFrameThatWouldTakeTheFilePastTheLimitIsRefusedAndTheFileStaysComplete) {
    // Headers 2048 bytes, chunks of 8 + 100, an index of 8 + 16 per frame: two frames take 2304 bytes.
    struct Row {
        int64_t Limit;
        int Frames;
    };
    // One frame needs 2048 + 108 + 24 = 2180 bytes, so a limit of 2180 admits it and 2179 admits
    // none, while 2303 is one byte short of two frames. A frame must therefore be weighed together
    // with the index entry it will need, not by its chunk alone.
    for (const Row& row : {Row{2304, 2}, Row{2303, 1}, Row{2048 + 108 + 24, 1}, Row{2048 + 108 + 23, 0}}) {
        // Lives for one pass of the loop, so it still covers the Close that writes the index, and
        // it is gone before the unlimited file below.
        const TQZScopedAviFileSizeLimit sizeLimit(row.Limit);
        const std::string path = Path("limit.avi");
        Open(path, Options(0), 8, 8);
        const BITMAPINFOHEADER format = PictureFormat(8, 8);
        ASSERT_EQ(AVIStreamSetFormat(m_stream, 0, &format, 40), AVIERR_OK);
        const std::vector<uint8_t> frame(100, 0x5A);
        int written = 0;
        for (int i = 0; i < 3; ++i) {
            // The position is the number of frames accepted so far and not i, because a refused
            // frame uses up no position and skipping one would be a gap, which is a different
            // error.
            const HRESULT result = AVIStreamWrite(m_stream, written, 1, frame.data(), 100, AVIIF_KEYFRAME);
            if (result == AVIERR_OK)
                ++written;
            else
                EXPECT_EQ(result, AVIERR_FILEWRITE);
        }
        EXPECT_EQ(written, row.Frames) << "limit " << row.Limit;
        Close();
        EXPECT_LE(int64_t(fs::file_size(path)), row.Limit);
        const auto dump = DumpAvi(path);
        ASSERT_TRUE(dump) << "limit " << row.Limit;
        // The index, the main header and the stream header must agree on the count, also in the
        // row where no frame was accepted.
        EXPECT_EQ(dump->All("idx1").size(), size_t(row.Frames));
        EXPECT_EQ(dump->One("avih").Int("frames"), row.Frames);
        EXPECT_EQ(dump->One("strh").Int("length"), row.Frames);
    }
    // With the lowered limit gone the file takes every frame again.
    const std::string path = Path("unlimited.avi");
    Open(path, Options(0), 8, 8);
    const BITMAPINFOHEADER format = PictureFormat(8, 8);
    ASSERT_EQ(AVIStreamSetFormat(m_stream, 0, &format, 40), AVIERR_OK);
    const std::vector<uint8_t> frame(100, 0x5A);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(AVIStreamWrite(m_stream, i, 1, frame.data(), 100, AVIIF_KEYFRAME), AVIERR_OK);
    Close();
    // 2048 + 372 + 8 = 2428 bytes: three chunks of 108, three index entries of 16 and the 8-byte
    // header of the index.
    EXPECT_EQ(int64_t(fs::file_size(path)), 2048 + 3 * (108 + 16) + 8);
    // Two to the power of 31 is one more than a signed 32-bit integer holds, so sizes are compared
    // as int64_t.
    EXPECT_EQ(AVI_MAX_FILE_SIZE, int64_t(2147483648));
}

TEST_F(AviFileTest, AWriteFailureKeepsTheWholeFramesThatReachedTheFileAndIsReported) {
    // Frames are gathered and written in large pieces: a file size limit of the system half-way through the
    // sixth frame makes the write of the gathered frames fail. The five whole frames stay, the failing
    // write is reported, and the file completed afterwards is a sound AVI of those five.
    constexpr int32_t kSize = 100000;
    // 2048 + 500040 + 50000 = 552088, which is 50000 bytes past the end of the fifth chunk.
    const int64_t limit = 2048 + 5 * int64_t(8 + kSize) + kSize / 2;
    const std::string path = Path("failing.avi");
    Open(path, Options(0), 8, 8);
    const BITMAPINFOHEADER format = PictureFormat(8, 8);
    ASSERT_EQ(AVIStreamSetFormat(m_stream, 0, &format, 40), AVIERR_OK);
    const std::vector<uint8_t> frame(kSize, 0x5A);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write returns an error instead, which is what the test needs.
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights.
    tight.rlim_cur = rlim_t(limit);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    int accepted = 0;
    HRESULT failure = AVIERR_OK;
    // Forty frames come to about 4 MB, far beyond the limit. Because frames are gathered first,
    // the error can surface on a later call than the one that passed in the sixth frame.
    for (int i = 0; i < 40 && failure == AVIERR_OK; ++i) {
        failure = AVIStreamWrite(m_stream, i, 1, frame.data(), kSize, AVIIF_KEYFRAME);
        if (failure == AVIERR_OK) ++accepted;
    }
    // The limit holds for the whole process and is inherited by child processes, so it is lifted
    // before the file is closed and dumped. The signal handler comes back second, while no write
    // can hit the limit any more.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(failure, AVIERR_FILEWRITE) << "the failure is reported by a write";
    // May be more than five, since gathered frames were accepted before the write that lost them.
    EXPECT_GE(accepted, 5);
    // Later frames are refused rather than written after a gap.
    EXPECT_NE(AVIStreamWrite(m_stream, accepted + 1, 1, frame.data(), kSize, AVIIF_KEYFRAME), AVIERR_OK);
    Close();
    const auto dump = DumpAvi(path);
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->All("idx1").size(), size_t(5));
    EXPECT_EQ(dump->One("avih").Int("frames"), 5);
    EXPECT_EQ(dump->All("chunk").size(), size_t(5));
    // 2048 + 500040 + 8 + 80 = 502176 bytes, less than the 552088 the limit let through. The part
    // of the sixth frame that reached the disk must be cut off, and the index has to start right
    // after the fifth chunk.
    EXPECT_EQ(int64_t(fs::file_size(path)), 2048 + 5 * int64_t(8 + kSize) + 8 + 5 * 16);
    const auto packets = avi_test::ProbePackets(path);
    if (!packets) GTEST_SKIP() << "ffprobe not available";
    EXPECT_EQ(packets->size(), size_t(5));
}

TEST_F(AviFileTest, ClosingReportsFramesThatNeverReachedTheFile) {
    // Twenty frames are gathered in memory (all accepted), then the disk fills up or the folder goes before
    // the file is completed: closing says so. Unharmed, closing succeeds.
    constexpr int32_t kSize = 20000;
    enum class Fault { None, DiskFull, FolderRemoved };
    const struct {
        const char* Name;
        Fault What;
        HRESULT Closed;
    } rows[] = {
        {"unharmed", Fault::None, AVIERR_OK},
        {"the disk full after five frames", Fault::DiskFull, AVIERR_FILEWRITE},
        {"the folder removed", Fault::FolderRemoved, AVIERR_FILEWRITE},
    };
    for (const auto& row : rows) {
        // Made anew for each row, as every row ends by deleting it.
        const fs::path folder = m_folder / "out";
        fs::create_directories(folder);
        const std::string path = (folder / "close.avi").string();
        Open(path, Options(0), 8, 8);
        const BITMAPINFOHEADER format = PictureFormat(8, 8);
        ASSERT_EQ(AVIStreamSetFormat(m_stream, 0, &format, 40), AVIERR_OK);
        const std::vector<uint8_t> frame(kSize, 0x5A);
        // 20 x 20008 = 400160 bytes are handed over before any fault is set up, so no write can
        // report the fault and only closing is left to do so.
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(AVIStreamWrite(m_stream, i, 1, frame.data(), kSize, AVIIF_KEYFRAME), AVIERR_OK)
                << row.Name;
        std::optional<TQZScopedAviWriteLimit> diskFull;
        // 2048 + 100040 = 102088, exactly the end of the fifth chunk. The optional keeps the limit
        // to this row and lifts it at the end of the pass.
        if (row.What == Fault::DiskFull) diskFull.emplace(2048 + 5 * int64_t(8 + kSize));
        if (row.What == Fault::FolderRemoved) fs::remove_all(folder);
        // Called directly instead of through the fixture's Close, because the result is what the
        // test is about.
        EXPECT_EQ(AVIFileClose(m_file), row.Closed) << row.Name;
        EXPECT_FALSE(m_file);
        // The file is closed under its streams: they write nothing more.
        EXPECT_EQ(AVIStreamWrite(m_stream, 20, 1, frame.data(), kSize, AVIIF_KEYFRAME), AVIERR_BADHANDLE)
            << row.Name;
        Close();
        if (row.What == Fault::None) {
            const auto dump = DumpAvi(path);
            ASSERT_TRUE(dump);
            EXPECT_EQ(dump->One("avih").Int("frames"), 20);
        }
        fs::remove_all(folder);
    }
    // The handle was emptied by the last row, so this closes a file that does not exist.
    EXPECT_EQ(AVIFileClose(m_file), AVIERR_BADHANDLE);
}

TEST_F(AviFileTest, StreamAndFormatMisuseIsRefused) {
    const std::string path = Path("misuse.avi");
    Open(path, Options(0), 8, 8);
    const std::vector<uint8_t> frame(256, 1);
    EXPECT_EQ(AVIStreamWrite(m_stream, 0, 1, frame.data(), 256, 0), AVIERR_BADFORMAT) << "no format yet";
    const BITMAPINFOHEADER format = PictureFormat(8, 8);
    ASSERT_EQ(AVIStreamSetFormat(m_stream, 0, &format, 40), AVIERR_OK);
    // Repeating an identical format is harmless, while a different one is refused once a format is
    // set.
    EXPECT_EQ(AVIStreamSetFormat(m_stream, 0, &format, 40), AVIERR_OK) << "the same format again";
    const BITMAPINFOHEADER other = PictureFormat(16, 8);
    EXPECT_EQ(AVIStreamSetFormat(m_stream, 0, &other, 40), AVIERR_UNSUPPORTED);
    EXPECT_EQ(AVIStreamWrite(m_stream, 1, 1, frame.data(), 256, 0), AVIERR_BADPARAM) << "a gap";
    EXPECT_EQ(AVIStreamWrite(m_stream, 0, 2, frame.data(), 256, 0), AVIERR_BADPARAM) << "two samples";
    EXPECT_EQ(AVIStreamWrite(m_stream, 0, 1, nullptr, 256, 0), AVIERR_BADPARAM);
    // Position -1 appends. Nothing has been stored up to here, as the refused writes took no
    // position, so this frame becomes number 0 and the next valid position is 1.
    EXPECT_EQ(AVIStreamWrite(m_stream, -1, 1, frame.data(), 255, 0), AVIERR_OK) << "odd size, at the end";
    EXPECT_EQ(AVIStreamWrite(m_stream, 1, 1, frame.data(), 256, 0), AVIERR_OK);
    PAVISTREAM second;
    // A file takes a single stream.
    EXPECT_EQ(AVIFileCreateStream(m_file, second, VideoInfo(8, 8)), AVIERR_UNSUPPORTED);
    Close();
    const auto dump = DumpAvi(path);
    ASSERT_TRUE(dump);
    const auto chunks = dump->All("chunk");
    ASSERT_EQ(chunks.size(), 2u);
    // The first chunk ends at 2048 + 8 + 255 = 2311; one padding byte moves the second to 2312.
    EXPECT_EQ(chunks[1].Int("at"), 2048 + 8 + 256) << "the odd chunk is padded to an even length";

    PAVIFILE file;
    EXPECT_EQ(AVIFileOpen(file, Path("no/such/folder/x.avi"), OF_CREATE | OF_WRITE), AVIERR_FILEOPEN);
    EXPECT_EQ(AVIFileOpen(file, Path("read.avi"), OF_READ), AVIERR_UNSUPPORTED);
    EXPECT_EQ(AVIFileOpen(file, "", OF_CREATE | OF_WRITE), AVIERR_FILEOPEN);
    // A failed open leaves the handle empty, so a caller may test either the result or the handle.
    EXPECT_EQ(file, nullptr);
    PAVISTREAM stream;
    EXPECT_EQ(AVIFileCreateStream(nullptr, stream, VideoInfo(8, 8)), AVIERR_BADHANDLE);
    EXPECT_EQ(AVIStreamWrite(nullptr, 0, 1, frame.data(), 1, 0), AVIERR_BADHANDLE);
}

TEST_F(AviFileTest, CompressorsAreChosenByTheOptionsAndTheirFailuresWriteNothing) {
    PAVIFILE file;
    PAVISTREAM raw;
    PAVISTREAM compressed;
    ASSERT_EQ(AVIFileOpen(file, Path("choice.avi"), OF_CREATE | OF_WRITE), AVIERR_OK);
    ASSERT_EQ(AVIFileCreateStream(file, raw, VideoInfo(8, 8)), AVIERR_OK);
    const AVICOMPRESSOPTIONS unknown = Options(mmioFOURCC('X', 'X', 'X', 'X'));
    EXPECT_EQ(AVIMakeCompressedStream(compressed, raw, &unknown), AVIERR_NOCOMPRESSOR);
    EXPECT_EQ(compressed, nullptr);
    // The handle is still empty after the failure above, so it serves here as a missing source.
    EXPECT_EQ(AVIMakeCompressedStream(compressed, compressed, nullptr), AVIERR_UNSUPPORTED)
        << "no raw source";

    // A compressor that fails every frame.
    const uint32_t failing = mmioFOURCC('F', 'A', 'I', 'L');
    ICInstall(ICTYPE_VIDEO, failing,
              [](uintptr_t id, void* driver, uint32_t message, intptr_t p1, intptr_t p2) {
                  return message == ICM_COMPRESS ? ICERR_INTERNAL
                                                 : QRV1PlainDriverProc(id, driver, message, p1, p2);
              });
    const AVICOMPRESSOPTIONS options = Options(failing);
    ASSERT_EQ(AVIMakeCompressedStream(compressed, raw, &options), AVIERR_OK);
    const BITMAPINFOHEADER format = PictureFormat(8, 8, kQRV1FourCC);
    ASSERT_EQ(AVIStreamSetFormat(compressed, 0, &format, 40), AVIERR_OK);
    const std::vector<uint8_t> chunk = Chunk(10, 16);
    EXPECT_EQ(AVIStreamWrite(compressed, 0, 1, chunk.data(), int32_t(chunk.size()), 16), AVIERR_COMPRESSOR);
    AVISTREAMINFOA info;
    ASSERT_EQ(compressed->Info(info), AVIERR_OK);
    // The frame that failed to compress must not be counted.
    EXPECT_EQ(info.dwLength, 0u);
    EXPECT_EQ(info.fccHandler, failing);
    // Released in the same order as in the fixture's Close, so that the file is complete when it
    // is dumped.
    compressed.reset();
    raw.reset();
    file.reset();
    const auto dump = DumpAvi(Path("choice.avi"));
    ASSERT_TRUE(dump);
    EXPECT_TRUE(dump->All("chunk").empty());
    EXPECT_EQ(QRV1PlainDriverOpenInstances(), 0) << "the compressed stream closes its compressor";

    // A compressor that throws: the stream answers an error instead of passing the exception on.
    const uint32_t throwing = mmioFOURCC('T', 'H', 'R', 'O');
    // It throws for the format request as well, which is why AVIStreamSetFormat already fails
    // below and no frame is written.
    ICInstall(ICTYPE_VIDEO, throwing,
              [](uintptr_t id, void* driver, uint32_t message, intptr_t p1, intptr_t p2) {
                  if (message == ICM_COMPRESS || message == ICM_COMPRESS_GET_FORMAT)
                      throw std::runtime_error("driver fault");
                  return QRV1PlainDriverProc(id, driver, message, p1, p2);
              });
    Open(Path("throwing.avi"), Options(throwing), 8, 8);
    EXPECT_EQ(AVIStreamSetFormat(m_stream, 0, &format, 40), AVIERR_COMPRESSOR);
    Close();

    // A format the compressor cannot take is refused when it is set.
    Open(Path("refused.avi"), Options(kMJPG), 8, 8);
    BITMAPINFOHEADER palette = PictureFormat(8, 8);
    palette.biBitCount = 8;
    // A format the compressor declines gives AVIERR_BADFORMAT, while a compressor that breaks down
    // gives AVIERR_COMPRESSOR.
    EXPECT_EQ(AVIStreamSetFormat(m_stream, 0, &palette, 40), AVIERR_BADFORMAT);
    Close();
}

TEST_F(AviFileTest, PicturesThroughMJPGAndDIBAreReadAndDecodedByFFmpeg) {
    // MJPG is lossy, so its colours may be off by 12 per channel; uncompressed pictures must match
    // exactly. An uncompressed stream has a zero tag, which ffprobe prints as four bracketed
    // zeros.
    struct Row {
        uint32_t Handler;
        const char* Tag;
        const char* Codec;
        int Tolerance;
    };
    for (const Row& row :
         {Row{kMJPG, "MJPG", "mjpeg", 12}, Row{comptypeDIB, "[0][0][0][0]", "rawvideo", 0}}) {
        const std::string path = Path(std::string("pictures_") + FourCCToString(row.Handler) + ".avi");
        Open(path, Options(row.Handler), 64, 48);
        const BITMAPINFOHEADER format = PictureFormat(64, 48);
        ASSERT_EQ(AVIStreamSetFormat(m_stream, 0, &format, 40), AVIERR_OK);
        const std::vector<uint8_t> bits = RedBluePicture(64, 48);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(AVIStreamWrite(m_stream, i, 1, bits.data(), int32_t(bits.size()), AVIIF_KEYFRAME),
                      AVIERR_OK);
        Close();

        const auto dump = DumpAvi(path);
        ASSERT_TRUE(dump);
        for (const auto& entry : dump->All("idx1")) {
            EXPECT_EQ(entry["id"], "00dc");
            EXPECT_EQ(entry["flags"], "16");
        }
        const auto probe = avi_test::Probe(path);
        if (!probe) GTEST_SKIP() << "ffprobe not available";
        EXPECT_EQ((*probe).at("codec_tag_string"), row.Tag);
        EXPECT_EQ((*probe).at("codec_name"), row.Codec);
        EXPECT_EQ((*probe).at("width"), "64");
        EXPECT_EQ((*probe).at("height"), "48");
        EXPECT_EQ((*probe).at("nb_read_packets"), "3");
        const auto rgb = avi_test::DecodeRGB24(path);
        ASSERT_TRUE(rgb);
        // Three frames of 64 x 48 pixels at three bytes each, 27648 bytes in all.
        ASSERT_EQ(rgb->size(), size_t(3 * 64 * 48 * 3));
        // Takes a byte offset into the decoded data, and the cast keeps values above 127 from
        // being read as negative.
        auto near = [&](size_t at, int r, int g, int b) {
            return std::abs(uint8_t((*rgb)[at]) - r) <= row.Tolerance &&
                   std::abs(uint8_t((*rgb)[at + 1]) - g) <= row.Tolerance &&
                   std::abs(uint8_t((*rgb)[at + 2]) - b) <= row.Tolerance;
        };
        // Both samples lie in the first frame, at x = 8, y = 10 and x = 56, y = 40, well away from
        // the edge at x = 32 where JPEG blurs the colours. Input pixels are stored blue first and
        // the decoded ones red first, so a swap of channels would show.
        EXPECT_TRUE(near((10 * 64 + 8) * 3, 255, 0, 0)) << row.Tag << ": left is red";
        EXPECT_TRUE(near((40 * 64 + 56) * 3, 0, 0, 255)) << row.Tag << ": right is blue";
    }
}

} // namespace

} // namespace QZAviFile_test
