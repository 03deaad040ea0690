#pragma once
// The detector dialog "Add Detector To Map" (the modify form keeps the caption and the button "Add"): the
// alarm detector chosen from the site's detectors that maps show ("Detectors", the active tab) and the
// detector's 3D model ("Model"). The "Settings" tab of the add-node frame is hidden. "Add" is enabled by a
// mouse press on the list while a row is selected (and disabled by one while none is); keys do not change it.
//
// The detectors offered are the client map manager's map detector IDs, each looked up in the site's alarm
// manager, unknown ones skipped (GetMapDetectors); the caller may give a source of its own (tests).
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "comm/QZSiteConnection.h"
#include "maps/nodes/QZMapNodeDetector.h"
#include "maps/ui/QZAddMapNodeBaseFrame.h"
#include "shell/display/QZPaneMaps.h"

class QListWidget;
class QPushButton;

// A detector the dialog offers.
struct TQZMapDetectorChoice {
    TGUID ID{};
    std::string DisplayName;
    std::string ClassName;
};
// The detectors a dialog offers for a site (tests give their own; the default is GetMapDetectors).
using TQZMapDetectorSource =
    std::function<std::vector<TQZMapDetectorChoice>(const IQZSiteConnectionPtr& site)>;
// The site's detectors of the classes maps show, through the client map manager.
std::vector<TQZMapDetectorChoice> GetMapDetectors(const IQZSiteConnectionPtr& site);

class TQZAddMapNodeDetectorFrame : public TQZAddMapNodeBaseFrame {
    Q_OBJECT
  public:
    explicit TQZAddMapNodeDetectorFrame(QWidget* parent = nullptr);

    using TQZAddMapNodeBaseFrame::Init;
    // The base frame with the detector models; the "Settings" tab hidden, the "Detectors" tab active.
    void Init(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map);
    // The site's detectors into the list, from source (empty: GetMapDetectors).
    void Fill(const IQZSiteConnectionPtr& site, const TQZMapDetectorSource& source = {});
    // The detector of the selected row; nil when none.
    const TQZMapDetectorChoice* GetSelectedDetector() const;
    // The node's model selected (when listed) and its detector's row made current; the display name kept.
    void LoadFromNode(const IQZMapNodeRendererPtr& renderer) override;
    // The node's detector := the selected one (none: the null GUID and no class), then the base apply with
    // the node's own display name.
    bool SaveToNode(const IQZMapNodeRendererPtr& renderer) override;

    QWidget* DetectorsTab = nullptr;
    QListWidget* DetectorListBox = nullptr;
    std::vector<TQZMapDetectorChoice> Detectors;
    // Called after each mouse press on the list with whether a row is selected.
    std::function<void(bool selected)> OnListPressed;
};

class TQZAddMapDetectorForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZAddMapDetectorForm(QWidget* parent = nullptr);

    TQZAddMapNodeDetectorFrame* Frame = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

// The detector dialog in its add form over the site's detectors: the new detector node (not yet added to a
// parent nor sent), or false (node := nil) when cancelled. A detector of a class maps do not show raises
// EQZMapNodeError "Invalid type of detector!".
// The detectors listed come from detectors (empty: GetMapDetectors), the models from thumbnails (empty: the
// client map manager's).
bool ExecuteAddMapDetector(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                           const IQZSiteConnectionPtr& site, TQZMapNodePtr& node,
                           const TQZMapDetectorSource& detectors = {},
                           TQZAddMapNodeBaseFrame::TThumbnailSource thumbnails = {});
// The modify form over the detector node behind renderer: changed in place and sent with "UpdateNode"; false
// without a site connection, on Cancel, for a node that is no detector, or when the server refused. Outside
// an editing view a user without "AllAccess/Map/Change" sees the form disabled and nothing changes.
bool ExecuteModifyMapDetector(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                              const IQZSiteConnectionPtr& site, const IQZMapNodeRendererPtr& renderer,
                              const TQZMapDetectorSource& detectors = {},
                              TQZAddMapNodeBaseFrame::TThumbnailSource thumbnails = {});
