// ICM_DECOMPRESS on the hardware path through DriverProc (the driver loaded in-process, its own rendering
// device, one decompression instance drawing two switched-on overlays, no label) beside the ceiling: the
// plain FFmpeg decoder of the same H.264 payloads into YUYV pictures, each uploaded with glTexSubImage2D into
// a texture and a frame of the same size read back with glReadPixels on the same device and thread. 720 x
// 576, a key frame and 24 difference frames. Process CPU clock (every thread). Counters: "render_frames/s",
// "ceiling_frames/s" and their ratio "vs_ceiling" (goal at least 0.6). Needs an X server (xvfb-run -a).
#include <benchmark/benchmark.h>

#include <QOpenGLExtraFunctions>
#include <vector>

#include "bench/QZBenchTimes.h"
#include "bench/foundation/RatioReporter.h"
#include "codec/QZCodecDriver.h"
#include "codec/QZCodecInstance.h"
#include "codec/QZFrameCipher.h"
#include "codec/QZInstanceMgr.h"
#include "codec/QZVfw.h"
#include "foundation/QZGuid.h"
#include "platform/gl/QZGLDevice.h"
#include "testserver/QZTestVideoEncoder.h"
#include "testserver/QZTestPaneFrames.h"
#include "testserver/QZTestTalvorRecords.h"
#include "video/QZDirectX.h"
#include "video/core/QZAVCodecVideoDecoder.h"
#include "video/core/QZVideoDecoder.h"

namespace {

constexpr int32_t kWidth = 720, kHeight = 576, kFrames = 25;
constexpr int32_t kYUYV = 4;
constexpr TUTCTime kStart = 133000000000000;
constexpr TUTCTime kStep =
    40; // milliseconds: 25 frames a second, so the label changes once a second as in playback
constexpr TGUID kFirst{0x5A5A0001, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr TGUID kSecond{0x5A5A0002, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};

IQZDataPtr Cover(int left) {
    IQZDataPtr data;
    IQZDataPtr record = NewTestTalvorRecord("AlarmDetectorCover", data, 100);
    auto v = [](int pixels) { return pixels * kQZTestVirtual / 320; };
    AddTestTalvorMask(data,
                      {{v(left), v(20)}, {v(left + 100), v(20)}, {v(left + 100), v(100)}, {v(left), v(100)}});
    return record;
}

struct TStream {
    std::vector<IQZMemPtr> Payloads;
    std::vector<std::vector<uint8_t>> Stored;
};

TStream MakeStream() {
    using namespace qztest;
    TStream stream;
    std::vector<TTestPicture> pictures;
    for (int i = 0; i < kFrames; ++i)
        pictures.push_back(TTestPicture(kWidth, kHeight, kGrey).Fill(20 * i, 60, 20 * i + 160, 500, kRed));
    TEncoderOptions options = X264Options("23");
    options.GopSize = 250;
    const auto packets = EncodeVideo("libx264", pictures, options);
    for (size_t i = 0; i < packets.size(); ++i) {
        stream.Payloads.push_back(MemOfBytes(packets[i]));
        TQZTestExportFrame e;
        e.Frame = MakeTestOwnMPEGFrame(6, kWidth, kHeight, i == 0, packets[i].data(), packets[i].size());
        e.ImageTime = kStart + TUTCTime(i) * kStep;
        e.KeyFrame = i == 0;
        e.ReferenceFrameTime = i == 0 ? 0 : e.ImageTime - kStep;
        IQZDataPtr record = MakeTestExportFrameRecord(e);
        IQZDataPtr infos = record->SetNewQZData("MotionInfos");
        infos->SetQZData(GUIDToName(kFirst), Cover(20));
        infos->SetQZData(GUIDToName(kSecond), Cover(180));
        std::vector<uint8_t> bytes = record->SaveToBytes();
        ApplyFrameCipher(bytes.data(), bytes.size());
        stream.Stored.push_back(std::move(bytes));
    }
    return stream;
}

void BM_DecompressRenderHardware_576p(benchmark::State& state) {
    QZCodecSetRenderDefaultsForTest(0, 0);
    DriverProc(0, nullptr, DRV_LOAD, 0, 0);
    DriverProc(0, nullptr, DRV_ENABLE, 0, 0);
    TQZInstanceMgr* manager = GetInstanceMgr();
    if (!manager || !manager->DirectX()) {
        state.SkipWithError("no rendering device (run under xvfb-run -a)");
        for (auto _ : state) {
        }
        DriverProc(0, nullptr, DRV_FREE, 0, 0);
        return;
    }
    const TStream stream = MakeStream();
    ICOPEN open;
    open.fccType = ICTYPE_VIDEO;
    open.dwFlags = ICMODE_DECOMPRESS;
    const auto id = uintptr_t(DriverProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<intptr_t>(&open)));
    const TQZCodecInstancePtr instance = manager->FindInstance(id);
    BITMAPINFOHEADER input{};
    input.biSize = 40;
    input.biWidth = kWidth;
    input.biHeight = kHeight;
    input.biPlanes = 1;
    input.biBitCount = 32;
    input.biCompression = kQRV1;
    BITMAPINFOHEADER output = input;
    output.biCompression = BI_RGB;
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 4);
    if (DriverProc(id, nullptr, ICM_DECOMPRESS_BEGIN, reinterpret_cast<intptr_t>(&input),
                   reinterpret_cast<intptr_t>(&output)) != ICERR_OK)
        state.SkipWithError("ICM_DECOMPRESS_BEGIN failed");
    auto play = [&] {
        for (const auto& chunk : stream.Stored) {
            BITMAPINFOHEADER chunkFormat = input;
            chunkFormat.biSizeImage = uint32_t(chunk.size());
            ICDECOMPRESS params{};
            params.lpbiInput = &chunkFormat;
            params.lpInput = const_cast<uint8_t*>(chunk.data());
            params.lpbiOutput = &output;
            params.lpOutput = buffer.data();
            if (DriverProc(id, nullptr, ICM_DECOMPRESS, reinterpret_cast<intptr_t>(&params), 0) != ICERR_OK)
                state.SkipWithError("ICM_DECOMPRESS failed");
        }
    };
    // The overlays exist once a frame carried them; then both are switched on.
    play();
    IQZDataPtr show = CreateQZData();
    show->SetBoolean("ShowMask", true);
    manager->RunOnRunner([&] {
        instance->SetDetectorSettings(kFirst, true, show, true);
        instance->SetDetectorSettings(kSecond, true, show, true);
    });

    // The ceiling's GL objects on the driver's device: a YUYV texture (two pixels a texel) and a frame
    // buffer, kept as the device keeps its own (unsized, B, G, R, A order), so neither the upload nor the
    // read-back pays a swizzle the driver's path does not pay.
    TQZGLDevice* device = manager->DirectX()->GetDevice();
    GLuint texture = 0, target = 0, framebuffer = 0;
    manager->RunOnRunner([&] {
        device->MakeCurrent();
        QOpenGLExtraFunctions* gl = device->GL();
        gl->glGenTextures(1, &texture);
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth / 2, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                         nullptr);
        gl->glGenTextures(1, &target);
        gl->glBindTexture(GL_TEXTURE_2D, target);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        gl->glGenFramebuffers(1, &framebuffer);
    });

    double renderSeconds = 0, ceilingSeconds = 0;
    for (auto _ : state) {
        {
            const double start = BenchCpuSeconds();
            play();
            renderSeconds += BenchCpuSeconds() - start;
        }
        {
            const double start = BenchCpuSeconds();
            const IQZVideoDecoderPtr decoder = CreateH264VideoDecoder(stream.Payloads.front(), 1);
            for (const IQZMemPtr& payload : stream.Payloads) {
                const IQZImagePtr image = DecodeFirstImage(decoder, payload, kYUYV);
                manager->RunOnRunner([&] {
                    device->MakeCurrent();
                    QOpenGLExtraFunctions* gl = device->GL();
                    GLint previous = 0;
                    gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
                    gl->glBindTexture(GL_TEXTURE_2D, texture);
                    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, image ? image->GetScanlineSize() / 4 : 0);
                    if (image)
                        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth / 2, kHeight, GL_BGRA,
                                            GL_UNSIGNED_BYTE, image->GetPtrOfPixelRow(0));
                    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
                    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
                    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target,
                                               0);
                    gl->glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, buffer.data());
                    gl->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
                });
            }
            ceilingSeconds += BenchCpuSeconds() - start;
        }
    }
    const double frames = double(stream.Stored.size()) * double(state.iterations());
    state.counters["render_frames/s"] = renderSeconds > 0 ? frames / renderSeconds : 0;
    state.counters["ceiling_frames/s"] = ceilingSeconds > 0 ? frames / ceilingSeconds : 0;
    manager->RunOnRunner([&] {
        device->MakeCurrent();
        device->GL()->glDeleteFramebuffers(1, &framebuffer);
        device->GL()->glDeleteTextures(1, &texture);
        device->GL()->glDeleteTextures(1, &target);
    });
    DriverProc(id, nullptr, ICM_DECOMPRESS_END, 0, 0);
    DriverProc(id, nullptr, DRV_CLOSE, 0, 0);
    DriverProc(0, nullptr, DRV_DISABLE, 0, 0);
    DriverProc(0, nullptr, DRV_FREE, 0, 0);
    QZCodecSetRenderDefaultsForTest(1, 0);
}
BENCHMARK(BM_DecompressRenderHardware_576p)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatio(argc, argv, "render_frames/s", "ceiling_frames/s", "vs_ceiling");
}
