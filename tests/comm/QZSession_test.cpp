// Sessions against the test server: component calls on "SiteManager", the session's own timeout on a driven
// clock, the last handle's release, requests from the server to the client's session, HostID checks,
// refusals, a server's callback-session request, the keep-alives on a driven timer queue and a session
// disconnected while its reader starts.
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "comm/QZClientComponent.h"
#include "comm/QZSession.h"
#include "comm/QZTCPReaderWaits.h"
#include "foundation/QZTimerQueue.h"
#include "tests/comm/ServerFixture.h"

namespace QZSession_test {
namespace {

// A timer queue of the test's own on a manual clock.
struct DrivenTimerQueue {
    std::shared_ptr<TQZManualClock> Clock = std::make_shared<TQZManualClock>();
    TQZTimerQueuePtr Queue = std::make_shared<TQZDelayedProcessThread>(Clock);
};

class SessionTest : public ServerFixture {
  protected:
    // A login as admin through a communication system of the test's own.
    IQZLoginPtr LogOnThrough(TQZCommunicationSystem& system) {
        TQZConnectionPtr connection = system.CreateConnection(TQZHostInfo{GUID_NULL, ServerAddress()});
        connection->Connect();
        return connection->Login("admin", QZPasswordDigest("secret"));
    }
};

IQZDataPtr Call(const IQZSessionPtr& session, const std::string& proc, const IQZDataPtr& data,
                int32_t timeout) {
    return session->SendRequest("CallRegisteredProc",
                                CreateCallRegProcRequestData("SiteManager", proc, data, timeout), timeout);
}

} // namespace

TEST_F(SessionTest, ComponentCallsTravelOnTheSession) {
    IQZLoginPtr login = LogOn();
    IQZDataPtr userResponse;
    IQZSessionPtr session = login->CreateSession("SiteManager", "Test session", nullptr, {}, &userResponse);
    ASSERT_TRUE(session->IsConnected());
    EXPECT_EQ("SiteManager", session->GetKey());
    EXPECT_EQ(sdtOutbound, session->GetDirection());
    EXPECT_EQ(kQZTestServerAdminUserID, session->GetUserID());
    EXPECT_EQ(m_server->HostID(), session->GetPeerHostID());
    EXPECT_EQ(300, session->GetTimeout());
    IQZDataPtr data = CreateQZData();
    data->SetString("Say", "hello");
    EXPECT_EQ("hello", Call(session, "Echo", data, 10)->GetAsString("Say"));
    try {
        Call(session, "Missing", nullptr, 10);
        ADD_FAILURE();
    } catch (const EQZRemoteQZException& e) {
        EXPECT_EQ("EQZCommunication", e.RemoteClassName());
        EXPECT_STREQ("Unknown procedure SiteManager.Missing", e.what());
    }
}

TEST_F(SessionTest, TimeoutZeroUsesTheSessionsTimeout) {
    auto clock = std::make_shared<TQZManualClock>();
    m_client->Registry()->SetWaitClock(clock);
    IQZLoginPtr login = LogOn();
    IQZSessionPtr session = login->CreateSimpleSession("SiteManager", "Test session");
    session->SetTimeout(60);
    m_server->SetDropProcedures({"Echo"});
    std::atomic<bool> timedOut{false};
    const uint64_t sleeps = clock->SleepCount();
    std::thread caller([&] {
        try {
            Call(session, "Echo", nullptr, 0);
        } catch (const EQZCommTimeout&) {
            timedOut = true;
        }
    });
    ASSERT_TRUE(clock->WaitForSleepCount(sleeps + 1));
    clock->Advance(59999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(timedOut);
    clock->Advance(1);
    caller.join();
    EXPECT_TRUE(timedOut);
}

TEST_F(SessionTest, ReleasingTheLastHandleClosesTheSocketAndTellsOnDisconnectOnce) {
    IQZLoginPtr login = LogOn();
    std::atomic<int> disconnects{0};
    std::string key;
    TQZSessionHandlers handlers;
    handlers.OnDisconnect = [&](const IQZSessionPtr& s) {
        ++disconnects;
        key = s ? s->GetKey() : "";
    };
    IQZSessionPtr session = login->CreateSimpleSession("SiteManager", "Test session", handlers);
    std::shared_ptr<TQZSession> object = session->GetObject()->shared_from_this();
    IQZTCPConnectionPtr tcp = object->CurrentBundle()->GetConnection();
    ASSERT_EQ(1u, login->GetObject()->GetSessions().size());

    std::atomic<bool> stop{false};
    std::atomic<int> live{0};
    std::thread racer([&] {
        while (!stop) {
            if (IQZSessionPtr h = object->GetSessionWrapper()) {
                if (h->GetKey() == "SiteManager") ++live;
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    session.reset();
    stop = true;
    racer.join();
    EXPECT_EQ(nullptr, object->GetSessionWrapper());
    EXPECT_EQ(1, disconnects.load());
    EXPECT_EQ("SiteManager", key);
    EXPECT_FALSE(tcp->IsConnected());
    EXPECT_TRUE(login->GetObject()->GetSessions().empty());
    object->Disconnect(); // again: nothing more
    EXPECT_EQ(1, disconnects.load());
}

TEST_F(SessionTest, ASessionDisconnectedWhileItsReaderStartsEndsAtOnce) {
    // The connect starts the session's reader thread after the handshake; a disconnect on another thread (a
    // logout at the program's end) may take the session's socket before that thread runs. The reader still
    // signals its start and reads the cut socket to its end: neither the connect's wait for the reader's
    // start nor the disconnect's wait for the reader's notice of the end (20 s each) runs to its limit.
    IQZLoginPtr login = LogOn();
    for (int round = 0; round < 10; ++round) {
        std::atomic<bool> connectDone{false};
        std::thread racer([&] {
            while (!connectDone) {
                for (const TQZLoginSessionPtr& entry : login->GetObject()->GetSessions()) {
                    auto session = std::dynamic_pointer_cast<TQZSession>(entry);
                    IQZTCPPtr bundle = session ? session->CurrentBundle() : nullptr;
                    // The reader thread has just been made: it has not read the session's state yet.
                    if (bundle && bundle->HasReader()) {
                        session->Disconnect();
                        return;
                    }
                }
            }
        });
        const uint64_t expired = ExpiredReaderWaitCount();
        try {
            login->CreateSimpleSession("SiteManager", "Raced session");
        } catch (const std::exception&) {
            // Disconnected before the connect started the reader: the connect fails, as it should.
        }
        connectDone = true;
        racer.join();
        EXPECT_EQ(ExpiredReaderWaitCount(), expired) << "round " << round;
        EXPECT_TRUE(qztest::WaitUntil([&] { return login->GetObject()->GetSessions().empty(); }))
            << "round " << round;
    }
}

TEST_F(SessionTest, RequestsFromTheServerToTheClientsSession) {
    IQZLoginPtr login = LogOn();
    IQZSessionPtr plain = login->CreateSimpleSession("SiteManager", "No handler");
    try {
        m_server->SendToClientSession("Ping", nullptr, 10);
        ADD_FAILURE();
    } catch (const EQZRemoteQZException& e) {
        EXPECT_EQ(kQZCommReturnWithoutAnswer, e.MessageCode());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("The requested command was Ping."));
    }
    plain.reset();

    TQZSessionHandlers handlers;
    handlers.OnRequest = [](const IQZRequestPtr& r) {
        if (r->GetCommand() == "Fail") throw EQZClientComponent("handler broke");
        r->SendResponse(r->GetData());
    };
    IQZSessionPtr session = login->CreateSimpleSession("SiteManager", "Handler", handlers);
    IQZDataPtr data = CreateQZData();
    data->SetInteger("N", 4);
    EXPECT_EQ(4, m_server->SendToClientSession("Echo", data, 10)->GetAsInteger("N"));
    try {
        m_server->SendToClientSession("Fail", nullptr, 10);
        ADD_FAILURE();
    } catch (const EQZRemoteQZException& e) {
        EXPECT_EQ("EQZClientComponent", e.RemoteClassName());
        EXPECT_STREQ("handler broke", e.what());
    }
}

TEST_F(SessionTest, RefusedSessionsAndAnotherServersHostID) {
    IQZLoginPtr login = LogOn();
    m_server->SetRefuseSessions("Busy");
    try {
        login->CreateSimpleSession("SiteManager", "Refused");
        ADD_FAILURE();
    } catch (const EQZCommConnectFailedWithReason& e) {
        EXPECT_EQ("Connection failed to host 127.0.0.1:" + std::to_string(m_server->Port()) +
                      ".\r\nReason: Error in session event: Busy",
                  std::string(e.what()));
    }
    try {
        login->CreateSimpleSession("NoSuchComponent", "Refused");
        ADD_FAILURE();
    } catch (const EQZCommConnectFailedWithReason& e) {
        EXPECT_EQ("Error in session event: Session handler not assigned for NoSuchComponent", e.Reason());
    }
    m_server->SetRefuseSessions("");
    const TGUID other = CreateNewGUID();
    m_server->Comm().OnGetHostID = [other] { return other; };
    try {
        login->CreateSimpleSession("SiteManager", "Other host");
        ADD_FAILURE();
    } catch (const EQZCommInvalidRemoteHost& e) {
        EXPECT_EQ(kQZCommInvalidRemoteHost, e.MessageCode());
    }
    EXPECT_TRUE(login->GetObject()->GetSessions().empty());
}

TEST_F(SessionTest, CallbackSessionRequestsAreRefusedByTheClient) {
    IQZLoginPtr login = LogOn();
    ASSERT_TRUE(qztest::WaitUntil([&] { return !m_server->Comm().GetConnections().empty(); }));
    IQZDataPtr request = CreateQZData();
    request->SetGUID("LoginID", login->GetObject()->LoginID());
    request->SetString("SessionKey", "ClientNotifyMgr");
    request->SetGUID("SessionID", CreateNewGUID());
    request->SetGUID("UserID", kQZTestServerAdminUserID);
    request->SetString("Password", QZPasswordDigest("secret"));
    try {
        m_server->SendToClient("CallbackSession", request, 10);
        ADD_FAILURE();
    } catch (const EQZRemoteQZException& e) {
        EXPECT_STREQ("Error in session event: Session handler not assigned for ClientNotifyMgr", e.what());
    }
    request->SetGUID("LoginID", CreateNewGUID());
    try {
        m_server->SendToClient("CallbackSession", request, 10);
        ADD_FAILURE();
    } catch (const EQZRemoteQZException& e) {
        EXPECT_EQ(kQZCommLoginFailed, e.MessageCode());
    }
    EXPECT_THROW(m_server->Comm().GetConnections()[0]->GetLogins()[0]->CreateSimpleSession("X", "Inbound"),
                 EQZCommunication);
}

TEST_F(SessionTest, KeepAlivesEvery270To330SecondsOnlyWhileTheTimerQueueExists) {
    // A session of a communication system without a timer queue (a test program has no program's queue)
    // schedules nothing, not even later.
    IQZLoginPtr login = LogOn();
    std::shared_ptr<TQZSession> early =
        login->CreateSimpleSession("SiteManager", "No timer queue")->GetObject()->shared_from_this();
    DrivenTimerQueue timers;
    TQZCommunicationSystem driven(timers.Queue);
    IQZSessionPtr handle = LogOnThrough(driven)->CreateSimpleSession("SiteManager", "Kept alive");
    std::shared_ptr<TQZSession> session = handle->GetObject()->shared_from_this();
    // The clock moves a second at a time; a keep-alive due in a step is written by a pool thread soon after,
    // so each step waits a little for it. Seconds of the first and the second keep-alive:
    int64_t first = -1;
    int64_t second = -1;
    for (int64_t t = 1; t <= 700 && second < 0; ++t) {
        const int32_t before = session->KeepAliveCount();
        timers.Clock->Advance(1000);
        qztest::WaitUntil([&] { return session->KeepAliveCount() > before; }, t >= 269 ? 5 : 1);
        if (t == 269) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_EQ(0, session->KeepAliveCount()) << "not before 270 s";
        }
        if (first < 0 && session->KeepAliveCount() >= 1) first = t;
        if (session->KeepAliveCount() >= 2) second = t;
    }
    ASSERT_GE(first, 270);
    ASSERT_LE(first, 335) << "at most 330 s (and a few steps for a busy machine)";
    ASSERT_GT(second, 0);
    EXPECT_GE(second - first, 265) << "the next one is scheduled anew from the last";
    EXPECT_LE(second - first, 335);
    EXPECT_EQ(2, session->KeepAliveCount());
    EXPECT_TRUE(session->IsConnected()) << "the server does not answer keep-alives, and needs not";
    EXPECT_EQ(0, early->KeepAliveCount());

    // A session that has ended writes no more.
    handle.reset();
    ASSERT_TRUE(qztest::WaitUntil([&] { return !session->IsConnected(); }));
    for (int i = 0; i < 400; i += 10) {
        timers.Clock->Advance(10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(2, session->KeepAliveCount());
    EXPECT_EQ(0, early->KeepAliveCount());
}

TEST_F(SessionTest, ATimerQueueLetGoByItsMakerLivesUntilItsLastSessionEnds) {
    // The program lets go of its queue at its shut-down while readers may still run: each reader holds the
    // queue it scheduled its keep-alive on, so the cancel at its end finds the queue still there, and the
    // queue ends with the last of them.
    DrivenTimerQueue timers;
    const std::weak_ptr<TQZDelayedProcessThread> watch = timers.Queue;
    auto system = std::make_unique<TQZCommunicationSystem>(timers.Queue);
    IQZSessionPtr handle = LogOnThrough(*system)->CreateSimpleSession("SiteManager", "Outlived maker");
    std::shared_ptr<TQZSession> session = handle->GetObject()->shared_from_this();
    // The connection's "Noop" and the session's keep-alive.
    ASSERT_TRUE(qztest::WaitUntil([&] { return timers.Queue->QueueCount() == 2; }));
    timers.Queue.reset();
    EXPECT_FALSE(watch.expired());
    // A keep-alive still comes due on it (within 330 s; the pool thread that writes it may come late).
    for (int t = 0; t < 340 && session->KeepAliveCount() == 0; ++t) {
        timers.Clock->Advance(1000);
        qztest::WaitUntil([&] { return session->KeepAliveCount() > 0; }, 2);
    }
    EXPECT_TRUE(qztest::WaitUntil([&] { return session->KeepAliveCount() == 1; }));
    handle.reset(); // the last handle: the session ends and its reader with it
    ASSERT_TRUE(qztest::WaitUntil([&] { return !session->IsConnected(); }));
    EXPECT_FALSE(watch.expired()) << "the connection's reader still runs on it";
    system.reset(); // the connections' readers end
    session.reset();
    EXPECT_TRUE(qztest::WaitUntil([&] { return watch.expired(); }));
}

} // namespace QZSession_test
