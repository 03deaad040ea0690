#include "video/core/QZAVCodecSupport.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

std::mutex& CodecOpenLock() {
    static std::mutex lock;
    return lock;
}

// The decoders the client uses, looked up once for the process.
struct TQZCodecTable {
    std::map<AVCodecID, const AVCodec*> Codecs;
    TQZCodecTable() {
        for (AVCodecID id : {AV_CODEC_ID_H263, AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, AV_CODEC_ID_MJPEG,
                             AV_CODEC_ID_MPEG2VIDEO})
            Codecs[id] = avcodec_find_decoder(id);
    }
};

// sws reads the full-range JPEG formats as their plain counterparts with a full-range flag.
AVPixelFormat PlainFormatOf(AVPixelFormat format, bool& fullRange) {
    fullRange = true;
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        fullRange = false;
        return format;
    }
}

} // namespace

int AVCodecOpen(AVCodecContext* context, const AVCodec* codec) {
    std::lock_guard<std::mutex> guard(CodecOpenLock());
    return avcodec_open2(context, codec, nullptr);
}

void AVCodecClose(AVCodecContext* context) {
    std::lock_guard<std::mutex> guard(CodecOpenLock());
    avcodec_free_context(&context);
}

const AVCodec* FindQZVideoCodec(AVCodecID codecId) {
    static const TQZCodecTable table;
    const auto it = table.Codecs.find(codecId);
    return it == table.Codecs.end() ? nullptr : it->second;
}

AVPixelFormat AVPixelFormatOf(int32_t pixelFormat) {
    switch (pixelFormat) {
    case 1:
        return AV_PIX_FMT_GRAY8;
    case 2:
        return AV_PIX_FMT_BGRA; // the support library's RGB32: bytes B, G, R, A
    case 4:
        return AV_PIX_FMT_YUYV422;
    case 5:
        return AV_PIX_FMT_UYVY422;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// ---- Codec context ----

TQZAVCodecContext::TQZAVCodecContext(AVCodecID codecId) {
    const AVCodec* codec = FindQZVideoCodec(codecId);
    m_context = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    m_last = av_frame_alloc();
    if (!m_context || !m_packet || !m_frame || !m_last) {
        av_frame_free(&m_last);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
        throw std::bad_alloc();
    }
    m_context->thread_count = 1;
    if (codec) AVCodecOpen(m_context, codec);
}

TQZAVCodecContext::~TQZAVCodecContext() {
    AVCodecClose(m_context);
    av_frame_free(&m_last);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

const AVFrame* TQZAVCodecContext::Decode(const uint8_t* data, int32_t size, bool allowLast) {
    if (data == nullptr || size <= 0 || !avcodec_is_open(m_context)) return nullptr;
    m_buffer.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(m_buffer.data(), data, static_cast<size_t>(size));
    std::memset(m_buffer.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_packet_unref(m_packet);
    m_packet->data = m_buffer.data();
    m_packet->size = size;
    const int sent = avcodec_send_packet(m_context, m_packet);
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (sent < 0) return nullptr;
    bool delivered = false;
    while (avcodec_receive_frame(m_context, m_frame) == 0) {
        av_frame_unref(m_last);
        av_frame_move_ref(m_last, m_frame);
        delivered = true;
    }
    if (delivered) m_hasLast = true;
    return delivered || (allowLast && m_hasLast) ? m_last : nullptr;
}

// ---- Pictures ----

TQZPicture PictureOf(const AVFrame* frame) {
    TQZPicture picture;
    for (int i = 0; i < 4; ++i) {
        picture.Data[i] = frame->data[i];
        picture.Linesize[i] = frame->linesize[i];
    }
    picture.Width = frame->width;
    picture.Height = frame->height;
    picture.Format = static_cast<AVPixelFormat>(frame->format);
    return picture;
}

TQZOwnedPicture::TQZOwnedPicture(int width, int height, AVPixelFormat format)
    : Width(width), Height(height), Format(format) {
    if (av_image_alloc(Data, Linesize, width, height, format, 32) < 0) throw std::bad_alloc();
}

TQZOwnedPicture::~TQZOwnedPicture() {
    av_freep(&Data[0]);
}

TQZPicture TQZOwnedPicture::View() const {
    TQZPicture picture;
    for (int i = 0; i < 4; ++i) {
        picture.Data[i] = Data[i];
        picture.Linesize[i] = Linesize[i];
    }
    picture.Width = Width;
    picture.Height = Height;
    picture.Format = Format;
    return picture;
}

// ---- Conversion ----

TQZPictureConverter::~TQZPictureConverter() {
    sws_freeContext(m_context);
}

bool TQZPictureConverter::Convert(const TQZPicture& source, const IQZImagePtr& image, AVPixelFormat target,
                                  int flags) {
    if (!image || target == AV_PIX_FMT_NONE) return false;
    const int width = image->GetDxInPixels();
    const int height = image->GetDyInPixels();
    const int bytesPerPixel = target == AV_PIX_FMT_GRAY8 ? 1 : target == AV_PIX_FMT_BGRA ? 4 : 2;
    // A two-pixel sample format holds whole samples only; the image must hold every byte sws writes.
    if (bytesPerPixel == 2 && width % 2 != 0) return false;
    if (image->GetScanlineSize() < width * bytesPerPixel || image->GetPtr() == nullptr) return false;
    uint8_t* const data[4] = {image->GetPtrOfPixelRow(0), nullptr, nullptr, nullptr};
    const int linesize[4] = {image->GetScanlineSize(), 0, 0, 0};
    return Scale(source, data, linesize, width, height, target, flags);
}

bool TQZPictureConverter::Convert(const TQZPicture& source, TQZOwnedPicture& target, int flags) {
    return Scale(source, target.Data, target.Linesize, target.Width, target.Height, target.Format, flags);
}

bool TQZPictureConverter::Scale(const TQZPicture& source, uint8_t* const data[4], const int linesize[4],
                                int width, int height, AVPixelFormat target, int flags) {
    if (source.Width <= 0 || source.Height <= 0 || width <= 0 || height <= 0) return false;
    bool fullRange = false;
    const AVPixelFormat sourceFormat = PlainFormatOf(source.Format, fullRange);
    m_context = sws_getCachedContext(m_context, source.Width, source.Height, sourceFormat, width, height,
                                     target, flags, nullptr, nullptr, nullptr);
    if (!m_context) return false;
    int* inverseTable = nullptr;
    int* table = nullptr;
    int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // A JPEG's samples are the client's YUV values as they stand (the own codec keeps them too): between YUV
    // formats they are copied unchanged, and RGB is computed with the full-range formula.
    const int wantedTargetRange =
        fullRange && !(av_pix_fmt_desc_get(target)->flags & AV_PIX_FMT_FLAG_RGB) ? 1 : 0;
    if (sws_getColorspaceDetails(m_context, &inverseTable, &sourceRange, &table, &targetRange, &brightness,
                                 &contrast, &saturation) >= 0 &&
        (sourceRange != static_cast<int>(fullRange) || targetRange != wantedTargetRange))
        sws_setColorspaceDetails(m_context, inverseTable, fullRange ? 1 : 0, table, wantedTargetRange,
                                 brightness, contrast, saturation);
    return sws_scale(m_context, source.Data, source.Linesize, 0, source.Height, data, linesize) == height;
}

// ---- Deinterlacing ----

void DeinterlacePlane(uint8_t* data, int linesize, int width, int height) {
    if (height < 2 || width <= 0) return;
    // The filter reads the original lines: odd lines are written from a copy.
    std::vector<uint8_t> original(static_cast<size_t>(linesize) * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(original.data() + static_cast<size_t>(y) * linesize,
                    data + static_cast<ptrdiff_t>(y) * linesize, static_cast<size_t>(width));
    auto line = [&](int y) {
        return original.data() + static_cast<size_t>(std::clamp(y, 0, height - 1)) * linesize;
    };
    for (int y = 1; y < height; y += 2) {
        const uint8_t* l0 = line(y - 2);
        const uint8_t* l1 = line(y - 1);
        const uint8_t* l2 = line(y);
        const uint8_t* l3 = line(y + 1);
        const uint8_t* l4 = line(y + 2);
        uint8_t* out = data + static_cast<ptrdiff_t>(y) * linesize;
        for (int x = 0; x < width; ++x) {
            const int value = (-l0[x] + 4 * l1[x] + 2 * l2[x] + 4 * l3[x] - l4[x] + 4) >> 3;
            out[x] = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    }
}

void DeinterlacePicture(TQZOwnedPicture& picture) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(picture.Format);
    if (!descriptor) return;
    for (int plane = 0; plane < 3 && picture.Data[plane]; ++plane) {
        const bool chroma = plane > 0;
        const int width = chroma ? AV_CEIL_RSHIFT(picture.Width, descriptor->log2_chroma_w) : picture.Width;
        const int height =
            chroma ? AV_CEIL_RSHIFT(picture.Height, descriptor->log2_chroma_h) : picture.Height;
        DeinterlacePlane(picture.Data[plane], picture.Linesize[plane], width, height);
    }
}
