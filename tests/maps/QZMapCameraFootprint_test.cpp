// The ground footprint of a camera's view: no footprint on the ground or when looking away (tried again
// next frame), the ±100 square without a picture, the picture's bounds widened by 1.2, the limit square of
// LimitDistance, the reduction of a horizon view to four corners with its far edge parallel to the near
// edge, the corner order, the colours and triangle order, and the batched footprints of three cameras drawn
// under Xvfb.
#include "maps/nodes/QZMapCameraFootprint.h"

#include <QImage>
#include <cmath>
#include <numbers>

#include "maps/model/QZMapNodeRoot.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

namespace QZMapCameraFootprint_test {
using namespace qzgl;

namespace {

constexpr double kPi = std::numbers::pi;

float Radians(double degrees) {
    return float(degrees * kPi / 180);
}

// A camera at position turned by yaw (about Y) and pitch (about X, negative looks down), standing on a
// parent without a picture.
TQZFootprintView CameraView(const D3DXVECTOR3& position, double yawDegrees, double pitchDegrees) {
    TQZFootprintView view;
    view.HasNode = true;
    view.HasParent = true;
    view.Position = position;
    D3DXMATRIX rotation, translation;
    D3DXMatrixRotationYawPitchRoll(&rotation, Radians(yawDegrees), Radians(pitchDegrees), 0);
    D3DXMatrixTranslation(&translation, position.x, position.y, position.z);
    D3DXMatrixMultiply(&view.World, rotation, translation);
    return view;
}

TQZMapVectorArray Corners(const TQZMapCameraFootprint& footprint) {
    // The outline's segment starts are V0 .. V3.
    TQZMapVectorArray corners;
    for (int i = 0; i < 8; i += 2) {
        const TQZMapVertex& v = footprint.GetOutline()[i];
        corners.emplace_back(v.x, v.y, v.z);
    }
    return corners;
}

bool Near(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance = 0.01f) {
    return std::abs(a.x - b.x) < tolerance && std::abs(a.y - b.y) < tolerance &&
           std::abs(a.z - b.z) < tolerance;
}

double Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return double(a.x) * b.z - double(a.z) * b.x;
}

} // namespace

TEST(QZMapCameraFootprintTest, NoFootprintOnTheGroundWithoutAParentOrAtAnotherScale) {
    TQZMapCameraFootprint footprint;
    TQZFootprintView view = CameraView({0, 0.00005f, 0}, 0, -60);
    footprint.UpdateFootprint(view);
    EXPECT_FALSE(footprint.GetValid());
    EXPECT_TRUE(footprint.GetDirty());

    view = CameraView({0, 10, 0}, 0, -60);
    view.HasParent = false;
    footprint.UpdateFootprint(view);
    EXPECT_FALSE(footprint.GetValid());
    view.HasParent = true;
    view.RenderScale = 0.5;
    footprint.UpdateFootprint(view);
    EXPECT_FALSE(footprint.GetValid());
    view.RenderScale = 1.0005;
    footprint.UpdateFootprint(view);
    EXPECT_TRUE(footprint.GetValid());
    EXPECT_FALSE(footprint.GetDirty());
}

TEST(QZMapCameraFootprintTest, WithoutAPictureTheSquareAroundTheOriginIsCut) {
    TQZMapCameraFootprint footprint;
    footprint.UpdateFootprint(CameraView({0, 10, 0}, 0, -60));
    ASSERT_TRUE(footprint.GetValid());
    for (const D3DXVECTOR3& v : Corners(footprint)) {
        EXPECT_FLOAT_EQ(v.y, kFootprintGroundY);
        EXPECT_LE(std::abs(v.x), 100.01f);
        EXPECT_LE(std::abs(v.z), 100.01f);
        // The camera looks towards -Z.
        EXPECT_LT(v.z, 0.0f);
    }
    // A camera looking at the horizon sees the square up to its far edge.
    footprint.SetDirty();
    footprint.UpdateFootprint(CameraView({0, 10, 0}, 0, -5));
    ASSERT_TRUE(footprint.GetValid());
    float farthest = 0;
    for (const D3DXVECTOR3& v : Corners(footprint))
        farthest = std::min(farthest, v.z);
    EXPECT_NEAR(farthest, -100, 0.05);
}

TEST(QZMapCameraFootprintTest, ThePicturesBoundsAreWidenedAndAnUnreadyPictureGivesNone) {
    TQZMapCameraFootprint footprint;
    TQZFootprintView view = CameraView({0, 10, 0}, 0, -3);
    view.ParentHasImage = true;
    view.ImageReady = false;
    footprint.UpdateFootprint(view);
    EXPECT_FALSE(footprint.GetValid());

    // Bounds 40 x 40: the square 48 x 48; a nearly horizontal camera sees up to its far edge.
    view.ImageReady = true;
    view.BoundsValid = true;
    view.Bounds = TQZFloatRect::Create(-20, 20, 20, -20);
    footprint.UpdateFootprint(view);
    ASSERT_TRUE(footprint.GetValid());
    float farthest = 0;
    for (const D3DXVECTOR3& v : Corners(footprint))
        farthest = std::min(farthest, v.z);
    EXPECT_NEAR(farthest, -24, 0.05);
}

TEST(QZMapCameraFootprintTest, TheLimitDistanceKeepsTheFootprintWithinItsSquare) {
    // A calibrated floor of 2 map units a metre; 20 m are 40 units around the camera.
    const D3DXVECTOR3 camera(30, 10, 40);
    // Every 15 degrees: views along the axes and across the square's diagonals, where the far edge's
    // extended sides would leave the square.
    for (int yaw = 0; yaw < 360; yaw += 15) {
        for (double pitch : {-2.0, -5.0, -20.0, -60.0}) {
            TQZMapCameraFootprint footprint;
            TQZFootprintView view = CameraView(camera, yaw, pitch);
            view.ParentHasImage = true;
            view.ImageReady = true;
            view.BoundsValid = true;
            view.Bounds = TQZFloatRect::Create(-1000, 1000, 1000, -1000);
            view.MapUnitsPerMeter = 2;
            view.LimitDistance = 20;
            footprint.UpdateFootprint(view);
            ASSERT_TRUE(footprint.GetValid()) << yaw << " " << pitch;
            float reach = 0;
            for (const D3DXVECTOR3& v : Corners(footprint))
                reach = std::max({reach, std::abs(v.x - camera.x), std::abs(v.z - camera.z)});
            EXPECT_LE(reach, 40.01f) << yaw << " " << pitch;
            if (pitch == -5.0 && yaw % 90 == 0) {
                EXPECT_NEAR(reach, 40, 0.05) << "the limit cuts a far view; yaw " << yaw;
            }
        }
    }
}

TEST(QZMapCameraFootprintTest, AHorizonViewIsReducedToFourCornersWithItsFarEdgeThroughTheFarCorner) {
    // Wide enough that the view leaves the square through its sides: the square's far corners are seen.
    TQZMapCameraFootprint footprint;
    TQZFootprintView view = CameraView({0, 10, 60}, 0, -2);
    view.RealFov = kPi / 2;
    footprint.UpdateFootprint(view);
    ASSERT_TRUE(footprint.GetValid());
    const TQZMapVectorArray corners = Corners(footprint);
    // The near edge is the pair closest to the camera, the far edge the other pair; they are parallel, and
    // the far edge runs through a far corner of the square.
    TQZMapVectorArray nearEdge, farEdge;
    for (const D3DXVECTOR3& v : corners)
        (v.z > 0 ? nearEdge : farEdge).push_back(v);
    ASSERT_EQ(nearEdge.size(), 2u);
    ASSERT_EQ(farEdge.size(), 2u);
    EXPECT_NEAR(Cross(nearEdge[1] - nearEdge[0], farEdge[1] - farEdge[0]), 0, 0.5);
    bool throughCorner = false;
    for (const D3DXVECTOR3 corner : {D3DXVECTOR3(100, 0.01f, -100), D3DXVECTOR3(-100, 0.01f, -100)})
        throughCorner |= std::abs(Cross(farEdge[1] - farEdge[0], corner - farEdge[0])) <
                         0.01 * D3DXVec3Length(farEdge[1] - farEdge[0]) * 100;
    EXPECT_TRUE(throughCorner);
    // V0 is the farthest corner on the camera's left (+X when looking towards -Z).
    EXPECT_GT(corners[0].x, 0.0f);
    EXPECT_LT(corners[0].z, 0.0f);
}

TEST(QZMapCameraFootprintTest, ACameraLookingAwayHasNoneAndIsTriedAgainNextFrame) {
    TQZMapCameraFootprint footprint;
    std::vector<TQZMapVertex> triangles, lines;
    int32_t triangleCount = 0, lineCount = 0;
    const TQZMapCameraSettings settings;
    TQZFootprintView up = CameraView({0, 10, 0}, 0, 30);
    EXPECT_EQ(footprint.AddFootprintToBatch(up, settings, false, triangles, triangleCount, lines, lineCount),
              fbrNone);
    EXPECT_FALSE(footprint.GetValid());
    EXPECT_TRUE(footprint.GetDirty());
    // Away from the square: looking out of it from its edge.
    TQZFootprintView out = CameraView({0, 10, -99}, 0, -60);
    EXPECT_EQ(footprint.AddFootprintToBatch(out, settings, false, triangles, triangleCount, lines, lineCount),
              fbrNone);
    EXPECT_TRUE(footprint.GetDirty());
    EXPECT_TRUE(triangles.empty());
    // The next frame with the camera turned down has one.
    TQZFootprintView down = CameraView({0, 10, 0}, 0, -60);
    EXPECT_EQ(
        footprint.AddFootprintToBatch(down, settings, false, triangles, triangleCount, lines, lineCount),
        fbrAdded);
    EXPECT_EQ(triangleCount, 2);
    EXPECT_EQ(lineCount, 4);
    EXPECT_EQ(triangles.size(), 6u);
    EXPECT_EQ(lines.size(), 8u);
    EXPECT_FALSE(footprint.GetDirty());
    // Not dirty: the next frame keeps the footprint even when the view given changed.
    EXPECT_EQ(footprint.AddFootprintToBatch(up, settings, false, triangles, triangleCount, lines, lineCount),
              fbrAdded);
}

TEST(QZMapCameraFootprintTest, WhatTheBatchReceivesFollowsTheSettings) {
    const struct {
        const char* name;
        bool project, overrideOn, visible, calibration;
        int32_t overrideTexture;
        TQZFootprintBatchResult result;
    } cases[] = {
        {"plain", false, false, true, false, -1, fbrAdded},
        {"hidden", false, false, false, false, -1, fbrNone},
        {"calibration view", false, false, true, true, -1, fbrNone},
        {"live image", true, false, true, false, -1, fbrProjectLive},
        {"override texture", true, true, true, false, 7, fbrProjectOverride},
        {"override without texture", false, true, true, false, -1, fbrAdded},
        {"override without texture, hidden", true, true, false, false, -1, fbrNone},
    };
    for (const auto& c : cases) {
        TQZMapCameraFootprint footprint;
        TQZMapCameraSettings settings;
        settings.ProjectImage = c.project;
        settings.OverrideOn = c.overrideOn;
        settings.OverrideTexture = c.overrideTexture;
        settings.FrustumVisible = c.visible;
        std::vector<TQZMapVertex> triangles, lines;
        int32_t triangleCount = 0, lineCount = 0;
        EXPECT_EQ(footprint.AddFootprintToBatch(CameraView({0, 10, 0}, 0, -60), settings, c.calibration,
                                                triangles, triangleCount, lines, lineCount),
                  c.result)
            << c.name;
        EXPECT_EQ(triangles.size(), c.result == fbrAdded ? 6u : 0u) << c.name;
    }
}

TEST(QZMapCameraFootprintTest, CornersColoursAndTriangles) {
    // The order starts at the farthest corner on the camera's left and goes backwards.
    const TQZMapVectorArray quad{{-5, 0.01f, -5}, {5, 0.01f, -5}, {10, 0.01f, -20}, {-10, 0.01f, -20}};
    TQZMapVectorArray sorted;
    TQZMapCameraFootprint::SortVerticles(quad, {0, 0.01f, 0}, sorted);
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_TRUE(Near(sorted[0], quad[2]));
    EXPECT_TRUE(Near(sorted[1], quad[1]));
    EXPECT_TRUE(Near(sorted[2], quad[0]));
    EXPECT_TRUE(Near(sorted[3], quad[3]));
    // Seen from the other side the left is the other way.
    TQZMapCameraFootprint::SortVerticles(quad, {0, 0.01f, -40}, sorted);
    EXPECT_TRUE(Near(sorted[0], quad[0]));

    const struct {
        int i, last, expected;
    } indices[] = {{-1, 4, 4}, {-2, 4, 3}, {0, 4, 0}, {4, 4, 4}, {5, 4, 0}, {6, 4, 1}, {-1, 3, 3}, {4, 3, 0}};
    for (const auto& c : indices)
        EXPECT_EQ(TQZMapCameraFootprint::GetIndex(c.i, c.last), c.expected) << c.i << " " << c.last;

    EXPECT_EQ(TQZMapCameraFootprint::FillColour(0x8000), 0x40008000u);
    EXPECT_EQ(TQZMapCameraFootprint::LineColour(0x8000), 0xFF004000u);
    EXPECT_EQ(TQZMapCameraFootprint::FillColour(0x0000FF), 0x40FF0000u);
    EXPECT_EQ(TQZMapCameraFootprint::LineColour(0xFF00FF), 0xFF7F007Fu);
    EXPECT_EQ(TQZMapCameraFootprint::LineColour(0x030303), 0xFF010101u);

    TQZMapCameraFootprint footprint;
    const TQZMapVectorArray v{{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 0, 4}};
    footprint.BuildFrustumPolys(v, 0x8000);
    const int fillOrder[6] = {2, 1, 0, 2, 0, 3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(footprint.GetFill()[i].x, v[size_t(fillOrder[i])].x);
        EXPECT_FLOAT_EQ(footprint.GetFill()[i].y, kFootprintGroundY);
        EXPECT_EQ(footprint.GetFill()[i].diffuse, 0x40008000u);
    }
    const int lineOrder[8] = {0, 1, 1, 2, 2, 3, 3, 0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(footprint.GetOutline()[i].x, v[size_t(lineOrder[i])].x);
        EXPECT_EQ(footprint.GetOutline()[i].diffuse, 0xFF004000u);
    }
}

TEST(QZMapCameraFootprintTest, EveryFootprintIsAConvexQuadrilateralOffTheOrigin) {
    // Cameras inside, at the edge of and outside the square, turned every way: whenever a footprint comes
    // out, it is a convex quadrilateral of finite corners and never falls back to the map's origin.
    int valid = 0;
    for (const D3DXVECTOR3 position :
         {D3DXVECTOR3(0, 10, 0), D3DXVECTOR3(95, 4, 95), D3DXVECTOR3(130, 20, 10)}) {
        for (int yaw = 0; yaw < 360; yaw += 15) {
            for (double pitch : {-2.0, -15.0, -40.0, -75.0}) {
                TQZMapCameraFootprint footprint;
                TQZFootprintView view = CameraView(position, yaw, pitch);
                view.RealFov = kPi / 3;
                footprint.UpdateFootprint(view);
                if (!footprint.GetValid()) continue;
                ++valid;
                const TQZMapVectorArray c = Corners(footprint);
                double sign = 0;
                bool convex = true;
                for (size_t i = 0; i < 4; ++i) {
                    ASSERT_TRUE(std::isfinite(c[i].x) && std::isfinite(c[i].z));
                    const double turn = Cross(c[(i + 1) % 4] - c[i], c[(i + 2) % 4] - c[(i + 1) % 4]);
                    if (std::abs(turn) < 1e-6) continue;
                    if (sign == 0) sign = turn;
                    convex &= (turn > 0) == (sign > 0);
                }
                EXPECT_TRUE(convex) << position.x << " " << yaw << " " << pitch;
                for (const D3DXVECTOR3& corner : c)
                    EXPECT_FALSE(Near(corner, {0, 0.01f, 0}, 1e-3f))
                        << position.x << " " << yaw << " " << pitch;
            }
        }
    }
    EXPECT_GT(valid, 100);
}

TEST(QZMapCameraFootprintTest, WithoutAFarCornerBetweenTheSidesTheClippedPolygonsLargestQuadIsTaken) {
    // From outside the square, looking in across its corner: the clipped polygon has five vertices of which
    // only two lie on the view's sides.
    TQZMapCameraFootprint footprint;
    TQZFootprintView view = CameraView({130, 20, 10}, 30, -2);
    view.RealFov = kPi / 3;
    footprint.UpdateFootprint(view);
    ASSERT_TRUE(footprint.GetValid());
    for (const D3DXVECTOR3& corner : Corners(footprint)) {
        // Vertices of the clipped polygon: inside the square, none at the map's origin.
        EXPECT_LE(std::abs(corner.x), 100.01f);
        EXPECT_LE(std::abs(corner.z), 100.01f);
        EXPECT_FALSE(Near(corner, {0, 0.01f, 0}, 1e-3f));
    }
    const TQZMapVectorArray c = Corners(footprint);
    double area = 0;
    for (size_t i = 0; i < 4; ++i)
        area += Cross(c[i], c[(i + 1) % 4]);
    EXPECT_GT(std::abs(area), 10.0);
}

TEST(QZMapCameraFootprintTest, TheViewIsReadFromACameraNodesRenderer) {
    TQZTestInstalls installs;
    installs.Add(InstallMapNodeRenderers());
    TQZMapNodePtr site = CreateMapNodeSite(nullptr, {0, 0, 0}, GUID_NULL, "Plant");
    auto camera = std::dynamic_pointer_cast<TQZMapNodeCamera>(
        CreateMapNodeCamera(nullptr, CreateNewGUID(), CreateNewGUID(), GUID_NULL, {5, 8, -3}));
    ASSERT_NE(camera, nullptr);
    camera->SetFov(0.6, 0.9);
    camera->SetImageSize(800, 450);
    TQZMapCameraSettings settings;
    settings.FrustumColor = 0x0000FF;
    settings.LimitDistance = 12;
    camera->SetSettings(settings);
    site->AddChild(camera, false);
    IQZMapNodeRendererPtr siteRenderer = site->CreateRenderers(nullptr);
    ASSERT_NE(siteRenderer, nullptr);
    ASSERT_EQ(siteRenderer->GetChildRendererCount(), 1);
    const TQZFootprintView view = FootprintViewOf(siteRenderer->GetChildRenderer(0));
    EXPECT_TRUE(view.HasNode);
    EXPECT_TRUE(view.HasParent);
    EXPECT_DOUBLE_EQ(view.RenderScale, 1.0);
    EXPECT_TRUE(Near(view.Position, {5, 8, -3}));
    EXPECT_DOUBLE_EQ(view.RealFov, 0.6);
    EXPECT_EQ(view.ImageWidth, 800);
    EXPECT_EQ(view.ImageHeight, 450);
    EXPECT_EQ(view.FrustumColor, 0x0000FFu);
    EXPECT_DOUBLE_EQ(view.LimitDistance, 12);
    // The site shows no picture: the square around the origin is used.
    EXPECT_FALSE(view.ParentHasImage);
    // Not a camera node: nothing to read.
    EXPECT_FALSE(FootprintViewOf(siteRenderer).HasNode);
    EXPECT_FALSE(FootprintViewOf(nullptr).HasNode);
}

namespace {

constexpr int kWidth = 128, kHeight = 128;

class FootprintDrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("footprint", kWidth, kHeight));
        gl = dx->GetDevice();
        gl->SetRenderState(D3DRS_LIGHTING, 0);
        gl->SetRenderState(D3DRS_ZENABLE, 0);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        gl->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        gl->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        gl->SetFVF(D3DFVF_MAPVERTEX);
        // Straight down on the ±100 square: world (x, z) at pixel (64 + 0.64 x, 64 - 0.64 z).
        D3DXMatrixLookAtLH(&view, {0, 50, 0}, {0, 0, 0}, {0, 0, 1});
        D3DXMatrixOrthoLH(&proj, 200, 200, 1, 100);
        D3DXMATRIX world;
        D3DXMatrixIdentity(&world);
        gl->SetTransform(D3DTS_VIEW, view);
        gl->SetTransform(D3DTS_PROJECTION, proj);
        gl->SetTransform(D3DTS_WORLD, world);
        gl->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    }
    void TearDown() override { dx.reset(); }
    static QPoint Pixel(float x, float z) { return {int(64 + 0.64f * x), int(64 - 0.64f * z)}; }

    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
    D3DXMATRIX view, proj;
};

} // namespace

TEST_F(FootprintDrawTest, ThreeCamerasFootprintsAreDrawnInTwoCalls) {
    // Red (0x00BBGGRR) looking north-east from the south-west, green nearly straight down in the middle, blue
    // looking west.
    struct TCamera {
        TQZFootprintView view;
        uint32_t colour;
    };
    TCamera cameras[] = {{CameraView({-60, 20, -60}, 225, -50), 0x0000FF},
                         {CameraView({0, 30, 0}, 0, -85), 0x00FF00},
                         {CameraView({70, 15, 50}, 90, -30), 0xFF0000}};
    std::vector<TQZMapVertex> triangles, lines;
    int32_t triangleCount = 0, lineCount = 0;
    std::vector<TQZMapCameraFootprint> footprints(3);
    for (size_t i = 0; i < 3; ++i) {
        TQZMapCameraSettings settings;
        settings.FrustumColor = cameras[i].colour;
        cameras[i].view.FrustumColor = cameras[i].colour;
        ASSERT_EQ(footprints[i].AddFootprintToBatch(cameras[i].view, settings, false, triangles,
                                                    triangleCount, lines, lineCount),
                  fbrAdded)
            << i;
    }
    ASSERT_EQ(triangleCount, 6);
    ASSERT_EQ(lineCount, 12);
    const uint64_t drawn = gl->DrawnPrimitives();
    ASSERT_EQ(gl->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(triangleCount), triangles.data(),
                                  sizeof(TQZMapVertex)),
              D3D_OK);
    ASSERT_EQ(gl->DrawPrimitiveUP(D3DPT_LINELIST, uint32_t(lineCount), lines.data(), sizeof(TQZMapVertex)),
              D3D_OK);
    EXPECT_EQ(gl->DrawnPrimitives(), drawn + 18);
    const QImage image = gl->ReadSurface(dx->BackBuffer);
    const std::string png = SaveTestPicture(image, "footprints");

    // Each footprint's middle shows its colour at a quarter strength over black; outside all is black.
    const uint32_t expected[3] = {0x400000, 0x004000, 0x000040};
    for (size_t i = 0; i < 3; ++i) {
        D3DXVECTOR3 centre(0, 0, 0);
        for (const D3DXVECTOR3& v : Corners(footprints[i])) {
            centre.x += v.x / 4;
            centre.z += v.z / 4;
        }
        const QPoint p = Pixel(centre.x, centre.z);
        EXPECT_TRUE(PixelIs(image, p.x(), p.y(), expected[i], 2)) << "camera " << i << "; " << png;
    }
    EXPECT_TRUE(PixelIs(image, Pixel(-95, 95).x(), Pixel(-95, 95).y(), 0x000000)) << png;
}

} // namespace QZMapCameraFootprint_test
