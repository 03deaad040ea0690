/*
 * Brings the TCP link to a peer up and down and carries requests and logins over it. DoConnect on
 * the client and RunInbound on the server each fill a new bundle with socket, channel and reader;
 * both lead to ReaderProc, which reads until the link ends and then calls DoDisconnect. Status
 * changes are made under m_stateLock, and m_settled wakes callers of BeginUse once a change is
 * over. Requests from the peer pass through OnRequest to ProcessRequest, which may create an
 * inbound TQZLogin. A login sends through its connection and, when it ends, ends its sessions
 * before it leaves the connection's list.
 */
#include "comm/QZConnection.h"

#include <algorithm>
#include <random>

#include "comm/QZCommunication.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZTimerQueue.h"

namespace {

// The names stand in the order of the enum's values, which count from 0: csConnected is 3, and so
// is the index of its name. A value added to the enum needs its name at the same place here.
constexpr std::string_view kConnectionStatusNames[] = {"csDisconnected", "csConnecting",   "csAuthentication",
                                                       "csConnected",    "csReconnecting", "csDisconnecting"};
constexpr std::string_view kConnectionCategoryNames[] = {"ccStatic", "ccDynamic"};
constexpr std::string_view kLoginStatusNames[] = {"lsDisconnected", "lsAuthentication", "lsLoggedOn",
                                                  "lsLoggingOut"};
constexpr std::string_view kCommDirectionNames[] = {"dtDisconnected", "dtInbound", "dtOutbound"};

constexpr int kConnectTimeoutMs = 5000;

// Each thread draws from a generator of its own, seeded once.
uint32_t RandomBelow(uint32_t bound) {
    thread_local std::mt19937 generator{std::random_device{}()};
    // The distribution includes both ends, hence bound - 1: a bound of 10000 gives 0 to 9999. The
    // bound must be at least 1, since 0 - 1 wraps to the largest uint32_t.
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(generator);
}

} // namespace

const TQZEnumTypeInfo TypeInfo_TQZConnectionStatus{"TQZConnectionStatus", kConnectionStatusNames};
const TQZEnumTypeInfo TypeInfo_TQZConnectionCategory{"TQZConnectionCategory", kConnectionCategoryNames};
const TQZEnumTypeInfo TypeInfo_TQZLoginStatus{"TQZLoginStatus", kLoginStatusNames};
const TQZEnumTypeInfo TypeInfo_TQZCommDirection{"TQZCommDirection", kCommDirectionNames};

std::string QZPasswordDigest(const std::string& password) {
    return TQZRMD160::Hash(password);
}

// ---------------------------------------------------------------------------------------------------------
// Connection

TQZConnection::TQZConnection(TQZCommunication* owner, const TQZHostInfo& peer)
    : m_owner(owner), m_connectionID(CreateNewGUID()), m_version(QZCommVersion(1, 0)), m_peer(peer),
      m_category(ccStatic), m_settled(TQZInterfacedEvent::Create(true, true)) {}

TQZConnection::TQZConnection(TQZCommunication* owner, const TQZHostInfo& peer, const TGUID& connectionID)
    : m_owner(owner), m_connectionID(connectionID), m_version(QZCommVersion(1, 0)), m_peer(peer),
      m_category(ccDynamic), m_settled(TQZInterfacedEvent::Create(true, false)) {}

TQZConnection::~TQZConnection() {
    // Nothing reads the socket any more (a reader holds the connection), so the bundle closes at once.
    IQZTCPPtr bundle;
    {
        // The bundle is taken out under the lock but stopped after it, so m_bundleLock is not held
        // while the socket closes.
        std::lock_guard<std::mutex> guard(m_bundleLock);
        bundle.swap(m_bundle);
    }
    StopBundle(bundle);
    std::lock_guard<std::mutex> guard(m_loginsLock);
    m_logins.clear();
}

TQZHostInfo TQZConnection::GetPeerHostInfo() {
    std::lock_guard<std::mutex> guard(m_peerLock);
    return m_peer;
}

TQZCommDirection TQZConnection::GetDirection() {
    IQZTCPPtr bundle = CurrentBundle();
    return bundle ? bundle->Direction() : dtDisconnected;
}

IQZTCPPtr TQZConnection::CurrentBundle() {
    std::lock_guard<std::mutex> guard(m_bundleLock);
    // Returns a shared pointer of its own, so the caller's bundle stays alive even if the
    // connection replaces or clears it meanwhile.
    return m_bundle;
}

void TQZConnection::SetCurrentBundle(IQZTCPPtr bundle) {
    // Declared outside the locked block so that a last reference to the old bundle is released
    // after m_bundleLock, not under it.
    IQZTCPPtr old;
    {
        std::lock_guard<std::mutex> guard(m_bundleLock);
        old = std::exchange(m_bundle, std::move(bundle));
    }
}

int32_t TQZConnection::UseCount() {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    return m_useCount;
}

void TQZConnection::SetStatus(TQZConnectionStatus status) {
    // The exchange makes the test and the change one step, so setting the status it already has
    // raises no event. Callers hold m_stateLock; it is recursive, so an event that leads to
    // Disconnect on the same thread gets through, and the status may have moved on when this
    // returns.
    if (m_status.exchange(status) == status) return;
    m_owner->DoConnectionEvent(shared_from_this(), ceStatusChanged, status);
}

// Tells whether an attempt is still the current one. The status alone is not enough: after a
// disconnect and a new attempt it could read csConnecting again, but with another bundle.
void TQZConnection::CheckAttempt(TQZConnectionStatus expected, const IQZTCPPtr& bundle,
                                 const TQZNetworkAddress& address) {
    if (GetStatus() != expected || CurrentBundle() != bundle) RaiseQZCommConnectFailed(address);
}

std::shared_ptr<TQZTCPChannel> TQZConnection::MakeChannel(const IQZTCPConnectionPtr& tcp) {
    // The connection holds the bundle, the bundle the channel, and the channel this handler. A
    // strong pointer here would close that circle and keep the connection alive for good. A
    // request that comes after the connection has gone is dropped.
    std::weak_ptr<TQZConnection> weak = weak_from_this();
    return std::make_shared<TQZTCPChannel>(
        tcp,
        [weak](const IQZTCPChannelRequestPtr& request) {
            if (auto self = weak.lock()) self->OnRequest(request);
        },
        [](const IQZTCPChannelDatagramPtr&) {}, m_owner->Registry());
}

// Works in three steps: claim the state with a new bundle, open the socket and shake hands, then
// take m_stateLock again to go to csConnected and start the reader. The handshake reads run
// without the lock, so the attempt can be ended from outside; CheckAttempt detects that. A failure
// inside the try block tears the bundle down before it reaches the caller.
void TQZConnection::DoConnect() {
    if (m_category == ccDynamic)
        throw EQZCommunication("TQZConnection.DoConnect: Connect cannot be called on an inbound connection.");
    IQZTCPPtr bundle;
    TQZHostInfo peer;
    {
        std::lock_guard<std::recursive_mutex> guard(m_stateLock);
        // Refuses a second attempt while one runs or the link is up. BeginUse relies on this
        // exception type to see that another thread is already connecting.
        if (GetStatus() != csDisconnected) RaiseQZCommAlreadyConnected();
        peer = GetPeerHostInfo();
        bundle = std::make_shared<TQZTCP>(dtOutbound, m_owner->Registry());
        SetCurrentBundle(bundle);
        // m_settled is reset while the status is on its way and set when it rests at csConnected
        // or csDisconnected. Resetting it before the status changes keeps a waiter from slipping
        // through in between.
        m_settled->ResetEvent();
        SetStatus(csConnecting);
        CheckAttempt(csConnecting, bundle, peer.Address);
    }
    const std::string& host = peer.Address.IP;
    const int32_t port = peer.Address.TCPPort;
    try {
        TQZTCPSocketPtr socket;
        {
            std::lock_guard<std::recursive_mutex> guard(m_stateLock);
            CheckAttempt(csConnecting, bundle, peer.Address);
            if (port < 1) RaiseQZCommConnectFailed(host, port);
            try {
                DebugPrintFmt("TQZConnection.DoConnect: Address: %s:%d", {host, port});
                socket = TQZTCPSocket::Connect(host, port, kConnectTimeoutMs);
                SetStatus(csAuthentication);
                CheckAttempt(csAuthentication, bundle, peer.Address);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
                // The bundle has not been given the socket yet, so its teardown could not close
                // it; that has to happen here.
                if (socket) socket->Disconnect();
                RaiseQZCommConnectFailed(peer.Address);
            }
        }
        std::weak_ptr<TQZConnection> weak = weak_from_this();
        // The bundle holds this TCP connection, so its callback must not hold the TQZConnection
        // strongly either.
        auto tcp = std::make_shared<TQZTCPClientConnection>(socket, [weak](const IQZTCPConnectionPtr&) {
            if (auto self = weak.lock()) self->OnSocketLost();
        });
        tcp->SetPacketReadTimeout(m_owner->PacketReadTimeout());
        bundle->SetConnection(tcp);

        // The client speaks first with its version; the server answers with its own version and
        // its HostID. If the answer names no version, the present one stays.
        IQZDataPtr hello = CreateQZData();
        hello->SetInteger("CommunicationVersion", GetVersion());
        SendTreePacket(tcp, hello);
        IQZDataPtr reply = ReadTreePacket(tcp, kQZNoTimeLimit);
        m_version = reply->GetInteger("CommunicationVersion", GetVersion());
        const TGUID received = reply->GetGUIDOrNull("HostID");
        // With an expected HostID, a different answer ends the attempt. With a null one the answer
        // is stored, so a later connect of this object compares against it.
        if (!(received == peer.HostID)) {
            if (!IsNullGUID(peer.HostID)) RaiseQZCommInvalidRemoteHost(host, port, received, peer.HostID);
            std::lock_guard<std::mutex> guard(m_peerLock);
            m_peer.HostID = received; // the first server met is the one expected from now on
        }

        IQZDataPtr type = CreateQZData();
        type->SetString("Type", "Connection");
        SendTreePacket(tcp, type);
        IQZDataPtr identity = CreateQZData();
        identity->SetGUID("HostID", m_owner->GetHostID());
        // The ID is made once in the constructor, so this object shows the server the same
        // ConnectionID each time it connects.
        identity->SetGUID("ConnectionID", m_connectionID);
        SendTreePacket(tcp, identity);
        IQZDataPtr answer = ReadTreePacket(tcp, kQZNoTimeLimit);
        if (!answer->GetBoolean("Result", false)) {
            DebugPrintFmt("Error in TQZConnection.DoConnect: %s.", {answer->GetString("Reason", "")});
            RaiseQZCommConnectFailed(host, port);
        }

        std::lock_guard<std::recursive_mutex> guard(m_stateLock);
        // The lock was free during the handshake, so a Disconnect or a lost socket may have
        // changed the state by now.
        CheckAttempt(csAuthentication, bundle, peer.Address);
        // The channel must be in place before csConnected is visible, because SendRequest looks
        // for it as soon as it sees that status.
        bundle->SetChannel(MakeChannel(tcp));
        SetStatus(csConnected);
        // The status event may itself have ended the connection. Then no reader starts and
        // m_settled stays reset until DoDisconnect sets it.
        if (GetStatus() == csConnected && CurrentBundle() == bundle) {
            m_settled->SetEvent();
            // The reader thread holds the connection strongly, so the destructor cannot run while
            // that thread still reads.
            auto self = shared_from_this();
            bundle->StartReader(Format("TQZConnection (%s:%d)", {host, port}),
                                [self, bundle] { self->ReaderProc(bundle); });
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        {
            std::lock_guard<std::recursive_mutex> guard(m_stateLock);
            // Tears down just this attempt's bundle; if another has taken its place, that one is
            // left alone. DoDisconnect takes m_stateLock again, which the recursive mutex allows.
            if (CurrentBundle() == bundle) {
                try {
                    DoDisconnect(bundle);
                } catch (const std::exception& e2) {
                    DebugPrintProcException(e2);
                }
            }
        }
        // The library's own exceptions go on with their type, which BeginUse tests; others are
        // turned into a connect failure.
        if (dynamic_cast<const QZException*>(&e)) throw;
        RaiseQZCommConnectFailed(peer.Address);
    }
}

// Runs for the whole life of a link, on a started thread for an outbound connection and on the
// caller's thread for an inbound one. RunReader returns when reading ends, and the cleanup below
// follows.
void TQZConnection::ReaderProc(const IQZTCPPtr& bundle) {
    bundle->SignalReaderStarted();
    {
        std::lock_guard<std::recursive_mutex> guard(m_stateLock);
        m_noopCounter = std::make_shared<TQZAsyncMethodCounter>(INFINITE);
        m_noopQueue = m_owner->TimerQueue();
    }
    ScheduleNoop();
    if (auto channel = bundle->GetChannel()) channel->RunReader();
    // The task was scheduled with a plain this, so it must leave the queue before the reader lets
    // go of the connection.
    if (m_noopQueue) m_noopQueue->CancelMethod(DelayedProcMethod<&TQZConnection::NoopTask>(this));
    m_noopCounter->WaitFor(0);
    DoDisconnect(bundle);
}

void TQZConnection::ScheduleNoop() {
    if (GetStatus() != csConnected || !m_noopQueue) return;
    // The delay is drawn anew each time, from 55000 to 64999, so connections opened together do
    // not keep sending at the same moment.
    m_noopQueue->ScheduleMethod(55000 + RandomBelow(10000), DelayedProcMethod<&TQZConnection::NoopTask>(this),
                                m_noopCounter, true);
}

// Sends one "Noop" and schedules the next after the answer, so two never overlap. A remote error
// still proves that the peer is there and the chain goes on; no answer within 30 seconds
// disconnects; other failures end the chain.
void TQZConnection::NoopTask() {
    if (GetStatus() != csConnected) return;
    try {
        SendRequest("Noop", nullptr, 30);
    } catch (const EQZRemoteQZException&) {
        // An error answer is still an answer.
    } catch (const EQZRemoteException&) {
    } catch (const EQZCommTimeout& e) {
        DebugPrintProcException(e);
        Disconnect();
        return;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return;
    }
    ScheduleNoop();
}

// Only marks the state, so that new requests are refused. The teardown is left to ReaderProc or,
// during the handshake, to the error path of DoConnect.
void TQZConnection::OnSocketLost() {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    const TQZConnectionStatus status = GetStatus();
    if (status == csDisconnected || status == csDisconnecting) return;
    m_settled->ResetEvent();
    SetStatus(csDisconnecting);
}

void TQZConnection::Disconnect() {
    try {
        std::lock_guard<std::recursive_mutex> guard(m_stateLock);
        const TQZConnectionStatus status = GetStatus();
        if (status == csDisconnected || status == csDisconnecting) return;
        m_settled->ResetEvent();
        SetStatus(csDisconnecting);
        // The bundle goes along with the job, so a teardown that runs late still knows which link
        // it was meant for.
        m_owner->QueueDisconnect(shared_from_this(), CurrentBundle());
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// May be reached twice for one bundle, from the queued disconnect and from ReaderProc. The first
// to finish clears the current bundle; the second then finds a different one and leaves the status
// alone.
void TQZConnection::DoDisconnect(const IQZTCPPtr& bundle) {
    if (bundle) {
        std::lock_guard<std::recursive_mutex> guard(m_stateLock);
        const TQZConnectionStatus status = GetStatus();
        if (CurrentBundle() == bundle && status != csDisconnected && status != csDisconnecting) {
            m_settled->ResetEvent();
            SetStatus(csDisconnecting);
        }
    }
    // GetLogins returns a copy, which the loop needs because Logout removes the login from the
    // list. When this bundle is the current one the status is already csDisconnecting, so Logout
    // sends no request over the dying link.
    for (const TQZLoginPtr& login : GetLogins()) {
        try {
            DebugPrint("Logout as " + login->GetLoginName());
            login->Logout();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    StopBundle(bundle);
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    if (CurrentBundle() == bundle) {
        SetStatus(csDisconnected);
        SetCurrentBundle(nullptr);
        // Set last: a woken BeginUse reads the status without the lock and must find
        // csDisconnected to start a new connect.
        m_settled->SetEvent();
    }
}

// Counts the user before connecting, so that another user's EndUse in the meantime does not bring
// the count to 0 and close the link. Each successful call needs one EndUse; a failed call has
// already taken its count back.
void TQZConnection::BeginUse() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_stateLock);
        ++m_useCount;
    }
    try {
        // The result of the wait is not used; the status read afterwards decides.
        m_settled->WaitFor(20000);
        if (GetStatus() == csDisconnected) {
            try {
                DoConnect();
            } catch (const std::exception& e) {
                // Another thread may have started the same handshake: its end is awaited.
                if (dynamic_cast<const EQZCommAlreadyConnected*>(&e)) m_settled->WaitFor(20000);
                // Say threads A and B both see csDisconnected. A connects, B gets
                // EQZCommAlreadyConnected, waits for A to finish, finds csConnected and returns as
                // if it had connected itself.
                if (GetStatus() != csConnected) throw;
                DebugPrintProcException(e);
            }
        } else if (GetStatus() != csConnected) {
            RaiseQZCommConnectFailed(GetPeerHostInfo().Address);
        }
    } catch (...) {
        EndUse();
        throw;
    }
}

void TQZConnection::EndUse() {
    int32_t count;
    {
        std::lock_guard<std::recursive_mutex> guard(m_stateLock);
        count = --m_useCount;
    }
    DebugPrintFmt("TQZConnection.EndUse: UseCount = %d", {count});
    // Going from 2 users to 1 leaves the link up; going from 1 to 0 closes it.
    if (count == 0) Disconnect();
}

// The client makes up the LoginID, and both sides know the login by it afterwards. If DoLogin
// throws, the login has already been taken out of the connection's list.
IQZLoginPtr TQZConnection::Login(const std::string& loginName, const std::string& password) {
    auto login =
        std::make_shared<TQZLogin>(shared_from_this(), CreateNewGUID(), dtOutbound, loginName, password);
    login->DoLogin();
    return login;
}

IQZLoginPtr TQZConnection::LoginWithCredentials(const TQZCredentials& credentials) {
    return Login(credentials.LoginName, credentials.Password);
}

IQZDataPtr TQZConnection::SendRequest(const std::string& command, const IQZDataPtr& data, uint32_t timeout) {
    std::shared_ptr<TQZTCPChannel> channel;
    {
        // The lock covers the choice of the channel but not the wait for the answer, so other
        // requests and a Disconnect can go on meanwhile. The shared pointer keeps the channel
        // alive until then.
        std::lock_guard<std::recursive_mutex> guard(m_stateLock);
        if (GetStatus() != csConnected) RaiseQZCommNotConnected();
        IQZTCPPtr bundle = CurrentBundle();
        channel = bundle ? bundle->GetChannel() : nullptr;
    }
    if (!channel) RaiseQZCommNotConnected();
    return channel->SendRequest(command, data, timeout);
}

std::vector<TQZLoginPtr> TQZConnection::GetLogins() {
    std::lock_guard<std::mutex> guard(m_loginsLock);
    return m_logins;
}

TQZLoginPtr TQZConnection::FindLogin(const TGUID& loginID) {
    if (IsNullGUID(loginID)) return nullptr;
    std::lock_guard<std::mutex> guard(m_loginsLock);
    for (const auto& login : m_logins)
        if (login->LoginID() == loginID) return login;
    return nullptr;
}

void TQZConnection::AddLogin(const TQZLoginPtr& login) {
    {
        std::lock_guard<std::mutex> guard(m_loginsLock);
        // From here list and login hold each other, as a login has a strong pointer to its
        // connection. RemoveLogin breaks this circle; without it neither would be freed.
        m_logins.push_back(login);
    }
    // Raised after m_loginsLock is released, because that mutex is not recursive and a handler may
    // ask for the logins.
    m_owner->DoLoginEvent(login, ceAdded, login->GetStatus());
}

void TQZConnection::RemoveLogin(const TQZLoginPtr& login) {
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_loginsLock);
        auto it = std::find(m_logins.begin(), m_logins.end(), login);
        if (it != m_logins.end()) {
            m_logins.erase(it);
            found = true;
        }
    }
    // A second removal of the same login finds nothing and raises no event.
    if (found) m_owner->DoLoginEvent(login, ceRemoved, login->GetStatus());
}

IQZDataPtr TQZConnection::GetDebugInfo() {
    IQZDataPtr info = CreateQZData();
    const TQZHostInfo peer = GetPeerHostInfo();
    info->SetGUID("ConnectionID", m_connectionID);
    info->SetInteger("Version", GetVersion());
    info->SetGUID("PeerHostID", peer.HostID);
    info->SetString("PeerHostAddress", NetworkAddressToString(peer.Address));
    info->SetEnum("Status", TypeInfo_TQZConnectionStatus, GetStatus());
    info->SetEnum("Category", TypeInfo_TQZConnectionCategory, m_category);
    info->SetInteger("FRefCount", int32_t(weak_from_this().use_count()));
    return info;
}

void TQZConnection::OnRequest(const IQZTCPChannelRequestPtr& request) {
    // A hook that returns true has taken the request over; it can still be handed to
    // ProcessRequest later.
    if (m_owner->OnInboundRequest && m_owner->OnInboundRequest(shared_from_this(), request)) return;
    ProcessRequest(request);
}

void TQZConnection::ProcessRequest(const IQZTCPChannelRequestPtr& request) {
    const std::string command = request->GetCommand();
    if (command != "Noop") DebugPrint("TQZConnection.OnRequest command: " + command);
    if (command == "Noop") {
        // An empty answer is enough, since NoopTask on the other side does not look at the data.
        request->SendResponse(nullptr);
    } else if (command == "Login") {
        OnLoginRequest(request);
    } else if (command == "Logout") {
        // Uses LogoutLocal because the peer already knows; Logout would send a request back to it.
        // A LoginID that is not found also gets a true result, so logging out twice does no harm.
        if (TQZLoginPtr login = FindLogin(request->GetData()->GetGUIDOrNull("LoginID"))) login->LogoutLocal();
        IQZDataPtr answer = CreateQZData();
        answer->SetBoolean("Result", true);
        request->SendResponse(answer);
    } else if (command == "CallbackSession") {
        OnCallbackSessionRequest(request);
    } else {
        throw EQZCommunication(Format("TQZConnection.OnRequest: Unknown command (%s)", {command}));
    }
}

// Refuses by exception, so the answer at the end is sent for an accepted login alone. An unknown
// user and a wrong password raise the same error.
void TQZConnection::OnLoginRequest(const IQZTCPChannelRequestPtr& request) {
    const IQZDataPtr data = request->GetData();
    const std::string loginName = data->GetString("LoginName", "");
    const TGUID loginID = data->GetGUIDOrNull("LoginID");
    if (FindLogin(loginID)) RaiseQZCommAlreadyConnected();
    if (loginName.empty()) RaiseQZCommLoginFailed("");
    const TGUID userID = m_owner->GetUserID(loginName);
    if (IsNullGUID(userID)) RaiseQZCommLoginFailed(loginName);
    const std::string password = data->GetString("Password", "");
    if (!m_owner->CheckPassword(userID, password)) RaiseQZCommLoginFailed(loginName);
    auto login = std::make_shared<TQZLogin>(shared_from_this(), loginID, dtInbound, loginName, password);
    // The login is made ready before it joins the list, so its ceAdded event carries lsLoggedOn.
    // In DoLogin the order is the reverse and ceAdded carries lsDisconnected.
    login->SetLoggedOn(userID);
    AddLogin(login);
    IQZDataPtr answer = CreateQZData();
    answer->SetBoolean("Result", true);
    answer->SetGUID("UserID", userID);
    request->SendResponse(answer);
}

void TQZConnection::RunInbound(const IQZTCPConnectionPtr& tcp, int32_t version) {
    auto bundle = std::make_shared<TQZTCP>(dtInbound, m_owner->Registry());
    {
        std::lock_guard<std::recursive_mutex> guard(m_stateLock);
        if (GetStatus() != csDisconnected) RaiseQZCommAlreadyConnected();
        m_version = version;
        bundle->SetConnection(tcp);
        bundle->SetChannel(MakeChannel(tcp));
        bundle->AdoptCurrentThreadAsReader();
        // Connection, channel and reader are set before the bundle becomes current and the status
        // csConnected, so a SendRequest from another thread finds a complete link.
        SetCurrentBundle(bundle);
        std::weak_ptr<TQZConnection> weak = weak_from_this();
        tcp->SetOnDisconnect([weak](const IQZTCPConnectionPtr&) {
            if (auto self = weak.lock()) self->OnSocketLost();
        });
        SetStatus(csConnected);
        m_settled->SetEvent();
    }
    IQZDataPtr answer = CreateQZData();
    answer->SetBoolean("Result", true);
    // This is the answer DoConnect waits for on the client. It goes out once the state is ready,
    // as the client may send requests right after reading it; ReaderProc then picks them up.
    SendTreePacket(tcp, answer);
    ReaderProc(bundle);
}

// ---------------------------------------------------------------------------------------------------------
// Login

TQZLogin::TQZLogin(TQZConnectionPtr connection, const TGUID& loginID, TQZCommDirection direction,
                   std::string loginName, std::string password)
    : m_connection(std::move(connection)), m_loginID(loginID), m_direction(direction),
      m_loginName(std::move(loginName)), m_password(std::move(password)) {}

TQZLogin::~TQZLogin() = default;

TGUID TQZLogin::GetUserID() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_userID;
}

void TQZLogin::SetStatus(TQZLoginStatus status) {
    if (m_status.exchange(status) == status) return;
    m_connection->Owner()->DoLoginEvent(shared_from_this(), ceStatusChanged, status);
}

void TQZLogin::SetLoggedOn(const TGUID& userID) {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Stored before the status changes, so whoever sees lsLoggedOn also gets the right user
        // from GetUserID.
        m_userID = userID;
    }
    SetStatus(lsLoggedOn);
}

void TQZLogin::DoLogin() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (GetStatus() != lsDisconnected) RaiseQZCommAlreadyConnected();
        // Joins the list before the request is sent, so that a DoDisconnect during the wait finds
        // this login and ends it.
        m_connection->AddLogin(shared_from_this());
        SetStatus(lsAuthentication);
    }
    try {
        IQZDataPtr request = CreateQZData();
        request->SetString("LoginName", m_loginName);
        request->SetString("Password", m_password);
        request->SetGUID("LoginID", m_loginID);
        IQZDataPtr answer = m_connection->SendRequest("Login", request, kQZInfiniteTimeout);
        if (!answer->GetBoolean("Result", false))
            RaiseQZCommConnectFailed(m_connection->GetPeerHostInfo().Address);
        SetLoggedOn(answer->GetGUIDOrNull("UserID"));
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        try {
            // Puts everything back after a failure. If the link is still up this also sends
            // "Logout", which the peer accepts even for a login it never made.
            Logout();
        } catch (const std::exception& e2) {
            DebugPrintProcException(e2);
        }
        throw;
    }
}

// Tells the peer if the link is up, then ends the login on this side. A failed request is logged
// and does not stop the local cleanup; a login already at lsDisconnected is left as it is.
void TQZLogin::Logout() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (GetStatus() == lsDisconnected) return;
        SetStatus(lsLoggingOut);
    }
    if (m_connection->GetStatus() == csConnected) {
        try {
            IQZDataPtr request = CreateQZData();
            request->SetGUID("LoginID", m_loginID);
            m_connection->SendRequest("Logout", request, kQZInfiniteTimeout);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    FinishLogout();
}

void TQZLogin::LogoutLocal() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (GetStatus() == lsDisconnected) return;
        SetStatus(lsLoggingOut);
    }
    FinishLogout();
}

void TQZLogin::FinishLogout() {
    // Loops over a copy, so a session can call RemoveSession while it ends without blocking on
    // m_sessionsLock or upsetting the loop.
    for (const TQZLoginSessionPtr& session : GetSessions()) {
        try {
            session->Disconnect();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    std::vector<TQZCallbackSessionPtr> pending;
    {
        std::lock_guard<std::mutex> guard(m_sessionsLock);
        pending.swap(m_pendingCallbacks);
    }
    for (const auto& callback : pending) {
        // Failed is set before the event, so the thread that wakes up reads the final value.
        callback->Failed = true;
        callback->Event->SetEvent();
    }
    SetStatus(lsDisconnected);
    // Comes after the status change, so the ceRemoved event reports lsDisconnected.
    m_connection->RemoveLogin(shared_from_this());
}

void TQZLogin::AddSession(const TQZLoginSessionPtr& session) {
    std::lock_guard<std::mutex> guard(m_sessionsLock);
    // Adding a session that is already listed changes nothing, so one removal is enough.
    if (std::find(m_sessions.begin(), m_sessions.end(), session) == m_sessions.end())
        m_sessions.push_back(session);
}

void TQZLogin::RemoveSession(const TQZLoginSessionBase* session) {
    std::lock_guard<std::mutex> guard(m_sessionsLock);
    std::erase_if(m_sessions, [session](const TQZLoginSessionPtr& s) { return s.get() == session; });
}

std::vector<TQZLoginSessionPtr> TQZLogin::GetSessions() {
    std::lock_guard<std::mutex> guard(m_sessionsLock);
    return m_sessions;
}

void TQZLogin::AddPendingCallback(const TQZCallbackSessionPtr& callback) {
    std::lock_guard<std::mutex> guard(m_sessionsLock);
    m_pendingCallbacks.push_back(callback);
}

void TQZLogin::RemovePendingCallback(const TQZCallbackSessionPtr& callback) {
    std::lock_guard<std::mutex> guard(m_sessionsLock);
    std::erase(m_pendingCallbacks, callback);
}

// Search and removal happen under one lock, so a callback is given out once: either to a caller
// here or to FinishLogout, which marks it failed. Entries without a session are passed over.
TQZCallbackSessionPtr TQZLogin::TakePendingCallback(const TGUID& sessionID) {
    std::lock_guard<std::mutex> guard(m_sessionsLock);
    for (auto it = m_pendingCallbacks.begin(); it != m_pendingCallbacks.end(); ++it) {
        if ((*it)->Session && (*it)->Session->GetSessionID() == sessionID) {
            // Copied first, because erase destroys the list's own pointer and makes the iterator
            // invalid.
            TQZCallbackSessionPtr callback = *it;
            m_pendingCallbacks.erase(it);
            return callback;
        }
    }
    return nullptr;
}

IQZDataPtr TQZLogin::GetDebugInfo() {
    IQZDataPtr info = CreateQZData();
    info->SetGUID("LoginID", m_loginID);
    info->SetEnum("Direction", TypeInfo_TQZCommDirection, m_direction);
    info->SetString("LoginName", m_loginName);
    if (IsLoggedOn()) info->SetGUID("UserID", GetUserID());
    info->SetEnum("Status", TypeInfo_TQZLoginStatus, GetStatus());
    // Asking through the weak pointer adds no owner, so the report does not count itself.
    info->SetInteger("FRefCount", int32_t(weak_from_this().use_count()));
    info->SetQZData("Connection", m_connection->GetDebugInfo());
    return info;
}
