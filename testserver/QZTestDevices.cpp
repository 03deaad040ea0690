#include "testserver/QZTestDevices.h"

#include <algorithm>

#include "comm/QZDeviceAddress.h"
#include "foundation/QZSysUtils.h"

namespace {

bool Listed(const std::vector<TGUID>& ids, const TGUID& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

} // namespace

TQZTestDeviceManager::TQZTestDeviceManager(std::vector<TQZTestCamera> cameras) : m_cameras(std::move(cameras)) {}

void TQZTestDeviceManager::Register(TQZTestServer& server) {
    server.RegisterProcedure("DeviceManager", "GetDeviceList", [this](const IQZDataPtr& data) {
        return GetDeviceList(data);
    });
}

IQZDataPtr TQZTestDeviceManager::DeviceRecord(const TQZTestCamera& camera) const {
    const int32_t n = camera.DeviceID.D4[7];
    IQZDataPtr record = CreateQZData();
    record->SetGUID("DeviceID", camera.DeviceID);
    record->SetString("Name", camera.Name + " encoder");
    record->SetString("Description", "Encoder of " + camera.Name);
    record->SetString("DeviceClass", "QuorvaneEncoder");
    const TMACAddress mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, uint8_t(n)};
    record->SetInt64("MAC", MACAddressToInt64(mac));
    record->SetString("MACToString", MACAddressToString(mac));
    record->SetBoolean("Enabled", camera.Enabled);
    record->SetBoolean("Locked", false);
    record->SetGUID("ServerID", camera.ServerID);
    record->SetGUID("CurrentServerID", camera.ServerID);
    record->SetString("Password", kQZTestDevicePassword);
    record->SetNewQZData("Device")->SetString("ProductName", "QZ-Encoder 1");
    const IQZDataPtr external = record->SetNewQZData("ExternalAddress");
    external->SetBoolean("Enabled", false);
    external->SetBoolean("UseStaticIP", false);
    external->SetString("IP", "127.0.0.1");
    external->SetInteger("TCPPort", 9000 + n);
    const IQZDataPtr info = record->SetNewQZData("ServerInfo");
    info->SetGUID("ServerID", camera.ServerID);
    info->SetString("ServerName", "Test server");
    info->SetString("ServerIP", "127.0.0.1");
    info->SetInteger("ServerTCP", 53540);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_omitSubDevices) {
        const IQZDataPtr subDevices = record->SetNewQZData("DeviceSubDevices");
        IQZDataPtr entry;
        subDevices->SetNewQZData("Cameras")->AddNewQZData(entry);
        entry->SetGUID("SubDeviceID", camera.CameraID);
        entry->SetBoolean("Enabled", camera.Enabled);
        subDevices->SetNewQZData("Alarms");
        subDevices->SetNewQZData("IOs");
    }
    return record;
}

IQZDataPtr TQZTestDeviceManager::DeviceStatus(int32_t n) {
    IQZDataPtr status = CreateQZData();
    status->SetString("DeviceStatus", "dsOnline");
    const IQZDataPtr tcp = status->SetNewQZData("TCPStatus");
    tcp->SetString("Status", "dtsConnected");
    tcp->SetInteger("AttemptCount", 1);
    tcp->SetInteger("WaitInSeconds", 0);
    const IQZDataPtr address = status->SetNewQZData("NetworkAddress");
    address->SetBoolean("Valid", true);
    const IQZDataPtr ip = address->SetNewQZData("IPAddress");
    ip->SetInteger("IP", int32_t(IPToCardinal("10.0.0." + std::to_string(n))));
    ip->SetInteger("Subnet", int32_t(IPToCardinal("255.255.255.0")));
    ip->SetInteger("Gateway", int32_t(IPToCardinal("10.0.0.254")));
    address->SetInteger("TCPPort", 8000 + n);
    return status;
}

IQZDataPtr TQZTestDeviceManager::GetDeviceList(const IQZDataPtr& data) {
    std::vector<TQZTestCamera> cameras;
    std::vector<TGUID> leftOut, withoutStatus;
    bool unknownDevice, malformedName, badRecord;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        cameras = m_cameras;
        leftOut = m_leftOut;
        withoutStatus = m_withoutStatus;
        unknownDevice = m_unknownDeviceStatus;
        malformedName = m_malformedStatusName;
        badRecord = m_badRecord;
    }
    IQZDataPtr answer = CreateQZData();
    const IQZDataPtr devices = answer->SetNewQZData("Devices");
    const IQZDataPtr entries = answer->SetNewQZData("Status")->SetNewQZData("Entries");
    if (badRecord) {
        IQZDataPtr bad = DeviceRecord(cameras.front());
        bad->SetGUID("DeviceID", TestCameraDeviceID(77));
        bad->SetNewQZData("Name");
        devices->AddQZData(bad);
    }
    for (const TQZTestCamera& camera : cameras) {
        if (Listed(leftOut, camera.DeviceID)) continue;
        devices->AddQZData(DeviceRecord(camera));
        if (!Listed(withoutStatus, camera.DeviceID))
            entries->SetQZData(GUIDToName(camera.DeviceID), DeviceStatus(camera.DeviceID.D4[7]));
    }
    if (unknownDevice) entries->SetQZData(GUIDToName(kQZTestUnknownDeviceID), DeviceStatus(99));
    if (malformedName) entries->SetQZData("not a GUID", DeviceStatus(98));
    return CompressTestAnswer(data, answer);
}

void TQZTestDeviceManager::SetCameras(std::vector<TQZTestCamera> cameras) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cameras = std::move(cameras);
}

void TQZTestDeviceManager::SetLeftOutDevices(std::vector<TGUID> deviceIDs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_leftOut = std::move(deviceIDs);
}

void TQZTestDeviceManager::SetDevicesWithoutStatus(std::vector<TGUID> deviceIDs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_withoutStatus = std::move(deviceIDs);
}

void TQZTestDeviceManager::SetOmitSubDevices(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_omitSubDevices = on;
}

void TQZTestDeviceManager::SetUnknownDeviceStatus(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_unknownDeviceStatus = on;
}

void TQZTestDeviceManager::SetMalformedStatusName(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_malformedStatusName = on;
}

void TQZTestDeviceManager::SetBadRecord(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_badRecord = on;
}
