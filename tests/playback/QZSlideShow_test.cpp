// The slide show without a device: its time axis and zoom, the ruler's zoom animation, the layout of the
// rows, the row list and its saving, the bandwidth link and the timers.
#include "playback/slideshow/QZSlideShow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <thread>

#include "tests/playback/SlideShowTestSupport.h"
#include "uikit/QZServerWaitLoop.h"
#include "uikit/QZWorkingForm.h"

namespace QZSlideShow_test {
using namespace slideshowtest;

namespace {

constexpr TUTCTime kStart = 13'400'000'000'000LL; // a day in 2025

// A tick count that moves on with every reading.
uint32_t g_tick = 1000;
uint32_t RunningTick() {
    return ++g_tick;
}

class SlideShowTest : public ::testing::Test {
  protected:
    std::unique_ptr<TQZSlideShow> Make(float width = 1000, float height = 600) {
        return std::make_unique<TQZSlideShow>(nullptr, kStart, TQZFloatRect::Create(0, 0, width, height),
                                              nullptr, host.Make());
    }
    FakeHost host;
};

TEST_F(SlideShowTest, AThousandPixelPanelSpansFortyThousandSecondsCentredOnTheStartTime) {
    auto show = Make();
    const TQZSlideShowTimeWindow& window = show->Window();
    EXPECT_FLOAT_EQ(window.Zoom, 1.0f);
    EXPECT_EQ(window.Duration(), 40'000'000);
    EXPECT_EQ(window.Start, kStart - 20'000'000);
    EXPECT_EQ(window.End, kStart + 20'000'000);
    EXPECT_EQ(show->GetCentreTime(), kStart);
    // Neighbouring stills are StillWidth + 10 pixels apart; the still's size comes with the first row.
    EXPECT_EQ(show->StillWidth(), 0);
    EXPECT_EQ(window.FrameStep, 400'000);
    show->AddChannel(Guid(1), Guid(1), false, false, -1, "A");
    EXPECT_GT(show->StillWidth(), 0);
    EXPECT_EQ(window.FrameStep, std::llround(40.0 * (show->StillWidth() + 10) * 1000));
    EXPECT_EQ(window.Margin, window.FrameStep);
    EXPECT_EQ(show->RulerWindow().Start, window.Start);
}

TEST_F(SlideShowTest, XToTimeAndTimeToXAgreeAcrossTheAxis) {
    auto show = Make();
    EXPECT_EQ(show->XToTime(20), show->Window().Start);
    EXPECT_EQ(show->XToTime(980), show->Window().End);
    for (float x : {20.0f, 21.5f, 250.0f, 500.0f, 733.25f, 980.0f}) {
        const TUTCTime t = show->XToTime(x);
        EXPECT_NEAR(show->TimeToX(t), x, 1e-3) << "x " << x;
    }
    EXPECT_NEAR(show->SpanToPixels(show->Window(), 3'600'000), 960.0 / 40'000 * 3'600, 1e-9);
}

TEST_F(SlideShowTest, PanningToTheLeftMovesTheWindowLater) {
    auto show = Make();
    const TUTCTime start = show->Window().Start;
    show->Window().Pan(100); // dragged 100 pixels to the left
    EXPECT_EQ(show->Window().Start, start + 4'000'000);
    EXPECT_EQ(show->Window().End - show->Window().Start, 40'000'000);
    show->Window().Pan(-250);
    EXPECT_EQ(show->Window().Start, start - 6'000'000);
}

TEST_F(SlideShowTest, ZoomStopsAtNinetyDaysOutAndFiveSecondsInKeepingTheCentre) {
    auto show = Make();
    TQZSlideShowTimeWindow& window = show->Window();
    int outs = 0;
    while (window.ZoomStep(true)) {
        ++outs;
        EXPECT_NEAR(double(window.Start + window.Duration() / 2), double(kStart), 1) << "out " << outs;
        ASSERT_LT(outs, 40);
    }
    // 40,000 s doubled while the window was at most 90 days: the last allowed step began at 5.12e9 ms.
    EXPECT_EQ(outs, 8);
    EXPECT_EQ(window.Duration(), 10'240'000'000LL);
    EXPECT_FALSE(window.ZoomStep(true));

    while (window.ZoomStep(false))
        ASSERT_GT(window.Zoom, 1e-6f);
    // Halved while the window was at least 5 s: the last allowed step began at 9,766 ms.
    EXPECT_EQ(window.Duration(), 4'883);
    EXPECT_NEAR(double(window.Start + window.Duration() / 2), double(kStart), 1);
    EXPECT_FALSE(window.ZoomStep(false));
    EXPECT_TRUE(window.ZoomStep(true));
}

TEST_F(SlideShowTest, TheRulerZoomAnimationTakesEighteenTwentyMillisecondStepsAndEndsExactlyAtTheTarget) {
    auto show = Make();
    TQZSlideShowTimeWindow& ruler = show->RulerWindow();
    ruler.StartZoomAnimation(2.0);
    std::vector<float> zooms;
    int steps = 0;
    bool done = false;
    while (!done && steps < 100) {
        done = ruler.AnimateZoom(20);
        ++steps;
        zooms.push_back(ruler.Zoom);
    }
    EXPECT_EQ(steps, 18); // ceil(350 / 20)
    EXPECT_EQ(ruler.Zoom, 2.0f);
    EXPECT_FALSE(ruler.Zooming);
    EXPECT_EQ(zooms.front(), 1.0f); // the first step shows the progress before it
    EXPECT_NEAR(zooms[9], 1.0 + 9 * 20 / 350.0, 1e-6);
    for (size_t i = 1; i < zooms.size(); ++i)
        EXPECT_GE(zooms[i], zooms[i - 1]);
    EXPECT_NEAR(double(ruler.Start + ruler.Duration() / 2), double(kStart), 1);
    // Once done it stays done.
    EXPECT_TRUE(ruler.AnimateZoom(20));
    EXPECT_EQ(ruler.Zoom, 2.0f);
}

TEST_F(SlideShowTest, RowsStackFromTheBottomAndTheBlockEndsTitleMinusGapAboveIt) {
    const float H = 600, g = H * 0.005f, b = (H - 7 * g) / 9;
    for (int rows = 1; rows <= 4; ++rows) {
        auto show = Make(1000, H);
        for (int i = 0; i < rows; ++i)
            ASSERT_TRUE(
                show->AddChannel(Guid(1), Guid(100 + i), false, false, -1, "cam " + std::to_string(i)));
        for (int i = 0; i < rows; ++i) {
            const TQZFloatRect r = show->GetChannel(i)->GetBounds();
            EXPECT_NEAR(r.Height, b, 1e-3) << rows << " rows, row " << i;
            EXPECT_FLOAT_EQ(r.Left, 20);
            EXPECT_FLOAT_EQ(r.Right, 980);
            if (i > 0) {
                EXPECT_NEAR(r.Top - show->GetChannel(i - 1)->GetBounds().Bottom, g + 12, 1e-3);
            }
        }
        // The last row's bottom lies 10 + TitleHeight - g above the panel's bottom, whatever the count.
        EXPECT_NEAR(H - show->GetChannel(rows - 1)->GetBounds().Bottom, 10 + 12 - g, 1e-3) << rows << " rows";
        EXPECT_NEAR(show->StillHeight(), b - 5, 1e-3);
        EXPECT_EQ(show->StillWidth(), float(std::nearbyint((b - 5) / 0.75)));
    }
}

TEST_F(SlideShowTest, AGapIndexLeavesItsPlaceEmptyAndAFifthRowIsRefused) {
    auto show = Make();
    auto a = show->AddChannel(Guid(1), Guid(1), false, false, -1, "A");
    auto b = show->AddChannel(Guid(1), Guid(2), false, false, -1, "B");
    auto c = show->AddChannel(Guid(1), Guid(3), false, false, 0, "C"); // inserted in front
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(show->GetChannel(0), c);
    EXPECT_EQ(show->GetChannel(1), a);
    EXPECT_EQ(show->GetChannel(2), b);
    EXPECT_EQ(show->GetChannel(3), nullptr);
    EXPECT_EQ(show->GetChannel(-1), nullptr);

    // Four places with the second left empty.
    TQZFloatRect gap;
    show->Layout(false, 1, &gap);
    EXPECT_GT(gap.Height, 0);
    EXPECT_LT(c->GetBounds().Bottom, gap.Top);
    EXPECT_LT(gap.Bottom, a->GetBounds().Top);
    EXPECT_NEAR(a->GetBounds().Top - gap.Bottom, show->Area().Height * 0.005f + 12, 1e-3);
    show->Layout(false, -1, &gap);
    EXPECT_EQ(gap.Height, 0);

    EXPECT_TRUE(show->AddChannel(Guid(1), Guid(4), false, false, -1, "D"));
    EXPECT_EQ(show->AddChannel(Guid(1), Guid(5), false, false, -1, "E"), nullptr);
    EXPECT_EQ(show->ChannelCount(), 4);
    // Hit tests: the band and the title of a row.
    const TQZFloatRect body = show->GetChannel(2)->GetBounds();
    EXPECT_EQ(show->ChannelAtPoint(QPointF(body.CenterX, body.CenterY)), 2);
    EXPECT_EQ(show->ChannelAtPoint(QPointF(body.CenterX, body.Top - 6)), 2);
    EXPECT_EQ(show->ChannelAtPoint(QPointF(5, body.CenterY)), -1);
    EXPECT_EQ(show->GetDropIndex(QPointF(500, 5)), 0);
    EXPECT_EQ(show->GetDropIndex(QPointF(500, 599)), 4);
    EXPECT_EQ(show->GetDropIndex(QPointF(500, body.CenterY)), 2);
}

TEST_F(SlideShowTest, ACameraShowsInOneRowOnly) {
    auto show = Make();
    EXPECT_TRUE(show->AddChannel(Guid(1), Guid(1), false, false, -1, "A"));
    EXPECT_EQ(show->AddChannel(Guid(1), Guid(1), false, false, -1, "A again"), nullptr);
    EXPECT_EQ(show->ChannelCount(), 1);
}

TEST_F(SlideShowTest, SavedRowsComeBackInTheirOrderAndUnknownCamerasAreSkipped) {
    host.Cameras = {{11, "Gate"}, {12, "Yard"}, {13, "Dock"}};
    IQZDataPtr saved;
    {
        auto show = Make();
        for (uint32_t id : {13u, 11u, 99u, 12u})
            show->AddChannel(Guid(5), Guid(id), false, false, -1, "x");
        saved = show->SaveChannels();
    }
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->GetQZDatas().size(), 4u);
    EXPECT_EQ(saved->GetQZDatas()[0]->GetAsGUID("CameraID"), Guid(13));
    EXPECT_EQ(saved->GetQZDatas()[0]->GetAsGUID("SiteID"), Guid(5));

    auto show = Make();
    const int32_t wakes = show->ImageThreadWakes();
    show->LoadChannels(saved);
    ASSERT_EQ(show->ChannelCount(), 3); // camera 99 is no longer known
    EXPECT_EQ(show->GetChannel(0)->GetCameraID(), Guid(13));
    EXPECT_EQ(show->GetChannel(0)->GetName(), "Dock");
    EXPECT_EQ(show->GetChannel(1)->GetCameraID(), Guid(11));
    EXPECT_EQ(show->GetChannel(2)->GetCameraID(), Guid(12));
    EXPECT_EQ(show->GetChannel(2)->GetSiteID(), Guid(5));
    EXPECT_TRUE(std::static_pointer_cast<TQZSlideShowChannel>(show->GetChannel(0))->ShowConnecting());
    EXPECT_GT(show->ImageThreadWakes(), wakes);
    // Only the first row shows the working window while it joins the manager.
    EXPECT_EQ(host.WorkingTexts, (std::vector<std::string>{"Connecting...", ""}));
    // Nothing saved: nothing loaded.
    auto other = Make();
    other->LoadChannels(nullptr);
    EXPECT_EQ(other->ChannelCount(), 0);
}

TEST_F(SlideShowTest, ThePlaybackBandwidthReachesThePrivateManagerAndConnectionErrorsStayHidden) {
    host.PlaybackBandwidth = 256;
    {
        auto show = Make();
        auto manager = show->PlaybackManager();
        ASSERT_TRUE(manager);
        EXPECT_FALSE(manager->GetShowConnectionErrors());
        EXPECT_EQ(manager->GetBandwidthLimitKB(), 256);
        ASSERT_EQ(host.BandwidthHandlers.size(), 1u);
        auto handler = host.BandwidthHandlers.begin()->second;
        handler(1, 64);
        EXPECT_EQ(manager->GetBandwidthLimitKB(), 64);
        handler(0, 999); // the monitoring bandwidth is not the slide show's
        EXPECT_EQ(manager->GetBandwidthLimitKB(), 64);
        handler(1, -1);
        EXPECT_EQ(manager->GetBandwidthLimitKB(), -1);
        ASSERT_EQ(host.EventHandlers.size(), 1u);
        EXPECT_TRUE(host.EventHandlers[0]->MouseWheel);
        EXPECT_FALSE(host.EventHandlers[0]->KeyDown);
    }
    // Both registrations go with the slide show.
    EXPECT_TRUE(host.BandwidthHandlers.empty());
    EXPECT_TRUE(host.EventHandlers.empty());
    EXPECT_EQ(host.RemovedEventHandlers, 1);
}

TEST_F(SlideShowTest, TheAnimationTimerRunsOnlyWhileSomethingMovesFadesOrZooms) {
    auto show = Make();
    FakeTimer* animation = host.AnimationTimer();
    FakeTimer* refresh = host.RefreshTimer();
    ASSERT_TRUE(animation && refresh);
    EXPECT_EQ(animation->Interval, 20);
    EXPECT_TRUE(refresh->Running);
    EXPECT_EQ(refresh->Interval, 1000);
    // SetArea at creation starts it once; with nothing to animate the first tick stops it.
    animation->Fire();
    EXPECT_FALSE(show->AnimationTimerRunning());

    // A fade of 10 steps.
    struct TFinishing : TQZSlideShowAnimator {
        TFinishing() : TQZSlideShowAnimator(&RunningTick) {}
        void AnimationFinished(bool isColor) override { finished.push_back(isColor); }
        std::vector<bool> finished;
    };
    auto fading = std::make_shared<TFinishing>();
    fading->StartColorAnimation(0xFF000000, 0xFFFFFFFF, 1.0, 0, 0);
    show->AddFadingElement(fading);
    show->AddFadingElement(fading); // once only
    EXPECT_TRUE(animation->Running);
    int ticks = 0;
    while (animation->Running && ticks < 100)
        animation->Fire(), ++ticks;
    EXPECT_EQ(ticks, 10);
    EXPECT_EQ(fading->finished, std::vector<bool>{true});

    // A move.
    auto moving = std::make_shared<TFinishing>();
    moving->StartMove(TQZFloatRect::Create(0, 0, 10, 10), TQZFloatRect::Create(100, 0, 110, 10), 1.0, 0, 0);
    show->AddMovingElement(moving);
    EXPECT_TRUE(show->IsMoving(moving));
    ticks = 0;
    while (animation->Running && ticks < 200)
        animation->Fire(), ++ticks;
    EXPECT_FALSE(show->IsMoving(moving));
    EXPECT_EQ(moving->finished, std::vector<bool>{false});

    // The ruler's zoom keeps it running for its 18 steps.
    show->RulerWindow().StartZoomAnimation(0.5);
    show->StartAnimationTimer();
    ticks = 0;
    while (animation->Running && ticks < 100)
        animation->Fire(), ++ticks;
    EXPECT_EQ(ticks, 18);
    EXPECT_EQ(show->RulerWindow().Zoom, 0.5f);

    // The refresh tick starts nothing while no row asked for anything.
    const int32_t wakes = show->ImageThreadWakes();
    refresh->Fire();
    EXPECT_FALSE(animation->Running);
    EXPECT_EQ(show->ImageThreadWakes(), wakes);
}

TEST_F(SlideShowTest, LineBatchesDropWhatIsBeyondTheirArrays) {
    auto show = Make();
    for (int i = 0; i < 400; ++i)
        show->AddLine(QPointF(i, 0), QPointF(i, 10), 0xFFFFFFFF, 0xFFFFFFFF);
    for (int i = 0; i < 200; ++i)
        show->AddLine(QPointF(i, 0), QPointF(i, 10), 0xFFFFFFFF, 0x80FFFFFF);
    // Vertices are taken while the count is at most 597 (opaque) or 297 (translucent).
    EXPECT_EQ(show->OpaqueLineCount(), 598u);
    EXPECT_EQ(show->TranslucentLineCount(), 298u);
    show->AddRectangle(TQZFloatRect::Create(0, 0, 5, 5), 0x10FFFFFF);
    EXPECT_EQ(show->TranslucentLineCount(), 298u);
    show->FlushLines();
    EXPECT_EQ(show->OpaqueLineCount(), 0u);
    EXPECT_EQ(show->TranslucentLineCount(), 0u);
    show->AddRectangle(TQZFloatRect::Create(0, 0, 5, 5), 0xFFFFFFFF);
    EXPECT_EQ(show->OpaqueLineCount(), 8u);
}

TEST_F(SlideShowTest, FutureStillsAskForNothingUntilTheRefreshAfterTheirTimeHasCome) {
    host.NowTime = kStart; // the middle of the window
    auto show = Make();
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(
        show->AddChannel(Guid(1), Guid(1), false, true, -1, "A"));
    ASSERT_GT(row->GetFrameCount(), 4);
    const int64_t step = show->Window().FrameStep;
    size_t past = 0;
    for (int32_t i = 0; i < row->GetFrameCount(); ++i) {
        auto still = row->GetFrame(i);
        if (i > 0) {
            EXPECT_EQ(still->GetTime() - row->GetFrame(i - 1)->GetTime(), step);
        }
        if (still->GetTime() < kStart) {
            ++past;
            EXPECT_EQ(still->GetState(), qzslideshow::fsRequested) << i;
            EXPECT_EQ(still->GetRequestedTime(), still->GetTime());
            EXPECT_FALSE(still->GetWasFuture());
        } else {
            EXPECT_EQ(still->GetState(), qzslideshow::fsNoPicture) << i;
            EXPECT_EQ(still->GetRequestedTime(), 0);
            EXPECT_TRUE(still->GetWasFuture());
        }
    }
    EXPECT_EQ(show->Requests().QueuedCount(), past);

    // Two frame steps later the next two stills' time has come: the refresh asks for them, starts the
    // animation timer and wakes the image thread; the ones still to come stay empty.
    host.NowTime = kStart + 2 * step + 1;
    while (host.AnimationTimer()->Running)
        host.AnimationTimer()->Fire();
    const int32_t wakes = show->ImageThreadWakes();
    host.RefreshTimer()->Fire();
    EXPECT_EQ(show->Requests().QueuedCount(), past + 2);
    EXPECT_TRUE(host.AnimationTimer()->Running);
    EXPECT_EQ(show->ImageThreadWakes(), wakes + 1);
    for (int32_t i = 0; i < row->GetFrameCount(); ++i) {
        auto still = row->GetFrame(i);
        const bool due = still->GetTime() < host.NowTime;
        EXPECT_EQ(still->GetState(), due ? qzslideshow::fsRequested : qzslideshow::fsNoPicture) << i;
    }
    // Every later refresh asks for the first still still to come at once (the latest picture there is),
    // and for nothing after it.
    host.AnimationTimer()->Stop();
    host.RefreshTimer()->Fire();
    EXPECT_EQ(show->Requests().QueuedCount(), past + 3);
    EXPECT_TRUE(host.AnimationTimer()->Running);
    int32_t firstFuture = -1;
    for (int32_t i = 0; i < row->GetFrameCount() && firstFuture < 0; ++i)
        if (row->GetFrame(i)->GetTime() > host.NowTime) firstFuture = i;
    ASSERT_GT(firstFuture, 0);
    EXPECT_EQ(row->GetFrame(firstFuture)->GetState(), qzslideshow::fsRequested);
    EXPECT_EQ(row->GetFrame(firstFuture + 1)->GetState(), qzslideshow::fsNoPicture);
}

TEST_F(SlideShowTest, StillsSitInTheBandAndARowNarrowerThanAStillKeepsThemOnResize) {
    auto show = Make();
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(
        show->AddChannel(Guid(1), Guid(1), false, true, -1, "A"));
    const TQZFloatRect band = row->GetBounds();
    auto still = row->GetFrame(1);
    ASSERT_TRUE(still);
    EXPECT_FLOAT_EQ(still->GetRect().Top, band.Top + 5);
    EXPECT_FLOAT_EQ(still->GetRect().Bottom, band.Top + show->StillHeight());
    EXPECT_FLOAT_EQ(still->GetRect().Width, show->StillWidth());
    EXPECT_NEAR(still->GetRect().CenterX, show->TimeToX(still->GetTime()), 1e-3);
    // Stills cover the zone: from a margin before the window's start to a margin after its end.
    EXPECT_LE(row->GetFrame(0)->GetTime(), show->Window().Start - show->Window().Margin + 1);
    EXPECT_GE(row->GetFrame(row->GetFrameCount() - 1)->GetTime() + show->Window().FrameStep,
              show->Window().End + show->Window().Margin);

    // Moved without a new size: every still jumps with the band.
    const int32_t count = row->GetFrameCount();
    row->SetBounds(TQZFloatRect::Create(band.Left, band.Top - 30, band.Right, band.Bottom - 30));
    EXPECT_EQ(row->GetFrameCount(), count);
    EXPECT_EQ(row->GetFrame(1), still);
    EXPECT_FLOAT_EQ(still->GetRect().Top, band.Top - 25);
    // Narrower than one still: the stills stay.
    row->SetBounds(
        TQZFloatRect::Create(band.Left, band.Top, band.Left + show->StillWidth() - 1, band.Bottom));
    EXPECT_EQ(row->GetFrameCount(), count);
    EXPECT_EQ(row->GetFrame(1), still);
    // A new width of at least one still rebuilds them.
    row->SetBounds(band);
    EXPECT_EQ(row->GetFrameCount(), count);
    EXPECT_NE(row->GetFrame(1), still);
}

TEST_F(SlideShowTest, PanningFillsTheEdgesAndDropsWhatLeftTheZone) {
    auto show = Make();
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(
        show->AddChannel(Guid(1), Guid(1), false, true, -1, "A"));
    const int32_t count = row->GetFrameCount();
    const TUTCTime first = row->GetFrame(0)->GetTime();
    const int64_t step = show->Window().FrameStep;
    // Three stills' worth later; the row learns the new window through its bounds.
    show->Window().Pan(float(3 * step) * show->Area().Width / float(show->Window().Duration()));
    show->Layout(false, -1);
    for (int32_t i = 0; i < row->GetFrameCount(); ++i)
        row->GetFrame(i)->MoveToTime(0, 0, 1.0);
    for (int32_t i = 0; i < row->GetFrameCount(); ++i)
        row->GetFrame(i)->FinishColorAnimation();
    // The stills keep their times; the ones now before the zone go, new ones join at the right.
    row->FillFrames(0);
    int ticks = 0;
    while (host.AnimationTimer()->Running && ticks++ < 100)
        host.AnimationTimer()->Fire();
    row->FillFrames(0);
    EXPECT_GT(row->GetFrame(0)->GetTime(), first);
    EXPECT_EQ((row->GetFrame(0)->GetTime() - first) % step, 0);
    EXPECT_NEAR(row->GetFrameCount(), count, 1);
    for (int32_t i = 1; i < row->GetFrameCount(); ++i)
        EXPECT_EQ(row->GetFrame(i)->GetTime() - row->GetFrame(i - 1)->GetTime(), step) << i;
}

// ---- the image thread

// The image thread hands pictures to the UI thread through its event loop.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "slideshow";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

class SlideShowImageThreadTest : public SlideShowTest {
  protected:
    void SetUp() override {
        EnsureApplication();
        host.ImageThread = true;
        host.Manager = manager;
    }
    std::shared_ptr<TQZSlideShowChannel> Row(TQZSlideShow& show, uint32_t camera) {
        return std::static_pointer_cast<TQZSlideShowChannel>(
            show.AddChannel(Guid(1), Guid(camera), false, false, -1, "Camera " + std::to_string(camera)));
    }
    // Forgets what the rows asked for when they filled, so that a test asks for exactly what it means.
    static void ForgetRequests(TQZSlideShow& show) { show.Requests().Clear(); }
    std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>();
};

TEST_F(SlideShowImageThreadTest,
       StillsOfTwoCamerasAtOneTimeMakeOneLocateOnTheImageThreadWithOnlyThoseEnabled) {
    auto show = Make();
    auto a = Row(*show, 1), b = Row(*show, 2), c = Row(*show, 3);
    // The rows joined the manager on the image thread.
    EXPECT_EQ(manager->Calls(), (std::vector<std::string>{"AddCamera", "AddCamera", "AddCamera"}));
    EXPECT_NE(manager->CameraThread(), std::this_thread::get_id());
    ForgetRequests(*show);
    manager->Deliver = [](const TGUID& cameraID, TUTCTime time) -> std::optional<TQZPlaybackVideoFrame> {
        TQZPlaybackVideoFrame record;
        record.Frame = GreyFrame(time - 40 - cameraID.D1, uint8_t(60 * cameraID.D1));
        return record;
    };
    auto stillA = a->GetFrame(5), stillB = b->GetFrame(5);
    ASSERT_EQ(stillA->GetTime(), stillB->GetTime());
    // Asked twice before the thread ran, the still stays once in its request.
    EXPECT_TRUE(stillA->RequestImage(true, false, false));
    EXPECT_TRUE(stillA->RequestImage(true, false, false));
    EXPECT_TRUE(stillB->RequestImage(true, false, false));
    EXPECT_EQ(show->Requests().QueuedCount(), 1u);
    EXPECT_EQ(show->Requests().QueuedStills(stillA->GetTime()).size(), 2u);
    show->WakeImageThread();
    ASSERT_TRUE(qztest::WaitServing([&] {
        return stillA->GetState() == qzslideshow::fsShown && stillB->GetState() == qzslideshow::fsShown;
    }));
    const auto locates = manager->Locates();
    ASSERT_EQ(locates.size(), 1u);
    EXPECT_EQ(locates[0].Time, stillA->GetTime());
    EXPECT_NE(locates[0].Thread, std::this_thread::get_id());
    ASSERT_EQ(locates[0].Enabled.size(), 2u);
    ASSERT_EQ(locates[0].Disabled.size(), 1u);
    EXPECT_EQ(locates[0].Disabled[0], Guid(3));
    EXPECT_EQ(show->LocateCount(), 1);
    // Each still got its own camera's picture; the answered request left InFlight.
    EXPECT_EQ(stillA->GetImageTime(), stillA->GetTime() - 41);
    EXPECT_EQ(stillB->GetImageTime(), stillB->GetTime() - 42);
    EXPECT_EQ(show->Requests().InFlightCount(), 0u);
    EXPECT_EQ(c->GetFrame(5)->GetVideoFrame(), nullptr);

    // A removed row leaves the manager on the image thread too.
    show.reset();
    EXPECT_EQ(manager->Calls().back(), "RemoveCamera");
}

// The UI thread waits for the image thread as for a server: the windows paint, the operator's input is
// dropped, the working window names the wait without Cancel, and the queued calls the image thread waits
// for are served; both for a row joining the manager and for the show ending during a locate.
TEST_F(SlideShowImageThreadTest, WaitsForTheImageThreadHoldTheInputBackAndServeQueuedCalls) {
    const TQZScopedServerWaiter waiter(&TQZServerWaitLoop::Run);
    struct Case {
        const char* name;
        const char* held; // the manager's call the image thread is held in
        const char* status;
    };
    const Case cases[] = {{"a row joins", "AddCamera", "Waiting for the camera to be added..."},
                          {"the show ends", "GotoTime", "Waiting for the slide show to stop..."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A window of the program that the operator clicks while the UI thread waits.
        class Target : public QWidget {
          public:
            int Presses = 0;

          protected:
            void mousePressEvent(QMouseEvent*) override { ++Presses; }
        } target;
        target.resize(80, 60);
        target.show();

        std::atomic<bool> entered{false}, released{false};
        bool servedQueuedCall = false;
        manager->OnCall = [&](const std::string& call) {
            if (call != c.held) return;
            entered = true;
            // The image thread needs the UI thread first, as the manager's sent messages do.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { servedQueuedCall = true; }, Qt::BlockingQueuedConnection);
            while (!released.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        int clicks = 0;
        std::string status;
        bool cancelOffered = true;
        QTimer probe;
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (!entered.load() || released.load()) return;
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5),
                              QPointF(target.mapToGlobal(QPoint(5, 5))), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(&target, &press);
            ++clicks;
            TQZWorkingForm* form = WorkingForm();
            if (form && form->isVisible() && clicks >= 3) {
                status = form->WorkingLabel->text().toStdString();
                cancelOffered = form->CancelButton->isVisibleTo(form) && form->CancelButton->isEnabled();
                released = true;
            } else if (clicks >= 300) {
                released = true; // no working window came: the wait went around the waiter
            }
        });
        probe.start();

        auto show = Make();
        if (std::string(c.held) == "AddCamera") {
            Row(*show, 1);
        } else {
            auto row = Row(*show, 1);
            ForgetRequests(*show);
            row->GetFrame(5)->RequestImage(true, false, false);
            show->WakeImageThread();
            ASSERT_TRUE(qztest::WaitServing([&] { return entered.load(); }));
            show.reset();
        }
        probe.stop();
        manager->OnCall = nullptr;
        EXPECT_TRUE(servedQueuedCall);
        EXPECT_GE(clicks, 3);
        EXPECT_EQ(target.Presses, 0) << "a click during the wait reached the window";
        EXPECT_EQ(status, c.status);
        EXPECT_FALSE(cancelOffered) << "the image thread cannot be left early";
        EXPECT_EQ(WorkingForm(), nullptr);
    }
}

TEST_F(SlideShowImageThreadTest, RequestsMoreThanTwoMarginsOffTheWindowAreDroppedWithoutALocate) {
    auto show = Make();
    auto a = Row(*show, 1);
    ForgetRequests(*show);
    const TQZSlideShowTimeWindow& window = show->Window();
    const TUTCTime edge = window.End + 2 * window.Margin;
    show->Requests().Queue(a->GetFrame(0), edge + 1);
    show->Requests().Queue(a->GetFrame(1), edge);
    show->WakeImageThread();
    ASSERT_TRUE(qztest::WaitServing([&] { return manager->Locates().size() == 1; }));
    EXPECT_EQ(manager->Locates()[0].Time, edge);
    // The one beyond is gone; the one at the edge waits for its answer.
    EXPECT_EQ(show->Requests().InFlightCount(), 1u);
}

TEST_F(SlideShowImageThreadTest, AnUnansweredRequestTimesOutAfterTwentySecondsWithTheLeftNeighboursPicture) {
    auto show = Make();
    auto a = Row(*show, 1);
    ForgetRequests(*show);
    auto left = a->GetFrame(3), still = a->GetFrame(4);
    // Only the left neighbour's time has a recording.
    const TUTCTime leftTime = left->GetTime();
    manager->Deliver = [leftTime](const TGUID&, TUTCTime time) -> std::optional<TQZPlaybackVideoFrame> {
        if (time != leftTime) return std::nullopt;
        TQZPlaybackVideoFrame record;
        record.Frame = GreyFrame(time - 5, 150);
        return record;
    };
    left->RequestImage(true, false, false);
    still->RequestImage(true, false, false);
    show->WakeImageThread();
    ASSERT_TRUE(qztest::WaitServing(
        [&] { return left->GetState() == qzslideshow::fsShown && manager->Locates().size() == 2; }));
    EXPECT_EQ(still->GetState(), qzslideshow::fsRequested);
    ASSERT_TRUE(host.TimeoutTimer());
    EXPECT_EQ(host.TimeoutTimer()->Interval, 1000);
    // At exactly 20 s nothing times out; a millisecond later the still takes its neighbour's picture.
    const TUTCTime sent = host.NowTime.load();
    host.NowTime = sent + 20'000;
    host.TimeoutTimer()->Fire();
    EXPECT_EQ(still->GetState(), qzslideshow::fsRequested);
    EXPECT_EQ(show->Requests().InFlightCount(), 1u);
    host.NowTime = sent + 20'001;
    host.TimeoutTimer()->Fire();
    EXPECT_EQ(show->Requests().InFlightCount(), 0u);
    EXPECT_EQ(still->GetState(), qzslideshow::fsShown);
    EXPECT_EQ(still->GetImageTime(), leftTime - 5);
    EXPECT_EQ(still->GetVideoFrame(), left->GetVideoFrame());
}

TEST_F(SlideShowImageThreadTest, AStillThatWentLeavesItsPictureForANewStillUnderAHundredMillisecondsAway) {
    auto show = Make();
    auto a = Row(*show, 1);
    ForgetRequests(*show);
    manager->Deliver = [](const TGUID&, TUTCTime time) -> std::optional<TQZPlaybackVideoFrame> {
        TQZPlaybackVideoFrame record;
        record.Frame = GreyFrame(time - 5, 90);
        return record;
    };
    auto still = a->GetFrame(4);
    const TUTCTime time = still->GetTime();
    still->RequestImage(true, false, false);
    show->WakeImageThread();
    ASSERT_TRUE(qztest::WaitServing([&] { return still->GetState() == qzslideshow::fsShown; }));
    const IQZVideoFramePtr frame = still->GetVideoFrame();
    // Its white flash (it was filled with one pending) ends first.
    ASSERT_TRUE(qztest::WaitServing([&] {
        host.AnimationTimer()->Fire();
        return !host.AnimationTimer()->Running;
    }));
    a->RemoveFrame(still.get());
    still.reset();
    // The last holder may be the image thread's finished request: the still goes there.
    ASSERT_TRUE(qztest::WaitServing([&] { return show->Cache().FrameCount(Guid(1)) == 1u; }));

    auto near = std::make_shared<qzslideshow::TQZSlideShowFrame>(a.get(), time + 99, &show->Window());
    EXPECT_TRUE(near->RequestImage(true, false, false));
    EXPECT_EQ(near->GetState(), qzslideshow::fsShown); // at once, without the manager
    EXPECT_EQ(near->GetVideoFrame(), frame);
    EXPECT_EQ(show->Requests().QueuedCount(), 0u);
    auto far = std::make_shared<qzslideshow::TQZSlideShowFrame>(a.get(), time + 100, &show->Window());
    EXPECT_TRUE(far->RequestImage(true, false, false));
    EXPECT_EQ(far->GetState(), qzslideshow::fsRequested);
    EXPECT_EQ(show->Requests().QueuedCount(), 1u);
    EXPECT_EQ(manager->Locates().size(), 1u);
}

TEST_F(SlideShowImageThreadTest, PicturesAlongARowNeverRunBackwards) {
    auto show = Make();
    auto a = Row(*show, 1);
    ForgetRequests(*show);
    // The later still first gets a picture from long before; the earlier one then a newer picture, which
    // sends the later still to ask again.
    auto early = a->GetFrame(3), late = a->GetFrame(4);
    TQZPlaybackVideoFrame old;
    old.Frame = GreyFrame(early->GetTime() - 60'000, 40);
    late->SetImage(old, true);
    ASSERT_EQ(late->GetState(), qzslideshow::fsShown);
    TQZPlaybackVideoFrame newer;
    newer.Frame = GreyFrame(early->GetTime() - 10, 80);
    early->SetImage(newer, true);
    EXPECT_EQ(early->GetState(), qzslideshow::fsShown);
    EXPECT_EQ(late->GetState(), qzslideshow::fsRequested);
    const TUTCTime lateTime = late->GetTime();
    EXPECT_TRUE(qztest::WaitServing([&] {
        for (const auto& locate : manager->Locates())
            if (locate.Time == lateTime) return true;
        return false;
    }));
}

// ---- zoom

TEST_F(SlideShowTest, ZoomInSplitsEveryGapWithAStillThatFlashesInAndZoomOutFadesEverySecondStill) {
    EnsureApplication();
    std::vector<int32_t> ranges;
    TQZSlideShowHost made = host.Make();
    made.Random = [&ranges](int32_t range) {
        ranges.push_back(range);
        return range - 1; // the longest delays
    };
    auto show =
        std::make_unique<TQZSlideShow>(nullptr, kStart, TQZFloatRect::Create(0, 0, 1000, 600), nullptr, made);
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(
        show->AddChannel(Guid(1), Guid(1), false, false, -1, "A"));
    auto settle = [&] {
        return qztest::WaitServing([&] {
            host.AnimationTimer()->Fire();
            return !host.AnimationTimer()->Running;
        });
    };
    ASSERT_TRUE(settle());
    const int64_t oldStep = show->Window().FrameStep;
    const TQZSlideShowTimeWindow before = show->Window();
    ASSERT_TRUE(show->Window().ZoomStep(false));
    const int64_t step = show->Window().FrameStep;
    EXPECT_EQ(step * 2, oldStep);
    row->Zoom(before, false);
    // Every gap got a still at its middle time: hidden until its white flash begins 800 to 1100 ms later.
    // (Those placed outside the narrower zone went at once; the rest of the row follows the moves.)
    int added = 0;
    for (int32_t i = 0; i < row->GetFrameCount(); ++i) {
        auto still = row->GetFrame(i);
        if (still->IsVisible()) continue;
        ++added;
        ASSERT_GT(i, 0);
        ASSERT_LT(i + 1, row->GetFrameCount());
        EXPECT_EQ(still->GetTime(), (row->GetFrame(i - 1)->GetTime() + row->GetFrame(i + 1)->GetTime()) / 2);
        EXPECT_TRUE(still->IsColorAnimating());
        EXPECT_EQ(still->GetTargetColor(), 0xFF000000u);
        EXPECT_TRUE(still->GetFlags() & kAnimatorShowOnColorStart);
    }
    EXPECT_GT(added, 5);
    EXPECT_NE(std::find(ranges.begin(), ranges.end(), 300), ranges.end());
    EXPECT_NE(std::find(ranges.begin(), ranges.end(), 200), ranges.end());
    // 700 ms on, nothing has shown yet.
    QElapsedTimer clock;
    clock.start();
    qztest::WaitServing([&] {
        host.AnimationTimer()->Fire();
        return clock.elapsed() > 700;
    });
    for (int32_t i = 0; i < row->GetFrameCount(); ++i) {
        if (row->GetFrame(i)->IsColorAnimating()) {
            EXPECT_FALSE(row->GetFrame(i)->IsVisible()) << i;
        }
    }
    ASSERT_TRUE(settle());
    EXPECT_GE(clock.elapsed(), 1000);
    row->FillFrames(0);
    ASSERT_TRUE(settle());
    for (int32_t i = 1; i < row->GetFrameCount(); ++i)
        EXPECT_EQ(row->GetFrame(i)->GetTime() - row->GetFrame(i - 1)->GetTime(), step) << i;
    for (int32_t i = 0; i < row->GetFrameCount(); ++i) {
        auto still = row->GetFrame(i);
        EXPECT_TRUE(still->IsVisible()) << i;
        EXPECT_EQ(still->GetColor(), 0xFF000000u) << i;
        EXPECT_NEAR(still->GetRect().CenterX, show->TimeToX(still->GetTime()), 0.5) << i;
    }

    // Zoom out: every second still from the first fades away within 300 + 200 ms; the rest move apart.
    const TQZSlideShowTimeWindow inWindow = show->Window();
    std::vector<TUTCTime> leaving;
    for (int32_t i = 0; i < row->GetFrameCount(); i += 2)
        leaving.push_back(row->GetFrame(i)->GetTime());
    ASSERT_TRUE(show->Window().ZoomStep(true));
    row->Zoom(inWindow, true);
    for (TUTCTime time : leaving) {
        bool found = false;
        for (int32_t i = 0; i < row->GetFrameCount(); ++i) {
            auto still = row->GetFrame(i);
            if (still->GetTime() != time) continue;
            found = true;
            EXPECT_TRUE(still->GetFlags() & qzslideshow::kStillLeaveAfterFade);
            EXPECT_EQ(still->GetTargetColor(), 0x00000000u);
        }
        EXPECT_TRUE(found) << time;
    }
    ASSERT_TRUE(settle());
    row->FillFrames(0);
    ASSERT_TRUE(settle());
    for (int32_t i = 1; i < row->GetFrameCount(); ++i)
        EXPECT_EQ(row->GetFrame(i)->GetTime() - row->GetFrame(i - 1)->GetTime(), oldStep) << i;
    for (int32_t i = 0; i < row->GetFrameCount(); ++i)
        EXPECT_EQ(std::find(leaving.begin(), leaving.end(), row->GetFrame(i)->GetTime()), leaving.end()) << i;
}

// ---- detector overlays

TEST_F(SlideShowTest, APicturesDetectorsBecomeOverlaysThatStayUntilTheStillShowsNoPicture) {
    RegisterDetectorKinds();
    auto show = Make();
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(
        show->AddChannel(Guid(1), Guid(1), false, false, -1, "A"));
    auto still = row->GetFrame(2);
    const TGUID detector = Guid(77);
    auto framed = [&](TUTCTime imageTime, bool withDetector) {
        IQZVideoFramePtr frame = GreyFrame(imageTime, 120);
        if (withDetector) {
            IQZDataPtr record = CreateQZData();
            record->SetString("Class", "AlarmDetectorDisappear");
            IQZDataPtr data = record->SetNewQZData("Data");
            data->SetBoolean("Detected", true);
            data->SetInteger("AreaPercent", 35);
            data->SetNewQZData("Areas");
            frame->AddMotionInfo(detector, record);
        }
        TQZPlaybackVideoFrame record;
        record.Frame = frame;
        return record;
    };
    still->SetImage(framed(still->GetTime() - 10, true), true);
    EXPECT_EQ(still->GetState(), qzslideshow::fsShown);
    EXPECT_EQ(still->DisplayDetectorCount(), 1u);
    // The same detector again updates its overlay; a picture without it keeps the overlay.
    still->SetImage(framed(still->GetTime() - 5, true), true);
    still->SetImage(framed(still->GetTime() - 4, false), true);
    EXPECT_EQ(still->DisplayDetectorCount(), 1u);
    still->ShowPreviousPicture(true, true);
    EXPECT_EQ(still->GetState(), qzslideshow::fsNoPicture);
    EXPECT_EQ(still->DisplayDetectorCount(), 0u);
}

} // namespace

// ---- the wheel and panning with the mouse

namespace {
struct WheelCase {
    const char* Name;
    bool Allowed;
    QPoint Cursor;
    std::vector<int> Deltas; // one wheel event each
    bool Handled;            // the last event's
    float Zoom;              // the window's zoom afterwards
};
} // namespace

// A notch is 120; a high-resolution wheel sends parts of one, which add up to whole notches (a step each),
// and a horizontal scroll comes with no vertical delta at all.
TEST_F(SlideShowTest, TheWheelZoomsTheTimeAxisOnlyOverTheAreaAndOnlyWhileItBelongsToTheSlideShow) {
    const WheelCase cases[] = {
        {"out", true, QPoint(500, 300), {-120}, true, 2.0f},
        {"in", true, QPoint(500, 300), {120}, true, 0.5f},
        {"a horizontal scroll", true, QPoint(500, 300), {0}, false, 1.0f},
        {"four quarters of a notch: one step", true, QPoint(500, 300), {-30, -30, -30, -30}, true, 2.0f},
        {"half a notch: no step yet", true, QPoint(500, 300), {-60}, true, 1.0f},
        {"a part, then the other way: the part is dropped", true, QPoint(500, 300), {-90, 120}, true, 0.5f},
        {"two notches in one event: two steps", true, QPoint(500, 300), {-240}, true, 4.0f},
        {"not in playback with the slide show", false, QPoint(500, 300), {-120}, false, 1.0f},
        {"outside the area", true, QPoint(1500, 300), {-120}, false, 1.0f},
    };
    for (const WheelCase& c : cases) {
        SCOPED_TRACE(c.Name);
        host.Timers.clear();
        TQZSlideShowHost links = host.Make();
        links.WheelAllowed = [&c] { return c.Allowed; };
        links.CursorPos = [&c] { return c.Cursor; };
        auto show = std::make_unique<TQZSlideShow>(nullptr, kStart, TQZFloatRect::Create(0, 0, 1000, 600),
                                                   nullptr, std::move(links));
        show->AddChannel(Guid(1), Guid(1), false, false, -1, "A");
        const TUTCTime centre = show->GetCentreTime();
        host.AnimationTimer()->Stop();
        ASSERT_FALSE(host.EventHandlers.empty());
        bool handled = false;
        for (const int delta : c.Deltas) {
            handled = false;
            host.EventHandlers.back()->MouseWheel(delta, handled);
        }
        EXPECT_EQ(handled, c.Handled);
        EXPECT_FLOAT_EQ(show->Window().Zoom, c.Zoom);
        EXPECT_NEAR(double(show->GetCentreTime()), double(centre), 1.0);
        // A zoom hands the ruler its animation and runs the timer that drives it.
        const bool zoomed = c.Zoom != 1.0f;
        EXPECT_EQ(show->RulerWindow().Zooming, zoomed);
        EXPECT_EQ(host.AnimationTimer()->Running, zoomed);
        if (zoomed) {
            int ticks = 0;
            while (host.AnimationTimer()->Running && ticks++ < 200)
                host.AnimationTimer()->Fire();
            EXPECT_FLOAT_EQ(show->RulerWindow().Zoom, c.Zoom);
        }
    }
}

TEST_F(SlideShowTest, ARefusedZoomStepStillTakesTheWheelButLeavesTheRulerAlone) {
    TQZSlideShowHost links = host.Make();
    links.WheelAllowed = [] { return true; };
    links.CursorPos = [] { return QPoint(10, 10); };
    auto show = std::make_unique<TQZSlideShow>(nullptr, kStart, TQZFloatRect::Create(0, 0, 1000, 600),
                                               nullptr, std::move(links));
    while (show->Window().ZoomStep(true)) {
    }
    const float zoom = show->Window().Zoom;
    bool handled = false;
    show->MouseWheel(-120, handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(show->Window().Zoom, zoom);
    EXPECT_FALSE(show->RulerWindow().Zooming);
}

TEST_F(SlideShowTest, DraggingTheBackgroundPansTheAxisAndTheRowsWhileAClickWithoutAMoveDoesNot) {
    auto show = Make();
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(
        show->AddChannel(Guid(1), Guid(1), false, false, -1, "A"));
    const TUTCTime start = show->Window().Start;
    const TUTCTime first = row->GetFrame(0)->GetTime();
    const int64_t perPixel = show->Window().Duration() / int64_t(show->Area().Width);

    // A press and a release at one place: no pan, and the press counts as a click.
    show->MouseDown(Qt::LeftButton, QPointF(500, 300));
    EXPECT_TRUE(show->IsPanning());
    show->MouseUp(Qt::LeftButton, QPointF(500, 300));
    EXPECT_FALSE(show->IsPanning());
    EXPECT_FALSE(show->MovedSinceDown());
    EXPECT_EQ(show->Window().Start, start);

    // The right button does not pan.
    show->MouseDown(Qt::RightButton, QPointF(500, 300));
    show->MouseMove(QPointF(300, 300), Qt::RightButton);
    EXPECT_EQ(show->Window().Start, start);
    show->MouseUp(Qt::RightButton, QPointF(300, 300));

    // Dragged 100 pixels to the left in two moves: the window, and the ruler with it, is 100 pixels later.
    show->MouseDown(Qt::LeftButton, QPointF(500, 300));
    show->MouseMove(QPointF(450, 300), Qt::LeftButton);
    show->MouseMove(QPointF(400, 300), Qt::LeftButton);
    EXPECT_TRUE(show->MovedSinceDown());
    EXPECT_NEAR(double(show->Window().Start - start), double(100 * perPixel), double(perPixel));
    EXPECT_EQ(show->RulerWindow().Start, show->Window().Start);
    show->MouseUp(Qt::LeftButton, QPointF(400, 300));
    EXPECT_FALSE(show->IsPanning());

    // The stills keep their times and glide to their places; the row follows the window.
    ASSERT_TRUE(host.AnimationTimer()->Running);
    int ticks = 0;
    while (host.AnimationTimer()->Running && ticks++ < 500)
        host.AnimationTimer()->Fire();
    EXPECT_FALSE(host.AnimationTimer()->Running);
    const int64_t step = show->Window().FrameStep;
    EXPECT_EQ((row->GetFrame(0)->GetTime() - first) % step, 0);
    EXPECT_GE(row->GetFrame(0)->GetTime(), show->Window().Start - show->Window().Margin - step);
    for (int32_t i = 0; i < row->GetFrameCount(); ++i) {
        const auto still = row->GetFrame(i);
        EXPECT_NEAR(still->GetRect().CenterX, show->TimeToX(still->GetTime()), 1.0) << i;
    }
}

TEST_F(SlideShowTest, WithoutRowsAPressDoesNotPan) {
    auto show = Make();
    const TUTCTime start = show->Window().Start;
    show->MouseDown(Qt::LeftButton, QPointF(500, 300));
    show->MouseMove(QPointF(100, 300), Qt::LeftButton);
    EXPECT_FALSE(show->IsPanning());
    EXPECT_EQ(show->Window().Start, start);
}

// ---- hover and selection

namespace {
QPointF Centre(const TQZFloatRect& rect) {
    return QPointF(rect.CenterX, rect.CenterY);
}
} // namespace

TEST_F(SlideShowTest, HoverAndAClickWithoutAMoveSelectAStillWhileAnyMoveBetweenPressAndReleaseDoesNot) {
    auto show = Make();
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(
        show->AddChannel(Guid(1), Guid(1), false, false, -1, "A"));
    ASSERT_GT(row->GetFrameCount(), 6);
    auto first = row->GetFrame(2), second = row->GetFrame(3), empty = row->GetFrame(5);
    for (const auto& still : {first, second}) {
        TQZPlaybackVideoFrame record;
        record.Frame = GreyFrame(still->GetTime() - 10, 90);
        still->SetImage(record, true);
        ASSERT_EQ(still->GetState(), qzslideshow::fsShown);
    }
    ASSERT_TRUE(RunAnimations(host));
    const QPointF onFirst = Centre(first->GetRect()), onSecond = Centre(second->GetRect());

    // Hover fades the still to the hover colour; a still without a picture takes no hover.
    show->MouseMove(onFirst, Qt::NoButton);
    EXPECT_EQ(show->HotStill(), first);
    ASSERT_TRUE(RunAnimations(host));
    EXPECT_EQ(first->GetColor(), kSlideShowHoverColor);
    show->MouseMove(Centre(empty->GetRect()), Qt::NoButton);
    EXPECT_EQ(show->HotStill(), nullptr);
    ASSERT_TRUE(RunAnimations(host));
    EXPECT_EQ(first->GetColor(), kSlideShowDefaultAnimatorColor);

    // A press and a release at one place select, and the still fades to the selection colour; a quick click
    // right after the hover began selects as well.
    show->MouseMove(onFirst, Qt::NoButton);
    show->MouseDown(Qt::LeftButton, onFirst);
    show->MouseUp(Qt::LeftButton, onFirst);
    EXPECT_EQ(show->SelectedStill(), first);
    ASSERT_TRUE(RunAnimations(host));
    EXPECT_EQ(first->GetColor(), kSlideShowSelectedColor);
    // Hovering another still leaves the selected one in its colour.
    show->MouseMove(onSecond, Qt::NoButton);
    ASSERT_TRUE(RunAnimations(host));
    EXPECT_EQ(first->GetColor(), kSlideShowSelectedColor);
    EXPECT_EQ(second->GetColor(), kSlideShowHoverColor);

    // A press, any move, and a release at the press's place: the selection is gone and nothing new is chosen.
    show->MouseDown(Qt::LeftButton, onSecond);
    show->MouseMove(onSecond, Qt::LeftButton);
    show->MouseUp(Qt::LeftButton, onSecond);
    EXPECT_EQ(show->SelectedStill(), nullptr);
    ASSERT_TRUE(RunAnimations(host));
    EXPECT_EQ(first->GetColor(), kSlideShowDefaultAnimatorColor);
}

TEST_F(SlideShowTest, ARowsTitleUnderTheMouseHighlightsItAndMarksItForDragging) {
    auto show = Make();
    auto a = show->AddChannel(Guid(1), Guid(1), false, false, -1, "A");
    auto b = show->AddChannel(Guid(1), Guid(2), false, false, -1, "B");
    const QPointF onTitle = Centre(b->GetTitleRect());
    // The row under the mouse becomes hot first; the next move on its title highlights it.
    show->UpdateHover(onTitle);
    show->UpdateHover(onTitle);
    EXPECT_TRUE(b->IsHighlighted());
    EXPECT_FALSE(a->IsHighlighted());
    EXPECT_EQ(show->DropIndex(), 1);
    // Off the title (into the band) the highlight and the mark go.
    show->UpdateHover(Centre(b->GetBounds()));
    EXPECT_FALSE(b->IsHighlighted());
    EXPECT_EQ(show->DropIndex(), -1);
    // Off every row: no hot row.
    show->UpdateHover(QPointF(-5, -5));
    EXPECT_EQ(show->HotChannel(), nullptr);
    EXPECT_EQ(show->DropIndex(), -1);
}

// ---- dragging rows

namespace {
class SlideShowDragTest : public SlideShowTest {
  protected:
    std::unique_ptr<TQZSlideShow> MakeDragging() {
        TQZSlideShowHost links = host.Make();
        links.BeginDrag = [this](TQZSlideShow&) { ++drags; };
        return std::make_unique<TQZSlideShow>(nullptr, kStart, TQZFloatRect::Create(0, 0, 1000, 600), nullptr,
                                              std::move(links));
    }
    // Presses on the row's title and moves: the row is taken out and dragged.
    static void PickUp(TQZSlideShow& show, const IQZSlideShowChannelPtr& row) {
        const QPointF onTitle(row->GetTitleRect().CenterX, row->GetTitleRect().CenterY);
        show.MouseMove(onTitle, Qt::NoButton);
        show.MouseMove(onTitle, Qt::NoButton);
        show.MouseDown(Qt::LeftButton, onTitle);
        show.MouseMove(onTitle + QPointF(3, 3), Qt::LeftButton);
    }
    int drags = 0;
};
} // namespace

TEST_F(SlideShowDragTest, ARowDraggedByItsTitleAndDroppedElsewhereIsGoneWithItsCameraAndPictures) {
    host.Manager = std::make_shared<FakeManager>();
    auto show = MakeDragging();
    show->AddChannel(Guid(1), Guid(1), false, false, -1, "A");
    std::weak_ptr<IQZSlideShowChannel> b = show->AddChannel(Guid(1), Guid(2), false, false, -1, "B");
    TQZPlaybackVideoFrame record;
    record.Frame = GreyFrame(kStart, 50);
    show->Cache().Add(Guid(2), record);
    ASSERT_EQ(show->Cache().FrameCount(Guid(2)), 1u);
    const TUTCTime start = show->Window().Start;

    PickUp(*show, b.lock());
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(show->DraggedChannel(), b.lock());
    EXPECT_EQ(show->ChannelCount(), 1);
    EXPECT_EQ(show->Window().Start, start); // the press on a title does not pan
    // Dropped outside the panel: the drag ends without a drop.
    show->MouseLeave();
    show->DragFinished();
    EXPECT_EQ(show->DraggedChannel(), nullptr);
    EXPECT_TRUE(b.expired());
    EXPECT_EQ(show->ChannelCount(), 1);
    EXPECT_EQ(show->GetChannel(0)->GetName(), "A");
    const auto calls = host.Manager->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "RemoveCamera"), 1);
    EXPECT_EQ(show->Cache().FrameCount(Guid(2)), 0u);
}

TEST_F(SlideShowDragTest, ARowDroppedBetweenOtherRowsMovesThere) {
    auto show = MakeDragging();
    for (uint32_t i = 1; i <= 3; ++i)
        show->AddChannel(Guid(1), Guid(i), false, false, -1, std::string(1, char('A' + i - 1)));
    const float topOfFirst = show->GetChannel(0)->GetBounds().Top;
    PickUp(*show, show->GetChannel(2));
    ASSERT_EQ(show->ChannelCount(), 2);
    // Over the first row: the dragged row takes the first place.
    EXPECT_TRUE(show->DragOver(QPointF(500, topOfFirst + 5)));
    EXPECT_EQ(show->DropIndex(), 0);
    show->DragDrop();
    show->DragFinished();
    ASSERT_EQ(show->ChannelCount(), 3);
    EXPECT_EQ(show->GetChannel(0)->GetName(), "C");
    EXPECT_EQ(show->GetChannel(1)->GetName(), "A");
    EXPECT_EQ(show->GetChannel(2)->GetName(), "B");
    EXPECT_FALSE(show->GetChannel(0)->IsHighlighted());
    EXPECT_LT(show->GetChannel(0)->GetBounds().Top, show->GetChannel(1)->GetBounds().Top);
    EXPECT_EQ(show->DropIndex(), -1);
}

TEST_F(SlideShowDragTest, ACameraDraggedInBecomesARowButAPanelWithFourRowsRefusesIt) {
    auto show = MakeDragging();
    for (uint32_t i = 1; i <= 3; ++i)
        show->AddChannel(Guid(1), Guid(i), false, false, -1, "cam");
    EXPECT_TRUE(show->DragOverCamera(QPointF(500, 5), Guid(1), Guid(9), "new"));
    ASSERT_NE(show->DraggedChannel(), nullptr);
    EXPECT_GT(std::static_pointer_cast<TQZSlideShowChannel>(show->DraggedChannel())->GetFrameCount(), 0);
    show->DragDrop();
    show->DragFinished();
    ASSERT_EQ(show->ChannelCount(), 4);
    EXPECT_EQ(show->GetChannel(0)->GetName(), "new");
    EXPECT_FALSE(show->DragOverCamera(QPointF(500, 5), Guid(1), Guid(10), "fifth"));
    EXPECT_EQ(show->DraggedChannel(), nullptr);
    show->DragFinished();
    EXPECT_EQ(show->ChannelCount(), 4);
}

TEST_F(SlideShowTest, ADoubleClickReturnsToPlaybackAtTheStillsPictureTimeOnlyAfterItsHandlerReturned) {
    EnsureApplication();
    std::vector<TUTCTime> returned;
    std::unique_ptr<TQZSlideShow> show;
    TQZSlideShowHost links = host.Make();
    // Leaving frees the show, as the main window does.
    links.ReturnToPlayback = [&](TUTCTime time) {
        returned.push_back(time);
        show.reset();
    };
    show = std::make_unique<TQZSlideShow>(nullptr, kStart, TQZFloatRect::Create(0, 0, 1000, 600), nullptr,
                                          std::move(links));
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(
        show->AddChannel(Guid(1), Guid(1), false, false, -1, "A"));
    auto still = row->GetFrame(2);
    TQZPlaybackVideoFrame record;
    record.Frame = GreyFrame(still->GetTime() - 250, 90);
    still->SetImage(record, true);
    ASSERT_TRUE(RunAnimations(host));
    const QPointF on(still->GetRect().CenterX, still->GetRect().CenterY);
    const TUTCTime expected = still->GetTime() - 250;
    row.reset();
    still.reset();
    // Without a hovered still nothing happens.
    show->DoubleClick();
    QCoreApplication::processEvents();
    EXPECT_TRUE(returned.empty());
    show->MouseMove(on, Qt::NoButton);
    ASSERT_NE(show->HotStill(), nullptr);
    const TUTCTime pictureTime = show->HotStill()->GetImageTime();
    show->DoubleClick();
    EXPECT_TRUE(returned.empty());
    ASSERT_NE(show, nullptr);
    qztest::WaitServing([&] { return !returned.empty(); });
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(pictureTime, expected);
    EXPECT_EQ(returned[0], expected);
    EXPECT_EQ(show, nullptr);
}

TEST_F(SlideShowTest, ADayFromTheCalendarKeepsTheCentresLocalTimeOfDayAndRefillsTheRows) {
    auto show = Make();
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(
        show->AddChannel(Guid(1), Guid(1), false, false, -1, "A"));
    const TFileTimeFields before = DecodeFileTime(UTCTimeToLocalFileTime(show->GetCentreTime()));
    const int64_t duration = show->Window().Duration();
    show->MoveToDate(2024, 2, 29);
    const TFileTimeFields after = DecodeFileTime(UTCTimeToLocalFileTime(show->GetCentreTime()));
    EXPECT_EQ(after.Year, 2024);
    EXPECT_EQ(after.Month, 2);
    EXPECT_EQ(after.Day, 29);
    EXPECT_EQ(after.Hour, before.Hour);
    EXPECT_EQ(after.Minute, before.Minute);
    EXPECT_EQ(after.Second, before.Second);
    EXPECT_EQ(show->Window().Duration(), duration);
    EXPECT_EQ(show->RulerWindow().Start, show->Window().Start);
    // Every still belongs to the new window, from one margin before its start.
    ASSERT_GT(row->GetFrameCount(), 0);
    EXPECT_EQ(row->GetFrame(0)->GetTime(), show->Window().Start - show->Window().Margin);
    EXPECT_LT(row->GetFrame(row->GetFrameCount() - 1)->GetTime(), show->Window().End + show->Window().Margin);
    // Without a panel there is no calendar, and a click is harmless.
    show->ShowCalendar();
    EXPECT_FALSE(show->CalendarVisible());
}

TEST_F(SlideShowTest, ThePreviewFollowsTheHoverOnlyWhileNoStillIsSelected) {
    TQZSlideShowHost links = host.Make();
    links.SiteName = [](const TGUID& siteID) {
        return siteID.D1 == 1 ? std::string("North") : std::string();
    };
    auto show = std::make_unique<TQZSlideShow>(nullptr, kStart, TQZFloatRect::Create(0, 0, 1000, 600),
                                               nullptr, std::move(links));
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(
        show->AddChannel(Guid(1), Guid(1), false, false, -1, "Gate"));
    auto unknown = std::static_pointer_cast<TQZSlideShowChannel>(
        show->AddChannel(Guid(2), Guid(2), false, false, -1, "Yard"));
    auto first = row->GetFrame(2), second = row->GetFrame(3), other = unknown->GetFrame(2);
    for (const auto& still : {first, second, other}) {
        TQZPlaybackVideoFrame record;
        record.Frame = GreyFrame(still->GetTime() - 10, 90);
        still->SetImage(record, true);
    }
    ASSERT_TRUE(RunAnimations(host));
    auto centre = [](const auto& still) {
        return QPointF(still->GetRect().CenterX, still->GetRect().CenterY);
    };

    show->MouseMove(centre(first), Qt::NoButton);
    EXPECT_EQ(show->PreviewStill(), first);
    EXPECT_EQ(show->PreviewCaption(), UTCTimeToStr(first->GetTime() - 10) + "\n\rNorth/Gate");
    show->MouseMove(centre(other), Qt::NoButton);
    EXPECT_EQ(show->PreviewStill(), other);
    // An unknown site: the date and time only.
    EXPECT_EQ(show->PreviewCaption(), UTCTimeToStr(other->GetTime() - 10));

    // Selected, the still keeps the preview while the mouse hovers others (once its hover fade ended).
    ASSERT_TRUE(RunAnimations(host));
    show->MouseMove(centre(first), Qt::NoButton);
    show->MouseDown(Qt::LeftButton, centre(first));
    show->MouseUp(Qt::LeftButton, centre(first));
    ASSERT_EQ(show->SelectedStill(), first);
    ASSERT_TRUE(RunAnimations(host));
    show->MouseMove(centre(second), Qt::NoButton);
    EXPECT_EQ(show->HotStill(), second);
    EXPECT_EQ(show->PreviewStill(), first);
}

} // namespace QZSlideShow_test
