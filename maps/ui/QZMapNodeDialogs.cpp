#include "maps/ui/QZMapNodeDialogs.h"

#include "maps/model/QZClientMapManager.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/nodes/QZMapNodeRadarDetector.h"
#include "maps/ui/QZAddMapBuildingForm.h"
#include "maps/ui/QZAddMapLevelForm.h"
#include "maps/ui/QZAddMapSiteForm.h"
#include "maps/ui/QZCalibratePTZMapCameraForm.h"
#include "maps/ui/QZConfigureMapFrame.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "uikit/QZDialogs.h"

TQZUndoProc InstallMapNodeDialogs() {
    TQZUndoList undo;
    undo.Set(&SetModifyMapLevelProc,
             [](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                const IQZMapNodeRendererPtr& renderer) { ExecuteModifyMapLevel(view, map, renderer); });
    undo.Set(&SetModifyMapBuildingProc,
             [](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                const IQZMapNodeRendererPtr& renderer) { ExecuteModifyMapBuilding(view, map, renderer); });
    undo.Set(&SetModifyLocationProc,
             [](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                const IQZMapNodeRendererPtr& renderer) { ExecuteModifyMapSite(view, map, renderer); });
    undo.Set(&SetModifyMapCameraProc, [](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                                         const IQZMapNodeRendererPtr& renderer) {
        return ExecuteModifyMapCamera(view, map, renderer);
    });
    undo.Set(&SetModifyMapDetectorProc, [](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                                           const IQZMapNodeRendererPtr& renderer) {
        const TQZClientMapManagerPtr manager = ClientMapManager();
        ExecuteModifyMapDetector(view, map, manager ? manager->GetSiteConnection() : nullptr, renderer);
    });
    // The PTZ camera's "calib" item.
    undo.Set(&SetCalibratePTZMapCameraProc, [](const std::shared_ptr<TQZMapNodePTZCameraRenderer>& renderer) {
        if (!renderer) return;
        try {
            ExecuteCalibratePTZMapCamera(renderer->GetPTZNode());
        } catch (const std::exception& e) {
            ShowException(e);
        }
    });
    // The map editor page's camera and detector add dialogs.
    undo.Keep(&ConfigureMapDialogs, &SetConfigureMapDialogs);
    TQZConfigureMapDialogs dialogs = ConfigureMapDialogs();
    dialogs.AddCamera = [](const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map, TQZMapNodePtr& node) {
        return ExecuteAddMapCamera(view, map, node);
    };
    dialogs.AddDetector = [](const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map,
                             const IQZSiteConnectionPtr& site,
                             TQZMapNodePtr& node) { return ExecuteAddMapDetector(view, map, site, node); };
    SetConfigureMapDialogs(dialogs);
    return undo.Release();
}
