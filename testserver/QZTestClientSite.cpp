/*
 * Wires a whole test site together in the constructor: the site comes first because its server IDs
 * shape the camera list, and the camera list in turn feeds most other components. Each server then
 * gets the shared components registered on it, plus notification, stream, video monitoring and
 * event log objects of its own, held in vectors by server index. Map, storage and load balancing
 * follow. The destructor stops the site before it takes the per-server objects down.
 */
#include "testserver/QZTestClientSite.h"

#include "testserver/QZTestTree.h"

TQZTestClientSite::TQZTestClientSite(TQZTestSiteOptions options, TQZTestClientSiteContent content)
    : m_site(std::make_unique<TQZTestSite>(std::move(options))) {
    std::vector<TGUID> serverIDs;
    for (int32_t i = 0; i < m_site->ServerCount(); ++i)
        serverIDs.push_back(m_site->ServerID(i));
    // One camera list for the site, its cameras spread over the servers; every server answers for it.
    m_cameras = std::make_unique<TQZTestCameraManager>(content.BuildCameras ? content.BuildCameras(serverIDs)
                                                                            : BuildTestCameras(serverIDs));
    // Devices get the camera list as it stands now, and cameraIDs below is likewise filled once,
    // so a later SetCameras on the manager does not pass through here again. The registry and the
    // profiles are given the manager itself.
    m_devices = std::make_unique<TQZTestDeviceManager>(m_cameras->Cameras());
    m_devices->SetOptionServers(serverIDs);
    std::vector<TGUID> cameraIDs;
    for (const TQZTestCamera& camera : m_cameras->Cameras())
        cameraIDs.push_back(camera.CameraID);
    m_deviceGroups = std::make_unique<TQZTestDeviceGroups>(cameraIDs);
    m_cameraRegistry = std::make_unique<TQZTestCameraRegistry>(*m_cameras);
    m_cameraProfiles = std::make_unique<TQZTestCameraProfiles>(*m_cameras);
    m_accessories = std::make_unique<TQZTestAccessories>(serverIDs);
    m_calibration.SetCameras(cameraIDs);
    // BuildCameras may return no cameras, and front() on an empty vector is undefined.
    if (!cameraIDs.empty()) m_calibration.SetStored(cameraIDs.front(), TestStoredCalibration());
    m_detectorSettings = std::make_unique<TQZTestDetectorSettings>(cameraIDs);
    // A given ApplyTreeData replaces the whole default branch: the default groups and the short
    // positions of camera 3 are then absent unless it sets them itself.
    if (content.ApplyTreeData) {
        content.ApplyTreeData(*m_cameraRegistry, m_alarms);
    } else {
        m_cameraRegistry->SetGroups(TQZTestCameraRegistry::DefaultGroups());
        m_cameraRegistry->SetShortPositions(TestCameraID(3));
        // Groups with an ID of no camera, camera and site detectors: what the client's camera tree shows.
        ApplyTreeTestData(*m_cameraRegistry, m_alarms);
    }
    // The alarm manager asks the site's security manager about the calling user's rights.
    m_alarms.SetRightCheck(
        [site = m_site.get()](const std::string& path) { site->Security().CheckActingUserRight(path); });
    // Registered monitor modules are reached through relays the site lists as servers.
    m_monitorModules.SetAdminPassword(m_site->AdminPassword());
    // The callback asks m_monitorModules when it runs, not now, so modules registered after
    // construction can still be listed.
    m_site->SetExtraServerAddresses(
        [this](const IQZDataPtr& addresses) { m_monitorModules.AddServerAddresses(addresses); });
    for (int32_t i = 0; i < m_site->ServerCount(); ++i) {
        TQZTestServer& server = m_site->Server(i);
        m_cameras->Register(server);
        m_cameraRegistry->Register(server);
        m_cameraProfiles->Register(server);
        m_calibration.Register(server);
        m_detectorSettings->Register(server);
        m_devices->Register(server);
        m_deviceGroups->Register(server);
        m_accessories->Register(server, i);
        m_notify.push_back(std::make_unique<TQZTestClientNotify>(server));
        m_views.Register(server);
        m_monitorModules.Register(server);
        m_alarms.Register(server);
        m_eventQuery.Register(server);
        m_plates.Register(server);
        m_eventMonitoring.Register(server);
        m_movementPath.Register(server);
        m_streams.push_back(std::make_unique<TQZTestStreams>(server));
        // Takes the stream object of the same server, which therefore has to be pushed first. The
        // reference stays good when m_streams grows, since the vector moves only the pointers.
        m_videoMonitoring.push_back(std::make_unique<TQZTestVideoMonitoring>(server, *m_streams.back()));
        m_videoMonitoring.back()->AddTestCameras(m_cameras->Cameras());
        m_eventLogs.push_back(std::make_unique<TQZTestEventLog>(3000 + 500 * i));
        m_eventLogs.back()->Register(server);
    }
    m_mapManager = std::make_unique<TQZTestMapManager>(*m_site);
    m_mapManager->FollowPTZCommands(*m_cameras); // camera moves reach the map as position reports
    // Takes m_alarms as an input, so this has to stay after the tree data step above, which is
    // handed the alarms to fill.
    m_storage = std::make_unique<TQZTestStorage>(*m_site, StorageSubDevices(cameraIDs, m_alarms));
    m_storage->RegisterAll();
    m_loadBalance = std::make_unique<TQZTestLoadBalance>(cameraIDs);
    for (int32_t i = 0; i < m_site->ServerCount(); ++i)
        m_loadBalance->Register(m_site->Server(i));
    // An explicit SiteMap wins; otherwise the map depends on BuildCameras. With neither set, the
    // map is served; with BuildCameras alone it is not; with BuildCameras and SiteMap true it is.
    if (content.SiteMap.value_or(!content.BuildCameras)) {
        AddTestSiteMap(*m_mapManager, m_site->SiteID());
        AddTestModels(*m_mapManager);
    }
}

TQZTestClientSite::~TQZTestClientSite() {
    m_site->Stop();
    // Video monitoring was built on the stream objects, so it goes before them. Clearing m_notify
    // unregisters its session key through the server, which needs m_site still alive.
    m_videoMonitoring.clear();
    m_streams.clear();
    m_notify.clear();
}
