// Monitor modules against the test site, over real site connections: a module registers its displays on
// the primary site's "MonitorModuleMgr" session (site change 6) and unregisters (change 4); a client
// program started as a monitor module ("/monitor", a second process) is listed by "GetMonitors" and takes
// the layout and the camera this process (the controller) drops on its far monitor, through the site's
// relay for its host.
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "comm/QZCommunication.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "shell/monitor/QZMonitorModule.h"
#include "sitecomponents/QZSiteComponents.h"
#include "tests/shell/MonitorModuleDoubles.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "tests/support/QZTestWait.h"

namespace QZMonitorModuleProgram_test {
namespace {

// The primary layout of a view record entry naming the monitor; nil when none does.
IQZDataPtr LayoutOf(const IQZDataPtr& view, const TGUID& monitorID) {
    for (int32_t i = 0; view && i < view->GetCount(); ++i) {
        if (view->GetDataTypeByIndex(i) != dtQZData) continue;
        IQZDataPtr entry = view->GetQZDataByIndex(i);
        if (entry->Exists("MonitorID") && entry->GetGUIDOrNull("MonitorID") == monitorID &&
            entry->Exists("Layout"))
            return entry->GetQZData("Layout");
    }
    return nullptr;
}

class MonitorModuleSiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        RegisterSiteComponents();
        m_testSite.Start();
        m_client = std::make_unique<TQZCommunicationSystem>();
        m_site = ConnectTestSite(m_testSite.Site(), m_client.get());
    }
    void TearDown() override {
        if (m_site) m_site->Disconnect();
        m_site.reset();
        m_client.reset();
    }
    TQZTestMonitorModules& Modules() { return m_testSite.MonitorModules(); }

    TQZTestClientSite m_testSite;
    std::unique_ptr<TQZCommunicationSystem> m_client;
    std::shared_ptr<TQZSiteConnection> m_site;
};

} // namespace

TEST_F(MonitorModuleSiteTest, AModuleRegistersItsDisplaysOnThePrimarySiteAndUnregisters) {
    using namespace dmtest;
    std::vector<std::shared_ptr<TViewDisplay>> displays{std::make_shared<TViewDisplay>(Guid(0x301)),
                                                        std::make_shared<TViewDisplay>(Guid(0x302))};
    TQZDisplayManager manager(DisplayDoubleLinks(displays));
    TQZDisplayViews views(manager);
    TQZMonitorModule module(true);
    module.SetDisplays(&manager, &views);

    // Not the primary site: nothing.
    module.SiteChanged(m_site, false, 6);
    EXPECT_FALSE(module.IsRegistered());
    module.SiteChanged(m_site, true, 1);
    module.SiteChanged(m_site, true, 6);
    ASSERT_TRUE(module.IsRegistered());
    ASSERT_TRUE(qztest::WaitServing([&] { return Modules().RegisteredHosts().size() == 1; }));
    EXPECT_EQ(m_client->GetHostID(), Modules().RegisteredHosts()[0]);
    EXPECT_EQ((std::vector<TGUID>{Guid(0x301), Guid(0x302)}),
              Modules().RegisteredDisplays(m_client->GetHostID()));
    // The server asks for the view record; the UI thread answers it.
    EXPECT_TRUE(qztest::WaitServing([&] { return Modules().WaitForModules(1, 0); }));
    // The module is listed as two far monitors of its host.
    module.RefreshMonitors();
    const TQZFarMonitorPtr far = module.FindMonitor(Guid(0x302));
    ASSERT_TRUE(far);
    EXPECT_EQ(m_client->GetHostID(), far->HostID);
    // An unknown command is answered false; it arrives on the module's session.
    EXPECT_FALSE(
        Modules().SendToModule(m_client->GetHostID(), "Reboot", CreateQZData())->GetBoolean("Result", true));

    module.SiteChanged(m_site, true, 4);
    EXPECT_FALSE(module.IsRegistered());
    EXPECT_EQ(1, Modules().UnRegisterCount());
    EXPECT_TRUE(Modules().RegisteredHosts().empty());
    EXPECT_EQ(0, module.GetManagerCount());
}

TEST_F(MonitorModuleSiteTest, AClientProgramStartedAsMonitorModuleTakesWhatIsDroppedOnItsFarMonitor) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the program's renderer test needs an X server";
    // The module's store: this site's description with the login kept, so it connects unattended.
    QZFoundationInit();
    const std::filesystem::path home = MakeProgramHome("monitor-module");
    WriteTestClientConfig(home.string(), kDefaultCompanyName, m_testSite.Site().Address(0).TCPPort,
                          QZPasswordDigest(kQZTestServerDefaultPassword));
    // The module's error output goes to a file, read when it has ended: Qt's warnings land there.
    const std::filesystem::path errors = home / "module-stderr.txt";
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", QString::fromStdString(home.string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LP_NUM_THREADS", "0");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    program.setStandardErrorFile(QString::fromStdString(errors.string()));
    program.start(QCoreApplication::applicationDirPath() + "/QZClient", {"/monitor"});
    ASSERT_TRUE(program.waitForStarted(qztest::kHangGuardMs));
    struct TEnd {
        QProcess& Program;
        std::filesystem::path Errors;
        ~TEnd() {
            Program.terminate();
            if (!Program.waitForFinished(10000)) Program.kill();
            // Nothing of the module may touch an object of the UI thread from another thread.
            std::ifstream file(Errors);
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            std::cerr << text;
            EXPECT_EQ(text.find("in a different thread"), std::string::npos)
                << "a thread warning of the module";
            std::error_code ec;
            std::filesystem::remove_all(Errors.parent_path(), ec);
        }
    } end{program, errors};

    ASSERT_TRUE(Modules().WaitForModules(1, 90000)) << "the module did not register";
    const TGUID host = Modules().RegisteredHosts().at(0);
    const std::vector<TGUID> displays = Modules().RegisteredDisplays(host);
    ASSERT_FALSE(displays.empty());

    // This process is the controller: it lists the module's monitors and selects the first.
    TQZMonitorModule controller(false);
    controller.SiteChanged(m_site, true, 1);
    controller.RefreshMonitors();
    controller.SelectMonitorByID(displays[0]);
    const TQZFarMonitorPtr far = controller.GetSelectedMonitor();
    ASSERT_TRUE(far);
    EXPECT_EQ(host, far->HostID);
    QWidget panel;
    panel.resize(400, 300);
    controller.AttachPanel(&panel, nullptr, nullptr);

    // A 3 x 3 layout dropped on the panel goes to the module through the site's relay for its host ...
    auto grid = CreateGridLayout(3);
    controller.CatalogueLayout = [&](const TGUID&) { return grid.get(); };
    TQZLayoutDragObject layoutDrag;
    EXPECT_TRUE(controller.DragDrop(layoutDrag, {200, 150}));
    EXPECT_EQ(1, Modules().ForwardCount("SetLayoutOnClient"));
    EXPECT_EQ(9, far->GetLayout()->GetCount()) << "the module took it";
    // ... and its display shows it.
    auto shown = [&] {
        return LayoutOf(Modules().SendToModule(host, "GetViewOnClient", nullptr), displays[0]);
    };
    EXPECT_TRUE(qztest::WaitServing([&] {
        const IQZDataPtr layout = shown();
        return layout && TQZLayout(layout).GetCount() == 9;
    }));

    // A camera into the middle pane.
    const TGUID camera = TestCameraID(1);
    controller.SendCamera({0, 0, 400, 300}, 200, 150, camera, m_testSite.Site().SiteID());
    EXPECT_EQ(1, Modules().ForwardCount("SetLayoutPanelOnClient"));
    const int32_t pane = Modules().LastForwarded("SetLayoutPanelOnClient")->GetInteger("PanelIndex", -1);
    EXPECT_EQ(4, pane);
    EXPECT_TRUE(qztest::WaitServing([&] {
        const IQZDataPtr layout = shown();
        if (!layout) return false;
        const TQZLayout model(layout);
        return model.GetItem(pane) && model.GetItem(pane)->CameraID == camera;
    }));
    SaveTestPicture(controller.DrawMonitor(400, 300, -1), "controller-panel");
}

} // namespace QZMonitorModuleProgram_test
