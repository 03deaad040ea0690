#pragma once
// The test site as the client program sees it: a TQZTestSite whose every server answers for the site's
// cameras (with the camera registry's groups and still images), devices, views, monitor modules, alarms,
// event queries, plate groups and event monitoring, sends client notifications ("ClientNotifyMgr"), and
// streams its cameras ("Stream" sessions with a "VideoMonitoringManager") and keeps map sessions
// ("MapManager"). The test-server program serves
// it; tests of the client's start-up connect to it the way the program does.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "testserver/QZTestAccessories.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCalibration.h"
#include "testserver/QZTestCameraProfiles.h"
#include "testserver/QZTestCameraRegistry.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientNotify.h"
#include "testserver/QZTestDetectorSettings.h"
#include "testserver/QZTestDeviceGroups.h"
#include "testserver/QZTestDevices.h"
#include "testserver/QZTestEventLog.h"
#include "testserver/QZTestEventMonitoring.h"
#include "testserver/QZTestEventQuery.h"
#include "testserver/QZTestLoadBalance.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestMonitorModules.h"
#include "testserver/QZTestMovementPath.h"
#include "testserver/QZTestPlateRecogMgr.h"
#include "testserver/QZTestSite.h"
#include "testserver/QZTestStorage.h"
#include "testserver/QZTestStreams.h"
#include "testserver/QZTestVideoMonitoring.h"
#include "testserver/QZTestViews.h"

// What a client site serves of its own: its cameras (made over the site's server IDs) and what the camera
// tree shows beyond them (groups, detectors), and whether it serves the first site's map. Empty members:
// those of the first test site.
struct TQZTestClientSiteContent {
    std::function<std::vector<TQZTestCamera>(const std::vector<TGUID>& serverIDs)> BuildCameras;
    std::function<void(TQZTestCameraRegistry& registry, TQZTestAlarms& alarms)> ApplyTreeData;
    // The first site's map and its models (AddTestSiteMap, AddTestModels); unset: served exactly when the
    // site has the first site's cameras (no BuildCameras). The first site with cameras added to its own
    // (qz-testserver --extra-cameras) sets it, so that its map stays.
    std::optional<bool> SiteMap;
};

class TQZTestClientSite {
  public:
    // Builds the site and its components; Start makes it listen.
    explicit TQZTestClientSite(TQZTestSiteOptions options = {}, TQZTestClientSiteContent content = {});
    // The servers stop first: their procedures and sessions point at the components.
    ~TQZTestClientSite();

    void Start() { m_site->Start(); }
    void Stop() { m_site->Stop(); }

    TQZTestSite& Site() { return *m_site; }
    TQZTestCameraManager& Cameras() { return *m_cameras; }
    TQZTestCameraRegistry& CameraRegistry() { return *m_cameraRegistry; }
    // The "CameraManager" camera profiles.
    TQZTestCameraProfiles& CameraProfiles() { return *m_cameraProfiles; }
    // "DeviceManager": the cameras' devices; GetOptions lists the site's servers.
    TQZTestDeviceManager& Devices() { return *m_devices; }
    TQZTestDeviceGroups& DeviceGroups() { return *m_deviceGroups; }
    // "MultiIOManager" and "TrafficLoggerMgr": the site's multi-IO modules and traffic loggers.
    TQZTestAccessories& Accessories() { return *m_accessories; }
    TQZTestAlarms& Alarms() { return m_alarms; }
    // "GetCalibration3D"/"SetCalibration3D" for the site's cameras; the first camera has a stored
    // calibration.
    TQZTestCalibration& Calibration() { return m_calibration; }
    // "GetMotionDetector"/"SetMotionDetector": the stored configuration of each camera's detectors.
    TQZTestDetectorSettings& DetectorSettings() { return *m_detectorSettings; }
    TQZTestMonitorModules& MonitorModules() { return m_monitorModules; }
    // The notification side of one server (by index).
    TQZTestClientNotify& Notify(int32_t index) { return *m_notify.at(size_t(index)); }
    TQZTestEventMonitoring& EventMonitoring() { return m_eventMonitoring; }
    TQZTestEventQuery& EventQuery() { return m_eventQuery; }
    // "PlateRecogMgr": plate groups and list (AddTestPlates puts plate detectors and events beside them).
    TQZTestPlateRecog& Plates() { return m_plates; }
    TQZTestViews& Views() { return m_views; }
    // The stream side and the "VideoMonitoringManager" of one server (by index).
    TQZTestStreams& Streams(int32_t index) { return *m_streams.at(size_t(index)); }
    TQZTestVideoMonitoring& VideoMonitoring(int32_t index) { return *m_videoMonitoring.at(size_t(index)); }
    // The "EventLog" of one server (by index): 3000 events on the first, 500 more on each further one.
    TQZTestEventLog& EventLog(int32_t index) { return *m_eventLogs.at(size_t(index)); }
    // The "MapManager" of every server: the test site's map (AddTestSiteMap), map sessions and their events.
    TQZTestMapManager& MapManager() { return *m_mapManager; }
    // "StorageManager" (buffers and event statistics) and "DiskManager" of every server.
    TQZTestStorage& Storage() { return *m_storage; }
    // "LoadBalanceManager" of every server: the site's load-balancing options and manual runs.
    TQZTestLoadBalance& LoadBalance() { return *m_loadBalance; }
    // "PlaybackManager" "GetTrackerInfoBetweenTimes" of every server: the cameras' movement-path density
    // maps.
    TQZTestMovementPath& MovementPath() { return m_movementPath; }

  private:
    std::unique_ptr<TQZTestSite> m_site;
    std::unique_ptr<TQZTestCameraManager> m_cameras;
    std::unique_ptr<TQZTestDeviceManager> m_devices;
    std::unique_ptr<TQZTestDeviceGroups> m_deviceGroups;
    std::unique_ptr<TQZTestAccessories> m_accessories;
    std::unique_ptr<TQZTestCameraRegistry> m_cameraRegistry;
    std::unique_ptr<TQZTestCameraProfiles> m_cameraProfiles;
    std::unique_ptr<TQZTestDetectorSettings> m_detectorSettings;
    std::vector<std::unique_ptr<TQZTestClientNotify>> m_notify;
    TQZTestViews m_views;
    TQZTestMonitorModules m_monitorModules;
    TQZTestAlarms m_alarms;
    TQZTestCalibration m_calibration;
    TQZTestEventQuery m_eventQuery;
    TQZTestPlateRecog m_plates;
    TQZTestEventMonitoring m_eventMonitoring;
    std::vector<std::unique_ptr<TQZTestStreams>> m_streams;
    std::vector<std::unique_ptr<TQZTestVideoMonitoring>> m_videoMonitoring;
    std::vector<std::unique_ptr<TQZTestEventLog>> m_eventLogs;
    std::unique_ptr<TQZTestMapManager> m_mapManager;
    std::unique_ptr<TQZTestStorage> m_storage;
    std::unique_ptr<TQZTestLoadBalance> m_loadBalance;
    TQZTestMovementPath m_movementPath;
};
