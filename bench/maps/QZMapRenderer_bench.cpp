// One frame of the map view over a site with ten cameras (a footprint each, drawn in the view's two batched
// draws) and 20 instances of a 3,200-triangle model queued through the view, beside the ceiling measured in
// the same run: the same model draws, the same footprint triangles and lines and the same lighting states
// made directly on the device, without the view (no node renderers, no culling, no menu, no label). Goal:
// the view's rate at least 0.6 of the direct one (ratio_to_raw).
//
// Fairness: direct and view frames take turns, each ending with a glFinish. Counters: ms_per_frame,
// raw_ms_per_frame, ratio_to_raw (raw time / view time), cpu_ms_per_frame, raw_cpu_ms_per_frame.
// QZ_BENCH_PASSES sets the frame count (default 60). Run under xvfb-run -a.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLExtraFunctions>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/QZBenchTimes.h"
#include "maps/store/QZMapModel.h"
#include "maps/view/QZMapNodeRenderer.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "maps/view/QZMapRenderUtils.h"
#include "maps/view/QZMapRenderer.h"
#include "testserver/QZTestMapManager.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

using namespace qzgl;

namespace {

constexpr int kGrid = 40, kModels = 20, kCameras = 10, kTarget = 512;
const TGUID kMapID = NameToGUID("{7B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D}");
const TGUID kModelID = NameToGUID("{7B1C2D3E-0000-4A6B-8C7D-0000000000A1}");

std::string GridModel() {
    std::string x = "xof 0303txt 0032\nMesh {\n" + std::to_string((kGrid + 1) * (kGrid + 1)) + ";\n";
    for (int r = 0; r <= kGrid; ++r)
        for (int c = 0; c <= kGrid; ++c)
            x += std::to_string(-2 + 4.0 * c / kGrid) + ";" +
                 std::to_string(1 + 0.5 * std::sin(c * 0.3) * std::cos(r * 0.2)) + ";" +
                 std::to_string(-2 + 4.0 * r / kGrid) + (r == kGrid && c == kGrid ? ";;\n" : ";,\n");
    x += std::to_string(kGrid * kGrid) + ";\n";
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            const int a = r * (kGrid + 1) + c;
            x += "4;" + std::to_string(a) + "," + std::to_string(a + kGrid + 1) + "," +
                 std::to_string(a + kGrid + 2) + "," + std::to_string(a + 1) +
                 (r == kGrid - 1 && c == kGrid - 1 ? ";;\n" : ";,\n");
        }
    x += "MeshMaterialList { 1; 1; 0;; Material { 0.8; 0.6; 0.2; 1.0;; 0.0; 0.0; 0.0; 0.0;; 0.0; 0.0; 0.0;; "
         "} }\n}\n";
    return x;
}

// The footprint of camera i: a quadrilateral on the ground as two triangles and four lines.
void Footprint(int i, std::vector<TQZMapVertex>& triangles, std::vector<TQZMapVertex>& lines) {
    const float x = -20.0f + 4.5f * float(i), z = 8;
    const D3DXVECTOR3 c[4] = {{x, 0.01f, z}, {x + 4, 0.01f, z + 6}, {x - 4, 0.01f, z + 6}, {x, 0.01f, z}};
    const D3DXVECTOR3 q[4] = {c[0], {x + 3, 0.01f, z + 6}, {x - 3, 0.01f, z + 6}, {x - 0.5f, 0.01f, z + 0.5f}};
    auto add = [](std::vector<TQZMapVertex>& to, const D3DXVECTOR3& p, uint32_t colour) {
        TQZMapVertex v;
        VectorToSimpleVertex(p, colour, v);
        to.push_back(v);
    };
    for (int k : {2, 1, 0, 2, 0, 3}) add(triangles, q[k], 0x4000FF00);
    for (int k : {0, 1, 1, 2, 2, 3, 3, 0}) add(lines, q[k], 0xFF00FF00);
}

class FootprintRenderer : public TQZMapNodeRenderer, public IQZMapCameraRendererFrame {
  public:
    FootprintRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node)
        : TQZMapNodeRenderer(std::move(view), std::move(node)) {}
    void AddFootprintToBatch(std::vector<TQZMapVertex>& triangles, int32_t& triangleCount,
                             std::vector<TQZMapVertex>& lines, int32_t& lineCount) override {
        Footprint(Index, triangles, lines);
        triangleCount += 2, lineCount += 4;
    }
    bool IsPreviewVisible() override { return false; }
    HRESULT RenderPreview(TQZDirectX*) override { return D3D_OK; }
    QImage GetDragPicture(int, int) override { return {}; }
    HRESULT RenderModel(TQZDirectX*) override { return D3D_OK; }
    int Index = 0;
};

class Items : public IQZMapItemRendererManager {
  public:
    IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID&, const TGUID& itemID, bool, TQZMapStoreType type,
                                               TQZDirectX*) override {
        return type == stModel && itemID == kModelID ? Model : nullptr;
    }
    int32_t AcquireItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 1; }
    int32_t ReleaseItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 0; }
    void UnloadItem(const TGUID&, const TGUID&) override {}
    IQZMapModelRendererPtr Model;
};

void BM_MapViewFrame(benchmark::State& state) {
    const char* passesText = std::getenv("QZ_BENCH_PASSES");
    const int frames = passesText ? std::max(1, std::atoi(passesText)) : 60;
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
    InitalizeDirectX();
    DirectXValidated = true;
    auto dx = std::make_unique<TQZDirectX>(nullptr, 0, "bench", false, kTarget, kTarget, false, false);
    if (!dx->Usable) {
        state.SkipWithError(("no rendering device (run under xvfb-run -a): " + dx->ErrorText).c_str());
        return;
    }
    TQZGLDevice* device = dx->GetDevice();
    const std::string x = GridModel();
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Type", "stModel");
    tree->SetNewQZData("ModelData")
        ->SetNewQZData("Model")
        ->SetRawDataFromBuffer("Data", x.data(), int32_t(x.size()));
    auto items = std::make_shared<Items>();
    items->Model = CreateMapModelRenderer(CreateMapModel(tree), dx.get());
    SetMapItemRendererManager(items);
    InstallMapNodeRenderers();
    int nextIndex = 0;
    SetMapNodeRendererFactory(mnrBase, [&](const TQZMapNodePtr& node, const IQZMapNodeRendererHostPtr& view) {
        auto renderer = TQZMapNodeRenderer::Create<FootprintRenderer>(view, node);
        renderer->Index = nextIndex++;
        return IQZMapNodeRendererPtr(renderer);
    });

    IQZDataPtr root = TestMapNodeRecord("mntRoot", NameToGUID("{7B1C2D3E-0000-4A6B-8C7D-000000000001}"), "x");
    IQZDataPtr site = AddTestMapChild(root, TestMapNodeRecord("mntSite", NameToGUID("{7B1C2D3E-0000-4A6B-8C7D-000000000002}"), "Site"));
    for (int i = 0; i < kCameras; ++i) {
        char id[64];
        std::snprintf(id, sizeof(id), "{7B1C2D3E-0000-4A6B-8C7D-0000000001%02d}", i);
        AddTestMapChild(site, TestMapNodeRecord("mntCamera", NameToGUID(id), "Camera " + std::to_string(i),
                                                -20.0 + 4.5 * i, 8));
    }
    TQZMapPtr map = CreateMapFromData(TestMapRecord(kMapID, "Bench", root), false);
    TQZMapRendererPtr view = CreateMapRenderer(nullptr, dx.get(), TQZFloatRect::Create(0, 0, kTarget, kTarget), nullptr);
    view->SetMap(map, map->GetRoot()->GetChild(0));
    view->SetCamera({0, 45, -45}, {0, 0, 0});
    std::vector<D3DXMATRIX> worlds;
    for (int i = 0; i < kModels; ++i) {
        D3DXMATRIX m;
        D3DXMatrixTranslation(&m, -20.0f + 4.5f * float(i % 10), 0, -8.0f + 4.5f * float(i / 10));
        worlds.push_back(m);
    }
    view->OnFrameHook = [&](int stage) {
        if (stage == 1)
            for (const D3DXMATRIX& m : worlds) view->AddMesh(kModelID, m, 1, false);
    };
    std::vector<TQZMapVertex> triangles, lines;
    for (int i = 0; i < kCameras; ++i) Footprint(i, triangles, lines);
    D3DLIGHT9 sun;
    sun.Diffuse = {0.8f, 0.8f, 0.8f, 1};
    sun.Direction = {0.6f, -0.5f, 0.6f};
    auto raw = [&] {
        device->SetTransform(D3DTS_VIEW, view->GetCamera().GetView());
        device->SetTransform(D3DTS_PROJECTION, view->GetCamera().GetProjection());
        device->SetViewport({0, 0, kTarget, kTarget, 0, 1});
        device->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        device->BeginScene();
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        device->SetTransform(D3DTS_WORLD, identity);
        device->SetFVF(D3DFVF_MAPVERTEX);
        device->SetTexture(0, nullptr);
        device->SetRenderState(D3DRS_ZENABLE, 0);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(triangles.size() / 3), triangles.data(), sizeof(TQZMapVertex));
        device->DrawPrimitiveUP(D3DPT_LINELIST, uint32_t(lines.size() / 2), lines.data(), sizeof(TQZMapVertex));
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        device->SetRenderState(D3DRS_ZENABLE, 1);
        device->SetLight(0, sun);
        device->LightEnable(0, true);
        device->SetRenderState(D3DRS_LIGHTING, 1);
        device->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
        const D3DXVECTOR3 eye = view->GetCamera().GetEye();
        for (const D3DXMATRIX& m : worlds) {
            device->SetTransform(D3DTS_WORLD, m);
            items->Model->Render(eye, {m(3, 0), m(3, 1), m(3, 2)}, true, true, 0);
        }
        device->LightEnable(0, false);
        device->SetRenderState(D3DRS_LIGHTING, 0);
        device->EndScene();
        device->MakeCurrent();
        device->GL()->glFinish();
    };
    auto viaView = [&] {
        view->RenderFrame();
        device->MakeCurrent();
        device->GL()->glFinish();
    };
    raw();
    viaView();
    for (auto _ : state) {
        TTimes ceiling, measured;
        for (int i = 0; i < frames; ++i) {
            {
                TStretch timed(ceiling);
                raw();
            }
            TStretch timed(measured);
            viaView();
        }
        state.counters["ms_per_frame"] = measured.Wall / frames * 1000;
        state.counters["raw_ms_per_frame"] = ceiling.Wall / frames * 1000;
        state.counters["ratio_to_raw"] = ceiling.Wall / measured.Wall;
        state.counters["cpu_ms_per_frame"] = measured.Cpu / frames * 1000;
        state.counters["raw_cpu_ms_per_frame"] = ceiling.Cpu / frames * 1000;
        state.counters["models_drawn"] = double(view->GetFrameStats().Models) / double(view->GetFrameStats().Frames);
    }
    view->OnFrameHook = nullptr;
    ReleaseMapRenderer(view);
    map.reset();
    SetMapNodeRendererFactory(mnrBase, nullptr);
    SetMapNodeRendererFactory(mnrRoot, nullptr);
    SetMapNodeRendererFactory(mnrSite, nullptr);
    SetMapItemRendererManager(nullptr);
    items.reset();
    dx.reset();
}
BENCHMARK(BM_MapViewFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
