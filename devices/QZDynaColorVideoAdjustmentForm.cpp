/*
 * Edits a DynaColor camera's picture settings on four tabs and sends them to the camera. A table
 * of parameters ties each short name to its camera name and default. LoadControls turns camera
 * texts into control positions, ControlTexts turns the positions back into texts, and BuildRecord
 * writes those texts under the camera names. LastSent holds the texts last loaded or sent, so
 * Apply and Ok send the differences, while the record returned after Ok holds the full set.
 * Execute fixes the order: read, fill the formats, load the controls, then run.
 */
#include "devices/QZDynaColorVideoAdjustmentForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientCameras.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "uikit/QZDialogs.h"

namespace {

constexpr int32_t kMotionJPEG = 3;
constexpr int32_t kMPEG4 = 0x8001;
constexpr const char* kReadError = "An error occured, during get the parameters.";
constexpr const char* kWriteError = "An error occured, during set the parameters.";

// The parameters: short name (last-sent map), written name (read with "Root." in front), read default.
struct TParameter {
    const char* Short;
    const char* Name;
    const char* Default;
};
// The short names must match the keys used in LoadControls and ControlTexts: BuildRecord skips a
// parameter whose short name has no text. The order here is the order in which BuildRecord writes.
constexpr TParameter kParameters[] = {
    {"MjpegCompression", "Image.I0.Appearance.MjpegCompression", "1"},
    {"Mpeg4Compression", "Image.I0.Appearance.Mpeg4Compression", "1"},
    {"Brightness", "ImageSource.I0.Sensor.Brightness", "0"},
    {"Contrast", "ImageSource.I0.Sensor.Contrast", "128"},
    {"Sharpness", "ImageSource.I0.Sensor.Sharpness", "128"},
    {"WhiteBalance", "ImageSource.I0.Sensor.WhiteBalance", "auto"},
    {"Exposure", "ImageSource.I0.Sensor.Exposure", "auto"},
    {"Backlight", "ImageSource.I0.Sensor.Backlight", "off"},
    {"Wdr", "ImageSource.I0.Sensor.Wdr", "off"},
    {"DayNightMode", "IR.Mode", "auto"},
};
constexpr const char* kIRModeRead = "Root.IR.Mode";

struct TShutterRow {
    const char* Text;
    int32_t Value;
};
// Text is shown and Value is written after "fixedshutter". Value counts ten-thousandths: "1/100"
// is 100 and "1.5" is 15000. The rows must stay in ascending order, because FixedShutterRow walks
// up through them.
constexpr TShutterRow kFixedShutters[] = {
    {"1/10000", 1}, {"1/2500", 4},  {"1/1750", 6},   {"1/1000", 10},    {"1/425", 24}, {"1/215", 47},
    {"1/150", 67},  {"1/100", 100}, {"1/75", 133},   {"1/50", 200},     {"1/25", 400}, {"1/12", 833},
    {"1/6", 1667},  {"1/3", 3333},  {"1/1.5", 6666}, {"1/0.75", 13332}, {"1.5", 15000}};
// The list shows the row numbers 1 to 15 and the table gives the value written: the row "3" writes
// "manual19".
constexpr std::array<int32_t, 15> kManualShutters = {12, 16, 19, 22, 25, 28, 31, 34,
                                                     36, 38, 40, 42, 46, 50, 56};
// Bar position n stands for entry n - 1, so position 4 writes "manual37". The bar's range comes
// from the size of this table.
constexpr std::array<int32_t, 11> kManualWhiteBalance = {25, 30, 33, 37, 41, 45, 48, 51, 54, 57, 60};

// Both enums are row numbers of their lists, so they must keep the order in which BuildControls
// adds the rows.
enum TExposureType { etAuto, etAutoWithoutSlowShutter, etAntiFlicker, etFixedShutter, etManual };
enum TFixedSetting { fsIndoor, fsOutdoor, fsManual };

std::string ReadParameter(const IQZDataPtr& config, const TParameter& parameter) {
    if (!config) return parameter.Default;
    // The camera answers with "Root." in front of the name, while BuildRecord writes the name
    // without it.
    return config->GetString(std::string("Root.") + parameter.Name, parameter.Default);
}

// The bar position of a value in 25 steps; text that is not a number counts as the default value.
int StepPosition(const std::string& text, int32_t defaultValue) {
    // The division drops the remainder and the clamp keeps the bar's range: "200" gives 8, and
    // "255" gives 10, which is written back as "250".
    return std::clamp(ParseDecimal(text).value_or(defaultValue) / 25, 0, 10);
}

// Contrast and sharpness write "128" at the middle position.
std::string MiddleStepText(int position) {
    // Position 5 would give 125, but the default of both parameters is 128. StepPosition maps
    // "128" to 5 as well, so the middle survives loading and writing. Brightness doesn't come
    // through here and writes "125" at position 5.
    return position == 5 ? "128" : std::to_string(position * 25);
}

// A list row by its number; out of range or not a number: the default row.
int RowOfNumber(const std::string& text, int rows, int defaultRow) {
    const std::optional<int32_t> row = ParseDecimal(text);
    // With three rows and default row 1, "2" gives row 2, while "3", "-1" and "abc" give row 1.
    return row && *row >= 0 && *row < rows ? *row : defaultRow;
}

QString VideoFormatText(int32_t code) {
    if (code == kMotionJPEG) return "Motion JPEG";
    if (code == kMPEG4) return "MPEG-4";
    return QString::number(code);
}

QLabel* AddLabel(QLayout* layout, const char* caption, const char* name) {
    // Made without a parent: addWidget hands the label to the widget that has the layout, so the
    // layout must already be on its page. The list, check box and bar makers below rely on the
    // same.
    auto* label = new QLabel(caption);
    label->setObjectName(name);
    layout->addWidget(label);
    return label;
}

QComboBox* AddList(QLayout* layout, const char* name, std::initializer_list<const char*> rows = {}) {
    auto* list = new QComboBox;
    list->setObjectName(name);
    for (const char* row : rows)
        list->addItem(row);
    layout->addWidget(list);
    return list;
}

QCheckBox* AddCheck(QLayout* layout, const char* caption, const char* name) {
    auto* box = new QCheckBox(caption);
    box->setObjectName(name);
    layout->addWidget(box);
    return box;
}

QSlider* AddBar(QLayout* layout, const char* name, int minimum, int maximum) {
    auto* bar = new QSlider(Qt::Horizontal);
    bar->setObjectName(name);
    bar->setRange(minimum, maximum);
    // Qt's default page step is 10, which would send a bar of 0 to 10 from one end to the other
    // with one click beside the handle.
    bar->setPageStep(1);
    bar->setTickPosition(QSlider::TicksBelow);
    layout->addWidget(bar);
    return bar;
}

QWidget* AddPage(QTabWidget* tabs, std::vector<QWidget*>& pages, const char* caption, const char* name) {
    auto* page = new QWidget;
    page->setObjectName(name);
    // The constructor installs the layout on the page, so callers get it back through
    // page->layout().
    new QVBoxLayout(page);
    tabs->addTab(page, caption);
    pages.push_back(page);
    return page;
}

} // namespace

// Row of the fixed shutter nearest to a value. 50 lies between 47 and 67 and gives the row of 47;
// 5 lies midway between 4 and 6, and a tie takes the lower row. Values below 1 give the first row
// and values from 15000 up the last.
int FixedShutterRow(int32_t value) {
    constexpr int last = int(std::size(kFixedShutters)) - 1;
    if (value < 1) return 0;
    if (value >= kFixedShutters[last].Value) return last;
    int row = 0;
    // The two returns above make sure this loop stops inside the table. They also keep row - 1
    // valid below: a value of 1 matches row 0 exactly, and a larger one moves row to at least 1.
    while (kFixedShutters[row].Value < value)
        ++row;
    if (kFixedShutters[row].Value == value) return row;
    const int32_t below = value - kFixedShutters[row - 1].Value, above = kFixedShutters[row].Value - value;
    return below <= above ? row - 1 : row;
}

TQZDynaColorVideoAdjustmentForm::TQZDynaColorVideoAdjustmentForm(QWidget* owner, TQZVendorCameraFormRun run)
    : TQZVendorCameraForm("Set Video Adjustment", owner, std::move(run)) {
    BuildControls();
    BuildFooter(nullptr, "Ok");
    setMinimumWidth(460);
    connect(OkButton, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Apply leaves the dialog open whether the sending works or not, so the result isn't needed
    // here.
    connect(ApplyButton, &QPushButton::clicked, this, [this] { SendChanges(); });
}

void TQZDynaColorVideoAdjustmentForm::BuildControls() {
    auto* bodyLayout = new QVBoxLayout(Body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    Tabs = new QTabWidget(Body);
    Tabs->setObjectName("Tabs");
    bodyLayout->addWidget(Tabs);

    QLayout* page = AddPage(Tabs, PageList, "Image", "ImagePage")->layout();
    BrightnessLabel = AddLabel(page, "", "BrightnessLabel");
    Brightness = AddBar(page, "Brightness", 0, 10);
    auto* ends = new QHBoxLayout;
    ends->addWidget(new QLabel("0"));
    ends->addStretch();
    ends->addWidget(new QLabel("250"));
    // addLayout belongs to the box layouts and not to QLayout, hence the cast. It holds because
    // AddPage gives each page a QVBoxLayout.
    static_cast<QVBoxLayout*>(page)->addLayout(ends);
    ContrastLabel = AddLabel(page, "", "ContrastLabel");
    Contrast = AddBar(page, "Contrast", 0, 10);
    SharpnessLabel = AddLabel(page, "", "SharpnessLabel");
    Sharpness = AddBar(page, "Sharpness", 0, 10);

    page = AddPage(Tabs, PageList, "Exposure", "ExposurePage")->layout();
    AddLabel(page, "Exposure type", "ExposureTypeLabel");
    ExposureType = AddList(page, "ExposureType",
                           {"Auto", "Auto without slow shutter", "Anti flicker", "Fixed Shutter", "Manual"});
    PowerLine = AddList(page, "PowerLine", {"50Hz", "60Hz"});
    FixedShutter = AddList(page, "FixedShutter");
    for (const TShutterRow& row : kFixedShutters)
        FixedShutter->addItem(row.Text, row.Value);
    ManualShutter = AddList(page, "ManualShutter");
    for (size_t i = 1; i <= kManualShutters.size(); ++i)
        ManualShutter->addItem(QString::number(i));
    Backlight = AddCheck(page, "Enable Backlight compensation", "Backlight");
    WideDynamicRange = AddCheck(page, "Enable Wide Dynamic Range", "WideDynamicRange");
    DayNightLabel = AddLabel(page, "Day / Night mode:", "DayNightLabel");
    DayNightMode = AddList(page, "DayNightMode", {"Day", "Night", "Auto"});

    page = AddPage(Tabs, PageList, "White Balance", "WhiteBalancePage")->layout();
    AutoWhiteBalance = AddCheck(page, "Auto white balance", "AutoWhiteBalance");
    FixedSettingsLabel = AddLabel(page, "Fixed settings", "FixedSettingsLabel");
    FixedSettings = AddList(page, "FixedSettings", {"Indoor", "Outdoor", "Manual..."});
    ManualLabel = AddLabel(page, "Manual", "ManualLabel");
    ManualWhiteBalance = AddBar(page, "ManualWhiteBalance", 1, int(kManualWhiteBalance.size()));
    auto* manualEnds = new QHBoxLayout;
    ManualMinLabel = new QLabel("1");
    ManualMaxLabel = new QLabel(QString::number(kManualWhiteBalance.size()));
    manualEnds->addWidget(ManualMinLabel);
    manualEnds->addStretch();
    manualEnds->addWidget(ManualMaxLabel);
    static_cast<QVBoxLayout*>(page)->addLayout(manualEnds);

    page = AddPage(Tabs, PageList, "Compression", "CompressionPage")->layout();
    VideoFormatLabel = AddLabel(page, "Video format:", "VideoFormatLabel");
    VideoFormat = AddList(page, "VideoFormat");
    MjpegLabel = AddLabel(page, "MJPEG compression", "MjpegLabel");
    MjpegCompression = AddList(
        page, "MjpegCompression",
        {"High Compression, Low Quality", "Middle Compression (default)", "Low Compression, High Quality"});
    Mpeg4Label = AddLabel(page, "MPEG4 compression", "Mpeg4Label");
    Mpeg4Compression = AddList(page, "Mpeg4Compression",
                               {"128kbps, Lowest Quality", "256kbps (default)", "512kbps, Medium Quality ",
                                "1024kbps, Highest Quality "});
    // The stretch at the end of a page keeps its controls together at the top.
    for (QWidget* each : PageList)
        static_cast<QVBoxLayout*>(each->layout())->addStretch();

    // Connected after all pages are built. Adding the first row to a list or setting a bar's range
    // can already send a signal, and UpdateLabels reads controls from several pages through
    // ControlTexts.
    for (QSlider* bar : {Brightness, Contrast, Sharpness, ManualWhiteBalance})
        connect(bar, &QSlider::valueChanged, this, [this] { UpdateLabels(); });
    connect(ExposureType, &QComboBox::currentIndexChanged, this, [this] { UpdateExposureLists(); });
    connect(AutoWhiteBalance, &QCheckBox::toggled, this, [this] { UpdateWhiteBalance(); });
    connect(FixedSettings, &QComboBox::currentIndexChanged, this, [this] { UpdateWhiteBalance(); });
    connect(VideoFormat, &QComboBox::currentIndexChanged, this, [this] { UpdateCompressionLists(); });
}

void TQZDynaColorVideoAdjustmentForm::FillVideoFormats() {
    // Clearing and filling the list would run UpdateCompressionLists on a half-filled list.
    // LoadControls calls it later, when the choice is settled.
    const QSignalBlocker block(VideoFormat);
    VideoFormat->clear();
    std::vector<int32_t> codes;
    if (Camera) codes = Camera->GetVideoFormats();
    // Motion JPEG is offered even when the camera doesn't list it, so the list has at least one
    // row without a camera too.
    if (std::find(codes.begin(), codes.end(), kMotionJPEG) == codes.end()) codes.push_back(kMotionJPEG);
    for (int32_t code : codes)
        VideoFormat->addItem(VideoFormatText(code), code);
    const int32_t current = Camera ? Camera->GetVideoFormat() : kMotionJPEG;
    // findData gives -1 for a format that isn't in the list. Then no row is selected and
    // ChosenVideoFormat answers Motion JPEG.
    VideoFormat->setCurrentIndex(VideoFormat->findData(current));
}

int32_t TQZDynaColorVideoAdjustmentForm::ChosenVideoFormat() const {
    return VideoFormat->currentIndex() < 0 ? kMotionJPEG : VideoFormat->currentData().toInt();
}

// Takes a null config too: each parameter then has its default from the table. Loading also sets
// LastSent, so it must run before anything is sent.
void TQZDynaColorVideoAdjustmentForm::LoadControls(const IQZDataPtr& config) {
    std::map<std::string, std::string> read;
    for (const TParameter& parameter : kParameters)
        read[parameter.Short] = ReadParameter(config, parameter);

    MjpegCompression->setCurrentIndex(RowOfNumber(read["MjpegCompression"], MjpegCompression->count(), 1));
    Mpeg4Compression->setCurrentIndex(RowOfNumber(read["Mpeg4Compression"], Mpeg4Compression->count(), 1));
    Brightness->setValue(StepPosition(read["Brightness"], 0));
    Contrast->setValue(StepPosition(read["Contrast"], 128));
    Sharpness->setValue(StepPosition(read["Sharpness"], 128));

    // White balance: "auto", a fixed setting, or "manual" with a value of the table.
    const std::string& balance = read["WhiteBalance"];
    bool autoBalance = balance == "auto";
    if (!autoBalance) {
        // Any text other than "auto" and the two fixed settings selects the manual row, including
        // "manual" with a number.
        FixedSettings->setCurrentIndex(balance == "fixed_indoor"    ? fsIndoor
                                       : balance == "fixed_outdoor" ? fsOutdoor
                                                                    : fsManual);
        if (balance.find("manual") != std::string::npos) {
            // The number follows the six letters of "manual": "manual37" gives 37, entry 3 of the
            // table and so bar position 4. A number outside the table gives position 1, and text
            // that isn't a number switches to automatic.
            const std::optional<int32_t> value =
                ParseDecimal(balance.substr(std::min<size_t>(6, balance.size())));
            if (!value) {
                autoBalance = true;
            } else {
                const auto found = std::find(kManualWhiteBalance.begin(), kManualWhiteBalance.end(), *value);
                ManualWhiteBalance->setValue(
                    found == kManualWhiteBalance.end() ? 1 : int(found - kManualWhiteBalance.begin()) + 1);
            }
        }
    }
    AutoWhiteBalance->setChecked(autoBalance);

    // Exposure.
    const std::string& exposure = read["Exposure"];
    // Stays automatic for an unknown text and for "fixedshutter" or "manual" without a readable
    // number.
    TExposureType type = etAuto;
    if (exposure == "auto") {
        type = etAuto;
    } else if (exposure == "autowithoutslowshutter") {
        type = etAutoWithoutSlowShutter;
    } else if (exposure == "flickerless50" || exposure == "flickerless60") {
        type = etAntiFlicker;
        PowerLine->setCurrentIndex(exposure == "flickerless50" ? 0 : 1);
    } else if (exposure.find("fixedshutter") != std::string::npos) {
        // "fixedshutter" has 12 letters, so "fixedshutter100" gives 100 and the row "1/100". A
        // value between two rows goes to the nearest one.
        if (const std::optional<int32_t> value =
                ParseDecimal(exposure.substr(std::min<size_t>(12, exposure.size())))) {
            type = etFixedShutter;
            FixedShutter->setCurrentIndex(FixedShutterRow(*value));
        }
    } else if (exposure.find("manual") != std::string::npos) {
        if (const std::optional<int32_t> value =
                ParseDecimal(exposure.substr(std::min<size_t>(6, exposure.size())))) {
            type = etManual;
            const auto found = std::find(kManualShutters.begin(), kManualShutters.end(), *value);
            // An unknown manual value takes the first row here, whereas a fixed shutter takes the
            // nearest.
            ManualShutter->setCurrentIndex(
                found == kManualShutters.end() ? 0 : int(found - kManualShutters.begin()));
        }
    }
    ExposureType->setCurrentIndex(type);
    Backlight->setChecked(read["Backlight"] == "on");
    WideDynamicRange->setChecked(read["Wdr"] == "on");

    // Day and night only when the camera reports the parameter at all.
    HasIRMode = config && config->IndexOfName(kIRModeRead) >= 0;
    // HasIRMode also makes ControlTexts leave the mode out, so a camera that doesn't report it
    // isn't sent one.
    DayNightMode->setEnabled(HasIRMode);
    DayNightLabel->setEnabled(HasIRMode);
    const std::string& irMode = read["DayNightMode"];
    // "manualon" is the row "Day" and "manualoff" the row "Night"; any other text is "Auto".
    // ControlTexts uses the same pairs.
    DayNightMode->setCurrentIndex(irMode == "manualon" ? 0 : irMode == "manualoff" ? 1 : 2);

    // The four updates are called directly, because a control set to the value it already has
    // sends no signal and its dependent controls would keep their old state.
    UpdateLabels();
    UpdateExposureLists();
    UpdateWhiteBalance();
    UpdateCompressionLists();
    // Taken from the controls and not from the camera's texts, so rounding isn't seen as a change.
    // A contrast of "130" loads as position 5, is kept as "128", and isn't sent until the user
    // moves the bar.
    LastSent = ControlTexts();
}

// The camera texts for the current control positions, by short name. Captions, records and the
// comparison with LastSent come from here, so they agree with each other. Disabled controls count
// as well: both compression values are given whatever the video format is.
std::map<std::string, std::string> TQZDynaColorVideoAdjustmentForm::ControlTexts() const {
    std::map<std::string, std::string> texts;
    // A list without a selection has index -1, which becomes row 0. The shutter lists below do the
    // same before they index their tables.
    texts["MjpegCompression"] = std::to_string(std::max(0, MjpegCompression->currentIndex()));
    texts["Mpeg4Compression"] = std::to_string(std::max(0, Mpeg4Compression->currentIndex()));
    texts["Brightness"] = std::to_string(Brightness->value() * 25);
    texts["Contrast"] = MiddleStepText(Contrast->value());
    texts["Sharpness"] = MiddleStepText(Sharpness->value());
    // A fixed setting without a selection ends in the last branch as indoor. The manual bar starts
    // at 1, so value - 1 is a valid index into the table.
    if (AutoWhiteBalance->isChecked())
        texts["WhiteBalance"] = "auto";
    else if (FixedSettings->currentIndex() == fsOutdoor)
        texts["WhiteBalance"] = "fixed_outdoor";
    else if (FixedSettings->currentIndex() == fsManual)
        texts["WhiteBalance"] =
            "manual" + std::to_string(kManualWhiteBalance[size_t(ManualWhiteBalance->value() - 1)]);
    else
        texts["WhiteBalance"] = "fixed_indoor";
    switch (ExposureType->currentIndex()) {
    case etAutoWithoutSlowShutter:
        texts["Exposure"] = "autowithoutslowshutter";
        break;
    case etAntiFlicker:
        texts["Exposure"] = PowerLine->currentIndex() == 1 ? "flickerless60" : "flickerless50";
        break;
    case etFixedShutter:
        texts["Exposure"] =
            "fixedshutter" + std::to_string(kFixedShutters[std::max(0, FixedShutter->currentIndex())].Value);
        break;
    case etManual:
        texts["Exposure"] =
            "manual" + std::to_string(kManualShutters[size_t(std::max(0, ManualShutter->currentIndex()))]);
        break;
    default:
        texts["Exposure"] = "auto";
        break;
    }
    texts["Backlight"] = Backlight->isChecked() ? "on" : "off";
    texts["Wdr"] = WideDynamicRange->isChecked() ? "on" : "off";
    if (HasIRMode) {
        const int row = DayNightMode->currentIndex();
        texts["DayNightMode"] = row == 0 ? "manualon" : row == 1 ? "manualoff" : "auto";
    }
    return texts;
}

// With changedOnly, a parameter whose text equals the one in LastSent is left out, so an unchanged
// dialog gives an empty "Config". Without it, each parameter that has a text is written.
IQZDataPtr TQZDynaColorVideoAdjustmentForm::BuildRecord(bool changedOnly) const {
    IQZDataPtr record = CreateQZData();
    const IQZDataPtr config = record->SetNewQZData("Config");
    const std::map<std::string, std::string> texts = ControlTexts();
    for (const TParameter& parameter : kParameters) {
        const auto text = texts.find(parameter.Short);
        // DayNightMode has no text when the camera didn't report the mode.
        if (text == texts.end()) continue;
        const auto sent = LastSent.find(parameter.Short);
        if (changedOnly && sent != LastSent.end() && sent->second == text->second) continue;
        config->SetString(parameter.Name, text->second);
    }
    return record;
}

bool TQZDynaColorVideoAdjustmentForm::SendChanges() {
    // Without a camera or a connection there is nothing to send. That counts as success, so Ok can
    // still close the dialog.
    if (!Camera || !Host) return true;
    try {
        const int32_t chosen = ChosenVideoFormat();
        if (chosen != Camera->GetVideoFormat()) {
            // The format lives in the camera record: the change notification has the record saved.
            Camera->SetVideoFormat(chosen);
            Camera->SettingChanged(kQZDialogVideoAdjustment, nullptr);
        }
        const std::map<std::string, std::string> texts = ControlTexts();
        Camera->SetDirectVideoAdjustment(Host, BuildRecord(true));
        // Set after the call has returned. When sending throws, LastSent keeps the old texts and
        // the next Apply or Ok sends the same changes again.
        LastSent = texts;
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        ShowError(kWriteError);
        return false;
    }
}

void TQZDynaColorVideoAdjustmentForm::OkClick() {
    // After a failed send the dialog stays open with the user's settings, and Ok can be pressed
    // again.
    if (SendChanges()) accept();
}

// The captions show the texts that would be written: position 5 reads "Brightness (125)" but
// "Contrast (128)". The manual white balance shows its bar position instead, not the table value.
void TQZDynaColorVideoAdjustmentForm::UpdateLabels() {
    const std::map<std::string, std::string> texts = ControlTexts();
    BrightnessLabel->setText(QString::fromStdString(Format("Brightness (%s)", {texts.at("Brightness")})));
    ContrastLabel->setText(QString::fromStdString(Format("Contrast (%s)", {texts.at("Contrast")})));
    SharpnessLabel->setText(QString::fromStdString(Format("Sharpness (%s)", {texts.at("Sharpness")})));
    ManualLabel->setText(QString::fromStdString(Format("Manual (%d)", {ManualWhiteBalance->value()})));
}

// The lists are just enabled or disabled here. Each keeps its row, so going to another exposure
// type and back brings the earlier choice again.
void TQZDynaColorVideoAdjustmentForm::UpdateExposureLists() {
    const int type = ExposureType->currentIndex();
    PowerLine->setEnabled(type == etAntiFlicker);
    FixedShutter->setEnabled(type == etFixedShutter);
    ManualShutter->setEnabled(type == etManual);
}

void TQZDynaColorVideoAdjustmentForm::UpdateWhiteBalance() {
    const bool fixed = !AutoWhiteBalance->isChecked();
    FixedSettings->setEnabled(fixed);
    FixedSettingsLabel->setEnabled(fixed);
    // If this changes the row, the list's signal runs this method again. The nested call finds a
    // selected row and doesn't repeat the step.
    if (fixed && FixedSettings->currentIndex() < 0) FixedSettings->setCurrentIndex(fsIndoor);
    const bool manual = fixed && FixedSettings->currentIndex() == fsManual;
    for (QWidget* widget : {static_cast<QWidget*>(ManualWhiteBalance), static_cast<QWidget*>(ManualLabel),
                            static_cast<QWidget*>(ManualMinLabel), static_cast<QWidget*>(ManualMaxLabel)})
        widget->setEnabled(manual);
}

void TQZDynaColorVideoAdjustmentForm::UpdateCompressionLists() {
    // Any format other than Motion JPEG uses the MPEG4 list, so one of the two lists is enabled at
    // a time.
    const bool mjpeg = ChosenVideoFormat() == kMotionJPEG;
    MjpegCompression->setEnabled(mjpeg);
    MjpegLabel->setEnabled(mjpeg);
    Mpeg4Compression->setEnabled(!mjpeg);
    Mpeg4Label->setEnabled(!mjpeg);
}

bool TQZDynaColorVideoAdjustmentForm::Execute(TQZDynaColorClientCamera* camera,
                                              const IQZSiteConnectionPtr& host, bool readOnly,
                                              IQZDataPtr& result) {
    result = nullptr;
    Camera = camera;
    Host = host;
    ReadOnly = readOnly;
    IQZDataPtr record;
    if (camera) {
        try {
            record = camera->GetDirectVideoAdjustment(host);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            // After a failed read record stays null, and the dialog opens with the defaults of the
            // parameter table.
            ShowError(kReadError);
        }
    }
    // Filled before LoadControls, which ends by choosing the compression list from the selected
    // format.
    FillVideoFormats();
    LoadControls(record ? FindQZData(*record, "Config") : nullptr);
    Tabs->setCurrentIndex(0);
    // Comes after LoadControls, whose update methods enable single controls again.
    if (ReadOnly) ApplyReadOnly();
    OpenStream(camera);
    if (RunModal() != QDialog::Accepted) return false;
    // The full set of texts, not just the changes. After Cancel result stays null, even when Apply
    // has already sent something to the camera.
    result = BuildRecord(false);
    return true;
}

bool ExecuteDynaColorVideoAdjustmentDialog(TQZDynaColorClientCamera* camera, IQZDataPtr& result,
                                           const IQZSiteConnectionPtr& host, bool readOnly,
                                           const TQZVendorCameraFormRun& run) {
    result = nullptr;
    try {
        TQZDynaColorVideoAdjustmentForm form(nullptr, run);
        return form.Execute(camera, host, readOnly, result);
    } catch (const std::exception& e) {
        // An exception from building or running the form ends here as a logged false, with result
        // still null from the first line.
        DebugPrintProcException(e);
        return false;
    }
}

void RegisterDynaColorVideoAdjustmentDialog(const TQZVendorCameraFormRun& run) {
    SetCameraDialogEntry(cdDynaColorVideoAdjust, [run](TQZCameraDialogArgs& args) {
        IQZDataPtr result;
        // For a camera of another kind the cast gives null. Execute then shows the defaults
        // without reading, and Ok sends nothing.
        const bool ok = ExecuteDynaColorVideoAdjustmentDialog(
            dynamic_cast<TQZDynaColorClientCamera*>(&args.Camera), result, args.Host, args.ReadOnly, run);
        // Replaces args.Data on both outcomes; after a Cancel it becomes null.
        args.Data = result;
        return ok;
    });
}

#include "moc_QZDynaColorVideoAdjustmentForm.cpp"
