/*
 * Draws the figures laid over a control (dot, line, direction, trip wire, rectangle, polygon,
 * calibrator) and lets the mouse reshape them. A figure owns its points in pixels; virtual
 * coordinates are converted when a point is made and again when points are saved. MouseDown picks
 * one drag state, MouseMove changes the points by that state, and MouseUp or a right click ends
 * it. Code that changes points must be followed by UpdateBounds, because hit tests, rotation and
 * drawing read the box, centre and centroid it stores. The derived figures choose the permitted
 * drags through constructor flags and bring their own hit test and Render.
 */
#include "analytics/QZPaperFigures.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "analytics/QZVirtualPaper.h"
#include "supportlib/qzimage.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

namespace {

// Infinite and NaN values become 0, since casting them to an integer is undefined. In the default
// rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t FigureRound(double value) {
    return std::isfinite(value) ? static_cast<int32_t>(std::nearbyint(value)) : 0;
}

float Distance(QPoint a, QPoint b) {
    return float(std::hypot(double(a.x() - b.x()), double(a.y() - b.y())));
}

TQZVector2 Vec(QPoint p) {
    return {float(p.x()), float(p.y())};
}

// Figures are plain coloured shapes, so a texture or alpha test left over from earlier drawing
// must not affect them. Blending is left to the caller, because the figures differ in it.
void NoTextureNoAlphaTest(TQZDirectX* directX) {
    directX->SetTexture(-1);
    directX->SetAlphaTest(false);
}

void SetFigureCulling(TQZDirectX* directX, uint32_t mode) {
    if (TQZGLDevice* device = directX->GetDevice()) device->SetRenderState(D3DRS_CULLMODE, mode);
}

// The centre marker of a dot and of the auto-PTZ calibrator.
void RenderMarker(TQZDirectX* directX, TQZDirectXObjectRenderer& shapes, QPoint centre, bool selected) {
    // Blending stays on when the marker is done; the caller sets the state it needs afterwards.
    directX->SetAlphaBlending(true);
    const uint32_t colour = selected ? 0xFF0000 : 0x00FF00; // red or green, blue 0
    shapes.DrawHorizontalFadeLine(centre, 6, 0, colour, 64, 255);
    shapes.DrawVerticalFadeLine(centre, 6, 0, colour, 64, 255);
    uint32_t fill = selected ? 0x4DFF0000 : 0x4D00FF00, outline = selected ? 0x80BF0000 : 0x8000BF00;
    shapes.DrawCircle(centre, 4, fill, true, outline);
}

} // namespace

// ---- coordinates of the control ----

TQZRect ControlClientRect(const QWidget* control) {
    if (!control) return {};
    return {0, 0, control->width(), control->height()};
}

// A control without width converts nothing: the point stays as it is instead of collapsing to 0.
QPoint ControlVirtualToPixel(const QWidget* control, QPoint point) {
    // Both axes are scaled by the width, so the height of the control plays no part, and a guard
    // on the width is enough for x and y alike.
    int32_t width = control ? control->width() : 0;
    if (width <= 0) return point;
    return {kcr::D_GetPixelXByVirtualX(point.x(), width), kcr::D_GetPixelYByVirtualY(point.y(), width)};
}

// The counterpart of ControlVirtualToPixel, with the same rule for a missing control or zero
// width: the point passes through unchanged, so both directions agree.
QPoint ControlPixelToVirtual(const QWidget* control, QPoint point) {
    int32_t width = control ? control->width() : 0;
    if (width <= 0) return point;
    return {kcr::D_GetVirtualXByPixelX(point.x(), width), kcr::D_GetVirtualYByPixelY(point.y(), width)};
}

// ---- one point ----

TQZPaperPoint::TQZPaperPoint(const QWidget* control, int32_t x, int32_t y, bool isVirtual)
    : Control(control) {
    // The point is kept in pixels whichever way it came in. Virtual input is converted once, with
    // the width the control has at this moment.
    QPoint p = isVirtual ? ControlVirtualToPixel(control, {x, y}) : QPoint(x, y);
    SetPoint(p);
}

// Works from the saved position, not the current one, so Save must have run first. Repeated calls
// during one rotation therefore replace each other and rounding errors do not add up.
void TQZPaperPoint::Transform(double m11, double m12, double m21, double m22, double dx, double dy) {
    X = FigureRound(m11 * SavedX + m12 * SavedY + dx);
    Y = FigureRound(m21 * SavedX + m22 * SavedY + dy);
}

// ---- the figure base ----

TQZPaperPoints::TQZPaperPoints(QWidget* control, TQZVirtualPaper* paper, bool canMove, bool canDragPoints,
                               bool canDragEdges, bool canRotate)
    : Group(paper ? paper->ActiveGroup : 0), Control(control), Paper(paper), CanMove(canMove),
      CanRotate(canRotate), CanDragEdges(canDragEdges), CanDragPoints(canDragPoints) {
    // InnerRect is the client area less 20 pixels on each side and is fixed here, not on a later
    // resize. A control of 200 by 100 gives 20, 20, 180, 80.
    TQZRect client = ControlClientRect(control);
    InnerRect = {client.Left + 20, client.Top + 20, client.Right - 20, client.Bottom - 20};
}

// Virtual points are first corrected by the paper, pixel points are taken as they are. The
// returned pointer belongs to Points and stays valid while the list grows, because the list holds
// owning pointers and not the points themselves; derived figures rely on this for their corner and
// end fields.
TQZPaperPoint* TQZPaperPoints::AddPoint(int32_t x, int32_t y, bool isVirtual) {
    QPoint p(x, y);
    if (isVirtual && Paper) p = Paper->CorrectVirtual(p);
    Points.push_back(std::make_unique<TQZPaperPoint>(Control, p.x(), p.y(), isVirtual));
    UpdateBounds();
    return Points.back().get();
}

// Recomputes what is derived from the points. With no points the old values stay, which also keeps
// the mean below from dividing by zero.
void TQZPaperPoints::UpdateBounds() {
    if (Points.empty()) return;
    int32_t left = Points[0]->X, right = left, top = Points[0]->Y, bottom = top;
    int64_t sumX = 0, sumY = 0;
    int outside = 0;
    for (const auto& p : Points) {
        left = std::min(left, p->X), right = std::max(right, p->X);
        top = std::min(top, p->Y), bottom = std::max(bottom, p->Y);
        sumX += p->X, sumY += p->Y;
        if (!PointInRect(InnerRect, p->X, p->Y)) ++outside;
    }
    Bounds = {left, top, right, bottom};
    Centre = {left + (right - left) / 2, top + (bottom - top) / 2};
    // True when exactly one point lies within InnerRect: of four points, three must be outside.
    // MouseDown then refuses to delete a point.
    Clamped = outside == int(Points.size()) - 1;
    // The centroid stands still during a rotation because MouseMove measures the angle from it;
    // recomputing it from rounded points would shift the reference while the user turns. The sums
    // are 64 bit so that large coordinates cannot overflow them.
    if (DragState != dsRotate) {
        int64_t count = int64_t(Points.size());
        Centroid = {int32_t(sumX / count), int32_t(sumY / count)};
    }
}

bool TQZPaperPoints::InsidePoints(int32_t x, int32_t y) const {
    TQZVectorArray points;
    for (const auto& p : Points)
        points.push_back(p->GetFloatPoint());
    // The polygon helpers take the highest index, not the count: four points pass 3. The same
    // holds for the integer test, the outline and the fill further down.
    return PointInPoly(points, int(points.size()) - 1, float(x), float(y));
}

bool TQZPaperPoints::ContainsPoint(int32_t x, int32_t y) {
    return InsidePoints(x, y);
}

int TQZPaperPoints::GetIndex() const {
    return Paper ? Paper->IndexOf(this) : 0;
}

int TQZPaperPoints::IndexOfPoint(const TQZPaperPoint* point) const {
    for (size_t i = 0; i < Points.size(); ++i)
        if (Points[i].get() == point) return int(i);
    return -1;
}

// Looks for an exact match of the pixel position, unlike HitPoint, which accepts the whole handle.
// Of several points at one place the first wins; without a match index is set to -1.
TQZPaperPoint* TQZPaperPoints::FindPointAt(int32_t x, int32_t y, int* index) const {
    for (size_t i = 0; i < Points.size(); ++i)
        if (Points[i]->X == x && Points[i]->Y == y) {
            if (index) *index = int(i);
            return Points[i].get();
        }
    if (index) *index = -1;
    return nullptr;
}

TQZPaperPoint* TQZPaperPoints::HitPoint(int32_t x, int32_t y) const {
    for (const auto& p : Points)
        if (PointInRect(p->HandleRect(), x, y)) return p.get();
    return nullptr;
}

// An edge is named by its start point, and NextPoint gives its end. The remainder closes the
// figure: with four points the last edge runs from point 3 to point 0. Figures without draggable
// edges get nullptr, which also keeps MouseDown from inserting points into a trip wire.
TQZPaperPoint* TQZPaperPoints::HitEdge(int32_t x, int32_t y) const {
    if (!CanDragEdges) return nullptr;
    for (size_t i = 0; i < Points.size(); ++i) {
        const TQZPaperPoint* next = Points[(i + 1) % Points.size()].get();
        if (CheckPointInLine(Points[i]->GetFloatPoint(), next->GetFloatPoint(), 3, float(x), float(y)))
            return Points[i].get();
    }
    return nullptr;
}

// Wraps from the last point to the first, so a lone point is its own successor. A point that is
// not in this figure gives nullptr.
TQZPaperPoint* TQZPaperPoints::NextPoint(const TQZPaperPoint* point) const {
    int index = IndexOfPoint(point);
    if (index < 0) return nullptr;
    return Points[(index + 1) % Points.size()].get();
}

bool TQZPaperPoints::InRotationRing(int32_t x, int32_t y) const {
    float distance = Distance({x, y}, Centroid);
    // The ring lies between 2 and 5 pixels from the centroid, and its outer limit is the circle
    // RenderHandles draws. Nearer to the centre, a press inside the figure still starts a move.
    return distance > 2 && distance <= 5;
}

bool TQZPaperPoints::HasFlatCorner() const {
    size_t count = Points.size();
    for (size_t i = 0; i < count; ++i) {
        QPoint p = Points[i]->GetPoint(), prev = Points[(i + count - 1) % count]->GetPoint(),
               next = Points[(i + 1) % count]->GetPoint();
        float angle = AngleBetween(Vec(prev - p), Vec(next - p), false);
        // The angle lies between the directions to both neighbours, so a straight run gives 180
        // degrees. For (0,0), (10,0), (20,0) the middle point counts as flat, while a right-angled
        // corner gives 90 and does not.
        if (angle > 160.0f * float(M_PI) / 180.0f) return true;
    }
    return false;
}

void TQZPaperPoints::SetDragCursor() {
    if (!Control) return;
    if (DragState == dsPoint || DragState == dsMove)
        Control->setCursor(Qt::SizeAllCursor);
    else if (DragState == dsEdge)
        Control->setCursor(Qt::DragMoveCursor);
}

void TQZPaperPoints::ClearPoints() {
    // These are plain pointers into Points and would dangle once the list is emptied.
    HoverEdge = HoverPoint = DragEdge = DragPoint = nullptr;
    Points.clear();
}

// One child item per point in list order. The order must be kept, since it defines the edges when
// the list is loaded again.
IQZDataPtr TQZPaperPoints::SavePointList(bool isVirtual) const {
    IQZDataPtr data = CreateQZData();
    for (const auto& p : Points) {
        IQZDataPtr item;
        data->AddNewQZData(item);
        QPoint v = isVirtual ? p->GetVirtualPoint() : p->GetPoint();
        item->SetInteger("X", v.x());
        item->SetInteger("Y", v.y());
    }
    return data;
}

// Appends to the points already there, so a figure that should be replaced needs ClearPoints
// first. Null data changes nothing, and 0 is given as the default for a coordinate.
void TQZPaperPoints::LoadPointList(const IQZDataPtr& data, bool isVirtual) {
    if (!data) return;
    for (const IQZDataPtr& item : data->GetQZDatas())
        AddPoint(item->GetInteger("X", 0), item->GetInteger("Y", 0), isVirtual);
}

// Takes pixels and leaves the bounds alone; the base MouseUp brings them up to date. If after is
// not in the list its index is -1 and the new point goes to the front.
void TQZPaperPoints::InsertPointAfter(const TQZPaperPoint* after, int32_t x, int32_t y) {
    int index = IndexOfPoint(after);
    Points.insert(Points.begin() + (index + 1), std::make_unique<TQZPaperPoint>(Control, x, y, false));
}

// The hover and drag pointers to this point are cleared before it is freed, as MouseMove would
// otherwise use them. The caller must run UpdateBounds afterwards.
void TQZPaperPoints::DeletePoint(const TQZPaperPoint* point) {
    int index = IndexOfPoint(point);
    if (index < 0) return;
    if (HoverPoint == point) HoverPoint = nullptr;
    if (HoverEdge == point) HoverEdge = nullptr;
    if (DragPoint == point) DragPoint = nullptr;
    if (DragEdge == point) DragEdge = nullptr;
    Points.erase(Points.begin() + index);
}

void TQZPaperPoints::MouseDown(TQZMouseButton button, TQZShiftState, int32_t x, int32_t y) {
    // 1. The right button undoes a running drag.
    if (button == mbRight && DragState != dsNone) {
        switch (DragState) {
        case dsPoint:
            if (DragPoint) DragPoint->SetPoint(DragStart);
            break;
        case dsEdge:
            if (DragEdge) {
                DragEdge->SetPoint(DragStart);
                if (TQZPaperPoint* end = NextPoint(DragEdge)) end->SetPoint(DragEdgeEndStart);
            }
            break;
        case dsMove:
            // The points have followed the mouse since DragStart, so the way back is DragStart
            // minus the mouse. Started at (100,100) and now at (130,90), they move by (-30,10).
            for (auto& p : Points)
                p->Move(DragStart.x() - x, DragStart.y() - y);
            break;
        case dsRotate:
            for (auto& p : Points)
                p->Restore();
            break;
        }
        // Must come before UpdateBounds, which skips the centroid while the state is still
        // dsRotate.
        DragState = dsNone;
        UpdateBounds();
        return;
    }
    // 2. The right button deletes points of polygons and trip wires, or inserts one on a polygon's edge.
    if (button == mbRight && (GetMode() == pmPolygon || GetMode() == pmTripWire)) {
        // The least number of points that must remain. Deleting needs more than that, so a polygon
        // keeps at least 3 points and a trip wire at least 2.
        int minimum = GetMode() == pmPolygon ? 3 : 2;
        if (TQZPaperPoint* point = HitPoint(x, y)) {
            if (GetPointCount() > minimum && !Clamped) {
                DeletePoint(point);
                UpdateBounds();
                return;
            }
        } else if (TQZPaperPoint* edge = HitEdge(x, y)) {
            InsertPointAfter(edge, x, y);
            return;
        }
    }
    // 3. to 5. Which drag the mouse starts.
    DragState = dsNone;
    // The tests run from the smallest target to the largest: handle, edge, ring, inside. Handles
    // and edges also touch the inside, so testing the move first would make them unreachable. Each
    // later test runs only if no drag has been chosen yet.
    if (CanDragPoints)
        if (TQZPaperPoint* point = HitPoint(x, y)) {
            DragState = dsPoint;
            DragPoint = point;
            // For a point or edge drag DragStart is the old position of the point, for a move or
            // rotation the position of the mouse. The undo above depends on this difference.
            DragStart = point->GetPoint();
        }
    if (DragState == dsNone && CanDragEdges)
        if (TQZPaperPoint* edge = HitEdge(x, y)) {
            DragState = dsEdge;
            DragEdge = edge;
            DragStart = edge->GetPoint();
            // NextPoint cannot fail here, since HitEdge has just taken the point from this list.
            DragEdgeEndStart = NextPoint(edge)->GetPoint();
        }
    if (DragState == dsNone && CanRotate && InRotationRing(x, y)) {
        DragState = dsRotate;
        RotationAngle = 0;
        DragStart = {x, y};
        // The reference direction from which MouseMove measures the angle. The points are saved
        // next, because both Transform and the undo start from the saved positions.
        RotateStartVector = Vec(QPoint(x, y) - Centroid);
        for (auto& p : Points)
            p->Save();
    }
    if (DragState == dsNone && CanMove && ContainsPoint(x, y)) {
        DragState = dsMove;
        DragStart = {x, y};
    }
    if (DragState != dsNone) LastMouse = {x, y};
    ShowHandles = DragState != dsNone;
}

void TQZPaperPoints::MouseMove(TQZShiftState, int32_t x, int32_t y) {
    const QPoint mouse(x, y);
    switch (DragState) {
    case dsNone: {
        HoverEdge = HitEdge(x, y);
        HoverPoint = HitPoint(x, y);
        bool inside = ContainsPoint(x, y), ring = CanRotate && InRotationRing(x, y);
        // With nothing under the mouse the cursor is left as it is. HoverEdge and HoverPoint have
        // already been reset by then.
        if (!HoverEdge && !HoverPoint && !inside && !ring) return;
        if (Control) {
            if (CanMove && inside) Control->setCursor(Qt::SizeAllCursor);
            // Handles, edges and the ring matter to the cursor only on the selected figure. This
            // runs after the inside test, so the more specific cursor wins.
            if (Paper && Paper->Selected == this) {
                if (HoverPoint)
                    Control->setCursor(Qt::SizeAllCursor);
                else if (HoverEdge)
                    Control->setCursor(Qt::DragMoveCursor);
                else if (ring)
                    Control->setCursor(Qt::WhatsThisCursor);
            }
        }
        LastMouse = mouse;
        return;
    }
    case dsPoint:
        if (DragPoint) DragPoint->SetPoint(mouse);
        UpdateBounds();
        return;
    case dsEdge: {
        TQZPaperPoint* end = DragEdge ? NextPoint(DragEdge) : nullptr;
        if (!end) return;
        TQZVector2 a = DragEdge->GetFloatPoint(), b = end->GetFloatPoint();
        // An edge of zero length has no direction to move across.
        if (a.x == b.x && a.y == b.y) return;
        // The offset runs from the nearest point of the line to the mouse, so the edge slides
        // across itself and keeps its direction. For the edge (10,10) to (50,10) and the mouse at
        // (30,17) the nearest point is (30,10), the offset is (0,7), and both ends move to y 17.
        TQZVector2 projection = ClosestPointOnLine(a, b, Vec(mouse));
        QPoint offset(FigureRound(x - projection.x), FigureRound(y - projection.y));
        QPoint start = DragEdge->GetPoint() + offset, stop = end->GetPoint() + offset;
        TQZRect client = ControlClientRect(Control);
        // Both ends must stay within the control, otherwise neither moves. Moving just one would
        // turn the edge and skew a rectangle.
        if (PointInRect(client, start.x(), start.y()) && PointInRect(client, stop.x(), stop.y())) {
            DragEdge->SetPoint(start);
            end->SetPoint(stop);
            LastMouse += offset;
            UpdateBounds();
        }
        return;
    }
    case dsMove:
        // Moves by the step since the last mouse position, so LastMouse must be updated on each
        // call or the step would be applied again.
        for (auto& p : Points)
            p->Move(x - LastMouse.x(), y - LastMouse.y());
        LastMouse = mouse;
        UpdateBounds();
        return;
    case dsRotate: {
        // The angle is the whole turn since the drag began, not the step since the last move,
        // which fits Transform working from the saved points.
        RotationAngle = AngleBetween(Vec(mouse - Centroid), RotateStartVector, true);
        double c = std::cos(RotationAngle), s = std::sin(RotationAngle);
        double ox = DragStart.x(), oy = DragStart.y();
        // The last two arguments keep DragStart in place. With DragStart (100,100) and a quarter
        // turn (c 0, s 1) they are 200 and 0, so a point saved at (110,100) goes to (100,110).
        for (auto& p : Points)
            p->Transform(c, -s, s, c, ox - c * ox + s * oy, oy - s * ox - c * oy);
        LastMouse = mouse;
        UpdateBounds();
        return;
    }
    default:
        return;
    }
}

void TQZPaperPoints::MouseUp(TQZMouseButton, TQZShiftState, int32_t, int32_t) {
    // The turned positions become the saved ones, so a later Restore does not jump back to those
    // before the rotation.
    if (DragState == dsRotate)
        for (auto& p : Points)
            p->Save();
    // Reset first, so that UpdateBounds recomputes the centroid after a rotation too.
    DragState = dsNone;
    UpdateBounds();
}

void TQZPaperPoints::RenderHandles(TQZDirectX* directX) {
    NoTextureNoAlphaTest(directX);
    // Handles are drawn opaque, and blending is still off on return. A caller that goes on with
    // translucent shapes has to switch it on again.
    directX->SetAlphaBlending(false);
    for (const auto& p : Points) {
        TQZRect marker = p->MarkerRect();
        Shapes(directX).DrawQuad(TQZFloatRect::Create(marker.Left - 0.5f, marker.Top - 0.5f,
                                                      marker.Right - 0.5f, marker.Bottom - 0.5f),
                                 0xFF0000FF);
    }
    if (CanRotate) Shapes(directX).DrawCircle(Centroid, 5, 0xFFFF0000, false, 0);
}

// Figures on a paper share its renderer; one without a paper makes its own on first use. The
// device is set on each call, since Render may be given a different one.
TQZDirectXObjectRenderer& TQZPaperPoints::Shapes(TQZDirectX* directX) {
    if (Paper) return Paper->ObjectRenderer();
    if (!OwnRenderer) OwnRenderer = std::make_unique<TQZDirectXObjectRenderer>();
    OwnRenderer->SetDirectX(directX);
    return *OwnRenderer;
}

// ---- dot ----

TQZPaperDot::TQZPaperDot(QWidget* control, int32_t x, int32_t y, bool isVirtual, TQZVirtualPaper* paper)
    : TQZPaperPoints(control, paper, true, true, false, false) {
    Point = AddPoint(x, y, isVirtual);
}

// A single point encloses no area, so the base test cannot serve here; a circle of 5 pixels around
// the dot does.
bool TQZPaperDot::ContainsPoint(int32_t x, int32_t y) {
    return Distance({x, y}, Point->GetPoint()) <= 5;
}

void TQZPaperDot::Render(TQZDirectX* directX, const TQZRect&, bool selected) {
    NoTextureNoAlphaTest(directX);
    RenderMarker(directX, Shapes(directX), Point->GetPoint(), selected);
    directX->SetAlphaBlending(false);
}

// ---- line and direction ----

TQZPaperLine::TQZPaperLine(QWidget* control, QPoint start, QPoint end, bool isVirtual, TQZVirtualPaper* paper)
    : TQZPaperPoints(control, paper, true, true, false, false) {
    StartPoint = AddPoint(start.x(), start.y(), isVirtual);
    EndPoint = AddPoint(end.x(), end.y(), isVirtual);
}

double TQZPaperLine::Length() const {
    return Distance(StartPoint->GetPoint(), EndPoint->GetPoint());
}

// Two points enclose no area either, so nearness to the segment decides, with the same tolerance
// of 3 as HitEdge.
bool TQZPaperLine::ContainsPoint(int32_t x, int32_t y) {
    return CheckPointInLine(StartPoint->GetFloatPoint(), EndPoint->GetFloatPoint(), 3, float(x), float(y));
}

void TQZPaperLine::SetColors(uint32_t fillColour, uint32_t outlineColour) {
    FillColour = fillColour;
    OutlineColour = outlineColour;
}

void TQZPaperLine::Render(TQZDirectX* directX, const TQZRect&, bool selected) {
    NoTextureNoAlphaTest(directX);
    directX->SetAlphaBlending(true);
    Shapes(directX).DrawThickLineOutlined(StartPoint->GetPoint(), EndPoint->GetPoint(), 2, FillColour,
                                          OutlineColour);
    if (selected) RenderHandles(directX);
}

void TQZPaperDirection::Render(TQZDirectX* directX, const TQZRect&, bool selected) {
    NoTextureNoAlphaTest(directX);
    directX->SetAlphaBlending(true);
    // The arrow is filled with the outline colour and outlined with the fill colour.
    Shapes(directX).DrawDirectionArrow(StartPoint->GetFloatPoint(), EndPoint->GetFloatPoint(), 2, FillColour,
                                       OutlineColour);
    if (selected) RenderHandles(directX);
}

void TQZPaperDirection::MouseMove(TQZShiftState shift, int32_t x, int32_t y) {
    // Both ends are remembered before the base class moves them, as either may be the one dragged.
    // With the tail at (100,100) and the tip at (130,100), dragging the tip to (115,100) leaves 15
    // pixels, so both go back. A point drag sets the absolute mouse position, so it resumes once
    // the mouse is far enough away.
    QPoint tail = StartPoint->GetPoint(), tip = EndPoint->GetPoint();
    TQZPaperLine::MouseMove(shift, x, y);
    if (DragState == dsNone && ContainsPoint(x, y) && Control) Control->setCursor(Qt::SizeAllCursor);
    // A direction is never shorter than 20 pixels.
    if (Distance(StartPoint->GetPoint(), EndPoint->GetPoint()) < 20) {
        StartPoint->SetPoint(tail);
        EndPoint->SetPoint(tip);
        UpdateBounds();
    }
}

// ---- trip wire ----

TQZPaperTripWire::TQZPaperTripWire(QWidget* control, const std::vector<QPoint>& points, bool isVirtual,
                                   TQZVirtualPaper* paper)
    : TQZPaperPoints(control, paper, true, true, false, false) {
    for (QPoint p : points)
        AddPoint(p.x(), p.y(), isVirtual);
    // Until the mouse moves it, the floating end lies on the last point, so showing it adds no
    // visible segment. An empty wire puts it at 0,0.
    FloatingEnd = Points.empty() ? TQZVector2{0, 0} : Points.back()->GetFloatPoint();
}

TQZPaperTripWire::TQZPaperTripWire(QWidget* control, const IQZDataPtr& data, bool isVirtual,
                                   TQZVirtualPaper* paper)
    : TQZPaperPoints(control, paper, true, true, false, false) {
    LoadFromQZData(data, isVirtual);
    FloatingEnd = Points.empty() ? TQZVector2{0, 0} : Points.back()->GetFloatPoint();
}

// Tests the segments between neighbours without joining the last point to the first, because a
// wire is open. Fewer than two points have no segment to hit.
bool TQZPaperTripWire::ContainsPoint(int32_t x, int32_t y) {
    if (Points.size() < 2) return false;
    for (size_t i = 0; i + 1 < Points.size(); ++i)
        if (CheckPointInLine(Points[i]->GetFloatPoint(), Points[i + 1]->GetFloatPoint(), 3, float(x),
                             float(y)))
            return true;
    return false;
}

// A null text keeps the one set before, so the display can be switched without repeating the
// texts.
void TQZPaperTripWire::SetDirectionTexts(bool show, const std::string* rtlText, const std::string* ltrText) {
    ShowDirectionTexts = show;
    if (rtlText) RtlText = *rtlText;
    if (ltrText) LtrText = *ltrText;
}

// Replaces data with a new list in virtual coordinates, so the wire does not depend on the size of
// the control. The result is the number of points.
int TQZPaperTripWire::SaveToQZData(IQZDataPtr& data) const {
    data = SavePointList(true);
    return int(Points.size());
}

void TQZPaperTripWire::LoadFromQZData(const IQZDataPtr& data, bool isVirtual) {
    LoadPointList(data, isVirtual);
}

bool TQZPaperTripWire::DirectionArrow(int segment, int side, TQZVector2& base, TQZVector2& tip) const {
    if (segment < 0 || segment + 1 >= int(Points.size())) return false;
    TQZVector2 a = Points[segment]->GetFloatPoint(), b = Points[segment + 1]->GetFloatPoint();
    // The unit vector points from the segment's end back to its start. For (0,0) to (100,0) it is
    // (-1,0): side 1 gives the base (43,-5) and the tip (43,13), side 0 the base (57,5) and the
    // tip (57,-13). Each arrow starts 5 pixels before the wire and ends 13 beyond it, and the two
    // stand 14 pixels apart.
    TQZVector2 d{a.x - b.x, a.y - b.y};
    float length = std::hypot(d.x, d.y);
    if (length == 0) return false;
    TQZVector2 unit{d.x / length, d.y / length};
    TQZVector2 normal = side == 1 ? TQZVector2{unit.y, -unit.x} : TQZVector2{-unit.y, unit.x};
    float along = side == 1 ? 7.0f : -7.0f;
    TQZVector2 mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
    base = {mid.x + unit.x * along - normal.x * 5, mid.y + unit.y * along - normal.y * 5};
    tip = {base.x + normal.x * 18, base.y + normal.y * 18};
    return true;
}

bool TQZPaperTripWire::DirectionTextCentres(TQZVector2& rtl, TQZVector2& ltr) const {
    if (Points.empty()) return false;
    TQZVector2 p0 = Points[0]->GetFloatPoint();
    // While just one point is set, the floating end stands in for the second, so the texts can
    // follow the wire as it is drawn.
    TQZVector2 p1 = Points.size() > 1 ? Points[1]->GetFloatPoint() : FloatingEnd;
    TQZVector2 v{p1.x - p0.x, p1.y - p0.y};
    float length = std::hypot(v.x, v.y);
    // Without a first segment there is no side to write on.
    if (length == 0) return false;
    // The texts stand 40 pixels off the middle of the first segment, on either side. For (0,0) to
    // (100,0) the centres are (50,-40) for rtl and (50,40) for ltr.
    TQZVector2 m{p0.x + v.x / 2, p0.y + v.y / 2}, n{v.x / length * 40, v.y / length * 40};
    rtl = {m.x + n.y, m.y - n.x};
    ltr = {m.x - n.y, m.y + n.x};
    return true;
}

void TQZPaperTripWire::Render(TQZDirectX* directX, const TQZRect&, bool selected) {
    if (Points.empty()) return;
    NoTextureNoAlphaTest(directX);
    TQZScreenVertexList band;
    for (const auto& p : Points)
        band.push_back(CreateVertex(p->GetFloatPoint(), {0, 0}, 0));
    if (ShowFloatingEnd) band.push_back(CreateVertex(FloatingEnd, {0, 0}, 0));
    directX->SetAlphaBlending(true);
    // The band's triangles wind by the wire's direction: drawn with culling off, as the tracker's paths.
    SetFigureCulling(directX, D3DCULL_NONE);
    if (PointColours && !PointColours->empty()) {
        // Works on a copy so that the stored colours stay as set. The renderer gets one colour per
        // band point: two colours for four points repeat the second, surplus ones are cut. The
        // check for an empty list above is needed because back() has no value there.
        TQZColorArray colours(*PointColours);
        colours.resize(band.size(), colours.back());
        Shapes(directX).RenderPolygonPathColor(directX, band, colours, 3, false, 0xFF008000);
    } else {
        Shapes(directX).RenderPolygonPath(directX, band, 0x8000FF00, 3, false, 0xFF008000);
    }
    // Culling is a state of the device and would otherwise leak into whatever is drawn next.
    SetFigureCulling(directX, D3DCULL_CCW);
    if (ShowDirectionArrows)
        for (int segment = 0; segment + 1 < GetPointCount(); ++segment)
            for (int side : {1, 0}) {
                TQZVector2 base, tip;
                if (!DirectionArrow(segment, side, base, tip)) continue;
                // Value 1 highlights the arrow of side 0, which points to the side of the rtl
                // text; value 2 highlights the arrow of side 1, towards the ltr text. With other
                // values both arrows keep the plain colour.
                bool highlighted = (CrossDirection == 1 && side == 0) || (CrossDirection == 2 && side == 1);
                Shapes(directX).DrawDirectionArrow(base, tip, 4, highlighted ? 0xC800FF00 : 0xC8FF0000,
                                                   highlighted ? 0xFF008000 : 0xFF800000);
            }
    directX->SetAlphaBlending(false);
    if (ShowHandles || selected) RenderHandles(directX);
    TQZVector2 rtl, ltr;
    if (ShowDirectionTexts && DirectionTextCentres(rtl, ltr)) {
        constexpr uint32_t kCentred = 1 | 4 | 32; // DT_CENTER | DT_VCENTER | DT_SINGLELINE
        for (auto [text, at] : {std::pair{&RtlText, rtl}, {&LtrText, ltr}}) {
            QPoint c(FigureRound(at.x), FigureRound(at.y));
            // The label is centred in a box reaching 100 pixels from its centre each way, so the
            // text needs no measuring.
            directX->DrawLabel(*text, {c.x() - 100, c.y() - 100, c.x() + 100, c.y() + 100}, kCentred, true);
        }
    }
}

// ---- rectangle ----

TQZPaperRectangle::TQZPaperRectangle(QWidget* control, QPoint a, QPoint b, bool isVirtual,
                                     TQZVirtualPaper* paper)
    : TQZPaperPoints(control, paper, true, false, true, false) {
    // The corners go round the box, so neighbours in the list form its sides, as HitEdge and
    // NextPoint expect. Single corners and rotation are disabled; a side can just slide across
    // itself, which keeps the figure upright and lets Render draw it from its outer limits.
    Corner0 = AddPoint(a.x(), a.y(), isVirtual);
    Corner1 = AddPoint(b.x(), a.y(), isVirtual);
    Corner2 = AddPoint(b.x(), b.y(), isVirtual);
    Corner3 = AddPoint(a.x(), b.y(), isVirtual);
}

void TQZPaperRectangle::Render(TQZDirectX* directX, const TQZRect&, bool selected) {
    NoTextureNoAlphaTest(directX);
    directX->SetAlphaBlending(true);
    SetFigureCulling(directX, D3DCULL_NONE);
    TQZFloatRect box =
        TQZFloatRect::Create(float(GetLeft()), float(GetTop()), float(GetRight()), float(GetBottom()));
    Shapes(directX).DrawQuad(box, 0x8000FF00);
    Shapes(directX).DrawRectangleLines(box, selected ? 0xFF00C800 : 0xFF006400, false);
    if (selected) RenderHandles(directX);
    SetFigureCulling(directX, D3DCULL_CCW);
}

// ---- polygon ----

TQZPaperPolygon::TQZPaperPolygon(QWidget* control, int32_t x, int32_t y, bool isVirtual,
                                 TQZVirtualPaper* paper)
    : TQZPaperPoints(control, paper, true, true, true, true) {
    InactiveFillColour = kPolygonInactiveFillColour;
    InactiveOutlineColour = kPolygonInactiveOutlineColour;
    AddPoint(x, y, isVirtual);
    FloatingEnd = Points.back()->GetFloatPoint();
}

TQZPaperPolygon::TQZPaperPolygon(QWidget* control, const std::vector<QPoint>& points, bool isVirtual,
                                 TQZVirtualPaper* paper)
    : TQZPaperPoints(control, paper, true, true, true, true) {
    for (QPoint p : points)
        AddPoint(p.x(), p.y(), isVirtual);
    if (!Points.empty()) FloatingEnd = Points[0]->GetFloatPoint();
}

TQZPaperPolygon::TQZPaperPolygon(QWidget* control, const IQZDataPtr& data, bool isVirtual,
                                 TQZVirtualPaper* paper)
    : TQZPaperPoints(control, paper, true, true, true, true) {
    LoadFromQZData(data, isVirtual);
    if (!Points.empty()) FloatingEnd = Points[0]->GetFloatPoint();
}

// A hidden polygon must not catch the mouse for a move, so it reports no hit even where its points
// enclose the position.
bool TQZPaperPolygon::ContainsPoint(int32_t x, int32_t y) {
    if (!Visible) return false;
    std::vector<QPoint> points;
    for (const auto& p : Points)
        points.push_back(p->GetPoint());
    return PointInPolyEx(points, int(points.size()) - 1, x, y);
}

// Without a paper there are no groups to compare, and the polygon counts as active.
bool TQZPaperPolygon::InActiveGroup() const {
    return !Paper || Group == Paper->ActiveGroup;
}

uint32_t TQZPaperPolygon::CurrentFillColour() const {
    return InActiveGroup() ? FillColour : InactiveFillColour;
}

void TQZPaperPolygon::RenderOutline(TQZDirectX* directX) {
    directX->SetAlphaBlending(true);
    std::vector<QPoint> points;
    for (const auto& p : Points)
        points.push_back(p->GetPoint());
    Shapes(directX).DrawPolygon(points, int(points.size()) - 1,
                                InActiveGroup() ? OutlineColour : InactiveOutlineColour);
}

void TQZPaperPolygon::Render(TQZDirectX* directX, const TQZRect&, bool selected) {
    if (!Visible) return;
    NoTextureNoAlphaTest(directX);
    // The fill is not drawn here but by RenderToStencil; this method adds the outline and the
    // handles.
    if (PolygonFillMode != 1) RenderOutline(directX);
    if (selected) RenderHandles(directX);
}

void TQZPaperPolygon::RenderDrawing(TQZDirectX* directX, const TQZRect& paperRect) {
    if (!Visible) return;
    NoTextureNoAlphaTest(directX);
    directX->SetAlphaBlending(false);
    QPoint floating(FigureRound(FloatingEnd.x), FigureRound(FloatingEnd.y));
    TQZDirectXObjectRenderer& shapes = Shapes(directX);
    // Shows the polygon as it would close at the mouse. With points A, B, C and the floating end F
    // the lines are A to F and C to F, while Render adds the outline. With one point there is just
    // A to F.
    if (!Points.empty()) shapes.DrawLine(Points[0]->GetPoint(), floating, OutlineColour);
    if (Points.size() == 2) shapes.DrawLine(Points[0]->GetPoint(), Points[1]->GetPoint(), OutlineColour);
    if (Points.size() >= 2) shapes.DrawLine(Points.back()->GetPoint(), floating, OutlineColour);
    // Passed as not selected, because the handles are drawn right after and would otherwise be
    // painted twice.
    Render(directX, paperRect, false);
    RenderHandles(directX);
}

void TQZPaperPolygon::RenderToStencil(TQZDirectX* directX, bool) {
    if (!Visible) return;
    std::vector<QPoint> points;
    for (const auto& p : Points)
        points.push_back(p->GetPoint());
    Shapes(directX).FillPolygon(points, int(points.size()) - 1, CurrentFillColour());
}

void TQZPaperPolygon::PaintToBitmap(TQZDirectX*, QImage& bitmap, QPoint origin, bool) {
    if (!Visible || Points.empty()) return;
    QPolygon polygon;
    // The bitmap begins at origin, so positions are made relative to it: (120,80) with origin
    // (100,50) lands at (20,30).
    for (const auto& p : Points)
        polygon << (p->GetPoint() - origin);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing, false);
    bool active = InActiveGroup();
    painter.setPen(QPen(active ? ARGBToQColor(OutlineColour) : QColor(Qt::gray), 1));
    painter.setBrush(active ? ARGBToQColor(FillColour) : QColor(0xC0, 0xC0, 0xC0));
    // With the odd-even rule, parts that a self-crossing polygon covers twice stay unfilled.
    painter.drawPolygon(polygon, Qt::OddEvenFill);
}

IQZDataPtr TQZPaperPolygon::SaveToQZData(bool isVirtual) const {
    return SavePointList(isVirtual);
}

void TQZPaperPolygon::LoadFromQZData(const IQZDataPtr& data, bool isVirtual) {
    LoadPointList(data, isVirtual);
}

// ---- auto-PTZ calibrator ----

TQZPaperAutoPTZCalibrator::TQZPaperAutoPTZCalibrator(QWidget* control, QPoint a, QPoint b, bool isVirtual,
                                                     TQZVirtualPaper* paper)
    : TQZPaperPoints(control, paper, true, false, true, false) {
    Corner0 = AddPoint(a.x(), a.y(), isVirtual);
    Corner1 = AddPoint(b.x(), a.y(), isVirtual);
    Corner2 = AddPoint(b.x(), b.y(), isVirtual);
    Corner3 = AddPoint(a.x(), b.y(), isVirtual);
}

void TQZPaperAutoPTZCalibrator::MouseMove(TQZShiftState shift, int32_t x, int32_t y) {
    TQZPaperPoints::MouseMove(shift, x, y);
    // Tested after the base class has run, since a drag there changes Bounds.
    Hovered = PointInRect(Bounds, x, y);
}

void TQZPaperAutoPTZCalibrator::DrawingMove(int32_t x, int32_t y) {
    QPoint mouse(x, y);
    // The first call fixes the centre of the box; later calls stretch it evenly around that point.
    // At first the mouse is on the anchor, so the four corners coincide.
    if (FirstMove) {
        Anchor = mouse;
        FirstMove = false;
    }
    // d leads from the mouse to the anchor, and adding it once more gives the opposite corner.
    // With the anchor at (100,100) and the mouse at (80,90), d is (20,10), so corner 0 is (80,90)
    // and corner 2 is (120,110).
    QPoint d = Anchor - mouse;
    Corner0->SetPoint(mouse);
    Corner2->SetPoint(Anchor + d);
    // The two cases keep the corners in the same turning order whichever way the mouse goes. In
    // the example corner 1 becomes (80,110) and corner 3 (120,90). With the mouse at (120,90) the
    // other branch gives (80,90) and (120,110). Without the swap the order would reverse as the
    // mouse crosses an axis.
    if ((d.x() < 0 && d.y() < 0) || (d.x() > 0 && d.y() > 0)) {
        Corner1->SetPoint({Anchor.x() - d.x(), Anchor.y() + d.y()});
        Corner3->SetPoint({Anchor.x() + d.x(), Anchor.y() - d.y()});
    } else {
        Corner1->SetPoint({Anchor.x() + d.x(), Anchor.y() - d.y()});
        Corner3->SetPoint({Anchor.x() - d.x(), Anchor.y() + d.y()});
    }
    UpdateBounds();
}

void TQZPaperAutoPTZCalibrator::Render(TQZDirectX* directX, const TQZRect&, bool selected) {
    NoTextureNoAlphaTest(directX);
    directX->SetAlphaBlending(true);
    SetFigureCulling(directX, D3DCULL_NONE);
    TQZDirectXObjectRenderer& shapes = Shapes(directX);
    RenderMarker(directX, shapes, Centre, selected);
    directX->SetAlphaBlending(true);
    TQZFloatRect box = TQZFloatRect::FromRect(Bounds);
    if (selected) {
        shapes.DrawQuad(box, 0x8080FF80);
        shapes.DrawRectangleLines(box, 0x8000C800, false);
        RenderHandles(directX);
    } else if (Hovered) {
        shapes.DrawQuad(box, 0x8080FF80);
        shapes.DrawRectangleLines(box, 0x0000C800, false);
    }
    // Blending and culling are put back here whichever branch ran, since just the selected one
    // passes through RenderHandles.
    directX->SetAlphaBlending(false);
    SetFigureCulling(directX, D3DCULL_CCW);
}
