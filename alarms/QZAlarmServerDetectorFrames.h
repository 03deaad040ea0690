#pragma once
// Kind pages of the detectors a server runs from other sources than one camera's picture, and of the device
// input detector: camera availability (read only), licence-plate recognition (the cameras it reads),
// device inputs, the input counter, the induction loop (a traffic logger paired with plate reading), the
// TCP event receiver and the face tracker. All but the face tracker are list and field pages that fill the
// editor's tab.
//
// The pages that need the site reach it through the hosting editor's site connection (args.ModifyDialog);
// without an editor the site's lists stay empty, except the loop page, whose logger list is a server call
// that must succeed.
#include <QWidget>
#include <span>
#include <string>
#include <vector>

#include "alarms/QZAlarmDetectorFrames.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class TQZVideoMonitor;

// The page class of a server or device-input kind built here; empty for any other wire class name.
TQZAlarmSettingsFrameClass ServerDetectorFrameClass(const std::string& wireClassName);

// The editor's site connection, nil without an editor or a connection.
IQZSiteConnectionPtr AlarmFrameSiteConnection(const TQZAlarmSettingsFrameArgs& args);

// A row of a camera list.
struct TQZCameraVSTItem {
    TGUID CameraID;
    std::string Name;
};
// A row of a port list.
struct TQZPortVSTItem {
    int32_t PortIndex = 0;
    std::string Caption;
};

// "AlarmDetectorCameraAvailability": shows the stored "LostCameras" (a camera the registry does not hold by
// its GUID text); the hidden "AllCameras" list likewise. Writes an empty configuration: the server keeps
// both lists.
class TQZAlarmDetectorCameraAvailabilitySettingsFrame : public TQZAlarmSystemDetectorSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorCameraAvailabilitySettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    IQZDataPtr GetEditedConfig() override;
    bool ResizesParentForm() const override { return false; }

    QListWidget* LostCameras = nullptr;
    QListWidget* AllCameras = nullptr; // hidden
    std::vector<TQZCameraVSTItem> LostItems;
    std::vector<TQZCameraVSTItem> AllItems;
};

// "AlarmDetectorLicensePlateRecognition": "EnabledCameras", the ticked cameras of the site in the site's
// camera order.
class TQZAlarmDetectorLPRSettingsFrame : public TQZAlarmSystemDetectorSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorLPRSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    IQZDataPtr GetEditedConfig() override;
    bool ResizesParentForm() const override { return false; }

    QListWidget* Cameras = nullptr; // check list, one row per camera
    std::vector<TQZCameraVSTItem> Items;
    QPushButton* SelectAll = nullptr;
    QPushButton* SelectNone = nullptr;
};

// "AlarmDetectorIO": "InnerCFG"/"Inputs", the indices of the ticked rows "IN1" and "IN2".
class TQZAlarmDetectorIOInputSettingsFrame : public TQZAlarmOnBoardDetectorSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorIOInputSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    IQZDataPtr GetEditedConfig() override;
    bool ResizesParentForm() const override { return false; }

    QListWidget* Ports = nullptr;
    std::vector<TQZPortVSTItem> Items;
    QPushButton* SelectAll = nullptr;
    QPushButton* SelectNone = nullptr;
};

// "AlarmDetectorInputCounter": "InputDetectorID" (written only when one is selected), "RestoreTimeoutInMS",
// "SecondaryDetectorID" (written only when a detector other than "(No detector)" is selected) and
// "SecondaryIgnoringTimeInMS"; the times are shown in seconds.
class TQZAlarmDetectorInputCounterSettingsFrame : public TQZAlarmSystemDetectorSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorInputCounterSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    IQZDataPtr GetEditedConfig() override;
    bool ResizesParentForm() const override { return false; }

    // The item data of "(No detector)": outside the detector array.
    static constexpr int kNoDetector = -1;
    // The site's detectors; the combos' item data are indices into it.
    TQZAlarmDetectorArray Detectors;
    QComboBox* InputDetector = nullptr;
    QSpinBox* RestoreTimeout = nullptr;
    QComboBox* SecondaryDetector = nullptr;
    QSpinBox* SecondaryIgnoringTime = nullptr;
};

// "AlarmDetectorLoop": the traffic logger ("GetTrafficLoggerModules", not guarded: a failure stops the
// page), the lane, the distance window, the speed and weight limits, "RearLP" and "EnableHelperInfo".
class TQZAlarmDetectorLoopSettingsFrame : public TQZAlarmSystemCameraDetectorSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorLoopSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    IQZDataPtr GetEditedConfig() override;
    bool ResizesParentForm() const override { return false; }

    QComboBox* LoggerCombo = nullptr; // sorted by "DisplayName"; item data: the module GUID text
    QSpinBox* LaneEdit = nullptr;
    QSpinBox* MinDistanceEdit = nullptr;
    QSpinBox* MaxDistanceEdit = nullptr;
    QCheckBox* SpeedLimitCheck = nullptr;
    QSpinBox* SpeedLimitEdit = nullptr;
    QCheckBox* WeightLimitCheck = nullptr;
    QSpinBox* WeightLimitEdit = nullptr;
    QCheckBox* RearLPCheck = nullptr;
    QCheckBox* HelperInfoCheck = nullptr;
};

// "AlarmDetectorTCPEventReceiver": "Source".
class TQZAlarmDetectorTCPEventReceiverSettingsFrame : public TQZAlarmSystemCameraDetectorSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorTCPEventReceiverSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    IQZDataPtr GetEditedConfig() override;
    bool ResizesParentForm() const override { return false; }

    QLineEdit* SourceEdit = nullptr;
};

// "AlaramDetectorFaceTracker" (the servers' spelling): recognition speed, path selection, search levels,
// face size limits (hidden) and the stored masks, which are written back.
class TQZAlarmSystemFaceTrackerDetectorSettingsFrame : public TQZAlarmSystemCameraDetectorSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmSystemFaceTrackerDetectorSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    // The video control stops; the "dlg" stream is closed when the camera is known.
    ~TQZAlarmSystemFaceTrackerDetectorSettingsFrame() override;
    IQZDataPtr GetEditedConfig() override;
    // Asks "Are you sure to delete selected mask?" and deletes the selected figure on Yes.
    void DeleteSelectedMask();

    // The path choices (text, value), in combo order.
    struct TPathItem {
        const char* Text;
        int32_t Value;
    };
    static std::span<const TPathItem> PathItems();
    // The balloon of the search-level hint.
    static constexpr const char* kSearchLevelHintTitle = "Face sizes for search levels";
    static constexpr int kSearchLevelHintMs = 10000;
    static std::string SearchLevelHintText();
    // Selects the item of the kept path value (none when no item has it).
    void SetPathSelectionCombo();

    // The kept path value: the stored one until an item is chosen.
    int32_t PathValue = 0;
    std::shared_ptr<TQZBaseClientCamera> Camera; // nil: no video
    QCheckBox* ShowFrontalTimeCheck = nullptr;
    QCheckBox* LimitSpeedCheck = nullptr;
    QSpinBox* LimitSpeedFPSEdit = nullptr;
    QComboBox* PathCombo = nullptr;
    QSpinBox* SearchLevelMin = nullptr;
    QSpinBox* SearchLevelMax = nullptr;
    QSpinBox* FaceSizeMin = nullptr;
    QSpinBox* FaceSizeMax = nullptr;
    QLabel* SearchLevelHint = nullptr;
    // The camera's live picture with the masks on its paper (no drawing: stored masks are shown and written
    // back); no stream when the camera is unknown.
    TQZVideoMonitor* VideoMonitor = nullptr;
    QPushButton* DeleteButton = nullptr; // "Delete selected mask", hidden

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool m_streamOpen = false;
};
