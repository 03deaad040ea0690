// The timeline control: zoom table and resolution, ranges and time <-> y, the current time and its event,
// layout and button places, channels and the scroll bar, selection, the disabled look, play and stop glyphs,
// the exact texts, the refresh timer, the wheel, the hover line, and the main frame taking it from the
// installed factory. Pictures of every zoom level go to test-output/ beside the test's output.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

#include "playback/timeline/QZTimeLine.h"
#include "playback/timeline/QZTimeLineGlyphs.h"
#include "shell/window/QZMainFrm.h"
#include "shell/events/QZMainFormCommon.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZTimeLine_test {
namespace {

// Times in these tests are in milliseconds, so 1000 is one second and an offset from kNow reads
// directly as a distance. The date is fixed; a caller chooses just the time of day.
TUTCTime At(int hour, int minute, int second = 0, int ms = 0) {
    return FileTimeToUTCTime(EncodeFileTime(2026, 12, 14, hour, minute, second, ms));
}

// 10:40:00 UTC: a whole multiple of 3 seconds from the origin.
const TUTCTime kNow = At(10, 40);
// Has the signature of the GetUTCNow hook, which the fixture and the main frame test point at it.
// With the clock standing still, values such as the current time can be compared exactly.
TUTCTime FixedNow() {
    return kNow;
}

// Puts the number into the first field on top of 0x7100, so Id(0) differs from the null GUID.
// Journal entries and ChannelOrder subtract 0x7100 again to get n back.
TGUID Id(int n) {
    return TGUID{uint32_t(0x7100 + n), 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}

// A 435-pixel-high timeline gives a channel area of 300 rows (108 .. 408) with the Export button shown.
constexpr int kHeight = 435;

// Gives each test a shown timeline at kNow with a frozen clock, UTC as the time zone and default
// glyphs. The timeline's events are written as short strings into Journal, so one comparison
// checks which events came, with what value and in what order.
class TimeLineTest : public ::testing::Test {
  protected:
    // The clock and the zone are replaced before the control exists, so nothing it computes or
    // paints depends on the machine. The handlers are attached after Init, so whatever Init
    // reports stays out of Journal and each test starts with an empty one.
    void SetUp() override {
        m_oldNow = GetUTCNow;
        GetUTCNow = FixedNow;
        // Help lines and texts are placed by local time; with a zero bias local time equals UTC
        // and the expected rows can be worked out from kNow alone.
        m_zone.emplace(std::make_shared<TTimeZoneUTCBias>(TimeZoneInformationFromPosixRule("UTC0")));
        m_host = std::make_unique<QWidget>();
        m_host->resize(400, 700);
        // The host widget owns the timeline as its Qt parent, so the raw pointer must not be
        // deleted separately and dangles once the host is gone.
        m_timeLine = new TQZTimeLine(m_host.get());
        AssignDefaultTimeLineGlyphs(m_timeLine->Buttons());
        // 197 is the width for eight columns, 8 * 21 + 29. With kHeight this gives the 300-row
        // area that most expected numbers below rest on.
        m_timeLine->resize(197, kHeight);
        m_host->show();
        m_timeLine->Init(kNow);
        // Recorded as the distance from kNow in milliseconds: "time 0" means that the time was
        // reported at kNow, not that it was zero.
        m_timeLine->OnDateTimeChange = [this](TUTCTime t) {
            Journal.push_back("time " + std::to_string(t - kNow));
        };
        m_timeLine->OnButtonClick = [this](TQZTimeLineButton b) {
            Journal.push_back("button " + std::to_string(b));
        };
        // The null GUID is written as 0, because subtracting 0x7100 from its zero field would wrap
        // around. Id(0) gives "select 0" too, so a test that must tell the two apart has to select
        // another channel.
        m_timeLine->OnSubDeviceSelect = [this](const TGUID& id) {
            Journal.push_back("select " + std::to_string(IsNullGUID(id) ? 0 : id.D1 - 0x7100));
        };
    }
    // Deleting the host deletes the timeline with it. This comes before the real clock is put
    // back, and while Journal and the zone still exist, because the handlers hold a pointer to the
    // fixture.
    void TearDown() override {
        m_host.reset();
        GetUTCNow = m_oldNow;
    }
    TQZTimeLine& T() { return *m_timeLine; }
    // Numbers start at 0 on each call, and a GUID already present is not added twice:
    // AddChannels(3) followed by AddChannels(8) leaves eight channels, not eleven. Each third one
    // (2, 5, ...) gets the other type name, and position -1 appends.
    void AddChannels(int count) {
        for (int i = 0; i < count; ++i)
            T().AddChannel("Camera " + std::to_string(i), i % 3 == 2 ? "AlarmManager" : "Camera", -1, Id(i));
    }
    // Reads the order back through the GUIDs, so it shows where the channels really ended up,
    // independent of their Position fields, which are checked separately.
    std::vector<int> ChannelOrder() {
        std::vector<int> order;
        for (int i = 0; i < T().ChannelCount(); ++i)
            order.push_back(int(T().Channel(i)->SubDeviceID.D1 - 0x7100));
        return order;
    }
    // Reads the finished picture, with the current time line and the hover line on it;
    // BackBuffer() is the layer below without them. The mask drops the alpha byte, so the colour
    // constants compared with it are masked as well.
    QRgb ScreenPixel(int x, int y) { return T().ScreenImage().pixel(x, y) & 0xFFFFFF; }

    std::vector<std::string> Journal;
    TGetUTCNow m_oldNow = nullptr;
    std::optional<TQZScopedTimeZoneUTCBias> m_zone;
    std::unique_ptr<QWidget> m_host;
    TQZTimeLine* m_timeLine = nullptr;
};

// ---- Zoom table and resolution ----

TEST(TimeLineZoom, SecondsPerPixelIsTheCeilingOfSpanOverHeight) {
    struct TRow {
        int Zoom, Height, Expected;
    };
    // Rounding up makes the whole span fit: zoom 2 is 3600 s, and over 7 rows 514.3 becomes 515.
    // At zoom 0, 900 s over 899 rows needs 2, and over 900 rows exactly 1. A height of zero or
    // less gives 1, which keeps later divisions by the resolution valid.
    const TRow rows[] = {{0, 300, 3}, {0, 899, 2}, {0, 900, 1},  {0, 1, 900},   {0, 0, 1},
                         {0, -7, 1},  {2, 7, 515}, {3, 300, 36}, {6, 300, 288}, {6, 86401, 1}};
    for (const TRow& row : rows)
        EXPECT_EQ(TimeLineSecondsPerPixel(row.Zoom, row.Height), row.Expected)
            << row.Zoom << " / " << row.Height;
    const char* captions[] = {"15 min", "30 min", "1 h", "3 h", "6 h", "12 h", "24 h"};
    // The loop runs over the table itself, so a level added there needs a caption here too, or the
    // index passes the end of this array.
    for (size_t i = 0; i < kTimeLineZooms.size(); ++i)
        EXPECT_STREQ(kTimeLineZooms[i].Caption, captions[i]);
}

// Both expected intervals fit the larger of 15 s and the time of one pixel: 3 s per pixel gives
// 15000 ms, 288 s per pixel gives 288000 ms. Refreshing sooner than one pixel's time could not
// show a new row.
TEST_F(TimeLineTest, ResolutionAndRefreshIntervalFollowTheZoom) {
    ASSERT_EQ(T().ChannelArea().Height(), 300);
    EXPECT_EQ(T().SecondsPerPixel(), 3);
    EXPECT_EQ(T().RefreshInterval(), 15000);
    EXPECT_TRUE(T().RefreshTimer->isActive());
    EXPECT_EQ(T().RefreshTimer->interval(), 15000);
    T().SetZoom(6);
    EXPECT_EQ(T().SecondsPerPixel(), 288);
    EXPECT_EQ(T().RefreshTimer->interval(), 288000);
    // Levels outside 0 to 6 are ignored rather than clamped: after -1 the zoom is still 6, where
    // clamping would have given 0.
    T().SetZoom(7);
    T().SetZoom(-1);
    EXPECT_EQ(T().GetZoom(), 6);
    T().SetEnableAutomaticRefresh(false);
    EXPECT_FALSE(T().RefreshTimer->isActive());
    T().SetEnableAutomaticRefresh(true);
    EXPECT_TRUE(T().RefreshTimer->isActive());
    T().Done();
    EXPECT_FALSE(T().RefreshTimer->isActive());
}

TEST_F(TimeLineTest, ZoomButtonsStopAtTheEndsAndReportAfterTheZoom) {
    // The control starts at level 0, the closest one, so zooming in has nowhere to go. The click
    // is dropped completely: neither a time nor a button event comes.
    T().SpeedButtons[tlbZoomIn]->click();
    EXPECT_EQ(T().GetZoom(), 0);
    EXPECT_TRUE(Journal.empty());
    T().SpeedButtons[tlbZoomOut]->click();
    EXPECT_EQ(T().GetZoom(), 1);
    // SetZoom applies the current time again, which reports "time 0", and the button follows. A
    // handler of the button event therefore already sees the new zoom and ranges.
    EXPECT_EQ(Journal, (std::vector<std::string>{"time 0", "button 8"}));
    EXPECT_EQ(T().ZoomDropDown->text(), "30 min");
    T().SetZoom(6);
    Journal.clear();
    T().SpeedButtons[tlbZoomOut]->click();
    EXPECT_EQ(T().GetZoom(), 6);
    EXPECT_TRUE(Journal.empty());
    T().SpeedButtons[tlbZoomIn]->click();
    EXPECT_EQ(T().GetZoom(), 5);
    EXPECT_EQ(Journal, (std::vector<std::string>{"time 0", "button 7"}));

    // The zoom menu: only the chosen item checked; a change reports as the button going the same way.
    Journal.clear();
    // Goes from level 5 to level 2, a smaller span, so the change is reported as button 7, the
    // same number as a click on zoom in, although three levels are skipped at once.
    T().ZoomMenu->actions().at(2)->trigger();
    EXPECT_EQ(T().GetZoom(), 2);
    EXPECT_EQ(T().ZoomDropDown->text(), "1 h");
    for (QAction* action : T().ZoomMenu->actions())
        EXPECT_EQ(action->isChecked(), action->data().toInt() == 2);
    // One jump over several levels gives one pair of events, not one pair per level.
    EXPECT_EQ(Journal, (std::vector<std::string>{"time 0", "button 7"}));
}

// ---- Ranges ----

TEST(TimeLineRanges, RoundedDownToTheGridAndSpreadAroundIt) {
    struct TRow {
        const char* Name;
        TUTCTime Time;
        int P, N;
        TUTCTime Start, End;
    };
    // The start is the rounded time less N / 2 pixels (whole division), and the end is N - 1
    // pixels after the start, since both ends belong to the range. For 300 rows of 3 s: 150 * 3000
    // = 450000 before, then 299 * 3000 = 897000 on, which is kNow + 447000. With no rows the end
    // falls one pixel before the start.
    const TRow rows[] = {
        {"even height", kNow, 3, 300, kNow - 450000, kNow + 447000},
        {"below the grid", kNow + 2999, 3, 300, kNow - 450000, kNow + 447000},
        {"next grid step", kNow + 3000, 3, 300, kNow - 447000, kNow + 450000},
        {"odd height", kNow, 3, 301, kNow - 450000, kNow + 450000},
        {"cached range", kNow, 3, 1600, kNow - 2400000, kNow + 2397000},
        {"milliseconds dropped", kNow + 999, 1, 1, kNow, kNow},
        {"no height", kNow, 1, 0, kNow, kNow - 1000},
    };
    for (const TRow& row : rows) {
        const TQZTimeLineRange range = TimeLineRange(row.Time, row.P, row.N);
        EXPECT_EQ(range.Start, row.Start) << row.Name;
        EXPECT_EQ(range.End, row.End) << row.Name;
    }
    // Counted from the origin, not from the day: 288 s does not divide a day's seconds since 1601 evenly.
    const TUTCTime rounded = TimeLineRoundDown(kNow, 288);
    EXPECT_EQ(rounded % 288000, 0);
    // kNow is a whole second, so the part cut off is a whole number of seconds from 0 to 287.
    EXPECT_LE(kNow - rounded, 287000);
    EXPECT_GE(kNow - rounded, 0);
}

// The two conversions are checked against each other and against fixed rows. The area starts at
// row 108, and kNow lies 450000 ms after the visible start, so 450000 / 3000 = 150 rows down gives
// 258.
TEST_F(TimeLineTest, RangesAndTimeToYFollowTheChannelArea) {
    EXPECT_EQ(T().VisibleRange(), (TQZTimeLineRange{kNow - 450000, kNow + 447000}));
    EXPECT_EQ(T().CachedRange(), (TQZTimeLineRange{kNow - 2400000, kNow + 2397000}));
    EXPECT_EQ(T().TimeToY(T().VisibleRange().Start), 108);
    EXPECT_EQ(T().TimeToY(kNow), T().CurrentTimeY());
    EXPECT_EQ(T().CurrentTimeY(), 258);
    // The end is the time of the last row, 299 below row 108, and not of the area's bottom 408,
    // which is exclusive.
    EXPECT_EQ(T().TimeToY(T().VisibleRange().End), 407);
    // A time inside a pixel belongs to the row where that pixel starts; one millisecond more would
    // give 259.
    EXPECT_EQ(T().TimeToY(kNow + 2999), 258);
    EXPECT_EQ(T().TimeToY(T().VisibleRange().Start - 3000), 107); // before the start: above the area
    for (const int y : {108, 200, 258, 407})
        EXPECT_EQ(T().TimeToY(T().YToTime(y)), y);
    EXPECT_EQ(T().YToTime(109), kNow - 447000);
    // The visible range lies in the middle of the 1600 cached rows: 2400000 - 450000 = 1950000 ms
    // from the cache start, divided by 3000, is 650, the same as (1600 - 300) / 2.
    EXPECT_EQ(T().CacheRow(T().VisibleRange().Start), 650);
}

// ---- The current time ----

TEST_F(TimeLineTest, SetCurrentTimeMovesTheRangesOnlyByWholePixels) {
    const TQZTimeLineRange before = T().VisibleRange();
    T().SetCurrentTime(kNow + 1000); // below the 3 s grid: no shift, but the event
    EXPECT_EQ(T().VisibleRange(), before);
    EXPECT_EQ(T().CachedRange().Start, kNow - 2400000);
    // Rounded down to the grid this is kNow + 3000, so both ranges move by one pixel, while the
    // event still carries the exact 3500.
    T().SetCurrentTime(kNow + 3500);
    EXPECT_EQ(T().VisibleRange(), (TQZTimeLineRange{before.Start + 3000, before.End + 3000}));
    EXPECT_EQ(T().CachedRange(), TimeLineRange(kNow + 3500, 3, 1600));
    T().SetCurrentTime(kNow - 60000);
    EXPECT_EQ(T().VisibleRange(), TimeLineRange(kNow - 60000, 3, 300));
    T().SetCurrentTime(kNow - 60000); // unchanged: still reported
    EXPECT_EQ(Journal, (std::vector<std::string>{"time 1000", "time 3500", "time -60000", "time -60000"}));
}

// Time zero acts as "no time yet". The change away from it is taken over and shown but not
// reported; the next change is reported as usual.
TEST_F(TimeLineTest, TheFirstTimeAfterZeroFiresNothingButIsShown) {
    // Time 0 lies before every year the zone's daylight rule knows: painting it must not throw.
    const TQZScopedTimeZoneUTCBias zone(
        std::make_shared<TTimeZoneUTCBias>(TimeZoneInformationFromPosixRule("CET-1CEST,M3.5.0,M10.5.0/3")));
    EXPECT_NO_THROW(T().SetCurrentTime(0));
    // Drops whatever setting the zero itself reported, so the empty Journal below speaks for the
    // step out of zero alone.
    Journal.clear();
    T().SetCurrentTime(kNow + 90000);
    EXPECT_TRUE(Journal.empty());
    EXPECT_EQ(T().GetCurrentTime(), kNow + 90000);
    EXPECT_EQ(T().VisibleRange(), TimeLineRange(kNow + 90000, 3, 300));
    T().SetCurrentTime(kNow);
    EXPECT_EQ(Journal, (std::vector<std::string>{"time 0"}));
}

// SetTime is the way in for times from outside and has no effect between EnterSizeMove and
// ExitSizeMove. The time offered meanwhile is dropped, not kept for later: Journal ends with a
// single entry, from the call made after the drag.
TEST_F(TimeLineTest, SetZoomReappliesTheTimeAndOutsideTimeWaitsWhileDragging) {
    T().SetZoom(3);
    EXPECT_EQ(Journal, (std::vector<std::string>{"time 0"}));
    // Zoom 3 spans three hours: 10800 s over 300 rows is 36 s per pixel.
    EXPECT_EQ(T().VisibleRange(), TimeLineRange(kNow, 36, 300));
    Journal.clear();
    T().EnterSizeMove();
    EXPECT_TRUE(T().TimeLineDragging());
    T().SetTime(kNow + 600000);
    EXPECT_EQ(T().GetCurrentTime(), kNow);
    EXPECT_TRUE(Journal.empty());
    T().ExitSizeMove();
    EXPECT_FALSE(T().TimeLineDragging());
    T().SetTime(kNow + 600000);
    EXPECT_EQ(T().GetCurrentTime(), kNow + 600000);
    EXPECT_EQ(Journal, (std::vector<std::string>{"time 600000"}));
}

// Rolling forward goes back in time by 4 pixels, here 4 * 3 s = 12000 ms. The step does not grow
// with the delta: -240 moves as far as -120, which is why the three calls end at +12000 and not at
// +24000.
TEST_F(TimeLineTest, WheelMovesFourPixelsOfTime) {
    std::vector<int> deltas;
    T().OnMouseWheel = [&](int32_t delta) { deltas.push_back(delta); };
    T().MouseWheelScroll(QPoint(50, 200), 120);
    EXPECT_EQ(T().GetCurrentTime(), kNow - 12000);
    T().MouseWheelScroll(QPoint(50, 200), -120);
    T().MouseWheelScroll(QPoint(50, 200), -240);
    EXPECT_EQ(T().GetCurrentTime(), kNow + 12000);
    // The handler gets the raw delta with its sign and size, unlike the time step, which uses its
    // direction alone.
    EXPECT_EQ(deltas, (std::vector<int>{120, -120, -240}));
    // The same step through Qt's event path: one notch forward brings the time from +12000 back to
    // kNow.
    QWheelEvent wheel(QPointF(50, 200), QPointF(50, 200), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&T(), &wheel);
    EXPECT_EQ(T().GetCurrentTime(), kNow);
}

// ---- Layout ----

TEST_F(TimeLineTest, LayoutPlacesAreaButtonsAndScrollBar) {
    struct TRow {
        int Count;
        bool Export;
        int Height;
        int Width;
        TQZTimeLineRect Area;
        int Fit;
    };
    // The area's right edge is the width less 20. Its bottom is the height less 27 with the Export
    // button and less 5 without it: 435 gives 408 or 430. Fit is the number of whole 21-pixel
    // columns in the area, for example 173 / 21 = 8.
    const TRow rows[] = {
        {8, true, 435, 197, {4, 108, 177, 408}, 8},
        {8, false, 435, 197, {4, 108, 177, 430}, 8},
        {3, true, 500, 92, {4, 108, 72, 473}, 3},
        {12, true, 435, 281, {4, 108, 261, 408}, 12},
        {0, true, 435, 29, {4, 108, 9, 408}, 0},
        {-3, true, 435, 29, {4, 108, 9, 408}, 0}, // a negative count is taken as none
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.Count) + (row.Export ? " with Export" : " without Export"));
        T().SetVisibleChannelCount(row.Count);
        T().SetShowExportButton(row.Export);
        T().resize(T().width(), row.Height);
        EXPECT_EQ(T().width(), row.Width);
        EXPECT_EQ(T().ChannelArea(), row.Area);
        EXPECT_EQ(T().ColumnsThatFit(), row.Fit);
        EXPECT_EQ(T().DateBox(), (TQZTimeLineRect{4, 4, row.Area.Right, 34}));
        EXPECT_EQ(T().CurrentTimeY(), (row.Area.Top + row.Area.Bottom) / 2);
        EXPECT_EQ(T().RulerStrip(),
                  (TQZTimeLineRect{row.Area.Right + 3, 107, row.Area.Right + 16, row.Area.Bottom}));
        // The centre of the buttons, taken without the 16 pixels at the right. For a width of 197
        // it is 90, which puts the three 25-pixel play buttons at 53, 78 and 103, edge to edge.
        const int cx = (row.Width - 16) / 2;
        EXPECT_EQ(T().SpeedButtons[tlbPlayBackward]->geometry(), QRect(cx - 37, 38, 25, 25));
        EXPECT_EQ(T().SpeedButtons[tlbStop]->pos(), QPoint(cx - 12, 38));
        EXPECT_EQ(T().SpeedButtons[tlbPlayForward]->pos(), QPoint(cx + 13, 38));
        EXPECT_EQ(T().SpeedButtons[tlbPrevTime]->pos(), QPoint(4, 63));
        EXPECT_EQ(T().SpeedButtons[tlbNextTime]->pos(), QPoint(29, 63));
        EXPECT_EQ(T().SpeedButtons[tlbPrevEvent]->pos(), QPoint(cx - 25, 63));
        EXPECT_EQ(T().SpeedButtons[tlbNextEvent]->pos(), QPoint(cx, 63));
        EXPECT_EQ(T().SpeedButtons[tlbZoomIn]->pos(), QPoint(row.Area.Right - 50, 63));
        EXPECT_EQ(T().SpeedButtons[tlbZoomOut]->pos(), QPoint(row.Area.Right - 25, 63));
        EXPECT_EQ(T().SpeedDropDown->geometry(), QRect(4, 39, 45, 22));
        EXPECT_EQ(T().ZoomDropDown->geometry(), QRect(row.Area.Right - 45, 39, 45, 22));
        EXPECT_EQ(T().ScrollBar->geometry(), QRect(5, 92, std::max(0, row.Area.Width() - 2), 12));
        // isHidden asks for the button's own state, whereas isVisible would also depend on the
        // parents being shown.
        EXPECT_EQ(T().ExportButton->isHidden(), !row.Export);
        if (row.Export) {
            EXPECT_EQ(T().ExportButton->geometry(), QRect(4, row.Area.Bottom + 2, row.Area.Width() + 2, 22));
        }
        // The back buffer is as wide as the control and at least as high as it.
        EXPECT_EQ(T().BackBuffer().width(), row.Width);
        // At least, not exactly: this leaves room for a buffer kept from a taller layout, such as
        // the row with height 500.
        EXPECT_GE(T().BackBuffer().height(), row.Height);
    }
}

// ---- Channels ----

TEST_F(TimeLineTest, AddingAndRemovingShiftColumnsAndSetTheScrollBar) {
    AddChannels(3);
    T().AddChannel("First", "Camera", 0, Id(10));
    T().AddChannel("Third", "Camera", 2, Id(11));
    T().AddChannel("Past the end", "Camera", 99, Id(12));
    T().AddChannel("Again", "Camera", 0, Id(1)); // a GUID already there
    EXPECT_EQ(ChannelOrder(), (std::vector<int>{10, 0, 11, 1, 2, 12}));
    for (int i = 0; i < T().ChannelCount(); ++i) {
        EXPECT_EQ(T().Channel(i)->Position, i);
        // Columns are 21 pixels wide from x = 5 on. Right and bottom are exclusive, so the right
        // edge of one column is the left edge of the next.
        EXPECT_EQ(T().Channel(i)->GetRect(), (TQZTimeLineRect{i * 21 + 5, 108, i * 21 + 26, 408}));
        EXPECT_TRUE(T().Channel(i)->GetVisible());
        EXPECT_TRUE(T().Channel(i)->CheckBox->isVisible());
    }
    // Column 2 starts at 47, its middle is 57, and half of the 14-pixel box to the left of that is
    // 50. The box sits 4 pixels below the top of the area.
    EXPECT_EQ(T().Channel(2)->CheckBox->geometry(), QRect(42 + 15 - 7, 112, 14, 14));
    EXPECT_FALSE(T().ScrollBar->isEnabled());

    // Ten channels, eight columns: the scroll bar reaches 2 and scrolling hides the first ones.
    for (int i = 3; i < 7; ++i)
        T().AddChannel("More", "Camera", -1, Id(i));
    ASSERT_EQ(T().ChannelCount(), 10);
    EXPECT_TRUE(T().ScrollBar->isEnabled());
    EXPECT_EQ(T().ScrollBar->maximum(), 2);
    EXPECT_EQ(T().ScrollBar->pageStep(), 8);
    EXPECT_FALSE(T().Channel(8)->GetVisible());
    T().ScrollBar->setValue(2);
    EXPECT_EQ(T().FirstVisibleChannel(), 2);
    EXPECT_FALSE(T().Channel(1)->GetVisible());
    EXPECT_FALSE(T().Channel(1)->CheckBox->isVisible());
    EXPECT_TRUE(T().Channel(9)->GetVisible());
    // With two columns scrolled away, channel 2 takes the place of the first column; rectangles
    // follow the scroll position, not just the index.
    EXPECT_EQ(T().Channel(2)->GetRect().Left, 5);

    // Nine channels leave one step of scrolling, so the first visible channel must come back from
    // 2 to 1. Otherwise the view would end in an empty column.
    T().RemoveChannel(Id(10));
    EXPECT_EQ(T().ScrollBar->maximum(), 1);
    EXPECT_EQ(T().FirstVisibleChannel(), 1);
    T().RemoveChannel(Id(99)); // unknown: nothing
    EXPECT_EQ(T().ChannelCount(), 9);
    T().RemoveChannel(Id(0));
    EXPECT_EQ(T().ChannelCount(), 8);
    // Eight channels fit again, so scrolling ends and the first column shows channel 0. Without
    // the return to 0 a channel would stay out of reach behind a disabled scroll bar.
    EXPECT_EQ(T().ScrollBar->maximum(), 0);
    EXPECT_FALSE(T().ScrollBar->isEnabled());
    EXPECT_EQ(T().FirstVisibleChannel(), 0);
    EXPECT_EQ(T().Channel(0)->GetRect().Left, 5);
    EXPECT_EQ(T().Channel(0)->Position, 0);
    EXPECT_TRUE(Journal.empty()); // no selection was touched
}

// The selection event is checked for each way a selection can end: an unknown GUID, removal of the
// selected channel, and the null GUID. Channels 1 and 2 are used since Id(0) would read like null
// in Journal.
TEST_F(TimeLineTest, SelectionFiresTheSingleChannelOrNull) {
    AddChannels(3);
    T().SelectChannel(Id(1));
    EXPECT_EQ(T().GetSelectedChannels(), (std::vector<TGUID>{Id(1)}));
    EXPECT_TRUE(T().Channel(1)->Selected);
    T().SelectChannel(Id(42)); // unknown: clears
    EXPECT_TRUE(T().GetSelectedChannels().empty());
    EXPECT_FALSE(T().Channel(1)->Selected);
    T().SelectChannel(Id(2));
    // Removing another channel must leave the selection alone, although the selected channel moves
    // from column 2 to column 1.
    T().RemoveChannel(Id(0)); // not selected: nothing
    T().RemoveChannel(Id(2)); // selected: the selection clears
    EXPECT_TRUE(T().GetSelectedChannels().empty());
    // Nothing is selected at this point, yet the event comes again: clearing is reported even when
    // it changes nothing. This is the last "select 0" in the expected list.
    T().SelectChannel(GUID_NULL);
    EXPECT_EQ(Journal,
              (std::vector<std::string>{"select 1", "select 0", "select 2", "select 0", "select 0"}));
}

TEST_F(TimeLineTest, ChannelNamesAndCheckBoxes) {
    AddChannels(2);
    EXPECT_EQ(T().GetChannelName(Id(1)), "Camera 1");
    // Written out by hand instead of with a throw macro, because the exact message is checked as
    // well as the exception's type.
    try {
        T().GetChannelName(Id(5));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Channel not found");
    }
    std::vector<std::string> checks;
    T().OnCheck = [&](const TGUID& id, bool state) {
        checks.push_back(std::to_string(id.D1 - 0x7100) + (state ? " on" : " off"));
    };
    // Channels start checked, so the first click reports off and the second on.
    EXPECT_TRUE(T().Channel(0)->CheckBox->isChecked());
    T().Channel(0)->CheckBox->click();
    T().Channel(0)->CheckBox->click();
    EXPECT_EQ(checks, (std::vector<std::string>{"0 off", "0 on"}));
    EXPECT_TRUE(T().Channel(0)->GetChecked());
}

// ---- Painting ----

TEST_F(TimeLineTest, HelpLinesCurrentTimeAndLastChannelLine) {
    // 10:32:30 .. 10:47:27 at 3 s per pixel: lines at 10:35, 10:40 (under the white time line) and 10:45.
    const QImage& back = T().BackBuffer();
    // The visible range starts at 10:32:30, so 10:35 is 150 s later: 150 / 3 = 50 rows below 108.
    // The next lines follow 300 s, or 100 rows, apart.
    EXPECT_EQ(back.pixel(10, 158) & 0xFFFFFF, kTimeLineHelpLineColor & 0xFFFFFF);
    EXPECT_EQ(back.pixel(10, 258) & 0xFFFFFF, kTimeLineHelpLineColor & 0xFFFFFF);
    EXPECT_EQ(back.pixel(10, 358) & 0xFFFFFF, kTimeLineHelpLineColor & 0xFFFFFF);
    EXPECT_EQ(back.pixel(10, 159) & 0xFFFFFF, kTimeLineBackColor & 0xFFFFFF);
    EXPECT_EQ(back.pixel(4, 200) & 0xFFFFFF, kTimeLineBorderColor & 0xFFFFFF);
    EXPECT_EQ(ScreenPixel(10, 258), kTimeLineCurrentTimeColor & 0xFFFFFF);

    AddChannels(3);
    // The right edge of the third column: the columns start at 5 and are 21 wide, so 5 + 63 = 68.
    const int x = 3 * 21 + 5;
    EXPECT_EQ(T().BackBuffer().pixel(x, 200) & 0xFFFFFF, kTimeLineLastChannelLineColor & 0xFFFFFF);
    // With columns left free the help lines end at the area's right edge.
    EXPECT_EQ(T().BackBuffer().pixel(178, 158) & 0xFFFFFF, kTimeLineBackColor & 0xFFFFFF);
    // Adds five more, as the first three are already there. All eight columns are then taken, and
    // the help lines run on past the area's right edge at 177.
    AddChannels(8);
    EXPECT_EQ(T().BackBuffer().pixel(178, 158) & 0xFFFFFF, kTimeLineHelpLineColor & 0xFFFFFF);
}

TEST_F(TimeLineTest, DisabledShowsConnectionLostAndHidesChannels) {
    AddChannels(2);
    T().SelectChannel(Id(0));
    // x = 5 is the left edge of the first column, and row 300 keeps clear of the check box and of
    // the help lines.
    EXPECT_EQ(T().BackBuffer().pixel(5, 300) & 0xFFFFFF, 0xFF0000u); // the selected channel's red frame
    T().SetConnected(false);
    EXPECT_FALSE(T().isEnabled());
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(T().Channel(i)->GetVisible());
        EXPECT_FALSE(T().Channel(i)->CheckBox->isVisible());
    }
    // Without a connection the white time line is missing too, not just the channels.
    EXPECT_NE(ScreenPixel(10, 258), kTimeLineCurrentTimeColor & 0xFFFFFF);
    // Text was drawn over the channel area, and no red frame.
    int ink = 0;
    // The bounds stay inside the area's border, so the frame is not counted. Bright pixels that do
    // not have the help line colour can then be taken for text; the limit of 50 leaves room for
    // different fonts.
    for (int y = 110; y < 406; ++y)
        for (int x = 6; x < 175; ++x) {
            const QRgb p = T().BackBuffer().pixel(x, y) & 0xFFFFFF;
            EXPECT_NE(p, 0xFF0000u);
            if (qGray(p) > 150 && p != (kTimeLineHelpLineColor & 0xFFFFFF)) ++ink;
        }
    EXPECT_GT(ink, 50);
    SaveWidgetPng(&T(), "TimeLine_connection_lost");
    // Connecting again restores the channels, their check boxes and the time line without their
    // being added a second time.
    T().SetConnected(true);
    EXPECT_TRUE(T().Channel(0)->GetVisible());
    EXPECT_TRUE(T().Channel(1)->CheckBox->isVisible());
    EXPECT_EQ(ScreenPixel(10, 258), kTimeLineCurrentTimeColor & 0xFFFFFF);
}

// Qt reports a child as disabled when its parent is, so isEnabled cannot tell the two cases apart.
// The timeline has to paint by its own connected state.
TEST_F(TimeLineTest, ADisabledMainWindowIsNoLostConnection) {
    // An export disables the main window while it runs: the site is still connected, so the channels stay
    // and "Connection lost" is not written.
    AddChannels(2);
    T().SelectChannel(Id(0));
    m_host->setEnabled(false);
    // Forces a new drawing in the disabled state; otherwise the red frame checked below could be
    // left from before.
    T().Repaint();
    EXPECT_FALSE(T().isEnabled());
    EXPECT_TRUE(T().GetConnected());
    EXPECT_TRUE(T().Channel(0)->GetVisible());
    EXPECT_EQ(T().BackBuffer().pixel(5, 300) & 0xFFFFFF, 0xFF0000u) << "the selected channel is still drawn";
    m_host->setEnabled(true);
    // The other way round: Qt keeps a widget disabled that was disabled itself, even when its
    // parent is enabled again.
    T().SetConnected(false);
    m_host->setEnabled(false);
    m_host->setEnabled(true);
    EXPECT_FALSE(T().GetConnected());
    EXPECT_FALSE(T().isEnabled()) << "the parent's state gives the lost connection no enabled state back";
}

TEST_F(TimeLineTest, HoverLineIsDrawnInXorAndGoesOverAButton) {
    // Sends the move straight to the control, so the test needs no real pointer and does not
    // depend on where the pointer stands.
    auto move = [this](QPoint at) {
        QMouseEvent event(QEvent::MouseMove, QPointF(at), T().mapToGlobal(QPointF(at)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&T(), &event);
    };
    move(QPoint(50, 200)); // the first move only records
    EXPECT_FALSE(T().HoverDrawn());
    move(QPoint(50, 201));
    ASSERT_TRUE(T().HoverDrawn());
    // Row 201 has no help line, so the pixel below the line is plain background. The parts are
    // compared one by one, because XOR also changes the alpha byte, which ScreenPixel has masked
    // out.
    const QRgb x = kTimeLineBackColor ^ kTimeLineHoverColor;
    EXPECT_EQ(qRed(ScreenPixel(50, 201)), qRed(x));
    EXPECT_EQ(qGreen(ScreenPixel(50, 201)), qGreen(x));
    EXPECT_EQ(qBlue(ScreenPixel(50, 201)), qBlue(x));
    // The pointer entering a child button leaves the timeline's own surface, so the line must go
    // and the pixel must show its old colour again.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(T().SpeedButtons[tlbStop], &enter);
    EXPECT_FALSE(T().HoverDrawn());
    EXPECT_EQ(ScreenPixel(50, 201), kTimeLineBackColor & 0xFFFFFF);
}

// Besides saving pictures to look at, this checks at each level the caption, the current time line
// and the distance between help lines, which must equal the level's step in minutes.
TEST_F(TimeLineTest, APicturePerZoomLevel) {
    AddChannels(5);
    T().SelectChannel(Id(1));
    for (int zoom = 0; zoom <= kTimeLineMaxZoom; ++zoom) {
        T().SetZoom(zoom);
        EXPECT_EQ(T().ZoomDropDown->text(), kTimeLineZooms[size_t(zoom)].Caption);
        EXPECT_EQ(ScreenPixel(10, T().CurrentTimeY()), kTimeLineCurrentTimeColor & 0xFFFFFF);
        // Every help line of the level lies on a whole step of minutes.
        const int step = kTimeLineZooms[size_t(zoom)].HelpLineStep;
        const auto lines = TQZHelpLines::Times(T().VisibleRange().Start, T().VisibleRange().End, step);
        // Starts at 1 to compare neighbours; a range with fewer than two lines passes without a
        // comparison.
        for (size_t i = 1; i < lines.size(); ++i)
            EXPECT_EQ(lines[i] - lines[i - 1], int64_t(step) * 60000);
        SaveWidgetPng(&T(), "TimeLine_zoom" + std::to_string(zoom));
    }
}

// ---- Buttons, menus and texts ----

TEST_F(TimeLineTest, PlayAndStopSetGlyphsAndFireOnlyWhenAsked) {
    TQZTimeLineButtonProperties& b = T().Buttons();
    TQZTimeLineGlyphButton* forward = T().SpeedButtons[tlbPlayForward];
    TQZTimeLineGlyphButton* backward = T().SpeedButtons[tlbPlayBackward];
    T().SetPlayState(false, false);
    EXPECT_TRUE(Journal.empty());
    EXPECT_TRUE(T().IsPlaying());
    EXPECT_EQ(forward->Glyph(), b.PlayForwardDown());
    EXPECT_FALSE(forward->IsGrey());
    EXPECT_EQ(backward->Glyph(), b.PlayBackward());
    EXPECT_TRUE(backward->IsGrey());
    T().SetPlayState(true, true);
    EXPECT_EQ(backward->Glyph(), b.PlayBackwardDown());
    EXPECT_FALSE(backward->IsGrey());
    EXPECT_EQ(forward->Glyph(), b.PlayForward());
    EXPECT_TRUE(forward->IsGrey());
    T().SetStopState(false);
    EXPECT_FALSE(T().IsPlaying());
    EXPECT_EQ(forward->Glyph(), b.PlayForward());
    EXPECT_EQ(backward->Glyph(), b.PlayBackward());
    EXPECT_TRUE(forward->IsGrey() && backward->IsGrey());
    // Of the three calls just the one that asked for it was reported: button 0, play backward.
    EXPECT_EQ(Journal, (std::vector<std::string>{"button 0"}));

    // The buttons themselves fire; the steps return the focus to the timeline.
    Journal.clear();
    for (const TQZTimeLineButton button :
         {tlbPlayForward, tlbStop, tlbPlayBackward, tlbPrevTime, tlbNextTime, tlbPrevEvent, tlbNextEvent})
        T().SpeedButtons[size_t(button)]->click();
    // The numbers follow the button values, not the order of the clicks: play forward is 2, stop 1
    // and play backward 0.
    EXPECT_EQ(Journal, (std::vector<std::string>{"button 2", "button 1", "button 0", "button 3", "button 4",
                                                 "button 5", "button 6"}));
    // Play backward was the last of the three state buttons clicked, and the four step buttons
    // after it do not end playing.
    EXPECT_TRUE(T().IsPlaying());
}

TEST_F(TimeLineTest, ArrowKeysReportTheStepButtons) {
    // Left and right step by event (5 and 6), up and down by time (3 and 4), matching the time
    // running downwards in the control.
    const std::pair<Qt::Key, const char*> rows[] = {{Qt::Key_Left, "button 5"},
                                                    {Qt::Key_Up, "button 3"},
                                                    {Qt::Key_Right, "button 6"},
                                                    {Qt::Key_Down, "button 4"}};
    for (const auto& [key, expected] : rows) {
        Journal.clear();
        QTest::keyClick(&T(), key);
        EXPECT_EQ(Journal, (std::vector<std::string>{expected})) << expected;
    }
}

// Each picture is checked twice: read back from the properties and on the button that shows it,
// since setting the one must also update the other.
TEST_F(TimeLineTest, GlyphPropertiesCopyAndReachTheirButtons) {
    TQZTimeLineButtonProperties& b = T().Buttons();
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    b.SetPlayForward(picture);
    // QImage shares its pixels until one holder writes. Filling the local picture detaches it, so
    // the red one handed over earlier must stay as it was.
    picture.fill(Qt::blue); // the timeline holds its own copy
    EXPECT_EQ(b.PlayForward().pixel(3, 3), QColor(Qt::red).rgba());
    EXPECT_EQ(T().SpeedButtons[tlbPlayForward]->Glyph().pixel(3, 3), QColor(Qt::red).rgba());
    b.SetZoomOut(picture);
    EXPECT_EQ(T().SpeedButtons[tlbZoomOut]->Glyph(), picture);
    EXPECT_EQ(b.ZoomOut(), picture);
    QImage status(7, 4, QImage::Format_ARGB32);
    status.fill(Qt::green);
    // One status picture serves both drop-down buttons, so a single call must reach the speed and
    // the zoom button.
    b.SetStatus(status);
    EXPECT_EQ(T().SpeedDropDown->Glyph(), status);
    EXPECT_EQ(T().ZoomDropDown->Glyph(), status);
    EXPECT_EQ(b.Status(), status);
    b.SetExport(status);
    EXPECT_EQ(T().ExportButton->Glyph(), status);
    T().SetButtonHint(tlbNextEvent, "Next event");
    EXPECT_EQ(T().SpeedButtons[tlbNextEvent]->toolTip(), "Next event");
}

TEST_F(TimeLineTest, TextsAndSpeedMenu) {
    EXPECT_EQ(T().toolTip(), "Click here to change time.");
    EXPECT_EQ(T().SpeedDropDown->toolTip(), "Change Speed");
    EXPECT_EQ(T().ZoomDropDown->toolTip(), "Change Zoom");
    EXPECT_EQ(T().ExportButton->text(), "Export");
    EXPECT_EQ(T().ExportButton->toolTip(), "Export");
    EXPECT_EQ(T().SpeedDropDown->text(), "1x");
    QStringList speeds, zooms;
    for (QAction* action : T().SpeedMenu->actions())
        speeds << action->text();
    for (QAction* action : T().ZoomMenu->actions())
        zooms << action->text();
    EXPECT_EQ(speeds, (QStringList{"1x", "2x", "4x", "10x", "20x", "30x"}));
    EXPECT_EQ(zooms, (QStringList{"15 min", "30 min", "1 h", "3 h", "6 h", "12 h", "24 h"}));
    EXPECT_TRUE(T().SpeedMenu->actions().at(0)->isChecked());
    // Optional digits with blanks as fill (the default blank, which the mask does not repeat) around the
    // locale's time separator.
    if (QLocale::system().timeFormat(QLocale::ShortFormat).contains(':')) {
        // In a Qt input mask 0 stands for an optional digit. Unfilled places show as blanks, and a
        // half-filled time such as "7" still counts as acceptable input, so code that reads the
        // editor must cope with missing digits.
        EXPECT_EQ(T().TimeEditor->inputMask(), "00:00:00");
        T().TimeEditor->setText("");
        EXPECT_EQ(T().TimeEditor->displayText(), "  :  :  ");
        T().TimeEditor->setText("7");
        EXPECT_EQ(T().TimeEditor->displayText(), "7 :  :  ");
        EXPECT_TRUE(T().TimeEditor->hasAcceptableInput());
    }
    EXPECT_TRUE(T().TimeEditor->isHidden());
    EXPECT_FALSE(T().IsTimeEditing());

    std::vector<int> speedsChosen;
    T().OnSpeedChange = [&](int32_t speed) { speedsChosen.push_back(speed); };
    // Index 3 is "10x". The handler gets the factor 10 itself and not the menu index.
    T().SpeedMenu->actions().at(3)->trigger();
    EXPECT_EQ(T().GetSpeed(), 10);
    EXPECT_EQ(T().SpeedDropDown->text(), "10x");
    for (QAction* action : T().SpeedMenu->actions())
        EXPECT_EQ(action->isChecked(), action->text() == "10x");
    EXPECT_EQ(speedsChosen, (std::vector<int>{10}));
}

// ---- The refresh timer ----

TEST_F(TimeLineTest, RefreshTimerAsksForImagesWhileAChannelLagsBehind) {
    int refreshes = 0;
    T().OnRefreshImages = [&](QObject* sender) {
        EXPECT_EQ(sender, &T());
        ++refreshes;
    };
    T().RefreshTimerTimer(); // no channels
    AddChannels(2);
    struct TRow {
        TUTCTime Loaded;
        int Expected;
    };
    // Nothing loaded yet, zero and the largest value do not count as loaded times, so they ask for
    // nothing. With kNow the channel is up to date; one millisecond earlier it lags behind.
    const TRow rows[] = {
        {kTimeLineNoTime, 0}, {0, 0}, {std::numeric_limits<TUTCTime>::max(), 0}, {kNow, 0}, {kNow - 1, 1}};
    for (const TRow& row : rows) {
        refreshes = 0;
        T().Channel(1)->LastLoadedTime = row.Loaded;
        T().RefreshTimerTimer();
        EXPECT_EQ(refreshes, row.Expected) << row.Loaded;
    }
    // The last row left the channel lagging, so a visible timeline would ask here; hiding alone
    // makes the difference.
    m_host->hide(); // a hidden timeline asks nothing
    refreshes = 0;
    T().RefreshTimerTimer();
    EXPECT_EQ(refreshes, 0);
}

// ---- The main frame ----

TEST(TimeLineInMainFrame, TheInstalledFactoryPutsTheTimelineOnThePlaybackPage) {
    const TGetUTCNow oldNow = GetUTCNow;
    GetUTCNow = FixedNow;
    TQZScopedAlarmListLinks scopedAlarmListLinks({[](const TGUID&) { return TQZCameraDetectorPtr(); },
                                                  [] { return std::shared_ptr<IQZShellDisplayManager>(); }});
    // Must come before CreateWidget, which takes the time line from the installed factory; without
    // it the frame would not hold a TQZTimeLine and the cast below would give null.
    InstallTimeLine();
    {
        TQZMainFrameLinks links;
        links.FitLayout = [] { return true; };
        links.SubscribeSiteChanges = [](std::function<void(const TGUID&, uint8_t)>) {};
        links.UnsubscribeSiteChanges = [] {};
        TQZShellMainFrame component(links);
        // Declared after the component, so the widget is destroyed first, while the component that
        // made it is still alive.
        std::unique_ptr<QWidget> frame(component.CreateWidget(nullptr));
        frame->resize(900, 800);
        auto* timeLine = qobject_cast<TQZTimeLine*>(component.GetTimeLine());
        ASSERT_NE(timeLine, nullptr);
        EXPECT_EQ(timeLine->parentWidget(), component.Frame()->TimeLinePanel);
        frame->show();
        component.Init([](bool) {}, [](bool, bool) {});
        component.EnterPlayback();
        QApplication::processEvents();
        EXPECT_TRUE(timeLine->isVisible());
        EXPECT_EQ(timeLine->GetCurrentTime(), kNow);
        EXPECT_EQ(timeLine->width(), 8 * 21 + 29);
        // This test assigns no glyphs, unlike the fixture, so the picture must have come with the
        // installed timeline.
        EXPECT_FALSE(timeLine->SpeedButtons[tlbStop]->Glyph().isNull());
        component.HideTimeLineExportButton();
        EXPECT_FALSE(timeLine->GetShowExportButton());
        // Without the Export button the area reaches down to 5 pixels above the bottom edge, the
        // same rule as in the layout rows.
        EXPECT_EQ(timeLine->ChannelArea().Bottom, timeLine->height() - 5);
        timeLine->AddChannel("Gate", "Camera", -1, Id(1));
        timeLine->AddChannel("Alarms", "AlarmManager", -1, Id(2));
        SaveWidgetPng(component.Frame()->TimeLinePanel, "TimeLine_main_frame");
        // Done on the component must reach the timeline too and stop its timer, so that no tick
        // comes while the frame is being taken down.
        component.Done();
        EXPECT_FALSE(timeLine->RefreshTimer->isActive());
    }
    // The factories are shared by the whole process. They are reset after the block has destroyed
    // the frame, so that tests running later do not get this timeline.
    ResetMainFormFactories();
    GetUTCNow = oldNow;
}

} // namespace

} // namespace QZTimeLine_test
