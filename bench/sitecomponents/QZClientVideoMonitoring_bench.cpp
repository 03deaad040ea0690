// Live video end to end against its ceiling, on the path a map's and a dialog's camera pictures take: a test
// server on 127.0.0.1 streams 640 x 480 own-format MJPEG at 25 frames a second per camera through "Stream"
// sessions into the client engine; each subscriber decodes every frame it gets once, on the camera's reader
// thread, as those pictures do (the panes hand theirs to the display manager's decoder pool instead:
// bench/shell/QZDisplayManagerLive_bench.cpp measures that path). The latency of a frame is the time from the
// server's send to the decoded image. The cameras' phases are spread evenly over the 40 ms, as the ceiling's
// are (the test server's cameras otherwise send from the moment they start, and started together they send
// in bursts that no decoder keeps up with: the arrivals, not the client, then make the tail).
//
// The ceiling, measured in the same run (before and after the client; the better turn counts): the same
// frames at the same rate (each camera's frames 40 ms apart, the cameras' phases spread evenly over the
// 40 ms) sent over a plain loopback TCP connection a camera, read by a plain blocking reader thread a camera
// and decoded by a plain pool of as many threads as the client has cores, each with a support-library
// decoder of its own configured as the client configures its own (no protocol); its latency runs from the
// time the pacer sent a frame (as the server's send time, the time the frame actually left) to its decoded
// image, and its CPU a frame counts the readers and the pool. decode_median_ms is the pool's decode alone.
//
// Cores: the client (and the ceiling's pool) runs on QZ_BENCH_CORES (default 4) of the processors the process
// may use, the test server's threads (and the ceiling's pacer) on the others, so the client is not measured
// queueing behind its own server. Run it under `taskset -c <list>` to choose the processors: the first four
// of the list go to the client, the rest to the server. With no processor left over, both share.
//
// Counters per camera count (64, 128 and 256 by default; QZ_BENCH_CAMERAS runs one count): median_ms and
// p99_ms (the client), ceiling_median_ms and ceiling_p99_ms, median_over_ceiling_ms (goal at most 1) and
// p99_ratio (client p99 over the ceiling's, goal at most 2), dropped and late (goal 0 each; late: older than
// 1200 ms at delivery), ceiling_dropped (frames the pool had not decoded at the end), client_cores and
// server_cores. The CPU a frame costs, which a busy machine moves far less than the latencies:
// cpu_us_per_frame (the client's threads, those on the client's processors, over the measured span),
// server_cpu_us_per_frame (the test server's), ceiling_cpu_us_per_frame (the ceiling's readers and pool) and
// cpu_over_ceiling; beside them decoder_reused_cpu_us and decoder_per_frame_cpu_us, a support-library decode
// on one thread with one decoder for every frame and with a decoder made for each.
// QZ_BENCH_SECONDS sets the measured span of each (default 20); QZ_BENCH_DUMP=1 writes every
// measured client frame to stderr ("client", camera, send time from the start in ms, latency ms, the time the
// server had it due from the start in ms). The ceiling, the core split and the counters are
// bench/QZBenchLiveCeiling.h's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/QZBenchLiveCeiling.h"
#include "foundation/QZLib.h"
#include "tests/sitecomponents/TestVideoSites.h"
#include "video/core/QZVideoDecoder.h"

namespace {

using namespace qzlive;

// ---- The client ----

TLatencies RunClient(int cameras, int seconds, const TCoreSplit& split) {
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

    std::vector<TQZTestStreamCamera> list;
    std::vector<std::unique_ptr<TArrivalLog>> logs;
    std::vector<IQZVideoStreamPtr> streams;
    std::atomic<bool> measuring{false};
    std::atomic<int64_t> late{0};
    // The cameras' phases spread evenly over the frame interval, as the ceiling's pacer spreads them: the
    // cameras start within a few milliseconds of each other, and a camera's frames left from its start on.
    // QZ_BENCH_START_PHASES=1 leaves them as the starts give them, to see what that costs.
    const bool startPhases = std::getenv("QZ_BENCH_START_PHASES") != nullptr;
    const auto phaseOrigin = TClock::now();
    const auto frameGap = std::chrono::microseconds(1000000 / kFps);
    for (int c = 0; c < cameras; ++c) {
        TQZTestStreamCamera camera;
        camera.SiteID = sites->SiteID;
        camera.CameraID = CreateNewGUID();
        camera.Width = kWidth;
        camera.Height = kHeight;
        camera.Fps = kFps;
        if (!startPhases) camera.Phase = phaseOrigin + frameGap * c / cameras;
        sites->AddCamera(server, camera, "Camera " + std::to_string(c));
        list.push_back(camera);
        logs.push_back(std::make_unique<TArrivalLog>());
        TArrivalLog* log = logs.back().get();
        streams.push_back(engine->SubscribeStream(
            camera.SiteID, camera.CameraID, 0.5, kWidth, kHeight,
            [log, &measuring, &late](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame, bool isLate) {
                if (frame->GetFrameType() != vftImage) return;
                benchmark::DoNotOptimize(frame->GetImage(1, kPixelFormat, true).get());
                const auto decoded = TClock::now();
                if (!measuring) return;
                log->Add(frame->GetImageTime(), decoded);
                if (isLate) ++late;
            },
            false, false));
    }
    // Warm-up: every stream connected and playing.
    const auto warmEnd = TClock::now() + std::chrono::seconds(60);
    auto sentOf = [&server](const TQZTestStreamCamera& camera) {
        return server.Streams->SentFrames(server.VideoMonitoring->StreamOf(camera.CameraID));
    };
    for (const auto& camera : list)
        while (TClock::now() < warmEnd && sentOf(camera).size() < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double clientCpuStart = CpuSecondsOfThreadsOn(split.Client);
    const double serverCpuStart = CpuSecondsOfThreadsOn(split.Server);
    // Logging starts before the span does: a frame sent in the span is decoded once it is logged.
    measuring = true;
    const auto startedAt = TClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto endedAt = TClock::now();
    const double clientCpu = CpuSecondsOfThreadsOn(split.Client) - clientCpuStart;
    const double serverCpu = CpuSecondsOfThreadsOn(split.Server) - serverCpuStart;
    // Frames sent in the measured span, with a short grace for the last ones to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    measuring = false;
    std::vector<std::vector<TQZTestSentFrame>> sent;
    for (const auto& camera : list)
        sent.push_back(sentOf(camera));
    for (const auto& stream : streams)
        engine->UnsubscribeStream(stream);
    engine->WaitIdle();

    TLatencies result;
    result.Late = late.load();
    MatchArrivals(sent, logs, startedAt, endedAt, result, "client");
    if (result.Expected > 0) {
        result.CpuPerFrame = clientCpu / double(result.Expected) * 1e6;
        result.ServerCpuPerFrame = serverCpu / double(result.Expected) * 1e6;
    }
    engine.reset();
    DoneStreamReader();
    sites.reset();
    PinThisThread(split.Client);
    return result;
}

void BM_LiveVideoAgainstPlainDecodePool(benchmark::State& state) {
    InitializeQZLibException();
    BenchCoreSplit();
    const int cameras = int(state.range(0));
    const int seconds = EnvInt("QZ_BENCH_SECONDS", 20);
    for (auto _ : state)
        MeasureAgainstCeiling(state, cameras, seconds, RunClient);
}

BENCHMARK(BM_LiveVideoAgainstPlainDecodePool)
    ->Apply(CameraCounts)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
