// The automatic zoom's per-frame work on the renderer: ProcessFrame (the picture copied into the zoom
// texture and the quarter-pane preview, the preview's marks) plus Render (the window of the copy drawn into
// a 960 x 540 pane with the factor and the preview) for a 1080p picture, beside the ceiling measured in the
// same run: one raw framebuffer blit of the same picture into a texture of its size. Goal: at most 2 times
// the blit (ratio_to_blit).
//
// Fairness: ceiling and zoom take turns frame by frame, and each turn ends with a glFinish, so the software
// renderer's work stays in the turn that caused it and a change of the machine's load falls on both alike.
// Counters (per frame): ms_per_frame, blit_ms_per_frame, ratio_to_blit (wall); cpu_ms_per_frame,
// blit_cpu_ms_per_frame, cpu_ratio_to_blit (the process's CPU time, every thread, the renderer's included);
// the zoom's steps (wall): process_ms (ProcessFrame, with its glFinish) and render_ms (Render, with its
// glFinish). Run under xvfb-run -a; QZ_BENCH_PASSES sets the frame count (default 200).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cstdlib>
#include <vector>

#include "bench/QZBenchTimes.h"
#include "shell/display/QZVantriZoom.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZImageShader.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

namespace {

void Finish() {
    if (QOpenGLContext* context = QOpenGLContext::currentContext()) context->functions()->glFinish();
}

void BM_Zoom1080pIn960x540(benchmark::State& state) {
    constexpr int kWidth = 1920, kHeight = 1080, kPaneWidth = 960, kPaneHeight = 540;
    const char* passesText = std::getenv("QZ_BENCH_PASSES");
    const int frames = passesText ? std::max(1, std::atoi(passesText)) : 200;
    InitalizeDirectX();
    DirectXValidated = true;
    YUVSurfaceFormat = AdapterFormat;
    auto device =
        std::make_unique<TQZDirectX>(nullptr, 0, "bench", false, kPaneWidth, kPaneHeight, false, false);
    if (!device->Usable) {
        state.SkipWithError("no rendering device (run under xvfb-run -a)");
        return;
    }
    const TQZVantriZoomServices services{nullptr, [](TQZDisplayPanel*, const TGUID&, bool) {}};
    auto shader = std::make_unique<TQZImageShader>(device.get(), QPoint(kWidth, kHeight));
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            pixels[size_t(y) * kWidth + size_t(x)] =
                0xFF000000u | uint32_t(x * 255 / kWidth) << 16 | uint32_t(y * 255 / kHeight);
    shader->UploadImageData(reinterpret_cast<const uint8_t*>(pixels.data()), kHeight, kWidth * 4, false);
    for (auto _ : state) {
        int texture = -1;
        QZDirectXResources->CreateTexture(device.get(), kWidth, kHeight, 1, D3DUSAGE_RENDERTARGET,
                                          D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, texture);
        TQZVantriZoom zoom(device.get(), nullptr, nullptr, {kPaneWidth, kPaneHeight}, nullptr, services);
        zoom.ZoomRect = TQZFloatRect::Create(0.25f, 0.25f, 0.75f, 0.75f);
        zoom.ProcessFrame(nullptr, shader->SurfaceId, shader.get());
        Finish();
        TTimes ceiling, measured;
        double process = 0, render = 0;
        for (int i = 0; i < frames; ++i) {
            {
                TStretch timed(ceiling);
                device->StretchSurfaceToTexture(shader->SurfaceId, nullptr, texture, nullptr, D3DTEXF_LINEAR);
                Finish();
            }
            TStretch timed(measured);
            {
                TStep step(process);
                zoom.ProcessFrame(nullptr, shader->SurfaceId, shader.get());
                Finish();
            }
            TStep step(render);
            zoom.Render(TQZFloatRect::Create(0, 0, kPaneWidth, kPaneHeight));
            Finish();
        }
        QZDirectXResources->ReleaseTexture(texture);
        state.counters["ms_per_frame"] = measured.Wall / frames * 1000;
        state.counters["blit_ms_per_frame"] = ceiling.Wall / frames * 1000;
        state.counters["ratio_to_blit"] = measured.Wall / ceiling.Wall;
        state.counters["cpu_ms_per_frame"] = measured.Cpu / frames * 1000;
        state.counters["blit_cpu_ms_per_frame"] = ceiling.Cpu / frames * 1000;
        state.counters["cpu_ratio_to_blit"] = measured.Cpu / ceiling.Cpu;
        state.counters["process_ms"] = process / frames * 1000;
        state.counters["render_ms"] = render / frames * 1000;
    }
    shader.reset();
    device.reset();
    FinalizeDirectX();
}

} // namespace

BENCHMARK(BM_Zoom1080pIn960x540)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
