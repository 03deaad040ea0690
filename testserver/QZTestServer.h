#pragma once
// The test server: the server side of the wire protocol, for integration tests and for running the client
// locally. One synthetic server is one communication system with its own HostID and listener (bound to
// loopback only), serving the user "admin" with a password given at start, plus fault knobs: drop or delay
// answers, cut every socket, refuse handshakes with a reason, and requests sent to the connected client.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/QZCommunication.h"
#include "comm/QZSession.h"

// The password of "admin" when none is given: for local use only.
inline constexpr const char* kQZTestServerDefaultPassword = "admin";
inline constexpr const char* kQZTestServerAdminLogin = "admin";
// {7E57AD31-0000-4000-8000-000000000001}
inline constexpr TGUID kQZTestServerAdminUserID{0x7E57AD31, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

struct TQZTestServerOptions {
    std::string BindIP = "127.0.0.1";
    int32_t Port = TQZCommunicationSystem::kDefaultTCPPort; // 0: any free port
    std::string AdminPassword = kQZTestServerDefaultPassword;
    // The HostID the server presents (null: a new one for every server made). A server started again with
    // the HostID it had is the same host to the clients that met it before.
    TGUID HostID;
};

// A request that no component of the test server serves (an unknown procedure, session command or
// connection command): the line "qz-testserver: " + text goes to stderr and the text is kept, so that a test,
// or a walk of the client through its pages, finds every request the test server lacks. Returns the text, for
// the error the request is answered with.
std::string QZTestUnknownRequest(const std::string& text);
// Every text reported so far in this process, oldest first.
std::vector<std::string> QZTestUnknownRequests();

// A procedure of a synthetic server component: the call's Data in, the result out (raise to answer with an
// error).
using TQZTestProcedure = std::function<IQZDataPtr(const IQZDataPtr& data)>;

class TQZTestServer {
  public:
    explicit TQZTestServer(TQZTestServerOptions options = {});
    ~TQZTestServer();

    void Start();
    void Stop();
    // The port listened on (0 while stopped).
    int32_t Port();
    TGUID HostID() { return m_comm->GetHostID(); }
    TQZCommunicationSystem& Comm() { return *m_comm; }

    // Knobs. Inbound requests on connections whose command is listed are kept and never answered.
    void SetDropAnswers(std::set<std::string> commands);
    // Every inbound request on connections is answered this much later (from another thread).
    void SetAnswerDelayMs(int32_t ms) { m_delayMs = ms; }
    // Inbound requests on connections whose command is listed are answered by a packet that never ends: a
    // header announcing the largest packet, ten bytes of it, then one byte every intervalMs while the socket
    // lasts (a hostile or broken peer that keeps the client's reader busy).
    void SetTrickleAnswers(std::set<std::string> commands, int32_t intervalMs);
    // Handshakes are refused with this reason (empty: accepted).
    void SetRefuseHandshake(std::string reason);
    // Cuts every socket this server reads.
    void CutConnections();
    // Sends a request to the client over the first connected inbound connection.
    IQZDataPtr SendToClient(const std::string& command, const IQZDataPtr& data, uint32_t timeoutSec);
    // How many inbound connection requests with that command arrived.
    int32_t RequestCount(const std::string& command);

    // "SiteManager" sessions: component calls ("CallRegisteredProc", "CallRegisteredProcLocal") go to the
    // procedure registered for (ComponentID, ProcName). ("SiteManager", "Echo") answers its Data.
    void RegisterProcedure(const std::string& componentID, const std::string& procName,
                           TQZTestProcedure procedure);
    // The procedure registered for (ComponentID, ProcName), empty when none: a component that answers part of
    // a procedure hands the rest to the one it replaces.
    TQZTestProcedure RegisteredProcedure(const std::string& componentID, const std::string& procName);
    // Sessions are refused with this reason (empty: accepted).
    void SetRefuseSessions(std::string reason);
    // Component calls of these procedure names ("*": every component call) are kept and never answered.
    void SetDropProcedures(std::set<std::string> procNames);
    // Answers every kept call now with an empty tree, as a server that answers late does; a caller that gave
    // up on the call meanwhile must drop the answer.
    void AnswerDroppedCalls();
    // The procedure names of the component calls kept unanswered since the last take, in the order they came
    // (each call once, also when it was answered since): what a test checks the client waited for.
    std::vector<std::string> TakeHeldCalls();
    // Component calls of these procedure names are answered with a tree whose first length field is three
    // bytes short, as a faulty server writes it: the client cannot read the answer.
    void SetShortLengthProcedures(std::set<std::string> procNames);
    // Component calls named "<ComponentID>.<ProcName>" in this set are answered with the error
    // "Unknown command (<ComponentID>.<ProcName>).", as a server without that procedure answers it.
    void SetUnknownProcedures(std::set<std::string> calls);
    // "Login" is answered {Result = false} instead of being checked.
    void SetLoginResultFalse(bool on) { m_loginResultFalse = on; }
    // Ends the socket of every session; connections stay.
    void CutSessions();
    // Sends a request to the client over the first live session.
    IQZDataPtr SendToClientSession(const std::string& command, const IQZDataPtr& data, int32_t timeoutSec);
    int32_t CallCount(const std::string& procName);
    // Other requests on "SiteManager" sessions ("ClientJoinRequest" ...) go to the procedure registered for
    // the command.
    void RegisterSessionCommand(const std::string& command, TQZTestProcedure procedure);

  private:
    bool OnInboundRequest(const TQZConnectionPtr& connection, const IQZTCPChannelRequestPtr& request);
    IQZDataPtr OnSiteManagerSession(const std::shared_ptr<TQZSession>& session, TQZSessionHandlers& handlers);
    void OnComponentCall(const IQZRequestPtr& request);
    void ServeComponentCall(const IQZRequestPtr& request);
    void SendShortLengthAnswer(const IQZRequestPtr& request, const IQZDataPtr& result);

    TQZTestServerOptions m_options;
    std::unique_ptr<TQZCommunicationSystem> m_comm;
    std::mutex m_lock;
    std::set<std::string> m_drop;
    std::vector<IQZTCPChannelRequestPtr> m_dropped;
    std::string m_refuseReason;
    std::map<std::string, int32_t> m_counts;
    std::atomic<int32_t> m_delayMs{0};
    std::vector<std::thread> m_delayed;
    std::set<std::string> m_trickle;
    int32_t m_trickleIntervalMs = 1000;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_loginResultFalse{false};
    std::string m_refuseSessions;
    std::set<std::string> m_dropProcedures;
    std::set<std::string> m_shortLengthProcedures;
    std::set<std::string> m_unknownProcedures;
    std::vector<IQZRequestPtr> m_droppedCalls;
    // Component calls kept unanswered (SetDropProcedures) until AnswerDroppedCalls.
    std::vector<IQZRequestPtr> m_unansweredCalls;
    std::vector<std::string> m_heldCalls;
    std::map<std::pair<std::string, std::string>, TQZTestProcedure> m_procedures;
    std::map<std::string, int32_t> m_calls;
    std::map<std::string, TQZTestProcedure> m_sessionCommands;
    std::vector<std::weak_ptr<TQZSession>> m_sessions;
};
