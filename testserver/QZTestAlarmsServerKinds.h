#pragma once
// The test server's side of the server, device-input, loop, face-tracker and multi-IO kind pages: stored
// configurations of those detector kinds (read by TQZTestAlarms::KindStoredConfig), the multi-IO output
// action in its older single-module form, and the "IOSubDeviceManager" component that only some servers
// carry.
//
// Stored configurations:
// - camera availability: "LostCameras" the kind camera and kQZTestLostCameraID (no site knows it),
//   "AllCameras" the kind camera;
// - licence plates: "EnabledCameras" the foreign kind camera;
// - device inputs: "InnerCFG"/"Inputs" [0];
// - input counter: the device-input kind detector, 5500 ms, the deleted kQZTestDeletedDetectorID, 3000 ms;
// - loop: no "TrafficLoggerModuleID", lane 2, 5..40 m, a speed limit of 60 km/h, "RearLP";
// - TCP event receiver: "Source" "10.0.0.5:9100";
// - face tracker: "PathSelect" 250 (no path item), "LimitSpeedFPS" 45, levels 2..6, one mask;
// - multi-IO input: "Relay box" input 1 and "Gate IO" input 0, and an extra key "Note" "kept".
#include <string>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

inline constexpr TGUID kQZTestLostCameraID{0x7E57CA4D, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x44}};
inline constexpr TGUID kQZTestDeletedDetectorID{0x7E57C1D0, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xDD}};
inline constexpr TGUID kQZTestKindMultiIOActionID{0x7E57AC71, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x10}};
inline constexpr TGUID kQZTestIOSubDeviceID{0x7E57A5D0, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

// The stored configuration of one of the kinds above; nil for any other class.
IQZDataPtr ServerKindStoredConfig(const std::string& detectorClass);

// "Open the gate" (kQZTestKindMultiIOActionID, "QuorvaneMultiIO") in the older form: top-level
// "MultiIOModuleID" "Relay box" and "Outputs" ["DO2"].
IQZDataPtr MultiIOKindAction();
// The "QuorvaneMultiIO" action class record (category "acServer").
IQZDataPtr MultiIOKindActionClass();

// "GetIOSubDeviceList" of "IOSubDeviceManager" on that server: one sub-device "Dome I/O"
// (kQZTestIOSubDeviceID, enabled) with the outputs "Relay 1" and "Relay 2".
void RegisterIOSubDevices(TQZTestServer& server);
