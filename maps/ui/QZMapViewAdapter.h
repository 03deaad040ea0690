#pragma once
// The map view as pages outside maps/ drive it through their own view interfaces: one call to show a map at a
// node, the current map and node, a node's renderer and making it current, and the eye. The pages hold the
// map and node by their shell interfaces; this adapter turns them into the view's own classes (a map or node
// of another class is shown as none and has no renderer). UI thread only.
#include <memory>

#include "maps/model/QZMap.h"
#include "maps/view/QZMapRenderer.h"

class QWidget;
class TQZDirectX;

class TQZMapViewAdapter {
  public:
    explicit TQZMapViewAdapter(TQZMapRendererPtr view) : View(std::move(view)) {}
    // Shows the map at the node (nil or a node of another class: the map's root); a nil map shows none.
    void ShowMap(const TQZMapPtr& map, const IQZMapNodePtr& node);
    IQZMapPtr GetMap() const { return View->GetMap(); }
    IQZMapNodePtr GetCurrentNode() const { return View->GetCurrentNode(); }
    // Nil when the node is not drawn in the view.
    IQZMapNodeRendererPtr FindNodeRenderer(const IQZMapNodePtr& node) const;
    void SetCurrentNodeRenderer(const IQZMapNodeRendererPtr& renderer) {
        View->SetCurrentNodeRenderer(renderer);
    }
    // Places the eye and redraws.
    void SetCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& target);
    const TQZMapRendererPtr& GetView() const { return View; }

  private:
    TQZMapRendererPtr View;
};
using TQZMapViewAdapterPtr = std::shared_ptr<TQZMapViewAdapter>;

// A new map view on the parent wrapped in an adapter (the view closes with its parent; nothing is told on
// close); nil when no view can be made.
TQZMapViewAdapterPtr CreateMapViewAdapter(QWidget* parent, TQZDirectX* directX, const TQZFloatRect& rect);
// Shows no map on the adapter's view and lets go of the adapter's reference to it.
void ReleaseMapViewAdapter(const TQZMapViewAdapterPtr& adapter);
