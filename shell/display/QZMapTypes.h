#pragma once
// The map records and the map node interface that the shell's panes and the site maps share: the node kinds,
// a picture's calibration record, and `IQZMapNode`, which the map's nodes implement (maps/model/QZMapNode.h).
// The panes only find nodes by ID; the rest serves the layers above through the same interface.
//
// The methods that hand out or take nodes and maps are non-virtual here and call protected virtuals, so that
// the node class may offer the same names with its own pointer types (a node gives its parent as a node
// object there, as an interface here).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZEnum.h"
#include "foundation/QZGuid.h"
#include "platform/gl/QZGLMath.h"

// ---- Node kinds (stored as identifier text)

enum TQZMapNodeType : uint8_t { mntRoot, mntSite, mntBuilding, mntFloor, mntCamera, mntDetector };
inline constexpr std::string_view kMapNodeTypeNames[] = {"mntRoot",  "mntSite",   "mntBuilding",
                                                         "mntFloor", "mntCamera", "mntDetector"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZMapNodeType{"TQZMapNodeType", kMapNodeTypeNames};

// ---- Calibration of a picture (its conversions live with the map store, maps/store/QZMapStoreItems.h)

struct TQZMapImageInfo {
    bool Valid = false;
    double PixelAspect = 1.0; // picture units per metre
    D3DXVECTOR3 P1{0, 0, 0}, P2{0, 0, 0};
    double Distance = 0; // metres between P1 and P2
    D3DXVECTOR3 FixPoint{0, 0, 0};
    std::array<D3DXVECTOR3, 2> CalibPoints{D3DXVECTOR3{0, 0, 0}, D3DXVECTOR3{0, 0, 0}};
    bool CalibPointsValid = false;
    D3DXVECTOR3 Scale{1, 1, 1};
    D3DXVECTOR3 Translation{0, 0, 0};
};

struct TQZMapImageData {
    TGUID ID{};
    TQZMapImageInfo Info;
};
using TQZMapImageDataArray = std::vector<TQZMapImageData>;

// ---- The node interface

class IQZMap;
using IQZMapPtr = std::shared_ptr<IQZMap>;
class IQZMapNode;
using IQZMapNodePtr = std::shared_ptr<IQZMapNode>;
// Called with the node on every change of its geometry or pictures.
using IQZMapNodeListener = std::function<void(IQZMapNode& sender)>;

// {B761507D-13AA-4496-A3A1-4CF532E217E4}
inline constexpr TGUID IID_IQZMapNode{
    0xB761507D, 0x13AA, 0x4496, {0xA3, 0xA1, 0x4C, 0xF5, 0x32, 0xE2, 0x17, 0xE4}};

class IQZMapNode {
  public:
    virtual ~IQZMapNode() = default;

    // ---- identity and tree
    // The number of owners (diagnostics).
    virtual long GetRefCount() const = 0;
    virtual TGUID GetID() = 0;
    // The object behind the interface: nodes are compared by it.
    virtual const void* GetObject() const = 0;
    // Nil when the node belongs to no map.
    IQZMapPtr GetMap() const { return DoGetMap(); }
    virtual TQZMapNodeType GetNodeType() const = 0;
    IQZMapNodePtr GetParent() const { return DoGetParent(); }
    void SetParent(const IQZMapNodePtr& parent) { DoSetParent(parent); }
    void SetMap(const IQZMapPtr& map) { DoSetMap(map); }
    IQZMapNodePtr GetChild(int32_t index) const { return DoGetChild(index); }
    virtual int32_t GetChildCount() const = 0;
    // This node when its ID equals, else the first hit below, depth first; nil when none.
    virtual IQZMapNodePtr FindNode(const TGUID& nodeID) = 0;
    // The camera node of that camera at or below this node; nil when none.
    IQZMapNodePtr FindCameraNode(const TGUID& cameraID) { return DoFindCameraNode(cameraID); }
    virtual void CountCameras(int32_t& fixedCount, int32_t& ptzCount) = 0;
    // Every detector node of the subtree with that detector ID receives the data.
    virtual void DeliverDetectorData(const TGUID& detectorID, const IQZDataPtr& data) = 0;
    void AddChild(const IQZMapNodePtr& child, bool notify) { DoAddChild(child, notify); }
    void RemoveChild(const IQZMapNodePtr& child, bool notify) { DoRemoveChild(child, notify); }

    // ---- geometry and names
    virtual TGUID GetMeshID() const = 0;
    virtual void SetMeshID(const TGUID& meshID) = 0;
    virtual D3DXVECTOR3 GetScaling() const = 0;
    virtual D3DXVECTOR3 GetPosition() const = 0;
    virtual D3DXVECTOR3 GetRotation() const = 0;
    virtual D3DXVECTOR3 GetRenderPosition() const = 0;
    virtual void SetScaling(const D3DXVECTOR3& scaling) = 0;
    virtual void SetPosition(const D3DXVECTOR3& position) = 0;
    virtual void SetRotation(const D3DXVECTOR3& rotation) = 0;
    virtual std::string GetDisplayName() const = 0;
    virtual void SetDisplayName(std::string_view name) = 0;

    // ---- pictures
    virtual std::vector<TGUID> GetImageIDs() const = 0;
    virtual int32_t GetImageCount() const = 0;
    virtual TGUID GetCurrentImageID() const = 0;
    virtual void SetImages(const TQZMapImageDataArray& images) = 0;
    // False (and only calibration.Valid cleared) when the picture is not the node's.
    virtual bool GetImageCalibration(const TGUID& imageID, TQZMapImageInfo& calibration) const = 0;
    virtual bool GetCurrentImageCalibration(TQZMapImageInfo& calibration) const = 0;
    virtual void SelectNextImage() = 0;
    virtual void SelectFirstImage() = 0;
    virtual void UpdateFromParentCalibration() = 0;
    virtual void UpgradeMeterPositions(const TGUID& mapID) = 0;

    // ---- kind hooks, listeners, records
    virtual void Configure(std::function<void()> onApplied) = 0;
    // A handle for RemoveListener; the new listener is called once before this returns.
    int64_t AddListener(IQZMapNodeListener listener) { return DoAddListener(std::move(listener)); }
    virtual void RemoveListener(int64_t handle) = 0;
    virtual void SaveNodeData(IQZDataPtr& data) const = 0;
    virtual void LoadNodeData(const IQZDataPtr& data) = 0;
    virtual void SaveToQZData(IQZDataPtr& data) const = 0;
    virtual void LoadFromQZData(const IQZDataPtr& data) = 0;

  protected:
    virtual IQZMapPtr DoGetMap() const = 0;
    virtual IQZMapNodePtr DoGetParent() const = 0;
    virtual void DoSetParent(const IQZMapNodePtr& parent) = 0;
    virtual void DoSetMap(const IQZMapPtr& map) = 0;
    virtual IQZMapNodePtr DoGetChild(int32_t index) const = 0;
    virtual IQZMapNodePtr DoFindCameraNode(const TGUID& cameraID) = 0;
    virtual void DoAddChild(const IQZMapNodePtr& child, bool notify) = 0;
    virtual void DoRemoveChild(const IQZMapNodePtr& child, bool notify) = 0;
    virtual int64_t DoAddListener(IQZMapNodeListener listener) = 0;
};
