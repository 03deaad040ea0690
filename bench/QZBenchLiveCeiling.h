#pragma once
// What the live-latency benchmarks share: the split of the processors between the client and the test
// server, the CPU of the threads on a set of processors, the ceiling (what a plain client does with the same
// 640 x 480 own-format MJPEG frames at the same rate and phases: a plain TCP connection a camera, read by a
// thread of its own, and a pool of as many threads as the client has processors decoding them; no protocol),
// the matching of the server's sent frames to the client's arrivals, and the counters every such benchmark
// reports against that ceiling.
//
// The ceiling: each camera's frames 40 ms apart, the cameras' phases spread evenly over the 40 ms, sent by a
// pacer on the server's processors over a loopback TCP connection a camera (a small header and the frame's
// bytes in one write). On the client's processors a reader thread a camera receives each record with blocking
// receives into fresh memory and queues it to one queue that a pool of ClientCount threads serves in order,
// each thread with a support-library decoder of its own configured as the client configures its own. Its
// latency runs from the time the pacer sent a frame (as the server's send time, the time the frame actually
// left) to its decoded image; its CPU a frame counts the readers' and the pool's threads.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/UTCTime.h"
#include "supportlib/codec.h"
#include "supportlib/frameformat.h"
#include "testserver/QZTestStreams.h"
#include "video/core/QZImage.h"

namespace qzlive {

using TClock = std::chrono::steady_clock;

constexpr int kFps = 25;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPixelFormat = 2; // the panes' 32-bit B, G, R

inline int EnvInt(const char* name, int fallback) {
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

inline TCoreSplit SplitCores(int clientCores) {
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

// The split of the processors the process started with (QZ_BENCH_CORES for the client, default 4), taken
// once: the runs pin the calling thread as they go.
inline const TCoreSplit& BenchCoreSplit() {
    static const TCoreSplit split = SplitCores(EnvInt("QZ_BENCH_CORES", 4));
    return split;
}

// Threads inherit the mask of the thread that makes them: what this thread makes after the call runs there.
inline void PinThisThread(const cpu_set_t& cores) {
    pthread_setaffinity_np(pthread_self(), sizeof cores, &cores);
}

// The CPU seconds so far of this process's threads that run on exactly these processors (threads that ended
// are not counted).
inline double CpuSecondsOfThreadsOn(const cpu_set_t& cores) {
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

inline double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

inline double Ms(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

inline double Percentile(std::vector<double> values, double p) {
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

// One frame as the client's end point saw it: its image time and when it got there.
struct TArrival {
    TUTCTime ImageTime;
    TClock::time_point At;
};

// A camera's arrivals, written on the client's threads.
struct TArrivalLog {
    std::mutex Lock;
    std::vector<TArrival> Arrivals;
    void Add(TUTCTime imageTime, TClock::time_point at) {
        std::lock_guard guard(Lock);
        Arrivals.push_back({imageTime, at});
    }
};

// The latencies of the frames the server sent in [startedAt, endedAt), each matched by its image time to its
// camera's arrival; a frame without one counts as expected, not received. dumpName, when set and
// QZ_BENCH_DUMP is, writes each matched frame to stderr (name, camera, send time from the start in ms,
// latency ms, the time the server had it due from the start in ms).
inline void MatchArrivals(const std::vector<std::vector<TQZTestSentFrame>>& sent,
                          std::vector<std::unique_ptr<TArrivalLog>>& logs, TClock::time_point startedAt,
                          TClock::time_point endedAt, TLatencies& result, const char* dumpName = nullptr) {
    const bool dump = dumpName && std::getenv("QZ_BENCH_DUMP");
    for (size_t c = 0; c < sent.size(); ++c) {
        TArrivalLog& log = *logs[c];
        std::lock_guard guard(log.Lock);
        for (const TQZTestSentFrame& frame : sent[c]) {
            if (frame.SendTime < startedAt || frame.SendTime >= endedAt) continue;
            ++result.Expected;
            const auto it =
                std::find_if(log.Arrivals.begin(), log.Arrivals.end(),
                             [&frame](const TArrival& a) { return a.ImageTime == frame.ImageTime; });
            if (it == log.Arrivals.end()) continue;
            ++result.Received;
            result.Ms.push_back(Ms(it->At - frame.SendTime));
            if (dump)
                std::fprintf(stderr, "%s %zu %.1f %.2f %.1f\n", dumpName, c, Ms(frame.SendTime - startedAt),
                             result.Ms.back(), Ms(frame.Due - startedAt));
        }
    }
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
    void Decode(const IQZMemPtr& payload) { Decode(payload->GetPtr(), size_t(payload->GetSize())); }
    void Decode(const void* bytes, size_t size) {
        IQZImagePtr image = CreateQZImage();
        kcr::D_DECODER_Process(m_decoder, image->GetHandle(), bytes, int32_t(size));
        benchmark::DoNotOptimize(image.get());
    }

  private:
    kcr::CVideoDecoderBase* m_decoder;
};

// A loopback TCP connection of plain sockets: the sending end and the receiving end.
struct TPlainLink {
    int Send = -1;
    int Receive = -1;
};

inline TPlainLink OpenPlainLink() {
    TPlainLink link;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("ceiling: listen");
        std::abort();
    }
    link.Send = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(link.Send, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("ceiling: connect");
        std::abort();
    }
    link.Receive = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    const int on = 1;
    ::setsockopt(link.Send, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return link;
}

// What the ceiling's sender puts before each frame's bytes.
struct TPlainRecordHeader {
    uint32_t Size;
    int32_t Frame;
    int64_t DueNs; // the send time, steady clock
    int32_t Measured;
    int32_t Reserved;
};

// Reads exactly size bytes with blocking receives; false when the connection ended.
inline bool ReceiveAll(int fd, void* buffer, size_t size) {
    auto* at = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::recv(fd, at, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= size_t(n);
    }
    return true;
}

struct TPlainRecord {
    TDue Due;
    std::vector<uint8_t> Payload;
};

inline TLatencies RunCeiling(int cameras, int seconds, const TCoreSplit& split) {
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
    std::deque<TPlainRecord> queue;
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
            TPlainRecord record;
            {
                std::unique_lock guard(lock);
                ready.wait(guard, [&] { return done || !queue.empty(); });
                if (queue.empty()) break;
                record = std::move(queue.front());
                queue.pop_front();
            }
            ++frames;
            const auto decodeStart = TClock::now();
            decoder.Decode(record.Payload.data(), record.Payload.size());
            const auto decoded = TClock::now();
            if (record.Due.Measured) {
                latencies.push_back(Ms(decoded - record.Due.Due));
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
    // A plain client's reading: a thread a camera on the client's processors, blocking receives of each
    // record into fresh memory, queued to the pool.
    std::vector<TPlainLink> links;
    for (int c = 0; c < cameras; ++c)
        links.push_back(OpenPlainLink());
    const auto reader = [&](int fd) {
        PinThisThread(split.Client);
        const double cpuStart = ThreadCpuSeconds();
        for (;;) {
            TPlainRecordHeader header{};
            if (!ReceiveAll(fd, &header, sizeof header)) break;
            TPlainRecord record;
            record.Due = {TClock::time_point(std::chrono::nanoseconds(header.DueNs)), header.Frame,
                          header.Measured != 0};
            record.Payload.resize(header.Size);
            if (!ReceiveAll(fd, record.Payload.data(), header.Size)) break;
            {
                std::lock_guard guard(lock);
                queue.push_back(std::move(record));
            }
            ready.notify_one();
        }
        std::lock_guard guard(resultLock);
        poolCpu += ThreadCpuSeconds() - cpuStart;
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < split.ClientCount; ++t)
        pool.emplace_back(worker);
    std::vector<std::thread> readers;
    for (const TPlainLink& link : links)
        readers.emplace_back(reader, link.Receive);

    // The pacer: one second of warm-up, then the measured span; each camera's frames 40 ms apart, sent as a
    // header and the frame's bytes in one write.
    PinThisThread(split.Server);
    const auto frameGap = std::chrono::microseconds(1000000 / kFps);
    const int warmTicks = kFps;
    const int ticks = warmTicks + seconds * kFps;
    const auto start = TClock::now() + std::chrono::milliseconds(10);
    for (int tick = 0; tick < ticks; ++tick)
        for (int c = 0; c < cameras; ++c) {
            std::this_thread::sleep_until(start + tick * frameGap + frameGap * c / cameras);
            const IQZMemPtr& payload = payloads[size_t(tick + c) % payloads.size()];
            // As the server's send time, the time the frame actually left: a pacer held up by a busy
            // machine does not count against the pool.
            const auto sentAt = TClock::now();
            const bool measured = tick >= warmTicks;
            TPlainRecordHeader header{
                uint32_t(payload->GetSize()), tick + c,
                std::chrono::duration_cast<std::chrono::nanoseconds>(sentAt.time_since_epoch()).count(),
                measured ? 1 : 0, 0};
            iovec pieces[2] = {
                {&header, sizeof header},
                {const_cast<void*>(static_cast<const void*>(payload->GetPtr())), size_t(payload->GetSize())}};
            msghdr message{};
            message.msg_iov = pieces;
            message.msg_iovlen = 2;
            size_t left = sizeof header + size_t(payload->GetSize());
            while (left > 0) {
                const ssize_t n = ::sendmsg(links[size_t(c)].Send, &message, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                left -= size_t(n);
                // A partial write: skip what went out.
                size_t skip = size_t(n);
                while (message.msg_iovlen > 0 && skip >= message.msg_iov[0].iov_len) {
                    skip -= message.msg_iov[0].iov_len;
                    ++message.msg_iov;
                    --message.msg_iovlen;
                }
                if (message.msg_iovlen > 0) {
                    message.msg_iov[0].iov_base = static_cast<uint8_t*>(message.msg_iov[0].iov_base) + skip;
                    message.msg_iov[0].iov_len -= skip;
                }
            }
            if (measured) ++result.Expected;
        }
    // As the client's, the last frames get a short grace, then what is left counts as dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (const TPlainLink& link : links)
        ::shutdown(link.Send, SHUT_RDWR);
    for (std::thread& thread : readers)
        thread.join();
    {
        std::lock_guard guard(lock);
        queue.clear();
        done = true;
    }
    ready.notify_all();
    for (std::thread& thread : pool)
        thread.join();
    for (const TPlainLink& link : links) {
        ::close(link.Send);
        ::close(link.Receive);
    }
    if (poolFrames > 0) result.CpuPerFrame = poolCpu / double(poolFrames) * 1e6;
    PinThisThread(split.Client);
    return result;
}

// CPU microseconds per frame of decoding the loop's frames on this thread with one decoder for all, and with
// a decoder made for each frame (as the client makes one for every key frame, and every frame of an MJPEG
// stream is one).
inline std::pair<double, double> DecoderReuseCost(int frames) {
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

// The ceiling before and after the client's run, the better of the two turns (the load of a shared machine
// changes over a run), and the counters of the client against it: median_ms and p99_ms (the client),
// ceiling_median_ms and ceiling_p99_ms, median_over_ceiling_ms (goal at most 1), p99_ratio (goal at most 2),
// dropped and late (goal 0 each), ceiling_dropped, the CPU a frame of each side and their ratio, the decode
// alone, and the processors of each side.
template <class TRunClient>
void MeasureAgainstCeiling(benchmark::State& state, int cameras, int seconds, TRunClient&& runClient) {
    const TCoreSplit& split = BenchCoreSplit();
    TLatencies ceiling = RunCeiling(cameras, seconds, split);
    const TLatencies client = runClient(cameras, seconds, split);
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

// 64, 128 and 256 cameras; QZ_BENCH_CAMERAS runs one count.
inline void CameraCounts(benchmark::internal::Benchmark* bench) {
    if (const char* text = std::getenv("QZ_BENCH_CAMERAS")) {
        bench->Arg(std::max(1, std::atoi(text)));
        return;
    }
    bench->Arg(64)->Arg(128)->Arg(256);
}

} // namespace qzlive
