// The maps tree against a test site whose "MapManager" keeps the test site's map, under Xvfb: the tree lists
// the map the client map manager loaded, a node removed through the map (a local edit) leaves the tree, and
// a scripted drag of the building hands it to a pane's map view, whose current node is then the building.
// The drag layer's entry point (the QDrag's run) plays the pane: it makes the pane's map view through the
// panes' map hooks and shows what the drag carries, as a display pane does with a map drop.
#include "maps/ui/QZMapsVSTFrm.h"

#include <QCoreApplication>
#include <QTest>
#include <QVBoxLayout>

#include <optional>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZKeys.h"
#include "foundation/QZSysUtils.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/view/QZMapRenderer.h"
#include "platform/gl/QZGLDevice.h"
#include "shell/layouts/QZDragObjects.h"
#include "shell/display/QZPaneMaps.h"
#include "sitecomponents/QZSiteComponents.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestSite.h"
#include "tests/support/QZTestDevice.h"
#include "tests/support/QZTestInstalls.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"

namespace QZMapsVSTFrmSite_test {
namespace {

class MapsTreeSiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        ConvertKeys();
        RegisterSiteComponents();
        m_storeFolder = ::testing::TempDir() + "QZMapsVSTFrmSite_test." + std::to_string(::getpid()) + "/";
        std::filesystem::remove_all(m_storeFolder);
        m_site = std::make_unique<TQZTestSite>();
        m_site->Start();
        m_maps = std::make_unique<TQZTestMapManager>(*m_site);
        AddTestSiteMap(*m_maps, m_site->SiteID());
        m_connections =
            m_connectionsOwner.emplace(std::make_shared<TQZConnectionManager>(m_client.get())).Manager();
        m_primary = ConnectPrimaryTestSite(*m_connections, m_site->Addresses(), false);
        ASSERT_NE(m_primary, nullptr);
        ASSERT_NE(InitClientMapManager(m_primary, m_storeFolder), nullptr);
        InitDragObjects();
    }
    void TearDown() override {
        if (m_frame) m_frame->Done();
        m_window.reset();
        DoneDragObjects();
        DoneClientMapManager();
        m_primary.reset();
        m_connectionsOwner.reset();
        m_connections.reset();
        m_maps.reset();
        m_site.reset();
        m_client.reset();
        std::filesystem::remove_all(m_storeFolder);
    }

    PVirtualNode Find(const std::string& name) const {
        TQZMapsVST* tree = m_frame->MapsVST;
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
            if (tree->Text(n, 0) == name) return n;
        return nullptr;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        TQZMapsVST* tree = m_frame->MapsVST;
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
            names.push_back(tree->Text(n, 0));
        return names;
    }

    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestSite> m_site;
    std::unique_ptr<TQZTestMapManager> m_maps;
    std::optional<TQZConnectionManagerOwner> m_connectionsOwner;
    std::shared_ptr<TQZConnectionManager> m_connections;
    IQZSiteConnectionPtr m_primary;
    std::string m_storeFolder;
    std::unique_ptr<QWidget> m_window;
    TQZMapsVSTFrame* m_frame = nullptr;
};

TEST_F(MapsTreeSiteTest, ListsTheSiteMapAndDragsTheBuildingOntoAPane) {
    m_window = std::make_unique<QWidget>();
    m_window->resize(300, 360);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new TQZMapsVSTFrame(m_window.get());
    layout->addWidget(m_frame);
    m_frame->Init(nullptr, false, false);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    m_frame->RefreshMaps();
    m_frame->MapsVST->expandAll();
    QCoreApplication::processEvents();
    const std::vector<std::string> expected{"Test site map", "Headquarters", "Main building",
                                            "Level 1",       "Entrance",     "Level 2",
                                            "Dome",          "Parking",      "Perimeter radar"};
    EXPECT_EQ(Names(), expected);

    // A node removed through the map leaves the tree, after the server heard of it.
    TQZMapPtr map = ClientMapManager()->GetMap(0);
    ASSERT_NE(map, nullptr);
    TQZMapNodePtr location = map->GetRoot()->GetChild(0);
    TQZMapNodePtr radar = std::dynamic_pointer_cast<TQZMapNode>(location->FindNode(TestSiteMapNodeID(8)));
    ASSERT_NE(radar, nullptr);
    location->RemoveChild(radar, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(Find("Perimeter radar"), nullptr);
    bool removedOnServer = false;
    for (const auto& request : m_maps->Requests())
        removedOnServer |= request.Command == "RemoveNode";
    EXPECT_TRUE(removedOnServer);

    // The pane: a map view through the panes' hooks, on the program's device.
    TQZTestDevice dx;
    ASSERT_TRUE(dx.Open("mapstree", 320, 240, {.Main = true}));
    // The panes' map hooks, put back before the device goes.
    TQZTestInstalls installs;
    installs.Keep(&PaneMapServices, &SetPaneMapServices);
    installs.Add(InstallMapRenderer());
    QWidget host;
    host.resize(320, 240);
    TQZScreenPanel panel(&host);
    panel.resize(320, 240);
    IQZMapRendererPtr paneView;
    TQZScopedDragExecProc scopedDragExecProc([&](QDrag&) {
        if (!MapDragObject || !MapDragObject->Map || !MapDragObject->Node) return Qt::IgnoreAction;
        paneView = PaneMapServices().CreateMapRenderer(&panel, dx.get(), TQZFloatRect::Create(0, 0, 320, 240),
                                                       nullptr);
        if (!paneView) return Qt::IgnoreAction;
        paneView->ShowNode(MapDragObject->Map, MapDragObject->Node);
        return Qt::CopyAction;
    });
    PVirtualNode building = Find("Main building");
    ASSERT_NE(building, nullptr);
    const QRect row = m_frame->GetNodeRect(building, true);
    const QPoint at(row.left() + 10, row.center().y());
    QWidget* viewport = m_frame->MapsVST->viewport();
    QTest::mouseMove(viewport, at);
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    QTest::mouseMove(viewport, at + QPoint(1, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at + QPoint(1, 0));
    ASSERT_NE(paneView, nullptr);
    ASSERT_NE(paneView->GetCurrentNode(), nullptr);
    EXPECT_EQ(paneView->GetCurrentNode()->GetID(), TestSiteMapNodeID(2));
    EXPECT_EQ(paneView->GetCurrentMap(), IQZMapPtr(map));

    // What the pane shows, and the tree beside it.
    if (auto view = std::dynamic_pointer_cast<TQZMapRenderer>(paneView)) {
        for (int i = 0; i < 5; ++i) {
            view->RenderFrame();
            QCoreApplication::processEvents();
        }
    }
    SaveTestPicture(dx->GetDevice()->ReadSurface(dx->BackBuffer), "pane");
    SaveTestPicture(m_window->grab().toImage(), "tree");

    PaneMapServices().ReleaseMapRenderer(paneView);
    paneView.reset();
    installs.Undo();
    dx.reset();
}

} // namespace

} // namespace QZMapsVSTFrmSite_test
