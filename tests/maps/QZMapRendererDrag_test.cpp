// Dragging a camera from the map view onto the panes: with a connected test site in the camera registry, a
// camera node's renderer loads the display drag object with a from-map camera item and a 100 x 75 picture;
// a refused drop frees the item. The view draws nothing here (no device).
#include "maps/view/QZMapRenderer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <thread>

#include "maps/model/QZMapNodeRoot.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "shell/display/QZDisplayCameraItem.h"
#include "shell/layouts/QZDragObjects.h"
#ifndef QZ_TEST_WAIT_HAS_QTEST
#define QZ_TEST_WAIT_HAS_QTEST
#endif
#include <QTest>

#include "tests/support/QZTestWait.h"
#include "testserver/QZTestMapManager.h"
#include "tests/sitecomponents/PTZSiteFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "video/QZDirectX.h"
#include "tests/sitecomponents/CameraRegistryWait.h"
#include "tests/support/QZTestDevice.h"
#include "tests/support/QZTestInstalls.h"

namespace QZMapRendererDrag_test {
namespace {

const TGUID kMapID = NameToGUID("{6A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}");
const TGUID kRootID = NameToGUID("{6A1B2C3D-0000-4A6B-8C7D-000000000001}");
const TGUID kSiteNodeID = NameToGUID("{6A1B2C3D-0000-4A6B-8C7D-000000000002}");
const TGUID kCameraNodeID = NameToGUID("{6A1B2C3D-0000-4A6B-8C7D-000000000003}");

class MapRendererDragTest : public PTZSiteFixture {
  protected:
    TQZTestInstalls m_installs;
    void SetUp() override {
        PTZSiteFixture::SetUp();
        m_installs.Add(InstallMapNodeRenderers());
        m_installs.Add(InstallMapNodeCamera());
        InitDragObjects();
    }
    void TearDown() override {
        Dome.reset();
        if (View) ReleaseMapRenderer(View);
        Host.reset();
        m_installs.Undo();
        dx.reset();
        PTZSiteFixture::TearDown();
    }
    bool ConnectRegistry() {
        InitProgramCameraMgr();
        m_manager->NotifySiteChange(m_site->GetSiteID(), sckConnected);
        return WaitForRegistryCameras(3);
    }
    // The site's cameras in the registry, the program's device (the camera item's picture shader needs it)
    // and a view without a device of its own over the harbour site; Dome is the dome camera's renderer.
    void ShowHarbour(const char* deviceName) {
        ASSERT_TRUE(ConnectRegistry());
        ASSERT_TRUE(dx.Open(deviceName, 320, 240, {.Main = true}));
        Host = std::make_unique<QWidget>();
        Host->resize(320, 240);
        View = CreateMapRenderer(Host.get(), nullptr, TQZFloatRect::Create(0, 0, 320, 240), nullptr);
        const TQZMapPtr map = NewMap();
        View->SetMap(map, map->GetRoot()->GetChild(0));
        Dome = View->FindCameraRenderer(TQZTestPTZCameras::CameraID(1));
        ASSERT_NE(Dome, nullptr);
    }
    TQZMapPtr NewMap() {
        IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "ignored");
        IQZDataPtr site = AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteNodeID, "Harbour"));
        AddTestMapChild(site, TestMapCameraRecord(kCameraNodeID, "Dome", m_site->GetSiteID(),
                                                  TQZTestPTZCameras::CameraID(1), 1, 1));
        return CreateMapFromData(TestMapRecord(kMapID, "Harbour map", root), false);
    }

    TQZTestDevice dx;
    std::unique_ptr<QWidget> Host;
    TQZMapRendererPtr View;
    IQZMapNodeRendererPtr Dome;
};

TEST_F(MapRendererDragTest, ACameraDraggedFromTheMapIsMarkedFromMap) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run -a)";
    ASSERT_NO_FATAL_FAILURE(ShowHarbour("mapdrag"));
    Dome->SetHot(true);

    ASSERT_TRUE(View->StartCameraDrag(Dome, false));
    EXPECT_TRUE(View->IsCameraDragActive());
    EXPECT_FALSE(Dome->GetHot());
    auto* item = dynamic_cast<TQZDisplayCameraItem*>(DisplayDragObject->GetCameraItem());
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->FromMap);
    EXPECT_EQ(item->GetCameraID(), TQZTestPTZCameras::CameraID(1));
    EXPECT_EQ(DisplayDragObject->GetDragImage().size(), QSize(100, 75));

    // The drop is refused: the item is freed and the view's drag is over.
    DisplayDragObject->NotifyFinished(false);
    EXPECT_FALSE(View->IsCameraDragActive());
    EXPECT_EQ(DisplayDragObject->GetCameraItem(), nullptr);
    // A later finish does not reach the view again.
    ASSERT_TRUE(View->StartCameraDrag(Dome, false));
    DisplayDragObject->NotifyFinished(true);
    EXPECT_FALSE(View->IsCameraDragActive());
    EXPECT_NE(DisplayDragObject->GetCameraItem(), nullptr);
    DisplayDragObject->FreeCameraItems();
}

// A camera dragged from the map onto the map's own pane: the pane replaces the map with the dropped camera
// while the drag's loop runs inside the mouse move the panel is still delivering. The view must outlive that
// event (its panel and input filter are on the stack) and go from the event loop afterwards.
TEST_F(MapRendererDragTest, AViewReleasedByItsOwnDragIsFreedAfterTheEvent) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run -a)";
    ASSERT_NO_FATAL_FAILURE(ShowHarbour("mapdrop"));
    // A renderer holds its view: the test keeps none.
    View->HoverPicker = [weakDome = std::weak_ptr<IQZMapNodeRenderer>(Dome)](QPoint) {
        return weakDome.lock();
    };
    Dome.reset();
    const std::weak_ptr<TQZMapRenderer> weak = View;
    QPointer<QWidget> panel = View->GetPanel();
    ASSERT_FALSE(panel.isNull());
    bool delivering = false, freedWhileDelivering = false;
    QObject::connect(panel.data(), &QObject::destroyed, [&] { freedWhileDelivering |= delivering; });

    // The drop target's part: the pane lets go of its map view and shows the camera.
    bool dropped = false;
    TQZScopedDragExecProc drop([&](QDrag&) {
        dropped = true;
        ReleaseMapRenderer(View);
        return Qt::CopyAction;
    });
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), panel->mapToGlobal(QPointF(at)), button, buttons,
                          Qt::NoModifier);
        delivering = true;
        QApplication::sendEvent(panel.data(), &event);
        delivering = false;
    };
    send(QEvent::MouseMove, {100, 100}, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, {140, 100}, Qt::NoButton, Qt::LeftButton);

    EXPECT_TRUE(dropped);
    EXPECT_FALSE(freedWhileDelivering);
    EXPECT_TRUE(qztest::WaitQt([&] { return weak.expired() && panel.isNull(); }));
    DisplayDragObject->FreeCameraItems();
}

} // namespace

} // namespace QZMapRendererDrag_test
