#pragma once
// The server folder dialog: browses one server's drives and folders remotely and can create a new folder
// there. Every listing and the folder creation are component calls to the server's "DiskManager" on that
// server (300 s time-out); the client never touches the server's file system itself. Paths use the
// server's form: "C:\Video\Archive\" (every part followed by a backslash).
#include <QDialog>

#include <string>
#include <vector>

#include "foundation/QZEnum.h"
#include "foundation/QZGuid.h"
#include "uikit/QZFrameServices.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidgetItem;
class TQZTreeView;

enum TQZDriveType : int32_t { dtUnknown, dtNoDrive, dtFloppy, dtFixed, dtNetwork, dtCDROM, dtRAM };
extern const TQZEnumTypeInfo kDriveTypeInfo;

class TQZFolderSelectDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* kDiskManager = "DiskManager";
    static constexpr int kTimeoutSeconds = 300;
    // State images.
    static constexpr int kImageNone = -1, kImageFolderClosed = 1, kImageFolderOpen = 2, kImageFloppy = 3,
                         kImageFixed = 4, kImageNetwork = 5, kImageCDROM = 6, kImageServer = 7;

    TQZFolderSelectDialog(IQZFrameSiteConnectionPtr siteConnection, const TGUID& serverID,
                          QWidget* parent = nullptr);

    TQZTreeView* DirectoryTree = nullptr;
    QLabel* StatusPanel = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* NewFolderButton = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* EnableNewFolderItem = nullptr;
    QAction* ShowFloppyItem = nullptr;
    QAction* ShowRemovableItem = nullptr;

    bool ShowFloopy = false;
    bool ShowCDROM = false;
    std::string Folder;

    // Fills the tree from the server, opened at Folder.
    void FillTree();
    // The path of a node: drive letter and colon, then each folder, each followed by "\".
    std::string PathOf(QTreeWidgetItem* item) const;
    static int StateImage(QTreeWidgetItem* item);
    QTreeWidgetItem* RootNode() const { return m_root; }
    const std::vector<QTreeWidgetItem*>& DriveNodes() const { return m_drives; }

    void NewFolderButtonClick();
    void accept() override;
    void reject() override;

  private:
    IQZDataPtr Call(const std::string& procName, const IQZDataPtr& request);
    void DirectoryTreeExpanding(QTreeWidgetItem* item);
    void DirectoryTreeExpanded(QTreeWidgetItem* item, bool expanded);
    void DirectoryTreeChanging(QTreeWidgetItem* item);
    void DirectoryTreeEdited(QTreeWidgetItem* item);
    void DirectoryTreeCancelEdit(QTreeWidgetItem* item);
    void DeleteNewFolder(QTreeWidgetItem* item);
    void UpdateButtons(QTreeWidgetItem* item);
    QTreeWidgetItem* AddFolderNode(QTreeWidgetItem* parent, const std::string& entry);
    void SetStateImage(QTreeWidgetItem* item, int image);
    void DeleteChildren(QTreeWidgetItem* item);

    IQZFrameSiteConnectionPtr m_siteConnection;
    TGUID m_serverID;
    QTreeWidgetItem* m_root = nullptr;
    std::vector<QTreeWidgetItem*> m_drives;
    QTreeWidgetItem* m_newFolder = nullptr; // the node being named, until the server made it
    int m_expandingSuspended = 0;
};

// Returns whether OK was pressed; then Folder holds the selected path.
bool QZFolderSelectDialogExecute(const IQZFrameSiteConnectionPtr& siteConnection, const TGUID& serverID,
                                 std::string& folder, bool showFloopy, bool showCDROM);

// Whether a new folder's name is one a server can take as a single path part: not empty, not "." or "..",
// without \ / : * ? " < > | and control characters.
bool IsValidNewFolderName(const std::string& name);
