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
class QListWidget;
class QSpinBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;
class TQZAlarmDetectorVideo;
class TQZDirectX;
class TQZPaperLine;
class TQZPaperPoints;
class TQZPaperThresholdDirection;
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

// Colours of the turn page's lines (end point, start point): new, matched, lost.
inline constexpr uint32_t kTurnNewEndColor = 0x800000C8, kTurnNewStartColor = 0x800000FF;
inline constexpr uint32_t kTurnSetEndColor = 0x8000C800, kTurnSetStartColor = 0x8000FF00;
inline constexpr uint32_t kTurnClearEndColor = 0x80C80000, kTurnClearStartColor = 0x80FF0000;

// Turn: lines drawn on the paper ("InnerCFG"/"Lines"), coloured by the detector's live line states.
class TQZAlarmDetectorTurnSettingsFrame : public TQZAlarmCameraVideoSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorTurnSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    void LoadConfig(const IQZDataPtr& config) override;
    IQZDataPtr GetEditedConfig() override;
    // Colours the lines of the kept turn information's entries.
    void ImageReceived();
    QComboBox* ImageScaledown = nullptr;
};

// Entry (and its speeding and intelligent-motion children): one mask polygon ("Coords"/"Num_coords"), object
// types, and the violation time where its spin edit shows.
class TQZAlarmDetectorEntrySettingsFrame : public TQZAlarmCameraVideoSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorEntrySettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    void LoadConfig(const IQZDataPtr& config) override;
    IQZDataPtr GetEditedConfig() override;
    QListWidget* ObjectTypes = nullptr;
    QWidget* ViolationTimeRow = nullptr;
    QSpinBox* ViolationTime = nullptr;

  protected:
    // Finish false: a child adds its controls and loads.
    TQZAlarmDetectorEntrySettingsFrame(const TQZAlarmSettingsFrameArgs& args, bool finish);
    // Deletes the first figure and disables the button.
    virtual void DeleteMaskClick();
    void FollowPolygons();
};

class TQZAlarmDetectorSpeedingSettingsFrame : public TQZAlarmDetectorEntrySettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorSpeedingSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    void LoadConfig(const IQZDataPtr& config) override;
    IQZDataPtr GetEditedConfig() override;
    QSpinBox* MaxSpeed = nullptr;
};

class TQZAlarmDetectorIntelligentMotionSettingsFrame : public TQZAlarmDetectorEntrySettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorIntelligentMotionSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
};

// Direction (and stop): a direction arrow from the location with its tolerance, and an optional mask.
class TQZAlarmDetectorDirectionSettingsFrame : public TQZAlarmCameraVideoSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorDirectionSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    void LoadConfig(const IQZDataPtr& config) override;
    IQZDataPtr GetEditedConfig() override;
    // The video's centre in virtual units (the width converts both axes).
    QPoint CentreVirtual() const;
    TQZPaperThresholdDirection* Arrow() const;
    QListWidget* ObjectTypes = nullptr;
    QSpinBox* ViolationTime = nullptr;
    QLabel* ViolationTimeLabel = nullptr;

  protected:
    TQZAlarmDetectorDirectionSettingsFrame(const TQZAlarmSettingsFrameArgs& args, bool stop);
    void Load(const IQZDataPtr& config, const char* timeKey, const char* maskKey, int lengthDivisor,
              bool toleranceEditable);
    IQZDataPtr Save(const char* timeKey, const char* maskKey);
};

// Stop ("Unstopping"): the direction page with "Stop_time" and "Stop_area", a longer arrow whose tolerance
// cannot be dragged.
class TQZAlarmDetectorUnstoppingSettingsFrame : public TQZAlarmDetectorDirectionSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorUnstoppingSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    void LoadConfig(const IQZDataPtr& config) override;
    IQZDataPtr GetEditedConfig() override;
};

// The page classes of the region kinds by wire class name (empty for another name).
TQZAlarmSettingsFrameClass RegionDetectorFrameClass(const std::string& wireClassName);
