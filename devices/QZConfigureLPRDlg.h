#pragma once
// "Configure License Plate Recognition": a camera's plate recognition settings edited over its live video,
// with the recognition mask as one rectangle on the video, the engines the site's plate recognition
// component offers, and the engine's performance statistics. Without a camera it edits a given tree (a
// camera profile).
#include <QDialog>
#include <functional>

#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"
#include "video/core/QZMotionInfo.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class TQZBaseClientCamera;
class TQZVideoMonitor;
class TQZDirectX;

using TQZLPRApplyHandler = std::function<void(const IQZDataPtr& settings, void* handlerData)>;

class TConfigureLPRForm;
// The dialog's modal run (empty: exec); tests press its buttons there.
using TQZConfigureLPRRunProc = std::function<int(TConfigureLPRForm& form)>;

class TConfigureLPRForm : public QDialog {
    Q_OBJECT
  public:
    explicit TConfigureLPRForm(QWidget* owner = nullptr);
    ~TConfigureLPRForm() override;

    // Runs the dialog modally (through run when given) over the settings; true for "Ok", settings then
    // holding the new tree.
    bool Execute(TQZBaseClientCamera* camera, IQZDataPtr& settings, IQZSiteConnectionPtr site, bool readOnly,
                 TQZLPRApplyHandler onApply, void* handlerData, const TQZConfigureLPRRunProc& run = {});
    void LoadFromQZData(const IQZDataPtr& settings);
    IQZDataPtr SaveToQZData();
    // The memo's text for a statistics tree.
    void FillStatistics(const IQZDataPtr& statistics);
    void FillEnginesCombo();
    // The operator chose an engine.
    void SelectEngineComboBoxChange();
    void ApplyClick();
    void RestoreDefaultsClick();
    void RefreshStatClick();
    void UpdateLinkedControls();

    // ---- controls ----
    QLabel* HeaderImage = nullptr;
    QWidget* JvFooter = nullptr;
    TQZVideoMonitor* VideoMonitor = nullptr;
    QPushButton* DeleteMaskButton = nullptr;
    QCheckBox* ShowInfosCheckBox = nullptr;
    QTabWidget* PropPageControl = nullptr;
    QCheckBox* EnableCheckBox = nullptr;
    QLabel *AcceptLicensePlateLabel = nullptr, *AcceptMin = nullptr, *AcceptMax = nullptr;
    QSlider* AcceptLicensePlateTrackBar = nullptr;
    QCheckBox* LimitSpeedCheckBox = nullptr;
    QLabel *FrameCountLabel = nullptr, *FrameCountMin = nullptr, *FrameCountMax = nullptr;
    QSlider* FrameCountTrackbar = nullptr;
    QLabel* SelectEngineLabel = nullptr;
    QComboBox* SelectEngineComboBox = nullptr;
    QCheckBox *EnableColorRecognizeCheckBox = nullptr, *ColorIdentificationCheckBox = nullptr;
    QLabel* HintImage = nullptr;
    QCheckBox* IncludeHypenCheckbox = nullptr;
    QLabel* SeparatorCharLabel = nullptr;
    QLineEdit* SeparatorCharEdit = nullptr;
    QLabel* ImageSizeLabel = nullptr;
    QComboBox* ImageSizeCombo = nullptr;
    QLabel *PlateSizeLabel = nullptr, *AvgLabel = nullptr, *MinLabel = nullptr, *MaxLabel = nullptr;
    QSpinBox *AvgPlateSizeSpinEdit = nullptr, *MinPlateSizeSpinEdit = nullptr,
             *MaxPlateSizeSpinEdit = nullptr;
    QLabel *CharCountLabel = nullptr, *MinCharLabel = nullptr, *MaxCharLabel = nullptr;
    QSpinBox *MinCharSpinEdit = nullptr, *MaxCharSpinEdit = nullptr;
    QLabel* TimeBetweenSameEventsLabel = nullptr;
    QSpinBox* TimeBetweenSameEventsSpinEdit = nullptr;
    QLabel* TimeOutLabel = nullptr;
    QSpinBox* TimeOutSpinEdit = nullptr;
    QLabel* PerformanceHintImage = nullptr;
    QPlainTextEdit* StatisticsMemo = nullptr;
    QPushButton* RefreshStatButton = nullptr;
    QPushButton *RestoreDefaultsButton = nullptr, *ApplyButton = nullptr, *OkButton = nullptr,
                *CancelButton = nullptr;
    QString BalloonHintText, PerformanceHintText;

    // ---- state ----
    TQZBaseClientCamera* Camera = nullptr;
    IQZSiteConnectionPtr Site;
    bool ReadOnly = false;
    TQZLPRApplyHandler OnApply;
    void* HandlerData = nullptr;
    IQZMotionInfoPtr PlateInfo;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildControls();
    void UpdateTrackBarLabels();
    void ApplyReadOnly();
    void PaintVideo(TQZDirectX* directX);
};

// Reads the camera's settings (false without showing anything when they cannot be read) or starts from an
// empty tree without a camera, runs the dialog and gives true for "Ok" with the new tree in settings. Any
// exception gives false; the "dlg" stream is closed in every case.
bool ConfigureLPRExecute(TQZBaseClientCamera* camera, IQZDataPtr& settings, IQZSiteConnectionPtr site,
                         bool readOnly, TQZLPRApplyHandler onApply, void* handlerData,
                         const TQZConfigureLPRRunProc& run = {});

// "Status: Hanging for" writes seconds as hours, minutes and seconds without leading zeros (3725: "1:2:5").
std::string SecToTime(int64_t seconds);

// Files the dialog for every camera kind (dialog code 5), run through run when given.
void RegisterConfigureLPRDialog(TQZConfigureLPRRunProc run = {});
