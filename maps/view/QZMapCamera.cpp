/*
 * Keeps a camera's view and projection matrices together with the frustum derived from them, and
 * answers whether boxes and points fall inside it. The view and projection setters each rebuild
 * the frustum from both matrices, so the visibility test matches the last accepted view and
 * projection. Window messages only record key and wheel state here; they move nothing. The frustum
 * can also be built from two sets of four corners, without a camera.
 */
#include "maps/view/QZMapCamera.h"

#include <QCursor>
#include <QGuiApplication>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Plane normals point out of the volume: a positive dot product means outside, and a point exactly
// on a plane counts as inside.
class TQZFrustum final : public IQZFrustum {
  public:
    void GetPlane(int index, D3DXPLANE& plane) const override { plane = Planes[size_t(index)]; }
    int GetCount() const override { return int(Planes.size()); }

    int TestBox(const D3DXVECTOR3& min, const D3DXVECTOR3& max) const override {
        // An unbuilt frustum has no planes and so rejects nothing.
        if (Planes.size() < 3) return kFrustumInside;
        bool intersect = false;
        // The last two planes are left out, so the order in which the builders list them matters.
        // After BuildFromMatrices these are the depth planes, and a box is not rejected for its
        // depth.
        for (size_t i = 0; i + 2 < Planes.size(); ++i) {
            const D3DXPLANE& p = Planes[i];
            // The box corner lying furthest against the normal: if even this one is outside, the
            // whole box is. For the plane x = 10 with normal +x, a box from x = 8 to 12 gives -2
            // here and +2 for the opposite corner, so it intersects.
            const D3DXVECTOR3 nearest{p.a >= 0 ? min.x : max.x, p.b >= 0 ? min.y : max.y,
                                      p.c >= 0 ? min.z : max.z};
            const D3DXVECTOR3 farthest{p.a >= 0 ? max.x : min.x, p.b >= 0 ? max.y : min.y,
                                       p.c >= 0 ? max.z : min.z};
            if (D3DXPlaneDotCoord(p, nearest) > 0) return kFrustumOutside;
            // No early return here, because a later plane may still put the box wholly outside.
            if (D3DXPlaneDotCoord(p, farthest) >= 0) intersect = true;
        }
        return intersect ? kFrustumIntersect : kFrustumInside;
    }

    int TestPoint(const D3DXVECTOR3& point) const override {
        for (const D3DXPLANE& p : Planes)
            if (D3DXPlaneDotCoord(p, point) > 0) return kFrustumOutside;
        return kFrustumInside;
    }

    int TestMeshBox(const CDXUTMesh& mesh, const D3DXMATRIX& world) const override {
        D3DXVECTOR3 a, b;
        D3DXVec3TransformCoord(&a, mesh.BoxMin, world);
        // The small addition keeps a flat mesh's box from having zero height before the transform.
        D3DXVec3TransformCoord(&b, {mesh.BoxMax.x, mesh.BoxMax.y + 0.0001f, mesh.BoxMax.z}, world);
        return TestBox(a, b);
    }

    void BuildFromMatrices(const D3DXMATRIX& view, const D3DXMATRIX& proj) override {
        const D3DXMATRIX m = view * proj;
        // Points are row vectors, so the dot products of a point with the four columns are its
        // clip x, y, z and w. Inside means -w <= x <= w, hence column 4 plus or minus another
        // column, negated to face outward.
        auto col = [&](int i) { return D3DXPLANE{m.m[0][i], m.m[1][i], m.m[2][i], m.m[3][i]}; };
        const D3DXPLANE c1 = col(0), c2 = col(1), c3 = col(2), c4 = col(3);
        auto outward = [](const D3DXPLANE& p, const D3DXPLANE& q, float sign) {
            D3DXPLANE r{-(p.a + sign * q.a), -(p.b + sign * q.b), -(p.c + sign * q.c), -(p.d + sign * q.d)},
                n;
            D3DXPlaneNormalize(&n, r);
            return n;
        };
        Planes = {outward(c4, c1, 1), outward(c4, c1, -1), outward(c4, c2, -1),
                  outward(c4, c2, 1), outward(c4, c3, 1),  outward(c4, c3, -1)};
    }

    void BuildFromCorners(const TQZMapVertex a[4], const TQZMapVertex b[4]) override {
        D3DXVECTOR3 pa[4], pb[4];
        for (int i = 0; i < 4; ++i) {
            pa[i] = {a[i].x, a[i].y, a[i].z};
            pb[i] = {b[i].x, b[i].y, b[i].z};
        }
        Build(pa, pb);
    }

    void BuildFromCorners44(const void* a, const void* b) override {
        D3DXVECTOR3 pa[4], pb[4];
        for (int i = 0; i < 4; ++i) {
            // Each vertex takes 44 bytes and starts with its position; copying the bytes makes no
            // demand on the buffer's alignment.
            std::memcpy(&pa[i], static_cast<const uint8_t*>(a) + i * 44, sizeof(D3DVECTOR));
            std::memcpy(&pb[i], static_cast<const uint8_t*>(b) + i * 44, sizeof(D3DVECTOR));
        }
        Build(pa, pb);
    }

  private:
    void Build(const D3DXVECTOR3 a[4], const D3DXVECTOR3 b[4]) {
        auto plane = [](const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& p3) {
            D3DXPLANE p, n;
            D3DXPlaneFromPoints(&p, p1, p2, p3);
            D3DXPlaneNormalize(&n, p);
            return n;
        };
        // The point order fixes each normal's direction. Corners with the same index in a and b
        // must be joined by an edge, and (a1 - a0) x (a3 - a0) must point away from b; the
        // opposite winding turns the normals inward and reverses the tests.
        Planes = {plane(b[2], b[1], b[0]), plane(a[1], a[2], a[3]), plane(a[0], a[3], b[3]),
                  plane(a[1], b[1], b[2]), plane(a[0], b[0], b[1]), plane(a[3], a[2], b[2])};
    }

    std::vector<D3DXPLANE> Planes;
};

} // namespace

IQZFrustumPtr CreateQZFrustum() {
    return std::make_shared<TQZFrustum>();
}

CBaseCamera::CBaseCamera(TQZViewChangeEvent onViewChange) : Frustum(CreateQZFrustum()) {
    D3DXMatrixIdentity(&View);
    D3DXMatrixIdentity(&Proj);
    CBaseCamera::SetView({0, 0, 0}, {0, 0, 1});
    CBaseCamera::SetPerspective(float(std::numbers::pi / 4), 1, 1, 1000);
    // The owner's check starts with the owner's first view, not the default one: an owner making its camera
    // member has not made the members its check reads yet.
    OnViewChange = std::move(onViewChange);
    // The cursor can only be queried with a GUI application; without one the position keeps its
    // initial value.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) LastMousePos = QCursor::pos();
}

// Several codes share one index, so releasing either of two such keys, say 'A' and 37, clears the
// state for both.
uint8_t CBaseCamera::KeyFromVirtualKey(uint32_t key) {
    switch (key) {
    case 37:
    case 'A':
    case 100:
        return 0;
    case 39:
    case 'D':
    case 102:
        return 1;
    case 38:
    case 'W':
    case 104:
        return 2;
    case 40:
    case 'S':
    case 98:
        return 3;
    case 33:
    case 'E':
    case 105:
        return 4;
    case 34:
    case 'Q':
    case 99:
        return 5;
    case 36:
        return 6;
    case 17:
        return 7;
    default:
        return kCameraKeyUnknown;
    }
}

int CBaseCamera::ProcessWindowMessage(uint32_t msg, intptr_t wParam, intptr_t) {
    switch (msg) {
    case WM_KEYDOWN: {
        const uint8_t k = KeyFromVirtualKey(uint32_t(wParam));
        // The test on k keeps unmapped keys out of the array.
        if (k < 8 && !IsKeyPressed(Keys[k])) Keys[k] = 0x81;
        break;
    }
    case WM_KEYUP: {
        const uint8_t k = KeyFromVirtualKey(uint32_t(wParam));
        // Only bit 0 is cleared: 0x81 becomes 0x80, so a trace of the press survives the release.
        if (k < 8) Keys[k] &= uint8_t(~0x01);
        break;
    }
    case WM_MOUSEWHEEL:
        // The high word is a signed delta: 0xFF88 is -120 and gives -1. A delta smaller than 120
        // gives 0, and each message replaces the previous count.
        WheelNotches = int16_t(uint16_t(uint32_t(wParam) >> 16)) / 120;
        break;
    default:
        break;
    }
    return 0;
}

void CBaseCamera::Advance(float) {}

void CBaseCamera::RestoreView() {
    // Returns to the last accepted SetView, and passes through the view-change callback again,
    // which may alter or refuse it.
    SetView(ResetEye, ResetLookAt);
}

void CBaseCamera::SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt) {
    // Copies, because the callback may change them, and because RestoreView passes in the very
    // members assigned below.
    D3DXVECTOR3 newEye = eye, newLookAt = lookAt;
    if (OnViewChange) {
        bool allowed = true;
        OnViewChange(newEye, newLookAt, allowed);
        // A refused view leaves the matrices, angles and reset position untouched.
        if (!allowed) return;
    }
    Eye = ResetEye = newEye;
    LookAt = ResetLookAt = newLookAt;
    D3DXMatrixLookAtLH(&View, Eye, LookAt, {0, 1, 0});
    D3DXMATRIX inverse;
    if (D3DXMatrixInverse(&inverse, nullptr, View)) {
        // The third row of the inverse view is the camera's forward axis in world space. Looking
        // along (0, 1, 1) gives yaw 0 and pitch -pi/4, so looking up is negative. If the inversion
        // fails, the old angles stay.
        const D3DXVECTOR3 z{inverse.m[2][0], inverse.m[2][1], inverse.m[2][2]};
        Yaw = std::atan2(z.x, z.z);
        Pitch = -std::atan2(z.y, std::sqrt(z.z * z.z + z.x * z.x));
    }
    Frustum->BuildFromMatrices(View, Proj);
}

void CBaseCamera::SetPerspective(float fov, float aspect, float nearPlane, float farPlane) {
    FOV = fov, Aspect = aspect, NearPlane = nearPlane, FarPlane = farPlane;
    D3DXMatrixPerspectiveFovLH(&Proj, fov, aspect, nearPlane, farPlane);
    ProjectionKind = 0;
    Frustum->BuildFromMatrices(View, Proj);
}

void CBaseCamera::SetOrthographic(float width, float height) {
    // The depth range reaches behind the eye too. FOV, Aspect and the plane distances keep their
    // last perspective values.
    D3DXMatrixOrthoLH(&Proj, width, height, -10000, 10000);
    ProjectionKind = 1;
    Frustum->BuildFromMatrices(View, Proj);
}

void CBaseCamera::SetMouseArea(const TQZRect& rect) {
    MouseArea = rect;
}

bool CBaseCamera::IsBoxVisible(const D3DXVECTOR3& min, const D3DXVECTOR3& max) const {
    // A partly covered box counts as visible.
    return Frustum->TestBox(min, max) != kFrustumOutside;
}
