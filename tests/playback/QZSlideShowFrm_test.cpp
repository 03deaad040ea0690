// The slide-show page: entering and leaving with the cameras the displays show, the playback time it takes
// and gives back, the status text, the rows across a reconnection, the double click back to playback through
// the panel's own events, and cameras and rows dragged over the panel. The page's links are test doubles;
// without an X server the page runs offscreen and without a device. Under Xvfb two more tests draw the
// empty panel and the page with rows (PNGs beside the output).
#include "playback/QZSlideShowFrm.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "tests/platform/gl/GLTestApp.h"
#include "tests/playback/SlideShowTestSupport.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"

namespace QZSlideShowFrm_test {
using namespace slideshowtest;

namespace {

constexpr TUTCTime kEnterTime = 13'400'000'000'000LL;
constexpr int kWidth = 1000, kHeight = 600;

// A QApplication on the X server when there is one (the drawing tests need it), else offscreen.
void EnsureApp() {
    if (QCoreApplication::instance()) return;
    if (std::getenv("DISPLAY")) {
        EnsureGLTestApp();
        return;
    }
    static int argc = 1;
    static char name[] = "slideshowframe";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

// The main window, display manager, playback manager and registry as the page sees them.
struct FakeLinks {
    std::vector<std::string> Statuses;
    int Stops = 0;
    TUTCTime PlaybackTime = kEnterTime;
    std::vector<TUTCTime> Gotos;
    std::vector<std::pair<uint32_t, bool>> MarkCalls; // camera D1, in use
    bool Connected = true;
    std::vector<TGUID> Shown;
    std::set<uint32_t> Unknown; // cameras the registry does not know
    std::function<void()> OnEnd;
    TQZDirectX* Device = nullptr;
    TQZSlideShowPlaybackManagerMaker PlaybackManager; // the page's private manager, unless the host has one

    TQZSlideShowFrameLinks Make(FakeHost& host) {
        TQZSlideShowFrameLinks links;
        links.StopPlayback = [this] { ++Stops; };
        links.PlaybackTime = [this] { return PlaybackTime; };
        links.PlaybackGotoTime = [this](TUTCTime time) { Gotos.push_back(time); };
        links.SetStatusText = [this](const std::string& text) { Statuses.push_back(text); };
        links.MarkCameraInUse = [this](const TGUID& camera, bool inUse) {
            MarkCalls.emplace_back(camera.D1, inUse);
        };
        links.IsConnected = [this] { return Connected; };
        links.ShownCameras = [this] { return Shown; };
        links.EndSlideShow = [this] {
            if (OnEnd) OnEnd();
        };
        links.FindCamera = [this](const TGUID& camera, TGUID& site, std::string& name) {
            if (Unknown.count(camera.D1)) return false;
            site = Guid(1);
            name = "Camera " + std::to_string(camera.D1);
            return true;
        };
        links.Device = [this] { return Device; };
        links.CreatePlaybackManager = PlaybackManager;
        // The show's timers, registry and private manager are the test's; the page's own links stay.
        links.SlideShowHost = [&host](TQZSlideShowHost& pageHost) {
            host.Timers.clear();
            TQZSlideShowHost made = host.Make();
            made.MarkCameraInUse = pageHost.MarkCameraInUse;
            made.ReturnToPlayback = pageHost.ReturnToPlayback;
            made.BeginDrag = pageHost.BeginDrag;
            made.WheelAllowed = [] { return true; };
            if (!made.CreatePlaybackManager) made.CreatePlaybackManager = pageHost.CreatePlaybackManager;
            pageHost = std::move(made);
        };
        return links;
    }
    // The last mark of every camera.
    std::map<uint32_t, bool> Marks() const {
        std::map<uint32_t, bool> marks;
        for (const auto& [camera, inUse] : MarkCalls)
            marks[camera] = inUse;
        return marks;
    }
};

std::vector<TGUID> Cameras(std::initializer_list<uint32_t> numbers) {
    std::vector<TGUID> cameras;
    for (uint32_t n : numbers)
        cameras.push_back(Guid(n));
    return cameras;
}

std::vector<uint32_t> RowCameras(const TQZSlideShow& show) {
    std::vector<uint32_t> cameras;
    for (int32_t i = 0; i < show.ChannelCount(); ++i)
        cameras.push_back(show.GetChannel(i)->GetCameraID().D1);
    return cameras;
}

class SlideShowFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureApp();
        for (uint32_t n = 1; n <= 9; ++n)
            host.Cameras[n] = "Camera " + std::to_string(n);
    }
    void TearDown() override {
        page.reset();
        delete widget;
    }
    // The page with its panel kWidth x kHeight.
    void Make() {
        page = std::make_unique<TQZSlideShowFrame>(links.Make(host));
        widget = page->CreateWidget(nullptr);
        widget->resize(kWidth, kHeight);
        widget->layout()->activate();
        ASSERT_EQ(page->Panel()->size(), QSize(kWidth, kHeight));
    }
    void Send(QEvent::Type type, QPointF point, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, point, page->Panel()->mapToGlobal(point), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(page->Panel(), &event);
    }

    FakeHost host;
    FakeLinks links;
    std::unique_ptr<TQZSlideShowFrame> page;
    QWidget* widget = nullptr;
};

TEST_F(SlideShowFrameTest, ThePageIsTheFramesPanelOverTheWholeClientArea) {
    Make();
    EXPECT_EQ(widget->objectName(), "QZSlideShowFrame");
    EXPECT_EQ(page->Panel()->objectName(), "SlideShowScreenPanel");
    EXPECT_EQ(page->Panel()->parentWidget(), widget);
    EXPECT_EQ(page->CreateWidget(nullptr), widget) << "made once";
    EXPECT_EQ(page->SlideShow(), nullptr);
    EXPECT_EQ(page->SaveChannels(), nullptr);
    page->LoadChannels(CreateQZData()); // nothing to load into
}

TEST_F(SlideShowFrameTest, TheSlideShowsPrivateManagerIsMadeByThePagesOwnLink) {
    const auto own = std::make_shared<TQZClientPlaybackManagerBase>(100, 3);
    int made = 0;
    links.PlaybackManager = [&]() -> std::shared_ptr<IQZClientPlaybackManagerBase> {
        ++made;
        return own;
    };
    Make();
    page->Enter(false);
    ASSERT_NE(page->SlideShow(), nullptr);
    EXPECT_EQ(page->SlideShow()->PlaybackManager(), own);
    EXPECT_EQ(made, 1);
    page->Leave();
}

TEST_F(SlideShowFrameTest, EnteringMakesTheFirstFourKnownShownCamerasRowsUnmarksAllAndLeavingMarksAllAgain) {
    Make();
    // Six cameras on the displays; the registry does not know the second, so the fifth known one is refused.
    links.Shown = Cameras({1, 2, 3, 4, 5, 6});
    links.Unknown = {2};
    page->Enter(true);
    TQZSlideShow* show = page->SlideShow();
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(links.Stops, 1);
    EXPECT_EQ(links.Statuses, std::vector<std::string>{"SlideShow"});
    EXPECT_EQ(RowCameras(*show), (std::vector<uint32_t>{1, 3, 4, 5}));
    EXPECT_EQ(show->GetChannel(1)->GetName(), "Camera 3");
    // The playback time is the slide show's centre.
    EXPECT_EQ(show->GetCentreTime(), kEnterTime);
    // Every shown camera was unmarked by the page; the rows mark their own cameras.
    for (uint32_t n = 1; n <= 6; ++n)
        EXPECT_NE(std::find(links.MarkCalls.begin(), links.MarkCalls.end(), std::make_pair(n, false)),
                  links.MarkCalls.end())
            << n;
    EXPECT_EQ(links.Marks(),
              (std::map<uint32_t, bool>{{1, true}, {2, false}, {3, true}, {4, true}, {5, true}, {6, false}}));

    page->Leave();
    EXPECT_EQ(page->SlideShow(), nullptr);
    EXPECT_EQ(links.Statuses, (std::vector<std::string>{"SlideShow", ""}));
    // The rows unmarked their cameras as they went; every shown camera is in use again afterwards.
    EXPECT_EQ(links.Marks(),
              (std::map<uint32_t, bool>{{1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {6, true}}));
    EXPECT_EQ(links.Gotos, std::vector<TUTCTime>{kEnterTime});

    // Leaving again only clears the status.
    page->Leave();
    EXPECT_EQ(links.Statuses.back(), "");
    EXPECT_EQ(links.Gotos.size(), 1u);
}

TEST_F(SlideShowFrameTest, LeavingGoesOnAtTheSlideShowsCentreNotAtTheTimeOfEntering) {
    Make();
    links.Shown = Cameras({1});
    page->Enter(true);
    TQZSlideShow* show = page->SlideShow();
    ASSERT_NE(show, nullptr);
    // The operator drags the background 300 pixels to the left: the window moves later.
    Send(QEvent::MouseButtonPress, QPointF(600, 200), Qt::LeftButton, Qt::LeftButton);
    Send(QEvent::MouseMove, QPointF(300, 200), Qt::NoButton, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, QPointF(300, 200), Qt::LeftButton, Qt::NoButton);
    const TUTCTime centre = show->GetCentreTime();
    ASSERT_GT(centre, kEnterTime + 60'000);
    page->Leave();
    EXPECT_EQ(links.Gotos, std::vector<TUTCTime>{centre});
}

TEST_F(SlideShowFrameTest, EnteringWhileDisconnectedOnlyStopsPlaybackAndSetsTheStatus) {
    Make();
    links.Connected = false;
    links.Shown = Cameras({1, 2});
    page->Enter(true);
    EXPECT_EQ(page->SlideShow(), nullptr);
    EXPECT_EQ(links.Stops, 1);
    EXPECT_EQ(links.Statuses, std::vector<std::string>{"SlideShow"});
    EXPECT_TRUE(links.MarkCalls.empty());
    page->Leave();
    EXPECT_EQ(links.Statuses, (std::vector<std::string>{"SlideShow", ""}));
    EXPECT_TRUE(links.MarkCalls.empty());
    EXPECT_TRUE(links.Gotos.empty());
}

TEST_F(SlideShowFrameTest, TheRowsSurviveAReconnectionThroughSaveAndLoad) {
    Make();
    links.Shown = Cameras({3, 1, 2});
    page->Enter(true);
    ASSERT_NE(page->SlideShow(), nullptr);
    // As the main window does on a disconnect while the slide show is shown ...
    const IQZDataPtr saved = page->SaveChannels();
    ASSERT_NE(saved, nullptr);
    page->Leave();
    links.Connected = false;
    EXPECT_EQ(page->SaveChannels(), nullptr);
    // ... and after reconnecting: the displays show nothing yet, the page is entered without cameras and
    // gets the saved rows.
    links.Connected = true;
    links.Shown.clear();
    page->Enter(false);
    ASSERT_NE(page->SlideShow(), nullptr);
    EXPECT_EQ(page->SlideShow()->ChannelCount(), 0);
    page->LoadChannels(saved);
    EXPECT_EQ(RowCameras(*page->SlideShow()), (std::vector<uint32_t>{3, 1, 2}));
}

TEST_F(SlideShowFrameTest, ADoubleClickOnAStillLeavesThePageAfterThePanelsHandlerAndPlaysAtTheStillsTime) {
    Make();
    links.Shown = Cameras({1});
    // The display manager ends the slide show: the main window leaves the page, which frees it.
    links.OnEnd = [this] { page->Leave(); };
    page->Enter(true);
    TQZSlideShow* show = page->SlideShow();
    ASSERT_NE(show, nullptr);
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(show->GetChannel(0));
    auto still = row->GetFrame(3);
    TQZPlaybackVideoFrame record;
    record.Frame = GreyFrame(still->GetTime() - 400, 120);
    still->SetImage(record, true);
    RunAnimations(host);
    const QPointF on(still->GetRect().CenterX, still->GetRect().CenterY);
    const TUTCTime pictureTime = still->GetTime() - 400;
    row.reset();
    still.reset();

    Send(QEvent::MouseMove, on, Qt::NoButton, Qt::NoButton);
    ASSERT_NE(show->HotStill(), nullptr);
    const TUTCTime centre = show->GetCentreTime();
    Send(QEvent::MouseButtonDblClick, on, Qt::LeftButton, Qt::LeftButton);
    // The show outlives its own handler.
    EXPECT_EQ(page->SlideShow(), show);
    EXPECT_TRUE(links.Gotos.empty());
    ASSERT_TRUE(qztest::WaitServing([&] { return links.Gotos.size() >= 2; }));
    EXPECT_EQ(page->SlideShow(), nullptr);
    // Leaving goes to the centre first; the still's picture time comes last and stays.
    EXPECT_EQ(links.Gotos, (std::vector<TUTCTime>{centre, pictureTime}));
}

// ---- drag and drop over the panel

// A camera of the camera tree as the drag carries it.
struct TreeItem : IQZDragCameraItem {
    explicit TreeItem(uint32_t camera) : ID(Guid(camera)) {}
    TGUID GetCameraID() const override { return ID; }
    std::string GetCameraName() const override { return "tree name"; }
    int32_t GetState() const override { return dcsImage; }
    bool IsPortrait() const override { return false; }
    QImage CopyPicture(TQZDirectX*, int width, int height) override {
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(Qt::darkGray);
        return picture;
    }
    TGUID ID;
};

class SlideShowFrameDragTest : public SlideShowFrameTest {
  protected:
    void SetUp() override {
        SlideShowFrameTest::SetUp();
        InitDragObjects();
    }
    void TearDown() override {
        SlideShowFrameTest::TearDown();
        DoneDragObjects();
    }
    // Qt's part of a drag over the panel: enter and move at pos, then a drop when asked; true when the
    // panel took the move (and the drop).
    bool Over(QDrag& drag, QPoint pos, bool drop) {
        QWidget* panel = page->Panel();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(pos, actions, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &enter);
        QDragMoveEvent move(pos, actions, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &move);
        if (!move.isAccepted()) return false;
        if (!drop) return true;
        QDropEvent dropped(QPointF(pos), actions, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &dropped);
        return dropped.isAccepted();
    }
    // Above the first row's title: the dragged row goes first.
    QPoint AboveRows() const {
        const TQZFloatRect band = page->SlideShow()->GetChannel(0)->GetBounds();
        return QPoint(int(band.CenterX), int(band.Top) - 20);
    }
};

TEST_F(SlideShowFrameDragTest, ACameraFromTheTreeDroppedOnThePanelBecomesARowAndAFifthIsRefused) {
    Make();
    links.Shown = Cameras({1, 2, 3});
    page->Enter(true);
    ASSERT_EQ(page->SlideShow()->ChannelCount(), 3);
    QWidget tree;
    int dropped = 0;
    TQZScopedDragExecProc scopedDragExecProc([&](QDrag& drag) {
        dropped += Over(drag, AboveRows(), true);
        return dropped ? Qt::CopyAction : Qt::IgnoreAction;
    });
    DisplayDragObject->SetCamera(&tree, std::make_unique<TreeItem>(7), QImage(), 0, nullptr, nullptr);
    EXPECT_TRUE(DisplayDragObject->BeginDrag(&tree));
    EXPECT_EQ(dropped, 1);
    // First, with the registry's name; the drag's item is done with.
    EXPECT_EQ(RowCameras(*page->SlideShow()), (std::vector<uint32_t>{7, 1, 2, 3}));
    EXPECT_EQ(page->SlideShow()->GetChannel(0)->GetName(), "Camera 7");
    EXPECT_TRUE(DisplayDragObject->CameraItems.empty());
    EXPECT_EQ(page->SlideShow()->DraggedChannel(), nullptr);

    // Four rows: the next camera is refused where it would drop.
    dropped = 0;
    DisplayDragObject->SetCamera(&tree, std::make_unique<TreeItem>(8), QImage(), 0, nullptr, nullptr);
    EXPECT_FALSE(DisplayDragObject->BeginDrag(&tree));
    EXPECT_EQ(RowCameras(*page->SlideShow()), (std::vector<uint32_t>{7, 1, 2, 3}));
}

TEST_F(SlideShowFrameDragTest,
       ARowDraggedByItsTitleIsGoneWhenDroppedElsewhereAndMovesWhenDroppedBetweenRows) {
    Make();
    links.Shown = Cameras({1, 2, 3});
    page->Enter(true);
    TQZSlideShow* show = page->SlideShow();
    ASSERT_NE(show, nullptr);
    const auto dragTitle = [&](int32_t index) {
        const TQZFloatRect title = show->GetChannel(index)->GetTitleRect();
        const QPointF on(title.Left + 5, title.CenterY);
        Send(QEvent::MouseMove, on, Qt::NoButton, Qt::NoButton);
        Send(QEvent::MouseButtonPress, on, Qt::LeftButton, Qt::LeftButton);
        // The first move starts the drag at once; it runs (and ends) inside the move's handler.
        Send(QEvent::MouseMove, on + QPointF(1, 0), Qt::NoButton, Qt::LeftButton);
        Send(QEvent::MouseButtonRelease, on + QPointF(1, 0), Qt::LeftButton, Qt::NoButton);
    };

    // Dropped on the panel below the last row: the first row moves to the end.
    int runs = 0;
    TQZScopedDragExecProc scopedDragExecProc([&](QDrag& drag) {
        ++runs;
        EXPECT_EQ(show->DraggedChannel()->GetCameraID(), Guid(1));
        EXPECT_EQ(show->ChannelCount(), 2);
        // Below the last row.
        const TQZFloatRect last = show->GetChannel(1)->GetBounds();
        EXPECT_LT(last.Bottom + 2, kHeight);
        return Over(drag, QPoint(int(last.CenterX), int(last.Bottom) + 2), true) ? Qt::CopyAction
                                                                                 : Qt::IgnoreAction;
    });
    dragTitle(0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(RowCameras(*show), (std::vector<uint32_t>{2, 3, 1}));
    EXPECT_EQ(show->DraggedChannel(), nullptr);

    // Dropped where nothing takes it: the row is gone with its camera, which is no longer in use.
    TQZScopedDragExecProc scopedIgnoringDragExecProc([&](QDrag&) { return Qt::IgnoreAction; });
    links.MarkCalls.clear();
    dragTitle(1);
    EXPECT_EQ(RowCameras(*show), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(show->DraggedChannel(), nullptr);
    EXPECT_EQ(links.Marks(), (std::map<uint32_t, bool>{{3, false}}));
}

// ---- drawn under Xvfb

class SlideShowFramePictureTest : public SlideShowFrameTest {
  protected:
    void SetUp() override {
        SlideShowFrameTest::SetUp();
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X server (run under xvfb-run -a)";
        ASSERT_TRUE(dx.Open("slideshowframe", kWidth, kHeight));
        dx->CreateStatusTextures(true);
        links.Device = dx.get();
    }
    void TearDown() override {
        SlideShowFrameTest::TearDown();
        dx.reset();
    }
    QImage ChainPicture(int chainId, const std::string& tag) {
        TQZDirectXSwapChain* chain = QZDirectXResources->GetSwapChain(chainId);
        EXPECT_TRUE(chain && chain->SwapChain);
        if (!chain || !chain->SwapChain) return {};
        QImage image =
            dx->GetDevice()->ReadSurface(chain->SwapChain->BackBuffer()).copy(0, 0, kWidth, kHeight);
        SaveTestPicture(image, tag);
        return image;
    }
    TQZTestDevice dx;
};

TEST_F(SlideShowFramePictureTest, DisconnectedThePanelShowsTheBackgroundColourAndLeavingPaintsItAgain) {
    Make();
    links.Connected = false;
    page->Enter(true);
    ASSERT_EQ(page->SlideShow(), nullptr);
    // The panel's paint handler.
    page->Panel()->OnPaint();
    ASSERT_EQ(page->EmptyPaintCount(), 1);
    const QImage empty = ChainPicture(page->EmptySwapChainId(), "disconnected");
    for (const QPoint& p : {QPoint(1, 1), QPoint(kWidth / 2, kHeight / 2), QPoint(kWidth - 2, kHeight - 2)})
        EXPECT_TRUE(PixelIs(empty, p.x(), p.y(), 0x222413)) << p.x() << "," << p.y();

    // Connected, the show paints the panel; leaving hands it back to the empty picture, painted once.
    links.Connected = true;
    links.Shown = Cameras({1});
    page->Enter(true);
    ASSERT_NE(page->SlideShow(), nullptr);
    page->Leave();
    EXPECT_EQ(page->EmptyPaintCount(), 2);
    page->Panel()->OnPaint();
    EXPECT_EQ(page->EmptyPaintCount(), 3);
}

TEST_F(SlideShowFramePictureTest, ThePageShowsTheFirstFourShownCamerasWithTheirRecordedPictures) {
    auto manager = std::make_shared<FakeManager>();
    host.ImageThread = true;
    host.Manager = manager;
    manager->Deliver = [](const TGUID& camera, TUTCTime time) -> std::optional<TQZPlaybackVideoFrame> {
        TQZPlaybackVideoFrame record;
        record.Frame = GreyFrame(time - 5, uint8_t(40 + 40 * camera.D1));
        return record;
    };
    Make();
    links.Shown = Cameras({1, 2, 3, 4, 5});
    page->Enter(true);
    TQZSlideShow* show = page->SlideShow();
    ASSERT_NE(show, nullptr);
    ASSERT_EQ(RowCameras(*show), (std::vector<uint32_t>{1, 2, 3, 4}));
    const auto allShown = [show] {
        for (int32_t r = 0; r < show->ChannelCount(); ++r) {
            auto row = std::static_pointer_cast<TQZSlideShowChannel>(show->GetChannel(r));
            for (int32_t i = 0; i < row->GetFrameCount(); ++i)
                if (row->GetFrame(i)->GetState() != qzslideshow::fsShown &&
                    row->GetFrame(i)->GetState() != qzslideshow::fsRepeated)
                    return false;
        }
        return true;
    };
    ASSERT_TRUE(qztest::WaitServing(allShown));
    RunAnimations(host);
    // The preview of a still of the third row.
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(show->GetChannel(2));
    auto still = row->GetFrame(row->GetFrameCount() / 2);
    // (Straight to the show: the panel's own leave check would see the X server's cursor outside it.)
    show->MouseMove(QPointF(still->GetRect().CenterX, still->GetRect().CenterY), Qt::NoButton);
    RunAnimations(host);
    show->Render(true);
    const QImage image = ChainPicture(show->SwapChainId(), "rows");
    // Each row's stills show their camera's grey.
    for (int32_t r = 0; r < 4; ++r) {
        auto shown = std::static_pointer_cast<TQZSlideShowChannel>(show->GetChannel(r));
        const TQZFloatRect rect = shown->GetFrame(shown->GetFrameCount() / 2)->GetRect();
        const int grey = qGreen(image.pixel(int(rect.CenterX), int(rect.CenterY)));
        EXPECT_NEAR(grey, 40 + 40 * (r + 1), 16) << "row " << r;
    }
    // The preview shows the hovered still's picture.
    const TQZFloatRect preview = show->PreviewRect();
    EXPECT_EQ(show->PreviewStill(), still);
    EXPECT_NEAR(qGreen(image.pixel(int(preview.CenterX), int(preview.Top + preview.Height / 3))), 160, 16);
    still.reset();
    row.reset();
    page->Leave();
}

} // namespace

} // namespace QZSlideShowFrm_test
