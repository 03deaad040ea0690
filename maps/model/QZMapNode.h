#pragma once
// The site map's node tree: the node kinds and their parent rules, the base node `TQZMapNode` with its image
// list, the factory `CreateMapNode` and the node record ({"NodeData", "Nodes"}) read and written in key
// order.
//
// Children are owned (shared pointers); a node's parent and map are weak references, so the tree has no
// cycle to break, while `SetParent(nil)` and `SetMap(nil)` still clear a whole subtree. The map and the
// client map manager are reached through the small interfaces `IQZMapNodeHost` and `IQZMapNodeManager`
// until they are built; the kinds without a class of their own yet (building, floor, camera, detector) are
// plain nodes of their kind unless a reader is installed with `SetMapNodeReader`. `TQZMapNode` implements the
// shared node interface `IQZMapNode` (shell/display/QZMapTypes.h); its own entries of the same names give and
// take node objects, the interface's give and take interfaces.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZData.h"
#include "foundation/QZEnum.h"
#include "foundation/QZGuid.h"
#include "maps/store/QZMapStoreItems.h"
#include "shell/display/QZPaneMaps.h"

QZ_EXCEPTION_CLASS(EQZMapNodeError, Exception)

// The node kinds (`TQZMapNodeType`) and the node interface `IQZMapNode` are shared with the shell
// (shell/display/QZMapTypes.h).

// The kinds a node of this kind may be placed under, as a bit set (bit n = kind n).
uint32_t GetPotentialNodeParent(TQZMapNodeType kind);

class TQZMapNode;
using TQZMapNodePtr = std::shared_ptr<TQZMapNode>;

// The renderers live in the map view (maps/view); a node makes its renderer through the factory the view
// installs for the node's renderer kind (`SetMapNodeRendererFactory`).
class IQZMapNodeRenderer;
using IQZMapNodeRendererPtr = std::shared_ptr<IQZMapNodeRenderer>;
class IQZMapNodeRendererHost;
using IQZMapNodeRendererHostPtr = std::shared_ptr<IQZMapNodeRendererHost>;
enum TQZMapNodeRendererKind { mnrBase, mnrRoot, mnrSite };
using TQZMapNodeRendererFactory =
    std::function<IQZMapNodeRendererPtr(const TQZMapNodePtr& node, const IQZMapNodeRendererHostPtr& view)>;
// An empty factory makes the nodes of that renderer kind give no renderer.
// Returns the factory it replaced.
TQZMapNodeRendererFactory SetMapNodeRendererFactory(TQZMapNodeRendererKind kind,
                                                    TQZMapNodeRendererFactory factory);

// What a node needs of its map.
enum TQZMapNodeChange { mncAdded = 0, mncRemoved = 1 };
struct TQZMapDialogs; // maps/model/QZMapDialogs.h
using TQZMapDialogsPtr = std::shared_ptr<const TQZMapDialogs>;

class IQZMapNodeHost {
  public:
    virtual ~IQZMapNodeHost() = default;
    virtual TGUID GetMapID() = 0;
    // A child was added below parent or removed from it (the map tells the server and its listeners).
    virtual void NodeChanged(const TQZMapNodePtr& parent, const TQZMapNodePtr& node,
                             TQZMapNodeChange kind) = 0;
    // One request over the map's sessions; the reply (raises on failure).
    virtual IQZDataPtr SendSessionRequest(std::string_view command, const IQZDataPtr& data) = 0;
    // The dialogs the node commands of the map's views open; nil: none.
    virtual TQZMapDialogsPtr GetMapDialogs() { return nullptr; }
};
using IQZMapNodeHostPtr = std::shared_ptr<IQZMapNodeHost>;

// What a node needs of the client map manager.
class IQZMapNodeManager {
  public:
    virtual ~IQZMapNodeManager() = default;
    // Writes the node's record to the server and reloads the node from the reply; false on failure.
    virtual bool UpdateNode(const TGUID& mapID, const TQZMapNodePtr& node) = 0;
    // The local store's item of that map; nil when absent.
    virtual IQZMapStoreItemPtr FindLocalItem(const TGUID& mapID, const TGUID& itemID) = 0;
};
using IQZMapNodeManagerPtr = std::shared_ptr<IQZMapNodeManager>;

// The process-wide manager the nodes use; nil until set.
void SetMapNodeManager(IQZMapNodeManagerPtr manager);
IQZMapNodeManagerPtr MapNodeManager();

using TQZMapNodeListener = std::function<void(TQZMapNode& sender)>;

class TQZMapNode : public IQZMapNode, public std::enable_shared_from_this<TQZMapNode> {
  public:
    // The node's pictures and their calibrations, in the order added.
    class TImageMgr {
      public:
        int32_t GetCount() const { return int32_t(Images.size()); }
        const TQZMapImageInfo& GetCalibration(int32_t index) const { return Images.at(size_t(index)).Info; }
        const TGUID& GetImageID(int32_t index) const { return Images.at(size_t(index)).ID; }
        std::vector<TGUID> GetImageIDs() const;
        int32_t IndexOf(const TGUID& imageID) const;
        // False (and only calibration.Valid cleared) when the image is not in the list.
        bool FindCalibration(const TGUID& imageID, TQZMapImageInfo& calibration) const;
        void Clear() { Images.clear(); }
        void Add(const TGUID& imageID, const TQZMapImageInfo& calibration) {
            Images.push_back({imageID, calibration});
        }
        void Assign(const TQZMapImageDataArray& images) { Images = images; }

      private:
        TQZMapImageDataArray Images;
    };

    ~TQZMapNode() override;
    TQZMapNode(const TQZMapNode&) = delete;
    TQZMapNode& operator=(const TQZMapNode&) = delete;

    // ---- identity and tree
    // The number of owners (diagnostics).
    long GetRefCount() const override { return weak_from_this().use_count(); }
    TGUID GetID() override { return ID; }
    const void* GetObject() const override { return this; }
    IQZMapNodeHostPtr GetMap() const;
    TQZMapNodeType GetNodeType() const override { return NodeType; }
    TQZMapNodePtr GetParent() const;
    TQZMapNodePtr GetChild(int32_t index) const;
    int32_t GetChildCount() const override;
    // This node when its ID equals, else the first hit below, depth first; nil when none.
    TQZMapNodePtr FindMapNode(const TGUID& id);
    IQZMapNodePtr FindNode(const TGUID& nodeID) override { return FindMapNode(nodeID); }
    // A camera node of that camera below or at this node; nil when none.
    TQZMapNodePtr FindCameraNode(const TGUID& cameraID);
    void CountCameras(int32_t& fixedCount, int32_t& ptzCount) override;
    // Every detector node of the subtree with that detector ID receives the data.
    void DeliverDetectorData(const TGUID& detectorID, const IQZDataPtr& data) override;
    virtual void SetParent(const TQZMapNodePtr& parent);
    void SetMap(const IQZMapNodeHostPtr& map);
    virtual void AddChild(const TQZMapNodePtr& child, bool notify);
    virtual void RemoveChild(const TQZMapNodePtr& child, bool notify);

    // ---- geometry and names
    TGUID GetMeshID() const override { return MeshID; }
    void SetMeshID(const TGUID& meshID) override { MeshID = meshID; }
    D3DXVECTOR3 GetScaling() const override { return Scaling; }
    D3DXVECTOR3 GetPosition() const override { return Position; }
    D3DXVECTOR3 GetRotation() const override { return Rotation; }
    // Where the renderer places the node.
    D3DXVECTOR3 GetRenderPosition() const override { return Position; }
    // Refused (no change, no listener called) unless every component is above 0.5.
    void SetScaling(const D3DXVECTOR3& scaling) override;
    void SetPosition(const D3DXVECTOR3& position) override;
    void SetRotation(const D3DXVECTOR3& rotation) override;
    std::string GetDisplayName() const override { return DisplayName; }
    void SetDisplayName(std::string_view name) override { DisplayName = name; }
    bool GetHasPositionMeter() const { return HasPositionMeter; }
    D3DXVECTOR3 GetPositionMeter() const { return PositionMeter; }

    // ---- images
    std::vector<TGUID> GetImageIDs() const override { return Images.GetImageIDs(); }
    int32_t GetImageCount() const override { return Images.GetCount(); }
    TGUID GetCurrentImageID() const override { return CurrentImageID; }
    void SetImages(const TQZMapImageDataArray& images) override;
    bool GetImageCalibration(const TGUID& imageID, TQZMapImageInfo& calibration) const override;
    bool GetCurrentImageCalibration(TQZMapImageInfo& calibration) const override;
    void SelectNextImage() override;
    void SelectFirstImage() override;
    // The current image's item in the local store; nil when absent or without a manager or map.
    IQZMapStoreItemPtr FindCurrentImageItem() const;
    // Places the node from its metre position when the parent's current calibration changed.
    void UpdateFromParentCalibration() override;
    // Has the manager store every node of the subtree that carries no metre position yet.
    void UpgradeMeterPositions(const TGUID& mapID) override;

    // ---- renderers
    // This node's renderer, made by the factory installed for its renderer kind; nil without one.
    virtual IQZMapNodeRendererPtr CreateRenderer(const IQZMapNodeRendererHostPtr& view);
    // This node's renderer with its children's renderers added below it in child order, mirroring the
    // subtree; a child that gives no renderer is left out.
    IQZMapNodeRendererPtr CreateRenderers(const IQZMapNodeRendererHostPtr& view);

    // ---- kind hooks
    virtual void ApplyConfiguration(const IQZDataPtr& config);
    void Configure(std::function<void()> onApplied) override;
    // The camera of a camera node, the detector of a detector node (null otherwise).
    virtual TGUID GetCameraID() const { return GUID_NULL; }
    virtual bool IsPTZCamera() const { return false; }
    virtual TGUID GetDetectorID() const { return GUID_NULL; }
    // A detector node's delivery of its detector's data.
    virtual void ReceiveDetectorData(const IQZDataPtr& data);
    // A PTZ camera node's position from the map's session (posted to the UI thread); angles in degrees.
    virtual void UpdatePTZPosition(bool /*online*/, double /*pan*/, double /*tilt*/, double /*zoom*/) {}

    // ---- listeners (a handle for RemoveListener; a new listener is called once at once)
    int64_t AddListener(TQZMapNodeListener listener);
    void RemoveListener(int64_t handle) override;
    void NotifyChanged();

    // ---- records
    void SaveNodeData(IQZDataPtr& data) const override;
    void LoadNodeData(const IQZDataPtr& data) override;
    void SaveToQZData(IQZDataPtr& data) const override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    // "NodeCommand" {"MapID", "NodeID", "Data" {"Data", "Command"}} over the map's sessions; the reply.
    IQZDataPtr SendNodeCommand(std::string_view command, const IQZDataPtr& data);

    // Makes a node of type T from a whole node record (children included), then runs AfterLoad.
    template <typename T>
    static std::shared_ptr<T> CreateFromData(const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
        std::shared_ptr<T> node(new T());
        node->Map = map;
        node->HasPositionMeter = false;
        node->LoadFromQZData(record);
        node->AfterLoad();
        return node;
    }

  protected:
    TQZMapNode() = default;
    virtual void AfterLoad() {}
    virtual void BeforeDestroy() {}
    // The renderer made by the factory of that kind (the kinds' CreateRenderer).
    IQZMapNodeRendererPtr CreateRendererOfKind(TQZMapNodeRendererKind kind,
                                               const IQZMapNodeRendererHostPtr& view);

    // The interface's entries: nodes given as interfaces are this class's nodes (others are ignored), the map
    // as an interface is the map host when it is one.
    IQZMapPtr DoGetMap() const override;
    IQZMapNodePtr DoGetParent() const override { return GetParent(); }
    void DoSetParent(const IQZMapNodePtr& parent) override;
    void DoSetMap(const IQZMapPtr& map) override;
    IQZMapNodePtr DoGetChild(int32_t index) const override { return GetChild(index); }
    IQZMapNodePtr DoFindCameraNode(const TGUID& cameraID) override { return FindCameraNode(cameraID); }
    void DoAddChild(const IQZMapNodePtr& child, bool notify) override;
    void DoRemoveChild(const IQZMapNodePtr& child, bool notify) override;
    int64_t DoAddListener(IQZMapNodeListener listener) override;

  private:
    struct TListenerEntry {
        int64_t Handle;
        TQZMapNodeListener Listener;
    };
    std::vector<TQZMapNodePtr> ChildrenSnapshot() const;

    D3DXVECTOR3 Position{0, 0, 0};
    D3DXVECTOR3 PositionMeter{0, 0, 0};
    TGUID ID{};
    std::weak_ptr<IQZMapNodeHost> Map;
    TQZMapNodeType NodeType = mntRoot;
    mutable std::mutex ChildrenLock;
    std::vector<TQZMapNodePtr> Children;
    std::weak_ptr<TQZMapNode> Parent;
    TGUID MeshID{};
    D3DXVECTOR3 Scaling{1, 1, 1};
    TImageMgr Images;
    D3DXVECTOR3 Rotation{0, 0, 0};
    std::string DisplayName;
    bool HasPositionMeter = false;
    TGUID CurrentImageID{};
    mutable std::mutex ListenersLock;
    std::vector<TListenerEntry> Listeners;
    int64_t NextListenerHandle = 1;
    TQZMapImageInfo LastCalibration;
};

// The record of a new node: {"NodeData": {"Type", "DisplayName", "Position", "MeshID"}} (no "ID" until the
// server's reply is loaded).
IQZDataPtr BuildNodeCreateData(TQZMapNodeType kind, const D3DXVECTOR3& position, std::string_view displayName,
                               const TGUID& meshID);

// A node of the record's kind with its subtree; raises EQZMapNodeError "Invalid type of node!" for a kind
// outside 0..5 and "TQZMapNode.LoadFromQZData(). Type not found !!" without a kind.
TQZMapNodePtr CreateMapNode(const IQZMapNodeHostPtr& map, const IQZDataPtr& record);

// The reader of one kind (building, floor, camera, detector); an empty one restores the plain node.
using TQZMapNodeReader = std::function<TQZMapNodePtr(const IQZMapNodeHostPtr& map, const IQZDataPtr& record)>;
// Returns the reader it replaced.
TQZMapNodeReader SetMapNodeReader(TQZMapNodeType kind, TQZMapNodeReader reader);
// The plain node of a kind without a class of its own yet.
TQZMapNodePtr CreatePlainMapNode(const IQZMapNodeHostPtr& map, const IQZDataPtr& record);
