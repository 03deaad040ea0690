#pragma once
// Real foreign streams made at test time by libavcodec's encoders from synthetic YUV420P
// pictures, and the custom "FRM" header that carries them.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "foundation/QZMem.h"

namespace qztest {

struct TYUV {
    uint8_t Y, U, V;
};
// BT.601 studio-range colours.
inline constexpr TYUV kRed{81, 90, 240};
inline constexpr TYUV kBlue{41, 240, 110};
inline constexpr TYUV kGrey{128, 128, 128};

// A planar picture: 4:2:0 unless told otherwise.
struct TTestPicture {
    int Width = 0;
    int Height = 0;
    int ChromaHeight = 0;
    std::vector<uint8_t> Y, U, V;

    TTestPicture(int width, int height, TYUV colour, bool yuv422 = false)
        : Width(width), Height(height), ChromaHeight(yuv422 ? height : height / 2),
          Y(static_cast<size_t>(width) * height, colour.Y),
          U(static_cast<size_t>(width / 2) * ChromaHeight, colour.U),
          V(static_cast<size_t>(width / 2) * ChromaHeight, colour.V) {}

    // Paints rows [top, bottom) and columns [left, right) (even bounds).
    TTestPicture& Fill(int left, int top, int right, int bottom, TYUV colour) {
        const int chromaShift = ChromaHeight == Height ? 0 : 1;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                Y[static_cast<size_t>(y) * Width + x] = colour.Y;
                const size_t c = static_cast<size_t>(y >> chromaShift) * (Width / 2) + x / 2;
                U[c] = colour.U;
                V[c] = colour.V;
            }
        return *this;
    }
    TTestPicture& LumaRow(int y, uint8_t value) {
        std::memset(Y.data() + static_cast<size_t>(y) * Width, value, Width);
        return *this;
    }
    // Grey with every fourth row a luma of its own: detail an encoder cannot flatten, so that a key picture
    // of it takes many bytes (a large one cut short still announces its whole size).
    static TTestPicture Striped(int width, int height) {
        TTestPicture picture(width, height, kGrey);
        for (int y = 0; y < height; y += 4)
            picture.LumaRow(y, static_cast<uint8_t>(y * 7));
        return picture;
    }
};

struct TEncoderOptions {
    std::vector<std::pair<std::string, std::string>> Private; // the encoder's own options
    int64_t BitRate = 4000000;
    int GopSize = 12;
    bool YUV422 = false;
    bool YUV444 = false;    // the picture's chroma repeated to every pixel
    bool FullRange = false; // the JPEG formats
    int Flags = 0;          // AV_CODEC_FLAG_...
    int MaxBFrames = 0;     // -1: as the encoder's preset has it
};

// Encodes pictureOf(0) .. pictureOf(count - 1) in order, each made only when its turn comes (a long clip
// never exists as pictures); one packet per picture, in decode order (the encoder is drained at the end).
template <typename PictureOf>
std::vector<std::vector<uint8_t>> EncodeVideoOf(const char* encoderName, int count, PictureOf pictureOf,
                                                const TEncoderOptions& options = {}) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec) throw std::runtime_error(std::string("no encoder ") + encoderName);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    {
        const TTestPicture& first = pictureOf(0);
        context->width = first.Width;
        context->height = first.Height;
    }
    context->pix_fmt = options.YUV444      ? AV_PIX_FMT_YUV444P
                       : options.FullRange ? (options.YUV422 ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUVJ420P)
                                           : (options.YUV422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P);
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->gop_size = options.GopSize;
    context->max_b_frames = options.MaxBFrames;
    context->bit_rate = options.BitRate;
    context->thread_count = 1;
    // The encoder's notes at the start and the end of every stream stay out of the log: one level quieter.
    context->log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;
    context->flags |= options.Flags;
    for (const auto& [key, value] : options.Private)
        av_opt_set(context->priv_data, key.c_str(), value.c_str(), 0);
    if (avcodec_open2(context, codec, nullptr) < 0) throw std::runtime_error("encoder did not open");

    std::vector<std::vector<uint8_t>> packets;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            packets.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    std::vector<uint8_t> fullU, fullV; // 4:4:4 chroma
    auto full = [](const TTestPicture& picture, const std::vector<uint8_t>& plane,
                   std::vector<uint8_t>& out) {
        out.resize(static_cast<size_t>(picture.Width) * picture.Height);
        for (int y = 0; y < picture.Height; ++y)
            for (int x = 0; x < picture.Width; ++x)
                out[static_cast<size_t>(y) * picture.Width + x] =
                    plane[static_cast<size_t>(y * picture.ChromaHeight / picture.Height) *
                              (picture.Width / 2) +
                          x / 2];
        return out.data();
    };
    for (int64_t pts = 0; pts < count; ++pts) {
        const TTestPicture& picture = pictureOf(static_cast<int>(pts));
        frame->format = context->pix_fmt;
        frame->width = picture.Width;
        frame->height = picture.Height;
        frame->data[0] = const_cast<uint8_t*>(picture.Y.data());
        frame->data[1] =
            options.YUV444 ? full(picture, picture.U, fullU) : const_cast<uint8_t*>(picture.U.data());
        frame->data[2] =
            options.YUV444 ? full(picture, picture.V, fullV) : const_cast<uint8_t*>(picture.V.data());
        frame->linesize[0] = picture.Width;
        frame->linesize[1] = options.YUV444 ? picture.Width : picture.Width / 2;
        frame->linesize[2] = options.YUV444 ? picture.Width : picture.Width / 2;
        frame->pts = pts;
        if (avcodec_send_frame(context, frame) < 0) throw std::runtime_error("encoding failed");
        drain();
    }
    avcodec_send_frame(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return packets;
}

// Encodes the pictures in order; one packet per picture, in decode order.
inline std::vector<std::vector<uint8_t>> EncodeVideo(const char* encoderName,
                                                     const std::vector<TTestPicture>& pictures,
                                                     const TEncoderOptions& options = {}) {
    return EncodeVideoOf(
        encoderName, static_cast<int>(pictures.size()),
        [&](int i) -> const TTestPicture& { return pictures[static_cast<size_t>(i)]; }, options);
}

// x264 set up for streams without delay; qp 0 makes it lossless.
inline TEncoderOptions X264Options(const char* qp = "18") {
    TEncoderOptions options;
    options.Private = {{"preset", "ultrafast"}, {"tune", "zerolatency"}, {"qp", qp}};
    return options;
}

// x264 as cameras usually send it: its default preset (High profile, three B-frames in a pyramid, look-ahead,
// a key frame every 250 pictures), packets in decode order. gopSize 0 keeps the preset's.
inline TEncoderOptions X264DefaultOptions(int gopSize = 0) {
    TEncoderOptions options;
    options.Private = {{"preset", "medium"}};
    options.BitRate = 0; // the preset's constant quality
    options.MaxBFrames = -1;
    options.GopSize = gopSize > 0 ? gopSize : -1;
    return options;
}

// x264 in Main profile without B-frames: every packet shows its own picture at once.
inline TEncoderOptions X264MainOptions(int gopSize = 0) {
    TEncoderOptions options = X264DefaultOptions(gopSize);
    options.Private.push_back({"profile", "main"});
    options.MaxBFrames = 0;
    return options;
}

inline IQZMemPtr MemOfBytes(const std::vector<uint8_t>& bytes) {
    IQZMemPtr mem = CreateQZMemSized(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(mem->GetMemory(), bytes.data(), bytes.size());
    return mem;
}

// A frame behind the 16-byte custom header.
inline IQZMemPtr CustomFrame(int32_t videoFormat, int width, int height,
                             const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes = {'F', 'R', 'M', 1};
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(videoFormat) >> (8 * i)));
    bytes.insert(bytes.end(), {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                               static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), 0, 0, 0, 0});
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return MemOfBytes(bytes);
}

inline void AppendInt32LE(std::vector<uint8_t>& bytes, int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
}

} // namespace qztest
