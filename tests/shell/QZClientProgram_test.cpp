// The program's own start-up end to end: qz-testserver runs as a child process on a free loopback port and
// writes the per-user store the client reads; the client starts in this process exactly as its main starts
// it (real services, real main window); the operator's login dialog is filled with QTest; the session is
// logged in: the services run, the connection is up, and the camera tree of the Live page lists the test
// site with its cameras; a session lock and unlock reconnect with the kept login. Then the program ends the
// way it does after its message loop.
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation/QZExceptions.h"
#include "foundation/QZLib.h"
#include "foundation/QZUIServices.h"
#include "devices/QZClientPTZGUIController.h"
#include "shell/window/QZMainFormServices.h"
#include "shell/window/MainFrm.h"
#include "shell/cameras/QZCamerasVSTFrm.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/program/QZKindModules.h"
#include "shell/program/QZModules.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientNotify.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "sitecomponents/QZEventMonitoring.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"
#include "uikit/QZSiteConnectionAddressDialog.h"
#include "uikit/QZSiteConnectionLoginDialog.h"
#include "uikit/QZWorkingForm.h"
#include "tests/support/QZTestWait.h"

namespace {

// qz-testserver beside this program, on a free port, writing the client's store into a folder.
class TestServerProcess {
  public:
    explicit TestServerProcess(const std::string& clientHome) {
        const QString program = QCoreApplication::applicationDirPath() + "/qz-testserver";
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {"--port", "0", "--client-config", QString::fromStdString(clientHome)});
    }
    ~TestServerProcess() {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) m_process.kill();
    }
    // The first server's port once the store is written; 0 when the server did not come up.
    int WaitReady() {
        QString output;
        const QRegularExpression listening("Listening on 127\\.0\\.0\\.1:(\\d+)");
        while (!output.contains("Client configuration:")) {
            if (!m_process.waitForReadyRead(qztest::kHangGuardMs)) return 0;
            output += QString::fromUtf8(m_process.readAllStandardOutput());
        }
        const auto match = listening.match(output);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }

  private:
    QProcess m_process;
};

std::vector<std::string> TreeNames(TQZCamerasVSTFrame* frame) {
    std::vector<std::string> names;
    TQZCamerasVST* tree = frame->LiveCamerasVST;
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node))
        names.push_back(tree->Text(node, 0));
    return names;
}

bool Lists(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

// A start-up that fails at the renderer, with a coded error (the kind the program shows in a box).
class FailingServices : public ProgramServices {
  public:
    void InitDirectX() override { throw QZException("no renderer"); }
};

// The program's modules over services, as the program lists the shell and the kinds it requires.
TQZShellModule& AddShellModules(TQZModuleRegistry& modules, IQZClientServices& services) {
    modules.Add(CreateAnalyticsModule());
    modules.Add(CreateDevicesModule());
    auto shell = std::make_unique<TQZShellModule>(services, std::vector<std::string>{});
    TQZShellModule& made = *shell;
    modules.Add(std::move(shell));
    return made;
}

TEST(ClientProgram, AFailingStartUpStepIsShownOnceAndTheProgramEndsWithNoWindowAndItsSlotsBack) {
    MessageBoxScript boxes;
    FailingServices services;
    TQZModuleRegistry modules;
    AddShellModules(modules, services);
    bool ran = false;
    EXPECT_EQ(RunClientProgram(modules,
                               [&] {
                                   ran = true;
                                   return 0;
                               }),
              1);
    EXPECT_FALSE(ran) << "no message loop after a failed start";
    EXPECT_FALSE(modules.IsStarted());
    ASSERT_EQ(boxes.Boxes.size(), 1u) << "ClientInit's box only";
    EXPECT_NE(boxes.Boxes[0].Text.find("no renderer"), std::string::npos) << boxes.Boxes[0].Text;
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TMainForm*>(widget), nullptr);
    EXPECT_FALSE(MainFormFactories().DisplayManager) << "the shell's installs went back";
}

// A module that cannot install ends the program with exit code 1 through the program's own path: the log
// names the module, the operator sees a coded error, and the modules installed before it are stopped (no
// std::terminate).
TEST(ClientProgram, AModuleThatCannotInstallIsLoggedShownAndTheProgramEndsWithCodeOne) {
    DebugLogCapture log;
    MessageBoxScript boxes;
    TQZModuleRegistry modules;
    bool firstShutDown = false;
    modules.Add(MakeModule({.Name = "first", .Shutdown = [&] { firstShutDown = true; }}));
    modules.Add(MakeModule(
        {.Name = "broken", .Install = [](TQZModuleSlots&) { throw QZException("no kinds table"); }}));
    EXPECT_EQ(RunClientProgram(modules, [] { return 0; }), 1);
    EXPECT_TRUE(firstShutDown);
    EXPECT_TRUE(log.Contains("Cannot install module \"broken\"")) << log.Text();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_NE(boxes.Boxes[0].Text.find("no kinds table"), std::string::npos) << boxes.Boxes[0].Text;
}

TEST(ClientProgram, TheShellModuleGivesTheEnginesTheUIKitsMessageBoxAndWorkingWindowAndTakesThemBack) {
    IQZClientServices services;
    TQZShellModule shell(services, {});
    {
        TQZModuleSlots moduleSlots;
        shell.Install(moduleSlots);
        MessageBoxScript boxes;
        GetUIServices()->ShowInfo("No recordings.");
        {
            TQZUIWorking working("", "Loading...");
            EXPECT_NE(WorkingForm(), nullptr);
        }
        EXPECT_EQ(WorkingForm(), nullptr);
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].Text, "No recordings.");
        EXPECT_EQ(boxes.Boxes[0].Type, mtInformation);
        EXPECT_TRUE(MainFormFactories().ConnectionManager);
        EXPECT_TRUE(PTZGUIServices().IsCursorVisible);
    }
    // Restored: the headless default answers again, and the window's factories and the PTZ services are
    // what they were.
    EXPECT_EQ(SetUIServices(nullptr), nullptr);
    EXPECT_FALSE(MainFormFactories().ConnectionManager);
    EXPECT_FALSE(PTZGUIServices().IsCursorVisible);
}

TEST(ClientProgram, TheOperatorLogsInThroughTheLoginDialogAndTheLivePageListsTheTestSite) {
    // The program's renderer test needs an X server (the suite runs under xvfb-run); without one the card
    // test's own error box would wait for a person.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server for the renderer test";
    const std::filesystem::path home = std::filesystem::path(::testing::TempDir()) / "client-program-home";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    TestServerProcess server(home.string());
    ASSERT_GT(server.WaitReady(), 0);
    ASSERT_TRUE(std::filesystem::exists(home / "Quorvane" / "LocalConfig.qze"));
    setenv("XDG_DATA_HOME", home.c_str(), 1);

    // Boxes (a card that cannot carry every feature says so) are answered without a person.
    MessageBoxScript boxes;
    ClientProgramInit("test");
    InitializeQZLibException();
    IQZClientServices services;
    // The shell and the modules it requires, as the program lists them.
    TQZModuleRegistry modules;
    TQZShellModule& shell = AddShellModules(modules, services);
    modules.Start();
    TMainForm* form = shell.Form();
    ASSERT_TRUE(form);
    ASSERT_TRUE(ClientCameraMgr());
    ASSERT_TRUE(ClientNotify());
    ASSERT_TRUE(GetVideoMonitoring());
    ASSERT_TRUE(ClientEventMonitoring());

    // The store holds the test server's description with an automatic login (its login name and the
    // password's digest): the fields show them disabled, and Connect logs in with nothing typed.
    bool loginShown = false;
    std::string description;
    WhenShown<TQZSiteConnectionLoginDialog>(
        [&](TQZSiteConnectionLoginDialog* dialog) {
            loginShown = true;
            description = dialog->ConnectionCombo->currentText().toStdString();
            EXPECT_EQ(dialog->LoginNameEdit->text(), "admin");
            EXPECT_EQ(dialog->PasswordEdit->text(), QString::fromUtf8(kPasswordPlaceholder));
            EXPECT_FALSE(dialog->LoginNameEdit->isEnabled());
            EXPECT_FALSE(dialog->PasswordEdit->isEnabled());
            QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
        },
        30000);
    ClientProgramShow(form);
    ASSERT_TRUE(qztest::WaitServing([&] { return loginShown; }));
    EXPECT_FALSE(description.empty());
    ASSERT_TRUE(qztest::WaitServing(
        [&] { return form->ConnectionManager && form->ConnectionManager->IsConnected(); }));
    EXPECT_EQ(form->ConnectionManager->GetLoginName(), "admin");
    TQZShellSiteConnection primary;
    ASSERT_TRUE(form->ConnectionManager->GetPrimarySite(primary));
    EXPECT_EQ(primary.Name, "Test site");
    EXPECT_FALSE(form->ConnectAction->isEnabled());
    EXPECT_TRUE(form->DisconnectAction->isEnabled());

    // The Live page's camera tree lists the site and its cameras.
    ASSERT_TRUE(form->MonitoringAllowed) << "the renderer test refused live monitoring";
    EXPECT_EQ(form->Mode, mmLive);
    auto* frame = form->CamerasPage->findChild<TQZCamerasVSTFrame*>();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(qztest::WaitServing([&] {
        const auto names = TreeNames(frame);
        return Lists(names, "Test site") && Lists(names, "Entrance");
    }));
    // The side panel starts hidden (a first run stores nothing else); its "Properties" tab opens it.
    EXPECT_FALSE(frame->isVisible());
    QTest::mouseClick(form->PropertiesTabSet, Qt::LeftButton, {},
                      form->PropertiesTabSet->tabRect(0).center());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(form->NavigationPanel->currentWidget(), form->CamerasPage);
    QCoreApplication::processEvents();
    SaveWidgetPng(form, "client-program-logged-in");

    // The session locked: disconnected without a question, the tree keeps only its root. Unlocked: the same
    // description with the login kept from the dialog, no dialog again, and the site back in the tree.
    const size_t boxesBefore = boxes.Boxes.size();
    form->SessionChange(7);
    EXPECT_FALSE(form->ConnectionManager->IsConnected());
    EXPECT_EQ(boxes.Boxes.size(), boxesBefore);
    EXPECT_EQ(TreeNames(frame), std::vector<std::string>{"Sites"});
    form->SessionChange(8);
    EXPECT_TRUE(qztest::WaitServing([&] {
        return form->ConnectionManager->IsConnected() || QApplication::activeModalWidget() != nullptr;
    }));
    if (QWidget* modal = QApplication::activeModalWidget()) {
        ADD_FAILURE() << "a dialog came up: " << modal->metaObject()->className();
        modal->close();
    }
    EXPECT_TRUE(form->ConnectionManager->IsConnected());
    EXPECT_TRUE(Lists(TreeNames(frame), "Test site"));

    modules.Stop();
    EXPECT_EQ(ClientCameraMgr(), nullptr);
    EXPECT_EQ(shell.Form(), nullptr);
}

// The program's start-up and end run once per process, as in the program itself, so this file is a test
// program of its own: the folder's program loads the message catalogue for its other files at its start
// (tests/comm/CommTestUtils.h), and a second load fails the start-up.
int main(int argc, char** argv) {
    return qz::test::RequestedRunner().Runner(argc, argv);
}
