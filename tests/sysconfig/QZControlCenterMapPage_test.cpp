// The map editor page in the real control centre against the test site's "MapManager": once the program has
// installed it, the site's "ConfigureMap" node is the map page's own item; selecting the node enters the page
// on the node's site (the site's first map shown, editing by the user's rights) and leaving it releases the
// view and the map. The map view is a recording double made through the page's view factory.
#include "maps/ui/QZConfigureMapControlCenterItem.h"

#include <optional>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <unistd.h>

#include "foundation/QZKeys.h"
#include "maps/QZMapsModule.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "sysconfig/QZControlCenter.h"
#include "sysconfig/QZControlCenterPages.h"
#include "sysconfig/QZSysConfigModule.h"
#include "tests/shell/PageModules.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestSecurityManager.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "video/QZFastZoom.h"

namespace QZControlCenterMapPage_test {
namespace {

class RecordingView : public IQZConfigureMapView {
  public:
    IQZMapNodeRendererHostPtr GetHost() override { return nullptr; }
    void SetMap(const TQZMapPtr& map) override { Map = map; }
    void SetEditing(bool editing) override { Editing = editing; }
    TQZMapNodePtr GetCurrentNode() override { return Map ? Map->GetRoot() : nullptr; }
    void StartPositionSelection(const TGUID&, std::function<void(const D3DXVECTOR3&)>) override {}
    void Redraw() override {}
    void SetViewRect(const QRect&) override {}
    void Release() override {
        Map = nullptr;
        Released = true;
    }
    TQZMapPtr Map;
    bool Editing = false, Released = false;
};

class ControlCenterMapPageTest : public ConnectedManagerFixture {
  protected:
    std::optional<TQZScopedConfigureMapViewFactory> m_scopedConfigureMapViewFactory;
    ControlCenterMapPageTest() { m_connectPrimaryOnSetUp = false; }
    void SetUp() override {
        ConvertKeys();
        ConnectedManagerFixture::SetUp();
        m_installs.Add(InstallMapNodeFloor());
        m_maps = std::make_unique<TQZTestMapManager>(*m_testSite);
        AddTestSiteMap(*m_maps, m_testSite->SiteID());
        m_storeFolder =
            ::testing::TempDir() + "QZControlCenterMapPage_test." + std::to_string(::getpid()) + "/";
        std::filesystem::remove_all(m_storeFolder);
        m_scopedConfigureMapViewFactory.emplace(
            [this](TQZScreenPanel*, const IQZSiteConnectionPtr&, std::function<void()>) {
                m_view = std::make_shared<RecordingView>();
                return m_view;
            });
        // The program's control centre with its map editor page, from the program's own modules.
        std::vector<IQZModulePtr> pages;
        pages.push_back(CreateSysConfigModule());
        pages.push_back(CreateMapsModule());
        std::shared_ptr<TQZModuleRegistry> modules = StartPageModules(std::move(pages), true);
        m_installs.Add([modules] { modules->Stop(); });
    }
    void TearDown() override {
        m_view.reset();
        DoneClientMapManager();
        m_installs.Undo();
        // The map component goes after the client and before the site whose servers call it.
        m_managerOwner.reset();
        m_manager.reset();
        m_site.reset();
        m_client.reset();
        m_maps.reset();
        ConnectedManagerFixture::TearDown();
        std::filesystem::remove_all(m_storeFolder);
    }
    std::shared_ptr<TQZControlCenter> Centre() {
        return std::dynamic_pointer_cast<TQZControlCenter>(ControlCenter());
    }
    PControlCenterNode NodeAt(const std::string& path) {
        return Centre()->FindNode([&](const TQZControlCenterNode& n) { return n.Data.TreePath == path; });
    }

    TQZTestInstalls m_installs;
    std::unique_ptr<TQZTestMapManager> m_maps;
    std::string m_storeFolder;
    std::shared_ptr<RecordingView> m_view;
};

TEST_F(ControlCenterMapPageTest, TheMapNodeEntersAndLeavesThePageOnItsSite) {
    QWidget panel;
    panel.resize(900, 600);
    auto* frame = CreateSystemFrame(&panel);
    auto* layout = new QVBoxLayout(&panel);
    layout->addWidget(frame);
    ASSERT_TRUE(Centre());
    ConnectPrimary();
    ASSERT_NE(InitClientMapManager(m_site, m_storeFolder), nullptr);
    ASSERT_TRUE(qztest::WaitQt([&] { return NodeAt("ConfigureMap") != nullptr; }));
    PControlCenterNode mapNode = NodeAt("ConfigureMap");
    EXPECT_EQ(mapNode->Data.Caption, "Map");
    TQZConfigureMapControlCenterItemPtr item = ConfigureMapControlCenterItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(mapNode->Data.Item, IQZControlCenterItemPtr(item));

    panel.show();
    ASSERT_TRUE(Centre()->SetFocusedNode(mapNode));
    QApplication::processEvents();
    EXPECT_TRUE(item->Frame->isVisible());
    ASSERT_TRUE(m_view);
    EXPECT_EQ(m_view->Map, ClientMapManager()->GetMap(0));
    EXPECT_TRUE(m_view->Editing);
    EXPECT_TRUE(item->Frame->AddSiteAction->isEnabled());
    SaveWidgetPng(&panel, "control-centre-map-page");

    // Another node: the page lets go of its view and its map.
    ASSERT_TRUE(Centre()->SetFocusedNode(NodeAt("Devices")));
    QApplication::processEvents();
    EXPECT_TRUE(m_view->Released);
    EXPECT_EQ(item->Frame->GetMap(), nullptr);
    EXPECT_FALSE(item->Frame->AddSiteAction->isEnabled());
    delete frame;
}

} // namespace

} // namespace QZControlCenterMapPage_test
