#include "search/QZMovementPathMaps.h"

#include <mutex>

namespace {
std::mutex g_lock;
TQZMovementPathMapServices& Services() {
    static TQZMovementPathMapServices services;
    return services;
}
} // namespace

const TQZMovementPathMapServices& MovementPathMapServices() {
    std::lock_guard guard(g_lock);
    return Services();
}

void SetMovementPathMapServices(TQZMovementPathMapServices services) {
    std::lock_guard guard(g_lock);
    Services() = std::move(services);
}
