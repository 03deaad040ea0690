#pragma once
// What a pane needs of the site maps: a map by ID from the client map manager, and a map view drawn into the
// pane's rectangle; nodes are the maps' own `IQZMapNode` (shell/display/QZMapTypes.h). The maps are installed
// at start-up; until then no map is known and no view is made, and tests install their own.
#include <functional>
#include <memory>

#include "foundation/QZGuid.h"
#include "shell/display/QZMapTypes.h"
#include "video/QZDirectXTypes.h"

class TQZDirectX;
class TQZScreenPanel;

class IQZMap {
  public:
    virtual ~IQZMap() = default;
    virtual TGUID GetID() = 0;
    virtual IQZMapNodePtr GetRootNode() = 0;
};
using IQZMapPtr = std::shared_ptr<IQZMap>;

// A map view in a pane.
class IQZMapRenderer {
  public:
    virtual ~IQZMapRenderer() = default;
    virtual void ShowNode(const IQZMapPtr& map, const IQZMapNodePtr& node) = 0;
    virtual void SetRect(const TQZFloatRect& rect) = 0;
    virtual void Render() = 0;
    // Each nil when none.
    virtual IQZMapPtr GetCurrentMap() = 0;
    virtual IQZMapNodePtr GetCurrentNode() = 0;
};
using IQZMapRendererPtr = std::shared_ptr<IQZMapRenderer>;

struct TQZPaneMapServices {
    // The client map manager's map; nil when unknown.
    std::function<IQZMapPtr(const TGUID& mapID)> FindMap;
    // A map view on the panel; onClose is its "Close Map" entry.
    std::function<IQZMapRendererPtr(TQZScreenPanel* panel, TQZDirectX* directX, const TQZFloatRect& rect,
                                    std::function<void()> onClose)>
        CreateMapRenderer;
    // Detaches and releases a view.
    std::function<void(const IQZMapRendererPtr& renderer)> ReleaseMapRenderer;
};

const TQZPaneMapServices& PaneMapServices();
void SetPaneMapServices(TQZPaneMapServices services);
