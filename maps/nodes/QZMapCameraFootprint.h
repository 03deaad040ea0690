#pragma once
// The ground footprint of a camera's view on the map: the ground rectangle of the camera's floor or site
// (Y = 0.01), cut by the four side planes of the camera's view pyramid and reduced to four corners, kept as
// two fill triangles and four outline segments in the map vertex format. All cameras' plain footprints are
// appended to two shared buffers (`AddFootprintToBatch`) that the map view draws with one triangle-list and
// one line-list call; projected footprints are drawn one by one by the camera node renderer.
//
// The footprint is part of the camera node renderer: the renderer gives it what it reads of the node, its
// parent and the parent's picture as a `TQZFootprintView` (`FootprintViewOf` builds one from a node
// renderer). It is recomputed while dirty: after a change of the node or its settings (`SetDirty`) and,
// because only a successful computation clears the flag, at every frame while no footprint could be made.
//
// When the reduction of a five- or six-vertex polygon does not find the far corner between two side
// vertices, the footprint is the clipped polygon's largest quadrilateral of four of its vertices; so it is
// too under a distance limit when the far edge's extended sides would leave the limit square (without a
// limit the far edge may reach past the ground rectangle along the extended sides).
//
// UI thread of the map view.
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/view/QZMapCamera.h"
#include "maps/view/QZMapRenderUtils.h"
#include "platform/gl/QZGLMath.h"
#include "platform/gl/QZGLTypes.h"
#include "video/QZDirectXTypes.h"

class IQZMapNodeRenderer;

// The ground plane's height and the height below which a camera stands on the ground.
constexpr float kFootprintGroundY = 0.01f;
constexpr float kFootprintMinCameraY = 0.0001f;

// What the footprint reads of its camera node renderer.
struct TQZFootprintView {
    // The renderer has a camera node; its render scale (a footprint only at 1).
    bool HasNode = false;
    double RenderScale = 1.0;
    // The renderer has a parent renderer (the floor or site the camera stands on).
    bool HasParent = false;
    D3DXVECTOR3 Position{0, 0, 0};
    // The node renderer's world matrix.
    D3DXMATRIX World = [] {
        D3DXMATRIX m;
        D3DXMatrixIdentity(&m);
        return m;
    }();
    double RealFov = kQZMapCameraDefaultFov;
    int32_t ImageWidth = kQZMapCameraDefaultImageWidth, ImageHeight = kQZMapCameraDefaultImageHeight;
    // The parent node has a current picture; its renderer exists and is loaded (not a placeholder).
    bool ParentHasImage = false;
    bool ImageReady = false;
    // The picture renderer's bounds (map units, centred on the origin) and whether they are valid.
    bool BoundsValid = false;
    TQZFloatRect Bounds;
    // Map units per metre of the picture (its MetersToPixels of 1 m).
    double MapUnitsPerMeter = 0;
    double LimitDistance = 0;
    uint32_t FrustumColor = 0x8000;
};

// What AddFootprintToBatch did: nothing, appended the plain footprint, or left it to the renderer to draw
// projected (the live image, or the override texture).
enum TQZFootprintBatchResult { fbrNone, fbrAdded, fbrProjectLive, fbrProjectOverride };

class TQZMapCameraFootprint {
  public:
    TQZMapCameraFootprint();

    // Recomputes the camera's view, the frustum, the polygon and its vertices; FootprintValid tells whether
    // a footprint came out (then the footprint is no longer dirty).
    void UpdateFootprint(const TQZFootprintView& view);
    // The footprint polygon of a ground rectangle under the current frustum: four ordered vertices, or none.
    // keepInside (a distance limit): a far edge whose extended sides would leave the rectangle gives way to
    // the clipped polygon's largest quadrilateral.
    void CutRectWithFrustum(const TQZFloatRect& rect, const D3DXVECTOR3& camera, TQZMapVectorArray& polygon,
                            bool keepInside = false) const;
    // The reduction of a five- or six-vertex polygon (left and right planes decide which vertices lie on a
    // side): the vertices on a side and the first one that is not, in order; index := that vertex's place
    // (-1 when every vertex lies on a side).
    static void GetFarestAndDeleteUnsed(const TQZMapVectorArray& polygon, const D3DXPLANE& left,
                                        const D3DXPLANE& right, TQZMapVectorArray& reduced, int& index);
    // Starts at the farthest vertex on the left of the line from the camera through the quadrilateral's
    // middle and goes backwards.
    static void SortVerticles(const TQZMapVectorArray& quad, const D3DXVECTOR3& cameraPoint,
                              TQZMapVectorArray& sorted);
    // i wrapped into 0 .. last (by one turn).
    static int GetIndex(int i, int last);
    // Fill (V2, V1, V0), (V2, V0, V3) and outline (V0, V1), (V1, V2), (V2, V3), (V3, V0) from a sorted
    // quadrilateral, in the colours of frustumColor (0x00BBGGRR).
    void BuildFrustumPolys(const TQZMapVectorArray& sorted, uint32_t frustumColor);
    // Once per frame: updates when dirty, then appends the plain footprint (6 triangle vertices, 8 line
    // vertices, counts +2 and +4) when it is shown plainly.
    TQZFootprintBatchResult AddFootprintToBatch(const TQZFootprintView& view,
                                                const TQZMapCameraSettings& settings, bool calibrationView,
                                                std::vector<TQZMapVertex>& triangles, int32_t& triangleCount,
                                                std::vector<TQZMapVertex>& lines, int32_t& lineCount);

    void SetDirty() { FootprintDirty = true; }
    bool GetDirty() const { return FootprintDirty; }
    bool GetValid() const { return FootprintValid; }
    const TQZMapVertex* GetFill() const { return FootprintFill; }
    const TQZMapVertex* GetOutline() const { return FootprintOutline; }
    const D3DXMATRIX& GetViewMatrix() const { return ViewMatrix; }
    const D3DXMATRIX& GetProjectionMatrix() const { return ProjectionMatrix; }
    const IQZFrustumPtr& GetFrustum() const { return Frustum; }
    // The fill and line colours (0xAARRGGBB) of a node colour (0x00BBGGRR).
    static uint32_t FillColour(uint32_t frustumColor);
    static uint32_t LineColour(uint32_t frustumColor);

  private:
    D3DXMATRIX ViewMatrix = [] {
        D3DXMATRIX m;
        D3DXMatrixIdentity(&m);
        return m;
    }();
    D3DXMATRIX ProjectionMatrix = [] {
        D3DXMATRIX m;
        D3DXMatrixIdentity(&m);
        return m;
    }();
    IQZFrustumPtr Frustum;
    D3DXPLANE GroundPlane;
    TQZMapVertex FootprintFill[6];
    TQZMapVertex FootprintOutline[8];
    bool FootprintValid = false;
    bool FootprintDirty = true;
};

// The view of a camera node renderer (its node, world matrix and parent's current picture; the picture's
// readiness as the client map manager reports it); HasNode false when the renderer holds no camera node.
TQZFootprintView FootprintViewOf(const std::shared_ptr<IQZMapNodeRenderer>& renderer);
