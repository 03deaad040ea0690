// The synthetic traffic: a week of events with the gaps a real site shows (no category, no speed), any number
// of categories; the statistics answer's shape (data indexes in reverse order, per-bucket trees, totals) and
// its knob without "CategoryIndexes"; the "Traffic" session datagrams (500 to a datagram, only on the first
// server, the last one completed; other commands left to the test).
#include "testserver/QZTestTrafficStats.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

namespace QZTestTrafficStats_test {
namespace {

// Times here are in milliseconds.
constexpr int64_t kHour = 3600000;
const TUTCTime kEnd = 1796200000000; // a full hour

TEST(TestTrafficStats, AWeekOfEventsWithTheGapsOfARealSite) {
    const auto events = SyntheticTrafficWeek(kEnd, 16);
    ASSERT_GT(events.size(), 1000u);
    std::set<std::string> categories;
    int withoutCategory = 0, withoutSpeed = 0;
    std::map<std::string, int> perDetector;
    for (size_t i = 0; i < events.size(); ++i) {
        const TQZTestTrafficEvent& event = events[i];
        if (i > 0) {
            EXPECT_LE(events[i - 1].Time, event.Time) << "in time order";
        }
        // The week is half-open: its first instant belongs to it, kEnd does not. The empty query
        // at the end of this file relies on that.
        EXPECT_GE(event.Time, kEnd - 7 * 24 * kHour);
        EXPECT_LT(event.Time, kEnd);
        // An empty type stands for "no category" and a negative speed for "no speed"; both are
        // counted apart so that the checks below can show that the week contains such gaps.
        if (event.ObjectType.empty())
            ++withoutCategory;
        else
            categories.insert(event.ObjectType);
        if (event.Speed < 0) {
            ++withoutSpeed;
        } else {
            EXPECT_TRUE(event.Speed >= 20 && event.Speed <= 119) << event.Speed;
        }
        ++perDetector[GUIDToName(event.DetectorID)];
    }
    // Exactly sixteen: every category has to occur at least once in the week, and none beyond
    // them.
    EXPECT_EQ(categories.size(), 16u) << "the sixteen-category knob";
    EXPECT_GT(withoutCategory, 0);
    EXPECT_GT(withoutSpeed, 0);
    EXPECT_EQ(perDetector.size(), 2u);
    EXPECT_EQ(SyntheticTrafficWeek(kEnd, 16).size(), events.size()) << "the same arguments, the same week";

    // A record carries what the event has.
    const IQZDataPtr info = events.front().Record(TGUID{})->GetQZData("EventInfo");
    EXPECT_EQ(info->Exists("ObjectType"), !events.front().ObjectType.empty());
    EXPECT_EQ(info->Exists("SpeedKmPerH"), events.front().Speed >= 0);
}

// Builds a statistics query: count is the number of equal buckets the interval is cut into. The
// event limit is the largest int32_t, so it does not cut these small sets.
IQZDataPtr Request(TUTCTime start, TUTCTime end, int32_t count, const TGUID& detector) {
    IQZDataPtr request = CreateQZData();
    request->SetUTCTime("StartTime", start);
    request->SetUTCTime("EndTime", end);
    request->SetInteger("MaxEventCount", 2147483647);
    request->SetInteger("SummaryCount", count);
    request->SetGUID("DetectorID", detector);
    return request;
}

TEST(TestTrafficStats, StatisticsPerBucketAndCategoryWithReversedDataIndexes) {
    TQZTestTrafficStats stats;
    // Six hours in 12 buckets gives 30 minutes each, so an event at 31 minutes falls into bucket
    // 1.
    const TUTCTime start = kEnd - 6 * kHour;
    // Three of the seven events count: two cars in bucket 0 and one truck in bucket 1. Each of the
    // others breaks one condition only, so a wrong total points to a filter that let one through.
    stats.SetEvents({
        {kQZTestRoadSpeedDetectorID, start + 1000, "Car", 40},
        {kQZTestRoadSpeedDetectorID, start + 2000, "Car", 60},
        {kQZTestRoadSpeedDetectorID, start + 31 * 60000, "Truck", 80},
        {kQZTestRoadSpeedDetectorID, start + 32 * 60000, "", 100},   // no category: not counted
        {kQZTestRoadSpeedDetectorID, start + 33 * 60000, "Bus", -1}, // no speed: not counted
        {kQZTestGateTrafficDetectorID, start + 1000, "Car", 10},     // another detector
        {kQZTestRoadSpeedDetectorID, start - 1, "Car", 10},          // before the interval
    });
    const IQZDataPtr answer = stats.Statistics(Request(start, kEnd, 12, kQZTestRoadSpeedDetectorID));
    const IQZDataPtr indexes = answer->GetQZData("CategoryIndexes");
    ASSERT_EQ(indexes->GetCount(), 2);
    // Names come in the order Car, Truck while their data indexes run 1, 0. A reader who took the
    // position for the index would swap the categories.
    EXPECT_EQ(indexes->GetName(0), "Car");
    EXPECT_EQ(indexes->GetIntegerByIndex(0), 1);
    EXPECT_EQ(indexes->GetName(1), "Truck");
    EXPECT_EQ(indexes->GetIntegerByIndex(1), 0);
    const IQZDataPtr counts = answer->GetQZData("CategoryCount"),
                     speeds = answer->GetQZData("CategorySpeeds");
    ASSERT_EQ(counts->GetCount(), 12) << "30-minute buckets";
    // Index 1 is Car: two events, with a mean speed of (40 + 60) / 2 = 50.
    EXPECT_EQ(counts->GetQZDataByIndex(0)->GetInt64ByIndex(1), 2);
    EXPECT_EQ(speeds->GetQZDataByIndex(0)->GetDoubleByIndex(1), 50);
    EXPECT_EQ(counts->GetQZDataByIndex(1)->GetInt64ByIndex(0), 1);
    EXPECT_EQ(speeds->GetQZDataByIndex(1)->GetDoubleByIndex(0), 80);
    EXPECT_EQ(answer->GetAsInt64("TotalEventCount"), 3);
    // The mean over events, (40 + 60 + 80) / 3 = 60; averaging the two bucket means would give 65.
    EXPECT_EQ(answer->GetAsDouble("TotalAvgSpeed"), 60);
    // Checked before the next call to Statistics, while just one request has been made.
    ASSERT_EQ(stats.Requests().size(), 1u);

    stats.SetOmitCategoryIndexes(true);
    EXPECT_FALSE(
        stats.Statistics(Request(start, kEnd, 12, kQZTestRoadSpeedDetectorID))->Exists("CategoryIndexes"));
}

TEST(TestTrafficStats, TrafficSessionsStreamTheirDetectorsEventsOnce) {
    TQZTestTrafficStats stats;
    stats.SetEvents(SyntheticTrafficWeek(kEnd));
    auto request = [](const std::string& command, TUTCTime start, TUTCTime end) {
        IQZDataPtr data = CreateQZData();
        data->SetString("QueryCommand", command);
        IQZDataPtr query = data->SetNewQZData("QueryData");
        query->SetUTCTime("StartTime", start);
        query->SetUTCTime("EndTime", end);
        query->SetGUID("DetectorID", kQZTestRoadSpeedDetectorID);
        return data;
    };
    const TUTCTime start = kEnd - 7 * 24 * kHour;
    size_t expected = 0;
    // The comparison adds 1 for each event of the requested detector and 0 for the others.
    for (const auto& event : stats.Events())
        expected += event.DetectorID == kQZTestRoadSpeedDetectorID;
    // The flag says whether the first server of the site is answering; only that one lists events.
    const auto week = stats.TrafficDatagrams(request("Traffic", start, kEnd), true, TGUID{});
    // At least two datagrams are needed to see both the 500 limit and a datagram that is not yet
    // the last.
    ASSERT_GE(week.size(), 2u);
    size_t listed = 0;
    for (size_t i = 0; i < week.size(); ++i) {
        EXPECT_LE(week[i].Events.size(), 500u);
        // True for the last datagram alone, so a receiver can tell the end of the answer without
        // knowing the count beforehand.
        EXPECT_EQ(week[i].Completed, i + 1 == week.size());
        listed += week[i].Events.size();
    }
    EXPECT_EQ(listed, expected);

    const auto other = stats.TrafficDatagrams(request("Traffic", start, kEnd), false, TGUID{});
    ASSERT_EQ(other.size(), 1u);
    EXPECT_TRUE(other[0].Completed);
    EXPECT_TRUE(other[0].Events.empty()) << "another server of the site completes empty";
    // No datagram at all, unlike the completed but empty one above: the command is not handled
    // here.
    EXPECT_TRUE(stats.TrafficDatagrams(request("AllEvents", start, kEnd), true, TGUID{}).empty());
    // The interval begins where the week ends, so nothing matches, yet one datagram still comes
    // back.
    const auto empty = stats.TrafficDatagrams(request("Traffic", kEnd, kEnd + kHour), true, TGUID{});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0].Events.empty());
}

} // namespace

} // namespace QZTestTrafficStats_test
