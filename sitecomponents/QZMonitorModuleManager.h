#pragma once
// The monitor module manager: the site component of "MonitorModuleMgr". A client started as a remote monitor
// module registers its monitors with the site; this manager lists them as far-monitor records and sends the
// three commands that change what a remote monitor shows: a layout, one pane's camera, or a view. The
// commands go to the monitor module's own host (a server ID of the site, named by the host's GUID).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZFarMonitor.h"
#include "sitecomponents/QZClientSiteComponent.h"
#include "video/core/QZLayout.h"

using TQZFarMonitorPtr = std::shared_ptr<TQZFarMonitor>;

class TQZMonitorModuleManager : public TQZClientSiteComponent {
  public:
    // Makes the record of one listed monitor (data, host GUID, site ID); nil leaves the monitor out. The
    // monitor-module panel makes its own derived records this way.
    using TMonitorFactory = std::function<std::unique_ptr<TQZFarMonitor>(
        const IQZDataPtr& data, const TGUID& hostID, const TGUID& siteID)>;

    explicit TQZMonitorModuleManager(IQZSiteConnectionPtr siteConnection);
    ~TQZMonitorModuleManager() override;

    std::string GetComponentID() const override { return "MonitorModuleMgr"; }
    // LoadMonitors.
    void Refresh() override;

    // The monitor list's lock, for callers that walk the list (re-entrant on one thread).
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }
    // The first monitor with the MonitorID; nil when none.
    TQZFarMonitorPtr FindMonitor(const TGUID& monitorID);
    // Raises the list's index error outside 0..Count-1.
    TQZFarMonitorPtr GetMonitor(int32_t index);
    int32_t GetMonitorCount();
    // The site connection's display name.
    std::string GetSiteName();
    void SetMonitorFactory(TMonitorFactory factory);

    // "GetMonitors": rebuilds the list in the answer's order; records without "MonitorID" are left out. A
    // host name that is no GUID text raises.
    void LoadMonitors();
    // Each command goes to the monitor's host; its local record changes only when the answer's "Result" is
    // True. Errors of the call pass on. The result is the answer's "Result".
    // The monitor shows a copy of layout.
    bool SetLayout(TQZFarMonitor& monitor, const TQZLayout& layout);
    // The monitor's pane panelIndex shows the camera: item takes the camera, then the pane takes item's data
    // (no pane changes for an index outside the monitor's layout).
    bool SetLayoutPanel(TQZFarMonitor& monitor, TQZLayoutItem& item, int32_t panelIndex,
                        const TGUID& cameraSiteID, const TGUID& cameraID);
    // The monitor shows the view; each entry of the answer's "View" naming a listed monitor reloads that
    // monitor's layout.
    bool SetView(TQZFarMonitor& monitor, const TQZDisplayViewList& view);

  private:
    std::recursive_mutex m_lock;
    std::vector<TQZFarMonitorPtr> m_monitors;
    TMonitorFactory m_factory; // guarded by m_lock
};
