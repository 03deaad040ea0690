/*
 * Plays the monitor-module side of a test site, both for modules that register over a session and
 * for a stand-alone fake host. A registering module gets a relay server under its own HostID; a
 * call to the relay is translated, sent over the module's session and, if it succeeds, followed by
 * a worker that fetches the module's view again. Those views, the filed records and the module
 * list feed the "GetMonitors" answer. One mutex guards this shared state and is released before
 * requests are sent, relays stopped or workers joined, because the code running there takes it
 * too. The fake host has no session: it records each accepted call and answers from its knobs.
 */
#include "testserver/QZTestMonitorModules.h"
#include "testserver/QZTestServer.h"

#include <algorithm>

#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"

namespace {
constexpr const char* kComponent = "MonitorModuleMgr";

// Makes a deep copy by saving the tree to bytes and loading it again, so later edits on either
// side do not reach the other. The data must not be nil.
IQZDataPtr CopyModuleData(const IQZDataPtr& data) {
    const TBytes bytes = data->SaveToBytes();
    return CreateQZDataFromBytes(bytes);
}

IQZDataPtr ResultTree(bool result) {
    IQZDataPtr answer = CreateQZData();
    answer->SetBoolean("Result", result);
    return answer;
}

// The entry of a view record ("Primary", "Display0" ...) that names the monitor; nil when none does.
IQZDataPtr ViewEntryOf(const IQZDataPtr& view, const TGUID& monitorID) {
    if (!view) return nullptr;
    for (int32_t i = 0; i < view->GetCount(); ++i) {
        // Plain values may stand beside the entries in a view record; only subtrees can be read as
        // entries.
        if (view->GetDataTypeByIndex(i) != dtQZData) continue;
        IQZDataPtr entry = view->GetQZDataByIndex(i);
        if (entry && entry->Exists("MonitorID") && entry->GetGUIDOrNull("MonitorID") == monitorID)
            return entry;
    }
    return nullptr;
}
} // namespace

// Shared by the module list and, for the length of a call, by relay calls and workers. HostID,
// Displays, Session and Relay are set before the module enters the list and then stay as they are;
// View changes later, under the owner's m_lock.
struct TQZTestMonitorModules::TModule {
    TGUID HostID;
    std::vector<TGUID> Displays;
    // Weak, so a filed module does not keep a closed session alive; each user locks it and checks
    // the connection.
    std::weak_ptr<TQZSession> Session;
    IQZDataPtr View; // the module's last view record; nil until it answered
    std::unique_ptr<TQZTestServer> Relay;

    bool IsLive() {
        const auto session = Session.lock();
        return session && session->IsConnected();
    }
};

TQZTestMonitorModules::TQZTestMonitorModules() : m_adminPassword(kQZTestServerDefaultPassword) {}

// Relays stop before the workers are joined, since a relay call that is still running can ask for
// another refresh. A worker waiting for its module delays the join until its request ends or times
// out.
TQZTestMonitorModules::~TQZTestMonitorModules() {
    std::vector<std::shared_ptr<TModule>> modules;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set in the same locked section as the swap: RefreshView tests it under m_lock, so no
        // thread can be added to the list after it was taken.
        m_ending = true;
        modules.swap(m_modules);
        workers.swap(m_workers);
    }
    for (auto& module : modules)
        if (module->Relay) module->Relay->Stop();
    // Joined without m_lock, because a worker needs that lock to store its view; holding it here
    // would deadlock.
    for (auto& worker : workers)
        worker.join();
}

void TQZTestMonitorModules::Register(TQZTestServer& server) {
    server.RegisterProcedure(kComponent, "GetMonitors",
                             [this](const IQZDataPtr& data) { return Handle("GetMonitors", data); });
    server.Comm().RegisterSessionEvents(
        kComponent,
        [this](const std::shared_ptr<TQZSession>& session, const IQZDataPtr&, TQZSessionHandlers& handlers) {
            return OnSession(session, handlers);
        },
        nullptr);
}

// Reaches only relays created afterwards; a relay that exists keeps the password it was started
// with.
void TQZTestMonitorModules::SetAdminPassword(const std::string& password) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_adminPassword = password;
}

// Opening a session files nothing yet; the module is listed only once "RegisterClient" arrives
// through this handler.
IQZDataPtr TQZTestMonitorModules::OnSession(const std::shared_ptr<TQZSession>&,
                                            TQZSessionHandlers& handlers) {
    handlers.OnRequest = [this](const IQZRequestPtr& request) { OnModuleRequest(request); };
    return nullptr;
}

void TQZTestMonitorModules::OnModuleRequest(const IQZRequestPtr& request) {
    const std::string command = request->GetCommand();
    const IQZSessionPtr wrapper = request->GetSession();
    TQZSession* session = wrapper ? wrapper->GetObject() : nullptr;
    if (!session) throw QZException("No session.");
    const TGUID hostID = wrapper->GetPeerHostID();
    if (command == "UnRegisterClient") {
        std::shared_ptr<TModule> gone;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Counts the request even when no module is filed under the host.
            ++m_unregisters;
            auto it = std::find_if(m_modules.begin(), m_modules.end(),
                                   [&](const auto& module) { return module->HostID == hostID; });
            if (it != m_modules.end()) {
                // Holds the module past the erase, so its relay can be stopped after m_lock is
                // released. Forward, which runs for relay calls, takes the same lock.
                gone = *it;
                m_modules.erase(it);
            }
        }
        if (gone && gone->Relay) gone->Relay->Stop();
        m_changed.notify_all();
        request->SendResponse(CreateQZData());
        return;
    }
    if (command != "RegisterClient")
        throw QZException(QZTestUnknownRequest(Format("Unknown command (%s).", {command})));
    // Built completely, with its relay running, before it enters m_modules, so a lookup cannot
    // find a module without a relay port.
    auto module = std::make_shared<TModule>();
    module->HostID = hostID;
    module->Session = session->shared_from_this();
    const IQZDataPtr data = request->GetData();
    // Items other than GUIDs are skipped. The order is kept, because AddModuleRecords numbers
    // unnamed displays by position.
    for (int32_t i = 0; data && i < data->GetCount(); ++i)
        if (data->GetDataTypeByIndex(i) == dtGUID) module->Displays.push_back(data->GetGUIDByIndex(i));
    // The relay takes the module's HostID, so a call addressed to the host lands there.
    TQZTestServerOptions options;
    // Port 0 lets the system choose a free port; AddServerAddresses reads the real one from the
    // running relay.
    options.Port = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        options.AdminPassword = m_adminPassword;
    }
    module->Relay = std::make_unique<TQZTestServer>(options);
    module->Relay->Comm().OnGetHostID = [hostID] { return hostID; };
    // The module owns the relay and the relay owns these procedures, so a strong pointer in them
    // would form a cycle and the module would never be freed.
    const std::weak_ptr<TModule> weak = module;
    // Builds a relay procedure from the module's command name and a function that translates the
    // data. The name is kept as a bare pointer, which holds because the callers pass string
    // literals.
    auto relay = [this, weak](const char* command, auto translate) {
        return [this, weak, command, translate](const IQZDataPtr& data) {
            const std::shared_ptr<TModule> target = weak.lock();
            if (!target) throw QZException("The monitor module is gone.");
            return Forward(target, command, translate(data));
        };
    };
    module->Relay->RegisterProcedure(
        kComponent, "SetLayout",
        relay("SetLayoutOnClient", [](const IQZDataPtr& data) { return CopyModuleData(data); }));
    module->Relay->RegisterProcedure(
        kComponent, "SetView",
        relay("SetViewOnClient", [](const IQZDataPtr& data) { return CopyModuleData(data); }));
    module->Relay->RegisterProcedure(kComponent, "SetLayoutPanel",
                                     relay("SetLayoutPanelOnClient", [](const IQZDataPtr& data) {
                                         // This command is rebuilt, not copied: "CameraSiteID"
                                         // becomes "SiteID", a missing "PanelIndex" becomes 0, and
                                         // items other than these four are dropped.
                                         IQZDataPtr out = CreateQZData();
                                         out->SetGUID("SiteID", data->GetGUIDOrNull("CameraSiteID"));
                                         out->SetGUID("CameraID", data->GetGUIDOrNull("CameraID"));
                                         out->SetGUID("MonitorID", data->GetGUIDOrNull("MonitorID"));
                                         out->SetInteger("PanelIndex", data->GetInteger("PanelIndex", 0));
                                         return out;
                                     }));
    // Started last, so the HostID and the three procedures are in place before the first call can
    // come in.
    module->Relay->Start();
    std::shared_ptr<TModule> replaced;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_registers;
        auto it = std::find_if(m_modules.begin(), m_modules.end(),
                               [&](const auto& other) { return other->HostID == hostID; });
        // A host that registers again takes over its old place, so the order of the hosts stays.
        // Its new module has no view yet, and WaitForModules does not count it until the module
        // answers.
        if (it != m_modules.end()) {
            replaced = *it;
            *it = module;
        } else {
            m_modules.push_back(module);
        }
    }
    if (replaced && replaced->Relay) replaced->Relay->Stop();
    m_changed.notify_all();
    // Sent after the module is filed, so a client that has this answer is already listed.
    request->SendResponse(CreateQZData());
    // The module answers from its UI thread, which may be waiting for this answer: asked afterwards.
    RefreshView(module);
}

// Runs for a call that reached a module's relay: sends it over the module's session, waits for the
// answer and passes on the outcome. Throws when the session is gone or disconnected, and then
// nothing is counted.
IQZDataPtr TQZTestMonitorModules::Forward(const std::shared_ptr<TModule>& module, const std::string& command,
                                          const IQZDataPtr& data) {
    const std::shared_ptr<TQZSession> session = module->Session.lock();
    if (!session || !session->IsConnected()) throw QZException("The monitor module is not connected.");
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Recorded before sending, so commands that the module refuses or leaves unanswered count
        // as well.
        m_forwarded[command] = CopyModuleData(data);
        ++m_forwardCounts[command];
    }
    const IQZDataPtr answer = session->SendRequestAsUser(session->UserID(), command, data, 30);
    // No answer, or an answer without "Result", counts as failure.
    const bool result = answer && answer->GetBoolean("Result", false);
    // A successful command may have changed the layout, so the stored view is fetched again. The
    // caller does not wait for that: "GetMonitors" can still show the old view for a moment.
    if (result) RefreshView(module);
    return ResultTree(result);
}

void TQZTestMonitorModules::RefreshView(const std::shared_ptr<TModule>& module) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_ending) return;
    const std::weak_ptr<TModule> weak = module;
    // The worker holds a weak pointer, so one that starts after the module is freed simply ends.
    // Finished threads stay in the list until the destructor joins them.
    m_workers.emplace_back([this, weak] {
        const std::shared_ptr<TModule> target = weak.lock();
        const std::shared_ptr<TQZSession> session = target ? target->Session.lock() : nullptr;
        if (!session) return;
        try {
            IQZDataPtr view =
                session->SendRequestAsUser(session->UserID(), "GetViewOnClient", CreateQZData(), 30);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // An empty answer is stored as an empty tree, because nil means "not answered yet"
                // to WaitForModules.
                target->View = view ? view : CreateQZData();
            }
            m_changed.notify_all();
        } catch (const std::exception& e) {
            // An exception leaving a thread function would end the program, so it is logged here
            // and the earlier view stays.
            DebugPrintProcException(e);
        }
    });
}

// The shared pointer returned keeps the module usable after the lock is released, even if it is
// unregistered meanwhile.
std::shared_ptr<TQZTestMonitorModules::TModule> TQZTestMonitorModules::FindModule(const TGUID& hostID) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& module : m_modules)
        if (module->HostID == hostID) return module;
    return nullptr;
}

void TQZTestMonitorModules::AddModuleRecords(const IQZDataPtr& answer) {
    // Under m_lock.
    for (const auto& module : m_modules) {
        // A module whose connection dropped without "UnRegisterClient" stays filed but is left out
        // of the answer.
        if (!module->IsLive()) continue;
        const std::string name = GUIDToName(module->HostID);
        // If the test filed records under the same host, the displays are added after them.
        IQZDataPtr host = answer->Exists(name) ? answer->GetQZData(name) : answer->SetNewQZData(name);
        for (size_t i = 0; i < module->Displays.size(); ++i) {
            const IQZDataPtr entry = ViewEntryOf(module->View, module->Displays[i]);
            IQZDataPtr record;
            host->AddNewQZData(record);
            record->SetGUID("MonitorID", module->Displays[i]);
            // Until the view names the display, its position serves as the name: the first becomes
            // "Monitor 1".
            record->SetString("Name",
                              entry ? entry->GetString("Name", "") : Format("Monitor %d", {int32_t(i + 1)}));
            if (entry && entry->Exists("Layout"))
                record->SetQZData("Layout", CopyModuleData(entry->GetQZData("Layout")));
        }
    }
}

int32_t TQZTestMonitorModules::RegisterCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_registers;
}

int32_t TQZTestMonitorModules::UnRegisterCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_unregisters;
}

std::vector<TGUID> TQZTestMonitorModules::RegisteredHosts() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<TGUID> hosts;
    for (const auto& module : m_modules)
        hosts.push_back(module->HostID);
    return hosts;
}

std::vector<TGUID> TQZTestMonitorModules::RegisteredDisplays(const TGUID& hostID) {
    // Looked up before locking, since FindModule takes m_lock itself and a std::mutex cannot be
    // locked twice by one thread.
    const auto module = FindModule(hostID);
    std::lock_guard<std::mutex> guard(m_lock);
    return module ? module->Displays : std::vector<TGUID>{};
}

bool TQZTestMonitorModules::WaitForModules(int32_t count, int32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    // The condition is tested at once and after each notification; at the timeout its last value
    // is returned. With two modules registered and one view known, a count of 1 succeeds and 2
    // keeps waiting. Connections are not checked here.
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count_if(m_modules.begin(), m_modules.end(),
                             [](const auto& m) { return m->View != nullptr; }) >= count;
    });
}

IQZDataPtr TQZTestMonitorModules::SendToModule(const TGUID& hostID, const std::string& command,
                                               const IQZDataPtr& data, int32_t timeoutSec) {
    const auto module = FindModule(hostID);
    const std::shared_ptr<TQZSession> session = module ? module->Session.lock() : nullptr;
    if (!session || !session->IsConnected()) throw QZException("The monitor module is not connected.");
    // Goes straight to the session: it is not recorded as forwarded, and the stored view is not
    // refreshed.
    return session->SendRequestAsUser(session->UserID(), command, data ? data : CreateQZData(), timeoutSec);
}

void TQZTestMonitorModules::AddServerAddresses(const IQZDataPtr& serversNetworkAddress) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& module : m_modules) {
        if (!module->Relay || !module->IsLive()) continue;
        IQZDataPtr entry = serversNetworkAddress->SetNewQZData(GUIDToName(module->HostID));
        entry->SetInteger("TCPPort", module->Relay->Port());
        entry->SetString("IP", "127.0.0.1");
        entry->SetInteger("ExternalTCPPort", module->Relay->Port());
        entry->SetString("ExternalIP", "127.0.0.1");
    }
}

IQZDataPtr TQZTestMonitorModules::LastForwarded(const std::string& command) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_forwarded.find(command);
    // Hands out the stored tree itself. A later forward files a new copy, so a tree fetched
    // earlier keeps its content.
    return it == m_forwarded.end() ? nullptr : it->second;
}

int32_t TQZTestMonitorModules::ForwardCount(const std::string& command) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_forwardCounts.find(command);
    return it == m_forwardCounts.end() ? 0 : it->second;
}

IQZDataPtr TQZTestMonitorModules::Handle(const std::string& procName, const IQZDataPtr&) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (procName != "GetMonitors")
        throw QZException(QZTestUnknownRequest(Format("Unknown procedure MonitorModuleMgr.%s", {procName})));
    // A preset answer hides both the filed records and the registered modules. Copies go out, so a
    // receiver cannot change what is stored.
    if (m_answer) return CopyModuleData(m_answer);
    IQZDataPtr answer = CreateQZData();
    for (const auto& [hostID, records] : m_hosts) {
        IQZDataPtr host = answer->SetNewQZData(GUIDToName(hostID));
        for (const auto& record : records)
            host->AddQZData(CopyModuleData(record));
    }
    AddModuleRecords(answer);
    return answer;
}

// Takes no lock itself, because AddRecord does.
void TQZTestMonitorModules::AddMonitor(const TGUID& hostID, const TGUID& monitorID, const std::string& name,
                                       const IQZDataPtr& layout) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Name", name);
    if (layout) record->SetQZData("Layout", CopyModuleData(layout));
    if (!IsNullGUID(monitorID)) record->SetGUID("MonitorID", monitorID);
    AddRecord(hostID, record);
}

void TQZTestMonitorModules::AddRecord(const TGUID& hostID, const IQZDataPtr& record) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it =
        std::find_if(m_hosts.begin(), m_hosts.end(), [&](const auto& host) { return host.first == hostID; });
    // The list is searched and extended at the end rather than sorted, which keeps hosts in the
    // order of their first record.
    if (it == m_hosts.end()) it = m_hosts.insert(m_hosts.end(), {hostID, {}});
    it->second.push_back(CopyModuleData(record));
}

void TQZTestMonitorModules::SetAnswer(const IQZDataPtr& answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Keeps the caller's tree and copies it per answer, so edits made to it later show up in
    // following answers.
    m_answer = answer;
}

TQZTestMonitorModuleHost::TQZTestMonitorModuleHost(const std::string& adminPassword) {
    TQZTestServerOptions options;
    options.Port = 0;
    options.AdminPassword = adminPassword;
    m_server = std::make_unique<TQZTestServer>(options);
    // Each procedure gets its own string copy of the name, so one handler can tell the calls
    // apart.
    for (const char* proc : {"SetLayout", "SetLayoutPanel", "SetView"})
        m_server->RegisterProcedure(
            kComponent, proc,
            [this, name = std::string(proc)](const IQZDataPtr& data) { return Handle(name, data); });
    m_server->Start();
}

TQZTestMonitorModuleHost::~TQZTestMonitorModuleHost() {
    // The server is the first member and would otherwise be destroyed last, while its procedures
    // still use the lock, the maps and the knobs. Resetting it here ends it before they go.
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
    // Filed before the outcome is decided, so calls answered with a false "Result" are recorded
    // too; a call without data has already thrown.
    m_lastCalls[procName] = CopyModuleData(data);
    ++m_calls[procName];
    IQZDataPtr answer = CreateQZData();
    if (!m_omitResult) answer->SetBoolean("Result", m_result);
    // Only "SetView" with a true result carries a view, and it does so even when "Result" itself
    // is left out.
    if (procName != "SetView" || !m_result) return answer;
    if (m_viewAnswer) {
        answer->SetQZData("View", CopyModuleData(m_viewAnswer));
        return answer;
    }
    IQZDataPtr entries = answer->SetNewQZData("View");
    IQZDataPtr view = data->Exists("View") ? data->GetQZData("View") : CreateQZData();
    IQZDataPtr monitors = view->Exists("Monitors") ? view->GetQZData("Monitors") : CreateQZData();
    for (const IQZDataPtr& entry : monitors->GetQZDatas()) {
        const int32_t target = entry->GetInteger("TargetMonitor", -1);
        // A missing "TargetMonitor" reads as -1 and is skipped. With two monitors set, targets 0
        // and 1 pass and 2 does not; disabled entries and entries without a layout are dropped as
        // well.
        if (!entry->GetBoolean("Enabled", false) || target < 0 || target >= int32_t(m_monitors.size()) ||
            !entry->Exists("Layout"))
            continue;
        IQZDataPtr out;
        entries->AddNewQZData(out);
        out->SetGUID("MonitorID", m_monitors[size_t(target)]);
        out->SetQZData("Layout", CopyModuleData(entry->GetQZData("Layout")));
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
    // Searched with find, since operator[] would add an entry for a procedure that was never
    // called.
    auto it = m_calls.find(procName);
    return it == m_calls.end() ? 0 : it->second;
}
