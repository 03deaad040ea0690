#pragma once
// "Configure Motiondetector": the block motion detector ("AlarmDetectorMotion") of one of the maker's
// cameras. The dialog has no editor of its own: it hosts the alarm configuration's block motion page with the
// detector's stored configuration and turns what the page returns into a detector settings container.
#include <QDialog>
#include <functional>

#include "analytics/QZMotionDetectorCommon.h"
#include "foundation/QZGuid.h"

class QLabel;
class QPushButton;
class QStatusBar;
class QWidget;
class TQZAlarmDetectorMotionSettingsFrame;
class TQZBaseClientCamera;

inline constexpr const char* kBlockMotionDetectorClass = "AlarmDetectorMotion";

// The caller's "Apply" handler: saves the container.
using TQZBlockMotionApply = std::function<void(const IQZMotionDetectorSettingsPtr& settings)>;

class TQZBlockMotionDetectorForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZBlockMotionDetectorForm(QWidget* owner = nullptr);

    // True when closed with "OK"; settings is then a new container of class "AlarmDetectorMotion".
    bool Run(TQZBaseClientCamera* camera, const TGUID& detectorID, bool readOnly,
             IQZMotionDetectorSettingsPtr& settings, TQZBlockMotionApply onApply);
    // Stored settings without a camera may be edited ("OK" enabled without a camera).
    bool EditWithoutCamera = false;
    // The record the page is made for: {"CameraID" (with a camera), "DetectorID", "Parameters" {"Config"}}.
    IQZDataPtr BuildDefinitionRecord(TQZBaseClientCamera* camera, const TGUID& detectorID);
    // The given container takes the page's record, then the caller's handler runs. Failures are shown.
    void ApplyClick();

    TQZBlockMotionApply OnApply;
    IQZMotionDetectorSettingsPtr Settings;
    TQZAlarmDetectorMotionSettingsFrame* SettingsFrame = nullptr;
    IQZDataPtr DefinitionRecord;

    QLabel* Logo = nullptr;
    QWidget* Footer = nullptr;
    QPushButton *ApplyButton = nullptr, *OkButton = nullptr, *CancelButton = nullptr;
    QStatusBar* StatusBar = nullptr;
};

// Raises the unknown-camera-class error for a camera that is not of the maker's kind ("Quorvane"); otherwise
// runs the dialog. Without a camera "OK" and "Apply" stay disabled.
bool ConfigureBlockMotionDetectorDlgExecute(TQZBaseClientCamera* camera, const TGUID& detectorID,
                                            IQZMotionDetectorSettingsPtr& settings, bool readOnly,
                                            TQZBlockMotionApply onApply);
bool ConfigureQuorvaneBlockMotionDetectorDlgExecute(TQZBaseClientCamera* camera, const TGUID& detectorID,
                                                    IQZMotionDetectorSettingsPtr& settings, bool readOnly,
                                                    TQZBlockMotionApply onApply);
// The same dialog on stored settings that belong to no camera (a camera profile): "OK" is enabled, "Apply"
// stays disabled; true on "OK" with settings holding the edited container.
bool ConfigureBlockMotionSettingsDlgExecute(const TGUID& detectorID, IQZMotionDetectorSettingsPtr& settings);
// Files the dialog for the maker's monitoring and recording motion detectors (dialog codes 0 and 1): the
// camera's stored form becomes the container, the container's stored form is what is saved.
void RegisterBlockMotionDetectorDialog();
