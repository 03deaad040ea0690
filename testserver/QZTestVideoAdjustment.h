#pragma once
// The maker's camera in its video adjustment dialog: "CameraManager"/"SetFullVideoMode" {CameraID, Enabled}
// answered and recorded. The video adjustment itself is TQZTestDeviceKinds' ("GetVideoAdjustment" with its
// fault knob, "SetVideoAdjustment" recorded).
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

class TQZTestVideoAdjustment {
  public:
    void Register(TQZTestServer& server);
    // "SetFullVideoMode" calls in arrival order: (camera, enabled).
    std::vector<std::pair<TGUID, bool>> FullVideoModeCalls() const;

  private:
    mutable std::mutex m_lock;
    std::vector<std::pair<TGUID, bool>> m_calls;
};
