// Export of recorded video through a headless playback manager against its ceilings, measured in turns in
// the same run: two minutes of H.264 CIF (3,000 frames at 25 per second) recorded on an in-process test site,
// replayed over loopback and stepped at the target frame rate into one AVI file.
//   PassThrough: the compressed frames written as frame records, against a plain libavformat remux of the
//   same packets into an AVI file. Goal: rate >= 0.25 x the remux's (counter rate = ceiling / export time).
//   Pictures: decoding, the camera bitmap and the label, MJPG-compressed, against plain libavcodec (one
//   thread) decoding the packets and encoding each picture as MJPEG. Goal: rate >= 0.6 x the transcode's.
// Wall time of each timed stretch; counters ms (export), ceiling_ms, rate and goal.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/QZBenchTimes.h"
#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "platform/codec/QZCodecManager.h"
#include "platform/codec/QZQRV1PlainDriver.h"
#include "playback/QZClientPlaybackMgr.h"
#include "playback/export/QZAviWriter.h"
#include "playback/export/QZPlaybackExport.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlayback.h"
#include "testserver/QZTestStreams.h"
#include "uikit/QZDialogs.h"
#include "video/core/QZVideoDecoder.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 352;
constexpr int32_t kHeight = 288;
constexpr int32_t kFrames = 3000;
constexpr uint32_t kMJPG = mmioFOURCC('M', 'J', 'P', 'G');
constexpr uint32_t kQuality = 7500; // the compressor's default
constexpr int kQScale = 2 + int((10000 - kQuality) * 29 / 10000);
const TUTCTime kT0 = 13400000000000;
const TGUID kFirstSiteID{0x0D0A1001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

struct TFolder {
    fs::path Path = fs::temp_directory_path() / ("qz_playback_export_bench_" + std::to_string(getpid()));
    TFolder() { fs::create_directories(Path); }
    ~TFolder() {
        std::error_code error;
        fs::remove_all(Path, error);
    }
};

fs::path Folder() {
    static const TFolder folder;
    return folder.Path;
}

struct TPackets {
    std::shared_ptr<const std::vector<TQZTestEncodedFrame>> m_encoded =
        TestStreamFrames(TQZTestStreamFormat::H264, kWidth, kHeight);
    // The H.264 packets (the payload behind the custom header), padded for libavcodec.
    std::vector<std::vector<uint8_t>> Packets() const {
        std::vector<std::vector<uint8_t>> packets;
        for (const TQZTestEncodedFrame& e : *m_encoded) {
            int32_t format = 0, width = 0, height = 0;
            IQZMemPtr payload;
            if (!UnpackCustomFrame(e.Frame, format, width, height, payload))
                throw std::runtime_error("not a custom frame");
            const auto* bytes = static_cast<const uint8_t*>(payload->GetMemory());
            std::vector<uint8_t> packet(bytes, bytes + payload->GetSize());
            packet.resize(packet.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            packets.push_back(std::move(packet));
        }
        return packets;
    }
};

// Plain libavcodec: H.264 decoding (one thread) and MJPEG encoding of every picture at the same quantiser.
void PlainTranscode(const std::vector<std::vector<uint8_t>>& packets) {
    const AVCodec* decoderCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
    const AVCodec* encoderCodec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* decoder = avcodec_alloc_context3(decoderCodec);
    decoder->thread_count = 1;
    if (avcodec_open2(decoder, decoderCodec, nullptr) < 0) throw std::runtime_error("no H.264 decoder");
    AVCodecContext* encoder = avcodec_alloc_context3(encoderCodec);
    encoder->width = kWidth;
    encoder->height = kHeight;
    encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoder->color_range = AVCOL_RANGE_JPEG;
    encoder->time_base = AVRational{1, 25};
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    if (avcodec_open2(encoder, encoderCodec, nullptr) < 0) throw std::runtime_error("no MJPEG encoder");
    AVPacket* packet = av_packet_alloc();
    AVPacket* output = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    AVFrame* picture = av_frame_alloc();
    picture->format = AV_PIX_FMT_YUVJ420P;
    picture->width = kWidth;
    picture->height = kHeight;
    av_frame_get_buffer(picture, 0);
    SwsContext* scaler = nullptr;
    int64_t bytes = 0;
    for (int32_t i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t>& padded = packets[size_t(i) % packets.size()];
        if (i % int32_t(packets.size()) == 0) avcodec_flush_buffers(decoder);
        packet->data = const_cast<uint8_t*>(padded.data());
        packet->size = int(padded.size()) - AV_INPUT_BUFFER_PADDING_SIZE;
        if (avcodec_send_packet(decoder, packet) < 0) continue;
        while (avcodec_receive_frame(decoder, decoded) == 0) {
            scaler = sws_getCachedContext(scaler, decoded->width, decoded->height, AVPixelFormat(decoded->format),
                                          kWidth, kHeight, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr,
                                          nullptr);
            av_frame_make_writable(picture);
            sws_scale(scaler, decoded->data, decoded->linesize, 0, decoded->height, picture->data,
                      picture->linesize);
            picture->quality = kQScale * FF_QP2LAMBDA;
            picture->pts = i;
            if (avcodec_send_frame(encoder, picture) == 0)
                while (avcodec_receive_packet(encoder, output) == 0) {
                    bytes += output->size;
                    av_packet_unref(output);
                }
        }
    }
    benchmark::DoNotOptimize(bytes);
    sws_freeContext(scaler);
    av_frame_free(&decoded);
    av_frame_free(&picture);
    av_packet_free(&packet);
    av_packet_free(&output);
    avcodec_free_context(&decoder);
    avcodec_free_context(&encoder);
}

// Plain libavformat: the packets remuxed into an AVI file.
void PlainRemux(const std::vector<std::vector<uint8_t>>& packets, const std::vector<TQZTestEncodedFrame>& encoded) {
    const std::string path = (Folder() / "remux.avi").string();
    // As the AVI writer does: the old file goes first, rather than being cut down in place.
    std::error_code error;
    fs::remove(path, error);
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "avi", path.c_str()) < 0)
        throw std::runtime_error("no AVI muxer");
    AVStream* stream = avformat_new_stream(format, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_H264;
    stream->codecpar->width = kWidth;
    stream->codecpar->height = kHeight;
    stream->time_base = AVRational{1, 25};
    if (avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) throw std::runtime_error("no file");
    if (avformat_write_header(format, nullptr) < 0) throw std::runtime_error("no header");
    AVPacket* packet = av_packet_alloc();
    for (int32_t i = 0; i < kFrames; ++i) {
        const size_t index = size_t(i) % packets.size();
        // The muxer may keep the packet: it gets its own copy, as a muxer's caller would hand it.
        if (av_new_packet(packet, int(packets[index].size()) - AV_INPUT_BUFFER_PADDING_SIZE) < 0) break;
        std::memcpy(packet->data, packets[index].data(), size_t(packet->size));
        packet->stream_index = stream->index;
        packet->pts = packet->dts = av_rescale_q(i, AVRational{1, 25}, stream->time_base);
        if (encoded[index].KeyFrame) packet->flags |= AV_PKT_FLAG_KEY;
        av_interleaved_write_frame(format, packet);
        av_packet_unref(packet);
    }
    av_write_trailer(format);
    av_packet_free(&packet);
    avio_closep(&format->pb);
    avformat_free_context(format);
}

void SetUpCodecs() {
    SetCodecDriverFolder(Folder().string()); // no driver library there
    ICRestoreDefaultDrivers();
    ICInstall(ICTYPE_VIDEO, QRV1, &QRV1PlainDriverProc);
    TQZVideoExporterHooks hooks;
    hooks.DecodePixelFormat = [] { return int32_t(2); };
    SetVideoExporterHooks(hooks);
}

// The test site recording camera 1 for two minutes, the client's connection to it and a headless manager.
class TBenchSite {
  public:
    TBenchSite() {
        RegisterSiteComponents();
        m_site->Start();
        m_playback = std::make_unique<TQZTestPlayback>(m_site->Site());
        TQZTestRecording recording;
        recording.CameraID = TestCameraID(1);
        recording.Format = TQZTestStreamFormat::H264;
        recording.Width = kWidth;
        recording.Height = kHeight;
        recording.Start = kT0;
        recording.FrameCount = kFrames;
        m_playback->AddRecording(0, recording);
        m_connections = CreateConnectionManager(std::make_shared<TQZConnectionManager>(m_client.get()));
        m_connections->SetLogin(kQZTestServerAdminLogin, QZPasswordDigest(kQZTestServerDefaultPassword));
        IQZSiteConnectionPtr primary = m_connections->ConnectToAddresses(m_site->Site().Addresses());
        m_connections->AddSiteConnection(primary);
        m_connections->SetPrimarySiteConnection(primary);
        GetCameraManager(primary)->LoadCameras();
        IQZDataPtr record = CreateQZData();
        record->SetGUID("CameraID", TestCameraID(1));
        record->SetString("Name", "Bench camera");
        m_camera = MakeClientCamera<TQZBaseClientCamera>(record, kFirstSiteID);
        SetMessageBoxProc([](const TQZMessageBoxRequest&) { return mrNo; });
    }
    ~TBenchSite() {
        SetPlaybackExportHostHook(nullptr);
        SetMessageBoxProc(nullptr);
        DestroyConnectionManager();
        m_connections.reset();
        m_playback.reset();
        m_site.reset();
        m_client.reset();
    }

    // One export of the two minutes; passThrough: frame records, else MJPG pictures.
    void Export(bool passThrough) {
        SetPlaybackExportHostHook([this, passThrough](TQZPlaybackExportHost& host) {
            host.FindCamera = [this](const TGUID& id) { return id == TestCameraID(1) ? m_camera : nullptr; };
            host.FindDetector = [](const TGUID&) { return TQZCameraDetectorPtr(); };
            host.HasRight = [](const TGUID&, const std::string&) { return true; };
            host.StopDelayMs = 0;
            host.ExecuteDialog = [this, passThrough](const std::vector<TGUID>&, TQZVideoExporterArray& exporters,
                                                     TUTCTime, TUTCTime, TQZExportVideoForm::TIntervalChange,
                                                     std::string& outputName) {
                TQZExportVideoOptions options;
                options.Kind = ekVideo;
                options.FPS = 25;
                options.StartTime = kT0;
                options.EndTime = kT0 + kFrames * 40;
                options.OutputName = (Folder() / (passThrough ? "passthrough.avi" : "pictures.avi")).string();
                AVICOMPRESSOPTIONS compression;
                compression.fccType = ICTYPE_VIDEO;
                compression.fccHandler = passThrough ? QRV1 : kMJPG;
                compression.dwQuality = kQuality;
                exporters.push_back(std::make_shared<TQZVideoExporter>(m_camera, options, &compression, passThrough));
                outputName.clear();
                return 1;
            };
        });
        IQZClientPlaybackManagerPtr manager = CreatePlaybackManager(nullptr, nullptr, false, 100, 3);
        manager->SetBandwidthLimitKB(-1);
        manager->ExportVideo({}, {TestCameraID(1)}, kT0, kT0 + kFrames * 40);
        manager.reset();
        std::error_code error;
        Bytes = int64_t(fs::file_size(Folder() / (passThrough ? "passthrough.avi" : "pictures.avi"), error));
    }
    // The size of the last export's file.
    int64_t Bytes = 0;

  private:
    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestClientSite> m_site = std::make_unique<TQZTestClientSite>();
    std::unique_ptr<TQZTestPlayback> m_playback;
    std::shared_ptr<TQZConnectionManager> m_connections;
    TQZBaseClientCameraPtr m_camera;
};

void EnsureApplication() {
    if (QApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "playback_QZPlaybackExport_bench";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
}

void Report(benchmark::State& state, const TTimes& mine, const TTimes& ceiling, double goal) {
    const double runs = double(state.iterations());
    state.counters["ms"] = mine.Wall * 1000 / runs;
    state.counters["ceiling_ms"] = ceiling.Wall * 1000 / runs;
    state.counters["rate"] = ceiling.Wall / mine.Wall;
    state.counters["goal"] = goal;
}

void Run(benchmark::State& state, bool passThrough, double goal) {
    EnsureApplication();
    SetUpCodecs();
    TBenchSite site;
    TPackets source;
    const auto packets = source.Packets();
    site.Export(passThrough);
    TTimes mine, ceiling;
    for (auto _ : state) {
        {
            TStretch stretch(mine);
            site.Export(passThrough);
        }
        {
            TStretch stretch(ceiling);
            if (passThrough)
                PlainRemux(packets, *source.m_encoded);
            else
                PlainTranscode(packets);
        }
    }
    Report(state, mine, ceiling, goal);
    state.counters["file_kb"] = double(site.Bytes) / 1024;
}

void BM_PlaybackExportPassThrough(benchmark::State& state) { Run(state, true, 0.25); }
BENCHMARK(BM_PlaybackExportPassThrough)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PlaybackExportPictures(benchmark::State& state) { Run(state, false, 0.6); }
BENCHMARK(BM_PlaybackExportPictures)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
