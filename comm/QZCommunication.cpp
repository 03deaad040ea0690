/*
 * Runs the communication system: a listener accepts sockets, and each one passes through
 * ServerExecute, which agrees on a protocol version in DoExecute and then serves the socket as a
 * connection or as a session. A connection must be listed, and a login known on it, before a
 * session can refer to them by ID. Connections, session events and subscribed handlers each have
 * their own lock. Asynchronous disconnects go to one background thread, and Stop and the
 * destructor take everything down in a fixed order.
 */
#include "comm/QZCommunication.h"

#include <algorithm>

#include "comm/QZSession.h"
#include "foundation/QZDebugLog.h"

// Null before CreateCommunicationManager and after DestroyCommunicationManager. Neither function
// takes a lock, so they must not run at the same time as each other or as code using the pointer.
TQZCommunicationSystem* CommunicationManager = nullptr;

// A second call keeps the existing manager and does not use the queue it was given.
void CreateCommunicationManager(TQZTimerQueuePtr timerQueue) {
    if (!CommunicationManager) CommunicationManager = new TQZCommunicationSystem(std::move(timerQueue));
}

void DestroyCommunicationManager() {
    // The pointer is cleared only after the delete, so code run by the destructor still finds the
    // manager through it.
    delete CommunicationManager;
    CommunicationManager = nullptr;
}

// ---------------------------------------------------------------------------------------------------------

TQZCommunication::TQZCommunication(TQZTimerQueuePtr timerQueue)
    : m_hostID(CreateNewGUID()), m_registry(std::make_shared<TQZCommRegistry>()),
      m_timerQueue(std::move(timerQueue)) {}

// Without a queue of its own the object shares the global delayed-process thread.
TQZTimerQueuePtr TQZCommunication::TimerQueue() const {
    return m_timerQueue ? m_timerQueue : GlobalDelayedProcessThread();
}

// The hook is asked on every call and wins over the GUID made at construction, which otherwise
// stays the same for the object's lifetime.
TGUID TQZCommunication::GetHostID() {
    return OnGetHostID ? OnGetHostID() : m_hostID;
}

// Refuses by default: no handler, a null user ID or a handler that throws a standard exception all
// give false, so the caller sees a failed check rather than an error.
bool TQZCommunication::CheckPassword(const TGUID& userID, const std::string& password) {
    if (!OnCheckPassword || IsNullGUID(userID)) return false;
    try {
        return OnCheckPassword(userID, password);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

TGUID TQZCommunication::GetUserID(const std::string& loginName) {
    return OnGetUserID ? OnGetUserID(loginName) : GUID_NULL;
}

// ---------------------------------------------------------------------------------------------------------
// The disconnect thread: every asynchronous disconnect runs here, one after another.

class TQZCommunicationSystem::TDisconnectThread : public TQZThread {
  public:
    TDisconnectThread()
        : m_work(TQZInterfacedEvent::Create(false, false)), m_stop(TQZInterfacedEvent::Create(true, false)) {}
    ~TDisconnectThread() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.clear();
    }
    // The thread waits without a time limit, so the terminate request is paired with m_stop to
    // wake it before the base class continues the shutdown.
    void BeforeDestruction() override {
        Terminate();
        m_stop->SetEvent();
        TQZThread::BeforeDestruction();
    }
    void Queue(const TQZConnectionPtr& connection, const IQZTCPPtr& bundle) {
        {
            // The lock covers only the insertion; the event is set after it is released, so the
            // woken thread does not run straight into a held lock.
            std::lock_guard<std::mutex> guard(m_lock);
            m_queue.emplace_back(connection, bundle);
        }
        m_work->SetEvent();
    }

  protected:
    void Execute() override {
        SetCurrentThreadName("TQZCommunicationSystem.TDisconnectThread");
        while (!Terminated()) {
            IEventPtr signalled;
            WaitForMultipleEvents({m_work, m_stop}, INFINITE, false, signalled);
            if (signalled == m_stop || Terminated()) break;
            Process();
        }
        // A last pass after the loop, so disconnects queued before the stop are still carried out
        // and not dropped with the queue.
        Process();
    }

  private:
    // Empties the whole queue on each wake-up, so several items queued before the thread wakes
    // need only one signal.
    void Process() {
        for (;;) {
            std::pair<TQZConnectionPtr, IQZTCPPtr> item;
            {
                // The item is moved out under the lock and disconnected after it is released.
                // Other threads can therefore queue more work during a slow disconnect, and
                // DoDisconnect may itself lead to Queue without deadlock.
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_queue.empty()) return;
                item = std::move(m_queue.front());
                m_queue.pop_front();
            }
            try {
                item.first->DoDisconnect(item.second);
            } catch (const std::exception& e) {
                // One failed disconnect is logged and the next item still gets its turn.
                DebugPrintProcException(e);
            }
        }
    }

    std::mutex m_lock;
    std::deque<std::pair<TQZConnectionPtr, IQZTCPPtr>> m_queue;
    IEventPtr m_work;
    IEventPtr m_stop;
};

// ---------------------------------------------------------------------------------------------------------

TQZCommunicationSystem::TQZCommunicationSystem(TQZTimerQueuePtr timerQueue)
    : TQZCommunication(std::move(timerQueue)),
      m_disconnectThread(CreateThread<TDisconnectThread>().release()) {
    // Listens on the loopback address by default; SetBindingIP has to be called before activation
    // to accept peers from other machines.
    m_listener.SetBinding("127.0.0.1", kDefaultTCPPort);
    m_listener.SetOnExecute([this](const TQZTCPSocketPtr& socket) { ServerExecute(socket); });
}

TQZCommunicationSystem::~TQZCommunicationSystem() {
    // An exception must not leave a destructor, so a failing Stop is logged and the rest of the
    // teardown still runs.
    try {
        Stop();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Ends after Stop, so disconnects queued by it can still be processed, and before the lists
    // are cleared.
    m_disconnectThread.reset();
    {
        std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
        m_connections.clear();
    }
    {
        std::lock_guard<std::mutex> guard(m_sessionEventsLock);
        m_sessionEvents.clear();
    }
    {
        std::lock_guard<std::mutex> guard(m_handlersLock);
        m_connectionEvents.clear();
        m_loginEvents.clear();
    }
    // Comes last: connections still registered are waited for while the members they may use still
    // exist.
    Registry()->WaitForConnectionsTerminate();
}

// Returns a copy, so callers can loop over it without the lock while connections are added or
// removed.
std::vector<TQZConnectionPtr> TQZCommunicationSystem::GetConnections() {
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    return m_connections;
}

// Hands out a copy of the handler, so it runs without the lock and may itself register or
// unregister session events. An unknown key gives an empty handler.
TQZSessionAddEvent TQZCommunicationSystem::GetSessionAddEvent(const std::string& sessionKey) {
    std::lock_guard<std::mutex> guard(m_sessionEventsLock);
    auto it = m_sessionEvents.find(sessionKey);
    return it == m_sessionEvents.end() ? nullptr : it->second.first;
}

TQZSessionRemoveEvent TQZCommunicationSystem::GetSessionRemoveEvent(const std::string& sessionKey) {
    std::lock_guard<std::mutex> guard(m_sessionEventsLock);
    auto it = m_sessionEvents.find(sessionKey);
    return it == m_sessionEvents.end() ? nullptr : it->second.second;
}

// While active this is the port the listener is really bound to; otherwise it is the configured
// one.
int32_t TQZCommunicationSystem::GetTCPPort() {
    return IsActive() ? m_listener.BoundPort() : m_tcpPort;
}

void TQZCommunicationSystem::SetTCPPort(int32_t port) {
    if (IsActive())
        throw EQZCommunication("TQZCommunicationSystem.SetTCPPort: TCPPort cannot be set after activation.");
    m_tcpPort = port;
    // Changes the port and keeps the bound IP; SetBindingIP does the reverse.
    m_listener.SetBinding(m_listener.BindingIP(), port);
}

void TQZCommunicationSystem::SetBindingIP(const std::string& ip) {
    if (IsActive())
        throw EQZCommunication("TQZCommunicationSystem.SetTCPPort: TCPPort cannot be set after activation.");
    m_listener.SetBinding(ip, m_tcpPort);
}

void TQZCommunicationSystem::RegisterSessionEvents(const std::string& sessionKey, TQZSessionAddEvent add,
                                                   TQZSessionRemoveEvent remove) {
    std::lock_guard<std::mutex> guard(m_sessionEventsLock);
    // Registering a key again replaces both of its handlers.
    m_sessionEvents[sessionKey] = {std::move(add), std::move(remove)};
}

void TQZCommunicationSystem::UnregisterSessionEvents(const std::string& sessionKey) {
    std::lock_guard<std::mutex> guard(m_sessionEventsLock);
    m_sessionEvents.erase(sessionKey);
}

// Both kinds of subscription draw their numbers from one counter under one lock, so an ID is never
// shared between a connection handler and a login handler.
int64_t TQZCommunicationSystem::SubscribeConnectionEvent(TQZConnectionEvent handler) {
    std::lock_guard<std::mutex> guard(m_handlersLock);
    m_connectionEvents.emplace_back(m_nextSubscription, std::move(handler));
    return m_nextSubscription++;
}

void TQZCommunicationSystem::UnsubscribeConnectionEvent(int64_t subscription) {
    std::lock_guard<std::mutex> guard(m_handlersLock);
    std::erase_if(m_connectionEvents, [subscription](const auto& h) { return h.first == subscription; });
}

int64_t TQZCommunicationSystem::SubscribeLoginEvent(TQZLoginEvent handler) {
    std::lock_guard<std::mutex> guard(m_handlersLock);
    m_loginEvents.emplace_back(m_nextSubscription, std::move(handler));
    return m_nextSubscription++;
}

void TQZCommunicationSystem::UnsubscribeLoginEvent(int64_t subscription) {
    std::lock_guard<std::mutex> guard(m_handlersLock);
    std::erase_if(m_loginEvents, [subscription](const auto& h) { return h.first == subscription; });
}

// Handlers run with m_handlersLock held, and that mutex is not recursive: a handler must not
// subscribe, unsubscribe or trigger another connection or login event on the same thread. A
// handler that throws is logged and the remaining ones are still called.
void TQZCommunicationSystem::DoConnectionEvent(const TQZConnectionPtr& connection, int event,
                                               uint8_t status) {
    std::lock_guard<std::mutex> guard(m_handlersLock);
    for (const auto& [id, handler] : m_connectionEvents) {
        try {
            handler(connection, event, status);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TQZCommunicationSystem::DoLoginEvent(const TQZLoginPtr& login, int event, uint8_t status) {
    std::lock_guard<std::mutex> guard(m_handlersLock);
    for (const auto& [id, handler] : m_loginEvents) {
        try {
            handler(login, event, status);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

// False means that no handler is registered for the key, which is different from a handler that
// failed: its exception is logged with the key and passed on. On success the handler's return
// value becomes userResponse, and it may fill in handlers for the session.
bool TQZCommunicationSystem::DoSessionAddEvent(const std::shared_ptr<TQZSession>& session,
                                               const IQZDataPtr& userRequest, IQZDataPtr& userResponse,
                                               TQZSessionHandlers& handlers) {
    TQZSessionAddEvent add = GetSessionAddEvent(session->Key());
    if (!add) return false;
    try {
        userResponse = add(session, userRequest, handlers);
    } catch (const std::exception& e) {
        DebugPrintExceptionFmt(
            "Error in TQZCommunicationSystem.DoSessionAddEvent (SessionKey: %s): ", {session->Key()}, e);
        throw;
    }
    return true;
}

bool TQZCommunicationSystem::DoSessionRemoveEvent(const std::shared_ptr<TQZSession>& session) {
    TQZSessionRemoveEvent remove = GetSessionRemoveEvent(session->Key());
    if (!remove) return false;
    try {
        // The remove handler receives the session's wrapper, not the session object itself.
        remove(session->GetSessionWrapper());
    } catch (const std::exception& e) {
        DebugPrintExceptionFmt(
            "Error in TQZCommunicationSystem.DoSessionRemoveEvent (SessionKey: %s): ", {session->Key()}, e);
        throw;
    }
    return true;
}

// Without the thread, the disconnect runs at once in the caller's thread, so the request is not
// lost.
void TQZCommunicationSystem::QueueDisconnect(const TQZConnectionPtr& connection, const IQZTCPPtr& bundle) {
    if (m_disconnectThread)
        m_disconnectThread->Queue(connection, bundle);
    else
        connection->DoDisconnect(bundle);
}

TQZConnectionPtr TQZCommunicationSystem::FindConnection(const TGUID& connectionID) {
    // A null ID never matches, even if a listed connection had one.
    if (IsNullGUID(connectionID)) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    for (const auto& connection : m_connections)
        if (connection->GetConnectionID() == connectionID) return connection;
    return nullptr;
}

// The event is raised while the connections lock is held, so changes to the list and their events
// come in the same order. This fixes the lock order as connections first, then handlers; code
// holding m_handlersLock must not wait for the connections lock.
void TQZCommunicationSystem::AddConnection(const TQZConnectionPtr& connection) {
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    m_connections.push_back(connection);
    DoConnectionEvent(connection, ceAdded, connection->GetStatus());
}

TQZConnectionPtr TQZCommunicationSystem::CreateConnection(const TQZHostInfo& peer) {
    auto connection = std::make_shared<TQZConnection>(this, peer);
    AddConnection(connection);
    return connection;
}

void TQZCommunicationSystem::RemoveConnection(const TQZConnectionPtr& connection) {
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    // A connection already taken out is ignored, so removing it twice raises ceRemoved only once.
    if (it == m_connections.end()) return;
    m_connections.erase(it);
    DoConnectionEvent(connection, ceRemoved, connection->GetStatus());
}

void TQZCommunicationSystem::Start() {
    // Applies the configured port again just before the listener opens.
    m_listener.SetBinding(m_listener.BindingIP(), m_tcpPort);
    m_listener.SetActive(true);
}

// Disconnects in two rounds. The first works on a snapshot while the listener is still open, so
// peers may connect meanwhile; once the listener is closed, a second snapshot catches those late
// arrivals. Finally the registry closes the connections it still knows.
void TQZCommunicationSystem::Stop() {
    std::vector<TQZConnectionPtr> connections = GetConnections();
    DebugPrintFmt("Stopping %d connections before inactivating server", {int32_t(connections.size())});
    for (const auto& connection : connections)
        connection->Disconnect();
    m_listener.SetActive(false);
    connections = GetConnections();
    DebugPrintFmt("Stopping %d connections after inactivating server", {int32_t(connections.size())});
    for (const auto& connection : connections)
        connection->Disconnect();
    Registry()->CloseAllConnections();
}

// ---------------------------------------------------------------------------------------------------------
// The listener's side

void TQZCommunicationSystem::ServerExecute(const TQZTCPSocketPtr& socket) {
    SetCurrentThreadName(
        Format("TQZCommunicationSystem.ServerExecute(%s:%d)", {socket->Host(), socket->Port()}));
    if (Registry()->Terminating()) return;
    // Handed to the server connection so that this thread can wait for the object's end before it
    // gives up the socket.
    IEventPtr destroyed = TQZInterfacedEvent::Create(true, false);
    try {
        {
            auto tcp = std::make_shared<TQZTCPServerConnection>(socket, destroyed);
            tcp->SetPacketReadTimeout(PacketReadTimeout());
            DoExecute(tcp);
            tcp->Disconnect(true);
        }
        // A bounded wait: if something else keeps the connection object alive, the thread goes on
        // after the limit.
        destroyed->WaitFor(60000);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Reached after success and after a logged standard exception alike, so the socket is closed
    // in both cases.
    socket->Disconnect();
}

// The handshake has a fixed order: read the peer's version, answer with the agreed version and our
// host ID, then read what the socket is for. A type other than the two known ones does nothing
// more, and the caller closes the socket.
void TQZCommunicationSystem::DoExecute(const IQZTCPConnectionPtr& tcp) {
    const int32_t peerVersion =
        ReadTreePacket(tcp, kQZNoTimeLimit)->GetInteger("CommunicationVersion", tcp->Version());
    // The lower version wins, so neither side uses a format the other lacks: a peer at 3 and our
    // side at 5 agree on 3. A peer that sends no version is taken to have ours.
    const int32_t version = std::min(peerVersion, tcp->Version());
    IQZDataPtr answer = CreateQZData();
    answer->SetInteger("CommunicationVersion", version);
    answer->SetGUID("HostID", GetHostID());
    SendTreePacket(tcp, answer);
    const std::string type = ReadTreePacket(tcp, kQZNoTimeLimit)->GetString("Type", "");
    if (type == "Connection")
        ConnectionExecute(tcp, version);
    else if (type == "Session")
        SessionExecute(tcp, version);
}

void TQZCommunicationSystem::ConnectionExecute(const IQZTCPConnectionPtr& tcp, int32_t version) {
    const TQZTCPSocketPtr& socket = tcp->Socket();
    DebugPrintFmt("Inbound Connection from %s:%d", {socket->Host(), socket->Port()});
    try {
        const IQZDataPtr request = ReadTreePacket(tcp, kQZNoTimeLimit);
        TQZHostInfo peer;
        peer.HostID = request->GetGUIDOrNull("HostID");
        peer.Address = NetworkAddress(socket->Host(), socket->Port());
        TGUID connectionID = request->GetGUIDOrNull("ConnectionID");
        // A peer that sends no connection ID is known by its host ID, which sessions must then
        // send to find this connection.
        if (IsNullGUID(connectionID)) connectionID = peer.HostID;
        if (request->GetString("Device", "") == "Mobile") {
            const IQZDataPtr v = request->GetQZData("Version");
            // A missing Version item counts as 0.0 and is refused; 1.1 passes.
            const int32_t major = v ? v->GetInteger("MajorVersion", 0) : 0;
            const int32_t minor = v ? v->GetInteger("MinorVersion", 0) : 0;
            OutputDebugPrint(Format("Mobile Connected. Platform = %s; Version = %d.%d",
                                    {v ? v->GetString("Platform", "") : std::string(), major, minor}));
            if (major < 1 || minor < 1) {
                IQZDataPtr refusal = CreateQZData();
                refusal->SetBoolean("Result", false);
                refusal->SetInteger("ErrorCode", 3);
                SendTreePacket(tcp, refusal);
                throw EQZCommunication("Invalid mobile device version.");
            }
        }
        SetCurrentThreadName(Format("TQZConnection HostID=%s", {GUIDToName(peer.HostID)}));
        // Called before the connection is created, so an exception from the hook refuses the peer
        // without it ever being listed.
        if (OnInboundConnection) OnInboundConnection(peer);
        TQZConnectionPtr connection;
        {
            // AddConnection takes this lock again, which works only because the mutex is
            // recursive.
            std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
            connection = std::make_shared<TQZConnection>(this, peer, connectionID);
            AddConnection(connection);
        }
        try {
            connection->RunInbound(tcp, version);
        } catch (...) {
            // The connection is listed only while RunInbound runs; this path and the normal one
            // below both take it out, so no dead entry is left behind.
            RemoveConnection(connection);
            throw;
        }
        RemoveConnection(connection);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        // The peer is told the reason only while the link still stands; the exception then goes on
        // to ServerExecute.
        if (tcp->IsConnected()) SendRefusal(tcp, e.what());
        throw;
    }
}

// Serves two cases. A new session checks the user and lets the handler registered for its key
// accept it; a callback attaches this socket to a session already waiting under the login. Both
// must name a listed connection and one of its logins, and both end in RunInbound on this thread.
void TQZCommunicationSystem::SessionExecute(const IQZTCPConnectionPtr& tcp, int32_t version) {
    const TQZTCPSocketPtr& socket = tcp->Socket();
    const IQZDataPtr request = ReadTreePacket(tcp, kQZNoTimeLimit);
    const TGUID connectionID = request->GetGUIDOrNull("ConnectionID");
    const TGUID loginID = request->GetGUIDOrNull("LoginID");
    const TGUID sessionID = request->GetGUIDOrNull("SessionID");
    const std::string sessionKey = request->GetString("SessionKey", "");
    const bool callback = request->GetBoolean("Callback", false);
    const TGUID userID = request->GetGUIDOrNull("UserID");
    const std::string password = request->GetString("Password", "");
    const IQZDataPtr userRequest = request->GetQZData("UserRequest");
    SetCurrentThreadName(
        Format("TQZSession ConnectionID=%s SessionKey=%s", {GUIDToName(connectionID), sessionKey}));
    DebugPrintFmt(callback ? "Inbound callback session from %s:%d" : "Inbound noncallback session from %s:%d",
                  {socket->Host(), socket->Port()});
    std::shared_ptr<TQZSession> session;
    IQZSessionPtr wrapper;
    IQZDataPtr userResponse;
    TQZCallbackSessionPtr pending;
    try {
        TQZConnectionPtr connection = FindConnection(connectionID);
        if (!connection)
            throw EQZCommInvalidHostID(Format("Invalid ConnectionID %s", {GUIDToName(connectionID)}));
        TQZLoginPtr login = connection->FindLogin(loginID);
        if (!login) throw EQZCommInvalidHostID(Format("Invalid LoginID %s", {GUIDToName(loginID)}));
        if (!callback) {
            // Checked apart from the password only to give a clearer text, as CheckPassword
            // refuses a null ID too.
            if (IsNullGUID(userID)) throw EQZCommLoginFailed("Invalid UserID");
            if (!CheckPassword(userID, password)) throw EQZCommLoginFailed("Invalid UserID or password");
            session = std::make_shared<TQZSession>(login, sessionID, sdtInbound, userID, password, sessionKey,
                                                   GetCurrentThreadName());
            TQZSessionHandlers handlers;
            try {
                // A key without a handler raises here too, so both failures are logged and reach
                // the peer with the same "Error in session event: " prefix.
                if (!DoSessionAddEvent(session, userRequest, userResponse, handlers))
                    throw EQZCommunication(Format("Session handler not assigned for %s", {sessionKey}));
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
                throw EQZCommunication(std::string("Error in session event: ") + e.what());
            }
            // Set only once the add event has succeeded, and before RunInbound starts.
            session->SetHandlers(handlers);
        } else {
            // Found by session ID among the login's pending callbacks. From here on someone may be
            // waiting on its event, so every later failure has to signal it.
            pending = login->TakePendingCallback(sessionID);
            if (!pending)
                throw EQZCommInvalidHostID(Format("Invalid SessionID (%s)", {GUIDToName(sessionID)}));
            session = std::static_pointer_cast<TQZSession>(pending->Session);
            // The callback must present the same user and password as the waiting session, not
            // merely valid ones.
            if (!(session->UserID() == userID)) throw EQZCommLoginFailed("Invalid UserID");
            if (session->Password() != password) throw EQZCommLoginFailed("Invalid password");
            SendTreePacket(tcp, CreateQZData()); // the go-ahead
            // The peer confirms the go-ahead before the waiter is released; a missing Result
            // counts as a refusal.
            const IQZDataPtr result = ReadTreePacket(tcp, kQZNoTimeLimit);
            if (!result->GetBoolean("Result", false)) {
                const std::string reason = result->GetString("Reason", "");
                DebugPrintFmt("Error in TQZCommunicationSystem.ServerExecute.SessionExecute: %s.", {reason});
                throw EQZCommunication(reason);
            }
            pending->Event->SetEvent();
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        if (pending) {
            // Failed is set before the event, so the woken waiter already sees the outcome. In the
            // other order it could take the callback for a success.
            pending->Failed = true;
            pending->Event->SetEvent();
        } else {
            // With no callback taken, nobody on this side is waiting, so the peer gets the reason
            // instead.
            SendRefusal(tcp, e.what());
        }
        throw;
    }
    // A callback needs no wrapper here, since its session existed before this call.
    if (!callback) wrapper = session->CreateWrapper(); // held while the session runs
    session->RunInbound(tcp, version, userResponse);
}
