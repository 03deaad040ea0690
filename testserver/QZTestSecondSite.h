#pragma once
// The second site of the test server: a site of its own (own SiteID, two servers, own cameras and
// detectors) that the first site lists as a child in its domain tree, so a client logged on to the first
// site reaches it through the domain (the connection manager's ConnectSite) with the same login.
//
// Its cameras: 5 "Harbour" MJPEG 640x480 with licence-plate recognition, 6 "Quay" MJPEG 352x288 of the
// foreign device class "Acme" (a camera kind without the automatic zoom), 7 "Crane" H264 640x360. Each plays
// its own hue (QZTestCameraTints.h). Camera 5 carries detectors of several kinds: motion, a plate detector
// of the server's own and an inactive motion detector; the site itself a system input. Groups: "Harbour\"
// holds cameras 5 and 6, camera 7 sits at the root. Its playback component (QZTestPlayback, made by the
// caller over Site()) gets camera 7's recording from AddSecondSiteRecordings.
#include <memory>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlayback.h"

// {0D0A1002-0000-0000-0000-000000000002}.
inline constexpr TGUID kQZTestSecondSiteID{0x0D0A1002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
// Detectors of camera 5: motion, a plate detector of the server's own ID, an inactive motion detector; and
// an input of the site.
inline constexpr TGUID kQZTestHarbourMotionID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x21}};
inline constexpr TGUID kQZTestHarbourPlatesID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x22}};
inline constexpr TGUID kQZTestHarbourIdleID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x23}};
inline constexpr TGUID kQZTestQuayGateID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x24}};
// The foreign device class of camera 6.
inline constexpr const char* kQZTestForeignDeviceClass = "Acme";

// "Second site", two servers on free loopback ports (or from firstPort on), the same administrator.
TQZTestSiteOptions TestSecondSiteOptions(const std::string& adminPassword = kQZTestServerDefaultPassword,
                                         int32_t firstPort = 0);
// Cameras 5, 6 and 7 spread over the servers.
std::vector<TQZTestCamera> BuildSecondSiteCameras(const std::vector<TGUID>& serverIDs);
// The detectors of the second site (records as its alarm manager answers them).
std::vector<IQZDataPtr> SecondSiteDetectors();
// Cameras 8 "Atrium" H264-High 1280x720 (x264's default preset: High profile, B-frames), 9 "Corridor"
// H264-Main 640x480 (Main profile, no B-frames), 10 "Gateway" H264-Resize 640x360 (every other group of
// pictures at 320x180, with new parameter sets) and 91 "Wharf" H264-OpenGOP 640x360 (as Atrium, with open
// groups), spread over the servers: cameras with real encoder settings.
std::vector<TQZTestCamera> BuildEncoderTestCameras(const std::vector<TGUID>& serverIDs);
// With encoderCameras the site has the encoder cameras after its own (qz-testserver --encoder-cameras).
TQZTestClientSiteContent SecondSiteContent(bool encoderCameras = false);

// The second site, built (not started).
std::unique_ptr<TQZTestClientSite>
MakeTestSecondSite(const std::string& adminPassword = kQZTestServerDefaultPassword, int32_t firstPort = 0);
// The second site's recording from start: camera 7 "Crane" (H.264 640x360, 25 frames a second, 100 frames
// with a pause of 2 s after frame 49) stored by both its servers.
TQZTestRecording SecondSiteRecording(TUTCTime start);
// Puts the recording into the playback component of the second site.
void AddSecondSiteRecordings(TQZTestPlayback& playback, TUTCTime start);

// Files the second site as a child of the first in the first's domain tree.
void AddSecondSiteToDomain(TQZTestClientSite& first, TQZTestClientSite& second);
