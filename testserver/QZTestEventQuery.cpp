/*
 * Accepts query sessions, keeps each one's request, and sends datagrams to them by opening number,
 * either when the test asks or from a feeder thread. An opening passes the hold, then the refusal,
 * and only then is recorded and, with a feeder set, queued as a feed that FeedLoop serves once it
 * is due. One lock guards the shared state; it is released before feeder calls and sends, because
 * sending takes it again to look up the session.
 */
#include "testserver/QZTestEventQuery.h"
#include "testserver/QZTestServer.h"

#include <cstdio>

#include "comm/QZCommExceptions.h"
#include "testserver/QZTestCompression.h"

// Wakes held openings and the feeder thread, then waits for the thread. The flag is set under the
// lock so that no waiter misses it between its check and its wait; the join comes after the lock
// is released, since FeedLoop needs it to finish.
TQZTestEventQuery::~TQZTestEventQuery() {
    {
        std::lock_guard guard(m_lock);
        m_stopFeeding = true;
    }
    m_feedSignal.notify_all();
    m_holdSignal.notify_all();
    if (m_feedThread.joinable()) m_feedThread.join();
}

void TQZTestEventQuery::Register(TQZTestServer& server) {
    {
        std::lock_guard guard(m_lock);
        // The first server to register keeps this role for good.
        if (!m_firstServer) m_firstServer = &server;
    }
    const bool firstServer = m_firstServer == &server;
    server.RegisterProcedure("EventQueryManager", "GetRegisteredCommands", [this](const IQZDataPtr&) {
        IQZDataPtr answer = CreateQZData();
        IQZDataPtr list = answer->SetNewQZData("QueryCommands");
        std::lock_guard guard(m_lock);
        for (const auto& command : m_commands)
            list->AddString(command);
        return answer;
    });
    server.Comm().RegisterSessionEvents(
        "EventQueryManager",
        [this, firstServer](const std::shared_ptr<TQZSession>& session, const IQZDataPtr& userRequest,
                            TQZSessionHandlers& handlers) {
            std::unique_lock guard(m_lock);
            if (m_holdSessions) {
                ++m_heldSessions;
                // Waiting releases the lock, so SetHoldSessions and the getters still get through.
                m_holdSignal.wait(guard, [this] { return !m_holdSessions || m_stopFeeding; });
            }
            if (m_refuse != 0) {
                // A count of 2 refuses two openings and then stops at 0; -1 is never counted down
                // and refuses them all. Held openings come here after their release, so they use
                // up the count too.
                if (m_refuse > 0) --m_refuse;
                ++m_refused;
                throw EQZCommunication("EventQuery sessions refused by the test server");
            }
            IQZDataPtr request = CreateQZData();
            if (userRequest) request->Assign(userRequest);
            m_sessions.push_back({session, request});
            // Must grow together with m_sessions, as FeedLoop reads both with the same index.
            m_sessionOnFirstServer.push_back(firstServer);
            if (m_feeder) {
                // With a full queue only the feed is dropped; the session itself stays open and
                // recorded.
                if (m_feeds.size() >= kMaxFeeds) {
                    ++m_droppedFeeds;
                } else {
                    m_feeds.push_back({m_sessions.size() - 1, std::chrono::steady_clock::now() +
                                                                  std::chrono::milliseconds(m_feedDelayMs)});
                    // The thread starts with the first feed and waits for the lock until this
                    // handler lets it go.
                    if (!m_feedThread.joinable()) m_feedThread = std::thread([this] { FeedLoop(); });
                    m_feedSignal.notify_all();
                }
            }
            handlers.OnRequest = [this](const IQZRequestPtr& inbound) {
                if (inbound->GetCommand() != "Stop")
                    throw EQZCommunication(
                        QZTestUnknownRequest("Unknown command (" + inbound->GetCommand() + ")"));
                IQZDataPtr answer = CreateQZData();
                {
                    // Runs for later requests, not during the opening, so it has to take the lock
                    // itself; the response goes out after the lock is released.
                    std::lock_guard inner(m_lock);
                    ++m_stopRequests;
                    if (m_stopRecentTime != 0) answer->SetUTCTime("RecentTime", m_stopRecentTime);
                }
                inbound->SendResponse(answer);
            };
            return IQZDataPtr();
        },
        nullptr);
}

// The delay is fixed when a feed is queued, but the feeder is read when the feed is due, so feeds
// already waiting get the new one.
void TQZTestEventQuery::SetFeeder(TQZTestSessionFeeder feeder, uint32_t feedDelayMs) {
    std::lock_guard guard(m_lock);
    m_feeder = std::move(feeder);
    m_feedDelayMs = feedDelayMs;
}

TQZTestSessionFeeder TQZTestEventQuery::Feeder() {
    std::lock_guard guard(m_lock);
    return m_feeder;
}

int32_t TQZTestEventQuery::DroppedFeeds() {
    std::lock_guard guard(m_lock);
    return m_droppedFeeds;
}

void TQZTestEventQuery::FeedLoop() {
    std::unique_lock lock(m_lock);
    while (!m_stopFeeding) {
        if (m_feeds.empty()) {
            m_feedSignal.wait(lock);
            continue;
        }
        const TFeed feed = m_feeds.front();
        // The wait can end early, for a new feed or for no reason, so the loop checks the stop
        // flag and the time again.
        if (std::chrono::steady_clock::now() < feed.Due) {
            m_feedSignal.wait_until(lock, feed.Due);
            continue;
        }
        m_feeds.pop_front();
        // Copied under the lock: while it is released, an opening may grow m_sessions and move its
        // elements, and SetFeeder may replace the feeder.
        const TQZTestSessionFeeder feeder = m_feeder;
        const IQZDataPtr request = m_sessions[feed.Index].Request;
        const bool firstServer = m_sessionOnFirstServer[feed.Index];
        lock.unlock();
        try {
            // The feeder may have been cleared since queueing. A session that is gone ends the
            // sending.
            if (feeder)
                for (const TQZTestEventsDatagram& datagram : feeder(request, firstServer))
                    if (!SendEvents(feed.Index, datagram)) break;
        } catch (const std::exception& e) {
            // An exception leaving the thread would end the whole process.
            std::fprintf(stderr, "Error in TQZTestEventQuery.FeedLoop: %s\n", e.what());
        }
        lock.lock();
    }
}

void TQZTestEventQuery::SetCommands(std::vector<std::string> commands) {
    std::lock_guard guard(m_lock);
    m_commands = std::move(commands);
}

void TQZTestEventQuery::SetRefuseSessions(int32_t count) {
    std::lock_guard guard(m_lock);
    m_refuse = count;
}

void TQZTestEventQuery::SetHoldSessions(bool on) {
    {
        std::lock_guard guard(m_lock);
        m_holdSessions = on;
    }
    m_holdSignal.notify_all();
}

int32_t TQZTestEventQuery::HeldSessions() {
    std::lock_guard guard(m_lock);
    return m_heldSessions;
}

int32_t TQZTestEventQuery::RefusedSessions() {
    std::lock_guard guard(m_lock);
    return m_refused;
}

void TQZTestEventQuery::SetStopRecentTime(TUTCTime time) {
    std::lock_guard guard(m_lock);
    m_stopRecentTime = time;
}

int32_t TQZTestEventQuery::StopRequests() {
    std::lock_guard guard(m_lock);
    return m_stopRequests;
}

std::vector<IQZDataPtr> TQZTestEventQuery::Requests() {
    std::lock_guard guard(m_lock);
    std::vector<IQZDataPtr> requests;
    for (const auto& s : m_sessions)
        requests.push_back(s.Request);
    return requests;
}

// The session is held weakly, so a closed one can go away; the pointer locked here keeps it alive
// during the send. The request decides whether the data is compressed.
bool TQZTestEventQuery::SendDatagram(size_t index, const std::string& command, const IQZDataPtr& data) {
    std::shared_ptr<TQZSession> session;
    IQZDataPtr request;
    {
        std::lock_guard guard(m_lock);
        if (index >= m_sessions.size()) return false;
        session = m_sessions[index].Session.lock();
        request = m_sessions[index].Request;
    }
    if (!session) return false;
    session->SendDatagramAsUser(session->UserID(), command, TestAnswerCompressedWhenAsked(request, data));
    return true;
}

bool TQZTestEventQuery::SendEvents(size_t index, const TQZTestEventsDatagram& datagram) {
    return SendDatagram(index, "Events", datagram.Build());
}
