#pragma once
// The server side of event queries for tests: "EventQueryManager" "GetRegisteredCommands", and
// "EventQueryManager" sessions that take the query as their user request, stream "Events" datagrams when the
// test says so (compressed when the request asked), and answer "Stop" with a "RecentTime". Knob: refuse
// sessions (a number of times, or for good), or hold their openings unanswered until released. A feeder
// answers sessions by itself: the datagrams it gives for a session's request are sent on the emulation's own
// thread once the session is open (the "Traffic" sessions of the synthetic traffic, see QZTestTrafficStats).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZSession.h"
#include "foundation/QZData.h"
#include "testserver/QZTestEventRecords.h"
#include "testserver/QZTestServer.h"

// The datagrams a session gets for its request; firstServer: the session is on the first server that
// registered the emulation (events are served once per site, the other servers' sessions complete empty).
using TQZTestSessionFeeder =
    std::function<std::vector<TQZTestEventsDatagram>(const IQZDataPtr& request, bool firstServer)>;

class TQZTestEventQuery {
  public:
    TQZTestEventQuery() = default;
    // Stops the feeder thread.
    ~TQZTestEventQuery();
    TQZTestEventQuery(const TQZTestEventQuery&) = delete;
    TQZTestEventQuery& operator=(const TQZTestEventQuery&) = delete;

    // Files "GetRegisteredCommands" and the session handler with the server.
    void Register(TQZTestServer& server);
    void SetCommands(std::vector<std::string> commands);
    // The next `count` session openings are refused (-1: every one).
    void SetRefuseSessions(int32_t count);
    int32_t RefusedSessions();
    // While on, a session's opening gets no answer: the server's side of the handshake waits until the hold
    // is let go (or the emulation goes), then answers as usual, on a socket the client may have left.
    void SetHoldSessions(bool on);
    // The openings the hold has kept waiting so far, those let go since among them.
    int32_t HeldSessions();
    // What "Stop" answers as "RecentTime" (0: an answer without it).
    void SetStopRecentTime(TUTCTime time);
    int32_t StopRequests();

    // The user requests of the sessions opened so far, in opening order.
    std::vector<IQZDataPtr> Requests();
    // Sends an "Events" datagram on the session opened as number `index`; false when it is gone.
    bool SendEvents(size_t index, const TQZTestEventsDatagram& datagram);
    // Sends a datagram of another command.
    bool SendDatagram(size_t index, const std::string& command, const IQZDataPtr& data);
    // Sessions opened from now on are answered by the feeder (nil: by the test again). The datagrams go out
    // feedDelayMs after the opening, so that the client holds its session by then.
    void SetFeeder(TQZTestSessionFeeder feeder, uint32_t feedDelayMs = 100);
    // The feeder set now (nil: none), so that a further one can hand on what it does not serve.
    TQZTestSessionFeeder Feeder();
    // Jobs the feeder queue dropped because it was full.
    int32_t DroppedFeeds();

  private:
    struct TSession {
        std::weak_ptr<TQZSession> Session;
        IQZDataPtr Request;
    };

    struct TFeed {
        size_t Index;
        std::chrono::steady_clock::time_point Due;
    };
    static constexpr size_t kMaxFeeds = 256;
    void FeedLoop();

    const TQZTestServer* m_firstServer = nullptr;
    TQZTestSessionFeeder m_feeder;
    uint32_t m_feedDelayMs = 100;
    std::deque<TFeed> m_feeds;
    int32_t m_droppedFeeds = 0;
    bool m_stopFeeding = false;
    std::condition_variable m_feedSignal;
    std::thread m_feedThread;
    std::vector<bool> m_sessionOnFirstServer;

    std::mutex m_lock;
    std::vector<std::string> m_commands{"AllEvents",     "Traffic",       "LicensePlate",
                                        "PeopleCounter", "ObjectCounter", "FaceCounter"};
    std::vector<TSession> m_sessions;
    int32_t m_refuse = 0;
    int32_t m_refused = 0;
    bool m_holdSessions = false;
    int32_t m_heldSessions = 0;
    std::condition_variable m_holdSignal;
    TUTCTime m_stopRecentTime = 0;
    int32_t m_stopRequests = 0;
};
