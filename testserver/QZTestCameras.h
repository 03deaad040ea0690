#pragma once
// The synthetic cameras of the test site and the server side of the "CameraManager" component: the camera
// list ("GetCameraList", compressed when asked) and PTZ commands ("SetPTZCommand", meant for the camera's
// server), every command tree recorded. The camera table is plain data: the stream sessions read the same
// cameras (server, size, codec) to make their frames.
//
// Knobs: extra raw records in the list answer, the "NotDeleted"/"NotRenamed" answer of ptzPresetChanges,
// failing command types, and holding commands until the test releases them (a slow camera).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

struct TQZTestCamera {
    TGUID CameraID;
    TGUID DeviceID;
    std::string Name;
    std::string Description;
    bool Enabled = true;
    TGUID ServerID;           // serves live video and PTZ commands
    TGUID RegisteredServerID; // records the camera
    int32_t Width = 0;
    int32_t Height = 0;
    std::string Codec; // what the camera's stream carries: "MJPEG" (own format) or "H264"
    std::vector<std::string> SubFeatures;
    // PTZ cameras: preset name -> position number.
    std::vector<std::pair<std::string, int32_t>> Presets;
    // "Config"/"PrivacyZones"/"Zones" of the record; nil: none.
    IQZDataPtr PrivacyZones;
    // "DeviceClass" of the record (empty: left out, the maker's own kind).
    std::string DeviceClass;
    // "Config"/"PlateRecognationEnabled" of the record, written when true.
    bool PlateRecognition = false;
    // "Config"/"Fovs" {"MinFov", "MaxFov"} (degrees) of a PTZ camera, written when MaxFov is above 0.
    double MinFov = 0, MaxFov = 0;
    // "ProductName" of the record and of the camera's device, written when not empty (the device then reads
    // "QZ-Encoder 1").
    std::string ProductName;
};

// {7E57CA00-0000-4000-8000-0000000000nn}, n from 1.
TGUID TestCameraID(int32_t n);
// {7E57DE00-0000-4000-8000-0000000000nn}: the device of camera n.
TGUID TestCameraDeviceID(int32_t n);

// Four cameras, given to the servers in turn: 1 "Entrance" MJPEG 640x480; 2 "Parking" H264 1280x720 with the
// feature "Audio"; 3 "Dome" MJPEG 704x576, a PTZ camera (features "ptz", "AxisPTZ" and "PTZPosition", fields
// of view 2.5 to 58 degrees) with presets "Door" 1 and "Gate" 2; 4 "Storage" MJPEG 320x240, disabled. Cameras
// 1 and 3 are retail models ("KCR-100R", "KCR-300R": intelligence level 4), the others carry no product name.
std::vector<TQZTestCamera> BuildTestCameras(const std::vector<TGUID>& serverIDs);
// Up to kQZTestMaxExtraCameras more plain cameras after those, for a site as large as a test needs: "Hall 1",
// "Hall 2", ... MJPEG 640x480, IDs 11 upwards, spread over the servers like the others.
constexpr int32_t kQZTestMaxExtraCameras = 80;
std::vector<TQZTestCamera> BuildExtraTestCameras(const std::vector<TGUID>& serverIDs, int32_t count);
// The record of "GetCameraList": CameraID, DeviceID, Enabled, Name, Description, RegisteredServerID,
// ServerID, ProductName (when set), Config {Resolution {Width, Height}, SubFeatures, PTZSettings {Presets,
// Positions}, Fovs {MinFov, MaxFov} (PTZ cameras)}.
IQZDataPtr TestCameraRecord(const TQZTestCamera& camera);
// The answer as the servers give it when the request asks for "ZLib" in "__Compressions": {"__Compression":
// "ZLib", "Data": the deflated tree}; otherwise the answer itself.
IQZDataPtr CompressTestAnswer(const IQZDataPtr& request, const IQZDataPtr& answer);

// Told of every PTZ command the server took (after its answer was made, on the server's thread).
using TQZTestPTZCommandObserver = std::function<void(
    const TQZTestCamera& camera, const std::string& commandType, const IQZDataPtr& commandData)>;

class TQZTestCameraManager {
  public:
    explicit TQZTestCameraManager(std::vector<TQZTestCamera> cameras);
    ~TQZTestCameraManager();

    // Files "GetCameraList" and "SetPTZCommand" with the server under "CameraManager".
    void Register(TQZTestServer& server);

    std::vector<TQZTestCamera> Cameras() const;
    void SetCameras(std::vector<TQZTestCamera> cameras);
    // Appended to the list answer as they are (duplicates, records without CameraID ...).
    void SetExtraRecords(std::vector<IQZDataPtr> records);

    IQZDataPtr GetCameraList(const IQZDataPtr& data);
    // Records the request, waits while commands are held, raises for an unknown camera or a failing type,
    // answers ptzPresetChanges with the configured lists and every other command with {"Result": true}.
    IQZDataPtr SetPTZCommand(const IQZDataPtr& data);

    // Every "SetPTZCommand" request {CameraID, ClientID, Data}, in arrival order.
    std::vector<IQZDataPtr> PTZRequests() const;
    // The "Data" trees of the camera's commands of that type ("ptzSetPosition" ...), in arrival order.
    std::vector<IQZDataPtr> PTZCommands(const TGUID& cameraID, const std::string& commandType) const;
    // True once that many requests arrived (the wait is bounded by timeoutMs of real time).
    bool WaitForPTZRequests(size_t count, int32_t timeoutMs) const;
    void SetPresetChangesAnswer(std::vector<std::string> notDeleted, std::vector<std::string> notRenamed);
    // Commands of these types (identifier texts) are answered with an error.
    void SetFailingCommands(std::set<std::string> commandTypes);
    // While on, commands wait inside the server; switching it off lets the waiting ones go on.
    void SetHoldCommands(bool on);
    // Nil: none.
    void SetOnPTZCommand(TQZTestPTZCommandObserver observer);

  private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<TQZTestCamera> m_cameras;
    std::vector<IQZDataPtr> m_extraRecords;
    std::vector<IQZDataPtr> m_requests;
    std::vector<std::string> m_notDeleted;
    std::vector<std::string> m_notRenamed;
    std::set<std::string> m_failing;
    bool m_hold = false;
    TQZTestPTZCommandObserver m_onPTZCommand;
};
