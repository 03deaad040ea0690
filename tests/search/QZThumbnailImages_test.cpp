// The browser's image thread and cache over recorded frames of the test cameras (offscreen, no device):
// requests grouped per event time with one positioning each, the cache serving a second request without
// positioning, the wait for an arrived frame on a driven clock and the 20-second time-out, frames from other
// threads ignored, the budgets and the eviction order; and the colour animator and the line batches.
#include "search/QZThumbnailImages.h"

#include <QCoreApplication>

#include <optional>

#include "analytics/QZMotionInfos.h"
#include "foundation/QZTickCount.h"
#include "search/QZThumbnails.h"
#include "tests/search/ThumbnailImageFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZThumbnailImages_test {
using namespace thumbtest;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(ThumbnailImageCache, BudgetsFromTheFreeMemoryReported) {
    struct Case {
        uint64_t Free;
        uint64_t Budget;
    };
    for (const Case& c : {Case{536870912, 100 * kMiB}, Case{536870911, 50 * kMiB}, Case{0, 50 * kMiB}})
        EXPECT_EQ(ThumbnailFrameBudget(c.Free), c.Budget) << c.Free;
    for (const Case& c : {Case{64 * kMiB, 32 * kMiB}, Case{0, 8 * kMiB}, Case{kMiB, 8 * kMiB},
                          Case{1024 * kMiB, 128 * kMiB}, Case{300 * kMiB, 128 * kMiB}})
        EXPECT_EQ(ThumbnailSurfaceBudget(c.Free), c.Budget) << c.Free;
    TQZThumbnailImageCache cache(536870912, 64 * kMiB);
    EXPECT_EQ(cache.FrameBudget(), 100 * kMiB);
    EXPECT_EQ(cache.SurfaceBudget(), 32 * kMiB);
    EXPECT_GT(ThumbnailFreePhysicalMemory(), 0u); // MemAvailable of this machine
}

TQZThumbnailPlaybackFrame Record(const IQZVideoFramePtr& frame) {
    TQZThumbnailPlaybackFrame record;
    record.Frame = frame;
    return record;
}

TEST(ThumbnailImageCache, EvictionFreesOldestSurfacesFirstThenDropsOldestFrames) {
    TQZThumbnailImageCache cache(0, 0); // 50 MiB of frames, 8 MiB of surfaces
    const IQZVideoFramePtr picture = RecordedFrame(1000);
    ASSERT_EQ(picture->GetWidth(), 720);
    const uint64_t surface = TQZThumbnailImageCache::SurfaceSize(picture);
    EXPECT_EQ(surface, 720u * 576 * 4);
    auto decoded = std::make_shared<const QImage>(720, 576, QImage::Format_RGB32);
    // Six pictures with surfaces: one more than the budget holds.
    for (int i = 0; i < 6; ++i)
        cache.Add(Camera(0), decoded, Record(picture), 1000 + i);
    EXPECT_GE(cache.SurfaceBytes(), cache.SurfaceBudget());
    cache.Evict();
    EXPECT_LT(cache.SurfaceBytes(), cache.SurfaceBudget());
    EXPECT_EQ(cache.FindSurface(Camera(0), 1000), nullptr); // the oldest lost its surface ...
    EXPECT_EQ(cache.FindFrame(Camera(0), 1000), picture);   // ... but keeps its frame
    EXPECT_NE(cache.FindSurface(Camera(0), 1005), nullptr);
    EXPECT_EQ(cache.Count(), 6);

    // Large frames (no picture size) until the frame budget is passed: the oldest added go.
    std::vector<IQZVideoFramePtr> large;
    for (int i = 0; i < 3; ++i) {
        IQZVideoFramePtr frame = CreateVideoFrame();
        frame->Assign(true, true, false, CreateQZMemSized(int32_t(20 * kMiB)), nullptr, nullptr);
        large.push_back(frame);
        cache.Add(Camera(1), nullptr, Record(frame), 2000 + i);
    }
    EXPECT_GT(cache.FrameBytes(), cache.FrameBudget());
    cache.Evict();
    EXPECT_LE(cache.FrameBytes(), cache.FrameBudget());
    EXPECT_LT(cache.SurfaceBytes(), cache.SurfaceBudget());
    EXPECT_EQ(cache.FindFrame(Camera(0), 1005), nullptr); // every small one was older than the first large
    EXPECT_EQ(cache.FindFrame(Camera(1), 2000), nullptr);
    EXPECT_EQ(cache.FindFrame(Camera(1), 2001), large[1]);
    EXPECT_EQ(cache.FindFrame(Camera(1), 2002), large[2]);

    // The same (camera, time) replaces its item; a record without a frame adds nothing.
    cache.Add(Camera(1), nullptr, Record(large[0]), 2002);
    EXPECT_EQ(cache.FindFrame(Camera(1), 2002), large[0]);
    EXPECT_EQ(cache.Count(), 2);
    cache.Add(Camera(2), decoded, TQZThumbnailPlaybackFrame{true, 0, picture}, 3000);
    EXPECT_EQ(cache.Count(), 2);
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_EQ(cache.FrameBytes(), 0u);
}

TEST(ThumbnailImageCache, FreeSurfacesReleasesFromTheOldestUntilEnough) {
    TQZThumbnailImageCache cache(0, 1024 * kMiB);
    const IQZVideoFramePtr picture = RecordedFrame(1000);
    auto decoded = std::make_shared<const QImage>(720, 576, QImage::Format_RGB32);
    for (int i = 0; i < 4; ++i)
        cache.Add(Camera(0), decoded, Record(picture), 1000 + i);
    const uint64_t one = TQZThumbnailImageCache::SurfaceSize(picture);
    cache.FreeSurfaces(one + 1); // two surfaces are needed for that
    EXPECT_EQ(cache.SurfaceCount(), 2);
    EXPECT_EQ(cache.FindSurface(Camera(0), 1001), nullptr);
    EXPECT_NE(cache.FindSurface(Camera(0), 1002), nullptr);
    EXPECT_EQ(cache.SurfaceBytes(), 2 * one);
}

// A browser over events with the image thread: manual clocks for the wait and the time-out.
class ThumbnailImagesTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    // How the views the test makes find cameras and detectors.
    TQZThumbnailLookup m_lookup;
    void SetUp() override {
        static const bool registered = [] {
            RegisterDetectorKinds();
            return true;
        }();
        (void)registered;
        m_installs.Set(&SetCreateThumbnailPlaybackProc, [this](int32_t, int32_t) {
            Fake = std::make_shared<Playback>();
            Fake->Mode = StartMode;
            Fake->MakeFrame = FrameMaker;
            return Fake;
        });
        TQZThumbnailLookup lookup;
        lookup.FindCamera = [](const TGUID& sourceID, TQZThumbnailCamera& camera) {
            camera = {kSite, sourceID};
            return true;
        };
        lookup.FindDetector = [](const TGUID&, std::string&) { return false; };
        m_lookup = lookup;
        Clock = std::make_shared<TQZManualClock>(0);
        Now = GetUTCNow();
        m_installs.Set(&TQZThumbnails::SetCreateImageSourceProc, [this](TQZThumbnails& browser) {
            TQZThumbnailImageOptions options;
            options.FreePhysicalMemory = [] { return uint64_t(1) << 30; };
            options.FreeVideoMemory = [] { return uint64_t(256) << 20; };
            options.WaitClock = Clock;
            options.Now = [this] { return Now.load(); };
            options.TimeoutTimer = false;
            options.Log = [this](const std::string& line) {
                std::lock_guard guard(LogLock);
                Log.push_back(line);
            };
            auto source = std::make_unique<TQZThumbnailImageThread>(&browser, options);
            Images = source.get();
            return source;
        });
    }
    void TearDown() override {
        Browser.reset();
        Panel.reset();
    }
    // One row of results in view (grid area columns x 208 by 150), a row of placeholders above it and a
    // row below.
    void Make(const std::vector<TUTCTime>& times, int cameras = 4, int columns = 4) {
        Panel = std::make_unique<TQZScreenPanel>();
        Panel->resize(54 + columns * 208 + 17, 150);
        Browser = std::make_unique<TQZThumbnails>(nullptr, nullptr, EventsAt(times, cameras), Panel.get(),
                                                  m_lookup);
    }
    IQZThumbnailFramePtr Thumb(int index) { return Browser->GetChannel()->FindFrameByIndex(index); }
    bool AllShown(int count) {
        for (int i = 0; i < count; ++i)
            if (!Thumb(i) || Thumb(i)->GetImageState() != TQZThumbnailFrame::kImageShown) return false;
        return true;
    }

    Playback::TMode StartMode = Playback::TMode::CallerThread;
    std::function<IQZVideoFramePtr(const TGUID& camera, TUTCTime time)> FrameMaker;
    std::shared_ptr<Playback> Fake;
    TQZManualClockPtr Clock;
    std::atomic<TUTCTime> Now{0};
    std::mutex LogLock;
    std::vector<std::string> Log;
    TQZThumbnailImageThread* Images = nullptr;
    std::unique_ptr<TQZScreenPanel> Panel;
    std::unique_ptr<TQZThumbnails> Browser;
};

TEST_F(ThumbnailImagesTest, TenThumbnailsOfOneTimeMakeOneGroupOnePositioningAndACachedRepeatNone) {
    const TUTCTime t = Now - 3600000;
    // Ten cameras, two rows of five.
    Make(std::vector<TUTCTime>(10, t), 10, 5);
    ASSERT_TRUE(qztest::WaitServing([&] { return AllShown(10); }));
    ASSERT_TRUE(qztest::WaitServing([&] { return Images->PendingCount() == 0; }));
    EXPECT_EQ(Fake->GetPositions(), std::vector<TUTCTime>{t});
    // Each thumbnail shows its crop of the frame of its time.
    EXPECT_EQ(Thumb(0)->GetLoadedTime(), t);
    EXPECT_TRUE(Thumb(0)->HasPictureToUpload());
    EXPECT_EQ(Images->GetCache()->Count(), 10); // one per camera and time
    // A thumbnail asked again while collected keeps its place in the group.
    for (int i : {0, 1, 2, 0})
        Thumb(i)->RequestImage(false, false);
    const auto groups = Images->CollectedGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].first, t);
    EXPECT_EQ(groups[0].second, (std::vector<int32_t>{0, 1, 2}));
    // The cache serves them: no positioning, no wait.
    const int32_t processed = Images->ProcessedCount();
    Browser->FlushImageRequests();
    ASSERT_TRUE(qztest::WaitServing(
        [&] { return Images->ProcessedCount() == processed + 1 && Images->PendingCount() == 0; }));
    EXPECT_EQ(Fake->GetPositions().size(), 1u);
    EXPECT_EQ(Images->WaitCount(), 0);
    EXPECT_TRUE(AllShown(3));
}

TEST_F(ThumbnailImagesTest, OnlyTheCamerasOfARequestAreEnabledBeforePositioning) {
    const TUTCTime t = Now - 3600000;
    // Results 0 .. 3 on cameras 0 .. 3, one second apart: four positionings, each enabling one camera.
    Make({t, t + 1000, t + 2000, t + 3000});
    ASSERT_TRUE(qztest::WaitServing([&] { return Images->ProcessedCount() == 4; }));
    std::lock_guard guard(Fake->Lock);
    ASSERT_EQ(Fake->EnableCalls.size(), 16u);
    for (int request = 0; request < 4; ++request)
        for (int camera = 0; camera < 4; ++camera) {
            const auto& call = Fake->EnableCalls[size_t(request * 4 + camera)];
            EXPECT_EQ(call.first, Camera(camera));
            EXPECT_EQ(call.second, camera == request) << request << " " << camera;
        }
}

TEST_F(ThumbnailImagesTest, SecondPositioningWaitsUpTo20sAndTimedOutRequestsShowNoData) {
    const TUTCTime t = Now - 3600000;
    StartMode = Playback::TMode::Nothing;
    Make({t, t + 1000}, 2);
    // The first positioning does not wait; the second waits on the clock until 20 s have passed.
    ASSERT_TRUE(Clock->WaitForSleepCount(1));
    EXPECT_EQ(Fake->GetPositions().size(), 2u);
    EXPECT_EQ(Images->WaitCount(), 1);
    EXPECT_EQ(Images->PendingCount(), 2);
    Clock->Advance(19999);
    qztest::WaitServing([] { return false; }, 50);
    EXPECT_EQ(Images->PendingCount(), 2);
    Clock->Advance(1);
    // The wait's time-out drops the second request; the first one waits for the 20-second time-out.
    ASSERT_TRUE(qztest::WaitServing([&] { return Images->PendingCount() == 1; }));
    EXPECT_EQ(Thumb(0)->GetImageState(), TQZThumbnailFrame::kImageWaiting);
    Now = Now + 20000;
    Images->CheckTimeouts();
    EXPECT_EQ(Images->PendingCount(), 1); // exactly 20 s is not more than 20 s
    Now = Now + 1;
    Images->CheckTimeouts();
    EXPECT_EQ(Images->PendingCount(), 0);
    EXPECT_EQ(Thumb(0)->GetImageState(), TQZThumbnailFrame::kImageNone);
    std::lock_guard guard(LogLock);
    EXPECT_EQ(Log, std::vector<std::string>{"ImageRequest Timed Out !"});
}

TEST_F(ThumbnailImagesTest, AnArrivedFrameEndsTheWaitAndATimedOutThumbnailTakesThePreviousPicture) {
    const TUTCTime t = Now - 3600000;
    // Results 0 and 1 on cameras 0 and 1 at two times.
    FrameMaker = [](const TGUID& camera, TUTCTime time) {
        return camera == Camera(0) ? RecordedFrame(time) : nullptr;
    };
    Make({t, t + 1000}, 2);
    ASSERT_TRUE(qztest::WaitServing([&] { return Images->ProcessedCount() == 2; }));
    EXPECT_EQ(Images->WaitCount(), 1);
    EXPECT_EQ(Clock->SleepCount(), 0u); // the arrival signal was already set: no wait
    EXPECT_EQ(Thumb(0)->GetImageState(), TQZThumbnailFrame::kImageShown);
    // Camera 1 got a record without a frame: the previous thumbnail's picture with its own crop.
    EXPECT_EQ(Thumb(1)->GetImageState(), TQZThumbnailFrame::kImageShown);
    EXPECT_EQ(Thumb(1)->GetVideoFrame(), Thumb(0)->GetVideoFrame());
    EXPECT_EQ(Thumb(1)->GetLoadedTime(), t);
}

TEST_F(ThumbnailImagesTest, FramesDeliveredOnAnotherThreadAreIgnored) {
    const TUTCTime t = Now - 3600000;
    StartMode = Playback::TMode::OtherThread;
    Make({t}, 1);
    ASSERT_TRUE(qztest::WaitServing([&] { return Images->ProcessedCount() == 1; }));
    EXPECT_EQ(Fake->GetPositions().size(), 1u);
    EXPECT_EQ(Thumb(0)->GetImageState(), TQZThumbnailFrame::kImageWaiting);
    EXPECT_EQ(Images->PendingCount(), 1);
    // A frame handed to the browser's handler from this (UI) thread is ignored as well.
    TQZThumbnailPlaybackFrame frame{false, t, RecordedFrame(t)};
    Browser->FrameHandler()(Camera(0), kSite, frame);
    EXPECT_EQ(Thumb(0)->GetImageState(), TQZThumbnailFrame::kImageWaiting);
}

TEST_F(ThumbnailImagesTest, AFutureEventShowsNoDataAndAZoomChangeCropsAgainFromTheCache) {
    const TUTCTime t = Now - 3600000;
    Make({t, Now + 3600000}, 2);
    ASSERT_TRUE(qztest::WaitServing([&] { return Images->ProcessedCount() == 2; }));
    EXPECT_EQ(Thumb(1)->GetImageState(), TQZThumbnailFrame::kImageNone);
    ASSERT_EQ(Thumb(0)->GetImageState(), TQZThumbnailFrame::kImageShown);
    // The tracker's objects: at zoom 85 the crop is smaller than the picture and 4:3.
    const TQZThumbnailCrop before = Thumb(0)->GetCrop();
    EXPECT_LT(before.Width, 720);
    EXPECT_NEAR(before.Height, before.Width * 0.75, 0.01);
    const size_t positions = Fake->GetPositions().size();
    Browser->ZoomOriginal();
    const TQZThumbnailCrop after = Thumb(0)->GetCrop();
    EXPECT_DOUBLE_EQ(after.Width, 720);
    EXPECT_EQ(Fake->GetPositions().size(), positions);
}

// ---------------------------------------------------------------------------------------------------------
// The colour animator

uint32_t g_tick = 0;

class AnimatorTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    void SetUp() override {
        g_tick = 1000;
        m_scopedTickCountSource.emplace([] { return g_tick; });
    }
};

TEST_F(AnimatorTest, ChannelsPackRoundedAndSpeedSetsTheStepCount) {
    TQZThumbnailAnimator animator;
    EXPECT_EQ(animator.GetColor(), 0xFF000000u);
    for (uint32_t b = 0; b < 256; ++b) {
        const uint32_t argb = (b << 24) | (b << 16) | ((255 - b) << 8) | (b ^ 0x5A);
        animator.SetColor(argb);
        ASSERT_EQ(animator.GetColor(), argb);
    }
    struct Case {
        double Speed;
        int Steps;
    };
    // Speed 1 takes 11 ticks: ten sums of 0.1 stay just below 1.
    for (const Case& c : {Case{1.0, 11}, Case{1.5, 7}, Case{2.0, 5}}) {
        animator.Start(0xFFFFFFFF, 0xFF4C0000, c.Speed, 0, 0);
        int steps = 1;
        for (g_tick += 20; !animator.Step(20) && steps < 100; g_tick += 20)
            ++steps;
        EXPECT_EQ(steps, c.Steps) << c.Speed;
        EXPECT_FALSE(animator.IsAnimating());
        EXPECT_EQ(animator.GetColor(), 0xFF4C0000u);
        EXPECT_EQ(animator.GetProgress(), 1.0);
    }
    // Half way from white to black: Trunc(127.5 + 0.5) = 128.
    animator.Start(0xFFFFFFFF, 0xFF000000, 1.0, 0, 0);
    for (int i = 0; i < 6; ++i) {
        g_tick += 20;
        animator.Step(20);
    }
    EXPECT_EQ(animator.GetColor(), 0xFF808080u);
}

TEST_F(AnimatorTest, WithoutDelayNothingMovesOnTheStartTick) {
    TQZThumbnailAnimator animator;
    animator.Start(0xFFFFFFFF, 0xFF000000, 1.0, 0, 8);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(animator.Step(20));
    EXPECT_EQ(animator.GetProgress(), 0.0);
    EXPECT_EQ(animator.GetColor(), 0xFFFFFFFFu);
    EXPECT_FALSE(animator.HasStepped());
    EXPECT_TRUE(animator.IsAnimating());
    // One millisecond later it moves.
    g_tick += 1;
    EXPECT_FALSE(animator.Step(20));
    EXPECT_DOUBLE_EQ(animator.GetProgress(), 0.1);
    EXPECT_TRUE(animator.HasStepped());
}

TEST_F(AnimatorTest, APendingDelayChangesNothingAndANewStartReplacesARunningOne) {
    TQZThumbnailAnimator animator;
    animator.Start(0xFFFFFFFF, 0xFF000000, 1.0, 100, 8);
    for (int i = 0; i < 20; ++i) {
        g_tick += 5; // 100 ms have not passed yet
        EXPECT_FALSE(animator.Step(20));
    }
    EXPECT_EQ(animator.GetColor(), 0xFFFFFFFFu);
    EXPECT_EQ(animator.GetProgress(), 0.0);
    EXPECT_FALSE(animator.HasStepped());
    g_tick += 1;
    EXPECT_FALSE(animator.Step(20));
    EXPECT_TRUE(animator.HasStepped());
    EXPECT_EQ(animator.GetFlags(), 8);
    // A new start takes over from the colour it is given.
    animator.Start(0xFF4C4C00, 0xFF4C0000, 1.5, 0, 0);
    EXPECT_EQ(animator.GetColor(), 0xFF4C4C00u);
    EXPECT_EQ(animator.GetTargetColor(), 0xFF4C0000u);
    g_tick += 20;
    animator.Step(20);
    EXPECT_EQ(animator.GetColor(), 0xFF4C4C00u); // the first step shows the start colour
    animator.Finish();
    EXPECT_EQ(animator.GetColor(), 0xFF4C0000u);
}

// ---------------------------------------------------------------------------------------------------------
// Line batches

TEST_F(ThumbnailImagesTest, LineBatchesDropWhatDoesNotFitAndTheSeparatorIsAlwaysQueued) {
    Make({});
    struct Case {
        uint32_t Color;
        int Lines, Opaque, Translucent;
    };
    // The separator is the first opaque line of every flush.
    for (const Case& c : {Case{0xFFBFBFBF, 10, 11, 0}, Case{0x80BFBFBF, 200, 1, 149},
                          Case{0xFFBFBFBF, 400, 299, 0}, Case{0x00BFBFBF, 149, 1, 149}}) {
        for (int i = 0; i < c.Lines; ++i)
            Browser->AddLine({0, float(i)}, {10, float(i)}, c.Color);
        Browser->FlushLines();
        EXPECT_EQ(Browser->GetLastLineStats().OpaqueLines, c.Opaque) << c.Lines;
        EXPECT_EQ(Browser->GetLastLineStats().TranslucentLines, c.Translucent) << c.Lines;
        EXPECT_EQ(Browser->GetLineVertexCount(), 0);
        EXPECT_EQ(Browser->GetTranslucentLineVertexCount(), 0);
    }
    // A gradient line with one translucent end goes to the translucent batch.
    Browser->AddGradientLine({0, 0}, {1, 1}, 0xFFFFFFFF, 0xFEFFFFFF);
    EXPECT_EQ(Browser->GetTranslucentLineVertexCount(), 2);
    Browser->AddRectOutline(TQZFloatRect::Create(0, 0, 10, 10), 0xFFBFBFBF);
    EXPECT_EQ(Browser->GetLineVertexCount(), 8);
}

} // namespace

} // namespace QZThumbnailImages_test
