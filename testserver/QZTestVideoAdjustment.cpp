/*
 * Answers three "CameraManager" procedures from memory, registered in two independent groups. The
 * handlers run with the server's calls while a test reads the recorded switches, so both sides
 * take m_lock.
 */
#include "testserver/QZTestVideoAdjustment.h"

#include "foundation/QZDataRead.h"

void TQZTestVideoAdjustment::Register(TQZTestServer& server) {
    server.RegisterProcedure("CameraManager", "SetFullVideoMode", [this](const IQZDataPtr& data) {
        std::lock_guard guard(m_lock);
        m_calls.emplace_back(data ? data->GetGUID("CameraID", GUID_NULL) : GUID_NULL,
                             data && data->GetBoolean("Enabled", false));
        return CreateQZData();
    });
}

namespace {

// A null tree gives an empty one, and copying on both set and get keeps callers away from the
// stored tree.
IQZDataPtr CopyOf(const IQZDataPtr& data) {
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    return copy;
}

// Requests without data or a camera share the null GUID's entry.
std::string CameraKey(const IQZDataPtr& data) {
    return GUIDToName(data ? data->GetGUID("CameraID", GUID_NULL) : GUID_NULL);
}

} // namespace

void TQZTestVideoAdjustment::RegisterAdjustments(TQZTestServer& server) {
    server.RegisterProcedure("CameraManager", "GetVideoAdjustment", [this](const IQZDataPtr& data) {
        std::lock_guard guard(m_lock);
        const auto found = m_adjustments.find(CameraKey(data));
        return CopyOf(found == m_adjustments.end() ? nullptr : found->second);
    });
    server.RegisterProcedure("CameraManager", "SetVideoAdjustment", [this](const IQZDataPtr& data) {
        const IQZDataPtr adjustment = data ? FindQZData(data, "VideoAdjustment") : nullptr;
        std::lock_guard guard(m_lock);
        // Replaces the camera's earlier record as a whole; a null adjustment is stored as an empty
        // tree.
        m_adjustments[CameraKey(data)] = CopyOf(adjustment);
        return CreateQZData();
    });
}

std::vector<std::pair<TGUID, bool>> TQZTestVideoAdjustment::FullVideoModeCalls() const {
    std::lock_guard guard(m_lock);
    return m_calls;
}
