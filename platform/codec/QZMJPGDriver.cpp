#include "platform/codec/QZMJPGDriver.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>

#include "platform/codec/QZDIBDriver.h"
#include "platform/codec/QZDriverSupport.h"

namespace {

constexpr uint32_t kMJPG = mmioFOURCC('M', 'J', 'P', 'G');
constexpr uint32_t kDefaultQuality = 7500;

struct TInstance {
    AVCodecContext* Codec = nullptr;
    SwsContext* Scaler = nullptr;
    AVFrame* Picture = nullptr;
    AVPacket* Packet = nullptr;
    BITMAPINFOHEADER Input{};

    void End() {
        avcodec_free_context(&Codec);
        sws_freeContext(Scaler);
        Scaler = nullptr;
        av_frame_free(&Picture);
        av_packet_free(&Packet);
    }
    ~TInstance() { End(); }
};

TQZDriverInstances<TInstance>& Instances() {
    static TQZDriverInstances<TInstance> instances;
    return instances;
}

bool Accepts(const BITMAPINFOHEADER* format) {
    return format && format->biSize >= sizeof(BITMAPINFOHEADER) && format->biCompression == BI_RGB &&
           (format->biBitCount == 24 || format->biBitCount == 32) && format->biWidth > 0 &&
           format->biHeight != 0 && format->biWidth <= 16384 && std::abs(format->biHeight) <= 16384;
}

// JPEG headers and tables on top of the worst case of the picture data.
uint32_t MaxFrameSize(const BITMAPINFOHEADER& format) {
    return uint32_t(format.biWidth) * uint32_t(std::abs(format.biHeight)) * 3 + 65536;
}

void OutputFormat(const BITMAPINFOHEADER& input, BITMAPINFOHEADER& output) {
    output = BITMAPINFOHEADER{};
    output.biSize = sizeof(BITMAPINFOHEADER);
    output.biWidth = input.biWidth;
    output.biHeight = std::abs(input.biHeight);
    output.biPlanes = 1;
    output.biBitCount = 24;
    output.biCompression = kMJPG;
    output.biSizeImage = uint32_t(input.biWidth) * uint32_t(std::abs(input.biHeight)) * 3;
}

intptr_t Begin(TInstance& instance, const BITMAPINFOHEADER* input) {
    if (!Accepts(input)) return ICERR_BADFORMAT;
    instance.End();
    instance.Input = *input;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) return ICERR_INTERNAL;
    instance.Codec = avcodec_alloc_context3(codec);
    instance.Picture = av_frame_alloc();
    instance.Packet = av_packet_alloc();
    if (!instance.Codec || !instance.Picture || !instance.Packet) return ICERR_MEMORY;
    const int width = input->biWidth;
    const int height = std::abs(input->biHeight);
    instance.Codec->width = width;
    instance.Codec->height = height;
    instance.Codec->pix_fmt = AV_PIX_FMT_YUVJ420P;
    instance.Codec->color_range = AVCOL_RANGE_JPEG;
    instance.Codec->time_base = AVRational{1, 25};
    instance.Codec->flags |= AV_CODEC_FLAG_QSCALE;
    if (avcodec_open2(instance.Codec, codec, nullptr) < 0) return ICERR_INTERNAL;
    instance.Picture->format = AV_PIX_FMT_YUVJ420P;
    instance.Picture->width = width;
    instance.Picture->height = height;
    if (av_frame_get_buffer(instance.Picture, 0) < 0) return ICERR_MEMORY;
    const AVPixelFormat source = input->biBitCount == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
    instance.Scaler = sws_getContext(width, height, source, width, height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    return instance.Scaler ? ICERR_OK : ICERR_INTERNAL;
}

intptr_t Compress(TInstance& instance, ICCOMPRESS& params) {
    if (!params.lpbiInput || !params.lpInput || !params.lpbiOutput || !params.lpOutput) return ICERR_BADPARAM;
    if (!instance.Codec) {
        const intptr_t begun = Begin(instance, params.lpbiInput);
        if (begun != ICERR_OK) return begun;
    }
    const BITMAPINFOHEADER& input = instance.Input;
    const uint32_t size = DIBImageSize(input);
    if (size == 0 || params.lpbiInput->biSizeImage < size) return ICERR_BADSIZE;
    const int height = std::abs(input.biHeight);
    const int stride = int(size / uint32_t(height));
    // Bottom-up rows: start at the last row and step backwards.
    const auto* bits = static_cast<const uint8_t*>(params.lpInput);
    const uint8_t* rows[1] = {input.biHeight > 0 ? bits + size_t(stride) * size_t(height - 1) : bits};
    const int strides[1] = {input.biHeight > 0 ? -stride : stride};
    if (av_frame_make_writable(instance.Picture) < 0) return ICERR_MEMORY;
    sws_scale(instance.Scaler, rows, strides, 0, height, instance.Picture->data, instance.Picture->linesize);

    const uint32_t quality = params.dwQuality > ICQUALITY_HIGH ? kDefaultQuality : params.dwQuality;
    const int qscale = 2 + int((ICQUALITY_HIGH - quality) * 29 / ICQUALITY_HIGH);
    instance.Picture->quality = qscale * FF_QP2LAMBDA;
    instance.Picture->pts = params.lFrameNum;
    if (avcodec_send_frame(instance.Codec, instance.Picture) < 0) return ICERR_INTERNAL;
    if (avcodec_receive_packet(instance.Codec, instance.Packet) < 0) return ICERR_INTERNAL;
    const uint32_t produced = uint32_t(instance.Packet->size);
    const bool fits = produced <= params.lpbiOutput->biSizeImage;
    if (fits) std::memcpy(params.lpOutput, instance.Packet->data, produced);
    av_packet_unref(instance.Packet);
    if (!fits) return ICERR_BADSIZE;
    OutputFormat(input, *params.lpbiOutput);
    params.lpbiOutput->biSizeImage = produced;
    if (params.lpdwFlags) *params.lpdwFlags = AVIIF_KEYFRAME;
    return ICERR_OK;
}

intptr_t InstanceMessage(TInstance& instance, uint32_t message, intptr_t param1, intptr_t param2) {
    auto* input = reinterpret_cast<const BITMAPINFOHEADER*>(param1);
    switch (message) {
    case ICM_GETINFO:
        return DriverInfo(param1, kMJPG, VIDCF_QUALITY, "MJPEG", "Motion JPEG");
    case ICM_GETDEFAULTQUALITY:
        if (!param1) return ICERR_BADPARAM;
        *reinterpret_cast<uint32_t*>(param1) = kDefaultQuality;
        return ICERR_OK;
    case ICM_COMPRESS_QUERY:
        return Accepts(input) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_GET_FORMAT: {
        auto* output = reinterpret_cast<BITMAPINFOHEADER*>(param2);
        if (!output) return sizeof(BITMAPINFOHEADER);
        if (!Accepts(input)) return ICERR_BADFORMAT;
        OutputFormat(*input, *output);
        return ICERR_OK;
    }
    case ICM_COMPRESS_GET_SIZE:
        return Accepts(input) ? intptr_t(MaxFrameSize(*input)) : 0;
    case ICM_COMPRESS_BEGIN:
        return Begin(instance, input);
    case ICM_COMPRESS_END:
        instance.End();
        return ICERR_OK;
    case ICM_COMPRESS:
        return param1 ? Compress(instance, *reinterpret_cast<ICCOMPRESS*>(param1)) : ICERR_BADPARAM;
    default:
        return ICERR_UNSUPPORTED;
    }
}

} // namespace

intptr_t MJPGDriverProc(uintptr_t driverId, void*, uint32_t message, intptr_t param1, intptr_t param2) {
    switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
        return 1;
    case DRV_OPEN:
        return OpenDriverInstance(param2, [](const ICOPEN&) { return Instances().Add(new TInstance); });
    case DRV_CLOSE:
        Instances().Close(driverId);
        return 1;
    default:
        break;
    }
    TInstance* instance = Instances().Find(driverId);
    if (!instance) return ICERR_UNSUPPORTED;
    return InstanceMessage(*instance, message, param1, param2);
}
