#pragma once
// The vector and matrix helpers the map renderer was designed with, in their Direct3D extension shape: a
// left-handed world, row vectors multiplied from the left (p x World x View x Projection), clip-space z from
// 0 (near) to 1 (far), matrices of four rows of four singles. Functions write their result into the first
// argument and return a pointer to it (nullptr where the result does not exist: a singular matrix, a line
// parallel to a plane); a matrix pointer argument may be nullptr for the identity.
#include <cstdint>

#include "platform/gl/QZGLTypes.h"

struct D3DXVECTOR2 {
    float x = 0, y = 0;
    bool operator==(const D3DXVECTOR2&) const = default;
};

struct D3DXVECTOR3 : D3DVECTOR {
    D3DXVECTOR3() = default;
    D3DXVECTOR3(float ax, float ay, float az) : D3DVECTOR{ax, ay, az} {}
    D3DXVECTOR3 operator+(const D3DXVECTOR3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    D3DXVECTOR3 operator-(const D3DXVECTOR3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    D3DXVECTOR3 operator-() const { return {-x, -y, -z}; }
    D3DXVECTOR3 operator*(float s) const { return {x * s, y * s, z * s}; }
    D3DXVECTOR3 operator/(float s) const { return {x / s, y / s, z / s}; }
    D3DXVECTOR3& operator+=(const D3DXVECTOR3& o) { return *this = *this + o; }
    D3DXVECTOR3& operator-=(const D3DXVECTOR3& o) { return *this = *this - o; }
    bool operator==(const D3DXVECTOR3&) const = default;
};

struct D3DXVECTOR4 {
    float x = 0, y = 0, z = 0, w = 0;
    bool operator==(const D3DXVECTOR4&) const = default;
};

struct D3DXMATRIX : D3DMATRIX {
    D3DXMATRIX() = default;
    D3DXMATRIX(const D3DMATRIX& m) : D3DMATRIX(m) {}
    constexpr D3DXMATRIX(float m11, float m12, float m13, float m14, float m21, float m22, float m23,
                         float m24, float m31, float m32, float m33, float m34, float m41, float m42,
                         float m43, float m44)
        : D3DMATRIX{
              {{m11, m12, m13, m14}, {m21, m22, m23, m24}, {m31, m32, m33, m34}, {m41, m42, m43, m44}}} {}
    float& operator()(int row, int column) { return m[row][column]; }
    float operator()(int row, int column) const { return m[row][column]; }
    D3DXMATRIX operator*(const D3DXMATRIX& o) const;
    bool operator==(const D3DXMATRIX&) const = default;
};

// A plane a·x + b·y + c·z + d = 0; a point's value is positive on the side the normal (a, b, c) points to.
struct D3DXPLANE {
    float a = 0, b = 0, c = 0, d = 0;
    bool operator==(const D3DXPLANE&) const = default;
};

// The names the renderer's own code uses for the same records.
using TD3DXVector2 = D3DXVECTOR2;
using TD3DXVector3 = D3DXVECTOR3;
using TD3DXVector4 = D3DXVECTOR4;
using TD3DXMatrix = D3DXMATRIX;
using TD3DXPlane = D3DXPLANE;

float D3DXVec3Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b);
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3& a, const D3DXVECTOR3& b);
float D3DXVec3Length(const D3DXVECTOR3& v);
// A null vector stays null.
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3& v);
// (x, y, z, 1) x M.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3& v, const D3DXMATRIX& m);
// (x, y, z, 1) x M divided by its w (a w of 0 leaves the vector undivided).
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3& v, const D3DXMATRIX& m);
// (x, y, z, 0) x M: directions and normals, without the translation.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3& v, const D3DXMATRIX& m);
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4& v, const D3DXMATRIX& m);
// Object space to the viewport: x and y in pixels (y down), z from MinZ to MaxZ. Without a viewport the
// result stays in normalised device coordinates.
D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3& v, const TQZViewport* viewport,
                             const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world);
// The inverse of D3DXVec3Project; nullptr when the matrices are singular.
D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3& v, const TQZViewport* viewport,
                               const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world);

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);
bool D3DXMatrixIsIdentity(const D3DXMATRIX& m);
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX& a, const D3DXMATRIX& b);
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX& m);
float D3DXMatrixDeterminant(const D3DXMATRIX& m);
// nullptr (out untouched) when the matrix is singular.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX& m);
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z);
D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z);
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle);
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle);
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle);
// Roll about Z, then pitch about X, then yaw about Y.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll);
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& at,
                               const D3DXVECTOR3& up);
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovY, float aspect, float zNear, float zFar);
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float width, float height, float zNear, float zFar);

// The plane through three points, its normal (p2 - p1) x (p3 - p1) normalised.
D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                               const D3DXVECTOR3& p3);
D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3& point, const D3DXVECTOR3& normal);
// Divides a, b, c and d by the length of (a, b, c); a plane without a normal becomes all zeros.
D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE& p);
float D3DXPlaneDotCoord(const D3DXPLANE& p, const D3DXVECTOR3& v);
float D3DXPlaneDotNormal(const D3DXPLANE& p, const D3DXVECTOR3& v);
// Where the line through p1 and p2 meets the plane; nullptr when it runs parallel to it.
D3DXVECTOR3* D3DXPlaneIntersectLine(D3DXVECTOR3* out, const D3DXPLANE& p, const D3DXVECTOR3& p1,
                                    const D3DXVECTOR3& p2);
