#pragma once
// The block-motion detector's page ("AlarmDetectorMotion"): over the camera's live "dlg" video the operator
// draws up to eight masks, each a group of polygons on the drawing paper with its own sensitivity and
// minimum size, and a level meter shows the motion the detector measures against the size threshold. The
// alarm editor hosts it on its kind tab; the camera dialogs (motion detectors 0 and 1) host it on their own,
// without a site connection and with the detector parameters hidden.
//
// The devices layer knows the page by its base TQZAlarmDetectorMotionSettingsFrame; this class is the page
// itself and registers as "TQZAlarmDetectorMotionSettingsFrame" (it reads the on-board camera IDs as the
// on-board camera family does).
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/QZAlarmSettingsFrames.h"
#include "foundation/QZGuid.h"
#include "foundation/QZUndo.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabBar;
class QAction;
class TQZAlarmDetectorVideo;
class TQZQuorvaneClientCamera;
class TQZVideoMonitor;

// Conversions between the track bars and the stored thresholds (halves round to even).
int32_t BlockDeltaThresholdOfSensitivity(int32_t position); // 1..100 -> 63..0
int32_t SensitivityOfBlockDeltaThreshold(int32_t threshold);
double BlockPercentOfSize(int32_t position); // 0..32 -> 0..1
int32_t SizeOfBlockPercent(double blockPercent);

inline constexpr int32_t kBlockMotionDefaultSensitivity = 80;
inline constexpr double kBlockMotionDefaultBlockPercent = 0.375;
inline constexpr int32_t kBlockMotionMaxMasks = 8;
inline constexpr int32_t kBlockMotionSizeMax = 32;

// One mask.
struct TQZLayerData {
    int32_t Index = 0; // its position, also its polygon group on the paper
    int32_t Sensitivity = kBlockMotionDefaultSensitivity;
    double BlockPercent = kBlockMotionDefaultBlockPercent;
};

// The page's model.
struct TQZMotionDetectorDesc {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<std::unique_ptr<TQZLayerData>> Layers;
    TQZLayerData* Current = nullptr;
};

// The detect-level meter: the threshold part in light-to-dark blue, a level above it in red-to-pink, the rest
// grey; the gradients run left to right, marks are 2 pixels wide.
class TQZDetectLevelMeter : public QWidget {
    Q_OBJECT
  public:
    explicit TQZDetectLevelMeter(QWidget* parent);
    double BlockPercent = kBlockMotionDefaultBlockPercent;
    double Level = 0;
    // Threshold and level marks for the current size (w = width - 10).
    int ThresholdMark() const;
    int LevelMark() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class TQZAlarmBlockMotionSettingsFrame : public TQZAlarmDetectorMotionSettingsFrame {
    Q_OBJECT
  public:
    // Raises "Camera unavailable." / "Quorvane camera required. (Source: ...)" for a missing or foreign
    // camera and "VideoStream already exist" when the camera's "dlg" stream is open elsewhere.
    explicit TQZAlarmBlockMotionSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    ~TQZAlarmBlockMotionSettingsFrame() override;

    IQZDataPtr GetEditedConfig() override;
    // {"Config": GetEditedConfig}, guarded.
    IQZDataPtr GetSettingsData() override;
    // Inherited, then the video shows again and nothing can be drawn.
    void ProcessReadOnly() override;
    // The page keeps its design size; the editor is fitted around it.
    TQZAlarmFrameAlign GetDefaultAlign() const override { return alNone; }
    void DoShow() override;
    void SetDetectorParametersVisible(bool visible) override;

    // The operator's actions (buttons and pop-up items).
    void AddMaskClick();
    void DeleteMaskClick();
    void DeleteSelectedAreaClick();
    void RestoreDefaultsClick();
    void SelectLayer(int32_t index);

    TGUID DetectorID;
    TGUID DeviceID;
    TGUID CameraID;
    TQZMotionDetectorDesc Desc;

    QLabel* DetectorParameters = nullptr;
    QCheckBox* ShowMotionInfo = nullptr;
    QPushButton* AddMaskButton = nullptr;
    QPushButton* DeleteMaskButton = nullptr;
    QCheckBox* ShutdownAtLowBrightness = nullptr;
    QPushButton* DeleteSelectedAreaButton = nullptr;
    TQZVideoMonitor* VideoMonitor = nullptr;
    QTabBar* MaskTabs = nullptr;
    QLabel* SensitivityLabel = nullptr;
    QSlider* SensitivityBar = nullptr;
    QLabel *SensitivityLow = nullptr, *SensitivityHigh = nullptr;
    QLabel* SizeLabel = nullptr;
    QSlider* SizeBar = nullptr;
    QLabel *SizeSmall = nullptr, *SizeLarge = nullptr;
    TQZDetectLevelMeter* LevelMeter = nullptr;
    QPushButton* RestoreDefaultsButton = nullptr;
    QAction* DeleteSelectedMaskItem = nullptr;
    QAction* DeleteSelectedAreaItem = nullptr;
    TQZAlarmDetectorVideo* Video = nullptr;
    std::shared_ptr<TQZQuorvaneClientCamera> Camera;

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    void LoadModel(const IQZDataPtr& config);
    void UpdateControls();
    void RenameTabs();
    void SensitivityChange();
    void SizeChange();
    void LoadLayer(TQZLayerData& layer, const IQZDataPtr& mask);
    void SetBars(int32_t sensitivity, int32_t size);
    void FrameReceived();

    bool m_ownTabChange = false;
};

// Installs the page for the camera dialogs (SetAlarmDetectorMotionSettingsFrameFactory); the returned
// procedure puts the factory it replaced back.
TQZUndoProc InstallBlockMotionFrameForCameraDialogs();
