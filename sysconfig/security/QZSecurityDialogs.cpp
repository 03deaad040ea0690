/*
 * Builds and runs the dialogs that add or edit a security role or user through a site's security
 * manager. Each Show function prepares a communicator and its form, sets the key, loads the stored
 * object when editing, and then executes one named command. What the bound controls do not carry,
 * namely the checked rights, the chosen role and the password digest, is added by a callback
 * installed in the Prepare step. Trees and role lists have to be filled before a stored selection
 * is applied to them. The callbacks hold guarded pointers, because the communicator is returned to
 * the caller and may outlive the form.
 */
#include "sysconfig/security/QZSecurityDialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/QZCrypto.h"
#include "foundation/QZSecurityCommon.h"
#include "sysconfig/security/QZSecurityCCI.h"
#include "sysconfig/sites/QZServerDialogs.h"
#include "uikit/QZInputValidators.h"
#include "uikit/QZPageControls.h"
#include "uikit/QZSiteConnectionAddressDialog.h"
#include "uikit/QZVirtualStringTree.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

// Evaluated as an argument of CreateQZDialogCommunicator, so a null manager throws before a
// communicator exists, and the Prepare functions can dereference the manager afterwards without a
// second test.
std::shared_ptr<TQZClientSecurityManager>
CheckedManager(const std::shared_ptr<TQZClientSecurityManager>& manager) {
    if (!manager) throw EQZDialogCommunicator("Site component not available");
    return manager;
}

// An entry's position doubles as its enum value: the code below compares currentIndex() with
// otGlobal and sets it to otLocal. The texts must therefore stay in the order of
// TQZSecurityObjectType.
QComboBox* NewTypeBox(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("ObjectTypeComboBox"));
    box->addItem(QString::fromStdString(SecurityObjectTypeText[0]));
    box->addItem(QString::fromStdString(SecurityObjectTypeText[1]));
    return box;
}

TQZVirtualStringTree* NewRightsTree(QWidget* parent, const char* name) {
    auto* tree = new TQZVirtualStringTree(parent);
    tree->setObjectName(QString::fromLatin1(name));
    AddVSTColumn(tree, "Name", 160, 10, kDefaultColumnOptions);
    AddVSTColumn(tree, "Description", 120, 10, kDefaultColumnOptions);
    tree->OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        const TRightVSTItem* item = GetVSTRecord<TRightVSTItem>(node);
        // A node without a record or right leaves the text as the tree passed it in.
        if (!item || !item->Right) return;
        text = column == 0   ? item->Right->GetName()
               : column == 1 ? item->Right->GetDescription()
                             : std::string();
    };
    SetRightsTreeCheckRules(tree);
    return tree;
}

// qobject_cast gives null both for a missing form and for one of another class, so a form class
// that does not descend from T ends here with an exception instead of a null dereference later.
template <class T> T* FormOf(const IQZDialogCommunicatorPtr& communicator) {
    auto* form = qobject_cast<T*>(communicator->GetForm());
    if (!form) throw EQZDialogCommunicator("Invalid class typecast");
    return form;
}

// The list is created even when nothing is checked, so the data then carries an empty list rather
// than no entry. Mixed nodes are left out, since their right comes through a parent: a checked
// parent with two mixed children adds one ID, the parent's.
void AddRightIDs(const IQZDataPtr& data, const char* name, TQZVirtualStringTree* tree) {
    IQZDataPtr list = data->SetNewQZData(name);
    for (const std::string& id : CheckedRightIDs(tree))
        list->AddString(id);
}

// Does the part common to adding and editing a role. The title, the key and the command are left
// to the caller, which gets the form through the reference parameter.
IQZDialogCommunicatorPtr PrepareRoleDialog(const TQZDialogFormClass& formClass,
                                           const std::shared_ptr<TQZClientSecurityManager>& manager,
                                           TQZSecurityRoleDialog*& form) {
    IQZDialogCommunicatorPtr communicator = CreateQZDialogCommunicator(formClass, CheckedManager(manager));
    form = FormOf<TQZSecurityRoleDialog>(communicator);
    // The right hierarchy is fetched only while the manager holds none, and this must happen
    // before BuildTrees, which fills the trees from the manager.
    if (manager->GetTopLevelRights(false).empty()) manager->LoadRights();
    form->BuildTrees(*manager);
    communicator->AddControl(form->RoleNameEdit, "Name");
    communicator->AddControl(form->DescriptionEdit, "Description");
    communicator->AddEnumControl(form->ObjectTypeComboBox, "ObjectType", TypeInfo_TQZSecurityObjectType);
    // The lambda copies this guarded pointer. Capturing form itself by reference would leave it
    // pointing at a local variable of the Show function, which may have returned by the time the
    // callback runs.
    QPointer<TQZSecurityRoleDialog> dialog = form;
    communicator->SetOnBeforeModify([dialog](const IQZDataPtr& data) {
        if (!dialog) return false;
        AddRightIDs(data, "LocalRights", dialog->LocalVST);
        AddRightIDs(data, "GlobalRights", dialog->GlobalVST);
        return true;
    });
    return communicator;
}

// Leaves the edits unbound, because the login name is bound with a different flag when editing
// than when adding. Each Show function makes its own AddControl calls.
IQZDialogCommunicatorPtr PrepareUserDialog(const TQZDialogFormClass& formClass,
                                           const std::shared_ptr<TQZClientSecurityManager>& manager,
                                           TQZSecurityUserDialog*& form) {
    IQZDialogCommunicatorPtr communicator = CreateQZDialogCommunicator(formClass, CheckedManager(manager));
    form = FormOf<TQZSecurityUserDialog>(communicator);
    form->LoadRoles(*manager);
    QPointer<TQZSecurityUserDialog> dialog = form;
    communicator->SetOnBeforeModify([dialog](const IQZDataPtr& data) {
        if (!dialog) return false;
        IQZSecurityRolePtr role = dialog->SelectedRole();
        // The role boxes hold list indexes, not IDs, so the role cannot be bound like the other
        // fields. Without a selection the null GUID is written.
        data->SetGUID("RoleID", role ? role->GetID() : GUID_NULL);
        // Only a typed password goes out, and only as its digest.
        if (dialog->PasswordTyped())
            data->SetString("Password", TQZRMD160::Hash(dialog->PasswordEdit->text().toStdString()));
        return true;
    });
    return communicator;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

TQZSecurityRoleDialog::TQZSecurityRoleDialog(QWidget* parent) : TQZDialogForm(parent) {
    setObjectName(QStringLiteral("SecurityRoleDialog"));
    setWindowTitle(QStringLiteral("Add Role"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    HeaderImage = CreateDialogHeaderImage(this);
    layout->addWidget(HeaderImage);
    auto* top = new QFormLayout();
    RoleNameEdit = NewNamedEdit(this, "RoleNameEdit");
    DescriptionEdit = NewNamedEdit(this, "DescriptionEdit");
    ObjectTypeComboBox = NewTypeBox(this);
    top->addRow(QStringLiteral("&Name:"), RoleNameEdit);
    top->addRow(QStringLiteral("&Description:"), DescriptionEdit);
    top->addRow(QStringLiteral("&Role type:"), ObjectTypeComboBox);
    layout->addLayout(top);
    auto* bottom = new QHBoxLayout();
    auto* left = new QVBoxLayout();
    auto* right = new QVBoxLayout();
    // Both trees stay empty until BuildTrees runs. They keep separate check states, so one right
    // can be checked as local, as inheritable, or as both.
    LocalVST = NewRightsTree(this, "LocalVST");
    GlobalVST = NewRightsTree(this, "GlobalVST");
    auto* localLabel = new QLabel(QStringLiteral("&Local rights:"), this);
    localLabel->setBuddy(LocalVST);
    auto* globalLabel = new QLabel(QStringLiteral("In&heritable rights:"), this);
    globalLabel->setBuddy(GlobalVST);
    left->addWidget(localLabel);
    left->addWidget(LocalVST);
    right->addWidget(globalLabel);
    right->addWidget(GlobalVST);
    bottom->addLayout(left, 1);
    bottom->addLayout(right, 1);
    layout->addLayout(bottom, 1);
    AddValidatedDialogFooter(this, layout);
    resize(620, 480);
}

// The inheritable tree is built without the dynamic rights, so a dynamic right can be checked in
// the local tree only.
void TQZSecurityRoleDialog::BuildTrees(TQZClientSecurityManager& securityManager) {
    BuildRightsTree(securityManager, LocalVST, false);
    BuildRightsTree(securityManager, GlobalVST, true);
}

// Applies stored right IDs to a tree that BuildTrees has just filled. It only ever checks nodes
// and clears none, so calling it on a tree with earlier checks would add to them. A null list
// changes nothing, and an ID that has no node is passed over.
void TQZSecurityRoleDialog::CheckRights(TQZVirtualStringTree* tree, const IQZDataPtr& rightIDs) {
    if (!rightIDs) return;
    std::vector<std::string> ids;
    for (int32_t i = 0; i < rightIDs->GetCount(); ++i)
        if (rightIDs->GetDataTypeByIndex(i) == dtString) ids.push_back(rightIDs->GetStringByIndex(i));
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node)) {
        const TRightVSTItem* item = GetVSTRecord<TRightVSTItem>(node);
        if (!item || !item->Right ||
            std::find(ids.begin(), ids.end(), item->Right->GetRightID()) == ids.end())
            continue;
        tree->SetCheckState(node, csCheckedNormal);
        // Opens every ancestor so that the checked right can be seen. For a right on the third
        // level this expands two nodes, and the walk stops at the tree's hidden root. The node
        // itself is not expanded.
        for (PVirtualNode parent = node->Parent; parent && parent != tree->RootNode();
             parent = parent->Parent)
            tree->SetExpanded(parent, true);
    }
}

// The chain stops at the first check that fails, so the order of the calls is the order in which
// problems are reported.
bool TQZSecurityRoleDialog::Validate() {
    return ValidEdit(RoleNameEdit, "Missing name.") && ValidEdit(DescriptionEdit, "Missing description.") &&
           ValidComboBox(ObjectTypeComboBox, "Invalid role type.");
}

// ---------------------------------------------------------------------------------------------------------

TQZSecurityUserDialog::TQZSecurityUserDialog(QWidget* parent) : TQZDialogForm(parent) {
    setObjectName(QStringLiteral("SecurityUserDialog"));
    setWindowTitle(QStringLiteral("Add User"));
    auto* layout = new QVBoxLayout(this);
    HeaderImage = CreateDialogHeaderImage(this);
    layout->addWidget(HeaderImage);
    auto* fields = new QFormLayout();
    LoginNameEdit = NewNamedEdit(this, "LoginNameEdit");
    DisplayNameEdit = NewNamedEdit(this, "DisplayNameEdit");
    ObjectTypeComboBox = NewTypeBox(this);
    LocalAndGlobalRolesComboBox = new QComboBox(this);
    LocalAndGlobalRolesComboBox->setObjectName(QStringLiteral("LocalAndGlobalRolesComboBox"));
    GlobalRolesComboBox = new QComboBox(this);
    GlobalRolesComboBox->setObjectName(QStringLiteral("GlobalRolesComboBox"));
    // The dialog starts with the combined box showing. ObjectTypeChanged swaps the two boxes, and
    // both share one container so that the form keeps a single role row.
    GlobalRolesComboBox->setVisible(false);
    auto* roles = new QWidget(this);
    auto* rolesLayout = new QHBoxLayout(roles);
    rolesLayout->setContentsMargins(0, 0, 0, 0);
    rolesLayout->addWidget(LocalAndGlobalRolesComboBox);
    rolesLayout->addWidget(GlobalRolesComboBox);
    PasswordEdit = NewNamedEdit(this, "PasswordEdit", {}, true);
    Password2Edit = NewNamedEdit(this, "Password2Edit", {}, true);
    fields->addRow(QStringLiteral("&Login name:"), LoginNameEdit);
    fields->addRow(QStringLiteral("&User name:"), DisplayNameEdit);
    fields->addRow(QStringLiteral("User &type:"), ObjectTypeComboBox);
    RoleLabel = new QLabel(QStringLiteral("&Role:"), this);
    RoleLabel->setBuddy(LocalAndGlobalRolesComboBox);
    fields->addRow(RoleLabel, roles);
    fields->addRow(QStringLiteral("&Password:"), PasswordEdit);
    fields->addRow(QStringLiteral("R&etype password:"), Password2Edit);
    layout->addLayout(fields);
    AddValidatedDialogFooter(this, layout);
    // Connected last, because the handler uses both role boxes and RoleLabel. Filling the type box
    // earlier already changed its index from -1 to 0, which would have called the handler before
    // they existed.
    connect(ObjectTypeComboBox, &QComboBox::currentIndexChanged, this, [this] { ObjectTypeChanged(); });
    LoginNameEdit->setFocus();
}

// Fetches the roles anew for each dialog and refills both boxes. Roles and the boxes must change
// together, since every item stores its role's index in Roles as item data. With roles A (local),
// B (global) and C (local), the combined box holds A, B, C with data 0, 1, 2, while the global box
// holds B alone with data 1.
void TQZSecurityUserDialog::LoadRoles(TQZClientSecurityManager& securityManager) {
    securityManager.LoadRoles();
    Roles = securityManager.GetRoles();
    LocalAndGlobalRolesComboBox->clear();
    GlobalRolesComboBox->clear();
    for (size_t i = 0; i < Roles.size(); ++i) {
        const QString name = QString::fromStdString(Roles[i]->GetName());
        LocalAndGlobalRolesComboBox->addItem(name, int(i));
        if (Roles[i]->GetObjectType() == otGlobal) GlobalRolesComboBox->addItem(name, int(i));
    }
    // Adding the first item to an empty combo box selects it, so the selection is cleared to make
    // the user choose a role.
    LocalAndGlobalRolesComboBox->setCurrentIndex(-1);
    GlobalRolesComboBox->setCurrentIndex(-1);
}

// Decides by the chosen type and not by isVisible(), which is false for both boxes until the
// dialog is shown.
QComboBox* TQZSecurityUserDialog::VisibleRolesComboBox() const {
    return ObjectTypeComboBox->currentIndex() == otGlobal ? GlobalRolesComboBox : LocalAndGlobalRolesComboBox;
}

// Swaps the role boxes and carries the selection across by role name, because the same role can
// stand at different positions in the two boxes.
void TQZSecurityUserDialog::ObjectTypeChanged() {
    if (ObjectTypeComboBox->currentIndex() == otGlobal) {
        GlobalRolesComboBox->setVisible(true);
        // A local role has no entry in the global box, so findText gives -1 and the selection ends
        // up empty. With the roles A, B, C above, B moves from item 1 to item 0, while C leaves
        // nothing selected.
        GlobalRolesComboBox->setCurrentIndex(
            LocalAndGlobalRolesComboBox->currentIndex() < 0
                ? -1
                : GlobalRolesComboBox->findText(LocalAndGlobalRolesComboBox->currentText(),
                                                Qt::MatchExactly));
        LocalAndGlobalRolesComboBox->setVisible(false);
    } else {
        LocalAndGlobalRolesComboBox->setVisible(true);
        // Without a global selection the combined box keeps what it had, so a local role chosen
        // before switching to global and back is selected again.
        if (GlobalRolesComboBox->currentIndex() >= 0)
            LocalAndGlobalRolesComboBox->setCurrentIndex(
                LocalAndGlobalRolesComboBox->findText(GlobalRolesComboBox->currentText(), Qt::MatchExactly));
        GlobalRolesComboBox->setVisible(false);
    }
    RoleLabel->setBuddy(VisibleRolesComboBox());
}

// Goes through the item data, as an item's position in the global box is not its index in Roles.
// Returns null when nothing is selected or the index is out of range.
IQZSecurityRolePtr TQZSecurityUserDialog::SelectedRole() const {
    QComboBox* box = VisibleRolesComboBox();
    if (box->currentIndex() < 0) return nullptr;
    const int index = box->currentData().toInt();
    return index >= 0 && size_t(index) < Roles.size() ? Roles[size_t(index)] : nullptr;
}

// Sets both boxes, so the result does not depend on which one is showing. A box without the role,
// or an ID that matches no role, ends with no selection.
void TQZSecurityUserDialog::SelectRole(const TGUID& roleID) {
    for (QComboBox* box : {LocalAndGlobalRolesComboBox, GlobalRolesComboBox}) {
        box->setCurrentIndex(-1);
        for (int item = 0; item < box->count(); ++item) {
            const int index = box->itemData(item).toInt();
            if (index >= 0 && size_t(index) < Roles.size() && Roles[size_t(index)]->GetID() == roleID) {
                box->setCurrentIndex(item);
                break;
            }
        }
    }
}

// The edit dialog presets the placeholder, so unchanged text means that the stored password stays.
// In the add dialog the edit starts empty and whatever is entered counts as typed.
bool TQZSecurityUserDialog::PasswordTyped() const {
    return PasswordEdit->text() != QString::fromUtf8(kQZPasswordPlaceholder);
}

// The role is checked in the box that matches the chosen type. A selection left in the hidden box
// does not count.
bool TQZSecurityUserDialog::Validate() {
    return ValidEdit(LoginNameEdit, "Missing login name.") &&
           ValidEdit(DisplayNameEdit, "Missing username.") &&
           ValidComboBox(ObjectTypeComboBox, "Invalid user type.") &&
           ValidComboBox(VisibleRolesComboBox(), "Invalid role") &&
           ValidEdit(PasswordEdit, "Missing password.") &&
           ValidVerifiedPasswords(PasswordEdit, Password2Edit);
}

// ---------------------------------------------------------------------------------------------------------

TGUID UserIDOfLoginName(const std::string& loginName) {
    // An MD5 digest has 16 bytes, exactly the size of a GUID. The same login name gives the same
    // ID each time, while a difference in letter case alone gives another one.
    uint8_t digest[16];
    TQZMD5::Hash(loginName, digest);
    return GUIDFromBytes(digest);
}

IQZDialogCommunicatorPtr ShowAddRoleDialog(const TQZDialogFormClass& formClass,
                                           const std::shared_ptr<TQZClientSecurityManager>& securityManager) {
    TQZSecurityRoleDialog* form = nullptr;
    IQZDialogCommunicatorPtr communicator = PrepareRoleDialog(formClass, securityManager, form);
    form->setWindowTitle(QStringLiteral("Add Role"));
    form->ObjectTypeComboBox->setCurrentIndex(otLocal);
    // A role's ID is random and independent of its name, so it can be fixed before the user types
    // anything, and the name stays editable later.
    communicator->SetKey(CreateNewGUID(), "RoleID");
    form->RoleNameEdit->setFocus();
    communicator->Execute("AddRole");
    return communicator;
}

IQZDialogCommunicatorPtr
ShowEditRoleDialog(const TQZDialogFormClass& formClass, const TGUID& roleID,
                   const std::shared_ptr<TQZClientSecurityManager>& securityManager) {
    TQZSecurityRoleDialog* form = nullptr;
    IQZDialogCommunicatorPtr communicator = PrepareRoleDialog(formClass, securityManager, form);
    form->setWindowTitle(QStringLiteral("Edit Role"));
    // The key names the role for both GetRole and ModifyRole, so it is set before loading.
    communicator->SetKey(roleID, "RoleID");
    IQZDataPtr role = communicator->Load("GetRole");
    if (role) {
        if (role->Exists("LocalRights"))
            TQZSecurityRoleDialog::CheckRights(form->LocalVST, role->GetQZData("LocalRights"));
        if (role->Exists("GlobalRights"))
            TQZSecurityRoleDialog::CheckRights(form->GlobalVST, role->GetQZData("GlobalRights"));
    }
    // A role without an OriginType counts as the site's own and stays fully editable.
    if (role && role->GetEnumSafe("OriginType", TypeInfo_TQZSecurityOriginType, otOwn) == otInherited) {
        // Only the local rights belong to this site.
        form->RoleNameEdit->setEnabled(false);
        form->DescriptionEdit->setEnabled(false);
        // Disabling the tree only blocks input. The callback from PrepareRoleDialog still reads
        // its checked rights and sends them as GlobalRights.
        form->GlobalVST->setEnabled(false);
    } else {
        form->RoleNameEdit->setFocus();
    }
    communicator->Execute("ModifyRole");
    return communicator;
}

IQZDialogCommunicatorPtr ShowAddUserDialog(const TQZDialogFormClass& formClass,
                                           const std::shared_ptr<TQZClientSecurityManager>& securityManager) {
    TQZSecurityUserDialog* form = nullptr;
    IQZDialogCommunicatorPtr communicator = PrepareUserDialog(formClass, securityManager, form);
    form->setWindowTitle(QStringLiteral("Add User"));
    form->ObjectTypeComboBox->setCurrentIndex(otLocal);
    // Called directly because setCurrentIndex emits no signal when the index is already the wanted
    // one, and the boxes and the label's buddy must match the type in any case.
    form->ObjectTypeChanged();
    communicator->AddControl(form->LoginNameEdit, "LoginName");
    communicator->AddControl(form->DisplayNameEdit, "DisplayName");
    communicator->AddEnumControl(form->ObjectTypeComboBox, "ObjectType", TypeInfo_TQZSecurityObjectType);
    QPointer<QLineEdit> login = form->LoginNameEdit;
    // The ID depends on the login name, which is not typed yet at this point, so a provider
    // computes it on request instead of a fixed key. If the edit is already gone, the name counts
    // as empty.
    communicator->SetKeyProvider("UserID", [login](TGUID& id) {
        id = UserIDOfLoginName(login ? login->text().toStdString() : std::string());
    });
    form->LoginNameEdit->setFocus();
    communicator->Execute("AddUser");
    return communicator;
}

IQZDialogCommunicatorPtr
ShowEditUserDialog(const TQZDialogFormClass& formClass, const TGUID& userID,
                   const std::shared_ptr<TQZClientSecurityManager>& securityManager) {
    TQZSecurityUserDialog* form = nullptr;
    IQZDialogCommunicatorPtr communicator = PrepareUserDialog(formClass, securityManager, form);
    form->setWindowTitle(QStringLiteral("Edit User"));
    communicator->SetKey(userID, "UserID");
    // The user ID was derived from the login name when the user was added, so the name is shown
    // but not saved, and the edit is made read-only below.
    communicator->AddControl(form->LoginNameEdit, "LoginName", dcfSkipOnSave);
    communicator->AddControl(form->DisplayNameEdit, "DisplayName");
    communicator->AddEnumControl(form->ObjectTypeComboBox, "ObjectType", TypeInfo_TQZSecurityObjectType);
    IQZDataPtr user = communicator->Load("GetUser");
    // Must come before ObjectTypeChanged, which for a global user sets the global box from the
    // combined one. A user without a role leaves both boxes unselected.
    if (user) form->SelectRole(user->GetGUIDOrNull("RoleID"));
    form->ObjectTypeChanged();
    form->LoginNameEdit->setReadOnly(true);
    // Both edits get the same text, so an untouched pair agrees, and PasswordTyped then keeps the
    // password out of the data sent.
    form->PasswordEdit->setText(QString::fromUtf8(kQZPasswordPlaceholder));
    form->Password2Edit->setText(QString::fromUtf8(kQZPasswordPlaceholder));
    form->DisplayNameEdit->setFocus();
    communicator->Execute("ModifyUser");
    return communicator;
}

#include "moc_QZSecurityDialogs.cpp"
