// The Security pages against the test site: the own password change (checks in order, digests only,
// read-only without the right), the one list page in its three modes (rights with descendant counts and
// no button rights, roles and users with their columns), the refusal of inherited rows before any dialog
// or question, the delete questions, and the mode taken from the tree path.
#include "sysconfig/QZSysConfigModule.h"
#include "tests/shell/PageModules.h"
#include "sysconfig/security/QZSecurityCCI.h"

#include <QAction>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/QZCrypto.h"
#include "foundation/QZDebugLog.h"
#include "sysconfig/QZControlCenter.h"
#include "sysconfig/QZControlCenterPages.h"
#include "sysconfig/sites/QZDomainCCI.h"
#include "sysconfig/security/QZSecurityDialogs.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"
#include "testserver/QZTestDomainAdmin.h"
#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZVirtualStringTree.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace QZSecurityCCI_test {
namespace {

// Drives the Security pages against the test site and checks the outcome in three places: the
// message boxes in m_boxes, the requests the site recorded, and what the page and the site hold
// afterwards. Connect has to run first, as it fills the site and logs on; a frame is then made,
// given its rights, shown, and worked through its fields or actions. The list tests share one
// frame class whose mode decides between rights, roles and users. The second fixture repeats the
// walk inside the program's control centre, where selecting a tree node picks the page and its
// mode.
class SecurityPageTest : public SitePageFixture {
  protected:
    // The administration content goes in before the logon, so the roles, users and rights exist by
    // the time the connection reads them. The rights pointer is handed on as it is; tests that
    // need the full pages leave it null.
    void Connect(const std::vector<std::string>* rights = nullptr) {
        m_testSite->Security().AddAdministrationContent();
        ConnectAs(rights);
    }
    // The frame gets no parent, so the returned pointer is its sole owner and the page is gone
    // when the test ends. Rights and rows are not loaded here; the caller does that with
    // RefreshRights and DoShow.
    template <class Frame> std::unique_ptr<Frame> MakeFrame() {
        std::unique_ptr<Frame> frame(CreateControlFrame<Frame>(nullptr, "Security"));
        Wire(frame.get());
        return frame;
    }
    // The mode is set first so that RefreshRights and DoShow already work for the wanted list. The
    // frame comes back with its rows loaded, ready for NodeNamed and SelectNamed.
    std::unique_ptr<TQZSecurityFrame> ListFrame(int32_t mode) {
        auto frame = MakeFrame<TQZSecurityFrame>();
        frame->SetMode(mode);
        frame->RefreshRights();
        frame->DoShow();
        return frame;
    }
    // Reads the cells from column 0 up to, but not including, the given count: 3 gives name,
    // description and the static/dynamic text in the rights list and leaves out column 3.
    static std::vector<std::string> Row(TQZSecurityFrame& frame, PVirtualNode node, int columns) {
        std::vector<std::string> texts;
        for (int column = 0; column < columns; ++column)
            texts.push_back(frame.ControlVST->Text(node, column));
        return texts;
    }
    // Walks the nodes in tree order and compares the whole text of column 0, so in the rights list
    // the name includes the count, as in "Domain (5)". The first match wins; null means no such
    // row, which the delete test uses to see that a row is gone.
    static PVirtualNode NodeNamed(TQZSecurityFrame& frame, const std::string& name) {
        for (PVirtualNode node = frame.ControlVST->GetFirst(); node; node = frame.ControlVST->GetNext(node))
            if (frame.ControlVST->Text(node, 0) == name) return node;
        return nullptr;
    }
    // Replaces the old selection instead of adding to it. The function returns void because
    // ASSERT_TRUE needs that; a missing name ends just this helper, and the calling test goes on
    // with what was selected so far.
    static void SelectNamed(TQZSecurityFrame& frame, const std::vector<std::string>& names) {
        frame.ControlVST->clearSelection();
        for (const std::string& name : names) {
            PVirtualNode node = NodeNamed(frame, name);
            ASSERT_TRUE(node) << name;
            frame.ControlVST->SetSelected(node, true);
        }
    }
};

// ---------------------------------------------------------------------------------------------------------
// Own password.

struct PasswordRow {
    const char* Old;
    const char* New;
    const char* Retyped;
    // The full text of the one box expected, compared exactly.
    const char* Error;
    // The object name of the field that must have the focus after the refusal, so that the user
    // can type on at the field in question.
    const char* Focus;
};

// The rows fix the order of the checks: old, new, retyped, then equality. In the second row the
// new password is empty and the retyped one is "x"; this is also a mismatch, but "Missing
// password." is expected, so the empty check has to come first.
TEST_F(SecurityPageTest, OwnPasswordChecksInOrderAndEmptiesTheNewFieldsOnAMismatch) {
    Connect();
    auto frame = MakeFrame<TQZSecurityMainFrame>();
    frame->RefreshRights();
    frame->DoShow();
    frame->show();
    const std::vector<PasswordRow> rows{
        {"", "", "", "Missing password.", "OldPasswordEdit"},
        {"old", "", "x", "Missing password.", "NewPasswordEdit"},
        {"old", "x", "", "Missing password.", "NewPassword2Edit"},
        {"old", "new1", "new2", "The password fields are not equal.\r\nFill in the password fields again.",
         "NewPasswordEdit"},
    };
    // The mismatch row must stay last: the checks after the loop read the fields as that row left
    // them, and a later row would overwrite them.
    for (const PasswordRow& row : rows) {
        m_boxes.Boxes.clear();
        frame->OldPasswordEdit->setText(row.Old);
        frame->NewPasswordEdit->setText(row.New);
        frame->NewPassword2Edit->setText(row.Retyped);
        frame->Save();
        ASSERT_EQ(m_boxes.Boxes.size(), 1u) << row.Error;
        EXPECT_EQ(m_boxes.Boxes[0].Text, row.Error);
        // The frame's own focusWidget() gives the child that last asked for the focus, so the
        // check does not depend on the test window being the active one.
        ASSERT_TRUE(frame->focusWidget()) << row.Error;
        EXPECT_EQ(frame->focusWidget()->objectName().toStdString(), row.Focus) << row.Error;
    }
    // The mismatch emptied both new fields and kept the old one.
    EXPECT_EQ(frame->OldPasswordEdit->text(), "old");
    EXPECT_TRUE(frame->NewPasswordEdit->text().isEmpty());
    EXPECT_TRUE(frame->NewPassword2Edit->text().isEmpty());
    // Counts over all the rows above: none of the four refusals may reach the server.
    EXPECT_TRUE(m_testSite->Security().Requests("ChangeOwnPassword").empty());
}

// Two saves in a row, first refused and then accepted. The second one depends on what the first
// left in the fields, so the two parts cannot be swapped or split.
TEST_F(SecurityPageTest, OwnPasswordTravelsAsDigestsAndAFailureKeepsTheFields) {
    Connect();
    auto frame = MakeFrame<TQZSecurityMainFrame>();
    frame->RefreshRights();
    frame->DoShow();
    // A wrong old password: the server refuses, the fields stay.
    frame->OldPasswordEdit->setText("wrong");
    frame->NewPasswordEdit->setText("n3w-secret");
    frame->NewPassword2Edit->setText("n3w-secret");
    frame->DoSave();
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Type, mtError);
    EXPECT_EQ(frame->OldPasswordEdit->text(), "wrong");
    EXPECT_EQ(frame->NewPasswordEdit->text(), "n3w-secret");
    EXPECT_EQ(frame->NewPassword2Edit->text(), "n3w-secret");

    m_boxes.Boxes.clear();
    // Just the old password is typed again. The new one is still there from the refused attempt,
    // so the success below also shows that the refusal kept it.
    frame->OldPasswordEdit->setText(QString::fromStdString(m_testSite->AdminPassword()));
    frame->Save();
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "Password successfully changed for user 'admin'");
    EXPECT_EQ(m_boxes.Boxes[0].Type, mtInformation);
    for (QLineEdit* edit : {frame->OldPasswordEdit, frame->NewPasswordEdit, frame->NewPassword2Edit})
        EXPECT_TRUE(edit->text().isEmpty());
    const auto requests = m_testSite->Security().Requests("ChangeOwnPassword");
    // The refused attempt was sent as well, so there are two requests, and index 1 is the accepted
    // one.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]->GetString("OldPassword", ""), TQZRMD160::Hash(m_testSite->AdminPassword()));
    EXPECT_EQ(requests[1]->GetString("NewPassword", ""), TQZRMD160::Hash("n3w-secret"));
    // The site stores the digest it was sent: the same RMD-160 value is in the request and in the
    // user's record.
    EXPECT_EQ(m_testSite->Security().PasswordDigest(kQZTestServerAdminUserID), TQZRMD160::Hash("n3w-secret"));
    // The page's saved state holds no password.
    IQZDataPtr state = frame->SaveStateToQZData();
    // The successful save emptied the fields, so a password is typed again; without it the state
    // could not contain one and the search below would prove nothing.
    frame->NewPasswordEdit->setText("n3w-secret");
    state = frame->SaveStateToQZData();
    // Joins the string items of the saved state, so one search covers them all. The type is asked
    // first, so that GetStringByIndex is called for string items alone.
    std::string bytes;
    for (int32_t i = 0; i < state->GetCount(); ++i)
        if (state->GetDataTypeByIndex(i) == dtString) bytes += state->GetStringByIndex(i);
    EXPECT_EQ(bytes.find("n3w-secret"), std::string::npos);
}

TEST_F(SecurityPageTest, OwnPasswordIsReadOnlyWithoutThePasswordRight) {
    // A right to view users but not to change passwords: the page opens, its three fields are
    // read-only and there is nothing to save.
    const std::vector<std::string> rights{"AllAccess/Security/Users/View"};
    Connect(&rights);
    auto frame = MakeFrame<TQZSecurityMainFrame>();
    frame->RefreshRights();
    frame->DoShow();
    for (QLineEdit* edit : {frame->OldPasswordEdit, frame->NewPasswordEdit, frame->NewPassword2Edit})
        EXPECT_TRUE(edit->isReadOnly()) << edit->objectName().toStdString();
    EXPECT_FALSE(frame->HasRightForSave());

    const std::vector<std::string> granted{"AllAccess/Security/Users/Change/Password"};
    m_testSite->Security().SetRoleRights(kQZTestOperatorRoleID, granted, {});
    // The role was changed on the site, behind the client's back. The client has to load its own
    // role again before RefreshRights, otherwise the page would be judged by the rights read at
    // logon.
    GetSecurityManager(m_site)->LoadOwnUserRole();
    frame->RefreshRights();
    for (QLineEdit* edit : {frame->OldPasswordEdit, frame->NewPasswordEdit, frame->NewPassword2Edit})
        EXPECT_FALSE(edit->isReadOnly()) << edit->objectName().toStdString();
    frame->resize(460, 220);
    SaveWidgetPng(frame.get(), "security-own-password");
}

// ---------------------------------------------------------------------------------------------------------
// The list page.

TEST_F(SecurityPageTest, RightsModeCountsDescendantsAndLeavesTheButtonsWithoutRights) {
    // The number after a name counts the whole subtree, not just the direct children: Domain has
    // three sub-rights and one of these has two more, 3 + 2 = 5.
    Connect();
    auto frame = ListFrame(TQZSecurityFrame::smRights);
    PVirtualNode domain = NodeNamed(*frame, "Domain (5)");
    ASSERT_TRUE(domain) << "three sub-rights, one with two of its own";
    EXPECT_EQ(Row(*frame, domain, 3),
              (std::vector<std::string>{"Domain (5)", "Managing Domain configuration", "Static"}))
        << "the registry's description over the server's";
    PVirtualNode camera = NodeNamed(*frame, "Camera 1");
    ASSERT_TRUE(camera) << "the list shows dynamic rights";
    EXPECT_EQ(frame->ControlVST->Text(camera, 2), "Dynamic");
    EXPECT_TRUE(frame->ControlVST->Expanded(NodeNamed(*frame, "Cameras (2)")));
    EXPECT_EQ(frame->ControlVST->Column(0).Text, "Name");
    EXPECT_EQ(frame->ControlVST->Column(2).Text, "Dynamic");
    // Column 3 is hidden here but used by the other modes of the same tree, where it shows Local
    // or Global. The columns therefore have to be set again for each mode.
    EXPECT_FALSE(IsVSTColumnVisible(frame->ControlVST, 3));
    // An empty right ID does not disable a button by itself: Refresh has one too and stays enabled
    // below, while Add, Edit and Delete are off in this mode.
    for (const IQZToolBarButtonPtr& button :
         {frame->RefreshButton, frame->AddButton, frame->EditButton, frame->DeleteButton})
        EXPECT_EQ(button->GetRightID(), "");
    EXPECT_TRUE(frame->RefreshAction->isEnabled());
    EXPECT_FALSE(frame->AddAction->isEnabled());
    EXPECT_FALSE(frame->EditAction->isEnabled());
    EXPECT_FALSE(frame->DeleteAction->isEnabled());
    frame->resize(640, 560);
    SaveWidgetPng(frame.get(), "security-rights");
}

TEST_F(SecurityPageTest, RolesAndUsersListTheirColumns) {
    Connect();
    auto roles = ListFrame(TQZSecurityFrame::smRoles);
    // Four roles, own and inherited together: inherited rows are listed like the others and are
    // refused only when one is to be edited or deleted.
    EXPECT_EQ(roles->ControlVST->TotalCount(), 4);
    EXPECT_EQ(Row(*roles, NodeNamed(*roles, "Guards"), 4),
              (std::vector<std::string>{"Guards", "Watch the cameras", "Own", "Local"}));
    EXPECT_EQ(
        Row(*roles, NodeNamed(*roles, "Regional supervisors"), 4),
        (std::vector<std::string>{"Regional supervisors", "From the parent site", "Inherited", "Global"}));
    EXPECT_EQ(roles->ControlVST->Column(3).Text, "Role type");
    EXPECT_EQ(roles->AddButton->GetRightID(), "AllAccess/Security/Roles/Change/Add");
    EXPECT_EQ(roles->EditButton->GetNoSelectionMessage(), "You have to select a role before editing.");
    roles->resize(640, 300);
    SaveWidgetPng(roles.get(), "security-roles");

    // A second frame of the same class beside the roles frame; the titles, rights and messages of
    // one must not leak into the other.
    auto users = ListFrame(TQZSecurityFrame::smUsers);
    EXPECT_EQ(users->ControlVST->TotalCount(), 4);
    EXPECT_EQ(Row(*users, NodeNamed(*users, "regional"), 5),
              (std::vector<std::string>{"regional", "Regional supervisor", "Inherited", "Global",
                                        "Regional supervisors"}));
    EXPECT_EQ(Row(*users, NodeNamed(*users, "guard"), 5),
              (std::vector<std::string>{"guard", "Night guard", "Own", "Local", "Guards"}));
    EXPECT_EQ(users->ControlVST->Column(4).Text, "Role");
    EXPECT_EQ(users->DeleteButton->GetNoSelectionMessage(), "You have to select a user before deleting.");
    users->resize(760, 300);
    SaveWidgetPng(users.get(), "security-users");

    // Edit and Delete need a row, and say which kind.
    const std::vector<std::pair<TQZSecurityFrame*, std::vector<std::pair<QAction*, std::string>>>> needRows{
        {roles.get(),
         {{roles->EditAction, "You have to select a role before editing."},
          {roles->DeleteAction, "You have to select a role before deleting."}}},
        {users.get(),
         {{users->EditAction, "You have to select a user before editing."},
          {users->DeleteAction, "You have to select a user before deleting."}}}};
    // The plain frame and action pointers in the table stay valid because roles and users own the
    // frames until the end of the test.
    for (const auto& [frame, actions] : needRows) {
        frame->ControlVST->clearSelection();
        for (const auto& [action, message] : actions) {
            m_boxes.Boxes.clear();
            ExecuteAction(action);
            ASSERT_EQ(m_boxes.Boxes.size(), 1u) << message;
            EXPECT_EQ(m_boxes.Boxes[0].Text, message);
        }
    }
    // Edit without a row stops at its message and does not ask the site for a role.
    EXPECT_TRUE(m_testSite->Security().Requests("GetRole").empty());

    // Hiding the page drops its rows, 4 to 0, so this has to come after the checks that read them.
    users->DoHide();
    EXPECT_EQ(users->ControlVST->TotalCount(), 0);
}

TEST_F(SecurityPageTest, AnInheritedUserIsRefusedBeforeAnyDialog) {
    Connect();
    auto users = ListFrame(TQZSecurityFrame::smUsers);
    SelectNamed(*users, {"regional"});
    // The row is focused as well as selected, so the refusal is about this user whichever of the
    // two the action goes by.
    users->ControlVST->SetFocusedNode(NodeNamed(*users, "regional"));
    ExecuteAction(users->EditAction);
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "Cannot edit inherited user (regional).");
    EXPECT_TRUE(m_testSite->Security().Requests("GetUser").empty()) << "no dialog was loaded";
}

// Guards is an own role and can be deleted alone, as the next test does. One inherited role in the
// selection refuses the whole of it, and nothing is deleted in part.
TEST_F(SecurityPageTest, DeletingASelectionWithAnInheritedRoleDeletesNothing) {
    Connect();
    auto roles = ListFrame(TQZSecurityFrame::smRoles);
    SelectNamed(*roles, {"Guards", "Regional supervisors"});
    ExecuteAction(roles->DeleteAction);
    ASSERT_EQ(m_boxes.Boxes.size(), 1u) << "refused before the question";
    EXPECT_EQ(m_boxes.Boxes[0].Text, "Cannot delete inherited role (Regional supervisors).");
    EXPECT_TRUE(m_testSite->Security().Requests("DeleteRoles").empty());
    EXPECT_TRUE(m_testSite->Security().HasRole(kQZTestGuardsRoleID));
}

struct DeleteRow {
    int32_t Mode;
    // One name gives the question in the singular with the name in it, two give the plural without
    // names.
    std::vector<std::string> Selected;
    const char* Question;
    // The request name under which the site records the deletion; it differs per row, so the
    // counts of one row do not disturb the other.
    const char* Proc;
};

// Both rows run on one connection and the deletions add up. The Guards role goes first, and the
// user "guard", who has that role, must still be listed for the second row.
TEST_F(SecurityPageTest, DeleteAsksOneOrSeveralRowsQuestionAndSendsTheIDs) {
    const std::vector<DeleteRow> rows{
        {TQZSecurityFrame::smRoles,
         {"Guards"},
         "Are you sure you want to delete the selected role (Guards)?",
         "DeleteRoles"},
        {TQZSecurityFrame::smUsers,
         {"guard", "operator"},
         "Are you sure you want to delete the selected users?",
         "DeleteUsers"},
    };
    Connect();
    for (const DeleteRow& row : rows) {
        auto frame = ListFrame(row.Mode);
        // No: nothing is sent.
        m_boxes.Boxes.clear();
        SelectNamed(*frame, row.Selected);
        m_boxes.Answers = {mrNo};
        ExecuteAction(frame->DeleteAction);
        ASSERT_EQ(m_boxes.Boxes.size(), 1u) << row.Question;
        EXPECT_EQ(m_boxes.Boxes[0].Text, row.Question);
        EXPECT_TRUE(m_testSite->Security().Requests(row.Proc).empty());
        // Yes: the IDs as unnamed GUID items, then the list is read again.
        m_boxes.Answers = {mrYes};
        // No new selection is made: answering No has to leave the rows selected, or this second
        // run would have nothing to delete.
        ExecuteAction(frame->DeleteAction);
        const auto requests = m_testSite->Security().Requests(row.Proc);
        // One request carries the whole selection: one item for the role, two for the users, but
        // never a request per row.
        ASSERT_EQ(requests.size(), 1u) << row.Proc;
        IQZDataPtr items = requests[0]->GetQZData("DeleteItems");
        ASSERT_EQ(items->GetCount(), int32_t(row.Selected.size()));
        EXPECT_EQ(items->GetName(0), "");
        EXPECT_EQ(items->GetDataTypeByIndex(0), dtGUID);
        for (const std::string& name : row.Selected)
            EXPECT_FALSE(NodeNamed(*frame, name)) << name << " refreshed away";
    }
    EXPECT_FALSE(m_testSite->Security().HasRole(kQZTestGuardsRoleID));
    EXPECT_FALSE(m_testSite->Security().HasUser(kQZTestGuardUserID));
    EXPECT_FALSE(m_testSite->Security().HasUser(kQZTestServerOperatorUserID));
}

// The page does not know this rule itself: it asks, sends, and shows the server's text in a second
// box. The user and the row both have to survive.
TEST_F(SecurityPageTest, DeletingTheLoggedOnUserIsRefusedByTheServerAndShown) {
    Connect();
    auto users = ListFrame(TQZSecurityFrame::smUsers);
    SelectNamed(*users, {"admin"});
    m_boxes.Answers = {mrYes};
    ExecuteAction(users->DeleteAction);
    ASSERT_EQ(m_boxes.Boxes.size(), 2u) << "the question, then the server's refusal";
    EXPECT_EQ(m_boxes.Boxes[1].Text, "You cannot delete yourself (admin).");
    EXPECT_TRUE(m_testSite->Security().HasUser(kQZTestServerAdminUserID));
    EXPECT_TRUE(NodeNamed(*users, "admin"));
}

TEST_F(SecurityPageTest, TheItemTakesItsModeFromTheTreePath) {
    Connect();
    TQZSecurityControlCenterItem item(CreateControlFrame<TQZSecurityFrame>(nullptr, "Security"));
    // The item was built with a TQZSecurityFrame one line above, so the static cast is valid.
    auto* frame = static_cast<TQZSecurityFrame*>(item.GetControl());
    // The provider reads m_site when it is called and does not keep a copy from now.
    frame->SetSiteConnectionProvider(
        FrameSiteConnectionProvider([this]() -> std::shared_ptr<IQZSiteConnection> { return m_site; }));
    QWidget host;
    // The order matters: an unknown path leaves the mode alone, so "Security/Other" expects
    // smUsers just because the Users row ran before it.
    const std::vector<std::pair<std::string, int32_t>> rows{
        {"Security/Rights", TQZSecurityFrame::smRights},
        {"Security/Roles", TQZSecurityFrame::smRoles},
        {"Security/Users", TQZSecurityFrame::smUsers},
        {"Security/Other", TQZSecurityFrame::smUsers}, // left as it was
    };
    for (const auto& [path, mode] : rows) {
        // One item and one frame serve all the paths, each Activate being closed by a Deactivate.
        // Activate alone must set the mode and load the rows; the test calls neither SetMode nor
        // DoShow.
        item.Activate(m_site, path, &host);
        EXPECT_EQ(frame->Mode(), mode) << path;
        if (path == "Security/Users") {
            EXPECT_EQ(frame->ControlVST->TotalCount(), 4) << "refreshed for the node's site";
        }
        item.Deactivate();
    }
}

// ---------------------------------------------------------------------------------------------------------
// The pages in the control centre of the program, against the test site.

class SecurityInControlCentreTest : public ConnectedManagerFixture {
  protected:
    // Set in the constructor because the base's SetUp runs later and would otherwise connect at
    // once. The test connects itself, after the control centre and its frame exist.
    SecurityInControlCentreTest() { m_connectPrimaryOnSetUp = false; }
    // The base goes first, as it provides m_testSite. The content and the domain with its
    // long-named child site must be in place before the test connects and the tree is built.
    void SetUp() override {
        ConnectedManagerFixture::SetUp();
        m_testSite->Security().AddAdministrationContent();
        m_admin = std::make_unique<TQZTestDomainAdmin>(*m_testSite);
        m_admin->SetLongNamesSite(true);
        StartPageModuleUntil(m_installs, CreateSysConfigModule()); // the program's control centre
    }
    // The module installs are undone while the base's connection parts still exist, and m_admin
    // goes last, so it is still there while the base tears down.
    void TearDown() override {
        m_installs.Undo();
        ConnectedManagerFixture::TearDown();
        m_admin.reset();
    }
    // Gives null if the installed control centre is of another class.
    std::shared_ptr<TQZControlCenter> Centre() {
        return std::dynamic_pointer_cast<TQZControlCenter>(ControlCenter());
    }
    // Compares the full tree path and gives null while the node does not exist yet, which the wait
    // below relies on. The node is looked up anew for each step, so no pointer is kept across tree
    // changes.
    PControlCenterNode NodeAt(const std::string& path) {
        return Centre()->FindNode([&](const TQZControlCenterNode& n) { return n.Data.TreePath == path; });
    }
    TQZTestInstalls m_installs;
    std::unique_ptr<TQZTestDomainAdmin> m_admin;
};

TEST_F(SecurityInControlCentreTest, TheSecurityAndDomainNodesShowTheirPagesForTheTestSite) {
    MessageBoxScript boxes;
    QWidget panel;
    auto* frame = CreateSystemFrame(&panel);
    panel.resize(1000, 560);
    frame->resize(1000, 560);
    frame->SetTreePanelWidth(240);
    panel.show();
    ConnectPrimary();
    // The nodes come after the connection, through the event loop. The wait may also end without
    // the node, so the ASSERT after it decides.
    qztest::WaitQt([&] { return NodeAt("Domain") != nullptr; });
    ASSERT_TRUE(NodeAt("Domain"));

    ASSERT_TRUE(Centre()->SetFocusedNode(NodeAt("Security/Users")));
    auto* users = qobject_cast<TQZSecurityFrame*>(Centre()->GetActiveControl());
    ASSERT_TRUE(users);
    EXPECT_EQ(users->Mode(), TQZSecurityFrame::smUsers);
    EXPECT_EQ(users->ControlVST->TotalCount(), 4);
    // Lets pending layout and paint events run, so that the picture shows the finished page.
    QApplication::processEvents();
    SaveWidgetPng(&panel, "control-centre-security-users");

    ASSERT_TRUE(Centre()->SetFocusedNode(NodeAt("Security/Roles")));
    // The same pointer is expected: Users and Roles share one frame and only its mode changes,
    // whereas "Security" and "Domain" below have frames of other classes.
    EXPECT_EQ(qobject_cast<TQZSecurityFrame*>(Centre()->GetActiveControl()), users)
        << "one page for the paths";
    EXPECT_EQ(users->Mode(), TQZSecurityFrame::smRoles);
    EXPECT_EQ(users->ControlVST->TotalCount(), 4);

    ASSERT_TRUE(Centre()->SetFocusedNode(NodeAt("Security")));
    auto* own = qobject_cast<TQZSecurityMainFrame*>(Centre()->GetActiveControl());
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->OldPasswordEdit->isReadOnly());

    ASSERT_TRUE(Centre()->SetFocusedNode(NodeAt("Domain")));
    auto* domain = qobject_cast<TQZDomainFrame*>(Centre()->GetActiveControl());
    ASSERT_TRUE(domain);
    QApplication::processEvents();
    ASSERT_TRUE(domain->Domain());
    EXPECT_EQ(domain->Domain()->ID(), m_testSite->SiteID());
    // The single child is the long-names site that SetUp switched on.
    ASSERT_EQ(domain->Domain()->DrawChildren().size(), 1u);
    EXPECT_EQ(domain->Domain()->DrawChildren()[0]->ID(), kQZTestLongNamesSiteID);
    SaveWidgetPng(&panel, "control-centre-domain");
    // The whole walk through the nodes must pass without a message box.
    EXPECT_TRUE(boxes.Boxes.empty());
    // The frame goes before the panel and before TearDown undoes the installs. Deleting a child
    // takes it out of its parent, so the panel does not delete it again.
    delete frame;
}

} // namespace

} // namespace QZSecurityCCI_test
