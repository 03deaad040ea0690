#pragma once
// Kind pages of the camera detectors that watch regions over the camera's live video: the video kind base
// every camera kind page shares (the "dlg" video bound to the detector, "Show Detector Info", the drawing
// paper and its delete button) and the appear, disappear, cover and crowd pages on their common base.
#include <QWidget>
#include <memory>
#include <string>

#include "alarms/QZAlarmBaseFrames.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;
class TQZAlarmDetectorVideo;
class TQZDirectX;
class TQZPaperPoints;
class TQZQuorvaneClientCamera;
class TQZVideoMonitor;
class TQZVirtualPaper;

// The five scale-down choices into a combo box (the item index is the choice).
void FillComboBoxWithImageScaleDown(QComboBox* combo);

// A camera kind page over live video. The constructor looks the camera up ("Camera unavailable.", "Quorvane
// camera required. (Source: ...)"), opens its "dlg" stream into VideoMonitor and asks for the detector's
// information after 100 ms; the kind's constructor then adds its controls and calls Finish, which loads the
// stored configuration and repaints.
class TQZAlarmCameraVideoSettingsFrame : public TQZAlarmOnBoardCameraDetectorSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmCameraVideoSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    ~TQZAlarmCameraVideoSettingsFrame() override;
    // Inherited, then the camera's image processing on the video.
    void DoShow() override;
    // Bound to the video's paint: draws the kept information when the kind draws it (nothing here).
    virtual void PaintDetectorInfo(TQZDirectX* directX);
    // Loads the kind's keys (and their defaults) into the controls.
    virtual void LoadConfig(const IQZDataPtr& config) = 0;

    TQZVideoMonitor* VideoMonitor = nullptr;
    QCheckBox* ShowDetectorInfo = nullptr;
    QCheckBox* ShutdownAtLowBrightness = nullptr;
    QPushButton* DeleteButton = nullptr;
    TQZAlarmDetectorVideo* Video = nullptr;
    std::shared_ptr<TQZQuorvaneClientCamera> Camera;

  protected:
    // A labelled track bar row: label text from Format(labelFormat, position).
    QSlider* AddBar(const char* name, const char* labelFormat, int minimum, int maximum, QLabel** label,
                    const char* unit = nullptr);
    void Finish();
    TQZVirtualPaper* Paper() const;
    QVBoxLayout* Body = nullptr;
};

// The base of the appear, disappear, cover and crowd pages: "ImageScaledown" through the hidden combo,
// "ShutdownAtLowBrightness" and the polygons of "InnerCFG"/"Areas".
class TQZAlarmDetectorDisapperBaseFrame : public TQZAlarmCameraVideoSettingsFrame {
    Q_OBJECT
  public:
    // maxFigures: the paper's limit (0: drawing off, the delete button hidden).
    TQZAlarmDetectorDisapperBaseFrame(const TQZAlarmSettingsFrameArgs& args, int maxFigures);
    void LoadConfig(const IQZDataPtr& config) override;
    IQZDataPtr GetEditedConfig() override;
    // The frame's information keeper (bound to the image-receive event through the video).
    virtual void ImageReceived();

    QComboBox* ImageScaledown = nullptr;
};

class TQZAlarmDetectorAppearSettingsFrame : public TQZAlarmDetectorDisapperBaseFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorAppearSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    void LoadConfig(const IQZDataPtr& config) override;
    IQZDataPtr GetEditedConfig() override;
    void PaintDetectorInfo(TQZDirectX* directX) override;
    QSlider *TimeBar = nullptr, *AreaBar = nullptr, *SensitivityBar = nullptr;
    QLabel *TimeLabel = nullptr, *AreaLabel = nullptr, *SensitivityLabel = nullptr;
};

class TQZAlarmDetectorDisapperSettingsFrame : public TQZAlarmDetectorDisapperBaseFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorDisapperSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    void LoadConfig(const IQZDataPtr& config) override;
    IQZDataPtr GetEditedConfig() override;
    QSlider *ToleranceBar = nullptr, *TimeBar = nullptr;
    QLabel *ToleranceLabel = nullptr, *TimeLabel = nullptr;
};

class TQZAlarmDetectorCoverSettingsFrame : public TQZAlarmDetectorDisapperBaseFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorCoverSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    void LoadConfig(const IQZDataPtr& config) override;
    IQZDataPtr GetEditedConfig() override;
    QSlider* ToleranceBar = nullptr;
    QLabel* ToleranceLabel = nullptr;
};

class TQZAlarmDetectorCrowdSettingsFrame : public TQZAlarmDetectorDisapperBaseFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorCrowdSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    void LoadConfig(const IQZDataPtr& config) override;
    IQZDataPtr GetEditedConfig() override;
    QSlider *SensitivityBar = nullptr, *DensityBar = nullptr, *TimeBar = nullptr;
    QLabel *SensitivityLabel = nullptr, *DensityLabel = nullptr, *TimeLabel = nullptr;
};

// The page classes of the region kinds by wire class name (empty for another name).
TQZAlarmSettingsFrameClass RegionDetectorFrameClass(const std::string& wireClassName);
