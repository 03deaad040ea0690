// The camera-calibration view against a test site: Apply sends the camera node to the site's "MapManager"
// as "UpdateNode" with the aligned position, fields of view and the picture size it was aligned with, and
// the server keeps it; Cancel sends nothing and leaves the node as the server has it.
#include "maps/view/QZMapRenderer.h"

#include <numbers>

#include "maps/nodes/QZMapNodeCameraCalibration.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "tests/maps/MapSiteFixture.h"

namespace QZMapRendererCameraCalibrationSite_test {
namespace {

class CameraCalibrationSiteTest : public MapSiteTest {
  protected:
    void SetUp() override {
        StartDevice("camcalibsite", 640, 400);
        if (!DeviceStarted()) return;
        m_installs.Add(InstallMapNodeRenderers());
        m_installs.Add(InstallMapNodeCamera());
        StartSite("QZMapRendererCameraCalibrationSite_test");
    }
    void TearDown() override {
        Renderer = nullptr;
        StopSite();
        StopDevice();
    }
    // The "Parking" camera (6 high on the location) in a view of the location.
    void ShowParking() {
        TQZMapPtr map = Manager->FindMap(kQZTestSiteMapID);
        ASSERT_NE(map, nullptr);
        TQZMapNodePtr location = map->GetRoot()->GetChild(0);
        ASSERT_NE(location, nullptr);
        for (int i = 0; i < location->GetChildCount(); ++i)
            if (location->GetChild(i)->GetID() == TestSiteMapNodeID(7))
                Camera = std::dynamic_pointer_cast<TQZMapNodeCamera>(location->GetChild(i));
        ASSERT_NE(Camera, nullptr);
        View = CreateMapRenderer(nullptr, dx.get(), TQZFloatRect::Create(0, 0, 640, 400), nullptr);
        View->SetDebugOutput([](const std::string&) {});
        View->SetMap(map, location);
        Renderer = std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(View->FindNodeRenderer(Camera));
        ASSERT_NE(Renderer, nullptr);
    }

    TQZMapNodeCameraPtr Camera;
    TQZMapNodeCameraRendererPtr Renderer;
};

TEST_F(CameraCalibrationSiteTest, ApplySendsTheAlignedNodeAndCancelSendsNothing) {
    ShowParking();
    const D3DXVECTOR3 start = Camera->GetPosition();
    ASSERT_NEAR(start.y, 6, 1e-6);

    // Cancel: the node is back as it was and the server hears nothing.
    Maps->ClearRequests();
    View->BeginCameraCalibration(CreateMapCalibratedCamera(Renderer), true);
    View->DoHeight(3);
    View->RenderFrame();
    View->EndCameraCalibration(false);
    EXPECT_TRUE(Maps->Requests("UpdateNode").empty());
    EXPECT_NEAR(Camera->GetPosition().y, 6, 1e-6);

    // Apply: 2 higher, a narrower field of view.
    View->BeginCameraCalibration(CreateMapCalibratedCamera(Renderer), true);
    View->DoHeight(2);
    bool handled = false;
    View->HandleMouseWheel(120, {320, 200}, handled);
    const double fov = View->GetCamera().GetFOV();
    View->RenderFrame();
    View->EndCameraCalibration(true);
    const auto updates = Maps->Requests("UpdateNode");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].Data->GetGUIDOrNull("MapID"), kQZTestSiteMapID);
    EXPECT_EQ(updates[0].Data->GetGUIDOrNull("NodeID"), TestSiteMapNodeID(7));
    const IQZDataPtr sent = updates[0].Data->GetAsQZData("UpDateData")->GetAsQZData("NodeData");
    EXPECT_NEAR(sent->GetAsQZData("Position")->GetDouble("Y", 0), 8, 1e-4);
    const IQZDataPtr camera = sent->GetAsQZData("CameraData");
    EXPECT_NEAR(camera->GetDouble("RenderFov", 0), fov, 1e-6);
    EXPECT_LT(camera->GetDouble("RealFov", 0), fov);
    EXPECT_EQ(camera->GetInteger("CalibWidth", 0), 640);
    EXPECT_EQ(camera->GetInteger("CalibHeight", 0), 480);
    // The server keeps it.
    const IQZDataPtr stored = Maps->NodeRecord(kQZTestSiteMapID, TestSiteMapNodeID(7));
    ASSERT_NE(stored, nullptr);
    EXPECT_NEAR(stored->GetAsQZData("NodeData")->GetAsQZData("Position")->GetDouble("Y", 0), 8, 1e-4);
    EXPECT_TRUE(Maps->Requests("SetItemToStore").empty());
}

} // namespace

} // namespace QZMapRendererCameraCalibrationSite_test
