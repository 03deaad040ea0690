#pragma once
// What the per-site components see of their site connection, the interface every component offers, and the
// table of component classes by component ID that sitecomponents/ fills at start-up (the site connection
// creates the registered ones in its fixed order).
#include <functional>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <vector>

#include "comm/QZClientComponent.h"
#include "comm/QZServerConnection.h"
#include "foundation/QZData.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZGuid.h"

QZ_EXCEPTION_CLASS(EQZSiteConnection, QZException)

class IQZClientSiteComponent;
using IQZClientSiteComponentPtr = std::shared_ptr<IQZClientSiteComponent>;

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
    virtual IQZDataPtr CallComponentProcCompressed(const std::string& componentID, const std::string& procName,
                                                   const IQZDataPtr& data, int32_t timeout) = 0;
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
    // The servers of the address list.
    virtual std::vector<TGUID> GetServerIDs() { return {}; }
    // The server's connection, made and logged on when needed; never raises (nil on failure).
    virtual IQZServerConnectionPtr AcquireServerConnection(const TGUID&) { return nullptr; }
};
using IQZSiteConnectionPtr = std::shared_ptr<IQZSiteConnection>;

class IQZClientSiteComponent {
public:
    virtual ~IQZClientSiteComponent() = default;
    virtual std::string GetComponentID() const = 0;
    virtual TGUID GetSiteID() = 0;
    // Reloads the component's lists after the site connection is established.
    virtual void Refresh() = 0;
    virtual void SiteDisconnecting() = 0;
    virtual IQZDataPtr CallProc(const std::string& procName, const IQZDataPtr& data, int32_t timeout) = 0;
    virtual IQZDataPtr CallProcCompressed(const std::string& procName, const IQZDataPtr& data, int32_t timeout) = 0;
    virtual IQZDataPtr CallServerProc(const TGUID& serverID, const std::string& procName, const IQZDataPtr& data,
                                      int32_t timeout) = 0;
    // Never raise: an error is logged as "SafeCall %s.%s error in %s: %s" and the result is nil.
    virtual IQZDataPtr SafeCallProc(const std::string& procName, const IQZDataPtr& data, int32_t timeout,
                                    std::source_location loc = std::source_location::current()) = 0;
    virtual IQZDataPtr SafeCallServerProc(const TGUID& serverID, const std::string& procName,
                                          const IQZDataPtr& data, int32_t timeout,
                                          std::source_location loc = std::source_location::current()) = 0;
    virtual bool HasRight(const std::string& rightPath) = 0;
    virtual bool HasAnyRight(std::span<const std::string> rightPaths) = 0;
};
using IQZClientSiteComponentArray = std::vector<IQZClientSiteComponentPtr>;

// The component classes, by component ID: the site connection creates the registered ones.
using TQZSiteComponentFactory = std::function<IQZClientSiteComponentPtr(const IQZSiteConnectionPtr& site)>;
void RegisterSiteComponentClass(const std::string& componentID, TQZSiteComponentFactory factory);
void UnregisterSiteComponentClass(const std::string& componentID);
// Nothing when no class is registered for the ID.
TQZSiteComponentFactory FindSiteComponentClass(const std::string& componentID);
// The order in which a site connection creates its components.
const std::vector<std::string>& SiteComponentOrder();
