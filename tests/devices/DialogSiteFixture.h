#pragma once
// Test fixture of the camera dialogs that run over a test server: a connected site with a camera of every
// kind (TQZTestDeviceKinds), the tracker and plate recognition server side (TQZTestTracker), the client's
// device kinds and dialogs, and a camera registry whose streams go to a recording stream engine (no frames
// flow; the dialogs' streams and detector requests are counted).
#include <utility>
#include <vector>

#include "comm/QZCommunication.h"
#include "devices/QZCameraDialogRun.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientDevices.h"
#include "devices/QZDialogVideoMonitor.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientNotify.h"
#include "testserver/QZTestDeviceKinds.h"
#include "testserver/QZTestTracker.h"
#include "tests/devices/CameraDialogSiteFixture.h"

class DialogSiteFixture : public CameraDialogSiteFixture {
  protected:
    void RegisterServer(TQZTestServer& server) override { m_tracker.Register(server); }

    TQZTestTracker m_tracker;
};
