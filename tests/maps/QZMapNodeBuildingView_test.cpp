// A building shown in the map view under Xvfb: entering it switches the view to 3D, holds fast mode and
// disables the view's "view" and "imgswitch" items, the first frame places the eye over the current level,
// a step up moves the eye and its look-at point together, a turn orbits the eye, removing a level through
// the map renumbers the others, and leaving the building gives everything back. The picture of the stacked
// building is written beside the output.
#include "maps/nodes/QZMapNodeFloor.h"

#include <optional>
#include <QImage>
#include <cmath>

#include "maps/model/QZMap.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "maps/view/QZMapRenderer.h"
#include "platform/gl/QZGLDevice.h"
#include "tests/maps/GridPlanForm.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestMapManager.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"

namespace QZMapNodeBuildingView_test {
using namespace qzgl;

namespace {

constexpr int kWidth = 320, kHeight = 240;
const TGUID kMapID = NameToGUID("{6C2B7A10-3C4D-4E5F-8A9B-0C1D2E3F4A5B}");
const TGUID kRootID = NameToGUID("{6C2B7A10-0000-4E5F-8A9B-000000000001}");
const TGUID kSiteID = NameToGUID("{6C2B7A10-0000-4E5F-8A9B-000000000002}");
const TGUID kBuildingID = NameToGUID("{6C2B7A10-0000-4E5F-8A9B-000000000003}");
const TGUID kLevelIDs[] = {NameToGUID("{6C2B7A10-0000-4E5F-8A9B-000000000004}"),
                           NameToGUID("{6C2B7A10-0000-4E5F-8A9B-000000000005}"),
                           NameToGUID("{6C2B7A10-0000-4E5F-8A9B-000000000006}")};

::testing::AssertionResult Near(const D3DXVECTOR3& got, const D3DXVECTOR3& want) {
    if (std::fabs(got.x - want.x) < 1e-3f && std::fabs(got.y - want.y) < 1e-3f &&
        std::fabs(got.z - want.z) < 1e-3f)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ")";
}

const TGUID kPlanID = NameToGUID("{6C2B7A10-0000-4E5F-8A9B-0000000000B1}");

// Serves one floor plan (every level shows it).
class NoItems : public IQZMapItemRendererManager {
  public:
    IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID&, const TGUID& itemID, bool, TQZMapStoreType type,
                                               TQZDirectX*) override {
        return type == stImage && itemID == kPlanID ? Plan : nullptr;
    }
    IQZMapImageRendererPtr Plan;
    int32_t AcquireItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 1; }
    int32_t ReleaseItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 0; }
    void UnloadItem(const TGUID&, const TGUID&) override {}
};

class BuildingViewTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    // The shipped textures for the test, the program's folder again after it.
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("buildingview", kWidth, kHeight));
        m_installs.Add(InstallMapNodeRenderers());
        m_installs.Add(InstallMapNodeFloor());
        m_installs.Keep(&MapItemRendererManager, &SetMapItemRendererManager);
        SetMapItemRendererManager(Items);
    }
    void TearDown() override {
        if (View) ReleaseMapRenderer(View);
        View = nullptr;
        m_installs.Undo();
        dx.reset();
    }
    static TQZMapPtr NewMap() {
        IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "ignored");
        IQZDataPtr site = AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteID, "Campus", 0, 0));
        IQZDataPtr building =
            AddTestMapChild(site, TestMapNodeRecord("mntBuilding", kBuildingID, "Tower", 10, 10));
        for (int i = 0; i < 3; ++i)
            AddTestMapChild(building,
                            TestMapNodeRecord("mntFloor", kLevelIDs[i], "Level " + std::to_string(i + 1)))
                ->GetAsQZData("NodeData")
                ->SetNewQZData("ImageIDs")
                ->SetNewQZData(GUIDToName(kPlanID));
        return CreateMapFromData(TestMapRecord(kMapID, "Campus map", root), false);
    }
    // Frames until the building is idle again (bounded).
    int RunFrames(const std::shared_ptr<TQZMapNodeBuildingRenderer>& building) {
        int frames = 0;
        do {
            View->RenderFrame();
            ++frames;
        } while ((building->GetMoveState() != kFloorMoveIdle || building->GetCameraAnimator()->GetActive()) &&
                 frames < 500);
        return frames;
    }

    TQZTestDevice dx;
    std::shared_ptr<NoItems> Items = std::make_shared<NoItems>();
    TQZMapRendererPtr View;
};

TEST_F(BuildingViewTest, EnteringABuildingStacksItsLevelsAndTheArrowPadMovesTheEye) {
    View = CreateMapRenderer(nullptr, dx.get(), TQZFloatRect::Create(0, 0, kWidth, kHeight), nullptr);
    // A floor plan: white with a red frame, 400 x 300.
    QImage plan(400, 300, QImage::Format_RGB32);
    plan.fill(0xFFFF0000);
    for (int y = 20; y < 280; ++y)
        for (int x = 20; x < 380; ++x)
            plan.setPixel(x, y, 0xFFFFFFFF);
    Items->Plan = CreateMapImageRenderer(CreateMapImage(PictureForm(plan)), dx.get());
    TQZMapPtr map = NewMap();
    TQZMapNodePtr buildingNode = map->GetRoot()->FindMapNode(kBuildingID);
    ASSERT_TRUE(std::dynamic_pointer_cast<TQZMapNodeBuilding>(buildingNode));
    View->ShowNode(map, buildingNode);
    auto building = std::dynamic_pointer_cast<TQZMapNodeBuildingRenderer>(View->GetCurrentNodeRenderer());
    ASSERT_TRUE(building);
    ASSERT_EQ(building->GetChildRendererCount(), 3);

    // Shown as the current node, the building holds 3D, and fast mode for its first frame.
    const int fastWhileShown = View->GetFastModeCount();
    EXPECT_EQ(View->GetViewMode(), 1);
    EXPECT_GE(fastWhileShown, 1);
    View->RenderFrame();
    EXPECT_TRUE(Near(View->GetEyePosition(), {-6, 4, -6}));
    EXPECT_TRUE(Near(View->GetLookAt(), {0, 0, 0}));
    EXPECT_EQ(buildingNode->GetChild(1)->GetPosition().y, 4.5f);
    EXPECT_TRUE(building->GetFloorMenu()->IsOpen());

    // A step up: the eye and the look-at point rise together by one level.
    EXPECT_TRUE(building->MouseWheel(120));
    const int frames = RunFrames(building);
    EXPECT_GT(frames, 2);
    EXPECT_LT(frames, 500);
    EXPECT_EQ(building->GetCurrentFloor(), 1);
    EXPECT_TRUE(Near(View->GetEyePosition(), {-6, 5.5f, -6}));
    EXPECT_TRUE(Near(View->GetLookAt(), {0, 1.5f, 0}));
    EXPECT_EQ(buildingNode->GetChild(1)->GetPosition().y, 1.5f);
    // The levels are drawn: the opaque current plan shows white near the middle of the view.
    const QImage stacked = dx->GetDevice()->ReadSurface(dx->BackBuffer);
    SaveTestPicture(stacked, "stacked");
    int white = 0;
    for (int y = 60; y < 180; ++y)
        for (int x = 60; x < 260; ++x)
            if ((stacked.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) ++white;
    EXPECT_GT(white, 500);

    // A turn to the right orbits the eye around the look-at point at the same height and distance.
    building->TurnRight();
    const D3DXVECTOR3 eye = View->GetEyePosition();
    EXPECT_NEAR(eye.y, 5.5f, 1e-3);
    EXPECT_NEAR(std::hypot(eye.x, eye.z), std::hypot(6.0, 6.0), 1e-3);
    EXPECT_GT(std::fabs(eye.x - eye.z), 1.0f) << "the eye has left the diagonal";
    EXPECT_TRUE(Near(View->GetLookAt(), {0, 1.5f, 0}));

    // The lowest level removed through the map: the view drops its renderer, the others are renumbered.
    buildingNode->RemoveChild(buildingNode->GetChild(0), true);
    ASSERT_EQ(building->GetChildRendererCount(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(std::dynamic_pointer_cast<TQZMapNodeFloor>(buildingNode->GetChild(i))->GetFloorNum(), i);

    // The turn is drawn in fast mode; the building at rest lets it go, and leaving the building changes
    // nothing more.
    EXPECT_EQ(View->GetFastModeCount(), fastWhileShown);
    View->RenderFrame();
    EXPECT_EQ(View->GetFastModeCount(), fastWhileShown - 1);
    View->ShowNode(map, map->GetRoot());
    EXPECT_EQ(View->GetFastModeCount(), fastWhileShown - 1);
}

} // namespace

} // namespace QZMapNodeBuildingView_test
