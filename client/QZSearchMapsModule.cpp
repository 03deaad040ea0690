/*
 * Gives the event search its menu, playback and maps by installing callbacks that it calls without
 * linking their code. Making the module installs nothing; that happens when Install runs. The
 * results of all three install calls go to UndoOnStop, so each hook is tied to the module's stop.
 */
#include "client/QZSearchMapsModule.h"

#include "maps/model/QZClientMapManager.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/ui/QZMapViewAdapter.h"
#include "maps/view/FastMenu.h"
#include "playback/QZClientPlaybackMgr.h"
#include "search/QZMovementPathMaps.h"
#include "search/QZThumbnailServices.h"
#include "video/QZFastZoom.h" // TQZScreenPanel, the widget the map view is made on

IQZModulePtr CreateSearchMapsModule() {
    // The registry starts the required modules first and stops them after this one, so the hooks
    // are installed only once both sides have started.
    return MakeModule({.Name = "search-maps",
                       .Requires = {"shell", "search", "maps", "playback"},
                       .Install = [](TQZModuleSlots& moduleSlots) {
                           // The event-image browser's menu and playback.
                           moduleSlots.UndoOnStop(
                               InstallThumbnailServices<TFastMenu>(&CreatePlaybackManager));
                           // The Movement Path page's maps and projections, and its map view.
                           moduleSlots.UndoOnStop(InstallMovementPathMaps<TQZMapNodeCamera>(
                               [] {
                                   // The manager is asked for at each call, not captured at
                                   // install; while there is none, the page gets a count of 0.
                                   const auto maps = ClientMapManager();
                                   return maps ? maps->GetMapCount() : 0;
                               },
                               [](int32_t index) -> IQZMapPtr {
                                   const auto maps = ClientMapManager();
                                   return maps ? maps->GetMap(index) : nullptr;
                               }));
                           // The two callbacks are a pair: a view made by the first is given back
                           // through the second.
                           moduleSlots.UndoOnStop(InstallMovementPathMapView<TQZMapViewAdapterPtr, TQZMapPtr>(
                               [](TQZScreenPanel* panel, TQZDirectX* directX, const TQZFloatRect& rect) {
                                   return CreateMapViewAdapter(panel, directX, rect);
                               },
                               [](const TQZMapViewAdapterPtr& view) { ReleaseMapViewAdapter(view); }));
                       }});
}
