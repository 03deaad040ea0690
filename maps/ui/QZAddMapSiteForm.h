#pragma once
// The location dialog ("Create New Location", or "Modify Location" with the button "Modify" for an existing
// location) around the add-node frame: the location's display name, its pictures and its model. It closes
// with OK only when the pictures are all calibrated or all uncalibrated (a location may have none).
// Modifying writes the frame into the location (pictures stored, name, model, caption) and sends it with
// "UpdateNode".
#include <QDialog>

#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/ui/QZAddMapNodeBaseFrame.h"
#include "shell/display/QZPaneMaps.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The warning of a dialog whose pictures are calibrated in part.
inline constexpr const char* kMixedCalibrationWarning =
    "If you have one calibrated image, you must calibrate the others too.";

class TQZAddMapSiteForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZAddMapSiteForm(QWidget* parent = nullptr);

    void done(int result) override;

    TQZAddMapNodeBaseFrame* Frame = nullptr;
    QLineEdit* NodeNameEdit() const;
    QPushButton* OKButton() const { return OkButton; }
    QPushButton* CancelButton() const { return NoButton; }

  private:
    QLabel* LogoImage = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* NoButton = nullptr;
};

// The add form: the new location at (0, 0, 0) with the chosen model and name (not yet added nor sent) and
// the chosen pictures' renderers, their edited calibrations applied; false (both empty) on Cancel.
bool ExecuteAddMapSite(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map, TQZMapNodePtr& node,
                       TQZMapImageRendererArray& images);
// Runs the modify form over the location behind renderer; true when it ended with "Modify" and the location
// was sent (false on Cancel, for a node that is not a location, or when storing or the server failed).
bool ExecuteModifyMapSite(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                          const IQZMapNodeRendererPtr& renderer);
