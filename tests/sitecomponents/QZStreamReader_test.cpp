#include "sitecomponents/QZStreamReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "testserver/QZTestStreams.h"
#include "tests/comm/ServerFixture.h"
#include "tests/support/QZTestInstalls.h"

namespace QZStreamReader_test {
namespace {

// A gate the blocked connects wait at.
struct TGate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int running = 0;
    int mostRunning = 0;
    int connected = 0;
    void Open() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
    template <class P> bool WaitFor(P predicate) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(qztest::kHangGuardMs),
                                [&] { return predicate(*this); });
    }
};

// A stream session whose connect waits at the gate, counting how many connects run at once.
class TGatedSession : public TQZStreamReaderTCPSession {
  public:
    TGatedSession(TGate& gate, TQZStreamIDEvent onConnected)
        : TQZStreamReaderTCPSession(CreateNewGUID(), nullptr, nullptr, std::move(onConnected)), m_gate(gate) {
    }
    std::atomic<int> connects{0};

  protected:
    void OpenSession() override {
        ++connects;
        std::unique_lock guard(m_gate.lock);
        ++m_gate.running;
        m_gate.mostRunning = std::max(m_gate.mostRunning, m_gate.running);
        m_gate.changed.notify_all();
        m_gate.changed.wait(guard, [this] { return m_gate.open; });
        --m_gate.running;
    }
    IQZDataPtr SendRequest(const std::string&, const IQZDataPtr&) override { return nullptr; }
    void CloseSession() override {}

  private:
    TGate& m_gate;
};

class StreamReaderQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { InitStreamReader(); }
    void TearDown() override {
        gate.Open();
        DoneStreamReader();
    }
    std::shared_ptr<TGatedSession> Make() {
        return MakeStreamReaderSession<TGatedSession>(gate, [this](const TGUID&) {
            std::lock_guard guard(gate.lock);
            ++gate.connected;
            gate.changed.notify_all();
        });
    }
    // Takes every connect slot with a session whose connect waits at the gate.
    bool FillTheSlots() {
        for (int i = 0; i < 32; ++i)
            blockers.push_back(Make());
        return gate.WaitFor([](TGate& g) { return g.running == 32; });
    }
    TGate gate;
    std::vector<std::shared_ptr<TGatedSession>> blockers;
};

TEST_F(StreamReaderQueueTest, AtMost32ConnectAtOnceAndTheOthersWaitForASlot) {
    std::vector<std::shared_ptr<TGatedSession>> sessions;
    for (int i = 0; i < 40; ++i)
        sessions.push_back(Make());
    ASSERT_TRUE(gate.WaitFor([](TGate& g) { return g.running == 32; }));
    // One more is held by the connect thread waiting for a slot; the rest are still queued.
    EXPECT_TRUE(qztest::WaitUntil([] { return GetStreamReaderQueueCount() == 7; }));
    {
        std::lock_guard guard(gate.lock);
        EXPECT_EQ(gate.connected, 0);
    }
    gate.Open();
    ASSERT_TRUE(gate.WaitFor([](TGate& g) { return g.connected == 40; }));
    std::lock_guard guard(gate.lock);
    EXPECT_EQ(gate.mostRunning, 32);
    for (const auto& session : sessions)
        EXPECT_EQ(session->connects.load(), 1);
}

// A process that ends through exit() while the connect queue runs (nothing stopped it): freeing the queue
// wakes its thread and waits for it, and the process ends.
TEST(StreamReaderQueue, AnExitWhileTheQueueRunsEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Only a hang's guard: a queue that cannot end keeps the process from ending.
            ::alarm(qztest::kHangGuardMs / 1000);
            InitStreamReader();
            // One session connected: the queue's thread has handed it on and waits for the next.
            TGate gate;
            gate.Open();
            const auto session = MakeStreamReaderSession<TGatedSession>(gate, [&gate](const TGUID&) {
                std::lock_guard guard(gate.lock);
                ++gate.connected;
                gate.changed.notify_all();
            });
            gate.WaitFor([](TGate& g) { return g.connected == 1; });
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(StreamReaderQueueTest, ASessionReleasedBeforeItsTurnNeverConnectsAndLaterOnesStillDo) {
    ASSERT_TRUE(FillTheSlots());
    auto waiting = Make(); // held by the connect thread until a slot frees
    std::weak_ptr<TGatedSession> released = Make();
    auto later = Make();
    ASSERT_TRUE(qztest::WaitUntil([] { return GetStreamReaderQueueCount() == 2; }));
    gate.Open();
    ASSERT_TRUE(gate.WaitFor([](TGate& g) { return g.connected == 34; }));
    EXPECT_EQ(waiting->connects.load(), 1);
    EXPECT_EQ(later->connects.load(), 1);
    EXPECT_TRUE(qztest::WaitUntil([&] { return released.expired(); }));
}

// The program's end reaches the running queue: a session handed on but not begun and those still queued never
// connect. The flag is that queue's: the next queue connects again.
TEST_F(StreamReaderQueueTest, OnceTheProgramEndsNothingMoreConnectsTillTheNextQueue) {
    ASSERT_TRUE(FillTheSlots());
    auto waiting = Make(); // held by the connect thread until a slot frees
    auto queued = Make();
    ASSERT_TRUE(qztest::WaitUntil([] { return GetStreamReaderQueueCount() == 1; }));
    SetStreamReaderAppTerminating(true);
    gate.Open();
    ASSERT_TRUE(gate.WaitFor([](TGate& g) { return g.connected == 32; }));
    // The connect handed on lets go of its session when it is done.
    ASSERT_TRUE(qztest::WaitUntil([&] { return waiting.use_count() == 1; }));
    EXPECT_EQ(waiting->connects.load(), 0);
    // The queue's thread takes the next session and ends there without handing it on.
    ASSERT_TRUE(qztest::WaitUntil([&] { return queued.use_count() == 1; }));
    EXPECT_EQ(queued->connects.load(), 0);

    DoneStreamReader();
    InitStreamReader();
    auto next = Make();
    ASSERT_TRUE(gate.WaitFor([](TGate& g) { return g.connected == 33; }));
    EXPECT_EQ(next->connects.load(), 1);
}

// A client logged on to the test server; stream sessions open on that login.
class StreamReaderServerTest : public ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        streams = std::make_unique<TQZTestStreams>(*m_server);
        login = LogOn();
        m_installs.Set(&SetStreamReaderServerSessionProc,
                       [this](const TGUID& siteID, const TGUID& serverID, const std::string& key,
                              const std::string& name, const TQZSessionHandlers& handlers) -> IQZSessionPtr {
                           opened.push_back({siteID, serverID});
                           EXPECT_EQ(key, "Stream");
                           if (holdOpen) {
                               std::unique_lock guard(lock);
                               opening = true;
                               openChanged.notify_all();
                               openChanged.wait(guard, [this] { return !holdOpen; });
                           }
                           if (refuse) return nullptr;
                           return login->CreateSession(key, name, nullptr, handlers);
                       });
        InitStreamReader();
    }
    void TearDown() override {
        session.reset();
        DoneStreamReader();
        login.reset();
        streams.reset();
        ServerFixture::TearDown();
    }

    // Opens a stream session recording every handler call.
    void Open() {
        session = CreateStreamReaderServerTCPSession(
            streamID, siteID, serverID,
            [this](const TQZStreamData& data) {
                std::lock_guard guard(lock);
                received.push_back(data);
                readingThreads.push_back(std::this_thread::get_id());
            },
            [this](const TGUID& id) {
                EXPECT_EQ(id, streamID);
                ++connected;
            },
            [this](const TGUID& id) {
                EXPECT_EQ(id, streamID);
                ++closed;
            },
            [this](const TGUID& id, const TGUID& site, const TGUID& server) {
                EXPECT_EQ(id, streamID);
                EXPECT_EQ(site, siteID);
                EXPECT_EQ(server, serverID);
                ++openFailed;
                throw Exception("ignored by the session");
            },
            "TestStream");
    }
    size_t ReceivedCount() {
        std::lock_guard guard(lock);
        return received.size();
    }

    TQZTestInstalls m_installs;
    std::unique_ptr<TQZTestStreams> streams;
    IQZLoginPtr login;
    std::atomic<bool> refuse{false};
    bool holdOpen = false; // under lock: the session proc waits until it is cleared
    bool opening = false;
    std::condition_variable openChanged;
    std::vector<std::pair<TGUID, TGUID>> opened;
    const TGUID streamID = CreateNewGUID();
    const TGUID siteID = CreateNewGUID();
    const TGUID serverID = CreateNewGUID();
    IQZStreamReaderTCPSessionPtr session;
    std::mutex lock;
    std::vector<TQZStreamData> received;
    std::vector<std::thread::id> readingThreads;
    std::atomic<int> connected{0}, closed{0}, openFailed{0};
};

TEST_F(StreamReaderServerTest, CreatesTheStreamAndHandsStreamDatagramsToOnDataOnTheReadingThread) {
    Open();
    EXPECT_EQ(session->GetStreamID(), streamID);
    ASSERT_TRUE(qztest::WaitUntil([&] { return connected == 1; }));
    EXPECT_TRUE(streams->HasStream(streamID));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(siteID, serverID));

    IQZDataPtr other = CreateQZData();
    other->SetString("StreamClass", "Video");
    ASSERT_TRUE(streams->SendDatagram(streamID, "Event", other));
    IQZDataPtr payload = CreateQZData();
    payload->SetInteger("Number", 7);
    ASSERT_TRUE(streams->SendStreamRecord(streamID, "Video", payload));
    ASSERT_TRUE(qztest::WaitUntil([&] { return ReceivedCount() == 1; }));
    // Datagrams keep their order on the socket: the one named "Event" went to nobody.
    std::lock_guard guard(lock);
    EXPECT_EQ(received[0].StreamID, streamID);
    EXPECT_EQ(received[0].StreamClass, "Video");
    ASSERT_TRUE(received[0].Data);
    EXPECT_EQ(received[0].Data->GetInteger("Number", 0), 7);
    EXPECT_GT(received[0].Size, 0);
    EXPECT_NE(readingThreads[0], std::this_thread::get_id());
    EXPECT_EQ(closed, 0);
}

TEST_F(StreamReaderServerTest, WithoutAServerSessionOpenFailedThenClosedEachOnce) {
    refuse = true;
    Open();
    ASSERT_TRUE(qztest::WaitUntil([&] { return closed == 1; }));
    EXPECT_EQ(openFailed, 1);
    EXPECT_EQ(connected, 0);
    session->Close();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(streams->CreateCount(), 0);
}

TEST_F(StreamReaderServerTest, ARefusedCreateTCPStreamEndsInOnClosedOnce) {
    streams->SetFailCreateStream(true);
    Open();
    ASSERT_TRUE(qztest::WaitUntil([&] { return closed >= 1; }));
    session->Close();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(openFailed, 0);
    EXPECT_EQ(streams->CreateCount(), 1);
}

TEST_F(StreamReaderServerTest, ACutSocketAndALaterCloseGiveOneOnClosed) {
    Open();
    ASSERT_TRUE(qztest::WaitUntil([&] { return connected == 1; }));
    streams->CutStream(streamID);
    ASSERT_TRUE(qztest::WaitUntil([&] { return closed == 1; }));
    session->Close();
    session.reset();
    EXPECT_EQ(closed, 1);
}

TEST_F(StreamReaderServerTest, AStreamClosedWhileItsSessionOpensNeverAsksForTheStream) {
    holdOpen = true;
    Open();
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(openChanged.wait_for(guard, std::chrono::milliseconds(qztest::kHangGuardMs),
                                         [this] { return opening; }));
    }
    session->Close();
    {
        std::lock_guard guard(lock);
        holdOpen = false;
        openChanged.notify_all();
    }
    ASSERT_TRUE(qztest::WaitUntil([&] { return closed == 1; }));
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(streams->CreateCount(), 0);
}

TEST_F(StreamReaderServerTest, ClosingTheSessionEndsTheServerStream) {
    Open();
    ASSERT_TRUE(qztest::WaitUntil([&] { return connected == 1; }));
    session->Close();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(qztest::WaitUntil([&] { return !streams->HasStream(streamID); }));
}

} // namespace

} // namespace QZStreamReader_test
