// Tracked figures in the map view under Xvfb: a person's figure queued by the projector in the view's overlay
// pass is drawn with the kind's model, scaled to the kind's size, at its ground position; nothing is drawn
// there without it (the picture is written beside the test's output). A ground click where a PTZ camera can
// see makes it follow the figure under the mouse instead of looking at the point.
#include "maps/nodes/QZMapProjectors.h"

#include <optional>
#include <QImage>
#include <cmath>

#include "analytics/QZDetectorInfoCommon.h"
#include "maps/model/QZMapNodeRoot.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/store/QZMapImage.h"
#include "maps/store/QZMapModel.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "maps/view/QZMapRenderer.h"
#include "platform/gl/QZGLDevice.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestMapManager.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"

namespace QZMapProjectorsGL_test {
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
        if (type == stImage) return itemID == PictureID ? Picture : nullptr;
        return type == stModel && itemID == ModelID ? Model : nullptr;
    }
    int32_t AcquireItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 1; }
    int32_t ReleaseItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 0; }
    void UnloadItem(const TGUID&, const TGUID&) override {}
    TGUID ModelID{};
    IQZMapModelRendererPtr Model;
    // A site picture's renderer, when the test gives the site one.
    TGUID PictureID{};
    IQZMapImageRendererPtr Picture;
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
    TQZTestInstalls m_installs;
    // The shipped textures for the test, the program's folder again after it.
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("projectors", kWidth, kHeight));
        gl = dx->GetDevice();
        m_installs.Add(InstallMapNodeRenderers());
        m_installs.Add(InstallMapNodeCamera());
        m_installs.Add(InstallMapProjectors());
        ModelItems->ModelID = MapFigureModel(1);
        ModelItems->Model =
            CreateMapModelRenderer(CreateMapModel(ModelTree(kRedSquare, ModelItems->ModelID)), dx.get());
        ASSERT_NE(ModelItems->Model, nullptr);
        m_installs.Keep(&MapItemRendererManager, &SetMapItemRendererManager);
        SetMapItemRendererManager(ModelItems);
        View = CreateMapRenderer(nullptr, dx.get(), TQZFloatRect::Create(0, 0, kWidth, kHeight), nullptr);
        IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "ignored");
        // The location, which has no model, stands as its icon away from where the figures are drawn.
        AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteID, "Harbour", -90, -60));
        View->SetMap(CreateMapFromData(TestMapRecord(kMapID, "Harbour map", root), false), nullptr);
        View->SetCamera({0, 200, -150}, {0, 0, 0});
    }
    void TearDown() override {
        Projector.reset();
        if (View) ReleaseMapRenderer(View);
        View = nullptr;
        ModelItems->Picture = nullptr;
        m_installs.Undo();
        dx.reset();
    }
    QPoint Pixel(const D3DXVECTOR3& world) {
        D3DXVECTOR3 screen;
        const TQZViewport viewport{0, 0, kWidth, kHeight, 0, 1};
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        D3DXVec3Project(&screen, world, &viewport, &View->GetCamera().GetProjection(),
                        &View->GetCamera().GetView(), &identity);
        return {int(std::lround(screen.x)), int(std::lround(screen.y))};
    }
    static bool Red(const QImage& image, QPoint p) {
        const QColor c(image.pixel(p));
        return c.red() > 120 && c.green() < 60 && c.blue() < 60;
    }

    TQZTestDevice dx;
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

namespace {

// The local store as the nodes see it: the site's picture (10 units a metre).
class PictureStore : public IQZMapNodeManager {
  public:
    bool UpdateNode(const TGUID&, const TQZMapNodePtr&) override { return true; }
    IQZMapStoreItemPtr FindLocalItem(const TGUID&, const TGUID& itemID) override {
        return itemID == ImageID ? Image : nullptr;
    }
    TGUID ImageID = NameToGUID("{7D7D0001-0000-4000-8000-0000000000A0}");
    IQZMapStoreItemPtr Image;
};

} // namespace

TEST_F(ProjectorDrawTest, AGroundClickMakesThePTZCameraFollowTheFigureUnderTheMouse) {
    auto store = std::make_shared<PictureStore>();
    auto image = std::make_shared<TQZMapImage>();
    TQZMapImageInfo info;
    info.Valid = true;
    info.PixelAspect = 10;
    image->SetImageInfo(info);
    store->Image = image;
    TQZTestInstalls installs;
    installs.Keep(&MapNodeManager, &SetMapNodeManager);
    SetMapNodeManager(store);
    // "Dome" is a PTZ camera seeing 50 m around (10, 0, 10); "Gate" a plain camera showing its tracker.
    m_installs.SetAt(&SetMapNodeReader, mntCamera,
                     [](const IQZMapNodeHostPtr& map, const IQZDataPtr& record) -> TQZMapNodePtr {
                         if (record->GetQZData("NodeData")->GetString("DisplayName", "") != "Dome")
                             return CreateMapNodeCamera(map, record);
                         return TQZMapNode::CreateFromData<TQZMapNodePTZCamera>(map, record);
                     });
    IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "ignored");
    IQZDataPtr siteRecord = AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteID, "Harbour", 0, 0));
    siteRecord->GetAsQZData("NodeData")->SetNewQZData("ImageIDs")->SetNewQZData(GUIDToName(store->ImageID));
    // The site's picture is loaded and the gate hangs 40 units up looking down at 45 degrees, so that it has
    // a footprint: a camera offers its selected figure only while its footprint is valid.
    ModelItems->PictureID = store->ImageID;
    ModelItems->Picture = CreateMapImageRenderer(image, dx.get());
    IQZDataPtr gateRecord = AddTestMapChild(
        siteRecord, TestMapCameraRecord(CreateNewGUID(), "Gate", CreateNewGUID(), CreateNewGUID(), -20, 0));
    IQZDataPtr gateData = gateRecord->GetAsQZData("NodeData");
    gateData->GetAsQZData("Position")->SetDouble("Y", 40);
    IQZDataPtr rotation = gateData->SetNewQZData("Rotation");
    rotation->SetDouble("X", -45 * 3.14159265358979323846 / 180);
    rotation->SetDouble("Y", 0);
    rotation->SetDouble("Z", 0);
    IQZDataPtr dome = AddTestMapChild(
        siteRecord, TestMapCameraRecord(CreateNewGUID(), "Dome", CreateNewGUID(), CreateNewGUID(), 10, 10));
    TQZMapPTZCalibration calibration;
    calibration.Valid = true;
    calibration.Direction = D3DXVECTOR3(0, 0, 1);
    calibration.ViewDistance = 50;
    IQZDataPtr stored;
    WriteMapPTZCalibration(calibration, stored);
    dome->GetAsQZData("NodeData")->GetAsQZData("CameraData")->SetQZData("PTZCalibration", stored);
    TQZMapPtr map = CreateMapFromData(TestMapRecord(kMapID, "Harbour map", root), false);
    TQZMapNodePtr site = map->GetRoot()->GetChild(0);
    View->SetMap(map, site);

    TQZMapNodeCameraRendererPtr gate;
    TQZMapNodePTZCameraPtr ptz;
    IQZMapNodeRendererPtr current = View->GetCurrentNodeRenderer();
    ASSERT_NE(current, nullptr);
    for (int32_t i = 0; i < current->GetChildRendererCount(); ++i) {
        IQZMapNodeRendererPtr child = current->GetChildRenderer(i);
        if (auto p = std::dynamic_pointer_cast<TQZMapNodePTZCamera>(child->GetNode()))
            ptz = p;
        else if (auto c = std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(child))
            gate = c;
    }
    ASSERT_NE(gate, nullptr);
    ASSERT_NE(ptz, nullptr);
    ptz->SetHasPTZPosition(true);
    ptz->UpdatePTZPosition(true, 0, 0, 30);
    TQZMapCameraSettings settings = gate->GetCameraNode()->GetSettings();
    settings.ProjectTracker = true;
    gate->GetCameraNode()->SetSettings(settings);
    Projector = std::dynamic_pointer_cast<TQZTrackerInfoProjector>(gate->GetTrackerProjector());
    ASSERT_NE(Projector, nullptr);
    Projector->SetScale(10);
    Projector->SetGroundPicker([](const D3DXVECTOR2&, const D3DXVECTOR2&, D3DXVECTOR3& ground) {
        ground = {12, 0, 10};
        return true;
    });
    D3DXVECTOR3 mouse{13, 0, 10};
    Projector->SetMouseGroundSource([&mouse](D3DXVECTOR3& point) {
        point = mouse;
        return true;
    });
    Projector->Update(QSize(640, 480), std::make_shared<OneObject>("Human"));
    TQZMapFigurePtr figure = Projector->FindFigure(1);
    ASSERT_NE(figure, nullptr);
    ASSERT_NE(figure->GetPTZRenderer(), nullptr);
    ASSERT_TRUE(gate->UpdateFootprint()) << "the gate sees the ground";

    // Under the mouse: the click makes the dome follow it, no look-at, no click circle.
    View->RenderFrame();
    Projector->Render();
    ASSERT_EQ(gate->GetSelectedFigure(), figure);
    View->RotatePTZToPoint(mouse);
    EXPECT_EQ(ptz->GetFollowedFigure(), figure);
    EXPECT_TRUE(figure->IsTargeted());
    EXPECT_FALSE(View->IsClickCircleActive());

    // Nothing under the mouse: the click is the dome's look-at as before.
    ptz->FollowFigure(nullptr, {0, 0, 0}, 0);
    mouse = {200, 0, 10}; // beyond four sizes (140 units), within the dome's 50 m
    Projector->Render();
    EXPECT_EQ(gate->GetSelectedFigure(), nullptr);
    View->RotatePTZToPoint(mouse);
    EXPECT_FALSE(ptz->IsFollowing());
    EXPECT_TRUE(View->IsClickCircleActive());

    Projector->Clear();
    Projector.reset();
    View->SetMap(nullptr, nullptr);
}

} // namespace QZMapProjectorsGL_test
