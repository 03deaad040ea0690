// The H.264 decoder over FFmpeg against its ceiling, measured in the same run: a 1080p clip (100 frames,
// GOP 50, made at start-up by libx264 from a moving synthetic picture) through CreateH264VideoDecoder and
// DecodeFrame, and the same packets through plain libavcodec (one decoding thread, as the decoder uses) with
// sws_scale (bilinear) into a reused buffer of the same output. Every iteration decodes the clip both ways in
// turn, timed in the thread's CPU time. Counters: fps and plain_fps (frames a second), ratio
// (fps / plain_fps, goal >= 0.9). Cases: pixel format 2 (BGRA), 4 (YUYV) and pixel format 2 at scale-down 2.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <vector>

#include "bench/QZBenchPlainH264.h"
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
        for (const auto& packet : Clip())
            result.push_back(MemOfBytes(packet));
        return result;
    }();
    return blocks;
}

// The clip's packets, each with the zeroed padding after it.
const std::vector<std::vector<uint8_t>>& PaddedClip() {
    static const std::vector<std::vector<uint8_t>> padded = PaddedPackets(Clip());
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
                TBenchPlainH264 decoder(plainFormat, kWidth / scaleDown, kHeight / scaleDown);
                for (const auto& packet : padded)
                    plainFrames += decoder.Decode(packet.data(), PaddedSize(packet));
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
