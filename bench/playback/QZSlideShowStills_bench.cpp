// Filling a slide-show row of 20 stills with recorded pictures against its ceiling, measured in the same run.
// The pictures are H.264 key frames of the test streams (640 x 480); every still gets a frame of its own,
// so nothing comes from a decode cache.
//   Stills: SetImage of each still on the UI thread: the frame decoded at the still's reduction in the
//   common pixel format, the picture made the still's texture (created once, then rewritten).
//   Ceiling: plain libavcodec (one thread, flushed per picture) decoding the same packets, sws_scale to the
//   same reduced size in BGRA, and a raw glTexSubImage2D of each picture into a texture of that size.
// Wall time of each filled row; counters ms (stills), ceiling_ms and ratio (goal <= 1.3).
// Needs an X server (run under xvfb-run).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "playback/slideshow/QZSlideShow.h"
#include "testserver/QZTestStreams.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/core/QZVideoFrame.h"

namespace {

constexpr int kStills = 20;
constexpr int kWidth = 640, kHeight = 480;

void EnsureApplication() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "playback_QZSlideShowStills_bench";
        static char* argv[] = {name, nullptr};
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
        static QApplication application(argc, argv);
    }
}

double Ms(std::chrono::steady_clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

// The device, a slide show with one row and the key frame's bytes.
class TEnvironment {
  public:
    TEnvironment() {
        EnsureApplication();
        av_log_set_level(AV_LOG_QUIET);
        InitalizeDirectX();
        DirectXValidated = true;
        m_dx = std::make_unique<TQZDirectX>(nullptr, 0, "slideshow-bench", false, 1000, 600, false, false);
        if (!m_dx->Usable) throw std::runtime_error("no GL device: " + m_dx->ErrorText);
        m_dx->CreateStatusTextures(true);
        TQZSlideShowHost host;
        host.CreatePlaybackManager = [] { return std::shared_ptr<IQZClientPlaybackManagerBase>(); };
        host.ImageThread = false;
        host.CursorPos = [] { return QPoint(-1000, -1000); };
        // The stills' times are long past.
        host.Now = [] { return TUTCTime(20'000'000'000'000LL); };
        m_show = std::make_unique<TQZSlideShow>(m_dx.get(), 13'400'000'000'000LL,
                                                TQZFloatRect::Create(0, 0, 1600, 600), nullptr, host);
        auto channel = m_show->AddChannel(TGUID{1, 0, 0, {}}, TGUID{2, 0, 0, {}}, false, false, -1, "bench");
        m_row = std::static_pointer_cast<TQZSlideShowChannel>(channel);
        if (!m_row || m_row->GetFrameCount() < kStills)
            throw std::runtime_error("the row holds too few stills");
        const auto frames = TestStreamFrames(TQZTestStreamFormat::H264, kWidth, kHeight);
        m_key = (*frames)[0].Frame;
        m_packet.assign(size_t(m_key->GetSize() - 16) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(m_packet.data(), m_key->GetPtr() + 16, size_t(m_key->GetSize() - 16));
        const qzslideshow::TQZSlideShowFramePtr first = m_row->GetFrame(0);
        m_stillWidth = int(std::lround(first->GetRect().Width));
        m_stillHeight = int(std::lround(first->GetRect().Height));
        const int32_t scale = GetScaleDownFromImageSizes(kWidth, kHeight, m_stillWidth, m_stillHeight, false);
        m_outWidth = (kWidth + scale - 1) / scale;
        m_outHeight = (kHeight + scale - 1) / scale;
    }
    ~TEnvironment() {
        m_row.reset();
        m_show.reset();
        m_dx.reset();
        if (QZDirectXResources) FinalizeDirectX();
        DirectXValidated = false;
    }

    // One row filled through the stills; false when a still shows no picture.
    bool FillStills() {
        for (int i = 0; i < kStills; ++i) {
            IQZVideoFramePtr frame = CreateVideoFrame();
            frame->Assign(true, true, false, m_key, nullptr, nullptr);
            TQZPlaybackVideoFrame record;
            record.Time = m_row->GetFrame(i)->GetTime();
            record.Frame = frame;
            m_row->GetFrame(i)->SetImage(record, true);
        }
        m_dx->GetDevice()->MakeCurrent();
        QOpenGLContext::currentContext()->functions()->glFinish();
        for (int i = 0; i < kStills; ++i)
            if (m_row->GetFrame(i)->GetState() > qzslideshow::fsRepeated ||
                m_row->GetFrame(i)->GetTexture() < 0)
                return false;
        return true;
    }

    TQZDirectX* Device() const { return m_dx.get(); }
    const std::vector<uint8_t>& Packet() const { return m_packet; }
    int OutWidth() const { return m_outWidth; }
    int OutHeight() const { return m_outHeight; }

  private:
    std::unique_ptr<TQZDirectX> m_dx;
    std::unique_ptr<TQZSlideShow> m_show;
    std::shared_ptr<TQZSlideShowChannel> m_row;
    IQZMemPtr m_key;
    std::vector<uint8_t> m_packet;
    int m_stillWidth = 0, m_stillHeight = 0, m_outWidth = 0, m_outHeight = 0;
};

// Plain libavcodec, swscale and glTexSubImage2D.
class TCeiling {
  public:
    TCeiling(TQZDirectX* device, int width, int height) : m_device(device), m_width(width), m_height(height) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = avcodec_alloc_context3(codec);
        m_context->thread_count = 1;
        if (avcodec_open2(m_context, codec, nullptr) < 0)
            throw std::runtime_error("H.264 decoder did not open");
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        m_output.resize(size_t{4} * size_t(width) * size_t(height));
        m_device->GetDevice()->MakeCurrent();
        QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
        gl->glGenTextures(1, &m_texture);
        gl->glBindTexture(GL_TEXTURE_2D, m_texture);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    ~TCeiling() {
        m_device->GetDevice()->MakeCurrent();
        QOpenGLContext::currentContext()->functions()->glDeleteTextures(1, &m_texture);
        sws_freeContext(m_scaler);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }
    bool Fill(const std::vector<uint8_t>& packet) {
        m_device->GetDevice()->MakeCurrent();
        QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
        gl->glBindTexture(GL_TEXTURE_2D, m_texture);
        for (int i = 0; i < kStills; ++i) {
            avcodec_flush_buffers(m_context);
            m_packet->data = const_cast<uint8_t*>(packet.data());
            m_packet->size = int(packet.size()) - AV_INPUT_BUFFER_PADDING_SIZE;
            if (avcodec_send_packet(m_context, m_packet) < 0) return false;
            avcodec_send_packet(m_context, nullptr); // drain: the one picture comes out now
            if (avcodec_receive_frame(m_context, m_frame) != 0) return false;
            m_scaler = sws_getCachedContext(m_scaler, m_frame->width, m_frame->height,
                                            static_cast<AVPixelFormat>(m_frame->format), m_width, m_height,
                                            AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t* const data[4] = {m_output.data(), nullptr, nullptr, nullptr};
            const int linesize[4] = {4 * m_width, 0, 0, 0};
            sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, data, linesize);
            av_frame_unref(m_frame);
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE,
                                m_output.data());
        }
        gl->glFinish();
        return true;
    }

  private:
    TQZDirectX* m_device;
    int m_width, m_height;
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_scaler = nullptr;
    std::vector<uint8_t> m_output;
    GLuint m_texture = 0;
};

void BM_SlideShowFillRow(benchmark::State& state) {
    TEnvironment environment;
    TCeiling ceiling(environment.Device(), environment.OutWidth(), environment.OutHeight());
    // Warm both paths once (textures made, decoders opened).
    if (!environment.FillStills() || !ceiling.Fill(environment.Packet())) {
        state.SkipWithError("a picture did not come");
        return;
    }
    double stills = 0, plain = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        const auto a = std::chrono::steady_clock::now();
        const bool filled = environment.FillStills();
        const auto b = std::chrono::steady_clock::now();
        const bool ceilingFilled = ceiling.Fill(environment.Packet());
        const auto c = std::chrono::steady_clock::now();
        if (!filled || !ceilingFilled) {
            state.SkipWithError("a picture did not come");
            return;
        }
        stills += Ms(b - a);
        plain += Ms(c - b);
        ++rows;
        state.SetIterationTime(std::chrono::duration<double>(b - a).count());
    }
    if (rows == 0) return;
    state.counters["ms"] = stills / double(rows);
    state.counters["ceiling_ms"] = plain / double(rows);
    state.counters["ratio"] = plain > 0 ? stills / plain : 0;
}
BENCHMARK(BM_SlideShowFillRow)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
