// The test site's plates: the synthetic plate events (both detectors, in time order, known plates with their
// groups and colours), the "LicensePlate" datagrams applying the query's "Text" (ignoring case) and "Groups"
// (0 is "no group"), the interval and the detector, events served once per site; and AddTestPlates, which
// puts the detectors and the list on a site and hands the sessions of other commands to the feeder set
// before it.
#include "testserver/QZTestPlateRecogMgr.h"

#include <set>

#include <gtest/gtest.h>

#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestTrafficStats.h"

namespace QZTestPlateRecogMgr_test {
namespace {

// In milliseconds like the times it is subtracted from, so the 48 hours used below are 172800000.
constexpr int64_t kHour = 3600000;
const TUTCTime kEnd = 1796200000000; // a full hour

// Builds a query over the 48 hours that end at kEnd. withGroups separates two cases that an empty
// vector alone could not: false leaves "Groups" out altogether, true writes the list even when it
// has no entries.
IQZDataPtr Request(const std::string& command, const TGUID& detector, const std::string& text,
                   const std::vector<int32_t>& groups, bool withGroups) {
    IQZDataPtr request = CreateQZData();
    request->SetString("QueryCommand", command);
    IQZDataPtr data = request->SetNewQZData("QueryData");
    data->SetUTCTime("StartTime", kEnd - 48 * kHour);
    data->SetUTCTime("EndTime", kEnd);
    data->SetGUID("DetectorID", detector);
    IQZDataPtr filters = data->SetNewQZData("Filters");
    filters->SetString("Text", text);
    if (withGroups) filters->SetNewQZData("Groups")->AddIntegers(groups);
    return request;
}

// Flattens the datagrams in order. A datagram without events adds nothing, so an empty result does
// not mean that no datagram was sent.
std::vector<IQZDataPtr> Events(const std::vector<TQZTestEventsDatagram>& datagrams) {
    std::vector<IQZDataPtr> events;
    for (const auto& datagram : datagrams)
        events.insert(events.end(), datagram.Events.begin(), datagram.Events.end());
    return events;
}

TEST(TestPlateRecog, SyntheticEventsOfBothDetectors) {
    const auto events = SyntheticPlateEvents(kEnd);
    // Fatal on failure, because events.front() below needs at least one event.
    ASSERT_GT(events.size(), 100u);
    std::set<std::string> plates;
    for (size_t i = 0; i < events.size(); ++i) {
        if (i > 0) {
            // Equal times are allowed, since events of the two detectors may coincide.
            EXPECT_LE(events[i - 1].Time, events[i].Time);
        }
        // The window is half-open: an event may fall exactly on its start but not on kEnd.
        EXPECT_GE(events[i].Time, kEnd - 48 * kHour);
        EXPECT_LT(events[i].Time, kEnd);
        plates.insert(events[i].Plate);
        if (events[i].Plate == "VAN666") {
            EXPECT_EQ(events[i].GroupIndex, 2);
        }
    }
    // The spelling is checked exactly: "ab1" is stored in lower case and "XAB123" in upper case,
    // which gives the text filter in the next test something to ignore.
    EXPECT_TRUE(plates.count("XAB123") && plates.count("ab1") && plates.count("VAN666"));
    const IQZDataPtr record = events.front().Record(TGUID{});
    const IQZDataPtr info = record->GetQZData("EventInfo");
    EXPECT_TRUE(info->Exists("Plate"));
    EXPECT_TRUE(info->Exists("GroupIndex"));
}

TEST(TestPlateRecog, LicensePlateSessionsApplyTextAndGroups) {
    TQZTestPlateRecog plates;
    plates.SetEvents(SyntheticPlateEvents(kEnd));
    // Each row is one filter combination. The query "AB1" has to find both "ab1" and "XAB123", as
    // the latter contains "ab1" once lowered.
    const struct {
        const char* name;
        std::string text;
        std::vector<int32_t> groups;
        bool withGroups;
    } rows[] = {{"everything", "", {}, false},       {"text ignoring case", "AB1", {}, false},
                {"no group", "", {0}, true},         {"two groups", "", {1, 2}, true},
                {"text and group", "ab", {0}, true}, {"an empty group list", "", {}, true}};
    for (const auto& row : rows) {
        // The expected count comes from a plain scan of the same events, independent of the
        // filtering under test.
        size_t expected = 0;
        for (const TQZTestPlateEvent& event : plates.Events()) {
            if (!(event.DetectorID == kQZTestLPRDetectorID)) continue;
            std::string lower = event.Plate;
            // The cast matters because std::tolower is undefined for negative char values.
            for (char& c : lower)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            std::string wanted = row.text;
            for (char& c : wanted)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            // An empty text filters nothing out.
            if (!wanted.empty() && lower.find(wanted) == std::string::npos) continue;
            // Without "Groups" each event passes; with an empty list find returns end() for each
            // event, so the last row expects 0.
            if (row.withGroups &&
                std::find(row.groups.begin(), row.groups.end(), event.GroupIndex) == row.groups.end())
                continue;
            ++expected;
        }
        const auto datagrams = plates.LicensePlateDatagrams(
            Request("LicensePlate", kQZTestLPRDetectorID, row.text, row.groups, row.withGroups), true,
            TGUID{});
        // Must hold before back() is called. Even the row that expects no events needs one
        // datagram, to carry Completed.
        ASSERT_FALSE(datagrams.empty()) << row.name;
        EXPECT_TRUE(datagrams.back().Completed) << row.name;
        EXPECT_EQ(Events(datagrams).size(), expected) << row.name;
        // Keeps the comparison from passing trivially with 0 on both sides.
        if (std::string(row.name) == "everything") {
            EXPECT_GT(expected, 20u);
        }
    }
    // The same request as the "everything" row, now with the flag false: the caller's flag decides
    // whether events are served.
    EXPECT_TRUE(Events(plates.LicensePlateDatagrams(
                           Request("LicensePlate", kQZTestLPRDetectorID, "", {}, false), false, TGUID{}))
                    .empty())
        << "served once per site";
    // Stricter than the check above: here the datagram list itself must be empty, without even a
    // completed datagram.
    EXPECT_TRUE(
        plates.LicensePlateDatagrams(Request("Traffic", kQZTestLPRDetectorID, "", {}, false), true, TGUID{})
            .empty())
        << "other commands are not answered";
}

TEST(TestPlateRecog, AddTestPlatesKeepsTheFeederSetBefore) {
    TQZTestClientSite site;
    TQZTestTrafficStats traffic;
    traffic.SetEvents(SyntheticTrafficWeek(kEnd));
    // The order is the point of the test: the traffic feeder has to be in place before
    // AddTestPlates installs its own.
    AddTestTraffic(site, traffic);
    AddTestPlates(site, kEnd);
    int plateDetectors = 0;
    for (const IQZDataPtr& detector : site.Alarms().Detectors()) {
        const std::string detectorClass = detector->GetString("DetectorClass", "");
        plateDetectors +=
            detectorClass == "AlarmDetectorLPR" || detectorClass == "AlarmDetectorLicensePlateRecognition";
    }
    // Counts both classes together, so it does not tell how the two detectors divide between them.
    EXPECT_EQ(plateDetectors, 2);
    ASSERT_TRUE(site.Plates().PlateList());
    EXPECT_EQ(site.Plates().PlateList()->GetQZData("Items")->GetCount(), int32_t(TestPlateList().size()));
    const TQZTestSessionFeeder feeder = site.EventQuery().Feeder();
    ASSERT_TRUE(feeder);
    // A command that the plates do not answer themselves, so its events can only come through the
    // earlier feeder.
    IQZDataPtr trafficRequest = Request("Traffic", kQZTestRoadSpeedDetectorID, "", {}, false);
    EXPECT_FALSE(Events(feeder(trafficRequest, true)).empty()) << "the traffic is still served";
    // Asks for the other plate detector, not the one queried in the previous test.
    EXPECT_FALSE(
        Events(feeder(Request("LicensePlate", kQZTestCarParkPlateDetectorID, "", {}, false), true)).empty());
}

} // namespace

} // namespace QZTestPlateRecogMgr_test
