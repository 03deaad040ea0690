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
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZConnectionManager.h"
#include "comm/QZSession.h"
#include "foundation/QZExceptions.h"
#include "shell/monitor/QZClientFarMonitor.h"
#include "shell/views/QZDisplayViews.h"
#include "shell/layouts/QZDragObjects.h"
#include "sitecomponents/QZMonitorModuleManager.h"

QZ_EXCEPTION_CLASS(EQZMonitorModuleMgrException, QZException)
QZ_EXCEPTION_CLASS(EQZMonitorModuleMgrUnknownCommand, EQZMonitorModuleMgrException)

// Seconds "UnRegisterClient" may take when the module goes with the program.
inline constexpr int32_t kQZUnRegisterAtExitTimeout = 5;

// The session key of the module's session and the server component's name.
inline constexpr char kQZMonitorModuleMgr[] = "MonitorModuleMgr";

// True when the first command-line parameter is "/monitor" (any case).
bool IsMonitorModeCommandLine(const std::vector<std::string>& arguments);

class TQZDirectX;
class TQZMonitorModuleFrame;

// The pane colours of the far-monitor picture (0xAARRGGBB).
inline constexpr uint32_t kQZFarMonitorBackColor = 0xFF404040;
inline constexpr uint32_t kQZFarMonitorNoSnapshotColor = 0xFF808080;
inline constexpr uint32_t kQZFarMonitorHighlightSpotTint = 0x80000080;
inline constexpr uint32_t kQZFarMonitorHighlightTint = 0x80005C00;
inline constexpr uint32_t kQZFarMonitorPaneTint = 0x805C5C5C;
inline constexpr uint32_t kQZFarMonitorOutlineColor = 0xFFC0C0C0;
// The render target the picture is drawn into before it is shown on the panel.
inline constexpr int kQZFarMonitorTargetWidth = 640;
inline constexpr int kQZFarMonitorTargetHeight = 480;

class TQZMonitorModule : public IQZDragTarget {
  public:
    // monitorMode: the client is a monitor module. Made and used on the UI thread.
    explicit TQZMonitorModule(bool monitorMode);
    ~TQZMonitorModule() override;
    TQZMonitorModule(const TQZMonitorModule&) = delete;
    TQZMonitorModule& operator=(const TQZMonitorModule&) = delete;

    bool GetMonitorMode() const { return m_monitorMode; }
    // The display manager and its views, which apply the requests; nil while there are none (requests
    // queued meanwhile do nothing). UI thread.
    void SetDisplays(TQZDisplayManager* manager, TQZDisplayViews* views) {
        m_manager = manager;
        m_views = views;
    }
    TQZDisplayManager* GetDisplayManager() const { return m_manager; }
    // The displays' GUIDs in display order: what "RegisterClient" names.
    std::vector<TGUID> GetDisplayIDs() const;

    // ---- site events (the connection manager's site-change event) ----
    // 1: the site's monitor module manager is kept; 6: a monitor module registers with the primary site;
    // 4: it unregisters there, and the site's manager is dropped.
    void SiteChanged(const IQZSiteConnectionPtr& site, bool primary, uint8_t change);
    // The connection manager's event: the site and whether it is the primary one come from the manager.
    // A site already gone at change 4 still loses its manager, and unregisters when it was the one
    // registered with.
    void SiteChangedByID(const TGUID& siteID, uint8_t change);
    // The manager SiteChangedByID asks (nil: the process's connection manager).
    std::function<IQZConnectionManagerPtr()> ConnectionManager;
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
    // The catalogue layout of a layout drag (nil: none); empty: the layout catalogue.
    std::function<const TQZLayout*(const TGUID& layoutID)> CatalogueLayout;

    // ---- the remote-monitor panel (UI thread) ----
    // Hides the panel and draws the selected monitor on it, takes the drags over it and fills the
    // "Monitors" tree of the frame. directX: the device the picture is rendered with (nil: drawn with a
    // painter). A second call replaces the first.
    void AttachPanel(QWidget* panel, TQZMonitorModuleFrame* frame, TQZDirectX* directX);
    QWidget* GetPanel() const { return m_panel; }
    // The selected monitor's snapshots are taken again; the panel is repainted.
    void TakeSnapshots();
    // The selected monitor drawn for a width x height area with that pane highlighted (-1: none): through
    // the render target when there is a device (the target read back, stretched to the size), else with
    // a painter. A grey picture without a selected monitor.
    QImage DrawMonitor(int width, int height, int32_t highlight);
    // Draws through the render target; false without a usable device (the painter draws then).
    bool RenderMonitor(int32_t highlight, QImage& target);
    void DrawMonitorWithPainter(QPainter& painter, const TQZPixelRect& rect, int32_t highlight);
    int32_t GetHoverPanelIndex() const { return m_hoverPanelIndex; }
    // Where still pictures come from (empty: the camera registry).
    TQZSnapshotSource SnapshotSource;
    // A camera's name; false when the registry does not know it (empty: the camera registry).
    std::function<bool(const TGUID& siteID, const TGUID& cameraID, std::string& name)> CameraName;
    // The site of a dragged camera that does not say (empty: the camera registry).
    std::function<TGUID(const TGUID& cameraID)> CameraSite;

    // IQZDragTarget: layouts, views and cameras go to the selected monitor.
    bool DragOver(TQZCustomDragObject& object, QPoint pos) override;
    void DragLeave(TQZCustomDragObject& object) override;
    bool DragDrop(TQZCustomDragObject& object, QPoint pos) override;

    // ---- requests (session threads) ----
    // The answer to one inbound request; never raises.
    IQZDataPtr RequestReceived(const std::string& command, const IQZDataPtr& data);
    void OnRequest(const IQZRequestPtr& request);

  private:
    enum TPendingKind { pkView, pkLayout, pkLayoutPanel };
    void Register(const IQZSiteConnectionPtr& site);
    // timeout 0: the session's.
    void UnRegister(int32_t timeout = 0);
    void Post(TPendingKind kind);
    // UI thread: the slot of the kind, applied.
    void ApplyPending(TPendingKind kind);
    IQZDataPtr ViewRecord();
    void Repaint();
    void RebuildTree();
    void ReleaseRenderTarget();
    TQZPixelRect PanelRect() const;
    bool CameraNameOf(const TGUID& siteID, const TGUID& cameraID, std::string& name) const;
    const TQZClientFarMonitor* SelectedClientMonitor() const;

    bool m_monitorMode;
    std::shared_ptr<TQZMonitorModuleManager> ManagerOf(const TQZFarMonitor& monitor);

    TQZFarMonitorPtr m_selected;                  // UI thread
    QPointer<QWidget> m_panel;                    // UI thread
    QPointer<TQZMonitorModuleFrame> m_frame;      // UI thread
    std::unique_ptr<QObject> m_panelHooks;        // paint events of the panel
    QPointer<TQZDragTargetBinding> m_dropBinding; // owned by the panel
    TQZDirectX* m_directX = nullptr;
    int m_renderTarget = -1;
    int m_deviceNotify = 0;
    int32_t m_hoverPanelIndex = -1;
    TGUID m_registeredSite;
    TQZDisplayManager* m_manager = nullptr; // UI thread
    TQZDisplayViews* m_views = nullptr;     // UI thread
    std::unique_ptr<QObject> m_window;      // queued calls are bound to it, so none runs after the module
    IQZSessionPtr m_session;
    std::mutex m_managerLock;
    std::vector<std::pair<TGUID, std::shared_ptr<TQZMonitorModuleManager>>> m_managers; // under m_managerLock
    std::mutex m_pendingLock;
    std::unique_ptr<TQZSetViewRec> m_pendingView;               // under m_pendingLock
    std::unique_ptr<TQZSetLayoutRec> m_pendingLayout;           // under m_pendingLock
    std::unique_ptr<TQZSetLayoutPanelRec> m_pendingLayoutPanel; // under m_pendingLock
};

// The program's module with its subscription to the connection manager's site changes, held by the program
// context: made by InitClientMonitorModule (start-up, after the connection manager; "/monitor" from the
// program's command line), freed by DoneClientMonitorModule. Module is nil outside that time.
struct TQZMonitorModuleOwner {
    std::unique_ptr<TQZMonitorModule> Module;
    TQZSiteChangeHandler SiteChangeHandler;
    IQZConnectionManagerPtr SubscribedManager;
};
void InitClientMonitorModule(TQZMonitorModuleOwner& owner);
void DoneClientMonitorModule(TQZMonitorModuleOwner& owner);
