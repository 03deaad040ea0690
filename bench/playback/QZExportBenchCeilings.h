#pragma once
// What the two export benchmarks share: the run's output folder, the test stream's H.264 packets padded for
// libavcodec, the codecs set up as the exporter finds them, and the two ceilings (plain libavcodec decoding
// plus MJPEG encoding at the compressor's quantiser, and a plain libavformat remux into AVI).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/codec/QZCodecManager.h"
#include "platform/codec/QZQRV1PlainDriver.h"
#include "playback/export/QZAviWriter.h"
#include "playback/export/QZExportVideoFrm.h"
#include "testserver/QZTestStreams.h"
#include "video/core/QZVideoDecoder.h"

namespace qzexportbench {

namespace fs = std::filesystem;

// The compressor's default quality and its quantiser.
constexpr uint32_t kQuality = 7500;
constexpr int kQScale = 2 + int((10000 - kQuality) * 29 / 10000);

// A folder of its own under the temporary folder, removed when the program ends.
struct TFolder {
    fs::path Path;
    explicit TFolder(const std::string& name)
        : Path(fs::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
        fs::create_directories(Path);
    }
    ~TFolder() {
        std::error_code error;
        fs::remove_all(Path, error);
    }
};

// The H.264 packets (the payload behind the custom header), padded for libavcodec.
inline std::vector<std::vector<uint8_t>> PaddedPackets(const std::vector<TQZTestEncodedFrame>& encoded) {
    std::vector<std::vector<uint8_t>> packets;
    for (const TQZTestEncodedFrame& e : encoded) {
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

// The plain driver for "QRV1", no driver library in the folder, pictures decoded as 32-bit RGB, while the
// object lives.
class TBenchCodecs {
  public:
    explicit TBenchCodecs(const fs::path& folder) : m_driverFolder(folder.string()), m_hooks(Hooks()) {
        ICRestoreDefaultDrivers();
        ICInstall(ICTYPE_VIDEO, QRV1, &QRV1PlainDriverProc);
    }

  private:
    static TQZVideoExporterHooks Hooks() {
        TQZVideoExporterHooks hooks;
        hooks.DecodePixelFormat = [] { return int32_t(2); };
        return hooks;
    }
    TQZScopedCodecDriverFolder m_driverFolder;
    TQZScopedVideoExporterHooks m_hooks;
};

// Plain libavcodec: H.264 decoding (one thread) and MJPEG encoding of frames pictures at the same quantiser,
// the packets taken in a loop.
inline void PlainTranscode(const std::vector<std::vector<uint8_t>>& packets, int32_t width, int32_t height,
                           int32_t frames) {
    const AVCodec* decoderCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
    const AVCodec* encoderCodec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* decoder = avcodec_alloc_context3(decoderCodec);
    decoder->thread_count = 1;
    if (avcodec_open2(decoder, decoderCodec, nullptr) < 0) throw std::runtime_error("no H.264 decoder");
    AVCodecContext* encoder = avcodec_alloc_context3(encoderCodec);
    encoder->width = width;
    encoder->height = height;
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
    picture->width = width;
    picture->height = height;
    av_frame_get_buffer(picture, 0);
    SwsContext* scaler = nullptr;
    int64_t bytes = 0;
    for (int32_t i = 0; i < frames; ++i) {
        const std::vector<uint8_t>& padded = packets[size_t(i) % packets.size()];
        if (i % int32_t(packets.size()) == 0) avcodec_flush_buffers(decoder);
        packet->data = const_cast<uint8_t*>(padded.data());
        packet->size = int(padded.size()) - AV_INPUT_BUFFER_PADDING_SIZE;
        if (avcodec_send_packet(decoder, packet) < 0) continue;
        while (avcodec_receive_frame(decoder, decoded) == 0) {
            scaler = sws_getCachedContext(scaler, decoded->width, decoded->height,
                                          AVPixelFormat(decoded->format), width, height, AV_PIX_FMT_YUVJ420P,
                                          SWS_BICUBIC, nullptr, nullptr, nullptr);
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

// Plain libavformat: frames packets (taken in a loop) remuxed into the AVI file at path.
inline void PlainRemux(const std::vector<std::vector<uint8_t>>& packets,
                       const std::vector<TQZTestEncodedFrame>& encoded, const std::string& path,
                       int32_t width, int32_t height, int32_t frames) {
    // As the AVI writer does: the old file goes first, rather than being cut down in place.
    std::error_code error;
    fs::remove(path, error);
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "avi", path.c_str()) < 0)
        throw std::runtime_error("no AVI muxer");
    AVStream* stream = avformat_new_stream(format, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_H264;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    stream->time_base = AVRational{1, 25};
    if (avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) throw std::runtime_error("no file");
    if (avformat_write_header(format, nullptr) < 0) throw std::runtime_error("no header");
    AVPacket* packet = av_packet_alloc();
    for (int32_t i = 0; i < frames; ++i) {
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

} // namespace qzexportbench
