#pragma once
// A connection: the client's one TCP link to one server. Opened with a version and identity handshake, kept
// alive with "Noop" requests, it carries the logins made over it and the requests that ask a peer for a
// session. An inbound connection (accepted by the communication system's listener) runs the server side of
// the same handshake. Logins (TQZLogin) live here too.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZTCPChannel.h"
#include "comm/QZTCPConnection.h"
#include "foundation/QZData.h"
#include "foundation/QZEnum.h"
#include "foundation/QZGuid.h"
#include "foundation/QZNetworkAddress.h"
#include "foundation/QZThreadPool.h"
#include "foundation/QZThreads.h"

class TQZDelayedProcessThread;
using TQZTimerQueuePtr = std::shared_ptr<TQZDelayedProcessThread>;

class TQZCommunication;
class TQZConnection;
class TQZLogin;
class TQZSession;
class IQZSession;
class IQZRequest;
class IQZDatagram;
using IQZSessionPtr = std::shared_ptr<IQZSession>;
using IQZRequestPtr = std::shared_ptr<IQZRequest>;
using IQZDatagramPtr = std::shared_ptr<IQZDatagram>;

// The optional handlers of a session.
using TQZSessionDisconnectEvent = std::function<void(const IQZSessionPtr& session)>;
using TQZSessionRequestEvent = std::function<void(const IQZRequestPtr& request)>;
using TQZSessionDatagramEvent = std::function<void(const IQZDatagramPtr& datagram)>;
struct TQZSessionHandlers {
    TQZSessionDisconnectEvent OnDisconnect;
    TQZSessionRequestEvent OnRequest;
    TQZSessionDatagramEvent OnDatagram;
};

// What a login knows of the sessions opened from it: it ends them when it logs out.
class TQZLoginSessionBase {
  public:
    virtual ~TQZLoginSessionBase() = default;
    virtual void Disconnect() = 0;
    virtual TGUID GetSessionID() = 0;
};
using TQZLoginSessionPtr = std::shared_ptr<TQZLoginSessionBase>;

// A callback session waiting for the peer's socket: set when the socket has passed its checks (Failed
// tells whether it failed).
struct TQZCallbackSession {
    IEventPtr Event = TQZInterfacedEvent::Create(false, false);
    std::atomic<bool> Failed{false};
    TQZLoginSessionPtr Session;
};
using TQZCallbackSessionPtr = std::shared_ptr<TQZCallbackSession>;

struct TQZHostInfo {
    TGUID HostID;
    TQZNetworkAddress Address;
};

enum TQZConnectionStatus : uint8_t {
    csDisconnected,
    csConnecting,
    csAuthentication,
    csConnected,
    csReconnecting,
    csDisconnecting
};
enum TQZConnectionCategory : uint8_t { ccStatic, ccDynamic };
enum TQZLoginStatus : uint8_t { lsDisconnected, lsAuthentication, lsLoggedOn, lsLoggingOut };

extern const TQZEnumTypeInfo TypeInfo_TQZConnectionStatus;
extern const TQZEnumTypeInfo TypeInfo_TQZConnectionCategory;
extern const TQZEnumTypeInfo TypeInfo_TQZLoginStatus;
extern const TQZEnumTypeInfo TypeInfo_TQZCommDirection;

// Connection and login events: 0 status changed, 1 added, 2 removed.
enum : int { ceStatusChanged = 0, ceAdded = 1, ceRemoved = 2 };

// A login name and the RIPEMD-160 digest of the password (20 raw bytes).
struct TQZCredentials {
    std::string LoginName;
    std::string Password;
};

// The digest a login sends for a password: RIPEMD-160 over the password's UTF-8 bytes, 20 raw bytes.
std::string QZPasswordDigest(const std::string& password);

class IQZLogin;
using IQZLoginPtr = std::shared_ptr<IQZLogin>;
using TQZLoginPtr = std::shared_ptr<TQZLogin>;
using TQZConnectionPtr = std::shared_ptr<TQZConnection>;

class IQZConnection {
  public:
    virtual ~IQZConnection() = default;
    virtual TGUID GetConnectionID() = 0;
    virtual TQZHostInfo GetPeerHostInfo() = 0;
    virtual TQZConnectionStatus GetStatus() = 0;
    virtual bool IsConnected() = 0;
    virtual TQZConnectionCategory GetCategory() = 0;
    virtual int32_t GetVersion() = 0;
    virtual TQZCommDirection GetDirection() = 0;
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual void BeginUse() = 0;
    virtual void EndUse() = 0;
    // Password: the RIPEMD-160 digest of the user's password (QZPasswordDigest).
    virtual IQZLoginPtr Login(const std::string& loginName, const std::string& password) = 0;
    virtual IQZLoginPtr LoginWithCredentials(const TQZCredentials& credentials) = 0;
    virtual IQZDataPtr GetDebugInfo() = 0;
};
using IQZConnectionPtr = std::shared_ptr<IQZConnection>;

class IQZLogin {
  public:
    virtual ~IQZLogin() = default;
    virtual IQZConnectionPtr GetConnection() = 0;
    virtual TQZLoginStatus GetStatus() = 0;
    virtual bool IsLoggedOn() = 0;
    virtual TQZCommDirection GetDirection() = 0;
    virtual std::string GetLoginName() = 0;
    virtual TGUID GetUserID() = 0;
    virtual void Logout() = 0;
    // A session to the same server for the component named by sessionKey; threadName is what its reader
    // thread calls itself. userResponse receives what the peer's session handler answered.
    virtual IQZSessionPtr CreateSession(const std::string& sessionKey, const std::string& threadName,
                                        const IQZDataPtr& userRequest, const TQZSessionHandlers& handlers,
                                        IQZDataPtr* userResponse = nullptr) = 0;
    virtual IQZSessionPtr CreateSimpleSession(const std::string& sessionKey, const std::string& threadName,
                                              const TQZSessionHandlers& handlers = {}) = 0;
    virtual IQZDataPtr GetDebugInfo() = 0;
    // The object behind the interface.
    virtual TQZLogin* GetObject() = 0;
};

class TQZConnection : public IQZConnection, public std::enable_shared_from_this<TQZConnection> {
  public:
    // An outbound connection (ccStatic) for a known host; a null HostID accepts any host and adopts the
    // first one met.
    TQZConnection(TQZCommunication* owner, const TQZHostInfo& peer);
    // An inbound connection (ccDynamic), accepted by the listener, with the peer's ConnectionID.
    TQZConnection(TQZCommunication* owner, const TQZHostInfo& peer, const TGUID& connectionID);
    ~TQZConnection() override;

    TGUID GetConnectionID() override { return m_connectionID; }
    TQZHostInfo GetPeerHostInfo() override;
    TQZConnectionStatus GetStatus() override { return m_status.load(); }
    bool IsConnected() override { return GetStatus() == csConnected; }
    TQZConnectionCategory GetCategory() override { return m_category; }
    int32_t GetVersion() override { return m_version.load(); }
    TQZCommDirection GetDirection() override;
    void Connect() override { DoConnect(); }
    void Disconnect() override;
    void BeginUse() override;
    void EndUse() override;
    IQZLoginPtr Login(const std::string& loginName, const std::string& password) override;
    IQZLoginPtr LoginWithCredentials(const TQZCredentials& credentials) override;
    IQZDataPtr GetDebugInfo() override;

    TQZCommunication* Owner() const { return m_owner; }
    int32_t UseCount();
    // Timeout in seconds (kQZInfiniteTimeout: none). EQZCommNotConnected unless connected.
    IQZDataPtr SendRequest(const std::string& command, const IQZDataPtr& data, uint32_t timeout);
    // Tears the bundle down (the disconnect thread's work).
    void DoDisconnect(const IQZTCPPtr& bundle);
    std::vector<TQZLoginPtr> GetLogins();
    TQZLoginPtr FindLogin(const TGUID& loginID);
    void AddLogin(const TQZLoginPtr& login);
    void RemoveLogin(const TQZLoginPtr& login);
    IQZTCPPtr CurrentBundle();

    // The connection's own handling of an inbound request (what runs after the communication system's
    // inbound-request hook has let it pass).
    void ProcessRequest(const IQZTCPChannelRequestPtr& request);

    // The listener's side: adopts an accepted socket whose handshake has passed and reads it on the calling
    // thread until it ends.
    void RunInbound(const IQZTCPConnectionPtr& tcp, int32_t version);

  private:
    void DoConnect();
    void SetStatus(TQZConnectionStatus status);
    void CheckAttempt(TQZConnectionStatus expected, const IQZTCPPtr& bundle,
                      const TQZNetworkAddress& address);
    void SetCurrentBundle(IQZTCPPtr bundle);
    void OnSocketLost();
    void OnRequest(const IQZTCPChannelRequestPtr& request);
    void OnLoginRequest(const IQZTCPChannelRequestPtr& request);
    void OnCallbackSessionRequest(const IQZTCPChannelRequestPtr& request);
    void ReaderProc(const IQZTCPPtr& bundle);
    void ScheduleNoop();
    void NoopTask();
    std::shared_ptr<TQZTCPChannel> MakeChannel(const IQZTCPConnectionPtr& tcp);

    TQZCommunication* m_owner;
    std::mutex m_loginsLock;
    std::vector<TQZLoginPtr> m_logins;
    TGUID m_connectionID;
    std::atomic<int32_t> m_version;
    std::mutex m_peerLock;
    TQZHostInfo m_peer;
    std::atomic<TQZConnectionStatus> m_status{csDisconnected};
    TQZConnectionCategory m_category;
    std::mutex m_bundleLock;
    IQZTCPPtr m_bundle;
    std::recursive_mutex m_stateLock;
    int32_t m_useCount = 0;
    std::shared_ptr<TQZAsyncMethodCounter> m_noopCounter;
    // The communication system's timer queue as the reader started: its "Noop"s are scheduled and cancelled
    // there, and the connection holds it until it goes.
    TQZTimerQueuePtr m_noopQueue;
    IEventPtr m_settled;
};

class TQZLogin : public IQZLogin, public std::enable_shared_from_this<TQZLogin> {
  public:
    TQZLogin(TQZConnectionPtr connection, const TGUID& loginID, TQZCommDirection direction,
             std::string loginName, std::string password);
    ~TQZLogin() override;

    IQZConnectionPtr GetConnection() override { return m_connection; }
    TQZLoginStatus GetStatus() override { return m_status.load(); }
    bool IsLoggedOn() override { return GetStatus() == lsLoggedOn; }
    TQZCommDirection GetDirection() override { return m_direction; }
    std::string GetLoginName() override { return m_loginName; }
    TGUID GetUserID() override;
    void Logout() override;
    IQZSessionPtr CreateSession(const std::string& sessionKey, const std::string& threadName,
                                const IQZDataPtr& userRequest, const TQZSessionHandlers& handlers,
                                IQZDataPtr* userResponse = nullptr) override;
    IQZSessionPtr CreateSimpleSession(const std::string& sessionKey, const std::string& threadName,
                                      const TQZSessionHandlers& handlers = {}) override;
    // The same for a given user (CreateSession passes the login's own).
    IQZSessionPtr CreateSessionAs(const TGUID& userID, const std::string& password,
                                  const std::string& sessionKey, const std::string& threadName,
                                  const IQZDataPtr& userRequest, const TQZSessionHandlers& handlers,
                                  IQZDataPtr* userResponse = nullptr);
    IQZDataPtr GetDebugInfo() override;
    TQZLogin* GetObject() override { return this; }

    const TQZConnectionPtr& Connection() const { return m_connection; }
    const TGUID& LoginID() const { return m_loginID; }
    const std::string& Password() const { return m_password; }
    // The outbound login request.
    void DoLogin();
    // Marks an inbound login logged on as the given user.
    void SetLoggedOn(const TGUID& userID);
    // Without "Logout" request: the sessions and the pending callbacks end, the login leaves its connection.
    void LogoutLocal();

    void AddSession(const TQZLoginSessionPtr& session);
    void RemoveSession(const TQZLoginSessionBase* session);
    std::vector<TQZLoginSessionPtr> GetSessions();
    void AddPendingCallback(const TQZCallbackSessionPtr& callback);
    void RemovePendingCallback(const TQZCallbackSessionPtr& callback);
    // Takes the pending callback of that session out of the list; nullptr when there is none.
    TQZCallbackSessionPtr TakePendingCallback(const TGUID& sessionID);

  private:
    void SetStatus(TQZLoginStatus status);
    void FinishLogout();

    TQZConnectionPtr m_connection;
    TGUID m_loginID;
    TQZCommDirection m_direction;
    std::string m_loginName;
    std::string m_password;
    std::recursive_mutex m_lock;
    TGUID m_userID;
    std::atomic<TQZLoginStatus> m_status{lsDisconnected};
    std::mutex m_sessionsLock;
    std::vector<TQZLoginSessionPtr> m_sessions;
    std::vector<TQZCallbackSessionPtr> m_pendingCallbacks;
};
