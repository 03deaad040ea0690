#include "maps/view/QZMapNodeRootRenderer.h"

#include <mutex>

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

void SetModifyLocationProc(TQZModifyLocationProc proc) {
    std::lock_guard lock(g_modifyLocationLock);
    g_modifyLocation = std::move(proc);
}

void InstallMapNodeRenderers() {
    SetMapNodeRendererFactory(mnrBase, [](const TQZMapNodePtr& node, const IQZMapNodeRendererHostPtr& view) {
        return CreateMapNodeRenderer(view, node);
    });
    SetMapNodeRendererFactory(mnrRoot, [](const TQZMapNodePtr& node, const IQZMapNodeRendererHostPtr& view) {
        return IQZMapNodeRendererPtr(TQZMapNodeRenderer::Create<TQZMapNodeRootRenderer>(view, node));
    });
    SetMapNodeRendererFactory(mnrSite, [](const TQZMapNodePtr& node, const IQZMapNodeRendererHostPtr& view) {
        return IQZMapNodeRendererPtr(TQZMapNodeRenderer::Create<TQZMapNodeSiteRenderer>(view, node));
    });
}
