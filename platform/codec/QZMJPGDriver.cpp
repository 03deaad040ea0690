/*
 * Compresses bitmaps to JPEG frames with libavcodec, one encoder session per open instance. An
 * open registers an instance in a shared registry, and later messages find it there by its id.
 * Begin builds the encoder, picture, packet and scaler; each compress call converts the pixels to
 * planar YUV in that picture, encodes it and copies the packet out. A compress without a begin
 * starts the session itself, and ending it frees the codec objects while the instance stays open
 * for another begin.
 */
#include "platform/codec/QZMJPGDriver.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/codec/QZDIBDriver.h"
#include "platform/codec/QZDriverSupport.h"

namespace {

constexpr uint32_t kMJPG = mmioFOURCC('M', 'J', 'P', 'G');
constexpr uint32_t kDefaultQuality = 7500;

// One open compressor. The raw libav pointers are owned here and are null outside a session; Input
// is the format given at begin, which later frames are read by.
struct TInstance {
    AVCodecContext* Codec = nullptr;
    SwsContext* Scaler = nullptr;
    AVFrame* Picture = nullptr;
    AVPacket* Packet = nullptr;
    BITMAPINFOHEADER Input{};
    std::vector<const uint8_t*> Rows; // the input's rows, top first

    // Can be called repeatedly or on a half-built session, since the free functions accept null.
    // The libav ones also clear the pointer they are given; sws_freeContext does not, so Scaler is
    // cleared by hand to prevent a second free.
    void End() {
        avcodec_free_context(&Codec);
        sws_freeContext(Scaler);
        Scaler = nullptr;
        av_frame_free(&Picture);
        av_packet_free(&Packet);
    }
    ~TInstance() { End(); }
};

// The registry is built on first use and shared by all opens of this driver.
TQZDriverInstances<TInstance>& Instances() {
    static TQZDriverInstances<TInstance> instances;
    return instances;
}

// 32-bit pixels (B, G, R, unused) to full-range (JFIF) YUV 4:2:0: BT.601 weights in 16-bit fixed point, each
// chroma sample from the mean of its 2 x 2 pixels (the last column or row repeated for odd sizes). Plain row
// loops the compiler vectorises, with an AVX2 build chosen at run time where the processor has it: several
// times quicker than the scaler's general path for this one conversion.
// Not under ThreadSanitizer: the loader runs the clones' chooser while it relocates the program, before the
// checker's runtime is ready, and the instrumented chooser crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QZ_VECTOR_ROW __attribute__((target_clones("avx2", "default"), optimize("O3")))
#else
#define QZ_VECTOR_ROW
#endif

// The three weights add up to 65536, so white stays 255 and black 0 without clamping; 32768 rounds
// to nearest.
QZ_VECTOR_ROW void LumaRow(const uint32_t* __restrict pixels, uint8_t* __restrict luma, int width) {
    for (int x = 0; x < width; ++x) {
        const uint32_t p = pixels[x];
        const int b = int(p & 0xFF), g = int((p >> 8) & 0xFF), r = int((p >> 16) & 0xFF);
        luma[x] = uint8_t((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
    }
}

// pairs whole 2 x 2 blocks of the rows above and below.
QZ_VECTOR_ROW void ChromaRow(const uint32_t* __restrict above, const uint32_t* __restrict below,
                             uint8_t* __restrict cb, uint8_t* __restrict cr, int pairs) {
    // Each set of chroma weights adds up to zero, so any grey gives exactly the offset, 128. The
    // lowest possible result is 1, for example cb of pure yellow, which is why only the upper end
    // is clamped.
    for (int x = 0; x < pairs; ++x) {
        const uint32_t p0 = above[2 * x], p1 = above[2 * x + 1], p2 = below[2 * x], p3 = below[2 * x + 1];
        const int b = int((p0 & 0xFF) + (p1 & 0xFF) + (p2 & 0xFF) + (p3 & 0xFF));
        const int g = int(((p0 >> 8) & 0xFF) + ((p1 >> 8) & 0xFF) + ((p2 >> 8) & 0xFF) + ((p3 >> 8) & 0xFF));
        const int r =
            int(((p0 >> 16) & 0xFF) + ((p1 >> 16) & 0xFF) + ((p2 >> 16) & 0xFF) + ((p3 >> 16) & 0xFF));
        // Sums of four: the weights are shifted by two more bits; 128 << 18 is the offset, 1 << 17 rounds.
        // Pure blue or red reach 256 exactly: kept at 255.
        cb[x] = uint8_t(std::min((-11059 * r - 21709 * g + 32768 * b + (128 << 18) + (1 << 17)) >> 18, 255));
        cr[x] = uint8_t(std::min((32768 * r - 27439 * g - 5329 * b + (128 << 18) + (1 << 17)) >> 18, 255));
    }
}

// Takes two rows at a time, because one chroma row covers two luma rows. Row pointers rather than
// a stride let the same loop serve bottom-up and top-down pictures.
void ConvertBGR0ToYUVJ420(const uint8_t* const rows[], int width, int height, AVFrame* picture) {
    const int pairs = width / 2;
    for (int y = 0; y < height; y += 2) {
        const auto* above = reinterpret_cast<const uint32_t*>(rows[y]);
        // With an odd height the last row is paired with itself for chroma, and its luma is
        // written only once.
        const auto* below = reinterpret_cast<const uint32_t*>(rows[y + 1 < height ? y + 1 : y]);
        uint8_t* luma = picture->data[0] + size_t(y) * size_t(picture->linesize[0]);
        LumaRow(above, luma, width);
        if (y + 1 < height) LumaRow(below, luma + picture->linesize[0], width);
        uint8_t* cb = picture->data[1] + size_t(y / 2) * size_t(picture->linesize[1]);
        uint8_t* cr = picture->data[2] + size_t(y / 2) * size_t(picture->linesize[2]);
        ChromaRow(above, below, cb, cr, pairs);
        if (width % 2 != 0) {
            // The last column stands for its missing right neighbour.
            const uint32_t last[2] = {above[width - 1], above[width - 1]};
            const uint32_t lastBelow[2] = {below[width - 1], below[width - 1]};
            // For a width of 5, pairs is 2, so the loop above filled chroma columns 0 and 1 and
            // this call writes column 2.
            ChromaRow(last, lastBelow, cb + pairs, cr + pairs, 1);
        }
    }
}

// The 16384 limit on each side keeps the 32-bit size sums in this driver from overflowing: 16384 x
// 16384 x 3 is 805306368, and even at 4 bytes per pixel the total is 2^30.
bool Accepts(const BITMAPINFOHEADER* format) {
    return format && format->biSize >= sizeof(BITMAPINFOHEADER) && format->biCompression == BI_RGB &&
           (format->biBitCount == 24 || format->biBitCount == 32) && format->biWidth > 0 &&
           format->biHeight != 0 && format->biWidth <= 16384 && std::abs(format->biHeight) <= 16384;
}

// JPEG headers and tables on top of the worst case of the picture data.
uint32_t MaxFrameSize(const BITMAPINFOHEADER& format) {
    // For 640 x 480 this gives 921600 + 65536 = 987136 bytes.
    return uint32_t(format.biWidth) * uint32_t(std::abs(format.biHeight)) * 3 + 65536;
}

// The height is made positive whatever the input's row order. biSizeImage is an estimate of 3
// bytes per pixel here; Compress replaces it with the real frame length.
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

// The format is checked before the old session is ended, so a refused format leaves a running
// session as it was. Objects left by a later failure stay with the instance and are freed by the
// next End.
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
    // Makes the encoder take its quantiser from each frame's quality field, which Compress sets,
    // instead of steering by bit rate.
    instance.Codec->flags |= AV_CODEC_FLAG_QSCALE;
    if (avcodec_open2(instance.Codec, codec, nullptr) < 0) return ICERR_INTERNAL;
    instance.Picture->format = AV_PIX_FMT_YUVJ420P;
    instance.Picture->width = width;
    instance.Picture->height = height;
    // The buffer is sized from the format, width and height, so these must be set first.
    if (av_frame_get_buffer(instance.Picture, 0) < 0) return ICERR_MEMORY;
    const AVPixelFormat source = input->biBitCount == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
    instance.Scaler = sws_getContext(width, height, source, width, height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    return instance.Scaler ? ICERR_OK : ICERR_INTERNAL;
}

// The layout of the pixels comes from the format stored at begin; from the header passed with the
// frame only the byte length is used once a session runs.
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
    // size is a whole number of rows, so the division is exact. A bottom-up 3 x 2 picture at 24
    // bits has size 24 and stride 12: reading starts at byte 12 and steps by -12.
    const int stride = int(size / uint32_t(height));
    // Bottom-up rows: start at the last row and step backwards.
    const auto* bits = static_cast<const uint8_t*>(params.lpInput);
    const uint8_t* rows[1] = {input.biHeight > 0 ? bits + size_t(stride) * size_t(height - 1) : bits};
    const int strides[1] = {input.biHeight > 0 ? -stride : stride};
    // The encoder may still hold a reference to the buffer from the previous frame; this gives the
    // picture its own copy before it is overwritten.
    if (av_frame_make_writable(instance.Picture) < 0) return ICERR_MEMORY;
    // 32-bit pixels take the row loops above, 24-bit ones go through swscale.
    if (input.biBitCount == 32) {
        instance.Rows.resize(size_t(height));
        for (int y = 0; y < height; ++y)
            instance.Rows[size_t(y)] = rows[0] + ptrdiff_t(strides[0]) * y;
        ConvertBGR0ToYUVJ420(instance.Rows.data(), input.biWidth, height, instance.Picture);
    } else {
        sws_scale(instance.Scaler, rows, strides, 0, height, instance.Picture->data,
                  instance.Picture->linesize);
    }

    // Values above 10000, including ICQUALITY_DEFAULT, fall back to the default.
    const uint32_t quality = params.dwQuality > ICQUALITY_HIGH ? kDefaultQuality : params.dwQuality;
    // Quality 10000 gives 2, 0 gives 31, and 7500 gives 2 + 2500 * 29 / 10000 = 2 + 7 = 9.
    const int qscale = 2 + int((ICQUALITY_HIGH - quality) * 29 / ICQUALITY_HIGH);
    instance.Picture->quality = qscale * FF_QP2LAMBDA;
    instance.Picture->pts = params.lFrameNum;
    if (avcodec_send_frame(instance.Codec, instance.Picture) < 0) return ICERR_INTERNAL;
    // One packet is expected for each frame sent; having none ready counts as an error.
    if (avcodec_receive_packet(instance.Codec, instance.Packet) < 0) return ICERR_INTERNAL;
    const uint32_t produced = uint32_t(instance.Packet->size);
    // The capacity must be read before OutputFormat overwrites the header that holds it. The
    // packet is released on both outcomes, so a frame that is too large leaves nothing behind.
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
        // Without an output header this is a size request, answered before the input is looked at.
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
        // The instance is created only once the open is known to be for video, so a refused open
        // allocates nothing.
        return OpenDriverInstance(param2, [](const ICOPEN&) { return Instances().Add(new TInstance); });
    case DRV_CLOSE:
        Instances().Close(driverId);
        return 1;
    default:
        break;
    }
    // Ids that are not registered, such as 0, the 1 of a driver-only open or a closed instance,
    // end here.
    TInstance* instance = Instances().Find(driverId);
    if (!instance) return ICERR_UNSUPPORTED;
    return InstanceMessage(*instance, message, param1, param2);
}
