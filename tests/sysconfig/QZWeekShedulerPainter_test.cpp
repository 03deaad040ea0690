// The week grid: schedules to cells and back, painting with the mouse (a quarter, a drag that stops
// following a wobbling pointer, day and hour labels), the help box's times, the locale's first day, the
// greyed grid that ignores the mouse, the modified flag, and schedules from a server that do not fit a day.
#include <QApplication>
#include <QLabel>

#include <filesystem>

#include "foundation/QZSysUtils.h"
#include "sysconfig/QZWeekShedulerPainter.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/QZTestOutput.h"

namespace QZWeekShedulerPainter_test {
namespace {

constexpr int32_t kHour = 3600000;

// The error code overload keeps a directory that can't be made from throwing; a picture that isn't
// saved doesn't fail the test.
void SavePicture(const QImage& image, const std::string& name) {
    const std::filesystem::path dir = TestOutputDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    image.save(QString::fromStdString((dir / (name + ".png")).string()));
}

// A 760 × 240 grid: hours 30 px wide, rows 30 px high, quarters 6.5 px.
class WeekGridTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_panel.resize(760, 240);
        // With 0 as the first day the row numbers equal the wsd day values, so these tests can use
        // a day as a row index and the other way round.
        m_painter = std::make_unique<TWeekShedulerPainter>(&m_panel, &m_help, 0);
        m_group = std::make_unique<TQZClientDeviceGroup>(GUID_NULL, nullptr);
        // An empty schedule fills the cells with smIfMotionOccurs, the green day that the tests
        // below start from.
        m_painter->SetSchedule(m_group.get(), TQZWeekSchedulerArray{});
        // The false in second place keeps this call from marking the group as modified, which the
        // tests check later.
        m_painter->SetEditable(true, false);
        m_painter->Redraw();
    }
    QPoint Centre(int32_t row, int32_t cell) const {
        // A cell is a quarter hour counted from midnight: cell 95 is hour 23, quarter 3, the one
        // that starts at 23:45.
        return m_painter->QuarterRect(row, cell / 4, cell % 4).center();
    }
    void Click(int32_t row, int32_t cell) {
        const QPoint p = Centre(row, cell);
        m_painter->MouseMove(p.x(), p.y());
        m_painter->MouseDown(Qt::LeftButton, p.x(), p.y());
        m_painter->MouseUp(Qt::LeftButton, p.x(), p.y());
    }
    // Reads the day back through GetSchedule, so the checks cover the way from cells to intervals
    // and not just the cells.
    TQZWeekSchedulerIntervalArray Day(int32_t day) const {
        TQZWeekSchedulerArray schedule;
        m_painter->GetSchedule(schedule);
        return schedule[size_t(day)];
    }

    // The painter gets plain pointers to the panel and the help label, so both are declared before
    // it and are destroyed after it.
    TWeekShedulerPanel m_panel;
    QLabel m_help;
    std::unique_ptr<TWeekShedulerPainter> m_painter;
    std::unique_ptr<TQZClientDeviceGroup> m_group;
};

bool Same(const TQZWeekSchedulerIntervalArray& a, const TQZWeekSchedulerIntervalArray& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Start != b[i].Start || a[i].End != b[i].End || a[i].Value != b[i].Value) return false;
    return true;
}

} // namespace

TEST_F(WeekGridTest, SchedulesBecomeCellsAndComeBackInRunLengthForm) {
    TQZWeekSchedulerArray schedule;
    schedule[wsdTuesday] = {{0, 8 * kHour, smNoStorage}, {8 * kHour, 24 * kHour, smIfMotionOccurs}};
    schedule[wsdSaturday] = {{0, 6 * kHour, smStoringContinuously},
                             {6 * kHour, 7 * kHour, smStoringContinuously},
                             {7 * kHour, 24 * kHour, smNoStorage}};
    m_painter->SetSchedule(m_group.get(), schedule);
    // 08:00 is the border: cell 31 covers 07:45 to 08:00 and cell 32 starts at 32 * 15 minutes =
    // 08:00. An interval's end is therefore not part of it.
    EXPECT_EQ(smNoStorage, m_painter->Cells[wsdTuesday][31]);
    EXPECT_EQ(smIfMotionOccurs, m_painter->Cells[wsdTuesday][32]);
    EXPECT_TRUE(Same(schedule[wsdTuesday], Day(wsdTuesday)));
    EXPECT_TRUE(
        Same({{0, 7 * kHour, smStoringContinuously}, {7 * kHour, 24 * kHour, smNoStorage}}, Day(wsdSaturday)))
        << "neighbours of one mode merge";
    // A day without elements comes back as one full interval, not as an empty list.
    EXPECT_TRUE(Same({{0, 24 * kHour, smIfMotionOccurs}}, Day(wsdSunday)));
    m_painter->Redraw();
    EXPECT_EQ(ModeColor(smNoStorage), m_painter->Image.pixelColor(Centre(wsdTuesday, 0)));
    EXPECT_EQ(ModeColor(smIfMotionOccurs), m_painter->Image.pixelColor(Centre(wsdTuesday, 40)));
    SavePicture(m_painter->Image, "week_grid_schedule");
}

TEST_F(WeekGridTest, AServersElementsAreClampedToTheDayAndOnesThatEndFirstAreSkipped) {
    TQZWeekSchedulerArray schedule;
    // The first element is cut to 0 to 1, the second to 23 to 24, and the third is dropped since
    // it ends before it starts. The hours between keep the default mode.
    schedule[wsdMonday] = {{-5 * kHour, 1 * kHour, smNoStorage},
                           {23 * kHour, 30 * kHour, smStoringContinuously},
                           {10 * kHour, 9 * kHour, smNoStorage}};
    m_painter->SetSchedule(m_group.get(), schedule);
    EXPECT_TRUE(Same({{0, kHour, smNoStorage},
                      {kHour, 23 * kHour, smIfMotionOccurs},
                      {23 * kHour, 24 * kHour, smStoringContinuously}},
                     Day(wsdMonday)));
    EXPECT_EQ(smIfMotionOccurs, m_painter->Cells[wsdMonday][96])
        << "the spare cell is never written from a schedule";
    // The cells past either end of Monday must not spill into a neighbouring row: 30:00 is not
    // 06:00 on Tuesday.
    for (int32_t r = 0; r < 7; ++r) {
        if (r == wsdMonday) continue;
        EXPECT_TRUE(Same({{0, 24 * kHour, smIfMotionOccurs}}, Day(r)));
    }
}

TEST_F(WeekGridTest, MouseEditsPaintTheCurrentModeAndMarkTheGroup) {
    // One quarter 23:45-24:00 blue in a green day.
    m_painter->SetMode(smStoringContinuously);
    const QPoint last = Centre(wsdWednesday, 95);
    m_painter->MouseMove(last.x(), last.y());
    EXPECT_TRUE(m_painter->HelpShown());
    EXPECT_EQ(QString::fromStdString(m_painter->DayNames[wsdWednesday]) + ": 23:45-24:00",
              m_painter->HelpText());
    m_painter->MouseDown(Qt::LeftButton, last.x(), last.y());
    m_painter->MouseUp(Qt::LeftButton, last.x(), last.y());
    // 85500000 ms is 23.75 hours, so painting cell 95 splits the day at 23:45.
    EXPECT_TRUE(Same({{0, 85500000, smIfMotionOccurs}, {85500000, 86400000, smStoringContinuously}},
                     Day(wsdWednesday)));
    EXPECT_TRUE(m_group->ScheduleModified);

    // A day label fills the whole row (the spare cell too), an hour label its quarters in every row.
    m_painter->SetMode(smNoStorage);
    // The y value skips the 30 px header, then one 30 px row per day, and ends in the middle of
    // Friday's row. x 10 lies in the label column, left of the first hour at 36.
    m_painter->MouseMove(10, 30 + 30 * wsdFriday + 15);
    m_painter->MouseDown(Qt::LeftButton, 10, 30 + 30 * wsdFriday + 15);
    m_painter->MouseUp(Qt::LeftButton, 10, 30 + 30 * wsdFriday + 15);
    EXPECT_TRUE(Same({{0, 24 * kHour, smNoStorage}}, Day(wsdFriday)));
    EXPECT_EQ(smNoStorage, m_painter->Cells[wsdFriday][96]);
    m_painter->SetMode(smStoringContinuously);
    // x is 36 + 150 + 15 = 201, the middle of hour 5, and y 10 lies in the header. Hour 5 covers
    // the cells 20 to 23.
    m_painter->MouseMove(36 + 30 * 5 + 15, 10);
    // No press comes before this, and it is the right button: an hour label acts on the release
    // alone.
    m_painter->MouseUp(Qt::RightButton, 36 + 30 * 5 + 15, 10);
    for (int32_t r = 0; r < 7; ++r)
        for (int32_t c = 20; c < 24; ++c)
            EXPECT_EQ(smStoringContinuously, m_painter->Cells[size_t(r)][size_t(c)]);
    EXPECT_EQ(smNoStorage, m_painter->Cells[wsdFriday][19]);
    SavePicture(m_painter->Image, "week_grid_painted");
}

TEST_F(WeekGridTest, ADragFollowsOnlyWithinEightPixelsAndFillsToTheLastAcceptedPoint) {
    m_painter->SetMode(smNoStorage);
    const QPoint start = Centre(wsdMonday, 8); // 02:00
    m_painter->MouseDown(Qt::LeftButton, start.x(), start.y());
    const QPoint along = Centre(wsdMonday, 12); // 03:00
    // The pointer is 2 px off the middle of the row, within the 8 px allowed, so the drag goes on
    // to cell 12. The quarter under the pointer counts, hence 03:15 as the end.
    m_painter->MouseMove(along.x(), along.y() + 2);
    EXPECT_EQ(wsdMonday, m_painter->DragRow);
    EXPECT_EQ(QString::fromStdString(m_painter->DayNames[wsdMonday]) + ": 02:00-03:15",
              m_painter->HelpText());
    // A pointer on a quarter more than 8 px above or below the last accepted point is not followed.
    const QPoint wobble = Centre(wsdTuesday, 20);
    m_painter->MouseMove(wobble.x(), wobble.y());
    EXPECT_EQ(wsdMonday, m_painter->DragRow);
    m_painter->MouseUp(Qt::LeftButton, wobble.x(), wobble.y());
    EXPECT_TRUE(Same({{0, 2 * kHour, smIfMotionOccurs},
                      {2 * kHour, 3 * kHour + 15 * 60000, smNoStorage},
                      {3 * kHour + 15 * 60000, 24 * kHour, smIfMotionOccurs}},
                     Day(wsdMonday)));
    EXPECT_TRUE(Same({{0, 24 * kHour, smIfMotionOccurs}}, Day(wsdTuesday)));
    EXPECT_EQ(-1, m_painter->DragRow);
}

TEST_F(WeekGridTest, AGreyedGridIgnoresTheMouseAndSwitchingMarksOnlyWhenAsked) {
    m_painter->SetEditable(false, false);
    EXPECT_FALSE(m_group->ScheduleModified);
    m_painter->Redraw();
    const QColor greyed = m_painter->Image.pixelColor(Centre(wsdMonday, 40));
    EXPECT_NE(ModeColor(smIfMotionOccurs), greyed);
    EXPECT_LT(greyed.green(), 128) << "darkened";
    SavePicture(m_painter->Image, "week_grid_greyed");
    m_painter->SetMode(smNoStorage);
    Click(wsdMonday, 40);
    // The point lies on the label of the top row. Labels take another path than quarters, so they
    // have to respect the greyed state too.
    m_painter->MouseMove(10, 45);
    m_painter->MouseUp(Qt::LeftButton, 10, 45);
    EXPECT_TRUE(Same({{0, 24 * kHour, smIfMotionOccurs}}, Day(wsdMonday)));
    EXPECT_FALSE(m_group->ScheduleModified);
    // The second argument asks for the mark, but the group is marked only if the state really
    // changes: false to false does nothing, false to true does.
    m_painter->SetEditable(false, true);
    EXPECT_FALSE(m_group->ScheduleModified) << "no change";
    m_painter->SetEditable(true, true);
    EXPECT_TRUE(m_group->ScheduleModified);
}

TEST(WeekGrid, TheTopRowIsTheLocalesFirstDayAndItsCellsGoToThatDay) {
    TWeekShedulerPanel panel;
    panel.resize(760, 240);
    QLabel help;
    TWeekShedulerPainter painter(&panel, &help, wsdMonday);
    EXPECT_EQ(ShortDayNames()[wsdMonday], painter.DayNames[0]);
    EXPECT_EQ(ShortDayNames()[wsdSunday], painter.DayNames[6]);
    // Writes to row 0 directly. With Monday on top, GetSchedule must store that row under
    // wsdMonday, and Sunday, now row 6, keeps the default.
    painter.Cells[0].fill(smNoStorage);
    TQZWeekSchedulerArray schedule;
    painter.GetSchedule(schedule);
    ASSERT_EQ(1u, schedule[wsdMonday].size());
    EXPECT_EQ(smNoStorage, schedule[wsdMonday][0].Value);
    EXPECT_EQ(smIfMotionOccurs, schedule[wsdSunday][0].Value);
    schedule[wsdSunday] = {{0, 24 * kHour, smStoringContinuously}};
    // A null group is accepted here, so the cells can be loaded without a group to mark.
    painter.SetSchedule(nullptr, schedule);
    EXPECT_EQ(smStoringContinuously, painter.Cells[6][0]);
    // Minute 60 carries into the next hour. The end of the last quarter is passed this way and
    // must read 24:00, not 00:00.
    EXPECT_EQ("24:00", GetTimeString(23, 60));
    EXPECT_EQ("09:05", GetTimeString(9, 5));
}

} // namespace QZWeekShedulerPainter_test
