#pragma once
// The communication system: the owner of the communication layer. It holds the process's HostID, creates
// and lists the connections, tells subscribers about connection and login changes, keeps the session
// handlers by session key, performs disconnects on a thread of its own, and holds a TCP listener that can
// accept inbound connections and sessions (the server role; the client never starts it).
//
// Any number of instances may live in one process (the client makes one with CreateCommunicationManager; an
// in-process test server makes its own); each has its own HostID, lists, disconnect thread, socket registry
// and thread counter.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "comm/QZConnection.h"
#include "foundation/QZThreads.h"
#include "foundation/QZTimerQueue.h"
#include "platform/net/QZTCPServer.h"

// Called for a session a peer opens on this side, with the peer's user request; returns the user response
// and fills the session's handlers.
using TQZSessionAddEvent = std::function<IQZDataPtr(
    const std::shared_ptr<TQZSession>& session, const IQZDataPtr& userRequest, TQZSessionHandlers& handlers)>;
using TQZSessionRemoveEvent = std::function<void(const IQZSessionPtr& session)>;

// (object, event 0 status changed | 1 added | 2 removed, status).
using TQZConnectionEvent = std::function<void(const TQZConnectionPtr& connection, int event, uint8_t status)>;
using TQZLoginEvent = std::function<void(const TQZLoginPtr& login, int event, uint8_t status)>;

// Sees a connection's inbound requests before the connection does; true when it has dealt with the request.
// Only the test server sets it.
using TQZInboundRequestHook =
    std::function<bool(const TQZConnectionPtr& connection, const IQZTCPChannelRequestPtr& request)>;
// Sees an inbound connection's handshake before it is accepted; raising refuses it with the exception's
// message as the Reason. Only the test server sets it.
using TQZInboundConnectionHook = std::function<void(const TQZHostInfo& peer)>;

class TQZCommunication {
  public:
    // timerQueue: where the connections' "Noop" calls and the sessions' keep-alives wait (nullptr: the
    // program's timer queue, GlobalDelayedProcessThread, at the time a reader starts).
    explicit TQZCommunication(TQZTimerQueuePtr timerQueue = nullptr);
    virtual ~TQZCommunication() = default;

    // The queue given at construction, else the program's (nullptr while it has none). A reader keeps the
    // queue it got for its keep-alive's schedule and cancel: shared, it outlives every reader that uses it.
    TQZTimerQueuePtr TimerQueue() const;
    // The packet read time-out (TQZTCPConnection::SetPacketReadTimeout) of the sockets its connections and
    // sessions open or accept from then on: kQZPacketReadTimeoutMs unless set (a test shortens it).
    int PacketReadTimeout() const { return m_packetReadTimeoutMs.load(); }
    void SetPacketReadTimeout(int ms) { m_packetReadTimeoutMs.store(ms); }

    // OnGetHostID's answer when set, else this instance's HostID (new at construction).
    TGUID GetHostID();
    // False without a handler or for a null UserID; a raising handler counts as false.
    bool CheckPassword(const TGUID& userID, const std::string& password);
    // The UserID of a login name through OnGetUserID; null without a handler.
    TGUID GetUserID(const std::string& loginName);

    std::function<TGUID()> OnGetHostID;
    std::function<TGUID(const std::string& loginName)> OnGetUserID;
    std::function<bool(const TGUID& userID, const std::string& password)> OnCheckPassword;
    TQZInboundRequestHook OnInboundRequest;
    TQZInboundConnectionHook OnInboundConnection;

    virtual std::vector<TQZConnectionPtr> GetConnections() = 0;
    virtual TQZSessionAddEvent GetSessionAddEvent(const std::string& sessionKey) = 0;
    virtual TQZSessionRemoveEvent GetSessionRemoveEvent(const std::string& sessionKey) = 0;
    virtual bool IsActive() = 0;
    virtual int32_t GetTCPPort() = 0;
    virtual void SetTCPPort(int32_t port) = 0;
    virtual void RegisterSessionEvents(const std::string& sessionKey, TQZSessionAddEvent add,
                                       TQZSessionRemoveEvent remove) = 0;
    virtual void UnregisterSessionEvents(const std::string& sessionKey) = 0;
    virtual int64_t SubscribeConnectionEvent(TQZConnectionEvent handler) = 0;
    virtual void UnsubscribeConnectionEvent(int64_t subscription) = 0;
    virtual int64_t SubscribeLoginEvent(TQZLoginEvent handler) = 0;
    virtual void UnsubscribeLoginEvent(int64_t subscription) = 0;
    virtual TQZConnectionPtr CreateConnection(const TQZHostInfo& peer) = 0;
    virtual void RemoveConnection(const TQZConnectionPtr& connection) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;

    // Used by connections, logins and sessions.
    virtual void DoConnectionEvent(const TQZConnectionPtr& connection, int event, uint8_t status) = 0;
    virtual void DoLoginEvent(const TQZLoginPtr& login, int event, uint8_t status) = 0;
    virtual bool DoSessionAddEvent(const std::shared_ptr<TQZSession>& session, const IQZDataPtr& userRequest,
                                   IQZDataPtr& userResponse, TQZSessionHandlers& handlers) = 0;
    virtual bool DoSessionRemoveEvent(const std::shared_ptr<TQZSession>& session) = 0;
    virtual void QueueDisconnect(const TQZConnectionPtr& connection, const IQZTCPPtr& bundle) = 0;
    virtual TQZConnectionPtr FindConnection(const TGUID& connectionID) = 0;
    const TQZCommRegistryPtr& Registry() const { return m_registry; }

  private:
    TGUID m_hostID;
    TQZCommRegistryPtr m_registry;
    TQZTimerQueuePtr m_timerQueue;
    std::atomic<int> m_packetReadTimeoutMs{kQZPacketReadTimeoutMs};
};

class TQZCommunicationSystem : public TQZCommunication {
  public:
    static constexpr int32_t kDefaultTCPPort = 53540;

    explicit TQZCommunicationSystem(TQZTimerQueuePtr timerQueue = nullptr);
    // Stop, the queued disconnects done, the lists cleared, the reader threads awaited.
    ~TQZCommunicationSystem() override;

    std::vector<TQZConnectionPtr> GetConnections() override;
    TQZSessionAddEvent GetSessionAddEvent(const std::string& sessionKey) override;
    TQZSessionRemoveEvent GetSessionRemoveEvent(const std::string& sessionKey) override;
    bool IsActive() override { return m_listener.Active(); }
    // The port set (while active: the port really listened on).
    int32_t GetTCPPort() override;
    void SetTCPPort(int32_t port) override;
    // The one address the listener binds to ("127.0.0.1" unless told). Refused while active like the port.
    void SetBindingIP(const std::string& ip);
    void RegisterSessionEvents(const std::string& sessionKey, TQZSessionAddEvent add,
                               TQZSessionRemoveEvent remove) override;
    void UnregisterSessionEvents(const std::string& sessionKey) override;
    int64_t SubscribeConnectionEvent(TQZConnectionEvent handler) override;
    void UnsubscribeConnectionEvent(int64_t subscription) override;
    int64_t SubscribeLoginEvent(TQZLoginEvent handler) override;
    void UnsubscribeLoginEvent(int64_t subscription) override;
    TQZConnectionPtr CreateConnection(const TQZHostInfo& peer) override;
    void RemoveConnection(const TQZConnectionPtr& connection) override;
    void Start() override;
    void Stop() override;

    void DoConnectionEvent(const TQZConnectionPtr& connection, int event, uint8_t status) override;
    void DoLoginEvent(const TQZLoginPtr& login, int event, uint8_t status) override;
    bool DoSessionAddEvent(const std::shared_ptr<TQZSession>& session, const IQZDataPtr& userRequest,
                           IQZDataPtr& userResponse, TQZSessionHandlers& handlers) override;
    bool DoSessionRemoveEvent(const std::shared_ptr<TQZSession>& session) override;
    void QueueDisconnect(const TQZConnectionPtr& connection, const IQZTCPPtr& bundle) override;
    TQZConnectionPtr FindConnection(const TGUID& connectionID) override;
    void AddConnection(const TQZConnectionPtr& connection);

  private:
    class TDisconnectThread;
    void ServerExecute(const TQZTCPSocketPtr& socket);
    void DoExecute(const IQZTCPConnectionPtr& tcp);
    void ConnectionExecute(const IQZTCPConnectionPtr& tcp, int32_t version);
    void SessionExecute(const IQZTCPConnectionPtr& tcp, int32_t version);

    std::mutex m_handlersLock;
    int64_t m_nextSubscription = 1;
    std::vector<std::pair<int64_t, TQZConnectionEvent>> m_connectionEvents;
    std::vector<std::pair<int64_t, TQZLoginEvent>> m_loginEvents;
    std::mutex m_sessionEventsLock;
    std::map<std::string, std::pair<TQZSessionAddEvent, TQZSessionRemoveEvent>> m_sessionEvents;
    std::recursive_mutex m_connectionsLock;
    std::vector<TQZConnectionPtr> m_connections;
    std::unique_ptr<TDisconnectThread, TQZThreadDeleter> m_disconnectThread;
    int32_t m_tcpPort = kDefaultTCPPort;
    TQZTCPServer m_listener;
};

// The client's communication system (nullptr until CreateCommunicationManager).
extern TQZCommunicationSystem* CommunicationManager;
// Makes it over the given timer queue (nullptr: the program's at the time a reader starts).
void CreateCommunicationManager(TQZTimerQueuePtr timerQueue = nullptr);
void DestroyCommunicationManager();
