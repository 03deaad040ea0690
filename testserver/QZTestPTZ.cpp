/*
 * Plays three PTZ cameras whose presets, guard tours and auto-PTZ state live in memory. Handlers
 * first record a copy of the request, then find the camera by its ID, then read or change the
 * state, so a test can check both what was sent and what it did. Presets and tours changed by
 * commands show up in the next camera list, because CameraRecord builds each record from the
 * current state. One non-recursive mutex guards the state: SetPTZCommand, CameraRecord and the
 * public readers lock it themselves, so none of them may be called with it held.
 */
#include "testserver/QZTestPTZ.h"

#include <algorithm>

#include "comm/QZPTZCommon.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDataRead.h"
#include "testserver/QZTestCameras.h"

namespace {

// Camera numbers run from 1 to this count. Raising it also needs another entry in the names array
// of CameraRecord.
constexpr int32_t kCameraCount = 3;

// Stored and answered trees pass through here so that later edits on one side do not reach the
// other; null becomes an empty tree.
IQZDataPtr CopyPTZData(const IQZDataPtr& data) {
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    return copy;
}

std::vector<std::string> Features(int32_t n) {
    switch (n) {
    case 1:
        return {"PTZ",
                "AxisPTZ",
                "PTZSelectCenterPoint",
                "PTZSelectZoomArea",
                "GotoHome",
                "SetHome",
                "AutoPTZ",
                "GuardTour",
                "OSDMenu",
                "PresetPosition",
                "PTZPosition"};
    case 2:
        return {"PTZ", "AxisPTZ"};
    default:
        return {};
    }
}

IQZDataPtr NightTour() {
    IQZDataPtr data = CreateQZData();
    const IQZDataPtr tour = data->SetNewQZData("Tours")->SetNewQZData("Night");
    tour->SetBoolean("RandomOrder", false);
    const IQZDataPtr presets = tour->SetNewQZData("Presets");
    for (const auto& [name, wait] : {std::pair<const char*, int32_t>{"Door", 10}, {"Gate", 20}}) {
        IQZDataPtr entry;
        // AddNewQZData hands the new list item back through entry, which is null until then.
        presets->AddNewQZData(entry);
        entry->SetString("Name", name);
        entry->SetInteger("WaitTime", wait);
    }
    return data;
}

// Writes two parallel lists: the name and the position at the same index belong to one preset.
// Door 5 and Gate 7 give the names Door, Gate and the positions 5, 7.
IQZDataPtr PresetSettings(const std::vector<std::pair<std::string, int32_t>>& presets) {
    IQZDataPtr settings = CreateQZData();
    const IQZDataPtr names = settings->SetNewQZData("Presets");
    const IQZDataPtr positions = settings->SetNewQZData("Positions");
    for (const auto& [name, position] : presets) {
        names->AddString(name);
        positions->AddInteger(position);
    }
    return settings;
}

} // namespace

TQZTestPTZCameras::TQZTestPTZCameras(const TGUID& serverID) : m_serverID(serverID) {
    m_presets[1] = {{"Door", 5}, {"Gate", 7}};
    m_presets[2] = {{"Left", 0}, {"Right", 0}};
    m_tours[1] = NightTour();
}

TGUID TQZTestPTZCameras::CameraID(int32_t n) {
    return TGUID{0x7E57F7E0, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, uint8_t(n)}};
}

// n must be 1 to 3, as it indexes the names array without a check. Takes the lock itself, so the
// caller must not hold it.
IQZDataPtr TQZTestPTZCameras::CameraRecord(int32_t n) const {
    static const char* names[] = {"Dome", "Bullet", "Lobby"};
    TQZTestCamera camera;
    camera.CameraID = CameraID(n);
    camera.DeviceID = TGUID{0x7E57F7E1, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, uint8_t(n)}};
    camera.Name = names[n - 1];
    camera.ServerID = m_serverID;
    camera.RegisteredServerID = m_serverID;
    camera.Width = 704;
    camera.Height = 576;
    camera.Codec = "MJPEG";
    camera.SubFeatures = Features(n);
    if (n == 1) {
        camera.MinFov = 2;
        camera.MaxFov = 60;
    }
    std::lock_guard guard(m_lock);
    // Looked up with find because the method is const and must not add an entry. Camera 3 starts
    // without one and keeps the default presets of the camera struct.
    if (const auto presets = m_presets.find(n); presets != m_presets.end()) camera.Presets = presets->second;
    IQZDataPtr record = TestCameraRecord(camera);
    // The pointer is tested as well as the key, since a camera can have an entry that holds null
    // after a guard-tour read or SetGuardTours.
    if (const auto tours = m_tours.find(n); tours != m_tours.end() && tours->second)
        record->GetQZData("Config")->SetQZData("GuardTour", CopyPTZData(tours->second));
    return record;
}

// Touches no guarded state, so handlers can call it while they hold the lock. A null request is
// looked up as GUID_NULL, matches no camera and raises.
int32_t TQZTestPTZCameras::CameraIndex(const IQZDataPtr& request) const {
    const TGUID cameraID = request ? request->GetGUIDOrNull("CameraID") : GUID_NULL;
    for (int32_t n = 1; n <= kCameraCount; ++n)
        if (cameraID == CameraID(n)) return n;
    throw Exception("Unknown camera.");
}

// The handlers capture this, so the object must stay alive for as long as the server can call
// them.
void TQZTestPTZCameras::Register(TQZTestServer& server) {
    server.RegisterProcedure("CameraManager", "GetCameraList", [this](const IQZDataPtr& data) {
        {
            // The lock is held only for the recording, because CameraRecord below takes the same
            // mutex and would deadlock. The list is therefore not one snapshot: a change made
            // meanwhile may show in the later cameras only.
            std::lock_guard guard(m_lock);
            m_requests["GetCameraList"].push_back(CopyPTZData(data));
        }
        IQZDataPtr answer = CreateQZData();
        const IQZDataPtr cameras = answer->SetNewQZData("Cameras");
        for (int32_t n = 1; n <= kCameraCount; ++n)
            cameras->SetQZData(GUIDToName(CameraID(n)), CameraRecord(n));
        {
            std::lock_guard guard(m_lock);
            answer->SetQZData("Groups", m_groups ? CopyPTZData(m_groups) : CreateQZData());
        }
        return CompressTestAnswer(data, answer);
    });
    server.RegisterProcedure("CameraManager", "SetPTZCommand",
                             [this](const IQZDataPtr& data) { return SetPTZCommand(data); });
    server.RegisterProcedure("CameraManager", "GetPTZGuardTour", [this](const IQZDataPtr& data) {
        std::lock_guard guard(m_lock);
        m_requests["GetPTZGuardTour"].push_back(CopyPTZData(data));
        // Raised after the request is recorded and before the camera is looked up, so the failing
        // read still counts in Requests.
        if (m_failGetGuardTour) throw Exception("Guard tours unavailable.");
        IQZDataPtr answer = CreateQZData();
        const int32_t n = CameraIndex(data);
        // The map lookup adds a null entry for a camera without tours; the answer then carries no
        // "GuardTour" at all.
        if (m_tours[n]) answer->SetQZData("GuardTour", CopyPTZData(m_tours[n]));
        return answer;
    });
    server.RegisterProcedure("CameraManager", "SetPTZGuardTour", [this](const IQZDataPtr& data) {
        std::lock_guard guard(m_lock);
        m_requests["SetPTZGuardTour"].push_back(CopyPTZData(data));
        m_tours[CameraIndex(data)] = CopyPTZData(FindQZData(*data, "GuardTour"));
        return CreateQZData();
    });
}

// Records the command, applies it to the camera's state and builds the answer, all under one lock,
// so commands arriving together are handled one after the other.
IQZDataPtr TQZTestPTZCameras::SetPTZCommand(const IQZDataPtr& data) {
    std::lock_guard guard(m_lock);
    m_requests["SetPTZCommand"].push_back(CopyPTZData(data));
    // Must come before data is dereferenced: a null request raises here.
    const int32_t n = CameraIndex(data);
    const IQZDataPtr command = FindQZData(*data, "Data");
    const IQZDataPtr commandData = command ? FindQZData(*command, "Data") : nullptr;
    // A request without a command tree or type gets an empty type, which matches no branch below;
    // it is recorded and answered with the result text.
    const std::string type = command ? command->GetString("CommandType", "") : "";
    // A reference into the map, so the changes below are kept and PTZSettings at the end shows the
    // presets after the command.
    auto& presets = m_presets[n];
    const auto find = [&](const std::string& name) {
        return std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p.first == name; });
    };
    IQZDataPtr answer = CreateQZData();
    answer->SetString("Result", m_ptzResult);
    // With another result text the state stays as it was. After SetPTZResult("Busy"),
    // ptzCreatePreset is answered "Busy" and adds nothing; only ptzGetConfig is answered as usual.
    const bool ok = m_ptzResult == "Ok";
    if (type == "ptzGetConfig") {
        answer->SetBoolean("AutoPTZEnabled", m_autoPTZ);
    } else if (ok && type == "ptzSetAutoPTZState" && commandData) {
        // The current state is the default, so a command without "Enabled" changes nothing.
        m_autoPTZ = commandData->GetBoolean("Enabled", m_autoPTZ);
    } else if (ok && type == "ptzCreatePreset" && commandData && !HasHomeFlag(commandData)) {
        // Commands with the home flag do not get here, so setting the home position adds no named
        // preset. A name already present is left alone with its position; a new one gets position
        // 0.
        const std::string name = commandData->GetString("PresetName", "");
        if (find(name) == presets.end()) presets.emplace_back(name, 0);
    } else if (ok && type == "ptzRemovePreset" && commandData) {
        if (auto it = find(commandData->GetString("PresetName", "")); it != presets.end()) presets.erase(it);
    } else if (ok && type == "ptzPresetChanges" && commandData) {
        // Deletions run first, then renames, then additions, so a freed name can be used again in
        // one command. From Door 5 and Gate 7, deleting Door, renaming Gate to Door and adding
        // Gate 3 leaves Door 7 and Gate 3. Names in m_notDeleted are kept, in line with the list
        // answered below.
        if (const IQZDataPtr deleted = FindQZData(*commandData, "Deleted"))
            for (const std::string& name : deleted->GetStrings())
                if (auto it = find(name);
                    it != presets.end() &&
                    std::find(m_notDeleted.begin(), m_notDeleted.end(), name) == m_notDeleted.end())
                    presets.erase(it);
        // Each item's name is the old preset name and its text the new one; the position stays,
        // and unknown old names are skipped.
        if (const IQZDataPtr renamed = FindQZData(*commandData, "Renamed"))
            for (int32_t i = 0; i < renamed->GetCount(); ++i)
                if (auto it = find(renamed->GetName(i)); it != presets.end())
                    it->first = renamed->GetStringByIndex(i);
        if (const IQZDataPtr added = FindQZData(*commandData, "Added"))
            for (int32_t i = 0; i < added->GetCount(); ++i) {
                const IQZDataPtr entry = added->GetQZDataByIndex(i);
                presets.emplace_back(entry->GetString("Name", ""), entry->GetInteger("Position", 0));
            }
        answer->SetNewQZData("NotDeleted")->AddStrings(m_notDeleted);
        answer->SetNewQZData("NotRenamed")->AddStrings(m_notRenamed);
    }
    if (m_answerSettings) {
        answer->SetQZData("PTZSettings", PresetSettings(presets));
        answer->SetNewQZData("AutoPTZ")->SetNewQZData("FixCameras");
    }
    return answer;
}

// Walks the items by index, as the flag has no name to look it up by. The type is checked before
// the text is read, so unnamed items of other types are passed over.
bool TQZTestPTZCameras::HasHomeFlag(const IQZDataPtr& commandData) {
    if (!commandData) return false;
    for (int32_t i = 0; i < commandData->GetCount(); ++i)
        if (commandData->GetName(i).empty() && commandData->GetDataTypeByIndex(i) == dtString &&
            commandData->GetStringByIndex(i) == "Home")
            return true;
    return false;
}

void TQZTestPTZCameras::SetPTZResult(const std::string& result) {
    std::lock_guard guard(m_lock);
    m_ptzResult = result;
}

void TQZTestPTZCameras::SetAutoPTZEnabled(bool on) {
    std::lock_guard guard(m_lock);
    m_autoPTZ = on;
}

bool TQZTestPTZCameras::GetAutoPTZEnabled() const {
    std::lock_guard guard(m_lock);
    return m_autoPTZ;
}

void TQZTestPTZCameras::SetAnswerSettings(bool on) {
    std::lock_guard guard(m_lock);
    m_answerSettings = on;
}

void TQZTestPTZCameras::SetPresetChangesAnswer(std::vector<std::string> notDeleted,
                                               std::vector<std::string> notRenamed) {
    std::lock_guard guard(m_lock);
    m_notDeleted = std::move(notDeleted);
    m_notRenamed = std::move(notRenamed);
}

void TQZTestPTZCameras::SetCameraGroups(const IQZDataPtr& groups) {
    std::lock_guard guard(m_lock);
    // Null is kept as null, and the camera list then answers an empty "Groups" tree.
    m_groups = groups ? CopyPTZData(groups) : nullptr;
}

void TQZTestPTZCameras::SetFailGetGuardTour(bool on) {
    std::lock_guard guard(m_lock);
    m_failGetGuardTour = on;
}

std::vector<std::pair<std::string, int32_t>> TQZTestPTZCameras::Presets(int32_t n) const {
    std::lock_guard guard(m_lock);
    const auto found = m_presets.find(n);
    return found == m_presets.end() ? std::vector<std::pair<std::string, int32_t>>{} : found->second;
}

IQZDataPtr TQZTestPTZCameras::GuardTours(int32_t n) const {
    std::lock_guard guard(m_lock);
    const auto found = m_tours.find(n);
    return found == m_tours.end() || !found->second ? nullptr : CopyPTZData(found->second);
}

void TQZTestPTZCameras::SetGuardTours(int32_t n, const IQZDataPtr& tours) {
    std::lock_guard guard(m_lock);
    m_tours[n] = tours ? CopyPTZData(tours) : nullptr;
}

std::vector<IQZDataPtr> TQZTestPTZCameras::Requests(const std::string& procName) const {
    std::lock_guard guard(m_lock);
    const auto found = m_requests.find(procName);
    return found == m_requests.end() ? std::vector<IQZDataPtr>{} : found->second;
}

std::vector<IQZDataPtr> TQZTestPTZCameras::Commands(const std::string& commandType) const {
    return Commands(commandType, 0);
}

// An n of 0 or less means every camera. Requests returns its own vector and releases the lock, so
// the filtering runs without it.
std::vector<IQZDataPtr> TQZTestPTZCameras::Commands(const std::string& commandType, int32_t n) const {
    std::vector<IQZDataPtr> result;
    for (const IQZDataPtr& request : Requests("SetPTZCommand")) {
        if (n > 0 && request->GetGUIDOrNull("CameraID") != CameraID(n)) continue;
        const IQZDataPtr command = FindQZData(*request, "Data");
        if (!command || command->GetString("CommandType", "") != commandType) continue;
        const IQZDataPtr data = FindQZData(*command, "Data");
        // A command without data still adds an empty tree, so the size of the result equals the
        // number of matching commands.
        result.push_back(data ? data : CreateQZData());
    }
    return result;
}

std::vector<std::string> TQZTestPTZCameras::CommandTypes() const {
    std::vector<std::string> result;
    for (const IQZDataPtr& request : Requests("SetPTZCommand"))
        if (const IQZDataPtr command = FindQZData(*request, "Data"))
            result.push_back(command->GetString("CommandType", ""));
    return result;
}

// Drops the records of every procedure but leaves presets, tours and knobs as they are.
void TQZTestPTZCameras::ClearRequests() {
    std::lock_guard guard(m_lock);
    m_requests.clear();
}
