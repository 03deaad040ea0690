#pragma once
// The monitor modules of a test site. TQZTestMonitorModules is the site's "MonitorModuleMgr": "GetMonitors"
// answers {host GUID: monitor records} from what the test filed. TQZTestMonitorModuleHost is a second
// endpoint playing one monitor-module client: a server of its own on loopback whose HostID is the host GUID,
// listed in the site's "ServersNetworkAddress" under that GUID, answering "SetLayout", "SetLayoutPanel" and
// "SetView" of "MonitorModuleMgr" with a "Result" set by a knob and recording what it was sent.
#include <cstdint>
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
    // Files "GetMonitors" with the site's server under "MonitorModuleMgr".
    void Register(TQZTestServer& server);
    IQZDataPtr Handle(const std::string& procName, const IQZDataPtr& data);

    // Files a monitor record {"MonitorID", "Name", "Layout"} under the host (hosts keep the order of their
    // first record). A null monitorID leaves "MonitorID" out, as a malformed record would.
    void AddMonitor(const TGUID& hostID, const TGUID& monitorID, const std::string& name,
                    const IQZDataPtr& layout);
    // Files a record as it stands.
    void AddRecord(const TGUID& hostID, const IQZDataPtr& record);
    // "GetMonitors" answers with this tree instead (nil: the filed records).
    void SetAnswer(const IQZDataPtr& answer);

  private:
    std::mutex m_lock;
    std::vector<std::pair<TGUID, std::vector<IQZDataPtr>>> m_hosts;
    IQZDataPtr m_answer;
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
