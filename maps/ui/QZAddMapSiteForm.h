#pragma once
// The location dialog ("Create New Location", or "Modify Location" with the button "Modify" for an existing
// location): the location's display name. Modifying writes the name into the location, refreshes the
// renderer's caption and sends the location with the client map manager's "UpdateNode".
#include <QDialog>

#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/store/QZMapImageRenderer.h"
#include "shell/QZPaneMaps.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TQZAddMapSiteForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZAddMapSiteForm(QWidget* parent = nullptr);

    QLineEdit* NodeNameEdit() const { return NameEdit; }
    QPushButton* OKButton() const { return OkButton; }
    QPushButton* CancelButton() const { return NoButton; }

  private:
    QLabel* LogoImage = nullptr;
    QLineEdit* NameEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* NoButton = nullptr;
};

// Runs the modify form over the location behind renderer; true when it ended with "Modify" and the location
// was sent (false on Cancel, for a node that is not a location, or when the server refused the change).
bool ExecuteModifyMapSite(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                          const IQZMapNodeRendererPtr& renderer);
// Runs the form to create a location: a new location (position (0, 0, 0), no model) with the name typed,
// not yet in any parent and not sent; images: the pictures chosen (none yet: the form has no picture list).
// False on Cancel (node nil, images empty).
bool ExecuteAddMapSite(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map, TQZMapNodePtr& node,
                       TQZMapImageRendererArray& images);
