#pragma once
// "Configure Tracker": the modal dialog around the tracker settings frame, for one of the maker's cameras or
// without a camera (a stored configuration). It takes and gives back the tracker's detector settings
// container and can apply the edited configuration to the camera without closing.
#include <QDialog>
#include <functional>

#include "analytics/QZMotionDetectorCommon.h"
#include "comm/QZSiteConnection.h"

class QPushButton;
class QLabel;
class TQZBaseClientCamera;
class TQZTrackerSettingsFrame;

using TQZTrackerApplyEvent = std::function<void(const IQZMotionDetectorSettingsPtr& settings)>;

class TQZConfigureTrackerForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZConfigureTrackerForm(QWidget* owner = nullptr);

    void ApplyClick();
    void RestoreDefaultsClick();

    QLabel* LogoImage = nullptr;
    QWidget* Footer = nullptr;
    QPushButton *ApplyButton = nullptr, *OKButton = nullptr, *CancelButton = nullptr,
                *RestoreDefaultsButton = nullptr;
    IQZMotionDetectorSettingsPtr Settings;
    TQZTrackerApplyEvent OnApply;
    TQZTrackerSettingsFrame* Frame = nullptr;
};

// How the dialog runs: the modal run (empty: exec; tests press its buttons there) and the frame's wait before
// the tracker's information (empty: the frame's own).
struct TQZConfigureTrackerRun {
    std::function<int(TQZConfigureTrackerForm& form)> Run;
    std::function<void(int milliseconds)> Wait;
};

// With a camera of another device class: "Unknown camera class (%s). (Source: ConfigureTrackerExecute())".
// Otherwise (and without a camera) ConfigureQuorvaneTrackerExecute.
bool ConfigureTrackerExecute(TQZBaseClientCamera* camera, IQZMotionDetectorSettingsPtr& settings,
                             IQZSiteConnectionPtr context, bool readOnly, TQZTrackerApplyEvent onApply,
                             const TQZConfigureTrackerRun& run = {});
// True when closed with OK; settings then holds a new "Tracker" container with the edited tree. Otherwise the
// caller's container is left as it is (an "Apply" has changed its tree in place).
bool ConfigureQuorvaneTrackerExecute(TQZBaseClientCamera* camera, IQZMotionDetectorSettingsPtr& settings,
                                     IQZSiteConnectionPtr context, bool readOnly,
                                     TQZTrackerApplyEvent onApply, const TQZConfigureTrackerRun& run = {});

// Files the dialog for the maker's cameras (dialog code 2), run as given.
void RegisterConfigureTrackerDialog(TQZConfigureTrackerRun run = {});
