// The frames over a real site connection: a list page whose buttons and Save follow the rights the test
// server's "GetOwnUserRole" gives the logged-in user (through the site's security manager), and the server
// folder dialog browsing the test server's in-memory "DiskManager", both through the adapter from the site
// connection to what the frames need.
#include "uikit/QZFrameServices.h"

#include <QLabel>
#include <QTest>
#include <QTreeWidgetItem>

#include "foundation/QZMessagesHandler.h"
#include "sitecomponents/QZClientSecurityManager.h"
#include "testserver/QZTestDiskManager.h"
#include "testserver/QZTestSecurityManager.h"
#include "tests/sitecomponents/TestSiteConnection.h"
#include "tests/uikit/PageActionHandler.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZControlBarFrame.h"
#include "uikit/QZFolderSelectDialog.h"
#include "uikit/QZTreeView.h"

namespace QZFrameServices_test {
namespace {

// Add and Modify both lie below Servers/Change, so a grant of that branch covers the two of them
// but not View.
constexpr const char* kView = "AllAccess/SiteMgr/Servers/View";
constexpr const char* kAdd = "AllAccess/SiteMgr/Servers/Change/Add";
constexpr const char* kModify = "AllAccess/SiteMgr/Servers/Change/Modify";

// A minimal list page: three buttons each need a right, Help needs none, and Save needs kModify as
// well as a modified page.
class TSampleListPage : public TQZControlListManagerFrame {
  public:
    TSampleListPage(const std::string& caption, QWidget* parent)
        : TQZControlListManagerFrame(caption, parent) {
        // Empty handlers will do, as the test looks only at which actions are enabled. Help gets
        // none.
        for (auto* action : {Refresh, Add, Edit, Save})
            SetActionExecute(action, PageHandler(this, [] {}));
        Buttons = {AddActionButtonWithRight(Refresh, kView), AddActionButtonWithRight(Add, kAdd),
                   AddActionButtonWithRight(Edit, kModify), AddActionButton(Help)};
        SetSaveAction(Save, kModify);
    }
    // These initializers run after the base constructor and before this constructor's body, so
    // MainActionList can be their parent and the body can already wire them up.
    QAction* Refresh = new QAction("Refresh", MainActionList);
    QAction* Add = new QAction("Add", MainActionList);
    QAction* Edit = new QAction("Edit", MainActionList);
    QAction* Help = new QAction("Help", MainActionList);
    QAction* Save = new QAction("Save", MainActionList);
    std::vector<IQZToolBarButtonPtr> Buttons;
};

class FramesOverTheWireTest : public SiteComponentFixture {
  protected:
    // The program may have loaded the catalogue already (tests/comm/CommTestUtils.h): then it stays as it is.
    static void SetUpTestSuite() {
        s_loadedMessages = GetMessageCount() == 0;
        if (s_loadedMessages) InitMessages();
    }
    static void TearDownTestSuite() {
        // Only a catalogue loaded by this suite is released; one that was there before stays for
        // the tests that follow.
        if (s_loadedMessages) FinalizeMessages();
        s_loadedMessages = false;
    }
    inline static bool s_loadedMessages = false;
    void SetUp() override {
        // The base fixture goes first because the two test services register on its server.
        SiteComponentFixture::SetUp();
        m_security.Register(*m_server);
        m_disks.Register(*m_server);
    }
    void TearDown() override {
        // The site gives up its rights component before the base fixture takes the connection
        // down; m_rights keeps its own reference until it is replaced or the fixture is destroyed.
        m_site->RightsComponent.reset();
        SiteComponentFixture::TearDown();
    }
    // A fresh security manager (nothing cached) answering the site's right tests.
    void NewSecurityManager() {
        // Emptied first so that the manager of an earlier row, with the role it has cached, does
        // not stay among the site's components.
        m_site->Components.clear();
        m_rights = CreateSiteComponent<TQZClientSecurityManager>(m_site);
        m_site->RightsComponent = m_rights;
    }

    TQZTestSecurityManager m_security;
    TQZTestDiskManager m_disks;
    std::shared_ptr<TQZClientSecurityManager> m_rights;
};

} // namespace

TEST_F(FramesOverTheWireTest, ListPageFollowsTheRightsTheServerGivesTheUser) {
    // The rights given to the role, locally and globally, and the actions they should enable. In
    // the second row the grant of Servers/Change enables Add, Edit and Save, while Refresh stays
    // off because View lies outside that branch.
    struct Row {
        const char* name;
        std::vector<std::string> local, global;
        bool refresh, add, edit, save;
    } rows[] = {
        {"view and modify", {kView}, {kModify}, true, false, true, true},
        {"a branch above grants below", {}, {"AllAccess/SiteMgr/Servers/Change"}, false, true, true, true},
        {"view only", {kView}, {}, true, false, false, false},
        {"nothing", {}, {}, false, false, false, false},
    };
    for (const auto& row : rows) {
        m_security.SetRoleRights(kQZTestAdminRoleID, row.local, row.global);
        NewSecurityManager();
        // Read after the new manager is made and before the page exists, so the difference below
        // counts what this page's right tests cost.
        const int calls = m_security.OwnUserRoleCalls();
        auto* page = CreateControlFrame<TSampleListPage>(nullptr, "Servers");
        page->SetSiteConnectionProvider(FrameSiteConnectionProvider([this] { return m_site; }));
        page->resize(480, 300);
        page->show();
        for (const auto& button : page->Buttons)
            button->RefreshRight();
        page->RefreshRights();
        page->DoShow();
        EXPECT_EQ(row.refresh, page->Refresh->isEnabled()) << row.name;
        EXPECT_EQ(row.add, page->Add->isEnabled()) << row.name;
        EXPECT_EQ(row.edit, page->Edit->isEnabled()) << row.name;
        EXPECT_TRUE(page->Help->isEnabled()) << row.name << ": no right needed";
        EXPECT_FALSE(page->Save->isEnabled()) << row.name << ": nothing modified yet";
        // Save needs both conditions: in the "view only" row it stays disabled even after this.
        page->MarkModified();
        EXPECT_EQ(row.save, page->Save->isEnabled()) << row.name;
        // Several rights are tested for each page, yet the count rises by exactly one, because the
        // manager keeps the role it fetched.
        EXPECT_EQ(calls + 1, m_security.OwnUserRoleCalls()) << row.name << ": the role is fetched once";
        // Comparing addresses picks the first row, so one picture is saved.
        if (&row == &rows[0]) SaveWidgetPng(page, "SampleListPage");
        // The page was created without a parent, so the test deletes it, before the next row
        // replaces the manager it asked.
        delete page;
    }
}

TEST_F(FramesOverTheWireTest, FolderDialogBrowsesTheServersFolders) {
    const TGUID serverID = m_server->HostID();
    // The root node's text is looked up by server ID, so the name is entered under the test
    // server's own host ID.
    m_site->ServerNames = {{serverID, "Harbour-01"}};
    m_disks.AddDrive({"C", "System", 128849018880, "dtFixed"});
    m_disks.AddFolder("C:\\Video\\Archive\\2024");
    m_disks.AddFolder("C:\\Windows");

    TQZFolderSelectDialog dialog(CreateFrameSiteConnection(m_site), serverID);
    dialog.Folder = "C:\\Video\\Archive\\";
    dialog.FillTree();
    dialog.show();
    EXPECT_EQ("Harbour-01", dialog.RootNode()->text(0));
    ASSERT_NE(nullptr, dialog.DirectoryTree->currentItem());
    EXPECT_EQ("Archive", dialog.DirectoryTree->currentItem()->text(0));
    EXPECT_EQ("C:\\Video\\Archive\\", dialog.StatusPanel->text());
    EXPECT_EQ(serverID, m_site->LastServerID);
    // One call for the drives and one for the whole start path are enough to open the tree at
    // Archive. They are counted at the server, which shows that they crossed the connection.
    EXPECT_EQ(1, m_server->CallCount("GetDrives"));
    EXPECT_EQ(1, m_server->CallCount("GetFullDirectoryList"));
    SaveWidgetPng(&dialog, "FolderDialogOverTheWire");

    // No site connection, no adapter.
    EXPECT_EQ(nullptr, CreateFrameSiteConnection(nullptr));
    // The trailing parentheses call the returned provider, which has to turn a null site into a
    // null adapter.
    EXPECT_EQ(nullptr, FrameSiteConnectionProvider([] { return std::shared_ptr<IQZSiteConnection>(); })());
}

} // namespace QZFrameServices_test
