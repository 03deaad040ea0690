// ICM_COMPRESS of 200 KB frame records through DriverProc (the driver loaded in-process, one instance),
// beside the ceiling: the same records XOR-ed with a freshly keyed TQZSober128 and nothing else. Both are
// timed in turns on this thread's CPU clock, so they meet the same load on a busy machine. Counters:
// "compress_bytes/s", "sober_bytes/s" and their ratio "vs_sober" (goal at least 0.9).
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <vector>

#include "bench/QZBenchTimes.h"
#include "bench/foundation/RatioReporter.h"
#include "codec/QZCodecDriver.h"
#include "codec/QZFrameCipher.h"
#include "codec/QZVfw.h"
#include "foundation/QZCrypto.h"

namespace {

constexpr uint32_t kRecordSize = 200 * 1024;

void BM_CompressAgainstSober(benchmark::State& state) {
    DriverProc(0, nullptr, DRV_LOAD, 0, 0);
    std::vector<uint8_t> key(kFrameKeySize);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(i * 29 + 3);
    std::optional<TQZScopedFrameKey> frameKey(std::in_place, key);
    ICOPEN open;
    open.fccType = ICTYPE_VIDEO;
    open.dwFlags = ICMODE_COMPRESS;
    const auto id = uintptr_t(DriverProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<intptr_t>(&open)));

    std::vector<uint8_t> chunk(8 + kRecordSize);
    const uint32_t length = kRecordSize, flags = 16;
    std::memcpy(chunk.data(), &length, 4);
    std::memcpy(chunk.data() + 4, &flags, 4);
    for (size_t i = 8; i < chunk.size(); ++i)
        chunk[i] = uint8_t(i * 7);
    std::vector<uint8_t> output(kRecordSize);
    std::vector<uint8_t> plain(chunk.begin() + 8, chunk.end());
    BITMAPINFOHEADER input{};
    input.biWidth = 640;
    input.biHeight = 480;
    input.biBitCount = 32;
    input.biSizeImage = uint32_t(chunk.size());
    BITMAPINFOHEADER outputFormat{};
    uint32_t indexFlags = 0;
    ICCOMPRESS params;
    params.lpbiInput = &input;
    params.lpInput = chunk.data();
    params.lpbiOutput = &outputFormat;
    params.lpOutput = output.data();
    params.lpdwFlags = &indexFlags;

    double compressSeconds = 0, soberSeconds = 0;
    for (auto _ : state) {
        {
            const double start = BenchThreadCpuSeconds();
            outputFormat.biSizeImage = kRecordSize;
            if (DriverProc(id, nullptr, ICM_COMPRESS, reinterpret_cast<intptr_t>(&params), 0) != ICERR_OK)
                state.SkipWithError("ICM_COMPRESS failed");
            benchmark::DoNotOptimize(output.data());
            compressSeconds += BenchThreadCpuSeconds() - start;
        }
        {
            const double start = BenchThreadCpuSeconds();
            TQZSober128 cipher(key);
            cipher.Read(plain.data(), plain.size());
            benchmark::DoNotOptimize(plain.data());
            soberSeconds += BenchThreadCpuSeconds() - start;
        }
    }
    const double bytes = double(kRecordSize) * double(state.iterations());
    state.counters["compress_bytes/s"] = compressSeconds > 0 ? bytes / compressSeconds : 0;
    state.counters["sober_bytes/s"] = soberSeconds > 0 ? bytes / soberSeconds : 0;
    frameKey.reset(); // the key the load read is back before the free lets it go
    DriverProc(id, nullptr, DRV_CLOSE, 0, 0);
    DriverProc(0, nullptr, DRV_FREE, 0, 0);
}
BENCHMARK(BM_CompressAgainstSober)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatio(argc, argv, "compress_bytes/s", "sober_bytes/s", "vs_sober");
}
