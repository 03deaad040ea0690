// The "&Events" page's flat event list: filtering by tag and sorting move the selection and the current row
// with their events (a hidden one drops them); cells are the alarm-list texts, also for an event whose
// detector name is missing; the export holds hidden rows; rows are painted by the event they show after a
// filter; the column fit widens a column to its sampled texts and never below its caption.
#include "search/QZAlarmEventList.h"

#include <optional>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>

#include <gtest/gtest.h>

#include "shell/events/QZMainFormCommon.h"
#include "tests/shell/AlarmListFixtures.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAlarmEventList_test {
using namespace alarmlist;

namespace {

constexpr int64_t kSecond = 1000;

// Five events a second apart: alarms at rows 0, 2 and 4 (tag 0), signals at 1 and 3 (tag 1).
std::vector<IQZEventPtr> FiveEvents() {
    std::vector<IQZEventPtr> events;
    for (int i = 0; i < 5; ++i)
        events.push_back(MakeEventAt(kTime + i * kSecond, i % 2 == 0));
    return events;
}

// The events of the view's rows, as offsets from kTime in seconds.
std::vector<int64_t> ViewSeconds(const TQZAlarmEventListModel& model) {
    std::vector<int64_t> seconds;
    for (int row = 0; row < model.rowCount(); ++row)
        seconds.push_back((model.EventAt(model.index(row, 0))->GetEventTime() - kTime) / kSecond);
    return seconds;
}

class AlarmEventListTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedAlarmListLinks> m_scopedAlarmListLinks;
    void SetUp() override {
        TQZAlarmListLinks links;
        links.GetDetector = [](const TGUID&) -> TQZCameraDetectorPtr {
            return std::make_shared<TQZCameraDetector>(kSite, kCamera, kDetector, true,
                                                       "AlarmDetectorTripwire", "Fence wire", "", ltOnBoard,
                                                       ctOnBoardCamera, nullptr);
        };
        m_scopedAlarmListLinks.emplace(links);
        model = list.Model();
    }
    // The selected rows' and the current row's events, as seconds; -1 for no current row.
    std::pair<std::vector<int64_t>, int64_t> Selection() {
        std::vector<int64_t> selected;
        for (const QModelIndex& index : list.selectionModel()->selectedRows())
            selected.push_back((model->EventAt(index)->GetEventTime() - kTime) / kSecond);
        const IQZEventPtr current = list.FocusedEvent();
        return {selected, current ? (current->GetEventTime() - kTime) / kSecond : -1};
    }

    TQZAlarmEventList list;
    TQZAlarmEventListModel* model = nullptr;
};

TEST_F(AlarmEventListTest, FilterAndSortMoveSelectionWithItsEvents) {
    const std::vector<IQZEventPtr> events = FiveEvents();
    model->SetEvents(events, {0, 1, 0, 1, 0});
    ASSERT_TRUE(list.SelectEvent(events[2], QAbstractItemView::EnsureVisible));
    ASSERT_EQ(list.currentIndex().row(), 2);

    const struct {
        const char* Step;
        std::function<void()> Change;
        std::vector<int64_t> View;
        std::vector<int64_t> Selected;
        int64_t Current;
    } steps[] = {
        {"alarms only",
         [&] {
             model->ShowTags({1, 0});
         },
         {0, 2, 4},
         {2},
         2},
        {"newest first",
         [&] { model->Sort([](auto& a, auto& b) { return a->GetEventTime() > b->GetEventTime(); }); },
         {4, 2, 0},
         {2},
         2},
        {"all again", [&] { model->ShowAll(); }, {4, 3, 2, 1, 0}, {2}, 2},
        {"signals only: the selected alarm is hidden",
         [&] {
             model->ShowTags({0, 1});
         },
         {3, 1},
         {},
         -1},
        {"a tag beyond the table is hidden", [&] { model->ShowTags({1}); }, {4, 2, 0}, {}, -1},
    };
    for (const auto& step : steps) {
        step.Change();
        EXPECT_EQ(ViewSeconds(*model), step.View) << step.Step;
        EXPECT_EQ(model->ShownCount(), int(step.View.size())) << step.Step;
        const auto [selected, current] = Selection();
        EXPECT_EQ(selected, step.Selected) << step.Step;
        EXPECT_EQ(current, step.Current) << step.Step;
    }
    // All rows keep their flags in the sorted order.
    std::vector<bool> shown;
    for (int row = 0; row < model->EventCount(); ++row)
        shown.push_back(model->Shown(row));
    EXPECT_EQ(shown, (std::vector<bool>{true, false, true, false, true}));
    // A hidden event cannot be selected.
    EXPECT_FALSE(list.SelectEvent(events[1], QAbstractItemView::EnsureVisible));
}

TEST_F(AlarmEventListTest, CellsAreTheAlarmListTextsAndTheExportHoldsHiddenRows) {
    EventSpec unnamed;
    unnamed.DetectorName = "";
    unnamed.Time = kTime + kSecond;
    unnamed.Alarm = false;
    model->SetEvents({MakeEvent({}), MakeEvent(unnamed)}, {0, 1});
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < TQZAlarmEventListModel::kColumnCount; ++column) {
            TEventVSTItem item;
            FillEventVSTItem(item, model->Event(row), false);
            EXPECT_EQ(model->CellText(row, column), AlarmEventCellText(item, column)) << row << "/" << column;
        }
    EXPECT_EQ(model->CellText(1, kAlarmColumnDetector), "Fence wire") << "looked up in the registry";
    EXPECT_EQ(model->headerData(kAlarmColumnMessage, Qt::Horizontal, Qt::DisplayRole).toString(), "Message");

    model->ShowTags({0, 1});
    ASSERT_EQ(model->rowCount(), 1);
    const std::string first = UTCTimeToStr(kTime) + ";Gate motion;Motion detected;Gate;Alarm;Onboard\r\n";
    const std::string second =
        UTCTimeToStr(kTime + kSecond) + ";Fence wire;Motion detected;Gate;Signal;Onboard\r\n";
    EXPECT_EQ(list.ExportText(), first + second);
    list.setColumnHidden(kAlarmColumnState, true);
    EXPECT_EQ(list.ExportText(), UTCTimeToStr(kTime) + ";Gate motion;Motion detected;Gate;Onboard\r\n" +
                                     UTCTimeToStr(kTime + kSecond) +
                                     ";Fence wire;Motion detected;Gate;Onboard\r\n");
}

TEST_F(AlarmEventListTest, RowsArePaintedByTheEventTheyShowAfterAFilter) {
    list.resize(800, 120);
    model->SetEvents(FiveEvents(), {0, 1, 0, 1, 0});
    list.show();
    auto colourOfRow = [&](int row) {
        QApplication::processEvents();
        const QImage picture = list.viewport()->grab().toImage();
        const QRect r = list.visualRect(model->index(row, kAlarmColumnSource));
        return picture.pixelColor(r.right() - 3, r.center().y());
    };
    const QColor alarm(255, 51, 51), signal(202, 217, 9);
    EXPECT_EQ(colourOfRow(0), alarm);
    EXPECT_EQ(colourOfRow(1), signal);
    model->ShowTags({0, 1});
    EXPECT_EQ(colourOfRow(0), signal) << "the first shown row is a signal";
    SaveWidgetPng(&list, "alarm_event_list_filtered");
}

TEST_F(AlarmEventListTest, ColumnsFitTheSampledTextsNeverBelowTheirCaption) {
    EventSpec wordy;
    wordy.Message = "Motion detected at the north gate by the camera over the loading bay";
    std::vector<IQZEventPtr> events(1500, MakeEvent(wordy));
    model->SetEvents(events);
    QHeaderView& header = *list.header();
    EXPECT_EQ(header.sectionSize(kAlarmColumnMessage), 160);
    list.FitColumnsToSample(1001, 32);
    const QFontMetrics metrics(list.font());
    EXPECT_GT(header.sectionSize(kAlarmColumnMessage),
              metrics.horizontalAdvance(QString::fromStdString(wordy.Message)));
    // "Onboard" is narrower than the default 100 pixels, but the column keeps room for "Location".
    EXPECT_LT(header.sectionSize(kAlarmColumnLocation), 100);
    EXPECT_GE(header.sectionSize(kAlarmColumnLocation), header.sectionSizeHint(kAlarmColumnLocation));
    EXPECT_EQ(header.sectionSize(kAlarmColumnIcon), 25) << "the icon column is not fitted";
    // No rows: nothing changes.
    model->Clear();
    list.FitColumnsToSample(1001, 32);
    EXPECT_GE(header.sectionSize(kAlarmColumnLocation), header.sectionSizeHint(kAlarmColumnLocation));
}

} // namespace

} // namespace QZAlarmEventList_test
