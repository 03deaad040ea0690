#pragma once
// The maker's camera in its video adjustment dialog: "CameraManager"/"SetFullVideoMode" {CameraID, Enabled}
// answered and recorded. The video adjustment itself is TQZTestDeviceKinds' in the tests of its cameras
// ("GetVideoAdjustment" with its fault knob, "SetVideoAdjustment" recorded); the test-server program, whose
// cameras are the site's, keeps one per camera here (RegisterAdjustments).
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

class TQZTestVideoAdjustment {
  public:
    void Register(TQZTestServer& server);
    // "GetVideoAdjustment" {CameraID} answers the record last set for the camera (an empty tree before);
    // "SetVideoAdjustment" {CameraID, "VideoAdjustment"} keeps a copy.
    void RegisterAdjustments(TQZTestServer& server);
    // "SetFullVideoMode" calls in arrival order: (camera, enabled).
    std::vector<std::pair<TGUID, bool>> FullVideoModeCalls() const;

  private:
    mutable std::mutex m_lock;
    std::vector<std::pair<TGUID, bool>> m_calls;
    std::map<std::string, IQZDataPtr> m_adjustments; // by the camera's GUID text
};
