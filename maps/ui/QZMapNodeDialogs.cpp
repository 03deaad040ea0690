/*
 * Builds the record of dialog calls that map node renderers open: five forms for changing a node,
 * the PTZ calibration form and the radar settings. The entries capture nothing and act on the
 * view, map and renderer handed to them at the call. One record can therefore serve different maps
 * and views.
 */
#include "maps/ui/QZMapNodeDialogs.h"

#include "maps/model/QZClientMapManager.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/nodes/QZMapNodeDetector.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/nodes/QZMapNodeRadarDetector.h"
#include "maps/ui/QZAddMapBuildingForm.h"
#include "maps/ui/QZAddMapLevelForm.h"
#include "maps/ui/QZAddMapSiteForm.h"
#include "maps/ui/QZCalibratePTZMapCameraForm.h"
#include "maps/ui/QZConfigureMapFrame.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "uikit/QZDialogs.h"

TQZMapDialogsPtr CreateMapNodeDialogs() {
    auto dialogs = std::make_shared<TQZMapDialogs>();
    dialogs->ModifyLevel = [](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                              const IQZMapNodeRendererPtr& renderer) {
        ExecuteModifyMapLevel(view, map, renderer);
    };
    dialogs->ModifyBuilding = [](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                                 const IQZMapNodeRendererPtr& renderer) {
        ExecuteModifyMapBuilding(view, map, renderer);
    };
    dialogs->ModifyLocation = [](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                                 const IQZMapNodeRendererPtr& renderer) {
        ExecuteModifyMapSite(view, map, renderer);
    };
    // Unlike the other modify entries, this one passes the form's result back to its caller.
    dialogs->ModifyCamera = [](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                               const IQZMapNodeRendererPtr& renderer) {
        return ExecuteModifyMapCamera(view, map, renderer);
    };
    dialogs->ModifyDetector = [](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                                 const IQZMapNodeRendererPtr& renderer) {
        // The manager is looked up when the dialog opens, not when the record is made. Without a
        // manager the form gets a null site connection.
        const TQZClientMapManagerPtr manager = ClientMapManager();
        ExecuteModifyMapDetector(view, map, manager ? manager->GetSiteConnection() : nullptr, renderer);
    };
    dialogs->CalibratePTZCamera = [](const std::shared_ptr<TQZMapNodePTZCameraRenderer>& renderer) {
        if (!renderer) return;
        // A standard exception from the calibration form ends here as a message, so the renderer
        // command that opened it returns normally.
        try {
            ExecuteCalibratePTZMapCamera(renderer->GetPTZNode());
        } catch (const std::exception& e) {
            ShowException(e);
        }
    };
    dialogs->RadarConfig = &ExecuteMapRadarConfigDialog;
    return dialogs;
}
