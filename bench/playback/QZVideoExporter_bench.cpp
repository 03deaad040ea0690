// The video exporter against its ceilings, measured in turns in the same run, over 1,000 H.264 CIF frames
// (the test stream's two groups of pictures played again and again with new times).
//   Pictures: a picture AVI export (decode, the camera bitmap, the label, the AVI writer's DIB and the MJPG
//   compressor) against plain libavcodec (one thread) decoding the same packets and encoding each picture
//   as MJPEG at the compressor's quality. Goal: ratio <= 1.25.
//   PassThrough: the compressed frames (made beforehand: nothing is decoded) written as frame records, added
//   and flushed one by one as the live export does, against a plain libavformat remux of the packets into an
//   AVI file. Goal: ratio <= 2.
// Wall time of each timed stretch; counters ms (exporter), ceiling_ms and ratio, and the same from CPU time
// of the whole process (cpu_ratio).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/QZBenchTimes.h"
#include "platform/codec/QZCodecManager.h"
#include "platform/codec/QZQRV1PlainDriver.h"
#include "playback/export/QZAviWriter.h"
#include "playback/export/QZExportVideoFrm.h"
#include "testserver/QZTestStreams.h"
#include "video/core/QZVideoDecoder.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 352;
constexpr int32_t kHeight = 288;
constexpr int32_t kFrames = 1000;
constexpr uint32_t kMJPG = mmioFOURCC('M', 'J', 'P', 'G');
constexpr uint32_t kQuality = 7500; // the compressor's default
// The compressor's quantiser for that quality.
constexpr int kQScale = 2 + int((10000 - kQuality) * 29 / 10000);
constexpr TGUID kSite{0x51, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr TGUID kCamera{0x52, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};

void EnsureApplication() {
    if (QGuiApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "playback_QZVideoExporter_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
}

// The run's output folder, removed when the program ends.
struct TFolder {
    fs::path Path = fs::temp_directory_path() / ("qz_exporter_bench_" + std::to_string(getpid()));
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

// The stream's frames as the exporter gets them: made one by one, each referring to the one before it in
// its group, so only the current group is held.
class TFrameSource {
  public:
    TFrameSource() : m_encoded(TestStreamFrames(TQZTestStreamFormat::H264, kWidth, kHeight)) {}
    void Reset() {
        m_index = 0;
        m_key = m_previous = nullptr;
    }
    // The next frame and its key frame.
    std::pair<IQZVideoFramePtr, IQZVideoFramePtr> Next() {
        const TQZTestEncodedFrame& e = (*m_encoded)[m_index % m_encoded->size()];
        IQZVideoFramePtr frame = CreateVideoFrame();
        if (e.KeyFrame) m_key = m_previous = nullptr;
        frame->Assign(e.KeyFrame, e.ReferenceFrame, true, e.Frame, m_key, m_previous);
        SetVideoFrameImageTime(frame, m_time += 40);
        if (e.KeyFrame) m_key = frame;
        m_previous = frame;
        ++m_index;
        return {frame, m_key};
    }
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
    const std::vector<TQZTestEncodedFrame>& Encoded() const { return *m_encoded; }

  private:
    std::shared_ptr<const std::vector<TQZTestEncodedFrame>> m_encoded;
    size_t m_index = 0;
    TUTCTime m_time = 13400000000000;
    IQZVideoFramePtr m_key, m_previous;
};

TQZBaseClientCameraPtr Camera() {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", kCamera);
    record->SetString("Name", "Bench camera");
    return MakeClientCamera<TQZBaseClientCamera>(record, kSite);
}

void ExportPictures(TFrameSource& source, const TQZBaseClientCameraPtr& camera) {
    TQZExportVideoOptions options;
    options.Kind = ekVideo;
    options.FPS = 25;
    options.OutputName = (Folder() / "pictures.avi").string();
    AVICOMPRESSOPTIONS compression;
    compression.fccType = ICTYPE_VIDEO;
    compression.fccHandler = kMJPG;
    compression.dwQuality = kQuality;
    source.Reset();
    TQZVideoExporter exporter(camera, options, &compression, false);
    for (int32_t i = 0; i < kFrames; ++i) {
        const auto [frame, key] = source.Next();
        if (exporter.AddFrame(frame, key, i == 0) != efrTaken) throw std::runtime_error("picture refused");
    }
}

// Pass-through decodes nothing: the frames are made beforehand, so only the export is timed.
std::vector<std::pair<IQZVideoFramePtr, IQZVideoFramePtr>> MakeFrames(TFrameSource& source) {
    source.Reset();
    std::vector<std::pair<IQZVideoFramePtr, IQZVideoFramePtr>> frames;
    for (int32_t i = 0; i < kFrames; ++i)
        frames.push_back(source.Next());
    return frames;
}

void ExportPassThrough(const std::vector<std::pair<IQZVideoFramePtr, IQZVideoFramePtr>>& frames,
                       const TQZBaseClientCameraPtr& camera) {
    TQZExportVideoOptions options;
    options.Kind = ekVideo;
    options.FPS = 25;
    options.OutputName = (Folder() / "passthrough.avi").string();
    AVICOMPRESSOPTIONS compression;
    compression.fccType = ICTYPE_VIDEO;
    compression.fccHandler = QRV1;
    TQZVideoExporter exporter(camera, options, &compression, true);
    bool first = true;
    for (const auto& [frame, key] : frames) {
        if (exporter.AddFrame(frame, key, first) != efrTaken) throw std::runtime_error("frame refused");
        exporter.FlushPendingFrames();
        first = false;
    }
}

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

void Report(benchmark::State& state, const TTimes& mine, const TTimes& ceiling, double goal) {
    const double runs = double(state.iterations());
    state.counters["ms"] = mine.Wall * 1000 / runs;
    state.counters["ceiling_ms"] = ceiling.Wall * 1000 / runs;
    state.counters["ratio"] = mine.Wall / ceiling.Wall;
    state.counters["cpu_ratio"] = mine.Cpu / ceiling.Cpu;
    state.counters["goal"] = goal;
}

void BM_PictureAvi(benchmark::State& state) {
    EnsureApplication();
    SetUpCodecs();
    TFrameSource source;
    const auto packets = source.Packets();
    const TQZBaseClientCameraPtr camera = Camera();
    // Warm-up: fonts, codecs and caches.
    ExportPictures(source, camera);
    PlainTranscode(packets);
    TTimes mine, ceiling;
    for (auto _ : state) {
        {
            TStretch stretch(mine);
            ExportPictures(source, camera);
        }
        {
            TStretch stretch(ceiling);
            PlainTranscode(packets);
        }
    }
    Report(state, mine, ceiling, 1.25);
}
BENCHMARK(BM_PictureAvi)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_PassThroughAvi(benchmark::State& state) {
    EnsureApplication();
    SetUpCodecs();
    TFrameSource source;
    const auto packets = source.Packets();
    const TQZBaseClientCameraPtr camera = Camera();
    const auto frames = MakeFrames(source);
    ExportPassThrough(frames, camera);
    PlainRemux(packets, source.Encoded());
    TTimes mine, ceiling;
    for (auto _ : state) {
        {
            TStretch stretch(mine);
            ExportPassThrough(frames, camera);
        }
        {
            TStretch stretch(ceiling);
            PlainRemux(packets, source.Encoded());
        }
    }
    Report(state, mine, ceiling, 2.0);
}
BENCHMARK(BM_PassThroughAvi)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

} // namespace
