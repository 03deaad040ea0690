/*
 * Does the map view's geometry, turns mouse points into rays, and draws simple world-space shapes.
 * A ray is built in the space of the world matrix passed in, so a box tested against it must be
 * given in that same space. Polygon splitting first classes each vertex by its side of the plane
 * and then cuts the edges that cross. The drawing functions build their vertices on the stack, go
 * on drawing after a failed draw, and rely on scope guards to reset the states they change.
 */
#include "maps/view/QZMapRenderUtils.h"

#include <cmath>
#include <numbers>

#include "video/QZDirectX.h"

using namespace qzgl;

// The header's extern declaration gives this constant external linkage; a constexpr variable would
// otherwise be private to this source.
constexpr D3DXVECTOR3 MapZeroVector{};

namespace {

// Compared with the raw plane equation, so it is a distance only when the plane's normal has unit
// length.
constexpr float kPlaneEpsilon = 0.001f;
// Below this a direction component counts as zero, which keeps the slab test from dividing by
// almost nothing.
constexpr float kParallelEpsilon = 0.00001f;
// Just under the largest float, so it stands for an unbounded ray until a slab narrows it.
constexpr float kFarAway = 3.4e38f;
constexpr int kCircleSegments = 36;

// Puts a render state back to a fixed value when the drawing scope ends, however it ends.
class TRenderStateGuard {
  public:
    // The previous state is not read: the caller names the value to leave behind. A null device or
    // active = false makes the guard do nothing.
    TRenderStateGuard(TQZGLDevice* gl, uint32_t state, uint32_t restoreTo, bool active = true)
        : m_gl(gl), m_state(state), m_restoreTo(restoreTo), m_active(active && gl) {}
    ~TRenderStateGuard() {
        if (m_active) m_gl->SetRenderState(m_state, m_restoreTo);
    }
    // A copy would reset the state a second time, at the end of its own scope.
    TRenderStateGuard(const TRenderStateGuard&) = delete;
    TRenderStateGuard& operator=(const TRenderStateGuard&) = delete;

  private:
    TQZGLDevice* m_gl;
    uint32_t m_state, m_restoreTo;
    bool m_active;
};

// Keeps the first failure of a helper's draws.
struct TDrawResult {
    HRESULT Value = D3D_OK;
    void Take(HRESULT hr) {
        if (Failed(hr) && !Failed(Value)) Value = hr;
    }
};

// The count is of primitives, not vertices: a fan of N vertices has N - 2 triangles and a line
// strip N - 1 lines.
HRESULT Draw(TQZGLDevice* gl, uint32_t type, uint32_t primitives, const TQZMapVertex* vertices) {
    return gl->DrawPrimitiveUP(type, primitives, vertices, sizeof(TQZMapVertex));
}

// Folds a null wrapper into a null device, so callers need one test for both.
TQZGLDevice* GLOf(TQZDirectX* device) {
    return device ? device->GetDevice() : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Geometry

void GetBoxCenter(const D3DXVECTOR3& a, const D3DXVECTOR3& b, D3DXVECTOR3& c) {
    c = a + (b - a) / 2.0f;
}

void VectorToSimpleVertex(const D3DXVECTOR3& p, uint32_t colour, TQZMapVertex& v) {
    v = CreateMapVertex(p.x, p.y, p.z, 0, 0, colour);
}

void CreateMapCube(const D3DXVECTOR3& centre, uint32_t colour, TQZMapVertex v[24], double s) {
    // Each face by its outward normal n and, seen from outside, its right r and up u (r x u = -n in this
    // left-handed world): top-left, top-right, bottom-left, bottom-right make a clockwise strip.
    struct Face {
        float n[3], r[3], u[3];
    };
    static constexpr Face faces[6] = {
        {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
        {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},   {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
    };
    // s is half the side: s = 1 gives a cube 2 wide.
    const float half = float(s);
    static constexpr float corners[4][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {-1, -1, 0, 1}, {1, -1, 1, 1}};
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 4; ++k) {
            const Face& face = faces[f];
            const D3DXVECTOR3 n(face.n[0], face.n[1], face.n[2]), r(face.r[0], face.r[1], face.r[2]),
                u(face.u[0], face.u[1], face.u[2]);
            // For the first face's first corner, n = (0, 0, -1), r counts -1 and u counts +1,
            // giving (-1, 1, -1) times half. Faces share no vertices because each needs its own
            // normal.
            const D3DXVECTOR3 p = centre + (n + r * corners[k][0] + u * corners[k][1]) * half;
            TQZMapVertex& out = v[f * 4 + k];
            out = CreateMapVertex(p.x, p.y, p.z, corners[k][2], corners[k][3], colour);
            // The builder's normal points up, so the face's own normal has to be written over it.
            out.nx = n.x, out.ny = n.y, out.nz = n.z;
        }
}

double CalcFieldOfView(double a, double b, double fov) {
    // The inner quotient is the viewing distance at which b fills fov (in radians); the angle of a
    // follows from that distance. With b = 2 and fov = 90 degrees the distance is 1, so a = 1
    // spans 2 atan(0.5), about 53 degrees.
    return 2 * std::atan((a / 2) / ((b / 2) / std::tan(fov / 2)));
}

uint8_t CyPoint(const D3DXPLANE& plane, const D3DXVECTOR3& p) {
    const float value = plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
    if (value > kPlaneEpsilon) return kPlaneSidePositive;
    if (value < -kPlaneEpsilon) return kPlaneSideNegative;
    return kPlaneSideOn;
}

bool DifPlanes(uint8_t c1, uint8_t c2) {
    return c1 != c2 && c1 != kPlaneSideOn && c2 != kPlaneSideOn;
}

void SplitPolygon(const TQZMapVectorArray& polygon, const D3DXPLANE& plane, TQZMapVectorArray& positive,
                  TQZMapVectorArray& negative) {
    // The outputs are emptied before the input is read, so polygon must not be the same array as
    // either of them.
    positive.clear();
    negative.clear();
    const size_t count = polygon.size();
    if (count < 3) return;
    std::vector<uint8_t> sides(count);
    for (size_t i = 0; i < count; ++i)
        sides[i] = CyPoint(plane, polygon[i]);
    // Each vertex is emitted before the cut on the edge that follows it, which keeps both outlines
    // in the input's order. A square with x from 0 to 2, cut at x = 1, gives two four-point halves
    // sharing both cut points. A polygon that merely touches the plane can leave one or two points
    // in the other output.
    for (size_t i = 0; i < count; ++i) {
        // The wrap to index 0 makes the closing edge get tested too.
        const size_t next = (i + 1) % count;
        const D3DXVECTOR3& a = polygon[i];
        if (sides[i] == kPlaneSidePositive || sides[i] == kPlaneSideOn) positive.push_back(a);
        if (sides[i] == kPlaneSideNegative || sides[i] == kPlaneSideOn) negative.push_back(a);
        // An end lying on the plane makes no cut here, since that vertex has already gone to both
        // sides.
        if (DifPlanes(sides[i], sides[next])) {
            // The two ends lie strictly on opposite sides, so the line is never parallel to the plane.
            D3DXVECTOR3 cut;
            if (D3DXPlaneIntersectLine(&cut, plane, a, polygon[next])) {
                positive.push_back(cut);
                negative.push_back(cut);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Picking

void GetMouseRayDouble(float x, float y, float width, float height, D3DXVECTOR3& origin,
                       D3DXVECTOR3& direction, const D3DXMATRIX& world, const D3DXMATRIX& view,
                       const D3DXMATRIX& proj) {
    D3DXMATRIX worldView = world * view, m;
    // The inverse takes view space back to the space of world. If the product cannot be inverted,
    // the identity leaves the ray in view space.
    if (!D3DXMatrixInverse(&m, nullptr, worldView)) D3DXMatrixIdentity(&m);
    // Pixels become -1 to 1 and are then divided by the projection scale, giving the point at view
    // depth 1. At width 800, x = 600 becomes 0.5 before that division. Width and height must not
    // be zero.
    const float vx = (2 * x / width - 1) / proj(0, 0);
    // The sign flips because screen y grows downwards and view y upwards.
    const float vy = -(2 * y / height - 1) / proj(1, 1);
    // Transforms (vx, vy, 1) by the upper three rows only, as a direction must not pick up the
    // translation.
    direction = {vx * m(0, 0) + vy * m(1, 0) + m(2, 0), vx * m(0, 1) + vy * m(1, 1) + m(2, 1),
                 vx * m(0, 2) + vy * m(1, 2) + m(2, 2)};
    // The eye is the view-space origin, so its transformed position is simply the translation row.
    origin = {m(3, 0), m(3, 1), m(3, 2)};
}

void GetMouseRay(QPoint point, int width, int height, D3DXVECTOR3& origin, D3DXVECTOR3& direction,
                 const D3DXMATRIX& world, const D3DXMATRIX& view, const D3DXMATRIX& proj) {
    GetMouseRayDouble(float(point.x()), float(point.y()), float(width), float(height), origin, direction,
                      world, view, proj);
}

void GetMouseRayOrtho(QPoint point, const TQZViewport& viewport, const D3DXMATRIX& proj, D3DXVECTOR3& origin,
                      D3DXVECTOR3& direction, const D3DXMATRIX& world, const D3DXMATRIX& view) {
    D3DXVECTOR3 nearPoint{float(point.x()), float(point.y()), 0},
        farPoint{float(point.x()), float(point.y()), 1};
    D3DXVECTOR3 start, end;
    // When either point cannot be unprojected both outputs become zero, so a zero direction tells
    // the caller that there is no ray.
    if (!D3DXVec3Unproject(&start, nearPoint, &viewport, &proj, &view, &world) ||
        !D3DXVec3Unproject(&end, farPoint, &viewport, &proj, &view, &world)) {
        origin = direction = MapZeroVector;
        return;
    }
    origin = start;
    // Left at full length, so parameter 0 is the near point and 1 the far point.
    direction = end - start;
}

bool rayAABBIntersect1D(float& tNear, float& tFar, float max, float min, float dir, float origin) {
    // A parallel ray never meets the slab's faces: it is inside for its whole length or not at
    // all, and the interval stays as it was.
    if (std::fabs(dir) < kParallelEpsilon) return min <= origin && origin <= max;
    float t1 = (min - origin) / dir, t2 = (max - origin) / dir;
    // A negative direction reaches max first. From origin 5 with direction -1, the slab 0 to 2
    // gives 5 and 3, swapped to 3 and 5.
    if (t1 > t2) std::swap(t1, t2);
    // Tested before narrowing, so a miss leaves the interval untouched and a hit keeps tNear <=
    // tFar. Touching at a single point counts as a hit.
    if (t1 > tFar || t2 < tNear) return false;
    tNear = std::max(tNear, t1);
    tFar = std::min(tFar, t2);
    return true;
}

bool rayAABBIntersect(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      D3DXVECTOR3& exit, D3DXVECTOR3& entry, const D3DXVECTOR3& boxMax) {
    // The interval starts open at both ends, so a box behind the origin is hit as well, with
    // negative parameters. Each axis narrows what the previous one left, and the points are
    // written only once all three overlap.
    float tNear = -kFarAway, tFar = kFarAway;
    if (!rayAABBIntersect1D(tNear, tFar, boxMax.x, boxMin.x, direction.x, origin.x)) return false;
    if (!rayAABBIntersect1D(tNear, tFar, boxMax.y, boxMin.y, direction.y, origin.y)) return false;
    if (!rayAABBIntersect1D(tNear, tFar, boxMax.z, boxMin.z, direction.z, origin.z)) return false;
    entry = origin + direction * tNear;
    exit = origin + direction * tFar;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Drawing

HRESULT Render3DCircle(TQZDirectX* device, const D3DXVECTOR3& centre, uint32_t fillColour, bool setStates,
                       uint32_t outlineColour, double radius) {
    TQZGLDevice* gl = GLOf(device);
    if (!gl) return D3DERR_INVALIDCALL;
    TQZMapVertex vertices[kCircleSegments + 1];
    for (int k = 0; k < kCircleSegments; ++k) {
        const double angle = k * 2 * std::numbers::pi / kCircleSegments;
        VectorToSimpleVertex(
            {float(centre.x + radius * std::cos(angle)), 0, float(centre.z + radius * std::sin(angle))},
            fillColour, vertices[k]);
    }
    // The guards are set up before the states change, and with setStates false they do nothing,
    // leaving the caller's states in force.
    TRenderStateGuard zTest(gl, D3DRS_ZENABLE, 1, setStates);
    TRenderStateGuard culling(gl, D3DRS_CULLMODE, D3DCULL_CCW, setStates);
    if (setStates) {
        device->SetTexture(-1);
        gl->SetFVF(D3DFVF_MAPVERTEX);
        gl->SetRenderState(D3DRS_ZENABLE, 0);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }
    TDrawResult result;
    // The fan starts from rim point 0 and has no centre vertex, so 36 points make 34 triangles.
    result.Take(Draw(gl, D3DPT_TRIANGLEFAN, kCircleSegments - 2, vertices));
    // Repeating the first point closes the rim. The fill must be drawn before this array is
    // recoloured for the outline.
    vertices[kCircleSegments] = vertices[0];
    for (TQZMapVertex& v : vertices)
        v.diffuse = outlineColour;
    result.Take(Draw(gl, D3DPT_LINESTRIP, kCircleSegments, vertices));
    return result.Value;
}

HRESULT RenderEndPoint(TQZDirectX* device, const D3DXVECTOR3& p, uint32_t colour, double size) {
    TQZGLDevice* gl = GLOf(device);
    if (!gl) return D3DERR_INVALIDCALL;
    // The small lift keeps the square out of the plane of a surface at the height of p.
    const float s = float(size), y = p.y + 0.01f;
    const TQZMapVertex square[4] = {
        CreateMapVertex(p.x - s, y, p.z - s, 0, 0, colour),
        CreateMapVertex(p.x + s, y, p.z - s, 0, 0, colour),
        CreateMapVertex(p.x + s, y, p.z + s, 0, 0, colour),
        CreateMapVertex(p.x - s, y, p.z + s, 0, 0, colour),
    };
    // Texture and vertex format must be set beforehand, as Render3DMeasureLine does before it
    // draws its end points.
    return Draw(gl, D3DPT_TRIANGLEFAN, 2, square);
}

HRESULT Render3DMeasureLine(TQZDirectX* device, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, double width,
                            uint32_t outlineColour, uint32_t fillColour) {
    TQZGLDevice* gl = GLOf(device);
    if (!gl) return D3DERR_INVALIDCALL;
    // Without this exit the perpendicular below would be divided by a zero length. Points that
    // differ only in height count as the same.
    if (p1.x == p2.x && p1.z == p2.z) return D3D_OK;
    const double dx = double(p2.x) - p1.x, dz = double(p2.z) - p1.z;
    const double length = std::hypot(dx, dz);
    // The horizontal perpendicular (-dz, dx), scaled to the band's half width.
    const D3DXVECTOR3 n{float(-dz / length * width), 0, float(dx / length * width)};
    // The end ticks reach three quarters of the way to the band's edges. For a line along x with
    // width 2, n is 2 along z and the ticks run from 1.5 to -1.5.
    const D3DXVECTOR3 m = n * 0.75f;
    TDrawResult result;
    device->SetTexture(-1);
    gl->SetFVF(D3DFVF_MAPVERTEX);
    auto vertex = [](const D3DXVECTOR3& p, uint32_t colour) {
        return CreateMapVertex(p.x, p.y, p.z, 0, 0, colour);
    };
    // The fifth vertex repeats the first: the fan ignores it, and the outline needs it to close.
    TQZMapVertex band[5] = {vertex(p1 + n, fillColour), vertex(p2 + n, fillColour),
                            vertex(p2 - n, fillColour), vertex(p1 - n, fillColour),
                            vertex(p1 + n, fillColour)};
    result.Take(Draw(gl, D3DPT_TRIANGLEFAN, 2, band));

    // The band above is drawn with the caller's Z test; from here on the markers and lines show
    // through whatever lies in front.
    TRenderStateGuard zTest(gl, D3DRS_ZENABLE, 1);
    gl->SetRenderState(D3DRS_ZENABLE, 0);
    // The factor applies to half the side, so a width of 2 gives a marker 10 across on a band 4
    // across.
    result.Take(RenderEndPoint(device, p1, 0x800000FF, 2.5 * width));
    result.Take(RenderEndPoint(device, p2, 0x800000FF, 2.5 * width));
    for (TQZMapVertex& v : band)
        v.diffuse = outlineColour;
    result.Take(Draw(gl, D3DPT_LINESTRIP, 4, band));
    const uint32_t red = 0xFFFF0000;
    // Three pairs of points: the centre line, the tick at p1 and the tick at p2.
    const TQZMapVertex lines[6] = {vertex(p1, red),     vertex(p2, red),     vertex(p1 + m, red),
                                   vertex(p1 - m, red), vertex(p2 + m, red), vertex(p2 - m, red)};
    result.Take(Draw(gl, D3DPT_LINELIST, 3, lines));
    return result.Value;
}

HRESULT RenderEmptySpaceWithText(TQZDirectX* device, const D3DXVECTOR2& size, uint32_t colour, int texture,
                                 const D3DXVECTOR3& eye, uint32_t outlineColour) {
    TQZGLDevice* gl = GLOf(device);
    if (!gl) return D3DERR_INVALIDCALL;
    const float w = size.x, h = size.y;
    TDrawResult result;
    // Alpha blending ends off however the drawing ends.
    struct TBlendOff {
        TQZDirectX* Device;
        // Runs on the early return without a tab as well as at the normal end.
        ~TBlendOff() { Device->SetAlphaBlending(false); }
    } blendOff{device};

    TQZMapVertex rect[4];
    CreateMapVertexRect(MapZeroVector, size, colour, rect);
    device->SetTexture(-1);
    device->SetAlphaBlending(true);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // The rectangle is built around the world origin, so a transform left by an earlier draw would
    // move it.
    gl->SetTransform(D3DTS_WORLD, identity);
    result.Take(Draw(gl, D3DPT_TRIANGLEFAN, 2, rect));

    const TQZDirectXTexture* record = QZDirectXResources->GetTexture(texture);
    // With no usable picture the plain rectangle is the whole result, without an outline. The zero
    // width test also protects the divisions by tw below.
    if (!record || !record->Texture || record->Texture->Width() == 0) return result.Value;

    // The tab: at most half the rectangle wide, its picture's proportions, growing with the eye's distance.
    const float tw = float(record->Texture->Width()), th = float(record->Texture->Height());
    float tabW, tabH;
    // A picture of 256 x 64 over a rectangle 40 wide starts as a tab of 8 x 2, well under the
    // limit of 20.
    if (tw / 32 >= w / 2) {
        tabW = w / 2, tabH = th / tw * w / 2;
    } else {
        tabW = tw / 32, tabH = th / tw * tw / 32;
    }
    // Measured from the rectangle's corner at +x, -z, with 100 units as factor 1. At 300 units the
    // 8 x 2 tab becomes 24 x 6.
    const float distance = D3DXVec3Length(eye - D3DXVECTOR3{w / 2, 0, -h / 2}) / 100;
    tabW *= distance, tabH *= distance;
    // Scaling can pass the limit again, so the width is capped once more and the height recomputed
    // from the proportions: 24 x 6 becomes 20 x 5.
    if (tabW > w / 2) tabW = w / 2, tabH = th / tw * w / 2;

    TQZMapVertex tab[4];
    // The position is the tab's centre, which puts its right side flush with the rectangle's and
    // its top on the -z edge.
    CreateMapVertexRect({w / 2 - tabW / 2, 0, -h / 2 - tabH / 2}, {tabW, tabH}, colour, tab);
    device->SetTexture(texture);
    result.Take(Draw(gl, D3DPT_TRIANGLEFAN, 2, tab));

    device->SetAlphaBlending(false);
    // The outline lies in the same plane as the fills, so the usual depth comparison could let
    // them hide parts of it.
    TRenderStateGuard zFunction(gl, D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    gl->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    // The outline has no texture: a texel would tint it.
    device->SetTexture(-1);
    // One closed path around both shapes. It runs down the common right side, round the tab and
    // back along the edge, so no line separates the tab from the rectangle.
    const TQZMapVertex outline[7] = {
        CreateMapVertex(-w / 2, 0, h / 2, 0, 0, outlineColour),
        CreateMapVertex(w / 2, 0, h / 2, 0, 0, outlineColour),
        CreateMapVertex(w / 2, 0, -h / 2 - tabH, 0, 0, outlineColour),
        CreateMapVertex(w / 2 - tabW, 0, -h / 2 - tabH, 0, 0, outlineColour),
        CreateMapVertex(w / 2 - tabW, 0, -h / 2, 0, 0, outlineColour),
        CreateMapVertex(-w / 2, 0, -h / 2, 0, 0, outlineColour),
        CreateMapVertex(-w / 2, 0, h / 2, 0, 0, outlineColour),
    };
    result.Take(Draw(gl, D3DPT_LINESTRIP, 6, outline));
    return result.Value;
}
