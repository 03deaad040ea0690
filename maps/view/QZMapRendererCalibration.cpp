// The map view's map calibration: measuring (mode 1: two ground points and the real distance between them,
// drawn as a line with its length), fix points on picture layers (mode 3: each layer's two points, picked up
// and put down, and the layers aligned on the first one's), and the top view over a node being placed
// (mode 2).
#include <QCursor>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "maps/store/QZMapStoreItems.h"
#include "maps/view/QZMapRenderUtils.h"
#include "maps/view/QZMapRenderer.h"
#include "maps/view/QZMapRendererPrivate.h"
#include "platform/gl/QZGLDevice.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"
#include "video/QZDrawUtils.h"

using namespace qzgl;
using qzmapview::Identity;

// A mode other than measuring or fix points is refused before a field changes; the placement view
// has its own start in BeginNodePlacement.
void TQZMapRenderer::BeginMapCalibration(uint8_t mode) {
    if (mode != kMapCalibMeasure && mode != kMapCalibPoints)
        throw EQZMapRenderer("Entering calibration mode failed.");
    Measure = {};
    // The layer array belongs to the caller, and a pointer handed over earlier is dropped here.
    // For the fix points SetCalibrationLayers therefore has to follow this call, or there is
    // nothing to draw or click.
    Layers = nullptr;
    Measure.Mode = mode;
    Measure.LayerMode = mode == kMapCalibPoints;
    Measure.MeasureEnabled = mode == kMapCalibMeasure;
    HoverRenderer = nullptr;
    // A picture measured before shows its line again, the view over it.
    TQZMapImageInfo info;
    if (mode == kMapCalibMeasure && GetCurrentImageInfo(info) && info.Valid) {
        Measure.Distance = info.Distance;
        Measure.P1 = info.P1;
        Measure.P2 = info.P2;
        if (D3DXVec3Length(info.P2 - info.P1) > 0.01f) {
            Measure.P1Set = Measure.P2Set = true;
            CalcCameraPosition();
        }
    }
    // ChangeView flips between 2D (0) and 3D, so it must be called from 3D only. After
    // CalcCameraPosition the view is in 2D already and this does nothing.
    if (ViewMode != 0) ChangeView();
    SetMenuGroup("-");
    if (Panel) Panel->setCursor(Qt::CrossCursor);
    Invalidate();
}

// The picture's own scale wins; the calibration kept with the node is asked when the picture is
// missing or has no valid one. After false, the contents of info must not be used, since the node
// may have filled in an invalid record.
bool TQZMapRenderer::GetCurrentImageInfo(TQZMapImageInfo& info) {
    info = {};
    if (!CurrentRenderer) return false;
    IQZMapImageRendererPtr image = CurrentRenderer->GetCurrentImageRenderer(true);
    IQZMapImagePtr picture = image ? image->GetImage() : nullptr;
    if (picture && picture->GetImageInfo().Valid) {
        info = picture->GetImageInfo();
        return true;
    }
    TQZMapNodePtr node = CurrentRenderer->GetNode();
    return node && node->GetCurrentImageCalibration(info) && info.Valid;
}

void TQZMapRenderer::CalcCameraPosition() {
    const D3DXVECTOR3 p1 = Measure.P1, p2 = Measure.P2;
    const D3DXVECTOR3 centre{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2, (p1.z + p2.z) / 2};
    SetCamera({centre.x, Camera.GetEye().y, centre.z - 0.001f}, centre);
    if (ViewMode != 0) ChangeView();
    const float w = 1.5f * std::fabs(p2.x - p1.x), h = 1.5f * std::fabs(p2.z - p1.z);
    TQZFloatRect rect = BoundOptimalRectD(TQZFloatRect::Create(-w / 2, -h / 2, w / 2, h / 2), 4.0 / 3.0);
    // The extra 2 units keep both divisors above zero even when the points share an x or z. If the
    // rectangle comes back as 60 by 45, a view of 800 by 600 pixels gives the smaller of 600 / 47
    // and 800 / 62, about 12.8, so that the whole rectangle fits.
    const double width = rect.Width + 2, height = rect.Height + 2;
    Zoom = std::clamp(std::min(ViewRect.Height / height, ViewRect.Width / width), 0.01, 400.0);
    ApplyProjection();
    AimLights();
}

// The points and the distance stay in Measure, so GetMeasureCalibration still answers after the
// mode has ended; the next BeginMapCalibration clears them.
void TQZMapRenderer::EndMapCalibration() {
    Measure.Mode = kMapCalibNone;
    if (Panel) Panel->unsetCursor();
    Invalidate();
}

void TQZMapRenderer::ResetMeasurePoints() {
    Measure.Distance = 1.0;
    Measure.P1 = Measure.P2 = {0, 0, 0};
    Measure.P1Set = Measure.P2Set = false;
    Measure.Grabbed = -1;
    Invalidate();
}

void TQZMapRenderer::SetMeasureDistance(double distance) {
    Measure.Distance = distance;
    Invalidate();
}

bool TQZMapRenderer::GetMeasureCalibration(TQZMapImageInfo& info) {
    const D3DXVECTOR3 zero{0, 0, 0};
    info = CreateMapImageInfo(Measure.P1, Measure.P2, zero, Measure.Distance, zero, false, zero, zero);
    // A distance of 0 or less (or not a number) can never scale a picture.
    info.Valid = Measure.P1Set && Measure.P2Set && Measure.Distance > 0 && std::isfinite(Measure.Distance);
    return info.Valid;
}

QPoint TQZMapRenderer::WorldToClient(const D3DXVECTOR3& p) {
    D3DXVECTOR3 screen;
    const D3DXMATRIX world = Identity();
    D3DXVec3Project(&screen, p, &Viewport, &Camera.GetProjection(), &Camera.GetView(), &world);
    return {int(std::lround(screen.x)), int(std::lround(screen.y))};
}

// The two flags are the whole state. With neither set, the first click places P1 and the second
// P2; once both are set, a click near a point clears its flag, and the following click lands in
// the branch for that point and writes its new place. A click away from both changes nothing.
void TQZMapRenderer::DoMapMeasureCalibration() {
    if (!Measure.MeasureEnabled) return;
    D3DXVECTOR3 ground;
    if (!GetMouseGroundPoint(ground)) return;
    const auto near = [&](const D3DXVECTOR3& p) {
        return std::hypot(double(ground.x - p.x), double(ground.z - p.z)) < Measure.FixRadius;
    };
    if (Measure.P1Set && Measure.P2Set) {
        // A click on a point takes it up: the cursor jumps onto it and the next click puts it down.
        D3DXVECTOR3* grabbed = nullptr;
        if (near(Measure.P1)) {
            grabbed = &Measure.P1;
            Measure.P1Set = false;
        } else if (near(Measure.P2)) {
            grabbed = &Measure.P2;
            Measure.P2Set = false;
        }
        // The cursor is put on the point itself, so that the end, which follows the mouse from now
        // on, does not jump by the distance at which it was clicked. With a CursorSource set the
        // system cursor is left alone.
        if (grabbed && Panel && !CursorSource) QCursor::setPos(Panel->mapToGlobal(WorldToClient(*grabbed)));
        return;
    }
    if (!Measure.P1Set) {
        Measure.P1 = ground;
        Measure.P1Set = true;
    } else if (!Measure.P2Set) {
        Measure.P2 = ground;
        Measure.P2Set = true;
    }
}

void TQZMapRenderer::RenderMeasureLine() {
    if (Measure.MeasureEnabled && !Measure.P1Set && !Measure.P2Set) return;
    TQZGLDevice* gl = DirectX->GetDevice();
    // An end not set follows the mouse on the plane y = 0.5.
    D3DXVECTOR3 mouse{0, 0, 0};
    {
        const QPoint cursor = GetCursorClientPos();
        D3DXVECTOR3 origin, direction;
        GetRay(cursor.x(), cursor.y(), origin, direction, Identity());
        // Solves origin.y + t * direction.y = 0.5 for t: an eye at height 100 with a direction of
        // -2 in y gives t = 49.75. A level ray has no such t, and the end then stays at the
        // origin.
        if (std::fabs(direction.y) > 1e-9f) mouse = origin + direction * ((0.5f - origin.y) / direction.y);
    }
    D3DXVECTOR3 p1 = Measure.P1Set ? Measure.P1 : mouse, p2 = Measure.P2Set ? Measure.P2 : mouse;
    p1.y = p2.y = 1.0f;
    gl->SetTransform(D3DTS_WORLD, Identity());
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    Render3DMeasureLine(DirectX, p1, p2, 0.1, 0xFF00FF00, 0x4000FF00);
    char text[64];
    std::snprintf(text, sizeof text, "%0.2f m", Measure.Distance);
    const QPoint a = WorldToClient(p1), b = WorldToClient(p2), mid = (a + b) / 2;
    // Beside the segment's midpoint, a black shadow under the red text.
    for (int o : {2, 0}) {
        const TQZRect rect{mid.x() - 100 + o, mid.y() - 30 + o, mid.x() + 100 + o, mid.y() - 12 + o};
        DirectX->DrawText(text, rect, DT_CENTER | DT_BOTTOM | DT_SINGLELINE, false,
                          o ? 0xFF000000 : 0xFFFF0000, 0, 0);
    }
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    RestoreVertexFormat();
}

// Mode 3: the set fix points of every visible layer; the pick-up radius follows the eye's height so that a
// point stays as easy to hit from far above as from near.
void TQZMapRenderer::RenderMeasureFixPoints() {
    if (!Layers) return;
    TQZGLDevice* gl = DirectX->GetDevice();
    gl->SetTransform(D3DTS_WORLD, Identity());
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    for (size_t i = 0; i < Layers->size(); ++i) {
        const TQZImageLayerRenderData& layer = (*Layers)[i];
        if (!layer.Visible) continue;
        const bool selected = int(i) == Measure.Selected;
        if (layer.Point1Set) RenderFixPoint(layer.Point1, 0, selected);
        if (layer.Point2Set) RenderFixPoint(layer.Point2, 1, selected);
    }
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    RestoreVertexFormat();
}

void TQZMapRenderer::RenderFixPoint(const D3DXVECTOR3& point, int index, bool selected) {
    // An eye at height 100 gives 2, at 10 the lower limit 0.3 and at 500 the upper limit 4. The
    // click tests read this same field, so drawing the points also sets how close a click must
    // come.
    Measure.FixRadius = std::min(4.0, std::max(0.3, double(Camera.GetEye().y) / 50));
    const uint32_t fill = !selected    ? kMapFixPointOtherFill
                          : index == 0 ? kMapFixPoint1Fill
                                       : kMapFixPoint2Fill;
    const uint32_t outline = !selected ? 0xFFFFFFFF : index == 0 ? 0xFFFF0000 : 0xFF00FF00;
    Render3DCircle(DirectX, point, fill, true, outline, Measure.FixRadius);
    TQZGLDevice* gl = DirectX->GetDevice();
    const float y = point.y + 1;
    // A line list takes the vertices in pairs: the first two are one diagonal, the last two the
    // other. Swapping the second and third would draw two sides instead of an X.
    const TQZMapVertex cross[4] = {
        CreateMapVertex(point.x - 0.25f, y, point.z - 0.25f, 0, 0, kMapFixPointCrossColour),
        CreateMapVertex(point.x + 0.25f, y, point.z + 0.25f, 0, 0, kMapFixPointCrossColour),
        CreateMapVertex(point.x + 0.25f, y, point.z - 0.25f, 0, 0, kMapFixPointCrossColour),
        CreateMapVertex(point.x - 0.25f, y, point.z + 0.25f, 0, 0, kMapFixPointCrossColour),
    };
    DirectX->SetTexture(-1);
    gl->SetFVF(D3DFVF_MAPVERTEX);
    gl->DrawPrimitiveUP(D3DPT_LINELIST, 2, cross, sizeof(TQZMapVertex));
}

// The array stays the caller's and is edited in place, so it must outlive its use here. Letting go
// of a held point keeps the next mouse move from dragging a point of the newly selected layer.
void TQZMapRenderer::SetCalibrationLayers(TQZImageLayerRenderDataArray* layers, int selected) {
    Layers = layers;
    Measure.Selected = selected;
    Measure.Grabbed = -1;
    Invalidate();
}

void TQZMapRenderer::DoMapPointsCalibration() {
    if (!Layers || Measure.Selected < 0 || Measure.Selected >= int(Layers->size())) return;
    TQZImageLayerRenderData& layer = (*Layers)[size_t(Measure.Selected)];
    if (!layer.Visible) return;
    // HandleMouseMove has been writing the ground position into the held point, so putting it down
    // needs no more than ending the hold.
    if (Measure.Grabbed >= 0) {
        Measure.Grabbed = -1;
        return;
    }
    D3DXVECTOR3 ground;
    if (!GetMouseGroundPoint(ground)) return;
    int unset = -1;
    for (int i = 0; i < 2; ++i) {
        const bool set = i == 0 ? layer.Point1Set : layer.Point2Set;
        const D3DXVECTOR3& p = i == 0 ? layer.Point1 : layer.Point2;
        // Taking up goes before placing: a click within reach of a set point holds it even while
        // the second point is still unset. When both are in reach, the first one wins.
        if (set && std::hypot(double(ground.x - p.x), double(ground.z - p.z)) < Measure.FixRadius) {
            Measure.Grabbed = i;
            if (Panel && !CursorSource) QCursor::setPos(Panel->mapToGlobal(WorldToClient(p)));
            return;
        }
        if (!set && unset < 0) unset = i;
    }
    if (unset == 0)
        layer.Point1 = ground, layer.Point1Set = true;
    else if (unset == 1)
        layer.Point2 = ground, layer.Point2Set = true;
}

// A picture pixel is 0.1 world units at scale 1, and the layer lies centred on the node plus its
// own translation. With a width of 1000, a scale of 1, the node at x = 0 and a translation of 5,
// the rectangle runs from -45 to 55 in x.
TQZFloatRect TQZMapRenderer::GetTransformedRect(const TQZImageLayerRenderData& layer) {
    D3DXVECTOR3 centre{0, 0, 0};
    if (CurrentRenderer)
        if (TQZMapNodePtr node = CurrentRenderer->GetNode()) centre = node->GetPosition();
    const float halfWidth = layer.Rect.Width * layer.Scale.x * 0.1f / 2,
                halfHeight = layer.Rect.Height * layer.Scale.y * 0.1f / 2;
    const float cx = centre.x + layer.Translation.x, cz = centre.z + layer.Translation.z;
    return TQZFloatRect::Create(cx - halfWidth, cz - halfHeight, cx + halfWidth, cz + halfHeight);
}

// The first layer is the yardstick and is not changed beyond its Modified flag. The others are
// shifted and scaled evenly, with no rotation, and a layer that lacks a point or has its two
// points together is passed over.
void TQZMapRenderer::AlignCalibrationLayers() {
    if (!Layers || Layers->empty()) return;
    // Points closer than this count as one point: they give no length to scale by.
    constexpr float kCoincident = 0.001f;
    TQZImageLayerRenderData& reference = Layers->front();
    reference.Modified = false;
    const D3DXVECTOR3 r1 = reference.Point1;
    const float length = D3DXVec3Length(reference.Point2 - reference.Point1);
    const bool referenceSet = reference.Point1Set && reference.Point2Set && length >= kCoincident;
    for (size_t i = 1; i < Layers->size(); ++i) {
        TQZImageLayerRenderData& layer = (*Layers)[i];
        layer.Modified = false;
        const float own = D3DXVec3Length(layer.Point2 - layer.Point1);
        if (!referenceSet || !layer.Point1Set || !layer.Point2Set || own < kCoincident) continue;
        TQZFloatRect rect = GetTransformedRect(layer);
        const auto relative = [&](const D3DXVECTOR3& p) {
            return D3DXVECTOR3{(p.x - rect.Left) / rect.Width, 0, (p.z - rect.Top) / rect.Height};
        };
        if (rect.Width <= 0 || rect.Height <= 0) continue;
        // The points are kept as fractions of the old rectangle and put back on the new one, so
        // they stay on the same spot of the picture: in a rectangle from -50 with width 100, x = 0
        // becomes 0.5.
        const D3DXVECTOR3 f1 = relative(layer.Point1), f2 = relative(layer.Point2);
        layer.Translation += r1 - layer.Point1;
        layer.Scale = layer.Scale * (length / own);
        rect = GetTransformedRect(layer);
        const auto absolute = [&](const D3DXVECTOR3& f) {
            return D3DXVECTOR3{rect.Left + f.x * rect.Width, 0, rect.Top + f.z * rect.Height};
        };
        layer.Point1 = absolute(f1);
        layer.Point2 = absolute(f2);
    }
    Invalidate();
}

void TQZMapRenderer::BeginNodePlacement(const TQZMapNodePtr& node) {
    if (!node) return;
    const D3DXVECTOR3 position = node->GetPosition(), eye = Camera.GetEye();
    // Straight above the node; off by 0.001 in z so that the view matrix exists (a 3D view gets the same
    // offset from the switch to 2D).
    SetCamera({position.x, eye.y, position.z - 0.001f}, position);
    if (ViewMode != 0) ChangeView();
    CaptionsOn = false;
    HoverRenderer = nullptr;
    // The mode is written directly, because BeginMapCalibration refuses this one and would also
    // clear the measured points and the layers.
    Measure.Mode = kMapCalibPlacement;
    SetMenuGroup("-");
    Invalidate();
}

void TQZMapRenderer::EndPlacement() {
    Measure.Mode = kMapCalibNone;
    Invalidate();
}
