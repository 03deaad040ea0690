// The run command's site as a user meets it: qz-testserver started with the options tools/run-client.sh gives
// it (cameras in no camera group among the site's own) and writing the client's store, and the client started
// as its main starts it with every page module of the program, logging in with the store's description. The
// login is an automatic one: the dialog shows the stored login name and the placeholder in disabled fields,
// and Connect logs in with nothing typed. The cameras in no group are the site's own in every camera tree
// (the Live page's under the site, the Cameras page's at its root), and the site's map loads into the Maps
// tab and the map editor page, whose add actions are enabled. Needs an X server for the program's renderer
// (xvfb-run).
#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarms/QZAlarmsModule.h"
#include "client/QZSearchMapsModule.h"
#include "maps/QZMapsModule.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/ui/QZConfigureMapControlCenterItem.h"
#include "maps/ui/QZConfigureMapFrame.h"
#include "maps/ui/QZMapsVSTFrm.h"
#include "playback/QZPlaybackModule.h"
#include "search/QZSearchModule.h"
#include "shell/cameras/QZCamerasVSTFrm.h"
#include "sysconfig/QZControlCenter.h"
#include "sysconfig/QZSysConfigModule.h"
#include "sysconfig/devices/QZCameraManagerControlCenterFrame.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/support/QZTestWait.h"
#include "uikit/QZSiteConnectionAddressDialog.h"
#include "uikit/QZSiteConnectionLoginDialog.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

// The cameras the run command's site has in no camera group.
const std::vector<std::string> kHalls{"Hall 1", "Hall 2", "Hall 3", "Hall 4", "Hall 5", "Hall 6"};

struct RunCommandProgram : TestProgram {
    IQZClientServices Services;
    std::unique_ptr<QProcess> Server;
    // What the login dialog showed when it came up, before Connect was pressed.
    bool LoginShown = false;
    bool LoginNameEnabled = true, PasswordEnabled = true;
    QString LoginName, Password;

    std::string Start();
    void End();
};

RunCommandProgram* g_program = nullptr;

std::string RunCommandProgram::Start() {
    BeginTestProgram(*this, "run-command");
    // As tools/run-client.sh starts it, on a free port.
    Server = std::make_unique<QProcess>();
    Server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Server->start(
        QCoreApplication::applicationDirPath() + "/qz-testserver",
        {"--port", "0", "--client-config", QString::fromStdString(Home.string()), "--extra-cameras", "6"});
    QString output;
    while (!output.contains("Client configuration:")) {
        if (!Server->waitForReadyRead(qztest::kHangGuardMs)) return "the test server did not start";
        output += QString::fromUtf8(Server->readAllStandardOutput());
    }
    setenv("XDG_DATA_HOME", Home.c_str(), 1);
    Boxes = std::make_unique<MessageBoxScript>();
    Modules = std::make_unique<TQZModuleRegistry>();
    Modules->Add(CreateAnalyticsModule());
    Modules->Add(CreateDevicesModule());
    auto shell = std::make_unique<TQZShellModule>(Services, std::vector<std::string>{});
    Shell = shell.get();
    Modules->Add(std::move(shell));
    // The program's page modules, as its main lists them (client/QZClientModules.cpp).
    Modules->Add(CreateCodecsModule());
    Modules->Add(CreateTimeLineModule());
    Modules->Add(CreatePlaybackModule());
    Modules->Add(CreateAlarmsModule());
    Modules->Add(CreateSysConfigModule());
    Modules->Add(CreateSearchModule());
    Modules->Add(CreateMapsModule());
    Modules->Add(CreateSearchMapsModule());
    try {
        Modules->Start();
    } catch (const std::exception& e) {
        Modules.reset();
        Shell = nullptr;
        return "the program did not start: " + std::string(e.what());
    }
    Form = Shell->Form();
    // The operator presses Connect in the login dialog; a dialog that keeps asking is given up after three
    // tries.
    int logins = 0;
    QTimer operatorTimer;
    operatorTimer.setInterval(20);
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TQZSiteConnectionLoginDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        if (!LoginShown) {
            LoginShown = true;
            LoginNameEnabled = dialog->LoginNameEdit->isEnabled();
            PasswordEnabled = dialog->PasswordEdit->isEnabled();
            LoginName = dialog->LoginNameEdit->text();
            Password = dialog->PasswordEdit->text();
        }
        if (++logins > 3) {
            dialog->reject();
            return;
        }
        // A dialog that asks for the password (the first test fails then) gets it, so that the others run.
        if (dialog->PasswordEdit->isEnabled()) dialog->PasswordEdit->setText("admin");
        dialog->OKButton->click();
    });
    operatorTimer.start();
    ClientProgramShow(Form);
    const bool connected =
        qztest::WaitServingProgressing(
            [&] { return logins > 3 || (Form->ConnectionManager && Form->ConnectionManager->IsConnected()); },
            [&] { return int64_t(logins); }, qztest::kHangGuardMs) &&
        logins <= 3;
    operatorTimer.stop();
    if (!connected) {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        return "not connected after " + std::to_string(logins) + " logins";
    }
    return {};
}

void RunCommandProgram::End() {
    StopTestProgram(*this);
    if (Server) {
        Server->terminate();
        if (!Server->waitForFinished(10000)) Server->kill();
    }
    std::error_code ec;
    std::filesystem::remove_all(Home, ec);
}

class RunCommandSiteTest : public ProgramSuiteTest<RunCommandProgram, &g_program> {
  protected:
    TMainForm* Form() { return g_program->Form; }
    std::shared_ptr<TQZControlCenter> Centre() {
        return std::dynamic_pointer_cast<TQZControlCenter>(ControlCenter());
    }
    // System Configuration with the node of the primary site at that tree path focused; its page, or nil.
    QWidget* ShowPage(const std::string& path) {
        if (Form()->Mode != mmSystemConfiguration) Form()->ControlCenterButtonAction->trigger();
        if (!Centre()) return nullptr;
        PControlCenterNode node;
        qztest::WaitServing([&] {
            node = Centre()->FindNode([&](const TQZControlCenterNode& n) { return n.Data.TreePath == path; });
            return node != nullptr;
        });
        if (!node || !Centre()->SetFocusedNode(node)) return nullptr;
        return Centre()->GetActiveControl();
    }
};

// The names of a tree frame's nodes under the node with that name (its direct children), in order.
std::vector<std::string> ChildrenOf(TQZCamerasVST* tree, const std::string& name) {
    std::vector<std::string> names;
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node)) {
        if (tree->Text(node, 0) != name) continue;
        for (PVirtualNode child : GetChildNodes(node))
            names.push_back(tree->Text(child, 0));
        break;
    }
    return names;
}

bool Holds(const std::vector<std::string>& names, const std::vector<std::string>& wanted) {
    for (const std::string& name : wanted)
        if (std::find(names.begin(), names.end(), name) == names.end()) return false;
    return true;
}

} // namespace

TEST_F(RunCommandSiteTest, TheStoredLoginLogsInWithItsFieldsDisabledAndThePlaceholderShown) {
    ASSERT_TRUE(g_program->LoginShown);
    EXPECT_FALSE(g_program->LoginNameEnabled);
    EXPECT_FALSE(g_program->PasswordEnabled);
    EXPECT_EQ(g_program->LoginName, "admin");
    EXPECT_EQ(g_program->Password, QString::fromUtf8(kPasswordPlaceholder));
    EXPECT_EQ(Form()->ConnectionManager->GetLoginName(), "admin");
}

TEST_F(RunCommandSiteTest, CamerasInNoGroupAreTheSitesOwnInTheLivePagesTreeAndTheCamerasPage) {
    if (Form()->Mode != mmLive) Form()->LiveButtonAction->trigger();
    auto* frame = Form()->CamerasPage->findChild<TQZCamerasVSTFrame*>();
    ASSERT_TRUE(frame);
    // As the login left it.
    const std::vector<std::string> own = ChildrenOf(frame->LiveCamerasVST, "Test site");
    EXPECT_TRUE(Holds(own, kHalls)) << "the site's own cameras: " << ::testing::PrintToString(own);

    auto* cameras = qobject_cast<TQZCameraManagerControlCenterFrame*>(ShowPage("Devices/Cameras"));
    ASSERT_TRUE(cameras);
    std::vector<std::string> top;
    ASSERT_TRUE(qztest::WaitServing([&] { return cameras->Tree->topLevelItemCount() > 0; }));
    QTreeWidgetItem* root = cameras->Tree->invisibleRootItem();
    for (int i = 0; i < root->childCount(); ++i)
        top.push_back(root->child(i)->text(0).toStdString());
    EXPECT_TRUE(Holds(top, kHalls)) << ::testing::PrintToString(top);
    Form()->LiveButtonAction->trigger();
}

TEST_F(RunCommandSiteTest, TheSitesMapLoadsIntoTheMapsTabAndTheMapEditorPage) {
    ASSERT_TRUE(
        qztest::WaitServing([] { return ClientMapManager() && ClientMapManager()->GetMapCount() > 0; }));
    if (Form()->Mode != mmLive) Form()->LiveButtonAction->trigger();
    auto* maps = Form()->MapsPage->findChild<TQZMapsVSTFrame*>();
    ASSERT_TRUE(maps);
    EXPECT_TRUE(qztest::WaitServing([&] {
        if (maps->MapsVST->GetFirst()) return true;
        Form()->MapsTree->RefreshMaps();
        return false;
    })) << "the Maps tab lists no map";

    ASSERT_TRUE(ShowPage("ConfigureMap"));
    const TQZConfigureMapControlCenterItemPtr item = ConfigureMapControlCenterItem();
    ASSERT_TRUE(item && item->Frame);
    EXPECT_EQ(item->Frame->GetMap(), ClientMapManager()->GetMap(0));
    EXPECT_TRUE(qztest::WaitServing([&] { return item->Frame->AddSiteAction->isEnabled(); }))
        << "Add Location stays disabled";
    Form()->LiveButtonAction->trigger();
}

// A further site of the domain connected while the Live page shows (as "Connect to all sites" connects them
// after the login, or System Configuration's tree does): the camera tree lists it with its cameras without a
// change of mode.
TEST_F(RunCommandSiteTest, ASiteOfTheDomainConnectedLaterJoinsTheLivePagesTree) {
    if (Form()->Mode != mmLive) Form()->LiveButtonAction->trigger();
    auto* frame = Form()->CamerasPage->findChild<TQZCamerasVSTFrame*>();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(ConnectSecondSite());
    EXPECT_TRUE(qztest::WaitServing([&] {
        return Holds(ChildrenOf(frame->LiveCamerasVST, "Second site"), {"Crane", "Harbour"});
    })) << ::testing::PrintToString(ChildrenOf(frame->LiveCamerasVST, "Sites"));
    EXPECT_TRUE(Holds(ChildrenOf(frame->LiveCamerasVST, "Test site"), kHalls));
}

int main(int argc, char** argv) {
    return RunProgramTests(argc, argv, "run-command");
}
