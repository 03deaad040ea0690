/*
 * Shows a camera's settings as a tabbed page and writes the edits back to the camera, with one
 * page class per device kind built on a common base. LoadCamera fills the controls from the
 * camera, IsModified compares them with it, and SaveToCamera writes them back; the Apply button
 * only calls the owner's handler, and Discard loads the camera again. Dialog buttons carry their
 * code in a "tag" property and go through OpenSettingDialog to the camera. The maker's and vendor
 * pages also register a callback in the camera, which Detach must remove before the page drops
 * that camera or goes away.
 */
#include "devices/QZClientCameraFrames.h"

#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientCameras.h"
#include "devices/QZClientDevices.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/qt/QZQtText.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZTabCaptions.h"

namespace {

constexpr const char* kChangeCameras = "AllAccess/CameraMgr/Change/Cameras";
constexpr const char* kViewDetectors = "AllAccess/CameraMgr/View/Detectors";
constexpr const char* kChangeDetectors = "AllAccess/CameraMgr/Change/Detectors";
constexpr const char* kViewVA = "AllAccess/CameraMgr/View/VideoAdjustment";
constexpr const char* kChangeVA = "AllAccess/CameraMgr/Change/VideoAdjustment";

// The reduced frame rate: seconds between images.
const std::pair<const char*, double> kFrameRates[] = {{"4 fps", 0.25},
                                                      {"2 fps", 0.5},
                                                      {"1 fps", 1.0},
                                                      {"2 sec", 2.0},
                                                      {"5 sec", 5.0},
                                                      {"15 sec", 15.0},
                                                      {"30 sec", 30.0},
                                                      {"1 min", 60.0},
                                                      {"5 min", 300.0},
                                                      {"15 min", 900.0},
                                                      {"0 fps (send image only if an event occurred)", 0.0}};
// Caption and stored value: the second string is the item data that is compared with and written
// to FrameRateControl.
const std::pair<const char*, const char*> kFrameRateControls[] = {
    {"Motion", "MotionDetector"},
    {"Alarm", "AlarmManager"},
    {"Alarm or motion", "AlarmManager+MotionDetector"}};
// An index into kFrameRates, where entry 2 is "1 fps" with 1.0 second; reordering the table means
// changing it.
constexpr int kOneFps = 2;
// An index into kFrameRateControls, where entry 2 is "AlarmManager+MotionDetector", the same value
// used when a record holds none.
constexpr int kAlarmOrMotion = 2;

// The video formats the Axis page names.
const char* AxisFormatName(int32_t format) {
    if (format == 3) return "Motion JPEG";
    if (format == 0x8001) return "MPEG-4";
    // Null tells LoadCamera of the Axis page to leave the format out of its list.
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Base page

TQZBaseClientCameraFrame::TQZBaseClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site,
                                                   TApplyHandler apply)
    : QWidget(host), m_site(std::move(site)), m_apply(std::move(apply)) {
    setObjectName("BaseClientCameraFrame");
    auto* pagePanel = new QWidget(this);
    pagePanel->setObjectName("PagePanel");
    // Created before the first AddSheet call, which inserts into it.
    GeneralPageControl = new QTabWidget(pagePanel);
    GeneralPageControl->setObjectName("GeneralPageControl");
    auto* panelLayout = new QVBoxLayout(pagePanel);
    panelLayout->setContentsMargins(8, 8, 8, 8);
    panelLayout->addWidget(GeneralPageControl);

    GeneralSheet = new QWidget();
    GeneralSheet->setObjectName("GeneralSheet");
    auto* general = new QFormLayout(GeneralSheet);
    NameEdit = new QLineEdit(GeneralSheet);
    NameEdit->setObjectName("NameEdit");
    general->addRow("&Name:", NameEdit);
    DescriptionEdit = new QLineEdit(GeneralSheet);
    DescriptionEdit->setObjectName("DescriptionEdit");
    general->addRow("&Description:", DescriptionEdit);
    GeneralPageControl->addTab(GeneralSheet, "Name and Description");

    // The derived pages place their own sheets relative to this tab, so it has to exist when their
    // constructors run.
    VideoAdjustmentTab = AddSheet("VideoAdjustmentTab", "Video Adjustment");
    VideoAdjustmentButton = AddButton(VideoAdjustmentTab, "Set Video Adjustment", "VideoAdjustmentButton",
                                      kQZDialogVideoAdjustment);
    PrivacyMaskSheet = AddSheet("PrivacyMaskSheet", "Privacy Zones");
    PrivacyMaskButton =
        AddButton(PrivacyMaskSheet, "Configure Privacy Zones", "PrivacyMaskButton", kQZDialogPrivacyZones);
    LPRTab = AddSheet("LPRTab", "License Plate Recognition");
    ConfLicensePlateRecogButton = AddButton(LPRTab, "Configure License Plate Recognition",
                                            "ConfLicensePlateRecogButton", kQZDialogPlateRecognition);
    LPREditLicensePlateListButton =
        AddButton(LPRTab, "Edit License Plate List", "LPREditLicensePlateListButton", kQZDialogPlateList);
    LPREditGroupsButton =
        AddButton(LPRTab, "Edit License Plate Groups", "LPREditGroupsButton", kQZDialogPlateGroups);
    PTZTab = AddSheet("PTZTab", "PTZ");
    ConfPTZButton = AddButton(PTZTab, "Configure PTZ", "ConfPTZButton", kQZDialogPTZPresets);
    ConfAutoPTZButton = AddButton(PTZTab, "Configure Auto PTZ", "ConfAutoPTZButton", kQZDialogAutoPTZ);
    ConfGuardTourButton =
        AddButton(PTZTab, "Configure Guard Tour", "ConfGuardTourButton", kQZDialogGuardTours);
    GeneralPageControl->setCurrentIndex(0);

    auto* footer = new QWidget(this);
    footer->setObjectName("Footer");
    footer->setAutoFillBackground(true);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->addStretch();
    ApplyButton = new QPushButton("Apply", footer);
    ApplyButton->setObjectName("ApplyButton");
    DiscardButton = new QPushButton("Discard", footer);
    DiscardButton->setObjectName("DiscardButton");
    footerLayout->addWidget(ApplyButton);
    footerLayout->addWidget(DiscardButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pagePanel, 1);
    layout->addWidget(footer);
    ApplyDialogBranding(footer);
    connect(ApplyButton, &QPushButton::clicked, this, [this] { Apply(); });
    connect(DiscardButton, &QPushButton::clicked, this, [this] { Discard(); });
    // Takes the host's present size at once; without a host the page keeps its default size.
    if (host) resize(host->size());
}

TQZBaseClientCameraFrame::~TQZBaseClientCameraFrame() {
    // The camera is shared and may outlive the page, and the callback of the derived pages
    // captures this; left in place, it would call into a destroyed page.
    Detach();
}

void TQZBaseClientCameraFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
}

QWidget* TQZBaseClientCameraFrame::AddSheet(const char* name, const char* caption, QWidget* after) {
    auto* sheet = new QWidget();
    sheet->setObjectName(name);
    // The buttons stand in one row, 10 pixels apart, centred on the sheet both ways.
    auto* column = new QVBoxLayout(sheet);
    column->addStretch();
    auto* row = new QHBoxLayout();
    row->setObjectName("ButtonRow");
    row->setSpacing(10);
    // Two stretches with nothing between them yet: AddButton puts the buttons in the gap, which
    // keeps them centred.
    row->addStretch();
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    // Right behind the given sheet, or at the end without one. A sheet that is not a tab gives
    // indexOf -1, so the new one would become the first tab.
    const int index = after ? GeneralPageControl->indexOf(after) + 1 : GeneralPageControl->count();
    GeneralPageControl->insertTab(index, sheet, caption);
    return sheet;
}

QPushButton* TQZBaseClientCameraFrame::AddButton(QWidget* sheet, const char* caption, const char* name,
                                                 int code) {
    auto* button = new QPushButton(caption, sheet);
    button->setObjectName(name);
    // The code is read from this property at the click, not captured, so SetButtonTags can set it
    // again later.
    button->setProperty("tag", code);
    // Looks the row up by the name AddSheet gave it and uses it unchecked, so the sheet must come
    // from AddSheet.
    auto* row = sheet->findChild<QHBoxLayout*>("ButtonRow");
    // Inserts before the closing stretch: a new row counts 2 items, so the first button goes to
    // index 1; then it counts 3 and the second goes to index 2.
    row->insertWidget(row->count() - 1, button);
    connect(button, &QPushButton::clicked, this,
            [this, button] { OpenSettingDialog(uint8_t(button->property("tag").toInt())); });
    return button;
}

void TQZBaseClientCameraFrame::SetTabVisible(QWidget* sheet, bool visible) {
    const int index = GeneralPageControl->indexOf(sheet);
    // A hidden tab keeps its index, so indexOf still finds the sheet and it can be shown again or
    // serve as a position for others.
    if (index >= 0) GeneralPageControl->setTabVisible(index, visible);
}

bool TQZBaseClientCameraFrame::IsTabShown(QWidget* sheet) const {
    const int index = GeneralPageControl->indexOf(sheet);
    return index >= 0 && GeneralPageControl->isTabVisible(index);
}

bool TQZBaseClientCameraFrame::HasRight(const std::string& right) const {
    return HostHasRight(m_site, right);
}

bool TQZBaseClientCameraFrame::HasAnyRight(std::initializer_list<const char*> rights) const {
    // One granted right is enough; an empty list grants nothing.
    for (const char* right : rights)
        if (HasRight(right)) return true;
    return false;
}

void TQZBaseClientCameraFrame::SetButtonTags() {
    VideoAdjustmentButton->setProperty("tag", int(kQZDialogVideoAdjustment));
    PrivacyMaskButton->setProperty("tag", int(kQZDialogPrivacyZones));
    ConfLicensePlateRecogButton->setProperty("tag", int(kQZDialogPlateRecognition));
    LPREditLicensePlateListButton->setProperty("tag", int(kQZDialogPlateList));
    LPREditGroupsButton->setProperty("tag", int(kQZDialogPlateGroups));
    ConfPTZButton->setProperty("tag", int(kQZDialogPTZPresets));
    ConfAutoPTZButton->setProperty("tag", int(kQZDialogAutoPTZ));
    ConfGuardTourButton->setProperty("tag", int(kQZDialogGuardTours));
}

bool TQZBaseClientCameraFrame::IsModified() {
    // Without a camera there is nothing to compare with, so the page counts as unchanged.
    // Otherwise the texts are compared with the camera's present values, not with a copy made at
    // loading.
    if (!Camera) return false;
    return StdText(NameEdit->text()) != Camera->GetName() ||
           StdText(DescriptionEdit->text()) != Camera->GetDescription();
}

void TQZBaseClientCameraFrame::Detach() {
    // Acts on the camera still held in Camera, so it has to run before another one is assigned;
    // afterwards the old camera could not be reached to clear its callback.
    if (Camera) Camera->SetOnSettingChanged(nullptr);
}

void TQZBaseClientCameraFrame::ClearCamera() {
    // Detaches first, while the pointer is still there.
    Detach();
    Camera = nullptr;
}

void TQZBaseClientCameraFrame::Apply() {
    // Saves nothing itself: the owner's handler gets the page and decides what to do with it.
    // Without a handler the button has no effect.
    if (m_apply) m_apply(this);
}

void TQZBaseClientCameraFrame::Discard() {
    // Passes the member itself by reference, so a LoadCamera must not clear Camera before it has
    // finished with its argument. The true flag marks a reload of the same camera.
    LoadCamera(Camera, true);
}

void TQZBaseClientCameraFrame::ApplyRights(const IQZSiteConnectionPtr& site) {
    const bool change = HostHasRight(site, kChangeCameras);
    NameEdit->setEnabled(change);
    DescriptionEdit->setEnabled(change);
}

void TQZBaseClientCameraFrame::OpenSettingDialog(uint8_t code) {
    // Runs before the camera is tested, so the test sees the state the handler leaves behind.
    if (m_beforeDialog) m_beforeDialog(this, code);
    if (!Camera) return;
    // Required by the call but not used here; a page that needs the changed settings learns of
    // them through the camera's setting callback.
    IQZDataPtr result;
    Camera->ShowSettingDialog(code, m_site, result);
}

void TQZBaseClientCameraFrame::SaveToCamera() {
    if (!Camera) return;
    Camera->SetName(StdText(NameEdit->text()));
    Camera->SetDescription(StdText(DescriptionEdit->text()));
}

void TQZBaseClientCameraFrame::LoadCamera(const TQZBaseClientCameraPtr& camera, bool reload) {
    (void)reload;
    // Done even for a null camera, so the buttons have their codes whatever is loaded.
    SetButtonTags();
    Camera = camera;
    // With no camera the texts, buttons and tabs stay as they were.
    if (!camera) return;
    NameEdit->setText(QText(camera->GetName()));
    DescriptionEdit->setText(QText(camera->GetDescription()));
    const bool ptz = camera->HasSubFeature("PTZ");
    // Each PTZ button needs both the camera's feature and at least one of the listed rights; the
    // alternatives cover use as well as change.
    ConfPTZButton->setEnabled(
        ptz && HasAnyRight({"AllAccess/CameraMgr/PTZControl/Presets",
                            "AllAccess/CameraMgr/PTZ/Change/Presets", "AllAccess/CameraMgr/PTZ/Use/Manual"}));
    ConfAutoPTZButton->setEnabled(
        ptz && camera->HasSubFeature("AutoPTZ") &&
        HasAnyRight({"AllAccess/CameraMgr/PTZControl/Auto", "AllAccess/CameraMgr/PTZ/Change/Auto",
                     "AllAccess/CameraMgr/PTZ/Use/Auto"}));
    ConfGuardTourButton->setEnabled(
        camera->HasSubFeature("GuardTour") &&
        HasAnyRight({"AllAccess/CameraMgr/PTZ/Use/GuardTour", "AllAccess/CameraMgr/PTZ/Change/GuardTour"}));
    // Both buttons require the PTZ feature, so a camera without it does not show this tab.
    SetTabVisible(PTZTab, ConfPTZButton->isEnabled() || ConfAutoPTZButton->isEnabled());
    SetTabVisible(PrivacyMaskSheet, HasRight("AllAccess/CameraMgr/Change/PrivacyZones"));
}

std::string TQZBaseClientCameraFrame::GetActivePageCaption() const {
    return ActiveTabCaption(*GeneralPageControl);
}

void TQZBaseClientCameraFrame::SetActivePageByCaption(const std::string& caption) {
    SelectTabByCaption(*GeneralPageControl, caption);
}

// ---------------------------------------------------------------------------------------------------------
// The maker's page

TQZQuorvaneClientCameraFrame::TQZQuorvaneClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site,
                                                           TApplyHandler apply)
    : TQZBaseClientCameraFrame(host, std::move(site), std::move(apply)) {
    ResolutionLabel = new QLabel("0x0", GeneralSheet);
    ResolutionLabel->setObjectName("ResolutionLabel");
    // The cast holds because the base constructor gives GeneralSheet a QFormLayout; another layout
    // there would break it.
    static_cast<QFormLayout*>(GeneralSheet->layout())->addRow("Resolution:", ResolutionLabel);

    MotionDetectionSheet = new QWidget();
    MotionDetectionSheet->setObjectName("MotionDetectionSheet");
    auto* motion = new QFormLayout(MotionDetectionSheet);
    ReducedMonitoringCheckBox = new QCheckBox("Enable reduced frame rate", MotionDetectionSheet);
    ReducedMonitoringCheckBox->setObjectName("ReducedMonitoringCheckBox");
    motion->addRow(ReducedMonitoringCheckBox);
    ReducedFrameRateComboBox = new QComboBox(MotionDetectionSheet);
    ReducedFrameRateComboBox->setObjectName("ReducedFrameRateComboBox");
    // The seconds are kept as item data, so loading and saving work with the value and not with
    // the caption.
    for (const auto& [name, value] : kFrameRates)
        ReducedFrameRateComboBox->addItem(name, value);
    motion->addRow("Target frame rate if there is no event:", ReducedFrameRateComboBox);
    ReducedFrameRateControlComboBox = new QComboBox(MotionDetectionSheet);
    ReducedFrameRateControlComboBox->setObjectName("ReducedFrameRateControlComboBox");
    for (const auto& [caption, name] : kFrameRateControls)
        ReducedFrameRateControlComboBox->addItem(caption, name);
    motion->addRow("Reduced frame rate control:", ReducedFrameRateControlComboBox);
    MonitoringDetectorButton =
        new QPushButton("Configure Motion Detector for Monitoring", MotionDetectionSheet);
    MonitoringDetectorButton->setObjectName("MonitoringDetectorButton");
    motion->addRow("Motion detector for monitoring:", MonitoringDetectorButton);
    // Null if the form has no QLabel for that row, which is why ApplyRights tests the pointer.
    MonitoringDetectorLabel = qobject_cast<QLabel*>(motion->labelForField(MonitoringDetectorButton));
    RecordingDetectorButton = new QPushButton("Configure Motion Detector for Storing", MotionDetectionSheet);
    RecordingDetectorButton->setObjectName("RecordingDetectorButton");
    motion->addRow("Motion detector for recording:", RecordingDetectorButton);
    RecordingDetectorLabel = qobject_cast<QLabel*>(motion->labelForField(RecordingDetectorButton));
    UseTheSameSettingsCheckBox =
        new QCheckBox("Use the same settings for recording as for monitoring", MotionDetectionSheet);
    UseTheSameSettingsCheckBox->setObjectName("UseTheSameSettingsCheckBox");
    motion->addRow(UseTheSameSettingsCheckBox);
    // The base tabs start with the name page at 0 and Video Adjustment at 1, so this sheet lands
    // at 2, Calibrate at 3 and Tracker at 4, ahead of Privacy Zones.
    GeneralPageControl->insertTab(GeneralPageControl->indexOf(VideoAdjustmentTab) + 1, MotionDetectionSheet,
                                  "Motion Detection");
    CalibrateSheet = AddSheet("CalibrateSheet", "Calibrate", MotionDetectionSheet);
    CalibrateButton = AddButton(CalibrateSheet, "Calibrate camera", "CalibrateButton", kQZDialogCalibration);
    TrackerSheet = AddSheet("TrackerSheet", "Tracker", CalibrateSheet);
    TrackerButton = AddButton(TrackerSheet, "Configure Tracker", "TrackerButton", kQZDialogTracker);
    // These two stand in form rows, not in a button row, so AddButton cannot be used and its tag
    // and click wiring are repeated here.
    for (QPushButton* button : {MonitoringDetectorButton, RecordingDetectorButton}) {
        button->setProperty("tag", button == MonitoringDetectorButton ? int(kQZDialogMotionMonitoring)
                                                                      : int(kQZDialogMotionRecording));
        connect(button, &QPushButton::clicked, this,
                [this, button] { OpenSettingDialog(uint8_t(button->property("tag").toInt())); });
    }
    // Connected to clicked and not to a state signal: setChecked in the loading code does not emit
    // clicked, so filling the page does not run these handlers.
    connect(ReducedMonitoringCheckBox, &QCheckBox::clicked, this, [this] { ReducedMonitoringClicked(); });
    connect(UseTheSameSettingsCheckBox, &QCheckBox::clicked, this, [this] { UseTheSameSettingsClicked(); });
    connect(ReducedFrameRateComboBox, &QComboBox::currentIndexChanged, this,
            [this] { ReducedFrameRateComboBox->setToolTip(ReducedFrameRateComboBox->currentText()); });
}

void TQZQuorvaneClientCameraFrame::SetButtonTags() {
    TQZBaseClientCameraFrame::SetButtonTags();
    TrackerButton->setProperty("tag", int(kQZDialogTracker));
    CalibrateButton->setProperty("tag", int(kQZDialogCalibration));
    RecordingDetectorButton->setProperty("tag", int(kQZDialogMotionRecording));
    MonitoringDetectorButton->setProperty("tag", int(kQZDialogMotionMonitoring));
}

// Walks CameraSettings, Settings, ReducedMonitoring inside the page's adjustment data and gives
// null as soon as one level is absent. The callers read null as the defaults: enabled, 1.0 second,
// alarm or motion.
IQZDataPtr TQZQuorvaneClientCameraFrame::ReducedMonitoringRecord() const {
    if (!m_adjustment) return nullptr;
    const IQZDataPtr camera = FindQZData(*m_adjustment, "CameraSettings");
    const IQZDataPtr settings = camera ? FindQZData(*camera, "Settings") : nullptr;
    return settings ? FindQZData(*settings, "ReducedMonitoring") : nullptr;
}

void TQZQuorvaneClientCameraFrame::ShowReducedMonitoring() {
    const bool have = m_adjustment != nullptr;
    VideoAdjustmentButton->setEnabled(have);
    ReducedMonitoringCheckBox->setEnabled(have);
    const IQZDataPtr reduced = ReducedMonitoringRecord();
    // Without adjustment data the box is off; with data but no record, or a record without the
    // field, it is on.
    const bool enabled = have && (!reduced || reduced->GetBoolean("Enabled", true));
    ReducedMonitoringCheckBox->setChecked(enabled);
    if (!enabled) {
        // Index -1 empties both lists; SaveToCamera recognises by it that nothing was chosen.
        ReducedFrameRateComboBox->setCurrentIndex(-1);
        ReducedFrameRateControlComboBox->setCurrentIndex(-1);
    } else {
        const double rate = reduced ? reduced->GetDouble("FrameRate", 1.0) : 1.0;
        // The fallback for a rate that is not in the table is entry 0, "4 fps". A stored 2.0
        // matches entry 3, "2 sec".
        int rateIndex = 0;
        for (int i = 0; i < ReducedFrameRateComboBox->count(); ++i)
            if (std::fabs(ReducedFrameRateComboBox->itemData(i).toDouble() - rate) < 0.0001) {
                rateIndex = i;
                break;
            }
        ReducedFrameRateComboBox->setCurrentIndex(rateIndex);
        const std::string control =
            reduced ? reduced->GetString("FrameRateControl", "AlarmManager+MotionDetector")
                    : "AlarmManager+MotionDetector";
        const int controlIndex = ReducedFrameRateControlComboBox->findData(QText(control));
        // An unknown control name gives -1 from findData, which becomes entry 0, "Motion".
        ReducedFrameRateControlComboBox->setCurrentIndex(std::max(0, controlIndex));
    }
    ReducedFrameRateComboBox->setToolTip(ReducedFrameRateComboBox->currentText());
    ReducedFrameRateComboBox->setEnabled(ReducedMonitoringCheckBox->isEnabled() && enabled);
    ReducedFrameRateControlComboBox->setEnabled(ReducedMonitoringCheckBox->isEnabled() && enabled);
}

void TQZQuorvaneClientCameraFrame::LoadCamera(const TQZBaseClientCameraPtr& camera, bool reload) {
    // While this is set, the two check box handlers return at once, so loading cannot change or
    // send settings.
    m_loading = true;
    // Has to precede the base call, which overwrites Camera: the previous camera would otherwise
    // keep a callback into this page.
    Detach();
    TQZBaseClientCameraFrame::LoadCamera(camera, reload);
    // Dropped before the new camera is read, so a null camera leaves no adjustment data of the
    // previous one.
    m_adjustment = nullptr;
    if (camera) {
        // A video adjustment saved through the camera's dialog replaces the page's copy.
        camera->SetOnSettingChanged([this](uint8_t code, const IQZDataPtr& data) {
            // Other codes, and a notice without data, leave the page's copy alone.
            if (code != kQZDialogVideoAdjustment || !data) return;
            // Data may be the page's own copy (the page saved it): copy before replacing.
            IQZDataPtr copy = CreateQZData();
            copy->Assign(data);
            // Only the data is exchanged. The controls keep what they show, and IsModified
            // compares them with the new copy from now on.
            m_adjustment = copy;
        });
        m_adjustment = camera->GetVideoAdjustment();
        SetTabVisible(CalibrateSheet, !camera->HasSubFeature("NoCalibrator"));
        SetTabVisible(TrackerSheet, !camera->HasSubFeature("NoTracker"));
        // A reload keeps m_sameSettings: UseTheSameSettingsClicked sends that flag at once and
        // updates the member, so there is no unsaved choice to take back.
        if (!reload) {
            const auto own = std::dynamic_pointer_cast<TQZQuorvaneClientCamera>(camera);
            const IQZDataPtr recording = own ? own->GetMotionDetector(kQZRecordingMotionDetectorID) : nullptr;
            // No recording settings count as "same"; settings without the field count as "not the
            // same".
            m_sameSettings = !recording || recording->GetBoolean("UseMonitoringSettingsForRecording", false);
        }
        UseTheSameSettingsCheckBox->setChecked(m_sameSettings);
    }
    // Comes before ApplyRights, which reads the check boxes set here and replaces the enabled
    // states with ones that also respect the user's rights.
    ShowReducedMonitoring();
    ApplyRights(m_site);
    m_loading = false;
}

void TQZQuorvaneClientCameraFrame::ReducedMonitoringClicked() {
    if (m_loading) return;
    const bool on = ReducedMonitoringCheckBox->isChecked();
    if (on) {
        // Switching on starts from 1 fps and alarm or motion, not from the values loaded earlier.
        ReducedFrameRateComboBox->setCurrentIndex(kOneFps);
        ReducedFrameRateControlComboBox->setCurrentIndex(kAlarmOrMotion);
    } else {
        // The lists are emptied, but the loaded values are not lost: SaveToCamera takes them over
        // when nothing is chosen.
        ReducedFrameRateComboBox->setCurrentIndex(-1);
        ReducedFrameRateControlComboBox->setCurrentIndex(-1);
    }
    ReducedFrameRateComboBox->setEnabled(on);
    ReducedFrameRateControlComboBox->setEnabled(on);
}

void TQZQuorvaneClientCameraFrame::UseTheSameSettingsClicked() {
    if (m_loading) return;
    const bool checked = UseTheSameSettingsCheckBox->isChecked();
    // The detector settings belong to the maker's camera class; for another class, or no camera,
    // settings stays null and the click is undone below.
    const auto own = std::dynamic_pointer_cast<TQZQuorvaneClientCamera>(Camera);
    const IQZDataPtr settings = own ? own->GetMotionDetector(kQZRecordingMotionDetectorID) : nullptr;
    if (!settings) {
        // Nothing to write the flag into: nothing is sent and the check goes back.
        UseTheSameSettingsCheckBox->setChecked(!checked);
        return;
    }
    settings->SetBoolean("UseMonitoringSettingsForRecording", checked);
    // Sent immediately, without waiting for Apply, unlike the other controls of this page.
    own->SetMotionDetector(kQZRecordingMotionDetectorID, settings);
    // Follows the value just sent, so IsModified does not report the box as an open change.
    m_sameSettings = checked;
    // With shared settings there is no separate recording detector to configure, so its button
    // goes off.
    RecordingDetectorButton->setEnabled(HasRight(kViewDetectors) && !checked);
}

void TQZQuorvaneClientCameraFrame::ApplyRights(const IQZSiteConnectionPtr& site) {
    // Handles the name and description edits; the rest of this method covers the controls added
    // here and some base buttons.
    TQZBaseClientCameraFrame::ApplyRights(site);
    const bool view = HostHasRight(site, kViewDetectors);
    const bool changeDet = HostHasRight(site, kChangeDetectors);
    const bool changeCam = HostHasRight(site, kChangeCameras);
    const bool viewVA = HostHasRight(site, kViewVA);
    const bool changeVA = HostHasRight(site, kChangeVA);
    ApplyButton->setEnabled(changeCam || viewVA);
    DiscardButton->setEnabled(changeCam || viewVA);
    TrackerButton->setEnabled(view);
    // The view right is enough to open the detector dialogs; the dialog code decides by the change
    // right whether they can be edited.
    MonitoringDetectorButton->setEnabled(view);
    ConfLicensePlateRecogButton->setEnabled(view);
    // Reads the check box, so LoadCamera must have set it before calling this.
    RecordingDetectorButton->setEnabled(view && !UseTheSameSettingsCheckBox->isChecked());
    VideoAdjustmentButton->setEnabled(viewVA && m_adjustment);
    // Editing needs the change right and loaded adjustment data, as SaveToCamera has nothing to
    // write into without the data.
    const bool reduced = changeVA && m_adjustment;
    ReducedMonitoringCheckBox->setEnabled(reduced);
    // The lists follow the check box as well: with the right but the box off, they stay disabled.
    ReducedFrameRateComboBox->setEnabled(reduced && ReducedMonitoringCheckBox->isChecked());
    ReducedFrameRateControlComboBox->setEnabled(reduced && ReducedMonitoringCheckBox->isChecked());
    // Without the view right the reduced rate controls are hidden altogether, not just disabled.
    for (QWidget* control :
         {static_cast<QWidget*>(ReducedMonitoringCheckBox), static_cast<QWidget*>(ReducedFrameRateComboBox),
          static_cast<QWidget*>(ReducedFrameRateControlComboBox)})
        control->setVisible(viewVA);
    if (MonitoringDetectorLabel) MonitoringDetectorLabel->setEnabled(changeVA);
    UseTheSameSettingsCheckBox->setEnabled(view && changeDet);
    if (RecordingDetectorLabel) RecordingDetectorLabel->setEnabled(view && changeDet);
}

bool TQZQuorvaneClientCameraFrame::IsModified() {
    if (TQZBaseClientCameraFrame::IsModified()) return true;
    if (m_adjustment) {
        const IQZDataPtr reduced = ReducedMonitoringRecord();
        // Uses the same defaults as ShowReducedMonitoring. A page loaded without a record
        // therefore shows enabled, 1.0 and alarm or motion, compares equal and is not reported as
        // changed.
        const bool enabled = !reduced || reduced->GetBoolean("Enabled", true);
        if (ReducedMonitoringCheckBox->isChecked() != enabled) return true;
        // Reached with the box equal to the stored state; if both are off, the lists are empty and
        // have nothing to compare.
        if (enabled) {
            const double rate = reduced ? reduced->GetDouble("FrameRate", 1.0) : 1.0;
            const std::string control =
                reduced ? reduced->GetString("FrameRateControl", "AlarmManager+MotionDetector")
                        : "AlarmManager+MotionDetector";
            if (std::fabs(ReducedFrameRateComboBox->currentData().toDouble() - rate) >= 0.0001) return true;
            if (StdText(ReducedFrameRateControlComboBox->currentData().toString()) != control) return true;
        }
    }
    // Compares with the flag last loaded or sent, not with the camera.
    return UseTheSameSettingsCheckBox->isChecked() != m_sameSettings;
}

void TQZQuorvaneClientCameraFrame::SaveToCamera() {
    TQZBaseClientCameraFrame::SaveToCamera();
    // The name and description are already written by now; only the reduced rate depends on the
    // adjustment data.
    if (!Camera || !m_adjustment) return;
    // Fetched before the new Settings record is put in place, since the old values are looked up
    // through the same path.
    const IQZDataPtr loaded = ReducedMonitoringRecord();
    IQZDataPtr settings = CreateQZData();
    const IQZDataPtr reduced = settings->SetNewQZData("ReducedMonitoring");
    reduced->SetBoolean("Enabled", ReducedMonitoringCheckBox->isChecked());
    // Without a chosen entry (the reduced rate off) the loaded values stay.
    const bool rateChosen = ReducedFrameRateComboBox->currentIndex() >= 0;
    const bool controlChosen = ReducedFrameRateControlComboBox->currentIndex() >= 0;
    // Example: a loaded rate of 5.0 with the box switched off leaves the list at -1, so the record
    // gets Enabled false and FrameRate 5.0, and the rate is kept for later.
    reduced->SetDouble("FrameRate", rateChosen ? ReducedFrameRateComboBox->currentData().toDouble()
                                               : (loaded ? loaded->GetDouble("FrameRate", 1.0) : 1.0));
    reduced->SetString("FrameRateControl",
                       controlChosen
                           ? StdText(ReducedFrameRateControlComboBox->currentData().toString())
                           : (loaded ? loaded->GetString("FrameRateControl", "AlarmManager+MotionDetector")
                                     : std::string("AlarmManager+MotionDetector")));
    IQZDataPtr cameraSettings = FindQZData(*m_adjustment, "CameraSettings");
    // Adjustment data without a CameraSettings level gets one, so that the record has a place to
    // go.
    if (!cameraSettings) cameraSettings = m_adjustment->SetNewQZData("CameraSettings");
    cameraSettings->SetQZData("Settings", settings);
    // The camera may answer through the setting callback with this very object, which is why the
    // callback copies the data before it replaces m_adjustment.
    Camera->SetVideoAdjustment(m_adjustment);
}

// ---------------------------------------------------------------------------------------------------------
// Bosch

TQZBoschClientCameraFrame::TQZBoschClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site,
                                                     TApplyHandler apply)
    : TQZBaseClientCameraFrame(host, std::move(site), std::move(apply)) {
    VideoStreamSheet = new QWidget();
    VideoStreamSheet->setObjectName("VideoStreamSheet");
    auto* layout = new QFormLayout(VideoStreamSheet);
    auto* warning = new QLabel(
        "WARNING! Do NOT use dual-streaming if any server-side detector has been activated for this camera (eg. LPR "
        "detector). In this case you should choose the same encoder stream for both Live and Recording stream.",
        VideoStreamSheet);
    warning->setWordWrap(true);
    layout->addRow(warning);
    // Builds one list and its form row; both lists need the same two entries in this order, since
    // index 0 stands for encoder 1 and index 1 for encoder 2.
    const auto combo = [&](const char* caption, const char* name) {
        auto* box = new QComboBox(VideoStreamSheet);
        box->setObjectName(name);
        box->addItems({"MPEG-4 Stream 1", "MPEG-4 Stream 2"});
        layout->addRow(caption, box);
        return box;
    };
    EncoderMonitoringStreamCombo = combo("Live stream:", "EncoderMonitoringStreamCombo");
    EncoderRecordingStreamCombo = combo("Recording stream:", "EncoderRecordingStreamCombo");
    GeneralPageControl->insertTab(GeneralPageControl->indexOf(VideoAdjustmentTab) + 1, VideoStreamSheet,
                                  "Video Stream");
}

void TQZBoschClientCameraFrame::LoadCamera(const TQZBaseClientCameraPtr& camera, bool reload) {
    TQZBaseClientCameraFrame::LoadCamera(camera, reload);
    const auto bosch = std::dynamic_pointer_cast<TQZBoschClientCamera>(camera);
    // A null camera or one of another class leaves both lists as they are.
    if (!bosch) return;
    // Encoder 2 selects index 1, and every other number selects index 0; IsModified and
    // SaveToCamera turn index 1 back into 2 and the rest into 1.
    EncoderMonitoringStreamCombo->setCurrentIndex(bosch->GetEncoderForMonitoring() == 2 ? 1 : 0);
    EncoderRecordingStreamCombo->setCurrentIndex(bosch->GetEncoderForRecording() == 2 ? 1 : 0);
    if (!bosch->HasSubFeature("PTZ")) SetTabVisible(PTZTab, false);
}

bool TQZBoschClientCameraFrame::IsModified() {
    const auto bosch = std::dynamic_pointer_cast<TQZBoschClientCamera>(Camera);
    if (TQZBaseClientCameraFrame::IsModified()) return true;
    // Only a Bosch camera has encoders to compare; for others the base result, already known to be
    // false here, stands.
    return bosch &&
           ((EncoderMonitoringStreamCombo->currentIndex() == 1 ? 2 : 1) != bosch->GetEncoderForMonitoring() ||
            (EncoderRecordingStreamCombo->currentIndex() == 1 ? 2 : 1) != bosch->GetEncoderForRecording());
}

void TQZBoschClientCameraFrame::SaveToCamera() {
    TQZBaseClientCameraFrame::SaveToCamera();
    // Both encoder numbers go out in one call, whether or not they were changed.
    if (const auto bosch = std::dynamic_pointer_cast<TQZBoschClientCamera>(Camera))
        bosch->SetEncoders(EncoderMonitoringStreamCombo->currentIndex() == 1 ? 2 : 1,
                           EncoderRecordingStreamCombo->currentIndex() == 1 ? 2 : 1);
}

// ---------------------------------------------------------------------------------------------------------
// Axis

TQZAxisClientCameraFrame::TQZAxisClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site,
                                                   TApplyHandler apply)
    : TQZBaseClientCameraFrame(host, std::move(site), std::move(apply)) {
    // Only the button is hidden; its tab stays, and the button row takes the format list instead.
    VideoAdjustmentButton->setVisible(false);
    VideoFormatCombo = new QComboBox(VideoAdjustmentTab);
    VideoFormatCombo->setObjectName("VideoFormatCombo");
    auto* row = VideoAdjustmentTab->findChild<QHBoxLayout*>("ButtonRow");
    // Index 0 is the opening stretch, so the label goes to 1 and the list to 2, which keeps both
    // between the stretches and centred.
    row->insertWidget(1, new QLabel("Video format:", VideoAdjustmentTab));
    row->insertWidget(2, VideoFormatCombo);
}

void TQZAxisClientCameraFrame::LoadCamera(const TQZBaseClientCameraPtr& camera, bool reload) {
    TQZBaseClientCameraFrame::LoadCamera(camera, reload);
    // Emptied before the class test, so a camera of another kind does not show the formats of the
    // previous one.
    VideoFormatCombo->clear();
    const auto axis = std::dynamic_pointer_cast<TQZAxisClientCamera>(camera);
    if (!axis) return;
    std::vector<int32_t> formats = axis->GetVideoFormats();
    // Format 3 is added if the camera does not list it, because ChosenFormat falls back on it. A
    // camera that reports only 0x8001 thus offers MPEG-4 and then Motion JPEG.
    if (std::find(formats.begin(), formats.end(), 3) == formats.end()) formats.push_back(3);
    for (const int32_t format : formats)
        if (const char* name = AxisFormatName(format)) VideoFormatCombo->addItem(name, format);
    // A current format without an entry gives -1 from findData and leaves the list without a
    // selection.
    VideoFormatCombo->setCurrentIndex(VideoFormatCombo->findData(axis->GetVideoFormat()));
}

int32_t TQZAxisClientCameraFrame::ChosenFormat() const {
    // No selection counts as format 3, so IsModified and SaveToCamera have a definite value to
    // work with.
    return VideoFormatCombo->currentIndex() < 0 ? 3 : VideoFormatCombo->currentData().toInt();
}

bool TQZAxisClientCameraFrame::IsModified() {
    const auto axis = std::dynamic_pointer_cast<TQZAxisClientCamera>(Camera);
    return TQZBaseClientCameraFrame::IsModified() || (axis && ChosenFormat() != axis->GetVideoFormat());
}

void TQZAxisClientCameraFrame::SaveToCamera() {
    TQZBaseClientCameraFrame::SaveToCamera();
    if (const auto axis = std::dynamic_pointer_cast<TQZAxisClientCamera>(Camera))
        axis->SetVideoFormat(ChosenFormat());
}

// ---------------------------------------------------------------------------------------------------------
// HIKvision and DynaColor

TQZVendorClientCameraFrame::TQZVendorClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site,
                                                       TApplyHandler apply)
    : TQZBaseClientCameraFrame(host, std::move(site), std::move(apply)) {
    // Placed directly behind Video Adjustment, so it becomes tab 2.
    MotionDetectionSheet = AddSheet("MotionDetectionSheet", "Motion Detection", VideoAdjustmentTab);
    MotionDetectorButton = AddButton(MotionDetectionSheet, "Configure Motion Detector",
                                     "MotionDetectorButton", kQZDialogMotionMonitoring);
}

void TQZVendorClientCameraFrame::SetButtonTags() {
    TQZBaseClientCameraFrame::SetButtonTags();
    MotionDetectorButton->setProperty("tag", int(kQZDialogMotionMonitoring));
}

void TQZVendorClientCameraFrame::LoadCamera(const TQZBaseClientCameraPtr& camera, bool reload) {
    // Clears the callback of the camera held so far, which the base call is about to replace.
    Detach();
    TQZBaseClientCameraFrame::LoadCamera(camera, reload);
    if (camera)
        camera->SetOnSettingChanged([this](uint8_t code, const IQZDataPtr&) {
            // A changed video adjustment calls the owner's apply handler at once, as if the user
            // had pressed Apply; the data passed along is not used.
            if (code == kQZDialogVideoAdjustment) Apply();
        });
    // Runs after the base load, which sets the PTZ buttons from features and rights, and adds the
    // rights for the remaining controls.
    ApplyRights(m_site);
}

TQZHikvisionClientCameraFrame::TQZHikvisionClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site,
                                                             TApplyHandler apply)
    : TQZVendorClientCameraFrame(host, std::move(site), std::move(apply)) {
    // The base tab gives way to a sheet of this page with the same caption. LoadCamera does not
    // touch this tab's visibility, so it stays hidden.
    SetTabVisible(VideoAdjustmentTab, false);
    HikvisionVideoAdjustmentSheet =
        AddSheet("HikvisionVideoAdjustmentSheet", "Video Adjustment", VideoAdjustmentTab);
    // The tag -1 is no dialog code; it only fills the parameter, as these buttons are connected
    // anew below.
    ImageSettingsButton =
        AddButton(HikvisionVideoAdjustmentSheet, "Image Settings", "ImageSettingsButton", -1);
    VideoSettingsButton =
        AddButton(HikvisionVideoAdjustmentSheet, "Video Settings", "VideoSettingsButton", -1);
    // These two open their dialogs directly, not through a dialog code.
    ImageSettingsButton->disconnect(this);
    // AddButton has connected both clicks to OpenSettingDialog. Left connected, a click would also
    // ask the camera for code 255, which is what -1 becomes as uint8_t.
    VideoSettingsButton->disconnect(this);
    connect(ImageSettingsButton, &QPushButton::clicked, this, [this] { OpenVendorDialog(cdHikvisionImage); });
    connect(VideoSettingsButton, &QPushButton::clicked, this, [this] { OpenVendorDialog(cdHikvisionVideo); });
}

void TQZHikvisionClientCameraFrame::OpenVendorDialog(int32_t dialog) {
    if (!Camera) return;
    try {
        // The dialog gets no Apply action, and nothing from args is saved here after OK, so these
        // entries have to send their changes themselves.
        TQZCameraDialogArgs args{*Camera, m_site, !HasRight(kChangeVA), nullptr, nullptr, false};
        bool ok = false;
        RunCameraDialog(TQZCameraDialog(dialog), args, ok);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZHikvisionClientCameraFrame::ApplyRights(const IQZSiteConnectionPtr& site) {
    TQZBaseClientCameraFrame::ApplyRights(site);
    // The view right opens these dialogs; OpenVendorDialog makes them read-only when the change
    // right is absent.
    ImageSettingsButton->setEnabled(HostHasRight(site, kViewVA));
    VideoSettingsButton->setEnabled(HostHasRight(site, kViewVA));
    MotionDetectorButton->setEnabled(HostHasRight(site, kViewDetectors));
    ConfLicensePlateRecogButton->setEnabled(HostHasRight(site, kViewDetectors));
}

TQZDynaColorClientCameraFrame::TQZDynaColorClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site,
                                                             TApplyHandler apply)
    : TQZVendorClientCameraFrame(host, std::move(site), std::move(apply)) {}

void TQZDynaColorClientCameraFrame::ApplyRights(const IQZSiteConnectionPtr& site) {
    TQZBaseClientCameraFrame::ApplyRights(site);
    // This page keeps the base's video adjustment button, so its right is applied here; the view
    // right suffices, and editing is decided when the dialog opens.
    VideoAdjustmentButton->setEnabled(HostHasRight(site, kViewVA));
    MotionDetectorButton->setEnabled(HostHasRight(site, kViewDetectors));
    ConfLicensePlateRecogButton->setEnabled(HostHasRight(site, kViewDetectors));
}

// ---------------------------------------------------------------------------------------------------------
// ZPWN4

TQZZpwn4ClientCameraFrame::TQZZpwn4ClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site,
                                                     TApplyHandler apply)
    : TQZBaseClientCameraFrame(host, std::move(site), std::move(apply)) {
    // Set once: the base LoadCamera changes the PTZ and privacy tabs only, so this one does not
    // come back with the next camera.
    SetTabVisible(VideoAdjustmentTab, false);
}

// ---------------------------------------------------------------------------------------------------------

TQZBaseClientCameraFrame* CreateClientCameraFrame(QWidget* host, const std::string& deviceClass,
                                                  IQZSiteConnectionPtr site,
                                                  TQZBaseClientCameraFrame::TApplyHandler apply) {
    // Picks the page class from the device class string. Kinds without a page of their own get the
    // base page, which offers the name, description and common dialogs. The host becomes the Qt
    // parent and so deletes the page with itself.
    switch (DeviceKindOf(deviceClass)) {
    case dkQuorvane:
        return new TQZQuorvaneClientCameraFrame(host, std::move(site), std::move(apply));
    case dkBosch:
        return new TQZBoschClientCameraFrame(host, std::move(site), std::move(apply));
    case dkAxis:
        return new TQZAxisClientCameraFrame(host, std::move(site), std::move(apply));
    case dkHikvision:
        return new TQZHikvisionClientCameraFrame(host, std::move(site), std::move(apply));
    case dkDynaColor:
        return new TQZDynaColorClientCameraFrame(host, std::move(site), std::move(apply));
    case dkZpwn4:
        return new TQZZpwn4ClientCameraFrame(host, std::move(site), std::move(apply));
    case dkVarnex:
    case dkVarnex2:
    case dkMulticastUDPStream:
    case dkOther:
        break;
    }
    return new TQZBaseClientCameraFrame(host, std::move(site), std::move(apply));
}

#include "moc_QZClientCameraFrames.cpp"
