/*
 * Lets the operator browse one server's drives and folders in a tree and pick one, or make a new
 * folder there. QZFolderSelectDialogExecute puts the options and start path into the dialog, calls
 * FillTree and runs it modally; deeper levels are fetched as nodes are expanded. The nodes store
 * no paths: PathOf rebuilds one from the parent chain whenever it is sent, shown or returned. Two
 * members tie the handlers together: m_expandingSuspended keeps code that builds the tree from
 * setting off further listings, and m_newFolder marks the node that is still being named.
 */
#include "uikit/QZFolderSelectDialog.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZTreeView.h"

namespace {
// The names stand in the order of the TQZDriveType enumerators, so a name's index equals its
// value: dtFixed is 3 in both.
constexpr std::array<std::string_view, 7> kDriveTypeNames = {"dtUnknown", "dtNoDrive", "dtFloppy", "dtFixed",
                                                             "dtNetwork", "dtCDROM",   "dtRAM"};
// Keeps the image number beside the icon, because StateImage could not read it back from a QIcon.
constexpr int kStateImageRole = Qt::UserRole + 1;
constexpr const char* kNewFolderCaption = "New Folder";

// RAM drives share the fixed-disk image; dtUnknown, dtNoDrive and values outside the enumeration
// give kImageNone, for which SetStateImage clears the icon.
int DriveImage(TQZDriveType type) {
    switch (type) {
    case dtFloppy:
        return TQZFolderSelectDialog::kImageFloppy;
    case dtFixed:
    case dtRAM:
        return TQZFolderSelectDialog::kImageFixed;
    case dtNetwork:
        return TQZFolderSelectDialog::kImageNetwork;
    case dtCDROM:
        return TQZFolderSelectDialog::kImageCDROM;
    default:
        return TQZFolderSelectDialog::kImageNone;
    }
}

// Cuts a path at its backslashes and drops empty parts: "C:\Video\Archive\" gives "C:", "Video"
// and "Archive", and an empty path gives no parts.
std::vector<std::string> SplitPath(const std::string& folder) {
    std::vector<std::string> parts;
    size_t start = 0;
    // After a trailing backslash start equals the length; nothing is found, no part is added, and
    // the next start ends the loop.
    while (start <= folder.size()) {
        size_t end = folder.find('\\', start);
        if (end == std::string::npos) end = folder.size();
        if (end > start) parts.push_back(folder.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}
} // namespace

const TQZEnumTypeInfo kDriveTypeInfo{"TQZDriveType", kDriveTypeNames};

// Keeps a typed name to one path part: a backslash would add a level to the path that PathOf
// builds, and ".." would mean the parent folder.
bool IsValidNewFolderName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Read as unsigned, because with a signed char the bytes of a UTF-8 letter such as é would be
    // negative, fall below 0x20 and be refused.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || std::string_view("\\/:*?\"<>|").find(char(c)) != std::string_view::npos)
            return false;
    return true;
}

TQZFolderSelectDialog::TQZFolderSelectDialog(IQZFrameSiteConnectionPtr siteConnection, const TGUID& serverID,
                                             QWidget* parent)
    : QDialog(parent), m_siteConnection(std::move(siteConnection)), m_serverID(serverID) {
    setWindowTitle(QStringLiteral("Select Folder"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setMinimumWidth(247);
    resize(320, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    DirectoryTree = new TQZTreeView(this);
    DirectoryTree->setObjectName(QStringLiteral("DirectoryTree"));
    DirectoryTree->header()->hide();
    DirectoryTree->setRootIsDecorated(false);
    DirectoryTree->setIndentation(16);
    DirectoryTree->setColumnCount(1);
    DirectoryTree->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(DirectoryTree, 1);

    StatusPanel = new QLabel(this);
    StatusPanel->setObjectName(QStringLiteral("StatusBar"));
    StatusPanel->setFixedWidth(250);
    StatusPanel->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(StatusPanel);

    Footer = new QWidget(this);
    auto* footer = new QHBoxLayout(Footer);
    NewFolderButton = new QPushButton(QStringLiteral("&New Folder"), Footer);
    OKButton = new QPushButton(QStringLiteral("OK"), Footer);
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), Footer);
    footer->addWidget(NewFolderButton);
    footer->addStretch(1);
    footer->addWidget(OKButton);
    footer->addWidget(CancelButton);
    layout->addWidget(Footer);
    ApplyDialogBranding(Footer);

    PopupMenu = new QMenu(this);
    EnableNewFolderItem = PopupMenu->addAction(QStringLiteral("Enable New Folder Button"));
    EnableNewFolderItem->setCheckable(true);
    EnableNewFolderItem->setChecked(true);
    ShowFloppyItem = PopupMenu->addAction(QStringLiteral("Show Floppy Drives"));
    ShowFloppyItem->setCheckable(true);
    ShowRemovableItem = PopupMenu->addAction(QStringLiteral("Show Removable Drives"));
    ShowRemovableItem->setCheckable(true);

    // Connected only after the widgets and actions exist, because the handlers reach across them.
    connect(NewFolderButton, &QPushButton::clicked, this, &TQZFolderSelectDialog::NewFolderButtonClick);
    connect(OKButton, &QPushButton::clicked, this, &TQZFolderSelectDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &TQZFolderSelectDialog::reject);
    // While listings are suspended DirectoryTreeExpanding returns at once, but
    // DirectoryTreeExpanded still runs, so folder icons also follow expansions made by code.
    connect(DirectoryTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        DirectoryTreeExpanding(item);
        DirectoryTreeExpanded(item, true);
    });
    connect(DirectoryTree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (item == m_root) {
            DirectoryTree->expandItem(m_root); // the root cannot be collapsed
            return;
        }
        DirectoryTreeExpanded(item, false);
    });
    connect(DirectoryTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { DirectoryTreeChanging(current); });
    connect(DirectoryTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu->popup(DirectoryTree->viewport()->mapToGlobal(at)); });
    connect(EnableNewFolderItem, &QAction::toggled, this,
            [this] { UpdateButtons(DirectoryTree->currentItem()); });
    connect(ShowFloppyItem, &QAction::toggled, this, [this](bool on) { ShowFloopy = on; });
    connect(ShowRemovableItem, &QAction::toggled, this, [this](bool on) { ShowCDROM = on; });
    DirectoryTree->OnEdited = [this](QTreeWidgetItem* item) { DirectoryTreeEdited(item); };
    DirectoryTree->OnCancelEdit = [this](QTreeWidgetItem* item) { DirectoryTreeCancelEdit(item); };
}

// Items that never went through SetStateImage, such as placeholder children, report kImageNone.
int TQZFolderSelectDialog::StateImage(QTreeWidgetItem* item) {
    if (!item) return kImageNone;
    const QVariant image = item->data(0, kStateImageRole);
    return image.isValid() ? image.toInt() : kImageNone;
}

void TQZFolderSelectDialog::SetStateImage(QTreeWidgetItem* item, int image) {
    item->setData(0, kStateImageRole, image);
    QStyle::StandardPixmap pixmap;
    switch (image) {
    case kImageFolderClosed:
        pixmap = QStyle::SP_DirClosedIcon;
        break;
    case kImageFolderOpen:
        pixmap = QStyle::SP_DirOpenIcon;
        break;
    case kImageFloppy:
        pixmap = QStyle::SP_DriveFDIcon;
        break;
    case kImageFixed:
        pixmap = QStyle::SP_DriveHDIcon;
        break;
    case kImageNetwork:
        pixmap = QStyle::SP_DriveNetIcon;
        break;
    case kImageCDROM:
        pixmap = QStyle::SP_DriveCDIcon;
        break;
    case kImageServer:
        pixmap = QStyle::SP_ComputerIcon;
        break;
    default:
        item->setIcon(0, QIcon());
        return;
    }
    item->setIcon(0, style()->standardIcon(pixmap));
}

// A missing connection raises instead of returning null, so it is handled like a failed call: each
// caller catches it and passes it to ShowException.
IQZDataPtr TQZFolderSelectDialog::Call(const std::string& procName, const IQZDataPtr& request) {
    if (!m_siteConnection) throw QZException("Invalid SiteConnection in TQZFolderSelectDialog");
    return m_siteConnection->CallServerComponentProc(m_serverID, kDiskManager, procName, request,
                                                     kTimeoutSeconds);
}

// Walks up to the root and puts each part in front: "Archive\", then "Video\Archive\", then
// "C:\Video\Archive\". The root itself and null give an empty path.
std::string TQZFolderSelectDialog::PathOf(QTreeWidgetItem* item) const {
    std::string path;
    for (QTreeWidgetItem* node = item; node && node != m_root; node = node->parent()) {
        const std::string text = node->text(0).toStdString();
        // A drive's caption is the long text made in FillTree, such as "C: [Data] (150.0 GB
        // free)", and only its first two characters belong to the path. The caption must therefore
        // go on starting with a one-character letter and a colon.
        path = (node->parent() == m_root ? text.substr(0, 2) : text) + "\\" + path;
    }
    return path;
}

// The first character of an entry is a flag, the rest the name: "1Video" becomes "Video" with a
// placeholder child, "0Temp" becomes "Temp" without one. The entry must not be empty, as substr(1)
// would throw; both callers test for that.
QTreeWidgetItem* TQZFolderSelectDialog::AddFolderNode(QTreeWidgetItem* parent, const std::string& entry) {
    auto* child = new QTreeWidgetItem(parent, {QString::fromStdString(entry.substr(1))});
    SetStateImage(child, kImageFolderClosed);
    // The placeholder only makes the node expandable; it is deleted before real children are
    // added.
    if (entry[0] == '1') new QTreeWidgetItem(child, {QStringLiteral("1")});
    return child;
}

// takeChildren detaches the children and hands over their ownership, so they must be deleted here.
void TQZFolderSelectDialog::DeleteChildren(QTreeWidgetItem* item) {
    for (QTreeWidgetItem* child : item->takeChildren())
        delete child;
}

// Builds the root and the drives first, then the levels along Folder from a single
// GetFullDirectoryList call. A failing server call is shown and the build goes on with what it
// has, so the root node is there even without a connection.
void TQZFolderSelectDialog::FillTree() {
    // Held for the whole build: expandItem emits itemExpanded, and DirectoryTreeExpanding would
    // otherwise delete the nodes just added and fetch them again. The outer catch lowers the
    // counter too, since a counter left raised would stop later listings.
    ++m_expandingSuspended;
    try {
        DirectoryTree->clear();
        m_drives.clear();
        m_root = new QTreeWidgetItem(DirectoryTree);
        std::string serverName;
        try {
            serverName = m_siteConnection ? m_siteConnection->GetServerName(m_serverID) : std::string();
        } catch (const std::exception& e) {
            ShowException(e);
        }
        m_root->setText(0, QString::fromStdString(serverName));
        SetStateImage(m_root, kImageServer);

        IQZDataPtr request = CreateQZData();
        request->SetBoolean("ShowFloopy", ShowFloopy);
        request->SetBoolean("ShowCDROM", ShowCDROM);
        IQZDataPtr drives;
        try {
            drives = Call("GetDrives", request);
        } catch (const std::exception& e) {
            ShowException(e);
        }
        if (drives)
            for (const IQZDataPtr& drive : drives->GetQZDatas()) {
                if (!drive) continue;
                const auto type = TQZDriveType(drive->GetEnumSafe("DriveType", kDriveTypeInfo, int(dtFixed)));
                // Dividing by 1024 * 1024 * 1024 gives the GB shown: a FreeSpace of 161061273600
                // appears as 150.0.
                const std::string text =
                    Format("%s: [%s] (%.1f GB free)",
                           {drive->GetString("DriveLetter", ""), drive->GetString("DriveVolumeLabel", ""),
                            double(drive->GetInt64("FreeSpace", 0)) / 1073741824.0});
                auto* node = new QTreeWidgetItem(m_root, {QString::fromStdString(text)});
                SetStateImage(node, DriveImage(type));
                // Each drive gets a placeholder without asking whether it holds folders; that
                // shows when it is expanded.
                new QTreeWidgetItem(node, {QString()});
                m_drives.push_back(node);
            }
        DirectoryTree->expandItem(m_root);

        const std::vector<std::string> parts = SplitPath(Folder);
        if (parts.empty()) {
            if (!m_drives.empty()) DirectoryTree->setCurrentItem(m_drives.front());
        } else {
            for (QTreeWidgetItem* drive : m_drives)
                DirectoryTree->collapseItem(drive);
            QTreeWidgetItem* current = nullptr;
            // Drives match in either case, so "c:" finds "C:"; the folder names further down are
            // compared exactly.
            for (QTreeWidgetItem* drive : m_drives)
                if (SameTextIgnoringCase(drive->text(0).left(2).toStdString(), parts[0])) {
                    current = drive;
                    break;
                }
            if (current) {
                DeleteChildren(current);
                IQZDataPtr pathRequest = CreateQZData();
                pathRequest->SetString("Path", Folder);
                std::vector<std::string> entries;
                try {
                    if (IQZDataPtr listing = Call("GetFullDirectoryList", pathRequest))
                        entries = listing->GetStrings();
                } catch (const std::exception& e) {
                    ShowException(e);
                }
                // The listing is flat: the entries of one level, an empty string, then the entries
                // of the next level down the path. For "C:\Video\Archive\" the list "1Video",
                // "0Temp", "", "0Archive", "" puts Video and Temp under C:, moves to Video at the
                // first empty entry, adds Archive there and ends with Archive selected. level
                // indexes the part looked for among the children of current; it starts at 1
                // because parts[0] is the drive.
                size_t level = 1;
                QTreeWidgetItem* next = nullptr;
                for (size_t i = 0; i < entries.size(); ++i) {
                    const std::string& entry = entries[i];
                    if (!entry.empty()) {
                        QTreeWidgetItem* child = AddFolderNode(current, entry);
                        if (level < parts.size() && entry.substr(1) == parts[level]) next = child;
                        continue;
                    }
                    // Drives keep their drive image; only folders switch to the open one.
                    if (current->parent() != m_root) SetStateImage(current, kImageFolderOpen);
                    DirectoryTree->expandItem(current);
                    DirectoryTree->setCurrentItem(current);
                    // Either the path is used up or its next folder is not in the listing; the
                    // deepest node reached stays selected.
                    if (!next) break;
                    current = next;
                    DirectoryTree->setCurrentItem(current);
                    // After the last empty entry nothing more follows for this node, so a
                    // placeholder stays and the node can be expanded later. Otherwise its real
                    // entries come next and the placeholder must go first.
                    if (i + 1 == entries.size())
                        DirectoryTree->collapseItem(current);
                    else
                        DeleteChildren(current);
                    ++level;
                    next = nullptr;
                }
            }
        }
    } catch (...) {
        --m_expandingSuspended;
        throw;
    }
    --m_expandingSuspended;
}

// Fetches one level when a node is opened and replaces the children it had, so reopening a folder
// asks the server again. The root is left out because its children are the drives.
void TQZFolderSelectDialog::DirectoryTreeExpanding(QTreeWidgetItem* item) {
    if (m_expandingSuspended > 0 || !item || item == m_root) return;
    ++m_expandingSuspended;
    if (item->parent() != m_root) SetStateImage(item, kImageFolderOpen);
    DeleteChildren(item);
    IQZDataPtr request = CreateQZData();
    request->SetString("Path", PathOf(item));
    try {
        if (IQZDataPtr listing = Call("GetDirectoryList", request))
            for (const std::string& entry : listing->GetStrings())
                if (!entry.empty()) AddFolderNode(item, entry);
    } catch (const std::exception& e) {
        ShowException(e);
    }
    --m_expandingSuspended;
}

void TQZFolderSelectDialog::DirectoryTreeExpanded(QTreeWidgetItem* item, bool expanded) {
    if (item && item != m_root && item->parent() != m_root)
        SetStateImage(item, expanded ? kImageFolderOpen : kImageFolderClosed);
}

// Only the root has no parent, so having one means that a drive or folder is selected. The root
// gives no path to return or to create a folder in.
void TQZFolderSelectDialog::UpdateButtons(QTreeWidgetItem* item) {
    const bool belowRoot = item && item->parent();
    NewFolderButton->setEnabled(belowRoot && EnableNewFolderItem->isChecked());
    OKButton->setEnabled(belowRoot);
}

void TQZFolderSelectDialog::DirectoryTreeChanging(QTreeWidgetItem* item) {
    StatusPanel->setText(QString::fromStdString(PathOf(item)));
    UpdateButtons(item);
}

// Adds a node and opens its editor; the server is asked to create the folder only in
// DirectoryTreeEdited. While m_newFolder is set, further clicks are ignored.
void TQZFolderSelectDialog::NewFolderButtonClick() {
    QTreeWidgetItem* selected = DirectoryTree->currentItem();
    if (!selected || m_newFolder) return;
    // Must come before the node is added: opening a closed folder lists it anew, which would
    // delete the new node with the other children.
    DirectoryTree->expandItem(selected);
    DirectoryTree->setFocus();
    ++m_expandingSuspended;
    m_newFolder = new QTreeWidgetItem(selected, {QString::fromLatin1(kNewFolderCaption)});
    SetStateImage(m_newFolder, kImageFolderClosed);
    --m_expandingSuspended;
    DirectoryTree->setCurrentItem(m_newFolder);
    DirectoryTree->StartEdit(m_newFolder);
}

void TQZFolderSelectDialog::DirectoryTreeEdited(QTreeWidgetItem* item) {
    if (item != m_newFolder) return;
    const std::string name = item->text(0).toStdString();
    if (!IsValidNewFolderName(name)) {
        // Refused before anything is sent; the operator goes on editing.
        ShowError(Format("\"%s\" is not a valid folder name.", {name}));
        // Queued, so that the editor reopens only after the callback reporting the finished edit
        // has returned. m_newFolder may have been cleared by then, hence the test.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_newFolder) DirectoryTree->StartEdit(m_newFolder);
            },
            Qt::QueuedConnection);
        // m_newFolder stays set, which keeps accept from closing the dialog.
        return;
    }
    IQZDataPtr request = CreateQZData();
    request->SetString("Path", PathOf(item));
    try {
        Call("CreateDirectory", request);
    } catch (const std::exception& e) {
        ShowException(e);
        DeleteNewFolder(item);
        return;
    }
    m_newFolder = nullptr;
    if (QTreeWidgetItem* parent = item->parent()) parent->sortChildren(0, Qt::AscendingOrder);
    DirectoryTree->setCurrentItem(item);
    DirectoryTree->scrollToItem(item);
    // Called directly because the node was normally current while being named; setCurrentItem then
    // signals no change, and the status line would keep the old caption.
    DirectoryTreeChanging(item);
}

void TQZFolderSelectDialog::DirectoryTreeCancelEdit(QTreeWidgetItem* item) {
    if (item == m_newFolder) DeleteNewFolder(item);
}

void TQZFolderSelectDialog::DeleteNewFolder(QTreeWidgetItem* item) {
    // The selection goes back to the folder the new one was to be made in.
    QTreeWidgetItem* parent = item->parent();
    // Cleared before the delete, so that handlers run by the selection change do not meet a
    // pointer to a deleted node.
    m_newFolder = nullptr;
    delete item;
    if (parent) DirectoryTree->setCurrentItem(parent);
    // Removing the node may already have selected the parent, in which case setCurrentItem signals
    // nothing.
    DirectoryTreeChanging(DirectoryTree->currentItem());
}

void TQZFolderSelectDialog::accept() {
    if (DirectoryTree->IsEditing() || m_newFolder) {
        // Kept for comparison only and never dereferenced: when the server call fails,
        // DeleteNewFolder deletes the new node and selects its parent. A refused name leaves
        // m_newFolder set instead. Either way the dialog stays open.
        QTreeWidgetItem* before = DirectoryTree->currentItem();
        DirectoryTree->EndEdit(true);
        // Close only when the new folder was made and is still the selection.
        if (m_newFolder || DirectoryTree->currentItem() != before || !DirectoryTree->currentItem()) return;
    }
    QTreeWidgetItem* selected = DirectoryTree->currentItem();
    if (!selected || !selected->parent()) return;
    Folder = PathOf(selected);
    QDialog::accept();
}

void TQZFolderSelectDialog::reject() {
    if (DirectoryTree->IsEditing()) DirectoryTree->EndEdit(false);
    QDialog::reject();
}

// folder is both the start path and the result; it is left unchanged unless the dialog is
// accepted.
bool QZFolderSelectDialogExecute(const IQZFrameSiteConnectionPtr& siteConnection, const TGUID& serverID,
                                 std::string& folder, bool showFloopy, bool showCDROM) {
    TQZFolderSelectDialog dialog(siteConnection, serverID, QApplication::activeWindow());
    QPalette palette = dialog.DirectoryTree->palette();
    palette.setColor(QPalette::Base, QColor(0xF2, 0xF2, 0xF2));
    dialog.DirectoryTree->setPalette(palette);
    dialog.NewFolderButton->setEnabled(true);
    dialog.ShowFloopy = showFloopy;
    dialog.ShowCDROM = showCDROM;
    // FillTree reads the two flags, not the menu items; setting both keeps the ticks in step with
    // them.
    dialog.ShowFloppyItem->setChecked(showFloopy);
    dialog.ShowRemovableItem->setChecked(showCDROM);
    dialog.Folder = folder;
    dialog.FillTree();
    if (dialog.exec() != QDialog::Accepted) return false;
    folder = dialog.Folder;
    return true;
}

#include "moc_QZFolderSelectDialog.cpp"
