// The PTZ calibration wizard's map views under Xvfb: page one looks down on the PTZ node (viewing-distance
// mode), page two looks through the map camera with the altitude spin edit following the view, Finish sends
// the view's angles and keeps the view's camera in the node ("UpdateNode"), Cancel keeps nothing, and a node
// that belongs to no map gets no map view while the pages still work. Each page is written as a PNG.
#include "maps/ui/QZCalibratePTZMapCameraForm.h"

#include <optional>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QPainter>
#include <cmath>
#include <numbers>

#include "maps/model/QZMapNodeRoot.h"
#include "maps/nodes/QZMapNodeCameraCalibration.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/store/QZMapImage.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/view/QZMapKeys.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "platform/gl/QZGLDevice.h"
#include "tests/maps/MapRendererFixture.h"
#include "tests/maps/GridPlanForm.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestMapManager.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"
#include "uikit/QZWorkingForm.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"

namespace QZCalibratePTZMapCameraFormMap_test {
namespace {

const TGUID kMapID = NameToGUID("{8C4D9C32-3C4D-4E5F-8A9B-0C1D2E3F4A5B}");
const TGUID kRootID = NameToGUID("{8C4D9C32-0000-4E5F-8A9B-000000000001}");
const TGUID kSiteID = NameToGUID("{8C4D9C32-0000-4E5F-8A9B-000000000002}");
const TGUID kPlanID = NameToGUID("{8C4D9C32-0000-4E5F-8A9B-0000000000A1}");
const double kPi = std::numbers::pi;
constexpr double kPixelAspect = 2.0;

using MapRendererFixture::RecordingManager;

class FakeItems : public IQZMapItemRendererManager {
  public:
    IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID&, const TGUID& itemID, bool, TQZMapStoreType type,
                                               TQZDirectX*) override {
        return type == stImage && itemID == kPlanID ? Plan : nullptr;
    }
    int32_t AcquireItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 1; }
    int32_t ReleaseItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 0; }
    void UnloadItem(const TGUID&, const TGUID&) override {}
    IQZMapImageRendererPtr Plan;
};

// The node's own host: the node commands it sends, the server completing "CalibratePTZ" as given.
class CommandHost : public IQZMapNodeHost {
  public:
    TGUID GetMapID() override { return kMapID; }
    void NodeChanged(const TQZMapNodePtr&, const TQZMapNodePtr&, TQZMapNodeChange) override {}
    IQZDataPtr SendSessionRequest(std::string_view, const IQZDataPtr& data) override {
        IQZDataPtr inner = data->GetQZData("Data");
        Commands.push_back(inner->GetString("Command", ""));
        Data.push_back(inner->GetQZData("Data"));
        IQZDataPtr reply = CreateQZData();
        if (Commands.back() == "CalibratePTZ") reply->Assign(Data.back());
        return reply;
    }
    std::vector<std::string> Commands;
    std::vector<IQZDataPtr> Data;
};

class PTZWizardMapTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    // The shipped textures for the test, the program's folder again after it.
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("ptzwizard", 800, 600));
        m_installs.Add(InstallMapNodeRenderers());
        m_installs.Keep(&MapNodeManager, &SetMapNodeManager);
        SetMapNodeManager(Manager);
        m_installs.Keep(&MapItemRendererManager, &SetMapItemRendererManager);
        SetMapItemRendererManager(Items);
        Items->Plan =
            CreateMapImageRenderer(CreateMapImage(GridPlanForm(800, 600, 0xFFD8E0D0, 0xFF404040)), dx.get());
        TQZMapImageInfo info;
        info.Valid = true;
        info.PixelAspect = kPixelAspect;
        Items->Plan->GetImage()->SetImageInfo(info);
    }
    void TearDown() override {
        Node = nullptr;
        Map = nullptr;
        m_installs.Undo();
        Items->Plan = nullptr;
        dx.reset();
    }
    // A map root > site with the calibrated plan > the PTZ node, 8 high at (20, 0, -10), its commands going
    // to Host. With inMap false the node belongs to no map the wizard can show.
    void MakeNode(const TQZMapPTZCalibration* calibration = nullptr) {
        IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "ignored");
        AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteID, "Yard"));
        Map = CreateMapFromData(TestMapRecord(kMapID, "Yard map", root), false);
        TQZMapNodePtr site = Map->GetRoot()->GetChild(0);
        site->SetImages({{kPlanID, Items->Plan->GetImage()->GetImageInfo()}});
        IQZDataPtr record = BuildNodeCreateData(mntCamera, D3DXVECTOR3(20, 8, -10), "Dome", TGUID{});
        record->GetQZData("NodeData")->SetGUID("ID", CreateNewGUID());
        if (calibration) {
            IQZDataPtr cameraData = CreateQZData(), stored;
            WriteMapPTZCalibration(*calibration, stored);
            cameraData->SetQZData("PTZCalibration", stored);
            record->GetQZData("NodeData")->SetQZData("CameraData", cameraData);
        }
        Node = TQZMapNode::CreateFromData<TQZMapNodePTZCamera>(Host, record);
        Node->SetHasPTZPosition(true);
        site->AddChild(Node, false);
    }
    void Open(TQZCalibratePTZMapCameraForm& form, bool withMap = true) {
        form.SetMapDevice(dx.get());
        if (withMap) form.SetMapSource([this] { return Map; });
        form.Prepare(Node, {[](int32_t, int32_t) {}, [] {},
                            [this](double p, double t, double z) {
                                Positions.push_back({p, t, z});
                            }});
        form.show();
        QApplication::processEvents();
    }
    // What the form shows, with the map view's picture (read back before it is presented) in its panel.
    void SavePage(TQZCalibratePTZMapCameraForm& form, const std::string& tag) {
        QApplication::processEvents();
        QImage picture = form.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        if (TQZMapRendererPtr view = form.GetMapView()) {
            QImage map;
            view->OnFrameHook = [&](int stage) {
                if (stage != 2) return;
                TQZDirectXSwapChain* chain = QZDirectXResources->GetSwapChain(view->GetSwapChainId());
                map = dx->GetDevice()->ReadSurface(chain && chain->SwapChain ? chain->SwapChain->BackBuffer()
                                                                             : dx->BackBuffer);
            };
            view->RenderFrame();
            view->OnFrameHook = nullptr;
            if (!map.isNull() && view->GetPanel()) {
                QPainter painter(&picture);
                painter.drawImage(view->GetPanel()->mapTo(&form, QPoint(0, 0)),
                                  map.copy(0, 0, view->GetPanel()->width(), view->GetPanel()->height()));
            }
        }
        SaveTestPicture(picture, tag);
    }

    TQZTestDevice dx;
    std::shared_ptr<RecordingManager> Manager = std::make_shared<RecordingManager>();
    std::shared_ptr<FakeItems> Items = std::make_shared<FakeItems>();
    std::shared_ptr<CommandHost> Host = std::make_shared<CommandHost>();
    TQZMapPtr Map;
    TQZMapNodePTZCameraPtr Node;
    std::vector<std::array<double, 3>> Positions;
};

::testing::AssertionResult Near(const D3DXVECTOR3& got, const D3DXVECTOR3& want, float tolerance = 1e-3f) {
    if (std::fabs(got.x - want.x) < tolerance && std::fabs(got.y - want.y) < tolerance &&
        std::fabs(got.z - want.z) < tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") want ("
                                         << want.x << ", " << want.y << ", " << want.z << ")";
}

TEST_F(PTZWizardMapTest, ThePagesShowTheMapAndFinishSendsTheViewsAngles) {
    MakeNode();
    TQZCalibratePTZMapCameraForm form;
    Open(form);

    // Page one: a top view over the node; the radius is drawn, not sent.
    TQZMapRendererPtr first = form.GetMapView();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetViewMode(), 0);
    EXPECT_EQ(first->GetMeasure().Mode, kMapCalibPlacement);
    EXPECT_NEAR(first->GetLookAt().x, 20, 1e-3);
    EXPECT_NEAR(first->GetLookAt().z, -10, 1e-3);
    form.RadiusSpinEdit()->setValue(30);
    EXPECT_DOUBLE_EQ(Node->GetPTZCalibration().ViewDistance, 30);
    SavePage(form, "page1");
    first = nullptr;

    // Page two: the view looks through the map camera; the altitude follows the view both ways.
    form.next();
    EXPECT_EQ(WorkingForm(), nullptr); // the working window came and went
    TQZMapRendererPtr second = form.GetMapView();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->GetCalibratedCamera(), nullptr);
    EXPECT_EQ(second->GetMeasure().Mode, kMapCalibNone);
    EXPECT_TRUE(Near(second->GetCamera().GetEye(), {20, 8, -10}));
    EXPECT_FALSE(second->GetShowCameraImage());
    EXPECT_FALSE(form.ShowCamImageCheckBox()->isChecked());
    EXPECT_DOUBLE_EQ(form.PTZAltitudeSpinEdit()->value(), 4);
    form.PTZAltitudeSpinEdit()->setValue(6);
    EXPECT_NEAR(second->GetCamera().GetEye().y, 12, 1e-4);
    EXPECT_DOUBLE_EQ(form.PTZAltitudeSpinEdit()->value(), 6);
    second->HandleMouseDown(0, {100, 100});
    second->HandleMouseMove({100, 200});
    second->HandleMouseUp(0, {100, 200});
    EXPECT_NEAR(form.PTZAltitudeSpinEdit()->value(), 6.5, 1e-9);
    form.ShowCamImageCheckBox()->setChecked(true);
    EXPECT_TRUE(second->GetShowCameraImage());
    second->HandleMouseDown(1, {100, 100});
    second->HandleMouseMove({160, 80});
    second->HandleMouseUp(1, {160, 80});
    SavePage(form, "page2");

    const CBaseCamera& camera = second->GetCamera();
    const double yaw = camera.GetYaw(), pitch = camera.GetPitch();
    const D3DXVECTOR3 eye = camera.GetEye(), direction = second->GetLookAt() - eye;
    form.button(QWizard::FinishButton)->click();
    ASSERT_FALSE(form.isVisible());
    EXPECT_EQ(WorkingForm(), nullptr);
    EXPECT_EQ(form.GetMapView(), nullptr);
    EXPECT_EQ(second->GetCalibratedCamera(), nullptr);
    second = nullptr;

    ASSERT_EQ(Host->Commands, (std::vector<std::string>{"PTZStopPositionPolling", "CalibratePTZ"}));
    TQZMapPTZCalibration sent;
    ReadMapPTZCalibration(Host->Data[1], sent);
    EXPECT_NEAR(sent.Yaw, yaw, 1e-6);
    EXPECT_NEAR(sent.Pitch, pitch, 1e-6);
    EXPECT_TRUE(Near(sent.Direction, direction));
    EXPECT_DOUBLE_EQ(sent.ViewDistance, 30);
    EXPECT_EQ(form.GetLastPTZSetLine(), FormatPTZSetLine(yaw, pitch));
    // The map camera keeps the aligned view, stored with "UpdateNode".
    ASSERT_FALSE(Manager->Updates.empty());
    EXPECT_EQ(Manager->Updates.back().second, Node);
    EXPECT_TRUE(Near(Node->GetPosition(), eye));
    form.CloseDown();
}

TEST_F(PTZWizardMapTest, ACalibratedNodeLooksTheStoredWayAndCancelKeepsNothing) {
    TQZMapPTZCalibration stored;
    stored.Valid = true;
    stored.Pan = 120, stored.Tilt = 20, stored.Zoom = 30;
    stored.Direction = D3DXVECTOR3(0, -1, 1);
    stored.Yaw = 0, stored.Pitch = kPi / 4;
    stored.ViewDistance = 40;
    MakeNode(&stored);
    const D3DXVECTOR3 position = Node->GetPosition(), rotation = Node->GetRotation();
    TQZCalibratePTZMapCameraForm form;
    Open(form);
    EXPECT_DOUBLE_EQ(form.RadiusSpinEdit()->value(), 40);
    form.next();
    TQZMapRendererPtr view = form.GetMapView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(Positions.size(), 1u);
    EXPECT_EQ(Positions[0][2], 360);
    D3DXVECTOR3 look;
    D3DXVec3Normalize(&look, view->GetLookAt() - view->GetCamera().GetEye());
    EXPECT_TRUE(Near(look, {0, -float(std::sqrt(0.5)), float(std::sqrt(0.5))}));
    view->DoHeight(3);
    view->RenderFrame();
    view = nullptr;
    // Back to page one leaves the alignment like any way out but Cancel: the map camera keeps the view (sent
    // with "UpdateNode"), no calibration is sent, and the top view is back.
    const size_t commands = Host->Commands.size();
    form.back();
    ASSERT_NE(form.GetMapView(), nullptr);
    EXPECT_EQ(form.GetMapView()->GetMeasure().Mode, kMapCalibPlacement);
    const D3DXVECTOR3 raised = position + D3DXVECTOR3{0, 3, 0};
    EXPECT_TRUE(Near(Node->GetPosition(), raised));
    ASSERT_EQ(Manager->Updates.size(), 1u);
    EXPECT_EQ(Host->Commands.size(), commands);
    // Cancel on page two: the node is as it was when the page was entered.
    form.next();
    const D3DXVECTOR3 entered = Node->GetRotation();
    form.GetMapView()->DoHeight(3);
    form.GetMapView()->RenderFrame();
    EXPECT_FALSE(Near(Node->GetPosition(), raised));
    form.reject();
    EXPECT_EQ(form.GetMapView(), nullptr);
    EXPECT_TRUE(Near(Node->GetPosition(), raised));
    EXPECT_TRUE(Near(Node->GetRotation(), entered));
    EXPECT_FALSE(Near(entered, rotation)); // the node took the view's direction on the way back
    // The saved calibration went back to the server.
    ASSERT_EQ(Host->Commands.back(), "CalibratePTZ");
    TQZMapPTZCalibration sent;
    ReadMapPTZCalibration(Host->Data.back(), sent);
    EXPECT_DOUBLE_EQ(sent.ViewDistance, 40);
    form.CloseDown();
}

TEST_F(PTZWizardMapTest, WithoutAMapNoMapViewIsMadeAndThePagesStillWork) {
    MakeNode();
    TQZCalibratePTZMapCameraForm form;
    Open(form, false); // the node's own host is no map the wizard can show
    EXPECT_EQ(form.GetMapView(), nullptr);
    form.RadiusSpinEdit()->setValue(25);
    SavePage(form, "page1");
    form.next();
    EXPECT_EQ(form.currentId(), int(TQZCalibratePTZMapCameraForm::PositionPageId));
    EXPECT_EQ(form.GetMapView(), nullptr);
    form.PTZAltitudeSpinEdit()->setValue(5); // nothing to apply it to
    SavePage(form, "page2");
    form.button(QWizard::FinishButton)->click();
    EXPECT_FALSE(form.isVisible());
    ASSERT_EQ(Host->Commands.back(), "CalibratePTZ");
    TQZMapPTZCalibration sent;
    ReadMapPTZCalibration(Host->Data.back(), sent);
    EXPECT_DOUBLE_EQ(sent.ViewDistance, 25);
    EXPECT_TRUE(Near(Node->GetPosition(), {20, 8, -10}));
    form.CloseDown();
}

} // namespace

} // namespace QZCalibratePTZMapCameraFormMap_test
