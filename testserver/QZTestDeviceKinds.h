#pragma once
// A site's devices and cameras of every device kind, for the tests of the client's device and camera model
// and their settings pages. Registered after the other "CameraManager" and "DeviceManager" procedures, it
// answers in their place:
// - "DeviceManager": "GetDeviceList" with one device of every kind and one of a kind the client does not
//   know; "ChangePassword" {NewPassword, DeviceIDs} confirming the devices in "ChangedDeviceIDs" (or none).
// - "CameraManager": "GetCameraList" (one camera a device, no "Fovs"; the maker's camera has two privacy
//   zones), "SetPTZCommand" answering {"Result": the knob's text, "PTZSettings"}, the camera settings calls
//   (video adjustment, plate recognition, privacy zones, guard tours, motion detectors) keeping what was set,
//   and "ExecuteDirectCommand" answering {"Command", "Data"} or an error (knob).
// Every request is recorded by procedure name.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

struct TQZTestDeviceKind {
    std::string DeviceClass; // empty: the record has no "DeviceClass"
    std::string Name;
};

class TQZTestDeviceKinds {
  public:
    // Cameras and PTZ commands are meant for this server.
    explicit TQZTestDeviceKinds(const TGUID& serverID);

    void Register(TQZTestServer& server);

    // The kinds in list order: the maker's (no "DeviceClass"), "Bosch", "Axis", "Varnex", "Varnex2",
    // "HIKvision", "DynaColor", "ZPWN4" (channel index 5), "MulticastUDPStream" and "Acme" (unknown).
    static std::vector<TQZTestDeviceKind> Kinds();
    // {7E57C0DE-0000-4000-8000-0000000000nn} and {7E57D0DE-...-nn}, n the kind's index from 1.
    static TGUID CameraID(int32_t n);
    static TGUID DeviceID(int32_t n);
    // The privacy zones of camera 1: {0E0E0000-...-01} "Door" and {0E0E0000-...-02} "Window".
    static TGUID ZoneID(int32_t n);
    // "AllAccess/CameraMgr/AccessPrivacyZones/<camera 1>/<zone n>".
    static std::string ZoneRight(int32_t n);

    IQZDataPtr DeviceRecord(int32_t n) const;
    IQZDataPtr CameraRecord(int32_t n) const;

    // Knobs.
    // The "Result" text of "SetPTZCommand" answers ("Ok" unless told).
    void SetPTZResult(const std::string& result);
    // "ExecuteDirectCommand" raises.
    void SetFailDirectCommand(bool on);
    // "ChangePassword" lists the devices as changed (on unless told).
    void SetConfirmPasswordChange(bool on);
    // "GetVideoAdjustment" raises (the adjustment cannot be read).
    void SetFailVideoAdjustment(bool on);
    // "GetMotionDetector" raises.
    void SetFailMotionDetector(bool on);
    // What "GetVideoAdjustment" answers (nil: an empty tree).
    void SetVideoAdjustment(const IQZDataPtr& adjustment);
    // What "GetMotionDetector" answers in "Data" for the detector (nil: nothing stored).
    void SetMotionDetector(const TGUID& detectorID, const IQZDataPtr& data);

    // Every request of the procedure, in arrival order.
    std::vector<IQZDataPtr> Requests(const std::string& procName) const;
    void ClearRequests();

  private:
    IQZDataPtr Record(const std::string& procName, const IQZDataPtr& data);

    TGUID m_serverID;
    mutable std::mutex m_lock;
    std::map<std::string, std::vector<IQZDataPtr>> m_requests;
    std::string m_ptzResult = "Ok";
    bool m_failDirect = false;
    bool m_confirmPassword = true;
    bool m_failVideoAdjustment = false;
    bool m_failMotionDetector = false;
    IQZDataPtr m_videoAdjustment;
    std::map<std::string, IQZDataPtr> m_motionDetectors;
    IQZDataPtr m_plateRecognation;
    IQZDataPtr m_guardTours;
};
