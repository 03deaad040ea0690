#pragma once
// The remote monitor module. A client started with "/monitor" is a video wall station: it registers its
// displays with the primary site's "MonitorModuleMgr" and takes the commands that server forwards (set a
// saved view, a layout or one pane's camera on one of its displays, report its view record). Any client is
// also a controller: it keeps the "MonitorModuleMgr" component of every connected site, so it can list
// the far monitors and send them layouts, views and cameras.
//
// Threads: requests arrive on the session's threads. Each command kind has one pending slot; a request
// fills its slot under one lock and queues a call to the UI thread, which moves the slot out under the
// lock and applies it. A second request of a kind that arrives before the UI thread took the first
// replaces it, so only the newer is applied. "GetViewOnClient" is answered from the UI thread (a blocking
// queued call), where the displays live.
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZConnectionManager.h"
#include "comm/QZSession.h"
#include "foundation/QZExceptions.h"
#include "shell/QZDisplayViews.h"
#include "sitecomponents/QZMonitorModuleManager.h"

QZ_EXCEPTION_CLASS(EQZMonitorModuleMgrException, QZException)
QZ_EXCEPTION_CLASS(EQZMonitorModuleMgrUnknownCommand, EQZMonitorModuleMgrException)

// The session key of the module's session and the server component's name.
inline constexpr char kQZMonitorModuleMgr[] = "MonitorModuleMgr";

// True when the first command-line parameter is "/monitor" (any case).
bool IsMonitorModeCommandLine(const std::vector<std::string>& arguments);

class TQZMonitorModule {
  public:
    // monitorMode: the client is a monitor module. Made and used on the UI thread.
    explicit TQZMonitorModule(bool monitorMode);
    ~TQZMonitorModule();
    TQZMonitorModule(const TQZMonitorModule&) = delete;
    TQZMonitorModule& operator=(const TQZMonitorModule&) = delete;

    bool GetMonitorMode() const { return m_monitorMode; }
    // The display manager and its views, which apply the requests; nil while there are none (requests
    // queued meanwhile do nothing). UI thread.
    void SetDisplays(TQZDisplayManager* manager, TQZDisplayViews* views) {
        m_manager = manager;
        m_views = views;
    }
    // The displays' GUIDs in display order: what "RegisterClient" names.
    std::vector<TGUID> GetDisplayIDs() const;

    // ---- site events (the connection manager's site-change event) ----
    // 1: the site's monitor module manager is kept; 6: a monitor module registers with the primary site;
    // 4: it unregisters there, and the site's manager is dropped.
    void SiteChanged(const IQZSiteConnectionPtr& site, bool primary, uint8_t change);
    int32_t GetManagerCount();
    std::shared_ptr<TQZMonitorModuleManager> GetManager(int32_t index);
    bool IsRegistered() const { return m_session != nullptr; }

    // ---- controller (UI thread) ----
    // The first far monitor with the MonitorID among all managers; nil when none.
    TQZFarMonitorPtr FindMonitor(const TGUID& monitorID);
    // The monitor becomes the selected one only while FindMonitor still finds it; the panel is shown
    // exactly when a monitor is selected.
    void SelectMonitor(const TQZFarMonitorPtr& monitor);
    void SelectMonitorByID(const TGUID& monitorID);
    TQZFarMonitorPtr GetSelectedMonitor() const { return m_selected; }
    // Every manager reloads its monitors; a selected monitor that is gone gives "Selected monitor was
    // disconnected.". Nothing without a site.
    void RefreshMonitors();
    // What the selected monitor is sent; nothing without one. Errors go to the debug log.
    void SendLayout(const TQZLayout& layout);
    void SendView(const TGUID& viewID);
    // The camera into the pane under (x, y) of the monitor drawn into rect; nothing outside every pane.
    void SendCamera(const TQZPixelRect& rect, int x, int y, const TGUID& cameraID, const TGUID& siteID);
    // The main window's remote-monitor panel: shown or hidden.
    std::function<void(bool visible)> OnPanelVisible;
    // The saved views SendView looks in; empty: the views' view manager.
    std::function<std::shared_ptr<TQZClientViewMgr>()> ViewManager;

    // ---- requests (session threads) ----
    // The answer to one inbound request; never raises.
    IQZDataPtr RequestReceived(const std::string& command, const IQZDataPtr& data);
    void OnRequest(const IQZRequestPtr& request);

  private:
    enum TPendingKind { pkView, pkLayout, pkLayoutPanel };
    void Register(const IQZSiteConnectionPtr& site);
    void UnRegister();
    void Post(TPendingKind kind);
    // UI thread: the slot of the kind, applied.
    void ApplyPending(TPendingKind kind);
    IQZDataPtr ViewRecord();

    bool m_monitorMode;
    std::shared_ptr<TQZMonitorModuleManager> ManagerOf(const TQZFarMonitor& monitor);

    TQZFarMonitorPtr m_selected;            // UI thread
    TQZDisplayManager* m_manager = nullptr; // UI thread
    TQZDisplayViews* m_views = nullptr;     // UI thread
    std::unique_ptr<QObject> m_window;  // queued calls are bound to it, so none runs after the module
    IQZSessionPtr m_session;
    std::mutex m_managerLock;
    std::vector<std::pair<TGUID, std::shared_ptr<TQZMonitorModuleManager>>> m_managers; // under m_managerLock
    std::mutex m_pendingLock;
    std::unique_ptr<TQZSetViewRec> m_pendingView;               // under m_pendingLock
    std::unique_ptr<TQZSetLayoutRec> m_pendingLayout;           // under m_pendingLock
    std::unique_ptr<TQZSetLayoutPanelRec> m_pendingLayoutPanel; // under m_pendingLock
};
