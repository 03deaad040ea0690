// The display manager's frame pipeline: frames of several cameras go through the intake, the decoder pool
// (decoding at pane scale) and the ordered hand-over to a display on the UI thread, fed in-process at the
// cameras' frame rate (QZ_BENCH_FPS, default 25; 0: as fast as the queues take them).
//
// Cases: 16 cameras of CIF own-format MJPEG (pane 176 x 144) and 4 cameras of 1080p H.264 (pane 960 x 540),
// both at scale-down 2. Counters: fps (frames a second through the pipeline), cpu_us_per_frame (the process's
// CPU time per frame, every thread), beside two ceilings measured in the same run on the same frames at the
// same scale: plain_cpu_us_per_frame (a plain decode on one thread, each frame let go once decoded) and
// plain_parallel_cpu_us_per_frame (the same on as many threads as the pipeline keeps busy, each a fixed share
// of the cameras, so it meets the same contention for processors and memory). overhead_pct is what the
// pipeline adds per frame against the one-thread decode (goal: at most 10), overhead_same_threads_pct against
// the parallel one. Both ceilings decode back to back, with hot caches and no thread ever asleep; the
// pipeline decodes at the cameras' rate, and its threads sleep between ticks. A third ceiling takes that part
// out: plain_paced_cpu_us_per_frame, the parallel decode at the cameras' rate (each thread decodes its
// cameras' frames of a tick, then sleeps to the next tick), with overhead_paced_pct against it (not measured
// when QZ_BENCH_FPS is 0). faults_per_frame, plain_faults_per_frame and plain_paced_faults_per_frame count
// the process's page faults per frame of the pipeline, the one-thread and the paced ceilings. Each figure is
// the least of QZ_BENCH_ROUNDS rounds (default 3) of the measures in turn. QZ_BENCH_PASSES sets how often
// each camera's loop is fed (default 4), QZ_BENCH_THREADS the pool size (default: one thread per processor).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "foundation/QZLib.h"
#include "shell/QZDisplayManager.h"
#include "bench/QZBenchFrames.h"
#include "testserver/QZTestStreams.h"

namespace {

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Page faults of the process so far (each a fresh page of memory the process touched).
int64_t ProcessPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return int64_t(usage.ru_minflt) + int64_t(usage.ru_majflt);
}

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

TGUID CameraID(uint32_t n) {
    return TGUID{n, 0xBE4C, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// Counts what reaches the display, in order per camera.
class TCountingDisplay : public IQZManagedDisplay {
  public:
    TGUID GetMonitorID() override { return {}; }
    uint8_t GetDisplayMode() override { return kQZDisplayModeLive; }
    void SetDisplayMode(uint8_t) override {}
    void ShowImage(const TGUID&, const IQZVideoFramePtr&, bool) override {
        if (++Shown >= Expected && Loop) Loop->quit();
    }
    void SetCameraState(const TGUID&, uint8_t) override {}
    void CheckCameraStatus() override {}
    void CameraRemoved(const TGUID&) override {}
    void ClearLayout() override {}
    void SelectPane(int32_t, bool) override {}
    void SelectCameraPanels(const TGUID&) override {}
    TQZSpotCandidate GetSpotCandidate(const TGUID&) override { return {}; }
    void ApplySpotCandidate(const TQZSpotCandidate&, const TQZBaseClientCameraPtr&) override {}
    void LoadLayout(const TQZLayout&, bool) override {}
    std::unique_ptr<TQZLayout> StoreLayout() override { return nullptr; }
    void AssignCamera(int32_t, const TGUID&, const TGUID&) override {}
    bool FindCameraItem(const TGUID&, uint8_t&, IQZVideoFramePtr&) override { return false; }
    void Paint() override {}

    int64_t Shown = 0;
    int64_t Expected = 0;
    QEventLoop* Loop = nullptr;
};

class TStream : public IQZVideoStream {
  public:
    explicit TStream(const TGUID& cameraID) : m_cameraID(cameraID) {}
    TQZVideoStream* GetObject() override { return nullptr; }
    TGUID GetSiteID() override { return {}; }
    TGUID GetCameraID() override { return m_cameraID; }
    std::string GetCameraName() override { return {}; }
    double GetCompressionRatio() override { return 0; }
    int32_t GetTargetWidth() override { return 0; }
    int32_t GetTargetHeight() override { return 0; }
    int64_t GetTargetPixelCount() override { return 0; }
    uint8_t GetPriority() override { return 0; }

  private:
    TGUID m_cameraID;
};

// CPU per frame of decoding each camera's frames plainly, the cameras shared out over threads: each camera's
// frames one after the other (fps 0), or at the cameras' frame rate, each thread decoding its cameras' next
// frames at every tick as the feeder offers them to the pipeline.
struct TPlainDecode {
    double CpuPerFrame = 0; // microseconds
    int64_t Frames = 0;
    double FaultsPerFrame = 0;
};
TPlainDecode PlainDecode(const std::vector<TQZTestEncodedFrame>& encoded, int passes, int cameras, int threads,
                         int32_t scaleDown, int32_t pixelFormat, int fps = 0) {
    std::vector<std::vector<IQZVideoFramePtr>> frames;
    for (int c = 0; c < cameras; ++c) frames.push_back(MakeBenchFrames(encoded, passes));
    std::atomic<int64_t> decoded{0};
    const auto wallStart = std::chrono::steady_clock::now();
    auto decodeShare = [&](int first) {
        if (fps > 0) {
            for (size_t i = 0; i < frames[0].size(); ++i) {
                std::this_thread::sleep_until(wallStart +
                                              std::chrono::microseconds(int64_t(i) * 1000000 / fps));
                for (int c = first; c < cameras; c += threads) {
                    IQZVideoFramePtr& frame = frames[size_t(c)][i];
                    benchmark::DoNotOptimize(frame->GetImage(scaleDown, pixelFormat, true).get());
                    frame.reset();
                    ++decoded;
                }
            }
            return;
        }
        for (int c = first; c < cameras; c += threads) {
            // Each frame goes once decoded, as the pipeline lets go of it once shown.
            for (IQZVideoFramePtr& frame : frames[size_t(c)]) {
                benchmark::DoNotOptimize(frame->GetImage(scaleDown, pixelFormat, true).get());
                frame.reset();
            }
            decoded += int64_t(frames[size_t(c)].size());
        }
    };
    const double start = ProcessCpuSeconds();
    const int64_t faultsStart = ProcessPageFaults();
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t) workers.emplace_back(decodeShare, t);
    decodeShare(0);
    for (std::thread& worker : workers) worker.join();
    const double cpu = ProcessCpuSeconds() - start;
    const double faults = double(ProcessPageFaults() - faultsStart);
    return {cpu / double(decoded.load()) * 1e6, decoded.load(), faults / double(decoded.load())};
}

// One pass of the frames through a manager's pipeline: CPU per frame (microseconds), frames a second, and
// the pool's size.
struct TPipelineRun {
    double CpuPerFrame = 0;
    double Fps = 0;
    int Threads = 0;
    double FaultsPerFrame = 0;
};
TPipelineRun PipelineDecode(const std::vector<TQZTestEncodedFrame>& encoded, int passes, int cameras, int threads,
                            int fps, TQZPictureSize pane, int32_t pixelFormat) {
    auto display = std::make_shared<TCountingDisplay>();
    TQZDisplayManagerLinks links;
    links.MonitorCount = 1;
    links.PrimaryMonitor = 0;
    links.ProcessorCount = threads;
    links.MonitoringAllowed = [] { return true; };
    links.PixelFormat = [pixelFormat] { return pixelFormat; };
    links.CreateDisplay = [&](int32_t, const TQZDisplayCallbacks&) { return display; };
    TQZDisplayManager manager(links);
    std::vector<std::vector<IQZVideoFramePtr>> frames;
    std::vector<IQZVideoStreamPtr> streams;
    for (int c = 0; c < cameras; ++c) {
        manager.AddCameraReference({}, CameraID(uint32_t(c + 1)), &pane, kQZCameraKindLive);
        streams.push_back(std::make_shared<TStream>(CameraID(uint32_t(c + 1))));
        frames.push_back(MakeBenchFrames(encoded, passes));
    }
    display->Expected = int64_t(cameras) * int64_t(frames[0].size());
    QEventLoop loop;
    display->Loop = &loop;
    const double cpuStart = ProcessCpuSeconds();
    const int64_t faultsStart = ProcessPageFaults();
    const auto wallStart = std::chrono::steady_clock::now();
    std::thread feeder([&] {
        // Round robin over the cameras, each at its frame rate (or as fast as the queues take them); a frame
        // the queues refuse is offered again shortly after.
        for (size_t i = 0; i < frames[0].size(); ++i) {
            if (fps > 0) std::this_thread::sleep_until(wallStart + std::chrono::microseconds(int64_t(i) * 1000000 / fps));
            for (int c = 0; c < cameras; ++c)
                for (;;) {
                    const uint64_t before = manager.GetQueuedCount();
                    manager.LiveFrameReceived(streams[size_t(c)], frames[size_t(c)][i]);
                    if (manager.GetQueuedCount() != before) {
                        frames[size_t(c)][i].reset();
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
        }
    });
    // A pipeline that stops showing frames ends the pass instead of hanging it (Shown stays short).
    QTimer watchdog;
    int64_t lastShown = -1;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (display->Shown == lastShown) loop.quit();
        lastShown = display->Shown;
    });
    watchdog.start(5000);
    loop.exec();
    feeder.join();
    if (display->Shown < display->Expected)
        std::fprintf(stderr, "only %lld of %lld frames shown\n", (long long)display->Shown, (long long)display->Expected);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double faults = double(ProcessPageFaults() - faultsStart);
    const TPipelineRun run{cpu / double(display->Shown) * 1e6, double(display->Shown) / wall,
                           manager.GetDecoderThreadCount(), faults / double(display->Shown)};
    for (int c = 0; c < cameras; ++c) manager.ReleaseCameraReference(CameraID(uint32_t(c + 1)), kQZCameraKindLive, false);
    return run;
}

void RunPipeline(benchmark::State& state, TQZTestStreamFormat format, int cameras, int width, int height,
                 TQZPictureSize pane) {
    InitializeQZLibException();
    const int passes = EnvInt("QZ_BENCH_PASSES", 4);
    const int rounds = EnvInt("QZ_BENCH_ROUNDS", 3);
    // The cameras' frame rate; 0: as fast as the queues take the frames.
    const char* fpsText = std::getenv("QZ_BENCH_FPS");
    const int cameraFps = fpsText ? std::max(0, std::atoi(fpsText)) : 25;
    // The pool size; 0 (the default): one thread per processor, as the program runs.
    const char* threadsText = std::getenv("QZ_BENCH_THREADS");
    const int threads = threadsText ? std::atoi(threadsText) : 0;
    const auto encoded = TestStreamFrames(format, width, height);
    const int32_t scaleDown = GetScaleDownFromImageSizes(width, height, pane.Width, pane.Height, false);
    constexpr int32_t kPixelFormat = 2;

    for (auto _ : state) {
        // Rounds of the three measures in turn; each keeps its least CPU per frame, the figure least
        // disturbed by whatever else the machine runs.
        double plain = 1e30, parallel = 1e30, paced = 1e30, pipeline = 1e30, fps = 0;
        double plainFaults = 1e30, pacedFaults = 1e30, pipelineFaults = 1e30;
        int pool = 0;
        for (int round = 0; round < rounds; ++round) {
            // The ceilings: plain decode of the same frames at the same scale, on one thread and on as many
            // threads as the pipeline keeps busy (each a fixed share of the cameras, as the pool's entries).
            const TPlainDecode single = PlainDecode(*encoded, passes, cameras, 1, scaleDown, kPixelFormat);
            plain = std::min(plain, single.CpuPerFrame);
            plainFaults = std::min(plainFaults, single.FaultsPerFrame);
            const TPipelineRun run = PipelineDecode(*encoded, passes, cameras, threads, cameraFps, pane, kPixelFormat);
            pipeline = std::min(pipeline, run.CpuPerFrame);
            pipelineFaults = std::min(pipelineFaults, run.FaultsPerFrame);
            fps = std::max(fps, run.Fps);
            pool = run.Threads;
            parallel = std::min(parallel, PlainDecode(*encoded, passes, cameras, std::min(pool, cameras), scaleDown,
                                                      kPixelFormat)
                                              .CpuPerFrame);
            if (cameraFps > 0) {
                const TPlainDecode atRate = PlainDecode(*encoded, passes, cameras, std::min(pool, cameras),
                                                        scaleDown, kPixelFormat, cameraFps);
                paced = std::min(paced, atRate.CpuPerFrame);
                pacedFaults = std::min(pacedFaults, atRate.FaultsPerFrame);
            }
        }
        state.counters["fps"] = fps;
        state.counters["cpu_us_per_frame"] = pipeline;
        state.counters["plain_cpu_us_per_frame"] = plain;
        state.counters["plain_parallel_cpu_us_per_frame"] = parallel;
        state.counters["overhead_pct"] = (pipeline / plain - 1) * 100;
        state.counters["overhead_same_threads_pct"] = (pipeline / parallel - 1) * 100;
        if (cameraFps > 0) {
            state.counters["plain_paced_cpu_us_per_frame"] = paced;
            state.counters["overhead_paced_pct"] = (pipeline / paced - 1) * 100;
            state.counters["plain_paced_faults_per_frame"] = pacedFaults;
        }
        state.counters["threads"] = pool;
        state.counters["faults_per_frame"] = pipelineFaults;
        state.counters["plain_faults_per_frame"] = plainFaults;
    }
}

void BM_Pipeline16CamerasCIFMJPEG(benchmark::State& state) {
    RunPipeline(state, TQZTestStreamFormat::OwnMJPEG, 16, 352, 288, {176, 144});
}
void BM_Pipeline4Cameras1080pH264(benchmark::State& state) {
    RunPipeline(state, TQZTestStreamFormat::H264, 4, 1920, 1080, {960, 540});
}

} // namespace

BENCHMARK(BM_Pipeline16CamerasCIFMJPEG)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Pipeline4Cameras1080pH264)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
