// The camera-calibration view against a test site: Apply sends the camera node to the site's "MapManager"
// as "UpdateNode" with the aligned position, fields of view and the picture size it was aligned with, and
// the server keeps it; Cancel sends nothing and leaves the node as the server has it.
#include "maps/view/QZMapRenderer.h"

#include <filesystem>
#include <numbers>

#include <unistd.h>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZKeys.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/nodes/QZMapNodeCameraCalibration.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "sitecomponents/QZSiteComponents.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestSite.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

namespace QZMapRendererCameraCalibrationSite_test {
namespace {

class CameraCalibrationSiteTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ConvertKeys(); }
    void SetUp() override {
        REQUIRE_GL_APP();
        InitalizeDirectX();
        DirectXValidated = true;
        dx = std::make_unique<TQZDirectX>(nullptr, 0, "camcalibsite", false, 640, 400, false, false);
        ASSERT_TRUE(dx->Usable) << dx->ErrorText;
        InstallMapNodeRenderers();
        InstallMapNodeCamera();
        Folder = ::testing::TempDir() + "QZMapRendererCameraCalibrationSite_test." +
                 std::to_string(::getpid()) + "/";
        std::filesystem::remove_all(Folder);
        RegisterSiteComponents();
        Site = std::make_unique<TQZTestSite>();
        Site->Start();
        Maps = std::make_unique<TQZTestMapManager>(*Site);
        AddTestSiteMap(*Maps, Site->SiteID());
        Connections = CreateConnectionManager(std::make_shared<TQZConnectionManager>(Client.get()));
        Connections->SetLogin(kQZTestServerAdminLogin, QZPasswordDigest(kQZTestServerDefaultPassword));
        Primary = Connections->ConnectToAddresses(Site->Addresses());
        ASSERT_NE(Primary, nullptr);
        Connections->AddSiteConnection(Primary);
        Connections->SetPrimarySiteConnection(Primary);
        Manager = InitClientMapManager(Primary, Folder);
        ASSERT_NE(Manager, nullptr);
    }
    void TearDown() override {
        Renderer = nullptr;
        if (View) ReleaseMapRenderer(View);
        DoneClientMapManager();
        Manager.reset();
        Primary.reset();
        DestroyConnectionManager();
        Connections.reset();
        Maps.reset();
        Site.reset();
        Client.reset();
        std::filesystem::remove_all(Folder);
        SetMapNodeRendererFactory(mnrBase, nullptr);
        SetMapNodeRendererFactory(mnrRoot, nullptr);
        SetMapNodeRendererFactory(mnrSite, nullptr);
        SetMapNodeReader(mntCamera, nullptr);
        dx.reset();
        DirectXValidated = false;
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

    std::unique_ptr<TQZDirectX> dx;
    std::string Folder;
    std::unique_ptr<TQZCommunicationSystem> Client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestSite> Site;
    std::unique_ptr<TQZTestMapManager> Maps;
    std::shared_ptr<TQZConnectionManager> Connections;
    IQZSiteConnectionPtr Primary;
    TQZClientMapManagerPtr Manager;
    TQZMapRendererPtr View;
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
