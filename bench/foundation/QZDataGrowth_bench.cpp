// Growing blocks step by step: a compressed response inflated chunk by chunk (beside zlib inflating the same
// stream into a buffer of the right size, the ceiling) and a large tree saved into a memory block through the
// block stream (beside SaveToBytes of the same tree). Counters: MB (per second) of the operation,
// ceiling_MB/s and vs_ceiling, their ratio; a ratio far below 1 that falls further as the size grows is
// quadratic growth.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/foundation/RatioReporter.h"
#include "foundation/QZData.h"
#include "foundation/QZMem.h"

namespace {

// Bytes that compress about 4:1, so inflating is not all the work.
std::vector<uint8_t> Payload(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = uint8_t((state >> 16) & 0x0F);
    }
    return bytes;
}

template <class F> double RateMBps(size_t bytes, F&& body) {
    auto start = std::chrono::steady_clock::now();
    size_t done = 0;
    do {
        body();
        done += bytes;
    } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200));
    return double(done) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           1e6;
}

void Report(benchmark::State& state, size_t bytes, double ceiling) {
    state.counters["MB"] =
        benchmark::Counter(double(state.iterations() * bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["ceiling_MB/s"] = ceiling;
}

// A response whose "Data" inflates to a tree holding one raw block of the given size.
void BM_ClientDecompressResponse(benchmark::State& state) {
    const std::vector<uint8_t> payload = Payload(size_t(state.range(0)));
    auto inner = CreateQZData();
    inner->SetRawDataFromBuffer("Payload", payload.data(), int32_t(payload.size()));
    const TBytes plain = inner->SaveToBytes();
    uLongf packedSize = compressBound(uLong(plain.size()));
    std::vector<uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, plain.data(), uLong(plain.size()), 6);
    packed.resize(packedSize);

    // One compressed response serves every turn: the call only reads it and replaces the turn's own pointer.
    // A first call outside the timing takes the heap's growth to the inflated size, as the ceiling, measured
    // after, finds the heap grown: a 16 MB turn is only a few calls, and one fresh 16 MB block (4,000 page
    // faults on this virtual machine) would otherwise weigh in as a third of the figure.
    IQZDataPtr compressed = CreateQZData();
    compressed->SetString("__Compression", "ZLib");
    compressed->SetRawDataFromBuffer("Data", packed.data(), int32_t(packed.size()));
    {
        IQZDataPtr first = compressed;
        ClientDecompressResponse(first);
    }
    for (auto _ : state) {
        IQZDataPtr response = compressed;
        ClientDecompressResponse(response);
        benchmark::DoNotOptimize(response.get());
    }
    Report(state, plain.size(), RateMBps(plain.size(), [&] {
               // A fresh buffer for every response, as each response's tree needs its own bytes.
               std::unique_ptr<uint8_t[]> out(new uint8_t[plain.size()]);
               uLongf outSize = uLongf(plain.size());
               uncompress(out.get(), &outSize, packed.data(), uLong(packed.size()));
               benchmark::DoNotOptimize(out.get());
           }));
}
BENCHMARK(BM_ClientDecompressResponse)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// A tree of many small items and a few blocks, about the given size, saved into a memory block.
void BM_SaveToMem(benchmark::State& state) {
    auto tree = CreateQZData();
    const std::vector<uint8_t> block = Payload(4096);
    for (int i = 0; int64_t(tree->SaveToBytes().size()) < state.range(0); ++i) {
        auto section = tree->GetQZData("Section" + std::to_string(i));
        for (int k = 0; k < 100; ++k)
            section->SetString("Key" + std::to_string(k), "value " + std::to_string(k));
        section->SetRawDataFromBuffer("Block", block.data(), int32_t(block.size()));
    }
    const size_t bytes = tree->SaveToBytes().size();
    for (auto _ : state) {
        IQZMemPtr mem = tree->SaveToMem();
        benchmark::DoNotOptimize(mem.get());
    }
    Report(state, bytes, RateMBps(bytes, [&] {
               TBytes saved = tree->SaveToBytes();
               benchmark::DoNotOptimize(saved.data());
           }));
}
BENCHMARK(BM_SaveToMem)->Arg(1300 * 1000)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatio(argc, argv, "MB", "ceiling_MB/s", "vs_ceiling");
}
