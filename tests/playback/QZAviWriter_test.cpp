/*
 * Drives TQZAviWriter with pictures and records, lets it write real AVI files into a temporary
 * folder and reads them back through a RIFF dump and, where installed, ffprobe and ffmpeg. A spy
 * takes the place of the QRV1 compressor, notes in g_spy what it is handed and passes the call on,
 * so tests can compare the chunks given to the compressor with the bytes stored in the file.
 * Writers mostly live in an inner scope, because the file is complete once the writer is closed or
 * destroyed. The last tests cover the check for the own compressor and the dialog that chooses
 * one.
 */
#include "playback/export/QZAviWriter.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPainter>
#include <QSpinBox>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "foundation/QZMessagesHandler.h"
#include "foundation/QZSysUtils.h"
#include "platform/codec/QZCodecManager.h"
#include "platform/codec/QZQRV1PlainDriver.h"
#include "playback/export/QZAviSaveOptions.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/playback/AviTestSupport.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"
#include "tests/QZTestOutput.h"

namespace QZAviWriter_test {
namespace {

namespace fs = std::filesystem;
using avi_test::DumpAvi;

constexpr uint32_t kMJPG = mmioFOURCC('M', 'J', 'P', 'G');

// What the QRV1 compressor was handed: every format it was asked to compress from and every chunk.
struct TSpy {
    // Header copies, one for each ICM_COMPRESS_BEGIN that brings a format; a size of 1 therefore
    // proves that the format was set once.
    std::vector<BITMAPINFOHEADER> Formats;
    // Deep copies of the input, since the caller's buffer need not outlive the compress call.
    std::vector<std::vector<uint8_t>> Chunks;
};
// Global because the driver procedure is a free function with no fixture to write to. SetUp
// empties it, so the counts of one test do not leak into the next.
TSpy g_spy;

// Notes the input, then hands the message on unchanged and returns the real driver's answer.
// Noting comes first, so a chunk the driver goes on to refuse is recorded as well.
intptr_t SpyDriverProc(uintptr_t id, void* driver, uint32_t message, intptr_t param1, intptr_t param2) {
    if (message == ICM_COMPRESS_BEGIN && param1)
        g_spy.Formats.push_back(*reinterpret_cast<const BITMAPINFOHEADER*>(param1));
    if (message == ICM_COMPRESS && param1) {
        const auto* params = reinterpret_cast<const ICCOMPRESS*>(param1);
        const auto* bytes = static_cast<const uint8_t*>(params->lpInput);
        // The length comes from the input header's biSizeImage and not from width x height: a
        // record of 100 bytes arrives as a chunk of 108 in a stream of 1024 x 768.
        g_spy.Chunks.emplace_back(bytes, bytes + params->lpbiInput->biSizeImage);
    }
    return QRV1PlainDriverProc(id, driver, message, param1, param2);
}

// Sets the two codes and leaves the other fields as the type initialises them. A test that wants a
// quality sets dwQuality and AVICOMPRESSF_VALID itself.
AVICOMPRESSOPTIONS Options(uint32_t handler) {
    AVICOMPRESSOPTIONS options;
    options.fccType = ICTYPE_VIDEO;
    options.fccHandler = handler;
    return options;
}

// A frame record whose stream size is exactly `size` bytes (its "Frame" block padded to fit).
IQZDataPtr RecordOfStreamSize(int32_t size, uint8_t fill) {
    IQZDataPtr record = CreateQZData();
    // The empty block goes in first so that its name and bookkeeping are already part of the size
    // measured below.
    record->SetRawDataFromBuffer("Frame", nullptr, 0);
    record->SetString("FrameType", "Image");
    record->SetBoolean("KeyFrame", true);
    const int32_t base = record->GetStreamSize();
    // The padding is what is missing from the wanted size: with a base of 60, a size of 100 takes
    // 40 fill bytes. `size` must not be below the base, because a negative difference turns into a
    // huge size_t.
    const std::vector<uint8_t> frame(size_t(size - base), fill);
    record->SetRawDataFromBuffer("Frame", frame.data(), int32_t(frame.size()));
    // Holds as long as the cost of storing a block does not depend on its length; the tests count
    // on exact sizes, so it is checked here.
    EXPECT_EQ(record->GetStreamSize(), size);
    return record;
}

// The result has `size` bytes whatever happens: a short read or a file that cannot be opened
// leaves zeros, which then show up as a mismatch in the caller's comparison.
std::vector<uint8_t> FileBytes(const std::string& path, int64_t at, int64_t size) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(at);
    std::vector<uint8_t> bytes(size_t(size), 0);
    file.read(reinterpret_cast<char*>(bytes.data()), size);
    return bytes;
}

// The payload of every frame chunk of a file, read at the offsets the RIFF dump found.
std::vector<std::vector<uint8_t>> ChunkPayloads(const std::string& path) {
    std::vector<std::vector<uint8_t>> payloads;
    const auto dump = DumpAvi(path);
    // An unreadable file gives an empty list, so callers assert the number of payloads before they
    // index into it.
    if (!dump) return payloads;
    // A RIFF chunk starts with a four-byte id and a four-byte length, hence the 8: a chunk at 2048
    // with size 100 has its payload at 2056 to 2155.
    for (const auto& chunk : dump->All("chunk"))
        payloads.push_back(FileBytes(path, chunk.Int("at") + 8, chunk.Int("size")));
    return payloads;
}

QImage Filled(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The colour of a pixel of a bottom-up 32-bit DIB.
QColor DibPixel(const std::vector<uint8_t>& bits, int width, int height, int x, int y) {
    // The bottom row is stored first, so y is turned round: in an 8 x 6 picture the pixel (0, 0)
    // lies in stored row 5, at byte (5 * 8 + 0) * 4 = 160.
    const uint8_t* pixel = &bits[size_t(((height - 1 - y) * width + x) * 4)];
    // The bytes lie in the order blue, green, red, so red is taken from index 2.
    return QColor(pixel[2], pixel[1], pixel[0]);
}

// Gives a test an empty folder of its own, with the process id in the name so that test processes
// running side by side do not share files, and the spy in the place of the QRV1 driver.
class AviWriterTest : public testing::Test {
  protected:
    void SetUp() override {
        m_folder = fs::path(testing::TempDir()) / ("avi_writer_" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_driverFolder.emplace(m_folder.string()); // no driver library there
        // Defaults first, then the spy under QRV1's code, so that options naming QRV1 lead to
        // SpyDriverProc while the other default drivers stay as they are.
        ICRestoreDefaultDrivers();
        ICInstall(ICTYPE_VIDEO, QRV1, &SpyDriverProc);
        g_spy = TSpy{};
    }
    void TearDown() override {
        m_driverFolder.reset();
        ICRestoreDefaultDrivers();
        // The spy forwards messages to the plain driver, so the driver's count of instances stays
        // true. By now a test's writers are destroyed; anything above 0 is a driver that was
        // opened and not closed.
        EXPECT_EQ(QRV1PlainDriverOpenInstances(), 0);
        fs::remove_all(m_folder);
    }
    std::string Path(const std::string& name) const { return (m_folder / name).string(); }

    fs::path m_folder;
    // Optional, so that SetUp can build it once m_folder is known and TearDown can end it before
    // the folder is deleted.
    std::optional<TQZScopedCodecDriverFolder> m_driverFolder;
};

// One zero side replaces both: 0 x 100 becomes 640 x 480 and not 640 x 100. No writer is
// initialised here, so what is checked comes from the constructor alone and the path can be used
// again.
TEST_F(AviWriterTest, AWidthOrHeightOfZeroGives640x480AndTheOptionsAreCopied) {
    struct Row {
        int32_t Width, Height, ExpectedWidth, ExpectedHeight;
    };
    for (const Row& row :
         {Row{0, 100, 640, 480}, Row{100, 0, 640, 480}, Row{0, 0, 640, 480}, Row{320, 240, 320, 240}}) {
        TQZAviWriter writer(row.Width, row.Height, 15, true, Path("never.avi"), nullptr);
        EXPECT_EQ(writer.Width(), row.ExpectedWidth) << row.Width << "x" << row.Height;
        EXPECT_EQ(writer.Height(), row.ExpectedHeight) << row.Width << "x" << row.Height;
        EXPECT_EQ(writer.FrameCount(), 0);
        EXPECT_EQ(writer.TotalBytes(), 0);
        const AVICOMPRESSOPTIONS zero;
        // Without options the writer holds the same bytes as a freshly made structure, so
        // CompressOptions() can be read even when nullptr was passed.
        EXPECT_EQ(std::memcmp(writer.CompressOptions(), &zero, 44), 0);
    }
    AVICOMPRESSOPTIONS options = Options(kMJPG);
    options.dwQuality = 4200;
    options.dwFlags = AVICOMPRESSF_VALID;
    TQZAviWriter writer(8, 8, 15, true, Path("never.avi"), &options);
    EXPECT_NE(writer.CompressOptions(), &options);
    EXPECT_EQ(std::memcmp(writer.CompressOptions(), &options, 44), 0);
    // Changing the source after construction tells a copy from a kept pointer, which the equal
    // bytes above could not.
    options.dwQuality = 1;
    EXPECT_EQ(writer.CompressOptions()->dwQuality, 4200u) << "an own copy";
}

TEST_F(AviWriterTest, TheStreamHeaderAndFormatAreWrittenAsInitializeSetsThem) {
    const std::string path = Path("header.avi");
    {
        TQZAviWriter writer(64, 48, 12, false, path, nullptr);
        const QImage first = Filled(64, 48, QColor(10, 200, 30));
        // Initialize with a picture also writes it as the first frame, so one AddBitmap later the
        // count is 2.
        writer.Initialize(&first);
        writer.AddBitmap(Filled(64, 48, QColor(250, 5, 5)));
        EXPECT_EQ(writer.FrameCount(), 2);
        // A frame is 64 * 48 * 4 = 12288 bytes, two of them 24576.
        EXPECT_EQ(writer.TotalBytes(), 2 * 64 * 48 * 4);
    }
    const auto dump = DumpAvi(path);
    ASSERT_TRUE(dump) << "python3 missing or the file is malformed";
    const auto strh = dump->One("strh");
    EXPECT_EQ(strh["type"], "vids");
    // No options were given, so the handler stays 0 and the frames are stored uncompressed.
    EXPECT_EQ(strh["handler"], "0");
    EXPECT_EQ(strh["flags"], "0");
    EXPECT_EQ(strh["scale"], "1");
    // Rate divided by scale is the number of frames a second: 12 / 1.
    EXPECT_EQ(strh["rate"], "12");
    EXPECT_EQ(strh["suggested"], std::to_string(64 * 48 * 4));
    // This is -1 read as an unsigned 32-bit number, the value that leaves the quality to the
    // driver.
    EXPECT_EQ(strh["quality"], "4294967295");
    EXPECT_EQ(strh["frame"], "0,0,64,48");
    EXPECT_EQ(strh["length"], "2");
    for (const char* zero : {"priority", "language", "initial", "start", "samplesize"})
        EXPECT_EQ(strh[zero], "0") << zero;
    const auto strf = dump->One("strf");
    EXPECT_EQ(strf["size"], "40");
    EXPECT_EQ(strf["width"], "64");
    EXPECT_EQ(strf["height"], "48");
    EXPECT_EQ(strf["planes"], "1");
    EXPECT_EQ(strf["bitcount"], "32");
    EXPECT_EQ(strf["compression"], "0");
    const auto avih = dump->One("avih");
    // Microseconds a frame: 1000000 / 12 = 83333.3, with the fraction dropped.
    EXPECT_EQ(avih["us"], "83333");
    EXPECT_EQ(avih["frames"], "2");
    EXPECT_EQ(avih["streams"], "1");
    // 16 is 0x10, the main header's flag for a file that has an index.
    EXPECT_EQ(avih["flags"], "16");
    for (const auto& entry : dump->All("idx1")) {
        EXPECT_EQ(entry["id"], "00dc");
        // In the index 16 is the key-frame flag; an uncompressed picture needs no other frame to
        // be shown, so it carries the flag.
        EXPECT_EQ(entry["flags"], "16");
        EXPECT_EQ(entry["size"], std::to_string(64 * 48 * 4));
        EXPECT_EQ(entry["points"], "1");
    }

    // A second reader, independent of the RIFF dump. The checks above have already run when the
    // test is skipped here.
    const auto probe = avi_test::Probe(path);
    if (!probe) GTEST_SKIP() << "ffprobe not available";
    EXPECT_EQ(probe->at("width"), "64");
    EXPECT_EQ(probe->at("height"), "48");
    EXPECT_EQ(probe->at("nb_read_packets"), "2");
    const auto rgb = avi_test::DecodeRGB24(path);
    ASSERT_TRUE(rgb);
    // Decoded pixels take three bytes, so a frame is 64 * 48 * 3 = 9216 bytes and the second one
    // starts at offset 9216, where its red value is read below.
    ASSERT_EQ(rgb->size(), size_t(2 * 64 * 48 * 3));
    EXPECT_EQ(uint8_t((*rgb)[0]), 10);
    EXPECT_EQ(uint8_t((*rgb)[1]), 200);
    EXPECT_EQ(uint8_t((*rgb)[2]), 30);
    EXPECT_EQ(uint8_t((*rgb)[64 * 48 * 3]), 250);
}

TEST_F(AviWriterTest, UncompressedFramesExtractedToPNGAreOpaque) {
    // Readers that take the fourth byte of a 32-bit picture for alpha (frame extraction to PNG) must see
    // the picture, not a transparent sheet; for each choice that writes uncompressed frames.
    const QColor colour(40, 120, 220);
    // Both rounds use the same path, so the second also replaces the first one's file. The casts
    // give the braced list a single element type.
    for (const uint32_t handler : {uint32_t(comptypeDIB), uint32_t(0)}) {
        SCOPED_TRACE(handler);
        const std::string path = Path("opaque.avi");
        {
            const AVICOMPRESSOPTIONS options = Options(handler);
            TQZAviWriter writer(32, 24, 15, true, path, &options);
            QImage first = Filled(32, 24, colour);
            first.setPixel(0, 0, qRgba(1, 2, 3, 0)); // a transparent source pixel is written opaque too
            writer.Initialize(&first);
        }
        if (!avi_test::HasProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not available";
        const std::string png = Path("opaque.png");
        // The option -y lets ffmpeg overwrite the PNG left by the first round; without it ffmpeg
        // would not replace the existing file unasked.
        ASSERT_TRUE(avi_test::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", path, "-frames:v", "1", png}));
        const QImage extracted(QString::fromStdString(png));
        ASSERT_FALSE(extracted.isNull());
        // The picture is kept for a person to look at. The overload with an error code does not
        // throw, so a folder that cannot be made does not fail the test.
        std::error_code error;
        fs::create_directories(TestOutputDir(), error);
        extracted.save(QString::fromStdString((TestOutputDir() / "AviWriterOpaqueFrame.png").string()));
        for (const QPoint at : {QPoint(0, 0), QPoint(16, 12), QPoint(31, 23)})
            EXPECT_EQ(qAlpha(extracted.pixel(at)), 255) << at.x() << "," << at.y();
        // PNG is lossless, so the colour is compared exactly. The middle is used because the
        // corner (0, 0) was given another colour.
        EXPECT_EQ(extracted.pixelColor(16, 12).rgb(), colour.rgb());
    }
}

TEST_F(AviWriterTest, PicturesThroughMJPGAreReadAndDecodedByFFmpeg) {
    // A 32 x 24 picture, left half yellow, right half blue, stretched to 64 x 48.
    QImage picture = Filled(32, 24, QColor(0, 0, 255));
    // The painter is a temporary that ends with this statement, so the drawing is finished before
    // the writer reads the picture.
    QPainter(&picture).fillRect(0, 0, 16, 24, QColor(255, 255, 0));
    const std::string path = Path("mjpeg.avi");
    {
        AVICOMPRESSOPTIONS options = Options(kMJPG);
        options.dwQuality = 9000;
        options.dwFlags = AVICOMPRESSF_VALID;
        TQZAviWriter writer(64, 48, 15, true, path, &options);
        writer.Initialize(&picture);
        for (int i = 0; i < 4; ++i)
            writer.AddBitmap(picture);
        // One frame from Initialize and four from the loop.
        EXPECT_EQ(writer.FrameCount(), 5);
        // 5 * 12288 = 61440, counted in the stretched size and before compression.
        EXPECT_EQ(writer.TotalBytes(), 5 * 64 * 48 * 4) << "the bytes handed over, not the bytes stored";
    }
    const auto dump = DumpAvi(path);
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->One("strh").Int("handler"), kMJPG);
    EXPECT_EQ(dump->One("strf").Int("compression"), kMJPG);
    const auto probe = avi_test::Probe(path);
    if (!probe) GTEST_SKIP() << "ffprobe not available";
    EXPECT_EQ(probe->at("codec_name"), "mjpeg");
    EXPECT_EQ(probe->at("codec_tag_string"), "MJPG");
    EXPECT_EQ(probe->at("width"), "64");
    EXPECT_EQ(probe->at("height"), "48");
    EXPECT_EQ(probe->at("nb_read_packets"), "5");
    const auto rgb = avi_test::DecodeRGB24(path);
    ASSERT_TRUE(rgb);
    ASSERT_EQ(rgb->size(), size_t(5 * 64 * 48 * 3));
    // Looks at the fifth frame, at 4 * 9216 = 36864, so that frames after the first are shown to
    // decode as well.
    const size_t lastFrame = size_t(4 * 64 * 48 * 3);
    // Channels 0, 1 and 2 are red, green and blue; the pixel (8, 24) starts at (24 * 64 + 8) * 3 =
    // 4632 within the frame.
    auto at = [&](int x, int y, int channel) {
        return int(uint8_t((*rgb)[lastFrame + size_t((y * 64 + x) * 3 + channel)]));
    };
    // JPEG is lossy, hence the tolerance of 12. The points x = 8 and x = 56 lie well inside the
    // halves, away from the edge that stretching moves from 16 to 32.
    EXPECT_NEAR(at(8, 24, 0), 255, 12);
    EXPECT_NEAR(at(8, 24, 1), 255, 12);
    EXPECT_NEAR(at(8, 24, 2), 0, 12);
    EXPECT_NEAR(at(56, 24, 0), 0, 12);
    EXPECT_NEAR(at(56, 24, 2), 255, 12);
}

TEST_F(AviWriterTest, RecordsBecomeQRV1ChunksOfSizeFlagsAndRecordAndFFprobeReadsThem) {
    const std::string path = Path("records.avi");
    // Key and difference record have the same size but different fill bytes, so two swapped chunks
    // would show in the comparison of contents.
    const IQZDataPtr key = RecordOfStreamSize(100, 0xA1);
    const IQZDataPtr difference = RecordOfStreamSize(100, 0xB2);
    const IQZDataPtr timeOnly = CreateTimeOnlyRecord(133000000000000);
    // A time-only record holds a single value under an empty name, which is why it is read by
    // index and not by name.
    ASSERT_EQ(timeOnly->GetCount(), 1);
    EXPECT_EQ(timeOnly->GetName(0), "");
    EXPECT_EQ(timeOnly->GetUTCTimeByIndex(0), 133000000000000);
    const int32_t timeOnlySize = timeOnly->GetStreamSize();
    EXPECT_LE(timeOnlySize, 15) << "the codec driver tells a time-only record by its size";
    {
        const AVICOMPRESSOPTIONS options = Options(QRV1);
        TQZAviWriter writer(1024, 768, 15, true, path, &options);
        // Without a picture Initialize adds no frame, so the first record is frame 1 and it is
        // this record that sets the format.
        writer.Initialize();
        writer.AddRecord(key, true);
        writer.AddRecord(difference, false);
        writer.AddRecord(timeOnly, false);
        EXPECT_EQ(writer.FrameCount(), 3);
        // A record is counted with the 8 bytes of size and flags put before it: 100 + 8 = 108.
        EXPECT_EQ(writer.TotalBytes(), 108 + 108 + 8 + timeOnlySize);
    }
    // The format is set once, by the first record: 32-bit pictures of the writer's size.
    ASSERT_EQ(g_spy.Formats.size(), 1u);
    const BITMAPINFOHEADER& format = g_spy.Formats[0];
    EXPECT_EQ(format.biSize, 40u);
    EXPECT_EQ(format.biWidth, 1024);
    EXPECT_EQ(format.biHeight, 768);
    EXPECT_EQ(format.biPlanes, 1);
    EXPECT_EQ(format.biBitCount, 32);
    EXPECT_EQ(format.biCompression, 0u);
    // Stays 0 because records differ in length; the true size comes with the header of the single
    // compress call, where the spy reads it.
    EXPECT_EQ(format.biSizeImage, 0u);
    // The chunks: size, flags, record.
    ASSERT_EQ(g_spy.Chunks.size(), 3u);
    // Four bytes of size, lowest byte first, then four of flags, where 16 marks a key frame: 100,
    // 0, 0, 0, 16, 0, 0, 0 is a key record of 100 bytes.
    const std::vector<uint8_t> heads[] = {{100, 0, 0, 0, 16, 0, 0, 0},
                                          {100, 0, 0, 0, 0, 0, 0, 0},
                                          {uint8_t(timeOnlySize), 0, 0, 0, 0, 0, 0, 0}};
    const IQZDataPtr records[] = {key, difference, timeOnly};
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t>& chunk = g_spy.Chunks[i];
        ASSERT_EQ(chunk.size(), size_t(8 + records[i]->GetStreamSize())) << i;
        EXPECT_EQ(std::vector<uint8_t>(chunk.begin(), chunk.begin() + 8), heads[i]) << i;
        EXPECT_EQ(std::vector<uint8_t>(chunk.begin() + 8, chunk.end()), records[i]->SaveToBytes()) << i;
    }

    const auto dump = DumpAvi(path);
    ASSERT_TRUE(dump);
    const auto index = dump->All("idx1");
    ASSERT_EQ(index.size(), 3u);
    const char* flags[] = {"16", "0", "0"};
    for (size_t i = 0; i < 3; ++i) {
        // Records get a chunk id of their own, not the 00dc seen for pictures.
        EXPECT_EQ(index[i]["id"], "00qz");
        EXPECT_EQ(index[i]["flags"], flags[i]);
        // The file holds 100 bytes where the compressor was given 108: the head serves to pass on
        // size and flags and is not stored.
        EXPECT_EQ(index[i].Int("size"), records[i]->GetStreamSize());
    }
    EXPECT_EQ(dump->One("strf").Int("compression"), QRV1);
    EXPECT_EQ(dump->One("strf")["size"], "40");
    const auto payloads = ChunkPayloads(path);
    ASSERT_EQ(payloads.size(), 3u);
    // The payload is a complete record again, so a reader can rebuild it from the chunk alone.
    EXPECT_EQ(CreateQZDataFromBytes(payloads[2])->GetUTCTimeByIndex(0), 133000000000000);
    EXPECT_EQ(payloads[0], key->SaveToBytes());

    const auto probe = avi_test::Probe(path);
    if (!probe) GTEST_SKIP() << "ffprobe not available";
    EXPECT_EQ(probe->at("codec_tag_string"), "QRV1");
    EXPECT_EQ(probe->at("width"), "1024");
    EXPECT_EQ(probe->at("height"), "768");
    EXPECT_EQ(probe->at("nb_read_packets"), "3");
    const auto packets = avi_test::ProbePackets(path);
    ASSERT_TRUE(packets);
    // ffprobe lists size and flags of a packet; K marks a key frame, so the flag from AddRecord
    // has come through to an outside reader.
    EXPECT_EQ(*packets, (std::vector<std::string>{"100,K", "100,_", std::to_string(timeOnlySize) + ",_"}));
}

// Mixes records and a picture in one stream: the second and third frame must neither start the
// compressor again nor write another format.
TEST_F(AviWriterTest, TheFormatIsSetOnceByTheFirstFrameWhateverFollows) {
    const std::string path = Path("once.avi");
    {
        const AVICOMPRESSOPTIONS options = Options(QRV1);
        TQZAviWriter writer(16, 16, 15, true, path, &options);
        writer.Initialize();
        writer.AddRecord(RecordOfStreamSize(60, 1), true);
        // A black picture reads as an empty chunk to the own compressor; the format stays the records'.
        writer.AddBitmap(Filled(16, 16, Qt::black));
        writer.AddRecord(RecordOfStreamSize(60, 2), false);
        EXPECT_EQ(writer.FrameCount(), 3);
    }
    ASSERT_EQ(g_spy.Formats.size(), 1u);
    EXPECT_EQ(g_spy.Formats[0].biCompression, 0u);
    ASSERT_EQ(g_spy.Chunks.size(), 3u);
    // The picture reaches the compressor as bare pixels, 16 * 16 * 4 = 1024 bytes, without the
    // 8-byte head that goes before a record.
    EXPECT_EQ(g_spy.Chunks[1].size(), size_t(16 * 16 * 4));
    const auto dump = DumpAvi(path);
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->All("strf").size(), 1u);
    // The black picture keeps its place in the index, so the frame count of the file agrees with
    // the writer's.
    EXPECT_EQ(dump->All("idx1").size(), 3u);
}

TEST_F(AviWriterTest, AFirstRecordLargerThanAPictureOfTheWritersSizeIsStoredWhole) {
    // 8 x 6 x 4 = 192 bytes a picture; the first record of an export also carries its dependencies and the
    // camera's settings.
    const std::string path = Path("large.avi");
    IQZDataPtr record = RecordOfStreamSize(3000, 0x11);
    IQZDataPtr dependencies = record->SetNewQZData("FramesForDecode");
    // AddNewQZData hands the new entry back through `earlier`, which is then filled in place; the
    // record grows by about 2000 bytes.
    IQZDataPtr earlier;
    dependencies->AddNewQZData(earlier);
    earlier->Assign(RecordOfStreamSize(2000, 0x22));
    record->GetQZData("Configs")->SetString("Tracker", std::string(500, 'x'));
    // Measured after the additions, because they are part of what has to arrive. Over 5000 bytes
    // against a picture of 192 means that room for one picture would not hold the record.
    const int32_t size = record->GetStreamSize();
    ASSERT_GT(size, 5000);
    {
        const AVICOMPRESSOPTIONS options = Options(QRV1);
        TQZAviWriter writer(8, 6, 15, true, path, &options);
        writer.Initialize();
        writer.AddRecord(record, true);
    }
    const auto payloads = ChunkPayloads(path);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], record->SaveToBytes());
    const auto packets = avi_test::ProbePackets(path);
    if (!packets) GTEST_SKIP() << "ffprobe not available";
    EXPECT_EQ(*packets, (std::vector<std::string>{std::to_string(size) + ",K"}));
}

TEST_F(AviWriterTest, ABitmapIsFittedTopLeftOnItsTopLeftColourOrStretched) {
    // 4 x 3, red with a green top-left pixel; and 2 x 2 quadrants.
    QImage small = Filled(4, 3, Qt::red);
    small.setPixelColor(0, 0, Qt::green);
    QImage quadrants(2, 2, QImage::Format_RGB32);
    quadrants.setPixelColor(0, 0, Qt::red);
    quadrants.setPixelColor(1, 0, Qt::green);
    quadrants.setPixelColor(0, 1, Qt::blue);
    quadrants.setPixelColor(1, 1, Qt::white);
    const AVICOMPRESSOPTIONS options = Options(comptypeDIB);
    {
        // The fourth argument decides the fitting: false places the picture at its own size in the
        // top left corner, true stretches it to the writer's size.
        TQZAviWriter placed(8, 6, 15, false, Path("placed.avi"), &options);
        placed.Initialize(&small);
        TQZAviWriter stretched(8, 6, 15, true, Path("stretched.avi"), &options);
        stretched.Initialize(&quadrants);
    }
    const auto placed = ChunkPayloads(Path("placed.avi"));
    const auto stretched = ChunkPayloads(Path("stretched.avi"));
    ASSERT_EQ(placed.size(), 1u);
    ASSERT_EQ(stretched.size(), 1u);
    ASSERT_EQ(placed[0].size(), size_t(8 * 6 * 4));
    // Thirteen rows: six for the placed picture, one that stays black as a divider, six for the
    // stretched one, which therefore starts at y + 7.
    QImage picture(8, 12 + 1, QImage::Format_RGB32); // both pictures, one above the other, for a person
    picture.fill(Qt::black);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            // The corner pixel is green, the rest of the 4 x 3 picture red, and everything outside
            // takes the colour of the corner, so it is green again.
            const QColor expected = x == 0 && y == 0 ? Qt::green : x < 4 && y < 3 ? Qt::red : Qt::green;
            EXPECT_EQ(DibPixel(placed[0], 8, 6, x, y), expected) << "placed " << x << "," << y;
            // A source pixel covers 4 x 3 target pixels with hard edges: (5, 2) gives 5 / 4 = 1
            // and 2 / 3 = 0, the green pixel at the top right.
            const QColor quadrant = quadrants.pixelColor(x / 4, y / 3);
            EXPECT_EQ(DibPixel(stretched[0], 8, 6, x, y), quadrant) << "stretched " << x << "," << y;
            picture.setPixelColor(x, y, DibPixel(placed[0], 8, 6, x, y));
            picture.setPixelColor(x, y + 7, DibPixel(stretched[0], 8, 6, x, y));
        }
    std::error_code error;
    fs::create_directories(TestOutputDir(), error);
    picture.scaled(160, 260).save(
        QString::fromStdString((TestOutputDir() / "AviWriterFitting.png").string()));
}

TEST_F(AviWriterTest, InitializeReplacesAFileAndMakesItsMissingFolders) {
    const std::string existing = Path("existing.avi");
    // 5000 bytes are more than the new file needs: 2048 for the headers, 8 + 50 for the chunk and
    // 8 + 16 for its index make 2130. Old content not cut off would remain as a tail.
    std::ofstream(existing) << std::string(5000, 'x');
    const std::string nested = Path("a/b/c/nested.avi");
    for (const std::string& path : {existing, nested}) {
        {
            const AVICOMPRESSOPTIONS options = Options(QRV1);
            TQZAviWriter writer(16, 16, 15, true, path, &options);
            writer.Initialize();
            writer.AddRecord(RecordOfStreamSize(50, 1), true);
        }
        const auto dump = DumpAvi(path);
        ASSERT_TRUE(dump) << path;
        EXPECT_EQ(dump->All("idx1").size(), 1u) << path;
        EXPECT_EQ(dump->One("riff").Int("filesize"), int64_t(fs::file_size(path)));
    }
}

// Two writers are made and one is initialised, hence the counts 2, 1 and 2. The capture comes
// before the scope and is read after it, so that the destructors' lines are in it.
TEST_F(AviWriterTest, CreationInitializationAndDestructionAreLogged) {
    DebugLogCapture log;
    {
        TQZAviWriter unused(16, 16, 15, true, Path("unused.avi"), nullptr);
        TQZAviWriter writer(16, 16, 15, true, Path("logged.avi"), nullptr);
        writer.Initialize();
    }
    EXPECT_EQ(log.Count("AVIWriter created"), 2) << log.Text();
    EXPECT_EQ(log.Count("Initialize AVIWriter"), 1);
    EXPECT_EQ(log.Count("Destroying AVIWriter"), 2);
    EXPECT_FALSE(fs::exists(Path("unused.avi"))) << "a writer never initialised touches no file";
}

// Frames added too early are dropped without an exception: the counters stay at 0, no file appears
// and the compressor is not called.
TEST_F(AviWriterTest, NothingIsWrittenBeforeInitialize) {
    const std::string path = Path("never.avi");
    {
        const AVICOMPRESSOPTIONS options = Options(QRV1);
        TQZAviWriter writer(16, 16, 15, true, path, &options);
        writer.AddRecord(RecordOfStreamSize(50, 1), true);
        writer.AddBitmap(Filled(16, 16, Qt::red));
        writer.AddBitmap(Filled(16, 16, Qt::red), true); // forced, but there is no stream to write to
        EXPECT_EQ(writer.FrameCount(), 0);
        EXPECT_EQ(writer.TotalBytes(), 0);
        EXPECT_FALSE(writer.Initialized());
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(g_spy.Chunks.empty());
}

TEST_F(AviWriterTest, FailuresRaiseTheCatalogueTextWithoutACode) {
    // Checked first, so that a catalogue that did not load is reported as such and not as four
    // wrong messages below.
    ASSERT_EQ(LoadCatalogueText("_rsFailToAddFrameToAVI"), "Failed to add a frame to video.")
        << "the texts come from the catalogue";
    // A plain file where a folder would be needed. Making a-file/x.avi fails on any system,
    // whatever rights the test runs with.
    std::ofstream(Path("a-file")) << "x";
    struct Row {
        const char* Name;
        uint32_t Handler;
        int32_t Width;
        std::string FileName;
        bool Picture;
        const char* Text;
    };
    // The rows fail one stage later each time: file, compressor, format, frame. The text tells
    // which stage it was, since the code is 0 throughout.
    const Row rows[] = {
        {"file under a file", QRV1, 16, Path("a-file/x.avi"), false, "Failed to create video file."},
        {"no such compressor", mmioFOURCC('X', 'X', 'X', 'X'), 16, Path("x1.avi"), false,
         "Failed to create compressed video stream."},
        {"format the compressor refuses", kMJPG, 20000, Path("x2.avi"), false,
         "Failed to set video stream format."},
        {"a picture is no frame chunk", QRV1, 4, Path("x3.avi"), true, "Failed to add a frame to video."},
    };
    for (const Row& row : rows) {
        const AVICOMPRESSOPTIONS options = Options(row.Handler);
        // Outside the try block, so that the counters can be read after the failure and the
        // destructor of a failed writer runs as well.
        TQZAviWriter writer(row.Width, 4, 15, true, row.FileName, &options);
        try {
            writer.Initialize();
            // The picture is 4 * 4 * 4 = 64 bytes. The own compressor takes its first bytes for a
            // record's size and flags, which red pixels do not provide.
            if (row.Picture)
                writer.AddBitmap(Filled(row.Width, 4, Qt::red));
            else
                writer.AddRecord(RecordOfStreamSize(60, 1), true);
            ADD_FAILURE() << row.Name << ": no failure";
        } catch (const EQZAVIWriter& e) {
            EXPECT_EQ(e.Message(), row.Text) << row.Name;
            EXPECT_EQ(e.MessageCode(), 0) << row.Name;
        }
        EXPECT_EQ(writer.FrameCount(), 0) << row.Name;
        EXPECT_EQ(writer.TotalBytes(), 0) << row.Name;
    }
    // A failed Initialize leaves the writer uninitialised: later records are ignored.
    const AVICOMPRESSOPTIONS options = Options(QRV1);
    TQZAviWriter writer(16, 16, 15, true, Path("a-file/y.avi"), &options);
    EXPECT_THROW(writer.Initialize(), EQZAVIWriter);
    EXPECT_FALSE(writer.Initialized());
    // Throws nothing because a writer without a stream ignores frames, as it does before
    // Initialize.
    EXPECT_NO_THROW(writer.AddRecord(RecordOfStreamSize(60, 1), true));
    EXPECT_EQ(writer.FrameCount(), 0);
}

TEST_F(AviWriterTest, AFrameThatWouldTakeTheFilePast2GiBFailsAndTheFileKeepsTheFramesBefore) {
    // The limit is lowered for the test: headers 2048, two chunks of 8 + 100, their index 8 + 32.
    const TQZScopedAviFileSizeLimit sizeLimit(2048 + 2 * 108 + 8 + 32);
    const std::string path = Path("full.avi");
    {
        const AVICOMPRESSOPTIONS options = Options(QRV1);
        TQZAviWriter writer(16, 16, 15, true, path, &options);
        writer.Initialize();
        writer.AddRecord(RecordOfStreamSize(100, 1), true);
        writer.AddRecord(RecordOfStreamSize(100, 2), false);
        try {
            // Two frames and their index fill the limit of 2304 bytes exactly. A third needs 108
            // more for the chunk and 16 for its index entry, so it has to be refused before it is
            // written.
            writer.AddRecord(RecordOfStreamSize(100, 3), false);
            ADD_FAILURE() << "the third frame was written";
        } catch (const EQZAVIWriter& e) {
            EXPECT_EQ(e.Message(), "Failed to add a frame to video.");
        }
        EXPECT_EQ(writer.FrameCount(), 2);
        // The refused frame is not counted: 2 * 108 = 216.
        EXPECT_EQ(writer.TotalBytes(), 216);
    }
    const auto dump = DumpAvi(path);
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->All("idx1").size(), 2u);
    // The file may reach the limit itself, and the space for the index was kept free while frames
    // were added, so the file can still be completed.
    EXPECT_EQ(int64_t(fs::file_size(path)), 2048 + 2 * 108 + 8 + 32);
    const auto probe = avi_test::Probe(path);
    if (!probe) GTEST_SKIP() << "ffprobe not available";
    EXPECT_EQ(probe->at("nb_read_packets"), "2");
}

TEST_F(AviWriterTest, AFileThatCannotBeCompletedFailsTheCloseAndIsRemoved) {
    // Twenty records are accepted (gathered in memory); the disk is full before they reach the file.
    const std::string path = Path("full-disk.avi");
    const AVICOMPRESSOPTIONS options = Options(QRV1);
    TQZAviWriter writer(16, 16, 15, true, path, &options);
    writer.Initialize();
    // Twenty chunks of 8 + 1000 bytes need 20160 bytes besides the headers, far more than the 5000
    // allowed below.
    for (int i = 0; i < 20; ++i)
        writer.AddRecord(RecordOfStreamSize(1000, uint8_t(i)), i == 0);
    EXPECT_EQ(writer.FrameCount(), 20);
    // Set after the records were accepted, so the failure can come from nowhere but the close.
    const TQZScopedAviWriteLimit diskFull(2048 + 5 * 1000);
    try {
        // Called explicitly because an exception can reach the caller from here; a destructor
        // could not report the loss that way.
        writer.Close();
        ADD_FAILURE() << "a file without its frames was reported complete";
    } catch (const EQZAVIWriter& e) {
        EXPECT_EQ(e.Message(), "Failed to add a frame to video.");
    }
    EXPECT_FALSE(fs::exists(path)) << "no half file passes for the export";
    EXPECT_NO_THROW(writer.Close()) << "closed once";
}

TEST_F(AviWriterTest, CheckCodecSupportIsTrueOnlyForTheOwnCompressor) {
    struct Row {
        const char* Name;
        uint32_t Type;
        uint32_t Handler;
        bool Supported;
    };
    // Both codes have to fit: QRV1 under the stream type fails just like another compressor under
    // the right type.
    const Row rows[] = {
        {"QRV1", ICTYPE_VIDEO, QRV1, true},
        {"MJPG", ICTYPE_VIDEO, kMJPG, false},
        {"DIB", ICTYPE_VIDEO, comptypeDIB, false},
        {"no compressor", 0, 0, false},
        {"not installed", ICTYPE_VIDEO, mmioFOURCC('X', 'V', 'I', 'D'), false},
        {"still of stream type", streamtypeVIDEO, QRV1, false},
    };
    for (const Row& row : rows) {
        // Options() fills in ICTYPE_VIDEO, so the type of the row is set afterwards.
        AVICOMPRESSOPTIONS options = Options(row.Handler);
        options.fccType = row.Type;
        EXPECT_EQ(CheckCodecSupport(&options, QRV1, 0, 0), row.Supported) << row.Name;
    }
    EXPECT_FALSE(CheckCodecSupport(nullptr, QRV1, 0, 0));
    const AVICOMPRESSOPTIONS mjpg = Options(kMJPG);
    EXPECT_FALSE(CheckCodecSupport(&mjpg, BI_RGB, 1, 32)) << "no size: nothing to compress";
    // The check may open a driver to ask it; none may stay open after the answer.
    EXPECT_EQ(QRV1PlainDriverOpenInstances(), 0);
}

// Moves the user's data folder into the test's own folder, so that the probe file of the dialog is
// not made among the real user's data.
class ChooseVideoCompressorTest : public AviWriterTest {
  protected:
    void SetUp() override {
        AviWriterTest::SetUp();
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after setenv.
        const char* old = std::getenv("XDG_DATA_HOME");
        m_oldDataHome = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_DATA_HOME", (m_folder / "data").c_str(), 1);
        // Run again after the variable has changed, so that the new folder is taken up; TearDown
        // does the same once the old value is back.
        SysUtilsInit(akClient);
    }
    void TearDown() override {
        // A variable that was not set is removed and not set to an empty text, which would be a
        // different environment for later tests.
        if (m_oldDataHome)
            setenv("XDG_DATA_HOME", m_oldDataHome->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        SysUtilsInit(akClient);
        AviWriterTest::TearDown();
    }
    std::optional<std::string> m_oldDataHome;
};

TEST_F(ChooseVideoCompressorTest, TheChoiceIsKeptOnOkAndTheProbeFileIsGoneEitherWay) {
    const fs::path probe = fs::path(GetUserAppDataDir()) / "Temp.avi";
    bool probeExistedWhileShown = false;

    AVICOMPRESSOPTIONS options;
    // Registered before the call, because ChooseVideoCompressor does not return until the dialog
    // is closed; the function given here works the dialog meanwhile.
    WhenShown<TQZAviSaveOptionsDialog>([&](TQZAviSaveOptionsDialog* dialog) {
        probeExistedWhileShown = fs::exists(probe);
        EXPECT_TRUE(dialog->SelectCompressor(kMJPG));
        // The box shows percent, the option counts in hundredths of a percent: 60 becomes 6000.
        dialog->findChild<QSpinBox*>("Quality")->setValue(60);
        EXPECT_FALSE(dialog->findChild<QCheckBox*>("KeyFrameCheck")->isEnabled())
            << "MJPEG has no key-frame choice";
        SaveWidgetPng(dialog, "ChooseVideoCompressor");
        dialog->accept();
    });
    EXPECT_TRUE(ChooseVideoCompressor(nullptr, 320, 240, options));
    EXPECT_TRUE(probeExistedWhileShown);
    EXPECT_FALSE(fs::exists(probe));
    EXPECT_EQ(options.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(options.fccHandler, kMJPG);
    EXPECT_EQ(options.dwQuality, 6000u);
    EXPECT_EQ(options.dwFlags & AVICOMPRESSF_VALID, AVICOMPRESSF_VALID);

    // Cancelled: the options keep what they held, apart from the type.
    AVICOMPRESSOPTIONS cancelled = Options(QRV1);
    // A type that CheckCodecSupport does not accept. It is corrected even on cancel, so the old
    // choice of QRV1 passes the check at the end.
    cancelled.fccType = streamtypeVIDEO;
    cancelled.dwQuality = 1234;
    WhenShown<TQZAviSaveOptionsDialog>([&](TQZAviSaveOptionsDialog* dialog) {
        EXPECT_EQ(dialog->findChild<QComboBox*>("Compressor")->currentText(), "Quorvane Video Codec");
        // Selected and then rejected, to show that a choice made in the dialog does not reach the
        // options without OK.
        dialog->SelectCompressor(kMJPG);
        dialog->reject();
    });
    EXPECT_FALSE(ChooseVideoCompressor(nullptr, 320, 240, cancelled));
    EXPECT_FALSE(fs::exists(probe));
    EXPECT_EQ(cancelled.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(cancelled.fccHandler, QRV1);
    EXPECT_EQ(cancelled.dwQuality, 1234u);
    // The answer feeds the pass-through decision.
    EXPECT_TRUE(CheckCodecSupport(&cancelled, QRV1, 0, 0));
    EXPECT_FALSE(CheckCodecSupport(&options, QRV1, 0, 0));
}

} // namespace

} // namespace QZAviWriter_test
