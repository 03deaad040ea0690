// Live latency on the panes' path against its ceiling: a test server on 127.0.0.1 streams 640 x 480
// own-format MJPEG at 25 frames a second per camera through "Stream" sessions into the client engine, whose
// reader threads hand each frame to the display manager (LiveFrameReceived, as the registry's stream "main"
// of a pane's camera does: compression ratio 0, the full picture, priority 255, late frames delivered); the
// manager's decoder pool decodes it at the scale of the camera's pane (640 x 480 here, so scale-down 1, as
// the ceiling decodes) and hands it over to the UI thread, which a display double stands for: it takes each
// picture as the panes' display does and keeps nothing. The cameras' phases are spread evenly over the 40 ms,
// as the ceiling's are.
//
// The latency of a frame is the time from the server's send to its decoded picture joining the hand-over to
// the UI thread (the manager's PictureFinished link): median_ms and p99_ms, against the ceiling's as in
// bench/QZBenchLiveCeiling.h (the same frames at the same rate and phases read from a plain loopback TCP
// connection a camera by a plain reader thread a camera and decoded by a plain pool of as many threads as the
// client has processors, before and after the client, the better turn; the same counters).
// Beside it, per frame: intake_median_ms and intake_p99_ms, the server's send to the engine's delivery to the
// manager (the engine's part), and shown_median_ms and shown_p99_ms, the server's send to the UI thread
// taking the picture (the hand-over's queued call and the UI thread's wake-up on top); shown_dropped counts
// the frames sent in the span that the display never got. manager_dropped is the manager's own count of
// pictures it dropped over the run (a full decoder queue, too old to decode, a full hand-over),
// decoder_threads its pool's size.
//
// Cores: the client (the engine's threads, the decoder pool and the UI thread; the ceiling's pool) runs on
// QZ_BENCH_CORES (default 4) of the processors the process may use, the test server's threads (and the
// ceiling's pacer) on the others. Run it under `taskset -c <list>`: the first four of the list go to the
// client, the rest to the server. cpu_us_per_frame counts every thread on the client's processors over the
// measured span. QZ_BENCH_CAMERAS runs one camera count (default 64, 128 and 256), QZ_BENCH_SECONDS sets the
// measured span (default 20), QZ_BENCH_DUMP=1 writes every measured frame to stderr (end point "intake",
// "ready" or "shown", camera, send time from the start in ms, latency ms, due time from the start in ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bench/QZBenchLiveCeiling.h"
#include "bench/shell/QZBenchDisplays.h"
#include "foundation/QZLib.h"
#include "shell/display/QZDisplayManager.h"
#include "tests/sitecomponents/TestVideoSites.h"
#include "video/core/QZVideoDecoder.h"

namespace {

using namespace qzlive;

struct TGuidLess {
    bool operator()(const TGUID& a, const TGUID& b) const { return CompareGUID(a, b) < 0; }
};

// The cameras of the run: each one's index into the logs, written before the streams open and only read
// after.
struct TCameraLogs {
    std::map<TGUID, size_t, TGuidLess> Index;
    std::vector<std::unique_ptr<TArrivalLog>> Intake, Ready, Shown;
    std::atomic<bool> Measuring{false};
    std::atomic<int64_t> Late{0};

    void Add(const TGUID& cameraID) {
        Index[cameraID] = Intake.size();
        Intake.push_back(std::make_unique<TArrivalLog>());
        Ready.push_back(std::make_unique<TArrivalLog>());
        Shown.push_back(std::make_unique<TArrivalLog>());
    }
    void Log(std::vector<std::unique_ptr<TArrivalLog>>& logs, const TGUID& cameraID,
             const IQZVideoFramePtr& frame) {
        const auto at = TClock::now();
        if (!Measuring.load(std::memory_order_relaxed) || !frame) return;
        const auto found = Index.find(cameraID);
        if (found != Index.end()) logs[found->second]->Add(frame->GetImageTime(), at);
    }
};

// The registry as the panes reach it: a camera's stream "main" is the engine's subscription with the camera's
// own arguments. Each delivery is logged on its way into the manager.
class TEngineCameras : public TQZDisplayCameraSource {
  public:
    TEngineCameras(IQZVideoMonitoringPtr engine, TCameraLogs& logs)
        : m_engine(std::move(engine)), m_logs(logs) {}

    void OpenLiveStream(const TGUID& siteID, const TGUID& cameraID,
                        const TQZOnImageReceive& onFrame) override {
        TCameraLogs& logs = m_logs;
        IQZVideoStreamPtr stream = m_engine->SubscribeStream(
            siteID, cameraID, 0, 0, 0,
            [&logs, onFrame](const IQZVideoStreamPtr& s, const IQZVideoFramePtr& frame, bool late) {
                if (frame && frame->GetFrameType() == vftImage)
                    logs.Log(logs.Intake, s->GetCameraID(), frame);
                if (late && logs.Measuring.load(std::memory_order_relaxed)) ++logs.Late;
                onFrame(s, frame, late);
            },
            0, 255, false);
        std::lock_guard guard(m_lock);
        m_streams[cameraID] = stream;
    }
    void CloseLiveStream(const TGUID&, const TGUID& cameraID) override {
        IQZVideoStreamPtr stream;
        {
            std::lock_guard guard(m_lock);
            const auto found = m_streams.find(cameraID);
            if (found == m_streams.end()) return;
            stream = found->second;
            m_streams.erase(found);
        }
        m_engine->UnsubscribeStream(stream);
    }
    TQZBaseClientCameraPtr GetCamera(const TGUID&) override { return nullptr; }
    TQZBaseClientCameraPtr GetCameraByDeviceID(const TGUID&) override { return nullptr; }
    TQZBaseClientCameraPtr FindSiteCamera(const TGUID&, const TGUID&) override { return nullptr; }
    void SetTargetResolution(const TQZBaseClientCameraPtr&, int32_t, int32_t) override {}

  private:
    IQZVideoMonitoringPtr m_engine;
    TCameraLogs& m_logs;
    std::mutex m_lock;
    std::map<TGUID, IQZVideoStreamPtr, TGuidLess> m_streams;
};

// The panes' display: takes each picture on the UI thread and keeps nothing.
class TTimingDisplay : public TQZBenchDisplay {
  public:
    explicit TTimingDisplay(TCameraLogs& logs) : m_logs(logs) {}
    void ShowImage(const TGUID& cameraID, const IQZVideoFramePtr& frame, bool) override {
        m_logs.Log(m_logs.Shown, cameraID, frame);
    }

  private:
    TCameraLogs& m_logs;
};

// Runs the UI thread's event loop for that long (waiting, not spinning).
void Serve(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

struct TPaneRun {
    TLatencies Ready;
    std::vector<double> IntakeMs, ShownMs;
    int64_t ShownReceived = 0;
    uint64_t ManagerDropped = 0;
    int32_t DecoderThreads = 0;
};

TPaneRun RunPanes(int cameras, int seconds, const TCoreSplit& split) {
    InitializeQZLibException();
    PinThisThread(split.Server);
    TestVideoServer server;
    PinThisThread(split.Client);
    TQZCommunicationSystem client;
    auto sites = std::make_shared<TestVideoSites>(client, std::vector<TestVideoServer*>{&server});
    sites->InstallStreamSessions();
    InitStreamReader();
    auto engine = std::make_shared<TQZClientVideoMonitoring>(sites, sites->Poster());
    engine->Start();

    TCameraLogs logs;
    std::vector<TQZTestStreamCamera> list;
    const auto phaseOrigin = TClock::now();
    const auto frameGap = std::chrono::microseconds(1000000 / kFps);
    for (int c = 0; c < cameras; ++c) {
        TQZTestStreamCamera camera;
        camera.SiteID = sites->SiteID;
        camera.CameraID = CreateNewGUID();
        camera.Width = kWidth;
        camera.Height = kHeight;
        camera.Fps = kFps;
        camera.Phase = phaseOrigin + frameGap * c / cameras;
        sites->AddCamera(server, camera, "Camera " + std::to_string(c));
        list.push_back(camera);
        logs.Add(camera.CameraID);
    }

    auto display = std::make_shared<TTimingDisplay>(logs);
    TQZDisplayManagerLinks links;
    links.MonitorCount = 1;
    links.PrimaryMonitor = 0;
    links.MonitoringAllowed = [] { return true; };
    links.PixelFormat = [] { return kPixelFormat; };
    links.InstallPaneServices = false;
    links.Cameras = std::make_shared<TEngineCameras>(engine, logs);
    links.CreateDisplay = [&](int32_t, const TQZDisplayCallbacks&) { return display; };
    links.PictureFinished = [&logs](const TGUID& cameraID, const IQZVideoFramePtr& frame) {
        logs.Log(logs.Ready, cameraID, frame);
    };
    auto manager = std::make_unique<TQZDisplayManager>(links);
    // One pane a camera, of the picture's size: every frame is decoded at scale-down 1.
    const TQZPictureSize pane{kWidth, kHeight};
    for (const TQZTestStreamCamera& camera : list) {
        manager->CameraNotify(camera.SiteID, camera.CameraID, &pane, kQZCameraNotifySubscribe,
                              kQZCameraKindLive);
        manager->CameraNotify(camera.SiteID, camera.CameraID, &pane, kQZCameraNotifyAddSize,
                              kQZCameraKindLive);
    }

    // Warm-up: every stream connected and playing, the UI thread served meanwhile.
    const auto warmEnd = TClock::now() + std::chrono::seconds(60);
    auto sentOf = [&server](const TQZTestStreamCamera& camera) {
        return server.Streams->SentFrames(server.VideoMonitoring->StreamOf(camera.CameraID));
    };
    for (const auto& camera : list)
        while (TClock::now() < warmEnd && sentOf(camera).size() < 10)
            Serve(std::chrono::milliseconds(20));
    Serve(std::chrono::seconds(1));
    const uint64_t droppedBefore = manager->GetDroppedImageCount();
    const double clientCpuStart = CpuSecondsOfThreadsOn(split.Client);
    const double serverCpuStart = CpuSecondsOfThreadsOn(split.Server);
    // Logging starts before the span does: a frame sent in the span is logged at each end point.
    logs.Measuring = true;
    const auto startedAt = TClock::now();
    Serve(std::chrono::seconds(seconds));
    const auto endedAt = TClock::now();
    const double clientCpu = CpuSecondsOfThreadsOn(split.Client) - clientCpuStart;
    const double serverCpu = CpuSecondsOfThreadsOn(split.Server) - serverCpuStart;
    // Frames sent in the measured span, with a short grace for the last ones to arrive.
    Serve(std::chrono::milliseconds(1500));
    logs.Measuring = false;
    TPaneRun run;
    run.ManagerDropped = manager->GetDroppedImageCount() - droppedBefore;
    run.DecoderThreads = manager->GetDecoderThreadCount();
    std::vector<std::vector<TQZTestSentFrame>> sent;
    for (const auto& camera : list)
        sent.push_back(sentOf(camera));
    for (const TQZTestStreamCamera& camera : list)
        manager->CameraNotify(camera.SiteID, camera.CameraID, nullptr, kQZCameraNotifyRelease,
                              kQZCameraKindLive);
    manager.reset();
    engine->WaitIdle();

    run.Ready.Late = logs.Late.load();
    MatchArrivals(sent, logs.Ready, startedAt, endedAt, run.Ready, "ready");
    TLatencies intake, shown;
    MatchArrivals(sent, logs.Intake, startedAt, endedAt, intake, "intake");
    MatchArrivals(sent, logs.Shown, startedAt, endedAt, shown, "shown");
    run.IntakeMs = std::move(intake.Ms);
    run.ShownMs = std::move(shown.Ms);
    run.ShownReceived = shown.Received;
    if (run.Ready.Expected > 0) {
        run.Ready.CpuPerFrame = clientCpu / double(run.Ready.Expected) * 1e6;
        run.Ready.ServerCpuPerFrame = serverCpu / double(run.Ready.Expected) * 1e6;
    }
    engine.reset();
    DoneStreamReader();
    sites.reset();
    PinThisThread(split.Client);
    return run;
}

void BM_PaneLiveVideoAgainstPlainDecodePool(benchmark::State& state) {
    InitializeQZLibException();
    BenchCoreSplit();
    const int cameras = int(state.range(0));
    const int seconds = EnvInt("QZ_BENCH_SECONDS", 20);
    for (auto _ : state) {
        TPaneRun run;
        MeasureAgainstCeiling(state, cameras, seconds, [&run](int count, int span, const TCoreSplit& split) {
            run = RunPanes(count, span, split);
            return run.Ready;
        });
        state.counters["intake_median_ms"] = Percentile(run.IntakeMs, 0.5);
        state.counters["intake_p99_ms"] = Percentile(run.IntakeMs, 0.99);
        state.counters["shown_median_ms"] = Percentile(run.ShownMs, 0.5);
        state.counters["shown_p99_ms"] = Percentile(run.ShownMs, 0.99);
        state.counters["shown_dropped"] = double(run.Ready.Expected - run.ShownReceived);
        state.counters["manager_dropped"] = double(run.ManagerDropped);
        state.counters["decoder_threads"] = run.DecoderThreads;
    }
}

BENCHMARK(BM_PaneLiveVideoAgainstPlainDecodePool)
    ->Apply(CameraCounts)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
