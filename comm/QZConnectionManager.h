#pragma once
// The connection manager: owns every site connection of the process. It keeps the stored connection
// descriptions, connects to a site from a list of server addresses in passes with pauses, a countdown and
// cancel, keeps the primary site connection and the root of the domain tree, connects further sites of the
// tree on demand, reports every change of a site's state to its subscribers, and makes a site connection
// switch server when the connection to its logged-on server breaks.
//
// The base class does no user interaction: progress, cancel and description storage are empty virtual
// operations that the client's connection manager fills. comm/ stays free of Qt: where the caller's thread
// waits for an attempt it calls the pump hook every 30 ms (the client installs one that serves queued UI
// invocations). Sleeps and waits go through a wait clock and address orders through a seedable generator,
// so tests drive the countdown.
//
// Connection events wait in a bounded queue, one entry per connection, for a single work item that makes
// the broken sites switch server, in the order the events came. Site-change handlers run on a copy of the
// list outside its lock; unsubscribing waits for notifications running on other threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "comm/QZDomainSite.h"
#include "comm/QZSiteConnection.h"
#include "comm/QZSiteConnectionDesc.h"
#include "foundation/QZLogRepeatFilter.h"
#include "foundation/QZThreadPool.h"

QZ_EXCEPTION_CLASS(EQZConnectionManager, QZException)

// Site change kinds.
enum : uint8_t {
    sckConnecting = 0,
    sckConnected = 1,
    sckConnectFailed = 2,
    sckDisconnecting = 3,
    sckDisconnected = 4,
    sckSiteInfoChanged = 5,
    sckJoined = 6,
};

using TQZSiteChangeEvent = std::function<void(const TGUID& siteID, uint8_t kind)>;

// A subscriber: the procedure with the object it is called on. Two handlers are the same when both the
// object and the procedure are.
struct TQZSiteChangeHandler {
    const void* Object = nullptr;
    std::string Procedure; // identity of the procedure (the bytes of its pointer)
    TQZSiteChangeEvent Call;
};

template <class T>
TQZSiteChangeHandler SiteChangeHandler(T* object, void (T::*method)(const TGUID& siteID, uint8_t kind)) {
    TQZSiteChangeHandler handler;
    handler.Object = object;
    handler.Procedure.assign(reinterpret_cast<const char*>(&method), sizeof(method));
    handler.Call = [object, method](const TGUID& siteID, uint8_t kind) { (object->*method)(siteID, kind); };
    return handler;
}

// A plain procedure called with a context object.
using TQZSiteChangeProc = void (*)(void* object, const TGUID& siteID, uint8_t kind);
TQZSiteChangeHandler SiteChangeHandler(void* object, TQZSiteChangeProc proc);

// Set while the program shuts down: no site change is reported any more.
extern std::atomic<bool> QZApplicationTerminating;

class IQZConnectionManager {
  public:
    virtual ~IQZConnectionManager() = default;
    virtual IQZDataPtr GetDebugInfo() = 0;
    virtual TGUID GetDefaultConnectionID() = 0;
    virtual void SetDefaultConnectionID(const TGUID& id) = 0;
    virtual IQZSiteConnectionPtr GetPrimarySiteConnection() = 0;
    virtual void SetPrimarySiteConnection(const IQZSiteConnectionPtr& site) = 0;
    virtual void SaveSiteConnectionDescs() = 0;
    // EQZConnectionManager "Invalid SiteConnectionDescID" when absent.
    virtual IQZSiteConnectionDescPtr GetSiteConnectionDesc(const TGUID& id) = 0;
    virtual TQZSiteConnectionDescArray GetSiteConnectionDescs() = 0;
    virtual void AddSiteConnectionDesc(const IQZSiteConnectionDescPtr& desc) = 0;
    virtual void RemoveSiteConnectionDesc(const TGUID& id) = 0;
    virtual void AddSiteConnection(const IQZSiteConnectionPtr& site) = 0;
    virtual void RemoveSiteConnection(const TGUID& siteID) = 0;
    // At least one site connection.
    virtual bool IsConnected() = 0;
    virtual TQZSiteConnectionArray GetConnectedSiteConnections() = 0;
    // Nil when the site is not connected.
    virtual IQZSiteConnectionPtr GetSiteConnection(const TGUID& siteID) = 0;
    virtual IQZDataPtr CallServerComponentProc(const TGUID& siteID, const TGUID& serverID,
                                               const std::string& componentID, const std::string& procName,
                                               const IQZDataPtr& data, int32_t timeout) = 0;
    virtual IQZDataPtr CallComponentProc(const TGUID& siteID, const std::string& componentID,
                                         const std::string& procName, const IQZDataPtr& data,
                                         int32_t timeout) = 0;
    virtual void RefreshRootSite() = 0;
    virtual void EditSiteConnectionDescs() = 0;
    virtual void NotifySiteChange(const TGUID& siteID, uint8_t kind) = 0;
    virtual IQZSiteConnectionPtr ConnectSite(const TGUID& siteID) = 0;
    // Nil when there is still no site connection.
    virtual IQZSessionPtr CreateServerSession(const TGUID& siteID, const TGUID& serverID,
                                              const std::string& sessionKey, const std::string& sessionName,
                                              const TQZSessionHandlers& handlers) = 0;
    // EQZConnectionManager "SiteChangeEvent already subscribed: %s." (the caller's name) for a handler that
    // is already in the list.
    virtual void SubscribeSiteChangeEvent(const TQZSiteChangeHandler& handler,
                                          std::source_location loc = std::source_location::current()) = 0;
    virtual void UnsubscribeSiteChangeEvent(const TQZSiteChangeHandler& handler) = 0;
};
using IQZConnectionManagerPtr = std::shared_ptr<IQZConnectionManager>;

class TQZConnectionManager : public IQZConnectionManager {
  public:
    // communication: the system whose connection events make site connections switch server and in which
    // connections are made (nil: the client's CommunicationManager).
    explicit TQZConnectionManager(TQZCommunication* communication = nullptr);
    ~TQZConnectionManager() override;
    // Runs the constructor's virtual step (LoadSiteConnectionDescs); TQZConnectionManagerOwner calls it.
    virtual void AfterConstruction();
    // Waits for the connection-event work items and disconnects everything; the destructor cannot reach a
    // subclass's overrides, so owners call it first (TQZConnectionManagerOwner's end does). Once only.
    virtual void BeforeDestruction();

    // ---- virtual steps, empty here ----
    virtual void ReportProgress(int32_t code, const TQZConnectProgressValue& value);
    virtual void CheckCancelled();
    virtual void SetCancelHandler(std::function<void()> handler);
    // Connect with retry (see the .cpp); raises the last attempt's error or "Cannot connect to site.".
    virtual IQZSiteConnectionPtr ConnectToAddresses(const TQZNetworkAddressArray& addresses);
    // Raises EQZConnectionManager "Cannot connect to site.".
    virtual void ConnectFailed();
    virtual void ShowConnectError();
    virtual void LoadSiteConnectionDescs();
    void SaveSiteConnectionDescs() override;
    void EditSiteConnectionDescs() override;

    // ---- IQZConnectionManager ----
    // Adds the manager's state; never the password.
    IQZDataPtr GetDebugInfo() override;
    TGUID GetDefaultConnectionID() override;
    void SetDefaultConnectionID(const TGUID& id) override;
    IQZSiteConnectionPtr GetPrimarySiteConnection() override;
    void SetPrimarySiteConnection(const IQZSiteConnectionPtr& site) override;
    IQZSiteConnectionDescPtr GetSiteConnectionDesc(const TGUID& id) override;
    TQZSiteConnectionDescArray GetSiteConnectionDescs() override;
    void AddSiteConnectionDesc(const IQZSiteConnectionDescPtr& desc) override;
    void RemoveSiteConnectionDesc(const TGUID& id) override;
    // Files it under its SiteID, sets Connected and starts the refresh of its components.
    void AddSiteConnection(const IQZSiteConnectionPtr& site) override;
    void RemoveSiteConnection(const TGUID& siteID) override;
    bool IsConnected() override;
    TQZSiteConnectionArray GetConnectedSiteConnections() override;
    IQZSiteConnectionPtr GetSiteConnection(const TGUID& siteID) override;
    IQZDataPtr CallServerComponentProc(const TGUID& siteID, const TGUID& serverID,
                                       const std::string& componentID, const std::string& procName,
                                       const IQZDataPtr& data, int32_t timeout) override;
    IQZDataPtr CallComponentProc(const TGUID& siteID, const std::string& componentID,
                                 const std::string& procName, const IQZDataPtr& data,
                                 int32_t timeout) override;
    void RefreshRootSite() override;
    void NotifySiteChange(const TGUID& siteID, uint8_t kind) override;
    IQZSiteConnectionPtr ConnectSite(const TGUID& siteID) override;
    IQZSessionPtr CreateServerSession(const TGUID& siteID, const TGUID& serverID,
                                      const std::string& sessionKey, const std::string& sessionName,
                                      const TQZSessionHandlers& handlers) override;
    void SubscribeSiteChangeEvent(const TQZSiteChangeHandler& handler,
                                  std::source_location loc = std::source_location::current()) override;
    void UnsubscribeSiteChangeEvent(const TQZSiteChangeHandler& handler) override;

    // ---- called on the object ----
    IQZSiteConnectionDescPtr FindSiteConnectionDesc(const TGUID& id);
    IQZDomainSitePtr GetRootSite();
    // The existing site connection, else ConnectSite; EQZConnectionManager "Cannot connect to site." when
    // there is still none.
    IQZSiteConnectionPtr GetOrConnectSite(const TGUID& siteID);
    // EQZConnectionManager "Cannot disconnect from primary connection." for the primary site.
    void DisconnectSite(const TGUID& siteID);
    // Site changes 3 and 4 around the site connection's Disconnect; the entry stays in the list.
    void DisconnectSiteConnection(const IQZSiteConnectionPtr& site);
    // With "Synchronization" on, the primary site's server addresses go into the connected description.
    void DisconnectAll();
    void SyncDescriptionAddresses();

    // The login and retry policy used by every connect attempt (the password as its RIPEMD-160 digest).
    void SetLogin(const std::string& loginName, const std::string& password);
    std::string GetLoginName();
    // The password digest of the current login (never logged or dumped).
    std::string GetLoginPassword();
    // Set by AddSiteConnection, cleared only by DisconnectAll.
    bool GetConnected();
    // The manager's lock (the one DisconnectAll and the description list take).
    std::recursive_mutex& ManagerLock() { return m_lock; }
    void SetRetryPolicy(bool tryOtherServersIfFailed, int32_t retryCount, int32_t secondsBetweenAttempts);
    TGUID GetSelectedSiteConnectionDescID();
    void SetSelectedSiteConnectionDescID(const TGUID& id);
    TGUID GetConnectedSiteConnectionDescID();
    void SetConnectedSiteConnectionDescID(const TGUID& id);

    // The cancel flag of the running connect (written by a Cancel button, read by the attempt's thread).
    void Cancel() { m_cancelled.store(1); }
    bool IsCancelled() const { return m_cancelled.load() != 0; }
    // Called every 30 ms while the caller waits for an attempt.
    void SetPumpHook(std::function<void()> pump);
    // Measures the pauses and the attempt waits (nil: the system clock).
    void SetWaitClock(TQZWaitClockPtr clock);
    // The clock of the reconnect back-off and attempt log of the site connections it makes from now on (nil:
    // the system clock).
    void SetSiteConnectionClock(TQZWaitClockPtr clock);
    // The generator of the address orders.
    void SeedRandom(uint64_t seed);
    // The order of address indexes of one pass: a uniform random permutation of 0..count-1, or with
    // tryOthers off a single random index; empty for no addresses.
    std::vector<int32_t> MakeAddressOrder(int32_t count, bool tryOthers);
    TQZCommunication* Communication() const { return m_communication; }

    // The connection events waiting for the work item that makes broken sites switch server.
    static constexpr int32_t kMaxPendingConnectionEvents = 256;
    struct TConnectionEventStats {
        int32_t Pending = 0;
        bool Draining = false;
        int64_t Coalesced = 0; // events of a connection that was already waiting
        int64_t Dropped = 0;   // events that found the queue full
    };
    TConnectionEventStats ConnectionEventStats();

  private:
    void Sleep(int64_t ms);
    void OnConnectionEvent(const TQZConnectionPtr& connection, uint8_t status);
    void DrainConnectionEvents();
    IQZSiteConnectionPtr TryAddress(const TQZNetworkAddress& address);

    TQZCommunication* m_communication;
    int64_t m_subscription = 0;
    std::recursive_mutex m_lock;
    std::vector<IQZSiteConnectionDescPtr> m_descriptions;
    std::recursive_mutex m_siteConnectionsLock;
    std::vector<std::pair<TGUID, IQZSiteConnectionPtr>> m_siteConnections;
    TGUID m_defaultConnectionID;
    TGUID m_selectedDescID;
    TGUID m_connectedDescID;
    std::mutex m_rootLock;
    IQZDomainSitePtr m_rootSite;
    // Guards the handler list only: no handler is ever called under it.
    std::mutex m_handlersLock;
    std::vector<TQZSiteChangeHandler> m_handlers;
    // The threads running a notification (a thread once per nesting level), and their end.
    std::vector<std::thread::id> m_notifying;
    std::condition_variable m_handlersIdle;
    bool m_connected = false;
    std::atomic<uint8_t> m_cancelled{0};
    std::mutex m_primaryLock;
    IQZSiteConnectionPtr m_primary;
    std::string m_loginName;
    std::string m_password;
    bool m_tryOtherServersIfFailed = true;
    int32_t m_retryCount = 0;
    int32_t m_secondsBetweenAttempts = 0;
    std::shared_ptr<TQZAsyncMethodCounter> m_asyncCounter;
    std::mutex m_hooksLock;
    std::function<void()> m_pump;
    TQZWaitClockPtr m_clock;
    TQZWaitClockPtr m_siteClock;
    std::mutex m_randomLock;
    std::mt19937_64 m_random;
    bool m_destroyed = false;
    std::mutex m_eventsLock;
    std::deque<TQZConnectionPtr> m_pendingEvents;
    bool m_draining = false;
    int64_t m_coalescedEvents = 0;
    int64_t m_droppedEvents = 0;
    TQZLogRepeatFilter m_eventLog;
};

// The process's connection manager: the one the newest living TQZConnectionManagerOwner installed (nil while
// there is none). The one place it is kept; the client's accessor reads it too.
std::shared_ptr<TQZConnectionManager> GetConnectionManager();

// The owner of a connection manager, for the program's run or a test's: it makes the manager ready
// (AfterConstruction) and installs it as the process's (GetConnectionManager) for its life. Its end takes the
// manager out again (the one installed before comes back) and ends it (BeforeDestruction: its work awaited,
// every site disconnected), so nobody ends a manager by hand. The program's start holds one for the client's
// manager and passes the manager to the services it starts; a test holds one for its own.
class TQZConnectionManagerOwner {
  public:
    // nil: a plain manager over the client's communication system.
    explicit TQZConnectionManagerOwner(std::shared_ptr<TQZConnectionManager> manager = nullptr);
    ~TQZConnectionManagerOwner();
    TQZConnectionManagerOwner(const TQZConnectionManagerOwner&) = delete;
    TQZConnectionManagerOwner& operator=(const TQZConnectionManagerOwner&) = delete;
    const std::shared_ptr<TQZConnectionManager>& Manager() const { return m_manager; }

  private:
    std::shared_ptr<TQZConnectionManager> m_manager;
    std::shared_ptr<TQZConnectionManager> m_previous;
};
