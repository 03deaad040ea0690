// The conversions a live pane runs for every decoded frame, at 1920x1080, beside their ceiling: a plain memcpy
// of the output's size. Compare the "MPixels/s" counters; the ratio to memcpy is what a change should keep.
#include <benchmark/benchmark.h>

#include <cstring>
#include <exception>
#include <vector>

#include "supportlib/qzimage.h"

namespace kcr {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;

void ReportPixels(benchmark::State& state) {
  state.counters["MPixels/s"] =
      benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void ConvertToRgb(benchmark::State& state, int format) {
  // Macroblock pictures are coded 1088 rows high.
  const int height = format == kPixelFormatYUV420Block ? 1088 : kHeight;
  CQZImage source;
  CreateBySizeInPixels(source, format, kWidth, height);
  for (int y = 0; y < source.GetDyInSamples(); ++y)
    std::memset(source.Impl().GetPtrOfSample(0, y), 0x5A + y % 64, static_cast<size_t>(source.GetRowSize()));
  try {
    source.Impl().ConvertTo(kPixelFormatRGB);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());  // a conversion this build does not have yet
    return;
  }
  for (auto _ : state) {
    auto rgb = source.Impl().ConvertTo(kPixelFormatRGB);
    benchmark::DoNotOptimize(rgb->GetPtr());
  }
  ReportPixels(state);
}

void BM_YUYVToRGB(benchmark::State& state) { ConvertToRgb(state, kPixelFormatYUYV); }
void BM_UYVYToRGB(benchmark::State& state) { ConvertToRgb(state, kPixelFormatUYVY); }
void BM_YUV420BlockToRGB(benchmark::State& state) { ConvertToRgb(state, kPixelFormatYUV420Block); }
void BM_YUVToRGB(benchmark::State& state) { ConvertToRgb(state, kPixelFormatYUV); }

// The ceiling: writing the RGB output's bytes and nothing else.
void BM_MemcpyOfRgbOutput(benchmark::State& state) {
  std::vector<unsigned char> from(size_t{4} * kWidth * kHeight, 0x5A), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  ReportPixels(state);
}

BENCHMARK(BM_YUYVToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UYVYToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YUV420BlockToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YUVToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyOfRgbOutput)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kcr
