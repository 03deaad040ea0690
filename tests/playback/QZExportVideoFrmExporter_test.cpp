// The video exporter end to end: one camera's frames of the test stream become pictures, numbered pictures,
// a picture AVI that ffmpeg decodes, a pass-through AVI or a virtual-camera file, and the live adapter.
#include "playback/export/QZExportVideoFrm.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>

#include "foundation/QZDebugLog.h"
#include "foundation/QZStreams.h"
#include "platform/codec/QZCodecManager.h"
#include "platform/codec/QZQRV1PlainDriver.h"
#include "playback/export/QZAviWriter.h"
#include "playback/export/QZLiveVideoExporter.h"
#include "tests/playback/AviTestSupport.h"
#include "testserver/QZTestStreams.h"
#include "video/core/QZMotionInfo.h"
#include "tests/QZTestOutput.h"
#include "tests/support/QZTestWait.h"

namespace QZExportVideoFrmExporter_test {
namespace {

namespace fs = std::filesystem;

constexpr TGUID kSite{0x31, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr TGUID kCamera{0x32, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr TGUID kMotion{0x40, 0x1, 0x1, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr TGUID kStranger{0x41, 0x1, 0x1, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr uint32_t kMJPG = mmioFOURCC('M', 'J', 'P', 'G');
const TUTCTime kT0 = 13400000000000;

IQZDataPtr Tree(const std::string& key, int32_t value) {
    IQZDataPtr tree = CreateQZData();
    tree->SetInteger(key, value);
    return tree;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A virtual-camera file read back tree after tree.
std::vector<IQZDataPtr> ReadTrees(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    TReadOnlyBufferStream stream(bytes.data(), bytes.size());
    std::vector<IQZDataPtr> trees;
    while (stream.Position() < stream.Size()) {
        IQZDataPtr tree = CreateQZData();
        tree->LoadFromStream(stream);
        trees.push_back(tree);
    }
    return trees;
}

// One frame record of a pass-through AVI: its chunk flags and the record.
struct TChunk {
    int64_t Flags = -1;
    IQZDataPtr Record;
};

std::vector<TChunk> ReadChunks(const std::string& path) {
    std::vector<TChunk> chunks;
    const auto dump = avi_test::DumpAvi(path);
    if (!dump) return chunks;
    const auto index = dump->All("idx1");
    const auto found = dump->All("chunk");
    const std::vector<uint8_t> bytes = ReadFile(path);
    for (size_t i = 0; i < found.size(); ++i) {
        const size_t at = size_t(found[i].Int("at")) + 8;
        const size_t size = size_t(found[i].Int("size"));
        if (at + size > bytes.size()) break;
        TChunk chunk;
        chunk.Flags = i < index.size() ? index[i].Int("flags") : -1;
        // The compressor stores the record as the frame.
        chunk.Record = CreateQZData();
        chunk.Record->LoadFromBytes(
            std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + size)));
        chunks.push_back(chunk);
    }
    return chunks;
}

std::vector<TUTCTime> DependencyTimes(const IQZDataPtr& record) {
    std::vector<TUTCTime> times;
    if (!record->Exists("FramesForDecode")) return times;
    const IQZDataPtr list = record->GetQZData("FramesForDecode");
    for (int32_t i = 0; i < list->GetCount(); ++i)
        times.push_back(list->GetQZDataByIndex(i)->GetUTCTime("ImageTime", 0));
    return times;
}

class VideoExporterTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedVideoExporterHooks> m_scopedVideoExporterHooks;
    static void SetUpTestSuite() {
        if (!QGuiApplication::instance()) {
            static int argc = 1;
            static char name[] = "test";
            static char* argv[] = {name, nullptr};
            static QGuiApplication app(argc, argv);
        }
    }

    void SetUp() override {
        m_folder = fs::path(testing::TempDir()) / ("video_exporter_" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_driverFolder.emplace(m_folder.string()); // no driver library there
        ICRestoreDefaultDrivers();
        ICInstall(ICTYPE_VIDEO, QRV1, &QRV1PlainDriverProc);
        TQZVideoExporterHooks hooks;
        hooks.DecodePixelFormat = [] { return int32_t(2); };
        m_scopedVideoExporterHooks.emplace(hooks);

        IQZDataPtr record = CreateQZData();
        record->SetGUID("CameraID", kCamera);
        record->SetString("Name", "Gate 1");
        camera = MakeClientCamera<TQZBaseClientCamera>(record, kSite);
        camera->AddDetector(std::make_shared<TQZCameraDetector>(kSite, kCamera, kMotion, true,
                                                                "TQZMotionDetector", "Motion", "", ltSystem,
                                                                ctSystemCamera, nullptr));
        groups = Groups(320, 240);
    }

    void TearDown() override {
        QZDebugOptions.Client.DontPaintLabelToExportedImages = false;
        m_driverFolder.reset();
        ICRestoreDefaultDrivers();
        fs::remove_all(m_folder);
    }

    // The test stream's H.264 groups at that size as video frames: every frame refers to the one before it,
    // times 40 ms apart from kT0 (offset by the size, so frames of two sizes never share a time).
    static std::vector<std::vector<IQZVideoFramePtr>> Groups(int32_t width, int32_t height) {
        std::vector<std::vector<IQZVideoFramePtr>> result;
        const auto encoded = TestStreamFrames(TQZTestStreamFormat::H264, width, height);
        IQZVideoFramePtr key, previous;
        TUTCTime time = kT0 + width;
        for (const TQZTestEncodedFrame& e : *encoded) {
            IQZVideoFramePtr frame = CreateVideoFrame();
            if (e.KeyFrame) key = previous = nullptr;
            frame->Assign(e.KeyFrame, e.ReferenceFrame, true, e.Frame, key, previous);
            SetVideoFrameImageTime(frame, time += 40);
            frame->AddMotionInfo(kMotion, Tree("Level", 7));
            frame->AddMotionInfo(kStranger, Tree("Level", 9));
            if (e.KeyFrame) {
                key = frame;
                result.emplace_back();
            }
            result.back().push_back(frame);
            previous = frame;
        }
        return result;
    }

    std::string Path(const std::string& name) const { return (m_folder / name).string(); }

    static AVICOMPRESSOPTIONS Compression(uint32_t handler) {
        AVICOMPRESSOPTIONS options;
        options.fccType = ICTYPE_VIDEO;
        options.fccHandler = handler;
        return options;
    }

    TQZExportVideoOptions Options(TQZExportKind kind, const std::string& name) const {
        TQZExportVideoOptions options;
        options.Kind = kind;
        options.FPS = 25;
        options.ScaleDown = 1;
        options.JPEGQuality = 90;
        options.OutputName = Path(name);
        return options;
    }

    fs::path m_folder;
    std::optional<TQZScopedCodecDriverFolder> m_driverFolder;
    TQZBaseClientCameraPtr camera;
    std::vector<std::vector<IQZVideoFramePtr>> groups;
};

// ---------------------------------------------------------------------------------------------------------
// Pictures

TEST_F(VideoExporterTest, NumberedPicturesFromTheStartCounterWithTimeStamps) {
    TQZExportVideoOptions options = Options(ekFrames, "frames");
    options.StartCounter = 5;
    options.IncludeTimeStamp = true;
    options.FrameExtension = ".jpg";
    fs::create_directories(options.OutputName);
    const auto& g = groups[0];
    {
        TQZVideoExporter exporter(camera, options, nullptr, false);
        EXPECT_EQ(exporter.AddFirstFrame(g[0], g[0]), efrTaken);
        EXPECT_EQ(exporter.AddNextFrame(g[1], g[0], false), efrTaken);
        EXPECT_EQ(exporter.AddNextFrame(g[2], g[0], false), efrTaken);
        EXPECT_EQ(exporter.FrameCount(), 3);
    }
    // The third picture is number 7, named with its frame's time in milliseconds.
    const std::string third =
        options.OutputName + "/000000000007_" + std::to_string(g[2]->GetImageTime()) + "_.jpg";
    ASSERT_TRUE(fs::exists(third)) << third;
    EXPECT_TRUE(
        fs::exists(options.OutputName + "/000000000005_" + std::to_string(g[0]->GetImageTime()) + "_.jpg"));
    EXPECT_EQ(std::distance(fs::directory_iterator(options.OutputName), fs::directory_iterator()), 3);
    const QImage picture(QString::fromStdString(third));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(320, 240));
}

TEST_F(VideoExporterTest, SinglePictureCarriesTheLabelUnlessTheDebugOptionIsOn) {
    const auto& g = groups[0];
    auto exportOne = [&](const std::string& name) {
        TQZVideoExporter exporter(camera, Options(ekSingleFrame, name), nullptr, false);
        EXPECT_EQ(exporter.AddFrame(g[3], g[0], false), efrTaken);
        return QImage(QString::fromStdString(Path(name)));
    };
    const QImage labelled = exportOne("labelled.png");
    QZDebugOptions.Client.DontPaintLabelToExportedImages = true;
    const QImage plain = exportOne("plain.png");
    ASSERT_FALSE(labelled.isNull());
    ASSERT_EQ(labelled.size(), plain.size());
    // Above the label both are the same picture; in the lower left corner the label darkens it and writes
    // white text.
    EXPECT_EQ(labelled.copy(0, 0, 320, 200), plain.copy(0, 0, 320, 200));
    int32_t changed = 0, text = 0;
    for (int32_t y = 215; y < 240; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            if (labelled.pixel(x, y) != plain.pixel(x, y)) ++changed;
            // The box darkens the picture; only the white text makes it brighter.
            if (qGray(labelled.pixel(x, y)) > qGray(plain.pixel(x, y)) + 40) ++text;
        }
    EXPECT_GT(changed, 60 * 25 / 2);
    EXPECT_GT(text, 10);
    std::error_code error;
    fs::create_directories(TestOutputDir(), error);
    labelled.save(QString::fromStdString((TestOutputDir() / "ExportedPicture.png").string()));
}

TEST_F(VideoExporterTest, PictureAviDecodesWithFfmpegAtTheScaledDownSize) {
    if (!avi_test::HasProgram("ffprobe") || !avi_test::HasProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    TQZExportVideoOptions options = Options(ekVideo, "out/video.avi");
    options.ScaleDown = 2;
    const AVICOMPRESSOPTIONS compression = Compression(kMJPG);
    int32_t count = 0;
    {
        TQZVideoExporter exporter(camera, options, &compression, false);
        bool first = true;
        for (const auto& group : groups)
            for (const auto& frame : group) {
                EXPECT_EQ(exporter.AddFrame(frame, group[0], first), efrTaken);
                first = false;
                ++count;
            }
        ASSERT_NE(exporter.GetCompressOptions(), nullptr);
        EXPECT_EQ(exporter.GetCompressOptions()->fccHandler, kMJPG);
        EXPECT_FALSE(exporter.IsFileLimitReached());
    }
    const auto probe = avi_test::Probe(options.OutputName);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->at("codec_name"), "mjpeg");
    EXPECT_EQ(probe->at("width"), "160");
    EXPECT_EQ(probe->at("height"), "120");
    EXPECT_EQ(probe->at("nb_read_packets"), std::to_string(count));
    const auto decoded = avi_test::DecodeRGB24(options.OutputName);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), size_t(count) * 160 * 120 * 3) << "every picture decodes";
}

// The MJPG compressor's own colour conversion: pure and mixed colours, an odd size (the last column and row
// stand alone), read back by ffmpeg.
TEST_F(VideoExporterTest, PictureColoursSurviveTheMJPGCompressor) {
    if (!avi_test::HasProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const std::vector<QColor> colours = {Qt::blue,  Qt::red,   Qt::green,
                                         Qt::white, Qt::black, QColor(128, 64, 200)};
    const std::string path = Path("colours.avi");
    AVICOMPRESSOPTIONS compression = Compression(kMJPG);
    compression.dwQuality = 9000;
    {
        TQZAviWriter writer(33, 17, 15, true, path, &compression);
        for (const QColor& colour : colours) {
            QImage picture(33, 17, QImage::Format_RGB32);
            picture.fill(colour);
            if (writer.Initialized())
                writer.AddBitmap(picture);
            else
                writer.Initialize(&picture);
        }
    }
    const auto rgb = avi_test::DecodeRGB24(path);
    ASSERT_TRUE(rgb);
    ASSERT_EQ(rgb->size(), colours.size() * 33 * 17 * 3);
    for (size_t i = 0; i < colours.size(); ++i)
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{16, 8}, std::pair{32, 16}}) {
            const size_t at = (i * 33 * 17 + size_t(y) * 33 + size_t(x)) * 3;
            EXPECT_NEAR(int(uint8_t((*rgb)[at])), colours[i].red(), 12) << i << " at " << x << "," << y;
            EXPECT_NEAR(int(uint8_t((*rgb)[at + 1])), colours[i].green(), 12) << i;
            EXPECT_NEAR(int(uint8_t((*rgb)[at + 2])), colours[i].blue(), 12) << i;
        }
}

TEST_F(VideoExporterTest, ResultCodes) {
    const auto& g = groups[0];
    const AVICOMPRESSOPTIONS compression = Compression(kMJPG);

    // The frame limit answers 2 on the picture that reaches it.
    {
        TQZExportVideoOptions options = Options(ekVideo, "limit.avi");
        options.FrameLimit = 3;
        TQZVideoExporter exporter(camera, options, &compression, false);
        EXPECT_EQ(exporter.AddFrame(g[0], g[0], true), efrTaken);
        EXPECT_EQ(exporter.AddFrame(g[1], g[0], false), efrTaken);
        EXPECT_EQ(exporter.AddFrame(g[2], g[0], false), efrLimitReached);
    }
    // A first non-key frame without its key frame: 3, and the virtual-camera file gets no record.
    {
        TQZVideoExporter exporter(camera, Options(ekVirtualCamera, "nokey.qvc3"), nullptr, false);
        EXPECT_EQ(exporter.AddFirstFrame(g[2], nullptr), efrNoPicture);
    }
    EXPECT_EQ(ReadTrees(Path("nokey.qvc3")).size(), 1u) << "the header alone";
    // No frame, or a file that cannot be made: 1.
    {
        TQZVideoExporter exporter(camera, Options(ekVideo, "none.avi"), &compression, false);
        EXPECT_EQ(exporter.AddFirstFrame(nullptr, nullptr), efrFailed);
        TQZVideoExporter blocked(camera, Options(ekVirtualCamera, "missing/folder/x.qvc3"), nullptr, false);
        EXPECT_EQ(blocked.AddFirstFrame(g[0], g[0]), efrFailed);
        EXPECT_FALSE(blocked.Initialized());
    }
}

// A resolution change refuses the frame with 0 and asks for a new file for good, also without a split
// limit; the file keeps the frames before it.
TEST_F(VideoExporterTest, ResolutionChangeAsksForANewFileForGood) {
    if (!avi_test::HasProgram("ffprobe")) GTEST_SKIP() << "no ffprobe";
    const auto cif = Groups(352, 288);
    const auto& g = groups[0];
    const AVICOMPRESSOPTIONS compression = Compression(kMJPG);
    for (int32_t limit : {0, 2032}) {
        TQZExportVideoOptions options = Options(ekVideo, "change_" + std::to_string(limit) + ".avi");
        options.SplitLimitMB = limit;
        {
            TQZVideoExporter exporter(camera, options, &compression, false);
            EXPECT_FALSE(exporter.IsFileLimitReached()) << "nothing written yet";
            EXPECT_EQ(exporter.AddFrame(g[0], g[0], true), efrTaken);
            EXPECT_EQ(exporter.AddFrame(g[1], g[0], false), efrTaken);
            EXPECT_FALSE(exporter.IsFileLimitReached());
            EXPECT_EQ(exporter.AddFrame(cif[0][0], cif[0][0], false), efrTaken);
            EXPECT_TRUE(exporter.IsFileLimitReached()) << "limit " << limit;
            EXPECT_EQ(exporter.AddFrame(g[2], g[0], false), efrTaken) << "refused as well";
            EXPECT_TRUE(exporter.IsFileLimitReached());
            EXPECT_EQ(exporter.FrameCount(), 2);
        }
        const auto probe = avi_test::Probe(options.OutputName);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->at("width"), "320");
        EXPECT_EQ(probe->at("nb_read_packets"), "2");
    }
}

// The split limit counts MiB of the file's frames: uncompressed 320 x 240 pictures are 300 KiB each, so
// the fourth one passes 1 MiB.
TEST_F(VideoExporterTest, SplitLimitCountsMebibytesOfTheWrittenFile) {
    TQZExportVideoOptions options = Options(ekVideo, "split.avi");
    options.SplitLimitMB = 1;
    const AVICOMPRESSOPTIONS compression = Compression(comptypeDIB);
    TQZVideoExporter exporter(camera, options, &compression, false);
    const auto& g = groups[0];
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(exporter.IsFileLimitReached()) << i;
        EXPECT_EQ(exporter.AddFrame(g[i], g[0], i == 0), efrTaken);
    }
    EXPECT_TRUE(exporter.IsFileLimitReached());
}

// ---------------------------------------------------------------------------------------------------------
// Pass-through and virtual-camera files

class PassThroughExportTest : public VideoExporterTest {
  protected:
    // The records written by a sequence of calls on a pass-through exporter.
    std::vector<TChunk> Run(const std::string& name, const std::function<void(TQZVideoExporter&)>& calls) {
        const AVICOMPRESSOPTIONS compression = Compression(QRV1);
        {
            TQZVideoExporter exporter(camera, Options(ekVideo, name), &compression, true);
            calls(exporter);
        }
        return ReadChunks(Path(name));
    }
};

TEST_F(PassThroughExportTest, FirstKeyFrameIsQueuedAndFlushedAsAKeyChunk) {
    const auto& g = groups[0];
    int64_t count = -1;
    const auto chunks = Run("key.avi", [&](TQZVideoExporter& e) {
        EXPECT_EQ(e.AddFirstFrame(g[0], g[0]), efrTaken);
        EXPECT_TRUE(e.Initialized());
        e.FlushPendingFrames();
        count = e.FrameCount();
    });
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].Flags, 16);
    EXPECT_EQ(chunks[0].Record->GetUTCTime("ImageTime", 0), g[0]->GetImageTime());
    EXPECT_TRUE(DependencyTimes(chunks[0].Record).empty());
    EXPECT_EQ(count, 1) << "the key frame is counted once";
}

TEST_F(PassThroughExportTest, FlushWritesTheLastFrameWithTheQueuedOnesBeforeIt) {
    const auto& a = groups[0];
    const auto& b = groups[1];
    const auto chunks = Run("queue.avi", [&](TQZVideoExporter& e) {
        e.AddFirstFrame(a[0], a[0]);
        e.AddNextFrame(a[1], a[0], true);
        e.AddNextFrame(a[2], a[0], true);
        e.FlushPendingFrames();
        // A frame whose key frame was never queued brings it in front of itself.
        e.AddNextFrame(b[2], b[0], true);
        e.FlushPendingFrames();
        e.FlushPendingFrames(); // nothing left
        e.AddTimeOnlyFrame(kT0 + 99999);
    });
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].Flags, 16) << "its frames start with the key frame";
    EXPECT_EQ(chunks[1].Flags, 16) << "its frames start with the key frame";
    EXPECT_EQ(chunks[0].Record->GetUTCTime("ImageTime", 0), a[2]->GetImageTime());
    EXPECT_EQ(DependencyTimes(chunks[0].Record),
              (std::vector<TUTCTime>{a[0]->GetImageTime(), a[1]->GetImageTime()}));
    EXPECT_EQ(chunks[1].Record->GetUTCTime("ImageTime", 0), b[2]->GetImageTime());
    EXPECT_EQ(DependencyTimes(chunks[1].Record),
              (std::vector<TUTCTime>{b[0]->GetImageTime(), b[1]->GetImageTime()}))
        << "the key frame and the frame the first one of its group is predicted from";
    EXPECT_EQ(chunks[2].Flags, 0);
    EXPECT_EQ(chunks[2].Record->GetCount(), 1) << "a time-only record";
    EXPECT_EQ(chunks[2].Record->GetUTCTimeByIndex(0), kT0 + 99999);

    // Detector information: the first record built (the key frame inside the first chunk) lists the camera's
    // entries; the others name the frame's own detectors.
    const IQZDataPtr key = chunks[0].Record->GetQZData("FramesForDecode")->GetQZDataByIndex(0);
    const IQZDataPtr firstInfos = key->GetQZData("MotionInfos");
    ASSERT_EQ(firstInfos->GetCount(), 1);
    EXPECT_EQ(firstInfos->GetQZData(GUIDToName(kMotion))->GetString("Class", ""), "TQZMotionDetector");
    const IQZDataPtr later = chunks[1].Record->GetQZData("MotionInfos");
    EXPECT_EQ(later->GetQZData(GUIDToName(kStranger))->GetString("DisplayName", ""), "Unknow detector");
    EXPECT_EQ(later->GetQZData(GUIDToName(kMotion))->GetString("DisplayName", ""), "Motion");
    EXPECT_EQ(chunks[0].Record->GetString("CameraName", ""), "Gate 1");
}

TEST_F(PassThroughExportTest, EveryChunkThatDecodesAloneIsFlaggedAsAKeyFrameAndNoOther) {
    // An export's run over sparse key frames: the first locate's key frame is queued and travels inside the
    // next chunk's frames for decoding; later chunks carry one frame each until the next group starts.
    const auto& a = groups[0];
    const auto& b = groups[1];
    ASSERT_GE(a.size(), 4u);
    ASSERT_GE(b.size(), 3u);
    const auto chunks = Run("sparse.avi", [&](TQZVideoExporter& e) {
        e.AddFirstFrame(a[0], a[0]);
        for (size_t i = 1; i < 4; ++i) {
            e.AddNextFrame(a[i], a[0], true);
            e.FlushPendingFrames();
        }
        for (size_t i = 0; i < 3; ++i) {
            e.AddNextFrame(b[i], b[0], true);
            if (i > 0) e.FlushPendingFrames();
        }
    });
    std::set<TUTCTime> keyTimes;
    for (const auto& group : groups)
        keyTimes.insert(group.front()->GetImageTime());
    // A chunk decodes alone when the first of its frames (those for decoding, then its own) is a key frame.
    auto alone = [&](const IQZDataPtr& record) {
        const std::vector<TUTCTime> dependencies = DependencyTimes(record);
        if (!record->Exists("Frame")) return false; // a time-only record
        return keyTimes.count(dependencies.empty() ? record->GetUTCTime("ImageTime", 0)
                                                   : dependencies.front()) > 0;
    };
    ASSERT_EQ(chunks.size(), 5u);
    int firstFlagged = -1, firstAlone = -1;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const bool flagged = chunks[i].Flags == 16;
        EXPECT_EQ(flagged, alone(chunks[i].Record)) << "chunk " << i;
        if (flagged && firstFlagged < 0) firstFlagged = int(i);
        if (alone(chunks[i].Record) && firstAlone < 0) firstAlone = int(i);
    }
    ASSERT_GE(firstAlone, 0);
    EXPECT_EQ(firstFlagged, firstAlone);
    EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](const TChunk& c) { return c.Flags == 16; }), 2)
        << "one chunk for each group";
}

TEST_F(PassThroughExportTest, ASlotWithoutAFrameWritesTheQueuedFramesBeforeAnyTimeOnlyRecord) {
    // The export's first frame comes with the locate, before its first slot; a slot that shows nothing new
    // must not put a record without picture in front of it (the file would start black).
    const auto& g = groups[0];
    const auto chunks = Run("slots.avi", [&](TQZVideoExporter& e) {
        EXPECT_EQ(e.AddFirstFrame(g[0], g[0]), efrTaken);
        e.AddTimeOnlyFrame(kT0 + 1000);
        e.AddTimeOnlyFrame(kT0 + 1040);
        e.AddNextFrame(g[1], g[0], false);
        e.AddTimeOnlyFrame(kT0 + 1080);
    });
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].Flags, 16);
    EXPECT_EQ(chunks[0].Record->GetUTCTime("ImageTime", 0), g[0]->GetImageTime());
    EXPECT_EQ(chunks[1].Record->GetCount(), 1) << "then a time-only record";
    EXPECT_EQ(chunks[1].Record->GetUTCTimeByIndex(0), kT0 + 1040);
    EXPECT_EQ(chunks[2].Record->GetUTCTime("ImageTime", 0), g[1]->GetImageTime());
}

TEST_F(PassThroughExportTest, FirstNonKeyFrameIsWrittenByItsStepWithItsChainOldestFirst) {
    // An export whose range starts inside a group: the first frame comes with the locate, and its step shows
    // nothing new (a slot without a frame). That step writes the first frame, the next step the next frame:
    // one chunk a step, none of the time alone, none late.
    const auto& g = groups[0];
    const auto chunks = Run("chain.avi", [&](TQZVideoExporter& e) {
        EXPECT_EQ(e.AddFirstFrame(g[3], g[0]), efrTaken);
        e.AddTimeOnlyFrame(g[3]->GetImageTime());
        e.AddNextFrame(g[4], g[0], false);
        e.FlushPendingFrames();
    });
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Flags, 16);
    EXPECT_EQ(chunks[0].Record->GetUTCTime("ImageTime", 0), g[3]->GetImageTime());
    EXPECT_EQ(DependencyTimes(chunks[0].Record),
              (std::vector<TUTCTime>{g[0]->GetImageTime(), g[1]->GetImageTime(), g[2]->GetImageTime()}));
    EXPECT_EQ(chunks[1].Record->GetUTCTime("ImageTime", 0), g[4]->GetImageTime());
    EXPECT_TRUE(DependencyTimes(chunks[1].Record).empty()) << "its key frame was written already";
}

// The tree the exporter builds for a record after a file's first, for comparison with its direct form.
IQZDataPtr LaterRecordTree(const IQZVideoFramePtr& frame, const std::string& site, const std::string& camera,
                           const std::vector<IQZVideoFramePtr>* dependencies,
                           const TQZExportDetectorSource& source, TUTCTime decodedBefore) {
    IQZDataPtr record = BuildExportFrameRecord(frame, site, camera, nullptr, decodedBefore);
    if (dependencies) {
        record->SetUTCTime("ReferenceFrameTime",
                           ExportRecordReferenceTime(frame, dependencies, decodedBefore));
        IQZDataPtr list = CreateQZData();
        for (const IQZVideoFramePtr& dependency : *dependencies) {
            list->AddQZData(LaterRecordTree(dependency, site, camera, nullptr, source, decodedBefore));
            decodedBefore = dependency->GetImageTime();
        }
        record->SetQZData("FramesForDecode", list);
    }
    AddExportDetectorInfo(record, frame, source, false);
    return record;
}

TEST_F(PassThroughExportTest, LaterRecordsWrittenDirectlyAreTheBytesOfTheirTrees) {
    const auto& g = groups[0];
    const TQZExportDetectorSource source = GetExportDetectorSource(camera);
    IQZVideoFramePtr bare = CreateVideoFrame(); // no payload, no reference, no detectors
    SetVideoFrameImageTime(bare, kT0 + 5);
    IQZVideoFramePtr noInfos = CreateVideoFrame();
    noInfos->Assign(false, true, true, g[1]->GetFrame(), g[0], g[0]);
    SetVideoFrameImageTime(noInfos, kT0 + 7);
    const std::vector<IQZVideoFramePtr> none;
    const std::vector<IQZVideoFramePtr> chain{g[0], g[1], g[2]};
    const std::vector<IQZVideoFramePtr> mixed{bare, noInfos};
    struct Row {
        const char* Name;
        IQZVideoFramePtr Frame;
        const std::vector<IQZVideoFramePtr>* Dependencies;
        std::string Site, Camera;
        TUTCTime DecodedBefore;
    };
    const Row rows[] = {
        {"key frame, no list", g[0], nullptr, "Site", "Gate 1", 0},
        {"empty list", g[3], &none, "Site", "Gate 1", g[2]->GetImageTime()},
        {"chain", g[3], &chain, "", "Tor \xc3\xa4", 0},
        {"bare frames", noInfos, &mixed, std::string(300, 's'), "", kT0 + 3},
        {"bare frame alone", bare, nullptr, "Site", "Gate 1", 0},
    };
    for (const Row& row : rows) {
        TMemoryStream expected;
        LaterRecordTree(row.Frame, row.Site, row.Camera, row.Dependencies, source, row.DecodedBefore)
            ->SaveToStream(expected);
        std::vector<uint8_t> actual{0xAB}; // appended after what is there
        AppendLaterExportFrameRecord(actual, row.Frame, row.Site, row.Camera, row.Dependencies, source,
                                     row.DecodedBefore);
        ASSERT_EQ(actual.size(), size_t(expected.Size()) + 1) << row.Name;
        EXPECT_EQ(actual[0], 0xAB) << row.Name;
        EXPECT_EQ(std::memcmp(actual.data() + 1, expected.Memory(), actual.size() - 1), 0) << row.Name;
    }
}

// Frames as a playback delivers them may know nothing of the frames before them (a locate hands over the
// group without linking it): each record still names the frame a player decoded just before it, so a player
// continues from that frame instead of going back to the key frame.
TEST_F(PassThroughExportTest, RecordsReferToTheFrameWrittenBeforeThemAlsoWhenTheFramesKnowNoReference) {
    const auto& g = groups[0];
    std::vector<IQZVideoFramePtr> bare;
    for (size_t i = 0; i < 6; ++i) {
        IQZVideoFramePtr frame = CreateVideoFrame();
        frame->Assign(i == 0, true, true, g[i]->GetFrame(), nullptr, nullptr);
        SetVideoFrameImageTime(frame, g[i]->GetImageTime());
        bare.push_back(frame);
    }
    const auto chunks = Run("bare.avi", [&](TQZVideoExporter& e) {
        e.AddFirstFrame(bare[0], bare[0]);
        e.AddNextFrame(bare[1], bare[0], false);
        e.FlushPendingFrames();
        e.AddNextFrame(bare[2], bare[0], false);
        e.FlushPendingFrames();
        // Two frames in one step: the first travels among the frames for decoding.
        e.AddNextFrame(bare[3], bare[0], false);
        e.AddNextFrame(bare[4], bare[0], false);
        e.FlushPendingFrames();
        e.AddTimeOnlyFrame(g[4]->GetImageTime() + 1);
        e.AddNextFrame(bare[5], bare[0], false);
        e.FlushPendingFrames();
    });
    const auto time = [&](size_t i) { return g[i]->GetImageTime(); };
    struct Row {
        TUTCTime Frame;
        TUTCTime Reference;
        std::vector<std::pair<TUTCTime, TUTCTime>> ForDecode; // (frame, reference)
    };
    const std::vector<Row> expected = {
        {time(1), time(0), {{time(0), 0}}},
        {time(2), time(1), {}},
        {time(4), time(3), {{time(3), time(2)}}},
        {0, 0, {}}, // the time-only record
        {time(5), time(4), {}},
    };
    ASSERT_EQ(chunks.size(), expected.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        const IQZDataPtr& record = chunks[i].Record;
        if (expected[i].Frame == 0) continue;
        EXPECT_EQ(record->GetUTCTime("ImageTime", 0), expected[i].Frame) << i;
        EXPECT_EQ(record->GetUTCTime("ReferenceFrameTime", -1), expected[i].Reference) << i;
        std::vector<std::pair<TUTCTime, TUTCTime>> forDecode;
        if (const IQZDataPtr list = record->GetQZData("FramesForDecode"))
            for (int32_t k = 0; k < list->GetCount(); ++k)
                forDecode.emplace_back(list->GetQZDataByIndex(k)->GetUTCTime("ImageTime", 0),
                                       list->GetQZDataByIndex(k)->GetUTCTime("ReferenceFrameTime", -1));
        EXPECT_EQ(forDecode, expected[i].ForDecode) << i;
    }
}

TEST_F(PassThroughExportTest, EveryRecordOfAFileLoadsBackWithItsDetectorNames) {
    // The first record is built as a tree, later ones directly: all of them read back alike.
    const auto& g = groups[0];
    const auto chunks = Run("all.avi", [&](TQZVideoExporter& e) {
        e.AddFirstFrame(g[0], g[0]);
        for (size_t i = 1; i < g.size(); ++i) {
            e.AddNextFrame(g[i], g[0], true);
            e.FlushPendingFrames();
        }
        e.FlushPendingFrames();
    });
    ASSERT_EQ(chunks.size(), g.size() - 1);
    for (size_t i = 0; i < chunks.size(); ++i) {
        const IQZDataPtr& record = chunks[i].Record;
        EXPECT_EQ(record->GetUTCTime("ImageTime", 0), g[i + 1]->GetImageTime()) << i;
        EXPECT_EQ(record->GetUTCTime("ReferenceFrameTime", -1), g[i]->GetImageTime()) << i;
        EXPECT_EQ(record->GetString("FrameType", ""), "Image") << i;
        ASSERT_TRUE(record->GetRawData("Frame")) << i;
        EXPECT_EQ(record->GetRawData("Frame")->GetSize(), g[i + 1]->GetFrame()->GetSize()) << i;
        const IQZDataPtr infos = record->GetQZData("MotionInfos");
        ASSERT_TRUE(infos) << i;
        EXPECT_EQ(infos->GetQZData(GUIDToName(kMotion))->GetString("DisplayName", ""), "Motion") << i;
        EXPECT_EQ(infos->GetQZData(GUIDToName(kMotion))->GetInteger("Level", 0), 7) << i;
    }
}

TEST_F(VideoExporterTest, VirtualCameraFileHoldsHeaderRecordsTimesAndEvents) {
    const auto& g = groups[0];
    TQZExportVideoOptions options = Options(ekVirtualCamera, "cam.qvc3");
    options.FPS = 25;
    {
        TQZVideoExporter exporter(camera, options, nullptr, true);
        EXPECT_EQ(exporter.AddFirstFrame(g[0], g[0]), efrTaken);
        EXPECT_FALSE(exporter.PassThrough());
        EXPECT_EQ(exporter.Options().FPS, 15);
        EXPECT_EQ(exporter.Options().Width, 320);
        EXPECT_EQ(exporter.Options().Height, 240);
        IQZDataPtr event = CreateQZData();
        event->SetString("DetectorName", "Door");
        event->SetString("DetectorClassName", "TQZInputDetector");
        // The first frame is written by its step, as every frame is.
        exporter.FlushPendingFrames();
        exporter.AddEventInfo(std::make_shared<TQZEvent>(*event));
        exporter.AddNextFrame(g[1], g[0], false);
        exporter.AddNextFrame(g[2], g[0], false);
        exporter.FlushPendingFrames();
        exporter.AddTimeOnlyFrame(kT0 + 5);
        EXPECT_FALSE(exporter.IsFileLimitReached());
    }
    const auto trees = ReadTrees(Path("cam.qvc3"));
    ASSERT_EQ(trees.size(), 4u);
    EXPECT_EQ(trees[0]->GetInteger("Width", 0), 320);
    EXPECT_EQ(trees[0]->GetInteger("PlayingFPS", 0), 15);
    EXPECT_EQ(trees[1]->GetUTCTime("ImageTime", 0), g[0]->GetImageTime());
    EXPECT_TRUE(DependencyTimes(trees[1]).empty()) << "a key frame decodes alone";
    EXPECT_TRUE(trees[1]->GetQZData("MotionInfos")->GetQZData(GUIDToName(kMotion))->Exists("Class"));
    EXPECT_EQ(trees[1]->GetQZData("EventInfos")->GetCount(), 0);
    EXPECT_EQ(trees[2]->GetUTCTime("ImageTime", 0), g[2]->GetImageTime());
    // The key frame was written before them: the next frames bring only the ones after it.
    EXPECT_EQ(DependencyTimes(trees[2]), (std::vector<TUTCTime>{g[1]->GetImageTime()}));
    ASSERT_EQ(trees[2]->GetQZData("EventInfos")->GetCount(), 1);
    EXPECT_EQ(trees[2]->GetQZData("EventInfos")->GetQZDataByIndex(0)->GetString("DetectorClass", ""),
              "TQZInputDetector");
    EXPECT_EQ(trees[3]->GetUTCTimeByIndex(0), kT0 + 5);
}

TEST_F(VideoExporterTest, MakersOwnCameraWritesItsConfigurationInTheFirstRecord) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", kCamera);
    auto own = MakeClientCamera<TQZQuorvaneClientCamera>(record, kSite);
    const auto& g = groups[0];
    {
        TQZVideoExporter exporter(own, Options(ekVirtualCamera, "own.qvc3"), nullptr, false);
        exporter.AddFirstFrame(g[0], g[0]);
        exporter.FlushPendingFrames();
        exporter.AddNextFrame(g[1], g[0], false);
        exporter.FlushPendingFrames();
    }
    const auto trees = ReadTrees(Path("own.qvc3"));
    ASSERT_EQ(trees.size(), 3u);
    ASSERT_TRUE(trees[1]->Exists("Configs"));
    EXPECT_TRUE(trees[1]->GetQZData("Configs")->Exists("Detectors"));
    EXPECT_FALSE(trees[2]->Exists("Configs")) << "once per file";
}

// ---------------------------------------------------------------------------------------------------------
// Threads and the live adapter

// Frames sent from another thread are processed on the exporter's thread while the sender waits.
TEST_F(VideoExporterTest, FramesFromAnotherThreadRunOnTheExportersThread) {
    const std::thread::id owner = std::this_thread::get_id();
    std::atomic<int32_t> elsewhere{0};
    TQZVideoExporterHooks hooks;
    hooks.DecodePixelFormat = [] { return int32_t(2); };
    hooks.CameraBitmap = [&](const IQZImagePtr& image, const TQZBaseClientCameraPtr&) {
        if (std::this_thread::get_id() != owner) ++elsewhere;
        return ExportImageToBitmap(image);
    };
    TQZScopedVideoExporterHooks scopedVideoExporterHooks(hooks);
    TQZExportVideoOptions options = Options(ekFrames, "threads");
    options.FrameExtension = ".bmp";
    fs::create_directories(options.OutputName);
    TQZVideoExporter exporter(camera, options, nullptr, false);
    const auto& g = groups[0];
    std::vector<int32_t> results;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (size_t i = 0; i < 4; ++i)
            results.push_back(exporter.AddFrame(g[i], g[0], i == 0));
        done = true;
    });
    qztest::WaitServing([&] { return done.load(); });
    sender.join();
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_EQ(exporter.FrameCount(), 4);
}

TEST_F(VideoExporterTest, LiveAdapterPassesKeyFramesAndSplitsIntoNextFiles) {
    const auto& g = groups[0];
    TQZExportVideoOptions options = Options(ekVideo, "live.avi");
    options.FrameLimit = 3;
    const AVICOMPRESSOPTIONS compression = Compression(kMJPG);
    IQZLiveVideoExporterPtr live = TQZLiveVideoExporter::Create(camera, options, &compression, false);
    auto& first = static_cast<TQZLiveVideoExporter&>(*live).Exporter();
    live->EnableImmediateFileCreation();
    live->SetStartTime(kT0);
    EXPECT_EQ(live->GetExportKind(), int32_t(ekVideo));
    // Only the frame is handed: its key frame is found from it. The frames are queued, not waited for.
    EXPECT_EQ(live->AddFrame(g[0], false), 1);
    EXPECT_EQ(live->AddFrame(g[1], false), 1);
    EXPECT_EQ(live->AddFrame(g[2], false), 1);
    EXPECT_EQ(live->AddFrame(nullptr, false), 1);
    ASSERT_TRUE(qztest::WaitServing([&] { return first.FrameCount() == 3; }));
    EXPECT_EQ(live->AddFrame(g[3], false), 2) << "the limit ended the export";
    EXPECT_FALSE(live->IsFileLimitReached());

    // Without a base the split names follow the file being written.
    const std::string next = live->GetNextSplitFileName();
    EXPECT_EQ(next, Path("live_01.avi"));
    IQZLiveVideoExporterPtr follower = live->CreateNext(next);
    EXPECT_EQ(follower->GetStartTime(), kT0);
    EXPECT_EQ(follower->GetNextSplitFileName(), Path("live_02.avi")) << "the counter goes on";
    auto& exporter = static_cast<TQZLiveVideoExporter&>(*follower).Exporter();
    EXPECT_EQ(exporter.Options().OutputName, next);
    follower->EnableImmediateFileCreation();
    EXPECT_EQ(follower->AddFrame(g[4], false), 1);
    ASSERT_TRUE(qztest::WaitServing([&] { return exporter.FrameCount() == 1; }));
    ASSERT_NE(exporter.GetCompressOptions(), nullptr);
    EXPECT_EQ(exporter.GetCompressOptions()->fccHandler, kMJPG);
    follower.reset();
    live.reset();
    EXPECT_TRUE(fs::exists(next));
}

// The displays hand frames over while holding their own lock, which the UI thread may be waiting for: the
// adapter never waits for the exporter's thread, so the two cannot hold each other up.
TEST_F(VideoExporterTest, LiveAdapterNeverWaitsForTheExportersThread) {
    const auto& g = groups[0];
    TQZExportVideoOptions options = Options(ekVideo, "locked.avi");
    options.SplitLimitMB = 1;
    const AVICOMPRESSOPTIONS compression = Compression(comptypeDIB);
    IQZLiveVideoExporterPtr live = TQZLiveVideoExporter::Create(camera, options, &compression, false);
    live->EnableImmediateFileCreation();
    auto& exporter = static_cast<TQZLiveVideoExporter&>(*live).Exporter();
    std::timed_mutex intakeLock;
    std::atomic<int32_t> handed{0};
    std::thread intake([&] {
        for (size_t i = 0; i < 5; ++i) {
            std::lock_guard guard(intakeLock);
            live->AddFrame(g[i], false);
            live->FlushPendingFrames();
            ++handed;
        }
    });
    // The UI thread takes the intake's lock without serving anything meanwhile. The wait is bounded on the
    // system clock: the steady clock's bounded wait locks through pthread_mutex_clocklock, which the thread
    // checker does not see, so that it would take the unlock below for one of a mutex nobody holds.
    for (int32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(intakeLock.try_lock_until(std::chrono::system_clock::now() +
                                              std::chrono::milliseconds(qztest::kHangGuardMs)))
            << "the intake thread is stuck";
        intakeLock.unlock();
    }
    intake.join();
    EXPECT_EQ(handed.load(), 5);
    ASSERT_TRUE(qztest::WaitServing([&] { return exporter.FrameCount() == 5; }));
    EXPECT_TRUE(live->IsFileLimitReached()) << "five uncompressed CIF pictures pass 1 MiB";
}

// The displays reach the live export dialog through the hook the program installs.
TEST_F(VideoExporterTest, DisplayHostRunsTheInstalledExportDialog) {
    IQZDisplayManagerHost host;
    EXPECT_EQ(host.ExecuteExportOneVideoDialog(camera), nullptr) << "nothing installed";
    const IQZLiveVideoExporterPtr made =
        TQZLiveVideoExporter::Create(camera, Options(ekVideo, "hook.avi"), nullptr, true);
    TQZBaseClientCameraPtr asked;
    TQZDisplayExportDialogs dialogs;
    dialogs.ExportOneVideo = [&](const TQZBaseClientCameraPtr& c) {
        asked = c;
        return made;
    };
    SetDisplayExportDialogs(dialogs);
    EXPECT_EQ(host.ExecuteExportOneVideoDialog(camera), made);
    EXPECT_EQ(asked, camera);
    SetDisplayExportDialogs({});
}

} // namespace

} // namespace QZExportVideoFrmExporter_test
