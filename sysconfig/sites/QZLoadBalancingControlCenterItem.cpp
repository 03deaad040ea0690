/*
 * Builds a settings page with two tabs for camera load balancing and lists it in the control
 * center. The options tab reads the server's settings into its widgets, tracks edits, and sends
 * the widget state back on save or before a manual launch. The statistics tab asks the storage
 * component for event counts and sizes over a chosen period, then fills a table, two pie charts
 * and a timeline from the answers. Both tabs reach the server through a connection source that the
 * control center item hands to the page before activation. Change tracking rests on a loading
 * flag, which must be set while widgets are filled from the server.
 */
#include "sysconfig/sites/QZLoadBalancingControlCenterItem.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "comm/QZComponentCallTimeout.h"
#include "comm/QZPTZCommon.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZFormat.h"
#include "foundation/QZGuid.h"
#include "foundation/QZSysUtils.h"
#include "shell/events/QZMainFormCommon.h"
#include "sysconfig/QZControlCenterPages.h"
#include "uikit/QZChart.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZPageControls.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

// Component that Call addresses for reading, saving and launching; the statistics tab talks to
// "StorageManager" instead.
constexpr char kComponentLoadBalancingControlCenterItem[] = "LoadBalanceManager";
constexpr char kViewRightLoadBalancingControlCenterItem[] = "AllAccess/LoadBalanceMgr/View";
constexpr char kChangeRightLoadBalancingControlCenterItem[] = "AllAccess/LoadBalanceMgr/Change";
constexpr char kManualStartRight[] = "AllAccess/LoadBalanceMgr/ManualStart";
// Guards both the Statistics tab and its Query button, so the two are refreshed against the same
// right.
constexpr char kStatisticsRight[] = "AllAccess/Storage/Statistics";
// Recursion limit for FillCameraTree: groups nested deeper are not expanded further, so cyclic or
// very deep data cannot exhaust the stack.
constexpr int kMaxGroupDepth = 64;
const char* const kNextDayText = "End of load balance on the next day.";
const char* const kLaunchQuestion =
    "Saving the options is required before launching load balancing.\r\nPress OK to save the changes and launch "
    "load balancing, otherwise press Cancel.";

// The range is set before the value because QSpinBox clamps setValue to the range in force at that
// moment.
QSpinBox* NewSpinEdit(QWidget* owner, const char* name, int minimum, int maximum, int value) {
    auto* edit = new QSpinBox(owner);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setRange(minimum, maximum);
    edit->setValue(value);
    return edit;
}

// An entry value of a statistics slot as a 64-bit number; 0 past the entry's end or for another type.
int64_t EntryNumber(const IQZDataPtr& entry, int32_t index) {
    // A null entry or an index outside the entry yields 0, so sums in Query can add the result
    // without checking first.
    if (!entry || index < 0 || index >= entry->GetCount()) return 0;
    switch (entry->GetDataTypeByIndex(index)) {
    case dtInteger:
        return entry->GetIntegerByIndex(index);
    case dtInt64:
        return entry->GetInt64ByIndex(index);
    case dtDouble: {
        const double value = entry->GetDoubleByIndex(index);
        // NaN and infinity have no integer form and count as 0. A finite value loses its fraction,
        // so 12.9 becomes 12.
        return std::isfinite(value) ? int64_t(value) : 0;
    }
    default:
        return 0;
    }
}

// The first slot of a server answer that has entries; nil when there is none.
IQZDataPtr FirstSlot(const IQZDataPtr& answer) {
    const IQZDataPtr items = FindQZData(answer, "Items");
    // Only index 0 is looked at, and its type is checked before it is read as nested data. The
    // slot returned can itself be empty, which is why Query tests its count again.
    if (!items || items->GetCount() == 0 || items->GetDataTypeByIndex(0) != dtQZData) return nullptr;
    return items->GetQZDataByIndex(0);
}

// The value is compared as 64-bit and narrowed only afterwards, when it is known to lie within the
// two 32-bit bounds.
int32_t Clamp(int64_t value, int32_t minimum, int32_t maximum) {
    return int32_t(std::clamp<int64_t>(value, minimum, maximum));
}

// Server answers are keyed by GUID text. A key that does not parse becomes the null GUID instead
// of an exception, so one odd key does not end the whole query.
TGUID NameToGUIDOrNull(const std::string& name) {
    try {
        return NameToGUID(name);
    } catch (const std::exception&) {
        return TGUID{};
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Balloon

TQZBalloonHint::TQZBalloonHint(QWidget* owner)
    : QLabel(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("Balloon"));
    // Together with the window flags this keeps the keyboard focus where it is, so the user can go
    // on typing in the hour field while the hint is open.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMargin(6);
    setStyleSheet(QStringLiteral("QLabel { background: #FFFFE1; color: black; border: 1px solid #767676; }"));
    hide();
}

void TQZBalloonHint::ShowAt(QWidget* anchor, const QString& text) {
    setText(text);
    // Resized after the text is set and before the window appears, so the hint fits its new text
    // from the start.
    adjustSize();
    // The hint is a window of its own, so it needs screen coordinates: the point just below the
    // anchor's lower left corner. Without an anchor it stays where it was last.
    if (anchor) move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    show();
}

// ---------------------------------------------------------------------------------------------------------
// Days

std::vector<int32_t> LoadBalancingDayOrder(int32_t firstDay) {
    // The second modulo makes negative input work, since % keeps the sign in C++: -1 gives -1,
    // then 6, then 6. An input of 7 wraps to 0. With first = 6 the order is 6, 0, 1, 2, 3, 4, 5.
    const int32_t first = ((firstDay % 7) + 7) % 7;
    std::vector<int32_t> order;
    for (int32_t i = 0; i < 7; ++i)
        order.push_back((first + i) % 7);
    return order;
}

// Accepts plain decimal digits only; an empty name, a sign, a space or a letter gives 0, the same
// result as the name "0". Values above 6 are returned as they are, and RefreshOptions drops them
// because they are not in m_dayOrder.
int32_t LoadBalancingDayOfName(const std::string& name) {
    // Nine digits reach at most 999999999, which fits in 32 bits, so the multiplication below
    // cannot overflow.
    if (name.empty() || name.size() > 9) return 0;
    int32_t value = 0;
    for (const char c : name) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// ---------------------------------------------------------------------------------------------------------
// Options tab

TQZLoadBalancingOptionsFrame::TQZLoadBalancingOptionsFrame(const std::string& caption, QWidget* parent)
    : TQZControlSingleToolBarFrame(caption, parent),
      m_dayOrder(LoadBalancingDayOrder(GetFirstISODayOfWeek())) {
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    // The check box sits outside OptionsPanel because SetPanelEnabled disables that whole panel;
    // inside it, the box could no longer be switched back on.
    EnabledCheckBox = new QCheckBox(QStringLiteral("&Enable Load Balancing"), content);
    EnabledCheckBox->setObjectName(QStringLiteral("EnabledCheckBox"));
    layout->addWidget(EnabledCheckBox);

    OptionsPanel = new QWidget(content);
    OptionsPanel->setObjectName(QStringLiteral("OptionsPanel"));
    auto* panelLayout = new QVBoxLayout(OptionsPanel);
    panelLayout->setContentsMargins(16, 0, 0, 0);
    auto* fields = new QFormLayout();
    PastDaysEdit = NewSpinEdit(OptionsPanel, "PastDaysEdit", 1, 30, 5);
    MinimalDaysEdit = NewSpinEdit(OptionsPanel, "MinimalDaysEdit", 1, 7, 2);
    StartHourEdit = NewSpinEdit(OptionsPanel, "StartHourEdit", 0, 23, 0);
    EndHourEdit = NewSpinEdit(OptionsPanel, "EndHourEdit", 0, 23, 0);
    NextDayImage = new QLabel(OptionsPanel);
    NextDayImage->setObjectName(QStringLiteral("NextDayImage"));
    NextDayImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    NextDayImage->setMouseTracking(true);
    // A QLabel has no signals for the mouse entering or leaving, so eventFilter watches the label
    // to show and hide the balloon.
    NextDayImage->installEventFilter(this);
    // Starts hidden because CheckTimes takes the change from hidden to shown as the moment to open
    // the balloon.
    NextDayImage->hide();
    auto* endRow = new QHBoxLayout();
    endRow->addWidget(EndHourEdit);
    endRow->addWidget(NextDayImage);
    endRow->addStretch(1);
    fields->addRow(QStringLiteral("Calculate based on the given &past days:"), PastDaysEdit);
    fields->addRow(QStringLiteral("&Minimal days between registerings:"), MinimalDaysEdit);
    fields->addRow(QStringLiteral("&Start time of load balancing (in hours):"), StartHourEdit);
    // A row of a layout gets a plain label: this one is given its box, so "&n" moves there.
    auto* endLabel = new QLabel(QStringLiteral("E&nd time of load balancing (in hours):"), OptionsPanel);
    endLabel->setBuddy(EndHourEdit);
    fields->addRow(endLabel, endRow);
    panelLayout->addLayout(fields);

    auto* lists = new QHBoxLayout();
    auto* daysColumn = new QVBoxLayout();
    DaysList = new QListWidget(OptionsPanel);
    DaysList->setObjectName(QStringLiteral("DaysList"));
    auto* daysLabel = new QLabel(QStringLiteral("Load balancing enabled on these &days:"), OptionsPanel);
    daysLabel->setBuddy(DaysList);
    // Row i of DaysList stands for m_dayOrder[i]. RefreshOptions and OptionsRequest both convert
    // between row and day through that rule, so rows must not be sorted, added or removed
    // separately.
    for (const int32_t day : m_dayOrder) {
        auto* row = new QListWidgetItem(QString::fromStdString(LongDayNames()[size_t(day)]), DaysList);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(Qt::Checked);
        row->setData(Qt::UserRole, day);
    }
    DaysList->setMaximumWidth(200);
    daysColumn->addWidget(daysLabel);
    daysColumn->addWidget(DaysList, 1);
    auto* camerasColumn = new QVBoxLayout();
    CameraTree = new TQZVirtualStringTree(OptionsPanel);
    CameraTree->setObjectName(QStringLiteral("CameraTree"));
    auto* camerasLabel =
        new QLabel(QStringLiteral("Load balancing enabled on these &cameras:"), OptionsPanel);
    camerasLabel->setBuddy(CameraTree);
    AddVSTColumn(CameraTree, "Name", 220, 10, kDefaultColumnOptions);
    AddVSTColumn(CameraTree, "Description", 220, 10, kDefaultColumnOptions);
    CameraTree->HeaderOptions = hoVisible;
    CameraTree->SetHeaderVisible(true);
    InitAlarmCameraVST(CameraTree, true);
    // Wraps the handler already on the tree instead of replacing it: the capture takes the old
    // handler before the assignment happens. This must come after InitAlarmCameraVST, or a handler
    // set there would overwrite this one and checking a camera would no longer count as a change.
    CameraTree->OnChecked = [this, checked = CameraTree->OnChecked](TQZVirtualStringTree* tree,
                                                                    PVirtualNode node) {
        if (checked) checked(tree, node);
        Changed();
    };
    // Bold type sets the site and group rows apart from the camera rows.
    CameraTree->OnPaintText = [](TQZVirtualStringTree*, PVirtualNode node, int, QFont& font) {
        const TAlarmQueryVSTItem* item = GetVSTRecord<TAlarmQueryVSTItem>(node);
        if (item && (item->Kind == aqkSite || item->Kind == aqkGroup)) font.setBold(true);
    };
    camerasColumn->addWidget(camerasLabel);
    camerasColumn->addWidget(CameraTree, 1);
    lists->addLayout(daysColumn);
    lists->addLayout(camerasColumn, 1);
    panelLayout->addLayout(lists, 1);
    layout->addWidget(OptionsPanel, 1);

    const TQZSaveFooter footer = AddSaveFooter(content, layout);
    SaveAction = footer.SaveAction;
    SaveButton = footer.SaveButton;
    SaveAction->setText(QStringLiteral("Save"));
    SaveButton->setText(QStringLiteral("Save"));
    SaveButton->setToolTip(QStringLiteral("Save options"));
    SaveAction->setToolTip(QStringLiteral("Save options"));
    FrameLayout()->addWidget(content, 1);

    Balloon = new TQZBalloonHint(this);

    RefreshAction = NewPageAction(MainActionList, "Refresh Options", QKeySequence(Qt::Key_F5));
    LaunchAction = NewPageAction(MainActionList, "Launch");
    LaunchAction->setToolTip(QStringLiteral("Redistribute cameras now"));
    for (QAction* action : {RefreshAction, LaunchAction})
        addAction(action);
    // Each action is bound to a member function, so a button click and a shortcut such as F5 run
    // the same code.
    SetActionExecute(RefreshAction, ActionExecuteOf<&TQZLoadBalancingOptionsFrame::RefreshOptions>(this));
    SetActionExecute(LaunchAction, ActionExecuteOf<&TQZLoadBalancingOptionsFrame::Launch>(this));
    RefreshButton = AddActionButtonWithRight(RefreshAction, kViewRightLoadBalancingControlCenterItem);
    LaunchButton = AddActionButtonWithRight(LaunchAction, kManualStartRight);
    SetActionExecute(SaveAction, ActionExecuteOf<&TQZLoadBalancingOptionsFrame::Save>(this));
    SetSaveAction(SaveAction, kChangeRightLoadBalancingControlCenterItem);

    // The signals are connected after the widgets have their starting values, so building the
    // frame does not mark anything as modified. The panel follows the check box even during a
    // load, while Changed returns early then.
    connect(EnabledCheckBox, &QCheckBox::toggled, this, [this] {
        SetPanelEnabled();
        Changed();
    });
    for (QSpinBox* edit : {PastDaysEdit, MinimalDaysEdit, StartHourEdit, EndHourEdit})
        connect(edit, &QSpinBox::valueChanged, this, [this] { Changed(); });
    connect(DaysList, &QListWidget::itemChanged, this, [this] { Changed(); });
    // No toggled signal has been handled yet, so the panel's state is brought in line with the
    // unchecked box by hand.
    SetPanelEnabled();
}

// Shared path for GetOptions, SetOptions and LoadBalanceNow. The connection is fetched anew on
// each call, so a changed source takes effect at once.
IQZDataPtr TQZLoadBalancingOptionsFrame::Call(const std::string& procName, const IQZDataPtr& request) {
    const IQZSiteConnectionPtr site = RequireSiteConnection(SiteConnectionSource, ClassName());
    return site->CallComponentProc(kComponentLoadBalancingControlCenterItem, procName, request,
                                   kQZComponentCallTimeout);
}

void TQZLoadBalancingOptionsFrame::RefreshRights() {
    TQZControlSingleToolBarFrame::RefreshRights();
    // The order matters: SetPanelEnabled reads the enabled state of this check box, so the right
    // to save has to be applied to it first.
    EnabledCheckBox->setEnabled(HasRightForSave());
    SetPanelEnabled();
    const IQZFrameSiteConnectionPtr site = TryGetSiteConnection();
    for (const IQZToolBarButtonPtr& button : {RefreshButton, LaunchButton})
        SafeExecuteMethod([&] { button->RefreshRightWith(site); });
    // Options are read again at the end, which replaces edits that were not saved.
    SafeExecuteMethod([this] { RefreshOptions(); });
}

// The check box's enabled state stands for the right to save and its checked state for the option
// itself. Both are needed before the detailed fields can be edited.
void TQZLoadBalancingOptionsFrame::SetPanelEnabled() {
    OptionsPanel->setEnabled(EnabledCheckBox->isEnabled() && EnabledCheckBox->isChecked());
}

void TQZLoadBalancingOptionsFrame::Changed() {
    // Filling the widgets from the server fires the same signals as a user's edit. Without this
    // test, freshly read options would at once count as unsaved.
    if (m_loading) return;
    MarkModified();
    CheckTimes();
}

// There is no separate dirty flag here: the enabled state of the save action is the answer. The
// null test covers the time before the constructor has created the action.
bool TQZLoadBalancingOptionsFrame::HasUnsavedChanges() const {
    return SaveAction && SaveAction->isEnabled();
}

// Rebuilds the tree as one site row holding groups and cameras. Without a site connection the tree
// is left empty. BeginUpdate and EndUpdate are paired on the failure path too, as a tree left in
// update mode would stop refreshing.
void TQZLoadBalancingOptionsFrame::FillCameraTree() {
    CameraTree->BeginUpdate();
    try {
        CameraTree->Clear();
        const IQZSiteConnectionPtr site = SiteConnectionSource ? SiteConnectionSource() : nullptr;
        if (site) {
            TAlarmQueryVSTItem siteItem;
            siteItem.Kind = aqkSite;
            siteItem.ID = site->GetSiteID();
            siteItem.Name = site->GetDisplayName();
            siteItem.Description = site->GetDescription();
            PVirtualNode siteNode = InsertVSTNode(CameraTree, nullptr, amAddChildLast, siteItem);
            siteNode->CheckType = ctCheckBox;
            TQZSiteDataPtr data;
            // When CameraSiteData is set it supplies the camera data in place of the client
            // registry. If neither yields data, only the site row appears.
            if (CameraSiteData) {
                data = CameraSiteData(site);
            } else if (const TQZClientCameraMgrPtr registry = ClientCameraMgr()) {
                data = registry->GetSiteData(site->GetSiteID());
            }
            const IQZDataPtr groups = data ? data->GetListedGroups() : nullptr;
            const IQZDataPtr root = groups ? FindQZData(*groups, "Groups") : nullptr;
            // A std::function is used because the lambda calls itself. It captures by reference,
            // which holds only because it is run and dropped within this method.
            std::function<void(PVirtualNode, const IQZDataPtr&, int)> addGroup =
                [&](PVirtualNode parent, const IQZDataPtr& group, int depth) {
                    // The root has depth 0. A group passed in at depth 65 already has its row,
                    // inserted by the call above it, but gets no children.
                    if (!group || depth > kMaxGroupDepth) return;
                    // Subgroups are inserted before the cameras of the same group, so they stand
                    // first under each parent.
                    if (const IQZDataPtr subGroups = FindQZData(*group, "Groups")) {
                        for (int32_t i = 0; i < subGroups->GetCount(); ++i) {
                            const std::string name = subGroups->GetName(i);
                            // An entry without a name or of another type is skipped together with
                            // everything below it.
                            if (name.empty() || subGroups->GetDataTypeByIndex(i) != dtQZData) continue;
                            TAlarmQueryVSTItem item;
                            item.Kind = aqkGroup;
                            item.Name = name;
                            PVirtualNode node = InsertVSTNode(CameraTree, parent, amAddChildLast, item);
                            node->CheckType = ctCheckBox;
                            addGroup(node, subGroups->GetQZDataByIndex(i), depth + 1);
                            CameraTree->SetExpanded(node, true);
                        }
                    }
                    if (const IQZDataPtr ids = FindQZData(*group, "CameraIDs")) {
                        for (int32_t i = 0; i < ids->GetCount(); ++i) {
                            if (ids->GetDataTypeByIndex(i) != dtGUID) continue;
                            const TQZBaseClientCameraPtr camera = data->GetCamera(ids->GetGUIDByIndex(i));
                            // An ID in the group list that the site data cannot resolve to a
                            // camera gets no row. A camera listed in several groups gets one row
                            // in each of them.
                            if (!camera) continue;
                            TAlarmQueryVSTItem item;
                            item.Kind = aqkCamera;
                            item.ID = camera->GetCameraID();
                            item.Name = camera->GetName();
                            item.Description = camera->GetDescription();
                            PVirtualNode node = InsertVSTNode(CameraTree, parent, amAddChildLast, item);
                            node->CheckType = ctCheckBox;
                        }
                    }
                };
            addGroup(siteNode, root, 0);
            CameraTree->SetExpanded(siteNode, true);
        }
    } catch (...) {
        CameraTree->EndUpdate();
        throw;
    }
    CameraTree->EndUpdate();
}

// Loads the server's state into the widgets with m_loading set. Both the normal path and the
// failure path must clear the flag; if it stayed set, later edits would never be noticed.
void TQZLoadBalancingOptionsFrame::RefreshOptions() {
    m_loading = true;
    // A fresh read warns again about a period that passes midnight.
    NextDayImage->hide();
    HideBalloon();
    try {
        // Switched off before the call, so that after a failed read the frame shows load balancing
        // as disabled and not the previous state.
        EnabledCheckBox->setChecked(false);
        // The tree has to be filled before the enabled cameras are applied, because the check
        // marks are put on its nodes.
        FillCameraTree();
        const IQZDataPtr options = Call("GetOptions", CreateQZData());
        EnabledCheckBox->setChecked(options && options->GetBoolean("Enabled", false));
        std::vector<TGUID> enabled;
        if (const IQZDataPtr ids = FindQZData(options, "EnabledCameraIDs"))
            for (int32_t i = 0; i < ids->GetCount(); ++i)
                if (ids->GetDataTypeByIndex(i) == dtGUID) enabled.push_back(ids->GetGUIDByIndex(i));
        // Rebuilds each check mark from the server's ID list. Every row of a camera that occurs in
        // several groups is checked, while site and group rows are set to unchecked.
        for (PVirtualNode node = CameraTree->GetFirst(); node; node = CameraTree->GetNext(node)) {
            const TAlarmQueryVSTItem* item = GetVSTRecord<TAlarmQueryVSTItem>(node);
            const bool on = item && item->Kind == aqkCamera &&
                            std::find(enabled.begin(), enabled.end(), item->ID) != enabled.end();
            node->CheckState = on ? csCheckedNormal : csUncheckedNormal;
        }
        // CheckState was written directly into the nodes, so the view is asked to repaint.
        CameraTree->viewport()->update();
        if (const IQZDataPtr intervals = FindQZData(options, "Options")) {
            // Hours become whole days, rounded down and held within the field's range: 120 gives
            // 5, 30 gives 1, and a missing value gives 0, which is raised to 1.
            PastDaysEdit->setValue(Clamp(intervals->GetInteger("IntervalToAnalyzeInHours", 0) / 24, 1, 30));
            MinimalDaysEdit->setValue(
                Clamp(intervals->GetInteger("IntervalBetweenActionsInHours", 0) / 24, 1, 7));
        }
        if (const IQZDataPtr schedule = FindQZData(options, "Schedule")) {
            // Minutes become whole hours: 1320 gives 22 and 90 gives 1, while 1440 gives 24 and is
            // held at 23.
            StartHourEdit->setValue(Clamp(schedule->GetInteger("StartTimeInMinutes", 0) / 60, 0, 23));
            EndHourEdit->setValue(Clamp(schedule->GetInteger("EndTimeInMinutes", 0) / 60, 0, 23));
            if (const IQZDataPtr days = FindQZData(schedule, "Days")) {
                for (int32_t i = 0; i < days->GetCount(); ++i) {
                    // Days that are absent from the answer or not boolean keep the check state
                    // they have now.
                    if (days->GetDataTypeByIndex(i) != dtBoolean) continue;
                    const int32_t day = LoadBalancingDayOfName(days->GetName(i));
                    // Finds the row for a day number. With the order 1, 2, 3, 4, 5, 6, 0 the name
                    // "0" leads to row 6.
                    const auto it = std::find(m_dayOrder.begin(), m_dayOrder.end(), day);
                    if (it == m_dayOrder.end()) continue;
                    DaysList->item(int(it - m_dayOrder.begin()))
                        ->setCheckState(days->GetBooleanByIndex(i) ? Qt::Checked : Qt::Unchecked);
                }
            }
        }
    } catch (...) {
        m_loading = false;
        SetPanelEnabled();
        MarkSaved();
        CheckTimes();
        throw;
    }
    m_loading = false;
    // CheckTimes comes last because it opens the balloon only if the end hour field is enabled,
    // and that depends on the panel state set here.
    SetPanelEnabled();
    MarkSaved();
    CheckTimes();
}

// Collects the checked cameras for saving. Any check state other than unchecked counts, and a
// camera shown under several groups is listed once, at its first checked row.
std::vector<TGUID> TQZLoadBalancingOptionsFrame::EnabledCameraIDs() const {
    std::vector<TGUID> ids;
    for (PVirtualNode node = CameraTree->GetFirst(); node; node = CameraTree->GetNext(node)) {
        const TAlarmQueryVSTItem* item = GetVSTRecord<TAlarmQueryVSTItem>(node);
        if (!item || item->Kind != aqkCamera || node->CheckState == csUncheckedNormal) continue;
        if (std::find(ids.begin(), ids.end(), item->ID) == ids.end()) ids.push_back(item->ID);
    }
    return ids;
}

// Returns the first matching row in tree order, or null when the camera is not in the tree. A
// camera in several groups has further rows that are not reported.
PVirtualNode TQZLoadBalancingOptionsFrame::CameraNode(const TGUID& cameraID) const {
    for (PVirtualNode node = CameraTree->GetFirst(); node; node = CameraTree->GetNext(node)) {
        const TAlarmQueryVSTItem* item = GetVSTRecord<TAlarmQueryVSTItem>(node);
        if (item && item->Kind == aqkCamera && item->ID == cameraID) return node;
    }
    return nullptr;
}

// Returns on the first checked day and throws when there is none. Save and Launch call it before
// contacting the server, so an empty selection is never sent.
void TQZLoadBalancingOptionsFrame::CheckDays() {
    for (int i = 0; i < DaysList->count(); ++i)
        if (DaysList->item(i)->checkState() == Qt::Checked) return;
    throw EQZLoadBalancingOptions("You have to select a day before saving.");
}

// The reverse of RefreshOptions, with the same field names and units: 5 days are sent as 120 hours
// and hour 22 as 1320 minutes. A change to a name or factor has to be made in both methods.
IQZDataPtr TQZLoadBalancingOptionsFrame::OptionsRequest() {
    IQZDataPtr request = CreateQZData();
    request->SetBoolean("Enabled", EnabledCheckBox->isChecked());
    const IQZDataPtr cameras = request->SetNewQZData("EnabledCameraIDs");
    for (const TGUID& id : EnabledCameraIDs())
        cameras->AddGUID(id);
    const IQZDataPtr intervals = request->SetNewQZData("Options");
    intervals->SetInteger("IntervalBetweenActionsInHours", MinimalDaysEdit->value() * 24);
    intervals->SetInteger("IntervalToAnalyzeInHours", PastDaysEdit->value() * 24);
    const IQZDataPtr schedule = request->SetNewQZData("Schedule");
    const IQZDataPtr days = schedule->SetNewQZData("Days");
    // All days are sent, each with true or false, and not just the checked ones. The name is the
    // day number from m_dayOrder, not the row index, so it does not depend on which day the week
    // starts with.
    for (int i = 0; i < DaysList->count(); ++i)
        days->SetBoolean(std::to_string(m_dayOrder[size_t(i)]),
                         DaysList->item(i)->checkState() == Qt::Checked);
    schedule->SetInteger("StartTimeInMinutes", StartHourEdit->value() * 60);
    schedule->SetInteger("EndTimeInMinutes", EndHourEdit->value() * 60);
    return request;
}

// An exception from the day check leaves before the call, so the server's options stay as they
// were.
void TQZLoadBalancingOptionsFrame::Save() {
    CheckDays();
    Call("SetOptions", OptionsRequest());
}

void TQZLoadBalancingOptionsFrame::Launch() {
    // Checked before the question is asked, so the user is not invited to save options that Save
    // would then reject.
    CheckDays();
    if (HasUnsavedChanges()) {
        if (MessageDlg({mtConfirmation, kLaunchQuestion, mbOKCancel, mbOK}) != mrOk) return;
        // Runs through the action and not through Save directly, because HasUnsavedChanges judges
        // the outcome by the state of that same action.
        ExecuteAction(SaveAction);
        // A failed save was shown and keeps the changes: nothing is launched.
        if (HasUnsavedChanges()) return;
    }
    // The request carries no options, so what is on the screen reaches the server only through the
    // save above.
    Call("LoadBalanceNow", CreateQZData());
}

void TQZLoadBalancingOptionsFrame::CheckTimes() {
    // A start at or after the end means that the period runs past midnight: 22 to 6 does, 8 to 17
    // does not. Equal hours such as 0 and 0 count as next day too.
    const bool nextDay = EnabledCheckBox->isChecked() && StartHourEdit->value() >= EndHourEdit->value();
    if (!nextDay) {
        NextDayImage->hide();
        HideBalloon();
        return;
    }
    // The balloon opens only when the warning icon newly appears, so further edits within the same
    // state do not open it again. isHidden looks at the icon's own flag and so also works while
    // the tab is not on screen.
    if (NextDayImage->isHidden()) {
        NextDayImage->show();
        // The balloon is placed against the end hour field, so it is left out when that field is
        // disabled or not visible. The icon still shows, and hovering over it opens the balloon
        // later.
        if (EndHourEdit->isEnabled() && EndHourEdit->isVisible()) ShowBalloon();
    }
}

void TQZLoadBalancingOptionsFrame::ShowBalloon() {
    Balloon->ShowAt(EndHourEdit, QString::fromLatin1(kNextDayText));
    // Each show and each hide raises the counter, and a timer acts only if its number is still
    // current. If a show takes number 5, a hide 6 and a new show 7, the first timer finds 7
    // instead of 5 and leaves the new balloon open.
    const int32_t generation = ++m_balloonGeneration;
    // BalloonTimer may run the callback after this frame is gone; the QPointer is null then and
    // the callback does nothing.
    QPointer<TQZLoadBalancingOptionsFrame> self(this);
    auto done = [self, generation] {
        if (self && self->m_balloonGeneration == generation) self->HideBalloon();
    };
    // A BalloonTimer that is set replaces the Qt timer and receives the same delay and callback.
    if (BalloonTimer)
        BalloonTimer(kLoadBalancingBalloonMs, done);
    else
        QTimer::singleShot(kLoadBalancingBalloonMs, this, done);
}

void TQZLoadBalancingOptionsFrame::HideBalloon() {
    // Raised even if the balloon is already hidden, which makes any pending timer void.
    ++m_balloonGeneration;
    Balloon->hide();
}

// Only reacts to the icon and never consumes the event: the base class still receives it and
// decides the result.
bool TQZLoadBalancingOptionsFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == NextDayImage) {
        if (event->type() == QEvent::Enter && NextDayImage->isVisible())
            ShowBalloon();
        else if (event->type() == QEvent::Leave)
            HideBalloon();
    }
    return TQZControlSingleToolBarFrame::eventFilter(watched, event);
}

void TQZLoadBalancingOptionsFrame::hideEvent(QHideEvent* event) {
    // The balloon is a separate window and would otherwise stay on screen after its frame has
    // gone. DoDeactivate and DoHide close it for the same reason.
    HideBalloon();
    TQZControlSingleToolBarFrame::hideEvent(event);
}

void TQZLoadBalancingOptionsFrame::DoDeactivate() {
    HideBalloon();
    TQZControlSingleToolBarFrame::DoDeactivate();
}

void TQZLoadBalancingOptionsFrame::DoHide() {
    HideBalloon();
    TQZControlSingleToolBarFrame::DoHide();
}

// ---------------------------------------------------------------------------------------------------------
// Statistics tab

TQZLoadBalancingStatisticsFrame::TQZLoadBalancingStatisticsFrame(const std::string& caption, QWidget* parent)
    : TQZControlListManagerPanelFrame(caption, parent) {
    // The order of these titles fixes the column numbers 0 to 4 that CellText and CompareRows
    // switch on, so all three must be changed together.
    for (const char* column :
         {"Server", "Event Count", "Size of Events", "Average Event Size", "Subdevice Count"})
        AddVSTColumn(ControlVST, column, 140, 10, kDefaultColumnOptions);
    ControlVST->setSelectionMode(QAbstractItemView::SingleSelection);
    ControlVST->OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        if (const TQZServerStatVSTItem* row = Row(node)) text = CellText(*row, column);
    };
    ControlVST->OnCompareNodes = [](TQZVirtualStringTree*, PVirtualNode a, PVirtualNode b, int column,
                                    int& result) {
        const TQZServerStatVSTItem* first = Row(a);
        const TQZServerStatVSTItem* second = Row(b);
        // Rows without a record compare as equal, so sorting never reads a missing one.
        result = first && second ? CompareRows(*first, *second, column) : 0;
    };
    ControlVST->OnFreeNode = [](TQZVirtualStringTree*, PVirtualNode node) { node->Data.reset(); };
    ControlVST->OnHeaderClick = [](TQZVirtualStringTree* tree, int column) {
        TSortDirection direction = sdAscending;
        // A second click on an ascending column turns it to descending; a click on another column
        // starts with ascending again.
        if (tree->SortColumn() == column && tree->SortDirection() == sdAscending) direction = sdDescending;
        tree->SetSortColumn(column);
        tree->SetSortDirection(direction);
        tree->SortTree(column, direction);
    };

    // The position in this list matters: ComboChanged takes index 1 as the timeline and anything
    // else as the pie charts.
    ChartCombo = AddComboBoxWithEvent(
        {QStringLiteral("Pie Chart"), QStringLiteral("Timeline Graph")}, [this](QObject*) { ComboChanged(); },
        0, 120, kComboSeparator | kComboReadOnly);
    ChartCombo->setObjectName(QStringLiteral("ChartCombo"));
    StartControls =
        AddDateTimeControlsWithEvent("&Start", kDateTimeSeparator, nullptr, UTCTimeToLocalTime(GetUTCNow()),
                                     [this](QObject*) { CoupleDates(); });
    EndControls =
        AddDateTimeControlsWithEvent("&End", kDateTimeSeparator, nullptr, UTCTimeToLocalTime(GetUTCNow()),
                                     [this](QObject*) { CoupleDates(); });
    QueryAction = NewPageAction(MainActionList, "Query");
    addAction(QueryAction);
    SetActionExecute(QueryAction, ActionExecuteOf<&TQZLoadBalancingStatisticsFrame::Query>(this));
    QueryButton = AddActionButtonWithRight(QueryAction, kStatisticsRight);

    PageList = new QStackedWidget(ControlBottomPanel);
    PageList->setObjectName(QStringLiteral("PageList"));
    ChartPage = new QWidget(PageList);
    auto* chartLayout = new QHBoxLayout(ChartPage);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    chartLayout->setSpacing(0);
    CountChart = new TQZChart(ChartPage);
    SizeChart = new TQZChart(ChartPage);
    for (TQZChart* chart : {CountChart, SizeChart}) {
        chart->SetChartStyle(RMC_PIE_FLAT);
        chart->SetShowLegend(true);
        chart->LegendProperties().SetAlign(RMC_LEGEND_RIGHT);
        // An ignored width hint together with equal stretch gives both charts the same width,
        // whatever their captions and legends ask for.
        chart->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        chartLayout->addWidget(chart, 1);
    }
    CountChart->setObjectName(QStringLiteral("CountChart"));
    SizeChart->setObjectName(QStringLiteral("SizeChart"));
    TimelinePage = new QWidget(PageList);
    auto* timelineLayout = new QVBoxLayout(TimelinePage);
    timelineLayout->setContentsMargins(0, 0, 0, 0);
    TimelineChart = new TQZLineChart(TimelinePage);
    TimelineChart->setObjectName(QStringLiteral("TimelineChart"));
    TimelineChart->SetShowLegend(true);
    TimelineChart->LegendProperties().SetAlign(RMC_LEGEND_BOTTOM);
    timelineLayout->addWidget(TimelineChart);
    PageList->addWidget(ChartPage);
    PageList->addWidget(TimelinePage);
    auto* panelLayout = new QVBoxLayout(ControlBottomPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(PageList);
    // There is nothing to draw before the first query, so the chart area stays hidden until Query
    // shows it.
    PageList->hide();
    // Run once here because the limits on the two dates can be set only when both controls exist.
    CoupleDates();
}

TQZServerStatVSTItem* TQZLoadBalancingStatisticsFrame::Row(PVirtualNode node) {
    return GetVSTRecord<TQZServerStatVSTItem>(node);
}

std::string TQZLoadBalancingStatisticsFrame::CellText(const TQZServerStatVSTItem& row, int column) {
    switch (column) {
    case 0:
        return row.ServerName;
    case 1:
        return Format("%.0n", {double(row.EventCount)});
    case 2:
        return SizeMBText(row.EventSize);
    case 3:
        // The average is worked out from the two totals whenever it is shown and is not stored in
        // the row. CompareRows uses the same calculation, so the sort order agrees with the text.
        return SizeKBText(AverageEventSize(row.EventSize, row.EventCount));
    case 4:
        return std::to_string(row.SubDeviceCount);
    default:
        return std::string();
    }
}

int TQZLoadBalancingStatisticsFrame::CompareRows(const TQZServerStatVSTItem& a, const TQZServerStatVSTItem& b,
                                                 int column) {
    // Reversed on purpose for numbers: larger(10, 3) is -1, so 10 comes before 3 in an ascending
    // sort and the first click on a numeric column brings the largest servers to the top. Names
    // keep their normal order.
    const auto larger = [](auto x, auto y) { return x > y ? -1 : (x < y ? 1 : 0); };
    switch (column) {
    case 0:
        return CompareNames(QString::fromStdString(a.ServerName), QString::fromStdString(b.ServerName));
    case 1:
        return larger(a.EventCount, b.EventCount);
    case 2:
        return larger(a.EventSize, b.EventSize);
    case 3:
        return larger(AverageEventSize(a.EventSize, a.EventCount),
                      AverageEventSize(b.EventSize, b.EventCount));
    case 4:
        return larger(a.SubDeviceCount, b.SubDeviceCount);
    default:
        return 0;
    }
}

// Each control limits the other, so the start cannot be moved past the end. The null test covers a
// change event that arrives while the constructor has created only one of them.
void TQZLoadBalancingStatisticsFrame::CoupleDates() {
    if (!StartControls || !EndControls) return;
    StartControls->SetMaxDate(EndControls->GetDateTime());
    EndControls->SetMinDate(StartControls->GetDateTime());
}

void TQZLoadBalancingStatisticsFrame::ComboChanged() {
    PageList->setCurrentWidget(ChartCombo->currentIndex() == 1 ? TimelinePage : ChartPage);
}

void TQZLoadBalancingStatisticsFrame::RefreshRights() {
    TQZControlListManagerPanelFrame::RefreshRights();
    CoupleDates();
    // The rights and the site may have changed, so results of an earlier query are removed until
    // the user queries again.
    PageList->hide();
    ControlVST->Clear();
    SafeExecuteMethod([this] { QueryButton->RefreshRightWith(TryGetSiteConnection()); });
}

// Makes two calls to the same server procedure: one summary of the whole period for the table and
// pies, and one split into time slots for the timeline. Each answer holds one item per server,
// keyed by the server's GUID.
void TQZLoadBalancingStatisticsFrame::Query() {
    TUTCTime start = 0, end = 0;
    PrepareTimes(StartControls, EndControls, start, end);
    // Fetched before the charts are touched, so if no connection can be had the earlier charts
    // stay as they were.
    const IQZSiteConnectionPtr site = RequireSiteConnection(SiteConnectionSource, ClassName());

    // Cleared before the server calls, so a failed call leaves empty charts and not old figures
    // under a new period.
    CountChart->ClearChart();
    SizeChart->ClearChart();
    PageList->show();
    ComboChanged();
    // The chart takes its texts when it is built again.
    TimelineChart->SetCaption("Server statistics\r\n" + StatisticsDateTimeText(start) + " - " +
                              StatisticsDateTimeText(end));
    TimelineChart->SetDataAxisText("Size of events (KB)");
    TimelineChart->SetLabelAxisText("");
    TimelineChart->SetMinValue(0);
    TimelineChart->SetMaxValue(0);
    TimelineChart->ClearChart();

    int64_t seconds = 0;
    const IQZDataPtr request = PrepareSummaryData(start, end, seconds);
    // Entries stay separate per subdevice here, which lets the number of entries serve as the
    // subdevice count. The timeline request merges them, so a single entry per slot is enough
    // there.
    request->SetBoolean("ContractSubDevices", false);
    IQZDataPtr summary = site->CallComponentProc("StorageManager", "GetSiteSubDeviceStatistics", request,
                                                 kQZComponentCallTimeout);

    int32_t resolution = 1, slotCount = 0;
    // The period is passed as a number of storage quarters. The outputs say how many quarters one
    // slot covers and how many slots to ask for.
    GraphResolution((end - start) / kStorageQuarterMs, resolution, slotCount);
    // The same request object is used again, so the fields of the summary request must be removed
    // first.
    request->Clear();
    request->SetUTCTime("StartTime", start);
    request->SetInteger("ResolutionInQuarters", resolution);
    request->SetInteger("StatDataNumber", slotCount);
    request->SetBoolean("ShowCount", false);
    request->SetBoolean("ShowSize", true);
    request->SetBoolean("ContractSubDevices", true);
    IQZDataPtr timeline = site->CallComponentProc("StorageManager", "GetSiteSubDeviceStatistics", request,
                                                  kQZComponentCallTimeout);

    // The rows, in answer order; a server without entries in its first slot keeps zeros and gets no slices.
    std::vector<std::pair<TQZServerStatVSTItem, bool>> rows;
    int64_t totalCount = 0, totalSize = 0;
    for (int32_t i = 0; summary && i < summary->GetCount(); ++i) {
        if (summary->GetDataTypeByIndex(i) != dtQZData) continue;
        const IQZDataPtr answer = summary->GetQZDataByIndex(i);
        TQZServerStatVSTItem row;
        row.ServerName = site->GetServerName(NameToGUIDOrNull(summary->GetName(i)));
        const IQZDataPtr slot = FirstSlot(answer);
        const bool hasEntries = slot && slot->GetCount() > 0;
        if (hasEntries) {
            // The answer states at which position each entry holds its count and its size; without
            // that, count is taken from 0 and size from 1.
            const int32_t countIndex = answer->GetInteger("CountIndex", 0);
            const int32_t sizeIndex = answer->GetInteger("SizeIndex", 1);
            // Counts all entries of the slot, including any of another type that the loop below
            // passes over.
            row.SubDeviceCount = slot->GetCount();
            for (int32_t e = 0; e < slot->GetCount(); ++e) {
                if (slot->GetDataTypeByIndex(e) != dtQZData) continue;
                const IQZDataPtr entry = slot->GetQZDataByIndex(e);
                row.EventCount += EntryNumber(entry, countIndex);
                row.EventSize += EntryNumber(entry, sizeIndex);
            }
            totalCount += row.EventCount;
            totalSize += row.EventSize;
        }
        // The flag travels with the row, so the table can list every server while the pies leave
        // out those without entries.
        rows.emplace_back(std::move(row), hasEntries);
    }
    ControlVST->BeginUpdate();
    try {
        ControlVST->Clear();
        for (const auto& row : rows)
            InsertVSTNode(ControlVST, nullptr, amAddChildLast, row.first);
        // Rows were inserted in answer order, so a sort the user chose earlier is applied again.
        if (ControlVST->SortColumn() != NoColumn)
            ControlVST->SortTree(ControlVST->SortColumn(), ControlVST->SortDirection());
    } catch (...) {
        ControlVST->EndUpdate();
        throw;
    }
    ControlVST->EndUpdate();
    CountChart->SetCaption(Format("Event count per server\r\nTotal count: %.0n", {double(totalCount)}));
    SizeChart->SetCaption(Format("Event sizes per server (MB)\r\nTotal size: %s", {SizeMBText(totalSize)}));
    for (const auto& [row, hasEntries] : rows) {
        if (!hasEntries) continue;
        CountChart->AddValue(-1, row.ServerName, double(row.EventCount));
        // Bytes to megabytes: 5242880 / 1048576 gives 5.0.
        SizeChart->AddValue(-1, row.ServerName, double(row.EventSize) / 1048576.0);
    }
    CountChart->Repaint();
    SizeChart->Repaint();

    // The time line: one series per server; the labels from the first server's slots.
    struct TServerLine {
        std::string Name;
        std::vector<double> Values;
    };
    std::vector<TServerLine> lines;
    // -1 means that no server has been seen yet. This differs from 0, which a first server without
    // slots sets and later servers do not replace.
    int32_t labelCount = -1;
    for (int32_t i = 0; timeline && i < timeline->GetCount(); ++i) {
        if (timeline->GetDataTypeByIndex(i) != dtQZData) continue;
        const IQZDataPtr answer = timeline->GetQZDataByIndex(i);
        const IQZDataPtr items = FindQZData(answer, "Items");
        const int32_t count = items ? items->GetCount() : 0;
        if (labelCount < 0) labelCount = count;
        // Only sizes were asked for: without an index the size is the only value.
        const int32_t sizeIndex = answer->Exists("SizeIndex") ? answer->GetInteger("SizeIndex", 0) : 0;
        TServerLine line;
        line.Name = site->GetServerName(NameToGUIDOrNull(timeline->GetName(i)));
        for (int32_t k = 0; k < count; ++k) {
            const IQZDataPtr slot =
                items->GetDataTypeByIndex(k) == dtQZData ? items->GetQZDataByIndex(k) : nullptr;
            double value = 0;
            if (slot && slot->GetCount() > 0 && slot->GetDataTypeByIndex(0) == dtQZData)
                value = double(EntryNumber(slot->GetQZDataByIndex(0), sizeIndex)) / 1024.0;
            // A value is added for every slot, 0 where the slot is empty or of another type.
            // Skipping one would shift the later values against their time labels. Sizes are in
            // kilobytes, so 2048 bytes give 2.0.
            line.Values.push_back(value);
        }
        lines.push_back(std::move(line));
    }
    // All series are created before any value is added, because AddValue below picks its series by
    // index in this same order.
    for (const TServerLine& line : lines)
        TimelineChart->AddSeries(line.Name);
    // With no server in the answer labelCount is still -1, which is raised to 0 here; the label
    // loop then does not run.
    TimelineChart->SetLabelAxisRes(std::max(labelCount, 0));
    // Slot k begins k * resolution quarters after the start: with a resolution of 4, slot 3 begins
    // 12 quarters in. The cast comes first so that the product is computed in 64 bits.
    for (int32_t k = 0; k < labelCount; ++k)
        TimelineChart->SetLabel(
            k, GraphPointLabel(start + int64_t(k) * resolution * kStorageQuarterMs, start, end));
    for (size_t s = 0; s < lines.size(); ++s)
        for (const double value : lines[s].Values)
            TimelineChart->AddValue(int(s), value);
    TimelineChart->Repaint();
}

// ---------------------------------------------------------------------------------------------------------
// Page

TQZLoadBalancingFrame::TQZLoadBalancingFrame(const std::string& caption, QWidget* parent)
    : TQZControlTabFrame(caption, parent) {
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    CCIImageList->Add(style()->standardIcon(QStyle::SP_BrowserReload));
}

void TQZLoadBalancingFrame::AfterConstruction(std::source_location creator) {
    TQZControlTabFrame::AfterConstruction(creator);
    // The frames and pages are created here and not in the constructor, so SetSiteConnectionSource
    // and RefreshRights may be called only after this method has run.
    OptionsFrame = CreateControlFrame<TQZLoadBalancingOptionsFrame>(nullptr, "&Options");
    OptionsPage = AddFrame(OptionsFrame, "AllAccess/LoadBalanceMgr/View");
    StatisticsFrame = CreateControlFrame<TQZLoadBalancingStatisticsFrame>(nullptr, "S&tatistics");
    StatisticsPage = AddFrame(StatisticsFrame, kStatisticsRight);
}

// Gives both tabs the same source. It is a function and not a connection, so each use asks for the
// connection that is current at that time.
void TQZLoadBalancingFrame::SetSiteConnectionSource(const TQZSiteConnectionSource& source) {
    OptionsFrame->SiteConnectionSource = source;
    StatisticsFrame->SiteConnectionSource = source;
}

void TQZLoadBalancingFrame::RefreshRights() {
    const IQZFrameSiteConnectionPtr site = TryGetSiteConnection();
    // A tab the user has no right to is disabled, not removed, so the page indexes stay the same.
    for (const IQZControlTabPagePtr& page : {OptionsPage, StatisticsPage}) {
        SafeExecuteMethod([&] { page->RefreshRightWith(site); });
        ControlPages->setTabEnabled(ControlPages->indexOf(page->GetSheet()), page->GetHasRightForThisItem());
    }
    // The first tab the user may see.
    const int current = ControlPages->currentIndex();
    // Moves on only if the current tab has just been disabled; a permitted tab the user is on
    // stays selected. With no permitted tab the selection is left alone.
    if (current >= 0 && !ControlPages->isTabEnabled(current))
        for (int i = 0; i < ControlPages->count(); ++i)
            if (ControlPages->isTabEnabled(i)) {
                // Keeps the tab widget from emitting its change signal for this switch, as the
                // base refresh below follows in any case.
                QSignalBlocker block(ControlPages);
                ControlPages->setCurrentIndex(i);
                break;
            }
    // The base refresh runs last, when the enabled tabs and the current tab are already settled.
    TQZControlTabFrame::RefreshRights();
}

TQZLoadBalancingControlCenterItem::TQZLoadBalancingControlCenterItem(QWidget* control)
    : TQZControlCenterAdvancedControlTabItem(control) {}

// Gives null when the control is missing or of another class, so callers have to test the result.
TQZLoadBalancingFrame* TQZLoadBalancingControlCenterItem::Frame() {
    return qobject_cast<TQZLoadBalancingFrame*>(GetControl());
}

void TQZLoadBalancingControlCenterItem::BeforeActivate() {
    // The source is set before the base activation, so anything that step does with the frame can
    // already reach the site. The lambda keeps a pointer to this item, so the item must exist for
    // as long as the frame uses the source.
    if (TQZLoadBalancingFrame* frame = Frame())
        frame->SetSiteConnectionSource([this] { return GetSiteConnection(); });
    TQZControlCenterAdvancedControlTabItem::BeforeActivate();
}

// Ties the item class to the frame class under the caption "Load Balancing"; the item then finds
// its frame again through Frame.
void RegisterQZLoadBalancingControlCenterItem(IQZControlCenter& centre) {
    centre.RegisterAdvancedItemForFrameClass(ControlCenterItemClass<TQZLoadBalancingControlCenterItem>(),
                                             ControlFrameClass<TQZLoadBalancingFrame>(), "Load Balancing");
}

#include "moc_QZLoadBalancingControlCenterItem.cpp"
