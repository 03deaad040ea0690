// The camera node renderer: the kinds make their renderers with the "videoadj" and "calib" menu items; the
// footprint goes to the view's batch as the settings say and follows the node's moves; a renderer taken off
// its parent or destroyed leaves the node alone; ground points picked through the camera image; a PTZ
// renderer's footprint only with the camera's position, and no distance circle while displayed as non-PTZ;
// a followed figure zooms or turns the PTZ camera by its distance from the footprint's edge; the batched
// footprint drawn under Xvfb (picture written beside the output).
#include "maps/nodes/QZMapNodeCameraRenderer.h"

#include <QImage>
#include <cmath>
#include <numbers>
#include <tuple>

#include "maps/model/QZMapNodeRoot.h"
#include "maps/store/QZMapStoreItems.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "tests/maps/NullMap.h"
#include "tests/maps/NullRendererHost.h"
#include "tests/platform/gl/GLTestApp.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"

namespace QZMapNodeCameraRenderer_test {
using namespace qzgl;

namespace {

// SetRotation takes radians while the tests speak of degrees; the product is worked out in double
// and narrowed to float once, at the end.
float Radians(double degrees) {
    return float(degrees * std::numbers::pi / 180);
}

// Compares axis by axis with a strict bound, so two points may lie up to about 1.7 times the
// tolerance apart and still pass, and a NaN in a coordinate makes the result false.
bool Near(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance = 0.05f) {
    return std::abs(a.x - b.x) < tolerance && std::abs(a.y - b.y) < tolerance &&
           std::abs(a.z - b.z) < tolerance;
}

// Finds the item by its key and not by its place, so tests don't depend on the menu's order. It
// returns null for an unknown key; callers must assert on that before they read the item, which
// they only borrow from the renderer's menu.
const TFastMenu::TFastMenuItem* MenuItem(const TQZMapNodeRenderer& renderer, const std::string& key) {
    for (int i = 0; i < renderer.GetMenu()->ItemCount(); ++i)
        if (renderer.GetMenu()->GetItem(i)->Key == key) return renderer.GetMenu()->GetItem(i);
    return nullptr;
}

// Builds a PTZ node the way a stored one is read, from a data record. A viewDistance above 0 adds
// a valid calibration under CameraData; 0 leaves CameraData out, so the node starts uncalibrated.
// The position given here is only a start value, since Build sets its own.
TQZMapNodePTZCameraPtr MakePTZNode(double viewDistance) {
    IQZDataPtr record = BuildNodeCreateData(mntCamera, D3DXVECTOR3(0, 10, 0), "PTZ", TGUID{});
    record->GetQZData("NodeData")->SetGUID("ID", CreateNewGUID());
    if (viewDistance > 0) {
        TQZMapPTZCalibration calibration;
        calibration.Valid = true;
        calibration.Direction = D3DXVECTOR3(0, 0, 1);
        calibration.ViewDistance = viewDistance;
        // Handed over empty; WriteMapPTZCalibration fills it, and only then is it hung into the
        // camera data.
        IQZDataPtr stored;
        WriteMapPTZCalibration(calibration, stored);
        IQZDataPtr cameraData = CreateQZData();
        cameraData->SetQZData("PTZCalibration", stored);
        record->GetQZData("NodeData")->SetQZData("CameraData", cameraData);
    }
    return TQZMapNode::CreateFromData<TQZMapNodePTZCamera>(nullptr, record);
}

// A site with one camera node standing at position, turned by yaw and pitch (negative looks down), and the
// renderer tree of the site (no view).
class CameraRendererTest : public ::testing::Test {
  protected:
    // Holds the installed renderer kinds for the length of one test; TearDown undoes them after
    // the renderer tree is gone.
    TQZTestInstalls m_installs;
    void SetUp() override {
        m_installs.Add(InstallMapNodeRenderers());
        site = CreateMapNodeSite(nullptr, {0, 0, 0}, GUID_NULL, "Plant");
    }
    void TearDown() override {
        // The tree is detached before it is dropped, and the installs are undone last, the reverse
        // of SetUp. The null check covers tests that never called Build or already dropped the
        // tree themselves.
        if (siteRenderer) siteRenderer->SetParentRenderer(nullptr);
        siteRenderer.reset();
        m_installs.Undo();
    }
    // Puts the node on the site and builds renderers for the whole site, then returns the camera's
    // own renderer. The tree stays owned by siteRenderer, so a test that wants the renderer
    // destroyed must let go of both. The result is null when no child was made or the child is of
    // another kind; callers assert on it.
    TQZMapNodeCameraRendererPtr Build(const TQZMapNodeCameraPtr& node, const D3DXVECTOR3& position,
                                      double yaw, double pitch,
                                      const IQZMapNodeRendererHostPtr& host = nullptr) {
        // The pose is set before the renderers exist, so the renderer starts from it and doesn't
        // need a change report to learn it. Rotation is pitch about x, then yaw about y: yaw 90
        // and pitch -30 become about {-0.52, 1.57, 0}.
        node->SetPosition(position);
        node->SetRotation({Radians(pitch), Radians(yaw), 0});
        site->AddChild(node, false);
        siteRenderer = site->CreateRenderers(host);
        // The node was added last, so its renderer is expected as the last child; the count check
        // keeps the index from becoming -1.
        if (!siteRenderer || siteRenderer->GetChildRendererCount() < 1) return nullptr;
        return std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(
            siteRenderer->GetChildRenderer(siteRenderer->GetChildRendererCount() - 1));
    }
    TQZMapNodeCameraPtr Camera() {
        return std::dynamic_pointer_cast<TQZMapNodeCamera>(
            CreateMapNodeCamera(nullptr, CreateNewGUID(), CreateNewGUID(), GUID_NULL, {0, 10, 0}));
    }
    struct TBatch {
        std::vector<TQZMapVertex> triangles, lines;
        int32_t triangleCount = 0, lineCount = 0;
    };
    // Stands for one frame of the view: the call also brings a dirty footprint up to date. Vectors
    // and counters start empty each time, so the numbers checked belong to this call alone and not
    // to a sum over frames.
    static TBatch Batch(TQZMapNodeCameraRenderer& renderer) {
        TBatch batch;
        renderer.AddFootprintToBatch(batch.triangles, batch.triangleCount, batch.lines, batch.lineCount);
        return batch;
    }

    TQZMapNodePtr site;
    IQZMapNodeRendererPtr siteRenderer;
};

} // namespace

// The expected values fit (130 - opacity) / 100 x 255, rounded and held within 0 to 255: 65 gives
// 165.75, so 166; 100 gives 76.5, so 77; 200 would be negative and ends at 0.
TEST(QZMapNodeCameraRendererTest, TheProjectionAlphaIsClampedToOpaqueAndClear) {
    struct TCase {
        int32_t opacity;
        uint8_t alpha;
    };
    // 30 opaque, 100 at 0.3; a never-edited 0 and anything below 30 opaque; beyond 130 clear.
    const TCase cases[] = {{30, 255}, {100, 77}, {0, 255}, {-50, 255}, {65, 166}, {130, 0}, {200, 0}};
    // Both sides are cast to int because googletest would print a uint8_t as a character.
    for (const TCase& c : cases)
        EXPECT_EQ(int(ProjectionAlpha(c.opacity)), int(c.alpha)) << c.opacity;
}

TEST_F(CameraRendererTest, TheKindsMakeTheirRenderersWithTheCameraMenuItems) {
    TQZMapNodeCameraPtr camera = Camera();
    ASSERT_NE(camera, nullptr);
    // Made straight from the node with no host and no site tree, which is why the menu is tested
    // here in its state without a view.
    auto renderer = std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(camera->CreateRenderer(nullptr));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->GetCameraNode(), camera);
    EXPECT_FALSE(IsMapNodePTZCameraRenderer(renderer));
    EXPECT_FALSE(IsMapNodePTZCamera(camera));
    const TFastMenu::TFastMenuItem* videoAdjust = MenuItem(*renderer, "videoadj");
    const TFastMenu::TFastMenuItem* calibrate = MenuItem(*renderer, "calib");
    ASSERT_NE(videoAdjust, nullptr);
    ASSERT_NE(calibrate, nullptr);
    EXPECT_EQ(videoAdjust->Hint, "Video Adjustment");
    EXPECT_EQ(calibrate->Hint, "Calibrate");
    EXPECT_FALSE(videoAdjust->Disabled);
    // Without a view that edits, "calib" is disabled.
    EXPECT_TRUE(calibrate->Disabled);
    // Without a camera registry the video adjustment opens nothing.
    renderer->ShowVideoAdjustment();
    EXPECT_FALSE(renderer->IsPreviewVisible());

    // The kind checks need no calibration, so the node is made without one.
    TQZMapNodePTZCameraPtr ptz = MakePTZNode(0);
    IQZMapNodeRendererPtr ptzRenderer = ptz->CreateRenderer(nullptr);
    EXPECT_TRUE(IsMapNodePTZCameraRenderer(ptzRenderer));
    EXPECT_TRUE(IsMapNodePTZCamera(ptz));
    ASSERT_NE(std::dynamic_pointer_cast<TQZMapNodePTZCameraRenderer>(ptzRenderer), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<TQZMapNodePTZCameraRenderer>(ptzRenderer)->GetPTZNode(), ptz);
}

// The batch result and the batch contents are checked apart, because they don't follow from each
// other: a live projection with no picture yet reports fbrProjectLive and still adds the plain
// footprint, but only while the frustum is visible.
TEST_F(CameraRendererTest, TheFootprintGoesToTheBatchAsTheSettingsSay) {
    struct TCase {
        const char* name;
        bool frustumVisible, projectImage, overrideOn, calibrationView;
        TQZFootprintBatchResult result;
        // The plain footprint goes to the batch (a live picture not come yet shows it too).
        bool added;
    };
    const TCase cases[] = {
        {"plain", true, false, false, false, fbrAdded, true},
        {"hidden", false, false, false, false, fbrNone, false},
        {"projected live, no picture yet", true, true, false, false, fbrProjectLive, true},
        {"projected live, frustum hidden", false, true, false, false, fbrProjectLive, false},
        {"override texture", true, false, true, false, fbrProjectOverride, false},
        {"calibration view", true, false, false, true, fbrNone, false}};
    TQZMapNodeCameraPtr camera = Camera();
    TQZMapNodeCameraRendererPtr renderer = Build(camera, {0, 10, 0}, 0, -60);
    ASSERT_NE(renderer, nullptr);
    // One renderer runs through all the cases, so each case also shows that new settings replace
    // the effect of those before it. Both the settings and the calibration view must be set in
    // every round, or the last case's value would leak into the next.
    for (const TCase& c : cases) {
        TQZMapCameraSettings settings;
        settings.FrustumVisible = c.frustumVisible;
        settings.ProjectImage = c.projectImage;
        settings.OverrideOn = c.overrideOn;
        settings.OverrideTexture = c.overrideOn ? 3 : -1;
        camera->SetSettings(settings);
        camera->SetCalibrationView(c.calibrationView);
        const TBatch batch = Batch(*renderer);
        EXPECT_EQ(renderer->GetLastBatchResult(), c.result) << c.name;
        const bool added = c.added;
        // Counts are in primitives and sizes in vertices: the four-cornered footprint is 2
        // triangles with 6 vertices and an outline of 4 lines with 8 vertices.
        EXPECT_EQ(batch.triangleCount, added ? 2 : 0) << c.name;
        EXPECT_EQ(batch.lineCount, added ? 4 : 0) << c.name;
        EXPECT_EQ(batch.triangles.size(), added ? 6u : 0u) << c.name;
        EXPECT_EQ(batch.lines.size(), added ? 8u : 0u) << c.name;
        // The geometry stays valid even when nothing is put into the batch: settings decide what
        // is drawn, not whether the ground area is known.
        EXPECT_TRUE(renderer->GetFootprint().GetValid()) << c.name;
    }
}

TEST_F(CameraRendererTest, AMovedOrReturnedCameraIsRecomputedAndADetachedOneLetsGo) {
    TQZMapNodeCameraPtr camera = Camera();
    TQZMapNodeCameraRendererPtr renderer = Build(camera, {0, 10, 0}, 0, -60);
    ASSERT_NE(renderer, nullptr);
    const TBatch first = Batch(*renderer);
    ASSERT_EQ(first.triangleCount, 2);
    camera->SetPosition({20, 10, -5});
    const TBatch moved = Batch(*renderer);
    ASSERT_EQ(moved.triangleCount, 2);
    // The camera moves from (0, 10, 0) to (20, 10, -5) at the same height and angle, so the
    // footprint keeps its shape and vertex order and can be compared index by index: each vertex
    // shifts by 20 in x and -5 in z.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(moved.triangles[i].x - first.triangles[i].x, 20, 0.01) << i;
        EXPECT_NEAR(moved.triangles[i].z - first.triangles[i].z, -5, 0.01) << i;
    }
    // Turned away from the ground: no footprint, tried again at every frame until it comes back.
    camera->SetRotation({Radians(30), 0, 0});
    EXPECT_EQ(Batch(*renderer).triangleCount, 0);
    EXPECT_FALSE(renderer->GetFootprint().GetValid());
    camera->SetRotation({Radians(-60), 0, 0});
    EXPECT_EQ(Batch(*renderer).triangleCount, 2);

    // Off its parent: the node's changes no longer reach the renderer.
    renderer->SetParentRenderer(nullptr);
    EXPECT_TRUE(renderer->IsMarkedDirty());
    // Leaving the parent marks the renderer dirty, so one frame is run to clear the mark. Without
    // it the check after the node's changes could not tell an old mark from a new one.
    Batch(*renderer);
    EXPECT_FALSE(renderer->IsMarkedDirty());
    camera->SetPosition({0, 10, 0});
    camera->SetSettings(TQZMapCameraSettings{});
    EXPECT_FALSE(renderer->IsMarkedDirty());

    // A destroyed renderer leaves the node's listeners empty-handed but safe.
    std::weak_ptr<TQZMapNodeCameraRenderer> weak = renderer;
    renderer.reset();
    siteRenderer->SetParentRenderer(nullptr);
    siteRenderer.reset();
    EXPECT_TRUE(weak.expired());
    // There is nothing to expect here: the node reports both changes with its renderer gone, and
    // the test passes by getting through them.
    camera->SetPosition({1, 10, 1});
    camera->SetSettings(TQZMapCameraSettings{});
}

TEST_F(CameraRendererTest, ANewPictureSizeRecomputesTheFootprint) {
    TQZMapNodeCameraPtr camera = Camera();
    TQZMapNodeCameraRendererPtr renderer = Build(camera, {0, 10, 0}, 0, -60);
    ASSERT_NE(renderer, nullptr);
    renderer->TakeFrameSize(640, 480);
    // Computes the footprint for the 4:3 picture and clears the dirty mark, so the checks below
    // see only what later sizes do.
    const TBatch narrow = Batch(*renderer);
    ASSERT_EQ(narrow.triangleCount, 2);
    EXPECT_FALSE(renderer->IsMarkedDirty());
    // The same size again changes nothing; an empty one is ignored.
    renderer->TakeFrameSize(640, 480);
    renderer->TakeFrameSize(0, 0);
    EXPECT_FALSE(renderer->IsMarkedDirty());
    renderer->TakeFrameSize(1280, 720);
    EXPECT_TRUE(renderer->IsMarkedDirty());
    // The size taken by the renderer ends up in the node, so the node's image size is the one
    // place to read it from.
    EXPECT_EQ(camera->GetImageWidth(), 1280);
    EXPECT_EQ(camera->GetImageHeight(), 720);
    const TBatch wide = Batch(*renderer);
    ASSERT_EQ(wide.triangleCount, 2);
    // A wider picture: the footprint's near edge grows.
    auto width = [](const TBatch& b) {
        // Measures the outline's whole extent along x. At yaw 0 the camera looks along -z, so x
        // runs across the view and this is the footprint's greatest width.
        float minX = b.lines[0].x, maxX = b.lines[0].x;
        for (const TQZMapVertex& v : b.lines) {
            minX = std::min(minX, v.x);
            maxX = std::max(maxX, v.x);
        }
        return maxX - minX;
    };
    EXPECT_NE(width(wide), width(narrow));
}

TEST_F(CameraRendererTest, GroundPointsArePickedThroughTheCameraImage) {
    TQZMapNodeCameraPtr camera = Camera();
    TQZMapNodeCameraRendererPtr renderer = Build(camera, {0, 10, 0}, 0, -45);
    ASSERT_NE(renderer, nullptr);
    D3DXVECTOR3 point(0, 0, 0);
    // No valid footprint yet.
    EXPECT_FALSE(renderer->PickGroundPoint({640, 480}, {320, 240}, point));
    // Picking works on the computed footprint and doesn't compute it itself, so an update has to
    // come first, here and again after the rotation below.
    ASSERT_TRUE(renderer->UpdateFootprint());
    // The image's middle looks 45 degrees down from 10 units up (unturned, towards -z): the ground 10 units
    // ahead.
    ASSERT_TRUE(renderer->PickGroundPoint({640, 480}, {320, 240}, point));
    // Pixel (320, 240) is the middle of 640 x 480. A ray 45 degrees down from height 10 runs as
    // far ahead as it falls, which gives z = -10; the tolerance takes up the small offset of the
    // ground plane.
    EXPECT_TRUE(Near(point, {0, kFootprintGroundY, -10}, 0.05f))
        << point.x << " " << point.y << " " << point.z;
    // The bottom middle lies nearer the camera than the middle.
    ASSERT_TRUE(renderer->PickGroundPoint({640, 480}, {320, 479}, point));
    // The point must lie between the camera's foot at z = 0 and the middle ray's hit at z = -10.
    EXPECT_LT(point.z, 0);
    EXPECT_GT(point.z, -10);
    // Nearly level: the top of the image is above the horizon.
    camera->SetRotation({Radians(-10), 0, 0});
    // The footprint is still valid at 10 degrees down although the top of the image sees no
    // ground; whether a pick succeeds is decided for the single pixel.
    ASSERT_TRUE(renderer->UpdateFootprint());
    EXPECT_FALSE(renderer->PickGroundPoint({640, 480}, {320, 0}, point));
    EXPECT_TRUE(renderer->PickGroundPoint({640, 480}, {320, 479}, point));
    // An empty image size picks nothing.
    EXPECT_FALSE(renderer->PickGroundPoint({0, 0}, {0, 0}, point));
}

TEST_F(CameraRendererTest, APTZFootprintNeedsThePositionAndANonPTZDisplayHasNoCircle) {
    struct TCase {
        const char* name;
        bool hasPosition, online, displayAsNonPTZ;
        bool shown;
    };
    // The cases come down to one rule: the footprint is shown when the position is known and the
    // camera is either online or displayed as non-PTZ. The position is needed in both branches, as
    // the first and last cases show.
    const TCase cases[] = {{"no position", false, true, false, false},
                           {"offline", true, false, false, false},
                           {"online", true, true, false, true},
                           {"offline as non-PTZ", true, false, true, true},
                           {"as non-PTZ without position", false, false, true, false}};
    for (const TCase& c : cases) {
        // Each case gets a new site and a new node, so no position, online state or setting
        // carries over from the case before.
        site = CreateMapNodeSite(nullptr, {0, 0, 0}, GUID_NULL, "Plant");
        TQZMapNodePTZCameraPtr ptz = MakePTZNode(25);
        ptz->SetHasPTZPosition(c.hasPosition);
        TQZMapCameraSettings settings;
        settings.DisplayAsNonPTZ = c.displayAsNonPTZ;
        ptz->SetSettings(settings);
        // This report is what makes a case online. In the first case it comes without a known
        // position, and the footprint must stay away.
        if (c.online) ptz->UpdatePTZPosition(true, 0, 0, 60);
        auto renderer =
            std::dynamic_pointer_cast<TQZMapNodePTZCameraRenderer>(Build(ptz, {0, 10, 0}, 0, -60));
        ASSERT_NE(renderer, nullptr) << c.name;
        const TBatch batch = Batch(*renderer);
        EXPECT_EQ(batch.triangleCount, c.shown ? 2 : 0) << c.name;
        // No picture on the site, or displayed as non-PTZ: no distance circle, and drawing it does nothing.
        double radius = -1;
        EXPECT_FALSE(renderer->GetViewDistanceCircle(radius)) << c.name;
        // The radius went in as -1, so reading 0 proves that the call writes it even when it
        // returns false.
        EXPECT_EQ(radius, 0) << c.name;
        // A null device can be passed because there is no circle to draw, and having nothing to
        // draw counts as success.
        EXPECT_EQ(renderer->RenderViewDistanceCircle(nullptr), D3D_OK) << c.name;
        siteRenderer->SetParentRenderer(nullptr);
        siteRenderer.reset();
    }
}

namespace {

// A timer the test fires by hand.
class ManualTimer : public IQZCallTimer {
  public:
    void Start(int32_t intervalMs, std::function<void()> call) override {
        Interval = intervalMs;
        Call = std::move(call);
        Running = true;
    }
    // Keeps the stored call and only clears Running, so a Fire after Stop does nothing, just as a
    // cancelled timer would.
    void Stop() override { Running = false; }
    bool IsRunning() const override { return Running; }
    // Runs the call when running (single shot: the call stops it).
    void Fire() {
        // Running is left alone here: the call itself must stop the timer, and a test can check
        // that it did. Otherwise a second Fire would run the call again.
        if (Running && Call) Call();
    }
    int32_t Interval = 0;
    bool Running = false;
    std::function<void()> Call;
};

} // namespace

// GetSubscribeCount is a count of holds on the stream. The preview, the projection and the
// calibration view each add at most one, so the test walks the count up and down and checks after
// each step who still holds.
TEST_F(CameraRendererTest, TheVideoIsHeldByThePreviewTheProjectionAndTheCalibrationView) {
    TQZMapNodeCameraPtr camera = Camera();
    TQZMapNodeCameraRendererPtr renderer = Build(camera, {0, 10, 0}, 0, -60);
    ASSERT_NE(renderer, nullptr);
    auto timerOwned = std::make_unique<ManualTimer>();
    // The renderer takes ownership of the timer; this pointer is only borrowed and must not be
    // used once the renderer is destroyed.
    ManualTimer* timer = timerOwned.get();
    renderer->SetPreviewTimer(std::move(timerOwned));
    EXPECT_EQ(renderer->GetSubscriberName(), "map0");
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);

    // Selected and deselected within 250 ms: never subscribed.
    renderer->SetHot(true);
    EXPECT_TRUE(timer->Running);
    EXPECT_EQ(timer->Interval, kMapPreviewDelayMs);
    renderer->SetHot(false);
    EXPECT_FALSE(timer->Running);
    // Fires the stopped timer on purpose: a late tick must not subscribe after the camera was
    // deselected.
    timer->Fire();
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);
    EXPECT_TRUE(renderer->IsPreviewHidden());

    // The projection turned on twice and off once leaves nothing.
    TQZMapCameraSettings on;
    on.ProjectImage = true;
    camera->SetSettings(on);
    // The same settings a second time must not take a second hold, or the single switch-off below
    // would leave the count at 1.
    camera->SetSettings(on);
    EXPECT_EQ(renderer->GetSubscribeCount(), 1);
    camera->SetSettings(TQZMapCameraSettings{});
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);
    // An override texture wants no video.
    TQZMapCameraSettings overridden = on;
    // ProjectImage is still on in this copy, so the case shows that the override takes precedence
    // over the live projection.
    overridden.OverrideOn = true;
    camera->SetSettings(overridden);
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);

    // The preview after 250 ms and the projection share the stream; it stays until the preview fades out.
    renderer->SetHot(true);
    timer->Fire();
    EXPECT_TRUE(renderer->IsPreviewSubscribed());
    EXPECT_FALSE(timer->Running);
    // Only the preview holds the stream here, since the override is still set. Plain projection
    // settings then bring the count to 2, and switching them off brings it back to 1 without
    // touching the preview.
    EXPECT_EQ(renderer->GetSubscribeCount(), 1);
    camera->SetSettings(on);
    EXPECT_EQ(renderer->GetSubscribeCount(), 2);
    camera->SetSettings(TQZMapCameraSettings{});
    EXPECT_EQ(renderer->GetSubscribeCount(), 1);
    renderer->SetHot(false);
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);
    EXPECT_FALSE(renderer->IsPreviewSubscribed());

    // A deactivated view lets go of the projection's hold; activated again, the settings take it back.
    camera->SetSettings(on);
    EXPECT_EQ(renderer->GetSubscribeCount(), 1);
    // The settings stay the same through both calls, so the count going 1, 0, 1 comes from the
    // flags alone.
    renderer->SetFlag(0, false);
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);
    renderer->SetFlag(1, false);
    EXPECT_EQ(renderer->GetSubscribeCount(), 1);
    camera->SetSettings(TQZMapCameraSettings{});
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);

    // The calibration view holds it too.
    renderer->BeginCalibrationView();
    // Beginning the view does two things that must be undone together: it sets the node's
    // calibration flag and takes a hold on the video.
    EXPECT_TRUE(camera->GetCalibrationView());
    EXPECT_EQ(renderer->GetSubscribeCount(), 1);
    renderer->EndCalibrationView();
    EXPECT_FALSE(camera->GetCalibrationView());
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);

    // Taken off its parent, the renderer lets go of the projection's hold and of the node.
    camera->SetSettings(on);
    EXPECT_EQ(renderer->GetSubscribeCount(), 1);
    renderer->SetParentRenderer(nullptr);
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);
    // The node still accepts the settings, but the detached renderer no longer hears of them and
    // so takes no hold.
    camera->SetSettings(on);
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);

    // Destroyed while holding: released by force.
    renderer->SetHot(true);
    timer->Fire();
    renderer->BeginCalibrationView();
    EXPECT_EQ(renderer->GetSubscribeCount(), 2);
    renderer.reset();
    siteRenderer.reset();
    // The node outlives both renderers; changing it now must not reach either of them.
    camera->SetSettings(TQZMapCameraSettings{});
}

namespace {

constexpr int kWidth = 128, kHeight = 128;

class CameraRendererDrawTest : public CameraRendererTest {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        CameraRendererTest::SetUp();
        ASSERT_TRUE(dx.Open("camerarenderer", kWidth, kHeight));
        gl = dx->GetDevice();
        // Lighting is off so the vertex colours arrive unchanged, depth is off so later primitives
        // lie over earlier ones, and culling is off so the result doesn't depend on the
        // footprint's winding.
        gl->SetRenderState(D3DRS_LIGHTING, 0);
        gl->SetRenderState(D3DRS_ZENABLE, 0);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        // Gives source x alpha + target x (1 - alpha). On the black clear colour the result is
        // simply the vertex colour times its alpha, which the colour check relies on.
        gl->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        gl->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        // The format must match TQZMapVertex, whose size is passed as the stride when drawing.
        gl->SetFVF(D3DFVF_MAPVERTEX);
        // Straight down on the ±100 square: world (x, z) at pixel (64 + 0.64 x, 64 - 0.64 z).
        D3DXMATRIX view, proj, world;
        // Up is +z because the view runs straight down the y axis: an up vector along y would be
        // parallel to it and leave the matrix undefined. North on the map is therefore the top of
        // the picture.
        D3DXMatrixLookAtLH(&view, {0, 50, 0}, {0, 0, 0}, {0, 0, 1});
        D3DXMatrixOrthoLH(&proj, 200, 200, 1, 100);
        D3DXMatrixIdentity(&world);
        gl->SetTransform(D3DTS_VIEW, view);
        gl->SetTransform(D3DTS_PROJECTION, proj);
        gl->SetTransform(D3DTS_WORLD, world);
        gl->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    }
    void TearDown() override {
        // The renderers go first, while the device is still there; dropping the device also ends
        // the borrowed gl pointer.
        CameraRendererTest::TearDown();
        dx.reset();
    }
    // 128 pixels cover 200 units, so one unit is 0.64 pixels, and z is subtracted because picture
    // rows count downwards. World (-95, 95) gives 64 - 60.8 = 3.2 on both axes, so pixel (3, 3) at
    // the top left.
    static QPoint Pixel(float x, float z) { return {int(64 + 0.64f * x), int(64 - 0.64f * z)}; }

    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
};

} // namespace

TEST_F(CameraRendererDrawTest, TheRenderersFootprintIsDrawnInItsColour) {
    TQZMapNodeCameraPtr camera = Camera();
    TQZMapCameraSettings settings;
    settings.FrustumColor = 0x00FF00;
    camera->SetSettings(settings);
    // Yaw 0 looks along -z, so 225 degrees turns the view towards +x and +z. From height 30 at 60
    // degrees down, the middle ray meets the ground about 17 units ahead, well inside the drawn
    // square.
    TQZMapNodeCameraRendererPtr renderer = Build(camera, {-20, 30, -20}, 225, -60);
    ASSERT_NE(renderer, nullptr);
    const TBatch batch = Batch(*renderer);
    ASSERT_EQ(batch.triangleCount, 2);
    // The fill is drawn before the outline; with depth off, this order keeps the lines on top.
    ASSERT_EQ(gl->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(batch.triangleCount), batch.triangles.data(),
                                  sizeof(TQZMapVertex)),
              D3D_OK);
    ASSERT_EQ(gl->DrawPrimitiveUP(D3DPT_LINELIST, uint32_t(batch.lineCount), batch.lines.data(),
                                  sizeof(TQZMapVertex)),
              D3D_OK);
    const QImage image = gl->ReadSurface(dx->BackBuffer);
    const std::string png = SaveTestPicture(image, "camera_renderer_footprint");
    D3DXVECTOR3 centre(0, 0, 0);
    // The outline is 4 segments with 2 vertices each. Taking every second vertex gives each
    // segment's start, that is each corner once, and a quarter of each adds up to their average, a
    // point inside the footprint away from its lines.
    for (size_t i = 0; i < 8; i += 2) {
        centre.x += batch.lines[i].x / 4;
        centre.z += batch.lines[i].z / 4;
    }
    // North-east of the camera, green at a quarter strength; the far corner of the map stays black.
    EXPECT_GT(centre.x, -20);
    EXPECT_GT(centre.z, -20);
    const QPoint p = Pixel(centre.x, centre.z);
    // A quarter of full green is 255 / 4, about 64 or 0x40; the tolerance of 2 allows for rounding
    // in the blend.
    EXPECT_TRUE(PixelIs(image, p.x(), p.y(), 0x004000, 2)) << png;
    EXPECT_TRUE(PixelIs(image, Pixel(-95, 95).x(), Pixel(-95, 95).y(), 0x000000)) << png;
}

namespace {

// A tracked figure that keeps the position callback it was given.
class CallbackFigure : public IQZMapFigure {
  public:
    int32_t GetObjectID() const override { return 7; }
    bool HasPosition() const override { return true; }
    bool IsTracked() const override { return true; }
    bool IsTargeted() const override { return false; }
    D3DXVECTOR3 GetPosition() const override { return {0, 0, 0}; }
    D3DXMATRIX GetTransform() const override {
        D3DXMATRIX m;
        D3DXMatrixIdentity(&m);
        return m;
    }
    int64_t GetLastUpdate() const override { return 0; }
    uint8_t GetKind() const override { return 1; }
    D3DXMATRIX CombineTransform(const D3DXMATRIX& m) const override { return m; }
    void ClearTargeted() override {}
    void Target(const D3DXVECTOR3&, bool) override {}
    void NotifyRemoved() override {}
    // Keeps the callback where the test can reach it, so the test plays the part of the moving
    // figure and decides when a report comes.
    void SetPositionCallback(TQZMapFigurePositionCallback callback) override {
        Position = std::move(callback);
    }
    void SetRemovedCallback(TQZMapFigureRemovedCallback) override {}
    TQZMapFigurePositionCallback Position;
};

// Remembers that it was started but drops the call, so nothing timed by it can happen during a
// test.
class IdleTimer : public IQZCallTimer {
  public:
    void Start(int32_t, std::function<void()>) override { Running = true; }
    void Stop() override { Running = false; }
    bool IsRunning() const override { return Running; }
    bool Running = false;
};

} // namespace

TEST_F(CameraRendererTest, AFigureFarInsideTheViewOnlyZoomsThePTZCamera) {
    TQZMapNodePTZCameraPtr ptz = MakePTZNode(25);
    ptz->SetHasPTZPosition(true);
    ptz->UpdatePTZPosition(true, 0, 0, 60);
    auto renderer = std::dynamic_pointer_cast<TQZMapNodePTZCameraRenderer>(Build(ptz, {0, 10, 0}, 0, -45));
    ASSERT_NE(renderer, nullptr);
    // No footprint yet: every report turns the camera.
    EXPECT_FALSE(renderer->FollowsByZoomOnly({0, 0, -10}, 0.01));
    ASSERT_EQ(Batch(*renderer).triangleCount, 2);
    const TQZMapVertex* outline = renderer->GetFootprint().GetOutline();
    // The middle of the first outline segment, the one the distance is measured from, so this
    // point is at distance 0 and even a tiny figure must turn the camera.
    const D3DXVECTOR3 onEdge((outline[0].x + outline[1].x) / 2, 0, (outline[0].z + outline[1].z) / 2);
    D3DXVECTOR3 centre(0, 0, 0);
    for (int i = 0; i < 8; i += 2) {
        centre.x += outline[i].x / 4;
        centre.z += outline[i].z / 4;
    }
    const double inside = std::hypot(centre.x - onEdge.x, centre.z - onEdge.z);
    // Guards the cases below: with a footprint shrunk to almost nothing, the sizes derived from
    // this distance would prove nothing.
    ASSERT_GT(inside, 1.0);
    struct TCase {
        const char* name;
        D3DXVECTOR3 point;
        double size;
        int32_t sensitivity;
        bool zoomOnly;
    };
    // Zoom only while RotationSensitivity x size stays below the distance from the first outline segment.
    const TCase cases[] = {{"on the edge", onEdge, 0.01, 6, false},
                           {"inside, small", centre, inside / 12, 6, true},
                           {"inside, large", centre, inside / 3, 6, false},
                           {"inside, no sensitivity", centre, 100, 0, true}};
    for (const TCase& c : cases) {
        TQZMapCameraSettings settings = ptz->GetSettings();
        settings.RotationSensitivity = c.sensitivity;
        ptz->SetSettings(settings);
        // Runs a frame after the settings change, so the question is put to a footprint that is up
        // to date.
        Batch(*renderer);
        EXPECT_EQ(renderer->FollowsByZoomOnly(c.point, c.size), c.zoomOnly) << c.name;
    }

    // Following a figure gives it the renderer's report; a report after the renderer went does nothing.
    ptz->SetReturnTimer(std::make_unique<IdleTimer>());
    auto figure = std::make_shared<CallbackFigure>();
    EXPECT_FALSE(renderer->IsFollowing());
    renderer->FollowFigure(figure, centre, 1);
    EXPECT_TRUE(renderer->IsFollowing());
    ASSERT_TRUE(figure->Position);
    // A copy is taken because the test needs the report after following has ended and after the
    // renderer is gone, whatever the figure then holds.
    const TQZMapFigurePositionCallback report = figure->Position;
    report(centre, 1);
    renderer->FollowFigure(nullptr, centre, 0);
    EXPECT_FALSE(renderer->IsFollowing());
    std::weak_ptr<TQZMapNodePTZCameraRenderer> weak = renderer;
    renderer.reset();
    siteRenderer->SetParentRenderer(nullptr);
    siteRenderer.reset();
    // Asserted before the last report: the copied callback must not keep the renderer alive, and
    // only with the renderer gone does the call test what it is meant to.
    ASSERT_TRUE(weak.expired());
    report(centre, 1);
    EXPECT_FALSE(ptz->IsFollowing());
}

namespace {

// A view that records the models queued and the boxes picked, with their world matrices.
class ModelHost : public TNullRendererHost {
  public:
    ModelHost() {
        Eye = {0, 50, 0};
        Cursor = {0, 0};
    }
    // Reports a hit for any box and leaves the point unwritten, so callers may check the result
    // and the matrix but not the hit position.
    bool PickModel(const TGUID&, QPoint, D3DXVECTOR3&, const D3DXMATRIX& world) override {
        Picked.push_back(world);
        return true;
    }
    void AddMesh(const TGUID&, const D3DXMATRIX& world, float, bool) override { Queued.push_back(world); }
    // Goes into the same list as AddMesh, so the tests don't depend on whether a model is queued
    // with a caption.
    void AddMeshWithCaption(const TGUID&, const D3DXMATRIX& world, float, const TQZMapCaptionData&,
                            bool) override {
        Queued.push_back(world);
    }
    std::vector<D3DXMATRIX> Queued, Picked;
};

// Compares all 16 elements with an absolute tolerance, so both position and turn have to agree.
bool SameMatrix(const D3DXMATRIX& a, const D3DXMATRIX& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::abs(a.m[r][c] - b.m[r][c]) > 1e-5f) return false;
    return true;
}

} // namespace

TEST_F(CameraRendererTest, TheModelIsQueuedUnlessLookedThroughAndAPTZModelDoesNotTurn) {
    // Nodes with a model (a node without one stands as its icon, which never turns).
    const TGUID model{0x0DE1, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 9}};
    auto host = std::make_shared<ModelHost>();
    TQZMapNodeCameraPtr fixed = Camera();
    fixed->SetMeshID(model);
    TQZMapNodeCameraRendererPtr renderer = Build(fixed, {5, 10, 5}, 90, -30, host);
    ASSERT_NE(renderer, nullptr);
    renderer->RenderModel(nullptr);
    ASSERT_EQ(host->Queued.size(), 1u);
    EXPECT_TRUE(SameMatrix(host->Queued[0], renderer->GetWorldMatrix()));
    fixed->SetCalibrationView(true);
    renderer->RenderModel(nullptr);
    // The count stays at 1 from the first call: looking through the camera queues nothing, as its
    // own model would stand in the view.
    EXPECT_EQ(host->Queued.size(), 1u);
    fixed->SetCalibrationView(false);
    siteRenderer->SetParentRenderer(nullptr);
    siteRenderer.reset();
    renderer.reset();

    struct TCase {
        const char* name;
        bool displayAsNonPTZ, calibrationView;
        size_t queued;
        bool turned;
    };
    const TCase cases[] = {{"PTZ", false, false, 1, false},
                           {"PTZ looked through", false, true, 0, false},
                           {"displayed as non-PTZ", true, false, 1, true}};
    for (const TCase& c : cases) {
        // The host is shared by all the cases and only appends, so its records are cleared or the
        // counts would add up.
        host->Queued.clear();
        host->Picked.clear();
        site = CreateMapNodeSite(nullptr, {0, 0, 0}, GUID_NULL, "Plant");
        TQZMapNodePTZCameraPtr ptz = MakePTZNode(0);
        ptz->SetMeshID(model);
        TQZMapCameraSettings settings;
        settings.DisplayAsNonPTZ = c.displayAsNonPTZ;
        ptz->SetSettings(settings);
        auto ptzRenderer =
            std::dynamic_pointer_cast<TQZMapNodePTZCameraRenderer>(Build(ptz, {5, 10, 5}, 90, -30, host));
        ASSERT_NE(ptzRenderer, nullptr) << c.name;
        ptz->SetCalibrationView(c.calibrationView);
        // Checks that the pose really turns the model. With equal matrices, the checks for turned
        // and unturned below would both pass and tell nothing.
        ASSERT_FALSE(SameMatrix(ptzRenderer->GetWorldMatrix(), ptzRenderer->GetWorldMatrixNoRotation()))
            << c.name;
        ptzRenderer->RenderModel(nullptr);
        // An assertion and not an expectation, since the next step reads the first element.
        ASSERT_EQ(host->Queued.size(), c.queued) << c.name;
        if (c.queued) {
            EXPECT_TRUE(SameMatrix(host->Queued[0], c.turned ? ptzRenderer->GetWorldMatrix()
                                                             : ptzRenderer->GetWorldMatrixNoRotation()))
                << c.name;
        }
        // The pick box never turns with the camera.
        D3DXVECTOR3 hit;
        // Holds in every case, also while looking through the camera, when no model is queued:
        // picking doesn't depend on drawing.
        EXPECT_TRUE(ptzRenderer->HitTest({10, 10}, hit)) << c.name;
        ASSERT_EQ(host->Picked.size(), 1u) << c.name;
        EXPECT_TRUE(SameMatrix(host->Picked[0], ptzRenderer->GetWorldMatrixNoRotation())) << c.name;
        ptz->SetCalibrationView(false);
        siteRenderer->SetParentRenderer(nullptr);
        siteRenderer.reset();
    }
}

TEST_F(CameraRendererTest, PropertiesAndPTZCalibrationOpenTheDialogsOfTheShownMap) {
    auto host = std::make_shared<ModelHost>();
    TQZMapNodeCameraRendererPtr renderer = Build(Camera(), {0, 10, 0}, 0, -60, host);
    ASSERT_NE(renderer, nullptr);
    // The view's map has no dialogs yet: nothing opens.
    const auto map = std::make_shared<TNullMap>(GUID_NULL);
    host->Map = map;
    // Passes by returning: the map is there but has no dialogs to call.
    renderer->ShowProperties();
    // Keeps the arguments in the order view, map, renderer, so the checks below can compare each
    // by identity. The handlers capture this list and the next by reference, so they must not run
    // after the test body ends.
    std::vector<std::tuple<IQZMapNodeRendererHostPtr, IQZMapPtr, IQZMapNodeRendererPtr>> calls;
    std::vector<std::shared_ptr<TQZMapNodePTZCameraRenderer>> wizards;
    auto dialogs = std::make_shared<TQZMapDialogs>();
    dialogs->ModifyCamera = [&](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& shown,
                                const IQZMapNodeRendererPtr& which) {
        calls.emplace_back(view, shown, which);
        return true;
    };
    dialogs->CalibratePTZCamera = [&](const std::shared_ptr<TQZMapNodePTZCameraRenderer>& which) {
        wizards.push_back(which);
    };
    map->Dialogs = dialogs;
    renderer->ShowProperties();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::get<0>(calls[0]), host);
    EXPECT_EQ(std::get<1>(calls[0]), map);
    EXPECT_EQ(std::get<2>(calls[0]), renderer);

    // A PTZ camera's "calib" opens the PTZ calibration wizard with its renderer.
    siteRenderer->SetParentRenderer(nullptr);
    siteRenderer.reset();
    site = CreateMapNodeSite(nullptr, {0, 0, 0}, GUID_NULL, "Plant");
    auto ptzRenderer = std::dynamic_pointer_cast<TQZMapNodePTZCameraRenderer>(
        Build(MakePTZNode(0), {0, 10, 0}, 0, -60, host));
    ASSERT_NE(ptzRenderer, nullptr);
    // Without a map in the view nothing opens.
    host->Map = nullptr;
    ptzRenderer->Calibrate();
    // The dialogs are installed by now, so an empty list shows that they are reached only through
    // the view's current map.
    EXPECT_TRUE(wizards.empty());
    host->Map = map;
    ptzRenderer->Calibrate();
    ASSERT_EQ(wizards.size(), 1u);
    EXPECT_EQ(wizards[0], ptzRenderer);
    // The renderer tree lives until TearDown and may keep the host alive. Taking the map away here
    // cuts the way to the handlers, which refer to lists that end with this function.
    host->Map = nullptr;
}

} // namespace QZMapNodeCameraRenderer_test
