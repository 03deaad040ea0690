#pragma once
// The monitor modules of a test site. TQZTestMonitorModules is the site's "MonitorModuleMgr": "GetMonitors"
// answers {host GUID: monitor records} from what the test filed. TQZTestMonitorModuleHost is a second
// endpoint playing one monitor-module client: a server of its own on loopback whose HostID is the host GUID,
// listed in the site's "ServersNetworkAddress" under that GUID, answering "SetLayout", "SetLayoutPanel" and
// "SetView" of "MonitorModuleMgr" with a "Result" set by a knob and recording what it was sent.
//
// Real monitor modules register too: a client started as a monitor module opens a "MonitorModuleMgr"
// session and sends "RegisterClient" (its displays' GUIDs); "GetMonitors" then lists one record per display
// under the client's HostID, named and laid out as the module's own view record says ("GetViewOnClient",
// asked after each change). For each registered module a relay server on loopback takes that HostID and is
// listed in the site's "ServersNetworkAddress" (AddServerAddresses), so a controller's "SetLayout",
// "SetView" and "SetLayoutPanel" for the host reach it; the relay forwards them on the module's session as
// "SetLayoutOnClient", "SetViewOnClient" and "SetLayoutPanelOnClient" and returns their "Result".
#include <condition_variable>
#include <cstdint>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

class TQZTestMonitorModules {
  public:
    TQZTestMonitorModules();
    // The relays stop and the workers end before the records go. Like the procedures, the session handler
    // stays filed with the servers: they stop first.
    ~TQZTestMonitorModules();
    // Files "GetMonitors" with the site's server under "MonitorModuleMgr" and takes the server's
    // "MonitorModuleMgr" sessions.
    void Register(TQZTestServer& server);
    // The login the relays accept (the site's "admin" password).
    void SetAdminPassword(const std::string& password);
    IQZDataPtr Handle(const std::string& procName, const IQZDataPtr& data);

    // Files a monitor record {"MonitorID", "Name", "Layout"} under the host (hosts keep the order of their
    // first record). A null monitorID leaves "MonitorID" out, as a malformed record would.
    void AddMonitor(const TGUID& hostID, const TGUID& monitorID, const std::string& name,
                    const IQZDataPtr& layout);
    // Files a record as it stands.
    void AddRecord(const TGUID& hostID, const IQZDataPtr& record);
    // "GetMonitors" answers with this tree instead (nil: the filed records).
    void SetAnswer(const IQZDataPtr& answer);

    // ---- registered monitor modules ----
    int32_t RegisterCount();
    int32_t UnRegisterCount();
    // The hosts registered now, in registration order, and the displays one registered.
    std::vector<TGUID> RegisteredHosts();
    std::vector<TGUID> RegisteredDisplays(const TGUID& hostID);
    // Waits until that many modules are registered and their view records are known.
    bool WaitForModules(int32_t count, int32_t timeoutMs);
    // Sends any request to a registered module over its session; raises when it has none.
    IQZDataPtr SendToModule(const TGUID& hostID, const std::string& command, const IQZDataPtr& data,
                            int32_t timeoutSec = 30);
    // Adds the relay of every registered module {TCPPort, IP, ExternalTCPPort, ExternalIP} under its host's
    // braced GUID.
    void AddServerAddresses(const IQZDataPtr& serversNetworkAddress);
    // What the relays forwarded, by the module's command ("SetLayoutOnClient" ...): the last data and count.
    IQZDataPtr LastForwarded(const std::string& command);
    int32_t ForwardCount(const std::string& command);

  private:
    struct TModule;
    IQZDataPtr OnSession(const std::shared_ptr<TQZSession>& session, TQZSessionHandlers& handlers);
    void OnModuleRequest(const IQZRequestPtr& request);
    IQZDataPtr Forward(const std::shared_ptr<TModule>& module, const std::string& command,
                       const IQZDataPtr& data);
    // Asks the module for its view record on a worker (never on the thread of one of its requests).
    void RefreshView(const std::shared_ptr<TModule>& module);
    std::shared_ptr<TModule> FindModule(const TGUID& hostID);
    void AddModuleRecords(const IQZDataPtr& answer);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<TGUID, std::vector<IQZDataPtr>>> m_hosts;
    IQZDataPtr m_answer;
    std::string m_adminPassword;
    std::vector<std::shared_ptr<TModule>> m_modules;
    std::vector<std::thread> m_workers;
    bool m_ending = false;
    int32_t m_registers = 0;
    int32_t m_unregisters = 0;
    std::map<std::string, IQZDataPtr> m_forwarded;
    std::map<std::string, int32_t> m_forwardCounts;
};

class TQZTestMonitorModuleHost {
  public:
    // Starts the host's server on 127.0.0.1, a free port, with the same login as the site's test server.
    explicit TQZTestMonitorModuleHost(const std::string& adminPassword = kQZTestServerDefaultPassword);
    ~TQZTestMonitorModuleHost();

    TGUID HostID() { return m_server->HostID(); }
    int32_t Port() { return m_server->Port(); }
    TQZTestServer& Server() { return *m_server; }
    // Adds this host's entry {TCPPort, IP, ExternalTCPPort, ExternalIP} under its GUID's braced text.
    void AddServerAddress(const IQZDataPtr& serversNetworkAddress);
    IQZDataPtr Handle(const std::string& procName, const IQZDataPtr& data);

    // The monitors of this host, by position (TargetMonitor of a view entry).
    void SetMonitors(std::vector<TGUID> monitorIDs);
    // Knob: the "Result" of every command (default True); without "Result" at all when omitResult.
    void SetResult(bool result, bool omitResult = false);
    // Knob: the "View" of the "SetView" answer (nil: one entry {MonitorID, Layout} for each enabled entry of
    // the sent view whose TargetMonitor names one of this host's monitors).
    void SetViewAnswer(const IQZDataPtr& view);
    // The data of the last call of that procedure (nil when none came).
    IQZDataPtr LastCall(const std::string& procName);
    int32_t CallCount(const std::string& procName);

  private:
    std::unique_ptr<TQZTestServer> m_server;
    std::mutex m_lock;
    std::vector<TGUID> m_monitors;
    bool m_result = true;
    bool m_omitResult = false;
    IQZDataPtr m_viewAnswer;
    std::map<std::string, IQZDataPtr> m_lastCalls;
    std::map<std::string, int32_t> m_calls;
};
