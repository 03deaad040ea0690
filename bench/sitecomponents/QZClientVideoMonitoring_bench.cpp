// Live video end to end against its ceiling: a test server on 127.0.0.1 streams 640 x 480 own-format MJPEG at
// 25 frames a second per camera through "Stream" sessions into the client engine; each subscriber decodes
// every frame it gets once, as a pane's decoder would. The latency of a frame is the time from the server's
// send to the decoded image. The cameras' phases are spread evenly over the 40 ms, as the ceiling's are (the
// test server's cameras otherwise send from the moment they start, and started together they send in
// bursts that no decoder keeps up with: the arrivals, not the client, then make the tail).
//
// The ceiling, measured in the same run (before and after the client; the better turn counts): the same
// frames at the same rate (each camera's frames 40 ms apart, the cameras' phases spread evenly over the
// 40 ms) decoded by a plain pool of as many threads as the client has cores, each with a support-library
// decoder of its own configured as the client configures its own (no protocol, no hand-over); its latency
// runs from the time the pacer queued a frame (as the server's send time, the time the frame actually left)
// to its decoded image. decode_median_ms is the pool's decode alone.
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
// server_cpu_us_per_frame (the test server's), ceiling_cpu_us_per_frame (the pool's) and cpu_over_ceiling;
// beside them decoder_reused_cpu_us and decoder_per_frame_cpu_us, a support-library decode on one thread with
// one decoder for every frame and with a decoder made for each (as the client makes one for each key frame).
// QZ_BENCH_SECONDS sets the measured span of each (default 20); QZ_BENCH_DUMP=1 writes every
// measured client frame to stderr (camera, send time from the start in ms, latency ms, the time the server
// had it due from the start in ms).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZLib.h"
#include "supportlib/codec.h"
#include "supportlib/frameformat.h"
#include "tests/sitecomponents/TestVideoSites.h"
#include "video/core/QZImage.h"
#include "video/core/QZVideoDecoder.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kFps = 25;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPixelFormat = 2; // the panes' 32-bit B, G, R

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

// The client's processors and the server's, taken from those the process may use.
struct TCoreSplit {
    cpu_set_t Client;
    cpu_set_t Server;
    int ClientCount = 0;
    int ServerCount = 0;
};

TCoreSplit SplitCores(int clientCores) {
    TCoreSplit split;
    CPU_ZERO(&split.Client);
    CPU_ZERO(&split.Server);
    cpu_set_t available;
    CPU_ZERO(&available);
    sched_getaffinity(0, sizeof available, &available);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &available)) continue;
        if (split.ClientCount < clientCores) {
            CPU_SET(cpu, &split.Client);
            ++split.ClientCount;
        } else {
            CPU_SET(cpu, &split.Server);
            ++split.ServerCount;
        }
    }
    if (split.ServerCount == 0) split.Server = split.Client;
    return split;
}

// Threads inherit the mask of the thread that makes them: what this thread makes after the call runs there.
void PinThisThread(const cpu_set_t& cores) {
    pthread_setaffinity_np(pthread_self(), sizeof cores, &cores);
}

// The CPU seconds so far of this process's threads that run on exactly these processors (threads that ended
// are not counted).
double CpuSecondsOfThreadsOn(const cpu_set_t& cores) {
    double seconds = 0;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = pid_t(std::atoi(entry.path().filename().c_str()));
        cpu_set_t mask;
        CPU_ZERO(&mask);
        if (sched_getaffinity(tid, sizeof mask, &mask) != 0 || !CPU_EQUAL(&mask, &cores)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The fields after the thread's name (which may hold spaces) in parentheses: utime and stime are the
        // 12th and 13th.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i)
            if (i >= 12) ticks += std::atof(field.c_str());
        seconds += ticks / tick;
    }
    return seconds;
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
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

struct TLatencies {
    std::vector<double> Ms;
    std::vector<double> DecodeMs; // the ceiling's decodes alone
    int64_t Expected = 0;
    int64_t Received = 0;
    int64_t Late = 0;
    // CPU microseconds per frame: the client's threads (or the pool's), and the server's threads.
    double CpuPerFrame = 0;
    double ServerCpuPerFrame = 0;
};

// ---- The client ----

// One decoded frame as a subscriber saw it.
struct TArrival {
    TUTCTime ImageTime;
    TClock::time_point Decoded;
};

struct TCameraLog {
    std::mutex Lock;
    std::vector<TArrival> Arrivals;
    int Late = 0;
};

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
    std::vector<std::unique_ptr<TCameraLog>> logs;
    std::vector<IQZVideoStreamPtr> streams;
    std::atomic<bool> measuring{false};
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
        logs.push_back(std::make_unique<TCameraLog>());
        TCameraLog* log = logs.back().get();
        streams.push_back(engine->SubscribeStream(
            camera.SiteID, camera.CameraID, 0.5, kWidth, kHeight,
            [log, &measuring](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame, bool late) {
                if (frame->GetFrameType() != vftImage) return;
                benchmark::DoNotOptimize(frame->GetImage(1, kPixelFormat, true).get());
                const auto decoded = TClock::now();
                if (!measuring) return;
                std::lock_guard guard(log->Lock);
                log->Arrivals.push_back({frame->GetImageTime(), decoded});
                if (late) ++log->Late;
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
    for (int c = 0; c < cameras; ++c) {
        TCameraLog& log = *logs[size_t(c)];
        std::lock_guard guard(log.Lock);
        result.Late += log.Late;
        for (const TQZTestSentFrame& frame : sent[size_t(c)]) {
            if (frame.SendTime < startedAt || frame.SendTime >= endedAt) continue;
            ++result.Expected;
            auto it = std::find_if(log.Arrivals.begin(), log.Arrivals.end(),
                                   [&frame](const TArrival& a) { return a.ImageTime == frame.ImageTime; });
            if (it == log.Arrivals.end()) continue;
            ++result.Received;
            result.Ms.push_back(Ms(it->Decoded - frame.SendTime));
            if (std::getenv("QZ_BENCH_DUMP"))
                std::fprintf(stderr, "%d %.1f %.2f %.1f\n", c, Ms(frame.SendTime - startedAt),
                             result.Ms.back(), Ms(frame.Due - startedAt));
        }
    }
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

// ---- The ceiling: a plain pool of decoders ----

struct TDue {
    TClock::time_point Due; // when the pacer queued it
    int Frame;
    bool Measured;
};

// A support-library decoder of the own MJPEG format at full size, configured as the client configures its
// own.
class TPlainDecoder {
  public:
    explicit TPlainDecoder(int32_t videoFormat) : m_decoder(kcr::D_DECODER_Create(videoFormat)) {
        IQZDataPtr options = CreateQZData();
        options->SetInteger("ScaleDown", 1);
        options->SetInteger("PixelFormat", kPixelFormat);
        options->SetBoolean("SwapRGB", true);
        IQZMemPtr block = options->SaveToMem();
        kcr::D_DECODER_Config(m_decoder, block->GetCQZMem());
    }
    ~TPlainDecoder() { kcr::D_DECODER_Destroy(m_decoder); }
    TPlainDecoder(const TPlainDecoder&) = delete;
    TPlainDecoder& operator=(const TPlainDecoder&) = delete;
    void Decode(const IQZMemPtr& payload) {
        IQZImagePtr image = CreateQZImage();
        kcr::D_DECODER_Process(m_decoder, image->GetHandle(), payload->GetPtr(), payload->GetSize());
        benchmark::DoNotOptimize(image.get());
    }

  private:
    kcr::CVideoDecoderBase* m_decoder;
};

TLatencies RunCeiling(int cameras, int seconds, const TCoreSplit& split) {
    const auto encoded = TestStreamFrames(TQZTestStreamFormat::OwnMJPEG, kWidth, kHeight);
    // The loop's own-format frames go to the library as they are, as the client hands them over.
    std::vector<IQZMemPtr> payloads;
    int32_t videoFormat = -1;
    for (const TQZTestEncodedFrame& frame : *encoded) {
        payloads.push_back(frame.Frame);
        videoFormat = kcr::D_GetVideoFormat(frame.Frame->GetCQZMem());
    }

    std::mutex lock;
    std::condition_variable ready;
    std::deque<TDue> queue;
    bool done = false;
    std::mutex resultLock;
    TLatencies result;
    double poolCpu = 0;
    int64_t poolFrames = 0;
    const auto worker = [&] {
        PinThisThread(split.Client);
        TPlainDecoder decoder(videoFormat);
        const double cpuStart = ThreadCpuSeconds();
        int64_t frames = 0;
        std::vector<double> latencies, decodes;
        for (;;) {
            TDue due;
            {
                std::unique_lock guard(lock);
                ready.wait(guard, [&] { return done || !queue.empty(); });
                if (queue.empty()) break;
                due = queue.front();
                queue.pop_front();
            }
            ++frames;
            const auto decodeStart = TClock::now();
            decoder.Decode(payloads[size_t(due.Frame) % payloads.size()]);
            const auto decoded = TClock::now();
            if (due.Measured) {
                latencies.push_back(Ms(decoded - due.Due));
                decodes.push_back(Ms(decoded - decodeStart));
            }
        }
        std::lock_guard guard(resultLock);
        result.Ms.insert(result.Ms.end(), latencies.begin(), latencies.end());
        result.DecodeMs.insert(result.DecodeMs.end(), decodes.begin(), decodes.end());
        result.Received += int64_t(latencies.size());
        poolCpu += ThreadCpuSeconds() - cpuStart;
        poolFrames += frames;
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < split.ClientCount; ++t)
        pool.emplace_back(worker);

    // The pacer: one second of warm-up, then the measured span; each camera's frames 40 ms apart.
    PinThisThread(split.Server);
    const auto frameGap = std::chrono::microseconds(1000000 / kFps);
    const int warmTicks = kFps;
    const int ticks = warmTicks + seconds * kFps;
    const auto start = TClock::now() + std::chrono::milliseconds(10);
    for (int tick = 0; tick < ticks; ++tick)
        for (int c = 0; c < cameras; ++c) {
            std::this_thread::sleep_until(start + tick * frameGap + frameGap * c / cameras);
            // As the server's send time, the time the frame actually left: a pacer held up by a busy
            // machine does not count against the pool.
            const TDue due{TClock::now(), tick + c, tick >= warmTicks};
            {
                std::lock_guard guard(lock);
                queue.push_back(due);
            }
            ready.notify_one();
            if (due.Measured) ++result.Expected;
        }
    // As the client's, the last frames get a short grace, then what is left counts as dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    {
        std::lock_guard guard(lock);
        queue.clear();
        done = true;
    }
    ready.notify_all();
    for (std::thread& thread : pool)
        thread.join();
    if (poolFrames > 0) result.CpuPerFrame = poolCpu / double(poolFrames) * 1e6;
    PinThisThread(split.Client);
    return result;
}

// CPU microseconds per frame of decoding the loop's frames on this thread with one decoder for all, and with
// a decoder made for each frame (as the client makes one for every key frame, and every frame of an MJPEG
// stream is one).
std::pair<double, double> DecoderReuseCost(int frames) {
    const auto encoded = TestStreamFrames(TQZTestStreamFormat::OwnMJPEG, kWidth, kHeight);
    const int32_t videoFormat = kcr::D_GetVideoFormat(encoded->front().Frame->GetCQZMem());
    const auto payload = [&](int i) { return (*encoded)[size_t(i) % encoded->size()].Frame; };
    TPlainDecoder shared(videoFormat);
    double start = ThreadCpuSeconds();
    for (int i = 0; i < frames; ++i)
        shared.Decode(payload(i));
    const double reused = (ThreadCpuSeconds() - start) / frames * 1e6;
    start = ThreadCpuSeconds();
    for (int i = 0; i < frames; ++i)
        TPlainDecoder(videoFormat).Decode(payload(i));
    const double fresh = (ThreadCpuSeconds() - start) / frames * 1e6;
    return {reused, fresh};
}

void BM_LiveVideoAgainstPlainDecodePool(benchmark::State& state) {
    InitializeQZLibException();
    // Taken once, from the mask the process started with: the runs pin this thread as they go.
    static const TCoreSplit split = SplitCores(EnvInt("QZ_BENCH_CORES", 4));
    const int cameras = int(state.range(0));
    const int seconds = EnvInt("QZ_BENCH_SECONDS", 20);
    for (auto _ : state) {
        // The ceiling runs before and after the client, and the better of its two turns counts: the load of
        // a shared machine changes over a run.
        TLatencies ceiling = RunCeiling(cameras, seconds, split);
        const TLatencies client = RunClient(cameras, seconds, split);
        TLatencies after = RunCeiling(cameras, seconds, split);
        if (Percentile(after.Ms, 0.5) < Percentile(ceiling.Ms, 0.5)) ceiling = std::move(after);
        const double median = Percentile(client.Ms, 0.5);
        const double p99 = Percentile(client.Ms, 0.99);
        const double ceilingMedian = Percentile(ceiling.Ms, 0.5);
        const double ceilingP99 = Percentile(ceiling.Ms, 0.99);
        state.counters["cameras"] = cameras;
        state.counters["client_cores"] = split.ClientCount;
        state.counters["server_cores"] = split.ServerCount;
        state.counters["median_ms"] = median;
        state.counters["p99_ms"] = p99;
        state.counters["ceiling_median_ms"] = ceilingMedian;
        state.counters["ceiling_p99_ms"] = ceilingP99;
        state.counters["decode_median_ms"] = Percentile(ceiling.DecodeMs, 0.5);
        state.counters["cpu_us_per_frame"] = client.CpuPerFrame;
        state.counters["server_cpu_us_per_frame"] = client.ServerCpuPerFrame;
        state.counters["ceiling_cpu_us_per_frame"] = ceiling.CpuPerFrame;
        const auto [reused, fresh] = DecoderReuseCost(500);
        state.counters["decoder_reused_cpu_us"] = reused;
        state.counters["decoder_per_frame_cpu_us"] = fresh;
        state.counters["cpu_over_ceiling"] =
            ceiling.CpuPerFrame > 0 ? client.CpuPerFrame / ceiling.CpuPerFrame : 0;
        state.counters["median_over_ceiling_ms"] = median - ceilingMedian;
        state.counters["p99_ratio"] = ceilingP99 > 0 ? p99 / ceilingP99 : 0;
        state.counters["dropped"] = double(client.Expected - client.Received);
        state.counters["late"] = double(client.Late);
        state.counters["ceiling_dropped"] = double(ceiling.Expected - ceiling.Received);
    }
}

void CameraCounts(benchmark::internal::Benchmark* bench) {
    if (const char* text = std::getenv("QZ_BENCH_CAMERAS")) {
        bench->Arg(std::max(1, std::atoi(text)));
        return;
    }
    bench->Arg(64)->Arg(128)->Arg(256);
}

BENCHMARK(BM_LiveVideoAgainstPlainDecodePool)
    ->Apply(CameraCounts)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
