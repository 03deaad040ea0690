/*
 * Site-change events fill a locked list of per-site managers, and the controller half searches
 * that list by monitor ID. In monitor mode the same events open and close the session on which
 * commands arrive. An arriving command is parsed on the calling thread, parked in a slot and
 * applied by a call queued to m_window. The Send methods start from m_selected, look up the
 * manager of its site and repaint once a send has been tried, even if it failed.
 * InitClientMonitorModule subscribes only if a connection manager exists at that moment.
 */
#include "shell/monitor/QZMonitorModule.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cctype>

#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptionHandler.h"
#include "shell/layouts/QZLayoutMgr.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZDialogs.h"
#include "video/QZDirectX.h"

namespace {

// The answer to the commands that change a display. True means the request was parsed and queued;
// the UI thread applies it later, so an error there no longer reaches the sender.
IQZDataPtr ResultTree(bool result) {
    IQZDataPtr answer = CreateQZData();
    answer->SetBoolean("Result", result);
    return answer;
}

// Errors of the module's own steps go to the debug log with a dump; nothing is shown.
void LogDump(const std::exception& e, std::source_location loc = std::source_location::current()) {
    // As a default argument, loc is evaluated at the call, so the log names the method that caught
    // the exception instead of this helper.
    DebugPrintProcException(e, loc);
    DumpException(&e);
}

} // namespace

// Only the first argument counts: {"/MONITOR"} gives true, {"/x", "/monitor"} gives false.
bool IsMonitorModeCommandLine(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return false;
    std::string first = arguments[0];
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII text.
    std::transform(first.begin(), first.end(), first.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return first == "/monitor";
}

TQZMonitorModule::TQZMonitorModule(bool monitorMode)
    : m_monitorMode(monitorMode), m_window(std::make_unique<QObject>()) {
    // The object belongs to the thread that runs this constructor, and calls queued to it run in
    // that thread's event loop. That is why the module must be made on the UI thread.
    m_window->setObjectName("TQZMonitorModuleWindow");
    // LayoutMgr is read at each call, not captured, so the module can be made before the catalogue
    // exists; until then the lookup gives null.
    CatalogueLayout = [](const TGUID& layoutID) {
        return LayoutMgr ? LayoutMgr->GetLayout(layoutID) : nullptr;
    };
}

TQZMonitorModule::~TQZMonitorModule() {
    try {
        // The program is ending: a server that no longer answers must not hold the shut-down for the
        // session's whole timeout.
        UnRegister(kQZUnRegisterAtExitTimeout);
    } catch (const std::exception& e) {
        // An exception that left the destructor would end the program, so it is only logged.
        DebugPrintProcException(e);
    }
    m_panelHooks.reset();
    // The panel owns the binding and may have deleted it already; the QPointer is null then, which
    // prevents a second delete.
    if (m_dropBinding) delete m_dropBinding.data();
    if (m_directX && m_deviceNotify) m_directX->RemoveDeviceNotify(m_deviceNotify);
    ReleaseRenderTarget();
    m_window.reset(); // queued applications still pending go with it
}

// ---- site events ------------------------------------------------------------------------------------------

void TQZMonitorModule::SiteChanged(const IQZSiteConnectionPtr& site, bool primary, uint8_t change) {
    if (!site) return;
    switch (change) {
    case 1:
        try {
            auto manager = GetSiteComponentAs<TQZMonitorModuleManager>(site, kQZMonitorModuleMgr);
            // The panel keeps snapshots with its monitors.
            manager->SetMonitorFactory([](const IQZDataPtr& data, const TGUID& hostID, const TGUID& siteID) {
                return std::make_unique<TQZClientFarMonitor>(data, siteID, hostID);
            });
            // The component is fetched and set up before the lock is taken, so other threads wait
            // only for the list edit. A site connected again moves to the end: with A and B
            // listed, A returning gives B, A, and FindMonitor searches in that order.
            std::lock_guard guard(m_managerLock);
            const TGUID siteID = site->GetSiteID();
            // A site connected again keeps one entry.
            std::erase_if(m_managers, [&](const auto& entry) { return entry.first == siteID; });
            m_managers.emplace_back(siteID, std::move(manager));
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        break;
    case 6:
        if (primary && m_monitorMode) Register(site);
        break;
    case 4: {
        // The registered site is compared too, because it need not be the primary one any more.
        // UnRegister may wait for the server, so it runs before the lock is taken and does not
        // hold up callers of GetManager.
        if ((primary || site->GetSiteID() == m_registeredSite) && m_monitorMode) UnRegister();
        std::lock_guard guard(m_managerLock);
        const TGUID siteID = site->GetSiteID();
        std::erase_if(m_managers, [&](const auto& entry) { return entry.first == siteID; });
        break;
    }
    default:
        break;
    }
}

// Empty display entries are skipped, so a position in the result need not be the display's index:
// displays 0, null, 2 give two IDs. Without a display manager the list is empty.
std::vector<TGUID> TQZMonitorModule::GetDisplayIDs() const {
    std::vector<TGUID> ids;
    if (!m_manager) return ids;
    for (int32_t i = 0; i < m_manager->GetDisplayCount(); ++i)
        if (const IQZManagedDisplayPtr display = m_manager->GetDisplay(i))
            ids.push_back(display->GetMonitorID());
    return ids;
}

int32_t TQZMonitorModule::GetManagerCount() {
    std::lock_guard guard(m_managerLock);
    return int32_t(m_managers.size());
}

// The caller gets its own shared pointer, so the manager stays alive in its hands even if a site
// change removes it from the list meanwhile. An index out of range gives null.
std::shared_ptr<TQZMonitorModuleManager> TQZMonitorModule::GetManager(int32_t index) {
    std::lock_guard guard(m_managerLock);
    return index >= 0 && index < int32_t(m_managers.size()) ? m_managers[size_t(index)].second : nullptr;
}

void TQZMonitorModule::SiteChangedByID(const TGUID& siteID, uint8_t change) {
    // Other kinds of change are dropped here, before the connection manager is asked for anything.
    if (change != sckConnected && change != sckJoined && change != sckDisconnected) return;
    IQZConnectionManagerPtr connections;
    if (ConnectionManager)
        connections = ConnectionManager();
    else
        connections = GetConnectionManager();
    IQZSiteConnectionPtr site = connections ? connections->GetSiteConnection(siteID) : nullptr;
    if (!site && change == sckDisconnected) {
        // The site has left the manager already: its manager goes, and the registration made there.
        if (m_monitorMode && siteID == m_registeredSite) UnRegister();
        std::lock_guard guard(m_managerLock);
        std::erase_if(m_managers, [&](const auto& entry) { return entry.first == siteID; });
        return;
    }
    if (!site) return;
    // A site was found, so connections cannot be null here.
    const IQZSiteConnectionPtr primary = connections->GetPrimarySiteConnection();
    SiteChanged(site, primary && primary->GetSiteID() == siteID, change);
}

void TQZMonitorModule::Register(const IQZSiteConnectionPtr& site) {
    try {
        IQZDataPtr displays = CreateQZData();
        for (const TGUID& id : GetDisplayIDs())
            displays->AddGUID(id);
        TQZSessionHandlers handlers;
        handlers.OnRequest = [this](const IQZRequestPtr& request) { OnRequest(request); };
        IQZSessionPtr session =
            site->CreateSession(site->GetServerID(), kQZMonitorModuleMgr, "MonitorModule", handlers);
        if (!session) throw EQZMonitorModuleMgrException("Cannot open the monitor module session.");
        // The session is stored before the request goes out. If RegisterClient throws, UnRegister
        // still finds the session and can close the matter with the server.
        m_session = session;
        m_registeredSite = site->GetSiteID();
        m_session->SendRequest("RegisterClient", displays, m_session->GetTimeout());
    } catch (const std::exception& e) {
        LogDump(e);
    }
}

void TQZMonitorModule::UnRegister(int32_t timeout) {
    // The state is cleared before anything is sent, so a second call does nothing, whether or not
    // the request succeeds. The destructor can therefore call this after a disconnect has already
    // done so.
    IQZSessionPtr session = std::exchange(m_session, nullptr);
    m_registeredSite = TGUID{};
    if (!session || !session->IsConnected()) return;
    try {
        session->SendRequest("UnRegisterClient", CreateQZData(),
                             timeout > 0 ? timeout : session->GetTimeout());
    } catch (const std::exception& e) {
        LogDump(e);
    }
}

// ---- controller -----------------------------------------------------------------------------------------

TQZFarMonitorPtr TQZMonitorModule::FindMonitor(const TGUID& monitorID) {
    // The count and each manager are read under separate locks, so the list may shrink in between;
    // GetManager then returns null for the lost index and the loop goes on.
    for (int32_t i = 0; i < GetManagerCount(); ++i)
        if (const auto manager = GetManager(i))
            if (TQZFarMonitorPtr monitor = manager->FindMonitor(monitorID)) return monitor;
    return nullptr;
}

void TQZMonitorModule::SelectMonitor(const TQZFarMonitorPtr& monitor) {
    // Choosing the same monitor object again keeps its snapshots; choosing another, or none, drops
    // those of the earlier one.
    if (m_selected && m_selected != monitor)
        if (auto* previous = dynamic_cast<TQZClientFarMonitor*>(m_selected.get())) previous->ClearSnapshots();
    // The monitor is looked up again by its ID, so m_selected is an object some manager holds now
    // and not an old one the caller kept.
    m_selected = monitor ? FindMonitor(monitor->MonitorID) : nullptr;
    if (OnPanelVisible) OnPanelVisible(m_selected != nullptr);
}

void TQZMonitorModule::SelectMonitorByID(const TGUID& monitorID) {
    SelectMonitor(FindMonitor(monitorID));
}

void TQZMonitorModule::RefreshMonitors() {
    if (GetManagerCount() == 0) return;
    try {
        const bool hadSelection = m_selected != nullptr;
        // Only the ID is carried across the reload. The selection is released first and then
        // looked up among the reloaded monitors, so it does not keep pointing at an object from
        // before.
        const TGUID selectedID = hadSelection ? m_selected->MonitorID : TGUID{};
        m_selected.reset();
        for (int32_t i = 0; i < GetManagerCount(); ++i)
            if (const auto manager = GetManager(i)) manager->LoadMonitors();
        if (hadSelection) {
            SelectMonitorByID(selectedID);
            if (!m_selected) ShowWarning("Selected monitor was disconnected.");
        }
    } catch (const std::exception& e) {
        LogDump(e);
    }
    // This stands outside the try block, so the tree and the picture are brought up to date even
    // when a manager failed to load.
    RebuildTree();
    Repaint();
}

// Null once the monitor's site has left the list; the Send methods then send nothing.
std::shared_ptr<TQZMonitorModuleManager> TQZMonitorModule::ManagerOf(const TQZFarMonitor& monitor) {
    std::lock_guard guard(m_managerLock);
    for (const auto& [siteID, manager] : m_managers)
        if (siteID == monitor.SiteID) return manager;
    return nullptr;
}

void TQZMonitorModule::SendLayout(const TQZLayout& layout) {
    if (!m_selected) return;
    try {
        if (const auto manager = ManagerOf(*m_selected)) manager->SetLayout(*m_selected, layout);
    } catch (const std::exception& e) {
        LogDump(e);
    }
    Repaint();
}

void TQZMonitorModule::SendView(const TGUID& viewID) {
    if (!m_selected) return;
    try {
        std::shared_ptr<TQZClientViewMgr> views =
            ViewManager ? ViewManager() : (m_views ? m_views->ViewManager() : nullptr);
        const TQZDisplayViewListPtr view = views ? views->FindView(viewID) : nullptr;
        // An unknown view ID ends here: nothing is sent and nothing is repainted.
        if (!view) return;
        if (const auto manager = ManagerOf(*m_selected)) manager->SetView(*m_selected, *view);
    } catch (const std::exception& e) {
        LogDump(e);
    }
    Repaint();
}

void TQZMonitorModule::SendCamera(const TQZPixelRect& rect, int x, int y, const TGUID& cameraID,
                                  const TGUID& siteID) {
    if (!m_selected) return;
    try {
        // Outside every pane there is no pane to send: the monitor would be asked for pane -1.
        const int32_t index = m_selected->GetPanelIndexAt(rect, x, y);
        const TQZLayoutItem* pane = m_selected->GetLayoutItem(index);
        if (index < 0 || !pane) return;
        // A copy takes the camera: the monitor's own pane changes only when the module accepts it.
        TQZLayoutItem item(nullptr, index, pane->SaveToQZData());
        if (const auto manager = ManagerOf(*m_selected))
            manager->SetLayoutPanel(*m_selected, item, index, siteID, cameraID);
    } catch (const std::exception& e) {
        LogDump(e);
    }
    Repaint();
}

// ---- requests -------------------------------------------------------------------------------------------

void TQZMonitorModule::OnRequest(const IQZRequestPtr& request) {
    if (!request) return;
    // For the commands that set something the response leaves as soon as the work is queued; for
    // "GetViewOnClient" it waits until the UI thread has built the record.
    request->SendResponse(RequestReceived(request->GetCommand(), request->GetData()));
}

IQZDataPtr TQZMonitorModule::RequestReceived(const std::string& command, const IQZDataPtr& data) {
    DebugPrint("On Request. " + command);
    if (command == "GetViewOnClient") return ViewRecord();
    try {
        if (command == "SetViewOnClient") {
            // The record is loaded and checked before the slot is touched, so a bad request leaves
            // an earlier one that is still pending in place.
            auto record = std::make_unique<TQZSetViewRec>();
            record->LoadFromQZData(data);
            if (!record->View) throw EQZMonitorModuleMgrException("The request has no view.");
            {
                std::lock_guard guard(m_pendingLock);
                m_pendingView = std::move(record);
            }
            Post(pkView);
        } else if (command == "SetLayoutOnClient") {
            auto record = std::make_unique<TQZSetLayoutRec>();
            record->LoadFromQZData(data);
            if (!record->Layout) throw EQZMonitorModuleMgrException("The request has no layout.");
            {
                std::lock_guard guard(m_pendingLock);
                m_pendingLayout = std::move(record);
            }
            Post(pkLayout);
        } else if (command == "SetLayoutPanelOnClient") {
            auto record = std::make_unique<TQZSetLayoutPanelRec>();
            record->LoadFromQZData(data);
            {
                std::lock_guard guard(m_pendingLock);
                m_pendingLayoutPanel = std::move(record);
            }
            Post(pkLayoutPanel);
        } else {
            // The catch block below turns this into a false "Result", so an unknown command is
            // answered like a malformed one.
            throw EQZMonitorModuleMgrUnknownCommand(Format("Unknown command: %s", {command}));
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return ResultTree(false);
    }
    return ResultTree(true);
}

// Only the kind travels with the queued call; the data stays in its slot, which is what lets a
// newer request replace an older one.
void TQZMonitorModule::Post(TPendingKind kind) {
    QMetaObject::invokeMethod(
        m_window.get(), [this, kind] { ApplyPending(kind); }, Qt::QueuedConnection);
}

void TQZMonitorModule::ApplyPending(TPendingKind kind) {
    std::unique_ptr<TQZSetViewRec> view;
    std::unique_ptr<TQZSetLayoutRec> layout;
    std::unique_ptr<TQZSetLayoutPanelRec> pane;
    {
        // The records move into locals so that the lock is released before they are applied;
        // session threads can then fill the slots while the displays change.
        std::lock_guard guard(m_pendingLock);
        // Each request queues its own call, so a slot may be empty here. If views A and B arrive
        // before the first call runs, that call applies B and the second finds nothing to do.
        if (kind == pkView) view = std::move(m_pendingView);
        if (kind == pkLayout) layout = std::move(m_pendingLayout);
        if (kind == pkLayoutPanel) pane = std::move(m_pendingLayoutPanel);
    }
    // A request that comes in after the display manager has gone (while the program ends) does nothing.
    if (!m_views) return;
    try {
        if (view) m_views->ApplyViewRequest(*view);
        if (layout) m_views->ApplyLayoutRequest(*layout);
        if (pane) m_views->ApplyLayoutPanelRequest(*pane);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

IQZDataPtr TQZMonitorModule::ViewRecord() {
    // The displays belong to the UI thread: the record is built there.
    IQZDataPtr record;
    // The lambda writes to a local of the waiting caller, which is valid because the caller blocks
    // until it is done. It catches its own exceptions, since they must not pass through Qt's event
    // loop.
    auto build = [this, &record] {
        try {
            record = m_views ? m_views->SaveToQZData() : nullptr;
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    };
    // A blocking queued call to the current thread would deadlock, so on the UI thread the record
    // is built directly.
    if (QThread::currentThread() == m_window->thread())
        build();
    else
        QMetaObject::invokeMethod(m_window.get(), build, Qt::BlockingQueuedConnection);
    // Without displays, or after an error, the answer is an empty tree and not null.
    return record ? record : CreateQZData();
}

// ---- the process's module ---------------------------------------------------------------------------------

void InitClientMonitorModule(TQZMonitorModuleOwner& owner) {
    // A repeated start first ends the earlier subscription and frees the earlier module.
    DoneClientMonitorModule(owner);
    std::vector<std::string> arguments;
    const QStringList all = QCoreApplication::arguments();
    // Entry 0 is the program itself, so the first real parameter becomes arguments[0], where
    // IsMonitorModeCommandLine looks for it.
    for (qsizetype i = 1; i < all.size(); ++i)
        arguments.push_back(all[i].toStdString());
    owner.Module = std::make_unique<TQZMonitorModule>(IsMonitorModeCommandLine(arguments));
    if (const IQZConnectionManagerPtr connections = GetConnectionManager()) {
        owner.SiteChangeHandler = SiteChangeHandler(owner.Module.get(), &TQZMonitorModule::SiteChangedByID);
        connections->SubscribeSiteChangeEvent(owner.SiteChangeHandler);
        // The manager is remembered so that the handler is later removed from the one it was added
        // to.
        owner.SubscribedManager = connections;
    }
}

// The subscription goes before the module, because the handler was made from a raw pointer to it.
// Calling this again, or without a start, does nothing.
void DoneClientMonitorModule(TQZMonitorModuleOwner& owner) {
    if (const IQZConnectionManagerPtr connections = std::exchange(owner.SubscribedManager, nullptr))
        connections->UnsubscribeSiteChangeEvent(owner.SiteChangeHandler);
    owner.SiteChangeHandler = {};
    owner.Module.reset();
}
