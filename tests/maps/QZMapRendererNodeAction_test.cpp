// A node action in the map view against a test site: moving, rotating or scaling a node of the test site's
// map ends with that node sent to the site's "MapManager" as "UpdateNode", and the action cleared.
#include "maps/view/QZMapRenderer.h"

#include <filesystem>
#include <mutex>

#include <unistd.h>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZKeys.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "sitecomponents/QZSiteComponents.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestSite.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

namespace QZMapRendererNodeAction_test {
namespace {

class MapRendererNodeActionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ConvertKeys(); }
    void SetUp() override {
        REQUIRE_GL_APP();
        InitalizeDirectX();
        DirectXValidated = true;
        dx = std::make_unique<TQZDirectX>(nullptr, 0, "mapaction", false, 320, 240, false, false);
        ASSERT_TRUE(dx->Usable) << dx->ErrorText;
        InstallMapNodeRenderers();
        Folder = ::testing::TempDir() + "QZMapRendererNodeAction_test." + std::to_string(::getpid()) + "/";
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
        dx.reset();
        DirectXValidated = false;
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
};

TEST_F(MapRendererNodeActionTest, EachActionEndsWithTheNodeSentAsUpdateNode) {
    TQZMapPtr map = Manager->FindMap(kQZTestSiteMapID);
    ASSERT_NE(map, nullptr);
    View = CreateMapRenderer(nullptr, dx.get(), TQZFloatRect::Create(0, 0, 320, 240), nullptr);
    View->SetDebugOutput([](const std::string&) {});
    QPoint cursor{100, 100};
    View->CursorSource = [&] { return cursor; };
    View->SetMap(map, nullptr);
    TQZMapNodePtr node = map->GetRoot()->GetChild(0);
    ASSERT_NE(node, nullptr);
    IQZMapNodeRendererPtr renderer = View->FindNodeRenderer(node);
    ASSERT_NE(renderer, nullptr);
    View->HoverPicker = [&](QPoint) { return renderer; };
    View->UpdateHover(true);
    View->SetCamera({0, 60, -60}, {0, 0, 0});

    struct TRow {
        const char* Name;
        uint8_t Action;
    };
    for (const TRow& row : {TRow{"move", 1}, TRow{"rotate", 2}, TRow{"scale", 3}}) {
        SCOPED_TRACE(row.Name);
        Maps->ClearRequests();
        const D3DXVECTOR3 scaling = node->GetScaling(), rotation = node->GetRotation(),
                          position = node->GetPosition();
        cursor = {100, 100};
        View->SetNodeAction(row.Action);
        EXPECT_EQ(View->GetNodeAction(), row.Action);
        for (QPoint p : {QPoint(130, 100), QPoint(130, 60), QPoint(110, 40)}) {
            cursor = p;
            View->HandleMouseMove(p);
        }
        const bool changed = node->GetScaling() != scaling || node->GetRotation() != rotation ||
                             node->GetPosition() != position;
        EXPECT_TRUE(changed);
        // The press that ends it is no click and starts nothing.
        View->HandleMouseDown(0, {110, 40});
        View->HandleMouseUp(0, {110, 40});
        EXPECT_EQ(View->GetNodeAction(), 0);
        EXPECT_FALSE(View->IsFastMode());
        const auto updates = Maps->Requests("UpdateNode");
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0].Data->GetGUIDOrNull("MapID"), kQZTestSiteMapID);
        EXPECT_EQ(updates[0].Data->GetGUIDOrNull("NodeID"), node->GetID());
    }
}

} // namespace

} // namespace QZMapRendererNodeAction_test
