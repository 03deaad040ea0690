// The event query manager against three test servers of one site: sessions per server and detector with their
// requests, the command checks, session attempts on an injected sleep, progress, the finished notice posted
// once, events listed in time order, and a receiver that is gone never being called.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

#include "foundation/QZMessagesHandler.h"
#include "foundation/QZServerWait.h"
#include "foundation/QZSysUtils.h"
#include "tests/foundation/TestCatalogue.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "testserver/QZTestEventQuery.h"
#include "testserver/QZTestEventRecords.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/TestSiteConnection.h"
#include "tests/support/QZTestWait.h"

namespace QZClientEventQueryManager_test {
namespace {

// All event times are offsets from kStart. The span is 3600000, so a recent time of kStart +
// 1800000 stands for half progress.
constexpr TUTCTime kStart = 13400000000000;
constexpr TUTCTime kEnd = kStart + 3600000;

// The site of the query: several servers, each reached through its own server connection.
class MultiServerSite : public TestSiteConnection {
  public:
    using TestSiteConnection::TestSiteConnection;
    std::vector<TGUID> GetServerIDs() override { return ServerIDs; }
    // An ID without a connection gives null, not an exception; the manager has to log it and go on
    // with the next server.
    IQZServerConnectionPtr AcquireServerConnection(const TGUID& serverID) override {
        for (const auto& [id, server] : Servers)
            if (id == serverID) return server;
        return nullptr;
    }
    // Kept apart from Servers on purpose: shortening the IDs takes servers out of the site, while
    // emptying Servers leaves the IDs listed but unreachable.
    std::vector<TGUID> ServerIDs;
    std::vector<std::pair<TGUID, IQZServerConnectionPtr>> Servers;
};

// The page's side: every notice, waited for with a time limit.
class Notices {
  public:
    // The callback captures this, so the Notices object must outlive every call made through its
    // receiver. The lock allows notices to arrive on another thread than the one reading them.
    std::shared_ptr<IQZEventQueryReceiver> Receiver =
        std::make_shared<TQZEventQueryCallbackReceiver>([this](TQZEventQueryNotice kind, int32_t value) {
            std::lock_guard lock(m_lock);
            m_notices.emplace_back(kind, value);
            m_changed.notify_all();
        });
    // Counts all notices since construction, so the second one is awaited with 2, not 1. Notices
    // already there satisfy it at once, and false means the time limit passed.
    bool WaitFor(size_t count) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(qztest::kHangGuardMs),
                                  [&] { return m_notices.size() >= count; });
    }
    // Returns a copy, so callers can index and iterate without holding the lock.
    std::vector<std::pair<TQZEventQueryNotice, int32_t>> Get() {
        std::lock_guard lock(m_lock);
        return m_notices;
    }
    int Count(TQZEventQueryNotice kind) {
        int n = 0;
        // Works on the copy from Get and takes no lock itself; std::mutex is not recursive, and
        // locking here as well would deadlock.
        for (const auto& [k, v] : Get())
            n += k == kind;
        return n;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<TQZEventQueryNotice, int32_t>> m_notices;
};

IQZDataPtr EventAt(TUTCTime time) {
    TQZTestEventRecord record;
    record.EventTime = time;
    return record.Build();
}

// Three real servers on the local machine, each with its own query handler and logged-in
// connection, joined into one site. Index i means the same server in m_servers, m_queries and
// m_connections.
class EventQueryTest : public ::testing::Test {
  protected:
    // Loaded once, before the first test of the suite.
    static void SetUpTestSuite() { LoadTestCatalogue(); }
    void SetUp() override {
        m_client = std::make_unique<TQZCommunicationSystem>();
        for (int i = 0; i < 3; ++i) {
            TQZTestServerOptions options;
            // Port 0 lets the system choose a free port, so the three servers cannot collide. The
            // real number is known after Start, when the connection below reads it.
            options.Port = 0;
            m_servers.push_back(std::make_unique<TQZTestServer>(options));
            m_queries.push_back(std::make_unique<TQZTestEventQuery>());
            m_queries.back()->Register(*m_servers.back());
            m_servers.back()->Start();
            auto connection = std::make_shared<TQZServerConnection>(
                NetworkAddress("127.0.0.1", m_servers.back()->Port()), m_client.get());
            connection->Login("admin", QZPasswordDigest(kQZTestServerDefaultPassword));
            m_connections.push_back(connection);
        }
        m_site = std::make_shared<MultiServerSite>(m_connections[0].get());
        for (const auto& connection : m_connections) {
            // The site's server IDs are made up here; they only have to match between the two
            // lists.
            const TGUID serverID = CreateNewGUID();
            m_site->ServerIDs.push_back(serverID);
            m_site->Servers.emplace_back(serverID, connection);
        }
        m_manager = CreateSiteComponent<TQZClientEventQueryManager>(m_site);
        // Retry pauses are recorded, not slept through, so tests can check their number and length
        // without losing time.
        m_manager->SetSleep([this](uint32_t ms) { m_sleeps.push_back(ms); });
        // Reads the supported commands from the server; a test that changes them has to refresh
        // again.
        m_manager->Refresh();
        m_params.StartTime = kStart;
        m_params.EndTime = kEnd;
        m_params.Handle = m_notices.Receiver;
    }
    void TearDown() override {
        // The order matters. The query stops while its servers can still answer, the connections
        // go before the communication system they point to, and the servers go before the handlers
        // registered on them, which live until the fixture is destroyed.
        m_manager->StopCurrentQuery();
        m_site->Components.clear();
        m_manager.reset();
        m_site.reset();
        m_connections.clear();
        m_client.reset();
        m_servers.clear();
    }
    // Only the first `count` servers belong to the site.
    void UseServers(size_t count) { m_site->ServerIDs.resize(count); }

    std::unique_ptr<TQZCommunicationSystem> m_client;
    std::vector<std::unique_ptr<TQZTestServer>> m_servers;
    std::vector<std::unique_ptr<TQZTestEventQuery>> m_queries;
    std::vector<std::shared_ptr<TQZServerConnection>> m_connections;
    std::shared_ptr<MultiServerSite> m_site;
    std::shared_ptr<TQZClientEventQueryManager> m_manager;
    std::vector<uint32_t> m_sleeps;
    Notices m_notices;
    TQZEventQueryParams m_params;
};

// A call that does not throw returns "no exception", so a missing error fails the comparison with
// a readable text.
std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST_F(EventQueryTest, TwoDetectorsOnThreeServersOpenSixSessionsEachNamingOneDetector) {
    const TGUID d1 = CreateNewGUID(), d2 = CreateNewGUID();
    m_params.CacheEventCount = 500;
    IQZEventQueryPtr query;
    m_manager->QueryObjectCounter(m_params, {d1, d2}, {3, 4}, query);
    ASSERT_NE(nullptr, query);
    // Three servers times two detectors.
    EXPECT_EQ(6, query->GetSessionCount());
    EXPECT_EQ(0, query->GetCompleteCount());
    EXPECT_FALSE(query->IsFinished());
    EXPECT_EQ(query, m_manager->GetCurrentQuery());
    // Each server is asked once per detector, in the order the detectors were given.
    for (const auto& server : m_queries) {
        const auto requests = server->Requests();
        ASSERT_EQ(2u, requests.size());
        for (size_t i = 0; i < 2; ++i) {
            const IQZDataPtr request = requests[i];
            EXPECT_EQ((std::vector<std::string>{"QueryCommand", "QueryData"}), request->GetNames());
            EXPECT_EQ("ObjectCounter", request->GetString("QueryCommand", ""));
            const IQZDataPtr data = request->GetQZData("QueryData");
            EXPECT_EQ((std::vector<std::string>{"StartTime", "EndTime", "Detectors", "CacheEventCount",
                                                "EventCodes", "DetectorID"}),
                      data->GetNames());
            // DetectorID names the one detector of this session, while Detectors repeats the full
            // list in both requests.
            EXPECT_EQ(i == 0 ? d1 : d2, data->GetGUIDOrNull("DetectorID"));
            EXPECT_EQ((std::vector<TGUID>{d1, d2}), data->GetQZData("Detectors")->GetGUIDs());
            EXPECT_EQ((std::vector<int32_t>{3, 4}), data->GetQZData("EventCodes")->GetIntegers());
            EXPECT_EQ(kStart, data->GetUTCTime("StartTime", 0));
            EXPECT_EQ(500, data->GetInteger("CacheEventCount", 0));
        }
    }
    EXPECT_TRUE(m_sleeps.empty());
}

TEST_F(EventQueryTest, CommandChecksAndAQueryInProgress) {
    // Changed just on the first server, whose connection the site is built on; the check follows
    // that server's list once refreshed.
    m_queries[0]->SetCommands({"AllEvents", "FaceCounter"});
    m_manager->Refresh();
    EXPECT_TRUE(m_manager->IsCommandSupported("AllEvents"));
    // Command names are compared with case.
    EXPECT_FALSE(m_manager->IsCommandSupported("allevents"));
    IQZEventQueryPtr query;
    EXPECT_EQ("Command not supported on this server: Traffic.",
              Message([&] { m_manager->QueryTraffic(m_params, {CreateNewGUID()}, query); }));
    // An unsupported command is turned down before a query is handed out.
    EXPECT_EQ(nullptr, query);

    // With one server and one detector there is a single session, so the stop requests below can
    // be counted exactly.
    UseServers(1);
    m_params.Compressed = true;
    m_manager->QueryFaceCounterFiltered(m_params, {CreateNewGUID()}, true, false, 18, 40, true, query);
    const IQZDataPtr request = m_queries[0]->Requests().at(0);
    // Compression is announced beside the command, not inside QueryData; an uncompressed request
    // has no such entry.
    EXPECT_TRUE(request->Exists("__Compressions"));
    const IQZDataPtr data = request->GetQZData("QueryData");
    EXPECT_TRUE(data->GetBoolean("Male", false));
    EXPECT_EQ(40, data->GetInteger("MaxAge", 0));

    IQZEventQueryPtr second;
    EXPECT_EQ("Current query is in progress. Cannot start new query.",
              Message([&] { m_manager->QueryAllEvents(m_params, {CreateNewGUID()}, second); }));
    EXPECT_FALSE(query->IsFinished()); // the running query is left alone
    EXPECT_EQ(query, m_manager->GetCurrentQuery());
    EXPECT_EQ(0, m_queries[0]->StopRequests());

    m_manager->StopCurrentQuery();
    EXPECT_TRUE(query->IsFinished());
    // One open session, one stop request. The refused second query above had sent none.
    EXPECT_EQ(1, m_queries[0]->StopRequests());
    m_manager->QueryAllEvents(m_params, {CreateNewGUID()}, second); // a finished query makes room
    EXPECT_EQ(second, m_manager->GetCurrentQuery());
}

TEST_F(EventQueryTest, TenAttemptsPerSessionOnTheInjectedSleep) {
    UseServers(1);
    // Nine refusals are the most a session survives: the tenth attempt opens it, with nine pauses
    // of 100 between the ten attempts.
    m_queries[0]->SetRefuseSessions(9);
    IQZEventQueryPtr query;
    {
        // The capture is limited to this block, so messages of the failing query below are not
        // counted.
        DebugLogCapture log;
        m_manager->QueryAllEvents(m_params, {CreateNewGUID()}, query);
        EXPECT_EQ(9, log.Count("Cannot create EventQuery session, waiting 100 msec ("));
    }
    EXPECT_EQ(std::vector<uint32_t>(9, 100), m_sleeps);
    EXPECT_EQ(1, query->GetSessionCount());
    m_manager->StopCurrentQuery();

    // The tenth failure passes on; the query is stopped, so the page hears it finished.
    m_sleeps.clear();
    // With -1 no attempt gets through. The session gives up after ten, pausing just nine times
    // because nothing follows the last one.
    m_queries[0]->SetRefuseSessions(-1);
    // A separate receiver, since stopping the first query already concerned m_notices and the
    // count below must cover the failed query alone.
    Notices notices;
    m_params.Handle = notices.Receiver;
    IQZEventQueryPtr failed;
    EXPECT_THROW(m_manager->QueryAllEvents(m_params, {CreateNewGUID()}, failed), std::exception);
    EXPECT_EQ(9u, m_sleeps.size());
    // The counter runs on through both parts: 9 refusals before and 10 now.
    EXPECT_EQ(19, m_queries[0]->RefusedSessions());
    ASSERT_NE(nullptr, failed); // handed out, but not current
    EXPECT_NE(failed, m_manager->GetCurrentQuery());
    EXPECT_EQ(1, notices.Count(eqnFinished));
}

// On the UI thread each session's opening waits through the program's waiter. A refused opening is tried
// again as before; a Cancel ends the whole query at once (no further try, no other server asked), the
// server's late answer opens nothing, and the next query runs.
TEST_F(EventQueryTest, AnOpeningOnTheUIThreadWaitsThroughTheWaiterAndACancelEndsTheQuery) {
    // The waiter path under test belongs to the main thread, so the test means nothing on another
    // one.
    ASSERT_TRUE(IsMainThread());
    std::vector<std::string> waited;
    bool cancel = false;
    const TQZScopedServerWaiter waiter([&](const TQZServerWait& wait) {
        waited.push_back(wait.What);
        for (;;) {
            // Cancels only once the server holds the request. Cancelling earlier could end the
            // wait before the request arrives, and the held session expected below would be
            // missing.
            if (cancel && m_queries[0]->HeldSessions() > 0) return TQZServerWaitState::Cancelled;
            const TQZServerWaitState state = wait.Step(20);
            if (state != TQZServerWaitState::Pending) return state;
        }
    });

    // Refused twice, then opened: the retries go through the waiter too.
    const std::vector<TGUID> servers = m_site->ServerIDs;
    UseServers(1);
    m_queries[0]->SetRefuseSessions(2);
    IQZEventQueryPtr query;
    m_manager->QueryAllEvents(m_params, {CreateNewGUID()}, query);
    EXPECT_EQ(1, query->GetSessionCount());
    EXPECT_EQ(std::vector<uint32_t>(2, 100), m_sleeps);
    // Three openings for one session, two refused and one accepted, and each waited through the
    // waiter under the same name.
    EXPECT_EQ(std::vector<std::string>(3, "EventQueryManager"), waited);
    m_manager->StopCurrentQuery();

    // The first opening held unanswered and cancelled.
    m_site->ServerIDs = servers;
    m_sleeps.clear();
    waited.clear();
    cancel = true;
    m_queries[0]->SetHoldSessions(true);
    // The counter is not reset between tests, so the difference is checked.
    const int64_t cancels = ServerWaitCancelCount();
    IQZEventQueryPtr cancelled;
    // Two detectors on three servers would need six openings. The Cancel in the first must leave
    // the other five unasked.
    EXPECT_THROW(m_manager->QueryAllEvents(m_params, {CreateNewGUID(), CreateNewGUID()}, cancelled),
                 EQZUserCancelled);
    EXPECT_EQ(1u, waited.size()) << "no opening after the Cancel";
    EXPECT_TRUE(m_sleeps.empty()) << "no retry after the Cancel";
    EXPECT_EQ(cancels + 1, ServerWaitCancelCount());
    EXPECT_EQ(1, m_queries[0]->HeldSessions());
    EXPECT_TRUE(m_queries[1]->Requests().empty());
    EXPECT_TRUE(m_queries[2]->Requests().empty());
    EXPECT_NE(cancelled, m_manager->GetCurrentQuery());

    // The server answers late; the next query runs.
    cancel = false;
    m_queries[0]->SetHoldSessions(false);
    // Two requests are the session opened in the first part and the held one, now answered.
    // Waiting for it keeps the late answer from falling into the next query.
    ASSERT_TRUE(qztest::WaitUntil([&] { return m_queries[0]->Requests().size() == 2u; }));
    IQZEventQueryPtr next;
    m_manager->QueryAllEvents(m_params, {CreateNewGUID()}, next);
    EXPECT_EQ(3, next->GetSessionCount());
}

TEST_F(EventQueryTest, NoSessionsCreatedStillPostsTheFinishedNotice) {
    IQZEventQueryPtr query;
    // Without detectors there is nothing to open. The caller gets the exception and the receiver
    // still hears the end, so a page waiting for it is not left hanging.
    EXPECT_EQ("No sessions created", Message([&] { m_manager->QueryAllEvents(m_params, {}, query); }));
    EXPECT_EQ(1, m_notices.Count(eqnFinished));

    // The three IDs stay listed, so each server is tried, finds no connection and logs one line
    // before the whole query fails.
    m_site->Servers.clear(); // no server connection can be had
    Notices notices;
    m_params.Handle = notices.Receiver;
    DebugLogCapture log;
    EXPECT_EQ("No sessions created",
              Message([&] { m_manager->QueryAllEvents(m_params, {CreateNewGUID()}, query); }));
    EXPECT_EQ(3, log.Count("Cannot create EventQuery, unavailable ServerConnection"));
    EXPECT_EQ(1, notices.Count(eqnFinished));
}

TEST(EventQueryProgress, Formula) {
    const TUTCTime half = kStart + (kEnd - kStart) / 2;
    struct Case {
        const char* Name;
        int32_t Listed, Created;
        TUTCTime Time, Start, End;
        int32_t Expected;
    } cases[] = {
        {"one session halfway", 1, 1, half, kStart, kEnd, 50},
        {"last of three halfway", 1, 3, half, kStart, kEnd, 50 / 3 + 2 * 100 / 3},
        {"all three listed", 3, 3, half, kStart, kEnd, 50 / 3},
        {"two of three: no time term", 2, 3, half, kStart, kEnd, 100 / 3},
        {"no time yet", 1, 1, 0, kStart, kEnd, 0},
        {"empty span", 1, 1, half, kStart, kStart, 0},
        {"empty span, last of three", 1, 3, half, kStart, kStart, 2 * 100 / 3},
        {"reversed span", 1, 2, half, kEnd, kStart, 50},
    };
    // The case name is printed on failure, as all cases share this line.
    for (const auto& c : cases)
        EXPECT_EQ(c.Expected, TQZEventQuery::Progress(c.Listed, c.Created, c.Time, c.Start, c.End)) << c.Name;
}

TEST_F(EventQueryTest, EventsInTimeOrderProgressAndOneFinishedNotice) {
    UseServers(1);
    m_params.Compressed = true;
    IQZEventQueryPtr query;
    m_manager->QueryAllEvents(m_params, {CreateNewGUID()}, query);

    TQZTestEventsDatagram first;
    // Sent out of order, and a later datagram adds a time between them, so the list has to sort
    // across datagrams and not just within one.
    first.Events = {EventAt(kStart + 3000), EventAt(kStart + 1000)};
    first.RecentTime = kStart + (kEnd - kStart) / 2;
    ASSERT_TRUE(m_queries[0]->SendEvents(0, first));
    ASSERT_TRUE(m_notices.WaitFor(1));
    // One session, half of the span: 50 percent.
    EXPECT_EQ(std::make_pair(eqnProgress, 50), m_notices.Get()[0]);

    TQZTestEventsDatagram last;
    last.Events = {EventAt(kStart + 2000)};
    // An error text in the completing datagram is logged, but the query still finishes normally
    // and the notice carries 0.
    last.Error = "Server says: disk slow";
    last.Completed = true;
    DebugLogCapture log;
    ASSERT_TRUE(m_queries[0]->SendEvents(0, last));
    ASSERT_TRUE(m_notices.WaitFor(2));
    EXPECT_EQ(std::make_pair(eqnFinished, 0), m_notices.Get()[1]);
    EXPECT_TRUE(query->IsFinished());
    EXPECT_EQ(1, query->GetCompleteCount());
    // Completed ended the session: its disconnect, and a later stop, post nothing more.
    query->Stop();
    m_manager->StopCurrentQuery();
    // Still the progress and the finished notice, although the session ended in three ways.
    EXPECT_EQ(2u, m_notices.Get().size());
    EXPECT_TRUE(log.Contains("Server says: disk slow"));

    std::vector<TUTCTime> times;
    for (const auto& event : query->GetEventList()->ValuesToArray())
        times.push_back(event->GetEventTime());
    EXPECT_EQ((std::vector<TUTCTime>{kStart + 1000, kStart + 2000, kStart + 3000}), times);
    // Both limits come from the events. The first datagram's recent time, kStart + 1800000, lies
    // far beyond kStart + 3000 and does not count here.
    EXPECT_EQ(kStart + 1000, query->GetMinRecentTime());
    EXPECT_EQ(kStart + 3000, query->GetMaxRecentTime());
}

// A datagram's events are held together: one event held on its own keeps its datagram's events, and they go
// with the last of them (nothing in them may hold them).
TEST(EventQueryGathering, EventsGoWithTheirLastHolder) {
    TQZTestEventsDatagram datagram;
    datagram.Events = {EventAt(kStart + 2000), EventAt(kStart + 1000), EventAt(kStart + 3000)};
    IQZDataPtr data = datagram.Build();
    data->GetQZData("Events")->AddInteger(7); // not a record: skipped

    // Made with an empty receiver and fed directly, so gathering is tested without a server or
    // notices.
    auto query = std::make_shared<TQZEventQuery>(std::weak_ptr<IQZEventQueryReceiver>{}, 0);
    query->GatherEvents(data);
    auto events = query->GetEventList()->ValuesToArray();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(kStart + 1000, events[0]->GetEventTime());
    // Weak pointers watch the events without keeping them alive.
    std::weak_ptr<IQZEvent> first = events[0];
    std::weak_ptr<IQZEvent> last = events[2];
    IQZEventPtr kept = events[2];
    query.reset();
    // The array holds events too, so it has to be emptied along with the query before kept is the
    // last holder.
    events.clear();
    // Only the third event is held, yet the first lives on, because the events of a datagram share
    // one ownership.
    ASSERT_FALSE(first.expired());
    EXPECT_EQ(kStart + 3000, kept->GetEventTime());
    kept.reset();
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(last.expired());
}

// Events made in the query's own memory read as events read on their own, across several arrays and chunks;
// each keeps its own message and info copy, and the memory goes with the last event in it.
TEST(EventQueryGathering, GatheredEventsReadAsEventsOnTheirOwn) {
    // Passed in from outside so the test can count the living chunks after the query is gone.
    const TQZEventChunkPoolPtr pool = std::make_shared<TQZEventChunkPool>();
    constexpr int kEvents = 12000; // several arrays of events, several chunks
    TQZTestEventsDatagram datagram;
    for (int i = 0; i < kEvents; ++i) {
        TQZTestEventRecord record;
        // Times fall as i rises, so the sorted list runs backwards: record i stands at kEvents - 1
        // - i, and record 0, the latest, at 11999.
        record.EventTime = kStart + kEvents - i;
        record.EventCode = i % 3;
        // The remainders mix the cases: empty and filled messages, short and long source names,
        // and events with and without info, in changing combinations.
        record.MessageText = i % 2 ? "Plate seen" : "";
        record.DetectorName = "Lane " + std::to_string(i % 5);
        record.SourceName = i % 4 ? "" : "A source name longer than fifteen";
        if (i % 3) record.EventInfo = TestPlateEventInfo("AB-" + std::to_string(i), "white", "black");
        datagram.Events.push_back(record.Build());
    }
    IQZDataPtr data = datagram.Build();
    auto query = std::make_shared<TQZEventQuery>(std::weak_ptr<IQZEventQueryReceiver>{}, 0, nullptr, pool);
    query->GatherEvents(data);
    auto events = query->GetEventList()->ValuesToArray();
    ASSERT_EQ(size_t(kEvents), events.size());
    EXPECT_GT(pool->ChunkCount(), 1);
    for (int i = 0; i < kEvents; ++i) {
        const IQZEventPtr& event = events[size_t(kEvents - 1 - i)];
        IQZEventPtr alone;
        // The same record read by the ordinary route serves as the reference; saved bytes and
        // display text must both agree.
        ReadEventFromStream(*data->GetQZData("Events")->GetQZDataByIndex(i), alone);
        IQZDataPtr gathered, read;
        event->SaveToQZData(gathered);
        alone->SaveToQZData(read);
        ASSERT_EQ(read->SaveToBytes(), gathered->SaveToBytes()) << i;
        ASSERT_EQ(alone->GetDisplayText(), event->GetDisplayText()) << i;
    }

    // Changes to one event's message or info are its own (records 1 and 5: the same message, both with info).
    TQZEvent& first = *events[kEvents - 1 - 1]->GetEventObject();
    TQZEvent& second = *events[kEvents - 1 - 5]->GetEventObject();
    ASSERT_EQ(first.GetMessageText(), second.GetMessageText());
    first.Message->SetMessageText("Changed");
    first.EventInfo->SetString("Plate", "ZZ-1");
    EXPECT_EQ("Changed", first.GetMessageText());
    EXPECT_NE("Changed", second.GetMessageText());
    EXPECT_EQ("ZZ-1", first.GetEventInfo()->GetString("Plate", ""));
    EXPECT_NE("ZZ-1", second.GetEventInfo()->GetString("Plate", ""));

    // One event held on its own keeps its chunk; the chunks go with the last holders.
    IQZEventPtr kept = events[kEvents / 2];
    // Taken before the release, so the comparison afterwards shows that the kept event's memory
    // was not reused.
    const std::string text = kept->GetDisplayText();
    query.reset();
    events.clear();
    EXPECT_EQ(text, kept->GetDisplayText());
    // A single event is enough to hold its chunk; the count reaches 0 only when that event goes
    // too.
    EXPECT_GT(pool->ChunkCount(), 0);
    kept.reset();
    EXPECT_EQ(0, pool->ChunkCount());
}

// The queries of one pool share its spare runs: those one query's events let go back the next query's
// chunks, and a query of another pool never takes them.
TEST(EventQueryGathering, TheNextQueryOfAPoolMakesItsChunksFromTheRunsTheLastOneLetGo) {
    TQZTestEventsDatagram datagram;
    for (int i = 0; i < 3000; ++i)
        datagram.Events.push_back(EventAt(kStart + i));
    const IQZDataPtr data = datagram.Build();
    const auto gather = [&](const TQZEventChunkPoolPtr& pool) {
        auto query =
            std::make_shared<TQZEventQuery>(std::weak_ptr<IQZEventQueryReceiver>{}, 0, nullptr, pool);
        // Each query gathers from its own copy with equal content, so each needs the same number
        // of chunks and the counts below can be compared.
        IQZDataPtr copy = CreateQZData();
        copy->Assign(data);
        query->GatherEvents(copy);
        return query;
    };
    const TQZEventChunkPoolPtr shared = std::make_shared<TQZEventChunkPool>();
    // The query is dropped as soon as it is filled, and its memory returns to the pool as spares.
    gather(shared).reset();
    const size_t spares = shared->SpareCount();
    ASSERT_GT(spares, 0u) << "the runs of a query's chunks stay with its pool";
    EXPECT_EQ(0, shared->ChunkCount());

    const TQZEventChunkPoolPtr other = std::make_shared<TQZEventChunkPool>();
    // Kept in a variable, because its chunks would otherwise be gone before they are counted.
    auto elsewhere = gather(other);
    EXPECT_EQ(spares, shared->SpareCount()) << "another pool's query takes none of them";
    EXPECT_GT(other->ChunkCount(), 0);

    auto next = gather(shared);
    EXPECT_EQ(0u, shared->SpareCount()) << "the next query of the pool takes them back";
    // As many chunks as there were spares: the equal data was placed entirely in returned runs.
    EXPECT_EQ(int64_t(spares), shared->ChunkCount());
}

TEST_F(EventQueryTest, StopCollectsTheRecentTimes) {
    // The third server reports no recent time. The logged minimum is still kStart + 5000, the
    // smaller of the two that were set, so a missing time does not count as the lowest.
    m_queries[0]->SetStopRecentTime(kStart + 7000);
    m_queries[1]->SetStopRecentTime(kStart + 5000);
    IQZEventQueryPtr query;
    m_manager->QueryAllEvents(m_params, {CreateNewGUID()}, query);
    DebugLogCapture log;
    query->Stop();
    EXPECT_TRUE(log.Contains("MinTime: " + UTCTimeToStr(kStart + 5000)));
    EXPECT_EQ(1, m_queries[0]->StopRequests());
    EXPECT_EQ(1, m_queries[2]->StopRequests());
    // One detector on three servers makes three sessions, and stopping completes all of them with
    // a single finished notice.
    EXPECT_EQ(3, query->GetCompleteCount());
    EXPECT_EQ(1, m_notices.Count(eqnFinished));
}

TEST_F(EventQueryTest, AReceiverThatIsGoneIsNeverCalled) {
    UseServers(1);
    Notices closing;
    auto receiver = closing.Receiver;
    // The parameters must not keep the receiver alive, or the reset further down would not make it
    // disappear.
    m_params.Handle = receiver;
    // Gives up the other owner, leaving the local pointer as the one that decides when the page is
    // gone.
    closing.Receiver.reset();
    IQZEventQueryPtr query;
    m_manager->QueryAllEvents(m_params, {CreateNewGUID()}, query);
    receiver.reset(); // the page closes while its query runs
    TQZTestEventsDatagram datagram;
    // With a receiver present this datagram would post a progress notice, and the completed one
    // after it a finished notice.
    datagram.RecentTime = kStart + 1000;
    ASSERT_TRUE(m_queries[0]->SendEvents(0, datagram));
    datagram.Completed = true;
    ASSERT_TRUE(m_queries[0]->SendEvents(0, datagram));
    // No notice will come to wait for, so the query itself is polled; the check after it reports a
    // timeout.
    qztest::WaitUntil([&] { return query->IsFinished(); });
    EXPECT_TRUE(query->IsFinished());
    EXPECT_TRUE(closing.Get().empty());
}

} // namespace QZClientEventQueryManager_test
