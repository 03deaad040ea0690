// Recorded video in the running program: the client starts in this process as its main starts it (the
// timeline and the playback links installed, the playback manager made by its start-up step), logs in to the
// test site, which records every camera as qz-testserver does, and the operator goes to the Playback page
// (F2), moves back into the recordings and presses Play. The panes play the recordings: their camera items
// get pictures whose times run on in the recorded span, and the pixels read back from the display's device
// show the recorded picture moving. The timeline gets a channel per played camera with its data from the
// site, the calendar follows, a detector's events fill the playback alarm list around the time, and an
// export's audit event reaches every server. Needs an X server for the program's renderer (xvfb-run); the
// window's picture goes to test-output/.
#include <QApplication>
#include <QCalendarWidget>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "playback/QZClientPlaybackLinks.h"
#include "playback/QZClientPlaybackMgr.h"
#include "playback/timeline/QZTimeLine.h"
#include "shell/window/MainFrm.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/display/QZDisplay.h"
#include "shell/display/QZDisplayCameraItem.h"
#include "shell/display/QZDisplayPanel.h"
#include "shell/layouts/QZLayoutMgr.h"
#include "shell/window/QZMainFrm.h"
#include "shell/display/QZShellDisplayManager.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameraTints.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlayback.h"
#include "tests/shell/PlaybackProgramFixture.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"
#include "video/QZDirectX.h"

namespace {

PlaybackProgram* g_program = nullptr;
// The program starts once per process: a repeated run keeps it from the first round and ends it after the
// last.
int g_rounds = 0;

TQZShellDisplayManager* Displays() {
    return ProgramDisplays(*g_program);
}
TQZDisplay* Primary() {
    return ProgramPrimary(*g_program);
}
TQZTimeLine* TimeLine() {
    return qobject_cast<TQZTimeLine*>(g_program->Form->GetTimeLine());
}
TQZMainFrame* Frame() {
    return g_program->Form->findChild<TQZMainFrame*>();
}

QImage BackBuffer() {
    return ProgramBackBuffer(*g_program);
}

void SavePicture(const std::string& name) {
    SaveProgramPicture(*g_program, name);
}

// The median colour of the middle row band of a pane's picture, and how far its rows differ between two
// pictures (the recorded bar moves across the picture).
QRgb MedianColor(const QImage& picture, const TQZRect& rect) {
    std::vector<int> r, g, b;
    const int row = rect.Top + rect.Height() / 2;
    for (int x = rect.Left + 2; x < rect.Right - 2; x += 2) {
        const QRgb pixel = picture.pixel(x, row);
        r.push_back(qRed(pixel));
        g.push_back(qGreen(pixel));
        b.push_back(qBlue(pixel));
    }
    if (r.empty()) return 0;
    const auto median = [](std::vector<int>& v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    return qRgb(median(r), median(g), median(b));
}

int RowDifference(const QImage& a, const QImage& b, const TQZRect& rect) {
    int differing = 0;
    const int row = rect.Top + rect.Height() / 2;
    for (int x = rect.Left + 2; x < rect.Right - 2; ++x)
        if (const QRgb p = a.pixel(x, row), q = b.pixel(x, row);
            std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) >
            90)
            ++differing;
    return differing;
}

class PlaybackProgramTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ++g_rounds;
        if (!std::getenv("DISPLAY") || g_program) return;
        g_program = new PlaybackProgram;
        g_program->StartError =
            StartPlaybackProgram(*g_program, "playback-program", {{kQZTestMotionDetectorID, "Hall motion"}});
    }
    static void TearDownTestSuite() {
        if (!g_program || g_rounds < GTEST_FLAG_GET(repeat)) return;
        EndPlaybackProgram(g_program);
    }
    void SetUp() override {
        if (!g_program) GTEST_SKIP() << "no X server for the renderer";
        ASSERT_EQ(g_program->StartError, "");
    }
};

TEST_F(PlaybackProgramTest, F2AndPlayPlayTheSitesRecordingsInThePanes) {
    TMainForm* form = g_program->Form;
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    TQZTimeLine* timeLine = TimeLine();
    ASSERT_NE(timeLine, nullptr);
    // Live: the quad of the site's first three cameras and the disabled fourth.
    form->SetMode(mmLive, false);
    ASSERT_TRUE(qztest::WaitServing([&] { return form->Mode == mmLive; }));
    Displays()->SetDisplayLayout(0, LayoutMgr->GetQuadLayoutID(), false, false);
    ASSERT_TRUE(
        qztest::WaitServing([] { return !Primary()->IsLayoutPending() && Primary()->GetPaneCount() == 4; }));

    // F2: the Playback page; the panes' cameras join the playback with their timeline channels.
    form->PlaybackButtonAction->trigger();
    ASSERT_TRUE(qztest::WaitServing([&] { return form->Mode == mmPlayback && timeLine->isVisible(); }));
    ASSERT_TRUE(qztest::WaitServing([&] {
        return manager->SubDeviceCount() >= 3 && timeLine->ChannelCount() >= 3;
    })) << manager->SubDeviceCount()
        << " sub-devices, " << timeLine->ChannelCount() << " channels";
    for (int32_t n = 1; n <= 3; ++n)
        EXPECT_NE(timeLine->FindChannel(TestCameraID(n)), nullptr) << n;

    // Back into the recordings (every camera records there: its pauses lie elsewhere), then Play.
    const TUTCTime start = g_program->RecordedUpTo - 52 * 60 * 1000;
    manager->GotoTime(true, true, start);
    ASSERT_TRUE(qztest::WaitServing([&] { return timeLine->GetCurrentTime() / 1000 == start / 1000; }));
    timeLine->SetPlayState(false, true);
    ASSERT_TRUE(qztest::WaitServing([&] {
        return manager->GetState() == psForward && manager->GetTime() > start + 3000;
    })) << "state "
        << int(manager->GetState()) << ", at " << manager->GetTime() - start << " ms";

    // Each of the three cameras' panes shows recorded pictures of that span, their times running on.
    const auto imageTime = [](int32_t pane) -> TUTCTime {
        TQZDisplayPanel* panel = Primary()->PaneByIndex(pane);
        return panel && panel->CameraItem && panel->CameraItem->State == cisImage
                   ? panel->CameraItem->ImageTime
                   : 0;
    };
    std::vector<TUTCTime> first(3, 0);
    ASSERT_TRUE(qztest::WaitServing([&] {
        for (int32_t i = 0; i < 3; ++i)
            first[size_t(i)] = imageTime(i);
        return std::all_of(first.begin(), first.end(), [&](TUTCTime t) { return t > start; });
    })) << first[0] - start
        << " " << first[1] - start << " " << first[2] - start;
    const QImage before = BackBuffer();
    ASSERT_TRUE(qztest::WaitServing([&] {
        for (int32_t i = 0; i < 3; ++i)
            if (imageTime(i) < first[size_t(i)] + 1500) return false;
        return true;
    }));
    // The recorded picture: the camera's test pattern in its hue (not the black of an empty pane) with a bar
    // that moves; the panes are read back until each has shown the bar elsewhere than at first.
    std::vector<int> moved(3, 0);
    QImage after;
    qztest::WaitServing([&] {
        after = BackBuffer();
        for (int32_t i = 0; i < 3; ++i)
            moved[size_t(i)] = std::max(moved[size_t(i)],
                                        RowDifference(before, after, Primary()->PaneByIndex(i)->ImageRect));
        return std::all_of(moved.begin(), moved.end(), [](int d) { return d > 4; });
    });
    SavePicture("playback-program-playing");
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(imageTime(i), start + 5 * 60 * 1000);
        const TQZRect rect = Primary()->PaneByIndex(i)->ImageRect;
        ASSERT_GT(rect.Width(), 8);
        const QRgb background = MedianColor(after, rect);
        const TGUID camera = Primary()->PaneByIndex(i)->CameraItem->GetCameraID();
        int32_t number = 1;
        while (number < 10 && TestCameraID(number) != camera)
            ++number;
        EXPECT_EQ(TestCameraOfColor(background & 0xFFFFFF), number)
            << "the pane shows its own camera's recording, test-output/playback-program-playing.png";
        EXPECT_GT(moved[size_t(i)], 4) << "pane " << i << ", test-output/playback-program-playing.png";
    }

    // The calendar shows the playback's local date; the timeline asked the site for its channels' data.
    QCalendarWidget* calendar = Frame()->MonthCalendar;
    const TDateTime local = UTCTimeToLocalTime(manager->GetTime());
    EXPECT_EQ(calendar->selectedDate(), QDate(1899, 12, 30).addDays(qint64(std::floor(local))));
    EXPECT_TRUE(qztest::WaitServing([] { return !g_program->Recordings->Requests("GetEventList").empty(); }));

    // Stop.
    timeLine->SetStopState(true);
    EXPECT_TRUE(qztest::WaitServing([&] { return manager->GetState() == psStopped; }));

    // A channel picked on the timeline selects its camera's pane; one selected from outside (the panes' own
    // selection comes that way) leaves the panes alone, and GUID_NULL clears only the timeline's selection.
    const auto paneSelected = [](const TGUID& camera) {
        for (int32_t i = 0; i < Primary()->GetPaneCount(); ++i)
            if (TQZDisplayPanel* pane = Primary()->PaneByIndex(i);
                pane->CameraItem && pane->CameraItem->GetCameraID() == camera)
                return pane->Selected;
        return false;
    };
    timeLine->SelectChannel(TestCameraID(2));
    EXPECT_TRUE(paneSelected(TestCameraID(2)));
    manager->SelectChannel(TestCameraID(3));
    EXPECT_EQ(timeLine->GetSelectedChannels(), std::vector<TGUID>{TestCameraID(3)});
    EXPECT_TRUE(paneSelected(TestCameraID(2)));
    EXPECT_FALSE(paneSelected(TestCameraID(3)));
    manager->SelectChannel(GUID_NULL);
    EXPECT_TRUE(timeLine->GetSelectedChannels().empty());
    EXPECT_TRUE(paneSelected(TestCameraID(2)));
}

TEST_F(PlaybackProgramTest, PlayAtTheCurrentTimeFollowsTheRecordingAsItGoesOn) {
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    TQZTimeLine* timeLine = TimeLine();
    manager->Stop();
    // Camera 1 opened in Playback near now, as the alarm lists open an event's camera: the site recorded it
    // up to its start and records on.
    const TUTCTime start = std::max(GetUTCNow() - 3000, g_program->RecordedUpTo + 1000);
    Displays()->OpenCameraInPlayback(TestCameraID(1), TGUID{}, start);
    ASSERT_TRUE(qztest::WaitServing(
        [&] { return timeLine->isVisible() && manager->IsSubDeviceReady(TestCameraID(1)); }));
    EXPECT_EQ(manager->GetTime(), start);
    timeLine->SetPlayState(false, true);
    const auto imageTime = [] {
        TQZDisplayPanel* panel = Primary()->PaneByIndex(0);
        return panel && panel->CameraItem && panel->CameraItem->State == cisImage
                   ? panel->CameraItem->ImageTime
                   : 0;
    };
    EXPECT_TRUE(qztest::WaitServing([&] { return imageTime() > start + 2000; }))
        << "at " << imageTime() - start << " ms, state " << int(manager->GetState());
    EXPECT_EQ(manager->GetState(), psForward);
    // Real time: the pictures keep to the clock (within a frame or two of this recording's 5 a second).
    EXPECT_LE(imageTime(), GetUTCNow() + 1000);
    timeLine->SetStopState(true);
    EXPECT_TRUE(qztest::WaitServing([&] { return manager->GetState() == psStopped; }));
}

TEST_F(PlaybackProgramTest, ADetectorsEventsFillThePlaybackAlarmListAroundTheTime) {
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    TQZTimeLine* timeLine = TimeLine();
    g_program->Form->SetMode(mmPlayback, false);
    ASSERT_TRUE(qztest::WaitServing([&] { return timeLine->isVisible(); }));
    manager->Stop();
    const TUTCTime at = g_program->RecordedUpTo - 60 * 60 * 1000 + 30000;
    manager->GotoTime(true, true, at);
    // The motion detector recorded an event every 7 minutes over the two hours: 17 of them.
    const TGUID siteID = g_program->Site->Site().SiteID();
    manager->AddEventSubDevice(siteID, kQZTestMotionDetectorID, "Hall motion", nullptr);
    EXPECT_NE(timeLine->FindChannel(kQZTestMotionDetectorID), nullptr);
    TQZVirtualStringTree& list = *Frame()->PlaybackAlarmEventsBoxVST;
    ASSERT_TRUE(qztest::WaitServing([&] { return list.RootNode()->ChildCount() > 0; }));
    EXPECT_EQ(list.RootNode()->ChildCount(), 17);
    EXPECT_EQ(size_t(list.RootNode()->ChildCount()), manager->KeptEvents().size());
    // Ascending; the current row (the one not dimmed) is the last event not after the time.
    TUTCTime previous = 0;
    std::vector<TUTCTime> current;
    for (PVirtualNode node = list.GetFirst(); node; node = list.GetNext(node)) {
        const TEventVSTItem* item = GetEventVSTItem(node);
        ASSERT_NE(item, nullptr);
        const TUTCTime time = GetEventVSTItemTime(*item);
        EXPECT_GT(time, previous);
        previous = time;
        if (!item->Dimmed) current.push_back(time);
    }
    ASSERT_EQ(current.size(), 1u);
    EXPECT_LE(current[0], at);
    EXPECT_GT(current[0], at - 7 * 60 * 1000);
    SavePicture("playback-program-alarm-list");

    manager->RemoveEventSubDevice(siteID, kQZTestMotionDetectorID);
    EXPECT_EQ(timeLine->FindChannel(kQZTestMotionDetectorID), nullptr);
    EXPECT_EQ(list.RootNode()->ChildCount(), 0);
}

TEST_F(PlaybackProgramTest, TheWindowsMouseWheelScrollsTheFocusedTimelineInPlayback) {
    TMainForm* form = g_program->Form;
    TQZTimeLine* timeLine = TimeLine();
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    form->SetMode(mmPlayback, false);
    ASSERT_TRUE(qztest::WaitServing([&] { return timeLine->isVisible(); }));
    manager->Stop();
    form->activateWindow();
    timeLine->setFocus();
    ASSERT_TRUE(qztest::WaitServing([&] { return timeLine->hasFocus(); }));
    const auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(form->windowHandle(), &event);
    };
    // A turn away from the user goes back 4 x seconds per pixel.
    const TUTCTime before = timeLine->GetCurrentTime();
    wheel(120);
    EXPECT_EQ(timeLine->GetCurrentTime(), before - int64_t(timeLine->SecondsPerPixel()) * 4 * 1000);
    // Outside Playback the wheel is the window's own.
    form->SetMode(mmLive, false);
    ASSERT_TRUE(qztest::WaitServing([&] { return form->Mode == mmLive; }));
    const TUTCTime live = timeLine->GetCurrentTime();
    wheel(120);
    EXPECT_EQ(timeLine->GetCurrentTime(), live);
}

TEST_F(PlaybackProgramTest, AnExportsAuditEventReachesEveryServerOfTheSite) {
    g_program->Recordings->ClearRequests();
    const TUTCTime at = g_program->RecordedUpTo - 600000;
    ClientPlaybackManager()->LogFrameExported("Entrance", at);
    const auto logged = g_program->Recordings->Requests("LogEvent");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].Server, logged[1].Server);
    for (const auto& request : logged) {
        EXPECT_EQ(request.Data->GetString("EventName", ""), "PlaybackFrameExported");
        EXPECT_EQ(request.Data->GetString("CameraName", ""), "Entrance");
        EXPECT_EQ(request.Data->GetUTCTime("FrameTime", 0), at);
    }
}

} // namespace

int main(int argc, char** argv) {
    return RunProgramTests(argc, argv, "playback-program");
}
