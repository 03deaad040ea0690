#pragma once
// The map editor page of the control centre: the site's first map in a map view with a toolbar that adds a
// location, a building, a level or a camera under the view's current node. The add dialogs collect each new
// node's settings; the page then lets the operator pick the node's place on the ground (the view's position
// selection, previewing the node's model), adds the node to the current node and lets the map tell the
// server. Without "AllAccess/Map/Change" (checked when the page is entered and again before every change
// is sent) the view shows the map without editing and every action stays off; while the map's session to
// the master server is down the map is hidden behind "Map session disconnected from master. Edit
// disabled.".
//
// Threads: UI thread, except the map's session-state callback, which comes from the map's session and
// reader threads and is handed to the UI thread as a sent message of the page's dispatcher.
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comm/QZSiteConnection.h"
#include "maps/model/QZMap.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/view/QZMapRenderer.h"
#include "playback/engine/QZDispatcher.h"
#include "uikit/QZControlFrame.h"
#include "foundation/QZScopedOverride.h"

class QAction;
class QLabel;
class QToolButton;
class QFrame;
class TQZImageList;
class TQZScreenPanel;
class TQZConfigureMapControlCenterItem;

// The right that lets the page change the map.
inline constexpr const char* kConfigureMapChangeRight = "AllAccess/Map/Change";
// The message the session-state callback is sent as (wParam: the state, 0 disconnected).
inline constexpr uint32_t kConfigureMapSessionMessage = 0x0400 + 1;

// What the page needs of its map view; the program's is the map renderer on the page's screen panel
// (CreateConfigureMapView), tests put their own in for the life of a TQZScopedConfigureMapViewFactory.
class IQZConfigureMapView {
  public:
    virtual ~IQZConfigureMapView() = default;
    // The view the dialogs are given (nil when the view has none).
    virtual IQZMapNodeRendererHostPtr GetHost() = 0;
    // Shows the map at its root (nil: none).
    virtual void SetMap(const TQZMapPtr& map) = 0;
    virtual void SetEditing(bool editing) = 0;
    virtual TQZMapNodePtr GetCurrentNode() = 0;
    // The callback gets the ground point the operator picks; the model is shown there meanwhile.
    virtual void StartPositionSelection(const TGUID& modelID,
                                        std::function<void(const D3DXVECTOR3&)> picked) = 0;
    virtual void Redraw() = 0;
    virtual void SetViewRect(const QRect& rect) = 0;
    // Lets go of the view (ReleaseMapRenderer for the program's).
    virtual void Release() = 0;
};
using IQZConfigureMapViewPtr = std::shared_ptr<IQZConfigureMapView>;

// Makes the page's view on its screen panel; onNodeChanged is the view's node-change handler.
using TQZConfigureMapViewFactory = std::function<IQZConfigureMapViewPtr(
    TQZScreenPanel* panel, const IQZSiteConnectionPtr& siteConnection, std::function<void()> onNodeChanged)>;
// The map renderer on the panel, on the program's primary device; nil without one.
IQZConfigureMapViewPtr CreateConfigureMapView(TQZScreenPanel* panel,
                                              const IQZSiteConnectionPtr& siteConnection,
                                              std::function<void()> onNodeChanged);
// Nil restores CreateConfigureMapView.
// A test's replacement held for the life of the object; the previous one comes back when it goes.
class TQZScopedConfigureMapViewFactory : TQZScopedOverride<TQZConfigureMapViewFactory> {
  public:
    explicit TQZScopedConfigureMapViewFactory(TQZConfigureMapViewFactory factory);
    ~TQZScopedConfigureMapViewFactory();
};

// The add dialogs the page runs. Each returns true when the operator confirmed; the node is new, not yet
// in any parent and not yet sent. Pictures are handed back as image renderers (none: an empty list).
struct TQZConfigureMapDialogs {
    std::function<bool(const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map, TQZMapNodePtr& node,
                       TQZMapImageRendererArray& images)>
        AddSite;
    std::function<bool(const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map, TQZMapNodePtr& node,
                       std::string& firstFloorName, TQZMapImageRendererArray& images)>
        AddBuilding;
    std::function<bool(const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map, int32_t floorNum,
                       TQZMapImageRendererArray& images, TQZMapNodePtr& node)>
        AddLevel;
    // Nil: "Add Camera" does nothing.
    std::function<bool(const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map, TQZMapNodePtr& node)>
        AddCamera;
    // Nil: "Add Detector" does nothing.
    std::function<bool(const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map,
                       const IQZSiteConnectionPtr& siteConnection, TQZMapNodePtr& node)>
        AddDetector;
};
// The dialogs new pages start with: the location, building, level, camera and detector forms. A test gives
// its page other dialogs through the page's Dialogs.
TQZConfigureMapDialogs ConfigureMapDialogs();

class TQZConfigureMapFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    TQZConfigureMapFrame(const std::string& caption, QWidget* parent = nullptr);
    ~TQZConfigureMapFrame() override;

    // ---- the form
    QLabel* DisconnectLabel = nullptr;
    TQZScreenPanel* MapScreenPanel = nullptr;
    QWidget* ControlBar = nullptr;
    QWidget* EditToolButton = nullptr;
    QToolButton *AddSiteButton = nullptr, *AddBuildingButton = nullptr, *AddLevelButton = nullptr,
                *AddDetectorButton = nullptr, *AddCameraButton = nullptr, *AddPartitionButton = nullptr;
    QFrame *Separator1 = nullptr, *Separator2 = nullptr, *Separator3 = nullptr, *Separator4 = nullptr,
           *Separator5 = nullptr;
    TQZImageList* CCIImageList = nullptr;
    TQZImageList* ImageList = nullptr;
    QAction *AddSiteAction = nullptr, *AddBuildingAction = nullptr, *AddLevelAction = nullptr,
            *AddDetectorAction = nullptr, *AddCameraAction = nullptr, *AddPartitionAction = nullptr,
            *NewMapAction = nullptr, *LoadMapAction = nullptr, *ManageMapsAction = nullptr;

    // ---- the page
    TQZConfigureMapControlCenterItem* Item = nullptr;
    // The dialogs this page runs (ConfigureMapDialogs() at creation).
    TQZConfigureMapDialogs Dialogs;

    // Entering the page on the connection's site: editing as the site allows, the client map manager's
    // first map shown in a new view.
    void Activate(const IQZSiteConnectionPtr& siteConnection);
    // Leaving it: no map, the view released.
    void Deactivate();
    void SetMap(const TQZMapPtr& map);
    // True when the page's site grants "AllAccess/Map/Change".
    bool CanChange();
    void UpdateActions();

    void AddSiteActionExecute();
    void AddBuildingActionExecute();
    void AddLevelActionExecute();
    void AddDetectorActionExecute();
    void AddCameraActionExecute();

    // The session-state message's handler (any non-zero state is connected).
    void SessionStateChanged(int32_t state);

    const TQZMapPtr& GetMap() const { return Map; }
    const IQZConfigureMapViewPtr& GetMapView() const { return MapView; }
    bool GetEditAllowed() const { return EditAllowed; }
    bool GetDisconnected() const { return Disconnected; }
    bool HasPendingNode() const { return PendingCamera || PendingDetector || PendingBuilding || PendingSite; }
    const TQZDispatcherPtr& Dispatcher() const { return m_dispatcher; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void BuildForm();
    void MapScreenPanelResize();
    void CreateView();
    void ReleaseView();
    // The picked point of a pending node of each kind.
    void PlaceCamera(const D3DXVECTOR3& point);
    void PlaceDetector(const D3DXVECTOR3& point);
    void PlaceBuilding(const D3DXVECTOR3& point);
    void PlaceSite(const D3DXVECTOR3& point);
    // The current node when the node may go under it and the site still grants the change; else nil.
    TQZMapNodePtr ParentFor(TQZMapNodeType kind);
    // The node's picture list from the renderers (stored through the client map manager); a picture that got
    // no store ID is left out, and a node left without pictures gets the one GUID_NULL entry.
    void SetNodeImages(const TQZMapNodePtr& node, const TQZMapImageRendererArray& renderers);
    void RegisterSessionCallback(const TQZMapPtr& map);

    IQZSiteConnectionPtr SiteConnection;
    TQZMapPtr Map;
    IQZConfigureMapViewPtr MapView;
    bool EditAllowed = false;
    bool Disconnected = false;
    TQZMapNodePtr PendingCamera, PendingDetector, PendingBuilding, PendingSite;
    std::string PendingLevelName;
    TQZMapImageRendererArray PendingBuildingImages, PendingSiteImages;

    TQZDispatcherPtr m_dispatcher;
    TQZDispatchTargetPtr m_target;
};
