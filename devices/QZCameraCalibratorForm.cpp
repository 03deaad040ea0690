/*
 * Lets an operator mark a perspective figure over live video, send it with three real measurements
 * to the camera, and see the camera's answer drawn over the picture. Loading fills the controls
 * and the figure from a stored tree; applying builds an input tree, compares it with LastInput and
 * sends it only if it differs, except that without a figure an empty tree goes out uncompared.
 * ReadResult keeps the answer in ResultInfo, HorizonA, HorizonB and ValidAreas, which the paint
 * callbacks read on each repaint. The grids are drawn from the figure's own render hooks, the
 * horizon, shading and labels from the monitor's paint hook, and both use the stencil buffer, so
 * each must switch it off again.
 */
#include "devices/QZCameraCalibratorForm.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "analytics/QZPaperPerspectiveCalibrator.h"
#include "analytics/QZVideoMonitor.h"
#include "comm/QZPTZCommon.h"
#include "devices/QZCameraDialogRun.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientDevices.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "platform/gl/QZGLFont.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"

using namespace qzgl;

namespace {

// The spin boxes hold two decimals, so the smallest value other than zero is 0.01; this tolerance
// lies well below it and catches just zero.
constexpr double kZeroInput = 0.0001;
// Measured in the camera's virtual units, not in pixels: ReadResult stretches the horizon's
// direction to this length before ToPixels converts it.
constexpr double kHorizonLength = 32768;
// Both are in pixels: a label box is 50 by 50 around its centre, and a height label is centred 16
// beyond the top of its marker.
constexpr float kLabelHalfSize = 25, kHeightLabelDistance = 16;
// X and Y alternate, so corner i is found at 2 * i and 2 * i + 1. LoadCalibration, BuildInput and
// HoldsFigure share this order; changing it would swap coordinates.
const char* const kCornerKeys[] = {"X0Virtual", "Y0Virtual", "X1Virtual", "Y1Virtual",
                                   "X2Virtual", "Y2Virtual", "X3Virtual", "Y3Virtual"};

// Readers that take the default for an absent item or one of another kind: the tree comes from the camera.
int32_t ReadInt(const IQZDataPtr& data, const char* name, int32_t fallback) {
    try {
        return data ? data->GetInteger(name, fallback) : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}
double ReadDouble(const IQZDataPtr& data, const char* name, double fallback) {
    try {
        const double value = data ? data->GetDouble(name, fallback) : fallback;
        // A NaN or an infinity would pass through the geometry into the conversion to integers, so
        // it counts as absent.
        return std::isfinite(value) ? value : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}
bool ReadBool(const IQZDataPtr& data, const char* name, bool fallback) {
    try {
        return data ? data->GetBoolean(name, fallback) : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}
// Null in gives null out, so lookups can be chained, as in Child(Child(plane, name), other),
// without a check at each level.
IQZDataPtr Child(const IQZDataPtr& data, const char* name) {
    return data ? FindQZData(*data, name) : nullptr;
}

// Items of other kinds are skipped, so a position in the result may differ from the index in the
// tree. A null tree gives an empty list, and loops over it do nothing.
std::vector<IQZDataPtr> Children(const IQZDataPtr& data) {
    std::vector<IQZDataPtr> children;
    if (!data) return children;
    for (int32_t i = 0; i < data->GetCount(); ++i)
        if (data->GetDataTypeByIndex(i) == dtQZData) children.push_back(data->GetQZDataByIndex(i));
    return children;
}

// Looks only for the presence of all eight corner keys, not at their values: a tree with seven
// holds no figure, while a corner stored as another kind still counts and is read as 0.
bool HoldsFigure(const IQZDataPtr& input) {
    return input && std::all_of(std::begin(kCornerKeys), std::end(kCornerKeys),
                                [&](const char* key) { return input->IndexOfName(key) >= 0; });
}

// Mixes the four bytes of a colour separately, since mixing the whole number would carry from one
// channel into the next. From 0x99000033 to 0x9900FF00 at t = 0.5 the bytes become 0x99, 0x00, 128
// and 26, so 0x9900801A.
uint32_t Lerp(uint32_t from, uint32_t to, double t) {
    uint32_t colour = 0;
    for (int shift : {24, 16, 8, 0}) {
        const double a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
        colour |= uint32_t(std::clamp(std::lround(a + (b - a) * t), 0L, 255L)) << shift;
    }
    return colour;
}

TQZVector2 Vec(QPoint point) {
    return {float(point.x()), float(point.y())};
}

} // namespace

TQZCameraCalibratorForm::TQZCameraCalibratorForm(QWidget* owner) : QDialog(owner) {
    setWindowTitle("Camera calibrator");
    setObjectName("CameraCalibratorForm");
    resize(770, 457);
    auto* layout = new QVBoxLayout(this);
    Logo = NewDialogLogo(this);
    layout->addWidget(Logo);
    auto* body = new QHBoxLayout;
    VideoMonitor = NewDialogVideoMonitor(this, 480, 360);
    VideoMonitor->PopUpMenuEnabled = true;
    EnableDialogPaper(VideoMonitor, pmCalibrator, 1);
    body->addWidget(VideoMonitor, 0, Qt::AlignTop);

    PropertiesPageControl = new QTabWidget(this);
    PropertiesTab = new QWidget(PropertiesPageControl);
    PropertiesPageControl->addTab(PropertiesTab, "Properties");
    auto* grid = new QGridLayout(PropertiesTab);
    // The label, edit and unit parameters are references to the form's pointer fields, so each
    // call fills three fields. A changed value repaints the monitor because DrawLabels shows the
    // text of the spin boxes.
    const auto row = [&](int at, const char* caption, QLabel*& label, QDoubleSpinBox*& edit, QLabel*& unit,
                         const char* name) {
        label = new QLabel(caption, PropertiesTab);
        edit = new QDoubleSpinBox(PropertiesTab);
        edit->setObjectName(name);
        edit->setRange(0, 10000);
        edit->setDecimals(2);
        edit->setSingleStep(0.1);
        unit = new QLabel("m", PropertiesTab);
        grid->addWidget(label, at, 0);
        grid->addWidget(edit, at, 1);
        grid->addWidget(unit, at, 2);
        connect(edit, &QDoubleSpinBox::valueChanged, VideoMonitor, qOverload<>(&QWidget::update));
    };
    row(0, "Width:", WidthLabel, DistanceSpinEdit1, WidthUnit, "DistanceSpinEdit1");
    row(1, "Depth:", DepthLabel, DistanceSpinEdit2, DepthUnit, "DistanceSpinEdit2");
    row(2, "Height:", HeightLabel, HeightSpinEdit, HeightUnit, "HeightSpinEdit");
    grid->addWidget(new QLabel("Displaying result:", PropertiesTab), 3, 0, 1, 3);
    int at = 4;
    // Each call takes the next grid row through the shared counter. The painting code reads the
    // boxes directly, so a toggle needs no more than a repaint.
    const auto check = [&](QCheckBox*& box, const char* caption, const char* name, bool checked) {
        box = new QCheckBox(caption, PropertiesTab);
        box->setObjectName(name);
        box->setChecked(checked);
        grid->addWidget(box, at++, 0, 1, 3);
        connect(box, &QCheckBox::toggled, VideoMonitor, qOverload<>(&QWidget::update));
    };
    check(ShowInvalidAreaCheckBox, "Show invalid area", "ShowInvalidAreaCheckBox", true);
    check(ShowUpperCalibCheckBox, "Show upper calibrated grid", "ShowUpperCalibCheckBox", false);
    check(ShowHorizontCheckBox, "Show horizon", "ShowHorizontCheckBox", false);
    check(ShowColorGridCheckBox, "Show colored grid", "ShowColorGridCheckBox", true);
    check(ShowMeshChekbox, "Show mesh", "ShowMeshChekbox", true);
    check(ShowTextsCheckBox, "Show text", "ShowTextsCheckBox", true);
    check(ShowArrowCheckBox, "Show arrows", "ShowArrowCheckBox", true);
    grid->setRowStretch(at, 1);
    // Arrows are drawn by the figure itself, which knows nothing of the check box, so the state is
    // pushed into it. The repaint connected earlier is only scheduled by update(), so it already
    // sees the new flag.
    connect(ShowArrowCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (TQZPaperPerspctiveCalibrator* figure = Calibrator()) figure->ShowArrows = on;
    });
    body->addWidget(PropertiesPageControl, 1);
    layout->addLayout(body, 1);

    Footer = NewDialogFooter(this, {&RestoreDefaultsButton, &ApplyButton, &OkButton, &CancelButton},
                             {"Restore Defaults", "Apply", "Ok", "Cancel"});
    layout->addWidget(Footer);
    connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyClick(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(RestoreDefaultsButton, &QPushButton::clicked, this, [this] { RestoreDefaultsClick(); });

    // Empty trees stand for "nothing sent yet" and "no result yet": HoldsFigure finds no corners
    // in the first, and Success reads as false from the second.
    LastInput = CreateQZData();
    ResultInfo = CreateQZData();
    TQZVirtualPaper* figures = VideoMonitor->GetPaper();
    // The hooks are set before any calibration is loaded, so that a figure added from a stored
    // tree can go through FigureAdded like one the operator draws.
    figures->OnAdd = [this](TQZVirtualPaper*, TQZPaperPoints* figure) { FigureAdded(figure); };
    figures->OnSelect = [this](TQZVirtualPaper*, TQZPaperPoints*) {
        UpdateControls();
        // A deleted figure is deselected before it leaves the paper: look again once it has.
        QMetaObject::invokeMethod(
            this, [this] { UpdateControls(); }, Qt::QueuedConnection);
    };
    VideoMonitor->OnPaint = [this](TQZDirectX* directX) { PaintOverlay(directX); };
    UpdateControls();
}

// Qt deletes the child widgets in the base class destructor, when the fields of this class are
// already gone. The hooks are cleared here so that nothing fired during that teardown reaches the
// form.
TQZCameraCalibratorForm::~TQZCameraCalibratorForm() {
    // The paper and its figures call back into this form.
    TQZVirtualPaper* figures = VideoMonitor->GetPaper();
    figures->OnAdd = nullptr;
    figures->OnSelect = nullptr;
    VideoMonitor->OnPaint = nullptr;
    for (int i = 0; i < figures->GetCount(); ++i)
        if (auto* figure = dynamic_cast<TQZPaperPerspctiveCalibrator*>(figures->GetItem(i)))
            figure->OnStartRender = figure->OnEndRender = nullptr;
}

// Only a calibrator gets the render hooks that draw the grids, and it takes over the current arrow
// setting, since the check box reports later changes only. A figure of another kind just refreshes
// the controls.
void TQZCameraCalibratorForm::FigureAdded(TQZPaperPoints* figure) {
    if (auto* calibrator = dynamic_cast<TQZPaperPerspctiveCalibrator*>(figure)) {
        calibrator->OnStartRender = [this](TQZPaperPerspctiveCalibrator* f) { StartCalibratorRender(f); };
        calibrator->OnEndRender = [this](TQZPaperPerspctiveCalibrator* f) { EndCalibratorRender(f); };
        calibrator->ShowArrows = ShowArrowCheckBox->isChecked();
    }
    UpdateControls();
}

// Looks at the first figure only and gives null if that is not a calibrator. HasFigure counts
// figures of whatever kind, so a true HasFigure does not prove this pointer usable; callers check
// it themselves.
TQZPaperPerspctiveCalibrator* TQZCameraCalibratorForm::Calibrator() const {
    return dynamic_cast<TQZPaperPerspctiveCalibrator*>(VideoMonitor->GetPaper()->GetItem(0));
}

bool TQZCameraCalibratorForm::HasFigure() const {
    return VideoMonitor->GetPaper()->GetCount() > 0;
}

QPoint TQZCameraCalibratorForm::ToPixels(int32_t x, int32_t y) const {
    return ControlVirtualToPixel(VideoMonitor, {x, y});
}

// Must run after each change to the figures, ReadOnly or LastInput, since the enabled states
// derive from these three. The measurements can be edited only while there is a figure they
// describe.
void TQZCameraCalibratorForm::UpdateControls() {
    const bool figure = HasFigure() && !ReadOnly;
    for (QWidget* widget : {static_cast<QWidget*>(WidthLabel), static_cast<QWidget*>(DepthLabel),
                            static_cast<QWidget*>(HeightLabel), static_cast<QWidget*>(WidthUnit),
                            static_cast<QWidget*>(DepthUnit), static_cast<QWidget*>(HeightUnit),
                            static_cast<QWidget*>(DistanceSpinEdit1),
                            static_cast<QWidget*>(DistanceSpinEdit2), static_cast<QWidget*>(HeightSpinEdit)})
        widget->setEnabled(figure);
    // A calibration that held a figure can still be taken back by applying the empty one.
    ApplyButton->setEnabled(!ReadOnly && (HasFigure() || HoldsFigure(LastInput)));
}

// Stores the flag before UpdateControls, which reads it. Cancel and the display check boxes stay
// usable, as they change nothing on the camera.
void TQZCameraCalibratorForm::SetReadOnly(bool readOnly) {
    ReadOnly = readOnly;
    VideoMonitor->GetPaintPaperOptions()->DisableObjectCreating = readOnly;
    OkButton->setEnabled(!readOnly);
    RestoreDefaultsButton->setEnabled(!readOnly);
    UpdateControls();
}

// ---------------------------------------------------------------------------------------------------------
// Loading and results

void TQZCameraCalibratorForm::LoadCalibration(const IQZDataPtr& stored) {
    // A null tree is treated as an empty one, so every option below falls back to the same default
    // the constructor gave its check box.
    const IQZDataPtr tree = stored ? stored : CreateQZData();
    const IQZDataPtr options = Child(tree, "ClientDatas");
    ShowInvalidAreaCheckBox->setChecked(ReadBool(options, "ShowInValidArea", true));
    ShowUpperCalibCheckBox->setChecked(ReadBool(options, "ShowUpperGrid", false));
    ShowMeshChekbox->setChecked(ReadBool(options, "ShowMesh", true));
    ShowColorGridCheckBox->setChecked(ReadBool(options, "ShowColorGrid", true));
    ShowArrowCheckBox->setChecked(ReadBool(options, "ShowArrows", true));
    ShowTextsCheckBox->setChecked(ReadBool(options, "ShowTexts", true));
    ShowHorizontCheckBox->setChecked(ReadBool(options, "ShowHorizont", false));
    UpdateControls();
    // An incomplete set of corners adds no figure and leaves the three spin boxes as they were;
    // RestoreDefaultsClick therefore zeroes them itself.
    if (HoldsFigure(tree)) {
        // The spin boxes clamp to 0 to 10000 and round to two decimals, so a stored 3.456 is
        // shown, and later sent, as 3.46.
        DistanceSpinEdit1->setValue(ReadDouble(tree, "Distance01", 0));
        DistanceSpinEdit2->setValue(ReadDouble(tree, "Distance03", 0));
        HeightSpinEdit->setValue(ReadDouble(tree, "HighInMeter", 0));
        QPoint corners[4], tops[2] = {{0, 0}, {0, 0}};
        for (int i = 0; i < 4; ++i)
            corners[i] = {ReadInt(tree, kCornerKeys[2 * i], 0), ReadInt(tree, kCornerKeys[2 * i + 1], 0)};
        // Only the top ends of the markers are taken from the tree, and only when both markers are
        // there; otherwise both tops stay at 0, 0.
        const std::vector<IQZDataPtr> highs = Children(Child(tree, "Highs"));
        if (highs.size() > 1)
            for (int i = 0; i < 2; ++i)
                tops[i] = {ReadInt(highs[size_t(i)], "X1Virtual", 0),
                           ReadInt(highs[size_t(i)], "Y1Virtual", 0)};
        VideoMonitor->GetPaper()->AddPerspectiveCalibrator(corners[0], corners[1], corners[2], corners[3],
                                                           tops[0], tops[1], true);
    }
    // The verdict is dropped on purpose of loading: a stored result that is not valid raises no
    // message, which only ApplyInput shows.
    ReadResult(tree);
    LastInput = CreateQZData();
    LastInput->Assign(tree);
    // BuildInput writes neither of these two branches, so they are taken out to let ApplyInput
    // compare like with like. With them left in, an untouched figure could look changed.
    LastInput->Remove("Info");
    LastInput->Remove("ClientDatas");
    UpdateControls();
    VideoMonitor->update();
}

// Accepts a point up to one picture size outside on each side: for a monitor of 480 by 360, x from
// -480 to 960 and y from -360 to 720. A missing plane or one without lines passes, and the first
// end point outside ends the test.
bool TQZCameraCalibratorForm::CheckPlane(const IQZDataPtr& plane) const {
    const int32_t width = VideoMonitor->width(), height = VideoMonitor->height();
    const auto inside = [&](QPoint p) {
        return p.x() >= -width && p.x() <= 2 * width && p.y() >= -height && p.y() <= 2 * height;
    };
    for (const char* lines : {"XLines", "YLines"})
        for (const IQZDataPtr& line : Children(Child(plane, lines)))
            if (!inside(ToPixels(ReadInt(line, "X0Virtual", 0), ReadInt(line, "Y0Virtual", 0))) ||
                !inside(ToPixels(ReadInt(line, "X1Virtual", 0), ReadInt(line, "Y1Virtual", 0))))
                return false;
    return true;
}

bool TQZCameraCalibratorForm::ReadResult(const IQZDataPtr& answer) {
    // No answer leaves the previous result on display and is not reported as invalid.
    if (!answer) return true;
    const IQZDataPtr info = Child(answer, "Info");
    // An answer without this branch replaces the old result by an empty one, so Success then reads
    // as false and the previous grids disappear.
    ResultInfo = info ? info : CreateQZData();
    const IQZDataPtr horizon = Child(ResultInfo, "Horizon");
    const QPoint point = ToPixels(ReadInt(horizon, "XVirtual", 0), ReadInt(horizon, "YVirtual", 0));
    double dx = ReadDouble(horizon, "DirectionXVirtual", 0), dy = ReadDouble(horizon, "DirectionYVirtual", 0);
    const double length = std::hypot(dx, dy);
    // Scales the direction to a fixed length and skips a zero vector, which would divide by zero.
    // A direction of (3, 4) has length 5 and becomes (19660.8, 26214.4), rounded below to (19661,
    // 26214).
    if (length > 0) dx = dx / length * kHorizonLength, dy = dy / length * kHorizonLength;
    const QPoint direction = ToPixels(int32_t(std::nearbyint(dx)), int32_t(std::nearbyint(dy)));
    // The converted direction is added to and taken from the point as a vector, which relies on
    // the conversion to pixels having no offset. The ends are kept in pixels for the monitor's
    // size at this moment.
    HorizonA = Vec(point - direction);
    HorizonB = Vec(point + direction);
    ValidAreas.clear();
    for (const IQZDataPtr& area : Children(Child(ResultInfo, "ValidAreas"))) {
        TPoints points;
        LoadAreaFromQZData(area, true, VideoMonitor->width(), points);
        ValidAreas.push_back(std::move(points));
    }
    const IQZDataPtr grid = Child(ResultInfo, "Grid");
    // The horizon and the areas above are stored whatever the outcome; PaintOverlay tests Success
    // again before it draws them. An absent Success counts as failure, an absent plane does not.
    return ReadBool(ResultInfo, "Success", false) && CheckPlane(Child(grid, "Plane0")) &&
           CheckPlane(Child(grid, "Plane1"));
}

// ---------------------------------------------------------------------------------------------------------
// Input and applying

bool TQZCameraCalibratorForm::CheckInput(bool report) {
    // Without a figure the three values have no meaning, and ApplyInput must still get through to
    // send the empty calibration.
    if (!HasFigure()) return true;
    const bool valid = std::fabs(DistanceSpinEdit1->value()) > kZeroInput &&
                       std::fabs(DistanceSpinEdit2->value()) > kZeroInput &&
                       std::fabs(HeightSpinEdit->value()) > kZeroInput;
    if (!valid && report)
        MessageDlg(
            {mtConfirmation, "The width, depth, and height parameters should not be zero.", mbOK, mbOK});
    return valid;
}

// Gives the same keys LoadCalibration reads, so that the tree can be compared with LastInput. The
// result is null when the first figure is no calibrator.
IQZDataPtr TQZCameraCalibratorForm::BuildInput() {
    TQZPaperPerspctiveCalibrator* figure = Calibrator();
    if (!figure) return nullptr;
    IQZDataPtr input = CreateQZData();
    const QPoint corners[4] = {figure->GetCorner0Virtual(), figure->GetCorner1Virtual(),
                               figure->GetCorner2Virtual(), figure->GetCorner3Virtual()};
    for (int i = 0; i < 4; ++i) {
        input->SetInteger(kCornerKeys[2 * i], corners[i].x());
        input->SetInteger(kCornerKeys[2 * i + 1], corners[i].y());
    }
    input->SetDouble("Distance01", DistanceSpinEdit1->value());
    input->SetDouble("Distance03", DistanceSpinEdit2->value());
    input->SetDouble("HighInMeter", HeightSpinEdit->value());
    // Each marker is written with its base as point 0 and its top as point 1; LoadCalibration
    // reads back point 1 only.
    IQZDataPtr highs = input->SetNewQZData("Highs");
    for (const auto& [base, top] :
         {std::pair{figure->GetHeight0BaseVirtual(), figure->GetHeight0TopVirtual()},
          {figure->GetHeight1BaseVirtual(), figure->GetHeight1TopVirtual()}}) {
        IQZDataPtr marker;
        highs->AddNewQZData(marker);
        marker->SetInteger("X0Virtual", base.x());
        marker->SetInteger("Y0Virtual", base.y());
        marker->SetInteger("X1Virtual", top.x());
        marker->SetInteger("Y1Virtual", top.y());
    }
    return input;
}

void TQZCameraCalibratorForm::ApplyInput() {
    // Returns without a message, so pressing Ok in a dialog that has no camera simply closes it.
    if (ReadOnly || !Camera) return;
    if (!HasFigure()) {
        // An empty tree takes the calibration back. It is sent without a comparison with
        // LastInput, so Ok on a dialog without a figure sends it each time.
        const IQZDataPtr empty = CreateQZData();
        IQZDataPtr answer;
        WithHourGlass([&] { answer = Camera->SetCalibration3D(empty); });
        // Without an answer LastInput keeps its figure, and UpdateControls then leaves Apply
        // enabled for another try.
        if (answer) LastInput = empty;
        UpdateControls();
        return;
    }
    if (!CheckInput(true)) return;
    // Stays true when the input is unchanged or the call gave no answer, so the warning below
    // appears only for an answer that was really read.
    bool valid = true;
    StartWorking("Working...", "Calibrating camera...", false);
    try {
        const IQZDataPtr input = BuildInput();
        if (SettingsTreeChanged(input, LastInput)) {
            // A failed call answers nothing: the input counts as not sent, so the next press tries again.
            if (const IQZDataPtr answer = Camera->SetCalibration3D(input)) {
                // Recorded before the answer is read: the camera has this input even if its result
                // turns out invalid, and pressing Apply again without a change does not send it
                // twice.
                LastInput = input;
                valid = ReadResult(answer);
            }
        }
    } catch (...) {
        // The working window has to be closed on this path too before the exception goes on to
        // ApplyClick or OkClick, which show it.
        EndWorking();
        throw;
    }
    EndWorking();
    UpdateControls();
    VideoMonitor->update();
    // Shown only after EndWorking, so that the message does not compete with the working window.
    if (!valid) MessageDlg({mtWarning, "The calibration's data is invalid.", mbOK, mbOK});
}

// Qt does not support exceptions that leave a slot, so they end here as a message and the dialog
// stays open.
void TQZCameraCalibratorForm::ApplyClick() {
    try {
        ApplyInput();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZCameraCalibratorForm::OkClick() {
    // ApplyInput also checks the input but returns nothing, so without this test the dialog would
    // close on zero values. An answer judged invalid only raises its warning; the dialog then
    // still closes.
    if (ReadOnly || !CheckInput(true)) return;
    try {
        ApplyInput();
    } catch (const std::exception& e) {
        ShowException(e);
        // An exception keeps the dialog open, so that the operator's figure and values are not
        // lost.
        return;
    }
    accept();
}

void TQZCameraCalibratorForm::RestoreDefaultsClick() {
    if (MessageDlg({mtConfirmation, "Are you sure to restore defaults ?", mbYes | mbNo, mbNo}) != mrYes)
        return;
    VideoMonitor->GetPaper()->DeleteSelected();
    DistanceSpinEdit1->setValue(0);
    DistanceSpinEdit2->setValue(0);
    HeightSpinEdit->setValue(0);
    // Loading an empty tree sets the check boxes to their defaults and clears the shown result and
    // LastInput. Nothing is sent to the camera from here.
    LoadCalibration(CreateQZData());
}

// ---------------------------------------------------------------------------------------------------------
// Drawing

void TQZCameraCalibratorForm::PaintOverlay(TQZDirectX* directX) {
    if (!directX || !HasFigure()) return;
    TQZGLDevice* device = directX->GetDevice();
    try {
        // After a failed calibration the horizon and the shading would rest on meaningless data,
        // so only the labels, which come from the figure and the spin boxes, are still drawn.
        if (ReadBool(ResultInfo, "Success", false)) {
            directX->SetTexture(-1);
            if (ShowHorizontCheckBox->isChecked()) {
                directX->SetAlphaBlending(true);
                directX->DrawThickLine(QPoint(int(HorizonA.x), int(HorizonA.y)),
                                       QPoint(int(HorizonB.x), int(HorizonB.y)), kCalibrationHorizonColour,
                                       1);
            }
            if (ShowInvalidAreaCheckBox->isChecked() && device) ShadeInvalidArea(directX);
        }
        if (ShowTextsCheckBox->isChecked()) DrawLabels(directX);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Placed after the catch so that it runs on both paths; a stencil test or blending left on
    // would affect whatever is drawn next.
    directX->DisableStencil();
    directX->SetAlphaBlending(false);
}

// Shades all that lies outside the valid areas by counting: the stencil starts at 0, each area
// raises it by one, and the full-size quad is drawn only where it is still 0. A pixel in two
// overlapping areas holds 2 and stays clear; with no areas the whole picture is shaded.
void TQZCameraCalibratorForm::ShadeInvalidArea(TQZDirectX* directX) {
    TQZGLDevice* device = directX->GetDevice();
    device->Clear(D3DCLEAR_STENCIL, 0, 1, 0);
    directX->BeginStencilWrite(D3DSTENCILOP_INCR, true);
    // Fewer than three points enclose nothing. The second argument is the index of the last point,
    // not the number of points.
    for (const TPoints& area : ValidAreas)
        if (area.size() >= 3) directX->FillPolygon(area, int(area.size()) - 1, 0xFFFFFFFF);
    directX->SetStencilTest(D3DCMP_EQUAL, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0);
    directX->SetAlphaBlending(true);
    // The half-pixel shift places the edges between pixel centres: a width of 480 runs from -0.5
    // to 479.5 and covers columns 0 to 479.
    directX->DrawQuad(TQZFloatRect::Create(-0.5f, -0.5f, float(VideoMonitor->width()) - 0.5f,
                                           float(VideoMonitor->height()) - 0.5f),
                      kCalibrationInvalidAreaColour);
    directX->DisableStencil();
}

void TQZCameraCalibratorForm::DrawLabels(TQZDirectX* directX) {
    TQZPaperPerspctiveCalibrator* figure = Calibrator();
    if (!figure || !figure->HasCorners()) return;
    // Centres a fixed box on the given point: (100, 60) gives 75 to 125 across and 35 to 85 down.
    const auto label = [&](const QString& text, TQZVector2 at) {
        const TQZRect box{int(std::lround(at.x - kLabelHalfSize)), int(std::lround(at.y - kLabelHalfSize)),
                          int(std::lround(at.x + kLabelHalfSize)), int(std::lround(at.y + kLabelHalfSize))};
        directX->DrawLabel((text + "m").toStdString(), box, DT_CENTER | DT_VCENTER | DT_SINGLELINE, true);
    };
    // Continues the line from base to top by the label distance, so that the text does not cover
    // the marker's end. A base of (100, 200) and a top of (100, 120) give (100, 104). A marker of
    // no length has no direction, so its top is used as it is.
    const auto beyond = [](TQZVector2 top, TQZVector2 from) {
        const float dx = top.x - from.x, dy = top.y - from.y, length = std::hypot(dx, dy);
        if (length <= 0) return top;
        return TQZVector2{top.x + dx / length * kHeightLabelDistance,
                          top.y + dy / length * kHeightLabelDistance};
    };
    const TQZVector2 c0 = figure->C0(), c1 = figure->C1(), c2 = figure->C2();
    label(DistanceSpinEdit1->text(), {(c0.x + c1.x) / 2, (c0.y + c1.y) / 2});
    label(HeightSpinEdit->text(), beyond(figure->GetHeight0Top(), figure->GetHeight0Base()));
    // The depth is stored as the distance from corner 0 to corner 3; the label sits on the
    // opposite side of the ground rectangle, from corner 1 to corner 2, which has the same real
    // length.
    label(DistanceSpinEdit2->text(), {(c1.x + c2.x) / 2, (c1.y + c2.y) / 2});
    label(HeightSpinEdit->text(), beyond(figure->GetHeight1Top(), c2));
}

// Runs just before the calibrator draws itself and leaves the stencil test on for it, so
// EndCalibratorRender must follow to switch it off.
void TQZCameraCalibratorForm::StartCalibratorRender(TQZPaperPerspctiveCalibrator*) {
    TQZDirectX* directX = VideoMonitor->DirectX;
    TQZGLDevice* device = directX ? directX->GetDevice() : nullptr;
    if (!device) return;
    device->Clear(D3DCLEAR_STENCIL, 0, 1, 0);
    // Every pixel a grid draws is marked, so the calibrator's fill goes only where no grid drew.
    directX->BeginStencilWrite(D3DSTENCILOP_INCR, false);
    const IQZDataPtr grid = Child(ResultInfo, "Grid");
    try {
        DrawGridPlane(directX, Child(grid, "Plane0"), true);
        if (ShowUpperCalibCheckBox->isChecked()) DrawGridPlane(directX, Child(grid, "Plane1"), false);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Set outside the try block, so the calibrator's fill is still limited to unmarked pixels when
    // drawing a grid has failed halfway.
    directX->SetStencilTest(D3DCMP_EQUAL, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0);
}

void TQZCameraCalibratorForm::EndCalibratorRender(TQZPaperPerspctiveCalibrator*) {
    if (VideoMonitor->DirectX) VideoMonitor->DirectX->DisableStencil();
}

// Rebuilds one calibrated plane from its two families of lines: their crossings become vertices,
// neighbouring crossings become cells, and the cells are drawn as coloured faces, as a mesh or
// both. Positions are converted on each paint, so they follow the monitor's current size.
void TQZCameraCalibratorForm::DrawGridPlane(TQZDirectX* directX, const IQZDataPtr& plane, bool ground) {
    if (!plane) return;
    TQZGLDevice* device = directX->GetDevice();
    const auto segments = [&](const char* name) {
        std::vector<std::pair<TQZVector2, TQZVector2>> lines;
        for (const IQZDataPtr& line : Children(Child(plane, name)))
            lines.emplace_back(Vec(ToPixels(ReadInt(line, "X0Virtual", 0), ReadInt(line, "Y0Virtual", 0))),
                               Vec(ToPixels(ReadInt(line, "X1Virtual", 0), ReadInt(line, "Y1Virtual", 0))));
        return lines;
    };
    const auto xLines = segments("XLines"), yLines = segments("YLines");
    const size_t nx = xLines.size(), ny = yLines.size();
    std::vector<TQZVector2> vertices(nx * ny);
    for (size_t i = 0; i < nx; ++i)
        for (size_t j = 0; j < ny; ++j) {
            TQZVector2 crossing{0, 0};
            if (!VecInt(xLines[i].first, xLines[i].second, yLines[j].first, yLines[j].second, crossing))
                crossing = {0, 0};
            vertices[i * ny + j] = crossing;
        }
    const auto at = [&](size_t i, size_t j) { return vertices[i * ny + j]; };
    struct TCell {
        TQZVector2 Corners[4];
        float Distance;
    };
    std::vector<TCell> cells;
    float smallest = 3.4e38f, largest = -3.4e38f;
    // Written as i + 1 < nx because nx - 1 would wrap round for an empty family of unsigned size.
    // Three X lines and four Y lines give 2 * 3 = 6 cells.
    for (size_t i = 0; i + 1 < nx; ++i)
        for (size_t j = 0; j + 1 < ny; ++j) {
            // The corners go round the cell, which both the split into triangles 0-1-2 and 0-2-3
            // and the edges from k to (k + 1) % 4 depend on.
            TCell cell{{at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)}, 0};
            const TQZVector2 centre{
                (cell.Corners[0].x + cell.Corners[1].x + cell.Corners[2].x + cell.Corners[3].x) / 4,
                (cell.Corners[0].y + cell.Corners[1].y + cell.Corners[2].y + cell.Corners[3].y) / 4};
            cell.Distance = DistanceFromLine(HorizonA, HorizonB, centre);
            smallest = std::min(smallest, cell.Distance);
            largest = std::max(largest, cell.Distance);
            cells.push_back(cell);
        }
    directX->SetTexture(-1);
    directX->SetAlphaBlending(true);
    // The order of the corners on screen depends on the perspective, so culling could drop faces;
    // the usual mode is put back at the end.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetFVF(D3DFVF_SCREENVERTEX);
    if (ground && ShowColorGridCheckBox->isChecked() && !cells.empty()) {
        TQZScreenVertexList triangles;
        for (const TCell& cell : cells) {
            // Spreads the distances over 0 to 1: between 20 and 120, a cell at 70 gets 0.5. If all
            // distances are equal, the division by zero is avoided and each cell takes the far
            // colour. The distance is measured from the horizon line, not from the camera.
            const double t = largest > smallest ? (cell.Distance - smallest) / (largest - smallest) : 1.0;
            const uint32_t colour = Lerp(kCalibrationGridNearColour, kCalibrationGridFarColour, t);
            for (int corner : {0, 1, 2, 0, 2, 3})
                triangles.push_back(CreateVertex(cell.Corners[corner], {0, 0}, colour));
        }
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(triangles.size() / 3), triangles.data(),
                                sizeof(TQZScreenVertex));
    }
    // The mesh box governs the ground only. The upper plane has no coloured faces, and its caller
    // has already checked its own box, so its mesh is drawn whenever it gets here.
    if (!ground || ShowMeshChekbox->isChecked()) {
        const uint32_t colour = ground ? kCalibrationGroundMeshColour : kCalibrationUpperMeshColour;
        TQZScreenVertexList lines;
        for (const TCell& cell : cells)
            for (int k = 0; k < 4; ++k) {
                lines.push_back(CreateVertex(cell.Corners[k], {0, 0}, colour));
                lines.push_back(CreateVertex(cell.Corners[(k + 1) % 4], {0, 0}, colour));
            }
        if (!lines.empty())
            device->DrawPrimitiveUP(D3DPT_LINELIST, uint32_t(lines.size() / 2), lines.data(),
                                    sizeof(TQZScreenVertex));
        TPoints outline;
        LoadAreaFromQZData(Child(Child(plane, "AdditionalPoints"), "Points"), true, VideoMonitor->width(),
                           outline);
        if (outline.size() >= 2) directX->DrawPolygon(outline, int(outline.size()) - 1, colour);
    }
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

// ---------------------------------------------------------------------------------------------------------
// Entries

bool ExecuteQuorvaneCameraCalibratorDialog(TQZQuorvaneClientCamera* camera, bool readOnly) {
    // Declared before the stream, so the stream is destroyed first, while the monitor it was given
    // still exists.
    TQZCameraCalibratorForm form;
    form.Camera = camera;
    std::unique_ptr<TQZDialogVideoStream> stream;
    if (camera) {
        if (const IQZDataPtr stored = camera->GetCalibration3D()) form.LoadCalibration(stored);
        stream = std::make_unique<TQZDialogVideoStream>(camera, form.VideoMonitor);
    } else {
        form.VideoMonitor->NoCamera = true;
    }
    form.SetReadOnly(readOnly);
    if (camera && form.VideoMonitor->Ready && form.VideoMonitor->GetShader())
        camera->ApplyImageShader(form.VideoMonitor->GetShader());
    // True only after Ok. A calibration sent with Apply stays on the camera even if the dialog is
    // then cancelled and this returns false.
    return RunDialogModal(form) == QDialog::Accepted;
}

bool ExecuteCameraCalibratorDialog(TQZBaseClientCamera* camera, bool readOnly) {
    // A null camera passes this test and opens the dialog without a picture source; only a camera
    // of another class raises the error.
    if (camera && camera->GetDeviceClass() != kQZDefaultDeviceClass)
        RaiseUnknowDeviceClass(camera->GetDeviceClass(), "ExecuteCameraCalibratorDialog");
    return ExecuteQuorvaneCameraCalibratorDialog(dynamic_cast<TQZQuorvaneClientCamera*>(camera), readOnly);
}

void RegisterCameraCalibratorDialog() {
    SetCameraDialogEntry(cdCalibrator, [](TQZCameraDialogArgs& args) {
        return ExecuteCameraCalibratorDialog(&args.Camera, args.ReadOnly);
    });
}

#include "moc_QZCameraCalibratorForm.cpp"
