// The role and user dialogs against the test site: the rights trees' check rules and what the role
// dialogs send, an inherited role's disabled fields, the user dialogs' key, placeholder and role boxes, and
// both dialogs' checks in order as one table.
#include "sysconfig/security/QZSecurityDialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/QZCrypto.h"
#include "sysconfig/security/QZSecurityCCI.h"
#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZVirtualStringTree.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace QZSecurityDialogs_test {
namespace {

// Runs the role and user dialogs and checks what they show and what they send. Most tests built on
// the fixture register a handler with WhenShown, then open the dialog through its Show function;
// the handler fills in and clicks the live form, and once the call returns the test reads the
// requests the test site recorded. Tests of tree or combo box rules build a dialog on the stack
// and call it directly. The closing table test needs no site and calls Validate on forms it fills
// itself. Rights are looked up by their ID path, so no test depends on row positions.
class SecurityDialogsTest : public SitePageFixture {
  protected:
    // The administration content goes in before the connection, so whatever the client reads while
    // connecting already finds it.
    void SetUp() override {
        SitePageFixture::SetUp();
        m_testSite->Security().AddAdministrationContent();
        ConnectAs();
    }
    std::shared_ptr<TQZClientSecurityManager> Security() { return GetSecurityManager(m_site); }
    // Walks the whole tree and compares IDs, skipping nodes without a record or without a right.
    // Returns null when no node matches, which the tests also use to prove that a right is absent
    // from a tree.
    static PVirtualNode RightNode(TQZVirtualStringTree* tree, const std::string& rightID) {
        for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node)) {
            const TRightVSTItem* item = GetVSTRecord<TRightVSTItem>(node);
            if (item && item->Right && item->Right->GetRightID() == rightID) return node;
        }
        return nullptr;
    }
    // Keeps the order of the list, so comparing the result with a vector checks the order of the
    // sent rights as well as their presence.
    static std::vector<std::string> Strings(const IQZDataPtr& list) {
        std::vector<std::string> values;
        for (int32_t i = 0; i < list->GetCount(); ++i)
            values.push_back(list->GetStringByIndex(i));
        return values;
    }
    // A right missing from the tree yields -1, so the comparison fails with a readable value
    // instead of dereferencing null.
    static TCheckState State(TQZVirtualStringTree* tree, const std::string& rightID) {
        PVirtualNode node = RightNode(tree, rightID);
        return node ? node->CheckState : TCheckState(-1);
    }
};

// ---------------------------------------------------------------------------------------------------------

TEST_F(SecurityDialogsTest, CheckingTurnsUncheckedSubRightsMixedAndOnlyCheckedIDsCount) {
    TQZSecurityRoleDialog dialog;
    // The trees are built from the manager passed in, so its rights are loaded first.
    Security()->LoadRights();
    dialog.BuildTrees(*Security());
    TQZVirtualStringTree* tree = dialog.LocalVST;
    PVirtualNode domain = RightNode(tree, "AllAccess/Domain");
    ASSERT_TRUE(domain);
    // Sets one sub-right before its parent is checked, so the next step meets both kinds of
    // children: Change already checked, View and Synchronize not.
    tree->SetCheckState(RightNode(tree, "AllAccess/Domain/Change"), csCheckedNormal);
    tree->DoUserCheck(domain, csCheckedNormal);
    EXPECT_EQ(State(tree, "AllAccess/Domain"), csCheckedNormal);
    EXPECT_EQ(State(tree, "AllAccess/Domain/View"), csMixedNormal);
    EXPECT_EQ(State(tree, "AllAccess/Domain/Synchronize"), csMixedNormal);
    EXPECT_EQ(State(tree, "AllAccess/Domain/Change"), csCheckedNormal)
        << "a checked sub-right keeps its state";
    EXPECT_EQ(State(tree, "AllAccess/Domain/Change/Add"), csMixedNormal);
    // Five of the rights examined above are checked or mixed, but just the two checked ones are
    // listed. View, Synchronize and Change/Add are left out because a checked ancestor already
    // grants them.
    EXPECT_EQ(CheckedRightIDs(tree),
              (std::vector<std::string>{"AllAccess/Domain", "AllAccess/Domain/Change"}));

    // A sub-right granted through its parent cannot be unchecked by itself.
    tree->DoUserCheck(RightNode(tree, "AllAccess/Domain/View"), csUncheckedNormal);
    EXPECT_EQ(State(tree, "AllAccess/Domain/View"), csMixedNormal);

    // Unchecking the parent frees its mixed sub-rights; a checked one keeps its own subtree.
    tree->DoUserCheck(domain, csUncheckedNormal);
    // View had Domain as its checked ancestor and falls back to unchecked. Change/Add stays mixed
    // because Change, still checked, sits between it and Domain.
    EXPECT_EQ(State(tree, "AllAccess/Domain/View"), csUncheckedNormal);
    EXPECT_EQ(State(tree, "AllAccess/Domain/Change"), csCheckedNormal);
    EXPECT_EQ(State(tree, "AllAccess/Domain/Change/Add"), csMixedNormal);

    // The inheritable tree has no dynamic rights; the local one has them.
    EXPECT_TRUE(RightNode(dialog.LocalVST, "AllAccess/CameraMgr/Camera/1"));
    EXPECT_FALSE(RightNode(dialog.GlobalVST, "AllAccess/CameraMgr/Camera/1"));
    // The parent right is present, so the failed lookup above concerns the single camera and not a
    // missing branch.
    EXPECT_TRUE(RightNode(dialog.GlobalVST, "AllAccess/CameraMgr"));
}

// The handler is registered before the dialog is opened, because ShowAddRoleDialog returns only
// after the handler has clicked OK. Everything sent is therefore checked after that call.
TEST_F(SecurityDialogsTest, AddRoleSendsANewKeyTheFieldsAndTheCheckedRightsInTreeOrder) {
    WhenShown<TQZDialogForm>([](TQZDialogForm* shown) {
        // The cast holds because the form class handed to ShowAddRoleDialog below is
        // TQZSecurityRoleDialog.
        auto* dialog = static_cast<TQZSecurityRoleDialog*>(shown);
        EXPECT_EQ(dialog->windowTitle(), "Add Role");
        EXPECT_EQ(dialog->ObjectTypeComboBox->currentText(), "Local");
        EXPECT_EQ(dialog->focusWidget(), dialog->RoleNameEdit);
        dialog->RoleNameEdit->setText("Night shift");
        dialog->DescriptionEdit->setText("Cameras at night");
        // The user right is checked first and Map second, the reverse of the order expected in the
        // request. This shows that the list follows the tree and not the order of the clicks.
        dialog->LocalVST->DoUserCheck(RightNode(dialog->LocalVST, "AllAccess/Security/Users/View"),
                                      csCheckedNormal);
        dialog->LocalVST->DoUserCheck(RightNode(dialog->LocalVST, "AllAccess/Map"), csCheckedNormal);
        dialog->GlobalVST->DoUserCheck(RightNode(dialog->GlobalVST, "AllAccess/Domain/View"),
                                       csCheckedNormal);
        dialog->resize(640, 480);
        SaveWidgetPng(dialog, "security-add-role");
        dialog->OKButton->click();
    });
    IQZDialogCommunicatorPtr communicator =
        ShowAddRoleDialog(DialogFormClass<TQZSecurityRoleDialog>("TQZSecurityRoleDialog"), Security());
    ASSERT_TRUE(communicator->GetModalOK());
    const auto requests = m_testSite->Security().Requests("AddRole");
    ASSERT_EQ(requests.size(), 1u);
    const IQZDataPtr& sent = requests[0];
    EXPECT_FALSE(IsNullGUID(sent->GetGUIDOrNull("RoleID")));
    EXPECT_EQ(sent->GetString("Name", ""), "Night shift");
    EXPECT_EQ(sent->GetString("Description", ""), "Cameras at night");
    // The box displays "Local", while the request carries the enumerator's name.
    EXPECT_EQ(sent->GetString("ObjectType", ""), "otLocal");
    EXPECT_EQ(Strings(sent->GetQZData("LocalRights")),
              (std::vector<std::string>{"AllAccess/Map", "AllAccess/Security/Users/View"}));
    EXPECT_EQ(Strings(sent->GetQZData("GlobalRights")), (std::vector<std::string>{"AllAccess/Domain/View"}));
    // The site knows the role under the very key the client sent, so the key made by the dialog is
    // the one in use afterwards.
    EXPECT_TRUE(m_testSite->Security().HasRole(sent->GetGUIDOrNull("RoleID")));
    EXPECT_TRUE(m_boxes.Boxes.empty());
}

// The role is opened by its ID and saved with one more local right. The request must hold the old
// rights plus the new one, and the rights from the disabled tree must survive the round trip.
TEST_F(SecurityDialogsTest,
       EditRoleChecksAndShowsTheListedRightsAndAnInheritedRoleKeepsOnlyLocalRightsEditable) {
    WhenShown<TQZDialogForm>([](TQZDialogForm* shown) {
        auto* dialog = static_cast<TQZSecurityRoleDialog*>(shown);
        EXPECT_EQ(dialog->windowTitle(), "Edit Role");
        EXPECT_EQ(dialog->RoleNameEdit->text(), "Regional supervisors");
        EXPECT_EQ(dialog->ObjectTypeComboBox->currentText(), "Global");
        EXPECT_FALSE(dialog->RoleNameEdit->isEnabled());
        EXPECT_FALSE(dialog->DescriptionEdit->isEnabled());
        EXPECT_FALSE(dialog->GlobalVST->isEnabled());
        EXPECT_TRUE(dialog->LocalVST->isEnabled());
        EXPECT_EQ(State(dialog->LocalVST, "AllAccess/Map"), csCheckedNormal);
        // Map/View is not itself a listed right. It shows as mixed because loading a role applies
        // the same parent rule as a click.
        EXPECT_EQ(State(dialog->LocalVST, "AllAccess/Map/View"), csMixedNormal);
        PVirtualNode security = RightNode(dialog->GlobalVST, "AllAccess/Security");
        EXPECT_EQ(security->CheckState, csCheckedNormal);
        // An expanded parent means the checked right can be seen without the user opening the
        // branch.
        EXPECT_TRUE(dialog->GlobalVST->Expanded(security->Parent)) << "made visible";
        dialog->LocalVST->DoUserCheck(RightNode(dialog->LocalVST, "AllAccess/Domain/View"), csCheckedNormal);
        dialog->resize(640, 480);
        SaveWidgetPng(dialog, "security-edit-inherited-role");
        dialog->OKButton->click();
    });
    IQZDialogCommunicatorPtr communicator = ShowEditRoleDialog(
        DialogFormClass<TQZSecurityRoleDialog>("TQZSecurityRoleDialog"), kQZTestRegionalRoleID, Security());
    ASSERT_TRUE(communicator->GetModalOK());
    const auto requests = m_testSite->Security().Requests("ModifyRole");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->GetGUIDOrNull("RoleID"), kQZTestRegionalRoleID);
    // Map came with the role and Domain/View was added in the handler; both are sent, so the
    // request carries the full list and not just the change.
    EXPECT_EQ(Strings(requests[0]->GetQZData("LocalRights")),
              (std::vector<std::string>{"AllAccess/Map", "AllAccess/Domain/View"}));
    // The inheritable tree was disabled, yet its rights are still sent, unchanged.
    EXPECT_EQ(Strings(requests[0]->GetQZData("GlobalRights")),
              (std::vector<std::string>{"AllAccess/Security"}));
}

// The user key is derived from the login name, so adding the same name twice produces the same key
// and the site can refuse the second request.
TEST_F(SecurityDialogsTest, TwoUsersAddedWithOneLoginNameGetOneUserID) {
    EXPECT_EQ(UserIDOfLoginName("night"), UserIDOfLoginName("night"));
    // The name is hashed as typed, so a difference in case gives a different user ID.
    EXPECT_NE(UserIDOfLoginName("night"), UserIDOfLoginName("Night"));
    // An MD5 digest is 16 bytes, exactly the size of a GUID, so the digest becomes the ID without
    // padding or truncation.
    uint8_t digest[16];
    TQZMD5::Hash(std::string("night"), digest);
    EXPECT_EQ(UserIDOfLoginName("night"), GUIDFromBytes(digest));

    // The first pass adds the user; the second enters identical data and is refused.
    for (int attempt = 0; attempt < 2; ++attempt) {
        WhenShown<TQZDialogForm>([attempt, this](TQZDialogForm* shown) {
            auto* dialog = static_cast<TQZSecurityUserDialog*>(shown);
            EXPECT_EQ(dialog->windowTitle(), "Add User");
            EXPECT_EQ(dialog->focusWidget(), dialog->LoginNameEdit);
            dialog->LoginNameEdit->setText("night");
            dialog->DisplayNameEdit->setText("Night watch");
            dialog->LocalAndGlobalRolesComboBox->setCurrentIndex(
                dialog->LocalAndGlobalRolesComboBox->findText("Guards"));
            dialog->PasswordEdit->setText("w4tch");
            dialog->Password2Edit->setText("w4tch");
            if (attempt == 0) SaveWidgetPng(dialog, "security-add-user");
            dialog->OKButton->click();
            if (attempt == 1) {
                // The server refuses the second one: the dialog stays open with the input.
                EXPECT_TRUE(dialog->isVisible());
                // The box list belongs to the fixture and is not cleared between passes, so a
                // count of one also shows that the first pass raised no message.
                EXPECT_EQ(m_boxes.Boxes.size(), 1u);
                // The refused dialog is still open, so it has to be cancelled for
                // ShowAddUserDialog to return.
                dialog->CancelButton->click();
            }
        });
        ShowAddUserDialog(DialogFormClass<TQZSecurityUserDialog>("TQZSecurityUserDialog"), Security());
    }
    const auto requests = m_testSite->Security().Requests("AddUser");
    // Both attempts reached the site, so the duplicate is turned down there and not by a check in
    // the dialog.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]->GetGUIDOrNull("UserID"), UserIDOfLoginName("night"));
    EXPECT_EQ(requests[1]->GetGUIDOrNull("UserID"), UserIDOfLoginName("night"));
    EXPECT_EQ(requests[0]->GetGUIDOrNull("RoleID"), kQZTestGuardsRoleID);
    // The handler never touches the type box, so this is the type a new user starts with.
    EXPECT_EQ(requests[0]->GetString("ObjectType", ""), "otLocal");
    // The request holds the RIPEMD-160 hash of the typed password, not the text.
    EXPECT_EQ(requests[0]->GetString("Password", ""), TQZRMD160::Hash("w4tch"));
}

TEST_F(SecurityDialogsTest, EditUserUntouchedSendsNeitherPasswordNorLoginName) {
    // The first pass changes only the display name, the second only the password. The recorded
    // requests below keep that order: index 0 is the untouched password, index 1 the new one.
    for (const bool typePassword : {false, true}) {
        WhenShown<TQZDialogForm>([typePassword](TQZDialogForm* shown) {
            auto* dialog = static_cast<TQZSecurityUserDialog*>(shown);
            EXPECT_EQ(dialog->windowTitle(), "Edit User");
            EXPECT_EQ(dialog->LoginNameEdit->text(), "guard");
            EXPECT_TRUE(dialog->LoginNameEdit->isReadOnly());
            // The placeholder is real text in both boxes, eight bullet characters, so the dialog
            // has to tell it apart from a typed password when saving.
            EXPECT_EQ(dialog->PasswordEdit->text(), QString::fromUtf8(kQZPasswordPlaceholder));
            EXPECT_EQ(dialog->Password2Edit->text(), QString::fromUtf8(kQZPasswordPlaceholder));
            EXPECT_EQ(QString::fromUtf8(kQZPasswordPlaceholder), QString(8, QChar(0x2022)));
            EXPECT_EQ(dialog->LocalAndGlobalRolesComboBox->currentText(), "Guards");
            if (typePassword) {
                dialog->PasswordEdit->setText("n3w");
                dialog->Password2Edit->setText("n3w");
            } else {
                dialog->DisplayNameEdit->setText("Day guard");
            }
            dialog->OKButton->click();
        });
        IQZDialogCommunicatorPtr communicator = ShowEditUserDialog(
            DialogFormClass<TQZSecurityUserDialog>("TQZSecurityUserDialog"), kQZTestGuardUserID, Security());
        EXPECT_TRUE(communicator->GetModalOK());
    }
    const auto requests = m_testSite->Security().Requests("ModifyUser");
    ASSERT_EQ(requests.size(), 2u);
    // Checks that the key is absent, not merely empty.
    EXPECT_FALSE(requests[0]->Exists("Password"));
    EXPECT_FALSE(requests[0]->Exists("LoginName"));
    EXPECT_EQ(requests[0]->GetString("DisplayName", ""), "Day guard");
    EXPECT_EQ(requests[0]->GetGUIDOrNull("UserID"), kQZTestGuardUserID);
    EXPECT_EQ(requests[0]->GetGUIDOrNull("RoleID"), kQZTestGuardsRoleID);
    EXPECT_EQ(requests[1]->GetString("Password", ""), TQZRMD160::Hash("n3w"));
    // The site's stored digest matches too, so the new password was applied and not just sent.
    EXPECT_EQ(m_testSite->Security().PasswordDigest(kQZTestGuardUserID), TQZRMD160::Hash("n3w"));
}

TEST_F(SecurityDialogsTest, AGlobalUserOnlyGetsAGlobalRole) {
    TQZSecurityUserDialog dialog;
    // Fills both role boxes: one with the global roles, the other with all roles.
    dialog.LoadRoles(*Security());
    std::vector<std::string> globals;
    for (int i = 0; i < dialog.GlobalRolesComboBox->count(); ++i)
        globals.push_back(dialog.GlobalRolesComboBox->itemText(i).toStdString());
    EXPECT_EQ(globals, (std::vector<std::string>{"Administrators", "Operators", "Regional supervisors"}));
    // The three global roles plus the local role Guards.
    EXPECT_EQ(dialog.LocalAndGlobalRolesComboBox->count(), 4);

    struct Row {
        const char* Role;
        const char* GlobalSelection; // "" none
    };
    // Guards is local and has no entry in the global box, so switching the type leaves nothing
    // selected. Operators is in both boxes, so the choice carries over.
    for (const Row& row : {Row{"Guards", ""}, Row{"Operators", "Operators"}}) {
        // Each row starts from the local type, since the row before it left the dialog on global.
        dialog.ObjectTypeComboBox->setCurrentIndex(otLocal);
        dialog.LocalAndGlobalRolesComboBox->setCurrentIndex(
            dialog.LocalAndGlobalRolesComboBox->findText(row.Role));
        dialog.ObjectTypeComboBox->setCurrentIndex(otGlobal);
        EXPECT_EQ(dialog.VisibleRolesComboBox(), dialog.GlobalRolesComboBox);
        // The dialog is never shown here, so isVisible would be false for both boxes; isHidden
        // tells which one was hidden on purpose.
        EXPECT_TRUE(dialog.LocalAndGlobalRolesComboBox->isHidden());
        EXPECT_EQ(dialog.GlobalRolesComboBox->currentText().toStdString(), row.GlobalSelection) << row.Role;
        IQZSecurityRolePtr role = dialog.SelectedRole();
        // With nothing selected SelectedRole may be null, which is compared as an empty name.
        EXPECT_EQ(role ? role->GetName() : std::string(), row.GlobalSelection);
    }
    // Back to local: the global box's choice carries over.
    dialog.GlobalRolesComboBox->setCurrentIndex(dialog.GlobalRolesComboBox->findText("Regional supervisors"));
    dialog.ObjectTypeComboBox->setCurrentIndex(otLocal);
    EXPECT_EQ(dialog.LocalAndGlobalRolesComboBox->currentText(), "Regional supervisors");
    EXPECT_TRUE(dialog.GlobalRolesComboBox->isHidden());
}

// ---------------------------------------------------------------------------------------------------------

struct CheckRow {
    const char* Dialog; // "role" or "user"
    const char* Name;   // name or login name
    const char* Second; // description or user name
    // An index into the type box; 0 picks its first entry and -1 clears the selection.
    int Type;           // -1: none
    // Role rows carry 0 here, which their branch never reads.
    int Role;           // user only; -1: none
    const char* Password;
    const char* Password2;
    const char* Error; // "" when valid
    // Object name of the widget that must have the focus after a failed check; not compared for
    // valid rows.
    const char* Focus;
};

TEST(SecurityDialogChecks, BothDialogsCheckInOrder) {
    // Within each dialog, successive rows fill in one more field, so the error moves on to the
    // next check. The first user row lacks everything but must report only the login name, which
    // fixes the order of the checks.
    const std::vector<CheckRow> rows{
        {"role", "", "", -1, 0, "", "", "Missing name.", "RoleNameEdit"},
        {"role", "Guards", "", -1, 0, "", "", "Missing description.", "DescriptionEdit"},
        {"role", "Guards", "Night", -1, 0, "", "", "Invalid role type.", "ObjectTypeComboBox"},
        {"role", "Guards", "Night", 0, 0, "", "", "", ""},
        {"user", "", "", -1, -1, "", "", "Missing login name.", "LoginNameEdit"},
        {"user", "night", "", -1, -1, "", "", "Missing username.", "DisplayNameEdit"},
        {"user", "night", "Night", -1, -1, "", "", "Invalid user type.", "ObjectTypeComboBox"},
        {"user", "night", "Night", 0, -1, "", "", "Invalid role", "LocalAndGlobalRolesComboBox"},
        {"user", "night", "Night", 0, 0, "", "", "Missing password.", "PasswordEdit"},
        {"user", "night", "Night", 0, 0, "a", "b",
         "The password fields are not equal.\r\nFill in the password fields again.", "PasswordEdit"},
        {"user", "night", "Night", 0, 0, "a", "a", "", ""},
    };
    for (const CheckRow& row : rows) {
        // A new script for each row, so the count of one below covers this row's messages alone.
        MessageBoxScript boxes;
        // Owns the dialog of either branch, so the focus checks after the branches can use it
        // through the base class.
        std::unique_ptr<TQZDialogForm> form;
        bool valid;
        if (std::string(row.Dialog) == "role") {
            auto* dialog = new TQZSecurityRoleDialog();
            form.reset(dialog);
            dialog->show();
            dialog->RoleNameEdit->setText(row.Name);
            dialog->DescriptionEdit->setText(row.Second);
            dialog->ObjectTypeComboBox->setCurrentIndex(row.Type);
            // Events queued by showing and filling the form are handled before Validate runs, so
            // the focus checked below is the one Validate leaves.
            QApplication::processEvents();
            valid = dialog->Validate();
        } else {
            auto* dialog = new TQZSecurityUserDialog();
            form.reset(dialog);
            // No site is connected, so a single role is added by hand.
            dialog->LocalAndGlobalRolesComboBox->addItem("Guards", 0);
            // Qt selects the first item added to an empty combo box, so rows without a role need
            // the explicit -1 to clear it.
            dialog->LocalAndGlobalRolesComboBox->setCurrentIndex(row.Role);
            dialog->show();
            dialog->LoginNameEdit->setText(row.Name);
            dialog->DisplayNameEdit->setText(row.Second);
            dialog->ObjectTypeComboBox->setCurrentIndex(row.Type);
            dialog->PasswordEdit->setText(row.Password);
            dialog->Password2Edit->setText(row.Password2);
            QApplication::processEvents();
            valid = dialog->Validate();
            // Picks out the row with "a" and "b": after a mismatch both boxes are emptied, so the
            // user types the password twice again. The "a" and "a" row is valid and skips this.
            if (!valid && std::string(row.Password) == "a") {
                EXPECT_TRUE(dialog->PasswordEdit->text().isEmpty());
                EXPECT_TRUE(dialog->Password2Edit->text().isEmpty());
            }
        }
        // A row is valid exactly when its expected error is empty.
        EXPECT_EQ(valid, std::string(row.Error).empty()) << row.Dialog << ": " << row.Error;
        if (valid) {
            EXPECT_TRUE(boxes.Boxes.empty());
            continue;
        }
        // Exactly one message per failed form: checking stops at the first problem. The assertion
        // also guards the index on the next line.
        ASSERT_EQ(boxes.Boxes.size(), 1u) << row.Error;
        EXPECT_EQ(boxes.Boxes[0].Text, row.Error);
        ASSERT_TRUE(form->focusWidget()) << row.Error;
        // Relies on the widgets' object names being the same as the member names written in the
        // table.
        EXPECT_EQ(form->focusWidget()->objectName().toStdString(), row.Focus) << row.Error;
    }
}

} // namespace

} // namespace QZSecurityDialogs_test
