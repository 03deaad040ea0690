#pragma once
// The camera manager: the site component of "CameraManager". It holds the site's cameras as settings-tree
// records in GUID order, reconciled in place on every reload (a camera the answer still lists keeps its
// identity), and gives every PTZ camera a fresh PTZ controller loaded with its current "PTZSettings".
//
// A camera record names the device it belongs to, the server that records it, the server that serves it
// (live video and PTZ commands go there), its picture size and its optional features.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZClasses.h"
#include "foundation/QZSortedList.h"
#include "sitecomponents/QZClientPTZController.h"
#include "sitecomponents/QZClientSiteComponent.h"

QZ_EXCEPTION_CLASS(EQZClientCameraManager, EQZClientSiteComponent)

// {C0BB6E3D-A2B7-4ABA-A8AC-9D4BD8DA5464}
inline constexpr TGUID IID_IQZCamera{
    0xC0BB6E3D, 0xA2B7, 0x4ABA, {0xA8, 0xAC, 0x9D, 0x4B, 0xD8, 0xDA, 0x54, 0x64}};

class IQZCamera : public virtual IQZPackedCustomQZDataObject {
  public:
    virtual TGUID GetCameraID() = 0;
    virtual TGUID GetDeviceID() = 0;
    virtual bool GetEnabled() = 0;
    virtual std::string GetName() = 0;
    virtual std::string GetDescription() = 0;
    virtual TGUID GetRegisteredServerID() = 0;
    virtual TGUID GetServerID() = 0;
    // Both read under one lock of the "Resolution" group.
    virtual void GetResolution(int32_t& width, int32_t& height) = 0;
    // True when a string of "SubFeatures" equals Name, both lower-cased.
    virtual bool HasSubFeature(const std::string& name) = 0;
    // The controller of the last CreatePTZController; nil before.
    virtual IQZClientPTZControllerPtr GetPTZController() = 0;
    // A new controller for (SiteID, ServerID, CameraID), loaded from "PTZSettings"; replaces the earlier one.
    virtual void CreatePTZController(const TGUID& siteID) = 0;
};
using IQZCameraPtr = std::shared_ptr<IQZCamera>;
using TQZCameraArray = std::vector<IQZCameraPtr>;

class TQZCamera : public TQZPackedCustomQZDataObject, public virtual IQZCamera {
  public:
    // The lock kind of the record as a whole (3 for cameras made from server data).
    explicit TQZCamera(uint8_t synchronType = 3);
    void CreateMembers() override;

    TGUID GetCameraID() override { return m_cameraID->GetValue(); }
    TGUID GetDeviceID() override { return m_deviceID->GetValue(); }
    bool GetEnabled() override { return m_enabled->GetValue(); }
    std::string GetName() override { return m_name->GetValue(); }
    std::string GetDescription() override { return m_description->GetValue(); }
    TGUID GetRegisteredServerID() override { return m_registeredServerID->GetValue(); }
    TGUID GetServerID() override { return m_serverID->GetValue(); }
    void GetResolution(int32_t& width, int32_t& height) override;
    bool HasSubFeature(const std::string& name) override;
    IQZClientPTZControllerPtr GetPTZController() override;
    void CreatePTZController(const TGUID& siteID) override;

  private:
    std::shared_ptr<TQZTSGUID> m_cameraID, m_deviceID, m_registeredServerID, m_serverID;
    std::shared_ptr<TQZTSBoolean> m_enabled;
    std::shared_ptr<TQZTSString> m_name, m_description;
    std::shared_ptr<TQZPackedQZDataObject> m_config, m_resolution;
    std::shared_ptr<TQZTSQZData> m_subFeatures, m_ptzSettings;
    // Read and written under the "Resolution" group's lock.
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::mutex m_ptzLock;
    IQZClientPTZControllerPtr m_ptzController;
};

// {5EF892D1-60E0-4B6E-903D-1807900CE8D4}
inline constexpr TGUID IID_IQZClientCameraManager{
    0x5EF892D1, 0x60E0, 0x4B6E, {0x90, 0x3D, 0x18, 0x07, 0x90, 0x0C, 0xE8, 0xD4}};

class TQZClientCameraManager : public TQZClientSiteComponent {
  public:
    explicit TQZClientCameraManager(IQZSiteConnectionPtr siteConnection);

    std::string GetComponentID() const override { return "CameraManager"; }
    // The inherited Refresh, then LoadCameras.
    void Refresh() override;
    // The inherited dump plus "Cameras": each camera's own dump under its braced CameraID.
    IQZDataPtr GetDebugInfo() override;

    // The camera, or nil.
    IQZCameraPtr FindCamera(const TGUID& cameraID);
    // In the list's GUID order.
    TQZCameraArray GetCameras();
    // EQZClientCameraManager "Invalid CameraID." when absent.
    IQZCameraPtr GetCamera(const TGUID& cameraID);
    // Empty when absent.
    std::string GetCameraName(const TGUID& cameraID);
    // "GetCameraList" (compressed): drops the cameras the answer lacks, reloads the listed ones in place and
    // adds the new ones, all under the list's lock; every PTZ camera gets a new controller. Errors pass on.
    void LoadCameras();

  private:
    std::shared_ptr<TQZSortedGUIDInterfaceList<IQZCamera>> m_cameras;
};

// The after-construction step of a camera made from server data: members created, then loaded with defaults.
IQZCameraPtr CreateCameraFromQZData(IQZData& data);

// Lower-cases a UTF-8 text code point by code point with the Unicode rules of the C.UTF-8 locale (whatever
// locale the process runs in); a byte that starts no valid sequence stays as it is.
std::string LowerCaseUTF8(const std::string& text);

// Puts "CameraManager" into the table of site component classes.
void RegisterClientCameraManagerClass();
