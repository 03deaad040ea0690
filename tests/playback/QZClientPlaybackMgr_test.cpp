// The client playback manager bound to a timeline and a month calendar, against two test sites (camera 1
// recorded on the first site, camera 7 on the second, an event source on each).
#include "playback/QZClientPlaybackMgr.h"

#include <optional>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>

#include <algorithm>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "comm/QZCommunication.h"
#include "comm/QZConfigStorage.h"
#include "comm/QZConnectionManager.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestPlayback.h"
#include "testserver/QZTestSecondSite.h"
#include "tests/playback/TwoSitePlayback.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/playback/TimeLineTestSupport.h"
#include "tests/support/QZTestWait.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZDialogs.h"

namespace QZClientPlaybackMgr_test {
namespace {

using tltest::At;
using tltest::kNow;

// TUTCTime counts milliseconds, so the offsets added to T0 below are milliseconds too: T0 + 60000
// is one minute after 10:00.
const TUTCTime T0 = At(10, 0);
const TGUID kFirstSiteID{0x0D0A1001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kAlarmsA{0xA1A30001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
// No setup here registers this GUID with either site, so the tests use it to check that a
// sub-device the manager cannot place is left out without an error.
const TGUID kUnknown{0x0BAD0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Makes the engine's calls to its owner reachable from the tests.
class TManager : public TQZClientPlaybackManager {
  public:
    using TQZClientPlaybackManager::ReloadEventList;
    using TQZClientPlaybackManager::ScrollEventList;
    using TQZClientPlaybackManager::ShowStatus;
    using TQZClientPlaybackManager::TQZClientPlaybackManager;
    using TQZClientPlaybackManager::UpdateControls;
};

// The main window's list: the rows it holds and the current one.
class TListView : public IQZPlaybackEventListView {
  public:
    void Clear() override { Rows.clear(); }
    void AddAtEnd(const TQZPlaybackEventList& events) override {
        Rows.insert(Rows.end(), events.begin(), events.end());
    }
    void AddAtStart(const TQZPlaybackEventList& events) override {
        Rows.insert(Rows.begin(), events.begin(), events.end());
    }
    // The count must not exceed the number of rows, because erasing past the end of a vector is
    // undefined. The same holds for DeleteAtEnd, so a wrong count from the manager breaks the test
    // itself.
    void DeleteAtStart(int32_t count) override { Rows.erase(Rows.begin(), Rows.begin() + count); }
    void DeleteAtEnd(int32_t count) override { Rows.erase(Rows.end() - count, Rows.end()); }
    // A null event is a valid argument and means that no row is current. The last test step of the
    // scrolling test relies on that.
    void SetCurrent(const IQZEventPtr& event) override {
        Current = event;
        ++CurrentCalls;
    }
    TQZPlaybackEventList Rows;
    IQZEventPtr Current;
    int CurrentCalls = 0;
};

// One received LogEvent call: the index of the server that got it and the data it was sent.
// Refused calls are recorded as well.
struct TLogged {
    int32_t Server = 0;
    IQZDataPtr Data;
};

// Builds both sites, the client connection and a manager bound to the fixture's timeline and a
// calendar, so each test starts with a connected manager that has no cameras. Tests that need
// cameras call AddCameras or add them themselves.
class QZClientPlaybackMgrTest : public tltest::TimeLineFixture {
  protected:
    // Answers each message box with mrOk while it lives, so no dialog waits for a user. It is an
    // optional because SetUp installs it only once the sites are connected.
    std::optional<TQZScopedMessageBoxProc> m_boxes;
    void SetUp() override {
        tltest::TimeLineFixture::SetUp();
        // The host widget is the Qt parent and deletes the calendar, so the fixture keeps only a
        // plain pointer and must not delete it.
        m_calendar = new QCalendarWidget(m_host.get());
        RegisterSiteComponents();
        StartTwoSitePlayback(*m_first, *m_second, T0, m_playbackA, m_playbackB);
        // Three events, one of them before T0. Tests count on exactly these: the range T0 - 10000
        // to T0 + 5000 covers all three, and the reloaded event list is expected to hold 3 rows.
        m_playbackA->AddEventSource(1, kAlarmsA, {T0 - 5000, T0 + 1000, T0 + 3000});
        // Each server of the first site gets its own handler, which captures its index by value.
        // Capturing the loop variable by reference would leave the handlers with a dangling index.
        for (int32_t i = 0; i < m_first->Site().ServerCount(); ++i)
            m_first->Site().Server(i).RegisterProcedure("PlaybackManager", "LogEvent",
                                                        [this, i](const IQZDataPtr& data) {
                                                            // Logged() takes the same lock, so a test can read
                                                            // the list while a server is still handling a call.
                                                            std::lock_guard guard(m_logLock);
                                                            m_logged.push_back({i, data});
                                                            // The call is stored before this check, so a
                                                            // refusing server still shows up in the log and the
                                                            // tests can count attempts rather than successes.
                                                            if (i == m_failingServer)
                                                                throw std::runtime_error("log refused");
                                                            return CreateQZData();
                                                        });

        m_connections =
            m_connectionsOwner.emplace(std::make_shared<TQZConnectionManager>(m_client.get())).Manager();
        // A fatal failure here leaves SetUp early and the test body is not run, but TearDown still
        // is. It then meets a null m_manager and m_config, which reset() accepts.
        ASSERT_TRUE(ConnectTwoSitePlayback(*m_connections, *m_first));
        m_boxes.emplace([](const TQZMessageBoxRequest&) { return mrOk; });
        m_config = TQZConfig::CreateEmpty("Test", "", "");
        // The manager receives the calendar and the config as plain pointers, so both must outlive
        // it. TearDown keeps to that order.
        m_manager = std::make_unique<TManager>(m_timeLine, m_calendar, true, 100, 3,
                                               TQZPlaybackManagerOptions{}, m_config.get());
    }

    void TearDown() override {
        // The manager goes first because it was given pointers to the config, the timeline and the
        // calendar. The config follows, then the connections, then the sites and the client, and
        // the base fixture with the widgets comes last.
        m_manager.reset();
        m_config.reset();
        // The handlers capture the fixture, so they are taken off the servers before the fixture's
        // members go away.
        for (int32_t i = 0; i < m_first->Site().ServerCount(); ++i)
            m_first->Site().Server(i).RegisterProcedure("PlaybackManager", "LogEvent", nullptr);
        // The connection manager was built on m_client.get(), so the owner and the fixture's own
        // shared pointer are both released while the client still exists.
        m_connectionsOwner.reset();
        m_connections.reset();
        m_playbackA.reset();
        m_playbackB.reset();
        m_first.reset();
        m_second.reset();
        m_client.reset();
        tltest::TimeLineFixture::TearDown();
    }

    // Adds camera 1 of the first site and camera 7 of the second. The qualified calls run the base
    // class's AddCamera directly, bypassing the version of the derived manager that also deals
    // with timeline channels. The callback ignores what is reported, for tests that don't look at
    // pictures.
    void AddCameras() {
        auto none = [](const TGUID&, const TGUID&, const TQZPlaybackEvent&) {};
        m_manager->TQZClientPlaybackManagerBase::AddCamera(kFirstSiteID, TestCameraID(1), none, false);
        m_manager->TQZClientPlaybackManagerBase::AddCamera(kQZTestSecondSiteID, TestCameraID(7), none, false);
    }
    // Returns a copy made under the lock, so the caller can go through it without holding the
    // lock.
    std::vector<TLogged> Logged() {
        std::lock_guard guard(m_logLock);
        return m_logged;
    }
    // The button enum doubles as the index into SpeedButtons, so its values must stay in step with
    // the order of that array.
    std::string Hint(TQZTimeLineButton button) {
        return T().SpeedButtons[size_t(button)]->toolTip().toStdString();
    }

    // The sites and the client are built by the member initializers, before SetUp runs, so SetUp
    // can use them at once.
    std::unique_ptr<TQZTestClientSite> m_first = std::make_unique<TQZTestClientSite>();
    std::unique_ptr<TQZTestClientSite> m_second = MakeTestSecondSite();
    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestPlayback> m_playbackA;
    std::unique_ptr<TQZTestPlayback> m_playbackB;
    std::optional<TQZConnectionManagerOwner> m_connectionsOwner;
    std::shared_ptr<TQZConnectionManager> m_connections;
    std::unique_ptr<TQZConfig> m_config;
    std::unique_ptr<TManager> m_manager;
    QCalendarWidget* m_calendar = nullptr;
    std::mutex m_logLock;
    std::vector<TLogged> m_logged;
    // No server has index -1, so by default none refuses. A test sets an index to make that one
    // server throw.
    int32_t m_failingServer = -1;
};

TEST(QZClientPlaybackMgrStepText, FourPixelsInSecondsBelow57ElseWholeMinutes) {
    // The step is four pixels, so 14 s per pixel gives 56 s and still reads in seconds, while 15
    // gives 60 s and becomes "1 min". Minutes are cut, not rounded: 29 s per pixel is 116 s and
    // reads "1 min", 30 is 120 s and reads "2 min".
    const struct {
        int32_t SecondsPerPixel;
        const char* Text;
    } rows[] = {{1, "4 sec"},  {3, "12 sec"}, {14, "56 sec"}, {15, "1 min"},
                {29, "1 min"}, {30, "2 min"}, {900, "60 min"}};
    for (const auto& row : rows)
        EXPECT_EQ(PlaybackNavigationStepText(row.SecondsPerPixel), row.Text) << row.SecondsPerPixel;
}

TEST_F(QZClientPlaybackMgrTest, ConstructionSetsHintsBindsEventsAndZoomRefreshesTheStepHints) {
    EXPECT_EQ(Hint(tlbStop), "Stop");
    EXPECT_EQ(Hint(tlbPlayBackward), "Play Backward (Key frames only)");
    EXPECT_EQ(Hint(tlbPrevEvent), "Previous event");
    // The expected text is computed from the timeline's actual scale, because that depends on the
    // widget's size and a fixed text would tie the test to one layout.
    const std::string step = PlaybackNavigationStepText(T().SecondsPerPixel());
    EXPECT_EQ(Hint(tlbPrevTime), "Rewind (" + step + ")");
    EXPECT_EQ(Hint(tlbNextTime), "Fast Forward (" + step + ")");
    // A handler that is not set converts to false, so this proves the constructor attached all
    // four.
    EXPECT_TRUE(T().OnDataRequest && T().OnButtonClick && T().OnDateTimeChange && T().OnDragChange);

    m_manager->SetZoom(4);
    ASSERT_EQ(T().GetZoom(), 4);
    const std::string zoomed = PlaybackNavigationStepText(T().SecondsPerPixel());
    // Without this check the two hint checks below could pass with hints that were never
    // refreshed, if both zooms happened to give the same text.
    EXPECT_NE(zoomed, step);
    EXPECT_EQ(Hint(tlbPrevTime), "Rewind (" + zoomed + ")");
    EXPECT_EQ(Hint(tlbNextTime), "Fast Forward (" + zoomed + ")");

    // The seconds per pixel follow the timeline's height (the window laid out after the hints were first
    // set): the hints say the step the buttons make now.
    m_manager->SetZoom(2);
    const int32_t before = T().SecondsPerPixel();
    // Tripling or cutting the height to a third is a change large enough to alter the scale from
    // either starting size. A height of 300 becomes 900, one of 900 becomes 300.
    T().resize(T().width(), T().height() < 600 ? T().height() * 3 : T().height() / 3);
    ASSERT_TRUE(qztest::WaitQt([&] { return T().SecondsPerPixel() != before; }));
    const std::string resized = PlaybackNavigationStepText(T().SecondsPerPixel());
    // The hint is waited for separately from the scale, as it may be refreshed only in a later
    // turn of the event loop.
    EXPECT_TRUE(qztest::WaitQt([&] { return Hint(tlbPrevTime) == "Rewind (" + resized + ")"; }));
    EXPECT_EQ(Hint(tlbNextTime), "Fast Forward (" + resized + ")");
}

TEST_F(QZClientPlaybackMgrTest, UpdateControlsReachTimeLineAndCalendar) {
    // The first argument picks the control and the second carries a value whose type depends on
    // it: a 64-bit time for kind 1, a bool for kind 4, a date for kind 5. The casts select the
    // intended type, so they must not be dropped.
    m_manager->UpdateControls(1, int64_t(At(10, 20, 5)));
    EXPECT_EQ(T().GetCurrentTime(), At(10, 20, 5));
    m_manager->UpdateControls(4, false);
    EXPECT_FALSE(T().isEnabled());
    m_manager->UpdateControls(4, true);
    EXPECT_TRUE(T().isEnabled());

    int clicks = 0;
    // This replaces the manager's own click handler with a counter. Any click the timeline fires
    // while its state is set from code would be counted here instead of starting playback.
    T().OnButtonClick = [&](TQZTimeLineButton) { ++clicks; };
    m_manager->UpdateControls(2, int32_t(0));
    EXPECT_TRUE(T().IsPlaying());
    // Grey marks the direction that is not playing. Kind 2 plays forward and greys the backward
    // button, kind 3 does the reverse, and kind 0 stops.
    EXPECT_FALSE(T().SpeedButtons[tlbPlayForward]->IsGrey());
    EXPECT_TRUE(T().SpeedButtons[tlbPlayBackward]->IsGrey());
    m_manager->UpdateControls(3, int32_t(0));
    EXPECT_FALSE(T().SpeedButtons[tlbPlayBackward]->IsGrey());
    EXPECT_TRUE(T().SpeedButtons[tlbPlayForward]->IsGrey());
    m_manager->UpdateControls(0, int32_t(0));
    EXPECT_FALSE(T().IsPlaying());
    EXPECT_EQ(clicks, 0) << "the engine's own state changes fire nothing";

    // Kind 5: 2026-12-10 (a local TDateTime, time of day 0).
    const TDateTime day =
        std::floor(UTCTimeToLocalTime(FileTimeToUTCTime(EncodeFileTime(2026, 12, 10, 0, 0, 0))));
    m_manager->UpdateControls(5, TQZControlDate{day});
    EXPECT_EQ(m_calendar->selectedDate(), QDate(2026, 12, 10));
}

TEST_F(QZClientPlaybackMgrTest, DetachAndReattachOfDateTimeChange) {
    std::vector<TUTCTime> seen;
    // The test's handler takes the place of the manager's, so kind 6 saves and removes this one
    // and kind 7 puts it back. That makes each step visible in the list of seen times.
    T().OnDateTimeChange = [&](TUTCTime t) { seen.push_back(t); };
    m_manager->UpdateControls(6, int32_t(0));
    // If the second detach saved again, it would store the now empty handler over the real one,
    // and the reattach below would bring back nothing.
    m_manager->UpdateControls(6, int32_t(0)); // a second detach keeps the saved handler
    T().SetCurrentTime(At(10, 30));
    EXPECT_TRUE(seen.empty());
    m_manager->UpdateControls(7, int32_t(0));
    T().SetCurrentTime(At(10, 31));
    EXPECT_EQ(seen, std::vector<TUTCTime>{At(10, 31)});
    // Restoring without a check here would overwrite the attached handler with an empty one, and
    // 10:32 would not be seen as the second time.
    m_manager->UpdateControls(7, int32_t(0)); // nothing saved: the attached handler stays
    T().SetCurrentTime(At(10, 32));
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(QZClientPlaybackMgrTest, SettingsDefaultTrueAndSectionRewrittenWhole) {
    // The flag is set to false first, so the true found after loading can only come from the
    // default used when the store has no value.
    m_manager->SetEnableAutomaticRefresh(false);
    m_manager->LoadSettings();
    EXPECT_TRUE(m_manager->GetEnableAutomaticRefresh()) << "a fresh store";
    {
        // The value planted here is one SaveSettings does not write, so it survives unless the
        // whole section is replaced. The braces end the write access before SaveSettings opens the
        // same section.
        TQZStorageAccess section(*m_config, "PlaybackManager", TQZStorageAccess::Write);
        section->SetString("Stale", "x");
    }
    m_manager->SetEnableAutomaticRefresh(false);
    m_manager->SaveSettings();
    {
        TQZStorageAccess section(*m_config, "PlaybackManager", TQZStorageAccess::Read);
        EXPECT_FALSE(section->Exists("Stale"));
        EXPECT_EQ(section->GetCount(), 1);
        // The default passed is true, so a false can only be the stored value.
        EXPECT_FALSE(section->GetBoolean("EnableAutomaticRefresh", true));
    }
    // Turned to true so that the false expected after loading must have come from the store and
    // not from the flag's earlier state.
    m_manager->SetEnableAutomaticRefresh(true);
    m_manager->LoadSettings();
    EXPECT_FALSE(m_manager->GetEnableAutomaticRefresh());
}

TEST_F(QZClientPlaybackMgrTest, SelectChannelFromOutsideDoesNotComeBackAsDisplaySelection) {
    AddChannels(3);
    std::vector<TGUID> selected;
    // The recorder stands in for the handler that passes a user's selection on. The manager must
    // detach it while it selects on the timeline itself, or the outside selection would come back
    // as if the user had made it.
    T().OnSubDeviceSelect = [&](const TGUID& id) { selected.push_back(id); };
    m_manager->SelectChannel(tltest::Id(1));
    EXPECT_EQ(T().GetSelectedChannels(), std::vector<TGUID>{tltest::Id(1)});
    // An all-zero GUID stands for no channel and clears the selection.
    m_manager->SelectChannel(TGUID{});
    EXPECT_TRUE(T().GetSelectedChannels().empty());
    EXPECT_TRUE(selected.empty());
    ASSERT_TRUE(T().OnSubDeviceSelect) << "the handler is attached again";
}

TEST_F(QZClientPlaybackMgrTest, PrevAndNextTimeMoveFourPixelsDragEndAndCalendarClick) {
    // Four pixels times the seconds per pixel times 1000 ms. At 10 s per pixel one press moves
    // 40000 ms.
    const int64_t step = int64_t(T().SecondsPerPixel()) * 4000;
    m_manager->SetTime(At(10, 20));
    m_manager->TimeLineButtonClick(tlbPrevTime);
    EXPECT_EQ(m_manager->GetTime(), At(10, 20) - step);
    EXPECT_EQ(T().GetCurrentTime(), At(10, 20) - step);
    m_manager->TimeLineButtonClick(tlbNextTime);
    // One step back followed by two forward ends one step past the start, so the expected time is
    // 10:20 plus one step.
    m_manager->TimeLineButtonClick(tlbNextTime);
    EXPECT_EQ(m_manager->GetTime(), At(10, 20) + step);
    EXPECT_EQ(m_manager->GetState(), psStopped);

    T().SetCurrentTime(At(10, 25, 7, 250)); // located through OnDateTimeChange
    const TUTCTime located = m_manager->GetTime();
    m_manager->TimeLineDragChange(tldStart);
    EXPECT_EQ(m_manager->GetTime(), located) << "a drag's start moves nothing";
    m_manager->TimeLineDragChange(tldStop);
    // The end of a drag goes to the last millisecond of the second it landed in, so 10:25:07.250
    // becomes 10:25:07.999.
    EXPECT_EQ(m_manager->GetTime(), At(10, 25, 7, 999));

    // The time zone is UTC: the calendar's day with the playback time's time of day.
    m_calendar->setSelectedDate(QDate(2026, 12, 9));
    // The date was set from code, so the test calls the click handler itself. Only the day
    // changes: the 10:25:07.999 left by the drag is carried over to the new date.
    m_manager->CalendarClick();
    const TUTCTime moved = FileTimeToUTCTime(EncodeFileTime(2026, 12, 9, 10, 25, 7, 999));
    EXPECT_NEAR(double(m_manager->GetTime()), double(moved), 1.0);
    EXPECT_EQ(T().GetCurrentTime(), m_manager->GetTime());
    const TUTCTime before = m_manager->GetTime();
    m_manager->CalendarClick(); // the same day: nothing
    EXPECT_EQ(m_manager->GetTime(), before);
}

TEST_F(QZClientPlaybackMgrTest, DataRequestSendsOneTreePerSiteAndAnswersEachSubDevice) {
    AddCameras();
    m_manager->TQZClientPlaybackManagerBase::AddEventSubDevice(kFirstSiteID, kAlarmsA, "Alarms", nullptr);
    // Forgets what the sites were asked while the devices were added, so the counts below belong
    // to DataRequest alone.
    m_playbackA->ClearRequests();
    m_playbackB->ClearRequests();

    TQZTimeLineDataRequest request;
    // An arbitrary value that the manager must copy into each channel's answer, as checked below.
    request.RequestTime = 12345;
    request.SecondsPerPixel = 10;
    // Camera 1 twice (the second piece replaces the first's values), camera 7, the alarms, an unknown one.
    request.Channels = {{TestCameraID(1), T0 - 600000, T0, "Camera"},
                        {TestCameraID(1), T0, T0 + 10001, "Camera"},
                        {TestCameraID(7), T0, T0 + 20000, "Camera"},
                        {kAlarmsA, T0 - 10000, T0 + 5000, "AlarmManager"},
                        {kUnknown, T0, T0 + 1000, "Camera"}};
    TQZTimeLineDataResponse response;
    m_manager->DataRequest(request, response);

    const auto askedA = m_playbackA->Requests("GetEventList");
    const auto askedB = m_playbackB->Requests("GetEventList");
    // Three usable entries for the first site still make one request, because the sub-devices of a
    // site are gathered into a single tree.
    ASSERT_EQ(askedA.size(), 1u);
    ASSERT_EQ(askedB.size(), 1u);
    IQZDataPtr treeA = askedA[0].Data;
    EXPECT_EQ(treeA->GetInteger("MilliSecondsPerPixel", 0), 10000);
    IQZDataPtr subA = treeA->GetAsQZData("SubDevices");
    // The tree is keyed by GUID, so the two pieces of camera 1 share one entry and the alarms make
    // the second. The unknown GUID is in neither site's tree.
    ASSERT_EQ(subA->GetCount(), 2);
    IQZDataPtr camera1 = subA->GetAsQZData(GUIDToName(TestCameraID(1)));
    // This is the start of the second piece. The first began 600000 ms earlier and has been
    // overwritten.
    EXPECT_EQ(camera1->GetUTCTime("StartTime", 0), T0);
    EXPECT_EQ(camera1->GetInteger("PixelCount", 0), 2) << "10.001 s at 10 s per pixel rounds up";
    EXPECT_EQ(camera1->GetString("SubDeviceCategory", ""), "Camera");
    IQZDataPtr alarms = subA->GetAsQZData(GUIDToName(kAlarmsA));
    // The range from T0 - 10000 to T0 + 5000 is 15 s, which at 10 s per pixel is 1.5 and rounds up
    // to 2.
    EXPECT_EQ(alarms->GetInteger("PixelCount", 0), 2);
    EXPECT_EQ(alarms->GetString("SubDeviceCategory", ""), "AlarmManager");
    IQZDataPtr subB = askedB[0].Data->GetAsQZData("SubDevices");
    ASSERT_EQ(subB->GetCount(), 1);
    // Here 20 s divides evenly into 2 pixels, so rounding up adds none.
    EXPECT_EQ(subB->GetAsQZData(GUIDToName(TestCameraID(7)))->GetInteger("PixelCount", 0), 2);

    EXPECT_EQ(response.SecondsPerPixel, 10);
    // One answer per known sub-device: camera 1, camera 7 and the alarms. The repeated camera
    // gives no second answer and the unknown GUID gives none at all.
    ASSERT_EQ(response.Channels.size(), 3u);
    for (const TQZTimeLineDataChannelResponse& channel : response.Channels) {
        EXPECT_EQ(channel.RequestTime, 12345);
        EXPECT_EQ(channel.DataStart, 0);
        EXPECT_FALSE(channel.Data.empty());
        if (channel.SubDeviceID == TestCameraID(1)) {
            // The first piece of the GUID names the range.
            EXPECT_EQ(channel.StartTime, T0 - 600000);
            EXPECT_EQ(channel.EndTime, T0);
        }
    }
}

TEST_F(QZClientPlaybackMgrTest, DataRequestFailingSiteGivesNoAnswerForIt) {
    AddCameras();
    // The handler is replaced on each server of the second site, so no other server there can
    // answer in place of one that throws.
    for (int32_t i = 0; i < m_second->Site().ServerCount(); ++i)
        m_second->Site().Server(i).RegisterProcedure(
            "PlaybackManager", "GetEventList",
            [](const IQZDataPtr&) -> IQZDataPtr { throw std::runtime_error("no time-line data"); });
    TQZTimeLineDataRequest request;
    request.SecondsPerPixel = 3;
    request.Channels = {{TestCameraID(1), T0, T0 + 30000, "Camera"},
                        {TestCameraID(7), T0, T0 + 30000, "Camera"}};
    TQZTimeLineDataResponse response;
    m_manager->DataRequest(request, response);
    // The exception must not leave DataRequest or spoil the other site's answer, so exactly one
    // channel remains.
    ASSERT_EQ(response.Channels.size(), 1u);
    EXPECT_EQ(response.Channels[0].SubDeviceID, TestCameraID(1));
    // 30 s at 3 s per pixel is 10 values, one per pixel.
    EXPECT_EQ(response.Channels[0].Data.size(), 10u);
}

TEST_F(QZClientPlaybackMgrTest, AuditEventsGoToEveryServerOfThePrimarySiteAFailureTriesTheNext) {
    m_failingServer = 0;
    m_manager->LogVideoExported({"Gate", "Hall"}, T0, T0 + 60000);
    m_manager->LogFrameExported("Gate", T0 + 5);
    const auto logged = Logged();
    // Two audit events, each sent to each server of the site. Server 0 throws both times but is
    // still counted, because the handler records before it throws.
    ASSERT_EQ(logged.size(), size_t(2 * m_first->Site().ServerCount()));
    EXPECT_EQ(logged[0].Server, 0);
    EXPECT_EQ(logged[1].Server, 1) << "the next server after a failure";
    IQZDataPtr video = logged[1].Data;
    // The names are checked by position as well as by key, so reordering the fields in the manager
    // breaks this test.
    ASSERT_EQ(video->GetCount(), 4);
    EXPECT_EQ(video->GetName(0), "EventName");
    EXPECT_EQ(video->GetString("EventName", ""), "PlaybackVideoExported");
    EXPECT_EQ(video->GetName(1), "CameraNames");
    IQZDataPtr names = video->GetAsQZData("CameraNames");
    ASSERT_EQ(names->GetCount(), 2);
    EXPECT_EQ(names->GetStringByIndex(0), "Gate");
    EXPECT_EQ(names->GetStringByIndex(1), "Hall");
    EXPECT_EQ(video->GetName(2), "StartTime");
    EXPECT_EQ(video->GetUTCTime("EndTime", 0), T0 + 60000);
    // The last entry belongs to the second event, as the servers are gone through once per event.
    IQZDataPtr frame = logged.back().Data;
    EXPECT_EQ(frame->GetString("EventName", ""), "PlaybackFrameExported");
    EXPECT_EQ(frame->GetName(1), "CameraName");
    EXPECT_EQ(frame->GetUTCTime("FrameTime", 0), T0 + 5);
}

TEST_F(QZClientPlaybackMgrTest, AuditEventsNeedAPrimarySite) {
    // With no primary site there is nowhere to send the event, and the call must return quietly
    // rather than throw.
    m_connections->SetPrimarySiteConnection(nullptr);
    m_manager->LogVideoExportStarted({"Gate"}, T0);
    EXPECT_TRUE(Logged().empty());
}

} // namespace

namespace {

TEST_F(QZClientPlaybackMgrTest, DataRequestAsksNothingWhileTheConnectionIsLost) {
    // No site yet: the check reports the connection lost; a sub-device added without a check keeps it so.
    EXPECT_TRUE(m_manager->CheckConnections());
    ASSERT_TRUE(m_manager->AddSubDevice("Camera", "", false, nullptr, TestCameraID(1), kFirstSiteID));
    m_playbackA->ClearRequests();
    TQZTimeLineDataRequest request;
    request.SecondsPerPixel = 3;
    request.Channels = {{TestCameraID(1), T0, T0 + 30000, "Camera"}};
    TQZTimeLineDataResponse response;
    // A value that DataRequest has to overwrite: even when it asks nothing, it resets the response
    // instead of leaving old contents in it.
    response.SecondsPerPixel = 99;
    m_manager->DataRequest(request, response);
    EXPECT_EQ(response.SecondsPerPixel, 0);
    EXPECT_TRUE(response.Channels.empty());
    EXPECT_TRUE(m_playbackA->Requests("GetEventList").empty());

    // Now there is a connected site, so the check clears the lost state and the same request goes
    // through.
    EXPECT_FALSE(m_manager->CheckConnections());
    m_manager->DataRequest(request, response);
    EXPECT_EQ(response.SecondsPerPixel, 3);
    EXPECT_EQ(response.Channels.size(), 1u);
}

// The worker asks while the window thread removes the only camera of the site: the site item it asks through
// stays alive until the request ends, and is freed on the window thread afterwards.
TEST_F(QZClientPlaybackMgrTest, SiteRemovedDuringADataRequestStaysAliveUntilItEnds) {
    AddCameras();
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    for (int32_t i = 0; i < m_first->Site().ServerCount(); ++i)
        m_first->Site().Server(i).RegisterProcedure(
            "PlaybackManager", "GetEventList", [&](const IQZDataPtr&) {
                // The lock is given up while the handler waits below, so the test thread can take
                // it to see entered and to set released.
                std::unique_lock guard(lock);
                entered = true;
                changed.notify_all();
                // Bounded: a removal that needs this server goes on after the wait.
                changed.wait_for(guard, std::chrono::seconds(3), [&] { return released; });
                // An answer without sub-devices, so the response is expected to stay without
                // channels.
                return CreateQZData();
            });
    TQZTimeLineDataRequest request;
    request.SecondsPerPixel = 3;
    request.Channels = {{TestCameraID(1), T0, T0 + 30000, "Camera"}};
    TQZTimeLineDataResponse response;
    // The request and the response belong to this thread until join() returns, and the test reads
    // the response only after that.
    std::thread worker([&] { m_manager->DataRequest(request, response); });
    {
        std::unique_lock guard(lock);
        // Holds the test until a server is inside the handler, so the removal below really falls
        // in the middle of a request.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::milliseconds(qztest::kHangGuardMs),
                                     [&] { return entered; }));
    }
    m_manager->TQZClientPlaybackManagerBase::RemoveCamera(kFirstSiteID, TestCameraID(1), false);
    // The site is off the list at once, although the pending request still holds its item.
    EXPECT_EQ(m_manager->FindSite(kFirstSiteID), nullptr);
    {
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    // Joined before the test ends, because the worker and the handler refer to local variables of
    // this function.
    worker.join();
    EXPECT_TRUE(response.Channels.empty());
    // The next change of the lists frees the retired item; the playback goes on with the other site.
    m_manager->TQZClientPlaybackManagerBase::RemoveCamera(kQZTestSecondSiteID, TestCameraID(7), false);
    EXPECT_TRUE(m_manager->Sites().empty());
}

} // namespace

namespace {

const TGUID kMany{0xA1A30009, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Lists are compared by event times, in order, so they match even where the events are different
// objects.
std::vector<TUTCTime> TimesOf(const TQZPlaybackEventList& events) {
    std::vector<TUTCTime> times;
    for (const IQZEventPtr& event : events)
        times.push_back(event->GetEventTime());
    return times;
}

TEST_F(QZClientPlaybackMgrTest, EventListMovesTheCurrentRowWithin29AndFetchesFrom30Away) {
    // 400 events a second apart, an hour after the other recordings.
    const TUTCTime first = T0 + 3600000;
    // Event n lies n seconds after the first, so a move of 30 rows is a difference of 30000 ms in
    // the checks below.
    std::vector<TUTCTime> times;
    for (int n = 0; n < 400; ++n)
        times.push_back(first + n * 1000);
    m_playbackA->AddEventSource(0, kMany, times);
    m_manager->TQZClientPlaybackManagerBase::AddEventSubDevice(kFirstSiteID, kMany, "Many", nullptr);
    TListView view;
    m_manager->SetEventListView(&view);

    m_manager->ReloadEventList(first + 200000);
    // Held as a copy, because scrolling changes the manager's list and the later checks compare
    // against the state right after the reload.
    const TQZPlaybackEventList kept = m_manager->KeptEvents();
    ASSERT_EQ(kept.size(), 200u);
    const int32_t anchor = m_manager->EventAnchor();
    EXPECT_EQ(anchor, 99);
    const std::vector<TUTCTime> keptTimes = TimesOf(kept);
    EXPECT_TRUE(std::is_sorted(keptTimes.begin(), keptTimes.end()));
    EXPECT_EQ(TimesOf(view.Rows), TimesOf(kept));
    ASSERT_TRUE(view.Current);
    EXPECT_EQ(view.Current, kept[size_t(anchor)]);

    const auto asked = [&] {
        // Both directions are counted together, so the test notices a fetch whichever way it goes.
        return m_playbackA->Requests("GetEventsBeforeTime").size() +
               m_playbackA->Requests("GetEventsAfterTime").size();
    };
    const size_t askedBefore = asked();
    const struct {
        int32_t Back;
        bool Fetches;
    } rows[] = {{1, false}, {29, false}};
    for (const auto& row : rows) {
        // Each distance is taken from the unchanged anchor, not from the row made current just
        // before. That is why the second row reaches 29 and not 30.
        m_manager->ScrollEventList(kept[size_t(anchor - row.Back)]->GetEventTime());
        EXPECT_EQ(view.Current, kept[size_t(anchor - row.Back)]) << row.Back;
        EXPECT_EQ(m_manager->EventAnchor(), anchor) << row.Back;
        EXPECT_EQ(asked(), askedBefore) << row.Back;
    }

    // 30 back: 30 earlier events in front, the anchor on the event moved to, 31 dropped at the end.
    const TUTCTime target = kept[size_t(anchor - 30)]->GetEventTime();
    m_manager->ScrollEventList(target);
    EXPECT_GT(asked(), askedBefore);
    const TQZPlaybackEventList& moved = m_manager->KeptEvents();
    // 200 rows plus 30 in front less 31 at the end leaves 199. The last one left is the old index
    // 199 - 31 = 168, written below as 200 - 32.
    ASSERT_EQ(moved.size(), 200u + 30u - 31u);
    EXPECT_EQ(moved.front()->GetEventTime(), kept.front()->GetEventTime() - 30000);
    EXPECT_EQ(moved.back()->GetEventTime(), kept[200 - 32]->GetEventTime());
    // The target was at index 99 - 30 = 69. The 30 rows put in front push it to 99, so the
    // anchor's number stays the same while its event changes.
    EXPECT_EQ(m_manager->EventAnchor(), 30 + anchor - 30);
    EXPECT_EQ(moved[size_t(m_manager->EventAnchor())]->GetEventTime(), target);
    EXPECT_EQ(view.Current, moved[size_t(m_manager->EventAnchor())]);
    EXPECT_EQ(TimesOf(view.Rows), TimesOf(moved));

    // 30 forward from there: 30 later events at the end, 30 dropped at the start, the anchor on the target.
    const TQZPlaybackEventList back = moved;
    // The list is copied above before the next scroll, since moved may refer to the manager's own
    // list and change with it.
    const int32_t backAnchor = m_manager->EventAnchor();
    const TUTCTime ahead = back[size_t(backAnchor + 30)]->GetEventTime();
    m_manager->ScrollEventList(ahead);
    const TQZPlaybackEventList& forward = m_manager->KeptEvents();
    ASSERT_EQ(forward.size(), back.size());
    // The target at index 99 + 30 = 129 comes back to 99 once 30 rows are dropped in front, and
    // the size stays at 199.
    EXPECT_EQ(forward.front()->GetEventTime(), back[30]->GetEventTime());
    EXPECT_EQ(forward.back()->GetEventTime(), back.back()->GetEventTime() + 30000);
    EXPECT_EQ(forward[size_t(m_manager->EventAnchor())]->GetEventTime(), ahead);
    EXPECT_EQ(TimesOf(view.Rows), TimesOf(forward));

    // Before every event: no row is current.
    m_manager->ScrollEventList(first - 1);
    EXPECT_EQ(view.Current, nullptr);
}

} // namespace

namespace {

TEST_F(QZClientPlaybackMgrTest, SubDevicesComeAndGoWithTheirTimeLineChannels) {
    auto none = [](const TGUID&, const TGUID&, const TQZPlaybackEvent&) {};
    TListView view;
    m_manager->SetEventListView(&view);
    // Called without the base class qualifier used in AddCameras, so this runs the manager's own
    // version, which also keeps the timeline's channels in step.
    m_manager->AddCamera(kFirstSiteID, TestCameraID(1), none, false);
    m_manager->AddCamera(kFirstSiteID, kUnknown, none, false); // not in the site's camera list: nothing
    m_manager->AddEventSubDevice(kFirstSiteID, kAlarmsA, "Alarms", nullptr);
    ASSERT_EQ(T().ChannelCount(), 2);
    EXPECT_EQ(T().GetChannelName(kAlarmsA), "Alarms");
    EXPECT_FALSE(T().GetChannelName(TestCameraID(1)).empty());
    EXPECT_NE(m_manager->FindSubDevice(TestCameraID(1)), nullptr);
    EXPECT_EQ(m_manager->FindSubDevice(kUnknown), nullptr);
    EXPECT_EQ(m_manager->KeptEvents().size(), 3u) << "the event list is reloaded with the event source";
    EXPECT_EQ(view.Rows.size(), 3u);
    EXPECT_TRUE(T().isEnabled()) << "the connection check tells the timeline";

    m_manager->RemoveCamera(kFirstSiteID, TestCameraID(1), false);
    // Removing the event source also has to empty the event list and the view, not just take away
    // the channel.
    m_manager->RemoveEventSubDevice(kFirstSiteID, kAlarmsA);
    EXPECT_EQ(T().ChannelCount(), 0);
    EXPECT_EQ(m_manager->SubDeviceCount(), 0u);
    EXPECT_TRUE(m_manager->KeptEvents().empty());
    EXPECT_TRUE(view.Rows.empty());
}

} // namespace

namespace {

TEST_F(QZClientPlaybackMgrTest, TimeLineChangesLocateAndMoveTheCalendarUnlessIgnored) {
    AddCameras();
    const TUTCTime other = FileTimeToUTCTime(EncodeFileTime(2026, 12, 12, 9, 30, 0));
    m_manager->SetIgnoreTimeLineChanges(true);
    T().SetCurrentTime(other);
    EXPECT_NE(m_manager->GetTime(), other);
    EXPECT_NE(m_calendar->selectedDate(), QDate(2026, 12, 12));

    m_manager->SetIgnoreTimeLineChanges(false);
    // The timeline already stands at this time from the ignored change, yet setting it again must
    // still reach the manager and the calendar.
    T().SetCurrentTime(other);
    EXPECT_EQ(m_manager->GetTime(), other);
    EXPECT_EQ(m_calendar->selectedDate(), QDate(2026, 12, 12));

    // The handlers are called directly, as the timeline would call them after a user's action.
    T().OnSpeedChange(4);
    EXPECT_EQ(m_manager->GetSpeed(), 4);
    T().OnCheck(TestCameraID(1), false);
    T().OnCheck(kUnknown, false); // not in the playback: nothing
    TQZPlaybackSiteItem* site = m_manager->FindSubDevice(TestCameraID(1));
    ASSERT_NE(site, nullptr);
    // A camera has one item per server of its site. The counter makes sure at least one was looked
    // at, as the loop would otherwise pass without checking anything.
    int items = 0;
    for (auto& [id, server] : site->Servers) {
        if (TQZPlaybackSubdeviceItem* item = server->FindItem(TestCameraID(1))) {
            ++items;
            EXPECT_FALSE(item->Enabled);
        }
    }
    EXPECT_GT(items, 0);
}

TEST_F(QZClientPlaybackMgrTest, AnUntickedCameraShowsNoDataUntilTickedAgain) {
    // A camera's channel unticked on the timeline: its panes show that there is nothing to show, and keep
    // showing it while the time moves on (no picture of the camera reaches them); ticked again, they show the
    // camera's picture at the time.
    std::vector<TQZPlaybackEvent> reported;
    m_manager->TQZClientPlaybackManagerBase::AddCamera(
        kFirstSiteID, TestCameraID(1),
        [&](const TGUID&, const TGUID&, const TQZPlaybackEvent& event) { reported.push_back(event); }, false);
    // Gives a picture to start from, so the missing frames later are due to the unticked channel
    // and not to a camera without recordings.
    m_manager->GotoTime(false, true, T0 + 400);
    ASSERT_FALSE(reported.empty());
    ASSERT_NE(reported.back().VideoFrame.Frame, nullptr);
    EXPECT_EQ(reported.back().VideoFrame.Frame->GetImageTime(), T0 + 400);

    reported.clear();
    T().OnCheck(TestCameraID(1), false);
    // Unticking reports at once and exactly once, without waiting for the time to change.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].IsVideo);
    EXPECT_TRUE(reported[0].VideoFrame.NoData);
    EXPECT_EQ(reported[0].VideoFrame.Frame, nullptr);

    reported.clear();
    m_manager->GotoTime(false, true, T0 + 800);
    m_manager->StepForward();
    // The playback time moves on while the camera is unticked. This last position is the one whose
    // picture must appear when it is ticked again.
    m_manager->GotoTime(false, false, T0 + 1200);
    for (const TQZPlaybackEvent& event : reported)
        EXPECT_EQ(event.VideoFrame.Frame, nullptr) << "a picture of the unticked camera";

    reported.clear();
    T().OnCheck(TestCameraID(1), true);
    ASSERT_FALSE(reported.empty());
    ASSERT_NE(reported.back().VideoFrame.Frame, nullptr);
    EXPECT_EQ(reported.back().VideoFrame.Frame->GetImageTime(), T0 + 1200);
}

TEST_F(QZClientPlaybackMgrTest, ButtonsDoNothingWhileTheConnectionIsLost) {
    EXPECT_TRUE(m_manager->CheckConnections()); // no site: lost
    // Setting the time directly still works while the connection is lost; only the buttons are
    // held back.
    m_manager->SetTime(At(10, 20));
    for (TQZTimeLineButton button : {tlbPrevTime, tlbNextTime, tlbPlayForward})
        m_manager->TimeLineButtonClick(button);
    EXPECT_EQ(m_manager->GetTime(), At(10, 20));
    EXPECT_EQ(m_manager->GetState(), psStopped);
}

} // namespace

namespace {

TEST_F(QZClientPlaybackMgrTest, StatusCursorIsAnOverrideCursorLeftAloneByMaxInt) {
    // Qt keeps override cursors in a stack for the whole application. The lambda gives the shape
    // on top, or -1 when the stack is empty.
    const auto shape = [] {
        return QGuiApplication::overrideCursor() ? int(QGuiApplication::overrideCursor()->shape()) : -1;
    };
    m_manager->ShowStatus("Buffering", kQZCursorHourGlass);
    EXPECT_EQ(shape(), int(Qt::WaitCursor));
    m_manager->ShowStatus("still", kQZCursorUnchanged);
    EXPECT_EQ(shape(), int(Qt::WaitCursor));
    m_manager->ShowStatus("again", kQZCursorHourGlass); // one of its own at most
    // A single default must bring the stack back to empty. Had the repeated hourglass pushed a
    // second cursor, one would be left and the shape would not be -1.
    m_manager->ShowStatus("", kQZCursorDefault);
    EXPECT_EQ(shape(), -1);
    // Another part's override cursor stays.
    QGuiApplication::setOverrideCursor(Qt::BlankCursor);
    m_manager->ShowStatus("", kQZCursorDefault);
    EXPECT_EQ(shape(), int(Qt::BlankCursor));
    // The manager's cursor goes on top of the blank one, and taking it off must uncover the blank
    // cursor again.
    m_manager->ShowStatus("Buffering", kQZCursorHourGlass);
    m_manager->ShowStatus("", kQZCursorDefault);
    EXPECT_EQ(shape(), int(Qt::BlankCursor));
    // Takes off the cursor this test pushed, because the stack outlives the fixture and would
    // affect later tests.
    QGuiApplication::restoreOverrideCursor();
}

} // namespace

} // namespace QZClientPlaybackMgr_test
