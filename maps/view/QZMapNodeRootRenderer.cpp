#include "maps/view/QZMapNodeRootRenderer.h"

#include <mutex>
#include <utility>

namespace {
std::mutex g_modifyLocationLock;
TQZModifyLocationProc g_modifyLocation;
} // namespace

std::string TQZMapNodeRootRenderer::GetCaption() const {
    return "Locations";
}

void TQZMapNodeSiteRenderer::ShowProperties() {
    TQZModifyLocationProc proc;
    {
        std::lock_guard lock(g_modifyLocationLock);
        proc = g_modifyLocation;
    }
    if (proc) proc(MapRenderer, MapRenderer ? MapRenderer->GetMap() : nullptr, shared_from_this());
}

TQZModifyLocationProc SetModifyLocationProc(TQZModifyLocationProc proc) {
    std::lock_guard lock(g_modifyLocationLock);
    return std::exchange(g_modifyLocation, std::move(proc));
}

TQZUndoProc InstallMapNodeRenderers() {
    TQZUndoList undo;
    undo.SetAt(&SetMapNodeRendererFactory, mnrBase,
               [](const TQZMapNodePtr& node, const IQZMapNodeRendererHostPtr& view) {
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
