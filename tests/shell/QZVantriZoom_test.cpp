// The automatic digital zoom: which objects make the target (ages, IDs, tracking, the hold time, the
// diagonal), the figures' geometry, the window's motion and zoom limits over a scripted walker from the test
// server, the settings tree, the menus and the sources on the pane; the drawing of the zoomed picture and the
// preview under Xvfb (PNGs). Ticks and the clock are injected.
#include "shell/display/QZVantriZoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"
#include "analytics/QZPaneDetectors.h"
#include "foundation/QZTickCount.h"
#include "testserver/QZTestAnalytics.h"
#include "testserver/QZTestZoomTracks.h"
#include "testserver/QZTestStreams.h"
#include "tests/analytics/OverlayDrawTest.h"
#include "tests/shell/PaneFixture.h"
#include "video/QZImageShader.h"
#include "video/core/QZVideoFrame.h"

namespace QZVantriZoom_test {
namespace {

// The clock the zoom sees in the VantriZoomTest cases. SetUp resets it and Feed moves it on, so
// every age and hold time below is exact.
uint32_t g_now = 100000;
uint32_t Now() {
    return g_now;
}

constexpr float kEps = 1e-4f;
// A made-up ID, used as a second source next to the tracker and, in the menu test, as the ID of
// the camera.
const TGUID kOtherSource{0x5A5A0001, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};

// A timer that keeps the callback and waits for the test to invoke it, so no tick arrives by
// itself. The starts are counted through a pointer to the fixture, and that count remains when the
// timer is gone.
class ManualTimer : public IQZVantriTimer {
  public:
    explicit ManualTimer(int* starts) : m_starts(starts) {}
    void Start(int32_t intervalMs, std::function<void()> call) override {
        ++*m_starts;
        Interval = intervalMs;
        Call = std::move(call);
        Running = true;
    }
    // Just the flag changes; the callback stays stored.
    void Stop() override { Running = false; }
    bool IsRunning() const override { return Running; }
    int32_t Interval = 0;
    std::function<void()> Call;
    bool Running = false;

  private:
    int* m_starts;
};

// An ID of -1 stands for an object without one. Coordinates run from 0 to 16384 across the picture
// on both axes, so 4096 is a quarter of the width or height.
struct Object {
    int64_t ID;
    bool Tracked;
    int32_t X1, Y1, X2, Y2; // virtual coordinates
};

// Builds what a frame carries as "MotionInfos": the tracker's record, filed under the tracker's
// GUID, with one entry per object. An empty list gives a valid record without figures, which is
// how the tests say that nobody is there.
IQZDataPtr TrackerInfos(const std::vector<Object>& objects) {
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("Tracker", data);
    const IQZDataPtr figures = data->SetNewQZData("TrackInfo")->SetNewQZData("Figures");
    for (const Object& object : objects) {
        IQZDataPtr item;
        figures->AddNewQZData(item);
        item->SetInt64("ID", object.ID);
        item->SetBoolean("Tracked", object.Tracked);
        const IQZDataPtr box = item->SetNewQZData("BoundingBox");
        box->SetInteger("X1", object.X1);
        box->SetInteger("Y1", object.Y1);
        box->SetInteger("X2", object.X2);
        box->SetInteger("Y2", object.Y2);
    }
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(GUIDToName(TrackerDetectorID), record);
    return infos;
}

class VantriZoomTest : public ::testing::Test {
  protected:
    // Optional, so that the replacement clock can be installed in SetUp after g_now has its start
    // value; it goes with the fixture.
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    void SetUp() override {
        RegisterDetectorKinds();
        g_now = 100000;
        m_scopedTickCountSource.emplace(Now);
        services.CreateTimer = [this] {
            auto timer = std::make_unique<ManualTimer>(&timerStarts);
            // Ownership moves to the caller with the returned pointer. m_timer is a plain pointer
            // to the timer made last, through which the test fires the ticks.
            m_timer = timer.get();
            return timer;
        };
        // Notes which detector was switched and how, in order. The zooms here have no pane, so the
        // list stands in for it.
        services.EnableDetector = [this](TQZDisplayPanel*, const TGUID& id, bool on) {
            switched.emplace_back(id, on);
        };
    }
    TQZVantriZoomServices services;
    // Without a device or a pane: these tests look at the calculation alone. Each window the zoom
    // reports is appended to windows.
    std::unique_ptr<TQZVantriZoom> MakeZoom(const IQZDataPtr& settings = nullptr,
                                            TQZPictureSize pane = {640, 480}) {
        auto zoom = std::make_unique<TQZVantriZoom>(
            nullptr, settings, [this](const TQZFloatRect& w) { windows.push_back(w); }, pane, nullptr,
            services);
        // No picture is processed here that could supply the size, so it is set by hand to that of
        // the default pane.
        zoom->SetTextureSize(640, 480);
        return zoom;
    }
    // One frame of the objects, 125 ms after the last (8 frames per second).
    void Feed(TQZVantriZoom& zoom, const IQZDataPtr& infos, uint32_t afterMs = 125) {
        // The clock moves first, so the figures of this frame are judged at the new time.
        g_now += afterMs;
        IQZDataPtr record = CreateQZData();
        record->SetString("FrameType", "Image");
        record->SetQZData("MotionInfos", infos);
        TGUID siteID, cameraID;
        // The detectors must have read the frame before ProcessFigures looks at them. The running
        // frame number continues across all zooms of one test.
        detectors.UpdateFromFrame(ReadVideoFrameFromStream(record, siteID, cameraID, nullptr, ++frame, 0, 0),
                                  -1);
        zoom.ProcessFigures(&detectors);
    }
    // Without an object the target figure covers the whole picture and is 1 wide, so anything
    // narrower means that an object is being followed.
    bool HasTarget(const TQZVantriZoom& zoom) const { return zoom.TargetFigure->Rect.Width < 1 - kEps; }

    TQZPaneDetectors detectors{nullptr};
    int32_t frame = 0;
    int timerStarts = 0;
    ManualTimer* m_timer = nullptr;
    std::vector<std::pair<TGUID, bool>> switched;
    std::vector<TQZFloatRect> windows;
};

TEST_F(VantriZoomTest, WhichObjectsMakeTheTarget) {
    // The first two rows fix the limit for objects with an ID: at exactly 500 ms there is no
    // target yet, at 501 ms there is. An object without an ID cannot be recognised again and
    // counts at once.
    const struct {
        const char* Name;
        Object Thing;
        bool WatchNonTracked;
        uint32_t SeenForMs; // since the object's first frame
        bool Target;
    } rows[] = {
        {"tracked 500 ms", {5, true, 2048, 4096, 4096, 8192}, false, 500, false},
        {"tracked 501 ms", {5, true, 2048, 4096, 4096, 8192}, false, 501, true},
        {"no ID, at once", {-1, true, 2048, 4096, 4096, 8192}, false, 0, true},
        {"untracked", {5, false, 2048, 4096, 4096, 8192}, false, 600, false},
        {"untracked, watched", {5, false, 2048, 4096, 4096, 8192}, true, 600, true},
        {"larger than the picture", {-1, true, 0, 0, 16384, 16384}, false, 0, false},
    };
    for (const auto& row : rows) {
        auto zoom = MakeZoom();
        zoom->WatchNonTracked = row.WatchNonTracked;
        // Every row starts with an empty frame on a fresh zoom, as the detectors are shared by all
        // rows.
        Feed(*zoom, TrackerInfos({}));
        Feed(*zoom, TrackerInfos({row.Thing}));
        // With 0 there is no further frame, so the target has to be there on the object's very
        // first one.
        if (row.SeenForMs) Feed(*zoom, TrackerInfos({row.Thing}), row.SeenForMs);
        EXPECT_EQ(HasTarget(*zoom), row.Target) << row.Name;
        // Target refers to the zoom's own target figure in every row, whether an object was
        // accepted or not.
        EXPECT_EQ(zoom->Target, zoom->TargetFigure.get()) << row.Name;
    }
}

TEST_F(VantriZoomTest, TheTargetIsHeld2000msAfterTheLastObject) {
    auto zoom = MakeZoom();
    // Without an ID, so it becomes the target on its first frame and the hold time can be measured
    // from there.
    const Object walker{-1, true, 2048, 4096, 4096, 8192};
    Feed(*zoom, TrackerInfos({}));
    Feed(*zoom, TrackerInfos({walker}));
    ASSERT_TRUE(HasTarget(*zoom));
    // A copy, to be compared after two empty frames: the held target must not drift.
    const TQZFloatRect held = zoom->TargetFigure->Rect;
    EXPECT_EQ(timerStarts, 1);
    EXPECT_EQ(m_timer->Interval, 13);
    m_timer->Call(); // a tick clears the status
    EXPECT_NE(zoom->StatusText, "Nothing");
    // Two steps of 1000 ms reach exactly 2000 ms after the last object, where the target still
    // holds. The single millisecond further down crosses the limit.
    Feed(*zoom, TrackerInfos({}), 1000);
    Feed(*zoom, TrackerInfos({}), 1000);
    EXPECT_TRUE(HasTarget(*zoom)) << "2000 ms keep the target";
    EXPECT_FLOAT_EQ(zoom->TargetFigure->Rect.Left, held.Left);
    EXPECT_NE(zoom->StatusText, "Nothing");
    Feed(*zoom, TrackerInfos({}), 1);
    EXPECT_FALSE(HasTarget(*zoom)) << "2001 ms: the whole picture";
    EXPECT_EQ(zoom->StatusText, "Nothing");
    EXPECT_TRUE(zoom->Figures.empty());
    // Five frames were fed, and the running timer was not started again for any of them.
    EXPECT_EQ(timerStarts, 1) << "one timer";
}

TEST_F(VantriZoomTest, FiguresAverageEnlargeSmoothAndPredict) {
    auto zoom = MakeZoom();
    // 640 x 480: 256 virtual units are 10 pixels across, 1024 are 30 pixels down.
    Feed(*zoom, TrackerInfos({}));
    Feed(*zoom, TrackerInfos({{9, true, 2560, 4096, 5120, 8192}}));
    // The same object moved right by its own width. Averaging gives (2560 + 5120) / 2 = 3840 for
    // the left edge and (5120 + 7680) / 2 = 6400 for the right one.
    Feed(*zoom, TrackerInfos({{9, true, 5120, 4096, 7680, 8192}}));
    ASSERT_EQ(zoom->Figures.count(9), 1u);
    const TQZVantriFigure& figure = *zoom->Figures.at(9);
    EXPECT_EQ(figure.Figure->BoundingBox, (TQZRect{3840, 4096, 6400, 8192}))
        << "averaged with the previous box";
    // 3840 / 16384 = 0.234375: the raw rectangle is the averaged box as a fraction of the picture.
    EXPECT_NEAR(figure.RawRect.Left, 0.234375f, kEps);
    EXPECT_NEAR(figure.RawRect.Right, 0.390625f, kEps);
    // The centre went from 0.234375 to 0.3125, so d is 0.078125; smoothing from a velocity of 0
    // keeps half of it.
    EXPECT_NEAR(figure.Velocity.x, 0.0390625f, kEps) << "d + (0 - d) * 0.5";
    EXPECT_NEAR(figure.Velocity.y, 0.0f, kEps);
    // The box is 0.15625 wide and a fifth of that is 0.03125; in height it is 0.25, with 0.05
    // added above and below.
    EXPECT_NEAR(figure.Rect.Left, 0.234375f - 0.03125f, kEps) << "a fifth wider on each side";
    EXPECT_NEAR(figure.Rect.Top, 0.25f - 0.05f, kEps);
    EXPECT_NEAR(figure.Rect.Bottom, 0.5f + 0.05f, kEps);
    EXPECT_NEAR(figure.PredictedPoint.x, 0.3125f + 2 * 0.0390625f, kEps) << "centre + 2 velocity";
    EXPECT_NEAR(figure.PredictedPoint.y, 0.375f, kEps);

    // The target figure: its velocity from the change of centre, predicted point centre + velocity.
    TQZVantriFigure target(zoom.get(), zoom->FullRect);
    EXPECT_TRUE(target.Valid);
    EXPECT_EQ(target.Figure->ID, 2147483647);
    // The right edge is cut from 1.2 to 1.0 before the centre is taken. That makes the centre 0.8,
    // not 0.9, the velocity 0.15 and the predicted point 0.95.
    target.SetRect(TQZFloatRect::Create(0.6f, 0.4f, 1.2f, 0.8f));
    EXPECT_NEAR(target.Rect.Right, 1.0f, kEps) << "cut to the picture";
    EXPECT_NEAR(target.Velocity.x, (0.8f - 0.5f) * 0.5f, kEps);
    EXPECT_NEAR(target.PredictedPoint.x, 0.8f + (0.8f - 0.5f) * 0.5f, kEps);
}

TEST_F(VantriZoomTest, TheStepDivisorDependsOnTouchingTheTarget) {
    auto zoom = MakeZoom();
    const Object left{-1, true, 1024, 6144, 3072, 10240};
    Feed(*zoom, TrackerInfos({}));
    Feed(*zoom, TrackerInfos({left}));
    // Both expected steps divide by this value, so it must be positive before they are worked out.
    ASSERT_GT(zoom->TicksPerFrame, 0);
    // The whole picture touches the target: x 4.
    const TQZVector2 predicted = zoom->Target->PredictedPoint;
    // The window's centre is still 0.5. A step is the way from there to the predicted point,
    // divided by the ticks of a frame and the factor, so the window approaches over several frames
    // instead of jumping.
    EXPECT_NEAR(zoom->Step.x, (predicted.x - 0.5f) / (zoom->TicksPerFrame * 4), kEps);
    // A window away from the target: x 8/3.
    zoom->ZoomRect = TQZFloatRect::Create(0.6f, 0.6f, 0.9f, 0.9f);
    // The object spans 0.0625 to 0.1875 across, well left of a window that begins at 0.6. The next
    // frame works the step out from this window, whose centre is 0.75. The smaller divisor makes a
    // longer step for the same distance.
    Feed(*zoom, TrackerInfos({left}));
    const TQZVector2 next = zoom->Target->PredictedPoint;
    EXPECT_FALSE(zoom->ZoomRect.IntersectsWith(zoom->Target->Rect));
    EXPECT_NEAR(zoom->Step.x, (next.x - 0.75f) / (zoom->TicksPerFrame * 8 / 3), kEps);
    EXPECT_NEAR(zoom->Step.y, (next.y - 0.75f) / (zoom->TicksPerFrame * 8 / 3), kEps);
}

// The test server's walker over two loops, nine timer ticks per frame: the window stays a square inside
// the picture, follows the walker, never magnifies beyond the allowed factor and returns to the whole
// picture once the walker is gone.
TEST_F(VantriZoomTest, AScriptedRunKeepsTheWindowSquareInsideThePictureWithinItsFactor) {
    for (const bool digital : {false, true}) {
        // Emptied for each run, so that the count at the end belongs to this zoom alone.
        windows.clear();
        // Pane and picture have the same size, so at a factor of 1 the window has to stay the
        // whole picture; just the digital run may narrow it.
        auto zoom = MakeZoom(nullptr, {704, 576});
        zoom->SetTextureSize(704, 576);
        zoom->SetEnableDigitalZoom(digital);
        float narrowest = 1;
        int ticks = 0;
        for (int32_t n = 0; n < 2 * kQZTestAnalyticsLoop; ++n) {
            IQZDataPtr infos = CreateQZData();
            infos->SetQZData(GUIDToName(TrackerDetectorID), TestZoomTrackerRecord(n));
            Feed(*zoom, infos);
            for (int tick = 0; tick < 9 && m_timer; ++tick, ++ticks) {
                m_timer->Call();
                const TQZFloatRect& w = zoom->ZoomRect;
                ASSERT_GE(w.Left, -kEps) << n;
                ASSERT_GE(w.Top, -kEps) << n;
                ASSERT_LE(w.Right, 1 + kEps) << n;
                ASSERT_LE(w.Bottom, 1 + kEps) << n;
                // Square in fractions of the picture: equal width and height here mean the cut-out
                // keeps the picture's proportions.
                ASSERT_NEAR(w.Width, w.Height, kEps) << n;
                // The narrowest window is the strongest magnification of the run: a width of 0.5
                // is 2x.
                narrowest = std::min(narrowest, w.Width);
            }
            // Checked in the digital run alone, because the other window stays whole and has its
            // centre in the middle.
            if (TestAnalyticsStep(n) == 40 && digital) {
                // Mid-walk: the window is on the walker's side of the picture.
                const float walkerX = float(TestZoomWalkerX(40)) / 16384;
                EXPECT_LT(std::fabs(zoom->ZoomRect.CenterX - walkerX), 0.2f) << n;
            }
        }
        // Guards the checks inside the loop, which would pass unnoticed if the timer hardly ever
        // ticked.
        EXPECT_GT(ticks, 1500);
        EXPECT_EQ(windows.size(), size_t(ticks) + 1) << "the window reported every tick and at creation";
        if (digital) {
            EXPECT_GE(narrowest, 0.5f - kEps) << "at most 2x";
            EXPECT_LT(narrowest, 0.9f) << "it zoomed in";
        } else {
            EXPECT_GE(narrowest, 1 - kEps) << "one picture pixel per pane pixel at most";
        }
        EXPECT_GT(zoom->ZoomRect.Width, 0.95f) << "back to the whole picture after the walker left";
    }
}

TEST_F(VantriZoomTest, SettingsRoundTripMenusAndSources) {
    // Created without settings: the tracker is the source and is switched on on the pane.
    auto zoom = MakeZoom();
    // Null settings are a case of their own, different from the empty tree further down: the
    // tracker is chosen and untracked objects are ignored.
    EXPECT_EQ(zoom->Sources, std::vector<TGUID>{TrackerDetectorID});
    EXPECT_EQ(switched, (std::vector<std::pair<TGUID, bool>>{{TrackerDetectorID, true}}));
    EXPECT_EQ(windows.size(), 1u) << "reported once at creation";
    EXPECT_FALSE(zoom->WatchNonTracked);
    EXPECT_FLOAT_EQ(zoom->MaxFactor, 1.0f);

    // The settings items toggle their flags and check marks.
    ASSERT_EQ(zoom->SettingsItem->ChildCount(), 7);
    IQZPopUpItemPtr digital = zoom->SettingsItem->FindChild("Enable digital zoom (max 2x)");
    ASSERT_TRUE(digital);
    // Clicking acts on the flag, the check mark and the factor together; MaxFactor goes from 1 to
    // 2.
    digital->Click();
    EXPECT_TRUE(digital->GetChecked());
    EXPECT_FLOAT_EQ(zoom->MaxFactor, 2.0f);
    // The preview is on by default, so one click turns it off.
    zoom->SettingsItem->FindChild("Show preview")->Click();
    EXPECT_FALSE(zoom->ShowPreview);

    // Sources: the last one stays; switching enables or disables the detector on the pane.
    switched.clear();
    // Ignored, as a zoom without any source would have nothing to follow. The tracker can go once
    // kOtherSource has been added.
    zoom->SetSource(TrackerDetectorID, false);
    EXPECT_TRUE(zoom->IsSource(TrackerDetectorID));
    zoom->SetSource(kOtherSource, true);
    zoom->SetSource(TrackerDetectorID, false);
    EXPECT_EQ(zoom->Sources, std::vector<TGUID>{kOtherSource});
    // Two entries for three calls: the refused removal did not reach the pane.
    EXPECT_EQ(switched,
              (std::vector<std::pair<TGUID, bool>>{{kOtherSource, true}, {TrackerDetectorID, false}}));

    const IQZDataPtr saved = zoom->SaveToQZData();
    // Each default passed here is the opposite of the expected value, so an entry that was not
    // saved fails the check instead of passing by chance.
    EXPECT_FALSE(saved->GetBoolean("ShowPreview", true));
    EXPECT_TRUE(saved->GetBoolean("EnableDigitalZoom", false));
    EXPECT_FALSE(saved->GetBoolean("WatchNonTracked", true));
    auto again = MakeZoom(saved);
    EXPECT_FALSE(again->ShowPreview);
    EXPECT_TRUE(again->EnableDigitalZoom);
    EXPECT_FLOAT_EQ(again->MaxFactor, 2.0f);
    EXPECT_EQ(again->Sources, std::vector<TGUID>{kOtherSource});
    EXPECT_TRUE(again->SettingsItem->FindChild("Enable digital zoom (max 2x)")->GetChecked());

    // An empty tree reads the defaults: "WatchNonTracked" true, no sources.
    auto defaults = MakeZoom(CreateQZData());
    EXPECT_TRUE(defaults->WatchNonTracked);
    EXPECT_TRUE(defaults->ShowPreview);
    EXPECT_TRUE(defaults->ShowTrackerInfo);
    EXPECT_FALSE(defaults->ShowZoomPath);
    EXPECT_TRUE(defaults->Sources.empty());

    // Going disables every source on the pane (and frees its timer).
    Feed(*again, TrackerInfos({}));
    // The timer checked next belongs to this zoom: the others in this test were given no frames
    // and so had no cause to ask for one.
    Feed(*again, TrackerInfos({}));
    ASSERT_TRUE(m_timer && m_timer->Running);
    switched.clear();
    // Destroying the zoom switches off its own source. The other two zooms are still alive, so the
    // list must hold this single entry.
    again.reset();
    EXPECT_EQ(switched, (std::vector<std::pair<TGUID, bool>>{{kOtherSource, false}}));
}

TEST_F(VantriZoomTest, TheSourceMenuListsDetectorsWithFiguresAndKeepsTheLastSource) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", kOtherSource);
    auto camera = MakeClientCamera<TQZQuorvaneClientCamera>(record, kOtherSource);
    auto zoom = MakeZoom();
    zoom->FillSourceMenu(camera);
    ASSERT_GE(zoom->SourceItem->ChildCount(), 1);
    // Every caption is compared with the tracker's, so a detector of any other kind in the menu
    // would fail.
    for (int i = 0; i < zoom->SourceItem->ChildCount(); ++i) {
        const TQZCameraDetectorPtr entry = camera->FindDetector(TrackerDetectorID);
        ASSERT_TRUE(entry);
        EXPECT_EQ(zoom->SourceItem->Child(i)->GetCaption(), entry->DisplayName)
            << "only the tracker has figures";
    }
    IQZPopUpItemPtr tracker = zoom->SourceItem->Child(0);
    EXPECT_TRUE(tracker->GetChecked());
    // The click asks to remove the only source. SetSource refuses, and the check mark has to
    // follow that result rather than the click.
    tracker->Click();
    EXPECT_TRUE(tracker->GetChecked()) << "the only source stays ticked";
    EXPECT_TRUE(zoom->IsSource(TrackerDetectorID));
}

TEST_F(VantriZoomTest, ThePathKeepsTheLast1000Centres) {
    auto zoom = MakeZoom();
    zoom->SettingsItem->FindChild("Show zoom path")->Click();
    ASSERT_TRUE(zoom->ShowZoomPath);
    Feed(*zoom, TrackerInfos({}));
    Feed(*zoom, TrackerInfos({{-1, true, 1024, 1024, 3072, 4096}}));
    // Each tick adds a centre. The first 1000 fill the list, and the remaining five overwrite the
    // oldest entries from the start, which leaves the size at 1000 and the position at 5.
    for (int i = 0; i < 1005; ++i)
        zoom->TimerTick();
    EXPECT_EQ(zoom->ZoomPathPoints().size(), 1000u);
    EXPECT_EQ(zoom->ZoomPathPosition, 5u);
    // Switching the path off and on empties it.
    zoom->SettingsItem->FindChild("Show zoom path")->Click();
    zoom->SettingsItem->FindChild("Show zoom path")->Click();
    // Otherwise the path would go on from centres recorded before it was switched off.
    EXPECT_TRUE(zoom->ZoomPathPoints().empty());
}

TEST_F(VantriZoomTest, NoPictureSizeKeepsThePreviousSizeAndNothingDividesByZero) {
    auto zoom = MakeZoom(nullptr, {0, 0});
    // Zeros are ignored, so the size MakeZoom set stays.
    zoom->SetTextureSize(0, 0);
    EXPECT_EQ(zoom->TextureWidth, 640);
    EXPECT_EQ(zoom->TextureHeight, 480);
    EXPECT_TRUE(std::isfinite(zoom->ScaleX));
    // A window without width has no meaningful factor. The result is not finite, and a caller has
    // to test for that before using it.
    zoom->ZoomRect = TQZFloatRect::Create(0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_FALSE(std::isfinite(zoom->ZoomFactor())) << "no width: no factor, and no division";
    // Restored first, so that the frames below test the empty object box and not the empty window.
    zoom->ZoomRect = zoom->FullRect;
    Feed(*zoom, TrackerInfos({}));
    Feed(*zoom, TrackerInfos({{-1, true, 0, 0, 0, 0}}));
    for (const auto& [key, figure] : zoom->Figures)
        EXPECT_TRUE(std::isfinite(figure->Rect.Left));
}

// ---------------------------------------------------------------------------------------------------------
// Drawing: a 64 x 48 picture, red on the left half and blue on the right, in a 320 x 240 pane.

class VantriZoomDrawTest : public OverlayDrawTest {
  protected:
    void SetUp() override {
        OverlayDrawTest::SetUp();
        // Skipped without an X server (or failed): there is no device to draw on.
        if (IsSkipped() || HasFatalFailure()) return;
        // Tells TearDown that savedYUV holds a real value. When SetUp returns early nothing was
        // saved, and restoring would overwrite the format with 0.
        prepared = true;
        savedYUV = YUVSurfaceFormat;
        // A process-wide setting, hence the saved copy that is put back after each test.
        YUVSurfaceFormat = AdapterFormat;
        // The lambda captures nothing, so the counter it points to has to be static.
        services.CreateTimer = [] { return std::make_unique<ManualTimer>(&s_starts); };
        services.EnableDetector = [](TQZDisplayPanel*, const TGUID&, bool) {};
        shader = std::make_unique<TQZImageShader>(dx.get(), QPoint(64, 48));
        ASSERT_TRUE(shader->ResourcesOK) << shader->ErrorText;
        std::vector<uint32_t> pixels(64 * 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                pixels[size_t(y * 64 + x)] = x < 32 ? 0xFFFF0000 : 0xFF0000FF;
        // The row length is given in bytes: 64 pixels of 4 bytes each.
        shader->UploadImageData(reinterpret_cast<const uint8_t*>(pixels.data()), 48, 64 * 4, false);
    }
    void TearDown() override {
        // The shader was made on the base fixture's device, so it goes before the base class
        // cleans up.
        shader.reset();
        if (prepared) YUVSurfaceFormat = savedYUV;
        OverlayDrawTest::TearDown();
    }
    QImage DrawZoom(TQZVantriZoom& zoom, const std::string& tag) {
        // Green occurs in neither half of the picture, so a spot the zoom did not draw stays
        // recognisable.
        dx->Clear(0xFF00FF00);
        zoom.Render(TQZFloatRect::Create(0, 0, kWidth, kHeight));
        QImage image = gl->ReadSurface(dx->BackBuffer);
        SaveTestPicture(image, tag);
        return image;
    }
    static inline int s_starts = 0;
    TQZVantriZoomServices services;
    bool prepared = false;
    uint32_t savedYUV = 0;
    std::unique_ptr<TQZImageShader> shader;
};

TEST_F(VantriZoomDrawTest, TheWindowOfTheCopiedPictureThePreviewAndTheErrorText) {
    auto zoom = std::make_unique<TQZVantriZoom>(dx.get(), nullptr, nullptr, TQZPictureSize{kWidth, kHeight},
                                                nullptr, services);
    // Keeps the tracker's details off the picture, where they could cover the pixels tested below.
    zoom->ShowTrackerInfo = false;
    zoom->ProcessFrame(nullptr, shader->SurfaceId, shader.get());
    // The size now comes from the shader's picture, not from a call to SetTextureSize.
    EXPECT_EQ(zoom->TextureWidth, 64);
    EXPECT_EQ(zoom->TextureHeight, 48);
    ASSERT_GE(zoom->ZoomTexture, 0);
    ASSERT_GE(zoom->PreviewTexture, 0);
    EXPECT_EQ(QZDirectXResources->GetTexture(zoom->PreviewTexture)->Width, uint32_t(kWidth / 4));

    // The whole picture, with the quarter-size preview in the bottom-right corner framed in white.
    QImage image = DrawZoom(*zoom, "whole");
    EXPECT_TRUE(PixelIs(image, 40, 100, 0xFF0000, 8));
    EXPECT_TRUE(PixelIs(image, 200, 100, 0x0000FF, 8));
    // One pixel outside the 80 x 60 preview: 320 - 80 - 1 = 239 and 240 - 60 - 1 = 179, where the
    // outline runs.
    const int previewLeft = kWidth - kWidth / 4 - 1, previewTop = kHeight - kHeight / 4 - 1;
    EXPECT_TRUE(PixelIs(image, previewLeft, previewTop + 30, 0xFFFFFF, 8)) << "outline";
    EXPECT_TRUE(PixelIs(image, previewLeft + 10, previewTop + 30, 0xFF0000, 8)) << "the preview's left half";
    EXPECT_TRUE(PixelIs(image, previewLeft + 70, previewTop + 30, 0x0000FF, 8)) << "the preview's right half";

    // The right half of the picture fills the pane.
    zoom->ZoomRect = TQZFloatRect::Create(0.5f, 0.25f, 1.0f, 0.75f);
    zoom->ShowPreview = false;
    image = DrawZoom(*zoom, "right-half");
    EXPECT_TRUE(PixelIs(image, 20, 100, 0x0000FF, 8));
    EXPECT_TRUE(PixelIs(image, 300, 230, 0x0000FF, 8)) << "no preview";
    // A frame while the preview is hidden does not draw it; shown again, it waits for the next frame.
    zoom->ProcessFrame(nullptr, shader->SurfaceId, shader.get());
    zoom->ShowPreview = true;
    image = DrawZoom(*zoom, "preview-shown-again");
    EXPECT_TRUE(PixelIs(image, previewLeft, previewTop + 30, 0x0000FF, 8))
        << "no outline before the next frame";
    zoom->ProcessFrame(nullptr, shader->SurfaceId, shader.get());
    image = DrawZoom(*zoom, "preview-next-frame");
    EXPECT_TRUE(PixelIs(image, previewLeft, previewTop + 30, 0xFFFFFF, 8)) << "outline";
    zoom->ShowPreview = false;

    // A shader that failed: its error text instead of the picture.
    shader->ResourcesOK = false;
    shader->ErrorText = "Shader failed";
    zoom->ProcessFrame(nullptr, shader->SurfaceId, shader.get());
    EXPECT_EQ(zoom->ErrorText, "Shader failed");
    image = DrawZoom(*zoom, "error");
    // Neither blue from the picture nor green from the clearing may be left: in the error case
    // Render wipes the pane itself before it writes the text.
    EXPECT_FALSE(AnyPixel(image, {0, 0, kWidth, 60}, [](uint32_t c) {
        return c == 0x0000FF || c == 0x00FF00;
    })) << "cleared, no picture";
    EXPECT_TRUE(AnyPixel(image, {0, 100, kWidth, 140}, Lit)) << "the text";
    shader->ResourcesOK = true;

    // Going frees both textures.
    int zoomTexture = zoom->ZoomTexture, previewTexture = zoom->PreviewTexture;
    // The IDs were copied above because the zoom's fields cannot be read any more after this.
    zoom.reset();
    for (int id : {zoomTexture, previewTexture}) {
        TQZDirectXTexture* texture = QZDirectXResources->GetTexture(id);
        // Either outcome counts as freed: the entry is gone, or it is still there without a
        // texture.
        EXPECT_TRUE(!texture || !texture->Texture) << id;
    }
}

// The preview is drawn from the zoom texture's copy of the picture, not blitted from the picture: its pixels
// are still those of a linear blit of the picture (a different colour in every picture pixel shows any shift
// of the sampling). The marks' outline on its edge is left out.
TEST_F(VantriZoomDrawTest, ThePreviewHasThePixelsOfALinearBlitOfThePicture) {
    using namespace qzgl;
    // Red grows by 4 per column up to 252 and green by 5 per row up to 235, so together they name
    // one pixel and a shift in either direction changes the colour.
    std::vector<uint32_t> pixels(64 * 48);
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            pixels[size_t(y * 64 + x)] =
                0xFF000000u | (x * 4) << 16 | (y * 5) << 8 | ((x * 7 + y * 13) & 0xFF);
    shader->UploadImageData(reinterpret_cast<const uint8_t*>(pixels.data()), 48, 64 * 4, false);
    TQZVantriZoom zoom(dx.get(), nullptr, nullptr, TQZPictureSize{kWidth, kHeight}, nullptr, services);
    zoom.ProcessFrame(nullptr, shader->SurfaceId, shader.get());
    ASSERT_GE(zoom.PreviewTexture, 0);
    int blitted = -1;
    // The reference has the preview's size, 80 x 60, so the two can be compared pixel by pixel.
    ASSERT_TRUE(Succeeded(QZDirectXResources->CreateTexture(dx.get(), kWidth / 4, kHeight / 4, 1,
                                                            D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                            D3DPOOL_DEFAULT, blitted)));
    ASSERT_TRUE(
        Succeeded(dx->StretchSurfaceToTexture(shader->SurfaceId, nullptr, blitted, nullptr, D3DTEXF_LINEAR)));
    // Reads the top level of a texture into an image; both textures go through it, so the way of
    // reading cannot cause a difference.
    auto read = [this](int id) {
        TQZGLSurfacePtr level;
        gl->GetSurfaceLevel(QZDirectXResources->GetTexture(id)->Texture, 0, level);
        return gl->ReadSurface(level);
    };
    const QImage preview = read(zoom.PreviewTexture), expected = read(blitted);
    SaveTestPicture(preview, "preview");
    // This texture was made by the test and not by the zoom, so it is released here, once its
    // pixels are in the image.
    QZDirectXResources->ReleaseTexture(blitted);
    ASSERT_EQ(preview.size(), expected.size());
    int differing = 0;
    // Two pixels are left out on each side because of the outline. The remaining 76 x 56 must
    // match with a tolerance of 0.
    for (int y = 2; y < preview.height() - 2; ++y)
        for (int x = 2; x < preview.width() - 2; ++x)
            if (!PixelIs(preview, x, y, expected.pixel(x, y) & 0xFFFFFF, 0)) ++differing;
    EXPECT_EQ(differing, 0);
}

// ---------------------------------------------------------------------------------------------------------
// A live pane of the fourth test camera's frames (own MJPEG, 640 x 480, with the walker's tracker records):
// the pane's window follows the walker, the pane shows the preview, and the window returns to the whole
// picture once the walker is gone. Frames every 125 ms of the pane's clock, nine timer ticks each.

class ZoomPaneTest : public panetest::PaneTest {
  protected:
    // The zoom a pane starts runs on a timer the test drives.
    TQZVantriZoomServices Services() {
        TQZVantriZoomServices services;
        // EnableDetector is left as it is; the timer alone is replaced, so that the test decides
        // when the window moves.
        services.CreateTimer = [this] {
            auto timer = std::make_unique<ManualTimer>(&starts);
            m_timer = timer.get();
            return timer;
        };
        return services;
    }
    int starts = 0;
    ManualTimer* m_timer = nullptr;
};

TEST_F(ZoomPaneTest, ALivePaneFollowsTheWalkerAndReturnsToTheWholePicture) {
    RegisterDetectorKinds();
    TQZDisplayPanel* pane = AddPane(0, 0, 1, 1);
    TQZDisplayCameraItem* item = AddItem();
    Show(pane, item);
    IQZDataPtr settings = CreateQZData();
    settings->SetBoolean("EnableDigitalZoom", true);
    // Settings that are given replace the defaults, so the tracker has to be listed: a tree
    // without sources would leave the zoom with nothing to follow.
    settings->SetNewQZData("SourceList")->AddGUID(TrackerDetectorID);
    // Must come before SetEnabled, which starts the zoom and with it the use of these services.
    pane->ZoomControl.ZoomServices = Services();
    pane->ZoomControl.SetEnabled(true, settings);
    ASSERT_TRUE(pane->ZoomControl.IsRunning());
    const auto encoded = TestStreamFrames(TQZTestStreamFormat::OwnMJPEG, 640, 480);
    ASSERT_FALSE(encoded->empty());
    float narrowest = 1;
    for (int32_t n = 0; n < kQZTestAnalyticsLoop; ++n) {
        IQZDataPtr record = CreateQZData();
        record->SetString("FrameType", "Image");
        record->SetBoolean("KeyFrame", true);
        record->SetRawData("Frame", (*encoded)[size_t(n) % encoded->size()].Frame);
        record->SetQZData("MotionInfos", TestFourthCameraMotionInfos(n));
        TGUID site, camera;
        IQZVideoFramePtr frame = ReadVideoFrameFromStream(record, site, camera, nullptr, n, 0, 0);
        // Decoded before the item gets the frame, so a frame that cannot be decoded ends the test
        // here and not as a puzzling result in the zoom.
        ASSERT_TRUE(frame->GetImage(1, VideoPixelFormat, true));
        // The pane fixture has its own clock; g_now plays no part in this test.
        panetest::g_tick += 125;
        item->NewImage(frame, false);
        item->State = cisImage;
        // Hands the new frame's figures to the zoom. The ticks follow it, since they move the
        // window towards what the last frame showed.
        pane->UpdateZoom();
        // Nine ticks of 13 ms make 117 ms, close to the 125 ms between frames. m_timer is null
        // until the zoom has asked for its timer.
        for (int tick = 0; tick < 9 && m_timer; ++tick)
            m_timer->Call();
        narrowest = std::min(narrowest, pane->ZoomControl.ZoomWindow.Width);
        // Mid-walk, when the walker is in the picture and the window has had time to narrow and
        // catch up.
        if (n == 45) {
            const TQZFloatRect window = pane->ZoomControl.ZoomWindow;
            const float walkerX = float(TestZoomWalkerX(45)) / 16384;
            EXPECT_LT(window.Width, 0.9f) << "zoomed in";
            EXPECT_LT(std::fabs(window.CenterX - walkerX), 0.2f) << "on the walker";
            pane->Paint(true);
            QImage image = Picture("zoom-pane-walker");
            const TQZRect rect = pane->Rect;
            const int previewLeft = rect.Right - rect.Width() / 4 - 1;
            // An eighth of the height above the bottom is the middle of the preview's left edge,
            // as the preview takes a quarter of the height.
            EXPECT_TRUE(PixelIs(image, previewLeft, rect.Bottom - rect.Height() / 8, 0xFFFFFF, 8))
                << "the preview's white outline";
            EXPECT_FALSE(PixelIs(image, previewLeft + 20, rect.Bottom - rect.Height() / 8, 0xFFFFFF, 8))
                << "the picture inside it";
        }
    }
    EXPECT_GE(narrowest, 0.5f - kEps);
    pane->Paint(true);
    Picture("zoom-pane-returned");
    EXPECT_GT(pane->ZoomControl.ZoomWindow.Width, 0.95f) << "the whole picture again";
    // Ends the zoom while the fixture that its timer procedure points to still exists.
    pane->ZoomControl.SetEnabled(false, nullptr);
}

} // namespace

} // namespace QZVantriZoom_test
