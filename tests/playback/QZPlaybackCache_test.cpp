/*
 * Checks how a playback cache stores recorded frames and event times, moves its current position
 * and reports what is shown. The fixture builds records as the servers send them, feeds them to a
 * camera item or an event item, sets a position and delivers a play time. Reports come back along
 * two paths, the event callback and the frame receiver, and are gathered in two vectors that the
 * tests compare. Streaming records in sets no position, so a test calls Locate, SetCurrent or
 * SetFirstRecord before it expects a picture.
 */
#include "playback/engine/QZPlaybackCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/QZDebugLog.h"
#include "playback/engine/QZPresentedFrame.h"
#include "tests/foundation/DebugLogCapture.h"
#include "testserver/QZTestStreams.h"

namespace QZPlaybackCache_test {
namespace {

// The three ids differ in their first field, which is enough for the callbacks to tell camera from
// site. The value of kCamera is also spelled out as text in the dump test, so a change here has to
// be made there too.
const TGUID kSite{0x5173E001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kCamera{0xCA3E0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kEvents{0xE7E00001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// 2026-12-14 10:00:00.000 UTC; the tests run in UTC.
const TUTCTime T0 = FileTimeToUTCTime(EncodeFileTime(2026, 12, 14, 10, 0, 0));
// Times count milliseconds, so frames lie 40 ms apart. The age limits and log texts expected below
// are worked out from this step.
constexpr TUTCTime kFrameStep = 40;
// The literal log texts below fit a group length of 40: the last frame of the first group, number
// 39, is expected at 39 * 40 = 1560 ms, written as 10:00:01.560. With another length those texts
// no longer match.
constexpr int32_t kGop = kQZTestH264GopLength;

const std::vector<TQZTestEncodedFrame>& Mjpeg(int32_t width = 160, int32_t height = 120) {
    return *TestStreamFrames(TQZTestStreamFormat::OwnMJPEG, width, height);
}

// Two groups of pictures: a key frame, then frames each predicted from the one before.
const std::vector<TQZTestEncodedFrame>& H264() {
    return *TestStreamFrames(TQZTestStreamFormat::H264, 160, 120);
}

// A recorded video record as the servers send it.
IQZDataPtr Record(const TQZTestEncodedFrame& encoded, TUTCTime time, TUTCTime keyTime,
                  TUTCTime referenceTime = 0) {
    // A reference time of 0 means the frame has no reference, and the field is then left out of
    // the record instead of being written as 0.
    IQZDataPtr record = CreateQZData();
    record->SetString("StreamClass", "Video");
    record->SetUTCTime("TimeStamp", time);
    record->SetString("FrameType", "Image");
    record->SetBoolean("KeyFrame", encoded.KeyFrame);
    record->SetUTCTime("KeyFrameTime", keyTime);
    record->SetBoolean("ReferenceFrame", encoded.ReferenceFrame);
    if (referenceTime != 0) record->SetUTCTime("ReferenceFrameTime", referenceTime);
    record->SetRawData("Frame", encoded.Frame);
    return record;
}

// An own-format MJPEG frame: a key frame of its own.
IQZDataPtr MjpegRecord(int32_t index, TUTCTime time) {
    // The index wraps around the test pictures, so a caller may ask for more frames than there are
    // pictures. The time is used as given, as the frame's own time and as its key frame time.
    return Record(Mjpeg()[index % Mjpeg().size()], time, time);
}

// Has no picture data. The key frame flag decides where the record lands: with it the record opens
// a group, without it the record joins the group whose key frame has keyTime.
IQZDataPtr LossRecord(TUTCTime time, bool keyFrame, TUTCTime keyTime) {
    IQZDataPtr record = CreateQZData();
    record->SetString("StreamClass", "Video");
    record->SetUTCTime("TimeStamp", time);
    record->SetString("FrameType", "LossOfSignal");
    record->SetBoolean("KeyFrame", keyFrame);
    record->SetUTCTime("KeyFrameTime", keyTime);
    return record;
}

// Carries neither StreamClass nor KeyFrameTime, just a time and the NoData mark. A time of 0 is
// used by one test for an answer that has no valid time.
IQZDataPtr NoDataRecord(TUTCTime time) {
    IQZDataPtr record = CreateQZData();
    record->SetUTCTime("TimeStamp", time);
    record->SetBoolean("NoData", true);
    return record;
}

// Holds nothing but a time. That is all an event item needs, and a camera test uses it with time 0
// as a record without a valid time.
IQZDataPtr TimeRecord(TUTCTime time) {
    IQZDataPtr record = CreateQZData();
    record->SetUTCTime("TimeStamp", time);
    return record;
}

// The time of the n-th H.264 frame: frames kFrameStep apart, with gap more between two groups.
TUTCTime H264Time(int32_t n, TUTCTime gap = 0) {
    // The integer division counts the whole groups before frame n, so the gap is added once for
    // each of them. With groups of 40 and a gap of 1000, frame 45 lies at 45 * 40 + 1 * 1000 =
    // 2800 ms after T0.
    return T0 + n * kFrameStep + (n / kGop) * gap;
}

// Rounds n down to the start of its group to find the key frame, so frame 45 of groups of 40 gets
// key frame 40 and reference frame 44. A key frame passes 0 and thus names no reference. The
// picture index wraps while the time runs on, which lets a test stream more groups than there are
// pictures.
IQZDataPtr H264Record(int32_t n, TUTCTime gap = 0) {
    const int32_t key = n - n % kGop;
    return Record(H264()[n % H264().size()], H264Time(n, gap), H264Time(key, gap),
                  n == key ? 0 : H264Time(n - 1, gap));
}

// The fixture is itself the frame receiver of the cameras it makes, and their callbacks capture it
// as well. A camera must therefore not outlive the test that made it; the tests keep them in local
// variables.
class QZPlaybackCacheTest : public ::testing::Test, public IQZPlaybackFrameReceiver {
  protected:
    static void SetUpTestSuite() {
        // Log and dump texts show times of day, so the expected strings hold just while the zone
        // is UTC. The optional lets the scope begin with the suite and end in TearDownTestSuite,
        // not at static destruction.
        s_zone.emplace(std::make_shared<TTimeZoneUTCBias>(TimeZoneInformationFromPosixRule("UTC0")));
    }
    static void TearDownTestSuite() { s_zone.reset(); }
    inline static std::optional<TQZScopedTimeZoneUTCBias> s_zone;

    // Second way out for a delivered frame, next to the event callback. Keeping the frames lets a
    // test check that both ways carry the same object and are used equally often.
    void FrameReceived(const TGUID& subDeviceID, const IQZVideoFramePtr& frame) override {
        EXPECT_EQ(CompareGUID(subDeviceID, kCamera), 0);
        received.push_back(frame);
    }

    // The limit counts groups and not frames. Appending does not enforce it: five groups stay
    // cached under a limit of 3 until Trim is called.
    std::unique_ptr<TQZPlaybackCameraItem> Camera(int32_t keyGroupLimit = 3) {
        return std::make_unique<TQZPlaybackCameraItem>(
            this, kSite, kCamera,
            [this](const TGUID& subDeviceID, const TGUID& siteID, const TQZPlaybackEvent& event) {
                EXPECT_EQ(CompareGUID(subDeviceID, kCamera), 0);
                EXPECT_EQ(CompareGUID(siteID, kSite), 0);
                events.push_back(event);
            },
            keyGroupLimit);
    }

    // An event source has no pictures, so it gets a callback and no frame receiver. Its reports
    // land in the same events vector as those of a camera.
    std::unique_ptr<TQZPlaybackEventItem> EventSource() {
        return std::make_unique<TQZPlaybackEventItem>(
            kSite, kEvents,
            [this](const TGUID&, const TGUID&, const TQZPlaybackEvent& event) { events.push_back(event); });
    }

    // n H.264 frames from first on, as forward datagrams.
    static void StreamH264(TQZPlaybackCameraItem& camera, int32_t first, int32_t count, TUTCTime gap = 0) {
        // The numbers are absolute positions in the stream. Starting at a multiple of kGop begins
        // with a key frame; starting elsewhere would begin with a frame whose key frame is not
        // cached.
        for (int32_t n = first; n < first + count; ++n)
            camera.AppendStreamRecord(H264Record(n, gap));
    }

    // One MJPEG group per frame, times T0 + i * kFrameStep.
    static void StreamMjpeg(TQZPlaybackCameraItem& camera, int32_t count) {
        // Since an own-format frame is a key frame, count frames give count groups. The trimming
        // and position tests use this to get many groups cheaply and to make steps that cross a
        // group border.
        for (int32_t i = 0; i < count; ++i)
            camera.AppendStreamRecord(MjpegRecord(i, T0 + i * kFrameStep));
    }

    std::vector<TQZPlaybackEvent> events;
    std::vector<IQZVideoFramePtr> received;
};

// Index -1 goes with MinTime on the before side and with MaxTime on the after side, meaning
// nothing was found there. A time that is in the list is the answer on both sides.
TEST(QZPlaybackTimePositionTest, GetTimePositionFindsTheTimesAtOrBeforeAndAtOrAfter) {
    struct TRow {
        const char* Name;
        std::vector<TUTCTime> Times;
        TUTCTime T;
        TQZTimePosition Expected;
    };
    const std::vector<TUTCTime> three{100, 200, 300};
    // Traced for {100, 200, 300}: 150 gives index 0 with 100 and index 1 with 200, while 200 gives
    // index 1 twice. The last row holds MinTime as a real entry, found at index 0, so the index
    // and not the time tells whether something was found.
    const TRow rows[] = {
        {"empty list", {}, 100, {-1, MinTime, -1, MaxTime}},
        {"before the first", three, 50, {-1, MinTime, 0, 100}},
        {"equal to the first", three, 100, {0, 100, 0, 100}},
        {"between", three, 150, {0, 100, 1, 200}},
        {"equal to a middle one", three, 200, {1, 200, 1, 200}},
        {"equal to the last", three, 300, {2, 300, 2, 300}},
        {"after the last", three, 301, {2, 300, -1, MaxTime}},
        {"one time, before", {100}, 99, {-1, MinTime, 0, 100}},
        {"one time, equal", {100}, 100, {0, 100, 0, 100}},
        {"one time, after", {100}, 101, {0, 100, -1, MaxTime}},
        {"equal times: the first of them", {100, 200, 200, 300}, 200, {1, 200, 1, 200}},
        {"markers as times", {MinTime, 100}, MinTime, {0, MinTime, 0, MinTime}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const TQZTimePosition p = GetTimePosition(row.Times, row.T);
        EXPECT_EQ(p.AtOrBeforeIndex, row.Expected.AtOrBeforeIndex);
        EXPECT_EQ(p.AtOrBeforeTime, row.Expected.AtOrBeforeTime);
        EXPECT_EQ(p.AtOrAfterIndex, row.Expected.AtOrAfterIndex);
        EXPECT_EQ(p.AtOrAfterTime, row.Expected.AtOrAfterTime);
    }
}

// ---- Delivery ----

TEST_F(QZPlaybackCacheTest, TheSameFrameIsReportedOnceAndAgainOnlyWhenForced) {
    auto camera = Camera();
    StreamMjpeg(*camera, 3);
    EXPECT_FALSE(camera->Active);
    // The first argument asks for the frame at or before the time, the second makes the frame
    // found the current one. Deliver then reports that frame and does not search by the time it is
    // given.
    ASSERT_EQ(camera->Locate(true, true, T0 + kFrameStep), T0 + kFrameStep);

    // Both play times, T0 + 45 and T0 + 50, fall on the frame at T0 + 40, so the second call adds
    // no event. The event carries the play time of the first call while the frame keeps its own
    // image time.
    camera->Deliver(true, T0 + kFrameStep + 5);
    camera->Deliver(true, T0 + kFrameStep + 10);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(camera->Active);
    const TQZPlaybackEvent first = events[0];
    EXPECT_TRUE(first.IsVideo);
    EXPECT_FALSE(first.IsEvent);
    EXPECT_FALSE(first.OldFrame);
    EXPECT_FALSE(first.VideoFrame.NoData);
    EXPECT_FALSE(first.VideoFrame.ShowsPrevious);
    EXPECT_EQ(first.VideoFrame.Time, T0 + kFrameStep + 5);
    ASSERT_NE(first.VideoFrame.Frame, nullptr);
    EXPECT_EQ(first.VideoFrame.Frame->GetImageTime(), T0 + kFrameStep);
    // An own-format frame is its own key frame, read once: the cached object is what goes out.
    EXPECT_EQ(first.VideoFrame.KeyFrame, first.VideoFrame.Frame);
    EXPECT_EQ(first.VideoFrame.Frame, camera->GetCurrentGroup()->GetCurrentFrame()->VideoFrame);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], first.VideoFrame.Frame);

    // Force overrides the check that holds back a frame already reported. The same cached object
    // goes out again, to the callback and to the receiver.
    camera->Force = true;
    camera->Deliver(true, T0 + kFrameStep + 20);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].VideoFrame.Frame, first.VideoFrame.Frame);
    EXPECT_EQ(received.size(), 2u);

    // Disabled: active, nothing reported.
    camera->Deliver(false, T0 + kFrameStep + 30);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_TRUE(camera->Active);
}

TEST_F(QZPlaybackCacheTest, ALocatedFrameIsShownEvenWhenItsTimeWasDeliveredLast) {
    auto camera = Camera();
    // SetFirstRecord fills the cache and makes the record's frame current in one step, so no
    // Locate is needed before Deliver.
    camera->SetFirstRecord(MjpegRecord(0, T0), false, T0);
    camera->Deliver(true, T0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(camera->LastDelivered, T0);

    // A new locate at the same time: the cache is rebuilt and the frame must come again.
    camera->Reset(false);
    // The record is kept in a variable because SetFirstRecord writes its ForceDisplay mark into
    // it, and the test reads that mark back. The mark is what brings out a frame whose time equals
    // LastDelivered.
    IQZDataPtr located = MjpegRecord(0, T0);
    camera->SetFirstRecord(located, false, T0);
    EXPECT_TRUE(located->GetBoolean("ForceDisplay", false));
    camera->Deliver(true, T0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].VideoFrame.Frame->GetImageTime(), T0);
    // Shown once: the mark is spent.
    camera->Deliver(true, T0);
    EXPECT_EQ(events.size(), 2u);

    // A located record later than the time asked for, with CheckTime, is dropped.
    camera->Reset(false);
    // The record lies at T0 + 40 but T0 was asked for. With the check on, it leaves no group
    // behind and the position stays at -1.
    camera->SetFirstRecord(MjpegRecord(1, T0 + kFrameStep), true, T0);
    EXPECT_TRUE(camera->Groups.empty());
    EXPECT_EQ(camera->CurrentGroup, -1);
}

// A lost-signal record has no picture, so delivery goes back to the last image before it and sets
// ShowsPrevious. The two cases make that search stay inside one group and cross into the group
// before.
TEST_F(QZPlaybackCacheTest, ALossOfSignalFrameIsShownAsThePreviousFrame) {
    struct TCase {
        const char* Name;
        bool SeparateGroup; // the lost-signal record is a key frame of its own, after an own-format group
    };
    for (const TCase& c :
         {TCase{"in the same group", false}, TCase{"after the previous filled group", true}}) {
        SCOPED_TRACE(c.Name);
        events.clear();
        auto camera = Camera();
        TUTCTime lossTime;
        if (c.SeparateGroup) {
            StreamMjpeg(*camera, 2);
            camera->AppendStreamRecord(CreateQZData()); // an invalid time adds nothing
            lossTime = T0 + 2 * kFrameStep;
            camera->AppendStreamRecord(LossRecord(lossTime, true, lossTime));
            ASSERT_EQ(camera->Groups.size(), 3u);
        } else {
            StreamH264(*camera, 0, 3);
            lossTime = H264Time(3);
            // Its key frame time names the cached group, so the record becomes the fourth frame
            // there and opens no group of its own.
            camera->AppendStreamRecord(LossRecord(lossTime, false, H264Time(0)));
            ASSERT_EQ(camera->Groups.size(), 1u);
        }
        ASSERT_EQ(camera->Locate(true, true, lossTime), lossTime);
        ASSERT_EQ(camera->GetCurrentGroup()->GetCurrentFrame()->FrameType, vftLossOfSignal);
        camera->Deliver(true, lossTime);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events[0].VideoFrame.ShowsPrevious);
        EXPECT_FALSE(events[0].VideoFrame.NoData);
        ASSERT_NE(events[0].VideoFrame.Frame, nullptr);
        EXPECT_EQ(events[0].VideoFrame.Frame->GetFrameType(), vftImage);
        // The image shown is exactly one step older than the loss. In the H.264 case the loss is
        // at 120 ms and frame 2 at 80 ms is shown; in the other case the loss is at 80 ms and the
        // frame at 40 ms is shown.
        EXPECT_EQ(events[0].VideoFrame.Frame->GetImageTime(), lossTime - kFrameStep);
    }
}

TEST_F(QZPlaybackCacheTest, AFrameOlderThanSixHoursIsMarkedOldAndReportedAgain) {
    struct TCase {
        TUTCTime Age;
        bool Old;
    };
    // Six hours are 6 * 3600000 = 21600000 ms. That age still counts as fresh and one millisecond
    // more is old. A play time before the frame gives a negative age and is not old, and the last
    // case makes the play time MaxTime itself.
    for (const TCase& c : {TCase{0, false}, TCase{21600000, false}, TCase{21600001, true},
                           TCase{-5000, false}, TCase{MaxTime - T0, true}}) {
        SCOPED_TRACE(c.Age);
        events.clear();
        auto camera = Camera();
        camera->SetFirstRecord(MjpegRecord(0, T0), false, T0);
        camera->Deliver(true, T0 + c.Age);
        camera->Deliver(true, T0 + c.Age);
        // An old frame comes on every delivery; a fresh one once.
        ASSERT_EQ(events.size(), c.Old ? 2u : 1u);
        for (const TQZPlaybackEvent& event : events)
            EXPECT_EQ(event.OldFrame, c.Old);
        // An old frame is not entered as delivered, so LastDelivered stays at MinTime. That is why
        // the second delivery of an old frame is not held back as a repeat.
        EXPECT_EQ(camera->LastDelivered, c.Old ? MinTime : T0);
    }
}

TEST_F(QZPlaybackCacheTest, DeliveryFallsBackOnTheKeyFrameAndReportsNothingWithoutAPicture) {
    auto camera = Camera();
    // Nothing cached: nothing to report.
    camera->Deliver(true, T0);
    // Resetting with true leaves one placeholder group that is current but has no picture.
    // Delivery has to cope with that as well as with a cache that has no group.
    camera->Reset(true);
    camera->Deliver(true, T0);
    EXPECT_TRUE(events.empty());

    // A no-data frame beside a frame with data at the same time shows the frame with data.
    camera->Reset(false);
    // SetFirstRecord does not clear the cache; without a Reset in between, these three records
    // gather in one group. The last one is current, and its time equals that of frame 1, so
    // delivery has to look at its neighbour for data.
    camera->SetFirstRecord(H264Record(0), false, H264Time(0));
    camera->SetFirstRecord(H264Record(1), false, H264Time(1));
    camera->SetFirstRecord(NoDataRecord(H264Time(1)), false, H264Time(1));
    TQZKeyGroup* group = camera->GetCurrentGroup();
    ASSERT_EQ(group->GetCount(), 3);
    ASSERT_TRUE(group->GetCurrentFrame()->NoData);
    camera->Deliver(true, H264Time(1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].VideoFrame.Frame, group->GetFrame(1)->VideoFrame);
    EXPECT_EQ(events[0].VideoFrame.KeyFrame, group->KeyFrame->VideoFrame);

    // A frame that could not be read is stood in for by its key frame.
    IQZDataPtr broken = H264Record(2);
    // A text in the place of Layers makes reading the frame fail, while its time and key frame
    // time stay valid. The frame is thus still listed and current, but its VideoFrame is null.
    broken->SetString("Layers", "not a tree");
    camera->SetFirstRecord(broken, false, H264Time(2));
    ASSERT_EQ(group->GetCurrentFrame()->VideoFrame, nullptr);
    camera->Deliver(true, H264Time(2));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].VideoFrame.Frame, group->KeyFrame->VideoFrame);
    EXPECT_FALSE(events[1].VideoFrame.NoData);
}

TEST_F(QZPlaybackCacheTest, EveryH264FrameIsReadOnceAgainstItsReferenceAndDecodes) {
    auto camera = Camera();
    StreamH264(*camera, 0, 2 * kGop);
    ASSERT_EQ(camera->Groups.size(), 2u);
    for (const auto& group : camera->Groups) {
        ASSERT_EQ(group->GetCount(), kGop);
        EXPECT_EQ(group->Frames[0], group->KeyFrame); // listed once, the same object
        // The comparison is by object, not by time: each dependent frame points to the very frame
        // cached before it. A copy read a second time would fail here.
        for (int32_t i = 1; i < kGop; ++i)
            EXPECT_EQ(group->Frames[i]->VideoFrame->GetReferenceFrame(), group->Frames[i - 1]->VideoFrame);
    }

    // Picks frame 7 of the second group. With groups of 40 that is frame 47 at 1880 ms, and asking
    // for 1890 ms has to come back to it.
    const int32_t n = kGop + 7;
    ASSERT_EQ(camera->Locate(true, true, H264Time(n) + 10), H264Time(n));
    camera->Deliver(true, H264Time(n) + 10);
    ASSERT_EQ(events.size(), 1u);
    // This refers into the events vector. Another delivery could make the vector grow and leave
    // the reference dangling, so nothing may be delivered between here and its last use.
    const TQZPlaybackVideoFrame& shown = events[0].VideoFrame;
    EXPECT_EQ(shown.Frame, camera->Groups[1]->Frames[7]->VideoFrame);
    EXPECT_EQ(shown.KeyFrame, camera->Groups[1]->KeyFrame->VideoFrame);
    EXPECT_EQ(shown.Frame->GetKeyFrame(), shown.KeyFrame);
    IQZImagePtr picture = shown.Frame->GetImage(1, 4, true);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetDxInPixels(), 160);

    // Kept down to the current frame, the chain it was read against stays alive through the frame.
    camera->KeepCurrent();
    ASSERT_EQ(camera->Groups.size(), 1u);
    EXPECT_EQ(camera->Groups[0]->GetCount(), 1);
    EXPECT_EQ(camera->Groups[0]->KeyFrame, nullptr); // not a key frame itself
    EXPECT_EQ(camera->CurrentTime(), H264Time(n));
    ASSERT_NE(shown.Frame->GetReferenceFrame(), nullptr);
    EXPECT_EQ(shown.Frame->GetReferenceFrame()->GetImageTime(), H264Time(n - 1));
}

// A delivered frame carries the frames after it that a decoder goes on to from it (its presented frame takes
// its picture from them): through a key frame the stream plays on to, up to 16; not past a pause, past a key
// frame that starts a decoder of its own (its group came before the group ahead of it), nor for a stream of
// key frames alone or the last frame cached. A presented frame keeps the frame's time.
TEST_F(QZPlaybackCacheTest, ADeliveredFrameCarriesTheFramesItsDecoderGoesOnTo) {
    struct TRow {
        const char* Name;
        std::function<void(TQZPlaybackCameraItem&)> Fill;
        TUTCTime Current;
        std::vector<TUTCTime> After;
    };
    // Both ends are included, so frames(11, 26) lists 16 times. Pass the same gap the stream was
    // filled with, or the times will not match.
    const auto frames = [](int32_t first, int32_t last, TUTCTime gap = 0) {
        std::vector<TUTCTime> times;
        for (int32_t n = first; n <= last; ++n)
            times.push_back(H264Time(n, gap));
        return times;
    };
    // The limit of 16 gives the first two ends: after frame 10 the list ends at 26, and after
    // frame 37 it runs from 38 to 53, across key frame 40. With a pause of 2000 ms in front of
    // frame 40, just 38 and 39 remain.
    const TRow rows[] = {
        {"inside a group", [](auto& c) { StreamH264(c, 0, 2 * kGop); }, H264Time(10), frames(11, 26)},
        {"through the next group's key frame", [](auto& c) { StreamH264(c, 0, 2 * kGop); },
         H264Time(kGop - 3), frames(kGop - 2, kGop + 13)},
        {"up to a pause before the next group", [](auto& c) { StreamH264(c, 0, 2 * kGop, 2000); },
         H264Time(kGop - 3, 2000), frames(kGop - 2, kGop - 1, 2000)},
        {"up to a key frame whose group came first",
         [](auto& c) {
             StreamH264(c, kGop, kGop);
             for (int32_t n = 0; n < kGop; ++n) // the group before, read in after it
                 c.InsertStreamRecord(H264Record(n));
         },
         H264Time(kGop - 3), frames(kGop - 2, kGop - 1)},
        {"the last frame cached", [](auto& c) { StreamH264(c, 0, 20); }, H264Time(19), {}},
        {"key frames alone", [](auto& c) { StreamMjpeg(c, 10); }, T0 + 3 * kFrameStep, {}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        auto camera = Camera();
        row.Fill(*camera);
        ASSERT_EQ(camera->Locate(true, true, row.Current), row.Current);
        std::vector<TUTCTime> after;
        // Asked before delivery, so the list depends on the cache and the current position alone.
        // The presented frame delivered below must report the same number of frames ahead.
        for (const IQZVideoFramePtr& frame : camera->FramesAfterCurrent())
            after.push_back(frame->GetImageTime());
        EXPECT_EQ(after, row.After);
        events.clear();
        camera->Deliver(true, row.Current);
        ASSERT_EQ(events.size(), 1u);
        const TQZPlaybackVideoFrame& delivered = events[0].VideoFrame;
        ASSERT_NE(delivered.Frame, nullptr);
        // A presented frame exists exactly when there are frames to go on to. For the last cached
        // frame and for key frames alone, the event carries the plain frame with Presented left
        // null.
        EXPECT_EQ(delivered.Presented != nullptr, !row.After.empty());
        if (delivered.Presented) {
            EXPECT_EQ(delivered.Presented->GetImageTime(), row.Current);
            EXPECT_EQ(PresentedFrameSource(delivered.Presented), delivered.Frame);
            EXPECT_EQ(PresentedFrameAhead(delivered.Presented), int32_t(row.After.size()));
        }
    }
}

// Stepping on lets the shown frame's picture go, so pictures of frames stepped over do not pile up; the
// new frame's own picture, a repeated delivery of the same frame and the decoder's place are kept.
TEST_F(QZPlaybackCacheTest, DeliveringAnotherFrameLetsThePreviousFramesPictureGo) {
    auto camera = Camera();
    StreamH264(*camera, 0, kGop);
    // Force is set back after the call, because otherwise the next delivery would be forced as
    // well. The ASSERT inside works because the lambda returns nothing; it ends the lambda but not
    // the test.
    const auto deliver = [&](int32_t n, bool force) {
        camera->Force = force;
        ASSERT_EQ(camera->Locate(true, true, H264Time(n)), H264Time(n));
        camera->Deliver(true, H264Time(n));
        camera->Force = false;
    };
    deliver(3, false);
    ASSERT_EQ(events.size(), 1u);
    const IQZVideoFramePtr third = events.back().VideoFrame.Frame;
    // The test holds on to this picture after the frame has let it go. That keeps its pixels
    // readable for the comparison below and keeps a newly decoded picture from landing at the same
    // address, which would blur the pointer check.
    const IQZImagePtr thirdPicture = third->GetImage(1, 4, true);
    ASSERT_NE(thirdPicture, nullptr);

    deliver(3, true); // the same frame again: its picture stays
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(third->GetImage(1, 4, true), thirdPicture);

    deliver(4, false);
    ASSERT_EQ(events.size(), 3u);
    const IQZVideoFramePtr fourth = events.back().VideoFrame.Frame;
    const IQZImagePtr fourthPicture = fourth->GetImage(1, 4, true);
    ASSERT_NE(fourthPicture, nullptr);
    EXPECT_EQ(fourth->GetImage(1, 4, true), fourthPicture);
    const IQZImagePtr thirdAgain = third->GetImage(1, 4, true);
    ASSERT_NE(thirdAgain, nullptr) << "a released frame decodes anew";
    EXPECT_NE(thirdAgain, thirdPicture);
    // Compares the whole picture, scanline size times height. Letting a picture go must cost a new
    // decode at most and not change what is seen.
    EXPECT_EQ(std::memcmp(thirdAgain->GetPtr(), thirdPicture->GetPtr(),
                          size_t(thirdPicture->GetScanlineSize()) * size_t(thirdPicture->GetDyInPixels())),
              0);

    // Back to the third frame: the fourth one's picture goes in turn, the delivered frames are the cached
    // ones.
    deliver(3, false);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.back().VideoFrame.Frame, third);
    EXPECT_NE(fourth->GetImage(1, 4, true), fourthPicture);
    EXPECT_EQ(received.size(), 4u);
}

// ---- Records without their key frame, repeated key frames ----

TEST_F(QZPlaybackCacheTest, ADependentFrameWithoutItsKeyFrameLandsInAKeylessGroup) {
    DebugLogCapture log;
    auto camera = Camera();
    StreamH264(*camera, kGop, 5); // the second group of pictures
    ASSERT_EQ(camera->Locate(true, true, H264Time(kGop + 2)), H264Time(kGop + 2));
    // The raw pointer stays valid while groups are added around it, since the cache holds them
    // through unique_ptr and just the pointers move. Index and pointer together show that the
    // position moved with its group.
    TQZKeyGroup* current = camera->GetCurrentGroup();
    ASSERT_EQ(camera->CurrentGroup, 0);

    // Backward step answer: a frame of the first group, whose key frame is not cached.
    camera->InsertRecord(H264Record(kGop - 1));
    ASSERT_EQ(camera->Groups.size(), 2u);
    EXPECT_EQ(camera->CurrentGroup, 1);
    EXPECT_EQ(camera->GetCurrentGroup(), current);
    EXPECT_EQ(camera->Groups[0]->KeyFrame, nullptr);
    EXPECT_FALSE(camera->Groups[0]->Empty);
    EXPECT_EQ(camera->Groups[0]->GetCount(), 1);

    // Backward datagram of the same kind, and one without a valid time.
    camera->InsertStreamRecord(Record(H264()[5], T0 - 1000, T0 - 2000, T0 - 1040));
    EXPECT_EQ(camera->Groups.size(), 3u);
    EXPECT_EQ(camera->GetCurrentGroup(), current);
    camera->InsertStreamRecord(TimeRecord(0));
    EXPECT_EQ(camera->Groups.size(), 3u);

    // Forward: appended behind, the current group untouched; datagrams write no line.
    const TUTCTime later = H264Time(3 * kGop + 1);
    camera->AppendRecord(Record(H264()[1], later, H264Time(3 * kGop), H264Time(3 * kGop)));
    camera->AppendStreamRecord(Record(H264()[2], later + 40, later + 4000, later));
    EXPECT_EQ(camera->Groups.size(), 5u);
    EXPECT_EQ(camera->GetCurrentGroup(), current);
    EXPECT_EQ(camera->Groups.back()->KeyFrame, nullptr);

    // A step answer without a valid time stands for a break in front of the current group.
    camera->InsertRecord(TimeRecord(0));
    EXPECT_EQ(camera->Groups.size(), 6u);
    EXPECT_EQ(camera->CurrentGroup, 3);
    EXPECT_EQ(camera->GetCurrentGroup(), current);
    EXPECT_EQ(camera->Groups[2]->GetCount(), 0);

    // Both tests that read the log call this before they look at the captured text; keep that
    // order.
    DoneDebugLog();
    const std::string text = log.Text();
    EXPECT_EQ(log.Count("Key frame not found. Empty group created. FrameTime = [10:00:01.560] KeyTime = "
                        "[10:00:00.000]"),
              1)
        << text;
    EXPECT_EQ(log.Count("Key frame not found. Empty group created. FrameTime = [10:00:04.840] KeyTime = "
                        "[10:00:04.800]"),
              1)
        << text;
    EXPECT_EQ(log.Count("Key frame not found[[09:59:59.000]]. Empty group created."), 1) << text;
    EXPECT_EQ(log.Count("FrameTime not valid = Invalid Time(0)"), 1) << text;
    // The total is made up of the three lines checked above. It shows that the forward datagram,
    // which also opened a group without a key frame, wrote nothing.
    EXPECT_EQ(log.Count("Key frame not found"), 3) << text;
}

TEST_F(QZPlaybackCacheTest, AKeyFrameReceivedAgainWithTheSameTimeAndSizeChangesNothing) {
    auto camera = Camera();
    camera->AppendStreamRecord(Record(Mjpeg()[0], T0, T0));
    // The record names T0 as its key frame time but is itself flagged as a key frame. The flag
    // wins and it opens a second group at T0 + 40.
    camera->AppendStreamRecord(Record(Mjpeg()[1], T0 + 40, T0));
    ASSERT_EQ(camera->Groups.size(), 2u);
    TQZKeyGroup& group = *camera->Groups[0];
    const TQZPlaybackFramePtr key = group.KeyFrame;

    // Runs twice through both the append and the insert path, so that a repeat of a repeat changes
    // nothing either. The check is on the object: the first key frame read is the one that stays.
    for (int32_t i = 0; i < 2; ++i) {
        camera->AppendRecord(Record(Mjpeg()[3], T0, T0)); // other picture, same size
        camera->InsertStreamRecord(Record(Mjpeg()[4], T0, T0));
    }
    EXPECT_EQ(group.KeyFrame, key);
    ASSERT_EQ(group.GetCount(), 1);
    EXPECT_EQ(group.Frames[0], key);
    EXPECT_EQ(camera->Groups.size(), 2u);

    // Another size replaces it in its listed place.
    camera->AppendRecord(Record(Mjpeg(320, 240)[0], T0, T0));
    // The group refers to its key frame in two places, KeyFrame and the first listed frame. Both
    // have to change together, or the position and the key frame would show different pictures.
    EXPECT_NE(group.KeyFrame, key);
    EXPECT_EQ(group.KeyFrame->VideoFrame->GetWidth(), 320);
    ASSERT_EQ(group.GetCount(), 1);
    EXPECT_EQ(group.Frames[0], group.KeyFrame);

    // An out-of-place key frame is not listed, and its replacement is not either.
    IQZDataPtr outOfPlace = Record(Mjpeg()[0], T0 + 1000, T0 + 1000);
    outOfPlace->SetBoolean("OutOfPlace", true);
    camera->AppendRecord(outOfPlace);
    // The group has a key frame for others to refer to but counts 0 frames. A replacement must
    // look whether the old key frame was listed, otherwise this one would suddenly become a frame
    // that can be shown.
    TQZKeyGroup& unlisted = *camera->Groups.back();
    EXPECT_EQ(unlisted.GetCount(), 0);
    camera->AppendRecord(Record(Mjpeg(320, 240)[0], T0 + 1000, T0 + 1000));
    EXPECT_EQ(unlisted.GetCount(), 0);
    EXPECT_EQ(unlisted.KeyFrame->VideoFrame->GetWidth(), 320);
}

// ---- Positions ----

TEST_F(QZPlaybackCacheTest, LocatePastTheLastCachedFrameGivesMaxTimeAndKeepsThePosition) {
    auto camera = Camera();
    EXPECT_EQ(camera->Locate(true, true, T0), MinTime);
    StreamMjpeg(*camera, 4); // T0 .. T0 + 120
    ASSERT_EQ(camera->Locate(false, true, T0 + 50), T0 + 80);
    EXPECT_EQ(camera->CurrentGroup, 2);

    // Nothing lies at or after T0 + 121, so the answer is MaxTime and the position stays at T0 +
    // 80 although the call asked to set it. The last call of this block shows the same for MinTime
    // at the other end.
    EXPECT_EQ(camera->Locate(false, true, T0 + 121), MaxTime);
    EXPECT_EQ(camera->CurrentTime(), T0 + 80);
    EXPECT_EQ(camera->Locate(true, false, T0 + 500), T0 + 120);
    EXPECT_EQ(camera->CurrentTime(), T0 + 80);
    EXPECT_EQ(camera->Locate(true, true, T0 - 1), MinTime);
    EXPECT_EQ(camera->CurrentTime(), T0 + 80);

    // Every frame here is a group of its own, so both neighbours are found by crossing a group
    // border.
    EXPECT_EQ(camera->NextTime(), T0 + 120);
    EXPECT_EQ(camera->PrevTime(), T0 + 40);
    EXPECT_EQ(camera->LastTime(), T0 + 120);
    EXPECT_TRUE(camera->Contains(T0));
    EXPECT_TRUE(camera->Contains(T0 + 120));
    EXPECT_FALSE(camera->Contains(T0 + 121));
    ASSERT_EQ(camera->Locate(true, true, T0 + 120), T0 + 120);
    EXPECT_EQ(camera->NextTime(), MaxTime);
}

// Uses GetTimePosition on a flat list as the model. Whatever it answers for the frames strung
// together in group order, Locate must answer too, including for lists that are out of time order
// or hold equal times.
TEST_F(QZPlaybackCacheTest, LocateFindsWhatTheTimePositionOfAllCachedFramesInGroupOrderGives) {
    // Groups as a cache may hold them: an empty one, one out of time order, equal times, and a lone frame.
    const std::vector<std::vector<TUTCTime>> layouts[] = {
        {{}},
        {{100}},
        {{}, {100, 140, 180}, {}, {220, 260}},
        {{300, 340}, {100, 140}, {380}},
        {{100, 140, 140, 180}, {180, 220}},
        {{100, 60, 140}, {120}},
    };
    for (const auto& layout : layouts) {
        auto camera = Camera();
        std::vector<TUTCTime> flat;
        for (const auto& times : layout) {
            // Groups and frames are put in by hand, because feeding records would sort or merge
            // them and such layouts could not be built.
            camera->Groups.push_back(std::make_unique<TQZKeyGroup>(camera.get(), nullptr));
            TQZKeyGroup* group = camera->Groups.back().get();
            for (const TUTCTime t : times) {
                group->Frames.push_back(std::make_shared<TQZPlaybackFrame>(TimeRecord(T0 + t), false, group));
                flat.push_back(T0 + t);
            }
        }
        // Where each flat index lives.
        std::vector<std::pair<int32_t, int32_t>> places;
        // Turns a flat index back into a group and a frame. For {100, 140, 180} between two empty
        // groups and then {220, 260}, flat index 3 is group 3, frame 0.
        for (int32_t g = 0; g < int32_t(layout.size()); ++g)
            for (int32_t f = 0; f < int32_t(layout[size_t(g)].size()); ++f)
                places.emplace_back(g, f);
        // The range starts below the earliest time used, 60, and ends above the latest, 380, so
        // that both not-found answers occur as well.
        for (TUTCTime t = T0 + 40; t <= T0 + 420; t += 10) {
            const TQZTimePosition position = GetTimePosition(flat, t);
            for (const bool atOrBefore : {true, false}) {
                SCOPED_TRACE(testing::Message() << "layout of " << layout.size() << " groups, time +"
                                                << t - T0 << (atOrBefore ? " at or before" : " at or after"));
                // The position has two levels, the current group and the current frame within each
                // group. Both are cleared before each search, so that a result left over from the
                // last one cannot pass for a new one.
                camera->CurrentGroup = -1;
                for (auto& group : camera->Groups)
                    group->Current = -1;
                EXPECT_EQ(camera->Locate(atOrBefore, false, t),
                          atOrBefore ? position.AtOrBeforeTime : position.AtOrAfterTime);
                EXPECT_EQ(camera->CurrentGroup, -1) << "not set";
                EXPECT_EQ(camera->Locate(atOrBefore, true, t),
                          atOrBefore ? position.AtOrBeforeTime : position.AtOrAfterTime);
                const int32_t index = atOrBefore ? position.AtOrBeforeIndex : position.AtOrAfterIndex;
                if (index < 0) {
                    EXPECT_EQ(camera->CurrentGroup, -1);
                } else {
                    EXPECT_EQ(camera->CurrentGroup, places[size_t(index)].first);
                    EXPECT_EQ(camera->Groups[size_t(places[size_t(index)].first)]->Current,
                              places[size_t(index)].second);
                }
            }
        }
    }
}

TEST_F(QZPlaybackCacheTest, ItemsInCacheListsTheFramesWithDataAndNothingWhenDisabled) {
    auto camera = Camera();
    camera->SetFirstRecord(H264Record(0), false, H264Time(0));
    camera->SetFirstRecord(H264Record(1), false, H264Time(1));
    camera->SetFirstRecord(NoDataRecord(H264Time(2)), false, H264Time(2));
    // Adds a second group, so the list has to run across groups. The no-data frame at H264Time(2)
    // stays out, which leaves 2 + 2 = 4 entries.
    StreamH264(*camera, kGop, 2);
    IQZDataPtr items = camera->ItemsInCache(0);
    ASSERT_EQ(items->GetCount(), 4);
    const TUTCTime expected[] = {H264Time(0), H264Time(1), H264Time(kGop), H264Time(kGop + 1)};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(items->GetName(i), "");
        EXPECT_EQ(items->GetUTCTimeByIndex(i), expected[i]);
    }
    camera->SetEnabled(false);
    EXPECT_EQ(camera->ItemsInCache(0)->GetCount(), 0);
    EXPECT_EQ(EventSource()->ItemsInCache(0)->GetCount(), 0);
}

// A jump to a loop start makes the entry at that time current. The last cached group has no next key
// frame to enclose its times, and a time between a group's last frame and the next key frame, or equal to
// a later key frame, fell to a group that does not hold it: each of them kept the old entry.
TEST_F(QZPlaybackCacheTest, SetCurrentTakesEveryTimeFromTheFirstKeyFrameToTheLastCachedFrame) {
    const TUTCTime gap = 1000; // between the two groups of pictures
    struct TRow {
        const char* Name;
        TUTCTime Time;
        bool Set;
        TUTCTime Current; // after the call
    };
    // With groups of 40 and a gap of 1000, the third row asks for 1600 + 1000 - 100 = 2500 ms and
    // must get frame 39 at 1560 ms. The last cached frame lies at 79 * 40 + 1000 = 4160 ms, so
    // 4161 is refused.
    const TRow rows[] = {
        {"inside the first group", H264Time(5, gap) + 10, true, H264Time(5, gap)},
        {"at a frame", H264Time(6, gap), true, H264Time(6, gap)},
        {"between a group's last frame and the next key frame", H264Time(kGop, gap) - 100, true,
         H264Time(kGop - 1, gap)},
        {"at the next key frame", H264Time(kGop, gap), true, H264Time(kGop, gap)},
        {"inside the last group", H264Time(kGop + 9, gap) + 1, true, H264Time(kGop + 9, gap)},
        {"at the last cached frame", H264Time(2 * kGop - 1, gap), true, H264Time(2 * kGop - 1, gap)},
        {"after the last cached frame", H264Time(2 * kGop - 1, gap) + 1, false, H264Time(20, gap)},
        {"before the first key frame", T0 - 1, false, H264Time(20, gap)},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        events.clear();
        auto camera = Camera();
        StreamH264(*camera, 0, 2 * kGop, gap);
        // Starting from a delivered frame 20 makes a refused call visible: the position stays
        // there, and the delivery after it is a repeat that adds no event. An accepted call adds a
        // second one.
        ASSERT_EQ(camera->Locate(true, true, H264Time(20, gap)), H264Time(20, gap));
        camera->Deliver(true, H264Time(20, gap));
        EXPECT_EQ(camera->SetCurrent(row.Time), row.Set);
        EXPECT_EQ(camera->CurrentTime(), row.Current);
        camera->Deliver(true, row.Time);
        ASSERT_EQ(events.size(), row.Set ? 2u : 1u);
        EXPECT_EQ(events.back().VideoFrame.Frame->GetImageTime(), row.Current);
    }

    // One group: any time from its first frame to its last.
    auto camera = Camera();
    EXPECT_FALSE(camera->SetCurrent(T0));
    StreamH264(*camera, 0, 3);
    EXPECT_TRUE(camera->SetCurrent(H264Time(2)));
    EXPECT_EQ(camera->CurrentTime(), H264Time(2));
    EXPECT_FALSE(camera->SetCurrent(H264Time(2) + 1));
    EXPECT_EQ(camera->CurrentGroup, 0);
}

// ---- Trimming and dropping ----

TEST_F(QZPlaybackCacheTest, TrimDropsAtMostOneGroupPerCallBehindTheDirectionOfPlay) {
    auto forward = Camera(3);
    StreamMjpeg(*forward, 5);
    forward->Trim(true); // no current group: nothing
    EXPECT_EQ(forward->Groups.size(), 5u);
    ASSERT_EQ(forward->Locate(true, true, T0 + 4 * kFrameStep), T0 + 4 * kFrameStep);
    // Pairs of the group count and the current index after each call. Dropping in front shifts the
    // index down by one, but the current time must not move. With a limit of 3, a cache of exactly
    // three groups still loses one, and trimming ends at two.
    const std::vector<std::pair<size_t, int32_t>> forwardSteps{{4, 3}, {3, 2}, {2, 1}, {2, 1}};
    for (auto [count, current] : forwardSteps) {
        forward->Trim(true);
        EXPECT_EQ(forward->Groups.size(), count);
        EXPECT_EQ(forward->CurrentGroup, current);
        EXPECT_EQ(forward->CurrentTime(), T0 + 4 * kFrameStep);
    }
    EXPECT_EQ(forward->Groups.front()->GetKeyFrameTime(), T0 + 3 * kFrameStep);

    auto backward = Camera(3);
    StreamMjpeg(*backward, 5);
    ASSERT_EQ(backward->Locate(true, true, T0), T0);
    // Playing backward, groups go from the far end, so the current index stays 0. What remains is
    // the current group and the one after it.
    for (size_t count : {4u, 3u, 2u, 2u}) {
        backward->Trim(false);
        EXPECT_EQ(backward->Groups.size(), count);
        EXPECT_EQ(backward->CurrentGroup, 0);
    }
    EXPECT_EQ(backward->LastTime(), T0 + kFrameStep);
}

TEST_F(QZPlaybackCacheTest, DropBeforeDropAfterAndKeepCurrentShrinkTheCacheAroundTheCurrentFrame) {
    const auto filled = [this](int32_t currentFrame) {
        auto camera = Camera();
        StreamH264(*camera, 0, 2 * kGop);
        // The picture index wraps here while the times run on, which gives two more groups with
        // new key frame times out of the same pictures.
        StreamH264(*camera, 2 * kGop, 2 * kGop); // the loop again: four groups
        // An ASSERT needs a function that returns nothing, and this lambda returns the camera, so
        // EXPECT is used.
        EXPECT_EQ(camera->Locate(true, true, H264Time(currentFrame)), H264Time(currentFrame));
        return camera;
    };
    auto before = filled(kGop + 5);
    // Frame 45 is current. The group before it goes, and so do the first five frames of its own
    // group, leaving 40 - 5 = 35. Ahead of it one group is kept and the farther one is dropped as
    // well.
    before->DropBefore();
    ASSERT_EQ(before->Groups.size(), 2u);
    EXPECT_EQ(before->CurrentGroup, 0);
    EXPECT_EQ(before->Groups[0]->GetCount(), kGop - 5);
    EXPECT_EQ(before->CurrentTime(), H264Time(kGop + 5));
    EXPECT_EQ(before->Groups[1]->GetKeyFrameTime(), H264Time(2 * kGop));
    // The key frame is no longer listed but stays the group's key frame.
    ASSERT_NE(before->Groups[0]->KeyFrame, nullptr);
    EXPECT_EQ(before->Groups[0]->KeyFrame->TimeStamp, H264Time(kGop));

    auto after = filled(2 * kGop + 5);
    // The mirror case with frame 85 current: frames 80 to 85 stay, six in number, and behind them
    // just the nearest group, so the current index becomes 1.
    after->DropAfter();
    ASSERT_EQ(after->Groups.size(), 2u);
    EXPECT_EQ(after->CurrentGroup, 1);
    EXPECT_EQ(after->Groups[1]->GetCount(), 6);
    EXPECT_EQ(after->Groups[0]->GetKeyFrameTime(), H264Time(kGop));
    EXPECT_EQ(after->NextTime(), MaxTime);
    EXPECT_EQ(after->PrevTime(), H264Time(2 * kGop + 4));

    auto keep = filled(2 * kGop);
    keep->KeepCurrent();
    ASSERT_EQ(keep->Groups.size(), 1u);
    EXPECT_EQ(keep->Groups[0]->GetCount(), 1);
    EXPECT_EQ(keep->Groups[0]->KeyFrame, keep->Groups[0]->Frames[0]); // a key frame stays one
    EXPECT_EQ(keep->CurrentTime(), H264Time(2 * kGop));

    // Without a current group these calls change nothing. The placeholder made by Reset(true) is a
    // real group with a position but without a time, so its neighbours are the markers MinTime and
    // MaxTime.
    auto none = Camera();
    none->KeepCurrent();
    none->DropBefore();
    none->DropAfter();
    EXPECT_EQ(none->CurrentGroup, -1);
    none->Reset(true);
    EXPECT_EQ(none->Groups.size(), 1u);
    EXPECT_EQ(none->CurrentGroup, 0);
    EXPECT_EQ(none->CurrentTime(), MinTime);
    EXPECT_EQ(none->NextTime(), MaxTime);
    EXPECT_EQ(none->PrevTime(), MinTime);
}

TEST_F(QZPlaybackCacheTest, NoDataIsReportedOnlyForAStretchWithoutRecording) {
    auto camera = Camera();
    camera->Reset(true); // a placeholder is not a stretch without recording
    camera->ReportNoData(T0);
    EXPECT_TRUE(events.empty());

    camera->Reset(false);
    camera->SetFirstRecord(NoDataRecord(0), false, T0); // a located answer without a time
    ASSERT_TRUE(camera->GetCurrentGroup()->Empty);
    // Makes the item active first, so that the test can see ReportNoData switch it off and keep
    // the earlier state in PrevActive.
    camera->SetActive(true);
    camera->ReportNoData(T0 + 5);
    EXPECT_FALSE(camera->Active);
    EXPECT_TRUE(camera->PrevActive);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].VideoFrame.NoData);
    EXPECT_EQ(events[0].VideoFrame.Time, T0 + 5);
    EXPECT_EQ(events[0].VideoFrame.Frame, nullptr);
    EXPECT_TRUE(events[0].IsVideo);
    EXPECT_FALSE(events[0].IsEvent);
}

// ---- Event items ----

TEST_F(QZPlaybackCacheTest, AnEventItemReportsItsCurrentTimeOnceUnlessForced) {
    // An event item is active from the start, while a camera becomes active with its first
    // delivery.
    auto item = EventSource();
    EXPECT_TRUE(item->Active);
    item->SetFirstRecord(TimeRecord(T0 + 500), false, 0);
    // Entries are kept in time order whichever call adds them. An entry put in front of the
    // current one moves the index from 0 to 1, and the current time stays T0 + 500.
    item->InsertRecord(TimeRecord(T0 + 100));
    EXPECT_EQ(item->Current, 1); // moved with its entry
    item->InsertRecord(TimeRecord(T0 + 900));
    item->AppendRecord(TimeRecord(T0 + 1200));
    item->AppendStreamRecord(TimeRecord(T0 + 1200)); // already there
    EXPECT_EQ(item->Times, (std::vector<TUTCTime>{T0 + 100, T0 + 500, T0 + 900, T0 + 1200}));
    EXPECT_EQ(item->CurrentTime(), T0 + 500);
    EXPECT_EQ(item->NextTime(), T0 + 900);
    EXPECT_EQ(item->PrevTime(), T0 + 100);
    EXPECT_EQ(item->LastTime(), T0 + 1200);

    item->Deliver(true, T0 + 600);
    item->Deliver(true, T0 + 700);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].IsEvent);
    EXPECT_FALSE(events[0].IsVideo);
    EXPECT_EQ(events[0].EventTime, T0 + 500);
    EXPECT_EQ(events[0].VideoFrame.Frame, nullptr);
    item->Force = true;
    item->Deliver(true, T0 + 700);
    item->Deliver(false, T0 + 700);
    EXPECT_EQ(events.size(), 2u);

    EXPECT_EQ(item->Locate(false, true, T0 + 950), T0 + 1200);
    EXPECT_EQ(item->Current, 3);
    // Searches without setting the position, so NextTime below still counts from the last entry
    // and gives MaxTime.
    EXPECT_EQ(item->Locate(true, false, T0 + 950), T0 + 900);
    EXPECT_EQ(item->NextTime(), MaxTime);
    EXPECT_TRUE(item->SetCurrent(T0 + 100));
    // An event item takes just a time it holds, so one millisecond beside an entry is refused. A
    // camera would settle on the frame before that time.
    EXPECT_FALSE(item->SetCurrent(T0 + 101));
    EXPECT_EQ(item->Current, 0);
    EXPECT_EQ(item->PrevTime(), MinTime);

    item->ReportNoData(T0);
    EXPECT_FALSE(item->Active);

    // Without a callback its reports are dropped.
    TQZPlaybackEventItem silent(kSite, kEvents, nullptr);
    silent.SetFirstRecord(TimeRecord(T0), false, 0);
    silent.Deliver(true, T0);
    EXPECT_TRUE(silent.Active);
    EXPECT_EQ(events.size(), 2u);

    item->Reset(true);
    // The placeholder is an entry with MinTime, so the item has a current index but no real time.
    // Reset(false) leaves no entry at all.
    EXPECT_EQ(item->Times, std::vector<TUTCTime>{MinTime});
    EXPECT_EQ(item->Current, 0);
    item->Reset(false);
    EXPECT_EQ(item->Locate(true, true, T0), MinTime);
    EXPECT_EQ(item->Current, -1);
}

TEST_F(QZPlaybackCacheTest, EventItemsTrimOnlyAboveTenEntries) {
    auto item = EventSource();
    for (int32_t i = 0; i < 10; ++i)
        item->AppendRecord(TimeRecord(T0 + i));
    item->Current = 9;
    item->Trim(true);
    EXPECT_EQ(item->Times.size(), 10u);

    // The eleventh entry lets Trim take the oldest. The current index drops from 9 to 8 and goes
    // on pointing to T0 + 9; the next call finds ten entries and leaves them.
    item->AppendRecord(TimeRecord(T0 + 10));
    item->Trim(true);
    EXPECT_EQ(item->Times.size(), 10u);
    EXPECT_EQ(item->Current, 8);
    EXPECT_EQ(item->CurrentTime(), T0 + 9);
    item->Trim(true);
    EXPECT_EQ(item->Times.size(), 10u);

    // Twelve entries now run from T0 + 1 to T0 + 12. Two backward trims take the last one each
    // time, so T0 + 10 ends the list.
    item->AppendRecord(TimeRecord(T0 + 11));
    item->AppendRecord(TimeRecord(T0 + 12));
    item->Current = 0;
    item->Trim(false);
    EXPECT_EQ(item->LastTime(), T0 + 11);
    item->Trim(false);
    EXPECT_EQ(item->Times.size(), 10u);

    item->Current = 4;
    item->DropAfter();
    item->DropBefore();
    EXPECT_EQ(item->Times, std::vector<TUTCTime>{T0 + 5});
    EXPECT_EQ(item->CurrentTime(), T0 + 5);
    // Differs from the camera, which keeps its current frame here: an event item is left with no
    // entries and reports MinTime.
    item->KeepCurrent();
    EXPECT_TRUE(item->Times.empty());
    EXPECT_EQ(item->CurrentTime(), MinTime);
}

// ---- Dumps ----

TEST_F(QZPlaybackCacheTest, TimeTextsOfTheDumps) {
    struct TRow {
        TUTCTime Time;
        const char* Text;
    };
    // The second time is 13 hours and 59999 ms after 10:00, hence 23:00:59.999. The markers and 0
    // are not times and are written as words without brackets.
    const TRow rows[] = {
        {T0 + 40, "[10:00:00.040]"},    {T0 + 13 * 3600000 + 59999, "[23:00:59.999]"},
        {MaxTime, "Invalid Time(MAX)"}, {MinTime, "Invalid Time(MIN)"},
        {0, "Invalid Time(0)"},
    };
    for (const TRow& row : rows)
        EXPECT_EQ(TQZPlaybackSubdeviceItem::UTCTimeToStr(row.Time), row.Text) << row.Time;
}

TEST_F(QZPlaybackCacheTest, DumpsWriteTheCacheAsItStands) {
    DebugLogCapture log;
    auto camera = Camera();
    StreamH264(*camera, 0, 2);
    // The same two frames are streamed before and after the reset. The dump must show one group
    // with two frames, so nothing of the first round may be left over.
    camera->Reset(false);
    StreamH264(*camera, 0, 2);
    camera->AppendStreamRecord(Record(H264()[kGop], T0 + 1000, T0 + 1000));
    ASSERT_EQ(camera->Locate(true, true, T0 + 40), T0 + 40);
    camera->DumpCache();

    auto item = EventSource();
    item->AppendRecord(TimeRecord(T0));
    item->AppendRecord(TimeRecord(T0 + 1));
    item->SetCurrent(T0 + 1);
    item->DumpCache();
    DoneDebugLog();

    const std::string text = log.Text();
    // The texts are compared to the letter, spelling and spaces included, so they change together
    // with the dump code.
    const std::vector<std::string> lines{
        "**** Camera KeyGroups({CA3E0001-0001-0002-0102-030405060708})",
        "**** KeyGroup(0)(Active)",
        "****   KeyFrameTime = [10:00:00.000]",
        "****   Frame[0] = [10:00:00.000]",
        "****   Frame[1] = [10:00:00.040](Active)",
        "**** KeyGroup(1)",
        "****   KeyFrameTime = [10:00:01.000]",
        "****   Frame[0] = [10:00:01.000]",
        "EventItem Cache",
        "Items in Cahce = 2",
        "Item[0] = [10:00:00.000]",
        "Item[1] = [10:00:00.001] (Active)",
    };
    // The search goes on behind the line found last, so the lines must come in this order. Other
    // text may stand between them.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found + line.size();
    }
    EXPECT_EQ(log.Count("**** KeyGroup("), 2);
    // One mark each for the current group, its current frame and the current event entry. A stray
    // mark on another line would raise the count.
    EXPECT_EQ(log.Count("(Active)"), 3);
}

} // namespace

} // namespace QZPlaybackCache_test
