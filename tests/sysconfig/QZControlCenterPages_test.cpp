// The control centre with its registered pages against the test server: the process's connection manager
// logged on to the test site, whose domain lists a second site as its child. Admin sees every folder, a user
// without the site manager's rights none of the site's; "Synchronize" reaches the domain manager; and the
// main window's F4 shows the tree with the test site, its folders and its child site.
#include "sysconfig/QZSysConfigModule.h"
#include "tests/shell/PageModules.h"
#include "sysconfig/QZControlCenterPages.h"

#include <QAction>
#include <QDialog>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QTest>

#include <cstdlib>

#include "shell/window/QZShellPages.h"
#include "sysconfig/QZControlCenter.h"
#include "sysconfig/sites/QZSiteCCI.h"
#include "sysconfig/sites/QZSiteClientsCCI.h"
#include "sysconfig/sites/QZSiteServersCCI.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"
#include "uikit/QZVirtualStringTree.h"
#include "testserver/QZTestSecurityManager.h"
#include "tests/shell/ShellFakes.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZControlCenterPages_test {
namespace {

// A map page that may refuse to be left (unsaved changes the operator keeps).
class MapFrame : public TQZPendingPageFrame {
  public:
    using TQZPendingPageFrame::TQZPendingPageFrame;
    bool Refuse = false;
    void CloseQuery(bool& canClose) override { canClose = !Refuse; }
};

const TGUID kHarbourID{0x0D0A2042, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

class ControlCenterSiteTest : public ConnectedManagerFixture {
  protected:
    ControlCenterSiteTest() { m_connectPrimaryOnSetUp = false; }
    void SetUp() override {
        ConnectedManagerFixture::SetUp();
        TQZTestSiteOptions harbour;
        harbour.SiteID = kHarbourID;
        harbour.Name = "Harbour";
        harbour.Description = "Child of the test site";
        m_child = std::make_unique<TQZTestSite>(harbour);
        m_child->Start();
        m_testSite->AddDomainSite(m_child.get());
        StartPageModuleUntil(m_installs, CreateSysConfigModule()); // the program's control centre
    }
    void TearDown() override {
        m_installs.Undo();
        ConnectedManagerFixture::TearDown();
        m_child.reset();
    }
    std::shared_ptr<TQZControlCenter> Centre() {
        return std::dynamic_pointer_cast<TQZControlCenter>(ControlCenter());
    }
    PControlCenterNode SiteNode(const TGUID& id) {
        return Centre()->FindNode(
            [&](const TQZControlCenterNode& n) { return n.Data.Kind == nkSite && n.Data.ComponentID == id; });
    }
    std::vector<std::string> PagesOf(PControlCenterNode site) {
        std::vector<std::string> paths;
        std::function<void(PControlCenterNode)> walk = [&](PControlCenterNode node) {
            for (auto& child : node->Children) {
                if (child->Data.Kind == nkSite) continue;
                paths.push_back(child->Data.TreePath);
                walk(child.get());
            }
        };
        walk(site);
        return paths;
    }
    // Connects the primary site; the centre builds its tree from the queued site change.
    PControlCenterNode ConnectAndWait() {
        ConnectPrimary();
        EXPECT_TRUE(qztest::WaitQt([&] { return SiteNode(m_testSite->SiteID()) != nullptr; }));
        return SiteNode(m_testSite->SiteID());
    }
    TQZTestInstalls m_installs;
    std::unique_ptr<TQZTestSite> m_child;
};

TEST_F(ControlCenterSiteTest, AdminSeesEveryFolderOfTheTestSiteAndItsChildSiteUnconnected) {
    QWidget panel;
    auto* frame = CreateSystemFrame(&panel);
    ASSERT_TRUE(Centre());
    EXPECT_EQ(Centre()->RootNode()->Children.size(), 0u);
    PControlCenterNode site = ConnectAndWait();
    ASSERT_TRUE(site);
    EXPECT_EQ(site->Data.Caption, "Test site");
    EXPECT_EQ(site->Data.ImageIndex, 0);
    EXPECT_EQ(PagesOf(site), (std::vector<std::string>{"Site",
                                                       "Site/Site",
                                                       "Site/Servers",
                                                       "Site/Clients",
                                                       "Domain",
                                                       "Security",
                                                       "Security/Roles",
                                                       "Security/Users",
                                                       "EventLog",
                                                       "Storage",
                                                       "StorageRuleManager",
                                                       "Devices",
                                                       "Devices/Cameras",
                                                       "Devices/LoadBalancing",
                                                       "Accessories",
                                                       "Accessories/MultiIOManager",
                                                       "Accessories/TrafficLogger",
                                                       "Alarm",
                                                       "Alarm/Detectors",
                                                       "Alarm/Partitions",
                                                       "Alarm/Actions",
                                                       "ConfigureMap"}));
    PControlCenterNode harbour = SiteNode(kHarbourID);
    ASSERT_TRUE(harbour);
    EXPECT_EQ(harbour->Parent, site);
    EXPECT_EQ(harbour->Data.ImageIndex, 1);
    EXPECT_TRUE(PagesOf(harbour).empty());

    // The event log's folder lists the site's two servers, the master first with its picture.
    PControlCenterNode eventLog =
        Centre()->FindNode([](const TQZControlCenterNode& n) { return n.Data.TreePath == "EventLog"; });
    ASSERT_TRUE(eventLog);
    Centre()->Expand(eventLog);
    ASSERT_EQ(eventLog->Children.size(), 2u);
    for (auto& child : eventLog->Children)
        EXPECT_FALSE(child->Data.Caption.empty());
    // Each server's entry of the event log and of the storage has its picture, the master's (image 1) too.
    PControlCenterNode storage =
        Centre()->FindNode([](const TQZControlCenterNode& n) { return n.Data.TreePath == "Storage"; });
    ASSERT_TRUE(storage);
    Centre()->Expand(storage);
    for (PControlCenterNode folder : {eventLog, storage}) {
        ASSERT_EQ(folder->Children.size(), 2u) << folder->Data.TreePath;
        int masters = 0;
        for (auto& child : folder->Children) {
            masters += child->Data.ImageIndex == 1;
            ASSERT_TRUE(child->Data.ImageList) << child->Data.Caption;
            EXPECT_LT(child->Data.ImageIndex, child->Data.ImageList->Count())
                << folder->Data.TreePath << "/" << child->Data.Caption << " has no picture";
        }
        EXPECT_EQ(masters, 1) << folder->Data.TreePath;
    }

    PControlCenterNode domain =
        Centre()->FindNode([](const TQZControlCenterNode& n) { return n.Data.TreePath == "Domain"; });
    ASSERT_TRUE(Centre()->SetFocusedNode(domain));
    EXPECT_TRUE(domain->Data.Available);
    EXPECT_EQ(Centre()->GetActiveControl()->parentWidget(), frame->ControlFramePanel);
    panel.resize(900, 640);
    frame->resize(900, 640);
    frame->SetTreePanelWidth(260);
    panel.show();
    QApplication::processEvents();
    SaveWidgetPng(&panel, "control-centre-admin");

    // "Synchronize" reaches the domain manager, then the tree is read again with the page reselected.
    MessageBoxScript boxes;
    Centre()->PreparePopupMenu(SiteNode(m_testSite->SiteID()));
    Centre()->SynchronizeAction->trigger();
    EXPECT_EQ(m_testSite->SynchronizeCount(), 1);
    EXPECT_TRUE(boxes.Boxes.empty());
    ASSERT_TRUE(Centre()->FocusedNode());
    EXPECT_EQ(Centre()->FocusedNode()->Data.TreePath, "Domain");
    m_testSite->SetSynchronizeError(true);
    Centre()->PreparePopupMenu(SiteNode(m_testSite->SiteID()));
    Centre()->SynchronizeAction->trigger();
    EXPECT_EQ(m_testSite->SynchronizeCount(), 2);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_NE(boxes.Boxes[0].Text.find("Synchronization failed."), std::string::npos) << boxes.Boxes[0].Text;
    delete frame;
    EXPECT_FALSE(ControlCenter());
}

TEST_F(ControlCenterSiteTest, AUserWithoutSiteManagerRightsSeesNoneOfTheSiteFolder) {
    m_testSite->Security().SetActingUser(kQZTestServerOperatorUserID);
    QWidget panel;
    auto* frame = CreateSystemFrame(&panel);
    PControlCenterNode site = ConnectAndWait();
    ASSERT_TRUE(site);
    EXPECT_EQ(PagesOf(site), (std::vector<std::string>{"Security", "Security/Users", "ConfigureMap"}));
    delete frame;
}

TEST_F(ControlCenterSiteTest, F4InTheMainWindowShowsTheSitesTree) {
    MessageBoxScript boxes;
    // The map page, as its folder will install it, with an action the main window passes keys to.
    int mapShortcuts = 0;
    QPointer<MapFrame> mapFrame;
    TQZTestInstalls installs;
    installs.KeepAt(&GetControlCenterRegistrationProc, &SetControlCenterRegistrationProc, crsConfigureMap);
    SetControlCenterRegistrationProc(crsConfigureMap, [&](IQZControlCenter& centre) {
        auto* frame = CreateControlFrame<MapFrame>(nullptr, "Map");
        mapFrame = frame;
        auto* action = new QAction("Add location", frame);
        action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
        QObject::connect(action, &QAction::triggered, [&] { ++mapShortcuts; });
        centre.RegisterItem(std::make_shared<TQZControlCenterControlFrameItem>(frame), "ConfigureMap", "Map",
                            frame->CCIImageList, 0, {"AllAccess/Map/View"});
    });
    ShellFakes fakes;
    fakes.Connection->DialogConnects =
        true; // the window's own connection (a double); the centre uses the manager
    InstallAlarmEventsAndSystemPages();
    MainFormFactories().EventViewPage = nullptr; // the Alarm Events page is not part of this test
    auto form = fakes.MakeForm(true);
    form->resize(1100, 700);
    form->show();
    QApplication::setActiveWindow(form.get());
    QApplication::processEvents();
    ConnectPrimary();
    QTest::keyClick(form.get(), Qt::Key_F4);
    if (form->Mode != mmSystemConfiguration)
        form->ControlCenterButtonAction->trigger(); // no key focus offscreen
    ASSERT_EQ(form->Mode, mmSystemConfiguration);
    ASSERT_TRUE(Centre());
    ASSERT_TRUE(qztest::WaitQt([&] { return SiteNode(m_testSite->SiteID()) && SiteNode(kHarbourID); }));
    EXPECT_EQ(Centre()->Tree()->model()->index(0, 0).data().toString(), "Sites");
    EXPECT_TRUE(Centre()->Tree()->isVisible());
    // Leaving the mode releases the page and coming back selects it again.
    PControlCenterNode devices =
        Centre()->FindNode([](const TQZControlCenterNode& n) { return n.Data.TreePath == "Devices"; });
    ASSERT_TRUE(Centre()->SetFocusedNode(devices));
    QApplication::processEvents();
    SaveWidgetPng(form.get(), "control-centre-main-window");
    form->LiveButtonAction->trigger();
    EXPECT_EQ(Centre()->FocusedNode(), nullptr);
    form->ControlCenterButtonAction->trigger();
    ASSERT_TRUE(Centre()->FocusedNode());
    EXPECT_EQ(Centre()->FocusedNode()->Data.TreePath, "Devices");

    // Keys reach the shown page's actions.
    EXPECT_FALSE(form->SystemPage->OfferShortcut(Qt::Key_L, Qt::ControlModifier))
        << "the Devices page has none";
    PControlCenterNode map =
        Centre()->FindNode([](const TQZControlCenterNode& n) { return n.Data.TreePath == "ConfigureMap"; });
    ASSERT_TRUE(map);
    ASSERT_TRUE(Centre()->SetFocusedNode(map));
    EXPECT_TRUE(form->SystemPage->OfferShortcut(Qt::Key_L, Qt::ControlModifier));
    EXPECT_FALSE(form->SystemPage->OfferShortcut(Qt::Key_K, Qt::ControlModifier));
    EXPECT_EQ(mapShortcuts, 1);

    // A page that refuses to be left keeps the mode and cancels a disconnect.
    ASSERT_TRUE(mapFrame);
    mapFrame->Refuse = true;
    form->LiveButtonAction->trigger();
    EXPECT_EQ(form->Mode, mmSystemConfiguration);
    ASSERT_TRUE(fakes.Connection->Connected);
    EXPECT_FALSE(form->Disconnect());
    EXPECT_TRUE(fakes.Connection->Connected);
    EXPECT_EQ(Centre()->FocusedNode(), map);
    mapFrame->Refuse = false;
    EXPECT_TRUE(form->Disconnect());
    EXPECT_EQ(Centre()->FocusedNode(), nullptr) << "released before the disconnect";
    form.reset();
}

TEST_F(ControlCenterSiteTest, TheSitePagesShowForTheNodesSiteAndASavedNameRenamesTheNode) {
    MessageBoxScript boxes;
    QWidget panel;
    auto* frame = CreateSystemFrame(&panel);
    PControlCenterNode site = ConnectAndWait();
    ASSERT_TRUE(site);
    const auto nodeAt = [&](const std::string& path) {
        return Centre()->FindNode([&](const TQZControlCenterNode& n) { return n.Data.TreePath == path; });
    };

    ASSERT_TRUE(Centre()->SetFocusedNode(nodeAt("Site/Servers")));
    auto* servers = qobject_cast<TQZSiteServersFrame*>(Centre()->GetActiveControl());
    ASSERT_TRUE(servers);
    EXPECT_EQ(servers->ControlVST->TotalCount(), 2);
    ASSERT_TRUE(Centre()->SetFocusedNode(nodeAt("Site/Clients")));
    auto* clients = qobject_cast<TQZSiteClientsFrame*>(Centre()->GetActiveControl());
    ASSERT_TRUE(clients);
    EXPECT_GE(clients->ControlVST->TotalCount(), 2) << "this client and the second one";

    ASSERT_TRUE(Centre()->SetFocusedNode(nodeAt("Site/Site")));
    auto* page = qobject_cast<TQZSiteFrame*>(Centre()->GetActiveControl());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->SiteNameEdit->text(), "Test site");
    page->SiteNameEdit->setText("Harbour front");
    page->MarkModified();
    page->SaveButton->click();
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_TRUE(qztest::WaitQt([&] {
        PControlCenterNode renamed = SiteNode(m_testSite->SiteID());
        return renamed && renamed->Data.Caption == "Harbour front";
    }));
    panel.resize(900, 560);
    frame->resize(900, 560);
    panel.show();
    QApplication::processEvents();
    SaveWidgetPng(&panel, "control-centre-site-page");
    delete frame;
}

// The X display going away ends the program through exit() from inside the event loop (Qt's connection to
// the display does so), here with a page's dialog open: the process's statics go while every window still
// stands and Qt's own statics are gone already. The program ends with the code it was given, not a crash.
TEST_F(ControlCenterSiteTest, AnExitFromInsideAPagesDialogEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto* panel = new QWidget; // the main window: exit() never takes it down
            CreateSystemFrame(panel);
            ConnectAndWait();
            Centre()->SetFocusedNode(Centre()->FindNode(
                [](const TQZControlCenterNode& n) { return n.Data.TreePath == "Site/Servers"; }));
            QDialog dialog(Centre()->GetActiveControl());
            QTimer::singleShot(0, [] { std::exit(3); });
            dialog.exec();
        },
        ::testing::ExitedWithCode(3), "");
}

// A label shows an "&" as the underline of its key only when it has a box to move to; without one the
// "&" stands in the text as it is ("E&nd time").
std::vector<std::string> LabelsShowingAmpersands(QWidget* root) {
    std::vector<std::string> found;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        const QString text = label->text();
        if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(text)) continue;
        bool accelerator = false;
        for (qsizetype i = 0; i + 1 < text.size(); ++i)
            if (text[i] == QLatin1Char('&')) {
                if (text[i + 1] != QLatin1Char('&')) accelerator = true;
                ++i;
            }
        if (accelerator && !label->buddy()) found.push_back(text.toStdString());
    }
    return found;
}

TEST_F(ControlCenterSiteTest, NoPageShowsTheAmpersandOfAnAccelerator) {
    MessageBoxScript boxes;
    QWidget panel;
    auto* frame = CreateSystemFrame(&panel);
    PControlCenterNode site = ConnectAndWait();
    ASSERT_TRUE(site);
    panel.resize(900, 640);
    frame->resize(900, 640);
    panel.show();
    int pages = 0;
    for (const std::string& path : PagesOf(site)) {
        PControlCenterNode node =
            Centre()->FindNode([&](const TQZControlCenterNode& n) { return n.Data.TreePath == path; });
        ASSERT_TRUE(node) << path;
        if (!Centre()->SetFocusedNode(node) || !Centre()->GetActiveControl()) continue;
        QApplication::processEvents();
        ++pages;
        for (const std::string& text : LabelsShowingAmpersands(Centre()->GetActiveControl()))
            ADD_FAILURE() << path << ": the label \"" << text << "\" shows its \"&\"";
    }
    EXPECT_GT(pages, 10);
    delete frame;
}

} // namespace

} // namespace QZControlCenterPages_test
