// Live video end to end: a test server on 127.0.0.1 streams 640 x 480 own-format MJPEG at 25 frames a second
// per camera through "Stream" sessions into the client engine; each subscriber decodes every frame it gets.
//
// Latency (16 cameras): the client-added latency of a frame is the time from the server's send to the decoded
// image, less the plain decode time of that same frame measured in the same run (a second decode of its bytes
// right after). Counters added_median_ms (goal <= 5) and added_p99_ms (goal <= 30), beside the plain decode
// (decode_median_ms), the ceiling the client adds to.
//
// Capacity (32 cameras, QZ_BENCH_CAMERAS to change): every record sent must arrive, none late (older than
// 1200 ms at delivery). Counters cameras, dropped and late (goal 0 each), beside decode_ceiling_cameras: how
// many such cameras the plain decode alone could carry on the cores used, measured in the same run.
//
// The process runs on 4 cores (QZ_BENCH_CORES to change) when the machine has them. QZ_BENCH_SECONDS sets the
// run's length (default 5; 60 for the goal's run); QZ_BENCH_DUMP=1 writes every measured frame to stderr
// (camera, send time from the start in ms, added ms).
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "foundation/QZLib.h"
#include "tests/sitecomponents/TestVideoSites.h"
#include "video/core/QZVideoDecoder.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kFps = 25;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

int PinToCores(int wanted) {
    cpu_set_t available;
    CPU_ZERO(&available);
    if (sched_getaffinity(0, sizeof available, &available) != 0) return 0;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && count < wanted; ++cpu)
        if (CPU_ISSET(cpu, &available)) {
            CPU_SET(cpu, &chosen);
            ++count;
        }
    return sched_setaffinity(0, sizeof chosen, &chosen) == 0 ? count : CPU_COUNT(&available);
}

double Ms(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

// One decoded frame as a subscriber saw it.
struct TArrival {
    TUTCTime ImageTime;
    TClock::time_point Decoded;
    double PlainDecodeMs;
};

struct TCameraLog {
    std::mutex Lock;
    std::vector<TArrival> Arrivals;
    int Late = 0;
};

struct TRunResult {
    std::vector<double> AddedMs;
    std::vector<double> DecodeMs;
    int64_t Sent = 0;
    int64_t Received = 0;
    int64_t Late = 0;
};

TRunResult Run(int cameras, int seconds) {
    InitializeQZLibException();
    TestVideoServer server;
    TQZCommunicationSystem client;
    auto sites = std::make_shared<TestVideoSites>(client, std::vector<TestVideoServer*>{&server});
    sites->InstallStreamSessions();
    InitStreamReader();
    auto engine = std::make_shared<TQZClientVideoMonitoring>(sites, sites->Poster());
    engine->Start();

    std::vector<TQZTestStreamCamera> list;
    std::vector<std::unique_ptr<TCameraLog>> logs;
    std::vector<IQZVideoStreamPtr> streams;
    std::atomic<bool> measuring{false};
    for (int c = 0; c < cameras; ++c) {
        TQZTestStreamCamera camera;
        camera.SiteID = sites->SiteID;
        camera.CameraID = CreateNewGUID();
        camera.Width = kWidth;
        camera.Height = kHeight;
        camera.Fps = kFps;
        sites->AddCamera(server, camera, "Camera " + std::to_string(c));
        list.push_back(camera);
        logs.push_back(std::make_unique<TCameraLog>());
        TCameraLog* log = logs.back().get();
        streams.push_back(engine->SubscribeStream(
            camera.SiteID, camera.CameraID, 0.5, kWidth, kHeight,
            [log, &measuring](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame, bool late) {
                if (frame->GetFrameType() != vftImage) return;
                benchmark::DoNotOptimize(frame->GetImage(1, 2, true).get());
                const auto decoded = TClock::now();
                const auto plainStart = TClock::now();
                benchmark::DoNotOptimize(DecodeImage(frame->GetFrame(), 2, 1).get());
                const double plainMs = Ms(TClock::now() - plainStart);
                if (!measuring) return;
                std::lock_guard guard(log->Lock);
                log->Arrivals.push_back({frame->GetImageTime(), decoded, plainMs});
                if (late) ++log->Late;
            },
            false, false));
    }
    // Warm-up: every stream connected and playing.
    const auto warmEnd = TClock::now() + std::chrono::seconds(30);
    auto sentOf = [&server](const TQZTestStreamCamera& camera) {
        return server.Streams->SentFrames(server.VideoMonitoring->StreamOf(camera.CameraID));
    };
    for (const auto& camera : list)
        while (TClock::now() < warmEnd && sentOf(camera).size() < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto startedAt = TClock::now();
    measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Frames sent in the measured span, with a short grace for the last ones to arrive.
    std::vector<std::vector<TQZTestSentFrame>> sent;
    for (const auto& camera : list)
        sent.push_back(sentOf(camera));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    measuring = false;
    for (const auto& stream : streams)
        engine->UnsubscribeStream(stream);
    engine->WaitIdle();

    TRunResult result;
    for (int c = 0; c < cameras; ++c) {
        TCameraLog& log = *logs[c];
        std::lock_guard guard(log.Lock);
        std::vector<TQZTestSentFrame> measured;
        for (size_t i = 0; i < sent[c].size(); ++i)
            if (sent[c][i].SendTime >= startedAt) measured.push_back(sent[c][i]);
        result.Sent += static_cast<int64_t>(measured.size());
        result.Late += log.Late;
        for (const TQZTestSentFrame& frame : measured) {
            auto it = std::find_if(log.Arrivals.begin(), log.Arrivals.end(),
                                   [&frame](const TArrival& a) { return a.ImageTime == frame.ImageTime; });
            if (it == log.Arrivals.end()) continue;
            ++result.Received;
            result.AddedMs.push_back(Ms(it->Decoded - frame.SendTime) - it->PlainDecodeMs);
            if (std::getenv("QZ_BENCH_DUMP"))
                std::fprintf(stderr, "%d %.1f %.2f\n", c, Ms(frame.SendTime - startedAt),
                             result.AddedMs.back());
            result.DecodeMs.push_back(it->PlainDecodeMs);
        }
    }
    engine.reset();
    DoneStreamReader();
    sites.reset();
    return result;
}

void BM_LiveVideoAddedLatency16Cameras(benchmark::State& state) {
    const int cores = PinToCores(EnvInt("QZ_BENCH_CORES", 4));
    for (auto _ : state) {
        const TRunResult r = Run(16, EnvInt("QZ_BENCH_SECONDS", 5));
        state.counters["cores"] = cores;
        state.counters["added_median_ms"] = Percentile(r.AddedMs, 0.5);
        state.counters["added_p99_ms"] = Percentile(r.AddedMs, 0.99);
        state.counters["decode_median_ms"] = Percentile(r.DecodeMs, 0.5);
        state.counters["dropped"] = static_cast<double>(r.Sent - r.Received);
    }
}

void BM_LiveVideoCamerasCarried(benchmark::State& state) {
    const int cores = PinToCores(EnvInt("QZ_BENCH_CORES", 4));
    const int cameras = EnvInt("QZ_BENCH_CAMERAS", 32);
    for (auto _ : state) {
        const TRunResult r = Run(cameras, EnvInt("QZ_BENCH_SECONDS", 5));
        const double decodeMs = Percentile(r.DecodeMs, 0.5);
        state.counters["cores"] = cores;
        state.counters["cameras"] = cameras;
        state.counters["dropped"] = static_cast<double>(r.Sent - r.Received);
        state.counters["late"] = static_cast<double>(r.Late);
        state.counters["added_median_ms"] = Percentile(r.AddedMs, 0.5);
        state.counters["added_p99_ms"] = Percentile(r.AddedMs, 0.99);
        state.counters["decode_ceiling_cameras"] = decodeMs > 0 ? cores * 1000.0 / (decodeMs * kFps) : 0;
    }
}

BENCHMARK(BM_LiveVideoAddedLatency16Cameras)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LiveVideoCamerasCarried)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
