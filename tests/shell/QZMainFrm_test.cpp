// The main frame: the monitoring list, the playback list, the screen panel's aspect fitting and the instant
// playback of a hovered alarm event.
#include <optional>
#include <QApplication>
#include <QCalendarWidget>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "shell/display/QZDisplayPreviewFrm.h"
#include "shell/window/QZMainFrm.h"
#include "shell/window/QZTimeLineStandIn.h"
#include "tests/shell/SyntheticPlaybackManager.h"
#include "tests/shell/AlarmListFixtures.h"
#include "tests/support/QZTestWait.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "video/QZDrawUtils.h"
#include "video/QZFastZoom.h"
#include "tests/QZTestOutput.h"

namespace QZMainFrm_test {
using namespace alarmlist;

namespace {

// Neither lookup of the fixture knows this ID: GetCamera answers for kCamera alone and
// GetCameraByDeviceID for kDevice alone, so an event with this source ends with a null camera.
const TGUID kUnknownCamera = Guid(0xCA99);

// Runs a real frame whose links are lambdas over the fixture's members. A test changes the
// surroundings by setting a member such as m_fitLayout or m_workArea, plays the site by calling
// m_siteHandler, and reads the frame's effects from the journal and the synthetic playback
// managers.
class MainFrameTest : public ::testing::Test {
  protected:
    // Optional because the links are installed in SetUp, not at construction. Declared before
    // m_frame, it is also destroyed after it, so the list links outlast the frame.
    std::optional<TQZScopedAlarmListLinks> m_scopedAlarmListLinks;
    void SetUp() override {
        m_scopedAlarmListLinks.emplace(
            TQZAlarmListLinks{[](const TGUID&) { return TQZCameraDetectorPtr(); },
                              [] { return std::shared_ptr<IQZShellDisplayManager>(); }});
        m_camera = std::make_shared<TestCamera>(kCamera, "Gate");
        TQZMainFrameLinks links;
        links.PlaybackManager = [this] { return m_playback; };
        links.FitLayout = [this] { return m_fitLayout; };
        // The handler is kept, not called: a test raises a site change itself with
        // m_siteHandler(site, kind), on its own thread and at a moment it chooses.
        links.SubscribeSiteChanges = [this](std::function<void(const TGUID&, uint8_t)> handler) {
            m_siteHandler = std::move(handler);
        };
        links.UnsubscribeSiteChanges = [this] { m_siteHandler = nullptr; };
        links.InstantPlayback.GetCamera = [this](const TGUID& id) {
            return id == kCamera ? m_camera : TQZBaseClientCameraPtr();
        };
        // A device resolves to the same camera object as kCamera, so a row whose source is a
        // device must behave as a row naming the camera.
        links.InstantPlayback.GetCameraByDeviceID = [this](const TGUID& id) {
            return id == kDevice ? m_camera : TQZBaseClientCameraPtr();
        };
        // The caller gets the ownership; m_instant merely watches. It is null until the frame
        // first asks for a manager and is valid for as long as the frame keeps that manager.
        links.InstantPlayback.CreatePlaybackManager = [this] {
            auto manager = std::make_shared<TQZSyntheticPlaybackManager>(20);
            m_instant = manager.get();
            return manager;
        };
        links.InstantPlayback.WorkAreaHeight = [this] { return m_workArea; };
        links.InstantPlayback.StatusBarHeight = [] { return 20; };
        m_frame = std::make_unique<TQZMainFrame>(nullptr, links);
        m_frame->resize(1000, 700);
        // Both callbacks write to one journal, so the tests can check their order as well as their
        // number. "ack 11" means visible and enabled, "ack 10" visible but disabled.
        m_frame->Init([this](bool alarm) { m_journal.push_back(alarm ? "alarm" : "signal"); },
                      [this](bool visible, bool enabled) {
                          m_journal.push_back(std::string("ack ") + (visible ? "1" : "0") +
                                              (enabled ? "1" : "0"));
                      });
    }
    // The frame goes while the members its links capture are still alive, the handler and the
    // playback manager among them.
    void TearDown() override { m_frame.reset(); }
    TQZVirtualStringTree& Monitoring() { return *m_frame->MonitoringAlarmEventsBoxVST; }
    TQZVirtualStringTree& Playback() { return *m_frame->PlaybackAlarmEventsBoxVST; }
    // The index counts from the top row. Using at() makes a missing row throw instead of reading
    // past the children.
    TEventVSTItem& Row(TQZVirtualStringTree& tree, int index) {
        return *GetEventVSTItem(tree.RootNode()->Children.at(size_t(index)).get());
    }
    std::vector<std::string> CallNames(TQZSyntheticPlaybackManager& manager) {
        std::vector<std::string> names;
        for (const TQZPlaybackCall& call : manager.Calls())
            names.push_back(call.Name);
        return names;
    }

    TQZBaseClientCameraPtr m_camera;
    std::shared_ptr<TQZSyntheticPlaybackManager> m_playback = std::make_shared<TQZSyntheticPlaybackManager>();
    TQZSyntheticPlaybackManager* m_instant = nullptr;
    bool m_fitLayout = true;
    // High enough that the popup fits below its row; a test that wants it pushed up sets a smaller
    // height before hovering.
    int m_workArea = 4000;
    std::function<void(const TGUID&, uint8_t)> m_siteHandler;
    std::vector<std::string> m_journal;
    std::unique_ptr<TQZMainFrame> m_frame;
};

// The loop runs to the limit inclusively, so 501 events meet a limit of 500 rows. Numbers start at
// 1 and go on counting when rows are dropped: the top row has 501 and the last has 2, because
// number 1 went out.
TEST_F(MainFrameTest, MonitoringListKeeps500RowsNewestOnTop) {
    for (int i = 0; i <= kMonitoringListLimit; ++i)
        m_frame->AddMonitoringEvent(MakeEventAt(kTime + i, i % 2 == 0));
    ASSERT_EQ(Monitoring().RootNode()->ChildCount(), kMonitoringListLimit);
    EXPECT_EQ(Row(Monitoring(), 0).Number, 501u);
    EXPECT_EQ(GetEventVSTItemTime(Row(Monitoring(), 0)), kTime + 500);
    EXPECT_EQ(Row(Monitoring(), 499).Number, 2u);
    EXPECT_EQ(GetEventVSTItemTime(Row(Monitoring(), 499)), kTime + 1); // the oldest went
    // Each event: "Acknowledge" shown and enabled, then the sound of its kind.
    ASSERT_EQ(m_journal.size(), 2u * 501);
    // Event i writes entries 2i and 2i + 1. Event 0 is even and so an alarm, with its sound at
    // entry 1; event 1 is a signal, with its sound at entry 3.
    EXPECT_EQ(m_journal[0], "ack 11");
    EXPECT_EQ(m_journal[1], "alarm");
    EXPECT_EQ(m_journal[3], "signal");

    m_frame->DimMonitoringEvents();
    for (int i = 0; i < kMonitoringListLimit; ++i)
        ASSERT_TRUE(Row(Monitoring(), i).Dimmed) << i;
}

TEST_F(MainFrameTest, ConnectingAndDisconnectingEmptyBothLists) {
    ASSERT_TRUE(m_siteHandler);
    // Kinds 0 and 4 must both empty the lists, while kind 1 must leave them alone. Each round
    // fills the lists again, so the second kind does not pass on lists the first had already
    // emptied.
    for (uint8_t kind : {0, 4}) {
        m_frame->AddMonitoringEvent(MakeEventAt(kTime));
        m_frame->AddPlaybackEvents({MakeEventAt(kTime)}, false);
        m_siteHandler(kSite, 1); // connected: kept
        // Gives work queued by the handler a turn of the event loop; without it a list emptied a
        // moment later would still count as kept.
        QTest::qWait(1);
        EXPECT_EQ(Monitoring().RootNode()->ChildCount(), 1);
        m_siteHandler(kSite, kind);
        QTest::qWait(1);
        // The kind is printed as an int because a uint8_t would go to the stream as a character.
        EXPECT_EQ(Monitoring().RootNode()->ChildCount(), 0) << int(kind);
        EXPECT_EQ(Playback().RootNode()->ChildCount(), 0) << int(kind);
    }
}

TEST_F(MainFrameTest, PlaybackListFollowsTheCurrentEvent) {
    m_frame->AddPlaybackEvents({MakeEventAt(kTime + 2), MakeEventAt(kTime + 2), MakeEventAt(kTime + 3)},
                               false);
    // The flag true puts the events in front, false behind. The rows now stand at kTime + 1, + 2,
    // + 2 and + 3.
    m_frame->AddPlaybackEvents({MakeEventAt(kTime + 1)}, true);
    ASSERT_EQ(Playback().RootNode()->ChildCount(), 4);
    EXPECT_EQ(GetEventVSTItemTime(Row(Playback(), 0)), kTime + 1);

    // The match goes by time, so both rows at kTime + 2 stay bright and the two around them are
    // dimmed.
    m_frame->SetCurrentPlaybackEvent(MakeEventAt(kTime + 2));
    const bool expected[] = {true, false, false, true};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Row(Playback(), i).Dimmed, expected[i]) << i;
    // The rows bright until now must be dimmed too: the previous current event leaves no trace
    // when the new one has no row.
    m_frame->SetCurrentPlaybackEvent(MakeEventAt(kTime + 9)); // no match
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Row(Playback(), i).Dimmed) << i;
    m_frame->SetCurrentPlaybackEvent(nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Row(Playback(), i).Dimmed) << i;

    // A double click moves the playback to the row's time.
    Playback().SetFocusedNode(Playback().RootNode()->Children[3].get());
    // The handler takes its row from the focused node, which therefore has to be set first. Row 3
    // is the one at kTime + 3.
    AlarmEventsVSTEvents(&Playback())->OnDblClick(&Playback());
    const std::vector<TQZPlaybackCall> calls = m_playback->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().Name, "GotoTime");
    EXPECT_EQ(calls.back().Time, kTime + 3);
    EXPECT_TRUE(calls.back().Flag);

    // Each call removes one row, so four become two. Row 0 moves from kTime + 1 to kTime + 2
    // because the earliest row went from the top.
    m_frame->DeletePlaybackEvents(1, true);
    m_frame->DeletePlaybackEvents(1, false);
    ASSERT_EQ(Playback().RootNode()->ChildCount(), 2);
    EXPECT_EQ(GetEventVSTItemTime(Row(Playback(), 0)), kTime + 2);
    EXPECT_FALSE(Playback().Column(kAlarmColumnIcon).Options & coVisible);
    m_frame->LeavePlayback();
    EXPECT_EQ(m_playback->Calls().back().Name, "Stop");
}

// With Fit the panel takes the shape of the area as long as width / height stays between Aspect /
// 1.5 and Aspect * 1.4. For 4:3 in 1000x300 the upper bound is 1.87, so the width is 300 * 1.87 =
// 560 and the left edge (1000 - 560) / 2 = 220. In 300x1000 the lower bound 0.889 gives a height
// of 338 and a top of (1000 - 338) / 2 = 331. Without Fit the exact ratio is held: 300 * 4 / 3 =
// 400 wide, 300 from the left.
TEST(ScreenPanelFit, WorkedExamplesAndClamps) {
    struct Row {
        int W, H;
        float Aspect;
        bool Fit;
        QRect Expected;
    } rows[] = {
        {1000, 300, 4.0f / 3, true, QRect(220, 0, 560, 300)},  // 3.33 beyond 1.87: 560 wide, centred
        {801, 600, 16.0f / 9, false, QRect(0, 75, 800, 450)},  // 450 high, 75 from the top
        {800, 600, 4.0f / 3, true, QRect(0, 0, 800, 600)},     // within the range: fills
        {300, 1000, 4.0f / 3, true, QRect(0, 331, 300, 338)},  // too tall: held at A / 1.5
        {1000, 300, 4.0f / 3, false, QRect(300, 0, 400, 300)}, // too low: as high as the area
        {800, 600, 0.0f, true, QRect(0, 0, 800, 600)},         // a broken ratio counts as 4:3
    };
    for (const Row& row : rows)
        EXPECT_EQ(ComputeScreenPanelRect(row.W, row.H, row.Aspect, row.Fit), row.Expected)
            << row.W << "x" << row.H << " fit " << row.Fit;
}

TEST_F(MainFrameTest, ScreenPanelFollowsTheAlignPanelAndTheSetting) {
    m_frame->AlignPanel->resize(1000, 300);
    m_frame->AlignScreenPanel();
    // The ratio has not been set yet, and the result is that of 4:3, the panel's starting ratio.
    EXPECT_EQ(m_frame->ScreenPanel->geometry(), QRect(220, 0, 560, 300));
    // The link reads the member when it is called, so the new setting takes effect at the next
    // AlignScreenPanel without building the frame again.
    m_fitLayout = false;
    m_frame->ScreenPanel->SetAspectRatio(16.0f / 9);
    m_frame->AlignPanel->resize(801, 600);
    m_frame->AlignScreenPanel();
    EXPECT_EQ(m_frame->ScreenPanel->geometry(), QRect(0, 75, 800, 450));
}

TEST_F(MainFrameTest, ModesShowTheirListAndTheTimeLine) {
    // isVisible() is true only when the ancestors are shown as well, so the frame itself has to be
    // shown before the panels can be checked.
    m_frame->show();
    m_frame->EnterPlayback();
    EXPECT_TRUE(m_frame->TimeLinePanel->isVisible());
    EXPECT_EQ(m_frame->AlarmEventBoxPageList->currentWidget(), m_frame->PlaybackAlarmEventPage);
    auto* standIn = dynamic_cast<TQZTimeLineStandIn*>(m_frame->QZTimeLine);
    ASSERT_NE(standIn, nullptr);
    EXPECT_TRUE(standIn->IsInitialized());
    m_frame->EnterLive();
    EXPECT_FALSE(m_frame->TimeLinePanel->isVisible());
    EXPECT_EQ(m_frame->AlarmEventBoxPageList->currentWidget(), m_frame->MonitoringAlarmEventPage);
    // The same click hides and shows the list, so two clicks bring it back.
    m_frame->AlarmTabClick();
    EXPECT_FALSE(m_frame->IsAlarmListVisible());
    m_frame->AlarmTabClick();
    EXPECT_TRUE(m_frame->IsAlarmListVisible());
}

TEST_F(MainFrameTest, TheWholeCalendarFitsTheTimeLinePanel) {
    // Week numbers and all seven days, Sunday the last, inside the fixed panel width.
    m_frame->show();
    m_frame->EnterPlayback();
    // The layout is applied by the event loop; the widths and edges below would otherwise be those
    // from before the panel was shown.
    QApplication::processEvents();
    // The size hint tells whether the calendar needs more width than the panel has, the right
    // edges whether it was really placed inside. Either can fail alone.
    EXPECT_LE(m_frame->MonthCalendar->minimumSizeHint().width(), m_frame->TimeLinePanel->width());
    EXPECT_LE(m_frame->MonthCalendar->geometry().right(), m_frame->TimeLinePanel->rect().right());
    // A low window squeezes the panel: every row of the month (day names, six weeks) stays as tall as its
    // digits.
    m_frame->resize(m_frame->width(), 300);
    QApplication::processEvents();
    auto* view = m_frame->MonthCalendar->findChild<QTableView*>();
    ASSERT_NE(view, nullptr);
    const int digits = QFontMetrics(view->font()).height();
    // One row of day names and six weeks make seven. The check also keeps the loop below from
    // passing on an empty table.
    ASSERT_GE(view->model()->rowCount(), 7);
    for (int row = 0; row < view->model()->rowCount(); ++row)
        EXPECT_GE(view->rowHeight(row), digits) << "row " << row;
    // Tall rows alone could still be scrolled out of sight, so the viewport must have room for all
    // of them together.
    EXPECT_GE(view->viewport()->height(), digits * view->model()->rowCount());
    SaveWidgetPng(m_frame->TimeLinePanel, "MainFrame-calendar");
}

// The frame takes its time line from the installed factory, on the time line panel, and sets it up as the
// stand-in would be.
TEST(MainFrameTimeLine, TakenFromTheInstalledFactory) {
    // Writes down each setup call in order. Init records just whether it got a time at all and
    // SetTime leaves its value out, since the frame chooses those times and the test cannot
    // predict them.
    struct TRecordingTimeLine : QWidget, IQZShellTimeLine {
        using QWidget::QWidget;
        QWidget* GetWidget() override { return this; }
        void Init(TUTCTime time) override { Calls.push_back("Init " + std::to_string(time != 0)); }
        void Done() override { Calls.push_back("Done"); }
        void SetTime(TUTCTime) override { Calls.push_back("SetTime"); }
        void SetShowExportButton(bool show) override { Calls.push_back("Export " + std::to_string(show)); }
        void SetEnableAutomaticRefresh(bool on) override { Calls.push_back("Refresh " + std::to_string(on)); }
        void SetVisibleChannelCount(int32_t count) override {
            Calls.push_back("Count " + std::to_string(count));
        }
        std::vector<std::string> Calls;
    };
    TQZScopedAlarmListLinks scopedAlarmListLinks({[](const TGUID&) { return TQZCameraDetectorPtr(); },
                                                  [] { return std::shared_ptr<IQZShellDisplayManager>(); }});
    // The widget belongs to its parent on the panel. This pointer is good only inside the block
    // below, where the frame's widget lives.
    TRecordingTimeLine* made = nullptr;
    QWidget* madeOn = nullptr;
    // Has to be installed before CreateWidget, which is when the frame asks for its time line. The
    // lambda refers to locals of this test, so it must not stay installed after the test ends.
    MainFormFactories().TimeLine = [&](QWidget* parent) {
        madeOn = parent;
        made = new TRecordingTimeLine(parent);
        return made;
    };
    {
        TQZMainFrameLinks links;
        links.FitLayout = [] { return true; };
        links.SubscribeSiteChanges = [](std::function<void(const TGUID&, uint8_t)>) {};
        links.UnsubscribeSiteChanges = [] {};
        TQZShellMainFrame component(links);
        // Declared after the component, the widget is destroyed before it.
        std::unique_ptr<QWidget> widget(component.CreateWidget(nullptr));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(madeOn, component.Frame()->TimeLinePanel);
        EXPECT_EQ(component.GetTimeLine(), made);
        component.Init([](bool) {}, [](bool, bool) {});
        component.EnterPlayback();
        component.HideTimeLineExportButton();
        component.Done();
        // The order counts: refresh and channel count are set before Init, a time follows Init,
        // and Done comes last, after the export button was hidden.
        EXPECT_EQ(made->Calls, (std::vector<std::string>{"Refresh 1", "Count 8", "Init 1", "SetTime",
                                                         "Export 0", "Done"}));
    }
    ResetMainFormFactories();
}

// ---- Instant playback ----

TEST(InstantPlaybackMark, BothEndsAndTheMiddle) {
    // The loop lasts ten seconds, five before the event and five after it.
    const TUTCTime start = kTime - 5000;
    // With 5 pixels kept free at each end, a width of 200 leaves 190 for 10000 ms. The middle is 5
    // + 190 * 5000 / 10000 = 100. A time 3000 ms before the start would give 5 - 57 = -52 and is
    // held at 5.
    EXPECT_EQ(InstantPlaybackMarkX(start + 10000, start, 200), 195); // right end
    EXPECT_EQ(InstantPlaybackMarkX(start - 3000, start, 200), 5);    // before the loop: left end
    EXPECT_EQ(InstantPlaybackMarkX(start, start, 200), 5);
    EXPECT_EQ(InstantPlaybackMarkX(start + 5000, start, 200), 100);
}

// Fills the monitoring list with three rows, newest on top: row 0 names the known camera at kTime,
// row 1 its device a minute later, row 2 a camera the registry does not know. The row order
// follows the order of adding, not the event times.
class InstantPlaybackTest : public MainFrameTest {
  protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        m_frame->show();
        EventSpec unknown;
        unknown.Source = kUnknownCamera;
        m_frame->AddMonitoringEvent(MakeEvent(unknown));
        EventSpec byDevice;
        byDevice.Source = kDevice;
        byDevice.Time = kTime + 60000;
        m_frame->AddMonitoringEvent(MakeEvent(byDevice));
        m_frame->AddMonitoringEvent(MakeEventAt(kTime));
        // The rows need their final places before GlobalRow measures them.
        QApplication::processEvents();
    }
    PVirtualNode Node(int index) { return Monitoring().RootNode()->Children.at(size_t(index)).get(); }
    TQZInstantPlayback& Instant() { return *m_frame->InstantPlayback; }
    // Calls the hover handler directly, without a mouse. The position 1, 1 is arbitrary: the popup
    // is placed by the row's rectangle.
    void Hover(int index, int column) { Instant().HotTrack(1, 1, Node(index), column); }
    // visualRect answers in viewport coordinates, while the popup is a window placed on the
    // screen, so the corner is mapped to global ones.
    QRect GlobalRow(int index) {
        const QRect row = Monitoring().visualRect(Monitoring().IndexOf(Node(index), 0));
        return QRect(Monitoring().viewport()->mapToGlobal(row.topLeft()), row.size());
    }
};

TEST_F(InstantPlaybackTest, OtherColumnsAndUnknownCamerasShowNothing) {
    Hover(0, 1);
    EXPECT_TRUE(Instant().Preview()->Hidden);
    EXPECT_FALSE(Instant().HoverTimer->isActive());
    Hover(2, 0); // a camera the registry does not know
    EXPECT_TRUE(Instant().Preview()->Hidden);
    // Even if the timer fires, no playback starts without a camera.
    Instant().HoverTimerTimer();
    EXPECT_FALSE(Instant().IsThreadRunning());
}

TEST_F(InstantPlaybackTest, HoverPlaysTheCameraAroundTheEventAndLeavingStopsAll) {
    Hover(0, 0);
    TDisplayPreviewForm& preview = *Instant().Preview();
    ASSERT_FALSE(preview.Hidden);
    EXPECT_EQ(preview.Kind, pkNoPointer);
    const QRect row = GlobalRow(0);
    // The popup's top left corner touches the row's bottom right corner.
    EXPECT_EQ(preview.geometry(), QRect(row.x() + row.width(), row.y() + row.height(), 200, 152));
    EXPECT_TRUE(Instant().HoverTimer->isActive());
    EXPECT_EQ(Instant().HoverTimer->interval(), 500);
    EXPECT_FALSE(Instant().IsThreadRunning()); // nothing before the timer

    // Calls the timer's handler at once instead of waiting out the 500 ms.
    Instant().HoverTimerTimer();
    ASSERT_TRUE(Instant().IsThreadRunning());
    ASSERT_TRUE(m_instant);
    // The playback runs on its own thread, so the picture and the recorded calls are read after it
    // has delivered frames.
    ASSERT_TRUE(
        qztest::WaitQt([&] { return !Instant().LastPicture.isNull() && m_instant->FrameCount() > 2; }));
    const std::vector<TQZPlaybackCall> calls = m_instant->Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].Name, "AddCamera");
    EXPECT_EQ(calls[0].CameraID, kCamera);
    EXPECT_EQ(calls[0].SiteID, kSite);
    EXPECT_EQ(calls[1].Name, "GotoTime");
    // Playback starts five seconds before the event and loops to five seconds after it, the same
    // ten seconds the progress line spans.
    EXPECT_EQ(calls[1].Time, kTime - 5000);
    EXPECT_TRUE(calls[1].Flag);
    EXPECT_EQ(calls[2].Name, "SetLoop");
    EXPECT_EQ(calls[2].Time, kTime - 5000);
    EXPECT_EQ(calls[2].End, kTime + 5000);
    EXPECT_EQ(calls[3].Name, "Play");
    EXPECT_EQ(Instant().ShownItem, Node(0));
    int image = -1;
    AlarmEventsVSTEvents(&Monitoring())->OnGetImageIndex(&Monitoring(), Node(0), 0, image);
    EXPECT_EQ(image, 1);
    // The yellow progress line along the bottom of the picture.
    EXPECT_EQ(Instant().LastPicture.pixelColor(100, 152 - 5 - 2), QColor(Qt::yellow));
    SaveWidgetPng(&Monitoring(), "instant_playback_list");
    Instant().LastPicture.save(QString::fromStdString(TestOutputPath("instant_playback_frame.png")));

    // Hover went past the list's own record of the hot node. It is set here first so that nullptr
    // is a change from a row to none.
    AlarmEventsVSTEvents(&Monitoring())->SetHotNode(Node(0));
    AlarmEventsVSTEvents(&Monitoring())->SetHotNode(nullptr); // the mouse left the list
    // Checked without a wait: the thread has ended by the time the hot node change returns.
    EXPECT_FALSE(Instant().IsThreadRunning());
    EXPECT_TRUE(preview.Hidden);
    EXPECT_EQ(Instant().ShownItem, nullptr);
    EXPECT_FALSE(Instant().GetShownCamera());
    const std::vector<std::string> names = CallNames(*m_instant);
    EXPECT_EQ(names[names.size() - 2], "RemoveCamera");
    EXPECT_EQ(names.back(), "Stop");
    EXPECT_EQ(m_instant->GetState(), kQZPlaybackStopped);
}

TEST_F(InstantPlaybackTest, ARowNearTheBottomOpensItsPopupHigher) {
    const QRect row = GlobalRow(1);
    // The popup needs 152 pixels and the status bar 20, but only 100 remain below the row. The
    // popup's top therefore lies 72 pixels above the row's bottom.
    m_workArea = row.y() + row.height() + 100;
    Hover(1, 0); // the camera found through its device
    ASSERT_FALSE(Instant().Preview()->Hidden);
    EXPECT_EQ(Instant().Preview()->geometry().top(), m_workArea - 20 - 152);
}

TEST_F(InstantPlaybackTest, AnotherRowRestartsAndADeletedRowStopsThePlayback) {
    Hover(0, 0);
    Instant().HoverTimerTimer();
    ASSERT_TRUE(qztest::WaitQt([&] { return m_instant->FrameCount() > 0; }));
    Hover(1, 0);
    // Moving to another row stops the old playback at once, but the new one waits for the timer,
    // so sweeping over the list starts nothing.
    EXPECT_FALSE(Instant().IsThreadRunning());
    EXPECT_EQ(Instant().ShownItem, Node(1));
    EXPECT_EQ(Instant().HoverNode, Node(1)); // still hovered: the timer starts it
    Instant().HoverTimerTimer();
    ASSERT_TRUE(Instant().IsThreadRunning());
    EXPECT_TRUE(qztest::WaitQt([&] {
        const std::vector<std::string> names = CallNames(*m_instant);
        // Two "Play" calls on one manager show that it is used again for the second row; a new one
        // would have replaced m_instant and counted just one.
        return std::count(names.begin(), names.end(), "Play") == 2;
    }));

    // The shown row is the oldest but one; the list drops the oldest rows as new ones come.
    for (int i = 0; i < kMonitoringListLimit - 2; ++i)
        m_frame->AddMonitoringEvent(MakeEventAt(kTime + 100 + i));
    // Three rows and 498 new ones make 501, so one row went: the unknown camera's, the oldest. The
    // shown row is now the last, and the next event pushes it out.
    EXPECT_TRUE(Instant().IsThreadRunning());
    m_frame->AddMonitoringEvent(MakeEventAt(kTime + 99999));
    EXPECT_FALSE(Instant().IsThreadRunning());
    // The tree owns its nodes, so both pointers must be cleared when the row is deleted or they
    // would point to freed memory.
    EXPECT_EQ(Instant().ShownItem, nullptr);
    EXPECT_EQ(Instant().HoverNode, nullptr);
    EXPECT_TRUE(Instant().Preview()->Hidden);
}

TEST_F(InstantPlaybackTest, NoDataShowsTheNoDataPicture) {
    Hover(0, 0);
    Instant().HoverTimerTimer();
    ASSERT_TRUE(qztest::WaitQt([&] { return m_instant->FrameCount() > 0; }));
    m_instant->SetNoData(true);
    // Frames already under way may still carry a picture, so the test waits until several more
    // have come after the switch.
    const int seen = m_instant->FrameCount();
    ASSERT_TRUE(qztest::WaitQt([&] { return m_instant->FrameCount() > seen + 2; }));
    // Lets the pictures handed over by the playback thread reach LastPicture through the event
    // loop.
    QTest::qWait(30);
    EXPECT_EQ(Instant().LastPicture.size(), QSize(196, 148));
    // The whole image must match, so no progress line is drawn over it.
    EXPECT_EQ(Instant().LastPicture, HelperBitmaps().NoData196);
    Instant().StopThread();
}

} // namespace

} // namespace QZMainFrm_test
