/*
 * Adapts a weakly held connection manager to what the video engine, the event monitoring and the
 * stream sessions ask of it, and carries their deferred calls to the UI thread. Site queries look
 * the site up anew and give false, an empty value or no action when the manager or the site is
 * missing; a remote procedure call and the acquiring of a site go through LockManager and raise
 * instead. Calls posted through UIThreadPoster run when the application object's thread handles
 * its events, or earlier when that thread calls ServeQueuedCalls while it waits.
 */
#include "shell/program/QZClientSites.h"

#include <QCoreApplication>
#include <QThread>

#include "comm/QZCommunication.h"
#include "comm/QZServerConnection.h"
#include "foundation/QZDebugLog.h"
#include "foundation/qt/QZQueuedCall.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"

namespace {

// Prefers the manager's own communication and falls back to the process-wide one, also for a null
// manager. The result is null when neither exists, so callers must check it.
TQZCommunication* CommunicationOf(const std::shared_ptr<TQZConnectionManager>& manager) {
    TQZCommunication* communication = manager ? manager->Communication() : nullptr;
    return communication ? communication : CommunicationManager;
}

// An expired manager alone is no failure here, since the process-wide communication can still
// answer; it raises when that is missing too.
TGUID HostIDOf(const std::weak_ptr<TQZConnectionManager>& manager) {
    TQZCommunication* communication = CommunicationOf(manager.lock());
    if (!communication) throw EQZConnectionManager("No communication manager.");
    return communication->GetHostID();
}

// The shared pointer returned keeps the manager alive for as long as the caller holds it, so it
// cannot be destroyed in the middle of the call made through it.
std::shared_ptr<TQZConnectionManager> LockManager(const std::weak_ptr<TQZConnectionManager>& manager) {
    std::shared_ptr<TQZConnectionManager> locked = manager.lock();
    if (!locked) throw EQZConnectionManager("No connection manager.");
    return locked;
}

} // namespace

// A null site counts as not connected, so that callers can pass the result of a lookup straight
// in.
bool IsLoggedOnServerConnected(const IQZSiteConnectionPtr& site) {
    if (!site || !site->IsConnected()) return false;
    const IQZServerConnectionPtr server = site->GetServerConnection();
    return server && server->IsConnected();
}

// ---------------------------------------------------------------------------------------------------------

TQZClientVideoMonitoringSites::TQZClientVideoMonitoringSites(std::weak_ptr<TQZConnectionManager> manager)
    : m_manager(std::move(manager)) {}

IQZSiteConnectionPtr TQZClientVideoMonitoringSites::SiteOf(const TGUID& siteID) {
    const std::shared_ptr<TQZConnectionManager> manager = m_manager.lock();
    return manager ? manager->GetSiteConnection(siteID) : nullptr;
}

TGUID TQZClientVideoMonitoringSites::GetHostID() {
    return HostIDOf(m_manager);
}

bool TQZClientVideoMonitoringSites::HasSite(const TGUID& siteID) {
    return SiteOf(siteID) != nullptr;
}

bool TQZClientVideoMonitoringSites::IsSiteConnected(const TGUID& siteID) {
    const IQZSiteConnectionPtr site = SiteOf(siteID);
    return site && site->IsConnected();
}

bool TQZClientVideoMonitoringSites::IsLoggedOnServerConnected(const TGUID& siteID) {
    // The leading :: is needed: inside the class the member of the same name hides the free
    // function, which takes a site connection and not an id.
    return ::IsLoggedOnServerConnected(SiteOf(siteID));
}

bool TQZClientVideoMonitoringSites::FindCamera(const TGUID& siteID, const TGUID& cameraID, TGUID& serverID,
                                               std::string& name) {
    const IQZSiteConnectionPtr site = SiteOf(siteID);
    if (!site) return false;
    const IQZCameraPtr camera = GetCameraManager(site)->FindCamera(cameraID);
    if (!camera) return false;
    // Both outputs are written only once the camera is found; on false they keep what the caller
    // had in them.
    serverID = camera->GetServerID();
    name = camera->GetName();
    return true;
}

void TQZClientVideoMonitoringSites::SwitchServer(const TGUID& siteID) {
    if (const IQZSiteConnectionPtr site = SiteOf(siteID)) site->SwitchServer();
}

void TQZClientVideoMonitoringSites::LoadCameras(const TGUID& siteID) {
    if (const IQZSiteConnectionPtr site = SiteOf(siteID)) GetCameraManager(site)->LoadCameras();
}

TGUID TQZClientVideoMonitoringSites::GetPrimarySiteID() {
    const std::shared_ptr<TQZConnectionManager> manager = m_manager.lock();
    const IQZSiteConnectionPtr primary = manager ? manager->GetPrimarySiteConnection() : nullptr;
    return primary ? primary->GetSiteID() : TGUID{};
}

std::vector<TGUID> TQZClientVideoMonitoringSites::GetServerIDs(const TGUID& siteID) {
    const IQZSiteConnectionPtr site = SiteOf(siteID);
    return site ? site->GetServerIDs() : std::vector<TGUID>{};
}

IQZDataPtr TQZClientVideoMonitoringSites::CallServerComponentProc(const TGUID& siteID, const TGUID& serverID,
                                                                  const std::string& componentID,
                                                                  const std::string& procName,
                                                                  const IQZDataPtr& data, int32_t timeout) {
    return LockManager(m_manager)->CallServerComponentProc(siteID, serverID, componentID, procName, data,
                                                           timeout);
}

// ---------------------------------------------------------------------------------------------------------

TQZClientEventMonitoringLinks ClientEventMonitoringLinks(std::weak_ptr<TQZConnectionManager> manager) {
    TQZClientEventMonitoringLinks links;
    links.AcquireSiteConnection = [manager](const TGUID& siteID) -> IQZSiteConnectionPtr {
        const std::shared_ptr<TQZConnectionManager> locked = LockManager(manager);
        // A connection the manager already has is reused; ConnectSite runs only when the lookup
        // gives null.
        if (IQZSiteConnectionPtr site = locked->GetSiteConnection(siteID)) return site;
        return locked->ConnectSite(siteID);
    };
    links.GetServerID = [](const IQZSiteConnectionPtr& site) { return site->GetServerID(); };
    links.CanSendStop = [](const IQZSiteConnectionPtr& site) { return IsLoggedOnServerConnected(site); };
    links.GetHostID = [manager] { return HostIDOf(manager); };
    return links;
}

TQZCreateServerSessionProc ClientServerSessionProc(std::weak_ptr<TQZConnectionManager> manager) {
    return [manager](const TGUID& siteID, const TGUID& serverID, const std::string& sessionKey,
                     const std::string& name, const TQZSessionHandlers& handlers) -> IQZSessionPtr {
        const std::shared_ptr<TQZConnectionManager> locked = manager.lock();
        return locked ? locked->CreateServerSession(siteID, serverID, sessionKey, name, handlers) : nullptr;
    };
}

TQZPostToUIThread UIThreadPoster() {
    return [](std::function<void()> call) {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) {
            DebugPrint("UIThreadPoster: no application object, call dropped");
            return;
        }
        // The queued call's lock orders what the poster wrote (the call's captures) before the run, or before
        // the drop of a call left unserved when the application goes.
        QZQueuedCall::Post(application, [call = std::move(call)] {
            // Qt does not support exceptions thrown through its event handling, so a
            // std::exception ends here in the log. The poster is not told that its call failed.
            try {
                call();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        });
    };
}

void ServeQueuedCalls() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) return;
    // A null receiver stands for every object living in the current thread, and the MetaCall
    // filter leaves other posted events, such as deferred deletions, in the queue. The calls run
    // nested inside the code that waits, so they may change state which that code has already
    // read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}
