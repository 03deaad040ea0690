// The tracker kind: reading its records, the display switches, the path history on an injected tick, and
// the pixels of paths that never cover an object's box.
#include "analytics/QZTrackerInfo.h"

#include <optional>

#include "analytics/QZBlockMotionInfo.h"
#include "analytics/QZPaneDetectors.h"
#include "foundation/QZTickCount.h"
#include "tests/analytics/DetectorKindsTest.h"
#include "tests/analytics/OverlayDrawTest.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"
#include "testserver/QZTestAnalytics.h"
#include "video/core/QZVideoFrame.h"

namespace QZTrackerInfo_test {
using namespace qzgl;

namespace {

// A reference, not a copy: advancing g_tick has to move the fixture's own tick, by which the paths
// are aged.
uint32_t& g_tick = g_detectorTestTick;
constexpr auto TestTick = DetectorTestTick;

// The ID has 64 bits so that tests can reach beyond the 32 bits by which paths are stored. The
// corners are the left top one first, then the right bottom one.
struct Object {
    int64_t id;
    int x1, y1, x2, y2; // virtual
    bool tracked = true;
};

// An empty list gives a record with an empty "Figures" node. "Status" is written on request alone,
// because a record without it has its own expected answer, "Disabled".
IQZDataPtr TrackerRecord(std::initializer_list<Object> objects, bool withStatus = false) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "Tracker");
    IQZDataPtr info = record->SetNewQZData("Data")->SetNewQZData("TrackInfo");
    if (withStatus) info->SetString("Status", "Running");
    IQZDataPtr figures = info->SetNewQZData("Figures");
    for (const Object& object : objects) {
        IQZDataPtr figure;
        figures->AddNewQZData(figure);
        figure->SetInt64("ID", object.id);
        figure->SetBoolean("Tracked", object.tracked);
        IQZDataPtr box = figure->SetNewQZData("BoundingBox");
        box->SetInteger("X1", object.x1);
        box->SetInteger("Y1", object.y1);
        box->SetInteger("X2", object.x2);
        box->SetInteger("Y2", object.y2);
    }
    return record;
}

// An object of 200 x 200 virtual units centred on (x, y).
Object At(int64_t id, int x, int y, bool tracked = true) {
    // The offsets are equal, so the box centre is exactly the point given: x 1000 gives 900 and
    // 1100, with the mean 1000. The path tests rely on this for their hand-made averages.
    return {id, x - 100, y - 100, x + 100, y + 100, tracked};
}

// A display detector fed with frames, 125 ms apart unless told.
struct Feed {
    // The detector member owns the object and tracker points at the same one, so tracker is null
    // before the first frame. A Feed can be returned by value, as moving the unique_ptr leaves the
    // object where it is and tracker stays valid.
    std::unique_ptr<TQZBaseDisplayDetector> detector;
    TQZTrackerDisplayDetector* tracker = nullptr;
    void Frame(std::initializer_list<Object> objects, uint32_t stepMs = 125) {
        // The clock moves first, so the frame is seen at the new time. The first frame creates the
        // detector and already counts as a sample, as ten frames give a SampleCount of 10 further
        // down; later ones go through Update.
        g_tick += stepMs;
        IQZMotionInfoPtr info;
        CreateMotionInfo(TrackerRecord(objects), nullptr, info);
        if (!detector) {
            detector = CreateDisplayDetector(TrackerDetectorID, info, 0, nullptr);
            tracker = dynamic_cast<TQZTrackerDisplayDetector*>(detector.get());
        } else {
            detector->Update(info, 0);
        }
    }
};

class TrackerTest : public DetectorKindsTest {
  protected:
    static IQZTrackerInfoPtr Info(const IQZDataPtr& record) {
        IQZMotionInfoPtr info;
        CreateMotionInfo(record, nullptr, info);
        return std::dynamic_pointer_cast<IQZTrackerInfo>(info);
    }
};

TEST_F(TrackerTest, RegisteredWithFiguresDisplayDetectorAndSettings) {
    const TQZMotionInfoClass* infoClass = GetMotionInfoClass("Tracker");
    ASSERT_TRUE(infoClass);
    EXPECT_EQ(GUIDToName(infoClass->InterfaceID), "{1B0746E4-93D6-422F-B9A6-50241F617CA3}");
    EXPECT_TRUE(infoClass->HasFigures);
    // All functions but one stay on, so a false answer from GetCanRender points at "Draw Detector
    // Infos" and no other function.
    DirectXFunctions = AllDirectXFunctions & ~DXF(dxfDrawDetectorInfos);
    EXPECT_FALSE(infoClass->GetCanRender()) << "asks \"Draw Detector Infos\"";

    IQZVideoFramePtr frame = CreateVideoFrame();
    frame->AddMotionInfo(TrackerDetectorID, TrackerRecord({At(1, 1000, 1000)}));
    IQZMotionInfoPtr info = frame->GetMotionInfos().GetInfoByID(TrackerDetectorID);
    ASSERT_TRUE(std::dynamic_pointer_cast<IQZTrackerInfo>(info));
    auto detector = CreateDisplayDetector(TrackerDetectorID, info, 0, nullptr);
    EXPECT_TRUE(dynamic_cast<TQZTrackerDisplayDetector*>(detector.get()));
    EXPECT_TRUE(detector->HasMenuItems());
    EXPECT_TRUE(dynamic_cast<TQZTrackerDisplayDetectorSettings*>(
        CreateDisplayDetectorSettingsClass("Tracker").get()));
}

TEST_F(TrackerTest, RecordReadsFiguresStatusSelectiveHDAndDebugImages) {
    // ID 7 appears twice with different boxes, and -3 is negative and untracked: repeated IDs must
    // not be merged, and a negative one must be found like the rest.
    IQZDataPtr record = TrackerRecord({At(7, 1000, 1000), At(-3, 2000, 2000, false), At(7, 3000, 3000)});
    IQZDataPtr info = record->GetQZData("Data")->GetQZData("TrackInfo");
    info->SetString("OSD", "fps 8");
    IQZDataPtr hd = info->SetNewQZData("SelectiveHD");
    IQZDataPtr rect;
    hd->SetNewQZData("HDRectList")->AddNewQZData(rect);
    // These keys are written in lower case, unlike the "X1" to "Y2" of a figure's bounding box.
    rect->SetInteger("x1", 1);
    rect->SetInteger("y1", 2);
    rect->SetInteger("x2", 30);
    rect->SetInteger("y2", 40);
    IQZDataPtr resolution = hd->SetNewQZData("HDInfo")->SetNewQZData("Resolution");
    resolution->SetInteger("Width", 1920);
    resolution->SetInteger("Height", 1080);
    hd->SetNewQZData("HDContent")->SetString("Keep", "as is");
    info->SetNewQZData("DebugImages")->SetString("Name", "x");

    auto tracker = Info(record);
    ASSERT_TRUE(tracker);
    EXPECT_EQ(tracker->GetOSD(), "fps 8");
    EXPECT_EQ(tracker->GetStatus(), "Disabled") << "no \"Status\"";
    EXPECT_EQ(Info(TrackerRecord({}, true))->GetStatus(), "Running");
    ASSERT_EQ(tracker->GetFigureCount(), 3) << "a repeated ID is kept";
    EXPECT_EQ(tracker->IndexOfFigure(7), 0) << "lookups find the first";
    EXPECT_EQ(tracker->GetFigureByID(7), tracker->GetFigure(0));
    EXPECT_EQ(tracker->IndexOfFigure(-3), 1);
    EXPECT_EQ(tracker->IndexOfFigure(99), -1);
    EXPECT_EQ(tracker->GetFigureByID(99), nullptr);
    EXPECT_EQ(tracker->GetFigure(3), nullptr);
    EXPECT_FALSE(tracker->GetFigure(1)->Tracked);
    EXPECT_EQ(tracker->GetExtraValues(), (std::array<int32_t, 4>{}));

    TQZSelectiveHDContent content = tracker->GetSelectiveHD();
    ASSERT_EQ(content.HDRects.size(), 1u);
    EXPECT_EQ(content.HDRects[0], (TQZRect{1, 2, 30, 40}));
    EXPECT_EQ(content.Width, 1920);
    EXPECT_EQ(content.Height, 1080);
    EXPECT_EQ(content.HDContent->GetString("Keep", ""), "as is");
    EXPECT_EQ(tracker->GetDebugImages()->GetString("Name", ""), "x");

    // The switches start as ShowOSD off, the other two on; the type switch reaches every figure.
    auto* object = dynamic_cast<TQZTrackerInfo*>(tracker.get());
    ASSERT_TRUE(object);
    EXPECT_FALSE(object->ShowOSD);
    EXPECT_TRUE(object->ShowMask);
    EXPECT_TRUE(object->ShowObjectType);
    tracker->SetShowObjectType(false);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(tracker->GetFigure(i)->ShowType);

    IQZDataPtr bare = CreateQZData();
    bare->SetString("Class", "Tracker");
    // With no "Data" at all the info is still created, without figures, and GetDebugImages gives a
    // node rather than null, so callers can read from it without a test.
    auto empty = Info(bare);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetFigureCount(), 0);
    EXPECT_EQ(empty->GetStatus(), "Disabled");
    EXPECT_TRUE(empty->GetDebugImages());
}

TEST_F(TrackerTest, SettingsDefaultsStoreAndMenu) {
    TQZTrackerDisplayDetectorSettings settings;
    EXPECT_FALSE(settings.ShowOSD);
    EXPECT_TRUE(settings.ShowMask && settings.ShowPaths && settings.ShowObjectType);
    IQZDataPtr empty = CreateQZData();
    // Turned off first, so the check shows that loading writes the default over an old value and
    // does not simply skip a missing key.
    settings.ShowMask = false;
    settings.LoadFromQZData(empty);
    EXPECT_TRUE(settings.ShowMask) << "missing keys take the defaults";

    settings.ShowOSD = true;
    settings.ShowPaths = false;
    TQZTrackerDisplayDetectorSettings loaded;
    // A round trip with two switches away from their defaults; a key written and read under
    // different names would fall back to the default and fail here.
    loaded.LoadFromQZData(settings.SaveToQZData());
    EXPECT_TRUE(loaded.ShowOSD);
    EXPECT_FALSE(loaded.ShowPaths);
    EXPECT_TRUE(loaded.ShowMask);

    TQZTrackerDisplayDetector detector(TrackerDetectorID, nullptr);
    IQZPopUpItemPtr item = CreateQZPopUpItem("Tracker", 5, false, nullptr, nullptr);
    detector.AddMenuItems(item, &loaded, nullptr);
    const char* captions[] = {"Enabled", "Show mask", "Show paths", "Show object type", "Show advanced info"};
    ASSERT_EQ(item->ChildCount(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(item->Child(i)->GetCaption(), captions[i]);
    EXPECT_FALSE(item->Child(2)->GetChecked()) << "checked from the settings";
    // A click flips the value in loaded, the settings object handed to AddMenuItems, and the
    // checked state follows. loaded therefore has to outlive the menu's use.
    item->Child(2)->Click();
    EXPECT_TRUE(loaded.ShowPaths);
    EXPECT_TRUE(item->Child(2)->GetChecked());
    // The entry "Show advanced info" stands for ShowOSD, which the round trip left on, so one
    // click turns it off.
    item->Child(4)->Click();
    EXPECT_FALSE(loaded.ShowOSD);
}

TEST_F(TrackerTest, PathColoursByIDIncludingNegativeOnes) {
    struct Row {
        int64_t id;
        uint32_t rgb;
    } rows[] = {
        {0, 0xFF0000},   {25, 0x008000},  {12, 0xFF0000},
        {11, 0x008080},  {-1, 0x008080},  {-12, 0xFF0000},
        {-13, 0x008080}, {-11, 0x008000}, {int64_t(1) << 40, kTrackerPathPalette[(int64_t(1) << 40) % 12]}};
    // The index is the ID modulo 12, kept positive for negative IDs: -1 and -13 both give 11,
    // where the plain C++ remainder would be -1. The colour uses all 64 bits: 2 to the power 40
    // gives index 4, while its low 32 bits alone would give 0.
    for (const Row& row : rows) {
        EXPECT_EQ(TrackerPathColor(row.id), row.rgb) << "ID " << row.id;
        auto info = Info(TrackerRecord({At(row.id, 0, 0)}));
        TFigurePath path(nullptr, *info->GetFigure(0));
        EXPECT_EQ(path.Color, 0x80000000u | row.rgb) << "ID " << row.id;
    }
}

TEST_F(TrackerTest, PathPointsAverageFiveFramesAndKeepDistance) {
    // A fast object: 200 virtual units to the right per frame.
    Feed fast;
    for (int i = 0; i < 4; ++i)
        fast.Frame({At(1, 1000 + 200 * i, 5000)});
    ASSERT_TRUE(fast.tracker);
    TFigurePath* path = fast.tracker->FindPath(1);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->PointCount, 1) << "four frames give the first centre";
    EXPECT_FLOAT_EQ(path->Points[0].x, 1000);
    // The fifth centre completes the average: (1000 + 1200 + 1400 + 1600 + 1800) / 5 = 1400, which
    // is 400 from the stored 1000 and so beyond 307. The point is stored and the sums start again.
    fast.Frame({At(1, 1800, 5000)});
    ASSERT_EQ(path->PointCount, 2);
    EXPECT_FLOAT_EQ(path->Points[1].x, 1400) << "the mean of frames 1 to 5";
    EXPECT_FLOAT_EQ(path->Points[1].y, 5000);
    EXPECT_EQ(path->SampleCount, 0);

    // A slow one (20 per frame) keeps averaging until the mean is 307 units from the stored points.
    Feed slow;
    // The ten centres 1000 to 1180 add up to 10900, a mean of 1090 that is just 90 from the stored
    // point, so the samples keep adding up.
    int sum = 0;
    for (int i = 0; i < 10; ++i) {
        slow.Frame({At(2, 1000 + 20 * i, 5000)});
        sum += 1000 + 20 * i;
    }
    path = slow.tracker->FindPath(2);
    EXPECT_EQ(path->PointCount, 1);
    EXPECT_EQ(path->SampleCount, 10);
    EXPECT_FLOAT_EQ(path->SumX, float(sum));
    // The jump brings the mean to 15900 / 11, about 1445, which is 445 from 1000 and far enough to
    // be stored.
    slow.Frame({At(2, 5000, 5000)});
    ASSERT_EQ(path->PointCount, 2);
    EXPECT_NEAR(path->Points[1].x, (sum + 5000) / 11.0, 0.01) << "the mean of all eleven centres";

    // From the 50th accepted point on the oldest goes.
    Feed longer;
    // 300 frames make 60 averages, each 2500 units from the last, and with the first centre 61
    // points. That is more than the path holds, so the oldest are dropped. The last average covers
    // i from 295 to 299, whose mean is 297.
    for (int i = 0; i < 5 * 60; ++i)
        longer.Frame({At(3, 500 * i, 5000)});
    path = longer.tracker->FindPath(3);
    EXPECT_EQ(path->PointCount, kTrackerPathMaxPoints);
    EXPECT_FLOAT_EQ(path->Points[48].x, 500 * (5 * 60 - 3)) << "newest last: the mean of the last five";
    EXPECT_GT(path->Points[0].x, 0) << "the first centre has gone";
}

TEST_F(TrackerTest, PathsSurviveShortGapsShareIDsAndGoAfterTwoSeconds) {
    Feed feed;
    for (int i = 0; i < 6; ++i)
        feed.Frame({At(1, 1000 + 400 * i, 5000), At(2, 8000, 8000)});
    TFigurePath* path = feed.tracker->FindPath(1);
    ASSERT_TRUE(path);
    const int32_t points = path->PointCount;

    // Three frames without object 1 at 8 frames per second.
    for (int i = 0; i < 3; ++i)
        feed.Frame({At(2, 8000, 8000)});
    EXPECT_FALSE(path->Active);
    EXPECT_EQ(path->LastSeen, 1000u + 7 * 125) << "the tick of the first frame without it";
    feed.Frame({At(1, 4000, 5000), At(2, 8000, 8000)});
    EXPECT_EQ(feed.tracker->FindPath(1), path) << "back within 2000 ms: the same history";
    EXPECT_TRUE(path->Active);
    EXPECT_GE(path->PointCount, points);

    // Gone for exactly 2000 ms it stays; a moment later it is deleted.
    feed.Frame({At(2, 8000, 8000)});
    // The age counts from the first frame without the object. After this step it is exactly 2000
    // ms and the path stays; the next step makes it 2001, so the limit must be tested as greater
    // than and not as at least.
    feed.Frame({At(2, 8000, 8000)}, 2000);
    EXPECT_EQ(feed.tracker->FindPath(1), path);
    feed.Frame({At(2, 8000, 8000)}, 1);
    // path points at a deleted object from here on, so the check goes through FindPath and does
    // not touch the old pointer.
    EXPECT_EQ(feed.tracker->FindPath(1), nullptr);
    EXPECT_TRUE(feed.tracker->FindPath(2));

    // Two figures of one ID in a frame feed one path.
    Feed twins;
    twins.Frame({At(5, 1000, 1000), At(5, 3000, 3000)});
    ASSERT_EQ(twins.tracker->Paths.size(), 1u);
    EXPECT_EQ(twins.tracker->Paths[0]->SampleCount, 2);
    EXPECT_FLOAT_EQ(twins.tracker->Paths[0]->SumX, 4000);

    // The low 32 bits key the paths.
    Feed wide;
    // 2 to the power 32 plus 9 has 9 in its low 32 bits, so IDs that differ by a multiple of 2 to
    // the power 32 share a path.
    wide.Frame({At((int64_t(1) << 32) + 9, 1000, 1000)});
    EXPECT_TRUE(wide.tracker->FindPath(9));
}

// ---- pixels ----

class TrackerDrawTest : public OverlayDrawTest {
  protected:
    // Optional, so that the source can be installed in SetUp, after the base class has set up; its
    // destructor ends the scope with the test.
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    void SetUp() override {
        OverlayDrawTest::SetUp();
        g_tick = 1000;
        m_scopedTickCountSource.emplace(TestTick);
    }
    // Object 1 (20 x 20 pixels, tracked) crosses the picture at y 120 from x 20 to x 300, 10 pixels per
    // frame; object 2 (40 x 40 pixels around (160, 120)) stands in its way.
    Feed Crossing(bool secondTracked, bool secondActive) {
        Feed feed;
        // 29 frames, from x 20 to x 300. With secondActive false the obstacle is missing from the
        // last one alone, far less than the 2000 ms that delete a path, so its path is inactive
        // but its last box is still known.
        for (int x = 20; x <= 300; x += 10) {
            Object mover{1, V(x - 10), V(110), V(x + 10), V(130), true};
            Object obstacle{2, V(140), V(100), V(180), V(140), secondTracked};
            if (secondActive || x < 300)
                feed.Frame({mover, obstacle});
            else
                feed.Frame({mover});
        }
        // Feed creates the detector without a renderer, so one has to be set before Draw.
        feed.detector->DirectX = dx.get();
        return feed;
    }
};

TEST_F(TrackerDrawTest, PathsStayOutOfEveryKnownBoxUnlessToldNotTo) {
    // Dark green (ID 1) at alpha 128 over black.
    const uint32_t pathOverBlack = 0x004000;
    struct Row {
        bool tracked, active;
    } rows[] = {{false, true}, {true, true}, {false, false}, {true, false}};
    for (const Row& row : rows) {
        std::string tag =
            std::string(row.tracked ? "tracked" : "untracked") + (row.active ? "-active" : "-inactive");
        Feed feed = Crossing(row.tracked, row.active);
        ASSERT_TRUE(feed.tracker->FindPath(2)) << tag;
        EXPECT_EQ(feed.tracker->FindPath(2)->Active, row.active) << tag;
        QImage image = Draw(*feed.detector, nullptr, tag);
        // The expected colour is the palette's 0x008000 at half strength: 128 * 128 / 255 is about
        // 64, which is 0x40. The tolerance of 3 allows for rounding in the blending.
        EXPECT_TRUE(PixelIs(image, 100, 120, pathOverBlack, 3)) << tag << ": the path left of the obstacle";
        EXPECT_TRUE(PixelIs(image, 220, 120, pathOverBlack, 3)) << tag << ": the path right of it";
        EXPECT_TRUE(PixelIs(image, 160, 120, 0x000000)) << tag << ": the obstacle's box stays clear";
        EXPECT_TRUE(PixelIs(image, 150, 120, 0x000000)) << tag;
    }

    Feed feed = Crossing(false, true);
    feed.tracker->NoStencil = true;
    QImage image = Draw(*feed.detector, nullptr, "no-stencil");
    EXPECT_TRUE(PixelIs(image, 160, 120, pathOverBlack, 3)) << "without the stencil the path covers the box";
}

TEST_F(TrackerDrawTest, SwitchesDecideWhatIsDrawnAndPathsStillGrow) {
    Feed feed = Crossing(false, true);
    TQZTrackerDisplayDetectorSettings settings;
    QImage image = Draw(*feed.detector, &settings, "default");
    // The obstacle's corner marks (untracked silver at alpha 128, drawn without blending) and the path.
    EXPECT_TRUE(PixelIs(image, 141, 100, 0xC0C0C0, 2)) << "corner mark";
    EXPECT_TRUE(PixelIs(image, 100, 120, 0x004000, 3));

    settings.ShowPaths = false;
    TFigurePath* path = feed.tracker->FindPath(1);
    const int32_t samples = path->SampleCount, points = path->PointCount;
    image = Draw(*feed.detector, &settings, "no-paths");
    EXPECT_TRUE(PixelIs(image, 100, 120, 0x000000)) << "no path drawn";
    EXPECT_TRUE(PixelIs(image, 141, 100, 0xC0C0C0, 2)) << "the information still is";
    feed.Frame({Object{1, V(290), V(110), V(310), V(130), true}});
    // The extra frame either adds a sample or completes an average, which sets the samples back to
    // 0 and adds a point. Which one depends on how many samples were open, so both are accepted.
    EXPECT_TRUE(path->SampleCount == samples + 1 ||
                (path->SampleCount == 0 && path->PointCount == points + 1))
        << "paths keep growing";

    // The density map's form: wide paths in one colour over everything, nothing of the information.
    Feed density = Crossing(false, true);
    // These fields sit on the detector, not in the settings. The colour 0x010000 is nearly black
    // but opaque, so the picture shows it exactly and it still differs from the black ground.
    density.tracker->LineWidth = 15;
    density.tracker->PathsOnly = true;
    density.tracker->PathColor = 0xFF010000;
    density.tracker->NoStencil = true;
    TQZTrackerDisplayDetectorSettings pathsOnly;
    pathsOnly.ShowMask = pathsOnly.ShowObjectType = false;
    // Paths are fed again so they take the new width.
    density.Frame(
        {Object{1, V(290), V(110), V(310), V(130), true}, Object{2, V(140), V(100), V(180), V(140), false}});
    image = Draw(*density.detector, &pathsOnly, "density");
    EXPECT_TRUE(PixelIs(image, 160, 120, 0x010000)) << "covers the box";
    // (100, 108) is 12 pixels above the path's middle at y 120, inside the 15 pixels of the new
    // width.
    EXPECT_TRUE(PixelIs(image, 100, 108, 0x010000)) << "15 pixels to each side";
    EXPECT_TRUE(PixelIs(image, 141, 100, 0x000000)) << "no corner marks";
}

TEST_F(TrackerDrawTest, MaskAndOSDFollowTheirSwitches) {
    IQZDataPtr record = TrackerRecord({});
    IQZDataPtr info = record->GetQZData("Data")->GetQZData("TrackInfo");
    info->SetString("OSD", "tracking");
    IQZDataPtr area;
    info->SetNewQZData("Areas")->AddNewQZData(area);
    for (auto [x, y] : {std::pair{20, 20}, {120, 20}, {120, 120}, {20, 120}}) {
        IQZDataPtr point;
        area->AddNewQZData(point);
        point->SetInteger("X", V(x));
        point->SetInteger("Y", V(y));
    }
    IQZMotionInfoPtr motionInfo;
    CreateMotionInfo(record, nullptr, motionInfo);
    auto detector = CreateDisplayDetector(TrackerDetectorID, motionInfo, 0, dx.get());
    TQZTrackerDisplayDetectorSettings settings;
    settings.ShowMask = false;
    QImage image = Draw(*detector, &settings, "nothing");
    EXPECT_TRUE(PixelIs(image, 70, 70, 0x000000));
    EXPECT_TRUE(PixelIs(image, 4, 6, 0x000000));

    settings.ShowMask = true;
    settings.ShowOSD = true;
    image = Draw(*detector, &settings, "mask-osd");
    // The streamed text is evaluated when the check fails, so the extra picture is saved just
    // then.
    EXPECT_NE(PixelAt(image, 70, 70) & 0xFFFFFF, 0u)
        << "the mask area is filled " << SaveTestPicture(image, "mask");
    EXPECT_NE(PixelAt(image, 1, 1) & 0xFFFFFF, 0u) << "the OSD label's box at the top left";
}

} // namespace

namespace {

// The test server's scripted records through the client's frame reader into a pane's overlays.
TEST_F(TrackerDrawTest, TestServerFramesDrawMotionBlocksObjectsAndTrails) {
    TQZPaneDetectors pane(dx.get());
    pane.SwitchOn(TrackerDetectorID, "Tracker");
    pane.SwitchOn(kQZTestBlockMotionDetectorID, "AlarmDetectorMotion");
    // Remembered in frame 29, the last before the gap, to compare addresses in frame 33: an equal
    // pointer means the path was kept and not created anew.
    TFigurePath* vehicle = nullptr;
    for (int32_t n = 0; n <= 60; ++n) {
        // 125 ms for each record, so the 2000 ms limit means 16 frames. The 3 frames without ID -5
        // stay below it, while ID 42 has been gone longer by frame 60.
        g_tick += 125;
        IQZDataPtr record = CreateQZData();
        record->SetString("FrameType", "Image");
        record->SetQZData("MotionInfos", TestMotionInfos(n));
        TGUID siteID, cameraID;
        IQZVideoFramePtr frame = ReadVideoFrameFromStream(record, siteID, cameraID, nullptr, 1, 0, 0);
        ASSERT_TRUE(frame) << n;
        pane.UpdateFromFrame(frame, -1);
        auto* tracker = dynamic_cast<TQZTrackerDisplayDetector*>(pane.Find(TrackerDetectorID));
        ASSERT_TRUE(tracker) << n;
        if (n == 29) vehicle = tracker->FindPath(-5);
        if (n == 31) {
            EXPECT_FALSE(tracker->FindPath(-5)->Active) << "the vehicle is missing in frames 30 to 32";
            EXPECT_TRUE(tracker->FindPath(42));
        }
        if (n == 33) {
            EXPECT_EQ(tracker->FindPath(-5), vehicle) << "back after 375 ms with its history";
        }
    }
    auto* tracker = dynamic_cast<TQZTrackerDisplayDetector*>(pane.Find(TrackerDetectorID));
    ASSERT_TRUE(vehicle);
    EXPECT_EQ(vehicle->Color, 0x8000FF00u) << "ID -5 takes palette index 7 (lime)";
    EXPECT_EQ(tracker->FindPath(42), nullptr) << "gone for more than 2 s";
    ASSERT_TRUE(tracker->FindPath(7));
    EXPECT_EQ(tracker->Paths.size(), 3u) << "the two figures of ID 7 share one path";
    EXPECT_GT(tracker->FindPath(1)->PointCount, 5);

    dx->Clear(0xFF000000);
    pane.Render(TQZFloatRect::Create(0, 0, kWidth, kHeight), TQZFloatRect::Create(0, 0, 1, 1), false,
                nullptr);
    QImage image = gl->ReadSurface(dx->BackBuffer);
    SaveTestPicture(image, "pane");
    // Frame 60: the walker is centred on virtual X 800 + 60 x 14784 / 99 = 9760 (pixel 190), Y 6144 (pixel
    // 120).
    auto motion = dynamic_cast<TQZBlockMotionDisplayDetector*>(pane.Find(kQZTestBlockMotionDetectorID));
    ASSERT_TRUE(motion);
    EXPECT_GE(motion->TextureRes, 0);
    // 20 pixels below the walker's centre. Red and blue are both wanted above 0x40, and the dark
    // green trail has neither, so the trail cannot pass for a block.
    const uint32_t block = PixelAt(image, 190, 140);
    EXPECT_GT((block >> 16) & 0xFF, 0x40u) << "a moving block " << std::hex << block;
    EXPECT_GT(block & 0xFF, 0x40u) << "a moving block " << std::hex << block;
    // The walker's trail far behind it, outside the moving blocks: dark green.
    EXPECT_TRUE(PixelIs(image, 60, 120, 0x004000, 3));
}

} // namespace

} // namespace QZTrackerInfo_test
