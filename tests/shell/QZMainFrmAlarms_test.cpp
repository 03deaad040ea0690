// Alarm events end to end: the client starts in this process as its main starts it, against the test site on
// a free loopback port; the site raises alarm and signal events naming cameras and devices on the client's
// event stream. They top the main frame's monitoring list in their colours, the panes of a camera already
// shown are selected and nothing moves, a detector the record does not name is found in the registry, and
// "Acknowledge" reaches the site and dims the rows. The second site of the test server, reached through the
// first site's domain and numbering its devices as the first site does, raises its own events: they take
// the same ways to the list and to the spot panes of the primary and the additional display (a second
// screen), always with the camera of their own site.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "shell/window/MainFrm.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/display/QZDisplay.h"
#include "shell/display/QZDisplayCameraItem.h"
#include "shell/display/QZDisplayPanel.h"
#include "shell/layouts/QZLayoutMgr.h"
#include "shell/window/QZMainFrm.h"
#include "shell/display/QZShellDisplayManager.h"
#include "testserver/QZTestAlarmEvents.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestSecondSite.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"
#include "uikit/QZSiteConnectionLoginDialog.h"
#include "tests/QZTestOutput.h"

namespace {

struct AlarmProgram : TestProgram {
    std::unique_ptr<TQZTestAlarmEvents> Events;
    std::unique_ptr<TQZTestClientSite> Second;
    std::unique_ptr<TQZTestAlarmEvents> SecondEvents;
    IQZClientServices Services;

    std::string Start();
    void End() {
        Events.reset();
        SecondEvents.reset();
        EndTestProgram(*this, Services);
        Second.reset();
    }
};
AlarmProgram* g_program = nullptr;

TQZMainFrame* Frame() {
    return g_program->Form->findChild<TQZMainFrame*>();
}

TQZShellDisplayManager* Displays() {
    return dynamic_cast<TQZShellDisplayManager*>(g_program->Form->DisplayManager.get());
}

TQZDisplay* Primary() {
    return Displays() ? Displays()->GetDisplay(0) : nullptr;
}

// The second site's cameras 5, 6 and 7 sit on devices numbered as the first site's 1, 2 and 3.
constexpr int32_t kSecondSiteDeviceOffset = 4;

std::unique_ptr<TQZTestClientSite> MakeSecondSiteWithFirstSiteDeviceNumbers() {
    TQZTestClientSiteContent content = SecondSiteContent();
    content.BuildCameras = [](const std::vector<TGUID>& serverIDs) {
        std::vector<TQZTestCamera> cameras = BuildSecondSiteCameras(serverIDs);
        for (int32_t n = 5; n <= 7; ++n)
            for (TQZTestCamera& camera : cameras)
                if (camera.CameraID == TestCameraID(n))
                    camera.DeviceID = TestCameraDeviceID(n - kSecondSiteDeviceOffset);
        return cameras;
    };
    return std::make_unique<TQZTestClientSite>(TestSecondSiteOptions(), content);
}

std::unique_ptr<TQZTestAlarmEvents> SiteAlarmEvents(TQZTestClientSite& site) {
    std::vector<TQZTestStreams*> streams;
    for (int32_t i = 0; i < site.Site().ServerCount(); ++i)
        streams.push_back(&site.Streams(i));
    return std::make_unique<TQZTestAlarmEvents>(site.EventMonitoring(), streams);
}

std::string AlarmProgram::Start() {
    BeginTestProgram(*this, "alarm-list");
    Second = MakeSecondSiteWithFirstSiteDeviceNumbers();
    Second->Start();
    SecondEvents = SiteAlarmEvents(*Second);
    Site = std::make_unique<TQZTestClientSite>();
    AddSecondSiteToDomain(*Site, *Second);
    Site->Start();
    Events = SiteAlarmEvents(*Site);
    const std::string error = StartTestProgram(*this, Services);
    if (!error.empty()) return error;
    if (!Frame()) return "no main frame";
    if (!qztest::WaitServing([&] { return !Events->StartedStreams().empty(); }))
        return "the client started no event stream";
    return {};
}

class AlarmListEndToEnd : public ProgramSuiteTest<AlarmProgram, &g_program> {
  protected:
    static TQZVirtualStringTree& List() { return *Frame()->MonitoringAlarmEventsBoxVST; }
    static int Rows() { return List().RootNode()->ChildCount(); }
    static TEventVSTItem& Top() { return *GetEventVSTItem(List().RootNode()->Children.front().get()); }
    // Raises the event on the site (the first one unless told) and waits until it tops the list.
    static bool RaiseAndWait(const TQZTestEventRecord& record, TQZTestAlarmEvents* site = nullptr) {
        const int before = Rows();
        TQZTestAlarmEvents* events = site ? site : g_program->Events.get();
        // The client asks for its event stream before the stream's session reaches the server on a loaded
        // machine: the event goes out once a stream takes it.
        if (!qztest::WaitServing([&] { return events->Raise(record) > 0; })) return false;
        // The pictures the UI thread hands to the panes measure its progress: the wait gives up only after a
        // minute in which it served none, however slowly a loaded machine serves it.
        return qztest::WaitServingProgressing(
            [&] { return Rows() == before + 1; },
            [] { return int64_t(Displays()->Manager().GetShownImageCount()); }, 60000);
    }
};

// An event of the second site's camera n, by its camera ID or by its device's.
TQZTestEventRecord SecondSiteEvent(int32_t camera, bool alarm, bool byDevice) {
    TQZTestEventRecord record =
        TQZTestAlarmEvents::CameraEvent(kQZTestSecondSiteID, camera, alarm, false, GetUTCNow());
    if (byDevice) {
        record.SourceID = TestCameraDeviceID(camera - kSecondSiteDeviceOffset);
        record.SourceName = "Device of camera " + std::to_string(camera);
    }
    record.DetectorID = kQZTestHarbourMotionID;
    record.DetectorName = "Harbour motion";
    return record;
}

// What each pane of the display shows: "" when empty, else the site ("1" first, "2" second) and the test
// camera's number, e.g. "2:5".
std::vector<std::string> Shown(TQZDisplay* display) {
    std::vector<std::string> shown;
    for (int32_t i = 0; i < display->GetPaneCount(); ++i) {
        const TQZDisplayPanel* pane = display->PaneByIndex(i);
        std::string text;
        if (pane->CameraItem && !pane->Empty) {
            text = pane->CameraItem->GetSiteID() == kQZTestSecondSiteID ? "2:" : "1:";
            for (int32_t n = 1; n <= 7; ++n)
                if (pane->CameraItem->GetCameraID() == TestCameraID(n)) text += std::to_string(n);
        }
        shown.push_back(text);
    }
    return shown;
}

std::vector<bool> Selected(TQZDisplay* display) {
    std::vector<bool> selected;
    for (int32_t i = 0; i < display->GetPaneCount(); ++i)
        selected.push_back(display->PaneByIndex(i)->Selected);
    return selected;
}

TEST_F(AlarmListEndToEnd, SiteEventsTopTheListAndReachThePanes) {
    const TGUID site = g_program->Site->Site().SiteID();
    // The start fills the displays' single panes with the site's cameras.
    ASSERT_TRUE(qztest::WaitServing([] {
        TQZDisplayPanel* pane = Primary() ? Primary()->PaneByIndex(0) : nullptr;
        return pane && pane->CameraItem;
    }));
    // Another test of this program may have run first and changed the layouts: one pane on each display,
    // the site's first camera on the primary and its second on the additional display, none locked.
    for (int32_t d = 0; d < 2; ++d) {
        TQZDisplay* display = Displays()->GetDisplay(d);
        if (!display) continue;
        Displays()->SetDisplayLayout(d, LayoutMgr->GetSinglePaneLayoutID(), true, false);
        ASSERT_TRUE(qztest::WaitServing([&] { return !display->IsLayoutPending(); }));
        display->AssignCamera(0, TestCameraID(d + 1), site);
        display->PaneByIndex(0)->PanelControl.LockPanel = false;
    }
    ASSERT_EQ(Primary()->PaneByIndex(0)->CameraItem->GetCameraID(), TestCameraID(1));
    const uint32_t numbered = Frame()->NextEventNumber;

    // An alarm of the shown camera: listed on top in the alarm colour, nothing moves, its pane is selected.
    ASSERT_TRUE(RaiseAndWait(TQZTestAlarmEvents::CameraEvent(site, 1, true, false, GetUTCNow())));
    EXPECT_TRUE(Top().Event->IsAlarm());
    EXPECT_EQ(Top().Number, numbered + 1);
    EXPECT_EQ(AlarmEventRowBackground(Top()), QColor(255, 51, 51));
    EXPECT_EQ(List().Text(List().GetFirst(), kAlarmColumnSource), "Camera 1");
    EXPECT_TRUE(g_program->Form->AcknowledgeAction->isVisible());
    EXPECT_TRUE(g_program->Form->AcknowledgeAction->isEnabled());
    EXPECT_TRUE(qztest::WaitServing([] { return Primary()->PaneByIndex(0)->Selected; }));
    EXPECT_EQ(Primary()->PaneByIndex(0)->CameraItem->GetCameraID(), TestCameraID(1));

    // A signal naming a device: listed in the signal colour; a signal moves no pane.
    ASSERT_TRUE(RaiseAndWait(TQZTestAlarmEvents::CameraEvent(site, 4, false, true, GetUTCNow())));
    EXPECT_EQ(AlarmEventRowBackground(Top()), QColor(202, 217, 9));
    EXPECT_EQ(List().Text(List().GetFirst(), kAlarmColumnSource), "Device of camera 4");
    EXPECT_EQ(Primary()->PaneByIndex(0)->CameraItem->GetCameraID(), TestCameraID(1));

    // A record without detector name and class: the registry names the detector.
    ASSERT_TRUE(RaiseAndWait(TQZTestAlarmEvents::UnnamedDetectorEvent(site, GetUTCNow())));
    EXPECT_EQ(List().Text(List().GetFirst(), kAlarmColumnDetector), "Entrance motion");

    // A plate event carries its plate to the list.
    ASSERT_TRUE(RaiseAndWait(TQZTestAlarmEvents::PlateEvent(site, "QZ-4711", GetUTCNow())));
    EXPECT_EQ(Top().Event->GetEventInfo()->GetString("Plate", ""), "QZ-4711");
    EXPECT_EQ(Top().Number, numbered + 4);
    g_program->Form->grab().save(QString::fromStdString(TestOutputPath("alarm-list-end-to-end.png")));

    // An alarm naming the device of a camera no pane shows: the camera takes the single pane.
    ASSERT_TRUE(RaiseAndWait(TQZTestAlarmEvents::CameraEvent(site, 3, true, true, GetUTCNow())));
    EXPECT_TRUE(qztest::WaitServing([] {
        TQZDisplayPanel* pane = Primary()->PaneByIndex(0);
        return pane->CameraItem && pane->CameraItem->GetCameraID() == TestCameraID(3);
    }));

    // "Acknowledge" goes to the site and dims every row.
    const size_t acknowledged = g_program->Site->Alarms().CallsOf("AcknowledgeEvents").size();
    g_program->Form->AcknowledgeAction->trigger();
    EXPECT_EQ(g_program->Site->Alarms().CallsOf("AcknowledgeEvents").size(), acknowledged + 1);
    for (PVirtualNode node = List().GetFirst(); node; node = List().GetNext(node))
        EXPECT_TRUE(GetEventVSTItem(node)->Dimmed);
    EXPECT_FALSE(g_program->Form->AcknowledgeAction->isEnabled());
}

// The display manager's audit records of a live export go through the live video engine to every server of
// the site, which keeps them.
TEST_F(AlarmListEndToEnd, LiveExportAuditRecordsReachTheSite) {
    TQZShellDisplayHost host(g_program->Form);
    const TUTCTime start = GetUTCNow();
    std::vector<size_t> before;
    for (int32_t i = 0; i < g_program->Site->Site().ServerCount(); ++i)
        before.push_back(g_program->Site->VideoMonitoring(i).Calls("LogEvent").size());
    host.LogExport(kQZAuditLiveExportStarted, {"Entrance"}, start, 0);
    host.LogExport(kQZAuditLiveExported, {"Entrance"}, start, start + 5000);
    host.LogExport(kQZAuditLiveExportCancelled, {"Entrance"}, start, 0);
    for (int32_t i = 0; i < g_program->Site->Site().ServerCount(); ++i) {
        const auto calls = g_program->Site->VideoMonitoring(i).Calls("LogEvent");
        ASSERT_EQ(calls.size(), before[size_t(i)] + 3) << "server " << i;
        const size_t first = before[size_t(i)];
        EXPECT_EQ(calls[first].Data->GetString("EventName", ""), "LiveVideoExportStarted");
        EXPECT_EQ(calls[first].Data->GetUTCTime("StartTime", 0), start);
        EXPECT_EQ(calls[first + 1].Data->GetString("EventName", ""), "LiveVideoExported");
        EXPECT_EQ(calls[first + 1].Data->GetUTCTime("EndTime", 0), start + 5000);
        EXPECT_EQ(calls[first + 2].Data->GetString("EventName", ""), "LiveVideoExportCancelled");
    }
}

TEST_F(AlarmListEndToEnd, SecondSiteEventsReachTheListAndTheSpotsWithTheirOwnSitesCameras) {
    ASSERT_TRUE(ConnectSecondSite());
    ASSERT_TRUE(qztest::WaitServing([] { return !g_program->SecondEvents->StartedStreams().empty(); }))
        << "the client started no event stream on the second site";
    TQZDisplay* additional = Displays()->GetDisplay(1);
    ASSERT_TRUE(additional) << "no display on the second screen";
    const TGUID first = g_program->Site->Site().SiteID();

    // The primary display: a quad full of cameras of both sites (every pane taken: its candidate has
    // priority 1), panes 1 to 3 locked so that an alarm camera can only replace pane 0; the additional
    // display: the catalogue's layout with an empty spot (priority 0).
    Displays()->SetDisplayLayout(0, LayoutMgr->GetQuadLayoutID(), true, false);
    const std::pair<int32_t, TGUID> quad[] = {{1, first}, {2, first}, {5, kQZTestSecondSiteID}, {3, first}};
    for (int32_t i = 0; i < 4; ++i) {
        Primary()->AssignCamera(i, TestCameraID(quad[i].first), quad[i].second);
        Primary()->PaneByIndex(i)->PanelControl.LockPanel = i > 0;
    }
    TGUID spotLayout;
    ASSERT_TRUE(TryStrToGUID("{FC4082F3-FA7B-4730-9621-86221538E314}", spotLayout));
    Displays()->SetDisplayLayout(1, spotLayout, true, false);
    ASSERT_TRUE(
        qztest::WaitServing([&] { return !Primary()->IsLayoutPending() && !additional->IsLayoutPending(); }));
    ASSERT_EQ(Shown(Primary()), (std::vector<std::string>{"1:1", "1:2", "2:5", "1:3"}));
    ASSERT_EQ(Shown(additional), (std::vector<std::string>(6, "")));
    ASSERT_TRUE(additional->PaneByIndex(0)->LayoutItem->Spot);
    TQZTestAlarmEvents* second = g_program->SecondEvents.get();

    // A signal of camera 6: listed in the signal colour under its own site; nothing moves.
    ASSERT_TRUE(RaiseAndWait(SecondSiteEvent(6, false, false), second));
    EXPECT_EQ(Top().Event->GetSiteID(), kQZTestSecondSiteID);
    EXPECT_EQ(AlarmEventRowBackground(Top()), QColor(202, 217, 9));
    EXPECT_EQ(List().Text(List().GetFirst(), kAlarmColumnSource), "Camera 6");
    EXPECT_EQ(Shown(Primary()), (std::vector<std::string>{"1:1", "1:2", "2:5", "1:3"}));
    EXPECT_EQ(Shown(additional), (std::vector<std::string>(6, "")));

    // An alarm naming the second site's device 1 (camera 5, shown in pane 2; the first site's device 1 is
    // camera 1 in pane 0): listed in the alarm colour, nothing moves, pane 2 alone is selected.
    ASSERT_TRUE(RaiseAndWait(SecondSiteEvent(5, true, true), second));
    EXPECT_EQ(AlarmEventRowBackground(Top()), QColor(255, 51, 51));
    EXPECT_EQ(List().Text(List().GetFirst(), kAlarmColumnSource), "Device of camera 5");
    EXPECT_EQ(Shown(Primary()), (std::vector<std::string>{"1:1", "1:2", "2:5", "1:3"}));
    EXPECT_EQ(Selected(Primary()), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(Shown(additional), (std::vector<std::string>(6, "")));

    // An alarm naming the second site's device 2 (camera 6, shown nowhere; the first site's device 2 is
    // camera 2 in pane 1): the additional display's empty spot (priority 0) beats the full quad (1).
    ASSERT_TRUE(RaiseAndWait(SecondSiteEvent(6, true, true), second));
    EXPECT_EQ(Shown(Primary()), (std::vector<std::string>{"1:1", "1:2", "2:5", "1:3"}));
    EXPECT_EQ(Shown(additional), (std::vector<std::string>{"2:6", "", "", "", "", ""}));
    EXPECT_EQ(Selected(additional)[0], true);

    // An alarm of camera 7 by its camera ID: both displays offer priority 1 now (the spot is taken), so
    // the earlier display, the primary, takes it into its pane 0.
    ASSERT_TRUE(RaiseAndWait(SecondSiteEvent(7, true, false), second));
    EXPECT_EQ(Shown(Primary()), (std::vector<std::string>{"2:7", "1:2", "2:5", "1:3"}));
    EXPECT_EQ(Shown(additional), (std::vector<std::string>{"2:6", "", "", "", "", ""}));

    // The first site's event naming its device 3 finds its own camera 3 in pane 3, not the second site's
    // camera 7 on its device 3 in pane 0: nothing moves and pane 3 alone is selected.
    ASSERT_TRUE(RaiseAndWait(TQZTestAlarmEvents::CameraEvent(first, 3, true, true, GetUTCNow())));
    EXPECT_EQ(Shown(Primary()), (std::vector<std::string>{"2:7", "1:2", "2:5", "1:3"}));
    EXPECT_EQ(Selected(Primary()), (std::vector<bool>{false, false, false, true}));
    for (int32_t i = 0; i < 4; ++i)
        Primary()->PaneByIndex(i)->PanelControl.LockPanel = false;
    g_program->Form->grab().save(QString::fromStdString(TestOutputPath("alarm-list-second-site.png")));
}

} // namespace

// Two screens: the second carries an additional display.
int main(int argc, char** argv) {
    return RunProgramTests(argc, argv, "alarm-list", 2);
}
