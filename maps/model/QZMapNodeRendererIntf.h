#pragma once
// The interfaces between the node tree and its drawing: the node renderer `IQZMapNodeRenderer` (the base
// class and the kinds' renderers are in maps/view and maps/nodes), what a node renderer asks of its map view
// (`IQZMapNodeRendererHost`, which the map view implements) and what it asks of the client map manager for
// the map's pictures and models (`IQZMapItemRendererManager`, set process-wide). They sit beside the nodes so
// that a node can build its renderer tree (`TQZMapNode::CreateRenderers`) without seeing the view.
// UI thread only.
#include <QPoint>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>

#include "maps/model/QZMapNode.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/store/QZMapStoreItems.h"
#include "platform/gl/QZGLMath.h"
#include "platform/gl/QZGLTypes.h"

class TQZDirectX;

// The map view's options: element 0 allows editing.
constexpr uint8_t kMapOptionEditing = 0;
// The map textures of the kinds' icons a node without a model is drawn as: location, building, camera,
// detector.
constexpr uint8_t kMapStandInSite = 0, kMapStandInBuilding = 1, kMapStandInCamera = 2,
                  kMapStandInDetector = 25;

// The map view's node actions: none, move, rotate, scale.
constexpr uint8_t kMapNodeActionNone = 0, kMapNodeActionMove = 1, kMapNodeActionRotate = 2,
                  kMapNodeActionScale = 3;

// What a node renderer asks of the map view it belongs to.
class IQZMapNodeRendererHost {
  public:
    virtual ~IQZMapNodeRendererHost() = default;
    // The id of map texture index (0..32), loaded on first use; -1 when missing.
    virtual int GetTexture(uint8_t index) = 0;
    // Puts the map vertex format back on the device.
    virtual void RestoreVertexFormat() = 0;
    // Every timer tick draws while at least one fast mode is on (counted); the view notes where the call
    // came from.
    virtual void BeginFastMode(std::source_location where = std::source_location::current()) = 0;
    virtual void EndFastMode(std::source_location where = std::source_location::current()) = 0;
    // The caption box of a model drawn at that scale: 500 x 100 times the scale.
    virtual D3DXVECTOR2 GetCaptionSize(double scale) = 0;
    // The mouse ray for point against the model under world; on a hit, the hit point in world space.
    virtual bool PickModel(const TGUID& modelID, QPoint point, D3DXVECTOR3& hit, const D3DXMATRIX& world) = 0;
    // The model's bounding box in model space; false when the model is not known (yet).
    virtual bool GetModelBounds(const TGUID& modelID, D3DXVECTOR3& boxMin, D3DXVECTOR3& boxMax) = 0;
    // Queues a model instance for this frame.
    virtual void AddMesh(const TGUID& modelID, const D3DXMATRIX& world, float scale, bool highlight) = 0;
    virtual void AddMeshWithCaption(const TGUID& modelID, const D3DXMATRIX& world, float scale,
                                    const TQZMapCaptionData& caption, bool highlight) = 0;
    // A node without a model stands on the map as its kind's icon (map texture index) of a fixed size on
    // screen, queued like a model; hit testing and bounds go by the same icon.
    virtual void AddStandIn(uint8_t texture, const D3DXMATRIX& world, float scale,
                            const TQZMapCaptionData& caption, bool highlight) {}
    virtual bool PickStandIn(QPoint point, const D3DXMATRIX& world, float scale, D3DXVECTOR3& hit) {
        return false;
    }
    virtual TQZDirectX* GetDirectX() = 0;
    virtual bool HasOption(uint8_t option) = 0;
    virtual void SetNodeAction(uint8_t action) = 0;
    virtual D3DXVECTOR3 GetEyePosition() = 0;
    // The camera's frustum for the picture tiles.
    virtual IQZMapQuadFrustumPtr GetFrustum() = 0;
    // The view's bounds (the last frame's viewport) and the mouse position in them.
    virtual TQZViewport GetViewport() = 0;
    virtual QPoint GetCursorClientPos() = 0;
    // The picking ray through a point of the view in the space of world.
    virtual void GetRay(int x, int y, D3DXVECTOR3& origin, D3DXVECTOR3& direction,
                        const D3DXMATRIX& world) = 0;
    // The map shown; nil when none.
    virtual IQZMapPtr GetMap() = 0;
};

// What a node renderer asks of the client map manager for the shown map's pictures and models.
class IQZMapItemRendererManager {
  public:
    virtual ~IQZMapItemRendererManager() = default;
    // The device's renderer of the item (a placeholder while it loads); nil when unknown.
    virtual IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID& mapID, const TGUID& itemID,
                                                       bool background, TQZMapStoreType type,
                                                       TQZDirectX* directX) = 0;
    // One more user of the item on the device; the new count.
    virtual int32_t AcquireItem(const TGUID& mapID, const TGUID& itemID, TQZDirectX* directX) = 0;
    // One user less; the number of users left.
    virtual int32_t ReleaseItem(const TGUID& mapID, const TGUID& itemID, TQZDirectX* directX) = 0;
    virtual void UnloadItem(const TGUID& mapID, const TGUID& itemID) = 0;
};
using IQZMapItemRendererManagerPtr = std::shared_ptr<IQZMapItemRendererManager>;
void SetMapItemRendererManager(IQZMapItemRendererManagerPtr manager);
// Nil until set.
IQZMapItemRendererManagerPtr MapItemRendererManager();

// The menu callback kinds: opened, closed, closing.
constexpr int kMapNodeMenuOpened = 0, kMapNodeMenuClosed = 1, kMapNodeMenuClosing = 2;
using TQZMapNodeMenuCallback = std::function<void(const IQZMapNodeRendererPtr& renderer, int kind)>;

// {71A03F4C-50E9-41DB-A183-E374D5130C08}
inline constexpr TGUID IID_IQZMapNodeRenderer{
    0x71A03F4C, 0x50E9, 0x41DB, {0xA1, 0x83, 0xE3, 0x74, 0xD5, 0x13, 0x0C, 0x08}};

class IQZMapNodeRenderer {
  public:
    virtual ~IQZMapNodeRenderer() = default;
    virtual long GetRefCount() const = 0;
    // The object behind the interface: renderers are compared by it.
    virtual const void* GetObject() const = 0;
    virtual IQZMapNodeRendererPtr GetChildRenderer(int32_t index) const = 0;
    // The current picture's rectangle on the map (pixels / 10, centred on the origin, opaque white); raises
    // EQZMapNodeError without a picture renderer.
    virtual void GetMapRect(TQZMapVertex rect[4]) = 0;
    virtual void GetImageMapRect(const IQZMapImageRendererPtr& image, TQZMapVertex rect[4]) = 0;
    virtual int32_t GetChildRendererCount() const = 0;
    virtual IQZMapNodeRendererPtr GetParentRenderer() const = 0;
    virtual void SetParentRenderer(const IQZMapNodeRendererPtr& parent) = 0;
    virtual void AddChildRenderer(const IQZMapNodeRendererPtr& child) = 0;
    virtual void RemoveChildRenderer(const IQZMapNodeRendererPtr& child) = 0;
    virtual void ShowNextImage() = 0;
    virtual void ShowFirstImage() = 0;
    virtual void AcquireCurrentImage() = 0;
    virtual void ReleaseCurrentImage() = 0;
    virtual void SetFlag(int32_t value, bool toChildren) = 0;
    // The direct child under the mouse nearest to the eye (it becomes hot, the others not); nil when none.
    virtual IQZMapNodeRendererPtr PickChild(QPoint point) = 0;
    virtual void SetHot(bool value) = 0;
    virtual bool GetHot() const = 0;
    virtual IQZMapStoreItemRendererPtr GetModelRenderer(bool background) = 0;
    virtual IQZMapImageRendererPtr GetCurrentImageRenderer(bool background) = 0;
    virtual IQZMapImageRendererPtr GetImageRenderer(const TGUID& imageID, bool background) = 0;
    virtual bool HitTest(QPoint point, D3DXVECTOR3& hit) = 0;
    virtual bool HitTestMenu(QPoint point) = 0;
    virtual void ShowMenu(bool show, TQZMapNodeMenuCallback callback) = 0;
    virtual bool MenuIsOpen() const = 0;
    virtual bool MouseWheel(int delta) = 0;
    virtual bool MouseClick(int x, int y) = 0;
    virtual void MouseMove(int x, int y) = 0;
    // Between the map plane and the current picture's pixels; without a picture renderer the picture point
    // is (0, 0) and the world point is left as it is.
    virtual void WorldToImage(const D3DXVECTOR3& world, D3DXVECTOR2& image) = 0;
    virtual void ImageToWorld(const D3DXVECTOR2& image, D3DXVECTOR3& world) = 0;
    // Views 0 (2D) and 1 (3D): the stored one, else the default.
    virtual void GetCameraPosition(D3DXVECTOR3& eye, D3DXVECTOR3& lookAt, int index, double& zoom) = 0;
    virtual void SetCameraPosition(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt, int index,
                                   double zoom) = 0;
    virtual TGUID GetNodeMeshID() const = 0;
    virtual D3DXMATRIX GetWorldMatrix() const = 0;
    virtual D3DXMATRIX GetWorldMatrixNoRotation() const = 0;
    virtual void SetRenderScale(double scale) = 0;
    virtual HRESULT Render(TQZDirectX* device, bool withChildren) = 0;
    virtual HRESULT RenderModel(TQZDirectX* device) = 0;
    virtual HRESULT RenderImageLayers(TQZDirectX* device, const TQZImageLayerRenderDataArray& layers) = 0;
    virtual HRESULT RenderMenu(TQZDirectX* device) = 0;
    virtual void Refresh() = 0;
    virtual TQZMapNodePtr GetNode() const = 0;
    virtual void UpdateCaption() = 0;
    virtual void SetCaptionText(const std::string& text) = 0;
    virtual void SetCaptionOverride(const std::string& text) = 0;
};
