/*
 * Works out the patch of ground a camera node sees and hands it to the map's batch as a filled
 * quadrilateral with an outline. FootprintViewOf collects the inputs from the renderer, its node
 * and its parent. AddFootprintToBatch recomputes through UpdateFootprint while FootprintDirty is
 * set, then decides whether the caller gets vertices or a request to project a picture.
 * UpdateFootprint builds the frustum, chooses a ground rectangle and has CutRectWithFrustum reduce
 * it to four sorted corners, which BuildFrustumPolys stores as ready vertices.
 */
#include "maps/nodes/QZMapCameraFootprint.h"

#include <algorithm>
#include <cmath>

#include "maps/model/QZClientMapManager.h"
#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/view/QZMapNodeRenderer.h"

namespace {

// How near to a side plane a vertex must be to count as lying on it; clipping leaves rounding
// errors, so a test for exactly zero would miss such vertices.
constexpr float kOnSide = 0.001f;
// A factor on an edge vector, not a length in map units: an edge 2 long gets its second point
// 20000 away.
constexpr float kLineLength = 10000.0f;

// The X-Z cross product of (b - a) and (c - a): positive when c lies on the left of the line a -> b.
float Orientation(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
    return (b.x - a.x) * (c.z - a.z) - (b.z - a.z) * (c.x - a.x);
}

// Where the line p1 -> p2 meets the line q1 -> q2 in the X-Z plane (at the ground's height); p1 when they
// run parallel.
D3DXVECTOR3 IntersectLines(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& q1,
                           const D3DXVECTOR3& q2) {
    const double rx = p2.x - p1.x, rz = p2.z - p1.z, sx = q2.x - q1.x, sz = q2.z - q1.z;
    const double denominator = rx * sz - rz * sx;
    if (std::abs(denominator) < 1e-12) return p1;
    // The factor along p1 -> p2, not limited to 0..1, so a crossing beyond either end counts too.
    // For (0, 0) -> (10, 0) and (5, 5) -> (5, -5) the denominator is -100 and t is -50 / -100 =
    // 0.5, giving (5, 0).
    const double t = ((q1.x - p1.x) * sz - (q1.z - p1.z) * sx) / denominator;
    return {float(p1.x + t * rx), kFootprintGroundY, float(p1.z + t * rz)};
}

// Twice the X-Z area of a polygon (positive counter-clockwise).
double Area2(const TQZMapVectorArray& polygon) {
    // Sums the cross product of each edge, the last vertex joining back to the first: a square of
    // side 2 gives 8 or -8 by its winding, and an empty polygon gives 0.
    double area = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const D3DXVECTOR3& a = polygon[i];
        const D3DXVECTOR3& b = polygon[(i + 1) % polygon.size()];
        area += double(a.x) * b.z - double(b.x) * a.z;
    }
    return area;
}

// The quadrilateral of four of the convex polygon's vertices (in its order) that covers the most ground.
TQZMapVectorArray LargestQuad(const TQZMapVectorArray& polygon) {
    TQZMapVectorArray best;
    // Below any real area, so even a flat quadrilateral is taken; with fewer than four vertices
    // the loops find nothing and the result is empty.
    double bestArea = -1;
    const size_t n = polygon.size();
    // Rising indices keep the corners in polygon order, so the sides of a candidate do not cross.
    // Six vertices give 15 candidates, five give 5; on a tie the first one stays.
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b)
            for (size_t c = b + 1; c < n; ++c)
                for (size_t d = c + 1; d < n; ++d) {
                    TQZMapVectorArray quad{polygon[a], polygon[b], polygon[c], polygon[d]};
                    const double area = std::abs(Area2(quad));
                    if (area > bestArea) {
                        bestArea = area;
                        best = std::move(quad);
                    }
                }
    return best;
}

// Whether p lies in the rectangle (either edge order), to a small tolerance.
bool Inside(const TQZFloatRect& rect, const D3DXVECTOR3& p) {
    constexpr float kTolerance = 0.001f;
    const float left = std::min(rect.Left, rect.Right), right = std::max(rect.Left, rect.Right);
    const float bottom = std::min(rect.Top, rect.Bottom), top = std::max(rect.Top, rect.Bottom);
    return p.x >= left - kTolerance && p.x <= right + kTolerance && p.z >= bottom - kTolerance &&
           p.z <= top + kTolerance;
}

TQZMapVertex GroundVertex(const D3DXVECTOR3& p, uint32_t colour) {
    TQZMapVertex v;
    v.x = p.x;
    v.y = kFootprintGroundY;
    v.z = p.z;
    v.ny = 1;
    v.diffuse = colour;
    return v;
}

} // namespace

TQZMapCameraFootprint::TQZMapCameraFootprint() : Frustum(CreateQZFrustum()) {
    D3DXPlaneFromPointNormal(&GroundPlane, D3DXVECTOR3(0, kFootprintGroundY, 0), D3DXVECTOR3(0, 1, 0));
}

// Wraps an index into 0..last, where last is the highest index and not the count: with last 4, -2
// becomes 3 and 5 becomes 0. It corrects a single turn only, so i must stay within -5..9 there.
int TQZMapCameraFootprint::GetIndex(int i, int last) {
    if (i < 0) return last + i + 1;
    if (i > last) return i - last - 1;
    return i;
}

// The node's colour has red in its low byte, the vertex colour has it in the third, so red and
// blue change places: 0x0000FF becomes 0x40FF0000, about a quarter opaque. The input's top byte is
// ignored.
uint32_t TQZMapCameraFootprint::FillColour(uint32_t frustumColor) {
    const uint32_t r = frustumColor & 0xFF, g = (frustumColor >> 8) & 0xFF, b = (frustumColor >> 16) & 0xFF;
    return 0x40000000u | (r << 16) | (g << 8) | b;
}

// Same swap as the fill, but opaque and at half brightness, rounded down: 0x0000FF becomes
// 0xFF7F0000.
uint32_t TQZMapCameraFootprint::LineColour(uint32_t frustumColor) {
    const uint32_t r = (frustumColor & 0xFF) / 2, g = ((frustumColor >> 8) & 0xFF) / 2,
                   b = ((frustumColor >> 16) & 0xFF) / 2;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Without a node or parent, or at a render scale other than 1, the previous footprint and the
// dirty flag stay as they are. The later exits mark the footprint invalid but leave it dirty, so
// the next AddFootprintToBatch tries again.
void TQZMapCameraFootprint::UpdateFootprint(const TQZFootprintView& view) {
    if (!view.HasNode || std::abs(view.RenderScale - 1.0) > 0.001) return;
    if (!view.HasParent) return;
    // A camera on the ground sees no ground area.
    if (view.Position.y < kFootprintMinCameraY) {
        FootprintValid = false;
        return;
    }
    // The camera looks along its local -Z axis.
    const D3DXVECTOR3 eye = view.Position;
    D3DXVECTOR3 at;
    // The point goes through the whole matrix, translation included, so it lies ahead of the eye
    // only while World and Position put the camera in the same place.
    D3DXVec3TransformCoord(&at, D3DXVECTOR3(0, 0, -1), view.World);
    D3DXMatrixLookAtLH(&ViewMatrix, eye, at, D3DXVECTOR3(0, 1, 0));
    const double aspect =
        view.ImageHeight > 0 ? double(view.ImageWidth) / double(view.ImageHeight) : 4.0 / 3.0;
    D3DXMatrixPerspectiveFovLH(&ProjectionMatrix, float(view.RealFov), float(aspect), 1.0f, 10000.0f);
    // Has to come before CutRectWithFrustum, which reads its clipping planes from this frustum.
    Frustum->BuildFromMatrices(ViewMatrix, ProjectionMatrix);

    TQZFloatRect rect;
    bool limited = false;
    if (!view.ParentHasImage) {
        rect = TQZFloatRect::Create(100, 100, -100, -100);
    } else {
        if (!view.ImageReady) {
            FootprintValid = false;
            return;
        }
        // A limit in metres needs a picture calibrated in metres; on one that is not, the camera's view
        // reaches as far as without a limit.
        if (std::abs(view.LimitDistance) <= 0.01 || !(view.MapUnitsPerMeter > 0)) {
            // The bounds are scaled about the map's origin, so -50..50 becomes -60..60; without
            // bounds a square of 200 by 200 stands in.
            if (view.BoundsValid)
                rect = TQZFloatRect::Create(view.Bounds.Left * 1.2f, view.Bounds.Top * 1.2f,
                                            view.Bounds.Right * 1.2f, view.Bounds.Bottom * 1.2f);
            else
                rect = TQZFloatRect::Create(-100, 100, 100, -100);
        } else {
            // Metres to map units: a limit of 30 at 0.5 units per metre gives 15, a square 30 wide
            // centred under the camera. Its corners therefore lie farther away than the limit
            // itself.
            const float l = float(view.LimitDistance * view.MapUnitsPerMeter);
            rect = TQZFloatRect::Create(-l + eye.x, l + eye.z, l + eye.x, -l + eye.z);
            limited = true;
        }
    }
    TQZMapVectorArray polygon;
    CutRectWithFrustum(rect, eye, polygon, limited);
    // CutRectWithFrustum leaves either four corners or none, so this tells the two apart.
    FootprintValid = polygon.size() > 2;
    if (FootprintValid) {
        BuildFrustumPolys(polygon, view.FrustumColor);
        FootprintDirty = false;
    }
}

// Clips the rectangle by frustum planes 0 to 3, each cut adding at most one vertex to the convex
// shape. Four vertices are used as they are, five or six are reduced to four, and any other count
// leaves polygon empty, which means no footprint.
void TQZMapCameraFootprint::CutRectWithFrustum(const TQZFloatRect& rect, const D3DXVECTOR3& camera,
                                               TQZMapVectorArray& polygon, bool keepInside) const {
    polygon = {{rect.Left, kFootprintGroundY, rect.Top},
               {rect.Right, kFootprintGroundY, rect.Top},
               {rect.Right, kFootprintGroundY, rect.Bottom},
               {rect.Left, kFootprintGroundY, rect.Bottom}};
    D3DXPLANE planes[4];
    for (int i = 0; i < 4; ++i) {
        Frustum->GetPlane(i, planes[i]);
        // The planes point out of the view: the part behind each one is kept.
        TQZMapVectorArray outside, inside;
        SplitPolygon(polygon, planes[i], outside, inside);
        polygon = std::move(inside);
    }
    // The camera is dropped to the ground so that SortVerticles compares distances along the
    // ground.
    const D3DXVECTOR3 cameraPoint(camera.x, kFootprintGroundY, camera.z);
    TQZMapVectorArray quad;
    if (polygon.size() == 5 || polygon.size() == 6) {
        TQZMapVectorArray reduced;
        int index = -1;
        GetFarestAndDeleteUnsed(polygon, planes[0], planes[1], reduced, index);
        if (reduced.size() == 5 && index >= 0) {
            // The five vertices form a ring T, A, F, B, U around the far corner F. With F at index
            // 0 the wrap gives T = 3, A = 4, B = 1 and U = 2.
            const D3DXVECTOR3& t = reduced[size_t(GetIndex(index - 2, 4))];
            const D3DXVECTOR3& a = reduced[size_t(GetIndex(index - 1, 4))];
            const D3DXVECTOR3& f = reduced[size_t(index)];
            const D3DXVECTOR3& b = reduced[size_t(GetIndex(index + 1, 4))];
            const D3DXVECTOR3& u = reduced[size_t(GetIndex(index + 2, 4))];
            // The far corner becomes an edge through it parallel to U - T, ending on the extended sides.
            const D3DXVECTOR3 q1 = IntersectLines(t, t + (a - t) * kLineLength, f, f + (t - u) * kLineLength);
            const D3DXVECTOR3 q2 = IntersectLines(u, u + (b - u) * kLineLength, f, f + (u - t) * kLineLength);
            // With T (0, 0), A (0, 10), F (5, 12), B (10, 10) and U (10, 0) in x and z, q1 is (0,
            // 12) and q2 is (10, 12): the tip is squared off and F stays on the edge.
            quad = {t, q1, q2, u};
            // The extended sides may run past the rectangle; a hard limit keeps the corners inside it.
            if (keepInside && (!Inside(rect, q1) || !Inside(rect, q2))) quad = LargestQuad(polygon);
        } else {
            // No far corner between two side vertices: the clipped polygon's largest quadrilateral.
            quad = LargestQuad(polygon);
        }
    } else if (polygon.size() == 4) {
        quad = polygon;
    }
    polygon.clear();
    if (quad.size() == 4) SortVerticles(quad, cameraPoint, polygon);
}

// Keeps the vertices on either side plane and the first one on neither, whose place goes to index;
// no distances are compared. Six vertices with four on the sides come out as five. An index of -1
// means that all lay on a side.
void TQZMapCameraFootprint::GetFarestAndDeleteUnsed(const TQZMapVectorArray& polygon, const D3DXPLANE& left,
                                                    const D3DXPLANE& right, TQZMapVectorArray& reduced,
                                                    int& index) {
    reduced.clear();
    index = -1;
    const size_t places = polygon.size() == 4 ? 4 : 5;
    for (const D3DXVECTOR3& v : polygon) {
        const bool onSide =
            std::abs(D3DXPlaneDotCoord(left, v)) < kOnSide || std::abs(D3DXPlaneDotCoord(right, v)) < kOnSide;
        if (!onSide) {
            if (index >= 0) continue;
            index = int(reduced.size());
        }
        // More vertices than places: the reduction failed (the caller falls back).
        if (reduced.size() == places) {
            // This extra vertex takes the size past the number of places, and that is how the
            // caller's test for exactly five fails.
            reduced.push_back(v);
            return;
        }
        reduced.push_back(v);
    }
}

// Starts at the farthest corner left of the line from the camera through the quad's centre and
// walks the ring backwards, so neighbours stay neighbours but the winding is reversed: a start at
// 1 gives 1, 0, 3, 2.
void TQZMapCameraFootprint::SortVerticles(const TQZMapVectorArray& quad, const D3DXVECTOR3& cameraPoint,
                                          TQZMapVectorArray& sorted) {
    sorted.clear();
    if (quad.size() != 4) return;
    D3DXVECTOR3 centre(0, kFootprintGroundY, 0);
    for (const D3DXVECTOR3& v : quad) {
        centre.x += v.x / 4;
        centre.z += v.z / 4;
    }
    // Only the direction matters here. If the camera stands exactly over the centre, each corner's
    // orientation is 0 and the walk starts at corner 0.
    const D3DXVECTOR3 ahead(centre.x + (centre.x - cameraPoint.x) * 10, kFootprintGroundY,
                            centre.z + (centre.z - cameraPoint.z) * 10);
    int h = 0;
    float farthest = -1;
    for (int i = 0; i < 4; ++i) {
        if (Orientation(cameraPoint, ahead, quad[size_t(i)]) <= 0) continue;
        const float distance = D3DXVec3Length(quad[size_t(i)] - cameraPoint);
        if (distance > farthest) {
            farthest = distance;
            h = i;
        }
    }
    for (int k = 0; k < 4; ++k)
        sorted.push_back(quad[size_t(GetIndex(h - k, 3))]);
}

void TQZMapCameraFootprint::BuildFrustumPolys(const TQZMapVectorArray& sorted, uint32_t frustumColor) {
    if (sorted.size() != 4) return;
    const uint32_t fill = FillColour(frustumColor), line = LineColour(frustumColor);
    // Two triangles sharing the diagonal from corner 0 to corner 2.
    const int fillOrder[6] = {2, 1, 0, 2, 0, 3};
    for (int i = 0; i < 6; ++i)
        FootprintFill[i] = GroundVertex(sorted[size_t(fillOrder[i])], fill);
    // Four separate segments, each with its own two end points, the last one closing the ring.
    const int lineOrder[8] = {0, 1, 1, 2, 2, 3, 3, 0};
    for (int i = 0; i < 8; ++i)
        FootprintOutline[i] = GroundVertex(sorted[size_t(lineOrder[i])], line);
}

TQZFootprintBatchResult
TQZMapCameraFootprint::AddFootprintToBatch(const TQZFootprintView& view, const TQZMapCameraSettings& settings,
                                           bool calibrationView, std::vector<TQZMapVertex>& triangles,
                                           int32_t& triangleCount, std::vector<TQZMapVertex>& lines,
                                           int32_t& lineCount) {
    if (FootprintDirty) UpdateFootprint(view);
    if (std::abs(view.RenderScale - 1.0) > 0.001 || !FootprintValid || calibrationView) return fbrNone;
    // Projecting a picture takes precedence over FrustumVisible. An override that is on but has
    // texture -1 blocks the live picture as well, so the plain footprint is drawn if it is
    // visible.
    if (settings.ProjectImage && !settings.OverrideOn) return fbrProjectLive;
    if (settings.OverrideOn && settings.OverrideTexture != -1) return fbrProjectOverride;
    if (!settings.FrustumVisible) return fbrNone;
    triangles.insert(triangles.end(), FootprintFill, FootprintFill + 6);
    // The counts are in primitives, not vertices: six vertices make 2 triangles, and the eight
    // below make 4 lines.
    triangleCount += 2;
    lines.insert(lines.end(), FootprintOutline, FootprintOutline + 8);
    lineCount += 4;
    return fbrAdded;
}

// Fills the view step by step and returns it as far as it got, so HasNode, HasParent and
// ParentHasImage tell UpdateFootprint which of the other fields to rely on.
TQZFootprintView FootprintViewOf(const std::shared_ptr<IQZMapNodeRenderer>& renderer) {
    TQZFootprintView view;
    if (!renderer) return view;
    auto camera = std::dynamic_pointer_cast<TQZMapNodeCamera>(renderer->GetNode());
    if (!camera) return view;
    view.HasNode = true;
    if (auto base = std::dynamic_pointer_cast<TQZMapNodeRenderer>(renderer))
        view.RenderScale = base->GetRenderScale();
    view.Position = camera->GetPosition();
    view.World = renderer->GetWorldMatrix();
    view.RealFov = camera->GetRealFov();
    view.ImageWidth = camera->GetImageWidth();
    view.ImageHeight = camera->GetImageHeight();
    const TQZMapCameraSettings settings = camera->GetSettings();
    view.LimitDistance = settings.LimitDistance;
    view.FrustumColor = settings.FrustumColor;
    IQZMapNodeRendererPtr parent = renderer->GetParentRenderer();
    view.HasParent = parent != nullptr;
    if (!parent || !parent->GetNode()) return view;
    view.ParentHasImage = !IsNullGUID(parent->GetNode()->GetCurrentImageID());
    if (!view.ParentHasImage) return view;
    IQZMapImageRendererPtr image = parent->GetCurrentImageRenderer(true);
    TQZClientMapManagerPtr manager = ClientMapManager();
    // A renderer can exist before its picture has loaded, so the manager is asked as well; without
    // a manager, having a renderer is enough.
    view.ImageReady = image && (!manager || manager->IsItemLoaded(image));
    if (!image) return view;
    image->GetBounds(view.Bounds, view.BoundsValid);
    // The size of one metre on the picture, by which UpdateFootprint multiplies the limit; a value
    // not above zero makes it ignore the limit.
    if (IQZMapImagePtr picture = image->GetImage()) view.MapUnitsPerMeter = picture->MetersToPixels(1.0);
    return view;
}
