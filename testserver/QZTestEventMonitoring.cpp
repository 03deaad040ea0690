/*
 * Records each start and stop call with a copy of its data and answers with empty data, or with an
 * error for a start while the refuse knob is on. One lock guards both the knob and the list.
 */
#include "testserver/QZTestEventMonitoring.h"

#include "foundation/QZExceptions.h"

void TQZTestEventMonitoring::Register(TQZTestServer& server) {
    for (const char* proc : {"StartEventMonitoringTCP", "StopEventMonitoringTCP"})
        server.RegisterProcedure("EventMonitoringManager", proc,
                                 [this, name = std::string(proc)](const IQZDataPtr& data) {
                                     std::lock_guard guard(m_lock);
                                     // A call without data is recorded with an empty object, so
                                     // readers need no null check.
                                     IQZDataPtr copy = CreateQZData();
                                     if (data) copy->Assign(data);
                                     // Recorded before the refusal, so refused starts show up in
                                     // Calls too.
                                     m_calls.emplace_back(name, copy);
                                     if (m_refuseStart && name == "StartEventMonitoringTCP")
                                         throw QZException("Event monitoring refused by the test server.");
                                     return CreateQZData();
                                 });
}

void TQZTestEventMonitoring::SetRefuseStart(bool refuse) {
    std::lock_guard guard(m_lock);
    m_refuseStart = refuse;
}

std::vector<std::pair<std::string, IQZDataPtr>> TQZTestEventMonitoring::Calls() {
    std::lock_guard guard(m_lock);
    return m_calls;
}
