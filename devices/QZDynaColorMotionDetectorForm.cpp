/*
 * Shows and edits a DynaColor camera's motion detection: one rectangle over the live picture and
 * three levels. LoadSettings turns the camera's decimal strings into a rectangle in pixels and bar
 * positions, and GetSettings turns the controls back into strings under the names used for
 * writing. The two rectangle conversions depend on the video control's current size. The base form
 * drives the run through the overridden read, write, load and save methods, and the end of the
 * code puts two vendor dialogs into the camera dialog table.
 */
#include "devices/QZDynaColorMotionDetectorForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "analytics/QZVideoMonitor.h"
#include "devices/QZCameraDialogRun.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientCameras.h"
#include "devices/QZHikVisionMotionDetectorForm.h"
#include "foundation/QZFormat.h"

namespace {

// One camera item under its two names: Read is looked up by LoadSettings, Written is set by
// GetSettings. The two differ by the "root." prefix.
struct TDynaKey {
    const char* Read;
    const char* Written;
};
constexpr TDynaKey kLeft{"root.Motion.M0.Left", "Motion.M0.Left"},
    kRight{"root.Motion.M0.Right", "Motion.M0.Right"}, kTop{"root.Motion.M0.Top", "Motion.M0.Top"},
    kBottom{"root.Motion.M0.Bottom", "Motion.M0.Bottom"},
    kSampling{"root.Motion.M0.SamplingInterval", "Motion.M0.SamplingInterval"},
    kDetection{"root.Motion.M0.DetectionLevel", "Motion.M0.DetectionLevel"},
    kSensitivity{"root.Motion.M0.Sensitivity", "Motion.M0.Sensitivity"};
constexpr int kDefaultSampling = 10, kDefaultDetection = 10, kDefaultSensitivity = 80;

// The item as a decimal integer: a string of an optional sign and digits, nothing else.
bool ReadDecimal(IQZData& config, const char* key, int32_t& value) {
    const int32_t index = config.IndexOfName(key);
    // An item of another type counts as missing, even an integer one, and the caller falls back to
    // its default.
    if (index < 0 || config.GetDataTypeByIndex(index) != dtString) return false;
    const std::string text = config.GetStringByIndex(index);
    const char* begin = text.data();
    const char* end = begin + text.size();
    // std::from_chars takes a minus sign but no plus sign, so a leading plus is skipped by hand.
    if (begin != end && *begin == '+') ++begin;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // The whole text must be used up: "12x" fails here, although value already holds 12. An empty
    // text or a number beyond 32 bits fails too. Callers must therefore go by the result and not
    // by value.
    return error == std::errc() && stop == end && begin != end;
}

void NewLevel(QWidget* dialog, QVBoxLayout* layout, TQZDynaColorLevel& level, const char* caption,
              const char* name, const char* hint, const char* format) {
    level.Caption = new QLabel(caption, dialog);
    if (hint) level.Caption->setToolTip(hint);
    level.Bar = new QSlider(Qt::Horizontal, dialog);
    level.Bar->setObjectName(name);
    level.Bar->setRange(1, 100);
    level.Bar->setTickInterval(3);
    level.Bar->setTickPosition(QSlider::TicksBelow);
    level.Low = new QLabel("1", dialog);
    level.High = new QLabel("100", dialog);
    level.LabelFormat = format;
    auto* row = new QHBoxLayout;
    row->addWidget(level.Low);
    row->addWidget(level.Bar, 1);
    row->addWidget(level.High);
    layout->addWidget(level.Caption);
    layout->addLayout(row);
    // Connected last, when the caption and its format are set, because setRange above already
    // moves the bar from 0 to 1. The lambda keeps a reference to level, so level has to live as
    // long as the dialog; it is a member of the form.
    QObject::connect(level.Bar, &QSlider::valueChanged, dialog, [&level] { level.UpdateLabel(); });
}

} // namespace

void TQZDynaColorLevel::UpdateLabel() {
    Caption->setText(QString::fromStdString(Format(LabelFormat, {Bar->value()})));
}

void TQZDynaColorLevel::SetEnabled(bool enabled) {
    for (QWidget* widget : {static_cast<QWidget*>(Caption), static_cast<QWidget*>(Bar),
                            static_cast<QWidget*>(Low), static_cast<QWidget*>(High)})
        widget->setEnabled(enabled);
}

TQZDynaColorMotionDetectorForm::TQZDynaColorMotionDetectorForm(QWidget* owner)
    : TQZVendorMotionDetectorForm(owner) {
    setObjectName("DynaColorMotionDetectorForm");
    resize(513, 631);
    auto* layout = new QVBoxLayout(this);
    Logo = NewDialogLogo(this);
    layout->addWidget(Logo);
    VideoMonitor = NewDialogVideoMonitor(this, 480, 360);
    EnableDialogPaper(VideoMonitor, pmRectangle, 1);
    layout->addWidget(VideoMonitor, 0, Qt::AlignHCenter);
    NewLevel(this, layout, SamplingInterval, "Sampling pixel interval:", "SamplingInterval", nullptr,
             "Sampling pixel interval (%d) ");
    NewLevel(this, layout, DetectionLevel, "Detection level:", "DetectionLevel",
             "Detection level for each sampling pixel. Smaller value means higher sensitivity.",
             "Detection Level (%d) ");
    NewLevel(this, layout, Sensitivity, "Sensitivity:", "Sensitivity",
             "Sensitivity level. Higher value means higher sensitivity.", "Sensitivity (%d)");
    // BuildFooter has to run before the next line, which puts the Footer it makes under the
    // levels.
    BuildFooter();
    layout->addWidget(Footer);
}

IQZDataPtr TQZDynaColorMotionDetectorForm::ReadMotionDetector() {
    return Camera->GetMotionDetector(SiteConnection);
}

void TQZDynaColorMotionDetectorForm::WriteMotionDetector(const IQZDataPtr& tree) {
    Camera->SetMotionDetector(SiteConnection, tree);
}

// Left and top round down, right and bottom round up, so the pixels cover the whole grid area. On
// a control 480 wide, left 10 gives 60.76 and so 60, and right 40 gives 243.04 and so 244.
TQZRect TQZDynaColorMotionDetectorForm::ConvertRectFromDynaSpace(int32_t left, int32_t top, int32_t right,
                                                                 int32_t bottom) const {
    const double width = VideoMonitor->width(), height = VideoMonitor->height();
    return {int32_t(std::floor(width * left / kDynaColorGridRight)),
            int32_t(std::floor(height * top / kDynaColorGridBottom)),
            int32_t(std::ceil(width * right / kDynaColorGridRight)),
            int32_t(std::ceil(height * bottom / kDynaColorGridBottom))};
}

TQZRect TQZDynaColorMotionDetectorForm::ConvertRectToDynaSpace(const TQZFloatRect& rect) const {
    const double width = VideoMonitor->width(), height = VideoMonitor->height();
    // A control without a size would mean a division by zero below.
    if (width <= 0 || height <= 0) return {0, 0, kDynaColorGridRight, kDynaColorGridBottom};
    TQZFloatRect clipped = rect;
    // Clipping keeps the results within 0..79 and 0..59 when a rectangle reaches past the picture.
    clipped.ClipTo(TQZFloatRect::Create(0, 0, float(width), float(height)));
    // Rounds outward like the other direction. On a control 480 wide, pixels 100 to 300 give 16.46
    // and 49.38, so columns 16 to 50.
    return {int32_t(std::floor(clipped.Left / width * kDynaColorGridRight)),
            int32_t(std::floor(clipped.Top / height * kDynaColorGridBottom)),
            int32_t(std::ceil(clipped.Right / width * kDynaColorGridRight)),
            int32_t(std::ceil(clipped.Bottom / height * kDynaColorGridBottom))};
}

void TQZDynaColorMotionDetectorForm::LoadSettings(const IQZDataPtr& settings) {
    if (!settings) return;
    IQZDataPtr config = settings->GetQZData("Config");
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // The area is drawn when all four edges can be read. Otherwise no rectangle is added, and with
    // an empty paper GetSettings gives the whole grid.
    if (ReadDecimal(*config, kLeft.Read, left) && ReadDecimal(*config, kTop.Read, top) &&
        ReadDecimal(*config, kRight.Read, right) && ReadDecimal(*config, kBottom.Read, bottom)) {
        const TQZRect area = ConvertRectFromDynaSpace(left, top, right, bottom);
        VideoMonitor->GetPaper()->AddRectangle({area.Left, area.Top}, {area.Right, area.Bottom}, false);
    }
    const auto level = [&](const TDynaKey& key, int32_t fallback) {
        int32_t value = 0;
        return ReadDecimal(*config, key.Read, value) ? value : fallback;
    };
    // The bars run from 1 to 100 and QSlider clamps to that, so a stored 0 shows as 1 and would be
    // written back as 1.
    SamplingInterval.Bar->setValue(level(kSampling, kDefaultSampling));
    DetectionLevel.Bar->setValue(level(kDetection, kDefaultDetection));
    Sensitivity.Bar->setValue(level(kSensitivity, kDefaultSensitivity));
    // Called directly because a bar set to the position it already has sends no valueChanged, and
    // its caption would keep the text from the constructor.
    UpdateLabels();
}

void TQZDynaColorMotionDetectorForm::UpdateLabels() {
    SamplingInterval.UpdateLabel();
    DetectionLevel.UpdateLabel();
    Sensitivity.UpdateLabel();
}

IQZDataPtr TQZDynaColorMotionDetectorForm::GetSettings() {
    IQZDataPtr settings = CreateQZData();
    IQZDataPtr config = settings->SetNewQZData("Config");
    // Without a rectangle on the paper the whole grid is written, so detection then covers the
    // full picture.
    TQZRect area{0, 0, kDynaColorGridRight, kDynaColorGridBottom};
    if (const TQZPaperRectangle* rectangle = VideoMonitor->GetPaper()->GetRectangle(0)) {
        const int32_t left = rectangle->GetLeft(), right = rectangle->GetRight();
        const int32_t top = rectangle->GetTop(), bottom = rectangle->GetBottom();
        // The corners are sorted first, so the smaller value is the one rounded down and the
        // larger the one rounded up, whichever way the rectangle's edges lie.
        area = ConvertRectToDynaSpace(
            TQZFloatRect::Create(float(std::min(left, right)), float(std::min(top, bottom)),
                                 float(std::max(left, right)), float(std::max(top, bottom))));
    }
    // The names written here lack the "root." prefix that LoadSettings looks for, so this tree is
    // in the form for sending and not in the form the camera answers.
    for (const auto& [key, value] : {std::pair{kLeft, area.Left},
                                     {kRight, area.Right},
                                     {kTop, area.Top},
                                     {kBottom, area.Bottom},
                                     {kSampling, SamplingInterval.Bar->value()},
                                     {kDetection, DetectionLevel.Bar->value()},
                                     {kSensitivity, Sensitivity.Bar->value()}})
        config->SetString(key.Written, std::to_string(value));
    return settings;
}

// Passing false turns the same controls on again, so the method works in both directions.
void TQZDynaColorMotionDetectorForm::SetReadOnly(bool readOnly) {
    VideoMonitor->setEnabled(!readOnly);
    DetectionLevel.SetEnabled(!readOnly);
    Sensitivity.SetEnabled(!readOnly);
    OkButton->setEnabled(!readOnly);
    ApplyButton->setEnabled(!readOnly);
}

bool ExecuteDynaColorMotionDetectionDialog(TQZDynaColorClientCamera* camera, IQZDataPtr& settings,
                                           const IQZSiteConnectionPtr& siteConnection, bool readOnly) {
    TQZDynaColorMotionDetectorForm form;
    // Set before Run because ReadMotionDetector and WriteMotionDetector go through this typed
    // pointer.
    form.Camera = camera;
    return form.Run(camera, settings, readOnly, siteConnection);
}

namespace {

// The entry of a kind's dialog: the camera of the kind (nil for another), the dialog's settings handed back.
template <class TCamera>
TQZCameraDialogEntry VendorMotionEntry(bool (*execute)(TCamera*, IQZDataPtr&, const IQZSiteConnectionPtr&,
                                                       bool)) {
    return [execute](TQZCameraDialogArgs& args) {
        // The dialog starts with an empty settings pointer and not with the record in args.Data.
        IQZDataPtr settings;
        const bool ok = execute(dynamic_cast<TCamera*>(&args.Camera), settings, args.Host, args.ReadOnly);
        // Handed back on both outcomes, so a run that returns false also replaces args.Data. The
        // caller has to look at the result first.
        args.Data = settings;
        return ok;
    };
}

} // namespace

void RegisterVendorMotionDetectionDialogs() {
    SetCameraDialogEntry(cdHikvisionMotion, VendorMotionEntry(&ExecuteHikVisionMotionDetectionDialog));
    SetCameraDialogEntry(cdDynaColorMotion, VendorMotionEntry(&ExecuteDynaColorMotionDetectionDialog));
}

#include "moc_QZDynaColorMotionDetectorForm.cpp"
