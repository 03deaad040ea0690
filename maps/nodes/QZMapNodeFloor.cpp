/*
 * Shows a building as a stack of floor plans and lets the user move up and down it. The building
 * renderer keeps the current floor's index and its child floor renderers; the wheel and the arrow
 * pad start floor, colour and camera animations or turn the camera, and switch the map to fast
 * mode. Render then advances those animations frame by frame, writes floor places and alphas,
 * draws floors and pad, and ends fast mode once nothing runs any more. A floor renderer draws
 * itself in two ways: Render as the opened plan, RenderModel as a thin layer of the stack.
 */
#include "maps/nodes/QZMapNodeFloor.h"

#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>

#include "foundation/QZTickCount.h"
#include "maps/model/QZMap.h"
#include "maps/view/QZMapRenderUtils.h"
#include "maps/view/QZMapRenderer.h"
#include "uikit/QZDialogs.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"

using namespace qzgl;

namespace {

// The properties dialog of the shown map's dialogs that field names; nothing opens while the map has none.
void ShowNodeProperties(const IQZMapNodeRendererHostPtr& view, TQZModifyMapNodeProc TQZMapDialogs::*field,
                        const IQZMapNodeRendererPtr& renderer) {
    const IQZMapPtr map = view ? view->GetMap() : nullptr;
    const TQZMapDialogsPtr dialogs = MapDialogsOf(map);
    if (dialogs && (*dialogs).*field) ((*dialogs).*field)(view, map, renderer);
}

// The map view seen as a building view; the orbit is done here from the view's own camera.
class TMapRendererBuildingView : public IQZMapBuildingView {
  public:
    explicit TMapRendererBuildingView(std::shared_ptr<TQZMapRenderer> view) : View(std::move(view)) {}
    uint8_t GetViewMode() override { return View->GetViewMode(); }
    void ChangeView() override { View->ChangeView(); }
    void SetMenuItemDisabled(const std::string& key, bool disabled) override {
        View->SetMenuItemDisabled(key, disabled);
    }
    void SetCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt) override {
        View->SetCamera(eye, lookAt);
    }
    D3DXVECTOR3 GetLookAt() override { return View->GetLookAt(); }
    // angles.x turns around the vertical axis and angles.y tilts; angles.z is not used here. The
    // eye moves on a sphere around the look-at point. With the eye at (-6, 4, -6) from that point
    // the radius is about 9.38 and the yaw -135 degrees; a turn of pi/8 gives -112.5 degrees and
    // an offset of about (-7.84, 4, -3.25).
    void RotateCamera(const D3DXVECTOR3& angles) override {
        const D3DXVECTOR3 at = View->GetLookAt();
        const D3DXVECTOR3 offset = View->GetEyePosition() - at;
        const double radius = std::sqrt(double(offset.x) * offset.x + double(offset.y) * offset.y +
                                        double(offset.z) * offset.z);
        // With the eye on the look-at point there is no direction to turn, and the division by
        // radius below would have no meaning.
        if (radius < 1e-9) return;
        double yaw = std::atan2(double(offset.x), double(offset.z)) + angles.x;
        // Rounding can push the quotient just past 1, where asin returns NaN, hence the inner
        // clamp.
        double pitch = std::asin(std::clamp(double(offset.y) / radius, -1.0, 1.0)) + angles.y;
        // 1.55 rad is about 88.8 degrees, just short of vertical: at pi/2 cos(pitch) becomes 0 and
        // the yaw could no longer be read back from the eye position.
        pitch = std::clamp(pitch, -1.55, 1.55);
        const D3DXVECTOR3 eye{float(at.x + radius * std::cos(pitch) * std::sin(yaw)),
                              float(at.y + radius * std::sin(pitch)),
                              float(at.z + radius * std::cos(pitch) * std::cos(yaw))};
        View->SetCamera(eye, at);
    }
    void UpdateHover(bool force) override { View->UpdateHover(force); }

  private:
    std::shared_ptr<TQZMapRenderer> View;
};

uint8_t AlphaOf(uint32_t colour) {
    return uint8_t(colour >> 24);
}

// The fades run between alpha 255 and 32 (0x20). The colour part has no effect on the floors,
// because RenderAndAnimateFloors takes just the alpha byte from the animator.
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFF, kFadedWhite = 0x20FFFFFF;

void Fade(const IQZSlideShowAnimatorPtr& animator, uint32_t from, uint32_t to) {
    if (animator) animator->StartColorAnimation(from, to, 1.0, 0, 0);
}

} // namespace

// ---- nodes

void TQZMapNodeFloor::SaveNodeData(IQZDataPtr& data) const {
    TQZMapNode::SaveNodeData(data);
    data->SetInteger("FloorNum", FloorNum);
}

void TQZMapNodeFloor::LoadNodeData(const IQZDataPtr& data) {
    TQZMapNode::LoadNodeData(data);
    // A record without a floor number loads as -1, which GetStackPosition turns into one step
    // below the node's own height.
    FloorNum = data->Exists("FloorNum") ? data->GetInteger("FloorNum", -1) : -1;
}

IQZMapNodeRendererPtr TQZMapNodeFloor::CreateRenderer(const IQZMapNodeRendererHostPtr& view) {
    return TQZMapNodeRenderer::Create<TQZMapNodeFloorRenderer>(view, shared_from_this());
}

IQZMapNodeRendererPtr TQZMapNodeBuilding::CreateRenderer(const IQZMapNodeRendererHostPtr& view) {
    return TQZMapNodeRenderer::Create<TQZMapNodeBuildingRenderer>(view, shared_from_this());
}

TQZMapNodeFloorPtr CreateMapNodeFloor(const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
    return TQZMapNode::CreateFromData<TQZMapNodeFloor>(map, record);
}

TQZMapNodeFloorPtr CreateMapNodeFloor(const IQZMapNodeHostPtr& map, const D3DXVECTOR3& position,
                                      std::string_view displayName) {
    return CreateMapNodeFloor(map, BuildNodeCreateData(mntFloor, position, displayName, GUID_NULL));
}

TQZMapNodeBuildingPtr CreateMapNodeBuilding(const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
    return TQZMapNode::CreateFromData<TQZMapNodeBuilding>(map, record);
}

TQZMapNodeBuildingPtr CreateMapNodeBuilding(const IQZMapNodeHostPtr& map, const D3DXVECTOR3& position,
                                            const TGUID& meshID, std::string_view displayName) {
    return CreateMapNodeBuilding(map, BuildNodeCreateData(mntBuilding, position, displayName, meshID));
}

// A host that is a building view itself is used as it is; a plain map renderer gets a fresh
// adapter on each call. Another kind of host, or null, yields null, so callers check the result.
IQZMapBuildingViewPtr MapBuildingViewOf(const IQZMapNodeRendererHostPtr& view) {
    if (auto own = std::dynamic_pointer_cast<IQZMapBuildingView>(view)) return own;
    if (auto mapView = std::dynamic_pointer_cast<TQZMapRenderer>(view))
        return std::make_shared<TMapRendererBuildingView>(std::move(mapView));
    return nullptr;
}

TQZUndoProc InstallMapNodeFloor() {
    TQZUndoList undo;
    undo.SetAt(&SetMapNodeReader, mntFloor,
               [](const IQZMapNodeHostPtr& map, const IQZDataPtr& record) -> TQZMapNodePtr {
                   return CreateMapNodeFloor(map, record);
               });
    undo.SetAt(&SetMapNodeReader, mntBuilding,
               [](const IQZMapNodeHostPtr& map, const IQZDataPtr& record) -> TQZMapNodePtr {
                   return CreateMapNodeBuilding(map, record);
               });
    return undo.Release();
}

// ---- floor renderer

TQZMapNodeFloorRenderer::TQZMapNodeFloorRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node)
    : TQZMapNodeRenderer(std::move(view), std::move(node)), PositionAnimator(CreatePositionAnimator()),
      ColourAnimator(std::make_shared<TQZSlideShowAnimator>()) {}

void TQZMapNodeFloorRenderer::AfterCreate() {
    // A level is placed by its building: its menu only deletes it and opens its properties.
    if (Menu)
        for (const char* key : {"move", "rotate", "scale"})
            Menu->RemoveItem(key);
}

D3DXVECTOR3 TQZMapNodeFloorRenderer::GetStackPosition() const {
    if (!Node) return {0, 0, 0};
    D3DXVECTOR3 position = Node->GetPosition();
    if (auto floor = std::dynamic_pointer_cast<TQZMapNodeFloor>(Node))
        position.y += float(floor->GetFloorNum()) * kFloorStackStep;
    return position;
}

// The nominal square is 5 wide, but rounding outwards makes it run from -3 to 3, a side of 6.
// RenderPlainLayer uses the same half side of 3; change one and levels with and without a plan no
// longer match in size.
TQZRect TQZMapNodeFloorRenderer::StackedPlanRect(int32_t imageWidth, int32_t imageHeight) {
    constexpr double kHalf = 2.5;
    const TQZRect square{int32_t(std::floor(-kHalf)), int32_t(std::floor(-kHalf)), int32_t(std::ceil(kHalf)),
                         int32_t(std::ceil(kHalf))};
    return GetOptimalRect(square, imageWidth, imageHeight);
}

void TQZMapNodeFloorRenderer::DeleteClick() {
    if (!Node) return;
    TQZMapNodePtr building = Node->GetParent();
    if (building && building->GetChildCount() < 2) {
        ShowWarning("Cannot delete the last level!");
        return;
    }
    TQZMapNodeRenderer::DeleteClick();
}

void TQZMapNodeFloorRenderer::ShowProperties() {
    ShowNodeProperties(MapRenderer, &TQZMapDialogs::ModifyLevel, shared_from_this());
}

bool TQZMapNodeFloorRenderer::HitTest(QPoint point, D3DXVECTOR3& hit) {
    if (!Node || !MapRenderer) return false;
    // A level without a plan is picked by its plain slab (drawn in the bounds of the stack's square).
    if (IsNullGUID(Node->GetCurrentImageID()) && DrawnBounds.Width <= 0) return false;
    // The box has the size of the drawn layer, is centred on the node and 0.002 thick. The bounds
    // give width and depth alone and the place comes from the node, so picking follows a floor
    // while it moves.
    const D3DXVECTOR3 at = Node->GetPosition();
    const float w = DrawnBounds.Width, h = DrawnBounds.Height;
    const D3DXVECTOR3 boxMin{at.x - w / 2, at.y - 0.001f, at.z - h / 2};
    const D3DXVECTOR3 boxMax{at.x + w / 2, at.y + 0.001f, at.z + h / 2};
    D3DXVECTOR3 origin, direction, exit, entry;
    MapRenderer->GetRay(point.x(), point.y(), origin, direction, GetWorldMatrix());
    if (!rayAABBIntersect(origin, direction, boxMin, exit, entry, boxMax)) return false;
    hit = entry;
    return true;
}

void TQZMapNodeFloorRenderer::ShowMenu(bool show, TQZMapNodeMenuCallback callback) {
    const bool editing = MapRenderer && MapRenderer->HasOption(kMapOptionEditing);
    // Without the editing option the base class still gets the call, with show turned to false, so
    // a request to show becomes a request to hide.
    TQZMapNodeRenderer::ShowMenu(show && editing, std::move(callback));
}

HRESULT TQZMapNodeFloorRenderer::Render(TQZDirectX* device, bool withChildren) {
    if (!Node) return D3D_OK;
    HRESULT result = D3D_OK;
    IQZMapImageRendererPtr image = GetCurrentImageRenderer(true);
    if (image && !IsNullGUID(Node->GetCurrentImageID())) {
        const D3DXVECTOR3 eye = MapRenderer ? MapRenderer->GetEyePosition() : D3DXVECTOR3{0, 0, 0};
        result = image->Render({0, 0, 0}, 0.1, false, 100.0, &eye, GetCaption(),
                               MapRenderer ? MapRenderer->GetFrustum() : nullptr, kOpaqueWhite);
    } else {
        // A level the server sent without a plan shows its place like any node without a picture, so its
        // cameras and detectors are not drawn on black.
        result = RenderEmptySpace(device);
    }
    // The list is copied first, so a child that changes Children while it is drawn does not break
    // the loop. The first failure is returned, yet the remaining children are still drawn.
    if (withChildren)
        for (const IQZMapNodeRendererPtr& child : std::vector<IQZMapNodeRendererPtr>(Children)) {
            const HRESULT childResult = child->RenderModel(device);
            if (result == D3D_OK) result = childResult;
        }
    return result;
}

HRESULT TQZMapNodeFloorRenderer::RenderPlainLayer(TQZDirectX* device) {
    TQZGLDevice* gl = device->GetDevice();
    if (!gl) return D3DERR_INVALIDCALL;
    constexpr int32_t kHalf = 3;
    const TQZRect rect{-kHalf, -kHalf, kHalf, kHalf};
    const D3DXVECTOR3 at = Node->GetPosition();
    HRESULT result = D3D_OK;
    {
        // The destructor puts the device state back at the end of this block, before the sub-icons
        // are drawn and whichever draw call failed.
        struct TBack {
            TQZDirectX* Device;
            TQZGLDevice* Gl;
            ~TBack() {
                Gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
                Device->SetTexture(-1);
                Device->SetAlphaBlending(false);
            }
        } back{device, gl};
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        gl->SetTransform(D3DTS_WORLD, identity);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetAlphaBlending(true);
        const uint32_t alpha = uint32_t(Alpha) << 24;
        TQZMapVertex slab[4];
        // The slab gets half the layer's alpha: 0xFF000000 / 2 is 0x7F800000, and the mask drops
        // the bit that would spill into red, leaving 0x7F000000.
        CreateMapVertexRect(at, {2.0f * kHalf, 2.0f * kHalf},
                            (alpha / 2 & 0xFF000000) | (Hot ? 0xFF4040u : 0xC0C0C0u), slab);
        device->SetTexture(-1);
        result = gl->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, slab, sizeof(TQZMapVertex));
        // The name on a tab at the slab's left edge.
        if (CaptionTexture >= 0) {
            TQZMapVertex tab[4];
            CreateMapVertexRect({at.x - kHalf - 2.1f, at.y, at.z + kHalf - 0.5f}, {4.0f, 1.0f},
                                alpha | 0xFFFFFF, tab);
            device->SetTexture(CaptionTexture);
            const HRESULT drawn = gl->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, tab, sizeof(TQZMapVertex));
            if (result == D3D_OK) result = drawn;
        }
    }
    // Measured around the origin, not around the node: HitTest reads the width and height and adds
    // the node's position itself.
    DrawnBounds =
        TQZFloatRect::Create(float(rect.Left), float(rect.Top), float(rect.Right), float(rect.Bottom));
    if (IsCurrent) {
        // The nodes keep their places relative to the box a level without a plan is shown in.
        const D3DXVECTOR2 size = GetEmptySpaceSize();
        const HRESULT iconResult =
            RenderSubIconics(device, rect, int32_t(std::ceil(size.x * 10)), int32_t(std::ceil(size.y * 10)));
        if (result == D3D_OK) result = iconResult;
    }
    return result;
}

HRESULT TQZMapNodeFloorRenderer::RenderModel(TQZDirectX* device) {
    if (!Node || !device) return D3D_OK;
    IQZMapImageRendererPtr image = GetCurrentImageRenderer(true);
    // A level with no image ID gets the plain slab; one whose ID is set but whose picture is not
    // available draws nothing this time and reports success.
    if (IsNullGUID(Node->GetCurrentImageID())) return RenderPlainLayer(device);
    if (!image || !image->GetImage()) return D3D_OK;
    int32_t width = 0, height = 0;
    image->GetImage()->GetSize(width, height);
    if (width <= 0 || height <= 0) return D3D_OK;
    TQZGLDevice* gl = device->GetDevice();
    if (!gl) return D3DERR_INVALIDCALL;

    const uint32_t colour = (uint32_t(Alpha) << 24) | (Hot ? 0xFF4040u : 0xFFFFFFu);
    const TQZRect rect = StackedPlanRect(width, height);

    HRESULT result = D3D_OK;
    {
        // The plan's alpha comes from the tile colour alone while it is drawn; put back on every way out.
        struct TStageBack {
            TQZDirectX* Device;
            TQZGLDevice* Gl;
            uint32_t Operation;
            ~TStageBack() {
                Gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                Gl->SetTextureStageState(0, D3DTSS_ALPHAOP, Operation);
                Device->SetAlphaBlending(false);
            }
        } back{device, gl, gl->GetTextureStageState(0, D3DTSS_ALPHAOP)};
        // The guard above has read the old alpha operation by now; changing the stage before
        // building it would make it restore the changed value.
        device->SetAlphaBlending(true);
        gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        const D3DXVECTOR3 eye = MapRenderer ? MapRenderer->GetEyePosition() : D3DXVECTOR3{0, 0, 0};
        const D3DXVECTOR2 scale{float(rect.Width()) / float(width), float(rect.Height()) / float(height)};
        result = image->RenderScaled(Node->GetPosition(), scale, true, 10.0, &eye, Node->GetDisplayName(),
                                     MapRenderer ? MapRenderer->GetFrustum() : nullptr, colour);
    }
    bool valid = false;
    TQZFloatRect bounds;
    image->GetBounds(bounds, valid);
    if (valid) DrawnBounds = bounds;

    if (IsCurrent) {
        const HRESULT iconResult = RenderSubIconics(device, rect, width, height);
        if (result == D3D_OK) result = iconResult;
    }
    return result;
}

HRESULT TQZMapNodeFloorRenderer::RenderSubIconics(TQZDirectX* device, const TQZRect& rect, int32_t imageWidth,
                                                  int32_t imageHeight) {
    HRESULT result = D3D_OK;
    const float floorY = Node->GetPosition().y;
    // Turns a child's place on the full plan into its place on the small one, at ten image pixels
    // to a map unit. A plan 600 pixels wide fitted to a width of 6 gives sx = 10 * 6 / 600 = 0.1,
    // so a child at x = 20 is drawn at x = 2.
    const float sx = 10.0f * float(rect.Width()) / float(imageWidth);
    const float sz = 10.0f * float(rect.Height()) / float(imageHeight);
    for (const IQZMapNodeRendererPtr& child : std::vector<IQZMapNodeRendererPtr>(Children)) {
        TQZMapNodePtr node = child ? child->GetNode() : nullptr;
        if (!node) continue;
        const D3DXVECTOR3 saved = node->GetPosition();
        // The child is drawn where its plan point lies on the stacked plan, small; put back on every way out.
        struct TPlaceBack {
            TQZMapNodePtr Node;
            IQZMapNodeRendererPtr Renderer;
            D3DXVECTOR3 Position;
            ~TPlaceBack() {
                Node->SetPosition(Position);
                Renderer->SetRenderScale(1.0);
            }
        } back{node, child, saved};
        // The shared node itself is moved for the length of one draw, which is why the guard must
        // exist before this line. The child's own height is replaced by the floor's, so it lies on
        // the layer even while that moves. Afterwards the scale returns to 1.0, not to a saved
        // value.
        node->SetPosition({saved.x * sx, floorY, saved.z * sz});
        child->SetRenderScale(1.0 / 15.0);
        const HRESULT childResult = child->RenderModel(device);
        if (result == D3D_OK) result = childResult;
    }
    return result;
}

// ---- building renderer

TQZMapNodeBuildingRenderer::TQZMapNodeBuildingRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node)
    : TQZMapNodeRenderer(std::move(view), std::move(node)), CameraAnimator(CreatePositionAnimator()) {
    FloorMenu = std::make_unique<TFastMenu>(TQZFloatRect{}, nullptr);
    using TItem = TFastMenu::TFastMenuItem;
    struct TArrow {
        uint8_t Texture;
        const char* Key;
        uint8_t HintPosition;
        void (TQZMapNodeBuildingRenderer::*Handler)();
    };
    // The null handler stands for GoDown, which takes two parameters and so does not fit the
    // Handler type; the callback below calls it directly.
    static constexpr TArrow kArrows[] = {
        {kFloorArrowUp, "up", TItem::kHintBelow, &TQZMapNodeBuildingRenderer::GoUp},
        {kFloorArrowRight, "right", TItem::kHintLeft, &TQZMapNodeBuildingRenderer::TurnRight},
        {kFloorArrowDown, "down", TItem::kHintAbove, nullptr},
        {kFloorArrowLeft, "left", TItem::kHintRight, &TQZMapNodeBuildingRenderer::TurnLeft}};
    for (const TArrow& arrow : kArrows) {
        const int texture = MapRenderer ? MapRenderer->GetTexture(arrow.Texture) : -1;
        auto handler = arrow.Handler;
        // The renderer owns the pad, so the pad's handlers never outlive it.
        FloorMenu->AddItem(
            texture, arrow.Key, "", false,
            [this, handler](TItem*) {
                if (handler)
                    (this->*handler)();
                else
                    GoDown(true, true);
            },
            "", arrow.HintPosition, false);
    }
}

TQZMapNodeBuildingRenderer::~TQZMapNodeBuildingRenderer() {
    // Destroyed first because its callbacks hold this; the other members are still intact at that
    // point.
    FloorMenu.reset();
}

TQZMapNodeFloorRenderer* TQZMapNodeBuildingRenderer::FloorAt(int32_t index) const {
    if (index < 0 || size_t(index) >= Children.size()) return nullptr;
    return dynamic_cast<TQZMapNodeFloorRenderer*>(Children[size_t(index)].get());
}

// Stacks the floors from the bottom and leaves a wider gap above the current one. With spacing S,
// lift L and floor 1 of three current, the heights are 0, S and 2S + L. Places and alphas are set
// at once, without animation; a child that is not a floor or has no node takes no height.
void TQZMapNodeBuildingRenderer::LayoutFloors() {
    float y = 0;
    for (int32_t i = 0; i < int32_t(Children.size()); ++i) {
        TQZMapNodeFloorRenderer* floor = FloorAt(i);
        if (!floor || !floor->GetNode()) continue;
        floor->GetNode()->SetPosition({0, y, 0});
        floor->SetCurrent(i == CurrentFloor);
        if (i == CurrentFloor) {
            floor->SetAlpha(255);
            y += kFloorSpacing + kFloorLift;
        } else {
            floor->SetAlpha(kFloorOtherAlpha);
            y += kFloorSpacing;
        }
    }
}

void TQZMapNodeBuildingRenderer::DoCameraAnim(float dy) {
    if (!MapRenderer) return;
    const D3DXVECTOR3 eye = MapRenderer->GetEyePosition();
    // Quick repeated steps add up: the next move starts from where the running one was going.
    D3DXVECTOR3 target = CameraAnimator->GetActive() ? CameraAnimator->GetTarget() : eye;
    // With the eye at height 4 and steps of S, a second step during the first move aims at 4 + 2S,
    // although the eye is still on its way.
    target.y += dy;
    CameraAnimator->Start(eye, target, GetTickCount(), kFloorAnimDuration);
}

// FastModeOn keeps begin and end paired: repeated holds begin once, and LetFastModeGo ends nothing
// that was not begun here.
void TQZMapNodeBuildingRenderer::HoldFastMode() {
    if (MapRenderer && !FastModeOn) {
        MapRenderer->BeginFastMode();
        FastModeOn = true;
    }
}

void TQZMapNodeBuildingRenderer::LetFastModeGo() {
    if (MapRenderer && FastModeOn) {
        MapRenderer->EndFastMode();
        FastModeOn = false;
    }
}

// Tells Render whether fast mode is still needed. MoveState counts as well as the animators: it
// returns to idle in RenderAndAnimateFloors, which runs before AnimateCamera, so after the
// camera's last step one more frame is needed to clear it.
bool TQZMapNodeBuildingRenderer::Animating(bool padDrawn) const {
    if (FirstRender || MovingFloors > 0 || MoveState != kFloorMoveIdle || CameraAnimator->GetActive())
        return true;
    if (padDrawn && FloorMenu && FloorMenu->IsAnimating()) return true;
    for (const IQZMapNodeRendererPtr& child : Children)
        if (auto* floor = dynamic_cast<TQZMapNodeFloorRenderer*>(child.get())) {
            if (floor->GetPositionAnimator() && floor->GetPositionAnimator()->GetActive()) return true;
            if (floor->GetColourAnimator() && floor->GetColourAnimator()->IsColorAnimating()) return true;
        }
    return false;
}

// Up is refused while a move down runs; further steps in the same direction are accepted. Floors
// above the current one carry the extra lift, so the next floor sinks by kFloorLift to its regular
// height as it becomes current, while the camera climbs by one spacing.
void TQZMapNodeBuildingRenderer::GoUp() {
    if (MoveState == kFloorMoveDown) return;
    HoldFastMode();
    MoveState = kFloorMoveUp;
    // On the top floor no new move starts, but the state and fast mode are already set; a later
    // Render that finds nothing animating clears both.
    if (CurrentFloor >= int32_t(Children.size()) - 1) return;
    if (TQZMapNodeFloorRenderer* current = FloorAt(CurrentFloor)) {
        current->SetCurrent(false);
        Fade(current->GetColourAnimator(), kOpaqueWhite, kFadedWhite);
    }
    ++CurrentFloor;
    if (TQZMapNodeFloorRenderer* next = FloorAt(CurrentFloor)) {
        next->SetCurrent(true);
        if (TQZMapNodePtr node = next->GetNode()) {
            const D3DXVECTOR3 from = node->GetPosition();
            next->GetPositionAnimator()->Start(from, {from.x, from.y - kFloorLift, from.z}, GetTickCount(),
                                               kFloorAnimDuration);
        }
        Fade(next->GetColourAnimator(), kFadedWhite, kOpaqueWhite);
    }
    DoCameraAnim(kFloorSpacing);
}

// Mirror of GoUp: the floor being left rises by kFloorLift and so opens the gap above the new
// current floor, whose own height stays. animateFloor is false when the current floor has just
// been removed and CurrentFloor points past the end.
void TQZMapNodeBuildingRenderer::GoDown(bool animateFloor, bool animateCamera) {
    if (CurrentFloor <= 0 || MoveState == kFloorMoveUp) return;
    HoldFastMode();
    MoveState = kFloorMoveDown;
    if (animateFloor)
        if (TQZMapNodeFloorRenderer* current = FloorAt(CurrentFloor)) {
            current->SetCurrent(false);
            if (TQZMapNodePtr node = current->GetNode()) {
                const D3DXVECTOR3 from = node->GetPosition();
                current->GetPositionAnimator()->Start(from, {from.x, from.y + kFloorLift, from.z},
                                                      GetTickCount(), kFloorAnimDuration);
            }
            Fade(current->GetColourAnimator(), kOpaqueWhite, kFadedWhite);
        }
    --CurrentFloor;
    if (TQZMapNodeFloorRenderer* next = FloorAt(CurrentFloor)) {
        next->SetCurrent(true);
        Fade(next->GetColourAnimator(), kFadedWhite, kOpaqueWhite);
    }
    if (animateCamera) DoCameraAnim(-kFloorSpacing);
}

void TQZMapNodeBuildingRenderer::TurnRight() {
    // Refused while floors move, going by the count of the last frame. A click turns by pi/8,
    // which is 22.5 degrees, so sixteen clicks make a full circle.
    if (MovingFloors != 0) return;
    HoldFastMode();
    if (IQZMapBuildingViewPtr view = MapBuildingViewOf(MapRenderer))
        view->RotateCamera({float(std::numbers::pi / 8), 0, float(std::numbers::pi / 8)});
}

void TQZMapNodeBuildingRenderer::TurnLeft() {
    if (MovingFloors != 0) return;
    HoldFastMode();
    if (IQZMapBuildingViewPtr view = MapBuildingViewOf(MapRenderer))
        view->RotateCamera({float(-std::numbers::pi / 8), 0, float(-std::numbers::pi / 8)});
}

void TQZMapNodeBuildingRenderer::ShowProperties() {
    ShowNodeProperties(MapRenderer, &TQZMapDialogs::ModifyBuilding, shared_from_this());
}

void TQZMapNodeBuildingRenderer::AddChildRenderer(const IQZMapNodeRendererPtr& child) {
    TQZMapNodeRenderer::AddChildRenderer(child);
    LayoutFloors();
}

// Floor numbers follow the order of the node's children, so numbers 0, 1, 3 left by a removal
// become 0, 1, 2.
void TQZMapNodeBuildingRenderer::ReIndexFloors() {
    if (!Node) return;
    for (int32_t i = 0; i < Node->GetChildCount(); ++i)
        if (auto floor = std::dynamic_pointer_cast<TQZMapNodeFloor>(Node->GetChild(i))) floor->SetFloorNum(i);
}

void TQZMapNodeBuildingRenderer::RemoveChildRenderer(const IQZMapNodeRendererPtr& child) {
    TQZMapNodeRenderer::RemoveChildRenderer(child);
    ReIndexFloors();
    LayoutFloors();
    if (CurrentFloor > int32_t(Children.size()) - 1) {
        // The top floor went: the floor below becomes the current one, only the eye moves to it. With no
        // floor left at all the stack starts again from the bottom.
        if (CurrentFloor > 0) {
            GoDown(false, true);
            // GoDown does nothing while a move up is running, so the index is clamped here as
            // well; with no floors left it becomes 0.
            if (CurrentFloor > int32_t(Children.size()) - 1)
                CurrentFloor = std::max(0, int32_t(Children.size()) - 1);
        }
        LayoutFloors();
    }
}

void TQZMapNodeBuildingRenderer::AcquireCurrentImage() {
    TQZMapNodeRenderer::AcquireCurrentImage();
    MoveState = kFloorMoveIdle;
    IQZMapBuildingViewPtr view = MapBuildingViewOf(MapRenderer);
    // Leaves mode 0 before the "view" entry is disabled below; in the other order the menu would
    // offer no way out of that mode.
    if (view && view->GetViewMode() == 0) view->ChangeView();
    LayoutFloors();
    if (view) {
        view->SetMenuItemDisabled("view", true);
        view->SetMenuItemDisabled("imgswitch", true);
    }
    // The first frames place the eye and open the arrow pad.
    HoldFastMode();
}

void TQZMapNodeBuildingRenderer::ReleaseCurrentImage() {
    // Render is what otherwise ends fast mode, and it may not run again for a building that is no
    // longer shown, so a running hold is ended here.
    LetFastModeGo();
    if (IQZMapBuildingViewPtr view = MapBuildingViewOf(MapRenderer)) {
        view->SetMenuItemDisabled("imgswitch", false);
        view->SetMenuItemDisabled("view", false);
    }
    TQZMapNodeRenderer::ReleaseCurrentImage();
}

bool TQZMapNodeBuildingRenderer::MouseWheel(int delta) {
    // A delta of 0 counts as down. The wheel is reported as handled even when the top or bottom
    // floor stops the move.
    if (delta <= 0)
        GoDown(true, true);
    else
        GoUp();
    return true;
}

bool TQZMapNodeBuildingRenderer::MouseClick(int x, int y) {
    if (TQZMapNodeRenderer::MouseClick(x, y)) return true;
    return FloorMenu && FloorMenu->MouseClick(x, y);
}

void TQZMapNodeBuildingRenderer::MouseMove(int x, int y) {
    TQZMapNodeRenderer::MouseMove(x, y);
    if (FloorMenu) FloorMenu->MouseMove(x, y);
    // An arrow's hint shows a while after the pointer came to it.
    if (FloorMenu && FloorMenu->IsAnimating()) HoldFastMode();
}

void TQZMapNodeBuildingRenderer::CheckForFirstRender() {
    if (!FirstRender) return;
    FirstRender = false;
    if (IQZMapBuildingViewPtr view = MapBuildingViewOf(MapRenderer)) {
        // This equals the current floor's height from LayoutFloors, because the lift lies above
        // that floor. For floor 0 the eye starts at (-6, 4, -6) and looks at the origin.
        const float y = kFloorSpacing * float(CurrentFloor);
        view->SetCamera({-6.0f, y + 4.0f, -6.0f}, {0, y, 0});
    }
}

HRESULT TQZMapNodeBuildingRenderer::RenderAndAnimateFloors(TQZDirectX* device) {
    // Counted afresh each frame: a floor whose mover finishes now is placed on its target but no
    // longer counted, so the move can end in this same frame.
    MovingFloors = 0;
    HRESULT result = D3D_OK;
    for (int32_t i = 0; i < int32_t(Children.size()); ++i) {
        TQZMapNodeFloorRenderer* floor = FloorAt(i);
        if (!floor) continue;
        const IQZPositionAnimatorPtr& mover = floor->GetPositionAnimator();
        if (mover && mover->GetActive()) {
            const bool finished = mover->Step();
            // The last step lands on the target: the floor takes it too, or it would stay short of its place.
            if (TQZMapNodePtr node = floor->GetNode()) node->SetPosition(mover->GetPosition());
            if (!finished) ++MovingFloors;
        }
        const IQZSlideShowAnimatorPtr& fader = floor->GetColourAnimator();
        if (fader && fader->IsColorAnimating()) {
            const bool finished = fader->AnimateColor(20);
            floor->SetAlpha(AlphaOf(finished ? fader->GetTargetColor() : fader->GetColor()));
        }
        const HRESULT floorResult = floor->RenderModel(device);
        if (result == D3D_OK) result = floorResult;
    }
    if (MovingFloors > 0) {
        if (IQZMapBuildingViewPtr view = MapBuildingViewOf(MapRenderer)) view->UpdateHover(false);
    } else if (!CameraAnimator->GetActive()) {
        // Opposite moves are accepted again once floors and camera have both come to rest.
        MoveState = kFloorMoveIdle;
    }
    return result;
}

void TQZMapNodeBuildingRenderer::RenderFloorMenu(TQZDirectX* device) {
    if (!FloorMenu || !MapRenderer) return;
    if (!FloorMenu->IsOpen()) FloorMenu->Show(0, nullptr, nullptr);
    const TQZViewport viewport = MapRenderer->GetViewport();
    // The pad's centre stays 100 in from the right and bottom edges, so a viewport of 800 by 600
    // puts it at (700, 500); arranging it per frame follows a resize.
    FloorMenu->ArrangeInCircle({float(viewport.Width) - 100.0f, float(viewport.Height) - 100.0f}, viewport,
                               1.5 * std::numbers::pi, 40);
    if (device) FloorMenu->Render(device);
    MapRenderer->RestoreVertexFormat();
}

void TQZMapNodeBuildingRenderer::AnimateCamera() {
    if (!CameraAnimator->GetActive() || !MapRenderer) return;
    CameraAnimator->Step();
    // The eye and the look-at point move together; the last step lands the eye on its target.
    IQZMapBuildingViewPtr view = MapBuildingViewOf(MapRenderer);
    if (!view) return;
    const D3DXVECTOR3 eye = CameraAnimator->GetPosition();
    // Shifts the look-at point by the same step as the eye, so the view direction stays. It has to
    // be computed before SetCamera, which changes the eye position read here. An eye going from
    // height 4 to 4.5 lifts a look-at height of 0 to 0.5.
    const D3DXVECTOR3 lookAt = view->GetLookAt() + (eye - MapRenderer->GetEyePosition());
    view->SetCamera(eye, lookAt);
}

HRESULT TQZMapNodeBuildingRenderer::Render(TQZDirectX* device, bool) {
    CheckForFirstRender();
    // The order matters: the first camera is placed before the floors are drawn, and a running
    // camera move advances after floors and pad, so both are drawn from the same eye position.
    const HRESULT result = RenderAndAnimateFloors(device);
    RenderFloorMenu(device);
    AnimateCamera();
    // A building at rest is drawn again only when something asks for it.
    if (!Animating(device != nullptr)) LetFastModeGo();
    return result;
}
