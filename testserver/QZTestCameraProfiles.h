#pragma once
// The camera profiles of a site's "CameraManager": "GetProfiles" answers {"Profiles": the stored records},
// "CreateProfile" {"CameraID", "ProfileName", "ProfileDescription"} makes a record from a camera that offers
// profiles (one of the maker's own kind), "LoadProfile" {"ProfileID", "SubProfilesToLoad", "CameraIDs"}
// checks the profile and the cameras, "SetProfile" stores the whole record it is given (under its
// "ProfileID") and answers the stored record, "RemoveProfile" {"ProfileID"} answers {"RemovedProfileID"}.
//
// A record: {"ProfileID", "ProfileName", "ProfileDescription", "SubProfilesToShow" (names; a nested tree is
// a group), "SubProfiles" {"VideoAdjustment", "MotionDetectorSettings" {"MonitoringMotionDetector",
// "RecordingMotionDetector", "Tracker"}, "LPR", ...}}.
//
// Knobs: the n-th call of a procedure fails; procedures refused with the no-right error (as a server does
// for a user without the camera change right). Every request is recorded.
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestServer.h"

// {7E57BF00-0000-4000-8000-0000000000nn}, n from 1.
TGUID TestProfileID(int32_t n);

class TQZTestCameraProfiles {
  public:
    explicit TQZTestCameraProfiles(TQZTestCameraManager& cameras);

    // Files the five procedures with the server under "CameraManager".
    void Register(TQZTestServer& server);
    // Answers one call; raises for a refused or failed call, an unknown profile or camera.
    IQZDataPtr Handle(const std::string& procName, const IQZDataPtr& data);

    // Two profiles: 1 "Day" with every subprofile kind at the top level (and "Reduced monitoring
    // settings"), and a part no client knows ("Extra"); 2 "Night" with the group "Motion" {"Monitoring
    // motion detector", "Recording motion detector", "Tracker"} and "VideoAdjustment".
    static std::vector<IQZDataPtr> DefaultProfiles();

    // Knobs.
    void SetProfiles(const std::vector<IQZDataPtr>& profiles);
    std::vector<IQZDataPtr> Profiles();
    // The n-th call (1: the next one) of the procedure from now on fails; 0 clears.
    void SetFailCall(const std::string& procName, int32_t n);
    // These procedures are answered with the no-right error (0x6000D).
    void SetRefusedProcedures(std::set<std::string> procNames);
    std::vector<IQZDataPtr> Requests(const std::string& procName);
    void ClearRequests();

  private:
    int32_t IndexOf(const TGUID& profileID) const;

    TQZTestCameraManager& m_cameras;
    std::mutex m_lock;
    std::vector<IQZDataPtr> m_profiles;
    std::vector<std::pair<std::string, IQZDataPtr>> m_requests;
    std::vector<std::pair<std::string, int32_t>> m_failCalls;
    std::set<std::string> m_refused;
    int32_t m_created = 0;
};
