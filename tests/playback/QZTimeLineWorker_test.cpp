// The timeline's data worker against a double of the playback manager's OnDataRequest: pieces asked on the
// named worker thread and drawn on the window thread, queued pieces that left the cached range coming back
// unasked, a zoom change freeing the queue and re-asking an answer of the old resolution, and Done while the
// worker is blocked in its hand-over.
#include "tests/playback/TimeLineTestSupport.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZTimeLineWorker_test {
using namespace tltest;

namespace {

constexpr int64_t kS = 1000;

class TimeLineWorkerTest : public TimeLineFixture {
  protected:
    void SetUp() override {
        TimeLineFixture::SetUp();
        T().OnDataRequest = Double.Handler();
    }
    TQZTimeLineChannel& C(int i = 0) { return *T().Channel(i); }
    QRgb CachePixel(int i, int x, int row) { return C(i).Cache().pixel(x, row) & 0xFFFFFF; }
};

TEST_F(TimeLineWorkerTest, PiecesAreAskedOneByOneOnTheWorkerAndDrawn) {
    Double.Fill = [](const TQZTimeLineDataChannelRequest&, int32_t, TQZTimeLineDataChannelResponse& answer) {
        std::fill(answer.Data.begin(), answer.Data.end(), uint8_t(9));
    };
    AddChannels(2);
    ASSERT_TRUE(qztest::WaitServing([&] { return AllDrawn(); }));
    const auto asked = Double.Asked();
    ASSERT_EQ(asked.size(), 12u) << "six pieces per channel";
    for (const auto& a : asked) {
        EXPECT_EQ(a.ThreadName, "QZTimeLine.TQZWorkerThread");
        EXPECT_EQ(a.Sender, T().Worker());
        EXPECT_EQ(a.Request.Channels.size(), 1u);
        EXPECT_EQ(a.Request.SecondsPerPixel, 3);
        EXPECT_EQ(a.Request.RequestTime, kNow);
    }
    // In queue order: channel 0's pieces from the earliest on.
    EXPECT_EQ(asked[0].Request.Channels[0].SubDeviceID, Id(0));
    EXPECT_EQ(asked[0].Request.Channels[0].StartTime, kNow - 600 * kS);
    EXPECT_EQ(asked[1].Request.Channels[0].StartTime, kNow - 420 * kS);
    // Every row of the asked range is drawn in the lightest blue; the last loaded time is now (asked at now).
    for (int row = T().CacheRow(kNow - 600 * kS); row < T().CacheRow(kNow + 597 * kS); ++row)
        ASSERT_EQ(CachePixel(1, 2, row), T().Palette(0)[179] & 0xFFFFFF) << row;
    EXPECT_EQ(C(0).LastLoadedTime, kNow);
    EXPECT_EQ(ScreenPixel(5 + 2, 150), T().Palette(0)[179] & 0xFFFFFF);
    EXPECT_EQ(T().Worker()->DroppedCount(), 0);
}

TEST_F(TimeLineWorkerTest, AQueuedPieceThatLeftTheCachedRangeIsNotAsked) {
    const IEventPtr release = Double.HoldNext();
    AddChannels(1);
    ASSERT_TRUE(Double.Held());
    // While the first piece is being fetched the view moves a day on: the five queued pieces left the cache.
    T().SetCurrentTime(kNow + 24 * 3600 * kS);
    release->SetEvent();
    ASSERT_TRUE(qztest::WaitServing([&] { return AllDrawn() && Double.AskedCount() >= 7; }));
    const auto asked = Double.Asked();
    ASSERT_EQ(asked.size(), 7u) << "the held piece and the six of the new place";
    EXPECT_EQ(asked[0].Request.Channels[0].StartTime, kNow - 600 * kS);
    for (size_t i = 1; i < asked.size(); ++i)
        EXPECT_GE(asked[i].Request.Channels[0].StartTime, kNow + (24 * 3600 - 600) * kS) << i;
    // The held answer came back as no longer needed: nothing of it drawn.
    for (int row = 0; row < kTimeLineCacheHeight; ++row)
        ASSERT_NE(CachePixel(0, 2, row), T().Palette(0)[20] & 0xFFFFFF) << row;
}

TEST_F(TimeLineWorkerTest, AnswerCodeOneOnlyTakesThePieceOffTheWaitList) {
    AddChannels(1);
    ASSERT_TRUE(qztest::WaitServing([&] { return AllDrawn(); }));
    std::vector<TQZTimeLineDataChannelRequest> pieces;
    C().AskRange(kNow, kNow + 30 * kS, 3, pieces);
    const QImage before = C().Cache();
    TQZGetDataThreadObject item;
    item.Request.Channels = pieces;
    item.Resolution = 3;
    T().HandleDataResponse(item, kTimeLineAnswerNotNeeded);
    EXPECT_TRUE(C().WaitList.empty());
    EXPECT_EQ(C().Cache(), before);
}

TEST_F(TimeLineWorkerTest, AZoomChangeFreesTheQueueAndReasksTheAnswerOfTheOldResolution) {
    // Zoom 0 answers byte 1 (a dark blue), zoom 1 byte 18 (the lightest).
    Double.Fill = [](const TQZTimeLineDataChannelRequest&, int32_t secondsPerPixel,
                     TQZTimeLineDataChannelResponse& answer) {
        std::fill(answer.Data.begin(), answer.Data.end(), uint8_t(secondsPerPixel == 3 ? 1 : 18));
    };
    const IEventPtr release = Double.HoldNext();
    AddChannels(1);
    ASSERT_TRUE(Double.Held());
    const TQZTimeLineDataChannelRequest held{Id(0), kNow - 600 * kS, kNow - 420 * kS, "Camera"};
    T().SetZoom(1);
    ASSERT_EQ(T().SecondsPerPixel(), 6);
    release->SetEvent();
    ASSERT_TRUE(qztest::WaitServing([&] {
        if (!AllDrawn()) return false;
        for (const auto& a : Double.Asked())
            if (a.Request.SecondsPerPixel == 6 && a.Request.Channels[0].StartTime == held.StartTime)
                return true;
        return false;
    }));
    const auto asked = Double.Asked();
    int oldResolution = 0;
    bool reasked = false;
    for (const auto& a : asked) {
        if (a.Request.SecondsPerPixel == 3) ++oldResolution;
        if (a.Request.SecondsPerPixel == 6 && a.Request.Channels[0].StartTime == held.StartTime &&
            a.Request.Channels[0].EndTime == held.EndTime)
            reasked = true;
    }
    EXPECT_EQ(oldResolution, 1) << "only the piece being fetched was asked at the old resolution";
    EXPECT_TRUE(reasked) << "its piece is asked again at the new resolution";
    for (int row = 0; row < kTimeLineCacheHeight; ++row)
        ASSERT_NE(CachePixel(0, 2, row), T().Palette(0)[20] & 0xFFFFFF) << "the old answer is not drawn";
    EXPECT_EQ(CachePixel(0, 2, T().CacheRow(kNow)), T().Palette(0)[179] & 0xFFFFFF);
}

TEST_F(TimeLineWorkerTest, ReloadFreesTheQueuedItemsUnasked) {
    const IEventPtr release = Double.HoldNext();
    AddChannels(1);
    ASSERT_TRUE(Double.Held());
    ASSERT_TRUE(qztest::WaitServing([&] { return T().Worker()->PendingCount() == 5; }));
    // The end of a window move reloads: the five queued items go, the channel asks its six pieces again.
    T().EnterSizeMove();
    T().ExitSizeMove();
    EXPECT_EQ(T().Worker()->PendingCount(), 6u);
    release->SetEvent();
    ASSERT_TRUE(qztest::WaitServing([&] { return AllDrawn() && T().Worker()->PendingCount() == 0; }));
    qztest::WaitServing([] { return false; }, 50);
    EXPECT_EQ(Double.AskedCount(), 7u) << "the held piece and the six asked again, none of the freed five";
    // Freed directly: the wake-ups left behind find nothing.
    std::vector<TQZTimeLineDataChannelRequest> pieces;
    const IEventPtr release2 = Double.HoldNext();
    C().AskRange(kNow + 600 * kS, kNow + 960 * kS, 3, pieces);
    T().QueuePieces(pieces);
    ASSERT_TRUE(Double.Held());
    T().Worker()->ClearQueue();
    EXPECT_EQ(T().Worker()->PendingCount(), 0u);
    release2->SetEvent();
    qztest::WaitServing([] { return false; }, 100);
    EXPECT_EQ(Double.AskedCount(), 8u);
}

TEST_F(TimeLineWorkerTest, DoneEndsAWorkerBlockedInItsHandOver) {
    const IEventPtr release = Double.HoldNext();
    AddChannels(1);
    ASSERT_TRUE(Double.Held());
    // Answered, the worker sends its hand-over to this thread, which is not serving yet.
    release->SetEvent();
    qztest::WaitUntil([&] { return T().Dispatcher()->QueuedCount() != 0; });
    ASSERT_EQ(T().Dispatcher()->QueuedCount(), 1u);
    T().Done();
    EXPECT_EQ(T().Worker(), nullptr);
    EXPECT_EQ(Double.AskedCount(), 1u) << "the queued pieces were not asked";
    T().Done(); // again: nothing
}

TEST_F(TimeLineWorkerTest, WithoutAHandlerNothingIsAnsweredAndPlaceholdersStay) {
    T().OnDataRequest = nullptr;
    AddChannels(1);
    ASSERT_TRUE(qztest::WaitServing([&] { return T().Worker()->PendingCount() == 0; }));
    qztest::WaitServing([] { return false; }, 50);
    EXPECT_EQ(C().WaitList.size(), 6u);
}

} // namespace

} // namespace QZTimeLineWorker_test
