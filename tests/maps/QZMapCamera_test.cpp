// The map camera and its frustum: the angles of a view, a view check that corrects or refuses a change
// (the frustum included), projections, outward planes from the matrices, the box test that skips near and
// far, planes from corner points, and the key state kept from window messages.
#include "maps/view/QZMapCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace QZMapCamera_test {
namespace {

constexpr double kDegree = 180 / std::numbers::pi;

TEST(MapCamera, ViewGivesYawAndPitch) {
    CBaseCamera camera;
    camera.SetView({0, 100, 0}, {0, 0, 50.01f});
    EXPECT_NEAR(camera.GetPitch() * kDegree, 63.43, 0.01);
    EXPECT_NEAR(camera.GetYaw(), 0, 1e-6);
    // Looking along +x, level: yaw 90 degrees, pitch 0; looking up gives a negative pitch.
    camera.SetView({0, 0, 0}, {10, 0, 0});
    EXPECT_NEAR(camera.GetYaw() * kDegree, 90, 1e-3);
    EXPECT_NEAR(camera.GetPitch(), 0, 1e-6);
    camera.SetView({0, 0, 0}, {0, 10, 10});
    EXPECT_NEAR(camera.GetPitch() * kDegree, -45, 1e-3);
    // RestoreView goes back to the last accepted view.
    camera.RestoreView();
    EXPECT_EQ(camera.GetLookAt(), (D3DXVECTOR3{0, 10, 10}));
}

TEST(MapCamera, ViewCheckCorrectsOrRefuses) {
    bool refuse = false;
    int checks = 0;
    CBaseCamera camera([&](D3DXVECTOR3& eye, D3DXVECTOR3&, bool& allowed) {
        ++checks;
        if (refuse) allowed = false;
        eye.y = std::min(eye.y, 50.0f); // keep the eye low
    });
    // The default view is not the owner's: an owner's camera member is made before the members its check
    // reads (the map view's view mode and picture size).
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(camera.GetEye(), (D3DXVECTOR3{0, 0, 0}));
    camera.SetView({0, 100, 0}, {0, 0, 50.01f});
    EXPECT_EQ(camera.GetEye(), (D3DXVECTOR3{0, 50, 0}));
    D3DXMATRIX expected;
    D3DXMatrixLookAtLH(&expected, {0, 50, 0}, {0, 0, 50.01f}, {0, 1, 0});
    EXPECT_EQ(camera.GetView(), expected);

    const D3DXMATRIX view = camera.GetView();
    const float yaw = camera.GetYaw(), pitch = camera.GetPitch();
    D3DXPLANE left;
    camera.GetFrustum()->GetPlane(0, left);
    refuse = true;
    camera.SetView({30, 10, 30}, {0, 0, 0});
    EXPECT_EQ(camera.GetView(), view);
    EXPECT_EQ(camera.GetEye(), (D3DXVECTOR3{0, 50, 0}));
    EXPECT_EQ(camera.GetYaw(), yaw);
    EXPECT_EQ(camera.GetPitch(), pitch);
    D3DXPLANE after;
    camera.GetFrustum()->GetPlane(0, after);
    EXPECT_EQ(after, left);
}

TEST(MapCamera, Projections) {
    CBaseCamera camera;
    EXPECT_EQ(camera.GetProjectionKind(), 0);
    EXPECT_NEAR(camera.GetFOV(), std::numbers::pi / 4, 1e-6);
    EXPECT_EQ(camera.GetFarPlane(), 1000);
    camera.SetOrthographic(200, 100);
    EXPECT_EQ(camera.GetProjectionKind(), 1);
    D3DXMATRIX ortho;
    D3DXMatrixOrthoLH(&ortho, 200, 100, -10000, 10000);
    EXPECT_EQ(camera.GetProjection(), ortho);
    EXPECT_NEAR(camera.GetFOV(), std::numbers::pi / 4, 1e-6); // kept
    camera.SetPerspective(1, 2, 3, 400);
    EXPECT_EQ(camera.GetProjectionKind(), 0);
    EXPECT_EQ(camera.GetAspect(), 2);
}

TEST(MapFrustum, PlanesPointOutwardsAndTheBoxTestSkipsNearAndFar) {
    // At the origin looking along +z, 90 degrees, near 1, far 100.
    CBaseCamera camera;
    camera.SetPerspective(float(std::numbers::pi / 2), 1, 1, 100);
    camera.SetView({0, 0, 0}, {0, 0, 1});
    const IQZFrustumPtr frustum = camera.GetFrustum();
    ASSERT_EQ(frustum->GetCount(), 6);
    // A point outside each plane in turn: left, right, top, bottom, near, far.
    const D3DXVECTOR3 outside[6] = {{-50, 0, 10}, {50, 0, 10},  {0, 50, 10},
                                    {0, -50, 10}, {0, 0, 0.5f}, {0, 0, 200}};
    for (int i = 0; i < 6; ++i) {
        D3DXPLANE plane;
        frustum->GetPlane(i, plane);
        EXPECT_GT(D3DXPlaneDotCoord(plane, outside[i]), 0) << i;
        EXPECT_LT(D3DXPlaneDotCoord(plane, {0, 0, 10}), 0) << i;
        EXPECT_NEAR(D3DXVec3Length({plane.a, plane.b, plane.c}), 1, 1e-5) << i;
        EXPECT_EQ(frustum->TestPoint(outside[i]), kFrustumOutside) << i;
    }
    EXPECT_EQ(frustum->TestPoint({0, 0, 10}), kFrustumInside);

    const struct {
        D3DXVECTOR3 Min, Max;
        int Expected;
    } boxes[] = {
        {{-1, -1, 9}, {1, 1, 11}, kFrustumInside},
        {{-1, -1, 500}, {1, 1, 502}, kFrustumInside},      // beyond the far plane, inside the sides
        {{-1, -1, 0.1f}, {1, 1, 0.2f}, kFrustumIntersect}, // before the near plane: only the sides count
        {{-15, -1, 9}, {-5, 1, 11}, kFrustumIntersect},    // straddles the left plane
        {{-40, -1, 9}, {-20, 1, 11}, kFrustumOutside},
        {{-1, 20, 9}, {1, 30, 11}, kFrustumOutside},
    };
    for (const auto& box : boxes)
        EXPECT_EQ(frustum->TestBox(box.Min, box.Max), box.Expected) << box.Min.x << "," << box.Min.z;
    EXPECT_TRUE(camera.IsBoxVisible({-15, -1, 9}, {-5, 1, 11}));
    EXPECT_FALSE(camera.IsBoxVisible({-40, -1, 9}, {-20, 1, 11}));
    // An empty frustum lets every box in.
    EXPECT_EQ(CreateQZFrustum()->TestBox({1e6, 1e6, 1e6}, {2e6, 2e6, 2e6}), kFrustumInside);
}

TEST(MapFrustum, PlanesFromCorners) {
    // A: the near quad, B: the far quad (map vertices), and the same as 44-byte records.
    const D3DXVECTOR3 a[4] = {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}};
    const D3DXVECTOR3 b[4] = {{-4, 4, 4}, {4, 4, 4}, {4, -4, 4}, {-4, -4, 4}};
    TQZMapVertex va[4], vb[4];
    uint8_t ra[4 * 44] = {}, rb[4 * 44] = {};
    for (int i = 0; i < 4; ++i) {
        va[i].x = a[i].x, va[i].y = a[i].y, va[i].z = a[i].z;
        vb[i].x = b[i].x, vb[i].y = b[i].y, vb[i].z = b[i].z;
        std::memcpy(ra + i * 44, &a[i], 12);
        std::memcpy(rb + i * 44, &b[i], 12);
    }
    const IQZFrustumPtr f = CreateQZFrustum(), g = CreateQZFrustum();
    f->BuildFromCorners(va, vb);
    g->BuildFromCorners44(ra, rb);
    const D3DXVECTOR3 triplets[6][3] = {{b[2], b[1], b[0]}, {a[1], a[2], a[3]}, {a[0], a[3], b[3]},
                                        {a[1], b[1], b[2]}, {a[0], b[0], b[1]}, {a[3], a[2], b[2]}};
    for (int i = 0; i < 6; ++i) {
        D3DXPLANE expected, normalised, got, got44;
        D3DXPlaneFromPoints(&expected, triplets[i][0], triplets[i][1], triplets[i][2]);
        D3DXPlaneNormalize(&normalised, expected);
        f->GetPlane(i, got);
        g->GetPlane(i, got44);
        EXPECT_EQ(got, normalised) << i;
        EXPECT_EQ(got44, normalised) << i;
        for (const D3DXVECTOR3& p : triplets[i])
            EXPECT_NEAR(D3DXPlaneDotCoord(got, p), 0, 1e-4) << i;
    }
}

TEST(MapCamera, KeysAndWheel) {
    CBaseCamera camera;
    const struct {
        uint32_t Key;
        uint8_t Expected;
    } keys[] = {{37, 0},  {'A', 0}, {100, 0}, {39, 1}, {'D', 1}, {102, 1}, {38, 2},  {'W', 2},
                {104, 2}, {40, 3},  {'S', 3}, {98, 3}, {33, 4},  {'E', 4}, {105, 4}, {34, 5},
                {'Q', 5}, {99, 5},  {36, 6},  {17, 7}, {'X', 9}, {0, 9},   {'a', 9}};
    for (const auto& k : keys)
        EXPECT_EQ(camera.KeyFromVirtualKey(k.Key), k.Expected) << k.Key;

    EXPECT_EQ(camera.ProcessWindowMessage(WM_KEYDOWN, 'Q', 0), 0);
    EXPECT_EQ(camera.GetKeyState(5), 0x81);
    EXPECT_TRUE(CBaseCamera::IsKeyPressed(camera.GetKeyState(5)));
    camera.ProcessWindowMessage(WM_KEYUP, 'Q', 0);
    EXPECT_EQ(camera.GetKeyState(5), 0x80);
    EXPECT_FALSE(CBaseCamera::IsKeyPressed(camera.GetKeyState(5)));
    camera.ProcessWindowMessage(WM_KEYDOWN, 'X', 0); // no camera key: nothing changes
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(camera.GetKeyState(k), k == 5 ? 0x80 : 0) << k;

    camera.ProcessWindowMessage(WM_MOUSEWHEEL, intptr_t(uint32_t(uint16_t(int16_t(-240))) << 16), 0);
    EXPECT_EQ(camera.GetWheelNotches(), -2);
    camera.ProcessWindowMessage(WM_MOUSEWHEEL, intptr_t(360u << 16), 0);
    EXPECT_EQ(camera.GetWheelNotches(), 3);
}

} // namespace

} // namespace QZMapCamera_test
