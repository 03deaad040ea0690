// The links through which the shell reaches the playback manager, against a test site with camera 1
// recorded: the process-wide manager from its start-up to its end (bound to the timeline later), the display
// manager's link over it (notifications on the UI thread), the main frame's and the instant playback's
// managers (one made headless with its two construction values, driven from another thread as the instant
// playback drives it), and the main frame's playback list filled as the manager keeps it.
#include "playback/QZClientPlaybackLinks.h"

#include <optional>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "playback/QZPlaybackModule.h"
#include "shell/display/QZDisplayMgrSettingsDlg.h"
#include "shell/events/QZMainFormCommon.h"
#include "shell/window/QZMainFormServices.h"
#include "shell/window/QZMainFrm.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlayback.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/playback/TimeLineTestSupport.h"
#include "tests/shell/AlarmListFixtures.h"
#include "tests/shell/PageModules.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZDialogs.h"

namespace QZClientPlaybackLinks_test {
namespace {

using tltest::At;

const TUTCTime T0 = At(10, 0);

// The frames a link handed over, and on which thread.
struct TReceived {
    std::mutex Lock;
    std::vector<TQZPlaybackFrameNotification> Notifications;
    std::atomic<int> OffUIThread{0};

    TQZPlaybackFrameProc Proc() {
        return [this](const TGUID&, const TGUID&, const TQZPlaybackFrameNotification& notification) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++OffUIThread;
            std::lock_guard guard(Lock);
            Notifications.push_back(notification);
        };
    }
    size_t Count() {
        std::lock_guard guard(Lock);
        return Notifications.size();
    }
    TQZPlaybackFrameNotification Last() {
        std::lock_guard guard(Lock);
        return Notifications.empty() ? TQZPlaybackFrameNotification{} : Notifications.back();
    }
    // Whether a notification handed over after the first `from` is one that `matches`: a frame of an
    // earlier request that arrives late does not hide the one awaited.
    template <class F> bool AnySince(size_t from, F matches) {
        std::lock_guard guard(Lock);
        for (size_t i = from; i < Notifications.size(); ++i)
            if (matches(Notifications[i])) return true;
        return false;
    }
};

// The refresh switch the display settings use now (read by putting it straight back).
TQZTimeLineRefreshSwitch InstalledRefreshSwitch() {
    TQZTimeLineRefreshSwitch now = SetTimeLineRefreshSwitch({}, {});
    SetTimeLineRefreshSwitch(now.Get, now.Set);
    return now;
}

class PlaybackLinksTest : public tltest::TimeLineFixture {
  protected:
    std::optional<TQZScopedMessageBoxProc> m_boxes;
    void SetUp() override {
        tltest::TimeLineFixture::SetUp();
        m_calendar = new QCalendarWidget(m_host.get());
        RegisterSiteComponents();
        m_site->Start();
        m_playback = std::make_unique<TQZTestPlayback>(m_site->Site());
        TQZTestRecording camera;
        camera.CameraID = TestCameraID(1);
        camera.Start = T0;
        camera.FrameCount = 50;
        m_playback->AddRecording(0, camera);
        m_connections =
            m_connectionsOwner.emplace(std::make_shared<TQZConnectionManager>(m_client.get())).Manager();
        IQZSiteConnectionPtr primary =
            ConnectPrimaryTestSite(*m_connections, m_site->Site().Addresses(), false);
        GetCameraManager(primary)->LoadCameras();
        m_boxes.emplace([](const TQZMessageBoxRequest&) { return mrOk; });
    }

    void TearDown() override {
        DoneClientPlaybackMgr();
        m_modules.reset(); // the links and the time line's binding go back
        ResetMainFormFactories();
        m_connectionsOwner.reset();
        m_connections.reset();
        m_playback.reset();
        m_site.reset();
        m_client.reset();
        tltest::TimeLineFixture::TearDown();
    }

    TGUID SiteID() { return m_site->Site().SiteID(); }

    // The recorded video's modules as the program starts them, without the main window.
    void StartPlaybackModules() {
        std::vector<IQZModulePtr> pages;
        pages.push_back(CreateCodecsModule());
        pages.push_back(CreateTimeLineModule());
        pages.push_back(CreatePlaybackModule());
        m_modules = StartPageModules(std::move(pages));
    }
    std::unique_ptr<TQZModuleRegistry> m_modules;
    std::string Hint(TQZTimeLineButton button) {
        return T().SpeedButtons[size_t(button)]->toolTip().toStdString();
    }

    std::unique_ptr<TQZTestClientSite> m_site = std::make_unique<TQZTestClientSite>();
    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestPlayback> m_playback;
    std::optional<TQZConnectionManagerOwner> m_connectionsOwner;
    std::shared_ptr<TQZConnectionManager> m_connections;
    QCalendarWidget* m_calendar = nullptr;
};

TEST(PlaybackFrameNotification, IsTheEnginesCameraEntry) {
    const IQZVideoFramePtr frame = CreateVideoFrame();
    struct TRow {
        bool NoData, ShowsPrevious, OldFrame;
    };
    for (const TRow row : {TRow{false, false, false}, TRow{true, false, false}, TRow{false, true, false},
                           TRow{false, false, true}, TRow{true, true, true}}) {
        TQZPlaybackEvent event;
        event.IsVideo = true;
        event.VideoFrame.NoData = row.NoData;
        event.VideoFrame.ShowsPrevious = row.ShowsPrevious;
        event.VideoFrame.Frame = frame;
        event.OldFrame = row.OldFrame;
        const TQZPlaybackFrameNotification notification = PlaybackFrameNotification(event);
        EXPECT_EQ(notification.NoImage, row.NoData);
        EXPECT_EQ(notification.LostMark, row.ShowsPrevious);
        EXPECT_EQ(notification.OutOfDate, row.OldFrame);
        EXPECT_EQ(notification.Frame, frame);
    }
    // An event source's entry is no picture: the frame procedure never hears of it.
    int calls = 0;
    const TQZPlaybackEventProc proc = PlaybackFrameProcOf(
        [&](const TGUID&, const TGUID&, const TQZPlaybackFrameNotification&) { ++calls; });
    TQZPlaybackEvent event;
    event.IsEvent = true;
    proc(TGUID{}, TGUID{}, event);
    EXPECT_EQ(calls, 0);
    event.IsVideo = true;
    event.IsEvent = false;
    proc(TGUID{}, TGUID{}, event);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(PlaybackFrameProcOf(nullptr), nullptr);
}

TEST_F(PlaybackLinksTest, TheProcessWideManagerLivesFromItsStartToItsEndAndBindsTheTimelineLater) {
    DebugLogCapture log;
    EXPECT_EQ(ClientPlaybackManager(), nullptr);
    // At start-up the main window has no timeline yet.
    InitClientPlaybackMgr(nullptr, nullptr);
    IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetEventListSize(), 100);
    EXPECT_EQ(manager->GetKeyGroupLimit(), 3);
    EXPECT_TRUE(manager->GetViewBound());
    EXPECT_TRUE(manager->GetEnableAutomaticRefresh());
    InitClientPlaybackMgr(m_timeLine, m_calendar);
    EXPECT_EQ(ClientPlaybackManager(), manager) << "a second start replaced the manager";

    // The setting made before the timeline existed reaches it when it is bound; a second binding is ignored.
    manager->SetEnableAutomaticRefresh(false);
    T().SetEnableAutomaticRefresh(true);
    manager->BindControls(m_timeLine, m_calendar);
    EXPECT_FALSE(T().GetEnableAutomaticRefresh());
    EXPECT_EQ(Hint(tlbStop), "Stop");
    EXPECT_TRUE(T().OnButtonClick != nullptr);
    TQZTimeLine* other = new TQZTimeLine(m_host.get());
    manager->BindControls(other, nullptr);
    EXPECT_EQ(manager->GetTimeLine(), m_timeLine);
    EXPECT_FALSE(other->OnButtonClick);

    manager.reset();
    DoneClientPlaybackMgr();
    EXPECT_EQ(ClientPlaybackManager(), nullptr);
    // The timeline is let go with the manager.
    EXPECT_FALSE(T().OnButtonClick);
    EXPECT_TRUE(log.Contains("**** Client Playback Manager Start **** "));
    EXPECT_TRUE(log.Contains("**** Client Playback Manager Stop **** "));
}

TEST_F(PlaybackLinksTest, TheDisplayLinkPlaysThroughTheProcessWideManagerOnTheUIThread) {
    TQZDisplayPlaybackLink link;
    TReceived received;
    // Without a manager nothing happens, and the link keeps its own flag.
    link.AddCamera(SiteID(), TestCameraID(1), true, received.Proc());
    EXPECT_EQ(link.GetState(), psStopped);
    EXPECT_EQ(link.GetTime(), 0);
    link.SetIgnoreTimeLineChanges(true);
    EXPECT_TRUE(link.GetIgnoreTimeLineChanges());
    link.SetIgnoreTimeLineChanges(false);

    InitClientPlaybackMgr(m_timeLine, m_calendar);
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    link.SetIgnoreTimeLineChanges(true);
    EXPECT_TRUE(manager->GetIgnoreTimeLineChanges());
    link.SetIgnoreTimeLineChanges(false);
    EXPECT_FALSE(manager->GetIgnoreTimeLineChanges());

    // The display manager keeps the playback stopped while it adds (through the helper thread).
    link.AddCamera(SiteID(), TestCameraID(1), true, received.Proc());
    ASSERT_TRUE(qztest::WaitServing([&] { return manager->IsSubDeviceReady(TestCameraID(1)); }));
    EXPECT_NE(T().FindChannel(TestCameraID(1)), nullptr);
    const size_t beforeGoto = received.Count();
    link.GotoTime(T0 + 500);
    EXPECT_EQ(link.GetTime(), T0 + 500);
    ASSERT_TRUE(qztest::WaitServing([&] {
        return received.AnySince(beforeGoto, [](const TQZPlaybackFrameNotification& n) {
            return !n.NoImage && n.Frame && n.Frame->GetImageTime() <= T0 + 500 &&
                   n.Frame->GetImageTime() > T0 + 400;
        });
    }));

    // Stopped, a refresh hands the cameras' frames over again.
    const size_t before = received.Count();
    link.Refresh({{SiteID(), TestCameraID(1)}});
    EXPECT_TRUE(qztest::WaitServing([&] { return received.Count() > before; }));

    link.Play(psForward);
    EXPECT_TRUE(
        qztest::WaitServing([&] { return link.GetState() == psForward && link.GetTime() > T0 + 900; }));
    link.Stop();
    EXPECT_EQ(link.GetState(), psStopped);
    link.Play(psStopped);
    EXPECT_EQ(link.GetState(), psStopped);

    // A time before the recording: "no image" (a frame of the play may still arrive after it).
    const size_t beforeEarly = received.Count();
    link.GotoTime(T0 - 60000);
    EXPECT_TRUE(qztest::WaitServing([&] {
        return received.AnySince(beforeEarly,
                                 [](const TQZPlaybackFrameNotification& n) { return n.NoImage; });
    }));
    EXPECT_EQ(received.OffUIThread.load(), 0);

    link.RemoveCamera(SiteID(), TestCameraID(1), false);
    EXPECT_EQ(manager->FindSubDevice(TestCameraID(1)), nullptr);
    EXPECT_EQ(T().FindChannel(TestCameraID(1)), nullptr);
}

TEST_F(PlaybackLinksTest, TheInstantPlaybacksManagerIsHeadlessAndPlaysALoopStartedFromItsOwnThread) {
    StartPlaybackModules();
    const IQZShellPlaybackManagerPtr main = ShellPlaybackManager();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->GetState(), kQZPlaybackStopped);
    InitClientPlaybackMgr(m_timeLine, m_calendar);
    main->GotoTime(true, true, T0 + 300);
    EXPECT_EQ(ClientPlaybackManager()->GetTime(), T0 + 300);
    EXPECT_EQ(main->GetCurrentTime(), T0 + 300);

    // The instant playback's values: a key-group limit of 200 and 2000 events; headless.
    IQZShellPlaybackManagerPtr made = CreateShellPlaybackManager(m_timeLine, m_calendar, false, 200, 2000);
    auto* link = dynamic_cast<TQZShellPlaybackLink*>(made.get());
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->Own(), ClientPlaybackManager());
    EXPECT_EQ(link->Own()->GetKeyGroupLimit(), 200);
    EXPECT_EQ(link->Own()->GetEventListSize(), 2000);
    EXPECT_FALSE(link->Own()->GetViewBound());
    // It knows the timeline (an export moves its progress marker) but leaves its events to the process's.
    EXPECT_EQ(link->Own()->GetTimeLine(), m_timeLine);
    EXPECT_EQ(Hint(tlbStop), "Stop");

    // As the instant playback's start thread: add, go to the loop's start, loop, play.
    TReceived received;
    std::atomic<bool> started{false};
    std::thread start([&] {
        made->AddCamera(SiteID(), TestCameraID(1), false, received.Proc());
        made->GotoTime(false, true, T0 + 200);
        made->SetLoop(true, T0 + 200, T0 + 1200);
        made->Play();
        started = true;
    });
    const bool ran = qztest::WaitServing([&] { return started.load(); });
    start.join();
    ASSERT_TRUE(ran);
    // It loops: once its first frame in the loop came, frames past the loop's end never come, and it
    // comes back to its start. The add located the camera at the new manager's own time (now), so the
    // recording's last frame may come before the loop's first.
    TUTCTime latest = 0;
    bool wrapped = false;
    EXPECT_TRUE(qztest::WaitServing([&] {
        std::lock_guard guard(received.Lock);
        bool inLoop = false;
        latest = 0;
        wrapped = false;
        for (const TQZPlaybackFrameNotification& n : received.Notifications) {
            if (!n.Frame) continue;
            const TUTCTime t = n.Frame->GetImageTime();
            if (!inLoop && t >= T0 + 200 && t <= T0 + 1200) inLoop = true;
            if (!inLoop) continue;
            EXPECT_LE(t, T0 + 1200);
            if (t < latest - 500) wrapped = true;
            latest = std::max(latest, t);
        }
        return wrapped;
    }));
    EXPECT_EQ(received.OffUIThread.load(), 0);
    // The timeline stays the process-wide manager's.
    EXPECT_EQ(T().FindChannel(TestCameraID(1)), nullptr);
    EXPECT_EQ(ClientPlaybackManager()->GetTime(), T0 + 300);
    made->RemoveCamera(SiteID(), TestCameraID(1), false);
    made->Stop();
    EXPECT_EQ(made->GetState(), kQZPlaybackStopped);
    link = nullptr;
    made.reset();
    // The timeline still answers the process-wide manager.
    EXPECT_TRUE(T().OnButtonClick != nullptr);
    EXPECT_TRUE(T().OnDataRequest != nullptr);
}

TEST_F(PlaybackLinksTest, TheDisplaySettingsRefreshSwitchIsTheManagersSetting) {
    const TQZTimeLineRefreshSwitch before = InstalledRefreshSwitch();
    StartPlaybackModules();
    InitClientPlaybackMgr(m_timeLine, m_calendar);
    const TQZTimeLineRefreshSwitch installed = InstalledRefreshSwitch();
    ASSERT_TRUE(installed.Get && installed.Set);
    installed.Set(false);
    EXPECT_FALSE(ClientPlaybackManager()->GetEnableAutomaticRefresh());
    EXPECT_FALSE(T().GetEnableAutomaticRefresh());
    EXPECT_FALSE(installed.Get());
    T().SetEnableAutomaticRefresh(true);
    EXPECT_TRUE(installed.Get());
    m_modules.reset();
    // Stopped, the playback's switch is taken back: the settings no longer reach the manager.
    const TQZTimeLineRefreshSwitch after = InstalledRefreshSwitch();
    EXPECT_EQ(bool(after.Set), bool(before.Set));
    if (after.Set) after.Set(false);
    EXPECT_TRUE(T().GetEnableAutomaticRefresh());
}

TEST_F(PlaybackLinksTest, TheMainFramesPlaybackListKeepsItsRowsAscending) {
    alarmlist::EventSpec spec;
    TQZScopedAlarmListLinks scopedAlarmListLinks({[](const TGUID&) { return TQZCameraDetectorPtr(); },
                                                  [] { return std::shared_ptr<IQZShellDisplayManager>(); }});
    TQZMainFrameLinks links;
    links.SubscribeSiteChanges = [](std::function<void(const TGUID&, uint8_t)>) {};
    links.UnsubscribeSiteChanges = [] {};
    auto frame = std::make_unique<TQZMainFrame>(nullptr, links);
    TQZMainFrameEventListView view(frame.get());
    const TUTCTime t = alarmlist::kTime;
    std::vector<IQZEventPtr> events;
    for (int i = 0; i < 6; ++i)
        events.push_back(alarmlist::MakeEventAt(t + i * 1000));
    const auto times = [&] {
        std::vector<TUTCTime> shown;
        TQZVirtualStringTree& list = *frame->PlaybackAlarmEventsBoxVST;
        for (PVirtualNode node = list.GetFirst(); node; node = list.GetNext(node))
            shown.push_back(GetEventVSTItemTime(*GetEventVSTItem(node)) - t);
        return shown;
    };
    view.AddAtEnd({events[2], events[3]});
    view.AddAtStart({events[0], events[1]});
    view.AddAtEnd({events[4], events[5]});
    EXPECT_EQ(times(), (std::vector<TUTCTime>{0, 1000, 2000, 3000, 4000, 5000}));
    view.DeleteAtStart(2);
    view.DeleteAtEnd(1);
    view.DeleteAtEnd(0);
    EXPECT_EQ(times(), (std::vector<TUTCTime>{2000, 3000, 4000}));
    view.SetCurrent(events[3]);
    std::vector<bool> dimmed;
    for (PVirtualNode node = frame->PlaybackAlarmEventsBoxVST->GetFirst(); node;
         node = frame->PlaybackAlarmEventsBoxVST->GetNext(node))
        dimmed.push_back(GetEventVSTItem(node)->Dimmed);
    EXPECT_EQ(dimmed, (std::vector<bool>{true, false, true}));
    view.Clear();
    EXPECT_TRUE(times().empty());
    frame.reset();
}

} // namespace

} // namespace QZClientPlaybackLinks_test
