#pragma once
// The level dialog ("Add New Level", or "Modify Level" with the button "Modify" for an existing level): the
// level's display name and its floor number, shown but never editable. Modifying writes the name into the
// level, refreshes the renderer's caption and sends the level with the client map manager's "UpdateNode".
#include <QDialog>

#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/store/QZMapImageRenderer.h"
#include "shell/QZPaneMaps.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TQZAddMapLevelForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZAddMapLevelForm(QWidget* parent = nullptr);

    QLineEdit* NodeNameEdit() const { return NameEdit; }
    QSpinBox* FloorNumSpinEdit() const { return FloorNumEdit; }
    QPushButton* OKButton() const { return OkButton; }
    QPushButton* CancelButton() const { return NoButton; }

  private:
    QLabel* LogoImage = nullptr;
    QLineEdit* NameEdit = nullptr;
    QSpinBox* FloorNumEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* NoButton = nullptr;
};

// Runs the modify form over the level behind renderer; true when it ended with "Modify" and the level was
// sent (false on Cancel, for a node that is not a level, or when the server refused the change).
bool ExecuteModifyMapLevel(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                           const IQZMapNodeRendererPtr& renderer);
// Runs the form to add a level numbered floorNum (shown, not editable): a new level (position (0, 0, 0)) with
// the name typed and that FloorNum, not yet in any parent and not sent; images: its pictures (none yet: the
// form has no picture list). False on Cancel (outputs empty).
bool ExecuteAddMapLevel(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map, int32_t floorNum,
                        TQZMapImageRendererArray& images, TQZMapNodePtr& node);
