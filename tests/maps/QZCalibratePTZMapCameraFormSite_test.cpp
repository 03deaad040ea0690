// The PTZ calibration wizard against a connected test site with a PTZ camera on the synthetic map: polling
// commands reach the server, a calibrated node's camera is turned to the stored pan and tilt fully zoomed out
// on entering the alignment page, and Finish has the server complete and store the calibration.
#include "maps/ui/QZCalibratePTZMapCameraForm.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "maps/model/QZMap.h"
#include "devices/QZClientPTZGUIController.h"
#include "maps/model/QZMapNodeRoot.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "testserver/QZTestMapManager.h"
#include "tests/sitecomponents/PTZSiteFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"
#include "tests/sitecomponents/CameraRegistryWait.h"
#include "tests/support/QZTestInstalls.h"

namespace QZCalibratePTZMapCameraFormSite_test {
namespace {

// The same map record goes to the test server and into a client map, so a command from the node
// travels through the map's sessions to m_maps, which records it. The test first gives the node a
// calibration, then changes the reported camera position, and only then opens the wizard. The
// steps inside the wizard are handed to WhenShown before ExecuteCalibratePTZMapCamera is called,
// and the recorded commands are compared after that call returns.
const TGUID kMapID = NameToGUID("{7B7B0002-0000-4000-8000-0000000000C2}");
const TGUID kRootID = NameToGUID("{7B7B0003-0000-4000-8000-0000000000C1}");
const TGUID kSiteNodeID = NameToGUID("{7B7B0003-0000-4000-8000-0000000000C2}");
const TGUID kPTZNodeID = NameToGUID("{7B7B0003-0000-4000-8000-0000000000C3}");
constexpr int kWaitMs = qztest::kHangGuardMs; // the site's answers come in one step, however slowly

} // namespace

class QZCalibratePTZMapCameraFormSiteTest : public PTZSiteFixture {
  protected:
    TQZTestInstalls m_installs;
    // The base fixture comes first because the site and its manager are used right after it. A
    // failed ASSERT here skips the test body but still runs TearDown, which copes with pointers
    // that were never filled.
    void SetUp() override {
        PTZSiteFixture::SetUp();
        InitProgramCameraMgr();
        m_manager->NotifySiteChange(m_site->GetSiteID(), sckConnected);
        ASSERT_TRUE(WaitForRegistryCameras(3, kWaitMs));
        m_installs.Add(InstallMapNodeCamera());
        m_maps = std::make_unique<TQZTestMapManager>(*m_testSite);
        IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "PTZ map");
        IQZDataPtr site = AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteNodeID, "Yard"));
        AddTestMapChild(site, TestMapCameraRecord(kPTZNodeID, "Dome", m_site->GetSiteID(),
                                                  TQZTestPTZCameras::CameraID(1)));
        IQZDataPtr record = TestMapRecord(kMapID, "PTZ map", root);
        m_maps->AddMap(record);
        m_map = CreateMapFromData(record, false);
        m_node = std::dynamic_pointer_cast<TQZMapNodePTZCamera>(m_map->GetRoot()->FindMapNode(kPTZNodeID));
        ASSERT_NE(m_node, nullptr);
        ASSERT_TRUE(m_node->GetHasPTZPosition());
        m_map->OpenSessions();
        // A session to each server must be open before the test sends node commands.
        ASSERT_TRUE(qztest::WaitUntil([&] { return m_map->GetSessionCount() == m_testSite->ServerCount(); },
                                      kWaitMs));
    }
    // Goes backwards through SetUp: the node and map go before the map manager, which was built on
    // the fixture's test site and so must go before the fixture itself.
    void TearDown() override {
        m_node.reset();
        m_map.reset();
        m_maps.reset();
        m_installs.Undo();
        PTZSiteFixture::TearDown();
    }
    // Lists the command names in the order they were recorded; the name sits one level down, in
    // the request's own "Data".
    std::vector<std::string> NodeCommands() {
        std::vector<std::string> names;
        for (const auto& request : m_maps->Requests("NodeCommand"))
            names.push_back(request.Data->GetAsQZData("Data")->GetString("Command", ""));
        return names;
    }
    std::vector<IQZDataPtr> Positions() { return m_ptz->Commands("ptzSetPosition", 1); }

    std::unique_ptr<TQZTestMapManager> m_maps;
    TQZMapPtr m_map;
    TQZMapNodePTZCameraPtr m_node;
};

TEST_F(QZCalibratePTZMapCameraFormSiteTest, ACalibratedCameraIsTurnedBackAndFinishStoresTheNewCalibration) {
    // The position reported now is what the server puts into the calibration on the next line, so
    // the node stores pan 100 and tilt 10.
    m_maps->SetPTZPosition(TQZTestPTZCameras::CameraID(1), 100, 10, 50);
    ASSERT_TRUE(m_node->SetPTZCalibration(D3DXVECTOR3(0, 0, 1), 0, 0, 80));
    // Drops the CalibratePTZ just sent, so that NodeCommands later lists the wizard's commands
    // alone.
    m_maps->ClearRequests();
    // A different position lets the checks tell the old calibration (pan 100) from the one Finish
    // stores (pan 130).
    m_maps->SetPTZPosition(TQZTestPTZCameras::CameraID(1), 130, 20, 40);

    bool turned = false;
    WhenShown<TQZCalibratePTZMapCameraForm>([&](TQZCalibratePTZMapCameraForm* form) {
        EXPECT_DOUBLE_EQ(form->RadiusSpinEdit()->value(), 80);
        form->RadiusSpinEdit()->setValue(95);
        form->next();
        // The live video of the camera with the mouse control over it; Back lets go of both.
        EXPECT_NE(form->GetPTZGUIController(), nullptr);
        form->back();
        EXPECT_EQ(form->GetPTZGUIController(), nullptr);
        form->next();
        ASSERT_NE(form->GetPTZGUIController(), nullptr);
        EXPECT_TRUE(form->GetPTZGUIController()->GetEnabled());
        QTest::keyClick(form, Qt::Key_Shift);
        SaveWidgetPng(form, "ptz_calibration_site_page2");
        // The turn is waited for while the wizard is still open; the result is kept for an ASSERT
        // outside, since a failed ASSERT in the lambda would leave only the lambda.
        turned = qztest::WaitServing([&] { return !Positions().empty(); }, kWaitMs);
        form->button(QWizard::FinishButton)->click();
    });
    // Known angles in place of a map view's, so the stored yaw and pitch can be compared exactly.
    // The empty mover leaves the turning to the wizard's own camera control.
    TQZPTZCalibrationViewAngles angles{0.5, -0.25, D3DXVECTOR3(1, 0, 0)};
    EXPECT_TRUE(ExecuteCalibratePTZMapCamera(m_node, {}, [&] { return angles; }));

    ASSERT_TRUE(turned);
    // Entered twice: turned each time.
    ASSERT_GE(Positions().size(), 1u);
    const IQZDataPtr position = Positions()[0];
    EXPECT_NEAR(position->GetDouble("Pan", -1), 100, 1e-3);
    EXPECT_NEAR(position->GetDouble("Tilt", -1), 10, 1e-3);
    // Pan and tilt are the stored ones, but the stored zoom of 50 gives way to 360.
    EXPECT_NEAR(position->GetDouble("Zoom", -1), 360, 1e-3);

    // The exact list also shows that going to page two, back and forward again sends no node
    // command of its own.
    EXPECT_EQ(NodeCommands(), (std::vector<std::string>{"PTZStopPositionPolling", "CalibratePTZ",
                                                        "PTZStartPositionPolling"}));
    const TQZMapPTZCalibration stored = m_node->GetPTZCalibration();
    EXPECT_TRUE(stored.Valid);
    EXPECT_DOUBLE_EQ(stored.ViewDistance, 95);
    EXPECT_DOUBLE_EQ(stored.Yaw, 0.5);
    EXPECT_DOUBLE_EQ(stored.Pitch, -0.25);
    EXPECT_NEAR(stored.Pan, 130, 1e-3); // completed by the server with the camera's position
}

} // namespace QZCalibratePTZMapCameraFormSite_test
