// The map node tree: node records read and written in key order, defaults and older image keys, metre
// positions against the parent's calibration, errors, parent rules, listeners, removal reports, node
// commands, meter upgrades and detector data delivered while the tree grows on another thread.
#include "maps/model/QZMapNode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "maps/model/QZMapNodeRoot.h"

namespace QZMapNode_test {
namespace {

::testing::AssertionResult Near(const D3DXVECTOR3& got, const D3DXVECTOR3& want, float tolerance = 1e-5f) {
    // Each axis is compared on its own with an absolute tolerance, so a miss on one axis fails the
    // whole vector. A NaN component fails as well, because its comparison with the tolerance is
    // false.
    if (std::fabs(got.x - want.x) <= tolerance && std::fabs(got.y - want.y) <= tolerance &&
        std::fabs(got.z - want.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") is not ("
                                         << want.x << ", " << want.y << ", " << want.z << ")";
}

// The names come back in index order, so comparing the result with a literal list checks the order
// of the keys as well as their presence.
std::vector<std::string> NamesOf(const IQZDataPtr& data) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < data->GetCount(); ++i)
        names.push_back(data->GetName(i));
    return names;
}

const TGUID kMapID = NameToGUID("{11111111-2222-3333-4444-555555555555}");

// The map: records node changes and session requests.
class FakeMap : public IQZMapNodeHost {
  public:
    // Both members are owning pointers: a recorded change keeps its parent and node alive. A test
    // that watches for nodes being freed has to clear Changes first.
    struct TChange {
        TQZMapNodePtr Parent, Node;
        TQZMapNodeChange Kind;
    };
    TGUID GetMapID() override { return kMapID; }
    void NodeChanged(const TQZMapNodePtr& parent, const TQZMapNodePtr& node, TQZMapNodeChange kind) override {
        Changes.push_back({parent, node, kind});
    }
    // Only the last request is kept. The command is copied into a string because a string_view
    // need not outlive the call, and the "Done" flag lets a test see that this very reply reaches
    // the caller.
    IQZDataPtr SendSessionRequest(std::string_view command, const IQZDataPtr& data) override {
        Command = command;
        Request = data;
        IQZDataPtr reply = CreateQZData();
        reply->SetBoolean("Done", true);
        return reply;
    }
    std::vector<TChange> Changes;
    std::string Command;
    IQZDataPtr Request;
};

class FakeManager : public IQZMapNodeManager {
  public:
    // Display names are noted in call order, so a test can check which nodes were sent and in what
    // order the tree was walked.
    bool UpdateNode(const TGUID& mapID, const TQZMapNodePtr& node) override {
        EXPECT_EQ(mapID, kMapID);
        Updated.push_back(node->GetDisplayName());
        return true;
    }
    // Nothing is ever found here; the test is about which map and item IDs the node asks for.
    IQZMapStoreItemPtr FindLocalItem(const TGUID& mapID, const TGUID& itemID) override {
        Looked.emplace_back(mapID, itemID);
        return nullptr;
    }
    std::vector<std::string> Updated;
    std::vector<std::pair<TGUID, TGUID>> Looked;
};

// A detector node of the test: its detector ID comes in "DetectorID".
class TestDetector : public TQZMapNode {
  public:
    TestDetector() = default;
    // The base class reads the common node keys first, then the detector's own key is taken from
    // the same record.
    void LoadNodeData(const IQZDataPtr& data) override {
        TQZMapNode::LoadNodeData(data);
        DetectorID = data->GetGUIDOrNull("DetectorID");
    }
    TGUID GetDetectorID() const override { return DetectorID; }
    void ReceiveDetectorData(const IQZDataPtr&) override { ++Received; }
    TGUID DetectorID{};
    // Atomic because DeliverDetectorData raises it on a second thread in the tree growth test,
    // while the nodes belong to the test's own thread.
    std::atomic<int> Received{0};
};

// A camera node of the test: "CameraID" and "PTZ" in its record.
class TestCamera : public TQZMapNode {
  public:
    TestCamera() = default;
    void LoadNodeData(const IQZDataPtr& data) override {
        TQZMapNode::LoadNodeData(data);
        CameraID = data->GetGUIDOrNull("CameraID");
        PTZ = data->GetBoolean("PTZ", false);
    }
    TGUID GetCameraID() const override { return CameraID; }
    bool IsPTZCamera() const override { return PTZ; }
    TGUID CameraID{};
    bool PTZ = false;
};

// A record of one node with its children, keys in the written order; metres adds "PositionMeter".
IQZDataPtr NodeRecord(TQZMapNodeType kind, std::string_view name, const D3DXVECTOR3& position,
                      std::vector<IQZDataPtr> children = {}, const D3DXVECTOR3* metres = nullptr) {
    // The order of the keys below is part of the contract: ATreeIsWrittenBackByteForByteInKeyOrder
    // compares a saved tree with this record byte by byte. A key added or moved here must match
    // the order in which nodes save theirs.
    IQZDataPtr record = CreateQZData();
    IQZDataPtr data = record->SetNewQZData("NodeData");
    data->SetEnum("Type", TypeInfo_TQZMapNodeType, kind);
    data->SetString("DisplayName", name);
    data->SetQZData("Position", WriteVector(position));
    data->SetQZData("Rotation", WriteVector({0, 0, 0}));
    data->SetQZData("Scaling", WriteVector({1, 1, 1}));
    // The metres go between "Scaling" and "ID", and the key is left out entirely when there are
    // none, because an absent key is what makes a node load without a metre position.
    if (metres) data->SetQZData("PositionMeter", WriteVector(*metres));
    // A new ID for each record lets FindMapNode tell nodes apart even when their names and kinds
    // are the same.
    data->SetGUID("ID", CreateNewGUID());
    // Written even when empty: the byte comparison expects the key, and AddImage puts its entries
    // into this node.
    data->SetNewQZData("ImageIDs");
    data->SetGUID("MeshID", GUID_NULL);
    IQZDataPtr nodes = record->SetNewQZData("Nodes");
    for (const IQZDataPtr& child : children)
        nodes->AddQZData(child);
    return record;
}

// Only the metres value varies between two calibrations made here, so Calibration(5) and
// Calibration(10) describe the same points with different real distances.
TQZMapImageInfo Calibration(double metres) {
    return CreateMapImageInfo({0, 0, 0}, {10, 0, 0}, {}, metres, {}, false, {1, 1, 1}, {});
}

// Works on a record from NodeRecord, which already holds "NodeData" and "ImageIDs". The image's ID
// becomes the key and the calibration its value, so the order of calls is the order of the images.
void AddImage(const IQZDataPtr& record, const TGUID& id, const TQZMapImageInfo& info) {
    IQZDataPtr tree;
    WriteMapImageInfo(info, tree);
    record->GetQZData("NodeData")->GetQZData("ImageIDs")->SetQZData(GUIDToName(id), tree);
}

class MapNodeTest : public ::testing::Test {
  protected:
    // The manager and the readers are installed globally, so they have to be in place before a
    // test creates its first node. Map and Manager already exist here, since member initialisers
    // run before the constructor's body.
    MapNodeTest() {
        SetMapNodeManager(Manager);
        SetMapNodeReader(mntDetector,
                         [](const IQZMapNodeHostPtr& map, const IQZDataPtr& record) -> TQZMapNodePtr {
                             return TQZMapNode::CreateFromData<TestDetector>(map, record);
                         });
    }
    // Undoes the global installs so that the next test starts without them. The camera reader is
    // cleared too, although the constructor sets none, because a test may install one and stop
    // before removing it.
    ~MapNodeTest() override {
        SetMapNodeReader(mntDetector, nullptr);
        SetMapNodeReader(mntCamera, nullptr);
        SetMapNodeManager(nullptr);
    }
    std::shared_ptr<FakeMap> Map = std::make_shared<FakeMap>();
    std::shared_ptr<FakeManager> Manager = std::make_shared<FakeManager>();
};

TEST_F(MapNodeTest, ATreeIsWrittenBackByteForByteInKeyOrder) {
    // root -> site (calibrated picture) -> camera with a metre position, and a building with a floor.
    const D3DXVECTOR3 cameraPosition{4, 0, 6};
    // The metres must be exactly what saving derives from the site's calibration and the camera's
    // position; any other value would load, but would break the byte comparison at the end.
    const D3DXVECTOR3 metres = ImageToMeters(Calibration(5), cameraPosition);
    IQZDataPtr camera = NodeRecord(mntCamera, "Gate", cameraPosition, {}, &metres);
    // Every child of the calibrated site carries metres; the floor's building has no picture.
    const D3DXVECTOR3 hallMetres = ImageToMeters(Calibration(5), {0, 0, 0});
    IQZDataPtr site = NodeRecord(
        mntSite, "Plant", {1, 2, 3},
        {camera, NodeRecord(mntBuilding, "Hall", {}, {NodeRecord(mntFloor, "Ground", {})}, &hallMetres)});
    AddImage(site, CreateNewGUID(), Calibration(5));
    // The empty calibration has to survive the round trip too, beside the valid one.
    AddImage(site, CreateNewGUID(), CreateEmptyMapImageInfo());
    IQZDataPtr root = NodeRecord(mntRoot, "Map", {}, {site});

    TQZMapNodePtr node = CreateMapNode(Map, root);
    ASSERT_NE(dynamic_cast<TQZMapNodeRoot*>(node.get()), nullptr);
    ASSERT_EQ(node->GetChildCount(), 1);
    ASSERT_NE(dynamic_cast<TQZMapNodeSite*>(node->GetChild(0).get()), nullptr);
    EXPECT_EQ(node->GetChild(0)->GetChild(1)->GetChild(0)->GetNodeType(), mntFloor);
    EXPECT_TRUE(node->GetChild(0)->GetChild(0)->GetHasPositionMeter());
    EXPECT_EQ(node->GetChild(0)->GetChild(0)->GetParent(), node->GetChild(0));
    EXPECT_EQ(node->GetChild(0)->GetMap(), Map);

    IQZDataPtr saved;
    node->SaveToQZData(saved);
    // The path leads from the root to its first child, the site, and on to the site's first child,
    // the camera. The list of names shows a misplaced key more readably than the byte comparison
    // below.
    EXPECT_EQ(NamesOf(saved->GetQZData("Nodes")
                          ->GetQZDataByIndex(0)
                          ->GetQZData("Nodes")
                          ->GetQZDataByIndex(0)
                          ->GetQZData("NodeData")),
              (std::vector<std::string>{"Type", "DisplayName", "Position", "Rotation", "Scaling",
                                        "PositionMeter", "ID", "ImageIDs", "MeshID"}));
    const TBytes savedBytes = saved->SaveToBytes(), recordBytes = root->SaveToBytes();
    // The sizes are asserted first because this form of std::mismatch takes no end for the second
    // range and would read past it if the record were shorter.
    ASSERT_EQ(savedBytes.size(), recordBytes.size());
    const auto [a, b] = std::mismatch(savedBytes.begin(), savedBytes.end(), recordBytes.begin());
    // Reaching the end means that no byte differs; otherwise the distance from the start is the
    // offset of the first difference.
    EXPECT_EQ(a, savedBytes.end()) << "first difference at byte " << (a - savedBytes.begin());
}

TEST_F(MapNodeTest, MissingKeysTakeTheirDefaultsAndAnOlderImageComesFirst) {
    const TGUID older = CreateNewGUID(), first = CreateNewGUID(), second = CreateNewGUID();
    IQZDataPtr record = CreateQZData();
    IQZDataPtr data = record->SetNewQZData("NodeData");
    // "Type" is the one key given here that has no default: the cases in
    // BrokenRecordsRaiseTheirMessages show that loading throws without it.
    data->SetString("Type", "mntSite");
    // The older form holds a single image under "ImageID". It is expected ahead of the "ImageIDs"
    // entries and becomes the current image, even though it brings no calibration.
    data->SetGUID("ImageID", older);
    IQZDataPtr images = data->SetNewQZData("ImageIDs");
    IQZDataPtr tree;
    WriteMapImageInfo(Calibration(5), tree);
    images->SetQZData(GUIDToName(first), tree);
    images->SetQZData(GUIDToName(second), tree);

    TQZMapNodePtr node = CreateMapNode(Map, record);
    EXPECT_TRUE(Near(node->GetScaling(), {1, 1, 1}));
    EXPECT_TRUE(Near(node->GetPosition(), {0, 0, 0}));
    EXPECT_TRUE(Near(node->GetRotation(), {0, 0, 0}));
    EXPECT_EQ(node->GetDisplayName(), "");
    EXPECT_FALSE(node->GetHasPositionMeter());
    EXPECT_TRUE(IsNullGUID(node->GetID()));
    EXPECT_EQ(node->GetChildCount(), 0);
    EXPECT_EQ(node->GetImageIDs(), (std::vector<TGUID>{older, first, second}));
    EXPECT_EQ(node->GetCurrentImageID(), older);
    TQZMapImageInfo calibration;
    // The return value tells whether the image belongs to the node, and Valid whether it is
    // calibrated. The older image gives true with Valid false; an unknown image, further down,
    // gives false for both.
    EXPECT_TRUE(node->GetCurrentImageCalibration(calibration));
    EXPECT_FALSE(calibration.Valid);
    EXPECT_TRUE(node->GetImageCalibration(second, calibration));
    EXPECT_TRUE(calibration.Valid);

    // Images cycle; an unknown one reads as not valid.
    node->SelectNextImage();
    // Two steps lead from older over first to second; the third step below wraps round to older.
    node->SelectNextImage();
    EXPECT_EQ(node->GetCurrentImageID(), second);
    node->SelectNextImage();
    EXPECT_EQ(node->GetCurrentImageID(), older);
    EXPECT_FALSE(node->GetImageCalibration(CreateNewGUID(), calibration));
    EXPECT_FALSE(calibration.Valid);
    // The new list replaces the old one. The current image, older, is not in it, so the selection
    // moves to the only image left, and cycling then stays there.
    node->SetImages({CreateMapImageData(second, Calibration(5))});
    EXPECT_EQ(node->GetCurrentImageID(), second);
    node->SelectNextImage();
    EXPECT_EQ(node->GetCurrentImageID(), second);
    node->FindCurrentImageItem();
    // One lookup reaches the manager, with the map's ID taken from the host and the ID of the
    // current image.
    ASSERT_EQ(Manager->Looked.size(), 1u);
    EXPECT_EQ(Manager->Looked[0], std::make_pair(kMapID, second));
}

TEST_F(MapNodeTest, BrokenRecordsRaiseTheirMessages) {
    struct Case {
        const char* what;
        std::function<void(IQZDataPtr&)> edit;
        const char* message;
    };
    const Case cases[] = {
        {"no Type", [](IQZDataPtr& r) { r->GetQZData("NodeData")->Remove("Type"); },
         "TQZMapNode.LoadFromQZData(). Type not found !!"},
        {"no NodeData", [](IQZDataPtr& r) { r->Remove("NodeData"); },
         "TQZMapNode.LoadFromQZData(). Type not found !!"},
        {"unknown Type", [](IQZDataPtr& r) { r->GetQZData("NodeData")->SetString("Type", "mntGarden"); },
         "Invalid type of node!"},
        {"child without Type",
         [](IQZDataPtr& r) {
             // The child is attached with its type and loses it afterwards. A broken child makes
             // the load of the whole tree throw, with the same message as a broken root.
             r->GetQZData("Nodes")->AddQZData(NodeRecord(mntSite, "S", {}));
             r->GetQZData("Nodes")->GetQZDataByIndex(0)->GetQZData("NodeData")->Remove("Type");
         },
         "TQZMapNode.LoadFromQZData(). Type not found !!"},
    };
    for (const Case& c : cases) {
        // Each case gets its own valid record, so one edit cannot carry over into the next case.
        IQZDataPtr record = NodeRecord(mntRoot, "Map", {});
        c.edit(record);
        try {
            CreateMapNode(Map, record);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and also fails the test.
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const EQZMapNodeError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
}

TEST(MapNodeKindsTest, PotentialParents) {
    const std::pair<TQZMapNodeType, uint32_t> cases[] = {{mntRoot, 0},  {mntSite, 1},    {mntBuilding, 2},
                                                         {mntFloor, 4}, {mntCamera, 10}, {mntDetector, 10}};
    for (const auto& [kind, parents] : cases)
        EXPECT_EQ(GetPotentialNodeParent(kind), parents) << int(kind);
    EXPECT_EQ(EnumToString(TypeInfo_TQZMapNodeType, mntDetector), "mntDetector");
}

TEST_F(MapNodeTest, MetrePositionsFollowTheParentsCalibration) {
    TQZMapNodePtr site = CreateMapNodeSite(Map, {0, 0, 0}, GUID_NULL, "Plant");
    TQZMapNodePtr camera = CreateMapNode(Map, BuildNodeCreateData(mntCamera, {4, 0, 6}, "Gate", GUID_NULL));
    site->AddChild(camera, false);

    // No calibrated picture: no "PositionMeter", read back as absent.
    IQZDataPtr data;
    camera->SaveNodeData(data);
    EXPECT_FALSE(data->Exists("PositionMeter"));
    // The node reads back its own record, which has no metres, so the flag must stay false.
    camera->LoadNodeData(data);
    EXPECT_FALSE(camera->GetHasPositionMeter());

    // Calibrated: written as metres, read back present.
    const TGUID picture = CreateNewGUID();
    site->SetImages({CreateMapImageData(picture, Calibration(5))});
    camera->SaveNodeData(data);
    // Asserted, not just expected, because the next line reads the vector from this key.
    ASSERT_TRUE(data->Exists("PositionMeter"));
    // These metres are the fixed reference for the rest of the test: when the calibration changes
    // they stay, and the image position is worked out from them again.
    const D3DXVECTOR3 metres = ReadVector(data->GetQZData("PositionMeter"));
    EXPECT_TRUE(Near(metres, ImageToMeters(Calibration(5), {4, 0, 6})));
    camera->LoadNodeData(data);
    EXPECT_TRUE(camera->GetHasPositionMeter());

    // The node is moved once per changed calibration, and its listeners hear of it.
    int calls = 0;
    camera->AddListener([&calls](TQZMapNode&) { ++calls; });
    // AddListener calls the listener once at once, so the count is cleared to leave only the later
    // notifications.
    calls = 0;
    camera->UpdateFromParentCalibration();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(Near(camera->GetPosition(), MetersToImage(Calibration(5), metres), 1e-4f));
    // The calibration is the same as at the last update, so the node neither moves nor tells its
    // listeners again.
    camera->UpdateFromParentCalibration();
    EXPECT_EQ(calls, 1);
    // The picture's ID stays the same and only its calibration differs, so an update that looked
    // just at the ID would miss this change.
    site->SetImages({CreateMapImageData(picture, Calibration(10))});
    camera->UpdateFromParentCalibration();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(Near(camera->GetPosition(), MetersToImage(Calibration(10), metres), 1e-4f));
}

TEST_F(MapNodeTest, ScalingAtOrBelowHalfIsRefusedAndListenersAreToldOfChanges) {
    TQZMapNodePtr node = CreateMapNodeSite(Map, {0, 0, 0}, GUID_NULL, "Plant");
    std::vector<TQZMapNode*> senders;
    const int64_t handle = node->AddListener([&senders](TQZMapNode& sender) { senders.push_back(&sender); });
    // Registering calls the listener straight away, with the node itself as the sender.
    EXPECT_EQ(senders, std::vector<TQZMapNode*>{node.get()});

    // Each vector has one component at or below 0.5 and two acceptable ones. One bad component
    // refuses the whole vector: nothing is applied in part, the scaling stays at 1, 1, 1 and no
    // listener is called.
    for (const D3DXVECTOR3& refused :
         {D3DXVECTOR3{0.5f, 2, 2}, D3DXVECTOR3{2, 0.5f, 2}, D3DXVECTOR3{2, 2, -1}}) {
        node->SetScaling(refused);
        EXPECT_TRUE(Near(node->GetScaling(), {1, 1, 1}));
    }
    EXPECT_EQ(senders.size(), 1u);
    // 0.51 is just above the limit, while 0.5 itself was refused above, so the limit is exclusive.
    node->SetScaling({0.51f, 2, 2});
    EXPECT_TRUE(Near(node->GetScaling(), {0.51f, 2, 2}));
    node->SetPosition({1, 2, 3});
    node->SetRotation({0, 1, 0});
    // One call from registering plus one each for scaling, position and rotation makes 4. The
    // display name and the mesh ID, set next, do not notify and leave it at 4.
    EXPECT_EQ(senders.size(), 4u);
    node->SetDisplayName("Other");
    node->SetMeshID(CreateNewGUID());
    EXPECT_EQ(senders.size(), 4u);
    node->RemoveListener(handle);
    node->SetPosition({0, 0, 0});
    EXPECT_EQ(senders.size(), 4u);
}

TEST_F(MapNodeTest, RemovingAFloorReportsItsCamerasLastFirstThenTheFloor) {
    TQZMapNodePtr building = CreateMapNode(Map, NodeRecord(mntBuilding, "Hall", {}));
    TQZMapNodePtr floor = CreateMapNode(Map, NodeRecord(mntFloor, "Ground", {}));
    TQZMapNodePtr first = CreateMapNode(Map, NodeRecord(mntCamera, "First", {}));
    TQZMapNodePtr second = CreateMapNode(Map, NodeRecord(mntCamera, "Second", {}));
    building->AddChild(floor, true);
    floor->AddChild(first, true);
    floor->AddChild(second, true);
    // The four nodes were created without children, so the three AddChild calls are the only
    // reports. Index 2 is therefore the second camera being added to the floor.
    ASSERT_EQ(Map->Changes.size(), 3u);
    EXPECT_EQ(Map->Changes[2].Parent, floor);
    EXPECT_EQ(Map->Changes[2].Node, second);
    EXPECT_EQ(Map->Changes[2].Kind, mncAdded);
    EXPECT_EQ(building->FindMapNode(second->GetID()), second);
    Map->Changes.clear();

    // Removing the floor takes its own children off first, from the last to the first, and reports
    // each with the floor as its parent. The floor itself follows with the building as its parent.
    building->RemoveChild(floor, true);
    ASSERT_EQ(Map->Changes.size(), 3u);
    const std::pair<TQZMapNodePtr, TQZMapNodePtr> expected[] = {
        {floor, second}, {floor, first}, {building, floor}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Map->Changes[i].Parent, expected[i].first) << i;
        EXPECT_EQ(Map->Changes[i].Node, expected[i].second) << i;
        EXPECT_EQ(Map->Changes[i].Kind, mncRemoved) << i;
    }
    EXPECT_EQ(building->GetChildCount(), 0);
    // The removed floor is emptied too, so the cameras do not stay attached to it.
    EXPECT_EQ(floor->GetChildCount(), 0);
    for (const TQZMapNodePtr& node : {floor, first, second}) {
        EXPECT_EQ(node->GetMap(), nullptr);
        EXPECT_EQ(node->GetParent(), nullptr);
    }
    EXPECT_EQ(building->FindMapNode(second->GetID()), nullptr);
    // Removing a null child is ignored and reports nothing.
    building->RemoveChild(nullptr, true);
    EXPECT_EQ(Map->Changes.size(), 3u);
}

TEST_F(MapNodeTest, DetachingClearsParentsAndMapsOfTheWholeSubtree) {
    TQZMapNodePtr root =
        CreateMapNode(Map, NodeRecord(mntRoot, "Map", {},
                                      {NodeRecord(mntSite, "S", {}, {NodeRecord(mntCamera, "C", {})})}));
    TQZMapNodePtr site = root->GetChild(0), camera = site->GetChild(0);
    // Clearing the map on the root reaches the camera two levels further down.
    root->SetMap(nullptr);
    EXPECT_EQ(camera->GetMap(), nullptr);
    site->SetParent(nullptr);
    EXPECT_EQ(camera->GetParent(), nullptr);
    // SetParent(nullptr) clears the parent links of the site and the camera but leaves the root's
    // list of children alone, so the root still counts the site.
    EXPECT_EQ(root->GetChildCount(), 1);

    // The tree is freed with its root: nothing holds it in a cycle.
    std::weak_ptr<TQZMapNode> watched = camera;
    // The changes recorded while the tree was loaded hold owning pointers to its nodes; without
    // this the camera would outlive the tree and the check below would fail.
    Map->Changes.clear();
    camera.reset();
    site.reset();
    root.reset();
    EXPECT_TRUE(watched.expired());
}

TEST_F(MapNodeTest, NodeCommandsGoThroughTheMapsSessions) {
    TQZMapNodePtr node = CreateMapNode(Map, NodeRecord(mntCamera, "PTZ", {}));
    IQZDataPtr data = CreateQZData();
    data->SetInteger("Pan", 12);
    // The node wraps the caller's data together with the command name, wraps that again with the
    // map and node IDs, and sends it through the map as "NodeCommand". The map's reply comes back
    // to the caller.
    IQZDataPtr reply = node->SendNodeCommand("MoveTo", data);
    EXPECT_TRUE(reply->GetBoolean("Done", false));
    EXPECT_EQ(Map->Command, "NodeCommand");
    ASSERT_NE(Map->Request, nullptr);
    EXPECT_EQ(NamesOf(Map->Request), (std::vector<std::string>{"MapID", "NodeID", "Data"}));
    EXPECT_EQ(Map->Request->GetGUID("MapID", GUID_NULL), kMapID);
    EXPECT_EQ(Map->Request->GetGUID("NodeID", GUID_NULL), node->GetID());
    // There are two levels named "Data": this one holds the command and a further "Data", which is
    // what the caller passed in, with Pan 12.
    IQZDataPtr inner = Map->Request->GetQZData("Data");
    EXPECT_EQ(NamesOf(inner), (std::vector<std::string>{"Data", "Command"}));
    EXPECT_EQ(inner->GetString("Command", ""), "MoveTo");
    EXPECT_EQ(inner->GetQZData("Data")->GetInteger("Pan", 0), 12);

    node->SetMap(nullptr);
    // Without a map there is no session to send through, and the call throws instead of returning
    // an empty reply.
    EXPECT_THROW(node->SendNodeCommand("MoveTo", data), EQZMapNodeError);
}

TEST_F(MapNodeTest, UpgradeSendsOnlyNodesWithoutMetrePositions) {
    IQZDataPtr withMetres = NodeRecord(mntCamera, "Metres", {});
    // The key is appended behind "MeshID", not at its usual place; loading finds keys by name, so
    // only saving depends on the order.
    withMetres->GetQZData("NodeData")->SetQZData("PositionMeter", WriteVector({1, 0, 1}));
    TQZMapNodePtr root = CreateMapNode(
        Map, NodeRecord(mntRoot, "Root", {},
                        {NodeRecord(mntSite, "Site", {}, {withMetres, NodeRecord(mntCamera, "Plain", {})})}));
    root->UpgradeMeterPositions(kMapID);
    // Parents come before their children. The root and the site are sent as well because they have
    // no metre position either; only the camera that has one is left out.
    EXPECT_EQ(Manager->Updated, (std::vector<std::string>{"Root", "Site", "Plain"}));
}

TEST_F(MapNodeTest, SitesAreDrawnJustBelowTheirPosition) {
    TQZMapNodePtr site = CreateMapNodeSite(Map, {10, 0, 5}, CreateNewGUID(), "Plant");
    // The drop of 0.02 applies to the render position only: the node's own position and the saved
    // record keep Y at 0.
    EXPECT_TRUE(Near(site->GetRenderPosition(), {10, -0.02f, 5}));
    EXPECT_TRUE(Near(site->GetPosition(), {10, 0, 5}));
    IQZDataPtr data;
    site->SaveNodeData(data);
    // The default is 1, so a missing "Y" would fail here instead of passing for a zero.
    EXPECT_EQ(data->GetQZData("Position")->GetDouble("Y", 1), 0);

    TQZMapNodePtr root = CreateMapNodeRoot(Map, {0, 0, 0}, "Harbour");
    EXPECT_TRUE(Near(root->GetRenderPosition(), {0, 0, 0}));
    EXPECT_EQ(root->GetDisplayName(), "Harbour");
    EXPECT_TRUE(IsNullGUID(root->GetID()));
    EXPECT_TRUE(IsNullGUID(root->GetMeshID()));
    EXPECT_EQ(root->GetNodeType(), mntRoot);
    // The pane reaches the tree through its own node interface.
    IQZMapNodePtr asPane = root;
    // FindNode considers the node it is called on as well. The root's ID is null here, so a null
    // ID finds the root.
    EXPECT_EQ(asPane->FindNode(root->GetID()), root);
}

TEST_F(MapNodeTest, CamerasAreFoundAndCountedOverTheSubtree) {
    SetMapNodeReader(mntCamera, [](const IQZMapNodeHostPtr& map, const IQZDataPtr& record) -> TQZMapNodePtr {
        return TQZMapNode::CreateFromData<TestCamera>(map, record);
    });
    const TGUID fixedID = CreateNewGUID(), ptzID = CreateNewGUID();
    auto camera = [](const TGUID& id, bool ptz) {
        IQZDataPtr record = NodeRecord(mntCamera, ptz ? "PTZ" : "Fixed", {});
        record->GetQZData("NodeData")->SetGUID("CameraID", id);
        record->GetQZData("NodeData")->SetBoolean("PTZ", ptz);
        return record;
    };
    // A detector with the camera's ID is no camera; the same camera on two floors is found first depth first.
    IQZDataPtr detector = NodeRecord(mntDetector, "Detector", {});
    detector->GetQZData("NodeData")->SetGUID("DetectorID", fixedID);
    IQZDataPtr hall =
        NodeRecord(mntBuilding, "Hall", {},
                   {NodeRecord(mntFloor, "Ground", {}, {detector, camera(ptzID, true)}),
                    NodeRecord(mntFloor, "Upper", {}, {camera(fixedID, false), camera(ptzID, true)})});
    TQZMapNodePtr root =
        CreateMapNode(Map, NodeRecord(mntRoot, "Root", {}, {NodeRecord(mntSite, "Site", {}, {hall})}));
    // The reader matters only while nodes are created: the tree above keeps its TestCamera nodes,
    // and the camera created at the end becomes a plain node.
    SetMapNodeReader(mntCamera, nullptr);

    TQZMapNodePtr upper = root->GetChild(0)->GetChild(0)->GetChild(1);
    // Ground comes first in the walk and holds a detector with this same ID, which is passed over
    // because it is not a camera; the match is the camera on the upper floor.
    EXPECT_EQ(root->FindCameraNode(fixedID), upper->GetChild(0));
    EXPECT_EQ(root->FindCameraNode(ptzID), root->GetChild(0)->GetChild(0)->GetChild(0)->GetChild(1));
    // The search covers only the subtree below its starting node, so from the upper floor the PTZ
    // camera on Ground is not seen.
    EXPECT_EQ(upper->FindCameraNode(ptzID), upper->GetChild(1));
    EXPECT_EQ(root->FindCameraNode(CreateNewGUID()), nullptr);
    int32_t fixed = 0, ptz = 0;
    root->CountCameras(fixed, ptz);
    // Nodes are counted, not distinct camera IDs: the PTZ camera stands on both floors and counts
    // twice. The detector is not counted.
    EXPECT_EQ(std::make_pair(fixed, ptz), std::make_pair(1, 2));
    fixed = ptz = 0;
    upper->CountCameras(fixed, ptz);
    EXPECT_EQ(std::make_pair(fixed, ptz), std::make_pair(1, 1));
    // Without a reader a camera is a plain node of its kind.
    TQZMapNodePtr plain = CreateMapNode(Map, camera(fixedID, true));
    EXPECT_EQ(dynamic_cast<TestCamera*>(plain.get()), nullptr);
    EXPECT_EQ(plain->GetNodeType(), mntCamera);
}

TEST_F(MapNodeTest, DetectorDataReachesEveryMatchingDetectorWhileTheTreeGrows) {
    const TGUID detectorID = CreateNewGUID();
    auto detectorRecord = [&](const TGUID& id) {
        IQZDataPtr record = NodeRecord(mntDetector, "D", {});
        record->GetQZData("NodeData")->SetGUID("DetectorID", id);
        return record;
    };
    TQZMapNodePtr root = CreateMapNode(Map, NodeRecord(mntRoot, "Root", {}, {detectorRecord(detectorID)}));
    TQZMapNodePtr site = CreateMapNode(Map, NodeRecord(mntSite, "Site", {}));
    root->AddChild(site, false);

    std::atomic<bool> done{false};
    // Delivers without pause, so that walks through the tree overlap with the AddChild calls below
    // until done is set.
    std::thread reader([&] {
        IQZDataPtr data = CreateQZData();
        while (!done.load())
            root->DeliverDetectorData(detectorID, data);
    });
    std::vector<TQZMapNodePtr> added;
    for (int i = 0; i < 200; ++i) {
        // Odd numbers get the wanted ID and even ones a fresh ID, so 100 of the 200 nodes match.
        // Each node is completely loaded before it is attached, and can be reached by the other
        // thread only from then on.
        TQZMapNodePtr node = CreateMapNode(Map, detectorRecord(i % 2 ? detectorID : CreateNewGUID()));
        site->AddChild(node, false);
        added.push_back(node);
    }
    done = true;
    // The thread has to end before the counters are cleared, or a late delivery could raise them
    // again.
    reader.join();

    // How many deliveries a node received while the tree grew depends on timing, so the counters
    // start again from zero and a single delivery afterwards gives exact numbers. The cast relies
    // on the fixture's detector reader having created these nodes.
    for (auto& node : added)
        static_cast<TestDetector&>(*node).Received = 0;
    auto& first = static_cast<TestDetector&>(*root->GetChild(0));
    first.Received = 0;
    root->DeliverDetectorData(detectorID, CreateQZData());
    EXPECT_EQ(first.Received, 1);
    int matching = 0;
    for (size_t i = 0; i < added.size(); ++i) {
        EXPECT_EQ(static_cast<TestDetector&>(*added[i]).Received, i % 2 ? 1 : 0) << i;
        matching += static_cast<TestDetector&>(*added[i]).Received;
    }
    EXPECT_EQ(matching, 100);
}

} // namespace

// A map that is also the shell's map: the node interface hands it out as such.
class FakeShellMap : public FakeMap, public IQZMap {
  public:
    // The same ID as GetMapID in the base class, so both interfaces name one map.
    TGUID GetID() override { return kMapID; }
    IQZMapNodePtr GetRootNode() override { return Root; }
    IQZMapNodePtr Root;
};

TEST(MapNodeInterfaceTest, TheSharedInterfaceDrivesTheTreeLikeTheNodeItself) {
    auto map = std::make_shared<FakeShellMap>();
    TQZMapNodePtr root =
        CreateMapNode(map, NodeRecord(mntRoot, "Root", {}, {NodeRecord(mntSite, "Site", {})}));
    // Set afterwards because creating the nodes already needs the map.
    map->Root = root;
    IQZMapNodePtr node = root;
    IQZMapNodePtr site = node->GetChild(0);
    ASSERT_TRUE(site);
    EXPECT_EQ(site->GetParent(), node);
    EXPECT_EQ(site->GetMap(), std::static_pointer_cast<IQZMap>(map));
    EXPECT_EQ(map->GetRootNode()->FindNode(site->GetID()), site);

    // Listeners through the interface: called once at once, then on changes.
    int calls = 0;
    // The listener is given the interface, not the node class; GetObject on both sides shows that
    // the sender is the node it was registered with.
    const int64_t handle = site->AddListener([&](IQZMapNode& sender) {
        EXPECT_EQ(sender.GetObject(), site->GetObject());
        ++calls;
    });
    EXPECT_EQ(calls, 1);
    site->SetPosition({1, 0, 1});
    EXPECT_EQ(calls, 2);
    site->RemoveListener(handle);
    site->SetPosition({2, 0, 2});
    EXPECT_EQ(calls, 2);

    // Adding and removing through the interface reports to the map; the removed node is detached.
    IQZMapNodePtr added = CreateMapNodeSite(map, {3, 0, 3}, GUID_NULL, "Added");
    map->Changes.clear(); // the site loaded with the root was reported too
    node->AddChild(added, true);
    EXPECT_EQ(node->GetChildCount(), 2);
    EXPECT_EQ(added->GetParent(), node);
    node->RemoveChild(added, true);
    // One report for the addition and one for the removal; the records from loading were cleared
    // before.
    ASSERT_EQ(map->Changes.size(), 2u);
    EXPECT_EQ(map->Changes[0].Kind, mncAdded);
    EXPECT_EQ(map->Changes[1].Kind, mncRemoved);
    EXPECT_EQ(map->Changes[1].Node, added);
    EXPECT_FALSE(added->GetParent());
    EXPECT_FALSE(added->GetMap());

    // A map that is no node host leaves the node without a map; nil clears the subtree's maps.
    node->SetMap(nullptr);
    // The map was cleared on the root, and the site below it must have lost it too; setting it
    // again below also reaches the site.
    EXPECT_FALSE(site->GetMap());
    node->SetMap(map);
    EXPECT_TRUE(site->GetMap());
    site->SetParent(nullptr);
    EXPECT_FALSE(site->GetParent());
}

} // namespace QZMapNode_test
