/*
 * Gathers the sessions opened under one key on a server and sends datagrams to those still
 * connected. The registered handler stores each session as a weak reference and wakes waiters;
 * counting, waiting and sending all go through LiveSessions, which prunes the list under m_lock
 * and hands out strong references. Datagrams are sent with the lock released.
 */
#include "testserver/QZTestClientNotify.h"

#include <algorithm>
#include <chrono>

#include "foundation/QZDebugLog.h"

namespace {
constexpr const char* kNotifyKey = "ClientNotifyMgr";
} // namespace

TQZTestClientNotify::TQZTestClientNotify(TQZTestServer& server) : m_server(server) {
    m_server.Comm().RegisterSessionEvents(
        kNotifyKey,
        [this](const std::shared_ptr<TQZSession>& session, const IQZDataPtr&, TQZSessionHandlers&) {
            {
                std::lock_guard guard(m_lock);
                m_sessions.push_back(session);
            }
            m_changed.notify_all();
            return IQZDataPtr();
        },
        nullptr);
}

// The handler captured this, so the key must be taken back before the members it uses go away.
TQZTestClientNotify::~TQZTestClientNotify() {
    m_server.Comm().UnregisterSessionEvents(kNotifyKey);
}

std::vector<std::shared_ptr<TQZSession>> TQZTestClientNotify::LiveSessions() {
    std::lock_guard guard(m_lock);
    std::vector<std::shared_ptr<TQZSession>> live;
    // Only expired sessions leave the list; one that is disconnected but still owned elsewhere
    // stays in it and is just left out of the result.
    std::erase_if(m_sessions, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : m_sessions)
        if (auto session = weak.lock(); session && session->IsConnected()) live.push_back(session);
    return live;
}

int32_t TQZTestClientNotify::SessionCount() {
    return int32_t(LiveSessions().size());
}

bool TQZTestClientNotify::WaitForSessions(int32_t count, int32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // SessionCount locks m_lock itself, so it has to run before the guard below is taken:
    // std::mutex is not recursive. The count comes before the deadline check, so a timeoutMs of 0
    // still gets one look.
    while (SessionCount() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock guard(m_lock);
        // A session arriving between the count and this wait would notify nobody; the 10 ms limit
        // makes the loop count again anyway.
        m_changed.wait_for(guard, std::chrono::milliseconds(10));
    }
    return true;
}

int32_t TQZTestClientNotify::SendNotify(const std::vector<std::string>& names) {
    IQZDataPtr data = CreateQZData();
    for (const std::string& name : names)
        data->AddString(name);
    return SendDatagram("Notify", data);
}

int32_t TQZTestClientNotify::SendDatagram(const std::string& command, const IQZDataPtr& data) {
    int32_t sent = 0;
    for (const auto& session : LiveSessions()) {
        // A throwing session is logged and not counted, and the rest are still served: with three
        // live sessions and one failing, the result is 2.
        try {
            session->SendDatagramAsUser(session->UserID(), command, data);
            ++sent;
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    return sent;
}
