#pragma once
// What the client camera registry asks of a site's "CameraManager" beyond the camera manager's own calls:
// the camera list with its group tree ("GetCameraList", compressed when asked) and still images
// ("GetImage" {CameraID, PixelFormat, Width, Height} answered {"Image": an own-format frame of format 3}).
// Registered after TQZTestCameraManager, its "GetCameraList" takes the place of that one's; the cameras
// themselves still come from it.
//
// Knobs: each camera's group path ("North\Gate\"; none: the root), a camera whose PTZ "Positions" list is
// one shorter than its "Presets", a delay and a failure of "GetImage".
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

  private:
    TQZTestCameraManager& m_cameras;
    std::mutex m_lock;
    std::vector<std::pair<TGUID, std::string>> m_groups;
    std::vector<std::pair<TGUID, std::string>> m_unknownGroupIDs;
    TGUID m_shortPositions;
    std::vector<IQZDataPtr> m_extraRecords;
    std::vector<IQZDataPtr> m_imageRequests;
    std::atomic<int32_t> m_delayMs{0};
    std::atomic<bool> m_failImage{false};
};
