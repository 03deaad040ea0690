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
    return MakeModule({.Name = "maps",
                       .Requires = {"shell", "analytics", "devices"},
                       .Install =
                           [](TQZModuleSlots& moduleSlots) {
                               // The client map manager, made on every connect (session hooks), with the
                               // dialogs its maps' views open; the panes find their maps in it.
                               moduleSlots.UndoOnStop(InstallClientMapManager(CreateMapNodeDialogs()));
                               moduleSlots.UndoOnStop(InstallMapNodeCamera()); // camera nodes, by kind
                               moduleSlots.UndoOnStop(InstallMapProjectors()); // the cameras' tracked figures
                               moduleSlots.UndoOnStop(InstallMapNodeFloor());  // buildings and their levels
                               moduleSlots.UndoOnStop(InstallMapNodeDetector()); // detector nodes (radar)
                               // The node renderers and the panes' map views.
                               moduleSlots.UndoOnStop(InstallMapRenderer());
                               moduleSlots.SetFactory(&TQZMainFormFactories::MapsTree,
                                                      [] { return std::make_shared<TQZShellMapsTree>(); });
                               // The map editor page of the control centre.
                               moduleSlots.SetControlCenterPage(
                                   crsConfigureMap, [](IQZControlCenter& centre) {
                                       RegisterQZConfigureMapControlCenterItem(centre);
                                   });
                           },
                       // The client map manager goes with the module: once its slots are back, the
                       // disconnect of the shell's shutdown no longer reaches the map manager's hook.
                       .Shutdown = [] { DoneClientMapManager(); }});
}
