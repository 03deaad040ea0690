// The test server's "MapManager" procedures as a client calls them over its site connection: maps, nodes and
// store items kept in memory, the hash tables of "GetMaps", changed items told to the map's sessions, model
// thumbnails against the client's cache, and a failing procedure.
#include "testserver/QZTestMapManager.h"

#include <optional>
#include <algorithm>
#include <mutex>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/comm/CommTestUtils.h"

namespace QZTestMapManager_test {
namespace {

// Fixed IDs for the whole file. kThumbGone is never added to the server, and kNewNodeID serves a
// second time as the ID of a thumbnail in another category.
const TGUID kMapID = NameToGUID("{7A7A1001-0000-4000-8000-000000000001}");
const TGUID kRootID = NameToGUID("{7A7A1002-0000-4000-8000-000000000001}");
const TGUID kSiteNodeID = NameToGUID("{7A7A1002-0000-4000-8000-000000000002}");
const TGUID kNewNodeID = NameToGUID("{7A7A1002-0000-4000-8000-000000000003}");
const TGUID kImageID = NameToGUID("{1E1E1001-0000-4000-8000-000000000001}");
const TGUID kModelID = NameToGUID("{1E1E1002-0000-4000-8000-000000000001}");
const TGUID kThumbA = NameToGUID("{7B7B0001-0000-4000-8000-000000000001}");
const TGUID kThumbB = NameToGUID("{7B7B0002-0000-4000-8000-000000000001}");
const TGUID kThumbGone = NameToGUID("{7B7B0003-0000-4000-8000-000000000001}");

// A store item as the tests need it: the hash goes in as raw bytes with its explicit length, and
// the width tells one version of an item from the next, as with 3100 and later 1700.
IQZDataPtr Item(const std::string& hash, int32_t width) {
    IQZDataPtr item = CreateQZData();
    item->SetRawDataFromBuffer("Hash", hash.data(), int32_t(hash.size()));
    item->SetInteger("Width", width);
    return item;
}

// The string is sized from the stored length before it is filled, so a comparison covers the
// length as well as the bytes.
std::string HashOf(const IQZDataPtr& item) {
    std::string hash(size_t(item->GetRawDataSize("Hash")), '\0');
    item->ReadRawData("Hash", hash.data(), int32_t(hash.size()));
    return hash;
}

// The list's order is kept, so comparing with a vector also checks the order of the IDs.
std::vector<TGUID> GUIDs(const IQZDataPtr& list) {
    std::vector<TGUID> ids;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        ids.push_back(list->GetGUIDByIndex(i));
    return ids;
}

// Each test gets its own running site, one map with a root and a child node, and a client
// connected to it. Procedures are called through that connection, while m_maps gives direct access
// to what the server has stored, so a test can change one side and check the other.
class QZTestMapManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterSiteComponents();
        m_site = std::make_unique<TQZTestSite>();
        m_site->Start();
        m_maps = std::make_unique<TQZTestMapManager>(*m_site);
        // The map is stored before the client connects, so it is there for the first call of any
        // test.
        IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "Locations");
        AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteNodeID, "Yard"));
        m_maps->AddMap(TestMapRecord(kMapID, "Yard map", root));
        // The manager works with a raw pointer to m_client, which therefore has to outlive it. The
        // owner and the shared pointer both refer to the same manager, so both are let go in
        // TearDown.
        m_connections =
            m_connectionsOwner.emplace(std::make_shared<TQZConnectionManager>(m_client.get())).Manager();
        m_primary = ConnectPrimaryTestSite(*m_connections, m_site->Addresses(), false);
    }
    // The order runs against the dependencies: session and connection go before the manager they
    // came from, m_maps before the site it was built on, and the client last. Resetting m_session
    // does no harm in tests that never opened one.
    void TearDown() override {
        m_session.reset();
        m_primary.reset();
        m_connectionsOwner.reset();
        m_connections.reset();
        m_maps.reset();
        m_site.reset();
        m_client.reset();
    }
    // A failure in the server's procedure comes back over the connection as an exception, which
    // the tests expect as std::exception.
    IQZDataPtr Call(const std::string& procName, const IQZDataPtr& data) {
        return m_primary->CallComponentProc("MapManager", procName, data, 30);
    }

    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestSite> m_site;
    std::unique_ptr<TQZTestMapManager> m_maps;
    std::optional<TQZConnectionManagerOwner> m_connectionsOwner;
    std::shared_ptr<TQZConnectionManager> m_connections;
    IQZSiteConnectionPtr m_primary;
    IQZSessionPtr m_session;
};

TEST_F(QZTestMapManagerTest, NodesAreAddedUpdatedAndRemovedInTheStoredTree) {
    IQZDataPtr add = CreateQZData();
    // The client chooses the new node's ID, and the reply must carry the same one.
    add->SetGUID("ID", kNewNodeID);
    add->SetGUID("MapID", kMapID);
    add->SetGUID("ParentID", kSiteNodeID);
    IQZDataPtr created = add->SetNewQZData("CreateData")->SetNewQZData("NodeData");
    created->SetString("Type", "mntCamera");
    created->SetString("DisplayName", "Gate");
    IQZDataPtr reply = Call("AddNode", add);
    EXPECT_EQ(reply->GetGUIDOrNull("ID"), kNewNodeID);
    EXPECT_EQ(reply->GetString("DisplayName", ""), "Gate");
    // Read from the server's store and not from the reply: the parent had no children before, so a
    // count of 1 is the new node.
    IQZDataPtr site = m_maps->NodeRecord(kMapID, kSiteNodeID);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->GetAsQZData("Nodes")->GetCount(), 1);

    IQZDataPtr update = CreateQZData();
    update->SetGUID("MapID", kMapID);
    update->SetGUID("NodeID", kNewNodeID);
    // The key is written "UpDateData" in the request and again where the recorded call is read;
    // another spelling would be another item.
    update->SetNewQZData("UpDateData")->SetNewQZData("NodeData")->SetString("DisplayName", "North gate");
    reply = Call("UpdateNode", update);
    EXPECT_EQ(reply->GetString("DisplayName", ""), "North gate");
    EXPECT_EQ(reply->GetGUIDOrNull("ID"), kNewNodeID);
    EXPECT_EQ(m_maps->NodeRecord(kMapID, kNewNodeID)->GetAsQZData("NodeData")->GetString("DisplayName", ""),
              "North gate");

    IQZDataPtr remove = CreateQZData();
    remove->SetGUID("MapID", kMapID);
    remove->SetGUID("NodeID", kNewNodeID);
    Call("RemoveNode", remove);
    EXPECT_EQ(m_maps->NodeRecord(kMapID, kNewNodeID), nullptr);
    // A node or map the server does not know is an error.
    EXPECT_THROW(Call("RemoveNode", remove), std::exception);
    // A node's ID is put where the map's ID belongs: a valid GUID that names no map.
    remove->SetGUID("MapID", kRootID);
    EXPECT_THROW(Call("UpdateNode", remove), std::exception);

    const auto calls = m_maps->Requests();
    // Add, update, remove, the repeated remove and the update with the unknown map make five, so
    // calls that fail are recorded as well.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].Command, "AddNode");
    EXPECT_EQ(calls[0].Server, -1);
    EXPECT_EQ(calls[1].Data->GetAsQZData("UpDateData")->GetAsQZData("NodeData")->GetString("DisplayName", ""),
              "North gate");
}

TEST_F(QZTestMapManagerTest, MapsAndItemsWithTheirHashTables) {
    // Each hash is 20 bytes of one letter, so a hash that lands in the wrong table is recognised
    // at once.
    const std::string imageHash(20, 'i');
    const std::string modelHash(20, 'm');
    IQZDataPtr set = CreateQZData();
    set->SetGUID("MapID", kMapID);
    set->SetGUID("ItemID", kImageID);
    set->SetString("ItemType", "stImage");
    // Here the item's data is an entry in a list, with its ID given apart as "ItemID".
    // "UpdateItemFromStore" below keys the data by the item's ID instead.
    set->SetNewQZData("ItemDatas")->AddQZData(Item(imageHash, 3100));
    EXPECT_EQ(GUIDs(Call("SetItemToStore", set)->GetAsQZData("ItemIDs")), std::vector<TGUID>{kImageID});
    // The model is stored under a null map ID, so it belongs to no map. It shows up in the reply's
    // common "ModelHashTable", not in a map's own table, and outlives the deletion of the map.
    m_maps->AddItem(TGUID{}, kModelID, "stModel", Item(modelHash, 1));

    IQZDataPtr maps = Call("GetMaps", CreateQZData());
    EXPECT_EQ(HashOf(maps->GetAsQZData("ModelHashTable")->GetAsQZData(GUIDToName(kModelID))), modelHash);
    ASSERT_EQ(maps->GetAsQZData("Maps")->GetCount(), 1);
    IQZDataPtr map = maps->GetAsQZData("Maps")->GetQZDataByIndex(0);
    EXPECT_EQ(map->GetAsQZData("Config")->GetString("DisplayName", ""), "Yard map");
    EXPECT_EQ(map->GetAsQZData("Nodes")->GetAsQZData("NodeData")->GetGUIDOrNull("ID"), kRootID);
    IQZDataPtr images = map->GetAsQZData("ImageHashTable");
    // A count of 1 shows that the model stayed out of the map's table; the entry's name is the
    // item's ID.
    ASSERT_EQ(images->GetCount(), 1);
    EXPECT_EQ(images->GetName(0), GUIDToName(kImageID));
    EXPECT_EQ(HashOf(images->GetQZDataByIndex(0)), imageHash);

    // An item change reaches the map's sessions with the new hash.
    std::mutex lock;
    // The handler appends to this list while the test waits for it, so both take the lock.
    std::vector<std::pair<std::string, IQZDataPtr>> events;
    TQZSessionHandlers handlers;
    handlers.OnDatagram = [&](const IQZDatagramPtr& datagram) {
        std::lock_guard guard(lock);
        events.emplace_back(datagram->GetCommand(), datagram->GetData());
    };
    m_session = m_connections->CreateServerSession(m_site->SiteID(), m_site->ServerID(1), "MapManager",
                                                   "Test", handlers);
    ASSERT_NE(m_session, nullptr);
    IQZDataPtr open = CreateQZData();
    open->SetGUID("MapID", kMapID);
    // This request ties the session to the map. It has to come before the update, or the change
    // would have no session to go to.
    m_session->SendRequest("MapCreateSession", open, 30);
    // Prepared now but sent after the update, to read back the width that replaced 3100.
    IQZDataPtr get = CreateQZData();
    get->SetGUID("MapID", kMapID);
    get->SetString("ItemType", "stImage");
    get->SetNewQZData("ItemIDs")->AddGUID(kImageID);
    IQZDataPtr update = CreateQZData();
    update->SetGUID("MapID", kMapID);
    update->SetString("ItemType", "stImage");
    const std::string newHash(20, 'n');
    update->SetNewQZData("ItemDatas")->SetQZData(GUIDToName(kImageID), Item(newHash, 1700));
    EXPECT_EQ(GUIDs(Call("UpdateItemFromStore", update)->GetAsQZData("Successes")),
              std::vector<TGUID>{kImageID});
    // The datagram isn't part of the update's reply, so it may come later. The assertion ends the
    // test on a timeout, before events[0] is read from an empty list.
    ASSERT_TRUE(qztest::WaitUntil([&] {
        std::lock_guard guard(lock);
        return !events.empty();
    }));
    EXPECT_EQ(events[0].first, "ImageChange");
    EXPECT_EQ(HashOf(events[0].second->GetAsQZData(GUIDToName(kImageID))), newHash);
    EXPECT_EQ(Call("GetItemFromStore", get)
                  ->GetAsQZData("ItemDatas")
                  ->GetAsQZData(GUIDToName(kImageID))
                  ->GetInteger("Width", 0),
              1700);

    // Only stored items are deleted; deleting a map takes its images with it.
    IQZDataPtr remove = CreateQZData();
    remove->SetGUID("MapID", kMapID);
    remove->SetString("ItemType", "stImage");
    // The model is in the store, but not as an image of this map. It is left out of "Successes"
    // and the call still succeeds for the image.
    remove->SetNewQZData("ItemIDs")->AddGUIDs(std::vector<TGUID>{kImageID, kModelID});
    EXPECT_EQ(GUIDs(Call("DeleteItemFromStore", remove)->GetAsQZData("Successes")),
              std::vector<TGUID>{kImageID});
    // The image was just deleted, so it is put back to give "DeleteMaps" something to take along:
    // the store then goes from two items to one.
    m_maps->AddItem(kMapID, kImageID, "stImage", Item(imageHash, 1));

    IQZDataPtr create = CreateQZData();
    create->SetNewQZData("MapData")->SetNewQZData("Config")->SetString("DisplayName", "Second");
    IQZDataPtr config = Call("CreateMap", create)->GetAsQZData("Config");
    // The request named no ID, so the server makes one; the steps below depend on it.
    const TGUID secondID = config->GetGUIDOrNull("MapID");
    EXPECT_FALSE(IsNullGUID(secondID));
    EXPECT_EQ(config->GetString("DisplayName", ""), "Second");
    IQZDataPtr updateMaps = CreateQZData();
    // The saved record brings a root node the server hasn't seen in this map. Finding that node
    // afterwards proves that the tree was taken over, not just the new name.
    IQZDataPtr saved =
        TestMapRecord(secondID, "Second, renamed", TestMapNodeRecord("mntRoot", kNewNodeID, "R"));
    updateMaps->SetNewQZData("Maps")->SetQZData(GUIDToName(secondID), saved);
    Call("UpdateMaps", updateMaps);
    EXPECT_EQ(m_maps->NodeRecord(secondID, kNewNodeID)->GetAsQZData("NodeData")->GetString("DisplayName", ""),
              "R");

    IQZDataPtr deleteMaps = CreateQZData();
    deleteMaps->SetNewQZData("Maps")->AddGUID(kMapID);
    Call("DeleteMaps", deleteMaps);
    EXPECT_EQ(m_maps->MapIDs(), std::vector<TGUID>{secondID});
    EXPECT_EQ(m_maps->ItemCount(), 1); // the model
}

TEST_F(QZTestMapManagerTest, ThumbnailsAgainstTheCacheAndAFailingProcedure) {
    // The letter gives both the name and the hash, so the name in a reply tells which thumbnail it
    // was.
    auto thumbnail = [](const std::string& category, char hash) {
        IQZDataPtr data = CreateQZData();
        data->SetString("Category", category);
        data->SetString("DisplayName", std::string(1, hash));
        const std::string bytes(20, hash);
        data->SetRawDataFromBuffer("Hash", bytes.data(), 20);
        return data;
    };
    m_maps->AddThumbnail(kThumbA, thumbnail("mstTree", 'a'));
    m_maps->AddThumbnail(kThumbB, thumbnail("mstTree", 'b'));
    m_maps->AddThumbnail(kNewNodeID, thumbnail("mstCar", 'c'));
    IQZDataPtr request = CreateQZData();
    request->SetString("Category", "mstTree");
    // Three cases for the requested category: A is cached with the server's hash and is not
    // mentioned in the reply, B has an old hash and comes back under "Update", and kThumbGone,
    // unknown to the server, is listed under "Deleted".
    IQZDataPtr cache = request->SetNewQZData("ItemsInCache");
    const std::string hashA(20, 'a');
    const std::string stale(20, 'x');
    cache->SetNewQZData(GUIDToName(kThumbA))->SetRawDataFromBuffer("Hash", hashA.data(), 20);
    cache->SetNewQZData(GUIDToName(kThumbB))->SetRawDataFromBuffer("Hash", stale.data(), 20);
    cache->SetNewQZData(GUIDToName(kThumbGone))->SetRawDataFromBuffer("Hash", hashA.data(), 20);
    // Another category's thumbnail in the cache is neither updated nor deleted.
    cache->SetNewQZData(GUIDToName(kNewNodeID))->SetRawDataFromBuffer("Hash", stale.data(), 20);
    IQZDataPtr reply = Call("GetModelThumbnails", request);
    IQZDataPtr update = reply->GetAsQZData("Update");
    ASSERT_EQ(update->GetCount(), 1);
    EXPECT_EQ(update->GetName(0), GUIDToName(kThumbB));
    EXPECT_EQ(update->GetQZDataByIndex(0)->GetString("DisplayName", ""), "b");
    EXPECT_EQ(GUIDs(reply->GetAsQZData("Deleted")), std::vector<TGUID>{kThumbGone});

    m_maps->SetFailCommand("GetMaps", true);
    EXPECT_THROW(Call("GetMaps", CreateQZData()), std::exception);
    m_maps->SetFailCommand("GetMaps", false);
    // The map is still there, so the failing call left the stored data alone and the knob can be
    // taken back.
    EXPECT_EQ(Call("GetMaps", CreateQZData())->GetAsQZData("Maps")->GetCount(), 1);
}

TEST_F(QZTestMapManagerTest, TheMasterKnobRefusesOnlyTheMastersSessions) {
    // An exception is turned into null, so a refused session looks the same to the checks
    // whichever way it is reported.
    auto open = [&](int32_t index) -> IQZSessionPtr {
        try {
            return m_connections->CreateServerSession(m_site->SiteID(), m_site->ServerID(index), "MapManager",
                                                      "Test", TQZSessionHandlers{});
        } catch (const std::exception&) {
            return nullptr;
        }
    };
    // The master is looked up, not assumed to be server 0; a negative index must not reach
    // ServerID.
    const int32_t master = m_site->IndexOf(m_site->MasterID());
    ASSERT_GE(master, 0);
    // Any server but the master will do: a master at 0 gives 1, a master at 1 gives 0.
    const int32_t other = master == 0 ? 1 : 0;
    m_maps->SetRefuseMasterSessions(true);
    EXPECT_EQ(open(master), nullptr);
    // The refused attempt counts. The session on the other server doesn't add to the master's
    // number, so the accepted one below makes it 2.
    EXPECT_EQ(m_maps->SessionAttempts(master), 1);
    IQZSessionPtr kept = open(other);
    EXPECT_NE(kept, nullptr);
    m_maps->SetRefuseMasterSessions(false);
    IQZSessionPtr again = open(master);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(m_maps->SessionAttempts(master), 2);
}

} // namespace

} // namespace QZTestMapManager_test
