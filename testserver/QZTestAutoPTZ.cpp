/*
 * Plays the automatic PTZ side of a test camera in memory. The server hands each command to one
 * handler, which logs it, applies a chosen fault or changes the stored state, and answers with the
 * settings as they stand after the command. Tests set up and read the same state through the
 * public methods. The handler and those methods share one mutex that is not recursive, so code
 * already holding it must not call the public methods that lock it.
 */
#include "testserver/QZTestAutoPTZ.h"

#include "foundation/QZDataRead.h"

namespace {
// Null gives an empty tree, so logged commands and answers hold a tree even where nothing was sent
// or set.
IQZDataPtr CopyAutoPTZData(const IQZDataPtr& data) {
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    return copy;
}

// A missing rectangle gives a default one, and a missing side reads as 0.
TQZPTZRect ReadRect(const IQZDataPtr& data, const char* name) {
    IQZDataPtr rect = data ? FindQZData(*data, name) : nullptr;
    if (!rect) return {};
    return {rect->GetInteger("Left", 0), rect->GetInteger("Top", 0), rect->GetInteger("Right", 0),
            rect->GetInteger("Bottom", 0)};
}
} // namespace

// The handler keeps a pointer to this object, so the object must live as long as the server may
// call it.
void TQZTestAutoPTZ::Register(TQZTestServer& server) {
    server.RegisterProcedure("CameraManager", "SetPTZCommand",
                             [this](const IQZDataPtr& data) { return Answer(data); });
}

// Reads the points without locking; the caller must hold the mutex, as the command handler does.
IQZDataPtr TQZTestAutoPTZ::SettingsRecord() const {
    IQZDataPtr record = CreateQZData();
    IQZDataPtr fixCameras = record->SetNewQZData("FixCameras");
    for (const auto& [id, points] : m_points) {
        // The handler creates an empty list for whatever camera ID a command names, and removing
        // the last point leaves one too. Skipping them keeps cameras without points out of the
        // answer.
        if (points.empty()) continue;
        IQZDataPtr camera = fixCameras->SetNewQZData(id);
        TGUID cameraID{};
        TryStrToGUID(id, cameraID);
        camera->SetGUID("CameraID", cameraID);
        camera->SetBoolean("Enabled", true);
        IQZDataPtr list = camera->SetNewQZData("Points");
        for (const TQZPTZFixedPoint& point : points) {
            IQZDataPtr entry;
            list->AddNewQZData(entry);
            point.WriteToQZData(*entry);
        }
    }
    return record;
}

IQZDataPtr TQZTestAutoPTZ::Answer(const IQZDataPtr& request) {
    std::lock_guard guard(m_lock);
    const IQZDataPtr command = FindQZData(*request, "Data");
    const IQZDataPtr data = command ? FindQZData(*command, "Data") : nullptr;
    const std::string type = command ? command->GetString("CommandType", "") : "";
    // Logged before the fault check, so commands answered with a fault are seen by the tests too.
    m_commands.emplace_back(type, CopyAutoPTZData(data));
    IQZDataPtr answer = CreateQZData();
    const auto fault = m_faults.find(type);
    const std::string result = fault == m_faults.end() ? "Ok" : fault->second;
    answer->SetString("Result", result);
    // A fault returns here, before the state is touched: nothing is saved, moved or switched, and
    // the answer holds "Result" alone.
    if (result != "Ok") return answer;
    const std::string fixedID = data ? GUIDToName(data->GetGUIDOrNull("FixedCameraID")) : std::string();
    auto& points = m_points[fixedID];
    // Without data or "PointIndex" the index is -1, which fails the range check of each point
    // command. Such a command changes nothing but is still answered "Ok".
    const int32_t index = data ? data->GetInteger("PointIndex", -1) : -1;
    if (type == "ptzGetConfig") {
        answer->SetBoolean("AutoPTZEnabled", m_enabled);
        answer->SetQZData("Config", CopyAutoPTZData(m_config));
    } else if (type == "ptzSetAutoPTZState" && data && !data->GetBoolean("OpenForTestCalibrate", false)) {
        // A request without "Enabled" leaves the state as it is.
        m_enabled = data->GetBoolean("Enabled", m_enabled);
    } else if (type == "ptzSetConfig" && data) {
        m_config = CopyAutoPTZData(FindQZData(*data, "Config"));
    } else if (type == "ptzSaveFixedPoint" && index >= 0 && index <= int32_t(points.size())) {
        TQZPTZFixedPoint point;
        // The position comes from the simulated camera, not from the request; only the rectangles
        // and their flag are read from the data.
        point.Pan = m_pan, point.Tilt = m_tilt, point.Zoom = m_zoom;
        point.FixedPeopleRect = ReadRect(data, "FixedPeopleRect");
        point.UsePTZPeopleRect = data->GetBoolean("UsePTZPeopleRect", false);
        point.PTZPeopleRect = ReadRect(data, "PTZPeopleRect");
        // An index equal to the size appends. With two points, index 1 replaces the second, 2 adds
        // a third, and 3 was already turned away by the condition above.
        if (index == int32_t(points.size()))
            points.push_back(point);
        else
            points[size_t(index)] = point;
    } else if (type == "ptzRemoveFixedPoint" && index >= 0 && index < int32_t(points.size())) {
        points.erase(points.begin() + index);
    } else if (type == "ptzMoveToFixedPoint" && index >= 0 && index < int32_t(points.size())) {
        m_pan = points[size_t(index)].Pan, m_tilt = points[size_t(index)].Tilt,
        m_zoom = points[size_t(index)].Zoom;
    } else if (type == "ptzStep") {
        // Each step pans by 5, so from the initial 10 one step gives 15, and a point saved next
        // stores 15.
        m_pan += 5;
    }
    answer->SetQZData("AutoPTZ", SettingsRecord());
    return answer;
}

void TQZTestAutoPTZ::SetAutoPTZEnabled(bool on) {
    std::lock_guard guard(m_lock);
    m_enabled = on;
}
bool TQZTestAutoPTZ::GetAutoPTZEnabled() const {
    std::lock_guard guard(m_lock);
    return m_enabled;
}
void TQZTestAutoPTZ::SetConfig(const IQZDataPtr& config) {
    std::lock_guard guard(m_lock);
    m_config = CopyAutoPTZData(config);
}
void TQZTestAutoPTZ::SetFault(const std::string& commandType, const std::string& result) {
    std::lock_guard guard(m_lock);
    if (result.empty())
        m_faults.erase(commandType);
    else
        m_faults[commandType] = result;
}
void TQZTestAutoPTZ::AddFixedPoint(const TGUID& fixedCameraID, const TQZPTZFixedPoint& point) {
    std::lock_guard guard(m_lock);
    // Uses the same key text as the command handler, so points added here can be visited, replaced
    // and removed by commands. The point keeps its own position; the camera does not move.
    m_points[GUIDToName(fixedCameraID)].push_back(point);
}
std::vector<TQZPTZFixedPoint> TQZTestAutoPTZ::FixedPoints(const TGUID& fixedCameraID) const {
    std::lock_guard guard(m_lock);
    // Looks the camera up without creating an entry for it; an unknown camera gives an empty list.
    const auto found = m_points.find(GUIDToName(fixedCameraID));
    return found == m_points.end() ? std::vector<TQZPTZFixedPoint>() : found->second;
}
std::vector<IQZDataPtr> TQZTestAutoPTZ::Commands(const std::string& commandType) const {
    std::lock_guard guard(m_lock);
    std::vector<IQZDataPtr> found;
    for (const auto& [type, data] : m_commands)
        if (type == commandType) found.push_back(data);
    return found;
}
std::vector<std::string> TQZTestAutoPTZ::CommandTypes() const {
    std::lock_guard guard(m_lock);
    std::vector<std::string> types;
    for (const auto& entry : m_commands)
        types.push_back(entry.first);
    return types;
}
void TQZTestAutoPTZ::ClearCommands() {
    std::lock_guard guard(m_lock);
    m_commands.clear();
}
