/*
 * Holds the process-wide pane services behind a mutex; each caller gets its own shared reference,
 * which outlasts a replacement.
 */
#include "shell/display/QZPaneServices.h"

#include <mutex>

namespace {
std::mutex g_servicesLock;
IQZPaneServicesPtr g_services;
} // namespace

IQZPaneServicesPtr PaneServices() {
    std::lock_guard lock(g_servicesLock);
    return g_services;
}

void SetPaneServices(IQZPaneServicesPtr services) {
    std::lock_guard lock(g_servicesLock);
    g_services = std::move(services);
}
