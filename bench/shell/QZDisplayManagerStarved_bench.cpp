// The live pipeline with a starved UI thread: 16 cameras of CIF own-format MJPEG (pane 176 x 144) are fed at
// 25 frames a second through the display manager's intake, decoder pool and hand-over to a display on the UI
// thread, for QZ_BENCH_SECONDS (default 20), twice in the same process: first with the UI thread served
// whenever it is ready (the comparison), then with a task on it that blocks it for three quarters of every
// 250 ms (the UI thread gets a quarter of its time, as on a machine loaded far beyond its cores).
//
// Counters of each run: peak_rss_mb (the process's resident memory at its highest, sampled every 20 ms),
// growth_mb (that peak over what the process held when the run began), shown and dropped (pictures handed to
// the display and pictures dropped on the way, the display manager's own counts), finished_peak and
// finished_peak_mb (the hand-over list at its longest). growth_ratio is the starved run's growth over the
// unstarved one's: a bounded hand-over keeps it near 1 whatever the starvation.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "foundation/QZLib.h"
#include "bench/shell/QZBenchDisplays.h"
#include "shell/display/QZDisplayManager.h"
#include "testserver/QZTestStreams.h"
#include "tests/shell/DisplayProgramDouble.h"
#include "tests/support/QZPeakSampler.h"

namespace {

TGUID CameraID(uint32_t n) {
    return TGUID{n, 0xBE4D, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// A display that takes each picture as a pane would: it keeps the latest per camera.
class TKeepingDisplay : public TQZBenchDisplay {
  public:
    void ShowImage(const TGUID& cameraID, const IQZVideoFramePtr& frame, bool) override {
        ++Shown;
        Latest[cameraID.D1 % Latest.size()] = frame;
    }

    int64_t Shown = 0;
    std::vector<IQZVideoFramePtr> Latest = std::vector<IQZVideoFramePtr>(17);
};

struct TRun {
    double PeakMB = 0;
    double GrowthMB = 0;
    uint64_t Shown = 0;
    uint64_t Dropped = 0;
    int32_t FinishedPeak = 0;
    double FinishedPeakMB = 0;
};

TRun RunPipeline(const std::vector<TQZTestEncodedFrame>& encoded, int cameras, int seconds, bool starved) {
    constexpr int kFps = 25;
    auto display = std::make_shared<TKeepingDisplay>();
    TQZDisplayManagerLinks links;
    links.MonitorCount = 1;
    links.PrimaryMonitor = 0;
    links.ProcessorCount = int32_t(std::max(1u, std::thread::hardware_concurrency()));
    links.Program = DisplayProgramDouble();
    links.PixelFormat = [] { return 2; };
    links.CreateDisplay = [&](int32_t, const TQZDisplayCallbacks&) { return display; };
    TQZDisplayManager manager(links);
    const TQZPictureSize pane{176, 144};
    std::vector<IQZVideoStreamPtr> streams;
    for (int c = 0; c < cameras; ++c) {
        manager.AddCameraReference({}, CameraID(uint32_t(c + 1)), &pane, kQZCameraKindLive);
        streams.push_back(std::make_shared<TQZBenchStream>(CameraID(uint32_t(c + 1))));
    }
    const int64_t before = qztest::ResidentBytes();
    // Resident memory and the hand-over list (pictures, bytes) at their highest.
    qztest::PeakSampler peaks(std::chrono::milliseconds(20),
                              {{&qztest::ResidentBytes, before},
                               {[&] { return int64_t(manager.GetFinishedImageCount()); }},
                               {[&] { return manager.GetFinishedImageBytes(); }}});
    const int ticks = seconds * kFps;
    const auto start = std::chrono::steady_clock::now();
    std::thread feeder([&] {
        for (int i = 0; i < ticks; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1000000 / kFps));
            const TQZTestEncodedFrame& e = encoded[size_t(i) % encoded.size()];
            for (int c = 0; c < cameras; ++c) {
                IQZVideoFramePtr frame = CreateVideoFrame();
                frame->Assign(true, true, false, e.Frame, nullptr, nullptr);
                manager.LiveFrameReceived(streams[size_t(c)], frame);
            }
        }
    });
    QTimer starver;
    QObject::connect(&starver, &QTimer::timeout,
                     [] { std::this_thread::sleep_for(std::chrono::microseconds(187500)); });
    if (starved) starver.start(62);
    const auto end = start + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    starver.stop();
    feeder.join();
    // What is still on its way is handed over (or dropped) before the counts are read.
    for (int i = 0; i < 200 && (manager.GetOrderListCount() > 0 || manager.GetFinishedImageCount() > 0); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    peaks.Stop();
    TRun run;
    run.PeakMB = double(peaks.Peak(0)) / 1048576.0;
    run.GrowthMB = double(peaks.Peak(0) - before) / 1048576.0;
    run.Shown = manager.GetShownImageCount();
    run.Dropped = manager.GetDroppedImageCount();
    run.FinishedPeak = int32_t(peaks.Peak(1));
    run.FinishedPeakMB = double(peaks.Peak(2)) / 1048576.0;
    for (int c = 0; c < cameras; ++c)
        manager.ReleaseCameraReference(CameraID(uint32_t(c + 1)), kQZCameraKindLive, false);
    return run;
}

void Report(benchmark::State& state, const char* prefix, const TRun& run) {
    const std::string p(prefix);
    state.counters[p + "peak_rss_mb"] = run.PeakMB;
    state.counters[p + "growth_mb"] = run.GrowthMB;
    state.counters[p + "shown"] = double(run.Shown);
    state.counters[p + "dropped"] = double(run.Dropped);
    state.counters[p + "finished_peak"] = run.FinishedPeak;
    state.counters[p + "finished_peak_mb"] = run.FinishedPeakMB;
}

void BM_StarvedUIThread16Cameras(benchmark::State& state) {
    InitializeQZLibException();
    const char* secondsText = std::getenv("QZ_BENCH_SECONDS");
    const int seconds = secondsText ? std::max(2, std::atoi(secondsText)) : 20;
    const auto encoded = TestStreamFrames(TQZTestStreamFormat::OwnMJPEG, 352, 288);
    for (auto _ : state) {
        const TRun served = RunPipeline(*encoded, 16, seconds, false);
        const TRun starved = RunPipeline(*encoded, 16, seconds, true);
        Report(state, "served_", served);
        Report(state, "starved_", starved);
        state.counters["growth_ratio"] = served.GrowthMB > 1 ? starved.GrowthMB / served.GrowthMB : 0;
    }
}
BENCHMARK(BM_StarvedUIThread16Cameras)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
