// The map editor page on the real map view, under Xvfb, against the test site's "MapManager": the page's
// view shows the site's map with editing on, stepping into the location enables "Add Building" and "Add
// Camera", and a building is placed where the operator clicks, with its first level, both recorded by the
// server; through the real building form on the view's device, the picture chosen for the first level is
// stored and the view draws the level with it. The page and the view's picture are written as PNGs.
#include "maps/ui/QZConfigureMapControlCenterItem.h"

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZKeys.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/nodes/QZMapNodeDetector.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/ui/QZAddMapBuildingForm.h"
#include "maps/view/QZMapRenderer.h"
#include "platform/gl/QZGLDevice.h"
#include "shell/display/QZPaneMaps.h"
#include "sitecomponents/QZSiteComponents.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/WhenShown.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestSite.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"

namespace QZConfigureMapFrameGL_test {
namespace {

// Fixture that runs a test site, a client connection to it and a real GL device in one process.
// SetUp builds them in dependency order: the site before its map manager, the connection before
// the client map manager, the device before the renderer install. TearDown takes them down
// explicitly, because several of them hold pointers to others.
class ConfigureMapViewTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    void SetUp() override {
        REQUIRE_GL_APP();
        ConvertKeys();
        RegisterSiteComponents();
        m_installs.Add(InstallMapNodeFloor());
        m_installs.Add(InstallMapNodeCamera());
        m_installs.Add(InstallMapNodeDetector());
        // The process ID in the folder name keeps test processes running at the same time from
        // sharing an item store. The folder is also emptied first, so a picture left by an earlier
        // run with the same ID cannot be found instead of one fetched now.
        m_storeFolder =
            ::testing::TempDir() + "QZConfigureMapFrameGL_test." + std::to_string(::getpid()) + "/";
        std::filesystem::remove_all(m_storeFolder);
        m_site = std::make_unique<TQZTestSite>();
        m_site->Start();
        m_maps = std::make_unique<TQZTestMapManager>(*m_site);
        AddTestSiteMap(*m_maps, m_site->SiteID());
        AddTestModels(*m_maps);
        m_connections =
            m_connectionsOwner.emplace(std::make_shared<TQZConnectionManager>(m_client.get())).Manager();
        m_primary = ConnectPrimaryTestSite(*m_connections, m_site->Addresses(), false);
        ASSERT_NE(m_primary, nullptr);
        ASSERT_NE(InitClientMapManager(m_primary, m_storeFolder), nullptr);
        ASSERT_TRUE(m_dx.Open("configuremap", 640, 480));
        // Keep runs before the assignment, while MainDirectX still has its former value, so that
        // Undo in TearDown can put that value back. After this the global points at the fixture's
        // device, which dies with the fixture.
        m_installs.Keep(MainDirectX);
        MainDirectX = m_dx.get();
        m_installs.Keep(&PaneMapServices, &SetPaneMapServices);
        m_installs.Add(InstallMapRenderer());
        // Set as the last step. A failed ASSERT or a skip returns from SetUp before this line, so
        // TearDown can tell a complete setup from a partial one.
        m_started = true;
    }
    void TearDown() override {
        // After a partial setup some of the objects below may not exist, so the ordered teardown
        // is skipped and the members' own destructors release what was made.
        if (!m_started) return;
        // A test that stopped at an ASSERT may leave the page active. It is deactivated while the
        // connection, the map manager and the device still exist. An empty tree path means the
        // page was never entered or was already left.
        if (m_item && !m_item->ActiveTreePath().empty()) m_item->Deactivate();
        m_item.reset();
        // The installs are undone before the device goes, so MainDirectX no longer points at it
        // when m_dx is reset. The client map manager is then closed while its connection is still
        // held, and the site goes after the connections.
        m_installs.Undo();
        m_dx.reset();
        DoneClientMapManager();
        m_primary.reset();
        m_connectionsOwner.reset();
        m_connections.reset();
        m_maps.reset();
        m_site.reset();
        m_client.reset();
        std::filesystem::remove_all(m_storeFolder);
    }
    // The view's picture, read back before it is presented: from its own swap chain when it has one (a
    // view on a native panel, as in the program), else from the display's back buffer.
    QImage ViewPicture(TQZMapRenderer& view) {
        QImage picture;
        // The hook runs inside RenderFrame and captures the local picture by reference, which is
        // why it is cleared again before this method returns. If stage 2 is never reached, the
        // result stays a null QImage.
        view.OnFrameHook = [&](int stage) {
            if (stage != 2) return;
            TQZDirectXSwapChain* chain = QZDirectXResources->GetSwapChain(view.GetSwapChainId());
            picture = m_dx->GetDevice()->ReadSurface(
                chain && chain->SwapChain ? chain->SwapChain->BackBuffer() : m_dx->BackBuffer);
        };
        view.RenderFrame();
        view.OnFrameHook = nullptr;
        return picture;
    }

    // Draws several frames and lets Qt deliver its pending events after each one, so that work
    // queued for the UI thread by one frame is done before the next is drawn.
    void Frames(TQZMapRenderer& view, int count) {
        for (int i = 0; i < count; ++i) {
            view.RenderFrame();
            QCoreApplication::processEvents();
        }
    }

    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestSite> m_site;
    std::unique_ptr<TQZTestMapManager> m_maps;
    std::optional<TQZConnectionManagerOwner> m_connectionsOwner;
    std::shared_ptr<TQZConnectionManager> m_connections;
    IQZSiteConnectionPtr m_primary;
    std::string m_storeFolder;
    TQZTestDevice m_dx;
    TQZConfigureMapControlCenterItemPtr m_item;
    bool m_started = false;
};

TEST_F(ConfigureMapViewTest, ABuildingIsPlacedWhereTheOperatorClicks) {
    m_item = std::make_shared<TQZConfigureMapControlCenterItem>();
    TQZConfigureMapFrame* frame = m_item->Frame;
    // Stands in for the form and answers as if OK was pressed. The node is made at the origin on
    // purpose: its place has to come from the click, which the position check further down relies
    // on. No images are given, so this test covers placing alone.
    frame->Dialogs.AddBuilding = [](const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map,
                                    TQZMapNodePtr& node, std::string& floorName,
                                    TQZMapImageRendererArray& images) {
        EXPECT_NE(view, nullptr) << "the dialogs get the page's view";
        node = CreateMapNodeBuilding(map, {0, 0, 0}, TestModelID(1), "Warehouse");
        floorName = "Ground";
        images.clear();
        return true;
    };
    QWidget host;
    host.setLayout(new QVBoxLayout());
    host.resize(640, 480);
    m_item->Activate(m_primary, "ConfigureMap", &host);
    host.show();
    // The host is shown and its events are handled before the view is used, so that the layout has
    // given the screen panel its size. The click point below is worked out from that size.
    QCoreApplication::processEvents();

    ASSERT_NE(frame->GetMapView(), nullptr);
    auto view = std::dynamic_pointer_cast<TQZMapRenderer>(frame->GetMapView()->GetHost());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->HasOption(kMapOptionEditing));
    EXPECT_EQ(view->GetCurrentMap(), IQZMapPtr(frame->GetMap()));

    // Into the location: the view's node change updates the actions.
    TQZMapNodePtr location = frame->GetMap()->GetRoot()->FindMapNode(TestSiteMapNodeID(1));
    ASSERT_NE(location, nullptr);
    IQZMapNodeRendererPtr locationRenderer = view->FindNodeRenderer(location);
    ASSERT_NE(locationRenderer, nullptr);
    view->SetCurrentNodeRenderer(locationRenderer);
    EXPECT_TRUE(frame->AddBuildingAction->isEnabled());
    EXPECT_TRUE(frame->AddCameraAction->isEnabled());
    // A location takes buildings and cameras as children, but neither another location nor a
    // level, so these two actions must stay off.
    EXPECT_FALSE(frame->AddSiteAction->isEnabled());
    EXPECT_FALSE(frame->AddLevelAction->isEnabled());
    Frames(*view, 3);

    // Forgets the requests made while the page was opened. The count of "AddNode" checked below
    // then covers this one placing only.
    m_maps->ClearRequests();
    const int32_t before = location->GetChildCount();
    frame->AddBuildingActionExecute();
    ASSERT_TRUE(view->IsPositionSelectionInProgress());
    const QRect rect = frame->MapScreenPanel->rect();
    // The point lies a sixth of the panel's width to the right of the middle. In a panel 600 wide
    // the centre is x = 299, and 299 + 100 gives 399. Working from the panel's rectangle keeps the
    // point inside it at any size.
    const QPoint at(rect.center().x() + rect.width() / 6, rect.center().y());
    view->HandleMouseMove(at);
    Frames(*view, 2);
    // The pick needs the whole click, down and up at the same point, after the move and two frames
    // have let the view follow the mouse.
    view->HandleMouseDown(0, at);
    view->HandleMouseUp(0, at);
    EXPECT_FALSE(view->IsPositionSelectionInProgress());
    ASSERT_EQ(location->GetChildCount(), before + 1);
    // New children are appended, so the child count read before the action is the index of the new
    // building. With 4 children before, the building is GetChild(4).
    auto building = std::dynamic_pointer_cast<TQZMapNodeBuilding>(location->GetChild(before));
    ASSERT_TRUE(building);
    EXPECT_NE(building->GetPosition(), D3DXVECTOR3(0, 0, 0)) << "placed at the picked ground point";
    ASSERT_EQ(building->GetChildCount(), 1);
    EXPECT_EQ(std::dynamic_pointer_cast<TQZMapNodeFloor>(building->GetChild(0))->GetFloorNum(), 0);
    // One request for the building and one for its first level.
    EXPECT_EQ(m_maps->Requests("AddNode").size(), 2u);
    EXPECT_NE(view->FindNodeRenderer(building), nullptr) << "the view shows the new building";

    Frames(*view, 5);
    SaveTestPicture(ViewPicture(*view), "view");
    SaveTestPicture(frame->grab().toImage(), "page");
    m_item->Deactivate();
    EXPECT_EQ(frame->GetMapView(), nullptr);
}

TEST_F(ConfigureMapViewTest, TheBuildingFormsPictureIsStoredAndShownOnTheFirstLevel) {
    MessageBoxScript boxes;
    m_item = std::make_shared<TQZConfigureMapControlCenterItem>();
    TQZConfigureMapFrame* frame = m_item->Frame;
    ASSERT_TRUE(frame->Dialogs.AddBuilding) << "the page's building dialog is the real form";
    QImage picture(256, 128, QImage::Format_RGB32);
    // Dark yellow is red 128, green 128, blue 0 in Qt. The pixel count at the end of the test
    // looks for this colour, so the fill and the limits there must be changed together.
    picture.fill(Qt::darkYellow);
    const std::string file = m_storeFolder + "ground-floor.jpg";
    std::filesystem::create_directories(m_storeFolder);
    ASSERT_TRUE(picture.save(QString::fromStdString(file), "JPG"));
    QWidget host;
    host.setLayout(new QVBoxLayout());
    host.resize(640, 480);
    m_item->Activate(m_primary, "ConfigureMap", &host);
    host.show();
    QCoreApplication::processEvents();
    auto view = std::dynamic_pointer_cast<TQZMapRenderer>(frame->GetMapView()->GetHost());
    ASSERT_NE(view, nullptr);
    TQZMapNodePtr location = frame->GetMap()->GetRoot()->FindMapNode(TestSiteMapNodeID(1));
    ASSERT_NE(location, nullptr);
    view->SetCurrentNodeRenderer(view->FindNodeRenderer(location));
    ASSERT_TRUE(frame->AddBuildingAction->isEnabled());

    m_maps->ClearRequests();
    // The script is set up before the action is triggered, because the form runs inside
    // AddBuildingActionExecute and that call does not return until the form is closed.
    WhenShown<TQZAddMapBuildingForm>([&](TQZAddMapBuildingForm* form) {
        form->NodeNameEdit()->setText("Annex");
        form->FirstFloorNameEdit()->setText("Ground");
        // Replaces the file chooser, so the button click below adds the prepared file without
        // waiting for a person.
        form->Frame->SetOpenFileProc([&] { return file; });
        form->Frame->AddImageButtonClick();
        form->OKButton()->click();
        // A refused OK leaves the form visible. Rejecting it lets the action return, so the test
        // fails with a message instead of hanging.
        if (form->isVisible()) {
            ADD_FAILURE() << "the form stayed open";
            form->reject();
        }
    });
    frame->AddBuildingActionExecute();
    EXPECT_TRUE(boxes.Boxes.empty());
    ASSERT_TRUE(view->IsPositionSelectionInProgress());
    // Reading the count after the form has closed is early enough, since the building joins the
    // location only when its place is picked.
    const int32_t before = location->GetChildCount();
    const QRect rect = frame->MapScreenPanel->rect();
    const QPoint at(rect.center().x() - rect.width() / 6, rect.center().y());
    view->HandleMouseMove(at);
    Frames(*view, 2);
    view->HandleMouseDown(0, at);
    view->HandleMouseUp(0, at);
    ASSERT_EQ(location->GetChildCount(), before + 1);
    TQZMapNodePtr building = location->GetChild(before);
    ASSERT_EQ(building->GetChildCount(), 1);
    TQZMapNodePtr level = building->GetChild(0);
    EXPECT_EQ(level->GetDisplayName(), "Ground");

    // The picture went to the server once and the level carries the ID it was given.
    const auto stored = m_maps->Requests("SetItemToStore");
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(level->GetImageCount(), 1);
    const TGUID imageID = level->GetImageIDs()[0];
    EXPECT_FALSE(IsNullGUID(imageID));
    EXPECT_EQ(level->GetCurrentImageID(), imageID);
    // The view finds the level's picture in the item store and draws the level with it.
    IQZMapNodeRendererPtr levelRenderer = view->FindNodeRenderer(level);
    ASSERT_NE(levelRenderer, nullptr);
    IQZMapImageRendererPtr shown = levelRenderer->GetCurrentImageRenderer(true);
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->GetImage(), nullptr);
    // The size must match the 256 x 128 file saved above, which shows that the view holds this
    // picture and that it has been loaded.
    int32_t w = 0, h = 0;
    shown->GetImage()->GetSize(w, h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    view->SetCurrentNodeRenderer(levelRenderer);
    Frames(*view, 5);
    const QImage drawn = ViewPicture(*view);
    const std::string png = SaveTestPicture(drawn, "level_picture");
    int yellow = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c(drawn.pixel(x, y));
            // The limits leave room around 128, 128, 0 for JPG losses and shading. The 2000 pixels
            // asked for are under one percent of a 640 x 480 picture, which has 307200, so the
            // test does not depend on the exact camera position.
            if (c.red() > 90 && c.green() > 90 && c.blue() < 50) ++yellow;
        }
    EXPECT_GT(yellow, 2000) << "the level's picture is drawn: " << png;
    m_item->Deactivate();
}

} // namespace

} // namespace QZConfigureMapFrameGL_test
