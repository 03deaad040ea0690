/*
 * Holds a site's descriptive data, its servers and its connected clients as read from server
 * answers. Refresh requests the site information and passes it to the site connection; SetSiteInfo
 * stores such a record here, reports changed texts through the event handler and then replaces the
 * server list. Site values, servers, clients and the handler have separate mutexes.
 * LoadSiteClients looks up server names in the list held here, so the servers should be loaded
 * before the clients.
 */
#include "sitecomponents/QZClientSiteManager.h"

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDebugLog.h"

TQZSiteServer::TQZSiteServer(const IQZDataPtr& data) {
    ID = data->GetGUIDOrNull("ServerID");
    Name = data->GetString("DisplayName", "");
    Description = data->GetString("Description", "");
    m_master = data->GetBoolean("Master", false);
    const int state = GetEnumValue(TypeInfo_TQZSiteServerState, data->GetString("State", ""));
    m_state = state < 0 ? ssDisconnected : TQZSiteServerState(state);
    // Keeps what m_state cannot show: for an unknown identifier m_state becomes ssDisconnected
    // while this stays negative. An absent "State" gives ssDisconnected in both.
    m_stateValue = data->Exists("State") ? state : int32_t(ssDisconnected);
    m_address = NetworkAddress(data->GetString("IP", ""), data->GetInteger("TCPPort", 0));
    m_externalAddress =
        NetworkAddress(data->GetString("ExternalIP", ""), data->GetInteger("ExternalTCPPort", 0));
    TQZServerInfo info;
    ReadServerInfo(info, data->GetQZData("Features"));
    // The version found in "Features" wins; the record's own "Version" is used only when that one
    // is empty.
    m_features.ProgramVersion =
        info.ProgramVersion.empty() ? data->GetString("Version", "") : info.ProgramVersion;
}

TQZSiteClient::TQZSiteClient(const IQZDataPtr& data) {
    m_hostID = data->GetGUIDOrNull("HostID");
    // GetID is the user's ID, so records of one user on several hosts share it. The server ID and
    // name are not read here; LoadSiteClients sets them afterwards.
    ID = data->GetGUIDOrNull("UserID");
    Name = data->GetString("LoginName", "");
    Description = data->GetString("DisplayName", "");
    m_loginTime = ValidUTCTimeOr(data->GetUTCTime("LoginTime", 0), 0);
    m_address = NetworkAddress(data->GetString("IP", ""), data->GetInteger("TCPPort", 0));
    m_clientProgramVersion = data->GetString("ClientProgramVersion", "");
    m_roleID = data->GetGUIDOrNull("RoleID");
    m_roleName = data->GetString("RoleName", "");
}

// Answers from the stored value, where the base class would ask the connection and raise an error
// without one.
TGUID TQZClientSiteManager::GetSiteID() {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_siteID;
}

// A failure to load is logged and goes no further, so the values stored earlier remain in use.
void TQZClientSiteManager::Refresh() {
    TQZClientSiteComponent::Refresh();
    try {
        LoadSiteInfo();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZClientSiteManager::LoadSiteInfo() {
    GetSiteConnection()->LoadSiteInfo(CallProc("GetSiteInfo", nullptr, kQZComponentCallTimeout));
}

void TQZClientSiteManager::SetSiteInfo(const IQZDataPtr& data) {
    // Each value is stored before the next is read, and a changed name or description is reported as soon
    // as it is stored (the SiteID of the same answer is already in).
    {
        std::lock_guard<std::mutex> guard(m_infoLock);
        m_siteID = data->GetGUIDOrNull("SiteID");
    }
    // The lock is released before SiteInfoChanged runs, because that calls GetSiteID, which locks
    // the same non-recursive mutex and would otherwise deadlock.
    auto store = [&](std::string& field, const char* key) {
        const std::string value = data->GetString(key, "");
        bool changed;
        {
            std::lock_guard<std::mutex> guard(m_infoLock);
            changed = field != value;
            field = value;
        }
        if (changed) SiteInfoChanged();
    };
    // If both texts change, the handler runs twice, and during the first run GetDescription still
    // returns the old text. Master ID, time synchronization and servers are also still the old
    // ones in both runs.
    store(m_displayName, "DisplayName");
    store(m_description, "Description");
    {
        std::lock_guard<std::mutex> guard(m_infoLock);
        m_timeSynchronization = data->GetBoolean("TimeSynchronization", false);
        m_masterID = data->GetGUIDOrNull("MasterID");
    }
    SetServers(data->GetQZData("Servers"));
}

void TQZClientSiteManager::SiteInfoChanged() {
    // Works on a copy taken under m_handlerLock and calls it with no lock held, so a handler may
    // itself call SetOnSiteInfoChange or the getters.
    TQZSiteInfoChangeEvent handler = GetOnSiteInfoChange();
    if (handler) handler(GetSiteID());
}

void TQZClientSiteManager::SetServers(const IQZDataPtr& serverRecords) {
    // A missing or empty record leaves the present list in place, so an answer without servers
    // does not clear it.
    if (!serverRecords || serverRecords->GetCount() == 0) return;
    TQZSiteServerRecordArray servers;
    for (int32_t i = 0; i < serverRecords->GetCount(); ++i)
        servers.push_back(std::make_shared<TQZSiteServer>(serverRecords->GetQZDataByIndex(i)));
    // The new list is complete before the lock is taken, so readers see either the old list or the
    // new one.
    std::lock_guard<std::mutex> guard(m_serversLock);
    m_servers.swap(servers);
}

void TQZClientSiteManager::LoadServers() {
    SetServers(CallProc("GetServers", nullptr, kQZComponentCallTimeout));
}

void TQZClientSiteManager::LoadSiteClients() {
    const IQZDataPtr answer = CallProc("GetSiteClients", nullptr, kQZComponentCallTimeout);
    std::lock_guard<std::mutex> guard(m_clientsLock);
    m_clients.clear();
    for (int32_t i = 0; i < answer->GetCount(); ++i) {
        // The answer is keyed by server: each entry's name is a server ID and its value holds that
        // server's client records.
        const TGUID serverID = NameToGUID(answer->GetName(i));
        // Takes m_serversLock while m_clientsLock is held, so code holding m_serversLock must not
        // take m_clientsLock. The name is copied into each client; an unlisted server gives an
        // empty one, and a later LoadServers does not update it.
        const std::string serverName = GetServerName(serverID);
        const IQZDataPtr records = answer->GetQZDataByIndex(i);
        // Testing records in the condition skips a server whose entry holds no record.
        for (int32_t j = 0; records && j < records->GetCount(); ++j) {
            auto client = std::make_shared<TQZSiteClient>(records->GetQZDataByIndex(j));
            client->SetServerID(serverID);
            client->SetServerName(serverName);
            m_clients.push_back(client);
        }
    }
}

std::string TQZClientSiteManager::GetDisplayName() {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_displayName;
}

std::string TQZClientSiteManager::GetDescription() {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_description;
}

bool TQZClientSiteManager::GetTimeSynchronization() {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_timeSynchronization;
}

TGUID TQZClientSiteManager::GetMasterID() {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_masterID;
}

TQZSiteInfoChangeEvent TQZClientSiteManager::GetOnSiteInfoChange() {
    std::lock_guard<std::mutex> guard(m_handlerLock);
    return m_onSiteInfoChange;
}

void TQZClientSiteManager::SetOnSiteInfoChange(TQZSiteInfoChangeEvent handler) {
    std::lock_guard<std::mutex> guard(m_handlerLock);
    m_onSiteInfoChange = std::move(handler);
}

IQZSiteServerPtr TQZClientSiteManager::FindServer(const TGUID& serverID) {
    std::lock_guard<std::mutex> guard(m_serversLock);
    for (const auto& server : m_servers)
        if (server->GetID() == serverID) return server;
    return nullptr;
}

IQZSiteServerPtr TQZClientSiteManager::GetServer(const TGUID& serverID) {
    IQZSiteServerPtr server = FindServer(serverID);
    if (!server) throw EQZClientSiteManager("Invalid ServerID.");
    return server;
}

std::string TQZClientSiteManager::GetServerName(const TGUID& serverID) {
    IQZSiteServerPtr server = FindServer(serverID);
    return server ? server->GetName() : std::string();
}

// Copies the list but shares the server objects, so the caller can iterate without a lock while a
// reload swaps in a new list.
TQZSiteServerRecordArray TQZClientSiteManager::GetServers() {
    std::lock_guard<std::mutex> guard(m_serversLock);
    return m_servers;
}

TQZSiteClientArray TQZClientSiteManager::GetSiteClients() {
    std::lock_guard<std::mutex> guard(m_clientsLock);
    return m_clients;
}

// Whatever the caller's array held is dropped first, so an unknown server ID gives an empty array
// and not an error.
void TQZClientSiteManager::GetSiteClientsOfServer(const TGUID& serverID, TQZSiteClientArray& clients) {
    clients.clear();
    std::lock_guard<std::mutex> guard(m_clientsLock);
    for (const auto& client : m_clients)
        if (client->GetServerID() == serverID) clients.push_back(client);
}
