/*
 * Keeps one process-wide set of map callbacks, created empty on first use and replaced as a whole.
 */
#include "shell/display/QZPaneMaps.h"

namespace {
TQZPaneMapServices& Services() {
    static TQZPaneMapServices services;
    return services;
}
} // namespace

const TQZPaneMapServices& PaneMapServices() {
    return Services();
}
void SetPaneMapServices(TQZPaneMapServices services) {
    Services() = std::move(services);
}
