#pragma once
// Stream reader sessions: one live stream (a camera's video, a site's events) on a session of its own to one
// server. Every stream session is queued for connecting as soon as it is made; one process-wide connect
// thread hands the queued sessions to pool threads, at most 32 connecting at once. A connected session asks
// the server for the stream ("CreateTCPStream" {StreamID}) and then turns every "Stream" datagram into a
// TQZStreamData record handed to OnData on the session's reading thread. OnClosed runs once per session,
// whatever ended it.
//
// Start-up calls InitStreamReader, shut-down StopStreamReader and DoneStreamReader.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "comm/QZConnection.h"
#include "comm/QZSession.h"
#include "foundation/QZGuid.h"
#include "video/core/QZStreamData.h"

class TQZStreamReaderSession;

using TQZStreamDataEvent = std::function<void(const TQZStreamData& data)>;
using TQZStreamIDEvent = std::function<void(const TGUID& streamID)>;
using TQZStreamOpenFailedEvent =
    std::function<void(const TGUID& streamID, const TGUID& siteID, const TGUID& serverID)>;

// {536C595A-FE03-4CF9-B979-6D4CC0BB0DBE}
inline constexpr TGUID IID_IQZStreamReaderSession{
    0x536C595A, 0xFE03, 0x4CF9, {0xB9, 0x79, 0x6D, 0x4C, 0xC0, 0xBB, 0x0D, 0xBE}};

class IQZStreamReaderSession {
  public:
    virtual ~IQZStreamReaderSession() = default;
    virtual TQZStreamReaderSession* GetObject() = 0;
};
using IQZStreamReaderSessionPtr = std::shared_ptr<IQZStreamReaderSession>;

// {3A3D8848-9FF9-4B49-A1D1-C4E64539B1BF}
inline constexpr TGUID IID_IQZStreamReaderTCPSession{
    0x3A3D8848, 0x9FF9, 0x4B49, {0xA1, 0xD1, 0xC4, 0xE6, 0x45, 0x39, 0xB1, 0xBF}};

class IQZStreamReaderTCPSession : public virtual IQZStreamReaderSession {
  public:
    virtual TGUID GetStreamID() = 0;
    // Ends the stream: the server session is dropped (OnClosed follows, once).
    virtual void Close() = 0;
};
using IQZStreamReaderTCPSessionPtr = std::shared_ptr<IQZStreamReaderTCPSession>;

class TQZStreamReaderSession : public virtual IQZStreamReaderSession,
                               public std::enable_shared_from_this<TQZStreamReaderSession> {
  public:
    TQZStreamReaderSession(const TGUID& streamID, TQZStreamDataEvent onData, TQZStreamIDEvent onClosed,
                           TQZStreamIDEvent onConnected);
    TQZStreamReaderSession* GetObject() override { return this; }
    // Runs on a pool thread of the connect queue.
    virtual void Connect() = 0;

    const TGUID StreamID;
    const TQZStreamDataEvent OnData;
    const TQZStreamIDEvent OnClosed;
    const TQZStreamIDEvent OnConnected;

    // Puts the whole object on the connect queue; MakeStreamReaderSession calls it once the object is made.
    void Enqueue();
};

// Makes a stream session and queues it for connecting; the caller gets it back before the connect starts.
template <class T, class... Args> std::shared_ptr<T> MakeStreamReaderSession(Args&&... args) {
    auto session = std::make_shared<T>(std::forward<Args>(args)...);
    session->Enqueue();
    return session;
}

class TQZStreamReaderTCPSession : public TQZStreamReaderSession, public IQZStreamReaderTCPSession {
  public:
    using TQZStreamReaderSession::TQZStreamReaderSession;
    TQZStreamReaderSession* GetObject() override { return this; }
    TGUID GetStreamID() override { return StreamID; }
    void Close() override { CloseSession(); }

    // OpenSession, CreateStream, OnConnected; any failure ends in NotifyClosed.
    void Connect() override;
    // OnClosed(StreamID), on the first call only.
    void NotifyClosed();
    bool IsClosed() const { return m_closed.load() != 0; }

  protected:
    virtual void OpenSession() = 0;
    // "CreateTCPStream" {StreamID}.
    virtual void CreateStream();
    virtual IQZDataPtr SendRequest(const std::string& command, const IQZDataPtr& data) = 0;
    virtual void CloseSession() = 0;
    // The session's datagram handler: "Stream" datagrams go to OnData, any other name to nobody.
    void HandleDatagram(const std::string& name, const IQZDataPtr& data, int32_t size);

  private:
    std::atomic<int32_t> m_closed{0};
};

// Opens a session of a key to one server of a site, named, with the given handlers; nil when there is no
// such session to be had. The connection manager's CreateServerSession; tests put in their own. The setter
// returns the procedure it replaced.
using TQZCreateServerSessionProc =
    std::function<IQZSessionPtr(const TGUID& siteID, const TGUID& serverID, const std::string& sessionKey,
                                const std::string& name, const TQZSessionHandlers& handlers)>;
TQZCreateServerSessionProc SetStreamReaderServerSessionProc(TQZCreateServerSessionProc proc);

// The session key of stream sessions.
inline constexpr const char* kQZStreamSessionKey = "Stream";

class TQZStreamReaderServerTCPSession : public TQZStreamReaderTCPSession {
  public:
    TQZStreamReaderServerTCPSession(const TGUID& streamID, const TGUID& siteID, const TGUID& serverID,
                                    TQZStreamDataEvent onData, TQZStreamIDEvent onConnected,
                                    TQZStreamIDEvent onClosed, TQZStreamOpenFailedEvent onOpenFailed,
                                    std::string name);
    ~TQZStreamReaderServerTCPSession() override;

    const TGUID SiteID;
    const TGUID ServerID;
    const TQZStreamOpenFailedEvent OnOpenFailed;
    const std::string Name;
    // The server session; nil until opened and after closing.
    IQZSessionPtr GetSession();

  protected:
    void OpenSession() override;
    IQZDataPtr SendRequest(const std::string& command, const IQZDataPtr& data) override;
    void CloseSession() override;

  private:
    std::mutex m_lock;
    IQZSessionPtr m_session;
    bool m_closing = false;
};

IQZStreamReaderTCPSessionPtr
CreateStreamReaderServerTCPSession(const TGUID& streamID, const TGUID& siteID, const TGUID& serverID,
                                   TQZStreamDataEvent onData, TQZStreamIDEvent onConnected,
                                   TQZStreamIDEvent onClosed, TQZStreamOpenFailedEvent onOpenFailed,
                                   const std::string& name);

// The connect queue. InitStreamReader makes its thread; StopStreamReader stops it and waits for it;
// DoneStreamReader waits (up to 30 s per slot) for connects still running and frees it.
void InitStreamReader();
void StopStreamReader();
void DoneStreamReader();

// The application is ending: the running queue's sessions no longer connect. The flag is the queue's, so a
// queue that InitStreamReader starts later connects again.
void SetStreamReaderAppTerminating(bool terminating);
// Sessions waiting in the connect queue (tests).
int32_t GetStreamReaderQueueCount();
