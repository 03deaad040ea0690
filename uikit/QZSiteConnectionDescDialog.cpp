/*
 * Shows the stored site connections in a list where the operator picks one or adds, edits, deletes
 * and marks a default, and places or removes desktop launchers for them. Adding, editing and
 * deleting work on the manager's descriptions; FillList then rebuilds the rows, and SelectRow
 * finds an added or edited one again by its ID. The same dialog serves picking and managing, told
 * apart by whether the Select button is visible. The manager's descriptions are saved when the
 * dialog ends, also on Close. Launchers carry the connection's ID in their arguments, by which
 * TQZShellLinkDeleter finds them after a delete.
 */
#include "uikit/QZSiteConnectionDescDialog.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "foundation/QZDebugLog.h"
#include "foundation/QZShellUtils.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZInputValidators.h"
#include "uikit/QZSiteConnectionAddressDialog.h"
#include "uikit/QZSiteConnectionDescItemDialog.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

constexpr const char* kShortCutDescription = "Start Quorvane Client Monitor Module";

std::string Lower(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

std::string Trim(const std::string& text) {
    // Strips spaces only, not tabs or line ends. For "  ab " first is 2 and the last non-space is
    // at 3, so 3 - 2 + 1 = 2 characters remain.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The Name cell carries the default description's icon.
class TQZDefaultIconDelegate : public QStyledItemDelegate {
  public:
    // The tree becomes the parent and deletes the delegate, as setItemDelegate takes no ownership.
    // The manager is only borrowed and must outlive the tree.
    TQZDefaultIconDelegate(TQZVirtualStringTree* tree, TQZConnectionManager* manager)
        : QStyledItemDelegate(tree), m_tree(tree), m_manager(manager) {}

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() != 0) return;
        const auto* item = GetVSTRecord<TQZSiteConnectionVSTItem>(m_tree->NodeOf(index));
        if (!item) return;
        // Asked anew at each paint, so a changed default needs only a repaint, not a new list.
        const bool isDefault = item->ID == m_manager->GetDefaultConnectionID();
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->icon = QApplication::style()->standardIcon(isDefault ? QStyle::SP_DialogApplyButton
                                                                     : QStyle::SP_ComputerIcon);
        option->decorationSize = QSize(16, 16);
    }

  private:
    TQZVirtualStringTree* m_tree;
    TQZConnectionManager* m_manager;
};

} // namespace

// Takes the caller's manager, else the process-wide one, and throws when there is neither, so the
// dialog code need not test for null.
TQZConnectionManager* SiteConnectionDialogManager(TQZConnectionManager* manager) {
    if (manager) return manager;
    if (TQZConnectionManager* process = GetConnectionManager().get()) return process;
    throw EQZConnectionManager("Connection manager not available.");
}

// Lives as long as the process, so showEvent offers to add a first connection at most once until
// ResetSiteConnectionDialogFlags clears it.
bool& SiteConnectionListShown() {
    static bool shown = false;
    return shown;
}

bool& SiteConnectionLoginShown() {
    static bool shown = false;
    return shown;
}

void ResetSiteConnectionDialogFlags() {
    SiteConnectionListShown() = false;
    SiteConnectionLoginShown() = false;
}

// Resolves the running program through Linux's /proc/self/exe; a failure gives an empty string.
// Placing and deleting launchers both use this function, so their targets can be compared.
std::string MonitorModuleProgram() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : program.string();
}

// ---------------------------------------------------------------------------------------------------------
// The dialog

TQZSiteConnectionDescDialog::TQZSiteConnectionDescDialog(TQZConnectionManager* manager, QWidget* parent)
    : QDialog(parent), m_manager(SiteConnectionDialogManager(manager)) {
    setObjectName(QStringLiteral("SiteConnectionDescDialog"));
    setSizeGripEnabled(true);
    setMinimumWidth(240);
    resize(560, 320);
    auto* layout = new QVBoxLayout(this);
    HeaderImage = CreateDialogHeaderImage(this);
    layout->addWidget(HeaderImage);

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const auto makeAction = [this](const char* caption, const char* hint, QKeySequence shortcut) {
        auto* action = new QAction(QString::fromUtf8(caption), this);
        action->setToolTip(QString::fromUtf8(hint));
        action->setStatusTip(QString::fromUtf8(hint));
        action->setShortcut(shortcut);
        ToolBar->addAction(action);
        addAction(action);
        return action;
    };
    AddAction = makeAction("Add", "Add a new connection", QKeySequence(Qt::CTRL | Qt::Key_A));
    EditAction = makeAction("Edit", "Edit the selected connection", QKeySequence(Qt::CTRL | Qt::Key_E));
    DeleteAction = makeAction("Delete", "Delete the selected connections", QKeySequence(Qt::Key_Delete));
    DefaultConnectionAction = makeAction("Set as Default", "Make the selected connection as the default",
                                         QKeySequence(Qt::CTRL | Qt::Key_D));
    CreateShortCutAction =
        makeAction("Shortcut for Monitor Module", "Create a monitor module shortcut on the Windows Desktop",
                   QKeySequence(Qt::CTRL | Qt::Key_C));
    connect(AddAction, &QAction::triggered, this, [this] { AddActionExecute(); });
    connect(EditAction, &QAction::triggered, this, [this] { EditActionExecute(); });
    connect(DeleteAction, &QAction::triggered, this, [this] { DeleteActionExecute(); });
    connect(DefaultConnectionAction, &QAction::triggered, this, [this] { DefaultConnectionActionExecute(); });
    connect(CreateShortCutAction, &QAction::triggered, this, [this] { CreateShortCutActionExecute(); });
    layout->addWidget(ToolBar);

    SiteConnectionsVST = new TQZVirtualStringTree(this);
    SiteConnectionsVST->setObjectName(QStringLiteral("SiteConnectionsVST"));
    AddVSTColumn(SiteConnectionsVST, "Name", 140, 40, kDefaultColumnOptions);
    AddVSTColumn(SiteConnectionsVST, "Addresses", 160, 40, kDefaultColumnOptions);
    AddVSTColumn(SiteConnectionsVST, "Username", 90, 40, kDefaultColumnOptions);
    AddVSTColumn(SiteConnectionsVST, "Description", 140, 40, kDefaultColumnOptions);
    SiteConnectionsVST->SetHeaderVisible(true);
    SiteConnectionsVST->SetSortColumn(0);
    SiteConnectionsVST->SetReadOnly(true);
    InitVirtualTree(SiteConnectionsVST, sizeof(TQZSiteConnectionVSTItem));
    // The sort in FillList needs a comparer; one that is already set is kept.
    if (!SiteConnectionsVST->OnCompareNodes)
        SiteConnectionsVST->OnCompareNodes = &TQZVirtualTreeEvents::VSTCompareNodes;
    // Several rows may be selected: delete and shortcut creation act on all of them, while edit,
    // set as default and select take the first.
    SiteConnectionsVST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SiteConnectionsVST->setItemDelegate(new TQZDefaultIconDelegate(SiteConnectionsVST, m_manager));
    connect(SiteConnectionsVST, &QAbstractItemView::doubleClicked, this, [this] { RowDoubleClicked(); });
    layout->addWidget(SiteConnectionsVST, 1);

    const TQZDialogFooter footer =
        CreateDialogFooter(this, QStringLiteral("Select"), QStringLiteral("Close"));
    Footer = footer.Footer;
    SelectButton = footer.OKButton;
    CloseButton = footer.CancelButton;
    layout->addWidget(Footer);
    FillList();
}

// Rebuilds the rows from the manager, which drops the selection and puts the sort back to Name
// ascending. Nodes found earlier are gone after Clear, so callers keep IDs, not nodes.
void TQZSiteConnectionDescDialog::FillList() {
    SiteConnectionsVST->BeginUpdate();
    SiteConnectionsVST->Clear();
    for (const auto& desc : m_manager->GetSiteConnectionDescs()) {
        TQZSiteConnectionVSTItem item;
        desc->GetID(item.ID);
        desc->GetName(item.Name);
        desc->GetAddressesText(item.Addresses);
        desc->GetLoginName(item.LoginName);
        desc->GetDescription(item.Description);
        PVirtualNode node = InsertVSTNode(SiteConnectionsVST, nullptr, amAddChildLast, item);
        SiteConnectionsVST->SetText(node, 0, item.Name);
        SiteConnectionsVST->SetText(node, 1, item.Addresses);
        SiteConnectionsVST->SetText(node, 2, item.LoginName);
        SiteConnectionsVST->SetText(node, 3, item.Description);
    }
    SiteConnectionsVST->SortTree(0, sdAscending);
    SiteConnectionsVST->EndUpdate();
}

PVirtualNode TQZSiteConnectionDescDialog::FindRow(const TGUID& id) {
    for (PVirtualNode node : GetAllVSTNodes(SiteConnectionsVST)) {
        const auto* item = GetVSTRecord<TQZSiteConnectionVSTItem>(node);
        if (item && item->ID == id) return node;
    }
    return nullptr;
}

void TQZSiteConnectionDescDialog::SelectRow(const TGUID& id) {
    SiteConnectionsVST->clearSelection();
    if (PVirtualNode node = FindRow(id)) ShowAndSelectNode(SiteConnectionsVST, node);
}

// Returns copies of the records, so they stay usable after FillList has cleared the tree. The
// order of GetAllVSTNodes decides which row front() means for the actions on a single one.
std::vector<TQZSiteConnectionVSTItem> TQZSiteConnectionDescDialog::SelectedItems() {
    std::vector<TQZSiteConnectionVSTItem> items;
    for (PVirtualNode node : GetAllVSTNodes(SiteConnectionsVST))
        if (SiteConnectionsVST->Selected(node))
            if (const auto* item = GetVSTRecord<TQZSiteConnectionVSTItem>(node)) items.push_back(*item);
    return items;
}

void TQZSiteConnectionDescDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!SiteConnectionListShown()) {
        // Set on the first show even when the list has entries, so emptying it later does not
        // bring up the add dialog at the next show. The add is queued so that this show event
        // finishes before the nested dialog opens.
        SiteConnectionListShown() = true;
        // A first-time operator with nothing stored starts by adding a connection.
        if (SiteConnectionsVST->RootNode()->ChildCount() == 0)
            QMetaObject::invokeMethod(
                this, [this] { AddActionExecute(); }, Qt::QueuedConnection);
    }
    SiteConnectionsVST->setFocus();
}

// Only picking needs a selection; when managing, the Select button is hidden and the check passes.
bool TQZSiteConnectionDescDialog::FormCloseQuery() {
    if (SelectButton->isVisible() && SelectedItems().empty()) {
        ErrorAndFocusControl(SiteConnectionsVST, "You have to select a connection.");
        return false;
    }
    return true;
}

void TQZSiteConnectionDescDialog::accept() {
    if (FormCloseQuery()) QDialog::accept();
}

void TQZSiteConnectionDescDialog::RowDoubleClicked() {
    if (SelectedItems().empty()) return;
    if (SelectButton->isVisible())
        accept();
    else
        EditActionExecute();
}

// The new description reaches the manager only when the item dialog returns true; otherwise it is
// dropped and the list stays as it was. The ID then finds the new row wherever the sort has put
// it.
void TQZSiteConnectionDescDialog::AddActionExecute() {
    IQZDataPtr empty = CreateQZData();
    IQZSiteConnectionDescPtr desc = CreateSiteConnectionDesc(*empty);
    if (!ExecuteSiteConnectionDescItemDialog(desc, 0)) return;
    m_manager->AddSiteConnectionDesc(desc);
    FillList();
    TGUID id;
    desc->GetID(id);
    SelectRow(id);
}

void TQZSiteConnectionDescDialog::EditActionExecute() {
    const auto items = SelectedItems();
    if (items.empty()) {
        ShowError("You have to select a connection before editing.");
        return;
    }
    // Copied out because FillList discards the row, and an edited name may move it to another
    // place in the sort.
    const TGUID id = items.front().ID;
    if (!ExecuteSiteConnectionDescItemDialog(m_manager->GetSiteConnectionDesc(id), 1)) return;
    FillList();
    SelectRow(id);
}

void TQZSiteConnectionDescDialog::DeleteActionExecute() {
    const auto items = SelectedItems();
    if (items.empty()) {
        ShowError("You have to select a connection before deleting.");
        return;
    }
    const bool yes =
        items.size() == 1
            ? ConfirmFmt("Are you sure you want to delete the selected connection?\r\n(%s)",
                         {items.front().Name}, mbYes, mbYesNo, mrYes)
            : Confirm("Are you sure you want to delete the selected connections?", mbYes, mbYesNo, mrYes);
    if (!yes) return;
    std::vector<TGUID> removed;
    for (const auto& item : items) {
        m_manager->RemoveSiteConnectionDesc(item.ID);
        removed.push_back(item.ID);
    }
    FillList();
    // The launcher search goes to the async processor with its own list of IDs, so it needs
    // nothing from the dialog's rows. Its failures are logged, not shown.
    CallAsyncProcessor(std::make_shared<TQZShellLinkDeleter>(std::move(removed)), m_shellLinkDeleters, "");
}

void TQZSiteConnectionDescDialog::DefaultConnectionActionExecute() {
    const auto items = SelectedItems();
    if (items.empty()) {
        ShowError("You have to select one connection before making it default.");
        return;
    }
    m_manager->SetDefaultConnectionID(items.front().ID);
    SiteConnectionsVST->viewport()->update();
}

void TQZSiteConnectionDescDialog::CreateShortCutActionExecute() {
    const auto items = SelectedItems();
    if (items.empty()) {
        ShowError("You have to select a connection before creating a shortcut.");
        return;
    }
    if (!Confirm(
            "A shortcut will be placed on the Windows Desktop.\r\nThis shortcut allows you to start the client "
            "as a monitor module that automatically connects to the selected site.\r\n\r\nDo you wish to "
            "continue?",
            mbYes, mbYesNo, mrYes))
        return;
    // Each shortcut reports its own failure, so one name that cannot be used does not keep the
    // others from being made.
    for (const auto& item : items)
        PlaceMonitorModuleShortCutOnDesktop(item.Name, item.ID);
}

// id is both the row to start with and the result; Cancel leaves it unchanged. An ID no longer in
// the list starts with nothing selected, and accept then refuses until a row is picked.
bool TQZSiteConnectionDescDialog::ExecuteSelect(TGUID& id) {
    setWindowTitle(QStringLiteral("Select connection"));
    SelectRow(id);
    if (exec() != QDialog::Accepted) return false;
    const auto items = SelectedItems();
    if (!items.empty()) id = items.front().ID;
    return true;
}

void TQZSiteConnectionDescDialog::ExecuteManage() {
    setWindowTitle(QStringLiteral("Manage site connections"));
    // Switches the dialog to managing: FormCloseQuery and RowDoubleClicked read this visibility,
    // so the button is hidden before exec.
    SelectButton->hide();
    exec();
}

// The actions change the manager at once, so Cancel does not undo them and the descriptions are
// saved even then, and also when an exception passes through.
bool ExecuteSelectSiteConnection(TGUID& id, TQZConnectionManager* manager) {
    manager = SiteConnectionDialogManager(manager);
    bool result = false;
    {
        TQZSiteConnectionDescDialog dialog(manager);
        try {
            result = dialog.ExecuteSelect(id);
        } catch (...) {
            manager->SaveSiteConnectionDescs();
            throw;
        }
    }
    manager->SaveSiteConnectionDescs();
    return result;
}

void ExecuteManageSiteConnections(TQZConnectionManager* manager) {
    manager = SiteConnectionDialogManager(manager);
    {
        TQZSiteConnectionDescDialog dialog(manager);
        try {
            dialog.ExecuteManage();
        } catch (...) {
            manager->SaveSiteConnectionDescs();
            throw;
        }
    }
    manager->SaveSiteConnectionDescs();
}

// ---------------------------------------------------------------------------------------------------------
// Desktop launchers

std::string ShortCutFileName(const std::string& name) {
    std::string fileName;
    for (const char c : Trim(name)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue; // control characters never reach a file name
        // Characters that Windows forbids in file names become dashes: "Gate 3: North/South" gives
        // "Gate 3- North-South". A slash left in would also turn the name into a path. Bytes of
        // 0x80 and above pass unchanged, so UTF-8 names survive.
        fileName += std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos ? '-' : c;
    }
    // Dropped control characters can uncover spaces: a tab, a space and "A" pass the first Trim
    // whole, become " A" without the tab, and only now "A".
    fileName = Trim(fileName);
    if (fileName.empty() || fileName == "." || fileName == "..")
        throw EQZSiteConnectionDescDialog("Invalid name.");
    return fileName;
}

void PlaceMonitorModuleShortCutOnDesktop(const std::string& name, const TGUID& id) {
    try {
        const std::string fileName = ShortCutFileName(name);
        const std::string link = Format("%s/%s.desktop", {GetDesktopDirectory(), fileName});
        std::error_code ec;
        // symlink_status does not follow links, so a dangling one counts as existing too. Anything
        // but a definite not_found refuses, which keeps an existing file from being overwritten.
        if (std::filesystem::symlink_status(link, ec).type() != std::filesystem::file_type::not_found)
            throw EQZSiteConnectionDescDialog(Format("Shortcut already exists (%s).", {link}));
        const std::string program = MonitorModuleProgram();
        // TQZShellLinkDeleter later looks for this ID in the arguments and this program as the
        // target, so a change to either has to be made there as well.
        SaveShellLink(link, program, "/monitor " + GUIDToName(id), program, 0, kShortCutDescription);
    } catch (const std::exception& e) {
        ShowErrorFmt("Cannot create shortcut for \"%s\" on Desktop: %s", {name, std::string(e.what())});
    }
}

void TQZShellLinkDeleter::Execute() {
    try {
        const std::filesystem::path desktop = GetDesktopDirectory();
        std::error_code ec;
        // This path and each launcher's target are made canonical, so symbolic links or dots in
        // either do not hide a match. An empty program path makes the test below skip the
        // launcher.
        const std::filesystem::path program = std::filesystem::weakly_canonical(MonitorModuleProgram(), ec);
        std::vector<std::string> ids;
        for (const TGUID& id : m_ids)
            ids.push_back(Lower(GUIDToName(id)));
        for (const auto& entry : std::filesystem::directory_iterator(desktop)) {
            const std::filesystem::path path = entry.path();
            // Only launcher files of this folder itself: a link could point anywhere.
            if (path.extension() != ".desktop" || entry.is_symlink() || !entry.is_regular_file()) continue;
            // Caught per file, so one launcher that cannot be read is logged and the search goes
            // on.
            try {
                IShellLinkPtr link;
                GetShellLink(path.string(), link);
                std::error_code targetError;
                const std::filesystem::path target =
                    std::filesystem::weakly_canonical(GetShellLinkPath(link), targetError);
                if (targetError || program.empty() || target != program) continue;
                const std::string arguments = Lower(GetShellLinkArgument(link));
                // One deleted ID anywhere in the arguments is enough; both sides are lower-cased,
                // so the case of the ID does not matter.
                const bool removed = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
                    return arguments.find(id) != std::string::npos;
                });
                if (removed) std::filesystem::remove(path);
            } catch (const std::exception& e) {
                DebugPrintExceptionFmt("Cannot read shortcut (%s): ", {path.string()}, e);
            }
        }
    } catch (const std::exception& e) {
        // A missing desktop folder makes directory_iterator throw and ends here. The connections
        // are already removed from the manager by then, so a log entry is all that follows.
        DebugPrintException("Cannot search desktop for shortcuts: ", e);
    }
}

#include "moc_QZSiteConnectionDescDialog.cpp"
