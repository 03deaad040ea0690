// The camera node renderer against a connected test site streaming its camera's test pattern: the live video
// engine delivers the camera's real frames to the renderer's stream "map0", the projected picture is drawn
// on the device under Xvfb and its hue read back inside the footprint (picture written beside the output),
// and the tracker setting asks the camera's stream for the tracker's data and lets it go again. Skipped
// without an X server.
#include "maps/nodes/QZMapNodeCameraRenderer.h"

#include <QCoreApplication>
#include <cmath>
#include <numbers>
#include <optional>

#include "maps/model/QZMapNodeRoot.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "shell/program/QZClientSites.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientNotify.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "sitecomponents/QZStreamReader.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/maps/NullRendererHost.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "testserver/QZTestCameraTints.h"
#include "testserver/QZTestPTZ.h"
#include "testserver/QZTestStreams.h"
#include "testserver/QZTestVideoMonitoring.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "tests/sitecomponents/CameraRegistryWait.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"

namespace QZMapNodeCameraRendererLive_test {
using namespace qzgl;

namespace {

constexpr int kWaitMs = qztest::kHangGuardMs; // the site's answers come in one step, however slowly
constexpr int kSize = 256;
// The plain (non-PTZ) camera of the PTZ test cameras, streaming camera 1's red hue.
constexpr int32_t kCamera = 3;

class FakeView : public TNullRendererHost {
  public:
    FakeView() {
        Eye = {0, 50, 0};
        Viewport = {0, 0, kSize, kSize, 0, 1};
        Cursor = {0, 0};
    }
};

class NullProjector : public IQZMapCameraTrackerProjector {
  public:
    void Update(const IQZImagePtr&, const IQZMotionInfoPtr&) override { ++Updates; }
    void Update(QSize, const IQZMotionInfoPtr&) override { ++Updates; }
    void Render() override {}
    void Clear() override {}
    IQZMapFigurePtr GetSelectedFigure() override { return nullptr; }
    std::atomic<int> Updates{0};
};

class CameraRendererLiveTest : public ConnectedManagerFixture {
  protected:
    TQZTestInstalls m_installs;
    // The stream reader's server sessions, put back once the stream reader is done.
    TQZTestInstalls m_streamInstalls;
    std::optional<TQZScopedClientCameraVideoMonitoringSource> m_scopedClientCameraVideoMonitoringSource;
    // The registry the map's renderers reach through ClientCameraMgr().
    TQZClientCameraMgrOwner m_programCameras;
    CameraRendererLiveTest() { m_connectPrimaryOnSetUp = false; }
    void SetUp() override {
        REQUIRE_GL_APP();
        m_gl = true;
        ASSERT_TRUE(dx.Open("map live", kSize, kSize));
        view->DirectX = dx.get();
        CreateCommunicationManager();
        ConnectedManagerFixture::SetUp();
        ptz = std::make_unique<TQZTestPTZCameras>(m_testSite->ServerID(0));
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            ptz->Register(m_testSite->Server(i));
        streams = std::make_unique<TQZTestStreams>(m_testSite->Server(0));
        monitoring = std::make_unique<TQZTestVideoMonitoring>(m_testSite->Server(0), *streams);
        TQZTestStreamCamera camera;
        camera.CameraID = TQZTestPTZCameras::CameraID(kCamera);
        camera.Width = 640, camera.Height = 480, camera.Fps = 12;
        camera.Tint = TestCameraTint(TestCameraID(1));
        camera.Name = "Yard";
        monitoring->AddCamera(camera);
        ConnectPrimary();
        m_streamInstalls.Set(&SetStreamReaderServerSessionProc, ClientServerSessionProc(m_manager));
        InitStreamReader();
        live = std::make_shared<TQZClientVideoMonitoring>(
            std::make_shared<TQZClientVideoMonitoringSites>(m_manager), UIThreadPoster());
        live->Start();
        m_scopedClientCameraVideoMonitoringSource.emplace([this] { return live; });
        m_programCameras.Init();
        m_manager->NotifySiteChange(m_site->GetSiteID(), sckConnected);
        ASSERT_TRUE(WaitForRegistryCameras(3, kWaitMs));
        m_installs.Add(InstallMapNodeRenderers());
    }
    void TearDown() override {
        if (!m_gl) return;
        if (siteRenderer) siteRenderer->SetParentRenderer(nullptr);
        siteRenderer.reset();
        m_installs.Undo();
        // The registry goes before the live engine and the sites it holds.
        m_programCameras.Done();
        if (live) {
            m_scopedClientCameraVideoMonitoringSource.reset();
            live->Stop();
            live.reset();
            DoneStreamReader();
        }
        m_streamInstalls.Undo();
        // The server stops before its stream side goes (the sessions point at it).
        if (m_testSite) m_testSite->Server(0).Stop();
        monitoring.reset();
        streams.reset();
        ptz.reset();
        if (m_testSite) {
            ConnectedManagerFixture::TearDown();
            DestroyCommunicationManager();
        }
        view->DirectX = nullptr;
        dx.reset();
    }
    // The camera 40 units up on the site, looking down at 60 degrees; its renderer on the fake view.
    TQZMapNodeCameraRendererPtr Build() {
        site = CreateMapNodeSite(nullptr, {0, 0, 0}, GUID_NULL, "Plant");
        camera = std::dynamic_pointer_cast<TQZMapNodeCamera>(CreateMapNodeCamera(
            nullptr, m_site->GetSiteID(), TQZTestPTZCameras::CameraID(kCamera), GUID_NULL, {0, 40, 30}));
        if (!camera) return nullptr;
        camera->SetRotation({float(-60 * std::numbers::pi / 180), 0, 0});
        site->AddChild(camera, false);
        siteRenderer = site->CreateRenderers(view);
        if (!siteRenderer || siteRenderer->GetChildRendererCount() < 1) return nullptr;
        return std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(siteRenderer->GetChildRenderer(0));
    }
    bool TrackerAsked(bool on) {
        for (const TQZTestVideoMonitoring::TCall& call : monitoring->Calls("SetMotionInfo")) {
            IQZDataPtr enabled = call.Data ? call.Data->GetQZData("MotionInfosEnabled") : nullptr;
            const std::vector<TGUID> ids = enabled ? enabled->GetGUIDs() : std::vector<TGUID>{};
            const bool has = std::find(ids.begin(), ids.end(), TrackerDetectorID) != ids.end();
            if (has == on) return true;
        }
        return false;
    }

    bool m_gl = false;
    TQZTestDevice dx;
    std::shared_ptr<FakeView> view = std::make_shared<FakeView>();
    std::unique_ptr<TQZTestPTZCameras> ptz;
    std::unique_ptr<TQZTestStreams> streams;
    std::unique_ptr<TQZTestVideoMonitoring> monitoring;
    std::shared_ptr<TQZClientVideoMonitoring> live;
    TQZMapNodePtr site;
    TQZMapNodeCameraPtr camera;
    IQZMapNodeRendererPtr siteRenderer;
};

int Channel(uint32_t colour, int shift) {
    return int((colour >> shift) & 0xFF);
}

} // namespace

TEST_F(CameraRendererLiveTest, TheCamerasPatternIsProjectedInsideItsFootprint) {
    TQZMapNodeCameraRendererPtr renderer = Build();
    ASSERT_NE(renderer, nullptr);
    TQZMapCameraSettings settings;
    settings.ProjectImage = true;
    settings.Opacity = 30;
    camera->SetSettings(settings);
    EXPECT_EQ(renderer->GetSubscribeCount(), 1);
    // The camera's frames arrive on the delivery thread and are decoded at half size.
    ASSERT_TRUE(qztest::WaitServing([&] { return renderer->GetVideoImage() != nullptr; }, kWaitMs));
    EXPECT_EQ(renderer->GetVideoImage()->GetDxInPixels(), 320);
    EXPECT_EQ(camera->GetImageWidth(), 640);
    EXPECT_EQ(camera->GetImageHeight(), 480);

    // Straight down on the ±100 square: map (x, z) at pixel (128 + 1.28 x, 128 - 1.28 z).
    TQZGLDevice* gl = dx->GetDevice();
    D3DXMATRIX viewMatrix, proj;
    D3DXMatrixLookAtLH(&viewMatrix, {0, 50, 0}, {0, 0, 0}, {0, 0, 1});
    D3DXMatrixOrthoLH(&proj, 200, 200, 1, 100);
    gl->SetTransform(D3DTS_VIEW, viewMatrix);
    gl->SetTransform(D3DTS_PROJECTION, proj);
    gl->SetRenderState(D3DRS_ZENABLE, 0);
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    gl->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    std::vector<TQZMapVertex> triangles, lines;
    int32_t triangleCount = 0, lineCount = 0;
    ASSERT_EQ(gl->BeginScene(), D3D_OK);
    renderer->AddFootprintToBatch(triangles, triangleCount, lines, lineCount);
    ASSERT_EQ(gl->EndScene(), D3D_OK);
    EXPECT_EQ(renderer->GetLastBatchResult(), fbrProjectLive);
    ASSERT_GE(renderer->GetVideoTexture(), 0);
    const QImage shot = gl->ReadSurface(dx->BackBuffer);
    const std::string png = SaveTestPicture(shot, "projected_pattern");

    // The pattern's upper-left and lower strips, picked onto the map through the camera and averaged there,
    // show camera 1's hue; the map behind the camera stays black.
    auto pixelOf = [](const D3DXVECTOR3& p) {
        return QPoint(int(std::lround(128 + 1.28f * p.x)), int(std::lround(128 - 1.28f * p.z)));
    };
    struct TStrip {
        float y, left, right;
    };
    for (const TStrip& strip :
         {TStrip{0.25f, 0.05f, 0.45f}, TStrip{0.75f, 0.05f, 0.45f}, TStrip{0.75f, 0.55f, 0.95f}}) {
        double r = 0, g = 0, b = 0;
        int n = 0;
        for (float x = strip.left; x <= strip.right; x += 0.02f) {
            D3DXVECTOR3 ground;
            ASSERT_TRUE(renderer->PickGroundPoint({640, 480}, {x * 640, strip.y * 480}, ground));
            const QPoint p = pixelOf(ground);
            ASSERT_TRUE(shot.rect().contains(p)) << p.x() << "," << p.y();
            const uint32_t c = shot.pixel(p);
            r += Channel(c, 16), g += Channel(c, 8), b += Channel(c, 0);
            ++n;
        }
        const uint32_t average = uint32_t(std::lround(r / n)) << 16 | uint32_t(std::lround(g / n)) << 8 |
                                 uint32_t(std::lround(b / n));
        EXPECT_EQ(TestCameraOfColor(average), 1)
            << "strip at " << strip.y << " from " << strip.left << ": " << std::hex << average << "; " << png;
    }
    const QPoint behind = pixelOf({0, 0, 50});
    EXPECT_TRUE(PixelIs(shot, behind.x(), behind.y(), 0x000000)) << png;

    // Off: the stream closes and the texture goes.
    camera->SetSettings(TQZMapCameraSettings{});
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);
    EXPECT_EQ(renderer->GetVideoTexture(), -1);
}

TEST_F(CameraRendererLiveTest, TheTrackerSettingAsksTheStreamForTheTrackersData) {
    auto projector = std::make_shared<NullProjector>();
    m_installs.Set(&SetMapTrackerProjectorFactory,
                   [projector](const IQZMapNodeRendererHostPtr&, const TQZMapNodeCameraRendererPtr&) {
                       return projector;
                   });
    TQZMapNodeCameraRendererPtr renderer = Build();
    ASSERT_NE(renderer, nullptr);
    TQZMapCameraSettings settings;
    settings.ProjectTracker = true;
    camera->SetSettings(settings);
    ASSERT_EQ(renderer->GetTrackerProjector(), projector);
    TQZBaseClientCameraPtr client =
        ClientCameraMgr()->GetSiteCamera(m_site->GetSiteID(), TQZTestPTZCameras::CameraID(kCamera));
    ASSERT_NE(client, nullptr);
    EXPECT_NE(client->FindVideoStream("map0"), nullptr);
    EXPECT_TRUE(qztest::WaitServing([&] { return TrackerAsked(true) && projector->Updates > 0; }, kWaitMs));
    monitoring->ClearCalls();
    camera->SetSettings(TQZMapCameraSettings{});
    EXPECT_EQ(renderer->GetTrackerProjector(), nullptr);
    EXPECT_EQ(client->FindVideoStream("map0"), nullptr);
}

} // namespace QZMapNodeCameraRendererLive_test
