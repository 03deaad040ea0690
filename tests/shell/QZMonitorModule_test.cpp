// The remote monitor module's side of the wire, with doubles of the displays: answers to the server's
// requests, the pending slots that keep only the newest request of a kind, requests that arrive after the
// displays are gone, the view record built on the UI thread, the command line, and the roles on site
// events against a test site.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <thread>

#include "foundation/QZLib.h"
#include "shell/QZMonitorModule.h"
#include "tests/shell/ViewDisplayDouble.h"
#include "testserver/QZTestMonitorModules.h"
#include "tests/sitecomponents/TestSiteConnection.h"
#include "uikit/QZDialogs.h"

using namespace dmtest;

namespace {

class MonitorModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        TQZDisplayManagerLinks links;
        links.ProcessorCount = 1;
        links.MonitorCount = 2;
        links.PrimaryMonitor = 0;
        links.MonitoringAllowed = [] { return true; };
        links.PixelFormat = [] { return 2; };
        links.InstallPaneServices = false;
        links.CreateDisplay = [this](int32_t monitor, const TQZDisplayCallbacks&) { return m_displays.at(size_t(monitor)); };
        m_manager = std::make_unique<TQZDisplayManager>(links);
        m_views = std::make_unique<TQZDisplayViews>(*m_manager);
        m_module = std::make_unique<TQZMonitorModule>(true);
        m_module->SetDisplays(m_manager.get(), m_views.get());
        for (auto& display : m_displays) display->TakeCalls();
    }
    void TearDown() override {
        m_module.reset();
        m_views.reset();
        m_manager.reset();
        QCoreApplication::processEvents();
    }
    static IQZDataPtr LayoutRequest(const TGUID& monitorID, int32_t n) {
        IQZDataPtr data = CreateQZData();
        data->SetGUID("MonitorID", monitorID);
        data->SetQZData("Layout", CreateGridLayout(n)->SaveToQZData());
        return data;
    }
    static bool Result(const IQZDataPtr& answer) { return answer && answer->GetBoolean("Result", false); }

    std::vector<std::shared_ptr<TViewDisplay>> m_displays{std::make_shared<TViewDisplay>(Guid(0x201)),
                                                          std::make_shared<TViewDisplay>(Guid(0x202))};
    std::unique_ptr<TQZDisplayManager> m_manager;
    std::unique_ptr<TQZDisplayViews> m_views;
    std::unique_ptr<TQZMonitorModule> m_module;
};

} // namespace

TEST_F(MonitorModuleTest, AnswersToTheServersRequests) {
    IQZDataPtr unreadable = CreateQZData();
    unreadable->SetGUID("MonitorID", Guid(0x202));
    unreadable->SetString("Layout", "not a layout");
    IQZDataPtr pane = CreateQZData();
    pane->SetGUID("MonitorID", Guid(0x202));
    pane->SetGUID("CameraID", Guid(0xCA));
    pane->SetGUID("SiteID", kSite);
    pane->SetInteger("PanelIndex", 1);
    struct Row {
        const char* Command;
        IQZDataPtr Data;
        bool Result;
    };
    for (const Row& row : {Row{"Reboot", CreateQZData(), false}, Row{"SetLayoutOnClient", unreadable, false},
                           Row{"SetLayoutOnClient", CreateQZData(), false},
                           Row{"SetViewOnClient", CreateQZData(), false},
                           Row{"SetLayoutOnClient", LayoutRequest(Guid(0x202), 2), true},
                           Row{"SetLayoutPanelOnClient", pane, true}}) {
        SCOPED_TRACE(row.Command);
        EXPECT_EQ(row.Result, Result(m_module->RequestReceived(row.Command, row.Data)));
    }
    // "Result" only says the request was queued: the UI thread applies it.
    EXPECT_TRUE(m_displays[1]->TakeCalls().empty());
    QCoreApplication::processEvents();
    EXPECT_EQ((std::vector<std::string>{"SetDisplayLayout 4 empty", "AssignCamera 1"}), m_displays[1]->TakeCalls());
}

TEST_F(MonitorModuleTest, OnlyTheNewestRequestOfAKindIsApplied) {
    EXPECT_TRUE(Result(m_module->RequestReceived("SetLayoutOnClient", LayoutRequest(Guid(0x201), 2))));
    EXPECT_TRUE(Result(m_module->RequestReceived("SetLayoutOnClient", LayoutRequest(Guid(0x201), 3))));
    QCoreApplication::processEvents();
    EXPECT_EQ((std::vector<std::string>{"SetDisplayLayout 9 empty"}), m_displays[0]->TakeCalls());
    // A monitor this client does not have changes nothing.
    EXPECT_TRUE(Result(m_module->RequestReceived("SetLayoutOnClient", LayoutRequest(Guid(0x999), 2))));
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_displays[0]->TakeCalls().empty());
    EXPECT_TRUE(m_displays[1]->TakeCalls().empty());
}

TEST_F(MonitorModuleTest, RequestsQueuedWhenTheDisplaysAreGoneDoNothing) {
    EXPECT_TRUE(Result(m_module->RequestReceived("SetLayoutOnClient", LayoutRequest(Guid(0x201), 2))));
    m_module->SetDisplays(nullptr, nullptr); // the display manager goes while the call waits
    m_views.reset();
    m_manager.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_displays[0]->TakeCalls().empty());
}

TEST_F(MonitorModuleTest, TheViewRecordIsBuiltOnTheUIThread) {
    m_displays[0]->Name = "Wall";
    std::atomic<bool> done{false};
    IQZDataPtr record;
    std::thread request([&] {
        record = m_module->RequestReceived("GetViewOnClient", CreateQZData());
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    request.join();
    ASSERT_TRUE(record);
    EXPECT_EQ("Wall", record->GetQZData("Primary")->GetString("Name", ""));
    EXPECT_TRUE(record->Exists("Display0"));
    EXPECT_EQ((std::vector<TGUID>{Guid(0x201), Guid(0x202)}), m_module->GetDisplayIDs());
}

TEST(MonitorModuleCommandLine, OnlyAFirstMonitorSwitchCounts) {
    EXPECT_TRUE(IsMonitorModeCommandLine({"/monitor"}));
    EXPECT_TRUE(IsMonitorModeCommandLine({"/MONITOR", "x"}));
    EXPECT_FALSE(IsMonitorModeCommandLine({}));
    EXPECT_FALSE(IsMonitorModeCommandLine({"/playback", "/monitor"}));
}

// The stand-in site connection that also finds its components by ID.
class ComponentSite : public TestSiteConnection {
  public:
    using TestSiteConnection::TestSiteConnection;
    IQZClientSiteComponentPtr GetSiteComponent(const std::string& componentID, std::source_location loc) override {
        for (const auto& component : Components)
            if (component->GetComponentID() == componentID) return component;
        return TestSiteConnection::GetSiteComponent(componentID, loc);
    }
};

class MonitorModuleSiteTest : public SiteComponentFixture {
  protected:
    void SetUp() override {
        SiteComponentFixture::SetUp();
        m_site = std::make_shared<ComponentSite>(m_connection.get());
    }
};

TEST_F(MonitorModuleSiteTest, SiteEventsKeepTheManagersAndOnlyAModuleRegisters) {
    InitializeQZLibException();
    CreateSiteComponent<TQZMonitorModuleManager>(m_site);
    TQZMonitorModule controller(false);
    controller.SiteChanged(m_site, true, 1);
    ASSERT_EQ(1, controller.GetManagerCount());
    EXPECT_TRUE(controller.GetManager(0));
    controller.SiteChanged(m_site, true, 6); // not a monitor module: no session
    EXPECT_FALSE(controller.IsRegistered());
    controller.SiteChanged(m_site, true, 4);
    EXPECT_EQ(0, controller.GetManagerCount());
}

// A controller against the test site's "MonitorModuleMgr" and a monitor-module host of two monitors.
class MonitorControllerTest : public SiteComponentFixture {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        SiteComponentFixture::SetUp();
        m_modules.Register(*m_server);
        m_site = std::make_shared<ComponentSite>(m_connection.get());
        m_addresses = CreateQZData();
        m_host.AddServerAddress(m_addresses);
        // Calls to the host's GUID go to the host's own server.
        m_site->ServerRoute = [this](const TGUID& serverID) -> TQZServerConnection* {
            if (!(serverID == m_host.HostID())) return nullptr;
            if (!m_hostConnection) {
                m_hostConnection =
                    std::make_unique<TQZServerConnection>(NetworkAddress("127.0.0.1", m_host.Port()), m_client.get());
                m_hostConnection->Login("admin", QZPasswordDigest(kQZTestServerDefaultPassword));
            }
            return m_hostConnection.get();
        };
        m_host.SetMonitors({m_wall, m_desk});
        m_modules.AddMonitor(m_host.HostID(), m_wall, "Wall", CreateGridLayout(2)->SaveToQZData());
        m_modules.AddMonitor(m_host.HostID(), m_desk, "Desk", CreateGridLayout(1)->SaveToQZData());
        CreateSiteComponent<TQZMonitorModuleManager>(m_site);
        m_controller = std::make_unique<TQZMonitorModule>(false);
        m_controller->OnPanelVisible = [this](bool visible) { m_panel = visible; };
        m_controller->SiteChanged(m_site, true, 1);
        m_previousBoxes = SetMessageBoxProc([this](const TQZMessageBoxRequest& request) {
            m_boxes.push_back(request.Text);
            return mrOk;
        });
    }
    void TearDown() override {
        SetMessageBoxProc(m_previousBoxes);
        m_controller.reset();
        m_site->ServerRoute = nullptr;
        m_hostConnection.reset();
        SiteComponentFixture::TearDown();
    }

    TQZTestMonitorModules m_modules;
    TQZTestMonitorModuleHost m_host;
    IQZDataPtr m_addresses;
    std::unique_ptr<TQZServerConnection> m_hostConnection;
    const TGUID m_wall = CreateNewGUID();
    const TGUID m_desk = CreateNewGUID();
    std::unique_ptr<TQZMonitorModule> m_controller;
    bool m_panel = false;
    TQZMessageBoxProc m_previousBoxes;
    std::vector<std::string> m_boxes;
};

TEST_F(MonitorControllerTest, SendsGoToTheSelectedMonitorOnly) {
    m_controller->RefreshMonitors();
    // Nothing is sent without a selected monitor.
    m_controller->SendLayout(*CreateGridLayout(3));
    EXPECT_EQ(0, m_host.CallCount("SetLayout"));

    m_controller->SelectMonitorByID(m_wall);
    ASSERT_TRUE(m_controller->GetSelectedMonitor());
    EXPECT_TRUE(m_panel);
    m_controller->SendLayout(*CreateGridLayout(3));
    ASSERT_EQ(1, m_host.CallCount("SetLayout"));
    EXPECT_EQ(9, m_controller->GetSelectedMonitor()->GetLayout()->GetCount());

    // A camera goes to the pane under the point of the monitor drawn into 100 x 100: the layout (4/3) is
    // 95 x 71 at (2, 14), so (10, 20) is pane 0; a point outside every pane sends nothing.
    const TQZPixelRect rect{0, 0, 100, 100};
    m_controller->SendCamera(rect, 1, 1, Guid(0xCA), kSite);
    EXPECT_EQ(0, m_host.CallCount("SetLayoutPanel"));
    m_controller->SendCamera(rect, 10, 20, Guid(0xCA), kSite);
    ASSERT_EQ(1, m_host.CallCount("SetLayoutPanel"));
    EXPECT_EQ(0, m_host.LastCall("SetLayoutPanel")->GetInteger("PanelIndex", -1));
    EXPECT_EQ(Guid(0xCA), m_controller->GetSelectedMonitor()->GetLayoutItem(0)->CameraID);
}

TEST_F(MonitorControllerTest, RefreshWithTheSelectedMonitorGone) {
    m_controller->RefreshMonitors();
    m_controller->SelectMonitorByID(m_desk);
    EXPECT_TRUE(m_panel);
    // The host's desk monitor goes away.
    IQZDataPtr answer = CreateQZData();
    IQZDataPtr host = answer->SetNewQZData(GUIDToName(m_host.HostID()));
    IQZDataPtr record;
    host->AddNewQZData(record);
    record->SetGUID("MonitorID", m_wall);
    record->SetString("Name", "Wall");
    record->SetQZData("Layout", CreateGridLayout(2)->SaveToQZData());
    m_modules.SetAnswer(answer);
    m_controller->RefreshMonitors();
    EXPECT_EQ((std::vector<std::string>{"Selected monitor was disconnected."}), m_boxes);
    EXPECT_FALSE(m_controller->GetSelectedMonitor());
    EXPECT_FALSE(m_panel);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
