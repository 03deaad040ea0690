#pragma once
// "Configure Auto PTZ": calibrates a PTZ camera against the site's fixed cameras. The PTZ camera's live video
// is on the left, a chosen fixed camera's on the right; the operator draws fixed points on the fixed video,
// steers the PTZ camera onto each (each point is saved on the server with the camera's position there),
// tests the calibration by pointing with the mouse, and sets the follow parameters, sent on "Apply" and "OK".
// Every calibration step is a PTZ command through the camera's auto-PTZ controller.
#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "analytics/QZPaperFigures.h"
#include "comm/QZSiteConnection.h"
#include "devices/QZClientPTZGUIController.h"
#include "foundation/QZData.h"
#include "sitecomponents/QZClientCameraPTZ.h"
#include "foundation/QZScopedOverride.h"
#include "foundation/QZUndo.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class TQZBaseClientCamera;
class TQZCameraPicker;
class TQZConfig;
class TQZVideoMonitor;
class TQZPaperPoints;
class TQZDirectX;

// The operator's choice whether the dialog's hints show, as the dialog reads it at opening and writes it at
// closing.
struct TQZAutoPTZHintSetting {
    std::function<bool()> Read;
    std::function<void(bool)> Write;
};

class TQZConfigureAutoPTZForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZConfigureAutoPTZForm(QWidget* owner = nullptr);
    ~TQZConfigureAutoPTZForm() override;

    // Opening: automatic PTZ off for the dialog, home, the configuration read, the fixed cameras offered.
    void InitForm(TQZBaseClientCamera* ptzCamera, bool readOnly);
    // Closing (whichever way): the hint setting, both videos unbound, automatic PTZ back on when it was.
    void DoneForm();
    // The configuration record "Config" into the controls (nil: the defaults).
    void LoadConfig(const IQZDataPtr& config);
    IQZDataPtr BuildConfig();
    // The camera chosen in "Fixed cameras in system" (null: none).
    void SelectFixedCamera(const TQZBaseClientCameraPtr& camera);
    void SelectFixedPoint(TQZPaperPoints* figure);
    void SaveSelectedFixedPoint();
    void DeleteClick();
    void UpdatePositionText();
    // "Apply" (true) or the apply steps of "OK".
    void ApplyClick();
    void OkClick();
    void CancelClick();
    void TestCalibrationToggled(bool down);
    void SetDefaultPositionToggled(bool down);
    void FixedVideoMouseMove(int x, int y);
    // Hints: scheduled through one restartable timer.
    void ScheduleHint(int delayMs, const QString& text, QWidget* at, int showMs, int next);
    void ParameterChanged();
    void PTZAction();
    void FillUsedCameras();
    int FixedPointIndex(TQZPaperPoints* figure) const;
    // The mouse on the PTZ video, for the mouse control (only while it is enabled).
    void PTZVideoMouseDown(TQZMouseButton button, int x, int y);
    void PTZVideoMouseMove(int x, int y);
    void PTZVideoMouseUp(int x, int y);
    bool PTZVideoMouseWheel(int wheelDelta);

    // ---- controls ----
    TQZVideoMonitor *PTZVideo = nullptr, *FixedVideo = nullptr;
    QWidget* FixedCamerasPanel = nullptr;
    TQZCameraPicker* FixedCameras = nullptr; // "Fixed cameras in system", made at opening
    QLabel *PositionCaption = nullptr, *PositionLabel = nullptr;
    QPushButton* DeleteButton = nullptr;
    QWidget* ControlsGroup = nullptr;
    QPushButton *UpButton = nullptr, *RightButton = nullptr, *DownButton = nullptr, *LeftButton = nullptr,
                *HomeButton = nullptr, *ZoomInButton = nullptr, *ZoomOutButton = nullptr;
    QSlider *PositionSensitivity = nullptr, *ZoomSensitivity = nullptr;
    QCheckBox* ShowPTZControl = nullptr;
    QDoubleSpinBox *ZoomMin = nullptr, *ZoomMax = nullptr, *ReactionSpeed = nullptr, *MaxMagnify = nullptr;
    QSpinBox *ChooseFigureTime = nullptr, *FigureSizeMultiplier = nullptr, *Latency = nullptr,
             *JumpAfter = nullptr;
    QComboBox* FollowType = nullptr;
    QListWidget* ObjectTypes = nullptr;
    QCheckBox *TryToFollowAcceleration = nullptr, *AutoMagnify = nullptr, *RecalibrateSpeed = nullptr,
              *DefaultPositionEnabled = nullptr, *ShowHintsNextTime = nullptr;
    QPushButton* SetDefaultPositionButton = nullptr;
    QListWidget* UsedCameras = nullptr;
    QPushButton *TestCalibrationButton = nullptr, *ApplyButton = nullptr, *OkButton = nullptr,
                *CancelButton = nullptr;
    QLabel* Balloon = nullptr; // the hint balloon: a frameless widget of our own

    // ---- state ----
    TQZBaseClientCamera* PTZCamera = nullptr;
    IQZClientPTZControllerPtr PTZController;
    IQZClientAutoPTZControllerPtr AutoPTZ;
    IQZClientPTZGUIControllerPtr PTZMouse; // the mouse control on the PTZ video
    TQZBaseClientCamera* FixedCamera = nullptr;
    std::shared_ptr<TQZBaseClientCamera> FixedCameraRef;
    TQZPaperPoints* SelectedPoint = nullptr;
    TQZPaperPoints* RememberedPoint = nullptr;
    bool WasAutoPTZEnabled = false;
    bool IsSpeedCalibrated = false;
    bool ReadOnly = false;
    bool HintsOn = true;
    // The setting "DialogSettings"/"AutoPTZ"/"ShowHint": read at opening, written at closing. Empty: hints
    // on, nothing written.
    TQZAutoPTZHintSetting Hints;
    bool Closed = false;
    std::vector<TGUID> UsedCameraIDs;
    QPoint TestPoint;
    IQZPTZTimerPtr TestTimer, HintTimer;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildControls();
    void SetPTZControlsEnabled(bool enabled);
    void ShowHint(const QString& text, QWidget* at, int showMs, int next);
    void PaintPTZVideo(TQZDirectX* directX);
    bool InsidePTZTarget(int x, int y) const;
    // No rectangle starts on the PTZ paper while the mouse control owns the mouse there.
    void UpdatePTZPaperLock(int x, int y);
    int m_nextHint = 0;
    bool m_showPTZControlRemembered = false;
    bool m_showPTZControlProgrammatic = false;
    bool m_papersLocked = false; // "Set Default position" is down
};

// Runs the dialog for the PTZ camera; true for "OK". Any exception gives false. hints: where "ShowHint" is
// read and written (empty: the process's local settings store).
bool ConfigureAutoPTZExecute(TQZBaseClientCamera* ptzCamera, IQZSiteConnectionPtr host, bool readOnly,
                             TQZAutoPTZHintSetting hints = {});

// Replaces the modal run (exec) of the dialog; tests press its buttons there. Empty: exec.
// A test's replacement held for the life of the object; the previous one comes back when it goes.
class TQZScopedConfigureAutoPTZRunProc
    : TQZScopedOverride<std::function<int(TQZConfigureAutoPTZForm& form)>> {
  public:
    explicit TQZScopedConfigureAutoPTZRunProc(std::function<int(TQZConfigureAutoPTZForm& form)> proc);
    ~TQZScopedConfigureAutoPTZRunProc();
};
// "ShowHint" kept in a local settings store (null: the process's store as it is at each use).
TQZAutoPTZHintSetting LocalAutoPTZHintSetting(TQZConfig* store = nullptr);
// Files the dialog for every camera kind (dialog code 7).
void RegisterConfigureAutoPTZDialog();
