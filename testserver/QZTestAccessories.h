#pragma once
// The server side of the serial-port accessories for tests: "MultiIOManager" (multi-IO modules with inputs
// and outputs) and "TrafficLoggerMgr" (traffic loggers) over a site's servers, each server reporting its own
// COM ports.
//
// Fixtures (made from the site's server IDs; the second server is the first when there is one only):
// - ports: server 0 reports COM1, COM2, COM3; server 1 COM3, COM4, COM5; any further server COM1.
// - modules: "Relay box" (server 0, COM2, two inputs, an enabled impulse output of 250 ms and a signal
//   output), "Gate IO" (server 1, COM4, an output with "Interval" 0 and one without "Interval" and with a
//   "Type" outside the type), "Old panel" (server 0, no "COMPort"), "Barrier IO" (server 1, COM9: not
//   reported).
// - loggers: "Main road" (server 0, COM2, "br57600"), "Side road" (server 1, COM3, no "BaudRate"),
//   "Ghost logger" (a server the site does not know, COM1, "br9600").
// Adding a module gives it two inputs and two outputs of its own; modifying keeps its inputs.
// Knobs: a procedure that fails (by component and name, or "GetAvailableCOMPorts" on one server only).
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "testserver/QZTestServer.h"

inline constexpr TGUID kTestRelayBoxID{0xA0C10000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr TGUID kTestGateIOID{0xA0C10000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
inline constexpr TGUID kTestOldPanelID{0xA0C10000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
inline constexpr TGUID kTestBarrierIOID{0xA0C10000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 4}};
inline constexpr TGUID kTestMainRoadLoggerID{0x7A0F0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr TGUID kTestSideRoadLoggerID{0x7A0F0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
inline constexpr TGUID kTestGhostLoggerID{0x7A0F0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
inline constexpr TGUID kTestUnknownServerID{0x0BAD5E77, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};

class TQZTestAccessories {
  public:
    explicit TQZTestAccessories(std::vector<TGUID> serverIDs);
    // Registers both components on the server of that index (its index names its COM ports).
    void Register(TQZTestServer& server, int32_t serverIndex);
    IQZDataPtr Handle(const std::string& component, const std::string& procName, int32_t serverIndex,
                      const IQZDataPtr& data);

    static std::vector<std::string> PortsOfServer(int32_t serverIndex);
    // Copies of the stored records, in order.
    std::vector<IQZDataPtr> Modules();
    std::vector<IQZDataPtr> Loggers();
    // A copy of one record; nil when unknown.
    IQZDataPtr Module(const TGUID& id);
    IQZDataPtr Logger(const TGUID& id);

    // Knobs. serverIndex -1: on every server.
    void SetFailing(const std::string& component, const std::string& procName, bool on,
                    int32_t serverIndex = -1);
    // The requests of a procedure of a component, in order.
    std::vector<IQZDataPtr> Requests(const std::string& component, const std::string& procName);
    int32_t CallCount(const std::string& component, const std::string& procName);
    void ClearRequests();

  private:
    std::vector<IQZDataPtr>& ListOf(const std::string& component);
    std::string IDKey(const std::string& component) const;

    std::mutex m_lock;
    std::vector<TGUID> m_serverIDs;
    std::vector<IQZDataPtr> m_modules;
    std::vector<IQZDataPtr> m_loggers;
    std::set<std::pair<std::string, int32_t>> m_failing;
    std::vector<std::pair<std::string, IQZDataPtr>> m_requests;
};
