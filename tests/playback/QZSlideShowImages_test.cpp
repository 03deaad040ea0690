// The slide show's picture cache and request lists: nearness of a kept frame, the per-camera bound, one
// request per time with each still once, answers by camera, drops and the 20 s time-out.
#include "playback/slideshow/QZSlideShowImages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "video/core/QZVideoFrame.h"

namespace QZSlideShowImages_test {
using namespace qzslideshow;

namespace {

TGUID Camera(uint32_t n) {
    return TGUID{n, 0, 0, {}};
}

TQZPlaybackVideoFrame Record(TUTCTime time, IQZVideoFramePtr frame = CreateVideoFrame()) {
    TQZPlaybackVideoFrame record;
    record.Time = time;
    record.Frame = std::move(frame);
    return record;
}

TEST(SlideShowImageCache, AFrameIsFoundUnderAHundredMillisecondsAwayButNotAtAHundred) {
    TImageCache cache;
    const IQZVideoFramePtr frame = CreateVideoFrame();
    cache.Add(Camera(1), Record(50'000, frame));
    struct TRow {
        TUTCTime Time;
        bool Found;
    };
    const TRow rows[] = {{50'000, true},  {50'099, true},  {49'901, true},
                         {50'100, false}, {49'900, false}, {60'000, false}};
    for (const TRow& row : rows)
        EXPECT_EQ(cache.Lookup(Camera(1), row.Time) == frame, row.Found) << row.Time;
    EXPECT_EQ(cache.Lookup(Camera(2), 50'000), nullptr); // another camera's frames are its own
    // The first kept entry that is near enough answers.
    cache.Add(Camera(1), Record(50'050));
    EXPECT_EQ(cache.Lookup(Camera(1), 50'040), frame);
}

TEST(SlideShowImageCache, ACamerasTwelfthFramePushesOutItsFirst) {
    TImageCache cache;
    for (int i = 0; i < 11; ++i)
        cache.Add(Camera(1), Record(1'000'000 + i * 1000));
    EXPECT_EQ(cache.FrameCount(Camera(1)), 11u);
    EXPECT_NE(cache.Lookup(Camera(1), 1'000'000), nullptr);
    cache.Add(Camera(1), Record(2'000'000));
    EXPECT_EQ(cache.FrameCount(Camera(1)), 11u);
    EXPECT_EQ(cache.Lookup(Camera(1), 1'000'000), nullptr);
    EXPECT_NE(cache.Lookup(Camera(1), 1'001'000), nullptr);
    EXPECT_NE(cache.Lookup(Camera(1), 2'000'000), nullptr);
    // The same time twice, a record without data and one without a frame keep nothing new.
    cache.Add(Camera(1), Record(2'000'000));
    TQZPlaybackVideoFrame noData = Record(3'000'000);
    noData.NoData = true;
    cache.Add(Camera(1), noData);
    cache.Add(Camera(1), Record(4'000'000, nullptr));
    EXPECT_EQ(cache.Lookup(Camera(1), 1'001'000) != nullptr, true);
    EXPECT_EQ(cache.Lookup(Camera(1), 3'000'000), nullptr);
    EXPECT_EQ(cache.Lookup(Camera(1), 4'000'000), nullptr);
    cache.Forget(Camera(1));
    EXPECT_EQ(cache.FrameCount(Camera(1)), 0u);
    EXPECT_EQ(cache.Lookup(Camera(1), 2'000'000), nullptr);
}

struct TStill {
    uint32_t Camera;
};
using TStillPtr = std::shared_ptr<TStill>;

TEST(SlideShowImageRequests, StillsOfOneTimeTravelTogetherAndAStillQueuedTwiceStaysOnce) {
    TImageRequests<TStillPtr> requests;
    auto a = std::make_shared<TStill>(TStill{1}), b = std::make_shared<TStill>(TStill{2});
    auto c = std::make_shared<TStill>(TStill{1});
    requests.Queue(a, 5000);
    requests.Queue(c, 9000);
    requests.Queue(b, 5000);
    requests.Queue(a, 5000);
    EXPECT_EQ(requests.QueuedCount(), 2u);
    EXPECT_EQ(requests.QueuedStills(5000), (std::vector<TStillPtr>{a, b}));
    const auto taken = requests.TakeAll();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].Time, 5000); // in the order the times were first asked for
    EXPECT_EQ(taken[1].Time, 9000);
    EXPECT_EQ(requests.QueuedCount(), 0u);
    EXPECT_EQ(requests.InFlightCount(), 2u);

    // Answers by camera: the stills leave their entry; an empty entry goes.
    auto ofCamera = [](uint32_t camera) {
        return [camera](const TStillPtr& still) { return still->Camera == camera; };
    };
    EXPECT_EQ(requests.Answer(5000, ofCamera(2)), b);
    EXPECT_EQ(requests.Answer(5000, ofCamera(2)), nullptr);
    EXPECT_EQ(requests.Answer(7777, ofCamera(1)), nullptr);
    EXPECT_EQ(requests.Answer(5000, ofCamera(1)), a);
    EXPECT_EQ(requests.InFlightCount(), 1u);
    requests.Drop(9000);
    EXPECT_EQ(requests.InFlightCount(), 0u);
}

TEST(SlideShowImageRequests, ARequestUnansweredForTwentySecondsTimesOut) {
    TImageRequests<TStillPtr> requests;
    auto a = std::make_shared<TStill>(TStill{1}), b = std::make_shared<TStill>(TStill{2});
    requests.Queue(a, 1000);
    requests.Queue(b, 2000);
    requests.Queue(std::make_shared<TStill>(TStill{3}), 3000);
    requests.TakeAll();
    requests.Stamp(1000, 100'000);
    requests.Stamp(2000, 110'000);
    // Not yet sent (3000): never timed out by the timer.
    int entries = 0;
    EXPECT_TRUE(requests.TakeTimedOut(120'000, &entries).empty()); // exactly 20 s: not yet
    EXPECT_EQ(entries, 0);
    EXPECT_EQ(requests.TakeTimedOut(120'001, &entries), std::vector<TStillPtr>{a});
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(requests.TakeTimedOut(200'000, &entries), std::vector<TStillPtr>{b});
    EXPECT_EQ(requests.InFlightCount(), 1u);
}

TEST(SlideShowImageRequests, RequestsTwoMarginsOffTheWindowOrOfLeavingStillsAreNotNeeded) {
    const TUTCTime start = 100'000, end = 200'000;
    const int64_t margin = 10'000;
    struct TRow {
        TUTCTime Time;
        bool Staying, Needed;
    };
    const TRow rows[] = {{80'000, true, true},   {79'999, true, false},   {220'000, true, true},
                         {220'001, true, false}, {150'000, false, false}, {150'000, true, true}};
    for (const TRow& row : rows)
        EXPECT_EQ(ImageRequestNeeded(row.Time, start, end, margin, row.Staying), row.Needed) << row.Time;
}

} // namespace

} // namespace QZSlideShowImages_test
