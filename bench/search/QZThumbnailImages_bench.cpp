// Pictures per second from an arrived frame to a thumbnail's picture (decoding at full size, the crop and
// its scaling to the thumbnail, as the image thread does it in SetImage) for 24 own-format MJPEG frames of
// 720 x 576, beside libjpeg-turbo alone decoding the same JPEG data into 4-byte rows (the ceiling), in turns
// in the same run on this thread's CPU time. The counter "ratio" is pictures/s over plain decodes/s; the goal
// is at least 0.5.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <algorithm>
#include <vector>

#include "bench/QZBenchFrames.h"
#include "bench/QZBenchTimes.h"
#include "search/QZThumbnailChannel.h"
#include "supportlib/frameformat.h"
#include "testserver/QZTestStreams.h"

namespace {

constexpr int kWidth = 720, kHeight = 576, kFrames = 24;

std::vector<TQZTestEncodedFrame> Encoded() {
    const auto loop = TestStreamFrames(TQZTestStreamFormat::OwnMJPEG, kWidth, kHeight);
    return std::vector<TQZTestEncodedFrame>(loop->begin(), loop->begin() + kFrames);
}

class PlainDecoder {
  public:
    PlainDecoder() : m_out(size_t{kWidth} * kHeight * 4) {
        m_info.err = jpeg_std_error(&m_errors);
        jpeg_create_decompress(&m_info);
    }
    ~PlainDecoder() { jpeg_destroy_decompress(&m_info); }
    PlainDecoder(const PlainDecoder&) = delete;
    PlainDecoder& operator=(const PlainDecoder&) = delete;
    void Decode(const IQZMemPtr& frame) {
        jpeg_mem_src(&m_info, frame->GetPtr() + kcr::kFrameHeaderSize,
                     static_cast<unsigned long>(frame->GetSize() - kcr::kFrameHeaderSize));
        jpeg_read_header(&m_info, TRUE);
        m_info.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&m_info);
        while (m_info.output_scanline < m_info.output_height) {
            JSAMPROW row = &m_out[size_t{m_info.output_scanline} * m_info.output_width * 4];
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

// The 24 frames through a thumbnail; fresh frame objects each time, so nothing comes from a decode cache.
void ThroughThumbnail(const std::vector<TQZTestEncodedFrame>& encoded) {
    const std::vector<IQZVideoFramePtr> frames = MakeBenchFrames(encoded, 1);
    auto thumb =
        std::make_shared<TQZThumbnailFrame>(nullptr, 0, 1000, TGUID{}, TQZFloatRect::Create(0, 0, 200, 150));
    for (const IQZVideoFramePtr& frame : frames) {
        TQZThumbnailPlaybackFrame record{false, 1000, frame};
        thumb->SetImage(record, nullptr, true, true);
        benchmark::DoNotOptimize(thumb->HasPictureToUpload());
    }
}

template <typename F> double Rate(F f) {
    const double start = BenchThreadCpuSeconds();
    f();
    const double seconds = BenchThreadCpuSeconds() - start;
    return seconds > 0 ? kFrames / seconds : 0;
}

void ThumbnailPictures(benchmark::State& state) {
    const std::vector<TQZTestEncodedFrame> encoded = Encoded();
    for (auto _ : state)
        ThroughThumbnail(encoded);
    PlainDecoder plain;
    auto decodeAll = [&] {
        for (const TQZTestEncodedFrame& e : encoded)
            plain.Decode(e.Frame);
    };
    decodeAll(); // warm
    double best = 0, plainBest = 0;
    for (int turn = 0; turn < 10; ++turn) {
        best = std::max(best, Rate([&] { ThroughThumbnail(encoded); }));
        plainBest = std::max(plainBest, Rate(decodeAll));
    }
    state.counters["pictures/s"] = best;
    state.counters["plain_decodes/s"] = plainBest;
    state.counters["ratio"] = plainBest > 0 ? best / plainBest : 0;
}
BENCHMARK(ThumbnailPictures)->Unit(benchmark::kMillisecond);

} // namespace
