#pragma once
// The plain way to converted H.264 pictures, the ceiling of the decoder benchmarks: libavcodec's decoder on
// one thread (as the project's decoders run it) plus libswscale into one kept buffer of the target format
// or the caller's rows (SetOutput).
// The benchmark links libavcodec, libavutil and libswscale itself.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

class TBenchPlainH264 {
  public:
    // Pictures of width x height in target (BGRA or a two-byte YUV format such as YUYV).
    TBenchPlainH264(AVPixelFormat target, int width, int height)
        : m_target(target), m_width(width), m_height(height) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!m_context) throw std::runtime_error("no H.264 decoder");
        m_context->thread_count = 1;
        if (avcodec_open2(m_context, codec, nullptr) < 0) {
            avcodec_free_context(&m_context);
            throw std::runtime_error("H.264 decoder did not open");
        }
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        m_output.resize(size_t(BytesPerPixel()) * size_t(width) * size_t(height));
    }
    ~TBenchPlainH264() {
        sws_freeContext(m_scaler);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }
    TBenchPlainH264(const TBenchPlainH264&) = delete;
    TBenchPlainH264& operator=(const TBenchPlainH264&) = delete;

    // Decodes one packet whose buffer holds AV_INPUT_BUFFER_PADDING_SIZE readable bytes after size (see
    // PaddedPackets); the frames it gave, each converted.
    int Decode(const uint8_t* data, int size) {
        m_packet->data = const_cast<uint8_t*>(data);
        m_packet->size = size;
        if (avcodec_send_packet(m_context, m_packet) < 0) return 0;
        int frames = 0;
        while (avcodec_receive_frame(m_context, m_frame) == 0) {
            m_scaler = sws_getCachedContext(m_scaler, m_frame->width, m_frame->height,
                                            static_cast<AVPixelFormat>(m_frame->format), m_width, m_height,
                                            m_target, SWS_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t* const planes[4] = {m_firstRow ? m_firstRow : m_output.data(), nullptr, nullptr, nullptr};
            const int strides[4] = {m_firstRow ? m_rowDistance : BytesPerPixel() * m_width, 0, 0, 0};
            sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides);
            benchmark::DoNotOptimize(planes[0]);
            ++frames;
        }
        return frames;
    }

    // The pictures go into the caller's rows from now on instead of the kept buffer: firstRow is the top
    // row's first byte and rowDistance the signed distance to the next row down (negative for a bottom-up
    // bitmap, whose top row is its last).
    void SetOutput(uint8_t* firstRow, int rowDistance) {
        m_firstRow = firstRow;
        m_rowDistance = rowDistance;
    }

    // Ends a stream: the frames still held are given out (and converted) and the decoder forgets the stream,
    // so the next packets may start another, as a freshly opened decoder would take them. The frames given.
    int Flush() {
        int frames = Decode(nullptr, 0);
        avcodec_flush_buffers(m_context);
        return frames;
    }

  private:
    int BytesPerPixel() const { return m_target == AV_PIX_FMT_BGRA ? 4 : 2; }

    AVPixelFormat m_target;
    int m_width, m_height;
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_scaler = nullptr;
    std::vector<uint8_t> m_output;
    uint8_t* m_firstRow = nullptr;
    int m_rowDistance = 0;
};

// Each packet copied with the zeroed padding libavcodec may read after it (the packet's size is the copy's
// size less AV_INPUT_BUFFER_PADDING_SIZE).
template <typename Packets> std::vector<std::vector<uint8_t>> PaddedPackets(const Packets& packets) {
    std::vector<std::vector<uint8_t>> result;
    for (const auto& packet : packets) {
        std::vector<uint8_t> bytes(size_t(packet.size()) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        if (packet.size() > 0) std::memcpy(bytes.data(), packet.data(), size_t(packet.size()));
        result.push_back(std::move(bytes));
    }
    return result;
}

inline int PaddedSize(const std::vector<uint8_t>& padded) {
    return int(padded.size()) - AV_INPUT_BUFFER_PADDING_SIZE;
}
