// The map view adapter under Xvfb, driven the way the Movement Path tab drives a map view: through the page's
// view interface over the adapter over a real map view. Showing a map at a node, switching to a node's level
// (a node not drawn in the view, or none, leaves the view where it is), the eye, and releasing.
#include "maps/ui/QZMapViewAdapter.h"

#include "maps/model/QZMapNodeRoot.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "search/QZMovementPathMaps.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestMapManager.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"

namespace QZMapViewAdapter_test {
namespace {

using TPageView = TQZMovementPathMapViewOver<TQZMapViewAdapterPtr, TQZMapPtr>;

const TGUID kRootID = NameToGUID("{6A1C0B20-0000-4E5F-8A9B-000000000001}");
const TGUID kSiteID = NameToGUID("{6A1C0B20-0000-4E5F-8A9B-000000000002}");
const TGUID kYardID = NameToGUID("{6A1C0B20-0000-4E5F-8A9B-000000000003}");

TQZMapPtr NewMap(const TGUID& mapID) {
    IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "ignored");
    IQZDataPtr site = AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteID, "Harbour", 10, 20));
    AddTestMapChild(site, TestMapNodeRecord("mntSite", kYardID, "Yard", 4, 6));
    return CreateMapFromData(TestMapRecord(mapID, "Harbour map", root), false);
}

class MapViewAdapterTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("mapadapter", 320, 240));
        m_installs.Add(InstallMapNodeRenderers());
        Adapter = CreateMapViewAdapter(nullptr, dx.get(), TQZFloatRect::Create(0, 0, 320, 240));
        ASSERT_NE(Adapter, nullptr);
        Page = std::make_shared<TPageView>(Adapter);
    }
    void TearDown() override {
        ReleaseMapViewAdapter(Adapter);
        Page.reset();
        Adapter.reset();
        m_installs.Undo();
        dx.reset();
    }

    TQZTestDevice dx;
    TQZMapViewAdapterPtr Adapter;
    std::shared_ptr<TPageView> Page;
};

TEST_F(MapViewAdapterTest, ShowsTheMapAtTheNodeAndSwitchesOnlyToNodesItDraws) {
    const TQZMapPtr map = NewMap(NameToGUID("{6A1C0B20-0000-4E5F-8A9B-0000000000A1}"));
    const TQZMapNodePtr site = map->GetRoot()->GetChild(0);
    const TQZMapNodePtr yard = site->GetChild(0);

    Page->ShowMap(map, yard);
    EXPECT_EQ(Page->GetMap(), map);
    EXPECT_EQ(Page->GetCurrentNode(), yard);
    Page->ShowMap(map, nullptr); // opens at the root
    EXPECT_EQ(Page->GetCurrentNode(), map->GetRoot());

    EXPECT_TRUE(Page->ShowNodeLevel(site));
    EXPECT_EQ(Page->GetCurrentNode(), site);
    // A node of another map (same ids, other objects) and no node: nothing drawn, the view stays.
    const TQZMapPtr other = NewMap(NameToGUID("{6A1C0B20-0000-4E5F-8A9B-0000000000A2}"));
    EXPECT_FALSE(Page->ShowNodeLevel(other->GetRoot()->GetChild(0)));
    EXPECT_FALSE(Page->ShowNodeLevel(nullptr));
    EXPECT_EQ(Page->GetCurrentNode(), site);

    // The eye goes to the view's camera.
    Page->SetCamera({3, 40, -7}, {3, 0, 5});
    const D3DXVECTOR3 lookAt = Adapter->GetView()->GetLookAt();
    EXPECT_FLOAT_EQ(lookAt.x, 3);
    EXPECT_FLOAT_EQ(lookAt.y, 0);
    EXPECT_FLOAT_EQ(lookAt.z, 5);

    // Releasing shows no map any more; a nil map shows none as well.
    ReleaseMapViewAdapter(Adapter);
    EXPECT_EQ(Page->GetMap(), nullptr);
    Page->ShowMap(map, site);
    Page->ShowMap(nullptr, site);
    EXPECT_EQ(Page->GetMap(), nullptr);
    EXPECT_EQ(Page->GetCurrentNode(), nullptr);
}

} // namespace

} // namespace QZMapViewAdapter_test
