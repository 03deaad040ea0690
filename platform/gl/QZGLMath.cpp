/*
 * Computes the vector, matrix and plane arithmetic that moves points between object space, view
 * space and the viewport. Matrix builders fill in world, view and projection matrices; Project
 * multiplies these into one and sends a point through it, and Unproject runs the same steps
 * backwards through the inverse. The plane functions build on the same dot product, cross product
 * and normalisation. No state is kept between calls. Results are computed completely before being
 * stored through the out pointer, so an output may also be one of the inputs.
 */
#include "platform/gl/QZGLMath.h"

#include <cmath>

namespace {

// Returns a reference, so the fallback identity is static and the caller's matrix has to outlive
// the use of the result.
const D3DXMATRIX& Or(const D3DXMATRIX* m) {
    static constexpr D3DXMATRIX identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return m ? *m : identity;
}

// World x view x projection with nullptr as identity.
D3DXMATRIX Combined(const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
    // With row vectors the leftmost factor acts first: the point meets world, then view, then
    // projection. Reversing the factors would give a different transform.
    return Or(world) * Or(view) * Or(projection);
}

} // namespace

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& o) const {
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j] + m[i][3] * o.m[3][j];
    return r;
}

float D3DXVec3Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    *out = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    return out;
}

float D3DXVec3Length(const D3DXVECTOR3& v) {
    return std::sqrt(D3DXVec3Dot(v, v));
}

// The test length > 0 also fails for a NaN length, so such a vector becomes null too.
// D3DXMatrixLookAtLH and D3DXPlaneFromPoints rely on this for degenerate input instead of dividing
// by zero.
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3& v) {
    float length = D3DXVec3Length(v);
    *out = length > 0 ? v / length : D3DXVECTOR3{};
    return out;
}

D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4& v, const D3DXMATRIX& m) {
    D3DXVECTOR4 r;
    r.x = v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + v.w * m.m[3][0];
    r.y = v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + v.w * m.m[3][1];
    r.z = v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + v.w * m.m[3][2];
    r.w = v.x * m.m[0][3] + v.y * m.m[1][3] + v.z * m.m[2][3] + v.w * m.m[3][3];
    *out = r;
    return out;
}

D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3& v, const D3DXMATRIX& m) {
    return D3DXVec4Transform(out, {v.x, v.y, v.z, 1}, m);
}

// A point behind the eye of a perspective matrix has a negative w and is divided all the same, so
// it comes out mirrored; the result alone doesn't tell.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3& v, const D3DXMATRIX& m) {
    D3DXVECTOR4 r;
    D3DXVec3Transform(&r, v, m);
    float w = r.w != 0 ? r.w : 1.0f;
    *out = {r.x / w, r.y / w, r.z / w};
    return out;
}

// The result is not renormalised: a scaling matrix changes its length.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3& v, const D3DXMATRIX& m) {
    D3DXVECTOR4 r;
    D3DXVec4Transform(&r, {v.x, v.y, v.z, 0}, m);
    *out = {r.x, r.y, r.z};
    return out;
}

D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3& v, const TQZViewport* viewport,
                             const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, v, Combined(projection, view, world));
    if (viewport) {
        // Clip x from -1 to 1 spans the viewport's width, and y is flipped because pixels count
        // downwards. In an 800 x 600 viewport at 0, 0, the point (0, 0.5) lands on pixel (400,
        // 150). Nothing is clipped, so points outside the view give pixels outside the viewport.
        p.x = float(viewport->X) + (1.0f + p.x) * float(viewport->Width) / 2.0f;
        p.y = float(viewport->Y) + (1.0f - p.y) * float(viewport->Height) / 2.0f;
        p.z = viewport->MinZ + p.z * (viewport->MaxZ - viewport->MinZ);
    }
    *out = p;
    return out;
}

D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3& v, const TQZViewport* viewport,
                               const D3DXMATRIX* projection, const D3DXMATRIX* view,
                               const D3DXMATRIX* world) {
    D3DXMATRIX inverse;
    // Inverting the combined matrix undoes all three steps at once; on failure out is left
    // unwritten.
    if (!D3DXMatrixInverse(&inverse, nullptr, Combined(projection, view, world))) return nullptr;
    D3DXVECTOR3 p = v;
    if (viewport) {
        // Undoes the mapping of D3DXVec3Project: pixel (400, 150) of 800 x 600 gives back (0,
        // 0.5). An empty viewport or a depth range of zero yields 0 rather than a division by
        // zero.
        p.x = viewport->Width ? (v.x - float(viewport->X)) * 2.0f / float(viewport->Width) - 1.0f : 0.0f;
        p.y = viewport->Height ? 1.0f - (v.y - float(viewport->Y)) * 2.0f / float(viewport->Height) : 0.0f;
        float depth = viewport->MaxZ - viewport->MinZ;
        p.z = depth != 0 ? (v.z - viewport->MinZ) / depth : 0.0f;
    }
    D3DXVec3TransformCoord(out, p, inverse);
    return out;
}

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
    *out = Or(nullptr);
    return out;
}

// Compares exactly, so a matrix that differs from the identity by rounding alone is not accepted.
bool D3DXMatrixIsIdentity(const D3DXMATRIX& m) {
    return m == Or(nullptr);
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX& a, const D3DXMATRIX& b) {
    *out = a * b;
    return out;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX& m) {
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m.m[j][i];
    *out = r;
    return out;
}

namespace {

// The cofactor expansion of a 4 x 4 matrix: the adjugate (transposed cofactors) and the determinant.
float Adjugate(const D3DXMATRIX& mat, D3DXMATRIX& adj) {
    // Entries of mat are still read after adj has been partly written, so the two must be
    // different matrices.
    const float(*m)[4] = mat.m;
    // s0 to s5 are the 2 x 2 determinants of the upper two rows, c0 to c5 those of the lower two.
    // Each s is paired with the c of the two remaining columns, as s0 (columns 0, 1) with c5
    // (columns 2, 3), and the signed sum of these products is the determinant.
    float s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1];
    float s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
    float s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3];
    float s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
    float s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3];
    float s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
    float c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
    float c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
    float c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
    float c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
    float c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
    float c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
    float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    float(*a)[4] = adj.m;
    a[0][0] = m[1][1] * c5 - m[1][2] * c4 + m[1][3] * c3;
    a[0][1] = -m[0][1] * c5 + m[0][2] * c4 - m[0][3] * c3;
    a[0][2] = m[3][1] * s5 - m[3][2] * s4 + m[3][3] * s3;
    a[0][3] = -m[2][1] * s5 + m[2][2] * s4 - m[2][3] * s3;
    a[1][0] = -m[1][0] * c5 + m[1][2] * c2 - m[1][3] * c1;
    a[1][1] = m[0][0] * c5 - m[0][2] * c2 + m[0][3] * c1;
    a[1][2] = -m[3][0] * s5 + m[3][2] * s2 - m[3][3] * s1;
    a[1][3] = m[2][0] * s5 - m[2][2] * s2 + m[2][3] * s1;
    a[2][0] = m[1][0] * c4 - m[1][1] * c2 + m[1][3] * c0;
    a[2][1] = -m[0][0] * c4 + m[0][1] * c2 - m[0][3] * c0;
    a[2][2] = m[3][0] * s4 - m[3][1] * s2 + m[3][3] * s0;
    a[2][3] = -m[2][0] * s4 + m[2][1] * s2 - m[2][3] * s0;
    a[3][0] = -m[1][0] * c3 + m[1][1] * c1 - m[1][2] * c0;
    a[3][1] = m[0][0] * c3 - m[0][1] * c1 + m[0][2] * c0;
    a[3][2] = -m[3][0] * s3 + m[3][1] * s1 - m[3][2] * s0;
    a[3][3] = m[2][0] * s3 - m[2][1] * s1 + m[2][2] * s0;
    return det;
}

} // namespace

float D3DXMatrixDeterminant(const D3DXMATRIX& m) {
    D3DXMATRIX adj;
    return Adjugate(m, adj);
}

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX& m) {
    D3DXMATRIX adj;
    float det = Adjugate(m, adj);
    // Stored before the test, so the caller receives the determinant even when there is no
    // inverse.
    if (determinant) *determinant = det;
    // Only an exact zero or a non-finite value is refused; a nearly singular matrix still gets an
    // inverse, with very large entries.
    if (det == 0 || !std::isfinite(det)) return nullptr;
    // Scaling by 2 on three axes has determinant 8 and 4 as the first adjugate entry, giving 4 / 8
    // = 0.5.
    for (auto& row : adj.m)
        for (float& value : row)
            value /= det;
    *out = adj;
    return out;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
    *out = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
    return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z) {
    *out = D3DXMATRIX(x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1);
    return out;
}

// The angle is in radians; a quarter turn takes +Y to +Z. About Y it takes +Z to +X, and about Z
// it takes +X to +Y.
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    *out = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
    return out;
}

D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    *out = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
    return out;
}

D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    *out = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return out;
}

D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll) {
    D3DXMATRIX rz, rx, ry;
    D3DXMatrixRotationZ(&rz, roll);
    D3DXMatrixRotationX(&rx, pitch);
    D3DXMatrixRotationY(&ry, yaw);
    *out = rz * rx * ry;
    return out;
}

// Builds the camera's axes and stores them as columns, so a row vector times the matrix yields its
// dot product with each axis. The last row moves the eye to the origin: from eye (0, 0, -5)
// looking at the origin, the origin gets z = 5. If eye equals at, or up is parallel to the view
// direction, axes become null and the matrix is singular.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& at,
                               const D3DXVECTOR3& up) {
    D3DXVECTOR3 zAxis, xAxis, yAxis, cross;
    D3DXVec3Normalize(&zAxis, at - eye);
    D3DXVec3Normalize(&xAxis, *D3DXVec3Cross(&cross, up, zAxis));
    // Needs no normalising, being the cross product of two perpendicular unit vectors.
    D3DXVec3Cross(&yAxis, zAxis, xAxis);
    *out = D3DXMATRIX(xAxis.x, yAxis.x, zAxis.x, 0, xAxis.y, yAxis.y, zAxis.y, 0, xAxis.z, yAxis.z, zAxis.z,
                      0, -D3DXVec3Dot(xAxis, eye), -D3DXVec3Dot(yAxis, eye), -D3DXVec3Dot(zAxis, eye), 1);
    return out;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovY, float aspect, float zNear, float zFar) {
    float yScale = 1.0f / std::tan(fovY / 2.0f);
    float xScale = yScale / aspect;
    // The 1 in the third row copies view z into w, and q makes the divided depth run from 0 to 1.
    // With near 1 and far 5, q is 1.25: z = 5 gives (6.25 - 1.25) / 5 = 1, while z = 2 already
    // gives 0.625. zNear and zFar must differ, and aspect must not be 0.
    float q = zFar / (zFar - zNear);
    *out = D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, q, 1, 0, 0, -zNear * q, 0);
    return out;
}

// Here w stays 1, so depth is linear: with near 1 and far 5, z = 3 maps to 0.5.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float width, float height, float zNear, float zFar) {
    *out = D3DXMATRIX(2.0f / width, 0, 0, 0, 0, 2.0f / height, 0, 0, 0, 0, 1.0f / (zFar - zNear), 0, 0, 0,
                      zNear / (zNear - zFar), 1);
    return out;
}

// The order of the points decides which way the normal faces; swapping two reverses it. Points on
// one line have no normal and give a plane of zeros.
D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                               const D3DXVECTOR3& p3) {
    D3DXVECTOR3 cross, normal;
    D3DXVec3Normalize(&normal, *D3DXVec3Cross(&cross, p2 - p1, p3 - p1));
    return D3DXPlaneFromPointNormal(out, p1, normal);
}

// d is chosen so that the point itself evaluates to 0. The normal is used at its given length, so
// D3DXPlaneDotCoord measures true distance only for a unit normal.
D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3& point, const D3DXVECTOR3& normal) {
    *out = {normal.x, normal.y, normal.z, -D3DXVec3Dot(point, normal)};
    return out;
}

D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE& p) {
    float length = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
    *out = length > 0 ? D3DXPLANE{p.a / length, p.b / length, p.c / length, p.d / length} : D3DXPLANE{};
    return out;
}

float D3DXPlaneDotCoord(const D3DXPLANE& p, const D3DXVECTOR3& v) {
    return p.a * v.x + p.b * v.y + p.c * v.z + p.d;
}

float D3DXPlaneDotNormal(const D3DXPLANE& p, const D3DXVECTOR3& v) {
    return p.a * v.x + p.b * v.y + p.c * v.z;
}

D3DXVECTOR3* D3DXPlaneIntersectLine(D3DXVECTOR3* out, const D3DXPLANE& p, const D3DXVECTOR3& p1,
                                    const D3DXVECTOR3& p2) {
    D3DXVECTOR3 direction = p2 - p1;
    float along = D3DXPlaneDotNormal(p, direction);
    if (along == 0) return nullptr;
    // Solves value(p1) + t * along = 0. For the plane z = 5 and points at z = 1 and z = 3, along
    // is 2 and t is 4 / 2 = 2, which lands on z = 5. As here, t may lie outside 0 to 1: the line
    // is endless, not a segment.
    float t = -D3DXPlaneDotCoord(p, p1) / along;
    *out = p1 + direction * t;
    return out;
}
