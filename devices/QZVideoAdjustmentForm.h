#pragma once
// "Set Video Adjustment": the image settings of one of the maker's cameras (brightness and its automatic
// compensation, exposure, gain, flicker, colour, white balance, day and night, compression, mirroring, frame
// rates, the camera's histogram and a client-side sharpen filter), edited over the camera's live video. The
// settings travel as the video adjustment record {"CameraSettings", "ClientSettings"}; without a camera the
// dialog edits a given record (a camera profile).
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "sitecomponents/QZClientCameraMgr.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QStatusBar;
class QTabBar;
class QWidget;
class TQZVideoMonitor;
class TQZQuorvaneClientCamera;

using TQZVideoAdjustmentApply = std::function<void(const IQZDataPtr& record)>;

// A track bar with the caption label that shows its value.
struct TQZTrackBar {
    QSlider* Bar = nullptr;
    QLabel* Label = nullptr;
    const char* LabelFormat = "";
    double Divisor = 0; // 0: the position is shown as an integer, else position / Divisor
    int Position() const;
    void SetPosition(int value);
    void UpdateLabel();
    void SetEnabled(bool enabled);
};

class TQZVideoAdjustmentForm;
// How the dialog runs: its modal run (empty: exec; tests press its buttons there) and the video-card check
// for "Enable sharpen" (empty: the control has an image shader).
using TQZVideoAdjustmentRunProc = std::function<int(TQZVideoAdjustmentForm& form)>;
using TQZVideoAdjustmentSharpenCheck = std::function<bool()>;
struct TQZVideoAdjustmentRun {
    TQZVideoAdjustmentRunProc Run;
    TQZVideoAdjustmentSharpenCheck SharpenCheck;
};

class TQZVideoAdjustmentForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZVideoAdjustmentForm(QWidget* owner = nullptr);
    ~TQZVideoAdjustmentForm() override;

    bool Execute(TQZQuorvaneClientCamera* camera, IQZDataPtr& settings, bool readOnly,
                 TQZVideoAdjustmentApply onApply, const TQZVideoAdjustmentRun& run = {});
    void InitForm(const IQZVideoStreamPtr& stream);
    void DoneForm();
    void LoadFromQZData(const IQZDataPtr& data);
    IQZDataPtr SaveToQZData();
    void InitFixExposureMaxGaintControls();
    // What showing the dialog does: the kept record loaded, the excluded areas shown, the read-only rule.
    void PrepareShow();
    // "Restore Defaults" after the question.
    void RestoreDefaultsClick();
    // Every enabled control of the pages, "Ok" and "Apply" disabled.
    void ApplyReadOnly();
    void ApplyClick();
    void SelectPage(int tab);

    // ---- controls (names as the operator reads them) ----
    TQZVideoMonitor* VideoMonitor = nullptr;
    QTabBar* Tabs = nullptr;
    QStackedWidget* Pages = nullptr;
    std::vector<QWidget*> PageList; // 0..8 by tab, then the frame-rate page and the camera sharpen page
    QPushButton *ApplyButton = nullptr, *OkButton = nullptr, *CancelButton = nullptr,
                *DefaultsButton = nullptr;
    QStatusBar* StatusBar = nullptr;
    // Brightness
    QCheckBox* AutoCompensation = nullptr;
    TQZTrackBar MaxCompensation, OptimalBrightness, ManualBrightness;
    QLabel* IrisLabel = nullptr;
    QComboBox* IrisControl = nullptr;
    // Exposure
    QCheckBox *OverExposureControl = nullptr, *ShowExcludedAreas = nullptr, *AntiFlickering = nullptr;
    QPushButton *ConfigureButton = nullptr, *DeleteButton = nullptr;
    TQZTrackBar Gain;
    QLabel *ExposureLabel = nullptr, *FrequencyLabel = nullptr;
    QComboBox *Exposure = nullptr, *Frequency = nullptr;
    // Color
    TQZTrackBar Saturation, Gamma, Contrast, Dynamics;
    // White balance
    QCheckBox* EnableWhiteBalancing = nullptr;
    TQZTrackBar WBMaxCompensation, Red, Green, Blue;
    QLabel* RGBGainLabel = nullptr;
    // Day / Night
    QLabel* DayNightModeLabel = nullptr;
    QComboBox* DayNightMode = nullptr;
    TQZTrackBar DayNightThreshold;
    QLabel *DayNightStateLabel = nullptr, *NightLabel = nullptr, *DayLabel = nullptr;
    QWidget* DayNightPanel = nullptr;
    QLabel* DayNightHint = nullptr;
    QCheckBox *SlowExposure = nullptr, *IRIlluminator = nullptr;
    // Compression
    TQZTrackBar CompressionQuality;
    QLabel* VideoFormatLabel = nullptr;
    QComboBox* VideoFormat = nullptr;
    // Advanced
    QCheckBox *LockExposure = nullptr, *LimitMaxGain = nullptr, *HorizontalFlip = nullptr,
              *VerticalFlip = nullptr;
    QCheckBox* ShowExtremePixels = nullptr; // hidden
    QSpinBox* MaxGain = nullptr;
    QLabel *OperationModeLabel = nullptr, *MirroringLabel = nullptr, *FrameRateLimitLabel = nullptr;
    QLabel *ExposurePreferenceLabel = nullptr, *CompensationSpeedLabel = nullptr;
    QWidget* OperationModePanel = nullptr;
    QLabel* OperationModeHint = nullptr;
    QComboBox *OperationMode = nullptr, *ExposurePreference = nullptr, *CompensationSpeed = nullptr,
              *FrameRateLimit = nullptr;
    TQZTrackBar BlackLevel;
    // Client sharpen
    QCheckBox* EnableSharpen = nullptr;
    TQZTrackBar SharpenPower, SharpenThreshold;
    // Graph
    QCheckBox *ShowHistogram = nullptr, *Transparency = nullptr, *DrawGrid = nullptr;
    // Frame rates (no tab)
    QCheckBox *ReducedMonitoring = nullptr, *StorageFrameControl = nullptr;
    QLabel *ReducedRateLabel = nullptr, *RateControlLabel = nullptr;
    QComboBox *ReducedRate = nullptr, *RateControl = nullptr, *StorageRate = nullptr;
    // Camera sharpen (no tab)
    QCheckBox *CameraSharpen = nullptr, *BetweenLines = nullptr;
    TQZTrackBar XDiffLimit, XPower, YDiffLimit, YPower;

    // ---- state ----
    TQZQuorvaneClientCamera* Camera = nullptr;
    bool ReadOnly = false;
    IQZDataPtr Settings;
    TQZVideoAdjustmentApply OnApply;
    int32_t KeptVideoFormat = -1; // without a camera: the loaded code, written back unchanged
    // Remembered positions of the controls a check box zeroes.
    int RememberedMaxCompensation = 127, RememberedOptimal = 40, RememberedManual = 0, RememberedWBMax = 100;
    int RememberedXDiff = 2, RememberedXPower = 4, RememberedYDiff = 1, RememberedYPower = 2;
    bool RememberedBetweenLines = false;

  private:
    void BuildControls();
    void ConnectCouplings();
    void FillExposureList(bool sixtyHertz);
    void ApplySubFeatures();
    bool HasSubFeature(const std::string& name) const;
    void UpdateExcludedAreas();
    void UpdateDeleteButton();
    void ApplyIrisRule();
    void AutoCompensationChanged(bool checked);
    void WhiteBalancingChanged(bool checked);
    void CameraSharpenChanged(bool checked);
    void BetweenLinesChanged(bool checked);
    void EnableSharpenChanged(bool checked);
    bool SharpenAvailable() const;
    bool m_loading = false;
    TQZVideoAdjustmentSharpenCheck m_sharpenCheck;
};

// Runs the dialog; true when the caller is to apply the returned settings. Any exception ends it with false.
bool SetQuorvaneVideoAdjustmentDlgExecute(TQZQuorvaneClientCamera* camera, IQZDataPtr& settings,
                                          bool readOnly, TQZVideoAdjustmentApply onApply,
                                          const TQZVideoAdjustmentRun& run = {});
// Files the dialog's entry for the maker's cameras (dialog code 3), run as given.
void RegisterVideoAdjustmentDialog(TQZVideoAdjustmentRun run = {});
