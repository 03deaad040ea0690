// The "&Face Counter" page, offline: ages fall into the groups of the age list, the summary rows give shares,
// rounded average ages and counts per hour, redrawing gives the same figures, and 15 age limits overflow the
// age chart.
#include "search/QZFaceCounterQueryFrame.h"

#include "search/QZLPRGroupEditorDialog.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QStackedWidget>
#include <QTest>

#include <atomic>
#include <filesystem>

#include <unistd.h>

#include "foundation/QZLib.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "sitecomponents/QZGenderNames.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestAlarmQueryEvents.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestEventRecords.h"
#include "tests/QZTestOutput.h"
#include "tests/search/SearchFixtures.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace QZFaceCounterQueryFrame_test {
namespace {

// Event times are counted in milliseconds.
constexpr int64_t kMinute = 60000, kHour = 3600000;
// D4[6] is zero here; the detector comparison writes a detector's number into that byte to get
// distinct IDs.
const TGUID kDetector{0xFACE, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

// A face event; gender -1 and age -1 leave the event without event info.
IQZDataPtr Face(TUTCTime time, int32_t gender, int32_t age) {
    // Gender and age are set independently: one of them at 0 or above is enough to create the
    // event info. An age of 0 is therefore stored in the record, unlike -1, which leaves the field
    // out.
    TQZTestEventRecord record;
    record.DetectorID = kDetector;
    record.DetectorClassName = "AlarmDetectorFaceTracker";
    record.EventCode = 1;
    record.EventTime = time;
    record.MessageText = "face";
    if (gender >= 0 || age >= 0) {
        record.EventInfo = CreateQZData();
        // The gender constant is used as an index into the name table, so it must be one of the
        // ZUV_GENDER values.
        if (gender >= 0) record.EventInfo->SetString("Gender", std::string(kIFTGenderNames[gender]));
        if (age >= 0) record.EventInfo->SetInteger("Age", age);
    }
    return record.Build();
}

// A series the chart does not have gives an empty list, so a comparison fails with a readable
// difference instead of reading past the last series.
std::vector<double> Values(const TQZBaseChart& chart, int series) {
    return series < chart.SeriesCount() ? chart.Series(series).Values : std::vector<double>{};
}

class FaceCounterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        page.reset(CreateControlFrame<TQZFaceCounterQueryFrame>(nullptr, "faces"));
        // The bucket size decides the length of the expected value lists: an interval of two hours
        // gives three values, one of one hour gives two, the last being the bucket that begins at
        // the interval's end.
        page->ResolutionCombo->setCurrentIndex(6); // 1 hour
    }
    // The columns are the name, the share of all events, the count, the average age and the count
    // per hour.
    std::vector<std::string> Row(int32_t row) {
        std::vector<std::string> texts;
        for (int column = 0; column < 5; ++column)
            texts.push_back(page->SummaryVSTGetText(row, column));
        return texts;
    }
    // The age list's values in the order it shows them.
    std::vector<int32_t> ListValues() {
        std::vector<int32_t> values;
        for (PVirtualNode node = page->AgeGroupsVST->GetFirst(); node;
             node = page->AgeGroupsVST->GetNext(node))
            values.push_back(*GetVSTRecord<int32_t>(node));
        return values;
    }
    // Finds the first row with the value, or null. Rows are looked up by value each time because
    // an edit can move them.
    PVirtualNode AgeRow(int32_t value) {
        for (PVirtualNode node = page->AgeGroupsVST->GetFirst(); node;
             node = page->AgeGroupsVST->GetNext(node))
            if (*GetVSTRecord<int32_t>(node) == value) return node;
        return nullptr;
    }
    // The open age editor's line edit, once the queued click has opened it.
    QLineEdit* AgeEditor() {
        // Opening the editor is queued, so the event loop has to turn before the link is looked
        // at. A finished link counts as no editor.
        QCoreApplication::processEvents();
        auto* link = page->AgeGroupEditLink.data();
        return link && !link->Finished() ? link->Edit() : nullptr;
    }
    ZoneRule zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    MessageBoxScript boxes;
    std::unique_ptr<TQZFaceCounterQueryFrame> page;
    const TUTCTime start = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 10, 0));
};

// A limit belongs to the group above it: with 18, 30, 50 an age of 17 is in group 0 and 18 in
// group 1. An age of 0 or less means unknown and gives -1. Without limits there is one group,
// "0+", so 99 falls into group 0.
TEST(FaceAgeGroups, LimitsSplitAgesIntoNamedGroups) {
    const std::vector<int32_t> limits{18, 30, 50};
    EXPECT_EQ(FaceAgeGroupNames(limits), (std::vector<std::string>{"0-18", "18-30", "30-50", "50+"}));
    EXPECT_EQ(FaceAgeGroupNames({}), (std::vector<std::string>{"0+"}));
    const struct {
        int32_t Age, Group;
    } cases[] = {{17, 0}, {18, 1}, {29, 1}, {30, 2}, {65, 3}, {1, 0}, {0, -1}, {-5, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(FaceAgeGroupIndex(limits, c.Age), c.Group) << "age " << c.Age;
    EXPECT_EQ(FaceAgeGroupIndex({}, 99), 0);
    // Both spellings of the class name count as face trackers, and the whole name must match: a
    // trailing "X" is refused.
    EXPECT_TRUE(IsFaceDetectorClass("AlaramDetectorFaceTracker"));
    EXPECT_TRUE(IsFaceDetectorClass("AlarmDetectorFaceTracker"));
    EXPECT_FALSE(IsFaceDetectorClass("AlarmDetectorFaceTrackerX"));
}

TEST_F(FaceCounterTest, SummaryRowsAndCharts) {
    // 30 events over two hours: 10 male (two aged 21 and 22), 12 female (one aged 65), 8 without event info.
    std::vector<IQZDataPtr> records;
    // Eight of the ten males carry the age 0, which counts as no age, so the male average comes
    // from 21 and 22 alone.
    for (int i = 0; i < 10; ++i)
        records.push_back(Face(start + i * kMinute, ZUV_GENDER_MALE, i == 0 ? 21 : i == 1 ? 22 : 0));
    for (int i = 0; i < 12; ++i)
        records.push_back(Face(start + kHour + i * kMinute, ZUV_GENDER_FEMALE, i == 0 ? 65 : -1));
    // These begin at 10:30, so the first hour holds 10 males and 8 events without info, 18 in all,
    // and the second hour the 12 females.
    for (int i = 0; i < 8; ++i)
        records.push_back(Face(start + 30 * kMinute + i * kMinute, -1, -1));
    page->SetQueryResult(OfflineQuery(start, start + 2 * kHour, records));
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    // 30 events over two hours are 15.00 per hour. The average is taken over the three known ages:
    // 21 + 22 + 65 = 108, and 108 / 3 = 36.
    const std::vector<std::string> total{"Total", "100.00 %", "30", "36", "15.00"};
    EXPECT_EQ(Row(0), total) << "ages 21, 22, 65: 36";
    EXPECT_EQ(Row(1), (std::vector<std::string>{"Male", "33.33 %", "10", "22", "5.00"}))
        << "21.5 rounds to 22";
    EXPECT_EQ(Row(2), (std::vector<std::string>{"Female", "40.00 %", "12", "65", "6.00"}));
    // Series 0 counts all events, series 1 the males and series 2 the females.
    EXPECT_EQ(Values(*page->SummaryGenderTimeChart, 0), (std::vector<double>{18, 12, 0}));
    EXPECT_EQ(Values(*page->SummaryGenderTimeChart, 1), (std::vector<double>{10, 0, 0}));
    EXPECT_EQ(Values(*page->SummaryGenderTimeChart, 2), (std::vector<double>{0, 12, 0}));
    EXPECT_EQ(page->SummaryAgeTimeChart->LegendTexts(),
              (std::vector<std::string>{"0-18", "18-30", "30-50", "50+"}));
    // Series 1 is "18-30" with the ages 21 and 22; series 3 is "50+" with the age 65. Events
    // without a usable age appear in no group.
    EXPECT_EQ(Values(*page->SummaryAgeTimeChart, 1), (std::vector<double>{2, 0, 0}));
    EXPECT_EQ(Values(*page->SummaryAgeTimeChart, 3), (std::vector<double>{0, 1, 0}));
    // A redraw (resolution change) gives the same figures.
    page->ShowChart(page->QueryResult);
    // The figures have to be computed anew on each redraw; if they were added to the old ones, the
    // total would read 60.
    EXPECT_EQ(Row(0), total);
    EXPECT_EQ(page->DiagramPageList->currentWidget(), page->SummaryPage);

    // Ties go to the even neighbour: 20 and 21 give 20.
    page->SetQueryResult(OfflineQuery(start, start + 2 * kHour,
                                      {Face(start, ZUV_GENDER_UNIDENTIFIED, 20), Face(start + 1, -1, 21)}));
    // The average is 20.5, which rounds to the even 20. The 21.5 above went up to 22 by the same
    // rule.
    EXPECT_EQ(Row(0)[3], "20");
    // Two events but no male: the share is a true zero, while the average has nothing to be taken
    // from and stays empty.
    EXPECT_EQ(Row(1), (std::vector<std::string>{"Male", "0.00 %", "0", "", "0.00"}));
    // No events: no share.
    page->SetQueryResult(OfflineQuery(start, start + 2 * kHour, {}));
    // With no events a share would divide by zero, so it is left empty; the rate over two hours is
    // still 0.00.
    EXPECT_EQ(Row(0), (std::vector<std::string>{"Total", "", "0", "", "0.00"}));
    // An empty interval: no count per hour.
    page->SetQueryResult(OfflineQuery(start, start, {Face(start, ZUV_GENDER_MALE, 30)}));
    // Here the interval has no length, so the rate is the one that cannot be computed, and the
    // share of 1 out of 1 is still shown.
    EXPECT_EQ(Row(1), (std::vector<std::string>{"Male", "100.00 %", "1", "30", ""}));
}

TEST_F(FaceCounterTest, AgeListEditsRedrawAndFifteenLimitsOverflow) {
    // The page starts with the limits 18, 30 and 50. The single face aged 40 serves as a probe:
    // its series shows which group the changed limits put it into.
    page->SetQueryResult(OfflineQuery(start, start + kHour, {Face(start, ZUV_GENDER_MALE, 40)}));
    PVirtualNode first = page->AgeGroupsVST->GetFirst();
    page->AgeGroupsVSTNewText(first, "45"); // 18 becomes 45: sorted to the end
    EXPECT_EQ(page->AgeLimits(), (std::vector<int32_t>{30, 45, 50}));
    EXPECT_EQ(page->SummaryAgeTimeChart->LegendTexts(),
              (std::vector<std::string>{"0-30", "30-45", "45-50", "50+"}));
    // 40 now lies between 30 and 45, the group with index 1.
    EXPECT_EQ(Values(*page->SummaryAgeTimeChart, 1), (std::vector<double>{1, 0}));
    // The row that held 30 becomes 0 and stays first in the sorted list, so the next call deletes
    // that same row.
    page->AgeGroupsVSTNewText(page->AgeGroupsVST->GetFirst(), "x1");
    EXPECT_EQ(page->AgeLimits(), (std::vector<int32_t>{0, 45, 50})) << "invalid text stores 0";
    page->AgeGroupsVSTNewText(page->AgeGroupsVST->GetFirst(), "");
    EXPECT_EQ(page->AgeLimits(), (std::vector<int32_t>{45, 50})) << "empty text deletes the row";
    page->AgeGroupAddButtonClick();
    // The new 0 stays at the end while it is being edited; sorting it at once would have put it
    // before 45.
    EXPECT_EQ(ListValues(), (std::vector<int32_t>{45, 50, 0})) << "appended, in edit";
    EXPECT_EQ(page->AgeGroupsVST->SelectedCount(), 1);
    EXPECT_TRUE(page->AgeGroupEditLink);
    page->AgeGroupDeleteButtonClick();
    page->AgeGroupDeleteButtonClick();
    page->AgeGroupDeleteButtonClick(); // nothing selected: the focused row, or nothing
    // Clears whatever rows are left. An empty text deletes the row, so each pass shortens the list
    // and the loop ends.
    while (PVirtualNode node = page->AgeGroupsVST->GetFirst())
        page->AgeGroupsVSTNewText(node, "");
    EXPECT_EQ(page->SummaryAgeTimeChart->LegendTexts(), (std::vector<std::string>{"0+"}));
    EXPECT_TRUE(boxes.Boxes.empty());

    // The rows go straight into the tree without the page's edit path, so nothing is redrawn until
    // the result is set again. 15 limits make 16 groups, one more than the 15 series a chart
    // takes.
    for (int32_t limit = 1; limit <= 15; ++limit)
        InsertVSTRecord<int32_t>(page->AgeGroupsVST, nullptr, amAddChildLast, limit);
    // A handle of its own keeps the result alive while the page replaces its QueryResult member.
    const IQZEventQueryPtr result = page->QueryResult;
    page->SetQueryResult(result);
    // The overflow reaches the operator as one message box; SetQueryResult does not let an
    // exception through to the caller.
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Too many series in chart.");
}

TEST_F(FaceCounterTest, AgeListIsEditedInPlace) {
    // The page must have a size and be shown, because the clicks below use the rows' on-screen
    // rectangles and the key presses need a visible list.
    page->resize(900, 600);
    page->show();
    page->SetQueryResult(OfflineQuery(start, start + kHour, {Face(start, ZUV_GENDER_MALE, 40)}));
    TQZVirtualStringTree* list = page->AgeGroupsVST;
    // The asserts inside this lambda and the next leave only the lambda, which is why the first
    // edit also asserts the open editor in the test body.
    auto click = [&](int32_t value) {
        PVirtualNode node = AgeRow(value);
        ASSERT_TRUE(node) << value;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->IndexOf(node, 0)).center());
    };
    // Replaces the editor's text and closes it with the key given: Return takes the text over,
    // Escape drops it. The event loop then turns so that the editor's end is handled before the
    // list is read.
    auto type = [&](const char* text, Qt::Key end) {
        QLineEdit* edit = AgeEditor();
        ASSERT_TRUE(edit);
        edit->setText(text);
        QTest::keyClick(edit, end);
        QCoreApplication::processEvents();
    };

    // A click opens the row's editor; the new value is sorted in and the charts redrawn.
    click(30);
    ASSERT_TRUE(AgeEditor());
    EXPECT_EQ(AgeEditor()->text().toStdString(), "30");
    type("60", Qt::Key_Return);
    // 30 became 60 and moved behind 50. The face aged 40 is now in "18-50", index 1.
    EXPECT_EQ(ListValues(), (std::vector<int32_t>{18, 50, 60}));
    EXPECT_EQ(page->SummaryAgeTimeChart->LegendTexts(),
              (std::vector<std::string>{"0-18", "18-50", "50-60", "60+"}));
    EXPECT_EQ(Values(*page->SummaryAgeTimeChart, 1), (std::vector<double>{1, 0}));

    // Insert adds a 0 row at the end, the only selected row, in edit; an empty text deletes it again.
    list->setFocus();
    // Another row is selected first, to show that Insert replaces the selection instead of adding
    // to it.
    list->SetSelected(AgeRow(18), true);
    QTest::keyClick(list, Qt::Key_Insert);
    EXPECT_EQ(ListValues(), (std::vector<int32_t>{18, 50, 60, 0}));
    EXPECT_EQ(list->SelectedCount(), 1);
    EXPECT_TRUE(list->Selected(AgeRow(0)));
    EXPECT_EQ(list->FocusedNode(), AgeRow(0));
    ASSERT_TRUE(AgeEditor());
    EXPECT_EQ(AgeEditor()->text().toStdString(), "0");
    type("", Qt::Key_Return);
    EXPECT_EQ(ListValues(), (std::vector<int32_t>{18, 50, 60}));
    // Invalid text stores 0; a row added and left with Escape stays, sorted in, and the charts count it.
    QTest::keyClick(list, Qt::Key_Insert);
    type("abc", Qt::Key_Return);
    EXPECT_EQ(ListValues(), (std::vector<int32_t>{0, 18, 50, 60}));
    page->AgeGroupAddButtonClick();
    type("7", Qt::Key_Escape);
    // Escape drops the "7" but not the row, which keeps its initial 0. Equal limits may stand side
    // by side.
    EXPECT_EQ(ListValues(), (std::vector<int32_t>{0, 0, 18, 50, 60}));
    // Five limits, the two zeros included, give six groups.
    EXPECT_EQ(page->SummaryAgeTimeChart->SeriesCount(), 6);

    // The Delete key deletes the selected rows.
    list->selectionModel()->clearSelection();
    // Selects exactly the two rows holding 0, so that one key press has to delete more than one
    // row.
    for (PVirtualNode node = list->GetFirst(); node; node = list->GetNext(node))
        list->SetSelected(node, *GetVSTRecord<int32_t>(node) == 0);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(ListValues(), (std::vector<int32_t>{18, 50, 60}));
    // Back to three limits and so four groups.
    EXPECT_EQ(page->SummaryAgeTimeChart->SeriesCount(), 4);

    // A header click shows the list descending; the groups keep their ascending limits, and edits sort the
    // same way.
    QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, {},
                      QPoint(list->header()->sectionViewportPosition(0) + 5, list->header()->height() / 2));
    EXPECT_EQ(ListValues(), (std::vector<int32_t>{60, 50, 18}));
    click(50);
    type("10", Qt::Key_Return);
    // 50 became 10 and went to the end of the descending list. AgeLimits still gives ascending
    // values, and 40 lies between 18 and 60, the group with index 2.
    EXPECT_EQ(ListValues(), (std::vector<int32_t>{60, 18, 10}));
    EXPECT_EQ(page->AgeLimits(), (std::vector<int32_t>{10, 18, 60}));
    EXPECT_EQ(page->SummaryAgeTimeChart->LegendTexts(),
              (std::vector<std::string>{"0-10", "10-18", "18-60", "60+"}));
    EXPECT_EQ(Values(*page->SummaryAgeTimeChart, 2), (std::vector<double>{1, 0}));
    EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(FaceCounterTest, DetectorCompareDrawsOneSeriesPerDetectorUpToFifteen) {
    page->ModeCombo->setCurrentIndex(TQZFaceCounterQueryFrame::fmDetectorCompare);
    // Builds two events per detector, one with gender and age and one without info. Even numbers
    // are males, odd ones females, and the ages run from 20 upwards. Detector d's events start at
    // minute d, so all of them fall into the first hour.
    auto eventsOf = [&](int detectors) {
        std::vector<IQZDataPtr> records;
        for (int d = 0; d < detectors; ++d) {
            IQZDataPtr record =
                Face(start + d * kMinute, d % 2 ? ZUV_GENDER_FEMALE : ZUV_GENDER_MALE, 20 + d);
            TGUID id = kDetector;
            // The detector's number makes the ID unique; it replaces the one Face has put into the
            // record.
            id.D4[6] = uint8_t(d);
            record->SetGUID("DetectorID", id);
            records.push_back(record);
            records.push_back(Face(start + d * kMinute + 1, -1, -1)); // a second event without info
            records.back()->SetGUID("DetectorID", id);
        }
        return OfflineQuery(start, start + kHour, records);
    };
    // 15 detectors are the most a chart takes, so this must pass without a message.
    page->SetQueryResult(eventsOf(15));
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    EXPECT_EQ(page->DiagramPageList->currentWidget(), page->ComparePage);
    // Set 0 counts all events, set 1 the males and set 2 the females, each with a line chart and a
    // round one.
    ASSERT_EQ(page->GenderSets.size(), 3u);
    EXPECT_EQ(page->GenderSets[0].Line->SeriesCount(), 15);
    // Detector 3 has two events, but only the one with info counts by gender, and it is a female.
    EXPECT_EQ(Values(*page->GenderSets[0].Line, 3), (std::vector<double>{2, 0}));
    EXPECT_EQ(Values(*page->GenderSets[1].Line, 3), (std::vector<double>{0, 0})) << "detector 3: a female";
    EXPECT_EQ(Values(*page->GenderSets[2].Line, 3), (std::vector<double>{1, 0}));
    // The even numbers from 0 to 14 are eight detectors with males.
    EXPECT_EQ(page->GenderSets[1].Round->LegendTexts().size(), 8u) << "slices only for detectors with males";
    ASSERT_EQ(page->AgeSets.size(), 4u);
    // rfind with position 0 tests whether the caption begins with the text; what follows the line
    // break is left open.
    EXPECT_EQ(page->AgeSets[1].Line->Caption().rfind("Age Group (18-30)\r\n", 0), 0u);
    EXPECT_EQ(page->GenderSets[2].Line->Caption().rfind("Females\r\n", 0), 0u);

    // A wheel over a chart scrolls its scroll box by the wheel's delta.
    page->resize(900, 500);
    page->show();
    QCoreApplication::processEvents();
    QScrollBar* bar = page->CompareGenderScrollBox->verticalScrollBar();
    // The range must be larger than the scroll below, otherwise the bar would stop at its end and
    // hide the real step.
    ASSERT_GT(bar->maximum(), 120) << "three sets overflow the box";
    QWidget* chart = page->GenderSets[1].Line;
    auto wheel = [&](int delta) {
        const QPointF at(chart->width() / 2.0, chart->height() / 2.0);
        QWheelEvent event(at, chart->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // The event goes to the child under the pointer when there is one, as a real wheel event
        // would, and has to get from there to the scroll box.
        QApplication::sendEvent(chart->childAt(at.toPoint()) ? chart->childAt(at.toPoint()) : chart, &event);
    };
    bar->setValue(0);
    wheel(-120);
    // A negative delta scrolls down, from 0 to 120; the 60 that follows goes back up to 60.
    EXPECT_EQ(bar->value(), 120);
    wheel(60);
    EXPECT_EQ(bar->value(), 60);

    page->SetQueryResult(eventsOf(16));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Too many series in chart.");
}

} // namespace

// Against the test site: the face trackers of both spellings under their partitions (one under two), each
// asked for once, and the compare modes' partition check.
namespace {

// All tests here share one site whose events end at local noon, and start with the tree filled and
// nothing ticked. The zone member comes before end, which is converted from local time when it is
// built.
class FaceCounterSiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        events.SetEvents(SyntheticFaceEvents(end));
        AddTestAlarmQueryEvents(*site, events);
        ASSERT_NO_FATAL_FAILURE(StartProgramOnTestSite(*site, services, connection));
        auto queries = GetSiteComponentAs<TQZClientEventQueryManager>(connection, "EventQueryManager");
        // The site's command list arrives while the loop is served; the page is made only once
        // face counting is known to be supported.
        ASSERT_TRUE(qztest::WaitServing([&] { return queries->IsCommandSupported("FaceCounter"); }));
        page.reset(CreateControlFrame<TQZFaceCounterQueryFrame>(nullptr, "faces"));
        page->ResolutionCombo->setCurrentIndex(6);
        page->ReloadSiteLists(connection);
        page->FillDetectorTree(connection);
    }
    void TearDown() override {
        // The page is released before the program ends, since it was filled from that program's
        // connection.
        page.reset();
        EndProgram(services);
    }
    // Runs a query over 09:00 to 12:00; the error text, or "" with the finished query kept.
    std::string Query() {
        // Atomic, because the finish notice may come from another thread.
        std::atomic<bool> finished{false};
        auto receiver =
            std::make_shared<TQZEventQueryCallbackReceiver>([&](TQZEventQueryNotice kind, int32_t) {
                if (kind == eqnFinished) finished = true;
            });
        IQZEventQueryPtr query;
        try {
            page->StartQuery(std::make_shared<FakeDateTimeControls>(LocalDateTime(2026, 12, 14, 9, 0)),
                             std::make_shared<FakeDateTimeControls>(LocalDateTime(2026, 12, 14, 12, 0)),
                             connection, receiver, 1000, false, query);
        } catch (const std::exception& e) {
            // StartQuery refuses a missing selection with an exception, and its text is what the
            // tests compare.
            return e.what();
        }
        // The result is handed to the page only after the finish notice, so the figures read
        // afterwards cover the whole answer.
        EXPECT_TRUE(query && qztest::WaitServing([&] { return finished.load(); }));
        page->SetQueryResult(query);
        return "";
    }
    // The rows of a detector, and the partition row named.
    std::vector<PVirtualNode> DetectorRows(const TGUID& id) {
        // A detector has one row for each partition it belongs to, so more than one node can
        // match. Rows without an item or without a detector are passed over.
        std::vector<PVirtualNode> rows;
        for (PVirtualNode node = page->DetectorsVST->GetFirst(); node;
             node = page->DetectorsVST->GetNext(node))
            if (auto* item = GetVSTRecord<TQZFaceCounterVSTItem>(node);
                item && item->Detector && item->Detector->GetID() == id)
                rows.push_back(node);
        return rows;
    }
    // A row counts as a partition only when its item has a partition and no detector. Null when
    // the partition is not listed.
    PVirtualNode PartitionRow(const TGUID& id) {
        for (PVirtualNode node = page->DetectorsVST->GetFirst(); node;
             node = page->DetectorsVST->GetNext(node))
            if (auto* item = GetVSTRecord<TQZFaceCounterVSTItem>(node);
                item && item->Partition && !item->Detector && item->Partition->GetID() == id)
                return node;
        return nullptr;
    }

    ZoneRule zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    const TUTCTime end = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 12, 0));
    std::unique_ptr<TQZTestClientSite> site = std::make_unique<TQZTestClientSite>();
    TQZTestAlarmQueryEvents events;
    ProgramServices services;
    IQZSiteConnectionPtr connection;
    MessageBoxScript boxes;
    std::unique_ptr<TQZFaceCounterQueryFrame> page;
};

TEST_F(FaceCounterSiteTest, DetectorUnderTwoPartitionsIsAskedForOnceAndComparedUnderBoth) {
    ASSERT_EQ(DetectorRows(kQZTestFaceTrackerID1).size(), 2u) << "listed under both partitions";
    ASSERT_EQ(DetectorRows(kQZTestFaceTrackerID2).size(), 1u);
    // A people counter is not a face tracker and gets no row.
    EXPECT_TRUE(DetectorRows(kQZTestPeopleCounterID).empty());
    EXPECT_EQ(Query(), "No detector has been selected.");

    page->ModeCombo->setCurrentIndex(TQZFaceCounterQueryFrame::fmPartitionCompare);
    // In a compare mode the check is for a partition, so the error text differs from the one in
    // "Summary".
    EXPECT_EQ(Query(), "No partition has been selected.");
    ASSERT_TRUE(PartitionRow(kQZTestPartitionID1) && PartitionRow(kQZTestPartitionID2));
    // The first partition holds tracker 1 alone, the second both trackers, so tracker 1 is
    // selected twice.
    page->DetectorsVST->DoUserCheck(PartitionRow(kQZTestPartitionID1), csCheckedNormal);
    page->DetectorsVST->DoUserCheck(PartitionRow(kQZTestPartitionID2), csCheckedNormal);
    ASSERT_EQ(Query(), "");
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    // Each tracker asked for once: every event of the interval counted once.
    int64_t expected = 0, first = 0;
    // Counts from the site's own events what the page should show, from 09:00 inclusive to 12:00
    // exclusive.
    for (const TQZTestAlarmQueryEvent& event : events.Events())
        if (event.Time >= end - 3 * 3600000 && event.Time < end) {
            ++expected;
            if (event.DetectorID == kQZTestFaceTrackerID1) ++first;
        }
    // Without an event of tracker 1, asking for it twice would not change the total and the next
    // check would prove nothing.
    ASSERT_GT(first, 0);
    // Had tracker 1 been asked for once per row, the total would be expected + first.
    EXPECT_EQ(page->SummaryVSTGetText(0, 2), std::to_string(expected));
    ASSERT_EQ(page->PartitionEvents.size(), 2u);
    // The events are handed out per partition after the query: those of tracker 1 appear under
    // both, so the two lists together hold more than the total.
    EXPECT_EQ(int64_t(page->PartitionEvents[kQZTestPartitionID1].size()), first);
    EXPECT_EQ(int64_t(page->PartitionEvents[kQZTestPartitionID2].size()), expected);
    EXPECT_EQ(page->GenderSets[0].Line->SeriesCount(), 2) << "one series per partition";
    EXPECT_EQ(page->AgeSets.size(), 4u);
}

TEST_F(FaceCounterSiteTest, ModesSwitchCheckBoxesAndRadioButtons) {
    TQZVirtualStringTree* tree = page->DetectorsVST;
    ASSERT_TRUE(tree->GetFirst() && PartitionRow(kQZTestPartitionID1) && PartitionRow(kQZTestPartitionID2));
    ASSERT_EQ(DetectorRows(kQZTestFaceTrackerID1).size(), 2u);
    // The check type of the root, the partition and the detector rows in each mode. "Summary"
    // stands last, so the loop leaves the page in the mode where detectors can be ticked, which
    // the next part needs.
    const struct {
        TQZFaceCounterQueryFrame::TMode Mode;
        TCheckType Root, Partition, Detector;
    } modes[] = {{TQZFaceCounterQueryFrame::fmPartitionCompare, ctCheckBox, ctCheckBox, ctNone},
                 {TQZFaceCounterQueryFrame::fmDetectorCompare, ctNone, ctRadioButton, ctNone},
                 {TQZFaceCounterQueryFrame::fmSummary, ctCheckBox, ctCheckBox, ctCheckBox}};
    for (const auto& m : modes) {
        page->ModeCombo->setCurrentIndex(m.Mode);
        // The second round fills the tree again (a reconnect, another site): it keeps the mode's boxes.
        for (bool refilled : {false, true}) {
            if (refilled) page->FillDetectorTree(connection);
            EXPECT_EQ(tree->GetFirst()->CheckType, m.Root) << m.Mode << refilled;
            // The rows are looked up again on each pass, because filling the tree replaces its
            // nodes.
            EXPECT_EQ(PartitionRow(kQZTestPartitionID1)->CheckType, m.Partition) << m.Mode << refilled;
            EXPECT_EQ(DetectorRows(kQZTestFaceTrackerID1)[0]->CheckType, m.Detector) << m.Mode << refilled;
        }
    }
    // These pointers are taken after the last refill and stay usable because the tree is only
    // ticked from here on.
    PVirtualNode p1 = PartitionRow(kQZTestPartitionID1), p2 = PartitionRow(kQZTestPartitionID2);
    const std::vector<PVirtualNode> gate = DetectorRows(kQZTestFaceTrackerID1);

    // A detector ticked by hand in "Summary" does not stay selected unseen in a compare mode.
    ASSERT_TRUE(tree->DoUserCheck(gate[0], csCheckedNormal));
    page->ModeCombo->setCurrentIndex(TQZFaceCounterQueryFrame::fmPartitionCompare);
    // Changing the mode clears the tick; otherwise the detector would stay selected in a row that
    // no longer shows a box.
    EXPECT_EQ(gate[0]->CheckState, csUncheckedNormal);
    EXPECT_EQ(Query(), "No partition has been selected.");

    // "Detector compare": the partitions are radio buttons (one at a time; a click on the ticked one keeps
    // it), the detectors follow their partition, one series per detector.
    page->ModeCombo->setCurrentIndex(TQZFaceCounterQueryFrame::fmDetectorCompare);
    EXPECT_EQ(Query(), "No partition has been selected.");
    ASSERT_TRUE(tree->DoUserCheck(p1, csCheckedNormal));
    // Ticking the partition reaches its detector row, even though that row has no box in this
    // mode.
    EXPECT_NE(gate[0]->CheckState, csUncheckedNormal);
    ASSERT_TRUE(tree->DoUserCheck(p2, csCheckedNormal));
    // gate[0] is the tracker's row under the first partition. It loses its mark together with p1,
    // although the same tracker also stands under p2.
    EXPECT_EQ(p1->CheckState, csUncheckedNormal);
    EXPECT_EQ(gate[0]->CheckState, csUncheckedNormal) << "the first partition's detector row";
    // DoUserCheck gives false when the change is refused: a ticked radio button can be left only
    // by ticking another one.
    EXPECT_FALSE(tree->DoUserCheck(p2, csUncheckedNormal));
    EXPECT_EQ(p2->CheckState, csCheckedNormal);
    ASSERT_EQ(Query(), "");
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    EXPECT_EQ(page->DiagramPageList->currentWidget(), page->ComparePage);
    // The second partition holds both trackers, so each gives a series under its own name.
    EXPECT_EQ(page->GenderSets[0].Line->LegendTexts(),
              (std::vector<std::string>{"Gate faces", "Yard faces"}));
    EXPECT_EQ(page->AgeSets.size(), 4u);

    const std::filesystem::path png = TestOutputDir() / "face-detector-compare.png";
    page->resize(1100, 800);
    page->show();
    // The line charts are painted and the event loop turned once before the page is grabbed, so
    // that the picture shows their curves.
    for (const auto& set : page->GenderSets)
        set.Line->PaintChart();
    QCoreApplication::processEvents();
    page->grab().save(QString::fromStdString(png.string()));
}

} // namespace

} // namespace QZFaceCounterQueryFrame_test
