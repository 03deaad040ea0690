#include "sitecomponents/QZBaseClientCamera.h"

#include <algorithm>

#include "comm/QZConnectionManager.h"
#include "comm/QZPTZCommon.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZAlarmClasses.h"
#include "sitecomponents/QZClientVideoMonitoring.h"

namespace {

std::mutex g_hooksLock;
TQZCreateClientCameraProc g_createCamera;
TQZCreateClientDeviceProc g_createDevice;
std::function<IQZVideoMonitoringPtr()> g_videoMonitoringSource;

// A deep copy; an empty tree for nil.
IQZDataPtr DeepCopy(const IQZDataPtr& source) {
    IQZDataPtr copy = CreateQZData();
    if (source) copy->Assign(source);
    return copy;
}

// A nested tree of the record, or nil; never adds one.
IQZDataPtr Nested(IQZData& data, std::string_view name) { return FindNestedQZData(data, name); }

std::vector<std::string> ReadStrings(const IQZDataPtr& list) {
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
      Description(std::move(description)), LocationType(locationType), ClassType(classType), Data(std::move(data)) {}

// ---------------------------------------------------------------------------------------------------------

TQZBaseClientDevice::TQZBaseClientDevice(const TGUID& siteID) : SiteID(siteID) {}

void TQZBaseClientDevice::LoadFromQZData(IQZData& record) {
    DeviceID = record.GetGUID("DeviceID", GUID_NULL);
    ServerID = record.GetGUID("ServerID", GUID_NULL);
    CurrentServerID = record.GetGUID("CurrentServerID", GUID_NULL);
    DeviceClass = record.GetString("DeviceClass", kQZDefaultDeviceClass);
    Name = record.GetString("Name", "");
    Description = record.GetString("Description", "");
    MAC = Int64ToMACAddress(record.GetInt64("MAC", 0));
    const IQZDataPtr device = Nested(record, "Device");
    ProductName = device ? device->GetString("ProductName", "") : std::string();
    const IQZDataPtr external = Nested(record, "ExternalAddress");
    ExternalIP = external ? external->GetString("IP", "") : std::string();
}

// ---------------------------------------------------------------------------------------------------------

TQZBaseClientCamera::~TQZBaseClientCamera() = default;

void TQZBaseClientCamera::Create(const IQZDataPtr& record, const TGUID& siteID) {
    if (record) LoadFromQZData(*record);
    SetSiteID(siteID);
    InitDetectors();
}

void TQZBaseClientCamera::LoadFromQZData(IQZData& record) {
    std::lock_guard guard(m_fieldLock);
    m_enabled = record.GetBoolean("Enabled", true);
    m_siteID = record.GetGUID("SiteID", GUID_NULL);
    m_deviceID = record.GetGUID("DeviceID", GUID_NULL);
    m_cameraID = record.GetGUID("CameraID", GUID_NULL);
    m_serverID = record.GetGUID("ServerID", GUID_NULL);
    m_registeredServerID = record.GetGUID("RegisteredServerID", m_serverID);
    m_deviceClass = record.GetString("DeviceClass", kQZDefaultDeviceClass);
    m_description = record.GetString("Description", "");
    m_productName = record.GetString("ProductName", "");
    m_name = record.GetString("Name", "");
    m_productVersion = record.GetInteger("ProductVersion", 0);
    m_subDeviceIndex = record.GetInteger("SubDeviceIndex", 0);
    m_displayName = m_name;
    const IQZDataPtr config = Nested(record, "Config");
    m_subFeatures = config ? ReadStrings(Nested(*config, "SubFeatures")) : std::vector<std::string>{};
    m_plateRecognationEnabled = config && config->GetBoolean("PlateRecognationEnabled", false);
    m_privacyZones = config ? Nested(*config, "PrivacyZones") : nullptr;
}

IQZDataPtr TQZBaseClientCamera::GetContainers() {
    std::lock_guard guard(m_fieldLock);
    IQZDataPtr data = CreateQZData();
    data->SetQZData("Containers", DeepCopy(m_containers));
    return data;
}

void TQZBaseClientCamera::LoadContainersFromQZData(const IQZDataPtr& data) {
    IQZDataPtr containers = data ? FindNestedQZData(*data, "Containers") : nullptr;
    std::lock_guard guard(m_fieldLock);
    m_containers = DeepCopy(containers);
}

void TQZBaseClientCamera::AssignFromDevice(const TQZBaseClientDevicePtr& device) {
    if (!device) return;
    std::lock_guard guard(m_fieldLock);
    m_ipAddress = device->NetworkAddressIP;
    m_mac = device->MAC;
    m_productName = device->ProductName;
    m_deviceClass = device->DeviceClass;
    m_registeredServerID = device->ServerID;
    m_serverID = device->CurrentServerID;
    m_externalIP = device->ExternalIP;
}

void TQZBaseClientCamera::InitDetectors() { UpdateDetectors(); }

void TQZBaseClientCamera::UpdateDetectors() {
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

TQZCameraDetectorPtr TQZBaseClientCamera::GetDetector(int32_t index) {
    std::lock_guard guard(m_fieldLock);
    return index >= 0 && size_t(index) < m_detectors.size() ? m_detectors[size_t(index)] : nullptr;
}

TQZCameraDetectorPtr TQZBaseClientCamera::FindDetector(const TGUID& detectorID) {
    std::lock_guard guard(m_fieldLock);
    for (const auto& entry : m_detectors)
        if (entry->DetectorID == detectorID) return entry;
    return nullptr;
}

void TQZBaseClientCamera::AddDetector(const TQZCameraDetectorPtr& entry) {
    if (!entry) return;
    std::lock_guard guard(m_fieldLock);
    if (FindDetector(entry->DetectorID)) return;
    m_detectors.push_back(entry);
}

void TQZBaseClientCamera::RemoveDetector(const TGUID& detectorID) {
    std::lock_guard guard(m_fieldLock);
    std::erase_if(m_detectors, [&](const auto& entry) { return entry->DetectorID == detectorID; });
}

void TQZBaseClientCamera::ReinitDetectors() {
    {
        std::lock_guard guard(m_fieldLock);
        m_detectors.clear();
    }
    InitDetectors();
}

bool TQZBaseClientCamera::IsNeedTrackerInfo(const TGUID& detectorID) {
    const TQZCameraDetectorPtr entry = FindDetector(detectorID);
    if (!entry) return false;
    const std::string& kind = entry->DetectorClass;
    return kind == "AlarmDetectorTraffic" || kind == "AlarmDetectorTripwire" || kind == "AlarmDetectorPeopleCounter" ||
           kind == "AlarmDetectorObjectCounter";
}

// ---- client-side overlays ----

bool TQZBaseClientCamera::HasPrivacyZones() {
    std::lock_guard guard(m_fieldLock);
    if (!m_privacyZones) return false;
    const IQZDataPtr zones = FindNestedQZData(*m_privacyZones, "Zones");
    if (!zones) return false;
    for (int32_t i = 0; i < zones->GetCount(); ++i)
        if (zones->GetDataTypeByIndex(i) == dtQZData && zones->GetQZDataByIndex(i)->GetCount() > 0) return true;
    return false;
}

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
        zones = DeepCopy(FindNestedQZData(*m_privacyZones, "Zones"));
        cameraText = GUIDToName(m_cameraID);
    }
    // The rights are asked outside the field lock: the site's security manager may call the server.
    IQZDataPtr hidden = CreateQZData();
    for (int32_t i = 0; i < zones->GetCount(); ++i) {
        const std::string zoneName = zones->GetName(i);
        if (!site->HasRight("AllAccess/CameraMgr/AccessPrivacyZones/" + cameraText + "/" + zoneName))
            hidden->SetQZData(zoneName, zones->GetQZDataByIndex(i));
    }
    IQZDataPtr info = CreateQZData();
    info->SetString("Class", "AlarmDetectorPrivacyMask");
    info->SetNewQZData("Data")->SetQZData("Zones", hidden);
    infos.push_back({kQZPrivacyMaskDetectorID, info});
    return true;
}

void TQZBaseClientCamera::AddClientMotionInfos(const IQZVideoFramePtr& frame) {
    if (!frame) return;
    TQZClientMotionInfos infos;
    if (!GetClientMotionInfos(infos)) return;
    const TQZVideoFrameMotionInfos present = frame->GetMotionInfos();
    for (const TQZClientMotionInfo& info : infos)
        if (present.IndexOf(info.DetectorID) < 0) frame->AddMotionInfo(info.DetectorID, info.Data);
}

// ---- named live streams ----

TQZBaseClientCamera::TStreamEntry* TQZBaseClientCamera::FindStreamEntry(const std::string& name) {
    for (TStreamEntry& entry : m_streams)
        if (entry.Name == name) return &entry;
    return nullptr;
}

void TQZBaseClientCamera::CreateVideoStream(const std::string& name, const TQZVideoStreamOptions& options,
                                            const TQZOnImageReceive& onFrame) {
    {
        std::lock_guard guard(m_fieldLock);
        if (FindStreamEntry(name)) throw Exception("VideoStream already exist");
    }
    const IQZVideoMonitoringPtr engine = ClientCameraVideoMonitoring();
    if (!engine) throw EQZVideoMonitoringException("VideoMonitoring not available.");
    // Variant 0, priority 255, late frames delivered.
    IQZVideoStreamPtr stream = engine->SubscribeStream(GetSiteID(), GetCameraID(), options.CompressionRatio,
                                                       options.TargetWidth, options.TargetHeight, onFrame, 0, 255,
                                                       false);
    {
        std::lock_guard guard(m_fieldLock);
        if (!FindStreamEntry(name)) {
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

IQZVideoStreamPtr TQZBaseClientCamera::ExtractVideoStream(const std::string& name) {
    std::lock_guard guard(m_fieldLock);
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it)
        if (it->Name == name) {
            IQZVideoStreamPtr stream = it->Stream;
            m_streams.erase(it);
            return stream;
        }
    return nullptr;
}

std::vector<std::string> TQZBaseClientCamera::GetVideoStreamNames() {
    std::lock_guard guard(m_fieldLock);
    std::vector<std::string> names;
    for (const TStreamEntry& entry : m_streams) names.push_back(entry.Name);
    return names;
}

void TQZBaseClientCamera::UseDetector(const std::string& streamName, const TGUID& detectorID, bool on) {
    if (!FindVideoStream(streamName)) return;
    // The tracker information follows the detectors that draw on it.
    if (IsNeedTrackerInfo(detectorID)) UseDetector(streamName, kQZTrackerDetectorID, on);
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
                entry->UseCounts.emplace_back(detectorID, 1);
                changed = true;
            } else {
                ++count->second;
            }
        } else if (count != entry->UseCounts.end() && count->second >= 2) {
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

// ---------------------------------------------------------------------------------------------------------

TQZBaseClientCameraPtr CreateClientCamera(const IQZDataPtr& record, const TGUID& siteID) {
    TQZCreateClientCameraProc proc;
    {
        std::lock_guard guard(g_hooksLock);
        proc = g_createCamera;
    }
    if (proc) return proc(record, siteID);
    const std::string deviceClass = record ? record->GetString("DeviceClass", kQZDefaultDeviceClass)
                                           : std::string(kQZDefaultDeviceClass);
    if (deviceClass == kQZDefaultDeviceClass) return MakeClientCamera<TQZQuorvaneClientCamera>(record, siteID);
    return MakeClientCamera<TQZBaseClientCamera>(record, siteID);
}

TQZBaseClientDevicePtr CreateClientDevice(const TGUID& siteID, const IQZDataPtr& record) {
    TQZCreateClientDeviceProc proc;
    {
        std::lock_guard guard(g_hooksLock);
        proc = g_createDevice;
    }
    if (proc) return proc(siteID, record);
    if (!record) return nullptr;
    auto device = std::make_shared<TQZBaseClientDevice>(siteID);
    device->LoadFromQZData(*record);
    return device;
}

void SetCreateClientCameraProc(TQZCreateClientCameraProc proc) {
    std::lock_guard guard(g_hooksLock);
    g_createCamera = std::move(proc);
}

void SetCreateClientDeviceProc(TQZCreateClientDeviceProc proc) {
    std::lock_guard guard(g_hooksLock);
    g_createDevice = std::move(proc);
}

IQZVideoMonitoringPtr ClientCameraVideoMonitoring() {
    std::function<IQZVideoMonitoringPtr()> source;
    {
        std::lock_guard guard(g_hooksLock);
        source = g_videoMonitoringSource;
    }
    return source ? source() : GetVideoMonitoring();
}

void SetClientCameraVideoMonitoringSource(std::function<IQZVideoMonitoringPtr()> source) {
    std::lock_guard guard(g_hooksLock);
    g_videoMonitoringSource = std::move(source);
}
