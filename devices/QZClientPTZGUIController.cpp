/*
 * Turns mouse, wheel, Shift key and menu input over a camera pane into pan, tilt and zoom
 * commands, and draws the control target on that pane. A drag runs through BeginDrag, DragTo and
 * EndDrag, while timers end a wheel zoom, delay a centre click and watch for a lost Shift release.
 * Enabled, ControlMode and the drag fields are shared by all these paths, so mode changes and
 * disabling first end a running drag. Host hooks come from a process-wide services table, which
 * must be filled before a controller is constructed, because the constructor registers its
 * handlers from it.
 */
#include "devices/QZClientPTZGUIController.h"

#include <QBitmap>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "comm/QZConnectionManager.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZTickCount.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZInputBox.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDirectX.h"

namespace {

std::mutex g_servicesLock;
TQZPTZGUIServices g_services;

// The wheel must rest this long before the zoom step is ended; each further turn starts the wait
// again.
constexpr int32_t kWheelInterval = 300;
// The wait between a click in centre point mode and the command. A second click within it replaces
// the point, so only the last one is sent.
constexpr int32_t kCenterPointInterval = 300;
// How often the real state of the Shift key is checked while it is believed to be down.
constexpr int32_t kShiftInterval = 500;
constexpr int kZoomConfinement = 200;

// A check item of the PTZ menu: the item's check toggles on every click (the menu's own items keep their mark
// otherwise).
IQZPopUpItemPtr AddCheckItem(const IQZPopUpItemPtr& parent, const std::string& caption, bool checked,
                             TQZPopUpItemEvent onClick) {
    // Only the starting mark is set here. The handlers work out the new state themselves and write
    // it back with SetChecked.
    return parent->AddChild(caption, 0, checked, std::move(onClick));
}

} // namespace

bool CameraHasRight(TQZBaseClientCamera& camera, const std::string& rightPath) {
    try {
        const auto manager = GetConnectionManager();
        const IQZSiteConnectionPtr site = manager ? manager->GetSiteConnection(camera.GetSiteID()) : nullptr;
        // No manager, no connection to the site and an exception all count as "no right", so a
        // lost connection withholds the controls.
        return site && site->HasRight(rightPath);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool CameraAllowsManualPTZ(TQZBaseClientCamera& camera) {
    return CameraHasRight(camera, kRightPTZControlManual) || CameraHasRight(camera, kRightPTZUseManual);
}

TQZPTZGUIServices SetPTZGUIServices(TQZPTZGUIServices services) {
    std::lock_guard guard(g_servicesLock);
    // Returns the former table, which lets a caller put it back later.
    return std::exchange(g_services, std::move(services));
}

const TQZPTZGUIServices& PTZGUIServices() {
    // This is a reference to the live table and not a copy, so a later SetPTZGUIServices changes
    // what its holder sees.
    return g_services;
}

IQZPTZTimerPtr CreatePTZTimer() {
    if (g_services.CreateTimer) return g_services.CreateTimer();
    return CreateQtCallTimer(false, false);
}

QCursor CreateZoomIcon() {
    try {
        const QImage* colour = QZClientOEMHandler()->GetBitmap("PTZZoom");
        const QImage* mask = QZClientOEMHandler()->GetBitmap("PTZZoomNeg");
        if (colour && !colour->isNull()) {
            QPixmap pixmap = QPixmap::fromImage(*colour);
            // A mask has to match the pixmap's size, so one of another size is ignored and the
            // image is used without it.
            if (mask && !mask->isNull() && mask->size() == colour->size())
                pixmap.setMask(QBitmap::fromImage(mask->convertToFormat(QImage::Format_Mono)));
            return QCursor(pixmap);
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Reached when the image is missing or empty, or when loading it threw; the caller gets a
    // usable cursor in each case.
    return QCursor(Qt::SizeVerCursor);
}

// ---------------------------------------------------------------------------------------------------------

TQZClientPTZGUIController::TQZClientPTZGUIController(const TQZBaseClientCameraPtr& camera, QWidget* control)
    : WheelTimer(CreatePTZTimer()), Control(control),
      PTZMenuItem(CreateQZPopUpItem("PTZ", 0, false, nullptr, nullptr)), CenterPointTimer(CreatePTZTimer()),
      Camera(camera), ShiftTimer(CreatePTZTimer()), m_zoomCursor(CreateZoomIcon()) {
    const TQZPTZGUIServices& services = PTZGUIServices();
    // The handlers capture this, so the returned handle is kept for the destructor to unregister
    // them.
    if (services.AddKeyHandlers)
        MainWindowEvents = services.AddKeyHandlers([this](int key) { ShiftKeyDown(key); },
                                                   [this](int key) { ShiftKeyUp(key); });
    if (services.AddModeChangeHandler)
        m_modeHandle =
            services.AddModeChangeHandler([this](TQZPanTiltControlMode mode) { DefaultModeChanged(mode); });
}

TQZClientPTZGUIController::~TQZClientPTZGUIController() {
    try {
        // Ending the drag sends the stop command; without it the camera would be left with the
        // last speed it was given. The timers and handlers go next, since their callbacks use this
        // object. The try block is there because an exception leaving a destructor ends the
        // program.
        EndDrag(kPTZCursorDefault);
        WheelTimer->Stop();
        CenterPointTimer->Stop();
        ShiftTimer->Stop();
        const TQZPTZGUIServices& services = PTZGUIServices();
        if (MainWindowEvents && services.RemoveKeyHandlers) services.RemoveKeyHandlers(MainWindowEvents);
        if (m_modeHandle && services.RemoveModeChangeHandler) services.RemoveModeChangeHandler(m_modeHandle);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

IQZClientPTZControllerPtr TQZClientPTZGUIController::Controller() const {
    return Camera ? Camera->GetPTZController() : nullptr;
}

bool TQZClientPTZGUIController::GetEnabled() {
    // The Enabled field is only the user's switch. This method also asks for the camera's manual
    // PTZ right, while the methods below test the field alone.
    return Enabled && Camera && CameraAllowsManualPTZ(*Camera);
}

void TQZClientPTZGUIController::SetEnabled(bool enabled) {
    // Otherwise the camera would keep the speed of a drag that can no longer be steered.
    if (!enabled) EndDrag(kPTZCursorDefault);
    Enabled = enabled;
}

bool TQZClientPTZGUIController::SupportsSelectZoomArea() {
    return Camera && Camera->HasSubFeature("PTZSelectZoomArea");
}

void TQZClientPTZGUIController::SetScreenCursor(int32_t cursor) {
    // Remembered even when there is no widget to show it on.
    m_screenCursor = cursor;
    if (!Control) return;
    if (cursor == kPTZCursorZoom)
        Control->setCursor(m_zoomCursor);
    else
        Control->unsetCursor();
}

// ---- Shift ----

void TQZClientPTZGUIController::ShiftKeyDown(int key) {
    if (key != kVirtualKeyShift) return;
    // Started before the checks below, so it runs even if the pointer is outside the pane. It
    // keeps running until ShiftKeyUp stops it.
    ShiftTimer->Start(kShiftInterval, [this] { ShiftTimerFired(); });
    // A held key repeats its key-down. Without the ShiftActive test each repeat would save the
    // already flipped mode and flip it back.
    if (ShiftActive || !Enabled || !Control) return;
    const TQZPTZGUIServices& services = PTZGUIServices();
    const QPoint screen = services.CursorPos ? services.CursorPos() : QCursor::pos();
    const QPoint mouse = Control->mapFromGlobal(screen);
    // PaneRect is the one the last enabled Render stored. Left and top belong to the pane, right
    // and bottom do not: with Left 100 and Right 300, x = 299 is inside and 300 is outside.
    if (mouse.x() >= PaneRect.Left && mouse.x() < PaneRect.Right && mouse.y() >= PaneRect.Top &&
        mouse.y() < PaneRect.Bottom) {
        ShiftActive = true;
        // Must be saved before the switch. If the camera refuses the other mode, ControlMode stays
        // as it was and the release simply sets it again.
        SavedMode = ControlMode;
        SetControlMode(Opposite(ControlMode));
    }
}

void TQZClientPTZGUIController::ShiftKeyUp(int key) {
    if (key != kVirtualKeyShift) return;
    ShiftTimer->Stop();
    if (!Enabled || !ShiftActive) return;
    ShiftActive = false;
    TQZPanTiltControlMode mode = SavedMode;
    const TQZPTZGUIServices& services = PTZGUIServices();
    // The current default mode takes precedence over the saved one. The service may have written
    // to mode before reporting failure, so the saved value is assigned again.
    if (services.GetDefaultMode && !services.GetDefaultMode(mode)) mode = SavedMode;
    SetControlMode(mode);
}

void TQZClientPTZGUIController::ShiftTimerFired() {
    const TQZPTZGUIServices& services = PTZGUIServices();
    // Catches a release the window never received, for example after losing the focus.
    // queryKeyboardModifiers asks the system for the present state and does not rely on events
    // already delivered.
    const bool down = services.IsShiftDown
                          ? services.IsShiftDown()
                          : bool(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
    if (!down) ShiftKeyUp(kVirtualKeyShift);
}

void TQZClientPTZGUIController::DefaultModeChanged(TQZPanTiltControlMode mode) {
    if (!ShiftActive) {
        SetControlMode(mode);
        return;
    }
    // While Shift is held, the new default is only stored and its opposite shown; releasing the
    // key then leads to the new default and not the old one.
    SavedMode = mode;
    SetControlMode(Opposite(mode));
}

// ---- modes and drags ----

void TQZClientPTZGUIController::SetControlMode(TQZPanTiltControlMode mode) {
    if (mode == ControlMode) return;
    // Standard mode is open to every camera. A request for another mode is dropped silently if the
    // camera lacks the feature, so callers cannot assume the switch took place.
    if (mode != ptzModeStandard && !(Camera && Camera->HasSubFeature("PTZSelectCenterPoint"))) return;
    // Must come before the assignment: EndDrag looks at ControlMode to decide whether to send the
    // stop. With the mode changed first, a move drag would end without one.
    EndDrag(kPTZCursorDefault);
    ControlMode = mode;
}

void TQZClientPTZGUIController::SetTargetHighlight(bool over, int32_t cursor) {
    if (!Enabled) return;
    // Only standard mode draws the target, so only there can it be highlighted; the cursor is set
    // in both cases.
    TargetHighlight = ControlMode == ptzModeStandard && over;
    SetScreenCursor(cursor);
}

bool TQZClientPTZGUIController::BeginDrag(QPoint point, uint8_t kind, const TQZFloatRect& paneRect) {
    // A second button pressed during a drag is refused and leaves the first drag untouched.
    if (Dragging) return false;
    DragKind = kind;
    Dragging = true;
    DragVector = {0, 0};
    DragStart = point;
    // In centre point mode a press is a click, so the drag state is taken back at once and later
    // DragTo and EndDrag calls return false.
    if (kind == kPTZDragMove && ControlMode == ptzModeCenterPoint) {
        Dragging = false;
        DragKind = kPTZDragNone;
        const float width = paneRect.Right - paneRect.Left, height = paneRect.Bottom - paneRect.Top;
        // The point is stored as a fraction of the pane. With Left 100, Right 300 and x = 150 it
        // is 50 / 200 = 0.25. A pane without width or height gives the middle, 0.5, and avoids a
        // division by zero.
        CenterPoint = {width > 0 ? (point.x() - paneRect.Left) / width : 0.5f,
                       height > 0 ? (point.y() - paneRect.Top) / height : 0.5f};
        CenterPointTimer->Start(kCenterPointInterval, [this] { CenterPointTimerFired(); });
    } else if (kind == kPTZDragZoom) {
        SetScreenCursor(kPTZCursorZoom);
    } else {
        SetScreenCursor(kPTZCursorDefault);
    }
    return true;
}

TQZVector2 TQZClientPTZGUIController::MakeMoveDirectin(QPoint scale, QPoint point) {
    // The mean of both scales sets the dead zone and the longest drag. With scale (4, 4), half is
    // 4: drags under 8 pixels give no motion, 100 pixels right give 100 / 4 * 0.02 = 0.5, and
    // everything from 200 pixels on gives 1.0. Neither scale may be 0, as both are divisors.
    const int half = (scale.x() + scale.y()) / 2;
    // Kept as a member because the target's drag arrow is drawn from it. Inside the dead zone it
    // still holds the raw distance, so the arrow shows although no motion is asked for.
    DragVector = {float(point.x() - DragStart.x()), float(point.y() - DragStart.y())};
    const float length = std::sqrt(DragVector.x * DragVector.x + DragVector.y * DragVector.y);
    if (float(2 * half) > length) return {0, 0};
    if (length > float(50 * half)) {
        const float factor = float(50 * half) / length;
        DragVector = {DragVector.x * factor, DragVector.y * factor};
    }
    return {DragVector.x / float(scale.x()) * 0.02f, DragVector.y / float(scale.y()) * 0.02f};
}

bool TQZClientPTZGUIController::DragTo(QPoint point) {
    if (!Dragging) return false;
    const IQZClientPTZControllerPtr controller = Controller();
    // Without a controller there is nothing to send, but the running drag still claims the mouse
    // event.
    if (!controller) return true;
    if (DragKind == kPTZDragMove && ControlMode == ptzModeStandard) {
        const TQZVector2 direction = MakeMoveDirectin(MoveScale, point);
        controller->Move(direction.x, direction.y);
    } else if (DragKind == kPTZDragZoom) {
        // The zoom drag stays on its vertical line, at most 200 pixels from where it began.
        const QPoint confined(DragStart.x(), std::clamp(point.y(), DragStart.y() - kZoomConfinement,
                                                        DragStart.y() + kZoomConfinement));
        // Halving the scale doubles the speed per pixel, so MoveScale (8, 8) reaches 1.0 at the
        // 200 pixel limit. The halves are integers, so each component must be at least 2 to stay
        // above 0.
        const TQZVector2 direction = MakeMoveDirectin(QPoint(MoveScale.x() / 2, MoveScale.y() / 2), confined);
        // Screen y grows downwards, so the sign is turned to make an upward drag positive.
        controller->Zoom(ptzZoomContinous, -direction.y);
    }
    return true;
}

bool TQZClientPTZGUIController::EndDrag(int32_t cursor) {
    // Makes the call harmless when no drag is running, which SetEnabled, SetControlMode and the
    // destructor rely on.
    if (!Dragging) return false;
    if (const IQZClientPTZControllerPtr controller = Controller()) {
        // The stop must match the kind of motion the drag started, so DragKind is cleared only
        // afterwards.
        if (DragKind == kPTZDragMove && ControlMode == ptzModeStandard)
            controller->Move(0, 0);
        else if (DragKind == kPTZDragZoom)
            controller->Zoom(ptzZoomContinous, 0);
    }
    DragKind = kPTZDragNone;
    Dragging = false;
    SetScreenCursor(cursor);
    return true;
}

void TQZClientPTZGUIController::CenterPointTimerFired() {
    // Stopped first so that one click sends one command. The controller is looked up now and not
    // at the click, and the click is dropped if there is none.
    CenterPointTimer->Stop();
    if (const IQZClientPTZControllerPtr controller = Controller())
        controller->SelectCenterPoint(CenterPoint.x, CenterPoint.y);
}

bool TQZClientPTZGUIController::MouseWheel(double delta) {
    const IQZClientPTZControllerPtr controller = Controller();
    if (!controller) return true;
    const int8_t sign = delta > 0 ? 1 : delta < 0 ? -1 : 0;
    // Only the first turn or a change of direction sends a step. Three quick turns the same way
    // send one step, restart the timer three times, and are ended by a single zero step after the
    // last.
    if (!WheelTimer->IsRunning() || sign != LastWheelSign) {
        LastWheelSign = sign;
        controller->Zoom(ptzZoomStep, delta);
    }
    WheelTimer->Start(kWheelInterval, [this] { WheelTimerFired(); });
    return true;
}

void TQZClientPTZGUIController::WheelTimerFired() {
    WheelTimer->Stop();
    // Cleared so that no old direction is carried into the next turn of the wheel.
    LastWheelSign = 0;
    if (const IQZClientPTZControllerPtr controller = Controller()) controller->Zoom(ptzZoomStep, 0);
}

bool TQZClientPTZGUIController::SelectZoomArea(const TQZFloatRect& area) {
    if (const IQZClientPTZControllerPtr controller = Controller())
        controller->SelectZoomArea(area.Left, area.Top, area.Right, area.Bottom);
    return true;
}

// ---- drawing ----

void TQZClientPTZGUIController::Render(TQZDirectX* directX, const TQZFloatRect& paneRect, bool ownBatch) {
    (void)ownBatch; // the device draws immediately: there is no batch to open
    if (!Enabled) return;
    // Also serves the hit test in ShiftKeyDown. While disabled, the previous rectangle is kept.
    PaneRect = paneRect;
    if (ControlMode == ptzModeStandard && directX) RenderStandartPTZControlTarget(directX);
}

void TQZClientPTZGUIController::RenderStandartPTZControlTarget(TQZDirectX* directX) {
    const float cx = PaneRect.CenterX, cy = PaneRect.CenterY;
    float o = 0;
    // Makes the arrows pulse under the pointer: the sine runs from -1 to 1, so the offset runs
    // from 0 to 6 pixels, once in about 942 ticks (2 * pi * 150).
    if (TargetHighlight && !Dragging) o = 3.0f * std::sin(float(GetTickCount()) / 150.0f) + 3.0f;
    // The top byte is the opacity, so the target fades while a drag arrow is shown over it. The
    // low bytes are 0, which lets the green shades simply be added.
    const uint32_t base = Dragging ? 0x40000000 : 0xA0000000;
    const uint32_t fill = base + 0x4000, outline = base + 0x8000;
    directX->SetTexture(-1);
    directX->SetAlphaBlending(true);
    // Each arrow points away from the centre, from 5 to 20 pixels out. With an offset of 6 it
    // spans 11 to 26.
    const TQZVector2 arrows[4][2] = {{{cx + 5 + o, cy}, {cx + 20 + o, cy}},
                                     {{cx, cy + 5 + o}, {cx, cy + 20 + o}},
                                     {{cx - 5 - o, cy}, {cx - 20 - o, cy}},
                                     {{cx, cy - 5 - o}, {cx, cy - 20 - o}}};
    for (const auto& arrow : arrows)
        directX->DrawDirectionArrow(arrow[0], arrow[1], fill, outline, 4);
    const QPoint centre(int(std::lround(cx)), int(std::lround(cy)));
    directX->DrawCircle(centre, outline, 6, 0, false, 0);
    if (Dragging) {
        TQZVector2 start{cx, cy};
        // A move arrow starts at the pane's centre, a zoom arrow near the point where the drag
        // began.
        if (DragKind == kPTZDragZoom) start = {float(DragStart.x() - 18), float(DragStart.y() - 3)};
        const TQZVector2 end{start.x + DragVector.x, start.y + DragVector.y};
        directX->DrawDirectionArrow(start, end, 0xFF004000, 0xFF008000, 3);
        if (DragKind == kPTZDragZoom)
            directX->DrawCircle(QPoint(int(start.x), int(start.y)), 0xFF008000, 6, 0, false, 0);
    }
    if (ShowDragArea)
        directX->DrawCircleSegments(centre, 35, float(GetDragAreaRadius(PaneRect)), 0x20FFFFFF, 0, false, 0);
    directX->SetAlphaBlending(false);
}

// ---- popup ----

void TQZClientPTZGUIController::BuildPopupMenu(TQZPopUpManager* manager, bool remove) {
    if (!manager) return;
    // Removal and a camera without the feature take the same path, so an entry left from an
    // earlier build disappears too.
    if (!Camera || !Camera->HasSubFeature("AxisPTZ") || remove) {
        manager->RemoveItem("", "PTZ");
        return;
    }
    TQZBaseClientCamera& camera = *Camera;
    const auto right = [&](const char* a, const char* b) {
        return CameraHasRight(camera, a) || CameraHasRight(camera, b);
    };
    const IQZClientPTZControllerPtr controller = Controller();
    // Only this class gives access to auto PTZ. For another controller, or none, the cast gives
    // null and the auto entries are left out.
    auto* ptz = dynamic_cast<TQZClientPTZController*>(controller.get());
    const IQZClientAutoPTZControllerPtr autoPTZ = ptz ? ptz->GetAutoPTZController() : nullptr;
    const bool hasAutoRight =
        camera.HasSubFeature("AutoPTZ") && right(kRightPTZControlAuto, kRightPTZUseAuto);
    // The state is read before the items that depend on it are made.
    if (hasAutoRight && autoPTZ) {
        autoPTZ->RefreshAutoPTZState();
        // Auto and manual control exclude each other; when auto is found running, manual is
        // switched off before its menu mark is made.
        if (autoPTZ->GetAutoPTZEnabled()) SetEnabled(false);
    }
    const bool autoOn = autoPTZ && autoPTZ->GetAutoPTZEnabled();
    // The same root item is reused for each build, so old children must go or the entries would
    // double. The handlers added below capture a bare this, so the menu may be used only while
    // this controller lives.
    PTZMenuItem->ClearChildren();
    const IQZPopUpItemPtr& menu = PTZMenuItem;

    if (controller && right(kRightPTZControlPresets, kRightPTZUseManual)) {
        for (int32_t i = 0; i < controller->GetPresetCount(); ++i) {
            std::string name;
            controller->GetPresetName(i, name);
            menu->AddChild(name, 0, false,
                           [this](const IQZPopUpItemPtr& item) {
                               // The caption is the preset's name. Tag 1 marks the home position,
                               // which lets both preset handlers make the same call.
                               if (const auto c = Controller())
                                   c->LoadPreset(item->GetCaption(), item->GetTag() == 1);
                               ActiveGuardTour.clear();
                           })
                ->SetEnabled(!autoOn);
        }
        if (camera.HasSubFeature("GotoHome")) {
            const IQZPopUpItemPtr home =
                menu->AddChild("[ Home ]", 0, false, [this](const IQZPopUpItemPtr& item) {
                    if (const auto c = Controller()) c->LoadPreset(item->GetCaption(), item->GetTag() == 1);
                    ActiveGuardTour.clear();
                });
            home->SetTag(1);
            home->SetEnabled(!autoOn);
        }
        menu->AddChild("-", 0, false, nullptr);
    }
    // Preset editing is locked while auto PTZ or a guard tour is active. The value is fixed when
    // the menu is built, so a later change shows only after a rebuild.
    const bool changePresets =
        !autoOn && right(kRightPTZControlPresets, kRightPTZChangePresets) && ActiveGuardTour.empty();
    if (camera.HasSubFeature("SetHome"))
        menu->AddChild(
                "Set current position as home", 0, false,
                [this](const IQZPopUpItemPtr&) {
                    if (!Confirm("Are you sure to set current position as home ?", mbNo, mbYesNo, mrYes))
                        return;
                    if (const auto c = Controller()) c->CreatePreset("Home", true);
                })
            ->SetEnabled(changePresets);
    menu->AddChild("Create preset for current position", 0, false,
                   [this](const IQZPopUpItemPtr&) {
                       std::string name = "PTZ Preset name";
                       if (!InputQuery("Create preset for current position", "Preset name", name)) return;
                       if (!CheckForValidPresetName(name)) {
                           ShowError("The preset name's maximum length is 31.");
                           return;
                       }
                       if (const auto c = Controller()) c->CreatePreset(name, false);
                   })
        ->SetEnabled(changePresets);
    menu->AddChild("-", 0, false, nullptr)->SetEnabled(changePresets);

    if (hasAutoRight && autoPTZ) {
        AddCheckItem(menu, "Enable Auto PTZ", autoOn, [this, autoPTZ](const IQZPopUpItemPtr& item) {
            const bool on = !item->GetChecked();
            // Manual control goes off first, which ends a running drag before auto PTZ takes over.
            // Switching auto off does not switch manual back on.
            if (on) SetEnabled(false);
            item->SetChecked(on);
            autoPTZ->SetAutoPTZEnabled(on);
            ActiveGuardTour.clear();
        });
    }
    if (right(kRightPTZControlManual, kRightPTZUseManual)) {
        AddCheckItem(menu, "Enable Manual PTZ", Enabled, [this, autoPTZ](const IQZPopUpItemPtr& item) {
            const bool on = !item->GetChecked();
            // The reverse of the handler above: auto PTZ releases the camera before manual control
            // starts.
            if (on && autoPTZ) autoPTZ->SetAutoPTZEnabled(false);
            item->SetChecked(on);
            SetEnabled(on);
            ActiveGuardTour.clear();
        });
    }
    if (camera.HasSubFeature("GuardTour") && CameraHasRight(camera, kRightPTZUseGuardTour)) {
        std::vector<std::string> tours;
        TQZPTZGuardTour& guardTour = camera.GetGuardTour();
        // The names are copied under the lock, so the menu is built without holding it.
        guardTour.Lock();
        for (int32_t i = 0; i < guardTour.Tours().GetCount(); ++i)
            tours.push_back(guardTour.Tours().GetKey(i));
        guardTour.Unlock();
        if (!tours.empty()) {
            menu->AddChild("-", 0, false, nullptr);
            const IQZPopUpItemPtr tourMenu = menu->AddChild("PTZ Gurad Tour", 0, false, nullptr);
            for (const std::string& tour : tours)
                tourMenu->AddChild(tour, 0, tour == ActiveGuardTour,
                                   [this, autoPTZ](const IQZPopUpItemPtr& item) {
                                       if (autoPTZ) autoPTZ->SetAutoPTZEnabled(false);
                                       const std::string name = item->GetCaption();
                                       if (Camera) Camera->StartPTZGuardTour(name);
                                       // Marks this tour in the next menu and locks preset editing
                                       // until another choice clears it.
                                       ActiveGuardTour = name;
                                   });
        }
    }
    if (ControlMode == ptzModeStandard)
        AddCheckItem(menu, "Show drag area", ShowDragArea, [this](const IQZPopUpItemPtr& item) {
            ShowDragArea = !ShowDragArea;
            item->SetChecked(ShowDragArea);
        });
    manager->AddItem("", PTZMenuItem);
}

// ---- stored state ----

IQZDataPtr TQZClientPTZGUIController::SaveToQZData() {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("Enabled", Enabled);
    data->SetBoolean("ShowDragArea", ShowDragArea);
    const IQZClientPTZControllerPtr controller = Controller();
    auto* ptz = dynamic_cast<TQZClientPTZController*>(controller.get());
    // Saved as false when the controller is of another class or absent.
    data->SetBoolean("EnabledAutoPTZ", ptz && ptz->GetAutoPTZController()->GetAutoPTZEnabled());
    return data;
}

void TQZClientPTZGUIController::LoadFromQZData(const IQZDataPtr& data) {
    const auto flag = [&](const char* name, bool defaultValue) {
        // A null record, a missing key and a value of another type all give the default, so stored
        // data of the wrong shape cannot switch anything on by accident.
        return data && data->Exists(name) && data->GetDataTypeByName(name) == dtBoolean
                   ? data->GetBoolean(name, defaultValue)
                   : defaultValue;
    };
    // Goes through the setter, so loading "off" also ends a running drag.
    SetEnabled(flag("Enabled", true));
    ShowDragArea = flag("ShowDragArea", false);
    const IQZClientPTZControllerPtr controller = Controller();
    if (auto* ptz = dynamic_cast<TQZClientPTZController*>(controller.get()))
        ptz->GetAutoPTZController()->SetAutoPTZEnabled(flag("EnabledAutoPTZ", false));
}

TQZClientPTZGUIControllerPtr CreateClientPTZGUIController(const TQZBaseClientCameraPtr& camera,
                                                          TQZPanTiltControlMode defaultMode,
                                                          QWidget* control) {
    if (!camera) throw EPTZControlException("Cannot create PTZ controller for unkonow object!");
    auto controller = std::make_shared<TQZClientPTZGUIController>(camera, control);
    // Set after construction because the request may be refused: a camera without centre point
    // support keeps its initial mode.
    controller->SetControlMode(defaultMode);
    return controller;
}
