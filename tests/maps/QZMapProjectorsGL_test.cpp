// Tracked figures drawn by the map view under Xvfb: a person's figure queued by the projector in the view's
// overlay pass is drawn with the kind's model, scaled to the kind's size, at its ground position; nothing is
// drawn there without it. The picture is written beside the test's output.
#include "maps/nodes/QZMapProjectors.h"

#include <QImage>
#include <cmath>

#include "analytics/QZDetectorInfoCommon.h"
#include "maps/model/QZMapNodeRoot.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/store/QZMapModel.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "maps/view/QZMapRenderer.h"
#include "platform/gl/QZGLDevice.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestMapManager.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

using namespace qzgl;

namespace {

constexpr int kWidth = 320, kHeight = 240;
const TGUID kMapID = NameToGUID("{7D7D0001-0000-4000-8000-000000000001}");
const TGUID kRootID = NameToGUID("{7D7D0001-0000-4000-8000-000000000002}");
const TGUID kSiteID = NameToGUID("{7D7D0001-0000-4000-8000-000000000003}");

// A flat red square of 2 x 2 units one unit above its origin, facing up: the largest extent is 2.
const char* kRedSquare = R"(xof 0303txt 0032
Mesh {
  4;
  -1;1;-1;, -1;1;1;, 1;1;1;, 1;1;-1;;
  1; 4;0,1,2,3;;
  MeshNormals { 1; 0;1;0;; 1; 4;0,0,0,0;; }
  MeshMaterialList { 1; 1; 0;;
    Material { 1.0; 0.0; 0.0; 1.0;; 0.0; 0.0; 0.0; 0.0;; 0.0; 0.0; 0.0;; }
  }
})";

IQZDataPtr ModelTree(const std::string& x, const TGUID& id) {
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Type", "stModel");
    tree->SetInt64("Size", int64_t(x.size()));
    tree->SetGUID("ID", id);
    tree->SetString("Category", "mstCamera");
    tree->SetString("DisplayName", "Figure");
    IQZDataPtr modelData = tree->SetNewQZData("ModelData");
    modelData->SetNewQZData("Model")->SetRawDataFromBuffer("Data", x.data(), int32_t(x.size()));
    return tree;
}

class Items : public IQZMapItemRendererManager {
  public:
    IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID&, const TGUID& itemID, bool, TQZMapStoreType type,
                                               TQZDirectX*) override {
        return type == stModel && itemID == ModelID ? Model : nullptr;
    }
    int32_t AcquireItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 1; }
    int32_t ReleaseItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 0; }
    void UnloadItem(const TGUID&, const TGUID&) override {}
    TGUID ModelID{};
    IQZMapModelRendererPtr Model;
};

class OneObject : public IQZMotionInfo {
  public:
    explicit OneObject(const std::string& type) : Figure(nullptr, "ID") {
        Figure.ID = 1;
        Figure.ObjectType = type;
        Figure.BoundingBox = {100, 100, 200, 300};
    }
    IQZDataPtr GetData() override { return nullptr; }
    int32_t GetFigureCount() override { return 1; }
    TQZFigure* GetFigure(int32_t) override { return &Figure; }
    TQZFigure Figure;
};

class ProjectorDrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        InitalizeDirectX();
        DirectXValidated = true;
        dx = std::make_unique<TQZDirectX>(nullptr, 0, "projectors", false, kWidth, kHeight, false, false);
        ASSERT_TRUE(dx->Usable) << dx->ErrorText;
        gl = dx->GetDevice();
        InstallMapNodeRenderers();
        InstallMapNodeCamera();
        ModelItems->ModelID = MapFigureModel(1);
        ModelItems->Model = CreateMapModelRenderer(CreateMapModel(ModelTree(kRedSquare, ModelItems->ModelID)), dx.get());
        ASSERT_NE(ModelItems->Model, nullptr);
        SetMapItemRendererManager(ModelItems);
        SetMapTextureFolder(std::string(QZ_BINARY_DIR) + "/Data/Map/Textures/");
        View = CreateMapRenderer(nullptr, dx.get(), TQZFloatRect::Create(0, 0, kWidth, kHeight), nullptr);
        IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "ignored");
        AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteID, "Harbour", 0, 0));
        View->SetMap(CreateMapFromData(TestMapRecord(kMapID, "Harbour map", root), false), nullptr);
        View->SetCamera({0, 200, -150}, {0, 0, 0});
    }
    void TearDown() override {
        Projector.reset();
        if (View) ReleaseMapRenderer(View);
        View = nullptr;
        SetMapTextureFolder("");
        SetMapItemRendererManager(nullptr);
        SetMapNodeRendererFactory(mnrBase, nullptr);
        SetMapNodeRendererFactory(mnrRoot, nullptr);
        SetMapNodeRendererFactory(mnrSite, nullptr);
        SetMapNodeReader(mntCamera, nullptr);
        dx.reset();
        FinalizeDirectX();
        DirectXValidated = false;
    }
    QPoint Pixel(const D3DXVECTOR3& world) {
        D3DXVECTOR3 screen;
        const TQZViewport viewport{0, 0, kWidth, kHeight, 0, 1};
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        D3DXVec3Project(&screen, world, &viewport, &View->GetCamera().GetProjection(), &View->GetCamera().GetView(),
                        &identity);
        return {int(std::lround(screen.x)), int(std::lround(screen.y))};
    }
    static bool Red(const QImage& image, QPoint p) {
        const QColor c(image.pixel(p));
        return c.red() > 120 && c.green() < 60 && c.blue() < 60;
    }

    std::unique_ptr<TQZDirectX> dx;
    TQZGLDevice* gl = nullptr;
    std::shared_ptr<Items> ModelItems = std::make_shared<Items>();
    TQZMapRendererPtr View;
    TQZTrackerInfoProjectorPtr Projector;
};

} // namespace

TEST_F(ProjectorDrawTest, AFigureIsDrawnWithItsKindsModelAtItsGroundPosition) {
    // A person at (20, 0, 10); 10 map units a metre: the square becomes 35 units wide, 17.5 above ground.
    Projector = CreateTrackerInfoProjector(View, nullptr);
    Projector->SetScale(10);
    Projector->SetGroundPicker([](const D3DXVECTOR2&, const D3DXVECTOR2&, D3DXVECTOR3& ground) {
        ground = {20, 0, 10};
        return true;
    });
    Projector->Update(QSize(640, 480), std::make_shared<OneObject>("Pedestrian"));
    ASSERT_EQ(Projector->GetFigures().size(), 1u);

    View->RenderFrame();
    const QImage before = gl->ReadSurface(dx->BackBuffer);
    const QPoint centre = Pixel({20, 17.5f, 10});
    ASSERT_TRUE(QRect(0, 0, kWidth, kHeight).contains(centre));
    EXPECT_FALSE(Red(before, centre)) << SaveTestPicture(before, "without_figure");

    View->OnFrameHook = [this](int stage) {
        if (stage == 1) Projector->Render();
    };
    View->Invalidate();
    View->RenderFrame();
    const QImage picture = gl->ReadSurface(dx->BackBuffer);
    const std::string png = SaveTestPicture(picture, "figure");
    EXPECT_TRUE(Red(picture, centre)) << png;
    // Inside the square's corners, and clear of it 10 units beyond its edges.
    EXPECT_TRUE(Red(picture, Pixel({20 - 14, 17.5f, 10 - 14}))) << png;
    EXPECT_TRUE(Red(picture, Pixel({20 + 14, 17.5f, 10 + 14}))) << png;
    EXPECT_FALSE(Red(picture, Pixel({20 + 28, 17.5f, 10}))) << png;
    EXPECT_FALSE(Red(picture, Pixel({20 - 28, 17.5f, 10}))) << png;
    EXPECT_FALSE(Red(picture, Pixel({20, 17.5f, 10 + 28}))) << png;
}
