/*
 * Gives serial accessories a configuration page with a module list, an editor for the selected row
 * and an add dialog, and builds the Multi IO page on it. The item owns the module objects fetched
 * over the site connection; the frame holds only IDs and a plain pointer, dropped before the list
 * is cleared. Edits go straight into the module object, and a backup taken at selection shows what
 * is pending and restores it on Discard. Apply sends the edited module, while adding and deleting
 * reload the list. Two flags, m_showing for the editors and m_quiet for the list, separate program
 * changes from user input.
 */
#include "sysconfig/accessories/QZMultiIOMgrControlCenterItem.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <climits>

#include "comm/QZSiteConnection.h"
#include "foundation/QZDebugLog.h"
#include "foundation/qt/QZQtText.h"
#include "sysconfig/QZControlCenterPages.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZInputValidators.h"
#include "uikit/QZPageControls.h"
#include "uikit/QZSiteConnectionAddressDialog.h"
#include "uikit/QZVirtualTreeUtils.h"
#include "uikit/QZWorkingForm.h"

namespace {

// The accessory a list row stands for.
struct TAccessoryVSTItem {
    // The row keeps the ID instead of a pointer, so a lookup after the modules were cleared gives
    // null and not a dangling address.
    TGUID ModuleID;
};
// An output or input row: its index in the edited module's list.
struct TPortVSTItem {
    // -1 stands for no port. The text callbacks check the index against the edited module's
    // current port count before they use it.
    int32_t Index = -1;
};

// Falls back to the GUID as text, so a server without a readable name still gets an entry in the
// combo boxes.
std::string ServerNameOrID(const IQZSiteConnectionPtr& site, const TGUID& serverID) {
    return AccessoryServerName(site, serverID, GUIDToName(serverID));
}

QComboBox* NewCombo(QWidget* parent, const char* name) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    return combo;
}

TQZVirtualStringTree* NewTree(QWidget* parent, const char* name, const std::vector<std::string>& columns) {
    auto* tree = new TQZVirtualStringTree(parent);
    tree->setObjectName(QString::fromLatin1(name));
    for (const std::string& column : columns)
        AddVSTColumn(tree, column, 120, 10, kDefaultColumnOptions);
    tree->SetHeaderVisible(true);
    tree->setRootIsDecorated(false);
    return tree;
}

} // namespace

// An empty name and a thrown exception both end in the fallback; the exception is only logged. One
// unreachable name therefore does not stop a caller that is filling a list.
std::string AccessoryServerName(const IQZSiteConnectionPtr& site, const TGUID& serverID,
                                const std::string& fallback) {
    try {
        std::string name = site->GetServerName(serverID);
        if (!name.empty()) return name;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return fallback;
}

// ---------------------------------------------------------------------------------------------------------
// The folder

TQZAccessoriesFrame::TQZAccessoriesFrame(const std::string& caption, QWidget* parent)
    : TQZControlFrame(caption, parent) {
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    CCIImageList->Add(style()->standardIcon(QStyle::SP_DirIcon));
}

void RegisterQZAccessoriesControlCenterItem(IQZControlCenter& centre) {
    centre.RegisterAdvancedItemForFrameClass(ControlCenterItemClass<TQZAccessoriesControlCenterItem>(),
                                             ControlFrameClass<TQZAccessoriesFrame>(), "Accessories");
}

// ---------------------------------------------------------------------------------------------------------
// The page item

TQZAccessoryControlCenterItem::TQZAccessoryControlCenterItem(TQZAccessoryPageFrame* frame,
                                                             TQZAccessoryProcs procs)
    : TQZControlCenterItem(frame), m_frame(frame), m_procs(std::move(procs)) {
    // The frame reaches the modules and the site calls through this back pointer. Its methods test
    // Item for null, because the frame is constructed before the item sets it.
    m_frame->Item = this;
}

// Searches linearly by ID. The pointer returned is not owned by the caller and lasts only until
// Modules is next cleared, which happens on each successful fetch and on deactivation.
TQZClientSerialDevice* TQZAccessoryControlCenterItem::FindModule(const TGUID& moduleID) {
    for (const auto& module : Modules)
        if (module->GetModuleID() == moduleID) return module.get();
    return nullptr;
}

// Turns a missing connection into an exception, so the calls below can use the result without a
// null test and the user sees the message through ShowException.
IQZSiteConnectionPtr TQZAccessoryControlCenterItem::RequireSite() {
    IQZSiteConnectionPtr site = GetSiteConnection();
    if (!site) throw EQZSiteConnection("Client disconnected.");
    return site;
}

// Unlike AccessoryServerName, this lets an exception from the connection pass to the caller.
std::string TQZAccessoryControlCenterItem::ServerNameOf(const IQZSiteConnectionPtr& site,
                                                        const TGUID& serverID) {
    return site->GetServerName(serverID);
}

// Replaces the whole list with what the server reports. Errors are shown here and not passed on,
// so callers such as AddModule continue after a failed reload.
void TQZAccessoryControlCenterItem::RefreshModules() {
    try {
        TQZUIWorking working(UIKitServices(), "Working...", "Updating list...");
        const IQZSiteConnectionPtr site = RequireSite();
        // The records are fetched before anything is cleared, so a failed call leaves the former
        // modules and rows in place.
        const std::vector<IQZDataPtr> records = FetchModuleRecords(site);
        if (!m_frame) return;
        // The frame must let go first: its edited-module pointer refers to an object that
        // Modules.clear() destroys.
        m_frame->ForgetModules();
        Modules.clear();
        m_frame->ModuleVST->BeginUpdate();
        try {
            for (const IQZDataPtr& record : records) {
                std::unique_ptr<TQZClientSerialDevice> module = MakeModule(record);
                module->ServerName = ServerNameOf(site, module->ServerID);
                // The module joins Modules before its row is added, since the row carries only the
                // ID and finds its texts through FindModule.
                Modules.push_back(std::move(module));
                m_frame->AppendRow(*Modules.back());
            }
        } catch (...) {
            // Each BeginUpdate needs its EndUpdate, also when a record or a server name throws
            // halfway; the rethrow then reaches the outer handler, which shows the message.
            m_frame->ModuleVST->EndUpdate();
            throw;
        }
        m_frame->ModuleVST->EndUpdate();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZAccessoryControlCenterItem::AddModule(const IQZDataPtr& record) {
    {
        // The inner block ends this working notice before RefreshModules opens its own. If the
        // call throws, the reload is skipped and the exception goes on to the frame's Add, which
        // shows it.
        TQZUIWorking working(UIKitServices(), "Working...", "Modify device...");
        RequireSite()->CallComponentProc(m_procs.Component, m_procs.Add, record, kAccessoryCallTimeout);
    }
    RefreshModules();
}

// Sends the module as it stands in memory, with the user's edits already in it. There is no reload
// here: it would destroy the edited object while Apply, possibly called from the middle of a
// selection change, is still using it.
void TQZAccessoryControlCenterItem::ModifyModule(const TGUID& moduleID) {
    TQZUIWorking working(UIKitServices(), "Working...", "Modify device...");
    TQZClientSerialDevice* module = FindModule(moduleID);
    if (!module) throw EMultiIOManager("Module not found");
    RequireSite()->CallComponentProc(m_procs.Component, m_procs.Modify, module->SaveToQZData(),
                                     kAccessoryCallTimeout);
}

void TQZAccessoryControlCenterItem::DeleteModules(const std::vector<TGUID>& moduleIDs) {
    {
        TQZUIWorking working(UIKitServices(), "Working...", "Modify device...");
        IQZDataPtr request = CreateQZData();
        // All IDs travel in one request under "DeleteItems", so removing five modules takes one
        // call and one reload, not five.
        request->SetNewQZData("DeleteItems")->AddGUIDs(moduleIDs);
        RequireSite()->CallComponentProc(m_procs.Component, m_procs.Delete, request, kAccessoryCallTimeout);
    }
    RefreshModules();
}

void TQZAccessoryControlCenterItem::BeforeActivate() {
    TQZControlCenterItem::BeforeActivate();
    if (!m_frame) return;
    // Rights and server names are set up before the modules load, so the editor is ready by the
    // time a row can be selected.
    m_frame->Activated(GetSiteConnection());
    RefreshModules();
}

void TQZAccessoryControlCenterItem::AfterDeactivate() {
    if (m_frame) {
        // Pending edits are settled while the module and the editor still exist. ForgetModules
        // then drops the frame's pointer, and only after that may Modules be cleared.
        m_frame->CheckPendingChanges();
        m_frame->ForgetModules();
    }
    Modules.clear();
    TQZControlCenterItem::AfterDeactivate();
}

// ---------------------------------------------------------------------------------------------------------
// The page frame

TQZAccessoryPageFrame::TQZAccessoryPageFrame(const char* treeName,
                                             const std::vector<TQZAccessoryColumn>& columns,
                                             std::string rightPrefix, QWidget* parent)
    : QFrame(parent), m_rightPrefix(std::move(rightPrefix)) {
    // Splits the column table in two: the captions build the tree header, and the value kinds stay
    // in m_columnValues at the same index for ColumnText.
    std::vector<std::string> captions;
    for (const TQZAccessoryColumn& column : columns) {
        captions.push_back(column.Caption);
        m_columnValues.push_back(column.Value);
    }
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    CCIImageList->Add(style()->standardIcon(QStyle::SP_DriveNetIcon));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    AddAction = new QAction(QStringLiteral("Add"), this);
    AddAction->setObjectName(QStringLiteral("AddAction"));
    AddAction->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    RemoveAction = new QAction(QStringLiteral(" Remove"), this);
    RemoveAction->setObjectName(QStringLiteral("RemoveAction"));
    RemoveAction->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    SelectAllAction = new QAction(QStringLiteral("Select All"), this);
    DeselectAllAction = new QAction(QStringLiteral("Deselect All"), this);
    ToolBar->addAction(AddAction);
    ToolBar->addAction(RemoveAction);
    layout->addWidget(ToolBar);
    connect(AddAction, &QAction::triggered, this, [this] { Add(); });
    connect(RemoveAction, &QAction::triggered, this, [this] { Remove(); });
    connect(SelectAllAction, &QAction::triggered, this, [this] { SelectAll(); });
    connect(DeselectAllAction, &QAction::triggered, this, [this] { DeselectAll(); });

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setChildrenCollapsible(false);
    ModuleVST = NewTree(Splitter, treeName, captions);
    ModuleVST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ModuleVST->setContextMenuPolicy(Qt::CustomContextMenu);
    // Mouse presses in a Qt item view arrive at its viewport, so the filter that detects clicks on
    // empty space has to sit there and not on the tree.
    ModuleVST->viewport()->installEventFilter(this);
    // The tree stores no texts. They are read from the module each time a row is painted, which is
    // why a repaint is enough after an edit.
    ModuleVST->OnGetText = [this](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        if (const TQZClientSerialDevice* module = ModuleOfNode(node)) text = ColumnText(*module, column);
    };
    connect(ModuleVST->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { OnSelectionChanged(); });
    connect(ModuleVST, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { OnContextMenu(pos); });
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    // The menu and the tool bar share the same action objects, so hiding or disabling an action
    // affects both places.
    PopupMenu->addAction(AddAction);
    PopupMenu->addAction(RemoveAction);
    PopupMenu->addSeparator();
    PopupMenu->addAction(SelectAllAction);
    PopupMenu->addAction(DeselectAllAction);
    Splitter->addWidget(ModuleVST);

    EditorPanel = new QWidget(Splitter);
    EditorPanel->setObjectName(QStringLiteral("EditorPanel"));
    auto* editorLayout = new QVBoxLayout(EditorPanel);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    PageControl = new QTabWidget(EditorPanel);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    ModuleSettingsTab = new QWidget(PageControl);
    ModuleSettingsTab->setObjectName(QStringLiteral("ModuleSettingsTab"));
    ModuleFields = new QFormLayout(ModuleSettingsTab);
    NameEdit = NewNamedEdit(ModuleSettingsTab, "NameEdit");
    DescriptionEdit = NewNamedEdit(ModuleSettingsTab, "DescriptionEdit");
    ServerCombo = NewCombo(ModuleSettingsTab, "ServerCombo");
    COMPortCombo = NewCombo(ModuleSettingsTab, "COMPortCombo");
    PageControl->addTab(ModuleSettingsTab, QStringLiteral("&Module settings"));
    editorLayout->addWidget(PageControl, 1);
    Footer = new QWidget(EditorPanel);
    Footer->setObjectName(QStringLiteral("Footer"));
    auto* footerLayout = new QHBoxLayout(Footer);
    footerLayout->addStretch(1);
    ApplyButton = new QPushButton(QStringLiteral("Apply"), Footer);
    ApplyButton->setObjectName(QStringLiteral("ApplyButton"));
    DiscardButton = new QPushButton(QStringLiteral("Discard"), Footer);
    DiscardButton->setObjectName(QStringLiteral("DiscardButton"));
    footerLayout->addWidget(ApplyButton);
    footerLayout->addWidget(DiscardButton);
    editorLayout->addWidget(Footer);
    Splitter->addWidget(EditorPanel);
    layout->addWidget(Splitter, 1);
    // Hidden directly and not through HideEditor, which calls the virtual EditorHidden; during
    // this constructor a derived override would not be reached.
    EditorPanel->hide();
    connect(ApplyButton, &QPushButton::clicked, this, [this] { Apply(); });
    connect(DiscardButton, &QPushButton::clicked, this, [this] { Discard(); });

    ApplyDialogBranding(Footer);
    // The colour holds red in the lowest byte, then green, then blue. For example 0x00FF8040 gives
    // red 64, green 128 and blue 255, so the style sheet reads rgb(64, 128, 255).
    if (std::optional<uint32_t> color = GetBrandingColor("Splitter"))
        Splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: rgb(%1, %2, %3); }")
                                    .arg(*color & 0xFF)
                                    .arg((*color >> 8) & 0xFF)
                                    .arg((*color >> 16) & 0xFF));

    // Each keystroke is written to the edited module at once, so the list row follows the typing.
    // With m_showing set the text comes from ShowModule and must not be written back.
    connect(NameEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_showing || !m_edited) return;
        m_edited->DisplayName = text.toStdString();
        RepaintRows();
    });
    connect(DescriptionEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_showing || !m_edited) return;
        m_edited->Description = text.toStdString();
        RepaintRows();
    });
    // Clearing the list or finding no matching port gives index -1, which is ignored, so the
    // stored port stays as it is.
    connect(COMPortCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_showing || !m_edited || index < 0) return;
        m_edited->COMPort = COMPortCombo->currentText().toStdString();
        RepaintRows();
    });
    connect(ServerCombo, &QComboBox::currentIndexChanged, this, [this](int index) { ServerChanged(index); });
}

// Picks the text by the column's value kind, not by its position. On the Multi IO page column 2 is
// acvPort and gives COMPort, while column 3 is acvOwn and falls through to the derived page's
// ModuleText. A column outside the table gives an empty text.
std::string TQZAccessoryPageFrame::ColumnText(const TQZClientSerialDevice& module, int column) const {
    if (column < 0 || size_t(column) >= m_columnValues.size()) return {};
    switch (m_columnValues[size_t(column)]) {
    case acvName:
        return module.DisplayName;
    case acvDescription:
        return module.Description;
    case acvPort:
        return module.COMPort;
    case acvServer:
        return module.ServerName;
    case acvOwn:
        break;
    }
    return ModuleText(module, column);
}

TQZAccessoryPageFrame::~TQZAccessoryPageFrame() {
    // The children go before the QObject part: their last signals must not reach this half-destroyed frame.
    m_quiet = true;
    m_edited = nullptr;
    // The lambdas were connected with this frame as their context object, so disconnecting by
    // receiver removes them too. The selection model is cut off first, then every child found at
    // any depth.
    ModuleVST->selectionModel()->disconnect(this);
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

void TQZAccessoryPageFrame::Activated(const IQZSiteConnectionPtr& site) {
    PageControl->setCurrentIndex(0);
    ApplyRights(site);
    FillServers(site);
    HideEditor();
}

// Builds each right's name from the page's prefix, for example "AllAccess/MultiIO" plus
// "/Change/Add". Without a site all rights count as missing, so the actions are hidden and the
// editors disabled.
void TQZAccessoryPageFrame::ApplyRights(const IQZSiteConnectionPtr& site) {
    const auto has = [&](const char* right) { return site && site->HasRight(m_rightPrefix + right); };
    AddAction->setVisible(has("/Change/Add"));
    RemoveAction->setVisible(has("/Change/Delete"));
    const bool modify = has("/Change/Modify");
    for (QWidget* control : std::initializer_list<QWidget*>{NameEdit, DescriptionEdit, ServerCombo,
                                                            COMPortCombo, ApplyButton, DiscardButton})
        control->setEnabled(modify);
    // Lets the derived page apply the same right to controls that this class does not know.
    EnableModify(modify);
    ToolBar->setVisible(AddAction->isVisible() || RemoveAction->isVisible());
}

// The combo's entries and ServerIDs share their indexes, and ServerChanged and ShowModule rely on
// that. A server whose name cannot be read still gets an entry, so the two do not drift apart.
void TQZAccessoryPageFrame::FillServers(const IQZSiteConnectionPtr& site) {
    // Filling the combo changes its current index and would otherwise look like a user's choice.
    // The former flag value is put back instead of false, so a caller that had set it keeps its
    // protection.
    const bool showing = m_showing;
    m_showing = true;
    ServerCombo->clear();
    ServerIDs = site ? site->GetServerIDs() : std::vector<TGUID>{};
    for (const TGUID& id : ServerIDs)
        ServerCombo->addItem(QText(ServerNameOrID(site, id)));
    m_showing = showing;
}

// Must run before the item clears Modules. m_quiet keeps OnSelectionChanged from reacting while
// the rows disappear.
void TQZAccessoryPageFrame::ForgetModules() {
    HideEditor();
    m_quiet = true;
    ModuleVST->Clear();
    m_quiet = false;
}

void TQZAccessoryPageFrame::AppendRow(const TQZClientSerialDevice& module) {
    InsertVSTRecord<TAccessoryVSTItem>(ModuleVST, nullptr, amAddChildLast,
                                       TAccessoryVSTItem{module.GetModuleID()});
}

// Gives null when the node has no record, when no item is attached yet, or when the module with
// that ID has gone.
TQZClientSerialDevice* TQZAccessoryPageFrame::ModuleOfNode(PVirtualNode node) const {
    const TAccessoryVSTItem* record = GetVSTRecord<TAccessoryVSTItem>(node);
    return record && Item ? Item->FindModule(record->ModuleID) : nullptr;
}

PVirtualNode TQZAccessoryPageFrame::NodeOfModule(const TGUID& moduleID) const {
    for (PVirtualNode node = ModuleVST->GetFirst(); node; node = ModuleVST->GetNext(node)) {
        const TAccessoryVSTItem* record = GetVSTRecord<TAccessoryVSTItem>(node);
        if (record && record->ModuleID == moduleID) return node;
    }
    return nullptr;
}

std::vector<TGUID> TQZAccessoryPageFrame::SelectedModuleIDs() const {
    std::vector<TGUID> ids;
    for (PVirtualNode node = ModuleVST->GetFirst(); node; node = ModuleVST->GetNext(node))
        if (ModuleVST->Selected(node))
            if (const TAccessoryVSTItem* record = GetVSTRecord<TAccessoryVSTItem>(node))
                ids.push_back(record->ModuleID);
    return ids;
}

void TQZAccessoryPageFrame::RepaintRows() {
    ModuleVST->viewport()->update();
}

// Closes the editor without asking about pending edits, because m_edited is lost here. Callers
// that want the question must run CheckPendingChanges first.
void TQZAccessoryPageFrame::HideEditor() {
    EditorPanel->hide();
    m_edited = nullptr;
    EditorHidden();
}

// Settles edits on the module being left, then shows the editor only for a selection of exactly
// one row. With none or several selected the editor is hidden, and nothing is being edited.
void TQZAccessoryPageFrame::OnSelectionChanged() {
    if (m_quiet) return;
    TQZClientSerialDevice* focused = ModuleOfNode(ModuleVST->FocusedNode());
    // The focused row tells where the user has gone. The question comes before m_edited changes,
    // since Apply and Discard both work on m_edited.
    if (focused != m_edited) CheckPendingChanges();
    const std::vector<TGUID> selected = SelectedModuleIDs();
    TQZClientSerialDevice* module = selected.size() == 1 && Item ? Item->FindModule(selected[0]) : nullptr;
    if (!module) {
        HideEditor();
        return;
    }
    // The backup is taken only on a change of module. Reselecting the same one must keep the old
    // backup, or unsaved edits would become the new reference and no longer count as pending.
    if (module != m_edited) {
        m_edited = module;
        // One backup object is created on first need and then reused. It comes from a virtual call
        // because only the derived page knows the concrete module type.
        if (!m_backup) m_backup = NewBackup();
        m_backup->Assign(*m_edited);
    }
    ShowModule();
    if (!EditorPanel->isVisibleTo(this)) {
        EditorPanel->show();
        // A panel shown for the first time gets its share of the height.
        const QList<int> sizes = Splitter->sizes();
        if (sizes.size() == 2 && sizes[1] == 0) {
            const int total = sizes[0] + sizes[1];
            // The list keeps the odd pixel: a total height of 401 gives 401 - 200 = 201 for the
            // list and 200 for the editor.
            Splitter->setSizes({total - total / 2, total / 2});
        }
    }
}

// Compares the module with its backup, so an edit typed and then undone by hand raises no
// question. Any answer other than yes restores the backup.
void TQZAccessoryPageFrame::CheckPendingChanges() {
    if (!m_edited || !m_backup || m_edited->Equals(*m_backup)) return;
    if (Confirm("Apply changes?", mbYes, mbYesNo, mrYes))
        Apply();
    else
        Discard();
}

// Call this with m_showing set. Adding the first item to an empty combo box makes it current, and
// the change handler would then overwrite the module's stored port.
void TQZAccessoryPageFrame::FillPorts() {
    COMPortCombo->clear();
    if (!m_edited) return;
    for (const std::string& port : m_edited->AvailableCOMPorts)
        COMPortCombo->addItem(QText(port));
    // A stored port that the server does not offer gives -1 from findText: the combo shows no
    // selection, and the module keeps its value.
    COMPortCombo->setCurrentIndex(COMPortCombo->findText(QText(m_edited->COMPort), Qt::MatchExactly));
}

void TQZAccessoryPageFrame::ShowModule() {
    if (!m_edited) return;
    m_showing = true;
    NameEdit->setText(QText(m_edited->DisplayName));
    DescriptionEdit->setText(QText(m_edited->Description));
    // Stays -1 when the module's server is not in the list, which leaves the combo without a
    // selection and ServerID untouched.
    int server = -1;
    for (size_t i = 0; i < ServerIDs.size(); ++i)
        if (ServerIDs[i] == m_edited->ServerID) server = int(i);
    ServerCombo->setCurrentIndex(server);
    FillPorts();
    // Runs while m_showing is still set, so the derived page can fill its own controls without
    // their handlers writing to the module.
    ShowModuleExtra();
    m_showing = false;
}

// Moves the module to the chosen server and asks that server for its ports, since the port list
// depends on the server. The name is copied along with the ID because the list column shows
// ServerName.
void TQZAccessoryPageFrame::ServerChanged(int index) {
    if (m_showing || !m_edited || index < 0 || size_t(index) >= ServerIDs.size()) return;
    m_edited->ServerID = ServerIDs[size_t(index)];
    m_edited->ServerName = ServerCombo->itemText(index).toStdString();
    {
        TQZUIWorking working(UIKitServices(), "Working...", "Get available COM ports...");
        m_edited->LoadAvailableCOMPorts();
    }
    // The chosen server's ports (the former ones when the query failed), with the stored port selected.
    m_showing = true;
    FillPorts();
    m_showing = false;
    RepaintRows();
}

void TQZAccessoryPageFrame::Apply() {
    if (!m_edited || !Item) return;
    m_backup->Assign(*m_edited);
    try {
        Item->ModifyModule(m_edited->GetModuleID());
    } catch (const std::exception& e) {
        ShowException(e);
    }
    if (ReshowAfterApply()) ShowModule();
    RepaintRows();
}

// Copies the backup back over the module. Since edits live in the module itself, both the editor
// and the list rows have to be refreshed afterwards.
void TQZAccessoryPageFrame::Discard() {
    if (!m_edited || !m_backup) return;
    m_edited->Assign(*m_backup);
    ShowModule();
    RepaintRows();
}

void TQZAccessoryPageFrame::Add() {
    if (!Item) return;
    try {
        IQZDataPtr record;
        if (!RunAddDialog(Item->GetSiteConnection(), record) || !record) return;
        // Adding reloads the list and destroys the edited module, so its pending edits are settled
        // first, after the user has confirmed the dialog but before the call.
        CheckPendingChanges();
        Item->AddModule(record);
        ModuleVST->clearSelection();
        // The new record's ID was created on this side, so the fresh row can be found after the
        // reload. If it is not in the list, SelectModule returns false and nothing is selected.
        SelectModule(record->GetGUIDOrNull(ModuleIDKey()));
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZAccessoryPageFrame::Remove() {
    if (!Item) return;
    const std::vector<TGUID> ids = SelectedModuleIDs();
    if (ids.empty()) return;
    if (!Confirm(RemoveQuestion(), mbNo, mbYesNo, mrYes)) return;
    try {
        Item->DeleteModules(ids);
    } catch (const std::exception& e) {
        ShowException(e);
    }
    HideEditor();
}

void TQZAccessoryPageFrame::SelectAll() {
    ModuleVST->selectAll();
}

void TQZAccessoryPageFrame::DeselectAll() {
    ModuleVST->clearSelection();
    HideEditor();
}

bool TQZAccessoryPageFrame::SelectModule(const TGUID& moduleID) {
    PVirtualNode node = NodeOfModule(moduleID);
    if (!node) return false;
    // Focus moves before the selection is cleared. OnSelectionChanged compares the focused module
    // with m_edited; with the focus still on the old row it would skip the question about pending
    // changes and close the editor.
    ModuleVST->SetFocusedNode(node);
    ModuleVST->clearSelection();
    ModuleVST->SetSelected(node, true);
    return true;
}

// A right click on an unselected row selects that row alone, while one on a selected row keeps a
// multiple selection for Remove.
void TQZAccessoryPageFrame::OnContextMenu(const QPoint& pos) {
    PVirtualNode node = ModuleVST->GetNodeAt(pos);
    if (node && !ModuleVST->Selected(node))
        if (const TAccessoryVSTItem* record = GetVSTRecord<TAccessoryVSTItem>(node))
            SelectModule(record->ModuleID);
    RemoveAction->setEnabled(ModuleVST->SelectedCount() > 0);
    PopupMenu->exec(ModuleVST->viewport()->mapToGlobal(pos));
    // exec returns only once the menu is closed. The action is enabled again because the tool bar
    // shares it; Remove itself does nothing on an empty selection.
    RemoveAction->setEnabled(true);
}

// A press on empty space below the rows ends editing. The question comes before HideEditor, which
// forgets the module, and m_quiet stops the cleared selection from running the same steps again.
// The press is consumed.
bool TQZAccessoryPageFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ModuleVST->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!ModuleVST->GetNodeAt(mouse->position().toPoint())) {
            CheckPendingChanges();
            HideEditor();
            m_quiet = true;
            ModuleVST->clearSelection();
            m_quiet = false;
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------------------
// The add dialogs' base

TQZAddAccessoryDialog::TQZAddAccessoryDialog(const char* caption, const char* deviceType,
                                             std::string component, QWidget* parent)
    : TQZDialogForm(parent), m_component(std::move(component)),
      m_initialPort(QString::fromLatin1(kDefaultCOMPort)) {
    setWindowTitle(QString::fromLatin1(caption));
    auto* layout = new QVBoxLayout(this);
    HeaderImage = CreateDialogHeaderImage(this);
    layout->addWidget(HeaderImage);
    Fields = new QFormLayout();
    COMPortCombo = NewCombo(this, "COMPortCombo");
    NameEdit = NewNamedEdit(this, "NameEdit");
    DescriptionEdit = NewNamedEdit(this, "DescriptionEdit");
    ServerCombo = NewCombo(this, "ServerCombo");
    DeviceTypeCombo = NewCombo(this, "DeviceTypeCombo");
    DeviceTypeCombo->addItem(QString::fromLatin1(deviceType));
    DeviceTypeCombo->setCurrentIndex(0);
    Fields->addRow(QStringLiteral("&COM port:"), COMPortCombo);
    Fields->addRow(QStringLiteral("Device &name:"), NameEdit);
    Fields->addRow(QStringLiteral("&Description:"), DescriptionEdit);
    Fields->addRow(QStringLiteral("Target &server:"), ServerCombo);
    Fields->addRow(QStringLiteral("Device &type:"), DeviceTypeCombo);
    layout->addLayout(Fields);
    const TQZDialogFooter footer = CreateDialogFooter(this, QStringLiteral("OK"), QStringLiteral("Cancel"));
    Footer = footer.Footer;
    OKButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    layout->addWidget(Footer);
    // Only closing with OK is checked; with Cancel canClose is left as it was, so an incomplete
    // form can be abandoned.
    OnCloseQuery = [this](TQZDialogForm* sender, bool& canClose) {
        if (sender->IsModalOK()) canClose = Validate();
    };
    connect(ServerCombo, &QComboBox::currentIndexChanged, this, [this](int index) { ServerChanged(index); });
}

// Fills the servers, picks the first one and loads its ports. A missing site or a failed port
// query throws to the caller; with no servers at all the port list stays unfilled.
void TQZAddAccessoryDialog::Prepare(const IQZSiteConnectionPtr& site) {
    if (!site) throw EQZSiteConnection("Client disconnected.");
    m_site = site;
    // Keeps ServerChanged quiet while the combo is filled, so the ports are queried once, by the
    // explicit LoadPorts call at the end.
    m_preparing = true;
    ServerCombo->clear();
    ServerIDs = site->GetServerIDs();
    for (const TGUID& id : ServerIDs)
        ServerCombo->addItem(QText(ServerNameOrID(site, id)));
    ServerCombo->setCurrentIndex(ServerIDs.empty() ? -1 : 0);
    m_preparing = false;
    if (ServerIDs.empty()) return;
    ServerID = ServerIDs[0];
    LoadPorts();
}

void TQZAddAccessoryDialog::LoadPorts() {
    IQZDataPtr answer;
    {
        TQZUIWorking working(UIKitServices(), "Working...", "Get available COM ports...");
        answer = m_site->CallServerComponentProc(ServerID, m_component, kGetAvailableCOMPortsProc, nullptr,
                                                 kAccessoryCallTimeout);
    }
    // Read after the call and before the clear, so a failed query leaves the list alone. With COM3
    // selected and a new server offering COM1 and COM3, COM3 is selected again at index 1; if it
    // is not offered, nothing is selected. Without a previous choice the default port is tried.
    const QString previous = COMPortCombo->currentIndex() >= 0 ? COMPortCombo->currentText() : m_initialPort;
    COMPortCombo->clear();
    if (answer && answer->Exists("COMPorts"))
        for (const std::string& port : answer->GetAsQZData("COMPorts")->GetStrings())
            COMPortCombo->addItem(QText(port));
    COMPortCombo->setCurrentIndex(COMPortCombo->findText(previous, Qt::MatchExactly));
}

void TQZAddAccessoryDialog::ServerChanged(int index) {
    if (m_preparing || !m_site || index < 0 || size_t(index) >= ServerIDs.size()) return;
    ServerID = ServerIDs[size_t(index)];
    try {
        LoadPorts();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// The port is checked only once the name has passed, so the checks stop at the first field that
// fails.
bool TQZAddAccessoryDialog::Validate() {
    return ValidEdit(NameEdit, m_nameMessage) && ValidComboBox(COMPortCombo, m_portMessage);
}

// Builds the record that is sent to the server. Each call creates a new GUID, so one dialog result
// should be taken once and passed on; idKey lets each accessory kind store the ID under its own
// name.
IQZDataPtr TQZAddAccessoryDialog::ResultRecord(const std::string& idKey) const {
    IQZDataPtr record = CreateQZData();
    record->SetGUID(idKey, CreateNewGUID());
    record->SetString("COMPort", COMPortCombo->currentText().toStdString());
    record->SetString("DisplayName", NameEdit->text().toStdString());
    record->SetString("Description", DescriptionEdit->text().toStdString());
    record->SetGUID("ServerID", ServerID);
    return record;
}

// ---------------------------------------------------------------------------------------------------------
// Multi IOs

TQZAddIODeviceDialog::TQZAddIODeviceDialog(QWidget* parent)
    : TQZAddAccessoryDialog("Add IO Device", "DC Multi IO", kMultiIOComponent, parent) {
    setObjectName(QStringLiteral("AddIODeviceDialog"));
}

bool ExecuteAddIODeviceDialog(const TQZDialogFormClass& dialogClass, const IQZSiteConnectionPtr& site,
                              IQZDataPtr& record) {
    return ExecuteAddAccessoryDialog<TQZAddIODeviceDialog>(dialogClass, site, record, "MultiIOModuleID");
}

TQZMultiIOMgrControlCenterFrame::TQZMultiIOMgrControlCenterFrame(QWidget* parent)
    : TQZAccessoryPageFrame("MultiIOVST",
                            {{"Device Name", acvName},
                             {"Description", acvDescription},
                             {"COM Port", acvPort},
                             {"Port Count", acvOwn},
                             {"Server Name", acvServer}},
                            "AllAccess/MultiIO", parent) {
    setObjectName(QStringLiteral("MultiIOMgrControlCenterFrame"));
    AddDialogClass = DialogFormClass<TQZAddIODeviceDialog>("TQZAddIODeviceDialog");
    // The base constructor creates these editors but adds no rows, which leaves the order and
    // captions to each page. The server stands above the port because choosing it decides which
    // ports are offered.
    ModuleFields->addRow(QStringLiteral("Device name:"), NameEdit);
    ModuleFields->addRow(QStringLiteral("Description:"), DescriptionEdit);
    ModuleFields->addRow(QStringLiteral("Target server:"), ServerCombo);
    ModuleFields->addRow(QStringLiteral("COM port:"), COMPortCombo);

    OutputsTab = new QWidget(PageControl);
    OutputsTab->setObjectName(QStringLiteral("OutputsTab"));
    auto* outputsLayout = new QHBoxLayout(OutputsTab);
    OutputVST = NewTree(OutputsTab, "OutputVST", {"Factory Name", "Description", "Signal type", "Enabled"});
    OutputVST->setSelectionMode(QAbstractItemView::SingleSelection);
    OutputVST->viewport()->installEventFilter(this);
    OutputVST->OnGetText = [this](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        const TPortVSTItem* record = GetVSTRecord<TPortVSTItem>(node);
        TQZClientIODevice* module = EditedIODevice();
        if (!record || !module || record->Index < 0 || record->Index >= module->GetOutputCount()) return;
        const TQZClientIOOutput& output = module->Outputs[size_t(record->Index)];
        switch (column) {
        case 0:
            text = output.FactoryName;
            break;
        case 1:
            text = output.Description;
            break;
        case 2:
            text = IOSignalTypeText(output.Type);
            break;
        case 3:
            text = IOBooleanText(output.Enabled);
            break;
        default:
            break;
        }
    };
    outputsLayout->addWidget(OutputVST, 1);
    OutputEditor = new QTabWidget(OutputsTab);
    OutputEditor->setObjectName(QStringLiteral("OutputEditor"));
    auto* portTab = new QWidget(OutputEditor);
    auto* portFields = new QFormLayout(portTab);
    OutputEnabledCheck = new QCheckBox(QStringLiteral("Enabled"), portTab);
    OutputEnabledCheck->setObjectName(QStringLiteral("OutputEnabledCheck"));
    OutputTypeCombo = NewCombo(portTab, "OutputTypeCombo");
    // The entry's index is cast directly to TQZIOSignalType, and ShowOutput uses index 1 for
    // iotSignal, so the order of these two texts must follow the enum.
    OutputTypeCombo->addItems({QStringLiteral("Impulse"), QStringLiteral("Signal")});
    IntervalLabel = new QLabel(QStringLiteral("Output impulse interval (ms):"), portTab);
    IntervalSpin = new QSpinBox(portTab);
    IntervalSpin->setObjectName(QStringLiteral("IntervalSpin"));
    // The spin box clamps to its range. A stored interval of 0 is displayed as 1, but the module
    // keeps 0 until the user changes the value, because ShowOutput sets m_showing.
    IntervalSpin->setRange(1, INT_MAX);
    OutputDescriptionEdit = NewNamedEdit(portTab, "OutputDescriptionEdit");
    portFields->addRow(OutputEnabledCheck);
    portFields->addRow(QStringLiteral("Output signal type:"), OutputTypeCombo);
    portFields->addRow(IntervalLabel, IntervalSpin);
    portFields->addRow(QStringLiteral("Description:"), OutputDescriptionEdit);
    OutputEditor->addTab(portTab, QStringLiteral("Port"));
    outputsLayout->addWidget(OutputEditor, 1);
    OutputEditor->hide();
    PageControl->addTab(OutputsTab, QStringLiteral("&Outputs"));

    InputsTab = new QWidget(PageControl);
    InputsTab->setObjectName(QStringLiteral("InputsTab"));
    auto* inputsLayout = new QVBoxLayout(InputsTab);
    InputVST = NewTree(InputsTab, "InputVST", {"Enabled", "Factory Name", "Description"});
    // Inputs are for display only, so the whole tree is disabled.
    InputVST->setEnabled(false);
    InputVST->OnGetText = [this](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        const TPortVSTItem* record = GetVSTRecord<TPortVSTItem>(node);
        TQZClientIODevice* module = EditedIODevice();
        if (!record || !module || record->Index < 0 || record->Index >= module->GetInputCount()) return;
        const TQZClientIOInput& input = module->Inputs[size_t(record->Index)];
        // Column 0 gets no text: its enabled state is passed as the check state when the row is
        // inserted.
        if (column == 1) text = input.FactoryName;
        if (column == 2) text = input.Description;
    };
    inputsLayout->addWidget(InputVST);
    PageControl->addTab(InputsTab, QStringLiteral("&Inputs"));

    connect(OutputVST->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { OnOutputSelected(); });
    connect(OutputEnabledCheck, &QCheckBox::toggled, this, [this](bool checked) {
        if (m_showing) return;
        if (TQZClientIOOutput* output = Output()) output->Enabled = checked;
        UpdateOutputControls(false);
        OutputVST->viewport()->update();
    });
    connect(OutputTypeCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_showing || index < 0) return;
        if (TQZClientIOOutput* output = Output()) output->Type = TQZIOSignalType(index);
        UpdateOutputControls(true);
        OutputVST->viewport()->update();
    });
    // No repaint is needed here, as the output list has no interval column.
    connect(IntervalSpin, &QSpinBox::valueChanged, this, [this](int value) {
        if (m_showing) return;
        if (TQZClientIOOutput* output = Output()) output->Interval = value;
    });
    connect(OutputDescriptionEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_showing) return;
        if (TQZClientIOOutput* output = Output()) output->Description = text.toStdString();
        OutputVST->viewport()->update();
    });
}

TQZClientIODevice* TQZMultiIOMgrControlCenterFrame::EditedIODevice() const {
    return dynamic_cast<TQZClientIODevice*>(EditedModule());
}

// Looks the output up afresh for each use and gives null when no module is edited or the index is
// out of range. Do not keep the pointer: it refers to an element of the module's own list.
TQZClientIOOutput* TQZMultiIOMgrControlCenterFrame::Output() {
    TQZClientIODevice* module = EditedIODevice();
    if (!module || m_editedOutput < 0 || m_editedOutput >= module->GetOutputCount()) return nullptr;
    return &module->Outputs[size_t(m_editedOutput)];
}

std::unique_ptr<TQZClientSerialDevice> TQZMultiIOMgrControlCenterFrame::NewBackup() const {
    return std::make_unique<TQZClientIODevice>();
}

std::string TQZMultiIOMgrControlCenterFrame::ModuleText(const TQZClientSerialDevice& module,
                                                        int column) const {
    if (column != colPortCount) return {};
    const auto* io = dynamic_cast<const TQZClientIODevice*>(&module);
    return std::to_string(io ? io->GetOutputCount() : 0);
}

bool TQZMultiIOMgrControlCenterFrame::RunAddDialog(const IQZSiteConnectionPtr& site, IQZDataPtr& record) {
    return ExecuteAddIODeviceDialog(AddDialogClass, site, record);
}

// Rebuilds both port lists and keeps the same output open where it still exists. With output 2
// open, a module with eight outputs selects it again, while one with only two fails the test 2 < 2
// and the output editor closes.
void TQZMultiIOMgrControlCenterFrame::ShowModuleExtra() {
    TQZClientIODevice* module = EditedIODevice();
    InputVST->Clear();
    const int32_t output = m_editedOutput;
    OutputVST->Clear();
    if (!module) return;
    for (int32_t i = 0; i < module->GetInputCount(); ++i)
        InsertVSTCheckRecord<TPortVSTItem>(InputVST, module->Inputs[size_t(i)].Enabled, nullptr,
                                           amAddChildLast, TPortVSTItem{i});
    for (int32_t i = 0; i < module->GetOutputCount(); ++i)
        InsertVSTRecord<TPortVSTItem>(OutputVST, nullptr, amAddChildLast, TPortVSTItem{i});
    if (output >= 0 && output < module->GetOutputCount())
        SelectOutput(output);
    else
        HideOutputEditor();
}

void TQZMultiIOMgrControlCenterFrame::SelectOutput(int32_t index) {
    PVirtualNode node = OutputVST->GetFirst();
    // Rows are inserted in index order, so stepping index times from the first node reaches that
    // output's row. Too large an index runs off the end and changes nothing.
    for (int32_t i = 0; node && i < index; ++i)
        node = OutputVST->GetNext(node);
    if (!node) return;
    OutputVST->SetFocusedNode(node);
    OutputVST->clearSelection();
    OutputVST->SetSelected(node, true);
    m_editedOutput = index;
    ShowOutput();
}

// An empty selection is ignored, so clearing the tree during a rebuild does not close the output
// editor; closing goes through HideOutputEditor.
void TQZMultiIOMgrControlCenterFrame::OnOutputSelected() {
    const QModelIndexList rows = OutputVST->selectionModel()->selectedRows();
    const TPortVSTItem* record =
        rows.isEmpty() ? nullptr : GetVSTRecord<TPortVSTItem>(OutputVST->NodeOf(rows.front()));
    if (!record) return;
    m_editedOutput = record->Index;
    ShowOutput();
}

void TQZMultiIOMgrControlCenterFrame::ShowOutput() {
    const TQZClientIOOutput* output = Output();
    if (!output) {
        HideOutputEditor();
        return;
    }
    // ShowModule may already have set the flag when this runs. Restoring the old value instead of
    // false keeps the rest of that fill protected.
    const bool showing = m_showing;
    m_showing = true;
    OutputEditor->setTabText(0, QText(output->FactoryName));
    OutputEnabledCheck->setChecked(output->Enabled);
    OutputTypeCombo->setCurrentIndex(output->Type == iotSignal ? 1 : 0);
    IntervalSpin->setValue(output->Interval);
    OutputDescriptionEdit->setText(QText(output->Description));
    UpdateOutputControls(false);
    m_showing = showing;
    OutputEditor->show();
}

void TQZMultiIOMgrControlCenterFrame::UpdateOutputControls(bool typeChanged) {
    // Without the Modify right the check box is disabled, and so is everything it governs.
    const bool editable = OutputEnabledCheck->isEnabled() && OutputEnabledCheck->isChecked();
    OutputTypeCombo->setEnabled(editable);
    OutputDescriptionEdit->setEnabled(editable);
    // The interval can be edited only for an impulse output. Switching to Signal disables the
    // field but leaves the stored Interval alone, so switching back brings the same number up.
    const bool impulse = OutputTypeCombo->currentIndex() == iotImpulse;
    const bool interval =
        impulse &&
        (typeChanged ? OutputEnabledCheck->isEnabled() && OutputEnabledCheck->isChecked() : editable);
    IntervalLabel->setEnabled(interval);
    IntervalSpin->setEnabled(interval);
}

void TQZMultiIOMgrControlCenterFrame::HideOutputEditor() {
    OutputEditor->hide();
    m_editedOutput = -1;
}

// Only the check box takes the right directly; UpdateOutputControls derives the other controls
// from whether it is enabled.
void TQZMultiIOMgrControlCenterFrame::EnableModify(bool allowed) {
    OutputEnabledCheck->setEnabled(allowed);
}

void TQZMultiIOMgrControlCenterFrame::EditorHidden() {
    // Without the tree there is nothing to empty, so the hook returns at once.
    if (!OutputVST) return;
    HideOutputEditor();
    OutputVST->Clear();
    InputVST->Clear();
}

// Clicking below the output rows closes the output editor explicitly, because OnOutputSelected
// ignores an empty selection. Other events go to the base class, which does the same for the
// module list.
bool TQZMultiIOMgrControlCenterFrame::eventFilter(QObject* watched, QEvent* event) {
    if (OutputVST && watched == OutputVST->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!OutputVST->GetNodeAt(mouse->position().toPoint())) {
            HideOutputEditor();
            OutputVST->clearSelection();
            return true;
        }
    }
    return TQZAccessoryPageFrame::eventFilter(watched, event);
}

TQZMultiIOMgrControlCenterItem::TQZMultiIOMgrControlCenterItem()
    : TQZAccessoryControlCenterItem(
          new TQZMultiIOMgrControlCenterFrame(),
          {kMultiIOComponent, "AddMultiIOModule", "ModifyMultiIOModule", "DeleteMultiIOModules"}) {}

TQZMultiIOMgrControlCenterFrame* TQZMultiIOMgrControlCenterItem::PageFrame() const {
    // The cast is valid because the constructor passes exactly this frame type to the base class.
    return static_cast<TQZMultiIOMgrControlCenterFrame*>(Frame());
}

std::vector<IQZDataPtr> TQZMultiIOMgrControlCenterItem::FetchModuleRecords(const IQZSiteConnectionPtr& site) {
    return AccessoryRecordsOf(
        site->CallComponentProc(kMultiIOComponent, "GetMultiIOModules", nullptr, kAccessoryCallTimeout));
}

std::unique_ptr<TQZClientSerialDevice> TQZMultiIOMgrControlCenterItem::MakeModule(const IQZDataPtr& record) {
    return std::make_unique<TQZClientIODevice>(record);
}

TQZAccessorySiteSource AccessoryPortSiteSource(const std::weak_ptr<TQZAccessoryControlCenterItem>& item) {
    // Captures a weak pointer, so the stored source does not keep the page alive. Once the page is
    // gone it yields a null connection.
    return [item]() -> IQZSiteConnectionPtr {
        const std::shared_ptr<TQZAccessoryControlCenterItem> current = item.lock();
        return current ? current->GetSiteConnection() : nullptr;
    };
}

void RegisterQZMultiIOManagerControlCenterItem(IQZControlCenter& centre) {
    auto item = std::make_shared<TQZMultiIOMgrControlCenterItem>();
    // The modules' port queries go through the registered page's connection.
    SetMultiIOSiteSource(AccessoryPortSiteSource(item));
    // The page's view right shares the "AllAccess/MultiIO" prefix that the frame uses for its add,
    // delete and modify rights, so the strings have to change together.
    centre.RegisterItemWithRight(item, "Accessories/MultiIOManager", "Multi IOs", item->Frame()->CCIImageList,
                                 0, "AllAccess/MultiIO/View");
}

#include "moc_QZMultiIOMgrControlCenterItem.cpp"
