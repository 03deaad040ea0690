#pragma once
// PTZ cameras of a test site, for the tests of the PTZ controls, the pad and the preset and guard-tour
// dialogs. Registered after the other "CameraManager" procedures, it answers in their place:
// - "GetCameraList": camera 1 "Dome" with every PTZ sub-feature, "PTZPosition" included, and fields of view
//   from 2 to 60 degrees (presets "Door" 5 and "Gate" 7, the guard tour "Night"), camera 2 "Bullet" with
//   "PTZ" and "AxisPTZ" only (no "PresetPosition"; presets "Left" and "Right"), camera 3 "Lobby" without PTZ.
//   Every camera is served by the server given at construction.
// - "SetPTZCommand": every request recorded; the answer's "Result" is the knob's text ("Ok" unless told).
//   ptzGetConfig answers "AutoPTZEnabled" (the server's state), ptzSetAutoPTZState sets that state,
//   ptzCreatePreset and ptzRemovePreset change the camera's presets, ptzPresetChanges applies the changes and
//   answers "NotDeleted"/"NotRenamed" from a knob. With a knob every answer carries "PTZSettings" (the
//   camera's presets) and "AutoPTZ".
// - "GetPTZGuardTour" / "SetPTZGuardTour": the tours kept per camera; a knob makes the read fail.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

class TQZTestPTZCameras {
  public:
    explicit TQZTestPTZCameras(const TGUID& serverID);

    void Register(TQZTestServer& server);

    // {7E57F7E0-0000-4000-8000-0000000000nn}.
    static TGUID CameraID(int32_t n);
    IQZDataPtr CameraRecord(int32_t n) const;

    // Knobs.
    void SetPTZResult(const std::string& result);
    void SetAutoPTZEnabled(bool on);
    bool GetAutoPTZEnabled() const;
    // Every answer carries "PTZSettings" and "AutoPTZ".
    void SetAnswerSettings(bool on);
    void SetPresetChangesAnswer(std::vector<std::string> notDeleted, std::vector<std::string> notRenamed);
    void SetFailGetGuardTour(bool on);
    // The "Groups" tree of the camera list (empty unless told: the cameras sit in no group).
    void SetCameraGroups(const IQZDataPtr& groups);
    // The camera's presets (name, position) and stored tours ({"Tours": ...}, nil when none).
    std::vector<std::pair<std::string, int32_t>> Presets(int32_t n) const;
    IQZDataPtr GuardTours(int32_t n) const;
    void SetGuardTours(int32_t n, const IQZDataPtr& tours);

    // Every request of the procedure, in arrival order; the PTZ commands' "Data" trees of one type.
    std::vector<IQZDataPtr> Requests(const std::string& procName) const;
    std::vector<IQZDataPtr> Commands(const std::string& commandType) const;
    // The same for camera n only.
    std::vector<IQZDataPtr> Commands(const std::string& commandType, int32_t n) const;
    // The command data carries the home flag (an unnamed string item "Home").
    static bool HasHomeFlag(const IQZDataPtr& commandData);
    // The "CommandType" texts of every PTZ command, in order.
    std::vector<std::string> CommandTypes() const;
    void ClearRequests();

  private:
    IQZDataPtr SetPTZCommand(const IQZDataPtr& data);
    int32_t CameraIndex(const IQZDataPtr& request) const;

    TGUID m_serverID;
    mutable std::mutex m_lock;
    std::map<std::string, std::vector<IQZDataPtr>> m_requests;
    std::string m_ptzResult = "Ok";
    bool m_autoPTZ = false;
    bool m_answerSettings = false;
    bool m_failGetGuardTour = false;
    std::vector<std::string> m_notDeleted;
    std::vector<std::string> m_notRenamed;
    std::map<int32_t, std::vector<std::pair<std::string, int32_t>>> m_presets;
    std::map<int32_t, IQZDataPtr> m_tours;
    IQZDataPtr m_groups;
};
