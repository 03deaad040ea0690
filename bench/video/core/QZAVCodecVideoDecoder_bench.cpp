// The H.264 decoder over FFmpeg against its ceiling, measured in the same run: a 1080p clip (100 frames,
// GOP 50, made at start-up by libx264 from a moving synthetic picture) through CreateH264VideoDecoder and
// DecodeFrame, and the same packets through plain libavcodec (one decoding thread, as the decoder uses) with
// sws_scale (bilinear) into a reused buffer of the same output. Every iteration decodes the clip both ways in
// turn, timed in the thread's CPU time. Counters: fps and plain_fps (frames a second), ratio
// (fps / plain_fps, goal >= 0.9). Cases: pixel format 2 (BGRA), 4 (YUYV) and pixel format 2 at scale-down 2.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <stdexcept>
#include <vector>

#include "bench/QZBenchTimes.h"
#include "foundation/QZLib.h"
#include "testserver/QZTestVideoEncoder.h"
#include "video/core/QZAVCodecVideoDecoder.h"

namespace {

using namespace qztest;

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 100, kGop = 50;

// A textured picture drifting two pixels a frame, with a bar sweeping across: motion the encoder predicts,
// and residuals for the decoder to add.
TTestPicture PictureOf(int i) {
    TTestPicture picture(kWidth, kHeight, kGrey);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const unsigned u = static_cast<unsigned>(x + 2 * i), v = static_cast<unsigned>(y);
            const unsigned hash = ((u / 8) * 73856093u) ^ ((v / 8) * 19349663u);
            picture.Y[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>((u + v) / 4 + (hash >> 27));
        }
    for (size_t c = 0; c < picture.U.size(); ++c) {
        picture.U[c] = static_cast<uint8_t>(64 + (c % (kWidth / 2) + static_cast<size_t>(i)) / 8);
        picture.V[c] = static_cast<uint8_t>(64 + (c / (kWidth / 2)) / 5);
    }
    const int bar = (40 * i) % (kWidth - 64);
    picture.Fill(bar, 0, bar + 64, kHeight, kRed);
    return picture;
}

const std::vector<std::vector<uint8_t>>& Clip() {
    static const std::vector<std::vector<uint8_t>> packets = [] {
        TEncoderOptions options = X264Options("23");
        options.GopSize = kGop;
        return EncodeVideoOf("libx264", kFrames, PictureOf, options);
    }();
    return packets;
}

// The clip as the client receives it: one memory block per frame.
const std::vector<IQZMemPtr>& ClipBlocks() {
    static const std::vector<IQZMemPtr> blocks = [] {
        std::vector<IQZMemPtr> result;
        for (const auto& packet : Clip()) result.push_back(MemOfBytes(packet));
        return result;
    }();
    return blocks;
}

// ---- The ceiling: plain libavcodec and sws_scale ----

class TPlainDecoder {
  public:
    TPlainDecoder(AVPixelFormat target, int width, int height) : m_target(target), m_width(width), m_height(height) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = avcodec_alloc_context3(codec);
        m_context->thread_count = 1;
        if (avcodec_open2(m_context, codec, nullptr) < 0) throw std::runtime_error("H.264 decoder did not open");
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        m_output.resize(size_t{4} * width * height);
    }
    ~TPlainDecoder() {
        sws_freeContext(m_scaler);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }
    TPlainDecoder(const TPlainDecoder&) = delete;
    TPlainDecoder& operator=(const TPlainDecoder&) = delete;

    // Decodes one packet held in a buffer with the padding libavcodec may read; the frames converted.
    int Decode(const std::vector<uint8_t>& padded, int size) {
        m_packet->data = const_cast<uint8_t*>(padded.data());
        m_packet->size = size;
        if (avcodec_send_packet(m_context, m_packet) < 0) return 0;
        int frames = 0;
        while (avcodec_receive_frame(m_context, m_frame) == 0) {
            m_scaler = sws_getCachedContext(m_scaler, m_frame->width, m_frame->height,
                                            static_cast<AVPixelFormat>(m_frame->format), m_width, m_height,
                                            m_target, SWS_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t* const data[4] = {m_output.data(), nullptr, nullptr, nullptr};
            const int bytesPerPixel = m_target == AV_PIX_FMT_BGRA ? 4 : 2;
            const int linesize[4] = {bytesPerPixel * m_width, 0, 0, 0};
            sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, data, linesize);
            benchmark::DoNotOptimize(m_output.data());
            ++frames;
        }
        return frames;
    }

  private:
    AVPixelFormat m_target;
    int m_width, m_height;
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_scaler = nullptr;
    std::vector<uint8_t> m_output;
};

// The clip's packets, each with the zeroed padding after it.
const std::vector<std::vector<uint8_t>>& PaddedClip() {
    static const std::vector<std::vector<uint8_t>> padded = [] {
        std::vector<std::vector<uint8_t>> result;
        for (const auto& packet : Clip()) {
            std::vector<uint8_t> bytes(packet.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            std::memcpy(bytes.data(), packet.data(), packet.size());
            result.push_back(std::move(bytes));
        }
        return result;
    }();
    return padded;
}

// ---- The runs ----

// This thread's CPU time for f: both ways decode on the calling thread alone (one decoding thread, no
// frame threads), so a busy machine does not count against either.
template <typename F> double SecondsOf(F f) {
    const double start = BenchThreadCpuSeconds();
    f();
    return BenchThreadCpuSeconds() - start;
}

void DecodeClip(benchmark::State& state, int32_t pixelFormat, int32_t scaleDown, AVPixelFormat plainFormat) {
    av_log_set_level(AV_LOG_ERROR);
    InitializeQZLibException(); // the support library's error texts, as the client sets them up
    const auto& blocks = ClipBlocks();
    const auto& padded = PaddedClip();
    double ours = 0, plain = 0;
    int64_t oursFrames = 0, plainFrames = 0;
    try {
        for (auto _ : state) {
            ours += SecondsOf([&] {
                IQZVideoDecoderPtr decoder = CreateH264VideoDecoder(nullptr, scaleDown);
                TQZDecodedImageArray images;
                for (const IQZMemPtr& block : blocks) {
                    images.clear();
                    decoder->DecodeFrame(block, pixelFormat, images);
                    if (!images.empty() && images.front().Image) ++oursFrames;
                }
            });
            plain += SecondsOf([&] {
                TPlainDecoder decoder(plainFormat, kWidth / scaleDown, kHeight / scaleDown);
                for (size_t i = 0; i < padded.size(); ++i)
                    plainFrames += decoder.Decode(padded[i], static_cast<int>(Clip()[i].size()));
            });
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    FinalizeQZLibException();
    if (ours <= 0 || plain <= 0) return;
    state.counters["fps"] = double(oursFrames) / ours;
    state.counters["plain_fps"] = double(plainFrames) / plain;
    state.counters["ratio"] = (double(oursFrames) / ours) / (double(plainFrames) / plain);
}

void BM_H264ToBGRA(benchmark::State& state) {
    DecodeClip(state, 2, 1, AV_PIX_FMT_BGRA);
}
void BM_H264ToYUYV(benchmark::State& state) {
    DecodeClip(state, 4, 1, AV_PIX_FMT_YUYV422);
}
void BM_H264ToBGRAScaleDown2(benchmark::State& state) {
    DecodeClip(state, 2, 2, AV_PIX_FMT_BGRA);
}

BENCHMARK(BM_H264ToBGRA)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_H264ToYUYV)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_H264ToBGRAScaleDown2)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace
