#pragma once
// Synthetic traffic for tests and the test-server program: two traffic detectors of the site's alarm
// manager, events of object categories with speeds ("ObjectType", "SpeedKmPerH"; some without category,
// some without speed, any number of categories), served on "Traffic" event-query sessions and summed up per
// bucket by the "PlaybackManager" procedure "GetSpeedAndCountStatistics" (also without its
// "CategoryIndexes", as an older server answers). The procedure is filed under "PlaybackManager" so that it
// can join a fuller playback emulation later.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "testserver/QZTestEventQuery.h"
#include "testserver/QZTestServer.h"

class TQZTestClientSite;

// "AlarmDetectorSpeedAndCount" on camera 1, "AlarmDetectorTraffic" on camera 2.
inline constexpr TGUID kQZTestRoadSpeedDetectorID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x21}};
inline constexpr TGUID kQZTestGateTrafficDetectorID{
    0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x22}};
std::vector<IQZDataPtr> TrafficTestDetectors();

struct TQZTestTrafficEvent {
    TGUID DetectorID;
    TUTCTime Time = 0;
    std::string ObjectType; // empty: left out
    double Speed = -1;      // below 0: left out
    // The event record as a query session streams it.
    IQZDataPtr Record(const TGUID& siteID) const;
};

// The name of category i: "Car", "Truck", "Bus", "Van", "Motorcycle", "Bicycle", then "Category 7" ...
std::string TrafficCategoryName(int32_t index);
// A week of events before `end` for both detectors, one every 5 to 25 minutes per detector, in time order:
// `categories` categories in turn (every 11th event without "ObjectType", every 7th without speed),
// speeds from 20 to 119 km/h with a daily rhythm. The same arguments give the same events.
std::vector<TQZTestTrafficEvent> SyntheticTrafficWeek(TUTCTime end, int32_t categories = 4);

class TQZTestTrafficStats {
  public:
    // Files "PlaybackManager" "GetSpeedAndCountStatistics" with the server.
    void Register(TQZTestServer& server);
    void SetEvents(std::vector<TQZTestTrafficEvent> events);
    std::vector<TQZTestTrafficEvent> Events();
    // The answer leaves "CategoryIndexes" out.
    void SetOmitCategoryIndexes(bool omit);
    // Every "GetSpeedAndCountStatistics" request, in arrival order.
    std::vector<IQZDataPtr> Requests();
    // The answer for a request: SummaryCount buckets of the interval (each as wide as the interval divided
    // by the count, rounded up to whole 15 minutes), the events of DetectorID with a category and a speed
    // counted in them; categories in order of first appearance with their data indexes in reverse order.
    IQZDataPtr Statistics(const IQZDataPtr& request);
    // The datagrams of a "Traffic" session: the events of its DetectorID in [StartTime, EndTime), 500 to a
    // datagram, the last one "Completed"; other commands get none (the test answers them).
    std::vector<TQZTestEventsDatagram> TrafficDatagrams(const IQZDataPtr& request, bool firstServer,
                                                        const TGUID& siteID);

  private:
    std::mutex m_lock;
    std::vector<TQZTestTrafficEvent> m_events;
    bool m_omitCategoryIndexes = false;
    std::vector<IQZDataPtr> m_requests;
};

// Puts the traffic on a client site: the two detectors join its alarm manager's list, its servers answer
// "GetSpeedAndCountStatistics" and its "Traffic" sessions stream the events.
void AddTestTraffic(TQZTestClientSite& site, TQZTestTrafficStats& stats);
