#pragma once
// The two-site domain of the playback manager's tests: the second site started and joined to the first's
// domain, the first started, a test playback manager on each, camera 1 recorded in H.264 on both servers of
// the first site (start .. start + 1960, 50 frames) and the second site's recordings from start + 20. A test
// adds its own recordings and event sources to the two playback managers.
#include <memory>

#include "comm/QZConnectionManager.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlayback.h"
#include "testserver/QZTestSecondSite.h"
#include "tests/sitecomponents/SiteFixture.h"

inline void StartTwoSitePlayback(TQZTestClientSite& first, TQZTestClientSite& second, TUTCTime start,
                                 std::unique_ptr<TQZTestPlayback>& playbackA,
                                 std::unique_ptr<TQZTestPlayback>& playbackB) {
    second.Start();
    AddSecondSiteToDomain(first, second);
    first.Start();
    playbackA = std::make_unique<TQZTestPlayback>(first.Site());
    playbackB = std::make_unique<TQZTestPlayback>(second.Site());
    TQZTestRecording camera;
    camera.CameraID = TestCameraID(1);
    camera.Format = TQZTestStreamFormat::H264;
    camera.Start = start;
    camera.FrameCount = 50;
    playbackA->AddRecording(0, camera);
    playbackA->AddRecording(1, camera);
    AddSecondSiteRecordings(*playbackB, start + 20);
}

// The client side of that domain: the manager logged on to the first site as its primary site with the
// domain read, the second site connected through it, and both sites' camera lists loaded now rather than by
// the components' refresh in the background. False when the second site did not connect.
inline bool ConnectTwoSitePlayback(TQZConnectionManager& manager, TQZTestClientSite& first) {
    const IQZSiteConnectionPtr primary = ConnectPrimaryTestSite(manager, first.Site().Addresses());
    if (!primary) return false;
    const IQZSiteConnectionPtr second = manager.ConnectSite(kQZTestSecondSiteID);
    if (!second) return false;
    GetCameraManager(primary)->LoadCameras();
    GetCameraManager(second)->LoadCameras();
    return true;
}
