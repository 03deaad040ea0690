#pragma once
// The configuration of the detectors a camera carries, as a site keeps it:
// "CameraManager"/"GetMotionDetector" {CameraID, DetectorID} answers {"Data": the record last stored for that
// camera and detector} (no "Data" while none is stored), "SetMotionDetector" {CameraID, DetectorID, Data}
// stores the record. Each camera has its own records; a call for a camera the site does not have, or without
// a detector, is refused.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

class TQZTestDetectorSettings {
  public:
    // The site's cameras; an empty list serves every camera.
    explicit TQZTestDetectorSettings(std::vector<TGUID> cameraIDs = {});
    void Register(TQZTestServer& server);

    IQZDataPtr GetMotionDetector(const IQZDataPtr& data);
    IQZDataPtr SetMotionDetector(const IQZDataPtr& data);

    // Knobs. The record stored for a camera's detector (nil: none).
    void SetStored(const TGUID& cameraID, const TGUID& detectorID, const IQZDataPtr& record);
    IQZDataPtr Stored(const TGUID& cameraID, const TGUID& detectorID) const;
    // How many "SetMotionDetector" calls were taken.
    int32_t SetCount() const;

  private:
    // The call's camera and detector; raises when the site does not serve them.
    std::pair<std::string, std::string> KeyOf(const IQZDataPtr& data) const;

    std::vector<TGUID> m_cameras;
    mutable std::mutex m_lock;
    std::map<std::pair<std::string, std::string>, IQZDataPtr> m_stored;
    int32_t m_sets = 0;
};
