#pragma once
// The device kinds: each device class name a server record carries ("DeviceClass") has its own client
// device class, device settings page, camera class and camera settings page. The four factories pick them
// from the kind table; RegisterClientDeviceKinds installs the device and camera factories and the cameras'
// user interface into the camera registry's layer at start-up.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZUndo.h"
#include "sitecomponents/QZBaseClientCamera.h"

// The record's "Password" of the maker's devices is a digest, kept as the record gives it.
class TQZQuorvaneClientDevice : public TQZBaseClientDevice {
  public:
    using TQZBaseClientDevice::TQZBaseClientDevice;
    std::string GetColumnText(int32_t column) override;
    bool HasFeature(uint8_t feature) override;
    IQZDataPtr SaveToQZData() override;
    IQZDataPtr SaveChangesToQZData() override;
    void LoadFromQZData(IQZData& record, bool recreate) override;

    int32_t FirmwareVersion = 0;
    std::string FirmwareBuild;
    std::string Password;
};

class TQZBoschClientDevice : public TQZBaseClientDevice {
  public:
    using TQZBaseClientDevice::TQZBaseClientDevice;
    IQZDataPtr SaveToQZData() override;
    IQZDataPtr SaveChangesToQZData() override;
    void LoadFromQZData(IQZData& record, bool recreate) override;

    std::string Password;
    std::string LoginName;
};

// A kind whose record is the base's plus fields of its own, written alike into the full record and into
// the (flat) change record.
class TQZKindFieldsClientDevice : public TQZBaseClientDevice {
  public:
    using TQZBaseClientDevice::TQZBaseClientDevice;
    IQZDataPtr SaveToQZData() override;
    IQZDataPtr SaveChangesToQZData() override;

  protected:
    virtual void WriteKindFields(IQZData& data) const = 0;
};

// A device reached by HTTP and RTSP; NoRTPOverRTSP (the "Varnex" kind) leaves the RTP-over-RTSP choice out
// of loading and saving.
class TQZBaseHttpRtspClientDevice : public TQZKindFieldsClientDevice {
  public:
    TQZBaseHttpRtspClientDevice(const TGUID& siteID, bool noRTPOverRTSP)
        : TQZKindFieldsClientDevice(siteID), NoRTPOverRTSP(noRTPOverRTSP) {}
    void LoadFromQZData(IQZData& record, bool recreate) override;

    std::string LoginName;
    std::string Password;
    int32_t RTSPPort = 554;
    bool RTPOverRTSP = true;
    const bool NoRTPOverRTSP;

  protected:
    void WriteKindFields(IQZData& data) const override;
};

class TQZAxisClientDevice : public TQZBaseHttpRtspClientDevice {
  public:
    explicit TQZAxisClientDevice(const TGUID& siteID) : TQZBaseHttpRtspClientDevice(siteID, false) {}
};

class TQZDynaColorClientDevice : public TQZBaseHttpRtspClientDevice {
  public:
    explicit TQZDynaColorClientDevice(const TGUID& siteID) : TQZBaseHttpRtspClientDevice(siteID, false) {}
};

class TQZVarnex2ClientDevice : public TQZKindFieldsClientDevice {
  public:
    using TQZKindFieldsClientDevice::TQZKindFieldsClientDevice;
    std::string GetColumnText(int32_t column) override;
    void LoadFromQZData(IQZData& record, bool recreate) override;

    std::string LoginName;
    std::string Password;
    bool UseTCP = true;

  protected:
    void WriteKindFields(IQZData& data) const override;
};

class TQZHikvisionClientDevice : public TQZKindFieldsClientDevice {
  public:
    using TQZKindFieldsClientDevice::TQZKindFieldsClientDevice;
    std::string GetColumnText(int32_t column) override;
    void LoadFromQZData(IQZData& record, bool recreate) override;

    std::string LoginName;
    std::string Password;
    int32_t HTTPPort = 80;
    bool RTPOverRTSP = false;

  protected:
    void WriteKindFields(IQZData& data) const override;
};

// One channel of a ZPWN4 capture card (four channels a card).
class TQZZpwn4ClientDevice : public TQZBaseClientDevice {
  public:
    using TQZBaseClientDevice::TQZBaseClientDevice;
    IQZDataPtr SaveChangesToQZData() override;
    void LoadFromQZData(IQZData& record, bool recreate) override;

    int32_t ChannelIndex = 0;
};

class TQZMulticastUDPStreamClientDevice : public TQZBaseClientDevice {
  public:
    using TQZBaseClientDevice::TQZBaseClientDevice;
    std::string GetColumnText(int32_t column) override;
    IQZDataPtr SaveToQZData() override;
    IQZDataPtr SaveChangesToQZData() override;
    void LoadFromQZData(IQZData& record, bool recreate) override;

    std::string MulticastIP;
    int32_t Port = 0;
    std::string StreamFormat;
};

// ---------------------------------------------------------------------------------------------------------
// The kind table

// The kinds in table order; a device class name is compared exactly (case-sensitive), the first match wins.
enum TQZDeviceKind : int32_t {
    dkQuorvane,
    dkBosch,
    dkAxis,
    dkVarnex,
    dkVarnex2,
    dkHikvision,
    dkDynaColor,
    dkZpwn4,
    dkMulticastUDPStream,
    dkOther,
};
TQZDeviceKind DeviceKindOf(const std::string& deviceClass);
// The record's "DeviceClass", "Quorvane" when it has none.
std::string DeviceClassOfRecord(const IQZDataPtr& record);

// A new device of the class the record's "DeviceClass" selects, of the site.
TQZBaseClientDevicePtr CreateKindClientDevice(const TGUID& siteID, const IQZDataPtr& record);
// A new camera of the class the record's "DeviceClass" selects, of the site.
TQZBaseClientCameraPtr CreateKindClientCamera(const IQZDataPtr& record, const TGUID& siteID);

// True when any device of the array offers the feature (false for an empty array).
bool CheckFeatureInDeviceArray(const std::vector<TQZBaseClientDevicePtr>& devices, uint8_t feature);

// Raise a plain Exception: "Quorvane camera required. (Source: %s)" and "Unknown camera class (%s).
// (Source: %s)".
[[noreturn]] void RaiseQuorvaneCameraRequired(const std::string& source);
[[noreturn]] void RaiseUnknownDeviceClass(const std::string& deviceClass, const std::string& source);
[[noreturn]] void RaiseUnknowDeviceClass(const std::string& deviceClass, const std::string& source);

// Start-up: the camera registry makes its devices and cameras through the kind factories, and the cameras
// open their settings dialogs through this folder. Safe to call more than once.
void RegisterClientDeviceKinds();
// The program's device kinds (its "devices" module): RegisterClientDeviceKinds and the auto PTZ hint kept in
// the process's local settings store. The returned procedure puts back every value they replaced: the
// factories, the cameras' hooks and sharpening, the whole dialog table and the hint's procedures.
TQZUndoProc InstallClientDeviceKinds();
