// The test server's recordings as the program serves them by default: two hours up to now for every camera
// on its recording server, with pauses and alarm events, going on while the program runs; the timeline's
// per-second densities and event kinds; audit events recorded.
#include "testserver/QZTestPlayback.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"
#include "tests/support/QZTestTimeCodeReader.h"
#include "video/core/QZVideoDecoder.h"

namespace QZTestPlayback_test {
namespace {

const TUTCTime kStartNow = 13400000000000;
TUTCTime g_now = kStartNow;
TUTCTime TestNow() {
    return g_now;
}

class TestPlaybackDefaults : public ::testing::Test {
  protected:
    void SetUp() override {
        g_now = kStartNow;
        m_oldNow = GetUTCNow;
        GetUTCNow = TestNow;
        for (int32_t i = 0; i < m_site.Site().ServerCount(); ++i)
            m_serverIDs.push_back(m_site.Site().ServerID(i));
        AddDefaultTestRecordings(m_playback, m_site.Cameras().Cameras(), m_serverIDs,
                                 {{kQZTestMotionDetectorID, "Hall motion"}}, kStartNow);
    }
    void TearDown() override { GetUTCNow = m_oldNow; }

    // "GetEventList" for one sub-device, minutes per pixel from the start of the recordings.
    IQZDataPtr TimeLine(const TGUID& id, int32_t pixels) {
        IQZDataPtr request = CreateQZData();
        request->SetInteger("MilliSecondsPerPixel", 60000);
        IQZDataPtr entry = request->SetNewQZData("SubDevices")->SetNewQZData(GUIDToName(id));
        entry->SetUTCTime("StartTime", kStartNow - 2 * 3600 * 1000);
        entry->SetInteger("PixelCount", pixels);
        entry->SetString("SubDeviceCategory", "Camera");
        const IQZDataPtr answer =
            m_site.Site().Server(0).RegisteredProcedure("PlaybackManager", "GetEventList")(request);
        return answer->GetAsQZData("SubDevices")->GetAsQZData(GUIDToName(id));
    }
    static std::vector<uint8_t> Bytes(const IQZDataPtr& item, const char* name) {
        if (!item->Exists(name)) return {};
        const IQZMemPtr raw = item->GetRawData(name);
        return std::vector<uint8_t>(raw->GetPtr(), raw->GetPtr() + raw->GetSize());
    }

    TGetUTCNow m_oldNow = nullptr;
    TQZTestClientSite m_site;
    TQZTestPlayback m_playback{m_site.Site()};
    std::vector<TGUID> m_serverIDs;
};

TEST_F(TestPlaybackDefaults, EveryCameraRecordsTwoHoursUpToNowOnItsServerWithPauses) {
    for (const TQZTestCamera& camera : m_site.Cameras().Cameras()) {
        SCOPED_TRACE(camera.Name);
        const int32_t server =
            int32_t(std::find(m_serverIDs.begin(), m_serverIDs.end(), camera.RegisteredServerID) -
                    m_serverIDs.begin());
        ASSERT_LT(server, int32_t(m_serverIDs.size()));
        EXPECT_TRUE(m_playback.Frames(1 - server, camera.CameraID).empty());
        const std::vector<TQZTestRecordedFrame> frames = m_playback.Frames(server, camera.CameraID);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().Time, kStartNow - 2 * 3600 * 1000);
        EXPECT_GT(frames.back().Time, kStartNow + 3600 * 1000) << "the recording goes on";
        int pauses = 0;
        for (size_t i = 1; i < frames.size() && frames[i].Time <= kStartNow; ++i) {
            const TUTCTime step = frames[i].Time - frames[i - 1].Time;
            if (step != 200) {
                EXPECT_EQ(step, 200 + 120000);
                ++pauses;
            }
        }
        EXPECT_GE(pauses, 5);
        EXPECT_LE(pauses, 6);
    }
}

// The milliseconds of the day that the picture of frames[at] carries in its time code, the frames of its
// group decoded in order from their key frame as a player does; -1 when the code does not read.
int64_t TimeCodeShown(TQZTestPlayback& playback, int32_t server, const TGUID& id,
                      const std::vector<TQZTestRecordedFrame>& frames, size_t at) {
    size_t first = at;
    while (first > 0 && !frames[first].KeyFrame)
        --first;
    IQZVideoDecoderPtr decoder;
    IQZImagePtr image;
    for (size_t i = first; i <= at; ++i) {
        const IQZMemPtr frame = playback.FrameRecord(server, id, frames[i])->GetRawData("Frame");
        const TQZVideoDecoderChoice choice = CreateVideoDecoderForFrame(frame, 1);
        if (!decoder) decoder = choice.Decoder;
        image = DecodeFirstImage(decoder, choice.Data, 1);
    }
    const std::optional<int64_t> value =
        ReadTestTimeCode(image->GetDxInPixels(), image->GetDyInPixels(),
                         [&](int32_t x, int32_t y) { return image->GetPtrOfPixelRow(y)[x]; });
    return value ? *value : -1;
}

// A recorded frame shows what the live picture showed when it was recorded: the camera's test pattern with
// the frame's recorded time, readable from its time code, for MJPEG and for every H.264 setting (a stream
// with B-frames shows a picture at most its reorder depth of frames earlier), at the start, in the middle of
// a group, after a pause.
TEST_F(TestPlaybackDefaults, RecordedFramesShowTheTimeTheyWereRecordedAt) {
    for (const TQZTestCamera& camera : m_site.Cameras().Cameras()) {
        SCOPED_TRACE(camera.Name);
        const int32_t server =
            int32_t(std::find(m_serverIDs.begin(), m_serverIDs.end(), camera.RegisteredServerID) -
                    m_serverIDs.begin());
        const std::vector<TQZTestRecordedFrame> frames = m_playback.Frames(server, camera.CameraID);
        ASSERT_GT(frames.size(), 100u);
        size_t afterPause = 1;
        while (afterPause < frames.size() && frames[afterPause].Time - frames[afterPause - 1].Time == 200)
            ++afterPause;
        ASSERT_LT(afterPause, frames.size());
        for (const size_t at : {size_t(0), size_t(1), size_t(57), afterPause})
            EXPECT_EQ(TimeCodeShown(m_playback, server, camera.CameraID, frames, at),
                      TestTimeCodeValue(frames[at].Time))
                << "frame " << at;
    }
    struct Case {
        TQZTestStreamFormat format;
        const char* name;
        size_t maxDelay;
    };
    const Case cases[] = {{TQZTestStreamFormat::H264High, "High, B-frames", 3},
                          {TQZTestStreamFormat::H264Main, "Main", 0},
                          {TQZTestStreamFormat::H264Resize, "resize", 0}};
    int32_t n = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQZTestRecording recording;
        recording.CameraID = TestCameraID(++n);
        recording.Format = c.format;
        recording.Width = 320;
        recording.Height = 240;
        recording.Start = kStartNow - 60000;
        recording.FrameCount = 90;
        recording.FrameStepMs = 40;
        recording.Name = c.name;
        m_playback.AddRecording(0, recording);
        const std::vector<TQZTestRecordedFrame> frames = m_playback.Frames(0, recording.CameraID);
        for (const size_t at : {size_t(0), size_t(5), size_t(39), size_t(40), size_t(47), size_t(89)}) {
            const int64_t shown = TimeCodeShown(m_playback, 0, recording.CameraID, frames, at);
            bool match = false;
            for (size_t back = 0; back <= std::min(c.maxDelay, at); ++back)
                match = match || shown == TestTimeCodeValue(frames[at - back].Time);
            EXPECT_TRUE(match) << "frame " << at << " shows " << shown;
        }
    }
}

// The program's face events over the recorded span: each falls on a recorded frame of its source camera (not
// in a pause, not before the recording), so the face browser has a picture for every row.
TEST_F(TestPlaybackDefaults, FaceEventsOfTheRecordedSpanFallOnRecordedFramesOfTheirCamera) {
    const std::vector<TQZTestAlarmQueryEvent> faces = DefaultTestFaceEvents(kStartNow);
    ASSERT_GE(faces.size(), 10u);
    for (const TQZTestAlarmQueryEvent& face : faces) {
        SCOPED_TRACE(UTCTimeToStr(face.Time));
        EXPECT_GE(face.Time, kStartNow - kQZTestRecordedSpan);
        EXPECT_LE(face.Time, kStartNow);
        const TGUID source = face.Record(m_site.Site().SiteID())->GetGUID("SourceID", TGUID{});
        const auto& cameras = m_site.Cameras().Cameras();
        const auto camera = std::find_if(cameras.begin(), cameras.end(),
                                         [&](const TQZTestCamera& c) { return c.CameraID == source; });
        ASSERT_NE(camera, cameras.end());
        const int32_t server =
            int32_t(std::find(m_serverIDs.begin(), m_serverIDs.end(), camera->RegisteredServerID) -
                    m_serverIDs.begin());
        const std::vector<TQZTestRecordedFrame> frames = m_playback.Frames(server, source);
        const auto after =
            std::upper_bound(frames.begin(), frames.end(), face.Time,
                             [](TUTCTime t, const TQZTestRecordedFrame& f) { return t < f.Time; });
        ASSERT_NE(after, frames.begin()) << "before the recording";
        EXPECT_LE(face.Time - std::prev(after)->Time, 200) << "in a pause of the recording";
    }
}

TEST_F(TestPlaybackDefaults, TheTimelineGetsDensitiesPerSecondAndEventKindsUpToNow) {
    // Camera 1 (with alarm events): full minutes 3 x 60, a pause's minutes less, nothing after now.
    IQZDataPtr item = TimeLine(TestCameraID(1), 130);
    std::vector<uint8_t> data = Bytes(item, "Data");
    ASSERT_EQ(data.size(), 130u);
    EXPECT_EQ(data[1], 180);
    // Each pause of two minutes: the minute it starts in holds one second, the next none.
    EXPECT_EQ(std::count(data.begin(), data.begin() + 120, 180), 120 - 6 * 2);
    EXPECT_EQ(data[5], 3);
    EXPECT_EQ(data[6], 0);
    EXPECT_LE(data[120], 3);
    EXPECT_EQ(std::count(data.begin() + 121, data.end(), 0), 9);
    const std::vector<uint8_t> kinds = Bytes(item, "EventTypeData");
    ASSERT_EQ(kinds.size(), 130u);
    // An event every ten minutes from the first minute on.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 1), 12);
    EXPECT_EQ(kinds[1], 1);
    EXPECT_EQ(kinds[11], 1);
    EXPECT_EQ(kinds[2], 0);
    // Camera 2 has no alarm events: no kinds.
    EXPECT_FALSE(TimeLine(TestCameraID(2), 130)->Exists("EventTypeData"));
    // The motion detector: an event every 7 minutes, each pixel holding one as dense as a fully recorded
    // minute and of the alarm kind, so the timeline shows it.
    item = TimeLine(kQZTestMotionDetectorID, 130);
    data = Bytes(item, "Data");
    EXPECT_EQ(std::count(data.begin(), data.end(), 180), 17);
    EXPECT_EQ(std::count(data.begin(), data.end(), 0), 130 - 17);
    const std::vector<uint8_t> eventKinds = Bytes(item, "EventTypeData");
    ASSERT_EQ(eventKinds.size(), 130u);
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(eventKinds[i], data[i] ? 1 : 0) << i;

    // Ten minutes later the ten minutes after the old now are recorded too.
    g_now = kStartNow + 10 * 60 * 1000;
    data = Bytes(TimeLine(TestCameraID(1), 130), "Data");
    EXPECT_EQ(std::count(data.begin() + 120, data.end(), 0), 0);
}

TEST_F(TestPlaybackDefaults, TheDetectorsEventsAreAlarmRecordsOfTheirSite) {
    IQZDataPtr request = CreateQZData();
    request->SetUTCTime("Time", kStartNow);
    request->SetInteger("EventCount", 2);
    request->SetNewQZData("SubDevices")->AddGUID(kQZTestMotionDetectorID);
    const IQZDataPtr answer =
        m_site.Site().Server(0).RegisteredProcedure("PlaybackManager", "GetEventsBeforeTime")(request);
    const IQZDataPtr events = answer->GetAsQZData("Events");
    ASSERT_EQ(events->GetCount(), 2);
    const IQZDataPtr newest = events->GetQZDataByIndex(0);
    EXPECT_EQ(newest->GetGUID("SiteID", GUID_NULL), m_site.Site().SiteID());
    EXPECT_EQ(newest->GetGUID("DetectorID", GUID_NULL), kQZTestMotionDetectorID);
    EXPECT_EQ(newest->GetUTCTime("EventTime", 0), kStartNow - 2 * 3600 * 1000 + 17 * 7 * 60 * 1000);
    EXPECT_EQ(newest->GetString("DetectorName", ""), "Hall motion");
    EXPECT_EQ(newest->GetString("EventType", ""), "etAlarm");
    EXPECT_EQ(newest->GetString("MessageText", ""), "Hall motion alarm");
}

// The site's camera detectors as the Playback page ticks them: a detector of a camera whose recording carries
// alarm events lists those events (from its camera's server); one of a camera without events, or without a
// camera, lists none.
TEST_F(TestPlaybackDefaults, DetectorsOfARecordedCameraListItsRecordingsEvents) {
    const TGUID onEventCamera{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0x01, 0x01}};
    const TGUID onQuietCamera{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0x01, 0x02}};
    TQZTestDetector entrance(onEventCamera, "Entrance motion", "AlarmDetectorMotion");
    entrance.CameraID = TestCameraID(1);
    TQZTestDetector quiet(onQuietCamera, "Yard motion", "AlarmDetectorMotion");
    quiet.CameraID = TestCameraID(2);
    m_playback.AddCameraDetectorEvents(
        {entrance.Build(), quiet.Build(), TQZTestAlarms::DefaultDetectors()[0]});

    const auto events = [&](int32_t server, const TGUID& detector) {
        IQZDataPtr request = CreateQZData();
        request->SetUTCTime("Time", kStartNow);
        request->SetInteger("EventCount", 100);
        request->SetNewQZData("SubDevices")->AddGUID(detector);
        return m_site.Site()
            .Server(server)
            .RegisteredProcedure("PlaybackManager", "GetEventsBeforeTime")(request)
            ->GetAsQZData("Events");
    };
    const auto& cameras = m_site.Cameras().Cameras();
    const auto serverOf = [&](const TGUID& camera) {
        const auto it = std::find_if(cameras.begin(), cameras.end(),
                                     [&](const TQZTestCamera& c) { return c.CameraID == camera; });
        return int32_t(std::find(m_serverIDs.begin(), m_serverIDs.end(), it->RegisteredServerID) -
                       m_serverIDs.begin());
    };
    const int32_t server = serverOf(TestCameraID(1));
    ASSERT_LT(server, 2);
    const IQZDataPtr listed = events(server, onEventCamera);
    ASSERT_EQ(listed->GetCount(), 12) << "an alarm every ten minutes of the two hours";
    const IQZDataPtr newest = listed->GetQZDataByIndex(0);
    EXPECT_EQ(newest->GetGUID("DetectorID", GUID_NULL), onEventCamera);
    EXPECT_EQ(newest->GetGUID("SiteID", GUID_NULL), m_site.Site().SiteID());
    EXPECT_EQ(newest->GetUTCTime("EventTime", 0),
              kStartNow - 2 * 3600 * 1000 + 60 * 1000 + 11 * 10 * 60 * 1000);
    EXPECT_EQ(newest->GetString("DetectorName", ""), "Entrance motion");
    EXPECT_EQ(newest->GetString("EventType", ""), "etAlarm");
    EXPECT_EQ(newest->GetGUID("SourceID", GUID_NULL), TestCameraID(1));
    EXPECT_EQ(events(1 - server, onEventCamera)->GetCount(), 0) << "only the camera's own server";
    for (int32_t s = 0; s < 2; ++s)
        EXPECT_EQ(events(s, onQuietCamera)->GetCount(), 0) << "camera 2 records no alarm events";
}

TEST_F(TestPlaybackDefaults, AuditEventsAreRecorded) {
    IQZDataPtr event = CreateQZData();
    event->SetString("EventName", "PlaybackFrameExported");
    for (int32_t server = 0; server < 2; ++server)
        m_site.Site().Server(server).RegisteredProcedure("PlaybackManager", "LogEvent")(event);
    const auto logged = m_playback.Requests("LogEvent");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].Server, 1);
    EXPECT_EQ(logged[0].Data->GetString("EventName", ""), "PlaybackFrameExported");
}

} // namespace

} // namespace QZTestPlayback_test
