// The video control of the configuration dialogs with a 1080p stream: each frame goes through the control's
// frame handler (decode on the caller's thread, queue), the queue processing (upload into the image shader)
// and a paint (stretch into the swap chain, present into the shown control), beside the ceiling measured in
// the same run: decoding the same frames and a raw glTexSubImage2D of each picture into a texture of its size
// in the device's own context and internal format. Cases: own-format MJPEG and H.264. Run under xvfb-run -a.
//
// Fairness: ceiling and control take turns frame by frame (two fresh chains of the same encoded loop), so a
// change of the machine's load falls on both alike, and each turn ends with a glFinish, so the renderer's
// work stays in the turn that caused it. Times are wall time and the process's CPU time (every thread, the
// software renderer's included).
// Counters (per frame): ms_per_frame and ceiling_ms_per_frame (wall), overhead_pct (goal: at most 15);
// cpu_ms_per_frame, ceiling_cpu_ms_per_frame, cpu_overhead_pct; the steps (wall): the ceiling's decode_ms and
// upload_ms, the control's receive_ms (decode and queue), process_ms (upload), paint_ms (stretch, present);
// beside them, not part of either side, raw_present_ms and raw_present_cpu_ms: the ceiling's texture
// stretched by one raw blit into the control's window and swapped, what showing a picture costs the renderer
// at least. QZ_BENCH_PASSES sets how often the encoded loop is fed to each (default 2).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QWindow>

#include <cstdlib>

#include "analytics/QZVideoMonitor.h"
#include "foundation/QZLib.h"
#include "supportlib/qzimage.h"
#include "bench/QZBenchFrames.h"
#include "bench/QZBenchTimes.h"
#include "testserver/QZTestStreams.h"
#include "platform/gl/QZGLDevice.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZVideoCardValidation.h"

namespace {

int Passes() {
    const char* text = std::getenv("QZ_BENCH_PASSES");
    return text ? std::max(1, std::atoi(text)) : 2;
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
    TQZGLDevice* glDevice = device->GetDevice();
    for (auto _ : state) {
        // The control, shown, so that its paint presents.
        TQZVideoMonitor monitor;
        monitor.resize(960, 540);
        monitor.show();
        QApplication::processEvents();
        monitor.CreateWnd();
        TQZVideoFrameHandler handler = monitor.FrameHandler();

        // The ceiling's texture, in the device's own context and in the device's own internal format (unsized
        // RGBA given BGRA texels, which Mesa stores as they come), so the raw upload is a plain copy as the
        // device's is; a sized GL_RGBA8 would make the ceiling pay a swizzle of every texel.
        glDevice->MakeCurrent();
        QOpenGLExtraFunctions* gl = glDevice->GL();
        GLuint texture = 0;
        gl->glGenTextures(1, &texture);
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);

        // The raw present: the ceiling's texture stretched straight into the control's window and swapped.
        QOpenGLContext* context = QOpenGLContext::currentContext();
        QWindow* window = monitor.windowHandle();
        GLuint readFbo = 0;
        gl->glGenFramebuffers(1, &readFbo);

        TTimes ceiling, control, present;
        double decode = 0, upload = 0, receive = 0, process = 0, paint = 0;
        size_t frameCount = 0;
        for (int pass = 0; pass < passes; ++pass) {
            const std::vector<IQZVideoFramePtr> plain = MakeBenchFrames(*encoded, 1);
            const std::vector<IQZVideoFramePtr> frames = MakeBenchFrames(*encoded, 1);
            frameCount += frames.size();
            for (size_t i = 0; i < frames.size(); ++i) {
                {
                    TStretch timed(ceiling);
                    IQZImagePtr image;
                    {
                        TStep step(decode);
                        image = plain[i]->GetImage(1, kcr::kPixelFormatRGB, true);
                    }
                    TStep step(upload);
                    glDevice->MakeCurrent();
                    gl->glBindTexture(GL_TEXTURE_2D, texture);
                    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, image->GetScanlineSize() / 4);
                    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image->GetDxInPixels(),
                                        image->GetDyInPixels(), GL_BGRA, GL_UNSIGNED_BYTE, image->GetPtr());
                    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
                    gl->glFinish();
                }
                if (window && window->isExposed()) {
                    TStretch timed(present);
                    context->makeCurrent(window);
                    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
                    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                               texture, 0);
                    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, context->defaultFramebufferObject());
                    gl->glDisable(GL_SCISSOR_TEST);
                    gl->glBlitFramebuffer(0, 0, kWidth, kHeight, 0, monitor.height(), monitor.width(), 0,
                                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
                    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
                    context->swapBuffers(window);
                    gl->glFinish();
                }
                TStretch timed(control);
                {
                    TStep step(receive);
                    handler(stream, frames[i], false);
                }
                {
                    TStep step(process);
                    monitor.ProcessVideoItems();
                }
                TStep step(paint);
                monitor.Paint();
                if (glDevice->MakeCurrent()) gl->glFinish();
            }
        }
        glDevice->MakeCurrent();
        gl->glDeleteFramebuffers(1, &readFbo);
        gl->glDeleteTextures(1, &texture);

        const double n = double(frameCount);
        state.counters["ms_per_frame"] = control.Wall / n * 1000;
        state.counters["ceiling_ms_per_frame"] = ceiling.Wall / n * 1000;
        state.counters["overhead_pct"] = (control.Wall / ceiling.Wall - 1) * 100;
        state.counters["cpu_ms_per_frame"] = control.Cpu / n * 1000;
        state.counters["ceiling_cpu_ms_per_frame"] = ceiling.Cpu / n * 1000;
        state.counters["cpu_overhead_pct"] = (control.Cpu / ceiling.Cpu - 1) * 100;
        state.counters["decode_ms"] = decode / n * 1000;
        state.counters["upload_ms"] = upload / n * 1000;
        state.counters["receive_ms"] = receive / n * 1000;
        state.counters["process_ms"] = process / n * 1000;
        state.counters["paint_ms"] = paint / n * 1000;
        state.counters["raw_present_ms"] = present.Wall / n * 1000;
        state.counters["raw_present_cpu_ms"] = present.Cpu / n * 1000;
    }
    SetVideoMonitorHooks({});
    device.reset();
    FinalizeDirectX();
}

void BM_Monitor1080pMJPEG(benchmark::State& state) {
    RunMonitor(state, TQZTestStreamFormat::OwnMJPEG);
}
void BM_Monitor1080pH264(benchmark::State& state) {
    RunMonitor(state, TQZTestStreamFormat::H264);
}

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
