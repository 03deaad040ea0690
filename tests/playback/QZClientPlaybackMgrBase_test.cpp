// The playback manager against two test sites (the second reached through the first's domain), each with a
// "PlaybackManager" on both servers: camera 1 recorded on the first site, camera 7 on the second.
#include "playback/engine/QZClientPlaybackMgrBase.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZDebugLog.h"
#include "playback/QZClientPlaybackLinks.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "supportlib/qzimage.h"
#include "testserver/QZTestPlayback.h"
#include "testserver/QZTestSecondSite.h"
#include "tests/playback/TwoSitePlayback.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/foundation/UIServicesDouble.h"
#include "tests/support/QZTestTimeCodeReader.h"

namespace QZClientPlaybackMgrBase_test {
namespace {

const TUTCTime T0 = FileTimeToUTCTime(EncodeFileTime(2026, 12, 14, 10, 0, 0));
const TGUID kFirstSiteID{0x0D0A1001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kAlarmsA{0xA1A30001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kAlarmsB{0xA1A30002, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kUnknown{0x0BAD0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// A manager that records what it tells its owner.
class TTestManager : public TQZClientPlaybackManagerBase {
  public:
    using TQZClientPlaybackManagerBase::TQZClientPlaybackManagerBase;
    ~TTestManager() override { Shutdown(); }

    struct TStatus {
        std::string Text;
        int32_t Cursor = 0;
        std::thread::id Thread;
    };
    void Bind() { SetViewBound(true); }
    std::vector<std::string> Texts() {
        std::lock_guard guard(Lock);
        std::vector<std::string> texts;
        for (const TStatus& status : Statuses)
            texts.push_back(status.Text);
        return texts;
    }
    // The statuses without the progress of datagrams that a stop's wait for the servers served (how many
    // arrive then depends on the timing).
    std::vector<TStatus> OwnStatuses() {
        std::lock_guard guard(Lock);
        std::vector<TStatus> own;
        for (const TStatus& status : Statuses)
            if (status.Text != "Stopping in progress...") own.push_back(status);
        return own;
    }
    std::vector<std::string> OwnTexts() {
        std::vector<std::string> texts;
        for (const TStatus& status : OwnStatuses())
            texts.push_back(status.Text);
        return texts;
    }

    std::mutex Lock;
    std::vector<TStatus> Statuses;
    std::vector<std::pair<int32_t, TQZControlValue>> Controls;
    std::vector<TUTCTime> Reloads;
    std::vector<TUTCTime> Scrolls;

  protected:
    void UpdateControls(int32_t kind, const TQZControlValue& value) override {
        std::lock_guard guard(Lock);
        Controls.emplace_back(kind, value);
    }
    void ShowStatus(const std::string& text, int32_t cursor) override {
        std::lock_guard guard(Lock);
        Statuses.push_back({text, cursor, std::this_thread::get_id()});
    }
    void ReloadEventList(TUTCTime time) override { Reloads.push_back(time); }
    void ScrollEventList(TUTCTime time) override { Scrolls.push_back(time); }
};

struct TDelivery {
    TGUID SubDeviceID;
    TGUID SiteID;
    TQZPlaybackEvent Event;
    std::thread::id Thread;
};

class QZClientPlaybackMgrBaseTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "QZClientPlaybackMgrBase_test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
    }

    void SetUp() override {
        RegisterSiteComponents();
        // Camera 1 on both servers of the first site: H.264, T0 .. T0 + 1960. Camera 7 on the second site:
        // T0 + 20 .. T0 + 1980, then T0 + 4020 .. T0 + 5980.
        StartTwoSitePlayback(*m_first, *m_second, T0, m_playbackA, m_playbackB);
        m_playbackA->AddEventSource(1, kAlarmsA, {T0 - 5000, T0 + 1000, T0 + 3000});
        m_playbackB->AddEventSource(0, kAlarmsB, {T0 - 4000, T0 + 2000, T0 + 4000});

        m_connections =
            m_connectionsOwner.emplace(std::make_shared<TQZConnectionManager>(m_client.get())).Manager();
        ASSERT_TRUE(ConnectTwoSitePlayback(*m_connections, *m_first));
        m_ui = std::make_unique<TScopedUIServices>();
        m_manager = std::make_unique<TTestManager>(100, 3);
    }

    void TearDown() override {
        m_manager.reset();
        m_ui.reset();
        m_connectionsOwner.reset();
        m_connections.reset();
        m_playbackA.reset();
        m_playbackB.reset();
        m_first.reset();
        m_second.reset();
        m_client.reset();
    }

    TQZPlaybackEventProc Recorder() {
        return [this](const TGUID& id, const TGUID& siteID, const TQZPlaybackEvent& event) {
            std::lock_guard guard(m_deliveryLock);
            m_deliveries.push_back({id, siteID, event, std::this_thread::get_id()});
        };
    }
    std::vector<TDelivery> Deliveries() {
        std::lock_guard guard(m_deliveryLock);
        return m_deliveries;
    }
    // The time of the last frame delivered for the camera; 0 when none.
    TUTCTime LastFrameOf(const TGUID& id) {
        for (auto it = m_deliveries.rbegin(); it != m_deliveries.rend(); ++it)
            if (it->SubDeviceID == id && it->Event.VideoFrame.Frame)
                return it->Event.VideoFrame.Frame->GetImageTime();
        return 0;
    }

    // "Parking" (camera 2) recorded in the format from T0 on both of the first site's servers, and a new
    // manager with only it added.
    void PlayEncoderRecording(TQZTestStreamFormat format, int32_t width, int32_t height, int32_t frames) {
        TQZTestRecording camera;
        camera.CameraID = TestCameraID(2);
        camera.Format = format;
        camera.Width = width;
        camera.Height = height;
        camera.Start = T0;
        camera.FrameCount = frames;
        camera.Name = "Parking";
        m_playbackA->AddRecording(0, camera);
        m_playbackA->AddRecording(1, camera);
        m_manager = std::make_unique<TTestManager>(100, 3);
        {
            std::lock_guard guard(m_deliveryLock);
            m_deliveries.clear();
        }
        m_manager->AddCamera(kFirstSiteID, TestCameraID(2), Recorder(), false);
    }
    // The last frame delivered for the camera; nil when none.
    IQZVideoFramePtr LastDeliveredFrame(const TGUID& id) {
        std::lock_guard guard(m_deliveryLock);
        for (auto it = m_deliveries.rbegin(); it != m_deliveries.rend(); ++it)
            if (it->SubDeviceID == id && it->Event.VideoFrame.Frame) return it->Event.VideoFrame.Frame;
        return nullptr;
    }
    // What a pane, the slide show and the thumbnails decode of the last delivery for the camera: the
    // presented frame where there is one (the frame's own picture with B-frames), else the frame.
    IQZVideoFramePtr LastShownFrame(const TGUID& id) {
        std::lock_guard guard(m_deliveryLock);
        for (auto it = m_deliveries.rbegin(); it != m_deliveries.rend(); ++it)
            if (it->SubDeviceID == id && it->Event.VideoFrame.Frame)
                return PlaybackFrameNotification(it->Event).Frame;
        return nullptr;
    }
    // The time code the frame's picture shows at that scale-down and pixel format; none when unreadable.
    static std::optional<int64_t> ShownTimeCode(const IQZVideoFramePtr& frame, int32_t scale,
                                                int32_t pixelFormat, bool keepDecoder) {
        const IQZImagePtr image = frame->GetImage(scale, pixelFormat, keepDecoder);
        if (!image) return std::nullopt;
        return ReadTestTimeCode(image->GetDxInPixels(), image->GetDyInPixels(), [&](int32_t x, int32_t y) {
            const uint8_t* p = image->GetPtrOfPixelRow(y) + 4 * x;
            return (p[0] + p[1] + p[2]) / 3;
        });
    }

    void AddBothCameras(bool async = false) {
        m_manager->AddCamera(kFirstSiteID, TestCameraID(1), Recorder(), async);
        m_manager->AddCamera(kQZTestSecondSiteID, TestCameraID(7), Recorder(), async);
    }

    // Serves the manager's dispatcher until the condition holds (the hang guard's bound).
    bool ServeUntil(const std::function<bool()>& condition) {
        IEventPtr never = TQZInterfacedEvent::Create(true, false);
        return qztest::WaitRunning(
            condition,
            [&] {
                IEventPtr signalled;
                m_manager->GetDispatcher()->Wait({never}, 5, signalled);
            },
            qztest::kHangGuardMs);
    }

    size_t CountOf(const std::string& command) {
        return m_playbackA->Requests(command).size() + m_playbackB->Requests(command).size();
    }
    void ClearRequests() {
        m_playbackA->ClearRequests();
        m_playbackB->ClearRequests();
    }

    std::unique_ptr<TQZTestClientSite> m_first = std::make_unique<TQZTestClientSite>();
    std::unique_ptr<TQZTestClientSite> m_second = MakeTestSecondSite();
    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestPlayback> m_playbackA;
    std::unique_ptr<TQZTestPlayback> m_playbackB;
    std::optional<TQZConnectionManagerOwner> m_connectionsOwner;
    std::shared_ptr<TQZConnectionManager> m_connections;
    std::unique_ptr<TTestManager> m_manager;
    // The engine's message boxes arrive here.
    std::unique_ptr<TScopedUIServices> m_ui;
    std::mutex m_deliveryLock;
    std::vector<TDelivery> m_deliveries;
};

TEST_F(QZClientPlaybackMgrBaseTest, BandwidthIsStoredInBitsAndSentInKilobytes) {
    m_manager->AddEventSubDevice(kFirstSiteID, kAlarmsA, "Alarms", Recorder());
    struct TRow {
        bool KB;
        int32_t Given;
        int32_t Stored;
        int32_t Sent;
    };
    const TRow rows[] = {{false, 100, 32000, 4},   {false, 0, 0, 0},         {false, -1, -1, -1},
                         {false, 31999, 32000, 4}, {false, 32000, 32000, 4}, {false, 1000000, 1000000, 125},
                         {true, 64, 512000, 64},   {true, -1, -1, -1},       {true, 0, 0, 0}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.Given) + (row.KB ? " KB" : " bps"));
        ClearRequests();
        row.KB ? m_manager->SetBandwidthLimitKB(row.Given) : m_manager->SetBandwidth(row.Given);
        EXPECT_EQ(m_manager->GetBandwidth(), row.Stored);
        EXPECT_EQ(m_manager->GetBandwidthLimitKB(), row.Sent);
        const auto sent = m_playbackA->Requests("SetBandwithLimit");
        ASSERT_EQ(sent.size(), 2u) << "every server of the site";
        for (const auto& request : sent)
            EXPECT_EQ(request.Data->GetInteger("BandwithLimitInKB", 12345), row.Sent);
    }
}

TEST_F(QZClientPlaybackMgrBaseTest, GotoTimeLocatesEveryServerAndResumesThePreviousState) {
    AddBothCameras();
    ASSERT_EQ(m_manager->SubDeviceCount(), 2u);
    ASSERT_EQ(m_manager->Sites().size(), 2u);
    m_manager->Bind();
    m_manager->DoPlay(psForward);
    ASSERT_EQ(m_manager->GetState(), psForward);
    ClearRequests();
    m_manager->Statuses.clear();
    m_manager->Controls.clear();
    m_deliveries.clear();

    m_manager->GotoTime(true, true, T0 + 100);
    EXPECT_EQ(m_manager->GetTime(), T0 + 100);
    EXPECT_EQ(m_manager->GetState(), psForward);
    EXPECT_EQ(m_manager->OwnTexts(),
              (std::vector<std::string>{"Stopping playback...", "", "Locating...", "", "Starting playback...",
                                        "Buffering (0.0% completed)..."}));
    ASSERT_GE(m_manager->OwnStatuses().size(), 4u);
    EXPECT_EQ(m_manager->OwnStatuses()[2].Cursor, kQZCursorHourGlass);
    EXPECT_EQ(m_manager->OwnStatuses()[3].Cursor, kQZCursorDefault);
    ASSERT_FALSE(m_manager->Controls.empty());
    EXPECT_EQ(m_manager->Controls.front().first, 1);
    EXPECT_EQ(m_manager->Controls.front().second, TQZControlValue(int64_t(T0 + 100)));
    for (TQZTestPlayback* playback : {m_playbackA.get(), m_playbackB.get()}) {
        const auto located = playback->Requests("LocateBackward");
        ASSERT_EQ(located.size(), 2u) << "each server once";
        EXPECT_NE(located[0].Server, located[1].Server);
        for (const auto& request : located) {
            EXPECT_EQ(request.Data->GetUTCTime("Time", 0), T0 + 100);
            EXPECT_FALSE(request.Data->Exists("DisabledDevices"));
        }
        EXPECT_EQ(playback->Requests("PlayForward").size(), 2u) << "play resumed";
    }
    EXPECT_EQ(LastFrameOf(TestCameraID(1)), T0 + 80);
    EXPECT_EQ(LastFrameOf(TestCameraID(7)), T0 + 100);
    EXPECT_EQ(m_manager->Reloads, std::vector<TUTCTime>{T0 + 100});
    EXPECT_TRUE(m_manager->GetNeedPreloadReset() == false) << "the resumed play used the reset";

    // All devices false: the servers learn the disabled ones; no timeline update.
    m_manager->Stop();
    m_manager->SetSubDeviceEnabled(TestCameraID(7), false, false, false);
    ClearRequests();
    m_manager->Controls.clear();
    m_manager->GotoTime(false, false, T0 + 200);
    const auto located = m_playbackB->Requests("LocateBackward");
    ASSERT_EQ(located.size(), 2u);
    EXPECT_EQ(located[0].Data->GetAsQZData("DisabledDevices")->GetGUIDByIndex(0), TestCameraID(7));
    for (const auto& [kind, value] : m_manager->Controls)
        EXPECT_NE(kind, 1);
    EXPECT_EQ(m_manager->GetState(), psStopped);
}

TEST_F(QZClientPlaybackMgrBaseTest, AFailingLocateReachesTheCallerAfterTheStatusClearsAndPlayResumed) {
    AddBothCameras();
    m_manager->Bind();
    m_manager->DoPlay(psBackward);
    m_manager->Statuses.clear();
    m_playbackB->SetFailCommand("LocateBackward", true);
    std::vector<std::string> atRaise;
    TQZPlaybackState stateAtRaise = psStopped;
    try {
        m_manager->GotoTime(true, true, T0 + 300);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Test failure of LocateBackward"), std::string::npos)
            << e.what();
        atRaise = m_manager->OwnTexts();
        stateAtRaise = m_manager->GetState();
    }
    ASSERT_GE(atRaise.size(), 4u);
    EXPECT_EQ(atRaise[2], "Locating...");
    EXPECT_EQ(atRaise[3], "");
    EXPECT_EQ(atRaise.back(), "Buffering (0.0% completed)...");
    EXPECT_EQ(stateAtRaise, psBackward);
    EXPECT_TRUE(m_manager->Reloads.empty()) << "the locate did not finish";
}

TEST_F(QZClientPlaybackMgrBaseTest, StepsGoToTheNearestFrameOverBothSites) {
    AddBothCameras();
    struct TRow {
        const char* Name;
        bool Forward;
        bool Playing;
        TUTCTime From;
        TUTCTime Expected;
    };
    const TRow rows[] = {
        {"both have a next frame: the earlier", true, false, T0 + 100, T0 + 120},
        {"the first site has none: the second's", true, false, T0 + 3000, T0 + 4020},
        {"neither has one: the time stays", true, false, T0 + 7000, T0 + 7000},
        {"playing: play resumes from the step", true, true, T0 + 100, T0 + 120},
        {"backward: the later of the previous frames", false, false, T0 + 100, T0 + 60},
        {"backward before every recording: the time stays", false, false, T0 - 500, T0 - 500},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        m_manager->Stop();
        m_manager->GotoTime(false, true, row.From);
        if (row.Playing) m_manager->DoPlay(psForward);
        ClearRequests();
        row.Forward ? m_manager->StepForward() : m_manager->StepBackward();
        EXPECT_EQ(m_manager->GetTime() - T0, row.Expected - T0);
        EXPECT_EQ(m_manager->GetState(), row.Playing ? psForward : psStopped);
        const auto steps =
            row.Forward ? m_playbackA->Requests("StepForward") : m_playbackA->Requests("StepBackward");
        for (const auto& request : steps)
            EXPECT_EQ(request.Data->Exists("ItemsInCache"), !row.Playing) << "cache times only when stopped";
        EXPECT_EQ(m_playbackA->Requests("PlayForward").size(), row.Playing ? 2u : 0u);
    }

    // Every item knows its neighbours from the located groups: no request at all, back and forth.
    m_manager->Stop();
    m_manager->GotoTime(false, true, T0 + 100);
    ClearRequests();
    m_manager->StepBackward();
    EXPECT_EQ(m_manager->GetTime(), T0 + 60);
    m_manager->StepForward();
    EXPECT_EQ(m_manager->GetTime(), T0 + 80);
    EXPECT_EQ(CountOf("StepBackward") + CountOf("StepForward"), 0u);
    EXPECT_EQ(LastFrameOf(TestCameraID(1)), T0 + 80);
    EXPECT_EQ(LastFrameOf(TestCameraID(7)), T0 + 60);
}

// A camera recorded as most cameras send H.264 (x264's default preset: High profile, B-frames) or with its
// resolution changed between groups of pictures, each frame drawn with its recorded time: a locate, a step
// forward and a step backward deliver frames whose pictures (what a pane decodes) show that very time, also
// across a key frame and at the recording's end: with B-frames the frames after a still come from the
// server where the cache lacks them.
TEST_F(QZClientPlaybackMgrBaseTest, StepsThroughRealEncoderRecordingsShowEachFramesTime) {
    for (const auto& [format, name] : {std::pair{TQZTestStreamFormat::H264High, "B-frames"},
                                       std::pair{TQZTestStreamFormat::H264Resize, "resize"}}) {
        SCOPED_TRACE(name);
        PlayEncoderRecording(format, 320, 240, 50);
        const auto lastFrame = [&] { return LastShownFrame(TestCameraID(2)); };
        // What the delivered frame's picture shows: frames of 40 ms before the frame's own time.
        const auto framesBehind = [&](const IQZVideoFramePtr& frame) -> int64_t {
            const std::optional<int64_t> code = ShownTimeCode(frame, 1, 2, true);
            if (!code) return -1;
            return (TestTimeCodeValue(frame->GetImageTime()) - *code + kQZTestTimeCodeDay) %
                   kQZTestTimeCodeDay / 40;
        };
        struct TRow {
            const char* Name;
            TUTCTime From;
            int Step; // +1 forward, -1 backward, 0 the located frame
            TUTCTime Expected;
        };
        const TRow rows[] = {
            {"the key frame", T0, 0, T0},
            {"a frame of the first group", T0 + 5 * 40 + 10, 0, T0 + 5 * 40},
            {"step forward", T0 + 5 * 40, +1, T0 + 6 * 40},
            {"step backward", T0 + 12 * 40, -1, T0 + 11 * 40},
            {"step forward onto the second key frame", T0 + 39 * 40, +1, T0 + 40 * 40},
            {"step backward over the key frame", T0 + 41 * 40, -1, T0 + 40 * 40},
            {"step backward into the first group", T0 + 40 * 40, -1, T0 + 39 * 40},
            {"the recording's last frame", T0 + 49 * 40 + 10, 0, T0 + 49 * 40},
            {"step forward onto the last frame", T0 + 48 * 40, +1, T0 + 49 * 40},
            {"step backward from the last frame", T0 + 49 * 40, -1, T0 + 48 * 40},
        };
        for (const TRow& row : rows) {
            SCOPED_TRACE(row.Name);
            m_manager->Stop();
            m_manager->GotoTime(false, true, row.From);
            if (row.Step > 0) m_manager->StepForward();
            if (row.Step < 0) m_manager->StepBackward();
            // A locate stays at the time asked for; a step goes to the frame.
            EXPECT_EQ(m_manager->GetTime() - T0, (row.Step == 0 ? row.From : row.Expected) - T0);
            ASSERT_TRUE(ServeUntil([&] {
                const IQZVideoFramePtr frame = lastFrame();
                return frame && frame->GetImageTime() == row.Expected;
            }));
            EXPECT_EQ(framesBehind(lastFrame()), 0) << "frames between the picture's time and the frame's";
        }
        m_manager.reset();
    }
}

// The slide show's stills and the search's thumbnails locate a private manager at a time (without the
// timeline, only their own cameras) and decode the one frame delivered, in the slide show's way (a scaled
// picture, the decoder kept) or the thumbnails' (full size, decoded afresh). A still is the frame for its
// time also with B-frames: the picture shows the located frame's own time code, not one the decoder still
// held, at every place in a group of pictures, in the order a show jumps about. With B-frames the located
// frame's own picture comes out of the codec only with the frames after it: they are fetched, and at the
// recording's end the decoder is drained for it.
TEST_F(QZClientPlaybackMgrBaseTest, AStillLocatedInARealEncoderRecordingShowsItsOwnFrame) {
    for (const auto& [format, name] : {std::pair{TQZTestStreamFormat::H264High, "B-frames"},
                                       std::pair{TQZTestStreamFormat::H264Main, "Main profile"},
                                       std::pair{TQZTestStreamFormat::H264Resize, "resize"}}) {
        SCOPED_TRACE(name);
        // Large enough that the resized groups' time code reads at the slide show's scale.
        PlayEncoderRecording(format, 640, 480, 100);
        const auto lastFrame = [&] { return LastShownFrame(TestCameraID(2)); };
        const auto shownCode = [](const IQZVideoFramePtr& frame, int32_t scale, bool keepDecoder) {
            const std::optional<int64_t> code =
                ShownTimeCode(frame, scale, kcr::kPixelFormatRGB, keepDecoder);
            frame->ReleaseDecoded(scale, kcr::kPixelFormatRGB);
            return code;
        };
        struct TRow {
            const char* Name;
            int Frame; // located 10 ms after it
        };
        const TRow rows[] = {
            {"a frame in the middle of the first group", 22},
            {"the first group's key frame", 0},
            {"the frame after the key frame", 1},
            {"the third frame", 3},
            {"the first group's last frame", 39},
            {"the second group's key frame", 40},
            {"the second frame of the second group", 42},
            {"back in the first group", 7},
            {"the last frame of the recording", 99},
        };
        for (const TRow& row : rows) {
            SCOPED_TRACE(row.Name);
            const TUTCTime expected = T0 + row.Frame * 40;
            m_manager->GotoTime(false, false, expected + 10);
            ASSERT_TRUE(ServeUntil([&] {
                const IQZVideoFramePtr frame = lastFrame();
                return frame && frame->GetImageTime() == expected;
            }));
            const IQZVideoFramePtr frame = lastFrame();
            for (const auto& [scale, keep, what] :
                 {std::tuple{2, true, "the slide show's still"}, std::tuple{1, false, "the thumbnail"}}) {
                const std::optional<int64_t> code = shownCode(frame, scale, keep);
                ASSERT_TRUE(code.has_value()) << what;
                EXPECT_EQ(*code, TestTimeCodeValue(expected)) << what;
            }
        }
        m_manager.reset();
    }
}

// A recording that goes on (recorded up to now) and paused a while ago: a locate at the present, in the
// pause, finds no recording there, as a locate in a pause within the recording does; a locate just past the
// last frame (within the servers' tolerance of a second) and one inside the recorded stretch find their
// frame. The camera records on the site's second server: the first, which reports the stretch without
// recording, hears of it too.
TEST_F(QZClientPlaybackMgrBaseTest, ALocateInAPauseAtTheEndOfARecordingThatGoesOnFindsNoRecording) {
    const TUTCTime now = GetUTCNow();
    TQZTestRecording camera;
    camera.CameraID = TestCameraID(2);
    camera.Format = TQZTestStreamFormat::H264;
    camera.Start = now - 10000;
    camera.FrameStepMs = 200;
    camera.FrameCount = 100;
    camera.GrowsWithTime = true;
    camera.GapsAfter[20] = 10 * 60 * 1000; // frames up to now - 6000, then a pause of ten minutes
    m_playbackA->AddRecording(1, camera);
    m_manager->AddCamera(kFirstSiteID, TestCameraID(2), Recorder(), false);
    struct TRow {
        const char* Name;
        TUTCTime At;
        TUTCTime Expected; // 0: no recording
    };
    const TUTCTime last = camera.Start + 20 * 200;
    const TRow rows[] = {
        {"inside the recorded stretch", camera.Start + 10 * 200 + 50, camera.Start + 10 * 200},
        {"just past the last frame", last + 500, last},
        {"in the pause, at the present", now, 0},
        {"in the pause, a second after the last frame", last + 1500, 0},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        {
            std::lock_guard guard(m_deliveryLock);
            m_deliveries.clear();
        }
        m_manager->GotoTime(false, true, row.At); // delivers before it returns
        ASSERT_FALSE(Deliveries().empty());
        const TDelivery delivered = Deliveries().back();
        if (row.Expected == 0) {
            EXPECT_TRUE(delivered.Event.VideoFrame.NoData);
            EXPECT_EQ(delivered.Event.VideoFrame.Frame, nullptr);
        } else {
            ASSERT_NE(delivered.Event.VideoFrame.Frame, nullptr);
            EXPECT_EQ(delivered.Event.VideoFrame.Frame->GetImageTime() - row.At, row.Expected - row.At);
        }
    }
}

// Played forward over a key frame, a camera with B-frames shows every recorded picture, one a frame: the
// pictures its codec still holds when the next group starts come out with that group's first frames (a new
// decoder at the key frame would skip them and show the key frame's picture four times instead).
TEST_F(QZClientPlaybackMgrBaseTest, PlayingForwardOverAKeyFrameWithBFramesShowsEveryPicture) {
    TQZTestRecording camera;
    camera.CameraID = TestCameraID(2);
    camera.Format = TQZTestStreamFormat::H264High;
    camera.Width = 320;
    camera.Height = 240;
    camera.Start = T0;
    camera.FrameCount = 100;
    camera.Name = "Parking";
    m_playbackA->AddRecording(0, camera);
    m_playbackA->AddRecording(1, camera);
    // The clock's ticks are the test's: it moves on by one frame once the frame of its time has been
    // delivered, as on a machine that keeps up. On the system's ticks a clock that wakes late (a busy
    // machine) goes on to the frame of its time and rightly leaves out those it passed, so every frame would
    // be delivered only by chance.
    auto tick = std::make_shared<std::atomic<uint32_t>>(0);
    TQZPlaybackManagerOptions options;
    options.TickCount = [tick] { return tick->load(); };
    m_manager = std::make_unique<TTestManager>(100, 3, options);
    m_manager->AddCamera(kFirstSiteID, TestCameraID(2), Recorder(), false);
    // Played from the middle of a group: the frames after the located one come before their key frame is in
    // the cache again, so the next group starts the codec afresh; the one after it follows on.
    const TUTCTime from = T0 + 30 * 40, checkFrom = T0 + 44 * 40, until = T0 + 90 * 40;
    m_manager->GotoTime(false, true, from);
    ASSERT_TRUE(ServeUntil([&] {
        std::lock_guard guard(m_deliveryLock);
        return LastFrameOf(TestCameraID(2)) == from;
    }));
    // Each frame delivered from here decoded as it comes, as a pane does.
    std::vector<std::pair<TUTCTime, int64_t>> shown; // frame time, time code of its picture
    size_t seen = Deliveries().size();
    m_manager->DoPlay(psForward);
    // The clock has started (once the window is buffered) and taken its base tick.
    ASSERT_TRUE(
        ServeUntil([&] { return m_manager->GetClock() && m_manager->GetClock()->LastWaitMs() != 0; }));
    TUTCTime clock = from;
    const auto decodeDelivered = [&] {
        const std::vector<TDelivery> deliveries = Deliveries();
        for (; seen < deliveries.size(); ++seen) {
            const IQZVideoFramePtr& frame = deliveries[seen].Event.VideoFrame.Frame;
            if (deliveries[seen].SubDeviceID != TestCameraID(2) || !frame ||
                frame->GetImageTime() < checkFrom)
                continue;
            if (!shown.empty() && shown.back().first == frame->GetImageTime()) continue;
            // A frame that came before its group's key frame was in the cache decodes to nothing: a pane
            // leaves it out.
            const IQZImagePtr image = frame->GetImage(1, 2, true);
            const std::optional<int64_t> code =
                image ? ReadTestTimeCode(image->GetDxInPixels(), image->GetDyInPixels(),
                                         [&](int32_t x, int32_t y) {
                                             const uint8_t* p = image->GetPtrOfPixelRow(y) + 4 * x;
                                             return (p[0] + p[1] + p[2]) / 3;
                                         })
                      : std::nullopt;
            shown.push_back({frame->GetImageTime(), code.value_or(-1)});
        }
        if (!shown.empty() && shown.back().first >= until) return true;
        std::lock_guard guard(m_deliveryLock);
        if (LastFrameOf(TestCameraID(2)) >= clock) {
            clock += 40;
            tick->fetch_add(40);
        }
        return false;
    };
    ASSERT_TRUE(ServeUntil(decodeDelivered));
    m_manager->Stop();
    std::set<TUTCTime> times;
    for (const auto& [time, code] : shown)
        times.insert(time);
    for (int i = 44; i <= 90; ++i)
        ASSERT_TRUE(times.count(T0 + i * 40)) << "frame " << i << " was not delivered";
    for (size_t i = 1; i < shown.size(); ++i) {
        SCOPED_TRACE("frame at +" + std::to_string(shown[i].first - T0) + " ms");
        ASSERT_GE(shown[i].second, 0) << "the picture's time code";
        // A picture is left out only where a frame is: the pictures move on as the frames do.
        EXPECT_GT(shown[i].second, shown[i - 1].second) << "the picture before shown again";
        EXPECT_LE(shown[i].second - shown[i - 1].second, shown[i].first - shown[i - 1].first)
            << "a picture skipped";
        EXPECT_LE(TestTimeCodeValue(shown[i].first) - shown[i].second, 3 * 40)
            << "more than the delay behind";
    }
}

// Played forward, a camera with B-frames is in step with one without: the picture a pane gets for each frame
// (what the displays' link hands on) shows that frame's own time, not one the codec held back, through a key
// frame too; so the panes show one time, the clock's.
TEST_F(QZClientPlaybackMgrBaseTest, PlayingABFrameCameraBesideAPlainOneShowsEveryPictureAtItsOwnTime) {
    const std::pair<int32_t, TQZTestStreamFormat> cameras[] = {{2, TQZTestStreamFormat::H264High},
                                                               {1, TQZTestStreamFormat::H264}};
    for (const auto& [number, format] : cameras) {
        TQZTestRecording camera;
        camera.CameraID = TestCameraID(number);
        camera.Format = format;
        camera.Width = 320;
        camera.Height = 240;
        camera.Start = T0;
        camera.FrameCount = 100;
        camera.Name = number == 2 ? "Parking" : "Entrance";
        m_playbackA->AddRecording(0, camera);
        m_playbackA->AddRecording(1, camera);
    }
    // The test's ticks: the clock moves on by a frame once both cameras' frames of its time were delivered.
    auto tick = std::make_shared<std::atomic<uint32_t>>(0);
    TQZPlaybackManagerOptions options;
    options.TickCount = [tick] { return tick->load(); };
    m_manager = std::make_unique<TTestManager>(100, 3, options);
    for (const auto& [number, format] : cameras)
        m_manager->AddCamera(kFirstSiteID, TestCameraID(number), Recorder(), false);
    const TUTCTime from = T0 + 30 * 40, until = T0 + 90 * 40;
    m_manager->GotoTime(false, true, from);
    const auto bothAt = [&](TUTCTime time) {
        std::lock_guard guard(m_deliveryLock);
        return LastFrameOf(TestCameraID(1)) >= time && LastFrameOf(TestCameraID(2)) >= time;
    };
    ASSERT_TRUE(ServeUntil([&] { return bothAt(from); }));
    // camera number -> frame time -> the time code of the picture shown for it
    std::map<int32_t, std::map<TUTCTime, int64_t>> shown;
    size_t seen = Deliveries().size();
    m_manager->DoPlay(psForward);
    ASSERT_TRUE(
        ServeUntil([&] { return m_manager->GetClock() && m_manager->GetClock()->LastWaitMs() != 0; }));
    TUTCTime clock = from;
    ASSERT_TRUE(ServeUntil([&] {
        const std::vector<TDelivery> deliveries = Deliveries();
        for (; seen < deliveries.size(); ++seen) {
            const TQZPlaybackEvent& event = deliveries[seen].Event;
            if (!event.IsVideo || !event.VideoFrame.Frame) continue;
            const TUTCTime time = event.VideoFrame.Frame->GetImageTime();
            const int32_t number = deliveries[seen].SubDeviceID == TestCameraID(2) ? 2 : 1;
            if (time <= from || time > until || shown[number].count(time)) continue;
            // Decoded as it comes, as a pane's decoder thread does.
            const IQZVideoFramePtr frame = PlaybackFrameNotification(event).Frame;
            shown[number][time] = ShownTimeCode(frame, 1, 2, true).value_or(-1);
        }
        if (bothAt(until)) return true;
        if (bothAt(clock)) {
            clock += 40;
            tick->fetch_add(40);
        }
        return false;
    }));
    m_manager->Stop();
    for (const auto& [number, format] : cameras) {
        SCOPED_TRACE(number == 2 ? "B-frames" : "no delay");
        for (TUTCTime time = from + 40; time <= until; time += 40) {
            SCOPED_TRACE("frame at +" + std::to_string(time - T0) + " ms");
            const auto found = shown[number].find(time);
            ASSERT_NE(found, shown[number].end()) << "not delivered";
            EXPECT_EQ(found->second, TestTimeCodeValue(time)) << "the picture of another time";
        }
    }
}

// Played forward to a recording's end, a camera shows every recorded picture and ends on the last one: with
// B-frames the pictures the codec still holds when the last frame is shown come out after it, in display
// order, each delivered as a frame with the last frame's time; a stream without a reorder depth delivers
// nothing more. Each delivery is decoded as it comes, as a pane does.
TEST_F(QZClientPlaybackMgrBaseTest, PlayingToTheEndOfARecordingShowsEveryPictureAndEndsOnTheLast) {
    for (const auto& [format, name] : {std::pair{TQZTestStreamFormat::H264High, "B-frames"},
                                       std::pair{TQZTestStreamFormat::H264Main, "Main profile"},
                                       std::pair{TQZTestStreamFormat::H264, "no delay"}}) {
        SCOPED_TRACE(name);
        constexpr int kFrames = 30;
        TQZTestRecording camera;
        camera.CameraID = TestCameraID(2);
        camera.Format = format;
        camera.Width = 320;
        camera.Height = 240;
        camera.Start = T0;
        camera.FrameCount = kFrames;
        camera.Name = "Parking";
        m_playbackA->AddRecording(0, camera);
        m_playbackA->AddRecording(1, camera);
        // The test's ticks: the clock moves on by a frame once the frame of its time was delivered, so no
        // frame is passed over by a clock that woke late.
        auto tick = std::make_shared<std::atomic<uint32_t>>(0);
        TQZPlaybackManagerOptions options;
        options.TickCount = [tick] { return tick->load(); };
        m_manager = std::make_unique<TTestManager>(100, 3, options);
        {
            std::lock_guard guard(m_deliveryLock);
            m_deliveries.clear();
        }
        m_manager->AddCamera(kFirstSiteID, TestCameraID(2), Recorder(), false);
        m_manager->GotoTime(false, true, T0);
        ASSERT_TRUE(ServeUntil([&] {
            std::lock_guard guard(m_deliveryLock);
            return LastFrameOf(TestCameraID(2)) == T0;
        }));
        std::vector<std::pair<TUTCTime, int64_t>> shown; // delivered frame's time, its picture's time code
        // From the located first frame on (adding the camera showed the recording's last frame before).
        size_t seen = Deliveries().size() - 1;
        IQZVideoFramePtr previous;
        TUTCTime clock = T0;
        const auto decodeDelivered = [&] {
            const std::vector<TDelivery> deliveries = Deliveries();
            for (; seen < deliveries.size(); ++seen) {
                const IQZVideoFramePtr& frame = deliveries[seen].Event.VideoFrame.Frame;
                if (deliveries[seen].SubDeviceID != TestCameraID(2) || !frame || frame == previous) continue;
                previous = frame;
                shown.push_back({frame->GetImageTime(), ShownTimeCode(frame, 1, 2, true).value_or(-1)});
            }
        };
        m_manager->DoPlay(psForward);
        ASSERT_TRUE(ServeUntil([&] { return m_manager->GetState() == psForward; }));
        ASSERT_TRUE(ServeUntil([&] {
            decodeDelivered();
            if (m_manager->GetState() == psStopped) return true;
            std::lock_guard guard(m_deliveryLock);
            if (m_manager->GetClock() && m_manager->GetClock()->LastWaitMs() != 0 &&
                LastFrameOf(TestCameraID(2)) >= clock) {
                clock += 40;
                tick->fetch_add(40);
            }
            return false;
        }));
        decodeDelivered();
        ASSERT_FALSE(shown.empty());
        std::set<int64_t> codes, recorded;
        for (int i = 0; i < kFrames; ++i)
            recorded.insert(TestTimeCodeValue(T0 + i * 40));
        for (size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE("delivery " + std::to_string(i) + " at +" + std::to_string(shown[i].first - T0));
            ASSERT_GE(shown[i].second, 0) << "the picture's time code";
            codes.insert(shown[i].second);
            if (i > 0) {
                EXPECT_GE(shown[i].first, shown[i - 1].first) << "the time shown went back";
                EXPECT_GE(shown[i].second, shown[i - 1].second) << "an earlier picture shown again";
            }
        }
        EXPECT_EQ(codes, recorded) << "the pictures shown are not the frames recorded";
        EXPECT_EQ(shown.back().first, T0 + (kFrames - 1) * 40);
        EXPECT_EQ(shown.back().second, TestTimeCodeValue(T0 + (kFrames - 1) * 40)) << "the last picture";
        m_manager.reset();
    }
}

TEST_F(QZClientPlaybackMgrBaseTest, EventSourcesAloneAreSteppedFromEventToEvent) {
    // The Playback page's "Previous event" and "Next event" with only event sources in the playback: each
    // step lands on the nearest event of either source in the step's direction, also from a time after the
    // event the alarm list shows (a step back goes to that event, not past it) and after a stop.
    m_manager->AddEventSubDevice(kFirstSiteID, kAlarmsA, "Alarms A", Recorder());
    m_manager->AddEventSubDevice(kQZTestSecondSiteID, kAlarmsB, "Alarms B", Recorder());
    const std::set<TUTCTime> events{T0 - 5000, T0 - 4000, T0 + 1000, T0 + 2000, T0 + 3000, T0 + 4000};
    // Where a step from a time lands: the nearest event strictly after (before) it, or the time itself.
    const auto nearest = [&](bool forward, TUTCTime from) {
        if (forward) {
            auto next = events.upper_bound(from);
            return next == events.end() ? from : *next;
        }
        auto next = events.lower_bound(from);
        return next == events.begin() ? from : *std::prev(next);
    };
    struct TRow {
        const char* Name;
        bool Forward;
        TUTCTime From;
    };
    const TRow rows[] = {
        {"forward between events", true, T0 + 1500},
        {"forward from an event", true, T0 + 2000},
        {"backward after the last events of both sources", false, T0 + 4500},
        {"backward between events", false, T0 + 3500},
        {"backward from an event", false, T0 + 3000},
        {"backward from just after an event", false, T0 + 2001},
        {"backward across a stretch without events", false, T0},
        {"forward after every event: the time stays", true, T0 + 9000},
        {"backward before every event: the time stays", false, T0 - 6000},
    };
    for (const bool afterPlay : {false, true}) {
        for (const TRow& row : rows) {
            SCOPED_TRACE(std::string(row.Name) + (afterPlay ? ", after a play" : ""));
            m_manager->Stop();
            m_manager->GotoTime(false, true, row.From);
            if (afterPlay) {
                // A stop leaves every cache at a placeholder, wherever the play got to.
                m_manager->Play(psForward);
                m_manager->Stop();
            }
            const TUTCTime from = m_manager->GetTime();
            row.Forward ? m_manager->StepForward() : m_manager->StepBackward();
            EXPECT_EQ(m_manager->GetTime() - T0, nearest(row.Forward, from) - T0);
        }
    }
    // Stepping on from where a step landed walks every event in turn.
    m_manager->Stop();
    m_manager->GotoTime(false, true, T0 + 4500);
    std::vector<TUTCTime> walked;
    for (size_t i = 0; i < events.size() + 1; ++i) {
        m_manager->StepBackward();
        walked.push_back(m_manager->GetTime());
    }
    std::vector<TUTCTime> expected(events.rbegin(), events.rend());
    expected.push_back(T0 - 5000);
    EXPECT_EQ(walked, expected);
}

TEST_F(QZClientPlaybackMgrBaseTest, GetFrameAtTimeAsksTwiceAndRestoresEveryEnabledFlag) {
    AddBothCameras();
    m_manager->AddEventSubDevice(kFirstSiteID, kAlarmsA, "Alarms", Recorder());
    m_manager->SetSubDeviceEnabled(kAlarmsA, false, false, false);
    const auto enabledFlags = [&] {
        std::vector<bool> flags;
        for (const TGUID& id : {TestCameraID(1), TestCameraID(7), kAlarmsA})
            for (auto& [serverID, server] : m_manager->FindSubDevice(id)->Servers)
                flags.push_back(server->FindItem(id)->Enabled);
        return flags;
    };
    const std::vector<bool> before = enabledFlags();
    ASSERT_EQ(before, (std::vector<bool>{true, true, true, true, false, false}));

    ClearRequests();
    IQZVideoFramePtr frame;
    m_manager->GetFrameAtTime(TestCameraID(7), frame, T0 + 110);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetImageTime(), T0 + 100);
    EXPECT_EQ(enabledFlags(), before);
    // First pass without pictures on every server of both sites, then the chosen server with its picture.
    std::vector<bool> writes;
    for (TQZTestPlayback* playback : {m_playbackA.get(), m_playbackB.get()})
        for (const auto& request : playback->Requests("LocateBackward"))
            if (request.Data->Exists("ImageByTime"))
                writes.push_back(
                    request.Data->GetAsQZData("ImageByTime")->GetBoolean("WriteFrameData", false));
    EXPECT_EQ(writes, (std::vector<bool>{false, false, false, false, true}));
    const auto secondSite = m_playbackB->Requests("LocateBackward");
    const auto withFrame = std::find_if(secondSite.begin(), secondSite.end(), [](const auto& request) {
        return request.Data->Exists("ImageByTime") &&
               request.Data->GetAsQZData("ImageByTime")->GetBoolean("WriteFrameData", false);
    });
    ASSERT_NE(withFrame, secondSite.end());
    EXPECT_EQ(withFrame->Data->GetAsQZData("DisabledDevices")->GetCount(), 0)
        << "only the camera is asked for";

    // No recording at that time: no frame, no second pass.
    ClearRequests();
    m_manager->GetFrameAtTime(TestCameraID(7), frame, T0 - 1000);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(enabledFlags(), before);

    // A raise in a pass or in a relocate reaches the caller with every flag back.
    for (const char* failing : {"LocateBackward.ImageByTime", "LocateBackward"}) {
        SCOPED_TRACE(failing);
        m_playbackB->SetFailCommand(failing, true);
        EXPECT_THROW(m_manager->GetFrameAtTime(TestCameraID(1), frame, T0 + 110), std::exception);
        EXPECT_EQ(enabledFlags(), before);
        m_playbackB->SetFailCommand(failing, false);
    }
}

TEST_F(QZClientPlaybackMgrBaseTest, EventsOfBothSitesComeInOneSortedList) {
    m_manager->AddEventSubDevice(kFirstSiteID, kAlarmsA, "Alarms A", Recorder());
    m_manager->AddEventSubDevice(kQZTestSecondSiteID, kAlarmsB, "Alarms B", Recorder());
    const auto timesOf = [](const TQZPlaybackEventList& list) {
        std::vector<TUTCTime> times;
        for (const IQZEventPtr& event : list)
            times.push_back(event->GetEventTime() - T0);
        return times;
    };
    auto before = m_manager->GetEvents(10, true, T0 + 3500);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(timesOf(*before), (std::vector<TUTCTime>{3000, 2000, 1000, -4000, -5000}));
    auto after = m_manager->GetEvents(10, false, T0 - 4500);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(timesOf(*after), (std::vector<TUTCTime>{-4000, 1000, 2000, 3000, 4000}));
    // Count is per server: each server gives at most one.
    auto one = m_manager->GetEvents(1, true, T0 + 3500);
    EXPECT_EQ(timesOf(*one), (std::vector<TUTCTime>{3000, 2000}));
}

TEST_F(QZClientPlaybackMgrBaseTest, TimeLineDataIsTheFirstAnsweredSubDevicesBytes) {
    m_manager->AddCamera(kFirstSiteID, TestCameraID(1), Recorder(), false);
    std::vector<uint8_t> data{1, 2, 3};
    // Not registered: empty, no request.
    m_manager->GetTimeLineData(kUnknown, 1, T0, T0 + 10000, data);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(CountOf("GetEventList"), 0u);

    // Whole seconds between the times over the seconds per pixel, rounded up; the frames (T0 .. T0 + 1960)
    // mark their pixels.
    struct TRow {
        int32_t SecondsPerPixel;
        TUTCTime Start, End;
        std::vector<uint8_t> Expected;
    };
    const TRow rows[] = {
        {1, T0 - 1000, T0 + 3500, {0, 1, 1, 0}}, {2, T0 - 1000, T0 + 4000, {1, 1, 0}}, {1, T0, T0 + 999, {}}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.SecondsPerPixel);
        m_playbackA->ClearRequests();
        m_manager->GetTimeLineData(TestCameraID(1), row.SecondsPerPixel, row.Start, row.End, data);
        EXPECT_EQ(data, row.Expected);
        const auto calls = m_playbackA->Requests("GetEventList");
        ASSERT_EQ(calls.size(), 1u);
        const IQZDataPtr request = calls[0].Data;
        EXPECT_EQ(request->GetInteger("MilliSecondsPerPixel", 0), row.SecondsPerPixel * 1000);
        const IQZDataPtr entry = request->GetAsQZData("SubDevices")->GetAsQZData(GUIDToName(TestCameraID(1)));
        EXPECT_EQ(entry->GetNames(),
                  (std::vector<std::string>{"StartTime", "PixelCount", "SubDeviceCategory"}));
        EXPECT_EQ(entry->GetUTCTime("StartTime", 0), row.Start);
        EXPECT_EQ(entry->GetInteger("PixelCount", -1), int32_t(row.Expected.size()));
        EXPECT_EQ(entry->GetString("SubDeviceCategory", ""), "Camera");
    }
}

TEST_F(QZClientPlaybackMgrBaseTest, ASiteWithoutServersGivesNoTimeLineDataAndRefusalsAreListed) {
    m_playbackB->SetRefuseSessions(0, "No playback here");
    m_playbackB->SetRefuseSessions(1, "No playback here");
    m_manager->AddEventSubDevice(kQZTestSecondSiteID, kAlarmsB, "Alarms", Recorder());
    TQZPlaybackSiteItem* site = m_manager->FindSubDevice(kAlarmsB);
    ASSERT_NE(site, nullptr);
    EXPECT_TRUE(site->Servers.empty());
    const std::vector<std::string> boxes = m_ui->Services->Messages();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().rfind("Failed to connect to the following servers: ", 0), 0u);
    std::vector<uint8_t> data{1};
    m_manager->GetTimeLineData(kAlarmsB, 1, T0, T0 + 10000, data);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(CountOf("GetEventList"), 0u);

    // One refusing server of two: the site plays with the other.
    m_playbackA->SetRefuseSessions(1, "No playback here");
    m_manager->AddCamera(kFirstSiteID, TestCameraID(1), Recorder(), false);
    EXPECT_EQ(m_manager->FindSite(kFirstSiteID)->Servers.size(), 1u);
    m_manager->GotoTime(false, true, T0 + 100);
    EXPECT_EQ(LastFrameOf(TestCameraID(1)), T0 + 80);
}

TEST_F(QZClientPlaybackMgrBaseTest, RefreshLocatesOnlyTheGivenSubDevicesAndNothingWhilePlaying) {
    AddBothCameras();
    m_manager->DoPlay(psForward);
    ClearRequests();
    m_manager->Refresh({TestCameraID(1)});
    EXPECT_EQ(CountOf("LocateBackward"), 0u);
    EXPECT_EQ(m_manager->GetState(), psForward);

    m_manager->Stop();
    ClearRequests();
    m_manager->Refresh({TestCameraID(1)});
    const auto located = m_playbackB->Requests("LocateBackward");
    ASSERT_EQ(located.size(), 2u);
    for (const auto& request : located) {
        EXPECT_EQ(request.Data->GetInteger("BandwithLimitInKB", 0), -1) << "unlimited while refreshing";
        EXPECT_EQ(request.Data->GetAsQZData("DisabledDevices")->GetGUIDByIndex(0), TestCameraID(7));
    }
    EXPECT_FALSE(m_manager->GetRefreshing());
    for (auto& [id, server] : m_manager->FindSite(kQZTestSecondSiteID)->Servers)
        EXPECT_TRUE(server->FindItem(TestCameraID(7))->Enabled);
}

TEST_F(QZClientPlaybackMgrBaseTest, MotionInfoGoesToEveryServerOfTheSiteAndAnInteractiveOneRelocates) {
    AddBothCameras();
    m_manager->GotoTime(false, true, T0 + 100);
    m_manager->DoPlay(psForward);
    struct TRow {
        bool Interactive;
        size_t Locates; // over both sites
        size_t Plays;   // "PlayForward" after it
    };
    for (const TRow row : {TRow{true, 4, 4}, TRow{false, 0, 0}}) {
        SCOPED_TRACE(row.Interactive);
        ClearRequests();
        m_manager->SetMotionInfo(TestCameraID(7), kQZTestSecondSiteID, kQZTestHarbourMotionID, true,
                                 row.Interactive);
        const auto sent = m_playbackB->Requests("SetMotionInfo");
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].Data->GetGUID("SubDeviceID", GUID_NULL), TestCameraID(7));
        EXPECT_TRUE(m_playbackA->Requests("SetMotionInfo").empty());
        EXPECT_EQ(CountOf("LocateBackward"), row.Locates);
        EXPECT_EQ(CountOf("PlayForward"), row.Plays);
        EXPECT_EQ(m_manager->GetState(), psForward);
    }
}

TEST_F(QZClientPlaybackMgrBaseTest, AnAsyncAddAnsweredAfterTheTimeMovedIsDroppedAndPlayResumes) {
    m_playbackA->SetRefuseSessions(1, "Not this one"); // one add per camera on the first site
    m_manager->AddCamera(kQZTestSecondSiteID, TestCameraID(7), Recorder(), false);
    struct TRow {
        const char* Name;
        bool MoveTime;
    };
    for (const TRow row : {TRow{"answered in time: applied", false}, TRow{"the time moved: dropped", true}}) {
        SCOPED_TRACE(row.Name);
        m_manager->GotoTime(false, true, T0 + 100);
        m_manager->DoPlay(psForward);
        ASSERT_EQ(m_manager->GetState(), psForward) << m_manager->SubDeviceCount();
        m_deliveries.clear();
        m_playbackA->SetHoldAnswers("AddSubDevice", true);
        m_manager->AddCamera(kFirstSiteID, TestCameraID(1), Recorder(), true);
        EXPECT_EQ(m_manager->GetState(), psStopped) << "stopped until the background work is applied";
        ASSERT_TRUE(ServeUntil([&] { return m_playbackA->HeldCount("AddSubDevice") == 1; }));
        EXPECT_FALSE(m_manager->IsSubDeviceReady(TestCameraID(1))) << "in work";
        if (row.MoveTime) m_manager->GotoTime(false, true, T0 + 200);
        m_playbackA->SetHoldAnswers("AddSubDevice", false);
        ASSERT_TRUE(ServeUntil([&] { return m_manager->IsSubDeviceReady(TestCameraID(1)); }));
        ASSERT_TRUE(ServeUntil([&] { return m_manager->GetState() == psForward; }))
            << int(m_manager->GetState()) << " resume " << int(m_manager->GetHelper()->GetResumeState())
            << " pending " << m_manager->PendingHelperResults();
        EXPECT_EQ(m_manager->PendingHelperResults(), 0u);
        EXPECT_EQ(LastFrameOf(TestCameraID(1)), row.MoveTime ? 0 : T0 + 80);
        m_manager->Stop();
        m_manager->RemoveCamera(kFirstSiteID, TestCameraID(1), false);
    }
}

TEST_F(QZClientPlaybackMgrBaseTest, ARemoveCancelsAQueuedAddAndTheLastSubDeviceClosesTheSessions) {
    m_playbackB->SetHoldAnswers("AddSubDevice", true);
    QZDebugOptions.OutputDebugString.Enabled = true;
    testing::internal::CaptureStderr();
    m_manager->AddCamera(kQZTestSecondSiteID, TestCameraID(7), Recorder(), true);
    ASSERT_TRUE(ServeUntil([&] { return m_playbackB->HeldCount("AddSubDevice") == 1; }));
    EXPECT_TRUE(m_manager->GetHelper()->IsBusyWith(TestCameraID(7)));
    EXPECT_FALSE(m_manager->IsSubDeviceReady(TestCameraID(7)));
    // The first server's add is in work, the second's waits: the removal takes the waiting one back and
    // queues a removal for the other.
    m_manager->RemoveCamera(kQZTestSecondSiteID, TestCameraID(7), true);
    EXPECT_EQ(m_manager->FindSite(kQZTestSecondSiteID), nullptr) << "its last sub-device went";
    m_playbackB->SetHoldAnswers("AddSubDevice", false);
    ASSERT_TRUE(ServeUntil([&] { return m_playbackB->Requests("RemoveSubDevice").size() == 1; }));
    ASSERT_TRUE(ServeUntil([&] { return m_manager->IsSubDeviceReady(TestCameraID(7)); }));
    const std::string output = testing::internal::GetCapturedStderr();
    QZDebugOptions.OutputDebugString.Enabled = false;
    EXPECT_NE(output.find("Not Ready"), std::string::npos);
    EXPECT_EQ(m_playbackB->Requests("AddSubDevice").size(), 1u);
    ASSERT_TRUE(ServeUntil([&] { return m_playbackB->SessionCount(0) + m_playbackB->SessionCount(1) == 0; }));

    // Synchronously: the last camera of the first site closes its sessions at once.
    m_manager->AddCamera(kFirstSiteID, TestCameraID(1), Recorder(), false);
    EXPECT_EQ(m_playbackA->SessionCount(0) + m_playbackA->SessionCount(1), 2);
    m_manager->RemoveCamera(kFirstSiteID, TestCameraID(1), false);
    EXPECT_TRUE(m_manager->Sites().empty());
    EXPECT_EQ(m_manager->SubDeviceCount(), 0u);
    ASSERT_TRUE(ServeUntil([&] { return m_playbackA->SessionCount(0) + m_playbackA->SessionCount(1) == 0; }));
}

TEST_F(QZClientPlaybackMgrBaseTest, TheHelperEndsBetweenItsTwoLinesAndHandsNothingOverWhenEnding) {
    m_playbackA->SetHoldAnswers("AddSubDevice", true);
    m_manager->AddCamera(kFirstSiteID, TestCameraID(1), Recorder(), true);
    ASSERT_TRUE(ServeUntil([&] { return m_playbackA->HeldCount("AddSubDevice") == 1; }));
    // Camera 7's adds wait behind camera 1's: queued only, and not ready either.
    m_manager->AddCamera(kQZTestSecondSiteID, TestCameraID(7), Recorder(), true);
    EXPECT_FALSE(m_manager->IsSubDeviceReady(TestCameraID(7)));
    EXPECT_EQ(m_manager->GetHelper()->QueueCount(), 3); // camera 1's second add, camera 7's two
    QZDebugOptions.OutputDebugString.Enabled = true;
    testing::internal::CaptureStderr();
    // The clock starts before the releasing thread does, so that a slow start of the reset can never make the
    // wait look shorter than the hold.
    const auto start = std::chrono::steady_clock::now();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_playbackA->SetHoldAnswers("AddSubDevice", false);
    });
    m_manager.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    release.join();
    const std::string output = testing::internal::GetCapturedStderr();
    QZDebugOptions.OutputDebugString.Enabled = false;
    const size_t destroying = output.find("Playback Helper Thred Destroying...");
    const size_t destroyed = output.find("Playback Helper Thred Destroy\n");
    ASSERT_NE(destroying, std::string::npos) << output;
    ASSERT_NE(destroyed, std::string::npos) << output;
    EXPECT_LT(destroying, destroyed);
    EXPECT_GE(took, std::chrono::milliseconds(250)) << "waited for the request in work";
    EXPECT_TRUE(Deliveries().empty());
    EXPECT_TRUE(m_playbackB->Requests("AddSubDevice").empty()) << "the queued ones were dropped";
}

TEST_F(QZClientPlaybackMgrBaseTest, AGotoTimeOnAnotherThreadRunsThereAndItsStatusOnTheOwnerThread) {
    AddBothCameras();
    m_manager->Bind();
    m_deliveries.clear();
    m_manager->Statuses.clear();
    std::atomic<bool> done{false};
    std::thread::id worker;
    std::thread thread([&] {
        worker = std::this_thread::get_id();
        m_manager->GotoTime(false, true, T0 + 100);
        done = true;
    });
    ASSERT_TRUE(ServeUntil([&] { return done.load(); }));
    thread.join();
    EXPECT_EQ(m_manager->Texts(), (std::vector<std::string>{"Locating...", ""}));
    for (const auto& status : m_manager->Statuses)
        EXPECT_EQ(status.Thread, std::this_thread::get_id());
    const auto deliveries = Deliveries();
    ASSERT_EQ(deliveries.size(), 2u);
    for (const TDelivery& delivery : deliveries)
        EXPECT_EQ(delivery.Thread, worker);

    // A finished background add waits for the owner thread: a delivery elsewhere leaves it pending.
    TTestManager unbound(100, 3);
    unbound.AddCamera(kFirstSiteID, TestCameraID(1), Recorder(), true);
    qztest::WaitUntil([&] { return unbound.PendingHelperResults() >= 2; });
    ASSERT_EQ(unbound.PendingHelperResults(), 2u);
    std::thread([&] { unbound.DeliverAll(true, unbound.GetTime()); }).join();
    EXPECT_EQ(unbound.PendingHelperResults(), 2u);
    unbound.DeliverAll(false, unbound.GetTime());
    EXPECT_EQ(unbound.PendingHelperResults(), 0u);
}

} // namespace

} // namespace QZClientPlaybackMgrBase_test
