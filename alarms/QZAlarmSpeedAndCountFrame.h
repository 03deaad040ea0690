#pragma once
// The speed-and-count kind page: one perspective figure over the road whose two counting edges are the
// detector's counting lines, the distance between them, the averaging window, speed and count limits and the
// vehicle length categories. The two line records ride on the figure as its user data.
#include <QSlider>
#include <cstdint>
#include <memory>
#include <vector>

#include "alarms/QZAlarmRegionDetectorFrames.h"

class QDoubleSpinBox;
class QTabWidget;
class TQZPaperPerspctivedDirection;

// Updates the label that belongs to a track bar: the child of owner named as the bar with its ending
// "TrackBar" replaced by "Label". The digits right after the label's first "(" become the position; a label
// without "(" gets " (position)" appended. Nothing for a bar not so named or without its label.
void UpdateTrackBarLabel(QWidget* owner, QSlider* bar);

// One counting line (all integers, points and thickness in virtual units).
struct TQZCountingLineSettings {
    int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    int32_t SlowWeight = 5;
    int32_t FastWeight = 700;
    int32_t Sensitivity = 26;
    int32_t CounterLimit = 15;
    int32_t ThicknessVirtual = 77;
    int32_t ScaleDownForMotion = 4;
    int32_t MotionDetectorThreshold = 5;
    // Absent keys keep their defaults.
    void LoadFromQZData(const IQZDataPtr& data);
    IQZDataPtr SaveToQZData() const;
};

// The two lines of one figure and the line the line settings edit (0 none, 1 first, 2 second).
struct TQZCountingLinePair {
    TQZCountingLineSettings First, Second;
    int32_t Edited = 0;
    TQZCountingLineSettings* EditedLine() { return Edited == 1 ? &First : Edited == 2 ? &Second : nullptr; }
};

class TQZAlarmDetectorSpeedAndCountSettingsFrame : public TQZAlarmCameraVideoSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorSpeedAndCountSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    ~TQZAlarmDetectorSpeedAndCountSettingsFrame() override;
    void LoadConfig(const IQZDataPtr& config) override;
    IQZDataPtr GetEditedConfig() override;
    // Shows the picture without the camera's image processing.
    void DoShow() override;
    void PaintDetectorInfo(TQZDirectX* directX) override;

    TQZPaperPerspctivedDirection* Figure() const;
    // The pair of a figure (nil for a figure without one).
    TQZCountingLinePair* PairOf(TQZPaperPerspctivedDirection* figure) const;
    // A line to and from the line settings controls (thickness in pixels there).
    void ShowLineSettings(TQZCountingLineSettings& line);
    void StoreLineSettings(TQZCountingLineSettings& line);
    // The line settings edit the line of the tab ("Bottom" first, "Top" second) of the selected figure.
    void EditLine(int32_t which);

    QTabWidget* Tabs = nullptr;
    QSlider *DistanceTrackBar = nullptr, *SensitivityTrackBar = nullptr, *TimeWindowTrackBar = nullptr;
    QComboBox* VehicleDirection = nullptr;
    // Advanced (hidden)
    QCheckBox* ShowAdvancedInfo = nullptr;
    QSlider *CountToInitializeSyncTrackBar = nullptr, *MinAvgSpeedTrackBar = nullptr;
    // Events
    QDoubleSpinBox *AvgSpeedLow = nullptr, *AvgSpeedHigh = nullptr;
    QSpinBox *CountLow = nullptr, *CountHigh = nullptr;
    // Categorization
    QDoubleSpinBox *CategoryA = nullptr, *CategoryB = nullptr, *CategoryC1 = nullptr;
    // Lines setup (hidden)
    QTabWidget* LineTabs = nullptr;
    QSlider *SlowWeightTrackBar = nullptr, *FastWeightTrackBar = nullptr, *ThicknessTrackBar = nullptr,
            *MotionDetectorThresholdTrackBar = nullptr;
    QSpinBox* ScaleDownForMotion = nullptr;

  private:
    QSlider* NewBar(QWidget* page, const char* name, const char* caption, int minimum, int maximum);
    TQZCountingLinePair* NewPair();
    std::vector<std::unique_ptr<TQZCountingLinePair>> m_pairs;
    TQZPaperPerspctivedDirection* m_selected = nullptr;
    bool m_showingLine = false;
};
