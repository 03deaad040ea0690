// The event-image browser over a result list: the grid's layout in a 1000 x 600 area, clamping at the first
// and last rows, rows recycled in one scroll, the eased wheel and drag, selection kept in step with the
// page, zoom and its menu, the crop, the camera subscriptions in the browser's own playback manager, the
// double click, a grid area too narrow for a column, the bandwidth, and calls from other threads.
#include "search/QZThumbnails.h"

#include <QCoreApplication>
#include <QScrollBar>

#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

#include "foundation/QZList.h"
#include "foundation/QZTickCount.h"
#include "testserver/QZTestEventRecords.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "video/QZDrawUtils.h"
#include "video/QZFastZoom.h"

namespace QZThumbnails_test {
namespace {

TGUID Guid(uint32_t a, uint8_t b = 0) {
    return TGUID{a, 0x1111, 0x4222, {0x80, 0, 0, 0, 0, 0, 0, b}};
}

const TGUID kSite = Guid(0x5173);
const TGUID kMotion = Guid(0xDE7, 1);
const TGUID kPlates = Guid(0xDE7, 2);

// Records what the browser asks of its playback manager.
class FakePlayback : public IQZThumbnailPlayback {
  public:
    struct Motion {
        TGUID Camera, Detector;
        bool On;
    };
    void AddCamera(const TGUID&, const TGUID& cameraID, TQZThumbnailFrameProc onFrame) override {
        Added.push_back(cameraID);
        Handler = std::move(onFrame);
    }
    void RemoveCamera(const TGUID&, const TGUID& cameraID) override { Removed.push_back(cameraID); }
    void SetMotionInfo(const TGUID& cameraID, const TGUID&, const TGUID& detectorID, bool on) override {
        Motions.push_back({cameraID, detectorID, on});
    }
    void SetBandwidthLimitKB(int32_t kb) override { Bandwidth = kb; }
    void SetShowConnectionErrors(bool show) override { ShowErrors = show; }
    void GotoTime(TUTCTime) override {}
    void SetCameraEnabled(const TGUID&, bool) override {}

    std::vector<TGUID> Added, Removed;
    std::vector<Motion> Motions;
    int32_t Bandwidth = -2;
    bool ShowErrors = true;
    TQZThumbnailFrameProc Handler;
};

// Events of four cameras in turn (source i % 4), one second apart; every seventh of a plate detector.
IQZEventSourceListPtr MakeEvents(int count) {
    auto list = std::make_shared<TQZInt64InterfaceList<IQZEvent>>();
    for (int i = 0; i < count; ++i) {
        TQZTestEventRecord record;
        record.SiteID = kSite;
        record.SourceID = Guid(0xCA3, uint8_t(i % 4));
        record.DetectorID = i % 7 == 3 ? kPlates : kMotion;
        record.EventTime = 46000LL * 86400000 + i * 1000;
        IQZEventPtr event;
        ReadEventFromStream(*record.Build(), event);
        list->Add(record.EventTime, event);
    }
    return list;
}

// The animations' clock: each timer tick the tests drive moves it by the timer's 20 ms.
std::atomic<uint32_t> g_tick{0};

class ThumbnailsTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    // How the views the test makes find cameras and detectors.
    TQZThumbnailLookup m_lookup;
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    void SetUp() override {
        g_tick = 1000;
        m_scopedTickCountSource.emplace([] { return g_tick.load(); });
        m_installs.Set(&SetCreateThumbnailPlaybackProc, [this](int32_t keyGroupLimit, int32_t eventListSize) {
            KeyGroupLimit = keyGroupLimit;
            EventListSize = eventListSize;
            Playback = std::make_shared<FakePlayback>();
            return Playback;
        });
        TQZThumbnailLookup lookup;
        lookup.FindCamera = [](const TGUID& sourceID, TQZThumbnailCamera& camera) {
            camera = {kSite, sourceID};
            return true;
        };
        lookup.FindDetector = [](const TGUID& detectorID, std::string& className) {
            className = detectorID == kPlates ? "AlarmDetectorLPR" : "AlarmDetectorMotion";
            return true;
        };
        m_lookup = lookup;
        // The grid's requests are looked at, not answered.
        m_installs.Set(&TQZThumbnails::SetCreateImageSourceProc,
                       [](TQZThumbnails&) { return std::make_unique<TQZThumbnailImageStandIn>(); });
    }
    void TearDown() override {
        Browser.reset();
        Panel.reset();
    }
    // A panel whose grid area is gridWidth x height once the menu strip and the scroll bar are taken off.
    void Make(int events, int gridWidth = 1000, int height = 600) {
        Browser.reset();
        Panel = std::make_unique<TQZScreenPanel>();
        Panel->resize(54 + gridWidth + 17, height);
        Browser = std::make_unique<TQZThumbnails>(
            nullptr, [this](int32_t index) { Selected.push_back(index); }, MakeEvents(events), Panel.get(),
            m_lookup);
        Browser->OpenEventProc = [this](const IQZEventPtr& event) { Opened.push_back(event); };
    }
    TQZThumbnailChannel& Grid() { return *Browser->GetChannel(); }
    float TopOf(int index) {
        const IQZThumbnailFramePtr frame = Grid().FindFrameByIndex(index);
        return frame ? frame->GetRect().Top : NAN;
    }
    // One tick of the browser's 20 ms timer.
    void Tick() {
        g_tick += 20;
        Browser->AnimationTimerTick();
    }
    // Drives the 20 ms timer until the browser is at rest; the number of ticks it took.
    int Settle(int bound = 2000) {
        int ticks = 0;
        while ((Browser->IsScrolling() || Browser->GetAnimationCount() > 0) && ticks < bound) {
            Tick();
            ++ticks;
        }
        EXPECT_LT(ticks, bound) << "the animation never came to rest";
        return ticks;
    }
    // Indexes of the grid, consecutive in grid order.
    void ExpectConsecutive() {
        for (int i = 1; i < Grid().GetFrameCount(); ++i)
            ASSERT_EQ(Grid().GetFrame(i)->GetIndex(), Grid().GetFrame(i - 1)->GetIndex() + 1);
    }
    QPoint CentreOf(int index) {
        const TQZFloatRect r = Grid().FindFrameByIndex(index)->GetRect();
        return QPoint(int(r.CenterX), int(r.CenterY));
    }

    std::unique_ptr<TQZScreenPanel> Panel;
    std::unique_ptr<TQZThumbnails> Browser;
    std::shared_ptr<FakePlayback> Playback;
    int32_t KeyGroupLimit = 0, EventListSize = 0;
    std::vector<int32_t> Selected;
    std::vector<IQZEventPtr> Opened;
};

TEST_F(ThumbnailsTest, GridOf1000x600HoldsSixRowsOfFourAroundResultZero) {
    Make(100);
    EXPECT_EQ(KeyGroupLimit, 3);
    EXPECT_EQ(EventListSize, 100);
    EXPECT_FALSE(Playback->ShowErrors);
    EXPECT_FLOAT_EQ(Grid().GetArea().Width, 1000);
    EXPECT_EQ(Grid().Columns(), 4);
    EXPECT_EQ(Grid().Rows(), 6);
    ASSERT_EQ(Grid().GetFrameCount(), 24);
    for (int i = 0; i < 4; ++i) {
        const IQZThumbnailFramePtr frame = Grid().GetFrame(i);
        EXPECT_EQ(frame->GetIndex(), i - 4);
        EXPECT_TRUE(frame->IsPlaceholder());
        EXPECT_FLOAT_EQ(frame->GetRect().Top, -150);
    }
    EXPECT_FLOAT_EQ(TopOf(0), 8);
    EXPECT_FLOAT_EQ(Grid().FindFrameByIndex(0)->GetRect().Left, 54 + 88);
    EXPECT_FLOAT_EQ(Grid().FindFrameByIndex(1)->GetRect().Left, 54 + 88 + 208);
    EXPECT_FLOAT_EQ(TopOf(4), 166);
    EXPECT_FALSE(Grid().FindFrameByIndex(0)->IsPlaceholder());
    // The 20 results asked for their pictures with fade-in; the placeholders asked nothing.
    auto* images = dynamic_cast<TQZThumbnailImageStandIn*>(Browser->GetImageSource());
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->RequestCount, 20);
    EXPECT_TRUE(Grid().FindFrameByIndex(0)->GetFadeInPending());
    // The scroll bar: content 8 + 158 x 25 rows.
    const auto& bar = Browser->GetScrollInfo();
    EXPECT_TRUE(bar.Enabled);
    EXPECT_EQ(bar.Max, 3958 - 600);
    EXPECT_EQ(bar.PageSize, int(std::nearbyint(600.0 / 3958 * 3358)));
    EXPECT_EQ(bar.SmallChange, 158);
    EXPECT_EQ(bar.Position, 0);
}

TEST_F(ThumbnailsTest, ScrollingStopsAtTheFirstAndLastResultRows) {
    struct Row {
        int events;
        float dy;
        int index; // the thumbnail whose top is checked
        float top;
    };
    const Row rows[] = {
        {10, -1000, 0, 8}, // everything fits: the first row stays
        {10, +1000, 0, 8},
        {100, +300, 0, 8},             // never below the top gap
        {30, -5000, 28, 592 - 150},    // the last row's bottom 8 pixels above the area bottom
        {30, -300, 0, 8 - 300},        // short of the end: as far as asked
        {100, -100000, 96, 592 - 150}, // far longer than the grid
    };
    for (const Row& row : rows) {
        Make(row.events);
        Browser->ScrollBy(true, row.dy);
        EXPECT_FLOAT_EQ(TopOf(row.index), row.top) << row.events << " " << row.dy;
        ExpectConsecutive();
        EXPECT_EQ(Grid().GetFrameCount(), 24);
    }
}

TEST_F(ThumbnailsTest, ALongScrollRecyclesRowsInOneCall) {
    Make(100);
    Browser->ScrollBy(true, -500); // more than three rows
    ExpectConsecutive();
    EXPECT_EQ(Grid().GetFrameCount(), 24);
    const IQZThumbnailFramePtr first = Grid().GetFrame(0);
    EXPECT_GE(first->GetRect().Bottom, -142);
    EXPECT_EQ(first->GetIndex() % 4, 0);
    EXPECT_EQ(Grid().FindFrameByIndex(0), nullptr);
    EXPECT_FLOAT_EQ(TopOf(12), 8 - 500 + 3 * 158);
    // And back down: the first rows come again.
    Browser->ScrollBy(true, 500);
    EXPECT_FLOAT_EQ(TopOf(0), 8);
    EXPECT_EQ(Grid().GetFrame(0)->GetIndex(), -4);
    ExpectConsecutive();
    // Each camera subscribed once, however often its thumbnails came back.
    EXPECT_EQ(Playback->Added.size(), 4u);
}

TEST_F(ThumbnailsTest, WheelNotchesScrollEasedAndAddUp) {
    Make(100);
    Browser->MouseEnter();
    bool handled = false;
    Browser->MouseWheel(-120, Qt::NoModifier, QPoint(500, 300), handled);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(Browser->IsTimerActive());
    const float before = TopOf(8);
    Tick();
    EXPECT_NEAR(TopOf(8), before - 15.8f, 0.01f); // a tenth of the way per tick
    const int ticks = Settle();
    EXPECT_GT(ticks, 10);
    EXPECT_NEAR(TopOf(8), before - 158, 0.1f);
    EXPECT_FALSE(Browser->IsTimerActive());

    // Three quick notches: 474 pixels together.
    const float start = TopOf(20);
    for (int i = 0; i < 3; ++i)
        Browser->MouseWheel(-120, Qt::NoModifier, QPoint(500, 300), handled);
    Settle();
    EXPECT_NEAR(TopOf(20), start - 474, 0.1f);

    // Ten notches: no step is longer than 140 pixels.
    const double far = Grid().ScrollTotal();
    for (int i = 0; i < 10; ++i)
        Browser->MouseWheel(-120, Qt::NoModifier, QPoint(500, 300), handled);
    Tick();
    EXPECT_NEAR(Grid().ScrollTotal(), far - 140, 0.01);
    Settle();

    // Outside the area or with the pointer gone the wheel is not taken.
    Browser->MouseWheel(-120, Qt::NoModifier, QPoint(5000, 300), handled);
    EXPECT_FALSE(handled);
    Browser->MouseLeave();
    Browser->MouseWheel(-120, Qt::NoModifier, QPoint(500, 300), handled);
    EXPECT_FALSE(handled);
}

TEST_F(ThumbnailsTest, AShortDragSelectsALongerOneScrolls) {
    Make(100);
    const QPoint p = CentreOf(5);
    Browser->MouseDown(Qt::LeftButton, p.x(), p.y());
    Browser->MouseMove(Qt::LeftButton, p.x(), p.y() + 5);
    Browser->MouseUp(Qt::LeftButton, p.x(), p.y() + 5);
    EXPECT_EQ(Browser->GetSelectedIndex(), 5);
    EXPECT_EQ(Selected, std::vector<int32_t>{5});
    Settle();

    Selected.clear();
    const QPoint q = CentreOf(9);
    const float top = TopOf(9);
    Browser->MouseDown(Qt::LeftButton, q.x(), q.y());
    Browser->MouseMove(Qt::LeftButton, q.x(), q.y() - 60);
    EXPECT_TRUE(Browser->IsScrolling());
    for (int i = 0; i < 5; ++i)
        Tick();
    Browser->MouseUp(Qt::LeftButton, q.x(), q.y() - 60);
    EXPECT_TRUE(Selected.empty());
    Settle();
    EXPECT_LT(TopOf(9), top - 30); // the grid followed the pointer up
    EXPECT_EQ(Browser->GetSelectedIndex(), 5);
}

TEST_F(ThumbnailsTest, SelectEventJumpsEasesOrStays) {
    Make(100);
    // A visible row: selected, nothing moves.
    Browser->SelectEvent(5);
    EXPECT_EQ(Browser->GetSelectedIndex(), 5);
    EXPECT_EQ(Selected, std::vector<int32_t>{5});
    EXPECT_FALSE(Browser->IsScrolling());
    EXPECT_FLOAT_EQ(TopOf(0), 8);

    // A near row below the area: eased until its bottom is 8 pixels above the area bottom.
    Selected.clear();
    Browser->SelectEvent(17);
    EXPECT_TRUE(Browser->IsScrolling());
    EXPECT_EQ(Browser->GetSelectedIndex(), 17);
    Settle();
    EXPECT_NEAR(Grid().FindFrameByIndex(17)->GetRect().Bottom, 592, 0.2f);
    EXPECT_EQ(Selected, std::vector<int32_t>{17});

    // A row 1500 pixels away or more: at once, at the top; the thumbnail made on the way reports itself.
    Selected.clear();
    Browser->SelectEvent(81);
    EXPECT_FALSE(Browser->IsScrolling());
    EXPECT_NEAR(TopOf(80), 8, 0.01f);
    EXPECT_EQ(Browser->GetSelectedIndex(), 81);
    EXPECT_EQ(Selected, std::vector<int32_t>{81});
    ExpectConsecutive();

    // Outside the source: no selection.
    Browser->SelectEvent(100);
    EXPECT_EQ(Browser->GetSelectedIndex(), -1);
    Browser->SelectEvent(-1);
    EXPECT_EQ(Browser->GetSelectedIndex(), -1);

    // A nil source keeps everything on screen.
    Browser->SelectEvent(82);
    const int frames = Grid().GetFrameCount();
    const float top = TopOf(82);
    Browser->SetSource(nullptr);
    EXPECT_EQ(Grid().GetFrameCount(), frames);
    EXPECT_FLOAT_EQ(TopOf(82), top);
    EXPECT_EQ(Browser->GetSelectedIndex(), 82);
}

TEST_F(ThumbnailsTest, ZoomStepsByTenBetweenTheEnds) {
    Make(20);
    IQZThumbnailMenu* menu = Browser->GetFastMenu();
    for (const char* key : {"zoomin", "zoomout", "zoomorig"})
        EXPECT_FALSE(menu->IsItemDisabled(key)) << key;
    Browser->MouseEnter();
    bool handled = false;
    const double expectIn[] = {95, 100, 100};
    for (double level : expectIn) {
        Browser->MouseWheel(120, Qt::ControlModifier, QPoint(500, 300), handled);
        EXPECT_TRUE(handled);
        EXPECT_DOUBLE_EQ(Browser->GetZoomLevel(), level);
    }
    EXPECT_TRUE(menu->IsItemDisabled("zoomin"));
    EXPECT_FALSE(menu->IsItemDisabled("zoomout"));
    for (int i = 0; i < 12; ++i)
        Browser->MouseWheel(-120, Qt::ControlModifier, QPoint(500, 300), handled);
    EXPECT_DOUBLE_EQ(Browser->GetZoomLevel(), 0);
    EXPECT_FALSE(menu->IsItemDisabled("zoomin"));
    EXPECT_TRUE(menu->IsItemDisabled("zoomout"));
    EXPECT_TRUE(menu->IsItemDisabled("zoomorig"));
    EXPECT_FALSE(Browser->IsScrolling()); // Ctrl + wheel does not scroll

    // The menu's items by a click in the strip: in, then back to the whole picture.
    const TQZFloatRect in = menu->GetItemRect("zoomin");
    Browser->MouseDown(Qt::LeftButton, int(in.CenterX), int(in.CenterY));
    EXPECT_DOUBLE_EQ(Browser->GetZoomLevel(), 10);
    const TQZFloatRect orig = menu->GetItemRect("zoomorig");
    Browser->MouseDown(Qt::LeftButton, int(orig.CenterX), int(orig.CenterY));
    EXPECT_DOUBLE_EQ(Browser->GetZoomLevel(), 0);
    EXPECT_TRUE(menu->IsItemDisabled("zoomorig"));
    EXPECT_EQ(Browser->GetSelectedIndex(), -1); // a click in the strip selects nothing
}

TEST(ThumbnailCrop, AroundTheObjectByZoomLevel) {
    const TQZFloatRect box = TQZFloatRect::Create(310, 250, 410, 325); // 100 x 75
    const TQZThumbnailCrop crop = ThumbnailCropRect(720, 576, &box, 85);
    EXPECT_DOUBLE_EQ(crop.Width, 193);
    EXPECT_DOUBLE_EQ(crop.Height, 144.75);
    EXPECT_EQ(crop.Rect.Left % 2, 0);
    EXPECT_EQ(crop.Rect.Right % 2, 0);
    EXPECT_LE(crop.Rect.Left, 310);
    EXPECT_GE(crop.Rect.Right, 410);

    // Zoom 0: the full width and three quarters of it, or the whole picture when that is too high.
    const TQZThumbnailCrop wide = ThumbnailCropRect(720, 576, &box, 0);
    EXPECT_DOUBLE_EQ(wide.Width, 720);
    EXPECT_DOUBLE_EQ(wide.Height, 540);
    EXPECT_EQ(wide.Rect, CreateRect(0, 17, 720, 557)); // centred on the box: 17.5 .. 557.5
    const TQZThumbnailCrop tall = ThumbnailCropRect(720, 400, &box, 0);
    EXPECT_EQ(tall.Rect, CreateRect(0, 0, 720, 400));
    // Near an edge the crop is moved back inside.
    const TQZFloatRect corner = TQZFloatRect::Create(0, 0, 40, 30);
    const TQZThumbnailCrop edge = ThumbnailCropRect(720, 576, &corner, 50);
    EXPECT_EQ(edge.Rect.Left, 0);
    EXPECT_EQ(edge.Rect.Top, 0);
    // No object: the whole picture.
    EXPECT_EQ(ThumbnailCropRect(720, 576, nullptr, 85).Rect, CreateRect(0, 0, 720, 576));

    const TQZFloatRect face = GrowFaceBox(TQZFloatRect::Create(10, 100, 50, 140));
    EXPECT_FLOAT_EQ(face.Top, 80);     // up by half the height
    EXPECT_FLOAT_EQ(face.Bottom, 200); // down by 1.5 times it
}

TEST_F(ThumbnailsTest, CamerasSubscribeOnceAndPlatesUseTheFixedDetector) {
    Make(100);
    // 20 results of four cameras: four subscriptions, each counted per thumbnail.
    ASSERT_EQ(Playback->Added.size(), 4u);
    EXPECT_EQ(Grid().GetSubscriptionCount(), 4);
    const auto* first = Grid().FindSubscription(Guid(0xCA3, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->RefCount, 5);
    bool plates = false, raw = false;
    for (const FakePlayback::Motion& m : Playback->Motions) {
        EXPECT_TRUE(m.On);
        plates |= m.Detector == kQZPlateRecognitionDetectorID;
        raw |= m.Detector == kPlates;
    }
    EXPECT_TRUE(plates);
    EXPECT_FALSE(raw);
    // Two detectors for a camera that has both kinds of events: switched on once each.
    size_t onForFirst = 0;
    for (const FakePlayback::Motion& m : Playback->Motions)
        onForFirst += m.Camera == Guid(0xCA3, 3) ? 1 : 0;
    EXPECT_EQ(onForFirst, Grid().FindSubscription(Guid(0xCA3, 3))->Detectors.size());

    // A new source ends every subscription and switches every detector off.
    const size_t on = Playback->Motions.size();
    Browser->SetSource(MakeEvents(2));
    EXPECT_EQ(Playback->Removed.size(), 4u);
    size_t off = 0;
    for (size_t i = on; i < Playback->Motions.size(); ++i)
        off += Playback->Motions[i].On ? 0 : 1;
    EXPECT_EQ(off, on);
    EXPECT_EQ(Grid().GetSubscriptionCount(), 2);
}

TEST_F(ThumbnailsTest, DoubleClickOpensTheHoveredEventInPlayback) {
    Make(20);
    Browser->MouseEnter();
    // A waiting thumbnail takes no hover; one that shows a picture does.
    const QPoint p = CentreOf(6);
    Browser->UpdateHover(p.x(), p.y());
    EXPECT_EQ(Browser->GetHoveredFrame(), nullptr);
    Browser->DoubleClick();
    EXPECT_TRUE(Opened.empty());
    Grid().FindFrameByIndex(6)->SetImageShown(1);
    Settle();
    Browser->UpdateHover(p.x(), p.y());
    ASSERT_NE(Browser->GetHoveredFrame(), nullptr);
    Browser->DoubleClick();
    ASSERT_EQ(Opened.size(), 1u);
    EXPECT_EQ(Opened[0], Browser->GetItem(6));
    Browser->MouseLeave();
    EXPECT_EQ(Browser->GetHoveredFrame(), nullptr);
}

TEST_F(ThumbnailsTest, AnAreaNarrowerThanOneThumbnailHoldsNoColumn) {
    Make(100, 207);
    EXPECT_EQ(Grid().Columns(), 0);
    EXPECT_EQ(Grid().GetFrameCount(), 0);
    EXPECT_FALSE(Browser->GetScrollInfo().Enabled);
    ASSERT_NE(Browser->GetScrollBar(), nullptr);
    EXPECT_FALSE(Browser->GetScrollBar()->isEnabled());
    Browser->MouseEnter();
    bool handled = false;
    Browser->MouseWheel(-120, Qt::NoModifier, QPoint(100, 100), handled);
    Settle();
    Browser->ScrollBarScroll(TQZThumbnails::TScrollCode::Track, 50);
    Browser->SelectEvent(40);
    Browser->ScrollBy(true, -1000);
    EXPECT_EQ(Grid().GetFrameCount(), 0);
    // Widened again, the grid comes back from the first row.
    Panel->resize(54 + 1000 + 17, 600);
    Browser->SetArea(TQZFloatRect::Create(0, 0, 1071, 600));
    EXPECT_EQ(Grid().GetFrameCount(), 24);
    EXPECT_TRUE(Browser->GetScrollInfo().Enabled);
}

TEST_F(ThumbnailsTest, ScrollBarTracksAtOnceAndStepsEased) {
    Make(100);
    const auto& bar = Browser->GetScrollInfo();
    const int max = bar.Max, page = bar.PageSize;
    Browser->ScrollBarScroll(TQZThumbnails::TScrollCode::Track, 100);
    const int moved = int(std::nearbyint(double(max) * 100 / (max - page)));
    EXPECT_FLOAT_EQ(TopOf(8), 8 + 2 * 158 - float(moved));
    EXPECT_NEAR(bar.Position, 100, 1);
    EXPECT_FALSE(Browser->IsScrolling());

    const double total = Grid().ScrollTotal();
    const int position = bar.Position;
    Browser->ScrollBarScroll(TQZThumbnails::TScrollCode::LineDown, position + bar.SmallChange);
    EXPECT_TRUE(Browser->IsScrolling());
    Settle();
    const double line = double(max) * bar.SmallChange / (max - page);
    EXPECT_NEAR(Grid().ScrollTotal(), total - line, 1.0);
    EXPECT_NEAR(bar.Position, position + bar.SmallChange, 1);

    // The Qt bar's own actions arrive as the same codes.
    QScrollBar* qbar = Browser->GetScrollBar();
    const double before = Grid().ScrollTotal();
    qbar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    Settle();
    EXPECT_LT(Grid().ScrollTotal(), before - 100);
    qbar->triggerAction(QAbstractSlider::SliderToMinimum);
    Settle();
    EXPECT_NEAR(TopOf(0), 8, 0.5f);
}

TEST_F(ThumbnailsTest, OnlyThePlaybackBandwidthReachesTheOwnManager) {
    Make(4);
    Browser->BandwidthChanged(0, 50);
    EXPECT_NE(Playback->Bandwidth, 50);
    Browser->BandwidthChanged(1, 300);
    EXPECT_EQ(Playback->Bandwidth, 300);
}

// Counts the queued calls the event loop delivers.
class QueuedCallCounter : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++Count;
        return false;
    }
    int Count = 0;
};

TEST_F(ThumbnailsTest, StartTimerFromAnotherThreadRunsOnTheUIThreadOrNotAtAll) {
    Make(8);
    Settle();
    Browser->GetChannel(); // at rest
    QCoreApplication::processEvents();
    ASSERT_FALSE(Browser->IsScrolling());
    Tick(); // the tick at rest stops the timer
    ASSERT_FALSE(Browser->IsTimerActive());
    QueuedCallCounter calls;
    QCoreApplication::instance()->installEventFilter(&calls);
    std::thread([&] { Browser->StartTimer(); }).join();
    EXPECT_FALSE(Browser->IsTimerActive()) << "started on the calling thread";
    QCoreApplication::processEvents();
    EXPECT_TRUE(Browser->IsTimerActive());
    EXPECT_EQ(calls.Count, 1);

    // A call still queued when the browser goes is dropped: it is never delivered.
    std::thread([&] { Browser->StartTimer(); }).join();
    Browser.reset();
    calls.Count = 0;
    QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(&calls);
    EXPECT_EQ(calls.Count, 0);
}

TEST_F(ThumbnailsTest, FramesAfterTheBrowserAreGoneAreDropped) {
    Make(8);
    ASSERT_TRUE(Playback->Handler);
    const TQZThumbnailFrameProc handler = Playback->Handler;
    handler(Guid(0xCA3, 0), kSite, TQZThumbnailPlaybackFrame{});
    Browser.reset();
    handler(Guid(0xCA3, 0), kSite, TQZThumbnailPlaybackFrame{}); // no browser, no image source: nothing
    EXPECT_EQ(Playback->Removed.size(), 4u);
}

} // namespace

namespace {

// The program's adapters over the playback manager and the fast menu, instantiated here over stand-ins
// shaped like them (the search links neither).
struct EngineFrame {
    bool NoData = false;
    TUTCTime Time = 0;
    IQZVideoFramePtr Frame;
    IQZVideoFramePtr Presented;
};
struct EngineEvent {
    EngineFrame VideoFrame;
    bool IsVideo = false;
};
using EngineProc = std::function<void(const TGUID&, const TGUID&, const EngineEvent&)>;

struct EngineManager {
    void AddCamera(const TGUID&, const TGUID& cameraID, EngineProc proc, bool async) {
        Camera = cameraID;
        Proc = std::move(proc);
        Async = async;
    }
    void RemoveCamera(const TGUID&, const TGUID&, bool) { ++Removed; }
    void SetMotionInfo(const TGUID&, const TGUID&, const TGUID&, bool on, bool interactive) {
        MotionOn = on;
        Interactive = interactive;
    }
    void SetBandwidthLimitKB(int32_t kb) { Bandwidth = kb; }
    void SetShowConnectionErrors(bool show) { ShowErrors = show; }
    void GotoTime(bool, bool, TUTCTime time) { Time = time; }
    void SetSubDeviceEnabled(const TGUID&, bool enabled, bool, bool) { Enabled = enabled; }
    TGUID Camera;
    EngineProc Proc;
    bool Async = true, MotionOn = false, Interactive = true, ShowErrors = true, Enabled = false;
    int Removed = 0;
    int32_t Bandwidth = 0;
    TUTCTime Time = 0;
};

struct MenuItem {
    std::string Key;
    bool Disabled = false;
    TQZFloatRect Rect;
    std::function<void(MenuItem*)> Handler;
};
struct Menu {
    Menu(const TQZFloatRect&, QWidget*) {}
    void AddItem(int, const std::string& key, const std::string&, bool,
                 std::function<void(MenuItem*)> handler, const std::string&, uint8_t, bool) {
        Items.push_back({key, false,
                         TQZFloatRect::Create(0, float(Items.size()) * 50, 44, float(Items.size()) * 50 + 44),
                         std::move(handler)});
    }
    MenuItem* SetItemDisabled(const std::string& key, bool disabled) {
        for (MenuItem& item : Items)
            if (item.Key == key) item.Disabled = disabled;
        return nullptr;
    }
    int VisibleCount() const { return int(Items.size()); }
    MenuItem* GetVisibleItem(int i) { return &Items[size_t(i)]; }
    void ArrangeInColumn(const TQZFloatRect&, const TQZViewport&, int) {}
    bool IsOpen() const { return Open; }
    void Show(uint8_t, std::nullptr_t, std::nullptr_t) { Open = true; }
    void Render(TQZDirectX*) {}
    bool MouseMove(int, int) { return false; }
    bool MouseClick(int, int y) {
        MenuItem& item = Items[size_t(y / 50)];
        if (!item.Disabled && item.Handler) item.Handler(&item);
        return true;
    }
    MenuItem* UpdateHover(int, int) { return nullptr; }
    std::vector<MenuItem> Items;
    bool Open = false;
};

TEST(ThumbnailServices, ProgramAdaptersPassCallsAndFramesThrough) {
    std::shared_ptr<EngineManager> engine;
    int32_t events = 0, groups = 0;
    TQZTestInstalls installs;
    installs.Add(InstallThumbnailServices<Menu>(
        [&](std::nullptr_t, std::nullptr_t, bool withUI, int32_t eventListSize, int32_t keyGroupLimit) {
            EXPECT_FALSE(withUI);
            events = eventListSize;
            groups = keyGroupLimit;
            engine = std::make_shared<EngineManager>();
            return engine;
        }));
    const IQZThumbnailPlaybackPtr playback = CreateThumbnailPlayback(3, 100);
    ASSERT_NE(playback, nullptr);
    EXPECT_EQ(events, 100);
    EXPECT_EQ(groups, 3);
    std::vector<TQZThumbnailPlaybackFrame> frames;
    playback->AddCamera(
        kSite, Guid(7),
        [&](const TGUID&, const TGUID&, const TQZThumbnailPlaybackFrame& frame) { frames.push_back(frame); });
    EXPECT_FALSE(engine->Async);
    EngineEvent video;
    video.IsVideo = true;
    video.VideoFrame.Time = 1234;
    engine->Proc(Guid(7), kSite, video);         // a video entry without a frame: no frame
    engine->Proc(Guid(7), kSite, EngineEvent{}); // not a video entry: dropped
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].NoFrame);
    EXPECT_EQ(frames[0].Time, 1234);
    // A frame shown at its own time (B-frames) is the one a thumbnail decodes; without one, the frame.
    const IQZVideoFramePtr presented = CreateVideoFrame();
    video.VideoFrame.Frame = CreateVideoFrame();
    video.VideoFrame.Presented = presented;
    engine->Proc(Guid(7), kSite, video);
    video.VideoFrame.Presented = nullptr;
    engine->Proc(Guid(7), kSite, video);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_FALSE(frames[1].NoFrame);
    EXPECT_EQ(frames[1].Frame, presented);
    EXPECT_EQ(frames[2].Frame, video.VideoFrame.Frame);
    frames.resize(1);
    playback->SetMotionInfo(Guid(7), kSite, kMotion, true);
    EXPECT_TRUE(engine->MotionOn);
    EXPECT_FALSE(engine->Interactive);
    playback->SetBandwidthLimitKB(64);
    playback->SetShowConnectionErrors(false);
    playback->GotoTime(99);
    playback->RemoveCamera(kSite, Guid(7));
    EXPECT_EQ(engine->Bandwidth, 64);
    EXPECT_FALSE(engine->ShowErrors);
    EXPECT_EQ(engine->Time, 99);
    EXPECT_EQ(engine->Removed, 1);

    const IQZThumbnailMenuPtr menu = CreateThumbnailMenu({}, nullptr);
    int clicks = 0;
    menu->AddItem(-1, "zoomin", "Zoom In", [&] { ++clicks; });
    menu->Show();
    EXPECT_TRUE(menu->MouseClick(10, 10));
    menu->SetItemDisabled("zoomin", true);
    EXPECT_TRUE(menu->IsItemDisabled("zoomin"));
    EXPECT_TRUE(menu->MouseClick(10, 10));
    EXPECT_EQ(clicks, 1);

    // Taken back, the services are the stand-ins again.
    installs.Undo();
    EXPECT_EQ(CreateThumbnailPlayback(3, 100), nullptr);
    EXPECT_NE(dynamic_cast<TQZThumbnailMenuStandIn*>(CreateThumbnailMenu({}, nullptr).get()), nullptr);
}

} // namespace

} // namespace QZThumbnails_test
