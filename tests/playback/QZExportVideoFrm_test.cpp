/*
 * Exercises the helpers behind video export, from choosing file names to painting the label,
 * mostly with tables of inputs and expected results. The pass-through tests build chains of H.264
 * frames, feed them to a queue, and follow the flushed frame with its dependencies into a record
 * and then into an AVI file that is read back. The detector tests attach motion records to one
 * frame and check what the first and the later records of an export carry. Two settings outlive a
 * single test, the installed codec drivers and the debug option for labels, so the tests that
 * change them put them back.
 */
#include "playback/export/QZExportVideoFrm.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QGuiApplication>

#include <unistd.h>

#include "foundation/QZDebugLog.h"
#include "platform/codec/QZCodecManager.h"
#include "platform/codec/QZQRV1PlainDriver.h"
#include "playback/export/QZAviWriter.h"
#include "tests/playback/AviTestSupport.h"
#include "tests/support/QZTestInstalls.h"
#include "testserver/QZTestStreams.h"
#include "video/core/QZMotionInfo.h"
#include "tests/QZTestOutput.h"

namespace QZExportVideoFrm_test {
namespace {

// ---------------------------------------------------------------------------------------------------------
// File names

TEST(ExportVideoOptions, SplitFileNamesCountFromOneWithAtLeastTwoDigits) {
    struct Case {
        std::string base;
        // Also the number of names drawn from fresh options; the last one drawn is compared with
        // expected.
        int32_t step; // 1 = first name
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/x/cam.avi", 1, "/x/cam_01.avi"},
        {"/x/cam.avi", 2, "/x/cam_02.avi"},
        {"/x/cam.avi", 99, "/x/cam_99.avi"},
        {"/x/cam.avi", 100, "/x/cam_100.avi"},
        {"/x/cam", 1, "/x/cam_01"},
        // A dot in a folder name is no extension; only the last one counts.
        {"/x.d/cam", 1, "/x.d/cam_01"},
        {"/x/cam.part.avi", 1, "/x/cam.part_01.avi"},
    };
    for (const Case& c : cases) {
        TQZExportVideoOptions options;
        // Sets the counter to 1 before a name is drawn. Each case starts from new options, so no
        // count carries over from the row before.
        options.InitSplitFileNames(c.base);
        EXPECT_EQ(options.SplitCounter, 1);
        std::string name;
        for (int32_t i = 0; i < c.step; ++i)
            name = options.GetNextSplitFileName();
        EXPECT_EQ(name, c.expected) << c.base << " step " << c.step;
        // The counter holds the number of the next name, not of the last one given out: after
        // cam_99 it stands at 100, and the following name simply grows to three digits.
        EXPECT_EQ(options.SplitCounter, c.step + 1);
        EXPECT_EQ(options.SplitBaseName, c.base) << "the base stays for the next name";
    }
}

TEST(ExportVideoOptions, PictureFileNamesArePaddedToTwelveDigits) {
    const TUTCTime t = 13412345678901;
    // The third picture of an export from counter 5 is number 7.
    EXPECT_EQ(GetExportFrameFileName("/out", 5 + 2, true, t, ".jpg"),
              "/out/000000000007_13412345678901_.jpg");
    // With the flag false the time is ignored although it is passed. With it true, the time stands
    // between two underscores, the second one directly before the extension.
    EXPECT_EQ(GetExportFrameFileName("/out", 7, false, t, ".png"), "/out/000000000007.png");
    // The largest counter that fits the padding: twelve nines fill the field exactly and get no
    // leading zero.
    EXPECT_EQ(GetExportFrameFileName("/out", 999999999999, false, t, ".bmp"), "/out/999999999999.bmp");
    EXPECT_EQ(GetExportFrameFileName("/out", 1234567890123, false, t, ".bmp"), "/out/1234567890123.bmp")
        << "a longer counter is written as it is";
    // Zero is an ordinary value for both the counter and the time, so the time part is still
    // written as 0 and not dropped as if it were missing.
    EXPECT_EQ(GetExportFrameFileName("/out", 0, true, 0, ".dds"), "/out/000000000000_0_.dds");
}

TEST(ExportVideoOptions, FileNameByKind) {
    TQZExportVideoOptions options;
    options.SetFileName("/out/a");
    options.StartCounter = 42;
    options.FrameExtension = ".jpg";
    options.IncludeTimeStamp = true; // the first name is shown without a time
    const std::vector<std::pair<TQZExportKind, std::string>> cases = {
        {ekSingleFrame, "/out/a"},
        {ekVideo, "/out/a"},
        {ekFrames, "/out/a/000000000042.jpg"},
        {ekVirtualCamera, ""},
    };
    // One options object serves all four kinds and only Kind changes, so the result shows which
    // fields a kind uses: the counter and extension matter for ekFrames alone, and ekVirtualCamera
    // gives an empty name even though a file name is set.
    for (const auto& [kind, expected] : cases) {
        options.Kind = kind;
        EXPECT_EQ(options.GetFileName(), expected) << int(kind);
    }
}

TEST(ExportVideoOptions, FixInvalidFilenameReplacesEveryForbiddenCharacter) {
    // A raw string, so the backslash and the quote stand for themselves. The nine separators
    // become nine hyphens, one for one, which keeps the length unchanged.
    EXPECT_EQ(FixInvalidFilename(R"(a\b/c:d*e?f"g<h>i|j)"), "a-b-c-d-e-f-g-h-i-j");
    // Spaces, dots, brackets and the multi-byte letter must pass through unchanged; replacing byte
    // by byte outside the forbidden set would break the letter.
    EXPECT_EQ(FixInvalidFilename("Site 1 - Cam.2 (ü)"), "Site 1 - Cam.2 (ü)");
    EXPECT_EQ(FixInvalidFilename(""), "");
}

// ---------------------------------------------------------------------------------------------------------
// Split limit

TEST(ExportVideoOptions, SplitLimitCountsMebibytes) {
    // Held in 64 bits because the table goes past the 32-bit range: int64_t(4) << 30 is
    // 4294967296.
    constexpr int64_t MiB = 1048576;
    struct Case {
        bool initialized;
        int32_t limitMB;
        int64_t totalBytes;
        bool newFileRequired;
        bool expected;
    };
    // The limit is inclusive: with 1 MiB, 1048575 bytes continue the file and 1048576 end it. For
    // 2 MiB the border is 2097152, so 2000000 bytes still fit. A required new file overrides a
    // limit of 0, but nothing leads to a split before the writer is initialized.
    const std::vector<Case> cases = {
        {true, 1, MiB - 1, false, false},
        {true, 1, MiB, false, true},
        {true, 2, 2 * 1000 * 1000, false, false}, // 2 MB are less than 2 MiB
        {true, 2032, 2032 * MiB, false, true},
        {true, 0, int64_t(4) << 30, false, false}, // 0 never splits, however large
        {true, 5, 0, true, true},                  // a new file is required
        {true, 0, 0, true, true},                  // also without a size limit
        {false, 1, 10 * MiB, true, false},         // no writer yet
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportFileLimitReached(c.initialized, c.limitMB, c.totalBytes, c.newFileRequired),
                  c.expected)
            << c.limitMB << " MiB, " << c.totalBytes << " bytes, new file " << c.newFileRequired;
}

// ---------------------------------------------------------------------------------------------------------
// Pass-through

// The test stream's H.264 groups as video frames: each key frame starts a chain in which every frame
// refers to the one before it.
class PassThroughTest : public ::testing::Test {
  protected:
    // Builds the groups anew for each test. A fatal assertion in here makes the test framework
    // skip the test body, so the bodies can index groups[0] up to 5 without checking again.
    void SetUp() override {
        const auto encoded = TestStreamFrames(TQZTestStreamFormat::H264, 320, 240);
        ASSERT_GE(encoded->size(), 6u);
        IQZVideoFramePtr key, previous;
        TUTCTime time = 13400000000000;
        for (const TQZTestEncodedFrame& e : *encoded) {
            IQZVideoFramePtr frame = CreateVideoFrame();
            // Must come before Assign: a key frame starts a new chain, and without the reset it
            // would be linked to the frames of the group before it.
            if (e.KeyFrame) key = previous = nullptr;
            frame->Assign(e.KeyFrame, e.ReferenceFrame, true, e.Frame, key, previous);
            // Steps the time by 40 for each frame, so the first gets 13400000000040 and no two
            // frames share a time. The comparisons through Times rely on that.
            SetVideoFrameImageTime(frame, time += 40);
            if (e.KeyFrame) {
                key = frame;
                groups.emplace_back();
            }
            // Guards the back() below, which is undefined on an empty vector.
            ASSERT_FALSE(groups.empty()) << "the stream starts with a key frame";
            groups.back().push_back(frame);
            previous = frame;
        }
        ASSERT_GE(groups.size(), 2u);
        ASSERT_GE(groups[0].size(), 6u);
    }

    // Reduces frames to their image times. That makes lists easy to compare and to print on
    // failure, and it also allows a comparison with records read from a file, where no frame
    // objects exist.
    static std::vector<TUTCTime> Times(const std::vector<IQZVideoFramePtr>& frames) {
        std::vector<TUTCTime> times;
        for (const auto& f : frames)
            times.push_back(f->GetImageTime());
        return times;
    }

    std::vector<std::vector<IQZVideoFramePtr>> groups;
};

TEST_F(PassThroughTest, FirstFrameDependsOnKeyFrameThenEarlierFramesOldestFirst) {
    const auto& g = groups[0];
    // Frame n needs K, F1 ... F(n-1) in that order, never itself.
    for (size_t n : {size_t(1), size_t(2), size_t(5), g.size() - 1}) {
        // For n = 2 the expected range g.begin() to g.begin() + 2 holds K and F1. The end is
        // exclusive, which is what keeps frame n itself out of its own list.
        const auto deps = GetFirstFrameDependencies(g[n], g[0]);
        EXPECT_EQ(Times(deps), Times({g.begin(), g.begin() + n})) << "frame " << n;
    }
}

TEST_F(PassThroughTest, QueueWritesLastFrameWithTheOthersBeforeIt) {
    const auto& g = groups[0];
    TQZPassThroughQueue queue;
    // An empty queue gives an empty result, so callers have to test it before they use Frame or
    // Dependencies.
    EXPECT_FALSE(queue.Flush()) << "nothing queued";

    // A first key frame only queued: the flush writes it alone, a key chunk without dependencies.
    EXPECT_TRUE(queue.Add(g[0], nullptr));
    // A flush takes the newest frame as the one to write and hands over what was queued before it
    // as dependencies, in queue order.
    auto flushed = queue.Flush();
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->Frame, g[0]);
    EXPECT_TRUE(flushed->Frame->IsKeyFrame());
    EXPECT_TRUE(flushed->Dependencies.empty());
    EXPECT_TRUE(queue.Pending().empty());

    // K queued, then F1 and F2 of the same key frame: F2 is written with [K, F1].
    EXPECT_TRUE(queue.Add(g[0], nullptr));
    // The queue remembers the key frame it was given last. That is why the next two calls, which
    // name g[0] as their key frame, do not queue it a second time.
    EXPECT_EQ(queue.LastKeyFrame(), g[0]);
    EXPECT_TRUE(queue.Add(g[1], g[0]));
    EXPECT_TRUE(queue.Add(g[2], g[0]));
    EXPECT_EQ(Times(queue.Pending()), Times({g[0], g[1], g[2]}));
    flushed = queue.Flush();
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->Frame, g[2]);
    EXPECT_FALSE(flushed->Frame->IsKeyFrame()) << "so the chunk's flags are 0";
    // The dependencies include a key frame, yet the record as a whole is not one: the kind is
    // decided by the frame written, here F2.
    EXPECT_EQ(Times(flushed->Dependencies), Times({g[0], g[1]}));
    EXPECT_FALSE(queue.Flush()) << "the flush empties the queue";
}

// Add returns true when the frame could be queued as it came, and false when its key frame had to
// be put in front of it first.
TEST_F(PassThroughTest, KeyFrameNeverQueuedComesInFrontOfItsFrame) {
    const auto& a = groups[0];
    const auto& b = groups[1];
    TQZPassThroughQueue queue;
    // Nothing queued before: a non-key frame brings its key frame and the frames it is predicted from (a
    // live export that starts in the middle of a group), so its record decodes whole.
    EXPECT_FALSE(queue.Add(a[3], a[0]));
    EXPECT_EQ(Times(queue.Pending()), Times({a[0], a[1], a[2], a[3]}));
    // A key frame that the queue brought in by itself is remembered just like one that was added
    // directly.
    EXPECT_EQ(queue.LastKeyFrame(), a[0]);
    // The same key frame is not queued again, also when it arrives as another object of the same time.
    EXPECT_TRUE(queue.Add(a[4], a[0]));
    EXPECT_EQ(Times(queue.Pending()), Times({a[0], a[1], a[2], a[3], a[4]}));
    // A frame of the next group whose key frame was skipped brings that key frame.
    EXPECT_FALSE(queue.Add(b[1], b[0]));
    // The new group is appended behind the old one; frames already pending stay. Only b[0] is
    // brought along, since b[1] has no other frame between itself and its key frame.
    EXPECT_EQ(Times(queue.Pending()), Times({a[0], a[1], a[2], a[3], a[4], b[0], b[1]}));
    EXPECT_EQ(queue.LastKeyFrame(), b[0]);
    // A non-key frame without a key frame is queued as it is; forgetting the key frame queues it again.
    EXPECT_TRUE(queue.Add(b[2], nullptr));
    // Clear empties the pending list and the next call drops the remembered key frame. After both,
    // b[3] is treated like the first frame of an export and brings b[0], b[1] and b[2] again,
    // although they had been queued before.
    queue.Clear();
    queue.ForgetLastKeyFrame();
    EXPECT_FALSE(queue.Add(b[3], b[0]));
    EXPECT_EQ(Times(queue.Pending()), Times({b[0], b[1], b[2], b[3]}));
}

TEST_F(PassThroughTest, RecordCarriesFrameAndDependenciesInListOrder) {
    const auto& g = groups[0];
    // For frame 3 this is K, F1, F2, the three items expected in the list further down.
    const auto deps = GetFirstFrameDependencies(g[3], g[0]);
    const IQZDataPtr record = BuildExportFrameRecord(g[3], "Site", "Cam", &deps);
    EXPECT_EQ(record->GetString("SiteName", ""), "Site");
    EXPECT_EQ(record->GetString("CameraName", ""), "Cam");
    EXPECT_EQ(record->GetString("FrameType", ""), "Image");
    // The default passed to each getter differs from the expected value, so a field missing from
    // the record fails the check instead of passing by chance.
    EXPECT_FALSE(record->GetBoolean("KeyFrame", true));
    EXPECT_TRUE(record->GetBoolean("ReferenceFrame", false));
    EXPECT_EQ(record->GetUTCTime("ImageTime", 0), g[3]->GetImageTime());
    // The default is -1 because 0 has a meaning of its own here: it is what a key frame stores
    // when it refers to no other frame.
    EXPECT_EQ(record->GetUTCTime("ReferenceFrameTime", -1), g[2]->GetImageTime());
    const IQZMemPtr data = record->GetRawData("Frame");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetSize(), g[3]->GetFrame()->GetSize());

    const IQZDataPtr list = record->GetQZData("FramesForDecode");
    ASSERT_TRUE(record->Exists("FramesForDecode"));
    ASSERT_EQ(list->GetCount(), 3);
    // Read by index, since order is part of the format: each frame refers to the one before it, so
    // a decoder has to take the list from oldest to newest.
    for (int32_t i = 0; i < 3; ++i) {
        const IQZDataPtr item = list->GetQZDataByIndex(i);
        EXPECT_EQ(item->GetUTCTime("ImageTime", 0), g[size_t(i)]->GetImageTime()) << i;
        EXPECT_EQ(item->GetBoolean("KeyFrame", false), i == 0) << i;
        EXPECT_FALSE(item->Exists("FramesForDecode")) << "dependencies carry no list of their own";
    }
    EXPECT_EQ(list->GetQZDataByIndex(0)->GetUTCTime("ReferenceFrameTime", -1), 0)
        << "a key frame refers to none";

    // An empty list is still written; no list, none.
    const std::vector<IQZVideoFramePtr> none;
    const IQZDataPtr withEmpty = BuildExportFrameRecord(g[0], "Site", "Cam", &none);
    ASSERT_TRUE(withEmpty->Exists("FramesForDecode"));
    EXPECT_EQ(withEmpty->GetQZData("FramesForDecode")->GetCount(), 0);
    EXPECT_FALSE(BuildExportFrameRecord(g[0], "Site", "Cam", nullptr)->Exists("FramesForDecode"));
}

// The queue's flushes written as QRV1 chunks of a real file and read back from it: the first key frame
// alone as a key chunk, then F2 with [K, F1] as a chunk with flags 0.
TEST_F(PassThroughTest, FlushesWrittenToAnAviFileKeepTheirOrderAndFlags) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running side by side out of each other's folder;
    // anything left there under the same name is removed first.
    const fs::path folder = fs::path(testing::TempDir()) / ("export_passthrough_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Held in an optional so that it can be ended by hand at the bottom of the test, before the
    // folder is deleted.
    std::optional<TQZScopedCodecDriverFolder> driverFolder(std::in_place, folder.string());
    ICRestoreDefaultDrivers();
    // Has to be registered before the writer is created with QRV1 as its handler. The reading part
    // below depends on this driver leaving chunk bytes that load straight back as a record.
    ICInstall(ICTYPE_VIDEO, QRV1, &QRV1PlainDriverProc);
    const std::string path = (folder / "cam.avi").string();
    const auto& g = groups[0];
    {
        // The writer lives in this block only. Nothing closes it explicitly, so leaving the block,
        // which destroys it, is what ends the writing before the file is dumped.
        AVICOMPRESSOPTIONS options{};
        options.fccType = ICTYPE_VIDEO;
        options.fccHandler = QRV1;
        TQZAviWriter writer(320, 240, 15, true, path, &options);
        writer.Initialize();
        TQZPassThroughQueue queue;
        // A failed ASSERT returns from this lambda only, not from the test; the index size check
        // below would then catch the missing chunk.
        auto write = [&] {
            const auto flushed = queue.Flush();
            ASSERT_TRUE(flushed);
            // The key flag comes from the flushed frame and not from its dependencies, so the
            // second chunk is not marked although its list begins with a key frame.
            writer.AddRecord(BuildExportFrameRecord(flushed->Frame, "Site", "Cam", &flushed->Dependencies),
                             flushed->Frame->IsKeyFrame());
        };
        queue.Add(g[0], nullptr);
        write();
        queue.Add(g[0], nullptr);
        queue.Add(g[1], g[0]);
        queue.Add(g[2], g[0]);
        write();
    }
    const auto dump = avi_test::DumpAvi(path);
    ASSERT_TRUE(dump) << "python3 and a well-formed file";
    const auto index = dump->All("idx1");
    ASSERT_EQ(index.size(), 2u);
    // 16 is 0x10, the key frame flag of an AVI index entry. The dump delivers its values as text,
    // hence the comparison with strings.
    EXPECT_EQ(index[0]["flags"], "16");
    EXPECT_EQ(index[1]["flags"], "0");
    const auto chunks = dump->All("chunk");
    ASSERT_EQ(chunks.size(), 2u);
    std::vector<TUTCTime> written, second;
    for (const auto& chunk : chunks) {
        std::ifstream file(path, std::ios::binary);
        // Skips the chunk header, a four-byte id and a four-byte size, so that the read begins at
        // the record itself.
        file.seekg(chunk.Int("at") + 8);
        std::vector<uint8_t> bytes(size_t(chunk.Int("size")));
        file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        IQZDataPtr record = CreateQZData();
        record->LoadFromBytes(bytes);
        written.push_back(record->GetUTCTime("ImageTime", 0));
        // Only the second chunk has dependencies worth comparing; the first was flushed with an
        // empty list.
        if (written.size() == 2) {
            const IQZDataPtr list = record->GetQZData("FramesForDecode");
            for (int32_t i = 0; i < list->GetCount(); ++i)
                second.push_back(list->GetQZDataByIndex(i)->GetUTCTime("ImageTime", 0));
        }
    }
    EXPECT_EQ(written, Times({g[0], g[2]}));
    EXPECT_EQ(second, Times({g[0], g[1]}));
    // Ends the folder override while the folder still exists. Restoring the drivers then takes the
    // test driver out again, so later tests in the same process start from the defaults.
    driverFolder.reset();
    ICRestoreDefaultDrivers();
    fs::remove_all(folder);
}

// ---------------------------------------------------------------------------------------------------------
// Detector information

constexpr TGUID kSite{0x1, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr TGUID kCamera{0x2, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
// The five detector ids differ in their first field alone, which is enough for separate keys from
// GUIDToName. kMotion and kLine become detector entries, kStranger appears only on the frame, and
// kMask and kNoObject arrive through ClientInfos.
constexpr TGUID kMotion{0x10, 0x1, 0x1, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr TGUID kLine{0x11, 0x1, 0x1, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr TGUID kStranger{0x12, 0x1, 0x1, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr TGUID kMask{0x13, 0x1, 0x1, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr TGUID kNoObject{0x14, 0x1, 0x1, {1, 1, 1, 1, 1, 1, 1, 1}};

// Makes a detector entry of the fixed test camera. Leaving data null means an entry without a
// configuration, which the Configs list must then skip.
TQZCameraDetectorPtr Entry(const TGUID& id, std::string className, std::string name,
                           IQZDataPtr data = nullptr) {
    return std::make_shared<TQZCameraDetector>(kSite, kCamera, id, true, std::move(className),
                                               std::move(name), "", ltSystem, ctSystemCamera,
                                               std::move(data));
}

IQZDataPtr Tree(const std::string& key, int32_t value) {
    IQZDataPtr tree = CreateQZData();
    tree->SetInteger(key, value);
    return tree;
}

// Stands in for a real information object. The "Kind:" prefix lets a test tell a class name
// obtained from GetKindName from one merely copied out of the raw record.
class KindNamedInfo : public IQZMotionInfo {
  public:
    explicit KindNamedInfo(IQZDataPtr data) : m_data(std::move(data)) {}
    IQZDataPtr GetData() override { return m_data; }
    std::string GetKindName() override { return "Kind:" + m_data->GetString("Class", ""); }

  private:
    IQZDataPtr m_data;
};

class DetectorInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Records of class "None" make no information object.
        m_installs.Set(&SetCreateMotionInfoProc,
                       [](const IQZDataPtr& data, const IQZVideoFramePtr&) -> IQZMotionInfoPtr {
                           if (data->GetString("Class", "") == "None") return nullptr;
                           return std::make_shared<KindNamedInfo>(data);
                       });
        const auto encoded = TestStreamFrames(TQZTestStreamFormat::OwnMJPEG, 320, 240);
        frame = CreateVideoFrame();
        frame->Assign(true, true, true, (*encoded)[0].Frame, nullptr, nullptr);
        frame->AddMotionInfo(kMotion, Tree("Level", 7));
        frame->AddMotionInfo(kStranger, Tree("Level", 9));
        // The two entries cover opposite cases: kMotion has a record on the frame but no
        // configuration, kLine has a configuration but no record on the frame.
        source.Detectors = {Entry(kMotion, "TQZMotionDetector", "Motion"),
                            Entry(kLine, "TQZLineDetector", "Line", Tree("Angle", 30))};
    }

    TQZTestInstalls m_installs;
    IQZVideoFramePtr frame;
    TQZExportDetectorSource source;
};

TEST_F(DetectorInfoTest, FirstRecordListsEveryEntryThenMasksThenConfigs) {
    IQZDataPtr mask = CreateQZData();
    mask->SetString("Class", "PrivacyMask");
    IQZDataPtr noObject = CreateQZData();
    noObject->SetString("Class", "None");
    source.ClientInfos = TQZClientMotionInfos{{kMask, mask}, {kNoObject, noObject}};
    int32_t configCalls = 0;
    // The configurations come from a callback, so they are built when a record asks for them; the
    // counter shows that one first record asks exactly once.
    source.Configs = [&] {
        ++configCalls;
        return BuildExportConfigs(Tree("Sensitivity", 3), nullptr, source.Detectors);
    };

    IQZDataPtr record = CreateQZData();
    AddExportDetectorInfo(record, frame, source, true);
    const IQZDataPtr infos = record->GetQZData("MotionInfos");
    ASSERT_EQ(infos->GetCount(), 3) << "two entries and the mask; the frame's unknown detector is not listed";

    const IQZDataPtr motion = infos->GetQZData(GUIDToName(kMotion));
    EXPECT_EQ(motion->GetInteger("Level", 0), 7) << "the frame's own record, changed in place";
    EXPECT_EQ(motion->GetString("Class", ""), "TQZMotionDetector");
    EXPECT_EQ(motion->GetString("DisplayName", ""), "Motion");
    EXPECT_FALSE(motion->Exists("Empty"));
    // Looks at the frame and not at the export record: the name shows up here too, so the list
    // shares the frame's data instead of copying it. Whoever else holds the frame sees the added
    // fields.
    EXPECT_EQ(frame->GetMotionInfos().GetDataByID(kMotion)->GetString("DisplayName", ""), "Motion");

    const IQZDataPtr line = infos->GetQZData(GUIDToName(kLine));
    EXPECT_TRUE(line->GetBoolean("Empty", false)) << "the frame has no record of this entry";
    EXPECT_EQ(line->GetString("Class", ""), "TQZLineDetector");
    EXPECT_EQ(line->GetString("DisplayName", ""), "Line");

    const IQZDataPtr maskInfo = infos->GetQZData(GUIDToName(kMask));
    // The raw mask record says "PrivacyMask"; the prefix shows that the export replaced it with
    // the name given by the information object.
    EXPECT_EQ(maskInfo->GetString("Class", ""), "Kind:PrivacyMask");
    ASSERT_TRUE(maskInfo->Exists("DisplayName"));
    // The default "x" separates a display name that is present but empty from one that is missing.
    EXPECT_EQ(maskInfo->GetString("DisplayName", "x"), "");
    EXPECT_FALSE(infos->Exists(GUIDToName(kNoObject))) << "a mask without an information object is left out";
    EXPECT_FALSE(infos->Exists(GUIDToName(kStranger)));

    ASSERT_TRUE(record->Exists("Configs"));
    const IQZDataPtr configs = record->GetQZData("Configs");
    EXPECT_EQ(configs->GetQZData("Tracker")->GetInteger("Sensitivity", 0), 3);
    EXPECT_FALSE(configs->Exists("Calibration")) << "none fetched";
    const IQZDataPtr detectors = configs->GetQZData("Detectors");
    EXPECT_EQ(detectors->GetCount(), 1) << "only entries with a configuration";
    EXPECT_EQ(detectors->GetQZData(GUIDToName(kLine))->GetInteger("Angle", 0), 30);
    EXPECT_EQ(configCalls, 1);
}

TEST_F(DetectorInfoTest, FirstRecordOfAnotherMakersCameraHasNoConfigsNorMasksWithoutSite) {
    IQZDataPtr record = CreateQZData();
    AddExportDetectorInfo(record, frame, source, true);
    // Just the two entries, because ClientInfos was never set in this test.
    EXPECT_EQ(record->GetQZData("MotionInfos")->GetCount(), 2);
    EXPECT_FALSE(record->Exists("Configs"));

    // No entries at all: an empty list, still written.
    source.Detectors.clear();
    IQZDataPtr bare = CreateQZData();
    AddExportDetectorInfo(bare, frame, source, true);
    ASSERT_TRUE(bare->Exists("MotionInfos"));
    EXPECT_EQ(bare->GetQZData("MotionInfos")->GetCount(), 0);
}

TEST_F(DetectorInfoTest, LaterRecordsNameTheFramesOwnDetectors) {
    // Set on purpose although nothing may use it: the missing "Configs" below then shows that a
    // later record does not ask, and not that there was nothing to ask.
    source.Configs = [] { return CreateQZData(); };
    IQZDataPtr record = CreateQZData();
    AddExportDetectorInfo(record, frame, source, false);
    const IQZDataPtr infos = record->GetQZData("MotionInfos");
    ASSERT_EQ(infos->GetCount(), 2) << "the frame's detectors only; entries without a record are not listed";
    EXPECT_EQ(infos->GetQZData(GUIDToName(kMotion))->GetString("DisplayName", ""), "Motion");
    // An id without an entry in the source falls back to this fixed text, while its data, such as
    // Level 9, is kept.
    EXPECT_EQ(infos->GetQZData(GUIDToName(kStranger))->GetString("DisplayName", ""), "Unknow detector");
    EXPECT_EQ(infos->GetQZData(GUIDToName(kStranger))->GetInteger("Level", 0), 9);
    // The class is added in the first record only. SetUp makes a new frame for each test, so
    // fields written in place by another test cannot show up here.
    EXPECT_FALSE(infos->GetQZData(GUIDToName(kMotion))->Exists("Class"));
    EXPECT_FALSE(record->Exists("Configs"));
}

TEST(ExportFileNames, EveryFileOfAJobHasANameOfItsOwn) {
    struct Row {
        const char* Name;
        std::vector<TQZExportNameSource> Cameras;
        std::vector<std::string> Expected;
        // Goes behind each name; a row that leaves it out gets "_s", and the row about counters
        // sets it empty.
        std::string Stamp = "_s";
    };
    // A name used more than once gets its site in front, if there is one, and if that is still not
    // enough, a counter behind the stamp. In the counter row the second "Gate" would become "Gate
    // (2)", but the third camera owns that name, so it moves on to "Gate (3)".
    const Row rows[] = {
        {"distinct names stay plain", {{"Gate", "North"}, {"Yard", "North"}}, {"Gate_s", "Yard_s"}},
        {"one name on two sites",
         {{"Entrance", "North"}, {"Entrance", "Harbour"}},
         {"North_Entrance_s", "Harbour_Entrance_s"}},
        {"a camera chosen twice",
         {{"Entrance", "North"}, {"Entrance", "North"}, {"Yard", "North"}},
         {"North_Entrance_s", "North_Entrance_s (2)", "Yard_s"}},
        {"case alone does not tell files apart", {{"GATE", ""}, {"gate", ""}}, {"GATE_s", "gate_s (2)"}},
        {"a counter never takes another camera's name",
         {{"Gate", ""}, {"Gate", ""}, {"Gate (2)", ""}},
         {"Gate", "Gate (3)", "Gate (2)"},
         ""},
        {"characters a file name may not hold", {{"A/B", "S:1"}, {"A/B", "S:2"}}, {"S-1_A-B_s", "S-2_A-B_s"}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> names = UniqueExportFileNames(row.Cameras, row.Stamp);
        EXPECT_EQ(names, row.Expected) << row.Name;
        // Collects the names in lower case. A set drops duplicates, so equal sizes mean that no
        // two names differ by case alone, which matters on file systems that ignore it.
        std::set<std::string> folded;
        for (std::string name : names) {
            for (char& c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            folded.insert(name);
        }
        EXPECT_EQ(folded.size(), names.size()) << row.Name;
    }
}

TEST(ExportDetectorSource, TakenFromTheCamera) {
    IQZDataPtr cameraRecord = CreateQZData();
    cameraRecord->SetGUID("CameraID", kCamera);
    auto other = MakeClientCamera<TQZBaseClientCamera>(cameraRecord, kSite);
    other->AddDetector(Entry(kLine, "TQZLineDetector", "Line"));
    TQZExportDetectorSource source = GetExportDetectorSource(other);
    ASSERT_FALSE(source.Detectors.empty());
    // Checks the last entry only, so the camera may bring detectors of its own ahead of the one
    // added here.
    EXPECT_EQ(source.Detectors.back()->DetectorID, kLine);
    EXPECT_FALSE(source.ClientInfos) << "the camera's site is not connected";
    EXPECT_FALSE(source.Configs);

    auto own = MakeClientCamera<TQZQuorvaneClientCamera>(cameraRecord, kSite);
    EXPECT_TRUE(GetExportDetectorSource(own).Configs) << "the maker's own cameras write their configuration";
    // No camera at all is valid input and gives an empty source.
    EXPECT_TRUE(GetExportDetectorSource(nullptr).Detectors.empty());
}

// ---------------------------------------------------------------------------------------------------------
// Label

TEST(ExportLabel, FontFollowsThePictureWidth) {
    struct Case {
        int32_t width;
        int32_t points;
        bool bold;
    };
    // The rows fit width / 75, rounded to the nearest and never below 6: 637 / 75 is 8.49 and
    // gives 8, 638 / 75 is 8.51 and gives 9. The pairs 637/638 and 1012/1013 also mark where bold
    // begins and ends, at 9 and after 13 points.
    const std::vector<Case> cases = {
        {0, 6, false},  {300, 6, false}, {450, 6, false},  {600, 8, false},   {637, 8, false},
        {638, 9, true}, {900, 12, true}, {1012, 13, true}, {1013, 14, false}, {1920, 26, false},
    };
    for (const Case& c : cases) {
        const TQZExportLabelFont font = GetExportLabelFont(c.width);
        EXPECT_EQ(font.PointSize, c.points) << c.width;
        EXPECT_EQ(font.Bold, c.bold) << c.width;
    }
}

class ExportLabelTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Painting text needs a QGuiApplication, and a process may have only one, so an instance
        // made elsewhere is reused.
        if (!QGuiApplication::instance()) {
            // Static because the application keeps a reference to argc and uses argv for as long
            // as it lives.
            static int argc = 1;
            static char name[] = "test";
            static char* argv[] = {name, nullptr};
            static QGuiApplication app(argc, argv);
        }
    }
    // The option is global to the process; left on, it would take the label away from the tests
    // that follow.
    void TearDown() override { QZDebugOptions.Client.DontPaintLabelToExportedImages = false; }

    static QImage Grey(int32_t width, int32_t height) {
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(QColor(200, 200, 200));
        return picture;
    }
    const TUTCTime time = 13412345678901;
};

TEST_F(ExportLabelTest, TextHasDateAndTimeThenSiteAndCamera) {
    const QStringList lines = GetExportLabelText(time, "North", "Gate 2").split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], "North/Gate 2");
    // Only the space between date and time is checked, which leaves their exact format open.
    EXPECT_TRUE(lines[0].contains(' ')) << lines[0].toStdString();
}

TEST_F(ExportLabelTest, BoxSitsInTheLowerLeftCornerWithTextInside) {
    QImage picture = Grey(600, 400);
    const QRect box = PaintExportLabel(picture, time, "North", "Gate 2");
    ASSERT_FALSE(box.isEmpty());
    EXPECT_EQ(box.left(), 0);
    // QRect::bottom() is the last row inside the box, so 399 is the lowest row of a picture 400
    // high.
    EXPECT_EQ(box.bottom(), 399);
    EXPECT_LT(box.height(), 100);
    EXPECT_LT(box.width(), 600);
    // Outline grey, inside darkened to about 200 * 95/255 + 32 * 160/255, above the box untouched.
    EXPECT_EQ(picture.pixelColor(0, box.top() + box.height() / 2), QColor(96, 96, 96));
    EXPECT_EQ(picture.pixelColor(box.right(), box.top() + 1), QColor(96, 96, 96));
    // Two pixels in from the left and the top lies past the outline but still in the text margin,
    // so no letter can disturb the color.
    const QColor inside = picture.pixelColor(2, box.top() + 2);
    // In whole numbers 74 + 20 = 94; the tolerance of 3 absorbs differences in how the blending
    // rounds.
    EXPECT_NEAR(inside.red(), 200 * 95 / 255 + 32 * 160 / 255, 3);
    EXPECT_EQ(picture.pixelColor(2, box.top() - 1), QColor(200, 200, 200));
    EXPECT_EQ(picture.pixelColor(box.right() + 1, 399), QColor(200, 200, 200));
    // The text is white somewhere inside the box, beginning right of the 4-pixel margin.
    int32_t whites = 0, whitesInMargin = 0;
    // Both loops leave out the outline. Above 240 only text can count, since the background is 200
    // and the darkened inside about 94.
    for (int32_t y = box.top() + 1; y < box.bottom(); ++y)
        for (int32_t x = 1; x < box.right(); ++x)
            if (picture.pixelColor(x, y).red() > 240) (x < 4 ? whitesInMargin : whites)++;
    EXPECT_GT(whites, 20);
    EXPECT_EQ(whitesInMargin, 0);

    // Taking an error code keeps a failure from throwing. The saved picture is there to be looked
    // at, and no check depends on it.
    std::error_code error;
    std::filesystem::create_directories(TestOutputDir(), error);
    picture.save(QString::fromStdString((TestOutputDir() / "ExportLabel.png").string()));
}

TEST_F(ExportLabelTest, LargerPicturesGetALargerLabelAndTheDebugOptionNone) {
    QImage small = Grey(300, 200), large = Grey(900, 600);
    const QRect smallBox = PaintExportLabel(small, time, "North", "Gate 2");
    const QRect largeBox = PaintExportLabel(large, time, "North", "Gate 2");
    // Widths 300 and 900 lead to 6 and 12 points, so the height should about double; asking for
    // more than one and a half times leaves room for fixed margins and font rounding.
    EXPECT_GT(largeBox.height(), smallBox.height() * 3 / 2);
    EXPECT_GT(largeBox.width(), smallBox.width());

    QZDebugOptions.Client.DontPaintLabelToExportedImages = true;
    QImage plain = Grey(600, 400);
    // An empty rectangle is how the function reports that it painted nothing.
    EXPECT_TRUE(PaintExportLabel(plain, time, "North", "Gate 2").isEmpty());
    EXPECT_EQ(plain, Grey(600, 400)) << "no label with the debug option";
}

} // namespace

} // namespace QZExportVideoFrm_test
