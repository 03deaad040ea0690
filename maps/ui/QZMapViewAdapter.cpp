/*
 * Forwards calls from pages that know maps and nodes by their interfaces to the map view, casting
 * nodes to the view's own class on the way.
 */
#include "maps/ui/QZMapViewAdapter.h"

#include "maps/model/QZMapNode.h"

void TQZMapViewAdapter::ShowMap(const TQZMapPtr& map, const IQZMapNodePtr& node) {
    // With a null map the node is dropped too, so the view is never given a node without its map.
    View->SetMap(map, map ? std::dynamic_pointer_cast<TQZMapNode>(node) : nullptr);
}

IQZMapNodeRendererPtr TQZMapViewAdapter::FindNodeRenderer(const IQZMapNodePtr& node) const {
    TQZMapNodePtr mapNode = std::dynamic_pointer_cast<TQZMapNode>(node);
    // A failed cast gives null here, so the view is not asked about a foreign node.
    return mapNode ? View->FindNodeRenderer(mapNode) : nullptr;
}

void TQZMapViewAdapter::SetCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& target) {
    View->SetCamera(eye, target);
    View->Invalidate();
}

TQZMapViewAdapterPtr CreateMapViewAdapter(QWidget* parent, TQZDirectX* directX, const TQZFloatRect& rect) {
    TQZMapRendererPtr view = CreateMapRenderer(parent, directX, rect, nullptr);
    return view ? std::make_shared<TQZMapViewAdapter>(std::move(view)) : nullptr;
}

void ReleaseMapViewAdapter(const TQZMapViewAdapterPtr& adapter) {
    if (!adapter) return;
    TQZMapRendererPtr view = adapter->GetView();
    ReleaseMapRenderer(view);
}
