/*
 * Opens, runs and ends sessions, which are named channels with a TCP socket of their own, opened
 * under a login and carrying requests and datagrams both ways. Users hold a TQZSession_ handle,
 * while TQZSession holds the socket through m_bundle. CreateSessionAs dials out through Connect
 * and DoConnect; over an inbound connection CallbackRequest asks the peer to dial, which
 * OnCallbackSessionRequest does there. ReaderProc then reads until the socket ends, while a timer
 * sends keep-alives. Handlers and handle must be set before Connect. Disconnect and the last
 * handle's release meet in DoDisconnect, which calls OnDisconnect at most once.
 */
#include "comm/QZSession.h"

#include <condition_variable>
#include <exception>
#include <random>

#include "foundation/QZDebugLog.h"
#include "foundation/QZServerWait.h"
#include "foundation/QZSysUtils.h"
#include "foundation/QZTimerQueue.h"

namespace {

constexpr std::string_view kSessionDirectionNames[] = {"sdtInbound", "sdtOutbound"};
// Bounds the TCP connect alone; the packets after it have kHandshakeTimeoutSec. An outbound
// opening can wait in turn for the connect, the version reply and the answer, 5 s each, so about
// 15 s in all.
constexpr int kConnectTimeoutMsSession = 5000;
// Seconds between the packets of a session handshake.
constexpr int kHandshakeTimeoutSec = 5;

// Each thread draws from a generator of its own, seeded once.
uint32_t KeepAliveDelay() {
    thread_local std::mt19937 generator{std::random_device{}()};
    // Both ends of the distribution are included, so the delay runs from 270000 to 329999 ms, that
    // is from 4.5 to just under 5.5 minutes. The spread keeps sessions that were opened together
    // from sending their keep-alives at the same moment.
    return 270000 + std::uniform_int_distribution<uint32_t>(0, 59999)(generator);
}

// {UserID, Data}: what every session request and datagram carries.
IQZDataPtr SessionBody(const TGUID& userID, const IQZDataPtr& data) {
    IQZDataPtr body = CreateQZData();
    body->SetGUID("UserID", userID);
    body->SetQZData("Data", QZDataOrEmpty(data));
    return body;
}

} // namespace

const TQZEnumTypeInfo TypeInfo_TQZCommSessionDirection{"TQZCommSessionDirection", kSessionDirectionNames};

// ---------------------------------------------------------------------------------------------------------
// The handle users hold.

class TQZSession_ : public IQZSession {
  public:
    // owning: the last release of this handle ends the session.
    TQZSession_(std::shared_ptr<TQZSession> session, bool owning)
        : m_session(std::move(session)), m_owning(owning) {}
    // An exception leaving a destructor would end the program, so a failure while ending the
    // session is only logged. A non-owning handle must do nothing here: LastHandleReleased creates
    // one, and ending the session again from it would recurse.
    ~TQZSession_() override {
        if (!m_owning) return;
        try {
            m_session->LastHandleReleased();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    IQZLoginPtr GetLogin() override { return m_session->Login(); }
    std::string GetKey() override { return m_session->Key(); }
    TQZCommSessionDirection GetDirection() override { return m_session->Direction(); }
    bool IsConnected() override { return m_session->IsConnected(); }
    TGUID GetUserID() override { return m_session->UserID(); }
    TGUID GetPeerHostID() override { return m_session->Login()->Connection()->GetPeerHostInfo().HostID; }
    TQZNetworkAddress GetPeerAddress() override {
        return m_session->Login()->Connection()->GetPeerHostInfo().Address;
    }
    int32_t GetTimeout() override { return m_session->Timeout(); }
    void SetTimeout(int32_t seconds) override { m_session->SetTimeout(seconds); }
    void SendDatagram(const std::string& command, const IQZDataPtr& data) override {
        m_session->SendDatagramAsUser(m_session->UserID(), command, data);
    }
    IQZDataPtr SendRequest(const std::string& command, const IQZDataPtr& data, int32_t timeout) override {
        return m_session->SendRequestAsUser(m_session->UserID(), command, data, timeout);
    }
    void SendDatagramAsUser(const TGUID& userID, const std::string& command,
                            const IQZDataPtr& data) override {
        m_session->SendDatagramAsUser(userID, command, data);
    }
    IQZDataPtr SendRequestAsUser(const TGUID& userID, const std::string& command, const IQZDataPtr& data,
                                 int32_t timeout) override {
        return m_session->SendRequestAsUser(userID, command, data, timeout);
    }
    void WaitForDisconnect() override { m_session->WaitForDisconnect(); }
    IQZDataPtr GetDebugInfo() override {
        IQZDataPtr info = m_session->GetDebugInfo();
        info->SetInteger("TQZSession_.RefCount", 1);
        return info;
    }
    // The pointer is borrowed: it stays valid while this handle, or another owner of the session,
    // lives.
    TQZSession* GetObject() override { return m_session.get(); }

  private:
    // A strong reference: the handle keeps the session alive. The session refers back through the
    // weak m_wrapper, because a strong one would form a cycle and the last release would not come.
    std::shared_ptr<TQZSession> m_session;
    bool m_owning;
};

// ---------------------------------------------------------------------------------------------------------
// Inbound messages of a session.

namespace {

// {UserID, Command, Data, Session, TCPChannelDatagram}: the debug tree of a session's inbound message.
IQZDataPtr MessageDebugInfo(const TGUID& userID, const std::string& command, const IQZDataPtr& data,
                            const IQZSessionPtr& session, const IQZDataPtr& channelInfo) {
    IQZDataPtr info = CreateQZData();
    info->SetGUID("UserID", userID);
    info->SetString("Command", command);
    info->SetQZData("Data", data);
    if (session) info->SetQZData("Session", session->GetDebugInfo());
    info->SetQZData("TCPChannelDatagram", channelInfo);
    return info;
}

// UserID and Data of a session message's body.
void SplitSessionBody(const IQZDataPtr& body, TGUID& userID, IQZDataPtr& data) {
    // On return data is non-null: a body without "Data" gives an empty tree. Handlers can read it
    // without a check, and TQZDatagram::Split relies on it to know that it has run.
    userID = body->GetGUIDOrNull("UserID");
    data = body->GetQZData("Data");
    if (!data) data = CreateQZData();
}

// Joins the channel's request with the session it came in on. The body is split at once in the
// constructor, unlike TQZDatagram's, so a malformed body fails before the handler is called.
// Answers go straight to the channel's request, which this object keeps alive for as long as the
// handler holds it.
class TQZRequest : public IQZRequest {
  public:
    TQZRequest(IQZSessionPtr session, IQZTCPChannelRequestPtr request)
        : m_session(std::move(session)), m_request(std::move(request)) {
        SplitSessionBody(m_request->GetData(), m_userID, m_data);
    }
    IQZSessionPtr GetSession() override { return m_session; }
    TGUID GetUserID() override { return m_userID; }
    std::string GetCommand() override { return m_request->GetCommand(); }
    IQZDataPtr GetData() override { return m_data; }
    bool IsAnswered() override { return m_request->IsAnswered(); }
    void SendResponse(const IQZDataPtr& data) override { m_request->SendResponse(data); }
    void SendError(const std::exception& e) override { m_request->SendError(e); }
    IQZDataPtr GetDebugInfo() override {
        return MessageDebugInfo(m_userID, GetCommand(), m_data, m_session, m_request->GetDebugInfo());
    }

  private:
    IQZSessionPtr m_session;
    IQZTCPChannelRequestPtr m_request;
    TGUID m_userID;
    IQZDataPtr m_data;
};

// The body is split when the handler first asks for the user or the data: a handler that drops the datagram
// after a look at its values (GetDataScalars) never has its tree built.
class TQZDatagram : public IQZDatagram {
  public:
    TQZDatagram(IQZSessionPtr session, IQZTCPChannelDatagramPtr datagram)
        : m_session(std::move(session)), m_datagram(std::move(datagram)) {}
    IQZSessionPtr GetSession() override { return m_session; }
    TGUID GetUserID() override {
        Split();
        return m_userID;
    }
    std::string GetCommand() override { return m_datagram->GetCommand(); }
    IQZDataPtr GetData() override {
        Split();
        return m_data;
    }
    int32_t GetMessageSize() override { return m_datagram->GetMessageSize(); }
    IQZDataPtr GetDebugInfo() override {
        Split();
        return MessageDebugInfo(m_userID, GetCommand(), m_data, m_session, m_datagram->GetDebugInfo());
    }
    IQZDataPtr GetDataScalars() override {
        // Reads the values from the skim of the message without calling Split, so neither the user
        // nor the data tree is filled in. A message without "Data" gives an empty tree, as GetData
        // would.
        TQZDataSkim data;
        if (!m_datagram->GetDataSkim().Nested("Data", data)) return CreateQZData();
        return data.Scalars();
    }

  private:
    // A non-null m_data marks the work as done. The body is split into locals first, so if GetData
    // throws, the members stay unset and the next call tries again. Once set, the members are not
    // written again, which is why the getters may read them after Split without holding the lock.
    void Split() {
        std::lock_guard guard(m_lock);
        if (m_data) return;
        TGUID userID{};
        IQZDataPtr data;
        SplitSessionBody(m_datagram->GetData(), userID, data);
        m_userID = userID;
        m_data = std::move(data);
    }

    IQZSessionPtr m_session;
    IQZTCPChannelDatagramPtr m_datagram;
    std::mutex m_lock;
    TGUID m_userID{};
    IQZDataPtr m_data;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The session

TQZSession::TQZSession(TQZLoginPtr login, const TGUID& sessionID, TQZCommSessionDirection direction,
                       const TGUID& userID, std::string password, std::string sessionKey, std::string name)
    : m_login(std::move(login)), m_sessionID(sessionID), m_version(QZCommVersion(1, 0)), m_userID(userID),
      m_password(std::move(password)), m_sessionKey(std::move(sessionKey)), m_direction(direction),
      m_name(std::move(name)), m_disconnected(TQZInterfacedEvent::Create(true, false)) {}

// No shared_ptr to the session is left here, so shared_from_this would throw and DoDisconnect's
// notifications cannot be made. What remains is to stop a bundle that was not taken by an earlier
// disconnect.
TQZSession::~TQZSession() {
    IQZTCPPtr bundle;
    {
        std::lock_guard<std::mutex> guard(m_bundleLock);
        bundle.swap(m_bundle);
    }
    StopBundle(bundle);
}

// Returns null once the user's last handle is gone or Disconnect has dropped it, so a message that
// arrives that late reaches its handler with a null session.
IQZSessionPtr TQZSession::GetSessionWrapper() {
    std::lock_guard<std::mutex> guard(m_wrapperLock);
    return m_wrapper.lock();
}

// Hands out the one owning handle, creating it when there is none. A second owning handle would
// end the session on its own release while the first was still in use. The session must already be
// held by a shared_ptr, because shared_from_this needs one.
IQZSessionPtr TQZSession::CreateWrapper() {
    std::lock_guard<std::mutex> guard(m_wrapperLock);
    IQZSessionPtr wrapper = m_wrapper.lock();
    if (!wrapper) {
        wrapper = std::make_shared<TQZSession_>(shared_from_this(), true);
        m_wrapper = wrapper;
    }
    return wrapper;
}

// True from the end of the handshake, when DoConnect or RunInbound sets the channel, until a
// disconnect takes the bundle. During the handshake the bundle exists but has no channel, so the
// result is false.
bool TQZSession::IsConnected() {
    IQZTCPPtr bundle = CurrentBundle();
    return bundle && bundle->GetChannel() != nullptr;
}

// Returns a copy of the pointer, so the caller's bundle outlives a disconnect on another thread.
// Callers fetch it once and work on that copy; asking twice could give a bundle first and null the
// second time.
IQZTCPPtr TQZSession::CurrentBundle() {
    std::lock_guard<std::mutex> guard(m_bundleLock);
    return m_bundle;
}

void TQZSession::SetHandlers(const TQZSessionHandlers& handlers) {
    std::lock_guard<std::mutex> guard(m_handlersLock);
    m_handlers = handlers;
}

std::shared_ptr<TQZTCPChannel> TQZSession::MakeChannel(const IQZTCPConnectionPtr& tcp) {
    // The channel belongs to the bundle, which the session holds. Strong references in these
    // callbacks would close a cycle and keep the session alive for good. With weak ones, messages
    // that arrive after the session is gone are dropped.
    std::weak_ptr<TQZSession> weak = weak_from_this();
    return std::make_shared<TQZTCPChannel>(
        tcp,
        [weak](const IQZTCPChannelRequestPtr& request) {
            if (auto self = weak.lock()) self->OnChannelRequest(request);
        },
        [weak](const IQZTCPChannelDatagramPtr& datagram) {
            if (auto self = weak.lock()) self->OnChannelDatagram(datagram);
        },
        m_login->Connection()->Owner()->Registry());
}

void TQZSession::OnChannelRequest(const IQZTCPChannelRequestPtr& request) {
    // The handler is copied under the lock and called without it. The mutex is not recursive, so a
    // handler that called SetHandlers or disconnected the session would otherwise deadlock. A use
    // count of 1 after a failure means that the handler kept no copy; if it did keep one, it can
    // still answer later, so no error is sent for it.
    TQZSessionRequestEvent handler;
    {
        std::lock_guard<std::mutex> guard(m_handlersLock);
        handler = m_handlers.OnRequest;
    }
    if (!handler) return; // released unanswered: the peer gets "not answered"
    auto wrapped = std::make_shared<TQZRequest>(GetSessionWrapper(), request);
    try {
        handler(wrapped);
    } catch (const std::exception& e) {
        // Answered with the handler's own error unless the handler kept the request.
        if (wrapped.use_count() == 1) wrapped->SendError(e);
        throw;
    }
}

void TQZSession::OnChannelDatagram(const IQZTCPChannelDatagramPtr& datagram) {
    TQZSessionDatagramEvent handler;
    {
        std::lock_guard<std::mutex> guard(m_handlersLock);
        handler = m_handlers.OnDatagram;
    }
    if (handler) handler(std::make_shared<TQZDatagram>(GetSessionWrapper(), datagram));
}

IQZDataPtr TQZSession::Connect(const IQZDataPtr& userRequest) {
    try {
        // On an inbound connection the peer dials the session's socket, and the thread that
        // receives it runs the reader in RunInbound. So no reader is started on this path. Errors
        // still pass through the catch below, which disconnects the session.
        if (m_login->Connection()->GetDirection() == dtInbound) return CallbackRequest(userRequest);
        IQZDataPtr userResponse = OpenOutbound(userRequest);
        IQZTCPPtr bundle = CurrentBundle();
        // A disconnect on another thread may have taken the bundle between the end of the
        // handshake and this line. Without the check StartReader would be called on null.
        if (!bundle) RaiseQZCommConnectFailed(m_login->Connection()->GetPeerHostInfo().Address);
        auto self = shared_from_this();
        // The reader is handed its bundle: when the session is disconnected before the thread runs, the
        // reader still signals its start and reads the (cut) socket to its end, so neither this wait nor the
        // stop's wait for the reader's notice of the end runs to its limit.
        bundle->StartReader(m_name, [self, bundle] { self->ReaderProc(bundle); });
        return userResponse;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        // The type of the exception separates a cancelled wait from a failed one. Once the bundle
        // is swapped out here, the Disconnect below finds none to stop, but it still notifies and
        // removes the session from the login.
        if (IsMainThread() && dynamic_cast<const EQZUserCancelled*>(&e)) {
            // The socket's close drains the peer's last packets for up to 1.5 s: a wait for the server that
            // the operator has just left. The bundle is closed on a counted thread of its own (which also
            // ends the opening still reading it); the session itself is disconnected here, without it, so
            // that neither this nor the release of its last handle waits.
            IQZTCPPtr bundle;
            {
                std::lock_guard<std::mutex> guard(m_bundleLock);
                bundle.swap(m_bundle);
            }
            if (bundle) {
                TQZCommThread closer(m_login->Connection()->Owner()->Registry(), m_name + " closing",
                                     [bundle] { StopBundle(bundle); });
                closer.Detach();
            }
        }
        try {
            Disconnect();
        } catch (const std::exception& e2) {
            DebugPrintProcException(e2);
        }
        throw;
    }
}

IQZDataPtr TQZSession::OpenOutbound(const IQZDataPtr& userRequest) {
    // Threads other than the main one, and programs without a server waiter, can simply block in
    // the handshake.
    if (!IsMainThread() || !HasServerWaiter()) return DoConnect(false, userRequest);
    // The handshake reads its socket with plain time-outs, so on the UI thread it runs on a thread of its own
    // while the window keeps painting and the operator may cancel. The thread counts among the registry's
    // threads, so a stop of the communication waits for an opening that was left running.
    struct TOpening {
        std::mutex Lock;
        std::condition_variable Ended;
        bool Done = false;
        bool Cancelled = false;
        IQZDataPtr Response;
        std::exception_ptr Error;
    };
    // Shared with the worker, because after a cancel this function returns while the handshake may
    // still be running. On the stack the state would be gone when the worker wrote its result.
    auto opening = std::make_shared<TOpening>();
    auto self = shared_from_this();
    TQZCommThread worker(m_login->Connection()->Owner()->Registry(), m_name + " opening",
                         [self, opening, userRequest] {
                             IQZDataPtr response;
                             std::exception_ptr error;
                             try {
                                 // The false leaves the disconnect after a failure to Connect on
                                 // the waiting thread, which does it when the error is rethrown
                                 // there. OnDisconnect is then called on the thread that asked for
                                 // the session.
                                 response = self->DoConnect(false, userRequest, false);
                             } catch (...) {
                                 error = std::current_exception();
                             }
                             bool cancelled;
                             {
                                 std::lock_guard<std::mutex> guard(opening->Lock);
                                 opening->Response = response;
                                 opening->Error = error;
                                 opening->Done = true;
                                 // Done is set and Cancelled read under one lock, and the waiting
                                 // side does the reverse. So one of the two sees the other: if the
                                 // cancel comes first, the worker reads true and disconnects what
                                 // it opened; if the worker ends first, the waiter reads Done and
                                 // Connect's catch does the disconnecting.
                                 cancelled = opening->Cancelled;
                             }
                             opening->Ended.notify_all();
                             // The operator left the wait: a late answer opens nothing. (A failed
                             // handshake is disconnected by the waiting thread, or was when it was
                             // cancelled.)
                             if (cancelled && !error) self->Disconnect();
                         });
    TQZServerWait wait;
    wait.What = m_sessionKey.empty() ? std::string("Session") : m_sessionKey;
    // The handshake bounds itself (the connect's and each packet's time-out): the step waits for its end.
    wait.Step = [&](uint32_t sliceMs) {
        std::unique_lock<std::mutex> guard(opening->Lock);
        // INFINITE needs its own branch: taken as a number, 4294967295 ms would be a limit of
        // about 49.7 days. The predicate covers a worker that ended before the wait began, whose
        // notification nobody was waiting for.
        if (sliceMs == INFINITE)
            opening->Ended.wait(guard, [&] { return opening->Done; });
        else
            opening->Ended.wait_for(guard, std::chrono::milliseconds(sliceMs), [&] { return opening->Done; });
        return opening->Done ? TQZServerWaitState::Done : TQZServerWaitState::Pending;
    };
    if (WaitForServer(wait) != TQZServerWaitState::Done) {
        // Cancelled (the step never times out). Connect disconnects the session as it passes the error on;
        // a handshake still running disconnects what it opens late.
        bool done;
        {
            std::lock_guard<std::mutex> guard(opening->Lock);
            done = opening->Done;
            opening->Cancelled = true;
        }
        if (!done) worker.Detach();
        throw EQZUserCancelled(kQZUserCancelledText);
    }
    std::lock_guard<std::mutex> guard(opening->Lock);
    // The worker's exception keeps its type across the threads, so Connect and its callers see the
    // same errors as when DoConnect runs directly.
    if (opening->Error) std::rethrow_exception(opening->Error);
    return opening->Response;
}

// Dials the peer and goes through the handshake in a fixed order: versions and host check, the
// type "Session", the identity, then the result. With callback false the peer answers and its
// UserResponse is returned; with callback true the peer sends a go-ahead, this side replies with
// the result, and null is returned. The caller must start the reader afterwards.
IQZDataPtr TQZSession::DoConnect(bool callback, const IQZDataPtr& userRequest, bool disconnectOnFailure) {
    const TQZHostInfo expected = m_login->Connection()->GetPeerHostInfo();
    const std::string& host = expected.Address.IP;
    const int32_t port = expected.Address.TCPPort;
    auto bundle = std::make_shared<TQZTCP>(dtOutbound, m_login->Connection()->Owner()->Registry());
    {
        // Published before the connect, so that a disconnect during the handshake finds a bundle
        // to stop. This function goes on with its own copy, which stays valid if m_bundle is
        // emptied meanwhile.
        std::lock_guard<std::mutex> guard(m_bundleLock);
        m_bundle = bundle;
    }
    m_login->AddSession(shared_from_this());
    try {
        if (port < 1) RaiseQZCommConnectFailed(host, port);
        TQZTCPSocketPtr socket;
        try {
            socket = TQZTCPSocket::Connect(host, port, kConnectTimeoutMsSession);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            RaiseQZCommConnectFailed(expected.Address);
        }
        auto tcp = std::make_shared<TQZTCPClientConnection>(socket, nullptr);
        tcp->SetPacketReadTimeout(m_login->Connection()->Owner()->PacketReadTimeout());
        bundle->SetConnection(tcp);

        IQZDataPtr hello = CreateQZData();
        hello->SetInteger("CommunicationVersion", Version());
        SendTreePacket(tcp, hello);
        IQZDataPtr reply = ReadTreePacket(tcp, kHandshakeTimeoutSec);
        m_version = reply->GetInteger("CommunicationVersion", Version());
        const TGUID received = reply->GetGUIDOrNull("HostID");
        // The host must be the one the login's connection already talks to. The check has to stay
        // ahead of the identity packet, which carries the password: another host answering at this
        // address must not receive it.
        if (!(received == expected.HostID))
            RaiseQZCommInvalidRemoteHost(host, port, received, expected.HostID);

        IQZDataPtr type = CreateQZData();
        type->SetString("Type", "Session");
        SendTreePacket(tcp, type);
        IQZDataPtr identity = CreateQZData();
        identity->SetGUID("HostID", m_login->Connection()->Owner()->GetHostID());
        identity->SetGUID("ConnectionID", m_login->Connection()->GetConnectionID());
        identity->SetGUID("LoginID", m_login->LoginID());
        identity->SetGUID("SessionID", m_sessionID);
        identity->SetString("SessionKey", m_sessionKey);
        // A callback carries no user request, because that already travelled in the
        // "CallbackSession" request that led to this dial.
        if (callback)
            identity->SetBoolean("Callback", true);
        else if (userRequest)
            identity->SetQZData("UserRequest", userRequest);
        identity->SetGUID("UserID", m_userID);
        identity->SetString("Password", m_password);
        SendTreePacket(tcp, identity);

        IQZDataPtr userResponse;
        if (!callback) {
            IQZDataPtr answer = ReadTreePacket(tcp, kHandshakeTimeoutSec);
            // A missing "Result" counts as a refusal, with an empty reason if none was sent.
            if (!answer->GetBoolean("Result", false)) {
                const std::string reason = answer->GetString("Reason", "");
                DebugPrintFmt("Error in TQZSession.DoConnect(False): %s", {reason});
                RaiseQZCommConnectFailedWithReason(expected.Address, reason);
            }
            userResponse = answer->GetQZData("UserResponse");
        } else {
            IQZDataPtr result = CreateQZData();
            try {
                ReadTreePacket(tcp, kQZNoTimeLimit); // the peer's go-ahead
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
                // The peer is told the reason if the socket still allows it. A failure to send is
                // only logged, so that the throw below passes on the read's error, which is the
                // cause.
                try {
                    result->SetBoolean("Result", false);
                    result->SetString("Reason", e.what());
                    SendTreePacket(tcp, result);
                } catch (const std::exception& e2) {
                    DebugPrintProcException(e2);
                }
                throw;
            }
            result->SetBoolean("Result", true);
            SendTreePacket(tcp, result);
        }
        // The handshake packets were read straight from the socket, so the channel comes last.
        // From here IsConnected is true and requests can be sent, but answers are read only once
        // the reader runs.
        bundle->SetChannel(MakeChannel(tcp));
        return userResponse;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        try {
            if (disconnectOnFailure) Disconnect();
        } catch (const std::exception& e2) {
            DebugPrintProcException(e2);
        }
        // Errors of the QZException family pass through with their type and text. Others, such as
        // those of the standard library, become a connect failure that names the peer's address.
        if (dynamic_cast<const QZException*>(&e)) throw;
        RaiseQZCommConnectFailed(expected.Address);
    }
}

IQZDataPtr TQZSession::CallbackRequest(const IQZDataPtr& userRequest) {
    auto callback = std::make_shared<TQZCallbackSession>();
    callback->Session = shared_from_this();
    // Registered before the request goes out: the peer dials first and answers after its
    // handshake, so the new socket arrives while SendRequest is still waiting. Registered later,
    // it would find no pending callback to match.
    m_login->AddPendingCallback(callback);
    try {
        IQZDataPtr request = CreateQZData();
        request->SetGUID("LoginID", m_login->LoginID());
        request->SetGUID("SessionID", m_sessionID);
        request->SetString("SessionKey", m_sessionKey);
        request->SetGUID("UserID", m_userID);
        request->SetString("Password", m_password);
        if (userRequest) request->SetQZData("UserRequest", userRequest);
        const TQZNetworkAddress address = m_login->Connection()->GetPeerHostInfo().Address;
        IQZDataPtr answer =
            m_login->Connection()->SendRequest("CallbackSession", request, kQZInfiniteTimeout);
        if (!answer->GetBoolean("Result", false)) RaiseQZCommConnectFailed(address);
        // The answer says that the peer's side is ready; the event says so for this side. The
        // 30000 ms limit starts after the answer, so the peer's dialling does not use it up.
        // Failed is read after the event has been signalled.
        if (callback->Event->WaitFor(30000) != wrSignaled || callback->Failed)
            RaiseQZCommConnectFailed(address);
        m_login->RemovePendingCallback(callback);
        // Drops the callback's reference to the session, since the callback itself may still be
        // held elsewhere and would keep the session alive with it.
        callback->Session.reset();
        return answer->GetQZData("UserResponse");
    } catch (...) {
        m_login->RemovePendingCallback(callback);
        callback->Session.reset();
        throw;
    }
}

// Takes over a socket the peer opened and returns when the session has ended, because the calling
// thread becomes its reader. Bundle and channel are in place before the answer is sent, so the
// session can already be used when the peer learns of its success. If that send fails, the
// exception leaves before the session is added to the login.
void TQZSession::RunInbound(const IQZTCPConnectionPtr& tcp, int32_t version, const IQZDataPtr& userResponse) {
    auto bundle = std::make_shared<TQZTCP>(dtInbound, m_login->Connection()->Owner()->Registry());
    m_version = version;
    bundle->SetConnection(tcp);
    bundle->SetChannel(MakeChannel(tcp));
    bundle->AdoptCurrentThreadAsReader();
    {
        std::lock_guard<std::mutex> guard(m_bundleLock);
        m_bundle = bundle;
    }
    IQZDataPtr answer = CreateQZData();
    answer->SetBoolean("Result", true);
    // An outbound session arrives here when the peer dialled back for it. Its user response comes
    // to CallbackRequest with the "CallbackSession" answer, so this packet carries one for inbound
    // sessions only.
    if (m_direction == sdtInbound && userResponse) answer->SetQZData("UserResponse", userResponse);
    SendTreePacket(tcp, answer);
    m_login->AddSession(shared_from_this());
    m_disconnected->ResetEvent();
    ReaderProc(bundle);
    m_disconnected->SetEvent();
}

// Runs on the session's reader thread until the socket ends, then disconnects. Self keeps the
// session alive throughout, even if the users' handles go meanwhile. A null bundle means that the
// session was disconnected before the reader began, which leaves just the Disconnect to do.
void TQZSession::ReaderProc(const IQZTCPPtr& bundle) {
    auto self = shared_from_this();
    if (bundle) {
        bundle->SignalReaderStarted();
        m_keepAliveCounter = std::make_shared<TQZAsyncMethodCounter>(INFINITE);
        m_keepAliveQueue = m_login->Connection()->Owner()->TimerQueue();
        ScheduleKeepAlive();
        if (auto channel = bundle->GetChannel()) channel->RunReader();
        // The timer's task is bound to the bare this, not to a shared_ptr, so it has to be
        // cancelled while self still holds the session.
        if (m_keepAliveQueue)
            m_keepAliveQueue->CancelMethod(DelayedProcMethod<&TQZSession::KeepAliveTask>(this));
        m_keepAliveCounter->WaitFor(0);
    }
    Disconnect();
}

// Schedules a single run; KeepAliveTask calls this again after each send, which makes the chain.
// The chain ends by itself when the bundle has been taken or the socket is no longer connected.
void TQZSession::ScheduleKeepAlive() {
    IQZTCPPtr bundle = CurrentBundle();
    IQZTCPConnectionPtr tcp = bundle ? bundle->GetConnection() : nullptr;
    if (!tcp || !tcp->IsConnected() || !m_keepAliveQueue) return;
    m_keepAliveQueue->ScheduleMethod(KeepAliveDelay(), DelayedProcMethod<&TQZSession::KeepAliveTask>(this),
                                     m_keepAliveCounter, true);
}

// A sent packet and a lost connection both lead to ScheduleKeepAlive, which checks the socket. A
// time-out means the peer no longer takes data, so the session is disconnected from here. Other
// errors end the keep-alives but leave the session open for its reader to judge.
void TQZSession::KeepAliveTask() {
    try {
        IQZTCPPtr bundle = CurrentBundle();
        auto channel = bundle ? bundle->GetChannel() : nullptr;
        if (!channel) return;
        channel->SendKeepAlive();
        ++m_keepAlives;
    } catch (const EQZCommNotConnected&) {
        // Rescheduled: the next run finds the socket ended and stops.
    } catch (const EQZCommTimeout& e) {
        DebugPrintProcException(e);
        Disconnect();
        return;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return;
    }
    ScheduleKeepAlive();
}

IQZDataPtr TQZSession::SendRequestAsUser(const TGUID& userID, const std::string& command,
                                         const IQZDataPtr& data, int32_t timeout) {
    IQZTCPPtr bundle = CurrentBundle();
    auto channel = bundle ? bundle->GetChannel() : nullptr;
    if (!channel) RaiseQZCommNotConnected();
    // Zero stands for the session's own time-out and a negative value for no limit. With Timeout()
    // at 30, a timeout of 0 waits 30 s, 10 waits 10 s and -1 waits without end. The sign is tested
    // after the replacement, so a negative session time-out also means no limit.
    if (timeout == 0) timeout = Timeout();
    const uint32_t wait = timeout < 0 ? kQZInfiniteTimeout : uint32_t(timeout);
    return channel->SendRequest(command, SessionBody(userID, data), wait);
}

void TQZSession::SendDatagramAsUser(const TGUID& userID, const std::string& command, const IQZDataPtr& data) {
    IQZTCPPtr bundle = CurrentBundle();
    auto channel = bundle ? bundle->GetChannel() : nullptr;
    if (!channel) RaiseQZCommNotConnected();
    channel->SendDatagram(command, SessionBody(userID, data));
}

// Takes the handle out under the lock but calls DoDisconnect after releasing it, because
// OnDisconnect may lead back into code that takes m_wrapperLock. The local reference keeps the
// handle alive for the handler. Repeated calls are harmless: later ones find neither a handle nor
// a bundle.
void TQZSession::Disconnect() {
    IQZSessionPtr wrapper;
    {
        std::lock_guard<std::mutex> guard(m_wrapperLock);
        wrapper = m_wrapper.lock();
        m_wrapper.reset();
    }
    DoDisconnect(std::move(wrapper));
}

// Runs inside the destructor of the owning handle, when m_wrapper has already expired. Disconnect
// would find no handle then and skip the notification, hence the temporary one.
void TQZSession::LastHandleReleased() {
    // The dying handle cannot be handed out: OnDisconnect gets a handle of its own that ends nothing.
    DoDisconnect(std::make_shared<TQZSession_>(shared_from_this(), false));
}

// May run several times and on several threads, for instance from the reader and from a user at
// once. The swap gives the bundle to one caller. StopBundle is called outside the lock because it
// can wait for the reader, whose own Disconnect needs m_bundleLock.
void TQZSession::DoDisconnect(IQZSessionPtr wrapper) {
    IQZTCPPtr bundle;
    {
        std::lock_guard<std::mutex> guard(m_bundleLock);
        bundle.swap(m_bundle);
    }
    StopBundle(bundle);
    // The order of the tests matters: without a handle m_notified stays false, so a Disconnect
    // that comes while the last handle is being destroyed leaves the notification to
    // LastHandleReleased.
    if (wrapper && !m_notified.exchange(true)) {
        TQZSessionDisconnectEvent handler;
        {
            std::lock_guard<std::mutex> guard(m_handlersLock);
            handler = m_handlers.OnDisconnect;
        }
        try {
            if (handler) handler(wrapper);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        // Handler and owner event have a try block each, so a failing handler keeps neither the
        // owner from hearing of the end nor the login from removing the session.
        try {
            m_login->Connection()->Owner()->DoSessionRemoveEvent(shared_from_this());
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    m_login->RemoveSession(this);
}

IQZDataPtr TQZSession::GetDebugInfo() {
    IQZDataPtr info = CreateQZData();
    info->SetGUID("SessionID", m_sessionID);
    info->SetInteger("Version", Version());
    info->SetGUID("UserID", m_userID);
    info->SetString("Key", m_sessionKey);
    info->SetEnum("Direction", TypeInfo_TQZCommSessionDirection, m_direction);
    info->SetBoolean("Connected", IsConnected());
    info->SetInteger("TimeoutInSeconds", Timeout());
    // The count is a snapshot that other threads may change at once, and it includes the reference
    // of the handle through which the call came.
    info->SetInteger("TQZSession.RefCount", int32_t(weak_from_this().use_count()));
    info->SetQZData("Login", m_login->GetDebugInfo());
    return info;
}

// ---------------------------------------------------------------------------------------------------------
// Session creation on a login

IQZSessionPtr TQZLogin::CreateSession(const std::string& sessionKey, const std::string& threadName,
                                      const IQZDataPtr& userRequest, const TQZSessionHandlers& handlers,
                                      IQZDataPtr* userResponse) {
    // The test is on the login's direction, not the connection's. An outbound login over an
    // inbound connection passes, and Connect then takes the CallbackRequest path.
    if (m_direction == dtInbound)
        throw EQZCommunication("TQZLogin.CreateSession: Cannot create session on inbound login.");
    return CreateSessionAs(GetUserID(), m_password, sessionKey, threadName, userRequest, handlers,
                           userResponse);
}

IQZSessionPtr TQZLogin::CreateSimpleSession(const std::string& sessionKey, const std::string& threadName,
                                            const TQZSessionHandlers& handlers) {
    return CreateSession(sessionKey, threadName, nullptr, handlers, nullptr);
}

IQZSessionPtr TQZLogin::CreateSessionAs(const TGUID& userID, const std::string& password,
                                        const std::string& sessionKey, const std::string& threadName,
                                        const IQZDataPtr& userRequest, const TQZSessionHandlers& handlers,
                                        IQZDataPtr* userResponse) {
    DebugPrintFmt("TQZLogin.CreateSessionAs: Key: %s; UserID: %s", {sessionKey, GUIDToName(userID)});
    auto session = std::make_shared<TQZSession>(shared_from_this(), CreateNewGUID(), sdtOutbound, userID,
                                                password, sessionKey, threadName);
    // Handlers and handle come before Connect, which starts the reader: a request arriving at once
    // would otherwise go unanswered or reach its handler without a session. If Connect throws, its
    // Disconnect finds this handle, so OnDisconnect is called for a failed opening too. The caller
    // must keep the returned handle, because its release ends the session.
    session->SetHandlers(handlers);
    IQZSessionPtr wrapper = session->CreateWrapper();
    IQZDataPtr response = session->Connect(userRequest);
    if (userResponse) *userResponse = response;
    return wrapper;
}

// ---------------------------------------------------------------------------------------------------------
// A peer's "CallbackSession" request over the connection.

void TQZConnection::OnCallbackSessionRequest(const IQZTCPChannelRequestPtr& request) {
    const IQZDataPtr data = request->GetData();
    const TGUID loginID = data->GetGUIDOrNull("LoginID");
    const std::string sessionKey = data->GetString("SessionKey", "");
    const TGUID sessionID = data->GetGUIDOrNull("SessionID");
    const TGUID userID = data->GetGUIDOrNull("UserID");
    const std::string password = data->GetString("Password", "");
    const IQZDataPtr userRequest = data->GetQZData("UserRequest");
    TQZLoginPtr login = FindLogin(loginID);
    // An unknown login or a null user is refused before a session object exists and before the
    // session-add event is raised, so there is nothing to undo.
    if (!login) {
        DebugPrintFmt("Invalid LoginID (%s)", {GUIDToName(loginID)});
        RaiseQZCommLoginFailed(GUIDToName(userID));
    }
    if (IsNullGUID(userID)) {
        DebugPrint("Invalid UserID");
        RaiseQZCommLoginFailed(GUIDToName(userID));
    }
    auto session = std::make_shared<TQZSession>(login, sessionID, sdtInbound, userID, password, sessionKey,
                                                "TQZSession " + sessionKey);
    IQZDataPtr userResponse;
    TQZSessionHandlers handlers;
    try {
        // The event chooses the handlers and may fill userResponse. False means that nobody took
        // the session; the exception thrown for it is caught just below and gets the same prefix
        // as an error from the event itself.
        if (!m_owner->DoSessionAddEvent(session, userRequest, userResponse, handlers))
            throw EQZCommunication(Format("Session handler not assigned for %s", {sessionKey}));
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        throw EQZCommunication(std::string("Error in session event: ") + e.what());
    }
    session->SetHandlers(handlers);
    // The thread below holds this handle until the reader ends, so the session lives on even if
    // the local handlers keep no handle. It also holds the request, which would count as
    // unanswered if released when this function returns.
    IQZSessionPtr wrapper = session->CreateWrapper();
    // A thread of its own: the handshake, the answer to the request, then the session's reader.
    std::thread([session, wrapper, request, userResponse] {
        SetCurrentThreadName("TQZTCPChannelRequestThread");
        try {
            session->DoConnect(true, nullptr);
            IQZDataPtr answer = CreateQZData();
            answer->SetBoolean("Result", true);
            if (userResponse) answer->SetQZData("UserResponse", userResponse);
            // Sent after the handshake has succeeded, since the peer's CallbackRequest takes this
            // answer as proof that the socket stands. ReaderProc then occupies the thread until
            // the session ends.
            request->SendResponse(answer);
            session->ReaderProc(session->CurrentBundle());
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            try {
                request->SendError(e);
            } catch (const std::exception& e2) {
                DebugPrintProcException(e2);
            }
        }
    }).detach();
}
