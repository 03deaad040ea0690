/*
 * Edits and draws a quadrilateral seen in perspective, with a counting band along edge 0-1 and
 * another along edge 2-3, and named calibration bands lying across it. A press chooses the dragged
 * part in DragPart, moves change corners or a band, and a move that breaks a valid shape is rolled
 * back before the bands follow the figure. A calibration band stores only its fractions along
 * sides 0-3 and 1-2 and a half-width in pixels; its polygon is computed from the current corners
 * when needed. The corner pointers refer into the point list and must be bound again whenever that
 * list is rebuilt.
 */
#include "analytics/QZPaperPerspectiveDirection.h"

#include <algorithm>
#include <cmath>

#include "analytics/QZVirtualPaper.h"
#include "platform/gl/QZGLFont.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"
#include "video/core/QZLayout.h"

using namespace qzgl;

namespace {

constexpr uint32_t kActiveBandFill = 0x64C80000, kActiveBandOutline = 0x64FF0000, kBandColour = 0x64009600;

// A zero vector stays (0, 0) instead of becoming NaN.
TQZVector2 Unit(TQZVector2 a) {
    double length = perspective::Norm(a);
    return length > 0 ? perspective::Scale(a, 1 / length) : TQZVector2{0, 0};
}

// The test gets the highest index, 3 for a band of four points, not the count. An empty band would
// give -1, so it is turned away first.
bool InsidePixelPolygon(const TCounterPolygon& points, int32_t x, int32_t y) {
    return !points.empty() && PointInPolyEx(points, int(points.size()) - 1, x, y);
}

// The band point from corner b towards c, away from the line through a and b, at distance w; edge is the
// counting edge's own vector, whose normal serves when a, b and c lie on one line.
bool BandPoint(TQZVector2 a, TQZVector2 b, TQZVector2 c, TQZVector2 edge, double w, QPoint& point) {
    TQZVector2 bc = perspective::Sub(c, b);
    double lengthBC = perspective::Norm(bc);
    // A zero length leaves no direction or angle to work with; the callers then return an empty
    // band.
    if (lengthBC == 0 || perspective::Norm(perspective::Sub(a, b)) == 0 || perspective::Norm(edge) == 0)
        return false;
    double alpha = AngleBetween(perspective::Sub(a, b), bc, false);
    double sine = std::sin(alpha);
    // A straight angle would put the point at infinity: it counts as the flat case too.
    if (alpha < 0.0001 || sine < 0.0001) {
        // The offset is at least one pixel, so a thickness of 0 still gives the band some area.
        // For edge (100, 0) and w = 10 the point lies at b + (0, -10).
        TQZVector2 n{edge.y, -edge.x};
        point = perspective::Rounded(
            perspective::Add(b, perspective::Scale(n, std::max(1.0, w) / perspective::Norm(n))));
    } else {
        // Dividing by the sine turns the distance from the line into a distance along b-c, which
        // keeps the band's inner side parallel to its edge. With w = 10 and an angle of 30 degrees
        // the point lies 20 pixels along b-c.
        point = perspective::Rounded(perspective::Add(b, perspective::Scale(bc, (w / sine) / lengthBC)));
    }
    return true;
}

// A second point on the line through p parallel to direction d.
TQZVector2 Along(TQZVector2 p, TQZVector2 d) {
    return perspective::Add(p, d);
}

void SetPerspectiveCulling(TQZDirectX* directX, uint32_t mode) {
    if (TQZGLDevice* device = directX->GetDevice()) device->SetRenderState(D3DRS_CULLMODE, mode);
}

TQZScreenVertexList Vertices(const TCounterPolygonDouble& points, uint32_t colour) {
    TQZScreenVertexList list;
    for (TQZVector2 p : points)
        list.push_back(CreateVertex(p, {0, 0}, colour));
    return list;
}

void FillPoints(TQZDirectXObjectRenderer& shapes, const TCounterPolygonDouble& points, uint32_t colour) {
    // Fewer than three points draw nothing, so callers can pass an empty band without checking it.
    if (points.size() >= 3) shapes.DrawFilledPolygon(Vertices(points, colour), int(points.size()), colour);
}

TCounterPolygonDouble ToFloatPolygon(const TCounterPolygon& points) {
    TCounterPolygonDouble list;
    for (QPoint p : points)
        list.push_back(perspective::Vec(p));
    return list;
}

IQZDataPtr SaveLine(const QWidget* control, TQZVector2 p0, TQZVector2 p1) {
    IQZDataPtr data = CreateQZData();
    // Rounded to whole pixels before the conversion, so a line that is saved and loaded may come
    // back slightly shifted.
    QPoint v0 = ControlPixelToVirtual(control, perspective::Rounded(p0)),
           v1 = ControlPixelToVirtual(control, perspective::Rounded(p1));
    data->SetInteger("X0Virtual", v0.x());
    data->SetInteger("Y0Virtual", v0.y());
    data->SetInteger("X1Virtual", v1.x());
    data->SetInteger("Y1Virtual", v1.y());
    return data;
}

void LoadLine(const QWidget* control, const IQZDataPtr& data, TQZVector2& p0, TQZVector2& p1) {
    // A missing value reads as 0, so absent data gives a line at the virtual origin rather than an
    // error.
    p0 = perspective::Vec(
        ControlVirtualToPixel(control, {data->GetInteger("X0Virtual", 0), data->GetInteger("Y0Virtual", 0)}));
    p1 = perspective::Vec(
        ControlVirtualToPixel(control, {data->GetInteger("X1Virtual", 0), data->GetInteger("Y1Virtual", 0)}));
}

// How far a fraction lies outside (0, 1): negative before the start, positive past the end, 0 inside.
double Overshoot(double fraction) {
    // Subtracting the result brings a point back to the end it passed: 1.25 gives 0.25, and -0.1
    // gives -0.1.
    if (fraction <= 0) return fraction;
    if (fraction >= 1) return fraction - 1;
    return 0;
}

} // namespace

QPoint perspective::Rounded(TQZVector2 p) {
    return {RoundToInt(p.x), RoundToInt(p.y)};
}

bool perspective::InsideEvenOdd(const TCounterPolygonDouble& points, double x, double y) {
    bool inside = false;
    // Counts the edges crossed to the right of the point; an odd count means inside. With no
    // points the start value of j wraps round, but the loop body does not run.
    for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
        const TQZVector2 &a = points[j], &b = points[i];
        // Edges that do not cross the height of y are skipped, horizontal ones included, so the
        // division below has no zero divisor. Treating one end as open makes a vertex shared by
        // two edges count once when the outline passes through it.
        if ((a.y > y) == (b.y > y)) continue;
        if (x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
    }
    return inside;
}

// Gives the position of p on the line from s to e as a signed share of its length, negative before
// s and above 1 past e. For s = (0, 0) and e = (100, 0), p = (25, 0) gives 0.25 and p = (-10, 0)
// gives -0.1. It measures the distance from s without projecting, so p is expected to lie on the
// line.
bool GetPrecOfLine(TQZVector2 p, TQZVector2 s, TQZVector2 e, double& fraction) {
    double side = perspective::Norm(perspective::Sub(s, e));
    if (side == 0) return false;
    TQZVector2 sp = perspective::Sub(s, p), se = perspective::Sub(s, e);
    double dot = double(sp.x) * se.x + double(sp.y) * se.y;
    fraction = (dot > 0 ? 1 : dot < 0 ? -1 : 0) * perspective::Norm(sp) / side;
    return std::isfinite(fraction);
}

// ---- calibration bands ----

TQZCalibrationObject::TQZCalibrationObject(TQZPaperPerspctivedDirection* figure, const std::string& name,
                                           bool resizable, bool showLabel)
    : Name(name), ShowLabel(showLabel), Resizable(resizable), Figure(figure) {}

// Finds the band's middle line between the two sides, its midpoint m and its unit normal. With
// corners (0, 0), (100, 0), (100, 200), (0, 200) and both positions 0.5, a is (0, 100), b is (100,
// 100), m is (50, 100) and the normal is (0, 1). It fails when a side has no length or a and b
// coincide.
bool TQZCalibrationObject::CentreLine(TQZVector2& a, TQZVector2& b, TQZVector2& m, TQZVector2& normal) const {
    if (!Figure->HasCorners()) return false;
    TQZVector2 c0 = Figure->C0(), c1 = Figure->C1(), c2 = Figure->C2(), c3 = Figure->C3();
    if (perspective::Norm(perspective::Sub(c3, c0)) == 0 || perspective::Norm(perspective::Sub(c2, c1)) == 0)
        return false;
    a = perspective::Add(c0, perspective::Scale(perspective::Sub(c3, c0), PosA));
    b = perspective::Add(c1, perspective::Scale(perspective::Sub(c2, c1), PosB));
    m = perspective::Mid(a, b);
    TQZVector2 ab = perspective::Sub(b, a);
    normal = Unit({-ab.y, ab.x});
    return perspective::Norm(normal) > 0;
}

// Lines that run parallel to edges 0-1 and 2-3 on the ground meet at the vanishing point, so a
// second point there gives the line its perspective direction. When the edges are parallel on
// screen, the direction of edge 0-1 serves instead. A point lying on the vanishing point itself
// has no direction and fails.
bool TQZCalibrationObject::LineThroughVanishingPoint(TQZVector2 p, TQZVector2& other) const {
    TQZVector2 v;
    if (Figure->GetVanishingPoint(v)) {
        other = v;
        return perspective::Norm(perspective::Sub(v, p)) > 0;
    }
    other = Along(p, perspective::Sub(Figure->C0(), Figure->C1()));
    return perspective::Norm(perspective::Sub(other, p)) > 0;
}

bool TQZCalibrationObject::GetBandPolygon(TQZVector2& sideA, TQZVector2& sideB,
                                          TCounterPolygonDouble& polygon) const {
    // Cleared first, so a failed call leaves no polygon from an earlier one.
    polygon.clear();
    TQZVector2 m, normal;
    if (!CentreLine(sideA, sideB, m, normal)) return false;
    TQZVector2 n = perspective::Scale(normal, Width);
    TQZVector2 hPlus = perspective::Add(m, n), hMinus = perspective::Sub(m, n), plusOther, minusOther;
    if (!LineThroughVanishingPoint(hPlus, plusOther) || !LineThroughVanishingPoint(hMinus, minusOther))
        return false;
    TQZVector2 c0 = Figure->C0(), c1 = Figure->C1(), c2 = Figure->C2(), c3 = Figure->C3();
    TQZVector2 p[4];
    if (!VecInt(c0, c3, hPlus, plusOther, p[0]) || !VecInt(c0, c3, hMinus, minusOther, p[1]) ||
        !VecInt(c1, c2, hMinus, minusOther, p[2]) || !VecInt(c1, c2, hPlus, plusOther, p[3]))
        return false;
    for (TQZVector2 point : p)
        if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    polygon.assign(std::begin(p), std::end(p));
    return true;
}

// Checks that the band's four points lie within the sides and otherwise corrects the band in
// place. False means that it stuck out and may have been changed; true also covers a band that
// cannot be measured.
bool TQZCalibrationObject::Validate() {
    TQZVector2 a, b;
    TCounterPolygonDouble p;
    if (!GetBandPolygon(a, b, p)) return true; // nothing to measure the band by
    double f[4];
    if (!GetPrecOfLine(p[0], Figure->C0(), Figure->C3(), f[0]) ||
        !GetPrecOfLine(p[1], Figure->C0(), Figure->C3(), f[1]) ||
        !GetPrecOfLine(p[2], Figure->C1(), Figure->C2(), f[2]) ||
        !GetPrecOfLine(p[3], Figure->C1(), Figure->C2(), f[3]))
        return true;
    int out = 0, last = -1;
    for (int i = 0; i < 4; ++i)
        if (!(f[i] > 0 && f[i] < 1)) ++out, last = i;
    if (out == 0) return true;
    if (out == 4) {
        // The band is wider than the figure: its half-width becomes the distance to edge 1-0.
        TQZVector2 ca, cb, m, normal, cut;
        // Measures from the centre line's midpoint along its normal to edge 1-0. Without a cut the
        // width stays as it was.
        if (CentreLine(ca, cb, m, normal) &&
            VecInt(m, perspective::Add(m, normal), Figure->C1(), Figure->C0(), cut))
            Width = perspective::Norm(perspective::Sub(cut, m));
        return false;
    }
    // The line that sticks out moves back by how far its points stick out; a side whose point is inside
    // stays.
    if (last == 1 || last == 2) {
        PosA -= Overshoot(f[1]);
        PosB -= Overshoot(f[2]);
    } else {
        PosA -= Overshoot(f[0]);
        PosB -= Overshoot(f[3]);
    }
    return false;
}

// Tries the value in place, because Validate works on the fields, and puts the old one back before
// deciding since Validate may have rewritten it. The range test is still needed: Validate also
// accepts a band it cannot measure.
void TQZCalibrationObject::SetPosA(double value) {
    double old = PosA;
    PosA = value;
    bool valid = Validate();
    PosA = old;
    if (valid && value > 0 && value < 1) PosA = value;
}

void TQZCalibrationObject::SetPosB(double value) {
    double old = PosB;
    PosB = value;
    bool valid = Validate();
    PosB = old;
    if (valid && value > 0 && value < 1) PosB = value;
}

IQZDataPtr TQZCalibrationObject::SaveLine0ToQZData() const {
    TQZVector2 a, b;
    TCounterPolygonDouble p;
    if (!GetBandPolygon(a, b, p)) return SaveLine(Figure->Control, {0, 0}, {0, 0});
    return SaveLine(Figure->Control, p[0], p[3]);
}

IQZDataPtr TQZCalibrationObject::SaveLine1ToQZData() const {
    TQZVector2 a, b;
    TCounterPolygonDouble p;
    if (!GetBandPolygon(a, b, p)) return SaveLine(Figure->Control, {0, 0}, {0, 0});
    return SaveLine(Figure->Control, p[1], p[2]);
}

IQZDataPtr TQZCalibrationObject::SaveMeasureLineToQZData() const {
    TQZVector2 a, b, m, normal;
    if (!CentreLine(a, b, m, normal)) return SaveLine(Figure->Control, {0, 0}, {0, 0});
    return SaveLine(Figure->Control, a, b);
}

void TQZCalibrationObject::LoadMeasureLineFromQZData(const IQZDataPtr& data) {
    // The positions are fractions of the figure's sides, so its corners have to be in place before
    // a band is loaded.
    if (!data || !Figure->HasCorners()) return;
    TQZVector2 p0, p1;
    LoadLine(Figure->Control, data, p0, p1);
    double fraction;
    // A position keeps its old value when its side has no length. The half-width is not part of
    // this line and stays unchanged.
    if (GetPrecOfLine(p0, Figure->C0(), Figure->C3(), fraction)) PosA = fraction;
    if (GetPrecOfLine(p1, Figure->C1(), Figure->C2(), fraction)) PosB = fraction;
}

void TQZCalibrationObject::LoadLinesFromQZData(const IQZDataPtr& line0, const IQZDataPtr& line1) {
    if (!line0 || !line1 || !Figure->HasCorners()) return;
    TQZVector2 a0, b0, a1, b1;
    LoadLine(Figure->Control, line0, a0, b0);
    LoadLine(Figure->Control, line1, a1, b1);
    double fraction;
    // The positions come first because the width below is measured from the centre line they
    // define. Lines at y = 120 and y = 80 across sides 200 pixels long from y = 0 give 100 / 200 =
    // 0.5 and then a width of 20.
    if (GetPrecOfLine(perspective::Mid(a0, a1), Figure->C0(), Figure->C3(), fraction)) PosA = fraction;
    if (GetPrecOfLine(perspective::Mid(b0, b1), Figure->C1(), Figure->C2(), fraction)) PosB = fraction;
    TQZVector2 a, b, m, normal, cut;
    if (CentreLine(a, b, m, normal) && VecInt(m, perspective::Add(m, normal), a0, b0, cut))
        Width = perspective::Norm(perspective::Sub(cut, m));
}

// Cuts both sides with the perspective line through p, so the resulting centre line points at the
// vanishing point. The outputs count only when it returns true.
bool TQZCalibrationObject::CutSides(TQZVector2 p, double& posA, double& posB) const {
    TQZVector2 other, cutA, cutB;
    if (!LineThroughVanishingPoint(p, other)) return false;
    if (!VecInt(Figure->C0(), Figure->C3(), p, other, cutA) ||
        !VecInt(Figure->C1(), Figure->C2(), p, other, cutB))
        return false;
    return GetPrecOfLine(cutA, Figure->C0(), Figure->C3(), posA) &&
           GetPrecOfLine(cutB, Figure->C1(), Figure->C2(), posB);
}

bool TQZCalibrationObject::GetCursor(int32_t x, int32_t y, Qt::CursorShape& cursor) const {
    if (!Active) return false;
    TQZVector2 a, b;
    TCounterPolygonDouble p;
    if (!GetBandPolygon(a, b, p)) return false;
    TQZVector2 mouse{float(x), float(y)};
    // The lines are tested before the interior because their 3 pixel reach overlaps it; MouseDown
    // gives them the same preference.
    if (Resizable && (CheckPointInLine(p[3], p[0], 3, mouse.x, mouse.y) ||
                      CheckPointInLine(p[1], p[2], 3, mouse.x, mouse.y))) {
        cursor = Qt::SplitVCursor;
        return true;
    }
    if (perspective::InsideEvenOdd(p, x, y)) {
        cursor = Qt::DragMoveCursor;
        return true;
    }
    return false;
}

bool TQZCalibrationObject::MouseDown(int32_t x, int32_t y) {
    if (!Active) return false;
    DragMode = cdNone;
    TQZVector2 a, b;
    TCounterPolygonDouble p;
    if (!GetBandPolygon(a, b, p)) return false;
    TQZVector2 mouse{float(x), float(y)};
    if (perspective::InsideEvenOdd(p, x, y)) {
        // Only a starting value: the line tests below replace it when the press is near an edge of
        // a resizable band. DragLast matters to a move drag only.
        DragMode = cdMove;
        DragLast = mouse;
    }
    if (Resizable) {
        if (CheckPointInLine(p[3], p[0], 3, mouse.x, mouse.y))
            DragMode = cdLine0;
        else if (CheckPointInLine(p[1], p[2], 3, mouse.x, mouse.y))
            DragMode = cdLine1;
    }
    return DragMode != cdNone;
}

bool TQZCalibrationObject::MouseMove(int32_t x, int32_t y) {
    // Handles the drags of the two lines alone. Moving the whole band happens in FollowFigure,
    // after the figure has accepted the mouse move.
    if (!Active || !Resizable || (DragMode != cdLine0 && DragMode != cdLine1)) return false;
    TQZVector2 a, b, m, normal, other, cut;
    TQZVector2 mouse{float(x), float(y)};
    // Still reports the move as handled, so the figure does not offer it to the next band.
    if (!CentreLine(a, b, m, normal) || !LineThroughVanishingPoint(mouse, other)) return true;
    if (!VecInt(mouse, other, m, perspective::Add(m, normal), cut)) return true;
    double g = (double(mouse.x) - m.x) * (a.y - b.y) - (double(mouse.y) - m.y) * (a.x - b.x);
    if ((DragMode == cdLine0 && g > 0) || (DragMode == cdLine1 && g < 0))
        Width = std::max(2.0, perspective::Norm(perspective::Sub(cut, m)));
    return true;
}

void TQZCalibrationObject::MoveBand(int32_t x, int32_t y) {
    // Only the band that took the press is in cdMove, so the others ignore the call. While the
    // mouse is outside the quadrilateral DragLast stays put, and the next move inside covers the
    // whole gap.
    if (DragMode != cdMove || !Figure->InsideQuadrilateral(x, y)) return;
    TQZVector2 a, b, m, normal;
    if (!CentreLine(a, b, m, normal)) return;
    TQZVector2 mouse{float(x), float(y)};
    TQZVector2 delta = perspective::Sub(mouse, DragLast);
    // Adds the mouse's step to the nearest point of the centre line, so the band keeps its offset
    // from the mouse instead of jumping under it. With the centre at y = 100, moving from (50,
    // 110) to (50, 115) aims at (50, 105), which is 0.525 on a 200 pixel side.
    TQZVector2 p = perspective::Add(ClosestPointOnLine(a, b, mouse), delta);
    DragLast = perspective::Add(DragLast, delta);
    double posA, posB;
    if (!CutSides(p, posA, posB)) return;
    SetPosA(posA);
    SetPosB(posB);
}

void TQZCalibrationObject::FollowFigure(uint8_t dragPart, int32_t x, int32_t y) {
    // Brings the band back within the changed sides before its centre line is used below.
    Validate();
    TQZVector2 a, b, m, normal;
    if (dragPart == dpCalibration) {
        MoveBand(x, y);
        return;
    }
    if (!CentreLine(a, b, m, normal)) return;
    // A changed corner turns the edges' vanishing point, so one side keeps its fraction and the
    // other is recomputed to make the centre line point there again. A corner drag keeps the side
    // whose corners did not move.
    bool keepB;
    switch (dragPart) {
    case dpCorner0:
    case dpCorner3:
        keepB = true;
        break; // side A changed
    case dpCorner1:
    case dpCorner2:
        keepB = false;
        break;
    case dpEdge10:
    case dpEdge23:
        // Moving an edge changes both sides, so the longer one is kept, side B when they are
        // equal.
        keepB = Figure->GetSideBLength() >= Figure->GetSideALength();
        break;
    default:
        return;
    }
    double posA, posB;
    // The line starts from the point on the kept side, and only the other fraction is written, so
    // the kept one does not drift through repeated recalculation.
    if (!CutSides(keepB ? b : a, posA, posB)) return;
    if (keepB)
        PosA = posA;
    else
        PosB = posB;
}

void TQZCalibrationObject::Render(TQZDirectX* directX) const {
    // An active band is drawn even when it is not marked visible.
    if (!Visible && !Active) return;
    TQZVector2 a, b;
    TCounterPolygonDouble p;
    if (!GetBandPolygon(a, b, p)) return;
    uint32_t fill = Active ? kActiveBandFill : kBandColour,
             outline = Active ? kActiveBandOutline : kBandColour;
    directX->DrawFilledPolygon(Vertices(p, fill), 3, outline, true);
    SetPerspectiveCulling(directX, D3DCULL_NONE);
    if (ShowLabel) {
        // The label box reaches 10 pixels each way from the middle of the centre line: (50, 100)
        // gives (40, 90) to (60, 110).
        QPoint c = perspective::Rounded(perspective::Mid(a, b));
        directX->DrawLabel(Name, {c.x() - 10, c.y() - 10, c.x() + 10, c.y() + 10},
                           DT_CENTER | DT_VCENTER | DT_SINGLELINE, true);
    }
}

// ---- the figure ----

TQZPaperPerspctivedDirection::TQZPaperPerspctivedDirection(QWidget* control, QPoint start, QPoint end,
                                                           TQZVirtualPaper* paper)
    : TQZPaperPoints(control, paper, false, true, false, false) {
    // A figure started with the mouse has two points only; DrawingMove adds corners 2 and 3.
    Corner0 = AddPoint(start.x(), start.y(), false);
    Corner1 = AddPoint(end.x(), end.y(), false);
    // Set here because UpdateArrow leaves the tip alone until the figure has its corners.
    ArrowTip = perspective::Mid(C0(), C1());
    UpdateArrow(true);
}

TQZPaperPerspctivedDirection::TQZPaperPerspctivedDirection(QWidget* control, QPoint corner0, QPoint corner1,
                                                           QPoint corner2, QPoint corner3,
                                                           int32_t thickness01, int32_t thickness23,
                                                           bool isVirtual, TQZVirtualPaper* paper)
    : TQZPaperPoints(control, paper, false, true, false, false) {
    for (QPoint p : {corner0, corner1, corner2, corner3})
        AddPoint(p.x(), p.y(), isVirtual);
    // Needed before UpdateArrow, which works through the corner pointers and returns at once while
    // they are null.
    BindCorners();
    if (isVirtual) {
        SetThickness01Virtual(thickness01);
        SetThickness23Virtual(thickness23);
    } else {
        Thickness01 = thickness01;
        Thickness23 = thickness23;
    }
    UpdateArrow(false);
}

TQZPaperPerspctivedDirection::TQZPaperPerspctivedDirection(QWidget* control, const IQZDataPtr& data,
                                                           TQZVirtualPaper* paper)
    : TQZPaperPoints(control, paper, false, true, false, false) {
    LoadFromQZData(data);
}

// The corners are plain pointers to points owned by the list, and the index in the list is the
// corner's number. Clearing or refilling the list without calling this leaves them pointing at
// destroyed points.
void TQZPaperPerspctivedDirection::BindCorners() {
    Corner0 = Points.size() > 0 ? Points[0].get() : nullptr;
    Corner1 = Points.size() > 1 ? Points[1].get() : nullptr;
    Corner2 = Points.size() > 2 ? Points[2].get() : nullptr;
    Corner3 = Points.size() > 3 ? Points[3].get() : nullptr;
}

IQZDataPtr TQZPaperPerspctivedDirection::SaveToQZData() const {
    // Holds the corner points in virtual units; thicknesses and calibration bands are not
    // included.
    return SavePointList(true);
}

void TQZPaperPerspctivedDirection::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    std::vector<IQZDataPtr> items = data->GetQZDatas();
    // Checked before the points are cleared, so a short list leaves the figure as it was. Entries
    // after the fourth are ignored.
    if (items.size() < 4) return;
    ClearPoints();
    for (size_t i = 0; i < 4; ++i)
        AddPoint(items[i]->GetInteger("X", 0), items[i]->GetInteger("Y", 0), true);
    BindCorners();
    UpdateArrow(false);
}

void TQZPaperPerspctivedDirection::SetThickness01Virtual(int32_t value) {
    // A thickness is a length without a direction, so it is converted as an x value.
    Thickness01 = ControlVirtualToPixel(Control, {value, 0}).x();
}

void TQZPaperPerspctivedDirection::SetThickness23Virtual(int32_t value) {
    Thickness23 = ControlVirtualToPixel(Control, {value, 0}).x();
}

// Side A joins corners 0 and 3, side B corners 1 and 2. FollowFigure compares the two lengths to
// choose the side that keeps its position.
float TQZPaperPerspctivedDirection::GetSideALength() const {
    return HasCorners() ? float(perspective::Norm(perspective::Sub(C0(), C3()))) : 0.0f;
}

float TQZPaperPerspctivedDirection::GetSideBLength() const {
    return HasCorners() ? float(perspective::Norm(perspective::Sub(C1(), C2()))) : 0.0f;
}

TQZCalibrationObject* TQZPaperPerspctivedDirection::FindCalibrationObject(const std::string& name) const {
    for (const auto& band : CalibrationObjects)
        if (band->Name == name) return band.get();
    return nullptr;
}

TQZCalibrationObject* TQZPaperPerspctivedDirection::AddCalibrationObject(const std::string& name,
                                                                         bool resizable, bool showLabel) {
    // Names are unique: asking again returns the existing band and ignores the new flags.
    if (TQZCalibrationObject* band = FindCalibrationObject(name)) return band;
    // Each band is allocated separately, so pointers handed out earlier stay valid as the list
    // grows. The figure owns the bands.
    CalibrationObjects.push_back(std::make_unique<TQZCalibrationObject>(this, name, resizable, showLabel));
    return CalibrationObjects.back().get();
}

void TQZPaperPerspctivedDirection::SetCalibrationObjectActive(const std::string& name, bool active) {
    if (TQZCalibrationObject* band = FindCalibrationObject(name)) band->Active = active;
}

void TQZPaperPerspctivedDirection::SetCalibrationObjectVisible(const std::string& name, bool visible) {
    if (TQZCalibrationObject* band = FindCalibrationObject(name)) band->Visible = visible;
}

// Asks for more than 15 pixels on edges 0-1 and 2-3 and between their midpoints, and for no flat
// corner. MouseMove uses it to decide whether a drag step is kept.
bool TQZPaperPerspctivedDirection::IsValidShape() const {
    if (!HasCorners()) return false;
    return perspective::Norm(perspective::Sub(C1(), C0())) > 15 &&
           perspective::Norm(perspective::Sub(C2(), C3())) > 15 &&
           perspective::Norm(perspective::Sub(perspective::Mid(C1(), C0()), perspective::Mid(C2(), C3()))) >
               15 &&
           !HasFlatCorner();
}

void TQZPaperPerspctivedDirection::UpdateArrow(bool reset) {
    if (!Corner0 || !Corner1) return; // a stored list too short to give corners
    if (!HasCorners() || reset) {
        // Takes the unit normal of edge 0-1: corners (0, 0) and (100, 0) give (0, 1), which points
        // down on the screen.
        TQZVector2 d = Unit(perspective::Sub(C0(), C1()));
        DrawDirection = {d.y, -d.x};
    } else {
        DrawDirection = perspective::Scale(
            perspective::Sub(perspective::Mid(C2(), C3()), perspective::Mid(C1(), C0())), 0.5);
    }
    if (!HasCorners()) return;
    TQZVector2 mid23 = perspective::Mid(C2(), C3());
    // The arrow sticks out of edge 2-3 by an eighth of the distance between the edge midpoints,
    // but by at least 15 pixels: 200 gives 25, while 80 would give 10 and is stretched to 15.
    TQZVector2 v = perspective::Scale(perspective::Sub(mid23, perspective::Mid(C1(), C0())), 0.125);
    double length = perspective::Norm(v);
    // Without a midline there is no direction to point in: the tip lies on edge 2-3 and the arrow has no
    // area.
    if (length > 0 && length < 15) v = perspective::Scale(v, 15 / length);
    ArrowTip = perspective::Add(mid23, v);
}

void TQZPaperPerspctivedDirection::DrawingMove(int32_t x, int32_t y) {
    Corner1->SetPoint({x, y});
    UpdateArrow(true);
    // With both corners on the same spot there is no normal to build the other two from, so the
    // existing points are kept.
    if (perspective::Norm(DrawDirection) < 0.001) {
        UpdateBounds();
        return;
    }
    // Copied because clearing the list destroys the points behind Corner0 and Corner1.
    QPoint c0 = Corner0->GetPoint(), c1 = Corner1->GetPoint();
    // The far edge lies 1.5 times the drawn edge's length away. From (0, 0) and (100, 0) the
    // offset is (0, 150), so corner 2 is (100, 150) and corner 3 is (0, 150).
    TQZVector2 w = perspective::Scale(DrawDirection, 1.5 * perspective::Norm(perspective::Sub(C0(), C1())) /
                                                         perspective::Norm(DrawDirection));
    QPoint c2 = perspective::Rounded(perspective::Add(perspective::Vec(c1), w)),
           c3 = perspective::Rounded(perspective::Add(perspective::Vec(c0), w));
    ClearPoints();
    // Filled directly instead of through AddPoint, which would recompute the bounds for each
    // point; one UpdateBounds below is enough.
    for (QPoint p : {c0, c1, c2, c3})
        Points.push_back(std::make_unique<TQZPaperPoint>(Control, p.x(), p.y(), false));
    BindCorners();
    UpdateBounds();
    // The tip follows the new corners; the drawing direction stays the edge's normal.
    UpdateArrow(true);
}

bool TQZPaperPerspctivedDirection::GetVanishingPoint(TQZVector2& point) const {
    if (!HasCorners()) return false;
    // Intersects the lines through edges 1-0 and 2-3. Parallel edges have no usable point, and
    // callers must then choose a direction of their own.
    return VecInt(C1(), C0(), C2(), C3(), point) && std::isfinite(point.x) && std::isfinite(point.y);
}

TCounterPolygon TQZPaperPerspctivedDirection::GetBand23() const {
    if (!HasCorners()) return {};
    TQZVector2 edge = perspective::Sub(C3(), C2());
    QPoint p1, p2;
    if (!BandPoint(C3(), C2(), C1(), edge, Thickness23, p1) ||
        !BandPoint(C2(), C3(), C0(), edge, Thickness23, p2))
        return {};
    // RenderFigure reads the inner points by index: 1 belongs to corner 2 and 2 to corner 3. With
    // corners 2 and 3 at (100, 200) and (0, 200), upright sides and a thickness of 10 they are
    // (100, 190) and (0, 190).
    return {Corner2->GetPoint(), p1, p2, Corner3->GetPoint()};
}

TCounterPolygon TQZPaperPerspctivedDirection::GetBand01() const {
    if (!HasCorners()) return {};
    TQZVector2 edge = perspective::Sub(C0(), C1());
    QPoint q0, q1;
    if (!BandPoint(C1(), C0(), C3(), edge, Thickness01, q0) ||
        !BandPoint(C0(), C1(), C2(), edge, Thickness01, q1))
        return {};
    // Starts at corner 1, so the inner point of corner 0 is index 2 and that of corner 1 is index
    // 3, the order RenderFigure expects.
    return {Corner1->GetPoint(), Corner0->GetPoint(), q0, q1};
}

bool TQZPaperPerspctivedDirection::InsideQuadrilateral(int32_t x, int32_t y) const {
    if (!HasCorners()) return false;
    return perspective::InsideEvenOdd(TCounterPolygonDouble{C1(), C0(), C3(), C2()}, x, y);
}

bool TQZPaperPerspctivedDirection::ContainsPoint(int32_t x, int32_t y) {
    if (!HasCorners()) {
        DragPart = dpNone;
        return false;
    }
    // Besides answering the hit test this records the counting band in DragPart. A hit elsewhere
    // in the figure leaves DragPart unchanged.
    if (InsidePixelPolygon(GetBand23(), x, y)) {
        DragPart = dpEdge23;
        return true;
    }
    if (InsidePixelPolygon(GetBand01(), x, y)) {
        DragPart = dpEdge10;
        return true;
    }
    // The outline includes the arrow tip, so the arrow beyond edge 2-3 counts as part of the
    // figure.
    if (perspective::InsideEvenOdd(TCounterPolygonDouble{C1(), C0(), C3(), ArrowTip, C2()}, x, y))
        return true;
    DragPart = dpNone;
    return false;
}

TQZPaperPoint* TQZPaperPerspctivedDirection::CornerOfPart(uint8_t part) const {
    switch (part) {
    case dpCorner0:
        return Corner0;
    case dpCorner1:
        return Corner1;
    case dpCorner3:
        return Corner3;
    case dpCorner2:
        return Corner2;
    default:
        return nullptr;
    }
}

void TQZPaperPerspctivedDirection::MouseDown(TQZMouseButton button, TQZShiftState shift, int32_t x,
                                             int32_t y) {
    if (button != mbLeft || !HasCorners()) {
        TQZPaperPoints::MouseDown(button, shift, x, y);
        return;
    }
    // Both start at the press, so the first edge step is measured from there and a refused first
    // move has a position to fall back to.
    EdgeDragMouse = LastGoodMouse = {x, y};
    DragPart = dpNone;
    for (uint8_t part : {dpCorner0, dpCorner1, dpCorner3, dpCorner2})
        if (PointInRect(CornerOfPart(part)->HandleRect(), x, y)) {
            DragPart = part;
            break;
        }
    if (DragPart != dpNone) {
        // The point drag of exactly that corner (overlapping handles would let the base pick another).
        DragState = dsPoint;
        DragPoint = CornerOfPart(DragPart);
        DragStart = DragPoint->GetPoint();
        LastMouse = {x, y};
        ShowHandles = true;
        return;
    }
    // Calibration bands go before the counting bands, and the first one that accepts the press
    // wins. Inactive bands refuse it.
    for (const auto& band : CalibrationObjects)
        if (band->MouseDown(x, y)) {
            DragPart = dpCalibration;
            break;
        }
    if (DragPart == dpNone) {
        if (InsidePixelPolygon(GetBand23(), x, y))
            DragPart = dpEdge23;
        else if (InsidePixelPolygon(GetBand01(), x, y))
            DragPart = dpEdge10;
    }
    if (DragPart != dpNone) {
        // Marks a drag that the figure handles itself through DragPart, not one of the base
        // class's point drags.
        DragState = dsFigure;
        LastMouse = {x, y};
        ShowHandles = true;
        return;
    }
    TQZPaperPoints::MouseDown(button, shift, x, y);
}

TQZPaperPerspctivedDirection::TSnapshot TQZPaperPerspctivedDirection::Snapshot() const {
    TSnapshot snapshot;
    for (const auto& p : Points)
        snapshot.Corners.push_back(p->GetPoint());
    // Three values per band in a row, so band i starts at index 3 * i; Restore relies on this
    // layout.
    for (const auto& band : CalibrationObjects)
        snapshot.Bands.insert(snapshot.Bands.end(), {band->PosA, band->PosB, band->Width});
    return snapshot;
}

void TQZPaperPerspctivedDirection::Restore(const TSnapshot& snapshot) {
    for (size_t i = 0; i < Points.size() && i < snapshot.Corners.size(); ++i)
        Points[i]->SetPoint(snapshot.Corners[i]);
    for (size_t i = 0; i < CalibrationObjects.size() && 3 * i + 2 < snapshot.Bands.size(); ++i) {
        CalibrationObjects[i]->PosA = snapshot.Bands[3 * i];
        CalibrationObjects[i]->PosB = snapshot.Bands[3 * i + 1];
        CalibrationObjects[i]->Width = snapshot.Bands[3 * i + 2];
    }
}

void TQZPaperPerspctivedDirection::MouseMove(TQZShiftState shift, int32_t x, int32_t y) {
    const QPoint mouse(x, y);
    if (DragPart != dpNone && HasCorners()) {
        // A move that breaks the shape is undone; a figure that was already broken (a resized control) is
        // left as it is.
        bool wasValid = IsValidShape();
        // Taken before anything moves, because the shape can be judged only after the step has
        // been applied.
        TSnapshot before = Snapshot();
        QPoint shift10 = mouse - EdgeDragMouse;
        switch (DragPart) {
        case dpEdge10:
            Corner0->Move(shift10.x(), shift10.y());
            Corner1->Move(shift10.x(), shift10.y());
            EdgeDragMouse = mouse;
            break;
        case dpEdge23:
            Corner3->Move(shift10.x(), shift10.y());
            Corner2->Move(shift10.x(), shift10.y());
            EdgeDragMouse = mouse;
            break;
        case dpCalibration:
            for (const auto& band : CalibrationObjects)
                if (band->MouseMove(x, y)) break;
            break;
        default:
            // The remaining parts are the corners, which the base class moves as the point drag
            // set up in MouseDown.
            TQZPaperPoints::MouseMove(shift, x, y);
            break;
        }
        // The bands follow only a step that is kept, as their positions are computed from the new
        // corners.
        if (IsValidShape() || !wasValid) {
            LastGoodMouse = mouse;
            for (const auto& band : CalibrationObjects)
                band->FollowFigure(DragPart, x, y);
        } else {
            Restore(before);
            // The next edge step must be measured from where the figure really stands. If (50, 50)
            // was accepted and (50, 70) refused, a move to (50, 55) shifts the edge by 5 pixels,
            // not back by 15.
            EdgeDragMouse = LastGoodMouse;
        }
        UpdateBounds();
    } else if (DragState == dsNone && Control) {
        // Hover.
        Qt::CursorShape cursor;
        bool overCorner = false;
        for (uint8_t part : {dpCorner0, dpCorner1, dpCorner3, dpCorner2})
            if (CornerOfPart(part) && PointInRect(CornerOfPart(part)->HandleRect(), x, y)) overCorner = true;
        if (overCorner) {
            Control->setCursor(Qt::SplitHCursor);
        } else if (InsidePixelPolygon(GetBand23(), x, y) || InsidePixelPolygon(GetBand01(), x, y)) {
            Control->setCursor(Qt::DragMoveCursor);
        } else {
            bool banded = false;
            for (const auto& band : CalibrationObjects)
                if (band->GetCursor(x, y, cursor)) {
                    Control->setCursor(cursor);
                    banded = true;
                    break;
                }
            if (!banded) TQZPaperPoints::MouseMove(shift, x, y);
        }
    } else {
        TQZPaperPoints::MouseMove(shift, x, y);
    }
    // The tip and drawing direction are derived from the corners, so they are refreshed whichever
    // branch handled the move.
    if (HasCorners()) UpdateArrow(false);
}

void TQZPaperPerspctivedDirection::MouseUp(TQZMouseButton button, TQZShiftState shift, int32_t x, int32_t y) {
    // The base class goes first, while DragState still tells it which drag is ending.
    TQZPaperPoints::MouseUp(button, shift, x, y);
    DragState = dsNone;
    DragPart = dpNone;
    // A band left in a drag mode would take part in the next calibration drag, even one begun on
    // another band.
    for (const auto& band : CalibrationObjects)
        band->DragMode = cdNone;
}

void TQZPaperPerspctivedDirection::RenderFigure(TQZDirectX* directX) {
    TQZDirectXObjectRenderer& shapes = Shapes(directX);
    TCounterPolygon band23 = GetBand23(), band01 = GetBand01();
    FillPoints(shapes, ToFloatPolygon(band23), kCountingBandColour);
    FillPoints(shapes, ToFloatPolygon(band01), kCountingBandColour);
    // [corner 1, Q1, Q0, corner 0, corner 3, P2, P1, corner 2]; an empty band leaves its corners in place.
    TQZVector2 q1 = band01.empty() ? C1() : perspective::Vec(band01[3]),
               q0 = band01.empty() ? C0() : perspective::Vec(band01[2]);
    TQZVector2 p2 = band23.empty() ? C3() : perspective::Vec(band23[2]),
               p1 = band23.empty() ? C2() : perspective::Vec(band23[1]);
    const TQZVector2 eight[8] = {C1(), q1, q0, C0(), C3(), p2, p1, C2()};
    // Covers the area between the two counting bands, so the translucent fill does not lie over
    // them. When the inner points lie on the sides, four of the six triangles have no area; they
    // matter when a band point was set off along the normal instead.
    static const int kTriangles[6][3] = {{1, 7, 0}, {1, 6, 7}, {1, 2, 6}, {2, 5, 6}, {2, 3, 4}, {2, 4, 5}};
    auto fillMiddle = [&] {
        for (const auto& t : kTriangles)
            FillPoints(shapes, {eight[t[0]], eight[t[1]], eight[t[2]]}, kPerspectiveFillColour);
    };
    std::vector<const TQZCalibrationObject*> shown;
    // Uses the same condition as the band's own Render, so no gap is left in the middle for a band
    // that is not drawn.
    for (const auto& band : CalibrationObjects)
        if (band->Visible || band->Active) shown.push_back(band.get());
    TQZGLDevice* device = directX->GetDevice();
    if (StencilSupported && device && !shown.empty()) {
        // The middle is filled where no band lies: the figure marks the stencil, the bands clear it.
        device->SetRenderState(D3DRS_STENCILREF, 1);
        directX->BeginStencilWrite(D3DSTENCILOP_REPLACE, true);
        fillMiddle();
        directX->BeginStencilWrite(D3DSTENCILOP_ZERO, true);
        for (const TQZCalibrationObject* band : shown) {
            TQZVector2 a, b;
            TCounterPolygonDouble p;
            if (band->GetBandPolygon(a, b, p)) FillPoints(shapes, p, 0);
        }
        // Drawing clears the marks again.
        directX->SetStencilTest(D3DCMP_EQUAL, D3DSTENCILOP_ZERO, D3DSTENCILOP_KEEP, 1);
        // A pixel passes once and then loses its mark, so triangles that overlap do not blend
        // twice.
        fillMiddle();
        directX->DisableStencil();
    } else {
        // Without a stencil or a band to show, the middle is filled whole and any bands are
        // blended over it.
        fillMiddle();
    }
    for (const TQZCalibrationObject* band : shown)
        band->Render(directX);
    // Set again after the bands, since the arrow triangle also winds by the drawing direction.
    SetPerspectiveCulling(directX, D3DCULL_NONE);
    FillPoints(shapes, {C2(), C3(), ArrowTip}, kPerspectiveFillColour);
    // Goes from corner 3 over the tip to corner 2, so edge 2-3 itself gets no outline and the
    // arrow joins the body.
    std::vector<QPoint> outline = {Corner1->GetPoint(), Corner0->GetPoint(), Corner3->GetPoint(),
                                   perspective::Rounded(ArrowTip), Corner2->GetPoint()};
    shapes.DrawPolygon(outline, 4, kPerspectiveOutlineColour);
}

void TQZPaperPerspctivedDirection::Render(TQZDirectX* directX, const TQZRect&, bool selected) {
    if (!HasCorners() || !directX) return;
    directX->SetTexture(-1);
    directX->SetAlphaTest(false);
    directX->SetAlphaBlending(true);
    // The triangles wind by the direction the figure was drawn in.
    SetPerspectiveCulling(directX, D3DCULL_NONE);
    try {
        RenderFigure(directX);
    } catch (...) {
        // The exception may come from the middle of the stencil passes. The state is put back
        // before rethrowing, so that later drawing does not inherit it.
        directX->DisableStencil();
        SetPerspectiveCulling(directX, D3DCULL_CCW);
        directX->SetAlphaBlending(false);
        throw;
    }
    SetPerspectiveCulling(directX, D3DCULL_CCW);
    directX->SetAlphaBlending(false);
    // Drawn last, so the handles lie on top of the fills and bands.
    if (selected) RenderHandles(directX);
}
