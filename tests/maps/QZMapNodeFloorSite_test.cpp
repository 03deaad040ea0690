// Buildings and levels against the test site's map: the building with two levels loads as a building with
// floors once the kinds are installed, and a level added, renumbered and removed in the tree reaches the
// server as "AddNode", "UpdateNode" and "RemoveNode" with its "FloorNum".
#include "maps/nodes/QZMapNodeFloor.h"

#include <filesystem>
#include <unistd.h>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZKeys.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/model/QZMap.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestSite.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/maps/MapSiteClient.h"
#include "tests/support/QZTestInstalls.h"

namespace QZMapNodeFloorSite_test {
namespace {

class FloorSiteTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    static void SetUpTestSuite() { ConvertKeys(); }
    void SetUp() override {
        m_installs.Add(InstallMapNodeFloor());
        m_site = std::make_unique<TQZTestSite>();
        m_site->Start();
        m_maps = std::make_unique<TQZTestMapManager>(*m_site);
        AddTestSiteMap(*m_maps, m_site->SiteID());
        m_client.Connect(m_site->Addresses(), "QZMapNodeFloorSite_test");
        ASSERT_NE(m_client.Manager, nullptr);
    }
    void TearDown() override {
        m_client.Done();
        m_maps.reset();
        m_site.reset();
    }

    TQZMapSiteClient m_client;
    std::unique_ptr<TQZTestSite> m_site;
    std::unique_ptr<TQZTestMapManager> m_maps;
};

TEST_F(FloorSiteTest, TheSiteBuildingsLevelsTravelToTheServer) {
    TQZMapPtr map = m_client.Manager->FindMap(kQZTestSiteMapID);
    ASSERT_NE(map, nullptr);
    auto building =
        std::dynamic_pointer_cast<TQZMapNodeBuilding>(map->GetRoot()->FindMapNode(TestSiteMapNodeID(2)));
    ASSERT_TRUE(building);
    ASSERT_EQ(building->GetChildCount(), 2);
    for (int i = 0; i < 2; ++i) {
        auto level = std::dynamic_pointer_cast<TQZMapNodeFloor>(building->GetChild(i));
        ASSERT_TRUE(level) << i;
        EXPECT_EQ(level->GetFloorNum(), i) << "the test site's levels are numbered from 0";
    }
    EXPECT_EQ(building->GetChild(1)->GetDisplayName(), "Level 2");

    // A new level: "AddNode" under the building with its number.
    m_maps->ClearRequests();
    TQZMapNodeFloorPtr added = CreateMapNodeFloor(map, {0, 0, 0}, "Level 3");
    added->SetFloorNum(2);
    building->AddChild(added, true);
    auto adds = m_maps->Requests("AddNode");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].Data->GetGUIDOrNull("ParentID"), TestSiteMapNodeID(2));
    EXPECT_EQ(adds[0].Data->GetAsQZData("CreateData")->GetAsQZData("NodeData")->GetInteger("FloorNum", -7),
              2);
    EXPECT_FALSE(IsNullGUID(added->GetID()));
    EXPECT_EQ(added->GetFloorNum(), 2) << "reloaded from the server's reply";

    // A renumbered level is written back with "UpdateNode".
    auto first = std::dynamic_pointer_cast<TQZMapNodeFloor>(building->GetChild(0));
    first->SetFloorNum(0);
    ASSERT_TRUE(m_client.Manager->UpdateNode(kQZTestSiteMapID, first));
    auto updates = m_maps->Requests("UpdateNode");
    ASSERT_EQ(updates.size(), 1u);
    IQZDataPtr stored = m_maps->NodeRecord(kQZTestSiteMapID, TestSiteMapNodeID(3));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetAsQZData("NodeData")->GetInteger("FloorNum", -7), 0);

    // Removing a level: "RemoveNode", and the server no longer holds it.
    building->RemoveChild(added, true);
    EXPECT_EQ(m_maps->Requests("RemoveNode").size(), 1u);
    EXPECT_EQ(m_maps->NodeRecord(kQZTestSiteMapID, added->GetID()), nullptr);
}

} // namespace

} // namespace QZMapNodeFloorSite_test
