/*
 * Answers direct camera commands from settings trees held in memory, keyed by the text form of the
 * camera's GUID. The constructor stores one starting tree for each of two cameras, SetSettings
 * replaces a tree, and a get command hands out a copy. Trees that arrive with a set command go to
 * a separate record read by Sent, so the next get still answers the stored tree. One mutex covers
 * the handler, the knobs and the readers, and the handler captures this, so the object must
 * outlive the server's use of it.
 */
#include "testserver/QZTestMotionDetectors.h"

#include <array>

#include "foundation/QZBaseException.h"

namespace {

// A null source gives an empty tree, so callers can pass on a missing tree without a check of
// their own.
IQZDataPtr CopyMotionData(const IQZDataPtr& data) {
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    return copy;
}

} // namespace

TQZTestMotionDetectors::TQZTestMotionDetectors(const TGUID& hikvisionCameraID,
                                               const TGUID& dynaColorCameraID) {
    m_settings[GUIDToName(hikvisionCameraID)] = HikVisionSettings();
    m_settings[GUIDToName(dynaColorCameraID)] = DynaColorSettings();
}

bool TQZTestMotionDetectors::HikVisionCellSet(int32_t column, int32_t row) {
    return column < 4 && row < 3;
}

IQZDataPtr TQZTestMotionDetectors::HikVisionSettings() {
    std::array<uint8_t, 22 * 18> mask{};
    // Cells are stored row by row, 22 to a row, as 1 or 0. Cell (3, 2) lands at 2 * 22 + 3 = 47,
    // the last byte that is set.
    for (int32_t row = 0; row < 18; ++row)
        for (int32_t column = 0; column < 22; ++column)
            mask[size_t(row * 22 + column)] = HikVisionCellSet(column, row);
    IQZDataPtr settings = CreateQZData();
    settings->SetInteger("Sensitivity", 3);
    settings->SetRawDataFromBuffer("Mask", mask.data(), int32_t(mask.size()));
    return settings;
}

IQZDataPtr TQZTestMotionDetectors::DynaColorSettings() {
    IQZDataPtr settings = CreateQZData();
    IQZDataPtr config = settings->SetNewQZData("Config");
    for (const auto& [key, value] : {std::pair{"root.Motion.M0.Left", "10"},
                                     {"root.Motion.M0.Top", "5"},
                                     {"root.Motion.M0.Right", "50"},
                                     {"root.Motion.M0.Bottom", "40"},
                                     {"root.Motion.M0.SamplingInterval", "20"},
                                     {"root.Motion.M0.DetectionLevel", "30"},
                                     {"root.Motion.M0.Sensitivity", "70"}})
        config->SetString(key, value);
    return settings;
}

void TQZTestMotionDetectors::Register(TQZTestServer& server) {
    server.RegisterProcedure("CameraManager", "ExecuteDirectCommand", [this](const IQZDataPtr& data) {
        const IQZDataPtr request = data ? data : CreateQZData();
        const std::string command = request->GetString("Command", "");
        const std::string camera = GUIDToName(request->GetGUIDOrNull("CameraID"));
        std::lock_guard guard(m_lock);
        if (command == "GetMotionDetector") {
            // Counted before the failure knob is looked at, so GetCount includes the gets that
            // raised.
            ++m_gets[camera];
            if (m_failGet) throw Exception("The camera did not answer.");
            // An unknown camera gets a null entry from the map lookup here, which the copy turns
            // into an empty tree.
            return CopyMotionData(m_settings[camera]);
        }
        if (command == "SetMotionDetector") {
            // Raised before the tree is recorded, so Sent holds no refused settings.
            if (m_failSet) throw Exception("The camera refused the settings.");
            const IQZDataPtr sent =
                CopyMotionData(request->Exists("Data") ? request->GetQZData("Data") : nullptr);
            m_sent[camera].push_back(sent);
            return CreateQZData();
        }
        IQZDataPtr answer = CreateQZData();
        answer->SetString("Command", command);
        if (request->Exists("Data")) answer->SetQZData("Data", CopyMotionData(request->GetQZData("Data")));
        return answer;
    });
}

void TQZTestMotionDetectors::SetSettings(const TGUID& cameraID, const IQZDataPtr& settings) {
    std::lock_guard guard(m_lock);
    m_settings[GUIDToName(cameraID)] = CopyMotionData(settings);
}
void TQZTestMotionDetectors::SetFailGet(bool on) {
    std::lock_guard guard(m_lock);
    m_failGet = on;
}
void TQZTestMotionDetectors::SetFailSet(bool on) {
    std::lock_guard guard(m_lock);
    m_failSet = on;
}
std::vector<IQZDataPtr> TQZTestMotionDetectors::Sent(const TGUID& cameraID) const {
    std::lock_guard guard(m_lock);
    const auto found = m_sent.find(GUIDToName(cameraID));
    return found == m_sent.end() ? std::vector<IQZDataPtr>{} : found->second;
}
int32_t TQZTestMotionDetectors::GetCount(const TGUID& cameraID) const {
    std::lock_guard guard(m_lock);
    const auto found = m_gets.find(GUIDToName(cameraID));
    return found == m_gets.end() ? 0 : found->second;
}
