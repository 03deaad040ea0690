/*
 * Fetches the site's device list from the server and keeps it as a list of live records that other
 * code can hold on to. Each record is a tree of small value holders in a configuration half and a
 * status half, which are loaded separately, plus a camera list under its own mutex. LoadDevices
 * drives it all: it calls the server, removes, updates or adds records by ID, then spreads the
 * status entries over them. The holders do not exist until CreateMembers has run, so records are
 * made through CreateDeviceFromQZData. Lookups work on the shared pointers in the list, so a
 * record found earlier shows later reloads.
 */
#include "sitecomponents/QZClientDeviceManager.h"

#include <algorithm>

#include "comm/QZPTZCommon.h"
#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"

namespace {

// The lock kind of the single value holders; groups use kGroupLock, the same kind 3 that the
// device record gets by default.
constexpr uint8_t kDeviceHolderLock = 1;
constexpr uint8_t kGroupLock = 3;

// Makes a named group, whose members sit one level down under that name. This keeps equal keys
// apart, such as the device's own "Enabled" and the one in "ExternalAddress".
std::shared_ptr<TQZPackedQZDataObject>
Group(const std::string& name, std::initializer_list<IQZSynchronizedCustomQZDataObjectPtr> members) {
    auto group = CreateSynchronizedObject<TQZPackedQZDataObject>(kGroupLock, name);
    for (const auto& member : members)
        group->AddMembers(member);
    return group;
}

} // namespace

void TQZTSMACAddress::WriteItem(IQZData& data, std::string_view name) {
    // The value is read once so that the number and the text describe the same address even if
    // another thread sets a new one in between.
    const TMACAddress mac = GetValue();
    data.SetInt64(name, MACAddressToInt64(mac));
    data.SetString(std::string(name) + "ToString", MACAddressToString(mac));
}

void ReadSubDevices(const IQZDataPtr& data, TQZSubDeviceDescriptorArray& subDevices) {
    // Clearing comes before the null check, so a missing tree gives an empty list and not the
    // previous one.
    subDevices.clear();
    if (!data) return;
    for (const IQZDataPtr& item : data->GetQZDatas())
        subDevices.push_back({item->GetGUIDOrNull("SubDeviceID"), item->GetBoolean("Enabled", false)});
}

// ---------------------------------------------------------------------------------------------------------
// Device record

TQZDevice::TQZDevice(uint8_t synchronType) : TQZPackedCustomQZDataObject(synchronType) {}

void TQZDevice::CreateMembers() {
    m_deviceID = std::make_shared<TQZTSGUID>(kDeviceHolderLock, "DeviceID");
    m_name = std::make_shared<TQZTSString>(kDeviceHolderLock, "Name");
    m_description = std::make_shared<TQZTSString>(kDeviceHolderLock, "Description");
    m_deviceClass = std::make_shared<TQZTSString>(kDeviceHolderLock, "DeviceClass");
    m_mac = std::make_shared<TQZTSMACAddress>(kDeviceHolderLock, "MAC");
    m_enabled = std::make_shared<TQZTSBoolean>(kDeviceHolderLock, "Enabled");
    m_locked = std::make_shared<TQZTSBoolean>(kDeviceHolderLock, "Locked");
    m_registerTime = std::make_shared<TQZTSUTCTime>(kDeviceHolderLock, "RegisterTime");
    m_serverID = std::make_shared<TQZTSGUID>(kDeviceHolderLock, "ServerID");
    m_currentServerID = std::make_shared<TQZTSGUID>(kDeviceHolderLock, "CurrentServerID");
    m_password = std::make_shared<TQZTSString>(kDeviceHolderLock, "Password");
    m_productName = std::make_shared<TQZTSString>(kDeviceHolderLock, "ProductName");
    // The Ref holders work directly on fields of m_externalAddress and m_serverInfo, so they must
    // not outlive this device.
    m_externalEnabled =
        std::make_shared<TQZTSBooleanRef>(m_externalAddress.Enabled, kDeviceHolderLock, "Enabled");
    m_externalUseStaticIP =
        std::make_shared<TQZTSBooleanRef>(m_externalAddress.UseStaticIP, kDeviceHolderLock, "UseStaticIP");
    m_externalIP = std::make_shared<TQZTSStringRef>(m_externalAddress.IP, kDeviceHolderLock, "IP");
    m_externalTCPPort =
        std::make_shared<TQZTSIntegerRef>(m_externalAddress.TCPPort, kDeviceHolderLock, "TCPPort");
    m_infoServerID = std::make_shared<TQZTSGUIDRef>(m_serverInfo.ServerID, kDeviceHolderLock, "ServerID");
    m_infoServerName =
        std::make_shared<TQZTSStringRef>(m_serverInfo.ServerName, kDeviceHolderLock, "ServerName");
    m_infoServerIP = std::make_shared<TQZTSStringRef>(m_serverInfo.ServerIP, kDeviceHolderLock, "ServerIP");
    m_infoServerTCP =
        std::make_shared<TQZTSIntegerRef>(m_serverInfo.ServerTCP, kDeviceHolderLock, "ServerTCP");

    m_config = CreateSynchronizedObject<TQZPackedCustomQZDataObject>(kGroupLock);
    // The element type is spelled out because the holders and groups are different pointer types,
    // from which the loop could not deduce a common one.
    for (const IQZSynchronizedCustomQZDataObjectPtr& member :
         std::initializer_list<IQZSynchronizedCustomQZDataObjectPtr>{
             m_deviceID, m_name, m_description, m_deviceClass, m_mac, m_enabled, m_locked, m_registerTime,
             m_serverID, m_currentServerID, m_password, Group("Device", {m_productName}),
             Group("ExternalAddress",
                   {m_externalEnabled, m_externalUseStaticIP, m_externalIP, m_externalTCPPort}),
             Group("ServerInfo", {m_infoServerID, m_infoServerName, m_infoServerIP, m_infoServerTCP})})
        m_config->AddMembers(member);

    m_deviceStatus = std::make_shared<TQZTSEnum>(TypeInfo_TQZDeviceStatus, kDeviceHolderLock, "DeviceStatus");
    m_tcpStatus = std::make_shared<TQZTSEnum>(TypeInfo_TQZDeviceTCPStatus, kDeviceHolderLock, "Status");
    m_attemptCount = std::make_shared<TQZTSInteger>(kDeviceHolderLock, "AttemptCount");
    m_waitInSeconds = std::make_shared<TQZTSInteger>(kDeviceHolderLock, "WaitInSeconds");
    m_addressValid = std::make_shared<TQZTSBoolean>(kDeviceHolderLock, "Valid");
    m_addressIP = std::make_shared<TQZTSInteger>(kDeviceHolderLock, "IP");
    m_addressSubnet = std::make_shared<TQZTSInteger>(kDeviceHolderLock, "Subnet");
    m_addressGateway = std::make_shared<TQZTSInteger>(kDeviceHolderLock, "Gateway");
    m_addressTCPPort = std::make_shared<TQZTSInteger>(kDeviceHolderLock, "TCPPort");
    m_status = CreateSynchronizedObject<TQZPackedCustomQZDataObject>(kGroupLock);
    // These members give paths such as "TCPStatus"/"Status" and "NetworkAddress"/"IPAddress"/"IP",
    // which a status tree has to match.
    m_status->AddMembers(m_deviceStatus, Group("TCPStatus", {m_tcpStatus, m_attemptCount, m_waitInSeconds}));
    m_status->AddMembers(
        Group("NetworkAddress",
              {m_addressValid, Group("IPAddress", {m_addressIP, m_addressSubnet, m_addressGateway}),
               m_addressTCPPort}));

    AddMembers(m_config, m_status);
}

void TQZDevice::LoadFromQZDataOrDefault(IQZData& data) {
    TQZSubDeviceDescriptorArray cameras;
    const IQZDataPtr subDevices = FindQZData(data, "DeviceSubDevices");
    // If either level is missing, the camera list ends up empty. It is read into a local array
    // first, so the mutex below is held just for the swap.
    ReadSubDevices(subDevices ? FindQZData(*subDevices, "Cameras") : nullptr, cameras);
    {
        WriteLock lock(*this);
        // Loads m_config, not the whole record: loading with defaults would reset each status
        // value whose key the configuration data lacks.
        m_config->LoadFromQZDataOrDefault(data);
    }
    // Taken after the write lock is released, so the two locks are not nested here. A reader may
    // briefly see the new configuration with the old cameras. The old list is freed after the
    // unlock, because cameras was declared before guard.
    std::lock_guard<std::mutex> guard(m_subDevicesLock);
    m_cameras.swap(cameras);
}

void TQZDevice::GetDebugInfo(IQZDataPtr& data) {
    TQZPackedCustomQZDataObject::GetDebugInfo(data);
    // The tree must not carry the device's password, whatever is done with it later.
    const IQZDataPtr saved = FindQZData(*data, "SaveToQZData");
    // The configuration group has no name, so "Password" lies directly in the saved tree. If it
    // moved into a named group, this Remove would no longer reach it.
    if (saved) saved->Remove("Password");
}

TQZExternalAddress TQZDevice::GetExternalAddress() {
    // Each value is read from its holder on its own, so a load running at the same time can leave
    // old and new values side by side in the result.
    return {m_externalEnabled->GetValue(), m_externalUseStaticIP->GetValue(), m_externalIP->GetValue(),
            m_externalTCPPort->GetValue()};
}

TQZNetworkAddress TQZDevice::GetConnectionAddress() {
    // With external addressing on and UseStaticIP also true, this test fails and the external IP
    // and port are passed over for the reported address. An empty external IP is not checked for
    // and would be returned as it is.
    if (m_externalEnabled->GetValue() && !m_externalUseStaticIP->GetValue())
        return {m_externalIP->GetValue(), m_externalTCPPort->GetValue()};
    // The holder stores the IP as a signed number; the cast keeps its 32 bits, so a stored -1
    // becomes 4294967295 before formatting.
    if (m_addressValid->GetValue())
        return {IPToString(uint32_t(m_addressIP->GetValue())), m_addressTCPPort->GetValue()};
    return {};
}

TQZDeviceConfigurationServer TQZDevice::GetServerInfo() {
    return {m_infoServerID->GetValue(), m_infoServerName->GetValue(), m_infoServerIP->GetValue(),
            m_infoServerTCP->GetValue()};
}

void TQZDevice::LoadStatus(IQZData& data) {
    m_status->LoadFromQZDataOrDefault(data);
}

int32_t TQZDevice::GetCameraCount() {
    std::lock_guard<std::mutex> guard(m_subDevicesLock);
    return int32_t(m_cameras.size());
}

bool TQZDevice::HasCamera(const TGUID& cameraID) {
    std::lock_guard<std::mutex> guard(m_subDevicesLock);
    // The descriptor's Enabled flag is not looked at, so a disabled camera is found too, just as
    // GetCameraCount counts it.
    return std::any_of(m_cameras.begin(), m_cameras.end(),
                       [&](const TQZSubDeviceDescriptor& camera) { return camera.SubDeviceID == cameraID; });
}

void TQZDevice::GetCameraIDs(std::vector<TGUID>& cameraIDs) {
    std::lock_guard<std::mutex> guard(m_subDevicesLock);
    for (const TQZSubDeviceDescriptor& camera : m_cameras)
        cameraIDs.push_back(camera.SubDeviceID);
}

IQZDevicePtr CreateDeviceFromQZData(IQZData& data) {
    return CreateFromQZData<TQZDevice>(data, uint8_t(3));
}

// ---------------------------------------------------------------------------------------------------------
// Device manager

TQZClientDeviceManager::TQZClientDeviceManager(IQZSiteConnectionPtr siteConnection)
    : TQZClientSiteComponent(siteConnection),
      m_devices(std::make_shared<TQZSortedGUIDInterfaceList<IQZDevice>>()) {}

void TQZClientDeviceManager::Refresh() {
    TQZClientSiteComponent::Refresh();
    LoadDevices();
}

IQZDataPtr TQZClientDeviceManager::GetDebugInfo() {
    IQZDataPtr data = TQZClientSiteComponent::GetDebugInfo();
    const IQZDataPtr devices = data->SetNewQZData("Devices");
    // GetDevices returns an array of shared pointers, so the dumps run on that copy and a device
    // removed meanwhile stays alive until the loop ends.
    for (const IQZDevicePtr& device : GetDevices()) {
        IQZDataPtr dump;
        device->GetDebugInfo(dump);
        devices->SetQZData(GUIDToName(device->GetDeviceID()), dump);
    }
    return data;
}

void TQZClientDeviceManager::LoadDevices() {
    // The call is made before the list is locked, so waiting for the server does not hold up
    // readers of the list.
    const IQZDataPtr answer = CallProcCompressed("GetDeviceList", nullptr, kQZComponentCallTimeout);
    const IQZDataPtr status = answer ? FindQZData(*answer, "Status") : nullptr;
    const IQZDataPtr list = answer ? FindQZData(*answer, "Devices") : nullptr;
    // No answer, or one without "Devices", counts as an empty list, and the loop below then
    // removes every device.
    const std::vector<IQZDataPtr> records = list ? list->GetQZDatas() : std::vector<IQZDataPtr>{};
    std::vector<TGUID> ids;
    ids.reserve(records.size());
    // ids runs parallel to records: ids[i] belongs to records[i]. A record without "DeviceID" gets
    // the null GUID.
    for (const IQZDataPtr& record : records)
        ids.push_back(record->GetGUIDOrNull("DeviceID"));

    // Held to the end of the method, so removal, reload and status loading form one step for
    // others who lock the list.
    TQZListLocker locker(*m_devices);
    // Runs downwards because Delete shifts later entries: after deleting index 1 of 3, the old
    // index 2 moves to 1 but has already been checked.
    for (int32_t i = m_devices->GetCount() - 1; i >= 0; --i)
        if (std::find(ids.begin(), ids.end(), m_devices->GetKey(i)) == ids.end()) m_devices->Delete(i);
    for (size_t i = 0; i < records.size(); ++i) {
        try {
            // Reloading the existing object keeps pointers held elsewhere valid and leaves its
            // status alone. If an ID occurs twice, the second record finds the device added by the
            // first and reloads it.
            if (const IQZDevicePtr device = m_devices->GetValueByKey(ids[i]))
                device->LoadFromQZDataOrDefault(*records[i]);
            else
                m_devices->Add(ids[i], CreateDeviceFromQZData(*records[i]));
        } catch (const std::exception& e) {
            // A known device whose reload fails stays in the list, since its ID is in ids; a new
            // one is not added.
            DebugPrintProcException(e);
        }
    }
    // Without a status tree the devices keep the status they had.
    if (!status) return;
    for (int32_t i = 0; i < status->GetCount(); ++i) {
        // The status tree has two levels: the outer names are not read, the inner names are device
        // IDs. Two outer entries with three devices each give six LoadStatus calls if all IDs are
        // known.
        const IQZDataPtr entries = status->GetQZDataByIndex(i);
        for (int32_t j = 0; j < entries->GetCount(); ++j) {
            // This stands outside any try here, so a name that raises ends the load with the list
            // changes and earlier statuses already in place.
            const TGUID deviceID = NameToGUID(entries->GetName(j));
            if (const IQZDevicePtr device = m_devices->GetValueByKey(deviceID))
                device->LoadStatus(*entries->GetQZDataByIndex(j));
            else
                DebugPrintProcMsg("Invalid DeviceID.");
        }
    }
}

TQZDeviceArray TQZClientDeviceManager::GetDevices() {
    return m_devices->ValuesToArray();
}

IQZDevicePtr TQZClientDeviceManager::FindDevice(const TGUID& deviceID) {
    return m_devices->GetValueByKey(deviceID);
}

IQZDevicePtr TQZClientDeviceManager::GetDevice(const TGUID& deviceID) {
    IQZDevicePtr device = FindDevice(deviceID);
    if (!device) throw EQZClientDeviceManager("Invalid DeviceID.");
    return device;
}

IQZDevicePtr TQZClientDeviceManager::FindDeviceOfSubDevice(const TGUID& subDeviceID) {
    // Searches a copy of the list, and HasCamera locks one device's cameras at a time.
    for (const IQZDevicePtr& device : GetDevices())
        if (device->HasCamera(subDeviceID)) return device;
    return nullptr;
}

void RegisterClientDeviceManagerClass() {
    // The name must match what GetComponentID returns. The lambda states its return type so that
    // the concrete pointer converts to the interface pointer.
    RegisterSiteComponentClass("DeviceManager",
                               [](const IQZSiteConnectionPtr& site) -> IQZClientSiteComponentPtr {
                                   return CreateSiteComponent<TQZClientDeviceManager>(site);
                               });
}
