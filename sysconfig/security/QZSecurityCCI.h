#pragma once
// The "Security" folder's pages: "Security", where the logged-on user changes their own password, and one
// list page registered under "Security/Rights", "Security/Roles" and "Security/Users" that shows the right
// hierarchy, the roles or the users of the site and adds, edits and deletes roles and users with the
// dialogs of QZSecurityDialogs. Everything goes through the site's security manager ("SecurityManager").
// Typed passwords leave the page only as RIPEMD-160 digests and never enter the page's saved state.
#include "sitecomponents/QZClientSecurityManager.h"
#include "sysconfig/sites/QZSiteCCI.h"
#include "uikit/QZControlBarFrame.h"
#include "uikit/QZDialogCommunicator.h"
#include "uikit/QZVirtualStringTree.h"

class QGroupBox;

QZ_EXCEPTION_CLASS(EQZSecurityCCI, QZException)

// Node records of the lists and the rights trees.
struct TRightVSTItem {
    IQZSecurityRightPtr Right;
};
struct TRoleVSTItem {
    IQZSecurityRolePtr Role;
};
struct TUserVSTItem {
    IQZSecurityUserPtr User;
};

// The check rules of both rights trees (the list page's and the role dialog's): a right granted through a
// checked or mixed parent cannot be unchecked by itself (it becomes mixed); a right that becomes checked or
// mixed turns its unchecked descendants mixed; one that becomes unchecked turns its mixed descendants
// unchecked. A descendant in another state keeps its state and that of its subtree.
void SetRightsTreeCheckRules(TQZVirtualStringTree* tree);
// Empties the tree and fills it with the manager's right hierarchy (without dynamic rights when asked), one
// unchecked check-box node per right holding a TRightVSTItem, then expands the first top-level node.
void BuildRightsTree(TQZClientSecurityManager& securityManager, TQZVirtualStringTree* tree,
                     bool excludeDynamic);
// The number of all descendants of a right (dynamic ones included).
int32_t RightDescendantCount(const TQZSecurityRight& right);
// The right IDs of the tree's checked (not mixed) nodes, in tree order.
std::vector<std::string> CheckedRightIDs(TQZVirtualStringTree* tree);

class TQZSecurityMainFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    explicit TQZSecurityMainFrame(const std::string& caption, QWidget* parent = nullptr);

    TQZImageList* CCIImageList = nullptr;
    QGroupBox* ChangePasswordGroup = nullptr;
    QLineEdit* OldPasswordEdit = nullptr;
    QLineEdit* NewPasswordEdit = nullptr;
    QLineEdit* NewPassword2Edit = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* SaveButton = nullptr;
    QAction* SaveAction = nullptr;
    TQZSiteConnectionSource SiteConnectionSource;

    // After the frame's right refresh: the edits are read-only without the password right.
    void RefreshRights() override;
    // The checks in order, then "ChangeOwnPassword" with the digests; success empties the three edits.
    void Save();
};

class TQZSecurityMainControlCenterItem : public TQZControlCenterAdvancedItem {
  public:
    explicit TQZSecurityMainControlCenterItem(QWidget* control);
    void GetTreePath(std::string& treePath) override { treePath = "Security"; }
    void GetDescription(std::string& description) override { description = "Security management"; }
    void GetRightIDs(TQZStringArray& rightIDs) override { rightIDs = {"AllAccess/Security/*"}; }
};

class TQZSecurityFrame : public TQZControlListManagerFrame {
    Q_OBJECT
  public:
    enum TMode { smRights = 0, smRoles = 1, smUsers = 2 };

    explicit TQZSecurityFrame(const std::string& caption, QWidget* parent = nullptr);

    TQZImageList* CCIImageList = nullptr;
    QAction* RefreshAction = nullptr;
    QAction* AddAction = nullptr;
    QAction* EditAction = nullptr;
    QAction* DeleteAction = nullptr;
    IQZToolBarButtonPtr RefreshButton, AddButton, EditButton, DeleteButton;
    TQZSiteConnectionSource SiteConnectionSource;
    // The dialogs (tests give descendants).
    TQZDialogFormClass RoleDialogClass;
    TQZDialogFormClass UserDialogClass;

    int32_t Mode() const { return m_mode; }
    void SetMode(int32_t mode) { m_mode = mode; }

    // The mode's set-up: button rights and messages, columns, then Refresh through the Refresh button.
    void RefreshRights() override;
    void DoHide() override;

    void Refresh();
    void Add();
    void Edit();
    void Delete();

  private:
    std::shared_ptr<TQZClientSecurityManager> SecurityManager();
    void SetModeColumns();
    void GetText(PVirtualNode node, int column, std::string& text);
    // The selected nodes in selection order.
    TNodeArray SelectedNodes();
    int32_t m_mode = smRoles;
};

// One item under the three paths; the page's mode follows the path it is activated for.
class TQZSecurityControlCenterItem : public TQZControlCenterControlFrameItem {
  public:
    explicit TQZSecurityControlCenterItem(QWidget* control);
    void BeforeActivate() override;
};
