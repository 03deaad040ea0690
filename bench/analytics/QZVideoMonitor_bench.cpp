// The video control of the configuration dialogs with a 1080p stream: each frame goes through the control's
// frame handler (decode on the caller's thread, queue), the queue processing (upload into the image shader)
// and a paint (stretch, present), beside the ceiling measured in the same run: decoding the same frames and a
// raw glTexSubImage2D of each picture into a texture of a context of our own. overhead_pct is what the
// control adds per frame (goal: at most 15). Cases: own-format MJPEG and H.264. Run under xvfb-run -a.
// QZ_BENCH_PASSES sets how often the encoded loop is fed (default 2).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <chrono>
#include <cstdlib>

#include "analytics/QZVideoMonitor.h"
#include "foundation/QZLib.h"
#include "supportlib/qzimage.h"
#include "bench/QZBenchFrames.h"
#include "testserver/QZTestStreams.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZVideoCardValidation.h"

namespace {

int Passes() {
    const char* text = std::getenv("QZ_BENCH_PASSES");
    return text ? std::max(1, std::atoi(text)) : 2;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void RunMonitor(benchmark::State& state, TQZTestStreamFormat format) {
    InitializeQZLibException();
    constexpr int kWidth = 1920, kHeight = 1080;
    const auto encoded = TestStreamFrames(format, kWidth, kHeight);
    const int passes = Passes();
    InitalizeDirectX();
    DirectXValidated = true;
    VideoPixelFormat = kcr::kPixelFormatRGB;
    YUVSurfaceFormat = AdapterFormat;
    auto device = std::make_unique<TQZDirectX>(nullptr, 0, "bench", false, 960, 540, false, false);
    if (!device->Usable) {
        state.SkipWithError("no rendering device (run under xvfb-run -a)");
        return;
    }
    TQZVideoMonitorHooks hooks;
    hooks.DeviceFor = [&](QWidget*) { return device.get(); };
    SetVideoMonitorHooks(hooks);
    auto stream = std::make_shared<TQZVideoStream>(TGUID{}, TGUID{1}, 0, 0, 0, nullptr, 0, 255, false);
    for (auto _ : state) {
        // The ceiling: decode and a raw upload of each picture.
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        context.create();
        context.makeCurrent(&surface);
        QOpenGLFunctions* gl = context.functions();
        GLuint texture = 0;
        gl->glGenTextures(1, &texture);
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        std::vector<IQZVideoFramePtr> plain = MakeBenchFrames(*encoded, passes);
        auto start = std::chrono::steady_clock::now();
        for (const IQZVideoFramePtr& frame : plain) {
            IQZImagePtr image = frame->GetImage(1, kcr::kPixelFormatRGB, true);
            gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, image->GetScanlineSize() / 4);
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image->GetDxInPixels(), image->GetDyInPixels(), GL_BGRA,
                                GL_UNSIGNED_BYTE, image->GetPtr());
        }
        gl->glFinish();
        const double ceiling = Seconds(start) / double(plain.size());
        gl->glDeleteTextures(1, &texture);
        context.doneCurrent();

        // The control.
        TQZVideoMonitor monitor;
        monitor.resize(960, 540);
        monitor.CreateWnd();
        TQZVideoFrameHandler handler = monitor.FrameHandler();
        std::vector<IQZVideoFramePtr> frames = MakeBenchFrames(*encoded, passes);
        start = std::chrono::steady_clock::now();
        for (const IQZVideoFramePtr& frame : frames) {
            handler(stream, frame, false);
            monitor.ProcessVideoItems();
            monitor.Paint();
        }
        const double perFrame = Seconds(start) / double(frames.size());
        state.counters["ms_per_frame"] = perFrame * 1000;
        state.counters["ceiling_ms_per_frame"] = ceiling * 1000;
        state.counters["overhead_pct"] = (perFrame / ceiling - 1) * 100;
    }
    SetVideoMonitorHooks({});
    device.reset();
    FinalizeDirectX();
}

void BM_Monitor1080pMJPEG(benchmark::State& state) { RunMonitor(state, TQZTestStreamFormat::OwnMJPEG); }
void BM_Monitor1080pH264(benchmark::State& state) { RunMonitor(state, TQZTestStreamFormat::H264); }

} // namespace

BENCHMARK(BM_Monitor1080pMJPEG)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Monitor1080pH264)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
