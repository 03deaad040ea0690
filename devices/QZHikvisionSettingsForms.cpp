/*
 * Lets an operator change a HIKvision camera's image or video settings while its live picture
 * runs. Execute reads a record from the camera, LoadControls spreads it over the controls and
 * BuildRecord gathers them again for WriteSettings; the two derived forms supply the controls and
 * the camera commands. Settings holds the record last read or applied and is replaced only after a
 * successful write. The image form also sends delayed previews while a bar moves, which Finish
 * takes back when the dialog is cancelled. The entry functions run a form on the stack and turn a
 * standard exception into false.
 */
#include "devices/QZHikvisionSettingsForms.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientCameras.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "uikit/QZDialogs.h"

namespace {

constexpr const char* kReadErrorHikvisionSettingsForms = "An error occured during get the parameters.";
constexpr const char* kWriteErrorHikvisionSettingsForms = "An error occured during set the parameters.";
// Counted from the first bar move, not the last one: see BarMoved.
constexpr int32_t kPreviewDelayMs = 500;
constexpr int32_t kImageDefault = 128;
constexpr int32_t kDefaultBitRate = 2048, kMinBitRate = 32, kMaxBitRate = 8192;

// Code is the number stored under "Resolution" in the record and kept as the combo box item's
// data; the other members only make up the shown text.
struct TResolutionRow {
    int32_t Code;
    int32_t Width, Height;
    const char* Name; // nullptr: no name
};
// LoadControls walks this table, so its order is the order of the list the operator sees, whatever
// order the camera reports. A supported code without a row here is not offered.
constexpr TResolutionRow kResolutions[] = {
    {28, 2560, 1920, "5MPx"},   {31, 2448, 2048, nullptr}, {30, 2048, 1536, "3MPx"},
    {17, 1600, 1200, "UXGA"},   {20, 1280, 960, "XVGA"},   {18, 800, 600, "SVGA"},
    {16, 640, 480, "VGA"},      {3, 704, 576, "4CIF"},     {4, 704, 288, "2CIF"},
    {0, 528, 384, "DCIF"},      {1, 352, 288, "CIF"},      {2, 176, 144, "QCIF"},
    {27, 1920, 1080, "HD1080"}, {21, 1600, 912, "HD900p"}, {19, 1280, 720, "HD720p"},
    {29, 1600, 304, nullptr}};
// Tried from left to right when the record's own code is not supported. Codes of kResolutions that
// are missing here, such as 19, are picked only as the first supported one, after this list has
// failed.
constexpr int32_t kResolutionPreference[] = {28, 30, 17, 20, 18, 3, 16, 0, 1, 2};

struct TFrameRateRow {
    const char* Rate;
    int32_t Code;
};
// Sorted by rate for display, while the codes do not follow that order: 15 fps is 14 but 16 fps is
// 12. A code must therefore come from the row's item data and never be computed from its position.
// Code 0, "Full rate", is added by the constructor.
constexpr TFrameRateRow kFrameRatesHikvisionSettingsForms[] = {
    {"1/16", 1}, {"1/8", 2}, {"1/4", 3}, {"1/2", 4}, {"1", 5},   {"2", 6},   {"4", 7},   {"6", 8},
    {"8", 9},    {"10", 10}, {"12", 11}, {"15", 14}, {"16", 12}, {"18", 15}, {"20", 13}, {"22", 16}};

bool Contains(const std::vector<int32_t>& codes, int32_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The integer items of a list; items of another kind are skipped.
std::vector<int32_t> IntegerList(const IQZDataPtr& list) {
    std::vector<int32_t> codes;
    if (!list) return codes;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtInteger) codes.push_back(list->GetIntegerByIndex(i));
    return codes;
}

// Returns the bar and hands its caption label back through the last parameter. A stored value
// outside 0..255 is limited by the slider itself when it is set.
QSlider* AddBarHikvisionSettingsForms(QVBoxLayout* layout, const char* name, QLabel** label) {
    *label = new QLabel;
    (*label)->setObjectName(QString(name) + "Label");
    layout->addWidget(*label);
    auto* bar = new QSlider(Qt::Horizontal);
    bar->setObjectName(name);
    bar->setRange(0, 255);
    layout->addWidget(bar);
    return bar;
}

} // namespace

// With supported codes {19, 3, 1}, a record holding 1 keeps 1, while a record holding 28 gets 3:
// 28, 30, 17, 20 and 18 are not supported, 3 is the next in the preference order, and 19 is not in
// it at all.
int32_t ChooseHikvisionResolution(int32_t resolution, const std::vector<int32_t>& supported) {
    if (supported.empty()) return -1;
    if (Contains(supported, resolution)) return resolution;
    for (int32_t code : kResolutionPreference)
        if (Contains(supported, code)) return code;
    return supported.front();
}

// ---------------------------------------------------------------------------------------------------------
// Shared

TQZHikvisionSettingsForm::TQZHikvisionSettingsForm(const char* caption, QWidget* owner,
                                                   TQZVendorCameraFormRun run)
    : TQZVendorCameraForm(caption, owner, std::move(run)) {
    BuildFooter("Default", "OK");
    connect(DefaultButton, &QPushButton::clicked, this, [this] { DefaultClick(); });
    connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyClick(); });
    // ApplyClick is virtual, so the image form's override runs here too. A refused write leaves
    // the dialog open with the operator's values still in the controls.
    connect(OkButton, &QPushButton::clicked, this, [this] {
        if (ApplyClick()) accept();
    });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

bool TQZHikvisionSettingsForm::Execute(TQZHikvisionClientCamera* camera, const IQZSiteConnectionPtr& host,
                                       bool readOnly) {
    Camera = camera;
    Host = host;
    ReadOnly = readOnly;
    // Cleared before reading, so that a second run of the same form cannot send an earlier
    // camera's record back in Finish.
    Settings = nullptr;
    if (camera) {
        try {
            Settings = ReadSettings();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            ShowError(kReadErrorHikvisionSettingsForms);
            return false;
        }
    }
    // Without a camera the dialog still opens. The empty record makes each read in LoadControls
    // fall back to its default.
    LoadControls(Settings ? Settings : CreateQZData());
    if (ReadOnly) {
        ApplyReadOnly();
        // "Default" would start a preview: a user who may not change the settings sends none.
        DefaultButton->setEnabled(false);
    }
    OpenStream(camera);
    const bool accepted = RunModal() == QDialog::Accepted;
    // Called for both outcomes and after the modal loop, when no more clicks can arrive; the image
    // form undoes its preview here.
    Finish(accepted);
    return accepted;
}

bool TQZHikvisionSettingsForm::ApplyClick() {
    const IQZDataPtr record = BuildRecord();
    // With no camera or no connection there is nothing to send. This counts as success, so that
    // "OK" can still close the dialog.
    if (!HasPeer()) return true;
    try {
        WriteSettings(record);
        // Reached only when the write did not throw. After a failure Settings still describes the
        // last record known to be accepted, which a cancelled preview needs.
        Settings = record;
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        ShowError(kWriteErrorHikvisionSettingsForms);
        return false;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Image settings

TQZHikvisionImageSettingsForm::TQZHikvisionImageSettingsForm(QWidget* owner, TQZVendorCameraFormRun run)
    : TQZHikvisionSettingsForm("Set Image Settings", owner, std::move(run)), PreviewTimer(CreateTimer()) {
    auto* layout = new QVBoxLayout(Body);
    Brightness = AddBarHikvisionSettingsForms(layout, "Brightness", &BrightnessLabel);
    Contrast = AddBarHikvisionSettingsForms(layout, "Contrast", &ContrastLabel);
    Saturation = AddBarHikvisionSettingsForms(layout, "Saturation", &SaturationLabel);
    Hue = AddBarHikvisionSettingsForms(layout, "Hue", &HueLabel);
    // Connected once all four bars exist, because a move of one of them runs UpdateLabels, which
    // reads all four.
    for (QSlider* bar : {Brightness, Contrast, Saturation, Hue})
        connect(bar, &QSlider::valueChanged, this, [this] { BarMoved(); });
}

// Limits how often a drag writes to the camera. The first move starts the timer and later moves do
// not restart it; the values are read when it fires. Moves at 0, 200 and 400 ms thus give one
// write at about 500 ms, carrying the position reached at 400 ms.
void TQZHikvisionImageSettingsForm::BarMoved() {
    UpdateLabels();
    // Loading a record is no change of the operator's: it previews nothing.
    if (m_loading || PreviewTimer->IsRunning()) return;
    PreviewTimer->Start(kPreviewDelayMs, [this] { PreviewTimerFired(); });
}

void TQZHikvisionImageSettingsForm::UpdateLabels() {
    BrightnessLabel->setText(QString::fromStdString(Format("Brightness (%d)", {Brightness->value()})));
    ContrastLabel->setText(QString::fromStdString(Format("Contrast (%d)", {Contrast->value()})));
    SaturationLabel->setText(QString::fromStdString(Format("Saturation (%d)", {Saturation->value()})));
    HueLabel->setText(QString::fromStdString(Format("Hue (%d)", {Hue->value()})));
}

void TQZHikvisionImageSettingsForm::LoadControls(const IQZDataPtr& record) {
    // Each setValue below may emit valueChanged and so reach BarMoved; the flag keeps that from
    // sending the camera's own values back as a preview.
    m_loading = true;
    Brightness->setValue(record->GetInteger("Brightness", kImageDefault));
    Contrast->setValue(record->GetInteger("Contrast", kImageDefault));
    Saturation->setValue(record->GetInteger("Saturation", kImageDefault));
    Hue->setValue(record->GetInteger("Hue", kImageDefault));
    m_loading = false;
    // A bar that already stood at the loaded value emits no signal, so the captions are written
    // once more here.
    UpdateLabels();
}

IQZDataPtr TQZHikvisionImageSettingsForm::BuildRecord() const {
    IQZDataPtr record = CreateQZData();
    record->SetInteger("Brightness", Brightness->value());
    record->SetInteger("Contrast", Contrast->value());
    record->SetInteger("Saturation", Saturation->value());
    record->SetInteger("Hue", Hue->value());
    return record;
}

void TQZHikvisionImageSettingsForm::PreviewTimerFired() {
    if (!HasPeer() || ReadOnly) return;
    try {
        // Set before the write, so that an attempt which throws also counts: the camera may have
        // taken it, and Finish then restores the settings on cancel.
        Previewed = true;
        WriteSettings(BuildRecord());
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        ShowError(kWriteErrorHikvisionSettingsForms);
    }
}

bool TQZHikvisionImageSettingsForm::ApplyClick() {
    // A pending preview is dropped, since the same values go out right now through the base
    // method.
    PreviewTimer->Stop();
    if (!TQZHikvisionSettingsForm::ApplyClick()) return false;
    // The camera now holds the applied record, so a later cancel has nothing to undo. If the write
    // failed, the flag keeps its value and the restore remains due.
    Previewed = false;
    return true;
}

// The bars emit valueChanged as in a drag, so the preview follows by itself. If all four already
// stand at 128, no signal comes and nothing is sent.
void TQZHikvisionImageSettingsForm::DefaultClick() {
    for (QSlider* bar : {Brightness, Contrast, Saturation, Hue})
        bar->setValue(kImageDefault);
}

void TQZHikvisionImageSettingsForm::Finish(bool accepted) {
    // Stopped before anything else; a preview firing later would overwrite the restored or applied
    // settings.
    PreviewTimer->Stop();
    // A cancelled preview would leave the camera with values nobody applied: the settings last read or
    // applied go back.
    if (accepted || !Previewed || !HasPeer() || !Settings) return;
    try {
        WriteSettings(Settings);
        Previewed = false;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        ShowError(kWriteErrorHikvisionSettingsForms);
    }
}

IQZDataPtr TQZHikvisionImageSettingsForm::ReadSettings() {
    return Camera->GetImageSettings(Host);
}
void TQZHikvisionImageSettingsForm::WriteSettings(const IQZDataPtr& record) {
    Camera->SetImageSettings(Host, record);
}

// ---------------------------------------------------------------------------------------------------------
// Video settings

TQZHikvisionVideoSettingsForm::TQZHikvisionVideoSettingsForm(QWidget* owner, TQZVendorCameraFormRun run)
    : TQZHikvisionSettingsForm("Set Video Settings", owner, std::move(run)) {
    auto* layout = new QVBoxLayout(Body);
    layout->addWidget(new QLabel("Resolution:"));
    Resolution = new QComboBox;
    Resolution->setObjectName("Resolution");
    layout->addWidget(Resolution);
    layout->addWidget(new QLabel("Bitrate (kbps):"));
    auto* bitRateRow = new QHBoxLayout;
    BitRateEdit = new QLineEdit;
    BitRateEdit->setObjectName("BitRateEdit");
    // The validator admits a wider range than the camera setting, so that a number can be typed
    // digit by digit. MarkBitRate colours a value outside 32..8192 and BitRate limits it when the
    // record is built.
    BitRateEdit->setValidator(new QIntValidator(0, 999999, BitRateEdit));
    BitRateHint = new QLabel("(32-8192 kbps)");
    bitRateRow->addWidget(BitRateEdit);
    bitRateRow->addWidget(BitRateHint);
    layout->addLayout(bitRateRow);
    layout->addWidget(new QLabel("Framerate:"));
    FrameRate = new QComboBox;
    FrameRate->setObjectName("FrameRate");
    // Must stay row 0: LoadControls falls back to that row when the record holds an unknown rate
    // code.
    FrameRate->addItem("Full rate", 0);
    for (const TFrameRateRow& row : kFrameRatesHikvisionSettingsForms)
        FrameRate->addItem(QString::fromStdString(Format("%s fps", {row.Rate})), row.Code);
    layout->addWidget(FrameRate);
    connect(BitRateEdit, &QLineEdit::textChanged, this, [this] { MarkBitRate(); });
}

// Unreadable or empty text counts as 0 and so gives 32; 20000 gives 8192; 4096 stays as it is.
int32_t TQZHikvisionVideoSettingsForm::BitRate() const {
    bool ok = false;
    const int value = BitRateEdit->text().toInt(&ok);
    return std::clamp(ok ? value : 0, kMinBitRate, kMaxBitRate);
}

// Only a hint in colour. It does not hold back "Apply", which sends the value limited by BitRate.
void TQZHikvisionVideoSettingsForm::MarkBitRate() {
    bool ok = false;
    const int value = BitRateEdit->text().toInt(&ok);
    const bool inRange = ok && value >= kMinBitRate && value <= kMaxBitRate;
    BitRateEdit->setStyleSheet(inRange ? QString() : QString("color: red"));
}

void TQZHikvisionVideoSettingsForm::LoadControls(const IQZDataPtr& record) {
    Supported = IntegerList(FindQZData(*record, "SupportedResolutions"));
    BitRateEdit->setText(QString::number(record->GetInteger("VideoBitRateInKbps", kDefaultBitRate)));
    const int frameRow = FrameRate->findData(record->GetInteger("VideoFrameRate", 0));
    FrameRate->setCurrentIndex(std::max(0, frameRow));
    // Without a list of supported codes the box is left as it was. On a first load it is empty,
    // its index is -1, and BuildRecord leaves "Resolution" out.
    if (Supported.empty()) return;
    const int32_t chosen = ChooseHikvisionResolution(record->GetInteger("Resolution", -1), Supported);
    Resolution->clear();
    for (const TResolutionRow& row : kResolutions) {
        if (!Contains(Supported, row.Code)) continue;
        const std::string text = row.Name ? Format("%d\u00D7%d (%s)", {row.Width, row.Height, row.Name})
                                          : Format("%d\u00D7%d", {row.Width, row.Height});
        Resolution->addItem(QString::fromStdString(text), row.Code);
    }
    // The chosen code may have no row in kResolutions; findData then gives -1 and the first listed
    // resolution is selected instead.
    Resolution->setCurrentIndex(std::max(0, Resolution->findData(chosen)));
}

IQZDataPtr TQZHikvisionVideoSettingsForm::BuildRecord() const {
    IQZDataPtr record = CreateQZData();
    if (Resolution->currentIndex() >= 0) record->SetInteger("Resolution", Resolution->currentData().toInt());
    record->SetInteger("VideoBitRateInKbps", BitRate());
    if (FrameRate->currentIndex() >= 0)
        record->SetInteger("VideoFrameRate", FrameRate->currentData().toInt());
    return record;
}

// Builds a record that holds nothing but the supported codes and loads it, so the defaults of
// LoadControls apply: 2048 kbps, full rate and, since the resolution reads as -1, normally the
// first supported code of the preference order. Nothing is sent until "Apply" or "OK".
void TQZHikvisionVideoSettingsForm::DefaultClick() {
    IQZDataPtr record = CreateQZData();
    const IQZDataPtr list = record->SetNewQZData("SupportedResolutions");
    for (int32_t code : Supported)
        list->AddInteger(code);
    LoadControls(record);
}

IQZDataPtr TQZHikvisionVideoSettingsForm::ReadSettings() {
    return Camera->GetVideoSettings(Host);
}
void TQZHikvisionVideoSettingsForm::WriteSettings(const IQZDataPtr& record) {
    Camera->SetVideoSettings(Host, record);
}

// ---------------------------------------------------------------------------------------------------------
// Entries

namespace {

// The caller cannot tell a failure from a cancel: a standard exception from building or running
// the form is logged and becomes false.
template <typename TForm>
bool ExecuteForm(TQZHikvisionClientCamera* camera, const IQZSiteConnectionPtr& host, bool readOnly,
                 const TQZVendorCameraFormRun& run) {
    try {
        TForm form(nullptr, run);
        return form.Execute(camera, host, readOnly);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

} // namespace

bool ExecuteHikvisionImageSettingsDialog(TQZHikvisionClientCamera* camera, const IQZSiteConnectionPtr& host,
                                         bool readOnly, const TQZVendorCameraFormRun& run) {
    return ExecuteForm<TQZHikvisionImageSettingsForm>(camera, host, readOnly, run);
}

bool ExecuteHikvisionVideoSettingsDialog(TQZHikvisionClientCamera* camera, const IQZSiteConnectionPtr& host,
                                         bool readOnly, const TQZVendorCameraFormRun& run) {
    return ExecuteForm<TQZHikvisionVideoSettingsForm>(camera, host, readOnly, run);
}

void RegisterHikvisionSettingsDialogs(const TQZVendorCameraFormRun& run) {
    // The lambda keeps its own copy of run, because the entry outlives this call. For a camera of
    // another class the cast gives null, and the form then opens with defaults and sends nothing.
    SetCameraDialogEntry(cdHikvisionImage, [run](TQZCameraDialogArgs& args) {
        return ExecuteHikvisionImageSettingsDialog(dynamic_cast<TQZHikvisionClientCamera*>(&args.Camera),
                                                   args.Host, args.ReadOnly, run);
    });
    SetCameraDialogEntry(cdHikvisionVideo, [run](TQZCameraDialogArgs& args) {
        return ExecuteHikvisionVideoSettingsDialog(dynamic_cast<TQZHikvisionClientCamera*>(&args.Camera),
                                                   args.Host, args.ReadOnly, run);
    });
}

#include "moc_QZHikvisionSettingsForms.cpp"
