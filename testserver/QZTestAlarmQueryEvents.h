#pragma once
// The alarm events of the test site for the "&Events", "&People Counter", "&Object Counter" and face pages: a
// system detector, two counting detectors on the first two cameras, and a synthetic day of events (alarm and
// non-alarm, simple events, signals, restores and technical states; passages of codes 10..17 and of codes
// outside). "AllEvents", "PeopleCounter" and "ObjectCounter" sessions are answered from them (by the
// detectors asked for and, for the object counter, its "EventCodes"); "PlaybackManager"
// "GetEventsBetweenTimes" answers with per-bucket counts under "Summary" or "AlarmSummary" (or both) and the
// events of the interval (at most "MaxEventCount").
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "testserver/QZTestEventQuery.h"

class TQZTestClientSite;
class TQZTestServer;

inline constexpr TGUID kQZTestSystemDetectorID{0x7E57EA00, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr TGUID kQZTestPeopleCounterID{0x7E57EA00, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr TGUID kQZTestObjectCounterID{0x7E57EA00, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
// Face trackers of both class spellings: the first in both test partitions, the second in the second only.
inline constexpr TGUID kQZTestFaceTrackerID1{0x7E57EA00, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x04}};
inline constexpr TGUID kQZTestFaceTrackerID2{0x7E57EA00, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x05}};

struct TQZTestAlarmQueryEvent {
    TGUID DetectorID;
    TUTCTime Time = 0;
    int32_t EventCode = 1;
    bool Alarm = false;
    std::string DetectorEventType = "detSignal";
    std::string State = "desSignal";
    // Face events: "Gender", "Age", "FrontalTime", "TrackID"; nil: none.
    IQZDataPtr EventInfo;
    IQZDataPtr Record(const TGUID& siteID) const;
};

class TQZTestAlarmQueryEvents {
  public:
    enum class TSummaryKey { Summary, AlarmSummary, Both };
    void SetEvents(std::vector<TQZTestAlarmQueryEvent> events);
    std::vector<TQZTestAlarmQueryEvent> Events();
    void SetSummaryKey(TSummaryKey key);
    // Files "GetEventsBetweenTimes" with the server's "PlaybackManager".
    void Register(TQZTestServer& server);
    // The requests "GetEventsBetweenTimes" got.
    std::vector<IQZDataPtr> Requests();
    // The datagrams of an "AllEvents", "PeopleCounter", "ObjectCounter" or "FaceCounter" session; none for
    // other commands.
    std::vector<TQZTestEventsDatagram> Datagrams(const IQZDataPtr& request, bool firstServer,
                                                 const TGUID& siteID);
    IQZDataPtr EventsBetweenTimes(const IQZDataPtr& request);
    // The "QueryData" of the "FaceCounter" sessions.
    std::vector<IQZDataPtr> FaceRequests();

  private:
    std::mutex m_lock;
    std::vector<TQZTestAlarmQueryEvent> m_events;
    std::vector<IQZDataPtr> m_requests, m_faceRequests;
    TSummaryKey m_summaryKey = TSummaryKey::AlarmSummary;
    TGUID m_siteID{};
};

// The system and counting detectors' records.
std::vector<IQZDataPtr> AlarmEventTestDetectors();
// A day of events up to `end`: the entrance camera's motion detector and the system detector every 20 minutes
// in turn through the kinds, the counters every 7 minutes through codes 10..18.
std::vector<TQZTestAlarmQueryEvent> SyntheticAlarmDay(TUTCTime end);
// Face events up to `end` every 11 minutes, in turn on both face trackers: male, female and unidentified,
// ages 0 (none), 17, 18, 29, 30, 65, some without event info. They start a day before `end`, or at `start`
// when one is given (a tracker only sees faces while its camera records).
std::vector<TQZTestAlarmQueryEvent> SyntheticFaceEvents(TUTCTime end, TUTCTime start = 0);
// Whether a face event passes a "FaceCounter" request's "Male", "Female", "MinAge", "MaxAge" and
// "IncludeAgeLess" (a request without them passes every event).
bool FaceEventPasses(const IQZDataPtr& query, const IQZDataPtr& eventInfo);
// Adds the detectors to the site's alarms, files the procedure with every server and chains the session
// feeder (sessions of other commands go to the feeder set before).
void AddTestAlarmQueryEvents(TQZTestClientSite& site, TQZTestAlarmQueryEvents& events);
