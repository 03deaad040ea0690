/*
 * Shows the site's alarm detectors, partitions and actions in one tree and runs the operator's
 * commands on them. Activating a tree path sets the page's Kind and its connection source;
 * RefreshRights then lays out the columns, rights and texts of that Kind, and Refresh fills the
 * rows from the alarm manager. Commands read the selection as IDs, change the objects through the
 * manager or a dialog, and then mostly rebuild the list and select by ID again, because a rebuild
 * replaces the nodes. Kind and SiteConnectionSource must therefore be set before RefreshRights or
 * a command runs. Failures to reach the site surface as EQZAlarmCCI.
 */
#include "alarms/QZAlarmControlCenterItem.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QStyle>

#include <algorithm>
#include <exception>
#include <span>

#include "alarms/QZAlarmAddDialogs.h"
#include "alarms/QZAlarmDeviceLookup.h"
#include "alarms/QZAlarmModifyDialog.h"
#include "alarms/QZAlarmPickDialogs.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "sitecomponents/QZAlarmClasses.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZPageControls.h"
#include "uikit/QZVirtualStringTree.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

// Indexed by the detector's classification, so the order is fixed and entry 0 also takes
// classifications outside 0 to 7. FillDetectors creates its eight group rows with the same
// indexes.
const char* const kDetectorGroupNamesAlarmControlCenterItem[] = {
    "Unclassified", "Sabotage", "Motion", "Object based", "Tracker based", "Traffic", "IO input", "System"};
// Indexed by the action's category. FillActions puts a category outside 0 to 5 under the last
// entry, so "Miscellaneous" has to stay at index 5.
const char* const kActionGroupNames[] = {"Client", "Server", "Camera", "Mobile", "Internet", "Miscellaneous"};
// Indexed by the detector's state number. A number outside 0 to 5 is shown as an empty cell, so a
// new state needs an entry here and a wider range check in OnGetText.
const char* const kStateNames[] = {"Initializing", "Online", "Signal", "Offline", "Error", "Inactive"};

struct TColumnSpec {
    const char* Caption;
    int Width;
};
// The position of an entry is the column number that OnGetText switches on, so reordering captions
// here means reordering the cases there. With seven entries this is the widest layout and sets the
// number of columns RefreshRights creates.
constexpr TColumnSpec kDetectorColumns[] = {{"Name", 180},      {"Description", 120}, {"State", 80},
                                            {"Location", 70},   {"Device", 100},      {"Class", 120},
                                            {"Partitions", 200}};
constexpr TColumnSpec kPartitionColumns[] = {{"Name", 200}, {"Description", 150}, {"Armed", 80},
                                             {"Users", 80}, {"Roles", 80},        {"Actions", 200}};
constexpr TColumnSpec kActionColumns[] = {
    {"Name", 200}, {"Description", 150}, {"Valid", 80}, {"References", 100}, {"Class", 150}};
// Indexed by Kind, so the order must follow the values of TQZAlarmObjectKind: detectors,
// partitions, actions. The spans keep each layout's own length (7, 6 and 5), which tells
// RefreshRights which columns to hide.
constexpr std::span<const TColumnSpec> kColumns[3] = {kDetectorColumns, kPartitionColumns, kActionColumns};

// The texts of each kind: rights prefix, confirmations and the no-row-selected texts.
struct TKindTexts {
    // RightPrefix has no trailing slash; RefreshRights appends parts such as "/View" or
    // "/Change/Add" to it.
    const char* RightPrefix;
    const char* ConfirmEnable;
    const char* ConfirmDisable;
    const char* NoModify;
    const char* NoDuplicate;
    const char* DuplicateExplanation;
    // DuplicateOne and DeleteOne hold one %s for the row's name and go through Format. The texts
    // for several rows are used as they stand and take no argument.
    const char* DuplicateOne;
    const char* DuplicateSeveral;
    const char* NoDelete;
    const char* DeleteOne;
    const char* DeleteSeveral;
};
// Indexed by Kind in the same order as kColumns. The entries are positional, so a field added to
// TKindTexts needs its text at the same place in all three blocks.
const TKindTexts kTexts[3] = {
    {"AllAccess/Alarm/Detectors", "Are you sure you want to enable the selected detector(s)?",
     "Are you sure you want to disable the selected detector(s)?",
     "You have to select a detector before modifying.", "You have to select a detector before duplicating.",
     "By duplicating a detector you can create a new one with the same settings.\r\nThe duplicated detector "
     "remains disabled until you enable it.",
     "Are you sure you want to duplicate the selected detector (%s)?",
     "Are you sure you want to duplicate the selected detectors?",
     "You have to select a detector before deleting.",
     "Are you sure you want to delete the selected detector (%s)?\r\n\r\nWarning!\r\nThe recorded events for "
     "the "
     "selected detector will be lost after removal.",
     "Are you sure you want to delete the selected detectors?\r\n\r\nWarning!\r\nThe recorded events for the "
     "selected detectors will be lost after removal."},
    {"AllAccess/Alarm/Partitions", "Are you sure you want to enable the selected partition(s)?",
     "Are you sure you want to disable the selected partition(s)?",
     "You have to select a partition before modifying.", "You have to select a partition before duplicating.",
     "By duplicating a partition you can create a new one with the same settings.\r\nThe duplicated "
     "partition "
     "remains disabled until you enable it.",
     "Are you sure you want to duplicate the selected partition (%s)?",
     "Are you sure you want to duplicate the selected partitions?",
     "You have to select a partition before deleting.",
     "Are you sure you want to delete the selected partition (%s)?",
     "Are you sure you want to delete the selected partitions?"},
    {"AllAccess/Alarm/Actions", "Are you sure you want to enable the selected action(s)?",
     "Are you sure you want to disable the selected action(s)?",
     "You have to select an action before modifying.", "You have to select an action before duplicating.",
     "By duplicating an action you can create a new one with the same settings.\r\nThe duplicated action "
     "remains "
     "disabled until you enable it.",
     "Are you sure you want to duplicate the selected action (%s)?",
     "Are you sure you want to duplicate the selected actions?",
     "You have to select an action before deleting.",
     "Are you sure you want to delete the selected action (%s)?",
     "Are you sure you want to delete the selected actions?"},
};

std::string YesNo(bool value) {
    return value ? "Yes" : "No";
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The page

TQZAlarmFrame::TQZAlarmFrame(const std::string& caption, QWidget* parent)
    : TQZControlListManagerFrame(caption, parent) {
    // The constructor builds what all kinds share. The buttons start with empty rights and
    // detector texts; RefreshRights supplies the real ones once Kind is known, and no site is
    // contacted here.
    setObjectName(QStringLiteral("AlarmFrame"));
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    for (QStyle::StandardPixmap icon :
         {QStyle::SP_MessageBoxWarning, QStyle::SP_ComputerIcon, QStyle::SP_DirIcon, QStyle::SP_MediaPlay})
        CCIImageList->Add(style()->standardIcon(icon));
    ControlVST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A click on a check box changes nothing: the box only shows the enabled state.
    ControlVST->OnChecking = [](TQZVirtualStringTree*, PVirtualNode, TCheckState&, bool& allowed) {
        // The box mirrors GetEnabled as read at the last fill, and RowEnabled relies on that.
        // Letting a click through would make the row disagree with the object, since enabling goes
        // through EnableSelected.
        allowed = false;
    };
    ControlVST->OnGetText = [this](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        // One handler serves all kinds: the record type stored in the node picks the branch, not
        // Kind. Text is thus right for the row even if Kind has already changed and old rows are
        // still in the tree.
        if (const auto* d = GetVSTRecord<TDetectorVSTItem>(node)) {
            // A group row has no Detector, so it must be answered before the pointer is
            // dereferenced below. Its caption goes into column 0 and the other columns stay empty.
            if (d->Group) {
                text = column == 0 ? kDetectorGroupNamesAlarmControlCenterItem[d->GroupIndex] : "";
                return;
            }
            IQZAlarmDetector& detector = *d->Detector;
            const int state = detector.GetState();
            // Filled by column number, so that columns 2 and 3 can index it directly. The two null
            // entries stand for columns 0 and 1, which have their own cases and never read this
            // array.
            const char* texts[] = {nullptr, nullptr, state >= 0 && state < 6 ? kStateNames[state] : "",
                                   detector.GetLocationType() == ltOnBoard ? "Onboard" : "System"};
            switch (column) {
            case 0:
                text = detector.GetDisplayName();
                break;
            case 1:
                text = detector.GetDescription();
                break;
            case 2:
            case 3:
                text = texts[column];
                break;
            case 4:
                text = d->DeviceText;
                break;
            case 5:
                text = detector.GetClassDisplayName();
                break;
            case 6:
                text = d->PartitionsText;
                break;
            default:
                break;
            }
        } else if (const auto* p = GetVSTRecord<TPartitionVSTItem>(node)) {
            IQZAlarmPartition& partition = *p->Partition;
            const size_t users = partition.GetNotifyUserIDs().size(),
                         roles = partition.GetNotifyRoleIDs().size();
            // A partition with neither users nor roles listed shows "All" in both columns. Once
            // one list has an entry, both show counts: two users and no roles give "2" and "0".
            const bool all = users == 0 && roles == 0;
            switch (column) {
            case 0:
                text = partition.GetDisplayName();
                break;
            case 1:
                text = partition.GetDescription();
                break;
            case 2:
                text = YesNo(partition.GetArmed());
                break;
            case 3:
                text = all ? "All" : std::to_string(users);
                break;
            case 4:
                text = all ? "All" : std::to_string(roles);
                break;
            case 5:
                text = p->ActionsText;
                break;
            default:
                break;
            }
        } else if (const auto* a = GetVSTRecord<TActionVSTItem>(node)) {
            if (a->Group) {
                text = column == 0 ? kActionGroupNames[a->GroupIndex] : "";
                return;
            }
            IQZAlarmAction& action = *a->Action;
            switch (column) {
            case 0:
                text = action.GetDisplayName();
                break;
            case 1:
                text = action.GetDescription();
                break;
            case 2:
                text = YesNo(action.GetValid());
                break;
            case 3:
                // Live references first, then all references: 2 live out of 5 gives "2/5".
                text = Format("%d/%d", {action.GetLiveReferences(), action.GetAllReferences()});
                break;
            case 4:
                text = action.GetClassDisplayName();
                break;
            default:
                break;
            }
        }
    };
    ControlVST->OnPaintText = [](TQZVirtualStringTree*, PVirtualNode node, int column, QFont& font) {
        // Bold marks group rows and also problems: the Device cell (column 4) of an unavailable
        // device and the Valid cell (column 2) of an invalid action. Partition rows match neither
        // record type and keep the normal font.
        if (const auto* d = GetVSTRecord<TDetectorVSTItem>(node))
            font.setBold(d->Group || (column == 4 && d->DeviceUnavailable));
        else if (const auto* a = GetVSTRecord<TActionVSTItem>(node))
            font.setBold(a->Group || (column == 2 && a->Action && !a->Action->GetValid()));
    };
    connect(ControlVST, &QAbstractItemView::doubleClicked, this, [this] {
        // Double-clicking a group row leaves no object selected, so Modify is not started for it.
        if (!SelectedIDs().empty()) ExecuteAction(ModifyAction);
    });
    connect(ControlVST->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionChanged(); });

    RefreshAction = NewPageAction(MainActionList, "Refresh", QKeySequence(Qt::Key_F5));
    EnableAction = NewPageAction(MainActionList, "Enable", QKeySequence(Qt::CTRL | Qt::Key_E));
    DisableAction = NewPageAction(MainActionList, "Disable", QKeySequence());
    AddAction = NewPageAction(MainActionList, "Add", QKeySequence(Qt::CTRL | Qt::Key_A));
    ModifyAction = NewPageAction(MainActionList, "Modify", QKeySequence(Qt::CTRL | Qt::Key_M));
    DuplicateAction = NewPageAction(MainActionList, "Duplicate", QKeySequence(Qt::CTRL | Qt::Key_D));
    DeleteAction = NewPageAction(MainActionList, "Delete", QKeySequence(Qt::Key_Delete));
    EventFilterAction = NewPageAction(MainActionList, "Event Filter", QKeySequence());
    // Adding the actions to the frame gives Qt a widget through which their shortcuts, such as F5
    // or Ctrl+E, can fire.
    for (QAction* action : {RefreshAction, EnableAction, DisableAction, AddAction, ModifyAction,
                            DuplicateAction, DeleteAction, EventFilterAction})
        addAction(action);
    SetActionExecute(RefreshAction, ActionExecuteOf<&TQZAlarmFrame::Refresh>(this));
    SetActionExecute(EnableAction, ActionExecuteOf<&TQZAlarmFrame::EnableChecked>(this));
    SetActionExecute(DisableAction, ActionExecuteOf<&TQZAlarmFrame::DisableChecked>(this));
    SetActionExecute(AddAction, ActionExecuteOf<&TQZAlarmFrame::Add>(this));
    SetActionExecute(ModifyAction, ActionExecuteOf<&TQZAlarmFrame::Modify>(this));
    SetActionExecute(DuplicateAction, ActionExecuteOf<&TQZAlarmFrame::Duplicate>(this));
    SetActionExecute(DeleteAction, ActionExecuteOf<&TQZAlarmFrame::Delete>(this));
    SetActionExecute(EventFilterAction, ActionExecuteOf<&TQZAlarmFrame::EventFilter>(this));
    RefreshButton = AddActionButtonWithRight(RefreshAction, "");
    EnableButton = AddActionButtonWithRight(EnableAction, "");
    DisableButton = AddActionButtonWithRight(DisableAction, "");
    AddButton = AddActionButtonWithRight(AddAction, "");
    ModifyButton = AddActionButtonWithRight(ModifyAction, "");
    DuplicateButton = AddActionButtonWithRight(DuplicateAction, "");
    DeleteButton = AddActionButtonWithRight(DeleteAction, "");
    // Created without a right, and RefreshRights leaves it alone, because the event filter is the
    // same for all kinds.
    EventFilterButton = AddActionButton(EventFilterAction);
    // The texts follow the kind (RefreshRights).
    ModifyButton->RequireSelectionWithMessage(kTexts[aokDetector].NoModify, ControlVST);
    DuplicateButton->RequireSelectionWithMessage(kTexts[aokDetector].NoDuplicate, ControlVST);
    DeleteButton->RequireSelectionWithMessage(kTexts[aokDetector].NoDelete, ControlVST);

    // Add uses the result of these functions as a contract: true means that id now names an object
    // that exists at the site, false means that there is nothing to edit or remove. A replacement
    // has to fill id before it returns true.
    AddDetectorProc = [](const IQZSiteConnectionPtr& site, TGUID& id) {
        TQZAlarmAddDetectorDialog wizard(QApplication::activeWindow());
        return wizard.Execute(site, id);
    };
    AddActionProc = [](const std::shared_ptr<TQZClientAlarmManager>& manager, TGUID& id) {
        return TQZAlarmAddActionDialog::Execute(manager, id);
    };
    ModifyProc = [](const IQZSiteConnectionPtr& site, TQZAlarmObjectKind kind, bool isNew, const TGUID& id) {
        TQZAlarmModifyDialog dialog(QApplication::activeWindow());
        return dialog.Execute(site, kind, false, isNew, id);
    };
}

IQZSiteConnectionPtr TQZAlarmFrame::Site() {
    // An unset source and a source whose connection has gone both end in the exception, so callers
    // can use the result without a null check.
    IQZSiteConnectionPtr site = SiteConnectionSource ? SiteConnectionSource() : nullptr;
    if (!site) throw EQZAlarmCCI("Invalid SiteConnection in " + ClassName());
    return site;
}

std::shared_ptr<TQZClientAlarmManager> TQZAlarmFrame::AlarmManager() {
    return GetSiteComponentAs<TQZClientAlarmManager>(Site(), "AlarmManager");
}

void TQZAlarmFrame::RefreshRights() {
    TQZControlListManagerFrame::RefreshRights();
    // The old rows go first, since they may belong to another kind and would otherwise appear
    // under the new captions until Refresh replaces them.
    ControlVST->Clear();
    // The tree has no column removal: seven columns serve every kind, the unused ones hidden.
    while (ControlVST->ColumnCount() < 7)
        AddVSTColumn(ControlVST, "", 80, 10, kDefaultColumnOptions);
    const std::span<const TColumnSpec> columns = kColumns[Kind];
    // Columns beyond the kind's layout are blanked, narrowed to 0 and lose coVisible. For actions,
    // which use five, that is columns 5 and 6; going back to detectors gives them their caption,
    // width and options again.
    for (int i = 0; i < ControlVST->ColumnCount(); ++i) {
        TQZVirtualTreeColumn& column = ControlVST->Column(i);
        const bool used = size_t(i) < columns.size();
        column.Text = used ? columns[size_t(i)].Caption : "";
        column.Width = used ? columns[size_t(i)].Width : 0;
        column.Options = used ? kDefaultColumnOptions : (kDefaultColumnOptions & ~coVisible);
        ControlVST->UpdateColumn(i);
    }
    const TKindTexts& texts = kTexts[Kind];
    // The rights are built from the prefix, for example "AllAccess/Alarm/Detectors" plus
    // "/Change/Delete". Enable and Disable share the Modify right, and Duplicate needs the Add
    // right because it creates objects.
    const std::string prefix = texts.RightPrefix;
    RefreshButton->SetRightID(prefix + "/View");
    EnableButton->SetRightID(prefix + "/Change/Modify");
    DisableButton->SetRightID(prefix + "/Change/Modify");
    AddButton->SetRightID(prefix + "/Change/Add");
    ModifyButton->SetRightID(prefix + "/Change/Modify");
    DuplicateButton->SetRightID(prefix + "/Change/Add");
    DeleteButton->SetRightID(prefix + "/Change/Delete");
    ModifyButton->SetNoSelectionMessage(texts.NoModify);
    DuplicateButton->SetNoSelectionMessage(texts.NoDuplicate);
    DeleteButton->SetNoSelectionMessage(texts.NoDelete);
    // The new right IDs have to be in place before the buttons re-evaluate them. The Refresh that
    // follows turns Enable and Disable off until rows are selected.
    for (const IQZToolBarButtonPtr& button :
         {RefreshButton, EnableButton, DisableButton, AddButton, ModifyButton, DuplicateButton, DeleteButton})
        button->RefreshRight();
    SafeExecuteMethod([this] { Refresh(); });
}

void TQZAlarmFrame::DoHide() {
    ControlVST->Clear();
    // The camera registry may be absent, and a failing reload is logged here instead of passed on,
    // so that the inherited DoHide still runs.
    if (TQZClientCameraMgrPtr cameras = ClientCameraMgr()) {
        try {
            cameras->RefreshDetectors();
        } catch (const std::exception& e) {
            DebugPrint(std::string("Error in TQZAlarmFrame.DoHide: ") + e.what());
        }
    }
    TQZControlListManagerFrame::DoHide();
}

void TQZAlarmFrame::Refresh() {
    // The rebuilt list starts without a selection, so there is nothing to enable or disable yet.
    // SelectionChanged turns these actions on again when rows are selected.
    EnableAction->setEnabled(false);
    DisableAction->setEnabled(false);
    // Fetched before BeginUpdate and Clear: without a connection this throws while the old rows
    // are still shown and no update is open.
    auto manager = AlarmManager();
    ControlVST->BeginUpdate();
    try {
        ControlVST->Clear();
        if (Kind == aokDetector)
            FillDetectors(*manager);
        else if (Kind == aokPartition)
            FillPartitions(*manager);
        else
            FillActions(*manager);
    } catch (...) {
        // BeginUpdate and EndUpdate must stay paired when loading fails, or the tree would remain
        // in its update state. The exception then goes on to the caller, with the list holding
        // whatever was added so far.
        ControlVST->EndUpdate();
        throw;
    }
    ControlVST->EndUpdate();
    for (PVirtualNode node = ControlVST->GetFirst(); node; node = ControlVST->GetNext(node))
        ControlVST->SetExpanded(node, true);
}

void TQZAlarmFrame::FillDetectors(TQZClientAlarmManager& manager) {
    // All group rows are created first, so the groups appear in the order of the name table,
    // whatever order the detectors arrive in.
    PVirtualNode groups[8] = {};
    for (int group = 0; group < 8; ++group)
        groups[group] = InsertVSTNode(ControlVST, nullptr, amAddChildLast,
                                      TDetectorVSTItem{{}, "", "", false, true, group});
    manager.LoadPartitions(); // for the partition names
    manager.LoadDetectors(true);
    IQZSiteConnectionPtr site = Site();
    // Fetched at the first camera detector and then reused, so a list without camera detectors
    // never asks for the camera manager.
    std::shared_ptr<TQZClientCameraManager> cameras;
    for (const IQZAlarmDetectorPtr& detector : manager.GetDetectors()) {
        TDetectorVSTItem item;
        item.Detector = detector;
        const TQZAlarmDetectorClassType classType = detector->GetDetectorClassType();
        // The class type decides where the device name comes from: on-board detectors look up a
        // device ID, both camera types a camera ID. Other types keep an empty Device cell and are
        // not marked unavailable.
        if (classType == ctOnBoard) {
            std::string name;
            item.DeviceUnavailable = !FindAlarmDeviceName(site, detector->GetDeviceID(), name);
            item.DeviceText = item.DeviceUnavailable ? "Unavailable device" : name;
        } else if (classType == ctOnBoardCamera || classType == ctSystemCamera) {
            if (!cameras) cameras = GetCameraManager(site);
            IQZCameraPtr camera = cameras->FindCamera(detector->GetCameraID());
            item.DeviceUnavailable = !camera;
            item.DeviceText = camera ? camera->GetName() : "Unavailable device";
        }
        item.PartitionsText = manager.GetPartitionNamesText(detector->GetPartitions());
        // A classification without a group of its own goes to group 0: a value of 9, for instance,
        // lists the detector under "Unclassified" and keeps the index inside the array.
        const uint8_t group = detector->GetClassification();
        InsertVSTCheckNode(ControlVST, detector->GetEnabled(), groups[group < 8 ? group : 0], amAddChildLast,
                           item);
    }
    // Groups can be judged empty only after all detectors are placed. The array still holds the
    // deleted nodes' addresses afterwards, so it must not be used below this loop.
    for (PVirtualNode group : groups)
        if (group->ChildCount() == 0) ControlVST->DeleteNode(group);
}

void TQZAlarmFrame::FillPartitions(TQZClientAlarmManager& manager) {
    // Actions must be loaded before the rows are built, because each row stores its action names
    // as finished text. That text does not change until the next fill.
    manager.LoadActions(); // for the action names
    manager.LoadPartitions();
    for (const IQZAlarmPartitionPtr& partition : manager.GetPartitions())
        InsertVSTCheckNode(ControlVST, partition->GetEnabled(), nullptr, amAddChildLast,
                           TPartitionVSTItem{partition, manager.GetActionNamesText(partition->GetActions())});
}

void TQZAlarmFrame::FillActions(TQZClientAlarmManager& manager) {
    PVirtualNode groups[6] = {};
    for (int group = 0; group < 6; ++group)
        groups[group] = InsertVSTNode(ControlVST, nullptr, amAddChildLast, TActionVSTItem{{}, true, group});
    manager.LoadActions();
    for (const IQZAlarmActionPtr& action : manager.GetActions()) {
        // Checked on both sides before it is used as an index: category 7 or a negative one falls
        // to group 5. Unlike the detector list, this one keeps groups that have no rows.
        const int category = int(action->GetCategory());
        InsertVSTCheckNode(ControlVST, action->GetEnabled(),
                           groups[category >= 0 && category < 6 ? category : 5], amAddChildLast,
                           TActionVSTItem{action, false, 0});
    }
}

bool TQZAlarmFrame::IsGroupRow(PVirtualNode node) {
    // Partition rows are not grouped, so they fall through to false, as does a node without a
    // known record.
    if (const auto* d = GetVSTRecord<TDetectorVSTItem>(node)) return d->Group;
    if (const auto* a = GetVSTRecord<TActionVSTItem>(node)) return a->Group;
    return false;
}

static TGUID IDOfNode(PVirtualNode node) {
    // Group rows carry no object and give an empty ID. Callers test IsGroupRow first, so that an
    // empty ID is neither collected as selected nor matched by a search.
    if (const auto* d = GetVSTRecord<TDetectorVSTItem>(node))
        return d->Detector ? d->Detector->GetID() : TGUID{};
    if (const auto* p = GetVSTRecord<TPartitionVSTItem>(node))
        return p->Partition ? p->Partition->GetID() : TGUID{};
    if (const auto* a = GetVSTRecord<TActionVSTItem>(node)) return a->Action ? a->Action->GetID() : TGUID{};
    return TGUID{};
}

bool TQZAlarmFrame::RowEnabled(PVirtualNode node) {
    // Reads the state stored when the row was filled, not the object itself, so a change made
    // elsewhere shows up only after Refresh.
    return node->CheckState == csCheckedNormal;
}

std::string TQZAlarmFrame::RowName(PVirtualNode node) {
    return ControlVST->Text(node, 0);
}

std::vector<TGUID> TQZAlarmFrame::SelectedIDs() {
    std::vector<TGUID> ids;
    for (PVirtualNode node = ControlVST->GetFirst(); node; node = ControlVST->GetNext(node))
        if (ControlVST->Selected(node) && !IsGroupRow(node)) ids.push_back(IDOfNode(node));
    return ids;
}

PVirtualNode TQZAlarmFrame::NodeOfID(const TGUID& id) {
    for (PVirtualNode node = ControlVST->GetFirst(); node; node = ControlVST->GetNext(node))
        if (!IsGroupRow(node) && IDOfNode(node) == id) return node;
    return nullptr;
}

void TQZAlarmFrame::SelectIDs(const std::vector<TGUID>& ids) {
    // IDs that are no longer listed are skipped, and with several IDs the last one found is the
    // one scrolled to last.
    ControlVST->clearSelection();
    for (const TGUID& id : ids)
        if (PVirtualNode node = NodeOfID(id)) {
            ControlVST->SetSelected(node, true);
            ControlVST->ScrollIntoView(node);
        }
    // Called directly because the selection model may have nothing to report, for instance when
    // ids is empty, while Refresh has left Enable and Disable turned off.
    SelectionChanged();
}

void TQZAlarmFrame::SelectionChanged() {
    // Deselecting a group row changes the selection again: that inner call has nothing to do.
    if (m_inSelectionChanged) return;
    // The flag covers just the loop that deselects group rows. The states below are computed once,
    // from the cleaned selection.
    m_inSelectionChanged = true;
    for (PVirtualNode node = ControlVST->GetFirst(); node; node = ControlVST->GetNext(node))
        if (IsGroupRow(node) && ControlVST->Selected(node)) ControlVST->SetSelected(node, false);
    m_inSelectionChanged = false;
    // Both can become true: with one enabled and one disabled row selected, Enable and Disable are
    // both offered, each subject to its button's right.
    bool enable = false, disable = false;
    for (PVirtualNode node = ControlVST->GetFirst(); node; node = ControlVST->GetNext(node)) {
        if (!ControlVST->Selected(node) || IsGroupRow(node)) continue;
        if (RowEnabled(node))
            disable = true;
        else
            enable = true;
    }
    EnableAction->setEnabled(enable && EnableButton->GetHasRightForThisItem());
    DisableAction->setEnabled(disable && DisableButton->GetHasRightForThisItem());
}

void TQZAlarmFrame::RefreshAndSelect(const std::vector<TGUID>& ids) {
    Refresh();
    SelectIDs(ids);
}

void TQZAlarmFrame::EnableSelected(bool enable) {
    SelectionChanged();
    // The IDs are taken before the refresh, which destroys the selected nodes, and serve
    // afterwards to select the same objects again. The whole selection is passed on, including
    // objects already in the wanted state.
    const std::vector<TGUID> ids = SelectedIDs();
    if (ids.empty()) return;
    if (!Confirm(enable ? kTexts[Kind].ConfirmEnable : kTexts[Kind].ConfirmDisable, mbYes, mbYesNo, mrYes))
        return;
    EnableAlarmObjects(*AlarmManager(), Kind, ids, enable);
    RefreshAndSelect(ids);
}

void TQZAlarmFrame::Add() {
    SelectionChanged();
    IQZSiteConnectionPtr site = Site();
    auto manager = AlarmManager();
    TGUID id;
    if (Kind == aokDetector) {
        if (!AddDetectorProc(site, id)) return;
    } else if (Kind == aokPartition) {
        // A partition has no wizard: it is created at once under an ID made here. From this point
        // all three kinds continue alike, with an existing object that the editor opens as new.
        id = CreateNewGUID();
        CreateAlarmObject(*manager, aokPartition, CreatePartitionRequest(id));
    } else {
        if (!AddActionProc(manager, id)) return;
    }
    bool done = false;
    try {
        done = ModifyProc(site, Kind, true, id);
    } catch (const std::exception& e) {
        // The editor could not be opened for the new object (its settings page cannot be made): the object
        // is removed again, and the operator is told why in plain words.
        DebugPrintProcException(e);
        try {
            // A failing removal is only logged, so that the operator still gets the reason why the
            // editor did not open.
            DeleteAlarmObjects(*manager, Kind, {id});
        } catch (const std::exception& removal) {
            DebugPrintProcException(removal);
        }
        Refresh();
        throw EQZAlarmCCI(NotCreatedText(Kind, e));
    }
    if (done) {
        RefreshAndSelect({id}); // DoneCreating
    } else {
        DeleteAlarmObjects(*manager, Kind, {id}); // DeleteCreatedItem: a cancelled creation leaves nothing
    }
}

std::string NotCreatedText(TQZAlarmObjectKind kind, const std::exception& e) {
    // The settings page's failure carries the cause; its own text names program classes.
    std::string reason = e.what();
    // If e carries a nested exception, rethrow_if_nested throws it and its text replaces the outer
    // one; otherwise the call does nothing and e.what() stays. Only one level is unwrapped, and a
    // nested exception of a foreign type is swallowed, which also keeps the outer text.
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        reason = cause.what();
    } catch (...) {
    }
    static const char* const kWhat[3] = {"detector", "partition", "action"};
    // Clamped so that an unexpected kind still gives a valid index: a value of 5 would read
    // "action".
    const char* what = kWhat[std::clamp(int(kind), 0, 2)];
    std::string text = Format("The new %s could not be set up, so it was not added.", {std::string(what)});
    return text + "\r\n\r\n" + reason;
}

void TQZAlarmFrame::Modify() {
    SelectionChanged();
    const std::vector<TGUID> ids = SelectedIDs();
    if (ids.empty()) return;
    // The editor handles one object, so of several selected rows the first in list order is
    // edited, and afterwards it alone is selected.
    const TGUID id = ids.front();
    IQZSiteConnectionPtr site = Site();
    if (Kind == aokDetector) {
        IQZAlarmDetectorPtr detector = AlarmManager()->FindDetector(id);
        // Only on-board camera detectors need these checks: the camera must be found, and the
        // detector must be enabled before the editor opens. Declining the question ends the
        // command without a change.
        if (detector && detector->GetDetectorClassType() == ctOnBoardCamera) {
            if (!GetCameraManager(site)->FindCamera(detector->GetCameraID()))
                throw EQZAlarmCCI("Unavailable device, cannot modify.");
            if (!detector->GetEnabled()) {
                if (!Confirm(
                        "Disabled onboard detector cannot be edited. Do you want to enable it for editing?",
                        mbYes, mbYesNo, mrYes))
                    return;
                EnableAlarmObjects(*AlarmManager(), aokDetector, {id}, true);
            }
        }
    }
    if (ModifyProc(site, Kind, false, id)) RefreshAndSelect({id});
}

void TQZAlarmFrame::Duplicate() {
    SelectionChanged();
    const std::vector<TGUID> ids = SelectedIDs();
    if (ids.empty()) return;
    const TKindTexts& texts = kTexts[Kind];
    std::string question = std::string(texts.DuplicateExplanation) + "\r\n";
    // The name is read from the row while the list is still unchanged, so NodeOfID finds the node
    // that SelectedIDs has just reported.
    question += ids.size() == 1 ? Format(texts.DuplicateOne, {RowName(NodeOfID(ids.front()))})
                                : std::string(texts.DuplicateSeveral);
    if (!Confirm(question, mbYes, mbYesNo, mrYes)) return;
    const std::vector<TGUID> created = DuplicateAlarmObjects(*AlarmManager(), Kind, ids);
    // The selection moves from the originals to the copies, ready for Modify or Enable.
    RefreshAndSelect(created);
}

void TQZAlarmFrame::Delete() {
    SelectionChanged();
    const std::vector<TGUID> ids = SelectedIDs();
    if (ids.empty()) return;
    const TKindTexts& texts = kTexts[Kind];
    const std::string question = ids.size() == 1 ? Format(texts.DeleteOne, {RowName(NodeOfID(ids.front()))})
                                                 : std::string(texts.DeleteSeveral);
    if (!Confirm(question, mbYes, mbYesNo, mrYes)) return;
    DeleteAlarmObjects(*AlarmManager(), Kind, ids);
    // The deleted objects have no rows to return to, so the list is rebuilt without a selection.
    Refresh();
}

void TQZAlarmFrame::EventFilter() {
    // Works on the alarm manager alone, independent of Kind and selection, so it behaves the same
    // on all three pages.
    ShowDetectorEventFilter(AlarmManager());
}

// ---------------------------------------------------------------------------------------------------------
// The item and its registration

void TQZAlarmControlCenterItem::BeforeActivate() {
    auto* frame = dynamic_cast<TQZAlarmFrame*>(GetFrame());
    const std::string& path = ActiveTreePath();
    if (!frame) return;
    if (path == "Alarm/Detectors")
        frame->Kind = aokDetector;
    else if (path == "Alarm/Partitions")
        frame->Kind = aokPartition;
    else if (path == "Alarm/Actions")
        frame->Kind = aokAction;
    else {
        // An unknown path leaves Kind and the connection as they were and skips the inherited
        // preparation, so the page is not set up for a path it cannot list.
        DebugPrint("Invalid TreePath: " + path);
        return;
    }
    // Held weakly, so the page does not keep a closed connection alive. After it is gone, lock()
    // gives null and Site() throws.
    std::weak_ptr<IQZSiteConnection> site = GetSiteConnection();
    frame->SiteConnectionSource = [site] { return site.lock(); };
    frame->SetSiteConnectionProvider(FrameSiteConnectionProvider([site] { return site.lock(); }));
    TQZControlCenterControlFrameItem::BeforeActivate();
}

void RegisterAlarmControlCenterItem(IQZControlCenter& centre) {
    // A single frame and item serve all three pages, which is why BeforeActivate has to set the
    // kind at each activation; rows, columns and selection are not kept per page.
    auto* frame = new TQZAlarmFrame("Alarm");
    frame->AfterConstruction();
    auto item = std::make_shared<TQZAlarmControlCenterItem>(frame);
    centre.RegisterFolder("Alarm", "Alarm event handling", "Alarm", {"AllAccess/Alarm/*"},
                          item->GetImageList(), 0);
    // The paths of the three pages must match the strings compared in BeforeActivate exactly. The
    // View rights equal the kind's RightPrefix plus "/View", the same right that RefreshRights
    // gives the Refresh button.
    centre.RegisterItemAt(item, "Detectors", "List of event detectors", "Alarm/Detectors",
                          {"AllAccess/Alarm/Detectors/View"}, 1, nullptr);
    centre.RegisterItemAt(item, "Partitions", "Managing notifications for events", "Alarm/Partitions",
                          {"AllAccess/Alarm/Partitions/View"}, 2, nullptr);
    centre.RegisterItemAt(item, "Actions", "List of executable actions", "Alarm/Actions",
                          {"AllAccess/Alarm/Actions/View"}, 3, nullptr);
}

#include "moc_QZAlarmControlCenterItem.cpp"
