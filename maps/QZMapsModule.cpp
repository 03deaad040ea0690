#include "maps/QZMapsModule.h"

#include "maps/model/QZClientMapManager.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/nodes/QZMapNodeDetector.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/nodes/QZMapProjectors.h"
#include "maps/ui/QZConfigureMapControlCenterItem.h"
#include "maps/ui/QZMapNodeDialogs.h"
#include "maps/ui/QZMapsVSTFrm.h"
#include "maps/view/QZMapRenderer.h"

IQZModulePtr CreateMapsModule() {
    return MakeModule({.Name = "maps", .Install = [](TQZModuleSlots& moduleSlots) {
                           // The client map manager, made on every connect; the panes find their maps in it.
                           moduleSlots.AddSessionHooks(
                               {[](const IQZSiteConnectionPtr& primary) { InitClientMapManager(primary); },
                                [] { DoneClientMapManager(); }});
                           moduleSlots.SetPaneMapService(
                               &TQZPaneMapServices::FindMap, [](const TGUID& mapID) -> IQZMapPtr {
                                   const TQZClientMapManagerPtr manager = ClientMapManager();
                                   return manager ? manager->FindMap(mapID) : nullptr;
                               });
                           InstallMapNodeCamera();   // camera nodes, by the camera registry's kinds
                           InstallMapProjectors();   // tracked figures of the map cameras' analytics
                           InstallMapNodeFloor();    // buildings and their levels
                           InstallMapNodeDetector(); // detector nodes (radar)
                           // The panes' map views and the node renderers.
                           moduleSlots.KeepPaneMapServices();
                           InstallMapRenderer();
                           moduleSlots.SetFactory(&TQZMainFormFactories::MapsTree,
                                                  [] { return std::make_shared<TQZShellMapsTree>(); });
                           InstallMapNodeDialogs(); // what the map views' properties commands open
                           // The map editor page of the control centre.
                           moduleSlots.SetControlCenterPage(crsConfigureMap, [](IQZControlCenter& centre) {
                               RegisterQZConfigureMapControlCenterItem(centre);
                           });
                       }});
}
