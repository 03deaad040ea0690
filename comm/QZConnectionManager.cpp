/*
 * Keeps a process's connections to sites: opens them with retries over a list of addresses, routes
 * component calls and sessions by site ID, and moves a site to another server when its connection
 * drops. ConnectSite needs the tree that RefreshRootSite builds from the primary connection; it
 * takes a node's addresses, has a pool thread try them, and lists the result. Changes go to
 * subscribed handlers through NotifySiteChange, while dropped connections pass through a queue
 * drained by one work item. The site list, settings, handlers and event queue have separate locks.
 * AfterConstruction must run before use and BeforeDestruction before the end, which
 * TQZConnectionManagerOwner sees to.
 */
#include "comm/QZConnectionManager.h"

#include <algorithm>
#include <thread>

#include "comm/QZCommExceptions.h"
#include "comm/QZServerConnection.h"
#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDebugLog.h"

// While this is true, NotifySiteChange returns before it copies the handler list, so no handler is
// told of a change.
std::atomic<bool> QZApplicationTerminating{false};

TQZSiteChangeHandler SiteChangeHandler(void* object, TQZSiteChangeProc proc) {
    TQZSiteChangeHandler handler;
    handler.Object = object;
    // A std::function cannot be compared with another, so the bytes of the function pointer are
    // kept beside it. SameHandler uses them with the object to recognise the handler when it is
    // unsubscribed.
    handler.Procedure.assign(reinterpret_cast<const char*>(&proc), sizeof(proc));
    handler.Call = [object, proc](const TGUID& siteID, uint8_t kind) { proc(object, siteID, kind); };
    return handler;
}

namespace {

// One connect attempt on a pool thread: builds the site connection from the descriptor, or keeps the
// error; sets Done last in every case.
class TQZSiteConnector : public TQZAsyncProcessor {
  public:
    void Execute() override {
        try {
            Descriptor.SiteConnection = TQZSiteConnection::Create(Descriptor);
        } catch (...) {
            // Kept rather than let out on the pool thread; TryAddress rethrows it on the thread
            // that asked for the connection.
            Error = std::current_exception();
        }
        Descriptor.Done->SetEvent();
    }
    void Cancel() {
        // Only raises the shared flag. The attempt goes on until the code that reads the flag
        // gives up, and TryAddress still waits for Done.
        if (Descriptor.CancelFlag) Descriptor.CancelFlag->store(1);
    }
    TQZSiteConnectorDescriptor Descriptor;
    std::exception_ptr Error;
};

// The one place the process's manager is installed: GetClientConnectionManager reads it too.
std::atomic<std::shared_ptr<TQZConnectionManager>> g_manager;

} // namespace

// A null communication falls back to the global CommunicationManager; if that is null too, nothing
// is subscribed. The subscribed lambda holds a bare this, so BeforeDestruction has to remove it.
TQZConnectionManager::TQZConnectionManager(TQZCommunication* communication)
    : m_communication(communication ? communication : CommunicationManager),
      m_asyncCounter(std::make_shared<TQZAsyncMethodCounter>(INFINITE)), m_clock(SystemWaitClock()),
      m_random(std::random_device{}()) {
    if (m_communication)
        m_subscription = m_communication->SubscribeConnectionEvent(
            [this](const TQZConnectionPtr& connection, int event, uint8_t status) {
                if (event == ceStatusChanged) OnConnectionEvent(connection, status);
            });
}

// Separate from the constructor because a virtual call made there would not reach a derived
// class's LoadSiteConnectionDescs.
void TQZConnectionManager::AfterConstruction() {
    LoadSiteConnectionDescs();
}

// Runs once, whether called by the owner or by the destructor. The order matters: the event source
// is cut off first, then the work already handed to the async counter is waited for, and only then
// are the sites closed that this work might be using.
void TQZConnectionManager::BeforeDestruction() {
    if (m_destroyed) return;
    m_destroyed = true;
    if (m_communication && m_subscription) m_communication->UnsubscribeConnectionEvent(m_subscription);
    m_subscription = 0;
    m_asyncCounter->WaitFor(0);
    try {
        DisconnectAll();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// A fallback for managers nobody shut down earlier. Derived parts are already gone here, so
// virtual steps such as SaveSiteConnectionDescs run the empty base versions; call
// BeforeDestruction on the whole object to reach the overrides.
TQZConnectionManager::~TQZConnectionManager() {
    BeforeDestruction();
}

// ---------------------------------------------------------------------------------------------------------
// Virtual steps of the base: no user interaction

void TQZConnectionManager::ReportProgress(int32_t, const TQZConnectProgressValue&) {}
// An override cancels by throwing. Returning means carry on, so the base version lets every
// connect run to its end.
void TQZConnectionManager::CheckCancelled() {}
void TQZConnectionManager::SetCancelHandler(std::function<void()>) {}
// Called when the passes end without an error to rethrow, as with an empty address list.
void TQZConnectionManager::ConnectFailed() {
    throw EQZConnectionManager("Cannot connect to site.");
}
void TQZConnectionManager::ShowConnectError() {}
void TQZConnectionManager::LoadSiteConnectionDescs() {}
void TQZConnectionManager::SaveSiteConnectionDescs() {}
void TQZConnectionManager::EditSiteConnectionDescs() {}

// ---------------------------------------------------------------------------------------------------------
// Connect with retry

void TQZConnectionManager::SetPumpHook(std::function<void()> pump) {
    // TryAddress copies the hook when an attempt starts, so a change made during an attempt counts
    // from the next one.
    std::lock_guard<std::mutex> guard(m_hooksLock);
    m_pump = std::move(pump);
}

// Governs both the retry countdown and the wait for a connector. Null puts the system clock back,
// so m_clock is never empty.
void TQZConnectionManager::SetWaitClock(TQZWaitClockPtr clock) {
    std::lock_guard<std::mutex> guard(m_hooksLock);
    m_clock = clock ? std::move(clock) : SystemWaitClock();
}

// Handed on to new site connections through their descriptor. Unlike SetWaitClock, null is stored
// as it is.
void TQZConnectionManager::SetSiteConnectionClock(TQZWaitClockPtr clock) {
    std::lock_guard<std::mutex> guard(m_hooksLock);
    m_siteClock = std::move(clock);
}

// With a fixed seed the address orders drawn afterwards can be repeated.
void TQZConnectionManager::SeedRandom(uint64_t seed) {
    std::lock_guard<std::mutex> guard(m_randomLock);
    m_random.seed(seed);
}

std::vector<int32_t> TQZConnectionManager::MakeAddressOrder(int32_t count, bool tryOthers) {
    std::lock_guard<std::mutex> guard(m_randomLock);
    std::vector<int32_t> order;
    // Leaves early because a distribution over 0..count - 1 needs at least one value.
    if (count <= 0) return order;
    // Without other servers to fall back on, a pass gets a single address picked at random, which
    // spreads clients over the servers.
    if (!tryOthers) {
        order.push_back(std::uniform_int_distribution<int32_t>(0, count - 1)(m_random));
        return order;
    }
    // Index i - 1 goes to a uniformly chosen position 0..i - 1: every permutation is equally likely.
    for (int32_t i = 1; i <= count; ++i) {
        // With count 3 and drawn positions 0, 0, 1 the list grows as [0], [1, 0], [1, 2, 0]. The
        // chance of that result is 1 * 1/2 * 1/3 = 1/6, the same as for each of the six orders.
        const int32_t position = std::uniform_int_distribution<int32_t>(0, i - 1)(m_random);
        order.insert(order.begin() + position, i - 1);
    }
    return order;
}

void TQZConnectionManager::Sleep(int64_t ms) {
    TQZWaitClockPtr clock;
    {
        std::lock_guard<std::mutex> guard(m_hooksLock);
        clock = m_clock;
    }
    // Nobody else holds this event, so it is never signalled and the wait lasts until its timeout,
    // measured on the chosen clock.
    TQZInterfacedEvent::Create(true, false, clock)->WaitFor(uint32_t(ms));
}

// Makes one attempt on a pool thread while the calling thread waits and pumps. Returns the open
// site connection or throws the attempt's error, which ConnectToAddresses takes as a reason to
// retry.
IQZSiteConnectionPtr TQZConnectionManager::TryAddress(const TQZNetworkAddress& address) {
    TQZWaitClockPtr clock;
    std::function<void()> pump;
    {
        // The hooks are copied out so that the lock is not held during the wait, when the pump may
        // run other code.
        std::lock_guard<std::mutex> guard(m_hooksLock);
        clock = m_clock;
        pump = m_pump;
    }
    auto connector = std::make_shared<TQZSiteConnector>();
    TQZSiteConnectorDescriptor& descriptor = connector->Descriptor;
    // The flag belongs to the manager, not to the connector, so the manager has to outlive the
    // attempt.
    descriptor.CancelFlag = &m_cancelled;
    descriptor.Done = TQZInterfacedEvent::Create(true, false, clock);
    descriptor.Address = address;
    {
        // Name and password are read under one lock, so a SetLogin on another thread cannot mix an
        // old name with a new password.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        descriptor.LoginName = m_loginName;
        descriptor.Password = m_password;
    }
    // The connector can report from its pool thread, so an override of ReportProgress must cope
    // with calls from there as well as from the connecting thread.
    descriptor.Progress = [this](int32_t code, const TQZConnectProgressValue& value) {
        ReportProgress(code, value);
    };
    descriptor.Communication = m_communication;
    {
        std::lock_guard<std::mutex> guard(m_hooksLock);
        descriptor.Clock = m_siteClock;
    }
    // The handler shares ownership of the connector, so a cancel that comes after this method has
    // returned still finds a live object.
    SetCancelHandler([connector] { connector->Cancel(); });
    CallAsyncProcessor(connector, nullptr, "");
    for (;;) {
        // Waits in slices of 30 ms so that the pump gets a turn between them. A timeout is the
        // normal case and just loops.
        const TQZWaitResult result = descriptor.Done->WaitFor(30);
        if (result == wrSignaled) break;
        if (result == wrAbandoned) throw EQZConnectionManager("Connector event abandoned");
        if (result == wrError) throw EQZConnectionManager("Connector event error");
        if (pump) pump();
    }
    // The error moves out while this thread still holds the connector, so the pool thread's release of the
    // connector never drops the last reference of an exception this thread is reading.
    std::exception_ptr error;
    error.swap(connector->Error);
    if (error) std::rethrow_exception(error);
    IQZSiteConnectionPtr site = descriptor.SiteConnection;
    // A last look, since the user may have cancelled between the connector's success and this
    // point.
    try {
        CheckCancelled();
    } catch (...) {
        // Cancelled after the attempt had succeeded: the new site connection is closed, not left open.
        if (site) site->Disconnect();
        throw;
    }
    if (auto concrete = std::dynamic_pointer_cast<TQZSiteConnection>(site)) {
        const TGUID siteID = site->GetSiteID();
        // The captured ID is the one the site had when it connected; the ID passed to the callback
        // is ignored. Only the concrete class offers a site manager, hence the cast.
        concrete->GetSiteManager()->SetOnSiteInfoChange(
            [this, siteID](const TGUID&) { NotifySiteChange(siteID, sckSiteInfoChanged); });
    }
    return site;
}

namespace {

// The server answered and refused the name or password: no later attempt can do better.
bool IsLoginRefusal(const std::exception& e) {
    // A refusal comes in two forms: its own exception type, or a general coded exception carrying
    // the login failure code.
    if (dynamic_cast<const EQZLoginRefused*>(&e)) return true;
    const auto* coded = dynamic_cast<const QZException*>(&e);
    return coded && coded->MessageCode() == kQZCommLoginFailed;
}

} // namespace

IQZSiteConnectionPtr TQZConnectionManager::ConnectToAddresses(const TQZNetworkAddressArray& addresses) {
    // Clears a cancel left over from an earlier connect, which would otherwise stop this one at
    // once.
    m_cancelled.store(0);
    bool tryOthers;
    int32_t retryCount, seconds;
    {
        // The policy is copied once, so a SetRetryPolicy during the connect takes effect with the
        // next one, and m_lock is not held while waiting.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        tryOthers = m_tryOtherServersIfFailed;
        retryCount = m_retryCount;
        seconds = m_secondsBetweenAttempts;
    }
    TErrorRetryRec retry;
    for (int32_t pass = 0; pass <= retryCount; ++pass) {
        if (pass > 0) {
            ReportProgress(100, std::monostate{});
            ReportProgress(102, pass);
            // With 5 seconds set, s runs from 5 to 1 and each step sleeps 10 * 100 ms, so the wait
            // is about 5 s while a cancel is noticed within about 100 ms. Zero seconds skips the
            // wait.
            for (int32_t s = seconds; s >= 1; --s) {
                CheckCancelled();
                retry.Seconds = s;
                // Carries the seconds left and the text of the last failure. It points to a local
                // of this method, so a receiver must not keep the pointer.
                ReportProgress(103, &retry);
                for (int i = 0; i < 10; ++i) {
                    Sleep(100);
                    CheckCancelled();
                }
            }
        }
        // Drawn anew for each pass, so a retry need not start with the server that has just
        // failed.
        std::vector<int32_t> order = MakeAddressOrder(int32_t(addresses.size()), tryOthers);
        while (!order.empty()) {
            try {
                ReportProgress(101, std::monostate{});
                CheckCancelled();
                return TryAddress(addresses[size_t(order.front())]);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
                // If the attempt failed because of a cancel, this throws the cancel instead of
                // going on to another address.
                CheckCancelled();
                order.erase(order.begin());
                // A refused name or password is said at once, not after every pass's countdown.
                if (pass == retryCount || IsLoginRefusal(e)) throw;
                retry.Message = e.what();
            }
        }
    }
    ConnectFailed();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Site connections

void TQZConnectionManager::AddSiteConnection(const IQZSiteConnectionPtr& site) {
    if (!site) return;
    // Lock order is the site list first, then m_lock. DisconnectAll releases m_lock before it
    // takes the list's lock, and new code has to keep to this or risk a deadlock.
    std::lock_guard<std::recursive_mutex> listGuard(m_siteConnectionsLock);
    const TGUID siteID = site->GetSiteID();
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto it = std::find_if(m_siteConnections.begin(), m_siteConnections.end(),
                               [&](const auto& entry) { return entry.first == siteID; });
        // There is one entry per site ID: a second connection to the same site takes the first
        // one's place, and the replaced one is not disconnected here.
        if (it != m_siteConnections.end())
            it->second = site;
        else
            m_siteConnections.emplace_back(siteID, site);
        m_connected = true;
    }
    // Set before the refresh so that a join reported while it runs is passed on too.
    site->SetOnJoined([this](const TGUID& id) { NotifySiteChange(id, sckJoined); });
    site->RefreshSiteComponents();
}

// Only forgets the connection; closing it is left to the caller. When the last entry goes, the
// primary connection is cleared as well.
void TQZConnectionManager::RemoveSiteConnection(const TGUID& siteID) {
    std::lock_guard<std::recursive_mutex> guard(m_siteConnectionsLock);
    std::erase_if(m_siteConnections, [&](const auto& entry) { return entry.first == siteID; });
    if (m_siteConnections.empty()) SetPrimarySiteConnection(nullptr);
}

// True while the list has an entry, even one whose link has dropped; GetConnectedSiteConnections
// asks the sites themselves.
bool TQZConnectionManager::IsConnected() {
    std::lock_guard<std::recursive_mutex> guard(m_siteConnectionsLock);
    return !m_siteConnections.empty();
}

TQZSiteConnectionArray TQZConnectionManager::GetConnectedSiteConnections() {
    TQZSiteConnectionArray all;
    {
        std::lock_guard<std::recursive_mutex> guard(m_siteConnectionsLock);
        for (const auto& entry : m_siteConnections)
            all.push_back(entry.second);
    }
    TQZSiteConnectionArray connected;
    // Asked on a copy, outside the list's lock, so that no site's code runs under it.
    for (const auto& site : all)
        if (site->IsConnected()) connected.push_back(site);
    return connected;
}

// The lock is recursive because ConnectSite and DisconnectSite call this while holding it. From
// other threads this call waits until a connect in progress has ended.
IQZSiteConnectionPtr TQZConnectionManager::GetSiteConnection(const TGUID& siteID) {
    std::lock_guard<std::recursive_mutex> guard(m_siteConnectionsLock);
    for (const auto& entry : m_siteConnections)
        if (entry.first == siteID) return entry.second;
    return nullptr;
}

IQZSiteConnectionPtr TQZConnectionManager::GetPrimarySiteConnection() {
    std::lock_guard<std::mutex> guard(m_primaryLock);
    return m_primary;
}

void TQZConnectionManager::SetPrimarySiteConnection(const IQZSiteConnectionPtr& site) {
    std::lock_guard<std::mutex> guard(m_primaryLock);
    m_primary = site;
}

IQZDomainSitePtr TQZConnectionManager::GetRootSite() {
    std::lock_guard<std::mutex> guard(m_rootLock);
    return m_rootSite;
}

// Returns the listed connection or opens a new one. The site has to be in the root tree, so
// RefreshRootSite must have run first. Handlers hear sckConnecting, then either sckConnectFailed
// or sckConnected.
IQZSiteConnectionPtr TQZConnectionManager::ConnectSite(const TGUID& siteID) {
    IQZDomainSitePtr root = GetRootSite();
    if (!root) throw EQZConnectionManager("No root site.");
    IQZDomainSitePtr node;
    root->FindSite(siteID, node);
    if (!node) throw EQZConnectionManager("Invalid SiteID.");
    IQZSiteConnectionPtr site;
    {
        // Held for the whole connect: concurrent ConnectSite calls run one after the other.
        std::lock_guard<std::recursive_mutex> guard(m_siteConnectionsLock);
        // Looked up under the lock, so a caller that waited for another thread's connect to the
        // same site gets that connection instead of opening a second.
        if (IQZSiteConnectionPtr existing = GetSiteConnection(siteID)) return existing;
        NotifySiteChange(siteID, sckConnecting);
        try {
            TQZNetworkAddressArray addresses;
            node->GetServerAddresses(addresses);
            site = ConnectToAddresses(addresses);
        } catch (...) {
            NotifySiteChange(siteID, sckConnectFailed);
            throw;
        }
        AddSiteConnection(site);
    }
    // The site's own ID counts from here on: AddSiteConnection has listed the connection under it,
    // so handlers must be told the same one.
    const TGUID connectedID = site->GetSiteID();
    if (connectedID != siteID) DebugPrint("SiteID changed.");
    NotifySiteChange(connectedID, sckConnected);
    return site;
}

IQZSiteConnectionPtr TQZConnectionManager::GetOrConnectSite(const TGUID& siteID) {
    if (IQZSiteConnectionPtr site = GetSiteConnection(siteID)) return site;
    ConnectSite(siteID);
    // The second lookup uses the requested ID. If A was asked for and the site reports itself as
    // B, it is listed under B, nothing is found for A, and the call raises.
    if (IQZSiteConnectionPtr site = GetSiteConnection(siteID)) return site;
    throw EQZConnectionManager("Cannot connect to site.");
}

void TQZConnectionManager::DisconnectSite(const TGUID& siteID) {
    IQZSiteConnectionPtr primary = GetPrimarySiteConnection();
    // The primary serves the root tree and the address synchronisation, so it is closed only
    // through DisconnectAll.
    if (primary && primary->GetSiteID() == siteID)
        throw EQZConnectionManager("Cannot disconnect from primary connection.");
    IQZSiteConnectionPtr site;
    {
        std::lock_guard<std::recursive_mutex> guard(m_siteConnectionsLock);
        // Fetched before the entry is erased, so the local reference keeps the site alive for the
        // disconnect, which happens after the lock is released.
        site = GetSiteConnection(siteID);
        std::erase_if(m_siteConnections, [&](const auto& entry) { return entry.first == siteID; });
    }
    if (site)
        DisconnectSiteConnection(site);
    else
        DebugPrintFmt("Cannot disconnect from unavailable siteconnection: %s).", {GUIDToName(siteID)});
}

void TQZConnectionManager::DisconnectSiteConnection(const IQZSiteConnectionPtr& site) {
    if (!site) return;
    // The joined callback captures this manager, so it is removed before anything else, also for a
    // site that is no longer connected.
    site->SetOnJoined(nullptr);
    if (!site->IsConnected()) {
        // Nothing to report, but what the site connection still holds (components, other servers'
        // connections) is released.
        site->Disconnect();
        return;
    }
    // Read while the site is still connected, so that both notifications carry the same ID.
    const TGUID siteID = site->GetSiteID();
    DebugPrintFmt("Disconnecting site %s %s", {site->GetDisplayName(), GUIDToName(siteID)});
    NotifySiteChange(siteID, sckDisconnecting);
    site->Disconnect();
    NotifySiteChange(siteID, sckDisconnected);
}

// Does nothing unless a site was added since the last call. It clears the primary and the root
// tree, then closes the sites one by one.
void TQZConnectionManager::DisconnectAll() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_connected) return;
        // Has to come before the primary is cleared, because the server addresses are read from
        // it.
        SyncDescriptionAddresses();
        m_connected = false;
        SetPrimarySiteConnection(nullptr);
        std::lock_guard<std::mutex> rootGuard(m_rootLock);
        m_rootSite = nullptr;
    }
    // The sites leave the list first and are disconnected outside its lock: a site's disconnect waits for
    // its components' asynchronous calls, and those may look a site up through this manager.
    decltype(m_siteConnections) sites;
    {
        std::lock_guard<std::recursive_mutex> guard(m_siteConnectionsLock);
        sites.swap(m_siteConnections);
    }
    for (const auto& entry : sites) {
        // Caught per site, so one that fails to close does not keep the others open.
        try {
            DisconnectSiteConnection(entry.second);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TQZConnectionManager::SyncDescriptionAddresses() {
    try {
        IQZSiteConnectionDescPtr desc = FindSiteConnectionDesc(GetConnectedSiteConnectionDescID());
        IQZSiteConnectionPtr primary = GetPrimarySiteConnection();
        // Only a description that asks for synchronisation is changed. Without server IDs the
        // method stops below, so a stored address list is never replaced by an empty one.
        if (!desc || !desc->GetSynchronization() || !primary) return;
        const TQZGUIDArray ids = primary->GetServerIDs();
        if (ids.empty()) return;
        TQZNetworkAddressArray addresses;
        for (const auto& id : ids)
            addresses.push_back(primary->GetServerAddress(id));
        // The list is complete before it is set: if reading one address throws, the description
        // keeps its old addresses. Errors are only logged, so that a disconnect goes on.
        desc->SetAddresses(addresses);
        SaveSiteConnectionDescs();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Rebuilds the site tree from the primary's DomainManager component. The remote call runs without
// m_rootLock, so readers see the old tree until the new one is stored at the end.
void TQZConnectionManager::RefreshRootSite() {
    IQZSiteConnectionPtr primary = GetPrimarySiteConnection();
    if (!primary) {
        std::lock_guard<std::mutex> guard(m_rootLock);
        m_rootSite = nullptr;
        return;
    }
    IQZDataPtr answer;
    if (primary->IsConnected()) {
        try {
            answer =
                primary->CallComponentProc("DomainManager", "GetSites", nullptr, kQZComponentCallTimeout);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    // A tree that cannot be read raises to the caller.
    IQZDomainSitePtr root = answer ? IQZDomainSitePtr(TQZDomainSite::CreateFromQZData(*answer)) : nullptr;
    // Without an answer the tree is a single node made from the primary's own values, so
    // GetRootSite still has something to return. If that fails too, the root becomes null.
    if (!root) {
        try {
            root = TQZDomainSite::CreateFromValues(primary->GetSiteID(), GUID_NULL, primary->GetDisplayName(),
                                                   primary->GetDescription());
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    std::lock_guard<std::mutex> guard(m_rootLock);
    m_rootSite = root;
}

// ---------------------------------------------------------------------------------------------------------
// Site changes

namespace {
bool SameHandler(const TQZSiteChangeHandler& a, const TQZSiteChangeHandler& b) {
    return a.Object == b.Object && a.Procedure == b.Procedure;
}
} // namespace

void TQZConnectionManager::SubscribeSiteChangeEvent(const TQZSiteChangeHandler& handler,
                                                    std::source_location loc) {
    std::lock_guard<std::mutex> guard(m_handlersLock);
    // A handler may be listed once, judged by object and procedure. The error names the
    // subscribing caller through its source location.
    for (const auto& existing : m_handlers)
        if (SameHandler(existing, handler))
            throw EQZConnectionManager(Format("SiteChangeEvent already subscribed: %s.", {ProcName(loc)}));
    m_handlers.push_back(handler);
}

void TQZConnectionManager::UnsubscribeSiteChangeEvent(const TQZSiteChangeHandler& handler) {
    std::unique_lock<std::mutex> lock(m_handlersLock);
    std::erase_if(m_handlers,
                  [&](const TQZSiteChangeHandler& existing) { return SameHandler(existing, handler); });
    // Once this returns the handler is never called again, so its object may go: notifications running on
    // other threads (which may hold it in their copy of the list) are awaited. From inside a notification
    // nothing is awaited: two threads that each unsubscribe from a handler would wait for each other. (Each
    // notification looks the handler up again just before calling it.)
    const std::thread::id self = std::this_thread::get_id();
    if (std::find(m_notifying.begin(), m_notifying.end(), self) != m_notifying.end()) return;
    // Waits for every running notification, not just those using this handler. A caller must
    // therefore not hold a lock that some handler needs, or neither side gets on.
    m_handlersIdle.wait(lock, [&] { return m_notifying.empty(); });
}

void TQZConnectionManager::NotifySiteChange(const TGUID& siteID, uint8_t kind) {
    if (QZApplicationTerminating.load()) return;
    // The handlers run on a copy of the list, outside its lock: a handler reaches other locks (the site
    // connection list's, through GetSiteConnection) that threads notifying under them already hold.
    std::vector<TQZSiteChangeHandler> handlers;
    {
        std::lock_guard<std::mutex> guard(m_handlersLock);
        handlers = m_handlers;
        // Entered under the same lock as the copy is made, so an unsubscribe sees every thread
        // whose copy may still hold its handler.
        m_notifying.push_back(std::this_thread::get_id());
    }
    struct TNotifying {
        TQZConnectionManager& Manager;
        ~TNotifying() {
            std::lock_guard<std::mutex> guard(Manager.m_handlersLock);
            auto it =
                std::find(Manager.m_notifying.begin(), Manager.m_notifying.end(), std::this_thread::get_id());
            // Removes one entry only. The nested sckJoined call puts the same thread in twice, [T,
            // T], and the outer notification must stay visible until it ends too.
            if (it != Manager.m_notifying.end()) Manager.m_notifying.erase(it);
            Manager.m_handlersIdle.notify_all();
        }
    } notifying{*this};
    for (const auto& handler : handlers) {
        {
            // One that an earlier handler (or another thread) has unsubscribed meanwhile is left out.
            std::lock_guard<std::mutex> guard(m_handlersLock);
            if (std::none_of(m_handlers.begin(), m_handlers.end(),
                             [&](const TQZSiteChangeHandler& h) { return SameHandler(h, handler); }))
                continue;
        }
        try {
            // Called without the lock. If the handler is unsubscribed from another thread just
            // before this, that thread waits until this notification is over. An error is logged
            // and the next handler still gets its turn.
            handler.Call(siteID, kind);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    // Each connect is also reported as a join, so handlers that only watch for sckJoined need not
    // know sckConnected. The nested call takes a fresh copy of the list.
    if (kind == sckConnected) NotifySiteChange(siteID, sckJoined);
}

// Only queues the connection and returns, so switching servers never runs on the thread that
// reports the event. Other statuses need no action.
void TQZConnectionManager::OnConnectionEvent(const TQZConnectionPtr& connection, uint8_t status) {
    if (status != csDisconnected && status != csDisconnecting) return;
    // One entry per connection: the events of a connection still waiting add nothing (a failed connect
    // alone reports disconnecting and disconnected). One work item at a time takes the entries out in the
    // order they came.
    int64_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(m_eventsLock);
        if (std::find(m_pendingEvents.begin(), m_pendingEvents.end(), connection) != m_pendingEvents.end()) {
            ++m_coalescedEvents;
            return;
        }
        if (int32_t(m_pendingEvents.size()) >= kMaxPendingConnectionEvents) {
            dropped = ++m_droppedEvents;
        } else {
            m_pendingEvents.push_back(connection);
            // The running work item will reach this entry. For example, A starts a drain, B is
            // just queued behind it, and a second event for A counts as coalesced while A still
            // waits.
            if (m_draining) return;
            m_draining = true;
        }
    }
    // Printed after the lock is released, so logging does not hold up other events.
    if (dropped > 0) {
        // One text for every drop, so that the attempt log sums them up.
        m_eventLog.Print(
            Format("TQZConnectionManager.ConnectionEvent: %d events waiting, connection event dropped",
                   {kMaxPendingConnectionEvents}));
        return;
    }
    CallMethodAsync(m_asyncCounter, "TQZConnectionManager.ConnectionEvent", 0,
                    [this] { DrainConnectionEvents(); });
}

void TQZConnectionManager::DrainConnectionEvents() {
    for (;;) {
        TQZConnectionPtr connection;
        {
            std::lock_guard<std::mutex> guard(m_eventsLock);
            // The empty check and the reset happen under one lock. Otherwise an event queued
            // between them would see m_draining still set, start no work item and stay behind.
            if (m_pendingEvents.empty()) {
                m_draining = false;
                return;
            }
            connection = m_pendingEvents.front();
            m_pendingEvents.pop_front();
        }
        // An exception leaving the loop would keep m_draining set, and no later event would start
        // another drain.
        try {
            for (const auto& site : GetConnectedSiteConnections()) {
                IQZServerConnectionPtr server = site->GetServerConnection();
                // Only a site whose current server uses this very connection is switched; an event
                // for a connection it has already left matches nothing.
                if (server && server->GetConnection() == connection) site->SwitchServer();
            }
        } catch (const std::exception& e) {
            m_eventLog.PrintProcException(e);
        }
    }
}

TQZConnectionManager::TConnectionEventStats TQZConnectionManager::ConnectionEventStats() {
    // Read together under the queue's lock, so the four values belong to the same moment.
    std::lock_guard<std::mutex> guard(m_eventsLock);
    return TConnectionEventStats{int32_t(m_pendingEvents.size()), m_draining, m_coalescedEvents,
                                 m_droppedEvents};
}

// ---------------------------------------------------------------------------------------------------------
// Calls and sessions routed by SiteID

IQZDataPtr TQZConnectionManager::CallComponentProc(const TGUID& siteID, const std::string& componentID,
                                                   const std::string& procName, const IQZDataPtr& data,
                                                   int32_t timeout) {
    // Connects to the site first if it is not listed, so the call can block for a whole connect
    // with its retries and raise its errors; timeout is passed to the component call alone.
    return GetOrConnectSite(siteID)->CallComponentProc(componentID, procName, data, timeout);
}

IQZDataPtr TQZConnectionManager::CallServerComponentProc(const TGUID& siteID, const TGUID& serverID,
                                                         const std::string& componentID,
                                                         const std::string& procName, const IQZDataPtr& data,
                                                         int32_t timeout) {
    return GetOrConnectSite(siteID)->CallServerComponentProc(serverID, componentID, procName, data, timeout);
}

IQZSessionPtr TQZConnectionManager::CreateServerSession(const TGUID& siteID, const TGUID& serverID,
                                                        const std::string& sessionKey,
                                                        const std::string& sessionName,
                                                        const TQZSessionHandlers& handlers) {
    IQZSiteConnectionPtr site = GetSiteConnection(siteID);
    // Uses the connection ConnectSite returns without a second lookup, so it goes on even when the
    // site reports another ID than the one asked for.
    if (!site) site = ConnectSite(siteID);
    return site ? site->CreateSession(serverID, sessionKey, sessionName, handlers) : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Descriptions and settings

IQZSiteConnectionDescPtr TQZConnectionManager::FindSiteConnectionDesc(const TGUID& id) {
    // Gives null for an unknown ID, which suits SyncDescriptionAddresses; GetSiteConnectionDesc
    // raises instead.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const auto& desc : m_descriptions) {
        TGUID descID;
        desc->GetID(descID);
        if (descID == id) return desc;
    }
    return nullptr;
}

IQZSiteConnectionDescPtr TQZConnectionManager::GetSiteConnectionDesc(const TGUID& id) {
    IQZSiteConnectionDescPtr desc = FindSiteConnectionDesc(id);
    if (!desc) throw EQZConnectionManager("Invalid SiteConnectionDescID");
    return desc;
}

TQZSiteConnectionDescArray TQZConnectionManager::GetSiteConnectionDescs() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The array is a copy that can be walked without the lock, but its entries are the same
    // description objects the manager holds.
    return m_descriptions;
}

void TQZConnectionManager::AddSiteConnectionDesc(const IQZSiteConnectionDescPtr& desc) {
    if (!desc) return;
    TGUID id;
    desc->GetID(id);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A description with the same ID is replaced and the new one goes to the end: adding a new A
    // to [A, B] gives [B, A]. The nested call needs m_lock to be recursive.
    RemoveSiteConnectionDesc(id);
    m_descriptions.push_back(desc);
}

void TQZConnectionManager::RemoveSiteConnectionDesc(const TGUID& id) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::erase_if(m_descriptions, [&](const IQZSiteConnectionDescPtr& desc) {
        TGUID descID;
        desc->GetID(descID);
        return descID == id;
    });
}

TGUID TQZConnectionManager::GetDefaultConnectionID() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_defaultConnectionID;
}

void TQZConnectionManager::SetDefaultConnectionID(const TGUID& id) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Stored without checking that such a description exists.
    m_defaultConnectionID = id;
}

TGUID TQZConnectionManager::GetSelectedSiteConnectionDescID() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_selectedDescID;
}

void TQZConnectionManager::SetSelectedSiteConnectionDescID(const TGUID& id) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_selectedDescID = id;
}

TGUID TQZConnectionManager::GetConnectedSiteConnectionDescID() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_connectedDescID;
}

void TQZConnectionManager::SetConnectedSiteConnectionDescID(const TGUID& id) {
    // Names the description whose addresses SyncDescriptionAddresses updates when everything is
    // disconnected.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_connectedDescID = id;
}

void TQZConnectionManager::SetLogin(const std::string& loginName, const std::string& password) {
    // Used by attempts that start later; one already running keeps the copy in its descriptor.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_loginName = loginName;
    m_password = password;
}

std::string TQZConnectionManager::GetLoginName() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_loginName;
}

std::string TQZConnectionManager::GetLoginPassword() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_password;
}

bool TQZConnectionManager::GetConnected() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Set by AddSiteConnection and cleared only by DisconnectAll, so it can stay true after the
    // last site was removed singly, when IsConnected is already false.
    return m_connected;
}

// The count is of retries after the first pass: 2 allows passes 0, 1 and 2 with a countdown before
// the last two.
void TQZConnectionManager::SetRetryPolicy(bool tryOtherServersIfFailed, int32_t retryCount,
                                          int32_t secondsBetweenAttempts) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_tryOtherServersIfFailed = tryOtherServersIfFailed;
    m_retryCount = retryCount;
    m_secondsBetweenAttempts = secondsBetweenAttempts;
}

// Collects the state section by section, each under its own lock in turn, so the parts may stem
// from slightly different moments. The login name is included, the password is not.
IQZDataPtr TQZConnectionManager::GetDebugInfo() {
    IQZDataPtr data = CreateQZData();
    data->SetString("ClassName", "TQZConnectionManager");
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        data->SetGUID("DefaultConnectionID", m_defaultConnectionID);
        data->SetGUID("SelectedSiteConnectionDescID", m_selectedDescID);
        data->SetGUID("ConnectedSiteConnectionDescID", m_connectedDescID);
        data->SetBoolean("Connected", m_connected);
        data->SetString("LoginName", m_loginName);
        data->SetBoolean("TryOtherServersIfFailed", m_tryOtherServersIfFailed);
        data->SetInteger("RetryCount", m_retryCount);
        data->SetInteger("SecondsBetweenAttempts", m_secondsBetweenAttempts);
    }
    if (IQZDomainSitePtr root = GetRootSite()) {
        IQZDataPtr rootInfo;
        root->GetDebugInfo(rootInfo);
        data->SetQZData("RootSite", rootInfo);
    }
    IQZDataPtr sites = CreateQZData();
    {
        std::lock_guard<std::recursive_mutex> guard(m_siteConnectionsLock);
        for (const auto& entry : m_siteConnections)
            sites->SetQZData(GUIDToName(entry.first), entry.second->GetDebugInfo());
    }
    data->SetQZData("SiteConnections", sites);
    IQZDataPtr descs = CreateQZData();
    for (const auto& desc : GetSiteConnectionDescs()) {
        TGUID id;
        desc->GetID(id);
        IQZDataPtr descInfo;
        desc->GetDebugInfo(descInfo);
        descs->SetQZData(GUIDToName(id), descInfo);
    }
    data->SetQZData("SiteConnectionsDescs", descs);
    return data;
}

// ---------------------------------------------------------------------------------------------------------
// The process's manager

std::shared_ptr<TQZConnectionManager> GetConnectionManager() {
    // Null while no owner has installed a manager. The returned pointer keeps the object alive,
    // though its owner may shut it down meanwhile.
    return g_manager.load();
}

TQZConnectionManagerOwner::TQZConnectionManagerOwner(std::shared_ptr<TQZConnectionManager> manager)
    : m_manager(manager ? std::move(manager) : std::make_shared<TQZConnectionManager>()) {
    // Done before the manager is installed, so that other threads never find one whose
    // descriptions are still unloaded.
    m_manager->AfterConstruction();
    // The replaced manager is kept so that owners can be nested: when the inner one ends, the
    // outer one's manager is back in place.
    m_previous = g_manager.exchange(m_manager);
}

TQZConnectionManagerOwner::~TQZConnectionManagerOwner() {
    // Out first, so that nobody new finds a manager on its way out; one installed meanwhile by another owner
    // stays (that owner takes it out).
    std::shared_ptr<TQZConnectionManager> expected = m_manager;
    // Swaps only if this owner's manager is still installed. The call overwrites its first
    // argument on failure, hence the local copy.
    g_manager.compare_exchange_strong(expected, m_previous);
    try {
        // Called here rather than left to the destructor, because others may still hold the
        // manager and because derived overrides still work on the whole object.
        m_manager->BeforeDestruction();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}
