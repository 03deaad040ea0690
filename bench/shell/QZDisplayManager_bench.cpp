// The display manager's frame pipeline: frames of several cameras go through the intake, the decoder pool
// (decoding at pane scale) and the ordered hand-over to a display on the UI thread, fed in-process as fast
// as the queues take them.
//
// Cases: 16 cameras of CIF own-format MJPEG (pane 176 x 144) and 4 cameras of 1080p H.264 (pane 960 x 540),
// both at scale-down 2. Counters: fps (frames a second through the pipeline), cpu_us_per_frame (the process's
// CPU time per frame, every thread), beside the ceiling plain_cpu_us_per_frame: the plain decode of the same
// frames at the same scale in the same run, one thread, nothing else. overhead_pct is what the pipeline adds
// per frame (goal: at most 10). QZ_BENCH_PASSES sets how often each camera's loop is fed (default 4), QZ_BENCH_THREADS the pool size
// (default: one thread per processor).
#include <benchmark/benchmark.h>

#include <time.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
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

void RunPipeline(benchmark::State& state, TQZTestStreamFormat format, int cameras, int width, int height,
                 TQZPictureSize pane) {
    InitializeQZLibException();
    const int passes = EnvInt("QZ_BENCH_PASSES", 4);
    // The pool size; 0 (the default): one thread per processor, as the program runs.
    const char* threadsText = std::getenv("QZ_BENCH_THREADS");
    const int threads = threadsText ? std::atoi(threadsText) : 0;
    const auto encoded = TestStreamFrames(format, width, height);
    const int32_t scaleDown = GetScaleDownFromImageSizes(width, height, pane.Width, pane.Height, false);
    constexpr int32_t kPixelFormat = 2;

    for (auto _ : state) {
        // The ceiling: plain decode of the same frames at the same scale, one thread.
        double plainCpu = 0;
        int64_t plainFrames = 0;
        for (int c = 0; c < cameras; ++c) {
            std::vector<IQZVideoFramePtr> frames = MakeBenchFrames(*encoded, passes);
            const double start = ProcessCpuSeconds();
            for (const IQZVideoFramePtr& frame : frames) benchmark::DoNotOptimize(frame->GetImage(scaleDown, kPixelFormat, true).get());
            plainCpu += ProcessCpuSeconds() - start;
            plainFrames += int64_t(frames.size());
        }

        // The pipeline.
        auto display = std::make_shared<TCountingDisplay>();
        TQZDisplayManagerLinks links;
        links.MonitorCount = 1;
        links.PrimaryMonitor = 0;
        links.ProcessorCount = threads;
        links.MonitoringAllowed = [] { return true; };
        links.PixelFormat = [] { return kPixelFormat; };
        links.CreateDisplay = [&](int32_t, const TQZDisplayCallbacks&) { return display; };
        TQZDisplayManager manager(links);
        std::vector<std::vector<IQZVideoFramePtr>> frames;
        std::vector<IQZVideoStreamPtr> streams;
        for (int c = 0; c < cameras; ++c) {
            manager.AddCameraReference({}, CameraID(uint32_t(c + 1)), &pane, kQZCameraKindLive);
            streams.push_back(std::make_shared<TStream>(CameraID(uint32_t(c + 1))));
            frames.push_back(MakeBenchFrames(*encoded, passes));
        }
        display->Expected = int64_t(cameras) * int64_t(frames[0].size());
        QEventLoop loop;
        display->Loop = &loop;
        const double cpuStart = ProcessCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        std::thread feeder([&] {
            // Round robin over the cameras; a frame the queues refuse is offered again shortly after.
            for (size_t i = 0; i < frames[0].size(); ++i)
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
        });
        loop.exec();
        feeder.join();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double cpu = ProcessCpuSeconds() - cpuStart;
        const double perFrame = cpu / double(display->Shown) * 1e6;
        const double plainPerFrame = plainCpu / double(plainFrames) * 1e6;
        state.counters["fps"] = double(display->Shown) / wall;
        state.counters["cpu_us_per_frame"] = perFrame;
        state.counters["plain_cpu_us_per_frame"] = plainPerFrame;
        state.counters["overhead_pct"] = (perFrame / plainPerFrame - 1) * 100;
        state.counters["threads"] = manager.GetDecoderThreadCount();
        for (int c = 0; c < cameras; ++c) manager.ReleaseCameraReference(CameraID(uint32_t(c + 1)), kQZCameraKindLive, false);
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
