#pragma once
// The building dialog ("Create New Building", or "Modify Building" with the button "Modify" for an existing
// building) around the building frame: the building's display name and model, and its first floor's name and
// pictures. It closes with OK only with at least one picture. Modifying writes the pictures and the name into
// the first floor (when the building has one) and sends it, then the building's model and name, and sends it.
#include <QDialog>

#include <string>

#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/ui/QZAddMapNodeBaseFrame.h"
#include "shell/display/QZPaneMaps.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The add-node frame with the first floor's name; its pictures are the first floor's.
class TQZAddMapNodeBuildingFrame : public TQZAddMapNodeBaseFrame {
    Q_OBJECT
  public:
    explicit TQZAddMapNodeBuildingFrame(QWidget* parent = nullptr);
    // The building's model and name; the first floor's name and pictures (renderer: the building's).
    void LoadFromNode(const IQZMapNodeRendererPtr& renderer) override;
    // The first floor first (pictures, name, caption, "UpdateNode"), then the building (model, name, caption,
    // "UpdateNode"); false without a building node or when a step failed.
    bool SaveToNode(const IQZMapNodeRendererPtr& renderer) override;

    QLineEdit* FirstFloorNameEdit = nullptr;
};

class TQZAddMapBuildingForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZAddMapBuildingForm(QWidget* parent = nullptr);

    void done(int result) override;

    TQZAddMapNodeBuildingFrame* Frame = nullptr;
    QLineEdit* NodeNameEdit() const;
    QLineEdit* FirstFloorNameEdit() const { return Frame->FirstFloorNameEdit; }
    QPushButton* OKButton() const { return OkButton; }
    QPushButton* CancelButton() const { return NoButton; }

  private:
    QLabel* LogoImage = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* NoButton = nullptr;
};

// The add form: the new building at (0, 0, 0) (not yet added nor sent), its first floor's name and the
// first floor's pictures (their edited calibrations applied); false (all empty) on Cancel.
bool ExecuteAddMapBuilding(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map, TQZMapNodePtr& node,
                           std::string& firstFloorName, TQZMapImageRendererArray& images);
// Runs the modify form over the building behind renderer; true when it ended with "Modify" and every node
// it changed was sent (false on Cancel, for a node that is not a building, or when storing or the server
// failed).
bool ExecuteModifyMapBuilding(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                              const IQZMapNodeRendererPtr& renderer);
