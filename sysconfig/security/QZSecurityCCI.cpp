/*
 * Builds the security pages of the control centre: one where users change their own password, and
 * one list page that shows rights, roles or users depending on its mode. The page item picks the
 * mode from its tree path and lends the frame its site connection. The frame then sets columns and
 * button rights for that mode and loads the list through the connection's security manager. Tree
 * nodes carry the right, role or user they stand for, and texts, edits and deletions read it from
 * there. A successful change is followed by a full reload rather than a patch of the list. The
 * free functions at the top fill a rights tree and keep its check marks consistent for callers
 * that let rights be ticked.
 */
#include "sysconfig/security/QZSecurityCCI.h"

#include <QAction>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "comm/QZComponentCallTimeout.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZSecurityCommon.h"
#include "sitecomponents/QZSiteComponents.h"
#include "sysconfig/security/QZSecurityDialogs.h"
#include "sysconfig/sites/QZSiteCCI.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZInputValidators.h"
#include "uikit/QZPageControls.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

constexpr char kChangePasswordRight[] = "AllAccess/Security/Users/Change/Password";

// Walks the children of Node: a child in state From takes state To and its subtree is walked the same way;
// a child in another state is left with its subtree.
void ChangeDescendantStates(PVirtualNode node, TCheckState from, TCheckState to) {
    // Stopping at a child in another state is what protects explicit marks: when a parent loses
    // its mark, a child checked in its own right stays checked, and the mixed nodes under it stay
    // mixed because they still follow from that child.
    for (const auto& child : node->Children) {
        if (child->CheckState != from) continue;
        child->CheckState = to;
        ChangeDescendantStates(child.get(), from, to);
    }
}

// Inserts each node before descending, so its children have a parent to hang on; a null parent
// means top level. A right left out by excludeDynamic is never descended into, so whatever lies
// below it is absent too.
void AddRightNodes(TQZVirtualStringTree* tree, PVirtualNode parent, const TQZSecurityRightArray& rights,
                   bool excludeDynamic) {
    for (const IQZSecurityRightPtr& right : rights) {
        PVirtualNode node = InsertVSTNode(tree, parent, amAddChildLast, TRightVSTItem{right});
        CheckVSTNode(node, false, true);
        AddRightNodes(tree, node, right->GetRights(excludeDynamic), excludeDynamic);
    }
}

// A null Caption marks an unused column. The table rows below leave out trailing entries, which
// C++ then zero-initializes, so no explicit end marker is needed.
struct TModeColumn {
    const char* Caption;
    int Width;
};
// The widest mode, users, needs five columns; rights fill three and roles four. A wider mode needs
// this raised, and GetText must know the new column number.
constexpr int kMaxModeColumns = 5;
// The columns of each mode; a mode's unused columns have no caption.
constexpr TModeColumn kModeColumns[3][kMaxModeColumns] = {
    {{"Name", 220}, {"Description", 250}, {"Dynamic", 80}},
    {{"Name", 200}, {"Description", 200}, {"Origin", 80}, {"Role type", 80}},
    {{"Login name", 200}, {"Display name", 200}, {"Origin", 80}, {"User type", 80}, {"Role", 150}},
};

} // namespace

// ---------------------------------------------------------------------------------------------------------

void SetRightsTreeCheckRules(TQZVirtualStringTree* tree) {
    // A node cannot become plain unchecked while its parent is checked or mixed, because the
    // parent still implies it; it turns mixed instead. Top-level nodes are exempt, as their parent
    // is the tree's hidden root and stands for no right.
    tree->OnChecking = [](TQZVirtualStringTree* sender, PVirtualNode node, TCheckState& newState, bool&) {
        if (newState == csUncheckedNormal && node && node->Parent && node->Parent != sender->RootNode() &&
            node->Parent->CheckState != csUncheckedNormal)
            newState = csMixedNormal;
    };
    // Carries the new state down. Take A over B over C, all unchecked: checking A makes B and C
    // mixed. Checking B then leaves C as it is. Unchecking A now stops at B, which is checked, so
    // B stays checked and C mixed.
    tree->OnChecked = [](TQZVirtualStringTree* sender, PVirtualNode node) {
        if (!node) return;
        if (node->CheckState == csUncheckedNormal)
            ChangeDescendantStates(node, csMixedNormal, csUncheckedNormal);
        else
            ChangeDescendantStates(node, csUncheckedNormal, csMixedNormal);
        // The descendants' states were written straight into the nodes, so the whole branch has to
        // be redrawn, not just the clicked node.
        sender->InvalidateBranch(node);
    };
}

void BuildRightsTree(TQZClientSecurityManager& securityManager, TQZVirtualStringTree* tree,
                     bool excludeDynamic) {
    // Every BeginUpdate needs its EndUpdate, hence the call on both the normal and the throwing
    // path; a missed one would leave the tree in its update state.
    tree->BeginUpdate();
    try {
        tree->Clear();
        AddRightNodes(tree, nullptr, securityManager.GetTopLevelRights(excludeDynamic), excludeDynamic);
    } catch (...) {
        tree->EndUpdate();
        throw;
    }
    tree->EndUpdate();
    // Opens the first top-level node alone; an empty tree has none. Refresh opens the remaining
    // nodes itself for the rights page.
    if (PVirtualNode first = tree->GetFirst()) tree->SetExpanded(first, true);
}

// Counts all levels below the right, dynamic rights included, but not the right itself. With two
// children, one of which has three of its own, the result is (1 + 3) + (1 + 0) = 5.
int32_t RightDescendantCount(const TQZSecurityRight& right) {
    int32_t count = 0;
    for (const IQZSecurityRightPtr& sub : right.GetRights(false))
        count += 1 + RightDescendantCount(*sub);
    return count;
}

// Collects explicitly checked rights and leaves out mixed ones, which under
// SetRightsTreeCheckRules follow from a checked ancestor. If A is checked and its children are
// mixed, the result is A's ID alone; checking child B as well yields both.
std::vector<std::string> CheckedRightIDs(TQZVirtualStringTree* tree) {
    std::vector<std::string> ids;
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node)) {
        const TRightVSTItem* item = GetVSTRecord<TRightVSTItem>(node);
        if (item && item->Right && node->CheckState == csCheckedNormal)
            ids.push_back(item->Right->GetRightID());
    }
    return ids;
}

// ---------------------------------------------------------------------------------------------------------

TQZSecurityMainFrame::TQZSecurityMainFrame(const std::string& caption, QWidget* parent)
    : TQZControlFrame(caption, parent) {
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    CCIImageList->Add(style()->standardIcon(QStyle::SP_DialogYesButton));
    auto* layout = new QVBoxLayout(this);
    ChangePasswordGroup = new QGroupBox(QStringLiteral("Change password"), this);
    ChangePasswordGroup->setObjectName(QStringLiteral("ChangePasswordGroup"));
    auto* fields = new QFormLayout(ChangePasswordGroup);
    OldPasswordEdit = NewNamedEdit(ChangePasswordGroup, "OldPasswordEdit", {}, true);
    NewPasswordEdit = NewNamedEdit(ChangePasswordGroup, "NewPasswordEdit", {}, true);
    NewPassword2Edit = NewNamedEdit(ChangePasswordGroup, "NewPassword2Edit", {}, true);
    fields->addRow(QStringLiteral("&Old Password:"), OldPasswordEdit);
    fields->addRow(QStringLiteral("&New Password:"), NewPasswordEdit);
    fields->addRow(QStringLiteral("&Retype password:"), NewPassword2Edit);
    layout->addWidget(ChangePasswordGroup);
    layout->addStretch(1);

    const TQZSaveFooter footer = AddSaveFooter(this, layout);
    Footer = footer.Footer;
    SaveAction = footer.SaveAction;
    SaveButton = footer.SaveButton;

    SetActionExecute(SaveAction, ActionExecuteOf<&TQZSecurityMainFrame::Save>(this));
    SetSaveAction(SaveAction, kChangePasswordRight);
    // Qt emits textEdited for the user's typing and not for changes made by code, so emptying the
    // fields at the end of Save does not mark the page as modified again.
    for (QLineEdit* edit : {OldPasswordEdit, NewPasswordEdit, NewPassword2Edit})
        connect(edit, &QLineEdit::textEdited, this, [this] { MarkModified(); });
}

void TQZSecurityMainFrame::RefreshRights() {
    TQZControlFrame::RefreshRights();
    // Starts as refused, so a missing connection or a failed query leaves the fields read-only;
    // the exception is logged and does not keep the page from showing.
    bool granted = false;
    try {
        granted = RequireSiteConnection(SiteConnectionSource, ClassName())->HasRight(kChangePasswordRight);
    } catch (const std::exception& e) {
        DebugPrintException(e);
    }
    for (QLineEdit* edit : {OldPasswordEdit, NewPasswordEdit, NewPassword2Edit})
        edit->setReadOnly(!granted);
}

void TQZSecurityMainFrame::Save() {
    // The checks run left to right and stop at the first failure: all three fields are tested
    // before the two new passwords are compared, and nothing has been sent when one fails.
    if (!ValidEdit(OldPasswordEdit, "Missing password.") ||
        !ValidEdit(NewPasswordEdit, "Missing password.") ||
        !ValidEdit(NewPassword2Edit, "Missing password.") ||
        !ValidVerifiedPasswords(NewPasswordEdit, NewPassword2Edit))
        return;
    IQZSiteConnectionPtr site = RequireSiteConnection(SiteConnectionSource, ClassName());
    std::shared_ptr<TQZClientSecurityManager> manager = GetSecurityManager(site);
    // The manager is given digests rather than the typed text. toStdString yields UTF-8, so both
    // digests are taken over the UTF-8 bytes of the entry.
    const std::string oldDigest = TQZRMD160::Hash(OldPasswordEdit->text().toStdString());
    const std::string newDigest = TQZRMD160::Hash(NewPasswordEdit->text().toStdString());
    manager->ChangeOwnPassword(oldDigest, newDigest);
    ShowInfoFmt("Password successfully changed for user '%s'", {site->GetLoginName()});
    // Reached only when the change did not throw; after a failure the entries stay in place for
    // another try.
    for (QLineEdit* edit : {OldPasswordEdit, NewPasswordEdit, NewPassword2Edit})
        edit->clear();
}

TQZSecurityMainControlCenterItem::TQZSecurityMainControlCenterItem(QWidget* control)
    : TQZControlCenterAdvancedItem(control) {
    // The frame asks through this function whenever it needs the connection, instead of keeping
    // one. The function holds a plain pointer to the item, so the frame must not call it once the
    // item is gone. A control of another class is left alone.
    if (auto* frame = qobject_cast<TQZSecurityMainFrame*>(control))
        frame->SiteConnectionSource = [this] { return GetSiteConnection(); };
}

// ---------------------------------------------------------------------------------------------------------

TQZSecurityFrame::TQZSecurityFrame(const std::string& caption, QWidget* parent)
    : TQZControlListManagerFrame(caption, parent) {
    // Add and Edit read these members each time they open a dialog, so assigning another class
    // changes the dialog from the next call on.
    RoleDialogClass = DialogFormClass<TQZSecurityRoleDialog>("TQZSecurityRoleDialog");
    UserDialogClass = DialogFormClass<TQZSecurityUserDialog>("TQZSecurityUserDialog");
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    CCIImageList->Add(style()->standardIcon(QStyle::SP_FileDialogListView));
    CCIImageList->Add(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    CCIImageList->Add(style()->standardIcon(QStyle::SP_DirHomeIcon));

    // Several rows may be selected at once: Delete takes them all, while Edit settles on one.
    ControlVST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ControlVST->OnGetText = [this](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        GetText(node, column, text);
    };
    // Goes through the action rather than calling Edit directly, so a double click takes the same
    // route as the action's other triggers.
    connect(ControlVST, &QAbstractItemView::doubleClicked, this, [this] {
        if (ControlVST->SelectedCount() > 0) ExecuteAction(EditAction);
    });

    RefreshAction = NewPageAction(MainActionList, "Refresh", QKeySequence(Qt::Key_F5));
    AddAction = NewPageAction(MainActionList, "Add", QKeySequence(Qt::CTRL | Qt::Key_A));
    EditAction = NewPageAction(MainActionList, "Edit", QKeySequence(Qt::CTRL | Qt::Key_E));
    DeleteAction = NewPageAction(MainActionList, "Delete", QKeySequence(Qt::Key_Delete));
    // A QAction's shortcut works only while the action belongs to a widget, so the actions are
    // added to the frame itself.
    for (QAction* action : {RefreshAction, AddAction, EditAction, DeleteAction})
        addAction(action);
    SetActionExecute(RefreshAction, ActionExecuteOf<&TQZSecurityFrame::Refresh>(this));
    SetActionExecute(AddAction, ActionExecuteOf<&TQZSecurityFrame::Add>(this));
    SetActionExecute(EditAction, ActionExecuteOf<&TQZSecurityFrame::Edit>(this));
    SetActionExecute(DeleteAction, ActionExecuteOf<&TQZSecurityFrame::Delete>(this));
    // The buttons start without right IDs because the mode is not settled yet; RefreshRights
    // assigns them, along with the messages for a missing selection.
    RefreshButton = AddActionButtonWithRight(RefreshAction, "");
    AddButton = AddActionButtonWithRight(AddAction, "");
    EditButton = AddActionButtonWithRight(EditAction, "");
    EditButton->RequireSelection(ControlVST);
    DeleteButton = AddActionButtonWithRight(DeleteAction, "");
    DeleteButton->RequireSelection(ControlVST);
}

// Looked up on each call from the connection the item supplies at that moment, so no manager is
// held between operations.
std::shared_ptr<TQZClientSecurityManager> TQZSecurityFrame::SecurityManager() {
    return GetSecurityManager(RequireSiteConnection(SiteConnectionSource, ClassName()));
}

void TQZSecurityFrame::SetModeColumns() {
    // Adds columns on the first call only; later calls find all five and reuse them.
    while (ControlVST->ColumnCount() < kMaxModeColumns)
        AddVSTColumn(ControlVST, "", 80, 10, kDefaultColumnOptions);
    // The mode is the row index into the table. Clamping keeps an out-of-range value inside it: 7
    // would pick row 2, the users' columns.
    const TModeColumn* columns = kModeColumns[std::clamp(m_mode, 0, 2)];
    for (int i = 0; i < kMaxModeColumns; ++i) {
        TQZVirtualTreeColumn& column = ControlVST->Column(i);
        // Unused columns are hidden instead of removed, so column numbers stay the ones GetText
        // switches on. Going from users to rights hides columns 3 and 4 and shows them again on
        // the way back.
        const bool used = columns[size_t(i)].Caption != nullptr;
        column.Text = used ? columns[size_t(i)].Caption : "";
        column.Width = used ? columns[size_t(i)].Width : 0;
        // Changes the visibility bit alone and keeps the column's other options.
        column.Options = used ? (column.Options | coVisible) : (column.Options & ~coVisible);
        ControlVST->UpdateColumn(i);
    }
}

void TQZSecurityFrame::RefreshRights() {
    TQZControlListManagerFrame::RefreshRights();
    // One row per mode, in the same order as kModeColumns, since both tables are indexed by the
    // clamped mode.
    struct TModeRights {
        const char* Refresh;
        const char* Add;
        const char* Edit;
        const char* Delete;
        const char* NoEdit;
        const char* NoDelete;
    };
    static const TModeRights kRights[3] = {
        {"", "", "", "", "", ""},
        {"AllAccess/Security/Roles/View", "AllAccess/Security/Roles/Change/Add",
         "AllAccess/Security/Roles/Change/Modify", "AllAccess/Security/Roles/Change/Delete",
         "You have to select a role before editing.", "You have to select a role before deleting."},
        {"AllAccess/Security/Users/View", "AllAccess/Security/Users/Change/Add",
         "AllAccess/Security/Users/Change/Modify", "AllAccess/Security/Users/Change/Delete",
         "You have to select a user before editing.", "You have to select a user before deleting."},
    };
    const TModeRights& rights = kRights[std::clamp(m_mode, 0, 2)];
    RefreshButton->SetRightIDAndRefresh(rights.Refresh);
    AddButton->SetRightIDAndRefresh(rights.Add);
    EditButton->SetRightIDAndRefresh(rights.Edit);
    DeleteButton->SetRightIDAndRefresh(rights.Delete);
    EditButton->SetNoSelectionMessage(rights.NoEdit);
    DeleteButton->SetNoSelectionMessage(rights.NoDelete);
    // Rights can be viewed here but not changed. This comes after the right IDs are assigned so
    // that refreshing a button does not have the last word on its state.
    if (m_mode == smRights)
        for (const IQZToolBarButtonPtr& button : {AddButton, EditButton, DeleteButton})
            button->SetEnabled(false);
    // The rows go before the columns change; otherwise nodes of the previous mode could be painted
    // under the headings of the new one.
    ControlVST->Clear();
    SetModeColumns();
    // Loading comes last, when the refresh button carries the mode's right and the columns fit the
    // rows about to arrive.
    SafeExecuteMethod([this] { RefreshButton->Execute(); });
}

// Drops the nodes, and with them their references to rights, roles or users, while the page is
// hidden; RefreshRights loads the list anew.
void TQZSecurityFrame::DoHide() {
    TQZControlListManagerFrame::DoHide();
    ControlVST->Clear();
}

// The record type on the node decides the texts, not m_mode. A node without an object, or a column
// its type does not use, leaves text as the caller passed it.
void TQZSecurityFrame::GetText(PVirtualNode node, int column, std::string& text) {
    if (const TRightVSTItem* item = GetVSTRecord<TRightVSTItem>(node); item && item->Right) {
        const TQZSecurityRight& right = *item->Right;
        switch (column) {
        case 0: {
            const int32_t count = RightDescendantCount(right);
            // The number counts every level below, so a right with five descendants shows as its
            // name followed by (5); a right without any shows the bare name.
            text = count > 0 ? Format("%s (%d)", {right.GetName(), count}) : right.GetName();
            break;
        }
        case 1:
            text = right.GetDescription();
            break;
        case 2:
            text = right.GetDynamic() ? "Dynamic" : "Static";
            break;
        default:
            break;
        }
    } else if (const TRoleVSTItem* roleItem = GetVSTRecord<TRoleVSTItem>(node); roleItem && roleItem->Role) {
        const TQZSecurityRole& role = *roleItem->Role;
        switch (column) {
        case 0:
            text = role.GetName();
            break;
        case 1:
            text = role.GetDescription();
            break;
        case 2:
            // Entry 1 of the text table is for inherited objects, entry 0 for any other origin.
            // The type column works likewise, with entry 1 for global objects.
            text = SecurityOriginTypeText[role.GetOriginType() == otInherited ? 1 : 0];
            break;
        case 3:
            text = SecurityObjectTypeText[role.GetObjectType() == otGlobal ? 1 : 0];
            break;
        default:
            break;
        }
    } else if (const TUserVSTItem* userItem = GetVSTRecord<TUserVSTItem>(node); userItem && userItem->User) {
        const TQZSecurityUser& user = *userItem->User;
        switch (column) {
        case 0:
            text = user.GetName();
            break;
        case 1:
            text = user.GetDescription();
            break;
        case 2:
            text = SecurityOriginTypeText[user.GetOriginType() == otInherited ? 1 : 0];
            break;
        case 3:
            text = SecurityObjectTypeText[user.GetObjectType() == otGlobal ? 1 : 0];
            break;
        case 4:
            text = user.GetRoleName();
            break;
        default:
            break;
        }
    }
}

void TQZSecurityFrame::Refresh() {
    // Fetched before the list is touched, so if no manager can be had, the rows on screen stay.
    auto manager = SecurityManager();
    if (m_mode == smRights) {
        manager->LoadRights();
        // Loading precedes the rebuild, so a failed load keeps the old tree. Passing false
        // includes dynamic rights, which matches the counts shown beside the names.
        BuildRightsTree(*manager, ControlVST, false);
        for (PVirtualNode node = ControlVST->GetFirst(); node; node = ControlVST->GetNext(node))
            ControlVST->SetExpanded(node, true);
        return;
    }
    ControlVST->BeginUpdate();
    try {
        // Unlike the rights branch, this clears before loading: if the load throws, the list is
        // left empty and the error goes on to the caller once the update is closed.
        ControlVST->Clear();
        if (m_mode == smRoles) {
            manager->LoadRoles();
            for (const IQZSecurityRolePtr& role : manager->GetRoles())
                InsertVSTRecord<TRoleVSTItem>(ControlVST, nullptr, amAddChildLast, TRoleVSTItem{role});
        } else {
            manager->LoadUsers();
            for (const IQZSecurityUserPtr& user : manager->GetUsers())
                InsertVSTRecord<TUserVSTItem>(ControlVST, nullptr, amAddChildLast, TUserVSTItem{user});
        }
    } catch (...) {
        ControlVST->EndUpdate();
        throw;
    }
    ControlVST->EndUpdate();
}

// Yields one node per selected row. The order is that of Qt's selection model, which need not be
// the order on screen, so callers must not take the first node for the topmost.
TNodeArray TQZSecurityFrame::SelectedNodes() {
    TNodeArray nodes;
    for (const QModelIndex& row : ControlVST->selectionModel()->selectedRows())
        if (PVirtualNode node = ControlVST->NodeOf(row)) nodes.push_back(node);
    return nodes;
}

void TQZSecurityFrame::Add() {
    // There is nothing to add among rights, so the call just reloads them.
    if (m_mode == smRights) {
        Refresh();
        return;
    }
    IQZDialogCommunicatorPtr communicator = m_mode == smRoles
                                                ? ShowAddRoleDialog(RoleDialogClass, SecurityManager())
                                                : ShowAddUserDialog(UserDialogClass, SecurityManager());
    // The list is reloaded only after the dialog was confirmed; a cancelled one leaves rows and
    // selection untouched.
    if (communicator->GetModalOK()) Refresh();
}

void TQZSecurityFrame::Edit() {
    const TNodeArray nodes = SelectedNodes();
    if (nodes.empty() || m_mode == smRights) return;
    // With several rows selected, the focused one is edited. Focus can rest on a row that has just
    // been deselected, and then the first selected node is taken instead.
    PVirtualNode node = ControlVST->FocusedNode();
    if (!node || !ControlVST->Selected(node)) node = nodes.front();
    IQZDialogCommunicatorPtr communicator;
    if (m_mode == smRoles) {
        const TRoleVSTItem* item = GetVSTRecord<TRoleVSTItem>(node);
        if (!item || !item->Role) return;
        communicator = ShowEditRoleDialog(RoleDialogClass, item->Role->GetID(), SecurityManager());
    } else {
        const TUserVSTItem* item = GetVSTRecord<TUserVSTItem>(node);
        if (!item || !item->User) return;
        // Refused before the dialog opens, so nobody fills in changes to an inherited user that
        // could not be saved from here.
        if (item->User->GetOriginType() == otInherited)
            throw EQZSecurityCCI(Format("Cannot edit inherited user (%s).", {item->User->GetName()}));
        communicator = ShowEditUserDialog(UserDialogClass, item->User->GetID(), SecurityManager());
    }
    if (communicator && communicator->GetModalOK()) Refresh();
}

void TQZSecurityFrame::Delete() {
    if (m_mode == smRights) return;
    const bool roles = m_mode == smRoles;
    const TNodeArray nodes = SelectedNodes();
    if (nodes.empty()) return;
    IQZDataPtr data = CreateQZData();
    // The IDs are gathered in a list inside the request, so one call deletes the whole selection.
    IQZDataPtr items = data->SetNewQZData("DeleteItems");
    for (PVirtualNode node : nodes) {
        const TQZSecurityInheritObject* object = nullptr;
        if (roles) {
            if (const TRoleVSTItem* item = GetVSTRecord<TRoleVSTItem>(node)) object = item->Role.get();
        } else if (const TUserVSTItem* item = GetVSTRecord<TUserVSTItem>(node)) {
            object = item->User.get();
        }
        if (!object) continue;
        // One inherited object stops the whole deletion. With three rows selected and the second
        // inherited, the exception leaves the loop before the question is asked, and the first row
        // is not deleted either.
        if (object->GetOriginType() == otInherited)
            throw EQZSecurityCCI(
                Format(roles ? "Cannot delete inherited role (%s)." : "Cannot delete inherited user (%s).",
                       {ControlVST->Text(node, 0)}));
        items->AddGUID(object->GetID());
    }
    // A single row is named in the question by its column 0 text; several rows get the plural
    // wording without names.
    const bool confirmed = nodes.size() == 1
                               ? ConfirmFmt(roles ? "Are you sure you want to delete the selected role (%s)?"
                                                  : "Are you sure you want to delete the selected user (%s)?",
                                            {ControlVST->Text(nodes.front(), 0)}, mbNo, mbYesNo, mrYes)
                               : Confirm(roles ? "Are you sure you want to delete the selected roles?"
                                               : "Are you sure you want to delete the selected users?",
                                         mbNo, mbYesNo, mrYes);
    if (!confirmed) return;
    // Nothing is asked of the server until the operator has agreed. If the call throws, the reload
    // below is skipped and the list stays as it was.
    auto manager = SecurityManager();
    manager->CallProc(roles ? "DeleteRoles" : "DeleteUsers", data, kQZComponentCallTimeout);
    Refresh();
}

TQZSecurityControlCenterItem::TQZSecurityControlCenterItem(QWidget* control)
    : TQZControlCenterControlFrameItem(control) {
    if (auto* frame = qobject_cast<TQZSecurityFrame*>(control))
        frame->SiteConnectionSource = [this] { return GetSiteConnection(); };
}

// One frame class serves three tree paths, and the path being activated selects the mode. It must
// be set before the base class activates the page, since columns, button rights and the loaded
// data all depend on it.
void TQZSecurityControlCenterItem::BeforeActivate() {
    const std::string& path = ActiveTreePath();
    int32_t mode;
    if (path == "Security/Rights")
        mode = TQZSecurityFrame::smRights;
    else if (path == "Security/Roles")
        mode = TQZSecurityFrame::smRoles;
    else if (path == "Security/Users")
        mode = TQZSecurityFrame::smUsers;
    else {
        // An unknown path is logged and ends the activation here: the frame keeps its previous
        // mode and the base class is not called.
        DebugPrint("Invalid TreePath: " + path);
        return;
    }
    if (auto* frame = qobject_cast<TQZSecurityFrame*>(GetControl())) frame->SetMode(mode);
    TQZControlCenterControlFrameItem::BeforeActivate();
}

#include "moc_QZSecurityCCI.cpp"
