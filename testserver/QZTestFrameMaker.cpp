#include "testserver/QZTestFrameMaker.h"

#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "foundation/QZBaseException.h"
#include "video/core/QZVideoDecoder.h"

namespace {

constexpr int32_t kMJPEGQuality = 80;
// The custom header's code of H.264.
constexpr int32_t kH264VideoFormat = 0x8002;

IQZMemPtr CustomFrameOfPacket(int32_t videoFormat, int32_t width, int32_t height, const uint8_t* payload,
                              int32_t size) {
    IQZMemPtr mem = CreateQZMemSized(16 + size);
    uint8_t* bytes = static_cast<uint8_t*>(mem->GetMemory());
    const uint8_t header[16] = {'F',
                                'R',
                                'M',
                                1,
                                uint8_t(videoFormat),
                                uint8_t(videoFormat >> 8),
                                uint8_t(videoFormat >> 16),
                                uint8_t(uint32_t(videoFormat) >> 24),
                                uint8_t(width),
                                uint8_t(width >> 8),
                                uint8_t(height),
                                uint8_t(height >> 8),
                                0,
                                0,
                                0,
                                0};
    std::memcpy(bytes, header, sizeof header);
    if (size > 0) std::memcpy(bytes + 16, payload, size_t(size));
    return mem;
}

} // namespace

// One x264 encoder kept for the stream: no B-frames and no look-ahead, so every picture gives its packet at
// once; a key frame (IDR) starts every group of kQZTestH264GopLength.
class TQZTestFrameMaker::TH264Encoder {
  public:
    TH264Encoder(int32_t width, int32_t height) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) throw Exception("The H.264 encoder libx264 is missing");
        m_context = avcodec_alloc_context3(codec);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_context || !m_frame || !m_packet) {
            Free();
            throw Exception("Out of memory for the H.264 encoder");
        }
        m_context->width = width;
        m_context->height = height;
        m_context->pix_fmt = AV_PIX_FMT_YUV420P;
        m_context->time_base = AVRational{1, 25};
        m_context->framerate = AVRational{25, 1};
        m_context->gop_size = kQZTestH264GopLength;
        m_context->max_b_frames = 0;
        m_context->thread_count = 1;
        // Its notes at the start and the end of every stream stay out of the log: one level quieter.
        m_context->log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;
        av_opt_set(m_context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(m_context->priv_data, "tune", "zerolatency", 0);
        av_opt_set(m_context->priv_data, "qp", "23", 0);
        // Every group starts with a key frame a decoder can start from.
        av_opt_set(m_context->priv_data, "forced-idr", "1", 0);
        av_opt_set(m_context->priv_data, "x264-params", "keyint=40:min-keyint=40:scenecut=0", 0);
        if (avcodec_open2(m_context, codec, nullptr) < 0) {
            Free();
            throw Exception("The H.264 encoder did not open");
        }
    }
    ~TH264Encoder() { Free(); }
    TH264Encoder(const TH264Encoder&) = delete;
    TH264Encoder& operator=(const TH264Encoder&) = delete;

    void RestartGroup() { m_forceKey = true; }

    // The picture's packet and whether it is a key frame.
    std::vector<uint8_t> Encode(const TQZTestPicture& picture, bool& keyFrame) {
        m_frame->format = AV_PIX_FMT_YUV420P;
        m_frame->width = picture.Width;
        m_frame->height = picture.Height;
        m_frame->data[0] = const_cast<uint8_t*>(picture.Y.data());
        m_frame->data[1] = const_cast<uint8_t*>(picture.U.data());
        m_frame->data[2] = const_cast<uint8_t*>(picture.V.data());
        m_frame->linesize[0] = picture.Width;
        m_frame->linesize[1] = (picture.Width + 1) / 2;
        m_frame->linesize[2] = (picture.Width + 1) / 2;
        m_frame->pts = m_pts++;
        m_frame->pict_type = m_forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        m_forceKey = false;
        if (avcodec_send_frame(m_context, m_frame) < 0) throw Exception("H.264 encoding failed");
        std::vector<uint8_t> bytes;
        keyFrame = false;
        while (avcodec_receive_packet(m_context, m_packet) == 0) {
            bytes.insert(bytes.end(), m_packet->data, m_packet->data + m_packet->size);
            keyFrame = keyFrame || (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
            av_packet_unref(m_packet);
        }
        if (bytes.empty()) throw Exception("The H.264 encoder held a picture back");
        return bytes;
    }

  private:
    void Free() {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
    }

    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int64_t m_pts = 0;
    bool m_forceKey = false;
};

TQZTestFrameMaker::TQZTestFrameMaker(TQZTestStreamFormat format, int32_t width, int32_t height,
                                     TQZTestPictureTint tint, std::string name)
    : m_format(format), m_width(width), m_height(height), m_tint(tint), m_name(std::move(name)),
      m_picture(NewPicture()) {
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
        throw Exception("A test stream's picture needs an even width and height");
    if (format == TQZTestStreamFormat::H264)
        m_h264 = std::make_unique<TH264Encoder>(width, height);
    else
        m_image = CreateQZImageBySizeInPixels(4, width, height); // YUYV
}

TQZTestFrameMaker::~TQZTestFrameMaker() = default;

TQZTestPicture TQZTestFrameMaker::NewPicture() const {
    return TQZTestPicture(m_width, m_height, m_format == TQZTestStreamFormat::OwnMJPEG);
}

TQZTestEncodedFrame TQZTestFrameMaker::Make(TUTCTime time, int64_t frameNumber) {
    DrawTestPattern(m_picture, m_tint, m_name, time, frameNumber);
    return Encode(m_picture);
}

TQZTestEncodedFrame TQZTestFrameMaker::Encode(const TQZTestPicture& picture) {
    if (picture.Width != m_width || picture.Height != m_height)
        throw Exception("A test picture of another size");
    if (m_h264) {
        if (picture.ChromaHeight == picture.Height) throw Exception("H.264 test pictures are 4:2:0");
        bool keyFrame = false;
        const std::vector<uint8_t> packet = m_h264->Encode(picture, keyFrame);
        return {
            CustomFrameOfPacket(kH264VideoFormat, m_width, m_height, packet.data(), int32_t(packet.size())),
            keyFrame, true};
    }
    if (picture.ChromaHeight != picture.Height) throw Exception("MJPEG test pictures are 4:2:2");
    // Y0 U Y1 V: the planes interleaved into the encoder's image.
    const size_t chromaWidth = size_t(m_width / 2);
    for (int32_t row = 0; row < m_height; ++row) {
        uint8_t* line = m_image->GetPtrOfPixelRow(row);
        const uint8_t* y = &picture.Y[size_t(row) * size_t(m_width)];
        const uint8_t* u = &picture.U[size_t(row) * chromaWidth];
        const uint8_t* v = &picture.V[size_t(row) * chromaWidth];
        for (size_t pair = 0; pair < chromaWidth; ++pair) {
            line[4 * pair] = y[2 * pair];
            line[4 * pair + 1] = u[pair];
            line[4 * pair + 2] = y[2 * pair + 1];
            line[4 * pair + 3] = v[pair];
        }
    }
    return {QuorvaneEncodeImage(m_image, kMJPEGQuality), true, true};
}

void TQZTestFrameMaker::RestartGroup() {
    if (m_h264) m_h264->RestartGroup();
}
