/*
 * Builds the nodes of a site map from records, keeps the tree and its listeners, and writes the
 * tree back to records. CreateMapNode picks the reader for a record's kind; the plain reader goes
 * through CreateFromData to LoadFromQZData, which calls CreateMapNode again for each child record,
 * so one call yields a whole subtree. Changes travel two ways: setters call the node's own
 * listeners, while added and removed children are reported to the map host. Children and listeners
 * have a lock each and are copied out before they are called; the other node fields have none, so
 * they need one thread at a time.
 */
#include "maps/model/QZMapNode.h"

#include <algorithm>
#include <array>
#include <utility>

#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/model/QZMapNodeRoot.h"

namespace {

std::mutex g_managerLockMapNode;
IQZMapNodeManagerPtr g_managerMapNode;

std::mutex g_readersLock;
// One slot per node kind, indexed by the kind's value. CreateMapNode consults the slots of
// building, floor, camera and detector; root and site go straight to their own creators.
std::array<TQZMapNodeReader, 6> g_readers;

std::mutex g_itemManagerLock;
IQZMapItemRendererManagerPtr g_itemManager;

std::mutex g_rendererFactoriesLock;
std::array<TQZMapNodeRendererFactory, 3> g_rendererFactories;

} // namespace

// A set and not a single kind, because cameras and detectors fit in two places. A caller tests
// `result & (1u << parentKind)`: for a camera the site and floor bits are set, so a building is
// refused. The root gives 0 and thus fits nowhere.
uint32_t GetPotentialNodeParent(TQZMapNodeType kind) {
    switch (kind) {
    case mntRoot:
        return 0;
    case mntSite:
        return 1u << mntRoot;
    case mntBuilding:
        return 1u << mntSite;
    case mntFloor:
        return 1u << mntBuilding;
    case mntCamera:
    case mntDetector:
        return (1u << mntSite) | (1u << mntFloor);
    }
    return 0;
}

void SetMapNodeManager(IQZMapNodeManagerPtr manager) {
    std::lock_guard lock(g_managerLockMapNode);
    g_managerMapNode = std::move(manager);
}

// Hands out a shared copy, so the manager a caller got stays alive for its call even when another
// thread installs a new one.
IQZMapNodeManagerPtr MapNodeManager() {
    std::lock_guard lock(g_managerLockMapNode);
    return g_managerMapNode;
}

void SetMapItemRendererManager(IQZMapItemRendererManagerPtr manager) {
    std::lock_guard lock(g_itemManagerLock);
    g_itemManager = std::move(manager);
}

IQZMapItemRendererManagerPtr MapItemRendererManager() {
    std::lock_guard lock(g_itemManagerLock);
    return g_itemManager;
}

TQZMapNodeRendererFactory SetMapNodeRendererFactory(TQZMapNodeRendererKind kind,
                                                    TQZMapNodeRendererFactory factory) {
    std::lock_guard lock(g_rendererFactoriesLock);
    // The old factory goes back to the caller, who can restore it later. A kind outside the three
    // slots raises out_of_range.
    return std::exchange(g_rendererFactories.at(size_t(kind)), std::move(factory));
}

// ---- TImageMgr

std::vector<TGUID> TQZMapNode::TImageMgr::GetImageIDs() const {
    std::vector<TGUID> ids;
    ids.reserve(Images.size());
    for (const TQZMapImageData& image : Images)
        ids.push_back(image.ID);
    return ids;
}

// Add does not check for duplicates, so an ID may be listed twice; the first entry then wins, here
// and in FindCalibration.
int32_t TQZMapNode::TImageMgr::IndexOf(const TGUID& imageID) const {
    for (size_t i = 0; i < Images.size(); ++i)
        if (Images[i].ID == imageID) return int32_t(i);
    return -1;
}

bool TQZMapNode::TImageMgr::FindCalibration(const TGUID& imageID, TQZMapImageInfo& calibration) const {
    const int32_t index = IndexOf(imageID);
    if (index < 0) {
        calibration.Valid = false;
        return false;
    }
    calibration = Images[size_t(index)].Info;
    return true;
}

// ---- TQZMapNode

TQZMapNode::~TQZMapNode() {
    {
        std::lock_guard lock(ListenersLock);
        Listeners.clear();
    }
    BeforeDestroy();
}

IQZMapNodeHostPtr TQZMapNode::GetMap() const {
    return Map.lock();
}

TQZMapNodePtr TQZMapNode::GetParent() const {
    return Parent.lock();
}

TQZMapNodePtr TQZMapNode::GetChild(int32_t index) const {
    std::lock_guard lock(ChildrenLock);
    // The range check and the access share one lock, so the list cannot shrink between them.
    if (index < 0 || size_t(index) >= Children.size()) throw EListError("List index out of bounds");
    return Children[size_t(index)];
}

int32_t TQZMapNode::GetChildCount() const {
    std::lock_guard lock(ChildrenLock);
    return int32_t(Children.size());
}

// Tree walks use this copy so that ChildrenLock is not held while children are called. The copy
// keeps removed children alive until the walk ends; children added meanwhile are not visited.
std::vector<TQZMapNodePtr> TQZMapNode::ChildrenSnapshot() const {
    std::lock_guard lock(ChildrenLock);
    return Children;
}

TQZMapNodePtr TQZMapNode::FindMapNode(const TGUID& id) {
    if (ID == id) return shared_from_this();
    for (const TQZMapNodePtr& child : ChildrenSnapshot())
        if (TQZMapNodePtr hit = child->FindMapNode(id)) return hit;
    return nullptr;
}

TQZMapNodePtr TQZMapNode::FindCameraNode(const TGUID& cameraID) {
    if (NodeType == mntCamera && GetCameraID() == cameraID) return shared_from_this();
    for (const TQZMapNodePtr& child : ChildrenSnapshot())
        if (TQZMapNodePtr hit = child->FindCameraNode(cameraID)) return hit;
    return nullptr;
}

void TQZMapNode::CountCameras(int32_t& fixedCount, int32_t& ptzCount) {
    // The conditional picks which counter is incremented. The counts are added to what the caller
    // passes in, so the caller sets both to 0 before the first call.
    if (NodeType == mntCamera) ++(IsPTZCamera() ? ptzCount : fixedCount);
    for (const TQZMapNodePtr& child : ChildrenSnapshot())
        child->CountCameras(fixedCount, ptzCount);
}

// The walk goes on after a hit, since several nodes may show the same detector.
void TQZMapNode::DeliverDetectorData(const TGUID& detectorID, const IQZDataPtr& data) {
    if (NodeType == mntDetector && GetDetectorID() == detectorID) ReceiveDetectorData(data);
    for (const TQZMapNodePtr& child : ChildrenSnapshot())
        child->DeliverDetectorData(detectorID, data);
}

void TQZMapNode::ReceiveDetectorData(const IQZDataPtr&) {}
void TQZMapNode::ApplyConfiguration(const IQZDataPtr&) {}
void TQZMapNode::Configure(std::function<void()>) {}

void TQZMapNode::SetParent(const TQZMapNodePtr& parent) {
    Parent = parent;
    // Only clearing goes down the tree: a new parent concerns this node alone, but without one the
    // nodes below lose theirs too.
    if (!parent)
        for (const TQZMapNodePtr& child : ChildrenSnapshot())
            child->SetParent(nullptr);
}

void TQZMapNode::SetMap(const IQZMapNodeHostPtr& map) {
    Map = map;
    for (const TQZMapNodePtr& child : ChildrenSnapshot())
        child->SetMap(map);
}

void TQZMapNode::AddChild(const TQZMapNodePtr& child, bool notify) {
    if (!child) return;
    // The parent is set before the child enters the list, so whoever finds it there can already
    // walk up. The child's map is not set here; it must have been given one before. Both
    // shared_from_this calls need this node to be owned by a shared pointer already.
    child->SetParent(shared_from_this());
    {
        std::lock_guard lock(ChildrenLock);
        Children.push_back(child);
    }
    // ChildrenLock is released by now, because it is not recursive and the host may read this
    // node's children while it handles the report.
    if (notify)
        if (IQZMapNodeHostPtr map = GetMap()) map->NodeChanged(shared_from_this(), child, mncAdded);
}

void TQZMapNode::RemoveChild(const TQZMapNodePtr& child, bool notify) {
    if (!child) return;
    // Deepest first, last child first, each removal reported.
    for (int32_t i = child->GetChildCount() - 1; i >= 0; --i)
        child->RemoveChild(child->GetChild(i), true);
    // The map is kept for the report below.
    IQZMapNodeHostPtr map = GetMap();
    child->SetMap(nullptr);
    child->SetParent(nullptr);
    {
        std::lock_guard lock(ChildrenLock);
        // Nodes are compared by object and not by ID, so another node with an equal ID stays. The
        // search starts at the back, where the loop above takes its children from.
        for (size_t i = Children.size(); i-- > 0;)
            if (Children[i]->GetObject() == child->GetObject()) {
                Children.erase(Children.begin() + std::ptrdiff_t(i));
                break;
            }
    }
    if (notify && map) map->NodeChanged(shared_from_this(), child, mncRemoved);
}

void TQZMapNode::SetScaling(const D3DXVECTOR3& scaling) {
    // Written as a negated test so that a NaN component is refused as well. The limit itself is
    // excluded: (1, 1, 0.5) changes nothing.
    if (!(scaling.x > 0.5f && scaling.y > 0.5f && scaling.z > 0.5f)) return;
    Scaling = scaling;
    NotifyChanged();
}

void TQZMapNode::SetPosition(const D3DXVECTOR3& position) {
    Position = position;
    NotifyChanged();
}

void TQZMapNode::SetRotation(const D3DXVECTOR3& rotation) {
    Rotation = rotation;
    NotifyChanged();
}

void TQZMapNode::SetImages(const TQZMapImageDataArray& images) {
    Images.Assign(images);
    // A current image that is still in the new list stays selected; otherwise the first one is
    // taken. With an empty list CurrentImageID keeps its value.
    if (Images.GetCount() > 0 && Images.IndexOf(CurrentImageID) < 0) CurrentImageID = Images.GetImageID(0);
    NotifyChanged();
}

bool TQZMapNode::GetImageCalibration(const TGUID& imageID, TQZMapImageInfo& calibration) const {
    return Images.FindCalibration(imageID, calibration);
}

bool TQZMapNode::GetCurrentImageCalibration(TQZMapImageInfo& calibration) const {
    return Images.FindCalibration(CurrentImageID, calibration);
}

void TQZMapNode::SelectNextImage() {
    const int32_t count = Images.GetCount();
    if (count == 0) return;
    const int32_t index = Images.IndexOf(CurrentImageID);
    // Wraps around: with three images index 2 gives 2 + 1 >= 3 and so goes back to 0. An unknown
    // current image (-1) also leads to 0. No listener is called, unlike in SetImages.
    CurrentImageID = Images.GetImageID(index < 0 || index + 1 >= count ? 0 : index + 1);
}

void TQZMapNode::SelectFirstImage() {
    if (Images.GetCount() > 0) CurrentImageID = Images.GetImageID(0);
}

IQZMapStoreItemPtr TQZMapNode::FindCurrentImageItem() const {
    IQZMapNodeManagerPtr manager = MapNodeManager();
    IQZMapNodeHostPtr map = GetMap();
    if (!manager || !map) return nullptr;
    return manager->FindLocalItem(map->GetMapID(), CurrentImageID);
}

void TQZMapNode::UpdateFromParentCalibration() {
    TQZMapNodePtr parent = GetParent();
    if (!parent) return;
    TQZMapImageInfo calibration;
    // The result can be ignored: a parent whose current image is not listed leaves Valid false,
    // which the next test catches.
    parent->GetCurrentImageCalibration(calibration);
    if (!calibration.Valid || !HasPositionMeter) return;
    // Without this test each call would overwrite a position set by hand and call the listeners.
    // The new calibration is stored before SetPosition, so a listener that calls back in here
    // stops at this line.
    if (IsEqualMapCalibration(calibration, LastCalibration)) return;
    LastCalibration = calibration;
    SetPosition(MetersToImage(calibration, PositionMeter));
}

void TQZMapNode::UpgradeMeterPositions(const TGUID& mapID) {
    // A failed update is not retried and does not stop the walk. Parents come before their
    // children, and SaveNodeData can derive a metre position only from a parent with a valid
    // current calibration.
    if (!HasPositionMeter)
        if (IQZMapNodeManagerPtr manager = MapNodeManager()) manager->UpdateNode(mapID, shared_from_this());
    for (const TQZMapNodePtr& child : ChildrenSnapshot())
        child->UpgradeMeterPositions(mapID);
}

IQZMapNodeRendererPtr TQZMapNode::CreateRendererOfKind(TQZMapNodeRendererKind kind,
                                                       const IQZMapNodeRendererHostPtr& view) {
    TQZMapNodeRendererFactory factory;
    {
        std::lock_guard lock(g_rendererFactoriesLock);
        // Copied out so that the factory runs without the lock and may itself make renderers or
        // install a factory.
        factory = g_rendererFactories.at(size_t(kind));
    }
    return factory ? factory(shared_from_this(), view) : nullptr;
}

IQZMapNodeRendererPtr TQZMapNode::CreateRenderer(const IQZMapNodeRendererHostPtr& view) {
    return CreateRendererOfKind(mnrBase, view);
}

IQZMapNodeRendererPtr TQZMapNode::CreateRenderers(const IQZMapNodeRendererHostPtr& view) {
    IQZMapNodeRendererPtr renderer = CreateRenderer(view);
    // A node without a renderer hides its whole subtree, as its children are then not asked.
    if (!renderer) return nullptr;
    for (const TQZMapNodePtr& child : ChildrenSnapshot())
        if (IQZMapNodeRendererPtr childRenderer = child->CreateRenderers(view))
            renderer->AddChildRenderer(childRenderer);
    return renderer;
}

// ---- the interface's entries

IQZMapPtr TQZMapNode::DoGetMap() const {
    // A cross cast between two unrelated interfaces: it succeeds for a host that implements both,
    // as TQZMap does, and gives null for one that is only a node host.
    return std::dynamic_pointer_cast<IQZMap>(GetMap());
}

void TQZMapNode::DoSetParent(const IQZMapNodePtr& parent) {
    // A parent that is not a TQZMapNode becomes null here and so clears the parent throughout the
    // subtree.
    SetParent(std::dynamic_pointer_cast<TQZMapNode>(parent));
}

void TQZMapNode::DoSetMap(const IQZMapPtr& map) {
    SetMap(std::dynamic_pointer_cast<IQZMapNodeHost>(map));
}

void TQZMapNode::DoAddChild(const IQZMapNodePtr& child, bool notify) {
    AddChild(std::dynamic_pointer_cast<TQZMapNode>(child), notify);
}

void TQZMapNode::DoRemoveChild(const IQZMapNodePtr& child, bool notify) {
    RemoveChild(std::dynamic_pointer_cast<TQZMapNode>(child), notify);
}

int64_t TQZMapNode::DoAddListener(IQZMapNodeListener listener) {
    // An empty listener is passed on as empty. Wrapped in the lambda below it would look callable
    // and raise when called.
    if (!listener) return AddListener(TQZMapNodeListener());
    return AddListener([listener = std::move(listener)](TQZMapNode& sender) { listener(sender); });
}

int64_t TQZMapNode::AddListener(TQZMapNodeListener listener) {
    int64_t handle;
    {
        std::lock_guard lock(ListenersLock);
        handle = NextListenerHandle++;
        // The entry holds a copy because the listener is still needed for the first call below.
        // That call is made outside the lock, so the listener may add or remove listeners. Handles
        // count up from 1 and are not reused, and an empty listener gets one too.
        Listeners.push_back({handle, listener});
    }
    if (listener) listener(*this);
    return handle;
}

void TQZMapNode::RemoveListener(int64_t handle) {
    std::lock_guard lock(ListenersLock);
    std::erase_if(Listeners, [handle](const TListenerEntry& entry) { return entry.Handle == handle; });
}

void TQZMapNode::NotifyChanged() {
    std::vector<TListenerEntry> listeners;
    {
        std::lock_guard lock(ListenersLock);
        // Calling from a copy lets a listener remove itself or change the node. A listener removed
        // while this loop runs can still be called once more from the copy.
        listeners = Listeners;
    }
    for (const TListenerEntry& entry : listeners)
        if (entry.Listener) entry.Listener(*this);
}

void TQZMapNode::SaveNodeData(IQZDataPtr& data) const {
    data = CreateQZData();
    data->SetEnum("Type", TypeInfo_TQZMapNodeType, NodeType);
    data->SetString("DisplayName", DisplayName);
    data->SetQZData("Position", WriteVector(Position));
    data->SetQZData("Rotation", WriteVector(Rotation));
    data->SetQZData("Scaling", WriteVector(Scaling));
    // The metre position is worked out from the present Position and the parent's current
    // calibration, not taken from the PositionMeter field. Without a valid calibration the key is
    // left out, and a node loaded from that record has HasPositionMeter false.
    if (TQZMapNodePtr parent = GetParent()) {
        TQZMapImageInfo calibration;
        parent->GetCurrentImageCalibration(calibration);
        if (calibration.Valid)
            data->SetQZData("PositionMeter", WriteVector(ImageToMeters(calibration, Position)));
    }
    data->SetGUID("ID", ID);
    IQZDataPtr images = data->SetNewQZData("ImageIDs");
    for (int32_t i = 0; i < Images.GetCount(); ++i) {
        IQZDataPtr info;
        WriteMapImageInfo(Images.GetCalibration(i), info);
        // The image ID serves as the key and its calibration as the value; LoadNodeData turns the
        // name back with NameToGUID. The list order matters, as the first image becomes the
        // current one on loading.
        images->SetQZData(GUIDToName(Images.GetImageID(i)), info);
    }
    data->SetGUID("MeshID", MeshID);
}

void TQZMapNode::LoadNodeData(const IQZDataPtr& data) {
    // Both checks on the kind come before the first assignment, so a record refused by them leaves
    // the node as it was.
    if (!data || !data->Exists("Type"))
        throw EQZMapNodeError("TQZMapNode.LoadFromQZData(). Type not found !!");
    const int type = data->GetEnum("Type", TypeInfo_TQZMapNodeType, -1);
    if (type < mntRoot || type > mntDetector) throw EQZMapNodeError("Invalid type of node!");
    NodeType = TQZMapNodeType(type);
    DisplayName = data->GetString("DisplayName", "");
    Position = ReadVector(data->Exists("Position") ? data->GetQZData("Position") : nullptr, 0);
    Rotation = ReadVector(data->Exists("Rotation") ? data->GetQZData("Rotation") : nullptr, 0);
    // A missing scaling reads as 1, since 0 would shrink the node to nothing. The fields are
    // assigned directly: the 0.5 limit of SetScaling is not applied and no listener is called.
    Scaling = ReadVector(data->Exists("Scaling") ? data->GetQZData("Scaling") : nullptr, 1);
    HasPositionMeter = data->Exists("PositionMeter");
    if (HasPositionMeter) PositionMeter = ReadVector(data->GetQZData("PositionMeter"), 0);
    ID = data->GetGUIDOrNull("ID");
    Images.Clear();
    const TGUID oldImage = data->GetGUIDOrNull("ImageID");
    // A single "ImageID" enters first with an empty calibration and so becomes the current image,
    // ahead of those in "ImageIDs". SaveNodeData writes "ImageIDs" only, so the next save moves it
    // into that list.
    if (!IsNullGUID(oldImage)) Images.Add(oldImage, CreateEmptyMapImageInfo());
    if (data->Exists("ImageIDs")) {
        IQZDataPtr images = data->GetQZData("ImageIDs");
        for (int32_t i = 0; i < images->GetCount(); ++i) {
            TQZMapImageInfo info;
            ReadMapImageInfo(images->GetQZDataByIndex(i), info);
            Images.Add(NameToGUID(images->GetName(i)), info);
        }
    }
    MeshID = data->GetGUIDOrNull("MeshID");
    // A reload goes back to the first image, whichever was selected before.
    if (Images.GetCount() > 0) CurrentImageID = Images.GetImageID(0);
}

void TQZMapNode::SaveToQZData(IQZDataPtr& data) const {
    data = CreateQZData();
    IQZDataPtr nodeData;
    SaveNodeData(nodeData);
    data->SetQZData("NodeData", nodeData);
    IQZDataPtr nodes = data->SetNewQZData("Nodes");
    for (const TQZMapNodePtr& child : ChildrenSnapshot()) {
        IQZDataPtr childData;
        child->SaveToQZData(childData);
        nodes->AddQZData(childData);
    }
}

void TQZMapNode::LoadFromQZData(const IQZDataPtr& data) {
    // A null record must reach LoadNodeData as null: it raises there, before the next line uses
    // `data`.
    LoadNodeData(data && data->Exists("NodeData") ? data->GetQZData("NodeData") : nullptr);
    if (!data->Exists("Nodes")) return;
    IQZDataPtr nodes = data->GetQZData("Nodes");
    // Each child arrives with its own subtree loaded, so the host hears of grandchildren before
    // their parent. Children already present are kept and the loaded ones go after them.
    for (int32_t i = 0; i < nodes->GetCount(); ++i)
        AddChild(CreateMapNode(GetMap(), nodes->GetQZDataByIndex(i)), true);
}

IQZDataPtr TQZMapNode::SendNodeCommand(std::string_view command, const IQZDataPtr& data) {
    IQZMapNodeHostPtr map = GetMap();
    if (!map) throw EQZMapNodeError("The node belongs to no map");
    IQZDataPtr request = CreateQZData();
    request->SetGUID("MapID", map->GetMapID());
    request->SetGUID("NodeID", ID);
    IQZDataPtr inner = request->SetNewQZData("Data");
    // The outer "Data" is the envelope that pairs the command with its arguments, the inner one
    // the arguments themselves; a null argument is sent as an empty tree.
    inner->SetQZData("Data", data ? data : CreateQZData());
    inner->SetString("Command", command);
    return map->SendSessionRequest("NodeCommand", request);
}

// ---- factory

IQZDataPtr BuildNodeCreateData(TQZMapNodeType kind, const D3DXVECTOR3& position, std::string_view displayName,
                               const TGUID& meshID) {
    // Rotation, scaling and "Nodes" are left out; if this record is loaded as it is, they become
    // 0, 1 and no children.
    IQZDataPtr record = CreateQZData();
    IQZDataPtr data = record->SetNewQZData("NodeData");
    data->SetEnum("Type", TypeInfo_TQZMapNodeType, kind);
    data->SetString("DisplayName", displayName);
    data->SetQZData("Position", WriteVector(position));
    data->SetGUID("MeshID", meshID);
    return record;
}

TQZMapNodePtr CreatePlainMapNode(const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
    return TQZMapNode::CreateFromData<TQZMapNode>(map, record);
}

TQZMapNodeReader SetMapNodeReader(TQZMapNodeType kind, TQZMapNodeReader reader) {
    std::lock_guard lock(g_readersLock);
    return std::exchange(g_readers.at(size_t(kind)), std::move(reader));
}

TQZMapNodePtr CreateMapNode(const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
    IQZDataPtr nodeData = record && record->Exists("NodeData") ? record->GetQZData("NodeData") : nullptr;
    // Without a kind the floor's reader is asked, which fails for the missing "Type".
    int type = mntFloor;
    // An unknown kind reads as -1, matches no case and ends in the default's error.
    if (nodeData && nodeData->Exists("Type")) type = nodeData->GetEnum("Type", TypeInfo_TQZMapNodeType, -1);
    switch (type) {
    case mntRoot:
        return CreateMapNodeRoot(map, record);
    case mntSite:
        return CreateMapNodeSite(map, record);
    case mntBuilding:
    case mntFloor:
    case mntCamera:
    case mntDetector: {
        TQZMapNodeReader reader;
        {
            std::lock_guard lock(g_readersLock);
            // The case labels keep the index within the table. The reader is copied out because it
            // usually loads the children through this same function, and holding the non-recursive
            // lock across that would deadlock.
            reader = g_readers[size_t(type)];
        }
        return reader ? reader(map, record) : CreatePlainMapNode(map, record);
    }
    default:
        throw EQZMapNodeError("Invalid type of node!");
    }
}
