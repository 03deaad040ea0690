#pragma once
// The server side of the "DeviceGroupManager" component for tests: a site's storage groups over its
// cameras. Made from the site's camera IDs: the default group holds every camera not in another group; the
// movement-path and event groups carry only their day counts; "Night recording" records continuously with
// exceptions and a week schedule, lists the second camera (excluded from storage), a camera unknown to the
// site and a device of another category; "Large group" holds 247 cameras of their own IDs
// (LargeGroupCameraIDs), which a client knows only when it is given them.
//
// Procedures: "GetGroupList", "GetGroup", "AddGroup", "SetGroup" (the full body, the special groups' day
// counts, or a rename), "MoveDevices", "DeleteGroup" (the group's devices go back to the default group).
// Knobs: a procedure that fails; "DeleteGroup" that leaves the group listed.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "testserver/QZTestServer.h"

inline constexpr TGUID kTestUnknownCameraID{0x0BADCA11, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr TGUID kTestMicrophoneID{0x0B1C0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr TGUID kTestNightGroupID{0x5E0A0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x10}};
inline constexpr TGUID kTestLargeGroupID{0x5E0A0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x11}};
inline constexpr int32_t kTestLargeGroupSize = 247;

class TQZTestDeviceGroups {
  public:
    explicit TQZTestDeviceGroups(std::vector<TGUID> cameraIDs);
    void Register(TQZTestServer& server);
    IQZDataPtr Handle(const std::string& procName, const IQZDataPtr& data);

    static std::vector<TGUID> LargeGroupCameraIDs();
    // A copy of a group's record; nil for an unknown group.
    IQZDataPtr Group(const TGUID& groupID);
    std::vector<TGUID> GroupIDs();

    void SetFailing(const std::string& procName, bool on);
    void SetKeepDeletedGroups(bool on);
    // The requests of a procedure, in order.
    std::vector<IQZDataPtr> Requests(const std::string& procName);
    void ClearRequests();

  private:
    struct TGroup {
        TGUID ID;
        IQZDataPtr Record;
    };
    TGroup* Find(const TGUID& groupID);
    IQZDataPtr Devices(TGroup& group, const std::string& category);

    std::mutex m_lock;
    std::vector<TGroup> m_groups;
    std::set<std::string> m_failing;
    bool m_keepDeleted = false;
    std::vector<std::pair<std::string, IQZDataPtr>> m_requests;
};
