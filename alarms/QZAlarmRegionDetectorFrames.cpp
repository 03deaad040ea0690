/*
 * Builds the settings pages of the region detectors, each a live video with a drawing paper over
 * it and a few value controls below. A page's constructor sets the paper's mode and figure limit,
 * adds its controls and ends with Finish, which reads the stored record into controls and figures
 * through the virtual LoadConfig. GetEditedConfig goes the other way and builds a new record from
 * what the page then holds. Figures are stored in virtual coordinates and times in milliseconds,
 * while the controls show whole seconds. Frames from the detector video drive the overlay and, on
 * the turn page, the line colours. The function at the end picks the page class by the detector's
 * wire class name.
 */
#include "alarms/QZAlarmRegionDetectorFrames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "alarms/QZAlarmDetectorFrames.h"
#include "alarms/QZAlarmStoredValues.h"
#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"
#include "analytics/QZPaperThresholdDirection.h"
#include "analytics/QZTurnInfo.h"
#include "analytics/QZVideoMonitor.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZFormat.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "video/QZDrawUtils.h"

namespace {

using namespace qzalarmvalues;

constexpr int kRequestDelayMsAlarmRegionDetectorFrames = 100;
// The video's design size: the page keeps it and the editor is fitted around the page.
constexpr int kMonitorWidthAlarmRegionDetectorFrames = 352;
constexpr int kMonitorHeightAlarmRegionDetectorFrames = 288;

// Milliseconds to whole seconds (div 1000).
int Seconds(double ms) {
    // The cut happens before RoundEven, which then merely converts a whole number to int: 1999 ms
    // gives 1, not 2. A part of a second is lost on a load and save, so 2500 ms loads as 2 and is
    // written back as 2000.
    return RoundEven(std::trunc(ms / 1000.0));
}

// The format must hold exactly one %d, since one value is passed.
void SetLabel(QLabel* label, const char* format, int value) {
    label->setText(QString::fromStdString(Format(format, {value})));
}

} // namespace

// Row order matters: the pages use the stored number directly as the row index when loading and
// turn the row index back through GetImageScaleDownByIndex when saving. Clearing first lets a
// second fill replace the rows instead of doubling them.
void FillComboBoxWithImageScaleDown(QComboBox* combo) {
    combo->clear();
    for (const TQZImageScaleDown& choice : ImageScaleDowns)
        combo->addItem(choice.Caption);
}

// ---------------------------------------------------------------------------------------------------------
// Video kind base

TQZAlarmCameraVideoSettingsFrame::TQZAlarmCameraVideoSettingsFrame(const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmOnBoardCameraDetectorSettingsFrame(args) {
    // May be null, so both places that apply the image shader test it first.
    Camera = AlarmFrameQuorvaneCamera(CameraID);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    VideoMonitor = new TQZVideoMonitor(this);
    VideoMonitor->setObjectName("VideoMonitor");
    VideoMonitor->setFixedSize(kMonitorWidthAlarmRegionDetectorFrames,
                               kMonitorHeightAlarmRegionDetectorFrames);
    VideoMonitor->PopUpMenuEnabled = false;
    layout->addWidget(VideoMonitor, 0, Qt::AlignHCenter);
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    ShowDetectorInfo = new QCheckBox("Show Detector Info", row);
    ShowDetectorInfo->setObjectName("ShowDetectorInfo");
    ShowDetectorInfo->setChecked(true);
    ShutdownAtLowBrightness = new QCheckBox("Shutdown at low brightness", row);
    ShutdownAtLowBrightness->setObjectName("ShutdownAtLowBrightness");
    DeleteButton = new QPushButton("Delete selected mask", row);
    DeleteButton->setObjectName("DeleteButton");
    // Stays disabled until a paper callback of the derived page finds something to delete and the
    // page is not read-only.
    DeleteButton->setEnabled(false);
    rowLayout->addWidget(ShowDetectorInfo);
    rowLayout->addWidget(ShutdownAtLowBrightness);
    rowLayout->addStretch();
    rowLayout->addWidget(DeleteButton);
    layout->addWidget(row);
    // Derived pages append their rows to this layout. It sits before the stretch, so the rows stay
    // directly under the video when the page is taller than its content.
    Body = new QVBoxLayout();
    layout->addLayout(Body);
    layout->addStretch();

    Video = new TQZAlarmDetectorVideo(this, VideoMonitor, Camera, DetectorID,
                                      kRequestDelayMsAlarmRegionDetectorFrames, args.RequestDelay);
    Video->ShowDetectorInfo = ShowDetectorInfo;
    // The lambda calls the virtual method at paint time, so a derived page's override is used once
    // that page is constructed.
    VideoMonitor->OnPaint = [this](TQZDirectX* directX) { PaintDetectorInfo(directX); };
    // The shader belongs to the control's window and may not exist yet when the page is built, so
    // the camera's image settings are applied when the window is created. DoShow covers the case
    // where it already exists.
    VideoMonitor->OnCreateWnd = [this](QObject*) {
        if (Camera) Camera->ApplyImageShader(VideoMonitor->GetShader());
    };
    // Repaints at once, so the overlay follows the check box without waiting for the next frame.
    connect(ShowDetectorInfo, &QCheckBox::toggled, VideoMonitor, [this] { VideoMonitor->update(); });
}

// The video control is a child widget and is destroyed later, by the QWidget destructor, when the
// members of this page are already gone. These callbacks capture the page, so they are cleared
// while it is still whole.
TQZAlarmCameraVideoSettingsFrame::~TQZAlarmCameraVideoSettingsFrame() {
    VideoMonitor->OnPaint = nullptr;
    VideoMonitor->OnCreateWnd = nullptr;
    if (TQZVirtualPaper* paper = Paper()) paper->OnSelect = nullptr;
    delete Video; // before the video control: the overlay off, "dlg" closed
    Video = nullptr;
}

TQZVirtualPaper* TQZAlarmCameraVideoSettingsFrame::Paper() const {
    return VideoMonitor->GetPaper();
}

// Without a shader nothing is applied here; the OnCreateWnd callback does it once the window
// exists.
void TQZAlarmCameraVideoSettingsFrame::DoShow() {
    TQZAlarmOnBoardCameraDetectorSettingsFrame::DoShow();
    if (Camera && VideoMonitor->GetShader()) Camera->ApplyImageShader(VideoMonitor->GetShader());
}

// Draws nothing by default; the appear page overrides it.
void TQZAlarmCameraVideoSettingsFrame::PaintDetectorInfo(TQZDirectX*) {}

// Adds one row of label, slider and optional unit text to Body and returns the slider. The name is
// the prefix of both object names, so "Time" gives "TimeLabel" and "TimeBar". The label is handed
// back through the pointer, which must not be null.
QSlider* TQZAlarmCameraVideoSettingsFrame::AddBar(const char* name, const char* labelFormat, int minimum,
                                                  int maximum, QLabel** label, const char* unit) {
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    *label = new QLabel(row);
    (*label)->setObjectName(QString(name) + "Label");
    (*label)->setMinimumWidth(150);
    auto* bar = new QSlider(Qt::Horizontal, row);
    bar->setObjectName(QString(name) + "Bar");
    bar->setRange(minimum, maximum);
    rowLayout->addWidget(*label);
    rowLayout->addWidget(bar, 1);
    if (unit) rowLayout->addWidget(new QLabel(unit, row));
    Body->addWidget(row);
    QLabel* target = *label;
    // The lambda outlives this call, so it keeps its own copy of the format text.
    const std::string format = labelFormat;
    connect(bar, &QSlider::valueChanged, this,
            [target, format](int value) { SetLabel(target, format.c_str(), value); });
    // The first text is set by hand because a change made by setRange came before the connection.
    // A slider starts at 0, so a range of 1 to 100 moves it to 1 unnoticed by the label.
    SetLabel(target, labelFormat, bar->value());
    return bar;
}

// Must be the last step of the constructor of the concrete page. A virtual call made during
// construction reaches the override of the class being constructed, so calling this from a base
// constructor would skip the derived LoadConfig, and calling it before the controls exist would
// use unset pointers.
void TQZAlarmCameraVideoSettingsFrame::Finish() {
    LoadConfig(GetStoredConfig());
    VideoMonitor->update();
    // The page is at least 360 wide: 352 for the video plus the left and right margins of 4.
    resize(sizeHint().expandedTo(QSize(kMonitorWidthAlarmRegionDetectorFrames + 8, 0)));
}

// ---------------------------------------------------------------------------------------------------------
// Disappear family

TQZAlarmDetectorDisapperBaseFrame::TQZAlarmDetectorDisapperBaseFrame(const TQZAlarmSettingsFrameArgs& args,
                                                                     int maxFigures)
    : TQZAlarmCameraVideoSettingsFrame(args) {
    // The figure limit has three cases: 0 turns painting off and hides the delete button, a
    // negative number allows any number of figures, and a positive one is the limit itself. The
    // appear and crowd pages pass -1, the disappear page 1 and the cover page 0.
    TQZPaintPaperOptions* options = VideoMonitor->GetPaintPaperOptions();
    options->EnablePaintPaper = maxFigures != 0;
    options->SetPaintPaperMode(pmPolygon);
    options->SetMaxPaintObject(maxFigures > 0 ? maxFigures : INT_MAX);
    DeleteButton->setVisible(maxFigures != 0);
    // Never shown on this page; the hidden combo box carries the stored scale from LoadConfig to
    // GetEditedConfig.
    ImageScaledown = new QComboBox(this);
    ImageScaledown->setObjectName("ImageScaledown");
    ImageScaledown->hide();
    FillComboBoxWithImageScaleDown(ImageScaledown);
    // Here the button follows the selection, since several areas may exist and the selected one is
    // deleted. A read-only page keeps it disabled.
    Paper()->OnSelect = [this](TQZVirtualPaper*, TQZPaperPoints* figure) {
        DeleteButton->setEnabled(figure != nullptr && !ReadOnly);
    };
    connect(DeleteButton, &QPushButton::clicked, this, [this] {
        // The figure still being drawn is the one the button deletes.
        Paper()->FinishDrawnFigure();
        Paper()->DeleteSelected();
        VideoMonitor->update();
        DeleteButton->setEnabled(false);
    });
    // Calls the virtual ImageReceived for each frame; the version of this family does nothing.
    Video->OnFrame = [this](const IQZVideoFramePtr&) { ImageReceived(); };
}

void TQZAlarmDetectorDisapperBaseFrame::ImageReceived() {}

void TQZAlarmDetectorDisapperBaseFrame::LoadConfig(const IQZDataPtr& config) {
    const int scaleDown = RoundEven(NumberOr(config, "ImageScaledown", 1));
    // A number outside the list selects no row (-1) instead of a wrong one.
    ImageScaledown->setCurrentIndex(scaleDown >= 0 && scaleDown < ImageScaledown->count() ? scaleDown : -1);
    ShutdownAtLowBrightness->setChecked(BooleanOr(config, "ShutdownAtLowBrightness", false));
    Paper()->LoadPolygonsFromQZData(FindQZData(FindQZData(config, "InnerCFG"), "Areas"));
    // Loaded areas start unselected, so the user has to pick one before deleting.
    Paper()->Select(nullptr);
}

// Starts from an empty record, so a key that neither this method nor the derived one writes is
// absent from the result. It also creates "InnerCFG", which the overrides fetch and extend; they
// must therefore call this method first.
IQZDataPtr TQZAlarmDetectorDisapperBaseFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    config->SetInteger("ImageScaledown", GetImageScaleDownByIndex(ImageScaledown->currentIndex()));
    config->SetBoolean("ShutdownAtLowBrightness", ShutdownAtLowBrightness->isChecked());
    config->SetNewQZData("InnerCFG")->SetQZData("Areas", Paper()->SavePolygonsToQZData(-1));
    return config;
}

TQZAlarmDetectorAppearSettingsFrame::TQZAlarmDetectorAppearSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorDisapperBaseFrame(args, -1) {
    // The slider ranges are also the limits of what can be saved, since QSlider moves a value
    // outside its range to the nearest end.
    TimeBar = AddBar("Time", "Alarm delay (%d)", 1, 100, &TimeLabel);
    AreaBar = AddBar("Area", "Size (%d)", 1, 30, &AreaLabel, "(screen percent)");
    SensitivityBar = AddBar("Sensitivity", "Sensitivity (%d)", 1, 100, &SensitivityLabel);
    Finish();
}

// The three values of this page lie at the top level of the record, not in "InnerCFG" as on the
// other pages of the family.
void TQZAlarmDetectorAppearSettingsFrame::LoadConfig(const IQZDataPtr& config) {
    TQZAlarmDetectorDisapperBaseFrame::LoadConfig(config);
    TimeBar->setValue(RoundEven(NumberOr(config, "Time", 1)));
    AreaBar->setValue(RoundEven(NumberOr(config, "Area", 12)));
    SensitivityBar->setValue(RoundEven(NumberOr(config, "Sensitivity", 50)));
    // The labels read the sliders and not the record, so they show the limited value. A stored
    // "Area" of 45 becomes 30, the label reads "Size (30)" and a save writes 30.
    SetLabel(TimeLabel, "Alarm delay (%d)", TimeBar->value());
    SetLabel(AreaLabel, "Size (%d)", AreaBar->value());
    SetLabel(SensitivityLabel, "Sensitivity (%d)", SensitivityBar->value());
}

IQZDataPtr TQZAlarmDetectorAppearSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = TQZAlarmDetectorDisapperBaseFrame::GetEditedConfig();
    config->SetInteger("Time", TimeBar->value());
    config->SetInteger("Area", AreaBar->value());
    config->SetInteger("Sensitivity", SensitivityBar->value());
    return config;
}

// The drawing is left to the video object, which holds the motion info.
void TQZAlarmDetectorAppearSettingsFrame::PaintDetectorInfo(TQZDirectX* directX) {
    Video->PaintKeptMotionInfo(directX);
}

TQZAlarmDetectorDisapperSettingsFrame::TQZAlarmDetectorDisapperSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorDisapperBaseFrame(args, 1) {
    ToleranceBar = AddBar("Tolerance", "Tolerance (%d)", 1, 99, &ToleranceLabel, "percent");
    TimeBar = AddBar("Time", "Alarm delay (%d)", 0, 120, &TimeLabel, "sec");
    Finish();
}

void TQZAlarmDetectorDisapperSettingsFrame::LoadConfig(const IQZDataPtr& config) {
    TQZAlarmDetectorDisapperBaseFrame::LoadConfig(config);
    const IQZDataPtr inner = FindQZData(config, "InnerCFG");
    // The older keys win when a record still holds them.
    double value = 0;
    // Number reports whether the key was found and puts its value in the variable. The order is
    // the older key, then "tolerance_", then 30.
    const int tolerance = Number(inner, "sum_edge_diff_trsh_d2_", value)
                              ? RoundEven(value)
                              : RoundEven(NumberOr(inner, "tolerance_", 30.0));
    // The time is chosen in the same way and is still in milliseconds here. With neither key the
    // 5000 default shows as 5 seconds; a stored 150000 becomes 150 and the slider limits it to
    // 120.
    const double ms = Number(inner, "detect_suppression_timespan_ms_", value)
                          ? value
                          : NumberOr(inner, "violation_time_ms_", 5000);
    ToleranceBar->setValue(tolerance);
    TimeBar->setValue(Seconds(ms));
    SetLabel(ToleranceLabel, "Tolerance (%d)", ToleranceBar->value());
    SetLabel(TimeLabel, "Alarm delay (%d)", TimeBar->value());
}

IQZDataPtr TQZAlarmDetectorDisapperSettingsFrame::GetEditedConfig() {
    // The base call has created "InnerCFG", so the next line finds it. The new record holds just
    // the newer keys, so a value read from an older key is written under its newer name and no
    // longer overridden.
    IQZDataPtr config = TQZAlarmDetectorDisapperBaseFrame::GetEditedConfig();
    IQZDataPtr inner = config->GetQZData("InnerCFG");
    inner->SetDouble("tolerance_", ToleranceBar->value());
    inner->SetInt64("violation_time_ms_", int64_t(TimeBar->value()) * 1000);
    return config;
}

TQZAlarmDetectorCoverSettingsFrame::TQZAlarmDetectorCoverSettingsFrame(const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorDisapperBaseFrame(args, 0) {
    // No figures can be drawn on this page: the 0 passed to the base turns the paper off and hides
    // the delete button.
    ToleranceBar = AddBar("Tolerance", "Tolerance (%d)", 0, 100, &ToleranceLabel);
    Finish();
}

void TQZAlarmDetectorCoverSettingsFrame::LoadConfig(const IQZDataPtr& config) {
    TQZAlarmDetectorDisapperBaseFrame::LoadConfig(config);
    // The bar labelled Tolerance edits the key "sensitivity_", and the number is taken over
    // without conversion in both directions.
    ToleranceBar->setValue(RoundEven(NumberOr(FindQZData(config, "InnerCFG"), "sensitivity_", 20.0)));
    SetLabel(ToleranceLabel, "Tolerance (%d)", ToleranceBar->value());
}

IQZDataPtr TQZAlarmDetectorCoverSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = TQZAlarmDetectorDisapperBaseFrame::GetEditedConfig();
    config->GetQZData("InnerCFG")->SetDouble("sensitivity_", ToleranceBar->value());
    return config;
}

TQZAlarmDetectorCrowdSettingsFrame::TQZAlarmDetectorCrowdSettingsFrame(const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorDisapperBaseFrame(args, -1) {
    SensitivityBar = AddBar("Sensitivity", "Sensitivity(%d)", 1, 100, &SensitivityLabel);
    // The doubled percent sign prints as one, so 30 reads "Crowd density(30%)".
    DensityBar = AddBar("Density", "Crowd density(%d%%)", 1, 100, &DensityLabel);
    TimeBar = AddBar("Time", "Violation time(%ds)", 1, 60, &TimeLabel);
    Finish();
}

void TQZAlarmDetectorCrowdSettingsFrame::LoadConfig(const IQZDataPtr& config) {
    TQZAlarmDetectorDisapperBaseFrame::LoadConfig(config);
    const IQZDataPtr inner = FindQZData(config, "InnerCFG");
    SensitivityBar->setValue(RoundEven(NumberOr(inner, "sensitivity_", 50.0)));
    DensityBar->setValue(RoundEven(NumberOr(inner, "crowd_density_percent_", 30.0)));
    // Milliseconds to seconds, then limited to 1 to 60: the default 10000 gives 10, and a stored
    // 500 gives 0, which the slider raises to 1.
    TimeBar->setValue(Seconds(NumberOr(inner, "violation_time_ms_", 10000)));
    SetLabel(SensitivityLabel, "Sensitivity(%d)", SensitivityBar->value());
    SetLabel(DensityLabel, "Crowd density(%d%%)", DensityBar->value());
    SetLabel(TimeLabel, "Violation time(%ds)", TimeBar->value());
}

IQZDataPtr TQZAlarmDetectorCrowdSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = TQZAlarmDetectorDisapperBaseFrame::GetEditedConfig();
    IQZDataPtr inner = config->GetQZData("InnerCFG");
    inner->SetDouble("sensitivity_", SensitivityBar->value());
    inner->SetDouble("crowd_density_percent_", DensityBar->value());
    // Back to milliseconds, the unit LoadConfig divides by; 10 seconds are stored as 10000.
    inner->SetInt64("violation_time_ms_", int64_t(TimeBar->value()) * 1000);
    return config;
}

// ---------------------------------------------------------------------------------------------------------
// Turn

TQZAlarmDetectorTurnSettingsFrame::TQZAlarmDetectorTurnSettingsFrame(const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmCameraVideoSettingsFrame(args) {
    TQZPaintPaperOptions* options = VideoMonitor->GetPaintPaperOptions();
    options->EnablePaintPaper = true;
    options->SetPaintPaperMode(pmLine);
    options->SetMaxPaintObject(INT_MAX);
    ImageScaledown = new QComboBox(this);
    ImageScaledown->setObjectName("ImageScaledown");
    ImageScaledown->hide();
    FillComboBoxWithImageScaleDown(ImageScaledown);
    // Added lines carry the colours for new lines until ImageReceived finds them in the detector's
    // answer. The cast passes over figures that are not lines.
    Paper()->OnAdd = [](TQZVirtualPaper*, TQZPaperPoints* figure) {
        if (auto* line = dynamic_cast<TQZPaperLine*>(figure))
            line->SetColors(kTurnNewEndColor, kTurnNewStartColor);
    };
    Paper()->OnSelect = [this](TQZVirtualPaper*, TQZPaperPoints* figure) {
        DeleteButton->setEnabled(figure != nullptr && !ReadOnly);
    };
    connect(DeleteButton, &QPushButton::clicked, this, [this] {
        Paper()->DeleteSelected();
        VideoMonitor->update();
        DeleteButton->setEnabled(false);
    });
    // Each frame may bring a new state of the lines, which ImageReceived turns into colours.
    Video->OnFrame = [this](const IQZVideoFramePtr&) { ImageReceived(); };
    Finish();
}

// Lines are added to the paper without removing those already there, so this expects an empty
// paper, as Finish finds it in the constructor.
void TQZAlarmDetectorTurnSettingsFrame::LoadConfig(const IQZDataPtr& config) {
    const int scaleDown = RoundEven(NumberOr(config, "ImageScaledown", 1));
    ImageScaledown->setCurrentIndex(scaleDown >= 0 && scaleDown < ImageScaledown->count() ? scaleDown : -1);
    ShutdownAtLowBrightness->setChecked(BooleanOr(config, "ShutdownAtLowBrightness", false));
    if (const IQZDataPtr lines = FindQZData(FindQZData(config, "InnerCFG"), "Lines"))
        for (int32_t i = 0; i < lines->GetCount(); ++i) {
            // Entries that are not records are skipped; the lines after them are still loaded.
            if (lines->GetDataTypeByIndex(i) != dtQZData) continue;
            const IQZDataPtr line = lines->GetQZDataByIndex(i);
            Paper()->AddLine(QPoint(RoundEven(NumberOr(line, "start_virtual_x_", 0)),
                                    RoundEven(NumberOr(line, "start_virtual_y_", 0))),
                             QPoint(RoundEven(NumberOr(line, "end_virtual_x_", 0)),
                                    RoundEven(NumberOr(line, "end_virtual_y_", 0))),
                             true);
        }
    Paper()->Select(nullptr);
}

IQZDataPtr TQZAlarmDetectorTurnSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    config->SetInteger("ImageScaledown", GetImageScaleDownByIndex(ImageScaledown->currentIndex()));
    config->SetBoolean("ShutdownAtLowBrightness", ShutdownAtLowBrightness->isChecked());
    // The list is created even when nothing is drawn, so a page without lines stores an empty
    // "Lines" and not a missing one.
    IQZDataPtr lines = config->SetNewQZData("InnerCFG")->SetNewQZData("Lines");
    // GetLine answers null past the last line, which ends the loop.
    for (int i = 0; TQZPaperLine* line = Paper()->GetLine(i); ++i) {
        IQZDataPtr entry;
        lines->AddNewQZData(entry);
        // The order of the points carries the direction of the line: point 0 is the start and
        // point 1 the end, and LoadConfig passes them back in that order.
        const QPoint start = line->GetVirtualPoint(0), end = line->GetVirtualPoint(1);
        entry->SetInteger("start_virtual_x_", start.x());
        entry->SetInteger("start_virtual_y_", start.y());
        entry->SetInteger("end_virtual_x_", end.x());
        entry->SetInteger("end_virtual_y_", end.y());
    }
    return config;
}

void TQZAlarmDetectorTurnSettingsFrame::ImageReceived() {
    // The cast gives null when there is no motion info or it is of another kind; the lines then
    // keep their colours.
    auto info = std::dynamic_pointer_cast<IQZTurnInfo>(Video->MotionInfo);
    if (!info) return;
    TQZTurnLine entry;
    // Reported lines are matched to drawn ones by their two end points. A line with no match on
    // the paper is passed over, and a drawn line the detector does not report keeps the colours it
    // has.
    for (int32_t i = 0; info->GetLine(i, entry); ++i)
        if (TQZPaperLine* line = Paper()->FindLine(entry.StartPoint, entry.EndPoint)) {
            if (entry.IsGood)
                line->SetColors(kTurnSetEndColor, kTurnSetStartColor);
            else
                line->SetColors(kTurnClearEndColor, kTurnClearStartColor);
        }
    VideoMonitor->update();
}

// ---------------------------------------------------------------------------------------------------------
// Entry, speeding, intelligent motion

namespace {

// Writes the points as unnamed entries in the polygon's own order, in virtual coordinates and not
// in pixels, so the mask does not depend on the size of the video control.
IQZDataPtr PolygonPoints(TQZPaperPolygon* polygon) {
    IQZDataPtr points = CreateQZData();
    for (int i = 0; i < polygon->GetPointCount(); ++i) {
        IQZDataPtr point;
        points->AddNewQZData(point);
        const QPoint p = polygon->GetVirtualPoint(i);
        point->SetInteger("X", p.x());
        point->SetInteger("Y", p.y());
    }
    return points;
}

// The list is filled with its object types here, so that LoadConfig can check the stored ones in
// existing rows.
QListWidget* NewObjectTypes(QWidget* parent, QVBoxLayout* body) {
    body->addWidget(new QLabel("Object types:", parent));
    auto* list = new QListWidget(parent);
    list->setObjectName("ObjectTypes");
    list->setMaximumHeight(80);
    FillTrackerObjectTypeCheckListBox(list);
    body->addWidget(list);
    return list;
}

// The row and label pointers are optional outputs: a caller that needs to hide the row or reach
// the caption passes an address, others pass null.
QSpinBox* NewSpin(QWidget* parent, QVBoxLayout* body, const char* caption, const char* unit, const char* name,
                  QWidget** row, QLabel** label = nullptr) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(caption, box);
    if (label) *label = text;
    auto* spin = new QSpinBox(box);
    spin->setObjectName(name);
    // The upper limit also keeps the conversion to milliseconds within a 32-bit int: 1000000 *
    // 1000 is 1000000000, below 2147483647.
    spin->setRange(0, 1000000);
    layout->addWidget(text);
    layout->addWidget(spin);
    if (unit) layout->addWidget(new QLabel(unit, box));
    layout->addStretch();
    body->addWidget(box);
    if (row) *row = box;
    return spin;
}

} // namespace

TQZAlarmDetectorEntrySettingsFrame::TQZAlarmDetectorEntrySettingsFrame(const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorEntrySettingsFrame(args, true) {}

// A derived page passes false, adds its own controls and calls Finish itself. If Finish ran here
// for it, this class's LoadConfig would run without the derived values, and the derived page's own
// Finish would then load the mask a second time.
TQZAlarmDetectorEntrySettingsFrame::TQZAlarmDetectorEntrySettingsFrame(const TQZAlarmSettingsFrameArgs& args,
                                                                       bool finish)
    : TQZAlarmCameraVideoSettingsFrame(args) {
    TQZPaintPaperOptions* options = VideoMonitor->GetPaintPaperOptions();
    options->EnablePaintPaper = true;
    options->SetPaintPaperMode(pmPolygon);
    // One mask at most, which lets the callbacks and the delete button work without regard to the
    // selection.
    options->SetMaxPaintObject(1);
    VideoMonitor->PopUpMenuEnabled = true;
    ObjectTypes = NewObjectTypes(this, Body);
    ViolationTime = NewSpin(this, Body, "Violation time:", "sec", "ViolationTime", &ViolationTimeRow);
    ViolationTimeRow->hide(); // the entry page neither shows nor keeps it
    FollowPolygons();
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteMaskClick(); });
    if (finish) Finish();
}

// The button follows the existence of the mask and not the selection, so it stays usable after a
// deselection as long as polygon 0 is there.
void TQZAlarmDetectorEntrySettingsFrame::FollowPolygons() {
    Paper()->OnAdd = [this](TQZVirtualPaper*, TQZPaperPoints* figure) {
        if (dynamic_cast<TQZPaperPolygon*>(figure)) DeleteButton->setEnabled(!ReadOnly);
    };
    Paper()->OnSelect = [this](TQZVirtualPaper* paper, TQZPaperPoints*) {
        DeleteButton->setEnabled(paper->GetPolygon(0) != nullptr && !ReadOnly);
    };
}

void TQZAlarmDetectorEntrySettingsFrame::DeleteMaskClick() {
    // With a limit of one figure, item 0 is the mask; an empty paper is left alone.
    if (Paper()->GetCount() > 0) Paper()->Delete(Paper()->GetItem(0));
    VideoMonitor->update();
    DeleteButton->setEnabled(false);
}

void TQZAlarmDetectorEntrySettingsFrame::LoadConfig(const IQZDataPtr& config) {
    ShutdownAtLowBrightness->setChecked(BooleanOr(config, "ShutdownAtLowBrightness", false));
    // The row's hidden state decides whether the time is loaded and saved. isHidden tells whether
    // the row itself was hidden, so it works in the constructor too, when the page is not on
    // screen yet and isVisible would be false for every row. A negative time is raised to 0.
    if (!ViolationTimeRow->isHidden())
        ViolationTime->setValue(std::max(0, Seconds(NumberOr(config, "Violation_time", 0))));
    LoadTrackerObjectTypeCheckListBox(ObjectTypes, FindQZDataOrEmpty(config, "ObjectTypes"));
    // Fewer than three points load nothing.
    Paper()->AddPolygonFromQZData(FindQZData(config, "Coords"), true);
    Paper()->Select(nullptr);
}

IQZDataPtr TQZAlarmDetectorEntrySettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    config->SetBoolean("ShutdownAtLowBrightness", ShutdownAtLowBrightness->isChecked());
    config->SetQZData("ObjectTypes", SaveTrackerObjectTypeCheckListBox(ObjectTypes));
    if (!ViolationTimeRow->isHidden()) config->SetInteger("Violation_time", ViolationTime->value() * 1000);
    // Without a mask neither "Coords" nor "Num_coords" is written. The count is taken from the
    // same polygon, so the two agree.
    if (TQZPaperPolygon* polygon = Paper()->GetPolygon(0)) {
        config->SetQZData("Coords", PolygonPoints(polygon));
        config->SetInteger("Num_coords", polygon->GetPointCount());
    }
    return config;
}

TQZAlarmDetectorSpeedingSettingsFrame::TQZAlarmDetectorSpeedingSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorEntrySettingsFrame(args, false) {
    // Must come before Finish: LoadConfig and GetEditedConfig leave "Violation_time" out while
    // this row is hidden.
    ViolationTimeRow->show();
    MaxSpeed = NewSpin(this, Body, "Speed limit:", "km/h", "MaxSpeed", nullptr);
    Finish();
}

void TQZAlarmDetectorSpeedingSettingsFrame::LoadConfig(const IQZDataPtr& config) {
    TQZAlarmDetectorEntrySettingsFrame::LoadConfig(config);
    // The limit is stored as shown, in km/h; 60 is used when the key is missing and a negative
    // number becomes 0.
    MaxSpeed->setValue(std::max(0, RoundEven(NumberOr(config, "Max_speed", 60))));
}

IQZDataPtr TQZAlarmDetectorSpeedingSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = TQZAlarmDetectorEntrySettingsFrame::GetEditedConfig();
    config->SetInteger("Max_speed", MaxSpeed->value());
    return config;
}

TQZAlarmDetectorIntelligentMotionSettingsFrame::TQZAlarmDetectorIntelligentMotionSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorEntrySettingsFrame(args, false) {
    // Showing the row is the whole difference from the entry page. Loading and saving are
    // inherited and include "Violation_time" from here on.
    ViolationTimeRow->show();
    Finish();
}

// ---------------------------------------------------------------------------------------------------------
// Direction and stop

TQZAlarmDetectorDirectionSettingsFrame::TQZAlarmDetectorDirectionSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorDirectionSettingsFrame(args, false) {}

// Shared by the direction and the stop page. The flag chooses the caption of the time and, when
// true, leaves Finish to the derived constructor.
TQZAlarmDetectorDirectionSettingsFrame::TQZAlarmDetectorDirectionSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args, bool stop)
    : TQZAlarmCameraVideoSettingsFrame(args) {
    TQZPaintPaperOptions* options = VideoMonitor->GetPaintPaperOptions();
    options->EnablePaintPaper = true;
    options->SetPaintPaperMode(pmPolygon);
    options->SetMaxPaintObject(2); // the arrow and one mask
    VideoMonitor->PopUpMenuEnabled = true;
    DeleteButton->setText("Delete mask");
    // Direction figures start at the centre of the video.
    Paper()->PresetStart = QPoint(VideoMonitor->width() / 2, VideoMonitor->height() / 2);
    Paper()->UsePresetStart = true;
    ObjectTypes = NewObjectTypes(this, Body);
    ViolationTime = NewSpin(this, Body, stop ? "Stop time (in sec):" : "Violation time (in sec):", nullptr,
                            "ViolationTime", nullptr, &ViolationTimeLabel);
    // Adding the arrow does not enable the button, because the cast accepts polygons alone.
    Paper()->OnAdd = [this](TQZVirtualPaper*, TQZPaperPoints* figure) {
        if (dynamic_cast<TQZPaperPolygon*>(figure)) DeleteButton->setEnabled(!ReadOnly);
    };
    Paper()->OnSelect = [this](TQZVirtualPaper* paper, TQZPaperPoints*) {
        DeleteButton->setEnabled(paper->GetPolygon(0) != nullptr && !ReadOnly);
    };
    connect(DeleteButton, &QPushButton::clicked, this, [this] {
        // Removes the mask and leaves the arrow, which then becomes the selected figure.
        if (TQZPaperPolygon* polygon = Paper()->GetPolygon(0)) Paper()->Delete(polygon);
        Paper()->Select(Arrow());
        VideoMonitor->update();
        DeleteButton->setEnabled(false);
    });
    if (!stop) Finish();
}

// The height is not used for the scale: a square of the video's width gives both axes the same
// one, so directions are not distorted. In a 352 by 288 video the centre (176, 144) is converted
// within 352 by 352, about 41 percent down. The lower limit of 1 keeps the size from being zero.
QPoint TQZAlarmDetectorDirectionSettingsFrame::CentreVirtual() const {
    const int w = std::max(1, VideoMonitor->width());
    return ConvertScreenToVirtual(QPoint(VideoMonitor->width() / 2, VideoMonitor->height() / 2), QSize(w, w));
}

// Null until Load has added the arrow, so Save tests it.
TQZPaperThresholdDirection* TQZAlarmDetectorDirectionSettingsFrame::Arrow() const {
    return Paper()->GetThresholdDirection(0);
}

// The common load of both pages, which differ in the key names, the arrow length and whether the
// tolerance can be edited. The record itself must not be null, as it is asked directly for the
// mask key.
void TQZAlarmDetectorDirectionSettingsFrame::Load(const IQZDataPtr& config, const char* timeKey,
                                                  const char* maskKey, int lengthDivisor,
                                                  bool toleranceEditable) {
    ShutdownAtLowBrightness->setChecked(BooleanOr(config, "ShutdownAtLowBrightness", false));
    LoadTrackerObjectTypeCheckListBox(ObjectTypes, FindQZDataOrEmpty(config, "ObjectTypes"));
    const int w = std::max(1, VideoMonitor->width());
    const QPoint centre = CentreVirtual();
    // Each coordinate falls back to the centre on its own when its key is missing.
    const QPoint location(RoundEven(NumberOr(config, "LocationX", centre.x())),
                          RoundEven(NumberOr(config, "LocationY", centre.y())));
    // The arrow is added at a screen point, so the stored virtual location is converted with the
    // same square size CentreVirtual uses; the default location thus comes back to the middle of
    // the video.
    const QPoint start = ConvertVirtualToScreen(location, QSize(w, w));
    ViolationTime->setValue(std::max(0, Seconds(NumberOr(config, timeKey, 0))));
    if (config->IndexOfName(maskKey) >= 0) Paper()->AddPolygonFromQZData(FindQZData(config, maskKey), true);
    Paper()->AddThresholdDirection(start, toleranceEditable, NumberOr(config, "Max_delta_deg", 90.0),
                                   NumberOr(config, "Target_deg", 0.0), w / lengthDivisor);
    Paper()->Select(nullptr);
}

// Must get the same key names as Load. Location, angles, time and mask are written together with
// the arrow; without one the record holds just the brightness flag and the object types.
IQZDataPtr TQZAlarmDetectorDirectionSettingsFrame::Save(const char* timeKey, const char* maskKey) {
    IQZDataPtr config = CreateQZData();
    config->SetBoolean("ShutdownAtLowBrightness", ShutdownAtLowBrightness->isChecked());
    config->SetQZData("ObjectTypes", SaveTrackerObjectTypeCheckListBox(ObjectTypes));
    if (TQZPaperThresholdDirection* arrow = Arrow()) {
        config->SetDouble("Target_deg", arrow->GetDirectionAngle());
        config->SetDouble("Max_delta_deg", arrow->GetThresholdAngle());
        const QPoint location = arrow->GetVirtualPoint(0);
        config->SetInteger("LocationX", location.x());
        config->SetInteger("LocationY", location.y());
        // Stored in milliseconds; the range of the spin box keeps the product within an int.
        config->SetInteger(timeKey, ViolationTime->value() * 1000);
        if (TQZPaperPolygon* polygon = Paper()->GetPolygon(0)) {
            config->SetQZData(maskKey, PolygonPoints(polygon));
            config->SetInteger("Num_coords", polygon->GetPointCount());
        }
    }
    return config;
}

void TQZAlarmDetectorDirectionSettingsFrame::LoadConfig(const IQZDataPtr& config) {
    // The arrow is a fifth of the video width, 352 / 5 = 70 pixels by integer division, and its
    // tolerance can be edited.
    Load(config, "Violation_time", "Coords", 5, true);
}

IQZDataPtr TQZAlarmDetectorDirectionSettingsFrame::GetEditedConfig() {
    return Save("Violation_time", "Coords");
}

TQZAlarmDetectorUnstoppingSettingsFrame::TQZAlarmDetectorUnstoppingSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorDirectionSettingsFrame(args, true) {
    // Finish runs here and not in the base constructor, so the LoadConfig below is reached and the
    // stop keys are read. Run in the base, it would read the direction page's keys and add an
    // arrow of its own.
    Finish();
}

void TQZAlarmDetectorUnstoppingSettingsFrame::LoadConfig(const IQZDataPtr& config) {
    // The arrow is a quarter of the width, 352 / 4 = 88 pixels, and its tolerance is fixed at the
    // stored or default value.
    Load(config, "Stop_time", "Stop_area", 4, false);
}

IQZDataPtr TQZAlarmDetectorUnstoppingSettingsFrame::GetEditedConfig() {
    return Save("Stop_time", "Stop_area");
}

// The comparison is exact, including case. A name not listed gives an empty frame class, which the
// caller has to expect.
TQZAlarmSettingsFrameClass RegionDetectorFrameClass(const std::string& wireClassName) {
    if (wireClassName == "AlarmDetectorAppear")
        return AlarmSettingsFrameClass<TQZAlarmDetectorAppearSettingsFrame>();
    if (wireClassName == "AlarmDetectorDisappear")
        return AlarmSettingsFrameClass<TQZAlarmDetectorDisapperSettingsFrame>();
    if (wireClassName == "AlarmDetectorCover")
        return AlarmSettingsFrameClass<TQZAlarmDetectorCoverSettingsFrame>();
    if (wireClassName == "AlarmDetectorCrowd")
        return AlarmSettingsFrameClass<TQZAlarmDetectorCrowdSettingsFrame>();
    if (wireClassName == "AlarmDetectorTurn")
        return AlarmSettingsFrameClass<TQZAlarmDetectorTurnSettingsFrame>();
    if (wireClassName == "AlarmDetectorEntry")
        return AlarmSettingsFrameClass<TQZAlarmDetectorEntrySettingsFrame>();
    if (wireClassName == "AlarmDetectorSpeeding")
        return AlarmSettingsFrameClass<TQZAlarmDetectorSpeedingSettingsFrame>();
    if (wireClassName == "AlarmDetectorIntelligentMotion")
        return AlarmSettingsFrameClass<TQZAlarmDetectorIntelligentMotionSettingsFrame>();
    if (wireClassName == "AlarmDetectorDirection")
        return AlarmSettingsFrameClass<TQZAlarmDetectorDirectionSettingsFrame>();
    if (wireClassName == "AlarmDetectorUnstopping")
        return AlarmSettingsFrameClass<TQZAlarmDetectorUnstoppingSettingsFrame>();
    return {};
}

#include "moc_QZAlarmRegionDetectorFrames.cpp"
