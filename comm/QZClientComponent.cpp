/*
 * Carries calls from client-side components to procedures of a server component.
 * SendComponentRequest packs the call into an envelope, hands it to a session and returns the
 * session's answer, with optional logging and an hour-glass cursor around it. The cursor depends
 * on a process-wide count that worker threads raise with AddThread and lower with RemoveThread.
 */
#include "comm/QZClientComponent.h"

#include "foundation/QZCommunicationLog.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"

namespace {
// Atomic because worker threads change it while other threads read it; each AddThread needs one
// matching RemoveThread, or the cursor stays suppressed.
std::atomic<int32_t> g_componentThreads{0};
}

IQZDataPtr CreateCallRegProcRequestData(const std::string& componentID, const std::string& procName,
                                        const IQZDataPtr& data, int32_t timeout) {
    IQZDataPtr request = CreateQZData();
    request->SetString("ComponentID", componentID);
    request->SetString("ProcName", procName);
    if (data) request->SetQZData("Data", data);
    request->SetInteger("Timeout", timeout);
    return request;
}

IQZDataPtr SendComponentRequest(const std::string& command, const IQZSessionPtr& session,
                                const std::string& componentID, const std::string& procName,
                                const IQZDataPtr& data, int32_t timeout) {
    const bool logging = QZDebugOptions.CommunicationLog.Enabled;
    if (logging) LogCommunicationData(ckRequest, componentID, procName, data);
    // Read once, so showing and restoring the cursor agree: if the count goes from 0 to 1 during
    // the call, the cursor is still put back.
    const int32_t threads = g_componentThreads.load();
    IQZDataPtr request = CreateCallRegProcRequestData(componentID, procName, data, timeout);
    if (threads == 0) SetCursorToHourGlass();
    IQZDataPtr result;
    try {
        // Checked inside the try, so a nil session also restores the cursor before the error
        // leaves.
        if (!session) RaiseQZCommNotConnected();
        result = session->SendRequest(command, request, timeout);
    } catch (...) {
        if (threads == 0) SetCursorToDefault();
        throw;
    }
    if (threads == 0) SetCursorToDefault();
    if (logging) LogCommunicationData(ckResponse, componentID, procName, result);
    return result;
}

int32_t AddThread() {
    return ++g_componentThreads;
}
int32_t RemoveThread() {
    return --g_componentThreads;
}

void ReadServerInfo(TQZServerInfo& info, const IQZDataPtr& data) {
    // Nil data and a missing item both give an empty version.
    info.ProgramVersion = data ? data->GetString("ProgramVersion", "") : std::string();
}

IQZDataPtr TQZClientComponent::GetDebugInfo() {
    IQZDataPtr info = CreateQZData();
    info->SetString("ComponentID", GetComponentID());
    return info;
}

void TQZClientComponent::Trace(std::source_location loc) {
    DebugPrint(GetComponentID() + ": " + ProcName(loc));
}
