/*
 * Keeps the process-wide set of map callbacks behind one mutex; the getter returns a reference to
 * that set and the setter swaps in a new one.
 */
#include "search/QZMovementPathMaps.h"

#include <mutex>

namespace {
std::mutex g_lockMovementPathMaps;
TQZMovementPathMapServices& Services() {
    static TQZMovementPathMapServices services;
    return services;
}
} // namespace

const TQZMovementPathMapServices& MovementPathMapServices() {
    std::lock_guard guard(g_lockMovementPathMaps);
    return Services();
}

void SetMovementPathMapServices(TQZMovementPathMapServices services) {
    std::lock_guard guard(g_lockMovementPathMaps);
    Services() = std::move(services);
}
