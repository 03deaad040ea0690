#include "maps/ui/QZMapNodeDialogs.h"

#include "maps/model/QZClientMapManager.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/nodes/QZMapNodeRadarDetector.h"
#include "maps/ui/QZAddMapBuildingForm.h"
#include "maps/ui/QZAddMapLevelForm.h"
#include "maps/ui/QZAddMapSiteForm.h"
#include "maps/view/QZMapNodeRootRenderer.h"

void InstallMapNodeDialogs() {
    SetModifyMapLevelProc([](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                             const IQZMapNodeRendererPtr& renderer) { ExecuteModifyMapLevel(view, map, renderer); });
    SetModifyMapBuildingProc([](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                                const IQZMapNodeRendererPtr& renderer) {
        ExecuteModifyMapBuilding(view, map, renderer);
    });
    SetModifyLocationProc([](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                             const IQZMapNodeRendererPtr& renderer) { ExecuteModifyMapSite(view, map, renderer); });
    SetModifyMapCameraProc([](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                              const IQZMapNodeRendererPtr& renderer) { ExecuteModifyMapCamera(view, map, renderer); });
    SetModifyMapDetectorProc([](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                                const IQZMapNodeRendererPtr& renderer) {
        const TQZClientMapManagerPtr manager = ClientMapManager();
        ExecuteModifyMapDetector(view, map, manager ? manager->GetSiteConnection() : nullptr, renderer);
    });
}
