#include "testserver/QZTestMonitorModules.h"

#include <algorithm>

#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"

namespace {
constexpr const char* kComponent = "MonitorModuleMgr";

IQZDataPtr Copy(const IQZDataPtr& data) {
    const TBytes bytes = data->SaveToBytes();
    return CreateQZDataFromBytes(bytes);
}
} // namespace

void TQZTestMonitorModules::Register(TQZTestServer& server) {
    server.RegisterProcedure(kComponent, "GetMonitors",
                             [this](const IQZDataPtr& data) { return Handle("GetMonitors", data); });
}

IQZDataPtr TQZTestMonitorModules::Handle(const std::string& procName, const IQZDataPtr&) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (procName != "GetMonitors")
        throw QZException(Format("Unknown procedure MonitorModuleMgr.%s", {procName}));
    if (m_answer) return Copy(m_answer);
    IQZDataPtr answer = CreateQZData();
    for (const auto& [hostID, records] : m_hosts) {
        IQZDataPtr host = answer->SetNewQZData(GUIDToName(hostID));
        for (const auto& record : records)
            host->AddQZData(Copy(record));
    }
    return answer;
}

void TQZTestMonitorModules::AddMonitor(const TGUID& hostID, const TGUID& monitorID, const std::string& name,
                                       const IQZDataPtr& layout) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Name", name);
    if (layout) record->SetQZData("Layout", Copy(layout));
    if (!IsNullGUID(monitorID)) record->SetGUID("MonitorID", monitorID);
    AddRecord(hostID, record);
}

void TQZTestMonitorModules::AddRecord(const TGUID& hostID, const IQZDataPtr& record) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it =
        std::find_if(m_hosts.begin(), m_hosts.end(), [&](const auto& host) { return host.first == hostID; });
    if (it == m_hosts.end()) it = m_hosts.insert(m_hosts.end(), {hostID, {}});
    it->second.push_back(Copy(record));
}

void TQZTestMonitorModules::SetAnswer(const IQZDataPtr& answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answer = answer;
}

TQZTestMonitorModuleHost::TQZTestMonitorModuleHost(const std::string& adminPassword) {
    TQZTestServerOptions options;
    options.Port = 0;
    options.AdminPassword = adminPassword;
    m_server = std::make_unique<TQZTestServer>(options);
    for (const char* proc : {"SetLayout", "SetLayoutPanel", "SetView"})
        m_server->RegisterProcedure(
            kComponent, proc,
            [this, name = std::string(proc)](const IQZDataPtr& data) { return Handle(name, data); });
    m_server->Start();
}

TQZTestMonitorModuleHost::~TQZTestMonitorModuleHost() {
    m_server.reset();
}

void TQZTestMonitorModuleHost::AddServerAddress(const IQZDataPtr& serversNetworkAddress) {
    IQZDataPtr entry = serversNetworkAddress->SetNewQZData(GUIDToName(HostID()));
    entry->SetInteger("TCPPort", Port());
    entry->SetString("IP", "127.0.0.1");
    entry->SetInteger("ExternalTCPPort", Port());
    entry->SetString("ExternalIP", "127.0.0.1");
}

IQZDataPtr TQZTestMonitorModuleHost::Handle(const std::string& procName, const IQZDataPtr& data) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!data) throw QZException("Invalid data.");
    m_lastCalls[procName] = Copy(data);
    ++m_calls[procName];
    IQZDataPtr answer = CreateQZData();
    if (!m_omitResult) answer->SetBoolean("Result", m_result);
    if (procName != "SetView" || !m_result) return answer;
    if (m_viewAnswer) {
        answer->SetQZData("View", Copy(m_viewAnswer));
        return answer;
    }
    IQZDataPtr entries = answer->SetNewQZData("View");
    IQZDataPtr view = data->Exists("View") ? data->GetQZData("View") : CreateQZData();
    IQZDataPtr monitors = view->Exists("Monitors") ? view->GetQZData("Monitors") : CreateQZData();
    for (const IQZDataPtr& entry : monitors->GetQZDatas()) {
        const int32_t target = entry->GetInteger("TargetMonitor", -1);
        if (!entry->GetBoolean("Enabled", false) || target < 0 || target >= int32_t(m_monitors.size()) ||
            !entry->Exists("Layout"))
            continue;
        IQZDataPtr out;
        entries->AddNewQZData(out);
        out->SetGUID("MonitorID", m_monitors[size_t(target)]);
        out->SetQZData("Layout", Copy(entry->GetQZData("Layout")));
    }
    return answer;
}

void TQZTestMonitorModuleHost::SetMonitors(std::vector<TGUID> monitorIDs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_monitors = std::move(monitorIDs);
}

void TQZTestMonitorModuleHost::SetResult(bool result, bool omitResult) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_result = result;
    m_omitResult = omitResult;
}

void TQZTestMonitorModuleHost::SetViewAnswer(const IQZDataPtr& view) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_viewAnswer = view;
}

IQZDataPtr TQZTestMonitorModuleHost::LastCall(const std::string& procName) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_lastCalls.find(procName);
    return it == m_lastCalls.end() ? nullptr : it->second;
}

int32_t TQZTestMonitorModuleHost::CallCount(const std::string& procName) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_calls.find(procName);
    return it == m_calls.end() ? 0 : it->second;
}
