#pragma once
// PTZ by mouse on a camera's live video: a drag from the centre of the picture pans and tilts, a drag with
// the middle button zooms, the wheel zooms in steps, a click can centre the camera on a point (centre-point
// mode), Shift swaps the two modes while held over the pane, and the pane's popup menu gains a "PTZ" submenu.
// The panes of the displays and the PTZ dialogs pass their mouse events here and let it draw its target.
//
// What it needs of the main window and the display manager (key hooks, the default pan/tilt mode and its
// change) comes through TQZPTZGUIServices, which the shell installs; its timers, the cursor position and the
// Shift key state are injectable so tests drive them.
#include <QCursor>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comm/QZPTZCommon.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZCallTimer.h"
#include "video/QZDirectXTypes.h"
#include "video/QZPopUpManager.h"

class TQZDirectX;

// {AB6B1DC3-E537-44B7-A94B-2020B67E5C50}
inline constexpr TGUID IID_IQZClientPTZGUIController{
    0xAB6B1DC3, 0xE537, 0x44B7, {0xA9, 0x4B, 0x20, 0x20, 0xB6, 0x7E, 0x5C, 0x50}};

// The rights of the PTZ menu: each item asks for one of a pair.
inline constexpr char kRightPTZControlPresets[] = "AllAccess/CameraMgr/PTZControl/Presets";
inline constexpr char kRightPTZUseManual[] = "AllAccess/CameraMgr/PTZ/Use/Manual";
inline constexpr char kRightPTZChangePresets[] = "AllAccess/CameraMgr/PTZ/Change/Presets";
inline constexpr char kRightPTZControlAuto[] = "AllAccess/CameraMgr/PTZControl/Auto";
inline constexpr char kRightPTZUseAuto[] = "AllAccess/CameraMgr/PTZ/Use/Auto";
inline constexpr char kRightPTZControlManual[] = "AllAccess/CameraMgr/PTZControl/Manual";
inline constexpr char kRightPTZUseGuardTour[] = "AllAccess/CameraMgr/PTZ/Use/GuardTour";

// The camera's site grants the right (false without a connection to it).
bool CameraHasRight(TQZBaseClientCamera& camera, const std::string& rightPath);
// Manual PTZ (the pad's arrows and lens buttons, drags, wheel, centre point, zoom area).
bool CameraAllowsManualPTZ(TQZBaseClientCamera& camera);

// A restartable periodic timer on the UI thread.
using IQZPTZTimer = IQZCallTimer;
using IQZPTZTimerPtr = IQZCallTimerPtr;

// What the mouse control and the pad need of the shell. Empty members: no main window, no display manager.
// Input boxes go through the common input-box procedure (uikit/QZInputBox.h).
struct TQZPTZGUIServices {
    // The display manager's default pan/tilt mode; false without a display manager.
    std::function<bool(TQZPanTiltControlMode& mode)> GetDefaultMode;
    std::function<void(TQZPanTiltControlMode mode)> SetDefaultMode;
    // A handler of the default mode's change; the handle gives it back.
    std::function<int32_t(std::function<void(TQZPanTiltControlMode mode)> handler)> AddModeChangeHandler;
    std::function<void(int32_t handle)> RemoveModeChangeHandler;
    // The main window's key-down and key-up hooks (virtual key codes: Shift is 16).
    std::function<void*(std::function<void(int key)> keyDown, std::function<void(int key)> keyUp)>
        AddKeyHandlers;
    std::function<void(void* handle)> RemoveKeyHandlers;
    // The main window shows the mouse cursor (true without a main window).
    std::function<bool()> IsCursorVisible;
    // The mouse in screen coordinates, the Shift key state, new timers (defaults: Qt's).
    std::function<QPoint()> CursorPos;
    std::function<bool()> IsShiftDown;
    std::function<IQZPTZTimerPtr()> CreateTimer;
};
TQZPTZGUIServices SetPTZGUIServices(TQZPTZGUIServices services); // gives back the services it replaced
const TQZPTZGUIServices& PTZGUIServices();
IQZPTZTimerPtr CreatePTZTimer();

// Drag kinds.
inline constexpr uint8_t kPTZDragNone = 0;
inline constexpr uint8_t kPTZDragMove = 1;
inline constexpr uint8_t kPTZDragZoom = 2;
// Screen cursors: 0 the control's normal cursor, 1 the zoom cursor.
inline constexpr int32_t kPTZCursorDefault = 0;
inline constexpr int32_t kPTZCursorZoom = 1;
inline constexpr int kVirtualKeyShift = 16;

class IQZClientPTZGUIController {
  public:
    virtual ~IQZClientPTZGUIController() = default;
    virtual bool GetEnabled() = 0;
    virtual bool IsDragging() = 0;
    virtual uint8_t GetDragKind() = 0;
    virtual TQZPanTiltControlMode GetControlMode() = 0;
    virtual double GetDragAreaRadius(const TQZFloatRect& paneRect) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool SupportsSelectZoomArea() = 0;
    virtual void ShiftKeyDown(int key) = 0;
    virtual void ShiftKeyUp(int key) = 0;
    virtual void SetTargetHighlight(bool over, int32_t cursor) = 0;
    virtual void Render(TQZDirectX* directX, const TQZFloatRect& paneRect, bool ownBatch) = 0;
    virtual void BuildPopupMenu(TQZPopUpManager* manager, bool remove) = 0;
    virtual void SetControlMode(TQZPanTiltControlMode mode) = 0;
    virtual bool EndDrag(int32_t cursor) = 0;
    virtual bool BeginDrag(QPoint point, uint8_t kind, const TQZFloatRect& paneRect) = 0;
    virtual bool DragTo(QPoint point) = 0;
    virtual bool MouseWheel(double delta) = 0;
    virtual bool SelectZoomArea(const TQZFloatRect& area) = 0;
    virtual void StopCenterPointTimer() = 0;
    virtual IQZDataPtr SaveToQZData() = 0;
    virtual void LoadFromQZData(const IQZDataPtr& data) = 0;
};
using IQZClientPTZGUIControllerPtr = std::shared_ptr<IQZClientPTZGUIController>;

class TQZClientPTZGUIController : public IQZClientPTZGUIController {
  public:
    TQZClientPTZGUIController(const TQZBaseClientCameraPtr& camera, QWidget* control);
    // A drag still running is ended first, so the camera stops.
    ~TQZClientPTZGUIController() override;
    TQZClientPTZGUIController(const TQZClientPTZGUIController&) = delete;
    TQZClientPTZGUIController& operator=(const TQZClientPTZGUIController&) = delete;

    // Enabled never exceeds the manual right of the camera's site.
    bool GetEnabled() override;
    bool IsDragging() override { return Dragging; }
    uint8_t GetDragKind() override { return DragKind; }
    TQZPanTiltControlMode GetControlMode() override { return ControlMode; }
    double GetDragAreaRadius(const TQZFloatRect& paneRect) override {
        return (paneRect.Right - paneRect.Left) / 4.0;
    }
    // Disabling ends a running drag first.
    void SetEnabled(bool enabled) override;
    bool SupportsSelectZoomArea() override;
    void ShiftKeyDown(int key) override;
    void ShiftKeyUp(int key) override;
    void SetTargetHighlight(bool over, int32_t cursor) override;
    void Render(TQZDirectX* directX, const TQZFloatRect& paneRect, bool ownBatch) override;
    void BuildPopupMenu(TQZPopUpManager* manager, bool remove) override;
    void SetControlMode(TQZPanTiltControlMode mode) override;
    bool EndDrag(int32_t cursor) override;
    bool BeginDrag(QPoint point, uint8_t kind, const TQZFloatRect& paneRect) override;
    bool DragTo(QPoint point) override;
    bool MouseWheel(double delta) override;
    bool SelectZoomArea(const TQZFloatRect& area) override;
    void StopCenterPointTimer() override { CenterPointTimer->Stop(); }
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;

    // The direction a drag to point gives with the scale; DragVector follows the (clamped) drag.
    TQZVector2 MakeMoveDirectin(QPoint scale, QPoint point);
    const TQZVector2& GetDragVector() const { return DragVector; }
    bool GetShowDragArea() const { return ShowDragArea; }
    const std::string& GetActiveGuardTour() const { return ActiveGuardTour; }
    bool IsCenterPointPending() const { return CenterPointTimer->IsRunning(); }
    // The cursor the control shows now (0 normal, 1 zoom).
    int32_t GetScreenCursor() const { return m_screenCursor; }

  private:
    void SetScreenCursor(int32_t cursor);
    IQZClientPTZControllerPtr Controller() const;
    void WheelTimerFired();
    void CenterPointTimerFired();
    void ShiftTimerFired();
    void DefaultModeChanged(TQZPanTiltControlMode mode);
    void RenderStandartPTZControlTarget(TQZDirectX* directX);
    static TQZPanTiltControlMode Opposite(TQZPanTiltControlMode mode) {
        return mode == ptzModeStandard ? ptzModeCenterPoint : ptzModeStandard;
    }

    // Fields, in the order the control keeps them.
    IQZPTZTimerPtr WheelTimer;
    QPointer<QWidget> Control;
    bool Dragging = false;
    TQZVector2 DragVector{0, 0};
    QPoint DragStart;
    int8_t LastWheelSign = 0;
    uint8_t DragKind = kPTZDragNone;
    bool TargetHighlight = false;
    IQZPopUpItemPtr PTZMenuItem;
    void* MainWindowEvents = nullptr;
    IQZPTZTimerPtr CenterPointTimer;
    QPoint MoveScale{3, 3};
    TQZPanTiltControlMode ControlMode = ptzModeStandard;
    bool ShowDragArea = false;
    TQZBaseClientCameraPtr Camera;
    TQZVector2 CenterPoint{0, 0};
    bool Enabled = true;
    IQZPTZTimerPtr ShiftTimer;
    std::string ActiveGuardTour;
    TQZFloatRect PaneRect;
    bool ShiftActive = false;
    TQZPanTiltControlMode SavedMode = ptzModeStandard;

    int32_t m_modeHandle = 0;
    int32_t m_screenCursor = kPTZCursorDefault;
    QCursor m_zoomCursor;
};
using TQZClientPTZGUIControllerPtr = std::shared_ptr<TQZClientPTZGUIController>;

// A mouse control for the camera on the control; EPTZControlException "Cannot create PTZ controller for
// unkonow object!" without a camera. Sets the given mode after creation.
TQZClientPTZGUIControllerPtr CreateClientPTZGUIController(const TQZBaseClientCameraPtr& camera,
                                                          TQZPanTiltControlMode defaultMode,
                                                          QWidget* control);

// The zoom cursor: the branding picture "PTZZoom" masked by "PTZZoomNeg"; a vertical-resize cursor without
// the branding.
QCursor CreateZoomIcon();
