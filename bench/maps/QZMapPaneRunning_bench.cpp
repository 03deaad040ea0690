// A map pane in the running client: the process's CPU (percent of a core, every thread) and the pane's frames
// a second while the test site's cameras stream and nothing is touched, beside the ceiling of a live pane of
// the same size in the same run. The test site is the one the test-server program serves (in this process
// on 127.0.0.1): its map ("Headquarters" with the "Main building" and three cameras that project their live
// pictures), its cameras streaming through the client's live video engine into the camera registry, the map
// loaded by the client map manager from the site. The pane is the program's: the view on a native child
// panel of a shown window under Xvfb, presenting its own swap chain.
//
// Cases, QZ_BENCH_SECONDS each (default 5): the root map; "Headquarters" with the projecting "Parking"
// camera in view, then looking where no camera's picture lies; the building entered. The ceiling: a live pane
// of the same size, one camera's stream decoded as the displays decode it and each picture uploaded into a
// texture of the window's device and presented (decode, raw glTexSubImage2D, clear and present). Counters
// per case: <case>_cpu_pct, <case>_frames_per_s and <case>_streams (the map cameras holding a stream); the
// ceiling's live_pane_cpu_pct and live_pane_pictures_per_s. Goal: a map pane costs about what the pictures it
// shows cost (the projecting case at most the live pane's CPU), and close to nothing when none is in view
// (the root map, the away case and the building: a few per cent of a core at most). QZ_BENCH_SIZE sets the
// pane's width (default 1350, height 700 / 1350 of it). Run under xvfb-run -a.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QOpenGLExtraFunctions>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "bench/QZBenchTimes.h"
#include "bench/maps/QZMapBenchEnv.h"
#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZKeys.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/nodes/QZMapNodeDetector.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "maps/view/QZMapRenderer.h"
#include "shell/program/QZClientSites.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "sitecomponents/QZSiteComponents.h"
#include "sitecomponents/QZStreamReader.h"
#include "supportlib/qzimage.h"
#include "testserver/QZTestClientSite.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"

using namespace qzgl;

namespace {

// Serves the event loop until done() holds; false after about timeoutMs.
bool Serve(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

struct TLoopCost {
    double CpuPercent = 0, FramesPerSecond = 0;
};

// The process's CPU and the pane's frames a second while the event loop runs for the given time.
TLoopCost RunLoop(const TQZMapRendererPtr& pane, double seconds) {
    const int framesBefore = pane ? pane->GetFrameStats().Frames : 0;
    TTimes times;
    {
        TStretch timed(times);
        QEventLoop loop;
        QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }
    const int frames = pane ? pane->GetFrameStats().Frames - framesBefore : 0;
    return {times.Cpu / times.Wall * 100, frames / times.Wall};
}

// The map's camera renderers that hold a stream now.
int StreamingCameras(const TQZMapRendererPtr& pane) {
    int count = 0;
    std::function<void(const IQZMapNodeRendererPtr&)> walk = [&](const IQZMapNodeRendererPtr& renderer) {
        if (!renderer) return;
        if (auto camera = std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(renderer);
            camera && camera->GetSubscribeCount() > 0)
            ++count;
        for (int32_t i = 0; i < renderer->GetChildRendererCount(); ++i)
            walk(renderer->GetChildRenderer(i));
    };
    TQZMapPtr map = std::dynamic_pointer_cast<TQZMap>(pane->GetMap());
    if (map) walk(pane->FindNodeRenderer(map->GetRoot()));
    return count;
}

void BM_MapPaneRunningCpu(benchmark::State& state) {
    const double seconds = MapBenchSeconds(5.0);
    const int width = MapBenchWidth(1350), height = width * 700 / 1350;
    if (!MapBenchWindowApplication(state)) return;
    ConvertKeys();
    InitalizeDirectX();
    DirectXValidated = true;
    auto dx = std::make_unique<TQZDirectX>(nullptr, 0, "bench", false, width, height, false, false);
    if (!dx->Usable) {
        state.SkipWithError(("no rendering device (run under xvfb-run -a): " + dx->ErrorText).c_str());
        return;
    }

    // The test site, and the client connected to it as the program connects.
    RegisterSiteComponents();
    auto site = std::make_unique<TQZTestClientSite>();
    site->Start();
    auto client = std::make_unique<TQZCommunicationSystem>();
    auto managerOwner =
        std::make_unique<TQZConnectionManagerOwner>(std::make_shared<TQZConnectionManager>(client.get()));
    std::shared_ptr<TQZConnectionManager> manager = managerOwner->Manager();
    manager->SetLogin(kQZTestServerAdminLogin, QZPasswordDigest(kQZTestServerDefaultPassword));
    IQZSiteConnectionPtr primary = manager->ConnectToAddresses(site->Site().Addresses());
    if (!primary) {
        state.SkipWithError("the test site did not answer");
        return;
    }
    manager->AddSiteConnection(primary);
    manager->SetPrimarySiteConnection(primary);
    manager->RefreshRootSite();
    const TQZCreateServerSessionProc sessionsBefore =
        SetStreamReaderServerSessionProc(ClientServerSessionProc(manager));
    InitStreamReader();
    auto live = std::make_shared<TQZClientVideoMonitoring>(
        std::make_shared<TQZClientVideoMonitoringSites>(manager), UIThreadPoster());
    live->Start();
    std::optional<TQZScopedClientCameraVideoMonitoringSource> liveSource;
    liveSource.emplace([live] { return live; });
    // The registry the map pane reaches through ClientCameraMgr().
    TQZClientCameraMgrOwner programCameras;
    programCameras.Init();
    manager->NotifySiteChange(primary->GetSiteID(), sckConnected);
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("QZMapPaneRunning." + std::to_string(::getpid())))
            .string() +
        "/";
    TQZUndoList installs;
    installs.Add(InstallMapNodeRenderers());
    installs.Add(InstallMapNodeCamera());
    installs.Add(InstallMapNodeFloor());
    installs.Add(InstallMapNodeDetector());
    TQZClientMapManagerPtr maps = InitClientMapManager(primary, folder);
    TQZMapPtr map;
    const bool ready = Serve(
        [&] {
            const TQZClientCameraMgrPtr registry = ClientCameraMgr();
            map = maps ? maps->FindMap(kQZTestSiteMapID) : nullptr;
            return map && registry && registry->GetSiteCamera(primary->GetSiteID(), TestCameraID(2));
        },
        60000);

    // The pane's window: the display's screen panel on a shown window, the view a native child of it.
    auto host = std::make_unique<QWidget>();
    host->resize(width, height);
    auto* screen = new TQZScreenPanel(host.get());
    screen->setAttribute(Qt::WA_NativeWindow);
    screen->setGeometry(0, 0, width, height);
    host->show();
    Serve([&] { return host->windowHandle() && host->windowHandle()->isExposed(); }, 5000);
    TQZMapRendererPtr pane =
        ready ? CreateMapRenderer(screen, dx.get(), TQZFloatRect::Create(0, 0, float(width), float(height)),
                                  nullptr)
              : nullptr;
    if (pane) pane->SetDebugOutput([](const std::string&) {});
    TQZDirectXSwapChain* chain = pane && pane->GetSwapChainId() >= 0
                                     ? QZDirectXResources->GetSwapChain(pane->GetSwapChainId())
                                     : nullptr;

    const auto show = [&](const TQZMapNodePtr& node, const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt) {
        pane->SetMap(map, node);
        pane->SetCamera(eye, lookAt);
        pane->Invalidate();
        // The plans load and the cameras' streams start (or stop) before anything is measured.
        RunLoop(pane, 2.0);
    };
    const TQZMapNodePtr root = map ? map->GetRoot() : nullptr;
    const TQZMapNodePtr location = root ? root->FindMapNode(TestSiteMapNodeID(1)) : nullptr;
    const TQZMapNodePtr building = root ? root->FindMapNode(TestSiteMapNodeID(2)) : nullptr;

    for (auto _ : state) {
        if (!ready || !pane || !chain || !chain->SwapChain || !location || !building) {
            state.SkipWithError("the site's map, its cameras or the pane's swap chain are not there");
            break;
        }
        struct TCase {
            const char* Name;
            TQZMapNodePtr Node;
            D3DXVECTOR3 Eye, LookAt;
        };
        // Above the plan looking down at "Parking" (110, -60) and its picture; over the far corner of the
        // plan, where no camera looks; the root; the building's stack.
        const TCase cases[] = {{"root", root, {-50, 30, -50}, {0, 0, 0}},
                               {"hq_projecting", location, {60, 140, -140}, {110, 0, -40}},
                               {"hq_none_in_view", location, {-140, 25, 60}, {-150, 0, 80}},
                               {"building", building, {-50, 30, -50}, {0, 0, 0}}};
        for (const TCase& c : cases) {
            show(c.Node, c.Eye, c.LookAt);
            const TLoopCost cost = RunLoop(pane, seconds);
            const std::string prefix = c.Name;
            state.counters[prefix + "_cpu_pct"] = cost.CpuPercent;
            state.counters[prefix + "_frames_per_s"] = cost.FramesPerSecond;
            state.counters[prefix + "_streams"] = StreamingCameras(pane);
        }
        pane->SetMap(nullptr, nullptr);
        RunLoop(pane, 1.0);

        // The ceiling: a live pane of the same size showing the "Parking" camera.
        TQZGLDevice* device = dx->GetDevice();
        device->MakeCurrent();
        QOpenGLExtraFunctions* gl = device->GL();
        GLuint texture = 0;
        gl->glGenTextures(1, &texture);
        std::mutex lock;
        QImage waiting;
        std::atomic<int> pictures{0};
        TQZClientCameraMgrPtr registry = ClientCameraMgr();
        const TGUID siteID = primary->GetSiteID();
        registry->OpenVideoStream(siteID, TestCameraID(2), "benchlive", 0, 0,
                                  [&](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame, bool) {
                                      if (!frame) return;
                                      IQZImagePtr image = frame->GetImage(1, kcr::kPixelFormatYUYV, true);
                                      if (!image) return;
                                      // The YUYV rows as they are (two pixels a 32-bit texel), as the
                                      // displays upload them for their shader to convert.
                                      const int32_t rows = image->GetDyInPixels();
                                      const qsizetype stride =
                                          rows > 1 ? image->GetPtrOfPixelRow(1) - image->GetPtrOfPixelRow(0)
                                                   : qsizetype(image->GetDxInPixels()) * 2;
                                      QImage picture(image->GetPtrOfPixelRow(0), image->GetDxInPixels() / 2,
                                                     rows, stride, QImage::Format_RGB32);
                                      std::lock_guard guard(lock);
                                      waiting = picture.copy();
                                  });
        QTimer present;
        present.setInterval(5);
        QObject::connect(&present, &QTimer::timeout, [&] {
            QImage picture;
            {
                std::lock_guard guard(lock);
                picture.swap(waiting);
            }
            if (picture.isNull()) return;
            device->MakeCurrent();
            gl->glBindTexture(GL_TEXTURE_2D, texture);
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width(), picture.height(), 0, GL_BGRA,
                             GL_UNSIGNED_BYTE, picture.constBits());
            gl->glClearColor(0, 0, 0, 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            chain->SwapChain->Present(nullptr, nullptr, screen->windowHandle());
            gl->glFinish();
            ++pictures;
        });
        present.start();
        RunLoop(nullptr, 1.0);
        const int before = pictures;
        const TLoopCost ceiling = RunLoop(nullptr, seconds);
        present.stop();
        registry->CloseVideoStream(siteID, TestCameraID(2), "benchlive");
        gl->glDeleteTextures(1, &texture);
        state.counters["live_pane_cpu_pct"] = ceiling.CpuPercent;
        state.counters["live_pane_pictures_per_s"] = (pictures - before) / seconds;
    }

    if (pane) ReleaseMapRenderer(pane);
    map.reset();
    DoneClientMapManager();
    maps.reset();
    installs.Undo();
    programCameras.Done();
    liveSource.reset();
    live->Stop();
    live.reset();
    DoneStreamReader();
    SetStreamReaderServerSessionProc(sessionsBefore);
    primary.reset();
    managerOwner.reset();
    manager.reset();
    site->Stop();
    site.reset();
    client.reset();
    host.reset();
    dx.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MapPaneRunningCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
