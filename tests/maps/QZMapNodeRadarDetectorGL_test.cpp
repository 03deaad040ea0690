// The radar's items drawn under Xvfb: straight down at the map, an item at full alpha, half faded after
// 30 s, gone after 60 s, placed by the azimuth offset, and none drawn inside a building view (RenderScale
// 1/15). Pictures are written beside the output.
#include "maps/nodes/QZMapNodeRadarDetector.h"

#include <QImage>

#include <optional>

#include "foundation/QZTickCount.h"
#include "maps/view/QZMapRenderUtils.h"
#include "tests/maps/NullRendererHost.h"
#include "tests/maps/GridPlanForm.h"
#include "tests/maps/NullMap.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

namespace QZMapNodeRadarDetectorGL_test {
using namespace qzgl;

namespace {

constexpr int kWidth = 320, kHeight = 240;
const TGUID kMapID = NameToGUID("{41111111-2222-3333-4444-555555555555}");
const TGUID kDetectorID = NameToGUID("{5A5A0003-0000-4000-8000-000000000001}");

uint32_t g_tick = 2000000;
uint32_t TestTick() {
    return g_tick;
}

class FakeMap : public TNullMap {
  public:
    FakeMap() : TNullMap(kMapID) {}
};

// Untextured: the items show their vertex colour.
using FakeView = TNullRendererHost;

// The radar's parent: the radar stands at image (0, 0); an image pixel is a tenth of a map unit.
class ParentRenderer : public TQZMapNodeRenderer {
    friend class TQZMapNodeRenderer;

  public:
    IQZMapImageRendererPtr GetCurrentImageRenderer(bool) override { return Image; }
    void WorldToImage(const D3DXVECTOR3&, D3DXVECTOR2& image) override { image = {0, 0}; }
    void ImageToWorld(const D3DXVECTOR2& image, D3DXVECTOR3& world) override {
        world = {image.x / 10, 0, image.y / 10};
    }
    IQZMapImageRendererPtr Image;

  protected:
    ParentRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node)
        : TQZMapNodeRenderer(std::move(view), std::move(node)) {}
};

IQZMapImagePtr SmallImage() {
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::white);
    return CreateMapImage(PictureForm(picture));
}

class RadarGLTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    void SetUp() override {
        REQUIRE_GL_APP();
        m_scopedTickCountSource.emplace(&TestTick);
        ASSERT_TRUE(dx.Open("radar", kWidth, kHeight));
        gl = dx->GetDevice();
        gl->SetRenderState(D3DRS_LIGHTING, 0);
        gl->SetRenderState(D3DRS_ZENABLE, 1);
        gl->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // Straight down at the origin, forty pixels a map unit: world (x, z) at pixel (160 + 40x, 120 - 40z).
        D3DXMATRIX identity, view, proj;
        D3DXMatrixLookAtLH(&view, {0, 100, 0}, {0, 0, 0}, {0, 0, 1});
        D3DXMatrixOrthoLH(&proj, kWidth / 40.0f, kHeight / 40.0f, 1, 1000);
        gl->SetTransform(D3DTS_VIEW, view);
        gl->SetTransform(D3DTS_PROJECTION, proj);
        gl->SetTransform(D3DTS_WORLD, *D3DXMatrixIdentity(&identity));
        View->DirectX = dx.get();
        View->Map = Map;
        IQZDataPtr record = BuildNodeCreateData(mntDetector, {0, 0, 0}, "Radar", GUID_NULL);
        IQZDataPtr detector = record->GetQZData("NodeData")->SetNewQZData("DetectorData");
        detector->SetGUID("ID", kDetectorID);
        detector->SetString("Class", "AlarmDetectorRadar");
        Node = CreateRadarDetectorMapNode(Map, record);
        Parent = TQZMapNodeRenderer::Create<ParentRenderer>(
            View, CreatePlainMapNode(Map, BuildNodeCreateData(mntSite, {0, 0, 0}, "Site", GUID_NULL)));
        Parent->Image = CreateMapImageRenderer(SmallImage(), dx.get());
        Renderer = std::dynamic_pointer_cast<TQZMapNodeRadarDetectorRenderer>(Node->CreateRenderer(View));
        ASSERT_TRUE(Renderer);
        Parent->AddChildRenderer(Renderer);
    }
    void TearDown() override {
        Renderer.reset();
        Parent.reset();
        Node.reset();
        View->DirectX = nullptr;
        dx.reset();
    }
    QImage Draw(const std::string& tag) {
        gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        EXPECT_EQ(Renderer->RenderModel(dx.get()), D3D_OK);
        QImage picture = gl->ReadSurface(dx->BackBuffer);
        SaveTestPicture(picture, tag);
        return picture;
    }
    static IQZDataPtr Plot(int32_t range) {
        IQZDataPtr data = CreateQZData();
        data->SetString("Type", "plot");
        data->SetInteger("Range", range);
        return data;
    }

    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
    std::shared_ptr<FakeMap> Map = std::make_shared<FakeMap>();
    std::shared_ptr<FakeView> View = std::make_shared<FakeView>();
    TQZMapNodeRadarDetectorPtr Node;
    std::shared_ptr<ParentRenderer> Parent;
    std::shared_ptr<TQZMapNodeRadarDetectorRenderer> Renderer;
};

TEST_F(RadarGLTest, ItemsFadePlaceByOffsetAndHideInBuildingViews) {
    g_tick = 2000000;
    // Range 20 pixels below the radar: map (0, 2), pixel (160, 40); the 2 x 2 quad spans 80 pixels.
    Node->DeliverData(Plot(20));
    ASSERT_EQ(Renderer->GetItemCount(), 1u);
    QImage fresh = Draw("fresh");
    EXPECT_TRUE(PixelIs(fresh, 160, 40, 0xFFFFFF, 3));
    EXPECT_TRUE(PixelIs(fresh, 160, 120, 0x000000, 3));
    g_tick += 30000;
    EXPECT_TRUE(PixelIs(Draw("half"), 160, 40, 0x808080, 6));
    g_tick += 30000;
    EXPECT_TRUE(PixelIs(Draw("faded"), 160, 40, 0x000000, 3));
    g_tick += 1;
    Draw("expired");
    EXPECT_EQ(Renderer->GetItemCount(), 0u);

    // An offset of 90 degrees: 20 pixels to the left of the radar, map (-2, 0), pixel (80, 120).
    IQZDataPtr config = CreateQZData();
    config->SetDouble("AzimuthOffset", 90);
    Node->SetConfig(config);
    Node->DeliverData(Plot(20));
    QImage turned = Draw("offset90");
    EXPECT_TRUE(PixelIs(turned, 80, 120, 0xFFFFFF, 3));
    EXPECT_TRUE(PixelIs(turned, 160, 40, 0x000000, 3));

    // Drawn as a small icon inside a building view: no items.
    Renderer->SetRenderScale(1.0 / 15);
    EXPECT_TRUE(PixelIs(Draw("building"), 80, 120, 0x000000, 3));
}

} // namespace

} // namespace QZMapNodeRadarDetectorGL_test
