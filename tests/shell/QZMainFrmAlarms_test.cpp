// Alarm events end to end: the client starts in this process as its main starts it, against the test site on
// a free loopback port; the site raises alarm and signal events naming cameras and devices on the client's
// event stream. They top the main frame's monitoring list in their colours, the panes of a camera already
// shown are selected and nothing moves, a detector the record does not name is found in the registry, and
// "Acknowledge" reaches the site and dims the rows.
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
#include "shell/MainFrm.h"
#include "shell/QZClientMain.h"
#include "shell/QZClientProgram.h"
#include "shell/QZDisplay.h"
#include "shell/QZDisplayCameraItem.h"
#include "shell/QZDisplayPanel.h"
#include "shell/QZMainFrm.h"
#include "shell/QZShellDisplayManager.h"
#include "testserver/QZTestAlarmEvents.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"
#include "uikit/QZSiteConnectionLoginDialog.h"

namespace {

struct AlarmProgram {
    std::unique_ptr<TQZTestClientSite> Site;
    std::unique_ptr<TQZTestAlarmEvents> Events;
    std::unique_ptr<MessageBoxScript> Boxes;
    IQZClientServices Services;
    TMainForm* Form = nullptr;
    std::string StartError;
    std::filesystem::path Home;
};
AlarmProgram* g_program = nullptr;

TQZMainFrame* Frame() { return g_program->Form->findChild<TQZMainFrame*>(); }

TQZDisplay* Primary() {
    auto* displays = dynamic_cast<TQZShellDisplayManager*>(g_program->Form->DisplayManager.get());
    return displays ? displays->GetDisplay(0) : nullptr;
}

std::string StartProgram(AlarmProgram& program) {
    const std::filesystem::path home = MakeProgramHome("alarm-list");
    program.Home = home;
    ClientProgramInit("test");
    InitializeQZLibException();
    program.Site = std::make_unique<TQZTestClientSite>();
    program.Site->Start();
    std::vector<TQZTestStreams*> streams;
    for (int32_t i = 0; i < program.Site->Site().ServerCount(); ++i) streams.push_back(&program.Site->Streams(i));
    program.Events = std::make_unique<TQZTestAlarmEvents>(program.Site->EventMonitoring(), streams);
    WriteTestClientConfig(home.string(), kDefaultCompanyName, program.Site->Site().Server(0).Port());
    setenv("XDG_DATA_HOME", home.c_str(), 1);

    program.Boxes = std::make_unique<MessageBoxScript>();
    program.Form = ClientProgramStart(program.Services, {});
    if (!program.Form) return "the program did not start";
    const int logins = LoginThroughDialog([&] { ClientProgramShow(program.Form); }, [&] {
        return program.Form->ConnectionManager && program.Form->ConnectionManager->IsConnected();
    });
    if (logins < 0) return "not connected";
    if (!Frame()) return "no main frame";
    if (!WaitUntil([&] { return !program.Events->StartedStreams().empty(); }, 60000))
        return "the client started no event stream";
    return {};
}

class AlarmListEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        g_program = new AlarmProgram;
        g_program->StartError = StartProgram(*g_program);
    }
    static void TearDownTestSuite() {
        if (!g_program) return;
        g_program->Events.reset();
        if (g_program->Form) ClientProgramEnd(g_program->Services, g_program->Form);
        g_program->Site.reset();
        std::error_code ec;
        std::filesystem::remove_all(g_program->Home, ec);
        delete g_program;
        g_program = nullptr;
    }
    void SetUp() override {
        if (!g_program) GTEST_SKIP() << "no X server for the renderer";
        ASSERT_EQ(g_program->StartError, "");
    }
    static TQZVirtualStringTree& List() { return *Frame()->MonitoringAlarmEventsBoxVST; }
    static int Rows() { return List().RootNode()->ChildCount(); }
    static TEventVSTItem& Top() { return *GetEventVSTItem(List().RootNode()->Children.front().get()); }
    // Raises the event and waits until it tops the list.
    static bool RaiseAndWait(const TQZTestEventRecord& record) {
        const int before = Rows();
        if (g_program->Events->Raise(record) == 0) return false;
        return WaitUntil([&] { return Rows() == before + 1; }, 20000);
    }
};

TEST_F(AlarmListEndToEnd, SiteEventsTopTheListAndReachThePanes) {
    const TGUID site = g_program->Site->Site().SiteID();
    // The start's single pane shows the site's first camera.
    ASSERT_TRUE(WaitUntil([] {
        TQZDisplayPanel* pane = Primary() ? Primary()->PaneByIndex(0) : nullptr;
        return pane && pane->CameraItem && pane->CameraItem->GetCameraID() == TestCameraID(1);
    }, 60000));

    // An alarm of the shown camera: listed on top in the alarm colour, nothing moves, its pane is selected.
    ASSERT_TRUE(RaiseAndWait(TQZTestAlarmEvents::CameraEvent(site, 1, true, false, GetUTCNow())));
    EXPECT_TRUE(Top().Event->IsAlarm());
    EXPECT_EQ(Top().Number, 1u);
    EXPECT_EQ(AlarmEventRowBackground(Top()), QColor(255, 51, 51));
    EXPECT_EQ(List().Text(List().GetFirst(), kAlarmColumnSource), "Camera 1");
    EXPECT_TRUE(g_program->Form->AcknowledgeAction->isVisible());
    EXPECT_TRUE(g_program->Form->AcknowledgeAction->isEnabled());
    EXPECT_TRUE(WaitUntil([] { return Primary()->PaneByIndex(0)->Selected; }, 5000));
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
    EXPECT_EQ(Top().Number, 4u);
    std::filesystem::create_directories("png");
    g_program->Form->grab().save("png/alarm-list-end-to-end.png");

    // An alarm naming the device of a camera no pane shows: the camera takes the single pane.
    ASSERT_TRUE(RaiseAndWait(TQZTestAlarmEvents::CameraEvent(site, 3, true, true, GetUTCNow())));
    EXPECT_TRUE(WaitUntil([] {
        TQZDisplayPanel* pane = Primary()->PaneByIndex(0);
        return pane->CameraItem && pane->CameraItem->GetCameraID() == TestCameraID(3);
    }, 20000));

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

} // namespace

int main(int argc, char** argv) { return RunProgramTests(argc, argv, "alarm-list"); }
