// A map pane's frame as the program draws it, beside the ceiling measured in the same run: the same map at
// the same size drawn offscreen, as the map tests draw it (a view without a panel, into the device's back
// buffer). The pane is the program's path: the view on a native child panel of a shown window, drawing into
// its own swap chain and presenting it to the X server. The map is shaped like the test site's: a location
// with a building of two levels, three cameras (footprints, captions) and a radar detector, the view over the
// location. Goal: a pane frame at most 1.2 times the offscreen one (ratio_to_offscreen at least 0.83).
//
// Fairness: offscreen and pane frames take turns, each ending with a glFinish, so the software renderer's
// work stays in the turn that caused it. A third turn presents the pane's last picture again without drawing
// (the copy into the window and the swap alone): the fixed cost of getting a picture of that size to the X
// server, which no drawing can save. Counters: ms_per_frame, offscreen_ms_per_frame, ratio_to_offscreen
// (offscreen time / pane time), cpu_ms_per_frame, offscreen_cpu_ms_per_frame, present_ms_per_frame, and
// ratio_reachable (offscreen / (offscreen + present)): the best ratio a pane that presents each frame can
// have on this X server. QZ_BENCH_PASSES sets the frame count (default 60); QZ_BENCH_SIZE the pane's width
// (default 640, height three quarters of it). Run under xvfb-run -a.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QOpenGLExtraFunctions>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "bench/QZBenchTimes.h"
#include "bench/maps/QZMapBenchEnv.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "maps/view/QZMapRenderer.h"
#include "testserver/QZTestMapManager.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"

using namespace qzgl;

namespace {

const TGUID kMapID = NameToGUID("{8C2D3E4F-5061-4B7C-9D8E-0F1A2B3C4D5E}");
const TGUID kSiteGUID = NameToGUID("{8C2D3E4F-0000-4B7C-9D8E-0000000000F1}");

TGUID NodeID(int n) {
    char id[64];
    std::snprintf(id, sizeof(id), "{8C2D3E4F-0000-4B7C-9D8E-0000000000%02d}", n);
    return NameToGUID(id);
}

TQZMapPtr SiteShapedMap() {
    IQZDataPtr root = TestMapNodeRecord("mntRoot", NodeID(0), "Bench map");
    IQZDataPtr location = AddTestMapChild(root, TestMapNodeRecord("mntSite", NodeID(1), "Headquarters"));
    IQZDataPtr building =
        AddTestMapChild(location, TestMapNodeRecord("mntBuilding", NodeID(2), "Main building", -60, 40));
    AddTestMapChild(building, TestMapNodeRecord("mntFloor", NodeID(3), "Level 1"));
    AddTestMapChild(building, TestMapNodeRecord("mntFloor", NodeID(4), "Level 2"));
    const TGUID cameraIDs[] = {NameToGUID("{8C2D3E4F-0000-4B7C-9D8E-0000000000C1}"),
                               NameToGUID("{8C2D3E4F-0000-4B7C-9D8E-0000000000C2}"),
                               NameToGUID("{8C2D3E4F-0000-4B7C-9D8E-0000000000C3}")};
    const double places[][2] = {{20, -10}, {110, -60}, {-15, 25}};
    for (int i = 0; i < 3; ++i) {
        IQZDataPtr camera = TestMapCameraRecord(NodeID(5 + i), "Camera " + std::to_string(i + 1), kSiteGUID,
                                                cameraIDs[i], places[i][0], places[i][1]);
        camera->GetAsQZData("NodeData")
            ->GetAsQZData("CameraData")
            ->SetQZData("Projection", TestMapCameraProjection(true, 50, 60));
        AddTestMapChild(location, camera);
    }
    AddTestMapChild(location, TestMapDetectorRecord(NodeID(8), "Perimeter radar",
                                                    NameToGUID("{8C2D3E4F-0000-4B7C-9D8E-0000000000D1}"),
                                                    "AlarmDetectorRadar", 140, 70));
    return CreateMapFromData(TestMapRecord(kMapID, "Bench map", root), false);
}

// The pane's setting, for both benchmarks: the application on an X server, the rendering device, the map's
// node renderers, and a shown window with the display's screen panel, the view's own panel a native child of
// it. No device (the state skipped with the reason) where there is no X server or rendering device.
struct TPaneWindow {
    std::unique_ptr<TQZDirectX> Dx;
    std::unique_ptr<QWidget> Host;
    TQZScreenPanel* Screen = nullptr;
};

TPaneWindow ShowPaneWindow(benchmark::State& state, int width, int height) {
    TPaneWindow window;
    if (!MapBenchWindowApplication(state)) return window;
    InitalizeDirectX();
    DirectXValidated = true;
    auto dx = std::make_unique<TQZDirectX>(nullptr, 0, "bench", false, width, height, false, false);
    if (!dx->Usable) {
        state.SkipWithError(("no rendering device (run under xvfb-run -a): " + dx->ErrorText).c_str());
        return window;
    }
    InstallMapNodeRenderers();
    window.Host = std::make_unique<QWidget>();
    window.Host->resize(width, height);
    window.Screen = new TQZScreenPanel(window.Host.get());
    window.Screen->setAttribute(Qt::WA_NativeWindow);
    window.Screen->setGeometry(0, 0, width, height);
    window.Host->show();
    for (int i = 0; i < 500 && !(window.Host->windowHandle() && window.Host->windowHandle()->isExposed());
         ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    window.Dx = std::move(dx);
    return window;
}

void BM_MapPaneFrame(benchmark::State& state) {
    const int frames = MapBenchPasses(60);
    const int width = MapBenchWidth(640), height = width * 3 / 4;
    TPaneWindow window = ShowPaneWindow(state, width, height);
    if (!window.Dx) return;
    std::unique_ptr<TQZDirectX>& dx = window.Dx;
    TQZGLDevice* device = dx->GetDevice();
    TQZScreenPanel* screen = window.Screen;
    const TQZFloatRect rect = TQZFloatRect::Create(0, 0, float(width), float(height));
    TQZMapPtr map = SiteShapedMap();
    const TQZMapNodePtr location = map->GetRoot()->GetChild(0);
    TQZMapRendererPtr pane = CreateMapRenderer(screen, dx.get(), rect, nullptr);
    TQZMapRendererPtr offscreen = CreateMapRenderer(nullptr, dx.get(), rect, nullptr);
    if (pane->GetSwapChainId() < 0) {
        state.SkipWithError("the pane's view made no swap chain on its window");
        return;
    }
    for (const TQZMapRendererPtr& view : {pane, offscreen}) {
        view->SetMap(map, location);
        view->SetCamera({0, 60, -90}, {0, 0, 0});
    }
    const auto draw = [&](const TQZMapRendererPtr& view) {
        view->RenderFrame();
        device->MakeCurrent();
        device->GL()->glFinish();
    };
    TQZDirectXSwapChain* chain = QZDirectXResources->GetSwapChain(pane->GetSwapChainId());
    if (!chain || !chain->SwapChain) {
        state.SkipWithError("the pane's swap chain is not there");
        return;
    }
    const auto present = [&] {
        chain->SwapChain->Present(nullptr, nullptr, pane->GetPanel()->windowHandle());
        device->MakeCurrent();
        device->GL()->glFinish();
    };
    // First frames (textures, the panel shown) outside the measurement.
    for (int i = 0; i < 3; ++i) {
        draw(offscreen);
        draw(pane);
        QCoreApplication::processEvents();
    }
    for (auto _ : state) {
        TTimes ceiling, measured, presented;
        for (int i = 0; i < frames; ++i) {
            {
                TStretch timed(ceiling);
                draw(offscreen);
            }
            {
                TStretch timed(measured);
                draw(pane);
            }
            TStretch timed(presented);
            present();
        }
        state.counters["ms_per_frame"] = measured.Wall / frames * 1000;
        state.counters["offscreen_ms_per_frame"] = ceiling.Wall / frames * 1000;
        state.counters["ratio_to_offscreen"] = ceiling.Wall / measured.Wall;
        state.counters["cpu_ms_per_frame"] = measured.Cpu / frames * 1000;
        state.counters["offscreen_cpu_ms_per_frame"] = ceiling.Cpu / frames * 1000;
        state.counters["present_ms_per_frame"] = presented.Wall / frames * 1000;
        state.counters["ratio_reachable"] = ceiling.Wall / (ceiling.Wall + presented.Wall);
    }
    ReleaseMapRenderer(pane);
    ReleaseMapRenderer(offscreen);
    map.reset();
    SetMapNodeRendererFactory(mnrBase, nullptr);
    SetMapNodeRendererFactory(mnrRoot, nullptr);
    SetMapNodeRendererFactory(mnrSite, nullptr);
    dx.reset();
}
BENCHMARK(BM_MapPaneFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

// The process's CPU, in percent of a core, and the pane's frames a second while the event loop runs for the
// given time with the view's own timer, and with a timer of the given interval doing work of its own (0:
// none).
struct TLoopCost {
    double CpuPercent = 0, FramesPerSecond = 0;
};

TLoopCost RunLoop(const TQZMapRendererPtr& pane, double seconds, int intervalMs,
                  const std::function<void()>& work) {
    QTimer timer;
    if (intervalMs > 0) {
        timer.setInterval(intervalMs);
        QObject::connect(&timer, &QTimer::timeout, work);
        timer.start();
    }
    const int framesBefore = pane->GetFrameStats().Frames;
    TTimes times;
    {
        TStretch timed(times);
        QEventLoop loop;
        QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }
    timer.stop();
    return {times.Cpu / times.Wall * 100, (pane->GetFrameStats().Frames - framesBefore) / times.Wall};
}

// A map pane left open with nothing moving, against the same pane while its cameras' live pictures arrive and
// against the ceiling, a raw GL frame of the pane's size presented at the pictures' rate: the process's CPU
// in percent of a core over QZ_BENCH_SECONDS (default 5) each. The view draws only when something changed or
// a live picture arrived (here a 25 Hz timer asks for a whole frame each time, the dearest case: a camera
// renderer's delivery asks for a picture frame, which puts the view's kept scene back when nothing else
// changed). The former idle redraw of the view's timer (a frame at least every 133 ms whatever
// changed) is emulated by a timer asking every 133 ms. Counters: idle_cpu_pct, idle_frames_per_s,
// former_idle_cpu_pct, live_cpu_pct, live_frames_per_s, raw_gl_cpu_pct (the ceiling), idle_over_live. Goal:
// the idle pane at most the live pane's CPU and close to zero. QZ_BENCH_SIZE as above. Run under xvfb-run -a.
void BM_MapPaneIdleCpu(benchmark::State& state) {
    const double seconds = MapBenchSeconds(5.0);
    const int width = MapBenchWidth(640), height = width * 3 / 4;
    TPaneWindow window = ShowPaneWindow(state, width, height);
    if (!window.Dx) return;
    std::unique_ptr<TQZDirectX>& dx = window.Dx;
    TQZGLDevice* device = dx->GetDevice();
    TQZScreenPanel* screen = window.Screen;
    TQZMapPtr map = SiteShapedMap();
    TQZMapRendererPtr pane =
        CreateMapRenderer(screen, dx.get(), TQZFloatRect::Create(0, 0, float(width), float(height)), nullptr);
    pane->SetDebugOutput([](const std::string&) {});
    TQZDirectXSwapChain* chain =
        pane->GetSwapChainId() >= 0 ? QZDirectXResources->GetSwapChain(pane->GetSwapChainId()) : nullptr;
    if (!chain || !chain->SwapChain) {
        state.SkipWithError("the pane's view made no swap chain on its window");
        return;
    }
    pane->SetMap(map, map->GetRoot()->GetChild(0));
    pane->SetCamera({0, 60, -90}, {0, 0, 0});
    // The first frames (textures, the panel shown) settle before anything is measured.
    RunLoop(pane, 1.0, 0, nullptr);
    const auto rawFrame = [&] {
        device->MakeCurrent();
        device->GL()->glClearColor(0, 0, 0, 1);
        device->GL()->glClear(GL_COLOR_BUFFER_BIT);
        chain->SwapChain->Present(nullptr, nullptr, pane->GetPanel()->windowHandle());
        device->GL()->glFinish();
    };
    for (auto _ : state) {
        const TLoopCost idle = RunLoop(pane, seconds, 0, nullptr);
        const TLoopCost former = RunLoop(pane, seconds, 133, [&] { pane->Invalidate(); });
        const TLoopCost live = RunLoop(pane, seconds, 40, [&] { pane->Invalidate(); });
        const TLoopCost raw = RunLoop(pane, seconds, 40, rawFrame);
        state.counters["idle_cpu_pct"] = idle.CpuPercent;
        state.counters["idle_frames_per_s"] = idle.FramesPerSecond;
        state.counters["former_idle_cpu_pct"] = former.CpuPercent;
        state.counters["live_cpu_pct"] = live.CpuPercent;
        state.counters["live_frames_per_s"] = live.FramesPerSecond;
        state.counters["raw_gl_cpu_pct"] = raw.CpuPercent;
        state.counters["idle_over_live"] = live.CpuPercent > 0 ? idle.CpuPercent / live.CpuPercent : 0;
    }
    ReleaseMapRenderer(pane);
    map.reset();
    SetMapNodeRendererFactory(mnrBase, nullptr);
    SetMapNodeRendererFactory(mnrRoot, nullptr);
    SetMapNodeRendererFactory(mnrSite, nullptr);
    dx.reset();
}
BENCHMARK(BM_MapPaneIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
