// The conversions a live pane runs for every decoded frame, at 1920x1080 on one core, beside their ceilings
// measured in the same run: a plain memcpy of the output's size, and libswscale's single-thread conversion of
// the same picture to BGRA (for YUV 4:4:4 from its planar form: libswscale has no packed Y U V x layout; for
// the 4:2:0 macroblock picture from I420, the planar 4:2:0 form a decoder hands out).
// Each conversion reports "MPixels/s" and, beside it, the two ceilings' rates and its ratio to each
// ("vs_memcpy", "vs_swscale"). "...Into" runs convert into a target kept across calls (the kernels' own
// speed); the others make a fresh image every call, as ConvertTo does.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <vector>

#include "bench/QZBenchTimes.h"
#include "bench/foundation/RatioReporter.h"
#include "supportlib/qzimage.h"

namespace kcr {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kMPixels = double(kWidth) * kHeight / 1e6;

benchmark::Counter Rate(benchmark::State& state) {
    return benchmark::Counter(kMPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The best rate of a few runs of f, in MPixels/s of this thread's CPU time, as the benchmarks' own rates
// are counted (so a busy machine shifts both alike).
template <typename F> double BestRate(F f) {
    f(); // warm: pages touched, caches filled
    double best = 0;
    for (int run = 0; run < 30; ++run) {
        const double start = BenchThreadCpuSeconds();
        f();
        const double seconds = BenchThreadCpuSeconds() - start;
        if (seconds > 0) best = std::max(best, kMPixels / seconds);
    }
    return best;
}

// ---- The ceilings ----

void CopyOutput(std::vector<unsigned char>& from, std::vector<unsigned char>& to) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
}

// libswscale converting one picture of `format` to BGRA into a buffer kept across calls.
class SwscaleToBgra {
  public:
    explicit SwscaleToBgra(AVPixelFormat format) {
        m_context = sws_getContext(kWidth, kHeight, format, kWidth, kHeight, AV_PIX_FMT_BGRA, SWS_BICUBIC,
                                   nullptr, nullptr, nullptr);
        const bool planar = format == AV_PIX_FMT_YUV444P || format == AV_PIX_FMT_YUV420P;
        const int planes = planar ? 3 : 1;
        for (int p = 0; p < planes; ++p) {
            // I420's chroma planes are half as wide and half as high as its luma plane.
            const bool half = format == AV_PIX_FMT_YUV420P && p > 0;
            const int rowBytes = !planar ? 2 * kWidth : half ? kWidth / 2 : kWidth;
            const int rows = half ? kHeight / 2 : kHeight;
            m_planes[p].resize(static_cast<size_t>(rowBytes) * static_cast<size_t>(rows));
            for (size_t i = 0; i < m_planes[p].size(); ++i)
                m_planes[p][i] = static_cast<uint8_t>(0x5A + i % 97 + p);
            m_source[p] = m_planes[p].data();
            m_sourceStride[p] = rowBytes;
        }
        m_output.resize(size_t{4} * kWidth * kHeight);
    }
    ~SwscaleToBgra() { sws_freeContext(m_context); }
    SwscaleToBgra(const SwscaleToBgra&) = delete;
    SwscaleToBgra& operator=(const SwscaleToBgra&) = delete;

    bool Valid() const { return m_context != nullptr; }
    void Convert() {
        uint8_t* out[4] = {m_output.data(), nullptr, nullptr, nullptr};
        const int outStride[4] = {4 * kWidth, 0, 0, 0};
        sws_scale(m_context, m_source, m_sourceStride, 0, kHeight, out, outStride);
        benchmark::DoNotOptimize(m_output.data());
    }

  private:
    SwsContext* m_context = nullptr;
    std::vector<uint8_t> m_planes[3], m_output;
    const uint8_t* m_source[4] = {};
    int m_sourceStride[4] = {};
};

AVPixelFormat SwscaleFormatOf(int format) {
    switch (format) {
    case kPixelFormatYUYV:
        return AV_PIX_FMT_YUYV422;
    case kPixelFormatUYVY:
        return AV_PIX_FMT_UYVY422;
    case kPixelFormatYUV420Block:
        return AV_PIX_FMT_YUV420P;
    default:
        return AV_PIX_FMT_YUV444P;
    }
}

double MemcpyRate() {
    static const double rate = [] {
        std::vector<unsigned char> from(size_t{4} * kWidth * kHeight, 0x5A), to(from.size());
        return BestRate([&] { CopyOutput(from, to); });
    }();
    return rate;
}

double SwscaleRate(int format) {
    static std::map<int, double> rates;
    auto found = rates.find(format);
    if (found != rates.end()) return found->second;
    SwscaleToBgra scaler(SwscaleFormatOf(format));
    const double rate = scaler.Valid() ? BestRate([&] { scaler.Convert(); }) : 0;
    return rates[format] = rate;
}

// The conversion's rate beside both ceilings; the reporter adds the ratios.
void ReportBesideCeilings(benchmark::State& state, int format) {
    state.counters["MPixels/s"] = Rate(state);
    state.counters["memcpy_MPixels/s"] = MemcpyRate();
    state.counters["swscale_MPixels/s"] = SwscaleRate(format);
}

// ---- The conversions ----

// A source picture of `format` filled with a pattern; false (and the run skipped) when this build cannot
// convert it to RGB.
bool MakeSource(benchmark::State& state, int format, CQZImage& source) {
    // Macroblock pictures are coded 1088 rows high.
    const int height = format == kPixelFormatYUV420Block ? 1088 : kHeight;
    CreateBySizeInPixels(source, format, kWidth, height);
    for (int y = 0; y < source.GetDyInSamples(); ++y)
        std::memset(source.Impl().GetPtrOfSample(0, y), 0x5A + y % 64,
                    static_cast<size_t>(source.GetRowSize()));
    try {
        source.Impl().ConvertTo(kPixelFormatRGB);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
    return true;
}

void ConvertToRgb(benchmark::State& state, int format) {
    CQZImage source;
    if (!MakeSource(state, format, source)) return;
    for (auto _ : state) {
        auto rgb = source.Impl().ConvertTo(kPixelFormatRGB);
        benchmark::DoNotOptimize(rgb->GetPtr());
    }
    ReportBesideCeilings(state, format);
}

void ConvertIntoRgb(benchmark::State& state, int format) {
    CQZImage source;
    if (!MakeSource(state, format, source)) return;
    auto target = source.Impl().ConvertTo(kPixelFormatRGB);
    for (auto _ : state) {
        ConvertRows(source.Impl(), 0, source.GetDyInSamples(), *target);
        benchmark::DoNotOptimize(target->GetPtr());
    }
    ReportBesideCeilings(state, format);
}

void BM_YUYVToRGB(benchmark::State& state) {
    ConvertToRgb(state, kPixelFormatYUYV);
}
void BM_YUYVIntoRGB(benchmark::State& state) {
    ConvertIntoRgb(state, kPixelFormatYUYV);
}
void BM_UYVYToRGB(benchmark::State& state) {
    ConvertToRgb(state, kPixelFormatUYVY);
}
void BM_UYVYIntoRGB(benchmark::State& state) {
    ConvertIntoRgb(state, kPixelFormatUYVY);
}
void BM_YUVToRGB(benchmark::State& state) {
    ConvertToRgb(state, kPixelFormatYUV);
}
void BM_YUVIntoRGB(benchmark::State& state) {
    ConvertIntoRgb(state, kPixelFormatYUV);
}
void BM_YUV420BlockToRGB(benchmark::State& state) {
    ConvertToRgb(state, kPixelFormatYUV420Block);
}

// The ceilings on their own.
void BM_MemcpyOfRgbOutput(benchmark::State& state) {
    std::vector<unsigned char> from(size_t{4} * kWidth * kHeight, 0x5A), to(from.size());
    for (auto _ : state)
        CopyOutput(from, to);
    state.counters["MPixels/s"] = Rate(state);
}

void Swscale(benchmark::State& state, AVPixelFormat format) {
    SwscaleToBgra scaler(format);
    if (!scaler.Valid()) {
        state.SkipWithError("libswscale has no context for this pair");
        return;
    }
    for (auto _ : state)
        scaler.Convert();
    state.counters["MPixels/s"] = Rate(state);
}
void BM_SwscaleYUYVToBGRA(benchmark::State& state) {
    Swscale(state, AV_PIX_FMT_YUYV422);
}
void BM_SwscaleUYVYToBGRA(benchmark::State& state) {
    Swscale(state, AV_PIX_FMT_UYVY422);
}
void BM_SwscaleYUV444PToBGRA(benchmark::State& state) {
    Swscale(state, AV_PIX_FMT_YUV444P);
}
void BM_SwscaleI420ToBGRA(benchmark::State& state) {
    Swscale(state, AV_PIX_FMT_YUV420P);
}

BENCHMARK(BM_YUYVToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YUYVIntoRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UYVYToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UYVYIntoRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YUVToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YUVIntoRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YUV420BlockToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyOfRgbOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwscaleYUYVToBGRA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwscaleUYVYToBGRA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwscaleYUV444PToBGRA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwscaleI420ToBGRA)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kcr

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"MPixels/s", "memcpy_MPixels/s", "vs_memcpy"}, {"MPixels/s", "swscale_MPixels/s", "vs_swscale"}});
}
