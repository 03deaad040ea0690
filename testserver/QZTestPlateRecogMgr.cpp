/*
 * Plays the licence plate side of a test site: it serves the client's plate groups and plate list,
 * and answers its searches for recognised plates. Register installs the server procedures, which
 * log each call and then read or replace the stored records, while tests set and inspect the same
 * state through the accessors. One mutex guards that state, because server calls and test code
 * both reach it. AddTestPlates ties it together by adding the detectors, loading plates and
 * events, and putting a plate search in front of the site's existing event feeder.
 */
#include "testserver/QZTestPlateRecogMgr.h"

#include <algorithm>

#include "foundation/QZBaseException.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestEventQuery.h"

namespace {

// Null input gives an empty record, not null, so a client that saves without data still leaves a
// stored record behind.
IQZDataPtr CopyPlateData(const IQZDataPtr& data) {
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    return copy;
}

// The camera ID and the device ID must come from the same camera number, or the detector would
// point at two cameras.
IQZDataPtr PlateDetector(const TGUID& id, const char* name, const char* detectorClass, int32_t camera) {
    TQZTestDetector detector(id, name, detectorClass, "dcVehicle");
    detector.CameraID = TestCameraID(camera);
    detector.DeviceID = TestCameraDeviceID(camera);
    return detector.Build();
}

// ASCII letters ignore their case; other bytes compare as they are.
std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}
// Finds the part anywhere in the text: "ab1" matches "XAB123". An empty part matches everything.
// Letters outside ASCII must match exactly, so "łódź" does not find "Łódź 12".
bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
    return AsciiLower(text).find(AsciiLower(part)) != std::string::npos;
}

// Red sits in the low byte, so lprRed is 0x0000FF and lprYellow, red plus green, is 0x00FFFF.
int32_t ColourValue(const std::string& identifier) {
    static const std::pair<const char*, int32_t> kValues[] = {
        {"lprBlack", 0x000000}, {"lprWhite", 0xFFFFFF}, {"lprRed", 0x0000FF},
        {"lprGreen", 0x008000}, {"lprBlue", 0xFF0000},  {"lprYellow", 0x00FFFF}};
    for (const auto& [name, value] : kValues)
        if (identifier == name) return value;
    // Grey for a name not in the table, including the empty one Record passes when a colour has no
    // "ColorName".
    return 0x808080;
}

} // namespace

IQZDataPtr TQZTestPlate::Build() const {
    IQZDataPtr item = CreateQZData();
    item->SetBoolean("Enabled", Enabled);
    item->SetString("LP", LP);
    // A colour without a name is left out altogether, so a reader must expect the key to be
    // absent.
    if (!FontColor.empty()) item->SetNewQZData("FontColor")->SetString("ColorName", FontColor);
    if (!BackColor.empty()) item->SetNewQZData("BackColor")->SetString("ColorName", BackColor);
    item->SetInteger("GroupIndex", GroupIndex);
    item->SetString("Description", Description);
    return item;
}

IQZDataPtr TQZTestPlateEvent::Record(const TGUID& siteID) const {
    TQZTestEventRecord record;
    record.SiteID = siteID;
    record.DetectorID = DetectorID;
    // Any detector other than the car park one is described as the gate's.
    const bool carPark = DetectorID == kQZTestCarParkPlateDetectorID;
    record.DetectorName = carPark ? "Car park plates" : "Gate plates";
    record.DetectorClassName = carPark ? "AlarmDetectorLicensePlateRecognition" : "AlarmDetectorLPR";
    record.EventTime = Time;
    record.MessageText = "License plate recognized";
    record.EventInfo = TestPlateEventInfo(Plate, BackColor, FontColor);
    // The colours also as values (0x00BBGGRR), as the plate painter reads them.
    if (const IQZDataPtr colors =
            record.EventInfo->Exists("PlateColors") ? record.EventInfo->GetQZData("PlateColors") : nullptr)
        for (const char* name : {"BackColor", "FontColor"})
            if (colors->Exists(name)) {
                // The value is added beside the name, and a colour the event lacks is skipped.
                const IQZDataPtr colour = colors->GetQZData(name);
                colour->SetInteger("ColorNameRGB", ColourValue(colour->GetString("ColorName", "")));
            }
    record.EventInfo->SetInteger("GroupIndex", GroupIndex);
    return record.Build();
}

// The handlers capture this, so the object must live as long as the server can call them.
void TQZTestPlateRecog::Register(TQZTestServer& server) {
    server.RegisterProcedure("PlateRecogMgr", "GetLicensePlateGroups", [this](const IQZDataPtr& data) {
        // Record takes m_lock itself, so it has to run before the guard below; calling it under
        // the guard would lock the mutex twice.
        Record("GetLicensePlateGroups", data);
        IQZDataPtr answer = CreateQZData();
        std::lock_guard guard(m_lock);
        if (m_groups) {
            answer->Assign(m_groups);
        } else {
            // Until groups are stored, the answer is an uncustomized set with an empty "Items".
            answer->SetBoolean("Customized", false);
            answer->SetNewQZData("Items");
        }
        return answer; // compressed by the server when asked
    });
    server.RegisterProcedure("PlateRecogMgr", "SetLicensePlateGroups", [this](const IQZDataPtr& data) {
        // Logged before the checks, so Calls also shows saves that were then refused.
        Record("SetLicensePlateGroups", data);
        std::lock_guard guard(m_lock);
        // Tested before the one-time failure, so a refused save does not use that failure up.
        // Either exception leaves the stored groups as they were.
        if (m_refuseChanges) throw Exception("Access denied.");
        if (m_failNextGroupsSave) {
            // Cleared before the throw, so only one save fails and a retry gets through.
            m_failNextGroupsSave = false;
            throw Exception("Cannot store the groups.");
        }
        m_groups = CopyPlateData(data);
        return IQZDataPtr();
    });
    server.RegisterProcedure("PlateRecogMgr", "GetLicensePlateList", [this](const IQZDataPtr& data) {
        Record("GetLicensePlateList", data);
        IQZDataPtr answer = CreateQZData();
        std::lock_guard guard(m_lock);
        if (m_plates)
            answer->Assign(m_plates);
        else
            answer->SetNewQZData("Items");
        return answer;
    });
    server.RegisterProcedure("PlateRecogMgr", "SetLicensePlateList", [this](const IQZDataPtr& data) {
        Record("SetLicensePlateList", data);
        std::lock_guard guard(m_lock);
        // The refusal switch covers both saves, whereas the one-time failure applies to groups
        // only.
        if (m_refuseChanges) throw Exception("Access denied.");
        m_plates = CopyPlateData(data);
        return IQZDataPtr();
    });
}

// The copy is made before locking, and the pointer returned is the same record the log holds, so
// changing it changes the log.
IQZDataPtr TQZTestPlateRecog::Record(const std::string& proc, const IQZDataPtr& data) {
    IQZDataPtr copy = CopyPlateData(data);
    std::lock_guard guard(m_lock);
    m_calls.emplace_back(proc, copy);
    return copy;
}

// Keeps the given record itself, not a copy, so the caller should not change it afterwards. Null
// brings back the uncustomized answer.
void TQZTestPlateRecog::SetGroups(IQZDataPtr groups) {
    std::lock_guard guard(m_lock);
    m_groups = std::move(groups);
}

IQZDataPtr TQZTestPlateRecog::Groups() {
    std::lock_guard guard(m_lock);
    // Null is passed on as null, so a test can tell "never stored" from an empty record;
    // CopyPlateData alone would hide that.
    return m_groups ? CopyPlateData(m_groups) : nullptr;
}

IQZDataPtr TQZTestPlateRecog::CustomGroups(const std::vector<std::pair<int32_t, std::string>>& groups) {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("Customized", true);
    IQZDataPtr items = data->SetNewQZData("Items");
    for (const auto& [index, name] : groups) {
        IQZDataPtr item;
        items->AddNewQZData(item);
        item->SetInteger("GroupIndex", index);
        item->SetInteger("GroupColor", 0x00123456);
        item->SetString("GroupName", name);
        item->SetString("Description", "");
    }
    return data;
}

void TQZTestPlateRecog::SetPlates(const std::vector<TQZTestPlate>& plates) {
    IQZDataPtr list = CreateQZData();
    IQZDataPtr items = list->SetNewQZData("Items");
    // The list is built outside the lock and put in place in one step, so a client asking
    // meanwhile gets the old list or the new one, not a part.
    for (const TQZTestPlate& plate : plates)
        items->AddQZData(plate.Build());
    std::lock_guard guard(m_lock);
    m_plates = list;
}

IQZDataPtr TQZTestPlateRecog::PlateList() {
    std::lock_guard guard(m_lock);
    return m_plates ? CopyPlateData(m_plates) : nullptr;
}

// The vector is a copy, but its records are shared with the log.
std::vector<std::pair<std::string, IQZDataPtr>> TQZTestPlateRecog::Calls() {
    std::lock_guard guard(m_lock);
    return m_calls;
}

void TQZTestPlateRecog::SetRefuseChanges(bool refuse) {
    std::lock_guard guard(m_lock);
    m_refuseChanges = refuse;
}

void TQZTestPlateRecog::SetFailNextGroupsSave(bool fail) {
    std::lock_guard guard(m_lock);
    m_failNextGroupsSave = fail;
}

void TQZTestPlateRecog::SetEvents(std::vector<TQZTestPlateEvent> events) {
    std::lock_guard guard(m_lock);
    m_events = std::move(events);
}

// Returns a copy, which lets LicensePlateDatagrams filter the events without holding the lock.
std::vector<TQZTestPlateEvent> TQZTestPlateRecog::Events() {
    std::lock_guard guard(m_lock);
    return m_events;
}

// An empty vector means the request is not a usable plate query. A usable one gets exactly one
// datagram, marked completed even when no event matched.
std::vector<TQZTestEventsDatagram>
TQZTestPlateRecog::LicensePlateDatagrams(const IQZDataPtr& request, bool firstServer, const TGUID& siteID) {
    if (!request || request->GetString("QueryCommand", "") != "LicensePlate") return {};
    const IQZDataPtr query = request->Exists("QueryData") ? request->GetQZData("QueryData") : nullptr;
    if (!query) return {};
    // The start is included and the end is not, so adjoining ranges do not report an event twice.
    // A missing "EndTime" counts as 0 and shuts out all events from time 0 on.
    const TUTCTime start = query->GetUTCTime("StartTime", 0), end = query->GetUTCTime("EndTime", 0);
    const TGUID detector = query->GetGUID("DetectorID", TGUID{});
    const IQZDataPtr filters = query->Exists("Filters") ? query->GetQZData("Filters") : nullptr;
    const std::string text = filters ? filters->GetString("Text", "") : std::string();
    std::vector<int32_t> groups;
    // An absent "Groups" means no group filter, while a present but empty one matches no event.
    const bool byGroup = filters && filters->Exists("Groups");
    if (byGroup) {
        const IQZDataPtr list = filters->GetQZData("Groups");
        for (int32_t i = 0; i < list->GetCount(); ++i)
            groups.push_back(list->GetIntegerByIndex(i));
    }
    std::vector<TQZTestEventsDatagram> datagrams(1);
    // Only the first server delivers events; the others just report completion, so a query sent to
    // several servers does not get duplicates.
    if (firstServer)
        for (const TQZTestPlateEvent& event : Events()) {
            if (!(event.DetectorID == detector) || event.Time < start || event.Time >= end) continue;
            if (!text.empty() && !ContainsIgnoringCase(event.Plate, text)) continue;
            if (byGroup && std::find(groups.begin(), groups.end(), event.GroupIndex) == groups.end())
                continue;
            datagrams.back().Events.push_back(event.Record(siteID));
            // Ends up as the time of the last match in stored order, which is the latest one only
            // if the events are sorted by time.
            datagrams.back().RecentTime = event.Time;
        }
    datagrams.back().Completed = true;
    return datagrams;
}

// The IDs, names and classes must agree with those TQZTestPlateEvent::Record writes, or events
// would not fit their detectors.
std::vector<IQZDataPtr> PlateTestDetectors() {
    return {PlateDetector(kQZTestLPRDetectorID, "Gate plates", "AlarmDetectorLPR", 2),
            PlateDetector(kQZTestCarParkPlateDetectorID, "Car park plates",
                          "AlarmDetectorLicensePlateRecognition", 3)};
}

// Covers differing cases on purpose of variety: with and without colours, a disabled entry, quotes
// and a semicolon in descriptions, a space in the plate, letters outside ASCII, and groups 0 to 2.
std::vector<TQZTestPlate> TestPlateList() {
    return {{"ABC123", "Director", "lprBlack", "lprWhite", 1, true},
            {"KX 4411", "Delivery; weekdays", "", "", 1, true},
            {"VAN666", "Banned \"van\"", "lprWhite", "lprRed", 2, true},
            {"ZZ9 PLR", "Old permit", "", "", 1, false},
            {"VIS001", "Visitor", "", "", 0, true},
            {"Łódź 12", "Foreign plate", "lprBlack", "lprYellow", 0, true}};
}

std::vector<TQZTestPlateEvent> SyntheticPlateEvents(TUTCTime end) {
    const std::vector<TQZTestPlate> known = TestPlateList();
    static const char* const kUnknown[] = {"XAB123", "ab1", "MNO 555", "QRS 808", "TUV 77"};
    std::vector<TQZTestPlateEvent> events;
    const TUTCTime start = end - 2 * 24 * 3600000LL;
    // The fixed seed makes each run draw the same sequence, so for a given end the events are
    // identical.
    uint32_t seed = 4711;
    auto next = [&seed](uint32_t range) {
        // Unsigned arithmetic wraps by definition. The upper 16 bits are used because the low bits
        // of such a generator repeat quickly. The range must not be 0.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    // The first event comes 0 to 29 minutes after the start, and the gaps are 20 to 60 minutes.
    // Each event takes two draws, so a longer plate list changes which plates are picked but not
    // the times.
    for (const TGUID& detector : {kQZTestLPRDetectorID, kQZTestCarParkPlateDetectorID})
        for (TUTCTime t = start + 60000 * int64_t(next(30)); t < end; t += 60000 * int64_t(20 + next(41))) {
            TQZTestPlateEvent event;
            event.DetectorID = detector;
            event.Time = t;
            // With 6 known and 5 unknown plates the pick is 0 to 10: 0 to 5 take a listed plate
            // with its group and colours, and 8 takes kUnknown[2], "MNO 555", leaving group and
            // colours at their defaults.
            const uint32_t pick = next(uint32_t(known.size() + std::size(kUnknown)));
            if (pick < known.size()) {
                const TQZTestPlate& plate = known[pick];
                event.Plate = plate.LP;
                event.GroupIndex = plate.GroupIndex;
                event.FontColor = plate.FontColor;
                event.BackColor = plate.BackColor;
            } else {
                event.Plate = kUnknown[pick - known.size()];
            }
            events.push_back(event);
        }
    // The loop yields one ascending run per detector, and sorting merges them. Events of equal
    // time keep the gate detector's first.
    std::stable_sort(events.begin(), events.end(),
                     [](const TQZTestPlateEvent& a, const TQZTestPlateEvent& b) { return a.Time < b.Time; });
    return events;
}

void AddTestPlates(TQZTestClientSite& site, TUTCTime end) {
    std::vector<IQZDataPtr> detectors = site.Alarms().Detectors();
    for (const IQZDataPtr& record : PlateTestDetectors()) {
        const TGUID id = record->GetGUID("DetectorID", TGUID{});
        // Compared by ID, so detectors already present are kept and a second call adds no
        // duplicates.
        const bool listed = std::any_of(detectors.begin(), detectors.end(), [&](const IQZDataPtr& d) {
            return d->GetGUID("DetectorID", TGUID{}) == id;
        });
        if (!listed) detectors.push_back(record);
    }
    site.Alarms().SetDetectors(std::move(detectors));
    TQZTestPlateRecog& plates = site.Plates();
    plates.SetPlates(TestPlateList());
    plates.SetEvents(SyntheticPlateEvents(end));
    const TGUID siteID = site.Site().SiteID();
    // Fetched before SetFeeder replaces it, so that queries of other kinds still reach the earlier
    // feeder.
    const TQZTestSessionFeeder previous = site.EventQuery().Feeder();
    // plates is captured by reference and must outlive the feeder; the earlier feeder and the site
    // ID are copies, so a later change of the site's ID is not seen here.
    site.EventQuery().SetFeeder([&plates, previous, siteID](const IQZDataPtr& request, bool firstServer) {
        if (request && request->GetString("QueryCommand", "") == "LicensePlate")
            return plates.LicensePlateDatagrams(request, firstServer, siteID);
        return previous ? previous(request, firstServer) : std::vector<TQZTestEventsDatagram>{};
    });
}
