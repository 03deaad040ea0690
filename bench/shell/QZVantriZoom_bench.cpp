// The automatic zoom's per-frame work on the renderer: ProcessFrame (the picture copied into the zoom
// texture and the quarter-pane preview, the preview's marks) plus Render (the window of the copy drawn into
// a 960 x 540 pane with the preview) for a 1080p picture, beside the ceiling measured in the same run: one
// raw framebuffer blit of the same picture into a texture of its size. Goal: at most 2 times the blit
// (ratio_to_blit). Run under xvfb-run -a; QZ_BENCH_PASSES sets the frame count (default 200).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "shell/QZVantriZoom.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZImageShader.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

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
    auto device = std::make_unique<TQZDirectX>(nullptr, 0, "bench", false, kPaneWidth, kPaneHeight, false, false);
    if (!device->Usable) {
        state.SkipWithError("no rendering device (run under xvfb-run -a)");
        return;
    }
    SetVantriZoomServices({nullptr, [](TQZDisplayPanel*, const TGUID&, bool) {}});
    auto shader = std::make_unique<TQZImageShader>(device.get(), QPoint(kWidth, kHeight));
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) pixels[size_t(y) * kWidth + size_t(x)] = 0xFF000000u | uint32_t(x * 255 / kWidth) << 16 | uint32_t(y * 255 / kHeight);
    shader->UploadImageData(reinterpret_cast<const uint8_t*>(pixels.data()), kHeight, kWidth * 4, false);
    for (auto _ : state) {
        // The ceiling: one linear blit of the picture into a texture of its size.
        int texture = -1;
        QZDirectXResources->CreateTexture(device.get(), kWidth, kHeight, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                          D3DPOOL_DEFAULT, texture);
        Finish();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i)
            device->StretchSurfaceToTexture(shader->SurfaceId, nullptr, texture, nullptr, D3DTEXF_LINEAR);
        Finish();
        const double ceiling = Seconds(start) / frames;
        QZDirectXResources->ReleaseTexture(texture);

        // The zoom.
        TQZVantriZoom zoom(device.get(), nullptr, nullptr, {kPaneWidth, kPaneHeight}, nullptr);
        zoom.ZoomRect = TQZFloatRect::Create(0.25f, 0.25f, 0.75f, 0.75f);
        zoom.ProcessFrame(nullptr, shader->SurfaceId, shader.get());
        Finish();
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            zoom.ProcessFrame(nullptr, shader->SurfaceId, shader.get());
            zoom.Render(TQZFloatRect::Create(0, 0, kPaneWidth, kPaneHeight));
        }
        Finish();
        const double perFrame = Seconds(start) / frames;
        state.counters["ms_per_frame"] = perFrame * 1000;
        state.counters["blit_ms_per_frame"] = ceiling * 1000;
        state.counters["ratio_to_blit"] = perFrame / ceiling;
    }
    shader.reset();
    SetVantriZoomServices({});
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
