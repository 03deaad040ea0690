// The vector and matrix helpers against values worked out by hand: the map view's start camera, projections,
// rotations, inverses and planes.
#include "platform/gl/QZGLMath.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace QZGLMath_test {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

::testing::AssertionResult Near(const D3DXVECTOR3& got, const D3DXVECTOR3& want, float tolerance = 1e-4f) {
    if (std::fabs(got.x - want.x) <= tolerance && std::fabs(got.y - want.y) <= tolerance &&
        std::fabs(got.z - want.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") is not ("
                                         << want.x << ", " << want.y << ", " << want.z << ")";
}

::testing::AssertionResult Near(const D3DXMATRIX& got, const D3DXMATRIX& want, float tolerance = 1e-4f) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (std::fabs(got.m[i][j] - want.m[i][j]) > tolerance)
                return ::testing::AssertionFailure() << "element [" << i << "][" << j << "] is "
                                                     << got.m[i][j] << ", expected " << want.m[i][j];
    return ::testing::AssertionSuccess();
}

TEST(GLMathTest, LookAtFromTheMapViewsStartCamera) {
    // Eye (0, 100, 0) looking at (0, 0, 50.01): the view direction is (0, -100, 50.01) / 111.8078, the right
    // axis stays +x, the up axis is the direction turned up by a right angle.
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, {0, 100, 0}, {0, 0, 50.01f}, {0, 1, 0});
    const float length = std::sqrt(100.0f * 100.0f + 50.01f * 50.01f);
    const float zy = -100.0f / length, zz = 50.01f / length;
    EXPECT_TRUE(Near(view, D3DXMATRIX(1, 0, 0, 0, 0, zz, zy, 0, 0, -zy, zz, 0, 0, -100 * zz, -100 * zy, 1)));
    // The camera's angles come from the third row of the view's inverse: pitch 63.43 degrees down, yaw 0.
    D3DXMATRIX inverse;
    ASSERT_NE(D3DXMatrixInverse(&inverse, nullptr, view), nullptr);
    const float yaw = std::atan2(inverse.m[2][0], inverse.m[2][2]);
    const float pitch = -std::atan2(inverse.m[2][1], std::hypot(inverse.m[2][2], inverse.m[2][0]));
    EXPECT_NEAR(pitch * 180 / kPi, 63.43f, 0.01f);
    EXPECT_NEAR(yaw, 0.0f, 1e-6f);
    // The eye goes to the origin of camera space; the look-at point lies straight ahead at its distance.
    D3DXVECTOR3 p;
    EXPECT_TRUE(Near(*D3DXVec3TransformCoord(&p, {0, 100, 0}, view), {0, 0, 0}));
    EXPECT_TRUE(Near(*D3DXVec3TransformCoord(&p, {0, 0, 50.01f}, view), {0, 0, length}, 1e-3f));
}

TEST(GLMathTest, ProjectionsMapNearAndFarToZeroAndOne) {
    // PerspectiveFovLH(pi/2, 2, 1, 101): x scale 1/2, y scale 1, z from 0 at the near plane to 1 at the far.
    D3DXMATRIX perspective;
    D3DXMatrixPerspectiveFovLH(&perspective, kPi / 2, 2.0f, 1.0f, 101.0f);
    EXPECT_TRUE(Near(perspective, D3DXMATRIX(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0)));
    // OrthoLH(40, 20, -10, 10): 2/40, 2/20, z = (z + 10) / 20.
    D3DXMATRIX ortho;
    D3DXMatrixOrthoLH(&ortho, 40, 20, -10, 10);
    EXPECT_TRUE(Near(ortho, D3DXMATRIX(0.05f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.05f, 0, 0, 0, 0.5f, 1)));
    struct Row {
        const D3DXMATRIX* m;
        D3DXVECTOR3 in, out;
    } rows[] = {
        {&perspective, {0, 0, 1}, {0, 0, 0}}, {&perspective, {0, 0, 101}, {0, 0, 1}},
        {&perspective, {2, 1, 1}, {1, 1, 0}}, {&perspective, {-20, -10, 10}, {-1, -1, 0.909f}},
        {&ortho, {20, -10, -10}, {1, -1, 0}}, {&ortho, {0, 0, 10}, {0, 0, 1}},
    };
    for (const Row& row : rows) {
        D3DXVECTOR3 p;
        EXPECT_TRUE(Near(*D3DXVec3TransformCoord(&p, row.in, *row.m), row.out))
            << "(" << row.in.x << ", " << row.in.y << ", " << row.in.z << ")";
    }
}

TEST(GLMathTest, RotationsTurnTheAxesTheLeftHandedWay) {
    struct Row {
        const char* name;
        float yaw, pitch, roll;
        D3DXVECTOR3 in, out;
    } rows[] = {
        {"yaw turns +z towards +x", kPi / 2, 0, 0, {0, 0, 1}, {1, 0, 0}},
        {"pitch turns +z down", 0, kPi / 2, 0, {0, 0, 1}, {0, -1, 0}},
        {"roll turns +x towards +y", 0, 0, kPi / 2, {1, 0, 0}, {0, 1, 0}},
        {"pitch before yaw", kPi / 2, kPi / 2, 0, {1, 0, 0}, {0, 0, -1}},
        {"roll before pitch", 0, kPi / 2, kPi / 2, {1, 0, 0}, {0, 0, 1}},
    };
    for (const Row& row : rows) {
        D3DXMATRIX m;
        D3DXVECTOR3 p;
        D3DXMatrixRotationYawPitchRoll(&m, row.yaw, row.pitch, row.roll);
        EXPECT_TRUE(Near(*D3DXVec3TransformNormal(&p, row.in, m), row.out)) << row.name;
    }
}

TEST(GLMathTest, InverseUndoesAMatrixAndRefusesASingularOne) {
    D3DXMATRIX rotation, scaling, translation, inverse;
    D3DXMatrixRotationYawPitchRoll(&rotation, 0.3f, -0.7f, 1.1f);
    D3DXMatrixScaling(&scaling, 2, 0.5f, 3);
    D3DXMatrixTranslation(&translation, 5, -6, 7);
    const D3DXMATRIX m = scaling * rotation * translation;
    float determinant = 0;
    ASSERT_NE(D3DXMatrixInverse(&inverse, &determinant, m), nullptr);
    EXPECT_NEAR(determinant, 3.0f, 1e-4f); // 2 x 0.5 x 3; rotations and translations keep volumes
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_TRUE(Near(m * inverse, identity));
    EXPECT_TRUE(Near(inverse * m, identity));
    // A flat scaling has no inverse: nullptr, and the output keeps what it held.
    D3DXMATRIX flat, untouched = identity;
    D3DXMatrixScaling(&flat, 1, 0, 1);
    EXPECT_EQ(D3DXMatrixInverse(&untouched, &determinant, flat), nullptr);
    EXPECT_EQ(determinant, 0.0f);
    EXPECT_TRUE(D3DXMatrixIsIdentity(untouched));
}

TEST(GLMathTest, ProjectThenUnprojectReturnsThePoint) {
    D3DXMATRIX world, view, projection;
    D3DXMatrixRotationY(&world, 0.4f);
    D3DXMatrixLookAtLH(&view, {0, 100, 0}, {0, 0, 50.01f}, {0, 1, 0});
    D3DXMatrixPerspectiveFovLH(&projection, kPi / 4, 640.0f / 480.0f, 1, 3000);
    const TQZViewport viewport{10, 20, 640, 480, 0, 1};
    // The look-at point lands on the viewport's centre.
    D3DXVECTOR3 centre;
    D3DXVec3Project(&centre, {0, 0, 50.01f}, &viewport, &projection, &view, nullptr);
    EXPECT_TRUE(Near({centre.x, centre.y, 0}, {10 + 320, 20 + 240, 0}, 1e-3f));
    EXPECT_GT(centre.z, 0.0f);
    EXPECT_LT(centre.z, 1.0f);
    for (D3DXVECTOR3 point : {D3DXVECTOR3{0, 0, 50.01f}, D3DXVECTOR3{-30, 0, 80}, D3DXVECTOR3{12.5f, 7, 30},
                              D3DXVECTOR3{100, -3, 400}}) {
        D3DXVECTOR3 screen, back;
        D3DXVec3Project(&screen, point, &viewport, &projection, &view, &world);
        ASSERT_NE(D3DXVec3Unproject(&back, screen, &viewport, &projection, &view, &world), nullptr);
        EXPECT_TRUE(Near(back, point, 2e-3f * std::max(1.0f, D3DXVec3Length(point) / 50)))
            << "(" << point.x << ", " << point.y << ", " << point.z << ")";
    }
    // Without a viewport the result stays in device coordinates.
    D3DXVECTOR3 device;
    D3DXVec3Project(&device, {0, 0, 50.01f}, nullptr, &projection, &view, nullptr);
    EXPECT_TRUE(Near({device.x, device.y, 0}, {0, 0, 0}, 1e-4f));
    // A singular transform has no unprojection.
    D3DXMATRIX flat;
    D3DXMatrixScaling(&flat, 1, 0, 1);
    D3DXVECTOR3 none;
    EXPECT_EQ(D3DXVec3Unproject(&none, centre, &viewport, &projection, &view, &flat), nullptr);
}

TEST(GLMathTest, PlanesFromPointsNormaliseAndMeetLines) {
    D3DXPLANE plane;
    // Counter-clockwise seen from above in a left-handed world: the normal points up.
    D3DXPlaneFromPoints(&plane, {0, 2, 0}, {0, 2, 1}, {1, 2, 0});
    EXPECT_EQ(plane, (D3DXPLANE{0, 1, 0, -2}));
    EXPECT_FLOAT_EQ(D3DXPlaneDotCoord(plane, {5, 7, -3}), 5.0f);
    D3DXPLANE normalised;
    D3DXPlaneNormalize(&normalised, {0, 3, 4, 10});
    EXPECT_EQ(normalised, (D3DXPLANE{0, 0.6f, 0.8f, 2}));
    D3DXPlaneNormalize(&normalised, {0, 0, 0, 5});
    EXPECT_EQ(normalised, (D3DXPLANE{}));
    // A mouse ray from the eye through a point in front meets the ground y = 0.
    D3DXVECTOR3 hit;
    ASSERT_NE(D3DXPlaneIntersectLine(&hit, {0, 1, 0, 0}, {0, 100, 0}, {1, 90, 2}), nullptr);
    EXPECT_TRUE(Near(hit, {10, 0, 20}));
    EXPECT_EQ(D3DXPlaneIntersectLine(&hit, {0, 1, 0, 0}, {0, 1, 0}, {5, 1, 5}), nullptr);
    D3DXVECTOR3 cross, unit;
    EXPECT_TRUE(Near(*D3DXVec3Cross(&cross, {1, 0, 0}, {0, 1, 0}), {0, 0, 1}));
    EXPECT_TRUE(Near(*D3DXVec3Normalize(&unit, {}), {0, 0, 0}));
}

} // namespace

} // namespace QZGLMath_test
