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
#include <QOpenGLExtraFunctions>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/QZBenchTimes.h"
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

void BM_MapPaneFrame(benchmark::State& state) {
    const char* passesText = std::getenv("QZ_BENCH_PASSES");
    const int frames = passesText ? std::max(1, std::atoi(passesText)) : 60;
    const char* sizeText = std::getenv("QZ_BENCH_SIZE");
    const int width = sizeText ? std::max(64, std::atoi(sizeText)) : 640, height = width * 3 / 4;
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
    if (QGuiApplication::platformName() != "xcb") {
        state.SkipWithError("needs an X server for the pane's window (run under xvfb-run -a)");
        return;
    }
    InitalizeDirectX();
    DirectXValidated = true;
    auto dx = std::make_unique<TQZDirectX>(nullptr, 0, "bench", false, width, height, false, false);
    if (!dx->Usable) {
        state.SkipWithError(("no rendering device (run under xvfb-run -a): " + dx->ErrorText).c_str());
        return;
    }
    TQZGLDevice* device = dx->GetDevice();
    InstallMapNodeRenderers();

    // The pane: a shown window with the display's screen panel, the view's own panel a native child of it.
    QWidget host;
    host.resize(width, height);
    auto* screen = new TQZScreenPanel(&host);
    screen->setAttribute(Qt::WA_NativeWindow);
    screen->setGeometry(0, 0, width, height);
    host.show();
    for (int i = 0; i < 500 && !(host.windowHandle() && host.windowHandle()->isExposed()); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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

} // namespace
