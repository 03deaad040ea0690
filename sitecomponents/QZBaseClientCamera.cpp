/*
 * Holds the client's picture of a site's devices and cameras, filled from keyed data trees and
 * written back to them, and carries camera settings and commands to the server. A camera is set up
 * by Create and then read and changed from several threads under one field lock, which its methods
 * take again in nested calls. Server calls, the stream engine and the settings handler are used
 * with that lock released. Detector entries and named live streams are lists inside the camera,
 * and streams count the uses of each detector. Replaceable hooks, guarded by a separate lock,
 * choose the classes to create and supply dialogs, sharpening and the video engine.
 */
#include "sitecomponents/QZBaseClientCamera.h"

#include <algorithm>
#include <utility>

#include "comm/QZConnectionManager.h"
#include "comm/QZPTZCommon.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZSysUtils.h"
#include "comm/QZCommunication.h"
#include "sitecomponents/QZAlarmClasses.h"
#include "sitecomponents/QZClientVideoMonitoring.h"

namespace {

// Guards the five hooks below. Each user copies the hook under this lock and calls the copy after
// releasing it, so a hook may itself install another one without locking this non-recursive mutex
// twice.
std::mutex g_hooksLock;
// When set, it replaces the choice by device class in CreateClientCamera completely.
TQZCreateClientCameraProc g_createCamera;
TQZCreateClientDeviceProc g_createDevice;
// While a member is empty, its task falls back to the debug log: errors in ShowError, dialog
// requests in ShowSettingDialog.
TQZClientCameraUIHooks g_uiHooks;
// While empty, ApplyImageShader leaves the shader alone.
TQZClientCameraSharpenProc g_sharpen;
// While empty, ClientCameraVideoMonitoring answers with the global GetVideoMonitoring.
std::function<IQZVideoMonitoringPtr()> g_videoMonitoringSource;

// A deep copy; an empty tree for nil.
IQZDataPtr DeepCopy(const IQZDataPtr& source) {
    // The result is never nil, so callers that must tell "nothing there" from "empty" test the
    // source first, as GetClientSettings does.
    IQZDataPtr copy = CreateQZData();
    if (source) copy->Assign(source);
    return copy;
}

// A nested tree of the record, or nil; never adds one.
IQZDataPtr Nested(IQZData& data, std::string_view name) {
    return FindQZData(data, name);
}

std::vector<std::string> ReadStrings(const IQZDataPtr& list) {
    // Elements of another type are skipped, so positions in the result can differ from positions
    // in the list. A nil list gives an empty vector.
    std::vector<std::string> strings;
    if (!list) return strings;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtString) strings.push_back(list->GetStringByIndex(i));
    return strings;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

TQZCameraDetector::TQZCameraDetector(const TGUID& siteID, const TGUID& cameraID, const TGUID& detectorID,
                                     bool enabled, std::string detectorClass, std::string displayName,
                                     std::string description, TQZAlarmDetectorLocationType locationType,
                                     TQZAlarmDetectorClassType classType, IQZDataPtr data)
    : SiteID(siteID), CameraID(cameraID), DetectorID(detectorID), Enabled(enabled),
      DetectorClass(std::move(detectorClass)), DisplayName(std::move(displayName)),
      Description(std::move(description)), LocationType(locationType), ClassType(classType),
      Data(std::move(data)) {}

// ---------------------------------------------------------------------------------------------------------

std::string GetDeviceStatusTexts(TQZDeviceStatus status) {
    switch (status) {
    case dsOffline:
        return "Offline";
    case dsInitializing:
        return "Initializing";
    case dsOnline:
        return "Online";
    }
    // Reached only by a value outside the named states, for example one cast from a number; the
    // text is then empty.
    return {};
}

std::string GetDeviceUDPStatusTexts(TQZDeviceUDPStatus status) {
    switch (status) {
    case dusUnknown:
        return "Unknown";
    case dusOnline:
        return "Online";
    case dusOffline:
        return "Offline";
    }
    return {};
}

// Connected and disconnected read "Online" and "Offline" as in the other two status texts, so that
// GetDisplayState can mix the three sources in one column.
std::string GetDeviceTCPStatusTexts(TQZDeviceTCPStatus status) {
    switch (status) {
    case dtsDisconnected:
        return "Offline";
    case dtsConnecting:
        return "Connecting";
    case dtsConnected:
        return "Online";
    case dtsDisconnecting:
        return "Disconnecting";
    }
    return {};
}

// Every field is assigned on every load, so a key missing from the record resets its field to the
// default instead of keeping the old value.
void TQZBaseClientSubDevice::LoadFromQZData(IQZData& record) {
    Enabled = record.GetBoolean("Enabled", false);
    SubDeviceID = record.GetGUID("SubDeviceID", GUID_NULL);
    Category = record.GetString("Category", "");
    ProductName = record.GetString("ProductName", "");
    ProductVersion = record.GetInteger("ProductVersion", 0);
}

TQZBaseClientDevice::TQZBaseClientDevice(const TGUID& siteID) : SiteID(siteID) {}

// Brings the device to a defined start: a nil record is treated as an empty one, which gives every
// loaded field its default.
void TQZBaseClientDevice::Create(const IQZDataPtr& record) {
    IQZDataPtr data = record ? record : CreateQZData();
    LoadFromQZData(*data, true);
    // The connection state is not part of the record, so LoadFromQZData leaves it alone and it has
    // to be reset here. A later plain reload therefore keeps the running attempt count and status.
    AttemptCount = 0;
    ReconnectSeconds = 0;
    TCPStatus = dtsDisconnected;
    UDPStatus = dusUnknown;
}

std::string TQZBaseClientDevice::GetColumnText(int32_t column) {
    switch (column) {
    case 0:
        return GetDisplayState();
    case 1:
        return ProductName;
    case 2:
        return ExternalIP;
    default:
        return {};
    }
}

bool TQZBaseClientDevice::HasFeature(uint8_t feature) {
    (void)feature;
    return false;
}

// With recreate false the existing sub-device objects are reloaded in place by position, so
// pointers held elsewhere stay current. With 2 objects and a list of 3 trees, the first two are
// updated and the third is appended. With recreate true the list is emptied first and every tree
// makes a new object.
void TQZBaseClientDevice::LoadFromQZData(IQZData& record, bool recreate) {
    if (recreate) SubDevices.clear();
    Locked = record.GetBoolean("Locked", false);
    Enabled = record.GetBoolean("Enabled", false);
    DeviceID = record.GetGUID("DeviceID", GUID_NULL);
    ServerID = record.GetGUID("ServerID", GUID_NULL);
    DeviceClass = record.GetString("DeviceClass", kQZDefaultDeviceClass);
    CurrentServerID = record.GetGUID("CurrentServerID", GUID_NULL);
    const IQZDataPtr external = Nested(record, "ExternalAddress");
    // A missing nested tree resets its fields to the defaults, here and for "Device" and
    // "ServerInfo" below, so nothing from an earlier record survives.
    ExternalEnabled = external && external->GetBoolean("Enabled", false);
    ExternalUseStaticIP = external && external->GetBoolean("UseStaticIP", false);
    ExternalIP = external ? external->GetString("IP", "") : std::string();
    ExternalTCPPort = external ? external->GetInteger("TCPPort", 0) : 0;
    // The record holds the MAC address packed into one 64-bit integer; SaveToQZData packs it again
    // with the reverse function.
    MAC = Int64ToMACAddress(record.GetInt64("MAC", 0));
    Name = record.GetString("Name", "");
    Description = record.GetString("Description", "");
    const IQZDataPtr device = Nested(record, "Device");
    ProductName = device ? device->GetString("ProductName", "") : std::string();
    ProductVersion = device ? device->GetInteger("ProductVersion", 0) : 0;
    if (const IQZDataPtr subDevices = Nested(record, "SubDevices")) {
        for (int32_t i = 0; i < subDevices->GetCount(); ++i) {
            // Anything in the list that is not a nested tree is passed over, because only a tree
            // can describe a sub-device.
            if (subDevices->GetDataTypeByIndex(i) != dtQZData) continue;
            const IQZDataPtr element = subDevices->GetQZDataByIndex(i);
            if (!recreate && size_t(i) < SubDevices.size())
                SubDevices[size_t(i)]->LoadFromQZData(*element);
            else
                SubDevices.push_back(std::make_shared<TQZBaseClientSubDevice>(*element));
        }
    }
    const IQZDataPtr server = Nested(record, "ServerInfo");
    ServerInfoServerID = server ? server->GetGUID("ServerID", GUID_NULL) : GUID_NULL;
    ServerName = server ? server->GetString("ServerName", "") : std::string();
    ServerIP = server ? server->GetString("ServerIP", "") : std::string();
    ServerTCPPort = server ? server->GetInteger("ServerTCP", 0) : 0;
}

// The first entry with the ID wins; nil when there is none.
TQZBaseClientSubDevicePtr TQZBaseClientDevice::FindSubDevice(const TGUID& subDeviceID) const {
    for (const auto& subDevice : SubDevices)
        if (subDevice->SubDeviceID == subDeviceID) return subDevice;
    return nullptr;
}

// Writes only the enabled state, one element for each sub-device in list order and without an ID.
// The position alone tells the reader which sub-device is meant, so the list must keep the order
// in which it was loaded.
void TQZBaseClientDevice::WriteSubDevices(IQZData& data) const {
    const IQZDataPtr list = data.SetNewQZData("SubDevices");
    for (const auto& subDevice : SubDevices) {
        IQZDataPtr element;
        list->AddNewQZData(element);
        element->SetBoolean("Enabled", subDevice->Enabled);
    }
}

void TQZBaseClientDevice::WriteNetworkAddress(IQZData& data) const {
    const IQZDataPtr address = data.SetNewQZData("NetworkAddress");
    address->SetString("AddressType", DeviceNetworkAddressTypeToString(NetworkAddress.AddressType));
    const IQZDataPtr ip = address->SetNewQZData("IPAddress");
    // The 32-bit address goes into a signed field with its bits unchanged: a value of 0x80000000
    // or more is stored as a negative number, and a reader has to cast it back to unsigned.
    ip->SetInteger("IP", int32_t(IPToCardinal(NetworkAddress.IP)));
    ip->SetInteger("Subnet", int32_t(IPToCardinal(NetworkAddress.Subnet)));
    ip->SetInteger("Gateway", int32_t(IPToCardinal(NetworkAddress.Gateway)));
    address->SetInteger("TCPPort", NetworkAddress.TCPPort);
}

void TQZBaseClientDevice::WriteExternalAddress(IQZData& data) const {
    const IQZDataPtr external = data.SetNewQZData("ExternalAddress");
    external->SetBoolean("Enabled", ExternalEnabled);
    // Here the IP is stored as text, unlike the numeric form in WriteNetworkAddress.
    external->SetString("IP", ExternalIP);
    external->SetInteger("TCPPort", ExternalTCPPort);
    external->SetBoolean("UseStaticIP", ExternalUseStaticIP);
}

// The layout differs from the record LoadFromQZData reads: the product name lies at the top level
// here but under "Device" there, and the name is written under both "DeviceName" and "Name". The
// network address and the registered flag are written although loading does not fill them.
IQZDataPtr TQZBaseClientDevice::SaveToQZData() {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("DeviceID", DeviceID);
    data->SetGUID("ServerID", ServerID);
    data->SetGUID("CurrentServerID", CurrentServerID);
    data->SetInt64("MAC", MACAddressToInt64(MAC));
    data->SetString("DeviceName", Name);
    data->SetString("ProductName", ProductName);
    data->SetString("DeviceClass", DeviceClass);
    data->SetBoolean("Registered", Registered);
    data->SetBoolean("Locked", Locked);
    data->SetBoolean("Enabled", Enabled);
    WriteSubDevices(*data);
    data->SetString("Name", Name);
    data->SetString("Description", Description);
    WriteNetworkAddress(*data);
    WriteExternalAddress(*data);
    // The list names the devices the data applies to, here just this one.
    data->SetNewQZData("Devices")->AddGUID(DeviceID);
    return data;
}

// Carries only what can be edited: the enabled states, name, description and both addresses, all
// under "Changes". "Devices" beside it names the target, so the identity stays outside the
// changes.
IQZDataPtr TQZBaseClientDevice::SaveChangesToQZData() {
    IQZDataPtr data = CreateQZData();
    const IQZDataPtr changes = data->SetNewQZData("Changes");
    changes->SetBoolean("Enabled", Enabled);
    WriteSubDevices(*changes);
    changes->SetString("Name", Name);
    changes->SetString("Description", Description);
    WriteNetworkAddress(*changes);
    WriteExternalAddress(*changes);
    data->SetNewQZData("Devices")->AddGUID(DeviceID);
    return data;
}

// Chooses the source of the text by how the device is reached: UDP status, then the device's own
// status, then the TCP status with the details of the current attempt.
std::string TQZBaseClientDevice::GetDisplayState() {
    // Without an external address and without registration there is no TCP state to show, so the
    // UDP status stands alone.
    if (!ExternalEnabled && !Registered) return GetDeviceUDPStatusTexts(UDPStatus);
    // The device status counts only over a live connection of a registered device. A connected
    // device that is not registered falls through and shows the TCP text "Online".
    if (Registered && TCPStatus == dtsConnected) return GetDeviceStatusTexts(DeviceStatus);
    std::string text = GetDeviceTCPStatusTexts(TCPStatus);
    if (TCPStatus == dtsConnecting) {
        text += " " + Format("(Attempt %d)", {int32_t(AttemptCount)});
    } else if (TCPStatus == dtsDisconnected && (AttemptCount != 0 || ReconnectSeconds != 0)) {
        // Up to 60 the seconds are shown as they are. Above that, integer division plus one rounds
        // up: 61 and 90 seconds both give 1 + 1 = 2 minutes.
        if (ReconnectSeconds <= 60)
            text += " " + Format("(Attempt %d, reconnect in %d second(s))",
                                 {int32_t(AttemptCount), ReconnectSeconds});
        else
            text += " " + Format("(Attempt %d, reconnect in %d minute(s))",
                                 {int32_t(AttemptCount), ReconnectSeconds / 60 + 1});
    }
    return text;
}

// ---------------------------------------------------------------------------------------------------------

TQZBaseClientCamera::~TQZBaseClientCamera() = default;

// The order matters. The controller must exist before loading, which passes PTZ settings on only
// if there is one. The site ID is set after loading, because loading overwrites it with the
// record's value. The detectors come last, since their entries copy the site and camera IDs and
// depend on the plate flag.
void TQZBaseClientCamera::Create(const IQZDataPtr& record, const TGUID& siteID) {
    m_ptzController = CreateClientPTZController(this);
    if (record) LoadFromQZData(*record);
    SetSiteID(siteID);
    InitDetectors();
}

// Replaces the camera's fields in one go under the field lock, so that no reader sees a mix of old
// and new values. A camera without an "Enabled" key counts as enabled, whereas a device counts as
// disabled.
void TQZBaseClientCamera::LoadFromQZData(IQZData& record) {
    std::lock_guard guard(m_fieldLock);
    m_enabled = record.GetBoolean("Enabled", true);
    m_siteID = record.GetGUID("SiteID", GUID_NULL);
    m_deviceID = record.GetGUID("DeviceID", GUID_NULL);
    m_cameraID = record.GetGUID("CameraID", GUID_NULL);
    m_serverID = record.GetGUID("ServerID", GUID_NULL);
    // The server ID just read serves as the default, so it has to be loaded first.
    m_registeredServerID = record.GetGUID("RegisteredServerID", m_serverID);
    m_deviceClass = record.GetString("DeviceClass", kQZDefaultDeviceClass);
    m_description = record.GetString("Description", "");
    m_productName = record.GetString("ProductName", "");
    m_name = record.GetString("Name", "");
    m_productVersion = record.GetInteger("ProductVersion", 0);
    m_subDeviceIndex = record.GetInteger("SubDeviceIndex", 0);
    // The display name is taken from the name at load time only; SetName does not touch it
    // afterwards.
    m_displayName = m_name;
    const IQZDataPtr config = Nested(record, "Config");
    const IQZDataPtr scaleDown = config ? Nested(*config, "ScaleDown") : nullptr;
    m_scaleDownWidth = scaleDown ? scaleDown->GetInteger("Width", 0) : 0;
    m_scaleDownHeight = scaleDown ? scaleDown->GetInteger("Height", 0) : 0;
    // Cleared first, because the loop below appends and a reload would otherwise double the list.
    m_videoFormats.clear();
    if (const IQZDataPtr formats = config ? Nested(*config, "VideoFormats") : nullptr)
        for (int32_t i = 0; i < formats->GetCount(); ++i)
            if (formats->GetDataTypeByIndex(i) == dtInteger)
                m_videoFormats.push_back(formats->GetIntegerByIndex(i));
    m_subFeatures = config ? ReadStrings(Nested(*config, "SubFeatures")) : std::vector<std::string>{};
    // The controller is told only about settings the record contains; without the key it keeps
    // what it had. The guard tours below follow the same rule.
    if (config && m_ptzController) {
        if (const IQZDataPtr settings = Nested(*config, "PTZSettings"))
            m_ptzController->SetPTZSettings(*settings);
        if (const IQZDataPtr autoPTZ = Nested(*config, "AutoPTZ"))
            m_ptzController->SetAutoPTZSettings(*autoPTZ);
    }
    if (const IQZDataPtr tours = config ? Nested(*config, "GuardTour") : nullptr)
        m_guardTour.LoadFromQZData(*tours);
    const IQZDataPtr fovs = config ? Nested(*config, "Fovs") : nullptr;
    // Both limits fall back to 1.0 when the record gives none.
    m_minFov = fovs ? fovs->GetDouble("MinFov", 1.0) : 1.0;
    m_maxFov = fovs ? fovs->GetDouble("MaxFov", 1.0) : 1.0;
    m_plateRecognationEnabled = config && config->GetBoolean("PlateRecognationEnabled", false);
    // The subtree is kept without a deep copy and becomes nil when absent; GetPrivacyZones hands
    // out copies of it.
    m_privacyZones = config ? Nested(*config, "PrivacyZones") : nullptr;
}

// Writes the record form that LoadFromQZData reads, except for "AutoPTZ", "GuardTour" and
// "PrivacyZones", which are left out. Loading the result into a fresh camera therefore gives one
// without privacy zones.
IQZDataPtr TQZBaseClientCamera::SaveToQZData() {
    std::lock_guard guard(m_fieldLock);
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("Enabled", m_enabled);
    data->SetGUID("SiteID", m_siteID);
    data->SetGUID("DeviceID", m_deviceID);
    data->SetGUID("CameraID", m_cameraID);
    data->SetGUID("RegisteredServerID", m_registeredServerID);
    data->SetGUID("ServerID", m_serverID);
    data->SetString("DeviceClass", m_deviceClass);
    data->SetString("Description", m_description);
    data->SetString("ProductName", m_productName);
    data->SetString("Name", m_name);
    data->SetInteger("ProductVersion", m_productVersion);
    data->SetInteger("SubDeviceIndex", m_subDeviceIndex);
    const IQZDataPtr config = data->SetNewQZData("Config");
    const IQZDataPtr scaleDown = config->SetNewQZData("ScaleDown");
    scaleDown->SetInteger("Width", m_scaleDownWidth);
    scaleDown->SetInteger("Height", m_scaleDownHeight);
    config->SetNewQZData("VideoFormats")->AddIntegers(m_videoFormats);
    config->SetNewQZData("SubFeatures")->AddStrings(m_subFeatures);
    // An empty tree stands in when there is no controller, so the key is present either way.
    config->SetQZData("PTZSettings", m_ptzController ? m_ptzController->GetPTZSettings() : CreateQZData());
    const IQZDataPtr fovs = config->SetNewQZData("Fovs");
    fovs->SetDouble("MinFov", m_minFov);
    fovs->SetDouble("MaxFov", m_maxFov);
    config->SetBoolean("PlateRecognationEnabled", m_plateRecognationEnabled);
    return data;
}

// Returns a deep copy wrapped under "Containers", the form LoadContainersFromQZData takes. Changes
// to the result do not reach the camera.
IQZDataPtr TQZBaseClientCamera::GetContainers() {
    std::lock_guard guard(m_fieldLock);
    IQZDataPtr data = CreateQZData();
    data->SetQZData("Containers", DeepCopy(m_containers));
    return data;
}

// Replaces all containers at once. Nil data or a missing key leaves an empty tree rather than nil,
// which GetContainer and SetContainer rely on when they dereference it.
void TQZBaseClientCamera::LoadContainersFromQZData(const IQZDataPtr& data) {
    IQZDataPtr containers = data ? FindQZData(*data, "Containers") : nullptr;
    std::lock_guard guard(m_fieldLock);
    m_containers = DeepCopy(containers);
}

// Copies what the camera shares with its device, so it has to be called again when the device
// changes. The device's ServerID becomes the registered server and its CurrentServerID the server
// in use. Nil changes nothing, and the camera's own name and description are not touched.
void TQZBaseClientCamera::AssignFromDevice(const TQZBaseClientDevicePtr& device) {
    if (!device) return;
    std::lock_guard guard(m_fieldLock);
    m_ipAddress = device->NetworkAddress.IP;
    m_mac = device->MAC;
    m_productName = device->ProductName;
    m_deviceClass = device->DeviceClass;
    m_registeredServerID = device->ServerID;
    m_serverID = device->CurrentServerID;
    m_externalIP = device->ExternalIP;
}

// The camera's share of the initial list. A derived class adds its fixed entries first and then
// calls this one.
void TQZBaseClientCamera::InitDetectors() {
    UpdateDetectors();
}

// Brings the number plate entry in line with the plate flag: added when the flag is on and the
// entry is missing, removed in the opposite case. Otherwise nothing changes, so repeated calls are
// harmless.
void TQZBaseClientCamera::UpdateDetectors() {
    // FindDetector, AddDetector and RemoveDetector take the same lock again on this thread, so it
    // must be a recursive one. Holding it throughout keeps the check and the change together.
    std::lock_guard guard(m_fieldLock);
    const bool listed = FindDetector(kQZLPRDetectorID) != nullptr;
    if (m_plateRecognationEnabled && !listed) {
        std::string name, description;
        GetDetectorClassName("AlarmDetectorLPR", name, description);
        AddDetector(std::make_shared<TQZCameraDetector>(m_siteID, m_cameraID, kQZLPRDetectorID, true,
                                                        "AlarmDetectorLPR", name, description, ltOnBoard,
                                                        ctOnBoardCamera, nullptr));
    } else if (!m_plateRecognationEnabled && listed) {
        RemoveDetector(kQZLPRDetectorID);
    }
}

// This getter and those below return copies taken under the field lock, so a caller never holds a
// reference into a field that a load may be rewriting. Two calls in a row can still straddle a
// reload.
TGUID TQZBaseClientCamera::GetCameraID() {
    std::lock_guard guard(m_fieldLock);
    return m_cameraID;
}
TGUID TQZBaseClientCamera::GetSiteID() {
    std::lock_guard guard(m_fieldLock);
    return m_siteID;
}
void TQZBaseClientCamera::SetSiteID(const TGUID& siteID) {
    std::lock_guard guard(m_fieldLock);
    m_siteID = siteID;
}
TGUID TQZBaseClientCamera::GetDeviceID() {
    std::lock_guard guard(m_fieldLock);
    return m_deviceID;
}
TGUID TQZBaseClientCamera::GetServerID() {
    std::lock_guard guard(m_fieldLock);
    return m_serverID;
}
TGUID TQZBaseClientCamera::GetRegisteredServerID() {
    std::lock_guard guard(m_fieldLock);
    return m_registeredServerID;
}
std::string TQZBaseClientCamera::GetName() {
    std::lock_guard guard(m_fieldLock);
    return m_name;
}
std::string TQZBaseClientCamera::GetDisplayName() {
    std::lock_guard guard(m_fieldLock);
    return m_displayName;
}
std::string TQZBaseClientCamera::GetDescription() {
    std::lock_guard guard(m_fieldLock);
    return m_description;
}
std::string TQZBaseClientCamera::GetDeviceClass() {
    std::lock_guard guard(m_fieldLock);
    return m_deviceClass;
}
std::string TQZBaseClientCamera::GetProductName() {
    std::lock_guard guard(m_fieldLock);
    return m_productName;
}
bool TQZBaseClientCamera::GetEnabled() {
    std::lock_guard guard(m_fieldLock);
    return m_enabled;
}
std::string TQZBaseClientCamera::GetIPAddress() {
    std::lock_guard guard(m_fieldLock);
    return m_ipAddress;
}
std::string TQZBaseClientCamera::GetExternalIP() {
    std::lock_guard guard(m_fieldLock);
    return m_externalIP;
}
TMACAddress TQZBaseClientCamera::GetMACAddress() {
    std::lock_guard guard(m_fieldLock);
    return m_mac;
}
bool TQZBaseClientCamera::HasSubFeature(const std::string& name) {
    std::lock_guard guard(m_fieldLock);
    // The comparison is exact, including case.
    return std::find(m_subFeatures.begin(), m_subFeatures.end(), name) != m_subFeatures.end();
}
bool TQZBaseClientCamera::GetPlateRecognationEnabled() {
    std::lock_guard guard(m_fieldLock);
    return m_plateRecognationEnabled;
}
std::string TQZBaseClientCamera::GetGroupPath() {
    std::lock_guard guard(m_fieldLock);
    return m_groupPath;
}
void TQZBaseClientCamera::SetGroupPath(const std::string& path) {
    std::lock_guard guard(m_fieldLock);
    m_groupPath = path;
}

// ---- detector entries ----

int32_t TQZBaseClientCamera::GetDetectorCount() {
    std::lock_guard guard(m_fieldLock);
    return int32_t(m_detectors.size());
}

// An index outside the list gives nil instead of failing. The list can shrink between
// GetDetectorCount and this call, so a loop over the indexes must test each result.
TQZCameraDetectorPtr TQZBaseClientCamera::GetDetector(int32_t index) {
    std::lock_guard guard(m_fieldLock);
    return index >= 0 && size_t(index) < m_detectors.size() ? m_detectors[size_t(index)] : nullptr;
}

TQZCameraDetectorPtr TQZBaseClientCamera::FindDetector(const TGUID& detectorID) {
    std::lock_guard guard(m_fieldLock);
    // Entries are dereferenced without a test, so the list must never contain nil; AddDetector
    // turns nil away.
    for (const auto& entry : m_detectors)
        if (entry->DetectorID == detectorID) return entry;
    return nullptr;
}

void TQZBaseClientCamera::AddDetector(const TQZCameraDetectorPtr& entry) {
    if (!entry) return;
    std::lock_guard guard(m_fieldLock);
    // IDs are unique in the list: a second entry with a known ID is dropped and the first one
    // stays.
    if (FindDetector(entry->DetectorID)) return;
    m_detectors.push_back(entry);
}

void TQZBaseClientCamera::RemoveDetector(const TGUID& detectorID) {
    std::lock_guard guard(m_fieldLock);
    // An ID that is not listed is no error and leaves the list as it was.
    std::erase_if(m_detectors, [&](const auto& entry) { return entry->DetectorID == detectorID; });
}

// Rebuilds the list with new entry objects. Pointers taken earlier remain usable but no longer
// belong to the list. The lock is released before InitDetectors, which takes it again for its own
// steps.
void TQZBaseClientCamera::ReinitDetectors() {
    {
        std::lock_guard guard(m_fieldLock);
        m_detectors.clear();
    }
    InitDetectors();
}

// True for the detector classes that draw on tracker data; UseDetector uses it to switch the
// tracker along with them. A detector that is not listed needs none.
bool TQZBaseClientCamera::IsNeedTrackerInfo(const TGUID& detectorID) {
    const TQZCameraDetectorPtr entry = FindDetector(detectorID);
    if (!entry) return false;
    const std::string& kind = entry->DetectorClass;
    return kind == "AlarmDetectorTraffic" || kind == "AlarmDetectorTripwire" ||
           kind == "AlarmDetectorPeopleCounter" || kind == "AlarmDetectorObjectCounter";
}

// ---- client-side overlays ----

bool TQZBaseClientCamera::HasPrivacyZones() {
    std::lock_guard guard(m_fieldLock);
    // Zones count only if at least one of them is a tree with content: a "Zones" list holding
    // nothing but empty trees gives false, as does a missing list.
    if (!m_privacyZones) return false;
    const IQZDataPtr zones = FindQZData(*m_privacyZones, "Zones");
    if (!zones) return false;
    for (int32_t i = 0; i < zones->GetCount(); ++i)
        if (zones->GetDataTypeByIndex(i) == dtQZData && zones->GetQZDataByIndex(i)->GetCount() > 0)
            return true;
    return false;
}

// Builds the privacy mask information for the current user. False means there is no connection to
// the site; true with an empty list means there is nothing to mask.
bool TQZBaseClientCamera::GetClientMotionInfos(TQZClientMotionInfos& infos) {
    infos.clear();
    const auto manager = GetConnectionManager();
    const IQZSiteConnectionPtr site = manager ? manager->GetSiteConnection(GetSiteID()) : nullptr;
    if (!site) return false;
    if (!HasPrivacyZones()) return true;
    IQZDataPtr zones;
    std::string cameraText;
    {
        std::lock_guard guard(m_fieldLock);
        // Works on a copy, because the rights check below runs without the lock and the zones may
        // be replaced meanwhile.
        zones = DeepCopy(FindQZData(*m_privacyZones, "Zones"));
        cameraText = GUIDToName(m_cameraID);
    }
    // The rights are asked outside the field lock: the site's security manager may call the server.
    IQZDataPtr hidden = CreateQZData();
    for (int32_t i = 0; i < zones->GetCount(); ++i) {
        const std::string zoneName = zones->GetName(i);
        // A zone is masked when the user lacks the right to it. With zones "A" and "B" and a right
        // to "A" alone, only "B" goes into the hidden tree.
        if (!site->HasRight("AllAccess/CameraMgr/AccessPrivacyZones/" + cameraText + "/" + zoneName))
            hidden->SetQZData(zoneName, zones->GetQZDataByIndex(i));
    }
    // The entry is added even when the user may see every zone; its "Zones" tree is then empty.
    IQZDataPtr info = CreateQZData();
    info->SetString("Class", "AlarmDetectorPrivacyMask");
    info->SetNewQZData("Data")->SetQZData("Zones", hidden);
    infos.push_back({PrivacyMasksDetectorID, info});
    return true;
}

// Adds the client's own information to a frame before it is shown or used further. Without a site
// connection the frame stays as it is.
void TQZBaseClientCamera::AddClientMotionInfos(const IQZVideoFramePtr& frame) {
    if (!frame) return;
    TQZClientMotionInfos infos;
    if (!GetClientMotionInfos(infos)) return;
    // Information the frame already carries for a detector takes precedence; a negative index
    // means it has none yet.
    const TQZVideoFrameMotionInfos present = frame->GetMotionInfos();
    for (const TQZClientMotionInfo& info : infos)
        if (present.IndexOf(info.DetectorID) < 0) frame->AddMotionInfo(info.DetectorID, info.Data);
}

// ---- named live streams ----

TQZBaseClientCamera::TStreamEntry* TQZBaseClientCamera::FindStreamEntry(const std::string& name) {
    // The pointer leads into the vector, so it is valid only while the caller holds the field lock
    // and adds or removes no entry.
    for (TStreamEntry& entry : m_streams)
        if (entry.Name == name) return &entry;
    return nullptr;
}

// Subscribes a stream and lists it under a unique name; a name in use or a missing engine throws.
// The name is checked twice: first to avoid a pointless subscription, then again because the lock
// is free while the engine works and another caller may have taken the name.
void TQZBaseClientCamera::CreateVideoStream(const std::string& name, const TQZVideoStreamOptions& options,
                                            const TQZOnImageReceive& onFrame) {
    {
        std::lock_guard guard(m_fieldLock);
        if (FindStreamEntry(name)) throw Exception("VideoStream already exist");
    }
    const IQZVideoMonitoringPtr engine = ClientCameraVideoMonitoring();
    if (!engine) throw EQZVideoMonitoringException("VideoMonitoring not available.");
    // Variant 0, priority 255, late frames delivered.
    IQZVideoStreamPtr stream =
        engine->SubscribeStream(GetSiteID(), GetCameraID(), options.CompressionRatio, options.TargetWidth,
                                options.TargetHeight, onFrame, 0, 255, false);
    {
        std::lock_guard guard(m_fieldLock);
        if (!FindStreamEntry(name)) {
            // The use counts start empty, so no detector is switched on for a new stream until
            // UseDetector asks for it.
            m_streams.push_back({name, stream, {}});
            return;
        }
    }
    // Another caller listed the name meanwhile.
    engine->UnsubscribeStream(stream);
    throw Exception("VideoStream already exist");
}

IQZVideoStreamPtr TQZBaseClientCamera::FindVideoStream(const std::string& name) {
    std::lock_guard guard(m_fieldLock);
    const TStreamEntry* entry = FindStreamEntry(name);
    return entry ? entry->Stream : nullptr;
}

// Takes the stream out of the list together with its use counts and returns it, or nil for an
// unknown name. Nothing is unsubscribed here; ending the subscription is left to the caller.
IQZVideoStreamPtr TQZBaseClientCamera::ExtractVideoStream(const std::string& name) {
    std::lock_guard guard(m_fieldLock);
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it)
        if (it->Name == name) {
            // The pointer is copied first, because erasing destroys the entry that holds it.
            IQZVideoStreamPtr stream = it->Stream;
            m_streams.erase(it);
            return stream;
        }
    return nullptr;
}

std::vector<std::string> TQZBaseClientCamera::GetVideoStreamNames() {
    std::lock_guard guard(m_fieldLock);
    std::vector<std::string> names;
    for (const TStreamEntry& entry : m_streams)
        names.push_back(entry.Name);
    return names;
}

// Counts the uses of a detector per stream, so that several users can share it and the engine
// hears only of real changes. On, on, off, off gives counts 1, 2, 1 and none, and the engine is
// called at the first and the last step. An unknown stream name does nothing.
void TQZBaseClientCamera::UseDetector(const std::string& streamName, const TGUID& detectorID, bool on) {
    if (!FindVideoStream(streamName)) return;
    // The tracker information follows the detectors that draw on it.
    if (IsNeedTrackerInfo(detectorID)) UseDetector(streamName, TrackerDetectorID, on);
    // The stream and the decision are gathered under the lock and used after it is released. The
    // entry is looked up anew because the stream may have been extracted since the first check.
    IQZVideoStreamPtr stream;
    bool switchTo = on;
    bool changed = false;
    {
        std::lock_guard guard(m_fieldLock);
        TStreamEntry* entry = FindStreamEntry(streamName);
        if (!entry) return;
        stream = entry->Stream;
        auto count = std::find_if(entry->UseCounts.begin(), entry->UseCounts.end(),
                                  [&](const auto& item) { return item.first == detectorID; });
        if (on) {
            if (count == entry->UseCounts.end()) {
                // The first use creates the count and is the only "on" that reaches the engine.
                entry->UseCounts.emplace_back(detectorID, 1);
                changed = true;
            } else {
                ++count->second;
            }
        } else if (count != entry->UseCounts.end() && count->second >= 2) {
            // Other users remain, so the count drops and the engine is not called.
            --count->second;
        } else {
            // The last release, or a release without a use: switched off (once more).
            if (count != entry->UseCounts.end()) entry->UseCounts.erase(count);
            switchTo = false;
            changed = true;
        }
    }
    if (!changed) return;
    // The engine is called outside the field lock.
    if (const IQZVideoMonitoringPtr engine = ClientCameraVideoMonitoring())
        engine->SetMotionInfo(stream, detectorID, switchTo);
}

// Each entry goes through UseDetector, so a tracker that is listed beside one tripwire detector is
// counted twice, once for itself and once for the tripwire. Switching all off releases it twice
// again, provided both calls see the same list.
void TQZBaseClientCamera::UseAllDetectors(const std::string& streamName, bool on) {
    TQZCameraDetectorArray entries;
    {
        std::lock_guard guard(m_fieldLock);
        // The list is copied so that the loop can run without the lock while UseDetector calls the
        // engine.
        entries = m_detectors;
    }
    for (const auto& entry : entries)
        UseDetector(streamName, entry->DetectorID, on);
}

// ---- accessors ----

void TQZBaseClientCamera::SetName(const std::string& name) {
    std::lock_guard guard(m_fieldLock);
    m_name = name;
}
void TQZBaseClientCamera::SetDescription(const std::string& description) {
    std::lock_guard guard(m_fieldLock);
    m_description = description;
}
int32_t TQZBaseClientCamera::GetProductVersion() {
    std::lock_guard guard(m_fieldLock);
    return m_productVersion;
}
int32_t TQZBaseClientCamera::GetSubDeviceIndex() {
    std::lock_guard guard(m_fieldLock);
    return m_subDeviceIndex;
}
std::vector<std::string> TQZBaseClientCamera::GetSubFeatures() {
    std::lock_guard guard(m_fieldLock);
    return m_subFeatures;
}
std::vector<int32_t> TQZBaseClientCamera::GetVideoFormats() {
    std::lock_guard guard(m_fieldLock);
    return m_videoFormats;
}
double TQZBaseClientCamera::GetMinFov() {
    std::lock_guard guard(m_fieldLock);
    return m_minFov;
}
double TQZBaseClientCamera::GetMaxFov() {
    std::lock_guard guard(m_fieldLock);
    return m_maxFov;
}
int32_t TQZBaseClientCamera::GetScaleDownWidth() {
    std::lock_guard guard(m_fieldLock);
    return m_scaleDownWidth;
}
int32_t TQZBaseClientCamera::GetScaleDownHeight() {
    std::lock_guard guard(m_fieldLock);
    return m_scaleDownHeight;
}
// Sets the flag only; the detector list follows at the next UpdateDetectors.
void TQZBaseClientCamera::SetPlateRecognationEnabled(bool enabled) {
    std::lock_guard guard(m_fieldLock);
    m_plateRecognationEnabled = enabled;
}
IQZDataPtr TQZBaseClientCamera::GetPrivacyZones() {
    std::lock_guard guard(m_fieldLock);
    // Nil stays nil, so the caller can tell "no zones known" from an empty tree.
    return m_privacyZones ? DeepCopy(m_privacyZones) : nullptr;
}
bool TQZBaseClientCamera::GetPortrait() {
    std::lock_guard guard(m_fieldLock);
    return m_portrait;
}
void TQZBaseClientCamera::SetPortrait(bool portrait) {
    std::lock_guard guard(m_fieldLock);
    m_portrait = portrait;
}
void* TQZBaseClientCamera::GetTreeNodeData() {
    std::lock_guard guard(m_fieldLock);
    return m_treeNodeData;
}
// The pointer is stored and returned as it is; the camera neither reads through it nor frees it,
// so the owner must keep it valid or reset it.
void TQZBaseClientCamera::SetTreeNodeData(void* data) {
    std::lock_guard guard(m_fieldLock);
    m_treeNodeData = data;
}
IQZClientPTZControllerPtr TQZBaseClientCamera::GetPTZController() {
    // Read without the field lock, which relies on the pointer staying as Create set it.
    return m_ptzController;
}

// Returns the stored tree itself, creating an empty one for a new name, so the result is never a
// copy as it is in GetContainers. What the caller writes into it lands in the camera, outside the
// field lock.
IQZDataPtr TQZBaseClientCamera::GetContainer(const std::string& name) {
    std::lock_guard guard(m_fieldLock);
    if (IQZDataPtr container = FindQZData(*m_containers, name)) return container;
    return m_containers->SetNewQZData(name);
}

void TQZBaseClientCamera::SetContainer(const std::string& name, const IQZDataPtr& data) {
    std::lock_guard guard(m_fieldLock);
    // The copy keeps later changes to the caller's tree out of the camera. Nil stores an empty
    // tree, and an existing container of that name is replaced.
    m_containers->SetQZData(name, DeepCopy(data));
}

void TQZBaseClientCamera::SetOnSettingChanged(TQZCameraSettingChanged handler) {
    std::lock_guard guard(m_fieldLock);
    m_onSettingChanged = std::move(handler);
}

// Returns the handler by value, so SettingChanged can call it after the lock is released and even
// while another thread replaces it.
TQZCameraSettingChanged TQZBaseClientCamera::GetOnSettingChanged() {
    std::lock_guard guard(m_fieldLock);
    return m_onSettingChanged;
}

void TQZBaseClientCamera::SettingChanged(uint8_t code, const IQZDataPtr& data) {
    // Called outside the lock: the handler reads the camera.
    if (const TQZCameraSettingChanged handler = GetOnSettingChanged()) handler(code, data);
}

// ---- server calls ----

IQZDataPtr TQZBaseClientCamera::CallCameraManager(const std::string& procName,
                                                  const std::function<void(IQZData& request)>& fill) {
    const auto manager = GetConnectionManager();
    // Throws rather than returning nil; the methods below catch it and decide whether to log or to
    // show the error.
    if (!manager) throw EQZConnectionManager("No connection manager.");
    IQZDataPtr request = CreateQZData();
    request->SetGUID("CameraID", GetCameraID());
    // Runs after the camera ID is in place, so a caller adds only what its procedure needs
    // besides. An empty function is allowed.
    if (fill) fill(*request);
    // The call is addressed to the site alone, whereas SendPTZCommand names the camera's server.
    return manager->CallComponentProc(GetSiteID(), "CameraManager", procName, request,
                                      kQZClientCameraCallTimeout);
}

// Shows the error through the installed hook or, without one, writes it to the debug log. The
// hooks are copied first, because a message box may stay open for long and must not hold the lock.
void TQZBaseClientCamera::ShowError(const std::exception& e) {
    TQZClientCameraUIHooks hooks;
    {
        std::lock_guard guard(g_hooksLock);
        hooks = g_uiHooks;
    }
    if (hooks.ShowException)
        hooks.ShowException(e);
    else
        DebugPrintProcException(e);
}

// Sends one PTZ command to the server the camera is on. The answer is the whole result tree on
// success and nil in every other case; errors are logged and not passed on, so the caller has to
// look at the answer.
void TQZBaseClientCamera::SendPTZCommand(const IQZDataPtr& command, int32_t timeout, IQZDataPtr& answer) {
    answer = nullptr;
    try {
        const auto manager = GetConnectionManager();
        if (!manager) throw EQZConnectionManager("No connection manager.");
        IQZDataPtr request = CreateQZData();
        request->SetGUID("CameraID", GetCameraID());
        // Without a communication manager the client goes out as GUID_NULL instead of stopping the
        // command.
        request->SetGUID("ClientID", CommunicationManager ? CommunicationManager->GetHostID() : GUID_NULL);
        request->SetQZData("Data", command);
        const IQZDataPtr result = manager->CallServerComponentProc(
            GetSiteID(), GetServerID(), "CameraManager", "SetPTZCommand", request, timeout);
        // The type is tested before the value, so a "Result" that is not a string counts as a
        // refusal and is not read as text.
        if (!result || result->GetDataTypeByName("Result") != dtString ||
            result->GetString("Result", "") != "Ok")
            return;
        answer = result;
        // The server may send back its current settings with the result; the controller takes them
        // over, so it matches the server after each command.
        if (m_ptzController) {
            if (const IQZDataPtr settings = FindQZData(*result, "PTZSettings"))
                m_ptzController->SetPTZSettings(*settings);
            if (const IQZDataPtr autoPTZ = FindQZData(*result, "AutoPTZ"))
                m_ptzController->SetAutoPTZSettings(*autoPTZ);
        }
    } catch (const std::exception& e) {
        // The answer may have been set already if the controller update above threw, so it is
        // cleared again to keep nil as the sign of failure.
        answer = nullptr;
        DebugPrintProcException(e);
    }
}

// Nil means the call failed or gave nothing; the reason is only in the debug log.
IQZDataPtr TQZBaseClientCamera::GetVideoAdjustment() {
    try {
        return CallCameraManager("GetVideoAdjustment");
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

void TQZBaseClientCamera::SetVideoAdjustment(const IQZDataPtr& adjustment) {
    try {
        CallCameraManager("SetVideoAdjustment", [&](IQZData& request) {
            request.SetQZData("VideoAdjustment", DeepCopy(adjustment));
        });
        // Reached only if the server call did not throw, so the handler never hears of a change
        // that failed to go out. The other setters follow the same order.
        SettingChanged(kQZDialogVideoAdjustment, adjustment);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

IQZDataPtr TQZBaseClientCamera::GetPlateRecognation() {
    try {
        return CallCameraManager("GetPlateRecognation");
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

void TQZBaseClientCamera::SetPlateRecognation(const IQZDataPtr& data) {
    try {
        CallCameraManager("SetPlateRecognation",
                          [&](IQZData& request) { request.SetQZData("Data", DeepCopy(data)); });
        SettingChanged(kQZDialogPlateRecognition, data);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// The server's answer, not the data that was sent, becomes the camera's zones. HasPrivacyZones and
// GetClientMotionInfos work with it from then on.
void TQZBaseClientCamera::SetPrivacyZones(const IQZDataPtr& data) {
    try {
        const IQZDataPtr answer = CallCameraManager(
            "SetPrivacyZones", [&](IQZData& request) { request.SetQZData("Data", DeepCopy(data)); });
        IQZDataPtr zones;
        {
            std::lock_guard guard(m_fieldLock);
            m_privacyZones = answer;
            // A local pointer lets the handler run after the lock is released, with the tree
            // stored here even if another call replaces the field.
            zones = m_privacyZones;
        }
        SettingChanged(kQZDialogPrivacyZones, zones);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZBaseClientCamera::GetPTZGuardTour() {
    try {
        const IQZDataPtr answer = CallCameraManager("GetPTZGuardTour");
        // An answer without "GuardTour" leaves the known tours as they are.
        if (const IQZDataPtr tours = answer ? FindQZData(*answer, "GuardTour") : nullptr)
            m_guardTour.LoadFromQZData(*tours);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Sends the tours held by the camera, so edits have to be made there first. An error is shown to
// the user here, while GetPTZGuardTour only logs it.
void TQZBaseClientCamera::SetPTZGuardTour() {
    try {
        IQZDataPtr tours = CreateQZData();
        m_guardTour.SaveToQZData(tours);
        CallCameraManager("SetPTZGuardTour",
                          [&](IQZData& request) { request.SetQZData("GuardTour", tours); });
    } catch (const std::exception& e) {
        ShowError(e);
    }
}

void TQZBaseClientCamera::StartPTZGuardTour(const std::string& tourName) {
    try {
        IQZDataPtr data = CreateQZData();
        data->SetString("GuardTourName", tourName);
        IQZDataPtr answer;
        // Failures while sending are logged inside SendPTZCommand and do not come back as
        // exceptions; the catch below covers those from building the command. The answer is not
        // used.
        SendPTZCommand(CreatePTZCommand(ptzStartGuardTour, data), kQZClientCameraCallTimeout, answer);
    } catch (const std::exception& e) {
        ShowError(e);
    }
}

// ---- settings dialogs ----

bool TQZBaseClientCamera::IsSettingDialogSupported(uint8_t code) {
    // A range test: it holds only while the codes of the supported dialogs lie without gaps
    // between these two constants, so a new code outside them is not recognised.
    return code >= kQZDialogPlateRecognition && code <= kQZDialogGuardTours;
}

void TQZBaseClientCamera::ShowSettingDialog(uint8_t code, const IQZSiteConnectionPtr& host,
                                            IQZDataPtr& result) {
    // Stays nil unless an installed dialog sets it, so nil covers both "no dialogs installed" and
    // "no result".
    result = nullptr;
    TQZClientCameraUIHooks hooks;
    {
        std::lock_guard guard(g_hooksLock);
        hooks = g_uiHooks;
    }
    if (hooks.ShowSettingDialog)
        hooks.ShowSettingDialog(*this, code, host, result);
    else
        DebugPrint(
            Format("Setting dialog %d of camera %s: no dialogs installed", {int32_t(code), GetName()}));
}

// Returns the hooks that were in force, so the caller can put them back later.
TQZClientCameraUIHooks SetClientCameraUIHooks(TQZClientCameraUIHooks hooks) {
    std::lock_guard guard(g_hooksLock);
    return std::exchange(g_uiHooks, std::move(hooks));
}

// ---------------------------------------------------------------------------------------------------------
// The maker's camera

void TQZQuorvaneClientCamera::LoadFromQZData(IQZData& record) {
    // The base part comes first and releases the lock when it is done; the client settings follow
    // in a second step under a lock of their own.
    TQZBaseClientCamera::LoadFromQZData(record);
    std::lock_guard guard(m_fieldLock);
    const IQZDataPtr config = Nested(record, "Config");
    const IQZDataPtr settings = config ? Nested(*config, "ClientSettings") : nullptr;
    // A record without "ClientSettings" clears the old ones, and nil then means that the shader is
    // left alone.
    m_clientSettings = settings ? DeepCopy(settings) : nullptr;
}

IQZDataPtr TQZQuorvaneClientCamera::SaveToQZData() {
    IQZDataPtr data = TQZBaseClientCamera::SaveToQZData();
    std::lock_guard guard(m_fieldLock);
    // Relies on the base method having written "Config"; the settings are added inside that tree,
    // where LoadFromQZData looks for them.
    if (m_clientSettings) data->GetQZData("Config")->SetQZData("ClientSettings", DeepCopy(m_clientSettings));
    return data;
}

void TQZQuorvaneClientCamera::InitDetectors() {
    // Adds an enabled on-board entry with the camera's IDs and no extra data. AddDetector ignores
    // a known ID, so running this again makes no duplicates.
    const auto own = [this](const TGUID& id, const char* detectorClass, const char* name,
                            const char* description) {
        AddDetector(std::make_shared<TQZCameraDetector>(GetSiteID(), GetCameraID(), id, true, detectorClass,
                                                        name, description, ltOnBoard, ctOnBoardCamera,
                                                        nullptr));
    };
    if (QZDebugOptions.Client.ShowDebugFrameInfo)
        own(kQZFrameInfoDetectorID, "FrameInfo", "Debug Frame Data", "");
    own(kQZMonitoringMotionDetectorID, "AlarmDetectorMotion", "Monitoring", "Detect motion");
    own(kQZRecordingMotionDetectorID, "AlarmDetectorMotion", "Recording", "Detect motion");
    // Comes last, so that UpdateDetectors finds the fixed entries in place when it works out
    // positions.
    TQZBaseClientCamera::InitDetectors();
}

// Adds or removes the tracker entry according to the "NoTracker" sub-feature, then lets the base
// class settle the number plate entry.
void TQZQuorvaneClientCamera::UpdateDetectors() {
    {
        std::lock_guard guard(m_fieldLock);
        if (HasSubFeature("NoTracker")) {
            RemoveDetector(TrackerDetectorID);
        } else if (!FindDetector(TrackerDetectorID)) {
            auto tracker = std::make_shared<TQZCameraDetector>(m_siteID, m_cameraID, TrackerDetectorID, true,
                                                               "Tracker", "Tracking", "Tracker", ltOnBoard,
                                                               ctOnBoardCamera, nullptr);
            // The tracker goes to index 2 where possible. With Monitoring and Recording listed it
            // is appended as the third entry; with the debug entry in front there are 3, so it is
            // inserted before Recording. It bypasses AddDetector because that can only append; the
            // check above has already ruled out a duplicate.
            if (m_detectors.size() < 3)
                m_detectors.push_back(tracker);
            else
                m_detectors.insert(m_detectors.begin() + 2, tracker);
        }
    }
    TQZBaseClientCamera::UpdateDetectors();
}

// Passes the client-side sharpening to the installed procedure. Without a shader, client settings
// or a procedure, nothing is called.
void TQZQuorvaneClientCamera::ApplyImageShader(TQZImageShader* shader) {
    IQZDataPtr settings = GetClientSettings();
    if (!shader || !settings) return;
    TQZClientCameraSharpenProc proc;
    {
        std::lock_guard guard(g_hooksLock);
        proc = g_sharpen;
    }
    if (!proc) return;
    const IQZDataPtr sharpen = FindQZData(*settings, "Sharpen");
    const bool enabled = sharpen && sharpen->GetBoolean("Enabled", false);
    // The procedure is called for disabled sharpening too, with false and the defaults 2.0 and
    // 0.1, so it learns of both states. Stored values are read only when sharpening is enabled.
    proc(shader, enabled, enabled ? sharpen->GetDouble("Power", 2.0) : 2.0,
         enabled ? sharpen->GetDouble("Threshold", 0.1) : 0.1);
}

void TQZQuorvaneClientCamera::SetVideoAdjustment(const IQZDataPtr& adjustment) {
    TQZBaseClientCamera::SetVideoAdjustment(adjustment);
    // An adjustment without "ClientSettings", or a nil one, clears the stored settings, just as
    // loading such a record does.
    const IQZDataPtr settings = adjustment ? FindQZData(*adjustment, "ClientSettings") : nullptr;
    std::lock_guard guard(m_fieldLock);
    m_clientSettings = settings ? DeepCopy(settings) : nullptr;
}

IQZDataPtr TQZQuorvaneClientCamera::GetClientSettings() {
    std::lock_guard guard(m_fieldLock);
    // A copy, so ApplyImageShader can read it without the lock while SetVideoAdjustment replaces
    // the original.
    return m_clientSettings ? DeepCopy(m_clientSettings) : nullptr;
}

TGUID TQZQuorvaneClientCamera::GetCurrentDetectorID() {
    std::lock_guard guard(m_fieldLock);
    return m_currentDetectorID;
}

void TQZQuorvaneClientCamera::SetCurrentDetectorID(const TGUID& detectorID) {
    std::lock_guard guard(m_fieldLock);
    m_currentDetectorID = detectorID;
}

IQZDataPtr TQZQuorvaneClientCamera::GetMotionDetector(const TGUID& detectorID) {
    try {
        const IQZDataPtr answer = CallCameraManager(
            "GetMotionDetector", [&](IQZData& request) { request.SetGUID("DetectorID", detectorID); });
        // Only the "Data" part of the answer is returned; nil covers a missing part as well as a
        // failed call.
        return answer ? FindQZData(*answer, "Data") : nullptr;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

void TQZQuorvaneClientCamera::SetMotionDetector(const TGUID& detectorID, const IQZDataPtr& data) {
    try {
        CallCameraManager("SetMotionDetector", [&](IQZData& request) {
            request.SetGUID("DetectorID", detectorID);
            request.SetQZData("Data", DeepCopy(data));
        });
        // The handler gets the same code whichever detector was set, so it cannot tell from the
        // code which one changed.
        SettingChanged(kQZDialogMotionMonitoring, data);
    } catch (const std::exception& e) {
        ShowError(e);
    }
}

void TQZQuorvaneClientCamera::SetFullVideoMode(bool enabled) {
    try {
        CallCameraManager("SetFullVideoMode",
                          [&](IQZData& request) { request.SetBoolean("Enabled", enabled); });
    } catch (const std::exception& e) {
        ShowError(e);
    }
}

// Meant for a direct request: a failure is shown through ShowError, and an empty calibration is
// returned as an empty tree.
IQZDataPtr TQZQuorvaneClientCamera::GetCalibration3D() {
    try {
        return CallCameraManager("GetCalibration3D");
    } catch (const std::exception& e) {
        ShowError(e);
        return nullptr;
    }
}

IQZDataPtr TQZQuorvaneClientCamera::FindCalibration3D() {
    try {
        const IQZDataPtr answer = CallCameraManager("GetCalibration3D");
        // The quiet counterpart of GetCalibration3D: an empty tree also becomes nil, so a result
        // that is not nil has content, and errors are only logged.
        return answer && answer->GetCount() > 0 ? answer : nullptr;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

IQZDataPtr TQZQuorvaneClientCamera::SetCalibration3D(const IQZDataPtr& calibration) {
    try {
        // The result is the server's answer, not the calibration passed in; nil when the call
        // fails.
        return CallCameraManager("SetCalibration3D", [&](IQZData& request) {
            request.SetQZData("Calibration", DeepCopy(calibration));
        });
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

IQZDataPtr TQZQuorvaneClientCamera::GetTrackerDescription() {
    try {
        return CallCameraManager("GetTrackerDescription");
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

// Returns the previous procedure so that it can be restored. An empty one switches client-side
// sharpening off.
TQZClientCameraSharpenProc SetClientCameraSharpenProc(TQZClientCameraSharpenProc proc) {
    std::lock_guard guard(g_hooksLock);
    return std::exchange(g_sharpen, std::move(proc));
}

// ---------------------------------------------------------------------------------------------------------

TQZBaseClientCameraPtr CreateClientCamera(const IQZDataPtr& record, const TGUID& siteID) {
    TQZCreateClientCameraProc proc;
    {
        std::lock_guard guard(g_hooksLock);
        proc = g_createCamera;
    }
    // An installed procedure decides alone, even for a nil record; the choice by device class
    // below is then not made.
    if (proc) return proc(record, siteID);
    const std::string deviceClass =
        record ? record->GetString("DeviceClass", kQZDefaultDeviceClass) : std::string(kQZDefaultDeviceClass);
    // Only the default device class gets the extended camera, and a nil record or one without the
    // key counts as that class. Any other name gets the base camera.
    if (deviceClass == kQZDefaultDeviceClass)
        return MakeClientCamera<TQZQuorvaneClientCamera>(record, siteID);
    return MakeClientCamera<TQZBaseClientCamera>(record, siteID);
}

TQZBaseClientDevicePtr CreateClientDevice(const TGUID& siteID, const IQZDataPtr& record) {
    TQZCreateClientDeviceProc proc;
    {
        std::lock_guard guard(g_hooksLock);
        proc = g_createDevice;
    }
    if (proc) return proc(siteID, record);
    // Unlike a camera, a device is not made without a record; an installed procedure has already
    // had its chance to do so.
    if (!record) return nullptr;
    return MakeClientDevice<TQZBaseClientDevice>(siteID, record);
}

// Returns the previous procedure, so a caller can wrap it or put it back; an empty one restores
// the choice by device class.
TQZCreateClientCameraProc SetCreateClientCameraProc(TQZCreateClientCameraProc proc) {
    std::lock_guard guard(g_hooksLock);
    return std::exchange(g_createCamera, std::move(proc));
}

TQZCreateClientDeviceProc SetCreateClientDeviceProc(TQZCreateClientDeviceProc proc) {
    std::lock_guard guard(g_hooksLock);
    return std::exchange(g_createDevice, std::move(proc));
}

IQZVideoMonitoringPtr ClientCameraVideoMonitoring() {
    std::function<IQZVideoMonitoringPtr()> source;
    {
        std::lock_guard guard(g_hooksLock);
        source = g_videoMonitoringSource;
    }
    // The source runs after the lock is released. If one is installed its answer is final: when it
    // returns nil, the global engine is not tried and CreateVideoStream throws.
    return source ? source() : GetVideoMonitoring();
}

TQZScopedClientCameraVideoMonitoringSource::TQZScopedClientCameraVideoMonitoringSource(
    std::function<IQZVideoMonitoringPtr()> source) {
    std::lock_guard guard(g_hooksLock);
    // Keeps the source that was in force so that the destructor can restore it.
    m_previous = std::exchange(g_videoMonitoringSource, std::move(source));
}

// Scopes must end in the reverse order of their start. If B is opened inside A, ending B brings
// back A's source and ending A the original one; in the other order B would reinstate A's source
// after A is gone.
TQZScopedClientCameraVideoMonitoringSource::~TQZScopedClientCameraVideoMonitoringSource() {
    std::lock_guard guard(g_hooksLock);
    g_videoMonitoringSource = std::move(m_previous);
}
