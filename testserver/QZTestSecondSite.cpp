/*
 * Supplies the content of a second test site: its options, cameras, detectors, camera groups and
 * one recording. SecondSiteContent bundles the camera builder and the tree data as callbacks, and
 * MakeTestSecondSite hands them to a TQZTestClientSite together with the options. The recording
 * and the link into the first site's domain tree are separate steps, which the caller takes with
 * AddSecondSiteRecordings and AddSecondSiteToDomain.
 */
#include "testserver/QZTestSecondSite.h"

#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameraRegistry.h"

TQZTestSiteOptions TestSecondSiteOptions(const std::string& adminPassword, int32_t firstPort) {
    TQZTestSiteOptions options;
    options.SiteID = kQZTestSecondSiteID;
    options.Name = "Second site";
    options.Description = "Second site of the test server";
    options.AdminPassword = adminPassword;
    options.FirstPort = firstPort;
    return options;
}

std::vector<TQZTestCamera> BuildSecondSiteCameras(const std::vector<TGUID>& serverIDs) {
    struct Row {
        int32_t n;
        const char* name;
        int32_t width, height;
        const char* codec;
        const char* deviceClass;
        bool plates;
    };
    const Row rows[] = {{5, "Harbour", 640, 480, "MJPEG", "", true},
                        {6, "Quay", 352, 288, "MJPEG", kQZTestForeignDeviceClass, false},
                        {7, "Crane", 640, 360, "H264", "", false}};
    std::vector<TQZTestCamera> cameras;
    size_t index = 0;
    for (const Row& row : rows) {
        TQZTestCamera camera;
        camera.CameraID = TestCameraID(row.n);
        camera.DeviceID = TestCameraDeviceID(row.n);
        camera.Name = row.name;
        camera.Description = std::string("Second site camera ") + row.name;
        // Deals the servers out in turn: with two, cameras 5 and 7 go to the first and 6 to the
        // second. Without the check an empty list would mean a remainder by zero; the cameras then
        // keep their default server IDs.
        if (!serverIDs.empty())
            camera.ServerID = camera.RegisteredServerID = serverIDs[index % serverIDs.size()];
        camera.Width = row.width;
        camera.Height = row.height;
        camera.Codec = row.codec;
        camera.DeviceClass = row.deviceClass;
        camera.PlateRecognition = row.plates;
        cameras.push_back(camera);
        ++index;
    }
    return cameras;
}

std::vector<IQZDataPtr> SecondSiteDetectors() {
    // Ties each detector to camera 5 by both camera and device ID, so these must stay the IDs
    // BuildSecondSiteCameras gives that camera.
    auto harbour = [](const TGUID& id, const char* name, const char* detectorClass, bool enabled) {
        TQZTestDetector detector(id, name, detectorClass);
        detector.CameraID = TestCameraID(5);
        detector.DeviceID = TestCameraDeviceID(5);
        detector.Enabled = enabled;
        return detector.Build();
    };
    // Built outside the lambda because it belongs to the system and gets no camera.
    TQZTestDetector gate(kQZTestQuayGateID, "Quay gate", "AlarmDetectorInput");
    gate.LocationType = "ltSystem";
    gate.ClassType = "ctSystem";
    return {harbour(kQZTestHarbourMotionID, "Harbour motion", "AlarmDetectorMotion", true),
            harbour(kQZTestHarbourPlatesID, "Harbour plates", "AlarmDetectorLPR", true),
            harbour(kQZTestHarbourIdleID, "Harbour idle", "AlarmDetectorMotion", false), gate.Build()};
}

std::vector<TQZTestCamera> BuildEncoderTestCameras(const std::vector<TGUID>& serverIDs) {
    struct Row {
        int32_t n;
        const char* name;
        int32_t width, height;
        const char* codec;
    };
    const Row rows[] = {{8, "Atrium", 1280, 720, "H264-High"},
                        {9, "Corridor", 640, 480, "H264-Main"},
                        {10, "Gateway", 640, 360, "H264-Resize"},
                        // After the first site's extra cameras (11 to 90).
                        {91, "Wharf", 640, 360, "H264-OpenGOP"}};
    std::vector<TQZTestCamera> cameras;
    size_t index = 0;
    for (const Row& row : rows) {
        TQZTestCamera camera;
        camera.CameraID = TestCameraID(row.n);
        camera.DeviceID = TestCameraDeviceID(row.n);
        camera.Name = row.name;
        camera.Description = std::string("Encoder camera ") + row.name;
        // The index moves on only when there are servers to deal out; with two, cameras 8 and 10
        // go to the first, 9 and 91 to the second.
        if (!serverIDs.empty())
            camera.ServerID = camera.RegisteredServerID = serverIDs[index++ % serverIDs.size()];
        camera.Width = row.width;
        camera.Height = row.height;
        camera.Codec = row.codec;
        cameras.push_back(camera);
    }
    return cameras;
}

TQZTestClientSiteContent SecondSiteContent(bool encoderCameras) {
    TQZTestClientSiteContent content;
    content.BuildCameras = BuildSecondSiteCameras;
    if (encoderCameras)
        content.BuildCameras = [](const std::vector<TGUID>& serverIDs) {
            // The site's own cameras come first. Each builder starts counting servers at zero, so
            // with two servers the joined list gives the first one cameras 5, 7, 8 and 10.
            std::vector<TQZTestCamera> cameras = BuildSecondSiteCameras(serverIDs);
            for (TQZTestCamera& camera : BuildEncoderTestCameras(serverIDs))
                cameras.push_back(std::move(camera));
            return cameras;
        };
    content.ApplyTreeData = [](TQZTestCameraRegistry& registry, TQZTestAlarms& alarms) {
        // The doubled backslash is one character in the path. Camera 7 is left out so that it
        // stays at the root.
        registry.SetGroups({{TestCameraID(5), "Harbour\\"}, {TestCameraID(6), "Harbour\\"}});
        alarms.SetDetectors(SecondSiteDetectors());
    };
    return content;
}

std::unique_ptr<TQZTestClientSite> MakeTestSecondSite(const std::string& adminPassword, int32_t firstPort) {
    return std::make_unique<TQZTestClientSite>(TestSecondSiteOptions(adminPassword, firstPort),
                                               SecondSiteContent());
}

TQZTestRecording SecondSiteRecording(TUTCTime start) {
    TQZTestRecording recording;
    // Camera, size and codec repeat the row of camera 7 in BuildSecondSiteCameras; a change there
    // has to be made here too, or the recorded and live pictures would differ.
    recording.CameraID = TestCameraID(7);
    recording.Format = TQZTestStreamFormat::H264;
    recording.Width = 640;
    recording.Height = 360;
    recording.Start = start;
    recording.FrameCount = 100;
    recording.FrameStepMs = 40;
    recording.GapsAfter = {{49, 2000}};
    return recording;
}

void AddSecondSiteRecordings(TQZTestPlayback& playback, TUTCTime start) {
    // Both servers store it (mirrored recording).
    for (int32_t server = 0; server < 2; ++server)
        playback.AddRecording(server, SecondSiteRecording(start));
}

void AddSecondSiteToDomain(TQZTestClientSite& first, TQZTestClientSite& second) {
    first.Site().AddDomainSite(&second.Site());
}
