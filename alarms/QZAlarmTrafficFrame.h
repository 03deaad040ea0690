#pragma once
// The traffic kind page: one perspective figure over the road carrying the named calibration bands of the
// vehicle categories ("A", "B", "C1") and the speed measuring line ("M"), a shoulder polygon in a second
// drawing group, wrong-way, event and limit settings, and a pause that freezes the video under a pulsing
// "Paused".
#include <QTimer>
#include <array>
#include <memory>
#include <string>

#include "alarms/QZAlarmRegionDetectorFrames.h"

class QAbstractButton;
class QDoubleSpinBox;
class QTabWidget;
class QToolButton;
class TQZGLFont;
class TQZPaperPerspctivedDirection;
class TQZPaperPolygon;

// Colours of a shoulder polygon: fill, outline, inactive fill, inactive outline (ARGB).
inline constexpr uint32_t kShoulderFillColour = 0x80FF0000, kShoulderOutlineColour = 0xFFFF0000,
                          kShoulderInactiveFillColour = 0x80800000,
                          kShoulderInactiveOutlineColour = 0xFF800000;

class TQZAlarmDetectorTrafficSettingsFrame : public TQZAlarmCameraVideoSettingsFrame {
    Q_OBJECT
  public:
    // The calibration objects and their buttons: A, B, C1, the measure line, the shoulder.
    enum { kA = 0, kB = 1, kC1 = 2, kMeasure = 3, kShoulder = 4 };

    explicit TQZAlarmDetectorTrafficSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    ~TQZAlarmDetectorTrafficSettingsFrame() override;
    void LoadConfig(const IQZDataPtr& config) override;
    // Without a perspective figure (deleted) "Areas" is an empty list and every other key is written.
    IQZDataPtr GetEditedConfig() override;
    void DoShow() override;
    void PaintDetectorInfo(TQZDirectX* directX) override;

    // The first perspective figure, nil without one.
    TQZPaperPerspctivedDirection* Figure() const;
    void SetCalibrationEditing(const std::string& name, bool resizable, bool showLabel, bool on);
    void SetCalibrationVisible(const std::string& name, bool on);
    void ReleaseOtherCalibrateButtons(QAbstractButton* button);
    void UpdateCalibrationControls();
    // The handlers of the toggle buttons (index as above).
    void CalibrateClick(int index);
    void VisibleClick(int index);
    void ShoulderEnabledClick();
    // One tick of the pause animation (the timer's handler).
    void PausedTimerTimer();
    double PausePhase() const { return m_phase; }
    // The text's alpha while paused: round(phase x 255).
    uint8_t PausedAlpha() const;

    QTabWidget* Tabs = nullptr;
    QSlider *TimeWindowTrackBar = nullptr, *MinMeasurePointsTrackBar = nullptr;
    QCheckBox *StoppedVehicle = nullptr, *Crossing = nullptr;
    QCheckBox* EnableCategorisation = nullptr;
    std::array<QToolButton*, 5> Calibrate{}, Visible{};
    std::array<QLabel*, 4> CategoryLabels{};
    QCheckBox* WrongDirectionEnabled = nullptr;
    QSlider *WrongDirectionTrackBar = nullptr, *ViolationTimeTrackBar = nullptr;
    QCheckBox* AutoMeterLimit = nullptr;
    QLabel* MeterLimitLabel = nullptr;
    QDoubleSpinBox* MeterLimit = nullptr;
    QCheckBox *ShoulderEnabled = nullptr, *SendStopped = nullptr, *SendPassing = nullptr,
              *SendWrongDirection = nullptr;
    QDoubleSpinBox *AvgSpeedLow = nullptr, *AvgSpeedHigh = nullptr;
    QSpinBox *CountLow = nullptr, *CountHigh = nullptr;
    QCheckBox* SendVehiclePassed = nullptr;
    QToolButton* PauseMonitoring = nullptr;
    // 10 ms while paused; tests drive PausedTimerTimer themselves.
    QTimer* PausedTimer = nullptr;

  private:
    static const char* ObjectName(int index);
    QSlider* NewBar(QWidget* page, const char* name, const char* caption, int minimum, int maximum);
    void BindGroupChange(bool bind);
    void GroupChanged(int32_t group);
    void SetShoulderFill(bool on);
    void UpdateEnabling();
    std::array<bool, 5> m_remembered{};
    bool m_releasing = false;
    bool m_loaded = false;
    double m_phase = 0;
    bool m_rising = true;
    std::shared_ptr<TQZGLFont> m_pausedFont;
    void* m_pausedFontDevice = nullptr;
};
