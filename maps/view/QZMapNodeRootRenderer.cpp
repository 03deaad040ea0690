/*
 * Connects the node model to the view by registering a factory for three renderer kinds, and gives
 * two of them their own behaviour: a fixed caption for the root and a dialog for sites.
 */
#include "maps/view/QZMapNodeRootRenderer.h"

#include <utility>

#include "maps/model/QZMap.h"

std::string TQZMapNodeRootRenderer::GetCaption() const {
    return "Locations";
}

// The modify-location dialog ("Modify Location", button "Modify") of the shown map's dialogs; nothing opens
// while the map has none.
void TQZMapNodeSiteRenderer::ShowProperties() {
    const IQZMapPtr map = MapRenderer ? MapRenderer->GetMap() : nullptr;
    const TQZMapDialogsPtr dialogs = MapDialogsOf(map);
    // The dialog receives a shared pointer to this renderer, so the renderer must already be owned
    // by a shared_ptr, as Create arranges.
    if (dialogs && dialogs->ModifyLocation) dialogs->ModifyLocation(MapRenderer, map, shared_from_this());
}

TQZUndoProc InstallMapNodeRenderers() {
    TQZUndoList undo;
    undo.SetAt(&SetMapNodeRendererFactory, mnrBase,
               [](const TQZMapNodePtr& node, const IQZMapNodeRendererHostPtr& view) {
                   // The model hands over the node first while the renderer functions take the
                   // view first, so each factory swaps the two.
                   return CreateMapNodeRenderer(view, node);
               });
    undo.SetAt(&SetMapNodeRendererFactory, mnrRoot,
               [](const TQZMapNodePtr& node, const IQZMapNodeRendererHostPtr& view) {
                   return IQZMapNodeRendererPtr(
                       TQZMapNodeRenderer::Create<TQZMapNodeRootRenderer>(view, node));
               });
    undo.SetAt(&SetMapNodeRendererFactory, mnrSite,
               [](const TQZMapNodePtr& node, const IQZMapNodeRendererHostPtr& view) {
                   return IQZMapNodeRendererPtr(
                       TQZMapNodeRenderer::Create<TQZMapNodeSiteRenderer>(view, node));
               });
    return undo.Release();
}
