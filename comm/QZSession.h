#pragma once
// Sessions: a TCP connection of its own, opened from a login to the same server and bound to one server
// component by its session key ("SiteManager", "ClientNotifyMgr" ...). Component calls, streams, events and
// notifications travel on sessions; each has its own socket, channel and reader thread.
//
// Users hold an IQZSession handle (std::shared_ptr). The session keeps only a weak reference to it: the
// last release disconnects the session, and GetSessionWrapper never returns a dead handle.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "comm/QZCommunication.h"
#include "comm/QZConnection.h"
#include "comm/QZTCPChannel.h"

enum TQZCommSessionDirection : uint8_t { sdtInbound, sdtOutbound };
extern const TQZEnumTypeInfo TypeInfo_TQZCommSessionDirection;

// Requests sent with timeout 0 wait this long (seconds) unless the session's timeout was changed.
constexpr int32_t kQZDefaultSessionTimeout = 300;

class TQZSession;

class IQZSession {
  public:
    virtual ~IQZSession() = default;
    virtual IQZLoginPtr GetLogin() = 0;
    virtual std::string GetKey() = 0;
    virtual TQZCommSessionDirection GetDirection() = 0;
    // A current bundle whose handshake has completed.
    virtual bool IsConnected() = 0;
    virtual TGUID GetUserID() = 0;
    virtual TGUID GetPeerHostID() = 0;
    virtual TQZNetworkAddress GetPeerAddress() = 0;
    virtual int32_t GetTimeout() = 0;
    virtual void SetTimeout(int32_t seconds) = 0;
    virtual void SendDatagram(const std::string& command, const IQZDataPtr& data) = 0;
    // Timeout in seconds: 0 the session's timeout, -1 no limit.
    virtual IQZDataPtr SendRequest(const std::string& command, const IQZDataPtr& data, int32_t timeout) = 0;
    virtual void SendDatagramAsUser(const TGUID& userID, const std::string& command,
                                    const IQZDataPtr& data) = 0;
    virtual IQZDataPtr SendRequestAsUser(const TGUID& userID, const std::string& command,
                                         const IQZDataPtr& data, int32_t timeout) = 0;
    virtual void WaitForDisconnect() = 0;
    virtual IQZDataPtr GetDebugInfo() = 0;
    virtual TQZSession* GetObject() = 0;
};

// An inbound request on a session. Answered at most once.
class IQZRequest {
  public:
    virtual ~IQZRequest() = default;
    virtual IQZSessionPtr GetSession() = 0;
    virtual TGUID GetUserID() = 0;
    virtual std::string GetCommand() = 0;
    virtual IQZDataPtr GetData() = 0;
    virtual bool IsAnswered() = 0;
    virtual void SendResponse(const IQZDataPtr& data) = 0;
    virtual void SendError(const std::exception& e) = 0;
    virtual IQZDataPtr GetDebugInfo() = 0;
};

class IQZDatagram {
  public:
    virtual ~IQZDatagram() = default;
    virtual IQZSessionPtr GetSession() = 0;
    virtual TGUID GetUserID() = 0;
    virtual std::string GetCommand() = 0;
    // The data tree, built the first time it is asked for.
    virtual IQZDataPtr GetData() = 0;
    virtual int32_t GetMessageSize() = 0;
    virtual IQZDataPtr GetDebugInfo() = 0;
    // The data's values that are neither trees nor raw blocks, read from the message's bytes without building
    // the rest: what a handler that may drop the datagram decides by. Raises EQZDataException for bytes that
    // are not a tree.
    virtual IQZDataPtr GetDataScalars() { return GetData(); }
};

class TQZSession : public TQZLoginSessionBase, public std::enable_shared_from_this<TQZSession> {
  public:
    TQZSession(TQZLoginPtr login, const TGUID& sessionID, TQZCommSessionDirection direction,
               const TGUID& userID, std::string password, std::string sessionKey, std::string name);
    ~TQZSession() override;

    // The live handle, or nothing once it is gone.
    IQZSessionPtr GetSessionWrapper();
    // The handle of a new session (made once).
    IQZSessionPtr CreateWrapper();

    void Disconnect() override;
    TGUID GetSessionID() override { return m_sessionID; }

    const TQZLoginPtr& Login() const { return m_login; }
    const std::string& Key() const { return m_sessionKey; }
    TQZCommSessionDirection Direction() const { return m_direction; }
    const TGUID& UserID() const { return m_userID; }
    const std::string& Password() const { return m_password; }
    int32_t Version() const { return m_version.load(); }
    int32_t Timeout() const { return m_timeout.load(); }
    void SetTimeout(int32_t seconds) { m_timeout = seconds; }
    bool IsConnected();
    void SetHandlers(const TQZSessionHandlers& handlers);
    IQZTCPPtr CurrentBundle();

    // The outbound connect: the handshake (or, over an inbound connection, the callback request), then the
    // reader. Returns the peer's user response.
    IQZDataPtr Connect(const IQZDataPtr& userRequest);
    // The session handshake on a socket of its own; with callback, the callback variant. A failed handshake
    // disconnects the session unless disconnectOnFailure is false (a handshake run for another thread, which
    // disconnects as it passes the error on: the disconnect handlers run on that thread, as they would
    // had it run the handshake itself).
    IQZDataPtr DoConnect(bool callback, const IQZDataPtr& userRequest, bool disconnectOnFailure = true);
    // The outbound handshake as the calling thread waits for a server: on the UI thread through the
    // program's waiter (the handshake runs on a thread of its own meanwhile; a Cancel raises
    // EQZUserCancelled and the opening, should it still succeed, is disconnected), elsewhere plainly.
    IQZDataPtr OpenOutbound(const IQZDataPtr& userRequest);
    // The listener's side: adopts an accepted socket whose checks have passed, answers the peer and reads
    // the socket on the calling thread until it ends.
    void RunInbound(const IQZTCPConnectionPtr& tcp, int32_t version, const IQZDataPtr& userResponse);
    // Reads the bundle's socket until it ends (the bundle the reader was started for, even when the session
    // has let it go since), then disconnects the session.
    void ReaderProc(const IQZTCPPtr& bundle);

    IQZDataPtr SendRequestAsUser(const TGUID& userID, const std::string& command, const IQZDataPtr& data,
                                 int32_t timeout);
    void SendDatagramAsUser(const TGUID& userID, const std::string& command, const IQZDataPtr& data);
    void WaitForDisconnect() { m_disconnected->WaitForever(); }
    IQZDataPtr GetDebugInfo();

    // Called by the handle's destructor: the session ends, telling OnDisconnect with a handle of its own.
    void LastHandleReleased();
    // Keep-alive messages written so far.
    int32_t KeepAliveCount() const { return m_keepAlives.load(); }

  private:
    friend class TQZSession_;
    std::shared_ptr<TQZTCPChannel> MakeChannel(const IQZTCPConnectionPtr& tcp);
    void OnChannelRequest(const IQZTCPChannelRequestPtr& request);
    void OnChannelDatagram(const IQZTCPChannelDatagramPtr& datagram);
    IQZDataPtr CallbackRequest(const IQZDataPtr& userRequest);
    void DoDisconnect(IQZSessionPtr wrapper);
    void ScheduleKeepAlive();
    void KeepAliveTask();

    TQZLoginPtr m_login;
    std::mutex m_wrapperLock;
    std::weak_ptr<IQZSession> m_wrapper;
    TGUID m_sessionID;
    std::atomic<int32_t> m_version;
    TGUID m_userID;
    std::string m_password;
    std::string m_sessionKey;
    TQZCommSessionDirection m_direction;
    std::atomic<int32_t> m_timeout{kQZDefaultSessionTimeout};
    std::atomic<int32_t> m_keepAlives{0};
    std::mutex m_handlersLock;
    TQZSessionHandlers m_handlers;
    std::string m_name;
    IEventPtr m_disconnected;
    std::mutex m_bundleLock;
    IQZTCPPtr m_bundle;
    std::shared_ptr<TQZAsyncMethodCounter> m_keepAliveCounter;
    // The communication system's timer queue as the reader started: its keep-alives are scheduled and
    // cancelled there, so a queue changed meanwhile neither keeps one that would run on a session gone by
    // then nor leaves none between a check and a call. The session holds it until it goes, so the program's
    // shut-down cannot end it under the reader.
    TQZTimerQueuePtr m_keepAliveQueue;
    std::atomic<bool> m_notified{false};
};
