/*
 * Draws and edits an arrow of fixed length with a tolerance arrow on either side of it. The state
 * is three offset vectors from the start point, the main direction and two threshold vectors at
 * 0.8 of its length; both angles and the label texts are worked out from them on demand. A mouse
 * press runs the hit test, which records the part under the pointer, and the moves that follow
 * turn that part. Screen y grows downwards, so the vector maths runs clockwise while the public
 * direction angle runs counter-clockwise.
 */
#include "analytics/QZPaperThresholdDirection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/gl/QZGLFont.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"

using namespace qzgl;

namespace {

constexpr double kPi = std::numbers::pi;
// Colours are ARGB. The outlines are about half transparent, so Render has to switch alpha
// blending on before the arrows.
constexpr uint32_t kThresholdFill = 0xFF0000FF, kThresholdOutline = 0x800000C8;
constexpr uint32_t kMainFill = 0xFFFF0000, kMainOutline = 0x80C80000;
constexpr uint32_t kStartMarker = 0xFF0000FF;

float Norm(TQZVector2 v) {
    return std::hypot(v.x, v.y);
}

// Clockwise from the X axis on screen, 0 to 2 pi.
double ScreenAngle(TQZVector2 v) {
    // atan2 gives -pi to pi, so vectors pointing up the screen come out negative and are lifted by
    // a full turn: (0, -1) gives -pi/2 and becomes 3 pi/2.
    double angle = std::atan2(double(v.y), double(v.x));
    return angle < 0 ? angle + 2 * kPi : angle;
}

// The inverse of ScreenAngle, in the same clockwise sense. Sine and cosine repeat, so callers add
// and subtract angles without wrapping them.
TQZVector2 Polar(double angle, double length) {
    return {float(std::cos(angle) * length), float(std::sin(angle) * length)};
}

TQZVector2 Add(TQZVector2 a, TQZVector2 b) {
    return {a.x + b.x, a.y + b.y};
}
TQZVector2 Sub(TQZVector2 a, TQZVector2 b) {
    return {a.x - b.x, a.y - b.y};
}
TQZVector2 Scale(TQZVector2 a, float k) {
    return {a.x * k, a.y * k};
}

// The arrow from tail to tip, its tip moved back to the edge of rect where the arrow leaves it.
void DrawClippedArrow(TQZDirectXObjectRenderer& shapes, const TQZRect& rect, TQZVector2 tail, TQZVector2 tip,
                      uint32_t fill, uint32_t outline, float width) {
    // An empty paper rectangle clips nothing.
    const bool tipOutside = tip.x < float(rect.Left) || tip.x > float(rect.Right) ||
                            tip.y < float(rect.Top) || tip.y > float(rect.Bottom);
    TQZVector4 hit, edgeA, edgeB;
    if (rect.Width() > 0 && rect.Height() > 0 && tipOutside &&
        LineIntRect(rect, D3DXVec2ToVec4(tail), D3DXVec2ToVec4(tip), hit, edgeA, edgeB))
        tip = D3DXVec4ToVec2(hit);
    shapes.DrawDirectionArrow(tail, tip, width, outline, fill);
}

void DrawAngleLabel(TQZDirectX* directX, const std::string& text, TQZVector2 centre) {
    const int32_t x = int32_t(std::lround(centre.x)), y = int32_t(std::lround(centre.y));
    directX->DrawLabel(text, {x - 25, y - 10, x + 25, y + 10}, DT_CENTER | DT_VCENTER | DT_SINGLELINE, true);
}

} // namespace

std::string ThresholdAngleLabel(double degrees) {
    // lround has no defined result for NaN or infinity, so these print as 0.
    if (!std::isfinite(degrees)) degrees = 0;
    return std::to_string(std::lround(degrees)) + "\u02DA";
}

// The base line is first laid straight down from the start, then SetDirectionAngle moves its end
// point. Arrow widths grow with the length up to a cap: 120 gives 10 and 8, and from 156 and 150
// on they stay at 13 and 10.
TQZPaperThresholdDirection::TQZPaperThresholdDirection(QWidget* control, QPoint start, int32_t length,
                                                       double directionAngle, double thresholdAngle,
                                                       bool showThresholds, TQZVirtualPaper* paper)
    : TQZPaperLine(control, start, start + QPoint(0, length), false, paper), Length(length),
      ArrowWidth(std::min(13.0f, float(length) / 12)), ShowThresholds(showThresholds),
      ThresholdArrowWidth(std::min(10.0f, float(length) / 15)) {
    CanMove = true;
    CanDragPoints = true;
    HitPart = tpMain;
    DirectionVector = {0, float(length)};
    SetDirectionAngle(directionAngle);
    // Has to follow SetDirectionAngle, because the threshold arrows are placed relative to
    // DirectionVector.
    SetThresholdAngle(thresholdAngle);
}

// Leaves the threshold vectors where they were; to carry the tolerance along, call
// SetThresholdAngle afterwards.
void TQZPaperThresholdDirection::SetDirectionAngle(double degrees) {
    const double radians = degrees * kPi / 180;
    // The sine is negated because screen y grows downwards: 90 degrees at length 100 gives (0,
    // -100), an arrow pointing up.
    DirectionVector = {float(std::cos(radians) * Length), float(-std::sin(radians) * Length)};
    EndPoint->SetPoint(D3DXVec2ToPoint(Add(StartPoint->GetFloatPoint(), DirectionVector)));
    UpdateBounds();
}

void TQZPaperThresholdDirection::SetThresholdAngle(double degrees) {
    const double phi = ScreenAngle(DirectionVector), t = degrees * kPi / 180;
    ThresholdA = Polar(phi + t, 0.8 * Length);
    ThresholdB = Polar(phi - t, 0.8 * Length);
}

double TQZPaperThresholdDirection::GetDirectionAngle() const {
    return AngleBetween({1, 0}, DirectionVector, true) * 180 / kPi;
}

double TQZPaperThresholdDirection::GetThresholdAngle() const {
    return AngleBetween(DirectionVector, ThresholdA, false) * 180 / kPi;
}

// Besides answering, this sets HitPart, which TipDrag reads later. The threshold arrows are tested
// before the main one, so they win where they overlap it; hidden ones cannot be hit.
bool TQZPaperThresholdDirection::ContainsPoint(int32_t x, int32_t y) {
    const TQZVector2 start = StartPoint->GetFloatPoint();
    if (ShowThresholds) {
        if (CheckPointInLine(start, Add(start, ThresholdA), 4, float(x), float(y))) {
            HitPart = tpThresholdA;
            return true;
        }
        if (CheckPointInLine(start, Add(start, ThresholdB), 4, float(x), float(y))) {
            HitPart = tpThresholdB;
            return true;
        }
    }
    if (CheckPointInLine(start, EndPoint->GetFloatPoint(), 6, float(x), float(y))) {
        HitPart = tpMain;
        return true;
    }
    HitPart = tpNone;
    return false;
}

void TQZPaperThresholdDirection::MouseDown(TQZMouseButton button, TQZShiftState, int32_t x, int32_t y) {
    if (!ContainsPoint(x, y)) {
        DragState = dsNone;
        return;
    }
    ShowHandles = true;
    // The start handle wins over the arrows that begin there, with any button; turning an arrow
    // needs the left one.
    if (PointInRect(StartPoint->HandleRect(), x, y)) {
        DragState = dsMove;
        LastMouse = {x, y};
        DragStart = {x, y};
    } else if (button == mbLeft) {
        DragState = dsTip;
    }
}

void TQZPaperThresholdDirection::MouseMove(TQZShiftState shift, int32_t x, int32_t y) {
    switch (DragState) {
    case dsMove:
        TQZPaperPoints::MouseMove(shift, x, y);
        return;
    case dsTip:
        TipDrag(x, y);
        return;
    case dsNone:
        // Hovering updates HitPart too. A tip drag does not repeat the hit test, so the part taken
        // at mouse-down stays the same until release.
        if (ContainsPoint(x, y) && Control) Control->setCursor(Qt::SizeAllCursor);
        return;
    default:
        return;
    }
}

void TQZPaperThresholdDirection::MouseUp(TQZMouseButton button, TQZShiftState shift, int32_t x, int32_t y) {
    // The base class handles the release while DragState still names the drag; it is cleared only
    // afterwards.
    TQZPaperLine::MouseUp(button, shift, x, y);
    DragState = dsNone;
}

void TQZPaperThresholdDirection::TipDrag(int32_t x, int32_t y) {
    const TQZVector2 start = StartPoint->GetFloatPoint();
    TQZVector2 v = Sub({float(x), float(y)}, start);
    const float length = Norm(v);
    // A pointer on the start point gives no direction, and the scaling below would divide by zero.
    if (length < 0.001f) return;
    v = Scale(v, float(Length) / length);
    switch (HitPart) {
    case tpMain: {
        const double turn = ScreenAngle(v) - ScreenAngle(DirectionVector);
        DirectionVector = v;
        EndPoint->SetPoint(D3DXVec2ToPoint(Add(start, v)));
        UpdateBounds();
        // A is passed on at full Length because SetTresholdVector shortens it to 0.8 and rebuilds
        // B from it. Passing the already shortened vector would shrink the arrows with each mouse
        // move.
        ThresholdA = Polar(ScreenAngle(ThresholdA) + turn, Length);
        SetTresholdVector(ThresholdA, ThresholdB);
        return;
    }
    case tpThresholdA:
    case tpThresholdB:
        // A threshold follows the mouse up to a right angle; beyond that both arrows snap to 90
        // degrees on either side.
        if (AngleBetween(DirectionVector, v, false) <= kPi / 2) {
            TQZVector2& moved = HitPart == tpThresholdA ? ThresholdA : ThresholdB;
            TQZVector2& other = HitPart == tpThresholdA ? ThresholdB : ThresholdA;
            moved = v;
            SetTresholdVector(moved, other);
        } else {
            SetThresholdAngle(90);
        }
        return;
    default:
        return;
    }
}

void TQZPaperThresholdDirection::SetTresholdVector(TQZVector2& moved, TQZVector2& other) {
    const TQZVector2 start = StartPoint->GetFloatPoint();
    moved = Scale(moved, 0.8f);
    const TQZVector2 movedTip = Add(start, moved);
    // The moved tip projected onto the main arrow, kept on the arrow.
    const float length2 = DirectionVector.x * DirectionVector.x + DirectionVector.y * DirectionVector.y;
    float t = length2 > 0 ? (moved.x * DirectionVector.x + moved.y * DirectionVector.y) / length2 : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    const TQZVector2 projection = Add(start, Scale(DirectionVector, t));
    // Mirrors by taking twice the projection minus the moved tip. With direction (100, 0) and
    // moved (60, 80), the shortened vector is (48, 64), t is 0.48 and other becomes (48, -64).
    other = Sub(Sub(Scale(projection, 2), movedTip), start);
}

void TQZPaperThresholdDirection::Render(TQZDirectX* directX, const TQZRect& paperRect, bool) {
    directX->SetTexture(-1);
    directX->SetAlphaTest(false);
    directX->SetAlphaBlending(true);
    const TQZVector2 start = StartPoint->GetFloatPoint();
    if (ShowThresholds)
        for (TQZVector2 threshold : {ThresholdA, ThresholdB})
            DrawClippedArrow(Shapes(directX), paperRect, start, Add(start, threshold), kThresholdFill,
                             kThresholdOutline, ThresholdArrowWidth);
    DrawClippedArrow(Shapes(directX), paperRect, start, EndPoint->GetFloatPoint(), kMainFill, kMainOutline,
                     ArrowWidth);
    // The labels lie on the arrow's own line: at length 100 the direction is centred 20 pixels
    // past the tip, the tolerance 20 pixels behind the start.
    DrawAngleLabel(directX, DirectionLabel(), Add(EndPoint->GetFloatPoint(), Scale(DirectionVector, 0.2f)));
    if (ShowThresholds) DrawAngleLabel(directX, ThresholdLabel(), Sub(start, Scale(DirectionVector, 0.2f)));
    directX->SetAlphaBlending(false);
    const TQZRect marker = StartPoint->MarkerRect();
    Shapes(directX).DrawQuad(TQZFloatRect::Create(marker.Left - 0.5f, marker.Top - 0.5f, marker.Right - 0.5f,
                                                  marker.Bottom - 0.5f),
                             kStartMarker);
}
