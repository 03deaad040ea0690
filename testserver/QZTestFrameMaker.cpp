/*
 * Draws a test pattern for a requested time and frame number and encodes it, either as MJPEG from
 * a YUYV image or through a persistent x264 encoder. H.264 pictures pass through FeedH264 into the
 * encoder, whose packets wait in its queue until TakeH264 wraps one in the custom header. Encoders
 * with look-ahead return nothing at first, so Make draws later frames in advance and remembers how
 * many. That count, the encoder's references and the resize position carry over between calls, so
 * the order of calls matters.
 */
#include "testserver/QZTestFrameMaker.h"

#include <cstring>
#include <deque>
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

// Puts a 16-byte header before the payload. Numbers are stored low byte first: format 0x8002
// becomes 02 80 00 00 and width 704 (0x02C0) becomes C0 02. Width and height have two bytes each,
// so they must stay at or below 65535.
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
    // An empty payload may come with a null pointer, which memcpy must not be given.
    if (size > 0) std::memcpy(bytes + 16, payload, size_t(size));
    return mem;
}

} // namespace

// Matching is exact and case-sensitive; a text that matches none of these falls through to MJPEG.
TQZTestStreamFormat TestStreamFormatOfCodec(const std::string& codec) {
    if (codec == "H264") return TQZTestStreamFormat::H264;
    if (codec == "H264-High") return TQZTestStreamFormat::H264High;
    if (codec == "H264-Main") return TQZTestStreamFormat::H264Main;
    if (codec == "H264-Resize") return TQZTestStreamFormat::H264Resize;
    if (codec == "H264-IntraRefresh") return TQZTestStreamFormat::H264IntraRefresh;
    if (codec == "H264-OpenGOP") return TQZTestStreamFormat::H264OpenGOP;
    return TQZTestStreamFormat::OwnMJPEG;
}

// One x264 encoder kept for the stream, set up as the format says; a key frame (IDR) starts every group of
// kQZTestH264GopLength. Packets leave in decode order, queued until taken.
struct TQZTestFrameMaker::TH264Packet {
    // The encoder's output alone; the custom header is added later by PacketFrame.
    std::vector<uint8_t> Bytes;
    bool KeyFrame = false;
};

// Feed moves every finished packet into the queue before it returns, so HasPacket tells at once
// whether more pictures are needed. After Drain the encoder takes no further pictures and has to
// be replaced.
class TQZTestFrameMaker::TH264Encoder {
  public:
    using TPacket = TH264Packet;

    TH264Encoder(TQZTestStreamFormat format, int32_t width, int32_t height)
        : m_width(width), m_height(height) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) throw Exception("The H.264 encoder libx264 is missing");
        m_context = avcodec_alloc_context3(codec);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_context || !m_frame || !m_packet) {
            // A constructor that throws gets no destructor call, so what was allocated so far must
            // be released here; the same holds when opening fails below.
            Free();
            throw Exception("Out of memory for the H.264 encoder");
        }
        // The size is fixed once the encoder is open, which is why a resize needs a new encoder.
        m_context->width = width;
        m_context->height = height;
        m_context->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick per picture, matching the pts that Feed counts up by one. The times drawn into
        // the pictures do not enter the encoder's timing.
        m_context->time_base = AVRational{1, 25};
        m_context->framerate = AVRational{25, 1};
        m_context->gop_size = kQZTestH264GopLength;
        // Frame threading in x264 delays output further; with one thread the delay comes from the
        // format's settings alone.
        m_context->thread_count = 1;
        // Its notes at the start and the end of every stream stay out of the log: one level quieter.
        m_context->log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;
        if (format == TQZTestStreamFormat::H264) {
            m_context->max_b_frames = 0;
            av_opt_set(m_context->priv_data, "preset", "ultrafast", 0);
            av_opt_set(m_context->priv_data, "tune", "zerolatency", 0);
            av_opt_set(m_context->priv_data, "qp", "23", 0);
        } else if (format == TQZTestStreamFormat::H264High ||
                   format == TQZTestStreamFormat::H264IntraRefresh ||
                   format == TQZTestStreamFormat::H264OpenGOP) {
            // The default preset at its constant quality, B-frames as it has them.
            m_context->max_b_frames = -1;
            // Without the zerolatency tune the encoder looks ahead and holds pictures back; Make
            // and Encode go on feeding until a packet appears.
            av_opt_set(m_context->priv_data, "preset", "medium", 0);
        } else {
            // A low-delay camera: Main profile, no B-frames, no look-ahead.
            m_context->max_b_frames = 0;
            av_opt_set(m_context->priv_data, "preset", "medium", 0);
            av_opt_set(m_context->priv_data, "tune", "zerolatency", 0);
            av_opt_set(m_context->priv_data, "profile", "main", 0);
        }
        // Every group starts with a key frame a decoder can start from.
        av_opt_set(m_context->priv_data, "forced-idr", "1", 0);
        // The keyint of 40 repeats kQZTestH264GopLength as text, so the two must change together.
        // scenecut=0 stops a change of picture content from starting a group early. Options have
        // to be set before avcodec_open2, which reads them.
        av_opt_set(m_context->priv_data, "x264-params",
                   format == TQZTestStreamFormat::H264IntraRefresh
                       ? "keyint=40:min-keyint=40:scenecut=0:intra-refresh=1:b-pyramid=none:ref=1"
                   : format == TQZTestStreamFormat::H264OpenGOP
                       ? "keyint=40:min-keyint=40:scenecut=0:open-gop=1"
                       : "keyint=40:min-keyint=40:scenecut=0",
                   0);
        if (avcodec_open2(m_context, codec, nullptr) < 0) {
            Free();
            throw Exception("The H.264 encoder did not open");
        }
    }
    ~TH264Encoder() { Free(); }
    TH264Encoder(const TH264Encoder&) = delete;
    TH264Encoder& operator=(const TH264Encoder&) = delete;

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    void RestartGroup() { m_forceKey = true; }

    // The frame only borrows the picture's planes. As it has no reference-counted buffer,
    // libavcodec copies the data while sending, so the caller may redraw or destroy the picture
    // once this returns.
    void Feed(const TQZTestPicture& picture) {
        m_frame->format = AV_PIX_FMT_YUV420P;
        m_frame->width = picture.Width;
        m_frame->height = picture.Height;
        m_frame->data[0] = const_cast<uint8_t*>(picture.Y.data());
        m_frame->data[1] = const_cast<uint8_t*>(picture.U.data());
        m_frame->data[2] = const_cast<uint8_t*>(picture.V.data());
        m_frame->linesize[0] = picture.Width;
        // Chroma rows are half as wide as luma rows: 704 luma bytes go with 352 for U and V.
        m_frame->linesize[1] = (picture.Width + 1) / 2;
        m_frame->linesize[2] = (picture.Width + 1) / 2;
        m_frame->pts = m_pts++;
        m_frame->pict_type = m_forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        m_forceKey = false;
        if (avcodec_send_frame(m_context, m_frame) < 0) throw Exception("H.264 encoding failed");
        // Emptying the encoder after each picture also keeps it ready to accept the next one; a
        // single picture may release no packet or several.
        while (avcodec_receive_packet(m_context, m_packet) == 0) {
            m_queue.push_back({std::vector<uint8_t>(m_packet->data, m_packet->data + m_packet->size),
                               (m_packet->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(m_packet);
        }
    }

    bool HasPacket() const { return !m_queue.empty(); }

    // The stream ends: the pictures held back leave as packets.
    void Drain() {
        // A null frame tells the encoder that the input has ended, and it then hands out what it
        // still holds.
        avcodec_send_frame(m_context, nullptr);
        while (avcodec_receive_packet(m_context, m_packet) == 0) {
            m_queue.push_back({std::vector<uint8_t>(m_packet->data, m_packet->data + m_packet->size),
                               (m_packet->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(m_packet);
        }
    }

    // The queue must not be empty; callers check HasPacket first.
    TPacket Take() {
        TPacket packet = std::move(m_queue.front());
        m_queue.pop_front();
        return packet;
    }

  private:
    // Each of these calls accepts a pointer that is still null and resets it, so this also works
    // on a half-built encoder.
    void Free() {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
    }

    int32_t m_width;
    int32_t m_height;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int64_t m_pts = 0;
    bool m_forceKey = false;
    std::deque<TPacket> m_queue;
};

// m_picture is made by NewPicture, which reads the format and the size, so those members must stay
// declared before it.
TQZTestFrameMaker::TQZTestFrameMaker(TQZTestStreamFormat format, int32_t width, int32_t height,
                                     TQZTestPictureTint tint, std::string name)
    : m_format(format), m_width(width), m_height(height), m_tint(tint), m_name(std::move(name)),
      m_picture(NewPicture()) {
    // Chroma planes have half the width, and in 4:2:0 half the height, so odd sizes would not
    // divide evenly.
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
        throw Exception("A test stream's picture needs an even width and height");
    // The halved picture must itself have even sides: 704x576 gives 352x288, while a width of 702
    // would give 351.
    if (format == TQZTestStreamFormat::H264Resize && (width % 4 != 0 || height % 4 != 0))
        throw Exception("A resizing test stream's picture needs a width and height divisible by 4");
    if (IsTestH264Format(format))
        m_h264 = std::make_unique<TH264Encoder>(format, width, height);
    else
        m_image = CreateQZImageBySizeInPixels(4, width, height); // YUYV
}

// Defined here because destroying the unique_ptr needs the complete TH264Encoder, which the header
// only declares.
TQZTestFrameMaker::~TQZTestFrameMaker() = default;

TQZTestPicture TQZTestFrameMaker::NewPicture() const {
    return TQZTestPicture(m_width, m_height, m_format == TQZTestStreamFormat::OwnMJPEG);
}

// Feeds as many pictures as it takes to get one packet out. If frame 10 is the first and the
// encoder needs three more pictures, this call feeds 10 to 13 and leaves m_ahead at 3; the call
// for frame 11 then starts with 14. Frame numbers must therefore rise by one per call, or pictures
// are skipped or repeated. With B-frames the packet returned may belong to another picture than
// the one asked for.
TQZTestEncodedFrame TQZTestFrameMaker::Make(TUTCTime time, int64_t frameNumber) {
    if (!m_h264) {
        DrawTestPattern(m_picture, m_tint, m_name, time, frameNumber);
        return Encode(m_picture);
    }
    // The pictures fed ahead are the frames that follow this one.
    const auto timeAhead = [&](int64_t ahead) {
        // With the default step of 40, a frame at time 1000 gets 1120 for the picture three ahead;
        // a set time function takes precedence.
        return m_timeOfFrame ? m_timeOfFrame(frameNumber + ahead) : time + ahead * m_frameStep;
    };
    DrawTestPattern(m_picture, m_tint, m_name, timeAhead(m_ahead), frameNumber + m_ahead);
    FeedH264(m_picture);
    while (!m_h264->HasPacket() && m_pending.empty()) {
        ++m_ahead;
        // Four groups, 160 pictures, is the limit that turns an encoder that never answers into an
        // error instead of an endless loop.
        if (m_ahead > 4 * kQZTestH264GopLength) throw Exception("The H.264 encoder held a picture back");
        DrawTestPattern(m_picture, m_tint, m_name, timeAhead(m_ahead), frameNumber + m_ahead);
        FeedH264(m_picture);
    }
    return TakeH264();
}

// Feeds the entire group before taking anything, so no pictures from outside it are drawn ahead.
// For MJPEG it is a plain loop over Make.
std::vector<TQZTestEncodedFrame> TQZTestFrameMaker::MakeGroup(const std::vector<TFrameTime>& frames,
                                                              int64_t firstPicture) {
    std::vector<TQZTestEncodedFrame> made;
    if (!m_h264) {
        for (const TFrameTime& frame : frames)
            made.push_back(Make(frame.Time, frame.Number));
        return made;
    }
    // Sets which half of the resize cycle the group falls in: firstPicture 40 gives 40 / 40 = 1,
    // an odd group, so half size.
    m_fed = firstPicture;
    for (const TFrameTime& frame : frames) {
        DrawTestPattern(m_picture, m_tint, m_name, frame.Time, frame.Number);
        FeedH264(m_picture);
    }
    // Forces out the pictures held back for look-ahead or reordering; the encoder is finished
    // after this.
    m_h264->Drain();
    while (!m_pending.empty() || m_h264->HasPacket())
        made.push_back(TakeH264());
    if (made.size() != frames.size()) throw Exception("The H.264 encoder gave another count of packets");
    return made;
}

// Passes a picture on to the encoder and, for the resizing format, first swaps the encoder and
// shrinks the picture where needed. m_fed advances in that format alone.
void TQZTestFrameMaker::FeedH264(const TQZTestPicture& picture) {
    if (m_format == TQZTestStreamFormat::H264Resize) {
        // Every other group at half the size, from a new encoder: new parameter sets with its key frame.
        const bool half = (m_fed / kQZTestH264GopLength) % 2 == 1;
        const int32_t width = half ? m_width / 2 : m_width;
        const int32_t height = half ? m_height / 2 : m_height;
        if (m_h264->Width() != width) {
            // The old encoder's remaining packets are wrapped before it is replaced, because
            // PacketFrame takes the size for the header from the current encoder. m_pending keeps
            // them ahead of the new encoder's output.
            m_h264->Drain();
            while (m_h264->HasPacket())
                m_pending.push_back(PacketFrame(m_h264->Take()));
            m_h264 = std::make_unique<TH264Encoder>(m_format, width, height);
        }
        ++m_fed;
        if (half) {
            // Shrinks by taking every second pixel of every second row, without averaging: small
            // luma (10, 5) comes from (20, 10). The planes are 4:2:0, so chroma is sampled the
            // same way in its own grid.
            TQZTestPicture small(width, height, false);
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    small.Y[size_t(y) * size_t(width) + size_t(x)] =
                        picture.Y[size_t(2 * y) * size_t(m_width) + size_t(2 * x)];
            const int32_t chromaWidth = width / 2;
            for (int32_t y = 0; y < small.ChromaHeight; ++y)
                for (int32_t x = 0; x < chromaWidth; ++x) {
                    const size_t from = size_t(2 * y) * size_t(m_width / 2) + size_t(2 * x);
                    small.U[size_t(y) * size_t(chromaWidth) + size_t(x)] = picture.U[from];
                    small.V[size_t(y) * size_t(chromaWidth) + size_t(x)] = picture.V[from];
                }
            m_h264->Feed(small);
            return;
        }
    }
    m_h264->Feed(picture);
}

TQZTestEncodedFrame TQZTestFrameMaker::TakeH264() {
    // Packets left by a replaced encoder are older than anything in the current one's queue, so
    // they go first. Callers make sure that one of the two holds a packet.
    if (!m_pending.empty()) {
        TQZTestEncodedFrame frame = m_pending.front();
        m_pending.pop_front();
        return frame;
    }
    return PacketFrame(m_h264->Take());
}

// Valid only while m_h264 is still the encoder that produced the packet.
TQZTestEncodedFrame TQZTestFrameMaker::PacketFrame(const TH264Packet& packet) const {
    return {CustomFrameOfPacket(kH264VideoFormat, m_h264->Width(), m_h264->Height(), packet.Bytes.data(),
                                int32_t(packet.Bytes.size())),
            packet.KeyFrame, true};
}

// Takes the caller's picture instead of drawing one. The size must be the maker's full size even
// for a resizing stream, since FeedH264 does the halving.
TQZTestEncodedFrame TQZTestFrameMaker::Encode(const TQZTestPicture& picture) {
    if (picture.Width != m_width || picture.Height != m_height)
        throw Exception("A test picture of another size");
    if (m_h264) {
        // Equal chroma and luma heights mean 4:2:2; the MJPEG path below demands exactly that
        // layout.
        if (picture.ChromaHeight == picture.Height) throw Exception("H.264 test pictures are 4:2:0");
        // An encoder that holds pictures back is fed this one again until it lets a packet out.
        FeedH264(picture);
        // The caller's next picture is unknown here, so the same one is repeated, and each repeat
        // becomes a further picture of the stream.
        for (int32_t repeat = 0; !m_h264->HasPacket() && m_pending.empty(); ++repeat) {
            if (repeat > 4 * kQZTestH264GopLength) throw Exception("The H.264 encoder held a picture back");
            FeedH264(picture);
        }
        return TakeH264();
    }
    if (picture.ChromaHeight != picture.Height) throw Exception("MJPEG test pictures are 4:2:2");
    // Y0 U Y1 V: the planes interleaved into the encoder's image.
    const size_t chromaWidth = size_t(m_width / 2);
    for (int32_t row = 0; row < m_height; ++row) {
        uint8_t* line = m_image->GetPtrOfPixelRow(row);
        const uint8_t* y = &picture.Y[size_t(row) * size_t(m_width)];
        const uint8_t* u = &picture.U[size_t(row) * chromaWidth];
        const uint8_t* v = &picture.V[size_t(row) * chromaWidth];
        // Two pixels share one U and one V in four bytes: pair 3 fills bytes 12 to 15 with y[6],
        // u[3], y[7] and v[3].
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
    // Nothing to do for MJPEG, where each frame is already a key frame.
    if (m_h264) m_h264->RestartGroup();
}
