#include "comm/QZSiteConnection.h"

#include <map>
#include <mutex>

namespace {

std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, TQZSiteComponentFactory>& Factories() {
    static std::map<std::string, TQZSiteComponentFactory> factories;
    return factories;
}

} // namespace

void RegisterSiteComponentClass(const std::string& componentID, TQZSiteComponentFactory factory) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    Factories()[componentID] = std::move(factory);
}

void UnregisterSiteComponentClass(const std::string& componentID) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    Factories().erase(componentID);
}

TQZSiteComponentFactory FindSiteComponentClass(const std::string& componentID) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    auto it = Factories().find(componentID);
    return it == Factories().end() ? nullptr : it->second;
}

const std::vector<std::string>& SiteComponentOrder() {
    static const std::vector<std::string> order = {
        "SiteManager",      "SecurityManager",  "DomainManager",      "DeviceManager",      "CameraManager",
        "AlarmManager",     "EventQueryManager", "MonitorModuleMgr", "DisplayViewManager", "PlateRecogMgr"};
    return order;
}
