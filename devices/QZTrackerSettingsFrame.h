#pragma once
// The tracker settings frame: the configuration of a camera's built-in object tracker, edited over the
// camera's live video with the tracker's own overlay (objects, OSD text, a chosen debug image). The mask
// areas are polygons on the video's drawing paper; the parameters sit on three tabs (a fourth, the
// calibration directions, is kept but never shown). What the tracker supports comes from the camera
// ("GetTrackerDescription"): the calibrated variants of following distance and moving factor are offered
// only when the tracker lists them. The frame reads and writes the configuration tree (the "Data" of the
// tracker's detector settings).
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analytics/QZTrackerInfo.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"
#include "video/core/QZImage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class TQZBaseClientCamera;
class TQZVideoMonitor;
class TQZPaperPoints;
class TQZPaperDirection;

// The frame's wait between opening the stream and asking for the tracker's information (100 ms). The
// default (empty) serves queued calls while it waits.
using TQZTrackerFrameWaitProc = std::function<void(int milliseconds)>;

class TQZTrackerSettingsFrame : public QWidget {
    Q_OBJECT
  public:
    // camera may be nil (a stored configuration is edited without video); context is kept for the host;
    // wait is the pause before the tracker's information is asked for (empty: the frame's own).
    TQZTrackerSettingsFrame(QWidget* owner, bool readOnly, IQZSiteConnectionPtr context,
                            TQZBaseClientCamera* camera, const IQZDataPtr& data,
                            const TQZTrackerFrameWaitProc& wait = {});
    ~TQZTrackerSettingsFrame() override;

    // Fills the controls and the paper; nothing for nil.
    void LoadFromQZData(const IQZDataPtr& data);
    // A new tree in the order of the table of keys.
    void SaveToQZData(IQZDataPtr& data);
    IQZDataPtr SaveToQZData() {
        IQZDataPtr data;
        SaveToQZData(data);
        return data;
    }
    // Clears the paper and loads an empty tree: every control takes its default.
    void RestoreDefaults();
    // What the camera's tracker supports: "ConfigureParameters" and the rows of "RulesToTracking".
    void LoadTrackerDescription(const IQZDataPtr& description);
    // The per-frame update of the tracker's information (the video control's image handler).
    void UpdateTracker(const IQZVideoFramePtr& frame);
    // The track bar's label by the naming rule: its name less the last eight characters, plus "Label".
    void UpdateTrackBarLabel(QSlider* bar);
    // The two calibration switches as a click runs them.
    void FollowingDistanceByCalibClick();
    void MovingFactorByCalibClick();
    // Draws the chosen debug image and the tracker's objects and OSD (the video control's paint handler).
    void PaintVideo(TQZDirectX* directX);

    // ---- controls ----
    TQZVideoMonitor* VideoMonitor = nullptr;
    QTabWidget* PageControl = nullptr;
    // Basic
    QCheckBox* EnableTrackerCheckBox = nullptr;
    QLabel* DebugInfoLabel = nullptr;
    QComboBox* ImageSelectCombo = nullptr;
    QSlider* MaxFollowingDistanceTrackBar = nullptr;
    QLabel *MaxFollowingDistanceLabel = nullptr, *MaxFollowingDistanceMin = nullptr,
           *MaxFollowingDistanceMax = nullptr;
    QCheckBox* SetFollowingDistanceByCalibCheckBox = nullptr;
    QSlider* FusionDistanceTrackBar = nullptr;
    QLabel *FusionDistanceLabel = nullptr, *FusionDistanceLabelMin = nullptr,
           *FusionDistanceLabelMax = nullptr;
    QSlider* BackgroundAutoSensitivityTrackBar = nullptr;
    QLabel* BackgroundAutoSensitivityLabel = nullptr;
    QCheckBox *AutoSensitivityCheckBox = nullptr, *EnableCategorisationCheckBox = nullptr;
    // Advanced
    QSlider* MinTimeToTrackFigureTrackBar = nullptr;
    QLabel* MinTimeToTrackFigureLabel = nullptr;
    QSlider* MovingFactorTrackFigureTrackBar = nullptr;
    QLabel *MovingFactorTrackFigureLabel = nullptr, *MovingFactorTrackFigureMin = nullptr,
           *MovingFactorTrackFigureMax = nullptr;
    QCheckBox* SetMovingFactorByCalibCheckBox = nullptr;
    QLineEdit* VehicleLimitEdit = nullptr;
    QLabel* VehicleLimetLabel = nullptr;
    QComboBox* TrackingResComboBox = nullptr;
    QListWidget* RulesToTrackingCheckListBox = nullptr;
    // Tolerance
    QCheckBox* LightChangeResetCheckBox = nullptr;
    QSlider* LightChangeSensitivityTrackbar = nullptr;
    QLabel *LightChangeSensitivityLabel = nullptr, *LightChangeSensitivityMin = nullptr,
           *LightChangeSensitivityMax = nullptr;
    QSlider* FilledAreaRatioTrackbar = nullptr;
    QLabel* FilledAreaRatioLabel = nullptr;
    // Calibrate (never shown)
    QSpinBox *DirLengthSpinEdit = nullptr, *ManualSelectSpinEdit = nullptr;
    QPushButton* DeleteSelectedDirButton = nullptr;
    // Control panel
    QWidget* ControlPanel = nullptr;
    QLabel* StatusLabel = nullptr;
    QPushButton* DeleteMaskButton = nullptr;
    QCheckBox *ShowInfosCheckBox = nullptr, *ShowOSDCheckBox = nullptr;

    // ---- state ----
    std::vector<IQZImagePtr> DebugImages;
    std::vector<std::string> DebugImageNames;
    IQZTrackerInfoPtr TrackerInfo;
    TQZBaseClientCamera* Camera = nullptr;
    IQZSiteConnectionPtr Context;
    bool ReadOnly = false;
    struct TDirection {
        int32_t Cm = 0;
        TQZPaperDirection* Figure = nullptr; // the paper's
    };
    std::vector<TDirection> Directions;
    std::map<std::string, std::string> RuleNames;
    std::vector<std::string> ConfigureParameters;
    int SelectedImage = 0;
    int SavedFollowingDistance = 30, SavedFusionDistance = 30, SavedMovingFactor = 2;

  private:
    void BuildControls();
    void SetFollowingMode(bool calibrated);
    void SetMovingFactorMode(bool calibrated);
    void UpdateLightChangeControls();
    void UpdateDirectionControls();
    void PaperSelect(TQZPaperPoints* figure);
    void FigureDrawn(TQZPaperPoints* figure);
    void DeleteSelectedDirection();
    void DrawDebugImage(TQZDirectX* directX);
    std::string ShownRuleName(const std::string& key) const;
    std::string RuleKey(const std::string& shown) const;
    bool m_loading = false;
    int m_debugTexture = -1;
};
