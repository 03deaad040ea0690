#pragma once
// The view camera of a 3D map view and its view frustum.
//
// CBaseCamera holds the eye and look-at point with the view matrix and the yaw and pitch they give, a
// perspective or orthographic projection, and a frustum rebuilt with every accepted change. Every new eye
// and look-at point passes the owner's view check, which may correct them or refuse the change (a refusal
// changes nothing, the frustum included). It also keeps key state and wheel notches for hosts that feed it
// window messages; mouse capture is not kept (no host drives the camera with mouse buttons).
//
// TQZFrustum is a set of planes pointing outwards (a point's plane value > 0 is outside) with point and box
// tests, built from view and projection matrices or from two quadrilaterals of corner points. Its box test
// skips the last two planes (for a camera frustum: near and far).
//
// UI thread of the owning view; no locking.
#include <QPoint>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "maps/store/QZMapMesh.h"
#include "platform/gl/QZGLMath.h"
#include "platform/gl/QZGLTypes.h"

// Box and point test answers.
constexpr int kFrustumOutside = 0, kFrustumIntersect = 1, kFrustumInside = 2;

class IQZFrustum {
  public:
    virtual ~IQZFrustum() = default;
    // Plane index, which the caller keeps within 0 .. GetCount() - 1.
    virtual void GetPlane(int index, D3DXPLANE& plane) const = 0;
    virtual int GetCount() const = 0;
    // 0 outside, 1 intersecting, 2 inside; planes 0 .. Count - 3 are tested (2 with fewer than three planes).
    virtual int TestBox(const D3DXVECTOR3& min, const D3DXVECTOR3& max) const = 0;
    // 0 when any plane's value is > 0, else 2.
    virtual int TestPoint(const D3DXVECTOR3& p) const = 0;
    // TestBox on the mesh's box corners transformed by world (the second corner's y raised by 0.0001 first).
    virtual int TestMeshBox(const CDXUTMesh& mesh, const D3DXMATRIX& world) const = 0;
    // Left, right, top, bottom, near, far from the columns of View x Proj, normalised, pointing outwards.
    virtual void BuildFromMatrices(const D3DXMATRIX& view, const D3DXMATRIX& proj) = 0;
    // Six planes through three corners each: (B2, B1, B0), (A1, A2, A3), (A0, A3, B3), (A1, B1, B2),
    // (A0, B0, B1), (A3, A2, B2).
    virtual void BuildFromCorners(const TQZMapVertex a[4], const TQZMapVertex b[4]) = 0;
    // The same from records of 44 bytes whose position comes first (four records each).
    virtual void BuildFromCorners44(const void* a, const void* b) = 0;
};
using IQZFrustumPtr = std::shared_ptr<IQZFrustum>;

// A new, empty frustum.
IQZFrustumPtr CreateQZFrustum();

// Camera keys of virtual keys: 0 left, 1 right, 2 forward, 3 backward, 4 up, 5 down, 6 reset, 7 control;
// 9 for any other key.
constexpr uint8_t kCameraKeyUnknown = 9;
constexpr uint32_t WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_MOUSEWHEEL = 0x020A;

// The owner's view check: may change eye and look-at, or refuse with allowed := false.
using TQZViewChangeEvent = std::function<void(D3DXVECTOR3& eye, D3DXVECTOR3& lookAt, bool& allowed)>;

class CBaseCamera {
  public:
    // View (0, 0, 0) -> (0, 0, 1), perspective pi/4, 1, 1, 1000; onViewChange checks the views set later,
    // not this first one.
    explicit CBaseCamera(TQZViewChangeEvent onViewChange = nullptr);
    virtual ~CBaseCamera() = default;

    virtual uint8_t KeyFromVirtualKey(uint32_t key);
    // WM_KEYDOWN (state 0x81 unless already down), WM_KEYUP (bit 0 cleared), WM_MOUSEWHEEL (notches of 120);
    // 0 for every message.
    virtual int ProcessWindowMessage(uint32_t msg, intptr_t wParam, intptr_t lParam);
    virtual void Advance(float elapsedTime);
    virtual void RestoreView();
    virtual void SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt);
    virtual void SetPerspective(float fov, float aspect, float nearPlane, float farPlane);
    // Width x height, depth -10000 .. 10000; the perspective values stay.
    virtual void SetOrthographic(float width, float height);
    virtual void SetMouseArea(const TQZRect& rect);

    const D3DXMATRIX& GetView() const { return View; }
    const D3DXMATRIX& GetProjection() const { return Proj; }
    const D3DXVECTOR3& GetEye() const { return Eye; }
    const D3DXVECTOR3& GetLookAt() const { return LookAt; }
    float GetYaw() const { return Yaw; }
    float GetPitch() const { return Pitch; }
    uint8_t GetProjectionKind() const { return ProjectionKind; }
    float GetFOV() const { return FOV; }
    float GetAspect() const { return Aspect; }
    float GetNearPlane() const { return NearPlane; }
    float GetFarPlane() const { return FarPlane; }
    const TQZRect& GetMouseArea() const { return MouseArea; }
    int GetWheelNotches() const { return WheelNotches; }
    uint8_t GetKeyState(int key) const { return key >= 0 && key < 8 ? Keys[key] : 0; }
    IQZFrustumPtr GetFrustum() const { return Frustum; }
    // The frustum's box test is not "outside".
    bool IsBoxVisible(const D3DXVECTOR3& min, const D3DXVECTOR3& max) const;
    static bool IsKeyPressed(uint8_t state) { return (state & 0x01) != 0; }

  protected:
    D3DXMATRIX View, Proj;
    uint8_t Keys[8] = {};
    QPoint LastMousePos;
    int WheelNotches = 0;
    D3DXVECTOR3 ResetEye, ResetLookAt, Eye, LookAt;
    float Yaw = 0, Pitch = 0;
    TQZRect MouseArea{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    float FOV = 0, Aspect = 0, NearPlane = 0, FarPlane = 0;
    uint8_t ProjectionKind = 0;
    IQZFrustumPtr Frustum;
    TQZViewChangeEvent OnViewChange;
};
