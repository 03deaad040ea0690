/*
 * Adds two height markers to the perspective figure, each kept as a vector from a base corner so
 * that its top is computed and follows that corner. Whether the outline is nearly rectangular
 * decides which corner carries marker 1, so that flag is computed again after a step that can
 * change the corners. A press on a top handle starts a height drag that bypasses the base class
 * until the button is released. Drawing puts the quadrilateral down first, then the markers, side
 * arrows and handles over it.
 */
#include "analytics/QZPaperPerspectiveCalibrator.h"

#include <cmath>

#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/core/QZLayout.h"

using namespace qzgl;

namespace {

constexpr uint32_t kMarkerFill = 0xFF808000, kMarkerOutline = 0xFFFFFF00, kMarkerOutlineFaint = 0x20FFFF00;
constexpr uint32_t kSideArrowFill = 0xFF00FF00, kSideArrowOutline = 0xFF00C800, kTopHandle = 0xFF0000FF;

} // namespace

TQZPaperPerspctiveCalibrator::TQZPaperPerspctiveCalibrator(QWidget* control, QPoint start, QPoint end,
                                                           TQZVirtualPaper* paper)
    : TQZPaperPerspctivedDirection(control, start, end, paper) {
    IsRectangular = ComputeRectangular();
}

TQZPaperPerspctiveCalibrator::TQZPaperPerspctiveCalibrator(QWidget* control, QPoint corner0, QPoint corner1,
                                                           QPoint corner2, QPoint corner3, QPoint height0Top,
                                                           QPoint height1Top, bool isVirtual,
                                                           TQZVirtualPaper* paper)
    : TQZPaperPerspctivedDirection(control, corner0, corner1, corner2, corner3, 0, 0, isVirtual, paper) {
    // The base constructor converts the corners only. The tops need their own conversion, or the
    // vectors below would subtract pixels from virtual values.
    if (isVirtual) {
        height0Top = ControlVirtualToPixel(control, height0Top);
        height1Top = ControlVirtualToPixel(control, height1Top);
    }
    // Must come before the vectors: GetHeight1Base picks corner 3 or corner 2 by this flag.
    IsRectangular = ComputeRectangular();
    Height0Vector = perspective::Sub(perspective::Vec(height0Top), GetHeight0Base());
    Height1Vector = perspective::Sub(perspective::Vec(height1Top), GetHeight1Base());
}

bool TQZPaperPerspctiveCalibrator::ComputeRectangular() const {
    if (!HasCorners()) return false;
    // Neighbours in this list are neighbours on the outline, so for corner 1 the previous entry
    // wraps round to corner 2 and the next is corner 0.
    const TQZVector2 walk[4] = {C1(), C0(), C3(), C2()};
    for (int i = 0; i < 4; ++i) {
        TQZVector2 p = walk[i], previous = walk[(i + 3) % 4], next = walk[(i + 1) % 4];
        double degrees =
            AngleBetween(perspective::Sub(next, p), perspective::Sub(previous, p), true) * 180.0 / M_PI;
        // One corner is enough to refuse: 84 degrees fails, while exactly 85 or 95 still passes.
        if (degrees < 85 || degrees > 95) return false;
    }
    return true;
}

// Needs corner 0 alone, so marker 0 already has a base while the figure is still two points;
// marker 1 needs the full set of corners.
TQZVector2 TQZPaperPerspctiveCalibrator::GetHeight0Base() const {
    return Corner0 ? C0() : TQZVector2{};
}

TQZVector2 TQZPaperPerspctiveCalibrator::GetHeight1Base() const {
    if (!HasCorners()) return {};
    return IsRectangular ? C3() : C2();
}

TQZVector2 TQZPaperPerspctiveCalibrator::GetHeight0Top() const {
    return perspective::Add(GetHeight0Base(), Height0Vector);
}
TQZVector2 TQZPaperPerspctiveCalibrator::GetHeight1Top() const {
    return perspective::Add(GetHeight1Base(), Height1Vector);
}

QPoint TQZPaperPerspctiveCalibrator::GetHeight0BaseVirtual() const {
    return ControlPixelToVirtual(Control, perspective::Rounded(GetHeight0Base()));
}
QPoint TQZPaperPerspctiveCalibrator::GetHeight1BaseVirtual() const {
    return ControlPixelToVirtual(Control, perspective::Rounded(GetHeight1Base()));
}
QPoint TQZPaperPerspctiveCalibrator::GetHeight0TopVirtual() const {
    return ControlPixelToVirtual(Control, perspective::Rounded(GetHeight0Top()));
}
QPoint TQZPaperPerspctiveCalibrator::GetHeight1TopVirtual() const {
    return ControlPixelToVirtual(Control, perspective::Rounded(GetHeight1Top()));
}

TQZRect TQZPaperPerspctiveCalibrator::TopHandle(TQZVector2 top) {
    // For example, a top at x = 100.4 gives 97 to 104, so the handle never gets narrower than the
    // 6 pixels around the top.
    return {RoundToInt(std::floor(top.x - 3)), RoundToInt(std::floor(top.y - 3)),
            RoundToInt(std::ceil(top.x + 3)), RoundToInt(std::ceil(top.y + 3))};
}

void TQZPaperPerspctiveCalibrator::DrawingMove(int32_t x, int32_t y) {
    TQZPaperPerspctivedDirection::DrawingMove(x, y);
    // The base class may have rebuilt the corners, and marker 1 chooses its corner by their
    // angles.
    IsRectangular = ComputeRectangular();
}

bool TQZPaperPerspctiveCalibrator::ContainsPoint(int32_t x, int32_t y) {
    if (!HasCorners()) return false;
    // The handles are tested apart from the outline because a top usually stands outside the
    // quadrilateral. A hit leaves DragPart as it is; only a miss clears it.
    if (PointInRect(TopHandle(GetHeight0Top()), x, y) || PointInRect(TopHandle(GetHeight1Top()), x, y))
        return true;
    if (perspective::InsideEvenOdd({C1(), C0(), C3(), C2()}, x, y)) return true;
    DragPart = dpNone;
    return false;
}

void TQZPaperPerspctiveCalibrator::MouseDown(TQZMouseButton button, TQZShiftState shift, int32_t x,
                                             int32_t y) {
    if (ContainsPoint(x, y)) {
        HeightDrag = hdNone;
        // Tested before the base class sees the press, so a top handle lying over a corner wins.
        // Where both handles overlap, marker 0 is taken.
        if (PointInRect(TopHandle(GetHeight0Top()), x, y))
            HeightDrag = hdTop0;
        else if (PointInRect(TopHandle(GetHeight1Top()), x, y))
            HeightDrag = hdTop1;
        if (HeightDrag != hdNone) {
            // The paper sees a drag of the figure and hands it the moves.
            DragState = dsFigure;
            ShowHandles = true;
            return;
        }
    }
    TQZPaperPerspctivedDirection::MouseDown(button, shift, x, y);
}

void TQZPaperPerspctiveCalibrator::MouseMove(TQZShiftState shift, int32_t x, int32_t y) {
    // A height drag leaves corners and bands alone. With the base at (200, 300), the mouse at
    // (210, 180) stores (10, -120), while (200, 296) is only 4 pixels away and keeps the previous
    // vector.
    if (HeightDrag != hdNone) {
        TQZVector2 v = perspective::Sub(perspective::Vec({x, y}),
                                        HeightDrag == hdTop0 ? GetHeight0Base() : GetHeight1Base());
        // A top never comes closer than 5 pixels to its base.
        if (std::hypot(v.x, v.y) > 5) (HeightDrag == hdTop0 ? Height0Vector : Height1Vector) = v;
        return;
    }
    TQZPaperPerspctivedDirection::MouseMove(shift, x, y);
    // A corner drag can carry an angle across the limits, which moves marker 1 to its other corner
    // with its vector unchanged.
    IsRectangular = ComputeRectangular();
}

void TQZPaperPerspctiveCalibrator::MouseUp(TQZMouseButton button, TQZShiftState shift, int32_t x, int32_t y) {
    // Without this reset, later moves would go on pulling the marker top.
    HeightDrag = hdNone;
    TQZPaperPerspctivedDirection::MouseUp(button, shift, x, y);
}

void TQZPaperPerspctiveCalibrator::Render(TQZDirectX* directX, const TQZRect&, bool selected) {
    if (!HasCorners() || !directX) return;
    if (OnStartRender) OnStartRender(this);
    directX->SetTexture(-1);
    directX->SetAlphaTest(false);
    directX->SetAlphaBlending(true);
    try {
        TQZScreenVertexList quad;
        for (TQZVector2 p : {C0(), C1(), C2(), C3()})
            quad.push_back(CreateVertex(p, {0, 0}, kPerspectiveFillColour));
        // The corners may run either way round, so culling would hide the quadrilateral for one of
        // the two windings.
        if (TQZGLDevice* device = directX->GetDevice()) device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        directX->DrawFilledPolygon(quad, 3, kPerspectiveOutlineColour, true);
    } catch (...) {
        // Keeps the start and end events paired when drawing throws.
        if (OnEndRender) OnEndRender(this);
        directX->SetAlphaBlending(false);
        throw;
    }
    if (OnEndRender) OnEndRender(this);
    // Set again because the end handler runs in between and may have changed the device state.
    directX->SetTexture(-1);
    directX->SetAlphaBlending(true);
    TQZDirectXObjectRenderer& shapes = Shapes(directX);
    shapes.DrawDirectionArrow(GetHeight0Base(), GetHeight0Top(), 4,
                              ShowArrows ? kMarkerOutline : kMarkerOutlineFaint, kMarkerFill);
    shapes.DrawDirectionArrow(GetHeight1Base(), GetHeight1Top(), 4,
                              ShowArrows ? kMarkerOutline : kMarkerOutlineFaint, kMarkerFill);
    if (ShowArrows)
        for (TQZVector2 towards : {C0(), C2()}) {
            // The arrows run from corner 1 along its two edges and stop at 98 percent, just short
            // of the next corner: 196 pixels on a 200 pixel edge.
            TQZVector2 d = perspective::Sub(towards, C1());
            shapes.DrawDirectionArrow(C1(), {C1().x + d.x * 0.98f, C1().y + d.y * 0.98f}, 4,
                                      kSideArrowOutline, kSideArrowFill);
        }
    directX->SetAlphaBlending(false);
    for (TQZVector2 top : {GetHeight0Top(), GetHeight1Top()}) {
        TQZRect handle = TopHandle(top);
        // Shifts the edges by half a pixel, the usual Direct3D 9 alignment to whole pixels: 97 to
        // 104 becomes 96.5 to 103.5.
        shapes.DrawQuad(TQZFloatRect::Create(handle.Left - 0.5f, handle.Top - 0.5f, handle.Right - 0.5f,
                                             handle.Bottom - 0.5f),
                        kTopHandle);
    }
    if (selected) RenderHandles(directX);
}
