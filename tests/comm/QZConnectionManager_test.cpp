// The connection manager: connect with retry (passes, countdown, cancel, orders), site-change reports,
// domain sites connected and disconnected on demand, the disconnect of everything with the address
// synchronisation, the server switch when the logged-on server's connection breaks, handlers called outside
// the handler list's lock, and the reconnects of a site whose servers are all gone, on a driven clock.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comm/QZConnectionManager.h"
#include "platform/net/QZTCPServer.h"
#include "sitecomponents/QZClientSiteComponent.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/SiteFixture.h"

namespace QZConnectionManager_test {
namespace {

struct Report {
    int32_t Code;
    int32_t Value; // pass number or seconds
    uint64_t Sleeps;
};

// Records its progress reports; a cancelled connect raises from CheckCancelled.
class TestManager : public TQZConnectionManager {
  public:
    using TQZConnectionManager::TQZConnectionManager;
    void ReportProgress(int32_t code, const TQZConnectProgressValue& value) override {
        int32_t number = 0;
        if (auto pass = std::get_if<int32_t>(&value)) number = *pass;
        if (auto retry = std::get_if<const TErrorRetryRec*>(&value)) {
            number = (*retry)->Seconds;
            LastRetryMessage = (*retry)->Message;
        }
        std::lock_guard<std::mutex> guard(Lock);
        Reports.push_back(Report{code, number, Clock ? Clock->SleepCount() : 0});
        if (OnReport) OnReport(code);
    }
    void CheckCancelled() override {
        if (IsCancelled()) throw EQZConnectionManager("Cancelled.");
    }
    // The connection events' work item asks for the connected sites first: a test can hold it there.
    TQZSiteConnectionArray GetConnectedSiteConnections() override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(Lock);
            hook = OnGetConnected;
        }
        if (hook) hook();
        return TQZConnectionManager::GetConnectedSiteConnections();
    }
    std::function<void()> OnGetConnected;
    int Count(int32_t code) {
        std::lock_guard<std::mutex> guard(Lock);
        int n = 0;
        for (const auto& r : Reports)
            n += r.Code == code;
        return n;
    }
    std::vector<Report> Since(int32_t code) {
        std::lock_guard<std::mutex> guard(Lock);
        auto it =
            std::find_if(Reports.begin(), Reports.end(), [&](const Report& r) { return r.Code == code; });
        return std::vector<Report>(it, Reports.end());
    }
    std::mutex Lock;
    std::vector<Report> Reports;
    std::string LastRetryMessage;
    TQZManualClockPtr Clock;
    std::function<void(int32_t)> OnReport;
};

// Loopback ports that were free a moment ago and are closed now.
TQZNetworkAddressArray ClosedAddresses(int count) {
    TQZNetworkAddressArray addresses;
    for (int i = 0; i < count; ++i) {
        TQZTCPServer probe;
        probe.SetBinding("127.0.0.1", 0);
        probe.SetActive(true);
        addresses.push_back(NetworkAddress("127.0.0.1", probe.BoundPort()));
        probe.SetActive(false);
    }
    return addresses;
}

struct Recorder {
    void OnChange(const TGUID& siteID, uint8_t kind) {
        std::lock_guard<std::mutex> guard(Lock);
        Changes.emplace_back(siteID, kind);
    }
    std::vector<uint8_t> Kinds(const TGUID& siteID) {
        std::lock_guard<std::mutex> guard(Lock);
        std::vector<uint8_t> kinds;
        for (const auto& [id, kind] : Changes)
            if (id == siteID) kinds.push_back(kind);
        return kinds;
    }
    std::mutex Lock;
    std::vector<std::pair<TGUID, uint8_t>> Changes;
};

class ConnectionManagerTest : public SiteFixture {
  protected:
    ConnectionManagerTest() { m_connectOnSetUp = false; }
    void SetUp() override {
        SiteFixture::SetUp();
        m_manager = std::make_unique<TestManager>(m_client.get());
        m_manager->SetLogin(kQZTestServerAdminLogin, QZPasswordDigest(kQZTestServerDefaultPassword));
        m_manager->SubscribeSiteChangeEvent(SiteChangeHandler(&m_recorder, &Recorder::OnChange));
    }
    void TearDown() override {
        m_manager->BeforeDestruction();
        m_manager.reset();
        if (m_second) m_second->Stop();
        SiteFixture::TearDown();
    }
    // The primary site connection to the test site and the domain root read from it.
    IQZSiteConnectionPtr ConnectPrimary() {
        IQZSiteConnectionPtr site = m_manager->ConnectToAddresses(m_testSite->Addresses());
        m_manager->AddSiteConnection(site);
        m_manager->SetPrimarySiteConnection(site);
        m_manager->RefreshRootSite();
        return site;
    }
    // A second site of two servers, a child of the test site in its domain.
    void AddSecondSite() {
        TQZTestSiteOptions options;
        options.SiteID = NameToGUID("{0D0A2001-0000-0000-0000-000000000002}");
        options.Name = "Second site";
        m_second = std::make_unique<TQZTestSite>(options);
        m_second->Start();
        m_testSite->AddDomainSite(m_second.get());
    }

    std::unique_ptr<TestManager> m_manager;
    std::unique_ptr<TQZTestSite> m_second;
    Recorder m_recorder;
};

} // namespace

TEST_F(ConnectionManagerTest, WithoutRetriesTheFirstFailureEndsTheConnect) {
    m_manager->SetRetryPolicy(true, 0, 3);
    const std::string error = ErrorTextOf([&] { m_manager->ConnectToAddresses(ClosedAddresses(3)); });
    EXPECT_NE("Cannot connect to site.", error);
    EXPECT_NE("no error", error);
    EXPECT_EQ(1, m_manager->Count(101));
    EXPECT_EQ(1, m_manager->Count(1));
    EXPECT_EQ(0, m_manager->Count(2));

    // A refused login ends with the login's own error.
    m_testSite->SetRefuseLogin(true);
    EXPECT_EQ("Cannot login with username: admin.",
              ErrorTextOf([&] { m_manager->ConnectToAddresses(m_testSite->Addresses()); }));
    // An empty list: no attempt at all.
    m_manager->SetRetryPolicy(true, 2, 0);
    m_manager->Reports.clear();
    EXPECT_EQ("Cannot connect to site.", ErrorTextOf([&] { m_manager->ConnectToAddresses({}); }));
    EXPECT_EQ(0, m_manager->Count(101));
}

TEST_F(ConnectionManagerTest, PassesAreSeparatedByACountdownOfTenthSecondSleeps) {
    auto clock = std::make_shared<TQZManualClock>();
    m_manager->Clock = clock;
    m_manager->SetWaitClock(clock);
    m_manager->SetRetryPolicy(true, 1, 3);
    std::atomic<bool> finished{false};
    std::string error;
    std::thread connect([&] {
        error = ErrorTextOf([&] { m_manager->ConnectToAddresses(ClosedAddresses(2)); });
        finished = true;
    });
    // Every sleep of the clock is let run out after 100 ms: a sleep asking for more would start again and
    // count twice.
    for (uint64_t sleeps = 1; !finished; ++sleeps)
        if (clock->WaitForSleepCount(sleeps, 50))
            clock->Advance(100);
        else
            --sleeps;
    connect.join();
    EXPECT_NE("no error", error);
    // Both addresses in pass 0; the first failure of the last pass ends the connect.
    EXPECT_EQ(3, m_manager->Count(101));
    // 100, 102, 103 x 3, then the attempt's 101 and the site connection's 1.
    const std::vector<Report> tail = m_manager->Since(100);
    ASSERT_EQ(7u, tail.size());
    EXPECT_EQ(102, tail[1].Code);
    EXPECT_EQ(1, tail[1].Value);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(103, tail[2 + i].Code);
        EXPECT_EQ(3 - i, tail[2 + i].Value);
        EXPECT_EQ(tail[2].Sleeps + 10u * uint64_t(i), tail[2 + i].Sleeps);
    }
    EXPECT_EQ(101, tail[5].Code);
    EXPECT_EQ(tail[2].Sleeps + 30u, tail[5].Sleeps);
    EXPECT_FALSE(m_manager->LastRetryMessage.empty());
}

TEST_F(ConnectionManagerTest, ARefusedLoginEndsTheConnectAtOnceDespiteRetries) {
    // Retries and a long pause: a wrong name or password is still said on the first answer.
    m_manager->SetRetryPolicy(true, 3, 30);
    // The server refuses the password it was given.
    m_manager->SetLogin(kQZTestServerAdminLogin, QZPasswordDigest("wrong"));
    EXPECT_EQ("Authentication failed with user: admin.",
              ErrorTextOf([&] { m_manager->ConnectToAddresses(m_testSite->Addresses()); }));
    EXPECT_EQ(1, m_manager->Count(101));
    EXPECT_EQ(0, m_manager->Count(102));
    EXPECT_EQ(0, m_manager->Count(103));
    // The site turns the login down with a negative answer.
    m_manager->SetLogin(kQZTestServerAdminLogin, QZPasswordDigest(kQZTestServerDefaultPassword));
    m_manager->Reports.clear();
    m_testSite->SetRefuseLogin(true);
    EXPECT_EQ("Cannot login with username: admin.",
              ErrorTextOf([&] { m_manager->ConnectToAddresses(m_testSite->Addresses()); }));
    EXPECT_EQ(1, m_manager->Count(101));
    EXPECT_EQ(0, m_manager->Count(103));
}

TEST_F(ConnectionManagerTest, NoPauseAndOneRandomAddressPerPass) {
    m_manager->SetRetryPolicy(false, 1, 0);
    EXPECT_NE("no error", ErrorTextOf([&] { m_manager->ConnectToAddresses(ClosedAddresses(3)); }));
    EXPECT_EQ(2, m_manager->Count(101));
    EXPECT_EQ(1, m_manager->Count(100));
    EXPECT_EQ(0, m_manager->Count(103));
}

TEST_F(ConnectionManagerTest, ACancelDuringTheCountdownStopsBeforeTheNextAttempt) {
    m_manager->SetRetryPolicy(true, 1, 3);
    m_manager->OnReport = [&](int32_t code) {
        if (code == 103) m_manager->Cancel();
    };
    EXPECT_EQ("Cancelled.", ErrorTextOf([&] { m_manager->ConnectToAddresses(ClosedAddresses(2)); }));
    EXPECT_EQ(2, m_manager->Count(101));
    EXPECT_EQ(1, m_manager->Count(103));
}

TEST_F(ConnectionManagerTest, AddressOrdersAreUniformPermutations) {
    m_manager->SeedRandom(7);
    std::map<std::vector<int32_t>, int> permutations;
    std::map<int32_t, int> singles;
    for (int i = 0; i < 6000; ++i) {
        ++permutations[m_manager->MakeAddressOrder(3, true)];
        const auto single = m_manager->MakeAddressOrder(3, false);
        ASSERT_EQ(1u, single.size());
        ++singles[single[0]];
    }
    ASSERT_EQ(6u, permutations.size());
    for (const auto& [order, n] : permutations)
        EXPECT_NEAR(1000, n, 150);
    ASSERT_EQ(3u, singles.size());
    for (const auto& [index, n] : singles)
        EXPECT_NEAR(2000, n, 200);
    EXPECT_TRUE(m_manager->MakeAddressOrder(0, true).empty());
    EXPECT_TRUE(m_manager->MakeAddressOrder(0, false).empty());
}

TEST_F(ConnectionManagerTest, SiteChangeHandlers) {
    Recorder other;
    m_manager->SubscribeSiteChangeEvent(SiteChangeHandler(&other, &Recorder::OnChange));
    const std::string twice = ErrorTextOf(
        [&] { m_manager->SubscribeSiteChangeEvent(SiteChangeHandler(&other, &Recorder::OnChange)); });
    EXPECT_EQ(0u, twice.find("SiteChangeEvent already subscribed: ")) << twice;
    EXPECT_NE(std::string::npos, twice.find("TestBody")) << twice;
    int raised = 0;
    m_manager->SubscribeSiteChangeEvent(SiteChangeHandler(&raised, [](void* object, const TGUID&, uint8_t) {
        ++*static_cast<int*>(object);
        throw EQZConnectionManager("handler failed");
    }));
    const TGUID site = CreateNewGUID();
    m_manager->NotifySiteChange(site, sckConnected);
    EXPECT_EQ((std::vector<uint8_t>{1, 6}), m_recorder.Kinds(site));
    EXPECT_EQ((std::vector<uint8_t>{1, 6}), other.Kinds(site));
    EXPECT_EQ(2, raised);
    m_manager->UnsubscribeSiteChangeEvent(SiteChangeHandler(&other, &Recorder::OnChange));
    m_manager->NotifySiteChange(site, sckSiteInfoChanged);
    EXPECT_EQ((std::vector<uint8_t>{1, 6}), other.Kinds(site));
    EXPECT_EQ((std::vector<uint8_t>{1, 6, 5}), m_recorder.Kinds(site));
}

TEST_F(ConnectionManagerTest, DomainSitesConnectAndDisconnectOnDemand) {
    AddSecondSite();
    EXPECT_EQ("No root site.", ErrorTextOf([&] { m_manager->ConnectSite(m_second->SiteID()); }));
    std::atomic<int> pumps{0};
    m_manager->SetPumpHook([&] { ++pumps; });
    m_testSite->Server(0).SetAnswerDelayMs(100);
    m_testSite->Server(1).SetAnswerDelayMs(100);
    IQZSiteConnectionPtr primary = ConnectPrimary();
    EXPECT_GT(pumps.load(), 0);
    m_testSite->Server(0).SetAnswerDelayMs(0);
    m_testSite->Server(1).SetAnswerDelayMs(0);
    ASSERT_TRUE(m_manager->GetRootSite());
    EXPECT_EQ("Invalid SiteID.", ErrorTextOf([&] { m_manager->ConnectSite(CreateNewGUID()); }));

    IQZSiteConnectionPtr second = m_manager->ConnectSite(m_second->SiteID());
    ASSERT_TRUE(second);
    EXPECT_EQ("Second site", second->GetDisplayName());
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 6}), m_recorder.Kinds(m_second->SiteID()));
    EXPECT_EQ(second, m_manager->ConnectSite(m_second->SiteID()));
    EXPECT_EQ(2u, m_manager->GetConnectedSiteConnections().size());
    // Calls and sessions routed by SiteID.
    m_second->RegisterProcedure("CameraManager", "Echo", [](const IQZDataPtr& data) { return data; });
    m_manager->CallComponentProc(m_second->SiteID(), "CameraManager", "Echo", nullptr, 300);
    const int32_t echoes = m_second->Server(1).CallCount("Echo");
    m_manager->CallServerComponentProc(m_second->SiteID(), m_second->ServerID(1), "CameraManager", "Echo",
                                       nullptr, 300);
    EXPECT_EQ(echoes + 1, m_second->Server(1).CallCount("Echo"));
    EXPECT_EQ(1, m_second->Server(0).CallCount("Echo") + echoes);
    EXPECT_TRUE(
        m_manager->CreateServerSession(m_second->SiteID(), m_second->ServerID(0), "SiteManager", "s", {}));

    EXPECT_EQ("Cannot disconnect from primary connection.",
              ErrorTextOf([&] { m_manager->DisconnectSite(m_testSite->SiteID()); }));
    m_manager->DisconnectSite(m_second->SiteID());
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 6, 3, 4}), m_recorder.Kinds(m_second->SiteID()));
    EXPECT_EQ(nullptr, m_manager->GetSiteConnection(m_second->SiteID()));
    DebugLogCapture log;
    m_manager->DisconnectSite(m_second->SiteID());
    EXPECT_TRUE(log.Contains("Cannot disconnect from unavailable siteconnection: {0D0A2001-"));

    // A site whose servers cannot be reached: kind 2 and no entry.
    m_second->Stop();
    EXPECT_NE("no error", ErrorTextOf([&] { m_manager->ConnectSite(m_second->SiteID()); }));
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 6, 3, 4, 0, 2}), m_recorder.Kinds(m_second->SiteID()));
    EXPECT_EQ(nullptr, m_manager->GetSiteConnection(m_second->SiteID()));
}

TEST_F(ConnectionManagerTest, DisconnectAllReportsEverySiteAndSynchronisesTheAddresses) {
    AddSecondSite();
    IQZDataPtr stored = CreateQZData();
    stored->SetBoolean("Synchronization", true);
    IQZSiteConnectionDescPtr desc = CreateSiteConnectionDesc(*stored);
    desc->SetAddresses({NetworkAddress("127.0.0.1", 1)});
    m_manager->AddSiteConnectionDesc(desc);
    TGUID descID;
    desc->GetID(descID);
    m_manager->SetConnectedSiteConnectionDescID(descID);
    EXPECT_EQ(desc, m_manager->GetSiteConnectionDesc(descID));
    EXPECT_EQ("Invalid SiteConnectionDescID",
              ErrorTextOf([&] { m_manager->GetSiteConnectionDesc(CreateNewGUID()); }));

    ConnectPrimary();
    m_manager->ConnectSite(m_second->SiteID());
    // The dump never holds the password.
    const TBytes dump = m_manager->GetDebugInfo()->SaveToBytes();
    const std::string digest = QZPasswordDigest(kQZTestServerDefaultPassword);
    EXPECT_EQ(dump.end(), std::search(dump.begin(), dump.end(), digest.begin(), digest.end()));
    m_manager->DisconnectAll();
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 6, 3, 4}), m_recorder.Kinds(m_second->SiteID()));
    EXPECT_EQ((std::vector<uint8_t>{3, 4}), m_recorder.Kinds(m_testSite->SiteID()));
    EXPECT_FALSE(m_manager->IsConnected());
    EXPECT_EQ(nullptr, m_manager->GetPrimarySiteConnection());
    EXPECT_EQ(nullptr, m_manager->GetRootSite());
    TQZNetworkAddressArray addresses;
    desc->GetAddresses(addresses);
    ASSERT_EQ(2u, addresses.size());
    EXPECT_EQ(m_testSite->Address(0).TCPPort, addresses[0].TCPPort);
    EXPECT_EQ(m_testSite->Address(1).TCPPort, addresses[1].TCPPort);
}

// A component's refresh runs on a worker that the site's disconnect waits for; when such a refresh looks a
// site up through the manager while DisconnectAll is disconnecting, the lookup must not wait for the
// disconnect (were the site list locked across the disconnects, the two would wait for each other for ever).
TEST_F(ConnectionManagerTest, ARefreshThatLooksASiteUpDuringDisconnectAllDoesNotHoldItUp) {
    struct TState {
        TQZConnectionManager* Manager = nullptr;
        std::atomic<bool> Inside{false};
        std::atomic<bool> Disconnecting{false};
        std::atomic<bool> LookedUp{false};
    } state;
    state.Manager = m_manager.get();
    class TLooker : public TQZClientSiteComponent {
      public:
        TLooker(IQZSiteConnectionPtr site, TState* state)
            : TQZClientSiteComponent(std::move(site)), m_state(state) {}
        std::string GetComponentID() const override { return "PlateRecogMgr"; }
        void Refresh() override {
            const TGUID siteID = GetSiteID();
            m_state->Inside = true;
            qztest::WaitUntil([&] { return m_state->Disconnecting.load(); }, 5000);
            m_state->Manager->GetSiteConnection(siteID);
            m_state->LookedUp = true;
        }

      private:
        TState* m_state;
    };
    RegisterSiteComponentClass("PlateRecogMgr", [&state](const IQZSiteConnectionPtr& site) {
        auto component = std::make_shared<TLooker>(site, &state);
        site->AddSiteComponent(component);
        return IQZClientSiteComponentPtr(component);
    });
    const TQZSiteChangeHandler watcher =
        SiteChangeHandler(&state, [](void* object, const TGUID&, uint8_t kind) {
            if (kind == sckDisconnecting) static_cast<TState*>(object)->Disconnecting = true;
        });
    m_manager->SubscribeSiteChangeEvent(watcher);
    IQZSiteConnectionPtr site = ConnectPrimary();
    site->RefreshSiteComponents();
    ASSERT_TRUE(qztest::WaitUntil([&] { return state.Inside.load(); }));
    m_manager->DisconnectAll();
    EXPECT_TRUE(state.LookedUp);
    EXPECT_FALSE(m_manager->IsConnected());
    m_manager->UnsubscribeSiteChangeEvent(watcher);
    UnregisterSiteComponentClass("PlateRecogMgr"); // SetUp registers the real one again
}

TEST_F(ConnectionManagerTest, ABrokenLoggedOnServerIsSwitchedAndReported) {
    IQZSiteConnectionPtr site = ConnectPrimary();
    const TGUID before = site->GetServerID();
    const int32_t index = m_testSite->IndexOf(before);
    ASSERT_GE(index, 0);
    m_testSite->StopServer(index);
    ASSERT_TRUE(qztest::WaitUntil([&] { return site->GetServerID() != before; }));
    ASSERT_TRUE(
        qztest::WaitUntil([&] { return m_recorder.Kinds(m_testSite->SiteID()) == std::vector<uint8_t>{6}; }));
    EXPECT_EQ(m_testSite->ServerID(1 - index), site->GetServerID());
    EXPECT_TRUE(site->IsConnected());
}

TEST_F(ConnectionManagerTest, WithoutADomainTheRootIsTheSiteAlone) {
    m_testSite->SetDomainError(true);
    IQZSiteConnectionPtr site = ConnectPrimary();
    IQZDomainSitePtr root = m_manager->GetRootSite();
    ASSERT_TRUE(root);
    TGUID rootID;
    root->GetSiteID(rootID);
    EXPECT_EQ(m_testSite->SiteID(), rootID);
    std::string name;
    root->GetDisplayName(name);
    EXPECT_EQ("Test site", name);
    TQZSiteArray children;
    root->GetSites(children);
    EXPECT_TRUE(children.empty());
    // Without a primary site connection there is no root.
    m_manager->SetPrimarySiteConnection(nullptr);
    m_manager->RefreshRootSite();
    EXPECT_EQ(nullptr, m_manager->GetRootSite());
}

TEST_F(ConnectionManagerTest, HandlersRunOutsideTheHandlerListsLock) {
    IQZSiteConnectionPtr site = ConnectPrimary();
    const TGUID siteID = site->GetSiteID();
    // The camera registry's pattern: a handler that looks up a site connection. On a second thread it waits
    // until DisconnectAll, holding the site connection list's lock, is reporting the disconnect; it then
    // needs that lock. Were handlers called under the handler list's lock, the two would wait for each
    // other; the waits here are bounded so that such a fault fails the test instead of hanging it.
    struct TState {
        TQZConnectionManager* Manager = nullptr;
        std::thread::id Looker;
        std::atomic<bool> LookerInside{false};
        std::atomic<bool> Disconnecting{false};
        std::atomic<bool> SawDisconnecting{false};
        std::atomic<bool> LookedUp{false};
    } state;
    state.Manager = m_manager.get();
    const TQZSiteChangeHandler looker =
        SiteChangeHandler(&state, [](void* object, const TGUID& id, uint8_t kind) {
            auto* s = static_cast<TState*>(object);
            if (kind == sckDisconnecting) s->Disconnecting = true;
            if (kind != sckSiteInfoChanged || std::this_thread::get_id() != s->Looker) return;
            s->LookerInside = true;
            qztest::WaitUntil([&] { return s->Disconnecting.load(); }, 5000);
            s->SawDisconnecting = s->Disconnecting.load();
            if (!s->SawDisconnecting) return;
            s->Manager->GetSiteConnection(id);
            s->LookedUp = true;
        });
    m_manager->SubscribeSiteChangeEvent(looker);
    std::thread notifier([&] {
        state.Looker = std::this_thread::get_id();
        m_manager->NotifySiteChange(siteID, sckSiteInfoChanged);
    });
    ASSERT_TRUE(qztest::WaitUntil([&] { return state.LookerInside.load(); }));
    m_manager->DisconnectAll();
    notifier.join();
    EXPECT_TRUE(state.SawDisconnecting);
    EXPECT_TRUE(state.LookedUp);
    EXPECT_EQ((std::vector<uint8_t>{5, 3, 4}), m_recorder.Kinds(siteID));

    // Unsubscribing waits for a notification that another thread is running through the handler, so its
    // object may go once it returns; a handler that unsubscribes itself does not wait for its own thread.
    struct TSlow {
        TQZConnectionManager* Manager = nullptr;
        std::atomic<bool> Inside{false};
        std::atomic<bool> Finished{false};
    } slow;
    slow.Manager = m_manager.get();
    const TQZSiteChangeHandler slowHandler =
        SiteChangeHandler(&slow, [](void* object, const TGUID&, uint8_t) {
            auto* s = static_cast<TSlow*>(object);
            s->Inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            s->Finished = true;
        });
    m_manager->SubscribeSiteChangeEvent(slowHandler);
    std::thread slowNotifier([&] { m_manager->NotifySiteChange(siteID, sckSiteInfoChanged); });
    ASSERT_TRUE(qztest::WaitUntil([&] { return slow.Inside.load(); }));
    m_manager->UnsubscribeSiteChangeEvent(slowHandler);
    EXPECT_TRUE(slow.Finished);
    slowNotifier.join();

    int calls = 0;
    struct TSelf {
        TQZConnectionManager* Manager;
        int* Calls;
        TQZSiteChangeHandler Handler;
    } self{m_manager.get(), &calls, {}};
    self.Handler = SiteChangeHandler(&self, [](void* object, const TGUID&, uint8_t) {
        auto* s = static_cast<TSelf*>(object);
        ++*s->Calls;
        s->Manager->UnsubscribeSiteChangeEvent(s->Handler);
    });
    m_manager->SubscribeSiteChangeEvent(self.Handler);
    m_manager->NotifySiteChange(siteID, sckConnected); // 1, then 6: the second finds it gone
    EXPECT_EQ(1, calls);

    // Two notifications at once whose handler unsubscribes another handler: neither waits for the other.
    struct TPair {
        TQZConnectionManager* Manager = nullptr;
        std::atomic<int> Inside{0};
        TQZSiteChangeHandler Other;
    } pair;
    pair.Manager = m_manager.get();
    int otherCalls = 0;
    pair.Other = SiteChangeHandler(&otherCalls,
                                   [](void* object, const TGUID&, uint8_t) { ++*static_cast<int*>(object); });
    const TQZSiteChangeHandler remover =
        SiteChangeHandler(&pair, [](void* object, const TGUID&, uint8_t kind) {
            auto* s = static_cast<TPair*>(object);
            if (kind != sckSiteInfoChanged) return;
            ++s->Inside;
            qztest::WaitUntil([&] { return s->Inside >= 2; }, 5000);
            s->Manager->UnsubscribeSiteChangeEvent(s->Other);
        });
    m_manager->SubscribeSiteChangeEvent(remover);
    m_manager->SubscribeSiteChangeEvent(pair.Other);
    std::thread a([&] { m_manager->NotifySiteChange(siteID, sckSiteInfoChanged); });
    std::thread b([&] { m_manager->NotifySiteChange(siteID, sckSiteInfoChanged); });
    a.join();
    b.join();
    EXPECT_EQ(0, otherCalls) << "unsubscribed before either notification reached it";
    EXPECT_EQ(2, pair.Inside.load()) << "both ran at once";
}

namespace {

// Holds ports while the site is stopped: a socket bound to each and never listening refuses connections and
// keeps a test server of another test program (they run in parallel) from being given the port meanwhile.
class TPortHold {
  public:
    explicit TPortHold(const std::vector<int32_t>& ports) {
        for (int32_t port : ports) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) continue;
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(uint16_t(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                m_fds.push_back(fd);
            else
                ::close(fd);
        }
    }
    ~TPortHold() {
        for (int fd : m_fds)
            ::close(fd);
    }
    TPortHold(const TPortHold&) = delete;
    TPortHold& operator=(const TPortHold&) = delete;

  private:
    std::vector<int> m_fds;
};

// A site whose servers present fixed HostIDs, so that it can be made again as the same site.
class ReconnectTest : public ConnectionManagerTest {
  protected:
    ReconnectTest() { m_options.HostID = NameToGUID("{0517E000-0000-4000-8000-00000000AB01}"); }
    void TearDown() override { ConnectionManagerTest::TearDown(); }
    // The site made again on the ports it had (its servers were stopped).
    // Stops the site's servers and holds their ports until RestartSite.
    void StopSite() {
        m_testSite->Stop();
        m_hold = std::make_unique<TPortHold>(m_ports);
    }
    void RestartSite() {
        m_hold.reset();
        TQZTestSiteOptions options = m_options;
        options.Ports = m_ports;
        m_testSite.reset();
        m_testSite = std::make_unique<TQZTestSite>(options);
        m_testSite->Start();
    }
    std::vector<int32_t> m_ports;
    std::unique_ptr<TPortHold> m_hold;
};

} // namespace

TEST_F(ReconnectTest, WithEveryServerGoneAttemptsFollowTheBackoffOnBoundedThreadsAndARestartReconnects) {
    auto clock = std::make_shared<TQZManualClock>();
    m_manager->SetSiteConnectionClock(clock);
    IQZSiteConnectionPtr site = ConnectPrimary();
    auto concrete = std::dynamic_pointer_cast<TQZSiteConnection>(site);
    ASSERT_TRUE(concrete);
    ASSERT_TRUE(concrete->AcquireServerConnection(m_testSite->ServerID(1)));
    m_ports = m_testSite->Ports();

    // Every connect attempt of the client, by server: the clock's time and the server's failures before it
    // (an attempt of the site's refresh may still be failing as the servers go, before anything is recorded).
    struct TAttempt {
        int64_t Time;
        int32_t Failures;
    };
    std::mutex lock;
    std::map<int32_t, std::vector<TAttempt>> attempts;
    const int64_t subscription = m_client->SubscribeConnectionEvent(
        [&](const TQZConnectionPtr& connection, int event, uint8_t status) {
            if (event != ceStatusChanged || status != csConnecting) return;
            const int32_t port = connection->GetPeerHostInfo().Address.TCPPort;
            const int32_t index = int32_t(std::find(m_ports.begin(), m_ports.end(), port) - m_ports.begin());
            const int32_t failures =
                index < 2 ? concrete->ReconnectBackoff().FailureCount(m_testSite->ServerID(index)) : -1;
            std::lock_guard<std::mutex> guard(lock);
            attempts[index].push_back(TAttempt{clock->NowMs(), failures});
        });
    DebugLogCapture log;
    const int32_t poolBefore = SystemThreadPool().ThreadCount();
    StopSite();

    // Callers that keep asking, as streams and components do, besides the connection events' switches.
    constexpr int kCallers = 4;
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int64_t>> rounds(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            while (!stop) {
                concrete->AcquireServerConnection(m_testSite->ServerID(i % 2));
                site->SwitchServer();
                ++rounds[size_t(i)];
            }
        });
    // A minute in steps of 100 ms; each step waits until every caller has asked again.
    int32_t poolMax = poolBefore;
    auto step = [&] {
        std::vector<int64_t> before;
        for (auto& r : rounds)
            before.push_back(r.load());
        clock->Advance(100);
        for (size_t i = 0; i < rounds.size(); ++i)
            ASSERT_TRUE(qztest::WaitUntil([&] { return rounds[i].load() > before[i] + 1; }));
        poolMax = std::max(poolMax, SystemThreadPool().ThreadCount());
    };
    for (int i = 0; i < 600; ++i)
        ASSERT_NO_FATAL_FAILURE(step());
    stop = true;
    for (auto& t : callers)
        t.join();

    // 0, then about 1, 3, 7, 15, 31 s (and 61 s, just past the minute): at most one attempt per due time.
    {
        std::lock_guard<std::mutex> guard(lock);
        for (int32_t server = 0; server < 2; ++server) {
            const std::vector<TAttempt>& times = attempts[server];
            ASSERT_GE(times.size(), 5u) << "server " << server;
            ASSERT_LE(times.size(), 7u) << "server " << server;
            for (size_t i = 1; i < times.size(); ++i) {
                EXPECT_EQ(times[i - 1].Failures + 1, times[i].Failures)
                    << "server " << server << ", attempt " << i;
                const int64_t gap = times[i].Time - times[i - 1].Time;
                const int64_t nominal = concrete->ReconnectBackoff().NominalDelayMs(times[i].Failures);
                EXPECT_GE(gap, nominal * 8 / 10 - 100) << "server " << server << ", attempt " << i;
                EXPECT_LE(gap, nominal + 200) << "server " << server << ", attempt " << i;
            }
        }
        EXPECT_EQ(0u, attempts.count(int32_t(m_ports.size()))) << "no attempt to any other address";
    }
    // The connection events ran on one work item at a time and nothing was dropped.
    EXPECT_LE(poolMax, poolBefore + 2);
    EXPECT_EQ(0, m_manager->ConnectionEventStats().Dropped);
    EXPECT_GT(m_manager->ConnectionEventStats().Coalesced, 0);
    m_client->UnsubscribeConnectionEvent(subscription);
    // The callers' thousands of skipped attempts went into the log as a few lines, and their count comes
    // with the first line of the next period.
    int64_t asked = 0;
    for (auto& r : rounds)
        asked += r.load();
    EXPECT_GT(asked, 2400);
    // Three lines a period per server; the minute may just reach into a second period, whose first line
    // brings the count of the first.
    EXPECT_LE(log.Count("not tried before its back-off has passed"), 2 * (3 + 3 + 1));
    clock->Advance(1000);
    EXPECT_FALSE(concrete->AcquireServerConnection(m_testSite->ServerID(0)));
    EXPECT_FALSE(concrete->AcquireServerConnection(m_testSite->ServerID(0)));
    EXPECT_TRUE(log.Contains("Repeated ")) << log.Text().substr(0, 4000);

    // The site comes back with its HostIDs on its ports: once the back-off has passed, the next call
    // reconnects, joins the logged-on server again and forgets the failures.
    RestartSite();
    clock->Advance(30000);
    m_testSite->RegisterProcedure("CameraManager", "Echo", [](const IQZDataPtr& data) { return data; });
    IQZDataPtr data = CreateQZData();
    data->SetString("Say", "again");
    EXPECT_EQ("again", site->CallComponentProc("CameraManager", "Echo", data, 300)->GetAsString("Say"));
    EXPECT_TRUE(site->IsConnected());
    EXPECT_TRUE(site->GetServerConnection()->IsConnected());
    EXPECT_EQ(0, concrete->ReconnectBackoff().FailureCount(site->GetServerID()));
    ASSERT_TRUE(concrete->AcquireServerConnection(m_testSite->ServerID(0)));
    ASSERT_TRUE(concrete->AcquireServerConnection(m_testSite->ServerID(1)));
    const std::vector<uint8_t> kinds = m_recorder.Kinds(m_testSite->SiteID());
    EXPECT_NE(kinds.end(), std::find(kinds.begin(), kinds.end(), sckJoined)) << "the join was reported";
}

TEST_F(ConnectionManagerTest, ConnectionEventsWaitOncePerConnectionInABoundedQueueForOneWorkItem) {
    // The work item is held while it looks for the sites of the first event.
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool open = false;
    std::atomic<int> held{0};
    {
        std::lock_guard<std::mutex> guard(m_manager->Lock);
        m_manager->OnGetConnected = [&] {
            ++held;
            std::unique_lock<std::mutex> lock(gateLock);
            gateChanged.wait(lock, [&] { return open; });
        };
    }
    std::vector<TQZConnectionPtr> connections;
    for (int i = 0; i < TQZConnectionManager::kMaxPendingConnectionEvents + 3; ++i)
        connections.push_back(
            m_client->CreateConnection(TQZHostInfo{GUID_NULL, NetworkAddress("127.0.0.1", 1000 + i)}));
    const int32_t poolBefore = SystemThreadPool().ThreadCount();
    m_client->DoConnectionEvent(connections[0], ceStatusChanged, csDisconnected);
    ASSERT_TRUE(qztest::WaitUntil([&] { return held.load() == 1; }));
    // Statuses other than disconnecting and disconnected are not queued.
    m_client->DoConnectionEvent(connections[1], ceStatusChanged, csConnecting);
    m_client->DoConnectionEvent(connections[1], ceStatusChanged, csConnected);
    EXPECT_EQ(0, m_manager->ConnectionEventStats().Pending);
    // A failed connect reports disconnecting and disconnected: one entry.
    for (size_t i = 1; i < connections.size(); ++i) {
        m_client->DoConnectionEvent(connections[i], ceStatusChanged, csDisconnecting);
        m_client->DoConnectionEvent(connections[i], ceStatusChanged, csDisconnected);
    }
    TQZConnectionManager::TConnectionEventStats stats = m_manager->ConnectionEventStats();
    EXPECT_TRUE(stats.Draining);
    EXPECT_EQ(TQZConnectionManager::kMaxPendingConnectionEvents, stats.Pending);
    EXPECT_EQ(TQZConnectionManager::kMaxPendingConnectionEvents, stats.Coalesced);
    EXPECT_EQ(2 * 2, stats.Dropped) << "the two connections beyond the bound, both of their events";
    EXPECT_LE(SystemThreadPool().ThreadCount(), poolBefore + 1) << "one work item for them all";

    {
        std::lock_guard<std::mutex> guard(gateLock);
        open = true;
    }
    gateChanged.notify_all();
    ASSERT_TRUE(qztest::WaitUntil([&] { return !m_manager->ConnectionEventStats().Draining; }));
    EXPECT_EQ(0, m_manager->ConnectionEventStats().Pending);
    EXPECT_EQ(1 + TQZConnectionManager::kMaxPendingConnectionEvents, held.load())
        << "each entry looked at once";
    {
        std::lock_guard<std::mutex> guard(m_manager->Lock);
        m_manager->OnGetConnected = nullptr;
    }
    for (const auto& connection : connections)
        m_client->RemoveConnection(connection);
}

} // namespace QZConnectionManager_test
