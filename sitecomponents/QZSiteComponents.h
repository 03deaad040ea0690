#pragma once
// The registration of the per-site managers with the site connection's class table, and typed access to a
// site's managers. The program and the tests call RegisterSiteComponents once at start-up; every site
// connection made afterwards creates the registered managers in the fixed order.
//
// Adding a manager: include its header in QZSiteComponents.cpp, add one RegisterSiteComponentClass line to
// RegisterSiteComponents, and (if callers want it typed) one getter below, shaped like GetSecurityManager.
#include <memory>
#include <source_location>
#include <string>

#include "comm/QZSiteConnection.h"
#include "foundation/QZDebugLog.h"

class TQZClientSiteManager;
class TQZClientSecurityManager;
class TQZClientDomainManager;
class TQZClientCameraManager;

// Registers every built manager class (idempotent).
void RegisterSiteComponents();

// The site's component of class T filed under componentID; EQZSiteConnection "ClientSiteComponent
// unavailable at " + the caller's name when the site has none (or one of another class).
template <class T>
std::shared_ptr<T> GetSiteComponentAs(const IQZSiteConnectionPtr& site, const std::string& componentID,
                                      std::source_location loc = std::source_location::current()) {
    if (!site) throw EQZSiteConnection("ClientSiteComponent unavailable at " + ProcName(loc));
    auto component = std::dynamic_pointer_cast<T>(site->GetSiteComponent(componentID, loc));
    if (!component) throw EQZSiteConnection("ClientSiteComponent unavailable at " + ProcName(loc));
    return component;
}

std::shared_ptr<TQZClientSiteManager>
GetSiteManager(const IQZSiteConnectionPtr& site, std::source_location loc = std::source_location::current());
std::shared_ptr<TQZClientSecurityManager>
GetSecurityManager(const IQZSiteConnectionPtr& site,
                   std::source_location loc = std::source_location::current());
std::shared_ptr<TQZClientDomainManager>
GetDomainManager(const IQZSiteConnectionPtr& site,
                 std::source_location loc = std::source_location::current());
std::shared_ptr<TQZClientCameraManager>
GetCameraManager(const IQZSiteConnectionPtr& site,
                 std::source_location loc = std::source_location::current());
