/*
 * Checks the time markers and the frame ownership that playback code builds on, using plain values
 * and empty frames without a server or a manager.
 */
#include "playback/engine/QZPlaybackCommon.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace QZPlaybackCommon_test {
namespace {

TEST(QZPlaybackCommonTest, TimeValidAndTimeNotValidTellRealTimesFromTheMarkers) {
    struct TRow {
        TUTCTime Time;
        // Two separate expectations, because the predicates are not opposites: time 0 fails both.
        bool Valid;
        bool NotValid;
    };
    const TRow rows[] = {
        {0, false, false}, // neither: what a missing time key reads as
        {1, true, false},       {-1, true, false},          {MinTime, false, true},
        {MaxTime, false, true}, {MinTime + 1, true, false}, {MaxTime - 1, true, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Time);
        EXPECT_EQ(TimeValid(row.Time), row.Valid);
        EXPECT_EQ(TimeNotValid(row.Time), row.NotValid);
    }
    // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal,
    // so the minimum cannot be spelled directly.
    EXPECT_EQ(MinTime, -9223372036854775807LL - 1);
    EXPECT_EQ(MaxTime, 9223372036854775807LL);
}

TEST(QZPlaybackCommonTest, ACopiedEventKeepsBothFramesAliveUntilEveryCopyIsGone) {
    // Weak pointers watch the frames without owning them; shared ones would keep both alive and
    // expired() could not turn true.
    std::weak_ptr<IQZVideoFrame> key, frame;
    std::optional<TQZPlaybackEvent> copy;
    {
        TQZPlaybackEvent event;
        event.IsVideo = true;
        event.VideoFrame.KeyFrame = CreateVideoFrame();
        event.VideoFrame.Frame = CreateVideoFrame();
        key = event.VideoFrame.KeyFrame;
        frame = event.VideoFrame.Frame;
        copy = event;
        EXPECT_EQ(copy->VideoFrame.Frame, event.VideoFrame.Frame);
    }
    // The original event was destroyed with its scope, so the copy alone holds the frames here.
    EXPECT_FALSE(key.expired());
    EXPECT_FALSE(frame.expired());
    EXPECT_TRUE(copy->IsVideo);
    copy.reset();
    EXPECT_TRUE(key.expired());
    EXPECT_TRUE(frame.expired());
}

} // namespace

} // namespace QZPlaybackCommon_test
