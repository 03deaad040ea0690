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
#include "comm/QZPTZCommon.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZScopedOverride.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZClientCameraPTZ.h"
#include "sitecomponents/QZClientPTZController.h"
#include "video/core/QZMotionInfo.h"
#include "video/core/QZVideoMonitoring.h"

class TQZImageShader; // the renderer's image shader (video/), only named here
class TQZBaseClientCamera;
class TQZQuorvaneClientCamera;

// The client-side privacy-mask overlay and the debug frame information of the live streams.
inline constexpr TGUID kQZFrameInfoDetectorID{
    0xF0D7B480, 0xDD3C, 0x4A2E, {0x9A, 0x8C, 0x64, 0x07, 0xFC, 0xB8, 0xCB, 0xA5}};
inline constexpr TGUID kQZLPRDetectorID{
    0x79B982C8, 0xE0F0, 0x4C54, {0xBA, 0xCE, 0x5F, 0xA2, 0xE0, 0x99, 0xD7, 0x5D}};
inline constexpr TGUID kQZMonitoringMotionDetectorID{
    0x26797F20, 0xDF5A, 0x4966, {0xBF, 0xF4, 0x7F, 0x4E, 0xC1, 0x84, 0x90, 0xE2}};
inline constexpr TGUID kQZRecordingMotionDetectorID{
    0xD920ADD3, 0x361D, 0x4F4B, {0x85, 0xDE, 0x2E, 0x18, 0xF9, 0x8A, 0x04, 0xC0}};

// The settings dialogs of a camera, by code (ShowSettingDialog); the settings pages keep the codes in their
// buttons.
inline constexpr uint8_t kQZDialogMotionMonitoring = 0;
inline constexpr uint8_t kQZDialogMotionRecording = 1;
inline constexpr uint8_t kQZDialogTracker = 2;
inline constexpr uint8_t kQZDialogVideoAdjustment = 3;
inline constexpr uint8_t kQZDialogCalibration = 4;
inline constexpr uint8_t kQZDialogPlateRecognition = 5;
inline constexpr uint8_t kQZDialogPTZPresets = 6;
inline constexpr uint8_t kQZDialogAutoPTZ = 7;
inline constexpr uint8_t kQZDialogPrivacyZones = 8;
inline constexpr uint8_t kQZDialogPlateList = 9;
inline constexpr uint8_t kQZDialogPlateGroups = 10;
inline constexpr uint8_t kQZDialogGuardTours = 11;

// Camera feature codes (SupportsFeature): camera profiles, automatic digital zoom, image adjustment in
// export.
inline constexpr uint8_t kQZCameraFeatureProfiles = 0;
inline constexpr uint8_t kQZCameraFeatureAutoZoom = 1;
inline constexpr uint8_t kQZCameraFeatureExportAdjustment = 2;

// The component calls of a camera wait this long (seconds).
inline constexpr int32_t kQZClientCameraCallTimeout = 300;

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

// The server's connection to a device, its discovery state and the device's own state (the device
// administration sets them from the status list).
enum TQZDeviceTCPStatus : uint8_t { dtsDisconnected, dtsConnecting, dtsConnected, dtsDisconnecting };
enum TQZDeviceUDPStatus : uint8_t { dusUnknown, dusOnline, dusOffline };
enum TQZDeviceStatus : uint8_t { dsOffline, dsInitializing, dsOnline };

// The texts of the states shown in the device list; empty for a value outside the enumeration.
std::string GetDeviceStatusTexts(TQZDeviceStatus status);
std::string GetDeviceUDPStatusTexts(TQZDeviceUDPStatus status);
std::string GetDeviceTCPStatusTexts(TQZDeviceTCPStatus status);

// A device's own network address as discovery reports it.
struct TQZDeviceNetworkAddress {
    bool Known = false;
    int32_t TCPPort = 0;
    std::string IP;
    std::string Subnet;
    std::string Gateway;
    int32_t AddressType = dnatUnknown; // TQZDeviceNetworkAddressType
};

// Device feature codes (HasFeature).
inline constexpr uint8_t kQZDeviceFeatureDHCP = 0;
inline constexpr uint8_t kQZDeviceFeatureStaticIP = 1;
inline constexpr uint8_t kQZDeviceFeatureTCPPort = 2;
inline constexpr uint8_t kQZDeviceFeatureFirmwareUpdate = 3;

// One sub-device (a camera, an input ...) of a device record's "SubDevices".
class TQZBaseClientSubDevice {
  public:
    explicit TQZBaseClientSubDevice(IQZData& record) { LoadFromQZData(record); }
    void LoadFromQZData(IQZData& record);

    bool Enabled = false;
    TGUID SubDeviceID;
    std::string Category;
    std::string ProductName;
    int32_t ProductVersion = 0;
};
using TQZBaseClientSubDevicePtr = std::shared_ptr<TQZBaseClientSubDevice>;

// The client's mirror of a server device record. Made in two steps (MakeClientDevice): the constructor
// sets the kind's defaults, Create loads the record, so the load sees the defaults of the whole object.
class TQZBaseClientDevice {
  public:
    explicit TQZBaseClientDevice(const TGUID& siteID);
    virtual ~TQZBaseClientDevice() = default;
    TQZBaseClientDevice(const TQZBaseClientDevice&) = delete;
    TQZBaseClientDevice& operator=(const TQZBaseClientDevice&) = delete;

    // Loads the record (sub-devices made afresh), then zeroes the state the device administration sets.
    virtual void Create(const IQZDataPtr& record);

    // The device list's column texts: 0 the state, 1 the product name, 2 the external address; empty for
    // other codes.
    virtual std::string GetColumnText(int32_t column);
    virtual bool HasFeature(uint8_t feature);
    // The full record.
    virtual IQZDataPtr SaveToQZData();
    // The change record the device administration sends to the server.
    virtual IQZDataPtr SaveChangesToQZData();
    // With recreate the sub-devices are made afresh; without it existing ones are reloaded in place and
    // extra record elements appended.
    virtual void LoadFromQZData(IQZData& record, bool recreate);

    TQZDeviceNetworkAddress GetNetworkAddress() const { return NetworkAddress; }
    void SetNetworkAddress(const TQZDeviceNetworkAddress& address) { NetworkAddress = address; }
    // "Online", "Connecting (Attempt 2)" ...
    std::string GetDisplayState();
    TQZBaseClientSubDevicePtr FindSubDevice(const TGUID& subDeviceID) const;

    TMACAddress MAC{};
    bool Locked = false;
    uint32_t AttemptCount = 0;
    int32_t ReconnectSeconds = 0;
    TQZDeviceTCPStatus TCPStatus = dtsDisconnected;
    TQZDeviceUDPStatus UDPStatus = dusUnknown;
    TQZDeviceStatus DeviceStatus = dsOffline;
    TQZDeviceNetworkAddress NetworkAddress;
    bool Enabled = false;
    TGUID DeviceID;
    TGUID SiteID;
    TGUID ServerID;
    bool Registered = false;
    TGUID ServerInfoServerID;
    std::string ServerIP;
    int32_t ServerTCPPort = 0;
    std::string ServerName;
    // In record order; keyed by SubDeviceID.
    std::vector<TQZBaseClientSubDevicePtr> SubDevices;
    std::string Name;
    std::string DeviceClass = kQZDefaultDeviceClass;
    std::string Description;
    std::string ProductName;
    TGUID CurrentServerID;
    int32_t ProductVersion = 0;
    bool ExternalEnabled = false;
    bool ExternalUseStaticIP = false;
    std::string ExternalIP;
    int32_t ExternalTCPPort = 0;

  protected:
    // {"Enabled"} per sub-device, in list order.
    void WriteSubDevices(IQZData& data) const;
    void WriteNetworkAddress(IQZData& data) const;
    void WriteExternalAddress(IQZData& data) const;
};
using TQZBaseClientDevicePtr = std::shared_ptr<TQZBaseClientDevice>;

// A device of class T (constructed with siteID and args), loaded from the record as the factories do.
template <class T, class... TArgs>
std::shared_ptr<T> MakeClientDevice(const TGUID& siteID, const IQZDataPtr& record, TArgs&&... args) {
    auto device = std::make_shared<T>(siteID, std::forward<TArgs>(args)...);
    device->Create(record);
    return device;
}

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

// A change saved through one of the camera's dialogs: the change code (0 motion detector, 3 video adjustment,
// 5 plate recognition, 6 PTZ presets, 7 auto PTZ, 8 privacy zones) and what was saved.
using TQZCameraSettingChanged = std::function<void(uint8_t code, const IQZDataPtr& data)>;

class TQZBaseClientCamera : public std::enable_shared_from_this<TQZBaseClientCamera> {
  public:
    TQZBaseClientCamera() = default;
    virtual ~TQZBaseClientCamera();
    TQZBaseClientCamera(const TQZBaseClientCamera&) = delete;
    TQZBaseClientCamera& operator=(const TQZBaseClientCamera&) = delete;

    // The after-construction step the factories run: makes the PTZ controller, loads the record, then takes
    // SiteID (the record's "SiteID" never wins), then builds the camera's own detector entries.
    virtual void Create(const IQZDataPtr& record, const TGUID& siteID);
    // Reloads the record (the object, its detector entries, streams and use counts stay).
    virtual void LoadFromQZData(IQZData& record);
    // The camera record; auto PTZ, guard tours and privacy zones are not written.
    virtual IQZDataPtr SaveToQZData();
    // A new tree {"Containers": a copy of the camera's Containers}.
    virtual IQZDataPtr GetContainers();
    // Copies the device's addresses, product name, class and servers; nothing for nil.
    virtual void AssignFromDevice(const TQZBaseClientDevicePtr& device);
    // Builds the camera's own detector entries; the base adds the licence-plate entry through
    // UpdateDetectors.
    virtual void InitDetectors();
    // Adds or removes the licence-plate entry by PlateRecognationEnabled.
    virtual void UpdateDetectors();
    // Counts the uses of a detector's overlay in the named stream: the first use switches the detector on in
    // the live video engine, the last release switches it off. Nothing when the stream does not exist.
    virtual void UseDetector(const std::string& streamName, const TGUID& detectorID, bool on);
    // UseDetector for every detector entry, in list order.
    void UseAllDetectors(const std::string& streamName, bool on);
    // The kind's client-side image processing; nothing in the base.
    virtual void ApplyImageShader(TQZImageShader* shader) { (void)shader; }
    // Camera feature codes (kQZCameraFeature...); none in the base.
    virtual bool SupportsFeature(uint8_t feature) {
        (void)feature;
        return false;
    }

    // ---- server calls ----
    // "SetPTZCommand" {CameraID, ClientID, Data} to the camera's current server; the answer only when its
    // "Result" is "Ok" (its "PTZSettings" and "AutoPTZ" then go to the PTZ controller), else nil. Failures
    // are logged and give nil.
    virtual void SendPTZCommand(const IQZDataPtr& command, int32_t timeout, IQZDataPtr& answer);
    // "GetVideoAdjustment"; nil (logged) on failure.
    virtual IQZDataPtr GetVideoAdjustment();
    // "SetVideoAdjustment", then OnSettingChanged (3); a failure is logged.
    virtual void SetVideoAdjustment(const IQZDataPtr& adjustment);
    // "GetPlateRecognation"; nil (logged) on failure.
    IQZDataPtr GetPlateRecognation();
    // "SetPlateRecognation", then OnSettingChanged (5); a failure is logged.
    void SetPlateRecognation(const IQZDataPtr& data);
    // "SetPrivacyZones": the answer becomes the zones, then OnSettingChanged (8); a failure is logged.
    void SetPrivacyZones(const IQZDataPtr& data);
    // "GetPTZGuardTour": the answer's "GuardTour" replaces the tours; a failure is logged.
    void GetPTZGuardTour();
    // "SetPTZGuardTour" with the tours; a failure is shown.
    void SetPTZGuardTour();
    // The PTZ command ptzStartGuardTour {"GuardTourName"}; a failure is shown.
    void StartPTZGuardTour(const std::string& tourName);

    // ---- settings dialogs ----
    // Codes the camera has a dialog for; the base: 5 to 11.
    virtual bool IsSettingDialogSupported(uint8_t code);
    // Opens the dialog of the code for a page of the host site connection; result is cleared first. The
    // dialogs are user interface: the base hands the call to the procedure the program installed
    // (SetClientCameraUIHooks), which knows each kind's dialogs.
    virtual void ShowSettingDialog(uint8_t code, const IQZSiteConnectionPtr& host, IQZDataPtr& result);
    void SetOnSettingChanged(TQZCameraSettingChanged handler);
    TQZCameraSettingChanged GetOnSettingChanged();
    // Calls OnSettingChanged when set.
    void SettingChanged(uint8_t code, const IQZDataPtr& data);

    TGUID GetCameraID();
    TGUID GetSiteID();
    void SetSiteID(const TGUID& siteID);
    TGUID GetDeviceID();
    TGUID GetServerID();
    TGUID GetRegisteredServerID();
    std::string GetName();
    void SetName(const std::string& name);
    std::string GetDisplayName();
    std::string GetDescription();
    void SetDescription(const std::string& description);
    std::string GetDeviceClass();
    std::string GetProductName();
    int32_t GetProductVersion();
    int32_t GetSubDeviceIndex();
    bool GetEnabled();
    std::string GetIPAddress();
    std::string GetExternalIP();
    TMACAddress GetMACAddress();
    bool HasSubFeature(const std::string& name);
    std::vector<std::string> GetSubFeatures();
    std::vector<int32_t> GetVideoFormats();
    double GetMinFov();
    double GetMaxFov();
    int32_t GetScaleDownWidth();
    int32_t GetScaleDownHeight();
    bool GetPlateRecognationEnabled();
    void SetPlateRecognationEnabled(bool enabled);
    // A copy of "Config"/"PrivacyZones" (nil without).
    IQZDataPtr GetPrivacyZones();
    // Shown upright over two stacked panes; no record key sets it.
    bool GetPortrait();
    void SetPortrait(bool portrait);
    // The camera administration's node data (not owned).
    void* GetTreeNodeData();
    void SetTreeNodeData(void* data);
    // The registry's group path ("North\Gate\", empty at the root).
    std::string GetGroupPath();
    void SetGroupPath(const std::string& path);

    IQZClientPTZControllerPtr GetPTZController();
    TQZClientPTZControllerPtr GetClientPTZController() { return m_ptzController; }
    // The tours (the object is the camera's; its own lock guards the list).
    TQZPTZGuardTour& GetGuardTour() { return m_guardTour; }

    // Containers := Data's "Containers" (a copy; an empty tree when Data has none).
    void LoadContainersFromQZData(const IQZDataPtr& data);
    // The named sub-record of Containers, made empty when missing.
    IQZDataPtr GetContainer(const std::string& name);
    void SetContainer(const std::string& name, const IQZDataPtr& data);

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
    // PrivacyMasksDetectorID. False when the camera's site is not connected.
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

    // Shows a failure through the program's hook (logged when there is none).
    static void ShowError(const std::exception& e);

    void Lock() { m_fieldLock.lock(); }
    void Unlock() { m_fieldLock.unlock(); }

  protected:
    // A component call to the site's "CameraManager" with {"CameraID"} plus what fill adds; raises.
    IQZDataPtr CallCameraManager(const std::string& procName,
                                 const std::function<void(IQZData& request)>& fill = nullptr);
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
    std::vector<int32_t> m_videoFormats;
    double m_minFov = 1.0;
    double m_maxFov = 1.0;
    int32_t m_scaleDownWidth = 0;
    int32_t m_scaleDownHeight = 0;
    bool m_portrait = false;
    void* m_treeNodeData = nullptr;
    bool m_plateRecognationEnabled = false;
    IQZDataPtr m_privacyZones;
    IQZDataPtr m_containers = CreateQZData();
    std::string m_groupPath;
    TQZCameraDetectorArray m_detectors;
    TQZClientPTZControllerPtr m_ptzController;
    TQZPTZGuardTour m_guardTour;
    TQZCameraSettingChanged m_onSettingChanged;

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

// The camera kind of the maker's own devices: server-side motion detectors for monitoring and recording, a
// tracker, a 3-D calibration, client-side sharpening (its "ClientSettings") and the full video adjustment.
class TQZQuorvaneClientCamera : public TQZBaseClientCamera {
  public:
    void LoadFromQZData(IQZData& record) override;
    IQZDataPtr SaveToQZData() override;
    // The debug frame information (when the client's debug option shows it) and the two motion entries,
    // then the base's.
    void InitDetectors() override;
    // The tracker entry: removed with "NoTracker", otherwise inserted at index 2 (appended below three
    // entries) when missing; then the base's.
    void UpdateDetectors() override;
    bool SupportsFeature(uint8_t feature) override { return feature <= kQZCameraFeatureExportAdjustment; }
    bool IsSettingDialogSupported(uint8_t code) override { return code <= kQZDialogGuardTours; }
    // Sharpening from "ClientSettings"/"Sharpen" {"Enabled" false, "Power" 2.0, "Threshold" 0.1}, through
    // the renderer's hook (SetClientCameraSharpenProc).
    void ApplyImageShader(TQZImageShader* shader) override;
    // The base's, then ClientSettings := the adjustment's "ClientSettings".
    void SetVideoAdjustment(const IQZDataPtr& adjustment) override;

    // A copy of the client-side settings (nil without).
    IQZDataPtr GetClientSettings();
    TGUID GetCurrentDetectorID();
    void SetCurrentDetectorID(const TGUID& detectorID);

    // "GetMotionDetector" {CameraID, DetectorID}: the answer's "Data" (the detector settings' stored form);
    // nil when the call fails (logged).
    IQZDataPtr GetMotionDetector(const TGUID& detectorID);
    // "SetMotionDetector" {CameraID, DetectorID, Data}, then OnSettingChanged (0); a failure is shown.
    void SetMotionDetector(const TGUID& detectorID, const IQZDataPtr& data);
    // "SetFullVideoMode" {CameraID, Enabled}; a failure is shown.
    void SetFullVideoMode(bool enabled);
    // "GetCalibration3D": the answer; nil and the failure shown.
    IQZDataPtr GetCalibration3D();
    // The same call for work that goes on without a calibration (an export): the stored calibration, nil when
    // the camera has none (an empty answer) or the call fails (logged, never shown).
    IQZDataPtr FindCalibration3D();
    // "SetCalibration3D" {CameraID, Calibration}: the answer; nil and the failure logged.
    IQZDataPtr SetCalibration3D(const IQZDataPtr& calibration);
    // "GetTrackerDescription": the answer; nil when the call fails (logged).
    IQZDataPtr GetTrackerDescription();

  private:
    IQZDataPtr m_clientSettings;
    TGUID m_currentDetectorID;
};

// The renderer's sharpening of a picture (installed with the renderer): with enabled, sets the sharpen
// parameters of the shader chain, adding the sharpen shader when the chain holds none; otherwise removes it.
// The setter returns the procedure it replaced.
using TQZClientCameraSharpenProc =
    std::function<void(TQZImageShader* shader, bool enabled, double power, double threshold)>;
TQZClientCameraSharpenProc SetClientCameraSharpenProc(TQZClientCameraSharpenProc proc);

// ---------------------------------------------------------------------------------------------------------
// User interface of the cameras

// What the cameras need of the user interface; the device kinds install it at start-up. Empty members:
// nothing is shown (the failure or the unsupported dialog is logged). The setter returns the hooks it
// replaced.
struct TQZClientCameraUIHooks {
    // Opens the settings dialog of the code for the camera (every kind; ShowSettingDialog's base).
    std::function<void(TQZBaseClientCamera& camera, uint8_t code, const IQZSiteConnectionPtr& host,
                       IQZDataPtr& result)>
        ShowSettingDialog;
    // Shows a failure to the user (the error box of the common dialogs).
    std::function<void(const std::exception& e)> ShowException;
};
TQZClientCameraUIHooks SetClientCameraUIHooks(TQZClientCameraUIHooks hooks);

// ---------------------------------------------------------------------------------------------------------
// Factories and the engine the cameras subscribe through

// A new camera of the kind named by the record's "DeviceClass", loaded from the record, of the given site.
TQZBaseClientCameraPtr CreateClientCamera(const IQZDataPtr& record, const TGUID& siteID);
// A new device of the record's "DeviceClass", or nil.
TQZBaseClientDevicePtr CreateClientDevice(const TGUID& siteID, const IQZDataPtr& record);

using TQZCreateClientCameraProc =
    std::function<TQZBaseClientCameraPtr(const IQZDataPtr& record, const TGUID& siteID)>;
using TQZCreateClientDeviceProc =
    std::function<TQZBaseClientDevicePtr(const TGUID& siteID, const IQZDataPtr& record)>;
// Replace the factories (an empty procedure puts the default back); each returns the factory it replaced.
TQZCreateClientCameraProc SetCreateClientCameraProc(TQZCreateClientCameraProc proc);
TQZCreateClientDeviceProc SetCreateClientDeviceProc(TQZCreateClientDeviceProc proc);

// A camera of class T made and loaded as the factories do.
template <class T> std::shared_ptr<T> MakeClientCamera(const IQZDataPtr& record, const TGUID& siteID) {
    auto camera = std::make_shared<T>();
    camera->Create(record, siteID);
    return camera;
}

// The live video engine the cameras and the registry use: the process-wide client engine unless a source
// is installed (tests); nil when there is none.
IQZVideoMonitoringPtr ClientCameraVideoMonitoring();
// A test's replacement held for the life of the object; the previous one comes back when it goes.
class TQZScopedClientCameraVideoMonitoringSource : TQZScopedOverride<std::function<IQZVideoMonitoringPtr()>> {
  public:
    explicit TQZScopedClientCameraVideoMonitoringSource(std::function<IQZVideoMonitoringPtr()> source);
    ~TQZScopedClientCameraVideoMonitoringSource();
};
