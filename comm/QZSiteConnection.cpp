/*
 * Keeps a client's link to a site: logs on to one server, joins the site through it, and makes the
 * registered components that work over that link. Create logs in, joins, files the connection
 * under the ID the server answered with, then makes the components. Later calls and sessions go
 * through AcquireServerConnection, which hands out a live connection or makes, logs on and joins
 * one under a lock per server and a back-off. m_serverID selects the logged-on server, and
 * SwitchServer moves it to another server of the address list. Components, addresses, connections
 * and the ID have locks of their own; Disconnect sets m_disconnecting first, which blocks new
 * connections while the rest is taken down.
 */
#include "comm/QZSiteConnection.h"

#include <algorithm>
#include <array>
#include <utility>
#include <map>
#include <mutex>
#include <random>

#include "comm/QZCommExceptions.h"
#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZCommunicationLog.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"

namespace {

// The lock and the map are function-local statics, built on first use, so a registration made
// while another file's static objects are being initialized still finds them ready.
std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, TQZSiteComponentFactory>& Factories() {
    static std::map<std::string, TQZSiteComponentFactory> factories;
    return factories;
}

// Each thread draws from a generator of its own, seeded once.
size_t RandomIndexSiteConnection(size_t count) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // Both bounds are inclusive: count 3 gives 0, 1 or 2. The count must be at least 1, because 0
    // - 1 wraps to the largest size_t; SwitchServer tests for an empty list before it calls.
    return std::uniform_int_distribution<size_t>(0, count - 1)(generator);
}

// Set on the thread that runs a site connection's component refreshes.
thread_local bool t_inRefresh = false;

std::string UnavailableText(const std::source_location& loc) {
    return "ClientSiteComponent unavailable at " + ProcName(loc);
}

} // namespace

// A second registration under the same ID replaces the first. Components already made by the
// earlier factory stay as they are.
void RegisterSiteComponentClass(const std::string& componentID, TQZSiteComponentFactory factory) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    Factories()[componentID] = std::move(factory);
}

void UnregisterSiteComponentClass(const std::string& componentID) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    Factories().erase(componentID);
}

// Returns a copy of the factory, or an empty one for an unknown ID. CreateComponent therefore runs
// the factory after the registry lock is released, and a factory may itself register or look up
// classes.
TQZSiteComponentFactory FindSiteComponentClass(const std::string& componentID) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    auto it = Factories().find(componentID);
    return it == Factories().end() ? nullptr : it->second;
}

std::span<const std::string_view> SiteComponentOrder() {
    // The array is static, so the returned span stays valid after the call. "SiteManager" must
    // stay first: CreateSiteComponents skips index 0 because GetSiteManager has made that one.
    static constexpr std::array<std::string_view, 10> kOrder = {
        "SiteManager",  "SecurityManager",   "DomainManager",    "DeviceManager",      "CameraManager",
        "AlarmManager", "EventQueryManager", "MonitorModuleMgr", "DisplayViewManager", "PlateRecogMgr"};
    return kOrder;
}

IQZClientSiteComponentPtr IQZSiteConnection::GetSiteComponent(const std::string&, std::source_location loc) {
    throw EQZSiteConnection(UnavailableText(loc));
}

// ---------------------------------------------------------------------------------------------------------
// Construction

TQZSiteConnection::TQZSiteConnection(const TQZSiteConnectorDescriptor& descriptor)
    : m_communication(descriptor.Communication ? descriptor.Communication : CommunicationManager),
      m_loginName(descriptor.LoginName), m_password(descriptor.Password),
      m_refreshCounter(std::make_shared<TQZAsyncMethodCounter>(INFINITE)),
      m_backoff(TQZReconnectBackoffOptions{}, descriptor.Clock ? descriptor.Clock : SystemWaitClock()),
      m_attemptLog(TQZLogRepeatFilterOptions{}, descriptor.Clock ? descriptor.Clock : SystemWaitClock()) {}

// Two steps are needed because making a component calls shared_from_this, which works only once a
// shared_ptr owns the object; the constructor could not do it.
std::shared_ptr<TQZSiteConnection> TQZSiteConnection::Create(const TQZSiteConnectorDescriptor& descriptor) {
    std::shared_ptr<TQZSiteConnection> site(new TQZSiteConnection(descriptor));
    site->Construct(descriptor);
    return site;
}

// Construct sends 1 before the server connection is made, 2 before the login and 3 between login
// and join. An exception from the callback at 2 or 3 is handled like a failed connect.
void TQZSiteConnection::Report(const TQZSiteConnectorDescriptor& descriptor, int32_t code) {
    if (descriptor.Progress) descriptor.Progress(code, TQZConnectProgressValue(&descriptor));
}

void TQZSiteConnection::Construct(const TQZSiteConnectorDescriptor& descriptor) {
    Report(descriptor, 1);
    auto server = std::make_shared<TQZServerConnection>(descriptor.Address, m_communication);
    // Tells the catch block which clean-up fits: Disconnect closes only filed connections, so
    // before filing the local pointer has to do it.
    bool filed = false;
    try {
        Report(descriptor, 2);
        server->Login(m_loginName, m_password);
        Report(descriptor, 3);
        // No join notice here: Create has not returned the site yet. Joins made later by
        // AcquireServerConnection and SwitchServer do notify.
        Join(server, false);
        // Filing has to follow the join, since the answer to the join supplies the server ID used
        // as the key. It has to come before the components, so that a component calling the server
        // finds this connection instead of opening a second one.
        FileServerConnection(GetServerID(), server);
        filed = true;
        CreateSiteComponents();
        DebugPrint("TQZSiteConnection.Create: " + NetworkAddressToString(descriptor.Address));
    } catch (...) {
        if (filed) {
            Disconnect();
        } else {
            // The join may have made the site manager, which holds this object: drop it so that releasing
            // the server connection closes everything.
            m_disconnecting = true;
            // With m_disconnecting set, GetSiteManager makes no replacement for the component
            // dropped here, and the destructor does not run Disconnect again.
            std::lock_guard<std::recursive_mutex> guard(m_componentsLock);
            m_components.clear();
            m_references.clear();
        }
        throw;
    }
}

TQZSiteConnection::~TQZSiteConnection() {
    try {
        // Skipped when the site was disconnected before. The try keeps a standard exception from
        // leaving the destructor, which would end the program.
        if (!m_disconnecting) Disconnect();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // A refresh holds this object while it runs, so none is left here; the counter's own destructor looks
    // once more.
}

// ---------------------------------------------------------------------------------------------------------
// Join and site information

void TQZSiteConnection::Join(const IQZServerConnectionPtr& serverConnection, bool notify) {
    // Sends the program version and locale on the connection's session and loads the answer into
    // the site. It raises when there is no session or the answer leaves the site or server ID
    // null, so a caller that gets past it has both IDs.
    IQZDataPtr request = CreateQZData();
    std::string version;
    try {
        version = GetFileVersion();
    } catch (const std::exception& e) {
        // The join goes on with an empty version.
        DebugPrintFmt("Error in %s: %s", {"TQZSiteConnection.Join", ExceptionMsg(e)});
    }
    request->SetString("ClientProgramVersion", version);
    request->SetQZData("Locale", LocaleToQZData(GetSysLocale()));
    IQZSessionPtr session = serverConnection->GetSession();
    if (!session) RaiseQZCommNotConnected();
    // Timeout 0 means the session's own timeout, 300 seconds unless it was changed.
    LoadSiteInfo(session->SendRequest("ClientJoinRequest", request, 0));
    const TGUID siteID = GetSiteManager()->GetSiteID();
    if (IsNullGUID(siteID) || IsNullGUID(GetServerID()))
        throw EQZSiteConnection("Cannot connect to site, invalid answer from server.");
    if (notify) {
        // The handler is copied under the lock and called after it is released. m_onJoinedLock is
        // not re-entrant, so a handler that calls SetOnJoined would otherwise deadlock.
        std::function<void(const TGUID&)> handler;
        {
            std::lock_guard<std::mutex> guard(m_onJoinedLock);
            handler = m_onJoined;
        }
        if (handler) handler(siteID);
    }
}

void TQZSiteConnection::SetOnJoined(std::function<void(const TGUID& siteID)> handler) {
    std::lock_guard<std::mutex> guard(m_onJoinedLock);
    m_onJoined = std::move(handler);
}

// A null answer changes nothing. The server ID is set before the site manager gets the data, so
// code run by SetSiteInfo that asks for the server ID gets the new one. The address list is
// replaced only when the answer carries one.
void TQZSiteConnection::LoadSiteInfo(const IQZDataPtr& data) {
    if (!data) return;
    SetServerID(data->GetGUIDOrNull("ServerID"));
    GetSiteManager()->SetSiteInfo(data);
    if (data->Exists("ServersNetworkAddress")) StoreServerAddresses(data->GetQZData("ServersNetworkAddress"));
}

// An empty or null tree keeps the addresses already known rather than wiping them.
void TQZSiteConnection::StoreServerAddresses(const IQZDataPtr& tree) {
    if (!tree || tree->GetCount() == 0) return;
    // The new list is complete before it replaces the old one: an item name that is not a GUID raises and
    // leaves the old list as it was.
    std::vector<TAddressEntry> addresses;
    for (int32_t i = 0; i < tree->GetCount(); ++i) {
        const TGUID serverID = NameToGUID(tree->GetName(i));
        IQZDataPtr item = tree->GetQZDataByIndex(i);
        // A server without an address item is still stored, with a default address, so it counts
        // in GetServerIDs and can be chosen by SwitchServer.
        addresses.push_back(TAddressEntry{serverID, item ? TQZServerAddress(item) : TQZServerAddress()});
    }
    std::lock_guard<std::mutex> guard(m_addressesLock);
    // The old list ends up in the local vector, which was declared before the guard and so is
    // freed after the lock is released.
    m_addresses.swap(addresses);
}

// Read and written under a lock because a GUID is 16 bytes and SwitchServer or a join may change
// it while other threads read it.
TGUID TQZSiteConnection::GetServerID() {
    std::lock_guard<std::mutex> guard(m_serverIDLock);
    return m_serverID;
}

void TQZSiteConnection::SetServerID(const TGUID& serverID) {
    std::lock_guard<std::mutex> guard(m_serverIDLock);
    m_serverID = serverID;
}

// ---------------------------------------------------------------------------------------------------------
// Components

IQZClientSiteComponentPtr TQZSiteConnection::CreateComponent(const std::string& componentID) {
    // An ID with no registered factory is not an error here: the component is simply absent, and
    // GetSiteComponent raises when somebody asks for it.
    TQZSiteComponentFactory factory = FindSiteComponentClass(componentID);
    if (!factory) return nullptr;
    IQZClientSiteComponentPtr component = factory(shared_from_this());
    std::lock_guard<std::recursive_mutex> guard(m_componentsLock);
    // This fills only the lookup table. Refresh, SiteDisconnecting and the debug info go through
    // m_components, which AddSiteComponent fills, so a component takes part in those only after it
    // was added there.
    if (component) m_references[componentID] = component;
    return component;
}

void TQZSiteConnection::CreateSiteComponents() {
    GetSiteManager();
    const std::span<const std::string_view> order = SiteComponentOrder();
    for (size_t i = 1; i < order.size(); ++i)
        CreateComponent(std::string(order[i]));
}

// One entry per component ID. A newcomer with a known ID takes over the old one's place, which
// keeps the order in which components are refreshed and told of the disconnect.
void TQZSiteConnection::AddSiteComponent(const IQZClientSiteComponentPtr& component) {
    if (!component) return;
    const std::string id = component->GetComponentID();
    std::lock_guard<std::recursive_mutex> guard(m_componentsLock);
    for (auto& existing : m_components)
        if (existing->GetComponentID() == id) {
            existing = component;
            return;
        }
    m_components.push_back(component);
}

IQZClientSiteComponentPtr TQZSiteConnection::GetSiteComponent(const std::string& componentID,
                                                              std::source_location loc) {
    std::lock_guard<std::recursive_mutex> guard(m_componentsLock);
    auto it = m_references.find(componentID);
    // Raises instead of returning null, so callers such as HasRight can use the result without a
    // test.
    if (it == m_references.end() || !it->second) throw EQZSiteConnection(UnavailableText(loc));
    return it->second;
}

// Makes the site manager on demand, because the first join needs it before CreateSiteComponents
// has run.
std::shared_ptr<IQZSiteManagerInfo> TQZSiteConnection::GetSiteManager(std::source_location loc) {
    IQZClientSiteComponentPtr component;
    {
        std::lock_guard<std::recursive_mutex> guard(m_componentsLock);
        auto it = m_references.find("SiteManager");
        if (it != m_references.end()) component = it->second;
        // The lock stays held through the creation so that two threads cannot make two managers.
        // CreateComponent takes the same lock again, which works because it is recursive. Once the
        // site is disconnecting nothing new is made and the call raises below.
        if (!component && !m_disconnecting) component = CreateComponent("SiteManager");
    }
    // The cast gives null both for a missing component and for one of another type, so one test
    // covers both.
    auto manager = std::dynamic_pointer_cast<IQZSiteManagerInfo>(component);
    if (!manager) throw EQZSiteConnection(UnavailableText(loc));
    return manager;
}

TGUID TQZSiteConnection::GetSiteID() {
    return GetSiteManager()->GetSiteID();
}
std::string TQZSiteConnection::GetDisplayName() {
    return GetSiteManager()->GetDisplayName();
}
std::string TQZSiteConnection::GetDescription() {
    return GetSiteManager()->GetDescription();
}
TGUID TQZSiteConnection::GetMasterID() {
    return GetSiteManager()->GetMasterID();
}

// Returns without waiting for the refreshes. The lambda's shared pointer keeps the site alive
// while they run, and m_refreshCounter lets Disconnect wait for them.
void TQZSiteConnection::RefreshSiteComponents() {
    std::shared_ptr<TQZSiteConnection> self = shared_from_this();
    CallMethodAsync(m_refreshCounter, "TQZSiteConnection.RefreshSiteComponents", 0, [self] {
        // Marks this thread so that a Disconnect called from inside a component's Refresh does not
        // wait for the very refresh it runs in.
        t_inRefresh = true;
        // The destructor clears the mark on every way out, including the early return below and an
        // exception. A mark left set would make a later Disconnect on this thread skip its wait.
        struct TReset {
            ~TReset() { t_inRefresh = false; }
        } reset;
        if (!self->IsConnected()) return;
        std::vector<IQZClientSiteComponentPtr> components;
        {
            // The list is copied so that the refreshes run without the lock; a slow one then does
            // not hold up GetSiteComponent, and a Refresh may add components.
            std::lock_guard<std::recursive_mutex> guard(self->m_componentsLock);
            components = self->m_components;
        }
        for (const auto& component : components) {
            // One try per component: a failure is logged and the remaining components are still
            // refreshed.
            try {
                component->Refresh();
            } catch (const std::exception& e) {
                DebugPrintExceptionFmt("Refresh of %s failed: ", {component->GetComponentID()}, e);
            }
        }
    });
}

bool TQZSiteConnection::HasRight(const std::string& rightPath) {
    // An empty path means no right is demanded, so it is granted without the security manager,
    // even when that component is absent.
    if (rightPath.empty()) return true;
    return GetSiteComponent("SecurityManager")->HasRight(rightPath);
}

bool TQZSiteConnection::HasAnyRight(std::span<const std::string> rightPaths) {
    // An empty list is granted like an empty path. Otherwise the first granted path decides and
    // the rest are not asked.
    if (rightPaths.empty()) return true;
    for (const auto& path : rightPaths)
        if (HasRight(path)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// Servers and their addresses

bool TQZSiteConnection::FindServerAddress(const TGUID& serverID, bool external, TQZNetworkAddress& address) {
    // When the server is not in the list, the caller's address is left untouched.
    // AcquireServerConnection relies on this to keep its default address.
    std::lock_guard<std::mutex> guard(m_addressesLock);
    for (const auto& entry : m_addresses)
        if (entry.ServerID == serverID) {
            address = entry.Address.GetAddress(external);
            return true;
        }
    return false;
}

// Looks in the known list first, asks the site manager for a fresh list on a miss, then looks once
// more. A server still missing after that raises.
TQZNetworkAddress TQZSiteConnection::GetServerNetworkAddress(const TGUID& serverID, bool external) {
    TQZNetworkAddress address;
    if (FindServerAddress(serverID, external, address)) return address;
    // Asking needs the logged-on server's connection; when that is the unknown server (its connection is
    // being made), asking again from inside the call would never end.
    static thread_local bool t_asking = false;
    if (!t_asking) {
        t_asking = true;
        try {
            StoreServerAddresses(CallComponentProc("SiteManager", "GetServersNetworkAddress", nullptr,
                                                   kQZComponentCallTimeout));
        } catch (...) {
            // The flag must be cleared on failure too, or this thread would never ask again.
            t_asking = false;
            throw;
        }
        t_asking = false;
    }
    if (FindServerAddress(serverID, external, address)) return address;
    throw EQZSiteConnection("Cannot retrieve network address: invalid ServerID.");
}

int32_t TQZSiteConnection::GetServerAddressCount() {
    std::lock_guard<std::mutex> guard(m_addressesLock);
    return int32_t(m_addresses.size());
}

TQZGUIDArray TQZSiteConnection::GetServerIDs() {
    std::lock_guard<std::mutex> guard(m_addressesLock);
    TQZGUIDArray ids;
    for (const auto& entry : m_addresses)
        ids.push_back(entry.ServerID);
    return ids;
}

std::string TQZSiteConnection::GetServerName(const TGUID& serverID) {
    std::string name = GetSiteManager()->GetServerName(serverID);
    // A server the site manager has no name for is shown by its address, and by an empty string
    // when that has no IP.
    if (!name.empty()) return name;
    const TQZNetworkAddress address = GetServerAddress(serverID);
    return address.IP.empty() ? std::string() : NetworkAddressToString(address);
}

// Returns the filed connection whether or not it is still connected; callers that need a live one
// test it themselves.
IQZServerConnectionPtr TQZSiteConnection::FindServerConnection(const TGUID& serverID) {
    std::lock_guard<std::recursive_mutex> guard(m_serverConnectionsLock);
    for (const auto& entry : m_serverConnections)
        if (entry.ServerID == serverID) return entry.Connection;
    return nullptr;
}

// Keeps one entry per server, replacing the connection of a known ID. New servers go to the end,
// the order Disconnect walks backwards.
void TQZSiteConnection::FileServerConnection(const TGUID& serverID,
                                             const IQZServerConnectionPtr& connection) {
    std::lock_guard<std::recursive_mutex> guard(m_serverConnectionsLock);
    for (auto& entry : m_serverConnections)
        if (entry.ServerID == serverID) {
            entry.Connection = connection;
            return;
        }
    m_serverConnections.push_back(TServerEntry{serverID, connection});
}

TQZServerConnectionArray TQZSiteConnection::GetServerConnections() {
    std::lock_guard<std::recursive_mutex> guard(m_serverConnectionsLock);
    TQZServerConnectionArray connections;
    for (const auto& entry : m_serverConnections)
        connections.push_back(entry.Connection);
    return connections;
}

// The logged-on server has no pointer of its own. It is looked up by the current ID, so
// SetServerID alone changes what this returns, and it is null until that server has been filed.
IQZServerConnectionPtr TQZSiteConnection::GetServerConnection() {
    return FindServerConnection(GetServerID());
}

TQZNetworkAddress TQZSiteConnection::GetConnectedAddress() {
    try {
        IQZServerConnectionPtr server = GetServerConnection();
        TQZConnectionPtr connection = server ? server->GetConnection() : nullptr;
        // Raised only to reach the catch below, so a missing connection is logged and answered
        // with an empty address like the other errors.
        if (!connection) throw EQZSiteConnection("Cannot connect to server.");
        return connection->GetPeerHostInfo().Address;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return TQZNetworkAddress{};
    }
}

// The list lock is held just for the lookup, so waiting for one server does not hold up callers of
// another. Shared pointers keep each mutex in place when the vector grows.
std::shared_ptr<std::recursive_mutex> TQZSiteConnection::ServerLock(const TGUID& serverID) {
    std::lock_guard<std::mutex> guard(m_serverLocksLock);
    for (const auto& entry : m_serverLocks)
        if (entry.first == serverID) return entry.second;
    auto lock = std::make_shared<std::recursive_mutex>();
    m_serverLocks.emplace_back(serverID, lock);
    return lock;
}

IQZServerConnectionPtr TQZSiteConnection::AcquireServerConnection(const TGUID& serverID) {
    // A disconnected site opens no connections again: nothing would ever close them.
    if (m_disconnecting) return nullptr;
    try {
        // One lock per server: two threads never make or log on the same server's connection at once. It
        // is re-entrant because a join's site-information handlers may call components of this site.
        std::shared_ptr<std::recursive_mutex> lock = ServerLock(serverID);
        std::lock_guard<std::recursive_mutex> guard(*lock);
        IQZServerConnectionPtr server = FindServerConnection(serverID);
        // Tested after the lock is taken: a thread that waited while another one logged on finds
        // the finished connection here and makes no second one.
        if (server && server->IsConnected()) return server;
        // A server that has just failed is not tried again before its back-off has passed: every caller in
        // between (components, streams, server switches) gets nil at once instead of a connect of its own.
        // The back-off belongs to the address tried, as far as it is known without asking anyone.
        TQZNetworkAddress peer;
        if (TQZConnectionPtr connection = server ? server->GetConnection() : nullptr)
            peer = connection->GetPeerHostInfo().Address;
        else
            FindServerAddress(serverID, GetUseExternalAddresses(), peer);
        if (!m_backoff.TryBegin(serverID, NetworkAddressToString(peer))) {
            m_attemptLog.Print(Format("TQZSiteConnection.AcquireServerConnection: server %s not tried before "
                                      "its back-off has passed",
                                      {GUIDToName(serverID)}));
            return nullptr;
        }
        bool succeeded = false;
        // Once TryBegin has let an attempt through, its outcome has to be reported. The destructor
        // does so on every exit: an exception from the address lookup, login or join leaves
        // succeeded false and counts as a failure.
        struct TAttempt {
            TQZReconnectBackoff& Backoff;
            const TGUID& ServerID;
            bool& Succeeded;
            ~TAttempt() {
                if (Succeeded)
                    Backoff.Succeeded(ServerID);
                else
                    Backoff.Failed(ServerID);
            }
        } attempt{m_backoff, serverID, succeeded};
        if (!server) {
            server = std::make_shared<TQZServerConnection>(GetServerAddress(serverID), m_communication);
            // Filed before the login, so after a failed login the next attempt reuses this object
            // and its address, and Disconnect can find it.
            FileServerConnection(serverID, server);
        }
        if (!server->IsConnected()) {
            server->Login(m_loginName, m_password);
            // Only the logged-on server is joined; the others need just the login. A remade
            // connection joins again, which reloads the site information and calls the join
            // handler.
            if (serverID == GetServerID()) Join(server, true);
        }
        succeeded = true;
        return server;
    } catch (const std::exception& e) {
        // Standard exceptions end here, so callers learn of a failure by the null result. The
        // attempt log holds back repeated lines.
        m_attemptLog.PrintProcException(e);
        return nullptr;
    }
}

// Returns null when the server cannot be reached or has no login, so callers must test the result.
// A call may log on to the server first, and so can block.
IQZSessionPtr TQZSiteConnection::CreateSession(const TGUID& serverID, const std::string& sessionKey,
                                               const std::string& sessionName,
                                               const TQZSessionHandlers& handlers) {
    // Streams that cannot reach their server ask again and again: the line goes through the attempt log.
    m_attemptLog.Print(Format("TQZSiteConnection.CreateSession: %s %s", {sessionKey, GUIDToName(serverID)}));
    IQZServerConnectionPtr server = AcquireServerConnection(serverID);
    IQZLoginPtr login = server ? server->GetLogin() : nullptr;
    if (!login) return nullptr;
    return login->CreateSimpleSession(sessionKey, sessionName, handlers);
}

// Asks whether the logged-on server's connection is filed, not whether its socket is up. It stays
// true while a dropped connection waits to be remade by the next call.
bool TQZSiteConnection::IsConnected() {
    return !m_disconnecting && FindServerConnection(GetServerID()) != nullptr;
}

TGUID TQZSiteConnection::GetLoggedOnUserID() {
    IQZServerConnectionPtr server = GetServerConnection();
    IQZLoginPtr login = server ? server->GetLogin() : nullptr;
    return login ? login->GetUserID() : TGUID{};
}

// ---------------------------------------------------------------------------------------------------------
// Component calls

IQZDataPtr TQZSiteConnection::CallComponentProc(const std::string& componentID, const std::string& procName,
                                                const IQZDataPtr& data, int32_t timeout) {
    // Each call goes through AcquireServerConnection, so a dropped connection is remade here.
    // During the back-off the call raises at once.
    IQZServerConnectionPtr server = AcquireServerConnection(GetServerID());
    IQZSessionPtr session = server ? server->GetSession() : nullptr;
    if (!session) throw EQZSiteConnection("Cannot connect to server.");
    return SendComponentRequest("CallRegisteredProc", session, componentID, procName, data, timeout);
}

// Unlike CallComponentProc, this goes to the server named by the caller, logging on to it if
// needed, and sends "CallRegisteredProcLocal".
IQZDataPtr TQZSiteConnection::CallServerComponentProc(const TGUID& serverID, const std::string& componentID,
                                                      const std::string& procName, const IQZDataPtr& data,
                                                      int32_t timeout) {
    IQZServerConnectionPtr server = AcquireServerConnection(serverID);
    IQZSessionPtr session = server ? server->GetSession() : nullptr;
    if (!session) throw EQZSiteConnection("Cannot connect to server.");
    return SendComponentRequest("CallRegisteredProcLocal", session, componentID, procName, data, timeout);
}

IQZDataPtr TQZSiteConnection::CallComponentProcCompressed(const std::string& componentID,
                                                          const std::string& procName, const IQZDataPtr& data,
                                                          int32_t timeout) {
    // Copies the pointer, not the tree: anything the helper sets in the tree it is given is set in
    // the caller's data.
    IQZDataPtr request = data;
    ClientSetCompressionForRequest(request);
    IQZDataPtr result = CallComponentProc(componentID, procName, request, timeout);
    ClientDecompressResponse(result);
    return result;
}

IQZDataPtr TQZSiteConnection::CallServerComponentProcCompressed(const TGUID& serverID,
                                                                const std::string& componentID,
                                                                const std::string& procName,
                                                                const IQZDataPtr& data, int32_t timeout) {
    IQZDataPtr request = data;
    ClientSetCompressionForRequest(request);
    IQZDataPtr result = CallServerComponentProc(serverID, componentID, procName, request, timeout);
    ClientDecompressResponse(result);
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Server switch and disconnect

void TQZSiteConnection::SwitchServer() {
    std::lock_guard<std::recursive_mutex> guard(m_switchLock);
    IQZServerConnectionPtr current = GetServerConnection();
    // A thread that waited for the lock while another one switched finds the new server connected
    // and leaves, so one lost connection does not cause two switches.
    if (current && current->IsConnected()) return;
    TQZGUIDArray ids = GetServerIDs();
    while (ids.size() > 1) {
        const TGUID previous = GetServerID();
        // Takes out the server being left. With A, B and C listed and A current, B and C remain
        // and the index drawn is 0 or 1.
        std::erase_if(ids, [&](const TGUID& id) { return id == previous; });
        if (ids.empty()) break;
        const TGUID next = ids[RandomIndexSiteConnection(ids.size())];
        // Must come before the connect: AcquireServerConnection joins only the server whose ID
        // equals the current one, and would otherwise just log on.
        SetServerID(next);
        try {
            IQZServerConnectionPtr server = FindServerConnection(next);
            if (server && server->IsConnected())
                Join(server, true);
            else
                AcquireServerConnection(next);
            return;
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TQZSiteConnection::Disconnect() {
    // The exchange lets one caller through; later ones return at once without waiting for the
    // first to finish. Setting it first also makes AcquireServerConnection refuse from here on.
    if (m_disconnecting.exchange(true)) {
        DebugPrint("Already disconnected from site.");
        return;
    }
    std::vector<IQZClientSiteComponentPtr> components;
    {
        std::lock_guard<std::recursive_mutex> guard(m_componentsLock);
        components = m_components;
    }
    // Components are told while they can still be looked up and the sockets are open. Calls
    // through CallComponentProc already raise at this point, because no connection is handed out
    // any more.
    for (const auto& component : components) {
        try {
            component->SiteDisconnecting();
        } catch (const std::exception& e) {
            DebugPrintExceptionFmt("SiteDisconnecting of %s failed: ", {component->GetComponentID()}, e);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_componentsLock);
        // The site holds its components and the site manager holds the site; clearing both lists
        // breaks that circle, without which the site would never be destroyed.
        m_references.clear();
        m_components.clear();
    }
    // Drops the copy before the connections close and outside the lock, so components whose last
    // reference this was are destroyed without it.
    components.clear();
    std::vector<TServerEntry> servers;
    {
        std::lock_guard<std::recursive_mutex> guard(m_serverConnectionsLock);
        // Closes in reverse order of filing, so the server filed first goes last. Each has its own
        // try, so one failure does not leave the others open.
        for (auto it = m_serverConnections.rbegin(); it != m_serverConnections.rend(); ++it) {
            try {
                if (TQZConnectionPtr connection = it->Connection->GetConnection()) connection->Disconnect();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
        // Moves the entries out so that the connection objects are released after the lock is.
        servers.swap(m_serverConnections);
    }
    servers.clear();
    // Refreshes still running end quickly now that their sockets are closed; waiting for them here means
    // nothing of this site outlives its disconnect.
    if (!t_inRefresh) m_refreshCounter->WaitFor(0);
}

IQZDataPtr TQZSiteConnection::GetDebugInfo() {
    IQZDataPtr data = CreateQZData();
    data->SetString("ClassName", "TQZSiteConnection");
    data->SetGUID("ServerID", GetServerID());
    data->SetString("LoginName", m_loginName);
    data->SetBoolean("UseExternalAddresses", GetUseExternalAddresses());
    data->SetBoolean("Disconnecting", m_disconnecting.load());
    IQZDataPtr components = CreateQZData();
    // The list is copied so that the components gather their information without the lock held.
    std::vector<IQZClientSiteComponentPtr> list;
    {
        std::lock_guard<std::recursive_mutex> guard(m_componentsLock);
        list = m_components;
    }
    for (const auto& component : list)
        components->SetQZData(component->GetComponentID(), component->GetComponentDebugInfo());
    data->SetQZData("SiteComponents", components);
    return data;
}
