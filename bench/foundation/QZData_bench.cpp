// Serialising and parsing data trees, each beside a plain memcpy of the same bytes measured in the same
// run (the ceiling). Counters: MB (per second) of the operation, memcpy_MB/s, and vs_memcpy, their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "bench/foundation/RatioReporter.h"
#include "foundation/QZData.h"

namespace {

// A live frame record: about 15 items, one of them the 100 KB encoded frame.
IQZDataPtr FrameRecord() {
    auto d = CreateQZData();
    d->SetGUID("CameraID", CreateNewGUID());
    d->SetGUID("StreamID", CreateNewGUID());
    d->SetUTCTime("Time", 13350000000000);
    d->SetUTCTime("ServerTime", 13350000000040);
    d->SetInteger("Width", 1920);
    d->SetInteger("Height", 1080);
    d->SetInteger("FrameNo", 123456);
    d->SetInt64("StreamPos", 987654321012);
    d->SetString("Codec", "MJPEG");
    d->SetBoolean("KeyFrame", true);
    d->SetDouble("FrameRate", 25.0);
    d->SetInteger("Quality", 80);
    d->GetQZData("Meta")->SetString("Detector", "Motion");
    d->SetString("Site", "Main site");
    std::vector<uint8_t> frame(100 * 1024);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 31);
    d->SetRawDataFromBuffer("Frame", frame.data(), int32_t(frame.size()));
    return d;
}

// A settings tree of 10,000 small items: 100 sections of 100 values.
IQZDataPtr SettingsTree() {
    auto d = CreateQZData();
    for (int s = 0; s < 100; ++s) {
        auto section = d->GetQZData("Section" + std::to_string(s));
        for (int i = 0; i < 100; ++i) {
            std::string name = "Key" + std::to_string(i);
            if (i % 2)
                section->SetInteger(name, i);
            else
                section->SetString(name, "value " + std::to_string(i));
        }
    }
    return d;
}

double MemcpyMBps(size_t size) {
    std::vector<uint8_t> from(size, 1), to(size);
    auto start = std::chrono::steady_clock::now();
    size_t copied = 0;
    do {
        for (int i = 0; i < 16; ++i) {
            std::memcpy(to.data(), from.data(), size);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
            copied += size;
        }
    } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(50));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return double(copied) / seconds / 1e6;
}

void Report(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["MB"] =
        benchmark::Counter(double(state.iterations() * bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["memcpy_MB/s"] = MemcpyMBps(bytes);
    state.counters["bytes"] = double(bytes);
}

void BM_Save(benchmark::State& state, IQZDataPtr (*make)()) {
    IQZDataPtr tree = make();
    size_t bytes = tree->SaveToBytes().size();
    // One scratch stream for every run, as a writer that frames many messages keeps its buffer.
    TMemoryStream stream;
    for (auto _ : state) {
        stream.SetSize(0);
        stream.SetPosition(0);
        tree->SaveToStream(stream);
        benchmark::DoNotOptimize(stream.Memory());
    }
    Report(state, bytes);
}

void BM_Load(benchmark::State& state, IQZDataPtr (*make)()) {
    TBytes bytes = make()->SaveToBytes();
    auto tree = CreateQZData();
    for (auto _ : state) {
        tree->LoadFromBytes(bytes);
        benchmark::DoNotOptimize(tree.get());
    }
    Report(state, bytes.size());
}

BENCHMARK_CAPTURE(BM_Save, FrameRecord, &FrameRecord);
BENCHMARK_CAPTURE(BM_Load, FrameRecord, &FrameRecord);
BENCHMARK_CAPTURE(BM_Save, Settings10000, &SettingsTree);
BENCHMARK_CAPTURE(BM_Load, Settings10000, &SettingsTree);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatio(argc, argv, "MB", "memcpy_MB/s", "vs_memcpy");
}
