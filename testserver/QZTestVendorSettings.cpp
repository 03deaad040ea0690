/*
 * Emulates settings that cameras hold themselves, read and written through direct commands.
 * Register puts a handler in front of the one already filed, and Answer decides whether a command
 * is meant for one of the cameras kept here. Which settings trees a camera has determines the
 * commands it understands. One mutex guards the cameras, the log of sent data and the failure
 * knobs; settings are copied on the way in and out, so callers do not share trees with the store.
 */
#include "testserver/QZTestVendorSettings.h"

#include "comm/QZPTZCommon.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDataRead.h"

namespace {

constexpr const char* kRoot = "Root.";

// Nil gives an empty tree rather than nil, so a stored copy is never null.
IQZDataPtr CopyVendorData(const IQZDataPtr& data) {
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    return copy;
}

IQZDataPtr DynaColorParameters(bool withIRMode) {
    IQZDataPtr config = CreateQZData();
    const std::pair<const char*, const char*> parameters[] = {
        {"Root.Image.I0.Appearance.MjpegCompression", "2"},
        {"Root.Image.I0.Appearance.Mpeg4Compression", "3"},
        {"Root.ImageSource.I0.Sensor.Brightness", "75"},
        {"Root.ImageSource.I0.Sensor.Contrast", "128"},
        {"Root.ImageSource.I0.Sensor.Sharpness", "110"},
        {"Root.ImageSource.I0.Sensor.WhiteBalance", "fixed_outdoor"},
        {"Root.ImageSource.I0.Sensor.Exposure", "fixedshutter150"},
        {"Root.ImageSource.I0.Sensor.Backlight", "on"},
        {"Root.ImageSource.I0.Sensor.Wdr", "off"},
        {"Root.IR.Mode", "manualoff"},
    };
    // The mode is filtered out here, so a camera without it differs from a full one in this single
    // entry.
    for (const auto& [name, value] : parameters)
        if (withIRMode || std::string(name) != "Root.IR.Mode") config->SetString(name, value);
    return config;
}

} // namespace

// Only the parameters are replaced. Image or video settings already stored under the same ID stay.
void TQZTestVendorSettings::AddDynaColorCamera(const TGUID& cameraID, bool withIRMode) {
    std::lock_guard guard(m_lock);
    m_cameras[GUIDToName(cameraID)].Parameters = DynaColorParameters(withIRMode);
}

void TQZTestVendorSettings::AddHikvisionCamera(const TGUID& cameraID) {
    IQZDataPtr image = CreateQZData();
    image->SetInteger("Brightness", 100);
    image->SetInteger("Contrast", 120);
    image->SetInteger("Saturation", 140);
    image->SetInteger("Hue", 160);
    IQZDataPtr video = CreateQZData();
    const IQZDataPtr supported = video->SetNewQZData("SupportedResolutions");
    for (int32_t code : {19, 16, 3})
        supported->AddInteger(code);
    // The code chosen here is one of the supported resolutions listed above.
    video->SetInteger("Resolution", 16);
    video->SetInteger("VideoBitRateInKbps", 4096);
    video->SetInteger("VideoFrameRate", 14);
    std::lock_guard guard(m_lock);
    TCamera& camera = m_cameras[GUIDToName(cameraID)];
    camera.ImageSettings = image;
    camera.VideoSettings = video;
}

void TQZTestVendorSettings::Register(TQZTestServer& server) {
    // The earlier handler has to be fetched before the next call files the new one under the same
    // name. It is captured by value, while this object is captured by pointer and must outlive the
    // server's use of the handler.
    const TQZTestProcedure previous = server.RegisteredProcedure("CameraManager", "ExecuteDirectCommand");
    server.RegisterProcedure(
        "CameraManager", "ExecuteDirectCommand", [this, previous](const IQZDataPtr& data) {
            const IQZDataPtr request = data ? data : CreateQZData();
            // The flag, not a nil answer, tells whether the command was dealt with here.
            bool handled = false;
            IQZDataPtr answer =
                Answer(request->GetGUID("CameraID", TGUID{}), request->GetString("Command", ""),
                       FindQZData(*request, "Data"), handled);
            if (handled) return answer;
            if (previous) return previous(data);
            throw Exception(QZTestUnknownRequest("Unknown command (" + request->GetString("Command", "") +
                                                 ") of CameraManager.ExecuteDirectCommand"));
        });
}

// Holds the lock throughout, and the mutex is not recursive, so nothing in here may call the
// public getters or setters. An unknown camera, or a command its kind does not understand, leaves
// handled as it was.
IQZDataPtr TQZTestVendorSettings::Answer(const TGUID& cameraID, const std::string& command,
                                         const IQZDataPtr& data, bool& handled) {
    std::lock_guard guard(m_lock);
    const auto found = m_cameras.find(GUIDToName(cameraID));
    if (found == m_cameras.end()) return nullptr;
    TCamera& camera = found->second;
    // The kind follows from the trees present: parameters make a DynaColor camera and image
    // settings a HIKvision one. Video settings alone do not make a camera answer.
    const bool dynaColor = camera.Parameters != nullptr, hikvision = camera.ImageSettings != nullptr;
    const bool get = (dynaColor && command == "GetVideoAdjustment") ||
                     (hikvision && (command == "GetImageSettings" || command == "GetVideoSettings"));
    const bool set = (dynaColor && command == "SetVideoAdjustment") ||
                     (hikvision && (command == "SetImageSettings" || command == "SetVideoSettings"));
    if (!get && !set) return nullptr;
    handled = true;
    if (get) {
        // Checked only after the command has been matched, so the knob does not affect commands
        // that go to the earlier handler.
        if (m_failGet) throw Exception("The camera did not answer.");
        if (command == "GetImageSettings") return CopyVendorData(camera.ImageSettings);
        if (command == "GetVideoSettings") return CopyVendorData(camera.VideoSettings);
        IQZDataPtr answer = CreateQZData();
        answer->SetQZData("Config", CopyVendorData(camera.Parameters));
        return answer;
    }
    // Logged before the failure check, so Sent also shows writes that the camera refused.
    m_sent[command].push_back(CopyVendorData(data));
    if (m_failSet) throw Exception("The camera refused the settings.");
    const IQZDataPtr sent = data ? data : CreateQZData();
    // Parameters are merged one by one: "IR.Mode" is stored as "Root.IR.Mode", and parameters that
    // were not sent keep their values.
    if (command == "SetVideoAdjustment") {
        // Bare names in, kept under the names the camera reports.
        if (const IQZDataPtr config = FindQZData(*sent, "Config"))
            for (int32_t i = 0; i < config->GetCount(); ++i)
                camera.Parameters->SetString(kRoot + config->GetName(i), config->GetStringByIndex(i));
    } else if (command == "SetImageSettings") {
        // Replaces the whole tree, so a setting missing from the data is gone afterwards.
        camera.ImageSettings = CopyVendorData(sent);
    } else {
        // The supported resolutions are the camera's, not the client's to set.
        const IQZDataPtr supported = FindQZData(*camera.VideoSettings, "SupportedResolutions");
        // The supported list has to be taken before this assignment replaces the tree that holds
        // it. If the camera had no list, one sent by the client stays.
        camera.VideoSettings = CopyVendorData(sent);
        if (supported) camera.VideoSettings->SetQZData("SupportedResolutions", CopyVendorData(supported));
    }
    // Success is an empty tree, not nil.
    return CreateQZData();
}

// Nil means that the camera is unknown. A known camera without parameters, such as a HIKvision
// one, gives an empty tree; the two getters below work the same way.
IQZDataPtr TQZTestVendorSettings::Parameters(const TGUID& cameraID) const {
    std::lock_guard guard(m_lock);
    const auto found = m_cameras.find(GUIDToName(cameraID));
    return found == m_cameras.end() ? nullptr : CopyVendorData(found->second.Parameters);
}

IQZDataPtr TQZTestVendorSettings::ImageSettings(const TGUID& cameraID) const {
    std::lock_guard guard(m_lock);
    const auto found = m_cameras.find(GUIDToName(cameraID));
    return found == m_cameras.end() ? nullptr : CopyVendorData(found->second.ImageSettings);
}

IQZDataPtr TQZTestVendorSettings::VideoSettings(const TGUID& cameraID) const {
    std::lock_guard guard(m_lock);
    const auto found = m_cameras.find(GUIDToName(cameraID));
    return found == m_cameras.end() ? nullptr : CopyVendorData(found->second.VideoSettings);
}

// An unknown ID is added as a new camera. Nil is stored as an empty tree, so the camera still
// answers the parameter commands.
void TQZTestVendorSettings::SetParameters(const TGUID& cameraID, const IQZDataPtr& config) {
    std::lock_guard guard(m_lock);
    m_cameras[GUIDToName(cameraID)].Parameters = CopyVendorData(config);
}

void TQZTestVendorSettings::SetImageSettings(const TGUID& cameraID, const IQZDataPtr& settings) {
    std::lock_guard guard(m_lock);
    m_cameras[GUIDToName(cameraID)].ImageSettings = CopyVendorData(settings);
}

void TQZTestVendorSettings::SetVideoSettings(const TGUID& cameraID, const IQZDataPtr& settings) {
    std::lock_guard guard(m_lock);
    m_cameras[GUIDToName(cameraID)].VideoSettings = CopyVendorData(settings);
}

void TQZTestVendorSettings::SetFailGet(bool on) {
    std::lock_guard guard(m_lock);
    m_failGet = on;
}

void TQZTestVendorSettings::SetFailSet(bool on) {
    std::lock_guard guard(m_lock);
    m_failSet = on;
}

// A command that was never logged gives an empty list.
std::vector<IQZDataPtr> TQZTestVendorSettings::Sent(const std::string& command) const {
    std::lock_guard guard(m_lock);
    const auto found = m_sent.find(command);
    return found == m_sent.end() ? std::vector<IQZDataPtr>{} : found->second;
}

// Empties the log for all commands at once; the cameras' settings and the knobs stay.
void TQZTestVendorSettings::ClearSent() {
    std::lock_guard guard(m_lock);
    m_sent.clear();
}
