/*
 * Keeps one settings tree for each pair of camera and detector and serves it through two
 * "CameraManager" procedures. Client requests pass through KeyOf, which validates the IDs and
 * forms the map key; tests reach the same map directly through SetStored and Stored. Trees are
 * copied on the way in and out, and the map and the counter are used under m_lock.
 */
#include "testserver/QZTestDetectorSettings.h"

#include <algorithm>

#include "comm/QZPTZCommon.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDataRead.h"

namespace {

// Null gives an empty tree, not null, so callers that must tell "nothing stored" apart check
// before they copy.
IQZDataPtr CopyOf(const IQZDataPtr& data) {
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    return copy;
}

} // namespace

TQZTestDetectorSettings::TQZTestDetectorSettings(std::vector<TGUID> cameraIDs)
    : m_cameras(std::move(cameraIDs)) {}

void TQZTestDetectorSettings::Register(TQZTestServer& server) {
    server.RegisterProcedure("CameraManager", "GetMotionDetector",
                             [this](const IQZDataPtr& data) { return GetMotionDetector(data); });
    server.RegisterProcedure("CameraManager", "SetMotionDetector",
                             [this](const IQZDataPtr& data) { return SetMotionDetector(data); });
}

std::pair<std::string, std::string> TQZTestDetectorSettings::KeyOf(const IQZDataPtr& data) const {
    const TGUID cameraID = data ? data->GetGUIDOrNull("CameraID") : GUID_NULL;
    const TGUID detectorID = data ? data->GetGUIDOrNull("DetectorID") : GUID_NULL;
    // An empty camera list switches the membership check off, and any camera ID but the null one
    // passes. The camera is checked first, so a request lacking both IDs fails with "Camera not
    // found."
    if (IsNullGUID(cameraID) ||
        (!m_cameras.empty() && std::find(m_cameras.begin(), m_cameras.end(), cameraID) == m_cameras.end()))
        throw Exception("Camera not found.");
    if (IsNullGUID(detectorID)) throw Exception("Detector not found.");
    return {GUIDToName(cameraID), GUIDToName(detectorID)};
}

IQZDataPtr TQZTestDetectorSettings::GetMotionDetector(const IQZDataPtr& data) {
    const auto key = KeyOf(data);
    IQZDataPtr answer = CreateQZData();
    std::lock_guard guard(m_lock);
    // A detector with nothing stored is no error: the answer simply has no "Data".
    if (const auto found = m_stored.find(key); found != m_stored.end())
        answer->SetQZData("Data", CopyOf(found->second));
    return answer;
}

IQZDataPtr TQZTestDetectorSettings::SetMotionDetector(const IQZDataPtr& data) {
    // Must come before *data is used below: KeyOf treats a null request as one without IDs and
    // throws.
    const auto key = KeyOf(data);
    const IQZDataPtr record = FindQZData(*data, "Data");
    if (!record) throw Exception("No detector settings.");
    std::lock_guard guard(m_lock);
    m_stored[key] = CopyOf(record);
    // Counts accepted client requests only; rejected ones throw earlier, and SetStored leaves the
    // counter alone.
    ++m_sets;
    return CreateQZData();
}

// A null record removes the entry. The IDs are not checked against the camera list here, unlike in
// the client path.
void TQZTestDetectorSettings::SetStored(const TGUID& cameraID, const TGUID& detectorID,
                                        const IQZDataPtr& record) {
    std::lock_guard guard(m_lock);
    const std::pair key{GUIDToName(cameraID), GUIDToName(detectorID)};
    if (record)
        m_stored[key] = CopyOf(record);
    else
        m_stored.erase(key);
}

IQZDataPtr TQZTestDetectorSettings::Stored(const TGUID& cameraID, const TGUID& detectorID) const {
    std::lock_guard guard(m_lock);
    const auto found = m_stored.find({GUIDToName(cameraID), GUIDToName(detectorID)});
    // Null means nothing is stored, as distinct from a stored empty tree.
    return found == m_stored.end() ? nullptr : CopyOf(found->second);
}

int32_t TQZTestDetectorSettings::SetCount() const {
    std::lock_guard guard(m_lock);
    return m_sets;
}
