// The query page base: the interval rounded on the local clock and written back to the pickers, the 40-day
// limit, the resolution that moves only towards coarser buckets, a page answering at once keeping what it
// drew, errors of a result shown and swallowed, the one auto-fit of a long event list, the bucket of an
// event and its label, and the pages' common layout.
#include "search/QZBaseEventQueryFrame.h"

#include <QComboBox>
#include <QDateEdit>
#include <QSplitter>
#include <QTimeEdit>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "shell/events/QZMainFormCommon.h"
#include "tests/search/SearchFixtures.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZVirtualStringTree.h"

namespace QZBaseEventQueryFrame_test {
namespace {

// Checks the shared base of the query pages through a small page class that counts the calls it
// gets and returns a query chosen by the test. StartQuery is followed from the pickers through
// rounding and the interval checks to the parameters that reach RunQuery. SetQueryResult is
// followed from a result to the final resolution and the calls that draw lists and charts. The
// remaining tests cover the event list, the bucket functions and the splitter layout. The fixture
// replaces its page with each MakePage, so counters start at zero and pointers to the page before
// are no longer valid.
constexpr int64_t kMinute = 60000, kHour = 3600000, kDay = 86400000;

// A page that records what the base asks of it and answers with the query the test gives.
class RecordingPage : public TQZBaseEventQueryFrame {
  public:
    using TQZBaseEventQueryFrame::BuildQueryLayout;
    using TQZBaseEventQueryFrame::TQZBaseEventQueryFrame;
    void FillDetectorTree(const IQZSiteConnectionPtr&) override {}
    void ShowResult(const IQZEventQueryPtr&) override { ++ShowResults; }
    // Counts before it throws, so a failed drawing is still seen as a call.
    void ShowChart(const IQZEventQueryPtr&) override {
        ++ShowCharts;
        if (!ChartError.empty()) throw QZException(ChartError);
    }
    // Runs the base's version as well, so the page is really cleared and not just counted.
    void ClearResult() override {
        TQZBaseEventQueryFrame::ClearResult();
        ++Clears;
    }

    TQZEventQueryParams Params;
    int32_t Runs = 0, ShowResults = 0, ShowCharts = 0, Clears = 0;
    // Null by default, which is how a page says that it has already answered and that no result
    // will follow.
    IQZEventQueryPtr Answer;
    std::string ChartError;

  protected:
    void RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr&,
                  IQZEventQueryPtr& query) override {
        Params = params;
        ++Runs;
        query = Answer;
    }
};

class BaseEventQueryTest : public ::testing::Test {
  protected:
    void SetUp() override { InitializeQZLibException(); }
    // A page with the resolution selector at `index`, or without one (-1).
    RecordingPage* MakePage(int index) {
        // Deletes the former page, so a test may call this in a loop and read fresh counters each
        // time.
        page.reset(CreateControlFrame<RecordingPage>(nullptr, "Test"));
        if (index >= 0) {
            page->CreateResolutionCombo();
            page->ResolutionCombo->setCurrentIndex(index);
        }
        return page.get();
    }
    // Runs StartQuery over the pickers; the error text, empty when it passed.
    std::string Start(FakeDateTimeControls& start, FakeDateTimeControls& end) {
        // The pickers live on the test's stack, so the shared pointers get a deleter that does
        // nothing; the default one would delete a local variable.
        auto s = std::shared_ptr<IQZDateTimeControls>(&start, [](IQZDateTimeControls*) {});
        auto e = std::shared_ptr<IQZDateTimeControls>(&end, [](IQZDateTimeControls*) {});
        IQZEventQueryPtr query;
        try {
            // 250 and true are values the first test finds again in the recorded parameters, as
            // CacheEventCount and Compressed.
            page->StartQuery(s, e, nullptr, {}, 250, true, query);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    ZoneRule zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    std::unique_ptr<RecordingPage> page;
    MessageBoxScript boxes;
};

// A date value counts days, so one day is 86400000 ms. The product may lie a hair under the whole
// number, and truncating it would lose a millisecond; hence the rounding.
int64_t LocalMsOf(TDateTime value) {
    return int64_t(std::nearbyint(value * 86400000.0));
}

// The start rounds down and the end rounds up to the bucket grid, and a value on the grid stays.
// The checks come after rounding: 10:07 to 10:05 becomes 10:00 to 10:15 and passes, while 40 days
// from 10:07 to 10:07 grow by 15 minutes and fail. Without a selector nothing is rounded, so a
// single millisecond decides.
TEST_F(BaseEventQueryTest, StartQueryRoundsOnTheLocalClockWritesBackAndChecksTheInterval) {
    struct Row {
        const char* name;
        int resolution; // -1: no selector
        TDateTime start, end;
        TDateTime roundedStart, roundedEnd;
        std::string error;
    } rows[] = {
        {"quarter hours", 4, LocalDateTime(2026, 12, 14, 10, 7), LocalDateTime(2026, 12, 14, 10, 52),
         LocalDateTime(2026, 12, 14, 10, 0), LocalDateTime(2026, 12, 14, 11, 0), ""},
        {"already on the grid", 6, LocalDateTime(2026, 12, 14, 10, 0), LocalDateTime(2026, 12, 14, 12, 0),
         LocalDateTime(2026, 12, 14, 10, 0), LocalDateTime(2026, 12, 14, 12, 0), ""},
        {"40 days exactly", -1, LocalDateTime(2026, 11, 1, 10, 0), LocalDateTime(2026, 12, 11, 10, 0),
         LocalDateTime(2026, 11, 1, 10, 0), LocalDateTime(2026, 12, 11, 10, 0), ""},
        {"40 days and 1 ms", -1, LocalDateTime(2026, 11, 1, 10, 0), LocalDateTime(2026, 12, 11, 10, 0, 1),
         LocalDateTime(2026, 11, 1, 10, 0), LocalDateTime(2026, 12, 11, 10, 0, 1),
         "Too long time interval (max 40 days)"},
        {"40 days become 40 days and 15 minutes", 4, LocalDateTime(2026, 11, 1, 10, 7),
         LocalDateTime(2026, 12, 11, 10, 7), LocalDateTime(2026, 11, 1, 10, 0),
         LocalDateTime(2026, 12, 11, 10, 15), "Too long time interval (max 40 days)"},
        {"end before start", 4, LocalDateTime(2026, 12, 14, 11, 0), LocalDateTime(2026, 12, 14, 10, 0),
         LocalDateTime(2026, 12, 14, 11, 0), LocalDateTime(2026, 12, 14, 10, 0), "Invalid time interval"},
        {"rounding joins an end just before the start", 4, LocalDateTime(2026, 12, 14, 10, 7),
         LocalDateTime(2026, 12, 14, 10, 5), LocalDateTime(2026, 12, 14, 10, 0),
         LocalDateTime(2026, 12, 14, 10, 15), ""},
        {"days start at local midnight", 10, LocalDateTime(2026, 12, 14, 0, 30),
         LocalDateTime(2026, 12, 14, 23, 0), LocalDateTime(2026, 12, 14, 0, 0),
         LocalDateTime(2026, 12, 15, 0, 0), ""},
        {"weeks start on Saturday", 12, LocalDateTime(2026, 12, 16, 13, 30),
         LocalDateTime(2026, 12, 17, 9, 0), LocalDateTime(2026, 12, 12, 0, 0),
         LocalDateTime(2026, 12, 19, 0, 0), ""},
    };
    for (const Row& row : rows) {
        MakePage(row.resolution);
        FakeDateTimeControls start(row.start), end(row.end);
        EXPECT_EQ(Start(start, end), row.error) << row.name;
        // The pickers are compared for refused intervals as well: the rounded values are written
        // back before the error is raised.
        EXPECT_EQ(start.LocalMs(), LocalMsOf(row.roundedStart)) << row.name << ": the start picker";
        EXPECT_EQ(end.LocalMs(), LocalMsOf(row.roundedEnd)) << row.name << ": the end picker";
        EXPECT_EQ(page->Runs, row.error.empty() ? 1 : 0) << row.name;
        // RunQuery was not reached in the error rows, so their parameters hold nothing to compare.
        if (!row.error.empty()) continue;
        EXPECT_EQ(page->Params.StartTime, LocalTimeToUTCTime(row.roundedStart)) << row.name;
        EXPECT_EQ(page->Params.EndTime, LocalTimeToUTCTime(row.roundedEnd)) << row.name;
        EXPECT_EQ(page->Params.CacheEventCount, 250);
        EXPECT_TRUE(page->Params.Compressed);
    }
    // The week rows: 12 December 2026 is a Saturday; CET is one hour ahead of UTC in winter.
    EXPECT_EQ(QDate(2026, 12, 12).dayOfWeek(), Qt::Saturday);
    // Reads the parameters of the last row in the table, so the week row has to stay last.
    EXPECT_EQ(page->Params.StartTime % kDay, 23 * kHour) << "Saturday 00:00 local is Friday 23:00 UTC";

    // "15 minutes" over 10:07 to 10:52 gives 5 buckets: the end time opens the last one.
    MakePage(4);
    FakeDateTimeControls start(LocalDateTime(2026, 12, 14, 10, 7)), end(LocalDateTime(2026, 12, 14, 10, 52));
    ASSERT_EQ(Start(start, end), "");
    // From 10:00 to 11:00 there are four full quarter hours, plus the bucket that the end time
    // itself opens.
    EXPECT_EQ(page->GetBucketCount(OfflineQuery(page->Params.StartTime, page->Params.EndTime, {})), 5);
}

TEST_F(BaseEventQueryTest, TheDateAndTimePickersShowTheRoundedValues) {
    MakePage(4);
    QDateEdit startDate(QDate(2026, 12, 14)), endDate(QDate(2026, 12, 14));
    QTimeEdit startTime(QTime(10, 7)), endTime(QTime(10, 52));
    // The same rounding through real Qt editors, where date and time are two widgets that have to
    // change together.
    IQZDateTimeControlsPtr start = CreateQZDateTimeControls(nullptr, &startDate, &startTime);
    IQZDateTimeControlsPtr end = CreateQZDateTimeControls(nullptr, &endDate, &endTime);
    IQZEventQueryPtr query;
    page->StartQuery(start, end, nullptr, {}, 100, false, query);
    EXPECT_EQ(startTime.time(), QTime(10, 0));
    EXPECT_EQ(endTime.time(), QTime(11, 0));
    EXPECT_EQ(endDate.date(), QDate(2026, 12, 14));
    // A selection outside the table falls back to "15 minutes".
    page->ResolutionCombo->setCurrentIndex(-1);
    startTime.setTime(QTime(23, 50));
    endTime.setTime(QTime(23, 51));
    page->StartQuery(start, end, nullptr, {}, 100, false, query);
    // The selector itself is moved to the fallback, so the operator sees the resolution that was
    // used.
    EXPECT_EQ(page->ResolutionCombo->currentIndex(), 4);
    EXPECT_EQ(startTime.time(), QTime(23, 45));
    // 23:51 rounds up to 24:00, which the time editor can show just as 0:00; the date editor has
    // to carry the day.
    EXPECT_EQ(endTime.time(), QTime(0, 0));
    EXPECT_EQ(endDate.date(), QDate(2026, 12, 15)) << "the end rounds up into the next day";
}

// The bucket count is the length divided by the width, rounded down, plus one. 3 days hold 36
// steps of 2 hours, which makes 37 and is the first count within 40. 39 minutes make exactly 40
// and stay, 40 minutes make 41 and move on to 2-minute steps: 20 + 1 = 21. The search starts at
// the selected entry, so one week stays one week.
TEST_F(BaseEventQueryTest, TheResultTakesTheFirstResolutionOfAtMost40BucketsNeverAFinerOne) {
    const TUTCTime start = LocalTimeToUTCTime(LocalDateTime(2026, 12, 1, 0, 0));
    struct Row {
        const char* name;
        int selected;
        int64_t length;
        int expected;
        int32_t buckets;
    } rows[] = {
        {"3 days at 1 minute", 0, 3 * kDay, 7, 37},          {"3 days at 1 day", 10, 3 * kDay, 10, 4},
        {"40 days at 1 minute", 0, 40 * kDay, 11, 21},       {"40 days at 1 day", 10, 40 * kDay, 11, 21},
        {"40 days at 1 week", 12, 40 * kDay, 12, 6},         {"an empty interval at 1 minute", 0, 0, 0, 1},
        {"exactly 40 buckets stay", 0, 39 * kMinute, 0, 40}, {"41 buckets move on", 0, 40 * kMinute, 1, 21},
    };
    for (const Row& row : rows) {
        MakePage(row.selected);
        const IQZEventQueryPtr query = OfflineQuery(start, start + row.length, {});
        page->SetQueryResult(query);
        EXPECT_EQ(page->ResolutionCombo->currentIndex(), row.expected) << row.name;
        EXPECT_EQ(page->GetBucketCount(query), row.buckets) << row.name;
        EXPECT_EQ(page->GetQueryResult(), query) << row.name;
        EXPECT_EQ(page->ShowResults, 1) << row.name;
        // Moving the selector to the final resolution must not draw a second time, although a
        // change of the selector redraws the chart once there is a result.
        EXPECT_EQ(page->ShowCharts, 1) << row.name;
    }
    // No selection: nothing is kept or shown.
    MakePage(6);
    // Unlike StartQuery, which falls back to 15 minutes, a result that arrives with nothing
    // selected is dropped.
    page->ResolutionCombo->setCurrentIndex(-1);
    page->SetQueryResult(OfflineQuery(start, start + kDay, {}));
    EXPECT_FALSE(page->GetQueryResult());
    EXPECT_EQ(page->ShowCharts, 0);
}

TEST_F(BaseEventQueryTest, AResolutionChangeRedrawsTheChartsNotTheLists) {
    MakePage(6);
    const TUTCTime start = LocalTimeToUTCTime(LocalDateTime(2026, 12, 1, 0, 0));
    page->ResolutionCombo->setCurrentIndex(0); // no result yet: nothing drawn
    EXPECT_EQ(page->ShowCharts, 0);
    page->SetQueryResult(OfflineQuery(start, start + 3 * kDay, {}));
    ASSERT_EQ(page->ResolutionCombo->currentIndex(), 7);
    page->ResolutionCombo->setCurrentIndex(0); // the operator asks for 1 minute
    // The operator's 1 minute is moved back to index 7 by the same rule that applies to a new
    // result.
    EXPECT_EQ(page->ResolutionCombo->currentIndex(), 7) << "still at most 40 buckets";
    page->ResolutionCombo->setCurrentIndex(10);
    EXPECT_EQ(page->ResolutionCombo->currentIndex(), 10) << "a coarser choice stays";
    // One drawing for the result and one for each of the two changes: the step back from 0 to 7
    // must not add a fourth.
    EXPECT_EQ(page->ShowCharts, 3);
    EXPECT_EQ(page->ShowResults, 1);
}

TEST_F(BaseEventQueryTest, APageThatAnsweredAtOnceKeepsWhatItDrew) {
    MakePage(4);
    const TUTCTime start = LocalTimeToUTCTime(LocalDateTime(2026, 12, 1, 0, 0));
    page->SetQueryResult(OfflineQuery(start, start + kHour, {}));
    FakeDateTimeControls from(LocalDateTime(2026, 12, 14, 10, 0)), to(LocalDateTime(2026, 12, 14, 11, 0));
    // Answer is still null here, so this is the page that answers at once.
    ASSERT_EQ(Start(from, to), "");
    EXPECT_FALSE(page->GetQueryResult()) << "the kept result is dropped";
    // Clearing after RunQuery would wipe what such a page had just drawn, so the base has to tell
    // the two cases apart by the query object.
    EXPECT_EQ(page->Clears, 0) << "but its view stays";
    page->Answer = OfflineQuery(start, start + kHour, {});
    ASSERT_EQ(Start(from, to), "");
    EXPECT_EQ(page->Clears, 1) << "a query object clears the page for its result";
}

TEST_F(BaseEventQueryTest, ErrorsOfAResultAreShownAndSwallowed) {
    MakePage(4);
    page->ChartError = "chart failed";
    const TUTCTime start = LocalTimeToUTCTime(LocalDateTime(2026, 12, 1, 0, 0));
    // The error ends in a message box. The list is shown all the same, as the count below
    // confirms.
    EXPECT_NO_THROW(page->SetQueryResult(OfflineQuery(start, start + kHour, {})));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "chart failed");
    EXPECT_EQ(page->ShowResults, 1);

    // The base's own errors.
    struct Row {
        const char* name;
        // Held as functions so that the error is thrown inside the try block and not while the
        // table is being built.
        std::function<void()> call;
        std::string error;
    } rows[] = {
        {"no selector", [&] { MakePage(-1)->GetResolution(); }, "No resolution combo"},
        {"reversed query", [&] { MakePage(4)->GetBucketCount(OfflineQuery(start + 1, start, {})); },
         "Invalid time"},
    };
    for (const Row& row : rows) {
        try {
            row.call();
            // Reached when the call returns normally, which would otherwise pass unnoticed.
            ADD_FAILURE() << row.name << ": no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), row.error) << row.name;
        }
    }
}

TEST_F(BaseEventQueryTest, ALongEventListIsAutoFittedOnceAfterItsThousandAndFirstRow) {
    const TUTCTime start = LocalTimeToUTCTime(LocalDateTime(2026, 12, 1, 0, 0));
    // 1000 and 1001 stand on both sides of the limit, 2500 shows that the fit is not repeated, and
    // 0 covers an empty list.
    for (int count : {0, 1000, 1001, 2500}) {
        MakePage(4);
        std::vector<IQZDataPtr> records;
        for (int i = 0; i < count; ++i)
            records.push_back(TrafficRecord(start + i * 1000, "Car", 50));
        TQZVirtualStringTree tree;
        InitAlarmEventsVST(&tree);
        page->FillEventList(&tree, OfflineQuery(start, start + kDay, records));
        EXPECT_EQ(tree.RootNode()->ChildCount(), count) << count;
        EXPECT_EQ(page->AutoFitCount, count > 1000 ? 1 : 0) << count;
        // An empty list has no last child, and calling back() on it would be undefined.
        if (count > 0) {
            // In list order, each row the event's.
            EXPECT_EQ(GetEventVSTItemTime(*GetEventVSTItem(tree.RootNode()->Children.back().get())),
                      start + (count - 1) * 1000);
        }
        // Every row at its place, in the view's model too.
        int misplaced = 0;
        for (int i = 0; i < count; ++i) {
            PVirtualNode node = tree.RootNode()->Children[size_t(i)].get();
            // Four views of one row have to agree: the index stored in the node, the model row
            // found from the node, the node found from the model row, and the time of the event it
            // carries.
            if (node->Index != i || tree.IndexOf(node).row() != i ||
                tree.NodeOf(tree.model()->index(i, 0, {})) != node ||
                GetEventVSTItemTime(*GetEventVSTItem(node)) != start + i * 1000)
                ++misplaced;
        }
        EXPECT_EQ(misplaced, 0) << count;
        EXPECT_EQ(tree.model()->rowCount({}), count);
    }
}

TEST_F(BaseEventQueryTest, AnEventOutsideTheIntervalHasNoBucketAndLabelsCarryTheDateOnlyAcrossDays) {
    // The start lies on no full hour, so buckets have to be counted from the start of the interval
    // and not from the clock. The end is still inside: 4 hours / 1 hour = 4, the extra bucket that
    // the bucket count allows for. A width of zero or less gives -1 instead of a division.
    const TUTCTime s = 1000000, e = s + 4 * kHour;
    struct Row {
        const char* name;
        TUTCTime time;
        int64_t width;
        int32_t bucket;
    } rows[] = {
        {"before the start", s - 1, kHour, -1},  {"at the start", s, kHour, 0},
        {"inside", s + kHour + 5, kHour, 1},     {"at the end", e, kHour, 4},
        {"after the end", e + 1, kHour, -1},     {"no width", s + 5, 0, -1},
        {"a negative width", s + 5, -kHour, -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(BucketIndex(row.time, s, e, row.width), row.bucket) << row.name;

    // Sets the date order and separator that the second label below depends on.
    InitDateFormatStrings("dd.MM.yyyy", '.');
    const TUTCTime morning = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 10, 0));
    // 10:00 plus 3 x 15 minutes, within one day, so the time is enough.
    EXPECT_EQ(BucketLabel(morning, morning + 2 * kHour, 15 * kMinute, 3), "10:45");
    // 10:00 plus 3 x 6 hours is 04:00 on the next day; as the interval spans two dates, the label
    // names the day.
    EXPECT_EQ(BucketLabel(morning, morning + kDay, 6 * kHour, 3), "15.12. 04:00");
    EXPECT_EQ(ChartIntervalCaption("Title", morning, morning).substr(0, 7), "Title\r\n");
}

TEST_F(BaseEventQueryTest, TheCommonLayoutPutsTheLeftPaneBesideTheResultOverTheListWithThePagesStretch) {
    // A stretch of 0 leaves what the pane already had (7 here), as the pages without one expect.
    struct Row {
        const char* Name;
        TQZEventQueryLayout Layout;
        int Left, Right, Top, Bottom;
    };
    // Fields not named keep their defaults, so the second row still expects 1 and 3 for left and
    // right.
    const Row rows[] = {
        {"defaults", {}, 1, 3, 3, 1},
        {"even and fixed", {.TopStretch = 1, .BottomStretch = 1, .Collapsible = false}, 1, 3, 1, 1},
        {"zeros kept", {.LeftStretch = 0, .TopStretch = 0, .BottomStretch = 4}, 7, 3, 7, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // The panes made below have no parent at first; the layout puts them into splitters that
        // belong to the page, so they are deleted with it.
        RecordingPage* p = MakePage(-1);
        auto* left = new QWidget;
        auto* top = new QWidget;
        auto* bottom = new QWidget;
        for (QWidget* pane : {left, top, bottom}) {
            // Qt's own default stretch is 0, which would look the same whether the layout left the
            // pane alone or wrote a 0. Starting from 7 makes the difference visible.
            QSizePolicy policy = pane->sizePolicy();
            policy.setHorizontalStretch(7);
            policy.setVerticalStretch(7);
            pane->setSizePolicy(policy);
        }
        QSplitter* right = p->BuildQueryLayout(left, top, bottom, row.Layout);
        ASSERT_NE(right, nullptr);
        // The function returns the inner splitter, so the outer one is reached as its parent.
        auto* main = qobject_cast<QSplitter*>(right->parentWidget());
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->parentWidget(), p);
        EXPECT_EQ(main->orientation(), Qt::Horizontal);
        ASSERT_EQ(main->count(), 2);
        EXPECT_EQ(main->widget(0), left);
        EXPECT_EQ(main->widget(1), right);
        EXPECT_EQ(right->orientation(), Qt::Vertical);
        ASSERT_EQ(right->count(), 2);
        EXPECT_EQ(right->widget(0), top);
        EXPECT_EQ(right->widget(1), bottom);
        EXPECT_EQ(right->childrenCollapsible(), row.Layout.Collapsible);
        EXPECT_EQ(left->sizePolicy().horizontalStretch(), row.Left);
        EXPECT_EQ(right->sizePolicy().horizontalStretch(), row.Right);
        EXPECT_EQ(top->sizePolicy().verticalStretch(), row.Top);
        EXPECT_EQ(bottom->sizePolicy().verticalStretch(), row.Bottom);
    }
}

} // namespace

} // namespace QZBaseEventQueryFrame_test
