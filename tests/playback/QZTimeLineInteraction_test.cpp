// Working the timeline: right-button dragging (15 ms steps, time back when dragging down, channel scrolling
// across), Ctrl-click selection up to four channels, moving a channel sideways, the Export button's refusals
// and the export range with its hover lines and drawing, the export's progress marker, the time editor and
// double click. Time is driven through the tick-count source; message boxes are caught. The range goes to
// test-output/TimeLine_export_range.png.
#include <optional>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "foundation/QZTickCount.h"
#include "tests/playback/TimeLineTestSupport.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZDialogs.h"

namespace QZTimeLineInteraction_test {
using namespace tltest;

namespace {

constexpr int64_t kS = 1000;
uint32_t g_tick = 1000;
uint32_t TestTick() {
    return g_tick;
}

class TimeLineInteractionTest : public TimeLineFixture {
  protected:
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    void SetUp() override {
        g_tick = 1000;
        m_scopedTickCountSource.emplace(TestTick);
        m_oldBox.emplace([this](const TQZMessageBoxRequest& request) {
            Boxes.push_back(request.Text);
            return TModalResult(mrOk);
        });
        TimeLineFixture::SetUp();
        // Every piece answered with silence: the columns show the background and their centre line.
        T().OnDataRequest = Double.Handler();
        T().OnDragChange = [this](TQZTimeLineDragType type) {
            Journal.push_back(type == tldStart ? "drag start" : "drag stop");
        };
        T().OnSubDeviceSelect = [this](const TGUID& id) {
            Journal.push_back("select " + std::to_string(IsNullGUID(id) ? -1 : int(id.D1 - 0x7100)));
        };
        T().OnExport = [this](bool before, TUTCTime start, TUTCTime end, bool& accept) {
            Exports.push_back({before, start, end});
            accept = Accept;
        };
    }
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::NoButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent event(type, QPointF(at), T().mapToGlobal(QPointF(at)), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                          modifiers);
        QApplication::sendEvent(&T(), &event);
    }
    void Move(QPoint at) { Mouse(QEvent::MouseMove, at); }
    void Click(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, modifiers);
        Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, modifiers);
    }
    // The middle of column i of the visible ones, at a row of the area.
    static QPoint Column(int i, int y = 200) { return QPoint(5 + i * kTimeLineColumnWidth + 10, y); }
    std::vector<int> Selected() {
        std::vector<int> ids;
        for (const TGUID& id : T().GetSelectedChannels())
            ids.push_back(int(id.D1 - 0x7100));
        return ids;
    }
    std::vector<int> Order() {
        std::vector<int> order;
        for (int i = 0; i < T().ChannelCount(); ++i)
            order.push_back(int(T().Channel(i)->SubDeviceID.D1 - 0x7100));
        return order;
    }
    void AddAnswered(int count) {
        AddChannels(count);
        ASSERT_TRUE(qztest::WaitServing([this] { return AllDrawn(); }));
    }
    Qt::CursorShape Cursor() {
        return T().testAttribute(Qt::WA_SetCursor) ? T().cursor().shape() : Qt::ArrowCursor;
    }

    struct TExport {
        bool Before;
        TUTCTime Start, End;
    };
    std::vector<std::string> Journal;
    std::vector<std::string> Boxes;
    std::vector<TExport> Exports;
    bool Accept = true;
    std::optional<TQZScopedMessageBoxProc> m_oldBox;
};

// ---- Dragging ----

class TimeLineDragTest : public TimeLineInteractionTest {
  protected:
    // A channel area of 360 rows: 10 seconds per pixel at zoom 2.
    int Height() const override { return 495; }
};

TEST_F(TimeLineDragTest, DraggingDownGoesBackInStepsOfFifteenMilliseconds) {
    T().SetZoom(2);
    ASSERT_EQ(T().SecondsPerPixel(), 10);
    AddChannels(12);
    Journal.clear();
    const TUTCTime t0 = T().GetCurrentTime();
    Mouse(QEvent::MouseButtonPress, QPoint(50, 200), Qt::RightButton);
    EXPECT_FALSE(T().TimeLineDragging()) << "armed only";
    Move(QPoint(50, 200));
    EXPECT_TRUE(T().TimeLineDragging());
    EXPECT_EQ(Cursor(), Qt::PointingHandCursor);
    EXPECT_EQ(Journal, (std::vector<std::string>{"drag start"}));
    struct TStep {
        uint32_t AfterMs;
        QPoint At;
        int64_t TimeFromStart; // seconds
        int FirstVisible;
    };
    const TStep steps[] = {
        {20, {50, 203}, -30, 0},  // 3 px down at 10 s per pixel
        {5, {50, 230}, -30, 0},   // within 15 ms: ignored
        {9, {50, 230}, -30, 0},   // 14 ms after the last step taken: ignored
        {1, {40, 230}, -300, 1},  // 10 px left: the next channel; 27 px down
        {15, {46, 220}, -200, 1}, // 6 px right: no scroll; 10 px up: forward
        {15, {53, 220}, -200, 0}, // 7 px right: the previous channel
    };
    for (const TStep& step : steps) {
        g_tick += step.AfterMs;
        Move(step.At);
        EXPECT_EQ(T().GetCurrentTime() - t0, step.TimeFromStart * kS) << step.At.x() << "," << step.At.y();
        EXPECT_EQ(T().FirstVisibleChannel(), step.FirstVisible) << step.At.x() << "," << step.At.y();
    }
    // Time from outside waits while dragging.
    T().SetTime(kNow + 3600 * kS);
    EXPECT_EQ(T().GetCurrentTime() - t0, -200 * kS);
    Mouse(QEvent::MouseButtonRelease, QPoint(53, 220), Qt::RightButton);
    EXPECT_FALSE(T().TimeLineDragging());
    EXPECT_EQ(Cursor(), Qt::ArrowCursor);
    EXPECT_EQ(Journal, (std::vector<std::string>{"drag start", "drag stop"}));
    // Leaving the area ends a drag too; a press outside the area arms nothing.
    Mouse(QEvent::MouseButtonPress, QPoint(50, 200), Qt::RightButton);
    Move(QPoint(50, 200));
    Move(QPoint(50, 40));
    EXPECT_FALSE(T().TimeLineDragging());
    Mouse(QEvent::MouseButtonRelease, QPoint(50, 40), Qt::RightButton);
    Mouse(QEvent::MouseButtonPress, QPoint(50, 40), Qt::RightButton);
    Move(QPoint(50, 200));
    EXPECT_FALSE(T().TimeLineDragging());
    EXPECT_EQ(Journal.size(), 4u);
}

// ---- Selection and moving ----

TEST_F(TimeLineInteractionTest, CtrlClicksSelectUpToFourChannels) {
    AddChannels(6);
    Journal.clear();
    for (int i = 0; i < 4; ++i)
        Click(Column(i), Qt::ControlModifier);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Journal.back(), "select -1") << "more than one selected: GUID_NULL";
    const size_t events = Journal.size();
    Click(Column(4), Qt::ControlModifier);
    EXPECT_EQ(Boxes, (std::vector<std::string>{"Only 4 channel can be selected."}));
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Journal.size(), events) << "the refused click changes nothing";
    EXPECT_FALSE(T().Channel(4)->Selected);
    Click(Column(1), Qt::ControlModifier); // toggles off
    EXPECT_EQ(Selected(), (std::vector<int>{0, 2, 3}));
    // A plain click: that channel alone, and moving it is armed.
    Mouse(QEvent::MouseButtonPress, Column(5), Qt::LeftButton);
    EXPECT_EQ(Selected(), (std::vector<int>{5}));
    EXPECT_EQ(Journal.back(), "select 5");
    EXPECT_EQ(Cursor(), Qt::DragMoveCursor);
    Mouse(QEvent::MouseButtonRelease, Column(5), Qt::LeftButton);
    EXPECT_EQ(Cursor(), Qt::ArrowCursor);
    // A click where no channel is: nothing selected.
    Click(Column(7));
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(Journal.back(), "select -1");
    // A selected channel has a red frame.
    Click(Column(2));
    EXPECT_EQ(ScreenPixel(5 + 2 * 21, 300), qRgb(255, 0, 0) & 0xFFFFFF);
}

TEST_F(TimeLineInteractionTest, TheSelectedChannelMovesSideways) {
    AddChannels(10); // eight columns fit
    Mouse(QEvent::MouseButtonPress, Column(2), Qt::LeftButton);
    Move(Column(3)); // right of its column
    EXPECT_EQ(Order(), (std::vector<int>{0, 1, 3, 2, 4, 5, 6, 7, 8, 9}));
    Move(Column(3)); // over its column now: stays
    EXPECT_EQ(Order()[3], 2);
    Move(Column(0));
    Move(Column(0));
    Move(Column(0));
    EXPECT_EQ(Order(), (std::vector<int>{2, 0, 1, 3, 4, 5, 6, 7, 8, 9}));
    Move(Column(0)); // no left neighbour
    EXPECT_EQ(Order()[0], 2);
    // Beyond the area's right edge: one column per half second.
    const QPoint outside(T().ChannelArea().Right + 5, 200);
    Move(outside);
    EXPECT_EQ(Order()[0], 2) << "within 500 ms of the press";
    g_tick += 500;
    Move(outside);
    EXPECT_EQ(Order()[1], 2);
    g_tick += 499;
    Move(outside);
    EXPECT_EQ(Order()[1], 2);
    // Leaving the visible columns scrolls the view by one.
    for (int i = 0; i < 7; ++i) {
        g_tick += 500;
        Move(outside);
    }
    EXPECT_EQ(Order()[8], 2);
    EXPECT_EQ(T().FirstVisibleChannel(), 1);
    Mouse(QEvent::MouseButtonRelease, outside, Qt::LeftButton);
    g_tick += 500;
    Move(outside);
    EXPECT_EQ(Order()[8], 2) << "disarmed";
}

// ---- Export ----

TEST_F(TimeLineInteractionTest, ExportRefusesWithItsTexts) {
    AddChannels(3); // 0 and 1 cameras, 2 an event source
    struct TRow {
        const char* Name;
        std::vector<int> Select;
        bool Playing;
        const char* Box; // nullptr: selection starts
    };
    const TRow rows[] = {
        {"playing", {0}, true, "You cannot export, during playback."},
        {"nothing selected",
         {},
         false,
         "To export video from a device, please select a video channel first."},
        {"an event source only", {2}, false, "You cannot export video, from non-video channel."},
        {"a camera and an event source", {2, 0}, false, nullptr},
    };
    for (const TRow& row : rows) {
        Boxes.clear();
        Exports.clear();
        T().SelectChannel(GUID_NULL);
        for (int i : row.Select)
            Click(Column(i), Qt::ControlModifier);
        if (row.Playing)
            T().SetPlayState(false, false);
        else
            T().SetStopState(false);
        T().ExportButton->click();
        if (row.Box) {
            EXPECT_EQ(Boxes, (std::vector<std::string>{row.Box})) << row.Name;
            EXPECT_EQ(T().ExportControl(), nullptr) << row.Name;
            EXPECT_EQ(Exports.size(), 0u) << row.Name;
        } else {
            EXPECT_TRUE(Boxes.empty()) << row.Name;
            ASSERT_EQ(Exports.size(), 1u) << row.Name;
            EXPECT_TRUE(Exports[0].Before);
            EXPECT_EQ(Exports[0].Start, 0);
            ASSERT_NE(T().ExportControl(), nullptr) << row.Name;
            EXPECT_EQ(T().ExportButton->text(), "Cancel");
            EXPECT_FALSE(T().SpeedButtons[tlbStop]->isEnabled());
            EXPECT_FALSE(T().SpeedButtons[tlbPlayForward]->isEnabled());
            EXPECT_FALSE(T().SpeedButtons[tlbPlayBackward]->isEnabled());
            T().ExportButton->click(); // cancels
            EXPECT_EQ(T().ExportControl(), nullptr);
            EXPECT_EQ(T().ExportButton->text(), "Export");
            EXPECT_TRUE(T().SpeedButtons[tlbStop]->isEnabled());
        }
    }
    // The handler may refuse; without a handler the button does nothing at all.
    Accept = false;
    T().ExportButton->click();
    EXPECT_EQ(T().ExportControl(), nullptr);
    T().OnExport = nullptr;
    T().SelectChannel(GUID_NULL);
    Boxes.clear();
    T().ExportButton->click();
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(TimeLineInteractionTest, TwoClicksPickTheRange) {
    AddAnswered(3);
    Click(Column(0), Qt::ControlModifier);
    Click(Column(2), Qt::ControlModifier);
    const QImage before = T().ScreenImage().copy(QRect(5, 108, 63, 300));
    T().ExportButton->click();
    ASSERT_NE(T().ExportControl(), nullptr);
    // Until the first click the selected columns show nothing new.
    EXPECT_EQ(T().ScreenImage().copy(QRect(5, 108, 63, 300)), before);
    Move(Column(1, 150));
    Move(Column(1, 151));
    ASSERT_EQ(T().HoverLines().size(), 2);
    EXPECT_EQ(T().HoverLines()[1], "Select beginning of export");
    Click(Column(1, 150));
    ASSERT_TRUE(T().ExportControl()->StartChosen);
    const TUTCTime start = T().YToTime(150);
    EXPECT_EQ(T().ExportControl()->StartTime, start);
    Click(Column(1, 150)); // the same row: nothing completes
    EXPECT_FALSE(T().ExportControl()->EndChosen);
    EXPECT_EQ(Exports.size(), 1u);
    // The provisional end follows the pointer.
    Move(Column(1, 250));
    EXPECT_EQ(T().HoverLines()[1], "Select end of export");
    EXPECT_EQ(T().ExportControl()->EndTime, T().YToTime(250));
    for (const int column : {0, 2}) {
        const int left = 5 + column * 21;
        const QRgb fill = ScreenPixel(left + 5, 160);
        EXPECT_NEAR(qRed(fill), 64 + (200 - 64) * 128 / 255, 2) << column;
        EXPECT_EQ(qRed(fill), qBlue(fill));
        EXPECT_EQ(ScreenPixel(left + 1, 160), qRgb(255, 255, 255) & 0xFFFFFF) << "outlined in white";
    }
    EXPECT_EQ(ScreenPixel(5 + 21 + 5, 160), kTimeLineBackColor & 0xFFFFFF) << "not over channel 1";
    SaveWidgetPng(&T(), "TimeLine_export_range");
    Move(Column(1, 120));
    EXPECT_EQ(T().HoverLines()[1], "Select beginning of export") << "before the chosen start";
    // The second click before the start: the two are swapped.
    Click(Column(1, 120));
    ASSERT_EQ(Exports.size(), 2u);
    EXPECT_FALSE(Exports[1].Before);
    EXPECT_EQ(Exports[1].Start, T().YToTime(120));
    EXPECT_EQ(Exports[1].End, start);
    EXPECT_EQ(T().ExportControl(), nullptr);
    EXPECT_EQ(T().ExportButton->text(), "Export");
    EXPECT_EQ(T().HoverLines().size(), 1);
}

TEST_F(TimeLineInteractionTest, TheProgressMarkerFollowsTheExportASixthOfTheSpanInMinutesAhead) {
    AddAnswered(2);
    Click(Column(0));
    T().ExportButton->click();
    auto* control = T().ExportControl();
    ASSERT_NE(control, nullptr);
    control->SetRange(kNow + 200 * kS, kNow - 300 * kS);
    EXPECT_EQ(control->StartTime, kNow - 300 * kS);
    EXPECT_EQ(control->EndTime, kNow + 200 * kS);
    // A new range wholly before the old one keeps its own ends.
    control->SetRange(kNow - 900 * kS, kNow - 800 * kS);
    EXPECT_EQ(control->StartTime, kNow - 900 * kS);
    EXPECT_EQ(control->EndTime, kNow - 800 * kS);

    control->ProgressMarker(Id(0), kNow + 60 * kS); // not following: nothing
    EXPECT_EQ(control->MarkerY, -1);
    control->SetFollow(true);
    control->ProgressMarker(Id(0), kNow + 60 * kS);
    const int y = T().TimeToY(kNow + 60 * kS);
    EXPECT_EQ(control->MarkerY, y);
    EXPECT_EQ(ScreenPixel(8, y), (kTimeLineBackColor ^ qRgb(0, 255, 0)) & 0xFFFFFF);
    EXPECT_EQ(ScreenPixel(5 + 21 + 3, y), kTimeLineBackColor & 0xFFFFFF) << "only the exported camera";
    // Past the visible end: the view moves on by a sixth of its span's seconds counted in minutes (150
    // minutes at this zoom), past the export; the next step finds its time before the view and brings the
    // view onto it.
    const TUTCTime past = T().VisibleRange().End + 3 * kS;
    control->ProgressMarker(Id(0), past);
    EXPECT_EQ(T().GetCurrentTime(), kNow + 150 * 60 * kS);
    EXPECT_EQ(control->MarkerY, -1) << "the export's time is off the view";
    control->ProgressMarker(Id(0), past + kS);
    EXPECT_EQ(T().GetCurrentTime(), past + kS);
    EXPECT_EQ(control->MarkerY, T().CurrentTimeY());
    // Before the visible start: the view goes to that time.
    control->ProgressMarker(Id(0), kNow - 3600 * kS);
    EXPECT_EQ(T().GetCurrentTime(), kNow - 3600 * kS);
    // The marker now lies on the current-time line (white): XOR gives magenta until following ends.
    const int markerY = control->MarkerY;
    EXPECT_EQ(markerY, T().CurrentTimeY());
    EXPECT_EQ(ScreenPixel(8, markerY), qRgb(255, 0, 255) & 0xFFFFFF);
    control->SetFollow(false);
    EXPECT_EQ(control->MarkerY, -1);
    EXPECT_EQ(ScreenPixel(8, markerY), kTimeLineCurrentTimeColor & 0xFFFFFF);
}

TEST_F(TimeLineInteractionTest, TheHoverBoxShowsTheTimeBelowThePointerAndStaysInTheArea) {
    Move(QPoint(50, 150));
    Move(QPoint(50, 151));
    ASSERT_TRUE(T().HoverDrawn());
    const TUTCTime time = T().YToTime(151);
    EXPECT_EQ(T().HoverLines(), QStringList{TimeLineLocalDateText(time) + " " + TimeLineLocalTimeText(time)});
    QRect box = T().HoverBox();
    EXPECT_EQ(box.top(), 151 + 22);
    EXPECT_EQ(box.center().x(), (T().ChannelArea().Left + T().ChannelArea().Right) / 2);
    EXPECT_EQ(ScreenPixel(box.left(), box.top()), kTimeLineBorderColor & 0xFFFFFF);
    EXPECT_EQ(ScreenPixel(box.left() + 2, box.top() + 2), qRgb(255, 255, 225) & 0xFFFFFF);
    // Near the bottom the box moves above the area's last row.
    Move(QPoint(50, 400));
    box = T().HoverBox();
    EXPECT_EQ(box.bottom() + 1, T().ChannelArea().Bottom - 1);
    EXPECT_LT(box.top(), 400 + 22);
    // Leaving the area takes it away.
    Move(QPoint(50, 60));
    EXPECT_FALSE(T().HoverDrawn());
    EXPECT_EQ(ScreenPixel(50, 400), kTimeLineBackColor & 0xFFFFFF);
}

// ---- Time editor, double click, keys ----

TEST_F(TimeLineInteractionTest, TheTimeEditorReadsBlanksAsZerosAndSets999Milliseconds) {
    Journal.clear();
    Click(QPoint(120, 20));
    ASSERT_TRUE(T().IsTimeEditing());
    EXPECT_TRUE(T().TimeEditor->isVisible());
    EXPECT_EQ(T().TimeEditor->displayText(), "10:40:00");
    const TQZTimeLineRect box = T().DateBox();
    EXPECT_EQ(T().TimeEditor->geometry(),
              QRect(box.Width() / 2 + 2 + box.Left - 4, box.Top + 1, box.Width() / 2 + 2, box.Height() - 2));
    // Arrow keys are the editor's while editing.
    int clicks = 0;
    T().OnButtonClick = [&](TQZTimeLineButton) { ++clicks; };
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(&T(), &left);
    EXPECT_EQ(clicks, 0);

    struct TRow {
        const char* Typed;
        TUTCTime Expected; // 0: an error box, the time kept
    };
    const TRow rows[] = {
        {"1 :2 :  ", At(10, 20, 0, 999)},
        {"  :  :  ", At(0, 0, 0, 999)},
        {"23:59:59", At(23, 59, 59, 999)},
        {"25:00:00", 0},
        {"12:60:00", 0},
    };
    for (const TRow& row : rows) {
        Boxes.clear();
        const TUTCTime before = T().GetCurrentTime();
        if (!T().IsTimeEditing()) Click(QPoint(120, 20));
        T().TimeEditor->setText(row.Typed);
        QTest::keyClick(T().TimeEditor, Qt::Key_Return);
        EXPECT_FALSE(T().IsTimeEditing()) << row.Typed;
        if (row.Expected) {
            EXPECT_EQ(T().GetCurrentTime(), row.Expected) << row.Typed;
            EXPECT_TRUE(Boxes.empty()) << row.Typed;
        } else {
            EXPECT_EQ(T().GetCurrentTime(), before) << row.Typed;
            ASSERT_EQ(Boxes.size(), 1u) << row.Typed;
            EXPECT_EQ(Boxes[0], "'" + std::string(row.Typed) + "' is not a valid time");
        }
    }
    // A click elsewhere ends editing.
    Click(QPoint(120, 20));
    ASSERT_TRUE(T().IsTimeEditing());
    Click(Column(0));
    EXPECT_FALSE(T().IsTimeEditing());
    QApplication::sendEvent(&T(), &left);
    EXPECT_EQ(clicks, 1);
}

TEST_F(TimeLineInteractionTest, DoubleClickGoesToTheRowWith999Milliseconds) {
    Mouse(QEvent::MouseButtonDblClick, QPoint(50, 200), Qt::LeftButton);
    EXPECT_EQ(T().GetCurrentTime(), kNow - 450 * kS + 92 * 3 * kS + 999);
    const TUTCTime before = T().GetCurrentTime();
    Mouse(QEvent::MouseButtonDblClick, QPoint(50, 60), Qt::LeftButton); // outside the area
    EXPECT_EQ(T().GetCurrentTime(), before);
}

} // namespace

} // namespace QZTimeLineInteraction_test
