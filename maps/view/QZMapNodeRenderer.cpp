#include "maps/view/QZMapNodeRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "maps/view/QZMapRenderUtils.h"
#include "uikit/QZDialogs.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"

using namespace qzgl;

namespace {

// The caption texture's picture.
constexpr int kCaptionWidth = 256, kCaptionHeight = 64, kCaptionFontSize = 25;
constexpr uint32_t kCaptionBackColour = 0x00404040; // VCL RGB (64, 64, 64)

// Puts a render state back on every way out.
class TStateRestore {
  public:
    // The value to put back comes from the caller and is not read from the device, so it must be
    // the state that later drawing expects. A null device makes the destructor do nothing.
    TStateRestore(TQZGLDevice* gl, uint32_t state, uint32_t value) : Gl(gl), State(state), Value(value) {}
    ~TStateRestore() {
        if (Gl) Gl->SetRenderState(State, Value);
    }
    // A copy would put the state back a second time, at the end of its own lifetime.
    TStateRestore(const TStateRestore&) = delete;
    TStateRestore& operator=(const TStateRestore&) = delete;

  private:
    TQZGLDevice* Gl;
    uint32_t State, Value;
};

// Where the ray meets the plane y = 0; false when it runs parallel to it.
bool GroundPoint(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3& point) {
    if (std::fabs(direction.y) < 1e-9f) return false;
    // Solves origin.y + t * direction.y = 0. From (0, 30, 0) along (0, -1, 1), t is 30 and the
    // point is (0, 0, 30).
    const float t = -origin.y / direction.y;
    point = origin + direction * t;
    return true;
}

} // namespace

// Only stores the two references. The menu is built in Init, because weak_from_this gives an empty
// pointer while the constructor runs and the menu handlers would then never find their renderer.
TQZMapNodeRenderer::TQZMapNodeRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node)
    : Node(std::move(node)), MapRenderer(std::move(view)) {}

void TQZMapNodeRenderer::Init() {
    UpdateCaption();
    InitCircleMenu();
    // Both camera views start not stored (their defaults are given until the view stores one).
    CameraViews = {};
    // Comes last, so that the hook finds caption, menu and camera views already set up.
    AfterCreate();
}

TQZMapNodeRenderer::~TQZMapNodeRenderer() {
    // The menu is hidden without reporting: the owner's callback needs the renderer, which is going.
    MenuCallback = nullptr;
    if (Menu && Menu->IsOpen() && !Menu->IsClosing()) Menu->Close(nullptr, nullptr);
    // The hook runs while the caption texture and the menu still exist; both go right after it.
    BeforeDestroy();
    ReleaseCaptionTexture();
    Menu.reset();
}

void TQZMapNodeRenderer::InitCircleMenu() {
    MenuEnabled = true;
    Menu = std::make_unique<TFastMenu>(TQZFloatRect{}, nullptr);
    struct TItem {
        const char* Key;
        uint8_t Texture;
        const char* Hint;
        void (TQZMapNodeRenderer::*Handler)();
    };
    static constexpr TItem kItems[] = {{"delete", 7, "Delete", &TQZMapNodeRenderer::DeleteClick},
                                       {"move", 8, "Move", &TQZMapNodeRenderer::MoveClick},
                                       {"rotate", 9, "Rotate", &TQZMapNodeRenderer::RotateClick},
                                       {"scale", 10, "Scale", &TQZMapNodeRenderer::ScaleClick},
                                       {"prop", 11, "Properties", &TQZMapNodeRenderer::ShowProperties}};
    const bool editing = MapRenderer && MapRenderer->HasOption(kMapOptionEditing);
    // The renderer owns the menu and the menu keeps these handlers, so a strong reference here
    // would be a cycle that keeps the renderer alive for good.
    std::weak_ptr<TQZMapNodeRenderer> weak = weak_from_this();
    for (const TItem& item : kItems) {
        const int texture = MapRenderer ? MapRenderer->GetTexture(item.Texture) : -1;
        auto handler = item.Handler;
        Menu->AddItem(
            texture, item.Key, item.Hint, false,
            [weak, handler](TFastMenu::TFastMenuItem*) {
                // The locked pointer also holds the renderer until the handler returns.
                if (auto self = weak.lock()) ((*self).*handler)();
            },
            "", TFastMenu::TFastMenuItem::kHintAuto, false);
        // The editing option is read once, while the menu is built. Without it the five items are
        // still added, only disabled, and a later change of the option does not reach this menu.
        if (!editing) Menu->SetItemDisabled(item.Key, true);
    }
}

// ---- tree

IQZMapNodeRendererPtr TQZMapNodeRenderer::GetChildRenderer(int32_t index) const {
    if (index < 0 || size_t(index) >= Children.size()) throw EListError("List index out of bounds");
    return Children[size_t(index)];
}

// Clearing the parent runs down the whole subtree: each descendant loses its parent too, while the
// Children lists stay as they are. Setting a parent touches this renderer alone. The loop walks a
// copy, so a child that changes the list does not disturb it.
void TQZMapNodeRenderer::SetParentRenderer(const IQZMapNodeRendererPtr& parent) {
    Parent = parent;
    if (!parent)
        for (const IQZMapNodeRendererPtr& child : std::vector<IQZMapNodeRendererPtr>(Children))
            child->SetParentRenderer(nullptr);
}

// Null is ignored. Duplicates are not looked for: a child added twice is listed, drawn and picked
// twice, until RemoveChildRenderer drops both entries.
void TQZMapNodeRenderer::AddChildRenderer(const IQZMapNodeRendererPtr& child) {
    if (!child) return;
    child->SetParentRenderer(shared_from_this());
    Children.push_back(child);
}

// The child loses its parent even when it is not in this list. Entries are matched by the object
// behind the interface, not by the pointer passed in, and every match is erased.
void TQZMapNodeRenderer::RemoveChildRenderer(const IQZMapNodeRendererPtr& child) {
    if (!child) return;
    child->SetParentRenderer(nullptr);
    std::erase_if(Children,
                  [&](const IQZMapNodeRendererPtr& r) { return r->GetObject() == child->GetObject(); });
}

TGUID TQZMapNodeRenderer::GetNodeMeshID() const {
    return Node ? Node->GetMeshID() : GUID_NULL;
}

// ---- pictures and models

void TQZMapNodeRenderer::GetMapRect(TQZMapVertex rect[4]) {
    GetImageMapRect(GetCurrentImageRenderer(true), rect);
}

// Ten picture pixels make one map unit, so an 800 x 600 picture gives a rectangle of 80 x 60
// units. The node's position and calibration play no part. Throws when there is no picture, so
// callers that must not throw check for one first.
void TQZMapNodeRenderer::GetImageMapRect(const IQZMapImageRendererPtr& image, TQZMapVertex rect[4]) {
    IQZMapImagePtr picture = image ? image->GetImage() : nullptr;
    if (!picture) throw EQZMapNodeError("Error in TQZMapNode.GetMapRect(). No image.");
    int32_t width = 0, height = 0;
    picture->GetSize(width, height);
    CreateMapVertexRect(MapZeroVector, {float(width) / 10, float(height) / 10}, 0xFFFFFFFF, rect);
}

void TQZMapNodeRenderer::ShowNextImage() {
    if (!Node || Node->GetImageCount() < 2) return;
    // The order matters: ReleaseCurrentImage and AcquireCurrentImage both ask the node for its
    // current image. Selecting first would release the new picture and leave the old one held.
    ReleaseCurrentImage();
    Node->SelectNextImage();
    AcquireCurrentImage();
}

// Works like ShowNextImage. If the first picture is already the current one it is still released
// and acquired again, which may unload it in between.
void TQZMapNodeRenderer::ShowFirstImage() {
    if (!Node || Node->GetImageCount() < 2) return;
    ReleaseCurrentImage();
    Node->SelectFirstImage();
    AcquireCurrentImage();
}

// Each acquire is to be paired with one ReleaseCurrentImage while the same image is current.
// Without manager, map or node both do nothing.
void TQZMapNodeRenderer::AcquireCurrentImage() {
    IQZMapItemRendererManagerPtr manager = MapItemRendererManager();
    IQZMapPtr map = MapRenderer ? MapRenderer->GetMap() : nullptr;
    if (!manager || !map || !Node) return;
    manager->AcquireItem(map->GetID(), Node->GetCurrentImageID(), MapRenderer->GetDirectX());
}

void TQZMapNodeRenderer::ReleaseCurrentImage() {
    IQZMapItemRendererManagerPtr manager = MapItemRendererManager();
    IQZMapPtr map = MapRenderer ? MapRenderer->GetMap() : nullptr;
    if (!manager || !map || !Node) return;
    const TGUID mapID = map->GetID(), imageID = Node->GetCurrentImageID();
    // A result of zero or less is taken to mean that nobody holds the item any more, and only then
    // is it unloaded.
    if (manager->ReleaseItem(mapID, imageID, MapRenderer->GetDirectX()) <= 0)
        manager->UnloadItem(mapID, imageID);
}

IQZMapStoreItemRendererPtr TQZMapNodeRenderer::GetModelRenderer(bool background) {
    IQZMapItemRendererManagerPtr manager = MapItemRendererManager();
    IQZMapPtr map = MapRenderer ? MapRenderer->GetMap() : nullptr;
    if (!manager || !map || !Node) return nullptr;
    return manager->GetItemRenderer(map->GetID(), Node->GetMeshID(), background, stModel,
                                    MapRenderer->GetDirectX());
}

IQZMapImageRendererPtr TQZMapNodeRenderer::GetCurrentImageRenderer(bool background) {
    return Node ? GetImageRenderer(Node->GetCurrentImageID(), background) : nullptr;
}

IQZMapImageRendererPtr TQZMapNodeRenderer::GetImageRenderer(const TGUID& imageID, bool background) {
    IQZMapItemRendererManagerPtr manager = MapItemRendererManager();
    IQZMapPtr map = MapRenderer ? MapRenderer->GetMap() : nullptr;
    if (!manager || !map) return nullptr;
    // The cast gives null for an item that is not an image renderer, so callers need just one null
    // test for that case and for a missing item.
    return std::dynamic_pointer_cast<IQZMapImageRenderer>(
        manager->GetItemRenderer(map->GetID(), imageID, background, stImage, MapRenderer->GetDirectX()));
}

// Turns a map point into picture pixels, relative to the picture's rectangle around the map
// origin. Picture y grows as z falls, hence the minus sign. With an 800 x 600 picture whose corner
// 0 is at x -40, z 30, the point (0, 0, 0) gives u = v = 0.5 and pixel (400, 300). Without a
// picture the result is (0, 0); points outside the picture are not clamped.
void TQZMapNodeRenderer::WorldToImage(const D3DXVECTOR3& world, D3DXVECTOR2& image) {
    image = {0, 0};
    IQZMapImageRendererPtr renderer = GetCurrentImageRenderer(true);
    IQZMapImagePtr picture = renderer ? renderer->GetImage() : nullptr;
    if (!picture) return;
    TQZMapVertex rect[4];
    GetImageMapRect(renderer, rect);
    const float left = rect[0].x, top = rect[0].z;
    const float width = std::fabs(rect[2].x - rect[0].x), depth = std::fabs(rect[2].z - rect[0].z);
    // A picture without pixels has no scale to go by.
    if (width <= 0 || depth <= 0) return;
    int32_t w = 0, h = 0;
    picture->GetSize(w, h);
    const float u = (world.x - left) / width, v = -(world.z - top) / depth;
    image = {float(w) * u, float(h) * v};
}

// The inverse of WorldToImage, with y set to 0: in the same 800 x 600 picture, pixel (400, 300)
// gives 400 / 800 * 80 - 40 = 0 for x and -(300 / 600) * 60 + 30 = 0 for z. Unlike WorldToImage it
// leaves the output untouched when there is no picture or the picture has no pixels.
void TQZMapNodeRenderer::ImageToWorld(const D3DXVECTOR2& image, D3DXVECTOR3& world) {
    IQZMapImageRendererPtr renderer = GetCurrentImageRenderer(true);
    IQZMapImagePtr picture = renderer ? renderer->GetImage() : nullptr;
    if (!picture) return;
    TQZMapVertex rect[4];
    GetImageMapRect(renderer, rect);
    const float left = rect[0].x, top = rect[0].z;
    const float width = std::fabs(rect[2].x - rect[0].x), depth = std::fabs(rect[2].z - rect[0].z);
    int32_t w = 0, h = 0;
    picture->GetSize(w, h);
    if (w <= 0 || h <= 0) return;
    world = {image.x / float(w) * width + left, 0, -(image.y / float(h)) * depth + top};
}

// ---- picking and input

void TQZMapNodeRenderer::SetFlag(int32_t value, bool toChildren) {
    if (toChildren)
        for (const IQZMapNodeRendererPtr& child : std::vector<IQZMapNodeRendererPtr>(Children))
            child->SetFlag(value, false);
}

bool TQZMapNodeRenderer::HitTest(QPoint point, D3DXVECTOR3& hit) {
    if (!MapRenderer || !Node) return false;
    // A node without a model is picked by the icon it stands on the map as; a small model is picked at least
    // as easily as that icon.
    if (!IsNullGUID(Node->GetMeshID()) &&
        MapRenderer->PickModel(Node->GetMeshID(), point, hit, GetWorldMatrix()))
        return true;
    return MapRenderer->PickStandIn(point, GetWorldMatrixNoRotation(), float(RenderScale), hit);
}

uint8_t TQZMapNodeRenderer::GetStandInTexture() const {
    switch (Node ? Node->GetNodeType() : mntSite) {
    case mntBuilding:
    case mntFloor:
        return kMapStandInBuilding;
    case mntCamera:
        return kMapStandInCamera;
    case mntDetector:
        return kMapStandInDetector;
    default:
        return kMapStandInSite;
    }
}

// A menu that is closing no longer counts. Squared lengths are compared, and the rim belongs to
// the menu: if radius plus margin is 100, an offset of (60, 80) gives 3600 + 6400 = 10000 and is a
// hit.
bool TQZMapNodeRenderer::HitTestMenu(QPoint point) {
    if (!MenuIsOpen()) return false;
    const TQZVector2 centre = Menu->GetCentre();
    const double dx = point.x() - std::nearbyint(centre.x), dy = point.y() - std::nearbyint(centre.y);
    const double radius = Menu->GetRadius() + kMapNodeMenuMargin;
    return dx * dx + dy * dy <= radius * radius;
}

bool TQZMapNodeRenderer::GetMenuGroundPoint(D3DXVECTOR3& point) {
    if (!MenuIsOpen() || !MapRenderer) return false;
    const TQZVector2 centre = Menu->GetCentre();
    D3DXVECTOR3 origin, direction;
    D3DXMATRIX identity;
    // The ground plane y = 0 is in world space, so the ray is asked for without any node
    // transform.
    D3DXMatrixIdentity(&identity);
    MapRenderer->GetRay(int(std::nearbyint(centre.x)), int(std::nearbyint(centre.y)), origin, direction,
                        identity);
    if (GroundPoint(origin, direction, point)) return true;
    // Looking along the ground: the node's own place stands for the menu.
    point = Node ? Node->GetRenderPosition() : D3DXVECTOR3{0, 0, 0};
    return true;
}

// The hit nearest to the eye wins; at equal distance the earlier child stays, since the comparison
// is strict. Null is returned when nothing is hit, and then every child is cooled down.
IQZMapNodeRendererPtr TQZMapNodeRenderer::PickChild(QPoint point) {
    IQZMapNodeRendererPtr result;
    float best = 3.4e38f;
    const D3DXVECTOR3 eye = MapRenderer ? MapRenderer->GetEyePosition() : D3DXVECTOR3{0, 0, 0};
    // The hot hooks called at the end may change the tree, so both loops run over one copy, which
    // also keeps the children alive.
    const std::vector<IQZMapNodeRendererPtr> children = Children;
    for (const IQZMapNodeRendererPtr& child : children) {
        D3DXVECTOR3 hit{0, 0, 0};
        bool hitIt = child->HitTest(point, hit);
        // A child hit only through its open menu is ranked by the menu's point on the ground.
        if (!hitIt && child->HitTestMenu(point)) {
            auto* renderer = dynamic_cast<TQZMapNodeRenderer*>(child.get());
            if (!renderer || !renderer->GetMenuGroundPoint(hit)) {
                TQZMapNodePtr node = child->GetNode();
                hit = node ? node->GetRenderPosition() : D3DXVECTOR3{0, 0, 0};
            }
            hitIt = true;
        }
        if (!hitIt) continue;
        const float distance = D3DXVec3Length(hit - eye);
        if (distance < best) {
            best = distance;
            result = child;
        }
    }
    // Children are updated in list order, so the newly hot child may get its OnHotEnter before the
    // previous one gets its OnHotLeave.
    for (const IQZMapNodeRendererPtr& child : children)
        child->SetHot(result && child->GetObject() == result->GetObject());
    return result;
}

void TQZMapNodeRenderer::SetHot(bool value) {
    if (value == Hot) return;
    // Stored before the hooks run, so a hook that sets the same value again returns at once.
    Hot = value;
    if (value)
        OnHotEnter();
    else
        OnHotLeave();
}

// A menu still on its way out counts as closed. ShowMenu can therefore open it again at that
// stage, and a second request to hide it has no effect.
bool TQZMapNodeRenderer::MenuIsOpen() const {
    return Menu && Menu->IsOpen() && !Menu->IsClosing();
}

// The menu must exist; callers check that. Without a view a default viewport is used.
void TQZMapNodeRenderer::ArrangeMenu(TQZVector2 centre) {
    const TQZViewport viewport = MapRenderer ? MapRenderer->GetViewport() : TQZViewport{};
    Menu->ArrangeInCircle(centre, viewport, 0, kMapNodeMenuRadius);
}

// Asking for the state the menu is already in does nothing, and a callback passed with such a call
// is dropped. When hiding, the callback argument is ignored and the one given at opening is used.
// That owner hears of opened, closing and closed, in code from OnMenuOpened, this method and
// OnMenuClosed.
void TQZMapNodeRenderer::ShowMenu(bool show, TQZMapNodeMenuCallback callback) {
    if (!Menu || show == MenuIsOpen()) return;
    std::weak_ptr<TQZMapNodeRenderer> weak = weak_from_this();
    if (show) {
        // Allows one closing report for this showing.
        MenuCallbackDone = false;
        MenuCallback = std::move(callback);
        Menu->Show(
            0,
            [weak](void*, TFastMenu*) {
                if (auto self = weak.lock()) self->OnMenuOpened();
            },
            nullptr);
        const QPoint mouse = MapRenderer ? MapRenderer->GetCursorClientPos() : QPoint();
        ArrangeMenu({float(mouse.x()), float(mouse.y())});
        return;
    }
    Menu->Close(
        [weak](void*, TFastMenu*) {
            if (auto self = weak.lock()) self->OnMenuClosed();
        },
        nullptr);
    if (MenuCallback && !MenuCallbackDone) {
        // Set before the report, so that a nested call from the owner cannot report closing twice.
        MenuCallbackDone = true;
        // The owner may show the menu again from inside the report, which replaces MenuCallback;
        // the copy keeps the running function alive.
        TQZMapNodeMenuCallback report = MenuCallback;
        report(shared_from_this(), kMapNodeMenuClosing);
    }
}

void TQZMapNodeRenderer::OnMenuOpened() {
    if (MenuCallback) {
        TQZMapNodeMenuCallback report = MenuCallback;
        report(shared_from_this(), kMapNodeMenuOpened);
    }
    // Begun even when no owner callback is set; OnMenuClosed ends it in the same way.
    if (MapRenderer) MapRenderer->BeginFastMode();
}

void TQZMapNodeRenderer::OnMenuClosed() {
    if (MenuCallback) {
        TQZMapNodeMenuCallback report = MenuCallback;
        report(shared_from_this(), kMapNodeMenuClosed);
    }
    if (MapRenderer) MapRenderer->EndFastMode();
}

bool TQZMapNodeRenderer::MouseWheel(int) {
    return false;
}

bool TQZMapNodeRenderer::MouseClick(int x, int y) {
    if (!MenuIsOpen()) return false;
    // A handler may drop the last outside reference (deleting the node): the renderer stays until done.
    std::shared_ptr<TQZMapNodeRenderer> self = shared_from_this();
    // The item's handler runs in here, before the menu is hidden. A click the menu does not take
    // returns false and leaves it open.
    if (!Menu->MouseClick(x, y)) return false;
    ShowMenu(false, nullptr);
    return true;
}

void TQZMapNodeRenderer::MouseMove(int x, int y) {
    if (!Menu) return;
    // The menu sees the move before the test below, which hides it once the pointer is farther
    // from its centre than the radius plus the margin.
    Menu->MouseMove(x, y);
    if (MenuIsOpen() && !HitTestMenu({x, y})) ShowMenu(false, nullptr);
}

// ---- menu handlers

std::string TQZMapNodeRenderer::GetCaption() const {
    return Node ? Node->GetDisplayName() : std::string();
}

void TQZMapNodeRenderer::DeleteClick() {
    if (!Node) return;
    // The root has no parent to be removed from.
    TQZMapNodePtr parent = Node->GetParent();
    if (!parent) return;
    if (!ConfirmFmt("Are you sure to delete %s ?", {Node->GetDisplayName()}, mbNo, mbYesNo, mrYes)) return;
    // RemoveChild may end in this renderer being destroyed, and its Node member with it, so the
    // node is held by a local reference during the call.
    TQZMapNodePtr node = Node;
    parent->RemoveChild(node, true);
}

// Only switches the view's current node action; the node itself is not changed here. RotateClick
// and ScaleClick work the same way.
void TQZMapNodeRenderer::MoveClick() {
    if (MapRenderer) MapRenderer->SetNodeAction(kMapNodeActionMove);
}

void TQZMapNodeRenderer::RotateClick() {
    if (MapRenderer) MapRenderer->SetNodeAction(kMapNodeActionRotate);
}

void TQZMapNodeRenderer::ScaleClick() {
    if (MapRenderer) MapRenderer->SetNodeAction(kMapNodeActionScale);
}

// ---- camera views

void TQZMapNodeRenderer::GetDefaultCameraPosition(D3DXVECTOR3& eye, D3DXVECTOR3& lookAt, int index,
                                                  double& zoom) {
    // View 0 looks down from a height of 30. The tiny z offset keeps the direction from being
    // exactly vertical, where a look-at matrix with y as its up axis has no defined sideways
    // direction. View 1 looks at the origin from a corner. Any other index leaves the outputs as
    // they were, so the caller has to fill them beforehand.
    if (index == 0) {
        eye = {0, 30, 0};
        lookAt = {0, 0, 0.0001f};
        zoom = 1.0;
    } else if (index == 1) {
        eye = {-50, 30, -50};
        lookAt = {0, 0, 0};
        zoom = 1.0;
    }
}

void TQZMapNodeRenderer::GetCameraPosition(D3DXVECTOR3& eye, D3DXVECTOR3& lookAt, int index, double& zoom) {
    // The range is tested before the index is used; an index out of range takes the default path,
    // which leaves the outputs alone.
    if (index >= 0 && index < int(CameraViews.size()) && CameraViews[size_t(index)].Stored) {
        const TCameraView& view = CameraViews[size_t(index)];
        eye = view.Eye;
        lookAt = view.LookAt;
        zoom = view.Zoom;
        return;
    }
    GetDefaultCameraPosition(eye, lookAt, index, zoom);
}

void TQZMapNodeRenderer::SetCameraPosition(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt, int index,
                                           double zoom) {
    // An index out of range is ignored. A stored view replaces the default until Init clears the
    // views.
    if (index < 0 || index >= int(CameraViews.size())) return;
    CameraViews[size_t(index)] = {true, zoom, eye, lookAt};
}

// ---- drawing

D3DXMATRIX TQZMapNodeRenderer::GetWorldMatrix() const {
    D3DXMATRIX rotation;
    const D3DXVECTOR3 angles = Node ? Node->GetRotation() : D3DXVECTOR3{0, 0, 0};
    // The function takes yaw, pitch and roll, which are the turns about y, x and z, hence the
    // order of the angles.
    D3DXMatrixRotationYawPitchRoll(&rotation, angles.y, angles.x, angles.z);
    // The left factor acts first: the model is turned, then scaled along the map's axes, then
    // moved. With a scaling of (2, 1, 1) and a quarter turn about y, the model's own x axis ends
    // up along z and is not stretched.
    return rotation * GetWorldMatrixNoRotation();
}

D3DXMATRIX TQZMapNodeRenderer::GetWorldMatrixNoRotation() const {
    const D3DXVECTOR3 scaling = Node ? Node->GetScaling() : D3DXVECTOR3{1, 1, 1};
    const D3DXVECTOR3 position = Node ? Node->GetRenderPosition() : D3DXVECTOR3{0, 0, 0};
    const float s = float(RenderScale);
    D3DXMATRIX scale, translation;
    // RenderScale enlarges the node in place: a scaling of 2 with RenderScale 1.5 gives 3, while
    // the position below is not multiplied.
    D3DXMatrixScaling(&scale, scaling.x * s, scaling.y * s, scaling.z * s);
    D3DXMatrixTranslation(&translation, position.x, position.y, position.z);
    return scale * translation;
}

// Finds the size of an area centred on the origin that covers the children, with a margin of 1 on
// each side. Children at (3, 4) and (10, -2) in x and z span 3 .. 10 and -2 .. 4; the farthest
// corner is (10, 4), which gives 22 x 10. Without children it would be 2 x 2. Each side is raised
// to kMapEmptySpaceMinSize when smaller.
D3DXVECTOR2 TQZMapNodeRenderer::GetEmptySpaceSize() {
    bool any = false;
    float minX = 0, maxX = 0, minZ = 0, maxZ = 0;
    auto take = [&](float x, float z) {
        if (!any) {
            minX = maxX = x, minZ = maxZ = z, any = true;
            return;
        }
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minZ = std::min(minZ, z), maxZ = std::max(maxZ, z);
    };
    for (const IQZMapNodeRendererPtr& child : std::vector<IQZMapNodeRendererPtr>(Children)) {
        TQZMapNodePtr node = child->GetNode();
        if (!node) continue;
        D3DXVECTOR3 boxMin, boxMax;
        const TGUID mesh = node->GetMeshID();
        // A child whose model renderer or bounds are not available counts with its position alone,
        // so the size can grow once they are.
        if (!IsNullGUID(mesh) && child->GetModelRenderer(true) && MapRenderer &&
            MapRenderer->GetModelBounds(mesh, boxMin, boxMax)) {
            // The model's box under the child's world matrix: all eight corners.
            const D3DXMATRIX world = child->GetWorldMatrix();
            // Bits 0, 1 and 2 choose the maximum of x, y and z: corner 5 takes maximum x, minimum
            // y and maximum z. Rotation can make any corner the outermost, so two corners would
            // not do.
            for (int corner = 0; corner < 8; ++corner) {
                const D3DXVECTOR3 p{corner & 1 ? boxMax.x : boxMin.x, corner & 2 ? boxMax.y : boxMin.y,
                                    corner & 4 ? boxMax.z : boxMin.z};
                D3DXVECTOR3 out;
                D3DXVec3TransformCoord(&out, p, world);
                take(out.x, out.z);
            }
        } else {
            const D3DXVECTOR3 position = node->GetPosition();
            take(position.x, position.z);
        }
    }
    // The corner farthest from the origin.
    float cornerX = 0, cornerZ = 0, farthest = -1;
    for (float x : {minX, maxX})
        for (float z : {minZ, maxZ})
            if (x * x + z * z > farthest) farthest = x * x + z * z, cornerX = x, cornerZ = z;
    return {std::max(2 * std::fabs(cornerX) + 2, kMapEmptySpaceMinSize),
            std::max(2 * std::fabs(cornerZ) + 2, kMapEmptySpaceMinSize)};
}

HRESULT TQZMapNodeRenderer::RenderEmptySpace(TQZDirectX* device) {
    if (!HasCaption()) return D3D_OK;
    const D3DXVECTOR3 eye = MapRenderer ? MapRenderer->GetEyePosition() : D3DXVECTOR3{0, 0, 0};
    return RenderEmptySpaceWithText(device, GetEmptySpaceSize(), kMapEmptySpaceColour, CaptionTexture, eye,
                                    kMapEmptySpaceFrameColour);
}

HRESULT TQZMapNodeRenderer::Render(TQZDirectX* device, bool withChildren) {
    if (!Node) return D3D_OK;
    // Must precede the drawing, which reads the node's position and calibration.
    Node->UpdateFromParentCalibration();
    HRESULT result = D3D_OK;
    IQZMapImageRendererPtr image = GetCurrentImageRenderer(true);
    if (image && !IsNullGUID(Node->GetCurrentImageID())) {
        const std::string caption = CaptionOverride.empty() ? GetCaption() : CaptionOverride;
        TQZMapImageInfo calibration;
        Node->GetCurrentImageCalibration(calibration);
        const D3DXVECTOR3 position = Node->GetPosition() + calibration.Translation;
        const D3DXVECTOR3 eye = MapRenderer ? MapRenderer->GetEyePosition() : D3DXVECTOR3{0, 0, 0};
        // The factor 0.1 matches the ten pixels per unit of GetImageMapRect.
        result = image->Render(position, calibration.Scale.x * 0.1, false, 100.0, &eye, caption,
                               MapRenderer ? MapRenderer->GetFrustum() : nullptr, 0xFFFFFFFF);
    } else {
        result = RenderEmptySpace(device);
    }
    if (withChildren)
        for (const IQZMapNodeRendererPtr& child : std::vector<IQZMapNodeRendererPtr>(Children)) {
            const HRESULT childResult = child->RenderModel(device);
            // The first failure is kept and the remaining children are still drawn. Only direct
            // children are handled here, since RenderModel does not go further down.
            if (result == D3D_OK) result = childResult;
        }
    return result;
}

HRESULT TQZMapNodeRenderer::RenderModel(TQZDirectX*) {
    if (!Node || !MapRenderer) return D3D_OK;
    Node->UpdateFromParentCalibration();
    const D3DXVECTOR2 size = MapRenderer->GetCaptionSize(RenderScale);
    // A node the server sent without a model still shows where it is, with its caption, and can be picked.
    if (IsNullGUID(Node->GetMeshID()))
        MapRenderer->AddStandIn(GetStandInTexture(), GetWorldMatrixNoRotation(), float(RenderScale),
                                CreateMapCaptionData(CaptionTexture, size), Hot);
    else
        MapRenderer->AddMeshWithCaption(Node->GetMeshID(), GetWorldMatrix(), float(RenderScale),
                                        CreateMapCaptionData(CaptionTexture, size), Hot);
    return D3D_OK;
}

HRESULT TQZMapNodeRenderer::RenderImageLayers(TQZDirectX* device,
                                              const TQZImageLayerRenderDataArray& layers) {
    if (!Node || !device) return D3D_OK;
    TQZGLDevice* gl = device->GetDevice();
    if (!gl) return D3DERR_INVALIDCALL;
    // Blending on, depth test off, stage 0 alpha taken from the diffuse colour alone (the layer's alpha): all
    // put back on every way out, the stage to the alpha argument from the texture and its previous operation.
    struct TBlendOff {
        TQZDirectX* Device;
        ~TBlendOff() { Device->SetAlphaBlending(false); }
    } blendOff{device};
    struct TStageAlphaBack {
        // The operation is read when the guard is built, so the guard has to stand before the
        // calls that change the stage.
        TQZGLDevice* Gl;
        uint32_t Operation;
        ~TStageAlphaBack() {
            Gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            Gl->SetTextureStageState(0, D3DTSS_ALPHAOP, Operation);
        }
    } stageBack{gl, gl->GetTextureStageState(0, D3DTSS_ALPHAOP)};
    // Depth testing is set to 1 afterwards whatever it was before, so callers must expect it to be
    // on.
    TStateRestore zBack(gl, D3DRS_ZENABLE, 1);
    device->SetAlphaBlending(true);
    gl->SetRenderState(D3DRS_ZENABLE, 0);
    gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);

    HRESULT result = D3D_OK;
    const D3DXVECTOR3 position = Node->GetPosition();
    for (size_t i = 0; i < layers.size(); ++i) {
        const TQZImageLayerRenderData& layer = layers[i];
        if (!layer.Visible) continue;
        IQZMapImageRendererPtr image = GetImageRenderer(layer.ID, true);
        if (!image || IsNullGUID(Node->GetCurrentImageID())) continue;
        // The height follows the index in the whole array, hidden layers included: layer 3 lies at
        // 0.3 even when layer 2 is not shown. As depth testing is off, array order decides which
        // layer covers another.
        const D3DXVECTOR3 at{position.x + layer.Translation.x, float(i) * 0.1f,
                             position.z + layer.Translation.z};
        // Alpha goes into the top byte over white: 128 gives 0x80FFFFFF, while 300 is limited to
        // 255 and cannot spill out of the byte.
        const uint32_t colour = (uint32_t(std::clamp(layer.Alpha, 0, 255)) << 24) | 0xFFFFFF;
        const HRESULT drawn = image->Render(at, layer.Scale.x * 0.1, false, 100.0, nullptr, std::string(),
                                            MapRenderer ? MapRenderer->GetFrustum() : nullptr, colour);
        if (result == D3D_OK) result = drawn;
    }
    return result;
}

HRESULT TQZMapNodeRenderer::RenderMenu(TQZDirectX* device) {
    if (!MenuEnabled || !Menu) return D3D_OK;
    // Arranged again around its own centre for each drawing, so the open menu follows changes of
    // the viewport.
    if (Menu->IsOpen()) ArrangeMenu(Menu->GetCentre());
    Menu->Render(device);
    // Menu drawing may leave another vertex format set, which the view's later drawing could not
    // use.
    if (MapRenderer) MapRenderer->RestoreVertexFormat();
    return D3D_OK;
}

// ---- caption

void TQZMapNodeRenderer::ReleaseCaptionTexture() {
    // -1 stands for no texture. Resetting to it makes a repeated call harmless, and the resource
    // manager is tested because it may be null.
    if (CaptionTexture >= 0 && QZDirectXResources) QZDirectXResources->ReleaseTexture(CaptionTexture);
    CaptionTexture = -1;
}

// The old texture goes first, so without a caption or a device the node ends up with none instead
// of an outdated text. The picture has the same fixed size for a text of any length.
void TQZMapNodeRenderer::SetCaptionText(const std::string& text) {
    ReleaseCaptionTexture();
    if (!HasCaption()) return;
    TQZDirectX* device = MapRenderer ? MapRenderer->GetDirectX() : nullptr;
    if (!device) return;
    const QImage bitmap = CreateOutlinedTextBitmapEx(text, kCaptionBackColour, 0xFF000000, 0xFFFFFFFF,
                                                     0xFF000000, 1, 1, QSize(kCaptionWidth, kCaptionHeight),
                                                     kCaptionFontSize, saCenter, saCenter);
    CaptionTexture = device->CreateTextureFromBitmap(bitmap, QSize(kCaptionWidth, kCaptionHeight), 1);
}

// Uses Create and not a plain constructor call, because the menu and the child links rely on
// shared ownership.
IQZMapNodeRendererPtr CreateMapNodeRenderer(const IQZMapNodeRendererHostPtr& view,
                                            const TQZMapNodePtr& node) {
    return TQZMapNodeRenderer::Create<TQZMapNodeRenderer>(view, node);
}
