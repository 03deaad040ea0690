#pragma once
// The vendor cameras' own motion detection, answered through "CameraManager"/"ExecuteDirectCommand":
// "GetMotionDetector" answers the camera's stored settings tree, "SetMotionDetector" stores and records the
// tree sent. A HIKvision camera starts with {"Sensitivity" 3, "Mask" 396 raw bytes: the 4 x 3 cells at the
// top left set}; a DynaColor camera with {"Config" of "root." decimal strings: the area 10, 5, 50, 40 and the
// levels 20, 30, 70}. Other commands are answered {"Command", "Data"} as they came. Register it after the
// procedures it replaces.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

class TQZTestMotionDetectors {
  public:
    TQZTestMotionDetectors(const TGUID& hikvisionCameraID, const TGUID& dynaColorCameraID);
    void Register(TQZTestServer& server);

    // The starting trees.
    static IQZDataPtr HikVisionSettings();
    static IQZDataPtr DynaColorSettings();
    // A HIKvision mask byte: cell (column, row) of the starting tree.
    static bool HikVisionCellSet(int32_t column, int32_t row);

    // Knobs: what "GetMotionDetector" answers for the camera (nil: an empty tree); the commands raise.
    void SetSettings(const TGUID& cameraID, const IQZDataPtr& settings);
    void SetFailGet(bool on);
    void SetFailSet(bool on);
    // The trees "SetMotionDetector" received for the camera, in order.
    std::vector<IQZDataPtr> Sent(const TGUID& cameraID) const;
    int32_t GetCount(const TGUID& cameraID) const;

  private:
    mutable std::mutex m_lock;
    std::map<std::string, IQZDataPtr> m_settings;
    std::map<std::string, std::vector<IQZDataPtr>> m_sent;
    std::map<std::string, int32_t> m_gets;
    bool m_failGet = false, m_failSet = false;
};
