/*
 * Tests a playback site item and its server items against an in-process test server and a fake
 * manager that records what it is told. Requests go out from the test thread and are checked by
 * their keys and values. Datagrams coming back are queued on reader threads and take effect once
 * the test serves the owner's dispatcher, so most data tests send something, pump with ServeUntil
 * until an event or a recorded value shows the result, and then look into the cache. The fake
 * manager's fields steer the code under test, above all State, which must leave psStopped before
 * frames from datagrams are stored. Expected times are offsets from T0 and follow from the
 * recordings that SetUp places on two servers.
 */
#include "playback/engine/QZPlaybackSessions.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/QZTCPChannel.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZNetworkAddress.h"
#include "sitecomponents/QZClientSecurityManager.h"
#include "testserver/QZTestPlayback.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/SiteFixture.h"

namespace QZPlaybackSessions_test {
namespace {

// Recorded on server 0 only, so tests about the cache of a single server use it without a second
// copy interfering.
const TGUID kCamera{0xCA3E0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kShared{0xCA3E0002, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}}; // on both servers, 20 ms apart
const TGUID kTwin{0xCA3E0003, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};   // on both servers at the same times
// An event source that lives on server 1 only; the camera recordings carry no events.
const TGUID kAlarms{0xA1A30001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
// Has neither a recording nor events. It serves as the detector in motion requests, as a
// sub-device of an unsupported category and as a camera that no server knows.
const TGUID kDetector{0xDE7E0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// A fixed start instead of the current time keeps each expected value exact. Offsets added to it
// are milliseconds: T0 + 40 is the second frame of a recording whose frames are 40 ms apart.
const TUTCTime T0 = FileTimeToUTCTime(EncodeFileTime(2026, 12, 14, 10, 0, 0));

// What the server items see of a playback manager: the values the requests carry, and what they report.
class TFakeManager : public IQZPlaybackSessionOwner {
  public:
    TQZDispatcherPtr Dispatcher = TQZDispatcher::Create();
    // Must stay declared after Dispatcher: members are initialized in the order of their
    // declaration, and this initializer already calls through that pointer.
    TQZDispatchTargetPtr Window = Dispatcher->CreateTarget();
    IQZConnectionManager* Connections = nullptr;
    TUTCTime Time = T0;
    // Stopped is the starting state. A test that expects datagram frames in the cache has to set
    // psForward or psBackward first, otherwise the server item leaves the records unread.
    TQZPlaybackState State = psStopped;
    int32_t Speed = 4;
    double FrameInterval = 0;
    int32_t BandwidthKB = 64;
    bool NeedLocate = true;
    bool Refreshing = false;
    bool Exporting = false;
    TUTCTime PreloadPosition = T0;
    // Ids are kept as their raw bytes because std::set needs an ordering, which a byte vector
    // brings along. SetNotReady and IsSubDeviceReady must build the key in the same way, or an id
    // marked here would not be found.
    std::set<std::vector<uint8_t>> NotReady;
    std::vector<TUTCTime> LastFrameTimes;
    std::vector<TUTCTime> Reached;
    int32_t ConnectionChecks = 0;
    std::vector<std::string> Messages;
    std::vector<std::pair<TGUID, std::string>> AsyncAdds;
    std::vector<TGUID> AsyncRemoves;
    std::vector<std::pair<TGUID, IQZVideoFramePtr>> Received;
    std::atomic<bool> Stopping{false}; // read on the sessions' reader threads
    // Tests of the queue bound lower this before they open the site, so that a flood reaches the
    // limit quickly.
    size_t MaxQueuedBytes = kQZDefaultMaxQueuedDatagramBytes;

    IQZConnectionManager* GetPlaybackConnectionManager() override { return Connections; }
    TQZDispatcherPtr GetDispatcher() override { return Dispatcher; }
    TQZDispatchTargetPtr GetWindow() override { return Window; }
    TQZWaitClockPtr GetWaitClock() override { return nullptr; }
    TUTCTime GetTime() override { return Time; }
    TQZPlaybackState GetState() override { return State; }
    int32_t GetSpeed() override { return Speed; }
    double GetFrameInterval() override { return FrameInterval; }
    int32_t GetBandwidthLimitKB() override { return BandwidthKB; }
    bool GetNeedLocate() override { return NeedLocate; }
    int32_t GetKeyGroupLimit() override { return 3; }
    bool IsRefreshing() override { return Refreshing; }
    bool IsExporting() override { return Exporting; }
    TUTCTime GetPreloadPosition() override { return PreloadPosition; }
    void SetLastFrameTime(TUTCTime time) override { LastFrameTimes.push_back(time); }
    void PreloadTimeReached(TUTCTime time) override { Reached.push_back(time); }
    bool IsSubDeviceReady(const TGUID& id) override {
        return !NotReady.count(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&id),
                                                    reinterpret_cast<const uint8_t*>(&id) + sizeof id));
    }
    // Counts the calls, so a test can tell that a disconnect was handled on the owner's side; the
    // false result is fixed.
    bool CheckConnections() override {
        ++ConnectionChecks;
        return false;
    }
    // Only records the request. Nothing carries it out later, so an asynchronously added
    // sub-device gets no further than this list in these tests.
    void QueueAsyncAdd(TQZPlaybackServerItem*, const TGUID& id, const std::string& category) override {
        AsyncAdds.emplace_back(id, category);
    }
    void QueueAsyncRemove(TQZPlaybackServerItem*, const TGUID& id) override { AsyncRemoves.push_back(id); }
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    bool IsStopping() override { return Stopping; }
    size_t GetMaxQueuedDatagramBytes() override { return MaxQueuedBytes; }
    void FrameReceived(const TGUID& id, const IQZVideoFramePtr& frame) override {
        Received.emplace_back(id, frame);
    }

    void SetNotReady(const TGUID& id) {
        NotReady.insert(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&id),
                                             reinterpret_cast<const uint8_t*>(&id) + sizeof id));
    }
};

// Gives an empty list for null data, so that a request without data fails the comparison of its
// keys instead of crashing the test.
std::vector<std::string> NamesOf(const IQZDataPtr& data) {
    return data ? data->GetNames() : std::vector<std::string>{};
}

// Gives each test two servers with known recordings and an owner wired to the connected manager.
// Tests open the site item themselves, because many of them must first change the owner or make a
// server refuse.
class QZPlaybackSessionsTest : public ConnectedManagerFixture {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
            // all of these are static like the application itself. The check above leaves an
            // application alone that something else in the process has created.
            static int argc = 1;
            static char name[] = "QZPlaybackSessions_test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
    }

    // The base fixture has to run first: it provides the test site that the playback servers are
    // built on and the connection manager handed to the owner at the end.
    void SetUp() override {
        ConnectedManagerFixture::SetUp();
        m_playback = std::make_unique<TQZTestPlayback>(*m_testSite);
        TQZTestRecording camera;
        camera.CameraID = kCamera;
        camera.Format = TQZTestStreamFormat::H264;
        camera.Start = T0;
        camera.FrameCount = 120;
        // Frame 59 is at T0 + 59 * 40 = T0 + 2360, so the windows the tests play, which end at T0
        // + 2000 at the latest, lie before this gap and come without a break.
        camera.GapsAfter = {{59, 3000}};
        m_playback->AddRecording(0, camera);
        TQZTestRecording shared;
        shared.CameraID = kShared;
        shared.Start = T0;
        shared.FrameCount = 30;
        // Leaves ten frames, T0 to T0 + 360, before a minute without pictures. A time such as T0 +
        // 30000 falls into the gap on both servers, even with the second copy's shift of 20 ms.
        shared.GapsAfter = {{9, 60000}};
        shared.LossOfSignal = {5};
        m_playback->AddRecording(0, shared);
        shared.Start = T0 + 20; // the second server's copy runs 20 ms later
        m_playback->AddRecording(1, shared);
        TQZTestRecording twin;
        twin.CameraID = kTwin;
        twin.Start = T0;
        twin.FrameCount = 10;
        m_playback->AddRecording(0, twin);
        m_playback->AddRecording(1, twin);
        // Around T0 + 1000 this gives three earlier events and one later one, which the event test
        // counts on.
        m_playback->AddEventSource(1, kAlarms, {T0 - 5000, T0 + 100, T0 + 900, T0 + 70000});
        m_owner.Connections = m_manager.get();
    }

    // Runs against the order of SetUp: the playback was built on the base fixture's test site, so
    // it has to go before the base tears that down.
    void TearDown() override {
        m_site.reset();
        m_playback.reset();
        ConnectedManagerFixture::TearDown();
    }

    // The constructor already connects to the servers, so sessions, refusals and messages can be
    // checked as soon as this returns. The item keeps working with m_owner, which therefore has to
    // outlive it.
    std::unique_ptr<TQZPlaybackSiteItem> OpenSite(bool showErrors = true) {
        return std::make_unique<TQZPlaybackSiteItem>(&m_owner, showErrors, m_testSite->SiteID());
    }

    // Appends each delivered event with its sub-device id, so tests can check the order of
    // deliveries as well as their number. The procedure captures the fixture and must not be
    // called after it is gone.
    TQZPlaybackEventProc Recorder() {
        return [this](const TGUID& id, const TGUID&, const TQZPlaybackEvent& event) {
            m_events.emplace_back(id, event);
        };
    }

    // Serves the owner's dispatcher until the condition holds (the hang guard's bound).
    bool ServeUntil(const std::function<bool()>& condition) {
        // Nothing sets this event. It only gives the dispatcher's wait something to wait on, so
        // that queued work is run for up to 10 ms between two checks of the condition.
        IEventPtr never = TQZInterfacedEvent::Create(true, false);
        return qztest::WaitRunning(
            condition,
            [&] {
                IEventPtr signalled;
                m_owner.Dispatcher->Wait({never}, 10, signalled);
            },
            qztest::kHangGuardMs);
    }

    // Declared first and so destroyed last of these members, as the site items and the recorders
    // refer to it or to the fixture around it.
    TFakeManager m_owner;
    std::unique_ptr<TQZTestPlayback> m_playback;
    std::unique_ptr<TQZPlaybackSiteItem> m_siteItem;
    std::vector<std::pair<TGUID, TQZPlaybackEvent>> m_events;
};

// One session per server, opened with the owner's current time and bandwidth limit. The default of
// 0 passed when reading differs from both expected values, so a missing key cannot pass for a
// right one.
TEST_F(QZPlaybackSessionsTest, ASiteItemOpensAPlaybackSessionOnEachServer) {
    auto site = OpenSite();
    ASSERT_EQ(site->Servers.size(), 2u);
    EXPECT_TRUE(m_owner.Messages.empty());
    EXPECT_FALSE(site->IsDisconnected());
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(site->Servers[size_t(i)].first, m_testSite->ServerID(i));
        EXPECT_EQ(m_playback->SessionCount(i), 1);
    }
    const auto opens = m_playback->Requests("OpenPlayback");
    ASSERT_EQ(opens.size(), 2u);
    // The key is spelled "Bandwith" on the wire. Correcting the spelling here or in the request
    // would break the agreement with the server.
    EXPECT_EQ(NamesOf(opens[0].Data), (std::vector<std::string>{"Time", "BandwithLimitInKB"}));
    EXPECT_EQ(opens[0].Data->GetUTCTime("Time", 0), T0);
    EXPECT_EQ(opens[0].Data->GetInteger("BandwithLimitInKB", 0), 64);
}

// Compares the names of the keys in each request, including their order and odd spelling.
// PlayForward and PlayBackward carry the same four keys but in a different order, so one list
// cannot serve for both.
TEST_F(QZPlaybackSessionsTest, RequestsCarryTheirKeysInOrderWithTheServersSpelling) {
    auto site = OpenSite();
    TQZPlaybackServerItem& server = *site->Servers[0].second;
    server.AddSubDevice("Camera", "Entrance", false, Recorder(), kCamera);
    server.AddSubDevice("AlarmManager", "Alarms", false, nullptr, kAlarms);
    server.AddSubDevice("Other", "Ignored", false, nullptr, kDetector);
    // Three were added but only two are kept: the category "Other" creates no item.
    EXPECT_EQ(server.Items.size(), 2u);
    EXPECT_EQ(server.FindItem(kCamera)->Name, "Entrance");
    // A disabled item is what makes the DisabledDevices list appear in the requests below, so this
    // has to come before the table is run.
    server.FindItem(kAlarms)->SetEnabled(false);

    struct TRow {
        const char* Command;
        std::function<void()> Action;
        std::vector<std::string> Keys;
    };
    // The rows run from top to bottom on the same server item. AddSubDevice has an empty action
    // because its requests were sent above, and RemoveSubDevice must stay last, since the rows
    // before it and the cache list checked later still need the alarm item.
    const TRow rows[] = {
        {"AddSubDevice", [] {}, {"SubDeviceID", "Category", "NeedLocate"}},
        {"PlayForward",
         [&] { server.PlayForward(T0); },
         {"ReferenceTime", "PlaybackID", "BandwithLimitInKB", "SpeedMultipler"}},
        {"PlayBackward",
         [&] { server.PlayBackward(T0); },
         {"ReferenceTime", "PlaybackID", "SpeedMultipler", "BandwithLimitInKB"}},
        {"Stop", [&] { server.StopPlay(T0); }, {"Time", "PlaybackID"}},
        {"LocateBackward",
         [&] { server.LocateServer(false, false, T0); },
         {"Time", "BandwithLimitInKB", "DisabledDevices"}},
        {"StepForward",
         [&] { server.StepForward(true); },
         {"ReferenceTime", "ItemsInCache", "DisabledDevices"}},
        {"StepBackward", [&] { server.StepBackward(false); }, {"ReferenceTime", "DisabledDevices"}},
        {"SetBandwithLimit", [&] { server.SetBandwidthLimit(128); }, {"BandwithLimitInKB"}},
        {"SetMotionInfo",
         [&] { server.SetMotionInfo(kCamera, kDetector, true); },
         {"SubDeviceID", "MotionInfos"}},
        {"RemoveSubDevice", [&] { server.RemoveSubDevice(kAlarms, false); }, {"SubDeviceID"}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Command);
        row.Action();
        // The record of requests grows over the whole test, so the last entry is the one that this
        // row's action has caused.
        const auto sent = m_playback->Requests(row.Command);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(NamesOf(sent.back().Data), row.Keys);
    }
    const auto located = m_playback->Requests("LocateBackward").back().Data;
    EXPECT_EQ(located->GetAsQZData("DisabledDevices")->GetGUIDByIndex(0), kAlarms);
    // Read with a default of false, so the expected true can only come from the request itself.
    EXPECT_EQ(m_playback->Requests("SetMotionInfo")
                  .back()
                  .Data->GetAsQZData("MotionInfos")
                  ->GetBoolean(GUIDToName(kDetector), false),
              true);
    const auto cache = m_playback->Requests("StepForward").back().Data->GetAsQZData("ItemsInCache");
    // Both items are listed, the disabled alarm source too: being disabled shows in
    // DisabledDevices and does not take an item out of ItemsInCache.
    EXPECT_EQ(cache->GetNames(), (std::vector<std::string>{GUIDToName(kCamera), GUIDToName(kAlarms)}));

    // Located while refreshing: unlimited bandwidth; all devices: no list of disabled ones.
    m_owner.Refreshing = true;
    server.LocateServer(true, false, T0);
    EXPECT_EQ(NamesOf(m_playback->Requests("LocateBackward").back().Data),
              (std::vector<std::string>{"Time", "BandwithLimitInKB"}));
    EXPECT_EQ(m_playback->Requests("LocateBackward").back().Data->GetInteger("BandwithLimitInKB", 0), -1);
}

// Each play call raises the playback id by one, whichever direction it takes, and clears
// EndReached from the run before.
TEST_F(QZPlaybackSessionsTest, PlayRequestsCountThePlaybackAndCarryTheFrameInterval) {
    auto site = OpenSite();
    TQZPlaybackServerItem& server = *site->Servers[0].second;
    struct TRow {
        double Interval;
        bool Forward;
        int32_t Speed;
        int32_t Between; // -1: no key
    };
    // The owner's speed is 4 throughout. Intervals below one second send it unchanged and without
    // the key; an interval of 1 sends speed 8 and 1000 ms, an interval of 2 sends speed 16 and
    // 2000 ms. Backward, the interval changes nothing: the last row has interval 1 but expects
    // speed 4 and no key.
    const TRow rows[] = {
        {0, true, 4, -1}, {0.5, true, 4, -1}, {1, true, 8, 1000}, {2, true, 16, 2000}, {1, false, 4, -1}};
    int32_t id = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Interval);
        m_owner.FrameInterval = row.Interval;
        server.EndReached = true;
        row.Forward ? server.PlayForward(T0) : server.PlayBackward(T0);
        EXPECT_FALSE(server.EndReached);
        const IQZDataPtr sent =
            m_playback->Requests(row.Forward ? "PlayForward" : "PlayBackward").back().Data;
        // The counter goes up once per row, so the five rows expect the ids 1 to 5 even though the
        // direction changes with the last one.
        EXPECT_EQ(sent->GetInteger("PlaybackID", 0), ++id);
        EXPECT_EQ(server.PlaybackID, id);
        EXPECT_EQ(sent->GetInteger("SpeedMultipler", 0), row.Speed);
        EXPECT_EQ(sent->Exists("TimeBetweenFramesInMS"), row.Between >= 0);
        if (row.Between >= 0) {
            EXPECT_EQ(sent->GetInteger("TimeBetweenFramesInMS", 0), row.Between);
        }
    }
}

// A synchronous removal waits for the server for a limited time only, and the item is gone
// afterwards whether or not an answer came.
TEST_F(QZPlaybackSessionsTest, RemoveSubDeviceGivesUpAfterOneSecond) {
    auto site = OpenSite();
    TQZPlaybackServerItem& server = *site->Servers[0].second;
    server.AddSubDevice("Camera", "", false, Recorder(), kCamera);
    // The answer comes long after the second, so that giving up is told from waiting for it however busy the
    // machine is.
    m_playback->SetAnswerDelay("RemoveSubDevice", 5000);
    DebugLogCapture log;
    const auto start = std::chrono::steady_clock::now();
    server.RemoveSubDevice(kCamera, false);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the call did wait for an answer, with 100 ms left for timer
    // inaccuracy. The upper bound stays 500 ms below the delayed answer, so a call that waited for
    // that answer would fail here.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    EXPECT_EQ(server.FindItem(kCamera), nullptr);

    // Asynchronous: the helper thread's business.
    server.AddSubDevice("Camera", "", true, Recorder(), kCamera);
    server.RemoveSubDevice(kCamera, true);
    // With the asynchronous flag set, the server item hands both calls to the owner's queue
    // instead of sending them, so each list holds exactly one entry.
    ASSERT_EQ(m_owner.AsyncAdds.size(), 1u);
    EXPECT_EQ(m_owner.AsyncAdds[0].second, "Camera");
    EXPECT_EQ(m_owner.AsyncRemoves.size(), 1u);
}

// Covers what the user sees when no server accepts a session, depending on the ShowErrors flag and
// on the thread that opens the site.
TEST_F(QZPlaybackSessionsTest, RefusedServersAreTriedThreeTimesAndListedOnTheirOwnLines) {
    m_playback->SetRefuseSessions(0, "No playback here");
    m_playback->SetRefuseSessions(1, "No playback here");
    auto site = OpenSite(true);
    EXPECT_TRUE(site->Servers.empty());
    EXPECT_TRUE(site->IsDisconnected());
    // A refusal that arrives as plain text is retried. Two servers with three attempts each give
    // six refusal messages, and the list of failed servers makes the seventh.
    EXPECT_EQ(m_playback->SessionAttempts(0), 3);
    EXPECT_EQ(m_playback->SessionAttempts(1), 3);
    // Each refusal is a coded error whose text is shown; then the list of the servers that failed.
    ASSERT_EQ(m_owner.Messages.size(), 7u);
    EXPECT_NE(m_owner.Messages[0].find("No playback here"), std::string::npos);
    // The unusual order "\n\r" and the four spaces before each address are part of the expected
    // text, which is compared as a whole.
    const std::string expected = "Failed to connect to the following servers: \n\r\n\r    " +
                                 NetworkAddressToString(m_site->GetServerAddress(m_testSite->ServerID(0))) +
                                 "\n\r    " +
                                 NetworkAddressToString(m_site->GetServerAddress(m_testSite->ServerID(1)));
    EXPECT_EQ(m_owner.Messages.back(), expected);

    // Without ShowErrors no list; off the owner thread no box at all.
    m_owner.Messages.clear();
    OpenSite(false);
    EXPECT_EQ(m_owner.Messages.size(), 6u);
    for (const std::string& message : m_owner.Messages)
        EXPECT_EQ(message.find("Failed to connect"), std::string::npos);
    m_owner.Messages.clear();
    // The thread is joined before the messages are read, as the owner's list has no lock.
    std::thread([&] { OpenSite(true); }).join();
    EXPECT_TRUE(m_owner.Messages.empty());
    // Three openings with three attempts each: the one on the other thread tried just as often and
    // merely kept quiet about it.
    EXPECT_EQ(m_playback->SessionAttempts(0), 9);
}

// The connection manager of the process, except that one server refuses playback sessions for lack of a
// right with the coded error (the wire carries a refused session's reason as text only).
class TRightRefusingConnections : public TQZConnectionManager {
  public:
    TRightRefusingConnections(TQZCommunication* communication, std::shared_ptr<TQZConnectionManager> real,
                              TGUID refusing)
        : TQZConnectionManager(communication), m_real(std::move(real)), m_refusing(refusing) {}
    IQZSiteConnectionPtr GetSiteConnection(const TGUID& siteID) override {
        return m_real->GetSiteConnection(siteID);
    }
    IQZSessionPtr CreateServerSession(const TGUID& siteID, const TGUID& serverID, const std::string& key,
                                      const std::string& name, const TQZSessionHandlers& handlers) override {
        // Counted before the refusal is decided, so the number covers both servers, the accepted
        // session as well as the refused one.
        ++Attempts;
        if (serverID == m_refusing)
            throw QZException(kQZNoRightMessageCode, {TVarRecArg("\r\nPlaybackManager/Play")});
        return m_real->CreateServerSession(siteID, serverID, key, name, handlers);
    }
    int32_t Attempts = 0;

  private:
    // Shared ownership keeps the real manager alive for as long as this wrapper forwards calls to
    // it.
    std::shared_ptr<TQZConnectionManager> m_real;
    TGUID m_refusing;
};

// A missing right is an answer and not a failed connection: there is no retry, and the server
// keeps its place in the list with a null session. Code that walks through Servers must therefore
// expect items without one.
TEST_F(QZPlaybackSessionsTest, AServerRefusingForLackOfARightStaysWithoutSessionAndUnreported) {
    TRightRefusingConnections connections(m_client.get(), m_manager, m_testSite->ServerID(1));
    m_owner.Connections = &connections;
    auto site = OpenSite(true);
    ASSERT_EQ(site->Servers.size(), 2u);
    EXPECT_NE(site->Servers[0].second->Session, nullptr);
    EXPECT_EQ(site->Servers[1].second->Session, nullptr);
    // One call for each of the two servers; a retry of the refusing one would raise this above 2.
    EXPECT_EQ(connections.Attempts, 2); // tried once
    // The coded error's text is shown, the failure list is not.
    ASSERT_EQ(m_owner.Messages.size(), 1u);
    EXPECT_NE(m_owner.Messages[0].find("PlaybackManager/Play"), std::string::npos);

    // Requests skip the server without session.
    m_playback->ClearRequests();
    site->SetBandwidthLimit(10);
    ASSERT_EQ(m_playback->Requests("SetBandwithLimit").size(), 1u);
    EXPECT_EQ(m_playback->Requests("SetBandwithLimit")[0].Server, 0);
    // Stepping on an item without session gives MinTime, the value for "no time", instead of
    // failing.
    EXPECT_EQ(site->Servers[1].second->StepForward(false), MinTime);
    // The site goes before the local connection manager is shut down, because its remaining
    // session was created through that manager.
    site.reset();
    connections.BeforeDestruction();
}

// Follows a forward step from the request to the cache. SendPlaybackStep returns before the frames
// are stored; they arrive while ServeUntil runs the dispatcher, and the event set by the last
// datagram tells that the step is complete.
TEST_F(QZPlaybackSessionsTest, DatagramsReachTheCacheOnTheOwnerThreadInOrder) {
    auto site = OpenSite();
    TQZPlaybackServerItem& server = *site->Servers[0].second;
    server.AddSubDevice("Camera", "", false, Recorder(), kCamera);
    m_owner.State = psForward;
    server.PlayForward(T0);
    auto* camera = dynamic_cast<TQZPlaybackCameraItem*>(server.FindItem(kCamera));
    ASSERT_NE(camera, nullptr);
    // Times already reported before the step are left out of the comparison below.
    const size_t before = m_owner.LastFrameTimes.size();
    server.SendPlaybackStep(T0 + 2000);
    ASSERT_TRUE(ServeUntil([&] { return server.Event->WaitFor(0) == wrSignaled; }));
    // Frames T0 .. T0 + 2000 in two groups of pictures: the group the play starts in comes from its key frame
    // (a cache emptied by a stop has none), which takes the place of the located one.
    EXPECT_EQ(camera->LastTime(), T0 + 2000);
    ASSERT_EQ(camera->Groups.size(), 2u);
    // A group of pictures spans 40 frames of 40 ms, so the second key frame is at T0 + 1600. From
    // there to T0 + 2000 there are 400 / 40 + 1 = 11 frames.
    EXPECT_EQ(camera->Groups[1]->GetKeyFrameTime(), T0 + 1600);
    EXPECT_EQ(camera->Groups[1]->GetCount(), 11);
    EXPECT_EQ(server.EndInterval, T0 + 2000);
    EXPECT_EQ(server.NextTimeAfterReload, T0 + 2040);
    // Times went to the manager in the order of the frames.
    const std::vector<TUTCTime> times(m_owner.LastFrameTimes.begin() + long(before),
                                      m_owner.LastFrameTimes.end());
    // 2000 / 40 + 1 = 51, as the frames at both ends of the window count.
    ASSERT_EQ(times.size(), 51u);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    ASSERT_FALSE(m_owner.Reached.empty());
    EXPECT_EQ(m_owner.Reached.back(), T0 + 2000);
    EXPECT_EQ(server.QueuedDatagrams(), 0u);
    // Every record was read against its reference.
    for (int32_t i = 1; i < camera->Groups[1]->GetCount(); ++i)
        EXPECT_EQ(camera->Groups[1]->Frames[size_t(i)]->VideoFrame->GetReferenceFrame(),
                  camera->Groups[1]->Frames[size_t(i - 1)]->VideoFrame);
}

// Backward data must not disturb the entry being shown: earlier groups are put in front of it,
// while the current group and the current time stay as they were.
TEST_F(QZPlaybackSessionsTest, PlayingBackwardInsertsWholeGroupsInFrontOfTheCurrentEntry) {
    auto site = OpenSite();
    TQZPlaybackServerItem& server = *site->Servers[0].second;
    server.AddSubDevice("Camera", "", false, Recorder(), kCamera);
    m_owner.Time = T0 + 2000;
    server.LocateServer(true, false, T0 + 2000);
    auto* camera = dynamic_cast<TQZPlaybackCameraItem*>(server.FindItem(kCamera));
    ASSERT_EQ(camera->CurrentTime(), T0 + 2000);
    m_owner.State = psBackward;
    server.PlayBackward(T0 + 2000);
    // Kept as a plain pointer to compare the identity of the group later: an equal group built
    // anew in its place would not do.
    TQZKeyGroup* current = camera->GetCurrentGroup();
    server.SendPlaybackStep(T0 + 1000);
    ASSERT_TRUE(ServeUntil([&] { return server.Event->WaitFor(0) == wrSignaled; }));
    // The window's first group of pictures came whole, from its key frame at T0: nothing more before it.
    EXPECT_EQ(server.EndInterval, T0 + 1000);
    EXPECT_EQ(server.NextTimeAfterReload, MinTime);
    EXPECT_TRUE(server.EndReached);
    // The located picture at T0 + 2000 stays in a group of its own. That is why the group found at
    // T0 + 1600 ends at T0 + 1960 with 10 frames, where the forward test has 11.
    EXPECT_EQ(camera->GetCurrentGroup(), current);
    EXPECT_EQ(camera->CurrentTime(), T0 + 2000);
    EXPECT_EQ(camera->LastTime(), T0 + 2000);
    TQZKeyGroup* group = camera->FindGroup(T0 + 1600);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetCount(), 10); // T0 + 1600 .. T0 + 1960
    EXPECT_EQ(group->Frames[0], group->KeyFrame);
    ASSERT_FALSE(m_owner.Reached.empty());
    EXPECT_EQ(m_owner.Reached.back(), T0 + 1000);
    TQZKeyGroup* first = camera->FindGroup(T0);
    ASSERT_NE(first, nullptr);
    // The window asked for ends at T0 + 1000, but frames can only be decoded from their key frame
    // on. The whole group T0 to T0 + 1560 is therefore stored, 40 frames, while EndInterval still
    // names the T0 + 1000 that was asked for.
    EXPECT_EQ(first->GetCount(), 40);
    EXPECT_EQ(camera->Groups.front().get(), first);
    EXPECT_TRUE(camera->Contains(T0));
}

// Frames are stored and reported as they come, but the event, EndInterval and NextTimeAfterReload
// wait for the datagram marked as last. Until then the latter two keep 0 and MinTime.
TEST_F(QZPlaybackSessionsTest, WithoutALastDatagramTheEventStaysReset) {
    m_playback->SetNeverSendLast(true);
    auto site = OpenSite();
    TQZPlaybackServerItem& server = *site->Servers[0].second;
    server.AddSubDevice("Camera", "", false, Recorder(), kCamera);
    m_owner.State = psForward;
    server.PlayForward(T0);
    server.SendPlaybackStep(T0 + 400);
    // Waits for the reached time, since the event that other tests wait for does not come here.
    ASSERT_TRUE(ServeUntil([&] { return !m_owner.Reached.empty() && m_owner.Reached.back() == T0 + 400; }));
    EXPECT_EQ(server.Event->WaitFor(0), wrTimeout);
    EXPECT_EQ(server.EndInterval, 0);
    EXPECT_EQ(server.NextTimeAfterReload, MinTime);
    EXPECT_EQ(dynamic_cast<TQZPlaybackCameraItem*>(server.FindItem(kCamera))->LastTime(), T0 + 400);
}

// In the stopped state the records and the reached time of a datagram are ignored, while the
// values that close a step are still taken. Besides EndInterval and the event, NextTimeAfterReload
// is one of them, as the check below shows.
TEST_F(QZPlaybackSessionsTest, AStoppedManagerTakesOnlyEndIntervalAndTheEventFromADatagram) {
    auto site = OpenSite();
    TQZPlaybackServerItem& server = *site->Servers[0].second;
    server.AddSubDevice("Camera", "", false, Recorder(), kCamera);
    // Adding the camera already left an entry in its cache, so the test compares with this time
    // and not with an empty cache.
    const TUTCTime last = dynamic_cast<TQZPlaybackCameraItem*>(server.FindItem(kCamera))->LastTime();
    IQZDataPtr datagram = CreateQZData();
    datagram->SetNewQZData("Items")->AddQZData(
        m_playback->FrameRecord(0, kCamera, m_playback->Frames(0, kCamera)[3]));
    datagram->SetUTCTime("Time", T0 + 500);
    datagram->SetBoolean("Last", true);
    datagram->SetUTCTime("EndInterval", T0 + 500);
    datagram->SetUTCTime("NextTimeAfterReload", T0 + 540);
    m_owner.State = psStopped;
    ASSERT_TRUE(m_playback->SendDatagram(0, datagram));
    ASSERT_TRUE(ServeUntil([&] { return server.Event->WaitFor(0) == wrSignaled; }));
    EXPECT_EQ(server.EndInterval, T0 + 500);
    EXPECT_EQ(server.NextTimeAfterReload, T0 + 540);
    EXPECT_EQ(dynamic_cast<TQZPlaybackCameraItem*>(server.FindItem(kCamera))->LastTime(), last);
    EXPECT_TRUE(m_owner.Reached.empty());
    // The datagram named a real next time, T0 + 540, so there is more to load. The backward test
    // shows the opposite case, where MinTime comes with EndReached set.
    EXPECT_FALSE(server.EndReached);

    // Exporting, "Last" leaves the event alone: reaching the preload position sets it.
    server.Event->ResetEvent();
    m_owner.State = psForward;
    m_owner.Exporting = true;
    // Lies 100 ms beyond the datagram's time, so the first datagram sent while exporting falls
    // short of it although it is marked as last.
    m_owner.PreloadPosition = T0 + 600;
    const size_t times = m_owner.LastFrameTimes.size();
    ASSERT_TRUE(m_playback->SendDatagram(0, datagram));
    // Handled on this thread once its frame's time reached the manager (not merely sent).
    ASSERT_TRUE(ServeUntil([&] {
        return server.QueuedDatagrams() == 0 && m_playback->DatagramCount(0) == 2 &&
               m_owner.LastFrameTimes.size() > times;
    }));
    // Runs whatever is still queued, so that the event is not found unset merely because some work
    // was pending.
    m_owner.Dispatcher->DispatchAll();
    EXPECT_NE(server.Event->WaitFor(0), wrSignaled);
    // Now the time equals the preload position, and that is enough: the position counts as reached
    // at T0 + 600 and not only after it.
    datagram->SetUTCTime("Time", T0 + 600);
    ASSERT_TRUE(m_playback->SendDatagram(0, datagram));
    ASSERT_TRUE(ServeUntil([&] { return server.Event->WaitFor(0) == wrSignaled; }));
}

// An unreadable value must not keep the end of a step from being handled, or whoever waits for the
// event would go on waiting.
TEST_F(QZPlaybackSessionsTest, AStepsLastDatagramWhoseTimeIsNoTimeStillEndsTheStep) {
    auto site = OpenSite();
    TQZPlaybackServerItem& server = *site->Servers[0].second;
    server.AddSubDevice("Camera", "", false, Recorder(), kCamera);
    IQZDataPtr datagram = CreateQZData();
    datagram->SetNewQZData("Items");
    // A string in place of a time makes reading this one key fail, while "Last" and "EndInterval"
    // stay readable.
    datagram->SetString("Time", "not a time");
    datagram->SetBoolean("Last", true);
    datagram->SetUTCTime("EndInterval", T0 + 500);
    m_owner.State = psForward;
    ASSERT_TRUE(m_playback->SendDatagram(0, datagram));
    ASSERT_TRUE(ServeUntil([&] { return server.Event->WaitFor(0) == wrSignaled; }));
    EXPECT_EQ(server.EndInterval, T0 + 500);
    // Nothing was reached: the time could not be read.
    EXPECT_TRUE(m_owner.Reached.empty() || m_owner.Reached.back() == 0);
}

// When several servers hold the same camera, one of them delivers: the one whose current entry is
// latest, and the first server if the times are equal. The Active flags show which entries count
// as shown.
TEST_F(QZPlaybackSessionsTest, TheLatestCurrentEntryAcrossTheServersDelivers) {
    auto site = OpenSite();
    site->AddSubDevice("Camera", "", false, Recorder(), kShared);
    site->AddSubDevice("Camera", "", false, Recorder(), kTwin);
    // Counted per server: two cameras on two servers.
    EXPECT_EQ(site->RegistrationCount, 4);
    // Located at T0 + 30: server 0 holds T0 + 0 of the shared camera, server 1 (20 ms later) T0 + 20; both
    // hold T0 + 0 of the twin.
    site->Locate(true, true, T0 + 30);
    ASSERT_EQ(m_events.size(), 2u);
    EXPECT_EQ(m_events[0].first, kShared);
    EXPECT_EQ(m_events[0].second.VideoFrame.Frame->GetImageTime(), T0 + 20);
    EXPECT_EQ(m_events[1].first, kTwin);
    EXPECT_EQ(m_events[1].second.VideoFrame.Frame->GetImageTime(), T0);
    const auto item = [&](int32_t server, const TGUID& id) {
        return site->Servers[size_t(server)].second->FindItem(id);
    };
    EXPECT_FALSE(item(0, kShared)->Active); // an older entry is left alone
    EXPECT_TRUE(item(1, kShared)->Active);  // delivered
    EXPECT_TRUE(item(0, kTwin)->Active);    // delivered
    EXPECT_TRUE(item(1, kTwin)->Active);    // the same time: marked only
    ASSERT_EQ(m_owner.Received.size(), 2u);

    // Forced, the same entries come again; a sub-device the helper still works on is left out.
    site->DeliverFrames(0, true, T0 + 30, true);
    EXPECT_EQ(m_events.size(), 4u);
    m_owner.SetNotReady(kShared);
    site->DeliverFrames(0, true, T0 + 30, true);
    // Four events before and one more now: the shared camera is held back and only the twin is
    // delivered again.
    EXPECT_EQ(m_events.size(), 5u);
    EXPECT_EQ(m_events.back().first, kTwin);

    // In the 60 s gap neither server has an entry of the shared camera: the first one reports the gap.
    m_owner.NotReady.clear();
    m_events.clear();
    // The shared recordings stop at T0 + 360 and T0 + 380 and go on a minute later, so this time
    // is inside the gap on both servers. The twin simply ends at T0 + 360 and has no gap to
    // report.
    site->Locate(true, true, T0 + 30000);
    ASSERT_EQ(m_events.size(), 2u);
    EXPECT_EQ(m_events[0].first, kShared);
    EXPECT_TRUE(m_events[0].second.VideoFrame.NoData);
    EXPECT_EQ(m_events[0].second.VideoFrame.Time, T0 + 30000);
    EXPECT_FALSE(item(0, kShared)->Active);
    // The twin's last frame is older than the time but still its entry.
    EXPECT_EQ(m_events[1].second.VideoFrame.Frame->GetImageTime(), T0 + 9 * 40);

    site->RemoveSubDevice(kShared, false);
    site->RemoveSubDevice(kTwin, false);
    EXPECT_EQ(site->RegistrationCount, 0);
}

// Answers for the site are put together from both servers, and which one wins depends on the
// question: the earliest picture when looking for a frame's server, the latest entry when
// delivering.
TEST_F(QZPlaybackSessionsTest, SiteQueriesCombineTheirServers) {
    auto site = OpenSite();
    site->AddSubDevice("Camera", "", false, Recorder(), kShared);

    // The server whose picture at or before the time is earliest, without storing anything.
    struct TRow {
        TGUID Camera;
        TUTCTime Time;
        int32_t Server; // -1: none
        TUTCTime FrameTime;
    };
    // At T0 + 30 the servers offer T0 and T0 + 20, and the earlier one wins. At T0 + 10 only
    // server 0 has a picture. One millisecond before T0, or for an unknown camera, the result is a
    // null server id with MaxTime.
    const TRow rows[] = {
        {kShared, T0 + 30, 0, T0},
        {kShared, T0 + 10, 0, T0},
        {kShared, T0 - 1, -1, MaxTime},
        {kDetector, T0 + 30, -1, MaxTime},
    };
    const TUTCTime locatedBefore = site->Servers[0].second->FindItem(kShared)->CurrentTime();
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Time - T0);
        TGUID server{};
        TUTCTime frameTime = 0;
        site->FindFrameServer(row.Camera, server, frameTime, row.Time);
        EXPECT_EQ(server, row.Server < 0 ? GUID_NULL : m_testSite->ServerID(row.Server));
        EXPECT_EQ(frameTime, row.FrameTime);
    }
    const IQZDataPtr image = m_playback->Requests("LocateBackward").back().Data;
    // The default is true, so false must have been sent: the search asks for the time of a picture
    // without its frame data.
    EXPECT_EQ(image->GetAsQZData("ImageByTime")->GetBoolean("WriteFrameData", true), false);
    EXPECT_EQ(site->Servers[0].second->FindItem(kShared)->CurrentTime(), locatedBefore); // nothing stored

    // Located at T0 + 50: server 0 holds T0 + 40, server 1 T0 + 20; neither knows its next frame yet.
    site->Locate(true, true, T0 + 50);
    bool endOfData = true;
    EXPECT_EQ(site->GetNextFrameTime(endOfData), MaxTime);
    EXPECT_FALSE(endOfData);
    // Looking back, the site answers with T0 + 40, the later of the two current entries. Looking
    // forward, it takes the earlier time, as the step below shows.
    EXPECT_EQ(site->GetPrevFrameTime(endOfData), T0 + 40);
    EXPECT_EQ(site->GetNextTimeAfterReload(), MinTime);
    m_owner.Time = T0 + 50;
    // The step makes the servers name their next frames: T0 + 80 on server 0 and T0 + 60 on server
    // 1. The site moves to the nearer one, so that no picture is skipped.
    EXPECT_EQ(site->StepForward(false), T0 + 60); // server 1's next frame
    EXPECT_EQ(site->GetNextFrameTime(endOfData), T0 + 60);

    // A jump to a time in server 0's last cached group (a loop start): its entry becomes current and, the
    // latest, delivers; server 1 has nothing cached there and keeps its entry.
    m_events.clear();
    site->Servers[0].second->EndReached = true;
    site->SetCurrentAll(true, T0 + 80);
    EXPECT_FALSE(site->Servers[0].second->EndReached);
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].second.VideoFrame.Frame->GetImageTime(), T0 + 80);
    EXPECT_EQ(site->Servers[1].second->FindItem(kShared)->CurrentTime(), T0 + 20);
}

// Counts requests to show when a step can be answered from the cache. A step only returns the time
// to go to; the test then plays the manager's part by setting Time, locating the items and
// delivering. The site's second server has no item here and adds no request to the counts.
TEST_F(QZPlaybackSessionsTest, StepsAskTheServerOnlyWhenAnItemDoesNotKnowItsNeighbour) {
    auto site = OpenSite();
    TQZPlaybackServerItem& server = *site->Servers[0].second;
    server.AddSubDevice("Camera", "", false, Recorder(), kCamera);
    m_owner.Time = T0;
    // Located at T0 and not shown yet: the step shows the located frame; the next one was asked for.
    EXPECT_EQ(site->StepForward(false), T0);
    EXPECT_EQ(m_playback->Requests("StepForward").size(), 1u);
    site->DeliverFrames(0, true, T0, false);
    ASSERT_EQ(m_events.size(), 1u);

    // Shown, and its next frame known: no request.
    EXPECT_EQ(site->StepForward(false), T0 + 40);
    EXPECT_EQ(m_playback->Requests("StepForward").size(), 1u);

    // The manager moves there: at the last cached frame, the server is asked again.
    m_owner.Time = T0 + 40;
    // Makes the cached frame at T0 + 40 the current entry without a request. Without this the next
    // step would still start from T0.
    site->LocateItems(true, T0 + 40);
    site->DeliverFrames(0, true, T0 + 40, false);
    EXPECT_EQ(m_events.size(), 2u);
    EXPECT_EQ(site->StepForward(true), T0 + 80);
    const auto steps = m_playback->Requests("StepForward");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].Data->GetUTCTime("ReferenceTime", 0), T0 + 40);
    // Two frames are cached by now, T0 and T0 + 40, and the request tells the server about both.
    EXPECT_EQ(steps[1].Data->GetAsQZData("ItemsInCache")->GetAsQZData(GUIDToName(kCamera))->GetCount(), 2);

    // Backward: the previous frame is cached, no request; from the first frame the server is asked and has
    // nothing before it.
    EXPECT_EQ(site->StepBackward(false), T0);
    EXPECT_TRUE(m_playback->Requests("StepBackward").empty());
    m_owner.Time = T0;
    site->LocateItems(true, T0);
    // MinTime stands for "nothing before this". The answer also sets EndReached on the server
    // item.
    EXPECT_EQ(site->StepBackward(false), MinTime);
    EXPECT_EQ(m_playback->Requests("StepBackward").size(), 1u);
    EXPECT_TRUE(server.EndReached);
}

// Events before and after a time are fetched by separate commands, so the count of one below
// covers the first call only.
TEST_F(QZPlaybackSessionsTest, EventsComeFromTheServerAndTheEventListFromTheSite) {
    auto site = OpenSite();
    TQZPlaybackServerItem& server = *site->Servers[1].second;
    server.AddSubDevice("AlarmManager", "", false, Recorder(), kAlarms);
    auto before = server.GetEvents(10, true, T0 + 1000);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(before->size(), 3u);
    // Events before a time come newest first: of the three, T0 + 900 leads and T0 - 5000 is last.
    EXPECT_EQ((*before)[0]->GetEventTime(), T0 + 900);
    auto after = server.GetEvents(1, false, T0 + 1000);
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ((*after)[0]->GetEventTime(), T0 + 70000);
    const auto calls = m_playback->Requests("GetEventsBeforeTime");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Server, 1);
    EXPECT_TRUE(calls[0].Data->Exists("__Compressions"));
    EXPECT_EQ(calls[0].Data->GetAsQZData("SubDevices")->GetGUIDByIndex(0), kAlarms);

    IQZDataPtr request = CreateQZData();
    request->SetUTCTime("StartTime", T0);
    IQZDataPtr list = site->GetEventList(request);
    ASSERT_NE(list, nullptr);
    // The site's list is not limited to one side of a time and holds all four events of the
    // source.
    EXPECT_EQ(list->GetAsQZData("EventSources")->GetAsQZData(GUIDToName(kAlarms))->GetCount(), 4);

    // A failing call gives no events.
    m_playback.reset();
    // The server is gone while its item still exists. Callers get an empty list and not a null
    // pointer, so they can go through the result without a check.
    auto none = server.GetEvents(10, true, T0);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->empty());
}

// The loss of a session is noticed elsewhere but handled on the owner's thread, so nothing is
// checked before ServeUntil has run it.
TEST_F(QZPlaybackSessionsTest, ADisconnectReachesTheOwnerThreadAndTheConnectionCheck) {
    auto site = OpenSite();
    m_playback->CutSessions(1);
    ASSERT_TRUE(ServeUntil([&] { return m_owner.ConnectionChecks == 1; }));
    EXPECT_EQ(site->Servers[1].second->Session, nullptr);
    // The event of a lost server is set, so a wait for its next datagram ends instead of holding
    // up playback.
    EXPECT_EQ(site->Servers[1].second->Event->WaitFor(0), wrSignaled);
    EXPECT_NE(site->Servers[0].second->Session, nullptr);
    EXPECT_FALSE(site->IsDisconnected());
    // Leaves the event of the connected server unset, while the lost one stays signalled, as no
    // datagram can come from it to set it again.
    site->UpdateEvents();
    EXPECT_EQ(site->Servers[0].second->Event->WaitFor(0), wrTimeout);
    EXPECT_EQ(site->Servers[1].second->Event->WaitFor(0), wrSignaled);
}

// The queue between the reader and the owner thread is limited by its size in bytes, and what does
// not fit is dropped and counted.
TEST_F(QZPlaybackSessionsTest, AFloodIsBoundedInBytesAndWhatComesWhileStoppingIsNotDecoded) {
    m_owner.MaxQueuedBytes = 1024 * 1024;
    auto site = OpenSite();
    TQZPlaybackServerItem& server = *site->Servers[0].second;
    server.AddSubDevice("Camera", "", false, Recorder(), kCamera);
    m_owner.State = psForward;
    // The owner thread serves nothing meanwhile: the queue fills up to its byte bound, the rest is dropped.
    m_playback->SetFlood(0, 200 * 1024);
    // This wait does not run the dispatcher, unlike ServeUntil, so nothing leaves the queue while
    // the flood goes on.
    qztest::WaitUntil([&] { return server.DroppedDatagrams() >= 5; });
    m_playback->SetFlood(0, 0);
    EXPECT_GE(server.DroppedDatagrams(), 5);
    EXPECT_LE(server.QueuedDatagramBytes(), m_owner.MaxQueuedBytes);
    EXPECT_GE(server.QueuedDatagrams(), 1u);
    // Five datagrams of 200 KB take 1000 KB of the 1024 KB allowed, and a sixth would go beyond
    // it.
    EXPECT_LE(server.QueuedDatagrams(), 5u);
    // A stopping owner takes the queue without storing a frame.
    m_owner.Stopping = true;
    // Taken while the queue is still full, so any frame stored from the queued datagrams would
    // show as a change.
    const size_t times = m_owner.LastFrameTimes.size();
    // (Datagrams still on their way when the flood ended are taken as they come.)
    EXPECT_TRUE(ServeUntil([&] { return server.QueuedDatagramBytes() == 0; }));
    EXPECT_EQ(m_owner.LastFrameTimes.size(), times);
    // Not stopping, a datagram is read as usual.
    m_owner.Stopping = false;
    IQZDataPtr datagram = CreateQZData();
    datagram->SetNewQZData("Items")->AddQZData(
        m_playback->FrameRecord(0, kCamera, m_playback->Frames(0, kCamera)[2]));
    ASSERT_TRUE(m_playback->SendDatagram(0, datagram));
    EXPECT_TRUE(ServeUntil([&] { return m_owner.LastFrameTimes.size() > times; }));
}

// Distinguishes dropping because of the stop from dropping because of a full queue: here nothing
// is queued at all, although the bound would leave room.
TEST_F(QZPlaybackSessionsTest, WhileStoppingAFloodIsDroppedUnbuiltAndOnlyAStepsEndReachesTheOwner) {
    // What comes while the playback stops is decided from the datagram's values before any tree is built:
    // the flood is dropped on the reader, and the end of a step still reaches the owner thread without its
    // records.
    m_owner.MaxQueuedBytes = 256 * 1024;
    auto site = OpenSite();
    TQZPlaybackServerItem& server = *site->Servers[0].second;
    server.AddSubDevice("Camera", "", false, Recorder(), kCamera);
    m_owner.State = psForward;
    m_owner.Stopping = true;
    const size_t times = m_owner.LastFrameTimes.size();
    // The counter is not reset between tests, so only the difference from this value means
    // anything.
    const int64_t treesBefore = QZDatagramTreesBuilt();
    m_playback->SetFlood(0, 16 * 1024);
    // A queue of 256 KB would have room for about sixteen datagrams of this size. With the queue
    // empty below, the drops come from the stop and not from the bound.
    EXPECT_TRUE(qztest::WaitUntil([&] { return server.DroppedDatagrams() >= 50; }));
    m_playback->SetFlood(0, 0);
    EXPECT_EQ(QZDatagramTreesBuilt() - treesBefore, 0)
        << "no tree built for a datagram dropped while stopping";
    EXPECT_EQ(server.QueuedDatagrams(), 0u);
    ASSERT_EQ(server.Event->WaitFor(0), wrTimeout);
    IQZDataPtr end = CreateQZData();
    end->SetNewQZData("Items")->AddQZData(
        m_playback->FrameRecord(0, kCamera, m_playback->Frames(0, kCamera)[2]));
    // This mark alone decides that the datagram is passed on while stopping; the frame record in
    // it goes unread.
    end->SetBoolean("Last", true);
    ASSERT_TRUE(m_playback->SendDatagram(0, end));
    EXPECT_TRUE(ServeUntil([&] { return server.Event->WaitFor(0) == wrSignaled; }));
    EXPECT_EQ(QZDatagramTreesBuilt() - treesBefore, 0);
    EXPECT_EQ(m_owner.LastFrameTimes.size(), times) << "the step's end came without its records";
}

// A datagram or a disconnect that arrives while its server item dies reaches nothing.
TEST_F(QZPlaybackSessionsTest, ADatagramForADeadServerItemReachesNothing) {
    // The first datagram is already queued when the site goes, the second is sent afterwards.
    // Neither may reach the destroyed item or the owner.
    auto site = OpenSite();
    site->AddSubDevice("Camera", "", false, Recorder(), kShared);
    IQZDataPtr datagram = CreateQZData();
    datagram->SetNewQZData("Items")->AddQZData(
        m_playback->FrameRecord(0, kShared, m_playback->Frames(0, kShared)[2]));
    m_owner.State = psForward;
    // The dispatcher is not served from here until the site is gone, which keeps this datagram in
    // the queue at the moment of destruction.
    ASSERT_TRUE(m_playback->SendDatagram(0, datagram));
    qztest::WaitUntil([&] { return site->Servers[0].second->QueuedDatagrams() != 0; });
    ASSERT_EQ(site->Servers[0].second->QueuedDatagrams(), 1u);
    const size_t times = m_owner.LastFrameTimes.size();
    site.reset(); // its sessions close, their handlers and queued messages go nowhere
    // The server may or may not have seen the close yet: either way, nothing may come of this one.
    m_playback->SendDatagram(0, datagram);
    // Gives the second datagram time to arrive before the dispatcher and Qt's event queue are run,
    // so that a stray message would show itself in the checks below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_owner.Dispatcher->DispatchAll();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_owner.LastFrameTimes.size(), times);
    // Closing the sessions itself does not count as losing a connection, so no check may have been
    // asked for.
    EXPECT_EQ(m_owner.ConnectionChecks, 0);
}

} // namespace

} // namespace QZPlaybackSessions_test
