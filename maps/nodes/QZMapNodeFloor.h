#pragma once
// Buildings and their levels. A building (`TQZMapNodeBuilding`) sits on its site's map as a model; its
// children are its floors from the bottom up. A floor (`TQZMapNodeFloor`) carries a floor plan and its number
// in the building ("FloorNum" in the node record, -1 when absent).
//
// Entered on its own, a floor is drawn like any map (its plan, then its children's models). Entered through
// its building, the building renderer stacks the floors as translucent layers 1.5 map units apart, the
// current one opaque with the floors above it lifted by a further 3.0; the arrow pad in the view's lower
// right corner and the mouse wheel move one floor up or down (the floors and the eye animated over the
// position animator's steps) and turn the view by 22.5 degrees. Removing a floor renumbers the others.
//
// What the building renderer needs of the map view beyond `IQZMapNodeRendererHost` it takes through
// `IQZMapBuildingView`: the view itself when it implements that interface (test doubles), else the map view
// (`TQZMapRenderer`) through a small adapter. UI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/QZGuid.h"
#include "foundation/QZUndo.h"
#include "maps/model/QZMapDialogs.h"
#include "maps/model/QZMapNode.h"
#include "maps/view/QZMapNodeRenderer.h"
#include "playback/slideshow/QZSlideShowAnimator.h"

// {49541ECF-91E7-4AAD-8B2C-31859E778D54}
inline constexpr TGUID IID_IQZMapNodeFloor{
    0x49541ECF, 0x91E7, 0x4AAD, {0x8B, 0x2C, 0x31, 0x85, 0x9E, 0x77, 0x8D, 0x54}};
// {73E175FD-8BDA-4582-8529-64E30270F18C}
inline constexpr TGUID IID_IQZMapNodeBuilding{
    0x73E175FD, 0x8BDA, 0x4582, {0x85, 0x29, 0x64, 0xE3, 0x02, 0x70, 0xF1, 0x8C}};
// {9ECE90D8-7999-4F03-8331-C058F3A0C10F}
inline constexpr TGUID IID_IQZMapNodeFloorRenderer{
    0x9ECE90D8, 0x7999, 0x4F03, {0x83, 0x31, 0xC0, 0x58, 0xF3, 0xA0, 0xC1, 0x0F}};
// {86766025-3BB2-4188-8DAA-D23DDD1B6A25}
inline constexpr TGUID IID_IQZMapNodeBuildingRenderer{
    0x86766025, 0x3BB2, 0x4188, {0x8D, 0xAA, 0xD2, 0x3D, 0xDD, 0x1B, 0x6A, 0x25}};

// The stack: floors this far apart, the floors above the current one lifted by a further kFloorLift, the
// others at this alpha; a floor's stack position adds its number times kFloorStackStep to its y.
inline constexpr float kFloorSpacing = 1.5f, kFloorLift = 3.0f, kFloorStackStep = 5.0f;
inline constexpr uint8_t kFloorOtherAlpha = 32;
// Every move of a floor or of the eye takes this duration argument (ms).
inline constexpr uint32_t kFloorAnimDuration = 1000;
// The texture indices of the arrow pad: up, right, down, left.
inline constexpr uint8_t kFloorArrowUp = 12, kFloorArrowRight = 13, kFloorArrowDown = 14,
                         kFloorArrowLeft = 15;
// The building renderer's move state.
inline constexpr int kFloorMoveIdle = 0, kFloorMoveUp = 1, kFloorMoveDown = 2;

class TQZMapNodeFloor : public TQZMapNode {
  public:
    int32_t GetFloorNum() const { return FloorNum; }
    // No listener is told and nothing goes to the server.
    void SetFloorNum(int32_t value) { FloorNum = value; }

    void SaveNodeData(IQZDataPtr& data) const override;
    void LoadNodeData(const IQZDataPtr& data) override;
    IQZMapNodeRendererPtr CreateRenderer(const IQZMapNodeRendererHostPtr& view) override;

  protected:
    friend class TQZMapNode;
    TQZMapNodeFloor() = default;

  private:
    int32_t FloorNum = -1;
};
using TQZMapNodeFloorPtr = std::shared_ptr<TQZMapNodeFloor>;

class TQZMapNodeBuilding : public TQZMapNode {
  public:
    IQZMapNodeRendererPtr CreateRenderer(const IQZMapNodeRendererHostPtr& view) override;

  protected:
    friend class TQZMapNode;
    TQZMapNodeBuilding() = default;
};
using TQZMapNodeBuildingPtr = std::shared_ptr<TQZMapNodeBuilding>;

// A floor from its node record ({"NodeData", "Nodes"}).
TQZMapNodeFloorPtr CreateMapNodeFloor(const IQZMapNodeHostPtr& map, const IQZDataPtr& record);
// A new floor (kind, position and name, no model); FloorNum -1 until the caller sets it.
TQZMapNodeFloorPtr CreateMapNodeFloor(const IQZMapNodeHostPtr& map, const D3DXVECTOR3& position,
                                      std::string_view displayName);
TQZMapNodeBuildingPtr CreateMapNodeBuilding(const IQZMapNodeHostPtr& map, const IQZDataPtr& record);
// A new building shown as the given model.
TQZMapNodeBuildingPtr CreateMapNodeBuilding(const IQZMapNodeHostPtr& map, const D3DXVECTOR3& position,
                                            const TGUID& meshID, std::string_view displayName);

// What the building renderer needs of the map view beyond the node renderers' host.
class IQZMapBuildingView {
  public:
    virtual ~IQZMapBuildingView() = default;
    // 0 for 2D, 1 for 3D; ChangeView switches between them.
    virtual uint8_t GetViewMode() = 0;
    virtual void ChangeView() = 0;
    virtual void SetMenuItemDisabled(const std::string& key, bool disabled) = 0;
    virtual void SetCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt) = 0;
    virtual D3DXVECTOR3 GetLookAt() = 0;
    // Orbits the eye around the look-at point: angles.x as yaw, angles.y as pitch (radians).
    virtual void RotateCamera(const D3DXVECTOR3& angles) = 0;
    virtual void UpdateHover(bool force) = 0;
};
using IQZMapBuildingViewPtr = std::shared_ptr<IQZMapBuildingView>;
// The view as a building view; nil when it is neither one nor a map view.
IQZMapBuildingViewPtr MapBuildingViewOf(const IQZMapNodeRendererHostPtr& view);

class TQZMapNodeFloorRenderer : public TQZMapNodeRenderer {
    friend class TQZMapNodeRenderer;

  public:
    const IQZPositionAnimatorPtr& GetPositionAnimator() const { return PositionAnimator; }
    const IQZSlideShowAnimatorPtr& GetColourAnimator() const { return ColourAnimator; }
    // The floor node's position with FloorNum x 5 added to y.
    D3DXVECTOR3 GetStackPosition() const;
    void SetAlpha(uint8_t value) { Alpha = value; }
    uint8_t GetAlpha() const { return Alpha; }
    void SetCurrent(bool value) { IsCurrent = value; }
    bool GetCurrent() const { return IsCurrent; }
    // The plan's rectangle as last drawn in the building view (zero until then).
    const TQZFloatRect& GetDrawnBounds() const { return DrawnBounds; }
    // The whole-unit rectangle a plan of that size fills in the building view.
    static TQZRect StackedPlanRect(int32_t imageWidth, int32_t imageHeight);

    void DeleteClick() override;
    void ShowProperties() override;
    bool HitTest(QPoint point, D3DXVECTOR3& hit) override;
    void ShowMenu(bool show, TQZMapNodeMenuCallback callback) override;
    HRESULT Render(TQZDirectX* device, bool withChildren) override;
    HRESULT RenderModel(TQZDirectX* device) override;

  protected:
    TQZMapNodeFloorRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node);
    void AfterCreate() override;

  private:
    HRESULT RenderSubIconics(TQZDirectX* device, const TQZRect& rect, int32_t imageWidth,
                             int32_t imageHeight);
    // A level without a plan in the building view: a plain translucent slab of the stack's size with its
    // name beside it, its nodes placed on it by where they stand on the level.
    HRESULT RenderPlainLayer(TQZDirectX* device);

    uint8_t Alpha = 255;
    IQZPositionAnimatorPtr PositionAnimator;
    IQZSlideShowAnimatorPtr ColourAnimator;
    TQZFloatRect DrawnBounds{};
    bool IsCurrent = false;
};

class TQZMapNodeBuildingRenderer : public TQZMapNodeRenderer {
    friend class TQZMapNodeRenderer;

  public:
    ~TQZMapNodeBuildingRenderer() override;

    int32_t GetCurrentFloor() const { return CurrentFloor; }
    int GetMoveState() const { return MoveState; }
    int32_t GetMovingFloors() const { return MovingFloors; }
    const IQZPositionAnimatorPtr& GetCameraAnimator() const { return CameraAnimator; }
    TFastMenu* GetFloorMenu() const { return FloorMenu.get(); }

    // One floor up (the up arrow, a positive wheel turn); ignored while moving down.
    void GoUp();
    // One floor down; ignored on the lowest floor and while moving up.
    void GoDown(bool animateFloor, bool animateCamera);
    // A turn of 22.5 degrees to the right or left; refused while floors move.
    void TurnRight();
    void TurnLeft();
    // Places the floors (see the header's comment).
    void LayoutFloors();

    void ShowProperties() override;
    void AddChildRenderer(const IQZMapNodeRendererPtr& child) override;
    void RemoveChildRenderer(const IQZMapNodeRendererPtr& child) override;
    void AcquireCurrentImage() override;
    void ReleaseCurrentImage() override;
    bool MouseWheel(int delta) override;
    bool MouseClick(int x, int y) override;
    void MouseMove(int x, int y) override;
    HRESULT Render(TQZDirectX* device, bool withChildren) override;

  protected:
    TQZMapNodeBuildingRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node);

  private:
    TQZMapNodeFloorRenderer* FloorAt(int32_t index) const;
    void ReIndexFloors();
    void DoCameraAnim(float dy);
    void CheckForFirstRender();
    // The building holds the view's fast mode while something of it moves (a level, the eye, a fade, the
    // arrow pad's fade or hint when the pad is drawn) and lets it go in the first frame in which nothing
    // does.
    void HoldFastMode();
    void LetFastModeGo();
    bool Animating(bool padDrawn) const;
    HRESULT RenderAndAnimateFloors(TQZDirectX* device);
    void RenderFloorMenu(TQZDirectX* device);
    void AnimateCamera();

    int32_t CurrentFloor = 0;
    int MoveState = kFloorMoveIdle;
    int32_t MovingFloors = 0;
    bool FirstRender = true;
    bool FastModeOn = false;
    IQZPositionAnimatorPtr CameraAnimator;
    std::unique_ptr<TFastMenu> FloorMenu;
};

// Makes the node model read floor and building records as these classes (the maps module; tests too). The
// returned procedure puts the readers it replaced back.
TQZUndoProc InstallMapNodeFloor();
