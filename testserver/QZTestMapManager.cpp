#include "testserver/QZTestMapManager.h"

#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"

namespace {

constexpr const char* kMapManagerKey = "MapManager";

IQZDataPtr Vector(double x, double y, double z) {
    IQZDataPtr data = CreateQZData();
    data->SetDouble("X", x);
    data->SetDouble("Y", y);
    data->SetDouble("Z", z);
    return data;
}

} // namespace

TQZTestMapManager::TQZTestMapManager(TQZTestSite& site) : m_site(site), m_servers(size_t(site.ServerCount())) {
    for (int32_t i = 0; i < site.ServerCount(); ++i)
        site.Server(i).Comm().RegisterSessionEvents(
            kMapManagerKey,
            [this, i](const std::shared_ptr<TQZSession>& session, const IQZDataPtr&, TQZSessionHandlers& handlers) {
                return OnSession(i, session, handlers);
            },
            nullptr);
}

TQZTestMapManager::~TQZTestMapManager() {
    for (int32_t i = 0; i < m_site.ServerCount(); ++i)
        m_site.Server(i).Comm().UnregisterSessionEvents(kMapManagerKey);
    // Sessions still open end with the component: their handlers point at it.
    for (int32_t i = 0; i < m_site.ServerCount(); ++i)
        CutSessions(i);
}

std::vector<TQZTestMapManager::TRequest> TQZTestMapManager::Requests() {
    std::lock_guard guard(m_lock);
    return m_requests;
}

std::vector<TQZTestMapManager::TRequest> TQZTestMapManager::Requests(const std::string& command) {
    std::vector<TRequest> found;
    for (TRequest& request : Requests())
        if (request.Command == command) found.push_back(std::move(request));
    return found;
}

void TQZTestMapManager::ClearRequests() {
    std::lock_guard guard(m_lock);
    m_requests.clear();
}

int32_t TQZTestMapManager::SessionCount(int32_t serverIndex, const TGUID& mapID) {
    int32_t count = 0;
    for (const auto& session : MapSessions(serverIndex, mapID))
        if (session->IsConnected()) ++count;
    return count;
}

int32_t TQZTestMapManager::SessionAttempts(int32_t serverIndex) {
    std::lock_guard guard(m_lock);
    return m_servers.at(size_t(serverIndex)).Attempts;
}

void TQZTestMapManager::SetRefuseSessions(int32_t serverIndex, bool refuse) {
    std::lock_guard guard(m_lock);
    m_servers.at(size_t(serverIndex)).Refuse = refuse;
}

void TQZTestMapManager::CutSessions(int32_t serverIndex) {
    std::vector<std::shared_ptr<TQZSession>> sessions;
    {
        std::lock_guard guard(m_lock);
        for (const TSessionPtr& state : m_sessions)
            if (state->Server == serverIndex)
                if (auto session = state->Session.lock()) sessions.push_back(session);
    }
    for (const auto& session : sessions)
        if (IQZTCPPtr bundle = session->CurrentBundle())
            if (IQZTCPConnectionPtr tcp = bundle->GetConnection()) tcp->Socket()->Disconnect();
}

void TQZTestMapManager::SetFailCommand(const std::string& command, bool fail) {
    std::lock_guard guard(m_lock);
    if (fail)
        m_failing.insert(command);
    else
        m_failing.erase(command);
}

std::vector<std::shared_ptr<TQZSession>> TQZTestMapManager::MapSessions(int32_t serverIndex, const TGUID& mapID) {
    std::vector<std::shared_ptr<TQZSession>> sessions;
    std::lock_guard guard(m_lock);
    for (const TSessionPtr& state : m_sessions)
        if (state->Server == serverIndex && state->Created && (IsNullGUID(mapID) || state->MapID == mapID))
            if (auto session = state->Session.lock()) sessions.push_back(session);
    return sessions;
}

int32_t TQZTestMapManager::RaiseEvent(int32_t serverIndex, const std::string& event, const IQZDataPtr& data,
                                      const TGUID& mapID) {
    int32_t sent = 0;
    for (const auto& session : MapSessions(serverIndex, mapID)) {
        if (!session->IsConnected()) continue;
        try {
            session->SendDatagramAsUser(session->UserID(), event, data);
            ++sent;
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    return sent;
}

int32_t TQZTestMapManager::RaiseDetectorData(int32_t serverIndex, const TGUID& detectorID, const IQZDataPtr& data) {
    IQZDataPtr event = CreateQZData();
    event->SetGUID("DetectorID", detectorID);
    event->SetQZData("Data", data ? data : CreateQZData());
    return RaiseEvent(serverIndex, "DetectorData", event);
}

int32_t TQZTestMapManager::RaiseImageChange(int32_t serverIndex,
                                            const std::vector<std::pair<TGUID, std::string>>& hashes) {
    IQZDataPtr event = CreateQZData();
    for (const auto& [itemID, hash] : hashes)
        event->SetNewQZData(GUIDToName(itemID))->SetRawDataFromBuffer("Hash", hash.data(), int32_t(hash.size()));
    return RaiseEvent(serverIndex, "ImageChange", event);
}

int32_t TQZTestMapManager::RaisePTZPosition(int32_t serverIndex, const TGUID& cameraID, bool online, double pan,
                                            double tilt, double zoom) {
    IQZDataPtr event = CreateQZData();
    event->SetGUID("CameraID", cameraID);
    IQZDataPtr position = event->SetNewQZData("Data");
    position->SetBoolean("Online", online);
    position->SetDouble("Pan", pan);
    position->SetDouble("Tilt", tilt);
    position->SetDouble("Zoom", zoom);
    return RaiseEvent(serverIndex, "UpdatePTZPosition", event);
}

IQZDataPtr TQZTestMapManager::OnSession(int32_t server, const std::shared_ptr<TQZSession>& session,
                                        TQZSessionHandlers& handlers) {
    auto state = std::make_shared<TSessionState>();
    {
        std::lock_guard guard(m_lock);
        TServerState& serverState = m_servers.at(size_t(server));
        ++serverState.Attempts;
        if (serverState.Refuse) throw EQZCommunication("Map sessions refused.");
        state->Server = server;
        state->Session = session;
        std::erase_if(m_sessions, [](const TSessionPtr& s) { return s->Session.expired(); });
        m_sessions.push_back(state);
    }
    handlers.OnRequest = [this, state](const IQZRequestPtr& request) { OnRequest(state, request); };
    return nullptr;
}

void TQZTestMapManager::OnRequest(const TSessionPtr& state, const IQZRequestPtr& request) {
    const std::string command = request->GetCommand();
    {
        std::lock_guard guard(m_lock);
        if (m_requests.size() < 100000) m_requests.push_back({state->Server, command, request->GetData()});
    }
    try {
        request->SendResponse(Answer(state, command, request->GetData()));
    } catch (const std::exception& e) {
        try {
            request->SendError(e);
        } catch (const std::exception& sendError) {
            DebugPrintProcException(sendError);
        }
    }
}

IQZDataPtr TQZTestMapManager::Answer(const TSessionPtr& state, const std::string& command, const IQZDataPtr& data) {
    {
        std::lock_guard guard(m_lock);
        if (m_failing.count(command)) throw EQZCommunication(Format("Test failure of %s", {command}));
    }
    if (command == "MapCreateSession") {
        std::lock_guard guard(m_lock);
        state->MapID = data ? data->GetGUIDOrNull("MapID") : TGUID{};
        state->Created = true;
        return CreateQZData();
    }
    if (command == "NodeCommand") {
        IQZDataPtr inner = data && data->Exists("Data") ? data->GetAsQZData("Data") : CreateQZData();
        if (inner->GetString("Command", "") == "CalibratePTZ")
            return inner->Exists("Data") ? inner->GetAsQZData("Data") : CreateQZData();
        return CreateQZData();
    }
    throw EQZCommunication(Format("Unknown session command (%s)", {command}));
}

// ---------------------------------------------------------------------------------------------------------
// Synthetic records

IQZDataPtr TestMapNodeRecord(const std::string& type, const TGUID& id, const std::string& displayName, double x,
                             double z) {
    IQZDataPtr record = CreateQZData();
    IQZDataPtr nodeData = record->SetNewQZData("NodeData");
    nodeData->SetString("Type", type);
    nodeData->SetString("DisplayName", displayName);
    nodeData->SetQZData("Position", Vector(x, 0, z));
    nodeData->SetGUID("ID", id);
    record->SetNewQZData("Nodes");
    return record;
}

IQZDataPtr TestMapCameraRecord(const TGUID& id, const std::string& displayName, const TGUID& siteID,
                               const TGUID& cameraID, double x, double z) {
    IQZDataPtr record = TestMapNodeRecord("mntCamera", id, displayName, x, z);
    IQZDataPtr camera = record->GetAsQZData("NodeData")->SetNewQZData("CameraData");
    camera->SetGUID("SiteID", siteID);
    camera->SetGUID("CameraID", cameraID);
    return record;
}

IQZDataPtr TestMapDetectorRecord(const TGUID& id, const std::string& displayName, const TGUID& detectorID,
                                 const std::string& detectorClass, double x, double z) {
    IQZDataPtr record = TestMapNodeRecord("mntDetector", id, displayName, x, z);
    IQZDataPtr detector = record->GetAsQZData("NodeData")->SetNewQZData("DetectorData");
    detector->SetGUID("ID", detectorID);
    detector->SetString("Class", detectorClass);
    return record;
}

IQZDataPtr AddTestMapChild(const IQZDataPtr& parent, const IQZDataPtr& child) {
    IQZDataPtr nodes = parent->Exists("Nodes") ? parent->GetAsQZData("Nodes") : parent->SetNewQZData("Nodes");
    nodes->AddQZData(child);
    return child;
}

IQZDataPtr TestMapRecord(const TGUID& mapID, const std::string& displayName, const IQZDataPtr& root) {
    IQZDataPtr record = CreateQZData();
    IQZDataPtr config = record->SetNewQZData("Config");
    config->SetGUID("MapID", mapID);
    if (!displayName.empty()) config->SetString("DisplayName", displayName);
    if (root) record->SetQZData("Nodes", root);
    return record;
}
