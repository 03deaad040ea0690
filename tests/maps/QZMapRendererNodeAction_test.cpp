// A node action in the map view against a test site: moving, rotating or scaling a node of the test site's
// map ends with that node sent to the site's "MapManager" as "UpdateNode", and the action cleared.
#include "maps/view/QZMapRenderer.h"

#include <mutex>

#include "maps/view/QZMapNodeRootRenderer.h"
#include "tests/maps/MapSiteFixture.h"

namespace QZMapRendererNodeAction_test {
namespace {

// The device comes up before the site and goes down after it; the node renderers are registered in
// between, before a map is shown.
class MapRendererNodeActionTest : public MapSiteTest {
  protected:
    void SetUp() override {
        StartDevice("mapaction", 320, 240);
        // Without a device nothing is installed and no site starts, yet TearDown still runs, so
        // its stops also follow a half-done SetUp.
        if (!DeviceStarted()) return;
        m_installs.Add(InstallMapNodeRenderers());
        StartSite("QZMapRendererNodeAction_test");
    }
    void TearDown() override {
        StopSite();
        StopDevice();
    }
};

TEST_F(MapRendererNodeActionTest, EachActionEndsWithTheNodeSentAsUpdateNode) {
    TQZMapPtr map = Manager->FindMap(kQZTestSiteMapID);
    ASSERT_NE(map, nullptr);
    View = CreateMapRenderer(nullptr, dx.get(), TQZFloatRect::Create(0, 0, 320, 240), nullptr);
    View->SetDebugOutput([](const std::string&) {});
    QPoint cursor{100, 100};
    // Captured by reference, so each later assignment to cursor moves the mouse the view reads.
    View->CursorSource = [&] { return cursor; };
    View->SetMap(map, nullptr);
    TQZMapNodePtr node = map->GetRoot()->GetChild(0);
    ASSERT_NE(node, nullptr);
    IQZMapNodeRendererPtr renderer = View->FindNodeRenderer(node);
    ASSERT_NE(renderer, nullptr);
    // The hovered node is pinned whatever the point, because SetNodeAction is given no node and
    // the test should not depend on hit testing.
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
        // The rows share one node, so each compares with the transform the previous row left.
        const D3DXVECTOR3 scaling = node->GetScaling(), rotation = node->GetRotation(),
                          position = node->GetPosition();
        cursor = {100, 100};
        View->SetNodeAction(row.Action);
        EXPECT_EQ(View->GetNodeAction(), row.Action);
        // The net movement from (100, 100) is 10 right and 60 up, so the path does not cancel out
        // on either axis.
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
        // A fast mode left open would make every timer tick draw.
        EXPECT_FALSE(View->IsFastMode());
        const auto updates = Maps->Requests("UpdateNode");
        // Exactly one, so the three moves send no updates of their own; it is fatal because
        // updates[0] is read next.
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0].Data->GetGUIDOrNull("MapID"), kQZTestSiteMapID);
        EXPECT_EQ(updates[0].Data->GetGUIDOrNull("NodeID"), node->GetID());
    }
}

} // namespace

} // namespace QZMapRendererNodeAction_test
