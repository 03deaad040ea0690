/*
 * Converts server records into client device objects and back, and picks the class that does so. A
 * factory looks the record's device class up in the kind table and builds the matching device or
 * camera, using the base class for a name the table lacks. The load methods run the base load
 * first and then read the fields of their kind. Saving yields a full record or a change record,
 * the latter flat or nested under "Changes" depending on the kind. The registration functions at
 * the end install both factories before the dialogs.
 */
#include "devices/QZClientDevices.h"

#include <mutex>

#include "comm/QZDeviceAddress.h"
#include "comm/QZPTZCommon.h"
#include "devices/QZBlockMotionDetectorForm.h"
#include "devices/QZCameraCalibratorForm.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientCameras.h"
#include "devices/QZConfigureAutoPTZForm.h"
#include "devices/QZConfigureLPRDlg.h"
#include "devices/QZConfigurePTZGuardTourForm.h"
#include "devices/QZConfigurePrivacyMasksForm.h"
#include "devices/QZConfigureTrackerDlg.h"
#include "devices/QZDynaColorMotionDetectorForm.h"
#include "devices/QZDynaColorVideoAdjustmentForm.h"
#include "devices/QZHikvisionSettingsForms.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZFormat.h"

namespace {

// The port the maker's devices listen on for the server.
constexpr int32_t kDeviceConfigPort = 53539;

IQZDataPtr Nested(IQZData& data, std::string_view name) {
    // The result can be null when the record has no such sub-record, so the caller tests it before
    // reading.
    return FindQZData(data, name);
}

// Flat change record: {"ExternalAddress" {...}, "DeviceID", "Name", "Description"}. The kinds whose server
// always connects to the given address (record B) write Enabled true and UseStaticIP false.
IQZDataPtr FlatChangeRecord(const TQZBaseClientDevice& device, bool alwaysExternal) {
    IQZDataPtr data = CreateQZData();
    const IQZDataPtr external = data->SetNewQZData("ExternalAddress");
    // With alwaysExternal set, both flags are constants and the device's own two fields are not
    // consulted. Without it, as for Bosch, the fields go out as they stand.
    external->SetBoolean("Enabled", alwaysExternal || device.ExternalEnabled);
    external->SetString("IP", device.ExternalIP);
    external->SetInteger("TCPPort", device.ExternalTCPPort);
    external->SetBoolean("UseStaticIP", !alwaysExternal && device.ExternalUseStaticIP);
    data->SetGUID("DeviceID", device.DeviceID);
    data->SetString("Name", device.Name);
    data->SetString("Description", device.Description);
    return data;
}

// The kinds reached only at their fixed address: the server always connects there, on the kind's port when
// the record gives none.
void UseFixedAddress(TQZBaseClientDevice& device, int32_t defaultPort) {
    device.ExternalEnabled = true;
    device.ExternalUseStaticIP = false;
    // Only 0 counts as "no port": a stored 8080 stays 8080, while 0 becomes the kind's default.
    // The callers therefore run this after the base load, and the filled-in port is what later
    // goes into the change record.
    if (device.ExternalTCPPort == 0) device.ExternalTCPPort = defaultPort;
}

// Uses the same two keys the load methods read, so a login survives a save and a reload. Full and
// change records share it and cannot drift apart.
void WriteLogin(IQZData& data, const std::string& password, const std::string& loginName) {
    data.SetString("Password", password);
    data.SetString("LoginName", loginName);
}

std::string HostAndPort(const TQZBaseClientDevice& device) {
    return Format("%s:%d", {device.ExternalIP, device.ExternalTCPPort});
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The maker's devices

std::string TQZQuorvaneClientDevice::GetColumnText(int32_t column) {
    // ProductVersion and FirmwareVersion are signed fields but are formatted as unsigned, so a
    // version with its top bit set does not turn negative.
    if (column == 1)
        return Format("%s rev. %s, firmware %s",
                      {ProductName, DeviceVersionToString(uint32_t(ProductVersion)),
                       DeviceVersionToDisplayString({uint32_t(FirmwareVersion), FirmwareBuild})});
    if (column == 2) {
        // Of the four flag combinations only "enabled and not static" shows the external address.
        // The other three show the network address, or "?" while that is not known.
        if (!ExternalEnabled || ExternalUseStaticIP)
            return NetworkAddress.Known ? Format("%s: %d", {NetworkAddress.IP, NetworkAddress.TCPPort}) : "?";
        return Format("%s: %d", {ExternalIP, ExternalTCPPort});
    }
    return TQZBaseClientDevice::GetColumnText(column);
}

bool TQZQuorvaneClientDevice::HasFeature(uint8_t feature) {
    // The feature number is unsigned, so this one bound accepts everything from 0 up to and
    // including the firmware update feature. A feature numbered above it is refused until the
    // bound is raised.
    return feature <= kQZDeviceFeatureFirmwareUpdate;
}

void TQZQuorvaneClientDevice::LoadFromQZData(IQZData& record, bool recreate) {
    TQZBaseClientDevice::LoadFromQZData(record, recreate);
    // Must follow the base load, or the port would be tested before the record had its say.
    if (ExternalTCPPort == 0) ExternalTCPPort = kDeviceConfigPort;
    const IQZDataPtr device = Nested(record, "Device");
    // A record without "Device" resets the firmware fields to 0 and empty; values from an earlier
    // load are not kept.
    FirmwareVersion = device ? device->GetInteger("FirmwareVersion", 0) : 0;
    FirmwareBuild = device ? device->GetString("FirmwareBuild", "") : std::string();
    // The current password is the default here, so a record that omits it leaves the known one in
    // place. The other kinds fall back to an empty password instead.
    Password = record.GetString("Password", Password);
}

IQZDataPtr TQZQuorvaneClientDevice::SaveToQZData() {
    IQZDataPtr data = TQZBaseClientDevice::SaveToQZData();
    // The firmware fields go into the "Device" sub-record because LoadFromQZData looks for them
    // there; the password stays at the top level.
    const IQZDataPtr device = data->SetNewQZData("Device");
    device->SetString("FirmwareBuild", FirmwareBuild);
    device->SetInteger("FirmwareVersion", FirmwareVersion);
    data->SetString("Password", Password);
    return data;
}

IQZDataPtr TQZQuorvaneClientDevice::SaveChangesToQZData() {
    IQZDataPtr data = TQZBaseClientDevice::SaveChangesToQZData();
    // This kind keeps the base class's change record, so the password has to go inside its
    // "Changes" sub-record and not beside it. The base record must already contain that
    // sub-record.
    data->GetQZData("Changes")->SetString("Password", Password);
    return data;
}

// ---------------------------------------------------------------------------------------------------------
// Kinds with fields of their own

IQZDataPtr TQZKindFieldsClientDevice::SaveToQZData() {
    IQZDataPtr data = TQZBaseClientDevice::SaveToQZData();
    // The virtual call lets a subclass add its fields without overriding either save method.
    // Whatever it writes appears under the same keys in both records.
    WriteKindFields(*data);
    return data;
}

IQZDataPtr TQZKindFieldsClientDevice::SaveChangesToQZData() {
    // Passing true fits only kinds that are reached at a fixed address. A new subclass should call
    // UseFixedAddress in its load, as the existing ones do, so that its fields agree with the
    // flags sent here.
    IQZDataPtr data = FlatChangeRecord(*this, true);
    WriteKindFields(*data);
    return data;
}

// ---------------------------------------------------------------------------------------------------------
// Bosch

void TQZBoschClientDevice::LoadFromQZData(IQZData& record, bool recreate) {
    // UseFixedAddress is not called for this kind: its external address can be switched off or
    // static, and the flags the base loaded are kept.
    TQZBaseClientDevice::LoadFromQZData(record, recreate);
    Password = record.GetString("Password", "");
    LoginName = record.GetString("LoginName", "");
}

IQZDataPtr TQZBoschClientDevice::SaveToQZData() {
    IQZDataPtr data = TQZBaseClientDevice::SaveToQZData();
    WriteLogin(*data, Password, LoginName);
    return data;
}

IQZDataPtr TQZBoschClientDevice::SaveChangesToQZData() {
    // False sends the device's real ExternalEnabled and ExternalUseStaticIP, which this kind,
    // unlike those with a fixed address, can change.
    IQZDataPtr data = FlatChangeRecord(*this, false);
    WriteLogin(*data, Password, LoginName);
    return data;
}

// ---------------------------------------------------------------------------------------------------------
// HTTP/RTSP devices (Axis, DynaColor, Varnex)

void TQZBaseHttpRtspClientDevice::LoadFromQZData(IQZData& record, bool recreate) {
    TQZBaseClientDevice::LoadFromQZData(record, recreate);
    // Port 80 is the HTTP default; the RTSP port is a separate field with its own default of 554.
    UseFixedAddress(*this, 80);
    LoginName = record.GetString("LoginName", "");
    Password = record.GetString("Password", "");
    RTSPPort = record.GetInteger("RTSPPort", 554);
    // For a kind without the choice, the record's value is ignored and the member keeps its
    // initial true. WriteKindFields tests the same flag, so the key is neither read nor written.
    if (!NoRTPOverRTSP) RTPOverRTSP = record.GetBoolean("RTPOverRTSP", true);
}

void TQZBaseHttpRtspClientDevice::WriteKindFields(IQZData& data) const {
    WriteLogin(data, Password, LoginName);
    data.SetInteger("RTSPPort", RTSPPort);
    if (!NoRTPOverRTSP) data.SetBoolean("RTPOverRTSP", RTPOverRTSP);
}

// ---------------------------------------------------------------------------------------------------------
// Varnex2

std::string TQZVarnex2ClientDevice::GetColumnText(int32_t column) {
    // The external address is shown without looking at the flags, because loading always sets this
    // kind to its fixed address.
    return column == 2 ? HostAndPort(*this) : TQZBaseClientDevice::GetColumnText(column);
}

void TQZVarnex2ClientDevice::LoadFromQZData(IQZData& record, bool recreate) {
    TQZBaseClientDevice::LoadFromQZData(record, recreate);
    // The device port falls back to 5000 when the record gives 0.
    UseFixedAddress(*this, 5000);
    LoginName = record.GetString("LoginName", "");
    Password = record.GetString("Password", "");
    UseTCP = record.GetBoolean("UseTCP", true);
}

void TQZVarnex2ClientDevice::WriteKindFields(IQZData& data) const {
    WriteLogin(data, Password, LoginName);
    data.SetBoolean("UseTCP", UseTCP);
}

// ---------------------------------------------------------------------------------------------------------
// HIKvision

std::string TQZHikvisionClientDevice::GetColumnText(int32_t column) {
    return column == 2 ? HostAndPort(*this) : TQZBaseClientDevice::GetColumnText(column);
}

void TQZHikvisionClientDevice::LoadFromQZData(IQZData& record, bool recreate) {
    TQZBaseClientDevice::LoadFromQZData(record, recreate);
    // The fallback of 8000 is for the device connection; HTTP has its own port field, with 80 as
    // default.
    UseFixedAddress(*this, 8000);
    LoginName = record.GetString("LoginName", "");
    Password = record.GetString("Password", "");
    HTTPPort = record.GetInteger("HTTPPort", 80);
    // Defaults to false, whereas the HTTP/RTSP kinds default to true, so a record without the key
    // means different things for the two families.
    RTPOverRTSP = record.GetBoolean("RTPOverRTSP", false);
}

void TQZHikvisionClientDevice::WriteKindFields(IQZData& data) const {
    WriteLogin(data, Password, LoginName);
    data.SetInteger("HTTPPort", HTTPPort);
    data.SetBoolean("RTPOverRTSP", RTPOverRTSP);
}

// ---------------------------------------------------------------------------------------------------------
// ZPWN4 capture card channels

void TQZZpwn4ClientDevice::LoadFromQZData(IQZData& record, bool recreate) {
    TQZBaseClientDevice::LoadFromQZData(record, recreate);
    ChannelIndex = record.GetInteger("ChannelIndex", 0);
    // Turns the zero-based index into one-based card and channel numbers. Index 6 gives card 6 / 4
    // + 1 = 2 and channel 6 % 4 + 1 = 3. It runs after the base load so that this text is the
    // product name that stays.
    ProductName = Format("ZPWN4 Capture Card %d Channel %d", {ChannelIndex / 4 + 1, ChannelIndex % 4 + 1});
}

IQZDataPtr TQZZpwn4ClientDevice::SaveChangesToQZData() {
    // Built by hand and not with FlatChangeRecord, because a capture card channel has no external
    // address to send. ChannelIndex is left out too, so only name and description can be changed
    // this way.
    IQZDataPtr data = CreateQZData();
    data->SetGUID("DeviceID", DeviceID);
    data->SetString("Name", Name);
    data->SetString("Description", Description);
    return data;
}

// ---------------------------------------------------------------------------------------------------------
// Multicast UDP streams

std::string TQZMulticastUDPStreamClientDevice::GetColumnText(int32_t column) {
    return column == 2 ? Format("udp://%s:%d", {MulticastIP, Port})
                       : TQZBaseClientDevice::GetColumnText(column);
}

void TQZMulticastUDPStreamClientDevice::LoadFromQZData(IQZData& record, bool recreate) {
    TQZBaseClientDevice::LoadFromQZData(record, recreate);
    MulticastIP = record.GetString("MulticastIP", "");
    Port = record.GetInteger("Port", 0);
    StreamFormat = record.GetString("StreamFormat", "");
    // Set after the base load, so the fixed text replaces any product name from the record.
    ProductName = "Multicast UDP stream";
}

IQZDataPtr TQZMulticastUDPStreamClientDevice::SaveToQZData() {
    IQZDataPtr data = TQZBaseClientDevice::SaveToQZData();
    data->SetString("MulticastIP", MulticastIP);
    data->SetInteger("Port", Port);
    data->SetString("StreamFormat", StreamFormat);
    return data;
}

IQZDataPtr TQZMulticastUDPStreamClientDevice::SaveChangesToQZData() {
    // The multicast address, port and format take the place of the "ExternalAddress" block other
    // flat change records carry.
    IQZDataPtr data = CreateQZData();
    data->SetGUID("DeviceID", DeviceID);
    data->SetString("Name", Name);
    data->SetString("Description", Description);
    data->SetString("MulticastIP", MulticastIP);
    data->SetInteger("Port", Port);
    data->SetString("StreamFormat", StreamFormat);
    return data;
}

// ---------------------------------------------------------------------------------------------------------
// Kind table and factories

TQZDeviceKind DeviceKindOf(const std::string& deviceClass) {
    // The whole name is compared, so "Varnex" does not catch "Varnex2" and the order of the rows
    // does not matter while the names are unique. A name such as "axis" matches no row and gives
    // dkOther.
    static const std::pair<const char*, TQZDeviceKind> kTable[] = {
        {"Quorvane", dkQuorvane},   {"Bosch", dkBosch},     {"Axis", dkAxis},
        {"Varnex", dkVarnex},       {"Varnex2", dkVarnex2}, {"HIKvision", dkHikvision},
        {"DynaColor", dkDynaColor}, {"ZPWN4", dkZpwn4},     {"MulticastUDPStream", dkMulticastUDPStream},
    };
    for (const auto& [name, kind] : kTable)
        if (deviceClass == name) return kind;
    return dkOther;
}

std::string DeviceClassOfRecord(const IQZDataPtr& record) {
    // A null record and a record without the key both give the default class. A name that is
    // present but unknown is returned as it is and ends up as dkOther, not as the default.
    return record ? record->GetString("DeviceClass", kQZDefaultDeviceClass)
                  : std::string(kQZDefaultDeviceClass);
}

TQZBaseClientDevicePtr CreateKindClientDevice(const TGUID& siteID, const IQZDataPtr& record) {
    // The switch has no default label, so a compiler that warns about unhandled enum values can
    // point here when a kind is added. The camera factory needs the same new case.
    switch (DeviceKindOf(DeviceClassOfRecord(record))) {
    case dkQuorvane:
        return MakeClientDevice<TQZQuorvaneClientDevice>(siteID, record);
    case dkBosch:
        return MakeClientDevice<TQZBoschClientDevice>(siteID, record);
    case dkAxis:
        return MakeClientDevice<TQZAxisClientDevice>(siteID, record);
    case dkVarnex:
        // This kind has no class of its own: true sets NoRTPOverRTSP, which is its one difference
        // from Axis and DynaColor.
        return MakeClientDevice<TQZBaseHttpRtspClientDevice>(siteID, record, true);
    case dkVarnex2:
        return MakeClientDevice<TQZVarnex2ClientDevice>(siteID, record);
    case dkHikvision:
        return MakeClientDevice<TQZHikvisionClientDevice>(siteID, record);
    case dkDynaColor:
        return MakeClientDevice<TQZDynaColorClientDevice>(siteID, record);
    case dkZpwn4:
        return MakeClientDevice<TQZZpwn4ClientDevice>(siteID, record);
    case dkMulticastUDPStream:
        return MakeClientDevice<TQZMulticastUDPStreamClientDevice>(siteID, record);
    case dkOther:
        break;
    }
    return MakeClientDevice<TQZBaseClientDevice>(siteID, record);
}

TQZBaseClientCameraPtr CreateKindClientCamera(const IQZDataPtr& record, const TGUID& siteID) {
    switch (DeviceKindOf(DeviceClassOfRecord(record))) {
    case dkQuorvane:
        return MakeClientCamera<TQZQuorvaneClientCamera>(record, siteID);
    case dkBosch:
        return MakeClientCamera<TQZBoschClientCamera>(record, siteID);
    case dkAxis:
        return MakeClientCamera<TQZAxisClientCamera>(record, siteID);
    case dkVarnex2:
        return MakeClientCamera<TQZVarnex2ClientCamera>(record, siteID);
    case dkHikvision:
        return MakeClientCamera<TQZHikvisionClientCamera>(record, siteID);
    case dkDynaColor:
        return MakeClientCamera<TQZDynaColorClientCamera>(record, siteID);
    case dkZpwn4:
        return MakeClientCamera<TQZZpwn4ClientCamera>(record, siteID);
    // These kinds have no camera class of their own and share the base camera with unknown names,
    // although Varnex and multicast streams do get their own treatment in the device factory.
    case dkVarnex:
    case dkMulticastUDPStream:
    case dkOther:
        break;
    }
    return MakeClientCamera<TQZBaseClientCamera>(record, siteID);
}

bool CheckFeatureInDeviceArray(const std::vector<TQZBaseClientDevicePtr>& devices, uint8_t feature) {
    // Null entries are skipped, and the search stops at the first device that offers the feature.
    for (const auto& device : devices)
        if (device && device->HasFeature(feature)) return true;
    return false;
}

void RaiseQuorvaneCameraRequired(const std::string& source) {
    throw Exception(Format("Quorvane camera required. (Source: %s)", {source}));
}

void RaiseUnknownDeviceClass(const std::string& deviceClass, const std::string& source) {
    throw Exception(Format("Unknown camera class (%s). (Source: %s)", {deviceClass, source}));
}

// A second spelling of the same function; forwarding keeps the exception text identical for both.
void RaiseUnknowDeviceClass(const std::string& deviceClass, const std::string& source) {
    RaiseUnknownDeviceClass(deviceClass, source);
}

namespace {

// The dialogs of the kinds, each filed in the dialog table under its entry.
void RegisterKindDialogs() {
    RegisterPTZDialogs();
    RegisterDynaColorVideoAdjustmentDialog();
    RegisterHikvisionSettingsDialogs();
    RegisterVendorMotionDetectionDialogs();
    RegisterBlockMotionDetectorDialog();
    RegisterPrivacyZonesDialog();
    RegisterCameraCalibratorDialog();
    RegisterConfigureTrackerDialog();
    RegisterConfigureLPRDialog();
    RegisterConfigureAutoPTZDialog();
}

} // namespace

void RegisterClientDeviceKinds() {
    SetCreateClientDeviceProc(CreateKindClientDevice);
    SetCreateClientCameraProc(CreateKindClientCamera);
    // The value returned here is dropped, so this path cannot be undone. InstallClientDeviceKinds
    // keeps it for that purpose.
    InstallCameraDialogs();
    RegisterKindDialogs();
}

TQZUndoProc InstallClientDeviceKinds() {
    TQZUndoList undo;
    // The whole dialog table as it is now comes back.
    for (int32_t dialog = 0; dialog < cdCount; ++dialog)
        undo.KeepAt(&GetCameraDialogEntry, &SetCameraDialogEntry, TQZCameraDialog(dialog));
    // Set installs the new factory and keeps the former one for the undo.
    undo.Set(&SetCreateClientDeviceProc, TQZCreateClientDeviceProc(CreateKindClientDevice));
    undo.Set(&SetCreateClientCameraProc, TQZCreateClientCameraProc(CreateKindClientCamera));
    undo.Add(InstallCameraDialogs());
    RegisterKindDialogs();
    // Hands the collected steps to the caller, who runs the returned procedure to restore the
    // former state.
    return undo.Release();
}
