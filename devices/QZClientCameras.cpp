/*
 * Implements the Bosch, Axis, HIKvision, DynaColor and ZPWN4 camera kinds: what they store beyond
 * the base camera, which setting codes they report and which dialogs they open. Where a kind has
 * settings of its own, LoadFromQZData moves them from the record into members guarded by
 * m_fieldLock, locked accessors serve them, and SaveToQZData writes them back; each such override
 * runs the base class first. AssignFromDevice takes over the address of the device it is given.
 * The HIKvision and DynaColor kinds also send named commands through the site connection; those
 * calls let errors pass to the caller, while the kinds' own dialogs are run with errors caught and
 * shown.
 */
#include "devices/QZClientCameras.h"

#include "devices/QZBoschConfigDialog.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientDevices.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "uikit/QZDialogs.h"

namespace {

constexpr int32_t kDefaultVideoFormat = 3; // Motion JPEG
constexpr int32_t kDirectCommandDefaultTimeout = 300;

// The codes every kind here reports, whatever else it adds. This is a range test with both ends
// included, so it depends on the numeric order of the dialog constants: a new code placed between
// the two ends is reported by all these kinds at once.
bool BaseCodes(uint8_t code) {
    return code >= kQZDialogPlateRecognition && code <= kQZDialogGuardTours;
}

// The default applies in two cases: the record has no such section, or the section has no
// "VideoFormat". Either way the caller gets 3, the same value the members start with.
int32_t ReadVideoFormat(IQZData& record, std::string_view section) {
    const IQZDataPtr config = FindQZData(record, section);
    return config ? config->GetInteger("VideoFormat", kDefaultVideoFormat) : kDefaultVideoFormat;
}

// Runs a kind's own dialog for a code: read-only without the code's right; errors shown.
void RunKindDialog(TQZBaseClientCamera& camera, TQZCameraDialog dialog, uint8_t code,
                   const IQZSiteConnectionPtr& host, IQZDataPtr& result) {
    // Cleared first, so a dialog that throws or does not end with ok leaves the caller with null
    // and not with an older result.
    result = nullptr;
    try {
        TQZCameraDialogArgs args{camera,  host,    !HostHasRight(host, CameraDialogRight(code)),
                                 nullptr, nullptr, false};
        bool ok = false;
        // Both the return value and ok must be true before the dialog's data is handed out.
        if (RunCameraDialog(dialog, args, ok)) result = args.Data;
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Bosch

void TQZBoschClientCamera::LoadFromQZData(IQZData& record) {
    // The base part loads before the lock is taken, so m_fieldLock is not held by this method
    // across the base call. The other overrides keep the same order.
    TQZBaseClientCamera::LoadFromQZData(record);
    std::lock_guard guard(m_fieldLock);
    m_password = record.GetString("Password", "");
    m_loginName = record.GetString("LoginName", "");
    const IQZDataPtr config = FindQZData(record, "BoschConfig");
    // A record without "BoschConfig" gives encoder 1 for both uses, as does a section without
    // these keys.
    m_encoderForMonitoring = config ? config->GetInteger("EncoderForMonitoring", 1) : 1;
    m_encoderForRecording = config ? config->GetInteger("EncoderForRecording", 1) : 1;
    // The null test comes first, so a missing section simply means that the user set nothing.
    m_userPTZSettings = config && config->GetBoolean("UserPTZSettings", false);
    // The model's PTZ values count only when the user set them.
    m_ptz = m_userPTZSettings && config->GetBoolean("PTZ", false);
    // m_userPTZSettings can be true only when config is not null, which is why config is used here
    // without another test.
    m_modelName = m_userPTZSettings ? config->GetString("ModelName", "") : std::string();
}

// Writes the members as they stand, not the record they came from. Example: a record with
// UserPTZSettings false, PTZ true and a model name loads as PTZ false and an empty name, and that
// is what is saved again.
IQZDataPtr TQZBoschClientCamera::SaveToQZData() {
    IQZDataPtr data = TQZBaseClientCamera::SaveToQZData();
    std::lock_guard guard(m_fieldLock);
    data->SetString("Password", m_password);
    data->SetString("LoginName", m_loginName);
    const IQZDataPtr config = data->SetNewQZData("BoschConfig");
    config->SetInteger("EncoderForMonitoring", m_encoderForMonitoring);
    config->SetInteger("EncoderForRecording", m_encoderForRecording);
    config->SetBoolean("UserPTZSettings", m_userPTZSettings);
    config->SetBoolean("PTZ", m_ptz);
    config->SetString("ModelName", m_modelName);
    return data;
}

void TQZBoschClientCamera::AssignFromDevice(const TQZBaseClientDevicePtr& device) {
    TQZBaseClientCamera::AssignFromDevice(device);
    // The base has already been given the null device; the address and login kept here stay as
    // they were.
    if (!device) return;
    std::lock_guard guard(m_fieldLock);
    m_ipAddress = device->ExternalIP;
    // The address is taken from a device of whatever kind, the login just from a Bosch device.
    // With another kind the camera keeps its old password and login name beside the new address.
    if (const auto bosch = std::dynamic_pointer_cast<TQZBoschClientDevice>(device)) {
        m_password = bosch->Password;
        m_loginName = bosch->LoginName;
    }
}

bool TQZBoschClientCamera::IsSettingDialogSupported(uint8_t code) {
    return code == kQZDialogVideoAdjustment || BaseCodes(code);
}

// Returns a copy made under the lock, so the caller's string does not change when another thread
// reloads the camera. The getters below work the same way.
std::string TQZBoschClientCamera::GetPassword() {
    std::lock_guard guard(m_fieldLock);
    return m_password;
}
std::string TQZBoschClientCamera::GetLoginName() {
    std::lock_guard guard(m_fieldLock);
    return m_loginName;
}
int32_t TQZBoschClientCamera::GetEncoderForMonitoring() {
    std::lock_guard guard(m_fieldLock);
    return m_encoderForMonitoring;
}
int32_t TQZBoschClientCamera::GetEncoderForRecording() {
    std::lock_guard guard(m_fieldLock);
    return m_encoderForRecording;
}
// Both numbers change under one lock, so SaveToQZData cannot write a mixed pair. A reader that
// calls the two getters one after the other takes the lock twice and can still see a change in
// between. The values are stored unchecked.
void TQZBoschClientCamera::SetEncoders(int32_t monitoring, int32_t recording) {
    std::lock_guard guard(m_fieldLock);
    m_encoderForMonitoring = monitoring;
    m_encoderForRecording = recording;
}
bool TQZBoschClientCamera::GetUserPTZSettings() {
    std::lock_guard guard(m_fieldLock);
    return m_userPTZSettings;
}
bool TQZBoschClientCamera::GetPTZ() {
    std::lock_guard guard(m_fieldLock);
    return m_ptz;
}
std::string TQZBoschClientCamera::GetModelName() {
    std::lock_guard guard(m_fieldLock);
    return m_modelName;
}

// ---------------------------------------------------------------------------------------------------------
// Axis

void TQZAxisClientCamera::LoadFromQZData(IQZData& record) {
    TQZBaseClientCamera::LoadFromQZData(record);
    std::lock_guard guard(m_fieldLock);
    m_videoFormat = ReadVideoFormat(record, "AxisConfig");
}

IQZDataPtr TQZAxisClientCamera::SaveToQZData() {
    IQZDataPtr data = TQZBaseClientCamera::SaveToQZData();
    std::lock_guard guard(m_fieldLock);
    // SetNewQZData returns the new section, so the format is set directly in it, under the same
    // names ReadVideoFormat looks for.
    data->SetNewQZData("AxisConfig")->SetInteger("VideoFormat", m_videoFormat);
    return data;
}

void TQZAxisClientCamera::AssignFromDevice(const TQZBaseClientDevicePtr& device) {
    TQZBaseClientCamera::AssignFromDevice(device);
    // Without a device the address from the record stays.
    if (!device) return;
    std::lock_guard guard(m_fieldLock);
    m_ipAddress = device->ExternalIP;
}

bool TQZAxisClientCamera::IsSettingDialogSupported(uint8_t code) {
    return BaseCodes(code);
}

int32_t TQZAxisClientCamera::GetVideoFormat() {
    std::lock_guard guard(m_fieldLock);
    return m_videoFormat;
}

void TQZAxisClientCamera::SetVideoFormat(int32_t format) {
    std::lock_guard guard(m_fieldLock);
    m_videoFormat = format;
}

// ---------------------------------------------------------------------------------------------------------
// Direct commands (HIKvision, DynaColor)

void TQZDirectCommandClientCamera::AssignFromDevice(const TQZBaseClientDevicePtr& device) {
    TQZBaseClientCamera::AssignFromDevice(device);
    if (!device) return;
    std::lock_guard guard(m_fieldLock);
    m_ipAddress = device->ExternalIP;
}

// The one path by which the HIKvision and DynaColor methods reach the camera: the request goes to
// the "CameraManager" component on the server that GetServerID names at the moment of the call.
IQZDataPtr TQZDirectCommandClientCamera::ExecuteDirectCommand(const IQZSiteConnectionPtr& host,
                                                              const std::string& command,
                                                              int32_t timeoutSeconds,
                                                              const IQZDataPtr& data) {
    if (!host) throw Exception("No site connection.");
    // Zero alone is replaced: 0 becomes 300, 30 stays 30, and a negative value is passed on
    // unchanged. The result is used twice, in the request and as the limit of the call itself, so
    // the two waits agree.
    const int32_t timeout = timeoutSeconds == 0 ? kDirectCommandDefaultTimeout : timeoutSeconds;
    IQZDataPtr request = CreateQZData();
    request->SetGUID("CameraID", GetCameraID());
    request->SetString("Command", command);
    if (data) request->SetQZData("Data", data);
    request->SetInteger("TimeoutInSec", timeout);
    return host->CallServerComponentProc(GetServerID(), "CameraManager", "ExecuteDirectCommand", request,
                                         timeout);
}

// ---------------------------------------------------------------------------------------------------------
// HIKvision

bool TQZHikvisionClientCamera::IsSettingDialogSupported(uint8_t code) {
    return code == kQZDialogMotionMonitoring || BaseCodes(code);
}

// The two codes with a HIKvision dialog go to RunKindDialog, which shows errors itself; the rest
// go to the dialogs shared by the kinds.
void TQZHikvisionClientCamera::ShowSettingDialog(uint8_t code, const IQZSiteConnectionPtr& host,
                                                 IQZDataPtr& result) {
    // The image settings open on code 3 although the kind does not report it: the page shows its own
    // buttons for them.
    if (code == kQZDialogMotionMonitoring) return RunKindDialog(*this, cdHikvisionMotion, code, host, result);
    if (code == kQZDialogVideoAdjustment) return RunKindDialog(*this, cdHikvisionImage, code, host, result);
    ShowBaseSettingDialog(*this, code, host, result);
}

// Timeout 0 selects the default of ExecuteDirectCommand. This and the other Get methods return the
// server's answer as it comes.
IQZDataPtr TQZHikvisionClientCamera::GetImageSettings(const IQZSiteConnectionPtr& host) {
    return ExecuteDirectCommand(host, "GetImageSettings", 0, nullptr);
}
// The answer is dropped, so a failure reaches the caller solely as an exception. The other Set
// methods do the same.
void TQZHikvisionClientCamera::SetImageSettings(const IQZSiteConnectionPtr& host, const IQZDataPtr& data) {
    ExecuteDirectCommand(host, "SetImageSettings", 0, data);
}
IQZDataPtr TQZHikvisionClientCamera::GetMotionDetector(const IQZSiteConnectionPtr& host) {
    return ExecuteDirectCommand(host, "GetMotionDetector", 0, nullptr);
}
void TQZHikvisionClientCamera::SetMotionDetector(const IQZSiteConnectionPtr& host, const IQZDataPtr& data) {
    ExecuteDirectCommand(host, "SetMotionDetector", 0, data);
}
IQZDataPtr TQZHikvisionClientCamera::GetVideoSettings(const IQZSiteConnectionPtr& host) {
    return ExecuteDirectCommand(host, "GetVideoSettings", 0, nullptr);
}
void TQZHikvisionClientCamera::SetVideoSettings(const IQZSiteConnectionPtr& host, const IQZDataPtr& data) {
    ExecuteDirectCommand(host, "SetVideoSettings", 0, data);
}

// ---------------------------------------------------------------------------------------------------------
// DynaColor

void TQZDynaColorClientCamera::LoadFromQZData(IQZData& record) {
    TQZBaseClientCamera::LoadFromQZData(record);
    std::lock_guard guard(m_fieldLock);
    // The section name must match the one SaveToQZData writes, or the format falls back to 3 at
    // the next load.
    m_videoFormat = ReadVideoFormat(record, "DynaColorConfig");
}

IQZDataPtr TQZDynaColorClientCamera::SaveToQZData() {
    IQZDataPtr data = TQZBaseClientCamera::SaveToQZData();
    std::lock_guard guard(m_fieldLock);
    data->SetNewQZData("DynaColorConfig")->SetInteger("VideoFormat", m_videoFormat);
    return data;
}

// Unlike the HIKvision kind, this one reports the video adjustment as well as the motion code, and
// ShowSettingDialog has a dialog for both.
bool TQZDynaColorClientCamera::IsSettingDialogSupported(uint8_t code) {
    return code == kQZDialogMotionMonitoring || code == kQZDialogVideoAdjustment || BaseCodes(code);
}

void TQZDynaColorClientCamera::ShowSettingDialog(uint8_t code, const IQZSiteConnectionPtr& host,
                                                 IQZDataPtr& result) {
    if (code == kQZDialogMotionMonitoring) return RunKindDialog(*this, cdDynaColorMotion, code, host, result);
    if (code == kQZDialogVideoAdjustment)
        return RunKindDialog(*this, cdDynaColorVideoAdjust, code, host, result);
    ShowBaseSettingDialog(*this, code, host, result);
}

int32_t TQZDynaColorClientCamera::GetVideoFormat() {
    std::lock_guard guard(m_fieldLock);
    return m_videoFormat;
}

void TQZDynaColorClientCamera::SetVideoFormat(int32_t format) {
    std::lock_guard guard(m_fieldLock);
    m_videoFormat = format;
}

// Asks the camera through the server with a direct command on each call; nothing is kept in the
// members.
IQZDataPtr TQZDynaColorClientCamera::GetDirectVideoAdjustment(const IQZSiteConnectionPtr& host) {
    return ExecuteDirectCommand(host, "GetVideoAdjustment", 0, nullptr);
}
void TQZDynaColorClientCamera::SetDirectVideoAdjustment(const IQZSiteConnectionPtr& host,
                                                        const IQZDataPtr& data) {
    ExecuteDirectCommand(host, "SetVideoAdjustment", 0, data);
}
IQZDataPtr TQZDynaColorClientCamera::GetMotionDetector(const IQZSiteConnectionPtr& host) {
    return ExecuteDirectCommand(host, "GetMotionDetector", 0, nullptr);
}
void TQZDynaColorClientCamera::SetMotionDetector(const IQZSiteConnectionPtr& host, const IQZDataPtr& data) {
    ExecuteDirectCommand(host, "SetMotionDetector", 0, data);
}

// ---------------------------------------------------------------------------------------------------------
// ZPWN4

bool TQZZpwn4ClientCamera::IsSettingDialogSupported(uint8_t code) {
    return code == kQZDialogVideoAdjustment || BaseCodes(code);
}

// For the video adjustment result stays null, since that dialog works on the camera object and
// hands no data back here.
void TQZBoschClientCamera::ShowSettingDialog(uint8_t code, const IQZSiteConnectionPtr& host,
                                             IQZDataPtr& result) {
    result = nullptr;
    if (code != kQZDialogVideoAdjustment) return ShowBaseSettingDialog(*this, code, host, result);
    try {
        // The dialog gets the camera alone; host and its rights are not passed on.
        SetBoschVideoAdjustmentDlgExecute(this);
    } catch (const std::exception& e) {
        // A camera address that is no plain host is the user's to see, not a dump.
        DebugPrintProcException(e);
        ::ShowError(e.what());
    }
}
