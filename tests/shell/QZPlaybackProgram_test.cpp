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
#include <QCheckBox>
#include <QTest>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "playback/QZClientPlaybackLinks.h"
#include "playback/QZClientPlaybackMgr.h"
#include "playback/timeline/QZTimeLine.h"
#include "playback/timeline/QZTimeLineChannel.h"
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
#include "tests/support/QZTestTimeCodeReader.h"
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

// The frame a camera's recording holds at or before time, as the test site recorded it; nothing when the
// time lies before the recording or in one of its pauses (the server finds no recording there).
std::optional<TQZTestRecordedFrame> RecordedFrameAt(const TGUID& cameraID, TUTCTime time) {
    for (int32_t server = 0; server < 2; ++server) {
        const std::vector<TQZTestRecordedFrame> frames = g_program->Recordings->Frames(server, cameraID);
        if (frames.empty()) continue;
        auto after = std::upper_bound(frames.begin(), frames.end(), time,
                                      [](TUTCTime t, const TQZTestRecordedFrame& f) { return t < f.Time; });
        if (after == frames.begin()) return std::nullopt;
        const TQZTestRecordedFrame& at = *std::prev(after);
        if (after != frames.end() && time - at.Time > 1000) return std::nullopt;
        return at;
    }
    return std::nullopt;
}

// The time code the picture of a pane carries in the display's back buffer; nothing when none reads.
std::optional<int64_t> PaneTimeCode(const QImage& backBuffer, const TQZRect& rect) {
    if (rect.Width() <= 0 || rect.Height() <= 0) return std::nullopt;
    return ReadTestTimeCode(rect.Width(), rect.Height(), [&](int32_t x, int32_t y) {
        return qGreen(backBuffer.pixel(rect.Left + x, rect.Top + y)); // the code is black and white
    });
}

// What the panes of the primary display show against the frames the recordings hold at the clock.
struct TPaneAtClock {
    int32_t Pane = 0;
    TGUID Camera{};
    std::optional<TQZTestRecordedFrame> Expected;
    TUTCTime ImageTime = 0; // 0: no picture
    uint8_t State = cisWaitingForRefresh;
    std::optional<int64_t> Code;
};

std::vector<TPaneAtClock> PanesAtClock(TUTCTime clock, int32_t panes) {
    const QImage back = BackBuffer();
    std::vector<TPaneAtClock> result;
    for (int32_t i = 0; i < panes; ++i) {
        TQZDisplayPanel* panel = Primary()->PaneByIndex(i);
        TPaneAtClock pane;
        pane.Pane = i;
        if (panel && panel->CameraItem) {
            pane.Camera = panel->CameraItem->GetCameraID();
            pane.Expected = RecordedFrameAt(pane.Camera, clock);
            pane.State = panel->CameraItem->State;
            if (panel->CameraItem->State == cisImage) {
                pane.ImageTime = panel->CameraItem->ImageTime;
                pane.Code = PaneTimeCode(back, panel->ImageRect);
            }
        }
        result.push_back(pane);
    }
    return result;
}

// Each pane shows the frame recorded at or before the clock, its picture that frame's; in a pause the pane
// says that there is no recording (not that it waits for a picture).
bool PanesShowTheClock(const std::vector<TPaneAtClock>& panes) {
    return std::all_of(panes.begin(), panes.end(), [](const TPaneAtClock& pane) {
        if (!pane.Expected) return pane.ImageTime == 0 && pane.State == cisNoData;
        return pane.ImageTime == pane.Expected->Time && pane.Code == TestTimeCodeValue(pane.Expected->Time);
    });
}

int32_t CameraNumber(const TGUID& camera) {
    for (int32_t n = 1; n < 10; ++n)
        if (TestCameraID(n) == camera) return n;
    return 0;
}

std::string DescribePanes(TUTCTime clock, const std::vector<TPaneAtClock>& panes) {
    std::string text;
    for (const TPaneAtClock& pane : panes) {
        text += "\n  pane " + std::to_string(pane.Pane) + " (camera " +
                std::to_string(CameraNumber(pane.Camera)) + "): expected ";
        text += pane.Expected ? std::to_string(pane.Expected->Time - clock) + " ms" : std::string("none");
        text += ", frame " +
                (pane.ImageTime ? std::to_string(pane.ImageTime - clock) + " ms" : std::string("none"));
        text += ", picture " + (pane.Code ? std::to_string(*pane.Code - TestTimeCodeValue(clock)) + " ms"
                                          : std::string("unread"));
        text += ", state " + std::to_string(int(pane.State));
    }
    return text;
}

class PlaybackProgramTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BeginSuiteProgram(g_program, g_rounds, [](PlaybackProgram& program) {
            return StartPlaybackProgram(program, "playback-program",
                                        {{kQZTestMotionDetectorID, "Hall motion"}});
        });
    }
    static void TearDownTestSuite() { EndSuiteProgram(g_program, g_rounds); }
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

// F2 from Live with the quad of the site's first three cameras (Parking, camera 2, records H.264, the others
// MJPEG): the Playback page with the panes' cameras in the playback and their answers applied. The clock the
// entry set, and every pane once it has drawn the picture of its frame or, without recording at the clock,
// has heard so much (no picture).
TUTCTime EnterPlaybackFromLive(std::vector<TPaneAtClock>& panes) {
    TMainForm* form = g_program->Form;
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    TQZTimeLine* timeLine = TimeLine();
    form->SetMode(mmLive, false);
    EXPECT_TRUE(qztest::WaitServing([&] { return form->Mode == mmLive; }));
    Displays()->SetDisplayLayout(0, LayoutMgr->GetQuadLayoutID(), false, false);
    EXPECT_TRUE(
        qztest::WaitServing([] { return !Primary()->IsLayoutPending() && Primary()->GetPaneCount() == 4; }));
    form->PlaybackButtonAction->trigger();
    EXPECT_TRUE(qztest::WaitServing([&] {
        if (form->Mode != mmPlayback || !timeLine->isVisible()) return false;
        for (int32_t n = 1; n <= 3; ++n)
            if (!manager->FindSubDevice(TestCameraID(n)) || !manager->IsSubDeviceReady(TestCameraID(n)))
                return false;
        return manager->PendingHelperResults() == 0;
    }));
    const TUTCTime clock = manager->GetTime();
    EXPECT_TRUE(qztest::WaitServing([&] {
        panes = PanesAtClock(clock, 3);
        return std::all_of(panes.begin(), panes.end(), [](const TPaneAtClock& pane) {
            if (!pane.Expected) return pane.State != cisWaitingForRefresh;
            return pane.ImageTime != 0 && pane.Code == TestTimeCodeValue(pane.ImageTime);
        });
    })) << DescribePanes(clock, panes);
    return clock;
}

// The clock starts at the present, at the end of the recordings, and each pane shows the frame its camera
// recorded last before the clock (within the recording's frame interval): the H.264 camera's as much as the
// MJPEG cameras', not the key frame its group of pictures starts with seconds before.
TEST_F(PlaybackProgramTest, EnteringPlaybackFromLiveShowsEveryPaneAtTheClock) {
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    std::vector<TPaneAtClock> panes;
    const TUTCTime clock = EnterPlaybackFromLive(panes);
    SavePicture("playback-program-entry");
    EXPECT_EQ(manager->GetState(), psStopped);
    EXPECT_GE(clock, g_program->RecordedUpTo) << "the clock starts at the present";
    EXPECT_EQ(TimeLine()->GetCurrentTime(), clock);
    ASSERT_EQ(panes.size(), 3u);
    EXPECT_EQ(panes[1].Camera, TestCameraID(2)) << "the H.264 camera is among the panes";
    EXPECT_TRUE(PanesShowTheClock(panes))
        << DescribePanes(clock, panes) << "\n  test-output/playback-program-entry.png";
}

// Play from a stop in the middle of the H.264 camera's group of pictures (Parking, 40 frames from key frame
// to key frame, 8 s): every pane's picture moves on from the frame it stood on to the frames just after it.
// The H.264 camera's first new picture is not the next group's key frame seconds later: the frames after the
// stop are predicted from the ones before it, back to their key frame, and come with them.
TEST_F(PlaybackProgramTest, PlayFromAStopInsideAGroupOfPicturesMovesEveryPaneOnFromItsFrame) {
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    TQZTimeLine* timeLine = TimeLine();
    std::vector<TPaneAtClock> panes;
    EnterPlaybackFromLive(panes);
    // Half a group after one of Parking's key frames in the recording's middle, away from every pause.
    const std::vector<TQZTestRecordedFrame> parking = [] {
        std::vector<TQZTestRecordedFrame> frames = g_program->Recordings->Frames(0, TestCameraID(2));
        return frames.empty() ? g_program->Recordings->Frames(1, TestCameraID(2)) : frames;
    }();
    const auto key = std::find_if(parking.begin(), parking.end(), [](const TQZTestRecordedFrame& f) {
        return f.KeyFrame && f.Time > g_program->RecordedUpTo - 52 * 60 * 1000;
    });
    ASSERT_NE(key, parking.end());
    const TUTCTime clock = key->Time + 20 * 200 + 100;
    manager->GotoTime(true, true, clock);
    ASSERT_TRUE(qztest::WaitServing([&] {
        panes = PanesAtClock(clock, 3);
        return PanesShowTheClock(panes);
    })) << DescribePanes(clock, panes);
    ASSERT_TRUE(std::all_of(panes.begin(), panes.end(), [](const TPaneAtClock& p) { return p.Expected; }));

    timeLine->SetPlayState(false, true);
    const auto pressed = std::chrono::steady_clock::now();
    // The first picture of each pane that differs from its stopped one (by its time code), and when it came.
    std::vector<std::optional<int64_t>> moved(3);
    std::vector<int64_t> afterMs(3, 0);
    const bool allMoved = qztest::WaitServing([&] {
        const std::vector<TPaneAtClock> now = PanesAtClock(clock, 3);
        const auto at = std::chrono::steady_clock::now();
        for (size_t i = 0; i < 3; ++i)
            if (!moved[i] && now[i].Code && now[i].Code != TestTimeCodeValue(panes[i].Expected->Time)) {
                moved[i] = now[i].Code;
                afterMs[i] = std::chrono::duration_cast<std::chrono::milliseconds>(at - pressed).count();
            }
        return std::all_of(moved.begin(), moved.end(), [](const auto& code) { return code.has_value(); });
    });
    SavePicture("playback-program-play-inside-a-group");
    timeLine->SetStopState(true);
    EXPECT_TRUE(qztest::WaitServing([&] { return manager->GetState() == psStopped; }));
    ASSERT_TRUE(allMoved);
    for (size_t i = 0; i < 3; ++i) {
        const int64_t step = (*moved[i] - TestTimeCodeValue(panes[i].Expected->Time) + kQZTestTimeCodeDay) %
                             kQZTestTimeCodeDay;
        std::printf("[ info ] pane %zu (camera %d): first moved %lld ms on, %lld ms after Play\n", i,
                    CameraNumber(panes[i].Camera), static_cast<long long>(step),
                    static_cast<long long>(afterMs[i]));
        EXPECT_LE(step, 1000) << "pane " << i << " (camera " << CameraNumber(panes[i].Camera)
                              << ") first moved " << step << " ms on from its stopped frame, " << afterMs[i]
                              << " ms after Play";
    }
}

// A channel unticked on the timeline takes no part in the playback: while the others play, its pane says
// "No data" and gets none of their pictures, even though the locate the untick makes asks every server for
// every device (so the servers send its frames with the others'). A step then lists it as disabled to both
// servers of the site, and ticked again it plays with the others. Parking (camera 2, H.264) is the channel
// unticked.
TEST_F(PlaybackProgramTest, AnUntickedChannelsPaneGetsNoPicturesWhileTheOthersPlay) {
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    TQZTimeLine* timeLine = TimeLine();
    std::vector<TPaneAtClock> panes;
    EnterPlaybackFromLive(panes);
    const TUTCTime start = g_program->RecordedUpTo - 52 * 60 * 1000;
    manager->GotoTime(true, true, start);
    ASSERT_TRUE(qztest::WaitServing([&] {
        panes = PanesAtClock(start, 3);
        return PanesShowTheClock(panes);
    })) << DescribePanes(start, panes);
    const auto imageTime = [](int32_t pane) -> TUTCTime {
        TQZDisplayPanel* panel = Primary()->PaneByIndex(pane);
        return panel && panel->CameraItem && panel->CameraItem->State == cisImage
                   ? panel->CameraItem->ImageTime
                   : 0;
    };
    TQZTimeLineChannel* parking = timeLine->FindChannel(TestCameraID(2));
    ASSERT_NE(parking, nullptr);
    ASSERT_EQ(panes[1].Camera, TestCameraID(2));
    ASSERT_TRUE(parking->CheckBox->isChecked());
    QTest::mouseClick(parking->CheckBox, Qt::LeftButton);
    ASSERT_FALSE(parking->CheckBox->isChecked());
    ASSERT_FALSE(parking->GetChecked());
    // The unticked channel's pane says at once that it has nothing to show.
    const auto showsNoData = [] {
        TQZDisplayPanel* panel = Primary()->PaneByIndex(1);
        return panel && panel->CameraItem && panel->CameraItem->State == cisNoData;
    };
    ASSERT_TRUE(qztest::WaitServing(showsNoData)) << "the unticked channel's pane kept its picture";

    const auto playUntilOthersMoved = [&](TUTCTime from) {
        timeLine->SetPlayState(false, true);
        const bool moved =
            qztest::WaitServing([&] { return imageTime(0) > from + 3000 && imageTime(2) > from + 3000; });
        timeLine->SetStopState(true);
        EXPECT_TRUE(qztest::WaitServing([&] { return manager->GetState() == psStopped; }));
        return moved;
    };
    ASSERT_TRUE(playUntilOthersMoved(start)) << imageTime(0) - start << " " << imageTime(2) - start;
    SavePicture("playback-program-unticked-channel");
    EXPECT_TRUE(showsNoData()) << "the unticked channel's pane played on, at " << imageTime(1) - start
                               << " ms, test-output/playback-program-unticked-channel.png";

    // A step names it disabled to each server of the site, which holds an item for every played device.
    g_program->Recordings->ClearRequests();
    manager->StepBackward();
    const auto steps = g_program->Recordings->Requests("StepBackward");
    std::vector<int32_t> listedBy;
    for (const auto& request : steps) {
        const IQZDataPtr disabled = FindQZData(request.Data, "DisabledDevices");
        ASSERT_NE(disabled, nullptr) << "server " << request.Server;
        std::vector<TGUID> ids;
        for (int32_t i = 0; i < disabled->GetCount(); ++i)
            ids.push_back(disabled->GetGUIDByIndex(i));
        EXPECT_EQ(ids, std::vector<TGUID>{TestCameraID(2)}) << "server " << request.Server;
        listedBy.push_back(request.Server);
    }
    std::sort(listedBy.begin(), listedBy.end());
    EXPECT_EQ(listedBy, (std::vector<int32_t>{0, 1}));

    // Ticked again, it plays with the others from the clock's time.
    QTest::mouseClick(parking->CheckBox, Qt::LeftButton);
    ASSERT_TRUE(parking->CheckBox->isChecked());
    const TUTCTime from = manager->GetTime();
    ASSERT_TRUE(playUntilOthersMoved(from));
    EXPECT_GT(imageTime(1), from + 2000)
        << "the channel ticked again did not play, at " << imageTime(1) - from;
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
