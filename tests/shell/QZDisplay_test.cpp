// The display of one monitor: layouts with their cameras (entering on timers), images and states, the spot
// logic and its restore, drags between panes, full spot, the magnifier keys and the failed device reset.
// Pictures are read back from the device; PNGs beside the output.
#include "shell/display/QZDisplay.h"
#include "shell/layouts/QZDisplayLayouts.h"

#include <QApplication>
#include <QResizeEvent>

#include <algorithm>
#include <map>
#include <optional>

#include "supportlib/qzimage.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/shell/DisplayManagerDoubles.h"
#include "tests/shell/PaneFakes.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

namespace QZDisplay_test {
namespace {

using namespace panetest;

// The number goes into the low digits of the first field, so camera 3 is 0xCA000003. The fixture
// makes cameras 1 to 5 and 9; another number stands for a camera the lookup does not know.
TGUID CameraID(int n) {
    return {0xCA000000u + uint32_t(n), 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// Timers the test advances: due calls run in time order.
class TestTimers : public IQZDisplayTimers {
  public:
    // The due time counts from the test's own clock, not the system's. Tokens start at 1, so 0 is
    // never given out.
    int Start(int milliseconds, std::function<void()> call) override {
        pending.push_back({now + milliseconds, ++next, milliseconds, std::move(call)});
        started.push_back(milliseconds);
        return next;
    }
    // A token that has already run, or was never given out, matches nothing and is ignored.
    void Stop(int token) override {
        std::erase_if(pending, [token](const Timer& t) { return t.token == token; });
    }
    // Runs whatever falls due up to the target, including timers started by the calls themselves.
    // With a 60 ms chain, Advance(120) runs two links, because the second is started at 60 and is
    // due at exactly 120.
    void Advance(int64_t ms) {
        const int64_t target = now + ms;
        for (;;) {
            auto due = std::min_element(pending.begin(), pending.end(), [](const Timer& a, const Timer& b) {
                // Timers due at the same moment run in the order they were started.
                return a.due != b.due ? a.due < b.due : a.token < b.token;
            });
            if (due == pending.end() || due->due > target) break;
            // The timer is taken out of the list before it is called: the call may start or stop
            // timers, which changes the vector and would invalidate the iterator.
            Timer timer = std::move(*due);
            pending.erase(due);
            // The clock stands at the timer's own due time during the call, so a timer started
            // from it counts from there and not from the target.
            now = timer.due;
            timer.call();
        }
        now = target;
    }
    struct Timer {
        int64_t due;
        int token;
        int ms;
        std::function<void()> call;
    };
    int64_t now = 0;
    int next = 0;
    std::vector<Timer> pending;
    std::vector<int> started;
};

// A layout of cols x rows panes; spots at the listed indices; cameras by index (0: none).
std::unique_ptr<TQZLayout> Grid(int cols, int rows, std::vector<int> cameras = {},
                                std::vector<int> spots = {}) {
    auto layout = std::make_unique<TQZLayout>();
    for (int i = 0; i < cols * rows; ++i) {
        auto item = std::make_unique<TQZLayoutItem>(layout.get(), i, nullptr);
        // Panes are numbered row by row. In a 2 x 2 grid pane 3 gets l = 0.5 and t = 0.5, the
        // lower right quarter; the rectangle below takes the top before the left.
        const float l = float(i % cols) / cols, t = float(i / cols) / rows;
        item->SetRect({t, l, t + 1.0f / rows, l + 1.0f / cols});
        item->Spot = std::find(spots.begin(), spots.end(), i) != spots.end();
        // -1 is the state in which no exchange with a spot is under way; a double-click exchange
        // sets these two and the way back returns them to -1.
        item->SpotShow = -1;
        item->SpotPrevPanelIndex = -1;
        // A camera list shorter than the grid leaves the remaining panes empty, so Grid(2, 2, {1})
        // fills pane 0 only.
        const int camera = i < int(cameras.size()) ? cameras[size_t(i)] : 0;
        item->Empty = camera == 0;
        if (camera) {
            item->CameraID = CameraID(camera);
            item->SiteID = kSite;
        }
        layout->AddItem(std::move(item));
    }
    return layout;
}

// Indexed by camera number, with entry 0 for no camera. Only cameras 1 to 5 have a colour, so
// Image must not be called for camera 9.
const uint32_t kColors[] = {0, 0xFFC03030, 0xFF30C030, 0xFF3030C0, 0xFFC0C030, 0xFF30C0C0};

// A display on a real drawing device with an 800 x 600 panel, while the time, the camera lookup,
// the pane services and the error messages are in the test's hands. In a 2 x 2 layout each pane is
// 400 x 300, which is where the mouse positions in the tests come from.
class DisplayTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    static constexpr int kWidth = 800, kHeight = 600;
    void SetUp() override {
        REQUIRE_GL_APP();
        m_scopedTickCountSource.emplace(&TestTick);
        // Drag copies live on the program's device.
        ASSERT_TRUE(
            dx.Open("display", kWidth, kHeight,
                    {.NoBranding = true, .AdapterSurfaces = true, .RGBDecoding = true, .Main = true}));
        dx->CreateStatusTextures(true);
        dx->SetLinearFiltering(false);
        screen = std::make_unique<TQZScreenPanel>();
        screen->resize(kWidth, kHeight);
        services = std::make_shared<FakeServices>();
        // The services in force are noted before they are replaced, so that Undo in TearDown can
        // put them back.
        m_installs.Keep(&PaneServices, &SetPaneServices);
        SetPaneServices(services);
        for (int n = 1; n <= 5; ++n)
            cameras[n] = MakeCamera(CameraID(n), "Camera " + std::to_string(n));
        IQZDataPtr disabled = CreateQZData();
        // Camera 9 is known to the lookup but disabled, unlike camera 7, which does not exist at
        // all. The tests need both cases.
        disabled->SetGUID("CameraID", CameraID(9));
        disabled->SetBoolean("Enabled", false);
        cameras[9] = MakeClientCamera<JournalCamera>(disabled, kSite);
        display = std::make_unique<TQZDisplay>(screen.get(), 0, "Primary", dx.get());
        timers = std::make_shared<TestTimers>();
        // Set before a layout is loaded, so the delayed entry of cameras runs on the test's clock
        // from the beginning.
        display->SetTimers(timers);
        display->SetCameraLookup([this](const TGUID&, const TGUID& id) -> TQZBaseClientCameraPtr {
            // Finds a camera by its GUID alone and ignores the site; an unknown one gives null.
            for (auto& [n, camera] : cameras)
                if (camera->GetCameraID() == id) return camera;
            return nullptr;
        });
        display->SetErrorProc([this](const std::string& text) { errors.push_back(text); });
        display->ConnectToPaneServices();
    }
    void TearDown() override {
        // The display goes first because it was given bare pointers to the screen panel and the
        // device. The services are put back next, and the device closes last.
        display.reset();
        m_installs.Undo();
        screen.reset();
        dx.reset();
    }
    // Sets the layout and lets every camera and pane record arrive.
    void Load(const TQZLayout& layout) {
        ASSERT_TRUE(display->LoadLayoutChecked(layout, false));
        // Far more than the small layouts need. With four cameras the last enters at 180 ms and
        // the pane records follow at 490 ms.
        timers->Advance(10000);
    }
    void Image(int n) {
        // Sends one plain picture in the camera's colour to the display. Its 4:3 shape matches a
        // 400 x 300 pane.
        TQZTestPaneFrame options;
        options.CameraID = CameraID(n);
        options.Color = kColors[n];
        options.Width = 320;
        options.Height = 240;
        display->ShowImage(CameraID(n), Frame(options), false);
    }
    TGUID PaneCamera(int index) {
        TQZDisplayPanel* pane = display->PaneByIndex(index);
        // Null both for an index without a pane and for a pane without a camera.
        return pane && pane->CameraItem ? pane->CameraItem->GetCameraID() : GUID_NULL;
    }
    // Gives the panes' cameras as their test numbers in pane order, 0 for an empty pane, so one
    // comparison covers the whole display.
    std::vector<int> Cameras() {
        std::vector<int> result;
        for (int i = 0; i < display->GetPaneCount(); ++i) {
            int found = 0;
            for (auto& [n, camera] : cameras)
                if (PaneCamera(i) == camera->GetCameraID()) found = n;
            result.push_back(found);
        }
        return result;
    }
    QImage Picture(const std::string& tag) {
        // Read from the device's back buffer and not from the widget, so the picture keeps its 800
        // x 600 even after the panel was made smaller.
        QImage image = dx->GetDevice()->ReadSurface(dx->BackBuffer);
        SaveTestPicture(image, tag);
        return image;
    }

    TQZTestInstalls m_installs;
    TQZTestDevice dx;
    std::unique_ptr<TQZScreenPanel> screen;
    std::shared_ptr<FakeServices> services;
    std::map<int, std::shared_ptr<JournalCamera>> cameras;
    std::unique_ptr<TQZDisplay> display;
    std::shared_ptr<TestTimers> timers;
    std::vector<std::string> errors;
};

// The index counts from 0, so from 4 on the number shown is the index plus one. The third and
// fourth names are compared exactly as the table spells them.
TEST(DisplayNames, TheFourTableNamesThenNumbered) {
    EXPECT_EQ(DefaultDisplayName(0), "Primary");
    EXPECT_EQ(DefaultDisplayName(1), "Secondary");
    EXPECT_EQ(DefaultDisplayName(2), "3th");
    EXPECT_EQ(DefaultDisplayName(3), "4th");
    EXPECT_EQ(DefaultDisplayName(4), "Display 5");
    EXPECT_EQ(DefaultDisplayName(5), "Display 6");
}

TEST_F(DisplayTest, AQuadLayoutShowsFourCamerasEnteringSixtyMillisecondsApart) {
    auto layout = Grid(2, 2, {1, 2, 3, 4});
    layout->GetItem(2)->AdditionalInfo = CreateQZData();
    // Stored pane settings for pane 2, which serve to show when the pane records are applied: not
    // when the camera enters but after the last one.
    layout->GetItem(2)->AdditionalInfo->SetNewQZData("PanelData")->SetBoolean("ShowFPS", true);
    ASSERT_TRUE(display->LoadLayoutChecked(*layout, false));
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 0, 0, 0})) << "the first camera at once";
    timers->Advance(59);
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 0, 0, 0}));
    timers->Advance(1);
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 2, 0, 0}));
    // The third and fourth cameras enter at 120 and 180 ms, both within this step.
    timers->Advance(120);
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(display->PaneByIndex(2)->PanelControl.ShowFPS);
    // The clock goes from 180 to 489 ms. The records are due at 490: the last camera at 180, its
    // pause of 60, then 250 more.
    timers->Advance(309);
    EXPECT_FALSE(display->PaneByIndex(2)->PanelControl.ShowFPS)
        << "pane records come 250 ms after the last camera's pause";
    timers->Advance(1);
    EXPECT_TRUE(display->PaneByIndex(2)->PanelControl.ShowFPS);
    EXPECT_FALSE(display->IsLayoutPending());

    // Every camera asked for its pane's size; each pane shows its own picture.
    int subscriptions = 0;
    // Only added references are counted, one for each camera shown; the other notices in the
    // journal are passed over.
    for (const Notice& n : services->notices)
        subscriptions += n.Notification == cnAddReference;
    EXPECT_EQ(subscriptions, 4);
    for (int n = 1; n <= 4; ++n)
        Image(n);
    QImage image = Picture("quad");
    const QPoint centres[] = {{200, 150}, {600, 150}, {200, 450}, {600, 450}};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(PixelIs(image, centres[i].x(), centres[i].y(), kColors[i + 1], 3)) << "pane " << i;
}

TEST_F(DisplayTest, PanesFollowTheScreenPanelsSize) {
    // Full screen, leaving playback, the side panel: the panel changes size and the panes go with it.
    Load(*Grid(2, 2, {1, 2, 3, 4}));
    for (int n = 1; n <= 4; ++n)
        Image(n);
    ASSERT_EQ(display->PaneByIndex(3)->GetSize(), QSize(400, 300));
    screen->resize(400, 300);
    // Qt puts off the resize event of a widget that is not visible, so the test sends one itself.
    // The new size comes first, then the old.
    QResizeEvent resized(QSize(400, 300), QSize(kWidth, kHeight));
    QApplication::sendEvent(screen.get(), &resized);
    EXPECT_EQ(display->PaneByIndex(3)->GetSize(), QSize(200, 150));
    // Pane 3 now spans 200 to 400 across and 150 to 300 down, so its centre is at 300, 225.
    EXPECT_EQ(display->PaneByIndex(3)->GetCenter(), QPoint(300, 225));
    QImage image = Picture("resized-quad");
    const QPoint centres[] = {{100, 75}, {300, 75}, {100, 225}, {300, 225}};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(PixelIs(image, centres[i].x(), centres[i].y(), kColors[i + 1], 3)) << "pane " << i;
    EXPECT_TRUE(PixelIs(image, 600, 450, 0xFF000000, 3)) << "what lies outside the panel is cleared";
}

TEST_F(DisplayTest, TheManagersCallbacksGetTheBookkeepingAndTheSelection) {
    std::vector<uint8_t> notices;
    TGUID selected;
    TQZDisplayCallbacks callbacks;
    callbacks.CameraNotify = [&](const TGUID&, const TGUID&, const TQZPictureSize*, uint8_t notification,
                                 uint8_t) { notices.push_back(notification); };
    callbacks.PaneSelected = [&](const TGUID& cameraID, uint8_t) { selected = cameraID; };
    display->SetCallbacks(callbacks);
    Load(*Grid(2, 2, {1}));
    // Loading the one camera reports its reference and then the picture size wanted for it.
    EXPECT_EQ(notices, (std::vector<uint8_t>{cnAddReference, cnAddPictureSize}));
    IQZManagedDisplay& managed = *display;
    uint8_t state = 0;
    IQZVideoFramePtr frame;
    ASSERT_TRUE(managed.FindCameraItem(CameraID(1), state, frame));
    // No picture has been sent to the camera yet, so its item is found but still waiting.
    EXPECT_EQ(state, cisWaitingForRefresh);
    EXPECT_FALSE(managed.FindCameraItem(CameraID(2), state, frame));
    display->MouseDown(1, 200, 150, 0);
    EXPECT_EQ(selected, CameraID(1));
    EXPECT_TRUE(display->PaneByIndex(0)->Selected);
    display->MouseUp(1, 200, 150);
    display->MouseDown(1, 200, 150, 0);
    EXPECT_EQ(selected, GUID_NULL) << "a click on the selected pane deselects";
    // The callbacks refer to variables of this test body, which are gone when TearDown destroys
    // the display. They must be cleared here in case the display still reports something on its
    // way out.
    display->CameraCallback = nullptr; // the journals end with the test
    display->SelectionCallback = nullptr;
}

// A saved view dropped on a display goes to the display's manager with the display it fell on, and only
// while the manager says it takes views; a display without that callback refuses the drop.
TEST_F(DisplayTest, AViewDropGoesToTheManagersCallbackWithTheDisplayItFellOn) {
    TQZViewDragObject view;
    view.ViewID = TGUID{0x51, 2, 3, {4}};
    EXPECT_FALSE(display->DragOver(view, QPoint(200, 150))) << "no manager's callbacks";
    EXPECT_FALSE(display->DragDrop(view, QPoint(200, 150)));

    bool accepts = false;
    std::vector<std::pair<IQZManagedDisplay*, TGUID>> dropped;
    TQZDisplayCallbacks callbacks;
    // Captured by reference, so changing the variable later changes the answer without setting the
    // callbacks again.
    callbacks.AcceptsViewDrop = [&] { return accepts; };
    callbacks.ViewDropped = [&](IQZManagedDisplay& on, const TGUID& viewID) {
        dropped.emplace_back(&on, viewID);
    };
    display->SetCallbacks(callbacks);
    EXPECT_FALSE(display->DragOver(view, QPoint(200, 150))) << "the manager has no views";
    EXPECT_FALSE(display->DragDrop(view, QPoint(200, 150)));
    EXPECT_TRUE(dropped.empty());

    accepts = true;
    EXPECT_TRUE(display->DragOver(view, QPoint(200, 150)));
    EXPECT_TRUE(display->DragDrop(view, QPoint(200, 150)));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].first, static_cast<IQZManagedDisplay*>(display.get()));
    EXPECT_EQ(dropped[0].second, view.ViewID);
    display->SetCallbacks({});
}

// An alarm selects its camera's panes on the display only. A click on such a pane (the spot the alarm put
// its camera in) makes it the manager's selection, so "Save Frame" and the pane menu act on it; only a
// second click deselects it.
TEST_F(DisplayTest, AClickOnAPaneSelectedByAnAlarmSelectsItForTheManager) {
    for (const int button : {1, 2}) {
        SCOPED_TRACE(button);
        // Starts as neither null nor a camera in use, so a selection that was never reported
        // cannot pass for a deselection or for one of the cameras.
        TGUID selected{1, 2, 3, {4}};
        int reports = 0;
        TQZDisplayCallbacks callbacks;
        callbacks.PaneSelected = [&](const TGUID& cameraID, uint8_t) {
            selected = cameraID;
            ++reports;
        };
        display->SetCallbacks(callbacks);
        Load(*Grid(2, 2, {1, 2}, {0}));
        display->MouseDown(1, 600, 150, 0); // the user's selection: camera 2
        display->MouseUp(1, 600, 150);
        ASSERT_EQ(selected, CameraID(2));
        display->SelectCameraPanels(CameraID(1)); // the alarm's
        ASSERT_TRUE(display->PaneByIndex(0)->Selected);
        // Counting starts after the alarm's selection, so the single report expected below belongs
        // to the click.
        reports = 0;
        display->MouseDown(button, 200, 150, 0);
        display->MouseUp(button, 200, 150);
        EXPECT_EQ(selected, CameraID(1));
        EXPECT_EQ(reports, 1);
        EXPECT_TRUE(display->PaneByIndex(0)->Selected);
        // Only the left button goes on to a second click, which finds the pane selected by the
        // manager as well and therefore deselects it.
        if (button == 1) {
            display->MouseDown(1, 200, 150, 0);
            display->MouseUp(1, 200, 150);
            EXPECT_EQ(selected, GUID_NULL) << "a click on the selected pane deselects";
        }
    }
    display->SelectionCallback = nullptr;
}

TEST_F(DisplayTest, UnknownAndDisabledCamerasLeaveTheirPanesEmptyAndTheLayout) {
    auto layout = Grid(2, 2, {1, 7, 9, 2}); // 7 is unknown, 9 disabled
    Load(*layout);
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 0, 0, 2}));
    EXPECT_TRUE(display->Layout->GetItem(1)->Empty);
    EXPECT_TRUE(display->Layout->GetItem(2)->Empty);
    // The stored layout reflects what the panes show: the disabled camera's pane is written with a
    // null camera, not with the GUID that was asked for.
    std::unique_ptr<TQZLayout> stored = display->StoreLayout();
    EXPECT_EQ(stored->GetItem(3)->CameraID, CameraID(2));
    EXPECT_EQ(stored->GetItem(2)->CameraID, GUID_NULL);

    // A camera that left its site's list leaves every pane that showed it.
    display->DragPaneCamera(200, 150, display.get(), 600, 150, true);
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 1, 0, 2}));
    // Camera 1 is in panes 0 and 1 after the copy. Both are emptied, and its shared item goes with
    // them.
    display->CameraRemoved(CameraID(1));
    EXPECT_EQ(Cameras(), (std::vector<int>{0, 0, 0, 2}));
    EXPECT_EQ(display->FindItem(CameraID(1)), nullptr);

    // A playback display shows a disabled camera.
    display->SetDisplayMode(dmPlayback);
    Load(*layout);
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 0, 9, 2}));
}

TEST_F(DisplayTest, APlaybackDisplayRefusesSeventeenPanesAndKeepsItsLayout) {
    display->SetDisplayMode(dmPlayback);
    Load(*Grid(2, 2, {1, 2}));
    // One pane over the limit of 16. The refusal comes before the panes are touched, which is why
    // the four panes and both cameras are still there afterwards.
    EXPECT_FALSE(display->LoadLayoutChecked(*Grid(17, 1), false));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "In playback, you can use only layout with maximum of 16 part.");
    EXPECT_EQ(display->GetPaneCount(), 4);
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 2, 0, 0}));
}

TEST_F(DisplayTest, CameraStatesAndImagesWhileTheDeviceIsLost) {
    Load(*Grid(2, 2, {1}));
    TQZDisplayCameraItem* item = display->FindItem(CameraID(1));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->State, cisWaitingForRefresh);
    // Neither of the two lost states replaces the waiting state. Once a picture has been shown,
    // the same cisCameraLost does take effect and also sets the image time to 0.
    display->SetCameraState(CameraID(1), cisCameraLost);
    display->SetCameraState(CameraID(1), cisServerLost);
    EXPECT_EQ(item->State, cisWaitingForRefresh) << "waiting ends only with a picture or no data";
    display->SetCameraState(CameraID(1), cisNoData);
    EXPECT_EQ(item->State, cisNoData);
    Image(1);
    EXPECT_EQ(item->State, cisImage);
    display->SetCameraState(CameraID(1), cisCameraLost);
    EXPECT_EQ(item->State, cisCameraLost);
    EXPECT_EQ(item->ImageTime, 0);

    dx->GetDevice()->SetLostStateForTest(qzgl::D3DERR_DEVICELOST);
    IQZVideoFramePtr last = item->LastFrame;
    // Sent in the same way as the picture that was accepted above, so the lost device is the only
    // thing that can keep it out.
    Image(1);
    EXPECT_EQ(item->LastFrame, last) << "no image while the device is lost";
    dx->GetDevice()->SetLostStateForTest(0);
}

TEST_F(DisplayTest, SpotCandidates) {
    struct Row {
        const char* name;
        std::vector<int> cameras;
        std::vector<int> spots;
        std::vector<int> locked;
        int alarmCamera;
        TQZSpotCandidate expected;
    } rows[] = {
        {"already in a spot", {1, 2, 3, 4}, {0}, {}, 1, {0, 0, -1, -1, -1}},
        {"in an ordinary pane: through the spot", {1, 2, 3, 4}, {0}, {}, 3, {2, 1, 0, 2, 0}},
        {"an empty unlocked spot first", {0, 2, 3, 4}, {0}, {}, 5, {1, 0, 0, -1, -1}},
        {"a locked empty spot is skipped", {0, 2, 0, 4}, {0}, {0}, 5, {2, 1, 0, 2, 0}},
        {"no spots: a free pane", {1, 0, 3, 4}, {}, {}, 5, {1, 1, 1, -1, -1}},
        {"no spots, no free pane: never-motion camera", {1, 2, 3, 4}, {}, {}, 5, {1, 1, 2, -1, -1}},
        {"every pane locked: nothing", {1, 2, 3, 4}, {}, {0, 1, 2, 3}, 5, {0, 0, -1, -1, -1}},
    };
    // Each row loads its layout anew, so locks and motion times of the row before do not carry
    // over.
    for (const Row& row : rows) {
        Load(*Grid(2, 2, row.cameras, row.spots));
        for (int locked : row.locked)
            display->PaneByIndex(locked)->PanelControl.LockPanel = true;
        // Motion seen on cameras 1, 2 and 4; 3 never moved.
        for (int i = 0; i < 4; ++i)
            if (TQZDisplayCameraItem* item = display->PaneByIndex(i)->CameraItem)
                item->LastMotionTime = item->GetCameraID() == CameraID(3) ? 0 : 5000 + i;
        TQZSpotCandidate got = display->GetSpotCandidate(CameraID(row.alarmCamera));
        EXPECT_EQ(got.Kind, row.expected.Kind) << row.name;
        EXPECT_EQ(got.Priority, row.expected.Priority) << row.name;
        EXPECT_EQ(got.Pane, row.expected.Pane) << row.name;
        EXPECT_EQ(got.OtherPane, row.expected.OtherPane) << row.name;
        EXPECT_EQ(got.SpotPane, row.expected.SpotPane) << row.name;
    }
}

TEST_F(DisplayTest, TheLeastRecentlyStampedSpotTakesTheAlarmCamera) {
    Load(*Grid(2, 2, {1, 2, 3, 4}, {0, 1}));
    // The time at which the spot is stamped. Both spots start without a stamp, so the first alarm
    // goes to the lower index: camera 3 enters pane 0, and camera 1 moves to the pane that camera
    // 3 left.
    g_tick = 5000;
    display->ApplySpotCandidate(display->GetSpotCandidate(CameraID(3)), cameras[3]);
    EXPECT_EQ(Cameras(), (std::vector<int>{3, 2, 1, 4})) << "spot 0 stamped first (tie: the first spot)";
    // Spot 0 now carries 5000 and spot 1 still nothing, so pane 1 is the older choice. Camera 4
    // enters it and camera 2 goes to pane 3.
    g_tick = 6000;
    display->ApplySpotCandidate(display->GetSpotCandidate(CameraID(4)), cameras[4]);
    EXPECT_EQ(Cameras(), (std::vector<int>{3, 4, 1, 2})) << "then spot 1, stamped never";
}

TEST_F(DisplayTest, RestoredPanesGetTheirCamerasBackAfterTheLastAlarmOfABurst) {
    services->restoreSpot = true;
    services->restoreSeconds = 20;
    Load(*Grid(2, 2, {1, 2, 3, 4}, {0}));
    display->ApplySpotCandidate(display->GetSpotCandidate(CameraID(3)), cameras[3]);
    EXPECT_EQ(Cameras(), (std::vector<int>{3, 2, 1, 4}));
    EXPECT_TRUE(display->IsRestoreTimerRunning());
    // Five seconds before the first alarm's 20 s are over. The second alarm starts them again, so
    // the restore comes at 35 s and not at 20.
    timers->Advance(15000);
    display->ApplySpotCandidate(display->GetSpotCandidate(CameraID(4)), cameras[4]);
    EXPECT_EQ(Cameras(), (std::vector<int>{4, 2, 1, 3}));
    timers->Advance(19999);
    EXPECT_EQ(Cameras(), (std::vector<int>{4, 2, 1, 3})) << "the second alarm restarted the time";
    timers->Advance(1);
    EXPECT_FALSE(display->IsRestoreTimerRunning());
    // The first move's panes (pane 2 and the spot) get back what they showed before it.
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 2, 3, 3}));
}

TEST_F(DisplayTest, DragsMoveCopyOrLoseTheCamera) {
    // In the calls below the first point is the pane dragged from, then come the target display
    // and point, and the last argument asks for a copy. 200 or 600 across and 150 or 450 down pick
    // the panes 0 to 3.
    Load(*Grid(2, 2, {1, 2}));
    Image(1);
    display->PaneByIndex(0)->PanelControl.ShowFPS = true;
    // Moved into the empty pane 3 with its settings and picture.
    display->DragPaneCamera(200, 150, display.get(), 600, 450, false);
    EXPECT_EQ(Cameras(), (std::vector<int>{0, 2, 0, 1}));
    EXPECT_TRUE(display->PaneByIndex(3)->PanelControl.ShowFPS);
    EXPECT_EQ(display->PaneByIndex(3)->CameraItem->State, cisImage) << "the picture came along";
    // With Shift a copy: both panes show it.
    display->DragPaneCamera(600, 450, display.get(), 200, 450, true);
    EXPECT_EQ(Cameras(), (std::vector<int>{0, 2, 1, 1}));
    // A copy does not make a second item for the same camera; the item counts the panes that show
    // it.
    EXPECT_EQ(display->FindItem(CameraID(1))->PaneCount, 2) << "one item shared by both panes";
    EXPECT_EQ(display->GetShownCameras(), (std::vector<TGUID>{CameraID(2), CameraID(1)}))
        << "in pane order, once";
    // Onto an occupied pane: the two exchange.
    display->DragPaneCamera(200, 450, display.get(), 600, 150, false);
    EXPECT_EQ(Cameras(), (std::vector<int>{0, 1, 2, 1}));
    // Dropped outside any display: gone.
    display->DragPaneCamera(600, 150, nullptr, 0, 0, false);
    EXPECT_EQ(Cameras(), (std::vector<int>{0, 0, 2, 1}));
    // Camera 1 was dropped from pane 1 only and is still in pane 3, so its item stays beside that
    // of camera 2.
    EXPECT_EQ(display->CameraItems.size(), 2u);
}

TEST_F(DisplayTest, SeveralDroppedCamerasFillFromTheTargetWrapAndStop) {
    Load(*Grid(2, 2));
    std::vector<std::unique_ptr<TQZDisplayCameraItem>> dragged;
    std::vector<TQZDisplayCameraItem*> raw;
    for (int n = 1; n <= 5; ++n) {
        // The items stay owned by the vector here, and DropCameras gets bare pointers to them. The
        // vector must therefore live until the call is over.
        dragged.push_back(std::make_unique<TQZDisplayCameraItem>(cameras[n], nullptr));
        raw.push_back(dragged.back().get());
    }
    // Starting at pane 2, cameras 1 and 2 take panes 2 and 3, then the filling wraps and cameras 3
    // and 4 take panes 0 and 1.
    display->DropCameras(2, raw);
    EXPECT_EQ(Cameras(), (std::vector<int>{3, 4, 1, 2}))
        << "the fifth camera finds the target again and stops";
}

TEST_F(DisplayTest, TreeDragsHighlightTheReceivingPanesAndDropTheirCameras) {
    // DisplayDragObject is shared by the whole program, so it is made for this test and released
    // again at its end.
    InitDragObjects();
    Load(*Grid(2, 2));
    TQZDragCameraItems items;
    for (int n : {1, 2})
        items.push_back(std::make_unique<TQZDisplayCameraItem>(cameras[n], nullptr));
    // The items are moved into the drag object, which owns them until a drop takes them.
    DisplayDragObject->SetCameras(nullptr, std::move(items), nullptr, nullptr, dmLive, QImage(), true);
    EXPECT_TRUE(display->DragOver(*DisplayDragObject, QPoint(600, 450)));
    std::vector<bool> lit;
    for (int i = 0; i < 4; ++i)
        lit.push_back(display->PaneByIndex(i)->DropHighlight);
    EXPECT_EQ(lit, (std::vector<bool>{true, false, false, true})) << "pane 3, then wrapping to pane 0";
    // A refused position also clears the highlight left by the accepted one before it.
    EXPECT_FALSE(display->DragOver(*DisplayDragObject, QPoint(900, 900))) << "outside every pane";
    EXPECT_FALSE(display->PaneByIndex(3)->DropHighlight);
    // The drop works from its own position and does not need the highlight, which the move outside
    // has just cleared. Camera 1 goes to pane 3 and camera 2 wraps to pane 0.
    EXPECT_TRUE(display->DragDrop(*DisplayDragObject, QPoint(600, 450)));
    EXPECT_EQ(Cameras(), (std::vector<int>{2, 0, 0, 1}));
    EXPECT_TRUE(DisplayDragObject->CameraItems.empty()) << "the dragged items are freed";
    DoneDragObjects();
}

// A map, and a view that records what it was asked to show; the node is only passed along.
class DropMap : public IQZMap {
  public:
    TGUID GetID() override { return {0x3A9, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}}; }
    IQZMapNodePtr GetRootNode() override { return nullptr; }
};

// Keeps the last map and node it was shown and draws nothing, so the test can compare them with
// what was dragged.
class DropMapView : public IQZMapRenderer {
  public:
    void ShowNode(const IQZMapPtr& m, const IQZMapNodePtr& n) override {
        map = m;
        node = n;
    }
    void SetRect(const TQZFloatRect&) override {}
    void Render() override {}
    IQZMapPtr GetCurrentMap() override { return map; }
    IQZMapNodePtr GetCurrentNode() override { return node; }
    IQZMapPtr map;
    IQZMapNodePtr node;
};

TEST_F(DisplayTest, AMapNodeDraggedFromTheTreeOpensTheMapInThePaneUnderTheCursor) {
    std::vector<std::shared_ptr<DropMapView>> views;
    TQZTestInstalls installs;
    // The map services are swapped for this test only, with the ones in force noted first.
    installs.Keep(&PaneMapServices, &SetPaneMapServices);
    SetPaneMapServices({nullptr,
                        [&](TQZScreenPanel*, TQZDirectX*, const TQZFloatRect&, std::function<void()>) {
                            // The test keeps a shared hold on each view the pane asks for, so it
                            // can count them and look into them after the drop.
                            views.push_back(std::make_shared<DropMapView>());
                            return views.back();
                        },
                        [](const IQZMapRendererPtr&) {}});
    InitDragObjects();
    Load(*Grid(2, 2, {1, 2, 3, 4}));
    auto map = std::make_shared<DropMap>();
    // Any node object will do: the pane hands it to the view untouched.
    auto nodeOwner = std::make_shared<int>(0);
    // Shares ownership with the integer but points to it as if it were a node. Such a pointer may
    // only be passed on and compared, never dereferenced.
    IQZMapNodePtr node(nodeOwner, reinterpret_cast<IQZMapNode*>(nodeOwner.get()));

    EXPECT_FALSE(display->DragOver(*MapDragObject, QPoint(600, 450))) << "no map in the drag";
    EXPECT_FALSE(display->DragDrop(*MapDragObject, QPoint(600, 450)));
    MapDragObject->Map = map;
    MapDragObject->Node = node;
    EXPECT_TRUE(display->DragOver(*MapDragObject, QPoint(600, 450)));
    std::vector<bool> lit;
    for (int i = 0; i < 4; ++i)
        lit.push_back(display->PaneByIndex(i)->DropHighlight);
    EXPECT_EQ(lit, (std::vector<bool>{false, false, false, true})) << "only the pane under the cursor";
    EXPECT_FALSE(display->DragOver(*MapDragObject, QPoint(900, 900))) << "outside every pane";
    EXPECT_FALSE(display->DragDrop(*MapDragObject, QPoint(900, 900)));
    // Neither the refused drops nor the accepted drag over pane 3 made a view; that happens only
    // on a successful drop.
    EXPECT_TRUE(views.empty());

    EXPECT_TRUE(display->DragDrop(*MapDragObject, QPoint(600, 450)));
    EXPECT_FALSE(display->PaneByIndex(3)->DropHighlight);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]->map, map);
    EXPECT_EQ(views[0]->node, node);
    EXPECT_TRUE(display->PaneByIndex(3)->IsMap());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(display->PaneByIndex(i)->IsMap()) << i;
    // The camera the map replaced is released with its stream; the others stay.
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 2, 3, 0}));
    std::vector<TGUID> held;
    for (const auto& item : display->CameraItems)
        held.push_back(item->GetCameraID());
    EXPECT_EQ(held.size(), 3u);
    EXPECT_EQ(std::count(held.begin(), held.end(), cameras[4]->GetCameraID()), 0)
        << "the replaced camera still streams with no pane showing it";
    DoneDragObjects();
}

TEST_F(DisplayTest, FullSpotAndBackKeepsEveryPaneRecordAndTheOverlays) {
    auto layout = Grid(2, 2, {1, 2, 3}, {3});
    layout->CurrentSpot = 0;
    Load(*layout);
    // These settings are changed after loading, so they exist only in the panes. To survive the
    // way to full spot and back, they must be stored from the panes and not taken from the layout
    // that was loaded.
    display->PaneByIndex(1)->PanelControl.ShowFPS = true;
    display->PaneByIndex(2)->OSDControl.ShowMotionStatus = false;
    display->PaneByIndex(1)->SetDetectorEnabled(kDetector, true, true);
    // DoubleClick acts on the current pane and takes no position, so the pane has to be chosen
    // first.
    display->CurrentPane = 1;
    display->PaneByIndex(1)->LayoutItem->SpotEnabled = true; // a spot-enabled pane goes to full spot
    display->DoubleClick();
    EXPECT_TRUE(display->FullSpot);
    ASSERT_EQ(display->GetPaneCount(), 1);
    EXPECT_EQ(Cameras(), (std::vector<int>{2}));
    EXPECT_TRUE(display->PaneByIndex(0)->PanelControl.ShowFPS) << "the pane's settings came along";
    EXPECT_EQ(display->SavedCurrentSpot, 0) << "the current spot of the layout shown before";

    // Full spot has a single pane, number 0, and a double-click on it leads back. The cameras
    // enter on timers again, hence the wait before the checks.
    display->CurrentPane = 0;
    display->DoubleClick();
    timers->Advance(10000);
    EXPECT_FALSE(display->FullSpot);
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_TRUE(display->PaneByIndex(1)->PanelControl.ShowFPS);
    EXPECT_FALSE(display->PaneByIndex(2)->OSDControl.ShowMotionStatus);
    EXPECT_TRUE(display->PaneByIndex(1)->DetectorsControl.IsEnabled(kDetector));
    EXPECT_EQ(display->Layout->CurrentSpot, 0);
    EXPECT_TRUE(display->PaneByIndex(1)->Selected) << "the source pane is selected again";
}

// Pane services of a display manager whose playback is the recording double (the manager passes these
// calls on to its playback as they stand).
class PlaybackServices : public FakeServices {
  public:
    uint8_t GetPlaybackState() override { return playback->GetState(); }
    void StopPlayback() override { playback->Stop(); }
    void PlayPlayback(uint8_t state) override { playback->Play(state); }
    // Goes to the time the player already has, which is what puts "GotoTime 7000" into the
    // journal.
    void RelocatePlayback() override { playback->GotoTime(playback->GetTime()); }
    std::shared_ptr<dmtest::TRecordingPlayback> playback = std::make_shared<dmtest::TRecordingPlayback>();
};

TEST_F(DisplayTest, FullSpotAndBackOnAPlaybackDisplayPausesThePlayerAndRestoresItsState) {
    auto playbackServices = std::make_shared<PlaybackServices>();
    TQZTestInstalls installs;
    installs.Keep(&PaneServices, &SetPaneServices);
    SetPaneServices(playbackServices);
    std::vector<std::string>& calls = playbackServices->playback->Calls;
    display->SetDisplayMode(dmPlayback);
    Load(*Grid(2, 2, {1, 2, 3}));
    playbackServices->playback->State = 1; // playing backward
    playbackServices->playback->Time = 7000;
    // Drops whatever setting the mode and loading the layout asked of the player, so only the
    // double-click's calls are compared.
    calls.clear();
    display->CurrentPane = 1;
    display->DoubleClick();
    ASSERT_TRUE(display->FullSpot);
    EXPECT_EQ(Cameras(), (std::vector<int>{2}));
    EXPECT_EQ(calls, (std::vector<std::string>{"Stop", "GotoTime 7000", "Play 1"}))
        << "stopped while the panes are rebuilt, relocated, then backward again";

    // Back: the player stands still until the layout's pane records are in, then plays forward again.
    playbackServices->playback->State = 0;
    calls.clear();
    display->CurrentPane = 0;
    display->DoubleClick();
    // Going back takes several timer steps, so at this point the player has only been stopped. The
    // matching "Play 0" comes once the pane records are in.
    EXPECT_EQ(calls, (std::vector<std::string>{"Stop"}));
    timers->Advance(10000);
    EXPECT_FALSE(display->FullSpot);
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(calls, (std::vector<std::string>{"Stop", "Play 0"}));

    // A newer layout that drops the way back still lets the player go on.
    display->CurrentPane = 2;
    display->DoubleClick();
    ASSERT_TRUE(display->FullSpot);
    calls.clear();
    display->CurrentPane = 0;
    display->DoubleClick();
    // The new layout arrives while the return from full spot is still pending. The player must
    // still get exactly one "Play 0" for its one "Stop", or it would stay still.
    Load(*Grid(1, 2, {4, 5}));
    EXPECT_EQ(calls, (std::vector<std::string>{"Stop", "Play 0"}));
    EXPECT_EQ(Cameras(), (std::vector<int>{4, 5}));

    // A live display leaves the player alone.
    display->SetDisplayMode(dmLive);
    Load(*Grid(2, 2, {1, 2}));
    calls.clear();
    display->CurrentPane = 0;
    display->DoubleClick();
    EXPECT_TRUE(display->FullSpot);
    EXPECT_TRUE(calls.empty());
}

TEST_F(DisplayTest, DoubleClicksExchangeAPaneWithTheLayoutsSpotAndBack) {
    auto layout = Grid(2, 2, {1, 2, 0, 3}, {3});
    // Only the layout's spot is spot-enabled. Pane 0 is not, so a double-click on it exchanges
    // cameras with the spot instead of going to full spot.
    layout->GetItem(3)->SpotEnabled = true;
    Load(*layout);
    display->CurrentPane = 0;
    display->DoubleClick();
    EXPECT_EQ(Cameras(), (std::vector<int>{3, 2, 0, 1}))
        << "the pane's camera in the spot, the spot's in the pane";
    EXPECT_EQ(display->Layout->GetItem(0)->SpotShow, 0);
    // The spot remembers the pane its camera came from, and that is how the second double-click
    // finds the way back.
    EXPECT_EQ(display->Layout->GetItem(3)->SpotPrevPanelIndex, 0);
    EXPECT_TRUE(display->IgnoreNextMouseDown);
    display->DoubleClick();
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 2, 0, 3})) << "and back";
    EXPECT_EQ(display->Layout->GetItem(0)->SpotShow, -1);
    EXPECT_EQ(display->Layout->GetItem(3)->SpotPrevPanelIndex, -1);

    // Into an empty spot the camera moves with its settings.
    display->PaneByIndex(3)->PanelControl.ShowFPS = false;
    // Dragged out of the display, camera 3 leaves the spot empty for the next step.
    display->DragPaneCamera(600, 450, nullptr, 0, 0, false);
    display->PaneByIndex(1)->PanelControl.ShowFPS = true;
    display->CurrentPane = 1;
    display->DoubleClick();
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 0, 0, 2}));
    EXPECT_TRUE(display->PaneByIndex(3)->PanelControl.ShowFPS);
}

TEST_F(DisplayTest, CtrlShowsTheMagnifierAndAsksFullSizeForThatCamera) {
    Load(*Grid(2, 2, {1, 2}));
    Image(1);
    // Only the notices that the magnifier causes are of interest, not those from loading the
    // layout.
    services->notices.clear();
    // 17 is the Ctrl key's virtual key code, and the point lies in pane 0, which shows camera 1.
    display->KeyDown(17, 200, 150);
    EXPECT_TRUE(display->MagnifierActive);
    ASSERT_FALSE(services->notices.empty());
    EXPECT_EQ(services->notices.back(),
              (Notice{CameraID(1), true, kQZFullPictureSize, cnAddPictureSize, dmLive}));
    display->KeyDown(87, 200, 150); // "W"
    display->KeyDown(83, 200, 150); // "S"
    EXPECT_TRUE(display->MagnifierActive);
    // Letting go takes back the same full size for the same camera, so each size added for the
    // magnifier is removed again.
    display->KeyUp(17);
    EXPECT_FALSE(display->MagnifierActive);
    EXPECT_EQ(services->notices.back(),
              (Notice{CameraID(1), true, kQZFullPictureSize, cnRemovePictureSize, dmLive}));
    // Over an empty pane nothing comes on.
    display->KeyDown(17, 600, 450);
    EXPECT_FALSE(display->MagnifierActive);
}

TEST_F(DisplayTest, AFailedDeviceResetEndsTheProgramAsAFailure) {
    bool ended = false;
    // Replaces the program's shutdown with a flag, so the test can go on and check that it was
    // asked for.
    display->SetShutdownProc([&] { ended = true; });
    // The device reports that it can be reset, and the reset itself is made to fail; Paint is what
    // runs into both.
    dx->GetDevice()->SetLostStateForTest(qzgl::D3DERR_DEVICENOTRESET);
    dx->GetDevice()->SetResetResultForTest(qzgl::D3DERR_INVALIDCALL);
    display->Paint();
    // The faked states are taken back before TearDown works with the device.
    dx->GetDevice()->SetLostStateForTest(0);
    dx->GetDevice()->SetResetResultForTest(0);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Resetting DirectX failed. Now application is shutting down.");
    EXPECT_TRUE(ended);
}

// ---------------------------------------------------------------------------------------------------------
// Layout application

class DisplayLayoutsTest : public DisplayTest {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        // A skip in the base fixture only returns from its own SetUp, so without this check the
        // code below would run without cameras or a display.
        if (IsSkipped()) return;
        quad = Grid(2, 2);
        quad->ID = {0x1A000001, 0, 0, {}};
        wide = Grid(3, 1);
        wide->ID = {0x1A000002, 0, 0, {}};
        // Two sites: the first has cameras 1, 9 (disabled) and 2, the second only camera 3. The
        // order matters, because empty layouts are filled in it.
        sites = {{cameras[1], cameras[9], cameras[2]}, {cameras[3]}};
        layouts = std::make_unique<TQZDisplayLayouts>(
            [this] { return sites; },
            [this](const TGUID& id) {
                // Hands out bare pointers to layouts the fixture owns; an unknown GUID gives null.
                return id == quad->ID ? quad.get() : id == wide->ID ? wide.get() : nullptr;
            });
    }
    std::unique_ptr<TQZLayout> quad, wide;
    TQZRegistryCameras sites;
    std::unique_ptr<TQZDisplayLayouts> layouts;
    TQZModifiedLayouts modified;
};

TEST_F(DisplayLayoutsTest, AnEmptyCatalogueLayoutIsFilledWithTheRegistrysCameras) {
    layouts->DoSetLayout(*display, modified, quad->ID, false, false);
    timers->Advance(10000);
    // Three usable cameras for four panes, so the last pane stays empty and no camera is repeated.
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 2, 3, 0})) << "site by site, the disabled camera skipped";
    display->SetDisplayMode(dmPlayback);
    layouts->DoSetLayout(*display, modified, quad->ID, false, false);
    timers->Advance(10000);
    EXPECT_EQ(Cameras(), (std::vector<int>{1, 9, 2, 3})) << "playback shows disabled cameras";
    display->SetDisplayMode(dmLive);
    // With the empty flag the registry is not used, although its sites still have cameras.
    layouts->DoSetLayout(*display, modified, quad->ID, true, false);
    EXPECT_EQ(Cameras(), (std::vector<int>{0, 0, 0, 0})) << "empty: no cameras";
    sites.clear();
    layouts->DoSetLayout(*display, modified, quad->ID, false, false);
    timers->Advance(10000);
    EXPECT_EQ(Cameras(), (std::vector<int>{0, 0, 0, 0})) << "no connected site: nothing to fill with";
}

TEST_F(DisplayLayoutsTest, AModifiedLayoutComesBackWithItsCamerasAndPaneSettings) {
    layouts->DoSetLayout(*display, modified, quad->ID, false, false);
    timers->Advance(10000);
    // Makes the display differ from what a fresh fill of the catalogue layout would give, {1, 2,
    // 3, 0}, so its return can be told apart from a new fill.
    display->DragPaneCamera(200, 150, display.get(), 600, 450, false); // camera 1 to pane 3
    display->PaneByIndex(3)->PanelControl.ShowFPS = true;
    // With the last argument true, the layout being left is kept in the modified list together
    // with its cameras and pane settings.
    layouts->DoSetLayout(*display, modified, wide->ID, false, true);
    timers->Advance(10000);
    EXPECT_EQ(display->GetPaneCount(), 3);
    ASSERT_EQ(modified.size(), 1u) << "the quad layout as the operator left it";
    layouts->DoSetLayout(*display, modified, quad->ID, false, true);
    timers->Advance(10000);
    EXPECT_EQ(Cameras(), (std::vector<int>{0, 2, 3, 1}));
    EXPECT_TRUE(display->PaneByIndex(3)->PanelControl.ShowFPS);
    // Going back to the quad layout stored the wide one in turn, so both are in the list now.
    EXPECT_EQ(modified.size(), 2u);

    // A stored camera the registry no longer knows leaves its pane empty.
    sites = {{cameras[2], cameras[3]}};
    layouts->DoSetLayout(*display, modified, wide->ID, false, true);
    timers->Advance(10000);
    layouts->DoSetLayout(*display, modified, quad->ID, false, true);
    timers->Advance(10000);
    // Camera 1 was stored for pane 3 but is no longer in the registry. The other panes keep their
    // cameras, and the gap is not filled with another one.
    EXPECT_EQ(Cameras(), (std::vector<int>{0, 2, 3, 0}));
}

} // namespace

} // namespace QZDisplay_test
