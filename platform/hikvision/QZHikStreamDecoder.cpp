#include "platform/hikvision/QZHikStreamDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace {

enum : int32_t { kNoError = 0, kBadArgument = 1, kBufferFull = 2, kDemuxError = 3, kDecodeError = 4 };

struct TPicture {
    std::vector<uint8_t> Planes; // Y, V, U
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Type = 0;
};

// The length of the program-stream units (pack headers, system headers, PES packets) that lie complete at
// the start of data; the rest waits for more data. Bytes outside any unit are skipped.
size_t CompleteUnitsLength(const std::vector<uint8_t>& data) {
    const uint8_t* p = data.data();
    const size_t n = data.size();
    size_t pos = 0, complete = 0;
    while (pos + 4 <= n) {
        if (p[pos] != 0 || p[pos + 1] != 0 || p[pos + 2] != 1 || (p[pos + 3] < 0xB9)) {
            complete = ++pos;
            continue;
        }
        const uint8_t code = p[pos + 3];
        size_t unit = 0;
        if (code == 0xB9) {
            unit = 4;
        } else if (code == 0xBA) {
            if (pos + 14 > n) break;
            unit = (p[pos + 4] & 0xC0) == 0x40 ? 14 + (p[pos + 13] & 7) : 12; // MPEG-2 or MPEG-1 pack
        } else {
            if (pos + 6 > n) break;
            unit = 6 + (size_t{p[pos + 4]} << 8 | p[pos + 5]);
        }
        if (pos + unit > n) break;
        pos += unit;
        complete = pos;
    }
    return complete;
}

class TStreamDecoder {
  public:
    TStreamDecoder(const uint8_t* header, int32_t headerLength, int32_t bufferSize)
        : m_header(header, header + headerLength), m_bufferSize(bufferSize) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = avcodec_alloc_context3(codec);
        m_parser = av_parser_init(AV_CODEC_ID_H264);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        if (!codec || !m_context || !m_parser || !m_packet || !m_frame) throw std::bad_alloc();
        m_context->thread_count = 1;
        if (avcodec_open2(m_context, codec, nullptr) < 0) throw std::bad_alloc();
    }
    ~TStreamDecoder() {
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        av_parser_close(m_parser);
        avcodec_free_context(&m_context);
    }
    TStreamDecoder(const TStreamDecoder&) = delete;
    TStreamDecoder& operator=(const TStreamDecoder&) = delete;

    void ThrowBFrames(bool on) { m_context->skip_frame = on ? AVDISCARD_BIDIR : AVDISCARD_DEFAULT; }

    void BoundPicture(int32_t width, int32_t height) {
        m_boundWidth = width > 0 && height > 0 ? width : 0;
        m_boundHeight = width > 0 && height > 0 ? height : 0;
        // The codec's own ceiling too, for a size declared where the parser does not look: the coded
        // picture with a margin each way for the padding of its buffers.
        constexpr int64_t kBufferMargin = 256;
        m_context->max_pixels = m_boundWidth == 0 ? INT_MAX
                                                  : (CodedSideOf(m_boundWidth, 64) + kBufferMargin) *
                                                        (CodedSideOf(m_boundHeight, 32) + kBufferMargin);
    }

    bool Input(const uint8_t* data, int32_t size) {
        if (size < 0 || (size > 0 && data == nullptr)) return Fail(kBadArgument);
        if (m_pending.size() + static_cast<size_t>(size) > static_cast<size_t>(m_bufferSize))
            return Fail(kBufferFull);
        m_pending.insert(m_pending.end(), data, data + size);
        return true;
    }

    bool GetOneFrame(HK_STD_FRAME_INFO& info) {
        if (m_pictures.empty()) DemuxPending();
        if (m_pictures.empty()) return false;
        m_current = std::move(m_pictures.front());
        m_pictures.pop_front();
        info.pBuf = m_current.Planes.data();
        info.nWidth = m_current.Width;
        info.nHeight = m_current.Height;
        info.nFrameType = m_current.Type;
        return true;
    }

    int32_t LastError() const { return m_lastError; }

  private:
    bool Fail(int32_t error) {
        m_lastError = error;
        return false;
    }

    struct TReader {
        const uint8_t* Data;
        size_t Size;
        size_t Position = 0;
    };
    static int Read(void* opaque, uint8_t* buffer, int size) {
        auto* reader = static_cast<TReader*>(opaque);
        const size_t count = std::min(static_cast<size_t>(size), reader->Size - reader->Position);
        if (count == 0) return AVERROR_EOF;
        std::memcpy(buffer, reader->Data + reader->Position, count);
        reader->Position += count;
        return static_cast<int>(count);
    }

    // Demuxes the complete units put in so far and decodes their video; a picture of the data is taken as
    // ending with the data (the pictures of one input are whole).
    void DemuxPending() {
        const size_t length = CompleteUnitsLength(m_pending);
        if (length == 0) return;
        TReader reader{m_pending.data(), length};
        constexpr int kIOBufferSize = 4096;
        auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIOBufferSize));
        AVIOContext* io =
            ioBuffer ? avio_alloc_context(ioBuffer, kIOBufferSize, 0, &reader, Read, nullptr, nullptr)
                     : nullptr;
        AVFormatContext* format = io ? avformat_alloc_context() : nullptr;
        if (!format) {
            if (io)
                av_freep(&io->buffer);
            else
                av_free(ioBuffer);
            avio_context_free(&io);
            Fail(kDemuxError);
            return;
        }
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&format, nullptr, av_find_input_format("mpeg"), nullptr) < 0) {
            Fail(kDemuxError); // the context is freed by the failed open
        } else {
            AVPacket* packet = av_packet_alloc();
            while (packet && av_read_frame(format, packet) >= 0) {
                if (format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                    Parse(packet->data, packet->size);
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
            Parse(nullptr, 0); // the data's last picture
            avformat_close_input(&format);
        }
        av_freep(&io->buffer);
        avio_context_free(&io);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(length));
    }

    // The demuxer's packets follow the PES packets; the parser joins them into whole pictures.
    void Parse(const uint8_t* data, int size) {
        do {
            uint8_t* out = nullptr;
            int outSize = 0;
            // The parser fills the size and type in only for a picture it could read.
            m_parser->coded_width = 0;
            m_parser->coded_height = 0;
            m_parser->pict_type = AV_PICTURE_TYPE_NONE;
            const int used = av_parser_parse2(m_parser, m_context, &out, &outSize, data, size, AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            if (used < 0) break;
            data += used;
            size -= used;
            if (outSize <= 0) continue;
            if (CarriesItsPicture(outSize) && WithinBound())
                Decode(out, outSize);
            else
                Fail(kDecodeError);
        } while (size > 0);
    }

    // The slices of an intra picture code every macroblock, and the flattest an encoder makes take well over
    // a bit for every eight: a picture in fewer bytes announces a size it does not carry (a cut or hostile
    // stream), which the codec would make up, concealing each missing macroblock, for seconds at the
    // largest sizes.
    bool CarriesItsPicture(int size) const {
        constexpr int64_t kMacroblocksPerBit = 8;
        const int64_t macroblocks = int64_t{m_parser->coded_width / 16} * (m_parser->coded_height / 16);
        return m_parser->pict_type != AV_PICTURE_TYPE_I ||
               int64_t{size} * 8 * kMacroblocksPerBit >= macroblocks;
    }

    // A picture larger than the camera sends (its coded size: whole macroblocks, pairs of them high for
    // interlaced pictures) is refused before the codec sizes anything.
    bool WithinBound() const {
        return m_boundWidth == 0 || m_parser->coded_width <= 0 || m_parser->coded_height <= 0 ||
               (m_parser->coded_width <= CodedSideOf(m_boundWidth, 16) &&
                m_parser->coded_height <= CodedSideOf(m_boundHeight, 32));
    }

    static int64_t CodedSideOf(int64_t side, int64_t unit) { return (side + unit - 1) / unit * unit; }

    void Decode(const uint8_t* data, int size) {
        av_packet_unref(m_packet);
        if (av_new_packet(m_packet, size) < 0) return (void)Fail(kDecodeError);
        std::memcpy(m_packet->data, data, static_cast<size_t>(size));
        if (avcodec_send_packet(m_context, m_packet) < 0) Fail(kDecodeError);
        while (avcodec_receive_frame(m_context, m_frame) == 0) {
            if (m_frame->format == AV_PIX_FMT_YUV420P || m_frame->format == AV_PIX_FMT_YUVJ420P)
                m_pictures.push_back(PictureOf(m_frame));
            else
                Fail(kDecodeError);
            av_frame_unref(m_frame);
        }
    }

    static TPicture PictureOf(const AVFrame* frame) {
        TPicture picture;
        picture.Width = frame->width;
        picture.Height = frame->height;
        picture.Type = frame->pict_type == AV_PICTURE_TYPE_I   ? 0
                       : frame->pict_type == AV_PICTURE_TYPE_B ? 2
                                                               : 1;
        const int chromaWidth = frame->width / 2;
        const int chromaHeight = frame->height / 2;
        const size_t lumaSize = static_cast<size_t>(frame->width) * frame->height;
        const size_t chromaSize = static_cast<size_t>(chromaWidth) * chromaHeight;
        picture.Planes.resize(lumaSize + 2 * chromaSize);
        uint8_t* y = picture.Planes.data();
        av_image_copy_plane(y, frame->width, frame->data[0], frame->linesize[0], frame->width, frame->height);
        av_image_copy_plane(y + lumaSize, chromaWidth, frame->data[2], frame->linesize[2], chromaWidth,
                            chromaHeight);
        av_image_copy_plane(y + lumaSize + chromaSize, chromaWidth, frame->data[1], frame->linesize[1],
                            chromaWidth, chromaHeight);
        return picture;
    }

    std::vector<uint8_t> m_header;
    const int32_t m_bufferSize;
    std::vector<uint8_t> m_pending;
    std::deque<TPicture> m_pictures;
    TPicture m_current;
    AVCodecContext* m_context = nullptr;
    AVCodecParserContext* m_parser = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int32_t m_lastError = kNoError;
    int64_t m_boundWidth = 0;
    int64_t m_boundHeight = 0;
};

std::mutex& HandleLock() {
    static std::mutex lock;
    return lock;
}
std::map<int32_t, std::unique_ptr<TStreamDecoder>>& Handles() {
    static std::map<int32_t, std::unique_ptr<TStreamDecoder>> handles;
    return handles;
}

// One handle is used by one thread at a time; the table itself is shared.
TStreamDecoder* Find(int32_t handle) {
    std::lock_guard<std::mutex> guard(HandleLock());
    const auto it = Handles().find(handle);
    return it == Handles().end() ? nullptr : it->second.get();
}

} // namespace

bool HK_STD_CreateHandle(const uint8_t* header, int32_t headerLength, int32_t bufferSize, int32_t& handle) {
    if (header == nullptr || headerLength <= 0 || bufferSize <= 0) return false;
    std::unique_ptr<TStreamDecoder> decoder;
    try {
        decoder = std::make_unique<TStreamDecoder>(header, headerLength, bufferSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::lock_guard<std::mutex> guard(HandleLock());
    static int32_t next = 0;
    handle = next++;
    Handles()[handle] = std::move(decoder);
    return true;
}

bool HK_STD_SetThrowBFrameNum(int32_t handle, int32_t count) {
    TStreamDecoder* decoder = Find(handle);
    if (!decoder) return false;
    decoder->ThrowBFrames(count > 0);
    return true;
}

bool HK_STD_SetMaxPictureSize(int32_t handle, int32_t width, int32_t height) {
    TStreamDecoder* decoder = Find(handle);
    if (!decoder) return false;
    decoder->BoundPicture(width, height);
    return true;
}

bool HK_STD_InputData(int32_t handle, const uint8_t* data, int32_t size) {
    TStreamDecoder* decoder = Find(handle);
    return decoder && decoder->Input(data, size);
}

bool HK_STD_GetOneFrame(int32_t handle, HK_STD_FRAME_INFO& info) {
    TStreamDecoder* decoder = Find(handle);
    return decoder && decoder->GetOneFrame(info);
}

bool HK_STD_DestroyHandle(int32_t handle) {
    std::unique_ptr<TStreamDecoder> decoder;
    {
        std::lock_guard<std::mutex> guard(HandleLock());
        const auto it = Handles().find(handle);
        if (it == Handles().end()) return false;
        decoder = std::move(it->second);
        Handles().erase(it);
    }
    return true;
}

int32_t HK_STD_GetLastError(int32_t handle) {
    TStreamDecoder* decoder = Find(handle);
    return decoder ? decoder->LastError() : kBadArgument;
}
