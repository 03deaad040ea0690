/*
 * Keeps a list of test events and answers two kinds of query from it: a "PlaybackManager"
 * procedure that returns counts per time slice with the matching events, and session requests
 * answered with datagrams. AddTestAlarmQueryEvents connects both to a site and leaves requests of
 * other kinds to the feeder that was there before. The synthetic functions build event lists that
 * a test can pass to SetEvents. One mutex guards the events, the summary key, the logged requests
 * and the site ID, which Datagrams stores and EventsBetweenTimes puts into its records.
 */
#include "testserver/QZTestAlarmQueryEvents.h"

#include <algorithm>

#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestTree.h"
#include "testserver/QZTestEventRecords.h"

namespace {
constexpr int64_t kMinute = 60000;

// A null list matches nothing, so a request that names no detectors gets no events. Entries of
// another type are skipped before they are read as a GUID.
bool InGUIDList(const IQZDataPtr& list, const TGUID& id) {
    for (int32_t i = 0; list && i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtGUID && list->GetGUIDByIndex(i) == id) return true;
    return false;
}

// Record and AlarmEventTestDetectors both use this for the face trackers, so an event and its
// detector agree. The names of the other detectors are written out again there and have to be kept
// equal by hand.
std::string DetectorName(const TGUID& id) {
    if (id == kQZTestSystemDetectorID) return "Server watchdog";
    if (id == kQZTestPeopleCounterID) return "Entrance people counter";
    if (id == kQZTestObjectCounterID) return "Yard object counter";
    if (id == kQZTestFaceTrackerID1) return "Gate faces";
    if (id == kQZTestFaceTrackerID2) return "Yard faces";
    return "Motion";
}
std::string DetectorClassOf(const TGUID& id) {
    if (id == kQZTestSystemDetectorID) return "AlarmDetectorServer";
    if (id == kQZTestPeopleCounterID) return "AlarmDetectorPeopleCounter";
    if (id == kQZTestObjectCounterID) return "AlarmDetectorObjectCounter";
    if (id == kQZTestFaceTrackerID1) return "AlaramDetectorFaceTracker";
    if (id == kQZTestFaceTrackerID2) return "AlarmDetectorFaceTracker";
    return "AlarmDetectorMotion";
}
} // namespace

IQZDataPtr TQZTestAlarmQueryEvent::Record(const TGUID& siteID) const {
    TQZTestEventRecord record;
    record.SiteID = siteID;
    record.DetectorID = DetectorID;
    record.DetectorName = DetectorName(DetectorID);
    record.DetectorClassName = DetectorClassOf(DetectorID);
    record.DetectorClassType = DetectorID == kQZTestSystemDetectorID ? "ctSystem" : "ctOnBoardCamera";
    record.EventCode = EventCode;
    record.EventTime = Time;
    record.EventType = Alarm ? "etAlarm" : "etSignal";
    record.MessageText = Alarm ? "Alarm" : "Event";
    record.DetectorEventType = DetectorEventType;
    record.State = State;
    // System events carry neither a source nor images. The object counter sits on camera 2 and the
    // rest on camera 1, the same assignment that AlarmEventTestDetectors makes.
    if (DetectorID != kQZTestSystemDetectorID) {
        record.SourceID = TestCameraID(DetectorID == kQZTestObjectCounterID ? 2 : 1);
        record.HasImages = true;
    }
    record.EventInfo = EventInfo;
    return record.Build();
}

void TQZTestAlarmQueryEvents::SetEvents(std::vector<TQZTestAlarmQueryEvent> events) {
    std::lock_guard guard(m_lock);
    m_events = std::move(events);
}

// Returns a copy, so the queries can walk the events without holding the lock while SetEvents
// replaces them.
std::vector<TQZTestAlarmQueryEvent> TQZTestAlarmQueryEvents::Events() {
    std::lock_guard guard(m_lock);
    return m_events;
}

void TQZTestAlarmQueryEvents::SetSummaryKey(TSummaryKey key) {
    std::lock_guard guard(m_lock);
    m_summaryKey = key;
}

std::vector<IQZDataPtr> TQZTestAlarmQueryEvents::FaceRequests() {
    std::lock_guard guard(m_lock);
    return m_faceRequests;
}

std::vector<IQZDataPtr> TQZTestAlarmQueryEvents::Requests() {
    std::lock_guard guard(m_lock);
    return m_requests;
}

// The handler captures this, so the object must outlive the server's use of it.
void TQZTestAlarmQueryEvents::Register(TQZTestServer& server) {
    server.RegisterProcedure("PlaybackManager", "GetEventsBetweenTimes",
                             [this](const IQZDataPtr& data) { return EventsBetweenTimes(data); });
}

IQZDataPtr TQZTestAlarmQueryEvents::EventsBetweenTimes(const IQZDataPtr& request) {
    TSummaryKey key;
    TGUID siteID;
    {
        // The block ends before Events() is called below, because that locks m_lock again.
        std::lock_guard guard(m_lock);
        m_requests.push_back(request);
        key = m_summaryKey;
        siteID = m_siteID;
    }
    const TUTCTime start = request->GetUTCTime("StartTime", 0), end = request->GetUTCTime("EndTime", 0);
    // Bounded: a peer's count never sizes more than a day of minutes.
    const int32_t buckets = std::clamp(request->GetInteger("SummaryCount", 0), 0, 1440);
    // The limit applies to the listed events only. With 0 the list stays empty while the counts
    // are still complete.
    const int32_t maxEvents = std::clamp(request->GetInteger("MaxEventCount", 1000), 0, 100000);
    const IQZDataPtr detectors = request->Exists("SubDevices") ? request->GetQZData("SubDevices") : nullptr;
    std::vector<int64_t> all(size_t(buckets), 0), alarms(size_t(buckets), 0);
    IQZDataPtr answer = CreateQZData();
    IQZDataPtr list = answer->SetNewQZData("Events");
    // One hour in 60 slices gives steps of 60000 ms. The minimum of 1 prevents a division by zero
    // when the range has fewer milliseconds than slices.
    const int64_t step = buckets > 0 ? std::max<int64_t>((end - start) / buckets, 1) : 1;
    for (const TQZTestAlarmQueryEvent& event : Events()) {
        // The range is half open: an event exactly at the end belongs to the next query, so
        // adjoining ranges do not report it twice.
        if (event.Time < start || event.Time >= end || !InGUIDList(detectors, event.DetectorID)) continue;
        const int64_t b = (event.Time - start) / step;
        // Rounding the step down can leave a rest at the end: 100 ms in 3 slices gives steps of
        // 33, and an event at 99 gets index 3. The check keeps such an index, and any index when
        // no slices were asked for, out of the vectors.
        if (b >= 0 && b < buckets) {
            ++all[size_t(b)];
            if (event.Alarm) ++alarms[size_t(b)];
        }
        if (list->GetCount() < maxEvents) list->AddQZData(event.Record(siteID));
    }
    auto put = [&](const char* name, const std::vector<int64_t>& counts) {
        IQZDataPtr tree = answer->SetNewQZData(name);
        for (int64_t count : counts)
            tree->AddInt64(count);
    };
    // Each single key leaves out the other summary; any further value of the key sends both.
    if (key != TSummaryKey::AlarmSummary) put("Summary", all);
    if (key != TSummaryKey::Summary) put("AlarmSummary", alarms);
    return answer;
}

// An empty result means that the request is not handled here, and the feeder in
// AddTestAlarmQueryEvents then asks the previous one. A handled request returns exactly one
// datagram, even when no event matches.
std::vector<TQZTestEventsDatagram> TQZTestAlarmQueryEvents::Datagrams(const IQZDataPtr& request,
                                                                      bool firstServer, const TGUID& siteID) {
    const std::string command = request ? request->GetString("QueryCommand", "") : "";
    if (command != "AllEvents" && command != "PeopleCounter" && command != "ObjectCounter" &&
        command != "FaceCounter")
        return {};
    {
        std::lock_guard guard(m_lock);
        m_siteID = siteID;
    }
    const IQZDataPtr query = request->Exists("QueryData") ? request->GetQZData("QueryData") : nullptr;
    if (!query) return {};
    const bool faces = command == "FaceCounter";
    // Logged for the first server only, so a query sent to several servers appears once in
    // FaceRequests.
    if (faces && firstServer) {
        std::lock_guard guard(m_lock);
        m_faceRequests.push_back(query);
    }
    const TUTCTime start = query->GetUTCTime("StartTime", 0), end = query->GetUTCTime("EndTime", 0);
    // A session serves one detector ("DetectorID"); a request may also name a list.
    const bool single = query->Exists("DetectorID");
    const TGUID detector = query->GetGUID("DetectorID", TGUID{});
    const IQZDataPtr detectors = query->Exists("Detectors") ? query->GetQZData("Detectors") : nullptr;
    std::vector<int32_t> codes;
    // Codes are collected for "ObjectCounter" alone. When the request has no "EventCodes", the
    // list stays empty and the filter below drops every event with a code from 10 to 17.
    if (command == "ObjectCounter" && query->Exists("EventCodes")) {
        const IQZDataPtr list = query->GetQZData("EventCodes");
        for (int32_t i = 0; i < list->GetCount(); ++i)
            if (list->GetDataTypeByIndex(i) == dtInteger) codes.push_back(list->GetIntegerByIndex(i));
    }
    std::vector<TQZTestEventsDatagram> datagrams(1);
    // Only the first server delivers events; the others return an empty completed datagram, so a
    // client asking all servers gets no duplicates.
    if (firstServer)
        for (const TQZTestAlarmQueryEvent& event : Events()) {
            if (event.Time < start || event.Time >= end) continue;
            // "DetectorID" takes precedence over "Detectors". A query with neither matches
            // nothing.
            if (single ? !(event.DetectorID == detector) : !InGUIDList(detectors, event.DetectorID)) continue;
            // Codes from 10 to 17 must be named by the request; a code outside that range, such as
            // 18, passes without being asked for.
            if (command == "ObjectCounter" && event.EventCode >= 10 && event.EventCode <= 17 &&
                std::find(codes.begin(), codes.end(), event.EventCode) == codes.end())
                continue;
            if (faces && !FaceEventPasses(query, event.EventInfo)) continue;
            datagrams.back().Events.push_back(event.Record(siteID));
            // Ends as the time of the last event that passed, which is the newest one only if the
            // stored events are in time order.
            datagrams.back().RecentTime = event.Time;
        }
    datagrams.back().Completed = true;
    return datagrams;
}

// The camera numbers must match those in TQZTestAlarmQueryEvent::Record, or events would name a
// different camera than their detector does. Both face trackers share camera 1 but differ in
// partitions: the first has two, the second only the latter of these.
std::vector<IQZDataPtr> AlarmEventTestDetectors() {
    TQZTestDetector system(kQZTestSystemDetectorID, "Server watchdog", "AlarmDetectorServer");
    system.ClassType = "ctSystem";
    system.LocationType = "ltSystem";
    TQZTestDetector people(kQZTestPeopleCounterID, "Entrance people counter", "AlarmDetectorPeopleCounter");
    people.CameraID = TestCameraID(1);
    people.DeviceID = TestCameraDeviceID(1);
    TQZTestDetector objects(kQZTestObjectCounterID, "Yard object counter", "AlarmDetectorObjectCounter");
    objects.CameraID = TestCameraID(2);
    objects.DeviceID = TestCameraDeviceID(2);
    std::vector<IQZDataPtr> records{system.Build(), people.Build(), objects.Build()};
    for (const auto& [id, partitions] :
         {std::pair<TGUID, std::vector<TGUID>>{kQZTestFaceTrackerID1,
                                               {kQZTestPartitionID1, kQZTestPartitionID2}},
          {kQZTestFaceTrackerID2, {kQZTestPartitionID2}}}) {
        TQZTestDetector faces(id, DetectorName(id), DetectorClassOf(id));
        faces.CameraID = TestCameraID(1);
        faces.DeviceID = TestCameraDeviceID(1);
        IQZDataPtr record = faces.Build();
        IQZDataPtr list = record->SetNewQZData("Partitions");
        for (const TGUID& partition : partitions)
            list->AddGUID(partition);
        records.push_back(record);
    }
    return records;
}

// Builds the 24 hours before end in two passes, 72 entrance and system events and then 206 counter
// events. The result depends on end alone, so tests can work out expected counts.
std::vector<TQZTestAlarmQueryEvent> SyntheticAlarmDay(TUTCTime end) {
    struct TKind {
        bool Alarm;
        const char* Type;
        const char* State;
    };
    static const TKind kKinds[] = {
        {true, "detSimpleEvent", "desSimpleEvent"}, {false, "detSignal", "desSignal"},
        {true, "detSignal", "desSignal"},           {false, "detRestore", "desRestored"},
        {false, "detSignal", "desInitBegin"},       {false, "detSimpleEvent", "desActive"}};
    std::vector<TQZTestAlarmQueryEvent> events;
    const TUTCTime start = end - 24 * 60 * kMinute;
    int i = 0;
    for (TUTCTime t = start + 5 * kMinute; t < end; t += 20 * kMinute, ++i) {
        const TKind& kind = kKinds[size_t(i) % std::size(kKinds)];
        TQZTestAlarmQueryEvent event;
        // Six kinds and two alternating detectors keep in step: the entrance detector gets kinds
        // 0, 2 and 4, the system detector 1, 3 and 5. All alarms therefore come from the entrance
        // detector.
        event.DetectorID = i % 2 == 0 ? kQZTestEntranceMotionID : kQZTestSystemDetectorID;
        event.Time = t;
        event.Alarm = kind.Alarm;
        event.DetectorEventType = kind.Type;
        event.State = kind.State;
        events.push_back(event);
    }
    i = 0;
    for (TUTCTime t = start + 3 * kMinute; t < end; t += 7 * kMinute, ++i) {
        TQZTestAlarmQueryEvent event;
        // Even turns are people: turns 0, 2, 4, 6 and 8 give the codes 10, 11, 10, 11 and 12. Odd
        // turns are objects: turns 1, 3 and so on up to 17 give 10 to 18, and turn 19 starts again
        // at 10.
        event.DetectorID = i % 2 == 0 ? kQZTestPeopleCounterID : kQZTestObjectCounterID;
        event.Time = t;
        // People: in and out, now and then a code of no side; objects: 10..17 and 18.
        event.EventCode = event.DetectorID == kQZTestPeopleCounterID ? (i % 10 == 8 ? 12 : 10 + (i / 2) % 2)
                                                                     : 10 + (i / 2) % 9;
        event.DetectorEventType = "detSimpleEvent";
        event.State = "desSimpleEvent";
        events.push_back(event);
    }
    // The passes interleave and sometimes meet: 45 minutes after the start, both place an event.
    // The stable sort keeps the one from the first pass in front, so the order is the same on each
    // run.
    std::stable_sort(
        events.begin(), events.end(),
        [](const TQZTestAlarmQueryEvent& a, const TQZTestAlarmQueryEvent& b) { return a.Time < b.Time; });
    return events;
}

// A start of 0 stands for 24 hours before end. Events are made in time order, so no sort is
// needed.
std::vector<TQZTestAlarmQueryEvent> SyntheticFaceEvents(TUTCTime end, TUTCTime start) {
    static const char* const kGenders[] = {"ZUV_GENDER_MALE",         "ZUV_GENDER_FEMALE", "ZUV_GENDER_MALE",
                                           "ZUV_GENDER_UNIDENTIFIED", "ZUV_GENDER_FEMALE", ""};
    // Seven ages against six genders shift the pairing each round, so a pair comes back only after
    // 42 events. Ages 0 and -1 exercise the unknown-age branch of FaceEventPasses.
    static const int32_t kAges[] = {17, 18, 29, 30, 65, 0, -1};
    std::vector<TQZTestAlarmQueryEvent> events;
    int i = 0;
    if (start == 0) start = end - 24 * 60 * kMinute;
    for (TUTCTime t = start + 2 * kMinute; t < end; t += 11 * kMinute, ++i) {
        TQZTestAlarmQueryEvent event;
        event.DetectorID = i % 2 == 0 ? kQZTestFaceTrackerID1 : kQZTestFaceTrackerID2;
        event.Time = t;
        event.DetectorEventType = "detSimpleEvent";
        event.State = "desSimpleEvent";
        // Every ninth event carries no event info.
        if (i % 9 != 8) {
            event.EventInfo = TestFaceEventInfo(kGenders[size_t(i) % std::size(kGenders)],
                                                kAges[size_t(i) % std::size(kAges)], 500 + 250 * (i % 9));
            event.EventInfo->SetInt64("TrackID", 1000 + i);
        }
        events.push_back(event);
    }
    return events;
}

// A query without "Male" is taken as having no face filter at all, so its other fields are not
// looked at.
bool FaceEventPasses(const IQZDataPtr& query, const IQZDataPtr& eventInfo) {
    if (!query || !query->Exists("Male")) return true;
    const std::string gender =
        eventInfo && eventInfo->Exists("Gender") ? eventInfo->GetString("Gender", "") : "";
    // Only the two named genders can be excluded. An unidentified, empty or missing gender goes on
    // to the age check.
    if (gender == "ZUV_GENDER_MALE" && !query->GetBoolean("Male", true)) return false;
    if (gender == "ZUV_GENDER_FEMALE" && !query->GetBoolean("Female", true)) return false;
    const int32_t age = eventInfo && eventInfo->Exists("Age") ? eventInfo->GetInteger("Age", 0) : 0;
    // A missing, zero or negative age counts as unknown and is decided by "IncludeAgeLess", never
    // by the age range.
    if (age <= 0) return query->GetBoolean("IncludeAgeLess", true);
    // Both limits are inclusive: with 18 to 29, the ages 18 and 29 pass while 17 and 30 do not.
    return age >= query->GetInteger("MinAge", 0) && age <= query->GetInteger("MaxAge", 99);
}

// The procedures and the feeder keep a reference to events, so it must outlive the site's use of
// them.
void AddTestAlarmQueryEvents(TQZTestClientSite& site, TQZTestAlarmQueryEvents& events) {
    // Starts from the detectors the site already has, because SetDetectors below is given the
    // complete list.
    std::vector<IQZDataPtr> detectors = site.Alarms().Detectors();
    for (const IQZDataPtr& record : AlarmEventTestDetectors()) {
        const TGUID id = record->GetGUID("DetectorID", TGUID{});
        // An ID that is already listed keeps its existing record, so a detector set up by the test
        // is neither replaced nor doubled.
        const bool listed = std::any_of(detectors.begin(), detectors.end(), [&](const IQZDataPtr& d) {
            return d->GetGUID("DetectorID", TGUID{}) == id;
        });
        if (!listed) detectors.push_back(record);
    }
    site.Alarms().SetDetectors(std::move(detectors));
    for (int32_t i = 0; i < site.Site().ServerCount(); ++i)
        events.Register(site.Site().Server(i));
    const TGUID siteID = site.Site().SiteID();
    // Fetched before SetFeeder and captured by value, so that the new feeder can still pass on
    // requests it does not handle. An unset previous feeder yields no datagrams.
    const TQZTestSessionFeeder previous = site.EventQuery().Feeder();
    site.EventQuery().SetFeeder([&events, previous, siteID](const IQZDataPtr& request, bool firstServer) {
        std::vector<TQZTestEventsDatagram> datagrams = events.Datagrams(request, firstServer, siteID);
        if (!datagrams.empty()) return datagrams;
        return previous ? previous(request, firstServer) : std::vector<TQZTestEventsDatagram>{};
    });
}
