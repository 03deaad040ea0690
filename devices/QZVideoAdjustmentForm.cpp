/*
 * Edits a camera's picture settings over its live stream by moving one settings tree into the
 * controls and building a new tree from them. The entry function reads the tree from the camera
 * and calls Execute, which opens the stream, runs InitForm and PrepareShow, shows the dialog and
 * saves the result. Switch boxes drive dependent controls through their toggled handlers, which
 * also swap bar positions with the Remembered fields. Loading therefore sets each switch before
 * its values, and read-only is applied last, because the handlers enable controls again.
 */
#include "devices/QZVideoAdjustmentForm.h"

#include <QCheckBox>
#include <utility>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "analytics/QZVideoMonitor.h"
#include "devices/QZCameraDialogRun.h"
#include "devices/QZClientCameraDialogs.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"

namespace {

// Opening, finding and closing the stream all go by this name, so the three calls must keep using
// the same one.
constexpr const char* kStreamNameVideoAdjustmentForm = "dlg";
constexpr uint32_t kExcludedFill = 0x80FF0000, kExcludedOutline = 0xFFFF0000;
// Tolerance for matching a stored double with a list row. The closest neighbours it has to tell
// apart are 0.125 and 0.0625, far wider than this, so a value cannot match two rows.
constexpr double kDoubleMatch = 0.0001;

// Denominators of the exposure time in seconds. Both tables must keep the same length:
// FillExposureList picks one with a conditional expression that needs equal array types, and it
// keeps the row number when the frequency changes, so row 3 is 1/100 at 50 Hz and 1/120 at 60 Hz.
const double kExposure50[] = {12.5, 25, 50, 100, 250, 500, 1000, 2000, 4000, 8000};
const double kExposure60[] = {15, 30, 60, 120, 250, 500, 1000, 2000, 4000, 8000};

struct TDoubleRow {
    const char* Text;
    double Value;
};
// The list is filled in this order and SaveToQZData indexes the table with the list's row, so both
// must stay in step. Row 0 is also what an unknown stored value falls back to, which means the
// full frame rate.
const TDoubleRow kFrameRateLimits[] = {{"Full Frame Rate", 0.0},
                                       {"25 fps", 25},
                                       {"22 fps", 22},
                                       {"20 fps", 20},
                                       {"18 fps", 18},
                                       {"16 fps", 16},
                                       {"15 fps", 15},
                                       {"12 fps", 12},
                                       {"10 fps", 10},
                                       {"8 fps", 8},
                                       {"6 fps", 6},
                                       {"4 fps", 4},
                                       {"2 fps", 2},
                                       {"1 fps", 1},
                                       {"1/2 fps", 0.5},
                                       {"1/4 fps", 0.25},
                                       {"1/8 fps", 0.125},
                                       {"1/16 fps", 0.0625},
                                       {"No Video", -1.0}};
// Unlike the limits above, these values are seconds between frames: "4 fps" is stored as 0.25 and
// "1 min" as 60. Zero stands for "Never".
const TDoubleRow kReducedRates[] = {{"4 fps", 0.25},  {"2 fps", 0.5},    {"1 fps", 1.0},   {"2 sec", 2.0},
                                    {"5 sec", 5.0},   {"15 sec", 15.0},  {"30 sec", 30.0}, {"1 min", 60.0},
                                    {"5 min", 300.0}, {"15 min", 900.0}, {"Never", 0.0}};
// The shown text comes first, the text stored in the tree second; loading compares with the second
// only.
const std::pair<const char*, const char*> kRateControls[] = {
    {"Motion detector", "MotionDetector"},
    {"Alarm manager", "AlarmManager"},
    {"Alarm manager+Motiondetector", "AlarmManager+MotionDetector"}};
const std::pair<const char*, int> kStorageRates[] = {
    {"1 min", 1}, {"5 min", 5}, {"15 min", 15}, {"30 min", 30}, {"60 min", 60}};

// Unknown codes give an empty text. InitForm adds only codes 0, 2, 3 and 4 to the list, so the
// names for -1 and 1 do not appear there.
const char* VideoFormatName(int32_t code) {
    switch (code) {
    case -1:
        return "None";
    case 0:
        return "Quorvane MJPEG";
    case 1:
        return "Uncompressed";
    case 2:
        return "Quorvane High Video";
    case 3:
        return "Standard MJPEG";
    case 4:
        return "Quorvane Video";
    default:
        return "";
    }
}

// A position from a stored double: NaN and infinities (and values beyond an int) take the default.
int PositionOf(double value, double scale, int defaultPosition) {
    const double scaled = value * scale;
    // The default is already a bar position, not a stored value. The limit of 1e9 lies below the
    // largest int, so the conversion in the next step cannot overflow.
    if (!std::isfinite(scaled) || std::fabs(scaled) > 1e9) return defaultPosition;
    // Rounds instead of cutting: 0.29 times 100 is slightly below 29 in binary, and a plain cast
    // would give 28.
    return int(std::nearbyint(scaled));
}

// The first row within the tolerance wins. A value that matches none gives row 0, and so does NaN,
// since its comparison is false for each row.
int RowOfDouble(const std::vector<double>& values, double value) {
    for (size_t i = 0; i < values.size(); ++i)
        if (std::fabs(values[i] - value) < kDoubleMatch) return int(i);
    return 0;
}

// The comparison is exact, including case, and an unknown text gives row 0. That can differ from
// the default for a missing key: a missing "DayNightMode" is read as "Auto" and gives row 2, while
// an unknown word gives row 0, "Day".
int RowOfText(std::initializer_list<const char*> texts, const std::string& value) {
    int row = 0;
    for (const char* text : texts) {
        if (value == text) return row;
        ++row;
    }
    return 0;
}

// The first row of a (text, value) table whose value equals the value; row 0 when none does.
template <typename TTable, typename TValue> int RowOfSecond(const TTable& table, const TValue& value) {
    // The conversion to TValue makes a text column compare as std::string, by content; comparing
    // the raw pointers would not.
    for (size_t i = 0; i < std::size(table); ++i)
        if (TValue(table[i].second) == value) return int(i);
    return 0;
}

// A list without a selection reports -1. SaveToQZData uses the row as an array index, so it has to
// be raised to 0 first.
int RowOr0(QComboBox* list) {
    return std::max(0, list->currentIndex());
}

// Changes the enabled state alone and skips null entries; values and check marks stay as they are,
// so a disabled box can still be checked.
void SetLinked(std::initializer_list<QWidget*> widgets, bool enabled) {
    for (QWidget* widget : widgets)
        if (widget) widget->setEnabled(enabled);
}

TQZClientCameraMgrPtr RegistryVideoAdjustmentForm() {
    return CameraDialogRegistry();
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Track bars

int TQZTrackBar::Position() const {
    return Bar->value();
}

// The slider cuts the value to its range, so 130 on a bar of 0 to 100 becomes 100. It emits
// nothing when the position does not change, which is why the label is refreshed here as well.
void TQZTrackBar::SetPosition(int value) {
    Bar->setValue(value);
    UpdateLabel();
}

// A divisor of 0 marks a bar whose format takes the whole number itself. Otherwise the position is
// scaled for display: 160 with divisor 100 shows as "Gamma (1.60)".
void TQZTrackBar::UpdateLabel() {
    if (!Label) return;
    const std::string text =
        Divisor == 0 ? Format(LabelFormat, {Bar->value()}) : Format(LabelFormat, {Bar->value() / Divisor});
    Label->setText(QString::fromStdString(text));
}

void TQZTrackBar::SetEnabled(bool enabled) {
    Bar->setEnabled(enabled);
    if (Label) Label->setEnabled(enabled);
}

// ---------------------------------------------------------------------------------------------------------
// Building

namespace {

// The page joins both the stack and the list, so a page's index in PageList is its order of
// creation. SelectPage relies on that order matching the tabs.
QWidget* NewPage(QStackedWidget* pages, std::vector<QWidget*>& list, const char* name) {
    auto* page = new QWidget(pages);
    page->setObjectName(name);
    page->setLayout(new QVBoxLayout(page));
    pages->addWidget(page);
    list.push_back(page);
    return page;
}

QCheckBox* NewCheckVideoAdjustmentForm(QWidget* page, const char* caption, const char* name) {
    auto* box = new QCheckBox(caption, page);
    box->setObjectName(name);
    page->layout()->addWidget(box);
    return box;
}

QComboBox* NewList(QWidget* page, const char* caption, const char* name, QLabel** label,
                   std::initializer_list<const char*> rows = {}) {
    auto* row = new QWidget(page);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(caption, row);
    auto* list = new QComboBox(row);
    list->setObjectName(name);
    for (const char* item : rows)
        list->addItem(item);
    // A combo box selects the first item added to it, so the selection is taken away again; a list
    // starts without a choice until a caller or the loading sets one.
    list->setCurrentIndex(-1);
    layout->addWidget(text);
    layout->addWidget(list);
    page->layout()->addWidget(row);
    if (label) *label = text;
    return list;
}

void NewBarVideoAdjustmentForm(QWidget* page, TQZTrackBar& bar, const char* name, int minimum, int maximum,
                               int position, const char* format, double divisor = 0, bool visible = true) {
    bar.Label = new QLabel(page);
    bar.Bar = new QSlider(Qt::Horizontal, page);
    bar.Bar->setObjectName(name);
    // The range has to come before the position: a new slider runs from 0 to 99 and would cut a
    // start value such as Gain's 512.
    bar.Bar->setRange(minimum, maximum);
    bar.Bar->setValue(position);
    bar.LabelFormat = format;
    bar.Divisor = divisor;
    page->layout()->addWidget(bar.Label);
    page->layout()->addWidget(bar.Bar);
    bar.Label->setVisible(visible);
    bar.Bar->setVisible(visible);
    // Called directly because the valueChanged connections are made later, in ConnectCouplings.
    bar.UpdateLabel();
}

} // namespace

TQZVideoAdjustmentForm::TQZVideoAdjustmentForm(QWidget* owner) : QDialog(owner) {
    setWindowTitle("Set Video Adjustment");
    setObjectName("VideoAdjustmentForm");
    BuildControls();
    ConnectCouplings();
    // BuildControls chose the 50 Hz row before the frequency list was connected, so no handler has
    // filled the exposure list yet. It keeps row -1, no selection, until a tree is loaded.
    FillExposureList(false);
    // The linked controls follow the boxes as they stand now.
    AutoCompensation->setChecked(true);
    // The boxes start unchecked and toggled is emitted only on a change, so each one is switched
    // on and off again to run its handler for the unchecked state.
    AutoCompensation->setChecked(false);
    // This box is already checked by now, because switching auto compensation on checks it and
    // switching it off does not undo that. The call that unchecks it is the one that runs the
    // handler here.
    EnableWhiteBalancing->setChecked(true);
    EnableWhiteBalancing->setChecked(false);
    for (QCheckBox* box :
         {AntiFlickering, LimitMaxGain, ShowHistogram, ReducedMonitoring, StorageFrameControl, CameraSharpen,
          BetweenLines, EnableSharpen, OverExposureControl}) {
        box->setChecked(true);
        box->setChecked(false);
    }
    // The form's own initial positions (what stays when no record can be read).
    ManualBrightness.SetPosition(0), OptimalBrightness.SetPosition(20), MaxCompensation.SetPosition(0);
    WBMaxCompensation.SetPosition(0), Red.SetPosition(0), Green.SetPosition(0), Blue.SetPosition(0);
    XDiffLimit.SetPosition(0), XPower.SetPosition(1), YDiffLimit.SetPosition(0), YPower.SetPosition(1);
    // These come after the toggling above, whose handlers have just stored the bars' positions in
    // the same fields. Set earlier, the start values would be lost.
    RememberedMaxCompensation = 127, RememberedOptimal = 40, RememberedManual = 0, RememberedWBMax = 100;
    RememberedXDiff = 2, RememberedXPower = 4, RememberedYDiff = 1, RememberedYPower = 2;
    RememberedBetweenLines = false;
    InitFixExposureMaxGaintControls();
}

TQZVideoAdjustmentForm::~TQZVideoAdjustmentForm() = default;

// Creates the whole widget tree without the links between the controls, which ConnectCouplings
// adds afterwards. The first nine pages must be created in the order of the tabs. The frame rate
// and camera sharpen pages follow without a tab, yet their controls are loaded and saved like the
// others.
void TQZVideoAdjustmentForm::BuildControls() {
    setMinimumSize(519, 708);
    auto* layout = new QVBoxLayout(this);
    VideoMonitor = new TQZVideoMonitor(this);
    VideoMonitor->setObjectName("VideoMonitor");
    VideoMonitor->setMinimumSize(320, 240);
    VideoMonitor->EnableZoom = true;
    layout->addWidget(VideoMonitor, 1);
    Pages = new QStackedWidget(this);
    layout->addWidget(Pages);
    Tabs = new QTabBar(this);
    for (const char* tab : {"Brightness", "Exposure", "Color", "White Balance", "Day / Night", "Compression",
                            "Advanced", "Sharpen", "Graph"})
        Tabs->addTab(tab);
    layout->addWidget(Tabs);
    // Connected only after the tabs exist. Adding the first tab makes it current and emits
    // currentChanged, and SelectPage would then index a PageList that is still empty.
    connect(Tabs, &QTabBar::currentChanged, this, [this](int tab) { SelectPage(tab); });

    QWidget* page = NewPage(Pages, PageList, "BrightnessPage");
    AutoCompensation = NewCheckVideoAdjustmentForm(page, "Auto compensation", "AutoCompensation");
    NewBarVideoAdjustmentForm(page, MaxCompensation, "MaxCompensation", 0, 127, 0,
                              "Maximum compensation (%d)", 0, false);
    NewBarVideoAdjustmentForm(page, OptimalBrightness, "OptimalBrightness", 0, 100, 20,
                              "Optimal brightness value (%d%%)");
    NewBarVideoAdjustmentForm(page, ManualBrightness, "ManualBrightness", -128, 127, 0,
                              "Manual brightness (%d)");
    IrisControl = NewList(page, "Iris control", "IrisControl", &IrisLabel, {"Auto", "Open"});

    page = NewPage(Pages, PageList, "ExposurePage");
    OverExposureControl = NewCheckVideoAdjustmentForm(page, "Over exposure control", "OverExposureControl");
    ShowExcludedAreas = NewCheckVideoAdjustmentForm(page, "Show excluded areas", "ShowExcludedAreas");
    ConfigureButton = new QPushButton("Configure", page);
    ConfigureButton->setObjectName("ConfigureButton");
    ConfigureButton->setCheckable(true);
    DeleteButton = new QPushButton("Delete", page);
    DeleteButton->setObjectName("DeleteButton");
    page->layout()->addWidget(ConfigureButton);
    page->layout()->addWidget(DeleteButton);
    NewBarVideoAdjustmentForm(page, Gain, "Gain", 1, 1024, 512, "Gain (%d)");
    Exposure = NewList(page, "Exposure:", "Exposure", &ExposureLabel);
    AntiFlickering = NewCheckVideoAdjustmentForm(page, "Anti flickering", "AntiFlickering");
    Frequency = NewList(page, "Powerline frequency:", "Frequency", &FrequencyLabel, {"50 Hz", "60 Hz"});
    Frequency->setCurrentIndex(0);

    page = NewPage(Pages, PageList, "ColorPage");
    NewBarVideoAdjustmentForm(page, Saturation, "Saturation", 0, 500, 100, "Saturation (%d%%)");
    NewBarVideoAdjustmentForm(page, Gamma, "Gamma", 50, 250, 50, "Gamma (%1.2f)", 100);
    NewBarVideoAdjustmentForm(page, Contrast, "Contrast", -100, 100, 0, "Contrast (%d)");
    NewBarVideoAdjustmentForm(page, Dynamics, "Dynamics", 0, 100, 0, "Dynamics (%d)", 0, false);

    page = NewPage(Pages, PageList, "WhiteBalancePage");
    EnableWhiteBalancing =
        NewCheckVideoAdjustmentForm(page, "Enable white balancing", "EnableWhiteBalancing");
    NewBarVideoAdjustmentForm(page, WBMaxCompensation, "WBMaxCompensation", 0, 100, 0,
                              "Maximum compensation (%d)", 0, false);
    RGBGainLabel = new QLabel("RGB gain:", page);
    page->layout()->addWidget(RGBGainLabel);
    NewBarVideoAdjustmentForm(page, Red, "Red", 0, 100, 0, "Red (%d)");
    NewBarVideoAdjustmentForm(page, Green, "Green", 0, 100, 0, "Green (%d)");
    NewBarVideoAdjustmentForm(page, Blue, "Blue", 0, 100, 0, "Blue (%d)");

    page = NewPage(Pages, PageList, "DayNightPage");
    DayNightMode =
        NewList(page, "Day / Night mode:", "DayNightMode", &DayNightModeLabel, {"Day", "Night", "Auto"});
    DayNightPanel = new QWidget(page);
    DayNightPanel->setObjectName("DayNightPanel");
    DayNightPanel->setLayout(new QVBoxLayout(DayNightPanel));
    page->layout()->addWidget(DayNightPanel);
    DayNightStateLabel = new QLabel("Preferred day and night state:", DayNightPanel);
    DayNightPanel->layout()->addWidget(DayNightStateLabel);
    NewBarVideoAdjustmentForm(DayNightPanel, DayNightThreshold, "DayNightThreshold", 1, 10, 5,
                              "Day / Night threshold (%d)");
    NightLabel = new QLabel("Night", DayNightPanel);
    DayLabel = new QLabel("Day", DayNightPanel);
    DayNightPanel->layout()->addWidget(NightLabel);
    DayNightPanel->layout()->addWidget(DayLabel);
    DayNightHint = new QLabel(DayNightPanel);
    DayNightHint->setObjectName("DayNightHint");
    DayNightHint->hide();
    DayNightPanel->layout()->addWidget(DayNightHint);
    SlowExposure = NewCheckVideoAdjustmentForm(page, "Slow exposure", "SlowExposure");
    IRIlluminator = NewCheckVideoAdjustmentForm(page, "IR illuminator in night mode", "IRIlluminator");

    page = NewPage(Pages, PageList, "CompressionPage");
    NewBarVideoAdjustmentForm(page, CompressionQuality, "CompressionQuality", 50, 100, 85,
                              "Compression quality (%d)");
    VideoFormat = NewList(page, "Video format:", "VideoFormat", &VideoFormatLabel);

    page = NewPage(Pages, PageList, "AdvancedPage");
    LockExposure = NewCheckVideoAdjustmentForm(page, "Lock exposure", "LockExposure");
    LimitMaxGain = NewCheckVideoAdjustmentForm(page, "Limit maximum gain", "LimitMaxGain");
    MaxGain = new QSpinBox(page);
    MaxGain->setObjectName("MaxGain");
    MaxGain->setRange(1, 1000);
    MaxGain->setValue(1);
    page->layout()->addWidget(MaxGain);
    OperationModePanel = new QWidget(page);
    OperationModePanel->setLayout(new QVBoxLayout(OperationModePanel));
    page->layout()->addWidget(OperationModePanel);
    OperationMode = NewList(OperationModePanel, "Operation mode", "OperationMode", &OperationModeLabel);
    OperationModeHint = new QLabel(OperationModePanel);
    OperationModeHint->hide();
    OperationModePanel->layout()->addWidget(OperationModeHint);
    ExposurePreference = NewList(page, "Exposure preference", "ExposurePreference", &ExposurePreferenceLabel,
                                 {"Exposure", "Gain"});
    CompensationSpeed = NewList(page, "Compensation speed", "CompensationSpeed", &CompensationSpeedLabel,
                                {"Slow", "Medium", "Fast"});
    MirroringLabel = new QLabel("Mirroring", page);
    page->layout()->addWidget(MirroringLabel);
    HorizontalFlip = NewCheckVideoAdjustmentForm(page, "Horizontal", "HorizontalFlip");
    VerticalFlip = NewCheckVideoAdjustmentForm(page, "Vertical", "VerticalFlip");
    FrameRateLimit = NewList(page, "Limit frame rate", "FrameRateLimit", &FrameRateLimitLabel);
    // The rows come from the table that SaveToQZData indexes with the current row, so the list
    // must not be sorted or extended on its own.
    for (const TDoubleRow& row : kFrameRateLimits)
        FrameRateLimit->addItem(row.Text);
    FrameRateLimit->setCurrentIndex(-1);
    NewBarVideoAdjustmentForm(page, BlackLevel, "BlackLevel", 0, 255, 128, "Black level (%d)", 0, false);
    ShowExtremePixels = NewCheckVideoAdjustmentForm(page, "Show extreme pixels ", "ShowExtremePixels");
    ShowExtremePixels->hide();

    page = NewPage(Pages, PageList, "SharpenPage");
    EnableSharpen = NewCheckVideoAdjustmentForm(page, "Enable sharpen", "EnableSharpen");
    NewBarVideoAdjustmentForm(page, SharpenPower, "SharpenPower", 10, 320, 10, "Power (%1.2f)", 10);
    NewBarVideoAdjustmentForm(page, SharpenThreshold, "SharpenThreshold", 0, 3000, 0, "Threshold (%1.4f)",
                              10000);

    page = NewPage(Pages, PageList, "GraphPage");
    ShowHistogram = NewCheckVideoAdjustmentForm(page, "Show histogram", "ShowHistogram");
    Transparency = NewCheckVideoAdjustmentForm(page, "Enable transparency", "Transparency");
    DrawGrid = NewCheckVideoAdjustmentForm(page, "Draw grid", "DrawGrid");

    page = NewPage(Pages, PageList, "FrameRatePage");
    ReducedMonitoring =
        NewCheckVideoAdjustmentForm(page, "Enable reduced monitoring frame rate", "ReducedMonitoring");
    ReducedRate = NewList(page, "Target reduced frame rate:", "ReducedRate", &ReducedRateLabel);
    for (const TDoubleRow& row : kReducedRates)
        ReducedRate->addItem(row.Text);
    ReducedRate->setCurrentIndex(0);
    RateControl = NewList(page, "Reduced frame rate control:", "RateControl", &RateControlLabel);
    for (const auto& row : kRateControls)
        RateControl->addItem(row.first);
    // Row 2 is also the default for a missing key. The start row matters because loading leaves
    // this list alone when reduced monitoring is off, while saving writes its row in either case.
    RateControl->setCurrentIndex(2);
    StorageFrameControl =
        NewCheckVideoAdjustmentForm(page, "Storage frame rate if no motion", "StorageFrameControl");
    StorageRate = NewList(page, "", "StorageRate", nullptr);
    for (const auto& row : kStorageRates)
        StorageRate->addItem(row.first);
    StorageRate->setCurrentIndex(0);

    page = NewPage(Pages, PageList, "CameraSharpenPage");
    CameraSharpen = NewCheckVideoAdjustmentForm(page, "Enable", "CameraSharpen");
    NewBarVideoAdjustmentForm(page, XDiffLimit, "XDiffLimit", 0, 16, 0, "X Diff limit (%d)");
    NewBarVideoAdjustmentForm(page, XPower, "XPower", 1, 32, 1, "X Power (%d)");
    BetweenLines = NewCheckVideoAdjustmentForm(page, "Between lines", "BetweenLines");
    NewBarVideoAdjustmentForm(page, YDiffLimit, "YDiffLimit", 0, 16, 0, "Y Diff limit (%d)");
    NewBarVideoAdjustmentForm(page, YPower, "YPower", 1, 32, 1, "Y Power (%d)");

    auto* footer = new QWidget(this);
    footer->setObjectName("Footer");
    auto* footerLayout = new QHBoxLayout(footer);
    DefaultsButton = new QPushButton("Restore Defaults", footer);
    ApplyButton = new QPushButton("Apply", footer);
    OkButton = new QPushButton("Ok", footer);
    CancelButton = new QPushButton("Cancel", footer);
    footerLayout->addWidget(DefaultsButton);
    footerLayout->addStretch();
    for (QPushButton* button : {ApplyButton, OkButton, CancelButton})
        footerLayout->addWidget(button);
    layout->addWidget(footer);
    StatusBar = new QStatusBar(this);
    layout->addWidget(StatusBar);
    ApplyDialogBranding(footer);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyClick(); });
    connect(DefaultsButton, &QPushButton::clicked, this, [this] { RestoreDefaultsClick(); });
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const int height = screen->availableGeometry().height();
        // The lower bounds keep the maximum from falling below the minimum size on a small screen.
        // An available height of 1000 allows 877 by 1000; a height of 600 allows 526 by 708, with
        // the height raised to the minimum.
        setMaximumSize(std::max(519, int(std::nearbyint(height / 1.14))), std::max(708, height));
    }
    // No currentChanged has reached the handler so far, so the first page is chosen by hand.
    SelectPage(0);
}

// The bound is the number of tabs, not of pages: it rejects the -1 of an empty tab bar and leaves
// the two pages without tabs out of reach.
void TQZVideoAdjustmentForm::SelectPage(int tab) {
    if (tab >= 0 && tab < 9) Pages->setCurrentWidget(PageList[size_t(tab)]);
}

// Swaps the texts for the other frequency but keeps the row, so a choice of 1/100 becomes 1/120
// and not an empty selection. Each item carries its denominator as data, which loading compares
// and saving stores.
void TQZVideoAdjustmentForm::FillExposureList(bool sixtyHertz) {
    const int row = Exposure->currentIndex();
    // Clearing the list drops the selection for a moment; the blocker keeps listeners from seeing
    // that and lasts until the row is back.
    const QSignalBlocker block(Exposure);
    Exposure->clear();
    for (double entry : sixtyHertz ? kExposure60 : kExposure50)
        Exposure->addItem(QString::fromStdString(Format("1 / %g", {entry})), entry);
    Exposure->setCurrentIndex(row);
}

// ---------------------------------------------------------------------------------------------------------
// Couplings

void TQZVideoAdjustmentForm::ConnectCouplings() {
    // Dragging a slider does not pass through SetPosition, so each bar needs this connection to
    // keep its label current. A new bar has to be added to this list.
    for (TQZTrackBar* bar : {&MaxCompensation,
                             &OptimalBrightness,
                             &ManualBrightness,
                             &Gain,
                             &Saturation,
                             &Gamma,
                             &Contrast,
                             &Dynamics,
                             &WBMaxCompensation,
                             &Red,
                             &Green,
                             &Blue,
                             &DayNightThreshold,
                             &CompressionQuality,
                             &BlackLevel,
                             &SharpenPower,
                             &SharpenThreshold,
                             &XDiffLimit,
                             &XPower,
                             &YDiffLimit,
                             &YPower})
        connect(bar->Bar, &QSlider::valueChanged, this, [bar] { bar->UpdateLabel(); });
    connect(AutoCompensation, &QCheckBox::toggled, this, [this](bool on) { AutoCompensationChanged(on); });
    // The linking would otherwise enable the controls the camera lacks.
    connect(AutoCompensation, &QCheckBox::released, this, [this] { InitFixExposureMaxGaintControls(); });
    connect(EnableWhiteBalancing, &QCheckBox::toggled, this, [this](bool on) { WhiteBalancingChanged(on); });
    connect(IrisControl, &QComboBox::currentIndexChanged, this, [this] { ApplyIrisRule(); });
    connect(AntiFlickering, &QCheckBox::toggled, this, [this](bool on) {
        SetLinked({Frequency, FrequencyLabel}, on);
    });
    // Row 1 is 60 Hz. The signal comes only when the row changes, so LoadFromQZData fills the
    // exposure list itself as well.
    connect(Frequency, &QComboBox::currentIndexChanged, this,
            [this](int row) { FillExposureList(row == 1); });
    connect(LimitMaxGain, &QCheckBox::toggled, this, [this](bool on) { MaxGain->setEnabled(on); });
    connect(CameraSharpen, &QCheckBox::toggled, this, [this](bool on) { CameraSharpenChanged(on); });
    connect(BetweenLines, &QCheckBox::toggled, this, [this](bool on) { BetweenLinesChanged(on); });
    connect(ShowHistogram, &QCheckBox::toggled, this, [this](bool on) {
        SetLinked({Transparency, DrawGrid}, on);
    });
    connect(ReducedMonitoring, &QCheckBox::toggled, this, [this](bool on) {
        SetLinked({ReducedRate, ReducedRateLabel, RateControl, RateControlLabel}, on);
    });
    connect(StorageFrameControl, &QCheckBox::toggled, this, [this](bool on) { StorageRate->setEnabled(on); });
    connect(EnableSharpen, &QCheckBox::toggled, this, [this](bool on) { EnableSharpenChanged(on); });
    // Active only while the filter is switched on; otherwise the position waits for
    // EnableSharpenChanged to read it. Position 40 is sent as 4.0 with NaN in the threshold's
    // place, and the threshold's handler does the reverse.
    connect(SharpenPower.Bar, &QSlider::valueChanged, this, [this](int position) {
        if (TQZImageShader* shader = VideoMonitor->GetShader(); shader && EnableSharpen->isChecked())
            shader->SetSharpenParams(float(position / 10.0), std::numeric_limits<float>::quiet_NaN());
    });
    connect(SharpenThreshold.Bar, &QSlider::valueChanged, this, [this](int position) {
        if (TQZImageShader* shader = VideoMonitor->GetShader(); shader && EnableSharpen->isChecked())
            shader->SetSharpenParams(std::numeric_limits<float>::quiet_NaN(), float(position / 10000.0));
    });
    connect(OverExposureControl, &QCheckBox::toggled, this, [this] { UpdateExcludedAreas(); });
    connect(ShowExcludedAreas, &QCheckBox::toggled, this, [this] { UpdateExcludedAreas(); });
    connect(ConfigureButton, &QPushButton::toggled, this, [this](bool down) {
        // Zooming and drawing exclude each other: while the button is down zoom is off and new
        // areas can be created, and releasing it turns both round.
        VideoMonitor->EnableZoom = !down;
        VideoMonitor->GetPaintPaperOptions()->DisableObjectCreating = !down;
        if (!down) {
            // Configuring ends: an area still being drawn is closed, as its closing click would.
            VideoMonitor->GetPaper()->FinishDrawnFigure();
            VideoMonitor->GetPaper()->ClearSelection();
            VideoMonitor->GetPaper()->Select(nullptr);
        }
        // Needed in both directions, since the delete button depends on the configure button's
        // state as well as on the selection.
        UpdateDeleteButton();
        VideoMonitor->update();
    });
    connect(DeleteButton, &QPushButton::clicked, this, [this] {
        if (TQZPaperPoints* selected = VideoMonitor->GetPaper()->Selected)
            VideoMonitor->GetPaper()->Delete(selected);
        // Deleting may leave nothing selected, so the button's state is worked out again.
        UpdateDeleteButton();
        VideoMonitor->update();
    });
}

// Auto compensation and manual setting are two sides of one switch. The side that is left is
// disabled and its brightness bars are set to 0, while their positions wait in the Remembered
// fields. With manual brightness at 30, switching on stores 30 and shows 0; switching off brings
// 30 back. Gain and exposure are only disabled and keep their values.
void TQZVideoAdjustmentForm::AutoCompensationChanged(bool checked) {
    SetLinked({MaxCompensation.Bar, MaxCompensation.Label, OptimalBrightness.Bar, OptimalBrightness.Label,
               LockExposure, LimitMaxGain},
              checked);
    SetLinked({ManualBrightness.Bar, ManualBrightness.Label, Gain.Bar, Gain.Label, Exposure, ExposureLabel,
               EnableWhiteBalancing},
              !checked);
    if (checked) {
        // Stored before the bar is cleared; in the other order the remembered value would be 0.
        RememberedManual = ManualBrightness.Position();
        ManualBrightness.SetPosition(0);
        MaxCompensation.SetPosition(RememberedMaxCompensation);
        OptimalBrightness.SetPosition(RememberedOptimal);
        // Auto compensation brings white balancing with it and locks its box. Switching off
        // unlocks the box but leaves it checked.
        EnableWhiteBalancing->setChecked(true);
    } else {
        RememberedMaxCompensation = MaxCompensation.Position();
        RememberedOptimal = OptimalBrightness.Position();
        MaxCompensation.SetPosition(0);
        OptimalBrightness.SetPosition(0);
        ManualBrightness.SetPosition(RememberedManual);
    }
    // Has to run last: the linking above enables the exposure lock and the gain limit from the
    // check mark alone, without asking what the camera supports.
    InitFixExposureMaxGaintControls();
}

// Only the maximum compensation is remembered: 80 is stored and shown as 0 when the box is
// cleared, and returns when it is set. The three colour gains keep their positions and are just
// locked while balancing is automatic.
void TQZVideoAdjustmentForm::WhiteBalancingChanged(bool checked) {
    WBMaxCompensation.SetEnabled(checked);
    SetLinked({RGBGainLabel, Red.Bar, Red.Label, Green.Bar, Green.Label, Blue.Bar, Blue.Label}, !checked);
    if (checked) {
        WBMaxCompensation.SetPosition(RememberedWBMax);
    } else {
        RememberedWBMax = WBMaxCompensation.Position();
        WBMaxCompensation.SetPosition(0);
    }
}

void TQZVideoAdjustmentForm::CameraSharpenChanged(bool checked) {
    SetLinked({XDiffLimit.Bar, XDiffLimit.Label, XPower.Bar, XPower.Label, BetweenLines}, checked);
    if (checked) {
        XDiffLimit.SetPosition(RememberedXDiff);
        XPower.SetPosition(RememberedXPower);
        // If the remembered state is on, this sets off BetweenLinesChanged, which brings back the
        // two Y bars.
        BetweenLines->setChecked(RememberedBetweenLines);
    } else {
        RememberedXDiff = XDiffLimit.Position();
        RememberedXPower = XPower.Position();
        // Read before the box is cleared below, or the remembered state would always be off.
        RememberedBetweenLines = BetweenLines->isChecked();
        // Goes to the bar's own minimum because the two differ: 0 for the limit, 1 for the power.
        XDiffLimit.SetPosition(XDiffLimit.Bar->minimum());
        XPower.SetPosition(XPower.Bar->minimum());
        // Clearing the box runs BetweenLinesChanged, which stores and resets the Y bars, so this
        // method does not touch them. If the box was already clear, nothing is emitted and the
        // bars are at rest already.
        BetweenLines->setChecked(false);
    }
}

void TQZVideoAdjustmentForm::BetweenLinesChanged(bool checked) {
    SetLinked({YDiffLimit.Bar, YDiffLimit.Label, YPower.Bar, YPower.Label}, checked);
    if (checked) {
        YDiffLimit.SetPosition(RememberedYDiff);
        YPower.SetPosition(RememberedYPower);
    } else {
        // Stored before the reset, as in CameraSharpenChanged; both handlers must keep this order
        // for a second switch to restore the values.
        RememberedYDiff = YDiffLimit.Position();
        RememberedYPower = YPower.Position();
        YDiffLimit.SetPosition(YDiffLimit.Bar->minimum());
        YPower.SetPosition(YPower.Bar->minimum());
    }
}

// A check passed to Execute replaces the question to the video control. InitForm uses the answer
// to enable the sharpen box.
bool TQZVideoAdjustmentForm::SharpenAvailable() const {
    if (m_sharpenCheck) return m_sharpenCheck();
    return VideoMonitor->GetShader() != nullptr;
}

// The bars follow the box even without a shader. With one, the filter is added with the present
// positions, so 40 and 150 become a power of 4.0 and a threshold of 0.015; later moves reach it
// through the slider handlers.
void TQZVideoAdjustmentForm::EnableSharpenChanged(bool checked) {
    SharpenPower.SetEnabled(checked);
    SharpenThreshold.SetEnabled(checked);
    TQZImageShader* shader = VideoMonitor->GetShader();
    if (!shader) return;
    if (checked)
        shader->AddSharpenShader(0, float(SharpenPower.Position() / 10.0),
                                 float(SharpenThreshold.Position() / 10000.0));
    else
        shader->RemoveSharpenShader();
}

// With an automatic iris the compensation speed is fixed to row 0, "Slow". Leaving automatic
// unlocks the list but does not bring back the earlier speed.
void TQZVideoAdjustmentForm::ApplyIrisRule() {
    const bool automatic = IrisControl->currentIndex() == 0;
    SetLinked({CompensationSpeed, CompensationSpeedLabel}, !automatic);
    if (automatic) CompensationSpeed->setCurrentIndex(0);
}

bool TQZVideoAdjustmentForm::HasSubFeature(const std::string& name) const {
    // Without a camera the controls stay usable: there is nobody to ask.
    return !Camera || Camera->HasSubFeature(name);
}

// Settles three controls from the camera's support and two boxes. Without the feature all three
// are locked whatever the boxes say; with it the first two follow auto compensation and the spin
// box follows the gain limit. It has to run again after anything that enables these controls by a
// check mark alone.
void TQZVideoAdjustmentForm::InitFixExposureMaxGaintControls() {
    if (!HasSubFeature("FixedExposureandMaxGain")) {
        SetLinked({LockExposure, LimitMaxGain, MaxGain}, false);
        return;
    }
    SetLinked({LockExposure, LimitMaxGain}, AutoCompensation->isChecked());
    MaxGain->setEnabled(LimitMaxGain->isChecked());
}

void TQZVideoAdjustmentForm::ApplySubFeatures() {
    const QString hint = "Control not supported by camera";
    const bool readout = HasSubFeature("VariableReadoutMode");
    // Without the feature the list stays empty, so selecting a row while loading has no effect and
    // the index remains -1. SaveToQZData then writes "Interpolation", as it does for any row but
    // 0.
    OperationMode->clear();
    if (readout) OperationMode->addItems({"Optimized for speed", "Optimized for quality"});
    OperationMode->setCurrentIndex(-1);
    SetLinked({OperationModeLabel, OperationMode}, readout);
    OperationModePanel->setToolTip(readout ? QString() : hint);
    OperationModeHint->setText(readout ? QString() : hint);
    OperationModeHint->setVisible(!readout);
    const bool dayNight = HasSubFeature("CustomDayNightSwitch");
    SetLinked({DayNightStateLabel, DayNightThreshold.Bar, DayNightThreshold.Label, NightLabel, DayLabel},
              dayNight);
    DayNightPanel->setToolTip(dayNight ? QString() : hint);
    DayNightHint->setText(dayNight ? QString() : hint);
    DayNightHint->setVisible(!dayNight);
    InitFixExposureMaxGaintControls();
    HorizontalFlip->setEnabled(HasSubFeature("HorizontalFlip"));
    VerticalFlip->setEnabled(HasSubFeature("VerticalFlip"));
    // The heading stays enabled as long as at least one of the two flips is supported.
    MirroringLabel->setEnabled(HorizontalFlip->isEnabled() || VerticalFlip->isEnabled());
    SetLinked({FrameRateLimitLabel, FrameRateLimit}, HasSubFeature("FrameRateLimit"));
    IRIlluminator->setEnabled(HasSubFeature("IR Support"));
}

// ---------------------------------------------------------------------------------------------------------
// Excluded areas

void TQZVideoAdjustmentForm::UpdateExcludedAreas() {
    ShowExcludedAreas->setEnabled(OverExposureControl->isChecked());
    // Both tests are needed: the box keeps its check mark while over exposure control is off and
    // it is disabled. The areas are painted, and can be configured, only when both hold.
    const bool show = ShowExcludedAreas->isEnabled() && ShowExcludedAreas->isChecked();
    VideoMonitor->GetPaintPaperOptions()->EnablePaintPaper = show;
    ConfigureButton->setEnabled(show);
    UpdateDeleteButton();
    VideoMonitor->update();
}

void TQZVideoAdjustmentForm::UpdateDeleteButton() {
    // The configure button can stay pressed while it is disabled, so being checked is not enough
    // to allow deleting.
    DeleteButton->setEnabled(ConfigureButton->isEnabled() && ConfigureButton->isChecked() &&
                             VideoMonitor->GetPaper()->Selected != nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Form steps

void TQZVideoAdjustmentForm::InitForm(const IQZVideoStreamPtr& stream) {
    // Restores the remembered positions for this run, before loading toggles the boxes and the
    // handlers read them.
    RememberedMaxCompensation = 127, RememberedOptimal = 40, RememberedManual = 0, RememberedWBMax = 100;
    RememberedXDiff = 2, RememberedXPower = 4, RememberedYDiff = 1, RememberedYPower = 2;
    RememberedBetweenLines = false;
    Tabs->setCurrentIndex(0);
    // Changing the tab emits a signal only when another tab was current, so the page is also set
    // directly.
    SelectPage(0);
    VideoFormat->clear();
    // Each item carries its format code as data, so rows and codes are independent: a camera with
    // codes 0 and 4 gives rows 0 and 1. Loading searches by code and saving reads the code back.
    if (Camera)
        for (int32_t code : Camera->GetVideoFormats())
            if (code == 0 || code == 2 || code == 3 || code == 4)
                VideoFormat->addItem(VideoFormatName(code), code);
    VideoFormat->setCurrentIndex(-1);
    ApplySubFeatures();
    VideoMonitor->ClearStream();
    VideoMonitor->SetVideoStream(stream);
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    // Colours polygons only; any other kind of figure fails the cast and keeps its own look.
    paper->OnAdd = [](TQZVirtualPaper*, TQZPaperPoints* figure) {
        if (auto* polygon = dynamic_cast<TQZPaperPolygon*>(figure)) {
            polygon->FillColour = kExcludedFill;
            polygon->OutlineColour = kExcludedOutline;
        }
    };
    paper->OnSelect = [this](TQZVirtualPaper*, TQZPaperPoints*) { UpdateDeleteButton(); };
    // Has to be settled before PrepareShow, because LoadFromQZData takes this enabled state as the
    // sign to read the client's sharpen settings.
    EnableSharpen->setEnabled(SharpenAvailable());
}

// Called when Execute is left, also after an exception. Without a camera no stream was opened, so
// detaching the video control is enough.
void TQZVideoAdjustmentForm::DoneForm() {
    VideoMonitor->ClearStream();
    if (!Camera) return;
    if (TQZClientCameraMgrPtr registry = RegistryVideoAdjustmentForm())
        registry->CloseVideoStream(Camera->GetSiteID(), Camera->GetCameraID(),
                                   kStreamNameVideoAdjustmentForm);
}

// Missing keys take the default given with each read, so RestoreDefaultsClick can pass an empty
// tree. Nil is different: it leaves the controls as they are.
void TQZVideoAdjustmentForm::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    IQZDataPtr camera = data->GetQZData("CameraSettings");
    // Brightness
    IQZDataPtr brightness = camera->GetQZData("Brightness");
    // The switch goes before its bars, since its handler fills them from the remembered values and
    // would overwrite anything loaded earlier. Only the values of the chosen side are read; the
    // other side's bars stay at rest. The switches below follow the same order.
    AutoCompensation->setChecked(brightness->GetBoolean("Auto", true));
    if (AutoCompensation->isChecked()) {
        MaxCompensation.SetPosition(brightness->GetInteger("MaxCompensation", 127));
        OptimalBrightness.SetPosition(brightness->GetInteger("OptimalValueInPercent", 40));
    } else {
        ManualBrightness.SetPosition(brightness->GetInteger("Value", 0));
    }
    DayNightMode->setCurrentIndex(
        RowOfText({"Day", "Night", "Auto"}, brightness->GetString("DayNightMode", "Auto")));
    DayNightThreshold.SetPosition(brightness->GetInteger("DayNightThreshold", 5));
    SlowExposure->setChecked(brightness->GetBoolean("NightModeLongExposure", false));
    IrisControl->setCurrentIndex(RowOfText({"Auto", "Open"}, brightness->GetString("IrisControl", "Auto")));
    LockExposure->setChecked(brightness->GetBoolean("FixedExposure", false));
    LimitMaxGain->setChecked(brightness->GetBoolean("LimitMaxGain", false));
    // The key is saved only while the limit is on, so a tree saved with the limit off shows 100
    // here.
    MaxGain->setValue(brightness->GetInteger("MaxGain", 100));
    OverExposureControl->setChecked(brightness->GetBoolean("OverExposureControl", false));
    // Emptied before loading, so that areas drawn earlier do not remain when the defaults are
    // restored.
    VideoMonitor->GetPaper()->Clear();
    VideoMonitor->GetPaper()->LoadPolygonsFromQZData(brightness->GetQZData("OECHistogramDenyMask"));
    // Image adjustment
    IQZDataPtr image = camera->GetQZData("ImageAdjustment");
    Saturation.SetPosition(image->GetQZData("Saturation")->GetInteger("ValueInPercent", 200));
    // The stored factor becomes a bar position: 1.6 gives 160. A factor of 3.0 gives 300, which
    // the bar cuts to its maximum of 250.
    Gamma.SetPosition(PositionOf(image->GetQZData("Gamma")->GetDouble("Value", 1.6), 100, 160));
    Contrast.SetPosition(image->GetQZData("Contrast")->GetInteger("Value", 10));
    Dynamics.SetPosition(image->GetQZData("Dynamic")->GetInteger("Value", 0));
    // White balance
    IQZDataPtr hardware = camera->GetQZData("WhiteBalance")->GetQZData("Hardware");
    // Read after the auto compensation switch, whose handler may have checked this box, so the
    // stored value has the last word.
    EnableWhiteBalancing->setChecked(hardware->GetBoolean("Enabled", true));
    if (EnableWhiteBalancing->isChecked())
        WBMaxCompensation.SetPosition(hardware->GetInteger("MaxCompensation", 100));
    // Advanced
    IQZDataPtr advanced = camera->GetQZData("Advanced");
    Gain.SetPosition(advanced->GetQZData("Gain")->GetInteger("Value", 512));
    IQZDataPtr flicker = advanced->GetQZData("AntiFlickering");
    AntiFlickering->setChecked(flicker->GetBoolean("Enabled", false));
    // Any stored frequency other than 60 selects 50 Hz.
    Frequency->setCurrentIndex(flicker->GetInteger("Frequency", 50) == 60 ? 1 : 0);
    // Must come before the exposure is looked up, and is called directly because an unchanged
    // frequency row emits nothing. Looked up among the 50 Hz entries, a stored 120 would match
    // none and end in row 0, 1 / 12.5.
    FillExposureList(Frequency->currentIndex() == 1);
    {
        std::vector<double> entries;
        for (int i = 0; i < Exposure->count(); ++i)
            entries.push_back(Exposure->itemData(i).toDouble());
        Exposure->setCurrentIndex(
            RowOfDouble(entries, advanced->GetQZData("Exposure")->GetDouble("Value", 250.0)));
    }
    ShowExtremePixels->setChecked(advanced->GetQZData("ShowExtremePixels")->GetBoolean("Value", false));
    BlackLevel.SetPosition(advanced->GetQZData("BlackLevel")->GetInteger("Value", 128));
    IQZDataPtr rgb = advanced->GetQZData("RGBGain");
    Red.SetPosition(rgb->GetInteger("RValue", 50));
    Green.SetPosition(rgb->GetInteger("GValue", 50));
    Blue.SetPosition(rgb->GetInteger("BValue", 50));
    IQZDataPtr sharpen = advanced->GetQZData("Sharpen");
    CameraSharpen->setChecked(sharpen->GetBoolean("Enabled", false));
    if (CameraSharpen->isChecked()) {
        XDiffLimit.SetPosition(sharpen->GetInteger("XDiffLimit", 2));
        XPower.SetPosition(sharpen->GetInteger("XPower", 4));
        // Nested switch: the Y values are read after it, because its handler moves the Y bars.
        BetweenLines->setChecked(sharpen->GetBoolean("EnabledY", false));
        if (BetweenLines->isChecked()) {
            YDiffLimit.SetPosition(sharpen->GetInteger("YDiffLimit", 1));
            YPower.SetPosition(sharpen->GetInteger("YPower", 2));
        }
    }
    CompressionQuality.SetPosition(advanced->GetQZData("CompressionQuality")->GetInteger("Value", 75));
    // With a camera the code is searched among the formats it offers; a code that is not there
    // leaves no selection, and saving then writes no value. Without a camera the list is empty, so
    // the code is kept aside to be written back, with -1 meaning that there was none.
    if (Camera) {
        VideoFormat->setCurrentIndex(
            VideoFormat->findData(advanced->GetQZData("VideoFormat")->GetInteger("Value", 4)));
    } else {
        KeptVideoFormat = advanced->GetQZData("VideoFormat")->GetInteger("Value", -1);
    }
    const std::string readout = advanced->GetQZData("ReadoutMode")->GetString("Mode", "Interpolation");
    // Every mode but "Skipping" selects row 1, which matches the default for a missing key.
    OperationMode->setCurrentIndex(readout == "Skipping" ? 0 : 1);
    ExposurePreference->setCurrentIndex(
        RowOfText({"Exposure", "Gain"},
                  advanced->GetQZData("ExposurePreference")->GetString("Preference", "Exposure")));
    CompensationSpeed->setCurrentIndex(RowOfText(
        {"Slow", "Medium", "Fast"}, advanced->GetQZData("CompensationSpeed")->GetString("Mode", "Slow")));
    IRIlluminator->setChecked(advanced->GetQZData("IR")->GetBoolean("Enabled", true));
    HorizontalFlip->setChecked(advanced->GetQZData("HorizontalFlip")->GetBoolean("Enabled", false));
    VerticalFlip->setChecked(advanced->GetQZData("VerticalFlip")->GetBoolean("Enabled", false));
    // Settings
    IQZDataPtr settings = camera->GetQZData("Settings");
    {
        std::vector<double> values;
        for (const TDoubleRow& row : kFrameRateLimits)
            values.push_back(row.Value);
        FrameRateLimit->setCurrentIndex(
            RowOfDouble(values, settings->GetQZData("FrameRateLimit")->GetDouble("Value", 0.0)));
    }
    IQZDataPtr reduced = settings->GetQZData("ReducedMonitoring");
    // Its lists are read only when the box ends up checked. Otherwise they keep their present
    // rows, and SaveToQZData writes those rows all the same.
    ReducedMonitoring->setChecked(reduced->GetBoolean("Enabled", true));
    if (ReducedMonitoring->isChecked()) {
        std::vector<double> values;
        for (const TDoubleRow& row : kReducedRates)
            values.push_back(row.Value);
        ReducedRate->setCurrentIndex(RowOfDouble(values, reduced->GetDouble("FrameRate", 1.0)));
        RateControl->setCurrentIndex(
            RowOfSecond(kRateControls,
                        std::string(reduced->GetString("FrameRateControl", "AlarmManager+MotionDetector"))));
    }
    IQZDataPtr storage = settings->GetQZData("StorageFrameControl");
    StorageFrameControl->setChecked(storage->GetBoolean("Enabled", false));
    if (StorageFrameControl->isChecked()) {
        StorageRate->setCurrentIndex(RowOfSecond(kStorageRates, int(storage->GetInteger("FrameRate", 1))));
    }
    // Graph
    IQZDataPtr histogram = camera->GetQZData("Graph")->GetQZData("Histogram");
    ShowHistogram->setChecked(histogram->GetBoolean("Enabled", false));
    if (ShowHistogram->isChecked()) {
        Transparency->setChecked(histogram->GetBoolean("Transparency", false));
        DrawGrid->setChecked(histogram->GetBoolean("DrawGrid", false));
    }
    // The client's sharpen filter, only where the video control can show it
    if (EnableSharpen->isEnabled()) {
        IQZDataPtr client = data->GetQZData("ClientSettings")->GetQZData("Sharpen");
        // Checked first, so the shader may be added with the old positions; the moves below then
        // send the new ones, because their handlers see the box checked. A stored power of 4.0
        // becomes position 40.
        EnableSharpen->setChecked(client->GetBoolean("Enabled", true));
        SharpenPower.SetPosition(PositionOf(client->GetDouble("Power", 4.0), 10, 40));
        SharpenThreshold.SetPosition(PositionOf(client->GetDouble("Threshold", 0.0), 10000, 0));
    }
    // The speed list was loaded after the iris list, so the rule is applied once more. A tree with
    // an automatic iris and the speed "Fast" ends up as "Slow".
    ApplyIrisRule();
    // Setting a box to the state it already has emits nothing, so the dependent buttons and the
    // painting are refreshed directly.
    UpdateExcludedAreas();
    VideoMonitor->GetPaper()->ClearSelection();
    VideoMonitor->GetPaper()->Select(nullptr);
}

// Builds a new tree on each call and leaves Settings alone, so Apply can be pressed repeatedly.
// Most values that depend on a switch are written only while it is on, and loading fills the gap
// with defaults; the reduced monitoring and storage rates are written in either case.
IQZDataPtr TQZVideoAdjustmentForm::SaveToQZData() {
    IQZDataPtr data = CreateQZData();
    IQZDataPtr camera = data->SetNewQZData("CameraSettings");
    IQZDataPtr brightness = camera->SetNewQZData("Brightness");
    brightness->SetBoolean("Auto", AutoCompensation->isChecked());
    // Writes only the side in use. The other side's bars are at 0 because of the switch, and
    // storing that would replace real values with zeros.
    if (AutoCompensation->isChecked()) {
        brightness->SetInteger("MaxCompensation", MaxCompensation.Position());
        brightness->SetInteger("OptimalValueInPercent", OptimalBrightness.Position());
    } else {
        brightness->SetInteger("Value", ManualBrightness.Position());
    }
    static const char* const kDayNight[] = {"Day", "Night", "Auto"};
    // The texts must stand in the order of the list's rows; no selection is saved as row 0.
    brightness->SetString("DayNightMode", kDayNight[RowOr0(DayNightMode)]);
    brightness->SetInteger("DayNightThreshold", DayNightThreshold.Position());
    brightness->SetBoolean("NightModeLongExposure", SlowExposure->isChecked());
    brightness->SetString("IrisControl", IrisControl->currentIndex() == 1 ? "Open" : "Auto");
    brightness->SetBoolean("FixedExposure", LockExposure->isChecked());
    brightness->SetBoolean("LimitMaxGain", LimitMaxGain->isChecked());
    if (LimitMaxGain->isChecked()) brightness->SetInteger("MaxGain", MaxGain->value());
    brightness->SetBoolean("OverExposureControl", OverExposureControl->isChecked());
    VideoMonitor->GetPaper()->FinishDrawnFigure(); // an area still being drawn is saved as it is seen
    brightness->SetQZData("OECHistogramDenyMask", VideoMonitor->GetPaper()->SavePolygonsToQZData(-1));

    IQZDataPtr image = camera->SetNewQZData("ImageAdjustment");
    image->SetNewQZData("Saturation")->SetInteger("ValueInPercent", Saturation.Position());
    image->SetNewQZData("Gamma")->SetDouble("Value", Gamma.Position() / 100.0);
    image->SetNewQZData("Contrast")->SetInteger("Value", Contrast.Position());
    image->SetNewQZData("Dynamic")->SetInteger("Value", Dynamics.Position());

    IQZDataPtr hardware = camera->SetNewQZData("WhiteBalance")->SetNewQZData("Hardware");
    hardware->SetBoolean("Enabled", EnableWhiteBalancing->isChecked());
    if (EnableWhiteBalancing->isChecked())
        hardware->SetInteger("MaxCompensation", WBMaxCompensation.Position());

    IQZDataPtr advanced = camera->SetNewQZData("Advanced");
    advanced->SetNewQZData("Gain")->SetInteger("Value", Gain.Position());
    // The item's data holds the denominator itself, so "1 / 250" is saved as 250. With no
    // selection the first entry is taken.
    advanced->SetNewQZData("Exposure")->SetDouble("Value", Exposure->itemData(RowOr0(Exposure)).toDouble());
    // Written as false whatever the hidden box holds. When the tree came with the mode on, Execute
    // returns a tree even after a cancel, and this line is what switches the mode off in it.
    advanced->SetNewQZData("ShowExtremePixels")->SetBoolean("Value", false);
    IQZDataPtr flicker = advanced->SetNewQZData("AntiFlickering");
    flicker->SetBoolean("Enabled", AntiFlickering->isChecked());
    flicker->SetBoolean("Automatic", false);
    flicker->SetInteger("Frequency", Frequency->currentIndex() == 1 ? 60 : 50);
    advanced->SetNewQZData("RawImageFormat")->SetBoolean("Value", false);
    advanced->SetNewQZData("BlackLevel")->SetInteger("Value", BlackLevel.Position());
    IQZDataPtr rgb = advanced->SetNewQZData("RGBGain");
    rgb->SetInteger("RValue", Red.Position());
    rgb->SetInteger("GValue", Green.Position());
    rgb->SetInteger("BValue", Blue.Position());
    IQZDataPtr sharpen = advanced->SetNewQZData("Sharpen");
    sharpen->SetBoolean("Enabled", CameraSharpen->isChecked());
    if (CameraSharpen->isChecked()) {
        sharpen->SetInteger("XDiffLimit", XDiffLimit.Position());
        sharpen->SetInteger("XPower", XPower.Position());
        sharpen->SetBoolean("EnabledY", BetweenLines->isChecked());
        if (BetweenLines->isChecked()) {
            sharpen->SetInteger("YDiffLimit", YDiffLimit.Position());
            sharpen->SetInteger("YPower", YPower.Position());
        }
    }
    advanced->SetNewQZData("CompressionQuality")->SetInteger("Value", CompressionQuality.Position());
    // The node is created even when no value follows, which happens when the camera's list has no
    // selection or no code was kept.
    IQZDataPtr format = advanced->SetNewQZData("VideoFormat");
    if (Camera) {
        if (VideoFormat->currentIndex() >= 0) format->SetInteger("Value", VideoFormat->currentData().toInt());
    } else if (KeptVideoFormat != -1) {
        format->SetInteger("Value", KeptVideoFormat);
    }
    // An empty list has index -1 and counts as "Interpolation", so a camera without the readout
    // feature gets that mode.
    advanced->SetNewQZData("ReadoutMode")
        ->SetString("Mode", OperationMode->currentIndex() == 0 ? "Skipping" : "Interpolation");
    advanced->SetNewQZData("ExposurePreference")
        ->SetString("Preference", ExposurePreference->currentIndex() == 1 ? "Gain" : "Exposure");
    static const char* const kSpeeds[] = {"Slow", "Medium", "Fast"};
    advanced->SetNewQZData("CompensationSpeed")->SetString("Mode", kSpeeds[RowOr0(CompensationSpeed)]);
    advanced->SetNewQZData("IR")->SetBoolean("Enabled", IRIlluminator->isChecked());
    advanced->SetNewQZData("HorizontalFlip")->SetBoolean("Enabled", HorizontalFlip->isChecked());
    advanced->SetNewQZData("VerticalFlip")->SetBoolean("Enabled", VerticalFlip->isChecked());

    IQZDataPtr settings = camera->SetNewQZData("Settings");
    settings->SetNewQZData("FrameRateLimit")
        ->SetDouble("Value", kFrameRateLimits[RowOr0(FrameRateLimit)].Value);
    IQZDataPtr reduced = settings->SetNewQZData("ReducedMonitoring");
    reduced->SetBoolean("Enabled", ReducedMonitoring->isChecked());
    // The row is turned back into seconds between frames: "15 sec" is saved as 15.0 and "2 fps" as
    // 0.5.
    reduced->SetDouble("FrameRate", kReducedRates[RowOr0(ReducedRate)].Value);
    reduced->SetString("FrameRateControl", kRateControls[RowOr0(RateControl)].second);
    IQZDataPtr storage = settings->SetNewQZData("StorageFrameControl");
    storage->SetBoolean("Enabled", StorageFrameControl->isChecked());
    storage->SetInteger("FrameRate", kStorageRates[RowOr0(StorageRate)].second);

    IQZDataPtr histogram = camera->SetNewQZData("Graph")->SetNewQZData("Histogram");
    histogram->SetBoolean("Enabled", ShowHistogram->isChecked());
    if (ShowHistogram->isChecked()) {
        histogram->SetBoolean("Transparency", Transparency->isChecked());
        histogram->SetBoolean("DrawGrid", DrawGrid->isChecked());
    }

    IQZDataPtr client = data->SetNewQZData("ClientSettings")->SetNewQZData("Sharpen");
    client->SetBoolean("Enabled", EnableSharpen->isChecked());
    // Reverses the scaling of the loading: position 40 is saved as 4.0, and threshold position 150
    // as 0.015.
    client->SetDouble("Power", SharpenPower.Position() / 10.0);
    client->SetDouble("Threshold", SharpenThreshold.Position() / 10000.0);
    return data;
}

// The order matters: loading and the area update enable controls through their links, so the
// read-only rule comes after both. The display of the areas is not part of the tree and is
// switched on for each run.
void TQZVideoAdjustmentForm::PrepareShow() {
    LoadFromQZData(Settings);
    ShowExcludedAreas->setChecked(true);
    UpdateExcludedAreas();
    if (ReadOnly) ApplyReadOnly();
}

// Covers the pages only, including the two without tabs. Cancel, the tabs and the defaults button
// stay usable, which is why RestoreDefaultsClick applies this again.
void TQZVideoAdjustmentForm::ApplyReadOnly() {
    for (QWidget* page : PageList)
        for (QWidget* widget : page->findChildren<QWidget*>())
            if (widget->isEnabled()) widget->setEnabled(false);
    OkButton->setEnabled(false);
    ApplyButton->setEnabled(false);
}

// Hands over a fresh tree and leaves the dialog open; without a receiver nothing is built.
void TQZVideoAdjustmentForm::ApplyClick() {
    if (OnApply) OnApply(SaveToQZData());
}

void TQZVideoAdjustmentForm::RestoreDefaultsClick() {
    if (MessageDlg({mtConfirmation, "Are you sure to restore defaults ?", mbYes | mbNo, mbNo}) != mrYes)
        return;
    // Changes the controls only. Nothing is handed out until Apply or the end of the dialog.
    LoadFromQZData(CreateQZData());
    // Loading enables linked controls again; a read-only dialog stays read-only.
    if (ReadOnly) ApplyReadOnly();
}

// Runs one session and writes to the caller's settings only when it returns true. The camera, the
// read-only flag and the sharpen check are stored first, because InitForm and PrepareShow work
// from them.
bool TQZVideoAdjustmentForm::Execute(TQZQuorvaneClientCamera* camera, IQZDataPtr& settings, bool readOnly,
                                     TQZVideoAdjustmentApply onApply, const TQZVideoAdjustmentRun& run) {
    m_sharpenCheck = run.SharpenCheck;
    Camera = camera;
    ReadOnly = readOnly;
    Settings = nullptr;
    if (settings) {
        // Works on a copy, so the caller's tree is not shared with the form while the dialog is
        // open.
        Settings = CreateQZData();
        Settings->Assign(settings);
    }
    OnApply = std::move(onApply);
    TQZClientCameraMgrPtr registry = camera ? RegistryVideoAdjustmentForm() : nullptr;
    // Stands before the opening of the stream, so the stream is also closed when opening or any
    // later step throws. Errors while closing are logged and not passed on, since the destructor
    // may run during another exception.
    struct TStreamCloser {
        TQZVideoAdjustmentForm* Form;
        ~TStreamCloser() {
            try {
                Form->DoneForm();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    } closer{this};
    if (camera) {
        if (registry)
            registry->OpenVideoStream(camera->GetSiteID(), camera->GetCameraID(),
                                      kStreamNameVideoAdjustmentForm, 0, 0, VideoMonitor->FrameHandler());
    } else {
        ApplyButton->hide();
        SetLinked({VideoFormat, VideoFormatLabel}, false);
        VideoMonitor->NoCamera = true;
    }
    // Painting stays off until PrepareShow decides whether the areas are shown, and creating areas
    // stays blocked until the configure button is pressed.
    VideoMonitor->GetPaintPaperOptions()->EnablePaintPaper = false;
    VideoMonitor->GetPaintPaperOptions()->DisableObjectCreating = true;
    // The stream can be looked up by name only after it has been opened above.
    InitForm(camera ? camera->FindVideoStream(kStreamNameVideoAdjustmentForm) : nullptr);
    if (!camera) SetLinked({VideoFormat, VideoFormatLabel}, false);
    PrepareShow();
    bool result = (run.Run ? run.Run(*this) : exec()) == QDialog::Accepted;
    // The camera leaves the extreme-pixel mode even when the operator cancels.
    result = result || ShowExtremePixels->isChecked();
    // The controls are read while the form and the stream still exist; the closer runs after this,
    // on the way out.
    if (result) settings = SaveToQZData();
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Entry

bool SetQuorvaneVideoAdjustmentDlgExecute(TQZQuorvaneClientCamera* camera, IQZDataPtr& settings,
                                          bool readOnly, TQZVideoAdjustmentApply onApply,
                                          const TQZVideoAdjustmentRun& run) {
    // Ends full video mode whenever the scope is left, by a normal return or by an exception;
    // without a camera it does nothing.
    struct TFullVideoMode {
        TQZQuorvaneClientCamera* Camera;
        ~TFullVideoMode() {
            if (Camera) Camera->SetFullVideoMode(false);
        }
    };
    try {
        if (camera) {
            // With a camera its own record replaces whatever the caller passed in, and that stays
            // so after a cancel.
            settings = camera->GetVideoAdjustment();
            camera->SetFullVideoMode(true);
        } else if (!settings) {
            // An empty tree makes the form load its defaults; with nil it would keep its initial
            // positions.
            settings = CreateQZData();
        }
        // Declared before the form and so destroyed after it: full video mode ends only when the
        // dialog is gone.
        TFullVideoMode fullVideoMode{camera};
        TQZVideoAdjustmentForm form;
        return form.Execute(camera, settings, readOnly, std::move(onApply), run);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        // A failure looks the same to the caller as a cancel; the reason is only in the debug log.
        return false;
    }
}

void RegisterVideoAdjustmentDialog(TQZVideoAdjustmentRun run) {
    SetCameraDialogEntry(cdVideoAdjustment, [run = std::move(run)](TQZCameraDialogArgs& args) {
        // A camera of another class gives null here, and the dialog then edits args.Data without a
        // live picture.
        auto* camera = dynamic_cast<TQZQuorvaneClientCamera*>(&args.Camera);
        IQZDataPtr settings = args.Data;
        const bool ok =
            SetQuorvaneVideoAdjustmentDlgExecute(camera, settings, args.ReadOnly, args.Apply, run);
        // Written back even when the result is false, so the caller then holds the camera's
        // record, or the tree it passed in if there was no camera.
        args.Data = settings;
        return ok;
    });
}

#include "moc_QZVideoAdjustmentForm.cpp"
