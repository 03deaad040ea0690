// The map view's navigation and input under Xvfb: clicks against pans by the 3-pixel rule, stepping into
// nodes, camera-node presses, orbit limits, wheel and drag zoom in 3D, 2D and the camera-calibration view,
// the camera bounds, the 2D/3D switch, the near and far planes, node actions ending with the node sent
// through the map, position selection, rays along the ground, the calibration keys, the key table and the
// hovered node after a menu faded out. The cursor and the hovered node's pick are injected; the client map
// manager is a recording double.
#include "maps/view/QZMapRenderer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <cmath>
#include <numbers>

#include "maps/model/QZMapNodeRoot.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "maps/view/FastMenu.h"
#include "maps/view/QZMapKeys.h"
#include "platform/gl/QZGLDevice.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestMapManager.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"
#include "video/QZFastZoom.h"
#include "tests/support/QZTestWait.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/maps/MapRendererFixture.h"

namespace QZMapRendererInput_test {
using namespace qzgl;

namespace {

using namespace MapRendererFixture;

::testing::AssertionResult Near(const D3DXVECTOR3& got, const D3DXVECTOR3& want, float eps = 1e-3f) {
    if (std::fabs(got.x - want.x) < eps && std::fabs(got.y - want.y) < eps && std::fabs(got.z - want.z) < eps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") want ("
                                         << want.x << ", " << want.y << ", " << want.z << ")";
}

// Eye at the given pitch (degrees) and distance from the origin, looking at it along +z.
D3DXVECTOR3 EyeAtPitch(double degrees, double distance) {
    const double r = degrees * kPi / 180;
    return {0, float(distance * std::sin(r)), float(-distance * std::cos(r))};
}

double PitchOf(const D3DXVECTOR3& eye, const D3DXVECTOR3& at) {
    const D3DXVECTOR3 d = at - eye;
    return std::atan2(-double(d.y), std::hypot(double(d.x), double(d.z))) * 180 / kPi;
}

class MapRendererInputTest : public MapRendererTest {};

TEST_F(MapRendererInputTest, ReleasesWithinTwoPixelsClickThreePixelsDoNothingAndFourPan) {
    ShowMap();
    const IQZMapNodeRendererPtr root = View->GetCurrentNodeRenderer();
    const IQZMapNodeRendererPtr site = RendererOf(kSiteID), detector = RendererOf(kDetectorNode);
    ASSERT_NE(site, nullptr);
    ASSERT_NE(detector, nullptr);
    struct TRow {
        const char* Name;
        int Offset;     // release (and move) this far from the press, in x and in y
        bool MoveFirst; // a mouse move to the release point before the release
        bool OverSite;  // the site is hovered, else the detector
        bool SiteBecomesCurrent, Pans;
    };
    const TRow rows[] = {
        {"same spot", 0, false, true, true, false},
        {"2 px is a click", 2, false, true, true, false},
        {"3 px is no click", 3, false, true, false, false},
        {"3 px moved: no pan either", 3, true, true, false, false},
        {"4 px moved pans, no click", 4, true, true, false, true},
        {"a detector is not stepped into", 0, false, false, false, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        View->SetCurrentNodeRenderer(root);
        View->SetCamera({0, 60, -60}, {0, 0, 0});
        Hover = row.OverSite ? site : detector;
        View->UpdateHover(true);
        const QPoint press{150, 110}, release = press + QPoint(row.Offset, row.Offset);
        Press(0, press);
        const D3DXVECTOR3 eye = View->GetCamera().GetEye();
        if (row.MoveFirst) MoveTo(release);
        Release(0, release);
        EXPECT_EQ(View->GetCurrentNodeRenderer() == site, row.SiteBecomesCurrent);
        if (!row.OverSite) {
            EXPECT_EQ(View->GetCurrentNodeRenderer(), root);
        }
        // Stepping in shows the node's own camera position, so the eye is compared only otherwise.
        if (!row.SiteBecomesCurrent) {
            EXPECT_EQ(!Near(View->GetCamera().GetEye(), eye), row.Pans);
        }
        EXPECT_FALSE(View->GetMouseDown(0).Down);
    }
}

TEST_F(MapRendererInputTest, ACameraNodePressNeverEndsInAClick) {
    ShowMap();
    const IQZMapNodeRendererPtr site = RendererOf(kSiteID);
    View->SetCurrentNodeRenderer(site);
    const IQZMapNodeRendererPtr camera = RendererOf(kCameraNode);
    ASSERT_NE(camera, nullptr);
    // An earlier ground press leaves its click origin where the camera press will be.
    Hover = nullptr;
    Press(0, {100, 100});
    Release(2, {100, 100}); // another button's release leaves the left one down
    EXPECT_TRUE(View->GetMouseDown(0).Down);
    Release(0, {100, 100});
    EXPECT_EQ(View->GetClickOrigin(), QPoint(100, 100));
    Hover = camera;
    View->UpdateHover(true);
    Press(0, {100, 100});
    EXPECT_EQ(View->GetMouseDown(0).Renderer, camera);
    Release(0, {100, 100});
    EXPECT_EQ(View->GetCurrentNodeRenderer(), site);
    EXPECT_EQ(View->GetMouseDown(0).Renderer, nullptr);
}

// A busy program finishes a node menu's fade-out after the pointer arrived on another node: the click that
// follows acts on the node under the pointer, not on the nothing the menu was left over.
TEST_F(MapRendererInputTest, AClickAfterANodesMenuFadedOutActsOnTheNodeUnderThePointer) {
    ShowMap();
    const IQZMapNodeRendererPtr root = View->GetCurrentNodeRenderer();
    const IQZMapNodeRendererPtr site = RendererOf(kSiteID), radar = RendererOf(kDetectorNode);
    ASSERT_NE(site, nullptr);
    auto* radarRenderer = dynamic_cast<TQZMapNodeRenderer*>(radar.get());
    ASSERT_NE(radarRenderer, nullptr);
    TFastMenu* menu = radarRenderer->GetMenu();
    ASSERT_NE(menu, nullptr);
    // The right button over the radar opens its menu.
    MoveTo({160, 120});
    Hover = radar;
    View->UpdateHover(true);
    Press(1, {160, 120});
    Release(1, {160, 120});
    ASSERT_TRUE(menu->IsOpen());
    // The pointer leaves the menu (it starts closing over nothing) and reaches the site while it fades.
    Hover = nullptr;
    MoveTo({8, 8});
    Hover = site;
    MoveTo({200, 60});
    EXPECT_EQ(View->GetHoverRenderer(), nullptr) << "a fading menu keeps the hovered node";
    for (int frame = 0; frame < 100 && menu->IsOpen(); ++frame)
        View->RenderFrame();
    ASSERT_FALSE(menu->IsOpen()) << "the closing never finished";
    EXPECT_EQ(View->GetHoverRenderer(), site);
    Press(0, {200, 60});
    Release(0, {200, 60});
    EXPECT_EQ(View->GetCurrentNodeRenderer(), site);
    EXPECT_NE(root, site);
}

TEST_F(MapRendererInputTest, OrbitKeepsThePitchBetweenFiveAnd87DegreesAndTheEyeAboveOne) {
    // A right drag of 25 px upwards lowers the pitch by 0.25 rad (14.32 degrees).
    const double step = 25.0 / 100 * 180 / kPi;
    struct TRow {
        const char* Name;
        double StartPitch, Distance;
        int Dy; // mouse y change
        bool Kept;
    };
    const TRow rows[] = {
        {"to 5.1 degrees", 5.1 + step, 100, -25, true},
        {"to 4.9 degrees snaps back", 4.9 + step, 100, -25, false},
        {"to 86.9 degrees", 86.9 - step, 100, 25, true},
        {"to 87.1 degrees snaps back", 87.1 - step, 100, 25, false},
        {"eye below height 1", 5.5 + step, 10, -25, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        View->SetCamera(EyeAtPitch(row.StartPitch, row.Distance), {0, 0, 0});
        const D3DXVECTOR3 eye = View->GetCamera().GetEye();
        Press(1, {100, 100});
        MoveTo({100, 100 + row.Dy});
        Release(1, {100, 100 + row.Dy});
        if (row.Kept) {
            EXPECT_NEAR(PitchOf(View->GetCamera().GetEye(), View->GetLookAt()),
                        row.StartPitch - (row.Dy < 0 ? step : -step), 1e-3);
            EXPECT_NEAR(D3DXVec3Length(View->GetCamera().GetEye()), row.Distance, 1e-3);
        } else {
            EXPECT_TRUE(Near(View->GetCamera().GetEye(), eye));
        }
    }
    // A horizontal drag turns about the look-at point at the same pitch; 2D does not orbit.
    View->SetCamera(EyeAtPitch(45, 100), {0, 0, 0});
    View->RotateCamera(float(kPi / 2), 0);
    EXPECT_NEAR(PitchOf(View->GetCamera().GetEye(), View->GetLookAt()), 45, 1e-3);
    EXPECT_NEAR(std::fabs(View->GetCamera().GetEye().x), 100 * std::cos(kPi / 4), 1e-3);
    View->RotateCamera(0, float(50 * kPi / 180)); // to 95 or -5 degrees: refused
    EXPECT_NEAR(PitchOf(View->GetCamera().GetEye(), View->GetLookAt()), 45, 1e-3);
    View->ChangeView();
    const D3DXVECTOR3 eye2D = View->GetCamera().GetEye();
    Press(1, {100, 100});
    MoveTo({160, 150});
    Release(1, {160, 150});
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), eye2D));
}

// In the program the view's panel is a native child window: a wheel turned over it reaches the panel, not
// the main window's hook. The panel's own wheel zooms the view and goes no further to the pane below.
TEST_F(MapRendererInputTest, AWheelOverThePanelZoomsTheViewAndStopsThere) {
    struct TPane : QWidget {
        void wheelEvent(QWheelEvent* event) override {
            ++Wheels;
            event->accept();
        }
        int Wheels = 0;
    } pane;
    pane.resize(kWidth, kHeight);
    TQZMapRendererPtr view =
        CreateMapRenderer(&pane, dx.get(), TQZFloatRect::Create(0, 0, kWidth, kHeight), nullptr);
    ASSERT_NE(view->GetPanel(), nullptr);
    view->SetCamera({0, 50, -50}, {0, 0, 0});
    const QPointF at(160, 120);
    QWheelEvent wheel(at, view->GetPanel()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->GetPanel(), &wheel);
    EXPECT_TRUE(Near(view->GetCamera().GetEye(), {0, 48, -48}));
    EXPECT_EQ(pane.Wheels, 0);
    ReleaseMapRenderer(view);
}

// "Close Map" in the view's menu row makes the pane release the view, as the program's pane does. The click
// asking it is still being delivered to the view's panel and its filter: the view goes after it, not under
// it.
TEST_F(MapRendererInputTest, CloseMapReleasesTheViewAfterTheClickThatAskedIt) {
    QWidget pane;
    pane.resize(kWidth, kHeight);
    int closes = 0;
    TQZMapRendererPtr view;
    view = CreateMapRenderer(&pane, dx.get(), TQZFloatRect::Create(0, 0, kWidth, kHeight), [&] {
        ++closes;
        ReleaseMapRenderer(view);
    });
    view->RenderFrame(); // lays out the menu row: back, view, images, captions, close
    const QPointF close(5 + 40 * 4 + 16, kHeight - 22);
    QMouseEvent press(QEvent::MouseButtonPress, close, view->GetPanel()->mapToGlobal(close), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->GetPanel(), &press);
    EXPECT_EQ(closes, 0);
    qztest::WaitServing([&] { return closes != 0; });
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(view, nullptr);
}

TEST_F(MapRendererInputTest, WheelZoomsIn3DIn2DAndByFieldOfView) {
    bool handled = false;
    // 3D: one notch forward moves 4 % towards the look-at point; two notches 8 %.
    View->SetCamera({0, 50, -50}, {0, 0, 0});
    View->HandleMouseWheel(120, {160, 120}, handled);
    EXPECT_FALSE(handled);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), {0, 48, -48}));
    View->HandleMouseWheel(-240, {160, 120}, handled);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), {0, 51.84f, -51.84f}));
    // Outside the view rectangle (edges excluded) nothing.
    View->HandleMouseWheel(120, {0, 120}, handled);
    View->HandleMouseWheel(120, {400, 120}, handled);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), {0, 51.84f, -51.84f}));
    // Never down to height 1.
    View->SetCamera({0, 1.02f, -1}, {0, 0, 0});
    View->HandleMouseWheel(120, {160, 120}, handled);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), {0, 1.02f, -1}));

    // 2D: a notch multiplies the zoom by 1.08; 13 notches back or a 150 px drag down stop at 0.01.
    View->SetCamera({0, 50, -50}, {0, 0, 0});
    View->ChangeView();
    const double zoom = View->GetZoom();
    View->HandleMouseWheel(120, {160, 120}, handled);
    EXPECT_NEAR(View->GetZoom(), zoom * 1.08, 1e-9);
    View->HandleMouseWheel(-13 * 120, {160, 120}, handled);
    EXPECT_DOUBLE_EQ(View->GetZoom(), 0.01);
    for (int i = 0; i < 200; ++i)
        View->HandleMouseWheel(120, {160, 120}, handled);
    EXPECT_DOUBLE_EQ(View->GetZoom(), 400);
    View->DoMouseZoom(0, {100, 50}, {100, 200});
    EXPECT_DOUBLE_EQ(View->GetZoom(), 0.01);
    EXPECT_NEAR(View->GetCamera().GetProjection().m[0][0], 2 / (kWidth / 0.01), 1e-7);

    // Camera-calibration view: one field-of-view step per wheel message, however many notches.
    View->ChangeView();
    View->SetCalibrationViewActive(true);
    const float fov = View->GetCamera().GetFOV();
    View->HandleMouseWheel(120, {160, 120}, handled);
    const float oneStep = fov - View->GetCamera().GetFOV();
    EXPECT_NEAR(oneStep, 1.0 / 300, 1e-6); // pi/4 is wider than pi/6
    View->HandleMouseWheel(5 * 120, {160, 120}, handled);
    EXPECT_NEAR(fov - View->GetCamera().GetFOV(), 2 * oneStep, 1e-6);
    for (int i = 0; i < 2000; ++i)
        View->HandleMouseWheel(120, {160, 120}, handled);
    EXPECT_NEAR(View->GetCamera().GetFOV(), kPi / 180, 1e-6);
    View->SetCalibrationViewActive(false);
}

TEST_F(MapRendererInputTest, TheCameraStaysInsideTheMapBounds) {
    struct TRow {
        const char* Name;
        int ImageWidth, ImageHeight;
        bool TwoD;
        D3DXVECTOR3 Eye, LookAt, WantEye, WantLookAt;
    };
    const TRow rows[] = {
        {"2D, no image: 500",
         0,
         0,
         true,
         {800, 100, -700},
         {800, 0, -699.999f},
         {500, 100, -500},
         {500, 0, -499.999f}},
        {"2D, 10,000 px image: 500",
         10000,
         4000,
         true,
         {-900, 100, 0},
         {-900, 0, 0.001f},
         {-500, 100, 0},
         {-500, 0, 0.001f}},
        {"2D, 2,000 px image: 100",
         1000,
         2000,
         true,
         {150, 100, 20},
         {150, 0, 20.001f},
         {100, 100, 20},
         {100, 0, 20.001f}},
        {"3D: x and z within 1000",
         0,
         0,
         false,
         {1500, 100, -1200},
         {1400, 0, -1200},
         {1000, 100, -1000},
         {0, 0, 50.01f}},
        {"3D: at most 2000 high", 0, 0, false, {0, 2500, 0}, {0, 0, 10}, {0, 2000, 0}, {0, 0, 50.01f}},
        {"3D: inside stays", 0, 0, false, {900, 1900, -900}, {0, 0, 0}, {900, 1900, -900}, {0, 0, 0}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        View->SetMapImageSize(row.ImageWidth, row.ImageHeight);
        if ((View->GetViewMode() == 0) != row.TwoD) View->ChangeView();
        View->SetCamera({0, 100, 0}, {0, 0, 50.01f});
        View->SetCamera(row.Eye, row.LookAt);
        EXPECT_TRUE(Near(View->GetCamera().GetEye(), row.WantEye));
        EXPECT_TRUE(Near(View->GetLookAt(), row.WantLookAt));
    }
    // At the edge, a pan that would leave the bounds leaves the camera where it is.
    View->SetMapImageSize(0, 0);
    if (View->GetViewMode() == 0) View->ChangeView();
    View->SetCamera({1000, 100, 0}, {1000, 0, 10});
    const D3DXVECTOR3 eye = View->GetCamera().GetEye(), at = View->GetLookAt();
    View->DoStrafe(-5); // right-hand side is -x here... either way one side is the edge
    View->DoStrafe(5);
    View->DoStrafe(5);
    EXPECT_LE(View->GetCamera().GetEye().x, 1000.0f);
    View->SetCamera(eye, at);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), eye));
}

// A high-resolution wheel's parts of a notch add up to the notch's step (a turn back starts afresh); in 2D
// the wheel zooms about the pointer, the zoom's step unchanged.
TEST_F(MapRendererInputTest, PartsOfANotchAddUpAndThe2DWheelZoomsAboutThePointer) {
    bool handled = false;
    View->SetCamera({0, 50, -50}, {0, 0, 0});
    View->HandleMouseWheel(60, {160, 120}, handled);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), {0, 50, -50}));
    View->HandleMouseWheel(60, {160, 120}, handled);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), {0, 48, -48}));
    View->HandleMouseWheel(90, {160, 120}, handled);
    View->HandleMouseWheel(-120, {160, 120}, handled);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), {0, 49.92f, -49.92f}));

    View->SetCamera({0, 50, -50}, {0, 0, 0});
    View->ChangeView();
    const double zoom = View->GetZoom();
    const QPoint pointer{260, 50};
    D3DXVECTOR3 before, after;
    ASSERT_TRUE(View->GroundPointAt(pointer, before));
    for (int delta : {120, 120, -360}) {
        View->HandleMouseWheel(delta, pointer, handled);
        ASSERT_TRUE(View->GroundPointAt(pointer, after));
        EXPECT_NEAR(after.x, before.x, 1e-3) << delta;
        EXPECT_NEAR(after.z, before.z, 1e-3) << delta;
    }
    // The steps are unchanged: a notch adds 8 % of the zoom, three back take 24 % off.
    EXPECT_NEAR(View->GetZoom(), zoom * 1.08 * 1.08 * 0.76, 1e-9);
    EXPECT_FALSE(Near(View->GetLookAt(), {0, 0, 0}));
}

TEST_F(MapRendererInputTest, ChangeViewKeepsTheLookAtAndTheSavedDirection) {
    View->SetCamera({0, 50, -50}, {0, 0, 0});
    const double distance = std::sqrt(5000.0);
    View->ChangeView();
    EXPECT_EQ(View->GetViewMode(), 0);
    EXPECT_NEAR(View->GetZoom(), kHeight / (2 * std::tan(kPi / 8) * distance), 1e-4);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), {0, 50, -0.001f}));
    EXPECT_TRUE(Near(View->GetLookAt(), {0, 0, 0}));
    EXPECT_EQ(View->GetCamera().GetProjectionKind() != 0, true);
    View->ChangeView();
    EXPECT_EQ(View->GetViewMode(), 1);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), {0, 50, -50}, 1e-2f));
    // A 2D zoom changes the 3D distance on the way back.
    View->ChangeView();
    bool handled = false;
    View->HandleMouseWheel(120, {160, 120}, handled);
    View->ChangeView();
    EXPECT_NEAR(D3DXVec3Length(View->GetCamera().GetEye()), distance / 1.08, 1e-2);
    EXPECT_NEAR(PitchOf(View->GetCamera().GetEye(), View->GetLookAt()), 45, 1e-3);

    // The calibration view's planes follow the eye height; outside it they are 1 and 3000.
    struct TPlanes {
        float Height, Near, Far;
    };
    for (const TPlanes& row :
         {TPlanes{0.5f, 0.001f, 50}, TPlanes{1.5f, 0.01f, 100}, TPlanes{5, 0.1f, 3000}}) {
        View->SetCamera({0, row.Height, -5}, {0, row.Height, 0});
        View->SetCalibrationViewActive(true);
        EXPECT_FLOAT_EQ(View->GetCamera().GetNearPlane(), row.Near);
        EXPECT_FLOAT_EQ(View->GetCamera().GetFarPlane(), row.Far);
        View->SetCalibrationViewActive(false);
        EXPECT_FLOAT_EQ(View->GetCamera().GetNearPlane(), 1);
        EXPECT_FLOAT_EQ(View->GetCamera().GetFarPlane(), 3000);
    }
}

TEST_F(MapRendererInputTest, ARayAlongTheGroundGivesNoPanAndNoDragZoom) {
    View->SetCamera({0, 5, 0}, {0, 5, 10});
    const D3DXVECTOR3 eye = View->GetCamera().GetEye();
    D3DXVECTOR3 offset;
    EXPECT_FALSE(View->GetMouseOffset3D({100, kHeight / 2}, {200, kHeight / 2}, offset));
    View->DoMouseTranslate({100, kHeight / 2}, {200, kHeight / 2});
    View->DoMouseZoom(0, {100, kHeight / 2}, {200, kHeight / 2});
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), eye));
    // Looking down, a left drag moves the ground with the cursor, by at most 10 units a step.
    View->SetCamera({0, 50, -50}, {0, 0, 0});
    ASSERT_TRUE(View->GetMouseOffset3D({160, 120}, {165, 120}, offset));
    EXPECT_GT(D3DXVec3Length(offset), 0);
    EXPECT_LE(D3DXVec3Length(offset), 10.0001f);
    ASSERT_TRUE(View->GetMouseOffset3D({0, 239}, {319, 1}, offset));
    EXPECT_NEAR(D3DXVec3Length(offset), 10, 1e-3);
}

TEST_F(MapRendererInputTest, NodeActionsEndWithTheNodeSentThroughTheMap) {
    ShowMap();
    const IQZMapNodeRendererPtr site = RendererOf(kSiteID);
    Hover = site;
    View->UpdateHover(true);
    TQZMapNodePtr node = site->GetNode();
    View->SetCamera({0, 60, -60}, {0, 0, 0});

    // Scale: 50 px upwards adds 0.5 to each component; a press ends the action.
    const D3DXVECTOR3 scaling = node->GetScaling();
    Cursor = {100, 100};
    View->SetNodeAction(3);
    EXPECT_TRUE(View->IsFastMode());
    MoveTo({100, 50});
    EXPECT_TRUE(Near(node->GetScaling(), scaling + D3DXVECTOR3{0.5f, 0.5f, 0.5f}));
    Press(0, {100, 50});
    Release(0, {100, 50});
    EXPECT_EQ(View->GetNodeAction(), 0);
    EXPECT_FALSE(View->IsFastMode());
    ASSERT_EQ(Manager->Updates.size(), 1u);
    EXPECT_EQ(Manager->Updates[0].first, kMapID);
    EXPECT_EQ(Manager->Updates[0].second, node);
    EXPECT_EQ(View->GetCurrentNodeRenderer(), View->GetRootRenderer()); // the ending press is no click

    // Rotate: the first vector longer than 10 px is the reference, then the signed angle turns about Y.
    const D3DXVECTOR3 rotation = node->GetRotation();
    Cursor = {100, 100};
    View->SetNodeAction(2);
    MoveTo({108, 100}); // too short
    MoveTo({120, 100});
    EXPECT_TRUE(Near(node->GetRotation(), rotation));
    MoveTo({100, 120});
    const float angle = AngleBetween({20, 0}, {0, 20}, true);
    EXPECT_TRUE(Near(node->GetRotation(), rotation - D3DXVECTOR3{0, angle, 0}));
    View->SetNodeAction(0);
    EXPECT_EQ(Manager->Updates.size(), 2u);

    // Move: the node follows the picked ground point; the left press ends the selection and the action.
    View->SetNodeAction(1);
    EXPECT_TRUE(View->IsPositionSelectionInProgress());
    MoveTo({160, 120});
    D3DXVECTOR3 ground;
    ASSERT_TRUE(View->GetMouseGroundPoint(ground));
    EXPECT_TRUE(Near(node->GetPosition(), {ground.x, node->GetPosition().y, ground.z}, 1e-2f));
    Press(0, {160, 120});
    EXPECT_FALSE(View->IsPositionSelectionInProgress());
    EXPECT_EQ(View->GetNodeAction(), 0);
    EXPECT_EQ(Manager->Updates.size(), 3u);
    EXPECT_FALSE(View->IsFastMode());
}

TEST_F(MapRendererInputTest, PositionSelectionHandsThePickedPointToItsCallback) {
    View->SetCamera({0, 50, -50}, {0, 0, 0});
    std::vector<D3DXVECTOR3> picked;
    View->StartPositionSelection(GUID_NULL, [&](const D3DXVECTOR3& p) { picked.push_back(p); });
    View->StartPositionSelection(GUID_NULL, [&](const D3DXVECTOR3&) { ADD_FAILURE() << "second selection"; });
    MoveTo({160, 120});
    // A press outside the view rectangle does not end it.
    Press(0, {0, 0});
    Release(0, {0, 0});
    EXPECT_TRUE(View->IsPositionSelectionInProgress());
    Press(0, {160, 120});
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_NEAR(picked[0].y, 0, 1e-3);
    EXPECT_FALSE(View->IsPositionSelectionInProgress());
}

TEST_F(MapRendererInputTest, CalibrationKeysMoveTheViewBySpeedOfHeight) {
    bool handled = false;
    (void)handled;
    // Outside the calibration view keys do nothing.
    View->SetCamera({0, 10, 0}, {0, 10, 10});
    View->HandleKeyDown(VK_NUMPAD8);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), {0, 10, 0}));
    EXPECT_FALSE(View->IsFastMode());

    View->SetCalibrationViewActive(true);
    const double v = 0.05 + 0.95 * 9 / 99;
    struct TRow {
        uint32_t Key;
        D3DXVECTOR3 Move;
    };
    const TRow rows[] = {
        {VK_NUMPAD8, {0, 0, float(v / 2)}},  {VK_NUMPAD2, {0, 0, float(-v / 2)}},
        {VK_NUMPAD4, {float(-v / 2), 0, 0}}, {VK_NUMPAD6, {float(v / 2), 0, 0}},
        {VK_NUMPAD9, {0, 0.001f, 0}},        {VK_NUMPAD3, {0, -0.001f, 0}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Key);
        View->SetCamera({0, 10, 0}, {0, 10, 10});
        View->HandleKeyDown(row.Key);
        EXPECT_TRUE(View->IsFastMode());
        const D3DXVECTOR3 eye = View->GetCamera().GetEye();
        EXPECT_NEAR(std::fabs(eye.x), std::fabs(row.Move.x), 1e-4);
        EXPECT_NEAR(eye.y, 10 + row.Move.y, 1e-4);
        EXPECT_NEAR(eye.z, row.Move.z, 1e-4);
        EXPECT_TRUE(Near(View->GetLookAt() - eye, {0, 0, 10}));
        View->HandleKeyUp(row.Key);
        EXPECT_FALSE(View->IsFastMode());
    }
    View->SetCalibrationViewActive(false);
}

TEST_F(MapRendererInputTest, ThePanelsMouseEventsDriveTheView) {
    QWidget host;
    host.resize(kWidth, kHeight);
    TQZMapRendererPtr view =
        CreateMapRenderer(&host, dx.get(), TQZFloatRect::Create(0, 0, kWidth, kHeight), nullptr);
    view->SetDebugOutput([](const std::string&) {});
    view->CursorSource = [this] { return Cursor; };
    ASSERT_NE(view->GetPanel(), nullptr);
    QWidget* panel = view->GetPanel();
    auto send = [&](QEvent::Type type, Qt::MouseButton button, QPoint p) {
        Cursor = p;
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, QPointF(p), panel->mapToGlobal(QPointF(p)), button, held, Qt::NoModifier);
        QApplication::sendEvent(panel, &event);
    };
    // Left drag of 20 px pans: the eye and the look-at point move together.
    view->SetCamera({0, 50, -50}, {0, 0, 0});
    send(QEvent::MouseButtonPress, Qt::LeftButton, {100, 100});
    EXPECT_TRUE(view->GetMouseDown(0).Down);
    send(QEvent::MouseMove, Qt::NoButton, {120, 100});
    send(QEvent::MouseButtonRelease, Qt::LeftButton, {120, 100});
    EXPECT_FALSE(view->GetMouseDown(0).Down);
    EXPECT_FALSE(Near(view->GetLookAt(), {0, 0, 0}));
    EXPECT_TRUE(Near(view->GetCamera().GetEye() - view->GetLookAt(), {0, 50, -50}));
    // Right drag orbits about the look-at point at the same distance.
    const D3DXVECTOR3 at = view->GetLookAt();
    send(QEvent::MouseButtonPress, Qt::RightButton, {100, 100});
    send(QEvent::MouseMove, Qt::NoButton, {130, 100});
    send(QEvent::MouseButtonRelease, Qt::RightButton, {130, 100});
    EXPECT_TRUE(Near(view->GetLookAt(), at));
    EXPECT_NEAR(D3DXVec3Length(view->GetCamera().GetEye() - at), std::sqrt(5000.0), 1e-2);
    EXPECT_NEAR(PitchOf(view->GetCamera().GetEye(), at), 45, 1e-3);
    // Middle drag upwards zooms in; leaving the panel releases the held button.
    const float distance = D3DXVec3Length(view->GetCamera().GetEye() - at);
    send(QEvent::MouseButtonPress, Qt::MiddleButton, {160, 120});
    send(QEvent::MouseMove, Qt::NoButton, {160, 100});
    EXPECT_LT(D3DXVec3Length(view->GetCamera().GetEye() - at), distance);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(panel, &leave);
    EXPECT_FALSE(view->GetMouseDown(2).Down);
    ReleaseMapRenderer(view);
}

TEST(MapKeyTable, QtKeysGiveVirtualKeys) {
    struct TRow {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        uint32_t Want;
    };
    const TRow rows[] = {
        {Qt::Key_8, Qt::KeypadModifier, VK_NUMPAD8},
        {Qt::Key_8, Qt::NoModifier, '8'},
        {Qt::Key_2, Qt::KeypadModifier, VK_NUMPAD2},
        {Qt::Key_Up, Qt::KeypadModifier, VK_NUMPAD8},
        {Qt::Key_Up, Qt::NoModifier, VK_UP},
        {Qt::Key_Left, Qt::NoModifier, VK_LEFT},
        {Qt::Key_PageUp, Qt::KeypadModifier, VK_NUMPAD9},
        {Qt::Key_PageDown, Qt::NoModifier, VK_NEXT},
        {Qt::Key_W, Qt::ShiftModifier, 'W'},
        {Qt::Key_Control, Qt::ControlModifier, VK_CONTROL},
        {Qt::Key_F5, Qt::NoModifier, 0},
    };
    CBaseCamera camera;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Key);
        EXPECT_EQ(VirtualKeyFromQtKey(row.Key, row.Modifiers), row.Want);
    }
    // Through the table into the camera's keys: keypad 4 left, keypad 8 forward, W forward.
    EXPECT_EQ(camera.KeyFromVirtualKey(VirtualKeyFromQtKey(Qt::Key_4, Qt::KeypadModifier)), 0);
    EXPECT_EQ(camera.KeyFromVirtualKey(VirtualKeyFromQtKey(Qt::Key_8, Qt::KeypadModifier)), 2);
    EXPECT_EQ(camera.KeyFromVirtualKey(VirtualKeyFromQtKey(Qt::Key_W, Qt::NoModifier)), 2);
    EXPECT_EQ(camera.KeyFromVirtualKey(VirtualKeyFromQtKey(Qt::Key_F5, Qt::NoModifier)), kCameraKeyUnknown);
}

} // namespace

} // namespace QZMapRendererInput_test
