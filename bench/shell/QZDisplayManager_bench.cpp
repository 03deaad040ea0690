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
// the process's page faults per frame of the pipeline, the one-thread and the paced ceilings.
//
// Where the pipeline's CPU goes: ui_cpu_us_per_frame (the UI thread's part: its event loop woken for the
// hand-over, showing and letting go of the frames) and intake_cpu_us_per_frame (the feeder's: the intake, as
// a stream thread runs it, and waking the decoder threads). wakes_per_frame counts the times a thread of the
// process went to sleep (each followed by a wake-up) per frame, ui_wakes_per_frame and
// intake_wakes_per_frame those of the UI thread and the feeder, plain_paced_wakes_per_frame those of the
// paced ceiling. idle_wake_cpu_us is what one wake-up of an idle thread by another costs on this machine
// (both sides, measured in the same run at the pace of one decoder thread's frames), and
// wake_floor_cpu_us_per_frame the paced ceiling plus the pipeline's further wake-ups at that cost, with
// overhead_wake_floor_pct against it.
//
// Each figure is the least of QZ_BENCH_ROUNDS rounds (default 3) of the measures in turn (the pipeline's
// breakdown from its least run). QZ_BENCH_PASSES sets how often each camera's loop is fed (default 4),
// QZ_BENCH_THREADS the pool size (default: one thread per processor the process may use);
// QZ_BENCH_PIPELINE_ONLY measures the pipeline alone, without the ceilings (for profiling it).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/QZBenchFrames.h"
#include "bench/QZBenchTimes.h"
#include "foundation/QZLib.h"
#include "bench/shell/QZBenchDisplays.h"
#include "shell/display/QZDisplayManager.h"
#include "testserver/QZTestStreams.h"
#include "tests/shell/DisplayProgramDouble.h"

namespace {

// Page faults of the process so far (each a fresh page of memory the process touched).
int64_t ProcessPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return int64_t(usage.ru_minflt) + int64_t(usage.ru_majflt);
}

// Times a thread of the process (RUSAGE_SELF) or the calling thread (RUSAGE_THREAD) went to sleep: each is
// followed by a wake-up.
int64_t Sleeps(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return int64_t(usage.ru_nvcsw);
}

// CPU time (microseconds) of one thread waking another that sleeps on a condition, when the woken thread has
// been idle since its last wake-up, as a decoder thread is between the cameras' frames: a thread posts at
// every tick of the given period (sleeping between ticks) to one that waits. Both sides' part is in it, each
// read on its own thread's CPU clock: the poster's notice (timed around it, less what reading the clock twice
// costs) and all of the waiter's time (it does nothing but wake up and go back to sleep). Reading each side
// directly leaves the ticks' own timer wake-ups out without subtracting one noisy process total from another,
// which could come out at nothing.
double IdleWakeCpu(std::chrono::microseconds period, int ticks) {
    if (ticks < 2) return 0;
    // Two clock reads with nothing between, the least of many: what timing the notice adds to it.
    double clockPair = 1e30;
    for (int i = 0; i < 1000; ++i) {
        const double start = BenchThreadCpuSeconds();
        clockPair = std::min(clockPair, BenchThreadCpuSeconds() - start);
    }
    std::mutex lock;
    std::condition_variable posted;
    int pending = 0;
    double waiterCpu = 0;
    // The first tick only starts the waiter's clock, so that starting the thread is not counted.
    std::thread waiter([&] {
        double start = 0;
        for (int i = 0; i < ticks; ++i) {
            std::unique_lock guard(lock);
            posted.wait(guard, [&] { return pending > 0; });
            --pending;
            if (i == 0) start = BenchThreadCpuSeconds();
        }
        waiterCpu = BenchThreadCpuSeconds() - start;
    });
    double posterCpu = 0;
    const auto wallStart = std::chrono::steady_clock::now();
    for (int i = 0; i < ticks; ++i) {
        std::this_thread::sleep_until(wallStart + period * (i + 1));
        const double start = BenchThreadCpuSeconds();
        {
            std::lock_guard guard(lock);
            ++pending;
        }
        posted.notify_one();
        if (i > 0) posterCpu += std::max(0.0, BenchThreadCpuSeconds() - start - clockPair);
    }
    waiter.join();
    return (posterCpu + waiterCpu) / (ticks - 1) * 1e6;
}

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

TGUID CameraID(uint32_t n) {
    return TGUID{n, 0xBE4C, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// Counts what reaches the display, in order per camera.
class TCountingDisplay : public TQZBenchDisplay {
  public:
    void ShowImage(const TGUID&, const IQZVideoFramePtr&, bool) override {
        if (++Shown >= Expected && Loop) Loop->quit();
    }

    int64_t Shown = 0;
    int64_t Expected = 0;
    QEventLoop* Loop = nullptr;
};

// CPU per frame of decoding each camera's frames plainly, the cameras shared out over threads: each camera's
// frames one after the other (fps 0), or at the cameras' frame rate, each thread decoding its cameras' next
// frames at every tick as the feeder offers them to the pipeline.
struct TPlainDecode {
    double CpuPerFrame = 0; // microseconds
    int64_t Frames = 0;
    double FaultsPerFrame = 0;
    double SleepsPerFrame = 0;
};
TPlainDecode PlainDecode(const std::vector<TQZTestEncodedFrame>& encoded, int passes, int cameras,
                         int threads, int32_t scaleDown, int32_t pixelFormat, int fps = 0) {
    std::vector<std::vector<IQZVideoFramePtr>> frames;
    for (int c = 0; c < cameras; ++c)
        frames.push_back(MakeBenchFrames(encoded, passes));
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
    const double start = BenchCpuSeconds();
    const int64_t faultsStart = ProcessPageFaults();
    const int64_t sleepsStart = Sleeps(RUSAGE_SELF);
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(decodeShare, t);
    decodeShare(0);
    for (std::thread& worker : workers)
        worker.join();
    const double cpu = BenchCpuSeconds() - start;
    const double faults = double(ProcessPageFaults() - faultsStart);
    const double sleeps = double(Sleeps(RUSAGE_SELF) - sleepsStart);
    return {cpu / double(decoded.load()) * 1e6, decoded.load(), faults / double(decoded.load()),
            sleeps / double(decoded.load())};
}

// One pass of the frames through a manager's pipeline: CPU per frame (microseconds), frames a second, and
// the pool's size.
struct TPipelineRun {
    double CpuPerFrame = 0;
    double Fps = 0;
    int Threads = 0;
    double FaultsPerFrame = 0;
    double UiCpuPerFrame = 0;     // the UI thread's share of CpuPerFrame
    double FeederCpuPerFrame = 0; // the feeder's (the stream thread's part: the intake)
    double SleepsPerFrame = 0;    // every thread's
    double UiSleepsPerFrame = 0;
    double FeederSleepsPerFrame = 0;
};
TPipelineRun PipelineDecode(const std::vector<TQZTestEncodedFrame>& encoded, int passes, int cameras,
                            int threads, int fps, TQZPictureSize pane, int32_t pixelFormat) {
    auto display = std::make_shared<TCountingDisplay>();
    TQZDisplayManagerLinks links;
    links.MonitorCount = 1;
    links.PrimaryMonitor = 0;
    links.ProcessorCount = threads;
    links.Program = DisplayProgramDouble();
    links.PixelFormat = [pixelFormat] { return pixelFormat; };
    links.CreateDisplay = [&](int32_t, const TQZDisplayCallbacks&) { return display; };
    TQZDisplayManager manager(links);
    std::vector<std::vector<IQZVideoFramePtr>> frames;
    std::vector<IQZVideoStreamPtr> streams;
    for (int c = 0; c < cameras; ++c) {
        manager.AddCameraReference({}, CameraID(uint32_t(c + 1)), &pane, kQZCameraKindLive);
        streams.push_back(std::make_shared<TQZBenchStream>(CameraID(uint32_t(c + 1))));
        frames.push_back(MakeBenchFrames(encoded, passes));
    }
    display->Expected = int64_t(cameras) * int64_t(frames[0].size());
    QEventLoop loop;
    display->Loop = &loop;
    const double cpuStart = BenchCpuSeconds();
    const int64_t faultsStart = ProcessPageFaults();
    const int64_t sleepsStart = Sleeps(RUSAGE_SELF);
    const auto wallStart = std::chrono::steady_clock::now();
    double feederCpu = 0;
    int64_t feederSleeps = 0;
    std::thread feeder([&] {
        const double feederStart = BenchThreadCpuSeconds();
        const int64_t feederSleepsStart = Sleeps(RUSAGE_THREAD);
        // Round robin over the cameras, each at its frame rate (or as fast as the queues take them); a frame
        // the queues refuse is offered again shortly after.
        for (size_t i = 0; i < frames[0].size(); ++i) {
            if (fps > 0)
                std::this_thread::sleep_until(wallStart +
                                              std::chrono::microseconds(int64_t(i) * 1000000 / fps));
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
        feederCpu = BenchThreadCpuSeconds() - feederStart;
        feederSleeps = Sleeps(RUSAGE_THREAD) - feederSleepsStart;
    });
    // A pipeline that stops showing frames ends the pass instead of hanging it (Shown stays short).
    QTimer watchdog;
    int64_t lastShown = -1;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (display->Shown == lastShown) loop.quit();
        lastShown = display->Shown;
    });
    watchdog.start(5000);
    const double uiStart = BenchThreadCpuSeconds();
    const int64_t uiSleepsStart = Sleeps(RUSAGE_THREAD);
    loop.exec();
    const double uiCpu = BenchThreadCpuSeconds() - uiStart;
    const int64_t uiSleeps = Sleeps(RUSAGE_THREAD) - uiSleepsStart;
    feeder.join();
    if (display->Shown < display->Expected)
        std::fprintf(stderr, "only %lld of %lld frames shown\n", (long long)display->Shown,
                     (long long)display->Expected);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = BenchCpuSeconds() - cpuStart;
    const double faults = double(ProcessPageFaults() - faultsStart);
    const double sleeps = double(Sleeps(RUSAGE_SELF) - sleepsStart);
    const double shown = double(display->Shown);
    const TPipelineRun run{cpu / shown * 1e6,
                           shown / wall,
                           manager.GetDecoderThreadCount(),
                           faults / shown,
                           uiCpu / shown * 1e6,
                           feederCpu / shown * 1e6,
                           sleeps / shown,
                           double(uiSleeps) / shown,
                           double(feederSleeps) / shown};
    for (int c = 0; c < cameras; ++c)
        manager.ReleaseCameraReference(CameraID(uint32_t(c + 1)), kQZCameraKindLive, false);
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
    // Only the pipeline, without the ceilings (for profiling it).
    const bool pipelineOnly = std::getenv("QZ_BENCH_PIPELINE_ONLY") != nullptr;
    const auto encoded = TestStreamFrames(format, width, height);
    const int32_t scaleDown = GetScaleDownFromImageSizes(width, height, pane.Width, pane.Height, false);
    constexpr int32_t kPixelFormat = 2;

    for (auto _ : state) {
        // Rounds of the measures in turn; each keeps the run of least CPU per frame, the one least disturbed
        // by whatever else the machine runs.
        double plain = 1e30, parallel = 1e30, fps = 0, plainFaults = 1e30, wakeCpu = 1e30;
        TPlainDecode paced{1e30};
        TPipelineRun pipeline{1e30};
        for (int round = 0; round < rounds; ++round) {
            const TPipelineRun run =
                PipelineDecode(*encoded, passes, cameras, threads, cameraFps, pane, kPixelFormat);
            if (run.CpuPerFrame < pipeline.CpuPerFrame) pipeline = run;
            fps = std::max(fps, run.Fps);
            if (pipelineOnly) continue;
            // The ceilings: plain decode of the same frames at the same scale, on one thread and on as many
            // threads as the pipeline keeps busy (each a fixed share of the cameras, as the pool's entries).
            const TPlainDecode single = PlainDecode(*encoded, passes, cameras, 1, scaleDown, kPixelFormat);
            plain = std::min(plain, single.CpuPerFrame);
            plainFaults = std::min(plainFaults, single.FaultsPerFrame);
            const int busy = std::min(run.Threads, cameras);
            parallel = std::min(
                parallel, PlainDecode(*encoded, passes, cameras, busy, scaleDown, kPixelFormat).CpuPerFrame);
            if (cameraFps > 0) {
                const TPlainDecode atRate =
                    PlainDecode(*encoded, passes, cameras, busy, scaleDown, kPixelFormat, cameraFps);
                if (atRate.CpuPerFrame < paced.CpuPerFrame) paced = atRate;
                // A decoder thread's wake-up after the time between its cameras' frames; two seconds of them.
                const auto period =
                    std::chrono::microseconds(int64_t(1000000) * busy / (cameraFps * cameras));
                wakeCpu = std::min(wakeCpu, IdleWakeCpu(period, int(std::chrono::seconds(2) / period)));
            }
        }
        state.counters["fps"] = fps;
        state.counters["threads"] = pipeline.Threads;
        state.counters["cpu_us_per_frame"] = pipeline.CpuPerFrame;
        state.counters["ui_cpu_us_per_frame"] = pipeline.UiCpuPerFrame;
        state.counters["intake_cpu_us_per_frame"] = pipeline.FeederCpuPerFrame;
        state.counters["wakes_per_frame"] = pipeline.SleepsPerFrame;
        state.counters["ui_wakes_per_frame"] = pipeline.UiSleepsPerFrame;
        state.counters["intake_wakes_per_frame"] = pipeline.FeederSleepsPerFrame;
        state.counters["faults_per_frame"] = pipeline.FaultsPerFrame;
        if (pipelineOnly) continue;
        state.counters["plain_cpu_us_per_frame"] = plain;
        state.counters["plain_parallel_cpu_us_per_frame"] = parallel;
        state.counters["overhead_pct"] = (pipeline.CpuPerFrame / plain - 1) * 100;
        state.counters["overhead_same_threads_pct"] = (pipeline.CpuPerFrame / parallel - 1) * 100;
        state.counters["plain_faults_per_frame"] = plainFaults;
        if (cameraFps > 0) {
            state.counters["plain_paced_cpu_us_per_frame"] = paced.CpuPerFrame;
            state.counters["overhead_paced_pct"] = (pipeline.CpuPerFrame / paced.CpuPerFrame - 1) * 100;
            state.counters["plain_paced_faults_per_frame"] = paced.FaultsPerFrame;
            state.counters["plain_paced_wakes_per_frame"] = paced.SleepsPerFrame;
            state.counters["idle_wake_cpu_us"] = wakeCpu;
            // The paced decode with the pipeline's further wake-ups at what one costs here.
            const double floor =
                paced.CpuPerFrame + std::max(0.0, pipeline.SleepsPerFrame - paced.SleepsPerFrame) * wakeCpu;
            state.counters["wake_floor_cpu_us_per_frame"] = floor;
            state.counters["overhead_wake_floor_pct"] = (pipeline.CpuPerFrame / floor - 1) * 100;
        }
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
