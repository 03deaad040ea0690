#pragma once
// The "PTZ Control" page: a pad for steering the PTZ camera of the selected pane. A round pan/tilt pad with
// four arrows, three pairs of lens buttons (zoom, focus, iris), the camera's hardware presets (set and go to
// by number), the on-screen menu button and the selector of the panes' default pan/tilt mode. A held arrow or
// lens button starts slowly and speeds up over three seconds.
//
// The pictures are our own files in "Data": "PTZPad.png" (ten 102 x 102 states side by side),
// "PTZPadMask.png" (the arrow regions by the blue component 1 to 4) and "PTZLens.png" (one row of four 48 x
// 48 states per lens button, in tag order). qz-make-ptzpad writes them at build time.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>

#include "foundation/QZUndo.h"
#include "devices/QZClientPTZGUIController.h"
#include "shell/window/QZMainFormServices.h"

class TQZPTZControlFrame : public QWidget {
  public:
    explicit TQZPTZControlFrame(QWidget* parent = nullptr);
    ~TQZPTZControlFrame() override;

    // The camera of the selected pane, or nil. A movement this pad started on the previous camera is stopped
    // first.
    void SetCamera(const TQZBaseClientCameraPtr& camera);
    // Selects the mode in the list; other values change nothing.
    void SetPanTiltMode(TQZPanTiltControlMode mode);

    // The pad's mouse (pad coordinates) and the lens buttons' (by tag); the widgets' events come here.
    void PadMouseMove(QPoint point);
    void PadMouseDown(QPoint point);
    void PadMouseUp();
    void PadMouseLeave();
    void LensMouseEnter(int32_t tag);
    void LensMouseLeave(int32_t tag);
    void LensMouseDown(int32_t tag);
    void LensMouseUp(int32_t tag);
    // One tick of SpeedFactorTimer.
    void SpeedFactorTimerTick();
    // The region (1 right, 2 down, 3 left, 4 up) under a pad point, 0 for none.
    int32_t RegionAt(QPoint point) const;

    // Fields, in the order the frame keeps them.
    IQZClientPTZControllerPtr Controller;
    bool PadPressed = false;
    double StartSpeed = 0.0625;
    uint8_t PadMoveState = 0;
    uint8_t VisualState = 0;
    bool HasOSDMenu = false;
    int32_t RampButton = -1;
    uint32_t RampStart = 0;

    QLabel* PadImage = nullptr;
    std::array<QLabel*, 6> LensImages{};
    QLabel* PresetLabel = nullptr;
    QSpinBox* PresetEdit = nullptr;
    QPushButton* SetButton = nullptr;
    QPushButton* GotoButton = nullptr;
    QPushButton* OSDMenuButton = nullptr;
    QLabel* ModeLabel = nullptr;
    QLabel* KVRSeriesLabel = nullptr;
    QComboBox* ModeCombo = nullptr;
    IQZPTZTimerPtr SpeedFactorTimer;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ShowPad(int32_t picture);
    void ShowLens(int32_t tag, int32_t picture);
    void SendPadMove(uint8_t state, double speed);
    void SendLens(int32_t tag, double speed);
    void StartRamp(int32_t button);
    void StopRamp();
    void StopMovement();
    void UpdateControls();
    void FollowDefaultMode();

    QWidget* m_panel = nullptr;
    QImage m_padPictures;
    QImage m_padMask;
    QImage m_lensPictures;
    bool m_manual = false;     // the user may steer the camera by hand
    bool m_setPresets = false; // ... and set its presets
    bool m_gotoPresets = false;
    int32_t m_pressedLens = -1; // held since its press, also after the ramp ended
    int32_t m_modeHandle = 0;
};

// The pad as the main window hosts it.
class TQZShellPTZPad : public IQZShellPTZPad {
  public:
    QWidget* CreateWidget(QWidget* parent) override;
    // The camera of the registry (nil for the null camera).
    void SetPTZCamera(const TGUID& siteID, const TGUID& cameraID) override;
    TQZPTZControlFrame* Frame() const { return m_frame; }

  private:
    QPointer<TQZPTZControlFrame> m_frame;
};

// Installs the pad's factory and the services the PTZ mouse controls and the pad need of the main window and
// the display manager.
TQZUndoProc RegisterPTZControl();
