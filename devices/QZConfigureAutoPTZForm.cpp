/*
 * Runs a modal dialog in which an operator pairs points seen by fixed cameras with positions of
 * one PTZ camera, and edits the settings for automatic following. ConfigureAutoPTZExecute builds
 * the form, calls InitForm, runs it and finishes with DoneForm; InitForm suspends automatic PTZ
 * and DoneForm gives it back. Choosing a fixed camera loads its points onto the fixed video's
 * paper, and choosing a point moves the PTZ camera there and loads its optional region onto the
 * PTZ video's paper. The selected point is stored through SaveSelectedFixedPoint before another
 * takes its place, so SelectedPoint, FixedCamera and both papers must still belong together at
 * that moment. The other settings are read by LoadConfig and sent by ApplyClick.
 */
#include "devices/QZConfigureAutoPTZForm.h"

#include <QCheckBox>
#include <utility>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>
#include <mutex>

#include "analytics/QZVideoMonitor.h"
#include "comm/QZConfigStorage.h"
#include "comm/QZPTZCommon.h"
#include "devices/QZCameraDialogRun.h"
#include "devices/QZCameraPicker.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZDialogVideoMonitor.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"

// A configuration that cannot be read or sent: shown to the operator.
QZ_EXCEPTION_CLASS(EQZAutoPTZConfig, QZException)

namespace {

// Guards the procedure below while it is swapped or copied. It is not held while the procedure
// runs.
std::mutex g_lockConfigureAutoPTZForm;
std::function<int(TQZConfigureAutoPTZForm&)> g_runProcConfigureAutoPTZForm;

// How long the mouse must rest on the fixed video during a test before the PTZ camera is sent to
// the point.
constexpr int kTestMoveDelayMs = 100;
constexpr int kCentreReach = 50;
constexpr int kPTZTargetRadius = 10; // a left press this close to the centre starts a move drag
// These strings are both the captions of the list and the values in the configuration, and their
// order is the order of the list's rows. Changing one changes what LoadConfig recognises and
// BuildConfig writes.
const char* const kObjectTypes[] = {"Human", "Vehicle", "SmallObject", "Other"};
// This is what SaveSelectedFixedPoint passes when no region is drawn on the PTZ video, together
// with a false "use" flag.
const TQZPTZRect kWholePTZPicture{0, 0, 16384, 12288}; // (0, 0, 640, 480) converted with the size 640

// What may follow a hint: PTZAction acts on hRegion, the hide step of ShowHint acts on
// hFourPoints, and hNone ends the chain.
enum THint { hNone, hRegion, hFourPoints };

const char* const kHintSelectCamera = "Now, select a non PTZ camera.";
const char* const kHintAddPoint = "Add calibration point to the fixed camera.";
const char* const kHintCalibrate = "Calibrate PTZ camera to the fixed point.";
const char* const kHintRegion = "Select the interested region at this zoom level (optional).";
// ShowHint recognises this hint by its text and then turns the hints off, so no other hint may use
// the same words.
const char* const kHintFourPoints =
    "You must add at least 4 fixed points to each fixed camera which you would like to use.";

TQZPTZRect ToPTZRect(const TQZRect& rect) {
    return {rect.Left, rect.Top, rect.Right, rect.Bottom};
}

// The conversions get the width for both axes, so that one pixel counts the same across and down.
// A pane of 320 x 240 is passed as 320 x 320: its right edge becomes 16384 and its bottom 240 *
// 16384 / 320 = 12288, the corner of kWholePTZPicture.
QSize Square(const QWidget* widget) {
    return QSize(widget->width(), widget->width());
}

QPushButton* NewButton(QWidget* parent, const char* caption, const char* name) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

} // namespace

// While this object lives, ConfigureAutoPTZExecute calls the given procedure instead of exec. The
// one it replaced is kept in m_previous, so nested scopes work as long as they end in reverse
// order.
TQZScopedConfigureAutoPTZRunProc::TQZScopedConfigureAutoPTZRunProc(
    std::function<int(TQZConfigureAutoPTZForm& form)> proc) {
    std::lock_guard guard(g_lockConfigureAutoPTZForm);
    m_previous = std::exchange(g_runProcConfigureAutoPTZForm, std::move(proc));
}

// Puts back the procedure that was active before, which may be an empty one; exec is then used
// again.
TQZScopedConfigureAutoPTZRunProc::~TQZScopedConfigureAutoPTZRunProc() {
    std::lock_guard guard(g_lockConfigureAutoPTZForm);
    g_runProcConfigureAutoPTZForm = std::move(m_previous);
}

// Gives a reader and a writer for the "ShowHint" flag under "DialogSettings"/"AutoPTZ". Without a
// configuration, or before the flag was ever written, the reader answers true and hints are shown.
// A store passed in must outlive both functions, since they keep only its pointer.
TQZAutoPTZHintSetting LocalAutoPTZHintSetting(TQZConfig* store) {
    // The store is resolved at each call, not when the functions are made, so a LocalConfig that
    // is set or replaced later is still found.
    const auto config = [store] { return store ? store : LocalConfig; };
    return {[config] {
                TQZConfig* settings = config();
                if (!settings) return true;
                TQZStorageAccess section(*settings, "DialogSettings", TQZStorageAccess::Read);
                const IQZDataPtr tree = FindQZData(*section.Data(), "AutoPTZ");
                return tree ? tree->GetBoolean("ShowHint", true) : true;
            },
            [config](bool on) {
                TQZConfig* settings = config();
                if (!settings) return;
                TQZStorageAccess section(*settings, "DialogSettings", TQZStorageAccess::Write);
                IQZDataPtr tree = FindQZData(*section.Data(), "AutoPTZ");
                // The subtree is created on the first write; reading leaves the configuration as
                // it is.
                if (!tree) tree = section->SetNewQZData("AutoPTZ");
                tree->SetBoolean("ShowHint", on);
            }};
}

// ---------------------------------------------------------------------------------------------------------
// Building

TQZConfigureAutoPTZForm::TQZConfigureAutoPTZForm(QWidget* owner) : QDialog(owner) {
    // Only widgets and timers are made here. The form has no camera until InitForm, so the
    // handlers connected in BuildControls test PTZController and PTZMouse for null.
    setWindowTitle("Configure Auto PTZ");
    BuildControls();
    TestTimer = CreatePTZTimer();
    HintTimer = CreatePTZTimer();
}

// Covers a form that was left without an explicit DoneForm; after one, the call returns at once.
// Exceptions are caught because one escaping a destructor would end the program.
TQZConfigureAutoPTZForm::~TQZConfigureAutoPTZForm() {
    try {
        DoneForm();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Creates the widgets first and connects them at the end, so the start values set on the way do
// not run any handler.
void TQZConfigureAutoPTZForm::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    layout->addLayout(body, 1);

    // PTZ side
    auto* ptzSide = new QVBoxLayout;
    ptzSide->addWidget(new QLabel("PTZ camera", this));
    PTZVideo = new TQZVideoMonitor(this);
    PTZVideo->setObjectName("PTZVideo");
    // The 4:3 shape matters beyond looks: Square scales by the width, so only a 4:3 pane puts the
    // bottom edge at 12288 in virtual coordinates. The fixed video has the same size for the same
    // reason.
    PTZVideo->setFixedSize(320, 240);
    PTZVideo->EnableFastMenu = true;
    ptzSide->addWidget(PTZVideo);
    ptzSide->addWidget(new QLabel("PTZ Controls", this));
    ControlsGroup = new QWidget(this);
    ControlsGroup->setObjectName("Controls");
    auto* controls = new QGridLayout(ControlsGroup);
    UpButton = NewButton(ControlsGroup, "Up", "UpButton");
    LeftButton = NewButton(ControlsGroup, "Left", "LeftButton");
    HomeButton = NewButton(ControlsGroup, "Home", "HomeButton");
    HomeButton->setToolTip("Goto home position");
    RightButton = NewButton(ControlsGroup, "Right", "RightButton");
    DownButton = NewButton(ControlsGroup, "Down", "DownButton");
    controls->addWidget(UpButton, 0, 1);
    controls->addWidget(LeftButton, 1, 0);
    controls->addWidget(HomeButton, 1, 1);
    controls->addWidget(RightButton, 1, 2);
    controls->addWidget(DownButton, 2, 1);
    controls->addWidget(new QLabel("Control position:", ControlsGroup), 3, 0);
    controls->addWidget(new QLabel("Sensitivity:", ControlsGroup), 3, 1);
    PositionSensitivity = new QSlider(Qt::Horizontal, ControlsGroup);
    PositionSensitivity->setRange(1, 10);
    PositionSensitivity->setValue(5);
    controls->addWidget(PositionSensitivity, 3, 2);
    controls->addWidget(new QLabel("Control Zoom:", ControlsGroup), 4, 0);
    ZoomInButton = NewButton(ControlsGroup, "+", "ZoomInButton");
    ZoomOutButton = NewButton(ControlsGroup, "-", "ZoomOutButton");
    controls->addWidget(ZoomInButton, 4, 1);
    controls->addWidget(ZoomOutButton, 4, 2);
    ZoomSensitivity = new QSlider(Qt::Horizontal, ControlsGroup);
    // The handlers multiply this by 10, so a click zooms by 50 to 200, and by 100 at the initial
    // setting.
    ZoomSensitivity->setRange(5, 20);
    ZoomSensitivity->setValue(10);
    controls->addWidget(new QLabel("Sensitivity:", ControlsGroup), 5, 0);
    controls->addWidget(ZoomSensitivity, 5, 1, 1, 2);
    ShowPTZControl = new QCheckBox("Show PTZ control on video image", ControlsGroup);
    controls->addWidget(ShowPTZControl, 6, 0, 1, 3);
    ptzSide->addWidget(ControlsGroup);

    auto* parameters = new QGridLayout;
    int row = 0;
    // The caption uses the current row and the control the same row before it moves on. Check
    // boxes that span both columns are added directly and must advance row themselves.
    const auto addRow = [&](const char* caption, QWidget* control) {
        parameters->addWidget(new QLabel(caption, this), row, 0);
        parameters->addWidget(control, row++, 1);
    };
    ZoomMin = new QDoubleSpinBox(this);
    ZoomMax = new QDoubleSpinBox(this);
    // Qt clamps a value set outside the range, so a stored 0 shows as 1 and goes back as 1 with
    // the next Apply.
    for (QDoubleSpinBox* box : {ZoomMin, ZoomMax})
        box->setRange(1, 1000);
    addRow("Minimum:", ZoomMin);
    addRow("Maximum:", ZoomMax);
    ChooseFigureTime = new QSpinBox(this);
    FigureSizeMultiplier = new QSpinBox(this);
    for (QSpinBox* box : {ChooseFigureTime, FigureSizeMultiplier})
        box->setRange(1, 1000);
    addRow("Choose next figure for track, after (sec):", ChooseFigureTime);
    addRow("Figure size multiplier:", FigureSizeMultiplier);
    FollowType = new QComboBox(this);
    FollowType->addItems({"Continuous", "Jump"});
    addRow("Follow type:", FollowType);
    ObjectTypes = new QListWidget(this);
    for (const char* type : kObjectTypes) {
        // Naming the list as parent appends the item, which keeps row i on kObjectTypes[i];
        // LoadConfig and BuildConfig rely on that.
        auto* item = new QListWidgetItem(type, ObjectTypes);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    addRow("Object types:", ObjectTypes);
    ReactionSpeed = new QDoubleSpinBox(this);
    ReactionSpeed->setRange(1, 3);
    ReactionSpeed->setSingleStep(0.1);
    addRow("Reaction speed (1-3):", ReactionSpeed);
    Latency = new QSpinBox(this);
    Latency->setRange(0, 5000);
    addRow("Latency between PTZ and fixed camera (ms):", Latency);
    TryToFollowAcceleration = new QCheckBox("Try to follow figure acceleration", this);
    parameters->addWidget(TryToFollowAcceleration, row++, 0, 1, 2);
    AutoMagnify = new QCheckBox("Auto magnify figure", this);
    parameters->addWidget(AutoMagnify, row++, 0, 1, 2);
    MaxMagnify = new QDoubleSpinBox(this);
    MaxMagnify->setRange(2, 10);
    addRow("Maximum magnification:", MaxMagnify);
    RecalibrateSpeed = new QCheckBox("Recalibrate speed at next Apply", this);
    parameters->addWidget(RecalibrateSpeed, row++, 0, 1, 2);
    DefaultPositionEnabled = new QCheckBox("Jump to the given default position", this);
    parameters->addWidget(DefaultPositionEnabled, row++, 0, 1, 2);
    JumpAfter = new QSpinBox(this);
    JumpAfter->setRange(1, 100000);
    addRow("Jump after (sec):", JumpAfter);
    SetDefaultPositionButton = NewButton(this, "Set Default position", "SetDefaultPositionButton");
    // Down starts choosing the default position and up ends it; both are handled in
    // SetDefaultPositionToggled.
    SetDefaultPositionButton->setCheckable(true);
    parameters->addWidget(SetDefaultPositionButton, row++, 0, 1, 2);
    UsedCameras = new QListWidget(this);
    UsedCameras->setObjectName("UsedCameras");
    addRow("Used cameras", UsedCameras);
    ptzSide->addLayout(parameters);
    body->addLayout(ptzSide);

    // Fixed side
    auto* fixedSide = new QVBoxLayout;
    fixedSide->addWidget(new QLabel("Fixed camera", this));
    fixedSide->addWidget(new QLabel("Fixed cameras in system", this));
    FixedCamerasPanel = new QWidget(this);
    FixedCamerasPanel->setObjectName("FixedCamerasPanel");
    FixedCamerasPanel->setMinimumHeight(120);
    (new QVBoxLayout(FixedCamerasPanel))->setContentsMargins(0, 0, 0, 0);
    fixedSide->addWidget(FixedCamerasPanel, 1);
    FixedVideo = new TQZVideoMonitor(this);
    FixedVideo->setObjectName("FixedVideo");
    FixedVideo->setFixedSize(320, 240);
    fixedSide->addWidget(FixedVideo);
    fixedSide->addWidget(new QLabel("Selected fixed  point", this));
    PositionCaption = new QLabel("PTZ position:", this);
    PositionLabel = new QLabel(this);
    PositionLabel->setObjectName("PositionLabel");
    DeleteButton = NewButton(this, "Delete", "DeleteButton");
    fixedSide->addWidget(PositionCaption);
    fixedSide->addWidget(PositionLabel);
    fixedSide->addWidget(DeleteButton);
    body->addLayout(fixedSide);

    auto* footer = new QWidget(this);
    footer->setObjectName("Footer");
    auto* footerLayout = new QHBoxLayout(footer);
    ShowHintsNextTime = new QCheckBox("Show hints at next time", footer);
    TestCalibrationButton = NewButton(footer, "Test calibration", "TestCalibrationButton");
    TestCalibrationButton->setCheckable(true);
    ApplyButton = NewButton(footer, "Apply", "ApplyButton");
    OkButton = NewButton(footer, "OK", "OkButton");
    CancelButton = NewButton(footer, "Cancel", "CancelButton");
    // Enter pressed in a field, with no other button focused, therefore cancels rather than sends
    // the configuration.
    CancelButton->setDefault(true);
    footerLayout->addWidget(ShowHintsNextTime);
    footerLayout->addWidget(TestCalibrationButton);
    footerLayout->addStretch();
    for (QPushButton* button : {ApplyButton, OkButton, CancelButton})
        footerLayout->addWidget(button);
    layout->addWidget(footer);
    ApplyDialogBranding(footer);

    // The tooltip flag makes the label a window of its own, which is why ShowHint positions it in
    // screen coordinates. Having the form as parent still ties its lifetime to the dialog.
    Balloon = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint);
    Balloon->setObjectName("Balloon");
    Balloon->setWordWrap(true);
    Balloon->hide();

    connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyClick(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelClick(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteClick(); });
    // The toggled signal also comes from setChecked, unlike clicked. Closing, OK and Cancel depend
    // on this: they uncheck the button and the test ends through the same handler.
    connect(TestCalibrationButton, &QPushButton::toggled, this,
            [this](bool down) { TestCalibrationToggled(down); });
    connect(SetDefaultPositionButton, &QPushButton::toggled, this,
            [this](bool down) { SetDefaultPositionToggled(down); });
    connect(DefaultPositionEnabled, &QCheckBox::toggled, this, [this](bool on) {
        // The two controls need both the check box and write access. LoadConfig applies the same
        // rule itself, because no signal comes when the box keeps its state.
        JumpAfter->setEnabled(on && !ReadOnly);
        SetDefaultPositionButton->setEnabled(on && !ReadOnly);
    });
    connect(AutoMagnify, &QCheckBox::toggled, this,
            [this](bool on) { MaxMagnify->setEnabled(on && !ReadOnly); });
    connect(ShowPTZControl, &QCheckBox::toggled, this, [this](bool on) {
        // Only the operator's clicks are remembered for when the controls come back.
        if (!m_showPTZControlProgrammatic) m_showPTZControlRemembered = on;
        // This runs for changes made by the program as well, so the mouse control follows the box
        // in either case. PTZMouse is null before InitForm and after DoneForm.
        if (PTZMouse) PTZMouse->SetEnabled(on);
    });
    // Shared by the four arrows. The click counts as a PTZ action for the hints even when there is
    // no controller to step.
    const auto step = [this](TQZPTZStepDirection direction) {
        if (PTZController) PTZController->Step(direction, PositionSensitivity->value(), true);
        PTZAction();
    };
    connect(UpButton, &QPushButton::clicked, this, [step] { step(ptzUp); });
    connect(RightButton, &QPushButton::clicked, this, [step] { step(ptzRight); });
    connect(DownButton, &QPushButton::clicked, this, [step] { step(ptzDown); });
    connect(LeftButton, &QPushButton::clicked, this, [step] { step(ptzLeft); });
    connect(HomeButton, &QPushButton::clicked, this, [this] {
        if (PTZController) PTZController->GoHome();
        PTZAction();
    });
    connect(ZoomInButton, &QPushButton::clicked, this, [this] {
        // The sign gives the direction: with the slider at 10 this is a step of +100, and the
        // other button sends -100.
        if (PTZController) PTZController->Zoom(ptzZoomStep, 10.0 * ZoomSensitivity->value());
        PTZAction();
    });
    connect(ZoomOutButton, &QPushButton::clicked, this, [this] {
        if (PTZController) PTZController->Zoom(ptzZoomStep, -10.0 * ZoomSensitivity->value());
        PTZAction();
    });
    // Moving a slider does not touch the camera; its value is read at the next click. It only
    // counts as activity and pushes the region hint back.
    for (QSlider* bar : {PositionSensitivity, ZoomSensitivity})
        connect(bar, &QSlider::valueChanged, this, [this] { PTZAction(); });
    for (QDoubleSpinBox* box : {ZoomMin, ZoomMax})
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { ParameterChanged(); });
    for (QSpinBox* box : {ChooseFigureTime, FigureSizeMultiplier})
        connect(box, &QSpinBox::valueChanged, this, [this] { ParameterChanged(); });
}

// ---------------------------------------------------------------------------------------------------------
// Opening and closing

void TQZConfigureAutoPTZForm::InitForm(TQZBaseClientCamera* ptzCamera, bool readOnly) {
    // Must be called once, after Hints is set and before the form is shown. The camera must not be
    // null and must outlive the form's work, as only a plain pointer is kept. The order matters:
    // the mouse control exists before SetPTZControlsEnabled drives it, and AutoPTZ is found before
    // anything asks it for data.
    PTZCamera = ptzCamera;
    ReadOnly = readOnly;
    {
        try {
            // Without a reader the hints are shown. If reading fails, HintsOn keeps the value it
            // had and the dialog still opens.
            HintsOn = Hints.Read ? Hints.Read() : true;
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    // The mouse control on the PTZ video, off until "Show PTZ control on video image" is checked.
    if (const TQZBaseClientCameraPtr camera = PTZCamera->weak_from_this().lock()) {
        // The mouse control needs shared ownership, which is taken from the camera object itself.
        // For a camera that no shared_ptr holds this block is skipped and PTZMouse stays null, so
        // each use of it tests for that.
        const TQZPTZGUIServices& services = PTZGUIServices();
        TQZPanTiltControlMode mode = ptzModeStandard;
        // The mode is set again on failure, because the service may have written to it before it
        // answered false.
        if (!services.GetDefaultMode || !services.GetDefaultMode(mode)) mode = ptzModeStandard;
        PTZMouse = CreateClientPTZGUIController(camera, mode, PTZVideo);
        PTZMouse->SetEnabled(false);
    }
    PTZController = PTZCamera->GetPTZController();
    TQZClientPTZControllerPtr client = PTZCamera->GetClientPTZController();
    // Null when the camera has no client controller or no automatic PTZ. The dialog still opens
    // then, and the calls that need AutoPTZ are skipped.
    AutoPTZ = client ? client->GetAutoPTZController() : nullptr;
    if (AutoPTZ) {
        // The state is read before automatic PTZ is switched off, so that it does not steer the
        // camera against the operator. DoneForm switches it on again only if it was on here.
        WasAutoPTZEnabled = AutoPTZ->GetAutoPTZEnabled();
        AutoPTZ->SetAutoPTZEnabled(false);
    }
    if (PTZController) PTZController->GoHome();

    IQZDataPtr answer;
    try {
        // A missing AutoPTZ and an empty answer both lead to the exception below, so the operator
        // gets the same message for either.
        answer = AutoPTZ ? AutoPTZ->GetConfig() : nullptr;
        if (!answer) throw EQZAutoPTZConfig("Auto PTZ configuration could not be read.");
    } catch (const std::exception& e) {
        // Shown, and the dialog goes on with an empty configuration.
        ShowException(e);
        answer = CreateQZData();
    }
    LoadConfig(FindQZData(*answer, "Config"));

    // The fixed cameras: every camera but the PTZ camera itself and the PTZ kinds.
    TQZCameraPickerArgs picker;
    picker.Parent = FixedCamerasPanel;
    // The ID is copied for the filter, which compares both the object and the ID: another object
    // that stands for the same camera is left out too.
    const TGUID ptzCameraID = PTZCamera->GetCameraID();
    picker.Filter = [ptzCamera, ptzCameraID](const TQZBaseClientCameraPtr& camera) {
        return camera && camera.get() != ptzCamera && camera->GetCameraID() != ptzCameraID &&
               !camera->HasSubFeature("PTZ") && !camera->HasSubFeature("AxisPTZ");
    };
    picker.OnSelect = [this](const TQZBaseClientCameraPtr& camera) { SelectFixedCamera(camera); };
    FixedCameras = CreateCameraPicker(picker);
    FixedCameras->setObjectName("FixedCameras");
    FixedCamerasPanel->layout()->addWidget(FixedCameras);

    FixedVideo->NoCamera = true;
    TQZVideoMonitorHandlers handlers;
    // A finished region gets a "delete" entry in the fast menu, which clears the paper and then
    // removes itself. The hint shown here is the last one of the run.
    handlers.OnFigureDrawn = [this](TQZVirtualPaper*, TQZPaperPoints*) {
        PTZVideo->AddFastMenuItem(
            PTZVideo->DirectX ? PTZVideo->DirectX->TrashTextureId : -1, "delete", false,
            [this](QObject*, TQZVideoMonitor::TFastMenuItem*) {
                PTZVideo->GetPaper()->Clear();
                PTZVideo->DeleteFastMenuItem("delete");
            },
            false);
        ShowHint(kHintFourPoints, FixedVideo, 5000, hNone);
    };
    handlers.OnPaint = [this](TQZDirectX* directX) { PaintPTZVideo(directX); };
    ConfigureVideoMonitor(PTZVideo, PTZCamera, GUID_NULL, std::move(handlers));
    PTZVideo->OnMouseDown = [this](QObject*, TQZMouseButton button, TQZShiftState, int x, int y) {
        PTZVideoMouseDown(button, x, y);
    };
    PTZVideo->OnMouseMove = [this](QObject*, TQZShiftState, int x, int y) { PTZVideoMouseMove(x, y); };
    PTZVideo->OnMouseUp = [this](QObject*, TQZMouseButton, TQZShiftState, int x, int y) {
        PTZVideoMouseUp(x, y);
    };
    PTZVideo->OnMonitorMouseWheel = [this](QObject*, TQZShiftState, int delta, QPoint, bool& handled) {
        // The call stands first on purpose: with the operands swapped, a wheel event already
        // marked as handled would never reach the camera.
        handled = PTZVideoMouseWheel(delta) || handled;
    };
    // The paper sees a press before the handlers above: the lock must be set from the press point first.
    PTZVideo->installEventFilter(this);
    // The fast menu (the region's "delete") comes with the control's window.
    PTZVideo->CreateWnd();
    TQZPaintPaperOptions* ptzPaper = PTZVideo->GetPaintPaperOptions();
    ptzPaper->EnablePaintPaper = true;
    ptzPaper->SetPaintPaperMode(pmRectangle);
    // One region belongs to each fixed point, and SaveSelectedFixedPoint reads only rectangle 0.
    ptzPaper->SetMaxPaintObject(1);
    ptzPaper->DisableObjectCreating = ReadOnly;

    // The controls stay off until a fixed point is selected, because the position they set belongs
    // to a point.
    SetPTZControlsEnabled(false);
    FillUsedCameras();
    // Done last, after the steps that set enabled states. The camera tree, "Test calibration" and
    // "Cancel" are left out, so a read-only user can still look at points and test them.
    if (ReadOnly)
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 ZoomMin, ZoomMax, ChooseFigureTime, FigureSizeMultiplier, FollowType, ObjectTypes,
                 ReactionSpeed, Latency, TryToFollowAcceleration, AutoMagnify, MaxMagnify, RecalibrateSpeed,
                 DefaultPositionEnabled, JumpAfter, SetDefaultPositionButton, UsedCameras, DeleteButton,
                 ApplyButton, OkButton})
            widget->setEnabled(false);
    if (HintsOn)
        ShowHint("First set the minimum and maximum zoom level of the PTZ camera.", ZoomMin, 0, hNone);
}

// Undoes what InitForm set up, and does so once: a second call, or one on a form that was never
// initialised, returns at once. The selected point is dropped here without being saved, since
// saving belongs to ApplyClick and to a change of selection.
void TQZConfigureAutoPTZForm::DoneForm() {
    if (Closed || !PTZCamera) return;
    Closed = true;
    // The timers go first, because their callbacks use the form's widgets and AutoPTZ.
    if (HintTimer) HintTimer->Stop();
    if (TestTimer) TestTimer->Stop();
    try {
        if (Hints.Write) Hints.Write(ShowHintsNextTime->isChecked());
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    Balloon->hide();
    // The figure belongs to the fixed video's paper, so the pointer is dropped before that monitor
    // is cleared.
    SelectedPoint = nullptr;
    ClearVideoMonitor(PTZVideo, PTZCamera);
    ClearVideoMonitor(FixedVideo, FixedCamera);
    if (AutoPTZ && WasAutoPTZEnabled) AutoPTZ->SetAutoPTZEnabled(true);
    PTZVideo->removeEventFilter(this);
    // These handlers hold a pointer to the form and use PTZMouse, so they are taken off before it
    // is released.
    PTZVideo->OnMouseDown = nullptr;
    PTZVideo->OnMouseMove = nullptr;
    PTZVideo->OnMouseUp = nullptr;
    PTZVideo->OnMonitorMouseWheel = nullptr;
    PTZMouse.reset(); // a drag still running is ended first
    // The camera tree goes with the form; nothing may select a camera any more.
    if (FixedCameras) {
        delete FixedCameras;
        FixedCameras = nullptr;
    }
}

void TQZConfigureAutoPTZForm::keyPressEvent(QKeyEvent* event) {
    // The mouse control expects the virtual key code 16 for Shift, while Qt has its own number for
    // it. Other keys are passed on with Qt's codes, and the dialog still gets the event, so Escape
    // keeps working.
    if (PTZMouse) PTZMouse->ShiftKeyDown(event->key() == Qt::Key_Shift ? kVirtualKeyShift : event->key());
    QDialog::keyPressEvent(event);
}

void TQZConfigureAutoPTZForm::keyReleaseEvent(QKeyEvent* event) {
    if (PTZMouse) PTZMouse->ShiftKeyUp(event->key() == Qt::Key_Shift ? kVirtualKeyShift : event->key());
    QDialog::keyReleaseEvent(event);
}

bool TQZConfigureAutoPTZForm::eventFilter(QObject* watched, QEvent* event) {
    // Only the lock is updated here and the press travels on to the video. A press at (165, 123)
    // on the 320 x 240 pane lies about 5.8 pixels from the centre, so with the mouse control
    // enabled it locks the paper and no rectangle is begun.
    if (watched == PTZVideo && event->type() == QEvent::MouseButtonPress) {
        const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
        UpdatePTZPaperLock(point.x(), point.y());
    }
    return QDialog::eventFilter(watched, event);
}

void TQZConfigureAutoPTZForm::closeEvent(QCloseEvent* event) {
    // The window's close button ends a running test as "Cancel" does: the camera must not stay in test mode.
    if (TestCalibrationButton->isChecked()) TestCalibrationButton->setChecked(false);
    QDialog::closeEvent(event);
}

void TQZConfigureAutoPTZForm::LoadConfig(const IQZDataPtr& config) {
    // A missing configuration is treated as an empty one, so every field falls back to the default
    // in its own call.
    const IQZDataPtr data = config ? config : CreateQZData();
    IsSpeedCalibrated = data->GetBoolean("IsSpeedCalibrated", false);
    // Without the blockers, filling these four boxes would run ParameterChanged and schedule the
    // camera hint as if the operator had edited them.
    const QSignalBlocker b1(ZoomMin), b2(ZoomMax), b3(ChooseFigureTime), b4(FigureSizeMultiplier);
    ZoomMin->setValue(data->GetDouble("ZoomMin", 1.0));
    ZoomMax->setValue(data->GetDouble("ZoomMax", 1.0));
    ChooseFigureTime->setValue(data->GetInteger("ChooseFigureTimeSec", 8));
    FigureSizeMultiplier->setValue(data->GetInteger("FigureSizeMultipler", 1));
    // Any value other than "ftJump", including an unknown one, selects "Continuous".
    FollowType->setCurrentIndex(data->GetString("FollowType", "ftMove") == "ftJump" ? 1 : 0);
    std::vector<std::string> types;
    // Entries that are not strings are skipped, and a name missing from kObjectTypes ticks no row.
    if (IQZDataPtr list = FindQZData(*data, "ObjectTypes"))
        for (int32_t i = 0; i < list->GetCount(); ++i)
            if (list->GetDataTypeByIndex(i) == dtString) types.push_back(list->GetStringByIndex(i));
    for (int i = 0; i < ObjectTypes->count(); ++i)
        ObjectTypes->item(i)->setCheckState(
            std::find(types.begin(), types.end(), kObjectTypes[i]) != types.end() ? Qt::Checked
                                                                                  : Qt::Unchecked);
    ReactionSpeed->setValue(data->GetDouble("ReactionMultipler", 1.5));
    Latency->setValue(data->GetInteger("LatencyBetweenCameras", 250));
    TryToFollowAcceleration->setChecked(data->GetBoolean("TryToFollowAcceleration", false));
    AutoMagnify->setChecked(data->GetBoolean("UseAutoFigureMagnify", true));
    // The value is stored only while auto magnify is on, as BuildConfig shows, so with it off the
    // box returns to 5.0.
    MaxMagnify->setValue(AutoMagnify->isChecked() ? data->GetDouble("MaxMagnify", 5.0) : 5.0);
    // Set directly as well as in the toggled handler: if the box already had this state,
    // setChecked sends no signal.
    MaxMagnify->setEnabled(AutoMagnify->isChecked() && !ReadOnly);
    // The default position is read from the configuration, but goes back through
    // SetDefaultPosition and not through BuildConfig.
    IQZDataPtr position = FindQZData(*data, "DefaultPosition");
    JumpAfter->setValue(position ? position->GetInteger("WaitBeforeJumpSec", 8) : 8);
    DefaultPositionEnabled->setChecked(position && position->GetBoolean("Enabled", false));
    JumpAfter->setEnabled(DefaultPositionEnabled->isChecked() && !ReadOnly);
    SetDefaultPositionButton->setEnabled(DefaultPositionEnabled->isChecked() && !ReadOnly);
}

// The counterpart of LoadConfig: the settings sit under "Config", as in the answer from GetConfig.
// The key names, with their spelling, must stay the same in both methods. "ForceCalibrateSpeed" is
// a request for this one Apply and is not read back.
IQZDataPtr TQZConfigureAutoPTZForm::BuildConfig() {
    IQZDataPtr record = CreateQZData();
    IQZDataPtr config = record->SetNewQZData("Config");
    config->SetDouble("ZoomMin", ZoomMin->value());
    config->SetDouble("ZoomMax", ZoomMax->value());
    config->SetBoolean("ForceCalibrateSpeed", RecalibrateSpeed->isChecked());
    config->SetInteger("ChooseFigureTimeSec", ChooseFigureTime->value());
    config->SetInteger("FigureSizeMultipler", FigureSizeMultiplier->value());
    config->SetString("FollowType", FollowType->currentIndex() == 1 ? "ftJump" : "ftMove");
    IQZDataPtr types = config->SetNewQZData("ObjectTypes");
    // Only ticked types are written, so a name missing from the list means "off".
    for (int i = 0; i < ObjectTypes->count(); ++i)
        if (ObjectTypes->item(i)->checkState() == Qt::Checked) types->AddString(kObjectTypes[i]);
    config->SetDouble("ReactionMultipler", ReactionSpeed->value());
    config->SetInteger("LatencyBetweenCameras", Latency->value());
    config->SetBoolean("TryToFollowAcceleration", TryToFollowAcceleration->isChecked());
    config->SetBoolean("UseAutoFigureMagnify", AutoMagnify->isChecked());
    if (AutoMagnify->isChecked()) config->SetDouble("MaxMagnify", MaxMagnify->value());
    IQZDataPtr enabled = config->SetNewQZData("EnabledCameras");
    // Row i belongs to UsedCameraIDs[i]. Unticked cameras are written too, as false, so that
    // switching one off is sent and not merely left out.
    for (int i = 0; i < UsedCameras->count() && i < int(UsedCameraIDs.size()); ++i)
        enabled->SetBoolean(GUIDToName(UsedCameraIDs[size_t(i)]),
                            UsedCameras->item(i)->checkState() == Qt::Checked);
    return record;
}

// Rebuilds the list from the controller's settings. The rows and UsedCameraIDs are cleared and
// filled together, because BuildConfig pairs them by index.
void TQZConfigureAutoPTZForm::FillUsedCameras() {
    UsedCameras->clear();
    UsedCameraIDs.clear();
    if (!AutoPTZ) return;
    std::vector<TGUID> cameraIDs, siteIDs;
    AutoPTZ->GetAutoPTZSettings().GetFixCameraIDs(cameraIDs, siteIDs);
    TQZClientCameraMgrPtr registry = CameraDialogRegistry();
    for (const TGUID& id : cameraIDs) {
        TQZBaseClientCameraPtr camera = registry ? registry->GetCamera(id) : nullptr;
        // A camera the registry does not know gets neither a row nor an ID, so the two lists stay
        // in step; BuildConfig then writes nothing about it.
        if (!camera) continue;
        auto* item = new QListWidgetItem(QString::fromStdString(camera->GetName()), UsedCameras);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(AutoPTZ->GetAutoPTZSettings().IsFixCameraEnabled(id) ? Qt::Checked
                                                                                 : Qt::Unchecked);
        UsedCameraIDs.push_back(id);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Fixed cameras and points

void TQZConfigureAutoPTZForm::SelectFixedCamera(const TQZBaseClientCameraPtr& camera) {
    // Choosing the current camera again changes nothing, so its points are not reloaded under the
    // operator's hands.
    if (Closed || camera.get() == FixedCamera) return;
    TQZUIWorking working(UIKitServices(), "", "Working...");
    Balloon->hide();
    // Must come before the monitor is cleared and FixedCamera changes: the index is looked up on
    // the old camera's paper and stored under the old camera's ID.
    SaveSelectedFixedPoint();
    SelectedPoint = nullptr;
    ClearVideoMonitor(FixedVideo, FixedCamera);
    FixedCamera = nullptr;
    // The shared pointer keeps the camera alive for the plain pointer used elsewhere. It is
    // replaced only after ClearVideoMonitor has finished with the old camera.
    FixedCameraRef = camera;
    if (!FixedCameraRef) {
        FixedVideo->NoCamera = true;
        SetPTZControlsEnabled(false);
        return;
    }
    FixedCamera = FixedCameraRef.get();
    TQZVideoMonitorHandlers handlers;
    // A newly drawn point leads the operator on to the PTZ controls, if hints are still wanted.
    handlers.OnFigureDrawn = [this](TQZVirtualPaper*, TQZPaperPoints*) {
        if (!HintsOn) return;
        ShowHint(kHintCalibrate, ControlsGroup, 0, hNone);
        m_nextHint = hRegion; // every PTZ action now leads to the region hint
    };
    ConfigureVideoMonitor(FixedVideo, FixedCamera, GUID_NULL, std::move(handlers));
    TQZPaintPaperOptions* paper = FixedVideo->GetPaintPaperOptions();
    paper->EnablePaintPaper = true;
    paper->SetPaintPaperMode(pmAutoPTZCalibrator);
    // Unlike the PTZ video with its single region, a fixed camera may have as many points as the
    // operator draws.
    paper->SetMaxPaintObject(INT_MAX);
    paper->DisableObjectCreating = ReadOnly;
    TQZPTZFixedPointArray points;
    if (AutoPTZ) AutoPTZ->GetFixedPoints(FixedCamera->GetCameraID(), points);
    TQZVirtualPaper* fixedPaper = FixedVideo->GetPaper();
    // The figures are added in the controller's order, so a figure's index on the paper is also
    // the number of its point in the controller. FixedPointIndex and the calls that use it depend
    // on that.
    for (const TQZPTZFixedPoint& point : points) {
        const TQZRect rect =
            ConvertVirtualRectToScreen({point.FixedPeopleRect.Left, point.FixedPeopleRect.Top,
                                        point.FixedPeopleRect.Right, point.FixedPeopleRect.Bottom},
                                       Square(FixedVideo));
        fixedPaper->AddAutoPTZCalibrator({rect.Left, rect.Top}, {rect.Right, rect.Bottom}, false);
    }
    // The handler is in place before the last point is selected below, so that this selection can
    // go through SelectFixedPoint like one made by mouse.
    fixedPaper->OnSelect = [this](TQZVirtualPaper*, TQZPaperPoints* figure) { SelectFixedPoint(figure); };
    if (fixedPaper->GetCount() > 0) fixedPaper->Select(fixedPaper->GetItem(fixedPaper->GetCount() - 1));
    if (HintsOn) ShowHint(kHintAddPoint, FixedVideo, 0, hNone);
}

int TQZConfigureAutoPTZForm::FixedPointIndex(TQZPaperPoints* figure) const {
    // Gives -1 for no figure or one that is not on the paper; SaveSelectedFixedPoint stops on that
    // value.
    return figure ? FixedVideo->GetPaper()->IndexOf(figure) : -1;
}

void TQZConfigureAutoPTZForm::SelectFixedPoint(TQZPaperPoints* figure) {
    // Switches the dialog to another point, or to none when figure is null. Selecting the current
    // figure again returns here, so the region being edited is not reloaded from the stored one.
    if (figure == SelectedPoint) return;
    // The old point is saved while SelectedPoint still names it and the PTZ paper still holds its
    // region; both are replaced below.
    SaveSelectedFixedPoint();
    SelectedPoint = figure;
    SetPTZControlsEnabled(figure != nullptr);
    TQZVirtualPaper* ptzPaper = PTZVideo->GetPaper();
    // With no point selected the PTZ camera goes home, and the position text and the region are
    // cleared.
    if (!figure) {
        if (PTZController) PTZController->GoHome();
        PositionLabel->clear();
        ptzPaper->Clear();
        return;
    }
    const int index = FixedPointIndex(figure);
    UpdatePositionText();
    if (AutoPTZ && FixedCamera) AutoPTZ->MoveToFixedPoint(FixedCamera->GetCameraID(), index);
    ptzPaper->Clear();
    TQZPTZFixedPointArray points;
    if (AutoPTZ && FixedCamera) AutoPTZ->GetFixedPoints(FixedCamera->GetCameraID(), points);
    // Taken away first, so that a region that follows gets a single "delete" entry and a point
    // without one gets none.
    PTZVideo->DeleteFastMenuItem("delete");
    // A point that was just drawn may not be stored yet. With three stored points its index is 3
    // and equals points.size(), so no region is read for it.
    if (index >= 0 && index < int(points.size()) && points[size_t(index)].UsePTZPeopleRect) {
        const TQZPTZRect& rect = points[size_t(index)].PTZPeopleRect;
        ptzPaper->AddRectangle({rect.Left, rect.Top}, {rect.Right, rect.Bottom}, true);
        PTZVideo->AddFastMenuItem(
            PTZVideo->DirectX ? PTZVideo->DirectX->TrashTextureId : -1, "delete", false,
            [this](QObject*, TQZVideoMonitor::TFastMenuItem*) {
                PTZVideo->GetPaper()->Clear();
                PTZVideo->DeleteFastMenuItem("delete");
            },
            false);
    }
}

void TQZConfigureAutoPTZForm::SaveSelectedFixedPoint() {
    // Stores the selected figure and the PTZ video's region under the figure's index. It does
    // nothing without a complete selection or when read-only, so callers need not check first.
    // Points reach the controller here, on each change of selection, and not only with "Apply".
    if (!SelectedPoint || !FixedCamera || !AutoPTZ || ReadOnly) return;
    const int index = FixedPointIndex(SelectedPoint);
    if (index < 0) return;
    // Virtual coordinates do not depend on the pane's size. On the 320 pixel wide pane the factor
    // is 51.2, so a box from (80, 60) to (160, 120) is stored as (4096, 3072) to (8192, 6144).
    const TQZRect fixedRect = ConvertScreenRectToVirtual(SelectedPoint->Bounds, Square(FixedVideo));
    bool usePTZRect = false;
    TQZPTZRect ptzRect = kWholePTZPicture;
    if (TQZPaperRectangle* rectangle = PTZVideo->GetPaper()->GetRectangle(0)) {
        usePTZRect = true;
        ptzRect = ToPTZRect(ConvertScreenRectToVirtual(
            {rectangle->GetLeft(), rectangle->GetTop(), rectangle->GetRight(), rectangle->GetBottom()},
            Square(PTZVideo)));
    }
    AutoPTZ->SaveFixedPoint(FixedCamera->GetCameraID(), FixedCamera->GetSiteID(), index, ToPTZRect(fixedRect),
                            usePTZRect, ptzRect);
}

void TQZConfigureAutoPTZForm::UpdatePositionText() {
    if (!SelectedPoint || !FixedCamera) {
        PositionLabel->clear();
        return;
    }
    // Pan 12.5, tilt -3.25 and zoom 4 give "[12.50 pan] [-3.25 tilt] [4 zoom]"; the zoom is
    // rounded to a whole number. Without AutoPTZ, or when it knows no position for the point, the
    // label says "Not available.".
    TQZPTZPosition position;
    if (AutoPTZ &&
        AutoPTZ->GetFixedPointPosition(FixedCamera->GetCameraID(), FixedPointIndex(SelectedPoint), position))
        PositionLabel->setText(QString::fromStdString(
            Format("[%0.2f %s] [%0.2f %s] [%d %s]", {position.Pan, "pan", position.Tilt, "tilt",
                                                     int32_t(std::nearbyint(position.Zoom)), "zoom"})));
    else
        PositionLabel->setText("Not available.");
}

void TQZConfigureAutoPTZForm::DeleteClick() {
    if (!SelectedPoint || !FixedCamera || ReadOnly) return;
    // Kept in a local variable, because SelectedPoint is cleared before the figure is deleted.
    TQZPaperPoints* figure = SelectedPoint;
    // The controller is told first: once the figure is off the paper its index can no longer be
    // found.
    if (AutoPTZ) AutoPTZ->RemoveFixedPoint(FixedCamera->GetCameraID(), FixedPointIndex(figure));
    SelectedPoint = nullptr; // deleted without being saved
    FixedVideo->GetPaper()->Delete(figure);
    // If nothing is selected by now this returns at once without resetting anything, so the lines
    // below do the reset themselves.
    SelectFixedPoint(nullptr);
    SetPTZControlsEnabled(false);
    if (PTZController) PTZController->GoHome();
    PositionLabel->clear();
    PTZVideo->GetPaper()->Clear();
}

void TQZConfigureAutoPTZForm::SetPTZControlsEnabled(bool enabled) {
    ControlsGroup->setEnabled(enabled);
    PositionCaption->setEnabled(enabled);
    PositionLabel->setEnabled(enabled);
    DeleteButton->setEnabled(enabled && !ReadOnly);
    // "Show PTZ control on video image" (inside the group, so disabled with it) is unchecked while the
    // controls are off and gets the operator's last choice back with them; the mouse control follows the box.
    m_showPTZControlProgrammatic = true;
    ShowPTZControl->setChecked(enabled && m_showPTZControlRemembered);
    m_showPTZControlProgrammatic = false;
    // Needed besides the toggled handler, which stays silent when the box does not change.
    if (PTZMouse) PTZMouse->SetEnabled(ShowPTZControl->isChecked());
}

// ---------------------------------------------------------------------------------------------------------
// Test calibration and default position

void TQZConfigureAutoPTZForm::TestCalibrationToggled(bool down) {
    // While the button is down, moving the mouse over the fixed video sends the PTZ camera to the
    // matching place. Nothing can be drawn or applied meanwhile, and the selected point is set
    // aside until the test ends.
    if (down) {
        FixedVideo->GetPaintPaperOptions()->EnablePaintPaper = false;
        ApplyButton->setEnabled(false);
        if (AutoPTZ) AutoPTZ->SetAutoPTZEnabledForTest(true);
        // Noted before the next call, which saves the point and clears SelectedPoint.
        RememberedPoint = SelectedPoint;
        SelectFixedPoint(nullptr);
    } else {
        // Stopped first, so that a move still waiting is not sent after test mode has ended.
        TestTimer->Stop();
        if (AutoPTZ) AutoPTZ->SetAutoPTZEnabledForTest(false);
        FixedVideo->GetPaintPaperOptions()->EnablePaintPaper = true;
        ApplyButton->setEnabled(!ReadOnly);
        TQZPaperPoints* remembered = RememberedPoint;
        RememberedPoint = nullptr;
        // The figure may have gone meanwhile, for instance when another fixed camera was chosen,
        // so it is selected again only if it is still on the paper.
        if (remembered && FixedVideo->GetPaper()->IndexOf(remembered) >= 0)
            FixedVideo->GetPaper()->Select(remembered);
    }
}

void TQZConfigureAutoPTZForm::FixedVideoMouseMove(int x, int y) {
    // Each move stores the latest point and starts the wait again, so the camera is not flooded
    // with commands. Moves at 0, 40 and 80 ms lead to a single command at about 180 ms, for the
    // last point.
    if (!TestCalibrationButton->isChecked() || !FixedCamera) return;
    TestPoint = ConvertScreenToVirtual({x, y}, Square(FixedVideo));
    TestTimer->Start(kTestMoveDelayMs, [this] {
        // The timer is periodic, so it is stopped to fire just once.
        TestTimer->Stop();
        if (AutoPTZ && FixedCamera)
            AutoPTZ->MoveToPoint(FixedCamera->GetCameraID(), TestPoint.x(), TestPoint.y());
    });
}

void TQZConfigureAutoPTZForm::SetDefaultPositionToggled(bool down) {
    // UpdatePTZPaperLock recomputes the PTZ paper's lock on every mouse event. Without this flag
    // the next move would undo the lock set below.
    m_papersLocked = down;
    if (down) {
        FixedVideo->GetPaintPaperOptions()->DisableObjectCreating = true;
        PTZVideo->GetPaintPaperOptions()->DisableObjectCreating = true;
        RememberedPoint = SelectedPoint;
        SelectFixedPoint(nullptr);
        // Deselecting the point above switches the controls off, so they are switched on again
        // after it: the operator steers the camera to the default position with no point selected.
        // "Delete" stays off, as there is nothing to delete.
        SetPTZControlsEnabled(true);
        DeleteButton->setEnabled(false);
    } else {
        SetPTZControlsEnabled(false);
        // Letting the button up passes true as the last argument, after the operator has steered
        // the camera; ApplyClick passes false. In read-only mode nothing is sent.
        if (AutoPTZ && !ReadOnly)
            AutoPTZ->SetDefaultPosition(DefaultPositionEnabled->isChecked(), JumpAfter->value(), true);
        FixedVideo->GetPaintPaperOptions()->DisableObjectCreating = ReadOnly;
        PTZVideo->GetPaintPaperOptions()->DisableObjectCreating = ReadOnly;
        TQZPaperPoints* remembered = RememberedPoint;
        RememberedPoint = nullptr;
        if (remembered && FixedVideo->GetPaper()->IndexOf(remembered) >= 0)
            FixedVideo->GetPaper()->Select(remembered);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Buttons

void TQZConfigureAutoPTZForm::ApplyClick() {
    if (ReadOnly || !AutoPTZ) return;
    // The point being edited has not been stored yet, as that otherwise happens only when the
    // selection changes.
    SaveSelectedFixedPoint();
    UpdatePositionText();
    // Sent by a call of its own, because BuildConfig does not include the default position.
    AutoPTZ->SetDefaultPosition(DefaultPositionEnabled->isChecked(), JumpAfter->value(), false);
    const IQZDataPtr record = BuildConfig();
    // The working window is shown only if sending is expected to calibrate the speed: when the
    // loaded configuration was not calibrated, or when the operator asked for it.
    const bool calibrating = !IsSpeedCalibrated || RecalibrateSpeed->isChecked();
    if (calibrating) StartWorking("", "Calibrating speed.", false);
    bool sent = false;
    try {
        sent = AutoPTZ->SetConfig(record);
    } catch (...) {
        // The working window must close on failure as well, before the exception goes on to the
        // caller.
        if (calibrating) EndWorking();
        throw;
    }
    if (calibrating) EndWorking();
    // Shown and not thrown, so the list below is still refreshed.
    if (!sent) ShowException(EQZAutoPTZConfig("Auto PTZ configuration could not be sent."));
    FillUsedCameras();
}

void TQZConfigureAutoPTZForm::OkClick() {
    // Ending the test first also selects the set-aside point again, so that ApplyClick can save
    // it.
    if (TestCalibrationButton->isChecked()) TestCalibrationButton->setChecked(false);
    ApplyClick();
    accept();
}

void TQZConfigureAutoPTZForm::CancelClick() {
    if (TestCalibrationButton->isChecked()) TestCalibrationButton->setChecked(false);
    reject();
}

// ---------------------------------------------------------------------------------------------------------
// Hints

void TQZConfigureAutoPTZForm::ShowHint(const QString& text, QWidget* at, int showMs, int next) {
    // Shows the text over the centre of the given widget. With showMs of 0 or less the balloon
    // stays until another hint replaces it or something hides it.
    if (!HintsOn) return;
    // One timer serves both waiting hints and hiding, so a new hint cancels whatever was pending.
    HintTimer->Stop();
    Balloon->setWindowTitle("Calibrate auto PTZ");
    Balloon->setText(text);
    if (at) Balloon->move(at->mapToGlobal(QPoint(at->width() / 2, at->height() / 2)));
    Balloon->adjustSize();
    Balloon->show();
    // The advice on four points is the last hint of the run.
    if (text == kHintFourPoints) HintsOn = false;
    if (showMs <= 0) return;
    // Hides the balloon once and then follows next, of which only hFourPoints has an effect here.
    // The region hint thus shows for 5 s, and after a pause of 5 s the advice on four points
    // follows.
    HintTimer->Start(showMs, [this, next] {
        HintTimer->Stop();
        Balloon->hide();
        if (next == hFourPoints) ScheduleHint(5000, kHintFourPoints, FixedVideo, 5000, hNone);
    });
}

// Starting again replaces the pending wait, so a hint appears only once the operator has paused
// for delayMs.
void TQZConfigureAutoPTZForm::ScheduleHint(int delayMs, const QString& text, QWidget* at, int showMs,
                                           int next) {
    if (!HintsOn) return;
    HintTimer->Start(delayMs, [this, text, at, showMs, next] {
        // Stopped before ShowHint, which may start the same timer to hide the balloon; stopping
        // afterwards would cancel that.
        HintTimer->Stop();
        ShowHint(text, at, showMs, next);
    });
}

void TQZConfigureAutoPTZForm::ParameterChanged() {
    // Each change of a value restarts the 2 seconds, so the hint waits until the operator has
    // finished. The panel stands in as the target while there is no camera tree.
    ScheduleHint(2000, kHintSelectCamera,
                 FixedCameras ? static_cast<QWidget*>(FixedCameras) : FixedCamerasPanel, 0, hNone);
}

void TQZConfigureAutoPTZForm::PTZAction() {
    // Takes effect once a first fixed point was drawn with hints on. Every further action pushes
    // the hint back by 5 s, so it comes when the operator has stopped steering.
    if (m_nextHint == hRegion) ScheduleHint(5000, kHintRegion, PTZVideo, 5000, hFourPoints);
}

// ---------------------------------------------------------------------------------------------------------
// PTZ video overlay

bool TQZConfigureAutoPTZForm::InsidePTZTarget(int x, int y) const {
    // The distance is measured from the middle of the pane and the edge counts as inside. On 320 x
    // 240 the centre is (160, 120): (166, 128) is exactly 10 away and inside, (167, 128) is about
    // 10.6 away and outside.
    return std::hypot(double(x - PTZVideo->width() / 2), double(y - PTZVideo->height() / 2)) <=
           kPTZTargetRadius;
}

void TQZConfigureAutoPTZForm::UpdatePTZPaperLock(int x, int y) {
    // The mouse control claims the mouse while it drags or when the pointer is on its target. A
    // rectangle already being drawn has priority, so crossing the centre does not interrupt it.
    const bool mouseControl = PTZMouse && PTZMouse->GetEnabled() && !PTZVideo->GetPaper()->Drawing &&
                              (PTZMouse->IsDragging() || InsidePTZTarget(x, y));
    PTZVideo->GetPaintPaperOptions()->DisableObjectCreating = ReadOnly || m_papersLocked || mouseControl;
}

void TQZConfigureAutoPTZForm::PTZVideoMouseDown(TQZMouseButton button, int x, int y) {
    // A left press must hit the target, while the middle button zooms from anywhere. A second
    // button pressed during a drag does not start another or change its kind.
    if (PTZMouse && PTZMouse->GetEnabled() && !PTZMouse->IsDragging()) {
        const TQZFloatRect client = TQZFloatRect::FromRect(PTZVideo->ClientRect());
        if (button == mbLeft && InsidePTZTarget(x, y))
            PTZMouse->BeginDrag(QPoint(x, y), kPTZDragMove, client);
        else if (button == mbMiddle)
            PTZMouse->BeginDrag(QPoint(x, y), kPTZDragZoom, client);
    }
    // Comes after BeginDrag, because a middle press away from the centre locks the paper only
    // through IsDragging.
    UpdatePTZPaperLock(x, y);
}

void TQZConfigureAutoPTZForm::PTZVideoMouseMove(int x, int y) {
    if (PTZMouse && PTZMouse->GetEnabled()) {
        // Movement during a drag steers the camera and counts as a PTZ action; otherwise it only
        // updates the highlight of the target.
        if (PTZMouse->IsDragging()) {
            PTZMouse->DragTo(QPoint(x, y));
            PTZAction();
        } else {
            PTZMouse->SetTargetHighlight(InsidePTZTarget(x, y), kPTZCursorDefault);
        }
    }
    UpdatePTZPaperLock(x, y);
}

void TQZConfigureAutoPTZForm::PTZVideoMouseUp(int x, int y) {
    // The release of any button ends the drag. The lock is recomputed after EndDrag, so that the
    // paper can be drawn on again.
    if (PTZMouse && PTZMouse->IsDragging()) {
        PTZMouse->EndDrag(kPTZCursorDefault);
        PTZVideo->setCursor(Qt::CrossCursor); // the paper's cursor over the video
    }
    UpdatePTZPaperLock(x, y);
}

bool TQZConfigureAutoPTZForm::PTZVideoMouseWheel(int wheelDelta) {
    // False leaves the wheel event to others. With the mouse control on, the event counts as
    // handled whatever MouseWheel returns.
    if (!PTZMouse || !PTZMouse->GetEnabled()) return false;
    PTZMouse->MouseWheel(wheelDelta);
    PTZAction();
    return true;
}

void TQZConfigureAutoPTZForm::PaintPTZVideo(TQZDirectX* directX) {
    if (!directX) return;
    const QPoint centre(PTZVideo->width() / 2, PTZVideo->height() / 2);
    // The darker lines lie one pixel to each side of the white one, so that the cross stands out
    // on bright and dark pictures alike.
    for (int offset : {-1, 1}) {
        directX->DrawHorizontalFadeLine(centre, kCentreReach, offset, 64, 64, 64, 32, 128);
        directX->DrawVerticalFadeLine(centre, kCentreReach, offset, 64, 64, 64, 32, 128);
    }
    directX->DrawHorizontalFadeLine(centre, kCentreReach, 0, 255, 255, 255, 64, 255);
    directX->DrawVerticalFadeLine(centre, kCentreReach, 0, 255, 255, 255, 64, 255);
    // Drawn last, so that the target lies over the cross.
    if (PTZMouse) PTZMouse->Render(directX, TQZFloatRect::FromRect(PTZVideo->ClientRect()), true);
}

// ---------------------------------------------------------------------------------------------------------
// Entry

bool ConfigureAutoPTZExecute(TQZBaseClientCamera* ptzCamera, IQZSiteConnectionPtr host, bool readOnly,
                             TQZAutoPTZHintSetting hints) {
    (void)host;
    // True only when the dialog was accepted; a missing camera, a cancelled dialog and an
    // exception all give false.
    if (!ptzCamera) return false;
    try {
        TQZConfigureAutoPTZForm form;
        // One of the two functions is enough to replace the local setting. InitForm and DoneForm
        // test each for being empty.
        form.Hints = hints.Read || hints.Write ? std::move(hints) : LocalAutoPTZHintSetting();
        form.InitForm(ptzCamera, readOnly);
        // Feeds the test of the calibration; FixedVideoMouseMove ignores moves while no test runs.
        // The reference stays valid because the form owns the video.
        form.FixedVideo->OnMouseMove = [&form](QObject*, TQZShiftState, int x, int y) {
            form.FixedVideoMouseMove(x, y);
        };
        std::function<int(TQZConfigureAutoPTZForm&)> run;
        {
            std::lock_guard guard(g_lockConfigureAutoPTZForm);
            // Copied under the lock and run outside it. Otherwise a procedure that installs
            // another one would block on the same mutex.
            run = g_runProcConfigureAutoPTZForm;
        }
        const int result = run ? run(form) : form.exec();
        // Whichever way it closed, a running test ends first.
        if (form.TestCalibrationButton->isChecked()) form.TestCalibrationButton->setChecked(false);
        // Called here so that the camera gets its automatic mode back before the result is
        // returned; the destructor's call then does nothing.
        form.DoneForm();
        return result == QDialog::Accepted;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

// Makes the dialog available under cdAutoPTZ. The camera comes as a reference, so it is never null
// here, and since no hint functions are passed the local setting is used.
void RegisterConfigureAutoPTZDialog() {
    SetCameraDialogEntry(cdAutoPTZ, [](TQZCameraDialogArgs& args) {
        return ConfigureAutoPTZExecute(&args.Camera, args.Host, args.ReadOnly);
    });
}

#include "moc_QZConfigureAutoPTZForm.cpp"
