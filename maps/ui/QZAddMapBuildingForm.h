#pragma once
// The building dialog ("Create New Building", or "Modify Building" with the button "Modify" for an existing
// building): the building's display name and its first floor's name. Modifying renames the first floor (when
// the building has one) and the building, refreshes both captions and sends both with "UpdateNode".
#include <QDialog>

#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/store/QZMapImageRenderer.h"
#include "shell/QZPaneMaps.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TQZAddMapBuildingForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZAddMapBuildingForm(QWidget* parent = nullptr);

    QLineEdit* NodeNameEdit() const { return NameEdit; }
    QLineEdit* FirstFloorNameEdit() const { return FloorNameEdit; }
    QPushButton* OKButton() const { return OkButton; }
    QPushButton* CancelButton() const { return NoButton; }

  private:
    QLabel* LogoImage = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* FloorNameEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* NoButton = nullptr;
};

// Runs the modify form over the building behind renderer; true when it ended with "Modify" and every node
// it changed was sent (false on Cancel, for a node that is not a building, or when the server refused).
bool ExecuteModifyMapBuilding(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                              const IQZMapNodeRendererPtr& renderer);
// Runs the form to create a building: a new building (position (0, 0, 0), no model) with the name typed, not
// yet in any parent and not sent; firstFloorName: the first floor's name; images: its pictures (none yet: the
// form has no picture list). False on Cancel (outputs empty).
bool ExecuteAddMapBuilding(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map, TQZMapNodePtr& node,
                           std::string& firstFloorName, TQZMapImageRendererArray& images);
