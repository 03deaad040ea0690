// Real-time play of the playback manager against the test site's "PlaybackManager" (both servers record the
// same cameras): the preload window, buffering, the clock and its arithmetic, gaps, the end of the records,
// the loop, lost sessions, and stops while the clock waits or sits in a sent message.
#include "playback/engine/QZClientPlaybackMgrBase.h"

#include <optional>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "supportlib/qzimage.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlayback.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/support/QZTestTimeCodeReader.h"
#include "tests/uikit/ServerWaitProbe.h"
#include "uikit/QZDialogs.h"

namespace QZClientPlaybackMgrBasePlay_test {
namespace {

const TUTCTime T0 = FileTimeToUTCTime(EncodeFileTime(2026, 12, 14, 10, 0, 0));
const TGUID kSiteID{0x0D0A1001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const std::string kEndStopping =
    "Stopping playback... End of records or may have run out of network bandwidth.";
const std::string kEndStopped = "Playback stopped. End of records or may have run out of network bandwidth.";
const std::string kLost = "Connection lost. Please re-enter to playback mode to reconnect.";

// ---- the clock's arithmetic ----

TEST(PlaybackClockTest, PreloadSpansBySpeed) {
    const std::pair<int32_t, int32_t> rows[] = {{1, 4000},   {2, 8000},   {3, 8000},   {4, 12000},
                                                {10, 16000}, {20, 32000}, {30, 32000}, {60, 40000},
                                                {0, 8000},   {-4, 8000}};
    for (const auto& [speed, span] : rows)
        EXPECT_EQ(GetPreloadSpanForSpeed(speed), span) << "speed " << speed;
}

TEST(PlaybackClockTest, CurrentTimeMovesBySpeedAlsoAcrossTheRebaseAndTheWrap) {
    struct TRow {
        const char* Name;
        uint32_t BaseTick;
        std::vector<uint32_t> Ticks; // read one after the other
        TQZPlaybackState State;
        std::vector<TUTCTime> Expected;
    };
    constexpr uint32_t kHalf = 0x80000000u;
    const TRow rows[] = {
        {"a second", 5000, {5000, 6000}, psForward, {T0, T0 + 4000}},
        {"backward", 5000, {6000}, psBackward, {T0 - 4000}},
        {"32-bit wrap", 0xFFFFFE00u, {0xFFFFFE00u + 1000u}, psForward, {T0 + 4000}},
        {"just below the rebase", 0, {kHalf}, psForward, {T0 + int64_t(kHalf) * 4}},
        {"across the rebase",
         0,
         {kHalf + 1000u, kHalf + 2000u},
         psForward,
         {T0 + (int64_t(kHalf) + 1000) * 4, T0 + (int64_t(kHalf) + 2000) * 4}},
        {"rebase and wrap",
         0x90000000u,
         {0x90000000u + kHalf + 1000u, 0x90000000u + kHalf + 1000u + 0x70000000u},
         psForward,
         {T0 + (int64_t(kHalf) + 1000) * 4, T0 + (int64_t(kHalf) + 1000 + 0x70000000) * 4}},
        {"rebase backward", 0, {kHalf + 1000u}, psBackward, {T0 - (int64_t(kHalf) + 1000) * 4}},
        {"stopped", 0, {1000}, psStopped, {0}},
    };
    for (const TRow& row : rows) {
        TQZPlaybackClockBase clock;
        clock.Reset(row.BaseTick, T0);
        for (size_t i = 0; i < row.Ticks.size(); ++i)
            EXPECT_EQ(clock.CurrentTime(row.Ticks[i], 4, row.State), row.Expected[i])
                << row.Name << " #" << i;
    }
    // After a rebase the base has moved on by 2^31 ms of ticks and four times that of playback time.
    TQZPlaybackClockBase clock;
    clock.Reset(0, T0);
    clock.CurrentTime(kHalf + 10, 4, psForward);
    EXPECT_EQ(clock.BaseTick, kHalf);
    EXPECT_EQ(clock.BaseTime, T0 + int64_t(kHalf) * 4);
}

TEST(PlaybackClockTest, WaitsAreRoundedRealMilliseconds) {
    struct TRow {
        TUTCTime Due;
        TUTCTime Now;
        int32_t Speed;
        TQZPlaybackState State;
        int64_t Expected;
    };
    const TRow rows[] = {
        {T0 + 1000, T0, 1, psForward, 1000},
        {T0 + 1000, T0, 4, psForward, 250},
        {T0 + 1001, T0, 4, psForward, 250},
        {T0 + 1002, T0, 4, psForward, 251}, // (d + k div 2) div k
        {T0 + 5, T0, 10, psForward, 1},
        {T0 + 4, T0, 10, psForward, 0},
        {T0, T0, 1, psForward, 0},
        {T0 - 10, T0, 1, psForward, 0}, // due already
        {T0 - 3000, T0, 2, psBackward, 1500},
        {T0 + 10, T0, 1, psBackward, 0},
        {T0 + 1000, T0, 1, psStopped, 0},
        {T0 + 1000, T0, 0, psForward, 1000}, // a speed below 1 counts as 1
    };
    for (const TRow& row : rows)
        EXPECT_EQ(TQZPlaybackClockBase::WaitMs(row.Due, row.Now, row.Speed, row.State), row.Expected)
            << row.Due - row.Now << " ms at speed " << row.Speed << " state " << int(row.State);
    EXPECT_GT(TQZPlaybackClockBase::WaitMs(MaxTime, T0, 1, psForward), int64_t(INFINITE))
        << "a time without a frame waits as long as a wait can";
}

// ---- play against the test site ----

// A manager that records what it tells its owner; OnStopped runs inside a stop, before the state changes.
class TPlayManager : public TQZClientPlaybackManagerBase {
  public:
    using TQZClientPlaybackManagerBase::TQZClientPlaybackManagerBase;
    ~TPlayManager() override { Shutdown(); }

    void Bind() { SetViewBound(true); }
    std::vector<std::string> Texts() {
        std::lock_guard guard(Lock);
        return StatusTexts;
    }
    std::vector<std::pair<int32_t, TQZControlValue>> ControlList() {
        std::lock_guard guard(Lock);
        return Controls;
    }
    // The times the timeline was told, in order.
    std::vector<TUTCTime> TimeLine() {
        std::vector<TUTCTime> times;
        for (const auto& [kind, value] : ControlList())
            if (kind == 1) times.push_back(std::get<int64_t>(value));
        return times;
    }

    std::mutex Lock;
    std::vector<std::string> StatusTexts;
    std::vector<std::pair<int32_t, TQZControlValue>> Controls;
    std::function<void()> OnStopped;

  protected:
    void UpdateControls(int32_t kind, const TQZControlValue& value) override {
        {
            std::lock_guard guard(Lock);
            Controls.emplace_back(kind, value);
        }
        if (kind == 0 && OnStopped) OnStopped();
    }
    void ShowStatus(const std::string& text, int32_t) override {
        std::lock_guard guard(Lock);
        StatusTexts.push_back(text);
    }
};

class QZPlaybackPlayTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedMessageBoxProc> m_boxes;
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "QZClientPlaybackMgrBasePlay_test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
    }

    void SetUp() override {
        RegisterSiteComponents();
        m_site->Start();
        m_playback = std::make_unique<TQZTestPlayback>(m_site->Site());
        m_connections =
            m_connectionsOwner.emplace(std::make_shared<TQZConnectionManager>(m_client.get())).Manager();
        IQZSiteConnectionPtr primary = ConnectPrimaryTestSite(*m_connections, m_site->Site().Addresses());
        GetCameraManager(primary)->LoadCameras();
        m_boxes.emplace([](const TQZMessageBoxRequest&) { return mrOk; });
    }

    void TearDown() override {
        m_manager.reset();
        m_connectionsOwner.reset();
        m_connections.reset();
        m_playback.reset();
        m_site.reset();
        m_client.reset();
    }

    // The camera recorded on both servers from T0: count frames 40 ms apart, with pauses after some.
    void Record(int32_t camera, int32_t count, std::map<int32_t, int32_t> gaps = {}, int32_t stepMs = 40) {
        TQZTestRecording recording;
        recording.CameraID = TestCameraID(camera);
        recording.Start = T0;
        recording.FrameCount = count;
        recording.FrameStepMs = stepMs;
        recording.GapsAfter = std::move(gaps);
        m_playback->AddRecording(0, recording);
        m_playback->AddRecording(1, recording);
    }

    // A manager at T0 with the camera added.
    void MakeManager(int32_t camera, TQZPlaybackManagerOptions options = {}) {
        m_manager = std::make_unique<TPlayManager>(100, 3, std::move(options));
        m_manager->Bind();
        m_manager->AddCamera(kSiteID, TestCameraID(camera), Recorder(), false);
        m_manager->GotoTime(false, true, T0);
        m_manager->StatusTexts.clear();
        m_manager->Controls.clear();
        m_playback->ClearRequests();
        std::lock_guard guard(m_deliveryLock);
        m_frames.clear();
    }

    TQZPlaybackEventProc Recorder() {
        return [this](const TGUID&, const TGUID&, const TQZPlaybackEvent& event) {
            if (!event.VideoFrame.Frame) return;
            std::lock_guard guard(m_deliveryLock);
            m_frames.push_back(event.VideoFrame.Frame->GetImageTime());
        };
    }
    std::vector<TUTCTime> Frames() {
        std::lock_guard guard(m_deliveryLock);
        return m_frames;
    }

    // Serves the manager's dispatcher until the condition holds; false after seconds (the hang guard's
    // bound).
    bool ServeUntil(const std::function<bool()>& condition, int seconds = qztest::kHangGuardMs / 1000) {
        IEventPtr never = TQZInterfacedEvent::Create(true, false);
        return qztest::WaitRunning(
            condition,
            [&] {
                IEventPtr signalled;
                m_manager->GetDispatcher()->Wait({never}, 5, signalled);
            },
            seconds * 1000);
    }
    void ServeFor(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        ServeUntil([&] { return std::chrono::steady_clock::now() >= until; });
    }

    // The "PlaybackStep" times one server received, in order.
    std::vector<TUTCTime> Steps(int32_t server) {
        std::vector<TUTCTime> times;
        for (const auto& request : m_playback->Requests("PlaybackStep"))
            if (request.Server == server) times.push_back(request.Data->GetUTCTime("Time", 0));
        return times;
    }
    size_t CountOf(const std::string& command) { return m_playback->Requests(command).size(); }
    void SetSessionTimeouts(int32_t seconds) {
        for (const auto& [siteID, site] : m_manager->Sites())
            for (const auto& [serverID, server] : site->Servers)
                if (server->Session) server->Session->SetTimeout(seconds);
    }

    std::unique_ptr<TQZTestClientSite> m_site = std::make_unique<TQZTestClientSite>();
    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestPlayback> m_playback;
    std::optional<TQZConnectionManagerOwner> m_connectionsOwner;
    std::shared_ptr<TQZConnectionManager> m_connections;
    std::unique_ptr<TPlayManager> m_manager;
    std::mutex m_deliveryLock;
    std::vector<TUTCTime> m_frames;
};

TEST_F(QZPlaybackPlayTest, BufferingStartsTheClockAtTheSpanAndTheWindowThenSlidesBySeconds) {
    Record(1, 250);
    MakeManager(1);
    m_manager->Play(psForward);
    // The window of speed 1 is open; nothing served yet, so no clock.
    ASSERT_TRUE(qztest::WaitUntil([&] { return Steps(0).size() + Steps(1).size() >= 2; }));
    EXPECT_EQ(Steps(0), std::vector<TUTCTime>{T0 + 4000});
    EXPECT_EQ(Steps(1), std::vector<TUTCTime>{T0 + 4000});
    EXPECT_EQ(m_manager->GetPreloadSpan(), 4000);
    EXPECT_EQ(m_manager->GetPreloadEnd(), T0 + 1000);
    EXPECT_EQ(m_manager->GetNextSecond(), T0 + 1000);
    EXPECT_EQ(m_manager->Texts(),
              (std::vector<std::string>{"Starting playback...", "Buffering (0.0% completed)..."}));
    // A datagram short of Time + span only shows the progress; one that reaches it starts the clock.
    m_manager->PreloadTimeReached(T0 + 3999);
    EXPECT_EQ(m_manager->GetClock(), nullptr);
    EXPECT_EQ(m_manager->Texts().back(), "Buffering (0.0% completed)...");
    m_manager->PreloadTimeReached(T0 + 4000);
    ASSERT_NE(m_manager->GetClock(), nullptr);
    EXPECT_EQ(m_manager->Texts().back(), "Buffering (100.0% completed)...");

    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetTime() >= T0 + 3200; }));
    // The window slid by 1000 ms each time the clock passed its end, and stays ahead of the clock.
    const std::vector<TUTCTime> steps = Steps(0);
    ASSERT_GE(steps.size(), 4u);
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i], T0 + 4000 + TUTCTime(i) * 1000) << i;
    EXPECT_EQ(Steps(1), steps);
    EXPECT_GT(m_manager->GetPreloadEnd(), m_manager->GetTime());
    EXPECT_LE(m_manager->GetPreloadEnd(), m_manager->GetTime() + 1000);
    EXPECT_EQ(m_manager->GetPreloadSpan(), 1000);
    // The timeline moved once per whole second, at the second.
    const std::vector<TUTCTime> timeline = m_manager->TimeLine();
    ASSERT_GE(timeline.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GE(timeline[i], T0 + 1000 * TUTCTime(i + 1));
        EXPECT_LT(timeline[i], T0 + 1000 * TUTCTime(i + 1) + 500);
    }
    // The frames arrived in order and close to the clock.
    const std::vector<TUTCTime> frames = Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
    EXPECT_GE(frames.back(), T0 + 3000);

    // A datagram served while a stop runs shows that a stop is in progress, and starts no clock.
    m_manager->OnStopped = [&] {
        m_manager->OnStopped = nullptr;
        m_manager->PreloadTimeReached(m_manager->GetTime() + 1);
    };
    m_manager->Stop();
    EXPECT_EQ(m_manager->GetClock(), nullptr);
    const std::vector<std::string> texts = m_manager->Texts();
    const auto stopping = std::find(texts.begin(), texts.end(), "Stopping playback...");
    ASSERT_NE(stopping, texts.end());
    EXPECT_NE(std::find(stopping, texts.end(), "Stopping in progress..."), texts.end());
    EXPECT_EQ(texts.back(), "");
}

TEST_F(QZPlaybackPlayTest, BufferingProgressRunsFromZeroToOneHundred) {
    Record(1, 250);
    MakeManager(1);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetClock() != nullptr; }));
    std::vector<double> progress;
    for (const std::string& text : m_manager->Texts()) {
        double value = -1;
        if (std::sscanf(text.c_str(), "Buffering (%lf%% completed)...", &value) == 1)
            progress.push_back(value);
    }
    ASSERT_GE(progress.size(), 3u) << "the start, the datagrams' progress and the end";
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 100.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0 && p < 100; }));
}

TEST_F(QZPlaybackPlayTest, PlayNeedsASubDeviceTurnsAroundThroughAStopAndSpeedRestartsTheWindow) {
    Record(1, 250);
    m_manager = std::make_unique<TPlayManager>(100, 3);
    m_manager->Bind();
    m_manager->Play(psForward);
    EXPECT_EQ(m_manager->GetState(), psStopped);
    EXPECT_TRUE(m_manager->Texts().empty());

    MakeManager(1);
    m_manager->GotoTime(false, true, T0 + 5000);
    m_manager->Play(psForward);
    m_manager->Play(psForward);
    EXPECT_EQ(CountOf("PlayForward"), 2u) << "once per server";
    m_manager->StatusTexts.clear();
    m_manager->Play(psBackward);
    EXPECT_EQ(m_manager->GetState(), psBackward);
    EXPECT_EQ(m_manager->Texts().front(), "Stopping playback...");
    EXPECT_EQ(CountOf("PlayBackward"), 2u);
    ASSERT_TRUE(qztest::WaitUntil([&] { return Steps(0).size() >= 2; }));
    EXPECT_EQ(Steps(0).back(), T0 + 5000 - 4000);

    struct TRow {
        int32_t Speed;
        int32_t Span;
    };
    for (const TRow& row : {TRow{4, 12000}, TRow{3, 8000}, TRow{60, 40000}}) {
        m_playback->ClearRequests();
        m_manager->SetSpeed(row.Speed);
        EXPECT_EQ(m_manager->GetSpeed(), row.Speed);
        EXPECT_EQ(m_manager->GetState(), psBackward) << "resumed";
        EXPECT_EQ(CountOf("Stop"), 2u) << "stopped first";
        const TUTCTime time = m_manager->GetTime();
        ASSERT_TRUE(qztest::WaitUntil([&] { return !Steps(0).empty(); }));
        EXPECT_EQ(Steps(0), std::vector<TUTCTime>{time - row.Span}) << "speed " << row.Speed;
        EXPECT_EQ(m_manager->GetPreloadEnd(), time - 1000);
    }
    m_manager->Stop();
}

TEST_F(QZPlaybackPlayTest, GapsAheadOfTheNewestFrameStepOnlyBelowSpeedTenAndBeyondFiveSeconds) {
    struct TRow {
        int32_t Camera;
        int32_t GapMs;
        int32_t Speed;
        bool Steps;
    };
    // 25 frames (T0 .. T0 + 960), the pause, 25 more from T0 + 1000 + pause.
    const TRow rows[] = {{1, 10000, 2, true}, {2, 4000, 2, false}, {3, 30000, 10, false}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.GapMs);
        Record(row.Camera, 50, {{24, row.GapMs}});
        MakeManager(row.Camera);
        m_manager->SetSpeed(row.Speed);
        m_manager->Play(psForward);
        const TUTCTime resumed = T0 + 1000 + row.GapMs;
        ASSERT_TRUE(ServeUntil([&] { return m_manager->GetTime() >= resumed + 200; }));
        EXPECT_EQ(m_manager->GetState(), psForward);
        const std::vector<TUTCTime> timeline = m_manager->TimeLine();
        const bool inside = std::any_of(timeline.begin(), timeline.end(),
                                        [&](TUTCTime t) { return t > T0 + 2500 && t < resumed - 1500; });
        if (row.Steps) {
            EXPECT_GE(CountOf("PlayForward"), 4u) << "the step resumed play";
            EXPECT_FALSE(inside) << "the clock did not run through the gap";
        } else {
            EXPECT_EQ(CountOf("PlayForward"), 2u) << "no step";
        }
        if (row.Speed >= 10) {
            EXPECT_TRUE(inside) << "ran through the gap";
        }
        EXPECT_GE(Frames().back(), resumed);
        m_manager->Stop();
        m_manager.reset();
        m_frames.clear();
    }
}

TEST_F(QZPlaybackPlayTest, AServerNotSayingWhereTheRecordingGoesOnCountsAsAGap) {
    // Only the first server records the camera: the second one's windows end without "NextTimeAfterReload".
    // The pause of 4.5 s alone would be run through at speed 1.
    TQZTestRecording recording;
    recording.CameraID = TestCameraID(1);
    recording.Start = T0;
    recording.FrameCount = 50;
    recording.GapsAfter = {{24, 4500}};
    m_playback->AddRecording(0, recording);
    MakeManager(1);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return CountOf("PlayForward") >= 4; }));
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetTime() >= T0 + 5500; }));
    EXPECT_EQ(m_manager->GetState(), psForward) << "play resumed after the step";
    const std::vector<TUTCTime> timeline = m_manager->TimeLine();
    EXPECT_TRUE(std::none_of(timeline.begin(), timeline.end(), [](TUTCTime t) {
        return t > T0 + 2500 && t < T0 + 5000;
    })) << "the clock did not run through the pause";
    m_manager->Stop();
}

TEST_F(QZPlaybackPlayTest, AServerNeverSendingLastDoesNotHangTheStop) {
    DebugLogCapture log;
    Record(1, 250);
    MakeManager(1);
    SetSessionTimeouts(1);
    m_playback->SetNeverSendLast(true);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetClock() != nullptr; }));
    const auto start = std::chrono::steady_clock::now();
    m_manager->Stop();
    // Far short of the sessions' default time-out (300 s), far beyond what two of 1 s take on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(m_manager->GetState(), psStopped);
    EXPECT_EQ(m_manager->ServerWaitTimeouts(), 2) << "each server waited for its session's 1 s, then left";
    EXPECT_EQ(log.Count("did not finish its preload step in time"), 2);
}

TEST_F(QZPlaybackPlayTest, AServerFloodingDatagramsDoesNotHoldTheStop) {
    // Both servers ignore the steps, never say "Last" and send large datagrams without pause: the stop
    // still ends after the sessions' time-out, the datagrams that came meanwhile dropped.
    Record(1, 250);
    MakeManager(1);
    SetSessionTimeouts(1);
    m_playback->SetNeverSendLast(true);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetClock() != nullptr; }));
    m_playback->SetFlood(0, 256 * 1024);
    ASSERT_TRUE(ServeUntil([&] { return m_playback->FloodDatagrams() > 20; }));
    const auto start = std::chrono::steady_clock::now();
    m_manager->Stop();
    const auto stopped = std::chrono::steady_clock::now() - start;
    m_playback->SetFlood(0, 0);
    EXPECT_LT(stopped, std::chrono::seconds(60)) << "the sessions' 1 s time-outs, not their default 300 s";
    EXPECT_EQ(m_manager->GetState(), psStopped);
    EXPECT_EQ(m_manager->ServerWaitTimeouts(), 2);
}

TEST_F(QZPlaybackPlayTest, AStopWaitingForAFloodingServerPaintsAndCancelEndsIt) {
    // The servers never end their preload step and one floods datagrams; the sessions keep their default
    // time-out (300 s). The window paints while the stop waits, and Cancel ends the wait.
    DebugLogCapture log;
    Record(1, 250);
    MakeManager(1);
    m_playback->SetNeverSendLast(true);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetClock() != nullptr; }));
    m_playback->SetFlood(0, 64 * 1024);
    ASSERT_TRUE(ServeUntil([&] { return m_playback->FloodDatagrams() > 20; }));
    {
        serverwaitprobe::ServerWaitProbe probe;
        m_manager->Stop();
        ASSERT_TRUE(probe.Pressed);
        EXPECT_LT(probe.SecondsSincePress(), 60.0) << "Cancel ended the wait, not the sessions' 300 s";
        EXPECT_GE(probe.PaintsDuringWait(), 2);
        EXPECT_GE(probe.TicksDuringWait, 2) << "timers ran while the stop waited";
    }
    m_playback->SetFlood(0, 0);
    EXPECT_EQ(m_manager->GetState(), psStopped);
    EXPECT_EQ(m_manager->ServerWaitTimeouts(), 0) << "cancelled, not timed out";
    EXPECT_EQ(log.Count("was cancelled; stopping without them"), 1);
    // Usable afterwards: play and stop again.
    m_playback->SetNeverSendLast(false);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetClock() != nullptr; }));
    m_manager->Stop();
    EXPECT_EQ(m_manager->GetState(), psStopped);
}

TEST_F(QZPlaybackPlayTest, AServerNotAnsweringOpenPlaybackPaintsAndCancelEndsTheOpening) {
    Record(1, 250);
    m_playback->SetHoldAnswers("OpenPlayback", true);
    {
        serverwaitprobe::ServerWaitProbe probe;
        MakeManager(1);
        ASSERT_TRUE(probe.Pressed);
        EXPECT_LT(probe.SecondsSincePress(), 60.0) << "Cancel ended the wait, not the session's 300 s";
        EXPECT_GE(probe.PaintsDuringWait(), 2);
        EXPECT_EQ(probe.Status, "Waiting for the playback to open...");
    }
    EXPECT_EQ(m_playback->HeldCount("OpenPlayback"), 1) << "no server was asked after the Cancel";
    // The late answer goes nowhere; a new start opens both servers and plays.
    m_playback->SetHoldAnswers("OpenPlayback", false);
    MakeManager(1);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetClock() != nullptr; }));
    m_manager->Stop();
    EXPECT_EQ(m_manager->GetState(), psStopped);
}

TEST_F(QZPlaybackPlayTest, TheEndOfTheRecordsStopsAndTheLoopJumpsToItsStart) {
    DebugLogCapture log;
    Record(1, 50);
    MakeManager(1);
    m_manager->SetSpeed(20);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetState() == psStopped; }));
    const std::vector<std::string> texts = m_manager->Texts();
    const auto stopping = std::find(texts.begin(), texts.end(), kEndStopping);
    ASSERT_NE(stopping, texts.end());
    EXPECT_NE(std::find(stopping, texts.end(), kEndStopped), texts.end());
    EXPECT_EQ(texts.back(), kEndStopped);
    EXPECT_GE(Frames().back(), T0 + 1960) << "played to the last frame";
    EXPECT_TRUE(log.Contains("Playback Thread terminated."));
    EXPECT_TRUE(log.Contains("TQZClientPlaybackManager.TPlaybackThread"));

    m_manager->SetLoop(true, T0 + 400, T0 + 1500);
    m_manager->GotoTime(false, true, T0);
    m_frames.clear();
    {
        std::lock_guard guard(m_manager->Lock);
        m_manager->Controls.clear();
    }
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return log.Contains("       JUMP TO LOOPSTART !"); }));
    EXPECT_FALSE(log.Contains("      JUMP TO LOOPSTART") && !log.Contains("       JUMP TO LOOPSTART"));
    ServeFor(300);
    EXPECT_EQ(m_manager->GetState(), psForward) << "the loop plays on";
    EXPECT_GE(m_manager->GetTime(), T0 + 400);
    EXPECT_LE(m_manager->GetTime(), T0 + 1500);
    // The timeline went back to the loop's start and moves on from there.
    const std::vector<TUTCTime> timeline = m_manager->TimeLine();
    const auto back = std::find(timeline.begin(), timeline.end(), T0 + 400);
    ASSERT_NE(back, timeline.end());
    EXPECT_TRUE(std::all_of(timeline.begin(), timeline.end(), [](TUTCTime t) { return t <= T0 + 1500; }));
    m_manager->Stop();
}

TEST_F(QZPlaybackPlayTest, LosingEverySessionStopsWithReasonTwo) {
    Record(1, 250);
    MakeManager(1);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetClock() != nullptr; }));
    m_playback->CutSessions(0);
    m_playback->CutSessions(1);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetState() == psStopped; }));
    const std::vector<std::string> texts = m_manager->Texts();
    const auto stopping = std::find(texts.begin(), texts.end(), "Stopping playback...");
    ASSERT_NE(stopping, texts.end());
    EXPECT_NE(std::find(stopping, texts.end(), kLost), texts.end());
    const auto controls = m_manager->ControlList();
    EXPECT_NE(std::find(controls.begin(), controls.end(), std::pair<int32_t, TQZControlValue>{4, false}),
              controls.end());
    EXPECT_EQ(m_manager->GetClock(), nullptr);
}

TEST_F(QZPlaybackPlayTest, TheClockMovesBySpeedOnItsTickSource) {
    // The tick starts just short of the 32-bit wrap; playback time moves only when the ticks do.
    auto tick = std::make_shared<std::atomic<uint32_t>>(0xFFFFFF00u);
    TQZPlaybackManagerOptions options;
    options.TickCount = [tick] { return tick->load(); };
    Record(1, 500);
    MakeManager(1, options);
    m_manager->SetSpeed(4);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetClock() != nullptr; }));
    // However slow the machine, the clock has waited once (and asked for its next time) before this looks.
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetClock()->LastWaitMs() != 0; }));
    ServeFor(200);
    EXPECT_EQ(m_manager->GetTime(), T0) << "no tick, no time";
    // The next frame is 40 ms of playback away, 10 ms at speed 4: the clock still waits 12 ms.
    EXPECT_EQ(m_manager->GetClock()->LastWaitMs(), TPlaybackThread::kMinWaitMs);
    tick->fetch_add(1000);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetTime() != T0; }));
    EXPECT_EQ(m_manager->GetTime(), T0 + 4000);
    tick->fetch_add(250);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetTime() != T0 + 4000; }));
    EXPECT_EQ(m_manager->GetTime(), T0 + 5000);
    m_manager->Stop();
}

TEST_F(QZPlaybackPlayTest, ALongPlayWithRefreshesShowsNoDataOnlyWhereARecordingPauses) {
    // Five minutes of play at 1x on a tick the test moves, with the locate the timeline's automatic refresh
    // makes every twenty seconds of playback: a camera shows "No data" only while its own recording pauses
    // (as the program's Entrance does for two minutes five minutes into every twenty), never within its
    // recording, and its pictures come back where the recording goes on; the other camera, recorded
    // throughout, never shows it.
    auto tick = std::make_shared<std::atomic<uint32_t>>(1000);
    TQZPlaybackManagerOptions options;
    options.TickCount = [tick] { return tick->load(); };
    // Five frames a second (a clock a second or more from its next frame would wait on the machine's time):
    // T0 .. T0 + 119.8 s, a pause of a minute, T0 + 180 s .. T0 + 299.8 s.
    Record(1, 1200, {{599, 60000}}, 200);
    Record(2, 1500, {}, 200);
    const TUTCTime pauseFrom = T0 + 119800, pauseTo = T0 + 180000;
    struct TShown {
        TGUID Camera;
        TUTCTime Clock;
        bool NoData;
        TUTCTime Picture;
    };
    std::vector<TShown> shown;
    const auto recorder = [&](const TGUID& camera, const TGUID&, const TQZPlaybackEvent& event) {
        const TUTCTime picture = event.VideoFrame.Frame ? event.VideoFrame.Frame->GetImageTime() : 0;
        shown.push_back({camera, m_manager->GetTime(), event.VideoFrame.NoData, picture});
    };
    m_manager = std::make_unique<TPlayManager>(100, 3, options);
    m_manager->Bind();
    m_manager->AddCamera(kSiteID, TestCameraID(1), recorder, false);
    m_manager->AddCamera(kSiteID, TestCameraID(2), recorder, false);
    m_manager->GotoTime(false, true, T0);
    m_manager->Play(psForward);
    // Buffered and waiting on the tick: the clock has waited once (and asked for its next time).
    const auto clockWaits = [&] {
        return ServeUntil(
            [&] { return m_manager->GetClock() != nullptr && m_manager->GetClock()->LastWaitMs() != 0; }, 60);
    };
    ASSERT_TRUE(clockWaits());
    TUTCTime refreshed = T0;
    while (m_manager->GetTime() < T0 + 290000) {
        const TUTCTime before = m_manager->GetTime();
        tick->fetch_add(4000);
        ASSERT_TRUE(ServeUntil(
            [&] { return m_manager->GetTime() >= before + 4000 || m_manager->GetState() != psForward; }, 60))
            << "the clock stays at +" << before - T0;
        ASSERT_EQ(m_manager->GetState(), psForward) << "at +" << m_manager->GetTime() - T0;
        if (m_manager->GetTime() - refreshed >= 20000) {
            refreshed = m_manager->GetTime();
            m_manager->Locate(true, true, refreshed + 1);
            ASSERT_TRUE(clockWaits()) << "after the refresh at +" << refreshed - T0;
        }
    }
    m_manager->Stop();
    size_t noData = 0;
    TUTCTime lastPicture = 0;
    for (const TShown& entry : shown) {
        if (entry.NoData) {
            EXPECT_EQ(entry.Camera, TestCameraID(1)) << "No data at +" << entry.Clock - T0;
            EXPECT_TRUE(entry.Clock > pauseFrom && entry.Clock < pauseTo)
                << "No data at +" << entry.Clock - T0 << ", within the recording";
            ++noData;
        } else if (entry.Camera == TestCameraID(1)) {
            EXPECT_LE(entry.Picture, entry.Clock);
            lastPicture = std::max(lastPicture, entry.Picture);
        }
    }
    EXPECT_GT(noData, 0u) << "the refreshes within the pause";
    EXPECT_GE(lastPicture, pauseTo + 60000) << "the pictures after the pause";
}

TEST_F(QZPlaybackPlayTest, AClockPastTheDatagramsReceivedKeepsThePaneUntilTheyComeInsteadOfNoData) {
    // Located within a camera's pause, playing forward: the servers' datagrams come late (held back), while
    // the clock runs on past the pause's end. The pane said "No data" in the pause, which the locate told; it
    // says nothing while the datagrams of the recording after the pause are still on their way, and shows
    // their pictures once they come. A busy machine made the clock run past the datagrams received.
    auto tick = std::make_shared<std::atomic<uint32_t>>(1000);
    TQZPlaybackManagerOptions options;
    options.TickCount = [tick] { return tick->load(); };
    // T0 .. T0 + 119.8 s, a pause of a minute, T0 + 180 s .. T0 + 299.8 s; camera 2 throughout.
    Record(1, 1200, {{599, 60000}}, 200);
    Record(2, 1500, {}, 200);
    const TUTCTime pauseTo = T0 + 180000;
    struct TShown {
        TUTCTime Clock;
        bool NoData;
        TUTCTime Picture;
    };
    std::mutex lock;
    std::vector<TShown> shown; // camera 1's
    const auto recorder = [&](const TGUID& camera, const TGUID&, const TQZPlaybackEvent& event) {
        if (camera != TestCameraID(1)) return;
        const TUTCTime picture = event.VideoFrame.Frame ? event.VideoFrame.Frame->GetImageTime() : 0;
        std::lock_guard guard(lock);
        shown.push_back({m_manager->GetTime(), event.VideoFrame.NoData, picture});
    };
    const auto shownNow = [&] {
        std::lock_guard guard(lock);
        return shown;
    };
    m_manager = std::make_unique<TPlayManager>(100, 3, options);
    m_manager->Bind();
    m_manager->AddCamera(kSiteID, TestCameraID(1), recorder, false);
    m_manager->AddCamera(kSiteID, TestCameraID(2), Recorder(), false);
    m_manager->GotoTime(false, true, T0 + 170000);
    ASSERT_FALSE(shownNow().empty());
    EXPECT_TRUE(shownNow().back().NoData) << "the locate within the pause";
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil(
        [&] { return m_manager->GetClock() != nullptr && m_manager->GetClock()->LastWaitMs() != 0; }));
    m_playback->SetHoldDatagrams(true);
    // Two jumps of the clock past the pause's end, the second past every window asked for before the hold.
    for (const TUTCTime target : {pauseTo + 2000, pauseTo + 8000}) {
        tick->store(uint32_t(1000 + (target - (T0 + 170000))));
        ASSERT_TRUE(ServeUntil([&] { return m_manager->GetTime() >= target; }))
            << "the clock stays at +" << m_manager->GetTime() - T0;
    }
    ServeFor(200);
    EXPECT_EQ(m_manager->GetState(), psForward);
    for (const TShown& entry : shownNow())
        EXPECT_FALSE(entry.NoData && entry.Clock >= pauseTo)
            << "No data at +" << entry.Clock - T0 << ", where the recording goes on";
    // The datagrams come: the next tick shows the recording after the pause.
    m_playback->SetHoldDatagrams(false);
    ASSERT_TRUE(ServeUntil([&] {
        tick->fetch_add(1);
        const std::vector<TShown> now = shownNow();
        return !now.empty() && now.back().Picture >= pauseTo;
    })) << "no picture after the pause";
    m_manager->Stop();
    for (const TShown& entry : shownNow())
        EXPECT_FALSE(entry.NoData && entry.Clock >= pauseTo)
            << "No data at +" << entry.Clock - T0 << ", where the recording goes on";
}

// Played forward across a pause of a camera's recording (another camera records throughout, so the clock
// runs through it), the pane says "No data" in the pause, once the servers' datagrams have gone past the
// clock, and shows the recording's pictures again at the pause's end; a stop in the pause keeps saying it.
// With the datagrams held back while the clock runs into the pause, the pane keeps its picture until they
// come (they might still bring frames), then says "No data" as well.
TEST_F(QZPlaybackPlayTest, PlayingAcrossARecordingPauseShowsNoDataThereAndThePicturesAfterIt) {
    // Camera 1: T0 .. T0 + 119.8 s, a pause of a minute, T0 + 180 s .. T0 + 299.8 s; camera 2 throughout.
    const TUTCTime pauseFrom = T0 + 119800, pauseTo = T0 + 180000, start = T0 + 110000;
    struct TShown {
        TUTCTime Clock;
        bool NoData;
        TUTCTime Picture;
        bool Held; // the datagrams were held back when it came
    };
    for (const bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "datagrams held back" : "datagrams in time");
        m_manager.reset();
        m_playback.reset();
        m_playback = std::make_unique<TQZTestPlayback>(m_site->Site());
        Record(1, 1200, {{599, 60000}}, 200);
        Record(2, 1500, {}, 200);
        auto tick = std::make_shared<std::atomic<uint32_t>>(1000);
        TQZPlaybackManagerOptions options;
        options.TickCount = [tick] { return tick->load(); };
        std::mutex lock;
        std::vector<TShown> shown; // camera 1's
        bool held = false;
        const auto recorder = [&](const TGUID& camera, const TGUID&, const TQZPlaybackEvent& event) {
            if (camera != TestCameraID(1) || !event.IsVideo) return;
            const TUTCTime picture = event.VideoFrame.Frame ? event.VideoFrame.Frame->GetImageTime() : 0;
            std::lock_guard guard(lock);
            shown.push_back({m_manager->GetTime(), event.VideoFrame.NoData, picture, held});
        };
        const auto shownNow = [&] {
            std::lock_guard guard(lock);
            return shown;
        };
        m_manager = std::make_unique<TPlayManager>(100, 3, options);
        m_manager->Bind();
        m_manager->AddCamera(kSiteID, TestCameraID(1), recorder, false);
        m_manager->AddCamera(kSiteID, TestCameraID(2), Recorder(), false);
        m_manager->GotoTime(false, true, start);
        m_manager->Play(psForward);
        ASSERT_TRUE(ServeUntil(
            [&] { return m_manager->GetClock() != nullptr && m_manager->GetClock()->LastWaitMs() != 0; }));
        // The clock moves with the test's ticks, two seconds at a time.
        const auto runTo = [&](TUTCTime target) {
            while (m_manager->GetTime() < target) {
                const TUTCTime next = std::min(target, m_manager->GetTime() + 2000);
                tick->store(uint32_t(1000 + (next - start)));
                if (!ServeUntil([&] { return m_manager->GetTime() >= next; })) return false;
            }
            return true;
        };
        const auto noDataShown = [&] {
            const std::vector<TShown> now = shownNow();
            return !now.empty() && now.back().NoData;
        };
        if (hold) {
            // Held before the datagrams reach the pause: the clock runs past everything received.
            ASSERT_TRUE(runTo(T0 + 112000));
            {
                std::lock_guard guard(lock);
                held = true;
            }
            m_playback->SetHoldDatagrams(true);
            ASSERT_TRUE(runTo(T0 + 150000)) << "the clock stays at +" << m_manager->GetTime() - T0;
            EXPECT_FALSE(noDataShown()) << "the frames of the time may still come";
            {
                std::lock_guard guard(lock);
                held = false;
            }
            m_playback->SetHoldDatagrams(false);
            ASSERT_TRUE(ServeUntil([&] {
                tick->fetch_add(1);
                return noDataShown();
            })) << "no \"No data\" once the datagrams came";
        }
        ASSERT_TRUE(runTo(T0 + 160000));
        EXPECT_TRUE(noDataShown()) << "the pane in the pause at +" << m_manager->GetTime() - T0;
        // Stopped in the pause, the pane goes on saying it; played on, the pictures come back at its end.
        m_manager->Stop();
        EXPECT_TRUE(noDataShown()) << "the stop in the pause";
        m_manager->Play(psForward);
        ASSERT_TRUE(ServeUntil(
            [&] { return m_manager->GetClock() != nullptr && m_manager->GetClock()->LastWaitMs() != 0; }));
        ASSERT_TRUE(runTo(pauseTo + 6000));
        ASSERT_TRUE(ServeUntil([&] {
            tick->fetch_add(1);
            const std::vector<TShown> now = shownNow();
            return !now.empty() && now.back().Picture >= pauseTo;
        })) << "no picture after the pause";
        m_manager->Stop();
        const std::vector<TShown> all = shownNow();
        size_t noData = 0;
        for (const TShown& entry : all) {
            if (!entry.NoData) continue;
            ++noData;
            EXPECT_FALSE(entry.Held) << "No data at +" << entry.Clock - T0 << " with the datagrams held back";
            EXPECT_TRUE(entry.Clock > pauseFrom + 1000 && entry.Clock < pauseTo)
                << "No data at +" << entry.Clock - T0 << ", outside the pause";
        }
        EXPECT_GT(noData, 0u);
        // Each "No data" is followed by a picture of the recording after the pause, never the frozen one.
        for (size_t i = 1; i < all.size(); ++i) {
            if (all[i - 1].NoData && !all[i].NoData) {
                EXPECT_GE(all[i].Picture, pauseTo) << "the picture before the pause again";
            }
        }
    }
}

// A play that starts where its first datagrams bring no frame (a pause of the recording) and whose servers
// have not ended a window yet ("Last") goes on: the window end an earlier play was told (elsewhere, behind
// the clock) does not make it the end of the records.
TEST_F(QZPlaybackPlayTest, AnEarlierPlaysWindowEndDoesNotEndANewPlayInAPause) {
    // T0 .. T0 + 119.8 s, a pause of a minute, T0 + 180 s ..
    Record(1, 1200, {{599, 60000}}, 200);
    MakeManager(1);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetTime() >= T0 + 1000; }));
    m_manager->Stop();
    // From here the servers send the play's datagrams without ending a window; a stop waits a second for
    // them.
    m_playback->SetNeverSendLast(true);
    SetSessionTimeouts(1);
    m_manager->GotoTime(false, true, T0 + 125000);
    m_manager->StatusTexts.clear();
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil(
        [&] { return m_manager->GetTime() >= T0 + 127000 || m_manager->GetState() == psStopped; }));
    EXPECT_EQ(m_manager->GetState(), psForward) << "stopped at +" << m_manager->GetTime() - T0;
    const std::vector<std::string> texts = m_manager->Texts();
    EXPECT_EQ(std::find(texts.begin(), texts.end(), kEndStopped), texts.end())
        << "not the end of the records";
    m_manager->Stop();
}

TEST_F(QZPlaybackPlayTest, AStopEndsALongWaitAtOnceAndAClockBlockedInASentMessage) {
    DebugLogCapture log;
    // One frame in ten seconds: the clock waits up to ten seconds for the next one, so a stop that ends the
    // wait at once is told from one that sits it out however busy the machine is.
    Record(1, 20, {}, 10000);
    MakeManager(1);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetClock() != nullptr; }));
    ASSERT_TRUE(
        ServeUntil([&] { return m_manager->GetClock()->LastWaitMs() > TPlaybackThread::kLongWaitMs; }));
    const auto start = std::chrono::steady_clock::now();
    m_manager->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(log.Count("Playback Thread terminated."), 1);

    // The owner thread does not serve for a while, so the clock blocks in its next sent WM_USER+9; the
    // stop serves it and ends the clock.
    Record(2, 500);
    MakeManager(2);
    m_manager->SetSpeed(10);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetClock() != nullptr; }));
    for (int i = 0; i < 5; ++i) {
        ServeFor(50);
        // Not served, the clock's next message stays queued: however slowly the clock gets to it.
        ASSERT_TRUE(qztest::WaitUntil([&] { return m_manager->GetDispatcher()->QueuedCount() > 0; }))
            << "the clock waits in a sent message";
        m_manager->Stop();
        EXPECT_EQ(m_manager->GetClock(), nullptr);
        m_manager->Play(psForward);
        ASSERT_TRUE(ServeUntil([&] { return m_manager->GetClock() != nullptr; }));
    }
    m_manager->Stop();
}

TEST_F(QZPlaybackPlayTest, AStopFromADeliveryOfTheClockEndsWithoutWaitingForIt) {
    Record(1, 250);
    m_manager = std::make_unique<TPlayManager>(100, 3);
    m_manager->Bind();
    bool stopped = false;
    m_manager->AddCamera(
        kSiteID, TestCameraID(1),
        [&](const TGUID&, const TGUID&, const TQZPlaybackEvent& event) {
            if (stopped || !event.VideoFrame.Frame || m_manager->GetClock() == nullptr) return;
            if (event.VideoFrame.Frame->GetImageTime() < T0 + 400) return;
            stopped = true;
            m_manager->Stop(); // inside the clock's WM_USER+8
        },
        false);
    m_manager->GotoTime(false, true, T0);
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return stopped; }));
    EXPECT_EQ(m_manager->GetState(), psStopped);
    EXPECT_EQ(m_manager->GetClock(), nullptr);
    // Played again, the clock left to end is freed on the way.
    m_manager->Play(psForward);
    ASSERT_TRUE(ServeUntil([&] { return m_manager->GetClock() != nullptr; }));
    m_manager->Stop();
}

TEST_F(QZPlaybackPlayTest, PlayAfterEventStepsPlaysFromTheClockAndThePicturesFollowIt) {
    // The Playback page's way: played a little, an event source ticked, the camera's channel unticked (or the
    // camera taken out of the playback), a few event steps, the channel ticked again (the camera added
    // again), Play. The servers last heard of another time than the one the steps reached, and of the camera
    // as disabled.
    const TGUID source{0x0D0A1F01, 0, 0, {0, 0, 0, 0, 0, 0, 0, 7}};
    Record(1, 1500, {{787, 20000}}); // T0 .. T0 + 31480, a pause of 20 s, T0 + 51520 ..
    const TUTCTime resumed = T0 + 51520;
    m_playback->AddEventSource(0, source, {T0 + 200, T0 + 20000, T0 + 30000});
    const TGUID camera = TestCameraID(1);
    struct TWay {
        const char* Name;
        std::function<void()> Out, In;
    };
    const TWay ways[] = {
        {"the channel unticked and ticked again",
         [&] { m_manager->SetSubDeviceEnabled(camera, false, true, true); },
         [&] { m_manager->SetSubDeviceEnabled(camera, true, true, true); }},
        {"the camera taken out and added again", [&] { m_manager->RemoveCamera(kSiteID, camera, true); },
         [&] { m_manager->AddCamera(kSiteID, camera, Recorder(), true); }},
    };
    for (const TWay& way : ways) {
        SCOPED_TRACE(way.Name);
        MakeManager(1);
        m_manager->Play(psForward);
        ASSERT_TRUE(ServeUntil([&] { return m_manager->GetTime() >= T0 + 500; }));
        m_manager->Stop();

        m_manager->AddEventSubDevice(kSiteID, source, "Lobby block motion", Recorder());
        way.Out();
        for (const bool forward : {true, true, false, true}) // to the last event, back, and to it again
            forward ? m_manager->StepForward() : m_manager->StepBackward();
        const TUTCTime clock = m_manager->GetTime();
        ASSERT_EQ(clock - T0, 30000);
        {
            std::lock_guard guard(m_deliveryLock);
            m_frames.clear();
        }
        way.In();
        ASSERT_TRUE(ServeUntil([&] { return !Frames().empty(); })) << "the camera shows a picture again";
        EXPECT_EQ(Frames().back() - T0, clock - T0)
            << "the picture of the clock's time, not the first play's";

        {
            std::lock_guard guard(m_deliveryLock);
            m_frames.clear();
        }
        m_manager->StatusTexts.clear();
        m_manager->Play(psForward);
        // Through the pause, which play steps over.
        ASSERT_TRUE(ServeUntil(
            [&] { return m_manager->GetTime() >= resumed + 500 || m_manager->GetState() == psStopped; }));
        EXPECT_EQ(m_manager->GetState(), psForward);
        const std::vector<std::string> texts = m_manager->Texts();
        EXPECT_EQ(std::find(texts.begin(), texts.end(), kEndStopped), texts.end())
            << "not the end of the records";
        const std::vector<TUTCTime> frames = Frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
        EXPECT_GE(frames.front(), clock) << "no picture of another time";
        EXPECT_GE(frames.back(), resumed) << "the pictures follow the clock";
        EXPECT_LE(frames.back(), m_manager->GetTime());
        m_manager->Stop();
        m_manager.reset();
    }
}

// Played and stopped, frame steps go one picture a click from the picture the stop left on the pane, both
// ways, for an H.264 camera (whose stream needs its group's key frame to decode a frame), one with B-frames
// (x264's default preset: a frame's own picture comes out of the codec only with the frames after it) and a
// Motion JPEG one: the stop shows the stopped frame's own picture, and each click moves the clock to the
// next (previous) frame and delivers that frame, whose picture (what the pane decodes) shows its own time.
TEST_F(QZPlaybackPlayTest, StepsAfterPlayAndStopGoOnePictureAClick) {
    for (const auto& [format, camera, name] : {std::tuple{TQZTestStreamFormat::H264, 2, "H.264"},
                                               std::tuple{TQZTestStreamFormat::H264High, 3, "B-frames"},
                                               std::tuple{TQZTestStreamFormat::OwnMJPEG, 1, "Motion JPEG"}}) {
        SCOPED_TRACE(name);
        TQZTestRecording recording;
        recording.CameraID = TestCameraID(camera);
        recording.Format = format;
        recording.Width = 320;
        recording.Height = 240;
        recording.Start = T0;
        recording.FrameCount = 200;
        recording.FrameStepMs = 200; // five frames a second, as the servers record
        recording.Name = name;
        m_playback->AddRecording(0, recording);
        m_playback->AddRecording(1, recording);
        m_manager = std::make_unique<TPlayManager>(100, 3);
        std::vector<IQZVideoFramePtr> delivered;
        m_manager->AddCamera(
            kSiteID, recording.CameraID,
            [&](const TGUID&, const TGUID&, const TQZPlaybackEvent& event) {
                std::lock_guard guard(m_deliveryLock);
                // What the pane decodes: the presented frame where there is one.
                if (event.VideoFrame.Frame)
                    delivered.push_back(event.VideoFrame.Presented ? event.VideoFrame.Presented
                                                                   : event.VideoFrame.Frame);
            },
            false);
        m_manager->GotoTime(false, true, T0 + 1000);
        m_manager->Play(psForward);
        // Past a key frame (every 40 frames), as a few seconds of play are.
        ASSERT_TRUE(ServeUntil([&] { return m_manager->GetTime() >= T0 + 9100; }));
        m_manager->Stop();
        ASSERT_EQ(m_manager->GetState(), psStopped);
        const TUTCTime stopped = m_manager->GetTime();
        // The frame the stop shows: the last at or before the clock.
        TUTCTime frame = T0 + (stopped - T0) / 200 * 200;
        const auto lastDelivered = [&]() -> IQZVideoFramePtr {
            std::lock_guard guard(m_deliveryLock);
            return delivered.empty() ? nullptr : delivered.back();
        };
        const auto shownCode = [](const IQZVideoFramePtr& shown) -> std::optional<int64_t> {
            const IQZImagePtr image = shown->GetImage(1, 2, true);
            if (!image) return std::nullopt;
            return ReadTestTimeCode(image->GetDxInPixels(), image->GetDyInPixels(),
                                    [&](int32_t x, int32_t y) {
                                        const uint8_t* p = image->GetPtrOfPixelRow(y) + 4 * x;
                                        return (p[0] + p[1] + p[2]) / 3;
                                    });
        };
        ASSERT_TRUE(lastDelivered());
        EXPECT_EQ(lastDelivered()->GetImageTime() - T0, frame - T0) << "the picture the stop leaves";
        EXPECT_EQ(shownCode(lastDelivered()), std::optional<int64_t>(TestTimeCodeValue(frame)))
            << "the stopped frame's own picture";
        // The clicks an operator makes over an incident: on, back, on, and back over several frames.
        for (const bool forward : {true, true, false, true, false, false, false, true}) {
            frame += forward ? 200 : -200;
            SCOPED_TRACE(std::string(forward ? "Next" : "Previous") + " to +" + std::to_string(frame - T0));
            forward ? m_manager->StepForward() : m_manager->StepBackward();
            EXPECT_EQ(m_manager->GetTime() - T0, frame - T0) << "the clock";
            EXPECT_EQ(m_manager->GetState(), psStopped);
            const IQZVideoFramePtr shown = lastDelivered();
            ASSERT_TRUE(shown);
            ASSERT_EQ(shown->GetImageTime() - T0, frame - T0) << "the frame delivered";
            const std::optional<int64_t> code = shownCode(shown);
            ASSERT_TRUE(code.has_value()) << "the frame decodes to a picture with its time code";
            EXPECT_EQ(*code, TestTimeCodeValue(frame)) << "the picture of the frame's own time";
        }
        m_manager.reset();
    }
}

} // namespace

} // namespace QZClientPlaybackMgrBasePlay_test
