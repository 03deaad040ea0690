/*
 * Runs the page on which an operator adds sites, buildings, levels and cameras to a map. Activate
 * takes the site connection, makes a view through the factory and shows the manager's first map;
 * Deactivate lets go of all of it. An add action runs a form, keeps the new node as pending and
 * asks the view for a point, and the matching Place method then attaches the node; a level is
 * attached without picking. Session changes come in from the map through a dispatcher. Changes of
 * node, map or session end in UpdateActions, which decides what is enabled.
 */
#include "maps/ui/QZConfigureMapFrame.h"

#include <QAction>
#include <utility>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

#include "foundation/QZDebugLog.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/model/QZMapNodeRoot.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/ui/QZAddMapBuildingForm.h"
#include "maps/ui/QZAddMapCameraForm.h"
#include "maps/ui/QZAddMapDetectorForm.h"
#include "maps/ui/QZAddMapLevelForm.h"
#include "maps/ui/QZAddMapSiteForm.h"
#include "shell/window/QZSystemSettingsFrame.h"
#include "uikit/QZDialogs.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"

// ---------------------------------------------------------------------------------------------------------
// The program's view: the map renderer on the page's panel.

namespace {

// Adapts the map renderer to the interface the page works with. Once Release has emptied the
// pointer, the calls do nothing or return null, so the page needs no separate check for a released
// renderer.
class TRendererView : public IQZConfigureMapView {
  public:
    explicit TRendererView(TQZMapRendererPtr view) : View(std::move(view)) {}
    ~TRendererView() override { Release(); }

    IQZMapNodeRendererHostPtr GetHost() override { return View; }
    void SetMap(const TQZMapPtr& map) override {
        if (View) View->SetMap(map, nullptr);
    }
    void SetEditing(bool editing) override {
        if (!View) return;
        // The option constant is a bit number and is shifted into a one-byte mask: number 2 would
        // give 4. Only numbers 0 to 7 fit, as the cast drops higher bits and would leave an empty
        // mask.
        if (editing)
            View->IncludeOptions(uint8_t(1u << kMapOptionEditing));
        else
            View->ExcludeOptions(uint8_t(1u << kMapOptionEditing));
    }
    TQZMapNodePtr GetCurrentNode() override {
        // A current node that is not a TQZMapNode becomes null here, which the page treats as
        // nothing selected.
        return View ? std::dynamic_pointer_cast<TQZMapNode>(View->GetCurrentNode()) : nullptr;
    }
    void StartPositionSelection(const TGUID& modelID,
                                std::function<void(const D3DXVECTOR3&)> picked) override {
        if (View) View->StartPositionSelection(modelID, std::move(picked));
    }
    void Redraw() override {
        if (View) View->Invalidate();
    }
    void SetViewRect(const QRect& rect) override {
        // QRect::right() and bottom() name the last pixel inside, while this rectangle wants the
        // edge after it. A panel 640 wide has left 0 and right() 639, so the bounds run from 0 to
        // 640.
        if (View)
            View->SetBounds(TQZFloatRect::Create(float(rect.left()), float(rect.top()),
                                                 float(rect.right() + 1), float(rect.bottom() + 1)));
    }
    void Release() override {
        // A second call finds the pointer empty and does nothing, so the destructor may follow a
        // Release made by the page.
        if (View) ReleaseMapRenderer(View);
        View.reset();
    }

  private:
    TQZMapRendererPtr View;
};

std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}
// One factory for the whole process, to be touched only while FactoryLock is held. It is empty
// unless a TQZScopedConfigureMapViewFactory has set it, and CreateView then uses
// CreateConfigureMapView.
TQZConfigureMapViewFactory& ViewFactory() {
    static TQZConfigureMapViewFactory factory;
    return factory;
}

// This and the four functions after it give the forms the signatures that the Dialogs table holds.
// The page calls a form only through that table, so another set of functions can take their place.
bool AddSiteThroughForm(const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map, TQZMapNodePtr& node,
                        TQZMapImageRendererArray& images) {
    return ExecuteAddMapSite(view, map, node, images);
}
bool AddBuildingThroughForm(const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map, TQZMapNodePtr& node,
                            std::string& firstFloorName, TQZMapImageRendererArray& images) {
    return ExecuteAddMapBuilding(view, map, node, firstFloorName, images);
}
bool AddLevelThroughForm(const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map, int32_t floorNum,
                         TQZMapImageRendererArray& images, TQZMapNodePtr& node) {
    return ExecuteAddMapLevel(view, map, floorNum, images, node);
}

bool AddCameraThroughForm(const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map, TQZMapNodePtr& node) {
    return ExecuteAddMapCamera(view, map, node);
}
bool AddDetectorThroughForm(const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map,
                            const IQZSiteConnectionPtr& site, TQZMapNodePtr& node) {
    return ExecuteAddMapDetector(view, map, site, node);
}

// The page's pictures: the node picture of the control centre and the toolbar's.
QIcon StandardIcon(QStyle::StandardPixmap picture) {
    // Without an application object there is no style to ask, and the caller gets an empty icon.
    QStyle* style = qApp ? QApplication::style() : nullptr;
    return style ? style->standardIcon(picture) : QIcon();
}
QIcon MapPageIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QColor(40, 90, 40));
    painter.setBrush(QColor(150, 200, 120));
    painter.drawRect(1, 3, 13, 10);
    painter.setPen(QColor(200, 40, 40));
    painter.drawLine(4, 6, 8, 10);
    painter.drawLine(8, 10, 12, 5);
    return QIcon(pixmap);
}

} // namespace

// Gives null when the panel, MainDirectX or the renderer is missing; the page then goes on without
// a view. The site connection is accepted only because the factory signature has it. The
// renderer's two node arguments are dropped, since the page asks the view for the current node
// itself.
IQZConfigureMapViewPtr CreateConfigureMapView(TQZScreenPanel* panel, const IQZSiteConnectionPtr&,
                                              std::function<void()> onNodeChanged) {
    if (!panel || !MainDirectX) return nullptr;
    const QRect rect = panel->rect();
    TQZMapRendererPtr view = CreateMapRenderer(
        panel, MainDirectX, TQZFloatRect::Create(0, 0, float(rect.width()), float(rect.height())), nullptr,
        [onNodeChanged](const TQZMapNodePtr&, const TQZMapNodePtr&) {
            if (onNodeChanged) onNodeChanged();
        });
    return view ? std::make_shared<TRendererView>(view) : nullptr;
}

// Installs a factory for the lifetime of this object and keeps the one it replaced. Nested objects
// must end in reverse order: if A is made before B but destroyed first, B's destructor would put
// A's factory back. Only views made by a later CreateView are affected.
TQZScopedConfigureMapViewFactory::TQZScopedConfigureMapViewFactory(TQZConfigureMapViewFactory factory) {
    std::lock_guard guard(FactoryLock());
    m_previous = std::exchange(ViewFactory(), std::move(factory));
}

TQZScopedConfigureMapViewFactory::~TQZScopedConfigureMapViewFactory() {
    std::lock_guard guard(FactoryLock());
    ViewFactory() = std::move(m_previous);
}

TQZConfigureMapDialogs ConfigureMapDialogs() {
    // The functions are matched by position, so this order has to follow that of the table's
    // members.
    return {AddSiteThroughForm, AddBuildingThroughForm, AddLevelThroughForm, AddCameraThroughForm,
            AddDetectorThroughForm};
}

// ---------------------------------------------------------------------------------------------------------
// The page

TQZConfigureMapFrame::TQZConfigureMapFrame(const std::string& caption, QWidget* parent)
    : TQZControlFrame(caption, parent), Dialogs(ConfigureMapDialogs()) {
    // Both must exist before the first SetMap, because the session callback captures them.
    m_dispatcher = TQZDispatcher::Create();
    m_target = m_dispatcher->CreateTarget();
    BuildForm();
}

// The teardown order counts: the map is told to drop its callback before the target is released,
// so that later session changes have nothing to call, and the view goes last.
TQZConfigureMapFrame::~TQZConfigureMapFrame() {
    // The map must not call a page that is gone; a sender blocked on the page returns.
    if (Map) Map->SetOnSessionChange(nullptr);
    m_target->Release();
    ReleaseView();
}

// Called once, from the constructor. The actions are made before the buttons because each button
// takes its caption, icon and enabled state from its action, and the closing UpdateActions needs
// the actions to exist.
void TQZConfigureMapFrame::BuildForm() {
    setObjectName(QStringLiteral("ConfigureMapFrame"));
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    CCIImageList->Add(MapPageIcon());
    ImageList = new TQZImageList(this, QStringLiteral("ImageList"));
    const QIcon siteIcon = StandardIcon(QStyle::SP_DirHomeIcon),
                buildingIcon = StandardIcon(QStyle::SP_ComputerIcon),
                levelIcon = StandardIcon(QStyle::SP_FileDialogListView),
                detectorIcon = StandardIcon(QStyle::SP_MessageBoxWarning),
                cameraIcon = StandardIcon(QStyle::SP_DesktopIcon),
                partitionIcon = StandardIcon(QStyle::SP_DriveNetIcon);
    for (const QIcon& icon : {siteIcon, buildingIcon, levelIcon, detectorIcon, cameraIcon, partitionIcon})
        ImageList->Add(icon);

    auto makeAction = [this](const char* name, const char* caption, const QIcon& icon, const char* category) {
        // The page is the parent, so Qt deletes the action with it and the member pointers own
        // nothing.
        auto* action = new QAction(icon, QString::fromUtf8(caption), this);
        action->setObjectName(QString::fromUtf8(name));
        action->setProperty("Category", QString::fromUtf8(category));
        return action;
    };
    AddSiteAction = makeAction("AddSiteAction", "Add Location", siteIcon, "Edit");
    AddBuildingAction = makeAction("AddBuildingAction", "Add Building", buildingIcon, "Edit");
    AddLevelAction = makeAction("AddLevelAction", "Add Level", levelIcon, "Edit");
    AddDetectorAction = makeAction("AddDetectorAction", "Add Detector", detectorIcon, "Edit");
    AddCameraAction = makeAction("AddCameraAction", "Add Camera", cameraIcon, "Edit");
    AddPartitionAction = makeAction("AddPartitionAction", "Add Partition", partitionIcon, "Edit");
    // UpdateActions does not touch this action, so its state is settled here.
    AddPartitionAction->setEnabled(false);
    NewMapAction = makeAction("NewMapAction", "New Map", QIcon(), "Map");
    LoadMapAction = makeAction("LoadMapAction", "Load Map", QIcon(), "Map");
    ManageMapsAction = makeAction("ManageMapsAction", "Manage Maps", QIcon(), "Map");
    // Passing the page as context object ends the connection with the page, so the lambda cannot
    // run on a deleted one.
    connect(AddSiteAction, &QAction::triggered, this, [this] { AddSiteActionExecute(); });
    connect(AddBuildingAction, &QAction::triggered, this, [this] { AddBuildingActionExecute(); });
    connect(AddLevelAction, &QAction::triggered, this, [this] { AddLevelActionExecute(); });
    connect(AddDetectorAction, &QAction::triggered, this, [this] { AddDetectorActionExecute(); });
    connect(AddCameraAction, &QAction::triggered, this, [this] { AddCameraActionExecute(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The toolbar sits in a control bar it cannot be moved out of.
    ControlBar = new QWidget(this);
    ControlBar->setObjectName(QStringLiteral("ControlBar"));
    auto* barLayout = new QHBoxLayout(ControlBar);
    barLayout->setContentsMargins(2, 2, 2, 2);
    EditToolButton = new QWidget(ControlBar);
    EditToolButton->setObjectName(QStringLiteral("EditToolButton"));
    auto* tools = new QHBoxLayout(EditToolButton);
    tools->setContentsMargins(0, 0, 0, 0);
    // The default action drives the button: a click triggers the action, and disabling the action
    // greys the button. Buttons and separators are appended, so the order of the calls below is
    // the order on the toolbar from left to right.
    auto makeButton = [this, tools](const char* name, QAction* action) {
        auto* button = new QToolButton(EditToolButton);
        button->setObjectName(QString::fromUtf8(name));
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        tools->addWidget(button);
        return button;
    };
    auto makeSeparator = [this, tools](const char* name) {
        auto* separator = new QFrame(EditToolButton);
        separator->setObjectName(QString::fromUtf8(name));
        separator->setFrameShape(QFrame::VLine);
        separator->setFrameShadow(QFrame::Sunken);
        tools->addWidget(separator);
        return separator;
    };
    AddSiteButton = makeButton("AddSiteButton", AddSiteAction);
    Separator1 = makeSeparator("Separator1");
    AddBuildingButton = makeButton("AddBuildingButton", AddBuildingAction);
    Separator2 = makeSeparator("Separator2");
    AddLevelButton = makeButton("AddLevelButton", AddLevelAction);
    Separator3 = makeSeparator("Separator3");
    AddDetectorButton = makeButton("AddDetectorButton", AddDetectorAction);
    Separator4 = makeSeparator("Separator4");
    AddCameraButton = makeButton("AddCameraButton", AddCameraAction);
    Separator5 = makeSeparator("Separator5");
    AddPartitionButton = makeButton("AddPartitionButton", AddPartitionAction);
    // Detectors and partitions are not placed from this page.
    for (QWidget* hidden :
         std::initializer_list<QWidget*>{Separator3, AddDetectorButton, Separator5, AddPartitionButton})
        hidden->setVisible(false);
    // Each hidden button took the separator before it along, so the visible row is site, line,
    // building, line, level, line, camera, with no two lines side by side.
    barLayout->addWidget(EditToolButton);
    // The stretch takes up the spare width and keeps the tools at the left.
    barLayout->addStretch(1);
    layout->addWidget(ControlBar);

    MapScreenPanel = new TQZScreenPanel(this);
    MapScreenPanel->setObjectName(QStringLiteral("MapScreenPanel"));
    MapScreenPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(MapScreenPanel, 1);

    // Centred over the page, outside the layout.
    DisconnectLabel =
        new QLabel(QStringLiteral("Map session disconnected from master. Edit disabled."), this);
    DisconnectLabel->setObjectName(QStringLiteral("DisconnectLabel"));
    DisconnectLabel->setAlignment(Qt::AlignCenter);
    DisconnectLabel->adjustSize();
    DisconnectLabel->hide();
    // There is no view yet and so no current node: the add actions start out disabled.
    UpdateActions();
}

void TQZConfigureMapFrame::resizeEvent(QResizeEvent* event) {
    TQZControlFrame::resizeEvent(event);
    // No layout moves the label, so each resize places it again: on a page 800 wide, a label 300
    // wide goes to x = 250.
    if (DisconnectLabel) {
        DisconnectLabel->adjustSize();
        DisconnectLabel->move((width() - DisconnectLabel->width()) / 2,
                              (height() - DisconnectLabel->height()) / 2);
    }
    MapScreenPanelResize();
}

void TQZConfigureMapFrame::MapScreenPanelResize() {
    // The panel's rect() starts at 0,0, so the view gets its bounds relative to the panel and not
    // to the page. Before a view exists a resize has nothing to pass on.
    if (MapView && MapScreenPanel) MapView->SetViewRect(MapScreenPanel->rect());
}

// ---- entering and leaving

bool TQZConfigureMapFrame::CanChange() {
    // No connection means no right. A HasRight call that throws also counts as no right: the error
    // is logged and the callers, among them UpdateActions, see a plain false.
    try {
        return SiteConnection && SiteConnection->HasRight(kConfigureMapChangeRight);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

// Enters the page for a site. The order matters: EditAllowed is worked out first because SetMap
// reads it to switch the view to editing, and the view is made before SetMap so that the map can
// be handed to it. Without a manager or without maps no view is made, and the panel stays hidden.
void TQZConfigureMapFrame::Activate(const IQZSiteConnectionPtr& siteConnection) {
    SiteConnection = siteConnection;
    PendingDetector = nullptr;
    PendingBuilding = nullptr;
    PendingBuildingImages.clear();
    PendingLevelName.clear();
    EditAllowed = CanChange();
    TQZClientMapManagerPtr manager = ClientMapManager();
    if (manager && manager->GetMapCount() > 0) {
        CreateView();
        SetMap(manager->GetMap(0));
    }
    // The panel is a window of its own that only a view draws: shown without one, it would keep what the
    // page shown before had drawn there.
    MapScreenPanel->setVisible(MapView && !Disconnected);
    UpdateActions();
}

// The map is taken away while the view still exists, so that the view is told to let go of it and
// the map loses the page's callback; only then is the view released. Nodes still waiting for a
// point are dropped, and a point that arrives later finds nothing to place.
void TQZConfigureMapFrame::Deactivate() {
    SetMap(nullptr);
    ReleaseView();
    PendingCamera = PendingDetector = PendingBuilding = PendingSite = nullptr;
    PendingBuildingImages.clear();
    PendingSiteImages.clear();
    SiteConnection = nullptr;
    UpdateActions();
}

void TQZConfigureMapFrame::CreateView() {
    // An earlier view lets go of the panel before another is made on it.
    ReleaseView();
    TQZConfigureMapViewFactory factory;
    {
        // The factory is copied under the lock and called outside it. The mutex is not recursive,
        // so a factory that itself installed another one would otherwise block for ever.
        std::lock_guard guard(FactoryLock());
        factory = ViewFactory();
    }
    // The callback may outlive the page; the QPointer turns null when the page is destroyed, and
    // the call then does nothing.
    QPointer<TQZConfigureMapFrame> self(this);
    auto onNodeChanged = [self] {
        if (self) self->UpdateActions();
    };
    // The result may be null, which is why the rest of the page tests MapView before use. A node
    // change reported while the view is still being made finds MapView empty and merely disables
    // the actions.
    MapView = factory ? factory(MapScreenPanel, SiteConnection, onNodeChanged)
                      : CreateConfigureMapView(MapScreenPanel, SiteConnection, onNodeChanged);
}

void TQZConfigureMapFrame::ReleaseView() {
    if (!MapView) return;
    // The member is emptied before Release runs, so a node change reported during the release
    // finds no view instead of asking a half-released one for its node.
    IQZConfigureMapViewPtr view = std::move(MapView);
    MapView = nullptr;
    view->Release();
}

void TQZConfigureMapFrame::RegisterSessionCallback(const TQZMapPtr& map) {
    if (!map) return;
    // The map's threads hand the state to the UI thread and wait until it was handled; a page that is gone
    // (its target released) lets them go at once.
    std::weak_ptr<TQZDispatcher> dispatcher = m_dispatcher;
    // The target is held strongly so that Send has one to name even after its release, while the
    // weak dispatcher reference does not prolong the dispatcher's life. If the dispatcher is gone,
    // the state is dropped.
    TQZDispatchTargetPtr target = m_target;
    QPointer<TQZConfigureMapFrame> self(this);
    map->SetOnSessionChange([dispatcher, target, self](bool connected) {
        const int32_t state = connected ? 1 : 0;
        // The page pointer is tested inside the message, on the UI thread. Tested out here on the
        // map's thread, it could become stale before the message is handled.
        if (TQZDispatcherPtr owner = dispatcher.lock())
            owner->Send(target, kConfigureMapSessionMessage, [self, state] {
                if (self) self->SessionStateChanged(state);
            });
    });
}

// Replaces the map shown; null is allowed and is how Deactivate lets go. The old map loses its
// callback before the reference changes, so its later session changes do not alter what the page
// shows for the new one.
void TQZConfigureMapFrame::SetMap(const TQZMapPtr& map) {
    if (Map) Map->SetOnSessionChange(nullptr);
    Map = map;
    RegisterSessionCallback(Map);
    if (MapView) {
        if (EditAllowed) MapView->SetEditing(true);
        MapView->SetMap(Map);
        MapView->Redraw();
    }
    UpdateActions();
}

void TQZConfigureMapFrame::SessionStateChanged(int32_t state) {
    // State 0 is a lost session and 1 a live one, as set in RegisterSessionCallback.
    Disconnected = state == 0;
    DisconnectLabel->setVisible(Disconnected);
    if (Disconnected) DisconnectLabel->raise();
    // Only the panel's visibility changes; the map and the view are kept, so a reconnect brings
    // the same view back. Without a view the panel stays hidden even when connected.
    MapScreenPanel->setVisible(MapView && !Disconnected);
    UpdateActions();
}

// ---- actions

void TQZConfigureMapFrame::UpdateActions() {
    TQZMapNodePtr current = MapView ? MapView->GetCurrentNode() : nullptr;
    // The right is asked for last, so HasRight is not called when there is no node, no session or
    // no permission from Activate.
    const bool on = current && !Disconnected && EditAllowed && CanChange();
    // GetPotentialNodeParent gives a set of node types, one bit per type number. If a kind may go
    // under types 1 and 3, the mask is 2 + 8 = 10: a current node of type 3 tests 8 and passes,
    // one of type 2 tests 4 and fails. The test of "on" comes first because it also proves that
    // current is not null.
    auto allowed = [&](TQZMapNodeType kind) {
        return on && (GetPotentialNodeParent(kind) & (1u << uint32_t(current->GetNodeType()))) != 0;
    };
    AddSiteAction->setEnabled(allowed(mntSite));
    AddBuildingAction->setEnabled(allowed(mntBuilding));
    AddLevelAction->setEnabled(allowed(mntFloor));
    AddCameraAction->setEnabled(allowed(mntCamera));
    AddDetectorAction->setEnabled(false);
}

// Gives the node a new one of this kind is to be attached to, or null when it must not be added.
// It is called just before attaching, since the checks made when the action started may no longer
// hold.
TQZMapNodePtr TQZConfigureMapFrame::ParentFor(TQZMapNodeType kind) {
    TQZMapNodePtr current = MapView ? MapView->GetCurrentNode() : nullptr;
    if (!current || !Map) return nullptr;
    // The view may have moved to a node the new one cannot go under while the operator picked its place.
    if ((GetPotentialNodeParent(kind) & (1u << uint32_t(current->GetNodeType()))) == 0) return nullptr;
    // The right is checked again before anything is sent.
    if (!CanChange()) {
        // Only Activate sets this flag again, so once the right is found missing the add actions
        // stay disabled until the page is entered anew, even if the right comes back.
        EditAllowed = false;
        UpdateActions();
        return nullptr;
    }
    return current;
}

// First half of adding a camera: the form makes the node, the view asks for a point, and
// PlaceCamera finishes. The earlier pending node is dropped at the start, so a cancelled form
// leaves nothing to place. The detector, building and site actions follow the same steps.
void TQZConfigureMapFrame::AddCameraActionExecute() {
    PendingCamera = nullptr;
    if (!Dialogs.AddCamera || !Map || !MapView || !CanChange()) return;
    TQZMapNodePtr node;
    // A form that reports success but gives no node counts as cancelled.
    if (!Dialogs.AddCamera(MapView->GetHost(), Map, node) || !node) return;
    PendingCamera = node;
    QPointer<TQZConfigureMapFrame> self(this);
    // PendingCamera has to be set before this call, because the callback reads it through
    // PlaceCamera.
    MapView->StartPositionSelection(node->GetMeshID(), [self](const D3DXVECTOR3& point) {
        if (self) self->PlaceCamera(point);
    });
}

void TQZConfigureMapFrame::AddDetectorActionExecute() {
    PendingDetector = nullptr;
    if (!Dialogs.AddDetector || !Map || !MapView || !CanChange()) return;
    TQZMapNodePtr node;
    if (!Dialogs.AddDetector(MapView->GetHost(), Map, SiteConnection, node) || !node) return;
    PendingDetector = node;
    QPointer<TQZConfigureMapFrame> self(this);
    MapView->StartPositionSelection(node->GetMeshID(), [self](const D3DXVECTOR3& point) {
        if (self) self->PlaceDetector(point);
    });
}

// The form also gives the name and pictures of the first floor. They wait beside the node until
// PlaceBuilding creates that floor, so the three pending members are reset together.
void TQZConfigureMapFrame::AddBuildingActionExecute() {
    PendingBuilding = nullptr;
    PendingBuildingImages.clear();
    PendingLevelName.clear();
    if (!Dialogs.AddBuilding || !Map || !MapView || !CanChange()) return;
    TQZMapNodePtr node;
    std::string levelName;
    TQZMapImageRendererArray images;
    if (!Dialogs.AddBuilding(MapView->GetHost(), Map, node, levelName, images) || !node) return;
    // The form fills locals and the members are set only after it succeeds; a cancelled form
    // cannot leave a name or pictures for the next building.
    PendingBuilding = node;
    PendingLevelName = levelName;
    PendingBuildingImages = std::move(images);
    QPointer<TQZConfigureMapFrame> self(this);
    MapView->StartPositionSelection(node->GetMeshID(), [self](const D3DXVECTOR3& point) {
        if (self) self->PlaceBuilding(point);
    });
}

void TQZConfigureMapFrame::AddSiteActionExecute() {
    PendingSite = nullptr;
    PendingSiteImages.clear();
    if (!Dialogs.AddSite || !Map || !MapView || !CanChange()) return;
    TQZMapNodePtr node;
    TQZMapImageRendererArray images;
    if (!Dialogs.AddSite(MapView->GetHost(), Map, node, images) || !node) return;
    PendingSite = node;
    // These pictures go onto the site itself, whereas those of a building go onto its first floor.
    PendingSiteImages = std::move(images);
    QPointer<TQZConfigureMapFrame> self(this);
    MapView->StartPositionSelection(node->GetMeshID(), [self](const D3DXVECTOR3& point) {
        if (self) self->PlaceSite(point);
    });
}

// A level needs no picked point: it is attached at once at position 0,0,0, so nothing is kept
// pending.
void TQZConfigureMapFrame::AddLevelActionExecute() {
    if (!Dialogs.AddLevel || !Map || !MapView || !CanChange()) return;
    TQZMapNodePtr current = MapView->GetCurrentNode();
    if (!current) return;
    TQZMapNodePtr node;
    TQZMapImageRendererArray images;
    // The current node's child count serves as the floor number passed to the form. Numbering
    // starts at 0, so a building that has floors 0 and 1 has two children and passes 2.
    if (!Dialogs.AddLevel(MapView->GetHost(), Map, current->GetChildCount(), images, node) || !node) return;
    // The parent is looked up again after the form closes, as the current node or the right may
    // have changed meanwhile. Asking before SetNodeImages also means that no picture is stored for
    // a level that is refused.
    TQZMapNodePtr parent = ParentFor(mntFloor);
    if (!parent) return;
    SetNodeImages(node, images);
    node->SetPosition({0, 0, 0});
    parent->AddChild(node, true);
    MapView->Redraw();
}

// ---- placing

void TQZConfigureMapFrame::PlaceCamera(const D3DXVECTOR3& point) {
    // Taking the node out of the member makes placing a one-time step: a second point for the same
    // camera finds null and returns.
    TQZMapNodePtr node = std::move(PendingCamera);
    PendingCamera = nullptr;
    if (!node || !Map || !MapView) return;
    node->SetPosition(point);
    // If no parent is allowed any more, the node is dropped when this method ends, and the view is
    // still redrawn.
    if (TQZMapNodePtr parent = ParentFor(mntCamera)) parent->AddChild(node, true);
    MapView->Redraw();
}

void TQZConfigureMapFrame::PlaceDetector(const D3DXVECTOR3& point) {
    TQZMapNodePtr node = std::move(PendingDetector);
    PendingDetector = nullptr;
    if (!node || !Map || !MapView) return;
    node->SetPosition(point);
    // Same path as for a camera, but the parent is checked against the rule for detectors.
    if (TQZMapNodePtr parent = ParentFor(mntDetector)) parent->AddChild(node, true);
    MapView->Redraw();
}

// Adds two nodes: the building at the picked point and a first floor below it, which carries the
// name and pictures from the form.
void TQZConfigureMapFrame::PlaceBuilding(const D3DXVECTOR3& point) {
    TQZMapNodePtr building = std::move(PendingBuilding);
    // The pending data is taken out and cleared before any check, so an early return leaves
    // nothing behind for the next building.
    TQZMapImageRendererArray images = std::move(PendingBuildingImages);
    const std::string levelName = PendingLevelName;
    PendingBuilding = nullptr;
    PendingBuildingImages.clear();
    PendingLevelName.clear();
    if (!building || !Map || !MapView) return;
    try {
        building->SetPosition(point);
        TQZMapNodePtr parent = ParentFor(mntBuilding);
        if (!parent) return;
        // The building is attached before its floor is made. If a later step throws, the error is
        // shown and the building already added remains.
        parent->AddChild(building, true);
        TQZMapNodeFloorPtr level = CreateMapNodeFloor(Map, {0, 0, 0}, levelName);
        SetNodeImages(level, images);
        // Floor 0 is the building's first child, so the next AddLevelActionExecute on it counts
        // one child and passes 1.
        level->SetFloorNum(0);
        building->AddChild(level, true);
    } catch (const std::exception& e) {
        ShowException(e);
    }
    MapView->Redraw();
}

void TQZConfigureMapFrame::PlaceSite(const D3DXVECTOR3& point) {
    TQZMapNodePtr site = std::move(PendingSite);
    TQZMapImageRendererArray images = std::move(PendingSiteImages);
    PendingSite = nullptr;
    PendingSiteImages.clear();
    if (!site || !Map || !MapView) return;
    try {
        // The parent is settled before the pictures are stored, so a refused site stores none.
        // Pictures and position are then set before AddChild, and the site enters the map
        // complete.
        TQZMapNodePtr parent = ParentFor(mntSite);
        if (!parent) return;
        SetNodeImages(site, images);
        site->SetPosition(point);
        parent->AddChild(site, true);
    } catch (const std::exception& e) {
        ShowException(e);
    }
    MapView->Redraw();
}

// Stores each picture under the map's ID and gives the node the resulting item IDs with their
// image info, in the order of the renderers. With three renderers of which the second is refused,
// the node gets two entries.
void TQZConfigureMapFrame::SetNodeImages(const TQZMapNodePtr& node,
                                         const TQZMapImageRendererArray& renderers) {
    if (!node) return;
    TQZMapImageDataArray images;
    TQZClientMapManagerPtr manager = ClientMapManager();
    for (const IQZMapImageRendererPtr& renderer : renderers) {
        // The ID starts out null and stays so when there is no manager or map; the store is then
        // not called, nothing is logged, and the picture is skipped below.
        TGUID itemID = GUID_NULL;
        if (manager && Map && !manager->StoreItem(Map->GetMapID(), renderer, itemID, stImage))
            DebugPrint("ConfigureMap: a picture could not be stored");
        // A picture the store gave no ID (no renderer, or refused) would be a null entry among the node's
        // pictures, standing for nothing: it is left out.
        if (IsNullGUID(itemID)) continue;
        // A stored picture whose renderer has no image keeps its ID and gets empty image info.
        IQZMapImagePtr image = renderer ? renderer->GetImage() : nullptr;
        images.push_back(
            CreateMapImageData(itemID, image ? image->GetImageInfo() : CreateEmptyMapImageInfo()));
    }
    // A node without pictures carries one null entry.
    if (images.empty()) images.push_back(CreateMapImageData(GUID_NULL, CreateEmptyMapImageInfo()));
    // The list has at least one entry by now, whatever happened to the pictures.
    node->SetImages(images);
}

#include "moc_QZConfigureMapFrame.cpp"
