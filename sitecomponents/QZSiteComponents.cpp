/*
 * Ties component IDs to the classes that implement them and gives typed access to four of the
 * managers. RegisterSiteComponents stores a creation function for each class, which receives the
 * site connection the component is made for. The getters later look a component up by its ID and
 * cast it, so the ID text must be the same on both sides. They are defined here because the cast
 * needs the complete classes, which the header only declares.
 */
#include "sitecomponents/QZSiteComponents.h"

#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZClientDeviceManager.h"
#include "sitecomponents/QZClientDomainManager.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "sitecomponents/QZClientPlateRecogManager.h"
#include "sitecomponents/QZClientSecurityManager.h"
#include "sitecomponents/QZClientSiteManager.h"
#include "sitecomponents/QZClientViewMgr.h"
#include "sitecomponents/QZMonitorModuleManager.h"

namespace {

// The lambda captures nothing; the class to create is fixed by T in each instantiation.
template <class T> void Register(const std::string& componentID) {
    RegisterSiteComponentClass(componentID,
                               [](const IQZSiteConnectionPtr& site) -> IQZClientSiteComponentPtr {
                                   return CreateSiteComponent<T>(site);
                               });
}

} // namespace

// The order of these calls matters, because connections create their managers in it.
void RegisterSiteComponents() {
    Register<TQZClientSiteManager>("SiteManager");
    Register<TQZClientSecurityManager>("SecurityManager");
    Register<TQZClientDomainManager>("DomainManager");
    // The device and camera managers are registered through functions of their own instead of the
    // template above.
    RegisterClientDeviceManagerClass();
    RegisterClientCameraManagerClass();
    Register<TQZClientAlarmManager>("AlarmManager");
    Register<TQZClientEventQueryManager>("EventQueryManager");
    Register<TQZMonitorModuleManager>("MonitorModuleMgr");
    // Local views live in the process's local settings store, as it is at each use.
    Register<TQZClientViewMgr>("DisplayViewManager");
    Register<TQZClientPlateRecogManager>("PlateRecogMgr");
}

// loc is filled in where the getter is called and passed on, so an error names that caller and not
// this function. A null site raises too, so callers never get a null pointer back.
std::shared_ptr<TQZClientSiteManager> GetSiteManager(const IQZSiteConnectionPtr& site,
                                                     std::source_location loc) {
    return GetSiteComponentAs<TQZClientSiteManager>(site, "SiteManager", loc);
}

std::shared_ptr<TQZClientSecurityManager> GetSecurityManager(const IQZSiteConnectionPtr& site,
                                                             std::source_location loc) {
    return GetSiteComponentAs<TQZClientSecurityManager>(site, "SecurityManager", loc);
}

std::shared_ptr<TQZClientDomainManager> GetDomainManager(const IQZSiteConnectionPtr& site,
                                                         std::source_location loc) {
    return GetSiteComponentAs<TQZClientDomainManager>(site, "DomainManager", loc);
}

std::shared_ptr<TQZClientCameraManager> GetCameraManager(const IQZSiteConnectionPtr& site,
                                                         std::source_location loc) {
    return GetSiteComponentAs<TQZClientCameraManager>(site, "CameraManager", loc);
}
