// What a frame of the test server's default cameras costs to make: drawing the camera's test pattern (name,
// date, clock, frame counter, sweeping bar, marks, step wedge) and encoding it, against the plain picture the
// server showed before (a flat field of the camera's hue with a bar moving over it) encoded by the same kind
// of encoder, measured in turns in the same run (the thread's CPU time). One row per default camera
// (own-format MJPEG 640 x 480, 704 x 576 and 320 x 240, H.264 1280 x 720). Counters: pattern_us and plain_us
// (per frame), ratio (pattern_us / plain_us, goal <= 2), pattern_bytes and plain_bytes (the frames' sizes).
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/QZBenchTimes.h"
#include "foundation/QZLib.h"
#include "testserver/QZTestCameraTints.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestFrameMaker.h"

namespace {

// 2026-12-14 19:12:34.567 UTC.
constexpr TUTCTime kStart = 13441749154567LL;

void BM_TestCameraFrame(benchmark::State& state) {
    InitializeQZLibException();
    const TQZTestCamera camera = BuildTestCameras({})[size_t(state.range(0))];
    const TQZTestStreamFormat format =
        camera.Codec == "H264" ? TQZTestStreamFormat::H264 : TQZTestStreamFormat::OwnMJPEG;
    const TQZTestPictureTint tint = TestCameraTint(camera.CameraID);
    TQZTestFrameMaker pattern(format, camera.Width, camera.Height, tint, camera.Name);
    TQZTestFrameMaker plain(format, camera.Width, camera.Height, tint, camera.Name);
    TQZTestPicture plainPicture = plain.NewPicture();
    // The plain picture's bar as the ready-made loops moved it: across the picture in one group of pictures.
    const int32_t barWidth = std::max(2, camera.Width / 8) & ~1;
    double patternSeconds = 0, plainSeconds = 0;
    int64_t patternBytes = 0, plainBytes = 0, frames = 0;
    for (auto _ : state) {
        const int32_t index = int32_t(frames % kQZTestH264GopLength);
        double start = BenchThreadCpuSeconds();
        DrawPlainTestPicture(plainPicture, tint,
                             ((camera.Width - barWidth) * index / (kQZTestH264GopLength - 1)) & ~1);
        const TQZTestEncodedFrame before = plain.Encode(plainPicture);
        double end = BenchThreadCpuSeconds();
        plainSeconds += end - start;
        start = end;
        const TQZTestEncodedFrame now = pattern.Make(kStart + frames * 40, frames);
        end = BenchThreadCpuSeconds();
        patternSeconds += end - start;
        plainBytes += before.Frame->GetSize();
        patternBytes += now.Frame->GetSize();
        ++frames;
    }
    const double n = double(std::max<int64_t>(1, frames));
    state.SetLabel(camera.Name + " " + camera.Codec + " " + std::to_string(camera.Width) + "x" +
                   std::to_string(camera.Height));
    state.counters["pattern_us"] = patternSeconds * 1e6 / n;
    state.counters["plain_us"] = plainSeconds * 1e6 / n;
    state.counters["ratio"] = plainSeconds > 0 ? patternSeconds / plainSeconds : 0;
    state.counters["pattern_bytes"] = double(patternBytes) / n;
    state.counters["plain_bytes"] = double(plainBytes) / n;
}

BENCHMARK(BM_TestCameraFrame)->DenseRange(0, 3)->Iterations(400)->Unit(benchmark::kMillisecond);

} // namespace
