/*
 * Builds a tabbed settings page over live video and turns a stored configuration record into
 * controls and drawn figures and back again. Paper group 0 holds the perspective figure, which
 * carries the vehicle category boxes and the speed measure line as named calibration objects;
 * group 1 holds the shoulder mask. LoadConfig fills both and GetEditedConfig reads them back. In
 * between, the Calibrate and Visible buttons choose what is edited and shown. The drawing mode,
 * the active group and the shoulder's Calibrate button describe one state and have to change
 * together. A timer pulses the "Paused" text while monitoring is paused.
 */
#include "alarms/QZAlarmBaseFrames.h"
#include "foundation/QZDataRead.h"
#include "alarms/QZAlarmTrafficFrame.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "alarms/QZAlarmDetectorFrames.h"
#include "alarms/QZAlarmSpeedAndCountFrame.h"
#include "alarms/QZAlarmStoredValues.h"
#include "analytics/QZPaperPerspectiveDirection.h"
#include "analytics/QZVideoMonitor.h"
#include "analytics/QZVirtualPaper.h"
#include "platform/gl/QZGLFont.h"
#include "uikit/QZDialogs.h"
#include "video/QZDirectX.h"

namespace {

using namespace qzalarmvalues;

// The button has no parent yet; it gets its place when a row is built from it. Being checkable, it
// holds the on or off state that the click handlers read back with isChecked().
QToolButton* Toggle(const QString& name, const char* caption) {
    auto* button = new QToolButton();
    button->setObjectName(name);
    button->setText(caption);
    button->setCheckable(true);
    return button;
}

// Replaces a missing sub-record by an empty one, so that a caller can pass on a record in every
// case.
IQZDataPtr Record(const IQZDataPtr& data) {
    return data ? data : CreateQZData();
}

} // namespace

// The name under which a calibration object is kept on the figure; saving and loading look it up
// by the same text, so load and save must agree on it. An index outside 0 to 3 gives an empty
// string, not a read past the table.
const char* TQZAlarmDetectorTrafficSettingsFrame::ObjectName(int index) {
    static const char* const names[] = {"A", "B", "C1", "M"};
    return index >= 0 && index < 4 ? names[index] : "";
}

// The order matters: paper limits and groups first, then the controls, then their handlers, and
// Finish after all of these. The starting states are taken from the controls only after Finish.
TQZAlarmDetectorTrafficSettingsFrame::TQZAlarmDetectorTrafficSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmCameraVideoSettingsFrame(args) {
    TQZPaintPaperOptions* options = VideoMonitor->GetPaintPaperOptions();
    options->EnablePaintPaper = true;
    options->SetPaintPaperMode(pmPersDirection);
    options->SetMaxPaintObject(2);
    VideoMonitor->PopUpMenuEnabled = true;
    VideoMonitor->OnCreateWnd = nullptr; // the raw picture, without the camera's image processing
    TQZVirtualPaper* paper = Paper();
    // One polygon and one perspective figure are enough, since the rest of the page asks just for
    // GetPolygon(0) and for the first figure of its class.
    paper->SetModeLimit(pmPolygon, 1);
    paper->SetModeLimit(pmPersDirection, 1);
    paper->AddGroup(); // group 1: the shoulder
    paper->SetActiveGroup(0, false);
    paper->FillAllPolygons = true;
    DeleteButton->setText("Delete mask");
    ShowDetectorInfo->setText("&Show Detector Info");
    ShutdownAtLowBrightness->setText("Shutdown at low &brightness");

    Tabs = new QTabWidget(this);
    Tabs->setObjectName("Tabs");
    Body->addWidget(Tabs);
    // The layout is installed on the new page at once, because NewBar finds it again through
    // page->layout(). The order of these calls fixes the tab indexes, and
    // UpdateCalibrationControls addresses the Categorization page as index 1.
    auto page = [this](const char* caption, QVBoxLayout** body) {
        auto* widget = new QWidget(Tabs);
        *body = new QVBoxLayout(widget);
        Tabs->addTab(widget, caption);
        return widget;
    };
    QVBoxLayout *basic, *categories, *wrong, *shoulder, *events;
    QWidget* basicPage = page("Basic", &basic);
    TimeWindowTrackBar = NewBar(basicPage, "TimeWindow", "Time window (min)", 1, 60);
    // All five button pairs are made before the other pages exist because they end up on three
    // different tabs: the measure line on Basic, the categories on Categorization and the shoulder
    // on its own page.
    for (int i = 0; i < 5; ++i) {
        const QString prefix = i == kMeasure ? "Measure" : i == kShoulder ? "Shoulder" : ObjectName(i);
        Calibrate[i] = Toggle(prefix + "Calibrate", "Calibrate");
        Visible[i] = Toggle(prefix + "Visible", "Visible");
    }
    CategoryLabels[kMeasure] = new QLabel("Speed measure line:");
    AddAlarmWidgetRow(basicPage, basic, {CategoryLabels[kMeasure], Calibrate[kMeasure], Visible[kMeasure]});
    // The empty "()" is the place where UpdateTrackBarLabel writes the position, so a value of 8
    // reads "(8)".
    MinMeasurePointsTrackBar =
        NewBar(basicPage, "MinMeasurePoints", "Minimum measure points to estimate speed ()", 3, 20);
    StoppedVehicle = new QCheckBox("Enable stopped vehicle detection");
    StoppedVehicle->setObjectName("StoppedVehicle");
    Crossing = new QCheckBox("Enable crossing detection");
    Crossing->setObjectName("Crossing");
    AddAlarmWidgetRow(basicPage, basic, {StoppedVehicle});
    AddAlarmWidgetRow(basicPage, basic, {Crossing});

    QWidget* categoriesPage = page("Categorization", &categories);
    EnableCategorisation = new QCheckBox("Enable categorisation");
    EnableCategorisation->setObjectName("EnableCategorisation");
    AddAlarmWidgetRow(categoriesPage, categories, {EnableCategorisation});
    const char* const captions[] = {"Vehicle category A:", "Vehicle category B:", "Vehicle category C1:"};
    for (int i = 0; i < 3; ++i) {
        CategoryLabels[i] = new QLabel(captions[i]);
        AddAlarmWidgetRow(categoriesPage, categories, {CategoryLabels[i], Calibrate[i], Visible[i]});
    }

    QWidget* wrongPage = page("Wrong direction", &wrong);
    WrongDirectionEnabled = new QCheckBox("&Enable wrong direction detection");
    WrongDirectionEnabled->setObjectName("WrongDirectionEnabled");
    AddAlarmWidgetRow(wrongPage, wrong, {WrongDirectionEnabled});
    WrongDirectionTrackBar = NewBar(wrongPage, "WrongDirection", "Wrong Direction threshold (°)", 0, 180);
    ViolationTimeTrackBar = NewBar(wrongPage, "ViolationTime", "Violation time (ms)", 0, 3000);
    AutoMeterLimit = new QCheckBox("Auto meter limit");
    AutoMeterLimit->setObjectName("AutoMeterLimit");
    MeterLimitLabel = new QLabel("Meter limit (m):");
    MeterLimit = NewAlarmDoubleSpin("MeterLimit", 300, 5);
    AddAlarmWidgetRow(wrongPage, wrong, {AutoMeterLimit, MeterLimitLabel, MeterLimit});

    QWidget* shoulderPage = page("Shoulder", &shoulder);
    ShoulderEnabled = new QCheckBox("Enable detecting of passing vehicles in shoulder");
    ShoulderEnabled->setObjectName("ShoulderEnabled");
    AddAlarmWidgetRow(shoulderPage, shoulder, {ShoulderEnabled, Calibrate[kShoulder], Visible[kShoulder]});
    SendStopped = new QCheckBox("Send stopped event");
    SendStopped->setObjectName("SendStopped");
    SendPassing = new QCheckBox("Send passing event");
    SendPassing->setObjectName("SendPassing");
    SendWrongDirection = new QCheckBox("Send wrong direction event");
    SendWrongDirection->setObjectName("SendWrongDirection");
    for (QCheckBox* box : {SendStopped, SendPassing, SendWrongDirection})
        AddAlarmWidgetRow(shoulderPage, shoulder, {box});

    QWidget* eventsPage = page("Events", &events);
    events->addWidget(new QLabel("Average speed limits (km/h)", eventsPage));
    AvgSpeedLow = NewAlarmDoubleSpin("AvgSpeedLow", 300, 1);
    AvgSpeedHigh = NewAlarmDoubleSpin("AvgSpeedHigh", 300, 1);
    AddAlarmWidgetRow(eventsPage, events,
                      {new QLabel("Low:"), AvgSpeedLow, new QLabel("High:"), AvgSpeedHigh});
    events->addWidget(new QLabel("Object count limits:", eventsPage));
    CountLow = NewAlarmSpin("CountLow", 1000000);
    CountHigh = NewAlarmSpin("CountHigh", 1000000);
    AddAlarmWidgetRow(eventsPage, events, {new QLabel("Low:"), CountLow, new QLabel("High:"), CountHigh});
    SendVehiclePassed = new QCheckBox("Send Vehicle Passed Event");
    SendVehiclePassed->setObjectName("SendVehiclePassed");
    AddAlarmWidgetRow(eventsPage, events, {SendVehiclePassed});
    for (QVBoxLayout* body : {basic, categories, wrong, shoulder, events})
        body->addStretch();

    PauseMonitoring = Toggle("PauseMonitoring", "&Pause monitoring");
    AddAlarmWidgetRow(this, Body, {PauseMonitoring});
    PausedTimer = new QTimer(this);
    PausedTimer->setInterval(10);
    connect(PausedTimer, &QTimer::timeout, this, [this] { PausedTimerTimer(); });
    // Uses toggled, so the video's pause flag follows the button however it changes. The timer
    // runs only while paused; the phase is not reset, so the next pause goes on from where the
    // pulse stopped.
    connect(PauseMonitoring, &QToolButton::toggled, this, [this](bool on) {
        VideoMonitor->Pause = on;
        if (on)
            PausedTimer->start();
        else
            PausedTimer->stop();
        VideoMonitor->update();
    });

    // Qt emits clicked for the user's clicks but not for setChecked. Code that changes one of
    // these buttons itself therefore calls CalibrateClick or VisibleClick afterwards when the
    // figure has to follow.
    for (int i = 0; i < 5; ++i) {
        connect(Calibrate[i], &QToolButton::clicked, this, [this, i] { CalibrateClick(i); });
        connect(Visible[i], &QToolButton::clicked, this, [this, i] { VisibleClick(i); });
    }
    connect(ShoulderEnabled, &QCheckBox::clicked, this, [this] { ShoulderEnabledClick(); });
    // Runs when the box is switched either way and leaves every category neither edited nor shown.
    // Calibrate has to be released first: CalibrateClick restores the remembered Visible state,
    // which may be on, and the second test then clears it. In the reverse order a category could
    // come back visible.
    connect(EnableCategorisation, &QCheckBox::clicked, this, [this] {
        for (int i = kA; i <= kC1; ++i) {
            if (Calibrate[i]->isChecked()) {
                Calibrate[i]->setChecked(false);
                CalibrateClick(i);
            }
            if (Visible[i]->isChecked()) {
                Visible[i]->setChecked(false);
                VisibleClick(i);
            }
        }
    });
    // Uses toggled, not clicked, so that setChecked during a load also updates which controls are
    // enabled.
    for (QCheckBox* box : {EnableCategorisation, WrongDirectionEnabled, AutoMeterLimit, ShoulderEnabled})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] {
        if (!Confirm("Are you sure to delete mask ?", mbYes, mbYesNo, mrYes)) return;
        Paper()->FinishDrawnFigure(); // the mask still being drawn is the one the button deletes
        Paper()->DeleteSelected();
        // Only the button states are reset here; setChecked emits no clicked, so neither
        // CalibrateClick nor VisibleClick runs.
        for (int i = kA; i <= kMeasure; ++i) {
            Calibrate[i]->setChecked(false);
            Visible[i]->setChecked(true);
        }
        UpdateCalibrationControls();
        VideoMonitor->update();
    });
    // A new perspective figure opens the controls that depend on it, while a new polygon gets the
    // shoulder colours. Those are the same fill constants that SetShoulderFill puts back when the
    // mask is shown again.
    paper->OnAdd = [this](TQZVirtualPaper*, TQZPaperPoints* figure) {
        if (dynamic_cast<TQZPaperPerspctivedDirection*>(figure)) {
            UpdateCalibrationControls();
        } else if (auto* polygon = dynamic_cast<TQZPaperPolygon*>(figure)) {
            polygon->FillColour = kShoulderFillColour;
            polygon->OutlineColour = kShoulderOutlineColour;
            polygon->InactiveFillColour = kShoulderInactiveFillColour;
            polygon->InactiveOutlineColour = kShoulderInactiveOutlineColour;
        }
    };
    paper->OnSelect = [this](TQZVirtualPaper*, TQZPaperPoints* figure) {
        DeleteButton->setEnabled(figure != nullptr && !ReadOnly);
        UpdateCalibrationControls();
    };

    // The kind's construction after the video: controls, load, the remembered "Visible" states.
    UpdateCalibrationControls();
    Finish();
    for (int i = 0; i < 5; ++i)
        m_remembered[i] = Visible[i]->isChecked();
    BindGroupChange(true);
    m_phase = 0;
    m_rising = true;
    Tabs->setCurrentIndex(0);
    Paper()->Select(nullptr);
    // A slider emits no valueChanged when it is set to the value it already has, so its label
    // would keep the bare caption. For example, a stored window of 60 s gives 1, the value the
    // range 1 to 60 has already forced on the bar. Each label is therefore written once here.
    for (QSlider* bar :
         {TimeWindowTrackBar, MinMeasurePointsTrackBar, WrongDirectionTrackBar, ViolationTimeTrackBar})
        UpdateTrackBarLabel(this, bar);
    // Needed even though toggled is connected: a box whose loaded state equals its initial one
    // emits nothing.
    UpdateEnabling();
    // Until this is set GroupChanged ignores what the paper reports, so construction cannot press
    // or release the shoulder's Calibrate button.
    m_loaded = true;
}

TQZAlarmDetectorTrafficSettingsFrame::~TQZAlarmDetectorTrafficSettingsFrame() {
    // The timer's handler asks the video monitor to repaint, so it is stopped before the rest of
    // the page is taken down.
    PausedTimer->stop();
    if (TQZVirtualPaper* paper = Paper()) {
        paper->OnGroupChange = nullptr;
        paper->OnAdd = nullptr;
    }
}

// Names a class further up than the direct base TQZAlarmCameraVideoSettingsFrame, so a DoShow of
// that direct base is passed over. This goes with the OnCreateWnd cleared in the constructor;
// calling the direct base here would change what is shown.
void TQZAlarmDetectorTrafficSettingsFrame::DoShow() {
    TQZAlarmOnBoardCameraDetectorSettingsFrame::DoShow();
}

// Makes a labelled slider row on a page that already has its vertical layout. The two object names
// must share the same stem with the endings "Label" and "TrackBar": UpdateTrackBarLabel pairs them
// that way, and UpdateEnabling finds two of the labels by name.
QSlider* TQZAlarmDetectorTrafficSettingsFrame::NewBar(QWidget* page, const char* name, const char* caption,
                                                      int minimum, int maximum) {
    auto* label = new QLabel(caption);
    label->setObjectName(QString(name) + "Label");
    label->setMinimumWidth(200);
    auto* bar = new QSlider(Qt::Horizontal);
    bar->setObjectName(QString(name) + "TrackBar");
    bar->setRange(minimum, maximum);
    QWidget* row = AddAlarmWidgetRow(page, static_cast<QVBoxLayout*>(page->layout()), {label, bar});
    // The slider takes the width left over; the label keeps its minimum of 200, which lines up the
    // rows.
    static_cast<QHBoxLayout*>(row->layout())->setStretchFactor(bar, 1);
    connect(bar, &QSlider::valueChanged, this, [this, bar] { UpdateTrackBarLabel(this, bar); });
    return bar;
}

TQZPaperPerspctivedDirection* TQZAlarmDetectorTrafficSettingsFrame::Figure() const {
    return Paper()->GetItemOfClass<TQZPaperPerspctivedDirection>(0);
}

// Derives the enabled state of the dependent controls from the four check boxes, without changing
// any value. It can run at any time and any number of times.
void TQZAlarmDetectorTrafficSettingsFrame::UpdateEnabling() {
    const bool categories = EnableCategorisation->isChecked();
    for (int i = kA; i <= kC1; ++i) {
        CategoryLabels[i]->setEnabled(categories);
        Calibrate[i]->setEnabled(categories);
        Visible[i]->setEnabled(categories);
    }
    const bool wrong = WrongDirectionEnabled->isChecked();
    for (QWidget* widget :
         std::initializer_list<QWidget*>{WrongDirectionTrackBar, ViolationTimeTrackBar, AutoMeterLimit})
        widget->setEnabled(wrong);
    for (const char* name : {"WrongDirectionLabel", "ViolationTimeLabel"})
        if (auto* label = findChild<QLabel*>(name)) label->setEnabled(wrong);
    // The limit can be typed only while the automatic one is off.
    MeterLimitLabel->setEnabled(!AutoMeterLimit->isChecked());
    MeterLimit->setEnabled(!AutoMeterLimit->isChecked());
    const bool shoulder = ShoulderEnabled->isChecked();
    for (QWidget* widget : std::initializer_list<QWidget*>{Calibrate[kShoulder], Visible[kShoulder],
                                                           SendStopped, SendPassing, SendWrongDirection})
        widget->setEnabled(shoulder);
}

// Category boxes and the measure line live on the perspective figure, so without one there is
// nothing to calibrate: the Categorization tab is hidden and the measure line's buttons are
// disabled. To be called after anything that adds or removes the figure.
void TQZAlarmDetectorTrafficSettingsFrame::UpdateCalibrationControls() {
    const bool on = Paper()->GetCount() > 0 && Figure() != nullptr;
    Tabs->setTabVisible(1, on);
    Calibrate[kMeasure]->setEnabled(on);
    Visible[kMeasure]->setEnabled(on);
}

void TQZAlarmDetectorTrafficSettingsFrame::SetCalibrationEditing(const std::string& name, bool resizable,
                                                                 bool showLabel, bool on) {
    TQZPaperPerspctivedDirection* figure = Figure();
    if (Paper()->GetCount() == 0 || !figure) return;
    // The object is created at its first calibration and stays on the figure when editing ends.
    // GetEditedConfig writes only objects that exist, so a category that was never calibrated or
    // loaded gets no key in the record.
    if (on && !figure->FindCalibrationObject(name)) figure->AddCalibrationObject(name, resizable, showLabel);
    figure->SetCalibrationObjectActive(name, on);
    VideoMonitor->update();
}

void TQZAlarmDetectorTrafficSettingsFrame::SetCalibrationVisible(const std::string& name, bool on) {
    if (TQZPaperPerspctivedDirection* figure = Figure()) {
        figure->SetCalibrationObjectVisible(name, on);
        VideoMonitor->update();
    }
}

// Keeps at most one calibration object in editing. With A pressed, a click on B comes here and
// releases A through CalibrateClick, which calls this method again. Without m_releasing that inner
// call would find B checked and release the button just pressed.
void TQZAlarmDetectorTrafficSettingsFrame::ReleaseOtherCalibrateButtons(QAbstractButton* button) {
    if (m_releasing) return;
    m_releasing = true;
    for (int i = kA; i <= kMeasure; ++i)
        if (Calibrate[i] != button && Calibrate[i]->isChecked()) {
            // Unchecked before the call because CalibrateClick reads the new state from the
            // button.
            Calibrate[i]->setChecked(false);
            CalibrateClick(i);
        }
    m_releasing = false;
}

// Applies the button's current state, so the button must be set before the call. Pressing
// remembers Visible and forces it on, since what is edited must be seen; releasing restores it.
// With Visible off, pressing shows the object and releasing hides it again.
void TQZAlarmDetectorTrafficSettingsFrame::CalibrateClick(int index) {
    if (index == kShoulder) {
        // This method switches the group itself, so the paper's group handler is detached
        // meanwhile and does not answer the change. It is attached again on both ways out, also
        // when a call throws.
        BindGroupChange(false);
        try {
            const bool on = Calibrate[kShoulder]->isChecked();
            // Mode and group go in pairs: polygons are drawn in group 1, the perspective figure in
            // group 0. Changing just one of them would put a new figure into the wrong group.
            VideoMonitor->GetPaintPaperOptions()->SetPaintPaperMode(on ? pmPolygon : pmPersDirection);
            Paper()->SetActiveGroup(on ? 1 : 0, true);
            if (on) {
                m_remembered[kShoulder] = Visible[kShoulder]->isChecked();
                Visible[kShoulder]->setChecked(true);
            } else {
                Visible[kShoulder]->setChecked(m_remembered[kShoulder]);
            }
            VisibleClick(kShoulder);
        } catch (...) {
            BindGroupChange(true);
            throw;
        }
        BindGroupChange(true);
        return;
    }
    const bool on = Calibrate[index]->isChecked();
    SetCalibrationEditing(ObjectName(index), index != kMeasure, true, on);
    if (on) {
        m_remembered[index] = Visible[index]->isChecked();
        Visible[index]->setChecked(true);
    } else {
        Visible[index]->setChecked(m_remembered[index]);
    }
    VisibleClick(index);
    ReleaseOtherCalibrateButtons(Calibrate[index]);
}

void TQZAlarmDetectorTrafficSettingsFrame::VisibleClick(int index) {
    if (index == kShoulder)
        SetShoulderFill(Visible[kShoulder]->isChecked());
    else
        SetCalibrationVisible(ObjectName(index), Visible[index]->isChecked());
}

// Hides or shows the mask by its two fill colours alone; the outline colours given in OnAdd stay
// as they are. Without a polygon only the repaint happens.
void TQZAlarmDetectorTrafficSettingsFrame::SetShoulderFill(bool on) {
    if (TQZPaperPolygon* polygon = Paper()->GetPolygon(0)) {
        polygon->FillColour = on ? kShoulderFillColour : 0;
        polygon->InactiveFillColour = on ? kShoulderInactiveFillColour : 0;
    }
    VideoMonitor->update();
}

// Whichever way the box is clicked, drawing goes back to the perspective figure in group 0. The
// Calibrate button is released by setChecked alone, so CalibrateClick does not run and the mode
// and group are set here; the fill follows the box.
void TQZAlarmDetectorTrafficSettingsFrame::ShoulderEnabledClick() {
    Calibrate[kShoulder]->setChecked(false);
    SetShoulderFill(ShoulderEnabled->isChecked());
    BindGroupChange(false);
    VideoMonitor->GetPaintPaperOptions()->SetPaintPaperMode(pmPersDirection);
    Paper()->SetActiveGroup(0, true);
    BindGroupChange(true);
}

void TQZAlarmDetectorTrafficSettingsFrame::BindGroupChange(bool bind) {
    if (bind)
        Paper()->OnGroupChange = [this](TQZVirtualPaper*, int32_t group) { GroupChanged(group); };
    else
        Paper()->OnGroupChange = nullptr;
}

// Follows a group change that starts in the paper. If group 1 becomes active while the shoulder's
// Calibrate is up, the button is pressed and its click carried out; going back to group 0 releases
// it. When button and group already agree, nothing happens.
void TQZAlarmDetectorTrafficSettingsFrame::GroupChanged(int32_t group) {
    if (!m_loaded) return;
    if (group != 0 && !Calibrate[kShoulder]->isChecked()) {
        Calibrate[kShoulder]->setChecked(true);
        CalibrateClick(kShoulder);
    } else if (group == 0 && Calibrate[kShoulder]->isChecked()) {
        Calibrate[kShoulder]->setChecked(false);
        CalibrateClick(kShoulder);
    }
}

// Moves the phase up and down between 0 and 1. At 0.015 a step it takes 67 steps from one end to
// the other (67 × 0.015 = 1.005, cut to 1), about 0.67 s at the 10 ms interval, so a full pulse
// lasts roughly 1.3 s.
void TQZAlarmDetectorTrafficSettingsFrame::PausedTimerTimer() {
    if (m_rising) {
        m_phase += 0.015;
        if (m_phase >= 1) {
            m_phase = 1;
            m_rising = false;
        }
    } else {
        m_phase -= 0.015;
        if (m_phase <= 0) {
            m_phase = 0;
            m_rising = true;
        }
    }
    VideoMonitor->update();
}

// Maps the phase to 0 to 255: 0.5 gives 127.5, which rounds half to even to 128.
uint8_t TQZAlarmDetectorTrafficSettingsFrame::PausedAlpha() const {
    return uint8_t(std::clamp(RoundEven(m_phase * 255), 0, 255));
}

void TQZAlarmDetectorTrafficSettingsFrame::PaintDetectorInfo(TQZDirectX* directX) {
    Video->PaintKeptMotionInfo(directX);
    if (!VideoMonitor->Pause || !directX || !directX->GetDevice()) return;
    // The font belongs to one device, so it is kept between paints and made again only when the
    // device has changed. If creation fails the pointer stays empty, no text is drawn and the next
    // paint tries again.
    if (!m_pausedFont || m_pausedFontDevice != directX->GetDevice()) {
        TQZGLFont::Description description;
        description.Height = 24;
        description.FaceName = QApplication::font().family().toStdString();
        m_pausedFont.reset();
        if (TQZGLFont::Create(directX->GetDevice(), description, m_pausedFont) < 0) m_pausedFont.reset();
        m_pausedFontDevice = directX->GetDevice();
    }
    if (!m_pausedFont) return;
    TQZRect rect = VideoMonitor->ClientRect();
    // White with the pulse in the top byte: an alpha of 128 gives 0x80FFFFFF.
    const uint32_t colour = (uint32_t(PausedAlpha()) << 24) | 0x00FFFFFF;
    m_pausedFont->DrawText("Paused", rect, qzgl::DT_CENTER | qzgl::DT_VCENTER | qzgl::DT_SINGLELINE, colour);
}

// The figure is loaded first because the category boxes and the measure line are attached to it
// further down; without a figure those keys are skipped. Missing values take the defaults given at
// each call, and the sliders cut values to their ranges.
void TQZAlarmDetectorTrafficSettingsFrame::LoadConfig(const IQZDataPtr& config) {
    TQZPaperPerspctivedDirection* figure = nullptr;
    if (const IQZDataPtr areas = FindQZData(config, "Areas");
        areas && areas->GetCount() > 0 && areas->GetDataTypeByIndex(0) == dtQZData)
        figure = Paper()->AddPerspectiveDirectionFromQZData(areas->GetQZDataByIndex(0));
    // Stored in seconds, shown in whole minutes: the default 900 gives 15. The division drops the
    // remainder, so 100 s shows as 1 and is saved as 60, and 7200 s is cut to the bar's maximum of
    // 60 minutes.
    TimeWindowTrackBar->setValue(IntegerOr(config, "TimeWindowInSec", 900) / 60);
    StoppedVehicle->setChecked(BooleanOr(config, "StoppedVehicleDetectionEnabled", false));
    ShutdownAtLowBrightness->setChecked(BooleanOr(config, "ShutdownAtLowBrightness", false));
    Crossing->setChecked(BooleanOr(config, "CrossingDetectionEnabled", true));
    SendVehiclePassed->setChecked(BooleanOr(config, "SendVehiclePassedEvent", true));
    MinMeasurePointsTrackBar->setValue(IntegerOr(config, "MinMeasurePointsToEstimateSpeed", 8));
    EnableCategorisation->setChecked(BooleanOr(config, "EnableCategorisation", false));
    AvgSpeedLow->setValue(NumberOr(config, "AvgSpeedKmPerHLowLimit", 0.0));
    AvgSpeedHigh->setValue(NumberOr(config, "AvgSpeedKmPerHHighLimit", 0.0));
    CountLow->setValue(IntegerOr(config, "CountLowLimit", 0));
    CountHigh->setValue(IntegerOr(config, "CountHighLimit", 0));

    if (const IQZDataPtr shoulder = FindQZData(config, "Shoulder")) {
        ShoulderEnabled->setChecked(BooleanOr(shoulder, "Enabled", false));
        SendStopped->setChecked(BooleanOr(shoulder, "SendStoppedEvent", true));
        SendPassing->setChecked(BooleanOr(shoulder, "SendPassingEvent", false));
        SendWrongDirection->setChecked(BooleanOr(shoulder, "SendWrongDirectionEvent", true));
        Visible[kShoulder]->setChecked(true);
        // The polygons are loaded with group 1 active so that they belong to the shoulder. Group 0
        // is made active again even if loading throws, since the perspective figure is drawn
        // there.
        Paper()->SetActiveGroup(1, false);
        try {
            Paper()->LoadPolygonsFromQZData(FindQZData(shoulder, "Areas"));
        } catch (...) {
            Paper()->SetActiveGroup(0, false);
            throw;
        }
        Paper()->SetActiveGroup(0, false);
    }

    if (figure) {
        const char* const keys[] = {"CategoryA", "CategoryB", "CategoryC1"};
        for (int i = kA; i <= kC1; ++i)
            if (const IQZDataPtr category = FindQZData(config, keys[i])) {
                // An object that the figure already has under this name is reused, so that loading
                // does not add a second one.
                TQZCalibrationObject* object = figure->FindCalibrationObject(ObjectName(i));
                if (!object) object = figure->AddCalibrationObject(ObjectName(i), true, true);
                Visible[i]->setChecked(true);
                object->LoadLinesFromQZData(Record(FindQZData(category, "Line0")),
                                            Record(FindQZData(category, "Line1")));
            }
        if (const IQZDataPtr line = FindQZData(config, "SpeedMeasureLine")) {
            TQZCalibrationObject* object = figure->FindCalibrationObject("M");
            if (!object) object = figure->AddCalibrationObject("M", false, false);
            Visible[kMeasure]->setChecked(true);
            object->LoadMeasureLineFromQZData(line);
        }
    }

    WrongDirectionEnabled->setChecked(BooleanOr(config, "WrongDirectionDetectionEnabled", false));
    const IQZDataPtr wrong = FindQZData(config, "WrongDirection");
    AutoMeterLimit->setChecked(BooleanOr(wrong, "AutoMeterLimit", true));
    const double meterLimit = NumberOr(wrong, "MeterLimit", 0.0);
    MeterLimit->setValue(meterLimit);
    // The bar holds whole degrees, so a stored fraction is rounded half to even: 12.5 becomes 12
    // and is saved as 12.
    WrongDirectionTrackBar->setValue(RoundEven(NumberOr(wrong, "Max_delta_deg", 15.0)));
    ViolationTimeTrackBar->setValue(IntegerOr(wrong, "Violation_time", 800));
    // A manual limit of zero counts as not set. With AutoMeterLimit stored as false and no
    // MeterLimit, the limit reads 0 and the automatic limit is switched on; a limit of 0.5 leaves
    // it off. This has to come after both values are read.
    if (!AutoMeterLimit->isChecked() && std::fabs(meterLimit) < 0.0001) AutoMeterLimit->setChecked(true);
}

// Builds a new record from the controls and the paper, with the keys and units LoadConfig reads.
// "Areas" is always written and stays empty without a figure, which LoadConfig accepts.
IQZDataPtr TQZAlarmDetectorTrafficSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    IQZDataPtr areas = config->SetNewQZData("Areas");
    TQZPaperPerspctivedDirection* figure = Figure();
    if (figure) areas->AddQZData(figure->SaveToQZData());
    config->SetInteger("TimeWindowInSec", TimeWindowTrackBar->value() * 60);
    config->SetBoolean("StoppedVehicleDetectionEnabled", StoppedVehicle->isChecked());
    config->SetBoolean("ShutdownAtLowBrightness", ShutdownAtLowBrightness->isChecked());
    config->SetBoolean("CrossingDetectionEnabled", Crossing->isChecked());
    config->SetBoolean("SendVehiclePassedEvent", SendVehiclePassed->isChecked());
    config->SetInteger("MinMeasurePointsToEstimateSpeed", MinMeasurePointsTrackBar->value());
    config->SetBoolean("EnableCategorisation", EnableCategorisation->isChecked());
    // The shoulder record is tied to its mask: without a polygon the whole record is left out,
    // including the four check boxes, and a later load then leaves the shoulder controls
    // untouched.
    if (Paper()->GetPolygon(0)) {
        IQZDataPtr shoulder = config->SetNewQZData("Shoulder");
        shoulder->SetBoolean("Enabled", ShoulderEnabled->isChecked());
        shoulder->SetBoolean("SendStoppedEvent", SendStopped->isChecked());
        shoulder->SetBoolean("SendPassingEvent", SendPassing->isChecked());
        shoulder->SetBoolean("SendWrongDirectionEvent", SendWrongDirection->isChecked());
        shoulder->SetQZData("Areas", Paper()->SavePolygonsToQZData(-1));
    }
    if (figure) {
        const char* const keys[] = {"CategoryA", "CategoryB", "CategoryC1"};
        for (int i = kA; i <= kC1; ++i)
            if (TQZCalibrationObject* object = figure->FindCalibrationObject(ObjectName(i))) {
                IQZDataPtr category = config->SetNewQZData(keys[i]);
                category->SetQZData("Line0", object->SaveLine0ToQZData());
                category->SetQZData("Line1", object->SaveLine1ToQZData());
            }
        if (TQZCalibrationObject* object = figure->FindCalibrationObject("M"))
            config->SetQZData("SpeedMeasureLine", object->SaveMeasureLineToQZData());
    }
    config->SetBoolean("WrongDirectionDetectionEnabled", WrongDirectionEnabled->isChecked());
    // Written even when wrong direction detection is off, so its threshold, time and limit survive
    // until it is switched on again.
    IQZDataPtr wrong = config->SetNewQZData("WrongDirection");
    wrong->SetBoolean("AutoMeterLimit", AutoMeterLimit->isChecked());
    wrong->SetDouble("MeterLimit", MeterLimit->value());
    wrong->SetDouble("Max_delta_deg", WrongDirectionTrackBar->value());
    wrong->SetInteger("Violation_time", ViolationTimeTrackBar->value());
    config->SetDouble("AvgSpeedKmPerHLowLimit", AvgSpeedLow->value());
    config->SetDouble("AvgSpeedKmPerHHighLimit", AvgSpeedHigh->value());
    config->SetInteger("CountLowLimit", CountLow->value());
    config->SetInteger("CountHighLimit", CountHigh->value());
    return config;
}

#include "moc_QZAlarmTrafficFrame.cpp"
