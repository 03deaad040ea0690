#pragma once
// What the per-site components see of their site connection, the interface every component offers, the
// table of component classes by component ID that sitecomponents/ fills at start-up (the site connection
// creates the registered ones in its fixed order), and the concrete site connection: the login on one
// server of a site, one server connection per server talked to, the servers' addresses, the components,
// and the switch to another server when the logged-on one breaks. Attempts to reach a server are spaced by a
// back-off per server (QZReconnectBackoff.h), so a site whose servers are gone is not hammered.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "comm/QZClientComponent.h"
#include "comm/QZReconnectBackoff.h"
#include "comm/QZServerConnection.h"
#include "foundation/QZData.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZGuid.h"
#include "foundation/QZLogRepeatFilter.h"
#include "foundation/QZThreadPool.h"
#include "foundation/QZThreads.h"

QZ_EXCEPTION_CLASS(EQZSiteConnection, QZException)

class IQZClientSiteComponent;
using IQZClientSiteComponentPtr = std::shared_ptr<IQZClientSiteComponent>;
class IQZSiteConnection;
using IQZSiteConnectionPtr = std::shared_ptr<IQZSiteConnection>;
using TQZSiteConnectionArray = std::vector<IQZSiteConnectionPtr>;
using TQZServerConnectionArray = std::vector<IQZServerConnectionPtr>;
using TQZGUIDArray = std::vector<TGUID>;

class IQZSiteConnection {
  public:
    virtual ~IQZSiteConnection() = default;
    virtual TGUID GetSiteID() = 0;
    // Files the component under its component ID.
    virtual void AddSiteComponent(const IQZClientSiteComponentPtr& component) = 0;
    // "CallRegisteredProc" on the "SiteManager" session of the logged-on server. Timeout in seconds.
    virtual IQZDataPtr CallComponentProc(const std::string& componentID, const std::string& procName,
                                         const IQZDataPtr& data, int32_t timeout) = 0;
    // The same asking for a compressed answer, which comes back inflated.
    virtual IQZDataPtr CallComponentProcCompressed(const std::string& componentID,
                                                   const std::string& procName, const IQZDataPtr& data,
                                                   int32_t timeout) = 0;
    // "CallRegisteredProcLocal" on one named server of the site.
    virtual IQZDataPtr CallServerComponentProc(const TGUID& serverID, const std::string& componentID,
                                               const std::string& procName, const IQZDataPtr& data,
                                               int32_t timeout) = 0;
    // Takes a "GetSiteInfo" or join answer: the logged-on ServerID, the site manager's site information and
    // the servers' addresses ("ServersNetworkAddress"). Nothing for nil.
    virtual void LoadSiteInfo(const IQZDataPtr& data) = 0;
    // The UserID of the login on the server the site connection is logged on to; null while there is none.
    virtual TGUID GetLoggedOnUserID() { return TGUID{}; }
    // True for an empty path; otherwise the site's security manager decides.
    virtual bool HasRight(const std::string& rightPath) = 0;
    // True for an empty list; otherwise true as soon as one path passes HasRight.
    virtual bool HasAnyRight(std::span<const std::string> rightPaths) = 0;

    // The rest has default bodies so that test doubles need not implement it.
    // The site's display name and description (the site manager's).
    virtual std::string GetDisplayName() { return std::string(); }
    virtual std::string GetDescription() { return std::string(); }
    virtual std::string GetLoginName() { return std::string(); }
    // The site's master server (the site manager's).
    virtual TGUID GetMasterID() { return TGUID{}; }
    // The logged-on server.
    virtual TGUID GetServerID() { return TGUID{}; }
    virtual bool GetUseExternalAddresses() { return false; }
    virtual void SetUseExternalAddresses(bool) {}
    virtual int32_t GetServerAddressCount() { return 0; }
    // The site manager's name of the server, else its address as "IP:port" (empty without IP).
    virtual std::string GetServerName(const TGUID&) { return std::string(); }
    // GetServerNetworkAddress with UseExternalAddresses.
    virtual TQZNetworkAddress GetServerAddress(const TGUID& serverID) {
        return GetServerNetworkAddress(serverID, GetUseExternalAddresses());
    }
    // Asks "GetServersNetworkAddress" once for a server not listed; EQZSiteConnection "Cannot retrieve
    // network address: invalid ServerID." when it is still missing.
    virtual TQZNetworkAddress GetServerNetworkAddress(const TGUID&, bool) {
        throw EQZSiteConnection("Cannot retrieve network address: invalid ServerID.");
    }
    virtual TQZServerConnectionArray GetServerConnections() { return {}; }
    // The servers of the address list.
    virtual TQZGUIDArray GetServerIDs() { return {}; }
    // The logged-on server's connection, nil when none.
    virtual IQZServerConnectionPtr GetServerConnection() { return nullptr; }
    // The peer address of the logged-on server's connection; empty on any error.
    virtual TQZNetworkAddress GetConnectedAddress() { return TQZNetworkAddress{}; }
    // The server's connection, made and logged on when needed; never raises (nil on failure). After a
    // failed attempt the server is not tried again before its back-off has passed (nil at once meanwhile).
    virtual IQZServerConnectionPtr AcquireServerConnection(const TGUID&) { return nullptr; }
    // Calls Refresh of every component on a pool thread.
    virtual void RefreshSiteComponents() {}
    virtual IQZDataPtr CallServerComponentProcCompressed(const TGUID& serverID,
                                                         const std::string& componentID,
                                                         const std::string& procName, const IQZDataPtr& data,
                                                         int32_t timeout) {
        return CallServerComponentProc(serverID, componentID, procName, data, timeout);
    }
    // A new session to a component of one server; nil when the server cannot be reached.
    virtual IQZSessionPtr CreateSession(const TGUID&, const std::string&, const std::string&,
                                        const TQZSessionHandlers&) {
        return nullptr;
    }
    // Not disconnected and the logged-on server has a server connection.
    virtual bool IsConnected() { return true; }
    // Replaces a broken logged-on server by another server of the site.
    virtual void SwitchServer() {}
    // Ends the site connection for good (the components are told and dropped, the servers' connections
    // closed); a second call only logs "Already disconnected from site.".
    virtual void Disconnect() {}
    // The component filed under the ID; EQZSiteConnection "ClientSiteComponent unavailable at " + the
    // caller's name when there is none.
    virtual IQZClientSiteComponentPtr
    GetSiteComponent(const std::string& componentID,
                     std::source_location loc = std::source_location::current());
    // Called with the SiteID after every join that notifies (a server switch or a re-login of the logged-on
    // server); the connection manager installs it to send site change 6.
    virtual void SetOnJoined(std::function<void(const TGUID& siteID)>) {}
    virtual IQZDataPtr GetDebugInfo() { return CreateQZData(); }
};

class IQZClientSiteComponent {
  public:
    virtual ~IQZClientSiteComponent() = default;
    virtual std::string GetComponentID() const = 0;
    virtual TGUID GetSiteID() = 0;
    // Reloads the component's lists after the site connection is established.
    virtual void Refresh() = 0;
    virtual void SiteDisconnecting() = 0;
    virtual IQZDataPtr CallProc(const std::string& procName, const IQZDataPtr& data, int32_t timeout) = 0;
    virtual IQZDataPtr CallProcCompressed(const std::string& procName, const IQZDataPtr& data,
                                          int32_t timeout) = 0;
    virtual IQZDataPtr CallServerProc(const TGUID& serverID, const std::string& procName,
                                      const IQZDataPtr& data, int32_t timeout) = 0;
    // Never raise: an error is logged as "SafeCall %s.%s error in %s: %s" and the result is nil.
    virtual IQZDataPtr SafeCallProc(const std::string& procName, const IQZDataPtr& data, int32_t timeout,
                                    std::source_location loc = std::source_location::current()) = 0;
    virtual IQZDataPtr SafeCallServerProc(const TGUID& serverID, const std::string& procName,
                                          const IQZDataPtr& data, int32_t timeout,
                                          std::source_location loc = std::source_location::current()) = 0;
    virtual bool HasRight(const std::string& rightPath) = 0;
    virtual bool HasAnyRight(std::span<const std::string> rightPaths) = 0;
    // The component's dump (its component ID at least).
    virtual IQZDataPtr GetComponentDebugInfo() {
        IQZDataPtr info = CreateQZData();
        info->SetString("ComponentID", GetComponentID());
        return info;
    }
};
using IQZClientSiteComponentArray = std::vector<IQZClientSiteComponentPtr>;

// What the site connection and the connection manager need of the site manager (sitecomponents/ builds it):
// the site's identity and names, the loading of site information, server names and the change handler.
using TQZSiteInfoChangeEvent = std::function<void(const TGUID& siteID)>;
class IQZSiteManagerInfo {
  public:
    virtual ~IQZSiteManagerInfo() = default;
    virtual TGUID GetSiteID() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual std::string GetDescription() = 0;
    virtual TGUID GetMasterID() = 0;
    virtual void SetSiteInfo(const IQZDataPtr& data) = 0;
    // Empty when the server is not listed.
    virtual std::string GetServerName(const TGUID& serverID) = 0;
    virtual TQZSiteInfoChangeEvent GetOnSiteInfoChange() = 0;
    virtual void SetOnSiteInfoChange(TQZSiteInfoChangeEvent handler) = 0;
};

// The component classes, by component ID: the site connection creates the registered ones.
using TQZSiteComponentFactory = std::function<IQZClientSiteComponentPtr(const IQZSiteConnectionPtr& site)>;
void RegisterSiteComponentClass(const std::string& componentID, TQZSiteComponentFactory factory);
void UnregisterSiteComponentClass(const std::string& componentID);
// Nothing when no class is registered for the ID.
TQZSiteComponentFactory FindSiteComponentClass(const std::string& componentID);
// The order in which a site connection creates its components.
std::span<const std::string_view> SiteComponentOrder();

// ---------------------------------------------------------------------------------------------------------
// Connect attempts

struct TQZSiteConnectorDescriptor;

// The seconds left before the next pass of a connect with retries, and the last attempt's error.
struct TErrorRetryRec {
    std::string Message;
    int32_t Seconds = 0;
};

// What a progress report carries: nothing (codes 100, 101), the attempt's descriptor (1, 2, 3: its address
// is shown), the pass number (102) or the retry record (103).
using TQZConnectProgressValue =
    std::variant<std::monostate, const TQZSiteConnectorDescriptor*, int32_t, const TErrorRetryRec*>;
// Raises to stop the connect (a cancelled connect).
using TQZConnectProgressEvent = std::function<void(int32_t code, const TQZConnectProgressValue& value)>;

// One connect attempt's input and result.
struct TQZSiteConnectorDescriptor {
    // The connection manager's cancel flag (1: cancelled); may be nil.
    std::atomic<uint8_t>* CancelFlag = nullptr;
    // Set when the attempt has ended.
    IEventPtr Done;
    TQZNetworkAddress Address;
    std::string LoginName;
    // The RIPEMD-160 digest of the password (QZPasswordDigest).
    std::string Password;
    TQZConnectProgressEvent Progress;
    // The communication system the connections are made in (nil: the client's).
    TQZCommunication* Communication = nullptr;
    // The clock of the site connection's reconnect back-off and attempt log (nil: the system clock).
    TQZWaitClockPtr Clock;
    IQZSiteConnectionPtr SiteConnection;
};

// ---------------------------------------------------------------------------------------------------------
// The site connection

class TQZSiteConnection : public IQZSiteConnection, public std::enable_shared_from_this<TQZSiteConnection> {
  public:
    // Connects to the descriptor's address, logs in, joins the site and creates the components (progress 1,
    // 2, 3 on the way). Raises on any failure, after closing what was made.
    static std::shared_ptr<TQZSiteConnection> Create(const TQZSiteConnectorDescriptor& descriptor);
    ~TQZSiteConnection() override;

    TGUID GetSiteID() override;
    std::string GetDisplayName() override;
    std::string GetDescription() override;
    std::string GetLoginName() override { return m_loginName; }
    TGUID GetMasterID() override;
    TGUID GetServerID() override;
    bool GetUseExternalAddresses() override { return m_useExternalAddresses.load(); }
    void SetUseExternalAddresses(bool value) override { m_useExternalAddresses = value; }
    int32_t GetServerAddressCount() override;
    std::string GetServerName(const TGUID& serverID) override;
    TQZNetworkAddress GetServerNetworkAddress(const TGUID& serverID, bool external) override;
    TQZServerConnectionArray GetServerConnections() override;
    TQZGUIDArray GetServerIDs() override;
    IQZServerConnectionPtr GetServerConnection() override;
    TQZNetworkAddress GetConnectedAddress() override;
    IQZServerConnectionPtr AcquireServerConnection(const TGUID& serverID) override;
    void AddSiteComponent(const IQZClientSiteComponentPtr& component) override;
    void RefreshSiteComponents() override;
    IQZDataPtr CallComponentProc(const std::string& componentID, const std::string& procName,
                                 const IQZDataPtr& data, int32_t timeout) override;
    IQZDataPtr CallServerComponentProc(const TGUID& serverID, const std::string& componentID,
                                       const std::string& procName, const IQZDataPtr& data,
                                       int32_t timeout) override;
    IQZDataPtr CallComponentProcCompressed(const std::string& componentID, const std::string& procName,
                                           const IQZDataPtr& data, int32_t timeout) override;
    IQZDataPtr CallServerComponentProcCompressed(const TGUID& serverID, const std::string& componentID,
                                                 const std::string& procName, const IQZDataPtr& data,
                                                 int32_t timeout) override;
    void LoadSiteInfo(const IQZDataPtr& data) override;
    IQZSessionPtr CreateSession(const TGUID& serverID, const std::string& sessionKey,
                                const std::string& sessionName, const TQZSessionHandlers& handlers) override;
    bool IsConnected() override;
    void SwitchServer() override;
    void Disconnect() override;
    TGUID GetLoggedOnUserID() override;
    bool HasRight(const std::string& rightPath) override;
    bool HasAnyRight(std::span<const std::string> rightPaths) override;
    IQZClientSiteComponentPtr
    GetSiteComponent(const std::string& componentID,
                     std::source_location loc = std::source_location::current()) override;
    void SetOnJoined(std::function<void(const TGUID& siteID)> handler) override;
    // ServerID, "LoginName", "UseExternalAddresses", "Disconnecting" and "SiteComponents"; never the
    // password.
    IQZDataPtr GetDebugInfo() override;

    // The site manager, made on demand while not disconnecting; raises like GetSiteComponent without one.
    std::shared_ptr<IQZSiteManagerInfo>
    GetSiteManager(std::source_location loc = std::source_location::current());
    // The spacing of this site's connection attempts to its servers (AcquireServerConnection).
    TQZReconnectBackoff& ReconnectBackoff() { return m_backoff; }

  private:
    struct TServerEntry {
        TGUID ServerID;
        IQZServerConnectionPtr Connection;
    };
    struct TAddressEntry {
        TGUID ServerID;
        TQZServerAddress Address;
    };

    TQZSiteConnection(const TQZSiteConnectorDescriptor& descriptor);
    void Construct(const TQZSiteConnectorDescriptor& descriptor);
    void Report(const TQZSiteConnectorDescriptor& descriptor, int32_t code);
    void Join(const IQZServerConnectionPtr& serverConnection, bool notify);
    void StoreServerAddresses(const IQZDataPtr& tree);
    bool FindServerAddress(const TGUID& serverID, bool external, TQZNetworkAddress& address);
    IQZServerConnectionPtr FindServerConnection(const TGUID& serverID);
    void FileServerConnection(const TGUID& serverID, const IQZServerConnectionPtr& connection);
    std::shared_ptr<std::recursive_mutex> ServerLock(const TGUID& serverID);
    void CreateSiteComponents();
    IQZClientSiteComponentPtr CreateComponent(const std::string& componentID);
    void SetServerID(const TGUID& serverID);

    TQZCommunication* m_communication;
    std::mutex m_serverIDLock;
    TGUID m_serverID;
    std::string m_loginName;
    std::string m_password;
    std::atomic<bool> m_useExternalAddresses{false};
    std::atomic<bool> m_disconnecting{false};
    std::recursive_mutex m_serverConnectionsLock;
    std::vector<TServerEntry> m_serverConnections;
    std::mutex m_serverLocksLock;
    std::vector<std::pair<TGUID, std::shared_ptr<std::recursive_mutex>>> m_serverLocks;
    std::mutex m_addressesLock;
    std::vector<TAddressEntry> m_addresses;
    std::recursive_mutex m_componentsLock;
    std::vector<IQZClientSiteComponentPtr> m_components;
    // The component references by component ID, set as each is created.
    std::map<std::string, IQZClientSiteComponentPtr> m_references;
    std::shared_ptr<TQZAsyncMethodCounter> m_refreshCounter;
    std::recursive_mutex m_switchLock;
    std::mutex m_onJoinedLock;
    std::function<void(const TGUID& siteID)> m_onJoined;
    TQZReconnectBackoff m_backoff;
    // The lines of failed and skipped attempts, which repeat for as long as a server stays away.
    TQZLogRepeatFilter m_attemptLog;
};
