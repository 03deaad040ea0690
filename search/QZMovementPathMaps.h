#pragma once
// What the movement-path page needs of the site maps: the primary site's maps, a map view on a panel, and a
// camera node's projection (the texture it projects instead of its live image, and whether it does). Event
// search does not link maps/, so the program's "search-maps" module installs these at start-up
// (InstallMovementPathMaps, InstallMovementPathMapView) and takes them back when it stops; until then the
// site has no maps for the page and no map tab is offered. Tests install their own.
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/QZUndo.h"
#include "shell/display/QZPaneMaps.h"

class TQZDirectX;
class TQZScreenPanel;

// A map view as the page drives it.
class IQZMovementPathMapView {
  public:
    virtual ~IQZMovementPathMapView() = default;
    // Shows the map, opening at the node when given.
    virtual void ShowMap(const IQZMapPtr& map, const IQZMapNodePtr& node) = 0;
    // Each nil when none.
    virtual IQZMapPtr GetMap() = 0;
    virtual IQZMapNodePtr GetCurrentNode() = 0;
    // Switches the view to the level the node holds (a floor, a building); false when the view has nothing
    // drawn for that node.
    virtual bool ShowNodeLevel(const IQZMapNodePtr& node) = 0;
    // The view's camera; the view redraws.
    virtual void SetCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& target) = 0;
};
using IQZMovementPathMapViewPtr = std::shared_ptr<IQZMovementPathMapView>;

struct TQZMovementPathMapServices {
    // The maps loaded for the primary site.
    std::function<int32_t()> GetMapCount;
    // Nil for an index out of range.
    std::function<IQZMapPtr(int32_t index)> GetMap;
    // A map view on the panel; nil when none can be made.
    std::function<IQZMovementPathMapViewPtr(TQZScreenPanel* panel, TQZDirectX* directX,
                                            const TQZFloatRect& rect)>
        CreateMapView;
    std::function<void(const IQZMovementPathMapViewPtr& view)> ReleaseMapView;
    // Sets a camera node's projected texture (-1: none) and whether it is projected; the node's other
    // settings stay. Nothing for a node that is no camera node.
    std::function<void(const IQZMapNodePtr& node, int32_t texture, bool enabled)> SetNodeProjection;
};

const TQZMovementPathMapServices& MovementPathMapServices();
// Empty members stand for: no maps, no view, nothing projected.
void SetMovementPathMapServices(TQZMovementPathMapServices services);

// The program's installation over the real classes (this header names none of them): TCameraNode is the map
// camera node class with GetSettings/SetSettings whose settings carry OverrideTexture and OverrideOn;
// getMapCount and getMap reach the client map manager. The map view's maker is kept as installed. The
// returned procedure puts the three entries it replaced back and leaves the others as they are then.
template <class TCameraNode, class TGetMapCount, class TGetMap>
TQZUndoProc InstallMovementPathMaps(TGetMapCount getMapCount, TGetMap getMap) {
    TQZMovementPathMapServices services = MovementPathMapServices();
    TQZUndoList undo;
    undo.Add([before = services] {
        TQZMovementPathMapServices now = MovementPathMapServices();
        now.GetMapCount = before.GetMapCount;
        now.GetMap = before.GetMap;
        now.SetNodeProjection = before.SetNodeProjection;
        SetMovementPathMapServices(std::move(now));
    });
    services.GetMapCount = [getMapCount]() -> int32_t { return getMapCount(); };
    services.GetMap = [getMap](int32_t index) -> IQZMapPtr { return getMap(index); };
    services.SetNodeProjection = [](const IQZMapNodePtr& node, int32_t texture, bool enabled) {
        auto camera = std::dynamic_pointer_cast<TCameraNode>(node);
        if (!camera) return;
        auto settings = camera->GetSettings();
        settings.OverrideTexture = texture;
        settings.OverrideOn = enabled;
        camera->SetSettings(settings);
    };
    SetMovementPathMapServices(std::move(services));
    return undo.Release();
}

// A map view (shared pointer TRendererPtr) as the page's map view: ShowMap (map, node), GetMap,
// GetCurrentNode, FindNodeRenderer (node; nil when the node has none), SetCurrentNodeRenderer (renderer) and
// SetCamera (eye, target). TMapPtr is the view's map pointer, made from the page's map by a dynamic cast.
template <class TRendererPtr, class TMapPtr>
class TQZMovementPathMapViewOver : public IQZMovementPathMapView {
  public:
    explicit TQZMovementPathMapViewOver(TRendererPtr renderer) : m_renderer(std::move(renderer)) {}
    void ShowMap(const IQZMapPtr& map, const IQZMapNodePtr& node) override {
        m_renderer->ShowMap(std::dynamic_pointer_cast<typename TMapPtr::element_type>(map), node);
    }
    IQZMapPtr GetMap() override { return m_renderer->GetMap(); }
    IQZMapNodePtr GetCurrentNode() override { return m_renderer->GetCurrentNode(); }
    bool ShowNodeLevel(const IQZMapNodePtr& node) override {
        auto nodeRenderer = m_renderer->FindNodeRenderer(node);
        if (!nodeRenderer) return false;
        m_renderer->SetCurrentNodeRenderer(nodeRenderer);
        return true;
    }
    void SetCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& target) override {
        m_renderer->SetCamera(eye, target);
    }
    const TRendererPtr& Renderer() const { return m_renderer; }

  private:
    TRendererPtr m_renderer;
};

// Installs the map view's maker and release over the view's own: create (panel, device, rect) gives a
// TRendererPtr (nil when none can be made), release takes one. The returned procedure puts the two entries
// it replaced back.
template <class TRendererPtr, class TMapPtr, class TCreate, class TRelease>
TQZUndoProc InstallMovementPathMapView(TCreate create, TRelease release) {
    using TOver = TQZMovementPathMapViewOver<TRendererPtr, TMapPtr>;
    TQZMovementPathMapServices services = MovementPathMapServices();
    TQZUndoList undo;
    undo.Add([before = services] {
        TQZMovementPathMapServices now = MovementPathMapServices();
        now.CreateMapView = before.CreateMapView;
        now.ReleaseMapView = before.ReleaseMapView;
        SetMovementPathMapServices(std::move(now));
    });
    services.CreateMapView = [create](TQZScreenPanel* panel, TQZDirectX* directX,
                                      const TQZFloatRect& rect) -> IQZMovementPathMapViewPtr {
        TRendererPtr renderer = create(panel, directX, rect);
        if (!renderer) return nullptr;
        return std::make_shared<TOver>(std::move(renderer));
    };
    services.ReleaseMapView = [release](const IQZMovementPathMapViewPtr& view) {
        if (auto over = std::dynamic_pointer_cast<TOver>(view)) release(over->Renderer());
    };
    SetMovementPathMapServices(std::move(services));
    return undo.Release();
}
