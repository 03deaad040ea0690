#pragma once
// The server side of client change notifications for tests: sessions of key "ClientNotifyMgr", on which the
// test sends "Notify" datagrams (a tree of unnamed string items, each a component name) or any other
// datagram when it asks.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZSession.h"
#include "testserver/QZTestServer.h"

class TQZTestClientNotify {
  public:
    // Files the "ClientNotifyMgr" session key with the server; the destructor takes it back.
    explicit TQZTestClientNotify(TQZTestServer& server);
    ~TQZTestClientNotify();
    TQZTestClientNotify(const TQZTestClientNotify&) = delete;
    TQZTestClientNotify& operator=(const TQZTestClientNotify&) = delete;

    // Live notification sessions.
    int32_t SessionCount();
    // True once that many sessions are live (bounded by timeoutMs of real time).
    bool WaitForSessions(int32_t count, int32_t timeoutMs);
    // A "Notify" datagram listing the names, on every live session; the number of sessions it went to.
    int32_t SendNotify(const std::vector<std::string>& names);
    // Any datagram on every live session.
    int32_t SendDatagram(const std::string& command, const IQZDataPtr& data);

  private:
    std::vector<std::shared_ptr<TQZSession>> LiveSessions();

    TQZTestServer& m_server;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::weak_ptr<TQZSession>> m_sessions;
};
