// The "&Events" page, offline: the filter counts count every event while the default filters hide restore and
// technical events from list and chart; ticking "Restore" or "All events" re-filters the kept result; group
// nodes other than "All events" show no count; the input errors of a query; the fallback's summary buckets;
// row and thumbnail selection in step under a filter; the browser's source handed over only when
// "Thumbnails" is shown; the image cache kept on leaving only for a mode change to Playback or Alarm
// Events. Against the test site: the detector tree by camera and system, a query with the
// filters sent to the server, the exported list read back with Python's csv reader, and the
// "GetEventsBetweenTimes" fallback ("AlarmSummary" over "Summary", rows in reverse answer order, one day at
// most).
#include "search/QZAlarmQueryFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTabBar>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "foundation/QZLib.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestAlarmQueryEvents.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestTree.h"
#include "tests/shell/TestClientServices.h"
#include "shell/events/QZMainFormCommon.h"
#include "shell/window/QZMainFormServices.h"
#include "search/QZEventSearchPages.h"
#include "search/QZThumbnailChannel.h"
#include "tests/search/SearchFixtures.h"
#include "tests/search/ThumbnailImageFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace QZAlarmQueryFrame_test {
namespace {

// Drives the alarm event page through two fixtures. The first hands the page query results built
// in memory, so filtering, sorting, chart buckets and the link between rows and thumbnails are
// checked with no connection. The second starts the program against a test site and follows a
// query from the ticked detectors through the request to the shown list and the exported file. In
// both, a result enters through SetQueryResult or an answer given at once by StartQuery, and the
// list model, the chart and the thumbnail browser are then read back. Event index, view row and
// browser index are three different numberings, and several tests exist to keep them apart.
constexpr int64_t kMinute = 60000, kHour = 3600000;
const TGUID kDetectorA{0xA1A1, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kDetectorB{0xB2B2, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};

// The type and state go in as the text names the event record uses, while the alarm flag picks
// between two event types. Message and source are the same for all records, so time, kind and
// detector are what tells them apart.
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

// Ascending by time, and the tests rely on the positions: 0 and 2 pass the default filters, 1 is
// the restore, 3 the technical event. Reordering or inserting a record breaks the index checks and
// the chart numbers.
std::vector<IQZDataPtr> SampleRecords(TUTCTime start) {
    return {
        Record(start + 1 * kMinute, true, "detSimpleEvent", "desSimpleEvent", kDetectorA), // shown
        Record(start + 2 * kMinute, false, "detRestore", "desRestored", kDetectorB),       // restore
        Record(start + 20 * kMinute, false, "detSignal", "desSignal", kDetectorB),         // shown
        Record(start + 40 * kMinute, false, "detSignal", "desInitBegin", kDetectorA),      // technical
    };
}

class AlarmQueryPageTest : public ::testing::Test {
  protected:
    // Declared first and so destroyed last: the installed replacements outlast the page, which
    // TearDown has already deleted by then.
    TQZTestInstalls m_installs;
    void SetUp() override {
        InitializeQZLibException();
        thumbtest::InstallSilentThumbnails(m_installs);
        page.reset(CreateControlFrame<TQZAlarmQueryFrame>(nullptr, "&Events"));
        page->ResolutionCombo->setCurrentIndex(4); // 15 minutes
    }
    void TearDown() override { page.reset(); }
    // Column 1 is the count column; the text is fetched from the page's own callback, so nothing
    // has to be painted.
    std::string CountText(int filter) {
        return page->EventTypeVSTGetText(page->FilterNodes[size_t(filter)], 1);
    }
    TQZAlarmEventListModel& Rows() { return *page->AlarmEventsVST->Model(); }
    // An empty vector stands for a chart without a series, so a comparison fails with a readable
    // difference instead of reading a series that isn't there.
    std::vector<double> ChartValues() {
        return page->Chart->SeriesCount() > 0 ? page->Chart->Series(0).Values : std::vector<double>{};
    }
    // Members are initialised in the order they are declared, so the zone has to stay above
    // `start`, which converts a local time. The rule puts December one hour ahead of UTC: 10:00
    // local is 09:00 UTC.
    ZoneRule zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    MessageBoxScript boxes;
    std::unique_ptr<TQZAlarmQueryFrame> page;
    const TUTCTime start = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 10, 0));
};

TEST_F(AlarmQueryPageTest, DefaultFiltersHideRestoreAndTechnicalWhileTheCountsCountAll) {
    // One hour in 15-minute steps makes five buckets, since the end time opens one of its own: 60
    // / 15 + 1. That is why the chart checks below list five values.
    page->SetQueryResult(OfflineQuery(start, start + kHour, SampleRecords(start)));
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    ASSERT_EQ(Rows().EventCount(), 4) << "every event is listed";
    EXPECT_EQ(page->ShownCount, 2);
    EXPECT_EQ(Rows().ShownCount(), 2) << "the view sees the shown rows only";
    EXPECT_TRUE(Rows().Shown(0));
    EXPECT_FALSE(Rows().Shown(1)) << "restore";
    EXPECT_TRUE(Rows().Shown(2));
    EXPECT_FALSE(Rows().Shown(3)) << "technical";
    // Minute 1 falls in bucket 0 and minute 20 in bucket 1 (20 / 15 = 1). The restore at minute 2
    // and the technical event at minute 40 are hidden, so they add nothing.
    EXPECT_EQ(ChartValues(), (std::vector<double>{1, 1, 0, 0, 0}));
    // Never applied
    EXPECT_EQ(page->Chart->Caption().rfind("Event Statistics (2 events)\r\n", 0), 0u)
        << page->Chart->Caption();

    // Counts: leaves their own, "All events" every event, the other groups nothing shown.
    const std::vector<std::pair<int, std::string>> counts{
        {efAll, "4"},     {efAlarmState, ""}, {efAlarm, "1"},    {efNonAlarm, "3"},
        {efType, ""},     {efSignal, "1"},    {efEvent, "2"},    {efRestore, "1"},
        {efCategory, ""}, {efNormal, "3"},    {efTechnical, "1"}};
    // Within each group the leaves add up to the four events: 1 + 3, 1 + 2 + 1 and 3 + 1. Two
    // records carry detSignal, yet efSignal counts one, so the type leaf does not follow from the
    // detector event type alone.
    for (const auto& [filter, text] : counts)
        EXPECT_EQ(CountText(filter), text) << "filter " << filter;
    // The count column is shown while there is a result; ClearResult hides it again at the end of
    // this test.
    EXPECT_TRUE(page->EventTypeVST->Column(1).Options & coVisible);

    // "Restore" re-filters the kept result at once (offline: there is no server to ask).
    page->EventTypeVST->SetCheckState(page->FilterNodes[efRestore], csCheckedNormal);
    EXPECT_EQ(page->ShownCount, 3);
    EXPECT_TRUE(Rows().Shown(1));
    // The restore at minute 2 joins the event at minute 1, so the first bucket goes from 1 to 2.
    EXPECT_EQ(ChartValues(), (std::vector<double>{2, 1, 0, 0, 0}));
    // "All events" shows every row and hands over the whole result.
    page->EventTypeVST->SetCheckState(page->FilterNodes[efAll], csCheckedNormal);
    EXPECT_EQ(page->ShownCount, 4);
    // With nothing filtered out the page passes on the query's own list object, not a filtered
    // copy; the comparison is one of identity.
    EXPECT_EQ(page->ShownEvents(), page->QueryResult->GetEventList());
    // The technical event at minute 40 now counts in the third bucket: 40 / 15 = 2.
    EXPECT_EQ(ChartValues(), (std::vector<double>{2, 1, 1, 0, 0}));
    EXPECT_EQ(CountText(efAll), "4") << "the counts stay";

    page->ClearResult();
    EXPECT_EQ(Rows().EventCount(), 0);
    // isVisibleTo asks whether the chart would show if the page did. The page itself is never
    // shown here, so a plain isVisible would be false whatever ClearResult had done.
    EXPECT_FALSE(page->Chart->isVisibleTo(page.get()));
    EXPECT_FALSE(page->Thumbnails);
    EXPECT_FALSE(page->EventTypeVST->Column(1).Options & coVisible);
}

TEST_F(AlarmQueryPageTest, InputErrorsComeBeforeAnyServerCall) {
    auto controls = [](TDateTime value) { return std::make_shared<FakeDateTimeControls>(value); };
    // Passes a null connection and gives back the error text. Each input error must therefore be
    // raised before the connection is needed; "no error" marks a call that went through.
    auto startQuery = [&]() -> std::string {
        IQZEventQueryPtr query;
        try {
            page->StartQuery(controls(LocalDateTime(2026, 12, 14, 10, 0)),
                             controls(LocalDateTime(2026, 12, 14, 11, 0)), nullptr, {}, 100, false, query);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(startQuery(), "No detectors have been selected.");
    // A checked detector row; then each filter group emptied in turn.
    PVirtualNode node = InsertVSTCheckNode(page->AlarmDetectorsVST, true, nullptr, amAddChildLast,
                                           TAlarmQueryVSTItem{6, kDetectorA, "A", ""});
    // No tree fill has run without a connection, so the row is also entered by hand in the list of
    // detector nodes that the page keeps beside the tree.
    page->DetectorNodes.push_back(node);
    // Just the leaves that are on by default need clearing to empty a group: efRestore and
    // efTechnical are off from the start, so the second case unchecks two of three and the third
    // case a single one.
    const struct {
        std::vector<int> Uncheck;
        const char* Error;
    } cases[] = {
        {{efAlarm, efNonAlarm}, "Alarm filter not checked"},
        {{efSignal, efEvent}, "Event type filter not checked"},
        {{efNormal}, "Event category filter not checked"},
    };
    for (const auto& c : cases) {
        // The former states are kept and put back after the check, so that one case leaves no
        // empty group behind whose error could hide the one the next case expects.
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

// The list filters by packed tags: for every kind of event and a range of filter selections, the tags show
// exactly the events the filter rule matches.
TEST(EventFilterTags, ShowWhatTheFilterRuleMatches) {
    // 2 alarm values x 4 types x 9 states give 72 events. Their index in a failure message can be
    // read back as 36 for a non-alarm, plus 9 x type, plus state: event 47 is a non-alarm of type
    // 1 in state 2.
    std::vector<IQZEventPtr> events;
    for (bool alarm : {true, false})
        for (int type = 0; type <= 3; ++type)          // detSimpleEvent, detSignal, detRestore, unknown
            for (int state = 0; state <= 8; ++state) { // desInitBegin .. desActive, unknown
                IQZEventPtr event =
                    std::make_shared<TQZEvent>(*Record(0, alarm, "detSignal", "desSignal", kDetectorA));
                // Type and state are overwritten as numbers because the last value of each loop, 3
                // and 8, stands for an unknown one.
                event->GetEventObject()->DetectorEventType = TQZAlarmDetectorEventType(type);
                event->GetEventObject()->State = TQZAlarmDetectorEventState(state);
                events.push_back(event);
            }
    std::vector<std::array<bool, efCount>> selections;
    // Just the seven leaves are set; the entries for "All events" and the group nodes stay false,
    // so the tags must be worked out from the leaves.
    std::array<bool, efCount> leaves{};
    for (int filter : {efAlarm, efNonAlarm, efSignal, efEvent, efRestore, efNormal, efTechnical})
        leaves[size_t(filter)] = true;
    selections.push_back(leaves);
    // One selection per missing leaf, beside the full one: 8 selections over 72 events make 576
    // comparisons.
    for (int filter : {efAlarm, efNonAlarm, efSignal, efEvent, efRestore, efNormal, efTechnical}) {
        std::array<bool, efCount> without = leaves;
        without[size_t(filter)] = false;
        selections.push_back(without);
    }
    for (size_t s = 0; s < selections.size(); ++s) {
        const std::array<bool, efCount>& selected = selections[s];
        const std::vector<uint8_t> shownTags = ShownEventFilterTags(selected);
        for (size_t i = 0; i < events.size(); ++i) {
            // A type or category left at -1 means the event fits no leaf of that group and must
            // stay hidden. The alarm filter has no such case: it is used as an index unchecked, so
            // the rule has to set it for every event.
            int alarm = -1, type = -1, category = -1;
            MatchEventFilters(events[i], alarm, type, category);
            const bool expected = selected[size_t(alarm)] && type >= 0 && selected[size_t(type)] &&
                                  category >= 0 && selected[size_t(category)];
            const uint8_t tag = EventFilterTag(*events[i]);
            // Stops the test before a tag outside the table is used as an index into it.
            ASSERT_LT(tag, kEventFilterTags);
            EXPECT_EQ(shownTags[tag] != 0, expected) << "selection " << s << ", event " << i;
        }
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
        // Starts at -1 so that the expected 0 of the shortest interval has to be written by the
        // call.
        int32_t count = -1;
        int64_t step = 0;
        // The start of 1000 ms lies on no quarter hour, so the result has to depend on the length
        // of the interval alone.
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
    // The flag records that a browser exists whose source is still owed; showing the tab pays the
    // debt and clears it.
    EXPECT_TRUE(page->BrowserNeedsSource);
    page->TabBar->setCurrentIndex(1);
    EXPECT_TRUE(page->Thumbnails->HasSource());
    EXPECT_FALSE(page->BrowserNeedsSource);
    // The browser holds the two shown events, not the four of the result.
    ASSERT_EQ(page->Thumbnails->GetItemCount(), 2);

    // The third row is the second shown event (view row 1): the browser is told 1, not the row's 2.
    const QModelIndex third = Rows().IndexOfEvent(Rows().Event(2));
    // Event 2 of the result sits in view row 1, because the restore at index 1 is hidden. Passing
    // the event index on instead would point past the browser's two items.
    ASSERT_EQ(third.row(), 1);
    page->AlarmEventsVSTMouseDown(third);
    EXPECT_EQ(page->Thumbnails->GetSelectedIndex(), 1);
    // And the browser's 1 selects that row.
    page->AlarmEventsVST->clearSelection();
    // The selection was cleared first, so what is selected afterwards comes from this call and not
    // from the click before it.
    page->SelectEventRow(1);
    EXPECT_TRUE(page->AlarmEventsVST->selectionModel()->isRowSelected(1, {}));
    EXPECT_EQ(page->AlarmEventsVST->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(page->AlarmEventsVST->FocusedEvent(), Rows().Event(2));
    // A hidden row is not in the view: no index, nothing selected.
    EXPECT_FALSE(Rows().IndexOfEvent(Rows().Event(1)).isValid());
    // An invalid index, as from a click beside the rows, clears the browser's selection too.
    page->AlarmEventsVSTMouseDown({});
    EXPECT_EQ(page->Thumbnails->GetSelectedIndex(), -1);

    // Left and queried again with "Diagram" shown: the new browser waits for the tab.
    page->DoDeactivate();
    // Leaving sets the flag again even though "Thumbnails" is the current tab, so a later result
    // starts out owing its source.
    EXPECT_TRUE(page->BrowserNeedsSource);
    page->TabBar->setCurrentIndex(0);
    page->SetQueryResult(OfflineQuery(start, start + kHour, SampleRecords(start)));
    EXPECT_FALSE(page->Thumbnails->HasSource());
}

TEST_F(AlarmQueryPageTest, RowsSortedNewestFirstStillGiveTheBrowserItsEventsInTimeOrder) {
    page->SetQueryResult(OfflineQuery(start, start + kHour, SampleRecords(start)));
    // The operator sorts the list newest first, then ticks "Restore": three rows shown, in reverse time.
    Rows().Sort(
        [](const IQZEventPtr& a, const IQZEventPtr& b) { return a->GetEventTime() > b->GetEventTime(); });
    page->EventTypeVST->SetCheckState(page->FilterNodes[efRestore], csCheckedNormal);
    // The sort was made before "Restore" was ticked, so re-filtering must keep the chosen order
    // while it adds the row.
    ASSERT_EQ(page->ShownCount, 3);
    ASSERT_TRUE(page->ShownEvents());
    std::vector<TUTCTime> times;
    for (int32_t i = 0; i < page->ShownEvents()->GetCount(); ++i)
        times.push_back(page->ShownEvents()->GetValue(i)->GetEventTime());
    // The list handed to the browser stays in time order whatever the list view is sorted by:
    // minutes 1, 2, 20.
    EXPECT_EQ(times, (std::vector<TUTCTime>{start + kMinute, start + 2 * kMinute, start + 20 * kMinute}));
    // The view shows the shown rows in the sorted order: newest first, the technical event left out.
    std::vector<TUTCTime> viewTimes;
    for (int row = 0; row < Rows().rowCount(); ++row)
        viewTimes.push_back(Rows().EventAt(Rows().index(row, 0))->GetEventTime() - start);
    EXPECT_EQ(viewTimes, (std::vector<TUTCTime>{20 * kMinute, 2 * kMinute, kMinute}));
    // Browser index and row still name the same event both ways.
    page->TabBar->setCurrentIndex(1);
    // The tab has been switched by now, since the browser has no source and no items to select
    // before that.
    ASSERT_EQ(page->Thumbnails->GetItemCount(), 3);
    // Browser order is 1, 2, 20 minutes and view order 20, 2, 1, so index 0 belongs to row 2 and
    // index 2 to row 0. The middle one is the same in both; the outer two show whether the page
    // translates the number or just passes it on.
    for (int32_t i = 0; i < page->ShownEvents()->GetCount(); ++i) {
        page->AlarmEventsVST->clearSelection();
        page->SelectEventRow(i);
        const QModelIndex row = page->AlarmEventsVST->currentIndex();
        ASSERT_TRUE(row.isValid());
        EXPECT_EQ(Rows().EventAt(row), page->ShownEvents()->GetValue(i));
        // The way back: a click on the row just found must lead to the index the loop started
        // from.
        page->AlarmEventsVSTMouseDown(row);
        EXPECT_EQ(page->Thumbnails->GetSelectedIndex(), i);
    }
}

TEST_F(AlarmQueryPageTest, LeavingKeepsTheImageCacheOnlyForAModeOtherThanLiveAndSystemConfiguration) {
    // The main window's mode change under way (target mmNone: none).
    TQZMainFormMode target = mmNone;
    // The callback reads `target` by reference at the moment of leaving, so the loop below can
    // change the mode without installing anything again.
    m_installs.Set(&TQZThumbnails::SetKeepImageCacheProc,
                   [&] { return ModeChangeKeepsImageCache(target != mmNone, target); });
    page->SetQueryResult(OfflineQuery(start, start + kHour, SampleRecords(start)));
    ASSERT_TRUE(page->Thumbnails);
    auto* source = static_cast<TQZThumbnailImageStandIn*>(page->Thumbnails->GetImageSource());
    const struct {
        TQZMainFormMode Target;
        bool Kept;
    } cases[] = {{mmNone, false},
                 {mmLive, false},
                 {mmPlayback, true},
                 {mmAlarmEvents, true},
                 {mmSystemConfiguration, false}};
    for (const auto& c : cases) {
        target = c.Target;
        // The counter runs on over the cases, so each one is judged by the difference: one more
        // clear, or none when the cache is kept.
        const int32_t clears = source->CacheClears;
        page->DoDeactivate();
        EXPECT_EQ(source->CacheClears, clears + (c.Kept ? 0 : 1)) << "switching to mode " << int(c.Target);
    }
    // Without an answer installed the cache is always emptied.
    TQZThumbnails::SetKeepImageCacheProc(nullptr);
    // Playback kept the cache in the table above, so the clear expected here can come just from
    // the missing callback.
    target = mmPlayback;
    const int32_t clears = source->CacheClears;
    page->DoDeactivate();
    EXPECT_EQ(source->CacheClears, clears + 1);
}

// ---------------------------------------------------------------------------------------------------------
// Against the test site

class AlarmQuerySiteTest : public ::testing::Test {
  protected:
    // The order matters: the site gets its events before the program connects, the page is made
    // once the camera is known, and the lists and the tree are filled after "AllEvents" is
    // reported as supported. The waits are needed because the client learns both from the server
    // some time after connecting.
    void SetUp() override {
        InitializeQZLibException();
        events.SetEvents(SyntheticAlarmDay(end));
        AddTestAlarmQueryEvents(*site, events);
        // A fatal failure inside a helper ends that helper alone; this macro ends SetUp as well,
        // so nothing below runs on a half-started program.
        ASSERT_NO_FATAL_FAILURE(StartProgramOnTestSite(*site, services, connection));
        ASSERT_TRUE(qztest::WaitServing(
            [] { return ClientCameraMgr() && ClientCameraMgr()->GetCamera(TestCameraID(1)); }));
        page.reset(CreateControlFrame<TQZAlarmQueryFrame>(nullptr, "&Events"));
        page->ResolutionCombo->setCurrentIndex(4);
        queries = GetSiteComponentAs<TQZClientEventQueryManager>(connection, "EventQueryManager");
        ASSERT_TRUE(qztest::WaitServing([&] { return queries->IsCommandSupported("AllEvents"); }));
        page->ReloadSiteLists(connection);
        page->FillDetectorTree(connection);
    }
    // The page goes first, while the connection and services it was filled from still exist.
    void TearDown() override {
        page.reset();
        EndProgram(services);
    }
    // Gives null for a detector that has no row in the tree; callers that go on to use the node
    // assert it first.
    PVirtualNode DetectorNode(const TGUID& id) {
        for (PVirtualNode node : page->DetectorNodes)
            if (GetVSTRecord<TAlarmQueryVSTItem>(node)->ID == id) return node;
        return nullptr;
    }
    // The interval ends at noon plus extraMs and starts `hours` earlier. For 24 the hour passed is
    // 12 - 24 = -12, which has to carry back to noon of the day before. An empty string means the
    // query was started or answered.
    std::string Start(IQZEventQueryPtr& query, int hours,
                      const std::shared_ptr<IQZEventQueryReceiver>& receiver, int extraMs = 0) {
        try {
            page->StartQuery(
                std::make_shared<FakeDateTimeControls>(LocalDateTime(2026, 12, 14, 12 - hours, 0)),
                std::make_shared<FakeDateTimeControls>(LocalDateTime(2026, 12, 14, 12, 0, extraMs)),
                connection, receiver, 100, false, query);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    ZoneRule zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    const TUTCTime end = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 12, 0));
    std::unique_ptr<TQZTestClientSite> site = std::make_unique<TQZTestClientSite>();
    TQZTestAlarmQueryEvents events;
    ProgramServices services;
    IQZSiteConnectionPtr connection;
    std::shared_ptr<TQZClientEventQueryManager> queries;
    MessageBoxScript boxes;
    std::unique_ptr<TQZAlarmQueryFrame> page;
};

TEST_F(AlarmQuerySiteTest, TickDetectorsQueryWithServerFiltersAndExport) {
    // The tree: the site, its camera detectors and system detectors.
    PVirtualNode siteNode = page->AlarmDetectorsVST->GetFirst();
    ASSERT_TRUE(siteNode);
    EXPECT_EQ(GetVSTRecord<TAlarmQueryVSTItem>(siteNode)->Kind, 1);
    PVirtualNode motion = DetectorNode(kQZTestEntranceMotionID),
                 system = DetectorNode(kQZTestSystemDetectorID);
    ASSERT_TRUE(motion);
    ASSERT_TRUE(system);
    EXPECT_EQ(GetVSTRecord<TAlarmQueryVSTItem>(system->Parent)->Name, "System detectors");
    EXPECT_EQ(GetVSTRecord<TAlarmQueryVSTItem>(motion->Parent)->Kind, 5) << "under its camera";

    page->AlarmDetectorsVST->DoUserCheck(motion, csCheckedNormal);
    page->AlarmDetectorsVST->DoUserCheck(system, csCheckedNormal);
    page->ServerFilterCheckBox->setChecked(true);
    // Atomic, so the notice may set it on another thread than the one waiting for it.
    std::atomic<bool> finished{false};
    auto receiver = std::make_shared<TQZEventQueryCallbackReceiver>([&](TQZEventQueryNotice kind, int32_t) {
        if (kind == eqnFinished) finished = true;
    });
    IQZEventQueryPtr query;
    ASSERT_EQ(Start(query, 6, receiver), "");
    ASSERT_TRUE(query);
    ASSERT_TRUE(qztest::WaitServing([&] { return finished.load(); }));
    // at() throws when no request has arrived, which fails the test with a message instead of
    // reading beyond the list.
    const IQZDataPtr request = site->EventQuery().Requests().at(0);
    EXPECT_EQ(request->GetString("QueryCommand", ""), "AllEvents");
    const IQZDataPtr filters = request->GetQZData("QueryData")->GetQZData("Filters");
    // Each default passed here is the opposite of the expected value, so a field missing from the
    // request fails the check as surely as a wrong one.
    EXPECT_FALSE(filters->GetBoolean("All", true));
    EXPECT_TRUE(filters->GetQZData("Alarm")->GetBoolean("NonAlarm", false));
    EXPECT_TRUE(filters->GetQZData("Type")->GetBoolean("Signal", false));
    EXPECT_FALSE(filters->GetQZData("Type")->GetBoolean("Restore", true));
    EXPECT_FALSE(filters->GetQZData("Category")->GetBoolean("Technical", true));

    page->SetQueryResult(query);
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    TQZAlarmEventListModel& list = *page->AlarmEventsVST->Model();
    const int32_t rows = list.EventCount();
    EXPECT_EQ(rows, 18) << "6 hours of an event every 20 minutes";
    // The request left restores out, yet hidden rows are among the 18 that came back, so the
    // page's own filter still has to do its work on a result filtered by the server.
    EXPECT_LT(page->ShownCount, rows) << "restores and technical events hidden";
    // Selecting an event selects its detector.
    page->AlarmEventsVST->setCurrentIndex(list.index(0, 0));
    // Called directly after the current row is set; ShownEvent(0) below is the event in that same
    // view row 0.
    page->AlarmEventsVSTChange();
    const TGUID detector = list.ShownEvent(0)->GetDetectorID();
    EXPECT_TRUE(page->AlarmDetectorsVST->Selected(DetectorNode(detector)));

    // The export holds the hidden rows too.
    const std::filesystem::path file =
        std::filesystem::path(::testing::TempDir()) / ("events-export-" + std::to_string(getpid()) + ".csv");
    // Takes the place of the save dialog: it supplies the path and filter 1, and true means the
    // operator accepted.
    TQZScopedExportSaveDialogProc scopedExportSaveDialogProc(
        [&](QWidget*, const std::string&, const std::string&, std::string& name, int& filter) {
            name = file.string();
            filter = 1;
            return true;
        });
    // Does nothing, so no program is started on the exported file.
    TQZScopedExportedListOpener scopedExportedListOpener([](const std::string&) {});
    boxes.Answers = {mrNo};
    page->ExportAction->trigger();
    ASSERT_TRUE(std::filesystem::exists(file));
    // An independent parser counts records, not lines: with newline='' a quoted field holding a
    // line break remains one record. The count must equal the number of events, which leaves no
    // room for a header row.
    const std::string command =
        "python3 -c \"import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'), "
        "delimiter=';')); print(len(rows))\" " +
        file.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    // Closed before the assertion, which would otherwise leave the function with the pipe still
    // open.
    pclose(pipe);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), std::to_string(rows) + "\n");
    std::filesystem::remove(file);
}

TEST_F(AlarmQuerySiteTest, WithoutAllEventsTheServersSummaryIsDrawn) {
    // Takes "AllEvents" away after the page was set up with it; the wait below makes sure the
    // client has noticed before a query picks its path.
    site->EventQuery().SetCommands({"Traffic"});
    queries->Refresh();
    ASSERT_TRUE(qztest::WaitServing([&] { return !queries->IsCommandSupported("AllEvents"); }));
    page->AlarmDetectorsVST->DoUserCheck(DetectorNode(kQZTestEntranceMotionID), csCheckedNormal);
    page->AlarmDetectorsVST->DoUserCheck(DetectorNode(kQZTestSystemDetectorID), csCheckedNormal);

    IQZEventQueryPtr query;
    // One millisecond over a day is refused, and the next check shows that no request had gone
    // out.
    EXPECT_EQ(Start(query, 24, nullptr, 1), "Too long time interval.");
    EXPECT_TRUE(events.Requests().empty());

    events.SetSummaryKey(TQZTestAlarmQueryEvents::TSummaryKey::Both);
    ASSERT_EQ(Start(query, 6, nullptr), "");
    // The page has drawn the answer by the time StartQuery returns, so there is no query object to
    // hand back. With the filter tree disabled, the rows can't be narrowed either.
    EXPECT_FALSE(query) << "answered at once";
    EXPECT_FALSE(page->EventTypeVST->isEnabled());
    ASSERT_EQ(events.Requests().size(), 1u);
    // 6 hours at 30 minutes each, as in the bucket table above.
    EXPECT_EQ(events.Requests()[0]->GetInteger("SummaryCount", 0), 12);
    EXPECT_EQ(events.Requests()[0]->GetQZData("SubDevices")->GetCount(), 2);
    // "AlarmSummary" wins: the caption counts the alarms only.
    int32_t alarms = 0, all = 0;
    for (const TQZTestAlarmQueryEvent& event : events.Events())
        if (event.Time >= end - 6 * kHour && event.Time < end &&
            (event.DetectorID == kQZTestEntranceMotionID || event.DetectorID == kQZTestSystemDetectorID)) {
            ++all;
            alarms += event.Alarm;
        }
    EXPECT_EQ(page->Chart->Caption().rfind(Format("Event Statistics (%d events)\r\n", {alarms}), 0), 0u)
        << page->Chart->Caption();
    // 12 values with no extra bucket for the end time, unlike the chart of a full query, where one
    // hour at 15 minutes gives 5.
    EXPECT_EQ(page->Chart->Series(0).Values.size(), 12u);
    // Rows in reverse answer order: the newest first.
    const TQZAlarmEventListModel& list = *page->AlarmEventsVST->Model();
    ASSERT_EQ(list.EventCount(), all);
    // All rows are shown, restores and technical events too: the filters don't apply to this kind
    // of answer.
    EXPECT_EQ(list.ShownCount(), all);
    EXPECT_GT(list.Event(0)->GetEventTime(), list.Event(1)->GetEventTime());
}

} // namespace

} // namespace QZAlarmQueryFrame_test
