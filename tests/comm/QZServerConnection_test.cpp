// The server connection against the test server (login, its "SiteManager" session, repairs after a lost
// session or connection, wrong passwords), component calls with the cursor and the communication log, and
// the choice between a server's internal and external address.
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "comm/QZClientComponent.h"
#include "comm/QZServerConnection.h"
#include "foundation/QZCommunicationLog.h"
#include "foundation/QZSysUtils.h"
#include "tests/comm/ServerFixture.h"

namespace QZServerConnection_test {
namespace {

// Adds a record of cursor changes to the server fixture. The sink is an optional so that it is
// installed only after the base SetUp, and it is declared last so that it is destroyed first,
// before the vector and the mutex its lambda uses. The lock allows calls from other threads.
class ServerConnectionTest : public ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        m_cursorSink.emplace([this](TQZCursor c) {
            std::lock_guard<std::mutex> guard(m_cursorLock);
            m_cursors.push_back(c);
        });
    }
    // Returns a copy made under the lock, so a test can compare it while the sink may still be
    // adding.
    std::vector<TQZCursor> Cursors() {
        std::lock_guard<std::mutex> guard(m_cursorLock);
        return m_cursors;
    }
    std::mutex m_cursorLock;
    std::vector<TQZCursor> m_cursors;
    std::optional<TQZScopedCursorSink> m_cursorSink;
};

} // namespace

TEST_F(ServerConnectionTest, LogsInOpensSiteManagerAndCallsProcedures) {
    TQZServerConnection server(ServerAddress(), m_client.get());
    // Constructing the object does not connect; Login makes the connection and opens the session.
    EXPECT_FALSE(server.IsConnected());
    server.Login("admin", QZPasswordDigest("secret"));
    ASSERT_TRUE(server.IsConnected());
    EXPECT_EQ("SiteManager", server.GetSession()->GetKey());

    IQZDataPtr data = CreateQZData();
    data->SetInteger("V", 7);
    IQZDataPtr result =
        SendComponentRequest("CallRegisteredProc", server.GetSession(), "SiteManager", "Echo", data, 300);
    EXPECT_EQ(7, result->GetAsInteger("V"));
    // Exactly one pair for one call: the request sets the hourglass and puts the default back, and
    // the login before it left no entry.
    EXPECT_EQ((std::vector<TQZCursor>{crHourGlass, crDefault}), Cursors());
    // The handler's exception is raised on the server's side, so the caller sees it as
    // EQZRemoteQZException and not as the type thrown here.
    m_server->RegisterProcedure("SiteManager", "Fails", [](const IQZDataPtr&) -> IQZDataPtr {
        throw EQZClientComponent("no such thing");
    });
    EXPECT_THROW(SendComponentRequest("CallRegisteredProcLocal", server.GetSession(), "SiteManager", "Fails",
                                      nullptr, 300),
                 EQZRemoteQZException);
    // The cursor must be put back on the failing path too, or the hourglass would stay after an
    // error.
    EXPECT_EQ(crDefault, Cursors().back());
}

TEST_F(ServerConnectionTest, LostSessionsAndConnectionsAreMadeAgainByTheNextLogin) {
    TQZServerConnection server(ServerAddress(), m_client.get());
    server.Login("admin", QZPasswordDigest("secret"));
    // Keeps the old session alive, both to watch it go down and so that the new session cannot
    // reuse its address, which the comparison below depends on.
    IQZSessionPtr first = server.GetSession();
    m_server->CutSessions();
    // The cut reaches the client asynchronously, so the test waits for the state and does not
    // assume it at once.
    ASSERT_TRUE(qztest::WaitUntil([&] { return !first->IsConnected(); }));
    // The connection outlives its session, and IsConnected needs both. The next Login therefore
    // has only a session to open again.
    EXPECT_TRUE(server.GetConnection()->IsConnected());
    EXPECT_FALSE(server.IsConnected()); // only the session is down
    server.Login("admin", QZPasswordDigest("secret"));
    EXPECT_TRUE(server.IsConnected());
    EXPECT_NE(first, server.GetSession());
    // Shows that the new session really carries calls, beyond reporting itself as connected.
    EXPECT_EQ(1, SendComponentRequest(
                     "CallRegisteredProc", server.GetSession(), "SiteManager", "Echo",
                     [] {
                         IQZDataPtr d = CreateQZData();
                         d->SetInteger("A", 1);
                         return d;
                     }(),
                     300)
                     ->GetAsInteger("A"));

    m_server->CutConnections();
    ASSERT_TRUE(qztest::WaitUntil([&] { return server.GetConnection()->GetStatus() == csDisconnected; }));
    // This time the connection is gone as well, so the same call has to rebuild both.
    server.Login("admin", QZPasswordDigest("secret"));
    EXPECT_TRUE(server.IsConnected());
}

TEST_F(ServerConnectionTest, WrongPasswordsAndRefusedLogins) {
    TQZServerConnection server(ServerAddress(), m_client.get());
    // Makes the server answer a login with a plain false, not an error; the client has to turn
    // that into an exception of its own, which names the user.
    m_server->SetLoginResultFalse(true);
    try {
        server.Login("bob", QZPasswordDigest("x"));
        // Reached only if Login returns normally, which would otherwise let the test pass without
        // any exception.
        ADD_FAILURE();
    } catch (const EQZServerConnection& e) {
        EXPECT_STREQ("Cannot login with username: bob.", e.what());
    }
    // A refused login leaves the connection open, so another attempt can follow on the same
    // object.
    EXPECT_TRUE(server.GetConnection()->IsConnected());
    m_server->SetLoginResultFalse(false);
    // The server's own refusal is coded and passes unchanged.
    try {
        server.Login("admin", QZPasswordDigest("wrong"));
        ADD_FAILURE();
    } catch (const EQZRemoteQZException& e) {
        EXPECT_EQ(kQZCommLoginFailed, e.MessageCode());
    }
    server.Login("admin", QZPasswordDigest("secret"));
    EXPECT_TRUE(server.IsConnected());
}

TEST_F(ServerConnectionTest, WorkerThreadCallsLeaveTheCursorAloneAndFailuresLogOnlyTheRequest) {
    TQZServerConnection server(ServerAddress(), m_client.get());
    server.Login("admin", QZPasswordDigest("secret"));
    // The process ID keeps test processes running side by side out of each other's directory.
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("qzcalllog-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    QZDebugOptions.CommunicationLog.Enabled = true;
    QZDebugOptions.CommunicationLog.LogDir = dir.string();
    // Called after the options are changed, so that the list of files starts anew for this test.
    ResetCommunicationLogFiles();

    // Marks the test's own thread as a worker. The returned count goes to 1 here and back to 0 at
    // RemoveThread; calls made in between must not touch the cursor, which is why the recorded
    // list stays empty.
    EXPECT_EQ(1, AddThread());
    SendComponentRequest("CallRegisteredProc", server.GetSession(), "SiteManager", "Echo", nullptr, 300);
    EXPECT_THROW(
        SendComponentRequest("CallRegisteredProc", server.GetSession(), "SiteManager", "Nope", nullptr, 300),
        EQZRemoteQZException);
    EXPECT_EQ(0, RemoveThread());
    EXPECT_TRUE(Cursors().empty());

    int nopeRequests = 0, nopeResponses = 0;
    for (const auto& f : GetCommunicationLogFiles()) {
        // Nothing is registered under "Nope", so the call fails after its request was logged: one
        // request file and no response file.
        if (f.find(std::string("SiteManager/Nope_REQ")) != std::string::npos) ++nopeRequests;
        if (f.find(std::string("SiteManager/Nope_resp")) != std::string::npos) ++nopeResponses;
    }
    // The options are global, so they are put back for the tests that follow. The files are
    // counted before this, because the reset and the removal of the directory discard them.
    QZDebugOptions = TQZDebugOptions{};
    ResetCommunicationLogFiles();
    std::filesystem::remove_all(dir);
    EXPECT_EQ(1, nopeRequests);
    EXPECT_EQ(0, nopeResponses);
}

TEST(QZClientComponent, EnvelopeAndServerInfo) {
    // Null data leaves the fourth entry out altogether, so the envelope has three; an empty tree
    // still counts as data and makes it four.
    IQZDataPtr envelope = CreateCallRegProcRequestData("CameraManager", "GetCameraList", nullptr, 300);
    ASSERT_EQ(3, envelope->GetCount());
    EXPECT_EQ("ComponentID", envelope->GetName(0));
    EXPECT_EQ("ProcName", envelope->GetName(1));
    EXPECT_EQ("Timeout", envelope->GetName(2));
    EXPECT_EQ(300, envelope->GetAsInteger("Timeout"));
    EXPECT_EQ(4, CreateCallRegProcRequestData("A", "B", CreateQZData(), 1)->GetCount());

    // Starts with a version to show that a tree without one overwrites it with an empty text and
    // does not keep the old value.
    TQZServerInfo info{"old"};
    ReadServerInfo(info, CreateQZData());
    EXPECT_EQ("", info.ProgramVersion);
}

TEST(QZServerAddress, InternalExternalOrAsAsked) {
    struct Row {
        const char* ip;
        const char* externalIP;
        bool external;
        const char* expected;
    } rows[] = {
        {"10.0.0.1", "", false, "10.0.0.1"},
        {"10.0.0.1", "", true, "10.0.0.1"},
        {"", "203.0.113.5", false, "203.0.113.5"},
        {"", "203.0.113.5", true, "203.0.113.5"},
        {"10.0.0.1", "203.0.113.5", false, "10.0.0.1"},
        {"10.0.0.1", "203.0.113.5", true, "203.0.113.5"},
    };
    for (const auto& row : rows) {
        IQZDataPtr data = CreateQZData();
        data->SetString("IP", row.ip);
        data->SetInteger("TCPPort", 1);
        data->SetString("ExternalIP", row.externalIP);
        // Both ports are set in every row, so it is the empty IP alone that marks an address as
        // absent.
        data->SetInteger("ExternalTCPPort", 2);
        const TQZNetworkAddress a = TQZServerAddress(data).GetAddress(row.external);
        EXPECT_EQ(row.expected, a.IP) << row.ip << "/" << row.externalIP << "/" << row.external;
        // Ports 1 and 2 show that the port comes from the same pair as the IP. The two IPs differ
        // in every row, so comparing with row.ip tells the pairs apart.
        EXPECT_EQ(std::string(row.expected) == row.ip ? 1 : 2, a.TCPPort);
    }
}

} // namespace QZServerConnection_test
