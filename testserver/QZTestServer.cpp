#include "testserver/QZTestServer.h"

#include <chrono>

#include "foundation/QZDebugLog.h"

TQZTestServer::TQZTestServer(TQZTestServerOptions options)
    : m_options(std::move(options)), m_comm(std::make_unique<TQZCommunicationSystem>()) {
    m_comm->SetBindingIP(m_options.BindIP);
    m_comm->SetTCPPort(m_options.Port);
    const std::string digest = QZPasswordDigest(m_options.AdminPassword);
    m_comm->OnGetUserID = [](const std::string& loginName) {
        return loginName == kQZTestServerAdminLogin ? kQZTestServerAdminUserID : GUID_NULL;
    };
    m_comm->OnCheckPassword = [digest](const TGUID& userID, const std::string& password) {
        return userID == kQZTestServerAdminUserID && password == digest;
    };
    m_comm->OnInboundRequest = [this](const TQZConnectionPtr& connection, const IQZTCPChannelRequestPtr& request) {
        return OnInboundRequest(connection, request);
    };
    m_comm->OnInboundConnection = [this](const TQZHostInfo&) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_refuseReason.empty()) throw EQZCommunication(m_refuseReason);
    };
}

TQZTestServer::~TQZTestServer() {
    Stop();
    m_comm.reset();
}

void TQZTestServer::Start() { m_comm->Start(); }

void TQZTestServer::Stop() {
    {
        // Kept requests hold their sockets' objects, which the listener waits for.
        std::lock_guard<std::mutex> guard(m_lock);
        m_dropped.clear();
    }
    try {
        m_comm->Stop();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    std::vector<std::thread> delayed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        delayed.swap(m_delayed);
    }
    for (auto& t : delayed) t.join();
}

int32_t TQZTestServer::Port() { return m_comm->IsActive() ? m_comm->GetTCPPort() : 0; }

void TQZTestServer::SetDropAnswers(std::set<std::string> commands) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_drop = std::move(commands);
}

void TQZTestServer::SetRefuseHandshake(std::string reason) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_refuseReason = std::move(reason);
}

void TQZTestServer::CutConnections() { m_comm->Registry()->CloseAllConnections(); }

int32_t TQZTestServer::RequestCount(const std::string& command) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_counts.find(command);
    return it == m_counts.end() ? 0 : it->second;
}

IQZDataPtr TQZTestServer::SendToClient(const std::string& command, const IQZDataPtr& data, uint32_t timeoutSec) {
    for (const auto& connection : m_comm->GetConnections())
        if (connection->GetCategory() == ccDynamic && connection->IsConnected())
            return connection->SendRequest(command, data, timeoutSec);
    RaiseQZCommNotConnected();
}

bool TQZTestServer::OnInboundRequest(const TQZConnectionPtr& connection, const IQZTCPChannelRequestPtr& request) {
    const std::string command = request->GetCommand();
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_counts[command];
    if (m_drop.count(command)) {
        m_dropped.push_back(request);
        return true;
    }
    const int32_t delay = m_delayMs.load();
    if (delay <= 0) return false;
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
