#pragma once
// What the client camera registry asks of a site's "CameraManager" beyond the camera manager's own calls:
// the camera list with its group tree ("GetCameraList", compressed when asked) and still images
// ("GetImage" {CameraID, PixelFormat, Width, Height} answered {"Image": an own-format frame of format 3}).
// Registered after TQZTestCameraManager, its "GetCameraList" takes the place of that one's; the cameras
// themselves still come from it.
//
// Knobs: each camera's group path ("North\Gate\"; none: the root), a camera whose PTZ "Positions" list is
// one shorter than its "Presets", a delay and a failure of "GetImage".
//
// The camera page's calls keep a group tree of their own (made from the paths at the first change, or set
// whole with SetGroupTree): "SetCamera" {"Changes": {"Name", "Description"}, "Cameras": IDs} renames the
// cameras and answers {"Changes": {GUID text: the camera's record}}; "AddGroup" {"Group": path},
// "DeleteGroup" {"Group": path} (an empty group only), "MoveGroup" {"Group": {"From", "To"}} (moves and
// renames), "SetCameraGroup" {"Group": path, "CameraIDs": IDs} (the IDs leave every other group, the group
// lists exactly them). Group names compare case-sensitively. Every request is recorded; a knob fails the n-th
// call of a procedure.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestServer.h"

class TQZTestCameraRegistry {
  public:
    explicit TQZTestCameraRegistry(TQZTestCameraManager& cameras);

    // Files "GetCameraList" and "GetImage" with the server under "CameraManager".
    void Register(TQZTestServer& server);

    IQZDataPtr GetCameraList(const IQZDataPtr& data);
    IQZDataPtr GetImage(const IQZDataPtr& data);
    // The camera page's calls (see above); raise for a bad path or a refused change.
    IQZDataPtr HandleGroupCall(const std::string& procName, const IQZDataPtr& data);

    // The group tree of the answer: {"CameraIDs": GUIDs; "Groups": {name: node of the same form}}.
    IQZDataPtr GroupTree();
    // The paths of qz-testserver: camera 1 "North\", camera 2 "North\Gate\", camera 3 at the root, camera 4
    // "South\".
    static std::vector<std::pair<TGUID, std::string>> DefaultGroups();

    // Knobs.
    void SetGroups(std::vector<std::pair<TGUID, std::string>> paths);
    // IDs listed in groups (by path, as SetGroups) although no camera of the site has them.
    void SetUnknownGroupIDs(std::vector<std::pair<TGUID, std::string>> paths);
    // The camera's "Positions" lose their last entry (nil GUID: none).
    void SetShortPositions(const TGUID& cameraID);
    // Appended to the list answer as they are (a record that cannot be read makes the client's merge fail).
    void SetExtraRecords(std::vector<IQZDataPtr> records);
    // "GetImage" answers this much later.
    void SetImageDelayMs(int32_t ms) { m_delayMs = ms; }
    // "GetImage" is answered with an error.
    void SetFailImage(bool on) { m_failImage = on; }
    // Every "GetImage" request, in arrival order.
    std::vector<IQZDataPtr> ImageRequests();
    // The whole group tree {"CameraIDs", "Groups"} (a copy is kept); nil goes back to the paths.
    void SetGroupTree(const IQZDataPtr& tree);
    // The camera page's test tree: the root holds camera 3; "Site1" camera 1 and the groups "Gate" (camera 2)
    // and "Lobby" (empty); a top-level "Lobby" (empty); a group with an empty name holding camera 4 and the
    // group "Annex" (empty).
    static IQZDataPtr CameraPageGroupTree();
    // The n-th call (1: the next one) of the procedure from now on is answered with an error; 0 clears.
    void SetFailCall(const std::string& procName, int32_t n);
    // The recorded requests of one of the camera page's procedures, in arrival order; ClearRequests forgets
    // them all.
    std::vector<IQZDataPtr> Requests(const std::string& procName);
    void ClearRequests();

  private:
    IQZDataPtr TreeFromPaths();
    // Under the lock: the kept tree, made from the paths when there is none yet.
    IQZDataPtr KeptTree();

    TQZTestCameraManager& m_cameras;
    IQZDataPtr m_tree;
    std::vector<std::pair<std::string, IQZDataPtr>> m_requests;
    std::vector<std::pair<std::string, int32_t>> m_failCalls;
    std::mutex m_lock;
    std::vector<std::pair<TGUID, std::string>> m_groups;
    std::vector<std::pair<TGUID, std::string>> m_unknownGroupIDs;
    TGUID m_shortPositions;
    std::vector<IQZDataPtr> m_extraRecords;
    std::vector<IQZDataPtr> m_imageRequests;
    std::atomic<int32_t> m_delayMs{0};
    std::atomic<bool> m_failImage{false};
};
