/*
 * Turns mouse presses on a pan/tilt pad and six lens buttons into commands for the selected
 * camera's PTZ controller. Mouse events reach eventFilter, which passes them to the PadMouse and
 * LensMouse methods; a press sends a slow first command and starts a ramp, whose timer ticks send
 * rising speeds until the release sends zero. VisualState is shared by drawing and ramp: it names
 * the picture shown, and a tick reads it to decide what to send. SetCamera has to stop a running
 * movement before it replaces the controller, then works out which controls the user's rights
 * allow. The last part links the pad and the PTZ services to the main window and the display
 * manager.
 */
#include "shell/ptz/QZPTZControlFrame.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPixmap>

#include <algorithm>

#include "foundation/QZDebugLog.h"
#include "foundation/QZTickCount.h"
#include "shell/window/MainFrm.h"
#include "shell/display/QZDisplayManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "uikit/QZDialogs.h"
#include "video/QZDrawUtils.h"

namespace {

// Sizes in pixels. The pad picture is cut and hit-tested at this size, so it must match the cells
// of the pictures and the mask.
constexpr int kPadSize = 102;
constexpr int kLensSize = 48;
constexpr int kPanelWidth = 112, kPanelHeight = 274, kPanelTop = 30;
// An eighth of the ramp time, so ticks that come on time raise the speed in steps of 0.125.
constexpr int32_t kSpeedFactorInterval = 375;
constexpr uint32_t kRampTime = 3000;
// Pad pictures: 0 normal, 1-4 over a region, 5-8 a region pressed, 9 disabled. Lens pictures: 0 normal,
// 1 over, 2 pressed, 3 disabled; the visual states of a lens button are 9, 10 and 11.
constexpr int32_t kPadDisabled = 9;
constexpr uint8_t kLensOver = 9, kLensPressed = 10;
// Indexed by lens tag. SendLens, the rows of the lens picture and LensImages use the same order,
// so they must change together.
constexpr const char* kLensHints[6] = {"Zoom In",   "Zoom Out",  "Focus Near",
                                       "Focus Far", "Iris Open", "Iris Close"};

// A missing file is logged and gives a null image. ShowPad and ShowLens then draw nothing, and
// without the mask RegionAt finds no arrow.
QImage LoadDataPicture(const char* name) {
    QImage image(QString::fromStdString(DataFolder() + "/" + name));
    if (image.isNull()) DebugPrint(std::string("PTZ pad: the picture is missing: ") + name);
    return image;
}

// Null when there are no pane services yet or they are of another type, so callers check the
// result.
TQZDisplayManager* DisplayManager() {
    return dynamic_cast<TQZDisplayManager*>(PaneServices().get());
}

} // namespace

TQZPTZControlFrame::TQZPTZControlFrame(QWidget* parent)
    : QWidget(parent), SpeedFactorTimer(CreatePTZTimer()), m_padPictures(LoadDataPicture("PTZPad.png")),
      m_padMask(LoadDataPicture("PTZPadMask.png")), m_lensPictures(LoadDataPicture("PTZLens.png")) {
    m_panel = new QWidget(this);
    m_panel->setFixedSize(kPanelWidth, kPanelHeight);
    PadImage = new QLabel(m_panel);
    PadImage->setFixedSize(kPadSize, kPadSize);
    PadImage->setFrameStyle(QFrame::Panel | QFrame::Raised);
    // Without tracking, Qt reports moves only while a button is held, and the arrows would not
    // light up under the cursor.
    PadImage->setMouseTracking(true);
    PadImage->installEventFilter(this);
    for (int32_t tag = 0; tag < 6; ++tag) {
        QLabel* lens = new QLabel(m_panel);
        lens->setFixedSize(kLensSize, kLensSize);
        lens->setToolTip(kLensHints[tag]);
        // The property is how eventFilter recognises a lens button and learns which one it is.
        lens->setProperty("qzTag", tag);
        lens->installEventFilter(this);
        LensImages[size_t(tag)] = lens;
    }
    PresetLabel = new QLabel("Hardware preset:", this);
    PresetEdit = new QSpinBox(this);
    PresetEdit->setMinimum(0);
    PresetEdit->setMaximum(9999);
    SetButton = new QPushButton("Set", this);
    GotoButton = new QPushButton("Goto", this);
    OSDMenuButton = new QPushButton("OSD Menu", this);
    ModeLabel = new QLabel("Pan/Tilt control mode", this);
    KVRSeriesLabel = new QLabel("for KVR-SD-series:", this);
    ModeCombo = new QComboBox(this);
    // The order matters: index 1 is read as the centre point mode below and set as such in
    // SetPanTiltMode.
    ModeCombo->addItems({"Standard ", "Center point selection"});

    connect(SetButton, &QPushButton::clicked, this, [this] {
        if (!Controller || !m_setPresets) return;
        if (!Confirm("Are you sure to set the preset position?", mbNo, mbYesNo, mrYes)) return;
        Controller->SetPresetIndex(PresetEdit->value());
    });
    connect(GotoButton, &QPushButton::clicked, this, [this] {
        if (Controller && m_gotoPresets) Controller->GotoPresetIndex(PresetEdit->value());
    });
    connect(OSDMenuButton, &QPushButton::clicked, this, [this] {
        if (Controller) Controller->EnterOSDMenu();
    });
    // The activated signal comes only from a choice by the user, not from setCurrentIndex. A mode
    // change shown by SetPanTiltMode therefore does not come back here and set the default mode
    // again.
    connect(ModeCombo, &QComboBox::activated, this, [](int index) {
        const TQZPanTiltControlMode mode = index == 1 ? ptzModeCenterPoint : ptzModeStandard;
        if (const auto& setMode = PTZGUIServices().SetDefaultMode) setMode(mode);
    });
    FollowDefaultMode();
    // Without a camera this brings the controls into their first, disabled state and draws the
    // disabled pictures.
    SetCamera(nullptr);
}

// The selector follows the display manager's default mode; the pad may be made before the manager, so every
// new camera tries again until the handler is filed.
void TQZPTZControlFrame::FollowDefaultMode() {
    // A handle other than 0 means the handler is filed. Without a display manager the service
    // returns 0, which leaves the next call free to try again.
    if (m_modeHandle) return;
    TQZPanTiltControlMode mode = ptzModeStandard;
    if (const auto& getMode = PTZGUIServices().GetDefaultMode; getMode && getMode(mode)) SetPanTiltMode(mode);
    // The handler holds a guarded pointer, so a call that comes after the frame is gone does
    // nothing.
    if (const auto& add = PTZGUIServices().AddModeChangeHandler)
        m_modeHandle = add([self = QPointer<TQZPTZControlFrame>(this)](TQZPanTiltControlMode newMode) {
            if (self) self->SetPanTiltMode(newMode);
        });
}

// Stops a camera that is still moving, since no release will come any more. Exceptions are caught
// because one leaving a destructor would end the program.
TQZPTZControlFrame::~TQZPTZControlFrame() {
    try {
        StopMovement();
        if (m_modeHandle)
            if (const auto& remove = PTZGUIServices().RemoveModeChangeHandler) remove(m_modeHandle);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// ---- pictures ----

void TQZPTZControlFrame::ShowPad(int32_t picture) {
    // Set even when the picture file is missing, because the ramp ticks depend on it. The picture
    // number is also the column in the strip: picture 6 is copied from x = 612.
    VisualState = uint8_t(picture);
    if (!m_padPictures.isNull())
        PadImage->setPixmap(
            QPixmap::fromImage(m_padPictures.copy(picture * kPadSize, 0, kPadSize, kPadSize)));
}

// Pictures 1 to 3 become visual states 9 to 11, while picture 0 leaves VisualState as it was, so a
// caller that needs it cleared does so itself. Tag 3 with picture 2 is copied from x = 96, y =
// 144.
void TQZPTZControlFrame::ShowLens(int32_t tag, int32_t picture) {
    if (picture >= 1) VisualState = uint8_t(8 + picture);
    if (!m_lensPictures.isNull())
        LensImages[size_t(tag)]->setPixmap(QPixmap::fromImage(
            m_lensPictures.copy(picture * kLensSize, tag * kLensSize, kLensSize, kLensSize)));
}

// A point outside the mask counts as no region; such points can arrive while a pressed pad holds
// the mouse.
int32_t TQZPTZControlFrame::RegionAt(QPoint point) const {
    if (m_padMask.isNull() || !m_padMask.rect().contains(point)) return 0;
    const int blue = qBlue(m_padMask.pixel(point));
    return blue >= 1 && blue <= 4 ? blue : 0;
}

// ---- commands ----

void TQZPTZControlFrame::SendPadMove(uint8_t state, double speed) {
    if (!Controller) return;
    const float s = float(speed);
    switch (state) {
    case 5:
        Controller->Move(s, 0);
        break;
    case 6:
        Controller->Move(0, s);
        break;
    case 7:
        Controller->Move(-s, 0);
        break;
    case 8:
        Controller->Move(0, -s);
        break;
    default:
        break;
    }
}

// Even tags send the speed as it is, odd tags send it negated. Speed 0 stops the function that
// belongs to the tag, so a stop must use the tag that was pressed.
void TQZPTZControlFrame::SendLens(int32_t tag, double speed) {
    if (!Controller) return;
    switch (tag) {
    case 0:
        Controller->Zoom(ptzZoomContinous, speed);
        break;
    case 1:
        Controller->Zoom(ptzZoomContinous, -speed);
        break;
    case 2:
        Controller->Focus(speed);
        break;
    case 3:
        Controller->Focus(-speed);
        break;
    case 4:
        Controller->Iris(speed);
        break;
    case 5:
        Controller->Iris(-speed);
        break;
    default:
        break;
    }
}

// The button is a lens tag, or -1 for the pad. The start time is taken before the timer runs, as
// the ticks measure from it.
void TQZPTZControlFrame::StartRamp(int32_t button) {
    RampButton = button;
    RampStart = GetTickCount();
    SpeedFactorTimer->Start(kSpeedFactorInterval, [this] { SpeedFactorTimerTick(); });
}

// Ends the ticks only. The camera keeps the last speed it was sent until a release or StopMovement
// sends zero.
void TQZPTZControlFrame::StopRamp() {
    RampButton = -1;
    SpeedFactorTimer->Stop();
}

void TQZPTZControlFrame::SpeedFactorTimerTick() {
    // Unsigned subtraction gives the right span even when the tick count wraps round to 0 in
    // between.
    const uint32_t elapsed = GetTickCount() - RampStart;
    // Grows in a straight line and is capped at 1: 375 ms gives 0.125, twice the StartSpeed of the
    // press, and 1500 ms gives 0.5.
    const double speed = double(std::min(kRampTime, elapsed)) / kRampTime;
    const int32_t button = RampButton;
    // The first tick after the ramp time ends the ramp. It still sends the pad's full speed once,
    // while a lens keeps the speed of the tick before.
    const bool stopped = elapsed > kRampTime;
    if (stopped) StopRamp();
    // The visual state decides here, not PadMoveState. After a leave has set it to 0, ticks send
    // nothing and the movement goes on at its last speed.
    if (VisualState >= 5 && VisualState <= 8)
        SendPadMove(VisualState, speed);
    else if (VisualState == kLensPressed && !stopped)
        SendLens(button, speed);
}

// A movement still running (pad or lens) is stopped on the controller that started it.
void TQZPTZControlFrame::StopMovement() {
    // A stop is sent only when this pad has a movement running, so a mere change of camera does
    // not disturb one that is moving for another reason.
    if (PadMoveState >= 5 && PadMoveState <= 8 && Controller) Controller->Move(0, 0);
    if (m_pressedLens >= 0 && Controller) SendLens(m_pressedLens, 0);
    m_pressedLens = -1;
    PadMoveState = 0;
    PadPressed = false;
    StopRamp();
}

// ---- pad ----

void TQZPTZControlFrame::PadMouseMove(QPoint point) {
    // While a button is held the picture stays as the press left it, and with it the state the
    // ticks read.
    if (PadPressed || !PadImage->isEnabled()) return;
    ShowPad(RegionAt(point));
}

void TQZPTZControlFrame::PadMouseDown(QPoint point) {
    if (!PadImage->isEnabled() || !Controller || !m_manual) return;
    // Set for a press in the centre too, so that moving on to an arrow with the button held does
    // not light it up.
    PadPressed = true;
    const int32_t region = RegionAt(point);
    if (region == 0) {
        ShowPad(0);
        return;
    }
    // Region 3 (left) gives state 7, whose first command is Move(-0.0625, 0) with the default
    // StartSpeed.
    const uint8_t state = uint8_t(4 + region);
    ShowPad(state);
    SendPadMove(state, StartSpeed);
    // From here on a stop is owed: the release and StopMovement look at this field to know whether
    // to send it.
    PadMoveState = state;
    StartRamp(-1);
}

// The stop depends on the movement started, not on where the cursor is now, so a release outside
// the pad stops the camera as well.
void TQZPTZControlFrame::PadMouseUp() {
    PadPressed = false;
    if (PadMoveState >= 5 && PadMoveState <= 8) {
        if (Controller) Controller->Move(0, 0);
        PadMoveState = 0;
        StopRamp();
    }
    if (PadImage->isEnabled()) ShowPad(0);
}

// Changes the picture only. PadMoveState is kept, so the release still sends the stop.
void TQZPTZControlFrame::PadMouseLeave() {
    if (PadImage->isEnabled()) ShowPad(0);
}

// ---- lens buttons ----

void TQZPTZControlFrame::LensMouseEnter(int32_t tag) {
    if (LensImages[size_t(tag)]->isEnabled()) ShowLens(tag, 1);
}

void TQZPTZControlFrame::LensMouseLeave(int32_t tag) {
    if (!LensImages[size_t(tag)]->isEnabled()) return;
    ShowLens(tag, 0);
    VisualState = 0; // the ticks leave the speed as it is until the release
}

void TQZPTZControlFrame::LensMouseDown(int32_t tag) {
    if (!LensImages[size_t(tag)]->isEnabled() || !Controller || !m_manual) return;
    ShowLens(tag, 2);
    // Set before the command, so that the release sends a stop even if the command raises.
    m_pressedLens = tag;
    SendLens(tag, StartSpeed);
    StartRamp(tag);
}

void TQZPTZControlFrame::LensMouseUp(int32_t tag) {
    if (!LensImages[size_t(tag)]->isEnabled()) return;
    ShowLens(tag, 1);
    // A release without its own press sends nothing, for instance after SetCamera has already
    // stopped the movement.
    if (m_pressedLens != tag) return;
    m_pressedLens = -1;
    SendLens(tag, 0);
    StopRamp();
}

bool TQZPTZControlFrame::eventFilter(QObject* watched, QEvent* event) {
    // These two casts hold only for mouse events, so they are called only in the move, press and
    // release cases.
    const auto point = [&] { return static_cast<QMouseEvent*>(event)->position().toPoint(); };
    const auto leftButton = [&] { return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton; };
    // The pad and the lens buttons take their presses, so the release comes back to them wherever the
    // cursor went meanwhile.
    bool taken = false;
    try {
        if (watched == PadImage) {
            switch (event->type()) {
            case QEvent::MouseMove:
                PadMouseMove(point());
                break;
            case QEvent::MouseButtonPress:
                // Other mouse buttons start nothing, but their presses are taken as well.
                if (leftButton()) PadMouseDown(point());
                taken = true;
                break;
            case QEvent::MouseButtonRelease:
                if (leftButton()) PadMouseUp();
                taken = true;
                break;
            case QEvent::Leave:
                PadMouseLeave();
                break;
            default:
                break;
            }
        } else if (auto* label = qobject_cast<QLabel*>(watched);
                   label && label->property("qzTag").isValid()) {
            const int32_t tag = label->property("qzTag").toInt();
            switch (event->type()) {
            case QEvent::Enter:
                LensMouseEnter(tag);
                break;
            case QEvent::Leave:
                LensMouseLeave(tag);
                break;
            case QEvent::MouseButtonPress:
                if (leftButton()) LensMouseDown(tag);
                taken = true;
                break;
            case QEvent::MouseButtonRelease:
                if (leftButton()) LensMouseUp(tag);
                taken = true;
                break;
            default:
                break;
            }
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return taken || QWidget::eventFilter(watched, event);
}

// ---- camera and mode ----

void TQZPTZControlFrame::SetCamera(const TQZBaseClientCameraPtr& camera) {
    // The order counts: StopMovement must run while Controller is still the previous camera's, or
    // the stop would go to the new one.
    FollowDefaultMode();
    StopMovement();
    HasOSDMenu = false;
    // A camera without the "AxisPTZ" sub-feature is treated like no camera at all. The rights
    // below are asked only with a controller, which also guarantees that the camera pointer is
    // set.
    Controller = camera && camera->HasSubFeature("AxisPTZ") ? camera->GetPTZController() : nullptr;
    HasOSDMenu = camera && camera->HasSubFeature("OSDMenu");
    m_manual = Controller && CameraAllowsManualPTZ(*camera);
    m_setPresets = Controller && (CameraHasRight(*camera, kRightPTZControlPresets) ||
                                  CameraHasRight(*camera, kRightPTZChangePresets));
    // Steering by hand is enough to go to a preset, but not to set one.
    m_gotoPresets = Controller && (CameraHasRight(*camera, kRightPTZControlPresets) || m_manual);
    UpdateControls();
}

void TQZPTZControlFrame::UpdateControls() {
    PadImage->setEnabled(m_manual);
    ShowPad(m_manual ? 0 : kPadDisabled);
    // The disabled pictures leave 9 or 11 in VisualState. It is cleared here and after the lens
    // loop, so the frame starts with no state over or pressed.
    VisualState = 0;
    for (int32_t tag = 0; tag < 6; ++tag) {
        LensImages[size_t(tag)]->setEnabled(m_manual);
        ShowLens(tag, m_manual ? 0 : 3);
    }
    VisualState = 0;
    OSDMenuButton->setEnabled(Controller && HasOSDMenu && m_manual);
    // The number can be typed with any controller; the two buttons beside it follow the user's
    // rights.
    PresetLabel->setEnabled(bool(Controller));
    PresetEdit->setEnabled(bool(Controller));
    SetButton->setEnabled(m_setPresets);
    GotoButton->setEnabled(m_gotoPresets);
}

void TQZPTZControlFrame::SetPanTiltMode(TQZPanTiltControlMode mode) {
    if (mode == ptzModeStandard)
        ModeCombo->setCurrentIndex(0);
    else if (mode == ptzModeCenterPoint)
        ModeCombo->setCurrentIndex(1);
}

void TQZPTZControlFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int centre = width() / 2;
    m_panel->move(centre - kPanelWidth / 2, kPanelTop);
    // Gives 5, which centres the 102 pixel pad in the 112 pixel panel.
    const int padLeft = (kPanelWidth - kPadSize) / 2;
    PadImage->move(padLeft, 1);
    const int bevelBottom = 1 + kPadSize + 1;
    const int half = kPanelWidth / 2;
    for (int32_t row = 0; row < 3; ++row) {
        // The rows start at 110, 164 and 218: 48 pixels of button and a gap of 6. The last one
        // ends at 266, inside the panel's height of 274.
        const int top = bevelBottom + 6 + row * 54;
        // The left button starts at 5 and the right one ends at 107, in line with the pad's edges.
        LensImages[size_t(row * 2)]->move(half - 3 - kLensSize, top);
        LensImages[size_t(row * 2 + 1)]->move(half + 3, top);
    }
    // Below the panel the rows are stacked from y = 320, each by its own size hint, so they follow
    // the font.
    int y = kPanelTop + kPanelHeight + 16;
    const int left = centre - kPanelWidth / 2;
    PresetLabel->move(left, y);
    y += PresetLabel->sizeHint().height() + 4;
    PresetEdit->setGeometry(left, y, kPanelWidth, PresetEdit->sizeHint().height());
    y += PresetEdit->height() + 4;
    SetButton->setGeometry(left, y, kPanelWidth / 2 - 2, SetButton->sizeHint().height());
    GotoButton->setGeometry(left + kPanelWidth / 2 + 2, y, kPanelWidth / 2 - 2,
                            GotoButton->sizeHint().height());
    y += SetButton->height() + 4;
    OSDMenuButton->setGeometry(left, y, kPanelWidth, OSDMenuButton->sizeHint().height());
    y += OSDMenuButton->height() + 14;
    ModeLabel->move(left, y);
    y += ModeLabel->sizeHint().height() + 4;
    KVRSeriesLabel->move(left, y);
    y += KVRSeriesLabel->sizeHint().height() + 4;
    // May grow wider than the panel, so that the longest mode name fits.
    ModeCombo->setGeometry(left, y, std::max(kPanelWidth, ModeCombo->sizeHint().width()),
                           ModeCombo->sizeHint().height());
}

// ---------------------------------------------------------------------------------------------------------
// The pad on the main window, and the shell's services for the PTZ controls

QWidget* TQZShellPTZPad::CreateWidget(QWidget* parent) {
    m_frame = new TQZPTZControlFrame(parent);
    return m_frame;
}

void TQZShellPTZPad::SetPTZCamera(const TGUID& siteID, const TGUID& cameraID) {
    // The frame belongs to its parent widget; the guarded pointer turns null when the parent
    // deletes it.
    if (!m_frame) return;
    // Stays null for a null ID or without a registry, and SetCamera then disables the pad.
    TQZBaseClientCameraPtr camera;
    if (cameraID != GUID_NULL)
        if (const TQZClientCameraMgrPtr registry = ClientCameraMgr())
            camera = registry->GetSiteCamera(siteID, cameraID);
    m_frame->SetCamera(camera);
}

TQZUndoProc RegisterPTZControl() {
    TQZUndoList undo;
    undo.Keep(MainFormFactories().PTZPad);
    MainFormFactories().PTZPad = [] { return std::make_shared<TQZShellPTZPad>(); };
    TQZPTZGUIServices services;
    // Each service looks the display manager up when called instead of keeping it, so the services
    // can be installed before the manager exists.
    services.GetDefaultMode = [](TQZPanTiltControlMode& mode) {
        TQZDisplayManager* manager = DisplayManager();
        if (manager) mode = manager->GetDefaultPanTiltControlMode();
        return manager != nullptr;
    };
    services.SetDefaultMode = [](TQZPanTiltControlMode mode) {
        if (TQZDisplayManager* manager = DisplayManager()) manager->SetDefaultPanTiltControlMode(mode);
    };
    services.AddModeChangeHandler = [](std::function<void(TQZPanTiltControlMode)> handler) -> int32_t {
        TQZDisplayManager* manager = DisplayManager();
        // The 0 tells FollowDefaultMode that nothing was filed.
        if (!manager) return 0;
        return manager->AddPanTiltModeChangeHandler(
            [handler](TQZDisplayManager* m) { handler(m->GetDefaultPanTiltControlMode()); });
    };
    services.RemoveModeChangeHandler = [](int32_t handle) {
        if (TQZDisplayManager* manager = DisplayManager()) manager->RemovePanTiltModeChangeHandler(handle);
    };
    services.AddKeyHandlers = [](std::function<void(int)> keyDown, std::function<void(int)> keyUp) -> void* {
        if (!MainForm) return nullptr;
        // The main window reports Qt keys; the controls speak virtual keys (Shift is 16).
        const auto virtualKey = [](int key) { return key == Qt::Key_Shift ? kVirtualKeyShift : key; };
        TQZMainFormEvents events;
        events.KeyDown = [keyDown, virtualKey](int key, Qt::KeyboardModifiers) { keyDown(virtualKey(key)); };
        events.KeyUp = [keyUp, virtualKey](int key, Qt::KeyboardModifiers) { keyUp(virtualKey(key)); };
        return MainForm->AddEventHandlers(events);
    };
    services.RemoveKeyHandlers = [](void* handle) {
        if (MainForm) MainForm->RemoveEventHandlers(static_cast<TQZMainFormEventsHandle>(handle));
    };
    // Without a main window the cursor counts as visible.
    services.IsCursorVisible = [] { return !MainForm || MainForm->IsCursorVisible(); };
    undo.Set(&SetPTZGUIServices, std::move(services));
    return undo.Release();
}
