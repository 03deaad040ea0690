#pragma once
// "&Movement Path": the operator selects cameras of the site and queries; each camera that supports movement
// paths gets a tab with its density view (TQZMovementPathImageFrame) over the query interval, and, when the
// site has maps, a last tab "Map" shows the site's first map with every camera's density texture projected
// from its camera node. With a single camera the map view moves its eye next to that camera and looks where
// the camera looks. The maps come through search/QZMovementPathMaps' hook. UI thread only; site changes
// arrive on the connection manager's thread and are queued here.
#include <QPointer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "comm/QZConnectionManager.h"
#include "search/QZBaseEventQueryFrame.h"
#include "search/QZMovementPathMaps.h"
#include "uikit/QZVirtualStringTree.h"

class QSplitter;
class QTabWidget;
class TQZMovementPathImageFrame;
class TQZScreenPanel;
class TQZVirtualStringTree;

QZ_EXCEPTION_CLASS(EQZMovementPathEvents, QZException)

// The only intelligence level whose cameras make movement paths.
inline constexpr uint8_t kMovementPathIntelligentLevel = 4;

// Where the map view's eye and target go for a camera node at position p with rotation r (x pitch, y yaw,
// z roll, radians): the camera's look direction D (its z axis, times -100000) meets the ground y = 0 at the
// target; the eye stands 3 units back along D and 2 units to the side. False (nothing set) when D runs
// parallel to the ground. A vertical D has no side: the eye then steps 2 units along x.
bool MovementPathViewPosition(const D3DXVECTOR3& rotation, const D3DXVECTOR3& position, D3DXVECTOR3& eye,
                              D3DXVECTOR3& target);

class TQZMovementPathFrame : public TQZBaseEventQueryFrame {
    Q_OBJECT
  public:
    explicit TQZMovementPathFrame(const std::string& caption, QWidget* parent = nullptr);
    ~TQZMovementPathFrame() override;

    void FillDetectorTree(const IQZSiteConnectionPtr& site) override;
    void DoDeactivate() override;
    // kind 3 (a site disconnects, any site) drops the result and the saved node; any thread.
    void SiteChanged(const TGUID& siteID, uint8_t kind);
    void OnTabChange();

    // A camera row: GUID, name, description.
    PVirtualNode AddCameraRow(const TGUID& cameraID, const std::string& name, const std::string& description);

    TQZVirtualStringTree* CamerasVST = nullptr;
    QWidget* ListPanel = nullptr;
    QSplitter* HorizontalSplitter = nullptr;
    QWidget* MapSheet = nullptr;
    TQZScreenPanel* MapPanel = nullptr;
    // Made by each query; nil before the first and after a dropped result.
    QTabWidget* PageControl = nullptr;
    // Camera ID and its view, in tab order (the tabs own the views).
    std::vector<std::pair<TGUID, TQZMovementPathImageFrame*>> Views;
    IQZMovementPathMapViewPtr MapView;
    IQZMapNodePtr SavedNode;

    // The view's work, replaceable by tests: fetch and paint one camera, and the view's density texture.
    std::function<void(TQZMovementPathImageFrame* view, const IQZSiteConnectionPtr& site,
                       const TGUID& cameraID, TUTCTime start, TUTCTime end)>
        ShowView;
    std::function<int32_t(TQZMovementPathImageFrame* view)> ViewTexture;

  protected:
    void RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                  IQZEventQueryPtr& query) override;
    // A camera's name and product name; false for an unknown camera. Tests give their own cameras.
    virtual bool FindCamera(const TGUID& cameraID, std::string& name, std::string& productName);

  private:
    void FinishQuery(bool unsupported);
    void ShowMap();
    void HideMap(bool keepTabs);
    void EnableCustomProjection();
    void DisableCustomProjection();
    IQZMapNodePtr FindViewNode(const TGUID& cameraID);
    void SetViewPosByNode(const IQZMapNodePtr& node);
    bool HasMaps();

    TQZSiteChangeHandler m_siteHandler;
    bool m_subscribed = false;
};
