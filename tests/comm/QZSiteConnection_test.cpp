// The site connection against a synthetic site of test servers: the join with its progress reports and
// failures, the components it creates, the address list and its lookups, calls to the logged-on and to a
// named server, the per-server login lock, the server switch and the disconnect.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sitecomponents/QZClientSecurityManager.h"
#include "sitecomponents/QZClientSiteManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/SiteFixture.h"

namespace QZSiteConnection_test {
namespace {

// A component of the given ID that counts its calls; Refresh raises when told.
class CountingComponent : public TQZClientSiteComponent {
  public:
    CountingComponent(IQZSiteConnectionPtr site, std::string id, bool raise)
        : TQZClientSiteComponent(std::move(site)), m_id(std::move(id)), m_raise(raise) {}
    std::string GetComponentID() const override { return m_id; }
    void Refresh() override {
        ++Refreshes;
        if (m_raise) throw EQZClientSiteComponent("refresh failed");
    }
    void SiteDisconnecting() override { ++Disconnects; }
    std::atomic<int> Refreshes{0};
    std::atomic<int> Disconnects{0};

  private:
    std::string m_id;
    bool m_raise;
};

// Registers counting components under the IDs for one test; the made ones are kept in Made.
struct CountingClasses {
    explicit CountingClasses(std::vector<std::string> ids, std::string raising = "") : Ids(std::move(ids)) {
        for (const auto& id : Ids)
            RegisterSiteComponentClass(id, [this, id, raising](const IQZSiteConnectionPtr& site) {
                auto component = std::make_shared<CountingComponent>(site, id, id == raising);
                site->AddSiteComponent(component);
                Made.push_back(component);
                return IQZClientSiteComponentPtr(component);
            });
    }
    ~CountingClasses() {
        for (const auto& id : Ids)
            UnregisterSiteComponentClass(id);
    }
    std::vector<std::string> Ids;
    std::vector<std::shared_ptr<CountingComponent>> Made;
};

class SiteConnectionTest : public SiteFixture {
  protected:
    SiteConnectionTest() { m_connectOnSetUp = false; }
};

class ThreeServerSiteTest : public SiteConnectionTest {
  protected:
    ThreeServerSiteTest() { m_options.Servers = 3; }
};

class OneServerSiteTest : public SiteConnectionTest {
  protected:
    OneServerSiteTest() { m_options.Servers = 1; }
};

class ExternalOnlySiteTest : public SiteConnectionTest {
  protected:
    ExternalOnlySiteTest() { m_options.InternalUnreachable = true; }
};

} // namespace

TEST_F(SiteConnectionTest, JoinReportsProgressAndMakesTheRegisteredComponents) {
    CountingClasses classes({"CameraManager"});
    UnregisterSiteComponentClass("DeviceManager"); // the fixture registers it again for the next test
    std::vector<int32_t> codes;
    const TQZSiteConnectorDescriptor* seen = nullptr;
    m_site = Connect(1, [&](int32_t code, const TQZConnectProgressValue& value) {
        codes.push_back(code);
        seen = std::get<const TQZSiteConnectorDescriptor*>(value);
        EXPECT_EQ(m_testSite->Address(1).TCPPort, seen->Address.TCPPort);
    });
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), codes);
    EXPECT_EQ(m_testSite->SiteID(), m_site->GetSiteID());
    EXPECT_EQ(m_testSite->ServerID(1), m_site->GetServerID());
    EXPECT_EQ(m_testSite->ServerID(0), m_site->GetMasterID());
    EXPECT_EQ("Test site", m_site->GetDisplayName());
    EXPECT_EQ("Site of the test server", m_site->GetDescription());
    EXPECT_EQ(kQZTestServerAdminUserID, m_site->GetLoggedOnUserID());
    EXPECT_EQ(2, m_site->GetServerAddressCount());
    EXPECT_TRUE(m_site->IsConnected());
    // The join tells the server who is joining.
    IQZDataPtr join = m_testSite->LastJoinRequest();
    ASSERT_TRUE(join);
    EXPECT_TRUE(join->Exists("Locale"));
    EXPECT_TRUE(join->Exists("ClientProgramVersion"));
    // Registered classes are made, unregistered ones are not.
    EXPECT_EQ("SiteManager", GetSiteManager(m_site)->GetComponentID());
    EXPECT_EQ("SecurityManager", GetSecurityManager(m_site)->GetComponentID());
    ASSERT_EQ(1u, classes.Made.size());
    EXPECT_EQ(classes.Made[0], m_site->GetSiteComponent("CameraManager"));
    EXPECT_THROW(m_site->GetSiteComponent("DeviceManager"), EQZSiteConnection);
    // The dump names the components and never holds the password.
    IQZDataPtr dump = m_site->GetDebugInfo();
    EXPECT_EQ("admin", dump->GetString("LoginName", ""));
    EXPECT_TRUE(dump->GetQZData("SiteComponents")->Exists("CameraManager"));
    EXPECT_FALSE(dump->Exists("Password"));
}

TEST_F(SiteConnectionTest, FailedJoinsEndTheConstruction) {
    // A progress report that raises (a cancelled connect) stops before the login.
    const std::string cancelled = ErrorTextOf([&] {
        Connect(0, [](int32_t code, const TQZConnectProgressValue&) {
            if (code == 2) throw EQZSiteConnection("Cancelled by the user.");
        });
    });
    EXPECT_EQ("Cancelled by the user.", cancelled);
    EXPECT_EQ(0, m_testSite->Server(0).RequestCount("Login"));

    // A join answer without SiteID: only the site manager has been made.
    CountingClasses classes({"SecurityManager", "CameraManager"});
    m_testSite->SetNullSiteIDInJoin(true);
    EXPECT_EQ("Cannot connect to site, invalid answer from server.", ErrorTextOf([&] { Connect(); }));
    EXPECT_TRUE(classes.Made.empty());

    // A refused login passes the server connection's text on.
    m_testSite->SetNullSiteIDInJoin(false);
    m_testSite->SetRefuseLogin(true);
    EXPECT_EQ("Cannot login with username: admin.", ErrorTextOf([&] { Connect(); }));
}

TEST_F(SiteConnectionTest, DisconnectDropsTheComponentsOnce) {
    CountingClasses classes({"CameraManager"});
    m_site = Connect();
    IQZServerConnectionPtr server = m_site->GetServerConnection();
    m_site->Disconnect();
    ASSERT_EQ(1u, classes.Made.size());
    EXPECT_EQ(1, classes.Made[0]->Disconnects.load());
    EXPECT_FALSE(m_site->IsConnected());
    EXPECT_FALSE(server->GetConnection()->IsConnected());
    const std::string error = ErrorTextOf([&] { m_site->GetSiteComponent("CameraManager"); });
    EXPECT_EQ(0u, error.find("ClientSiteComponent unavailable at "));
    EXPECT_NE(std::string::npos, error.find("TestBody")) << error;
    // The site manager is not made again after the disconnect.
    EXPECT_THROW(m_site->GetSiteID(), EQZSiteConnection);
    DebugLogCapture log;
    m_site->Disconnect();
    EXPECT_EQ(1, log.Count("Already disconnected from site."));
    EXPECT_EQ(1, classes.Made[0]->Disconnects.load());
}

TEST_F(SiteConnectionTest, AddressListLookupsAndServerNames) {
    m_testSite->SetUnlistedServer(1);
    m_site = Connect();
    EXPECT_EQ(1, m_site->GetServerAddressCount());
    // A server missing from the list is asked for once more, then refused.
    const TGUID unknown = CreateNewGUID();
    EXPECT_EQ("Cannot retrieve network address: invalid ServerID.",
              ErrorTextOf([&] { m_site->GetServerAddress(unknown); }));
    EXPECT_EQ(1, m_testSite->Server(0).CallCount("GetServersNetworkAddress"));
    // Server 1 is listed in the new answer.
    m_testSite->SetUnlistedServer(-1);
    EXPECT_EQ(m_testSite->Address(1).TCPPort, m_site->GetServerAddress(m_testSite->ServerID(1)).TCPPort);
    EXPECT_EQ(2, m_testSite->Server(0).CallCount("GetServersNetworkAddress"));
    EXPECT_EQ(2, m_site->GetServerAddressCount());
    EXPECT_EQ("Test server 2", m_site->GetServerName(m_testSite->ServerID(1)));

    // A server the site manager does not name is named by its address.
    IQZDataPtr info = m_testSite->SiteInfo(0);
    const TGUID extra = CreateNewGUID();
    IQZDataPtr address = CreateQZData();
    address->SetString("IP", "127.0.0.1");
    address->SetInteger("TCPPort", 1234);
    info->GetQZData("ServersNetworkAddress")->SetQZData(GUIDToName(extra), address);
    m_site->LoadSiteInfo(info);
    EXPECT_EQ("127.0.0.1:1234", m_site->GetServerName(extra));

    // An item name that is not a braced GUID raises and leaves the list as it was.
    IQZDataPtr broken = m_testSite->SiteInfo(0);
    broken->GetQZData("ServersNetworkAddress")->SetQZData("not a guid", address);
    EXPECT_THROW(m_site->LoadSiteInfo(broken), std::exception);
    EXPECT_EQ(3, m_site->GetServerAddressCount());
    EXPECT_EQ(1234, m_site->GetServerAddress(extra).TCPPort);
}

TEST_F(SiteConnectionTest, CallsReachTheLoggedOnOrTheNamedServer) {
    m_testSite->RegisterProcedure("CameraManager", "Echo", [](const IQZDataPtr& data) { return data; });
    m_site = Connect();
    IQZDataPtr data = CreateQZData();
    data->SetString("Text", "hello");
    EXPECT_EQ("hello", m_site->CallComponentProc("CameraManager", "Echo", data, 300)->GetString("Text", ""));
    EXPECT_EQ(1, m_testSite->Server(0).CallCount("Echo"));
    const TGUID second = m_testSite->ServerID(1);
    EXPECT_EQ(
        "hello",
        m_site->CallServerComponentProc(second, "CameraManager", "Echo", data, 300)->GetString("Text", ""));
    EXPECT_EQ(1, m_testSite->Server(1).CallCount("Echo"));
    // A compressed answer comes back inflated.
    IQZDataPtr answer = m_site->CallComponentProcCompressed("CameraManager", "Echo", data, 300);
    EXPECT_EQ("hello", answer->GetString("Text", ""));
    EXPECT_FALSE(answer->Exists("__Compression"));
    answer = m_site->CallServerComponentProcCompressed(second, "CameraManager", "Echo", nullptr, 300);
    EXPECT_TRUE(answer->Exists("__Compressions"));
    // Sessions to one server; none to a server the site does not know.
    IQZSessionPtr session = m_site->CreateSession(second, "SiteManager", "test session", {});
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->IsConnected());
    EXPECT_EQ(nullptr, m_site->CreateSession(CreateNewGUID(), "SiteManager", "test session", {}));
    EXPECT_EQ("Cannot connect to server.", ErrorTextOf([&] {
                  m_site->CallServerComponentProc(CreateNewGUID(), "CameraManager", "Echo", data, 300);
              }));
    EXPECT_EQ(2u, m_site->GetServerConnections().size());
}

TEST_F(ExternalOnlySiteTest, InternalOrExternalAddresses) {
    m_site = Connect();
    const TGUID second = m_testSite->ServerID(1);
    EXPECT_EQ(m_testSite->InternalAddress(1).TCPPort, m_site->GetServerAddress(second).TCPPort);
    EXPECT_EQ(nullptr, m_site->AcquireServerConnection(second));
    m_site->SetUseExternalAddresses(true);
    EXPECT_EQ(m_testSite->Address(1).TCPPort, m_site->GetServerAddress(second).TCPPort);
    ASSERT_TRUE(m_site->AcquireServerConnection(second));
    EXPECT_TRUE(m_site->AcquireServerConnection(second)->IsConnected());
}

TEST_F(SiteConnectionTest, TwoThreadsLogOnToOneServerOnce) {
    m_site = Connect();
    const TGUID second = m_testSite->ServerID(1);
    std::vector<IQZServerConnectionPtr> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = m_site->AcquireServerConnection(second); });
    for (auto& t : threads)
        t.join();
    for (const auto& result : results)
        EXPECT_EQ(results[0], result);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(1, m_testSite->Server(1).RequestCount("Login"));
    // A non-logged-on server is not joined.
    EXPECT_EQ(1, m_testSite->JoinCount());
}

TEST_F(SiteConnectionTest, ABrokenLoggedOnServerIsReplacedAndTheJoinNotified) {
    m_site = Connect();
    std::vector<TGUID> joined;
    m_site->SetOnJoined([&](const TGUID& siteID) { joined.push_back(siteID); });
    // While the logged-on server is connected nothing changes.
    m_site->SwitchServer();
    EXPECT_EQ(m_testSite->ServerID(0), m_site->GetServerID());
    EXPECT_TRUE(joined.empty());

    m_testSite->StopServer(0);
    ASSERT_TRUE(qztest::WaitUntil([&] { return !m_site->GetServerConnection()->IsConnected(); }));
    m_site->SwitchServer();
    EXPECT_EQ(m_testSite->ServerID(1), m_site->GetServerID());
    EXPECT_EQ(std::vector<TGUID>{m_testSite->SiteID()}, joined);
    m_testSite->RegisterProcedure("CameraManager", "Echo", [](const IQZDataPtr& data) { return data; });
    m_site->CallComponentProc("CameraManager", "Echo", nullptr, 300);
    EXPECT_EQ(1, m_testSite->Server(1).CallCount("Echo"));
}

TEST_F(ThreeServerSiteTest, ASwitchTriesAtMostTheOtherServers) {
    m_site = Connect();
    // Both other servers are connected; their joins will fail.
    ASSERT_TRUE(m_site->AcquireServerConnection(m_testSite->ServerID(1)));
    ASSERT_TRUE(m_site->AcquireServerConnection(m_testSite->ServerID(2)));
    m_testSite->SetNullSiteIDInJoin(true);
    m_testSite->CutServer(0);
    ASSERT_TRUE(qztest::WaitUntil([&] { return !m_site->GetServerConnection()->IsConnected(); }));
    const int32_t joins = m_testSite->JoinCount();
    DebugLogCapture log;
    m_site->SwitchServer();
    EXPECT_EQ(joins + 2, m_testSite->JoinCount());
    EXPECT_EQ(2, log.Count("Cannot connect to site, invalid answer from server."));
}

TEST_F(OneServerSiteTest, ASiteOfOneServerDoesNotSwitch) {
    m_site = Connect();
    m_testSite->CutServer(0);
    ASSERT_TRUE(qztest::WaitUntil(
        [&] { return m_site->GetServerConnection()->GetConnection()->GetStatus() == csDisconnected; }));
    const int32_t joins = m_testSite->JoinCount();
    m_site->SwitchServer();
    EXPECT_EQ(m_testSite->ServerID(0), m_site->GetServerID());
    EXPECT_EQ(joins, m_testSite->JoinCount());
    // The next call logs on again and joins with notification. A reconnect that another thread tried while
    // the server was being cut may have failed and started the server's back-off: calls within it fail at
    // once.
    int notified = 0;
    m_site->SetOnJoined([&](const TGUID&) { ++notified; });
    m_testSite->RegisterProcedure("CameraManager", "Echo", [](const IQZDataPtr& data) { return data; });
    ASSERT_TRUE(qztest::WaitUntil([&] {
        try {
            m_site->CallComponentProc("CameraManager", "Echo", nullptr, 300);
            return true;
        } catch (const EQZSiteConnection&) {
            return false;
        }
    }));
    EXPECT_EQ(1, notified);
}

TEST_F(SiteConnectionTest, ARaisingRefreshDoesNotStopTheNext) {
    CountingClasses classes({"DomainManager", "DeviceManager"}, "DomainManager");
    m_site = Connect();
    DebugLogCapture log;
    m_site->RefreshSiteComponents();
    ASSERT_EQ(2u, classes.Made.size());
    ASSERT_TRUE(qztest::WaitUntil([&] { return classes.Made[1]->Refreshes.load() == 1; }));
    EXPECT_EQ(1, classes.Made[0]->Refreshes.load());
    ASSERT_TRUE(qztest::WaitUntil([&] { return log.Contains("refresh failed"); }));
    // The site manager's refresh reloaded the site information.
    ASSERT_TRUE(qztest::WaitUntil([&] { return m_testSite->Server(0).CallCount("GetSiteInfo") == 1; }));
}

TEST_F(SiteConnectionTest, RightsWithoutPaths) {
    m_site = Connect();
    EXPECT_TRUE(m_site->HasRight(""));
    EXPECT_TRUE(m_site->HasAnyRight({}));
    const std::vector<std::string> withEmpty = {"AllAccess/Nothing", ""};
    EXPECT_TRUE(m_site->HasAnyRight(withEmpty));
}

} // namespace QZSiteConnection_test
