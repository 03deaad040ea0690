#pragma once
// What the process-wide engines see of the connected sites, taken from the process's connection manager:
// the live video engine's sites (IQZVideoMonitoringSites), the event monitoring's links, the stream
// sessions' server sessions, and the poster that runs the engines' deferred work on the UI thread.
//
// Each holds the connection manager weakly: the engines stop before the manager goes, but a call that
// still arrives later finds no manager and answers "no site" instead of touching a freed object.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/QZConnectionManager.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "sitecomponents/QZEventMonitoring.h"
#include "sitecomponents/QZStreamReader.h"

// The site is connected and so is its logged-on server (connection, login and session).
bool IsLoggedOnServerConnected(const IQZSiteConnectionPtr& site);

class TQZClientVideoMonitoringSites : public IQZVideoMonitoringSites {
  public:
    explicit TQZClientVideoMonitoringSites(std::weak_ptr<TQZConnectionManager> manager);

    // The HostID of the manager's communication system (the process's communication manager).
    TGUID GetHostID() override;
    bool HasSite(const TGUID& siteID) override;
    bool IsSiteConnected(const TGUID& siteID) override;
    bool IsLoggedOnServerConnected(const TGUID& siteID) override;
    // From the site's camera manager.
    bool FindCamera(const TGUID& siteID, const TGUID& cameraID, TGUID& serverID, std::string& name) override;
    void SwitchServer(const TGUID& siteID) override;
    void LoadCameras(const TGUID& siteID) override;
    TGUID GetPrimarySiteID() override;
    std::vector<TGUID> GetServerIDs(const TGUID& siteID) override;
    // EQZConnectionManager "No connection manager." once the manager is gone.
    IQZDataPtr CallServerComponentProc(const TGUID& siteID, const TGUID& serverID,
                                       const std::string& componentID, const std::string& procName,
                                       const IQZDataPtr& data, int32_t timeout) override;

  private:
    IQZSiteConnectionPtr SiteOf(const TGUID& siteID);
    std::weak_ptr<TQZConnectionManager> m_manager;
};

// The event monitoring's links over the manager: the connected site connection, else ConnectSite; the
// site connection's logged-on server; a stop only while that server is reachable; the process's HostID.
TQZClientEventMonitoringLinks ClientEventMonitoringLinks(std::weak_ptr<TQZConnectionManager> manager);

// The stream sessions' server sessions: the manager's CreateServerSession (nil without a manager).
TQZCreateServerSessionProc ClientServerSessionProc(std::weak_ptr<TQZConnectionManager> manager);

// Runs a call later on the UI thread (a queued invocation on the application object); a call posted while
// no application object exists is dropped and logged.
TQZPostToUIThread UIThreadPoster();

// The connection manager's pump while the UI thread waits for a connect attempt: serves the queued
// invocations (not user input), so a worker blocked on a sent call to the UI thread can go on. Does
// nothing on other threads.
void ServeQueuedCalls();
