#pragma once
// The server side of event queries for tests: "EventQueryManager" "GetRegisteredCommands", and
// "EventQueryManager" sessions that take the query as their user request, stream "Events" datagrams when the
// test says so (compressed when the request asked), and answer "Stop" with a "RecentTime". Knob: refuse
// sessions (a number of times, or for good).
//
// Also the "PlateRecogMgr" "GetLicensePlateGroups" of a site, customised or not.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZSession.h"
#include "foundation/QZData.h"
#include "testserver/QZTestEventRecords.h"
#include "testserver/QZTestServer.h"

class TQZTestEventQuery {
public:
    // Files "GetRegisteredCommands" and the session handler with the server.
    void Register(TQZTestServer& server);
    void SetCommands(std::vector<std::string> commands);
    // The next `count` session openings are refused (-1: every one).
    void SetRefuseSessions(int32_t count);
    int32_t RefusedSessions();
    // What "Stop" answers as "RecentTime" (0: an answer without it).
    void SetStopRecentTime(TUTCTime time);
    int32_t StopRequests();

    // The user requests of the sessions opened so far, in opening order.
    std::vector<IQZDataPtr> Requests();
    // Sends an "Events" datagram on the session opened as number `index`; false when it is gone.
    bool SendEvents(size_t index, const TQZTestEventsDatagram& datagram);
    // Sends a datagram of another command.
    bool SendDatagram(size_t index, const std::string& command, const IQZDataPtr& data);

private:
    struct TSession {
        std::weak_ptr<TQZSession> Session;
        IQZDataPtr Request;
    };

    std::mutex m_lock;
    std::vector<std::string> m_commands{"AllEvents", "Traffic", "LicensePlate", "PeopleCounter", "ObjectCounter",
                                        "FaceCounter"};
    std::vector<TSession> m_sessions;
    int32_t m_refuse = 0;
    int32_t m_refused = 0;
    TUTCTime m_stopRecentTime = 0;
    int32_t m_stopRequests = 0;
};

class TQZTestPlateRecog {
public:
    void Register(TQZTestServer& server);
    // The answer of "GetLicensePlateGroups"; by default {"Customized": False, "Items": empty}.
    void SetGroups(IQZDataPtr groups);
    // {"Customized": True, "Items": one item per (index, name) with colour 0x00123456 for every group}.
    static IQZDataPtr CustomGroups(const std::vector<std::pair<int32_t, std::string>>& groups);

private:
    std::mutex m_lock;
    IQZDataPtr m_groups;
};
