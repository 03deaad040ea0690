// The client map manager against a test site whose "MapManager" keeps the test site's map: loading with and
// without the view right, the write-back of nodes without metre positions, node changes made in the tree
// reaching the server with their keys, a removed node's pictures deleted after it, maps created, stored
// and deleted, failures as false results under a restored cursor, and the radar detectors of the site.
#include "maps/model/QZClientMapManager.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZKeys.h"
#include "foundation/QZSysUtils.h"
#include "maps/model/QZMapNodeRoot.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/nodes/QZMapNodeDetector.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/store/QZMapModel.h"
#include "shell/display/QZPaneMaps.h"
#include "shell/program/QZShellServices.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestSite.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/support/QZTestInstalls.h"

namespace QZClientMapManager_test {
namespace {

const TGUID kPicturesMapID = NameToGUID("{7A7A2001-0000-4000-8000-000000000001}");
const TGUID kPicturesRootID = NameToGUID("{7A7A2002-0000-4000-8000-000000000001}");
const TGUID kPicturesSiteID = NameToGUID("{7A7A2002-0000-4000-8000-000000000002}");
const TGUID kPicture1 = NameToGUID("{1E1E2001-0000-4000-8000-000000000001}");
const TGUID kPicture2 = NameToGUID("{1E1E2002-0000-4000-8000-000000000001}");

const TGUID kThumbA = NameToGUID("{7B7B2001-0000-4000-8000-000000000001}");
const TGUID kThumbB = NameToGUID("{7B7B2002-0000-4000-8000-000000000001}");
const TGUID kThumbC = NameToGUID("{7B7B2003-0000-4000-8000-000000000001}");
const TGUID kOtherMapID = NameToGUID("{7A7A2001-0000-4000-8000-000000000002}");

IQZDataPtr Thumbnail(const std::string& category, const std::string& name, char hash) {
    IQZDataPtr data = CreateQZData();
    data->SetString("Category", category);
    data->SetString("DisplayName", name);
    const std::string bytes(20, hash);
    data->SetRawDataFromBuffer("Hash", bytes.data(), 20);
    return data;
}

const char* kTriangle = "xof 0303txt 0032 Mesh { 3; 0;0;0;, 0;10;0;, 10;0;0;; 1; 3;0,1,2;; }";

// A small model item whose hash is 20 times hashByte.
IQZMapStoreItemPtr ModelItem(uint8_t hashByte) {
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Type", "stModel");
    tree->SetInt64("Size", 64);
    TQZMapHash hash{};
    hash.fill(hashByte);
    tree->SetRawDataFromBuffer("Hash", hash.data(), int32_t(hash.size()));
    tree->SetBoolean("HashOnly", false);
    tree->SetString("DisplayName", "Tower");
    tree->SetNewQZData("ModelData")
        ->SetNewQZData("Model")
        ->SetRawDataFromBuffer("Data", kTriangle, int32_t(std::strlen(kTriangle)));
    return CreateMapStoreItem(tree);
}

IQZMapStoreItemRendererPtr RendererOf(const IQZMapStoreItemPtr& item) {
    return std::make_shared<TQZMapStoreItemRenderer>(item, nullptr);
}

std::vector<std::string> NamesIn(const IQZDataPtr& data) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < data->GetCount(); ++i)
        names.push_back(data->GetName(i));
    return names;
}

// Every item's path and kind in order, for the message of a record that differs.
void Outline(const IQZDataPtr& data, const std::string& path, std::string& out) {
    for (int32_t i = 0; i < data->GetCount(); ++i) {
        const std::string name = path + "/" + data->GetName(i);
        out += name + ":" + std::to_string(int(data->GetDataTypeByIndex(i))) + "\n";
        if (data->GetDataTypeByIndex(i) == dtQZData) Outline(data->GetQZDataByIndex(i), name, out);
    }
}

std::vector<std::string> NamesOf(const std::vector<IQZThumbnailDataPtr>& thumbnails) {
    std::vector<std::string> names;
    for (const auto& thumbnail : thumbnails)
        names.push_back(thumbnail->GetDisplayName() + ":" + char(thumbnail->GetHash()[0]));
    return names;
}

class QZClientMapManagerTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    static void SetUpTestSuite() { ConvertKeys(); }
    void SetUp() override {
        m_storeFolder = ::testing::TempDir() + "QZClientMapManager_test." + std::to_string(::getpid()) + "/";
        std::filesystem::remove_all(m_storeFolder);
        RegisterSiteComponents();
        m_site = std::make_unique<TQZTestSite>();
        m_site->Start();
        m_maps = std::make_unique<TQZTestMapManager>(*m_site);
        for (int32_t i = 0; i < m_site->ServerCount(); ++i)
            m_alarms.Register(m_site->Server(i));
        std::vector<IQZDataPtr> detectors = TQZTestAlarms::DefaultDetectors();
        detectors.push_back(
            TQZTestDetector(kQZTestRadarDetectorID, "Perimeter radar", "AlarmDetectorRadar").Build());
        m_alarms.SetDetectors(detectors);
        m_cursorSink.emplace([this](TQZCursor cursor) {
            std::lock_guard guard(m_cursorLock);
            m_cursors.push_back(cursor);
        });
        m_connections =
            m_connectionsOwner.emplace(std::make_shared<TQZConnectionManager>(m_client.get())).Manager();
    }
    void TearDown() override {
        DoneClientMapManager();
        m_manager.reset();
        m_primary.reset();
        m_connectionsOwner.reset();
        m_connections.reset();
        m_maps.reset();
        m_site.reset();
        m_client.reset();
        std::filesystem::remove_all(m_storeFolder);
    }
    void Connect() {
        m_primary = ConnectPrimaryTestSite(*m_connections, m_site->Addresses(), false);
        m_manager = InitClientMapManager(m_primary, m_storeFolder);
        ASSERT_NE(m_manager, nullptr);
    }
    // A map whose site node shows two pictures of the server's store.
    void AddPicturesMap() {
        IQZDataPtr root = TestMapNodeRecord("mntRoot", kPicturesRootID, "Root");
        IQZDataPtr site =
            AddTestMapChild(root, TestMapNodeRecord("mntSite", kPicturesSiteID, "Two pictures"));
        IQZDataPtr images = site->GetAsQZData("NodeData")->SetNewQZData("ImageIDs");
        images->SetNewQZData(GUIDToName(kPicture1));
        images->SetNewQZData(GUIDToName(kPicture2));
        m_maps->AddMap(TestMapRecord(kPicturesMapID, "Pictures", root));
        m_maps->AddItem(kPicturesMapID, kPicture1, "stImage", CreateQZData());
        m_maps->AddItem(kPicturesMapID, kPicture2, "stImage", CreateQZData());
    }
    std::vector<std::string> Commands() {
        std::vector<std::string> commands;
        for (const auto& request : m_maps->Requests())
            commands.push_back(request.Command);
        return commands;
    }
    std::vector<TQZCursor> Cursors() {
        std::lock_guard guard(m_cursorLock);
        return m_cursors;
    }

    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestSite> m_site;
    std::unique_ptr<TQZTestMapManager> m_maps;
    TQZTestAlarms m_alarms;
    std::optional<TQZConnectionManagerOwner> m_connectionsOwner;
    std::shared_ptr<TQZConnectionManager> m_connections;
    IQZSiteConnectionPtr m_primary;
    TQZClientMapManagerPtr m_manager;
    std::mutex m_cursorLock;
    std::vector<TQZCursor> m_cursors;
    std::optional<TQZScopedCursorSink> m_cursorSink;
    std::string m_storeFolder;
};

TEST_F(QZClientMapManagerTest, LoadsTheSiteMapsAndWritesNodesBackOnce) {
    AddTestSiteMap(*m_maps, m_site->SiteID());
    Connect();
    EXPECT_EQ(ClientMapManager(), m_manager);
    EXPECT_EQ(MapNodeManager(), std::static_pointer_cast<IQZMapNodeManager>(m_manager));
    ASSERT_EQ(m_manager->GetMapCount(), 1);
    TQZMapPtr map = m_manager->FindMap(kQZTestSiteMapID);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(m_manager->GetMap(0), map);
    EXPECT_EQ(m_manager->GetMap(1), nullptr);
    EXPECT_EQ(map->GetDisplayName(), "Test site map");

    // "GetMaps", then each of the four nodes without a metre position (the root, the location and the two
    // levels; the others stand on calibrated plans and carry theirs) written back once, in tree order, with
    // the record under "UpDateData".
    const auto requests = m_maps->Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].Command, "GetMaps");
    for (int32_t n = 0; n < 4; ++n) {
        const auto& request = requests[size_t(n) + 1];
        EXPECT_EQ(request.Command, "UpdateNode");
        EXPECT_EQ(request.Data->GetGUIDOrNull("MapID"), kQZTestSiteMapID);
        const TGUID nodeID = request.Data->GetGUIDOrNull("NodeID");
        EXPECT_EQ(request.Data->GetAsQZData("UpDateData")->GetAsQZData("NodeData")->GetGUIDOrNull("ID"),
                  nodeID);
    }
    EXPECT_EQ(requests[1].Data->GetGUIDOrNull("NodeID"), TestSiteMapNodeID(0));
    // Loading again replaces the map; every request runs under the hourglass, the default cursor after it.
    {
        std::lock_guard guard(m_cursorLock);
        m_cursors.clear();
    }
    m_maps->ClearRequests();
    EXPECT_TRUE(m_manager->LoadMaps());
    EXPECT_EQ(m_maps->Requests().size(), 5u);
    EXPECT_NE(m_manager->FindMap(kQZTestSiteMapID), map);
    EXPECT_EQ(map->GetRoot()->GetMap(), nullptr);
    map = m_manager->FindMap(kQZTestSiteMapID);
    const std::vector<TQZCursor> cursors = Cursors();
    ASSERT_EQ(cursors.size(), 10u);
    for (size_t i = 0; i < cursors.size(); ++i)
        EXPECT_EQ(cursors[i], i % 2 == 0 ? crHourGlass : crDefault) << i;

    // Only the radar of the site's detectors can be placed on maps.
    GetSiteComponentAs<TQZClientAlarmManager>(m_primary, "AlarmManager")->LoadDetectors(false);
    EXPECT_EQ(m_manager->GetMapDetectorIDs(), std::vector<TGUID>{kQZTestRadarDetectorID});

    // Disconnecting drops the maps and detaches them.
    DoneClientMapManager();
    EXPECT_EQ(ClientMapManager(), nullptr);
    EXPECT_EQ(MapNodeManager(), nullptr);
    EXPECT_EQ(m_manager->GetMapCount(), 0);
    EXPECT_EQ(map->GetRoot()->GetMap(), nullptr);
}

// The test server seeds its map as a client writes it: each node record the client writes back after loading
// (camera, floor and detector kinds installed) is the seeded one byte for byte, every key present and in
// order. Only a camera's display name is the client's own (its camera's name, not the stored one).
TEST_F(QZClientMapManagerTest, TheSeededNodesAreWrittenBackExactlyAsSeeded) {
    m_installs.Add(InstallMapNodeCamera());
    m_installs.Add(InstallMapNodeFloor());
    m_installs.Add(InstallMapNodeDetector());
    AddTestSiteMap(*m_maps, m_site->SiteID());
    std::map<std::string, IQZDataPtr> seeded;
    for (int32_t n = 0; n < 9; ++n)
        seeded[GUIDToName(TestSiteMapNodeID(n))] =
            m_maps->NodeRecord(kQZTestSiteMapID, TestSiteMapNodeID(n))->GetAsQZData("NodeData");
    Connect();
    // The nodes on calibrated plans carry their metre positions and are not written back.
    const auto written = m_maps->Requests("UpdateNode");
    ASSERT_EQ(written.size(), 4u);
    for (const auto& request : written) {
        const TGUID nodeID = request.Data->GetGUIDOrNull("NodeID");
        SCOPED_TRACE(GUIDToName(nodeID));
        ASSERT_TRUE(seeded.count(GUIDToName(nodeID)));
        const IQZDataPtr expected = seeded[GUIDToName(nodeID)];
        const IQZDataPtr actual = request.Data->GetAsQZData("UpDateData")->GetAsQZData("NodeData");
        if (expected->GetString("Type", "") == "mntCamera")
            actual->SetString("DisplayName", expected->GetString("DisplayName", ""));
        std::string expectedOutline, actualOutline;
        Outline(expected, "", expectedOutline);
        Outline(actual, "", actualOutline);
        EXPECT_EQ(actualOutline, expectedOutline);
        EXPECT_EQ(actual->SaveToBytes(), expected->SaveToBytes());
    }
    // The keys a sparse record lacked are there in the order the client writes them.
    const IQZDataPtr camera = seeded[GUIDToName(TestSiteMapNodeID(5))];
    EXPECT_EQ(NamesIn(camera),
              (std::vector<std::string>{"Type", "DisplayName", "Position", "Rotation", "Scaling",
                                        "PositionMeter", "ID", "ImageIDs", "MeshID", "CameraData"}));
    EXPECT_EQ(NamesIn(camera->GetAsQZData("CameraData")),
              (std::vector<std::string>{"SiteID", "CameraID", "RealFov", "RenderFov", "Projection"}));
}

TEST_F(QZClientMapManagerTest, TheShellMakesTheManagerOnConnectAndReleasesItOnDisconnect) {
    AddTestSiteMap(*m_maps, m_site->SiteID());
    const size_t hooksBefore = SessionComponentHookCount();
    const std::type_info& findMapBefore = PaneMapServices().FindMap.target_type();
    // The dialogs the installer hands over reach every manager the hooks make, and through it its maps.
    const TQZMapDialogsPtr dialogs = std::make_shared<TQZMapDialogs>();
    const TQZUndoProc undo = InstallClientMapManager(dialogs);
    ASSERT_TRUE(undo);
    // A second install while the first is in force adds no second set of hooks.
    EXPECT_FALSE(InstallClientMapManager());
    EXPECT_EQ(SessionComponentHookCount(), hooksBefore + 1);
    TQZShellSessionServices services;
    // Without a primary site connection nothing is made.
    services.InitComponents();
    EXPECT_EQ(ClientMapManager(), nullptr);
    m_primary = ConnectPrimaryTestSite(*m_connections, m_site->Addresses(), false);
    services.InitComponents();
    TQZClientMapManagerPtr manager = ClientMapManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetMapCount(), 1);
    EXPECT_EQ(m_maps->Requests("GetMaps").size(), 1u);
    EXPECT_EQ(manager->GetMapDialogs(), dialogs);
    EXPECT_EQ(MapDialogsOf(IQZMapPtr(manager->GetMap(0))), dialogs);
    // A map given a record of its own keeps it.
    const TQZMapDialogsPtr own = std::make_shared<TQZMapDialogs>();
    manager->GetMap(0)->SetMapDialogs(own);
    EXPECT_EQ(MapDialogsOf(IQZMapPtr(manager->GetMap(0))), own);
    manager->GetMap(0)->SetMapDialogs(nullptr);
    // The panes find the map through the manager.
    ASSERT_TRUE(PaneMapServices().FindMap);
    EXPECT_EQ(PaneMapServices().FindMap(kQZTestSiteMapID),
              std::static_pointer_cast<IQZMap>(manager->GetMap(0)));
    EXPECT_EQ(PaneMapServices().FindMap(kPicturesMapID), nullptr);
    services.DoneComponents();
    EXPECT_EQ(PaneMapServices().FindMap(kQZTestSiteMapID), nullptr);
    EXPECT_EQ(ClientMapManager(), nullptr);
    EXPECT_EQ(manager->GetMapCount(), 0);
    // The install's way back takes the hooks and the lookup out; a later install puts them in again.
    undo();
    EXPECT_EQ(SessionComponentHookCount(), hooksBefore);
    EXPECT_TRUE(PaneMapServices().FindMap.target_type() == findMapBefore);
    const TQZUndoProc again = InstallClientMapManager();
    EXPECT_TRUE(again);
    EXPECT_EQ(SessionComponentHookCount(), hooksBefore + 1);
    again();
}

TEST_F(QZClientMapManagerTest, TheSaveThreadSavesEveryTwoMinutesAndOnceMoreAtDisconnect) {
    m_primary = ConnectPrimaryTestSite(*m_connections, m_site->Addresses(), false);
    auto clock = std::make_shared<TQZManualClock>();
    auto manager = CreateSiteComponent<TQZClientMapManager>(m_primary, m_storeFolder, clock);
    // No maps: no save thread.
    EXPECT_TRUE(manager->LoadMaps());
    EXPECT_FALSE(manager->HasSaveThread());
    AddTestSiteMap(*m_maps, m_site->SiteID());
    TQZTestInstalls installs;
    installs.Keep(&MapNodeManager, &SetMapNodeManager);
    SetMapNodeManager(manager);
    EXPECT_TRUE(manager->LoadMaps());
    ASSERT_TRUE(manager->HasSaveThread());
    ASSERT_TRUE(clock->WaitForSleepCount(1));
    clock->Advance(kQZMapStoreSaveIntervalMs - 1);
    ASSERT_TRUE(clock->WaitForSleepCount(2));
    EXPECT_EQ(manager->GetSaveStoreCount(), 0);
    clock->Advance(1);
    ASSERT_TRUE(clock->WaitForSleepCount(3));
    EXPECT_EQ(manager->GetSaveStoreCount(), 1);
    // A second load keeps the thread.
    EXPECT_TRUE(manager->LoadMaps());
    clock->Advance(kQZMapStoreSaveIntervalMs);
    ASSERT_TRUE(clock->WaitForSleepCount(4));
    EXPECT_EQ(manager->GetSaveStoreCount(), 2);
    manager->SiteDisconnecting();
    EXPECT_FALSE(manager->HasSaveThread());
    EXPECT_EQ(manager->GetSaveStoreCount(), 3);
}

TEST_F(QZClientMapManagerTest, WithoutTheViewRightNoMapsAreAsked) {
    AddTestSiteMap(*m_maps, m_site->SiteID());
    m_site->Security().SetRoleRights(kQZTestAdminRoleID, {"AllAccess/Security/Users/View"}, {});
    Connect();
    EXPECT_EQ(m_manager->GetMapCount(), 0);
    EXPECT_TRUE(m_maps->Requests().empty());
}

TEST_F(QZClientMapManagerTest, NodeChangesReachTheServer) {
    AddPicturesMap();
    Connect();
    TQZMapPtr map = m_manager->FindMap(kPicturesMapID);
    ASSERT_NE(map, nullptr);
    m_maps->ClearRequests();

    // A node added in the tree: "AddNode" with a new ID, the node reloaded from the reply.
    TQZMapNodePtr site = map->GetRoot()->FindMapNode(kPicturesSiteID);
    TQZMapNodePtr added = CreateMapNodeSite(map, D3DXVECTOR3{5, 0, 5}, GUID_NULL, "Annex");
    site->AddChild(added, true);
    auto adds = m_maps->Requests("AddNode");
    ASSERT_EQ(adds.size(), 1u);
    const TGUID newID = adds[0].Data->GetGUIDOrNull("ID");
    EXPECT_FALSE(IsNullGUID(newID));
    EXPECT_EQ(adds[0].Data->GetGUIDOrNull("MapID"), kPicturesMapID);
    EXPECT_EQ(adds[0].Data->GetGUIDOrNull("ParentID"), kPicturesSiteID);
    EXPECT_EQ(adds[0].Data->GetAsQZData("CreateData")->GetAsQZData("NodeData")->GetString("DisplayName", ""),
              "Annex");
    EXPECT_EQ(added->GetID(), newID);
    ASSERT_NE(m_maps->NodeRecord(kPicturesMapID, newID), nullptr);

    // A node with two pictures removed: "RemoveNode", then one "DeleteItemFromStore" per picture.
    m_maps->ClearRequests();
    map->GetRoot()->RemoveChild(site, true);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"RemoveNode", "RemoveNode", "DeleteItemFromStore",
                                                    "DeleteItemFromStore"}));
    const auto deletes = m_maps->Requests("DeleteItemFromStore");
    EXPECT_EQ(deletes[0].Data->GetAsQZData("ItemIDs")->GetGUIDByIndex(0), kPicture1);
    EXPECT_EQ(deletes[1].Data->GetAsQZData("ItemIDs")->GetGUIDByIndex(0), kPicture2);
    EXPECT_EQ(deletes[1].Data->GetString("ItemType", ""), "stImage");
    EXPECT_EQ(m_maps->ItemCount(), 0);
    EXPECT_EQ(m_maps->NodeRecord(kPicturesMapID, kPicturesSiteID), nullptr);

    // A null item needs no request.
    m_maps->ClearRequests();
    EXPECT_TRUE(m_manager->DeleteItemsFromStore(kPicturesMapID, GUID_NULL, stImage));
    EXPECT_FALSE(m_manager->DeleteItemsFromStore(kPicturesMapID, kPicture1, stImage)); // already gone
    EXPECT_EQ(Commands(), std::vector<std::string>{"DeleteItemFromStore"});
}

TEST_F(QZClientMapManagerTest, MapsAreCreatedStoredAndDeleted) {
    Connect();
    EXPECT_EQ(m_manager->GetMapCount(), 0);
    IQZDataPtr mapData = CreateQZData();
    mapData->SetNewQZData("Config")->SetString("DisplayName", "New map");
    TQZMapPtr map = m_manager->CreateMap(mapData);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetRoot()->GetDisplayName(), "New map");
    EXPECT_EQ(m_manager->FindMap(map->GetMapID()), map);
    EXPECT_TRUE(m_manager->UpdateMaps(map));
    IQZDataPtr stored = m_maps->MapRecord(map->GetMapID());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetAsQZData("Nodes")->GetAsQZData("NodeData")->GetString("Type", ""), "mntRoot");

    // A failing delete still drops the map here.
    m_maps->SetFailCommand("DeleteMaps", true);
    EXPECT_FALSE(m_manager->DeleteMaps(map));
    EXPECT_EQ(m_manager->GetMapCount(), 0);
    EXPECT_EQ(map->GetRoot()->GetMap(), nullptr);
    m_maps->SetFailCommand("DeleteMaps", false);

    // Failures are false or nil, and the cursor comes back every time.
    m_maps->SetFailCommand("CreateMap", true);
    {
        std::lock_guard guard(m_cursorLock);
        m_cursors.clear();
    }
    EXPECT_EQ(m_manager->CreateMap(mapData), nullptr);
    EXPECT_EQ(Cursors(), (std::vector<TQZCursor>{crHourGlass, crDefault}));
    m_maps->SetFailCommand("GetMaps", true);
    EXPECT_FALSE(m_manager->LoadMaps());
    EXPECT_EQ(m_manager->GetMapCount(), 0);
}

TEST_F(QZClientMapManagerTest, ModelThumbnailsFollowTheServerAndSurviveInTheirFile) {
    m_maps->AddThumbnail(kThumbA, Thumbnail("mstCamera", "Dome", 'a'));
    m_maps->AddThumbnail(kThumbB, Thumbnail("mstCamera", "Box", 'b'));
    m_maps->AddThumbnail(kThumbC, Thumbnail("mstSite", "Hall", 'c'));
    Connect();
    std::vector<IQZDataPtr> asked;
    auto ask = [&](const TGUID& mapID, TQZMapMeshType category) {
        std::vector<IQZThumbnailDataPtr> thumbnails;
        EXPECT_TRUE(m_manager->GetModelThumbnails(mapID, category, thumbnails));
        asked.push_back(m_maps->Requests("GetModelThumbnails").back().Data);
        return NamesOf(thumbnails);
    };
    // Nothing cached yet: no "ItemsInCache" at all.
    EXPECT_EQ(ask(kPicturesMapID, mstCamera), (std::vector<std::string>{"Dome:a", "Box:b"}));
    EXPECT_EQ(asked[0]->GetString("Category", ""), "mstCamera");
    EXPECT_FALSE(asked[0]->Exists("ItemsInCache"));

    // The server drops one and changes the other: the cache follows; another category adds to the list.
    m_maps->RemoveThumbnail(kThumbA);
    m_maps->AddThumbnail(kThumbB, Thumbnail("mstCamera", "Box 2", 'B'));
    EXPECT_EQ(ask(kPicturesMapID, mstCamera), (std::vector<std::string>{"Box 2:B"}));
    IQZDataPtr cached = asked[1]->GetAsQZData("ItemsInCache");
    ASSERT_EQ(cached->GetCount(), 2);
    EXPECT_EQ(cached->GetName(0), GUIDToName(kThumbA));
    EXPECT_EQ(cached->GetQZDataByIndex(1)->GetRawDataSize("Hash"), 20);
    EXPECT_EQ(ask(kPicturesMapID, mstSite), (std::vector<std::string>{"Box 2:B", "Hall:c"}));
    // Another map has its own (empty) cache.
    ask(kOtherMapID, mstSite);
    EXPECT_FALSE(asked.back()->Exists("ItemsInCache"));

    // A manager made later reads the cache back from "ThumbnailStore.qze".
    ASSERT_TRUE(std::filesystem::exists(m_storeFolder + kQZThumbnailStoreFile));
    TQZClientMapManager reread(m_primary, m_storeFolder);
    EXPECT_EQ(NamesOf(reread.CachedThumbnails(kPicturesMapID)),
              (std::vector<std::string>{"Box 2:B", "Hall:c"}));
    EXPECT_EQ(NamesOf(reread.CachedThumbnails(kOtherMapID)), (std::vector<std::string>{"Hall:c"}));

    // A failed call leaves the cache; a damaged file counts as an empty cache.
    m_maps->SetFailCommand("GetModelThumbnails", true);
    std::vector<IQZThumbnailDataPtr> none;
    EXPECT_FALSE(m_manager->GetModelThumbnails(kPicturesMapID, mstCamera, none));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(m_manager->CachedThumbnails(kPicturesMapID).size(), 2u);
    std::ofstream(m_storeFolder + kQZThumbnailStoreFile, std::ios::binary | std::ios::trunc) << "not a cache";
    TQZClientMapManager damaged(m_primary, m_storeFolder);
    EXPECT_TRUE(damaged.CachedThumbnails(kPicturesMapID).empty());
}

TEST_F(QZClientMapManagerTest, TheTestModelsComeWithThumbnails) {
    AddTestModels(*m_maps);
    Connect();
    std::vector<IQZThumbnailDataPtr> cameras;
    ASSERT_TRUE(m_manager->GetModelThumbnails(kPicturesMapID, mstCamera, cameras));
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0]->GetDisplayName(), "Box camera");
    EXPECT_FALSE(cameras[0]->GetIsPTZ());
    EXPECT_TRUE(cameras[1]->GetIsPTZ());
    EXPECT_EQ(cameras[1]->GetCategory(), mstCamera);
    ASSERT_NE(cameras[1]->GetThumbnail(), nullptr);
    // The thumbnail's hash is the model item's, as "GetMaps" lists it.
    IQZDataPtr item = m_maps->ItemData(GUID_NULL, TestModelID(3));
    ASSERT_NE(item, nullptr);
    TQZMapHash itemHash{};
    item->ReadRawData("Hash", itemHash.data(), 20);
    EXPECT_EQ(cameras[1]->GetHash(), itemHash);
    IQZDataPtr mesh = item->GetAsQZData("ModelData")->GetAsQZData("Model");
    std::string text(size_t(mesh->GetRawDataSize("Data")), '\0');
    mesh->ReadRawData("Data", text.data(), int32_t(text.size()));
    EXPECT_EQ(text.rfind("xof 0303txt 0032", 0), 0u);
    EXPECT_EQ(item->GetString("Type", ""), "stModel");
}

} // namespace

TEST_F(QZClientMapManagerTest, StoreItemsTravelBetweenTheServerAndTheLocalStore) {
    AddPicturesMap();
    Connect();
    m_maps->ClearRequests();
    const IQZMapStoreItemPtr model = ModelItem(0x11);
    ASSERT_NE(model, nullptr);

    TGUID id;
    ASSERT_TRUE(m_manager->StoreItem(kPicturesMapID, RendererOf(model), id, stModel));
    ASSERT_FALSE(IsNullGUID(id));
    auto stored = m_maps->Requests("SetItemToStore");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(NamesIn(stored[0].Data),
              (std::vector<std::string>{"MapID", "ItemID", "ItemType", "ItemDatas"}));
    EXPECT_EQ(stored[0].Data->GetGUIDOrNull("ItemID"), id);
    EXPECT_EQ(stored[0].Data->GetString("ItemType", ""), "stModel");
    EXPECT_EQ(stored[0].Data->GetAsQZData("ItemDatas")->GetCount(), 1);
    EXPECT_EQ(m_manager->FindLocalItem(kPicturesMapID, id), model);
    EXPECT_NE(m_maps->ItemData(kPicturesMapID, id), nullptr);

    // Fetched back; an ID the server does not know gives no item but true.
    IQZMapStoreItemPtr fetched;
    ASSERT_TRUE(m_manager->GetItemsFromStore(kPicturesMapID, id, fetched, stModel));
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(fetched->GetItemType(), stModel);
    EXPECT_EQ(fetched->GetHash(), model->GetHash());
    auto asked = m_maps->Requests("GetItemFromStore");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(NamesIn(asked[0].Data), (std::vector<std::string>{"MapID", "ItemType", "ItemIDs"}));
    EXPECT_TRUE(m_manager->GetItemsFromStore(kPicturesMapID, CreateNewGUID(), fetched, stModel));
    EXPECT_EQ(fetched, nullptr);

    // Updated: the new item is kept and marked for writing; an unknown ID is false; nothing to send is true.
    const IQZMapStoreItemPtr changed = ModelItem(0x22);
    EXPECT_FALSE(changed->GetNeedsWrite());
    EXPECT_TRUE(m_manager->UpdateItemsInStore(kPicturesMapID, id, stModel, RendererOf(changed)));
    auto updated = m_maps->Requests("UpdateItemFromStore");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(NamesIn(updated[0].Data->GetAsQZData("ItemDatas")), std::vector<std::string>{GUIDToName(id)});
    EXPECT_EQ(m_manager->FindLocalItem(kPicturesMapID, id), changed);
    EXPECT_TRUE(changed->GetNeedsWrite());
    EXPECT_FALSE(
        m_manager->UpdateItemsInStore(kPicturesMapID, CreateNewGUID(), stModel, RendererOf(changed)));
    EXPECT_TRUE(m_manager->UpdateItemsInStore(kPicturesMapID, id, stModel, nullptr));
    EXPECT_EQ(m_maps->Requests("UpdateItemFromStore").size(), 2u);

    // A renderer without an item: the null ID and true, no request.
    TGUID none = id;
    EXPECT_TRUE(m_manager->StoreItem(kPicturesMapID, RendererOf(nullptr), none, stModel));
    EXPECT_TRUE(IsNullGUID(none));
    // A reply without IDs: the null ID and true, nothing kept.
    IQZDataPtr noIDs = CreateQZData();
    noIDs->SetNewQZData("ItemIDs");
    m_maps->SetProcedureReply("SetItemToStore", noIDs);
    none = id;
    EXPECT_TRUE(m_manager->StoreItem(kPicturesMapID, RendererOf(ModelItem(0x33)), none, stModel));
    EXPECT_TRUE(IsNullGUID(none));
    EXPECT_EQ(m_manager->FindLocalItem(kPicturesMapID, TGUID{}), nullptr);
    m_maps->SetProcedureReply("SetItemToStore", nullptr);
    // A failure: false and the null ID, the cursor restored.
    m_maps->SetFailCommand("SetItemToStore", true);
    none = id;
    EXPECT_FALSE(m_manager->StoreItem(kPicturesMapID, RendererOf(ModelItem(0x44)), none, stModel));
    EXPECT_TRUE(IsNullGUID(none));
    ASSERT_FALSE(Cursors().empty());
    EXPECT_EQ(Cursors().back(), crDefault);
    EXPECT_EQ(m_maps->Requests("SetItemToStore").size(), 3u);
}

TEST_F(QZClientMapManagerTest, ADeletedPictureLeavesTheLocalStoreAndModelsStay) {
    AddPicturesMap();
    Connect();
    const IQZMapStoreItemPtr picture = ModelItem(0x01);
    m_manager->ItemStore()->RegisterRenderer(kPicturesMapID, kPicture1, RendererOf(picture));
    ASSERT_EQ(m_manager->FindLocalItem(kPicturesMapID, kPicture1), picture);
    EXPECT_TRUE(m_manager->DeleteItemsFromStore(kPicturesMapID, kPicture1, stImage));
    EXPECT_EQ(m_manager->FindLocalItem(kPicturesMapID, kPicture1), nullptr);

    // A model deleted on the server stays in the local store; a refused delete keeps the item.
    const TGUID modelID = CreateNewGUID();
    m_maps->AddItem(TGUID{}, modelID, "stModel", CreateQZData());
    m_manager->ItemStore()->RegisterRenderer(kPicturesMapID, modelID, RendererOf(ModelItem(0x02)));
    EXPECT_TRUE(m_manager->DeleteItemsFromStore(kPicturesMapID, modelID, stModel));
    EXPECT_NE(m_manager->FindLocalItem(kPicturesMapID, modelID), nullptr);
    m_manager->ItemStore()->RegisterRenderer(kPicturesMapID, kPicture2, RendererOf(ModelItem(0x03)));
    m_maps->SetFailCommand("DeleteItemFromStore", true);
    EXPECT_FALSE(m_manager->DeleteItemsFromStore(kPicturesMapID, kPicture2, stImage));
    EXPECT_NE(m_manager->FindLocalItem(kPicturesMapID, kPicture2), nullptr);
}

TEST_F(QZClientMapManagerTest, LocalItemsUsesHashesAndTheRendererManager) {
    AddPicturesMap();
    Connect();
    EXPECT_EQ(MapItemRendererManager(), std::static_pointer_cast<IQZMapItemRendererManager>(m_manager));
    m_maps->ClearRequests();

    const IQZMapStoreItemPtr model = ModelItem(0x05);
    const IQZMapStoreItemRendererPtr renderer = RendererOf(model);
    TGUID local;
    ASSERT_TRUE(m_manager->AddLocalItem(kPicturesMapID, renderer, local));
    EXPECT_FALSE(IsNullGUID(local));
    EXPECT_EQ(m_manager->FindLocalItem(kPicturesMapID, local), model);
    EXPECT_TRUE(m_maps->Requests().empty());

    // Users per device.
    EXPECT_EQ(m_manager->AcquireItem(kPicturesMapID, local, nullptr), 1);
    EXPECT_EQ(m_manager->AcquireItem(kPicturesMapID, local, nullptr), 2);
    EXPECT_EQ(m_manager->ReleaseItem(kPicturesMapID, local, nullptr), 1);
    EXPECT_EQ(m_manager->ReleaseItem(kPicturesMapID, local, nullptr), 0);
    EXPECT_EQ(m_manager->ReleaseItem(kPicturesMapID, local, nullptr), 0);
    EXPECT_EQ(m_manager->ReleaseItem(kPicturesMapID, CreateNewGUID(), nullptr), 0);

    // The registered renderer is served and real; unloading drops the renderer, not the item.
    IQZMapStoreItemRendererPtr served;
    ASSERT_TRUE(m_manager->GetItemRenderer(kPicturesMapID, local, true, served, stModel, nullptr));
    EXPECT_EQ(served, renderer);
    EXPECT_TRUE(m_manager->IsItemLoaded(served));
    m_manager->UnloadItem(kPicturesMapID, local);
    EXPECT_EQ(m_manager->FindLocalItem(kPicturesMapID, local), model);

    // A changed item: only a 20-byte hash is taken.
    TQZMapHash hash{};
    hash.fill(0x05);
    m_manager->ItemChanged(kPicturesMapID, local, hash.data(), 19);
    EXPECT_EQ(model->GetState(), sisHashOnly);
    hash.fill(0x06);
    m_manager->ItemChanged(kPicturesMapID, local, hash.data(), int32_t(hash.size()));
    EXPECT_EQ(model->GetState(), sisOutdated);
    hash.fill(0x05);
    m_manager->ItemChanged(kPicturesMapID, local, hash.data(), int32_t(hash.size()));
    EXPECT_EQ(model->GetState(), sisConfirmed);

    EXPECT_TRUE(m_manager->RemoveLocalItem(kPicturesMapID, local));
    EXPECT_EQ(m_manager->FindLocalItem(kPicturesMapID, local), nullptr);
    EXPECT_TRUE(m_maps->Requests().empty());
}

TEST_F(QZClientMapManagerTest, LoadingMapsComparesTheServerHashesAndDisconnectSavesTheStore) {
    AddPicturesMap();
    Connect();
    // kPicture1's server hash is 20 zero bytes.
    const IQZMapStoreItemPtr same = ModelItem(0x00);
    const IQZMapStoreItemPtr other = ModelItem(0x07);
    other->SetNeedsWrite();
    m_manager->ItemStore()->RegisterRenderer(kPicturesMapID, kPicture1, RendererOf(same));
    m_manager->ItemStore()->RegisterRenderer(kPicturesMapID, kPicture2, RendererOf(other));
    ASSERT_TRUE(m_manager->LoadMaps());
    EXPECT_EQ(same->GetState(), sisConfirmed);
    EXPECT_EQ(other->GetState(), sisOutdated);

    const std::string index = m_storeFolder + "HashTable.qze";
    std::filesystem::remove(index);
    m_manager->SaveStore();
    EXPECT_TRUE(std::filesystem::exists(index));
    EXPECT_TRUE(
        std::filesystem::exists(TQZMapImageStore::ItemFileName(m_storeFolder, kPicturesMapID, kPicture2)));
    std::filesystem::remove(index);
    DoneClientMapManager();
    EXPECT_TRUE(std::filesystem::exists(index));
    EXPECT_EQ(m_manager->ItemStore(), nullptr);
    EXPECT_EQ(MapItemRendererManager(), nullptr);

    // A new manager reads the index back.
    m_manager = InitClientMapManager(m_primary, m_storeFolder);
    ASSERT_NE(m_manager, nullptr);
    const IQZMapStoreItemPtr reread = m_manager->FindLocalItem(kPicturesMapID, kPicture2);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->GetHash(), other->GetHash());
}

TEST_F(QZClientMapManagerTest, TheStoresLoaderFetchesMissingItemsThroughTheManager) {
    AddPicturesMap();
    Connect();
    const IQZMapStoreItemPtr model = ModelItem(0x09);
    IQZDataPtr tree = CreateQZData();
    model->SaveToQZData(tree);
    const TGUID modelID = CreateNewGUID();
    m_maps->AddItem(TGUID{}, modelID, "stModel", tree);
    m_maps->ClearRequests();

    IQZMapStoreItemRendererPtr renderer;
    ASSERT_TRUE(m_manager->GetItemRenderer(kPicturesMapID, modelID, true, renderer, stModel, nullptr));
    ASSERT_NE(renderer, nullptr);
    EXPECT_FALSE(m_manager->IsItemLoaded(renderer));
    IQZMapStoreItemPtr fetched;
    qztest::WaitUntil([&] {
        if (m_manager->ItemStore()->LoaderIdle()) fetched = m_manager->FindLocalItem(kPicturesMapID, modelID);
        return fetched != nullptr;
    });
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(fetched->GetHash(), model->GetHash());
    auto asked = m_maps->Requests("GetItemFromStore");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Data->GetString("ItemType", ""), "stModel");
    EXPECT_EQ(Cursors().back(), crDefault);
}

} // namespace QZClientMapManager_test
