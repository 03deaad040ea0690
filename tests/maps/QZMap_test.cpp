// The map object: its record and defaults, node changes reaching the manager before the listeners (and
// nothing while loading), and, against a test site of three servers, the map sessions: one session thread
// for nested users, retries of a refusing server on an injected clock, the master's session state, lost
// sessions reopened, the server's events reaching detector and camera nodes on the UI thread (and dropped
// for a map released before they are served) and the store from the reader threads, and node commands over
// the logged-on server's session.
#include "maps/model/QZMap.h"

#include <optional>
#include <algorithm>
#include <mutex>
#include <thread>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZThreads.h"
#include "foundation/qt/QZQueuedCall.h"
#include "maps/model/QZMapNodeRoot.h"
#include "maps/store/QZMapImage.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestSite.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/support/QZTestInstalls.h"

namespace QZMap_test {
namespace {

const TGUID kMapID = NameToGUID("{7A7A0001-0000-4000-8000-000000000001}");
const TGUID kRootID = NameToGUID("{7A7A0002-0000-4000-8000-000000000001}");
const TGUID kSiteNodeID = NameToGUID("{7A7A0002-0000-4000-8000-000000000002}");
const TGUID kDetectorNode1 = NameToGUID("{7A7A0002-0000-4000-8000-000000000003}");
const TGUID kDetectorNode2 = NameToGUID("{7A7A0002-0000-4000-8000-000000000004}");
const TGUID kPTZNodeID = NameToGUID("{7A7A0002-0000-4000-8000-000000000005}");
const TGUID kFixedNodeID = NameToGUID("{7A7A0002-0000-4000-8000-000000000006}");
// Both detector nodes of SessionMapRecord carry this id, so one event of the radar has to reach
// two nodes.
const TGUID kRadarID = NameToGUID("{D0D00001-0000-4000-8000-000000000001}");
// No node of the session map has this id; the event test uses it as an unknown detector and as an
// unknown camera.
const TGUID kOtherDetectorID = NameToGUID("{D0D00002-0000-4000-8000-000000000001}");
const TGUID kPTZCameraID = NameToGUID("{CA0E0001-0000-4000-8000-000000000001}");
const TGUID kFixedCameraID = NameToGUID("{CA0E0002-0000-4000-8000-000000000001}");
const TGUID kItemA = NameToGUID("{1E1E0001-0000-4000-8000-000000000001}");
const TGUID kItemB = NameToGUID("{1E1E0002-0000-4000-8000-000000000001}");
const TGUID kItemC = NameToGUID("{1E1E0003-0000-4000-8000-000000000001}");
const TGUID kSiteID{0x0D0A1001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// Calls of the manager and the listeners in the order they came, across threads.
class CallLog {
  public:
    // The lock covers each line added, so calls from different threads end up in one definite
    // order.
    void Add(std::string line) {
        std::lock_guard guard(m_lock);
        m_lines.push_back(std::move(line));
    }
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // adding.
    std::vector<std::string> Lines() {
        std::lock_guard guard(m_lock);
        return m_lines;
    }
    void Clear() {
        std::lock_guard guard(m_lock);
        m_lines.clear();
    }

  private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Takes the place of the client's map manager and notes what reaches it. Node calls go to the
// shared log, where their order against the listeners can be checked; item changes are kept apart
// with the thread they came on. The log is held by reference and must outlive the manager.
class FakeManager : public IQZMapClientManager {
  public:
    explicit FakeManager(CallLog& log) : m_log(log) {}
    bool UpdateNode(const TGUID& mapID, const TQZMapNodePtr& node) override {
        m_log.Add("UpdateNode " + GUIDToName(mapID) + " " + node->GetDisplayName());
        return true;
    }
    IQZMapStoreItemPtr FindLocalItem(const TGUID&, const TGUID&) override { return nullptr; }
    bool AddNode(const TGUID& mapID, const TGUID& parentID, const TQZMapNodePtr& node) override {
        m_log.Add("AddNode " + GUIDToName(mapID) + " " + GUIDToName(parentID) + " " + node->GetDisplayName());
        // The call is logged before it fails, so a refused call still shows in the log.
        return !FailCalls;
    }
    bool RemoveNode(const TGUID& mapID, const TQZMapNodePtr& node) override {
        m_log.Add("RemoveNode " + GUIDToName(mapID) + " " + node->GetDisplayName());
        return !FailCalls;
    }
    // Runs on a session's reader thread while the test thread reads the list, hence the lock. The
    // hash is copied with its length because it may contain zero bytes, and the pointer is not
    // kept beyond the call.
    void ItemChanged(const TGUID& mapID, const TGUID& itemID, const uint8_t* hash,
                     int32_t hashLength) override {
        std::lock_guard guard(Lock);
        Changed.push_back({mapID, itemID,
                           std::string(reinterpret_cast<const char*>(hash), size_t(hashLength)),
                           std::this_thread::get_id()});
    }
    struct TChange {
        TGUID MapID, ItemID;
        std::string Hash;
        std::thread::id Thread;
    };
    std::vector<TChange> ChangedItems() {
        std::lock_guard guard(Lock);
        return Changed;
    }
    // Makes AddNode and RemoveNode answer false; UpdateNode succeeds regardless.
    bool FailCalls = false;
    std::mutex Lock;
    std::vector<TChange> Changed;

  private:
    CallLog& m_log;
};

// The detector and camera nodes of the test, made by the readers the fixtures install.
class TestDetectorNode : public TQZMapNode {
  public:
    TestDetectorNode() = default;
    // The base class reads the common fields first. Without "DetectorData" the id stays null.
    void LoadNodeData(const IQZDataPtr& data) override {
        TQZMapNode::LoadNodeData(data);
        if (data->Exists("DetectorData")) DetectorID = data->GetAsQZData("DetectorData")->GetGUIDOrNull("ID");
    }
    TGUID GetDetectorID() const override { return DetectorID; }
    // Range and thread are added under one lock, so the entries at one index belong to the same
    // call. A missing "Range" is noted as -1, which differs from the values the tests send.
    void ReceiveDetectorData(const IQZDataPtr& data) override {
        std::lock_guard guard(Lock);
        Received.push_back(data->GetInteger("Range", -1));
        Threads.push_back(std::this_thread::get_id());
    }
    std::vector<int32_t> ReceivedRanges() {
        std::lock_guard guard(Lock);
        return Received;
    }
    std::vector<std::thread::id> ReceivingThreads() {
        std::lock_guard guard(Lock);
        return Threads;
    }
    TGUID DetectorID{};
    std::mutex Lock;
    std::vector<int32_t> Received;
    std::vector<std::thread::id> Threads;
};

// The comparison is exact, so the tests send positions such as 10.5 that doubles hold without
// rounding.
struct TPTZCall {
    bool Online;
    double Pan, Tilt, Zoom;
    bool operator==(const TPTZCall&) const = default;
};

// One class serves both cameras of the map; the camera id decides whether a node counts as PTZ.
class TestCameraNode : public TQZMapNode {
  public:
    TestCameraNode() = default;
    void LoadNodeData(const IQZDataPtr& data) override {
        TQZMapNode::LoadNodeData(data);
        if (data->Exists("CameraData")) CameraID = data->GetAsQZData("CameraData")->GetGUIDOrNull("CameraID");
    }
    TGUID GetCameraID() const override { return CameraID; }
    // Answers false for the fixed camera, which is what must keep position events away from its
    // node.
    bool IsPTZCamera() const override { return CameraID == kPTZCameraID; }
    // Notes the values as handed over, so the event test can see that an offline camera gets zeros
    // and on which thread the call came.
    void UpdatePTZPosition(bool online, double pan, double tilt, double zoom) override {
        std::lock_guard guard(Lock);
        Calls.push_back({online, pan, tilt, zoom});
        Threads.push_back(std::this_thread::get_id());
    }
    std::vector<TPTZCall> PTZCalls() {
        std::lock_guard guard(Lock);
        return Calls;
    }
    std::vector<std::thread::id> CallingThreads() {
        std::lock_guard guard(Lock);
        return Threads;
    }
    TGUID CameraID{};
    std::mutex Lock;
    std::vector<TPTZCall> Calls;
    std::vector<std::thread::id> Threads;
};

// Root > site > {detector (radar), detector (radar again), PTZ camera, fixed camera}.
IQZDataPtr SessionMapRecord(const std::string& displayName = "Ground floor") {
    // The root record's own name must never show, since the map's name replaces it; the odd text
    // would give it away.
    IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "ignored");
    IQZDataPtr site = AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteNodeID, "Site", 10, 20));
    AddTestMapChild(site, TestMapDetectorRecord(kDetectorNode1, "Radar north", kRadarID));
    AddTestMapChild(site, TestMapDetectorRecord(kDetectorNode2, "Radar north again", kRadarID));
    AddTestMapChild(site, TestMapCameraRecord(kPTZNodeID, "PTZ", kSiteID, kPTZCameraID));
    AddTestMapChild(site, TestMapCameraRecord(kFixedNodeID, "Fixed", kSiteID, kFixedCameraID));
    // An empty name is left out of "Config", which is how the default name is tested.
    return TestMapRecord(kMapID, displayName, root);
}

// Puts the fake manager and the test's node classes in place before a test makes its map. Tests
// then reach their nodes through Node and read the order of calls from the log.
class MapTestBase : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    void SetUp() override {
        m_manager = std::make_shared<FakeManager>(m_log);
        // Keep comes before the fake is set, so that what it keeps is the earlier manager and not
        // the fake.
        m_installs.Keep(&MapNodeManager, &SetMapNodeManager);
        SetMapNodeManager(m_manager);
        // The readers have to be installed before a map is loaded, because loading is what makes
        // the nodes. Otherwise the casts in Node would give null.
        m_installs.SetAt(&SetMapNodeReader, mntDetector,
                         [](const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
                             return TQZMapNode::CreateFromData<TestDetectorNode>(map, record);
                         });
        m_installs.SetAt(&SetMapNodeReader, mntCamera,
                         [](const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
                             return TQZMapNode::CreateFromData<TestCameraNode>(map, record);
                         });
    }

    // Gives null when the node is of another class, so callers assert the result before using it.
    template <class T> std::shared_ptr<T> Node(const TQZMapPtr& map, const TGUID& id) {
        return std::dynamic_pointer_cast<T>(map->GetRoot()->FindMapNode(id));
    }

    CallLog m_log;
    std::shared_ptr<FakeManager> m_manager;
};

// ---------------------------------------------------------------------------------------------------------
// The map without a server

using QZMapTest = MapTestBase;

TEST_F(QZMapTest, RecordDefaultsAndSaving) {
    struct TRow {
        const char* Case;
        std::string DisplayName; // empty: left out of "Config"
        std::string Expected;
    };
    for (const TRow& row :
         {TRow{"named", "Ground floor", "Ground floor"}, TRow{"unnamed", "", "Unknow Map Name"}}) {
        SCOPED_TRACE(row.Case);
        TQZMapPtr map = CreateMapFromData(SessionMapRecord(row.DisplayName), false);
        EXPECT_EQ(map->GetMapID(), kMapID);
        EXPECT_EQ(map->GetID(), kMapID);
        EXPECT_EQ(map->GetDisplayName(), row.Expected);
        // The root shows the map's name, whatever its record says.
        EXPECT_EQ(map->GetRoot()->GetDisplayName(), row.Expected);
        // A node knows its map only as an IQZMapNodeHost; the cast makes both sides pointers to
        // that interface.
        EXPECT_EQ(map->GetRoot()->GetMap().get(), static_cast<IQZMapNodeHost*>(map.get()));
        EXPECT_EQ(map->GetRootNode()->GetID(), kRootID);

        IQZDataPtr saved = map->SaveToQZData();
        // Two items, in this order, make up the whole saved record.
        ASSERT_EQ(saved->GetCount(), 2);
        EXPECT_EQ(saved->GetName(0), "Config");
        EXPECT_EQ(saved->GetName(1), "Nodes");
        IQZDataPtr config = saved->GetAsQZData("Config");
        EXPECT_EQ(config->GetGUIDOrNull("MapID"), kMapID);
        // The default name is saved as well, so a map that came without a name has one after its
        // first save.
        EXPECT_EQ(config->GetString("DisplayName", "-"), row.Expected);
        IQZDataPtr nodes = saved->GetAsQZData("Nodes");
        EXPECT_EQ(nodes->GetAsQZData("NodeData")->GetGUIDOrNull("ID"), kRootID);
        // The saved tree nests: "Nodes" holds the root's "NodeData" and a "Nodes" list of its own,
        // whose first item is the site with its four devices.
        EXPECT_EQ(nodes->GetAsQZData("Nodes")->GetQZDataByIndex(0)->GetAsQZData("Nodes")->GetCount(), 4);
    }
}

TEST_F(QZMapTest, RecordWithoutRootFailsToLoad) {
    // The first record has no root at all, the second a root without a type; both end in the same
    // error.
    for (IQZDataPtr record :
         {TestMapRecord(kMapID, "No nodes", nullptr), TestMapRecord(kMapID, "No kind", CreateQZData())}) {
        try {
            CreateMapFromData(record, false);
            // Reached only if loading did not throw.
            ADD_FAILURE() << "loaded";
        } catch (const EQZMapNodeError& e) {
            EXPECT_STREQ(e.what(), "TQZMapNode.LoadFromQZData(). Type not found !!");
        }
    }
    EXPECT_TRUE(m_log.Lines().empty());
}

TEST_F(QZMapTest, NewMapHasARootOfItsName) {
    // The reply has no root, which CreateMapFromData would refuse; CreateNewMap makes the root
    // itself from the map's name.
    IQZDataPtr reply = TestMapRecord(kMapID, "Created", nullptr);
    TQZMapPtr map = CreateNewMap(reply);
    ASSERT_NE(map->GetRoot(), nullptr);
    EXPECT_EQ(map->GetRoot()->GetNodeType(), mntRoot);
    EXPECT_EQ(map->GetRoot()->GetDisplayName(), "Created");
    // The new root has neither an id nor a mesh of its own.
    EXPECT_TRUE(IsNullGUID(map->GetRoot()->GetID()));
    EXPECT_TRUE(IsNullGUID(map->GetRoot()->GetMeshID()));
    const D3DXVECTOR3 position = map->GetRoot()->GetPosition();
    EXPECT_EQ(position.x, 0);
    EXPECT_EQ(position.z, 0);
    // Making the root is part of creating the map and must not be sent to the manager as a change.
    EXPECT_TRUE(m_log.Lines().empty());
}

TEST_F(QZMapTest, LoadingIsSilentAndLaterChangesReachManagerThenListeners) {
    // Loading adds five nodes below the root: no server call, no listener (one could not be added yet,
    // so the manager's log is what shows it); the upgrade writes every node back once.
    TQZMapPtr map = CreateMapFromData(SessionMapRecord(), true);
    const std::vector<std::string> upgraded = m_log.Lines();
    // Six updates: the root, the site and its four devices.
    ASSERT_EQ(upgraded.size(), 6u);
    for (const std::string& line : upgraded)
        EXPECT_EQ(line.rfind("UpdateNode ", 0), 0u) << line;
    // Cleared so that the comparison below covers the later changes alone.
    m_log.Clear();

    // The listener writes into the same log as the manager, which is what makes their order
    // visible. The kind is logged as a number, 0 for an added and 1 for a removed node.
    const int64_t first = map->AddListener([this](TQZMap& sender, const TQZMapNodePtr& parent,
                                                  TQZMapNodeChange kind, const TQZMapNodePtr& node) {
        m_log.Add("first " + std::to_string(kind) + " " + parent->GetDisplayName() + " " +
                  node->GetDisplayName() + (sender.GetMapID() == kMapID ? "" : " wrong map"));
    });
    map->AddListener(nullptr); // skipped
    map->AddListener([this](TQZMap&, const TQZMapNodePtr&, TQZMapNodeChange kind, const TQZMapNodePtr&) {
        m_log.Add("second " + std::to_string(kind));
    });

    TQZMapNodePtr site = map->GetRoot()->FindMapNode(kSiteNodeID);
    TQZMapNodePtr added = CreateMapNodeSite(map, D3DXVECTOR3{1, 0, 1}, GUID_NULL, "Annex");
    site->AddChild(added, true);
    // A failed server call keeps the local change and still tells the listeners.
    m_manager->FailCalls = true;
    site->RemoveChild(added, true);
    // From here on the second listener alone is told, so the last group below has no "first" line.
    map->RemoveListener(first);
    site->AddChild(added, false); // no report asked for
    site->AddChild(CreateMapNodeSite(map, D3DXVECTOR3{2, 0, 2}, GUID_NULL, "Shed"), true);

    const std::string mapName = GUIDToName(kMapID);
    // In each group the manager's line comes before the listeners'. The unreported second adding
    // of the annex leaves no line, and the shed's call is logged although the manager still
    // refuses it.
    EXPECT_EQ(m_log.Lines(), (std::vector<std::string>{
                                 "AddNode " + mapName + " " + GUIDToName(kSiteNodeID) + " Annex",
                                 "first 0 Site Annex",
                                 "second 0",
                                 "RemoveNode " + mapName + " Annex",
                                 "first 1 Site Annex",
                                 "second 1",
                                 "AddNode " + mapName + " " + GUIDToName(kSiteNodeID) + " Shed",
                                 "second 0",
                             }));
    // The four devices, the annex that was added again and the shed.
    EXPECT_EQ(site->GetChildCount(), 6);
}

TEST_F(QZMapTest, ListenerMayRemoveItselfAndOthersDuringTheWalk) {
    TQZMapPtr map = CreateMapFromData(SessionMapRecord(), false);
    // Both ids are declared ahead because the first listener captures them by reference before
    // they are assigned; it runs only at the first AddChild, when both are set.
    int64_t second = 0;
    int calls = 0;
    int64_t first = 0;
    first =
        map->AddListener([&](TQZMap& sender, const TQZMapNodePtr&, TQZMapNodeChange, const TQZMapNodePtr&) {
            ++calls;
            // The listener removes itself while it is being called, and then the one whose turn
            // would come next; the walk must cope with both.
            sender.RemoveListener(first);
            sender.RemoveListener(second);
        });
    second = map->AddListener([&](TQZMap&, const TQZMapNodePtr&, TQZMapNodeChange, const TQZMapNodePtr&) {
        ADD_FAILURE() << "removed listener called";
    });
    map->GetRoot()->AddChild(CreateMapNodeSite(map, D3DXVECTOR3{}, GUID_NULL, "A"), true);
    map->GetRoot()->AddChild(CreateMapNodeSite(map, D3DXVECTOR3{}, GUID_NULL, "B"), true);
    // The first child brings the one call; by the second no listener is left.
    EXPECT_EQ(calls, 1);
}

TEST_F(QZMapTest, DetachAndReleaseFreeTheTree) {
    TQZMapPtr map = CreateMapFromData(SessionMapRecord(), false);
    // A weak pointer, so the test does not keep the site alive. That it expires after the map's
    // release shows that no cycle of owners holds the tree.
    std::weak_ptr<TQZMapNode> site = map->GetRoot()->FindMapNode(kSiteNodeID);
    map->Detach();
    // Detaching clears the link to the map in the root and further down, while the tree itself
    // stays usable until the map goes.
    EXPECT_EQ(map->GetRoot()->GetMap(), nullptr);
    EXPECT_EQ(site.lock()->GetMap(), nullptr);
    // Detached nodes report nothing to the map.
    site.lock()->AddChild(CreateMapNodeSite(nullptr, D3DXVECTOR3{}, GUID_NULL, "X"), true);
    EXPECT_TRUE(m_log.Lines().empty());
    map.reset();
    EXPECT_TRUE(site.expired());
}

TEST_F(QZMapTest, SessionRequestWithoutConnectionIsEmpty) {
    TQZMapPtr map = CreateMapFromData(SessionMapRecord(), false);
    // No session was opened, so the answer is an empty tree; it is never null, and callers can
    // read it without a check.
    IQZDataPtr reply = map->SendSessionRequest("NodeCommand", CreateQZData());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetCount(), 0);
    // The same holds by way of a node, also when the command has no data.
    EXPECT_EQ(map->GetRoot()->FindMapNode(kPTZNodeID)->SendNodeCommand("CalibratePTZ", nullptr)->GetCount(),
              0);
}

// ---------------------------------------------------------------------------------------------------------
// Map sessions against a test site of three servers (server 0 is the master)

class QZMapSessionsTest : public MapTestBase {
  protected:
    // Starts the site first, then the map manager on it, then the client's connection to the
    // servers. The map is left to each test, because some set a server to refuse before they open
    // sessions.
    void SetUp() override {
        MapTestBase::SetUp();
        RegisterSiteComponents();
        TQZTestSiteOptions options;
        options.Servers = 3;
        m_site = std::make_unique<TQZTestSite>(options);
        m_site->Start();
        m_server = std::make_unique<TQZTestMapManager>(*m_site);
        m_connections =
            m_connectionsOwner.emplace(std::make_shared<TQZConnectionManager>(m_client.get())).Manager();
        IQZSiteConnectionPtr primary = ConnectPrimaryTestSite(*m_connections, m_site->Addresses(), false);
        m_primary = primary;
    }
    // Released in order of use: the map with its sessions, the connections, the servers and last
    // the communication system, to which the connection manager was given a plain pointer.
    void TearDown() override {
        m_map.reset();
        m_primary.reset();
        m_connectionsOwner.reset();
        m_connections.reset();
        m_server.reset();
        m_site.reset();
        m_client.reset();
        MapTestBase::TearDown();
    }

    // The map, its session thread on the manual clock, its session changes recorded.
    void MakeMap() {
        // The clock and the callback are set before a test opens sessions, so the session thread
        // finds them from its first pass.
        m_map = CreateMapFromData(SessionMapRecord(), false);
        m_map->SetWaitClock(m_clock);
        // The callback may come on another thread than the test's, so the list is guarded.
        m_map->SetOnSessionChange([this](bool connected) {
            std::lock_guard guard(m_changesLock);
            m_changes.push_back(connected);
        });
    }
    std::vector<bool> Changes() {
        std::lock_guard guard(m_changesLock);
        return m_changes;
    }
    // Counts the sessions as the servers see them. The map's own GetSessionCount can change
    // earlier or later, so tests wait for both.
    int32_t ServerSessions() {
        int32_t count = 0;
        for (int32_t i = 0; i < m_site->ServerCount(); ++i)
            count += m_server->SessionCount(i, kMapID);
        return count;
    }
    // The server the client is logged on to is looked up, not assumed to be the first.
    int32_t IndexOfLoggedOn() { return m_site->IndexOf(m_primary->GetServerID()); }
    // Every server reached and the session thread asleep before the next pass.
    void OpenAll() {
        // The clock serves each map of a test and its count runs on, so sleeps are compared with a
        // value taken beforehand.
        const uint64_t sleeps = m_clock->SleepCount();
        m_map->OpenSessions();
        // A failed ASSERT here leaves this helper only; the calling test goes on.
        ASSERT_TRUE(
            qztest::WaitUntil([&] { return m_map->GetSessionCount() == 3 && ServerSessions() == 3; }));
        // The last pass found every session: the thread has ended without sleeping.
        EXPECT_EQ(m_clock->SleepCount(), sleeps);
    }

    // Made together with the fixture and released last, since the connections are built on it.
    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestSite> m_site;
    std::unique_ptr<TQZTestMapManager> m_server;
    // Optional so that it can be filled in SetUp and ended at its place in TearDown.
    std::optional<TQZConnectionManagerOwner> m_connectionsOwner;
    std::shared_ptr<TQZConnectionManager> m_connections;
    IQZSiteConnectionPtr m_primary;
    // Time passes only when a test advances it, so the waits of five seconds cost no real time and
    // can be checked to the millisecond.
    TQZManualClockPtr m_clock = std::make_shared<TQZManualClock>();
    TQZMapPtr m_map;
    std::mutex m_changesLock;
    std::vector<bool> m_changes;
};

TEST_F(QZMapSessionsTest, NestedUsersShareOneThreadAndTheLastCloseReleases) {
    MakeMap();
    OpenAll();
    // The second user finds the sessions open and adds to the count without starting another
    // thread.
    m_map->OpenSessions();
    EXPECT_EQ(m_map->GetSessionThreadCount(), 1);
    EXPECT_EQ(m_map->GetSessionUsers(), 2);
    // One "MapCreateSession" per server, each naming the map.
    const auto created = m_server->Requests("MapCreateSession");
    ASSERT_EQ(created.size(), 3u);
    std::vector<int32_t> servers;
    for (const auto& request : created) {
        EXPECT_EQ(request.Data->GetGUIDOrNull("MapID"), kMapID);
        servers.push_back(request.Server);
    }
    // Sorted because the order in which the servers were reached does not matter.
    std::sort(servers.begin(), servers.end());
    EXPECT_EQ(servers, (std::vector<int32_t>{0, 1, 2}));
    // One report for three sessions: the master's alone is announced.
    EXPECT_EQ(Changes(), std::vector<bool>{true});

    // The first of two closes leaves the sessions open; the second, which brings the users to
    // zero, releases them.
    m_map->CloseSessions();
    EXPECT_EQ(m_map->GetSessionCount(), 3);
    m_map->CloseSessions();
    EXPECT_EQ(m_map->GetSessionCount(), 0);
    // The servers learn of the closing later than the map does, so this has to wait.
    EXPECT_TRUE(qztest::WaitUntil([&] { return ServerSessions() == 0; }));
    // Closing is no lost session: nothing is reopened, and a further close is ignored.
    m_map->CloseSessions();
    // The extra close must not take the count below zero, or the next user would not open the
    // sessions.
    EXPECT_EQ(m_map->GetSessionUsers(), 0);
    EXPECT_EQ(m_map->GetSessionThreadCount(), 1);
    // A reopening thread would begin with a sleep, so a count of zero shows that none was started.
    EXPECT_EQ(m_clock->SleepCount(), 0u);
    EXPECT_EQ(Changes(), std::vector<bool>{true});
}

TEST_F(QZMapSessionsTest, RefusingServerIsRetriedEveryFiveSeconds) {
    struct TRow {
        int32_t Refusing;
        std::vector<bool> FirstChanges; // after the first two passes
    };
    // Server 0 is the site's master: only its failures are reported.
    for (const TRow& row : {TRow{2, {true}}, TRow{0, {false, false}}}) {
        SCOPED_TRACE("refusing server " + std::to_string(row.Refusing));
        m_changes.clear();
        m_server->SetRefuseSessions(row.Refusing, true);
        MakeMap();
        // Clock and servers keep counting from one row to the next, so both counts are taken anew
        // and compared as differences.
        const uint64_t sleeps = m_clock->SleepCount();
        const int32_t attempts = m_server->SessionAttempts(row.Refusing);
        m_map->OpenSessions();
        // Once the thread sleeps, its first pass is over, and the counts below can be read without
        // waiting.
        ASSERT_TRUE(m_clock->WaitForSleepCount(sleeps + 1));
        EXPECT_EQ(m_map->GetSessionCount(), 2);
        EXPECT_EQ(m_server->SessionAttempts(row.Refusing), attempts + 1);

        // Not before 5000 ms of the clock.
        m_clock->Advance(4999);
        // Woken at 4999 ms, the thread finds a millisecond left and sleeps again, which is the
        // second sleep, without a new attempt. The last millisecond brings the second attempt and,
        // as it is refused too, the third sleep.
        ASSERT_TRUE(m_clock->WaitForSleepCount(sleeps + 2));
        EXPECT_EQ(m_server->SessionAttempts(row.Refusing), attempts + 1);
        m_clock->Advance(1);
        ASSERT_TRUE(m_clock->WaitForSleepCount(sleeps + 3));
        EXPECT_EQ(m_server->SessionAttempts(row.Refusing), attempts + 2);
        EXPECT_EQ(m_map->GetSessionCount(), 2);
        // With server 2 refusing, the master opens in the first pass and is reported once. With
        // server 0 refusing, each of the two failed passes reports false.
        EXPECT_EQ(Changes(), row.FirstChanges);

        // The server accepts again: the next pass completes the sessions.
        m_server->SetRefuseSessions(row.Refusing, false);
        m_clock->Advance(5000);
        ASSERT_TRUE(qztest::WaitUntil([&] { return m_map->GetSessionCount() == 3; }));
        std::vector<bool> expected = row.FirstChanges;
        // With the master refusing, the list becomes false, false, true; for server 2 it stays at
        // the single true.
        if (row.Refusing == 0) expected.push_back(true);
        // The report may come a little after the session is counted, so it is waited for.
        EXPECT_TRUE(qztest::WaitUntil([&] { return Changes() == expected; }));
        EXPECT_EQ(m_map->GetSessionThreadCount(), 1);
        // The map goes before the next row, and the servers must have dropped its sessions by
        // then, or they would be counted with the new ones.
        m_map.reset();
        EXPECT_TRUE(qztest::WaitUntil([&] { return ServerSessions() == 0; }));
    }
}

TEST_F(QZMapSessionsTest, LostSessionReopensAfterFiveSeconds) {
    // First a server that is not the master, whose loss goes unreported, then the master.
    for (int32_t cut : {1, 0}) {
        SCOPED_TRACE("cut server " + std::to_string(cut));
        m_changes.clear();
        MakeMap();
        OpenAll();
        const uint64_t sleeps = m_clock->SleepCount();
        m_server->CutSessions(cut);
        ASSERT_TRUE(qztest::WaitUntil([&] { return m_map->GetSessionCount() == 2; }));
        ASSERT_TRUE(m_clock->WaitForSleepCount(sleeps + 1)); // the new thread's initial wait
        // The count is of threads started, not running: the one that opened the sessions has
        // ended, and the loss started a second.
        EXPECT_EQ(m_map->GetSessionThreadCount(), 2);
        const std::vector<TGUID> left = m_map->GetSessionServerIDs();
        EXPECT_EQ(std::count(left.begin(), left.end(), m_site->ServerID(cut)), 0);
        m_clock->Advance(4999);
        // As with a refusing server, waking a millisecond early leads to another sleep and no
        // attempt.
        ASSERT_TRUE(m_clock->WaitForSleepCount(sleeps + 2));
        EXPECT_EQ(m_map->GetSessionCount(), 2);
        m_clock->Advance(1);
        ASSERT_TRUE(
            qztest::WaitUntil([&] { return m_map->GetSessionCount() == 3 && ServerSessions() == 3; }));
        // Only the master's loss and return are reported.
        EXPECT_TRUE(qztest::WaitUntil([&] {
            // Cutting the master gives true, false, true: opened, lost, reopened. Cutting server 1
            // leaves the first true alone.
            return Changes() == (cut == 0 ? std::vector<bool>{true, false, true} : std::vector<bool>{true});
        }));
        m_map.reset();
    }
}

TEST_F(QZMapSessionsTest, ServerEventsReachTheNodes) {
    MakeMap();
    OpenAll();
    auto detector1 = Node<TestDetectorNode>(m_map, kDetectorNode1);
    auto detector2 = Node<TestDetectorNode>(m_map, kDetectorNode2);
    auto ptz = Node<TestCameraNode>(m_map, kPTZNodeID);
    auto fixed = Node<TestCameraNode>(m_map, kFixedNodeID);
    // Checks the casts too: a node that was not made by the fixture's readers would be null here.
    ASSERT_TRUE(detector1 && detector2 && ptz && fixed);

    // The node events are served by the UI thread (this one), which owns the tree.
    const std::thread::id ui = std::this_thread::get_id();

    // "DetectorData": both nodes of the radar placed twice; another detector's data reaches neither.
    IQZDataPtr data = CreateQZData();
    data->SetInteger("Range", 250);
    // The result is 1 although no node takes this event, so it tells of the sending and not of the
    // handling.
    EXPECT_EQ(m_server->RaiseDetectorData(1, kOtherDetectorID, data), 1);
    // The data of the unknown detector goes first and has another range. As events of a session
    // are handled in order, a lone 300 shows that the 250 was dropped and is not merely late.
    data->SetInteger("Range", 300);
    EXPECT_EQ(m_server->RaiseDetectorData(1, kRadarID, data), 1);
    // WaitServing lets this thread serve its queue while it waits; with WaitUntil the node events
    // would stay queued and the wait would fail.
    ASSERT_TRUE(qztest::WaitServing([&] { return detector2->ReceivedRanges().size() == 1; }));
    EXPECT_EQ(detector1->ReceivedRanges(), std::vector<int32_t>{300});
    EXPECT_EQ(detector2->ReceivedRanges(), std::vector<int32_t>{300});
    EXPECT_EQ(detector1->ReceivingThreads(), std::vector<std::thread::id>{ui});
    EXPECT_EQ(detector2->ReceivingThreads(), std::vector<std::thread::id>{ui});

    // "ImageChange": only items with a 20-byte hash reach the manager, on the reader thread.
    const std::string hashA = "0123456789abcdefghij";
    // Three items in one event, with hashes of 19, 20 and 0 bytes: the middle one alone passes,
    // and the bad one ahead of it must not stop the rest.
    EXPECT_EQ(m_server->RaiseImageChange(2, {{kItemB, std::string(19, 'x')}, {kItemA, hashA}, {kItemC, ""}}),
              1);
    // The first part is given its length because it begins with a zero byte, at which a plain
    // literal would end; 4 and 16 make the 20 bytes.
    const std::string hashB = std::string("\x00\x01\x02\xff", 4) + std::string(16, '\x7f');
    EXPECT_EQ(m_server->RaiseImageChange(2, {{kItemB, hashB}}), 1);
    // The manager is called straight from the reader thread, so nothing has to be served here.
    ASSERT_TRUE(qztest::WaitUntil([&] { return m_manager->ChangedItems().size() == 2; }));
    const auto changed = m_manager->ChangedItems();
    EXPECT_EQ(changed[0].MapID, kMapID);
    EXPECT_EQ(changed[0].ItemID, kItemA);
    EXPECT_EQ(changed[0].Hash, hashA);
    EXPECT_EQ(changed[1].ItemID, kItemB);
    EXPECT_EQ(changed[1].Hash, hashB);
    EXPECT_NE(changed[0].Thread, std::this_thread::get_id());

    // "UpdatePTZPosition": offline hands zeros whatever the event carries; a fixed camera's node is left
    // alone; an unknown camera and an unknown event are ignored.
    EXPECT_EQ(m_server->RaisePTZPosition(0, kPTZCameraID, false, 10, 20, 30), 1);
    EXPECT_EQ(m_server->RaisePTZPosition(0, kFixedCameraID, true, 1, 2, 3), 1);
    EXPECT_EQ(m_server->RaisePTZPosition(0, kOtherDetectorID, true, 1, 2, 3), 1);
    EXPECT_EQ(m_server->RaiseEvent(0, "SomethingElse", CreateQZData()), 1);
    // A valid position goes last on the same session. Once it has arrived, the events ahead of it
    // have been handled as well, so the fixed camera's empty list is conclusive.
    EXPECT_EQ(m_server->RaisePTZPosition(0, kPTZCameraID, true, 10.5, -20, 45), 1);
    ASSERT_TRUE(qztest::WaitServing([&] { return ptz->PTZCalls().size() == 2; }));
    EXPECT_EQ(ptz->PTZCalls(), (std::vector<TPTZCall>{{false, 0, 0, 0}, {true, 10.5, -20, 45}}));
    EXPECT_EQ(ptz->CallingThreads(), (std::vector<std::thread::id>{ui, ui}));
    EXPECT_TRUE(fixed->PTZCalls().empty());
    // The sessions are still there after every event.
    EXPECT_EQ(m_map->GetSessionCount(), 3);
}

TEST_F(QZMapSessionsTest, NodeEventsOfAMapReleasedBeforeTheUIThreadServesThemAreDropped) {
    MakeMap();
    OpenAll();
    auto detector = Node<TestDetectorNode>(m_map, kDetectorNode1);
    auto ptz = Node<TestCameraNode>(m_map, kPTZNodeID);
    ASSERT_TRUE(detector && ptz);
    // One session's events are handled in order on its reader thread: once the "ImageChange" behind them has
    // reached the manager there, the node events ahead of it wait in the UI thread's queue.
    IQZDataPtr data = CreateQZData();
    data->SetInteger("Range", 300);
    ASSERT_EQ(m_server->RaiseDetectorData(0, kRadarID, data), 1);
    ASSERT_EQ(m_server->RaisePTZPosition(0, kPTZCameraID, true, 1, 2, 3), 1);
    ASSERT_EQ(m_server->RaiseImageChange(0, {{kItemA, std::string(20, 'h')}}), 1);
    // This wait must not serve the queue, or the node events would be delivered while the map
    // still exists.
    ASSERT_TRUE(qztest::WaitUntil([&] { return m_manager->ChangedItems().size() == 1; }));
    EXPECT_TRUE(ptz->PTZCalls().empty()) << "a node event ran off the UI thread";

    // The nodes outlive the map (held here); the queued events must not reach them through the freed map.
    m_map.reset();
    // A marker posted behind the node events: when it has run, those ahead of it have been served
    // or dropped, so the empty lists below are final.
    bool served = false;
    QZQueuedCall::Post(QCoreApplication::instance(), [&served] { served = true; });
    ASSERT_TRUE(qztest::WaitServing([&] { return served; }));
    EXPECT_TRUE(detector->ReceivedRanges().empty());
    EXPECT_TRUE(ptz->PTZCalls().empty());
}

TEST_F(QZMapSessionsTest, NodeCommandsGoToTheLoggedOnServer) {
    // The sessions are left closed at first, to see what a command does without them.
    MakeMap();
    TQZMapNodePtr ptz = m_map->GetRoot()->FindMapNode(kPTZNodeID);
    IQZDataPtr calibration = CreateQZData();
    calibration->SetDouble("ViewDistance", 42.5);
    calibration->SetBoolean("Valid", true);

    // No session to the logged-on server yet: an empty tree and no request.
    EXPECT_EQ(ptz->SendNodeCommand("CalibratePTZ", calibration)->GetCount(), 0);
    EXPECT_TRUE(m_server->Requests("NodeCommand").empty());

    OpenAll();
    // The test server answers with the calibration it was sent, so the values show the way there
    // and back.
    IQZDataPtr reply = ptz->SendNodeCommand("CalibratePTZ", calibration);
    EXPECT_EQ(reply->GetDouble("ViewDistance", 0), 42.5);
    EXPECT_TRUE(reply->GetBoolean("Valid", false));
    const auto commands = m_server->Requests("NodeCommand");
    // One request though three sessions are open: a command goes to one server and is not spread
    // over the others.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].Server, IndexOfLoggedOn());
    EXPECT_EQ(commands[0].Data->GetGUIDOrNull("MapID"), kMapID);
    EXPECT_EQ(commands[0].Data->GetGUIDOrNull("NodeID"), kPTZNodeID);
    // The command's name sits in the inner "Data" tree, beside neither the map's nor the node's
    // id.
    EXPECT_EQ(commands[0].Data->GetAsQZData("Data")->GetString("Command", ""), "CalibratePTZ");

    // A server error comes back as an exception to the caller.
    m_server->SetFailCommand("NodeCommand", true);
    EXPECT_THROW(ptz->SendNodeCommand("PTZStartPositionPolling", nullptr), std::exception);
    // Switched off again so that an empty answer further down cannot be confused with this
    // failure.
    m_server->SetFailCommand("NodeCommand", false);

    // The logged-on server refuses map sessions: the others are open, node commands do nothing.
    m_map.reset();
    MakeMap();
    // Set before the sessions are opened, so the logged-on server has no session from the start.
    m_server->SetRefuseSessions(IndexOfLoggedOn(), true);
    m_map->OpenSessions();
    // A plain 1 will do, as OpenAll has checked that the first map's thread never slept on this
    // clock.
    ASSERT_TRUE(m_clock->WaitForSleepCount(1));
    EXPECT_EQ(m_map->GetSessionCount(), 2);
    // The command sent through the first map is still recorded and would spoil the check for none.
    m_server->ClearRequests();
    EXPECT_EQ(
        m_map->GetRoot()->FindMapNode(kPTZNodeID)->SendNodeCommand("CalibratePTZ", calibration)->GetCount(),
        0);
    EXPECT_TRUE(m_server->Requests("NodeCommand").empty());
}

TEST_F(QZMapSessionsTest, ReleasingTheMapWhileRetryingEndsItsThread) {
    m_server->SetRefuseSessions(1, true);
    MakeMap();
    m_map->OpenSessions();
    // The refusal of server 1 has put the thread to sleep, the state in which the release must
    // find it.
    ASSERT_TRUE(m_clock->WaitForSleepCount(1));
    EXPECT_EQ(m_map->GetSessionCount(), 2);
    // The thread sleeps on the manual clock: releasing the map must wake and end it.
    m_map.reset();
    EXPECT_TRUE(qztest::WaitUntil([&] { return ServerSessions() == 0; }));
    // Closing to zero while the thread retries: the next pass opens nothing.
    MakeMap();
    m_map->OpenSessions();
    // Both maps use one clock: the first slept once, so the second map's first sleep is number
    // two.
    ASSERT_TRUE(m_clock->WaitForSleepCount(2));
    m_map->CloseSessions();
    EXPECT_TRUE(qztest::WaitUntil([&] { return ServerSessions() == 0; }));
    // Taken after closing, while the thread sleeps. Server 1 accepts again before the clock moves,
    // so a further attempt would succeed and show in both counts below.
    const int32_t attempts = m_server->SessionAttempts(1);
    m_server->SetRefuseSessions(1, false);
    m_clock->Advance(5000);
    // The thread wakes, finds no users left and ends; the counts are read after that, when nothing
    // can change them.
    EXPECT_TRUE(qztest::WaitUntil([&] { return !m_map->IsSessionThreadRunning(); }));
    EXPECT_EQ(m_server->SessionAttempts(1), attempts);
    EXPECT_EQ(m_map->GetSessionCount(), 0);
}

TEST_F(QZMapSessionsTest, TheTestSiteMapLoadsWithItsPlan) {
    AddTestSiteMap(*m_server, kSiteID);
    // The map is loaded from the server's record directly, without opening sessions.
    TQZMapPtr map = CreateMapFromData(m_server->MapRecord(kQZTestSiteMapID), false);
    EXPECT_EQ(map->GetDisplayName(), "Test site map");
    TQZMapNodePtr location = map->GetRoot()->FindMapNode(TestSiteMapNodeID(1));
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->GetNodeType(), mntSite);
    EXPECT_EQ(location->GetImageIDs(), std::vector<TGUID>{kQZTestSiteMapPlanID});
    TQZMapNodePtr building = location->FindMapNode(TestSiteMapNodeID(2));
    ASSERT_NE(building, nullptr);
    EXPECT_EQ(building->GetNodeType(), mntBuilding);
    ASSERT_EQ(building->GetChildCount(), 2);
    EXPECT_EQ(building->GetChild(1)->GetDisplayName(), "Level 2");
    // Searching by camera id must find the very node that the search by node id finds.
    EXPECT_EQ(map->GetRoot()->FindCameraNode(TestCameraID(3)),
              map->GetRoot()->FindMapNode(TestSiteMapNodeID(6)));
    // The cameras stand above the ground, turned and looking down (the movement path projects from there).
    struct TPlacement {
        int32_t node;
        float height, yaw, pitch;
    };
    // The placements are given in degrees and the nodes turn in radians: 30 degrees are 0.5236.
    constexpr float kDegrees = 3.14159265f / 180;
    for (const TPlacement& placement :
         {TPlacement{5, 3, 45, 30}, TPlacement{6, 4, 0, 20}, TPlacement{7, 6, -120, 35}}) {
        SCOPED_TRACE(placement.node);
        TQZMapNodePtr camera = map->GetRoot()->FindMapNode(TestSiteMapNodeID(placement.node));
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->GetNodeType(), mntCamera);
        EXPECT_FLOAT_EQ(camera->GetPosition().y, placement.height);
        EXPECT_NEAR(camera->GetRotation().y, placement.yaw * kDegrees, 1e-5);
        // Looking down is a negative turn about x, so a pitch of 30 degrees is stored as -0.5236.
        EXPECT_NEAR(camera->GetRotation().x, -placement.pitch * kDegrees, 1e-5);
        EXPECT_FLOAT_EQ(camera->GetRotation().z, 0);
    }
    // The fixture's reader makes this node too, which is why the cast to the test's class works
    // for a map of the test server.
    auto radar = Node<TestDetectorNode>(map, TestSiteMapNodeID(8));
    ASSERT_NE(radar, nullptr);
    EXPECT_EQ(radar->DetectorID, kQZTestRadarDetectorID);

    // The plan is a picture the client's store reads: 4 x 2 tiles, the last column 28 pixels wide.
    TQZMapImage plan;
    plan.LoadFromQZData(m_server->ItemData(kQZTestSiteMapID, kQZTestSiteMapPlanID));
    EXPECT_EQ(plan.GetState(), sisLoaded);
    int32_t width = 0, height = 0;
    plan.GetSize(width, height);
    EXPECT_EQ(width, 3100);
    EXPECT_EQ(height, 1700);
    ASSERT_EQ(plan.GetCutCount(), QSize(4, 2));
    // The last tile holds what is left over: 3100 - 3 * 1024 = 28 wide and 1700 - 1024 = 676 high.
    const QImage corner = DecodeMapTile(plan.GetTile(3, 1), QSize(28, 676));
    EXPECT_EQ(corner.size(), QSize(28, 676));
    const QImage first = DecodeMapTile(plan.GetTile(0, 0), QSize(1024, 1024));
    // Must stop the test on failure, since the pixels read below would lie outside a smaller
    // picture.
    ASSERT_EQ(first.size(), QSize(1024, 1024));
    // A wall of the first room is dark, the ground light.
    EXPECT_LT(qGray(first.pixel(202, 500)), 100);
    // The grey limits of 100 and 200 lie far apart, so the check tells wall from ground without
    // depending on exact colours.
    EXPECT_GT(qGray(first.pixel(150, 150)), 200);
}

} // namespace

} // namespace QZMap_test
