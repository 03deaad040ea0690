// The "&Traffic" page. Offline: the categories, buckets and running means drawn from a finished query (40
// and 60 in one bucket give 50, a speed without category counts in the total only, a category without speed
// only appears, an event outside the interval is listed but has no bucket), a sixteenth category that stops
// the drawing, the summary buckets and the count-weighted means of the statistics answer (no 0/0). Against
// the test site: the detector tree of its traffic detectors, checked rows only, the "Traffic" query, the
// fallback to "GetSpeedAndCountStatistics" checked against the synthetic events themselves, an answer
// without categories, and the exported list read back with Python's csv reader.
#include "search/QZSpeedAndCountEventsFrame.h"

#include <QComboBox>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "shell/events/QZMainFormCommon.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestTrafficStats.h"
#include "tests/search/SearchFixtures.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZChart.h"

namespace QZSpeedAndCountEventsFrame_test {
namespace {

// Times here count in milliseconds, so a minute is 60000 and offsets can be added straight to a
// TUTCTime.
constexpr int64_t kMinute = 60000, kHour = 3600000;

std::shared_ptr<IQZDateTimeControls> Controls(TDateTime value) {
    return std::make_shared<FakeDateTimeControls>(value);
}

// Gives an empty vector for a series the chart does not have, so a missing series fails the
// comparison instead of being indexed.
std::vector<double> Values(const TQZBaseChart& chart, int series) {
    return series < chart.SeriesCount() ? chart.Series(series).Values : std::vector<double>{};
}

// Drives the page without a site: a test hands it a finished query through SetQueryResult and
// reads the list and charts back. Errors raised while drawing are looked for in boxes.
class TrafficPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        page.reset(CreateControlFrame<TQZSpeedAndCountEventsFrame>(nullptr, "&Traffic"));
        page->ResolutionCombo->setCurrentIndex(4); // 15 minutes
    }
    // Declared before start, whose initialiser converts a local time: members are initialised in
    // declaration order. In December this rule is one hour ahead of UTC, so 10:00 local is 09:00
    // UTC.
    ZoneRule zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    MessageBoxScript boxes;
    std::unique_ptr<TQZSpeedAndCountEventsFrame> page;
    const TUTCTime start = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 10, 0));
};

TEST_F(TrafficPageTest, CategoriesBucketsAndMeansOfAFinishedQuery) {
    // Six of the eight speeds count: 10 + 40 + 60 + 80 + 100 + 30 = 320. The -1 and the infinity
    // are no speeds. "Car" and "car" differ only in case and must stay two categories.
    const std::vector<IQZDataPtr> records{
        TrafficRecord(start - kMinute, "Car", 10), // before the start: listed, no bucket
        TrafficRecord(start + kMinute, "Car", 40),
        TrafficRecord(start + 2 * kMinute, "Car", 60),
        TrafficRecord(start + 20 * kMinute, "Truck", 80),
        TrafficRecord(start + 25 * kMinute, "", 100),
        TrafficRecord(start + 30 * kMinute, "Bus", -1),
        TrafficRecord(start + 40 * kMinute, "car", 30),
        TrafficRecord(start + 41 * kMinute, "Truck", std::numeric_limits<double>::infinity()), // as no speed
    };
    page->SetQueryResult(OfflineQuery(start, start + kHour, records));
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    EXPECT_EQ(page->AlarmEventsVST->RootNode()->ChildCount(), 8) << "every event is listed";
    EXPECT_FALSE(page->AlarmEventsVST->Column(6).Options & coVisible);

    // Categories by exact name in order of first appearance; the total holds every speed.
    EXPECT_EQ(page->CountLineChart->LegendTexts(), (std::vector<std::string>{"Car", "Truck", "Bus", "car"}));
    // The total is wider than the categories: it includes the Car before the start and the 100
    // that has no category.
    EXPECT_EQ(page->CountLineChart->Caption(), "Count Statistics\r\n(6 events)");
    EXPECT_EQ(page->SpeedLineChart->Caption(),
              Format("Speed Statistics\r\n(Average speed: %f)", {320.0 / 6}));
    // One hour of quarters gives five buckets, not four, because one more begins at the end time.
    // Minutes 1 and 2 both fall in bucket 0.
    EXPECT_EQ(Values(*page->CountLineChart, 0), (std::vector<double>{2, 0, 0, 0, 0}))
        << "40 and 60 in one bucket";
    EXPECT_EQ(Values(*page->SpeedLineChart, 0), (std::vector<double>{50, 0, 0, 0, 0}));
    // Minute 20 lies in the second quarter hour, hence bucket 1. The infinite speed at minute 41
    // must leave bucket 2 at 0.
    EXPECT_EQ(Values(*page->CountLineChart, 1), (std::vector<double>{0, 1, 0, 0, 0}));
    EXPECT_EQ(Values(*page->CountLineChart, 2), (std::vector<double>{0, 0, 0, 0, 0}))
        << "a category without speed";
    EXPECT_EQ(Values(*page->CountLineChart, 3), (std::vector<double>{0, 0, 1, 0, 0}));
    // The pies: per category its count and mean (the early Car in both); zero slices are left out.
    EXPECT_EQ(Values(*page->CountRoundChart, 0), (std::vector<double>{3, 1, 1}));
    const std::vector<double> speeds = Values(*page->SpeedRoundChart, 0);
    ASSERT_EQ(speeds.size(), 3u);
    // The three Cars give (10 + 40 + 60) / 3, with the one before the start included, while the
    // line chart's bucket shows 50 without it.
    EXPECT_NEAR(speeds[0], 110.0 / 3, 1e-9);
    EXPECT_EQ(speeds[1], 80);
    EXPECT_EQ(speeds[2], 30);
    // Five quarter-hour labels on one day.
    EXPECT_EQ(page->CountLineChart->LabelAxisRes(), 5);
    EXPECT_EQ(page->CountLineChart->Labels().at(1), "10:15");
    // The page itself is not shown yet, so isVisible() would be false here; isVisibleTo() tells
    // whether the chart would appear together with the page.
    EXPECT_TRUE(page->CountLineChart->isVisibleTo(page.get()));

    // A coarser resolution redraws the charts from the same result.
    page->ResolutionCombo->setCurrentIndex(6);
    // Two buckets remain of the five. Truck's 80 at minute 20 moves from bucket 1 into bucket 0,
    // and no new SetQueryResult is needed.
    EXPECT_EQ(Values(*page->CountLineChart, 0), (std::vector<double>{2, 0}));
    EXPECT_EQ(Values(*page->SpeedLineChart, 1), (std::vector<double>{80, 0}));

    page->resize(1100, 800);
    page->show();
    QCoreApplication::processEvents(); // the charts take their data at the next turn of the loop
    SaveWidgetPng(page.get(), "traffic-offline");
    // Clearing empties the list, hides the charts and lets go of the query, so a later change of
    // resolution has no old result to draw from.
    page->ClearResult();
    EXPECT_EQ(page->AlarmEventsVST->RootNode()->ChildCount(), 0);
    EXPECT_FALSE(page->CountLineChart->isVisibleTo(page.get()));
    EXPECT_FALSE(page->GetQueryResult());
}

TEST_F(TrafficPageTest, ASixteenthCategoryStopsTheDrawingWithItsError) {
    std::vector<IQZDataPtr> records;
    // The sixteen events lie within the first quarter hour and have valid speeds, so the number of
    // categories is the only thing that can stop the drawing.
    for (int i = 0; i < 16; ++i)
        records.push_back(TrafficRecord(start + i * kMinute, TrafficCategoryName(i), 50 + i));
    page->SetQueryResult(OfflineQuery(start, start + kHour, records));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Too many series in chart.");
    // The series added before the failure stay in the chart; the drawing is not rolled back.
    EXPECT_EQ(page->CountLineChart->SeriesCount(), 15);
    EXPECT_TRUE(Values(*page->CountRoundChart, 0).empty()) << "nothing drawn after the failure";
    // The count chart receives its series first, so the error leaves the speed chart without one.
    EXPECT_EQ(page->SpeedLineChart->SeriesCount(), 0);
    EXPECT_EQ(page->AlarmEventsVST->RootNode()->ChildCount(), 16) << "the list was filled before";
}

// The rows fit a step that is the smallest whole number of quarter hours giving at most 20
// buckets, with the count rounded up. 21 quarters need a step of two, and 21 / 2 gives 11 buckets.
// 40 days are 3840 quarters, and 3840 / 20 gives a step of 192.
TEST(TrafficStatisticsTest, SummaryBucketsAndCountWeightedMeans) {
    struct Row {
        const char* name;
        int64_t length;
        int32_t count;
        int64_t step;
    } rows[] = {
        {"nothing", 0, 0, 900000},
        {"one hour", kHour, 4, 900000},
        {"five hours: 20 buckets", 5 * kHour, 20, 900000},
        {"21 quarters", 21 * 15 * kMinute, 11, 1800000},
        {"six hours: 12 of 30 minutes", 6 * kHour, 12, 1800000},
        {"40 days", 40 * 24 * kHour, 20, 192 * 900000},
    };
    for (const Row& row : rows) {
        // Starting from -1 shows that both results are written even for an empty interval, which
        // gives 0 buckets but still a step of a quarter hour.
        int32_t count = -1;
        int64_t step = -1;
        TrafficSummaryBuckets(1000, 1000 + row.length, count, step);
        EXPECT_EQ(count, row.count) << row.name;
        EXPECT_EQ(step, row.step) << row.name;
    }
    TQZCategoryItem category;
    AddBucketToCategory(category, 0, 0);
    EXPECT_EQ(category.AverageSpeed, 0) << "no objects yet and none in the bucket: no 0/0";
    EXPECT_FALSE(std::isnan(category.AverageSpeed));
    // The mean is weighted by the counts: (2 * 50 + 1 * 80) / 3 = 60, where a plain mean of 50 and
    // 80 would be 65. The empty bucket in between must change nothing.
    AddBucketToCategory(category, 2, 50);
    AddBucketToCategory(category, 0, 0);
    AddBucketToCategory(category, 1, 80);
    EXPECT_EQ(category.Total, 3);
    EXPECT_EQ(category.AverageSpeed, 60);
}

// ---------------------------------------------------------------------------------------------------------
// Against the test site

class TrafficSiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        stats.SetEvents(SyntheticTrafficWeek(end));
        AddTestTraffic(*site, stats);
        // A fatal assertion inside a helper only leaves that helper; this wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(StartProgramOnTestSite(*site, services, connection));
        // The camera has to be known before FillDetectorTree runs, because the tree's rows show
        // the camera's display name.
        ASSERT_TRUE(qztest::WaitServing(
            [] { return ClientCameraMgr() && ClientCameraMgr()->GetCamera(TestCameraID(1)); }));
        page.reset(CreateControlFrame<TQZSpeedAndCountEventsFrame>(nullptr, "&Traffic"));
        page->ResolutionCombo->setCurrentIndex(4);
        page->FillDetectorTree(connection);
        queries = GetSiteComponentAs<TQZClientEventQueryManager>(connection, "EventQueryManager");
        // StartQuery chooses between the "Traffic" query and the statistics by the supported
        // commands, so a test must not start before they have arrived.
        ASSERT_TRUE(qztest::WaitServing([&] { return queries->IsCommandSupported("Traffic"); }));
    }
    // The page goes first, while the services and the connection it was filled from still exist.
    void TearDown() override {
        page.reset();
        EndProgram(services);
    }
    // The tree's own root node is only a container; its first child is the "Traffic detectors"
    // row, and the detectors are that row's children.
    PVirtualNode Root() { return page->DetectorsVST->RootNode()->FirstChild(); }
    // StartQuery over 06:00 to 12:00 on the last day; the error text, empty when it passed.
    std::string Start(IQZEventQueryPtr& query,
                      const std::shared_ptr<IQZEventQueryReceiver>& receiver = nullptr) {
        // StartQuery reports a refusal by throwing. The text is returned so that a test can
        // compare it, and query stays empty in that case.
        try {
            page->StartQuery(Controls(LocalDateTime(2026, 12, 14, 6, 0)),
                             Controls(LocalDateTime(2026, 12, 14, 12, 0)), connection, receiver, 100, false,
                             query);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    void CheckDetector(int row) {
        // Row 0 is the speed detector that Expected sums up. at() throws for a row that does not
        // exist.
        page->DetectorsVST->DoUserCheck(Root()->Children.at(size_t(row)).get(), csCheckedNormal);
    }
    // Per category of the speed detector's events in [from, to): (count, mean speed), by the events
    // themselves.
    std::map<std::string, std::pair<int64_t, double>> Expected(TUTCTime from, TUTCTime to) {
        // Works from the raw events and not from the page's code, so it can serve as an
        // independent check of the drawn figures.
        std::map<std::string, std::pair<int64_t, double>> sums;
        for (const TQZTestTrafficEvent& event : stats.Events()) {
            // The interval is half open: an event exactly at to is left out.
            if (!(event.DetectorID == kQZTestRoadSpeedDetectorID) || event.Time < from || event.Time >= to)
                continue;
            if (event.ObjectType.empty() || event.Speed < 0) continue;
            // A new category starts at count 0 and sum 0. An entry exists only once an event has
            // been added, so the division below never meets a zero count.
            auto& [count, sum] = sums[event.ObjectType];
            ++count;
            sum += event.Speed;
        }
        for (auto& [name, value] : sums)
            value.second /= double(value.first);
        return sums;
    }

    ZoneRule zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    const TUTCTime end = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 12, 0));
    std::unique_ptr<TQZTestClientSite> site = std::make_unique<TQZTestClientSite>();
    TQZTestTrafficStats stats;
    ProgramServices services;
    IQZSiteConnectionPtr connection;
    std::shared_ptr<TQZClientEventQueryManager> queries;
    MessageBoxScript boxes;
    std::unique_ptr<TQZSpeedAndCountEventsFrame> page;
};

TEST_F(TrafficSiteTest, TheTreeListsTrafficDetectorsAndOnlyCheckedRowsAreQueried) {
    ASSERT_TRUE(Root());
    EXPECT_TRUE(Root()->Visible);
    EXPECT_EQ(page->DetectorsVST->Text(Root(), 0), "Traffic detectors");

    ASSERT_EQ(Root()->ChildCount(), 2) << "only the two traffic detectors of the site";
    PVirtualNode speed = Root()->Children[0].get();
    EXPECT_EQ(page->DetectorsVST->Text(speed, 0), "Main road speed");
    EXPECT_EQ(page->DetectorsVST->Text(speed, 2),
              ClientCameraMgr()->GetCamera(TestCameraID(1))->GetDisplayName());
    EXPECT_FALSE(page->DetectorsVST->Text(speed, 2).empty());

    // The root alone: its rows become mixed, and no detector is checked.
    page->DetectorsVST->DoUserCheck(Root(), csCheckedNormal);
    // A mixed row does not count as checked, which is why the query below is refused although the
    // root is ticked.
    EXPECT_EQ(speed->CheckState, csMixedNormal);
    IQZEventQueryPtr query;
    EXPECT_EQ(Start(query), "No detector has been selected.");
    EXPECT_FALSE(query);

    // Both ticked: one "Traffic" query, one session per detector and server; the result as the page draws it.
    page->DetectorsVST->DoUserCheck(Root(), csUncheckedNormal);
    CheckDetector(0);
    CheckDetector(1);
    // Atomic, so that the flag stays well defined if the notice arrives on another thread than the
    // one waiting.
    std::atomic<bool> finished{false};
    auto receiver = std::make_shared<TQZEventQueryCallbackReceiver>([&](TQZEventQueryNotice kind, int32_t) {
        if (kind == eqnFinished) finished = true;
    });
    ASSERT_EQ(Start(query, receiver), "");
    ASSERT_TRUE(query);
    ASSERT_TRUE(qztest::WaitServing([&] { return finished.load(); }));
    const IQZDataPtr request = site->EventQuery().Requests().at(0);
    EXPECT_EQ(request->GetString("QueryCommand", ""), "Traffic");
    // Both detectors travel in the same request.
    EXPECT_EQ(request->GetQZData("QueryData")->GetQZData("Detectors")->GetCount(), 2);
    page->SetQueryResult(query);
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    int32_t inside = 0, withSpeed = 0;
    // Unlike Expected, this takes both detectors and keeps events without an object type, because
    // the caption's total holds those speeds too.
    for (const TQZTestTrafficEvent& event : stats.Events())
        if (event.Time >= query->GetStartTime() && event.Time < query->GetEndTime()) {
            ++inside;
            withSpeed += event.Speed >= 0;
        }
    // Guards against a nearly empty interval, with which the comparisons below would prove little.
    EXPECT_GT(inside, 20);
    EXPECT_EQ(page->AlarmEventsVST->RootNode()->ChildCount(), inside);
    EXPECT_EQ(page->CountLineChart->Caption(), Format("Count Statistics\r\n(%d events)", {withSpeed}));
    EXPECT_EQ(page->ResolutionCombo->currentIndex(), 4) << "6 hours of quarters: 25 buckets";
    EXPECT_EQ(page->CountLineChart->LabelAxisRes(), 25);

    // The exported list, read by Python's csv reader: one row per event, the visible columns after the icon.
    const std::filesystem::path file =
        std::filesystem::path(::testing::TempDir()) / ("traffic-export-" + std::to_string(getpid()) + ".csv");
    // Answers the save dialog as if a name and filter 1 had been chosen; true means accepted.
    TQZScopedExportSaveDialogProc scopedExportSaveDialogProc(
        [&](QWidget*, const std::string&, const std::string&, std::string& name, int& filter) {
            name = file.string();
            filter = 1;
            return true;
        });
    // Does nothing, so the exported file is not opened on the machine running the test.
    TQZScopedExportedListOpener scopedExportedListOpener([](const std::string&) {});
    // Set before the trigger, so that a question box raised during the export finds its answer.
    boxes.Answers = {mrNo};
    page->ExportAction->trigger();
    ASSERT_TRUE(std::filesystem::exists(file));
    // Prints the number of rows, the distinct row lengths and the third field of the first row. A
    // single length of 5 shows that no separator or line break inside a text has split a row.
    const std::string command =
        "python3 -c \"import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'), "
        "delimiter=';')); print(len(rows), sorted(set(len(r) for r in rows)), rows[0][2])\" " +
        file.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[512] = {};
    // The result is kept so that pclose runs before the assertion can leave the test. Nothing is
    // read if Python fails, as its errors do not go to this pipe.
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    ASSERT_TRUE(read);
    // There is no heading row: row 0 is already the first event. Field 2 matches column 3 of the
    // list because the icon column is not exported.
    EXPECT_EQ(std::string(line), std::to_string(inside) + " [5] " +
                                     page->AlarmEventsVST->Text(page->AlarmEventsVST->GetFirst(), 3) + "\n");
    std::filesystem::remove(file);
}

TEST_F(TrafficSiteTest, WithoutTrafficQueriesTheServersStatisticsOfTheFirstDetectorAreDrawn) {
    site->EventQuery().SetCommands({"AllEvents"});
    // The manager already learned in SetUp that "Traffic" is supported; without a refresh it would
    // go on using that command.
    queries->Refresh();
    ASSERT_FALSE(queries->IsCommandSupported("Traffic"));
    CheckDetector(0);
    CheckDetector(1);
    IQZEventQueryPtr query;
    ASSERT_EQ(Start(query), "");
    // On this path StartQuery fills the charts itself and hands back no query, so there is no
    // finished notice to wait for.
    EXPECT_FALSE(query) << "drawn at once";
    ASSERT_EQ(stats.Requests().size(), 1u);
    const IQZDataPtr request = stats.Requests()[0];
    const TUTCTime from = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 6, 0));
    EXPECT_EQ(request->GetUTCTime("StartTime", 0), from);
    EXPECT_EQ(request->GetUTCTime("EndTime", 0), end);
    // The largest 32-bit integer, in effect no limit on the number of events.
    EXPECT_EQ(request->GetInteger("MaxEventCount", 0), 2147483647);
    EXPECT_EQ(request->GetInteger("SummaryCount", 0), 12) << "6 hours: 12 buckets of 30 minutes";
    EXPECT_EQ(request->GetGUID("DetectorID", TGUID{}), kQZTestRoadSpeedDetectorID)
        << "the first checked only";
    // Start, end, event limit, bucket count and detector: the request holds nothing besides the
    // five entries checked above.
    EXPECT_EQ(request->GetCount(), 5);

    // Each category's count and count-weighted mean are those of its events.
    const auto expected = Expected(from, end);
    // With at least two categories, figures assigned to the wrong name can show up.
    ASSERT_GE(expected.size(), 2u);
    const std::vector<std::string> names = page->CountLineChart->LegendTexts();
    ASSERT_EQ(names.size(), expected.size());
    // The buckets come from the answer here, so there is no extra one at the end time as in the
    // charts drawn from single events.
    EXPECT_EQ(page->CountLineChart->LabelAxisRes(), 12);
    EXPECT_EQ(page->CountLineChart->Labels().at(1), "06:30");
    const std::vector<double> counts = Values(*page->CountRoundChart, 0),
                              speeds = Values(*page->SpeedRoundChart, 0);
    // Slices can be matched to legend names by index only because each category here has events; a
    // zero slice would be left out and shift the rest.
    ASSERT_EQ(counts.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(counts[i], double(expected.at(names[i]).first)) << names[i];
        EXPECT_NEAR(speeds[i], expected.at(names[i]).second, 1e-9) << names[i];
    }
    int64_t total = 0;
    for (const auto& [name, value] : expected)
        total += value.first;
    EXPECT_EQ(page->CountLineChart->Caption(), Format("Count Statistics\r\n(%d events)", {total}));

    // An answer without "CategoryIndexes": nothing found, what was drawn stays.
    stats.SetOmitCategoryIndexes(true);
    // The failure is noticed before the charts are touched, so the earlier legend must still be
    // there.
    EXPECT_EQ(Start(query), "Could not find any event.");
    EXPECT_EQ(page->CountLineChart->LegendTexts(), names);
    page->resize(1100, 800);
    page->show();
    QCoreApplication::processEvents();
    SaveWidgetPng(page.get(), "traffic-statistics");
}

} // namespace

} // namespace QZSpeedAndCountEventsFrame_test
