/*
 * Builds fixed device and camera records from one list of kinds and answers manager calls with
 * them, along with a few settings kept in memory between calls. The index n, counted from 1, ties
 * a kind to its device ID, its camera ID and both records. Each handler set up by Register first
 * calls Record, which logs a copy of the request, and then takes the lock where it reads or
 * changes knobs or stored settings. Record locks the same non-recursive mutex, so it has to return
 * before the handler locks. Tests steer the answers through the setters and read the log through
 * Requests.
 */
#include "testserver/QZTestDeviceKinds.h"

#include "comm/QZPTZCommon.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDataRead.h"
#include "testserver/QZTestCameras.h"

namespace {

// Nil becomes an empty tree, so the result can be used without a nil check. Handlers rely on this
// when a request lacks the branch they look for: an empty tree is then stored or answered.
IQZDataPtr CopyDeviceKindData(const IQZDataPtr& data) {
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    return copy;
}

} // namespace

TQZTestDeviceKinds::TQZTestDeviceKinds(const TGUID& serverID) : m_serverID(serverID) {}

std::vector<TQZTestDeviceKind> TQZTestDeviceKinds::Kinds() {
    // The position decides the IDs: "Bosch" is second, so its camera and device IDs end in 02.
    // Inserting a kind in the middle shifts the IDs of those after it, and the first must stay
    // first because the privacy zones belong to camera 1. New kinds go at the end.
    return {{"", "Lobby"},         {"Bosch", "Yard"},   {"Axis", "Hall"},
            {"Varnex", "Dock"},    {"Varnex2", "Roof"}, {"HIKvision", "Stairs"},
            {"DynaColor", "Lift"}, {"ZPWN4", "Vault"},  {"MulticastUDPStream", "Feed"},
            {"Acme", "Shed"}};
}

TGUID TQZTestDeviceKinds::CameraID(int32_t n) {
    // Only the last byte holds n, so IDs are distinct for n up to 255. Device IDs follow the same
    // pattern with another first field, which keeps a camera and its device apart.
    return TGUID{0x7E57C0DE, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, uint8_t(n)}};
}

TGUID TQZTestDeviceKinds::DeviceID(int32_t n) {
    return TGUID{0x7E57D0DE, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, uint8_t(n)}};
}

TGUID TQZTestDeviceKinds::ZoneID(int32_t n) {
    return TGUID{0x0E0E0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, uint8_t(n)}};
}

std::string TQZTestDeviceKinds::ZoneRight(int32_t n) {
    // The camera is fixed to number 1 because CameraRecord gives zones to no other. The names come
    // from GUIDToName, as do the zone keys in that record, so a right and its zone match.
    return "AllAccess/CameraMgr/AccessPrivacyZones/" + GUIDToName(CameraID(1)) + "/" + GUIDToName(ZoneID(n));
}

IQZDataPtr TQZTestDeviceKinds::DeviceRecord(int32_t n) const {
    // The list starts at 0 and n at 1, so n = 1 reads the first entry. With n = 0 or n = 11 the
    // at() call throws std::out_of_range.
    const TQZTestDeviceKind kind = Kinds().at(size_t(n - 1));
    IQZDataPtr record = CreateQZData();
    record->SetGUID("DeviceID", DeviceID(n));
    record->SetString("Name", kind.Name + " device");
    record->SetString("Description", "Device of " + kind.Name);
    // The key is left out entirely for the first kind, so a client meets a missing class and not
    // an empty one.
    if (!kind.DeviceClass.empty()) record->SetString("DeviceClass", kind.DeviceClass);
    record->SetGUID("ServerID", m_serverID);
    record->SetGUID("CurrentServerID", m_serverID);
    record->SetBoolean("Enabled", true);
    // Adding n gives each device of the list its own value.
    record->SetInt64("MAC", 0x001A2B3C4D00 + n);
    const IQZDataPtr device = record->SetNewQZData("Device");
    device->SetString("ProductName", kind.Name + " model");
    device->SetInteger("ProductVersion", 0x00010002);
    const IQZDataPtr external = record->SetNewQZData("ExternalAddress");
    external->SetBoolean("Enabled", false);
    external->SetString("IP", "10.1.0." + std::to_string(n));
    external->SetInteger("TCPPort", 0);
    const IQZDataPtr subDevices = record->SetNewQZData("SubDevices");
    IQZDataPtr subDevice;
    subDevices->AddNewQZData(subDevice);
    // Links the device to its one camera. CameraRecord(n) points back through DeviceID(n), so both
    // must be built from the same n.
    subDevice->SetGUID("SubDeviceID", CameraID(n));
    subDevice->SetBoolean("Enabled", true);
    subDevice->SetString("Category", "Camera");
    const IQZDataPtr serverInfo = record->SetNewQZData("ServerInfo");
    serverInfo->SetGUID("ServerID", m_serverID);
    serverInfo->SetString("ServerName", "Test server");
    serverInfo->SetString("ServerIP", "127.0.0.1");
    serverInfo->SetInteger("ServerTCP", 53540);
    record->SetString("LoginName", "operator");
    record->SetString("Password", "camera-secret");
    // The "Varnex" kind never takes this value: it has no RTP-over-RTSP option.
    record->SetBoolean("RTPOverRTSP", false);
    // These stream fields are set for every kind, whatever its class, so a record may hold values
    // that its kind has no use for.
    record->SetInteger("ChannelIndex", 5);
    record->SetString("MulticastIP", "239.1.2.3");
    record->SetInteger("Port", 1234);
    record->SetString("StreamFormat", "MPEG-2 TS");
    return record;
}

IQZDataPtr TQZTestDeviceKinds::CameraRecord(int32_t n) const {
    const TQZTestDeviceKind kind = Kinds().at(size_t(n - 1));
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", CameraID(n));
    record->SetGUID("DeviceID", DeviceID(n));
    record->SetString("Name", kind.Name);
    record->SetString("Description", "Camera " + kind.Name);
    if (!kind.DeviceClass.empty()) record->SetString("DeviceClass", kind.DeviceClass);
    record->SetGUID("ServerID", m_serverID);
    record->SetBoolean("Enabled", true);
    const IQZDataPtr config = record->SetNewQZData("Config");
    const IQZDataPtr features = config->SetNewQZData("SubFeatures");
    features->AddString("PTZ");
    features->AddString("GuardTour");
    // Zones are keyed by their GUID name, not held as a list. The single point value equals the
    // zone number, so "Door" carries 1 and "Window" 2.
    if (n == 1) {
        const IQZDataPtr zones = config->SetNewQZData("PrivacyZones")->SetNewQZData("Zones");
        for (int32_t zone = 1; zone <= 2; ++zone) {
            const IQZDataPtr item = zones->SetNewQZData(GUIDToName(ZoneID(zone)));
            item->SetString("Name", zone == 1 ? "Door" : "Window");
            item->SetNewQZData("Points")->AddInteger(zone);
        }
    }
    return record;
}

// Logs a copy, then returns the caller's own request, or an empty tree for nil, so a handler can
// read the result without a check. The lock is released on return. Calling this with the lock
// already held would lock the mutex twice on one thread.
IQZDataPtr TQZTestDeviceKinds::Record(const std::string& procName, const IQZDataPtr& data) {
    std::lock_guard guard(m_lock);
    m_requests[procName].push_back(CopyDeviceKindData(data));
    return data ? data : CreateQZData();
}

void TQZTestDeviceKinds::Register(TQZTestServer& server) {
    // The handlers capture this object by pointer, so it must outlive their use by the server.
    // This one needs no lock after Record, as the records depend only on the fixed list and on the
    // server ID set at construction.
    server.RegisterProcedure("DeviceManager", "GetDeviceList", [this](const IQZDataPtr& data) {
        Record("GetDeviceList", data);
        IQZDataPtr answer = CreateQZData();
        const IQZDataPtr devices = answer->SetNewQZData("Devices");
        for (int32_t n = 1; n <= int32_t(Kinds().size()); ++n)
            devices->SetQZData(GUIDToName(DeviceID(n)), DeviceRecord(n));
        answer->SetNewQZData("Status");
        return CompressTestAnswer(data, answer);
    });
    server.RegisterProcedure("DeviceManager", "ChangePassword", [this](const IQZDataPtr& data) {
        const IQZDataPtr request = Record("ChangePassword", data);
        IQZDataPtr answer = CreateQZData();
        const IQZDataPtr changed = answer->SetNewQZData("ChangedDeviceIDs");
        std::lock_guard guard(m_lock);
        // With the knob off, or without "DeviceIDs" in the request, "ChangedDeviceIDs" is still
        // present but empty. A refused change thus shows as a missing confirmation and not as an
        // error.
        if (m_confirmPassword)
            if (const IQZDataPtr ids = FindQZData(*request, "DeviceIDs")) changed->AddGUIDs(ids->GetGUIDs());
        return answer;
    });
    server.RegisterProcedure("CameraManager", "GetCameraList", [this](const IQZDataPtr& data) {
        Record("GetCameraList", data);
        IQZDataPtr answer = CreateQZData();
        const IQZDataPtr cameras = answer->SetNewQZData("Cameras");
        for (int32_t n = 1; n <= int32_t(Kinds().size()); ++n)
            cameras->SetQZData(GUIDToName(CameraID(n)), CameraRecord(n));
        answer->SetNewQZData("Groups");
        return CompressTestAnswer(data, answer);
    });
    // Only "Result" follows the knob. The preset and the position are the same for every command,
    // and the command itself is logged but not interpreted.
    server.RegisterProcedure("CameraManager", "SetPTZCommand", [this](const IQZDataPtr& data) {
        Record("SetPTZCommand", data);
        IQZDataPtr answer = CreateQZData();
        std::lock_guard guard(m_lock);
        answer->SetString("Result", m_ptzResult);
        const IQZDataPtr settings = answer->SetNewQZData("PTZSettings");
        settings->SetNewQZData("Presets")->AddString("Answered");
        settings->SetNewQZData("Positions")->AddInteger(7);
        return answer;
    });
    server.RegisterProcedure("CameraManager", "GetVideoAdjustment", [this](const IQZDataPtr& data) {
        Record("GetVideoAdjustment", data);
        std::lock_guard guard(m_lock);
        // Raised after Record has run, so the failed attempt can still be found in the log.
        if (m_failVideoAdjustment) throw Exception("Video adjustment unavailable.");
        // The adjustment is the answer itself and not a branch of it, while the matching set call
        // reads it from "VideoAdjustment". Before anything is set, the answer is an empty tree.
        return CopyDeviceKindData(m_videoAdjustment);
    });
    server.RegisterProcedure("CameraManager", "SetVideoAdjustment", [this](const IQZDataPtr& data) {
        Record("SetVideoAdjustment", data);
        std::lock_guard guard(m_lock);
        // Replaces the whole adjustment, with no merging: a value missing from the request is gone
        // from the next answer.
        m_videoAdjustment = CopyDeviceKindData(FindQZData(*data, "VideoAdjustment"));
        return CreateQZData();
    });
    server.RegisterProcedure("CameraManager", "GetPlateRecognation", [this](const IQZDataPtr& data) {
        Record("GetPlateRecognation", data);
        std::lock_guard guard(m_lock);
        // Answered at the top level like the video adjustment, though the set call takes it from
        // "Data".
        return CopyDeviceKindData(m_plateRecognation);
    });
    server.RegisterProcedure("CameraManager", "SetPlateRecognation", [this](const IQZDataPtr& data) {
        Record("SetPlateRecognation", data);
        std::lock_guard guard(m_lock);
        m_plateRecognation = CopyDeviceKindData(FindQZData(*data, "Data"));
        return CreateQZData();
    });
    // Echoes the sent zones and keeps them only in the request log. A later "GetCameraList" still
    // shows the two zones built by CameraRecord.
    server.RegisterProcedure("CameraManager", "SetPrivacyZones", [this](const IQZDataPtr& data) {
        Record("SetPrivacyZones", data);
        // The server answers the zones as it stored them.
        return CopyDeviceKindData(FindQZData(*data, "Data"));
    });
    server.RegisterProcedure("CameraManager", "GetPTZGuardTour", [this](const IQZDataPtr& data) {
        Record("GetPTZGuardTour", data);
        IQZDataPtr answer = CreateQZData();
        std::lock_guard guard(m_lock);
        // "GuardTour" is absent until a first set call. After that it is present even if the call
        // sent none, because the copy helper turns nil into an empty tree.
        if (m_guardTours) answer->SetQZData("GuardTour", CopyDeviceKindData(m_guardTours));
        return answer;
    });
    server.RegisterProcedure("CameraManager", "SetPTZGuardTour", [this](const IQZDataPtr& data) {
        Record("SetPTZGuardTour", data);
        std::lock_guard guard(m_lock);
        m_guardTours = CopyDeviceKindData(FindQZData(*data, "GuardTour"));
        return CreateQZData();
    });
    server.RegisterProcedure("CameraManager", "GetMotionDetector", [this](const IQZDataPtr& data) {
        const IQZDataPtr request = Record("GetMotionDetector", data);
        std::lock_guard guard(m_lock);
        if (m_failMotionDetector) throw Exception("Motion detector unavailable.");
        IQZDataPtr answer = CreateQZData();
        // Records are found by detector ID alone; the request's camera plays no part. An unknown
        // detector gives an answer without "Data", not an error.
        const auto found = m_motionDetectors.find(GUIDToName(request->GetGUIDOrNull("DetectorID")));
        if (found != m_motionDetectors.end()) answer->SetQZData("Data", CopyDeviceKindData(found->second));
        return answer;
    });
    server.RegisterProcedure("CameraManager", "SetMotionDetector", [this](const IQZDataPtr& data) {
        const IQZDataPtr request = Record("SetMotionDetector", data);
        std::lock_guard guard(m_lock);
        // A request without "Data" stores an empty tree, so the next get answers an empty "Data".
        // To return to "nothing stored", a test calls the SetMotionDetector knob with nil.
        m_motionDetectors[GUIDToName(request->GetGUIDOrNull("DetectorID"))] =
            CopyDeviceKindData(FindQZData(*request, "Data"));
        return CreateQZData();
    });
    server.RegisterProcedure("CameraManager", "ExecuteDirectCommand", [this](const IQZDataPtr& data) {
        const IQZDataPtr request = Record("ExecuteDirectCommand", data);
        std::lock_guard guard(m_lock);
        if (m_failDirect) throw Exception("The camera did not answer.");
        IQZDataPtr answer = CreateQZData();
        // Echoes the command and its data, so a test can see that both arrived. "Data" is left out
        // when the request had none.
        answer->SetString("Command", request->GetString("Command", ""));
        if (const IQZDataPtr sent = FindQZData(*request, "Data"))
            answer->SetQZData("Data", CopyDeviceKindData(sent));
        return answer;
    });
}

// Like the other knobs, this is read under the lock at each call, so a change takes effect with
// the next request and needs no new Register.
void TQZTestDeviceKinds::SetPTZResult(const std::string& result) {
    std::lock_guard guard(m_lock);
    m_ptzResult = result;
}
void TQZTestDeviceKinds::SetFailDirectCommand(bool on) {
    std::lock_guard guard(m_lock);
    m_failDirect = on;
}
void TQZTestDeviceKinds::SetConfirmPasswordChange(bool on) {
    std::lock_guard guard(m_lock);
    m_confirmPassword = on;
}
void TQZTestDeviceKinds::SetFailVideoAdjustment(bool on) {
    std::lock_guard guard(m_lock);
    m_failVideoAdjustment = on;
}
void TQZTestDeviceKinds::SetFailMotionDetector(bool on) {
    std::lock_guard guard(m_lock);
    m_failMotionDetector = on;
}
// Stores a copy, so the caller may go on editing its own tree without changing later answers.
void TQZTestDeviceKinds::SetVideoAdjustment(const IQZDataPtr& adjustment) {
    std::lock_guard guard(m_lock);
    m_videoAdjustment = CopyDeviceKindData(adjustment);
}
void TQZTestDeviceKinds::SetMotionDetector(const TGUID& detectorID, const IQZDataPtr& data) {
    std::lock_guard guard(m_lock);
    // Nil removes the entry and does not store an empty tree, because the get call tells the two
    // apart by whether "Data" is there.
    if (data)
        m_motionDetectors[GUIDToName(detectorID)] = CopyDeviceKindData(data);
    else
        m_motionDetectors.erase(GUIDToName(detectorID));
}

std::vector<IQZDataPtr> TQZTestDeviceKinds::Requests(const std::string& procName) const {
    std::lock_guard guard(m_lock);
    // Uses find because operator[] would insert an entry and cannot be called in a const method. A
    // procedure that was not called gives an empty list.
    const auto found = m_requests.find(procName);
    return found == m_requests.end() ? std::vector<IQZDataPtr>{} : found->second;
}

// Drops the log of all procedures at once. Stored settings and knobs stay as they are.
void TQZTestDeviceKinds::ClearRequests() {
    std::lock_guard guard(m_lock);
    m_requests.clear();
}
