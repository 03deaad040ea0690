// 1080p YUYV onto the GPU: the image shader's upload against a raw glTexSubImage2D of the same bytes (the
// ceiling), and upload plus the conversion draw into a 1080p target against raw upload plus a plain textured
// draw of that size. Run under Xvfb (xvfb-run -a); frames per second are the items per second.
#include <QApplication>
#include <QOpenGLExtraFunctions>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <vector>

#include "video/QZImageShader.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// What the GPU benchmarks share: one Qt application, one device and one YUYV frame of 1920 * 2 *
// 1080 = 4,147,200 bytes.
struct Rig {
    Rig() {
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of the constructor.
        static int argc = 1;
        static char name[] = "bench";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            // Qt reads the platform name while the application object is constructed, so it has to
            // be set before that.
            qputenv("QT_QPA_PLATFORM", "xcb");
            new QApplication(argc, argv);
        }
        InitalizeDirectX();
        DirectXValidated = true;
        YUVSurfaceFormat = D3DFMT_YUY2;
        dx = std::make_unique<TQZDirectX>(nullptr, 0, "bench", false, kWidth, kHeight, false, false);
        frame.resize(size_t(kWidth) * 2 * kHeight);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = uint8_t(i * 7);
    }
    std::unique_ptr<TQZDirectX> dx;
    std::vector<uint8_t> frame;
};

// Built on the first call and reused by the later benchmarks, outside their timed loops.
Rig& TheRig() {
    static Rig rig;
    return rig;
}

// glFinish blocks until the GPU has carried out the commands issued so far; without it the loops
// would time little more than queueing them. It acts on the current context, hence MakeCurrent
// first.
void Finish(TQZGLDevice* gl) {
    gl->MakeCurrent();
    gl->GL()->glFinish();
}

// The shader is constructed before the loop, so only the upload and the wait for it are timed.
void BM_UploadImage(benchmark::State& state) {
    Rig& rig = TheRig();
    TQZImageShader shader(rig.dx.get(), QPoint(kWidth, kHeight));
    for (auto _ : state) {
        shader.UploadImageData(rig.frame.data(), kHeight, kWidth * 2, false);
        Finish(rig.dx->GetDevice());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rig.frame.size()));
}

void BM_RawTexSubImage(benchmark::State& state) {
    Rig& rig = TheRig();
    TQZGLTexturePtr texture;
    rig.dx->GetDevice()->CreateTexture(kWidth, kHeight, 1, 0, D3DFMT_YUY2, D3DPOOL_DEFAULT, texture);
    QOpenGLExtraFunctions* gl = rig.dx->GetDevice()->GL();
    for (auto _ : state) {
        rig.dx->GetDevice()->MakeCurrent();
        gl->glBindTexture(GL_TEXTURE_2D, texture->GLName());
        // One 4-byte BGRA texel carries two YUYV pixels, so a row is 960 texels * 4 = 3840 bytes,
        // the same as the kWidth * 2 given to UploadImageData.
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth / 2, kHeight, 0x80E1 /* BGRA */, GL_UNSIGNED_BYTE,
                            rig.frame.data());
        Finish(rig.dx->GetDevice());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rig.frame.size()));
}

void BM_UploadAndConvertDraw(benchmark::State& state) {
    Rig& rig = TheRig();
    TQZImageShader shader(rig.dx.get(), QPoint(kWidth, kHeight));
    for (auto _ : state) {
        shader.UploadImageData(rig.frame.data(), kHeight, kWidth * 2, false);
        shader.StretchToBackBuffer(TQZFloatRect::Create(0, 0, kWidth, kHeight));
        Finish(rig.dx->GetDevice());
    }
    state.SetItemsProcessed(state.iterations());
}

// Uploads the same bytes, then draws them as ordinary colour with no YUV conversion, so the gap to
// BM_UploadAndConvertDraw shows what the shader path adds.
void BM_RawUploadAndPlainDraw(benchmark::State& state) {
    Rig& rig = TheRig();
    TQZGLTexturePtr texture;
    TQZGLDevice* device = rig.dx->GetDevice();
    // Half width, because each texel holds two pixels; the draw stretches 960 texels over 1920
    // pixels.
    device->CreateTexture(kWidth / 2, kHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, texture);
    QOpenGLExtraFunctions* gl = device->GL();
    // Direct3D 9 puts pixel centres at whole coordinates, so shifting the corners by half a pixel
    // lays the quad's edges on pixel edges: -0.5 to 1919.5 spans 1920 columns. The corners go
    // round the quad, as a triangle fan needs.
    TQZScreenVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                               {kWidth - 0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 1, 0},
                               {kWidth - 0.5f, kHeight - 0.5f, 0, 1, 0xFFFFFFFF, 1, 1},
                               {-0.5f, kHeight - 0.5f, 0, 1, 0xFFFFFFFF, 0, 1}};
    device->SetRenderTarget(rig.dx->BackBuffer);
    for (auto _ : state) {
        device->MakeCurrent();
        gl->glBindTexture(GL_TEXTURE_2D, texture->GLName());
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth / 2, kHeight, 0x80E1, GL_UNSIGNED_BYTE,
                            rig.frame.data());
        device->SetTexture(0, texture);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(TQZScreenVertex));
        Finish(device);
    }
    // The device is shared through TheRig and outlives this function, so the slot is cleared
    // before the local texture pointer goes.
    device->SetTexture(0, nullptr);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Rates use wall-clock time, since a thread waiting in glFinish may use little CPU time and a
// CPU-based rate would then look too high.
BENCHMARK(BM_RawTexSubImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawUploadAndPlainDraw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadAndConvertDraw)->Unit(benchmark::kMillisecond)->UseRealTime();
