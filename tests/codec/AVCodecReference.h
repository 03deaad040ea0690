#pragma once
// The independent decode the decompressor's pictures are compared with: libavcodec's own decode of a packet
// stream, each picture converted to YUYV by libswscale (bilinear, the same size). No code of the project.
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace codec_test {

// libavcodec's own decode of the packets, each picture converted to YUYV by libswscale.
inline std::vector<std::vector<uint8_t>> AVCodecDecode(const std::vector<std::vector<uint8_t>>& packets,
                                                       AVCodecID codecId = AV_CODEC_ID_H264) {
    const AVCodec* codec = avcodec_find_decoder(codecId);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> last;
    for (const auto& bytes : packets) {
        std::vector<uint8_t> padded(bytes);
        padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = int(bytes.size());
        avcodec_send_packet(context, packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            const int width = frame->width & ~1, height = frame->height;
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), width,
                                       height, AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr);
            last.assign(size_t(width) * 2 * size_t(height), 0);
            uint8_t* data[4] = {last.data(), nullptr, nullptr, nullptr};
            int linesize[4] = {width * 2, 0, 0, 0};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, data, linesize);
        }
        pictures.push_back(last);
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

// libavcodec's own decode of a stream with reordered pictures (B-frames): every packet sent with its index as
// the time stamp, the codec drained at the end, each picture converted to YUYV. The pictures come in display
// order; Packet is the index of the packet that carried each, so the n-th picture is the one a camera took
// n-th.
struct TAVCodecPicture {
    std::vector<uint8_t> Picture;
    int32_t Width = 0;
    int32_t Height = 0;
    int64_t Packet = 0;
};
inline std::vector<TAVCodecPicture>
AVCodecDecodeInDisplayOrder(const std::vector<std::vector<uint8_t>>& packets,
                            AVCodecID codecId = AV_CODEC_ID_H264) {
    const AVCodec* codec = avcodec_find_decoder(codecId);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<TAVCodecPicture> pictures;
    const auto receive = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            TAVCodecPicture out;
            out.Width = frame->width & ~1;
            out.Height = frame->height;
            out.Packet = frame->pts;
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                       out.Width, out.Height, AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr);
            out.Picture.assign(size_t(out.Width) * 2 * size_t(out.Height), 0);
            uint8_t* data[4] = {out.Picture.data(), nullptr, nullptr, nullptr};
            int linesize[4] = {out.Width * 2, 0, 0, 0};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, data, linesize);
            pictures.push_back(std::move(out));
        }
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        std::vector<uint8_t> padded(packets[i]);
        padded.resize(packets[i].size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = int(packets[i].size());
        packet->pts = packet->dts = int64_t(i);
        avcodec_send_packet(context, packet);
        receive();
    }
    avcodec_send_packet(context, nullptr);
    receive();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

} // namespace codec_test
