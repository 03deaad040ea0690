#pragma once
// The server side of the "DeviceManager" component for tests: one device per synthetic camera (the camera's
// DeviceID, the camera as its camera sub-device), "GetDeviceList" answering {Devices, Status} (compressed
// when asked), the status entries filed under the braced DeviceIDs.
//
// Knobs: leave devices out, leave "DeviceSubDevices" out, add a status entry for an unknown device, add a
// status entry whose name is no GUID, add a device record that cannot be read.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestServer.h"

// The device "Password" of every synthetic device: a value the client must not carry into its dumps.
inline constexpr const char* kQZTestDevicePassword = "device-secret";
// The device a "Status" entry names when the unknown-device knob is on.
inline constexpr TGUID kQZTestUnknownDeviceID{0x7E57DE00, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xFF}};

class TQZTestDeviceManager {
public:
    explicit TQZTestDeviceManager(std::vector<TQZTestCamera> cameras);

    // Files "GetDeviceList" with the server under "DeviceManager".
    void Register(TQZTestServer& server);
    IQZDataPtr GetDeviceList(const IQZDataPtr& data);

    // The record of the device of a camera: DeviceID, Name "<camera> encoder", DeviceClass "QuorvaneEncoder",
    // MAC 00-1A-2B-3C-4D-nn, Enabled, ServerID, Password, Device {ProductName}, ExternalAddress, ServerInfo,
    // DeviceSubDevices {Cameras [{SubDeviceID, Enabled}], Alarms [], IOs []}.
    IQZDataPtr DeviceRecord(const TQZTestCamera& camera) const;
    // The status of a device: dsOnline, TCPStatus {dtsConnected, AttemptCount 1, WaitInSeconds 0},
    // NetworkAddress {Valid, IPAddress {IP 10.0.0.<n>, Subnet, Gateway}, TCPPort 8000 + n}.
    static IQZDataPtr DeviceStatus(int32_t n);

    // Knobs.
    void SetCameras(std::vector<TQZTestCamera> cameras);
    void SetLeftOutDevices(std::vector<TGUID> deviceIDs);
    // Devices listed here get no status entry.
    void SetDevicesWithoutStatus(std::vector<TGUID> deviceIDs);
    void SetOmitSubDevices(bool on);
    void SetUnknownDeviceStatus(bool on);
    void SetMalformedStatusName(bool on);
    // A record before the others whose "Name" is a nested tree, so that reading it fails.
    void SetBadRecord(bool on);

private:
    mutable std::mutex m_lock;
    std::vector<TQZTestCamera> m_cameras;
    std::vector<TGUID> m_leftOut;
    std::vector<TGUID> m_withoutStatus;
    bool m_omitSubDevices = false;
    bool m_unknownDeviceStatus = false;
    bool m_malformedStatusName = false;
    bool m_badRecord = false;
};
