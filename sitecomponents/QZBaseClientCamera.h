#pragma once
// The client-side camera and device objects that the client camera registry holds per connected site: the
// base camera with its record fields, group path, "Containers", detector entries and named live streams
// (with per-stream use counts of detector overlays), the maker's camera kind, the base device, a detector
// entry, and the two factories that turn a server record into one of them.
//
// The device kinds and camera kinds with their settings live above this layer; they install their own
// factories at start-up (SetCreateClientCameraProc, SetCreateClientDeviceProc). Until they do, every camera
// is a base camera (or the maker's kind for "Quorvane") and every device a base device.
//
// Objects are shared (std::shared_ptr): a page that still holds a camera after the registry dropped it holds
// a valid object.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "comm/QZDeviceAddress.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "video/core/QZVideoMonitoring.h"

class TQZImageShader; // the renderer's image shader (video/), only named here

// The client-side privacy-mask overlay and the debug frame information of the live streams.
inline constexpr TGUID kQZPrivacyMaskDetectorID{
    0x260F0651, 0xF471, 0x4558, {0x95, 0x8D, 0x34, 0x9A, 0x9A, 0xCA, 0x28, 0x97}};
inline constexpr TGUID kQZFrameInfoDetectorID{
    0xF0D7B480, 0xDD3C, 0x4A2E, {0x9A, 0x8C, 0x64, 0x07, 0xFC, 0xB8, 0xCB, 0xA5}};
inline constexpr TGUID kQZTrackerDetectorID{
    0x9382B5E9, 0x7672, 0x4720, {0xA4, 0xC9, 0x27, 0xEC, 0xE8, 0x99, 0x2E, 0x27}};
inline constexpr TGUID kQZLPRDetectorID{0x79B982C8, 0xE0F0, 0x4C54, {0xBA, 0xCE, 0x5F, 0xA2, 0xE0, 0x99, 0xD7, 0x5D}};

inline constexpr const char* kQZDefaultDeviceClass = "Quorvane";

// ---------------------------------------------------------------------------------------------------------
// Detector entry

// One detector entry of a camera or of a site. Data is the alarm detector's record (nil for a camera's own
// entries).
class TQZCameraDetector {
  public:
    TQZCameraDetector(const TGUID& siteID, const TGUID& cameraID, const TGUID& detectorID, bool enabled,
                      std::string detectorClass, std::string displayName, std::string description,
                      TQZAlarmDetectorLocationType locationType, TQZAlarmDetectorClassType classType,
                      IQZDataPtr data);

    const TGUID SiteID;
    const TGUID CameraID;
    const TGUID DetectorID;
    const bool Enabled;
    const std::string DetectorClass;
    const std::string DisplayName;
    const std::string Description;
    const TQZAlarmDetectorLocationType LocationType;
    const TQZAlarmDetectorClassType ClassType;
    const IQZDataPtr Data;
};
using TQZCameraDetectorPtr = std::shared_ptr<TQZCameraDetector>;
using TQZCameraDetectorArray = std::vector<TQZCameraDetectorPtr>;

// A client-side overlay record added to live frames: {"Class", "Data"} under its detector ID.
struct TQZClientMotionInfo {
    TGUID DetectorID;
    IQZDataPtr Data;
};
using TQZClientMotionInfos = std::vector<TQZClientMotionInfo>;

// ---------------------------------------------------------------------------------------------------------
// Device

// The client's mirror of a server device record, as far as the cameras take values from it.
class TQZBaseClientDevice {
  public:
    explicit TQZBaseClientDevice(const TGUID& siteID);
    virtual ~TQZBaseClientDevice() = default;
    TQZBaseClientDevice(const TQZBaseClientDevice&) = delete;
    TQZBaseClientDevice& operator=(const TQZBaseClientDevice&) = delete;

    // Reads "DeviceID", "ServerID", "CurrentServerID", "DeviceClass" ("Quorvane"), "Name", "Description",
    // "MAC", "Device"/"ProductName", "ExternalAddress"/"IP".
    virtual void LoadFromQZData(IQZData& record);

    TGUID SiteID;
    TGUID DeviceID;
    TGUID ServerID;
    TGUID CurrentServerID;
    std::string Name;
    std::string Description;
    std::string DeviceClass = kQZDefaultDeviceClass;
    std::string ProductName;
    TMACAddress MAC{};
    std::string ExternalIP;
    // The device's own address as discovery reports it (the device administration fills it).
    std::string NetworkAddressIP;
};
using TQZBaseClientDevicePtr = std::shared_ptr<TQZBaseClientDevice>;

// ---------------------------------------------------------------------------------------------------------
// Camera

// A frame callback of a named live stream: the engine's handler (stream, frame, late).
using TQZOnImageReceive = TQZVideoFrameHandler;

// The four stream options callers pass through the registry to a camera's subscription. The engine takes a
// compression ratio (0: the engine's default) and a target size; the fourth is reserved and every caller
// passes 0.
struct TQZVideoStreamOptions {
    int32_t CompressionRatio = 0;
    int32_t TargetWidth = 0;
    int32_t TargetHeight = 0;
    int32_t Reserved = 0;
};

class TQZBaseClientCamera : public std::enable_shared_from_this<TQZBaseClientCamera> {
  public:
    TQZBaseClientCamera() = default;
    virtual ~TQZBaseClientCamera();
    TQZBaseClientCamera(const TQZBaseClientCamera&) = delete;
    TQZBaseClientCamera& operator=(const TQZBaseClientCamera&) = delete;

    // The after-construction step the factories run: loads the record, then takes SiteID (the record's
    // "SiteID" never wins), then builds the camera's own detector entries.
    virtual void Create(const IQZDataPtr& record, const TGUID& siteID);
    // Reloads the record (the object, its detector entries, streams and use counts stay).
    virtual void LoadFromQZData(IQZData& record);
    // A new tree {"Containers": a copy of the camera's Containers}.
    virtual IQZDataPtr GetContainers();
    // Copies the device's addresses, product name, class and servers; nothing for nil.
    virtual void AssignFromDevice(const TQZBaseClientDevicePtr& device);
    // Builds the camera's own detector entries; the base adds the licence-plate entry through UpdateDetectors.
    virtual void InitDetectors();
    // Adds or removes the licence-plate entry by PlateRecognationEnabled.
    virtual void UpdateDetectors();
    // Counts the uses of a detector's overlay in the named stream: the first use switches the detector on in
    // the live video engine, the last release switches it off. Nothing when the stream does not exist.
    virtual void UseDetector(const std::string& streamName, const TGUID& detectorID, bool on);
    // The kind's client-side image processing; nothing in the base.
    virtual void ApplyImageShader(TQZImageShader* shader) { (void)shader; }

    TGUID GetCameraID();
    TGUID GetSiteID();
    void SetSiteID(const TGUID& siteID);
    TGUID GetDeviceID();
    TGUID GetServerID();
    TGUID GetRegisteredServerID();
    std::string GetName();
    std::string GetDisplayName();
    std::string GetDescription();
    std::string GetDeviceClass();
    std::string GetProductName();
    bool GetEnabled();
    std::string GetIPAddress();
    std::string GetExternalIP();
    TMACAddress GetMACAddress();
    bool HasSubFeature(const std::string& name);
    bool GetPlateRecognationEnabled();
    // The registry's group path ("North\Gate\", empty at the root).
    std::string GetGroupPath();
    void SetGroupPath(const std::string& path);

    // Containers := Data's "Containers" (a copy; an empty tree when Data has none).
    void LoadContainersFromQZData(const IQZDataPtr& data);

    // Detector entries, in display order.
    int32_t GetDetectorCount();
    TQZCameraDetectorPtr GetDetector(int32_t index);
    TQZCameraDetectorPtr FindDetector(const TGUID& detectorID);
    // Ignored for nil or a detector ID already listed.
    void AddDetector(const TQZCameraDetectorPtr& entry);
    void RemoveDetector(const TGUID& detectorID);
    // Empties the entries and builds the camera's own again.
    void ReinitDetectors();
    // True for an entry of the ID whose class draws on the tracker information.
    bool IsNeedTrackerInfo(const TGUID& detectorID);

    // The client-side overlays of the camera: the privacy zones the user may not see through, under
    // kQZPrivacyMaskDetectorID. False when the camera's site is not connected.
    bool GetClientMotionInfos(TQZClientMotionInfos& infos);
    // Adds to the frame every client-side overlay whose detector ID the frame lacks.
    void AddClientMotionInfos(const IQZVideoFramePtr& frame);
    bool HasPrivacyZones();

    // Subscribes a live stream of the camera through the live video engine and keeps it under Name;
    // Exception "VideoStream already exist" for a name in use.
    void CreateVideoStream(const std::string& name, const TQZVideoStreamOptions& options,
                           const TQZOnImageReceive& onFrame);
    IQZVideoStreamPtr FindVideoStream(const std::string& name);
    // The stream, taken out of the list (its use counts go with it); nil when absent.
    IQZVideoStreamPtr ExtractVideoStream(const std::string& name);
    std::vector<std::string> GetVideoStreamNames();

    void Lock() { m_fieldLock.lock(); }
    void Unlock() { m_fieldLock.unlock(); }

  protected:
    std::recursive_mutex m_fieldLock;
    TGUID m_siteID;
    TGUID m_cameraID;
    TGUID m_deviceID;
    TGUID m_serverID;
    TGUID m_registeredServerID;
    bool m_enabled = true;
    std::string m_name;
    std::string m_displayName;
    std::string m_description;
    std::string m_deviceClass = kQZDefaultDeviceClass;
    std::string m_productName;
    int32_t m_productVersion = 0;
    int32_t m_subDeviceIndex = 0;
    std::string m_ipAddress;
    std::string m_externalIP;
    TMACAddress m_mac{};
    std::vector<std::string> m_subFeatures;
    bool m_plateRecognationEnabled = false;
    IQZDataPtr m_privacyZones;
    IQZDataPtr m_containers = CreateQZData();
    std::string m_groupPath;
    TQZCameraDetectorArray m_detectors;

  private:
    struct TStreamEntry {
        std::string Name;
        IQZVideoStreamPtr Stream;
        std::vector<std::pair<TGUID, int32_t>> UseCounts;
    };
    TStreamEntry* FindStreamEntry(const std::string& name);

    std::vector<TStreamEntry> m_streams; // under m_fieldLock
};
using TQZBaseClientCameraPtr = std::shared_ptr<TQZBaseClientCamera>;

// The camera kind of the maker's own devices.
class TQZQuorvaneClientCamera : public TQZBaseClientCamera {};

// ---------------------------------------------------------------------------------------------------------
// Factories and the engine the cameras subscribe through

// A new camera of the kind named by the record's "DeviceClass", loaded from the record, of the given site.
TQZBaseClientCameraPtr CreateClientCamera(const IQZDataPtr& record, const TGUID& siteID);
// A new device of the record's "DeviceClass", or nil.
TQZBaseClientDevicePtr CreateClientDevice(const TGUID& siteID, const IQZDataPtr& record);

using TQZCreateClientCameraProc = std::function<TQZBaseClientCameraPtr(const IQZDataPtr& record, const TGUID& siteID)>;
using TQZCreateClientDeviceProc = std::function<TQZBaseClientDevicePtr(const TGUID& siteID, const IQZDataPtr& record)>;
// Replace the factories (an empty procedure puts the default back).
void SetCreateClientCameraProc(TQZCreateClientCameraProc proc);
void SetCreateClientDeviceProc(TQZCreateClientDeviceProc proc);

// A camera of class T made and loaded as the factories do.
template <class T> std::shared_ptr<T> MakeClientCamera(const IQZDataPtr& record, const TGUID& siteID) {
    auto camera = std::make_shared<T>();
    camera->Create(record, siteID);
    return camera;
}

// The live video engine the cameras and the registry use: the process-wide client engine unless a source
// is installed (tests); nil when there is none.
IQZVideoMonitoringPtr ClientCameraVideoMonitoring();
void SetClientCameraVideoMonitoringSource(std::function<IQZVideoMonitoringPtr()> source);
