#pragma once
// The level dialog ("Add New Level", or "Modify Level" with the button "Modify" for an existing level) around
// the level frame: the level's display name and pictures (no model) and its floor number, shown but never
// editable. It closes with OK only with at least one picture, all calibrated or all uncalibrated. Modifying
// writes the floor number, then the frame (pictures, name, caption) into the level and sends it.
#include <QDialog>

#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/ui/QZAddMapNodeBaseFrame.h"
#include "shell/display/QZPaneMaps.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The add-node frame with the floor number.
class TQZAddMapNodeLevelFrame : public TQZAddMapNodeBaseFrame {
    Q_OBJECT
  public:
    explicit TQZAddMapNodeLevelFrame(QWidget* parent = nullptr);
    // The floor number, then the base load.
    void LoadFromNode(const IQZMapNodeRendererPtr& renderer) override;
    // The floor number, then the base apply.
    bool SaveToNode(const IQZMapNodeRendererPtr& renderer) override;

    QSpinBox* FloorNumSpinEdit = nullptr;
};

class TQZAddMapLevelForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZAddMapLevelForm(QWidget* parent = nullptr);

    void done(int result) override;

    TQZAddMapNodeLevelFrame* Frame = nullptr;
    QLineEdit* NodeNameEdit() const;
    QSpinBox* FloorNumSpinEdit() const { return Frame->FloorNumSpinEdit; }
    QPushButton* OKButton() const { return OkButton; }
    QPushButton* CancelButton() const { return NoButton; }

  private:
    QLabel* LogoImage = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* NoButton = nullptr;
};

// The add form for the floor number given (the building's number of levels): the new level at (0, 0, 0)
// with that number (not yet added nor sent) and its pictures (their edited calibrations applied); false (both
// empty) on Cancel.
bool ExecuteAddMapLevel(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map, int32_t floorNumber,
                        TQZMapImageRendererArray& images, TQZMapNodePtr& node);
// Runs the modify form over the level behind renderer; true when it ended with "Modify" and the level was
// sent (false on Cancel, for a node that is not a level, or when storing or the server failed).
bool ExecuteModifyMapLevel(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                           const IQZMapNodeRendererPtr& renderer);
