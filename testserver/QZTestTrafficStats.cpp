/*
 * Generates a repeatable week of traffic events for two detectors and serves them in two forms.
 * Statistics sums them up per time bucket and category, and TrafficDatagrams streams the single
 * records of a query session. Both read the one event list set through SetEvents, which the mutex
 * guards together with the request log. AddTestTraffic ties it to a client site, and the stats
 * object must outlive that site because the handlers keep a pointer or reference to it.
 */
#include "testserver/QZTestTrafficStats.h"

#include <algorithm>

#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestEventRecords.h"

namespace {
// In milliseconds, like the times it is applied to.
constexpr int64_t kQuarterHour = 900000;
constexpr size_t kEventsPerDatagram = 500;

IQZDataPtr TrafficDetector(const TGUID& id, const char* name, const char* detectorClass, int32_t camera) {
    TQZTestDetector detector(id, name, detectorClass, "dcVehicle");
    detector.CameraID = TestCameraID(camera);
    detector.DeviceID = TestCameraDeviceID(camera);
    return detector.Build();
}
} // namespace

std::vector<IQZDataPtr> TrafficTestDetectors() {
    return {TrafficDetector(kQZTestRoadSpeedDetectorID, "Main road speed", "AlarmDetectorSpeedAndCount", 1),
            TrafficDetector(kQZTestGateTrafficDetectorID, "Gate traffic", "AlarmDetectorTraffic", 2)};
}

// An ID other than the gate detector's is reported under the road detector's name and class. A
// speed of 0 is written, since only values below 0 mean that there is none.
IQZDataPtr TQZTestTrafficEvent::Record(const TGUID& siteID) const {
    TQZTestEventRecord record;
    record.SiteID = siteID;
    record.DetectorID = DetectorID;
    record.DetectorName = DetectorID == kQZTestGateTrafficDetectorID ? "Gate traffic" : "Main road speed";
    record.DetectorClassName =
        DetectorID == kQZTestGateTrafficDetectorID ? "AlarmDetectorTraffic" : "AlarmDetectorSpeedAndCount";
    record.EventTime = Time;
    record.MessageText = ObjectType.empty() ? "Object passed" : ObjectType + " passed";
    record.EventInfo = CreateQZData();
    if (!ObjectType.empty()) record.EventInfo->SetString("ObjectType", ObjectType);
    if (Speed >= 0) record.EventInfo->SetDouble("SpeedKmPerH", Speed);
    return record.Build();
}

// Indexes outside the table, negative ones included, fall through to the numbered form: index 6
// gives "Category 7".
std::string TrafficCategoryName(int32_t index) {
    static const char* const kNames[] = {"Car", "Truck", "Bus", "Van", "Motorcycle", "Bicycle"};
    if (index >= 0 && index < int32_t(std::size(kNames))) return kNames[index];
    return "Category " + std::to_string(index + 1);
}

std::vector<TQZTestTrafficEvent> SyntheticTrafficWeek(TUTCTime end, int32_t categories) {
    std::vector<TQZTestTrafficEvent> events;
    const TUTCTime start = end - 7 * 24 * 3600000LL;
    uint32_t seed = 12345;
    // A fixed-seed generator that relies on unsigned wrap-around. Both detectors draw from the
    // same sequence, so adding or removing one draw changes every event generated after it. The
    // range must not be 0.
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    for (const TGUID& detector : {kQZTestRoadSpeedDetectorID, kQZTestGateTrafficDetectorID}) {
        int32_t n = 0;
        // The first event falls 0 to 19 minutes after the start, and each further step adds 5 to
        // 25 minutes.
        for (TUTCTime t = start + 60000 * int64_t(next(20)); t < end;
             t += 60000 * int64_t(5 + next(21)), ++n) {
            TQZTestTrafficEvent event;
            event.DetectorID = detector;
            event.Time = t;
            // Events 10, 21, 32 and so on get no category and take no draw for one. The test for
            // categories above 0 also keeps the generator from dividing by zero.
            if (n % 11 != 10 && categories > 0)
                event.ObjectType = TrafficCategoryName(int32_t(next(uint32_t(categories))));
            // Events 6, 13, 20 and so on have no speed. The two gaps meet now and then, so event
            // 76 has neither category nor speed.
            if (n % 7 != 6) {
                const int64_t hour = ((t / 3600000) % 24);
                // Rush hours run from 7:00 to 9:59 and from 16:00 to 18:59. Speeds are then 35 to
                // 94, and 60 to 119 at other times.
                const double rush = (hour >= 7 && hour <= 9) || (hour >= 16 && hour <= 18) ? -25 : 0;
                event.Speed = std::clamp(60.0 + rush + double(next(60)), 20.0, 119.0);
            }
            events.push_back(event);
        }
    }
    // The list so far holds one detector's whole week after the other's. The stable sort merges
    // them and keeps the road event first when two times are equal.
    std::stable_sort(
        events.begin(), events.end(),
        [](const TQZTestTrafficEvent& a, const TQZTestTrafficEvent& b) { return a.Time < b.Time; });
    return events;
}

void TQZTestTrafficStats::Register(TQZTestServer& server) {
    server.RegisterProcedure("PlaybackManager", "GetSpeedAndCountStatistics",
                             [this](const IQZDataPtr& data) { return Statistics(data); });
}

void TQZTestTrafficStats::SetEvents(std::vector<TQZTestTrafficEvent> events) {
    std::lock_guard guard(m_lock);
    m_events = std::move(events);
}

// Returns a copy, so callers can walk it without holding the lock.
std::vector<TQZTestTrafficEvent> TQZTestTrafficStats::Events() {
    std::lock_guard guard(m_lock);
    return m_events;
}

void TQZTestTrafficStats::SetOmitCategoryIndexes(bool omit) {
    std::lock_guard guard(m_lock);
    m_omitCategoryIndexes = omit;
}

std::vector<IQZDataPtr> TQZTestTrafficStats::Requests() {
    std::lock_guard guard(m_lock);
    return m_requests;
}

// The request is logged and the events and the knob are copied under the lock; the summing then
// works on the copies without it.
IQZDataPtr TQZTestTrafficStats::Statistics(const IQZDataPtr& request) {
    std::vector<TQZTestTrafficEvent> events;
    bool omit = false;
    {
        std::lock_guard guard(m_lock);
        IQZDataPtr copy = CreateQZData();
        if (request) copy->Assign(request);
        m_requests.push_back(copy);
        events = m_events;
        omit = m_omitCategoryIndexes;
    }
    const TUTCTime start = request->GetUTCTime("StartTime", 0), end = request->GetUTCTime("EndTime", 0);
    // A missing count becomes 0, which leaves the width at 0, so no event is counted and both
    // lists stay empty.
    const int32_t count = std::clamp(request->GetInteger("SummaryCount", 0), 0, 10000);
    const TGUID detector = request->GetGUID("DetectorID", TGUID{});
    // Both divisions round up. One day in 100 buckets gives 864000 ms, raised to 900000, so the
    // buckets together span 25 hours. An interval that is empty or reversed ends with a width of 0
    // or below.
    int64_t width = count > 0 ? (end - start + count - 1) / count : 0;
    width = (width + kQuarterHour - 1) / kQuarterHour * kQuarterHour;

    std::vector<std::string> names;
    std::vector<std::vector<int64_t>> counts; // [bucket][category]
    std::vector<std::vector<double>> speeds;  // running means
    counts.resize(size_t(count));
    speeds.resize(size_t(count));
    int64_t total = 0;
    double totalSpeed = 0;
    for (const TQZTestTrafficEvent& event : events) {
        if (!(event.DetectorID == detector) || event.ObjectType.empty() || event.Speed < 0 || width <= 0)
            continue;
        // The limit is the end of the last bucket, not EndTime, so events in the part added by
        // rounding count too.
        if (event.Time < start || event.Time >= start + width * count) continue;
        const size_t bucket = size_t((event.Time - start) / width);
        auto found = std::find(names.begin(), names.end(), event.ObjectType);
        const size_t category = size_t(found - names.begin());
        // A new category adds a zero column to every bucket, not just the one hit, so that all
        // rows stay as long as names and can be indexed by category.
        if (found == names.end()) {
            names.push_back(event.ObjectType);
            for (int32_t b = 0; b < count; ++b) {
                counts[size_t(b)].push_back(0);
                speeds[size_t(b)].push_back(0);
            }
        }
        int64_t& c = counts[bucket][category];
        double& m = speeds[bucket][category];
        // The mean must be updated before the count: with 2 events at a mean of 60, a third at 90
        // gives (2 * 60 + 90) / 3 = 70.
        m = (double(c) * m + event.Speed) / double(c + 1);
        ++c;
        totalSpeed = (double(total) * totalSpeed + event.Speed) / double(total + 1);
        ++total;
    }
    // Data indexes in reverse order: the client must look each category up by its index.
    const size_t n = names.size();
    IQZDataPtr answer = CreateQZData();
    if (!omit) {
        IQZDataPtr indexes = answer->SetNewQZData("CategoryIndexes");
        for (size_t i = 0; i < n; ++i)
            indexes->SetInteger(names[i], int32_t(n - 1 - i));
    }
    IQZDataPtr countList = answer->SetNewQZData("CategoryCount");
    IQZDataPtr speedList = answer->SetNewQZData("CategorySpeeds");
    for (int32_t b = 0; b < count; ++b) {
        IQZDataPtr countTree, speedTree;
        // Each bucket gets its entry even when no category was found, so a list position is a
        // bucket number.
        countList->AddNewQZData(countTree);
        speedList->AddNewQZData(speedTree);
        for (size_t d = 0; d < n; ++d) {
            // This mirrors the mapping written to "CategoryIndexes", and the two must change
            // together. With Car, Truck and Bus found in that order, Bus is written first and Car
            // has index 2. The order is the same when the indexes are left out.
            const size_t category = n - 1 - d;
            countTree->AddInt64(counts[size_t(b)][category]);
            speedTree->AddDouble(speeds[size_t(b)][category]);
        }
    }
    answer->SetInt64("TotalEventCount", total);
    answer->SetDouble("TotalAvgSpeed", totalSpeed);
    return answer;
}

std::vector<TQZTestEventsDatagram>
TQZTestTrafficStats::TrafficDatagrams(const IQZDataPtr& request, bool firstServer, const TGUID& siteID) {
    if (!request || request->GetString("QueryCommand", "") != "Traffic") return {};
    const IQZDataPtr query = request->Exists("QueryData") ? request->GetQZData("QueryData") : nullptr;
    if (!query) return {};
    const TUTCTime start = query->GetUTCTime("StartTime", 0), end = query->GetUTCTime("EndTime", 0);
    const TGUID detector = query->GetGUID("DetectorID", TGUID{});
    // Starting with one datagram means there is one to mark as completed even when no event
    // matches. Servers other than the first send just that empty one, so the events are not
    // streamed twice.
    std::vector<TQZTestEventsDatagram> datagrams(1);
    if (firstServer)
        for (const TQZTestTrafficEvent& event : Events()) {
            if (!(event.DetectorID == detector) || event.Time < start || event.Time >= end) continue;
            // A new datagram is opened only when another event needs it: 500 events fill one, and
            // 501 make two.
            if (datagrams.back().Events.size() >= kEventsPerDatagram) datagrams.emplace_back();
            datagrams.back().Events.push_back(event.Record(siteID));
            datagrams.back().RecentTime = event.Time;
        }
    datagrams.back().Completed = true;
    return datagrams;
}

// Calling this twice on a site would append the two detectors again. All servers share the one
// stats object, so their requests end up in a single log.
void AddTestTraffic(TQZTestClientSite& site, TQZTestTrafficStats& stats) {
    std::vector<IQZDataPtr> detectors = site.Alarms().Detectors();
    for (const IQZDataPtr& record : TrafficTestDetectors())
        detectors.push_back(record);
    site.Alarms().SetDetectors(std::move(detectors));
    for (int32_t i = 0; i < site.Site().ServerCount(); ++i)
        stats.Register(site.Site().Server(i));
    const TGUID siteID = site.Site().SiteID();
    site.EventQuery().SetFeeder([&stats, siteID](const IQZDataPtr& request, bool firstServer) {
        return stats.TrafficDatagrams(request, firstServer, siteID);
    });
}
