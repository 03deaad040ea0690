// Seek and step latency of the playback manager against its ceiling, measured in the same run. An in-process
// one-server test site records one H.264 camera (1080p or CIF, groups of 40 frames at 40 ms); the manager
// has that camera only.
//   Seek: GotoTime to the 21st frame of a group, alternating between two groups, until the delivery callback
//   holds the decoded picture (GetImage, BGRA). Ceiling: a plain TCP request/answer on loopback carrying the
//   same frame bytes (key frame to the target), then plain libavcodec (one thread, flushed) decoding those
//   packets and converting the last picture to BGRA with sws_scale.
//   Step: StepForward from frame k to k + 1 (k = 1 .. 37 of a group) until the decoded picture is delivered.
//   Ceiling: the request/answer of that one frame's bytes and the decode and conversion of its packet on a
//   decoder that has decoded the frames before it.
//   Transport: the same seek and step with the delivered frame not decoded, against the request/answer alone
//   (the manager's own part).
// Wall time of each timed stretch; counters ms (manager), ceiling_ms and ratio (goal <= 1.3); for seeks also
// each_ms and ratio_each against a ceiling that converts every picture of the group.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <QCoreApplication>

#include <optional>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/QZBenchTimes.h"
#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZLib.h"
#include "platform/net/QZTCPSocket.h"
#include "playback/engine/QZClientPlaybackMgrBase.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlayback.h"
#include "comm/QZConnection.h"
#include "testserver/QZTestServer.h"

namespace {

const TUTCTime T0 = FileTimeToUTCTime(EncodeFileTime(2026, 12, 14, 10, 0, 0));
constexpr int32_t kFrames = 80;
constexpr int32_t kStepMs = 40;
constexpr int32_t kPixelFormat = 2; // BGRA

void EnsureApplication() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "playback_QZClientPlaybackMgrBase_bench";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }
}

// The request/answer ceiling: a peer thread answers each 8-byte request (the answer's length) with that
// many bytes.
class TPlainPeer {
  public:
    TPlainPeer() {
        auto [a, b] = TQZTCPSocket::CreateLoopbackPair();
        m_client = a;
        m_server = b;
        m_client->SetNoDelay(true);
        m_server->SetNoDelay(true);
        m_thread = std::thread([this] {
            std::vector<uint8_t> answer;
            for (;;) {
                uint64_t size = 0;
                try {
                    m_server->ReadBytes(&size, sizeof size);
                } catch (const std::exception&) {
                    return;
                }
                if (size == 0) return;
                answer.resize(size_t(size), 0x5A);
                m_server->Write(answer);
            }
        });
    }
    ~TPlainPeer() {
        const uint64_t stop = 0;
        m_client->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&stop), sizeof stop));
        m_thread.join();
    }
    void Ask(uint64_t size) {
        m_client->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&size), sizeof size));
        m_buffer.resize(size_t(size));
        m_client->ReadBytes(m_buffer.data(), m_buffer.size());
    }

  private:
    TQZTCPSocketPtr m_client, m_server;
    std::thread m_thread;
    std::vector<uint8_t> m_buffer;
};

// Plain libavcodec with one thread; the last picture of a call converted to BGRA.
class TPlainDecoder {
  public:
    TPlainDecoder(int width, int height) : m_width(width), m_height(height) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = avcodec_alloc_context3(codec);
        m_context->thread_count = 1;
        if (avcodec_open2(m_context, codec, nullptr) < 0)
            throw std::runtime_error("H.264 decoder did not open");
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        m_last = av_frame_alloc();
        m_output.resize(size_t{4} * size_t(width) * size_t(height));
    }
    ~TPlainDecoder() {
        sws_freeContext(m_scaler);
        av_frame_free(&m_frame);
        av_frame_free(&m_last);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }
    void Flush() { avcodec_flush_buffers(m_context); }
    // Decodes the packets; converts the last picture (with convertEach every picture). False when no
    // picture came.
    bool Decode(const std::vector<const std::vector<uint8_t>*>& packets, bool convertEach = false) {
        bool got = false;
        for (const auto* padded : packets) {
            m_packet->data = const_cast<uint8_t*>(padded->data());
            m_packet->size = int(padded->size()) - AV_INPUT_BUFFER_PADDING_SIZE;
            if (avcodec_send_packet(m_context, m_packet) < 0) continue;
            while (avcodec_receive_frame(m_context, m_frame) == 0) {
                av_frame_unref(m_last);
                av_frame_move_ref(m_last, m_frame);
                got = true;
                if (convertEach) Convert();
            }
        }
        if (!got) return false;
        if (!convertEach) Convert();
        return true;
    }

  private:
    void Convert() {
        m_scaler = sws_getCachedContext(m_scaler, m_last->width, m_last->height,
                                        static_cast<AVPixelFormat>(m_last->format), m_width, m_height,
                                        AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* const data[4] = {m_output.data(), nullptr, nullptr, nullptr};
        const int linesize[4] = {4 * m_width, 0, 0, 0};
        sws_scale(m_scaler, m_last->data, m_last->linesize, 0, m_last->height, data, linesize);
        benchmark::DoNotOptimize(m_output.data());
    }

    int m_width, m_height;
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_last = nullptr; // the latest picture
    SwsContext* m_scaler = nullptr;
    std::vector<uint8_t> m_output;
};

// The test site, the client's connections and a manager with the camera.
class TEnvironment {
  public:
    // Without decode the callback only notes the delivered frame.
    TEnvironment(int32_t width, int32_t height, bool decode) : m_decode(decode) {
        EnsureApplication();
        RegisterSiteComponents();
        TQZTestSiteOptions options;
        options.Servers = 1;
        m_site = std::make_unique<TQZTestClientSite>(options);
        m_site->Start();
        m_playback = std::make_unique<TQZTestPlayback>(m_site->Site());
        TQZTestRecording recording;
        recording.CameraID = TestCameraID(1);
        recording.Format = TQZTestStreamFormat::H264;
        recording.Width = width;
        recording.Height = height;
        recording.Start = T0;
        recording.FrameCount = kFrames;
        recording.FrameStepMs = kStepMs;
        m_playback->AddRecording(0, recording);
        m_recorded = m_playback->Frames(0, recording.CameraID);
        const auto encoded = TestStreamFrames(TQZTestStreamFormat::H264, width, height);
        for (const TQZTestRecordedFrame& frame : m_recorded) {
            const IQZMemPtr mem = (*encoded)[size_t(frame.Index)].Frame;
            m_sizes.push_back(uint64_t(mem->GetSize()));
            // The Annex B packet behind the 16-byte "FRM" header, padded for libavcodec.
            std::vector<uint8_t> padded(size_t(mem->GetSize() - 16) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            std::memcpy(padded.data(), mem->GetPtr() + 16, size_t(mem->GetSize() - 16));
            m_packets.push_back(std::move(padded));
        }

        m_client = std::make_unique<TQZCommunicationSystem>();
        m_connections =
            m_connectionsOwner.emplace(std::make_shared<TQZConnectionManager>(m_client.get())).Manager();
        m_connections->SetLogin(kQZTestServerAdminLogin, QZPasswordDigest(kQZTestServerDefaultPassword));
        IQZSiteConnectionPtr primary = m_connections->ConnectToAddresses(m_site->Site().Addresses());
        m_connections->AddSiteConnection(primary);
        m_connections->SetPrimarySiteConnection(primary);
        GetCameraManager(primary)->LoadCameras();
        m_manager = std::make_unique<TQZClientPlaybackManagerBase>(100, 3);
        m_manager->AddCamera(
            m_site->Site().SiteID(), TestCameraID(1),
            [this](const TGUID&, const TGUID&, const TQZPlaybackEvent& event) {
                const IQZVideoFramePtr& frame = event.VideoFrame.Frame;
                if (!frame) return;
                if (m_decode) m_image = frame->GetImage(1, kPixelFormat, true);
                m_got = !m_decode || m_image;
                m_delivered = frame->GetImageTime();
            },
            false);
        if (m_manager->SubDeviceCount() != 1) throw std::runtime_error("camera not added");
    }
    ~TEnvironment() {
        m_manager.reset();
        m_connectionsOwner.reset();
        m_connections.reset();
        m_playback.reset();
        m_site.reset();
        m_client.reset();
    }

    TQZClientPlaybackManagerBase& Manager() { return *m_manager; }
    TUTCTime TimeOf(int32_t index) const { return m_recorded[size_t(index)].Time; }
    // The frame bytes and packets from the key frame of index's group to index.
    uint64_t BytesOf(int32_t first, int32_t last) const {
        uint64_t bytes = 0;
        for (int32_t i = first; i <= last; ++i)
            bytes += m_sizes[size_t(i)];
        return bytes;
    }
    std::vector<const std::vector<uint8_t>*> PacketsOf(int32_t first, int32_t last) const {
        std::vector<const std::vector<uint8_t>*> packets;
        for (int32_t i = first; i <= last; ++i)
            packets.push_back(&m_packets[size_t(i)]);
        return packets;
    }
    // The delivered picture's time; 0 after Clear.
    TUTCTime Delivered() const { return m_got ? m_delivered : 0; }
    void Clear() {
        m_got = false;
        m_image = nullptr;
        m_delivered = 0;
    }

  private:
    std::unique_ptr<TQZTestClientSite> m_site;
    std::unique_ptr<TQZTestPlayback> m_playback;
    std::unique_ptr<TQZCommunicationSystem> m_client;
    std::optional<TQZConnectionManagerOwner> m_connectionsOwner;
    std::shared_ptr<TQZConnectionManager> m_connections;
    std::unique_ptr<TQZClientPlaybackManagerBase> m_manager;
    std::vector<TQZTestRecordedFrame> m_recorded;
    std::vector<uint64_t> m_sizes;
    std::vector<std::vector<uint8_t>> m_packets;
    bool m_decode;
    IQZImagePtr m_image;
    bool m_got = false;
    TUTCTime m_delivered = 0;
};

void Report(benchmark::State& state, double ours, double ceiling, int64_t count) {
    if (count == 0 || ceiling <= 0) return;
    state.counters["ms"] = 1000 * ours / double(count);
    state.counters["ceiling_ms"] = 1000 * ceiling / double(count);
    state.counters["ratio"] = ours / ceiling;
}

void Seek(benchmark::State& state, int32_t width, int32_t height, bool decode = true) {
    av_log_set_level(AV_LOG_ERROR);
    InitializeQZLibException();
    double ours = 0, ceiling = 0, eachConverted = 0;
    int64_t count = 0;
    try {
        TEnvironment environment(width, height, decode);
        TPlainPeer peer;
        TPlainDecoder plain(width, height);
        const int32_t groups[2] = {0, kQZTestH264GopLength};
        for (auto _ : state) {
            const int32_t key = groups[count % 2];
            const int32_t target = key + 20;
            environment.Clear();
            double start = BenchWallSeconds();
            environment.Manager().GotoTime(false, true, environment.TimeOf(target) + 5);
            const double took = BenchWallSeconds() - start;
            if (environment.Delivered() != environment.TimeOf(target))
                throw std::runtime_error("wrong frame");
            start = BenchWallSeconds();
            peer.Ask(environment.BytesOf(key, target));
            if (decode) {
                plain.Flush();
                if (!plain.Decode(environment.PacketsOf(key, target)))
                    throw std::runtime_error("no plain picture");
            }
            const double plainTook = BenchWallSeconds() - start;
            if (decode) {
                start = BenchWallSeconds();
                peer.Ask(environment.BytesOf(key, target));
                plain.Flush();
                plain.Decode(environment.PacketsOf(key, target), true);
                eachConverted += BenchWallSeconds() - start;
            }
            state.SetIterationTime(took);
            ours += took;
            ceiling += plainTook;
            ++count;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    FinalizeQZLibException();
    Report(state, ours, ceiling, count);
    // Beside it, the ceiling that converts every picture of the group, as the frame cache's chain decode
    // does (each frame of a group keeps its picture).
    if (count > 0 && eachConverted > 0) {
        state.counters["each_ms"] = 1000 * eachConverted / double(count);
        state.counters["ratio_each"] = ours / eachConverted;
    }
}

void Step(benchmark::State& state, int32_t width, int32_t height, bool decode = true) {
    av_log_set_level(AV_LOG_ERROR);
    InitializeQZLibException();
    double ours = 0, ceiling = 0;
    int64_t count = 0;
    try {
        TEnvironment environment(width, height, decode);
        TPlainPeer peer;
        TPlainDecoder plain(width, height);
        int32_t at = kQZTestH264GopLength; // a new group is located first
        for (auto _ : state) {
            if (at + 1 >= kQZTestH264GopLength - 2) {
                // Back to frame 1 of the first group, untimed; the plain decoder follows.
                at = 1;
                environment.Manager().GotoTime(false, true, environment.TimeOf(at));
                if (decode) {
                    plain.Flush();
                    plain.Decode(environment.PacketsOf(0, at));
                }
            }
            environment.Clear();
            double start = BenchWallSeconds();
            environment.Manager().StepForward();
            const double took = BenchWallSeconds() - start;
            ++at;
            if (environment.Delivered() != environment.TimeOf(at)) throw std::runtime_error("wrong frame");
            start = BenchWallSeconds();
            peer.Ask(environment.BytesOf(at, at));
            if (decode && !plain.Decode(environment.PacketsOf(at, at)))
                throw std::runtime_error("no plain picture");
            const double plainTook = BenchWallSeconds() - start;
            state.SetIterationTime(took);
            ours += took;
            ceiling += plainTook;
            ++count;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    FinalizeQZLibException();
    Report(state, ours, ceiling, count);
}

void BM_Seek1080p(benchmark::State& state) {
    Seek(state, 1920, 1080);
}
void BM_SeekCIF(benchmark::State& state) {
    Seek(state, 352, 288);
}
void BM_StepForward1080p(benchmark::State& state) {
    Step(state, 1920, 1080);
}
void BM_StepForwardCIF(benchmark::State& state) {
    Step(state, 352, 288);
}
// The manager's own part: the same, the delivered frame not decoded, against the request/answer alone.
void BM_SeekTransport1080p(benchmark::State& state) {
    Seek(state, 1920, 1080, false);
}
void BM_StepTransport1080p(benchmark::State& state) {
    Step(state, 1920, 1080, false);
}

BENCHMARK(BM_Seek1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SeekCIF)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_StepForward1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_StepForwardCIF)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SeekTransport1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_StepTransport1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
