#include "video/core/QZAVCodecSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "video/core/QZAVCodecVideoDecoder.h"
#include "video/core/QZVideoExceptions.h"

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
    switch (codecId) {
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_MPEG2VIDEO:
        // FFmpeg's codec list is static data that is never freed, so a decoder thread may still look a codec
        // up while the process's exit handlers run.
        return avcodec_find_decoder(codecId);
    default:
        return nullptr;
    }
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

namespace {

// True when an H.264 packet (Annex B) brings its own sequence and picture parameter sets before its first
// slice: a decoder then uses nothing of a stream it decoded before.
bool CarriesH264ParameterSets(const uint8_t* data, int32_t size) {
    bool sequence = false, picture = false;
    for (int32_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int type = data[i + 3] & 0x1F;
        if (type == 7)
            sequence = true;
        else if (type == 8)
            picture = true;
        else if (type >= 1 && type <= 5)
            break;
        i += 2;
    }
    return sequence && picture;
}

// Opened H.264 contexts of decoders gone, flushed, for the next decoder whose first packet carries its
// parameter sets. Opening one costs more than decoding a small key frame, and a decoder is made for each key
// frame. Bounded; a context idle for two seconds is freed at the next use of the pool.
class TCodecContextPool {
  public:
    static constexpr size_t kMaxContexts = 4;
    static constexpr std::chrono::seconds kMaxIdle{2};

    AVCodecContext* Take(AVCodecID codecId) {
        std::vector<AVCodecContext*> expired;
        AVCodecContext* context = nullptr;
        {
            std::lock_guard guard(m_lock);
            Expire(expired);
            for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
                if (it->CodecId == codecId) {
                    context = it->Context;
                    m_entries.erase(std::next(it).base());
                    break;
                }
        }
        for (AVCodecContext* c : expired)
            AVCodecClose(c);
        return context;
    }

    void Give(AVCodecContext* context, AVCodecID codecId) {
        avcodec_flush_buffers(context);
        std::vector<AVCodecContext*> expired;
        {
            std::lock_guard guard(m_lock);
            Expire(expired);
            if (m_entries.size() >= kMaxContexts) {
                expired.push_back(m_entries.front().Context);
                m_entries.erase(m_entries.begin());
            }
            m_entries.push_back({context, codecId, std::chrono::steady_clock::now()});
        }
        for (AVCodecContext* c : expired)
            AVCodecClose(c);
    }

  private:
    struct TEntry {
        AVCodecContext* Context;
        AVCodecID CodecId;
        std::chrono::steady_clock::time_point Since;
    };

    // Called with the lock held; the contexts are freed by the caller after releasing it.
    void Expire(std::vector<AVCodecContext*>& expired) {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(m_entries, [&](const TEntry& entry) {
            if (now - entry.Since < kMaxIdle) return false;
            expired.push_back(entry.Context);
            return true;
        });
    }

    std::mutex m_lock;
    std::vector<TEntry> m_entries;
};

// Never destroyed: decoders held by other statics may go after it at exit.
TCodecContextPool& CodecContextPool() {
    static TCodecContextPool* const pool = new TCodecContextPool;
    return *pool;
}

} // namespace

TQZAVCodecContext::TQZAVCodecContext(AVCodecID codecId) : m_codecId(codecId) {
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    m_last = av_frame_alloc();
    if (!m_packet || !m_frame || !m_last) {
        av_frame_free(&m_last);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        throw std::bad_alloc();
    }
}

TQZAVCodecContext::~TQZAVCodecContext() {
    // A context that learnt a reorder depth keeps it through a flush: handed on, it would hold back the
    // pictures of a stream without B-frames.
    if (m_context && m_codecId == AV_CODEC_ID_H264 && avcodec_is_open(m_context) &&
        m_context->has_b_frames == 0)
        CodecContextPool().Give(m_context, m_codecId);
    else
        AVCodecClose(m_context);
    for (AVFrame* queued : m_queued)
        av_frame_free(&queued);
    av_parser_close(m_parser);
    avcodec_free_context(&m_parserContext);
    av_frame_free(&m_last);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

// The context is made at the first packet, so a pooled one is taken only for a packet that needs nothing of
// an earlier stream.
bool TQZAVCodecContext::Open(const uint8_t* data, int32_t size) {
    if (m_context) return avcodec_is_open(m_context);
    if (m_codecId == AV_CODEC_ID_H264 && CarriesH264ParameterSets(data, size))
        if ((m_context = CodecContextPool().Take(m_codecId))) return true;
    const AVCodec* codec = FindQZVideoCodec(m_codecId);
    m_context = avcodec_alloc_context3(codec);
    if (!m_context) throw std::bad_alloc();
    m_context->thread_count = 1;
    // A stream joined at a recovery point (a camera with intra refresh sends no IDR after its first picture)
    // shows its pictures from there, filling in as the refresh sweeps over them, as it would from a key
    // frame; the codec would otherwise hold back every picture until a whole refresh went by, and a
    // picture-less key frame fails its whole group.
    if (m_codecId == AV_CODEC_ID_H264) m_context->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
    if (codec) AVCodecOpen(m_context, codec);
    return avcodec_is_open(m_context);
}

namespace {
// Packets kept for feeding again while a stream has shown no picture: a stream that starts with more packets
// without a picture is not one a drain helps (it does not start at a key frame).
constexpr size_t kMaxHeldPackets = 8;

// The slices of an intra picture code every one of its macroblocks. The flattest picture an encoder makes
// (CABAC, each macroblock's few bins at their likeliest) still takes well over a bit for every eight
// macroblocks (x264: about three), so a packet with fewer bytes announces a picture it does not carry: the
// codec would make up the rest, concealing each missing macroblock, for seconds a frame at the largest sizes.
constexpr int64_t kMacroblocksPerBit = 8;

// The parameter sets of the last accepted packets that brought some, kept to teach a new parser the codec's
// after a refusal.
constexpr size_t kMaxParameterPackets = 4;

// The sequence and picture parameter sets of an H.264 packet (Annex B), each behind a start code; empty when
// it carries none.
std::vector<uint8_t> H264ParameterSetsOf(const uint8_t* data, int32_t size) {
    std::vector<uint8_t> sets;
    int32_t start = -1; // the first byte of a parameter set being copied
    for (int32_t i = 0; i + 2 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        if (start >= 0) {
            sets.insert(sets.end(), {0, 0, 1});
            sets.insert(sets.end(), data + start, data + i);
            start = -1;
        }
        if (i + 3 < size && ((data[i + 3] & 0x1F) == 7 || (data[i + 3] & 0x1F) == 8)) start = i + 3;
        i += 2;
    }
    if (start >= 0) {
        sets.insert(sets.end(), {0, 0, 1});
        sets.insert(sets.end(), data + start, data + size);
    }
    return sets;
}

// The rounding of a picture's coded size: whole macroblocks, in pairs of rows for interlaced streams.
int64_t CodedSideOf(int64_t side, int64_t unit) {
    return (side + unit - 1) / unit * unit;
}

// The codec's own ceiling for a bound (its max_pixels, which it checks against its buffers' sizes, aligned
// and padded: a 128 x 96 MPEG-4 picture takes 192 x 280): the coded picture with a margin each way; without a
// bound, libavcodec's default (no ceiling of ours).
int64_t MaxPixelsOf(int64_t width, int64_t height) {
    constexpr int64_t kBufferMargin = 256;
    if (width <= 0 || height <= 0) return INT_MAX;
    return (CodedSideOf(width, 64) + kBufferMargin) * (CodedSideOf(height, 32) + kBufferMargin);
}

} // namespace

void TQZAVCodecContext::SetPictureBound(int32_t width, int32_t height) {
    m_boundWidth = width > 0 && height > 0 ? width : 0;
    m_boundHeight = width > 0 && height > 0 ? height : 0;
}

void TQZAVCodecContext::Parse(const uint8_t* data, int32_t size) {
    if (!m_parser) {
        m_parser = av_parser_init(AV_CODEC_ID_H264);
        if (!m_parserContext) m_parserContext = avcodec_alloc_context3(nullptr);
        if (!m_parser || !m_parserContext) throw std::bad_alloc();
        m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
    // The parser keeps the parameter sets it saw, and fills the size and type in only for a packet with a
    // slice it could read.
    m_parser->coded_width = 0;
    m_parser->coded_height = 0;
    m_parser->pict_type = AV_PICTURE_TYPE_NONE;
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(m_parser, m_parserContext, &out, &outSize, data, size, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                     0);
}

bool TQZAVCodecContext::Acceptable(const uint8_t* data, int32_t size) {
    if (m_codecId != AV_CODEC_ID_H264) return true;
    Parse(data, size);
    const int64_t width = m_parser->coded_width;
    const int64_t height = m_parser->coded_height;
    bool acceptable = true;
    if (width > 0 && height > 0) { // else nothing is declared here: the codec judges the packet
        const int64_t macroblocks = (width / 16) * (height / 16);
        acceptable = (m_boundWidth <= 0 ||
                      (width <= CodedSideOf(m_boundWidth, 16) && height <= CodedSideOf(m_boundHeight, 32))) &&
                     (m_parser->pict_type != AV_PICTURE_TYPE_I ||
                      int64_t{size} * 8 * kMacroblocksPerBit >= macroblocks);
    }
    if (acceptable) {
        std::vector<uint8_t> sets = H264ParameterSetsOf(data, size);
        if (!sets.empty()) {
            if (m_parameterPackets.size() >= kMaxParameterPackets)
                m_parameterPackets.erase(m_parameterPackets.begin());
            m_parameterPackets.push_back(std::move(sets));
        }
        return true;
    }
    // The codec never sees a refused packet; the parser forgets its parameter sets too, so that the packets
    // after it are judged by the ones the codec has.
    av_parser_close(m_parser);
    m_parser = nullptr;
    std::vector<std::vector<uint8_t>> accepted = std::move(m_parameterPackets);
    m_parameterPackets.clear();
    for (std::vector<uint8_t>& packet : accepted) {
        const auto length = packet.size();
        packet.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        Parse(packet.data(), static_cast<int32_t>(length));
        packet.resize(length);
    }
    m_parameterPackets = std::move(accepted);
    return false;
}

const AVFrame* TQZAVCodecContext::Decode(const uint8_t* data, int32_t size, bool allowLast) {
    if (data == nullptr || size <= 0 || !Open(data, size)) return nullptr;
    m_buffer.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(m_buffer.data(), data, static_cast<size_t>(size));
    std::memset(m_buffer.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    if (!Acceptable(m_buffer.data(), size)) return nullptr;
    // The codec itself refuses a larger picture too (a size declared where the parser does not look, and
    // the MPEG decoders, which have no parser check): a pooled or carried context takes the current bound.
    m_context->max_pixels = MaxPixelsOf(m_boundWidth, m_boundHeight);
    av_packet_unref(m_packet);
    m_packet->data = m_buffer.data();
    m_packet->size = size;
    // Each picture comes out with its packet's number, which tells the join's own picture apart.
    const int64_t number = m_packetNumber++;
    m_packet->pts = number;
    const int sent = avcodec_send_packet(m_context, m_packet);
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (sent < 0) return nullptr;
    bool delivered = Receive();
    if (!delivered && !m_hasLast && m_held.size() < kMaxHeldPackets) {
        // A decoder that has taken a packet but shows no picture yet is waiting for later ones to put its
        // pictures in display order; the first picture of a stream is never preceded, so it is let out now.
        m_held.push_back({number, std::vector<uint8_t>(data, data + size)});
        delivered = DrainHeld();
    }
    if (delivered) {
        m_hasLast = true;
        m_held.clear();
    }
    return delivered || (allowLast && m_hasLast) ? m_last : nullptr;
}

int TQZAVCodecContext::ReorderDepth() const {
    return m_context ? m_context->has_b_frames : 0;
}

const AVFrame* TQZAVCodecContext::DrainNext() {
    if (!m_context || !avcodec_is_open(m_context) || !m_hasLast) return nullptr;
    if (!m_queued.empty()) {
        av_frame_unref(m_last);
        av_frame_move_ref(m_last, m_queued.front());
        av_frame_free(&m_queued.front());
        m_queued.pop_front();
        return m_last;
    }
    if (!m_draining) {
        if (avcodec_send_packet(m_context, nullptr) < 0) return nullptr;
        m_draining = true;
    }
    while (avcodec_receive_frame(m_context, m_frame) == 0) {
        if (Leading(m_frame)) {
            av_frame_unref(m_frame);
            continue;
        }
        av_frame_unref(m_last);
        av_frame_move_ref(m_last, m_frame);
        return m_last;
    }
    return nullptr;
}

void TQZAVCodecContext::Restart() {
    if (!m_context || !avcodec_is_open(m_context) || !m_hasLast || m_draining) return;
    if (avcodec_send_packet(m_context, nullptr) < 0) return;
    while (avcodec_receive_frame(m_context, m_frame) == 0) {
        AVFrame* queued = Leading(m_frame) ? nullptr : av_frame_alloc();
        if (!queued) {
            av_frame_unref(m_frame);
            continue;
        }
        av_frame_move_ref(queued, m_frame);
        m_queued.push_back(queued);
    }
    // The drained codec takes packets again only once flushed.
    avcodec_flush_buffers(m_context);
}

bool TQZAVCodecContext::Receive() {
    bool delivered = false;
    while (avcodec_receive_frame(m_context, m_frame) == 0) {
        if (Leading(m_frame)) {
            av_frame_unref(m_frame);
            continue;
        }
        if (!m_queued.empty()) {
            // Behind the pictures of the stream before, which come out first.
            AVFrame* queued = av_frame_alloc();
            if (!queued) throw std::bad_alloc();
            av_frame_move_ref(queued, m_frame);
            m_queued.push_back(queued);
            continue;
        }
        av_frame_unref(m_last);
        av_frame_move_ref(m_last, m_frame);
        delivered = true;
    }
    if (!m_queued.empty()) {
        av_frame_unref(m_last);
        av_frame_move_ref(m_last, m_queued.front());
        av_frame_free(&m_queued.front());
        m_queued.pop_front();
        delivered = true;
    }
    return delivered;
}

bool TQZAVCodecContext::DrainHeld() {
    if (avcodec_send_packet(m_context, nullptr) < 0) return false;
    // The first picture in display order is the one the stream shows for the packets so far.
    bool delivered = false;
    if (avcodec_receive_frame(m_context, m_frame) == 0) {
        av_frame_unref(m_last);
        av_frame_move_ref(m_last, m_frame);
        delivered = true;
        // Fed again, the codec puts out first the pictures that come before this one in display order:
        // an open group's leading pictures, or those before a recovery point, which refer to pictures
        // before the join and come out made up (show-all). The flush made the codec forget that it showed
        // this one, so they would follow it, out of order; they are passed over until it comes again.
        m_joinNumber = m_last->pts;
        m_leadingLeft = m_joinNumber == AV_NOPTS_VALUE ? 0 : kMaxLeadingPictures;
    }
    while (avcodec_receive_frame(m_context, m_frame) == 0)
        av_frame_unref(m_frame);
    // The drained codec takes no more packets until flushed, and a flush forgets its reference pictures:
    // they are decoded again, and what the codec holds of them now comes out with later packets.
    avcodec_flush_buffers(m_context);
    for (const THeldPacket& held : m_held) {
        av_packet_unref(m_packet);
        m_buffer.resize(held.Bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        std::memcpy(m_buffer.data(), held.Bytes.data(), held.Bytes.size());
        std::memset(m_buffer.data() + held.Bytes.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
        m_packet->data = m_buffer.data();
        m_packet->size = static_cast<int>(held.Bytes.size());
        m_packet->pts = held.Number;
        avcodec_send_packet(m_context, m_packet);
        m_packet->data = nullptr;
        m_packet->size = 0;
        while (avcodec_receive_frame(m_context, m_frame) == 0) {
            Leading(m_frame); // shown already (the drained picture) or passed over
            av_frame_unref(m_frame);
        }
    }
    return delivered;
}

bool TQZAVCodecContext::Leading(const AVFrame* picture) {
    if (m_leadingLeft == 0) return false;
    if (picture->pts == m_joinNumber) {
        m_leadingLeft = 0;
        return false;
    }
    --m_leadingLeft;
    return true;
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

namespace {

// Contexts of converters gone, newest last; bounded, the oldest freed first.
class TSwsContextPool {
  public:
    static constexpr size_t kMaxContexts = 16;

    SwsContext* Take(const TQZPictureConverter::TKey& key) {
        std::lock_guard guard(m_lock);
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
            if (it->Key == key) {
                SwsContext* context = it->Context;
                m_entries.erase(std::next(it).base());
                return context;
            }
        return nullptr;
    }

    void Give(SwsContext* context, const TQZPictureConverter::TKey& key) {
        if (!context) return;
        SwsContext* evicted = nullptr;
        {
            std::lock_guard guard(m_lock);
            if (m_entries.size() >= kMaxContexts) {
                evicted = m_entries.front().Context;
                m_entries.erase(m_entries.begin());
            }
            m_entries.push_back({context, key});
        }
        sws_freeContext(evicted);
    }

  private:
    struct TEntry {
        SwsContext* Context;
        TQZPictureConverter::TKey Key;
    };
    std::mutex m_lock;
    std::vector<TEntry> m_entries;
};

// Never destroyed: converters held by other statics may go after it at exit.
TSwsContextPool& SwsContextPool() {
    static TSwsContextPool* const pool = new TSwsContextPool;
    return *pool;
}

} // namespace

TQZPictureConverter::~TQZPictureConverter() {
    SwsContextPool().Give(m_context, m_key);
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
    if (!ConvertWritesExactRows(width, target) && height > 0) {
        // sws would write past the image's last row: the rows go through a buffer with room to spare.
        const int rowBytes = width * bytesPerPixel;
        const int scratchRow = (rowBytes + 255) & ~127;
        std::vector<uint8_t> scratch(static_cast<size_t>(scratchRow) * static_cast<size_t>(height));
        uint8_t* const data[4] = {scratch.data(), nullptr, nullptr, nullptr};
        const int linesize[4] = {scratchRow, 0, 0, 0};
        if (!Scale(source, data, linesize, width, height, target, flags)) return false;
        for (int y = 0; y < height; ++y)
            std::memcpy(image->GetPtrOfPixelRow(y), scratch.data() + static_cast<size_t>(y) * scratchRow,
                        static_cast<size_t>(rowBytes));
        return true;
    }
    uint8_t* const data[4] = {image->GetPtrOfPixelRow(0), nullptr, nullptr, nullptr};
    const int linesize[4] = {image->GetScanlineSize(), 0, 0, 0};
    return Scale(source, data, linesize, width, height, target, flags);
}

bool TQZPictureConverter::Convert(const TQZPicture& source, TQZOwnedPicture& target, int flags) {
    return Scale(source, target.Data, target.Linesize, target.Width, target.Height, target.Format, flags);
}

bool TQZPictureConverter::ConvertInto(const TQZPicture& source, uint8_t* firstRow, int rowDistance, int width,
                                      int height, AVPixelFormat target, int flags) {
    if (!firstRow || target == AV_PIX_FMT_NONE) return false;
    uint8_t* const data[4] = {firstRow, nullptr, nullptr, nullptr};
    const int linesize[4] = {rowDistance, 0, 0, 0};
    return Scale(source, data, linesize, width, height, target, flags);
}

bool TQZPictureConverter::Prepare(const TQZPicture& source, int width, int height, AVPixelFormat target,
                                  int flags) {
    return Context(source, width, height, target, flags);
}

bool TQZPictureConverter::Context(const TQZPicture& source, int width, int height, AVPixelFormat target,
                                  int flags) {
    if (source.Width <= 0 || source.Height <= 0 || width <= 0 || height <= 0) return false;
    bool fullRange = false;
    const AVPixelFormat sourceFormat = PlainFormatOf(source.Format, fullRange);
    const TKey key{source.Width, source.Height, sourceFormat, width, height, target, flags};
    if (!m_context || !(key == m_key))
        if (SwsContext* pooled = SwsContextPool().Take(key)) {
            sws_freeContext(m_context);
            m_context = pooled;
        }
    m_key = key;
    m_context = sws_getCachedContext(m_context, source.Width, source.Height, sourceFormat, width, height,
                                     target, flags, nullptr, nullptr, nullptr);
    if (!m_context) return false;
    int* inverseTable = nullptr;
    int* table = nullptr;
    int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // A JPEG's samples are the client's YUV values as they stand (the own codec keeps them too): between YUV
    // formats they are copied unchanged, and RGB is computed with the full-range formula.
    const bool rgbTarget = av_pix_fmt_desc_get(target)->flags & AV_PIX_FMT_FLAG_RGB;
    const int wantedTargetRange = fullRange && !rgbTarget ? 1 : 0;
    // sws reports an RGB target as full range whatever it was set to (its range is not used), so only a YUV
    // or gray target's range is compared: else every conversion to RGB rebuilt the context's tables.
    if (sws_getColorspaceDetails(m_context, &inverseTable, &sourceRange, &table, &targetRange, &brightness,
                                 &contrast, &saturation) >= 0 &&
        (sourceRange != static_cast<int>(fullRange) || (!rgbTarget && targetRange != wantedTargetRange)))
        sws_setColorspaceDetails(m_context, inverseTable, fullRange ? 1 : 0, table, wantedTargetRange,
                                 brightness, contrast, saturation);
    return true;
}

bool TQZPictureConverter::Scale(const TQZPicture& source, uint8_t* const data[4], const int linesize[4],
                                int width, int height, AVPixelFormat target, int flags) {
    if (!Context(source, width, height, target, flags)) return false;
    return sws_scale(m_context, source.Data, source.Linesize, 0, source.Height, data, linesize) == height;
}

bool ConvertWritesExactRows(int width, AVPixelFormat target) {
    if (width <= 0) return false;
    switch (target) {
    case AV_PIX_FMT_BGRA:
        return width % 16 == 0;
    case AV_PIX_FMT_GRAY8:
        return width % 64 == 0;
    default:
        return width % 32 == 0;
    }
}

// ---- Deferred conversion ----

namespace {

thread_local int t_deferredScopes = 0;

class TQZDeferredImage final : public TQZDeferredImageBase {
  public:
    TQZDeferredImage(AVFrame* picture, int width, int height)
        : TQZDeferredImageBase(width, height), m_picture(picture) {}
    ~TQZDeferredImage() override { av_frame_free(&m_picture); }

    bool WritesExactRows() override { return ConvertWritesExactRows(GetDxInPixels(), AV_PIX_FMT_BGRA); }

  protected:
    IQZImagePtr MakePixels() override {
        IQZImagePtr image = CreateQZImageBySizeInPixels(2, GetDxInPixels(), GetDyInPixels());
        TQZPictureConverter converter;
        if (!converter.Convert(PictureOf(m_picture), image, AV_PIX_FMT_BGRA))
            throw EQZAVCodecVideoDecoder("Unable to decode video frame");
        av_frame_free(&m_picture);
        return image;
    }

    bool WriteInto(uint8_t* firstRow, int32_t rowDistance) override {
        if (!m_picture) return false;
        // The image's own pixels are opaque whatever the picture holds; converted straight, an alpha plane
        // would reach the rows.
        const AVPixFmtDescriptor* descriptor =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(m_picture->format));
        if (!descriptor || (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA)) return false;
        TQZPictureConverter converter;
        return converter.ConvertInto(PictureOf(m_picture), firstRow, rowDistance, GetDxInPixels(),
                                     GetDyInPixels(), AV_PIX_FMT_BGRA);
    }

  private:
    AVFrame* m_picture; // the decoded picture, until the image has pixels of its own
};

} // namespace

IQZImagePtr CreateDeferredImage(const AVFrame* picture, int width, int height) {
    if (!picture || width <= 0 || height <= 0) throw EQZAVCodecVideoDecoder("Unable to decode video frame");
    {
        // The conversion must build now: a picture FFmpeg cannot convert fails its decode, as before.
        TQZPictureConverter converter;
        if (!converter.Prepare(PictureOf(picture), width, height, AV_PIX_FMT_BGRA))
            throw EQZAVCodecVideoDecoder("Unable to decode video frame");
    }
    AVFrame* kept = av_frame_clone(picture);
    if (!kept) throw std::bad_alloc();
    return std::make_shared<TQZDeferredImage>(kept, width, height);
}

int32_t TQZDeferredImageBase::GetPixelFormat() {
    if (IQZImage* image = m_image.load(std::memory_order_acquire)) return image->GetPixelFormat();
    return 2;
}

bool TQZDeferredImageBase::ConvertInto(uint8_t* firstRow, int32_t rowDistance) {
    std::lock_guard guard(m_lock);
    if (m_pixels) return false;
    return WriteInto(firstRow, rowDistance);
}

IQZImage& TQZDeferredImageBase::Pixels() {
    if (IQZImage* image = m_image.load(std::memory_order_acquire)) return *image;
    std::lock_guard guard(m_lock);
    if (!m_pixels) {
        m_pixels = MakePixels();
        m_image.store(m_pixels.get(), std::memory_order_release);
    }
    return *m_pixels;
}

bool DeferredConversionWanted() {
    return t_deferredScopes > 0;
}

TQZDeferredConversionScope::TQZDeferredConversionScope(bool on) : m_on(on) {
    if (m_on) ++t_deferredScopes;
}

TQZDeferredConversionScope::~TQZDeferredConversionScope() {
    if (m_on) --t_deferredScopes;
}

bool ConvertDeferredImage(const IQZImagePtr& image, uint8_t* firstRow, int32_t rowDistance) {
    auto* deferred = dynamic_cast<TQZDeferredImageBase*>(image.get());
    if (!deferred || !firstRow || !deferred->WritesExactRows()) return false;
    return deferred->ConvertInto(firstRow, rowDistance);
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
