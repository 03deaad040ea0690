// Frames per second of the simple motion analysis on full-HD grey frames with three areas, beside its
// ceiling: copying the frame three times (one pass per area is the least the analysis must do).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "supportlib/qzdata.h"
#include "supportlib/vca_simple_motion.h"

namespace kcr {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Each vertex becomes an unnamed child, so only the order of the list tells the corners apart.
TRefDataPtr Polygon(std::vector<std::pair<int, int>> points) {
    TRefDataPtr polygon(new CRefDataObj);
    for (auto [x, y] : points) {
        TRefDataPtr vertex(new CRefDataObj);
        vertex->AddInt("X", x);
        vertex->AddInt("Y", y);
        polygon->AddChild("", vertex);
    }
    return polygon;
}

// Builds the tree configs -> area -> Mask -> polygon -> vertices and returns it serialised into a
// block the caller owns. The first area has no Mask; the other two have one polygon each.
// Coordinates such as 16000 run far past kWidth, so they are not pixels of the frame.
std::unique_ptr<CQZMem> ThreeAreas(bool metadata) {
    TRefDataPtr configs(new CRefDataObj);
    configs->AddChild("", TRefDataPtr(new CRefDataObj)); // whole frame
    for (const auto& polygon : {Polygon({{0, 0}, {8192, 0}, {8192, 8192}, {0, 8192}}),
                                Polygon({{4000, 4000}, {16000, 6000}, {12000, 15000}, {3000, 12000}})}) {
        TRefDataPtr mask(new CRefDataObj);
        mask->AddChild("", polygon);
        TRefDataPtr area(new CRefDataObj);
        area->AddChild("Mask", mask);
        configs->AddChild("", area);
    }
    TRefDataPtr top(new CRefDataObj);
    top->AddChild("configs", configs);
    top->AddBool("generate_metadata_", metadata);
    CQZData options;
    FromRefData(options, *top);
    auto block = std::make_unique<CQZMem>();
    options.WriteToMem(*block);
    return block;
}

void BM_Detect(benchmark::State& state) {
    CVCASimpleMotion* motion = D_SIMPLEMOTION_Create();
    // The options block is a temporary, freed as soon as this statement ends.
    D_SIMPLEMOTION_Configure(motion, ThreeAreas(state.range(0) != 0).get(), kWidth, kHeight);
    std::unique_ptr<CQZImage> frames[2] = {
        std::unique_ptr<CQZImage>(D_QZIMAGE_CreateBySizeInPixels(kPixelFormatGray, kWidth, kHeight)),
        std::unique_ptr<CQZImage>(D_QZIMAGE_CreateBySizeInPixels(kPixelFormatGray, kWidth, kHeight))};
    for (int y = 0; y < kHeight; ++y) {
        auto* a = static_cast<unsigned char*>(D_QZIMAGE_GetPtrOfPixelRow(frames[0].get(), y));
        auto* b = static_cast<unsigned char*>(D_QZIMAGE_GetPtrOfPixelRow(frames[1].get(), y));
        for (int x = 0; x < kWidth; ++x) {
            a[x] = static_cast<unsigned char>(x ^ y);
            // Stripes 64 pixels wide alternate between unchanged and 40 brighter, so half of the
            // columns differ between the two frames. At y = 0, x = 63 gives 63 in both, while x =
            // 64 gives 64 and 104. Sums past 255 wrap: 230 becomes 14.
            b[x] = static_cast<unsigned char>((x ^ y) + (x / 64 % 2) * 40);
        }
    }
    CQZMem metadata;
    // Past the warm-up, so every frame is compared.
    uint64_t time = 10000;
    // Leaves time at 10000 + 100 * 40 = 14000, where the timed loop goes on, so timestamps keep
    // rising. The last frame here is frames[1] and the timed loop starts with frames[0], so the
    // alternation is unbroken too.
    for (int i = 0; i < 100; ++i, time += 40)
        D_SIMPLEMOTION_Detect(motion, &metadata, frames[i % 2].get(), time);
    int64_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(D_SIMPLEMOTION_Detect(motion, &metadata, frames[frame++ % 2].get(), time));
        time += 40;
    }
    state.SetItemsProcessed(frame);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frame), benchmark::Counter::kIsRate);
    D_SIMPLEMOTION_Destroy(motion);
}
// Arg 0 runs without metadata and Arg 1 with it, through state.range(0).
BENCHMARK(BM_Detect)->Arg(0)->Arg(1)->ArgName("metadata")->Unit(benchmark::kMillisecond);

void BM_CopyCeiling(benchmark::State& state) {
    std::vector<unsigned char> source(size_t(kWidth) * kHeight, 7), target(source.size());
    int64_t frame = 0;
    for (auto _ : state) {
        for (int area = 0; area < 3; ++area) {
            std::memcpy(target.data(), source.data(), source.size());
            // Makes the compiler treat the copied bytes as read, so it cannot drop the repeated
            // copies of the same source.
            benchmark::ClobberMemory();
        }
        ++frame;
    }
    // Counted per three copies, 3 * 2,073,600 bytes, under the same counter name as BM_Detect so
    // the two rows compare directly.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frame), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyCeiling)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kcr
