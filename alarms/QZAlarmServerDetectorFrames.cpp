/*
 * Builds the settings pages for a group of alarm detectors and picks the page class for a
 * detector's wire name. Each constructor reads the stored configuration tree and fills the
 * controls; GetEditedConfig later builds a new tree from those controls, so a key it does not set
 * is absent from the result. Pages with lists or combos keep a vector beside them (Items,
 * LostItems, Detectors) and find a choice again through its row or item data, so the two must stay
 * in step. The face tracker page also opens a live video stream, which its destructor closes. Some
 * controls report user edits through m_changeCallback.
 */
#include "alarms/QZAlarmServerDetectorFrames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "alarms/QZAlarmModifyDialog.h"
#include "analytics/QZVideoMonitor.h"
#include "analytics/QZVirtualPaper.h"
#include "devices/QZCameraDialogRun.h"
#include "foundation/qt/QZQtText.h"
#include "uikit/QZDialogs.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientTrafficLogger.h"
#include "sitecomponents/QZSiteComponents.h"

namespace {

namespace R = QZAlarmRead;

// The items of a stored list of one type, read leniently (items of another type are skipped).
std::vector<TGUID> GUIDListAlarmServerDetectorFrames(IQZData& config, const char* name) {
    // A missing list and an empty one both give an empty vector, so callers need no null check.
    // Stored order is kept, and so are duplicates.
    std::vector<TGUID> ids;
    IQZDataPtr list = R::Tree(config, name);
    if (!list) return ids;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtGUID) ids.push_back(list->GetGUIDByIndex(i));
    return ids;
}

// Accepts a null list, which lets the caller pass the result of a failed lookup straight in. Items
// that are not integers are skipped: a list of 1, a string and 0 gives {1, 0}.
std::vector<int32_t> IntegerList(const IQZDataPtr& list) {
    std::vector<int32_t> values;
    if (!list) return values;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtInteger) values.push_back(list->GetIntegerByIndex(i));
    return values;
}

// The range must be set before the value, because a new QSpinBox only accepts 0 to 99 and would
// cut a larger value. Out-of-range stored numbers are pulled to the nearest end: Spin(0, 999,
// 1200) shows 999. The spin box has no parent yet; the layout it is added to gives it one.
QSpinBox* Spin(int minimum, int maximum, int value) {
    auto* spin = new QSpinBox;
    spin->setRange(minimum, maximum);
    spin->setValue(std::clamp(value, minimum, maximum));
    return spin;
}

// A check list with "Select all" and "Select none" under a caption.
QListWidget* CheckList(QVBoxLayout* layout, const char* caption, QPushButton** all, QPushButton** none) {
    // The layout must already belong to the page, or lead to it, so that the label, list and
    // buttons get a parent. The two buttons are handed back through the out parameters, which the
    // pages point at their own fields.
    layout->addWidget(new QLabel(caption));
    auto* list = new QListWidget;
    layout->addWidget(list, 1);
    auto* buttons = new QHBoxLayout;
    *all = new QPushButton("Select all");
    *none = new QPushButton("Select none");
    buttons->addWidget(*all);
    buttons->addWidget(*none);
    buttons->addStretch();
    layout->addLayout(buttons);
    // The lambda holds the list pointer by value, since it runs long after this function has
    // returned. Only rows whose state really changes emit itemChanged, so one click can run a
    // page's change callback several times, once for each such row.
    auto tickAll = [list](bool on) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    };
    // The list is the context object of both connections, so they end with it and the captured
    // pointer is not used after the list is destroyed.
    QObject::connect(*all, &QPushButton::clicked, list, [tickAll] { tickAll(true); });
    QObject::connect(*none, &QPushButton::clicked, list, [tickAll] { tickAll(false); });
    return list;
}

// Constructing the item with the list as parent appends it and gives the list ownership. The check
// box appears only once a check state is set, so the state is set for unticked rows as well.
void AddCheckRow(QListWidget* list, const std::string& text, bool checked) {
    auto* item = new QListWidgetItem(QText(text), list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// A camera's name from the registry, else its GUID text.
TQZCameraVSTItem CameraItem(const TGUID& cameraID) {
    // The GUID text is put in first and replaced only when the registry exists and holds the
    // camera. A deleted or unknown camera therefore still gets a row that can be told apart.
    TQZCameraVSTItem item{cameraID, GUIDToName(cameraID)};
    if (TQZClientCameraMgrPtr registry = AlarmFrameCameraRegistry())
        if (TQZBaseClientCameraPtr camera = registry->GetCamera(cameraID)) item.Name = camera->GetName();
    return item;
}

// Pages that do not keep a design size take their parent's client size when they have none.
void FillParentWhenEmpty(QWidget* page) {
    // One side of zero is enough to trigger the resize. A page without a parent keeps its size.
    if ((page->width() <= 0 || page->height() <= 0) && page->parentWidget())
        page->resize(page->parentWidget()->contentsRect().size());
}

} // namespace

IQZSiteConnectionPtr AlarmFrameSiteConnection(const TQZAlarmSettingsFrameArgs& args) {
    // qobject_cast gives null both for a null pointer and for a dialog of another type, so callers
    // get a null connection in either case and have to test for it where they can go on without a
    // site.
    auto* editor = qobject_cast<TQZAlarmModifyDialog*>(args.ModifyDialog);
    return editor ? editor->SiteConnection : nullptr;
}

TQZAlarmSettingsFrameClass ServerDetectorFrameClass(const std::string& wire) {
    // Names are compared exactly, including case. The strings are keys that must equal the wire
    // names character for character, so the spelling of each one, the face tracker's included,
    // must not be tidied up here alone.
    if (wire == "AlarmDetectorCameraAvailability")
        return AlarmSettingsFrameClass<TQZAlarmDetectorCameraAvailabilitySettingsFrame>();
    if (wire == "AlarmDetectorLicensePlateRecognition")
        return AlarmSettingsFrameClass<TQZAlarmDetectorLPRSettingsFrame>();
    if (wire == "AlarmDetectorIO") return AlarmSettingsFrameClass<TQZAlarmDetectorIOInputSettingsFrame>();
    if (wire == "AlarmDetectorInputCounter")
        return AlarmSettingsFrameClass<TQZAlarmDetectorInputCounterSettingsFrame>();
    if (wire == "AlarmDetectorLoop") return AlarmSettingsFrameClass<TQZAlarmDetectorLoopSettingsFrame>();
    if (wire == "AlarmDetectorTCPEventReceiver")
        return AlarmSettingsFrameClass<TQZAlarmDetectorTCPEventReceiverSettingsFrame>();
    if (wire == "AlaramDetectorFaceTracker")
        return AlarmSettingsFrameClass<TQZAlarmSystemFaceTrackerDetectorSettingsFrame>();
    // An unmatched name gives an empty class, which leaves the caller free to try another table or
    // show no page.
    return {};
}

// ---------------------------------------------------------------------------------------------------------
// Camera availability

TQZAlarmDetectorCameraAvailabilitySettingsFrame::TQZAlarmDetectorCameraAvailabilitySettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmSystemDetectorSettingsFrame(args) {
    const IQZDataPtr config = GetStoredConfig();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Lost cameras:"));
    LostCameras = new QListWidget;
    layout->addWidget(LostCameras, 1);
    auto* recorded = new QLabel("Recorded cameras:");
    AllCameras = new QListWidget;
    layout->addWidget(recorded);
    layout->addWidget(AllCameras, 1);
    // The second list and its label stay in the layout but are hidden. AllCameras and AllItems are
    // still filled below.
    recorded->hide();
    AllCameras->hide();
    // LostItems and the rows of LostCameras grow together, so row n belongs to LostItems[n]. The
    // same holds for AllItems and AllCameras.
    for (const TGUID& id : GUIDListAlarmServerDetectorFrames(*config, "LostCameras")) {
        LostItems.push_back(CameraItem(id));
        LostCameras->addItem(QText(LostItems.back().Name));
    }
    for (const TGUID& id : GUIDListAlarmServerDetectorFrames(*config, "AllCameras")) {
        AllItems.push_back(CameraItem(id));
        AllCameras->addItem(QText(AllItems.back().Name));
    }
    FillParentWhenEmpty(this);
}

IQZDataPtr TQZAlarmDetectorCameraAvailabilitySettingsFrame::GetEditedConfig() {
    // This page only displays cameras and has nothing to edit, so it hands back an empty tree:
    // neither camera list is part of the result.
    return CreateQZData();
}

// ---------------------------------------------------------------------------------------------------------
// Licence-plate recognition

TQZAlarmDetectorLPRSettingsFrame::TQZAlarmDetectorLPRSettingsFrame(const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmSystemDetectorSettingsFrame(args) {
    const IQZDataPtr config = GetStoredConfig();
    // Read once up front; the rows below are ticked by looking each camera up in this list.
    const std::vector<TGUID> enabled = GUIDListAlarmServerDetectorFrames(*config, "EnabledCameras");
    auto* layout = new QVBoxLayout(this);
    Cameras = CheckList(layout, "Select cameras:", &SelectAll, &SelectNone);

    const IQZSiteConnectionPtr site = AlarmFrameSiteConnection(args);
    TQZClientCameraMgrPtr registry = AlarmFrameCameraRegistry();
    // Both the site connection and the registry are needed to find the site's cameras. Without
    // either, siteData stays null and the page opens with an empty list.
    TQZSiteDataPtr siteData = site && registry ? registry->GetSiteData(site->GetSiteID()) : nullptr;
    if (siteData) {
        // The registry stays locked while the site's cameras are walked. TUnlock releases it at
        // the end of the block, even if copying a name throws, and registry is declared outside
        // the block so the raw pointer outlives the guard.
        registry->Lock();
        struct TUnlock {
            TQZClientCameraMgr* Registry;
            ~TUnlock() { Registry->Unlock(); }
        } unlock{registry.get()};
        for (const TQZBaseClientCameraPtr& camera : siteData->GetCameras()) {
            // Null entries are dropped before they reach Items, so Items has no gaps and row n of
            // the list is Items[n]. Ids and names are copied here, which lets the rows be built
            // after the lock is released.
            if (!camera) continue;
            Items.push_back({camera->GetCameraID(), camera->GetName()});
        }
    }
    // A camera that is enabled in the stored list but absent from the site's cameras gets no row,
    // so it is not in the list GetEditedConfig writes.
    for (const TQZCameraVSTItem& item : Items)
        AddCheckRow(Cameras, item.Name,
                    std::find(enabled.begin(), enabled.end(), item.CameraID) != enabled.end());
    // Connected after the rows are filled, because AddCheckRow sets check states and would
    // otherwise report the loading itself as a user's change.
    connect(Cameras, &QListWidget::itemChanged, this, [this] {
        if (m_changeCallback) m_changeCallback(this);
    });
    FillParentWhenEmpty(this);
}

IQZDataPtr TQZAlarmDetectorLPRSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    // The list is created even when nothing is ticked, so "no cameras" is stored as an empty list
    // and not as a missing key.
    IQZDataPtr list = config->SetNewQZData("EnabledCameras");
    // Relies on the rows keeping the order of Items; sorting the list widget would tie the ticks
    // to the wrong cameras. The double bound keeps the index inside both containers.
    for (int i = 0; i < Cameras->count() && i < int(Items.size()); ++i)
        if (Cameras->item(i)->checkState() == Qt::Checked) list->AddGUID(Items[size_t(i)].CameraID);
    return config;
}

// ---------------------------------------------------------------------------------------------------------
// Device inputs

TQZAlarmDetectorIOInputSettingsFrame::TQZAlarmDetectorIOInputSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmOnBoardDetectorSettingsFrame(args) {
    const IQZDataPtr config = GetStoredConfig();
    // The port list is nested as "InnerCFG"/"Inputs". Either level may be missing; both cases end
    // in an empty vector and unticked rows.
    const IQZDataPtr inner = R::Tree(*config, "InnerCFG");
    const std::vector<int32_t> inputs = IntegerList(inner ? R::Tree(*inner, "Inputs") : nullptr);
    auto* layout = new QVBoxLayout(this);
    Ports = CheckList(layout, "Select input ports:", &SelectAll, &SelectNone);
    // Ports are stored from zero but shown from one: a stored list of just 1 ticks "IN2" and
    // leaves "IN1" clear. Only indexes 0 and 1 have rows, so another stored index is not written
    // back.
    for (int32_t index : {0, 1}) {
        Items.push_back({index, "IN" + std::to_string(index + 1)});
        AddCheckRow(Ports, Items.back().Caption,
                    std::find(inputs.begin(), inputs.end(), index) != inputs.end());
    }
    // Connected last, so that ticking the stored ports does not count as an edit.
    connect(Ports, &QListWidget::itemChanged, this, [this] {
        if (m_changeCallback) m_changeCallback(this);
    });
    FillParentWhenEmpty(this);
}

IQZDataPtr TQZAlarmDetectorIOInputSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    // Writes the same "InnerCFG"/"Inputs" nesting the constructor reads, with the zero-based
    // PortIndex and not the number in the caption. With nothing ticked, "Inputs" is an empty list.
    IQZDataPtr inputs = config->SetNewQZData("InnerCFG")->SetNewQZData("Inputs");
    for (int i = 0; i < Ports->count() && i < int(Items.size()); ++i)
        if (Ports->item(i)->checkState() == Qt::Checked) inputs->AddInteger(Items[size_t(i)].PortIndex);
    return config;
}

// ---------------------------------------------------------------------------------------------------------
// Input counter

TQZAlarmDetectorInputCounterSettingsFrame::TQZAlarmDetectorInputCounterSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmSystemDetectorSettingsFrame(args) {
    const IQZDataPtr config = GetStoredConfig();
    // Detectors is kept for the life of the page because the combos store indexes into it. It must
    // not be reordered or refilled afterwards. Without a site connection it stays empty and no
    // detector can be chosen.
    if (const IQZSiteConnectionPtr site = AlarmFrameSiteConnection(args))
        Detectors = GetSiteComponentAs<TQZClientAlarmManager>(site, "AlarmManager")->GetDetectors();

    auto* form = new QFormLayout(this);
    InputDetector = new QComboBox;
    SecondaryDetector = new QComboBox;
    // Stored in milliseconds, edited in whole seconds. The integer division drops the remainder,
    // so 2500 shows as 2 and is saved as 2000.
    RestoreTimeout = Spin(0, 999999, R::Integer(*config, "RestoreTimeoutInMS", 0) / 1000);
    SecondaryIgnoringTime = Spin(0, 999999, R::Integer(*config, "SecondaryIgnoringTimeInMS", 0) / 1000);
    form->addRow("Select input detector:", InputDetector);
    auto* restoreLabel = new QLabel("Restore timeout (s):");
    restoreLabel->setToolTip("Restore after last input restore event");
    form->addRow(restoreLabel, RestoreTimeout);
    form->addRow("Auxiliary detector:", SecondaryDetector);
    form->addRow("Auxiliary detector ignoring &time (s):", SecondaryIgnoringTime);

    // Both combos are sorted by name; the item data is the detector's index ("(No detector)": kNoDetector).
    std::vector<std::pair<std::string, int>> inputs, all{{"(No detector)", kNoDetector}};
    // The index stored with each name is the position in the unsorted Detectors vector, so sorting
    // the names does not disturb it. Null entries are skipped without renumbering, and a detector
    // of class "AlarmDetectorIO" goes into both lists.
    for (size_t i = 0; i < Detectors.size(); ++i) {
        const IQZAlarmDetectorPtr& detector = Detectors[i];
        if (!detector) continue;
        all.emplace_back(detector->GetDisplayName(), int(i));
        if (detector->GetDetectorClass() == "AlarmDetectorIO")
            inputs.emplace_back(detector->GetDisplayName(), int(i));
    }
    // Pairs compare by name and then by index, so detectors with the same name keep their order in
    // Detectors. The comparison is by character code, which puts "Zone" before "alpha".
    std::stable_sort(inputs.begin(), inputs.end());
    std::stable_sort(all.begin(), all.end());
    for (const auto& [name, index] : inputs)
        InputDetector->addItem(QText(name), index);
    for (const auto& [name, index] : all)
        SecondaryDetector->addItem(QText(name), index);

    const TGUID inputID = R::GUID(*config, "InputDetectorID");
    const TGUID secondaryID = R::GUID(*config, "SecondaryDetectorID");
    // Returns the row in the combo, not the index in Detectors. With Detectors holding Gate and
    // Alarm, the auxiliary combo reads "(No detector)", Alarm, Gate; looking up Gate's id passes
    // index 1, matches index 0 and returns row 2. The range test keeps an entry without a detector
    // from being used as an index.
    auto indexOf = [this](QComboBox* combo, const TGUID& id) {
        for (int i = 0; i < combo->count(); ++i) {
            const int index = combo->itemData(i).toInt();
            if (index >= 0 && size_t(index) < Detectors.size() && Detectors[size_t(index)]->GetID() == id)
                return i;
        }
        return -1;
    };
    // QComboBox selects its first item as soon as one is added, so -1 has to be set explicitly to
    // show that no input detector is stored or that the stored one is not listed.
    InputDetector->setCurrentIndex(IsNullGUID(inputID) ? -1 : indexOf(InputDetector, inputID));
    const int secondary = IsNullGUID(secondaryID) ? -1 : indexOf(SecondaryDetector, secondaryID);
    // The auxiliary combo falls back to its "(No detector)" entry. That row is found by its data
    // because names are sorted, and one beginning with a space, for instance, would come before
    // it.
    SecondaryDetector->setCurrentIndex(secondary >= 0 ? secondary : SecondaryDetector->findData(kNoDetector));
    FillParentWhenEmpty(this);
}

IQZDataPtr TQZAlarmDetectorInputCounterSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    // Turns the chosen row back into a detector through its item data. It gives null when nothing
    // is selected or the data is outside Detectors, and the matching ID key is then left out of
    // the tree.
    auto selected = [this](QComboBox* combo) -> IQZAlarmDetectorPtr {
        if (combo->currentIndex() < 0) return nullptr;
        const int index = combo->currentData().toInt();
        return index >= 0 && size_t(index) < Detectors.size() ? Detectors[size_t(index)] : nullptr;
    };
    if (IQZAlarmDetectorPtr input = selected(InputDetector))
        config->SetGUID("InputDetectorID", input->GetID());
    // The upper limit of the spin box, 999999 s, becomes 999,999,000 ms, which still fits a 32-bit
    // integer. Raising the limit above 2147483 would overflow here.
    config->SetInteger("RestoreTimeoutInMS", RestoreTimeout->value() * 1000);
    if (IQZAlarmDetectorPtr secondary = selected(SecondaryDetector))
        config->SetGUID("SecondaryDetectorID", secondary->GetID());
    config->SetInteger("SecondaryIgnoringTimeInMS", SecondaryIgnoringTime->value() * 1000);
    return config;
}

// ---------------------------------------------------------------------------------------------------------
// Loop

TQZAlarmDetectorLoopSettingsFrame::TQZAlarmDetectorLoopSettingsFrame(const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmSystemCameraDetectorSettingsFrame(args) {
    // Not guarded: without the loggers the page cannot be made.
    const std::vector<IQZDataPtr> modules = GetTrafficLoggerModules(AlarmFrameSiteConnection(args));
    const IQZDataPtr config = GetStoredConfig();
    // Each of these three subtrees may be missing, and the reads below then fall back to 0 or
    // unticked.
    const IQZDataPtr lane = R::Tree(*config, "Lane");
    const IQZDataPtr speed = R::Tree(*config, "SpeedLimit");
    const IQZDataPtr weight = R::Tree(*config, "WeightLimit");

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    LoggerCombo = new QComboBox;
    std::vector<std::pair<std::string, TGUID>> loggers;
    for (const IQZDataPtr& module : modules)
        if (module)
            loggers.emplace_back(R::String(*module, "DisplayName"),
                                 R::GUID(*module, "TrafficLoggerModuleID"));
    // Only names are compared, so modules with the same name stay in the order they were
    // delivered.
    std::stable_sort(loggers.begin(), loggers.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The id travels as text in the item data. The lookup at the end of the constructor and
    // GetEditedConfig both depend on this same GUIDToName form.
    for (const auto& [name, id] : loggers)
        LoggerCombo->addItem(QText(name), QText(GUIDToName(id)));
    form->addRow("Traffic Logger Module:", LoggerCombo);
    LaneEdit = Spin(0, 99, lane ? R::Integer(*lane, "LogicalLaneNumber", 0) : 0);
    form->addRow("Logical Lane Number:", LaneEdit);

    auto* distance = new QGroupBox("Distance between the loop device and the camera view:");
    auto* distanceForm = new QFormLayout(distance);
    MinDistanceEdit = Spin(0, 999, R::Integer(*config, "MinDistanceInM", 0));
    MaxDistanceEdit = Spin(0, 999, R::Integer(*config, "MaxDistanceInM", 0));
    distanceForm->addRow("&Minimum (m):", MinDistanceEdit);
    distanceForm->addRow("Ma&ximum (m):", MaxDistanceEdit);
    layout->addWidget(distance);

    auto* limits = new QFormLayout;
    layout->addLayout(limits);
    SpeedLimitCheck = new QCheckBox("Speed limit (km/h):");
    SpeedLimitCheck->setChecked(speed && R::Boolean(*speed, "Enabled", false));
    SpeedLimitEdit = Spin(0, 999, speed ? R::Integer(*speed, "SpeedLimitInKMPH", 0) : 0);
    WeightLimitCheck = new QCheckBox("Weight limit (kg):");
    WeightLimitCheck->setChecked(weight && R::Boolean(*weight, "Enabled", false));
    WeightLimitEdit = Spin(0, 99999, weight ? R::Integer(*weight, "WeightLimitInKG", 0) : 0);
    limits->addRow(SpeedLimitCheck, SpeedLimitEdit);
    limits->addRow(WeightLimitCheck, WeightLimitEdit);
    // The toggled signal fires only on a change, so the initial enabled state has to be set by
    // hand before the connections take over.
    SpeedLimitEdit->setEnabled(SpeedLimitCheck->isChecked());
    WeightLimitEdit->setEnabled(WeightLimitCheck->isChecked());
    connect(SpeedLimitCheck, &QCheckBox::toggled, SpeedLimitEdit, &QWidget::setEnabled);
    connect(WeightLimitCheck, &QCheckBox::toggled, WeightLimitEdit, &QWidget::setEnabled);

    RearLPCheck = new QCheckBox("Rear licence plate");
    RearLPCheck->setToolTip("Check if the camera reads the rear license plates.");
    RearLPCheck->setChecked(R::Boolean(*config, "RearLP", false));
    HelperInfoCheck = new QCheckBox("Enable Helper Info");
    HelperInfoCheck->setToolTip(
        "Show the calculated distance and the time elapsed between the plate recognition "
        "and the loop event, to refine the distance settings.");
    HelperInfoCheck->setChecked(R::Boolean(*config, "EnableHelperInfo", false));
    layout->addWidget(RearLPCheck);
    layout->addWidget(HelperInfoCheck);
    layout->addStretch();

    const TGUID stored = R::GUID(*config, "TrafficLoggerModuleID");
    const int found = IsNullGUID(stored) ? -1 : LoggerCombo->findData(QText(GUIDToName(stored)));
    // A null or unlisted module id selects the first logger, which GetEditedConfig then writes.
    // With no loggers the combo has no selection and the key is left out.
    LoggerCombo->setCurrentIndex(found >= 0 ? found : (LoggerCombo->count() > 0 ? 0 : -1));
    FillParentWhenEmpty(this);
}

IQZDataPtr TQZAlarmDetectorLoopSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    if (LoggerCombo->currentIndex() >= 0)
        config->SetGUID("TrafficLoggerModuleID", NameToGUID(StdText(LoggerCombo->currentData().toString())));
    config->SetNewQZData("Lane")->SetInteger("LogicalLaneNumber", LaneEdit->value());
    config->SetInteger("MinDistanceInM", MinDistanceEdit->value());
    config->SetInteger("MaxDistanceInM", MaxDistanceEdit->value());
    // The limit is written along with its Enabled flag even when the box is clear, so the number
    // is still there when the limit is switched on again.
    IQZDataPtr speed = config->SetNewQZData("SpeedLimit");
    speed->SetBoolean("Enabled", SpeedLimitCheck->isChecked());
    speed->SetInteger("SpeedLimitInKMPH", SpeedLimitEdit->value());
    IQZDataPtr weight = config->SetNewQZData("WeightLimit");
    weight->SetBoolean("Enabled", WeightLimitCheck->isChecked());
    weight->SetInteger("WeightLimitInKG", WeightLimitEdit->value());
    config->SetBoolean("RearLP", RearLPCheck->isChecked());
    config->SetBoolean("EnableHelperInfo", HelperInfoCheck->isChecked());
    return config;
}

// ---------------------------------------------------------------------------------------------------------
// TCP event receiver

TQZAlarmDetectorTCPEventReceiverSettingsFrame::TQZAlarmDetectorTCPEventReceiverSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmSystemCameraDetectorSettingsFrame(args) {
    const IQZDataPtr config = GetStoredConfig();
    auto* form = new QFormLayout(this);
    SourceEdit = new QLineEdit(QText(R::String(*config, "Source")));
    form->addRow("Source:", SourceEdit);
    // textEdited fires for typing and not for setText, so text set by the program is not reported
    // as a change.
    connect(SourceEdit, &QLineEdit::textEdited, this, [this] {
        if (m_changeCallback) m_changeCallback(this);
    });
    FillParentWhenEmpty(this);
}

IQZDataPtr TQZAlarmDetectorTCPEventReceiverSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    config->SetString("Source", StdText(SourceEdit->text()));
    return config;
}

// ---------------------------------------------------------------------------------------------------------
// Face tracker

std::span<const TQZAlarmSystemFaceTrackerDetectorSettingsFrame::TPathItem>
TQZAlarmSystemFaceTrackerDetectorSettingsFrame::PathItems() {
    // The array is static, so the returned span stays valid after the call. The number beside each
    // text is what "PathSelect" stores, not the row: 300 selects the fourth entry.
    static constexpr TPathItem items[]{
        {"General, count all paths", 0},
        {"Coming closer (low camera position)", 100},
        {"Coming closer (high camera position)", 200},
        {"Passing through under the camera (wide field)", 300},
        {"Passing through under the camera (narrow field)", 400},
        {"Count stopping persons only", 500},
    };
    return items;
}

std::string TQZAlarmSystemFaceTrackerDetectorSettingsFrame::SearchLevelHintText() {
    std::string text = "\n\r";
    // Each row gives a pixel range that grows with the square of the level, its upper end twice
    // the lower: level 2 gives 21.60 to 43.20, level 3 gives 48.60 to 97.20 and level 5 gives
    // 135.00 to 270.00.
    for (int n = 2; n <= 5; ++n) {
        char line[96];
        std::snprintf(line, sizeof line, "   %d.    %0.2f     -    %0.2f (pixel)", n, 5.4 * n * n,
                      10.8 * n * n);
        text += line;
        text += "\n\r";
    }
    return text;
}

TQZAlarmSystemFaceTrackerDetectorSettingsFrame::TQZAlarmSystemFaceTrackerDetectorSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmSystemCameraDetectorSettingsFrame(args) {
    auto* layout = new QVBoxLayout(this);
    PathCombo = new QComboBox;
    for (const TPathItem& item : PathItems())
        PathCombo->addItem(item.Text, item.Value);
    // Long entries may be cut off in the combo, so the tooltip repeats the current one in full.
    // With no selection (-1) it is emptied.
    connect(PathCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        PathCombo->setToolTip(index >= 0 ? PathCombo->itemText(index) : QString());
    });
    // activated fires only for a choice made by the user, so SetPathSelectionCombo does not
    // trigger the change callback while loading.
    connect(PathCombo, &QComboBox::activated, this, [this] {
        if (m_changeCallback) m_changeCallback(this);
    });

    VideoMonitor = new TQZVideoMonitor(this);
    VideoMonitor->setObjectName("VideoMonitor");
    VideoMonitor->setFixedSize(352, 288);
    VideoMonitor->PopUpMenuEnabled = false;
    VideoMonitor->GetPaintPaperOptions()->EnablePaintPaper = false;
    layout->addWidget(VideoMonitor, 0, Qt::AlignHCenter);
    DeleteButton = new QPushButton("Delete selected mask");
    DeleteButton->setEnabled(false);
    DeleteButton->hide();
    layout->addWidget(DeleteButton, 0, Qt::AlignRight);
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteSelectedMask(); });
    // The camera shows no video when the registry does not hold it; the page goes on without.
    TQZClientCameraMgrPtr registry = AlarmFrameCameraRegistry();
    if (registry) Camera = registry->GetCamera(CameraID);
    // A camera can only have come from the registry, so registry is not null inside this block.
    // The stream is opened and then looked up under the same name, and m_streamOpen records that
    // the destructor has a stream to close.
    if (Camera) {
        registry->OpenVideoStream(Camera->GetSiteID(), Camera->GetCameraID(), kCameraDialogStreamName, 0, 0,
                                  VideoMonitor->FrameHandler());
        m_streamOpen = true;
        VideoMonitor->NoCamera = false;
        VideoMonitor->SetVideoStream(Camera->FindVideoStream(kCameraDialogStreamName));
        // The paper keeps a callback that captures this page, so the destructor has to clear it.
        // ReadOnly is read at each selection, not fixed at construction.
        VideoMonitor->GetPaper()->OnSelect = [this](TQZVirtualPaper*, TQZPaperPoints* figure) {
            DeleteButton->setEnabled(figure != nullptr && !ReadOnly);
        };
    }

    ShowFrontalTimeCheck = new QCheckBox("Show frontal time in event");
    layout->addWidget(ShowFrontalTimeCheck);
    auto* speedRow = new QHBoxLayout;
    LimitSpeedCheck = new QCheckBox("Limit recognition speed (fps) ");
    LimitSpeedFPSEdit = Spin(5, 30, 10);
    speedRow->addWidget(LimitSpeedCheck);
    speedRow->addWidget(LimitSpeedFPSEdit);
    speedRow->addStretch();
    layout->addLayout(speedRow);
    connect(LimitSpeedCheck, &QCheckBox::toggled, LimitSpeedFPSEdit, &QWidget::setEnabled);
    auto* pathForm = new QFormLayout;
    pathForm->addRow("Path selection:", PathCombo);
    layout->addLayout(pathForm);

    auto* levels = new QGroupBox("Search levels:");
    auto* levelsForm = new QFormLayout(levels);
    SearchLevelMin = Spin(0, 9, 3);
    SearchLevelMax = Spin(0, 9, 3);
    levelsForm->addRow("Minimum:", SearchLevelMin);
    levelsForm->addRow("Maximum:", SearchLevelMax);
    SearchLevelHint = new QLabel("(?)");
    // The hint label's mouse events go through this page's eventFilter, which shows the table of
    // levels.
    SearchLevelHint->installEventFilter(this);
    levelsForm->addRow(SearchLevelHint);
    layout->addWidget(levels);

    auto* sizes = new QGroupBox("Face Size Limits (in pixel)");
    auto* sizesForm = new QFormLayout(sizes);
    FaceSizeMin = Spin(0, 5000, 0);
    FaceSizeMax = Spin(0, 5000, 0);
    sizesForm->addRow("Minimum:", FaceSizeMin);
    sizesForm->addRow("Maximum:", FaceSizeMax);
    layout->addWidget(sizes);
    // The size limits are hidden but still loaded and saved, so stored values within 0 to 5000
    // survive an edit of the page.
    sizes->hide();
    layout->addStretch();

    // LoadInitialConfig
    const IQZDataPtr config = GetStoredConfig();
    ShowFrontalTimeCheck->setChecked(R::Boolean(*config, "ShowFrontalTime", false));
    LimitSpeedCheck->setChecked(R::Boolean(*config, "LimitSpeed", false));
    LimitSpeedFPSEdit->setValue(std::clamp(R::Integer(*config, "LimitSpeedFPS", 10), 5, 30));
    // Needed because setChecked(false) on a box that is already clear emits no signal, which would
    // leave the fps edit enabled with the limit off.
    LimitSpeedFPSEdit->setEnabled(LimitSpeedCheck->isChecked());
    // The raw number is kept apart from the combo so that a value without an entry is not lost. A
    // stored 250 matches no item, the combo shows no selection, and GetEditedConfig writes 250
    // back.
    PathValue = R::Integer(*config, "PathSelect", 0);
    SetPathSelectionCombo();
    SearchLevelMin->setValue(std::clamp(R::Integer(*config, "FaceSearchLevelMin", 3), 0, 9));
    SearchLevelMax->setValue(std::clamp(R::Integer(*config, "FaceSearchLevelMax", 3), 0, 9));
    FaceSizeMin->setValue(std::clamp(R::Integer(*config, "FaceSizeLimitMin", 0), 0, 5000));
    FaceSizeMax->setValue(std::clamp(R::Integer(*config, "FaceSizeLimitMax", 0), 0, 5000));
    if (IQZDataPtr stored = R::Tree(*config, "Masks"))
        VideoMonitor->GetPaper()->LoadPolygonsFromQZData(stored);
    // The page starts with no mask selected, in line with the disabled delete button.
    VideoMonitor->GetPaper()->Select(nullptr);
    VideoMonitor->update();
    resize(480, 640);
}

TQZAlarmSystemFaceTrackerDetectorSettingsFrame::~TQZAlarmSystemFaceTrackerDetectorSettingsFrame() {
    // The callback goes first, so that nothing done to the video or paper during teardown can call
    // into a page that is being destroyed.
    if (TQZVirtualPaper* paper = VideoMonitor->GetPaper()) paper->OnSelect = nullptr;
    VideoMonitor->SetShowMotionInfo(false);
    // m_streamOpen is set only where Camera was found, so the dereference holds. The stream is
    // closed before the monitor lets go of it.
    if (m_streamOpen) CloseAlarmFrameVideoStream(*Camera);
    VideoMonitor->ClearStream();
}

void TQZAlarmSystemFaceTrackerDetectorSettingsFrame::DeleteSelectedMask() {
    TQZMessageBoxRequest request;
    request.Type = mtConfirmation;
    request.Text = "Are you sure to delete selected mask?";
    request.Buttons = mbYesNo;
    request.DefaultButton = mbYes;
    // Any answer but Yes, closing the box included, leaves the mask in place.
    if (MessageDlg(request) != mrYes) return;
    VideoMonitor->GetPaper()->DeleteSelected();
    VideoMonitor->update();
    // The mask that was selected is gone, so the button stays off until the paper reports another
    // selection.
    DeleteButton->setEnabled(false);
}

void TQZAlarmSystemFaceTrackerDetectorSettingsFrame::SetPathSelectionCombo() {
    // findData gives -1 for an unknown value, which clears the combo while PathValue keeps the
    // number.
    PathCombo->setCurrentIndex(PathCombo->findData(PathValue));
}

bool TQZAlarmSystemFaceTrackerDetectorSettingsFrame::eventFilter(QObject* watched, QEvent* event) {
    // Showing the tip on Enter makes it appear at once, without the usual hover delay, just below
    // the label. The pre element keeps the spaces that align the columns.
    if (watched == SearchLevelHint && event->type() == QEvent::Enter)
        QToolTip::showText(SearchLevelHint->mapToGlobal(SearchLevelHint->rect().bottomLeft()),
                           QString("<b>%1</b><pre>%2</pre>")
                               .arg(kSearchLevelHintTitle, QText(SearchLevelHintText()).toHtmlEscaped()),
                           SearchLevelHint, {}, kSearchLevelHintMs);
    // The event is passed on to the base class whether or not the tip was shown, so the label
    // still handles it normally.
    return TQZAlarmSystemCameraDetectorSettingsFrame::eventFilter(watched, event);
}

IQZDataPtr TQZAlarmSystemFaceTrackerDetectorSettingsFrame::GetEditedConfig() {
    // PathValue follows the combo only when something is selected; otherwise the number loaded
    // from the configuration is written unchanged.
    if (PathCombo->currentIndex() >= 0) PathValue = PathCombo->currentData().toInt();
    IQZDataPtr config = CreateQZData();
    config->SetBoolean("ShowFrontalTime", ShowFrontalTimeCheck->isChecked());
    config->SetBoolean("LimitSpeed", LimitSpeedCheck->isChecked());
    config->SetInteger("LimitSpeedFPS", LimitSpeedFPSEdit->value());
    config->SetInteger("PathSelect", PathValue);
    // Written as true on each save, with no control behind it, next to the two search levels.
    config->SetBoolean("SetSearchLevel", true);
    config->SetInteger("FaceSearchLevelMin", SearchLevelMin->value());
    config->SetInteger("FaceSearchLevelMax", SearchLevelMax->value());
    config->SetInteger("FaceSizeLimitMin", FaceSizeMin->value());
    config->SetInteger("FaceSizeLimitMax", FaceSizeMax->value());
    // The masks are taken from the paper as it stands now, so deletions made on the page are
    // included.
    config->SetQZData("Masks", VideoMonitor->GetPaper()->SavePolygonsToQZData(-1));
    return config;
}

#include "moc_QZAlarmServerDetectorFrames.cpp"
