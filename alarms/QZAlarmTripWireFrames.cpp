/*
 * Runs the settings pages on which a user draws one wire over live video and edits the options
 * kept with it. The base constructor limits the paper to a single wire, builds the controls and
 * hooks the paper's callbacks. LoadConfig then fills controls and wire from a data tree, and
 * GetEditedConfig writes them back under the same keys. The counter page extends both methods,
 * hides the controls it does not use and overrides how the wire is shown. Changes to the direction
 * or the Show box reach the wire at once, and a wire added later takes over the current settings.
 */
#include "alarms/QZAlarmBaseFrames.h"
#include "foundation/QZDataRead.h"
#include "alarms/QZAlarmTripWireFrames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "alarms/QZAlarmDetectorFrames.h"
#include "alarms/QZAlarmSpeedAndCountFrame.h"
#include "alarms/QZAlarmStoredValues.h"
#include "alarms/QZAlarmTrafficFrame.h"
#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"
#include "analytics/QZTripWireInfo.h"
#include "analytics/QZVideoMonitor.h"
#include "analytics/QZVirtualPaper.h"
#include "uikit/QZDialogs.h"

namespace {

using namespace qzalarmvalues;

// The position in this array is also the combo index and, through ApplyForbiddenDirection, the
// number stored in the wire's CrossDirection. This order and that of the Direction items have to
// change together.
const char* const kDirectionNames[] = {"Both", "LeftToRight", "RightToLeft"};
constexpr const char* kInText = "IN";
constexpr const char* kOutText = "OUT";

// A value of another type counts as missing and gives def, but a stored empty string is returned
// as it is.
std::string StringOr(const IQZDataPtr& data, const char* name, const std::string& def) {
    const int32_t index = data ? data->IndexOfName(name) : -1;
    if (index < 0 || data->GetDataTypeByIndex(index) != dtString) return def;
    return data->GetStringByIndex(index);
}

// The range and the two decimals also act on loaded values: 0.5 becomes 1.00 and 1.234 becomes
// 1.23, and that is what the next save writes.
QDoubleSpinBox* CorrectionSpin(const char* name) {
    auto* spin = new QDoubleSpinBox();
    spin->setObjectName(name);
    spin->setRange(1.0, 100.0);
    spin->setDecimals(2);
    spin->setSingleStep(0.1);
    spin->setValue(1.0);
    return spin;
}

} // namespace

// The empty text for no selection survives a round trip, since SetDirectionName turns it back into
// index -1.
std::string GetDirectionName(const QComboBox* combo) {
    const int index = combo->currentIndex();
    return index >= 0 && index < 3 ? kDirectionNames[index] : "";
}

void SetDirectionName(QComboBox* combo, const std::string& name) {
    int index = -1;
    for (int i = 0; i < 3; ++i)
        if (name == kDirectionNames[i]) index = i;
    combo->setCurrentIndex(index);
}

// ---------------------------------------------------------------------------------------------------------
// Trip wire

TQZAlarmDetectorTripWireSettingsFrame::TQZAlarmDetectorTripWireSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorTripWireSettingsFrame(args, true) {}

// While this constructor runs, virtual calls still resolve to this class, so a Finish made here
// cannot reach overrides of a derived page.
TQZAlarmDetectorTripWireSettingsFrame::TQZAlarmDetectorTripWireSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args, bool finish)
    : TQZAlarmCameraVideoSettingsFrame(args) {
    TQZPaintPaperOptions* options = VideoMonitor->GetPaintPaperOptions();
    options->EnablePaintPaper = true;
    options->SetPaintPaperMode(pmTripWire);
    // Wire() and DeleteWireClick look at item 0 only, so they rely on this limit of one figure.
    options->SetMaxPaintObject(1);
    VideoMonitor->PopUpMenuEnabled = true;
    DeleteButton->setText("Delete wire");

    ObjectTypesLabel = new QLabel("Object types:", this);
    Body->addWidget(ObjectTypesLabel);
    ObjectTypes = new QListWidget(this);
    ObjectTypes->setObjectName("ObjectTypes");
    ObjectTypes->setMaximumHeight(80);
    FillTrackerObjectTypeCheckListBox(ObjectTypes);
    Body->addWidget(ObjectTypes);
    DirectionLabel = new QLabel("Forbidden direction:");
    Direction = new QComboBox();
    Direction->setObjectName("Direction");
    Direction->addItems({"Both", "Left to right", "Right to left"});
    Direction->setCurrentIndex(0);
    Show = new QCheckBox("Show");
    Show->setObjectName("Show");
    Show->setChecked(true);
    AddAlarmWidgetRow(this, Body, {DirectionLabel, Direction, Show});
    EliminateShadow = new QCheckBox("Eliminate shadow");
    EliminateShadow->setObjectName("EliminateShadow");
    AddAlarmWidgetRow(this, Body, {EliminateShadow});

    // A newly drawn wire gets the current direction and display settings here. ApplyWireDisplay is
    // virtual, so a drawn wire on the counter page receives the counter's texts instead of arrows.
    Paper()->OnAdd = [this](TQZVirtualPaper*, TQZPaperPoints* figure) {
        auto* wire = dynamic_cast<TQZPaperTripWire*>(figure);
        if (!wire) return;
        DeleteButton->setEnabled(!ReadOnly);
        ApplyForbiddenDirection(wire);
        ApplyWireDisplay(wire);
    };
    Paper()->OnSelect = [this](TQZVirtualPaper*, TQZPaperPoints* figure) {
        DeleteButton->setEnabled(figure != nullptr && !ReadOnly);
    };
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteWireClick(); });
    // The combo can change while the paper is empty, for example during a load. Nothing is lost
    // then, because the direction is applied again when a wire is added.
    connect(Direction, &QComboBox::currentIndexChanged, this, [this] {
        if (TQZPaperTripWire* wire = Wire()) ApplyForbiddenDirection(wire);
    });
    connect(Show, &QCheckBox::toggled, this, [this] {
        if (TQZPaperTripWire* wire = Wire()) ApplyWireDisplay(wire);
    });
    VideoMonitor->OnBeforePaint = [this](TQZDirectX*) { TakeSegmentColours(); };
    if (finish) Finish();
}

TQZPaperTripWire* TQZAlarmDetectorTripWireSettingsFrame::Wire() const {
    return Paper()->GetItemOfClass<TQZPaperTripWire>(0);
}

void TQZAlarmDetectorTripWireSettingsFrame::ApplyWireDisplay(TQZPaperTripWire* wire) {
    wire->ShowDirectionArrows = Show->isChecked();
    VideoMonitor->update();
}

void TQZAlarmDetectorTripWireSettingsFrame::ApplyForbiddenDirection(TQZPaperTripWire* wire) {
    const int index = Direction->currentIndex();
    // The range check has to come before the cast: with nothing selected the index is -1, which
    // would turn into 255 in a uint8_t.
    wire->CrossDirection = uint8_t(index >= 0 && index < 3 ? index : 0);
    VideoMonitor->update();
}

void TQZAlarmDetectorTripWireSettingsFrame::DeleteWireClick() {
    Paper()->FinishDrawnFigure(); // the wire still being drawn is the one the button deletes
    // Checked after the unfinished figure has been dealt with and before the question, so the user
    // is not asked to confirm deleting nothing.
    if (Paper()->GetCount() == 0) return;
    if (!Confirm("Are you sure to delete tripwire?", mbYes, mbYesNo, mrYes)) return;
    Paper()->Delete(Paper()->GetItem(0));
    DeleteButton->setEnabled(false);
    VideoMonitor->update();
}

// Without a wire, or when the kept information is nil or of another kind, this returns before
// changing anything, so colours taken earlier stay in place.
void TQZAlarmDetectorTripWireSettingsFrame::TakeSegmentColours() {
    TQZPaperTripWire* wire = Wire();
    if (!wire) return;
    auto info = std::dynamic_pointer_cast<IQZTripWireInfo>(Video->MotionInfo);
    if (!info) return;
    // The colours are copied into a member because the wire is handed only a pointer to them. A
    // local vector would be gone by the time the wire is painted.
    m_segmentColours = info->GetSegmentColors();
    wire->PointColours = &m_segmentColours;
}

void TQZAlarmDetectorTripWireSettingsFrame::PaintDetectorInfo(TQZDirectX* directX) {
    Video->PaintKeptMotionInfo(directX);
}

void TQZAlarmDetectorTripWireSettingsFrame::LoadConfig(const IQZDataPtr& config) {
    ShutdownAtLowBrightness->setChecked(BooleanOr(config, "ShutdownAtLowBrightness", false));
    EliminateShadow->setChecked(BooleanOr(config, "ShadowElimination", false));
    // isHidden reports an explicit hide, which is how the counter page opts out of this key.
    // isVisible would not do, as it is also false while the page itself has not been shown yet.
    if (!ObjectTypes->isHidden()) {
        const IQZDataPtr types = FindQZData(config, "ObjectTypes");
        LoadTrackerObjectTypeCheckListBox(ObjectTypes, types ? types : CreateQZData());
    }
    if (!Direction->isHidden()) SetDirectionName(Direction, StringOr(config, "Direction", "Both"));
    // Num_coords only decides whether a wire is loaded; the points come from Coords. With
    // Num_coords 0 or missing, Coords is ignored.
    if (RoundEven(NumberOr(config, "Num_coords", 0)) > 0) {
        const IQZDataPtr coords = FindQZData(config, "Coords");
        // A wire needs two points; a shorter list adds nothing.
        if (coords && coords->GetCount() >= 2) {
            // The callback is taken off during the add so that its steps run once, below, on the
            // returned wire. A moved-from std::function has no specified content, hence the
            // explicit nullptr.
            const auto onAdd = std::move(Paper()->OnAdd);
            Paper()->OnAdd = nullptr;
            TQZPaperTripWire* wire = Paper()->AddTripWireFromQZData(coords, true);
            Paper()->OnAdd = onAdd;
            DeleteButton->setEnabled(!ReadOnly);
            ApplyForbiddenDirection(wire);
            ApplyWireDisplay(wire);
        }
    }
    Paper()->Select(nullptr);
}

IQZDataPtr TQZAlarmDetectorTripWireSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    config->SetBoolean("ShutdownAtLowBrightness", ShutdownAtLowBrightness->isChecked());
    config->SetBoolean("ShadowElimination", EliminateShadow->isChecked());
    if (!ObjectTypes->isHidden())
        config->SetQZData("ObjectTypes", SaveTrackerObjectTypeCheckListBox(ObjectTypes));
    if (!Direction->isHidden()) config->SetString("Direction", GetDirectionName(Direction));
    // Without a wire neither Coords nor Num_coords is written, and LoadConfig reads the missing
    // count as 0 and adds none.
    if (TQZPaperTripWire* wire = Wire()) {
        IQZDataPtr coords = CreateQZData();
        const int count = wire->SaveToQZData(coords);
        config->SetQZData("Coords", coords);
        config->SetInteger("Num_coords", count);
    }
    return config;
}

// ---------------------------------------------------------------------------------------------------------
// People and object counters

TQZAlarmDetectorPeopleCounterSettingsFrame::TQZAlarmDetectorPeopleCounterSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorTripWireSettingsFrame(args, true) {
    // Hiding is more than looks: the base LoadConfig and GetEditedConfig skip ObjectTypes and
    // Direction while those controls are hidden, so a counter's saved configuration has neither
    // key.
    ObjectTypesLabel->hide();
    ObjectTypes->hide();
    DirectionLabel->hide();
    Direction->hide();
    Show->hide();

    ResetEnabled = new QCheckBox("Reset counter");
    ResetEnabled->setObjectName("ResetEnabled");
    ResetAtLabel = new QLabel("Reset at:");
    ResetTime = new QTimeEdit();
    ResetTime->setObjectName("ResetTime");
    ResetTime->setDisplayFormat("HH:mm");
    AddAlarmWidgetRow(this, Body, {ResetEnabled, ResetAtLabel, ResetTime});
    Body->addWidget(new QLabel("Counter correction (multipler)", this));
    InCorrection = CorrectionSpin("InCorrection");
    OutCorrection = CorrectionSpin("OutCorrection");
    AddAlarmWidgetRow(this, Body, {new QLabel("In:"), InCorrection, new QLabel("Out:"), OutCorrection});
    OperationMode = new QComboBox();
    OperationMode->setObjectName("OperationMode");
    OperationMode->addItems({"Top-down", "Angle"});
    OperationMode->setCurrentIndex(1);
    AddAlarmWidgetRow(this, Body, {new QLabel("View angle"), OperationMode});
    const auto follow = [this] {
        ResetAtLabel->setEnabled(ResetEnabled->isChecked());
        ResetTime->setEnabled(ResetEnabled->isChecked());
    };
    connect(ResetEnabled, &QCheckBox::toggled, this, follow);
    // toggled fires only on a change and the box starts unticked, so the first state has to be set
    // by hand.
    follow();

    // The trip wire's load added the wire with the trip wire's display: load again with the counter's.
    Paper()->Clear();
    // This call has to stay last: LoadConfig of this class uses the controls created above, and
    // the load during the base constructor could not reach it.
    Finish();
}

void TQZAlarmDetectorPeopleCounterSettingsFrame::ApplyWireDisplay(TQZPaperTripWire* wire) {
    wire->ShowDirectionArrows = false;
    const std::string outText = kOutText, inText = kInText;
    wire->SetDirectionTexts(true, &outText, &inText);
    VideoMonitor->update();
}

void TQZAlarmDetectorPeopleCounterSettingsFrame::LoadConfig(const IQZDataPtr& config) {
    TQZAlarmDetectorTripWireSettingsFrame::LoadConfig(config);
    const bool reset = BooleanOr(config, "Reset_enabled", false);
    ResetEnabled->setChecked(reset);
    // With the reset off, stored hours and minutes are not read and the picker gets the clock's
    // time.
    if (reset) {
        const int hour = RoundEven(NumberOr(config, "Reset_hour", 12));
        const int minute = RoundEven(NumberOr(config, "Reset_minute", 0));
        const QTime time(hour, minute);
        // QTime rejects values out of range, so hour 25 falls back to 12:00 as a whole rather than
        // keeping the minute.
        ResetTime->setTime(time.isValid() ? time : QTime(12, 0));
    } else {
        ResetTime->setTime(Clock ? Clock() : QTime::currentTime());
    }
    InCorrection->setValue(NumberOr(config, "in_correction", 1.0));
    OutCorrection->setValue(NumberOr(config, "out_correction", 1.0));
    const QString mode = QString::fromStdString(StringOr(config, "Operation_Mode", "Angle"));
    // Case is ignored here, so the "TopDown" that GetEditedConfig writes matches. An unknown text
    // leaves the current item alone, which is "Angle" after construction.
    if (mode.compare("topdown", Qt::CaseInsensitive) == 0)
        OperationMode->setCurrentIndex(0);
    else if (mode.compare("angle", Qt::CaseInsensitive) == 0)
        OperationMode->setCurrentIndex(1);
}

IQZDataPtr TQZAlarmDetectorPeopleCounterSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = TQZAlarmDetectorTripWireSettingsFrame::GetEditedConfig();
    config->SetBoolean("Reset_enabled", ResetEnabled->isChecked());
    // The time is saved only with the reset on, so a time picked and then switched off is not
    // kept.
    if (ResetEnabled->isChecked()) {
        config->SetInteger("Reset_hour", ResetTime->time().hour());
        config->SetInteger("Reset_minute", ResetTime->time().minute());
    }
    config->SetDouble("in_correction", InCorrection->value());
    config->SetDouble("out_correction", OutCorrection->value());
    const int mode = OperationMode->currentIndex();
    config->SetString("Operation_Mode", mode == 0 ? "TopDown" : mode == 1 ? "Angle" : "");
    return config;
}

// Names are compared exactly, letter case included. A new wire kind needs a branch here, or its
// name yields the empty class.
TQZAlarmSettingsFrameClass WireDetectorFrameClass(const std::string& wireClassName) {
    if (wireClassName == "AlarmDetectorTripwire")
        return AlarmSettingsFrameClass<TQZAlarmDetectorTripWireSettingsFrame>();
    if (wireClassName == "AlarmDetectorPeopleCounter")
        return AlarmSettingsFrameClass<TQZAlarmDetectorPeopleCounterSettingsFrame>();
    if (wireClassName == "AlarmDetectorObjectCounter")
        return AlarmSettingsFrameClass<TQZAlarmDetectorObjectCounterSettingsFrame>();
    if (wireClassName == "AlarmDetectorSpeedAndCount")
        return AlarmSettingsFrameClass<TQZAlarmDetectorSpeedAndCountSettingsFrame>();
    if (wireClassName == "AlarmDetectorTraffic")
        return AlarmSettingsFrameClass<TQZAlarmDetectorTrafficSettingsFrame>();
    return {};
}

#include "moc_QZAlarmTripWireFrames.cpp"
