// The camera tree as the device dialogs' camera chooser, over the test site's PTZ cameras ("Dome" with every
// PTZ sub-feature, "Bullet" with "PTZ" and "AxisPTZ", the fixed "Lobby"): the automatic PTZ dialog offers
// only the fixed camera in it, a click on a camera row selects that camera and any other row none, and the
// dialog's fixed video follows the tree.
#include "shell/cameras/QZCameraTreePicker.h"

#include <QTest>

#include <chrono>
#include <thread>

#include "devices/QZConfigureAutoPTZForm.h"
#include "shell/cameras/QZCamerasVSTFrm.h"
#include "tests/support/QZTestWait.h"
#include "testserver/QZTestAutoPTZ.h"
#include "tests/devices/PTZTestDoubles.h"
#include "tests/devices/RecordingStreamEngine.h"
#include "tests/sitecomponents/PTZSiteFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/sitecomponents/CameraRegistryWait.h"
#include "foundation/QZDataRead.h"

namespace QZCameraTreePicker_test {
namespace {

class CameraTreePickerTest : public PTZSiteFixture {
  protected:
    void SetUp() override {
        PTZSiteFixture::SetUp();
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_auto.Register(m_testSite->Server(i));
        // The three cameras in the site's top group, PTZ cameras first.
        IQZDataPtr groups = CreateQZData();
        const IQZDataPtr ids = groups->SetNewQZData("CameraIDs");
        for (int32_t n = 1; n <= 3; ++n)
            ids->AddGUID(TQZTestPTZCameras::CameraID(n));
        m_ptz->SetCameraGroups(groups);
        // The program's registry, which the tree reads, learns of the connected site.
        InitProgramCameraMgr();
        m_manager->NotifySiteChange(m_site->GetSiteID(), sckConnected);
        ASSERT_TRUE(WaitForRegistrySite([](TQZSiteData& site) {
            return site.GetCameraCount() == 3 && site.GetGroups() && FindQZData(*site.GetGroups(), "Groups");
        }));
        m_scopedClientCameraVideoMonitoringSource.emplace([this] { return m_engine; });
        m_installs.Add(InstallCameraTreePicker());
    }
    void TearDown() override {
        m_installs.Undo();
        PTZSiteFixture::TearDown();
    }
    static TGUID ID(int32_t n) { return TQZTestPTZCameras::CameraID(n); }
    TQZBaseClientCameraPtr Global(int32_t n) { return ClientCameraMgr()->GetCamera(ID(n)); }
    // The viewport point on a row's name.
    static QPoint RowPoint(TQZCamerasVST* tree, PVirtualNode node) {
        tree->ScrollIntoView(node);
        const QRect cell = tree->visualRect(tree->IndexOf(node, 0));
        return QPoint(cell.left() + 12, cell.center().y());
    }
    static PVirtualNode Row(TQZCamerasVST* tree, const std::string& name) {
        for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node))
            if (tree->Text(node, 0) == name) return node;
        ADD_FAILURE() << "no row " << name;
        return nullptr;
    }

    PTZServicesDouble m_services;
    std::shared_ptr<RecordingStreamEngine> m_engine = std::make_shared<RecordingStreamEngine>();
    TQZTestAutoPTZ m_auto;
    TQZTestInstalls m_installs;
};

TEST_F(CameraTreePickerTest, ClicksOnCameraRowsSelectTheCameraAndOtherRowsNone) {
    QWidget window;
    window.resize(360, 300);
    std::vector<std::string> selected;
    TQZCameraPickerArgs args;
    args.Parent = &window;
    args.OnSelect = [&](const TQZBaseClientCameraPtr& camera) {
        selected.push_back(camera ? camera->GetName() : "-");
    };
    TQZCameraPicker* picker = CreateCameraPicker(args);
    auto* tree = dynamic_cast<TQZCameraTreePicker*>(picker);
    ASSERT_TRUE(tree) << "the program's chooser is the camera tree";
    picker->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qztest::kHangGuardMs));
    EXPECT_EQ(picker->GetCameraIDs(), (std::vector<TGUID>{ID(1), ID(2), ID(3)})) << "no filter: every camera";

    TQZCamerasVST* rows = tree->Frame()->LiveCamerasVST;
    EXPECT_FALSE(tree->Frame()->ManualDrag) << "no drags from a dialog";
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, RowPoint(rows, Row(rows, "Lobby")));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, RowPoint(rows, Row(rows, "Dome")));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, RowPoint(rows, Row(rows, "Sites")));
    EXPECT_EQ(selected, (std::vector<std::string>{"Lobby", "Dome", "-"}));
    EXPECT_TRUE(picker->SelectCamera(ID(2)));
    EXPECT_EQ(selected.back(), "Bullet");
    EXPECT_FALSE(picker->SelectCamera(TQZTestPTZCameras::CameraID(9))) << "not in the tree";
    SaveWidgetPng(&window, "CameraTreePicker");
}

TEST_F(CameraTreePickerTest, TheAutoPTZDialogOffersOnlyFixedCamerasInTheTree) {
    TQZScopedConfigureAutoPTZRunProc scopedConfigureAutoPTZRunProc([&](TQZConfigureAutoPTZForm& form) {
        auto* tree = dynamic_cast<TQZCameraTreePicker*>(form.FixedCameras);
        EXPECT_TRUE(tree);
        if (!tree) return int(QDialog::Rejected);
        // Neither the PTZ camera itself ("Dome") nor "Bullet" with "PTZ"/"AxisPTZ".
        EXPECT_EQ(form.FixedCameras->GetCameraIDs(), std::vector<TGUID>{ID(3)});
        TQZCamerasVST* rows = tree->Frame()->LiveCamerasVST;
        EXPECT_EQ(rows->Text(rows->GetFirst(), 0), "Sites");
        rows->SetFocusedNode(Row(rows, "Lobby"));
        EXPECT_EQ(form.FixedCamera, Global(3).get());
        EXPECT_TRUE(Global(3)->FindVideoStream("dlg")) << "the fixed video shows the chosen camera";
        rows->SetFocusedNode(rows->GetFirst());
        EXPECT_EQ(form.FixedCamera, nullptr) << "the root row selects no camera";
        EXPECT_FALSE(Global(3)->FindVideoStream("dlg"));
        SaveWidgetPng(&form, "ConfigureAutoPTZ-tree");
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(ConfigureAutoPTZExecute(Global(1).get(), m_site, false));
}

} // namespace

} // namespace QZCameraTreePicker_test
