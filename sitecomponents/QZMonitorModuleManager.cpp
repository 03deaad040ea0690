/*
 * Keeps a local list of a site's remote monitors and sends display commands to the hosts that run
 * them. Refresh rebuilds the list through LoadMonitors, while the three Set commands ask the host
 * first and touch local records only after it agrees. One recursive lock guards the list and the
 * factory, and the methods here take it only once their server call has returned.
 */
#include "sitecomponents/QZMonitorModuleManager.h"

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZList.h"

namespace {

// A null answer and an answer without "Result" both count as a refusal.
bool ResultOf(const IQZDataPtr& answer) {
    return answer && answer->GetBoolean("Result", false);
}
} // namespace

TQZMonitorModuleManager::TQZMonitorModuleManager(IQZSiteConnectionPtr siteConnection)
    : TQZClientSiteComponent(std::move(siteConnection)) {}

TQZMonitorModuleManager::~TQZMonitorModuleManager() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_factory = nullptr;
    m_monitors.clear();
}

void TQZMonitorModuleManager::Refresh() {
    TQZClientSiteComponent::Refresh();
    LoadMonitors();
}

// The returned shared pointer keeps the record alive even if LoadMonitors replaces the list right
// after the lock is released.
TQZFarMonitorPtr TQZMonitorModuleManager::FindMonitor(const TGUID& monitorID) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const auto& monitor : m_monitors)
        if (monitor->MonitorID == monitorID) return monitor;
    return nullptr;
}

TQZFarMonitorPtr TQZMonitorModuleManager::GetMonitor(int32_t index) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // With three monitors, 0 to 2 pass while -1 and 3 raise. A loop bounded by GetMonitorCount
    // needs Lock around the whole walk, because the list can shrink between two calls.
    if (index < 0 || index >= int32_t(m_monitors.size())) RaiseListIndexError(index);
    return m_monitors[size_t(index)];
}

int32_t TQZMonitorModuleManager::GetMonitorCount() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return int32_t(m_monitors.size());
}

std::string TQZMonitorModuleManager::GetSiteName() {
    return GetSiteConnection()->GetDisplayName();
}

void TQZMonitorModuleManager::SetMonitorFactory(TMonitorFactory factory) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_factory = std::move(factory);
}

void TQZMonitorModuleManager::LoadMonitors() {
    IQZDataPtr answer = CallProc("GetMonitors", nullptr, kQZComponentCallTimeout);
    TMonitorFactory factory;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // The old list goes before the answer is looked at, so a null answer leaves it empty. If
        // CallProc itself raises, the old list stays.
        m_monitors.clear();
        // The copy lets the factory run later without the lock, even if SetMonitorFactory replaces
        // it meanwhile.
        factory = m_factory;
    }
    if (!answer) return;
    // Built aside: a host name that is no GUID leaves the list empty rather than half filled.
    const TGUID siteID = GetSiteID();
    std::vector<TQZFarMonitorPtr> monitors;
    // Hosts form the outer level and their monitors the inner one: two valid records under the
    // first host and one under the second get indexes 0, 1 and 2.
    for (int32_t h = 0; h < answer->GetCount(); ++h) {
        // Converted before the type check, so a bad host name raises even when its entry would be
        // skipped.
        const TGUID hostID = NameToGUID(answer->GetName(h));
        if (answer->GetDataTypeByIndex(h) != dtQZData) continue;
        IQZDataPtr records = answer->GetQZDataByIndex(h);
        for (int32_t r = 0; records && r < records->GetCount(); ++r) {
            if (records->GetDataTypeByIndex(r) != dtQZData) continue;
            IQZDataPtr record = records->GetQZDataByIndex(r);
            if (!record->Exists("MonitorID")) continue;
            std::unique_ptr<TQZFarMonitor> monitor =
                factory ? factory(record, hostID, siteID)
                        : std::make_unique<TQZFarMonitor>(record, siteID, hostID);
            if (monitor) monitors.push_back(std::move(monitor));
        }
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_monitors = std::move(monitors);
}

bool TQZMonitorModuleManager::SetLayout(TQZFarMonitor& monitor, const TQZLayout& layout) {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("MonitorID", monitor.MonitorID);
    data->SetQZData("Layout", layout.SaveToQZData());
    if (!ResultOf(CallServerProc(monitor.HostID, "SetLayout", data, kQZComponentCallTimeout))) return false;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    monitor.SetLayout(layout);
    return true;
}

bool TQZMonitorModuleManager::SetLayoutPanel(TQZFarMonitor& monitor, TQZLayoutItem& item, int32_t panelIndex,
                                             const TGUID& cameraSiteID, const TGUID& cameraID) {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("MonitorID", monitor.MonitorID);
    data->SetGUID("CameraID", cameraID);
    data->SetGUID("CameraSiteID", cameraSiteID);
    data->SetInteger("PanelIndex", panelIndex);
    if (!ResultOf(CallServerProc(monitor.HostID, "SetLayoutPanel", data, kQZComponentCallTimeout)))
        return false;
    // Reached only after the host agreed, so a refusal leaves item with its old camera. It is
    // filled before AssignLayoutItem, which takes the pane's data from it.
    item.SiteID = cameraSiteID;
    item.CameraID = cameraID;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    monitor.AssignLayoutItem(panelIndex, item);
    return true;
}

bool TQZMonitorModuleManager::SetView(TQZFarMonitor& monitor, const TQZDisplayViewList& view) {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("MonitorID", monitor.MonitorID);
    data->SetQZData("View", view.SaveToQZData());
    IQZDataPtr answer = CallServerProc(monitor.HostID, "SetView", data, kQZComponentCallTimeout);
    if (!ResultOf(answer)) return false;
    // The host accepted the view but reported no layouts, so local records stay as they are.
    if (!answer->Exists("View")) return true;
    IQZDataPtr entries = answer->GetQZData("View");
    // Held over the whole loop so that the list cannot be rebuilt between entries. FindMonitor
    // locks again on this thread, which works only because the mutex is recursive.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (int32_t i = 0; entries && i < entries->GetCount(); ++i) {
        if (entries->GetDataTypeByIndex(i) != dtQZData) continue;
        IQZDataPtr entry = entries->GetQZDataByIndex(i);
        const IQZDataPtr layout = FindQZData(entry, "Layout");
        // An incomplete entry is skipped without changing the result, since the host has already
        // accepted the view.
        if (!entry->Exists("MonitorID") || !layout) continue;
        if (TQZFarMonitorPtr target = FindMonitor(entry->GetGUIDOrNull("MonitorID")))
            target->SetLayoutData(layout);
    }
    return true;
}
