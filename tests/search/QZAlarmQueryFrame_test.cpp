// The "&Events" page, offline: the filter counts count every event while the default filters hide restore and
// technical events from list and chart; ticking "Restore" or "All events" re-filters the kept result; group
// nodes other than "All events" show no count; the input errors of a query; the fallback's summary buckets;
// row and thumbnail selection in step under a filter; the browser's source handed over only when
// "Thumbnails" is shown.
#include "search/QZAlarmQueryFrame.h"

#include <QComboBox>
#include <QTabBar>

#include "foundation/QZLib.h"
#include "shell/QZMainFormCommon.h"
#include "search/QZThumbnailChannel.h"
#include "tests/search/SearchFixtures.h"
#include "tests/search/ThumbnailImageFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

constexpr int64_t kMinute = 60000, kHour = 3600000;
const TGUID kDetectorA{0xA1A1, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kDetectorB{0xB2B2, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};

IQZDataPtr Record(TUTCTime time, bool alarm, const char* type, const char* state, const TGUID& detector) {
    TQZTestEventRecord record;
    record.DetectorID = detector;
    record.EventTime = time;
    record.MessageText = "happened";
    record.EventType = alarm ? "etAlarm" : "etSignal";
    record.DetectorEventType = type;
    record.State = state;
    record.SourceID = thumbtest::Guid(0xCA3);
    return record.Build();
}

std::vector<IQZDataPtr> SampleRecords(TUTCTime start) {
    return {
        Record(start + 1 * kMinute, true, "detSimpleEvent", "desSimpleEvent", kDetectorA), // shown
        Record(start + 2 * kMinute, false, "detRestore", "desRestored", kDetectorB),       // restore
        Record(start + 20 * kMinute, false, "detSignal", "desSignal", kDetectorB),          // shown
        Record(start + 40 * kMinute, false, "detSignal", "desInitBegin", kDetectorA),       // technical
    };
}

class AlarmQueryPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        SetCreateThumbnailPlaybackProc([](int32_t, int32_t) {
            auto playback = std::make_shared<thumbtest::Playback>();
            playback->Mode = thumbtest::Playback::TMode::Nothing;
            return playback;
        });
        TQZThumbnails::SetCreateImageSourceProc(
            [](TQZThumbnails&) { return std::make_unique<TQZThumbnailImageStandIn>(); });
        page.reset(CreateControlFrame<TQZAlarmQueryFrame>(nullptr, "&Events"));
        page->ResolutionCombo->setCurrentIndex(4); // 15 minutes
    }
    void TearDown() override {
        page.reset();
        SetCreateThumbnailPlaybackProc(nullptr);
        TQZThumbnails::SetCreateImageSourceProc(nullptr);
    }
    std::string CountText(int filter) { return page->EventTypeVSTGetText(page->FilterNodes[size_t(filter)], 1); }
    std::vector<PVirtualNode> Rows() {
        std::vector<PVirtualNode> rows;
        for (PVirtualNode node = page->AlarmEventsVST->GetFirst(); node; node = page->AlarmEventsVST->GetNext(node))
            rows.push_back(node);
        return rows;
    }
    std::vector<double> ChartValues() {
        return page->Chart->SeriesCount() > 0 ? page->Chart->Series(0).Values : std::vector<double>{};
    }
    ZoneRule zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    MessageBoxScript boxes;
    std::unique_ptr<TQZAlarmQueryFrame> page;
    const TUTCTime start = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 10, 0));
};

TEST_F(AlarmQueryPageTest, DefaultFiltersHideRestoreAndTechnicalWhileTheCountsCountAll) {
    page->SetQueryResult(OfflineQuery(start, start + kHour, SampleRecords(start)));
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    ASSERT_EQ(Rows().size(), 4u) << "every event is listed";
    EXPECT_EQ(page->ShownCount, 2);
    EXPECT_TRUE(Rows()[0]->Visible);
    EXPECT_FALSE(Rows()[1]->Visible) << "restore";
    EXPECT_TRUE(Rows()[2]->Visible);
    EXPECT_FALSE(Rows()[3]->Visible) << "technical";
    EXPECT_EQ(ChartValues(), (std::vector<double>{1, 1, 0, 0, 0}));
    EXPECT_EQ(page->Chart->Caption().rfind("Event Statistics (2 events)\r\n", 0), 0u) << page->Chart->Caption();

    // Counts: leaves their own, "All events" every event, the other groups nothing shown.
    const std::vector<std::pair<int, std::string>> counts{
        {efAll, "4"},    {efAlarmState, ""}, {efAlarm, "1"},   {efNonAlarm, "3"},  {efType, ""},
        {efSignal, "1"}, {efEvent, "2"},     {efRestore, "1"}, {efCategory, ""},   {efNormal, "3"},
        {efTechnical, "1"}};
    for (const auto& [filter, text] : counts)
        EXPECT_EQ(CountText(filter), text) << "filter " << filter;
    EXPECT_TRUE(page->EventTypeVST->Column(1).Options & coVisible);

    // "Restore" re-filters the kept result at once (offline: there is no server to ask).
    page->EventTypeVST->SetCheckState(page->FilterNodes[efRestore], csCheckedNormal);
    EXPECT_EQ(page->ShownCount, 3);
    EXPECT_TRUE(Rows()[1]->Visible);
    EXPECT_EQ(ChartValues(), (std::vector<double>{2, 1, 0, 0, 0}));
    // "All events" shows every row and hands over the whole result.
    page->EventTypeVST->SetCheckState(page->FilterNodes[efAll], csCheckedNormal);
    EXPECT_EQ(page->ShownCount, 4);
    EXPECT_EQ(page->ShownEvents, page->QueryResult->GetEventList());
    EXPECT_EQ(ChartValues(), (std::vector<double>{2, 1, 1, 0, 0}));
    EXPECT_EQ(CountText(efAll), "4") << "the counts stay";

    page->ClearResult();
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(page->Chart->isVisibleTo(page.get()));
    EXPECT_FALSE(page->Thumbnails);
    EXPECT_FALSE(page->EventTypeVST->Column(1).Options & coVisible);
}

TEST_F(AlarmQueryPageTest, InputErrorsComeBeforeAnyServerCall) {
    auto controls = [](TDateTime value) { return std::make_shared<FakeDateTimeControls>(value); };
    auto startQuery = [&]() -> std::string {
        IQZEventQueryPtr query;
        try {
            page->StartQuery(controls(LocalDateTime(2026, 12, 14, 10, 0)), controls(LocalDateTime(2026, 12, 14, 11, 0)),
                             nullptr, {}, 100, false, query);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(startQuery(), "No detectors have been selected.");
    // A checked detector row; then each filter group emptied in turn.
    PVirtualNode node = InsertVSTCheckNode(page->AlarmDetectorsVST, true, nullptr, amAddChildLast,
                                           TAlarmQueryVSTItem{6, kDetectorA, "A", ""});
    page->DetectorNodes.push_back(node);
    const struct {
        std::vector<int> Uncheck;
        const char* Error;
    } cases[] = {
        {{efAlarm, efNonAlarm}, "Alarm filter not checked"},
        {{efSignal, efEvent}, "Event type filter not checked"},
        {{efNormal}, "Event category filter not checked"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<int, TCheckState>> saved;
        for (int filter : c.Uncheck) {
            saved.push_back({filter, page->FilterNodes[size_t(filter)]->CheckState});
            page->EventTypeVST->SetCheckState(page->FilterNodes[size_t(filter)], csUncheckedNormal);
        }
        EXPECT_EQ(startQuery(), c.Error);
        for (const auto& [filter, state] : saved)
            page->EventTypeVST->SetCheckState(page->FilterNodes[size_t(filter)], state);
    }
}

TEST(AlarmSummaryBuckets, QuarterHoursAtMostTwenty) {
    const struct {
        int64_t Interval;
        int32_t Count;
        int64_t Step;
    } cases[] = {
        {6 * kHour, 12, 30 * kMinute},
        {24 * kHour, 20, 75 * kMinute},
        {5 * kHour, 20, 15 * kMinute},
        {10 * kMinute, 0, 15 * kMinute},
    };
    for (const auto& c : cases) {
        int32_t count = -1;
        int64_t step = 0;
        AlarmSummaryBuckets(1000, 1000 + c.Interval, count, step);
        EXPECT_EQ(count, c.Count) << c.Interval;
        EXPECT_EQ(step, c.Step) << c.Interval;
    }
}

TEST_F(AlarmQueryPageTest, RowsAndThumbnailsSelectTheSameEventUnderAFilter) {
    page->SetQueryResult(OfflineQuery(start, start + kHour, SampleRecords(start)));
    ASSERT_TRUE(page->Thumbnails);
    // Only when "Thumbnails" is shown does the browser get its source.
    EXPECT_FALSE(page->Thumbnails->HasSource());
    EXPECT_TRUE(page->BrowserNeedsSource);
    page->TabBar->setCurrentIndex(1);
    EXPECT_TRUE(page->Thumbnails->HasSource());
    EXPECT_FALSE(page->BrowserNeedsSource);
    ASSERT_EQ(page->Thumbnails->GetItemCount(), 2);

    // The third row is the second shown event: the browser is told 1, not the row's 2.
    const std::vector<PVirtualNode> rows = Rows();
    page->AlarmEventsVSTMouseDown(rows[2]);
    EXPECT_EQ(page->Thumbnails->GetSelectedIndex(), 1);
    // And the browser's 1 selects that row.
    page->AlarmEventsVST->SetSelected(rows[2], false);
    page->SelectEventRow(1);
    EXPECT_TRUE(page->AlarmEventsVST->Selected(rows[2]));
    EXPECT_FALSE(page->AlarmEventsVST->Selected(rows[1]));
    // A hidden row has no picture: nothing is selected.
    page->AlarmEventsVSTMouseDown(rows[1]);
    EXPECT_EQ(page->Thumbnails->GetSelectedIndex(), -1);

    // Left and queried again with "Diagram" shown: the new browser waits for the tab.
    page->DoDeactivate();
    EXPECT_TRUE(page->BrowserNeedsSource);
    page->TabBar->setCurrentIndex(0);
    page->SetQueryResult(OfflineQuery(start, start + kHour, SampleRecords(start)));
    EXPECT_FALSE(page->Thumbnails->HasSource());
}

} // namespace
