// The event monitoring with a stand-in session (what the stream reader session would report is called
// directly): subscriptions sharing a site's session, events of the right class and stream reaching each
// subscriber once, the reconnect countdown driven pass by pass, shut-down, and the alarm manager as
// subscriber.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/QZCommunicationLog.h"

#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZEventMonitoring.h"
#include "sitecomponents/QZStreamReader.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestEventMonitoring.h"
#include "testserver/QZTestEventRecords.h"
#include "testserver/QZTestStreams.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/TestSiteConnection.h"

namespace QZEventMonitoring_test {
namespace {

constexpr TUTCTime kTime = 13400000000000;

// The monitoring over scripted sessions: opening, starting and closing are recorded and can be made to fail.
class ScriptedMonitoring : public TQZEventMonitoring {
  public:
    using TQZEventMonitoring::TQZEventMonitoring;
    // The sessions close into this object's lists: stop before they go.
    ~ScriptedMonitoring() override { Stop(); }

    class Session : public TEventMonitoringSession {
      public:
        Session(ScriptedMonitoring* owner, const TItemPtr& item)
            : TEventMonitoringSession(owner, item), m_owner(owner) {}
        void Open() override {
            if (m_owner->FailOpen) throw std::runtime_error("open refused");
            TEventMonitoringSession::Open();
            m_owner->Record(m_owner->Opened, GetStreamID());
        }
        void Close() override { m_owner->Record(m_owner->Closed, GetStreamID()); }
        void StartMonitoring() override {
            if (m_owner->FailStart) throw std::runtime_error("StartEventMonitoringTCP refused");
            m_owner->Record(m_owner->Started, GetStreamID());
        }

      private:
        ScriptedMonitoring* m_owner;
    };

    std::atomic<bool> FailOpen{false};
    std::atomic<bool> FailStart{false};
    std::vector<TGUID> Opened, Closed, Started;

    void Record(std::vector<TGUID>& list, const TGUID& id) {
        std::lock_guard guard(m_recordLock);
        list.push_back(id);
    }
    std::vector<TGUID> Get(std::vector<TGUID>& list) {
        std::lock_guard guard(m_recordLock);
        return list;
    }
    // The site's current StreamID (null without a session).
    TGUID StreamOf(const TGUID& siteID) {
        const TItemPtr item = FindSiteItem(siteID);
        const TSessionPtr session = item ? item->GetSession() : nullptr;
        return session ? session->GetStreamID() : TGUID{};
    }

  protected:
    TSessionPtr CreateSession(const TItemPtr& item) override { return std::make_shared<Session>(this, item); }

  private:
    std::mutex m_recordLock;
};

struct Subscriber {
    std::vector<IQZEventPtr> Received;
    void OnEvent(const IQZEventStreamPtr&, const IQZEventPtr& event) { Received.push_back(event); }
    TQZEventStreamHandler Handler() { return EventStreamHandler<&Subscriber::OnEvent>(this); }
};

IQZDataPtr EventRecord(const TGUID& siteID, TUTCTime time) {
    TQZTestEventRecord record;
    record.SiteID = siteID;
    record.EventTime = time;
    return record.Build();
}

class EventMonitoringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_clock = std::make_shared<TQZManualClock>();
        m_monitoring = std::make_shared<ScriptedMonitoring>(m_clock);
    }
    void Stream(const TGUID& streamID, const std::string& streamClass, const IQZDataPtr& data) {
        m_monitoring->OnStreamData(TQZStreamData{streamID, streamClass, data, 0, 0});
        m_monitoring->FlushReader();
    }

    TGUID m_site = CreateNewGUID();
    std::shared_ptr<TQZManualClock> m_clock;
    std::shared_ptr<ScriptedMonitoring> m_monitoring;
};

} // namespace

TEST_F(EventMonitoringTest, ASubscriptionBeforeStartStaysDead) {
    Subscriber subscriber;
    IQZEventStreamPtr stream;
    m_monitoring->Subscribe(m_site, stream, subscriber.Handler());
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(m_site, stream->GetSiteID());
    EXPECT_EQ(nullptr, m_monitoring->FindSiteItem(m_site));
    m_monitoring->Start();
    EXPECT_EQ(nullptr, m_monitoring->FindSiteItem(m_site));
    EXPECT_TRUE(m_monitoring->Opened.empty());
    m_monitoring->Unsubscribe(stream); // changes nothing
}

TEST_F(EventMonitoringTest, SubscribersOfASiteShareOneSessionAndEachEventReachesThemOnce) {
    m_monitoring->Start();
    Subscriber first, second, late;
    IQZEventStreamPtr a, b, c;
    {
        DebugLogCapture log;
        m_monitoring->Subscribe(m_site, a, first.Handler());
        m_monitoring->Subscribe(m_site, b, second.Handler());
        EXPECT_EQ(2, log.Count("Subscribe " + GUIDToName(m_site)));
    }
    ASSERT_EQ(1u, m_monitoring->Opened.size());
    const TGUID streamID = m_monitoring->Opened[0];
    EXPECT_EQ(streamID, m_monitoring->StreamOf(m_site));

    m_monitoring->OnTCPConnect(streamID);
    EXPECT_EQ(std::vector<TGUID>{streamID}, m_monitoring->Started);

    // Only "Event" data counts, and only "Event" data reaches the communication log.
    const auto logDir = std::filesystem::path(::testing::TempDir()) / ("qzcomm-" + std::to_string(getpid()));
    TQZTestInstalls logging;
    logging.Keep(QZDebugOptions);
    QZDebugOptions.CommunicationLog.Enabled = true;
    QZDebugOptions.CommunicationLog.LogDir = logDir.string();
    ResetCommunicationLogFiles();
    Stream(streamID, "Video", EventRecord(m_site, kTime));
    EXPECT_TRUE(first.Received.empty());
    EXPECT_TRUE(GetCommunicationLogFiles().empty());
    Stream(streamID, "Event", EventRecord(m_site, kTime));
    EXPECT_EQ(1u, GetCommunicationLogFiles().size());
    QZDebugOptions.CommunicationLog.LogEventReads = false;
    Stream(streamID, "Event", EventRecord(m_site, kTime + 1));
    EXPECT_EQ(1u, GetCommunicationLogFiles().size());
    logging.Undo();
    ResetCommunicationLogFiles();
    std::filesystem::remove_all(logDir);
    ASSERT_EQ(2u, first.Received.size());
    EXPECT_EQ(first.Received, second.Received); // one event object for every stream
    EXPECT_EQ(kTime, first.Received[0]->GetEventTime());

    // A new subscriber gets the site's last event at once; the others do not get it again.
    m_monitoring->Subscribe(m_site, c, late.Handler());
    m_monitoring->FlushReader();
    EXPECT_EQ(std::vector<IQZEventPtr>{first.Received.back()}, late.Received);
    EXPECT_EQ(2u, first.Received.size());
    EXPECT_EQ(1u, m_monitoring->Opened.size());

    m_monitoring->Unsubscribe(a);
    m_monitoring->Unsubscribe(c);
    EXPECT_TRUE(m_monitoring->Closed.empty());
    DebugLogCapture log;
    m_monitoring->Unsubscribe(b);
    EXPECT_TRUE(log.Contains("Unsubscribe " + GUIDToName(m_site)));
    EXPECT_EQ(std::vector<TGUID>{streamID}, m_monitoring->Closed);
    EXPECT_EQ(nullptr, m_monitoring->FindSiteItem(m_site));
    EXPECT_EQ(nullptr, m_monitoring->FindStreamItem(streamID));
}

TEST_F(EventMonitoringTest, DataOfAReplacedStreamIsDropped) {
    m_monitoring->Start();
    Subscriber subscriber;
    IQZEventStreamPtr stream;
    m_monitoring->Subscribe(m_site, stream, subscriber.Handler());
    const TGUID old = m_monitoring->StreamOf(m_site);
    m_monitoring->OnTCPDisconnect(old); // the stream closed: a new session later, under a new StreamID
    EXPECT_EQ(std::vector<TGUID>{old}, m_monitoring->Closed);
    for (int pass = 0; pass < 5; ++pass)
        m_monitoring->ReconnectPass();
    const TGUID current = m_monitoring->StreamOf(m_site);
    ASSERT_FALSE(IsNullGUID(current));
    EXPECT_NE(old, current);
    Stream(old, "Event", EventRecord(m_site, kTime));
    EXPECT_TRUE(subscriber.Received.empty());
    Stream(current, "Event", EventRecord(m_site, kTime + 1));
    EXPECT_EQ(1u, subscriber.Received.size());
    // A new event object where a delivered one was freed is still delivered: the stream holds what it
    // delivered last, it never compares addresses of freed events.
    subscriber.Received.clear();
    Stream(current, "Event", EventRecord(m_site, kTime + 2));
    EXPECT_EQ(1u, subscriber.Received.size());
}

TEST_F(EventMonitoringTest, ReconnectCountdownGrowsWithFailedAttemptsAndRestartsAfterACut) {
    m_monitoring->Start();
    m_monitoring->FailOpen = true;
    Subscriber subscriber;
    IQZEventStreamPtr stream;
    m_monitoring->Subscribe(m_site, stream, subscriber.Handler());
    const auto item = m_monitoring->FindSiteItem(m_site);
    // Attempt n waits 5 passes for n in 1..5, 60 for 6..10, 600 from 11 on; each wait ends in a failed open.
    struct Row {
        int32_t Attempt;
        int32_t Countdown;
    } rows[] = {{1, 5}, {2, 5}, {5, 5}, {6, 60}, {10, 60}, {11, 600}, {12, 600}};
    int32_t attempt = 1;
    for (const auto& row : rows) {
        while (attempt < row.Attempt) { // let the earlier attempts run out
            for (int32_t pass = item->GetCountdown(); pass > 0; --pass)
                m_monitoring->ReconnectPass();
            ++attempt;
        }
        EXPECT_EQ(row.Attempt, item->GetAttemptCount());
        EXPECT_EQ(row.Countdown, item->GetCountdown()) << "attempt " << row.Attempt;
        for (int32_t pass = 1; pass < row.Countdown; ++pass)
            m_monitoring->ReconnectPass();
        EXPECT_EQ(row.Attempt, item->GetAttemptCount()) << "one pass early";
        m_monitoring->ReconnectPass();
        ++attempt;
        EXPECT_EQ(row.Attempt + 1, item->GetAttemptCount());
    }

    // The open succeeds; a failing "StartEventMonitoringTCP" counts up as well.
    m_monitoring->FailOpen = false;
    for (int32_t pass = item->GetCountdown(); pass > 0; --pass)
        m_monitoring->ReconnectPass();
    const int32_t before = item->GetAttemptCount();
    m_monitoring->FailStart = true;
    m_monitoring->OnTCPConnect(m_monitoring->StreamOf(m_site));
    EXPECT_EQ(before + 1, item->GetAttemptCount());
    EXPECT_EQ(nullptr, item->GetSession());

    // A stream that closes (or never connects) starts again at 5, however often.
    m_monitoring->FailStart = false;
    for (int round = 0; round < 3; ++round) {
        for (int32_t pass = item->GetCountdown(); pass > 0; --pass)
            m_monitoring->ReconnectPass();
        const TGUID streamID = m_monitoring->StreamOf(m_site);
        ASSERT_FALSE(IsNullGUID(streamID));
        m_monitoring->OnTCPDisconnect(streamID);
        EXPECT_EQ(1, item->GetAttemptCount());
        EXPECT_EQ(5, item->GetCountdown());
    }
}

TEST_F(EventMonitoringTest, NothingIsRescheduledWhileTheApplicationEnds) {
    m_monitoring->Start();
    Subscriber subscriber;
    IQZEventStreamPtr stream;
    m_monitoring->Subscribe(m_site, stream, subscriber.Handler());
    const TGUID streamID = m_monitoring->StreamOf(m_site);
    m_monitoring->SetAppTerminating(true);
    m_monitoring->OnTCPDisconnect(streamID);
    EXPECT_TRUE(m_monitoring->Closed.empty());
    EXPECT_EQ(0, m_monitoring->FindSiteItem(m_site)->GetAttemptCount());
    m_monitoring->FailStart = true;
    m_monitoring->OnTCPConnect(streamID);
    EXPECT_EQ(0, m_monitoring->FindSiteItem(m_site)->GetAttemptCount());
}

TEST_F(EventMonitoringTest, StopDisconnectsEverySiteAndDestructionDoesNotWaitOutACountdown) {
    m_monitoring->Start();
    Subscriber subscriber;
    IQZEventStreamPtr a, b;
    const TGUID other = CreateNewGUID();
    m_monitoring->Subscribe(m_site, a, subscriber.Handler());
    m_monitoring->Subscribe(other, b, subscriber.Handler());
    // The other site is waiting for a reconnection, on a clock that never moves.
    m_monitoring->OnTCPDisconnect(m_monitoring->StreamOf(other));
    ASSERT_EQ(1, m_monitoring->FindSiteItem(other)->GetAttemptCount());
    ASSERT_TRUE(m_clock->WaitForSleepCount(1));
    m_monitoring->Stop();
    EXPECT_FALSE(m_monitoring->Active());
    EXPECT_EQ(nullptr, m_monitoring->FindSiteItem(m_site));
    EXPECT_EQ(2u, m_monitoring->Closed.size());
    m_monitoring.reset(); // returns although no second ever passes
}

class EventMonitoringWithAlarmManager : public SiteComponentFixture {
  protected:
    void SetUp() override {
        SiteComponentFixture::SetUp();
        m_alarms.Register(*m_server);
        m_monitoring = std::make_shared<ScriptedMonitoring>(std::make_shared<TQZManualClock>());
        m_monitoring->Start();
        m_installs.Keep(&ClientEventMonitoring, &SetClientEventMonitoring);
        SetClientEventMonitoring(m_monitoring);
    }
    void TearDown() override {
        m_installs.Undo(); // the monitoring ends with the reset below, before the site
        m_monitoring.reset();
        SiteComponentFixture::TearDown();
    }
    TQZTestInstalls m_installs;
    TQZTestAlarms m_alarms;
    std::shared_ptr<ScriptedMonitoring> m_monitoring;
};

TEST_F(EventMonitoringWithAlarmManager, RefreshSubscribesAndLiveEventsReachTheHandlers) {
    auto manager = CreateSiteComponent<TQZClientAlarmManager>(m_site);
    Subscriber page;
    manager->AddEventHandler(page.Handler());
    manager->Refresh();
    const TGUID streamID = m_monitoring->StreamOf(m_site->SiteID);
    ASSERT_FALSE(IsNullGUID(streamID));
    m_monitoring->OnTCPConnect(streamID);
    m_monitoring->OnStreamData(TQZStreamData{streamID, "Event", EventRecord(m_site->SiteID, kTime), 0, 0});
    m_monitoring->FlushReader();
    ASSERT_EQ(1u, page.Received.size());
    EXPECT_EQ(kTime, manager->GetLastEventTime());
    manager->SiteDisconnecting();
    EXPECT_EQ(nullptr, m_monitoring->FindSiteItem(m_site->SiteID));
    EXPECT_EQ(std::vector<TGUID>{streamID}, m_monitoring->Closed);
    manager->RemoveEventHandler(page.Handler());
}

namespace {

// A stream reader session that the test drives: it keeps the monitoring's handlers.
struct FakeReader : IQZEventStreamReader {
    TGUID StreamID, SiteID, ServerID;
    std::string Name;
    TQZEventStreamDataHandler OnData;
    TQZEventStreamIDHandler OnConnected, OnClosed;
    bool Closed = false;
    void Close() override {
        Closed = true;
        if (OnClosed) OnClosed(StreamID);
    }
};

class ClientEventMonitoringTest : public SiteComponentFixture {
  protected:
    void SetUp() override {
        SiteComponentFixture::SetUp();
        m_events.Register(*m_server);
        TQZClientEventMonitoringLinks links;
        links.AcquireSiteConnection = [this](const TGUID& siteID) -> IQZSiteConnectionPtr {
            if (siteID != m_site->SiteID) throw EQZSiteConnection("unknown site");
            return m_site;
        };
        links.GetServerID = [this](const IQZSiteConnectionPtr&) { return m_serverID; };
        links.CanSendStop = [this](const IQZSiteConnectionPtr&) { return m_canStop.load(); };
        links.CreateStreamReader = [this](const TGUID& streamID, const TGUID& siteID, const TGUID& serverID,
                                          const std::string& name, TQZEventStreamDataHandler onData,
                                          TQZEventStreamIDHandler onConnected,
                                          TQZEventStreamIDHandler onClosed) {
            auto reader = std::make_shared<FakeReader>();
            reader->StreamID = streamID;
            reader->SiteID = siteID;
            reader->ServerID = serverID;
            reader->Name = name;
            reader->OnData = std::move(onData);
            reader->OnConnected = std::move(onConnected);
            reader->OnClosed = std::move(onClosed);
            m_readers.push_back(reader);
            return reader;
        };
        links.GetHostID = [this] { return m_hostID; };
        m_monitoring = std::make_shared<TQZClientEventMonitoring>(links, std::make_shared<TQZManualClock>());
        m_monitoring->Start();
    }
    void TearDown() override {
        m_monitoring.reset();
        m_readers.clear();
        SiteComponentFixture::TearDown();
    }
    std::vector<std::string> CallNames() {
        std::vector<std::string> names;
        for (const auto& [name, data] : m_events.Calls())
            names.push_back(name);
        return names;
    }

    TQZTestEventMonitoring m_events;
    TGUID m_serverID = CreateNewGUID();
    TGUID m_hostID = CreateNewGUID();
    std::atomic<bool> m_canStop{true};
    std::vector<std::shared_ptr<FakeReader>> m_readers;
    std::shared_ptr<TQZClientEventMonitoring> m_monitoring;
};

} // namespace

TEST_F(ClientEventMonitoringTest, StartAfterTheStreamConnectsAndStopWhenTheLastSubscriberLeaves) {
    Subscriber first, second;
    IQZEventStreamPtr a, b;
    m_monitoring->Subscribe(m_site->SiteID, a, first.Handler());
    m_monitoring->Subscribe(m_site->SiteID, b, second.Handler());
    ASSERT_EQ(1u, m_readers.size());
    const auto reader = m_readers[0];
    EXPECT_EQ(m_site->SiteID, reader->SiteID);
    EXPECT_EQ(m_serverID, reader->ServerID);
    EXPECT_EQ("ClientEventMonitoring StreamReaderSession", reader->Name);
    EXPECT_TRUE(m_events.Calls().empty()); // nothing before the stream connects

    reader->OnConnected(reader->StreamID);
    auto calls = m_events.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("StartEventMonitoringTCP", calls[0].first);
    EXPECT_EQ((std::vector<std::string>{"SiteID", "StreamID", "HostID"}), calls[0].second->GetNames());
    EXPECT_EQ(m_site->SiteID, calls[0].second->GetGUIDOrNull("SiteID"));
    EXPECT_EQ(reader->StreamID, calls[0].second->GetGUIDOrNull("StreamID"));
    EXPECT_EQ(m_hostID, calls[0].second->GetGUIDOrNull("HostID"));
    EXPECT_EQ(m_serverID, m_site->LastServerID); // to the site's current server

    reader->OnData(TQZStreamData{reader->StreamID, "Event", EventRecord(m_site->SiteID, kTime), 0, 0});
    m_monitoring->FlushReader();
    EXPECT_EQ(1u, first.Received.size());
    EXPECT_EQ(first.Received, second.Received);

    m_monitoring->Unsubscribe(a);
    EXPECT_FALSE(reader->Closed);
    m_monitoring->Unsubscribe(b);
    EXPECT_TRUE(reader->Closed);
    calls = m_events.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("StopEventMonitoringTCP", calls[1].first);
    EXPECT_EQ((std::vector<std::string>{"SiteID", "StreamID"}), calls[1].second->GetNames());
    EXPECT_EQ(reader->StreamID, calls[1].second->GetGUIDOrNull("StreamID"));
}

TEST_F(ClientEventMonitoringTest, ARefusedStartCountsUpAndNoStopGoesOutWhileEnding) {
    m_events.SetRefuseStart(true);
    Subscriber subscriber;
    IQZEventStreamPtr stream;
    m_monitoring->Subscribe(m_site->SiteID, stream, subscriber.Handler());
    const auto item = m_monitoring->FindSiteItem(m_site->SiteID);
    m_readers[0]->OnConnected(m_readers[0]->StreamID);
    EXPECT_EQ(1, item->GetAttemptCount());
    EXPECT_EQ(nullptr, item->GetSession());
    EXPECT_TRUE(m_readers[0]->Closed);
    EXPECT_EQ((std::vector<std::string>{"StartEventMonitoringTCP", "StopEventMonitoringTCP"}), CallNames());

    m_events.SetRefuseStart(false);
    for (int pass = 0; pass < 5; ++pass)
        m_monitoring->ReconnectPass();
    ASSERT_EQ(2u, m_readers.size());
    m_readers[1]->OnConnected(m_readers[1]->StreamID);
    EXPECT_EQ(3u, CallNames().size());
    m_monitoring->SetAppTerminating(true);
    m_monitoring->Stop();
    EXPECT_TRUE(m_readers[1]->Closed);
    EXPECT_EQ(3u, CallNames().size()); // no "StopEventMonitoringTCP" while the application ends
}

TEST_F(ClientEventMonitoringTest, ASiteThatCannotBeHadIsRetried) {
    Subscriber subscriber;
    IQZEventStreamPtr stream;
    const TGUID unknown = CreateNewGUID();
    DebugLogCapture log;
    m_monitoring->Subscribe(unknown, stream, subscriber.Handler());
    EXPECT_TRUE(log.Contains("unknown site"));
    EXPECT_TRUE(m_readers.empty());
    EXPECT_EQ(1, m_monitoring->FindSiteItem(unknown)->GetAttemptCount());
    EXPECT_EQ(5, m_monitoring->FindSiteItem(unknown)->GetCountdown());
}

namespace {

// The whole road: real stream reader sessions to the test server's "Stream" sessions.
class EventMonitoringOverStreams : public SiteComponentFixture {
  protected:
    void SetUp() override {
        SiteComponentFixture::SetUp();
        m_streams = std::make_unique<TQZTestStreams>(*m_server);
        m_events.Register(*m_server);
        m_installs.Set(&SetStreamReaderServerSessionProc,
                       [this](const TGUID&, const TGUID&, const std::string& key, const std::string& name,
                              const TQZSessionHandlers& handlers) {
                           return m_connection->GetLogin()->CreateSession(key, name, nullptr, handlers);
                       });
        InitStreamReader();
        TQZClientEventMonitoringLinks links;
        links.AcquireSiteConnection = [this](const TGUID&) -> IQZSiteConnectionPtr { return m_site; };
        links.GetServerID = [this](const IQZSiteConnectionPtr&) { return m_server->HostID(); };
        links.CanSendStop = [](const IQZSiteConnectionPtr&) { return true; };
        links.GetHostID = [this] { return m_client->GetHostID(); };
        m_monitoring = std::make_shared<TQZClientEventMonitoring>(links, std::make_shared<TQZManualClock>());
        m_monitoring->Start();
    }
    void TearDown() override {
        m_monitoring.reset();
        DoneStreamReader();
        m_streams.reset();
        SiteComponentFixture::TearDown();
    }
    size_t StartCalls() {
        size_t n = 0;
        for (const auto& [name, data] : m_events.Calls())
            n += name == "StartEventMonitoringTCP";
        return n;
    }

    TQZTestInstalls m_installs;
    std::unique_ptr<TQZTestStreams> m_streams;
    TQZTestEventMonitoring m_events;
    std::shared_ptr<TQZClientEventMonitoring> m_monitoring;
};

struct LockedSubscriber {
    std::mutex Lock;
    std::vector<IQZEventPtr> Received;
    void OnEvent(const IQZEventStreamPtr&, const IQZEventPtr& event) {
        std::lock_guard guard(Lock);
        Received.push_back(event);
    }
    size_t Count() {
        std::lock_guard guard(Lock);
        return Received.size();
    }
};

} // namespace

TEST_F(EventMonitoringOverStreams, AnEventReachesTheSubscriberAndACutStreamComesBack) {
    LockedSubscriber subscriber;
    IQZEventStreamPtr stream;
    m_monitoring->Subscribe(m_site->SiteID, stream,
                            EventStreamHandler<&LockedSubscriber::OnEvent>(&subscriber));
    const auto item = m_monitoring->FindSiteItem(m_site->SiteID);
    const TGUID first = item->GetSession()->GetStreamID();
    ASSERT_TRUE(qztest::WaitUntil([&] { return StartCalls() == 1; }));
    EXPECT_TRUE(m_streams->HasStream(first));
    EXPECT_EQ(m_client->GetHostID(), m_events.Calls()[0].second->GetGUIDOrNull("HostID"));

    ASSERT_TRUE(m_streams->SendStreamRecord(first, "Video", EventRecord(m_site->SiteID, kTime)));
    ASSERT_TRUE(m_streams->SendStreamRecord(first, "Event", EventRecord(m_site->SiteID, kTime)));
    ASSERT_TRUE(qztest::WaitUntil([&] { return subscriber.Count() == 1; }));
    EXPECT_EQ(kTime, subscriber.Received[0]->GetEventTime());

    m_streams->CutStream(first);
    ASSERT_TRUE(qztest::WaitUntil([&] { return item->GetSession() == nullptr; }));
    EXPECT_EQ(1, item->GetAttemptCount());
    for (int pass = 0; pass < 5; ++pass)
        m_monitoring->ReconnectPass();
    ASSERT_NE(nullptr, item->GetSession());
    const TGUID second = item->GetSession()->GetStreamID();
    EXPECT_NE(first, second);
    ASSERT_TRUE(qztest::WaitUntil([&] { return StartCalls() == 2; }));
    ASSERT_TRUE(m_streams->SendStreamRecord(second, "Event", EventRecord(m_site->SiteID, kTime + 1)));
    ASSERT_TRUE(qztest::WaitUntil([&] { return subscriber.Count() == 2; }));

    m_monitoring->Unsubscribe(stream);
    const auto calls = m_events.Calls();
    EXPECT_EQ("StopEventMonitoringTCP", calls.back().first);
    EXPECT_EQ(second, calls.back().second->GetGUIDOrNull("StreamID"));
}

// The reconnect thread itself, on the injected clock: time the test moves before the thread waits counts,
// a failed open starts a new countdown, and a clock that jumps catches up pass by pass.
TEST_F(EventMonitoringTest, TheReconnectThreadRunsItsPassesOnTheClock) {
    m_monitoring->Start();
    Subscriber subscriber;
    IQZEventStreamPtr stream;
    m_monitoring->Subscribe(m_site, stream, subscriber.Handler());
    const auto item = m_monitoring->FindSiteItem(m_site);
    m_monitoring->OnTCPDisconnect(m_monitoring->StreamOf(m_site));
    ASSERT_EQ(5, item->GetCountdown());

    for (int second = 0; second < 4; ++second)
        m_clock->Advance(1000); // not waiting for the thread
    ASSERT_TRUE(qztest::WaitUntil([&] { return item->GetCountdown() == 1; }));
    EXPECT_EQ(nullptr, item->GetSession());

    m_monitoring->FailOpen = true;
    m_clock->Advance(1000);
    ASSERT_TRUE(qztest::WaitUntil([&] { return item->GetAttemptCount() == 2; }));
    EXPECT_EQ(5, item->GetCountdown());
    EXPECT_EQ(nullptr, item->GetSession());

    m_monitoring->FailOpen = false;
    m_clock->Advance(4999);
    ASSERT_TRUE(qztest::WaitUntil([&] { return item->GetCountdown() == 1; }));
    EXPECT_EQ(nullptr, item->GetSession());
    m_clock->Advance(1);
    ASSERT_TRUE(qztest::WaitUntil([&] { return item->GetSession() != nullptr; }));
    EXPECT_EQ(2u, m_monitoring->Get(m_monitoring->Opened).size()); // the subscription's and this one
}

// A reader's connect runs on a pool thread and can end (closed, or connected) after its session was closed
// and the monitoring destroyed: its handlers then reach nothing (under AddressSanitizer the monitoring's
// freed memory would be read).
TEST_F(ClientEventMonitoringTest, AReadersHandlersCalledAfterTheMonitoringEndedReachNothing) {
    Subscriber subscriber;
    IQZEventStreamPtr stream;
    m_monitoring->Subscribe(m_site->SiteID, stream, subscriber.Handler());
    ASSERT_EQ(1u, m_readers.size());
    const auto reader = m_readers[0];
    m_monitoring.reset();
    EXPECT_TRUE(reader->Closed);
    const size_t calls = m_events.Calls().size();
    reader->OnConnected(reader->StreamID);
    reader->OnData(TQZStreamData{reader->StreamID, "Event", EventRecord(m_site->SiteID, kTime), 0, 0});
    reader->OnClosed(reader->StreamID);
    EXPECT_EQ(calls, m_events.Calls().size()); // no start for a stream nobody monitors
}

} // namespace QZEventMonitoring_test
