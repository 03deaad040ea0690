// Map render utilities: vertex builders, the slab test, polygon splitting, the field-of-view conversion,
// picking rays checked against unprojection, and the world-space drawing helpers checked by pixels under Xvfb
// (a failing picture is written beside the test's output), including the states they leave after a failed
// draw.
#include "maps/view/QZMapRenderUtils.h"

#include <QImage>
#include <cmath>
#include <numbers>

#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

namespace QZMapRenderUtils_test {
using namespace qzgl;

namespace {

constexpr double kPi = std::numbers::pi;

::testing::AssertionResult Near(const D3DXVECTOR3& got, const D3DXVECTOR3& want, float tolerance = 1e-4f) {
    // The tolerance applies to each component on its own, not to the distance between the points.
    // A NaN in any component makes its comparison false, so it is reported as a mismatch.
    if (std::fabs(got.x - want.x) <= tolerance && std::fabs(got.y - want.y) <= tolerance &&
        std::fabs(got.z - want.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") is not ("
                                         << want.x << ", " << want.y << ", " << want.z << ")";
}

// The ray tests compare directions through this, because GetMouseRay and unprojection give vectors
// of different lengths.
D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, v);
    return out;
}

// D3DXMatrixIdentity returns the address of the matrix it filled, so dereferencing it copies m
// into the return value before m goes out of scope.
D3DXMATRIX Identity() {
    D3DXMATRIX m;
    return *D3DXMatrixIdentity(&m);
}

TEST(MapRenderUtilsTest, VertexBuildersFillEveryField) {
    // Every argument differs from the others, so two swapped fields would show up.
    const TQZMapVertex v = CreateMapVertex(1, 2, 3, 0.25f, 0.75f, 0x80112233);
    EXPECT_EQ(v.x, 1);
    EXPECT_EQ(v.y, 2);
    EXPECT_EQ(v.z, 3);
    EXPECT_EQ(v.u, 0.25f);
    EXPECT_EQ(v.v, 0.75f);
    EXPECT_EQ(v.diffuse, 0x80112233u);
    EXPECT_EQ(v.specular, 0u);
    EXPECT_TRUE(Near({v.nx, v.ny, v.nz}, {0, 1, 0})) << "the normal points up, so lit vertices are not black";

    TQZMapVertex simple;
    // Junk goes in first: the zero checks below then prove that VectorToSimpleVertex writes these
    // fields itself and doesn't rely on a cleared vertex.
    simple.specular = 0xFFFFFFFF, simple.u = 9;
    VectorToSimpleVertex({4, 5, 6}, 0xFF00FF00, simple);
    EXPECT_TRUE(Near({simple.x, simple.y, simple.z}, {4, 5, 6}));
    EXPECT_TRUE(Near({simple.nx, simple.ny, simple.nz}, {0, 1, 0}));
    EXPECT_EQ(simple.specular, 0u);
    EXPECT_EQ(simple.u, 0);
    EXPECT_EQ(simple.v, 0);

    TQZMapVertex rect[4];
    // The size is halved around the centre: x runs 10 - 2 to 10 + 2 and z runs 20 - 1 to 20 + 1,
    // while y stays 1. The corners go round in a ring from low x and high z; u grows with x, and v
    // grows as z falls.
    CreateMapVertexRect({10, 1, 20}, {4, 2}, 0xFF0000FF, rect);
    const float want[4][5] = {{8, 1, 21, 0, 0}, {12, 1, 21, 1, 0}, {12, 1, 19, 1, 1}, {8, 1, 19, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Near({rect[i].x, rect[i].y, rect[i].z}, {want[i][0], want[i][1], want[i][2]}))
            << "corner " << i;
        EXPECT_EQ(rect[i].u, want[i][3]) << "corner " << i;
        EXPECT_EQ(rect[i].v, want[i][4]) << "corner " << i;
    }

    D3DXVECTOR3 centre;
    GetBoxCenter({-2, 0, 4}, {2, 6, 8}, centre);
    EXPECT_TRUE(Near(centre, {0, 3, 6}));
}

TEST(MapRenderUtilsTest, CubeFacesLieOnTheirSidesAndTurnClockwiseFromOutside) {
    // Six faces of four vertices each: the corners aren't shared between faces, since each face
    // needs its own normal and texture coordinates.
    TQZMapVertex cube[24];
    const D3DXVECTOR3 c{1, 2, 3};
    // The last argument is half the edge: with 0.5 every corner lies 0.5 from the centre on each
    // axis, which makes a cube of edge 1.
    CreateMapCube(c, 0xFFFFFFFF, cube, 0.5);
    // The corners of a face zigzag (top left, top right, bottom left, bottom right in texture
    // space), unlike the ring order of CreateMapVertexRect. Index lists made for one order don't
    // fit the other.
    const float tex[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int f = 0; f < 6; ++f) {
        const TQZMapVertex* face = cube + f * 4;
        const D3DXVECTOR3 n{face[0].nx, face[0].ny, face[0].nz};
        EXPECT_FLOAT_EQ(D3DXVec3Length(n), 1) << "face " << f;
        for (int k = 0; k < 4; ++k) {
            const D3DXVECTOR3 p{face[k].x, face[k].y, face[k].z};
            // The dot product is the corner's distance from the centre along the face normal, so
            // 0.5 puts it in that face's plane. The loop below then checks that it is a corner of
            // the cube and not some other point of the plane.
            EXPECT_NEAR(D3DXVec3Dot(p - c, n), 0.5f, 1e-5) << "face " << f << " corner " << k;
            for (float axis : {p.x - c.x, p.y - c.y, p.z - c.z})
                EXPECT_NEAR(std::fabs(axis), 0.5f, 1e-5) << "face " << f << " corner " << k;
            EXPECT_EQ(face[k].u, tex[k][0]);
            EXPECT_EQ(face[k].v, tex[k][1]);
        }
        // Clockwise seen from outside in a left-handed world: the edge cross product points outwards.
        D3DXVECTOR3 cross;
        D3DXVec3Cross(
            &cross,
            D3DXVECTOR3{face[1].x, face[1].y, face[1].z} - D3DXVECTOR3{face[0].x, face[0].y, face[0].z},
            D3DXVECTOR3{face[2].x, face[2].y, face[2].z} - D3DXVECTOR3{face[0].x, face[0].y, face[0].z});
        EXPECT_GT(D3DXVec3Dot(cross, n), 0) << "face " << f;
    }
}

TEST(MapRenderUtilsTest, FieldOfViewConversion) {
    const double h = 480;
    // With equal lengths the conversion has to give back the angle it was given, over narrow and
    // wide angles alike.
    for (double fov : {0.1, kPi / 4, kPi / 2, 2.5})
        EXPECT_NEAR(CalcFieldOfView(h, h, fov), fov, 1e-12) << fov;
    // The tangent of the half angle scales with the length, not the angle itself: tan(45°) = 1
    // becomes 0.5, and 2 * atan(0.5) is 53.1301 degrees. Plain proportion would give 45.
    EXPECT_NEAR(CalcFieldOfView(h / 2, h, kPi / 2) * 180 / kPi, 53.1301, 1e-4);
    EXPECT_NEAR(CalcFieldOfView(h / 2, h, kPi / 2), 2 * std::atan(0.5), 1e-12);
    EXPECT_GT(CalcFieldOfView(2 * h, h, kPi / 4), kPi / 4) << "a longer length spans a wider angle";
}

TEST(MapRenderUtilsTest, SlabTestAgainstABox) {
    const D3DXVECTOR3 boxMin{-1, -1, -1}, boxMax{1, 1, 1};
    // The entry and exit columns count for hits alone. Worked row: from y = 10 with direction -20,
    // the box is entered at (1 - 10) / -20 = 0.45 and left at (-1 - 10) / -20 = 0.55, so the
    // direction's length doesn't change the points. In the row passing beside, x is inside for
    // 2..4 but z for -4..-2, and the ranges don't meet.
    struct Row {
        const char* name;
        D3DXVECTOR3 origin, direction;
        bool hit;
        D3DXVECTOR3 entry, exit;
    } rows[] = {
        {"parallel to x, outside the y slab", {-5, 2, 0}, {1, 0, 0}, false, {}, {}},
        {"parallel to x, outside the z slab", {-5, 0, -1.5f}, {1, 0, 0}, false, {}, {}},
        {"parallel to x, through the box", {-5, 0.5f, 0}, {1, 0, 0}, true, {-1, 0.5f, 0}, {1, 0.5f, 0}},
        {"parallel to x, grazing the face y = 1", {-5, 1, 0}, {1, 0, 0}, true, {-1, 1, 0}, {1, 1, 0}},
        {"from inside the box", {0, 0, 0}, {0, 0, 2}, true, {0, 0, -1}, {0, 0, 1}},
        {"diagonal through a corner region", {-3, -3, -3}, {1, 1, 1}, true, {-1, -1, -1}, {1, 1, 1}},
        {"diagonal passing beside", {-3, 0, -3}, {1, 0, -1}, false, {}, {}},
        {"slanted, not normalised", {0, 10, 0}, {0, -20, 0}, true, {0, 1, 0}, {0, -1, 0}},
    };
    for (const Row& row : rows) {
        // Both points start far outside any expected result, so a hit that left one unwritten
        // would fail the comparison.
        D3DXVECTOR3 entry{99, 99, 99}, exit{99, 99, 99};
        // Mind the argument order: the exit point comes before the entry point, and the two box
        // corners stand on either side of them.
        ASSERT_EQ(rayAABBIntersect(row.origin, row.direction, boxMin, exit, entry, boxMax), row.hit)
            << row.name;
        if (!row.hit) continue;
        EXPECT_TRUE(Near(entry, row.entry)) << row.name;
        EXPECT_TRUE(Near(exit, row.exit)) << row.name;
    }
    // From inside, the entry lies behind the origin: its parameter along the direction is negative.
    D3DXVECTOR3 entry, exit;
    // The box is entered at x = -1, which is -1.5 along the ray, and left at x = 1, which is +0.5.
    // A caller that wants the first point in front of the origin has to look at the sign itself.
    const D3DXVECTOR3 origin{0.5f, 0, 0}, direction{1, 0, 0};
    ASSERT_TRUE(rayAABBIntersect(origin, direction, boxMin, exit, entry, boxMax));
    EXPECT_LT(D3DXVec3Dot(entry - origin, direction), 0);
    EXPECT_GT(D3DXVec3Dot(exit - origin, direction), 0);

    // One slab: a direction below 0.00001 passes only between its bounds (bounds included) and keeps the
    // range.
    float tNear = -5, tFar = 5;
    // After the range come the slab's upper bound, its lower bound, the direction and the origin.
    // Here the origin -1 sits exactly on the lower bound, which still counts as inside.
    EXPECT_TRUE(rayAABBIntersect1D(tNear, tFar, 1, -1, 0.000009f, -1));
    EXPECT_EQ(tNear, -5);
    EXPECT_EQ(tFar, 5);
    // The same near-parallel case with the other sign: the origin 1.01 is just past the upper
    // bound 1, so no point of the ray can be in the slab.
    EXPECT_FALSE(rayAABBIntersect1D(tNear, tFar, 1, -1, -0.000009f, 1.01f));
    // A slab that begins after the range ends fails.
    tNear = 0, tFar = 1;
    // From 0 with direction 1 the slab 3..5 is reached at 3, after the range has ended at 1.
    EXPECT_FALSE(rayAABBIntersect1D(tNear, tFar, 5, 3, 1, 0));
    // A negative direction meets the upper bound first: 0.5 / -1 = -0.5 and -3 / -1 = 3. The range
    // 0..1 lies wholly within -0.5..3, so neither end moves; a slab can narrow the range but not
    // widen it.
    EXPECT_TRUE(rayAABBIntersect1D(tNear, tFar, 0.5f, -3, -1, 0));
    EXPECT_EQ(tNear, 0);
    EXPECT_FLOAT_EQ(tFar, 1);
}

TEST(MapRenderUtilsTest, SplitPolygonByAPlane) {
    const D3DXPLANE ground{0, 1, 0, 0}; // y = 0, positive above
    struct Row {
        const char* name;
        float middleY;
        bool onPlane;
    } rows[] = {
        {"exactly on the plane", 0, true},
        {"0.001 above counts as on it", 0.001f, true},
        {"0.001 below counts as on it", -0.001f, true},
        {"0.0011 above is in front", 0.0011f, false},
    };
    for (const Row& row : rows) {
        // One vertex is clearly above the plane and one clearly below, while b moves around the
        // 0.001 tolerance, whose bounds count as on the plane.
        const D3DXVECTOR3 a{0, 1, 0}, b{1, row.middleY, 0}, c{0, -1, 0};
        // The lists start with a stale point, so the size checks below also prove that
        // SplitPolygon clears its outputs before filling them.
        TQZMapVectorArray positive{{7, 7, 7}}, negative{{7, 7, 7}};
        SplitPolygon({a, b, c}, ground, positive, negative);
        auto has = [](const TQZMapVectorArray& list, const D3DXVECTOR3& p) {
            // The match is much finer than the plane's 0.001 tolerance: a vertex that counts as on
            // the plane must be passed on unmoved, not snapped to y = 0.
            return std::any_of(list.begin(), list.end(),
                               [&](const D3DXVECTOR3& q) { return Near(q, p, 1e-6f); });
        };
        EXPECT_TRUE(has(positive, a)) << row.name;
        EXPECT_TRUE(has(negative, c)) << row.name;
        EXPECT_FALSE(has(positive, c)) << row.name;
        EXPECT_FALSE(has(negative, a)) << row.name;
        EXPECT_TRUE(has(positive, b)) << row.name;
        EXPECT_EQ(has(negative, b), row.onPlane) << row.name << ": a vertex on the plane goes to both";
        // The edge c -> a crosses at the origin; with b in front, b -> c crosses as well.
        EXPECT_TRUE(has(positive, {0, 0, 0}) && has(negative, {0, 0, 0})) << row.name;
        // With b on the plane the front part is a, b and the cut on c -> a. With b in front, the
        // cut on b -> c joins them and makes four.
        EXPECT_EQ(positive.size(), row.onPlane ? 3u : 4u) << row.name;
        // Three either way: b, c and one cut when b is on the plane, or two cuts and c when b is
        // in front.
        EXPECT_EQ(negative.size(), 3u) << row.name;
        // The bounds allow 0.001 on the wrong side, because a vertex on the plane within the
        // tolerance goes to both lists as it is.
        for (const D3DXVECTOR3& p : positive)
            EXPECT_GE(p.y, -0.001f) << row.name;
        for (const D3DXVECTOR3& p : negative)
            EXPECT_LE(p.y, 0.001f) << row.name;
    }
    // A square cut through its middle: two rectangles in the square's order.
    TQZMapVectorArray positive, negative;
    // The walk goes through the vertices in order and adds each cut to both lists where it occurs.
    // The upper part ends with (1, 0) and (-1, 0), and the lower part starts with (1, 0), because
    // its own first vertex comes after that cut.
    SplitPolygon({{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}}, ground, positive, negative);
    ASSERT_EQ(positive.size(), 4u);
    ASSERT_EQ(negative.size(), 4u);
    EXPECT_TRUE(Near(positive[2], {1, 0, 0})) << "the cut follows the vertex it comes after";
    EXPECT_TRUE(Near(positive[3], {-1, 0, 0}));
    EXPECT_TRUE(Near(negative[0], {1, 0, 0}));

    // Fewer than three vertices are no polygon: both outputs come back empty, even for the
    // two-point line that does cross the plane.
    for (const TQZMapVectorArray& small : {TQZMapVectorArray{}, TQZMapVectorArray{{0, 1, 0}, {0, -1, 0}}}) {
        TQZMapVectorArray p{{1, 2, 3}}, n{{1, 2, 3}};
        SplitPolygon(small, ground, p, n);
        EXPECT_TRUE(p.empty()) << small.size() << " vertices";
        EXPECT_TRUE(n.empty()) << small.size() << " vertices";
    }
    EXPECT_EQ(CyPoint(ground, {0, 5, 0}), kPlaneSidePositive);
    // Sides differ when one is in front and the other behind. A vertex on the plane differs from
    // neither, so its edges get no extra cut; otherwise the on-plane rows above would hold more
    // than three points.
    EXPECT_FALSE(DifPlanes(kPlaneSideOn, kPlaneSideNegative));
    EXPECT_FALSE(DifPlanes(kPlaneSidePositive, kPlaneSidePositive));
    EXPECT_TRUE(DifPlanes(kPlaneSideNegative, kPlaneSidePositive));
}

TEST(MapRenderUtilsTest, PerspectiveRayMatchesUnprojection) {
    const int width = 640, height = 480;
    const D3DXVECTOR3 eye{3, 4, -10}, at{0, 0, 0}, up{0, 1, 0};
    D3DXMATRIX view, proj;
    D3DXMatrixLookAtLH(&view, eye, at, up);
    D3DXMatrixPerspectiveFovLH(&proj, float(kPi / 4), float(width) / height, 1, 100);
    // The depth range 0..1 lets the unprojection below use z = 0 for the near plane and z = 1 for
    // the far plane.
    const TQZViewport viewport{0, 0, width, height, 0, 1};
    D3DXMATRIX shifted;
    // Moving the world by +5 in x moves the eye by -5 as seen from inside it: (3, 4, -10) becomes
    // (-2, 4, -10). This row fails if the ray is left in the scene's space and not taken back
    // through the world matrix.
    D3DXMatrixTranslation(&shifted, 5, 0, 0);
    struct Row {
        const char* name;
        QPoint point;
        D3DXMATRIX world;
    } rows[] = {
        {"viewport centre", {320, 240}, Identity()},
        {"a corner", {0, 0}, Identity()},
        {"off centre", {500, 100}, Identity()},
        {"off centre in a moved world", {500, 100}, shifted},
    };
    for (const Row& row : rows) {
        D3DXVECTOR3 origin, direction;
        GetMouseRay(row.point, width, height, origin, direction, row.world, view, proj);
        D3DXVECTOR3 nearPoint, farPoint;
        const float x = float(row.point.x()), y = float(row.point.y());
        // Two points under the same pixel, one on each clipping plane, give the reference line
        // without using the code being tested.
        ASSERT_TRUE(D3DXVec3Unproject(&nearPoint, {x, y, 0}, &viewport, &proj, &view, &row.world));
        ASSERT_TRUE(D3DXVec3Unproject(&farPoint, {x, y, 1}, &viewport, &proj, &view, &row.world));
        D3DXVECTOR3 eyeInWorld;
        D3DXMATRIX inverseWorld;
        D3DXMatrixInverse(&inverseWorld, nullptr, row.world);
        D3DXVec3TransformCoord(&eyeInWorld, eye, inverseWorld);
        EXPECT_TRUE(Near(origin, eyeInWorld)) << row.name << ": the ray starts at the eye";
        // Only the directions are compared: the reference vector spans near to far plane, while
        // the ray has its own length.
        EXPECT_TRUE(Near(Normalized(direction), Normalized(farPoint - nearPoint))) << row.name;
    }
    // Through the centre the ray is the view direction, and its view-space length is 1 along z.
    D3DXVECTOR3 origin, direction;
    GetMouseRay({320, 240}, width, height, origin, direction, Identity(), view, proj);
    EXPECT_TRUE(Near(Normalized(direction), Normalized(at - eye)));
    EXPECT_NEAR(D3DXVec3Length(direction), 1, 1e-5);
    D3DXVECTOR3 fractional;
    // GetMouseRay takes a QPoint and so can name whole pixels only; half a pixel here must already
    // turn the ray measurably.
    GetMouseRayDouble(320.5f, 240, float(width), float(height), origin, fractional, Identity(), view, proj);
    EXPECT_FALSE(Near(fractional, direction, 1e-6f)) << "the float form keeps fractions of a pixel";
}

TEST(MapRenderUtilsTest, OrthographicRayIsNotNormalised) {
    // The view looks straight down the y axis, so the up vector has to be z: an up vector parallel
    // to the view direction gives no usable view matrix.
    const D3DXVECTOR3 eye{0, 50, 0}, at{0, 0, 0}, up{0, 0, 1};
    D3DXMATRIX view, proj;
    D3DXMatrixLookAtLH(&view, eye, at, up);
    // A 64 x 48 volume on a 64 x 48 viewport makes one world unit one pixel. From the eye at y =
    // 50, the near plane is at y = 49 and the far plane at y = -50, hence the length 99 below.
    D3DXMatrixOrthoLH(&proj, 64, 48, 1, 100);
    const TQZViewport viewport{0, 0, 64, 48, 0, 1};
    D3DXVECTOR3 origin, direction;
    // The order differs from GetMouseRay: viewport and projection come before the outputs, world
    // and view after them.
    GetMouseRayOrtho({48, 12}, viewport, proj, origin, direction, Identity(), view);
    // Pixel (48, 12) is 16 right of and 12 above the centre: x = 16, z = 12; the near plane is 1 below the
    // eye.
    EXPECT_TRUE(Near(origin, {16, 49, 12}));
    EXPECT_TRUE(Near(direction, {0, -99, 0}, 1e-3f)) << "from the near plane to the far plane";
    // Since the direction spans the whole view depth, a parameter of 0..1 along it runs from the
    // near to the far plane; it is not a distance in world units.
    EXPECT_NEAR(D3DXVec3Length(direction), 99, 1e-3);
}

// ---------------------------------------------------------------------------------------------------------
// Drawing

constexpr int kWidth = 64, kHeight = 48;
// These are RGB without alpha, matching the mask in AnyIs, while the drawing calls take ARGB.
constexpr uint32_t kBlack = 0x000000, kGreen = 0x00FF00, kRed = 0xFF0000, kBlue = 0x0000FF,
                   kYellow = 0xFFFF00;

// Each test draws into a 64 x 48 back buffer through dx and reads it back as an image. The states
// set in SetUp are also what the helpers are expected to leave behind, so tests change them first
// to see them come back.
class MapDrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("mapdraw", kWidth, kHeight));
        gl = dx->GetDevice();
        // Without filtering a texel's colour arrives unmixed, which the exact colour comparisons
        // need.
        dx->SetLinearFiltering(false);
        // The map view's drawing states: no lighting, Z test on, counter-clockwise culling.
        gl->SetRenderState(D3DRS_LIGHTING, 0);
        gl->SetRenderState(D3DRS_ZENABLE, 1);
        gl->SetRenderState(D3DRS_ZWRITEENABLE, 1);
        gl->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        gl->SetFVF(D3DFVF_MAPVERTEX);
        TopDown(false);
        gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    }
    void TearDown() override {
        // StatesComeBackWhenDrawsFail ends with the device still marked lost, so the mark is
        // removed before anything is released.
        if (gl) gl->SetLostStateForTest(0);
        // A skipped SetUp (no X server) made nothing to release.
        if (QZDirectXResources) QZDirectXResources->ReleaseTexture(texture);
        // The device goes last, after the texture that was created on it.
        dx.reset();
    }
    // Looking straight down at the origin, +x to the right and +z up the picture. Orthographic: one world
    // unit a pixel, so world (x, z) lies at pixel (32 + x, 24 - z). Perspective: 90 degrees from 20 units up.
    void TopDown(bool perspective) {
        // The matrices stay in members because Project needs the very ones that were given to the
        // device. In perspective, 20 units up at 90 degrees puts 20 units on 24 pixels, so one
        // unit on the ground is 1.2 pixels.
        D3DXMatrixLookAtLH(&view, {0, 20, 0}, {0, 0, 0}, {0, 0, 1});
        if (perspective)
            D3DXMatrixPerspectiveFovLH(&proj, float(kPi / 2), float(kWidth) / kHeight, 1, 100);
        else
            D3DXMatrixOrthoLH(&proj, kWidth, kHeight, 1, 100);
        gl->SetTransform(D3DTS_VIEW, view);
        gl->SetTransform(D3DTS_PROJECTION, proj);
        gl->SetTransform(D3DTS_WORLD, Identity());
    }
    // Gives the pixel that holds the projected point. floor rounds towards the left and top even
    // for points off the picture, where a plain cast would round towards zero.
    QPoint Project(const D3DXVECTOR3& p) {
        const TQZViewport viewport{0, 0, kWidth, kHeight, 0, 1};
        D3DXVECTOR3 out;
        const D3DXMATRIX world = Identity();
        D3DXVec3Project(&out, p, &viewport, &proj, &view, &world);
        return {int(std::floor(out.x)), int(std::floor(out.y))};
    }
    QImage Picture() { return gl->ReadSurface(dx->BackBuffer); }
    // True when one pixel of the column range [x0, x1] in row y has the colour.
    static bool AnyIs(const QImage& image, int x0, int x1, int y0, int y1, uint32_t rgb) {
        // Both ranges include their ends and must stay inside the picture; alpha is ignored.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == rgb) return true;
        return false;
    }
    // White leaves the vertex colour unchanged when the two are multiplied, so a textured part
    // shows up in the colour passed to the helper.
    void MakeWhiteTexture(uint32_t width, uint32_t height) {
        ASSERT_EQ(QZDirectXResources->CreateTexture(dx.get(), width, height, 1, 0, D3DFMT_A8R8G8B8,
                                                    D3DPOOL_MANAGED, texture),
                  D3D_OK);
        TQZGLTexturePtr t = QZDirectXResources->GetTexture(texture)->Texture;
        std::vector<uint32_t> white(size_t(width) * height, 0xFFFFFFFF);
        ASSERT_EQ(t->WriteLevel(0, reinterpret_cast<const uint8_t*>(white.data()), int32_t(width * 4)),
                  D3D_OK);
    }

    TQZTestDevice dx;
    // Borrowed from dx and valid while that is open. Null tells TearDown that SetUp didn't get as
    // far as a device.
    TQZGLDevice* gl = nullptr;
    D3DXMATRIX view, proj;
    int texture = -1;
};

TEST_F(MapDrawTest, CircleLiesOnTheGroundWithItsRimInTheOutlineColour) {
    // Perspective is needed here: looking straight down in an orthographic view, a change of
    // height wouldn't move a single pixel.
    TopDown(true);
    for (float height : {0.0f, 10.0f}) {
        gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        // Deliberately not the value expected afterwards: finding D3DCULL_CCW after the call
        // proves that the circle sets its states to fixed values and doesn't put back the
        // caller's.
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        ASSERT_EQ(Render3DCircle(dx.get(), {0, height, 0}, 0xFF00FF00, true, 0xFFFF0000, 8), D3D_OK);
        const QImage image = Picture();
        // For radius 8 the rim on the ground lands at 32 + 9.6, column 41. At height 10 the eye is
        // half as far away, so the raised rim would land at 32 + 19.2, column 51, which is checked
        // to be black.
        const QPoint centre = Project({0, 0, 0}), rim = Project({8, 0, 0}), raised = Project({8, height, 0});
        EXPECT_TRUE(PixelIs(image, centre.x(), centre.y(), kGreen)) << "height " << height;
        EXPECT_TRUE(PixelIs(image, rim.x() - 3, centre.y(), kGreen)) << "height " << height;
        // A line's pixel at a vertex it shares may fall in the next row: look one row either way.
        EXPECT_TRUE(AnyIs(image, rim.x() - 1, rim.x() + 1, centre.y() - 1, centre.y() + 1, kRed))
            << "the rim is drawn in the outline colour; " << SaveTestPicture(image, "rim");
        EXPECT_TRUE(PixelIs(image, rim.x() + 3, centre.y(), kBlack)) << "height " << height;
        if (height > 0) {
            EXPECT_TRUE(PixelIs(image, std::min(raised.x(), kWidth - 1), centre.y(), kBlack))
                << "a raised centre still draws on y = 0";
        }
        EXPECT_EQ(gl->GetRenderState(D3DRS_ZENABLE), 1u);
        EXPECT_EQ(gl->GetRenderState(D3DRS_CULLMODE), uint32_t(D3DCULL_CCW));
        EXPECT_EQ(gl->GetFVF(), uint32_t(D3DFVF_MAPVERTEX));
    }
    // Without its states the caller's are used as they are: a counter-clockwise circle is culled away.
    gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    gl->SetRenderState(D3DRS_ZENABLE, 0);
    ASSERT_EQ(Render3DCircle(dx.get(), {0, 0, 0}, 0xFF00FF00, false, 0xFFFF0000, 8), D3D_OK);
    const QImage image = Picture();
    const QPoint centre = Project({0, 0, 0});
    // The centre shows the culling, since it is covered by filled triangles; lines aren't culled,
    // so the rim would prove nothing.
    EXPECT_TRUE(PixelIs(image, centre.x(), centre.y(), kBlack));
    EXPECT_EQ(gl->GetRenderState(D3DRS_ZENABLE), 0u) << "no states touched";
}

TEST_F(MapDrawTest, MeasureLineBandMarkersAndTicks) {
    // The band's and the markers' turning follows the ends' order: callers draw the line without culling.
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Off beforehand, so that finding the Z test on afterwards shows the call turned it on.
    gl->SetRenderState(D3DRS_ZENABLE, 0);
    ASSERT_EQ(Render3DMeasureLine(dx.get(), {-16, 0, 0}, {16, 0, 0}, 3, 0xFFFFFF00, 0xFF00FF00), D3D_OK);
    const QImage image = Picture();
    // The width 3 is taken to each side, so the band covers z = -3..3: rows 22 and 26 are z = 2
    // and -2, and row 17 at z = 7 lies outside.
    EXPECT_TRUE(PixelIs(image, 32, 22, kGreen)) << "band between the ends";
    EXPECT_TRUE(PixelIs(image, 32, 26, kGreen));
    // Red for the centre line and ticks, and blue for the markers, are the function's own colours;
    // the two passed in are the outline and the fill.
    EXPECT_TRUE(AnyIs(image, 32, 32, 23, 24, kRed)) << "centre line; " << SaveTestPicture(image, "line");
    EXPECT_TRUE(AnyIs(image, 32, 32, 20, 21, kYellow)) << "band outline at z = 3";
    EXPECT_TRUE(PixelIs(image, 32, 17, kBlack)) << "outside the band";
    // End markers: squares of half side 7.5 around each end, drawn over the band.
    EXPECT_TRUE(PixelIs(image, 32 - 16 - 5, 24 - 5, kBlue));
    EXPECT_TRUE(PixelIs(image, 32 + 16 + 5, 24 + 5, kBlue));
    EXPECT_TRUE(PixelIs(image, 32 - 16 - 9, 24, kBlack));
    // Ticks across each end, 0.75 of the width either way.
    EXPECT_TRUE(AnyIs(image, 15, 16, 22, 22, kRed)) << "tick at the first end";
    EXPECT_EQ(gl->GetRenderState(D3DRS_ZENABLE), 1u) << "the Z test is on afterwards";

    // Same x and z: nothing at all, whatever the heights.
    gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    gl->SetRenderState(D3DRS_ZENABLE, 0);
    // The counter shows that no primitive was even submitted, which a black picture alone can't
    // tell.
    const uint64_t drawn = gl->DrawnPrimitives();
    EXPECT_EQ(Render3DMeasureLine(dx.get(), {5, 0, 5}, {5, 7, 5}, 3, 0xFFFFFF00, 0xFF00FF00), D3D_OK);
    EXPECT_EQ(gl->DrawnPrimitives(), drawn);
    const QImage empty = Picture();
    EXPECT_TRUE(PixelIs(empty, 37, 19, kBlack));
    EXPECT_EQ(gl->GetRenderState(D3DRS_ZENABLE), 0u) << "no states touched";
}

TEST_F(MapDrawTest, PlaceholderWithoutTextureDrawsOnlyTheBox) {
    // No texture at all and an id that names none must behave alike: the box is drawn, the call
    // succeeds, and the outline colour goes unused.
    for (int missing : {-1, 12345}) {
        gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        ASSERT_EQ(
            RenderEmptySpaceWithText(dx.get(), {20, 10}, 0xFF00FF00, missing, {10, 5000, -5}, 0xFFFF0000),
            D3D_OK);
        const QImage image = Picture();
        // The box covers x -10..10, z -5..5: columns 22..41, rows 19..28.
        EXPECT_TRUE(PixelIs(image, 32, 24, kGreen)) << missing;
        EXPECT_TRUE(PixelIs(image, 23, 20, kGreen)) << missing;
        EXPECT_TRUE(PixelIs(image, 32, 19, kGreen)) << "no outline: " << missing;
        // This pixel is inside the tab that the same arguments give with a texture in the next
        // test.
        EXPECT_TRUE(PixelIs(image, 36, 31, kBlack)) << "no tab: " << missing;
        EXPECT_TRUE(PixelIs(image, 20, 24, kBlack)) << missing;
        EXPECT_EQ(gl->GetRenderState(D3DRS_ALPHABLENDENABLE), 0u) << missing;
    }
}

TEST_F(MapDrawTest, PlaceholderWithTextureHangsTheTabAndOutlinesBoth) {
    MakeWhiteTexture(64, 32);
    // Another comparison than the one expected afterwards, chosen so that the box still draws over
    // the cleared depth.
    gl->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    // Texture 64 x 32 on a 20 x 10 box: tab 2 x 1 scaled by the eye's distance / 100 (50), capped at half the
    // box: 10 x 5, centred at (5, 0, -7.5): columns 32..41, rows 29..33.
    ASSERT_EQ(RenderEmptySpaceWithText(dx.get(), {20, 10}, 0xFF00FF00, texture, {10, 5000, -5}, 0xFFFF0000),
              D3D_OK);
    QImage image = Picture();
    EXPECT_TRUE(PixelIs(image, 30, 24, kGreen)) << "box";
    EXPECT_TRUE(PixelIs(image, 36, 31, kGreen)) << "tab: white texture in the box colour";
    // World x = -4 here, left of the tab, which starts at x = 0; the row is below the box's near
    // edge.
    EXPECT_TRUE(PixelIs(image, 28, 31, kBlack)) << "beside the tab";
    EXPECT_TRUE(AnyIs(image, 28, 28, 18, 19, kRed))
        << "outline along the far edge; " << SaveTestPicture(image, "tab");
    EXPECT_TRUE(AnyIs(image, 36, 36, 33, 34, kRed)) << "outline along the tab's bottom";
    EXPECT_TRUE(AnyIs(image, 27, 27, 28, 29, kRed)) << "outline along the near edge left of the tab";
    EXPECT_EQ(gl->GetRenderState(D3DRS_ZFUNC), uint32_t(D3DCMP_LESSEQUAL));
    EXPECT_EQ(gl->GetRenderState(D3DRS_ALPHABLENDENABLE), 0u);

    // Near the box the tab keeps its own scale: 2 x 1 times 1 (eye 100 from the corner).
    gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    // The eye passed in sets the tab's scale alone; the view matrix is unchanged. It stands right
    // above the corner (10, 0, -5), so its height is the distance: 100 / 100 = 1, and the tab
    // covers x 8..10 and z -6..-5.
    ASSERT_EQ(RenderEmptySpaceWithText(dx.get(), {20, 10}, 0xFF00FF00, texture, {10, 100, -5}, 0xFFFF0000),
              D3D_OK);
    image = Picture();
    EXPECT_TRUE(PixelIs(image, 36, 31, kBlack)) << "a small tab";
    // The tab is one pixel row high, so its outline may cover all of it: either colour shows that
    // it is there.
    EXPECT_TRUE(AnyIs(image, 40, 41, 29, 30, kRed) || AnyIs(image, 40, 41, 29, 30, kGreen))
        << "at the corner";
}

TEST_F(MapDrawTest, StatesComeBackWhenDrawsFail) {
    MakeWhiteTexture(64, 32);
    // From here on draws report a lost device, while render states can still be set and read. The
    // texture has to be made before this.
    gl->SetLostStateForTest(D3DERR_DEVICELOST);

    gl->SetRenderState(D3DRS_ZENABLE, 0);
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    EXPECT_EQ(Render3DCircle(dx.get(), {0, 0, 0}, 0xFF00FF00, true, 0xFFFF0000, 8), D3DERR_DEVICELOST);
    EXPECT_EQ(gl->GetRenderState(D3DRS_ZENABLE), 1u);
    EXPECT_EQ(gl->GetRenderState(D3DRS_CULLMODE), uint32_t(D3DCULL_CCW));

    // Switched off again, because the circle call above left it on and would hide a missing reset.
    gl->SetRenderState(D3DRS_ZENABLE, 0);
    EXPECT_EQ(Render3DMeasureLine(dx.get(), {-5, 0, 0}, {5, 0, 0}, 1, 0xFFFFFF00, 0xFF00FF00),
              D3DERR_DEVICELOST);
    EXPECT_EQ(gl->GetRenderState(D3DRS_ZENABLE), 1u);

    gl->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    EXPECT_EQ(RenderEmptySpaceWithText(dx.get(), {20, 10}, 0xFF00FF00, texture, {0, 50, 0}, 0xFFFF0000),
              D3DERR_DEVICELOST);
    EXPECT_EQ(gl->GetRenderState(D3DRS_ZFUNC), uint32_t(D3DCMP_LESSEQUAL));
    EXPECT_EQ(gl->GetRenderState(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(RenderEndPoint(dx.get(), {0, 0, 0}, 0xFF0000FF, 1), D3DERR_DEVICELOST);

    // A missing device is reported as an invalid call, distinct from the lost device of the calls
    // above.
    EXPECT_EQ(Render3DCircle(nullptr, {0, 0, 0}, 0, true, 0, 1), D3DERR_INVALIDCALL) << "no device";
}

// The map view's 33 icon textures ship beside the program and load as A8R8G8B8 with a full mip chain.
TEST_F(MapDrawTest, ShippedMapTexturesLoad) {
    const char* names[] = {
        "Site.bmp",          "Building.bmp",      "Camera.bmp",
        "Cross3.dds",        "Map_Back.dds",      "Map_View.dds",
        "Map_Captions.dds",  "Map_Delete.dds",    "Map_Move.dds",
        "Map_Rotate.dds",    "Map_Scale.dds",     "Map_Prop.dds",
        "Map_Up.dds",        "Map_Right.dds",     "Map_Down.dds",
        "Map_Left.dds",      "Map_VideoAdj.dds",  "Radar_Plot.dds",
        "Radar_Human.dds",   "Radar_Car.dds",     "Radar_Vehicle.dds",
        "Radar_Heli.dds",    "Radar_Boat.dds",    "Start.dds",
        "Stop.dds",          "Detector_Conf.dds", "Map_Ok.dds",
        "Map_Cancel.dds",    "Map_Hint.dds",      "Map_Calibrate.dds",
        "Map_ShowEdges.dds", "Map_FOV.dds",       "Map_Surveillance.dds",
    };
    // Ties the list to the stated count, so adding or dropping a name without changing the number
    // stops the build.
    static_assert(std::size(names) == 33);
    const std::string folder = std::string(QZ_BINARY_DIR) + "/Data/Map/Textures/";
    for (const char* name : names) {
        int id = -1;
        ASSERT_EQ(QZDirectXResources->CreateTextureFromFile(dx.get(), folder + name, id, D3DFMT_A8R8G8B8),
                  D3D_OK)
            << name;
        const TQZGLTexturePtr t = QZDirectXResources->GetTexture(id)->Texture;
        EXPECT_EQ(t->Width(), 64u) << name;
        EXPECT_EQ(t->Height(), 64u) << name;
        // A full chain from 64 halves down to 1: 64, 32, 16, 8, 4, 2, 1 makes seven levels.
        EXPECT_EQ(t->LevelCount(), 7u) << name;
        TQZLockedRect locked;
        ASSERT_EQ(t->LockRect(0, locked), D3D_OK) << name;
        const auto* texels = reinterpret_cast<const uint32_t*>(locked.Bits);
        const uint32_t corner = texels[0];
        const bool bmp = std::string(name).ends_with(".bmp");
        // Pictures on a tile are opaque; icons have clear corners and an opaque middle part of the drawing.
        EXPECT_EQ(corner >> 24, bmp ? 0xFFu : 0u) << name;
        // Rows are stepped by Pitch in bytes, as a locked row may be longer than its 64 texels.
        // The count needs more than 100 fully opaque texels out of 4096, so an empty or wholly
        // transparent picture fails.
        int opaque = 0;
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                opaque += (reinterpret_cast<const uint32_t*>(locked.Bits + size_t(y) * locked.Pitch)[x] >>
                           24) == 0xFF;
        // The texel pointers are valid while the level is locked; corner was copied out, and
        // nothing reads through them after this.
        t->UnlockRect(0);
        EXPECT_GT(opaque, 100) << name << ": the drawing is there";
        QZDirectXResources->ReleaseTexture(id);
    }
}

} // namespace

} // namespace QZMapRenderUtils_test
