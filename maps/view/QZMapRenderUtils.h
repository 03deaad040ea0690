#pragma once
// Free functions shared by the map view and the node renderers: the map vertex builders (the two that the
// picture tiles need live in maps/store/QZMapVertex.h, below the view), picking rays for perspective and
// orthographic views, the ray/box slab test, clipping a polygon by a plane, the field of view conversion of
// the camera calibration, and small world-space drawing helpers (circle, measure line, end point,
// placeholder rectangle with a name tab). The helpers draw with the device's current transforms and the map
// vertex (FVF 0x1D2); the states they change are put back also when a draw fails. Each drawing helper
// answers the first failed draw's result (D3D_OK when every draw went through).
#include <QPoint>
#include <cstdint>
#include <vector>

#include "maps/store/QZMapVertex.h"
#include "platform/gl/QZGLMath.h"
#include "platform/gl/QZGLTypes.h"

class TQZDirectX;

// A polygon: three-single vectors in order.
using TQZMapVectorArray = std::vector<D3DXVECTOR3>;

// Side of a point against a plane (v = a·x + b·y + c·z + d): in front (v > 0.001), behind (v < -0.001), on
// it.
constexpr uint8_t kPlaneSidePositive = 1, kPlaneSideNegative = 2, kPlaneSideOn = 4;

// The origin: the centre of the placeholder rectangle.
extern const D3DXVECTOR3 MapZeroVector;

// ---- Geometry
void GetBoxCenter(const D3DXVECTOR3& a, const D3DXVECTOR3& b, D3DXVECTOR3& c);
// Position p, normal (0, 1, 0), diffuse colour, specular 0, texture coordinates (0, 0).
void VectorToSimpleVertex(const D3DXVECTOR3& p, uint32_t colour, TQZMapVertex& v);
// A cube of half side s: six faces of four vertices in strip order, each face clockwise seen from outside,
// texture coordinates (0, 0), (1, 0), (0, 1), (1, 1), normals pointing out.
void CreateMapCube(const D3DXVECTOR3& centre, uint32_t colour, TQZMapVertex v[24], double s);
// The angle spanned by a length a on a screen on which the length b spans fov.
double CalcFieldOfView(double a, double b, double fov);
uint8_t CyPoint(const D3DXPLANE& plane, const D3DXVECTOR3& p);
// True when the two side codes differ and neither is "on the plane": the segment crosses it.
bool DifPlanes(uint8_t c1, uint8_t c2);
// Cuts a polygon by a plane into its part in front (positive) and behind (negative); a vertex on the plane
// goes to both. Fewer than 3 vertices give two empty arrays.
void SplitPolygon(const TQZMapVectorArray& polygon, const D3DXPLANE& plane, TQZMapVectorArray& positive,
                  TQZMapVectorArray& negative);

// ---- Picking
// The perspective picking ray in the space of world for a point of a width x height viewport; the direction
// is not normalised.
void GetMouseRay(QPoint point, int width, int height, D3DXVECTOR3& origin, D3DXVECTOR3& direction,
                 const D3DXMATRIX& world, const D3DXMATRIX& view, const D3DXMATRIX& proj);
void GetMouseRayDouble(float x, float y, float width, float height, D3DXVECTOR3& origin,
                       D3DXVECTOR3& direction, const D3DXMATRIX& world, const D3DXMATRIX& view,
                       const D3DXMATRIX& proj);
// Origin: the point unprojected at depth 0; direction: unprojected at depth 1 minus the origin (not
// normalised).
void GetMouseRayOrtho(QPoint point, const TQZViewport& viewport, const D3DXMATRIX& proj, D3DXVECTOR3& origin,
                      D3DXVECTOR3& direction, const D3DXMATRIX& world, const D3DXMATRIX& view);
// One slab: narrows [tNear, tFar] to where the ray lies between min and max; false when it never does.
bool rayAABBIntersect1D(float& tNear, float& tFar, float max, float min, float dir, float origin);
// The ray against an axis-aligned box: entry and exit points on success (entry lies behind the origin when
// the origin is inside the box).
bool rayAABBIntersect(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      D3DXVECTOR3& exit, D3DXVECTOR3& entry, const D3DXVECTOR3& boxMax);

// ---- Drawing in world space
// A filled circle of 36 rim points on the ground (y = 0, whatever the centre's height) with its rim in the
// outline colour. With setStates: no texture, the map vertex format, no Z test and no culling while drawing,
// then Z test on and counter-clockwise culling.
HRESULT Render3DCircle(TQZDirectX* device, const D3DXVECTOR3& centre, uint32_t fillColour, bool setStates,
                       uint32_t outlineColour, double radius);
// A filled square of half side size just above p (y + 0.01), drawn as a fan with the current states.
HRESULT RenderEndPoint(TQZDirectX* device, const D3DXVECTOR3& p, uint32_t colour, double size);
// A band of half width `width` from p1 to p2 with its outline, end markers and red centre and end ticks;
// nothing when p1 and p2 share x and z. Leaves the Z test on.
HRESULT Render3DMeasureLine(TQZDirectX* device, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, double width,
                            uint32_t outlineColour, uint32_t fillColour);
// The placeholder of a model not loaded yet: a size.x x size.y rectangle on the origin in colour and, when
// texture is a loaded texture (its name), a tab below the rectangle's -z edge scaled with the eye's distance,
// outlined together. Leaves alpha blending off and the Z function LESSEQUAL.
HRESULT RenderEmptySpaceWithText(TQZDirectX* device, const D3DXVECTOR2& size, uint32_t colour, int texture,
                                 const D3DXVECTOR3& eye, uint32_t outlineColour);
