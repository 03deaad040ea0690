#pragma once
// The add and edit dialogs of roles and users, run through the dialog communicator bound to the site's
// security manager. The role dialog sends the checked (not mixed) rights of its two rights trees; the user
// dialog sends the chosen role and, only when one was typed, the new password's RIPEMD-160 digest. The edit
// dialog shows a placeholder in both password fields; the placeholder is never sent as a password.
#include <QString>

#include <memory>
#include <string>

#include "sitecomponents/QZClientSecurityManager.h"
#include "uikit/QZDialogCommunicator.h"
#include "uikit/QZSiteConnectionAddressDialog.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TQZVirtualStringTree;

// What the edit-user dialog shows in place of the stored password: the connection dialogs' placeholder
// (UTF-8, as QString's conversion from a C string reads it).
inline constexpr const char* kQZPasswordPlaceholder = kPasswordPlaceholder;

class TQZSecurityRoleDialog : public TQZDialogForm {
    Q_OBJECT
  public:
    explicit TQZSecurityRoleDialog(QWidget* parent = nullptr);

    QLabel* HeaderImage = nullptr;
    QLineEdit* RoleNameEdit = nullptr;
    QLineEdit* DescriptionEdit = nullptr;
    QComboBox* ObjectTypeComboBox = nullptr;
    TQZVirtualStringTree* LocalVST = nullptr;
    TQZVirtualStringTree* GlobalVST = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // Fills both trees: every right in LocalVST, no dynamic ones in GlobalVST.
    void BuildTrees(TQZClientSecurityManager& securityManager);
    // Checks (and shows) the listed rights in one tree; exact, case-sensitive IDs.
    static void CheckRights(TQZVirtualStringTree* tree, const IQZDataPtr& rightIDs);
    // The OK checks, in order; the first failure is shown and focused.
    bool Validate();
};

class TQZSecurityUserDialog : public TQZDialogForm {
    Q_OBJECT
  public:
    explicit TQZSecurityUserDialog(QWidget* parent = nullptr);

    QLabel* HeaderImage = nullptr;
    QLineEdit* LoginNameEdit = nullptr;
    QLineEdit* DisplayNameEdit = nullptr;
    QComboBox* ObjectTypeComboBox = nullptr;
    QLabel* RoleLabel = nullptr;
    QComboBox* LocalAndGlobalRolesComboBox = nullptr;
    QComboBox* GlobalRolesComboBox = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QLineEdit* Password2Edit = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // The site's roles (each box item carries its role's index here).
    TQZSecurityRoleArray Roles;

    // Loads the site's roles into the boxes: every role in the first, global ones also in the second.
    void LoadRoles(TQZClientSecurityManager& securityManager);
    // The type box's change: shows the box of the type and carries the selection over by its text.
    void ObjectTypeChanged();
    // The box shown for the current type.
    QComboBox* VisibleRolesComboBox() const;
    // The role selected in the visible box; nil when none.
    IQZSecurityRolePtr SelectedRole() const;
    // Selects the role with this ID in both boxes (nothing where absent).
    void SelectRole(const TGUID& roleID);
    // Whether the password edit holds a typed password (anything but the placeholder).
    bool PasswordTyped() const;
    // The OK checks, in order; the first failure is shown and focused.
    bool Validate();
};

// The user ID of a login name: the MD5 digest of its text taken as the GUID's 16 bytes.
TGUID UserIDOfLoginName(const std::string& loginName);

IQZDialogCommunicatorPtr ShowAddRoleDialog(const TQZDialogFormClass& formClass,
                                           const std::shared_ptr<TQZClientSecurityManager>& securityManager);
IQZDialogCommunicatorPtr ShowEditRoleDialog(const TQZDialogFormClass& formClass, const TGUID& roleID,
                                            const std::shared_ptr<TQZClientSecurityManager>& securityManager);
IQZDialogCommunicatorPtr ShowAddUserDialog(const TQZDialogFormClass& formClass,
                                           const std::shared_ptr<TQZClientSecurityManager>& securityManager);
IQZDialogCommunicatorPtr ShowEditUserDialog(const TQZDialogFormClass& formClass, const TGUID& userID,
                                            const std::shared_ptr<TQZClientSecurityManager>& securityManager);
