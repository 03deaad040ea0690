/*
 * Edits the configuration of a video tracker: mask polygons and calibration directions drawn over
 * the live picture, and sliders, boxes and rules on tabs. The constructor builds the controls,
 * starts the video, loads the tracker's description, then the configuration, and locks everything
 * last when read-only. LoadFromQZData and SaveToQZData are each other's counterpart and must agree
 * on keys and defaults. Directions pairs a length with a figure owned by the monitor's paper, so
 * entry and figure must go together. Frames reach UpdateTracker, which stores the tracker's state
 * and debug images for PaintVideo to draw.
 */
#include "devices/QZTrackerSettingsFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>
#include <utility>

#include "analytics/QZVideoMonitor.h"
#include "devices/QZDialogVideoMonitor.h"
#include "devices/QZDialogWidgets.h"
#include "comm/QZPTZCommon.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "supportlib/base_exports.h"
#include "uikit/QZServerWork.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

using namespace qzgl;

namespace {

// Calibration vectors are stored in this coordinate system and not in monitor pixels. Loading and
// saving must use the same number, or stored vectors would shift with each round trip.
constexpr int kVirtualSize = 320;
// Read as A8R8G8B8, the format of the texture: the texel has alpha 0xAA, red 0xAA, no green and
// full blue. The modulation is white at about half alpha.
constexpr uint32_t kDebugTexel = 0xAAAA00FF, kDebugModulation = 0x80FFFFFF;

// A given proc takes over the pause completely; the server waiter below is then not used.
void Wait(const TQZTrackerFrameWaitProc& proc, int milliseconds) {
    if (proc) return proc(milliseconds);
    // The pause goes through the server waiter like every wait of the UI thread: queued calls keep being
    // served (a stream thread blocked on the UI thread must not wait us out), and the operator's input is
    // held, so nothing re-enters the frame while it is being built.
    RunServerWork(
        "the camera's stream to start",
        [milliseconds] { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }, false);
}

// A stored integer of either width; the default when absent.
int64_t ReadInt64(const IQZDataPtr& data, const char* name, int64_t def) {
    // Looked up by index, so that the stored type can be checked before the value is read with the
    // matching getter.
    const int32_t index = data->IndexOfName(name);
    if (index < 0) return def;
    if (data->GetDataTypeByIndex(index) == dtInteger) return data->GetIntegerByIndex(index);
    return data->GetInt64ByIndex(index);
}

// A stored double rounded to a position (halves to even); the default for NaN and infinities.
int RoundedPosition(double value, int def) {
    // The limit of 1e9 keeps the conversion to int within range. In the default rounding mode 2.5
    // gives 2 and 3.5 gives 4; the slider then applies its own range.
    if (!std::isfinite(value) || std::fabs(value) > 1e9) return def;
    return int(std::nearbyint(value));
}

// The pages, the tab bar and layout containers stay usable: only what edits or shows a value is locked.
bool IsEditingControlTrackerSettingsFrame(QWidget* widget) {
    // The comparison is with the exact class: a plain QWidget is a page or panel and stays
    // enabled, while classes derived from it, such as labels, boxes and sliders, are locked.
    // Disabling a page would disable its children as well.
    return widget->metaObject() != &QWidget::staticMetaObject && !qobject_cast<QTabBar*>(widget) &&
           !qobject_cast<QStackedWidget*>(widget);
}

void SetRangeLabels(QLabel* minLabel, QLabel* maxLabel, int minimum, int maximum) {
    minLabel->setText(QString::number(minimum));
    maxLabel->setText(QString::number(maximum));
}

} // namespace

TQZTrackerSettingsFrame::TQZTrackerSettingsFrame(QWidget* owner, bool readOnly, IQZSiteConnectionPtr context,
                                                 TQZBaseClientCamera* camera, const IQZDataPtr& data,
                                                 const TQZTrackerFrameWaitProc& wait)
    : QWidget(owner), Camera(camera), Context(std::move(context)), ReadOnly(readOnly) {
    // Comes first, since the steps after it use the widgets without checking for null.
    BuildControls();
    // 1. Initial state.
    UpdateTrackBarLabel(FusionDistanceTrackBar);
    DeleteMaskButton->setEnabled(false);
    // Tabs count from 0 in the order BuildControls adds them, so 3 is "Calibrate". The page is
    // only hidden: its spin boxes still exist and are updated along with Directions.
    PageControl->setTabVisible(3, false);
    ImageSelectCombo->clear();
    // "None" holds row 0 for good, so row n of the list belongs to DebugImages[n - 1].
    ImageSelectCombo->addItem("None");
    ImageSelectCombo->setCurrentIndex(0);

    // 2. The video: the camera's "dlg" stream, or the no-camera picture.
    TQZVideoMonitorHandlers handlers;
    // The handlers capture this, so they may run only while the frame lives; the destructor clears
    // the monitor for that reason.
    handlers.OnPaint = [this](TQZDirectX* directX) { PaintVideo(directX); };
    handlers.OnFigureDrawn = [this](TQZVirtualPaper*, TQZPaperPoints* figure) { FigureDrawn(figure); };
    handlers.OnSelect = [this](TQZVirtualPaper*, TQZPaperPoints* figure) { PaperSelect(figure); };
    ConfigureVideoMonitor(VideoMonitor, Camera, GUID_NULL, std::move(handlers));

    // 3. The tracker's information once the stream runs.
    Wait(wait, 100);
    // Set after the pause above, so frames received before that point are not looked at here.
    VideoMonitor->OnImageReceive = [this](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame) {
        UpdateTracker(frame);
    };
    VideoMonitor->OnCreateWnd = [this](QObject*) {
        if (Camera) Camera->ApplyImageShader(VideoMonitor->GetShader());
    };
    // The same identifier is used by UpdateTracker to find the tracker's entry among a frame's
    // motion infos.
    VideoMonitor->DetectorID = TrackerDetectorID;
    VideoMonitor->RequestMotionInfo(true);

    // 4. The paper: mask polygons are edited; directions are drawn but never hit.
    TQZPaintPaperOptions* paperOptions = VideoMonitor->GetPaintPaperOptions();
    paperOptions->EnablePaintPaper = true;
    paperOptions->SetPaintPaperMode(pmPolygon);
    paperOptions->SetMaxPaintObject(INT_MAX);
    VideoMonitor->PopUpMenuEnabled = true;
    VideoMonitor->GetPaper()->HitOnlyModeFigures = true;
    VideoMonitor->GetPaper()->DrawOnlyModeFigures = false;

    // 5. Rules, the tracker's description, the configuration.
    RuleNames = {{"RatioOfSpeedItems", "Ratio of speed items"},
                 {"OutOfBiggistBox", "Out of biggest box"},
                 {"AnglesOk", "Proper angles"}};
    // Stays null without a camera, or with one of another class, because the cast then gives null.
    // The empty tree used instead means no rules and no calibrated variants.
    IQZDataPtr description;
    if (auto* own = dynamic_cast<TQZQuorvaneClientCamera*>(Camera))
        description = own->GetTrackerDescription();
    LoadTrackerDescription(description ? description : CreateQZData());
    // Must follow the description: the rule rows have to exist before they can be checked, and the
    // calibrated modes are read only where their boxes are enabled. Null data leaves the controls
    // as built.
    LoadFromQZData(data);

    // 6. Read-only: whatever is enabled now is locked.
    if (ReadOnly) {
        // Runs once, as the last step, because loading enables and disables controls of its own.
        // Code that enables something later, such as PaperSelect and UpdateDirectionControls, has
        // to test ReadOnly itself.
        for (QWidget* container : {static_cast<QWidget*>(PageControl), ControlPanel})
            for (QWidget* widget : container->findChildren<QWidget*>())
                if (widget->isEnabled() && IsEditingControlTrackerSettingsFrame(widget))
                    widget->setEnabled(false);
        paperOptions->DisableObjectCreating = true;
    }
}

TQZTrackerSettingsFrame::~TQZTrackerSettingsFrame() {
    // An exception leaving a destructor would end the program, so a failing clean-up is only
    // logged.
    try {
        if (m_debugTexture >= 0 && QZDirectXResources) QZDirectXResources->ReleaseTexture(m_debugTexture);
        // The monitor is a child widget and is deleted by the QWidget base, after the members its
        // callbacks use are already gone. It has to be cleared here, while they still exist.
        ClearVideoMonitor(VideoMonitor, Camera);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Object names matter beyond looks: UpdateTrackBarLabel finds a bar's caption by replacing the
// last eight letters of the bar's name with "Label". A new bar needs a matching pair of names. The
// signals are connected at the end, so values set during building trigger no handler.
void TQZTrackerSettingsFrame::BuildControls() {
    auto* layout = new QHBoxLayout(this);
    auto* mainPanel = new QWidget(this);
    mainPanel->setObjectName("MainPanel");
    auto* mainLayout = new QVBoxLayout(mainPanel);
    VideoMonitor = new TQZVideoMonitor(mainPanel);
    VideoMonitor->setObjectName("VideoMonitor");
    VideoMonitor->setFixedSize(480, 360);
    mainLayout->addWidget(VideoMonitor);

    ControlPanel = new QWidget(mainPanel);
    ControlPanel->setObjectName("ControlPanel");
    auto* controlLayout = new QHBoxLayout(ControlPanel);
    StatusLabel = NewLabel(ControlPanel, "Status:", "StatusLabel");
    DeleteMaskButton = new QPushButton("&Delete selected mask", ControlPanel);
    DeleteMaskButton->setObjectName("DeleteMaskButton");
    ShowInfosCheckBox = NewCheck(ControlPanel, "Show detectorinfo", "ShowInfosCheckBox");
    ShowInfosCheckBox->setChecked(true);
    ShowOSDCheckBox = NewCheck(ControlPanel, "Show OSD", "ShowOSDCheckBox");
    for (QWidget* widget : {static_cast<QWidget*>(StatusLabel), static_cast<QWidget*>(DeleteMaskButton),
                            static_cast<QWidget*>(ShowInfosCheckBox), static_cast<QWidget*>(ShowOSDCheckBox)})
        controlLayout->addWidget(widget);
    mainLayout->addWidget(ControlPanel);
    layout->addWidget(mainPanel);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    layout->addWidget(PageControl, 1);

    // Basic
    auto* basic = new QWidget(PageControl);
    auto* basicLayout = new QVBoxLayout(basic);
    EnableTrackerCheckBox = NewCheck(basic, "Enable tracker", "EnableTrackerCheckBox");
    basicLayout->addWidget(EnableTrackerCheckBox);
    DebugInfoLabel = NewLabel(basic, "Show detector info:", "DebugInfoLabel");
    ImageSelectCombo = new QComboBox(basic);
    ImageSelectCombo->setObjectName("ImageSelectCombo");
    basicLayout->addWidget(DebugInfoLabel);
    basicLayout->addWidget(ImageSelectCombo);
    MaxFollowingDistanceTrackBar = NewBar(basic, "MaxFollowingDistanceTrackBar", 0, 100, 4);
    // The empty parentheses are the place where UpdateTrackBarLabel writes the position: at 30 the
    // caption reads "Max following distance (30)".
    MaxFollowingDistanceLabel = NewLabel(basic, "Max following distance ()", "MaxFollowingDistanceLabel");
    // The end labels of this bar and the next are kept as members because SetFollowingMode changes
    // them with the range. The sensitivity bar has a fixed range, so its labels are not kept.
    MaxFollowingDistanceMin = NewLabel(basic, "0", "MaxFollowingDistanceMin");
    MaxFollowingDistanceMax = NewLabel(basic, "100", "MaxFollowingDistanceMax");
    AddBarRows(basicLayout, MaxFollowingDistanceLabel, MaxFollowingDistanceTrackBar, MaxFollowingDistanceMin,
               MaxFollowingDistanceMax);
    SetFollowingDistanceByCalibCheckBox =
        NewCheck(basic, "Set following distance by calibration", "SetFollowingDistanceByCalibCheckBox");
    basicLayout->addWidget(SetFollowingDistanceByCalibCheckBox);
    FusionDistanceTrackBar = NewBar(basic, "FusionDistanceTrackBar", 1, 100, 4);
    FusionDistanceTrackBar->setValue(1);
    FusionDistanceLabel = NewLabel(basic, "Fusion distance ()", "FusionDistanceLabel");
    FusionDistanceLabelMin = NewLabel(basic, "1", "FusionDistanceLabelMin");
    FusionDistanceLabelMax = NewLabel(basic, "100", "FusionDistanceLabelMax");
    AddBarRows(basicLayout, FusionDistanceLabel, FusionDistanceTrackBar, FusionDistanceLabelMin,
               FusionDistanceLabelMax);
    BackgroundAutoSensitivityTrackBar = NewBar(basic, "BackgroundAutoSensitivityTrackBar", 0, 100, 4);
    BackgroundAutoSensitivityLabel = NewLabel(basic, "Sensitivity ()", "BackgroundAutoSensitivityLabel");
    AddBarRows(basicLayout, BackgroundAutoSensitivityLabel, BackgroundAutoSensitivityTrackBar,
               NewLabel(basic, "0", "BackgroundAutoSensitivityMin"),
               NewLabel(basic, "100", "BackgroundAutoSensitivityMax"));
    AutoSensitivityCheckBox = NewCheck(basic, "Auto sensitivity", "AutoSensitivityCheckBox");
    EnableCategorisationCheckBox = NewCheck(basic, "Enable categorisation", "EnableCategorisationCheckBox");
    basicLayout->addWidget(AutoSensitivityCheckBox);
    basicLayout->addWidget(EnableCategorisationCheckBox);
    basicLayout->addStretch();
    PageControl->addTab(basic, "&Basic");

    // Advanced
    auto* advanced = new QWidget(PageControl);
    auto* advancedLayout = new QVBoxLayout(advanced);
    MinTimeToTrackFigureTrackBar = NewBar(advanced, "MinTimeToTrackFigureTrackBar", 0, 2000, 20);
    MinTimeToTrackFigureLabel =
        NewLabel(advanced, "Minimum object movement until it is tracked (ms)", "MinTimeToTrackFigureLabel");
    AddBarRows(advancedLayout, MinTimeToTrackFigureLabel, MinTimeToTrackFigureTrackBar,
               NewLabel(advanced, "0", "MinTimeToTrackFigureMin"),
               NewLabel(advanced, "2000", "MinTimeToTrackFigureMax"));
    MovingFactorTrackFigureTrackBar = NewBar(advanced, "MovingFactorTrackFigureTrackBar", 0, 100, 4);
    MovingFactorTrackFigureLabel =
        NewLabel(advanced, "Minimum object excursion to be tracked", "MovingFactorTrackFigureLabel");
    MovingFactorTrackFigureMin = NewLabel(advanced, "0", "MovingFactorTrackFigureMin");
    MovingFactorTrackFigureMax = NewLabel(advanced, "100", "MovingFactorTrackFigureMax");
    AddBarRows(advancedLayout, MovingFactorTrackFigureLabel, MovingFactorTrackFigureTrackBar,
               MovingFactorTrackFigureMin, MovingFactorTrackFigureMax);
    SetMovingFactorByCalibCheckBox =
        NewCheck(advanced, "Set moving factor by calibration", "SetMovingFactorByCalibCheckBox");
    advancedLayout->addWidget(SetMovingFactorByCalibCheckBox);
    VehicleLimetLabel = NewLabel(advanced, "Vehicle limit:", "VehicleLimetLabel");
    VehicleLimitEdit = new QLineEdit(advanced);
    VehicleLimitEdit->setObjectName("VehicleLimitEdit");
    advancedLayout->addWidget(VehicleLimetLabel);
    advancedLayout->addWidget(VehicleLimitEdit);
    VehicleLimetLabel->hide();
    VehicleLimitEdit->hide();
    advancedLayout->addWidget(NewLabel(advanced, "Tracking resolution", "TrackingResLabel"));
    TrackingResComboBox = new QComboBox(advanced);
    TrackingResComboBox->setObjectName("TrackingResComboBox");
    // Order and wording are both part of the stored format: LoadFromQZData selects rows 0, 1 and 2
    // by number, and SaveToQZData writes the shown text itself. Rewording an entry would change
    // what is saved.
    TrackingResComboBox->addItems({"Normal", "Medium", "Fine"});
    advancedLayout->addWidget(TrackingResComboBox);
    advancedLayout->addWidget(NewLabel(advanced, "Rules to tracking", "RulesToTrackingLabel"));
    RulesToTrackingCheckListBox = new QListWidget(advanced);
    RulesToTrackingCheckListBox->setObjectName("RulesToTrackingCheckListBox");
    advancedLayout->addWidget(RulesToTrackingCheckListBox);
    PageControl->addTab(advanced, "&Advanced");

    // Tolerance
    auto* tolerance = new QWidget(PageControl);
    auto* toleranceLayout = new QVBoxLayout(tolerance);
    LightChangeResetCheckBox =
        NewCheck(tolerance, "Light change intesity to reset", "LightChangeResetCheckBox");
    toleranceLayout->addWidget(LightChangeResetCheckBox);
    LightChangeSensitivityTrackbar = NewBar(tolerance, "LightChangeSensitivityTrackbar", 0, 100, 4);
    LightChangeSensitivityLabel = NewLabel(tolerance, "Intensity ()", "LightChangeSensitivityLabel");
    LightChangeSensitivityMin = NewLabel(tolerance, "0", "LightChangeSensitivityMin");
    LightChangeSensitivityMax = NewLabel(tolerance, "100", "LightChangeSensitivityMax");
    AddBarRows(toleranceLayout, LightChangeSensitivityLabel, LightChangeSensitivityTrackbar,
               LightChangeSensitivityMin, LightChangeSensitivityMax);
    FilledAreaRatioTrackbar = NewBar(tolerance, "FilledAreaRatioTrackbar", 0, 100, 4);
    FilledAreaRatioLabel = NewLabel(tolerance, "Motion area in the ratio of the whole image to reset (%)",
                                    "FilledAreaRatioLabel");
    AddBarRows(toleranceLayout, FilledAreaRatioLabel, FilledAreaRatioTrackbar,
               NewLabel(tolerance, "0", "FilledAreaRatioMin"),
               NewLabel(tolerance, "100", "FilledAreaRatioMax"));
    toleranceLayout->addStretch();
    PageControl->addTab(tolerance, "Tolerance");
    // The box starts unchecked and its signal is not connected yet, so the slider and its labels
    // are switched off by a direct call.
    UpdateLightChangeControls();

    // Calibrate
    auto* calibrate = new QWidget(PageControl);
    auto* calibrateLayout = new QGridLayout(calibrate);
    DirLengthSpinEdit = new QSpinBox(calibrate);
    DirLengthSpinEdit->setObjectName("DirLengthSpinEdit");
    DirLengthSpinEdit->setRange(0, 100000);
    ManualSelectSpinEdit = new QSpinBox(calibrate);
    ManualSelectSpinEdit->setObjectName("ManualSelectSpinEdit");
    // No directions yet, so 0 is the only index; UpdateDirectionControls widens the range as they
    // are added.
    ManualSelectSpinEdit->setRange(0, 0);
    DeleteSelectedDirButton = new QPushButton("Delete selected direction", calibrate);
    DeleteSelectedDirButton->setObjectName("DeleteSelectedDirButton");
    calibrateLayout->addWidget(new QLabel("Selected direction length", calibrate), 0, 0);
    calibrateLayout->addWidget(DirLengthSpinEdit, 0, 1);
    calibrateLayout->addWidget(new QLabel("cm", calibrate), 0, 2);
    calibrateLayout->addWidget(new QLabel("Manual select direction", calibrate), 1, 0);
    calibrateLayout->addWidget(ManualSelectSpinEdit, 1, 1);
    calibrateLayout->addWidget(DeleteSelectedDirButton, 2, 0, 1, 3);
    for (QWidget* widget :
         {static_cast<QWidget*>(DirLengthSpinEdit), static_cast<QWidget*>(ManualSelectSpinEdit),
          static_cast<QWidget*>(DeleteSelectedDirButton)})
        widget->setEnabled(false);
    PageControl->addTab(calibrate, "Calibrate");

    // Every track bar shares the label rule.
    for (QSlider* bar :
         {MaxFollowingDistanceTrackBar, FusionDistanceTrackBar, BackgroundAutoSensitivityTrackBar,
          MinTimeToTrackFigureTrackBar, MovingFactorTrackFigureTrackBar, LightChangeSensitivityTrackbar,
          FilledAreaRatioTrackbar})
        connect(bar, &QSlider::valueChanged, this, [this, bar] { UpdateTrackBarLabel(bar); });
    // Connected to clicked, not toggled: setChecked while loading emits no clicked, so only the
    // operator's own click swaps the bar positions with the saved ones.
    connect(SetFollowingDistanceByCalibCheckBox, &QCheckBox::clicked, this,
            [this] { FollowingDistanceByCalibClick(); });
    connect(SetMovingFactorByCalibCheckBox, &QCheckBox::clicked, this,
            [this] { MovingFactorByCalibClick(); });
    // Here toggled is right, since the slider's state has to follow the box when a configuration
    // is loaded as well.
    connect(LightChangeResetCheckBox, &QCheckBox::toggled, this, [this] { UpdateLightChangeControls(); });
    // activated comes from the operator's choice only, so rebuilding the list in UpdateTracker
    // does not end up here.
    connect(ImageSelectCombo, &QComboBox::activated, this, [this](int index) {
        SelectedImage = std::max(index, 0);
        VideoMonitor->update();
    });
    connect(DeleteMaskButton, &QPushButton::clicked, this, [this] {
        TQZVirtualPaper* paper = VideoMonitor->GetPaper();
        if (!paper->Selected) return;
        // Directions holds bare pointers to figures, so an entry of the selected figure has to
        // leave before the paper deletes that figure.
        std::erase_if(Directions, [&](const TDirection& entry) { return entry.Figure == paper->Selected; });
        paper->DeleteSelected();
        DeleteMaskButton->setEnabled(false);
        UpdateDirectionControls();
        VideoMonitor->update();
    });
    connect(DeleteSelectedDirButton, &QPushButton::clicked, this, [this] { DeleteSelectedDirection(); });
    // The length goes to the direction selected on the paper. If a polygon or nothing is selected,
    // no entry matches and the value is dropped.
    connect(DirLengthSpinEdit, &QSpinBox::valueChanged, this, [this](int value) {
        for (TDirection& entry : Directions)
            if (entry.Figure == VideoMonitor->GetPaper()->Selected) entry.Cm = value;
    });
    connect(ManualSelectSpinEdit, &QSpinBox::valueChanged, this, [this](int index) {
        // The box can move by itself when its maximum shrinks, as in RestoreDefaults; m_loading
        // keeps that from selecting a figure in the middle of a load. The range test covers an
        // empty list, where index 0 has no entry.
        if (m_loading || index < 0 || index >= int(Directions.size())) return;
        VideoMonitor->GetPaper()->Select(Directions[size_t(index)].Figure);
        VideoMonitor->update();
    });
    // Both boxes are read at paint time, so a repaint is enough. They belong to the view and are
    // not saved. qOverload picks the update without parameters.
    connect(ShowInfosCheckBox, &QCheckBox::toggled, VideoMonitor, qOverload<>(&QWidget::update));
    connect(ShowOSDCheckBox, &QCheckBox::toggled, VideoMonitor, qOverload<>(&QWidget::update));
}

// ---------------------------------------------------------------------------------------------------------
// Labels and modes

void TQZTrackerSettingsFrame::UpdateTrackBarLabel(QSlider* bar) {
    // "TrackBar" and "Trackbar" both have eight letters, so either spelling works:
    // "FilledAreaRatioTrackbar" leads to "FilledAreaRatioLabel". A shorter name has no stem, and a
    // bar without such a label is left alone.
    const QString name = bar->objectName();
    if (name.size() <= 8) return;
    auto* label = findChild<QLabel*>(name.left(name.size() - 8) + "Label");
    if (!label) return;
    QString caption = label->text();
    const QString position = QString::number(bar->value());
    const qsizetype open = caption.indexOf('(');
    // A caption without parentheses gets the number added at its end: "Minimum object excursion to
    // be tracked" becomes "Minimum object excursion to be tracked (40)".
    if (open < 0) {
        caption += " (" + position + ")";
    } else {
        // Only the digits right after the parenthesis are replaced, so a unit behind them
        // survives: "(km/h)" becomes "(30km/h)" and then "(45km/h)".
        qsizetype end = open + 1;
        while (end < caption.size() && caption[end].isDigit())
            ++end;
        caption.replace(open + 1, end - open - 1, position);
    }
    label->setText(caption);
}

// Changes captions and ranges only. setRange pulls a position outside the new range to its edge,
// for example a fusion distance of 30 to 10, so a caller that needs the old positions must read
// them first and set the new ones afterwards.
void TQZTrackerSettingsFrame::SetFollowingMode(bool calibrated) {
    if (calibrated) {
        MaxFollowingDistanceLabel->setText("Max following speed (km/h)");
        MaxFollowingDistanceTrackBar->setRange(1, 160);
        FusionDistanceLabel->setText("Fusion distance (m)");
        FusionDistanceTrackBar->setRange(1, 10);
    } else {
        MaxFollowingDistanceLabel->setText("Max following distance ()");
        MaxFollowingDistanceTrackBar->setRange(0, 100);
        FusionDistanceLabel->setText("Fusion distance ()");
        FusionDistanceTrackBar->setRange(1, 100);
    }
    SetRangeLabels(MaxFollowingDistanceMin, MaxFollowingDistanceMax, MaxFollowingDistanceTrackBar->minimum(),
                   MaxFollowingDistanceTrackBar->maximum());
    SetRangeLabels(FusionDistanceLabelMin, FusionDistanceLabelMax, FusionDistanceTrackBar->minimum(),
                   FusionDistanceTrackBar->maximum());
    // The captions were just reset without a number, and setRange emits valueChanged only when it
    // has to move the position, so both numbers are written here.
    UpdateTrackBarLabel(MaxFollowingDistanceTrackBar);
    UpdateTrackBarLabel(FusionDistanceTrackBar);
}

// Same contract as SetFollowingMode: the position may be pulled into 1..10 or 0..100, and the
// caller sets the wanted one afterwards. The finer ticks suit the short range in metres.
void TQZTrackerSettingsFrame::SetMovingFactorMode(bool calibrated) {
    if (calibrated) {
        MovingFactorTrackFigureLabel->setText("Minimum object excursion to be tracked (m)");
        MovingFactorTrackFigureTrackBar->setRange(1, 10);
        MovingFactorTrackFigureTrackBar->setTickInterval(1);
    } else {
        MovingFactorTrackFigureLabel->setText("Moving factor to track a figure ()");
        MovingFactorTrackFigureTrackBar->setRange(0, 100);
        MovingFactorTrackFigureTrackBar->setTickInterval(4);
    }
    SetRangeLabels(MovingFactorTrackFigureMin, MovingFactorTrackFigureMax,
                   MovingFactorTrackFigureTrackBar->minimum(), MovingFactorTrackFigureTrackBar->maximum());
    UpdateTrackBarLabel(MovingFactorTrackFigureTrackBar);
}

// Swaps the two positions with those kept for the other mode. With 60 and 20 on the bars and 30
// and 1 saved, a click to calibrated shows 30 km/h and 1 m and saves 60 and 20; the next click
// brings 60 and 20 back.
void TQZTrackerSettingsFrame::FollowingDistanceByCalibClick() {
    // Read before the mode changes, because the new ranges may cut the positions down.
    const int following = MaxFollowingDistanceTrackBar->value(), fusion = FusionDistanceTrackBar->value();
    SetFollowingMode(SetFollowingDistanceByCalibCheckBox->isChecked());
    // Set after the ranges have changed; a saved speed of 160 would otherwise be cut to 100.
    MaxFollowingDistanceTrackBar->setValue(SavedFollowingDistance);
    FusionDistanceTrackBar->setValue(SavedFusionDistance);
    SavedFollowingDistance = following;
    SavedFusionDistance = fusion;
    UpdateTrackBarLabel(MaxFollowingDistanceTrackBar);
    UpdateTrackBarLabel(FusionDistanceTrackBar);
}

// The same swap for one bar. From 40 with 2 saved, the click shows 2 m and saves 40; the order of
// reading, changing the range and setting matters here too.
void TQZTrackerSettingsFrame::MovingFactorByCalibClick() {
    const int moving = MovingFactorTrackFigureTrackBar->value();
    SetMovingFactorMode(SetMovingFactorByCalibCheckBox->isChecked());
    MovingFactorTrackFigureTrackBar->setValue(SavedMovingFactor);
    SavedMovingFactor = moving;
    UpdateTrackBarLabel(MovingFactorTrackFigureTrackBar);
}

void TQZTrackerSettingsFrame::UpdateLightChangeControls() {
    // A disabled box counts as off, so a locked read-only frame cannot get its slider back through
    // this method.
    const bool on = LightChangeResetCheckBox->isChecked() && LightChangeResetCheckBox->isEnabled();
    for (QWidget* widget :
         {static_cast<QWidget*>(LightChangeSensitivityTrackbar),
          static_cast<QWidget*>(LightChangeSensitivityLabel),
          static_cast<QWidget*>(LightChangeSensitivityMin), static_cast<QWidget*>(LightChangeSensitivityMax)})
        widget->setEnabled(on);
}

// ---------------------------------------------------------------------------------------------------------
// Description, loading and saving

std::string TQZTrackerSettingsFrame::ShownRuleName(const std::string& key) const {
    // A rule without an entry in RuleNames is shown under its own key, so a tracker may report new
    // rules without a change here.
    const auto found = RuleNames.find(key);
    return found == RuleNames.end() ? key : found->second;
}

// Inverse of ShownRuleName, used when saving. It works because the texts in RuleNames differ from
// one another; a text not found there is itself the key, as in ShownRuleName.
std::string TQZTrackerSettingsFrame::RuleKey(const std::string& shown) const {
    for (const auto& [key, text] : RuleNames)
        if (text == shown) return key;
    return shown;
}

// Decides what the tracker offers, before any configuration is read. The list of rules is rebuilt
// from scratch, so check marks set earlier are lost and LoadFromQZData has to follow.
void TQZTrackerSettingsFrame::LoadTrackerDescription(const IQZDataPtr& description) {
    ConfigureParameters.clear();
    if (IQZDataPtr parameters = FindQZData(*description, "ConfigureParameters"))
        for (int32_t i = 0; i < parameters->GetCount(); ++i)
            if (parameters->GetDataTypeByIndex(i) == dtString)
                ConfigureParameters.push_back(parameters->GetStringByIndex(i));
    RulesToTrackingCheckListBox->clear();
    if (IQZDataPtr rules = FindQZData(*description, "RulesToTracking"))
        for (int32_t i = 0; i < rules->GetCount(); ++i) {
            if (rules->GetDataTypeByIndex(i) != dtString) continue;
            // Passing the list to the constructor appends the item and gives the list its
            // ownership.
            auto* row = new QListWidgetItem(QString::fromStdString(ShownRuleName(rules->GetStringByIndex(i))),
                                            RulesToTrackingCheckListBox);
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
            row->setCheckState(Qt::Unchecked);
        }
    const auto listed = [this](const char* name) {
        return std::find(ConfigureParameters.begin(), ConfigureParameters.end(), name) !=
               ConfigureParameters.end();
    };
    // A calibrated variant the tracker does not list is neither shown nor read.
    SetFollowingDistanceByCalibCheckBox->setEnabled(listed("MaxFollowingSpeedKmPerH"));
    // A box that cannot be used must not stay checked either: SaveToQZData looks at the check mark
    // alone and would write the calibrated keys.
    if (!SetFollowingDistanceByCalibCheckBox->isEnabled())
        SetFollowingDistanceByCalibCheckBox->setChecked(false);
    SetMovingFactorByCalibCheckBox->setEnabled(listed("MeterToTrackAFigure"));
    if (!SetMovingFactorByCalibCheckBox->isEnabled()) SetMovingFactorByCalibCheckBox->setChecked(false);
}

// Absent keys get the defaults given here, so an empty tree stands for the default configuration.
// Areas and vectors are added to those already on the paper; a caller that wants to replace them
// clears the paper and Directions first, as RestoreDefaults does.
void TQZTrackerSettingsFrame::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    m_loading = true;
    // The destructor resets the flag on each way out, an exception included; otherwise the index
    // box would stay without effect.
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{m_loading};
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    if (IQZDataPtr areas = FindQZData(*data, "Areas"))
        for (const IQZDataPtr& area : areas->GetQZDatas())
            paper->AddPolygonFromQZData(area, true);

    EnableTrackerCheckBox->setChecked(data->GetBoolean("Enabled", false));
    // A stored calibrated mode is ignored when the tracker does not offer it; the plain keys are
    // read instead.
    const bool followingByCalib = SetFollowingDistanceByCalibCheckBox->isEnabled() &&
                                  data->GetBoolean("SetFollowingDistanceByCalib", false);
    // The mode's ranges and captions change only when the mode does, as a click would change them.
    if (followingByCalib != SetFollowingDistanceByCalibCheckBox->isChecked())
        SetFollowingMode(followingByCalib);
    SetFollowingDistanceByCalibCheckBox->setChecked(followingByCalib);
    // The two modes have keys of their own, so a speed in km/h is never read as a plain distance.
    // The ranges were switched above, before the positions are set.
    if (followingByCalib) {
        MaxFollowingDistanceTrackBar->setValue(data->GetInteger("MaxFollowingSpeedKmPerH", 30));
        FusionDistanceTrackBar->setValue(RoundedPosition(data->GetDouble("FusionDistanceMeter", 1.0), 1));
    } else {
        MaxFollowingDistanceTrackBar->setValue(data->GetInteger("MaxFollowingDistance", 30));
        FusionDistanceTrackBar->setValue(data->GetInteger("FusionDistance", 30));
    }
    EnableCategorisationCheckBox->setChecked(data->GetBoolean("EnableCategorisation", true));
    // One bar serves two keys with different defaults: 50 for the factor of the automatic mode, 21
    // for the fixed sensitivity.
    const bool autoSensitivity = data->GetBoolean("BackgroundAutoSensitivity", true);
    AutoSensitivityCheckBox->setChecked(autoSensitivity);
    BackgroundAutoSensitivityTrackBar->setValue(autoSensitivity
                                                    ? data->GetInteger("BackgroundAutoSensitivityFactor", 50)
                                                    : data->GetInteger("BackgroundSensitivity", 21));
    FilledAreaRatioTrackbar->setValue(data->GetInteger("FilledAreaRatioToReset", 15));
    // The value is stored with 64 bits. Limiting it first keeps the cast from wrapping: 5000000000
    // becomes INT_MAX, and the bar then stops at 2000.
    MinTimeToTrackFigureTrackBar->setValue(
        int(std::clamp<int64_t>(ReadInt64(data, "MinTimeToTrackAFigureMs", 750), INT_MIN, INT_MAX)));
    const bool movingByCalib =
        SetMovingFactorByCalibCheckBox->isEnabled() && data->GetBoolean("SetMovingFactorByCalib", false);
    if (movingByCalib != SetMovingFactorByCalibCheckBox->isChecked()) SetMovingFactorMode(movingByCalib);
    SetMovingFactorByCalibCheckBox->setChecked(movingByCalib);
    // The bar takes whole metres, so a stored 2.5 is shown as 2 and also saved as 2. NaN or an
    // infinity gives the default of 2.
    MovingFactorTrackFigureTrackBar->setValue(
        movingByCalib ? RoundedPosition(data->GetDouble("MeterToTrackAFigure", 2.0), 2)
                      : data->GetInteger("MovingFactorToTrackAFigure", 40));
    LightChangeResetCheckBox->setChecked(data->GetBoolean("EnableResetOnLightChange", false));
    LightChangeSensitivityTrackbar->setValue(data->GetInteger("ResetOnLightChangeSensitivity", 50));
    // toggled is not emitted when the box already had the loaded state, so the slider is brought
    // in line directly.
    UpdateLightChangeControls();
    const std::string resolution = data->GetString("TrackingResolution", "Normal");
    // An unknown text is treated as "Normal".
    TrackingResComboBox->setCurrentIndex(resolution == "Medium" ? 1 : resolution == "Fine" ? 2 : 0);

    // The data may name only some of the rules; those it leaves out must not keep a check mark
    // from an earlier load.
    for (int i = 0; i < RulesToTrackingCheckListBox->count(); ++i)
        RulesToTrackingCheckListBox->item(i)->setCheckState(Qt::Unchecked);
    if (IQZDataPtr rules = FindQZData(*data, "RulesToTracking"))
        for (int32_t i = 0; i < rules->GetCount(); ++i) {
            // Here the rule's key is the item's name and its boolean the value, unlike in the
            // description, where the keys are the string values of a list.
            if (rules->GetDataTypeByIndex(i) != dtBoolean) continue;
            const QString shown = QString::fromStdString(ShownRuleName(rules->GetName(i)));
            // Rows carry the shown text only, so the key is translated first and compared with
            // that. A rule the tracker did not list has no row and is passed over, and so it is
            // not saved again.
            for (int row = 0; row < RulesToTrackingCheckListBox->count(); ++row)
                if (RulesToTrackingCheckListBox->item(row)->text() == shown)
                    RulesToTrackingCheckListBox->item(row)->setCheckState(
                        rules->GetBooleanByIndex(i) ? Qt::Checked : Qt::Unchecked);
        }

    if (IQZDataPtr vectors = FindQZData(*data, "CalibratorVectors"))
        for (const IQZDataPtr& vector : vectors->GetQZDatas()) {
            // Missing coordinates count as 0. The figure lives in monitor pixels, so both ends are
            // converted from the virtual system on loading and back on saving.
            const QPoint a =
                VirtualToPixel({vector->GetInteger("X1", 0), vector->GetInteger("Y1", 0)}, kVirtualSize);
            const QPoint b =
                VirtualToPixel({vector->GetInteger("X2", 0), vector->GetInteger("Y2", 0)}, kVirtualSize);
            // Only a figure that was really created gets an entry, so Directions holds no null
            // pointers. Its order is the index shown in the manual selection.
            if (TQZPaperDirection* figure = paper->AddDirection(a, b, false))
                Directions.push_back({vector->GetInteger("Cm", 0), figure});
        }
    // The operator starts with nothing selected, whatever was added last.
    paper->Select(nullptr);
    paper->ClearSelection();
    UpdateDirectionControls();

    // The positions the calibration switches bring back: the other mode's defaults.
    SavedMovingFactor = movingByCalib ? 40 : 2;
    // The plain distance and the speed in km/h share the default of 30, so no case is needed here.
    SavedFollowingDistance = 30;
    SavedFusionDistance = followingByCalib ? 30 : 1;
    // Bars whose position did not change emitted no signal, so all captions are written once more.
    for (QSlider* bar : findChildren<QSlider*>())
        UpdateTrackBarLabel(bar);
    VideoMonitor->update();
}

// Replaces the caller's tree with a new one and writes only the keys of the modes in use. The
// position kept for the other calibration mode is not stored and returns as a default after the
// next load.
void TQZTrackerSettingsFrame::SaveToQZData(IQZDataPtr& data) {
    data = CreateQZData();
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    paper->FinishDrawnFigure(); // an area still being drawn is saved as the operator sees it
    IQZDataPtr areas = data->SetNewQZData("Areas");
    // Areas are taken from the paper itself; unlike directions, polygons have no list in the frame
    // to keep in step.
    for (int i = 0; i < paper->GetItemCountOfClass<TQZPaperPolygon>(); ++i)
        areas->AddQZData(paper->GetPolygon(i)->SaveToQZData(true));
    data->SetBoolean("Enabled", EnableTrackerCheckBox->isChecked());
    const bool followingByCalib = SetFollowingDistanceByCalibCheckBox->isChecked();
    data->SetBoolean("SetFollowingDistanceByCalib", followingByCalib);
    if (followingByCalib) {
        data->SetInteger("MaxFollowingSpeedKmPerH", MaxFollowingDistanceTrackBar->value());
        // Written as a double although the bar gives whole metres, because loading reads it with
        // GetDouble.
        data->SetDouble("FusionDistanceMeter", FusionDistanceTrackBar->value());
    } else {
        data->SetInteger("MaxFollowingDistance", MaxFollowingDistanceTrackBar->value());
        data->SetInteger("FusionDistance", FusionDistanceTrackBar->value());
    }
    data->SetBoolean("EnableCategorisation", EnableCategorisationCheckBox->isChecked());
    const bool autoSensitivity = AutoSensitivityCheckBox->isChecked();
    data->SetBoolean("BackgroundAutoSensitivity", autoSensitivity);
    // The box decides under which name the bar's number is stored, matching the choice made when
    // loading.
    data->SetInteger(autoSensitivity ? "BackgroundAutoSensitivityFactor" : "BackgroundSensitivity",
                     BackgroundAutoSensitivityTrackBar->value());
    data->SetInteger("FilledAreaRatioToReset", FilledAreaRatioTrackbar->value());
    data->SetInt64("MinTimeToTrackAFigureMs", MinTimeToTrackFigureTrackBar->value());
    const bool movingByCalib = SetMovingFactorByCalibCheckBox->isChecked();
    data->SetBoolean("SetMovingFactorByCalib", movingByCalib);
    if (movingByCalib)
        data->SetDouble("MeterToTrackAFigure", MovingFactorTrackFigureTrackBar->value());
    else
        data->SetInteger("MovingFactorToTrackAFigure", MovingFactorTrackFigureTrackBar->value());
    data->SetBoolean("EnableResetOnLightChange", LightChangeResetCheckBox->isChecked());
    // Left out while the reset is off; the next load then shows 50.
    if (LightChangeResetCheckBox->isChecked())
        data->SetInteger("ResetOnLightChangeSensitivity", LightChangeSensitivityTrackbar->value());
    data->SetString("TrackingResolution", TrackingResComboBox->currentText().toStdString());
    IQZDataPtr rules = data->SetNewQZData("RulesToTracking");
    // Each listed rule is written, unchecked ones as false, so the result says plainly that a rule
    // is off.
    for (int row = 0; row < RulesToTrackingCheckListBox->count(); ++row) {
        const QListWidgetItem* item = RulesToTrackingCheckListBox->item(row);
        rules->SetBoolean(RuleKey(item->text().toStdString()), item->checkState() == Qt::Checked);
    }
    IQZDataPtr vectors = data->SetNewQZData("CalibratorVectors");
    for (const TDirection& entry : Directions) {
        // GetPoint gives monitor pixels as the figure stands now, so an end moved by the operator
        // is saved where it was moved to.
        const QPoint a = PixelToVirtual(entry.Figure->GetPoint(0), kVirtualSize);
        const QPoint b = PixelToVirtual(entry.Figure->GetPoint(1), kVirtualSize);
        IQZDataPtr vector;
        vectors->AddNewQZData(vector);
        vector->SetInteger("X1", a.x());
        vector->SetInteger("Y1", a.y());
        vector->SetInteger("X2", b.x());
        vector->SetInteger("Y2", b.y());
        // Two points that coincide give no scale: 0 stands for "unknown".
        const double distance = std::hypot(double(b.x() - a.x()), double(b.y() - a.y()));
        // From (0, 0) to (30, 40) the distance is 50; a length of 200 cm gives 4 cm per virtual
        // pixel. LoadFromQZData does not read this number back: it takes the ends and "Cm", and
        // the scale is computed anew on each save.
        vector->SetDouble("CmPerVirtualPixel", distance > 0 ? std::fabs(entry.Cm / distance) : 0.0);
        vector->SetInteger("Cm", entry.Cm);
    }
}

// Figures and entries are cleared together, because the entries point at the paper's figures. The
// load gets an empty tree and not null, since null would return at once and leave the controls as
// they are.
void TQZTrackerSettingsFrame::RestoreDefaults() {
    VideoMonitor->GetPaper()->Clear();
    Directions.clear();
    LoadFromQZData(CreateQZData());
}

// ---------------------------------------------------------------------------------------------------------
// Paper

void TQZTrackerSettingsFrame::FigureDrawn(TQZPaperPoints* figure) {
    // A direction drawn by hand starts with a length of 0 until the operator enters one. A polygon
    // needs no entry, as saving reads it from the paper.
    if (auto* direction = dynamic_cast<TQZPaperDirection*>(figure)) {
        Directions.push_back({0, direction});
        UpdateDirectionControls();
    }
}

// The paper reports a selection here, with null when nothing is selected; the cast then fails and
// the mask button goes off. That button is meant for polygons, directions have their own.
void TQZTrackerSettingsFrame::PaperSelect(TQZPaperPoints* figure) {
    DeleteMaskButton->setEnabled(!ReadOnly && dynamic_cast<TQZPaperPolygon*>(figure) != nullptr);
    for (size_t i = 0; i < Directions.size(); ++i)
        if (figure && Directions[i].Figure == figure) {
            // Without the blockers, showing the stored length would run the handler that writes
            // lengths, and setting the index would make the paper select again from inside its own
            // selection call.
            const QSignalBlocker blockLength(DirLengthSpinEdit), blockIndex(ManualSelectSpinEdit);
            // ReadOnly is tested because the constructor's locking ran only once and would be
            // undone here.
            DirLengthSpinEdit->setEnabled(!ReadOnly);
            DeleteSelectedDirButton->setEnabled(!ReadOnly);
            DirLengthSpinEdit->setValue(Directions[i].Cm);
            ManualSelectSpinEdit->setValue(int(i));
        }
}

// Call this after Directions has changed. A maximum that falls below the shown index moves the
// box, and its handler then selects the entry at the new index: removing the last of three while 2
// is shown leads to 1.
void TQZTrackerSettingsFrame::UpdateDirectionControls() {
    const bool any = !Directions.empty();
    ManualSelectSpinEdit->setMaximum(std::max(0, int(Directions.size()) - 1));
    ManualSelectSpinEdit->setEnabled(any && !ReadOnly);
    // PaperSelect only ever adjusts these two for a selected direction, so they are switched off
    // here once none is left.
    if (!any) {
        DirLengthSpinEdit->setEnabled(false);
        DeleteSelectedDirButton->setEnabled(false);
    }
}

void TQZTrackerSettingsFrame::DeleteSelectedDirection() {
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    const auto found = std::find_if(Directions.begin(), Directions.end(),
                                    [&](const TDirection& entry) { return entry.Figure == paper->Selected; });
    // The selected figure may be a polygon, or there may be none; neither has an entry and nothing
    // is deleted.
    if (found == Directions.end()) return;
    // The pointer is copied out first, since erasing the entry invalidates the iterator. The entry
    // goes before the figure, so Directions never points at a deleted one.
    TQZPaperDirection* figure = found->Figure;
    Directions.erase(found);
    paper->Delete(figure);
    UpdateDirectionControls();
    VideoMonitor->update();
}

// ---------------------------------------------------------------------------------------------------------
// Video

void TQZTrackerSettingsFrame::UpdateTracker(const IQZVideoFramePtr& frame) {
    // Replaced with each frame. A null frame, or one without an entry of this tracker, sets it to
    // null, and PaintVideo then draws neither objects nor OSD.
    TrackerInfo = frame ? std::dynamic_pointer_cast<IQZTrackerInfo>(
                              frame->GetMotionInfos().GetInfoByID(TrackerDetectorID))
                        : nullptr;
    if (!TrackerInfo) return;
    StatusLabel->setText(QString::fromStdString("Status: " + std::string(" ") + TrackerInfo->GetStatus()));
    IQZDataPtr images = TrackerInfo->GetDebugImages();
    // A frame without debug images leaves the previous ones in place, so the chosen picture stays
    // visible until new ones arrive.
    if (!images || images->GetCount() == 0) return;
    std::vector<std::string> names;
    // Other kinds of data are left out here and in the loop below by the same test, which keeps
    // names and images in the same order.
    for (int32_t i = 0; i < images->GetCount(); ++i)
        if (images->GetDataTypeByIndex(i) == dtRawData) names.push_back(images->GetName(i));
    const bool newName = std::any_of(names.begin(), names.end(), [this](const std::string& name) {
        return std::find(DebugImageNames.begin(), DebugImageNames.end(), name) == DebugImageNames.end();
    });
    // The list is rebuilt only when a name appears that the previous set did not have, and not
    // with each frame, which would disturb an operator using it.
    if (newName) {
        const QString selected = ImageSelectCombo->currentText();
        const QSignalBlocker block(ImageSelectCombo);
        ImageSelectCombo->clear();
        ImageSelectCombo->addItem("None");
        for (const std::string& name : names)
            ImageSelectCombo->addItem(QString::fromStdString(name));
        // If the chosen name is gone, findText gives -1 and the line below turns that into 0,
        // which is "None".
        ImageSelectCombo->setCurrentIndex(ImageSelectCombo->findText(selected));
        // The picture shown follows the chosen name, not its old position in the list.
        SelectedImage = std::max(ImageSelectCombo->currentIndex(), 0);
    }
    // The two vectors run in parallel: entry i of one belongs to entry i of the other, so they are
    // cleared and filled together.
    DebugImages.clear();
    DebugImageNames.clear();
    for (int32_t i = 0; i < images->GetCount(); ++i) {
        if (images->GetDataTypeByIndex(i) != dtRawData) continue;
        IQZImagePtr image;
        try {
            image = CreateQZImageFromQZMem(images->GetRawDataByIndex(i));
            // Converted, so that four bytes per pixel are really there to read.
            image->SetPixelFormat(2);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            image = nullptr; // kept as a gap, so the list's positions still match the names
        } catch (const kcr::LibraryError& error) {
            // The library's own failure, where its translation is not installed: its message is ours to free.
            kcr::D_Free(error.message);
            DebugPrint("Error in UpdateTracker: debug image \"" + images->GetName(i) + "\" does not load");
            image = nullptr;
        } catch (...) {
            DebugPrint("Error in UpdateTracker: debug image \"" + images->GetName(i) + "\" does not load");
            image = nullptr;
        }
        // Also reached with a null image. DrawDebugImage skips such a gap, while the images behind
        // it keep their numbers.
        DebugImages.push_back(image);
        DebugImageNames.push_back(images->GetName(i));
    }
    VideoMonitor->update();
}

// Turns the chosen debug image into a texture, coloured where the image is set and transparent
// elsewhere, and stretches it over the picture. The texture is made anew on each call, and the
// render states changed for it are put back at the end.
void TQZTrackerSettingsFrame::DrawDebugImage(TQZDirectX* directX) {
    // SelectedImage counts from 1, with 0 for "None". If 3 is selected and only two images are
    // held, nothing is drawn.
    if (SelectedImage < 1 || int(DebugImages.size()) < SelectedImage || !QZDirectXResources) return;
    const IQZImagePtr& image = DebugImages[size_t(SelectedImage - 1)];
    // UpdateTracker converts images to this format; the loop below steps four bytes per pixel and
    // would read past a row in a narrower one.
    if (!image || image->GetPixelFormat() != 2) return;
    const int32_t width = image->GetDxInPixels(), height = image->GetDyInPixels();
    if (width <= 0 || height <= 0) return;
    if (m_debugTexture >= 0) QZDirectXResources->ReleaseTexture(m_debugTexture);
    // Reset right after the release, so that an exception from CreateTexture cannot leave a number
    // behind that would be released a second time, here or in the destructor.
    m_debugTexture = -1;
    QZDirectXResources->CreateTexture(directX, uint32_t(width), uint32_t(height), 1, 0, D3DFMT_A8R8G8B8,
                                      D3DPOOL_MANAGED, m_debugTexture);
    TQZDirectXTexture* texture =
        m_debugTexture >= 0 ? QZDirectXResources->GetTexture(m_debugTexture) : nullptr;
    if (!texture || !texture->Texture) return;
    TQZLockedRect locked;
    if (texture->Texture->LockRect(0, locked) != D3D_OK || !locked.Bits) return;
    // The texture's level may differ in size from the image, so only the part present in both is
    // copied.
    const int32_t rows = std::min<int32_t>(height, int32_t(texture->Texture->LevelHeight(0)));
    const int32_t columns = std::min<int32_t>(width, int32_t(texture->Texture->LevelWidth(0)));
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* pixels = image->GetPtrOfPixelRow(y);
        // Rows are stepped by the pitch reported by the lock, which may be larger than the width
        // times four.
        auto* texels = reinterpret_cast<uint32_t*>(locked.Bits + ptrdiff_t(y) * locked.Pitch);
        // The first of a pixel's four bytes decides: 0 gives a fully transparent texel, any other
        // value the debug colour.
        for (int32_t x = 0; x < columns; ++x)
            texels[x] = pixels[size_t(x) * 4] ? kDebugTexel : 0;
    }
    // Unlocked before it is drawn; Direct3D does not allow drawing with a locked texture.
    texture->Texture->UnlockRect(0);
    // Without filtering the enlarged pixels keep hard edges, so the operator sees exactly which
    // ones are set.
    directX->SetLinearFiltering(false);
    directX->SetAlphaBlending(true);
    directX->SetTexture(m_debugTexture);
    const TQZRect client = VideoMonitor->ClientRect();
    directX->DrawQuad({float(client.Left), float(client.Top), float(client.Right), float(client.Bottom)},
                      kDebugModulation);
    // The texture and both states go back to what the drawing after this expects; PaintVideo
    // repeats the two states when an exception skips these lines.
    directX->SetTexture(-1);
    directX->SetLinearFiltering(true);
    directX->SetAlphaBlending(false);
}

// Draws in layers: the debug image first, then the tracker's objects, then the OSD text, so that
// the later ones stay readable on top.
void TQZTrackerSettingsFrame::PaintVideo(TQZDirectX* directX) {
    if (!directX) return;
    try {
        DrawDebugImage(directX);
    } catch (const std::exception& e) {
        // The exception may have come between setting the states and putting them back. They are
        // restored here, and the tracker's own drawing still follows.
        directX->SetLinearFiltering(true);
        directX->SetAlphaBlending(false);
        DebugPrintProcException(e);
    }
    if (!TrackerInfo) return;
    const TQZRect client = VideoMonitor->ClientRect();
    // The objects are drawn over the whole client area, with {0, 0, 1, 1} as the zoom.
    const TQZFloatRect rect{float(client.Left), float(client.Top), float(client.Right), float(client.Bottom)};
    if (ShowInfosCheckBox->isChecked())
        TrackerInfo->RenderObjects(directX, CreateRenderDataWithZoom(rect, {0, 0, 1, 1}, false));
    if (ShowOSDCheckBox->isChecked()) directX->DrawLabel(TrackerInfo->GetOSD(), client, 0, true);
}

#include "moc_QZTrackerSettingsFrame.cpp"
