// The camera node renderer's live pictures: frames decoded on the delivering thread go through the
// one-picture slot into the video texture on the drawing thread (recreated only for a new size); the
// projected picture lands on the footprint where the camera sees each part of it, at the alpha of the opacity
// setting; the preview fades in above a selected camera holding the view's fast mode, drawn as texture +
// colour, and fades out; the tracker projector hook; frames delivered while the renderer goes are not
// handled. The drawing tests run under Xvfb and write their pictures beside the output.
#include "maps/nodes/QZMapNodeCameraRenderer.h"

#include <QImage>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "maps/model/QZMapNodeRoot.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "tests/maps/NullRendererHost.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestFrameMaker.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"

namespace QZMapNodeCameraRendererVideo_test {
using namespace qzgl;

namespace {

float Radians(double degrees) {
    return float(degrees * std::numbers::pi / 180);
}

// The picture's quadrants in studio-range YUV and as RGB (0xRRGGBB) after decoding: top left red, top right
// green, bottom left blue, bottom right white.
struct TQuadrant {
    uint8_t Y, U, V;
    uint32_t Rgb;
};
constexpr TQuadrant kQuadrants[4] = {
    {81, 90, 240, 0xFF0000}, {145, 54, 34, 0x00FF00}, {41, 240, 110, 0x0000FF}, {235, 128, 128, 0xFFFFFF}};

// An own-format MJPEG key frame of the test server's encoder: the four quadrants, or one flat colour.
IQZVideoFramePtr QuadrantFrame(int32_t width, int32_t height) {
    TQZTestFrameMaker maker(TQZTestStreamFormat::OwnMJPEG, width, height, {}, "");
    TQZTestPicture picture = maker.NewPicture();
    for (int i = 0; i < 4; ++i) {
        const int32_t left = (i % 2) * width / 2, top = (i / 2) * height / 2;
        picture.Fill(left, top, left + width / 2, top + height / 2, kQuadrants[i].Y, kQuadrants[i].U,
                     kQuadrants[i].V);
    }
    IQZVideoFramePtr frame = CreateVideoFrame();
    frame->Assign(true, true, false, maker.Encode(picture).Frame, nullptr, nullptr);
    return frame;
}

IQZVideoFramePtr FlatFrame(int32_t width, int32_t height, uint8_t y, uint8_t u, uint8_t v) {
    TQZTestFrameMaker maker(TQZTestStreamFormat::OwnMJPEG, width, height, {}, "");
    TQZTestPicture picture = maker.NewPicture();
    picture.Fill(0, 0, width, height, y, u, v);
    IQZVideoFramePtr frame = CreateVideoFrame();
    frame->Assign(true, true, false, maker.Encode(picture).Frame, nullptr, nullptr);
    return frame;
}

// The map view as the renderer sees it: the device, an eye, a viewport, and the fast mode counted.
class FakeView : public TNullRendererHost {
  public:
    FakeView() {
        Eye = {0, 50, 0};
        Viewport = {0, 0, 128, 128, 0, 1};
        Cursor = {64, 64};
    }
    void BeginFastMode(std::source_location) override { ++FastMode; }
    void EndFastMode(std::source_location) override { --FastMode; }
    int FastMode = 0;
};

// A timer the test fires by hand.
class ManualTimer : public IQZCallTimer {
  public:
    void Start(int32_t, std::function<void()> call) override {
        Call = std::move(call);
        Running = true;
    }
    void Stop() override { Running = false; }
    bool IsRunning() const override { return Running; }
    void Fire() {
        if (Running && Call) Call();
    }
    bool Running = false;
    std::function<void()> Call;
};

// The fades' tick: a millisecond further at every look.
std::atomic<uint32_t> g_ticks{1000};
uint32_t NextTick() {
    return ++g_ticks;
}

// A camera node on a site, with the renderer tree of the site on a fake view.
class CameraVideoTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    void SetUp() override {
        m_installs.Add(InstallMapNodeRenderers());
        site = CreateMapNodeSite(nullptr, {0, 0, 0}, GUID_NULL, "Plant");
        view = std::make_shared<FakeView>();
    }
    void TearDown() override {
        if (siteRenderer) siteRenderer->SetParentRenderer(nullptr);
        siteRenderer.reset();
        m_installs.Undo();
    }
    TQZMapNodeCameraRendererPtr Build(const D3DXVECTOR3& position, double yaw, double pitch) {
        camera = std::dynamic_pointer_cast<TQZMapNodeCamera>(
            CreateMapNodeCamera(nullptr, CreateNewGUID(), CreateNewGUID(), GUID_NULL, position));
        camera->SetRotation({Radians(pitch), Radians(yaw), 0});
        site->AddChild(camera, false);
        siteRenderer = site->CreateRenderers(view);
        if (!siteRenderer || siteRenderer->GetChildRendererCount() < 1) return nullptr;
        auto renderer = std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(
            siteRenderer->GetChildRenderer(siteRenderer->GetChildRendererCount() - 1));
        if (renderer) {
            renderer->SetPreviewTickSource(&NextTick);
            auto owned = std::make_unique<ManualTimer>();
            timer = owned.get();
            renderer->SetPreviewTimer(std::move(owned));
        }
        return renderer;
    }

    TQZMapNodePtr site;
    TQZMapNodeCameraPtr camera;
    IQZMapNodeRendererPtr siteRenderer;
    std::shared_ptr<FakeView> view;
    ManualTimer* timer = nullptr;
};

// A projector that records what the renderer asks of it.
class RecordingProjector : public IQZMapCameraTrackerProjector {
  public:
    void Update(const IQZImagePtr& image, const IQZMotionInfoPtr& info) override {
        std::lock_guard lock(Lock);
        ++Updates;
        LastImage = image;
        LastInfo = info;
    }
    void Update(QSize size, const IQZMotionInfoPtr& info) override {
        std::lock_guard lock(Lock);
        ++SizeUpdates;
        LastSize = size;
        LastInfo = info;
    }
    void Render() override { ++Renders; }
    void Clear() override { ++Clears; }
    IQZMapFigurePtr GetSelectedFigure() override { return nullptr; }
    std::mutex Lock;
    int Updates = 0, SizeUpdates = 0, Renders = 0, Clears = 0;
    QSize LastSize;
    IQZImagePtr LastImage;
    IQZMotionInfoPtr LastInfo;
};

} // namespace

TEST_F(CameraVideoTest, FramesGoThroughTheOnePictureSlot) {
    TQZMapNodeCameraRendererPtr renderer = Build({0, 10, 0}, 0, -60);
    ASSERT_NE(renderer, nullptr);
    TQZVideoFrameHandler handler = renderer->MakeFrameHandler();
    EXPECT_EQ(renderer->GetVideoImage(), nullptr);
    EXPECT_TRUE(renderer->GetDragPicture(100, 75).isNull());
    renderer->SetHot(true);
    EXPECT_TRUE(renderer->IsWaitingForFirstFrame());

    // Decoded at half size on the map, at full size in the calibration view; the node takes the frame's size.
    handler(nullptr, QuadrantFrame(640, 480), false);
    ASSERT_NE(renderer->GetVideoImage(), nullptr);
    EXPECT_EQ(renderer->GetVideoImage()->GetDxInPixels(), 320);
    EXPECT_EQ(renderer->GetVideoImage()->GetDyInPixels(), 240);
    EXPECT_EQ(camera->GetImageWidth(), 640);
    EXPECT_FALSE(renderer->IsWaitingForFirstFrame());
    camera->SetCalibrationView(true);
    handler(nullptr, QuadrantFrame(640, 480), false);
    EXPECT_EQ(renderer->GetVideoImage()->GetDxInPixels(), 640);
    camera->SetCalibrationView(false);
    handler(nullptr, QuadrantFrame(640, 480), false);
    // None taken yet: the two later pictures each replaced one waiting.
    EXPECT_EQ(renderer->GetDroppedPictures(), 2u);
    // The drag picture is the last one, scaled; its top-left quadrant red, bottom-right white.
    const QImage drag = renderer->GetDragPicture(100, 76);
    ASSERT_EQ(drag.size(), QSize(100, 76));
    EXPECT_TRUE(PixelIs(drag, 20, 15, 0xFF0000, 40));
    EXPECT_TRUE(PixelIs(drag, 80, 60, 0xFFFFFF, 40));
    // Without a device nothing is taken and no texture made.
    EXPECT_FALSE(renderer->TakeVideoPicture(nullptr));
    EXPECT_EQ(renderer->GetVideoTexture(), -1);
}

TEST_F(CameraVideoTest, NoFrameIsHandledOnceTheRendererGoes) {
    TQZMapNodeCameraRendererPtr renderer = Build({0, 10, 0}, 0, -60);
    ASSERT_NE(renderer, nullptr);
    TQZVideoFrameHandler handler = renderer->MakeFrameHandler();
    const IQZVideoFramePtr small = QuadrantFrame(320, 240), large = QuadrantFrame(640, 480);
    handler(nullptr, small, false);
    ASSERT_EQ(camera->GetImageWidth(), 320);

    // Frames keep coming on another thread while the renderer is destroyed on this one.
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread delivery([&] {
        while (!stop) {
            handler(nullptr, delivered % 2 ? small : large, false);
            ++delivered;
        }
    });
    while (delivered < 4)
        std::this_thread::yield();
    std::weak_ptr<TQZMapNodeCameraRenderer> weak = renderer;
    siteRenderer->SetParentRenderer(nullptr);
    siteRenderer.reset();
    renderer.reset();
    ASSERT_TRUE(weak.expired());
    const int atDestruction = delivered;
    while (delivered < atDestruction + 4)
        std::this_thread::yield();
    stop = true;
    delivery.join();

    // A frame of a new size after the end changes nothing on the node.
    const int32_t width = camera->GetImageWidth();
    handler(nullptr, QuadrantFrame(1280, 720), false);
    EXPECT_EQ(camera->GetImageWidth(), width);
    EXPECT_NE(width, 1280);
}

TEST_F(CameraVideoTest, TheTrackerSettingMakesAndDropsTheProjector) {
    // Without a projector unit nothing is made.
    TQZMapNodeCameraRendererPtr renderer = Build({0, 10, 0}, 0, -60);
    ASSERT_NE(renderer, nullptr);
    TQZMapCameraSettings tracker;
    tracker.ProjectTracker = true;
    camera->SetSettings(tracker);
    EXPECT_EQ(renderer->GetTrackerProjector(), nullptr);
    EXPECT_EQ(renderer->GetSubscribeCount(), 1);
    camera->SetSettings(TQZMapCameraSettings{});
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);

    std::vector<std::shared_ptr<RecordingProjector>> made;
    std::vector<std::pair<IQZMapNodeRendererHostPtr, TQZMapNodeCameraRendererPtr>> asked;
    m_installs.Set(&SetMapTrackerProjectorFactory,
                   [&](const IQZMapNodeRendererHostPtr& host, const TQZMapNodeCameraRendererPtr& owner) {
                       asked.emplace_back(host, owner);
                       made.push_back(std::make_shared<RecordingProjector>());
                       return made.back();
                   });
    camera->SetSettings(tracker);
    camera->SetSettings(tracker);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(asked[0].first, view);
    EXPECT_EQ(asked[0].second, renderer);
    EXPECT_EQ(renderer->GetTrackerProjector(), made[0]);

    // Every decoded picture goes to the projector with the frame's tracker information.
    TQZVideoFrameHandler handler = renderer->MakeFrameHandler();
    IQZVideoFramePtr frame = QuadrantFrame(320, 240);
    IQZDataPtr objects = CreateQZData();
    objects->SetInteger("Count", 1);
    frame->AddMotionInfo(TrackerDetectorID, objects);
    handler(nullptr, frame, false);
    EXPECT_EQ(made[0]->Updates, 1);
    EXPECT_EQ(made[0]->LastImage, renderer->GetVideoImage());
    ASSERT_NE(made[0]->LastInfo, nullptr);
    EXPECT_EQ(made[0]->LastInfo->GetData()->GetInteger("Count", 0), 1);
    handler(nullptr, QuadrantFrame(320, 240), false);
    EXPECT_EQ(made[0]->Updates, 2);
    EXPECT_EQ(made[0]->LastInfo, nullptr);

    // The overlay pass draws the figures, not in the calibration view; no figure without a footprint.
    renderer->Refresh();
    EXPECT_EQ(made[0]->Renders, 1);
    camera->SetCalibrationView(true);
    renderer->Refresh();
    EXPECT_EQ(made[0]->Renders, 1);
    camera->SetCalibrationView(false);
    EXPECT_EQ(renderer->GetSelectedFigure(), nullptr);

    // Overridden or off: cleared and out of the frames' reach.
    TQZMapCameraSettings overridden = tracker;
    overridden.OverrideOn = true;
    overridden.OverrideTexture = 2;
    camera->SetSettings(overridden);
    EXPECT_EQ(renderer->GetTrackerProjector(), nullptr);
    EXPECT_EQ(made[0]->Clears, 1);
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);
    handler(nullptr, QuadrantFrame(320, 240), false);
    EXPECT_EQ(made[0]->Updates, 2);

    // Back on and the renderer leaves the tree: the projector goes with the settings.
    camera->SetSettings(tracker);
    ASSERT_EQ(made.size(), 2u);
    renderer->SetParentRenderer(nullptr);
    EXPECT_EQ(made[1]->Clears, 1);
    EXPECT_EQ(renderer->GetTrackerProjector(), nullptr);
}

namespace {

constexpr int kSize = 128;

class CameraVideoDrawTest : public CameraVideoTest {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        CameraVideoTest::SetUp();
        ASSERT_TRUE(dx.Open("cameravideo", kSize, kSize));
        view->DirectX = dx.get();
        gl = dx->GetDevice();
        gl->SetRenderState(D3DRS_LIGHTING, 0);
        gl->SetRenderState(D3DRS_ZENABLE, 0);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        gl->SetFVF(D3DFVF_MAPVERTEX);
        gl->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    }
    void TearDown() override {
        if (!dx) return;
        CameraVideoTest::TearDown();
        view->DirectX = nullptr;
        dx.reset();
    }
    // Straight down on the ±100 square: map (x, z) at pixel (64 + 0.64 x, 64 - 0.64 z).
    void LookDown() {
        D3DXMATRIX viewMatrix, proj;
        D3DXMatrixLookAtLH(&viewMatrix, {0, 50, 0}, {0, 0, 0}, {0, 0, 1});
        D3DXMatrixOrthoLH(&proj, 200, 200, 1, 100);
        gl->SetTransform(D3DTS_VIEW, viewMatrix);
        gl->SetTransform(D3DTS_PROJECTION, proj);
    }
    static QPoint Pixel(const D3DXVECTOR3& p) {
        return {int(std::lround(64 + 0.64f * p.x)), int(std::lround(64 - 0.64f * p.z))};
    }
    // What the frame pass does for one camera: the batch (projected footprints drawn at once), then the
    // plain ones.
    void DrawFootprint(TQZMapNodeCameraRenderer& renderer) {
        std::vector<TQZMapVertex> triangles, lines;
        int32_t triangleCount = 0, lineCount = 0;
        ASSERT_EQ(gl->BeginScene(), D3D_OK);
        renderer.AddFootprintToBatch(triangles, triangleCount, lines, lineCount);
        if (triangleCount > 0)
            gl->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(triangleCount), triangles.data(),
                                sizeof(TQZMapVertex));
        ASSERT_EQ(gl->EndScene(), D3D_OK);
    }
    QImage Shot() { return gl->ReadSurface(dx->BackBuffer); }

    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
};

int Channel(uint32_t colour, int shift) {
    return int((colour >> shift) & 0xFF);
}

} // namespace

TEST_F(CameraVideoDrawTest, TheLivePictureLandsWhereTheCameraSeesIt) {
    LookDown();
    TQZMapNodeCameraRendererPtr renderer = Build({-10, 40, 30}, 160, -60);
    ASSERT_NE(renderer, nullptr);
    TQZMapCameraSettings projected;
    projected.ProjectImage = true;
    camera->SetSettings(projected);
    // Projected before any picture came: only the plain footprint, in the frustum's green, no picture.
    DrawFootprint(*renderer);
    EXPECT_EQ(renderer->GetLastBatchResult(), fbrProjectLive);
    const QImage empty = Shot();
    int green = 0;
    for (int y = 0; y < kSize; y += 4)
        for (int x = 0; x < kSize; x += 4) {
            const uint32_t rgb = empty.pixel(x, y) & 0xFFFFFF;
            ASSERT_TRUE(rgb == 0x000000 || rgb == 0x008000)
                << x << "," << y << " " << SaveTestPicture(empty, "early");
            green += rgb == 0x008000;
        }
    EXPECT_GT(green, 0);

    renderer->MakeFrameHandler()(nullptr, QuadrantFrame(640, 480), false);
    struct TCase {
        int32_t opacity;
        double alpha;
    };
    // 30 opaque; 100 at 0.3 over the black map; a never-edited 0 opaque.
    const TCase cases[] = {{30, 1.0}, {100, 0.3}, {0, 1.0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("opacity " + std::to_string(c.opacity));
        TQZMapCameraSettings settings = projected;
        settings.Opacity = c.opacity;
        camera->SetSettings(settings);
        gl->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        DrawFootprint(*renderer);
        EXPECT_EQ(renderer->GetLastBatchResult(), fbrProjectLive);
        ASSERT_GE(renderer->GetVideoTexture(), 0);
        const QImage shot = Shot();
        const std::string png = SaveTestPicture(shot, "projected_" + std::to_string(c.opacity));
        // The middle of each quadrant of the picture, picked onto the ground through the camera, shows the
        // quadrant's colour there.
        const D3DXVECTOR2 quadrantCentres[4] = {{160, 120}, {480, 120}, {160, 360}, {480, 360}};
        for (int i = 0; i < 4; ++i) {
            D3DXVECTOR3 ground;
            ASSERT_TRUE(renderer->PickGroundPoint({640, 480}, quadrantCentres[i], ground)) << i;
            const QPoint p = Pixel(ground);
            ASSERT_TRUE(QRect(0, 0, kSize, kSize).contains(p)) << i << " at " << p.x() << "," << p.y();
            const uint32_t want = kQuadrants[i].Rgb;
            uint32_t expected = 0;
            for (int shift : {16, 8, 0})
                expected |= uint32_t(std::lround(Channel(want, shift) * c.alpha)) << shift;
            EXPECT_TRUE(PixelIs(shot, p.x(), p.y(), expected, 48)) << "quadrant " << i << "; " << png;
        }
        // Behind the camera the map stays black.
        const QPoint behind = Pixel({-10, 0, 15}), corner = Pixel({95, 0, -95});
        EXPECT_TRUE(PixelIs(shot, behind.x(), behind.y(), 0x000000)) << png;
        EXPECT_TRUE(PixelIs(shot, corner.x(), corner.y(), 0x000000)) << png;
        // The stage is as it was.
        EXPECT_EQ(gl->GetTextureStageState(0, D3DTSS_TEXCOORDINDEX), uint32_t(D3DTSS_TCI_PASSTHRU));
        EXPECT_EQ(gl->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS), uint32_t(D3DTTFF_DISABLE));
        EXPECT_EQ(gl->GetTexture(0), nullptr);
    }
}

TEST_F(CameraVideoDrawTest, ANewPictureSizeRecreatesTheTextureAndTheFootprint) {
    LookDown();
    TQZMapNodeCameraRendererPtr renderer = Build({0, 40, 0}, 0, -60);
    ASSERT_NE(renderer, nullptr);
    TQZMapCameraSettings settings;
    settings.ProjectImage = true;
    camera->SetSettings(settings);
    TQZVideoFrameHandler handler = renderer->MakeFrameHandler();
    handler(nullptr, QuadrantFrame(640, 480), false);
    DrawFootprint(*renderer);
    const int first = renderer->GetVideoTexture();
    ASSERT_GE(first, 0);
    EXPECT_EQ(renderer->GetTextureWidth(), 320);
    EXPECT_EQ(renderer->GetTextureHeight(), 240);
    EXPECT_EQ(renderer->GetTextureCreations(), 1);
    const TQZMapVertex narrow = renderer->GetFootprint().GetFill()[0];
    // The same size again fills the same texture.
    handler(nullptr, QuadrantFrame(640, 480), false);
    DrawFootprint(*renderer);
    EXPECT_EQ(renderer->GetTextureCreations(), 1);
    EXPECT_EQ(renderer->GetVideoTexture(), first);
    // 1280 x 720: a new texture, and the footprint made for the wider picture.
    handler(nullptr, QuadrantFrame(1280, 720), false);
    EXPECT_TRUE(renderer->IsMarkedDirty());
    DrawFootprint(*renderer);
    EXPECT_EQ(renderer->GetTextureCreations(), 2);
    EXPECT_EQ(renderer->GetTextureWidth(), 640);
    EXPECT_EQ(renderer->GetTextureHeight(), 360);
    EXPECT_FALSE(renderer->IsMarkedDirty());
    const TQZMapVertex wide = renderer->GetFootprint().GetFill()[0];
    EXPECT_FALSE(std::abs(wide.x - narrow.x) < 0.01f && std::abs(wide.z - narrow.z) < 0.01f);
    SaveTestPicture(Shot(), "wide");
    // The last holder lets go of the stream and the texture.
    camera->SetSettings(TQZMapCameraSettings{});
    EXPECT_EQ(renderer->GetVideoTexture(), -1);
}

namespace {

// Looking level at the camera from the south: the preview stands up between the eye and the sky.
void LookAcross(TQZGLDevice* gl, FakeView& view) {
    view.Eye = {0, 5, -40};
    D3DXMATRIX viewMatrix, proj;
    D3DXMatrixLookAtLH(&viewMatrix, view.Eye, {0, 8, 0}, {0, 1, 0});
    D3DXMatrixPerspectiveFovLH(&proj, float(std::numbers::pi / 4), 1, 1, 1000);
    gl->SetTransform(D3DTS_VIEW, viewMatrix);
    gl->SetTransform(D3DTS_PROJECTION, proj);
}

struct TPixelCounts {
    int White = 0, Picture = 0, Other = 0;
};

// Pixels of the shot: bright (every channel 200 or more), near the picture's colour, anything else not black.
TPixelCounts CountPixels(const QImage& shot, uint32_t picture) {
    TPixelCounts counts;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const uint32_t c = shot.pixel(x, y) & 0xFFFFFF;
            if (c == 0) continue;
            auto near = [&](uint32_t want, int tolerance) {
                for (int shift : {16, 8, 0})
                    if (std::abs(Channel(c, shift) - Channel(want, shift)) > tolerance) return false;
                return true;
            };
            if (Channel(c, 16) >= 200 && Channel(c, 8) >= 200 && Channel(c, 0) >= 200)
                ++counts.White;
            else if (near(picture, 24))
                ++counts.Picture;
            else
                ++counts.Other;
        }
    return counts;
}

} // namespace

TEST_F(CameraVideoDrawTest, ThePreviewFadesInAboveTheSelectedCameraAndOut) {
    LookAcross(gl, *view);
    TQZMapNodeCameraRendererPtr renderer = Build({0, 0, 0}, 0, -30);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->GetPreviewColour(), kMapPreviewInitialColour);
    EXPECT_FALSE(renderer->IsPreviewVisible());

    renderer->SetHot(true);
    EXPECT_TRUE(renderer->IsPreviewWaiting());
    EXPECT_EQ(view->FastMode, 0);
    timer->Fire();
    EXPECT_TRUE(renderer->IsPreviewSubscribed());
    EXPECT_EQ(renderer->GetSubscribeCount(), 1);
    EXPECT_EQ(view->FastMode, 1);
    EXPECT_TRUE(renderer->IsPreviewVisible());

    // Before the first frame: the waiting picture, half as wide; drawing leaves the stage as texture x
    // colour.
    ASSERT_EQ(gl->BeginScene(), D3D_OK);
    EXPECT_EQ(renderer->RenderPreview(dx.get()), D3D_OK);
    ASSERT_EQ(gl->EndScene(), D3D_OK);
    EXPECT_EQ(gl->GetTextureStageState(0, D3DTSS_COLOROP), uint32_t(D3DTOP_MODULATE));
    EXPECT_EQ(gl->GetTextureStageState(0, D3DTSS_ALPHAOP), uint32_t(D3DTOP_SELECTARG1));
    EXPECT_EQ(gl->GetTextureStageState(0, D3DTSS_ALPHAARG1), uint32_t(D3DTA_TEXTURE));
    SaveTestPicture(Shot(), "waiting");

    // A dark blue picture arrives; ten 20 ms steps fade from white to 0xE6000000, the fast mode held till the
    // last one. At the first steps the colour added to the picture makes it white.
    const uint32_t blue = 0x000090;
    renderer->MakeFrameHandler()(nullptr, FlatFrame(320, 240, 29, 192, 118), false);
    std::vector<uint32_t> colours;
    TPixelCounts first, last;
    for (int step = 2; step <= 10; ++step) {
        gl->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        ASSERT_EQ(gl->BeginScene(), D3D_OK);
        EXPECT_EQ(renderer->RenderPreview(dx.get()), D3D_OK);
        ASSERT_EQ(gl->EndScene(), D3D_OK);
        colours.push_back(renderer->GetPreviewColour());
        EXPECT_EQ(view->FastMode, step < 10 ? 1 : 0) << step;
        EXPECT_EQ(renderer->IsPreviewAnimating(), step < 10) << step;
        if (step == 2) first = CountPixels(Shot(), blue);
        if (step == 10) {
            const QImage shot = Shot();
            SaveTestPicture(shot, "shown");
            last = CountPixels(shot, 0x000082);
        }
    }
    EXPECT_EQ(colours.back(), kMapPreviewShownColour);
    for (size_t i = 1; i < colours.size(); ++i)
        EXPECT_LT(colours[i] & 0xFF, colours[i - 1] & 0xFF) << i;
    EXPECT_GT(first.White, 50);
    EXPECT_EQ(first.Picture, 0);
    // Shown: the picture at alpha 0.9 inside its light grey outline.
    EXPECT_EQ(last.White, 0);
    EXPECT_GT(last.Picture, 200);
    EXPECT_GT(last.Other, 20);
    EXPECT_EQ(renderer->GetTextureWidth(), 160);
    // Shown, more frames change nothing of the fade.
    ASSERT_EQ(gl->BeginScene(), D3D_OK);
    renderer->RenderPreview(dx.get());
    ASSERT_EQ(gl->EndScene(), D3D_OK);
    EXPECT_EQ(renderer->GetPreviewColour(), kMapPreviewShownColour);
    EXPECT_EQ(view->FastMode, 0);

    // Deselected: the stream goes at once, the picture fades out over ten steps, then hides and lets go of
    // the texture.
    renderer->SetHot(false);
    EXPECT_TRUE(renderer->IsPreviewFadingOut());
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);
    EXPECT_EQ(view->FastMode, 1);
    EXPECT_TRUE(renderer->IsPreviewVisible());
    int steps = 0;
    while (renderer->IsPreviewVisible() && steps < 20) {
        ASSERT_EQ(gl->BeginScene(), D3D_OK);
        renderer->RenderPreview(dx.get());
        ASSERT_EQ(gl->EndScene(), D3D_OK);
        ++steps;
    }
    EXPECT_EQ(steps, 10);
    EXPECT_TRUE(renderer->IsPreviewHidden());
    EXPECT_FALSE(renderer->IsPreviewFadingOut());
    EXPECT_EQ(view->FastMode, 0);
    EXPECT_EQ(renderer->GetVideoTexture(), -1);
}

TEST_F(CameraVideoDrawTest, TheProjectionKeepsTheTextureThroughThePreviewsFadeOut) {
    LookAcross(gl, *view);
    TQZMapNodeCameraRendererPtr renderer = Build({0, 0, 0}, 0, -30);
    ASSERT_NE(renderer, nullptr);
    TQZMapCameraSettings settings;
    settings.ProjectImage = true;
    camera->SetSettings(settings);
    renderer->SetHot(true);
    timer->Fire();
    EXPECT_EQ(renderer->GetSubscribeCount(), 2);
    renderer->MakeFrameHandler()(nullptr, FlatFrame(320, 240, 29, 192, 118), false);
    // Selected again while fading out: the new fade takes over and the fast mode stays balanced.
    renderer->SetHot(false);
    EXPECT_EQ(view->FastMode, 1);
    renderer->SetHot(true);
    timer->Fire();
    EXPECT_EQ(view->FastMode, 1);
    renderer->SetHot(false);
    for (int step = 0; step < 12; ++step) {
        ASSERT_EQ(gl->BeginScene(), D3D_OK);
        renderer->RenderPreview(dx.get());
        ASSERT_EQ(gl->EndScene(), D3D_OK);
    }
    EXPECT_TRUE(renderer->IsPreviewHidden());
    EXPECT_EQ(view->FastMode, 0);
    EXPECT_EQ(renderer->GetSubscribeCount(), 1);
    EXPECT_GE(renderer->GetVideoTexture(), 0);
    // Destroyed while a fade runs: its fast mode is given back.
    renderer->SetHot(true);
    timer->Fire();
    EXPECT_EQ(view->FastMode, 1);
    siteRenderer->SetParentRenderer(nullptr);
    siteRenderer.reset();
    renderer.reset();
    EXPECT_EQ(view->FastMode, 0);
}

} // namespace QZMapNodeCameraRendererVideo_test
