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

#include "comm/QZSiteConnection.h"
#include "devices/QZClientPTZGUIController.h"
#include "foundation/QZData.h"
#include "sitecomponents/QZClientCameraPTZ.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class TQZBaseClientCamera;
class TQZVideoMonitor;
class TQZPaperPoints;
class TQZDirectX;

class TQZConfigureAutoPTZForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZConfigureAutoPTZForm(QWidget* owner = nullptr);
    ~TQZConfigureAutoPTZForm() override;

    // Opening: automatic PTZ off for the dialog, home, the configuration read, the fixed cameras listed.
    void InitForm(TQZBaseClientCamera* ptzCamera, bool readOnly);
    // Closing (whichever way): the hint setting, both videos unbound, automatic PTZ back on when it was.
    void DoneForm();
    // The configuration record "Config" into the controls (nil: the defaults).
    void LoadConfig(const IQZDataPtr& config);
    IQZDataPtr BuildConfig();
    // The fixed camera of a row of the list (-1: none).
    void SelectFixedCamera(int row);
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

    // ---- controls ----
    TQZVideoMonitor *PTZVideo = nullptr, *FixedVideo = nullptr;
    QListWidget* FixedCameras = nullptr; // "Fixed cameras in system"
    QLabel *PositionCaption = nullptr, *PositionLabel = nullptr;
    QPushButton* DeleteButton = nullptr;
    QWidget* ControlsGroup = nullptr;
    QPushButton *UpButton = nullptr, *RightButton = nullptr, *DownButton = nullptr, *LeftButton = nullptr,
                *HomeButton = nullptr, *ZoomInButton = nullptr, *ZoomOutButton = nullptr;
    QSlider *PositionSensitivity = nullptr, *ZoomSensitivity = nullptr;
    QCheckBox* ShowPTZControl = nullptr;
    QDoubleSpinBox *ZoomMin = nullptr, *ZoomMax = nullptr, *ReactionSpeed = nullptr, *MaxMagnify = nullptr;
    QSpinBox *ChooseFigureTime = nullptr, *FigureSizeMultiplier = nullptr, *Latency = nullptr, *JumpAfter = nullptr;
    QComboBox* FollowType = nullptr;
    QListWidget* ObjectTypes = nullptr;
    QCheckBox *TryToFollowAcceleration = nullptr, *AutoMagnify = nullptr, *RecalibrateSpeed = nullptr,
              *DefaultPositionEnabled = nullptr, *ShowHintsNextTime = nullptr;
    QPushButton* SetDefaultPositionButton = nullptr;
    QListWidget* UsedCameras = nullptr;
    QPushButton *TestCalibrationButton = nullptr, *ApplyButton = nullptr, *OkButton = nullptr, *CancelButton = nullptr;
    QLabel* Balloon = nullptr; // the hint balloon: a frameless widget of our own

    // ---- state ----
    TQZBaseClientCamera* PTZCamera = nullptr;
    IQZClientPTZControllerPtr PTZController;
    IQZClientAutoPTZControllerPtr AutoPTZ;
    TQZBaseClientCamera* FixedCamera = nullptr;
    std::shared_ptr<TQZBaseClientCamera> FixedCameraRef;
    TQZPaperPoints* SelectedPoint = nullptr;
    TQZPaperPoints* RememberedPoint = nullptr;
    bool WasAutoPTZEnabled = false;
    bool IsSpeedCalibrated = false;
    bool ReadOnly = false;
    bool HintsOn = true;
    bool Closed = false;
    std::vector<TGUID> UsedCameraIDs;
    std::vector<TGUID> FixedCameraIDs;
    QPoint TestPoint;
    IQZPTZTimerPtr TestTimer, HintTimer;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    void SetPTZControlsEnabled(bool enabled);
    void ShowHint(const QString& text, QWidget* at, int showMs, int next);
    void PaintPTZVideo(TQZDirectX* directX);
    int m_nextHint = 0;
    bool m_showPTZControlRemembered = false;
};

// Runs the dialog for the PTZ camera; true for "OK". Any exception gives false.
bool ConfigureAutoPTZExecute(TQZBaseClientCamera* ptzCamera, IQZSiteConnectionPtr host, bool readOnly);

// Replaces the modal run (exec) of the dialog; tests press its buttons there. Empty: exec.
void SetConfigureAutoPTZRunProc(std::function<int(TQZConfigureAutoPTZForm& form)> proc);
// The local setting "DialogSettings"/"AutoPTZ"/"ShowHint": read at opening, written at closing. Default:
// hints on, nothing written.
void SetAutoPTZHintSetting(std::function<bool()> read, std::function<void(bool)> write);
// Files the dialog for every camera kind (dialog code 7).
void RegisterConfigureAutoPTZDialog();
