/*
 * Runs several test servers in one process as a single site with shared state. The constructor
 * makes the servers and installs their handlers, Start binds them and notes their ports, and the
 * handlers build each answer anew from the current state. Servers are described twice: the join
 * answer, site info and domain form read the running servers, while the administration procedures
 * read and edit the list m_listed, which starts with one entry per server. Handlers and the
 * setters for tests meet in m_lock, a mutex that cannot be taken twice by one thread, so a method
 * that locks it must not be called with it held.
 */
#include "testserver/QZTestSite.h"

#include "comm/QZConnection.h"
#include "foundation/QZCrypto.h"
#include "testserver/QZTestDomain.h"

// Gives each server of a site its own HostID that is the same on every run: only D1 changes, by
// the index. A base with D1 = 0x10 gives 0x10 for server 0 and 0x12 for server 2. Sites whose
// bases differ only by a small step in D1 would share HostIDs.
TGUID TestServerHostID(const TGUID& base, int32_t index) {
    TGUID id = base;
    id.D1 += uint32_t(index);
    return id;
}

// The security manager is made from m_options, as the parameter has been moved from by then;
// m_options must therefore stay declared ahead of m_security in the class. Nothing listens yet:
// the servers are made and equipped here and bound in Start.
TQZTestSite::TQZTestSite(TQZTestSiteOptions options)
    : m_options(std::move(options)),
      m_security(std::make_unique<TQZTestSecurityManager>(m_options.AdminPassword)) {
    for (int32_t i = 0; i < m_options.Servers; ++i) {
        TQZTestServerOptions serverOptions;
        // Only the first server gets the fixed port, since two listeners cannot share it; the
        // others take any free one. A non-zero entry in Ports wins over both. With FirstPort 5000,
        // Ports {0, 6000} and three servers, the ports asked for are 5000, 6000 and 0.
        serverOptions.Port = i == 0 ? m_options.FirstPort : 0;
        if (size_t(i) < m_options.Ports.size() && m_options.Ports[size_t(i)] != 0)
            serverOptions.Port = m_options.Ports[size_t(i)];
        serverOptions.AdminPassword = m_options.AdminPassword;
        // A null base is passed on as null, so that every server makes a HostID of its own; adding
        // the index to it would give fixed, almost empty IDs instead.
        if (!IsNullGUID(m_options.HostID)) serverOptions.HostID = TestServerHostID(m_options.HostID, i);
        m_servers.push_back(std::make_unique<TQZTestServer>(serverOptions));
        m_security->Register(*m_servers.back());
        TListedServer listed;
        listed.ID = ServerID(i);
        listed.Index = i;
        listed.Name = "Test server " + std::to_string(i + 1);
        listed.Description = "Server " + std::to_string(i + 1) + " of the test site";
        // A state set here is shown as it is by ListedRecord, whatever the server does, so the
        // second server is listed as restarting even while it runs and accepts clients.
        if (i == 1) listed.State = "ssRestarting";
        m_listed.push_back(listed);
        // Needs the server already in m_servers, where Install looks it up by index.
        Install(i);
    }
    m_masterID = ServerID(0);
    // Until Start has run, the addresses of the site carry port 0.
    m_ports.assign(m_servers.size(), 0);
}

// The handlers reach this object through a plain pointer, so the servers are stopped while its
// members still exist.
TQZTestSite::~TQZTestSite() {
    Stop();
}

void TQZTestSite::Start() {
    // The closed port is looked for once and kept, so the internal addresses stay the same when
    // the site is started again.
    if (m_options.InternalUnreachable && m_closedPort == 0) {
        // A port that was free a moment ago and is closed now: connects to it are refused.
        TQZTCPServer probe;
        probe.SetBinding("127.0.0.1", 0);
        probe.SetActive(true);
        m_closedPort = probe.BoundPort();
        probe.SetActive(false);
    }
    for (size_t i = 0; i < m_servers.size(); ++i) {
        m_servers[i]->Start();
        // Read back after Start because a server asked to use port 0 learns its port only by
        // binding. The value stays in m_ports when the server stops: the site goes on announcing
        // that address, and RestartServer returns to it.
        m_ports[i] = m_servers[i]->Port();
    }
}

void TQZTestSite::Stop() {
    for (auto& server : m_servers)
        server->Stop();
}

// Builds the ID from the index and two bytes of the SiteID, so that servers of different sites in
// a domain differ. With SiteID.D1 = 0x12345678, a last byte of 0x01 and index 2, the result has D1
// = 0x5E5E0002 and ends in the bytes 0x78, 0x01. Two sites equal in both bytes would have the same
// server IDs.
TGUID TQZTestSite::ServerID(int32_t index) const {
    TGUID id{0x5E5E0000u + uint32_t(index), 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0}};
    id.D4[7] = m_options.SiteID.D4[7];
    id.D4[6] = uint8_t(m_options.SiteID.D1);
    return id;
}

TGUID TQZTestSite::MasterID() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_masterID;
}

// Knows only the servers that really exist in this process. An entry made by "AddServer" lives in
// m_listed alone and gives -1 here.
int32_t TQZTestSite::IndexOf(const TGUID& serverID) const {
    for (int32_t i = 0; i < ServerCount(); ++i)
        if (ServerID(i) == serverID) return i;
    return -1;
}

// An index out of range, negative ones included, throws instead of giving a wrong address.
TQZNetworkAddress TQZTestSite::Address(int32_t index) const {
    return NetworkAddress("127.0.0.1", m_ports.at(size_t(index)));
}

// With InternalUnreachable, every server announces the same refused port as its internal address,
// and a client can get through only by the external one.
TQZNetworkAddress TQZTestSite::InternalAddress(int32_t index) const {
    return m_options.InternalUnreachable ? NetworkAddress("127.0.0.1", m_closedPort) : Address(index);
}

TQZNetworkAddressArray TQZTestSite::Addresses() const {
    TQZNetworkAddressArray addresses;
    for (int32_t i = 0; i < ServerCount(); ++i)
        addresses.push_back(Address(i));
    return addresses;
}

// Every server gets a copy of the procedure, and calls may come in through different servers, so
// whatever it captures by reference or pointer is shared between them.
void TQZTestSite::RegisterProcedure(const std::string& componentID, const std::string& procName,
                                    TQZTestProcedure procedure) {
    for (auto& server : m_servers)
        server->RegisterProcedure(componentID, procName, procedure);
}

void TQZTestSite::SetNullSiteIDInJoin(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nullSiteIDInJoin = on;
}

// Leaves the server out of the network addresses only; its record under "Servers" remains, so the
// client meets a server without an address entry. An index that no server has, such as -1, hides
// none.
void TQZTestSite::SetUnlistedServer(int32_t index) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_unlisted = index;
}

// Changes what later answers say. No request goes out to clients that have joined already.
void TQZTestSite::SetSiteInfo(const std::string& name, const std::string& description) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_options.Name = name;
    m_options.Description = description;
}

void TQZTestSite::SetRefuseLogin(bool on) {
    for (auto& server : m_servers)
        server->SetLoginResultFalse(on);
}

// Only the listener and its connections end. The entry in m_ports remains, so the address is still
// announced, now with the state "ssDisconnected" in the join answer.
void TQZTestSite::StopServer(int32_t index) {
    Server(index).Stop();
}

void TQZTestSite::CutServer(int32_t index) {
    Server(index).CutConnections();
}

// Does nothing for a running server. The earlier port is set before Start, because a server made
// with port 0 could otherwise come back on another one and clients would look for it at the old
// address.
void TQZTestSite::RestartServer(int32_t index) {
    TQZTestServer& server = Server(index);
    if (server.Port() != 0) return;
    if (m_ports.at(size_t(index)) != 0) server.Comm().SetTCPPort(m_ports[size_t(index)]);
    server.Start();
}

void TQZTestSite::SetDomainError(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_domainError = on;
}

// The site is not owned and must outlive its use here. Sites must not contain each other in a
// circle, since DomainForm descends through them without a check.
void TQZTestSite::AddDomainSite(TQZTestSite* site) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_domainSites.push_back(site);
}

// A given answer replaces the built domain tree; null goes back to building it.
void TQZTestSite::SetDomainAnswer(IQZDataPtr answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_domainAnswer = std::move(answer);
}

// Null until the first client has joined.
IQZDataPtr TQZTestSite::LastJoinRequest() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastJoin;
}

int32_t TQZTestSite::JoinCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_joins;
}

// Describes the real servers from their present condition: a port of 0 means stopped. States set
// in m_listed play no part, so server 1 can be "ssConnected" here and "ssRestarting" in
// "GetServers". Takes no lock itself.
IQZDataPtr TQZTestSite::ServerRecords() {
    IQZDataPtr servers = CreateQZData();
    for (int32_t i = 0; i < ServerCount(); ++i) {
        const TQZNetworkAddress internal = InternalAddress(i);
        const TQZNetworkAddress external = Address(i);
        IQZDataPtr record = CreateQZData();
        record->SetGUID("ServerID", ServerID(i));
        record->SetString("DisplayName", "Test server " + std::to_string(i + 1));
        record->SetString("Description", "Server " + std::to_string(i + 1) + " of the test site");
        record->SetBoolean("Master", i == 0);
        record->SetString("State", Server(i).Port() ? "ssConnected" : "ssDisconnected");
        record->SetString("IP", internal.IP);
        record->SetInteger("TCPPort", internal.TCPPort);
        record->SetString("ExternalIP", external.IP);
        record->SetInteger("ExternalTCPPort", external.TCPPort);
        IQZDataPtr features = CreateQZData();
        features->SetString("ProgramVersion", "2.0.0.1");
        record->SetQZData("Features", features);
        servers->SetQZData(GUIDToName(ServerID(i)), record);
    }
    return servers;
}

IQZDataPtr TQZTestSite::NetworkAddresses() {
    int32_t unlisted;
    std::function<void(const IQZDataPtr&)> extra;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        unlisted = m_unlisted;
        // Copied out and called after the lock is released, so the function may use methods of the
        // site that lock m_lock.
        extra = m_extraAddresses;
    }
    IQZDataPtr addresses = CreateQZData();
    for (int32_t i = 0; i < ServerCount(); ++i) {
        if (i == unlisted) continue;
        const TQZNetworkAddress internal = InternalAddress(i);
        const TQZNetworkAddress external = Address(i);
        IQZDataPtr item = CreateQZData();
        item->SetInteger("TCPPort", internal.TCPPort);
        item->SetString("IP", internal.IP);
        item->SetInteger("ExternalTCPPort", external.TCPPort);
        item->SetString("ExternalIP", external.IP);
        addresses->SetQZData(GUIDToName(ServerID(i)), item);
    }
    // Runs last, on the finished tree, and can therefore change or remove entries as well as add
    // them.
    if (extra) extra(addresses);
    return addresses;
}

void TQZTestSite::SetExtraServerAddresses(std::function<void(const IQZDataPtr& addresses)> add) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_extraAddresses = std::move(add);
}

IQZDataPtr TQZTestSite::SiteClients() {
    std::string version;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The version is known only from the join request, not from the connection, so every real
        // client is shown with the version of whoever joined last; it is empty before any join.
        if (m_lastJoin) version = m_lastJoin->GetString("ClientProgramVersion", "");
    }
    IQZDataPtr answer = CreateQZData();
    for (int32_t i = 0; i < ServerCount(); ++i) {
        IQZDataPtr clients = CreateQZData();
        for (const auto& connection : Server(i).Comm().GetConnections()) {
            if (connection->GetCategory() != ccDynamic) continue;
            // One record is written per logged-on login, so a connection with two of them appears
            // twice and one without any does not appear.
            for (const auto& login : connection->GetLogins()) {
                if (!login->IsLoggedOn()) continue;
                const TQZHostInfo peer = connection->GetPeerHostInfo();
                IQZDataPtr record = CreateQZData();
                record->SetGUID("HostID", peer.HostID);
                record->SetGUID("UserID", login->GetUserID());
                record->SetString("LoginName", login->GetLoginName());
                record->SetString("DisplayName", "Administrator");
                // The time of this answer, not of the login: it moves on with every call.
                record->SetUTCTime("LoginTime", GetUTCNow());
                record->SetString("IP", peer.Address.IP);
                record->SetInteger("TCPPort", peer.Address.TCPPort);
                record->SetString("ClientProgramVersion", version);
                clients->AddQZData(record);
            }
        }
        // A made-up second client, shown on the second server until "KickUsers" names its host. A
        // site of one server never shows it.
        if (i == 1 && OtherClientLoggedOn()) {
            IQZDataPtr record = CreateQZData();
            record->SetGUID("HostID", OtherClientHostID());
            record->SetGUID("UserID", kQZTestServerOperatorUserID);
            record->SetString("LoginName", "operator");
            record->SetString("DisplayName", "Operator");
            record->SetUTCTime("LoginTime", GetUTCNow());
            record->SetString("IP", "127.0.0.1");
            record->SetInteger("TCPPort", 50123);
            record->SetString("ClientProgramVersion", "2.0.0.7");
            clients->AddQZData(record);
        }
        // Set for a server without clients too, as an empty tree, so every server has an entry.
        answer->SetQZData(GUIDToName(ServerID(i)), clients);
    }
    return answer;
}

// Collects the answer in short locked steps. The lock must be free again before NetworkAddresses
// is called, since that method takes it itself.
IQZDataPtr TQZTestSite::SiteInfo(int32_t index) {
    std::string name, description;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        name = m_options.Name;
        description = m_options.Description;
    }
    IQZDataPtr info = CreateQZData();
    info->SetGUID("SiteID", m_options.SiteID);
    info->SetString("DisplayName", name);
    info->SetString("Description", description);
    bool timeSynchronization;
    TGUID masterID;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        timeSynchronization = m_timeSynchronization;
        masterID = m_masterID;
    }
    info->SetBoolean("TimeSynchronization", timeSynchronization);
    info->SetGUID("MasterID", masterID);
    // The one field that depends on which server was asked; the client can tell from it where it
    // has arrived.
    info->SetGUID("ServerID", ServerID(index));
    info->SetQZData("Servers", ServerRecords());
    info->SetQZData("ServersNetworkAddress", NetworkAddresses());
    return info;
}

// Builds this site's form and, below it, those of its child sites, each with this SiteID as its
// parent. For A containing B containing C, A asks B with parent A, and B asks C with parent B; C's
// form is complete before B's is attached to A. The list of children is copied first, so no site
// holds its lock while it calls another.
IQZDataPtr TQZTestSite::DomainForm(const TGUID& parentID) {
    std::vector<TQZTestSite*> children;
    std::string name, description;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        children = m_domainSites;
        name = m_options.Name;
        description = m_options.Description;
    }
    IQZDataPtr form = TestDomainSiteForm(m_options.SiteID, parentID, name, description);
    IQZDataPtr records = ServerRecords();
    IQZDataPtr servers = form->GetQZData("Servers");
    for (int32_t i = 0; i < records->GetCount(); ++i)
        servers->SetQZData(records->GetName(i), records->GetQZDataByIndex(i));
    for (TQZTestSite* child : children)
        AddTestDomainChild(*form, child->DomainForm(m_options.SiteID));
    return form;
}

// The handlers keep a plain pointer to this object and the server's index, so the site must stay
// at its address as long as the servers can be called.
void TQZTestSite::Install(int32_t index) {
    TQZTestServer& server = *m_servers[size_t(index)];
    server.RegisterSessionCommand("ClientJoinRequest", [this, index](const IQZDataPtr& data) {
        bool nullSiteID;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lastJoin = data;
            ++m_joins;
            nullSiteID = m_nullSiteIDInJoin;
        }
        IQZDataPtr answer = SiteInfo(index);
        // The tree was built for this call alone, so only the join answer loses its SiteID;
        // "GetSiteInfo" still returns the real one.
        if (nullSiteID) answer->SetGUID("SiteID", GUID_NULL);
        return answer;
    });
    server.RegisterProcedure("SiteManager", "GetSiteInfo",
                             [this, index](const IQZDataPtr&) { return SiteInfo(index); });
    InstallAdministration(server, index);
    server.RegisterProcedure("SiteManager", "GetSiteClients",
                             [this](const IQZDataPtr&) { return SiteClients(); });
    server.RegisterProcedure("SiteManager", "GetServersNetworkAddress",
                             [this](const IQZDataPtr&) { return NetworkAddresses(); });
    server.RegisterProcedure("DomainManager", "GetSites", [this](const IQZDataPtr&) {
        bool error;
        IQZDataPtr answer;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            error = m_domainError;
            answer = m_domainAnswer;
        }
        // The error comes first, then an answer given by SetDomainAnswer, then the built tree with
        // this site as the root, which has a null parent.
        if (error) throw EQZCommunication("Domain not available.");
        return answer ? answer : DomainForm(GUID_NULL);
    });
    server.RegisterProcedure("DomainManager", "SynchronizeNow", [this](const IQZDataPtr&) {
        bool error;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Counted before the error is raised, so failed calls count too.
            ++m_synchronizeCount;
            error = m_synchronizeError;
        }
        if (error) throw EQZCommunication("Synchronization failed.");
        return CreateQZData();
    });
}

void TQZTestSite::SetSynchronizeError(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_synchronizeError = on;
}

int32_t TQZTestSite::SynchronizeCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_synchronizeCount;
}

// ---------------------------------------------------------------------------------------------------------
// The administration procedures of the site pages.

void TQZTestSite::SetListExternalAddress(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_listExternal = on;
}

// Looks for the server's index rather than its place in the list, as deleting an entry shifts the
// places. An empty state makes the record follow the listener again.
void TQZTestSite::SetListedServerState(int32_t index, const std::string& state) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (TListedServer& listed : m_listed)
        if (listed.Index == index) listed.State = state;
}

void TQZTestSite::SetRefuseAddServer(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_refuseAddServer = on;
}

// A fixed rule, so that a test can work out the ID beforehand: number 3 gives D1 = 0x5E5EA003. The
// last byte 0xAD is part of every such ID.
TGUID TQZTestSite::AddedServerID(int32_t number) {
    return TGUID{0x5E5EA000u + uint32_t(number), 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xAD}};
}

TGUID TQZTestSite::OtherClientHostID() {
    return TGUID{0xC11E0002, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
}

bool TQZTestSite::OtherClientLoggedOn() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_otherClient;
}

// Returns the requests in the order they came, over all servers of the site, including those that
// were refused.
std::vector<IQZDataPtr> TQZTestSite::SiteManagerRequests(const std::string& procName) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<IQZDataPtr> requests;
    for (const auto& [name, data] : m_siteManagerRequests)
        if (name == procName) requests.push_back(data);
    return requests;
}

// Handlers call this before their own checks, so refused requests are kept, and before their own
// guard, since it locks m_lock itself. Missing data is kept as an empty tree, which spares the
// tests a null check.
void TQZTestSite::Record(const std::string& procName, const IQZDataPtr& data) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_siteManagerRequests.emplace_back(procName, data ? data : CreateQZData());
}

// The caller must hold m_lock. The result is a place in m_listed, not a server index, and is valid
// only until the list changes.
int32_t TQZTestSite::FindListed(const TGUID& serverID) {
    for (size_t i = 0; i < m_listed.size(); ++i)
        if (m_listed[i].ID == serverID) return int32_t(i);
    return -1;
}

// The caller must hold m_lock. An entry whose address was never entered takes it from the running
// site; after "AddServer" or "ModifyServer" the entered one is used, even when it is empty.
IQZDataPtr TQZTestSite::ListedRecord(size_t listedIndex) {
    const TListedServer& listed = m_listed[listedIndex];
    // An added entry has no server behind it and so never counts as running.
    const bool running = listed.Index >= 0 && Server(listed.Index).Port() != 0;
    std::string ip = listed.IP, externalIP = listed.ExternalIP;
    int32_t port = listed.TCPPort, externalPort = listed.ExternalTCPPort;
    if (!listed.AddressSet && listed.Index >= 0) {
        const TQZNetworkAddress internal = InternalAddress(listed.Index);
        ip = internal.IP;
        port = internal.TCPPort;
        // Without an entered address, only the first server has an external one in this list.
        if (listed.Index == 0) {
            const TQZNetworkAddress external = Address(listed.Index);
            externalIP = external.IP;
            externalPort = external.TCPPort;
        }
    }
    // Done last, so that entered external addresses are hidden as well.
    if (!m_listExternal) {
        externalIP.clear();
        externalPort = 0;
    }
    IQZDataPtr record = CreateQZData();
    record->SetGUID("ServerID", listed.ID);
    record->SetString("DisplayName", listed.Name);
    record->SetString("Description", listed.Description);
    record->SetBoolean("Master", listed.ID == m_masterID);
    // A state that was set wins over the real one: a running server with "ssRestarting" is shown
    // as restarting.
    record->SetString("State", !listed.State.empty() ? listed.State
                               : running             ? "ssConnected"
                                                     : "ssDisconnected");
    record->SetString("IP", ip);
    record->SetInteger("TCPPort", port);
    record->SetString("ExternalIP", externalIP);
    record->SetInteger("ExternalTCPPort", externalPort);
    IQZDataPtr features = CreateQZData();
    features->SetString("ProgramVersion", listed.Index >= 0 ? "2.0.0.1" : "");
    record->SetQZData("Features", features);
    return record;
}

// Every server gets these procedures, and all work on the same list, so a change made through one
// server is seen through the others. They edit records only: no server is started, stopped or
// moved to another port.
void TQZTestSite::InstallAdministration(TQZTestServer& server, int32_t index) {
    server.RegisterProcedure("SiteManager", "GetServers", [this](const IQZDataPtr&) {
        std::lock_guard<std::mutex> guard(m_lock);
        IQZDataPtr servers = CreateQZData();
        for (size_t i = 0; i < m_listed.size(); ++i)
            servers->SetQZData(GUIDToName(m_listed[i].ID), ListedRecord(i));
        return servers;
    });
    server.RegisterProcedure("SiteManager", "ModifySite", [this, index](const IQZDataPtr& data) {
        Record("ModifySite", data);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (data->GetGUIDOrNull("SiteID") != m_options.SiteID) throw EQZCommunication("Invalid SiteID.");
            m_options.Name = data->GetString("DisplayName", m_options.Name);
            m_options.Description = data->GetString("Description", m_options.Description);
            m_timeSynchronization = data->GetBoolean("TimeSynchronization", m_timeSynchronization);
        }
        return SiteInfo(index);
    });
    server.RegisterProcedure("SiteManager", "ChangeMaster", [this](const IQZDataPtr& data) {
        Record("ChangeMaster", data);
        std::lock_guard<std::mutex> guard(m_lock);
        const int32_t listed = FindListed(data->GetGUIDOrNull("ServerID"));
        if (listed < 0) throw EQZCommunication("Invalid ServerID.");
        // Seen afterwards in the "MasterID" of the site info and in the "Master" field of the
        // listed records.
        m_masterID = m_listed[size_t(listed)].ID;
        return CreateQZData();
    });
    server.RegisterProcedure("SiteManager", "AddServer", [this](const IQZDataPtr& data) {
        Record("AddServer", data);
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_refuseAddServer) throw EQZCommunication("The server cannot be added to the site.");
        // The password arrives as its RIPEMD-160 digest, never as typed.
        if (data->GetString("LoginName", "") != kQZTestServerAdminLogin ||
            data->GetString("Password", "") != TQZRMD160::Hash(m_options.AdminPassword))
            throw EQZCommunication("Invalid login name or password.");
        const std::string ip = data->GetString("IP", "");
        if (ip.empty()) throw EQZCommunication("Missing address.");
        TListedServer added;
        // The number is taken only once all checks have passed, so a refused request uses up no
        // ID. Numbers of deleted entries are not given out again.
        added.ID = AddedServerID(++m_addedServers);
        added.Name = ip;
        added.IP = ip;
        added.TCPPort = data->GetInteger("TCPPort", 0);
        added.AddressSet = true;
        // A fixed state, as there is no listener to derive one from.
        added.State = "ssDisconnected";
        m_listed.push_back(added);
        IQZDataPtr answer = CreateQZData();
        answer->SetGUID("ServerID", added.ID);
        return answer;
    });
    server.RegisterProcedure("SiteManager", "GetServer", [this](const IQZDataPtr& data) {
        Record("GetServer", data);
        std::lock_guard<std::mutex> guard(m_lock);
        const int32_t listed = FindListed(data->GetGUIDOrNull("ServerID"));
        if (listed < 0) throw EQZCommunication("Invalid ServerID.");
        return ListedRecord(size_t(listed));
    });
    server.RegisterProcedure("SiteManager", "ModifyServer", [this](const IQZDataPtr& data) {
        Record("ModifyServer", data);
        std::lock_guard<std::mutex> guard(m_lock);
        const int32_t found = FindListed(data->GetGUIDOrNull("ServerID"));
        if (found < 0) throw EQZCommunication("Invalid ServerID.");
        TListedServer& listed = m_listed[size_t(found)];
        listed.Name = data->GetString("DisplayName", listed.Name);
        listed.Description = data->GetString("Description", listed.Description);
        // Unlike the name and the description, an address field missing from the request is
        // cleared, not kept.
        listed.IP = data->GetString("IP", "");
        listed.TCPPort = data->GetInteger("TCPPort", 0);
        listed.ExternalIP = data->GetString("ExternalIP", "");
        listed.ExternalTCPPort = data->GetInteger("ExternalTCPPort", 0);
        // From here on the record shows the entered address and no longer follows the server's
        // real port.
        listed.AddressSet = true;
        return CreateQZData();
    });
    server.RegisterProcedure("SiteManager", "DeleteServers", [this](const IQZDataPtr& data) {
        Record("DeleteServers", data);
        std::lock_guard<std::mutex> guard(m_lock);
        IQZDataPtr items = data->GetQZData("DeleteItems");
        if (!items) throw EQZCommunication("Missing DeleteItems.");
        for (const TGUID& id : items->GetGUIDs()) {
            if (id == m_masterID) throw EQZCommunication("The master server cannot be deleted.");
            // Looked up anew for each ID, because an erase moves the later entries: after removing
            // place 1, the former place 2 is place 1. An ID that is not listed is passed over
            // without an error.
            const int32_t listed = FindListed(id);
            if (listed >= 0) m_listed.erase(m_listed.begin() + listed);
        }
        return CreateQZData();
    });
    server.RegisterProcedure("SiteManager", "KickUsers", [this](const IQZDataPtr& data) {
        Record("KickUsers", data);
        IQZDataPtr logins = data->GetQZData("Logins");
        if (!logins) throw EQZCommunication("Missing Logins.");
        std::lock_guard<std::mutex> guard(m_lock);
        // Only the made-up client can be kicked, and it is known by its HostID alone. Real clients
        // named in the request stay connected, and null entries are skipped.
        for (const IQZDataPtr& login : logins->GetQZDatas())
            if (login && login->GetGUIDOrNull("HostID") == OtherClientHostID()) m_otherClient = false;
        return CreateQZData();
    });
}
