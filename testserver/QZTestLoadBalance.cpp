/*
 * Answers the load-balancing procedures of a test server from one options tree kept in memory.
 * Calls from the server arrive through the handlers set by Register and run in Handle, while a
 * test drives the same state through the other methods. One lock guards the options, the failure
 * switches and the request log. Options are copied when they are stored and when they are handed
 * out, so changing a tree on one side does not alter the other.
 */
#include "testserver/QZTestLoadBalance.h"

#include "foundation/QZExceptions.h"
#include "testserver/QZTestServer.h"

namespace {

IQZDataPtr CopyBalanceData(const IQZDataPtr& source) {
    IQZDataPtr copy = CreateQZData();
    if (source) copy->Assign(source);
    return copy;
}

} // namespace

TQZTestLoadBalance::TQZTestLoadBalance(const std::vector<TGUID>& cameraIDs)
    : m_options(DefaultOptions(cameraIDs)) {}

IQZDataPtr TQZTestLoadBalance::DefaultOptions(const std::vector<TGUID>& cameraIDs) {
    IQZDataPtr options = CreateQZData();
    options->SetBoolean("Enabled", true);
    const IQZDataPtr cameras = options->SetNewQZData("EnabledCameraIDs");
    // Takes every second camera from the first: of five cameras, indexes 0, 2 and 4 are listed.
    for (size_t i = 0; i < cameraIDs.size(); i += 2)
        cameras->AddGUID(cameraIDs[i]);
    const IQZDataPtr intervals = options->SetNewQZData("Options");
    intervals->SetInteger("IntervalBetweenActionsInHours", 50);
    intervals->SetInteger("IntervalToAnalyzeInHours", 120);
    const IQZDataPtr schedule = options->SetNewQZData("Schedule");
    const IQZDataPtr days = schedule->SetNewQZData("Days");
    for (int day = 1; day <= 6; ++day)
        days->SetBoolean(std::to_string(day), day <= 5);
    days->SetBoolean("Sun", true);
    // Minutes from midnight: 1350 to 360. The end is smaller than the start, so the window runs
    // over midnight.
    schedule->SetInteger("StartTimeInMinutes", 22 * 60 + 30);
    schedule->SetInteger("EndTimeInMinutes", 6 * 60);
    return options;
}

// The handlers keep a bare pointer to this object and nothing here removes them, so it must
// outlive the server's use of them.
void TQZTestLoadBalance::Register(TQZTestServer& server) {
    for (const char* proc : {"GetOptions", "SetOptions", "LoadBalanceNow"})
        server.RegisterProcedure(
            "LoadBalanceManager", proc,
            [this, name = std::string(proc)](const IQZDataPtr& data) { return Handle(name, data); });
}

IQZDataPtr TQZTestLoadBalance::Handle(const std::string& procName, const IQZDataPtr& data) {
    std::lock_guard lock(m_lock);
    // Recorded before the failure check, so calls that are made to fail, or are unknown, still
    // show in Requests and Calls.
    m_requests.emplace_back(procName, CopyBalanceData(data));
    if (m_failing.count(procName)) throw QZException("Load balancing is not available.");
    if (procName == "GetOptions") return CopyBalanceData(m_options);
    if (procName == "SetOptions") {
        if (!data) throw QZException("Invalid data.");
        m_options = CopyBalanceData(data);
        return CreateQZData();
    }
    if (procName == "LoadBalanceNow") return CreateQZData();
    throw QZException(QZTestUnknownRequest("Unknown procedure LoadBalanceManager." + procName + "."));
}

IQZDataPtr TQZTestLoadBalance::Options() {
    std::lock_guard lock(m_lock);
    return CopyBalanceData(m_options);
}

void TQZTestLoadBalance::SetOptions(const IQZDataPtr& options) {
    std::lock_guard lock(m_lock);
    m_options = CopyBalanceData(options);
}

void TQZTestLoadBalance::SetFailing(const std::string& procName, bool on) {
    std::lock_guard lock(m_lock);
    if (on)
        m_failing.insert(procName);
    else
        m_failing.erase(procName);
}

std::vector<IQZDataPtr> TQZTestLoadBalance::Requests(const std::string& procName) {
    std::lock_guard lock(m_lock);
    std::vector<IQZDataPtr> result;
    for (const auto& [name, data] : m_requests)
        if (name == procName) result.push_back(data);
    return result;
}

std::vector<std::string> TQZTestLoadBalance::Calls() {
    std::lock_guard lock(m_lock);
    std::vector<std::string> result;
    for (const auto& request : m_requests)
        result.push_back(request.first);
    return result;
}

void TQZTestLoadBalance::ClearRequests() {
    std::lock_guard lock(m_lock);
    m_requests.clear();
}
