// The "&People Counter" and "&Object Counter" pages, offline: "Average" halves each bucket's passages and
// "In and out" adds the totals to the caption; the object counter draws series only for codes with passages,
// counts other codes in its caption only, and refuses a query without kinds; the browser's source waits for
// "Thumbnails" and is dropped when the page is left first; rows and pictures select the same event. Against
// the test site: each page lists its own detectors and queries the ticked ones (the object counter with its
// "EventCodes"), and the answer is charted.
#include "search/QZCounterQueryFrames.h"

#include <QComboBox>
#include <QTabBar>

#include <atomic>
#include <filesystem>

#include "foundation/QZLib.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestAlarmQueryEvents.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"
#include "tests/shell/TestClientServices.h"
#include "search/QZThumbnailChannel.h"
#include "shell/events/QZMainFormCommon.h"
#include "tests/search/SearchFixtures.h"
#include "tests/search/ThumbnailImageFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualTreeUtils.h"
#include "tests/QZTestOutput.h"

namespace QZCounterQueryFrames_test {
namespace {

// Times here are counted in milliseconds: an hour is 60 * 60000 = 3600000, so an event at start +
// 20 * kMinute lies at 10:20 when start is 10:00.
constexpr int64_t kMinute = 60000, kHour = 3600000;
const TGUID kDetector{0xC0C0, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

// Builds one counter event of kDetector. A negative trackID leaves EventInfo unset, the case in
// which the page has no track to show; otherwise the number goes in as the first entry of
// "FigureIDs", which TrackIDText reads back as text.
IQZDataPtr Passage(TUTCTime time, int32_t code, int64_t trackID = -1) {
    TQZTestEventRecord record;
    record.DetectorID = kDetector;
    record.DetectorClassName = "AlarmDetectorPeopleCounter";
    record.EventCode = code;
    record.EventTime = time;
    record.MessageText = "passed";
    record.SourceID = thumbtest::Guid(0xCA3);
    if (trackID >= 0) {
        record.EventInfo = CreateQZData();
        record.EventInfo->SetNewQZData("FigureIDs")->AddInt64(trackID);
    }
    return record.Build();
}

// A series the chart does not have gives an empty vector, so a missing series fails the comparison
// in the test instead of indexing past the chart's last one.
std::vector<double> Values(const TQZBaseChart& chart, int series) {
    return series < chart.SeriesCount() ? chart.Series(series).Values : std::vector<double>{};
}

// Fixture for either page without a connection: results are handed straight to SetQueryResult. The
// member order matters. The zone rule comes before start, whose initializer converts local time,
// and the page comes after the message box script, so that it would be destroyed first.
template <class Page> class CounterPageTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    void SetUp() override {
        InitializeQZLibException();
        thumbtest::InstallSilentThumbnails(m_installs);
        page.reset(CreateControlFrame<Page>(nullptr, "counter"));
        // The bucket values expected in the tests rest on this choice: with 15 minutes, events at
        // 10:01 and 10:03 share the first bucket and one at 10:20 falls in the second.
        page->ResolutionCombo->setCurrentIndex(4); // 15 minutes
    }
    // The page is destroyed while the installs, the zone rule and the box script are still alive.
    void TearDown() override { page.reset(); }
    // Turns a refused query into its message, so a test can compare the reason as a string; "no
    // error" means that nothing was thrown. Connection and receiver are both null, so this suits
    // only the checks a page makes on its own ticks.
    std::string StartQuery() {
        auto controls = [](TDateTime value) { return std::make_shared<FakeDateTimeControls>(value); };
        IQZEventQueryPtr query;
        try {
            page->StartQuery(controls(LocalDateTime(2026, 12, 14, 10, 0)),
                             controls(LocalDateTime(2026, 12, 14, 11, 0)), nullptr, {}, 100, false, query);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
    // Collects the event rows in tree order. The tests use a row's position as the event's index
    // in the result, for example rows[2] for the third event.
    std::vector<PVirtualNode> Rows() {
        std::vector<PVirtualNode> rows;
        for (PVirtualNode node = page->AlarmEventsVST->GetFirst(); node;
             node = page->AlarmEventsVST->GetNext(node))
            rows.push_back(node);
        return rows;
    }
    ZoneRule zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    MessageBoxScript boxes;
    std::unique_ptr<Page> page;
    // With the zone rule in force, 10:00 local time on 14 December is 09:00 UTC, an hour without a
    // daylight saving change.
    const TUTCTime start = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 10, 0));
};

using PeopleCounterTest = CounterPageTest<TQZPeopleCounterQueryFrame>;
using ObjectCounterTest = CounterPageTest<TQZObjectCounterQueryFrame>;

TEST_F(PeopleCounterTest, AverageAndInAndOut) {
    // Three events fall before 10:15 and one at 10:20, so "Average" gives 3 / 2 = 1.5 and 1 / 2 =
    // 0.5. It takes in code 12 as well, which the in and out series leave aside.
    page->SetQueryResult(OfflineQuery(start, start + kHour,
                                      {Passage(start + kMinute, 10, 77), Passage(start + 2 * kMinute, 10),
                                       Passage(start + 3 * kMinute, 11), Passage(start + 20 * kMinute, 12)}));
    // The text after << is evaluated only when the assertion fails, so Boxes[0] is read only if a
    // box was opened.
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    EXPECT_EQ(page->Chart->LegendTexts(), (std::vector<std::string>{"Average"}));
    EXPECT_EQ(Values(*page->Chart, 0), (std::vector<double>{1.5, 0.5, 0, 0, 0}))
        << "3 passages in a bucket: 1.5";
    // rfind with position 0 can match only at the very start, so this is a "starts with" check;
    // the rest of the caption is left open.
    EXPECT_EQ(page->Chart->Caption().rfind("People Counter Statistics (4 events)\r\n", 0), 0u);
    EXPECT_EQ(page->Chart->Caption().find("In:"), std::string::npos);
    EXPECT_EQ(page->TrackIDText(Rows()[0]), "77");
    EXPECT_EQ(page->TrackIDText(Rows()[1]), "") << "no event info";

    // Changing the mode alone must redraw the chart from the result already set. Code 10 counts as
    // in (10:01 and 10:02, so 2) and code 11 as out (10:03, so 1); the event of code 12 stays in
    // the count of 4 events only.
    page->ModeCombo->setCurrentIndex(1);
    EXPECT_EQ(page->Chart->LegendTexts(), (std::vector<std::string>{"In", "Out"}));
    EXPECT_EQ(Values(*page->Chart, 0), (std::vector<double>{2, 0, 0, 0, 0}));
    EXPECT_EQ(Values(*page->Chart, 1), (std::vector<double>{1, 0, 0, 0, 0}));
    EXPECT_EQ(page->Chart->Caption().rfind("People Counter Statistics (4 events)\r\nIn: 2 - Out: 1\r\n", 0),
              0u)
        << page->Chart->Caption();
    // Without events the totals are left out.
    page->SetQueryResult(OfflineQuery(start, start + kHour, {}));
    // The page is still in the in and out mode, so the totals are absent because the result is
    // empty, not because of the mode.
    EXPECT_EQ(page->Chart->Caption().find("In:"), std::string::npos);
    // This fixture never fills the detector tree, so there is nothing ticked to query.
    EXPECT_EQ(StartQuery(), "No detector has been selected.");
}

TEST_F(ObjectCounterTest, SeriesOnlyForCodesWithPassages) {
    // Code 13 occurs at 10:01, 10:02 and 10:20, which makes buckets of 2 and 1 in the line chart
    // and a single total of 3 in the round chart. Code 3 at 10:30 adds to the caption's 4 events
    // but to neither chart.
    page->SetQueryResult(OfflineQuery(start, start + kHour,
                                      {Passage(start + kMinute, 13), Passage(start + 2 * kMinute, 13),
                                       Passage(start + 20 * kMinute, 13), Passage(start + 30 * kMinute, 3)}));
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    EXPECT_EQ(page->LineChart->Caption().rfind("Object Counter Statistics (4 events)\r\n", 0), 0u)
        << "a code outside 10..17 counts in the caption only";
    EXPECT_EQ(page->LineChart->LegendTexts(), (std::vector<std::string>{"Vehicle left"}));
    EXPECT_EQ(Values(*page->LineChart, 0), (std::vector<double>{2, 1, 0, 0, 0}));
    ASSERT_EQ(page->RoundChart->SeriesCount(), 1);
    EXPECT_EQ(page->RoundChart->Series(0).Values, (std::vector<double>{3}));

    // The kinds: eight rows named by their codes, none ticked.
    EXPECT_EQ(page->EventTypeVST->RootNode()->ChildCount(), 8);
    EXPECT_EQ(page->EventTypeVST->Text(page->EventTypeVST->GetFirst(), 0), "Person entered");
    // A detector row is put in by hand, so that the refusal below is about the missing kinds and
    // not about a missing detector.
    auto counter = std::make_shared<TQZAlarmDetector>();
    counter->CreateMembers();
    PVirtualNode detector = InsertVSTCheckNode(page->DetectorsVST, true, nullptr, amAddChildLast,
                                               TQZCounterVSTItem{counter, nullptr});
    ASSERT_TRUE(detector);
    EXPECT_EQ(StartQuery(), "No event type has been selected.");
}

TEST_F(PeopleCounterTest, SourceWaitsForThumbnailsAndIsDroppedOnLeaving) {
    const std::vector<IQZDataPtr> records{Passage(start + kMinute, 10), Passage(start + 2 * kMinute, 11),
                                          Passage(start + 3 * kMinute, 10)};
    page->SetQueryResult(OfflineQuery(start, start + kHour, records));
    ASSERT_TRUE(page->Thumbnails);
    // The browser exists from the start, but the result is held back from it while the other tab
    // is shown.
    EXPECT_FALSE(page->Thumbnails->HasSource());
    // Left before "Thumbnails" was opened: nothing until the next query.
    page->DoDeactivate();
    // Opening the tab after the page was left must not bring the held source back.
    page->TabBar->setCurrentIndex(1);
    EXPECT_FALSE(page->Thumbnails->HasSource());

    page->SetQueryResult(OfflineQuery(start, start + kHour, records));
    EXPECT_TRUE(page->Thumbnails->HasSource()) << "the thumbnail tab is shown";
    // Read after the second result was set, so that the pointers are those of the nodes now in the
    // tree.
    const std::vector<PVirtualNode> rows = Rows();
    // Selection is checked in both directions: a click on the third row moves the browser to index
    // 2, then index 1 given by SelectEventRow selects the second row.
    page->AlarmEventsVSTMouseDown(rows[2]);
    EXPECT_EQ(page->Thumbnails->GetSelectedIndex(), 2);
    page->SelectEventRow(1);
    EXPECT_TRUE(page->AlarmEventsVST->Selected(rows[1]));
}

// ---------------------------------------------------------------------------------------------------------
// Against the test site

template <class Page> class CounterSiteTest : public ::testing::Test {
  protected:
    // The order matters: the events are added to the site before the program starts on it, and the
    // detector tree is filled only after the waits. ASSERT_NO_FATAL_FAILURE is needed because a
    // fatal failure inside a called function returns from that function only and would let SetUp
    // run on.
    void SetUp() override {
        InitializeQZLibException();
        events.SetEvents(SyntheticAlarmDay(end));
        AddTestAlarmQueryEvents(*site, events);
        ASSERT_NO_FATAL_FAILURE(StartProgramOnTestSite(*site, services, connection));
        ASSERT_TRUE(qztest::WaitServing(
            [] { return ClientCameraMgr() && ClientCameraMgr()->GetCamera(TestCameraID(1)); }));
        auto queries = GetSiteComponentAs<TQZClientEventQueryManager>(connection, "EventQueryManager");
        // Whether the command is supported becomes known some time after the start, so it is
        // polled; a query started earlier could find it unsupported. Both pages' tests wait for
        // this one command.
        ASSERT_TRUE(qztest::WaitServing([&] { return queries->IsCommandSupported("ObjectCounter"); }));
        page.reset(CreateControlFrame<Page>(nullptr, "counter"));
        page->ResolutionCombo->setCurrentIndex(4);
        page->FillDetectorTree(connection);
    }
    // The page was filled from the connection, so it goes before the program that holds the
    // session is ended.
    void TearDown() override {
        page.reset();
        EndProgram(services);
    }
    // Ticks the only detector (or the root above it, which marks it mixed) and runs a query over 09:00 to
    // 12:00; the finished query.
    IQZEventQueryPtr Query(bool throughRoot = false) {
        PVirtualNode root = page->DetectorsVST->GetFirst();
        // A function that returns a value cannot use ASSERT_TRUE, which returns without one. The
        // expectation records the failure and the plain check below it leaves before a null root
        // is dereferenced.
        EXPECT_TRUE(root && root->ChildCount() == 1);
        if (!root || root->ChildCount() != 1) return nullptr;
        page->DetectorsVST->DoUserCheck(throughRoot ? root : root->FirstChild(), csCheckedNormal);
        // Set by the query's notice and polled by the wait below; being atomic, it may be written
        // from another thread than the one that waits.
        std::atomic<bool> finished{false};
        auto receiver =
            std::make_shared<TQZEventQueryCallbackReceiver>([&](TQZEventQueryNotice kind, int32_t) {
                if (kind == eqnFinished) finished = true;
            });
        IQZEventQueryPtr query;
        page->StartQuery(std::make_shared<FakeDateTimeControls>(LocalDateTime(2026, 12, 14, 9, 0)),
                         std::make_shared<FakeDateTimeControls>(LocalDateTime(2026, 12, 14, 12, 0)),
                         connection, receiver, 100, false, query);
        EXPECT_TRUE(query);
        EXPECT_TRUE(qztest::WaitServing([&] { return finished.load(); }));
        return query;
    }
    // Counts the events the site should return for Query's 09:00 to 12:00. The window is half
    // open: an event at 09:00 counts, one at 12:00 does not. Codes filter only the range 10 to 17,
    // and an empty list filters nothing: with {10, 11}, an event of code 13 is left out while one
    // of code 3 still counts.
    int32_t Expected(const TGUID& detector, const std::vector<int32_t>& codes = {}) {
        int32_t count = 0;
        for (const TQZTestAlarmQueryEvent& event : events.Events())
            if (event.DetectorID == detector && event.Time >= end - 3 * kHour && event.Time < end &&
                (codes.empty() || event.EventCode < 10 || event.EventCode > 17 ||
                 std::find(codes.begin(), codes.end(), event.EventCode) != codes.end()))
                ++count;
        return count;
    }

    ZoneRule zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    // The end of both the synthetic day and the queried window. It is converted from local time in
    // its initializer, so the zone rule has to be declared above it.
    const TUTCTime end = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 12, 0));
    std::unique_ptr<TQZTestClientSite> site = std::make_unique<TQZTestClientSite>();
    TQZTestAlarmQueryEvents events;
    ProgramServices services;
    IQZSiteConnectionPtr connection;
    MessageBoxScript boxes;
    std::unique_ptr<Page> page;
};

using PeopleCounterSiteTest = CounterSiteTest<TQZPeopleCounterQueryFrame>;
using ObjectCounterSiteTest = CounterSiteTest<TQZObjectCounterQueryFrame>;

TEST_F(PeopleCounterSiteTest, QueriesTheTickedCounterAndChartsItsPassages) {
    EXPECT_EQ(page->DetectorsVST->Text(page->DetectorsVST->GetFirst(), 0), "People Counter detectors");
    const IQZEventQueryPtr query = Query();
    ASSERT_TRUE(query);
    EXPECT_EQ(site->EventQuery().Requests().at(0)->GetString("QueryCommand", ""), "PeopleCounter");
    page->SetQueryResult(query);
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    const int32_t expected = Expected(kQZTestPeopleCounterID);
    // Guards the comparisons that follow: with no events expected, an empty answer would pass
    // them.
    EXPECT_GT(expected, 5);
    EXPECT_EQ(page->AlarmEventsVST->RootNode()->ChildCount(), expected);
    EXPECT_EQ(
        page->Chart->Caption().rfind(Format("People Counter Statistics (%d events)\r\n", {expected}), 0), 0u);
    // The picture is written for a person to look at; no expectation depends on it.
    const std::filesystem::path png = TestOutputDir() / "people-counter.png";
    page->resize(1000, 700);
    page->Chart->PaintChart(); // the queued repaint, at once
    page->grab().save(QString::fromStdString(png.string()));
}

// The detector ticked through the root above it (which marks it mixed), as an operator ticks all of them.
TEST_F(ObjectCounterSiteTest, SendsTheTickedKindsAsEventCodes) {
    // The kinds are ticked before Query runs, since StartQuery reads the ticks when it builds the
    // request.
    PVirtualNode kind = page->EventTypeVST->GetFirst();
    page->EventTypeVST->SetCheckState(kind, csCheckedNormal);                              // 10
    page->EventTypeVST->SetCheckState(page->EventTypeVST->GetNext(kind), csCheckedNormal); // 11
    const IQZEventQueryPtr query = Query(/*throughRoot=*/true);
    ASSERT_TRUE(query);
    const IQZDataPtr request = site->EventQuery().Requests().at(0);
    EXPECT_EQ(request->GetString("QueryCommand", ""), "ObjectCounter");
    const IQZDataPtr codes = request->GetQZData("QueryData")->GetQZData("EventCodes");
    // Fatal, because the two reads by index below need both entries.
    ASSERT_EQ(codes->GetCount(), 2);
    EXPECT_EQ(codes->GetIntegerByIndex(0), 10);
    EXPECT_EQ(codes->GetIntegerByIndex(1), 11);
    page->SetQueryResult(query);
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    const int32_t expected = Expected(kQZTestObjectCounterID, {10, 11});
    EXPECT_EQ(page->AlarmEventsVST->RootNode()->ChildCount(), expected);
    EXPECT_EQ(
        page->LineChart->Caption().rfind(Format("Object Counter Statistics (%d events)\r\n", {expected}), 0),
        0u);
    // Only the two ticked kinds may appear as series; a name of one of the other six would mean
    // that the site returned passages that were not asked for.
    for (const std::string& name : page->LineChart->LegendTexts())
        EXPECT_TRUE(name == "Person entered" || name == "Person left") << name;
}

} // namespace

} // namespace QZCounterQueryFrames_test
