#pragma once
// The server side of "EventMonitoringManager" for tests: "StartEventMonitoringTCP" and
// "StopEventMonitoringTCP", recorded with their data. Knob: refuse "StartEventMonitoringTCP".
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "testserver/QZTestServer.h"

class TQZTestEventMonitoring {
  public:
    void Register(TQZTestServer& server);
    void SetRefuseStart(bool refuse);
    // Every call as (procedure, data), in arrival order.
    std::vector<std::pair<std::string, IQZDataPtr>> Calls();

  private:
    std::mutex m_lock;
    bool m_refuseStart = false;
    std::vector<std::pair<std::string, IQZDataPtr>> m_calls;
};
