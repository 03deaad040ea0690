// The site manager: site information with its change reports, the server list (kept on an empty answer,
// rebuilt otherwise), server records' defaults and versions, and the client list by server, loaded from the
// test server through a stand-in site connection.
#include <gtest/gtest.h>

#include "sitecomponents/QZClientSiteManager.h"
#include "testserver/QZTestServer.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/sitecomponents/TestSiteConnection.h"

namespace QZClientSiteManager_test {
namespace {

// A state identifier the client does not know reads as offline but keeps its own value for the pages that
// show it as unknown; an absent state is offline.
TEST(SiteServerState, UnknownIdentifiersAreKeptApart) {
    // Columns: identifier in the record, state as read, value kept for display. An empty string
    // counts as present but unknown and gives -1, whereas nullptr leaves the key out and gives the
    // plain offline value.
    const std::vector<std::tuple<const char*, TQZSiteServerState, int32_t>> rows{
        {"ssDisconnected", ssDisconnected, ssDisconnected},
        {"ssConnecting", ssConnecting, ssConnecting},
        {"ssConnected", ssConnected, ssConnected},
        {"ssRestarting", ssDisconnected, -1},
        {"", ssDisconnected, -1},
        {nullptr, ssDisconnected, ssDisconnected},
    };
    for (const auto& [text, state, value] : rows) {
        IQZDataPtr record = CreateQZData();
        if (text) record->SetString("State", text);
        TQZSiteServer server(record);
        EXPECT_EQ(server.GetState(), state) << (text ? text : "(absent)");
        EXPECT_EQ(server.GetStateValue(), value) << (text ? text : "(absent)");
    }
}

const TGUID kServerA = NameToGUID("{A0000000-0000-4000-8000-000000000001}");
const TGUID kServerB = NameToGUID("{B0000000-0000-4000-8000-000000000002}");

// Holds no "State" and no version; a test that depends on them adds them to the returned record.
IQZDataPtr ServerRecord(const TGUID& id, const std::string& name) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("ServerID", id);
    record->SetString("DisplayName", name);
    return record;
}

class SiteManagerTest : public SiteComponentFixture {
  protected:
    void SetUp() override {
        SiteComponentFixture::SetUp();
        // Reads the member when the call arrives, so a test can swap the answer through Answer()
        // without registering the procedure again.
        m_server->RegisterProcedure("SiteManager", "GetSiteInfo",
                                    [this](const IQZDataPtr&) { return m_siteInfo; });
        m_manager = CreateSiteComponent<TQZClientSiteManager>(m_site);
        // Uses m_manager at the time of the load, so it must be set by then and no load may follow
        // its reset in TearDown.
        m_site->OnLoadSiteInfo = [this](const IQZDataPtr& data) { m_manager->SetSiteInfo(data); };
        m_manager->SetOnSiteInfoChange([this](const TGUID& siteID) { m_changes.push_back(siteID); });
    }
    void TearDown() override {
        // The manager goes first, while the site connection and server that the base fixture takes
        // down are still there.
        m_manager.reset();
        SiteComponentFixture::TearDown();
    }
    // Builds a fresh answer for the next load. A null servers leaves the "Servers" key out
    // altogether, which is a different case from passing an empty tree; both are tested.
    void Answer(const std::string& name, const std::string& description, IQZDataPtr servers) {
        m_siteInfo = CreateQZData();
        m_siteInfo->SetGUID("SiteID", m_siteID);
        m_siteInfo->SetString("DisplayName", name);
        m_siteInfo->SetString("Description", description);
        m_siteInfo->SetGUID("MasterID", kServerA);
        if (servers) m_siteInfo->SetQZData("Servers", servers);
    }

    TGUID m_siteID = CreateNewGUID();
    // Starts as an empty tree, so the handler has something to return even before the first
    // Answer().
    IQZDataPtr m_siteInfo = CreateQZData();
    std::vector<TGUID> m_changes;
    std::shared_ptr<TQZClientSiteManager> m_manager;
};

} // namespace

TEST_F(SiteManagerTest, SiteInfoChangesAreReportedOncePerChangedText) {
    IQZDataPtr servers = CreateQZData();
    servers->AddQZData(ServerRecord(kServerA, "Alpha"), nullptr);
    Answer("Main site", "", servers);
    m_manager->Refresh();
    EXPECT_EQ(1, m_site->SiteInfoLoads);
    EXPECT_EQ(m_siteID, m_manager->GetSiteID());
    EXPECT_EQ("Main site", m_manager->GetDisplayName());
    EXPECT_EQ(kServerA, m_manager->GetMasterID());
    EXPECT_EQ((std::vector<TGUID>{m_siteID}), m_changes); // the name changed, the empty description did not

    m_manager->LoadSiteInfo(); // the same texts again
    // Still the one report from the first load: equal texts add nothing.
    EXPECT_EQ(1u, m_changes.size());
    Answer("Renamed", "Now described", nullptr);
    m_manager->LoadSiteInfo();
    // Name and description both changed, and each reports by itself: 1 + 2 = 3. The reports carry
    // the site's ID but not which text changed.
    EXPECT_EQ(3u, m_changes.size());
    EXPECT_EQ("Now described", m_manager->GetDescription());
    // No "Servers" in the answer: the list stays; an empty "Servers" tree too.
    ASSERT_EQ(1u, m_manager->GetServers().size());
    // An empty tree does not mean "no servers": the entry loaded at the start has to survive this
    // load as well.
    Answer("Renamed", "Now described", CreateQZData());
    m_manager->LoadSiteInfo();
    EXPECT_EQ(1u, m_manager->GetServers().size());
}

TEST_F(SiteManagerTest, ServerRecordsAndLookups) {
    IQZDataPtr servers = CreateQZData();
    IQZDataPtr a = ServerRecord(kServerA, "Alpha");
    a->SetString("State", "ssConnected");
    a->SetString("Version", "1.0");
    a->SetNewQZData("Features")->SetString("ProgramVersion", "2.5");
    a->SetString("IP", "10.0.0.1");
    a->SetInteger("TCPPort", 53540);
    IQZDataPtr b = ServerRecord(kServerB, "");
    // An identifier outside the known states, expected to read as offline below.
    b->SetString("State", "ssFlying");
    b->SetString("Version", "1.7");
    servers->AddQZData(a, nullptr);
    servers->AddQZData(b, nullptr);
    // Feeds the manager directly, without a server call. The tree holds nothing but "Servers", so
    // the list must load even when the site's ID and texts are absent.
    m_manager->SetSiteInfo([&] {
        IQZDataPtr info = CreateQZData();
        info->SetQZData("Servers", servers);
        return info;
    }());
    ASSERT_EQ(2u, m_manager->GetServers().size());
    EXPECT_EQ(kServerA, m_manager->GetServers()[0]->GetID());
    const IQZSiteServerPtr alpha = m_manager->GetServer(kServerA);
    EXPECT_EQ(ssConnected, alpha->GetState());
    EXPECT_EQ("2.5", alpha->GetFeatures().ProgramVersion); // "ProgramVersion" wins over "Version"
    EXPECT_EQ("10.0.0.1", alpha->GetAddress().IP);
    const IQZSiteServerPtr beta = m_manager->GetServer(kServerB);
    EXPECT_EQ(ssDisconnected, beta->GetState());
    // Without a "Features" tree the record's own "Version" is used.
    EXPECT_EQ("1.7", beta->GetFeatures().ProgramVersion);
    // An empty name is no sign of a missing server: beta is listed and has none, and an unknown ID
    // gives the same result. FindServer tells the two apart by returning null, while GetServer
    // throws.
    EXPECT_EQ("", m_manager->GetServerName(kServerB));
    const TGUID unknown = CreateNewGUID();
    EXPECT_EQ(nullptr, m_manager->FindServer(unknown));
    EXPECT_EQ("", m_manager->GetServerName(unknown));
    try {
        m_manager->GetServer(unknown);
        ADD_FAILURE();
    } catch (const EQZClientSiteManager& e) {
        EXPECT_STREQ("Invalid ServerID.", e.what());
    }
}

TEST_F(SiteManagerTest, ClientsAreListedUnderTheirServers) {
    IQZDataPtr servers = CreateQZData();
    servers->AddQZData(ServerRecord(kServerA, "Alpha"), nullptr);
    m_server->RegisterProcedure("SiteManager", "GetServers",
                                [servers](const IQZDataPtr&) { return servers; });
    // The server list has to be there first, because the client records carry no server name;
    // "Alpha" below can come only from this list.
    m_manager->LoadServers();
    ASSERT_EQ(1u, m_manager->GetServers().size());

    const TGUID unlisted = CreateNewGUID();
    m_server->RegisterProcedure("SiteManager", "GetSiteClients", [unlisted](const IQZDataPtr&) {
        IQZDataPtr answer = CreateQZData();
        // The answer is keyed by the server's ID as text, with that server's clients as the
        // entries beneath it.
        IQZDataPtr ofA = answer->SetNewQZData(GUIDToName(kServerA));
        IQZDataPtr client = CreateQZData();
        client->SetString("LoginName", "admin");
        client->SetString("RoleName", "Administrators");
        ofA->AddQZData(client, nullptr);
        // A client of a server that is not in the list is kept under its server ID, with an empty
        // server name.
        IQZDataPtr ofOther = answer->SetNewQZData(GUIDToName(unlisted));
        IQZDataPtr other = CreateQZData();
        other->SetString("LoginName", "guard");
        ofOther->AddQZData(other, nullptr);
        return answer;
    });
    m_manager->LoadSiteClients();
    const TQZSiteClientArray clients = m_manager->GetSiteClients();
    ASSERT_EQ(2u, clients.size());
    EXPECT_EQ("admin", clients[0]->GetName());
    EXPECT_EQ("Alpha", clients[0]->GetServerName());
    EXPECT_EQ("Administrators", clients[0]->GetRoleName());
    EXPECT_EQ(unlisted, clients[1]->GetServerID());
    EXPECT_EQ("", clients[1]->GetServerName());
    // Starts with both clients in the output array, so the empty result for kServerB proves that
    // the call replaces the contents and does not append to them.
    TQZSiteClientArray ofServer = clients;
    m_manager->GetSiteClientsOfServer(kServerB, ofServer);
    EXPECT_TRUE(ofServer.empty());
    m_manager->GetSiteClientsOfServer(kServerA, ofServer);
    ASSERT_EQ(1u, ofServer.size());
    EXPECT_EQ("admin", ofServer[0]->GetName());
}

} // namespace QZClientSiteManager_test
