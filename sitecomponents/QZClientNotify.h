#pragma once
// The client's receiver of server change notifications. The servers tell a connected client that the data of
// one of their components changed with "Notify" datagrams on a session to the component "ClientNotifyMgr";
// the notifier owns that session (on the primary site's logged-on server) and, for every component name a
// datagram lists, calls the first handler registered under that name.
//
// Handlers run on the session's reader thread, one after the other; an error of a handler is logged and the
// next name is still served. Handlers can be registered at any time, also before a session exists.
//
// The program makes the process-wide notifier with InitClientNotify during start-up and frees it with
// DoneClientNotify at shut-down; the main window calls OpenSession once the user's connect has succeeded
// and CloseSession when the user disconnects.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZSession.h"

class IQZConnectionManager;

// A handler: the procedure with the object it is called on. Handlers take no arguments.
struct TQZClientNotifyHandler {
    const void* Object = nullptr;
    std::string Procedure; // identity of the procedure (the bytes of its pointer)
    std::function<void()> Call;
    explicit operator bool() const { return bool(Call); }
};

template <class T> TQZClientNotifyHandler ClientNotifyHandler(T* object, void (T::*method)()) {
    TQZClientNotifyHandler handler;
    handler.Object = object;
    handler.Procedure.assign(reinterpret_cast<const char*>(&method), sizeof(method));
    handler.Call = [object, method] { (object->*method)(); };
    return handler;
}

inline constexpr const char* kQZClientNotifySessionKey = "ClientNotifyMgr";
inline constexpr const char* kQZClientNotifySessionName = "TQZClientNotify Session";

class TQZClientNotify : public std::enable_shared_from_this<TQZClientNotify> {
  public:
    // connectionManager: where OpenSession finds the primary site (nullptr: the process's connection manager
    // at the time of the call).
    explicit TQZClientNotify(std::shared_ptr<IQZConnectionManager> connectionManager = nullptr);
    ~TQZClientNotify();
    TQZClientNotify(const TQZClientNotify&) = delete;
    TQZClientNotify& operator=(const TQZClientNotify&) = delete;

    // Appends (EventName, Handler); names compare exactly, and a name may be listed more than once.
    void AddHandler(const std::string& eventName, const TQZClientNotifyHandler& handler);
    // Removes the first entry with that name.
    void RemoveHandler(const std::string& eventName);

    // A session "ClientNotifyMgr" on the primary site's logged-on server; nothing without a connected
    // primary site. A session already open is replaced.
    void OpenSession();
    // Releases the session (nothing when none is open).
    void CloseSession();
    IQZSessionPtr GetSession();

    // The session's datagram handler: "Notify" datagrams call the handlers of the names they list.
    void DatagramReceived(const IQZDatagramPtr& datagram);
    // The same for a command and its data (the datagram's content).
    void HandleDatagram(const std::string& command, const IQZDataPtr& data);

  private:
    // The first handler under the name; empty when there is none.
    TQZClientNotifyHandler FindHandler(const std::string& eventName);

    std::shared_ptr<IQZConnectionManager> m_connectionManager;
    std::mutex m_handlersLock;
    std::vector<std::pair<std::string, TQZClientNotifyHandler>> m_handlers;
    std::mutex m_sessionLock;
    IQZSessionPtr m_session;
};
using TQZClientNotifyPtr = std::shared_ptr<TQZClientNotify>;

// The process-wide notifier: nil outside InitClientNotify .. DoneClientNotify.
TQZClientNotifyPtr ClientNotify();
// Start-up step (after the multicast preference, before the monitor module): makes the notifier.
void InitClientNotify();
// Shut-down step: closes its session and frees it.
void DoneClientNotify();
// Installs a given notifier as the process-wide one (tests; nil clears it).
void SetClientNotify(TQZClientNotifyPtr notify);
