// qz-testserver: the test server as a program, listening on 127.0.0.1 only: one synthetic site of two
// servers, the first on the given port, the second on a free port.
//   qz-testserver [--port N] [--password P] [--client-config DIR] [--image-delay MS] [--alarm-events MS]
//                 [--host-id GUID] [--rights-of admin|operator]
// --port 0 picks a free port; the first server's port is printed as "Listening on 127.0.0.1:<port>", the
// second's as "Second server on 127.0.0.1:<port>".
// The user is "admin"; without --password its password is "admin" (for local use only).
// --client-config DIR writes DIR/Quorvane/LocalConfig.qze, a client store that knows this server with an
// automatic login (user "admin" and the digest of the site's password, as the connection editor stores a
// login with "Auto login" ticked; point the client's XDG_DATA_HOME at DIR).
// --image-delay MS answers every still-image request ("GetImage") that much later.
// --alarm-events MS raises the site's alarm and signal events in turn, one every MS ms, to every client that
// monitors events.
// A second site (its own cameras, two servers on free ports, the same user) is a child of the first in the
// domain tree; its first server's port is printed as "Second site on 127.0.0.1:<port>".
// The first site has two traffic detectors and serves a week of their events up to the next full hour
// ("Traffic" queries and "GetSpeedAndCountStatistics"), two plate detectors with two days of plate events
// ("LicensePlate" queries), a plate list and the plate groups ("PlateRecogMgr").
// --host-id GUID makes the servers present fixed HostIDs (the GUID with 0 to 3 added to its first field),
// and with a --port other than 0 the other servers take the next three ports: the program killed and
// started again with the same options is the same site to a client, which reconnects to it.
// Each server keeps an event log ("EventLog") of a few thousand synthetic events (3000 on the first server,
// 3500 on the second); --event-count N makes every server of the first site report N events ("EventCount")
// whatever it holds (a huge count; the rows beyond the log then ask whether to refresh).
// Every camera of both sites has two hours of recordings up to now (5 frames a second, a pause of two minutes
// every twenty, alarm events on every other camera) that go on growing while the program runs; the sites'
// detectors have recorded events over the same two hours, and audit events ("LogEvent") are taken.
// --rights-of operator makes the site answer every rights question for the user "operator" (no site-manager
// rights; "AllAccess/Map/View" and "AllAccess/Security/Users/View"), whoever logged in.
// Every server of the first site is listed as running ("SiteManager"/"GetServers"), keeps each camera's video
// adjustment ("CameraManager"/"GetVideoAdjustment", "SetVideoAdjustment", "SetFullVideoMode"), and the map's
// radar reports a plot or a track every second to every open map.
// --unknown-proc COMPONENT.PROC (repeatable) makes every server of both sites answer that component call with
// "Unknown command (COMPONENT.PROC).", as a server without the procedure does ("AlarmManager.GetDetectors").
// --unanswered-on-signal PROC (repeatable): each SIGUSR2 switches every server of both sites between
// answering that component call and keeping it unanswered for ever ("GetEventInfo"), as a server that stops
// answering does; answered at the start. Each switch prints "Unanswered: on" or "Unanswered: off".
// --device-fail PROC (repeatable) makes the device manager refuse that procedure ("InstallDevice",
// "ReplaceDevice", "UpdateFirmware", ...); --device-delay MS answers adding, replacing, the capture-card
// query and the firmware update that much later. With --client-config, DIR/SampleFirmware.qze is a firmware
// file for the Devices page's "Update Firmware"; "Yard camera" takes it only at the second try.
// --extra-cameras N gives the first site N more plain cameras after its own ("Hall 1" ... "Hall N", MJPEG
// 640x480, at most 80), live and recorded, for a layout of many panes; they are in no camera group (the
// site's group tree lists them nowhere), and the site keeps its map.
// --encoder-cameras gives the second site four more cameras with real encoder settings
// (BuildEncoderTestCameras: x264's default preset with B-frames, Main profile, a resolution change, open
// groups), live and recorded.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include <unistd.h>

#include "comm/QZConnection.h"
#include "comm/QZDeviceAddress.h"
#include "foundation/QZGuid.h"
#include "foundation/QZMessagesHandler.h"
#include "foundation/QZSysUtils.h"
#include "testserver/QZTestAlarmEvents.h"
#include "testserver/QZTestAlarmQueryEvents.h"
#include "testserver/QZTestAnalytics.h"
#include "testserver/QZTestAnalyticsCounters.h"
#include "testserver/QZTestAnalyticsRoad.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestTree.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestMapTracker.h"
#include "testserver/QZTestDevices.h"
#include "testserver/QZTestDomainAdmin.h"
#include "testserver/QZTestAlarmsServerKinds.h"
#include "testserver/QZTestPlayback.h"
#include "testserver/QZTestPlateRecogMgr.h"
#include "testserver/QZTestRadar.h"
#include "testserver/QZTestSecondSite.h"
#include "testserver/QZTestServer.h"
#include "testserver/QZTestTrafficStats.h"
#include "testserver/QZTestVideoAdjustment.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_unansweredSwitches = 0;
void OnSignal(int) {
    g_stop = 1;
}
void OnSwitchUnanswered(int) {
    g_unansweredSwitches = g_unansweredSwitches + 1;
}
} // namespace

int main(int argc, char** argv) {
    TQZTestServerOptions options;
    std::string clientConfigFolder;
    int imageDelayMs = 0;
    int alarmEventsMs = 0;
    TGUID hostID;
    bool operatorRights = false;
    std::set<std::string> deviceFailing;
    std::set<std::string> unknownProcedures;
    std::set<std::string> unansweredProcedures;
    int32_t deviceDelayMs = 0;
    long long reportedEventCount = -1;
    bool encoderCameras = false;
    int32_t extraCameras = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.Port = std::atoi(argv[++i]);
        } else if (arg == "--password" && i + 1 < argc) {
            options.AdminPassword = argv[++i];
        } else if (arg == "--client-config" && i + 1 < argc) {
            clientConfigFolder = argv[++i];
        } else if (arg == "--image-delay" && i + 1 < argc) {
            imageDelayMs = std::atoi(argv[++i]);
        } else if (arg == "--alarm-events" && i + 1 < argc) {
            alarmEventsMs = std::atoi(argv[++i]);
        } else if (arg == "--event-count" && i + 1 < argc) {
            reportedEventCount = std::atoll(argv[++i]);
        } else if (arg == "--rights-of" && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "admin") == 0 || std::strcmp(argv[i + 1], "operator") == 0)) {
            operatorRights = std::strcmp(argv[++i], "operator") == 0;
        } else if (arg == "--device-fail" && i + 1 < argc) {
            deviceFailing.insert(argv[++i]);
        } else if (arg == "--unknown-proc" && i + 1 < argc) {
            unknownProcedures.insert(argv[++i]);
        } else if (arg == "--extra-cameras" && i + 1 < argc) {
            extraCameras = std::atoi(argv[++i]);
        } else if (arg == "--encoder-cameras") {
            encoderCameras = true;
        } else if (arg == "--unanswered-on-signal" && i + 1 < argc) {
            unansweredProcedures.insert(argv[++i]);
        } else if (arg == "--device-delay" && i + 1 < argc) {
            deviceDelayMs = std::atoi(argv[++i]);
        } else if (arg == "--host-id" && i + 1 < argc) {
            try {
                hostID = NameToGUID(argv[++i]);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "qz-testserver: --host-id: %s\n", e.what());
                return 2;
            }
        } else {
            std::fprintf(
                stderr,
                "usage: qz-testserver [--port N] [--password P] [--client-config DIR] "
                "[--image-delay MS] [--alarm-events MS] [--host-id GUID] "
                "[--rights-of admin|operator] [--event-count N] [--device-fail PROC] "
                "[--device-delay MS] [--unknown-proc COMPONENT.PROC] [--encoder-cameras] [--extra-cameras N] [--unanswered-on-signal PROC]\n");
            return 2;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGUSR2, OnSwitchUnanswered);
    try {
        InitMessages();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qz-testserver: message catalogue not loaded: %s\n", e.what());
    }
    try {
        TQZTestSiteOptions siteOptions;
        siteOptions.FirstPort = options.Port;
        siteOptions.AdminPassword = options.AdminPassword;
        TQZTestSiteOptions secondOptions = TestSecondSiteOptions(options.AdminPassword);
        if (!IsNullGUID(hostID)) {
            siteOptions.HostID = hostID;
            secondOptions.HostID = TestServerHostID(hostID, 2);
            if (options.Port > 0 && options.Port <= 65532) {
                siteOptions.Ports = {options.Port, options.Port + 1};
                secondOptions.Ports = {options.Port + 2, options.Port + 3};
            }
        }
        TQZTestClientSiteContent firstContent;
        if (extraCameras > 0) {
            firstContent.BuildCameras = [extraCameras](const std::vector<TGUID>& serverIDs) {
                std::vector<TQZTestCamera> cameras = BuildTestCameras(serverIDs);
                for (TQZTestCamera& camera : BuildExtraTestCameras(serverIDs, extraCameras))
                    cameras.push_back(std::move(camera));
                return cameras;
            };
            // Cameras of its own besides the first site's: still the first site, with its map.
            firstContent.SiteMap = true;
        }
        TQZTestClientSite clientSite(siteOptions, firstContent);
        // The map's dome also sees the map tracker's objects, drawn as figures on the site map.
        UseTestMapTracker(clientSite);
        // The Devices page shows unregistered devices and states beside the cameras' devices.
        clientSite.Devices().SetExtraDevices(true);
        clientSite.Devices().SetActionDevices(true);
        // The new-detector wizard's class lists: system classes, the I/O board's input class, and the
        // on-board camera classes on every enabled camera.
        std::vector<IQZDataPtr> boardClasses, cameraClasses;
        for (const IQZDataPtr& record : TQZTestAlarms::WizardOnBoardDetectorClasses())
            (record->GetString("DetectorClassType", "") == "ctOnBoard" ? boardClasses : cameraClasses)
                .push_back(record);
        clientSite.Alarms().SetDetectorClasses(TQZTestAlarms::WizardSystemDetectorClasses(), boardClasses);
        std::vector<TQZTestAlarms::TOnBoardCamera> onBoardCameras;
        for (const TQZTestCamera& camera : clientSite.Cameras().Cameras())
            if (camera.Enabled) onBoardCameras.push_back({camera.DeviceID, camera.CameraID, camera.Name});
        clientSite.Alarms().SetOnBoardCameras(std::move(onBoardCameras), std::move(cameraClasses));
        // The default camera detectors on the site's cameras.
        PlaceDefaultCameraDetectors(clientSite.Alarms());
        // Detectors of every kind the alarm editor has a page for on the first camera, whose live video
        // carries the block-motion detector's grid; a block-motion detector of a foreign and of a missing
        // camera.
        clientSite.Alarms().AddKindDetectors(TestCameraID(1), TestCameraDeviceID(1),
                                             kQZTestBlockMotionDetectorID);
        // Actions of every kind the alarm editor has a page for: the go-to-preset ones on "Dome" (presets)
        // and on "Entrance" (none).
        clientSite.Alarms().AddKindActions(TestCameraID(3), TestCameraID(1));
        // The multi-IO output action in its older single-module form; I/O sub-devices on the first server
        // only.
        clientSite.Alarms().AddActions({MultiIOKindAction()}, {MultiIOKindActionClass()});
        RegisterIOSubDevices(clientSite.Site().Server(0));
        // The turn detector whose line states the second camera's live video carries.
        clientSite.Alarms().AddDetectors(
            {TQZTestAlarms::LiveTurnDetector(kQZTestTurnDetectorID, TestCameraID(2), TestCameraDeviceID(2))});
        // Traffic detectors on the road camera: one with a full configuration whose live video carries its
        // traffic information, one with categories but no figure.
        clientSite.Alarms().AddDetectors(TQZTestAlarms::TrafficDetectors(
            kQZTestTrafficDetectorID, TestCameraID(3), TestCameraDeviceID(3)));
        // The wire detectors whose segment states and counts the second camera's live video carries.
        clientSite.Alarms().AddDetectors(TQZTestAlarms::LiveWireDetectors(
            kQZTestTripWireDetectorID, kQZTestPeopleCounterDetectorID, kQZTestObjectCounterDetectorID,
            TestCameraID(2), TestCameraDeviceID(2)));
        // The alarm detector behind the site map's radar node.
        clientSite.Alarms().AddDetectors({TestSiteRadarDetectorRecord()});
        clientSite.CameraRegistry().SetImageDelayMs(imageDelayMs);
        // The Cameras page: nested groups, two groups named "Lobby", a group without a name.
        clientSite.CameraRegistry().SetGroupTree(TQZTestCameraRegistry::CameraPageGroupTree());
        // A week of traffic up to the next full hour: traffic detectors, "Traffic" queries and statistics.
        TQZTestTrafficStats traffic;
        traffic.SetEvents(SyntheticTrafficWeek((GetUTCNow() / 3600000 + 1) * 3600000));
        AddTestTraffic(clientSite, traffic);
        // "Yard camera" takes a firmware image only at the second try, so the retry can be seen.
        clientSite.Devices().SetFailedFirmwareOnce({TQZTestDeviceManager::ExtraDeviceID(3)});
        clientSite.Devices().SetFailing(deviceFailing);
        clientSite.Devices().SetDelay(
            {"InstallDevice", "QueryZPWN4CaptureCards", "ReplaceDevice", "UpdateFirmware"}, deviceDelayMs);
        // Plate detectors, a plate list and two days of plate events ("LicensePlate" queries).
        AddTestPlates(clientSite, (GetUTCNow() / 3600000 + 1) * 3600000);
        // A day of alarm events and counter passages up to the next full hour ("AllEvents", "PeopleCounter",
        // "ObjectCounter" queries and "GetEventsBetweenTimes").
        TQZTestAlarmQueryEvents alarmDay;
        const TUTCTime dayEnd = (GetUTCNow() / 3600000 + 1) * 3600000;
        std::vector<TQZTestAlarmQueryEvent> dayEvents = SyntheticAlarmDay(dayEnd);
        for (TQZTestAlarmQueryEvent& face : DefaultTestFaceEvents(GetUTCNow()))
            dayEvents.push_back(std::move(face));
        alarmDay.SetEvents(std::move(dayEvents));
        AddTestAlarmQueryEvents(clientSite, alarmDay);
        TQZTestSite& site = clientSite.Site();
        for (int32_t i = 0; i < site.ServerCount(); ++i)
            clientSite.EventLog(i).SetReportedEventCount(reportedEventCount);
        if (operatorRights) site.Security().SetActingUser(kQZTestServerOperatorUserID);
        auto secondSite =
            std::make_unique<TQZTestClientSite>(secondOptions, SecondSiteContent(encoderCameras));
        secondSite->CameraRegistry().SetImageDelayMs(imageDelayMs);
        secondSite->Start();
        AddSecondSiteToDomain(clientSite, *secondSite);
        for (int32_t i = 0; i < site.ServerCount(); ++i)
            site.Server(i).SetUnknownProcedures(unknownProcedures);
        for (int32_t i = 0; i < secondSite->Site().ServerCount(); ++i)
            secondSite->Site().Server(i).SetUnknownProcedures(unknownProcedures);
        // The security and domain pages: roles and users to administer, the domain calls.
        site.Security().AddAdministrationContent();
        // The Servers page lists what runs: both servers of this site are up.
        for (int32_t i = 0; i < site.ServerCount(); ++i)
            site.SetListedServerState(i, "");
        // The cameras' "Video Adjustment" dialogs.
        TQZTestVideoAdjustment videoAdjustment;
        for (int32_t i = 0; i < site.ServerCount(); ++i) {
            videoAdjustment.Register(site.Server(i));
            videoAdjustment.RegisterAdjustments(site.Server(i));
        }
        TQZTestDomainAdmin domainAdmin(site);
        // Recorded video and events for the Playback page.
        std::vector<TGUID> serverIDs;
        for (int32_t i = 0; i < site.ServerCount(); ++i)
            serverIDs.push_back(site.ServerID(i));
        std::vector<TGUID> secondServerIDs;
        for (int32_t i = 0; i < secondSite->Site().ServerCount(); ++i)
            secondServerIDs.push_back(secondSite->Site().ServerID(i));
        const TUTCTime now = GetUTCNow();
        TQZTestPlayback playback(site);
        AddDefaultTestRecordings(playback, clientSite.Cameras().Cameras(), serverIDs,
                                 {{kQZTestLPRDetectorID, "Gate plates"},
                                  {kQZTestCustomDetectorID, "Fence"},
                                  {kQZTestMotionDetectorID, "Hall motion"}},
                                 now);
        playback.AddCameraDetectorEvents(clientSite.Alarms().Detectors());
        TQZTestPlayback secondPlayback(secondSite->Site());
        AddDefaultTestRecordings(secondPlayback, secondSite->Cameras().Cameras(), secondServerIDs,
                                 {{kQZTestHarbourMotionID, "Harbour motion"},
                                  {kQZTestHarbourPlatesID, "Harbour plates"},
                                  {kQZTestQuayGateID, "Quay gate"}},
                                 now);
        site.Start();
        std::printf("Listening on %s:%d\n", options.BindIP.c_str(), site.Server(0).Port());
        std::printf("Second server on %s:%d\n", options.BindIP.c_str(), site.Server(1).Port());
        std::printf("Second site on %s:%d\n", options.BindIP.c_str(), secondSite->Site().Server(0).Port());
        if (!clientConfigFolder.empty()) {
            QZFoundationInit(); // the keys of the store file
            std::printf("Client configuration: %s\n",
                        WriteTestClientConfig(clientConfigFolder, kDefaultCompanyName, site.Server(0).Port(),
                                              QZPasswordDigest(site.AdminPassword()))
                            .c_str());
            // A firmware file made with the shipped keys, for the Devices page's "Update Firmware".
            const std::string firmware = clientConfigFolder + "/SampleFirmware.qze";
            WriteTestFirmwareFile(firmware, DeviceVersion(2, 0x10), "17",
                                  {{"QZ-Camera 2", {DeviceVersion(1, 0)}}});
            std::printf("Sample firmware: %s\n", firmware.c_str());
        }
        std::vector<TQZTestStreams*> streams;
        for (int32_t i = 0; i < site.ServerCount(); ++i)
            streams.push_back(&clientSite.Streams(i));
        TQZTestAlarmEvents alarmEvents(clientSite.EventMonitoring(), streams);
        if (alarmEventsMs > 0) {
            alarmEvents.Start(site.SiteID(), alarmEventsMs);
            std::printf("Alarm events every %d ms\n", alarmEventsMs);
        }
        TQZTestRadar radar(clientSite.MapManager(), site.ServerCount());
        radar.Start(1000);
        std::fflush(stdout);
        std::sig_atomic_t switches = 0;
        while (!g_stop) {
            // A look every 50 ms: a signal between a look and a pause would wait for the next signal.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (g_unansweredSwitches == switches) continue;
            switches = g_unansweredSwitches;
            const bool on = switches % 2 == 1;
            const std::set<std::string> dropped = on ? unansweredProcedures : std::set<std::string>{};
            for (int32_t i = 0; i < site.ServerCount(); ++i)
                site.Server(i).SetDropProcedures(dropped);
            for (int32_t i = 0; i < secondSite->Site().ServerCount(); ++i)
                secondSite->Site().Server(i).SetDropProcedures(dropped);
            std::printf("Unanswered: %s\n", on ? "on" : "off");
            std::fflush(stdout);
        }
        radar.Stop();
        alarmEvents.Stop();
        site.Stop();
        secondSite->Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qz-testserver: %s\n", e.what());
        return 1;
    }
    return 0;
}
