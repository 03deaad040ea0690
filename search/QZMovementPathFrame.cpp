/*
 * Runs a movement path query per selected camera and shows the results as tabs, with an optional
 * map tab behind them. RunQuery checks its preconditions, drops the old result through HideMap,
 * builds a fresh tab control with one view per usable camera, and leaves the rest to FinishQuery.
 * Tab changes then open or release the map view, which borrows the density textures of the views
 * in Views. HideMap is the common way out for a new query, deactivation, a disconnecting site and
 * destruction, and it remembers the map node that was current so that the next map opens there.
 */
#include "search/QZMovementPathFrame.h"

#include <QHeaderView>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

#include "foundation/QZDebugLog.h"
#include "search/QZMovementPathImageFrame.h"
#include "shell/events/QZMainFormCommon.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZVirtualStringTree.h"
#include "uikit/QZVirtualTreeUtils.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"
#include "video/QZVideoCardValidation.h"
#include "video/core/QZCameraHelpers.h"

namespace {
constexpr uint8_t kCameraRowKind = 5;
constexpr int kListPanelHeight = 131;
constexpr float kLookDistance = -100000.0f;
} // namespace

// Worked example: for position (0, 10, 0) and d (0, -70711, -70711) the target is (0, 0, -10). The
// side is (2, 0, 0), so the eye lands at about (2, 12.1, 2.1).
bool MovementPathViewPosition(const D3DXVECTOR3& rotation, const D3DXVECTOR3& position, D3DXVECTOR3& eye,
                              D3DXVECTOR3& target) {
    // 1.-2. The camera looks along its z axis: roll about z, pitch about x, yaw about y.
    D3DXMATRIX m;
    D3DXMatrixRotationYawPitchRoll(&m, rotation.y, rotation.x, rotation.z);
    D3DXVECTOR3 d;
    D3DXVec3TransformCoord(&d, D3DXVECTOR3{0, 0, 1}, m);
    d = d * kLookDistance;
    // 4. Where the look meets the ground.
    D3DXPLANE ground;
    D3DXPlaneFromPointNormal(&ground, D3DXVECTOR3{0, 0, 0}, D3DXVECTOR3{0, 1, 0});
    D3DXVECTOR3 hit;
    // With zero rotation d is (0, 0, -100000), which never meets the ground. The function leaves
    // before eye and target are written, so the caller's map camera stays where it was.
    if (!D3DXPlaneIntersectLine(&hit, ground, position, position + d)) return false;
    // 5. A look straight up or down has no side; the eye then steps along x.
    // Below a millionth of D the side is rounding noise of a vertical look and gives no direction.
    D3DXVECTOR3 side{-d.z, 0, d.x};
    // The limit scales with d: at a length of 100000 a side shorter than 0.1 counts as vertical.
    // Without the test, normalizing such a side would turn rounding noise into a full two-unit
    // step.
    if (D3DXVec3Length(side) > D3DXVec3Length(d) * 1e-6f) {
        D3DXVec3Normalize(&side, side);
        side = side * 2.0f;
    } else {
        side = D3DXVECTOR3{2, 0, 0};
    }
    // The eye three units back from the hit point, beside the camera.
    const float length = D3DXVec3Length(d);
    eye = position + side - d * (3.0f / length);
    target = hit;
    return true;
}

TQZMovementPathFrame::TQZMovementPathFrame(const std::string& caption, QWidget* parent)
    : TQZBaseEventQueryFrame(caption, parent) {
    if (ControlBar) ControlBar->hide();
    if (MainToolBar) MainToolBar->hide();
    // Both hooks get their real work here, so they are callable from the first query on unless a
    // test replaces them afterwards.
    ShowView = [](TQZMovementPathImageFrame* view, const IQZSiteConnectionPtr& site, const TGUID& cameraID,
                  TUTCTime start, TUTCTime end) { view->ShowMovementPath(site, cameraID, start, end); };
    ViewTexture = [](TQZMovementPathImageFrame* view) { return int32_t(view->GetDensityTexture()); };

    ListPanel = new QWidget;
    auto* listLayout = new QVBoxLayout(ListPanel);
    listLayout->setContentsMargins(0, 0, 0, 0);
    CamerasVST = new TQZVirtualStringTree;
    CamerasVST->AddColumn({"Camera Name", 200, 10, kDefaultColumnOptions, 0x00FFFFFF});
    CamerasVST->AddColumn({"Description", 200, 10, kDefaultColumnOptions, 0x00FFFFFF});
    CamerasVST->SetHeaderVisible(true);
    CamerasVST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    CamerasVST->setSelectionBehavior(QAbstractItemView::SelectRows);
    CamerasVST->setRootIsDecorated(false);
    CamerasVST->OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        const TAlarmQueryVSTItem* item = GetVSTRecord<TAlarmQueryVSTItem>(node);
        // A node without a record leaves the text as the tree passed it in.
        if (!item) return;
        text = column == 0 ? item->Name : column == 1 ? item->Description : std::string();
    };
    InitVirtualTree(CamerasVST, 32);
    listLayout->addWidget(CamerasVST);

    // The list above, the result below; the splitter's handle is the horizontal splitter.
    HorizontalSplitter = new QSplitter(Qt::Vertical);
    HorizontalSplitter->setHandleWidth(3);
    HorizontalSplitter->setOpaqueResize(true);
    HorizontalSplitter->setChildrenCollapsible(false);
    HorizontalSplitter->addWidget(ListPanel);
    auto* resultHolder = new QWidget;
    resultHolder->setLayout(new QVBoxLayout);
    resultHolder->layout()->setContentsMargins(0, 0, 0, 0);
    HorizontalSplitter->addWidget(resultHolder);
    HorizontalSplitter->setSizes({kListPanelHeight, 400});
    HorizontalSplitter->setStretchFactor(1, 1);
    FrameLayout()->addWidget(HorizontalSplitter, 1);

    // The map tab stands outside any tab control until a query puts it in.
    MapSheet = new QWidget(this);
    MapSheet->hide();
    auto* mapLayout = new QVBoxLayout(MapSheet);
    mapLayout->setContentsMargins(0, 0, 0, 0);
    MapPanel = new TQZScreenPanel(MapSheet);
    mapLayout->addWidget(MapPanel);

    if (auto manager = GetConnectionManager()) {
        m_siteHandler = SiteChangeHandler(this, &TQZMovementPathFrame::SiteChanged);
        manager->SubscribeSiteChangeEvent(m_siteHandler);
        // Remembers that the subscription took place, so the destructor does not unsubscribe a
        // handler that was never registered when there was no manager.
        m_subscribed = true;
    }
}

TQZMovementPathFrame::~TQZMovementPathFrame() {
    // Unsubscribing comes first, so that the frame is no longer registered for site changes while
    // its tabs and map are taken down.
    if (m_subscribed)
        if (auto manager = GetConnectionManager()) manager->UnsubscribeSiteChangeEvent(m_siteHandler);
    try {
        HideMap(false);
    } catch (...) {
        // A destructor lets nothing out.
        DebugPrintFmt("Error in %s: %s", {"TQZMovementPathFrame.Destroy", ExceptionMsg()});
    }
}

PVirtualNode TQZMovementPathFrame::AddCameraRow(const TGUID& cameraID, const std::string& name,
                                                const std::string& description) {
    PVirtualNode node = AddCameraNode(CamerasVST, nullptr, kCameraRowKind, name);
    // The ID stored here is what RunQuery later collects from the selected rows; the name was
    // already handed to the node.
    if (TAlarmQueryVSTItem* item = GetVSTRecord<TAlarmQueryVSTItem>(node)) {
        item->ID = cameraID;
        item->Description = description;
    }
    return node;
}

// Rebuilds the camera rows from the client's camera data. Without a manager, a site or site data
// it returns before Clear, so the rows already listed stay.
void TQZMovementPathFrame::FillDetectorTree(const IQZSiteConnectionPtr& site) {
    try {
        TQZClientCameraMgrPtr cameras = ClientCameraMgr();
        TQZSiteDataPtr data = cameras && site ? cameras->GetSiteData(site->GetSiteID()) : nullptr;
        if (!data) return;
        CamerasVST->BeginUpdate();
        try {
            CamerasVST->Clear();
            // The manager stays locked while its camera list is walked. Both the normal and the
            // failing path unlock, and each also ends the tree update, so an error can leave
            // neither one pending.
            cameras->Lock();
            try {
                for (const TQZBaseClientCameraPtr& camera : data->GetCameras())
                    if (camera)
                        AddCameraRow(camera->GetCameraID(), camera->GetDisplayName(),
                                     camera->GetDescription());
            } catch (...) {
                cameras->Unlock();
                throw;
            }
            cameras->Unlock();
            if (CamerasVST->GetFirst()) CamerasVST->header()->resizeSections(QHeaderView::ResizeToContents);
        } catch (...) {
            CamerasVST->EndUpdate();
            throw;
        }
        CamerasVST->EndUpdate();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

bool TQZMovementPathFrame::FindCamera(const TGUID& cameraID, std::string& name, std::string& productName) {
    TQZClientCameraMgrPtr cameras = ClientCameraMgr();
    TQZBaseClientCameraPtr camera = cameras ? cameras->GetCamera(cameraID) : nullptr;
    if (!camera) return false;
    name = camera->GetDisplayName();
    productName = camera->GetProductName();
    return true;
}

bool TQZMovementPathFrame::HasMaps() {
    const TQZMovementPathMapServices& maps = MovementPathMapServices();
    // An unset hook counts as having no maps, which keeps the map tab out of the result.
    return maps.GetMapCount && maps.GetMapCount() > 0;
}

// Shows its result in its own tabs and hands back no event query. Errors before HideMap keep the
// old result on screen; errors after it keep the tabs built so far.
void TQZMovementPathFrame::RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                                    IQZEventQueryPtr& query) {
    query = nullptr;
    // 1.-2. Both leave the previous result in place.
    if (!HasDirectXFunction(DirectXFunctions, dxfMovementPath))
        throw EQZMovementPathEvents(
            "Rendering movement path is not available,\n\rbecause your videocard does "
            "not meet,\n\rthe minimal system requirement.");
    std::vector<TGUID> selected;
    // The selection is copied to IDs before any view is built, so the loop below no longer depends
    // on the tree's rows, even if queued calls are served while a view loads.
    for (PVirtualNode node = CamerasVST->GetFirst(); node; node = CamerasVST->GetNext(node))
        if (CamerasVST->Selected(node))
            if (const TAlarmQueryVSTItem* item = GetVSTRecord<TAlarmQueryVSTItem>(node))
                selected.push_back(item->ID);
    if (selected.empty()) throw EQZMovementPathEvents("You have to select a camera.");
    // 3.-4.
    HideMap(false);
    PageControl = new QTabWidget;
    PageControl->hide();
    HorizontalSplitter->widget(1)->layout()->addWidget(PageControl);
    // The handler reads PageControl, so the member is set before the signal is connected.
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { OnTabChange(); });
    Views.clear();
    repaint();
    // 5.-6.
    StartWorking("Working...", "", false);
    bool unsupported = false;
    try {
        for (const TGUID& cameraID : selected) {
            std::string name, productName;
            // A camera that is no longer known is skipped without a warning; only one of the wrong
            // level sets unsupported.
            if (!FindCamera(cameraID, name, productName)) continue;
            if (GetCameraIntelligentLevel(productName, false) != kMovementPathIntelligentLevel) {
                unsupported = true;
                continue;
            }
            SetWorkingStatus(name);
            auto* sheet = new QWidget;
            auto* layout = new QVBoxLayout(sheet);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* view = new TQZMovementPathImageFrame(sheet);
            layout->addWidget(view);
            {
                // Adding the first tab makes it current and would emit currentChanged. With index
                // 0 and a count of 1, OnTabChange would take this camera tab for the map tab and
                // open the map in the middle of the query.
                const QSignalBlocker blocker(PageControl);
                PageControl->addTab(sheet, QString::fromStdString(name));
            }
            // Entered before the view loads, so a camera whose ShowView throws still has its tab
            // and FinishQuery finds Views non-empty.
            Views.emplace_back(cameraID, view);
            ShowView(view, site, cameraID, params.StartTime, params.EndTime);
        }
    } catch (...) {
        // 7. The tabs built so far show, the warning still comes, the error goes on.
        FinishQuery(unsupported);
        throw;
    }
    FinishQuery(unsupported);
}

// Ends a query on both the normal and the failing path. It closes the working form before the
// warning dialog, and with no views it removes the empty tab control again.
void TQZMovementPathFrame::FinishQuery(bool unsupported) {
    EndWorking();
    if (Views.empty()) {
        HideMap(false);
    } else {
        const QSignalBlocker blocker(PageControl);
        // The map tab has to be added last, because OnTabChange recognizes it by its position. The
        // blocker keeps these changes from opening or releasing a map.
        if (HasMaps()) PageControl->addTab(MapSheet, "Map");
        PageControl->setCurrentIndex(0);
        PageControl->show();
    }
    if (unsupported)
        MessageDlg(
            {mtWarning, "Movement path generation supported on Quorvane Retail Camera only.", mbOK, mbOK});
}

void TQZMovementPathFrame::OnTabChange() {
    if (!PageControl || !HasMaps()) return;
    // With two cameras and a map the count is 3: index 2 opens the map, while 0 and 1 release the
    // map view but keep the tabs.
    if (PageControl->currentIndex() + 1 == PageControl->count())
        ShowMap();
    else
        HideMap(true);
}

// Opens a new map view on the first map, starting from the node saved by the last HideMap. A view
// that is still open is released first, so MapView holds one at a time. The working form is closed
// on both paths.
void TQZMovementPathFrame::ShowMap() {
    const TQZMovementPathMapServices& maps = MovementPathMapServices();
    StartWorking("Loading Map...", "", false);
    try {
        if (MapView) {
            if (maps.ReleaseMapView) maps.ReleaseMapView(MapView);
            MapView = nullptr;
        }
        if (maps.CreateMapView) {
            // QRect's right() and bottom() name the last pixel inside, so one is added to get the
            // outer edge: a panel 400 wide has right() 399 and passes 400.
            const QRect r = MapPanel->rect();
            MapView = maps.CreateMapView(MapPanel, MainDirectX,
                                         TQZFloatRect::Create(float(r.left()), float(r.top()),
                                                              float(r.right() + 1), float(r.bottom() + 1)));
        }
        if (MapView) {
            MapView->ShowMap(maps.GetMap ? maps.GetMap(0) : nullptr, SavedNode);
            // Runs after the map is loaded, since the camera nodes are looked up in the map the
            // view shows.
            EnableCustomProjection();
        }
    } catch (...) {
        EndWorking();
        throw;
    }
    EndWorking();
}

// Returns null when there is no open view, no map, no root node or no node for the camera; callers
// skip such cameras.
IQZMapNodePtr TQZMovementPathFrame::FindViewNode(const TGUID& cameraID) {
    if (!MapView) return nullptr;
    const IQZMapPtr map = MapView->GetMap();
    const IQZMapNodePtr root = map ? map->GetRootNode() : nullptr;
    return root ? root->FindCameraNode(cameraID) : nullptr;
}

void TQZMovementPathFrame::EnableCustomProjection() {
    const TQZMovementPathMapServices& maps = MovementPathMapServices();
    // Gives each camera node found on the map the density texture of its view. With several
    // cameras the eye stays put, since no single one could decide where to look.
    for (const auto& [cameraID, view] : Views) {
        const IQZMapNodePtr node = FindViewNode(cameraID);
        if (!node) continue;
        if (maps.SetNodeProjection) maps.SetNodeProjection(node, ViewTexture(view), true);
        if (Views.size() == 1) {
            const IQZMapNodePtr parent = node->GetParent();
            // The level holding the camera must be shown first; if that fails, the eye is not
            // moved.
            if (parent && MapView->ShowNodeLevel(parent)) SetViewPosByNode(node);
        }
    }
}

// Takes the textures off the nodes again. It finds the nodes through MapView and the cameras
// through Views, so it must run before either is cleared.
void TQZMovementPathFrame::DisableCustomProjection() {
    const TQZMovementPathMapServices& maps = MovementPathMapServices();
    for (const auto& entry : Views)
        if (const IQZMapNodePtr node = FindViewNode(entry.first); node && maps.SetNodeProjection)
            maps.SetNodeProjection(node, -1, false);
}

void TQZMovementPathFrame::SetViewPosByNode(const IQZMapNodePtr& node) {
    D3DXVECTOR3 eye, target;
    if (MovementPathViewPosition(node->GetRotation(), node->GetPosition(), eye, target))
        MapView->SetCamera(eye, target);
}

// Releases the map view and, unless keepTabs is set, the whole result with it. Calling it with no
// map or no tab control is harmless, as both parts test for null.
void TQZMovementPathFrame::HideMap(bool keepTabs) {
    if (MapView) {
        // Read before the release, because afterwards there is no view left to ask. When no map is
        // open, the node saved earlier stays.
        SavedNode = MapView->GetCurrentNode();
        DisableCustomProjection();
        const TQZMovementPathMapServices& maps = MovementPathMapServices();
        if (maps.ReleaseMapView) maps.ReleaseMapView(MapView);
        MapView = nullptr;
    }
    if (keepTabs) return;
    // The map tab leaves the tab control before the control goes with its camera tabs and views.
    if (PageControl) {
        // Removing a tab can change the current one, and the signal would re-enter OnTabChange in
        // the middle of the teardown.
        const QSignalBlocker blocker(PageControl);
        const int index = PageControl->indexOf(MapSheet);
        if (index >= 0) PageControl->removeTab(index);
    }
    // removeTab does not delete the page, but only a new parent takes it out of the tab control's
    // ownership. Without this the delete below could take the map sheet and MapPanel along.
    MapSheet->setParent(this);
    MapSheet->hide();
    // The views belong to the tabs, so these plain pointers are dropped before the tabs are
    // deleted.
    Views.clear();
    if (PageControl) {
        PageControl->hide();
        delete PageControl;
        PageControl = nullptr;
    }
}

void TQZMovementPathFrame::DoDeactivate() {
    if (PageControl && PageControl->count() > 0) {
        // Going back to the first tab is done silently, and HideMap(true) below releases the map
        // itself. The camera tabs survive, and choosing the map tab later opens it again at the
        // saved node.
        const QSignalBlocker blocker(PageControl);
        PageControl->setCurrentIndex(0);
    }
    HideMap(true);
    TQZBaseEventQueryFrame::DoDeactivate();
}

void TQZMovementPathFrame::SiteChanged(const TGUID&, uint8_t kind) {
    // Other kinds of change leave the result alone. The site ID is ignored, so any disconnecting
    // site drops it.
    if (kind != sckDisconnecting) return;
    // The connection manager calls on its own thread: the tabs are touched on the UI thread only.
    QMetaObject::invokeMethod(
        this,
        [this] {
            HideMap(false);
            // Must follow HideMap, which stores the current node in SavedNode when a map is open.
            // In the other order a node of the dropped map would be kept.
            SavedNode = nullptr;
        },
        Qt::QueuedConnection);
}

#include "moc_QZMovementPathFrame.cpp"
