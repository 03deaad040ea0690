/*
 * Runs a TQZCommunicationSystem as a server whose misbehaviour tests can switch on. The
 * constructor installs hooks, so a connection passes the handshake hook, each request passes
 * OnInboundRequest, and calls on a "SiteManager" session arrive in ServeComponentCall, which looks
 * up a registered procedure or session command and answers with its result. The knobs and tables
 * are guarded by m_lock, and registered handlers are copied out and run without it. Requests left
 * unanswered are kept in lists until they are answered or Stop releases them. Threads for delayed
 * and trickled answers collect in m_delayed, and Stop joins them.
 */
#include "testserver/QZTestServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "comm/QZTCPChannel.h"
#include "comm/QZTCPConnection.h"
#include "foundation/QZDebugLog.h"
#include "testserver/QZTestCameras.h"

namespace {

// The unknown requests seen and their lock are never destroyed: a program ending through exit() runs the
// statics' destructors while a session thread of the server may still record a request.
std::mutex& UnknownLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<std::string>& Unknown() {
    static auto* unknown = new std::vector<std::string>;
    return *unknown;
}

// The connection commands the communication classes serve themselves.
bool IsConnectionCommand(const std::string& command) {
    // A command outside this list is only recorded as unknown by OnInboundRequest; it still goes
    // through the knobs and the normal processing.
    return command == "Noop" || command == "Login" || command == "Logout" || command == "CallbackSession";
}

} // namespace

// Hands the text back so that a caller can record it and throw it in one expression, as
// ServeComponentCall does. The lock covers only the list, not the output to stderr.
std::string QZTestUnknownRequest(const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(UnknownLock());
        Unknown().push_back(text);
    }
    std::fprintf(stderr, "qz-testserver: %s\n", text.c_str());
    std::fflush(stderr);
    return text;
}

// Returns a copy made under the lock, so the caller can walk it while session threads add further
// entries.
std::vector<std::string> QZTestUnknownRequests() {
    std::lock_guard<std::mutex> guard(UnknownLock());
    return Unknown();
}

TQZTestServer::TQZTestServer(TQZTestServerOptions options)
    : m_options(std::move(options)), m_comm(std::make_unique<TQZCommunicationSystem>()) {
    m_comm->SetBindingIP(m_options.BindIP);
    m_comm->SetTCPPort(m_options.Port);
    // A null HostID leaves the hook unset instead of answering with a null ID.
    if (!IsNullGUID(m_options.HostID)) {
        const TGUID hostID = m_options.HostID;
        m_comm->OnGetHostID = [hostID] { return hostID; };
    }
    // The digest is computed once and captured by value. The password check compares it with what
    // the client sends, so a client has to send the digest and not the plain password.
    const std::string digest = QZPasswordDigest(m_options.AdminPassword);
    m_comm->OnGetUserID = [](const std::string& loginName) {
        return loginName == kQZTestServerAdminLogin ? kQZTestServerAdminUserID : GUID_NULL;
    };
    m_comm->OnCheckPassword = [digest](const TGUID& userID, const std::string& password) {
        return userID == kQZTestServerAdminUserID && password == digest;
    };
    m_comm->OnInboundRequest = [this](const TQZConnectionPtr& connection,
                                      const IQZTCPChannelRequestPtr& request) {
        return OnInboundRequest(connection, request);
    };
    m_comm->RegisterSessionEvents(
        "SiteManager",
        [this](const std::shared_ptr<TQZSession>& session, const IQZDataPtr&, TQZSessionHandlers& handlers) {
            return OnSiteManagerSession(session, handlers);
        },
        nullptr);
    // Echo returns the very tree it was given; a call without "Data" gets an empty tree back,
    // because ServeComponentCall puts one in its place.
    RegisterProcedure("SiteManager", "Echo", [](const IQZDataPtr& data) { return data; });
    // Throwing here is what refuses the connection, with the reason as the error text. An empty
    // reason lets every connection through.
    m_comm->OnInboundConnection = [this](const TQZHostInfo&) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_refuseReason.empty()) throw EQZCommunication(m_refuseReason);
    };
}

// The hooks capture this and use m_lock and the tables, so the communication system is released
// here, before the implicit destruction of the members begins.
TQZTestServer::~TQZTestServer() {
    Stop();
    m_comm.reset();
}

void TQZTestServer::Start() {
    // Cleared before listening starts; after an earlier Stop the flag would still be set and would
    // end each trickled answer at once.
    m_stopping = false;
    m_comm->Start();
}

// The order matters: the flag ends the trickle loops, the kept requests are released, the listener
// stops, and the threads are joined last. A delayed answer does not look at the flag, so the join
// can last as long as its remaining delay.
void TQZTestServer::Stop() {
    m_stopping = true;
    {
        // Kept requests hold their sockets' objects, which the listener waits for.
        std::lock_guard<std::mutex> guard(m_lock);
        m_dropped.clear();
        m_droppedCalls.clear();
        m_unansweredCalls.clear();
    }
    // A failure is logged and not passed on, because the threads below must still be joined and
    // the destructor calls this method too.
    try {
        m_comm->Stop();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    std::vector<std::thread> delayed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Swapped out so that the join runs without m_lock; a thread whose request reaches a
        // handler that takes the lock could otherwise never finish.
        delayed.swap(m_delayed);
    }
    for (auto& t : delayed)
        t.join();
}

int32_t TQZTestServer::Port() {
    return m_comm->IsActive() ? m_comm->GetTCPPort() : 0;
}

// Replaces the whole set and affects later requests only; those already held stay held.
void TQZTestServer::SetDropAnswers(std::set<std::string> commands) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_drop = std::move(commands);
}

void TQZTestServer::SetTrickleAnswers(std::set<std::string> commands, int32_t intervalMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_trickle = std::move(commands);
    m_trickleIntervalMs = intervalMs;
}

void TQZTestServer::SetRefuseHandshake(std::string reason) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_refuseReason = std::move(reason);
}

void TQZTestServer::CutConnections() {
    m_comm->Registry()->CloseAllConnections();
}

// Counts arrivals, so requests that were dropped, trickled or refused are included. A command
// never seen gives 0.
int32_t TQZTestServer::RequestCount(const std::string& command) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_counts.find(command);
    return it == m_counts.end() ? 0 : it->second;
}

// Uses the first connected dynamic connection. An error from its SendRequest goes to the caller;
// no other connection is tried.
IQZDataPtr TQZTestServer::SendToClient(const std::string& command, const IQZDataPtr& data,
                                       uint32_t timeoutSec) {
    for (const auto& connection : m_comm->GetConnections())
        if (connection->GetCategory() == ccDynamic && connection->IsConnected())
            return connection->SendRequest(command, data, timeoutSec);
    RaiseQZCommNotConnected();
}

// Returns true when the request has been taken over here and false to leave it to the normal
// processing. The first matching knob wins: failed login, drop, trickle, then delay.
bool TQZTestServer::OnInboundRequest(const TQZConnectionPtr& connection,
                                     const IQZTCPChannelRequestPtr& request) {
    const std::string command = request->GetCommand();
    if (!IsConnectionCommand(command)) QZTestUnknownRequest(Format("Unknown command (%s)", {command}));
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_counts[command];
    if (command == "Login" && m_loginResultFalse) {
        IQZDataPtr answer = CreateQZData();
        answer->SetBoolean("Result", false);
        request->SendResponse(answer);
        return true;
    }
    if (m_drop.count(command)) {
        m_dropped.push_back(request);
        return true;
    }
    if (m_trickle.count(command)) {
        m_dropped.push_back(request);
        const auto channel = request->GetChannel();
        // Without a channel there is no socket to write to, so the request just stays held, like a
        // dropped one.
        if (!channel) return true;
        m_delayed.emplace_back(
            [this, socket = channel->Connection()->Socket(), interval = m_trickleIntervalMs] {
                // A data packet header: the type byte, then the length in four bytes, lowest
                // first. It announces the largest packet, so the client keeps waiting for bytes
                // that arrive one at a time.
                std::vector<uint8_t> start = {kQZPacketData, uint8_t(kQZMaxPacketSize),
                                              uint8_t(kQZMaxPacketSize >> 8), uint8_t(kQZMaxPacketSize >> 16),
                                              uint8_t(kQZMaxPacketSize >> 24)};
                // Ten payload bytes go out with the header, which is why the loop below starts
                // counting at 10.
                start.resize(start.size() + 10, 0x5A);
                try {
                    socket->Write(start);
                    for (uint32_t sent = 10; sent < kQZMaxPacketSize && !m_stopping; ++sent) {
                        // Sleeps in slices of at most 10 ms so that Stop is noticed quickly. An
                        // interval of 25 sleeps 10, 10 and 5; an interval of 0 does not sleep at
                        // all.
                        for (int32_t slept = 0; slept < interval && !m_stopping; slept += 10)
                            std::this_thread::sleep_for(
                                std::chrono::milliseconds(std::min<int32_t>(10, interval - slept)));
                        const uint8_t byte = 0x5A;
                        socket->Write(std::span<const uint8_t>(&byte, 1));
                    }
                } catch (const ESocketError&) {
                    // The client cut the socket: what this knob is for.
                }
            });
        return true;
    }
    const int32_t delay = m_delayMs.load();
    if (delay <= 0) return false;
    // The wait runs on its own thread, which holds its own copies of connection and request
    // because the parameters end with this call. An exception must become an error answer here, as
    // nothing above the thread would catch it.
    m_delayed.emplace_back([connection, request, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        try {
            connection->ProcessRequest(request);
        } catch (const std::exception& e) {
            request->SendError(e);
        }
    });
    return true;
}

// A second registration under the same pair replaces the first, so a test can fetch a procedure
// with RegisteredProcedure, wrap it and register it again.
void TQZTestServer::RegisterProcedure(const std::string& componentID, const std::string& procName,
                                      TQZTestProcedure procedure) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_procedures[{componentID, procName}] = std::move(procedure);
}

// Gives an empty procedure for an unknown pair; test it before calling.
TQZTestProcedure TQZTestServer::RegisteredProcedure(const std::string& componentID,
                                                    const std::string& procName) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_procedures.find({componentID, procName});
    return found == m_procedures.end() ? TQZTestProcedure() : found->second;
}

// Looked at only when a session opens, so sessions already open carry on.
void TQZTestServer::SetRefuseSessions(std::string reason) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_refuseSessions = std::move(reason);
}

// Takes bare procedure names, which match in any component; "*" holds every procedure call.
void TQZTestServer::SetDropProcedures(std::set<std::string> procNames) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_dropProcedures = std::move(procNames);
}

// The list is swapped out first, so each call is answered once and sending happens without the
// lock. A failed send is logged and the remaining calls still get their empty answer.
void TQZTestServer::AnswerDroppedCalls() {
    std::vector<IQZRequestPtr> calls;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        calls.swap(m_unansweredCalls);
    }
    for (const IQZRequestPtr& call : calls) {
        try {
            call->SendResponse(CreateQZData());
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

// Takes only the names; the requests themselves stay held for AnswerDroppedCalls.
std::vector<std::string> TQZTestServer::TakeHeldCalls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_heldCalls, {});
}

void TQZTestServer::SetShortLengthProcedures(std::set<std::string> procNames) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_shortLengthProcedures = std::move(procNames);
}

// Entries name component and procedure, as in "SiteManager.Echo", unlike the sets for dropped and
// short-length procedures.
void TQZTestServer::SetUnknownProcedures(std::set<std::string> calls) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_unknownProcedures = std::move(calls);
}

// The key is the bare name, so procedures of the same name in two components are added together,
// and session commands share the same counters.
int32_t TQZTestServer::CallCount(const std::string& procName) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_calls.find(procName);
    return it == m_calls.end() ? 0 : it->second;
}

// Disconnects the sockets beneath the sessions and leaves the session objects alone. It works on a
// copy of the list, so m_lock is free while sockets close.
void TQZTestServer::CutSessions() {
    std::vector<std::weak_ptr<TQZSession>> sessions;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        sessions = m_sessions;
    }
    for (const auto& weak : sessions)
        if (auto session = weak.lock())
            if (IQZTCPPtr bundle = session->CurrentBundle())
                if (IQZTCPConnectionPtr tcp = bundle->GetConnection()) tcp->Socket()->Disconnect();
}

IQZDataPtr TQZTestServer::SendToClientSession(const std::string& command, const IQZDataPtr& data,
                                              int32_t timeoutSec) {
    std::vector<std::weak_ptr<TQZSession>> sessions;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        sessions = m_sessions;
    }
    // Newest first: a session the client has just released may not have seen its socket end yet.
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it)
        if (auto session = it->lock())
            if (session->IsConnected())
                return session->SendRequestAsUser(session->UserID(), command, data, timeoutSec);
    RaiseQZCommNotConnected();
}

IQZDataPtr TQZTestServer::OnSiteManagerSession(const std::shared_ptr<TQZSession>& session,
                                               TQZSessionHandlers& handlers) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_refuseSessions.empty()) throw EQZCommunication(m_refuseSessions);
    // Sessions are held weakly, so ended ones are swept out here. New ones go to the end, an order
    // SendToClientSession relies on to find the newest.
    std::erase_if(m_sessions, [](const std::weak_ptr<TQZSession>& s) { return s.expired(); });
    m_sessions.push_back(session);
    handlers.OnRequest = [this](const IQZRequestPtr& request) { OnComponentCall(request); };
    return nullptr;
}

// Serves commands other than "CallRegisteredProc" and "CallRegisteredProcLocal"; those two always
// go to the procedure table.
void TQZTestServer::RegisterSessionCommand(const std::string& command, TQZTestProcedure procedure) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessionCommands[command] = std::move(procedure);
}

void TQZTestServer::OnComponentCall(const IQZRequestPtr& request) {
    ServeComponentCall(request);
}

void TQZTestServer::ServeComponentCall(const IQZRequestPtr& request) {
    const std::string command = request->GetCommand();
    if (command != "CallRegisteredProc" && command != "CallRegisteredProcLocal") {
        // Copied under the lock and called after its release: m_lock is not recursive, so a
        // handler that calls back into the server would otherwise block itself.
        TQZTestProcedure handler;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_calls[command];
            auto it = m_sessionCommands.find(command);
            if (it != m_sessionCommands.end()) handler = it->second;
        }
        if (!handler) throw EQZCommunication(QZTestUnknownRequest(Format("Unknown command (%s)", {command})));
        IQZDataPtr data = request->GetData();
        request->SendResponse(handler(data ? data : CreateQZData()));
        return;
    }
    const IQZDataPtr call = request->GetData();
    const std::string componentID = call->GetString("ComponentID", "");
    const std::string procName = call->GetString("ProcName", "");
    TQZTestProcedure procedure;
    bool shortLength = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Counted before any knob applies, so CallCount includes refused, held and unregistered
        // calls.
        ++m_calls[procName];
        // Checked ahead of the drop set, so a procedure in both is refused. This refusal is staged
        // and therefore not recorded among the unknown requests.
        if (m_unknownProcedures.count(componentID + "." + procName))
            throw EQZCommunication("Unknown command (" + componentID + "." + procName + ").");
        if (m_dropProcedures.count(procName) || m_dropProcedures.count("*")) {
            m_unansweredCalls.push_back(request);
            m_heldCalls.push_back(procName);
            return;
        }
        auto it = m_procedures.find({componentID, procName});
        if (it != m_procedures.end()) procedure = it->second;
        // Read under the lock with the rest; the procedure still runs normally and only the
        // sending of its result changes.
        shortLength = m_shortLengthProcedures.count(procName) != 0;
    }
    if (!procedure)
        throw EQZCommunication(
            QZTestUnknownRequest(Format("Unknown procedure %s.%s", {componentID, procName})));
    IQZDataPtr data = call->GetQZData("Data");
    IQZDataPtr result = procedure(data ? data : CreateQZData());
    // A caller that offers "ZLib" in "__Compressions" gets the answer deflated (once: a procedure may have
    // compressed it already).
    if (shortLength) {
        SendShortLengthAnswer(request, result ? result : CreateQZData());
        return;
    }
    if (result && !result->Exists("__Compression")) result = CompressTestAnswer(data, result);
    request->SendResponse(result);
}

void TQZTestServer::SendShortLengthAnswer(const IQZRequestPtr& request, const IQZDataPtr& result) {
    // The answer is written past the channel, on the session's socket: the channel writes only whole trees.
    const IQZDataPtr channelInfo = request->GetDebugInfo()->GetQZData("TCPChannelDatagram");
    // The answer must carry the ID of the request it belongs to; the debug data supplies it, with
    // 0 when it is absent.
    const uint32_t msgID = channelInfo ? uint32_t(channelInfo->GetInteger("MsgID", 0)) : 0;
    const IQZSessionPtr session = request->GetSession();
    const IQZTCPPtr bundle =
        session && session->GetObject() ? session->GetObject()->CurrentBundle() : nullptr;
    const IQZTCPConnectionPtr connection = bundle ? bundle->GetConnection() : nullptr;
    if (!connection) return;
    TBytes tree = result->SaveToBytes();
    // type, name length, name, then the item's 32-bit length
    if (tree.size() >= 2) {
        // With a four-character name the length starts at 2 + 4 = 6 and fills bytes 6 to 9, so the
        // tree needs at least 10 bytes. A shorter tree is sent unchanged.
        const size_t at = 2 + size_t(tree[1]);
        if (tree.size() >= at + 4) {
            uint32_t length = uint32_t(tree[at]) | uint32_t(tree[at + 1]) << 8 |
                              uint32_t(tree[at + 2]) << 16 | uint32_t(tree[at + 3]) << 24;
            // Declares three bytes fewer than really follow: 300 becomes 297, stored as 29 01 00
            // 00 in hex. Lengths below 3 become 0, since the unsigned subtraction would wrap to a
            // huge value.
            length = length >= 3 ? length - 3 : 0;
            for (int i = 0; i < 4; ++i)
                tree[at + size_t(i)] = uint8_t(length >> (8 * i));
        }
    }
    // The message is the response kind, the message ID in four bytes, lowest first, and then the
    // altered tree.
    std::vector<uint8_t> message = {uint8_t(mkResponse), uint8_t(msgID), uint8_t(msgID >> 8),
                                    uint8_t(msgID >> 16), uint8_t(msgID >> 24)};
    message.insert(message.end(), tree.begin(), tree.end());
    {
        // Kept, so that it is never answered a second time.
        std::lock_guard<std::mutex> guard(m_lock);
        m_droppedCalls.push_back(request);
    }
    connection->Send(message);
}
