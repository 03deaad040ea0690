// The test site's map in a map view on a test site, as a pane shows it: the location's children drawn (the
// building, the cameras with their green footprints, the radar), each level with its plan, the building with
// its levels, the root with the location; and a map as a server may send it, its nodes without models, its
// levels without plans and its plan not calibrated: every node still stands on the map as its kind's icon
// with its caption, can be picked there, the cameras still show their footprints, a level without a plan
// shows its place, and a building without a model shows its levels. The pictures are written as PNGs.
#include "maps/view/QZMapRenderer.h"

#include <QCoreApplication>
#include <QImage>

#include <functional>

#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/nodes/QZMapNodeDetector.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "tests/maps/MapSiteFixture.h"
#include "tests/support/QZTestWait.h"

namespace QZMapSeededSiteGL_test {
namespace {

constexpr int kWidth = 480, kHeight = 360;
// A map as a server may send it: nothing but the records' common keys.
constexpr TGUID kBareMapID{0x5A5A0101, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr TGUID kBarePlanID{0x5A5A0102, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};

IQZDataPtr VectorRecord(double x, double y, double z) {
    IQZDataPtr data = CreateQZData();
    data->SetDouble("X", x);
    data->SetDouble("Y", y);
    data->SetDouble("Z", z);
    return data;
}

TGUID BareNodeID(int32_t n) {
    return TGUID{uint32_t(0x5A5A1100 + n), 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
}

// Root > location (an uncalibrated plan) > {building > two levels without plans, the first with a camera;
// a camera 6 above the ground projecting its picture with the frustum limited to 60 m; a radar}.
void AddBareMap(TQZTestMapManager& maps, const TGUID& siteID) {
    IQZDataPtr root = TestMapNodeRecord("mntRoot", BareNodeID(0), "Bare map");
    IQZDataPtr location = AddTestMapChild(root, TestMapNodeRecord("mntSite", BareNodeID(1), "Bare location"));
    location->GetAsQZData("NodeData")
        ->GetAsQZData("ImageIDs")
        ->SetQZData(GUIDToName(kBarePlanID), TestMapImageCalibration());
    IQZDataPtr building =
        AddTestMapChild(location, TestMapNodeRecord("mntBuilding", BareNodeID(2), "Bare building", -60, 40));
    IQZDataPtr level1 = AddTestMapChild(building, TestMapNodeRecord("mntFloor", BareNodeID(3), "Bare 1"));
    IQZDataPtr level2 = AddTestMapChild(building, TestMapNodeRecord("mntFloor", BareNodeID(4), "Bare 2"));
    level2->GetAsQZData("NodeData")->SetInteger("FloorNum", 1);
    const auto place = [](const IQZDataPtr& record, double height, double yaw, double pitch) {
        constexpr double kRadians = 3.14159265358979323846 / 180;
        const IQZDataPtr node = record->GetAsQZData("NodeData");
        node->GetAsQZData("Position")->SetDouble("Y", height);
        node->SetQZData("Rotation", VectorRecord(float(-pitch * kRadians), float(yaw * kRadians), 0));
        node->GetAsQZData("CameraData")->SetQZData("Projection", TestMapCameraProjection(true, 50, 60));
        return record;
    };
    AddTestMapChild(
        level1, place(TestMapCameraRecord(BareNodeID(5), "Bare entrance", siteID, TestCameraID(1), 20, -10),
                      3, 45, 30));
    AddTestMapChild(
        location, place(TestMapCameraRecord(BareNodeID(6), "Bare parking", siteID, TestCameraID(2), 110, -60),
                        6, -120, 35));
    AddTestMapChild(location, TestMapDetectorRecord(BareNodeID(7), "Bare radar", kQZTestRadarDetectorID,
                                                    "AlarmDetectorRadar", 140, 70));
    maps.AddMap(TestMapRecord(kBareMapID, "Bare map", root));
    maps.AddItem(kBareMapID, kBarePlanID, "stImage", TestMapPlanImage(3100, 1700, "Bare.jpg"));
}

// What a picture of the view holds: the cameras' footprint green (the translucent fill over the plan and the
// dark outline), pixels that are not the black background.
struct TPixels {
    int Green = 0, Drawn = 0, All = 0;
};

TPixels PixelsOf(const QImage& image) {
    TPixels pixels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x, ++pixels.All) {
            const QRgb p = image.pixel(x, y);
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            pixels.Green += g > r + 20 && g > b + 15;
            pixels.Drawn += r + g + b > 30;
        }
    return pixels;
}

class MapSeededSiteTest : public MapSiteTest {
  protected:
    void SetUp() override {
        StartDevice("seededsite", kWidth, kHeight);
        if (!DeviceStarted()) return;
        m_installs.Add(InstallMapNodeRenderers());
        m_installs.Add(InstallMapNodeFloor());
        m_installs.Add(InstallMapNodeCamera());
        m_installs.Add(InstallMapNodeDetector());
        StartSite("QZMapSeededSiteGL_test", [this] { AddBareMap(*Maps, Site->SiteID()); });
        if (HasFatalFailure()) return;
        Started = true;
    }
    void TearDown() override {
        if (!Started) return;
        StopSite();
        StopDevice();
    }

    // A view on the map, showing the node; LookDownOnThePlan looks straight down on the location's plan
    // (centred on the origin) from high enough to see all of it.
    void Show(const TGUID& mapID, const TGUID& nodeID) {
        TQZMapPtr map = Manager->FindMap(mapID);
        ASSERT_NE(map, nullptr);
        if (!View) {
            View = CreateMapRenderer(nullptr, dx.get(), TQZFloatRect::Create(0, 0, kWidth, kHeight), nullptr);
            View->SetDebugOutput([](const std::string&) {});
            View->CursorSource = [this] { return Cursor; };
        }
        View->SetMap(map, map->GetRoot()->FindMapNode(nodeID));
        ASSERT_NE(View->GetCurrentNode(), nullptr);
    }
    void LookDownOnThePlan() { View->SetCamera({0, 300, -1}, {0, 0, 0}); }

    // The view's picture once the store has loaded what it shows (pictures and models).
    QImage Picture() {
        const auto frame = [this] {
            QImage picture;
            View->OnFrameHook = [&](int stage) {
                if (stage == 2) picture = dx->GetDevice()->ReadSurface(dx->BackBuffer);
            };
            View->RenderFrame();
            View->OnFrameHook = nullptr;
            return picture;
        };
        frame();
        EXPECT_TRUE(qztest::WaitServing([&] {
            frame();
            std::shared_ptr<TQZMapImageStore> store = Manager->ItemStore();
            return store && store->LoaderIdle();
        }));
        frame();
        return frame();
    }

    IQZMapNodeRendererPtr RendererOf(const TGUID& mapID, const TGUID& nodeID) {
        TQZMapPtr map = Manager->FindMap(mapID);
        return map ? View->FindNodeRenderer(map->GetRoot()->FindMapNode(nodeID)) : nullptr;
    }

    // Where a point of the map lies in the view.
    QPoint ScreenOf(const D3DXVECTOR3& point) {
        const TQZViewport viewport = View->GetViewport();
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        D3DXVECTOR3 out;
        D3DXVec3Project(&out, point, &viewport, &View->GetCamera().GetProjection(),
                        &View->GetCamera().GetView(), &identity);
        return QPoint(int(std::lround(out.x)), int(std::lround(out.y)));
    }

    QPoint Cursor{-1, -1};
    bool Started = false;
};

TEST_F(MapSeededSiteTest, TheLocationDrawsItsBuildingCamerasAndRadar) {
    Show(kQZTestSiteMapID, TestSiteMapNodeID(1));
    LookDownOnThePlan();
    const QImage picture = Picture();
    const std::string png = SaveTestPicture(picture, "location");
    const TQZMapRenderer::TFrameStats& stats = View->GetFrameStats();
    // The building, the camera and the radar are drawn as their models (the last frame's counts).
    const int modelsBefore = stats.Models;
    View->RenderFrame();
    EXPECT_GE(stats.Models - modelsBefore, 3) << png;
    EXPECT_EQ(stats.StandIns, 0) << "every seeded node has a model; " << png;
    // The Parking camera's footprint: green over the plan (no picture came in this test, so it is the plain
    // footprint).
    const TPixels pixels = PixelsOf(picture);
    EXPECT_GT(pixels.Green, pixels.All / 200) << png;
    // And it can be picked where it stands, for its menu.
    IQZMapNodeRendererPtr parking = RendererOf(kQZTestSiteMapID, TestSiteMapNodeID(7));
    ASSERT_NE(parking, nullptr);
    D3DXVECTOR3 hit;
    EXPECT_TRUE(parking->HitTest(ScreenOf({110, 6, -60}), hit)) << png;
}

TEST_F(MapSeededSiteTest, EveryLevelAndTheBuildingShowTheirPlans) {
    // A level entered on its own: its plan fills the view's middle, not black.
    Show(kQZTestSiteMapID, TestSiteMapNodeID(3));
    View->SetCamera({0, 160, -1}, {0, 0, 0});
    const QImage level = Picture();
    const std::string levelPng = SaveTestPicture(level, "level1");
    EXPECT_GT(PixelsOf(level).Drawn, PixelsOf(level).All / 3) << levelPng;
    // The building: its levels stacked, drawn.
    Show(kQZTestSiteMapID, TestSiteMapNodeID(2));
    const QImage building = Picture();
    const std::string buildingPng = SaveTestPicture(building, "building");
    EXPECT_GT(PixelsOf(building).Drawn, PixelsOf(building).All / 20) << buildingPng;
    // The root: the location is drawn as its model.
    Show(kQZTestSiteMapID, TestSiteMapNodeID(0));
    const QImage root = Picture();
    SaveTestPicture(root, "root");
    const int modelsBefore = View->GetFrameStats().Models;
    View->RenderFrame();
    EXPECT_GE(View->GetFrameStats().Models - modelsBefore, 1);
}

TEST_F(MapSeededSiteTest, NodesWithoutModelsStandAsIconsWithFootprintsAndCaptions) {
    Show(kBareMapID, BareNodeID(1));
    LookDownOnThePlan();
    const QImage picture = Picture();
    const std::string png = SaveTestPicture(picture, "bare_location");
    const TQZMapRenderer::TFrameStats& stats = View->GetFrameStats();
    const int standIns = stats.StandIns, captions = stats.Captions;
    View->RenderFrame();
    // The building, the camera and the radar: three icons, each with its caption.
    EXPECT_EQ(stats.StandIns - standIns, 3) << png;
    EXPECT_GE(stats.Captions - captions, 3) << png;
    // The camera's footprint, although the plan is not calibrated for its 60 m limit.
    EXPECT_GT(PixelsOf(picture).Green, PixelsOf(picture).All / 200) << png;
    // Each is picked on its icon (the camera's stands 6 above the ground), and nowhere far from it.
    struct TCase {
        int32_t Node;
        D3DXVECTOR3 At;
    };
    for (const TCase& c : {TCase{2, {-60, 0, 40}}, TCase{6, {110, 6, -60}}, TCase{7, {140, 0, 70}}}) {
        SCOPED_TRACE(c.Node);
        IQZMapNodeRendererPtr renderer = RendererOf(kBareMapID, BareNodeID(c.Node));
        ASSERT_NE(renderer, nullptr);
        D3DXVECTOR3 hit;
        const QPoint at = ScreenOf(c.At);
        EXPECT_TRUE(renderer->HitTest(at, hit)) << at.x() << "," << at.y();
        EXPECT_FALSE(renderer->HitTest(at + QPoint(40, 40), hit));
    }
}

TEST_F(MapSeededSiteTest, ALevelWithoutAPlanAndABuildingWithoutAModelShowTheirPlaces) {
    // The level: its place with its caption and its camera's icon, not a black view.
    Show(kBareMapID, BareNodeID(3));
    const QImage level = Picture();
    const std::string levelPng = SaveTestPicture(level, "bare_level");
    EXPECT_GT(PixelsOf(level).Drawn, PixelsOf(level).All / 20) << levelPng;
    const int standIns = View->GetFrameStats().StandIns;
    View->RenderFrame();
    EXPECT_EQ(View->GetFrameStats().StandIns - standIns, 1) << levelPng;
    // The building: both levels as slabs, the current one with its camera's icon; a level can be picked.
    Show(kBareMapID, BareNodeID(2));
    const QImage building = Picture();
    const std::string buildingPng = SaveTestPicture(building, "bare_building");
    EXPECT_GT(PixelsOf(building).Drawn, PixelsOf(building).All / 50) << buildingPng;
    IQZMapNodeRendererPtr level1 = RendererOf(kBareMapID, BareNodeID(3));
    ASSERT_NE(level1, nullptr);
    auto* floor = dynamic_cast<TQZMapNodeFloorRenderer*>(level1.get());
    ASSERT_NE(floor, nullptr);
    EXPECT_GT(floor->GetDrawnBounds().Width, 0) << buildingPng;
    D3DXVECTOR3 hit;
    EXPECT_TRUE(level1->HitTest(ScreenOf(level1->GetNode()->GetPosition()), hit)) << buildingPng;
}

} // namespace

} // namespace QZMapSeededSiteGL_test
