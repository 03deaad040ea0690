// Connections against the test server on 127.0.0.1: the handshake and its status events, HostID adoption and
// checks, refusals, a disconnect in the middle of a handshake, shared use, logins, the "Noop" keep-alive on a
// driven timer queue, and the requests a server may send to the client.
#include <optional>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comm/QZCommunication.h"
#include "foundation/QZTimerQueue.h"
#include "testserver/QZTestServer.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/foundation/DebugLogCapture.h"

namespace QZConnection_test {
namespace {

// A timer queue of the test's own on a manual clock (the client's request waits go on the same clock).
struct DrivenTimerQueue {
    std::shared_ptr<TQZManualClock> Clock = std::make_shared<TQZManualClock>();
    TQZTimerQueuePtr Queue = std::make_shared<TQZDelayedProcessThread>(Clock);
};

class ConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TQZTestServerOptions options;
        options.Port = 0;
        options.AdminPassword = "secret";
        m_server = std::make_unique<TQZTestServer>(options);
        m_server->Start();
        MakeClient(nullptr);
    }
    void TearDown() override {
        m_client.reset();
        m_server.reset();
    }
    // The client's communication system over the given timer queue (nullptr: the program's, which a test
    // program has not made).
    void MakeClient(TQZTimerQueuePtr timerQueue) {
        m_client = std::make_unique<TQZCommunicationSystem>(std::move(timerQueue));
        m_client->SubscribeConnectionEvent([this](const TQZConnectionPtr&, int event, uint8_t status) {
            std::lock_guard<std::mutex> guard(m_lock);
            if (event == ceStatusChanged) m_statuses.push_back(TQZConnectionStatus(status));
        });
    }
    TQZHostInfo ServerInfo(const TGUID& hostID = GUID_NULL) {
        return TQZHostInfo{hostID, NetworkAddress("127.0.0.1", m_server->Port())};
    }
    std::vector<TQZConnectionStatus> Statuses() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_statuses;
    }
    int CountStatus(TQZConnectionStatus status) {
        int n = 0;
        for (auto s : Statuses())
            n += s == status;
        return n;
    }

    std::unique_ptr<TQZTestServer> m_server;
    std::unique_ptr<TQZCommunicationSystem> m_client;
    std::mutex m_lock;
    std::vector<TQZConnectionStatus> m_statuses;
    std::optional<DrivenTimerQueue> m_timers;
};

} // namespace

TEST_F(ConnectionTest, HandshakeReportsItsStatusesInOrderAndAdoptsTheServersHostID) {
    TQZConnectionPtr connection = m_client->CreateConnection(ServerInfo());
    connection->Connect();
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_EQ(dtOutbound, connection->GetDirection());
    EXPECT_EQ(QZCommVersion(1, 0), connection->GetVersion());
    EXPECT_EQ(m_server->HostID(), connection->GetPeerHostInfo().HostID);
    EXPECT_EQ((std::vector<TQZConnectionStatus>{csConnecting, csAuthentication, csConnected}), Statuses());
    ASSERT_TRUE(qztest::WaitUntil([&] { return m_server->Comm().GetConnections().size() == 1; }));
    EXPECT_EQ(connection->GetConnectionID(), m_server->Comm().GetConnections()[0]->GetConnectionID());
    EXPECT_THROW(connection->Connect(), EQZCommAlreadyConnected);

    connection->Disconnect();
    ASSERT_TRUE(qztest::WaitUntil([&] { return connection->GetStatus() == csDisconnected; }));
    EXPECT_EQ(csDisconnecting, Statuses()[3]);
    // Reconnecting checks the adopted HostID: another server with the same address fails with 0xF0008.
    const TGUID adopted = m_server->HostID();
    const int port = m_server->Port();
    m_server.reset();
    TQZTestServerOptions options;
    options.Port = port;
    m_server = std::make_unique<TQZTestServer>(options);
    m_server->Start();
    try {
        connection->Connect();
        ADD_FAILURE();
    } catch (const EQZCommInvalidRemoteHost& e) {
        EXPECT_EQ(kQZCommInvalidRemoteHost, e.MessageCode());
        const std::string text = e.what();
        EXPECT_NE(std::string::npos, text.find("unexpected HostID: " + GUIDToName(m_server->HostID())));
        EXPECT_NE(std::string::npos, text.find("The expected HostID is: " + GUIDToName(adopted)));
    }
    EXPECT_EQ(csDisconnected, connection->GetStatus());
}

TEST_F(ConnectionTest, RefusalsAndUnreachableServers) {
    DebugLogCapture log;
    m_server->SetRefuseHandshake("Not today");
    TQZConnectionPtr connection = m_client->CreateConnection(ServerInfo());
    try {
        connection->Connect();
        ADD_FAILURE();
    } catch (const EQZCommConnectFailed& e) {
        EXPECT_EQ(kQZCommConnectFailed, e.MessageCode());
        EXPECT_EQ("Connection failed to host 127.0.0.1:" + std::to_string(m_server->Port()) + ".",
                  std::string(e.what()));
    }
    EXPECT_TRUE(log.Contains("Error in TQZConnection.DoConnect: Not today."));
    EXPECT_EQ(csDisconnected, connection->GetStatus());

    TQZConnectionPtr noPort =
        m_client->CreateConnection(TQZHostInfo{GUID_NULL, NetworkAddress("127.0.0.1", 0)});
    EXPECT_THROW(noPort->Connect(), EQZCommConnectFailed);
    EXPECT_EQ(csDisconnected, noPort->GetStatus());
}

TEST_F(ConnectionTest, DisconnectDuringTheHandshakeEndsDisconnected) {
    TQZTCPServer silent; // accepts and never answers
    silent.SetBinding("127.0.0.1", 0);
    silent.SetOnExecute([](const TQZTCPSocketPtr& s) {
        uint8_t byte;
        try {
            for (;;)
                s->ReadBytes(&byte, 1);
        } catch (const ESocketError&) {
        }
    });
    silent.SetActive(true);
    TQZConnectionPtr connection =
        m_client->CreateConnection(TQZHostInfo{GUID_NULL, NetworkAddress("127.0.0.1", silent.BoundPort())});
    std::atomic<bool> failed{false};
    std::thread connector([&] {
        try {
            connection->Connect();
        } catch (const EQZCommConnectFailed&) {
            failed = true;
        } catch (const EQZCommNotConnected&) {
            failed = true;
        }
    });
    ASSERT_TRUE(qztest::WaitUntil([&] { return connection->GetStatus() == csAuthentication; }));
    connection->Disconnect();
    connector.join();
    EXPECT_TRUE(failed);
    ASSERT_TRUE(qztest::WaitUntil([&] { return connection->GetStatus() == csDisconnected; }));
    EXPECT_EQ(0, CountStatus(csConnected));
}

TEST_F(ConnectionTest, SharedUseMakesOneHandshakeAndTheLastEndUseLogsOutLocally) {
    TQZConnectionPtr connection = m_client->CreateConnection(ServerInfo());
    std::thread other([&] { connection->BeginUse(); });
    connection->BeginUse();
    other.join();
    EXPECT_EQ(2, connection->UseCount());
    EXPECT_EQ(1, CountStatus(csConnecting));
    EXPECT_TRUE(connection->IsConnected());

    EXPECT_THROW(connection->Login("admin", QZPasswordDigest("wrong")), EQZRemoteQZException);
    IQZLoginPtr login = connection->Login("admin", QZPasswordDigest("secret"));
    EXPECT_TRUE(login->IsLoggedOn());
    EXPECT_EQ(kQZTestServerAdminUserID, login->GetUserID());
    EXPECT_EQ(1u, connection->GetLogins().size());

    const int32_t logouts = m_server->RequestCount("Logout"); // the refused login logged out over the wire
    connection->EndUse();
    EXPECT_TRUE(connection->IsConnected());
    connection->EndUse();
    ASSERT_TRUE(qztest::WaitUntil([&] { return connection->GetStatus() == csDisconnected; }));
    EXPECT_EQ(lsDisconnected, login->GetStatus());
    EXPECT_TRUE(connection->GetLogins().empty());
    EXPECT_EQ(logouts, m_server->RequestCount("Logout"));

    // An explicit logout on a live connection does ask the server.
    connection->BeginUse();
    IQZLoginPtr second = connection->Login("admin", QZPasswordDigest("secret"));
    second->Logout();
    EXPECT_EQ(logouts + 1, m_server->RequestCount("Logout"));
    connection->EndUse();
}

TEST_F(ConnectionTest, NoopKeepsTheConnectionAliveAndAnUnansweredOneDisconnects) {
    DrivenTimerQueue& timers = m_timers.emplace();
    MakeClient(timers.Queue);
    m_client->Registry()->SetWaitClock(timers.Clock);
    TQZConnectionPtr connection = m_client->CreateConnection(ServerInfo());
    connection->Connect();
    // The client's end schedules its keep-alive on its communication system's queue (the server's system
    // has none).
    ASSERT_TRUE(qztest::WaitUntil([&] { return timers.Queue->QueueCount() == 1; }));
    // The clock moves a second at a time, so a wait computed just before a step is at most one step late;
    // what follows a due time (a request, a disconnect) is awaited in real time.
    auto advance = [&](int64_t ms) {
        for (int64_t moved = 0; moved < ms; moved += 1000) {
            timers.Clock->Advance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    auto advanceUntil = [&](const std::function<bool()>& done, int64_t limitMs) {
        for (int64_t moved = 0; moved < limitMs; moved += 1000) {
            if (qztest::WaitUntil(done, 20)) return true;
            timers.Clock->Advance(1000);
        }
        return qztest::WaitUntil(done);
    };
    advance(54000);
    EXPECT_EQ(0, m_server->RequestCount("Noop")); // not before 55 s
    ASSERT_TRUE(advanceUntil([&] { return m_server->RequestCount("Noop") == 1; }, 12000));
    // The next one is scheduled from the answer's arrival: the clock stands still until the client has it, so
    // a late answer on a loaded machine does not push the next keep-alive past the bounds below.
    ASSERT_TRUE(qztest::WaitUntil([&] { return timers.Queue->QueueCount() == 1; }));

    // Answered, so the next one is scheduled; the server drops that one.
    m_server->SetDropAnswers({"Noop"});
    // (The bounds leave a few steps for a loaded machine noticing a request late.)
    advance(50000);
    EXPECT_EQ(1, m_server->RequestCount("Noop"));
    ASSERT_TRUE(advanceUntil([&] { return m_server->RequestCount("Noop") == 2; }, 17000));
    advance(25000);
    EXPECT_TRUE(connection->IsConnected());
    // A waiter that started late waits on from where it started.
    EXPECT_TRUE(advanceUntil([&] { return connection->GetStatus() == csDisconnected; }, 40000));
    advance(130000);
    EXPECT_EQ(2, m_server->RequestCount("Noop"));
}

TEST_F(ConnectionTest, AnAnswerThatTricklesCutsTheConnectionFailsEveryWaiterAndAConnectAgainWorks) {
    // The client's connections made from here on give a begun packet 300 ms (the default is 20 s).
    m_client->SetPacketReadTimeout(300);
    m_server->SetTrickleAnswers({"Slow"}, 20);
    m_server->SetDropAnswers({"Held"});
    TQZConnectionPtr connection = m_client->CreateConnection(ServerInfo());
    connection->Connect();
    std::vector<std::string> failures(2);
    std::thread held([&] {
        try {
            connection->SendRequest("Held", nullptr, 60);
        } catch (const std::exception& e) {
            failures[0] = e.what();
        }
    });
    ASSERT_TRUE(qztest::WaitUntil([&] { return m_server->RequestCount("Held") == 1; }));
    try {
        connection->SendRequest("Slow", nullptr, 60);
    } catch (const std::exception& e) {
        failures[1] = e.what();
    }
    held.join();
    EXPECT_EQ("Not connected.", failures[0]);
    EXPECT_EQ("Not connected.", failures[1]);
    ASSERT_TRUE(qztest::WaitUntil([&] { return connection->GetStatus() == csDisconnected; }));
    // The server is still there: a new attempt connects.
    m_server->SetDropAnswers({});
    connection->Connect();
    EXPECT_TRUE(connection->IsConnected());
}

TEST_F(ConnectionTest, RequestsFromTheServer) {
    TQZConnectionPtr connection = m_client->CreateConnection(ServerInfo());
    connection->Connect();
    ASSERT_TRUE(qztest::WaitUntil([&] { return !m_server->Comm().GetConnections().empty(); }));
    EXPECT_EQ(0, m_server->SendToClient("Noop", nullptr, 10)->GetCount());
    IQZDataPtr login = CreateQZData();
    login->SetString("LoginName", "admin");
    login->SetString("Password", QZPasswordDigest("x"));
    login->SetGUID("LoginID", CreateNewGUID());
    try {
        m_server->SendToClient("Login", login, 10);
        ADD_FAILURE();
    } catch (const EQZRemoteQZException& e) {
        EXPECT_EQ(kQZCommLoginFailed, e.MessageCode());
        EXPECT_STREQ("Authentication failed with user: admin.", e.what());
    }
    try {
        m_server->SendToClient("Fly", nullptr, 10);
        ADD_FAILURE();
    } catch (const EQZRemoteQZException& e) {
        EXPECT_STREQ("TQZConnection.OnRequest: Unknown command (Fly)", e.what());
    }
    EXPECT_TRUE(connection->GetLogins().empty());
}

} // namespace QZConnection_test
