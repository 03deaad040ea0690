#include "testserver/QZTestVideoAdjustment.h"

void TQZTestVideoAdjustment::Register(TQZTestServer& server) {
    server.RegisterProcedure("CameraManager", "SetFullVideoMode", [this](const IQZDataPtr& data) {
        std::lock_guard guard(m_lock);
        m_calls.emplace_back(data ? data->GetGUID("CameraID", GUID_NULL) : GUID_NULL,
                             data && data->GetBoolean("Enabled", false));
        return CreateQZData();
    });
}

std::vector<std::pair<TGUID, bool>> TQZTestVideoAdjustment::FullVideoModeCalls() const {
    std::lock_guard guard(m_lock);
    return m_calls;
}
