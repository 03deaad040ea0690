#include "playback/export/QZExportVideoFrm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testserver/QZTestStreams.h"

namespace {

// ---------------------------------------------------------------------------------------------------------
// File names

TEST(ExportVideoOptions, SplitFileNamesCountFromOneWithAtLeastTwoDigits) {
    struct Case {
        std::string base;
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
        options.InitSplitFileNames(c.base);
        EXPECT_EQ(options.SplitCounter, 1);
        std::string name;
        for (int32_t i = 0; i < c.step; ++i) name = options.GetNextSplitFileName();
        EXPECT_EQ(name, c.expected) << c.base << " step " << c.step;
        EXPECT_EQ(options.SplitCounter, c.step + 1);
        EXPECT_EQ(options.SplitBaseName, c.base) << "the base stays for the next name";
    }
}

TEST(ExportVideoOptions, PictureFileNamesArePaddedToTwelveDigits) {
    const TUTCTime t = 13412345678901;
    // The third picture of an export from counter 5 is number 7.
    EXPECT_EQ(GetExportFrameFileName("/out", 5 + 2, true, t, ".jpg"), "/out/000000000007_13412345678901_.jpg");
    EXPECT_EQ(GetExportFrameFileName("/out", 7, false, t, ".png"), "/out/000000000007.png");
    EXPECT_EQ(GetExportFrameFileName("/out", 999999999999, false, t, ".bmp"), "/out/999999999999.bmp");
    EXPECT_EQ(GetExportFrameFileName("/out", 1234567890123, false, t, ".bmp"), "/out/1234567890123.bmp")
        << "a longer counter is written as it is";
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
    for (const auto& [kind, expected] : cases) {
        options.Kind = kind;
        EXPECT_EQ(options.GetFileName(), expected) << int(kind);
    }
}

TEST(ExportVideoOptions, FixInvalidFilenameReplacesEveryForbiddenCharacter) {
    EXPECT_EQ(FixInvalidFilename(R"(a\b/c:d*e?f"g<h>i|j)"), "a-b-c-d-e-f-g-h-i-j");
    EXPECT_EQ(FixInvalidFilename("Site 1 - Cam.2 (ü)"), "Site 1 - Cam.2 (ü)");
    EXPECT_EQ(FixInvalidFilename(""), "");
}

// ---------------------------------------------------------------------------------------------------------
// Split limit

TEST(ExportVideoOptions, SplitLimitCountsMebibytes) {
    constexpr int64_t MiB = 1048576;
    struct Case {
        bool initialized;
        int32_t limitMB;
        int64_t totalBytes;
        bool newFileRequired;
        bool expected;
    };
    const std::vector<Case> cases = {
        {true, 1, MiB - 1, false, false},
        {true, 1, MiB, false, true},
        {true, 2, 2 * 1000 * 1000, false, false}, // 2 MB are less than 2 MiB
        {true, 2032, 2032 * MiB, false, true},
        {true, 0, int64_t(4) << 30, false, false}, // 0 never splits, however large
        {true, 5, 0, true, true},                  // a new file is required
        {false, 1, 10 * MiB, true, false},         // no writer yet
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportFileLimitReached(c.initialized, c.limitMB, c.totalBytes, c.newFileRequired), c.expected)
            << c.limitMB << " MiB, " << c.totalBytes << " bytes, new file " << c.newFileRequired;
}

// ---------------------------------------------------------------------------------------------------------
// Pass-through

// The test stream's H.264 groups as video frames: each key frame starts a chain in which every frame
// refers to the one before it.
class PassThroughTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto encoded = TestStreamFrames(TQZTestStreamFormat::H264, 320, 240);
        ASSERT_GE(encoded->size(), 6u);
        IQZVideoFramePtr key, previous;
        TUTCTime time = 13400000000000;
        for (const TQZTestEncodedFrame& e : *encoded) {
            IQZVideoFramePtr frame = CreateVideoFrame();
            if (e.KeyFrame) key = previous = nullptr;
            frame->Assign(e.KeyFrame, e.ReferenceFrame, true, e.Frame, key, previous);
            SetVideoFrameImageTime(frame, time += 40);
            if (e.KeyFrame) {
                key = frame;
                groups.emplace_back();
            }
            ASSERT_FALSE(groups.empty()) << "the stream starts with a key frame";
            groups.back().push_back(frame);
            previous = frame;
        }
        ASSERT_GE(groups.size(), 2u);
        ASSERT_GE(groups[0].size(), 6u);
    }

    static std::vector<TUTCTime> Times(const std::vector<IQZVideoFramePtr>& frames) {
        std::vector<TUTCTime> times;
        for (const auto& f : frames) times.push_back(f->GetImageTime());
        return times;
    }

    std::vector<std::vector<IQZVideoFramePtr>> groups;
};

TEST_F(PassThroughTest, FirstFrameDependsOnKeyFrameThenEarlierFramesOldestFirst) {
    const auto& g = groups[0];
    // Frame n needs K, F1 ... F(n-1) in that order, never itself.
    for (size_t n : {size_t(1), size_t(2), size_t(5), g.size() - 1}) {
        const auto deps = GetFirstFrameDependencies(g[n], g[0]);
        EXPECT_EQ(Times(deps), Times({g.begin(), g.begin() + n})) << "frame " << n;
    }
}

TEST_F(PassThroughTest, QueueWritesLastFrameWithTheOthersBeforeIt) {
    const auto& g = groups[0];
    TQZPassThroughQueue queue;
    EXPECT_FALSE(queue.Flush()) << "nothing queued";

    // A first key frame only queued: the flush writes it alone, a key chunk without dependencies.
    EXPECT_TRUE(queue.Add(g[0], nullptr));
    auto flushed = queue.Flush();
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->Frame, g[0]);
    EXPECT_TRUE(flushed->Frame->IsKeyFrame());
    EXPECT_TRUE(flushed->Dependencies.empty());
    EXPECT_TRUE(queue.Pending().empty());

    // K queued, then F1 and F2 of the same key frame: F2 is written with [K, F1].
    EXPECT_TRUE(queue.Add(g[0], nullptr));
    EXPECT_EQ(queue.LastKeyFrame(), g[0]);
    EXPECT_TRUE(queue.Add(g[1], g[0]));
    EXPECT_TRUE(queue.Add(g[2], g[0]));
    EXPECT_EQ(Times(queue.Pending()), Times({g[0], g[1], g[2]}));
    flushed = queue.Flush();
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->Frame, g[2]);
    EXPECT_FALSE(flushed->Frame->IsKeyFrame()) << "so the chunk's flags are 0";
    EXPECT_EQ(Times(flushed->Dependencies), Times({g[0], g[1]}));
    EXPECT_FALSE(queue.Flush()) << "the flush empties the queue";
}

TEST_F(PassThroughTest, KeyFrameNeverQueuedComesInFrontOfItsFrame) {
    const auto& a = groups[0];
    const auto& b = groups[1];
    TQZPassThroughQueue queue;
    // Nothing queued before: a non-key frame brings its key frame.
    EXPECT_FALSE(queue.Add(a[3], a[0]));
    EXPECT_EQ(Times(queue.Pending()), Times({a[0], a[3]}));
    EXPECT_EQ(queue.LastKeyFrame(), a[0]);
    // The same key frame is not queued again, also when it arrives as another object of the same time.
    EXPECT_TRUE(queue.Add(a[4], a[0]));
    EXPECT_EQ(Times(queue.Pending()), Times({a[0], a[3], a[4]}));
    // A frame of the next group whose key frame was skipped brings that key frame.
    EXPECT_FALSE(queue.Add(b[1], b[0]));
    EXPECT_EQ(Times(queue.Pending()), Times({a[0], a[3], a[4], b[0], b[1]}));
    EXPECT_EQ(queue.LastKeyFrame(), b[0]);
    // A non-key frame without a key frame is queued as it is; forgetting the key frame queues it again.
    EXPECT_TRUE(queue.Add(b[2], nullptr));
    queue.Clear();
    queue.ForgetLastKeyFrame();
    EXPECT_FALSE(queue.Add(b[3], b[0]));
    EXPECT_EQ(Times(queue.Pending()), Times({b[0], b[3]}));
}

TEST_F(PassThroughTest, RecordCarriesFrameAndDependenciesInListOrder) {
    const auto& g = groups[0];
    const auto deps = GetFirstFrameDependencies(g[3], g[0]);
    const IQZDataPtr record = BuildExportFrameRecord(g[3], "Site", "Cam", &deps);
    EXPECT_EQ(record->GetString("SiteName", ""), "Site");
    EXPECT_EQ(record->GetString("CameraName", ""), "Cam");
    EXPECT_EQ(record->GetString("FrameType", ""), "Image");
    EXPECT_FALSE(record->GetBoolean("KeyFrame", true));
    EXPECT_TRUE(record->GetBoolean("ReferenceFrame", false));
    EXPECT_EQ(record->GetUTCTime("ImageTime", 0), g[3]->GetImageTime());
    EXPECT_EQ(record->GetUTCTime("ReferenceFrameTime", -1), g[2]->GetImageTime());
    const IQZMemPtr data = record->GetRawData("Frame");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetSize(), g[3]->GetFrame()->GetSize());

    const IQZDataPtr list = record->GetQZData("FramesForDecode");
    ASSERT_TRUE(record->Exists("FramesForDecode"));
    ASSERT_EQ(list->GetCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const IQZDataPtr item = list->GetQZDataByIndex(i);
        EXPECT_EQ(item->GetUTCTime("ImageTime", 0), g[size_t(i)]->GetImageTime()) << i;
        EXPECT_EQ(item->GetBoolean("KeyFrame", false), i == 0) << i;
        EXPECT_FALSE(item->Exists("FramesForDecode")) << "dependencies carry no list of their own";
    }
    EXPECT_EQ(list->GetQZDataByIndex(0)->GetUTCTime("ReferenceFrameTime", -1), 0) << "a key frame refers to none";

    // An empty list is still written; no list, none.
    const std::vector<IQZVideoFramePtr> none;
    const IQZDataPtr withEmpty = BuildExportFrameRecord(g[0], "Site", "Cam", &none);
    ASSERT_TRUE(withEmpty->Exists("FramesForDecode"));
    EXPECT_EQ(withEmpty->GetQZData("FramesForDecode")->GetCount(), 0);
    EXPECT_FALSE(BuildExportFrameRecord(g[0], "Site", "Cam", nullptr)->Exists("FramesForDecode"));
}

} // namespace
