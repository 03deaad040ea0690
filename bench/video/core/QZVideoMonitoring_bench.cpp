// The live video engine under a surveillance load: 64 cameras at 25 frames a second, three subscribers each,
// fed by fake camera sessions in real time. Its CPU time per delivered frame stands beside a bare hand-over
// of the same records measured in the same run (a bounded queue to one thread per camera calling three empty
// handlers). Counters: engine_us and handover_us (CPU microseconds per delivered frame), ratio
// (handover / engine, goal >= 0.5), dropped (goal 0), and the engine's resident memory when the measured run
// starts (after a warm-up), half-way and at its end (rss_start_MB, rss_mid_MB, rss_end_MB; flat over a
// long run). QZ_BENCH_SECONDS sets the run's length (default 5; 60 for the soak run). The "Stalled" case
// blocks one subscriber for the whole run: its camera's reader queue must stay within 201 records and memory
// within that bound.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <thread>

#include "bench/QZBenchTimes.h"
#include "foundation/QZDebugLog.h"
#include "video/core/QZVideoMonitoring.h"

namespace {

constexpr int kCameras = 64;
constexpr int kFps = 25;
constexpr int kSubscribers = 3;
constexpr int kFeeders = 4;

double ResidentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

int RunSeconds() {
    const char* text = std::getenv("QZ_BENCH_SECONDS");
    return text ? std::max(1, std::atoi(text)) : 5;
}

IQZMemPtr Payload(int32_t number) {
    std::vector<uint8_t> bytes(16 + 8000, 0x55); // a small foreign frame behind the custom header
    std::memcpy(bytes.data(), "FRM\x01\x02\x80\x00\x00\x80\x02\xE0\x01", 12);
    std::memcpy(bytes.data() + 16, &number, 4);
    IQZMemPtr mem = CreateQZMemSized(static_cast<int32_t>(bytes.size()));
    std::memcpy(mem->GetMemory(), bytes.data(), bytes.size());
    return mem;
}

std::vector<TGUID> CameraIDs() {
    std::vector<TGUID> ids;
    for (int i = 0; i < kCameras; ++i)
        ids.push_back(CreateNewGUID());
    return ids;
}

const TGUID kSite = CreateNewGUID();

IQZDataPtr Record(const TGUID& camera, int32_t number, const IQZMemPtr& frame) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("SiteID", kSite);
    record->SetGUID("CameraID", camera);
    record->SetString("FrameType", "Image");
    record->SetUTCTime("ImageTime", GetUTCNow());
    record->SetBoolean("KeyFrame", number % kFps == 0);
    record->SetBoolean("ReferenceFrame", true);
    record->SetRawData("Frame", frame);
    return record;
}

// Calls feed(camera index, frame number) for every camera at 25 frames a second for the run's length, on a
// few feeder threads, as the stream connections would.
void FeedInRealTime(int seconds, const std::function<void(int, int32_t)>& feed) {
    std::vector<std::thread> feeders;
    for (int f = 0; f < kFeeders; ++f)
        feeders.emplace_back([&, f] {
            const auto start = std::chrono::steady_clock::now();
            for (int32_t n = 0; n < seconds * kFps; ++n) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(n * 1000 / kFps));
                for (int c = f; c < kCameras; c += kFeeders)
                    feed(c, n);
            }
        });
    for (auto& feeder : feeders)
        feeder.join();
}

class TBenchSession : public TCameraSession {
  public:
    using TCameraSession::TCameraSession;
    void StopVideo() override {}
    void StartVideo() override {}
};

class TBenchEngine : public TQZVideoMonitoring {
  public:
    TBenchEngine() : TQZVideoMonitoring(vflLossOfCamera) {}
    ~TBenchEngine() override { Stop(); }

  protected:
    TCameraSessionPtr CreateCameraSession(const TCameraSubItemPtr& variant) override {
        return std::make_shared<TBenchSession>(*this, variant);
    }
};

struct TResult {
    double cpuUsPerFrame = 0;
    int64_t delivered = 0;
    int64_t expected = 0;
    int32_t largestQueue = 0;
    double rssWarmMB = 0; // after the warm-up, when the measured run starts
    double rssMidMB = 0;  // half-way
    double rssEndMB = 0;  // when the measured run ends
};

TResult RunEngine(int seconds, bool stallOne) {
    auto engine = std::make_shared<TBenchEngine>();
    engine->Start();
    const std::vector<TGUID> cameras = CameraIDs();
    std::atomic<int64_t> delivered{0};
    std::atomic<bool> release{false};
    for (int c = 0; c < kCameras; ++c)
        for (int s = 0; s < kSubscribers; ++s) {
            const bool stall = stallOne && c == 0 && s == 0;
            engine->SubscribeStream(
                kSite, cameras[c], 0.5, 640, 480,
                [&, stall](const IQZVideoStreamPtr&, const IQZVideoFramePtr&, bool) {
                    ++delivered;
                    while (stall && !release)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                },
                0, 255, false);
        }
    engine->WaitIdle();
    std::vector<TGUID> streams;
    for (const TGUID& camera : cameras)
        streams.push_back(engine->FindCamera(camera)->Variant(0)->GetStreamID());
    std::vector<IQZMemPtr> frames;
    for (int n = 0; n < kFps; ++n)
        frames.push_back(Payload(n));

    // Warm-up outside the measurement: the readers are made on each camera's first record.
    for (int c = 0; c < kCameras; ++c)
        engine->OnStreamData({streams[c], "Video", Record(cameras[c], 0, frames[0]), 8016, GetTickCount()});
    if (!stallOne) engine->WaitIdle();
    delivered = 0;

    std::atomic<int32_t> largestQueue{0};
    const double rssWarm = ResidentMB();
    std::atomic<double> rssMid{0};
    const double cpuStart = BenchCpuSeconds();
    FeedInRealTime(seconds, [&](int c, int32_t n) {
        IQZDataPtr record = Record(cameras[c], n, frames[n % kFps]);
        engine->OnStreamData({streams[c], "Video", record, 8016, GetTickCount()});
        if (c == 0 && n == seconds * kFps / 2) rssMid = ResidentMB();
        if (c == 0) {
            const int32_t queued = engine->FindCamera(cameras[0])->Variant(0)->GetReaderQueueCount();
            if (queued > largestQueue) largestQueue = queued;
        }
    });
    if (!stallOne) engine->WaitIdle();
    const double cpu = BenchCpuSeconds() - cpuStart;
    const double rssEnd = ResidentMB();
    release = true;
    engine->WaitIdle();
    TResult result;
    result.delivered = delivered;
    result.expected = int64_t{seconds} * kFps * kCameras * kSubscribers;
    result.cpuUsPerFrame = cpu * 1e6 / std::max<int64_t>(1, result.delivered);
    result.largestQueue = largestQueue;
    result.rssWarmMB = rssWarm;
    result.rssMidMB = rssMid;
    result.rssEndMB = rssEnd;
    return result;
}

// The ceiling: the same records handed to one thread per camera through a bounded queue, three empty
// handlers.
TResult RunHandOver(int seconds) {
    struct TQueue {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<IQZDataPtr> records;
        bool done = false;
    };
    std::vector<std::unique_ptr<TQueue>> queues;
    std::vector<std::thread> threads;
    std::atomic<int64_t> delivered{0};
    std::vector<std::function<void(const IQZDataPtr&)>> handlers(kSubscribers, [&](const IQZDataPtr& record) {
        benchmark::DoNotOptimize(record.get());
        ++delivered;
    });
    for (int c = 0; c < kCameras; ++c) {
        queues.push_back(std::make_unique<TQueue>());
        threads.emplace_back([&, q = queues.back().get()] {
            for (;;) {
                std::unique_lock guard(q->lock);
                q->ready.wait(guard, [q] { return q->done || !q->records.empty(); });
                if (q->records.empty()) return;
                IQZDataPtr record = std::move(q->records.front());
                q->records.pop_front();
                guard.unlock();
                for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
                    (*it)(record);
            }
        });
    }
    const std::vector<TGUID> cameras = CameraIDs();
    std::vector<IQZMemPtr> frames;
    for (int n = 0; n < kFps; ++n)
        frames.push_back(Payload(n));
    const double cpuStart = BenchCpuSeconds();
    FeedInRealTime(seconds, [&](int c, int32_t n) {
        IQZDataPtr record = Record(cameras[c], n, frames[n % kFps]);
        TQueue& q = *queues[c];
        std::lock_guard guard(q.lock);
        if (q.records.size() <= 200) q.records.push_back(std::move(record));
        q.ready.notify_one();
    });
    for (auto& q : queues) {
        std::lock_guard guard(q->lock);
        q->done = true;
        q->ready.notify_one();
    }
    for (auto& thread : threads)
        thread.join();
    const double cpu = BenchCpuSeconds() - cpuStart;
    TResult result;
    result.delivered = delivered;
    result.expected = int64_t{seconds} * kFps * kCameras * kSubscribers;
    result.cpuUsPerFrame = cpu * 1e6 / std::max<int64_t>(1, result.delivered);
    return result;
}

void BM_LiveEngineBesideHandOver(benchmark::State& state) {
    const int seconds = RunSeconds();
    for (auto _ : state) {
        const TResult engine = RunEngine(seconds, false);
        const TResult handOver = RunHandOver(seconds);
        state.counters["engine_us"] = engine.cpuUsPerFrame;
        state.counters["handover_us"] = handOver.cpuUsPerFrame;
        state.counters["ratio"] = handOver.cpuUsPerFrame / engine.cpuUsPerFrame;
        state.counters["dropped"] = static_cast<double>(engine.expected - engine.delivered);
        state.counters["rss_start_MB"] = engine.rssWarmMB;
        state.counters["rss_mid_MB"] = engine.rssMidMB;
        state.counters["rss_end_MB"] = engine.rssEndMB;
    }
}

void BM_LiveEngineWithOneHandlerStalled(benchmark::State& state) {
    const int seconds = RunSeconds();
    for (auto _ : state) {
        const TResult engine = RunEngine(seconds, true);
        state.counters["largest_queue"] = engine.largestQueue;
        state.counters["rss_start_MB"] = engine.rssWarmMB;
        state.counters["rss_mid_MB"] = engine.rssMidMB;
        state.counters["rss_end_MB"] = engine.rssEndMB;
    }
}

BENCHMARK(BM_LiveEngineBesideHandOver)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LiveEngineWithOneHandlerStalled)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
