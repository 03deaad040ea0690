// Encoding and decoding of a 1920x1080 MJPEG frame (quality 75) through the codec exports, beside
// libjpeg-turbo compressing and decompressing the same picture through its plain API, which is the ceiling.
// Compare the "MPixels/s" counters (one thread, so per core); the codec layer should cost no more than 10%
// over the ceiling. Each decode also times itself and the plain decode in turns after its run, on this
// thread's CPU clock, and reports the best of those turns for both ("best_MPixels/s", "plain_MPixels/s") and
// their ratio ("vs_plain", goal at least 1.0 for the 4:2:2 outputs): taken in turns, both meet the same load
// on a busy machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "bench/QZBenchTimes.h"
#include "bench/foundation/RatioReporter.h"
#include "supportlib/codec.h"
#include "supportlib/frameformat.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/qzdata.h"
#include "supportlib/qzimage.h"

namespace kcr {
namespace {

constexpr int kWidth = 1920, kHeight = 1080, kQuality = 75;

void ReportPixels(benchmark::State& state) {
    state.counters["MPixels/s"] = benchmark::Counter(
        double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// A picture with gradients and fine texture, so the entropy coder has real work.
void FillPicture(CQZImage& image) {
    for (int y = 0; y < kHeight; ++y) {
        auto* row = static_cast<unsigned char*>(image.Impl().GetPtrOfSample(0, y));
        for (int x = 0; x < kWidth; ++x) {
            row[4 * x] = static_cast<unsigned char>((x / 4 + y / 3 + ((x * 7 + y * 13) % 23)) & 0xFF);
            row[4 * x + 1] = static_cast<unsigned char>(100 + (x * 50) / kWidth);
            row[4 * x + 2] = static_cast<unsigned char>(150 - (y * 50) / kHeight);
            row[4 * x + 3] = 0;
        }
    }
}

CQZMem OptionBlock(const CQZData& options) {
    CQZMem block;
    options.WriteToMem(block);
    return CQZMem(block);
}

// An encoder configured for the benchmark's picture; the caller destroys it.
CVideoEncoderBase* ConfiguredEncoder() {
    CVideoEncoderBase* encoder = D_ENCODER_Create(kVideoFormatMJPEG);
    CQZData options;
    options.AddInt("Width", kWidth);
    options.AddInt("Height", kHeight);
    options.AddInt("Quality", kQuality);
    CQZMem block = OptionBlock(options);
    D_ENCODER_Config(encoder, &block);
    return encoder;
}

const CQZImage& SourcePicture() {
    static CQZImage* picture = [] {
        auto* image = new CQZImage;
        CreateBySizeInPixels(*image, kPixelFormatYUV, kWidth, kHeight);
        FillPicture(*image);
        return image;
    }();
    return *picture;
}

const std::vector<unsigned char>& EncodedFrame() {
    static std::vector<unsigned char> frame = [] {
        CVideoEncoderBase* encoder = ConfiguredEncoder();
        CQZMem out;
        D_ENCODER_Process(encoder, &out, const_cast<CQZImage*>(&SourcePicture()), 1);
        D_ENCODER_Destroy(encoder);
        return std::vector<unsigned char>(out.GetPtr(), out.GetPtr() + out.GetSize());
    }();
    return frame;
}

// libjpeg-turbo alone: the same JPEG into 4-byte RGB rows of a buffer kept across calls.
class PlainDecoder {
  public:
    PlainDecoder() : m_out(size_t{kWidth} * kHeight * 4) {
        m_info.err = jpeg_std_error(&m_errors);
        jpeg_create_decompress(&m_info);
    }
    ~PlainDecoder() { jpeg_destroy_decompress(&m_info); }
    PlainDecoder(const PlainDecoder&) = delete;
    PlainDecoder& operator=(const PlainDecoder&) = delete;

    void Decode() {
        const std::vector<unsigned char>& frame = EncodedFrame();
        jpeg_mem_src(&m_info, frame.data() + kFrameHeaderSize, frame.size() - kFrameHeaderSize);
        jpeg_read_header(&m_info, TRUE);
        m_info.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&m_info);
        while (m_info.output_scanline < m_info.output_height) {
            JSAMPROW row = &m_out[size_t{m_info.output_scanline} * kWidth * 4];
            jpeg_read_scanlines(&m_info, &row, 1);
        }
        jpeg_finish_decompress(&m_info);
        benchmark::DoNotOptimize(m_out.data());
    }

  private:
    jpeg_decompress_struct m_info{};
    jpeg_error_mgr m_errors{};
    std::vector<unsigned char> m_out;
};

// One run of f in MPixels/s of this thread's CPU time.
template <typename F> double PixelRate(F f) {
    const double start = BenchThreadCpuSeconds();
    f();
    const double seconds = BenchThreadCpuSeconds() - start;
    return seconds > 0 ? double(kWidth) * kHeight / 1e6 / seconds : 0;
}

void CodecDecode(benchmark::State& state, int pixelFormat) {
    const std::vector<unsigned char>& frame = EncodedFrame();
    CVideoDecoderBase* decoder = D_DECODER_Create(kVideoFormatMJPEG);
    CQZData options;
    options.AddInt("PixelFormat", pixelFormat);
    CQZMem block = OptionBlock(options);
    D_DECODER_Config(decoder, &block);
    CQZImage image;
    auto decode = [&] {
        D_DECODER_Process(decoder, &image, frame.data(), static_cast<int>(frame.size()));
        benchmark::DoNotOptimize(image.GetPtr());
    };
    for (auto _ : state)
        decode();
    PlainDecoder plain;
    plain.Decode(); // warm: pages touched, caches filled
    double best = 0, plainBest = 0;
    for (int turn = 0; turn < 20; ++turn) {
        best = std::max(best, PixelRate(decode));
        plainBest = std::max(plainBest, PixelRate([&] { plain.Decode(); }));
    }
    D_DECODER_Destroy(decoder);
    ReportPixels(state);
    state.counters["best_MPixels/s"] = best;
    state.counters["plain_MPixels/s"] = plainBest;
}

void PlainDecode(benchmark::State& state) {
    PlainDecoder decoder;
    for (auto _ : state)
        decoder.Decode();
    ReportPixels(state);
}

void CodecEncode(benchmark::State& state, int pixelFormat) {
    CVideoEncoderBase* encoder = ConfiguredEncoder();
    CQZImage image;
    ConvertInto(SourcePicture(), pixelFormat, image);
    CQZMem out;
    for (auto _ : state) {
        D_ENCODER_Process(encoder, &out, &image, 1);
        benchmark::DoNotOptimize(out.GetPtr());
    }
    D_ENCODER_Destroy(encoder);
    ReportPixels(state);
}

// libjpeg-turbo alone: the same picture from 3-byte YCbCr rows, or from 4-byte RGB rows with its own colour
// conversion, into a caller's buffer.
void PlainEncode(benchmark::State& state, bool fromRgb) {
    std::vector<unsigned char> rows;
    if (fromRgb) {
        CQZImage rgb;
        ConvertInto(SourcePicture(), kPixelFormatRGB, rgb);
        rows.assign(static_cast<const unsigned char*>(rgb.GetPtr()),
                    static_cast<const unsigned char*>(rgb.GetPtr()) + size_t{kWidth} * kHeight * 4);
    } else {
        const auto* yuv = static_cast<const unsigned char*>(SourcePicture().GetPtr());
        rows.resize(size_t{kWidth} * kHeight * 3);
        for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i)
            std::memcpy(&rows[3 * i], yuv + 4 * i, 3);
    }
    const int components = fromRgb ? 4 : 3;
    std::vector<unsigned char> buffer(size_t{2} * kWidth * kHeight);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    for (auto _ : state) {
        unsigned char* out = buffer.data();
        unsigned long outSize = buffer.size();
        jpeg_mem_dest(&info, &out, &outSize);
        info.image_width = kWidth;
        info.image_height = kHeight;
        info.in_color_space = fromRgb ? JCS_EXT_BGRX : JCS_YCbCr;
        info.input_components = components;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, kQuality, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = &rows[size_t{info.next_scanline} * kWidth * components];
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        benchmark::DoNotOptimize(out);
        if (out != buffer.data()) std::free(out);
    }
    jpeg_destroy_compress(&info);
    ReportPixels(state);
}

BENCHMARK_CAPTURE(CodecDecode, ToRGB32, kPixelFormatRGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodecDecode, ToYUYV, kPixelFormatYUYV)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodecDecode, ToUYVY, kPixelFormatUYVY)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodecDecode, ToYUV, kPixelFormatYUV)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainDecode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodecEncode, FromYUV, kPixelFormatYUV)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodecEncode, FromRGB32, kPixelFormatRGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodecEncode, FromYUYV, kPixelFormatYUYV)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodecEncode, FromUYVY, kPixelFormatUYVY)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainEncode, FromYCbCr, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainEncode, FromRGB32, true)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kcr

int main(int argc, char** argv) {
    return RunBenchmarksWithRatio(argc, argv, "best_MPixels/s", "plain_MPixels/s", "vs_plain");
}
