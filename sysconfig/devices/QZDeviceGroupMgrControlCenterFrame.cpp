/*
 * Shows the storage groups as a tree with their cameras and edits the current group's storage rule
 * on three tabs. The attached item holds the groups and calls back through the hooks set in
 * Attach; the nodes carry only group addresses and lookup keys. Picking a group runs
 * SetCurrentGroup, then ShowSettingsPanel, which copies the group into the controls. Most edits
 * wait in the controls and check boxes until Apply writes them to the group and sends it.
 * m_ignoreChecks mutes the check box handler while code changes the tree, and Updating marks the
 * loading of the tabs.
 */
#include "sysconfig/devices/QZDeviceGroupMgrControlCenterFrame.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>
#include <set>

#include "comm/QZConfigStorage.h"
#include "foundation/qt/QZQtText.h"
#include "sysconfig/sites/QZSiteCCI.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZGuid.h"
#include "sysconfig/QZWeekShedulerPainter.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZInputBox.h"

namespace {

// Data kept in column 0 of the nodes. AddNode sets the kind and the group address on each node;
// BuildTree adds the category and the key, a GUID as text, to device nodes only, and NodeItem
// needs both to find the camera's item.
constexpr int kKindRole = Qt::UserRole;
constexpr int kGroupRole = Qt::UserRole + 1;
constexpr int kCategoryRole = Qt::UserRole + 2;
constexpr int kKeyRole = Qt::UserRole + 3;

constexpr int kRuleColumn = 0;
constexpr int kRecordColumn = 1;
constexpr int kPathColumn = 2;

constexpr char kYes[] = "     Yes";
constexpr char kNo[] = "     No";
constexpr char kGroupMimeType[] = "application/x-qz-storage-group-devices";

// The two groups that carry only their day counts (they list no devices and take no drops).
bool IsDayCountGroup(const TQZClientDeviceGroup* group) {
    // dynamic_cast of a null pointer gives null, so a null group counts as no day-count group.
    return dynamic_cast<const TQZClientMovementPathGroup*>(group) ||
           dynamic_cast<const TQZEventsGroup*>(group);
}

QString GroupText(const TQZClientDeviceGroup& group) {
    if (IsDayCountGroup(&group)) return QText(group.Name);
    return QText(group.Name) + QStringLiteral(" (") + QString::number(group.DeviceCount) +
           QStringLiteral(")");
}

// TDateTime (days since 1899-12-30, local) ↔ Qt. The epoch as its Julian day, so that it is a constant.
constexpr QDate kDateTimeEpoch = QDate::fromJulianDay(2415019);

// Splits the value into whole days and a fraction: 2.25 gives 1 January 1900 and 0.25 * 86400000 =
// 21600000 ms, so 06:00. Most minutes are no exact binary fraction of a day, so the milliseconds
// are rounded, not cut, or a time could show one minute too early. NaN and infinity have no day
// number and become the epoch itself.
QDateTime ToQDateTime(TDateTime value) {
    if (!std::isfinite(value)) return QDateTime(kDateTimeEpoch, QTime(0, 0));
    const double days = std::floor(value);
    const auto ms = int64_t(std::llround((value - days) * 86400000.0));
    return QDateTime(kDateTimeEpoch.addDays(int64_t(days)), QTime(0, 0)).addMSecs(ms);
}

// Works in whole minutes and drops the seconds: 06:30 gives 390 / 1440, about 0.2708, added to the
// days since the epoch.
TDateTime ToDateTime(const QDate& date, const QTime& time) {
    return double(kDateTimeEpoch.daysTo(date)) + double(time.hour() * 60 + time.minute()) / 1440.0;
}

// The rows follow kStorageModeTexts. StorageModeOfIndex and IndexOfStorageMode translate between
// row and mode, but some places use an enumerator as the row number directly, so the texts must
// stay in the order of the enum.
void FillModes(QComboBox* combo) {
    for (const auto& text : kStorageModeTexts)
        combo->addItem(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The tree

TQZGroupTree::TQZGroupTree(QWidget* parent) : TQZDragTree(kGroupMimeType, Qt::CopyAction, false, parent) {}

// The tint is painted before the base class draws the row, so text and selection lie on top of it.
// SortTopLevel sets TintColumn to the sorted column; a negative value means no tint.
void TQZGroupTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    if (TintColumn >= 0 && !isColumnHidden(TintColumn))
        painter->fillRect(QRect(columnViewportPosition(TintColumn), option.rect.y(), columnWidth(TintColumn),
                                option.rect.height()),
                          QColor(0xF7, 0xF7, 0xF7));
    QTreeWidget::drawRow(painter, option, index);
}

// ---------------------------------------------------------------------------------------------------------
// The frame

TQZDeviceGroupMgrControlCenterFrame::TQZDeviceGroupMgrControlCenterFrame(const std::string& caption,
                                                                         QWidget* parent)
    : TQZControlFrame(caption, parent) {
    // The controls must exist before the setting reaches AutoHideAction. setChecked calls the
    // toggled handler only when the state changes, so a setting of false would leave the panel as
    // built; the last call brings it to the state for no current group in both cases.
    CreateControls();
    LoadSettings();
    AutoHideAction->setChecked(AutoHideSettings);
    HideSettingsPanel();
}

// The hooks hold this frame's address. They are cleared because an item that outlives the frame
// would otherwise call into a destroyed object.
TQZDeviceGroupMgrControlCenterFrame::~TQZDeviceGroupMgrControlCenterFrame() {
    SaveSettings();
    if (m_item) {
        m_item->OnRebuildTree = nullptr;
        m_item->OnRebuildGroup = nullptr;
        m_item->OnBeforeActivate = m_item->OnAfterActivate = m_item->OnBeforeDeactivate = nullptr;
        m_item->OnDestroy = nullptr;
    }
    // The tree's nodes point at the item's groups: they go first.
    m_ignoreChecks = true;
    if (Tree) Tree->clear();
}

// Stores the item without owning it and ties its hooks to this frame; passing null only drops the
// pointer. A rebuild of a single group keeps the expansion of its folders.
void TQZDeviceGroupMgrControlCenterFrame::Attach(TQZDeviceGrouptMgrControlCenterItem* item) {
    m_item = item;
    if (!item) return;
    item->OnRebuildTree = [this] { RebuildGroupTree(); };
    item->OnRebuildGroup = [this](TQZClientDeviceGroup& group) { BuildTree(group, true); };
    item->OnBeforeActivate = [this] { BeforeActivate(); };
    item->OnAfterActivate = [this] { AfterLoad(); };
    item->OnBeforeDeactivate = [this] { BeforeDeactivate(); };
    // The nodes and the painter hold addresses of the item's groups, so they must let go of them
    // together with the pointer to the item.
    item->OnDestroy = [this] {
        m_item = nullptr;
        SetCurrentGroup(nullptr);
        m_ignoreChecks = true;
        Tree->clear();
    };
}

void TQZDeviceGroupMgrControlCenterFrame::CreateControls() {
    auto* images = new TQZImageList(this, QStringLiteral("CCIImageList"));
    images->Add(style()->standardIcon(QStyle::SP_DriveHDIcon));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ToolBar = new QToolBar(this);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(ToolBar);

    AddRuleAction = new QAction(QStringLiteral("Add Rule"), this);
    AddRuleAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    AddRuleAction->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    RemoveRuleAction = new QAction(QStringLiteral("Remove Rule"), this);
    RemoveRuleAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    RemoveRuleAction->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    RenameRuleAction = new QAction(QStringLiteral("Rename Rule"), this);
    RenameRuleAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    RenameRuleAction->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    for (QAction* action : {AddRuleAction, RemoveRuleAction, RenameRuleAction}) {
        // The shortcuts work only while the focus is in this frame or one of its children. Qt
        // needs the action added to the frame itself for that; the tool bar alone would limit them
        // to the tool bar.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
        ToolBar->addAction(action);
    }
    connect(AddRuleAction, &QAction::triggered, this, [this] { AddRule(); });
    connect(RemoveRuleAction, &QAction::triggered, this, [this] { RemoveRule(); });
    connect(RenameRuleAction, &QAction::triggered, this, [this] { RenameRule(); });

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter, 1);

    Tree = new TQZGroupTree(splitter);
    Tree->setColumnCount(3);
    Tree->setHeaderLabels({QStringLiteral("Rule"), QStringLiteral("Record"), QStringLiteral("Path")});
    Tree->header()->setMinimumSectionSize(50);
    Tree->setColumnWidth(kRuleColumn, 200);
    Tree->setColumnWidth(kRecordColumn, 100);
    Tree->setColumnWidth(kPathColumn, 200);
    Tree->header()->setSectionsClickable(true);
    Tree->header()->setSortIndicatorShown(true);
    Tree->header()->setSortIndicator(kRuleColumn, Qt::AscendingOrder);
    // Qt delivers mouse events to the viewport and key events to the tree itself, so eventFilter
    // has to be installed on both.
    Tree->viewport()->installEventFilter(this);
    Tree->installEventFilter(this);
    Tree->OnStartDrag = [this] { StartDrag(); };
    Tree->OnCanDrop = [this](QTreeWidgetItem* target, QObject* source) { return CanDropOn(target, source); };
    Tree->OnDrop = [this](QTreeWidgetItem* target) { DropOn(target); };
    connect(Tree->header(), &QHeaderView::sectionClicked, this, [this](int column) { SortByColumn(column); });
    // itemChanged also fires for texts and fonts and for boxes set by code. The three tests leave
    // only the box of a device node that changed while nothing was muted.
    connect(Tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* node, int column) {
        if (!m_ignoreChecks && column == kRecordColumn && NodeKind(node) == gnkDevice) NodeChecked(node);
    });

    // Menus.
    DeviceMenu = new QMenu(this);
    EnableRecordingAction = DeviceMenu->addAction(QStringLiteral("Enable recording"));
    DisableRecordingAction = DeviceMenu->addAction(QStringLiteral("Disable recording"));
    DeviceMenuSeparator = DeviceMenu->addSeparator();
    MoveMenu = new QMenu(QStringLiteral("Move devices to..."), DeviceMenu);
    MoveDevicesAction = DeviceMenu->addMenu(MoveMenu);
    connect(EnableRecordingAction, &QAction::triggered, this, [this] { SetSelectedRecording(true); });
    connect(DisableRecordingAction, &QAction::triggered, this, [this] { SetSelectedRecording(false); });

    GroupMenu = new QMenu(this);
    GroupMenu->addAction(AddRuleAction);
    GroupMenuSeparator1 = GroupMenu->addSeparator();
    GroupMenu->addAction(RemoveRuleAction);
    RenameGroupMenuAction = GroupMenu->addAction(QStringLiteral("Rename Group"));
    connect(RenameGroupMenuAction, &QAction::triggered, this, [this] { RenameRule(); });
    GroupMenuSeparator2 = GroupMenu->addSeparator();
    AutoHideAction = GroupMenu->addAction(QStringLiteral("Auto hide storage frame"));
    AutoHideAction->setCheckable(true);
    // The two modes hide different things: with auto hide the whole panel, without it only the
    // tabs and the footer. Turning it off must therefore first show the panel, which may still be
    // hidden from the other mode.
    connect(AutoHideAction, &QAction::toggled, this, [this](bool on) {
        AutoHideSettings = on;
        if (!on) SettingsPanel->show();
        if (CurrentGroup)
            ShowSettingsPanel();
        else
            HideSettingsPanel();
    });

    // The settings panel: the three tabs and the footer with "Apply".
    SettingsPanel = new QWidget(splitter);
    auto* panelLayout = new QVBoxLayout(SettingsPanel);
    PageControl = new QTabWidget(SettingsPanel);
    panelLayout->addWidget(PageControl, 1);
    Footer = new QWidget(SettingsPanel);
    auto* footerLayout = new QHBoxLayout(Footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->addStretch(1);
    ApplyButton = new QPushButton(QStringLiteral("Apply"), Footer);
    footerLayout->addWidget(ApplyButton);
    panelLayout->addWidget(Footer);
    connect(ApplyButton, &QPushButton::clicked, this, [this] { Apply(); });
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    SettingsPanel->setMinimumWidth(440);
    splitter->setSizes({500, 520});

    // "Storage"
    StorageTab = new QWidget;
    auto* grid = new QGridLayout(StorageTab);
    int row = 0;
    MinDaysCheck = new QCheckBox(QStringLiteral("Required days to store:"), StorageTab);
    MinDaysEdit = new QSpinBox(StorageTab);
    MinDaysEdit->setRange(0, 180);
    grid->addWidget(MinDaysCheck, row, 0);
    grid->addWidget(MinDaysEdit, row++, 1);
    MaxDaysCheck = new QCheckBox(QStringLiteral("Maximum allowed days to store:"), StorageTab);
    MaxDaysEdit = new QSpinBox(StorageTab);
    MaxDaysEdit->setRange(0, 32767);
    grid->addWidget(MaxDaysCheck, row, 0);
    grid->addWidget(MaxDaysEdit, row++, 1);
    SpeedLimitCheck = new QCheckBox(QStringLiteral("Maximum recording speed (per cameras):"), StorageTab);
    grid->addWidget(SpeedLimitCheck, row++, 0, 1, 2);
    SpeedLimitLabel = new QLabel(QStringLiteral("Recording speed in fps:"), StorageTab);
    SpeedLimitEdit = new QSpinBox(StorageTab);
    SpeedLimitEdit->setRange(0, 30);
    grid->addWidget(SpeedLimitLabel, row, 0);
    grid->addWidget(SpeedLimitEdit, row++, 1);
    StoreMotionCheck = new QCheckBox(QStringLiteral("Store motion data belongs to frames"), StorageTab);
    grid->addWidget(StoreMotionCheck, row++, 0, 1, 2);
    StorageModeLabel = new QLabel(QStringLiteral("Storage mode:"), StorageTab);
    StorageModeCombo = new QComboBox(StorageTab);
    FillModes(StorageModeCombo);
    grid->addWidget(StorageModeLabel, row, 0);
    grid->addWidget(StorageModeCombo, row++, 1);
    FrameControlCheck = new QCheckBox(QStringLiteral("Enable storage even during no motion"), StorageTab);
    grid->addWidget(FrameControlCheck, row++, 0, 1, 2);
    FrequencyLabel = new QLabel(QStringLiteral("Frequency:"), StorageTab);
    FrequencyCombo = new QComboBox(StorageTab);
    for (const auto& text : kStorageFrameRateTexts)
        FrequencyCombo->addItem(QString::fromUtf8(text.data(), qsizetype(text.size())));
    grid->addWidget(FrequencyLabel, row, 0);
    grid->addWidget(FrequencyCombo, row++, 1);
    InactiveLabel = new QLabel(QStringLiteral("(Inactive because week scheduling is enabled)"), StorageTab);
    grid->addWidget(InactiveLabel, row++, 0, 1, 2);
    grid->setRowStretch(row, 1);
    PageControl->addTab(StorageTab, QStringLiteral("Storage"));

    // toggled also fires when ShowGroupSettings sets the box, and keeps the edit's enabled state
    // in step. clicked fires for the user alone, so the reset to 0, the value that stands for an
    // unticked box, cannot wipe a number that is just being loaded.
    connect(MinDaysCheck, &QCheckBox::toggled, MinDaysEdit, &QWidget::setEnabled);
    connect(MinDaysCheck, &QCheckBox::clicked, this, [this] { MinDaysEdit->setValue(0); });
    connect(MaxDaysCheck, &QCheckBox::toggled, MaxDaysEdit, &QWidget::setEnabled);
    connect(MaxDaysCheck, &QCheckBox::clicked, this, [this] { MaxDaysEdit->setValue(0); });
    connect(SpeedLimitCheck, &QCheckBox::toggled, this, [this](bool on) {
        SpeedLimitLabel->setEnabled(on);
        SpeedLimitEdit->setEnabled(on);
    });
    // Ticking raises the minimum to 1 and starts at 1, so a ticked limit cannot be 0, the value
    // that means unticked. On unticking, the minimum has to drop to 0 before the value does, or
    // the edit would hold it at 1.
    connect(SpeedLimitCheck, &QCheckBox::clicked, this, [this](bool on) {
        SpeedLimitEdit->setMinimum(on ? 1 : 0);
        SpeedLimitEdit->setValue(on ? 1 : 0);
    });
    // Connected only after the combo was filled: the first item added moves the index from -1 to 0
    // and fires the signal, and UpdateFrameControl reads WeekSchedulingCheck, which is created
    // further down.
    connect(StorageModeCombo, &QComboBox::currentIndexChanged, this, [this] { UpdateFrameControl(); });
    connect(FrameControlCheck, &QCheckBox::toggled, this, [this] { UpdateFrameControl(); });

    // "Week Scheduler"
    WeekTab = new QWidget;
    auto* weekLayout = new QVBoxLayout(WeekTab);
    auto* weekTop = new QHBoxLayout;
    WeekSchedulingCheck = new QCheckBox(QStringLiteral("Enable week scheduling"), WeekTab);
    weekTop->addWidget(WeekSchedulingCheck);
    weekTop->addStretch(1);
    WeekModeLabel = new QLabel(QStringLiteral("Storage mode to activate:"), WeekTab);
    WeekModeCombo = new QComboBox(WeekTab);
    FillModes(WeekModeCombo);
    // The handler that passes the mode to Painter is connected further down, once Painter exists,
    // so this change does not reach it.
    WeekModeCombo->setCurrentIndex(smIfMotionOccurs);
    weekTop->addWidget(WeekModeLabel);
    weekTop->addWidget(WeekModeCombo);
    weekLayout->addLayout(weekTop);
    WeekPanel = new TWeekShedulerPanel(WeekTab);
    WeekPanel->setMinimumSize(420, 180);
    weekLayout->addWidget(WeekPanel, 1);
    HelpPanel = new QLabel(WeekTab);
    auto* legend = new QHBoxLayout;
    for (int32_t mode = 0; mode < 3; ++mode) {
        auto* swatch = new QLabel(WeekTab);
        swatch->setFixedSize(14, 14);
        swatch->setStyleSheet(
            QStringLiteral("background-color: %1; border: 1px solid grey;").arg(ModeColor(mode).name()));
        auto* text = new QLabel(
            QString::fromUtf8(kStorageModeTexts[mode].data(), qsizetype(kStorageModeTexts[mode].size())),
            WeekTab);
        legend->addWidget(swatch);
        legend->addWidget(text);
        legend->addSpacing(12);
        // Swatch and text are both remembered so that WeekSchedulingClick can grey the legend
        // together with the scheduler.
        LegendLabels.push_back(swatch);
        LegendLabels.push_back(text);
    }
    legend->addStretch(1);
    weekLayout->addLayout(legend);
    PageControl->addTab(WeekTab, QStringLiteral("Week Scheduler"));
    Painter = std::make_unique<TWeekShedulerPainter>(WeekPanel, HelpPanel);
    connect(WeekSchedulingCheck, &QCheckBox::clicked, this, [this] { WeekSchedulingClick(); });
    connect(WeekModeCombo, &QComboBox::currentIndexChanged, this,
            [this](int index) { Painter->SetMode(index); });
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int) {
        if (PageControl->currentWidget() == WeekTab) Painter->Redraw();
    });

    // "Exceptions"
    ExceptionsTab = new QWidget;
    auto* exceptionsLayout = new QGridLayout(ExceptionsTab);
    StartDateEdit = new QDateEdit(ExceptionsTab);
    StartTimeEdit = new QTimeEdit(ExceptionsTab);
    EndDateEdit = new QDateEdit(ExceptionsTab);
    EndTimeEdit = new QTimeEdit(ExceptionsTab);
    for (QDateEdit* edit : {StartDateEdit, EndDateEdit}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    }
    for (QTimeEdit* edit : {StartTimeEdit, EndTimeEdit})
        edit->setDisplayFormat(QLocale().timeFormat(QLocale::ShortFormat));
    exceptionsLayout->addWidget(new QLabel(QStringLiteral("Start:"), ExceptionsTab), 0, 0);
    exceptionsLayout->addWidget(StartDateEdit, 0, 1);
    exceptionsLayout->addWidget(StartTimeEdit, 0, 2);
    exceptionsLayout->addWidget(new QLabel(QStringLiteral("End:"), ExceptionsTab), 1, 0);
    exceptionsLayout->addWidget(EndDateEdit, 1, 1);
    exceptionsLayout->addWidget(EndTimeEdit, 1, 2);
    exceptionsLayout->addWidget(new QLabel(QStringLiteral("Storage mode to activate:"), ExceptionsTab), 2, 0);
    ExceptionModeCombo = new QComboBox(ExceptionsTab);
    FillModes(ExceptionModeCombo);
    ExceptionModeCombo->setCurrentIndex(smNoStorage);
    exceptionsLayout->addWidget(ExceptionModeCombo, 2, 1, 1, 2);
    auto* buttons = new QHBoxLayout;
    AddExceptionButton = new QPushButton(QStringLiteral("Add Exception"), ExceptionsTab);
    RemoveExceptionButton = new QPushButton(QStringLiteral("Remove Selected Exception"), ExceptionsTab);
    RemoveExceptionButton->setEnabled(false);
    buttons->addWidget(AddExceptionButton);
    buttons->addWidget(RemoveExceptionButton);
    buttons->addStretch(1);
    exceptionsLayout->addLayout(buttons, 3, 0, 1, 3);
    ExceptionList = new QTreeWidget(ExceptionsTab);
    ExceptionList->setRootIsDecorated(false);
    ExceptionList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ExceptionList->setHeaderLabels({QStringLiteral("Interval"), QStringLiteral("Mode")});
    ExceptionList->setColumnWidth(0, 260);
    exceptionsLayout->addWidget(ExceptionList, 4, 0, 1, 3);
    exceptionsLayout->setRowStretch(4, 1);
    PageControl->addTab(ExceptionsTab, QStringLiteral("Exceptions"));
    connect(AddExceptionButton, &QPushButton::clicked, this, [this] { AddException(); });
    connect(RemoveExceptionButton, &QPushButton::clicked, this, [this] { RemoveExceptions(); });
    connect(ExceptionList, &QTreeWidget::itemSelectionChanged, this,
            [this] { RemoveExceptionButton->setEnabled(!ExceptionList->selectedItems().isEmpty()); });
}

// ---------------------------------------------------------------------------------------------------------
// Activation

void TQZDeviceGroupMgrControlCenterFrame::BeforeActivate() {
    // The current group, the painter's group and SelectedNodes still refer to the previous stay on
    // the page, so they are reset along with the tree. Dropping the id as well keeps the next
    // RebuildGroupTree from bringing the former group back as current.
    m_ignoreChecks = true;
    Tree->clear();
    m_ignoreChecks = false;
    SetCurrentGroup(nullptr);
    m_lastPressedGroupID = GUID_NULL;
    SelectedNodes.clear();
    HideSettingsPanel();
}

void TQZDeviceGroupMgrControlCenterFrame::AfterLoad() {
    if (Tree->topLevelItemCount() > 0) Tree->scrollToItem(Tree->topLevelItem(0));
    ApplyRights();
    PageControl->setCurrentWidget(StorageTab);
    const QDateTime now = QDateTime::currentDateTime();
    StartTimeEdit->setTime(now.time());
    EndTimeEdit->setTime(now.addSecs(60).time());
    StartDateEdit->setDate(now.date());
    EndDateEdit->setDate(now.date());
}

void TQZDeviceGroupMgrControlCenterFrame::BeforeDeactivate() {
    // This must come before the tree is cleared, as both the test for recording changes and Apply
    // read the check boxes from the nodes.
    if (CurrentGroup && (IsGroupModified(CurrentGroup) || HasRecordingChanges(CurrentGroup)) &&
        Confirm("Apply changes?", mbYes, mbYesNo, mrYes))
        Apply();
    m_ignoreChecks = true;
    Tree->clear();
    m_ignoreChecks = false;
    SetCurrentGroup(nullptr);
    SelectedNodes.clear();
}

bool TQZDeviceGroupMgrControlCenterFrame::HasRight(const std::string& right) const {
    // A missing item, a missing connection and an exception all count as not having the right, so
    // a failing connection hides functions and raises no error here.
    try {
        const IQZSiteConnectionPtr site = m_item ? m_item->GetSiteConnection() : nullptr;
        return site && site->HasRight(right);
    } catch (const std::exception& e) {
        DebugPrintException("Reading a right: ", e);
        return false;
    }
}

// For the rule actions, the rights decide what is visible, while ShowSettingsPanel and
// HideSettingsPanel decide by the current group what is enabled, so neither overrides the other.
// An action shared by tool bar and menu, such as AddRuleAction, disappears from both at once; the
// separators go with the entries they divide.
void TQZDeviceGroupMgrControlCenterFrame::ApplyRights() {
    const bool add = HasRight("AllAccess/DeviceGroupMgr/Change/Add");
    const bool remove = HasRight("AllAccess/DeviceGroupMgr/Change/Remove");
    const bool modify = HasRight("AllAccess/DeviceGroupMgr/Change/Modify");
    m_modifyRight = modify;
    AddRuleAction->setVisible(add);
    RemoveRuleAction->setVisible(remove);
    GroupMenuSeparator1->setVisible(remove);
    RenameRuleAction->setVisible(modify);
    RenameGroupMenuAction->setVisible(modify);
    GroupMenuSeparator2->setVisible(modify);
    ApplyButton->setEnabled(modify);
    MoveDevicesAction->setVisible(modify);
    EnableRecordingAction->setVisible(modify);
    DisableRecordingAction->setVisible(modify);
    DeviceMenuSeparator->setVisible(modify);
    StorageTab->setEnabled(modify);
    ToolBar->setVisible(add || remove || modify);
}

// ---------------------------------------------------------------------------------------------------------
// The tree

TQZGroupNodeKind TQZDeviceGroupMgrControlCenterFrame::NodeKind(const QTreeWidgetItem* node) {
    // A null node reads as gnkGroup, so a caller that cares tests for null first, as
    // TreeMouseRelease and CanDropOn do.
    return node ? TQZGroupNodeKind(node->data(0, kKindRole).toInt()) : gnkGroup;
}

// The address is stored as a plain number and keeps nothing alive. It is valid only as long as the
// item holds the group, which is why the nodes are cleared when the item goes or is activated
// again.
TQZClientDeviceGroup* TQZDeviceGroupMgrControlCenterFrame::NodeGroup(const QTreeWidgetItem* node) {
    return node ? reinterpret_cast<TQZClientDeviceGroup*>(node->data(0, kGroupRole).value<quintptr>())
                : nullptr;
}

// Looks the camera up by category and key at each call, so that a replaced item leaves no stale
// pointer in the node. The result is null for a node that is no device, has no group or has a key
// that is no GUID; callers skip such nodes.
TQZClientGroupItemPtr TQZDeviceGroupMgrControlCenterFrame::NodeItem(const QTreeWidgetItem* node) {
    if (NodeKind(node) != gnkDevice) return nullptr;
    TQZClientDeviceGroup* group = NodeGroup(node);
    TGUID key;
    if (!group || !TryStrToGUID(node->data(0, kKeyRole).toString().toStdString(), key)) return nullptr;
    return group->FindItem(node->data(0, kCategoryRole).toString().toStdString(), key);
}

// Without a parent the node goes to the top level. Only group nodes take drops, which fits the
// test in CanDropOn. All names but those of devices are bold, and special groups are underlined
// too.
QTreeWidgetItem* TQZDeviceGroupMgrControlCenterFrame::AddNode(QTreeWidgetItem* parent, TQZGroupNodeKind kind,
                                                              TQZClientDeviceGroup* group,
                                                              const QString& text) {
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Tree);
    node->setData(0, kKindRole, int(kind));
    node->setData(0, kGroupRole, QVariant::fromValue(quintptr(group)));
    node->setText(kRuleColumn, text);
    node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
                   (kind == gnkGroup ? Qt::ItemIsDropEnabled : Qt::NoItemFlags));
    if (kind != gnkDevice) {
        QFont font = Tree->font();
        font.setBold(true);
        font.setUnderline(kind == gnkGroup && group && group->IsSpecial);
        node->setFont(kRuleColumn, font);
    }
    return node;
}

// The groups may have been replaced since the last build, so the current one is looked up by its
// id and not by the old pointer. If it is gone, SetCurrentGroup clears the id and the painter's
// group too. m_ignoreChecks stays on through the nested BuildTree calls, as each restores the
// value it found.
void TQZDeviceGroupMgrControlCenterFrame::RebuildGroupTree() {
    m_ignoreChecks = true;
    Tree->clear();
    SelectedNodes.clear();
    if (m_item)
        for (const auto& group : m_item->Groups) {
            group->Node = AddNode(nullptr, gnkGroup, group.get(), GroupText(*group));
            BuildTree(*group, true);
        }
    SortTopLevel();
    m_ignoreChecks = false;
    CurrentGroup = m_item ? m_item->FindGroup(m_currentGroupID) : nullptr;
    if (!CurrentGroup) SetCurrentGroup(nullptr);
    if (CurrentGroup && CurrentGroup->Node) {
        Tree->clearSelection();
        static_cast<QTreeWidgetItem*>(CurrentGroup->Node)->setSelected(true);
    }
}

void TQZDeviceGroupMgrControlCenterFrame::UpdateGroupNode(TQZClientDeviceGroup& group) {
    if (auto* node = static_cast<QTreeWidgetItem*>(group.Node)) node->setText(kRuleColumn, GroupText(group));
}

// Returns the node the device belongs under, adding missing folders on the way. The last part of
// the path stands for the device and gets no folder: "Site\Floor 1\Cam 3" leads to Site and then
// Floor 1, and a path without a backslash returns the category node.
QTreeWidgetItem* TQZDeviceGroupMgrControlCenterFrame::CreateOrCheckTreePath(QTreeWidgetItem* categoryNode,
                                                                            const std::string& path) {
    QTreeWidgetItem* current = categoryNode;
    const QStringList parts = QText(path).split(QLatin1Char('\\'));
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        QTreeWidgetItem* found = nullptr;
        for (int c = 0; c < current->childCount() && !found; ++c) {
            QTreeWidgetItem* child = current->child(c);
            const TQZGroupNodeKind kind = NodeKind(child);
            // A device may bear the same name as a folder, so its node must not be taken for one.
            if ((kind == gnkCategory || kind == gnkFolder) && child->text(kRuleColumn) == parts[i])
                found = child;
        }
        current = found ? found : AddNode(current, gnkFolder, NodeGroup(categoryNode), parts[i]);
    }
    return current;
}

// Expands each category and folder it sorts, which is why BuildTree restores the saved states only
// afterwards. Device nodes end the recursion.
void TQZDeviceGroupMgrControlCenterFrame::SortSubTree(QTreeWidgetItem* node) {
    const TQZGroupNodeKind kind = NodeKind(node);
    if (kind != gnkCategory && kind != gnkFolder) return;
    node->sortChildren(kRuleColumn, Qt::AscendingOrder);
    node->setExpanded(true);
    for (int i = 0; i < node->childCount(); ++i)
        SortSubTree(node->child(i));
}

// Records the expansion under the path of node texts, each part closed by a backslash, as in
// "Cameras\Site\" for a folder Site. The nodes cannot serve as keys, because BuildTree deletes
// them. The group node's own state is left out, since that node is kept.
void TQZDeviceGroupMgrControlCenterFrame::SaveGroupStatus(QTreeWidgetItem* node, const QString& path,
                                                          std::map<QString, bool>& states) const {
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* child = node->child(i);
        const TQZGroupNodeKind kind = NodeKind(child);
        if (kind != gnkCategory && kind != gnkFolder) continue;
        const QString childPath = path + child->text(kRuleColumn) + QLatin1Char('\\');
        states[childPath] = child->isExpanded();
        SaveGroupStatus(child, childPath, states);
    }
}

// Walks each saved path down from the group node. A folder that no longer exists ends the walk and
// its entry is skipped; a new folder stays expanded, as SortSubTree left it.
void TQZDeviceGroupMgrControlCenterFrame::LoadGroupStatus(QTreeWidgetItem* groupNode,
                                                          const std::map<QString, bool>& states) {
    for (const auto& [path, expanded] : states) {
        QTreeWidgetItem* current = groupNode;
        QStringList parts = path.split(QLatin1Char('\\'));
        // The closing backslash of each key leaves an empty last part, which is cut off here.
        parts.removeLast();
        for (const QString& part : parts) {
            QTreeWidgetItem* next = nullptr;
            for (int c = 0; current && c < current->childCount() && !next; ++c)
                if (NodeKind(current->child(c)) <= gnkFolder && current->child(c)->text(kRuleColumn) == part)
                    next = current->child(c);
            current = next;
            if (!current) break;
        }
        if (current) current->setExpanded(expanded);
    }
}

// Replaces what lies under the group's node but keeps the node itself, so its place and address
// stay valid. The order matters: save the states, forget remembered nodes, delete the branch,
// build, sort, then restore the states.
void TQZDeviceGroupMgrControlCenterFrame::BuildTree(TQZClientDeviceGroup& group, bool keepStates) {
    auto* node = static_cast<QTreeWidgetItem*>(group.Node);
    if (!node) return;
    // The old flag is restored at the end, not simply cleared, because RebuildGroupTree calls this
    // with the checks already muted.
    const bool ignoring = m_ignoreChecks;
    m_ignoreChecks = true;
    std::map<QString, bool> states;
    if (keepStates) SaveGroupStatus(node, QString(), states);
    // Nodes of the old branch may be remembered as selected: they go with it.
    std::erase_if(SelectedNodes, [node](QTreeWidgetItem* n) {
        for (QTreeWidgetItem* p = n; p; p = p->parent())
            if (p == node) return true;
        return false;
    });
    qDeleteAll(node->takeChildren());
    node->setText(kRuleColumn, GroupText(group));
    if (group.DeviceCount > 0) {
        for (const auto& [category, items] : group.Categories) {
            QTreeWidgetItem* categoryNode = AddNode(node, gnkCategory, &group, QText(category));
            for (const auto& [key, item] : items) {
                QTreeWidgetItem* parent = CreateOrCheckTreePath(categoryNode, item->Path);
                QTreeWidgetItem* device = AddNode(parent, gnkDevice, &group,
                                                  item->Camera ? QText(item->Camera->GetName()) : QString());
                device->setFlags(device->flags() | Qt::ItemIsUserCheckable);
                // Category and key are what NodeItem uses to find the item again. The Yes or No
                // text and the box start out equal; a click changes only the box, so the text
                // keeps showing the old value until the branch is built again.
                device->setData(0, kCategoryRole, QText(category));
                device->setData(0, kKeyRole, QText(GUIDToName(key)));
                device->setText(kRecordColumn, QString::fromLatin1(item->Enabled ? kYes : kNo));
                device->setText(kPathColumn, QText(item->Path));
                device->setCheckState(kRecordColumn, item->Enabled ? Qt::Checked : Qt::Unchecked);
                item->Node = device;
            }
        }
        for (int i = 0; i < node->childCount(); ++i)
            SortSubTree(node->child(i));
    }
    if (keepStates) LoadGroupStatus(node, states);
    m_ignoreChecks = ignoring;
}

void TQZDeviceGroupMgrControlCenterFrame::SortByColumn(int32_t column) {
    // Clicks on the same header cycle through ascending, descending and unsorted: the third click
    // sets -1, which brings back the item's own order. The path column does not sort.
    if (column != kRuleColumn && column != kRecordColumn) return;
    if (column == m_sortColumn) {
        if (m_sortOrder == Qt::AscendingOrder)
            m_sortOrder = Qt::DescendingOrder;
        else
            m_sortColumn = -1;
    } else {
        m_sortColumn = column;
        m_sortOrder = Qt::AscendingOrder;
    }
    m_ignoreChecks = true;
    SortTopLevel();
    m_ignoreChecks = false;
}

void TQZDeviceGroupMgrControlCenterFrame::SortTopLevel() {
    if (m_sortColumn >= 0)
        Tree->header()->setSortIndicator(m_sortColumn, m_sortOrder);
    else
        Tree->header()->setSortIndicator(-1, Qt::AscendingOrder);
    Tree->TintColumn = m_sortColumn;
    Tree->viewport()->update();
    // Only group nodes are compared; a special group compares equal to every group. An insertion sort keeps
    // such a relation well defined: nothing passes a special group.
    std::vector<QTreeWidgetItem*> nodes;
    for (int i = 0; i < Tree->topLevelItemCount(); ++i)
        nodes.push_back(Tree->topLevelItem(i));
    // Unsorted means the order of the item's Groups list, so the nodes are collected from there.
    if (m_sortColumn < 0 && m_item) {
        std::vector<QTreeWidgetItem*> listed;
        for (const auto& group : m_item->Groups)
            if (std::find(nodes.begin(), nodes.end(), group->Node) != nodes.end())
                listed.push_back(static_cast<QTreeWidgetItem*>(group->Node));
        nodes = listed;
    } else if (m_sortColumn >= 0) {
        const auto compare = [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
            const TQZClientDeviceGroup* ga = NodeGroup(a);
            const TQZClientDeviceGroup* gb = NodeGroup(b);
            // A 0 stops the inner loop below, so a special group acts as a wall. Sorted by name
            // ascending, the rows S, C, A with S special become S, A, C, while C, S, A stays as it
            // is.
            if (!ga || !gb || ga->IsSpecial || gb->IsSpecial) return 0;
            int result = m_sortColumn == kRuleColumn
                             ? QString::localeAwareCompare(QText(ga->Name), QText(gb->Name))
                             : QString::number(ga->DeviceCount).compare(QString::number(gb->DeviceCount));
            return m_sortOrder == Qt::AscendingOrder ? result : -result;
        };
        for (size_t i = 1; i < nodes.size(); ++i)
            for (size_t j = i; j > 0 && compare(nodes[j], nodes[j - 1]) < 0; --j)
                std::swap(nodes[j], nodes[j - 1]);
    }
    bool same = int(nodes.size()) == Tree->topLevelItemCount();
    for (int i = 0; same && i < Tree->topLevelItemCount(); ++i)
        same = Tree->topLevelItem(i) == nodes[size_t(i)];
    if (same) return;
    // Taking nodes out forgets their expansion and selection: keep both.
    std::map<QTreeWidgetItem*, std::pair<bool, bool>> states;
    for (QTreeWidgetItemIterator it(Tree); *it; ++it)
        states[*it] = {(*it)->isExpanded(), (*it)->isSelected()};
    // takeTopLevelItem hands the node over without deleting it, so the pointers in nodes and
    // states stay valid until the nodes are back.
    while (Tree->topLevelItemCount() > 0)
        Tree->takeTopLevelItem(0);
    for (QTreeWidgetItem* node : nodes)
        Tree->addTopLevelItem(node);
    // Expansion belongs to the view and can only be set once a node is in the tree again, so the
    // states are applied after the nodes are back.
    for (QTreeWidgetItemIterator it(Tree); *it; ++it) {
        const auto found = states.find(*it);
        if (found == states.end()) continue;
        (*it)->setExpanded(found->second.first);
        (*it)->setSelected(found->second.second);
    }
}

void TQZDeviceGroupMgrControlCenterFrame::ForEachDevice(
    QTreeWidgetItem* node, const std::function<void(QTreeWidgetItem*)>& f) const {
    // A null node is allowed, as a group may have no Node. f must not add or remove nodes, since
    // the loop walks by child index.
    if (!node) return;
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* child = node->child(i);
        if (NodeKind(child) == gnkDevice)
            f(child);
        else
            ForEachDevice(child, f);
    }
}

// Without the muting, the itemChanged handler would treat the change as a click and let
// NodeChecked ask about the current group. The former flag is restored for callers that had
// already muted it.
void TQZDeviceGroupMgrControlCenterFrame::SetCheck(QTreeWidgetItem* node, bool checked) {
    const bool ignoring = m_ignoreChecks;
    m_ignoreChecks = true;
    node->setCheckState(kRecordColumn, checked ? Qt::Checked : Qt::Unchecked);
    m_ignoreChecks = ignoring;
}

// Fills SelectedNodes, SelectedDevices and SelectedDeviceCount, which the menu, move and drag code
// share. A selected group, category or folder stands for the cameras below it. With select, the
// cameras found are also marked in the tree.
void TQZDeviceGroupMgrControlCenterFrame::CollectSelection(bool select) {
    SelectedNodes.clear();
    SelectedDevices.clear();
    SelectedDeviceCount = 0;
    std::set<QTreeWidgetItem*> seen;
    const auto add = [&](QTreeWidgetItem* node) {
        // A camera can come up twice, once itself and once through its folder: a folder with
        // cameras 1 and 2 selected together with camera 1 must count 2, not 3.
        if (!seen.insert(node).second) return;
        const TQZClientGroupItemPtr item = NodeItem(node);
        if (!item) return;
        SelectedNodes.push_back(node);
        if (select) node->setSelected(true);
        auto it = std::find_if(SelectedDevices.begin(), SelectedDevices.end(),
                               [&](const auto& entry) { return entry.first == item->Category; });
        if (it == SelectedDevices.end())
            it = SelectedDevices.insert(SelectedDevices.end(), {item->Category, {}});
        it->second.push_back(item->CameraID);
        ++SelectedDeviceCount;
    };
    std::vector<QTreeWidgetItem*> selected;
    for (QTreeWidgetItemIterator it(Tree); *it; ++it)
        if ((*it)->isSelected()) selected.push_back(*it);
    for (QTreeWidgetItem* node : selected) {
        if (NodeKind(node) == gnkDevice)
            add(node);
        else
            ForEachDevice(node, add);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Current group and pending changes

void TQZDeviceGroupMgrControlCenterFrame::SetCurrentGroup(TQZClientDeviceGroup* group) {
    // Pointer and id are set together: the id finds the group again after a rebuild has made the
    // pointer useless. The painter holds a group pointer of its own, which must not stay behind
    // when no group is current.
    CurrentGroup = group;
    m_currentGroupID = group ? group->GroupID : GUID_NULL;
    if (!group && Painter) Painter->Group = nullptr;
}

// Compares the tabs with the group, so the answer makes sense only for the group ShowGroupSettings
// loaded last. Schedule and exceptions have flags instead; the exceptions need one because
// AddException and RemoveExceptions change the group directly, which leaves nothing to compare.
bool TQZDeviceGroupMgrControlCenterFrame::IsGroupModified(const TQZClientDeviceGroup* group) const {
    if (!group) return false;
    if (group->ExceptionsModified || group->ScheduleModified) return true;
    if (FrameControlCheck->isChecked() != group->FrameControlEnabled) return true;
    if (FrequencyCombo->currentIndex() != group->FrameRateIndex) return true;
    if (MinDaysEdit->value() != group->MinimumDaysToStore ||
        MaxDaysEdit->value() != group->MaximumDaysToStore)
        return true;
    if (SpeedLimitEdit->value() != group->SpeedLimitFPS) return true;
    if (StoreMotionCheck->isChecked() != group->StoreMotionInfo) return true;
    return StorageModeCombo->currentIndex() != IndexOfStorageMode(group->StorageMode);
}

// A recording change is the difference between box and item, not a stored flag, so ticking a box
// and unticking it again counts as no change. It needs only the nodes and so works for a group
// that is not current too.
bool TQZDeviceGroupMgrControlCenterFrame::HasRecordingChanges(const TQZClientDeviceGroup* group) const {
    if (!group || !group->Node) return false;
    bool changed = false;
    ForEachDevice(static_cast<QTreeWidgetItem*>(group->Node), [&](QTreeWidgetItem* node) {
        const TQZClientGroupItemPtr item = NodeItem(node);
        if (item && (node->checkState(kRecordColumn) == Qt::Checked) != item->Enabled) changed = true;
    });
    return changed;
}

void TQZDeviceGroupMgrControlCenterFrame::AskApply() {
    if (Confirm("Apply changes?", mbYes, mbYesNo, mrYes))
        Apply();
    else
        Discard();
}

// Must be called before another group becomes current, while the controls still hold this group's
// values; later, Apply would write them into the wrong group.
void TQZDeviceGroupMgrControlCenterFrame::SettleCurrentGroup() {
    if (CurrentGroup && (IsGroupModified(CurrentGroup) || HasRecordingChanges(CurrentGroup))) AskApply();
}

// Moves the controls into the group in full before SaveToQZData packs it for SetGroup, so that the
// schedule and the recording boxes are sent as well. Reload and ShowGroupSettings follow, so that
// the page shows what the group holds after the save and not what was typed.
void TQZDeviceGroupMgrControlCenterFrame::Apply() {
    TQZClientDeviceGroup* group = CurrentGroup;
    if (!group) return;
    group->MinimumDaysToStore = MinDaysEdit->value();
    group->MaximumDaysToStore = MaxDaysEdit->value();
    group->SpeedLimitFPS = SpeedLimitEdit->value();
    group->StoreMotionInfo = StoreMotionCheck->isChecked();
    group->FrameControlEnabled = FrameControlCheck->isChecked();
    group->FrameRateIndex = FrequencyCombo->currentIndex();
    group->StorageMode = StorageModeOfIndex(StorageModeCombo->currentIndex());
    group->WeekScheduleEnabled = WeekSchedulingCheck->isChecked();
    group->ExceptionsModified = false;
    group->ScheduleModified = false;
    Painter->GetSchedule(group->WeekSchedule);
    // The boxes must be read before Reload, since a rebuild of the branch sets them from Enabled
    // again.
    ForEachDevice(static_cast<QTreeWidgetItem*>(group->Node), [](QTreeWidgetItem* node) {
        if (const TQZClientGroupItemPtr item = NodeItem(node))
            item->Enabled = node->checkState(kRecordColumn) == Qt::Checked;
    });
    if (m_item) m_item->SetGroup(group->SaveToQZData());
    group->Reload(true);
    ShowGroupSettings();
    Tree->viewport()->update();
}

void TQZDeviceGroupMgrControlCenterFrame::Discard() {
    if (!CurrentGroup) return;
    ForEachDevice(static_cast<QTreeWidgetItem*>(CurrentGroup->Node), [this](QTreeWidgetItem* node) {
        if (const TQZClientGroupItemPtr item = NodeItem(node)) SetCheck(node, item->Enabled);
    });
    ShowGroupSettings();
}

// CurrentGroup has to be set first. The group type decides which controls and tabs are present
// before ShowGroupSettings fills them. The first tab bears the group's name in place of "Storage",
// and special groups can be neither removed nor renamed.
void TQZDeviceGroupMgrControlCenterFrame::ShowSettingsPanel() {
    if (!CurrentGroup) return;
    Footer->show();
    if (AutoHideSettings)
        SettingsPanel->show();
    else
        PageControl->show();
    RemoveRuleAction->setEnabled(!CurrentGroup->IsSpecial);
    RenameRuleAction->setEnabled(RemoveRuleAction->isEnabled());
    RenameGroupMenuAction->setEnabled(RemoveRuleAction->isEnabled());
    SetFrameControlsByGroupType(CurrentGroup);
    PageControl->setTabText(PageControl->indexOf(StorageTab), QText(CurrentGroup->Name));
    ShowGroupSettings();
}

// With auto hide the whole panel goes and the tree gets its width; without it the panel keeps its
// place and only its contents disappear. The remove and rename actions work on CurrentGroup, so
// they are disabled in both modes.
void TQZDeviceGroupMgrControlCenterFrame::HideSettingsPanel() {
    if (AutoHideSettings) {
        SettingsPanel->hide();
    } else {
        PageControl->hide();
        Footer->hide();
    }
    RemoveRuleAction->setEnabled(false);
    RenameRuleAction->setEnabled(false);
    RenameGroupMenuAction->setEnabled(false);
}

// removeTab takes a page out without deleting it, so the same WeekTab and ExceptionsTab can be put
// back later. Positions 1 and 2 count on StorageTab at 0 and on the week tab being inserted first.
void TQZDeviceGroupMgrControlCenterFrame::SetFrameControlsByGroupType(TQZClientDeviceGroup* group) {
    const bool dayCountsOnly = IsDayCountGroup(group);
    for (QWidget* control : std::initializer_list<QWidget*>{
             SpeedLimitCheck, SpeedLimitLabel, SpeedLimitEdit, FrequencyLabel, FrameControlCheck,
             FrequencyCombo, StoreMotionCheck, StorageModeLabel, StorageModeCombo})
        control->setVisible(!dayCountsOnly);
    if (dayCountsOnly) {
        InactiveLabel->hide();
        for (QWidget* tab : {WeekTab, ExceptionsTab})
            if (const int index = PageControl->indexOf(tab); index >= 0) PageControl->removeTab(index);
    } else {
        if (PageControl->indexOf(WeekTab) < 0)
            PageControl->insertTab(1, WeekTab, QStringLiteral("Week Scheduler"));
        if (PageControl->indexOf(ExceptionsTab) < 0)
            PageControl->insertTab(2, ExceptionsTab, QStringLiteral("Exceptions"));
    }
}

void TQZDeviceGroupMgrControlCenterFrame::ShowGroupSettings() {
    TQZClientDeviceGroup* group = CurrentGroup;
    if (!group) return;
    // Updating tells WeekSchedulingClick that the change comes from loading and not from the user.
    // Some setters below fire UpdateFrameControl while the week box still shows the former group;
    // the call at the end puts that right.
    Updating = true;
    MinDaysCheck->setChecked(group->MinimumDaysToStore != 0);
    MinDaysEdit->setEnabled(MinDaysCheck->isChecked());
    MinDaysEdit->setValue(group->MinimumDaysToStore);
    MaxDaysCheck->setChecked(group->MaximumDaysToStore != 0);
    MaxDaysEdit->setEnabled(MaxDaysCheck->isChecked());
    MaxDaysEdit->setValue(group->MaximumDaysToStore);
    SpeedLimitCheck->setChecked(group->SpeedLimitFPS != 0);
    // The minimum is set before the value: after a group with a limit it is still 1 and would turn
    // a 0 into 1.
    SpeedLimitEdit->setMinimum(group->SpeedLimitFPS != 0 ? 1 : 0);
    SpeedLimitEdit->setValue(group->SpeedLimitFPS);
    SpeedLimitLabel->setEnabled(SpeedLimitCheck->isChecked());
    SpeedLimitEdit->setEnabled(SpeedLimitCheck->isChecked());
    StoreMotionCheck->setChecked(group->StoreMotionInfo);
    FrameControlCheck->setChecked(group->FrameControlEnabled);
    FrequencyCombo->setCurrentIndex(std::clamp(group->FrameRateIndex, 0, FrequencyCombo->count() - 1));
    StorageModeCombo->setCurrentIndex(IndexOfStorageMode(group->StorageMode));

    // The rows are added in the order of group->Exceptions, because RemoveExceptions uses the row
    // number as the index into that list.
    ExceptionList->clear();
    for (const auto& interval : group->Exceptions) {
        auto* row = new QTreeWidgetItem(ExceptionList);
        row->setText(0, IntervalText(*interval));
        row->setText(1, StorageModeCombo->itemText(IndexOfStorageMode(interval->StorageMode)));
    }
    RemoveExceptionButton->setEnabled(false);

    // A group's schedule covers every quarter it has; what it leaves out is "If motion occurs", not what the
    // previously shown group had there.
    for (auto& row : Painter->Cells)
        row.fill(smIfMotionOccurs);
    Painter->SetSchedule(group, group->WeekSchedule);
    WeekSchedulingCheck->setChecked(group->WeekScheduleEnabled);
    // setChecked does not fire clicked, so the handler is called by hand. It has to run even if
    // the box did not change, as the painter and the dependent controls need the new group's
    // state.
    WeekSchedulingClick();
    Updating = false;
}

// ---------------------------------------------------------------------------------------------------------
// Storage and week tabs

void TQZDeviceGroupMgrControlCenterFrame::WeekSchedulingClick() {
    // A week schedule replaces the single storage mode, so the two sets of controls are enabled in
    // opposition. FrameControlCheck and FrequencyCombo are left to UpdateFrameControl, as they
    // depend on more than this box. The painter gets false as its second value while a group is
    // being loaded.
    const bool on = WeekSchedulingCheck->isChecked();
    StorageModeCombo->setEnabled(!on);
    StorageModeLabel->setEnabled(!on);
    FrequencyLabel->setEnabled(!on);
    InactiveLabel->setVisible(on && !IsDayCountGroup(CurrentGroup));
    WeekModeCombo->setEnabled(on);
    WeekModeLabel->setEnabled(on);
    for (QLabel* label : LegendLabels)
        label->setEnabled(on);
    UpdateFrameControl();
    Painter->SetEditable(on, !Updating);
    Painter->Redraw();
}

void TQZDeviceGroupMgrControlCenterFrame::UpdateFrameControl() {
    // Storage during no motion can be set only for the mode "If motion occurs" without a week
    // schedule, and the frequency needs FrameControlCheck on top. Greyed controls keep their
    // values, and Apply still stores them.
    const bool allowed =
        !WeekSchedulingCheck->isChecked() && StorageModeCombo->currentIndex() == smIfMotionOccurs;
    FrameControlCheck->setEnabled(allowed);
    FrequencyCombo->setEnabled(allowed && FrameControlCheck->isChecked());
}

// ---------------------------------------------------------------------------------------------------------
// Exceptions

QString TQZDeviceGroupMgrControlCenterFrame::IntervalText(const TQZStorageInterval& interval) {
    const QLocale locale;
    return locale.toString(ToQDateTime(interval.Start), QLocale::ShortFormat) + QStringLiteral(" - ") +
           locale.toString(ToQDateTime(interval.End), QLocale::ShortFormat);
}

void TQZDeviceGroupMgrControlCenterFrame::AddException() {
    if (!CurrentGroup) return;
    const TDateTime start = ToDateTime(StartDateEdit->date(), StartTimeEdit->time());
    const TDateTime end = ToDateTime(EndDateEdit->date(), EndTimeEdit->time());
    const TQZStorageMode mode = StorageModeOfIndex(ExceptionModeCombo->currentIndex());
    auto interval = std::make_unique<TQZStorageInterval>(mode, start, end);
    const QString text = IntervalText(*interval);
    int32_t index = -1;
    // The group takes the interval or refuses it, and on success index names its place. The row
    // goes to the same place so that row number and list index stay equal. The text was made
    // beforehand, as the interval is moved away here.
    if (!CurrentGroup->AddStorageInterval(std::move(interval), index)) {
        ShowError("Invalid interval specified! The intervals must be disjoint.");
        return;
    }
    auto* row = new QTreeWidgetItem;
    row->setText(0, text);
    row->setText(1, ExceptionModeCombo->currentText());
    if (index < 0 || index > ExceptionList->topLevelItemCount())
        ExceptionList->addTopLevelItem(row);
    else
        ExceptionList->insertTopLevelItem(index, row);
}

void TQZDeviceGroupMgrControlCenterFrame::RemoveExceptions() {
    if (!CurrentGroup || ExceptionList->selectedItems().isEmpty()) return;
    if (!Confirm("Are you sure to delete selected exception(s) ?", mbYes, mbYesNo, mrYes)) return;
    // Goes from the last row up, so that a removal shifts only rows already visited. With rows 1
    // and 3 selected, 3 goes first and 1 is still index 1 in both the list and the group's
    // Exceptions.
    for (int row = ExceptionList->topLevelItemCount() - 1; row >= 0; --row) {
        if (!ExceptionList->topLevelItem(row)->isSelected()) continue;
        delete ExceptionList->takeTopLevelItem(row);
        if (row < int(CurrentGroup->Exceptions.size()))
            CurrentGroup->Exceptions.erase(CurrentGroup->Exceptions.begin() + row);
    }
    CurrentGroup->ExceptionsModified = true;
    RemoveExceptionButton->setEnabled(false);
}

// ---------------------------------------------------------------------------------------------------------
// Mouse and keys

bool TQZDeviceGroupMgrControlCenterFrame::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees each event before the tree does, so at a mouse press the selection is still
    // the former one. The handlers only look on; the base class's answer decides whether the event
    // goes on to the tree.
    if (watched == Tree->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            TreeMousePress(mouse->button(), mouse->position().toPoint());
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            TreeMouseRelease(mouse->button(), mouse->position().toPoint());
        }
    } else if (watched == Tree && event->type() == QEvent::KeyRelease) {
        TreeKeyRelease();
    }
    return TQZControlFrame::eventFilter(watched, event);
}

// Only notes whether something has to be asked; TreeMouseRelease puts the question, so no dialog
// opens between press and release. A press on empty space has no group and so counts as leaving
// the current one. The group pressed last is looked up by id, as it may have been removed since.
void TQZDeviceGroupMgrControlCenterFrame::TreeMousePress(Qt::MouseButton button, const QPoint& pos) {
    QTreeWidgetItem* node = Tree->itemAt(pos);
    TQZClientDeviceGroup* pressedGroup = NodeGroup(node);
    TQZClientDeviceGroup* lastGroup = m_item ? m_item->FindGroup(m_lastPressedGroupID) : nullptr;
    // Only a press that leaves the current group asks about its settings: a press inside it (a check box,
    // a folder) keeps the edits on the tabs.
    PendingChanges = (pressedGroup != CurrentGroup && IsGroupModified(CurrentGroup)) ||
                     (lastGroup && lastGroup != pressedGroup && HasRecordingChanges(lastGroup));
    m_lastPressedGroupID = pressedGroup ? pressedGroup->GroupID : GUID_NULL;
    // A right click on an unselected node selects it alone so that the menu acts on it; on a
    // selected node a multiple selection is kept.
    if (button == Qt::RightButton && node && !node->isSelected()) {
        Tree->clearSelection();
        node->setSelected(true);
    }
}

void TQZDeviceGroupMgrControlCenterFrame::TreeMouseRelease(Qt::MouseButton button, const QPoint& pos) {
    if (PendingChanges) {
        PendingChanges = false;
        AskApply();
    }
    // Looked up only now: Apply may have rebuilt a branch, and a node found before the question
    // could be deleted.
    QTreeWidgetItem* node = Tree->itemAt(pos);
    if (!node) {
        SetCurrentGroup(nullptr);
        HideSettingsPanel();
        return;
    }
    // Left of the node's rectangle lies the arrow that opens the branch; a click there must not
    // change the current group. Nor does a click on a folder or a camera change it here.
    if (NodeKind(node) == gnkGroup && pos.x() >= Tree->visualItemRect(node).left()) {
        Tree->clearSelection();
        node->setSelected(true);
        SetCurrentGroup(NodeGroup(node));
        ShowSettingsPanel();
    }
    if (button == Qt::RightButton) {
        if (NodeKind(node) == gnkGroup) {
            PopupMenu(GroupMenu, pos);
        } else {
            PrepareDeviceMenu();
            PopupMenu(DeviceMenu, pos);
        }
    }
}

// Opens the menu only if it has a visible entry besides separators. Without the right to modify,
// ApplyRights hides the whole content of the device menu, and no empty box should pop up.
void TQZDeviceGroupMgrControlCenterFrame::PopupMenu(QMenu* menu, const QPoint& pos) {
    bool any = false;
    for (QAction* action : menu->actions())
        any = any || (action->isVisible() && !action->isSeparator());
    if (any) menu->popup(Tree->viewport()->mapToGlobal(pos));
}

// Runs at key release, when the key press has already moved the selection. With several nodes
// selected, the first one decides about the group.
void TQZDeviceGroupMgrControlCenterFrame::TreeKeyRelease() {
    const QList<QTreeWidgetItem*> selected = Tree->selectedItems();
    if (selected.isEmpty()) return;
    TQZClientDeviceGroup* group = NodeGroup(selected.front());
    if (!group) return;
    // Moving to another group by keys settles the current one first, as a click does.
    if (group != CurrentGroup) SettleCurrentGroup();
    SetCurrentGroup(group);
    ShowSettingsPanel();
}

// A box in the current group is simply a pending change, so nothing is left to do. A box in
// another group makes that group current. Settling the old group can rebuild nodes, so the camera
// is remembered by group id, category and key, and not by its node.
void TQZDeviceGroupMgrControlCenterFrame::NodeChecked(QTreeWidgetItem* node) {
    TQZClientDeviceGroup* group = NodeGroup(node);
    if (!group || group == CurrentGroup) return;
    const TGUID groupID = group->GroupID;
    const QString category = node->data(0, kCategoryRole).toString();
    const QString key = node->data(0, kKeyRole).toString();
    const bool checked = node->checkState(kRecordColumn) == Qt::Checked;
    SettleCurrentGroup();
    // Applying the other group rebuilds only its own branch; find the node again all the same.
    group = m_item ? m_item->FindGroup(groupID) : group;
    if (!group || !group->Node) return;
    QTreeWidgetItem* found = nullptr;
    ForEachDevice(static_cast<QTreeWidgetItem*>(group->Node), [&](QTreeWidgetItem* n) {
        if (n->data(0, kCategoryRole).toString() == category && n->data(0, kKeyRole).toString() == key)
            found = n;
    });
    if (!found) return;
    // A rebuild sets the box from the stored value, which would lose the user's click, so the
    // remembered state is set again.
    SetCheck(found, checked);
    Tree->clearSelection();
    found->setSelected(true);
    SetCurrentGroup(group);
    ShowSettingsPanel();
}

// ---------------------------------------------------------------------------------------------------------
// Groups

TQZClientDeviceGroup* TQZDeviceGroupMgrControlCenterFrame::AddRule() {
    // The result is null after a cancel, for an empty name or without an item; MoveSelectionTo
    // relies on that to give up its move.
    if (!m_item) return nullptr;
    std::string name;
    if (!InputQuery("Add group...", "Rule Name: ", name)) return nullptr;
    if (name.empty()) {
        ShowError("Invalid group name.");
        return nullptr;
    }
    return m_item->AddGroup(name);
}

// Special groups and groups that still hold devices stay. The painter's pointer is cleared before
// DeleteGroup, so that it does not point at a deleted group, and the id is copied so that the call
// does not depend on the group's own field.
void TQZDeviceGroupMgrControlCenterFrame::RemoveRule() {
    TQZClientDeviceGroup* group = CurrentGroup;
    if (!group || !m_item || group->IsSpecial) return;
    if (group->DeviceCount > 0) {
        ShowError("You cannot remove this group. It contains devices.");
        return;
    }
    if (!Confirm("Are you sure to delete selected group?", mbYes, mbYesNo, mrYes)) return;
    const TGUID groupID = group->GroupID;
    if (Painter->Group == group) Painter->Group = nullptr;
    m_item->DeleteGroup(groupID);
    SetCurrentGroup(nullptr);
    HideSettingsPanel();
}

// The query starts with the present name, and a cancel changes nothing. After the rename the group
// is reloaded first, because the node text and the tab caption are both taken from group->Name.
void TQZDeviceGroupMgrControlCenterFrame::RenameRule() {
    TQZClientDeviceGroup* group = CurrentGroup;
    if (!group || !m_item) return;
    if (group->IsSpecial) {
        ShowError("You cannot rename Default Group.");
        return;
    }
    std::string name = group->Name;
    if (!InputQuery("Rename Group", "Rule Name: ", name)) return;
    if (name.empty()) {
        ShowError("Invalid group name.");
        return;
    }
    m_item->RenameGroup(group->GroupID, name);
    group->Reload(false);
    UpdateGroupNode(*group);
    PageControl->setTabText(PageControl->indexOf(StorageTab), QText(group->Name));
}

// ---------------------------------------------------------------------------------------------------------
// Devices

void TQZDeviceGroupMgrControlCenterFrame::SetSelectedRecording(bool enabled) {
    // Only sets boxes, also for cameras below selected folders; SetCheck mutes the handler, so no
    // question comes up per camera. The items themselves change with Apply.
    CollectSelection(false);
    for (QTreeWidgetItem* node : SelectedNodes)
        SetCheck(node, enabled);
}

void TQZDeviceGroupMgrControlCenterFrame::PrepareDeviceMenu() {
    // Collected before the menu opens, since the entries are enabled by the count and
    // MoveSelectionTo later uses the same lists. The target groups are listed anew each time,
    // without the group of the first selected camera.
    CollectSelection(false);
    const bool any = SelectedDeviceCount > 0;
    EnableRecordingAction->setEnabled(any);
    DisableRecordingAction->setEnabled(any);
    MoveDevicesAction->setEnabled(any);
    MoveMenu->clear();
    const TQZClientDeviceGroup* from = SelectedNodes.empty() ? nullptr : NodeGroup(SelectedNodes.front());
    for (int i = 0; i < Tree->topLevelItemCount(); ++i) {
        TQZClientDeviceGroup* group = NodeGroup(Tree->topLevelItem(i));
        // The movement-path and event groups list no devices: cameras moved there would vanish from the page.
        if (!group || group == from || IsDayCountGroup(group)) continue;
        QAction* action = MoveMenu->addAction(QText(group->Name));
        const TGUID id = group->GroupID;
        // The id is captured, not the pointer: the group may be gone when the entry is chosen.
        connect(action, &QAction::triggered, this, [this, id] {
            if (TQZClientDeviceGroup* target = m_item ? m_item->FindGroup(id) : nullptr)
                MoveSelectionTo(target);
        });
    }
    MoveMenu->addSeparator();
    connect(MoveMenu->addAction(QStringLiteral("New group...")), &QAction::triggered, this,
            [this] { MoveSelectionTo(nullptr); });
}

// The remembered nodes are dropped before the reloads, as rebuilding a branch deletes them. The
// move changes the devices of both groups, so both are reloaded.
void TQZDeviceGroupMgrControlCenterFrame::ReloadAfterMove(TQZClientDeviceGroup& from,
                                                          TQZClientDeviceGroup& to) {
    SelectedNodes.clear();
    from.Reload(true);
    to.Reload(true);
    if (CurrentGroup == &from || CurrentGroup == &to) UpdateGroupNode(*CurrentGroup);
    Tree->viewport()->update();
}

void TQZDeviceGroupMgrControlCenterFrame::MoveSelectionTo(TQZClientDeviceGroup* target) {
    if (!m_item || SelectedNodes.empty() || SelectedDeviceCount == 0) return;
    TQZClientDeviceGroup* from = NodeGroup(SelectedNodes.front());
    if (!from) return;
    // A copy, as AddRule opens a dialog and adds a group, and the shared list could be filled anew
    // meanwhile. A cancelled AddRule gives no target, and nothing moves.
    const auto devices = SelectedDevices;
    if (!target) target = AddRule();
    if (!target || target == from) return;
    if (m_item->MoveDevices(*from, *target, devices)) ReloadAfterMove(*from, *target);
}

// StartDrag has made the source group current, so CurrentGroup stands for the source here. Drops
// are taken only on group nodes, only from a tree view, and not onto the group the cameras come
// from.
bool TQZDeviceGroupMgrControlCenterFrame::CanDropOn(QTreeWidgetItem* target, QObject* source) const {
    if (!target || !qobject_cast<QTreeView*>(source) || NodeKind(target) != gnkGroup) return false;
    const TQZClientDeviceGroup* group = NodeGroup(target);
    return group && CurrentGroup && CurrentGroup != group && !IsDayCountGroup(group) &&
           !IsDayCountGroup(CurrentGroup);
}

void TQZDeviceGroupMgrControlCenterFrame::StartDrag() {
    // Marks the cameras below a dragged folder or group, so that the tree shows what will move,
    // and fills the lists that DropOn reads.
    CollectSelection(true);
    if (SelectedNodes.empty()) return;
    TQZClientDeviceGroup* group = NodeGroup(SelectedNodes.front());
    if (group == CurrentGroup) return;
    // The tabs must show the group that becomes current: what they held belongs to the one left.
    const TGUID groupID = group ? group->GroupID : GUID_NULL;
    SettleCurrentGroup();
    SetCurrentGroup(m_item ? m_item->FindGroup(groupID) : group);
    ShowSettingsPanel();
}

// Moves the cameras StartDrag collected; their group is CurrentGroup, which StartDrag has set as
// well.
void TQZDeviceGroupMgrControlCenterFrame::DropOn(QTreeWidgetItem* target) {
    TQZClientDeviceGroup* to = NodeGroup(target);
    TQZClientDeviceGroup* from = CurrentGroup;
    if (!m_item || !to || !from || SelectedDeviceCount == 0) return;
    const auto devices = SelectedDevices;
    if (m_item->MoveDevices(*from, *to, devices)) ReloadAfterMove(*from, *to);
}

// ---------------------------------------------------------------------------------------------------------
// Settings

void TQZDeviceGroupMgrControlCenterFrame::LoadSettings() {
    AutoHideSettings = LoadPageAutoHide("DeviceGroupManager", "storage group");
}

void TQZDeviceGroupMgrControlCenterFrame::SaveSettings() {
    SavePageAutoHide("DeviceGroupManager", AutoHideSettings, "storage group");
}

// ---------------------------------------------------------------------------------------------------------
// Registration

TQZDeviceGrouptMgrControlCenterItemPtr
CreateDeviceGroupManagerItem(TQZDeviceGroupMgrControlCenterFrame** frame) {
    // The item is made from the page and the page is then attached to the item, so the hooks are
    // in place before the caller gets either. The page is handed out through frame too, which may
    // be null.
    auto* page = CreateControlFrame<TQZDeviceGroupMgrControlCenterFrame>(nullptr, "Storage Groups");
    auto item = std::make_shared<TQZDeviceGrouptMgrControlCenterItem>(page);
    page->Attach(item.get());
    if (frame) *frame = page;
    return item;
}

TQZDeviceGrouptMgrControlCenterItemPtr RegisterDeviceGroupManagerItem(IQZControlCenter& centre) {
    auto item = CreateDeviceGroupManagerItem();
    // Only the right to view goes to the centre here; the rights to add, remove and modify are
    // read by ApplyRights on the page itself.
    centre.RegisterItemWithRight(item, "StorageRuleManager", "Storage Groups", item->GetImageList(), 0,
                                 "AllAccess/DeviceGroupMgr/View");
    return item;
}

void RegisterQZDeviceGroupManagerControlCenterItem(IQZControlCenter& centre) {
    RegisterDeviceGroupManagerItem(centre);
}

#include "moc_QZDeviceGroupMgrControlCenterFrame.cpp"
