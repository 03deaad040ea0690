#pragma once
// The perspective direction figure of the drawing paper: a quadrilateral laid over a road in perspective,
// with a counting band along each of its two counting edges (edge 1-0 and edge 2-3), an arrow across edge 2-3
// for the direction of travel, and named calibration bands that cross it between its two sides (side A from
// corner 0 to corner 3, side B from corner 1 to corner 2). The bands stay perspective-correct: their lines
// run through the vanishing point of the two counting edges, or parallel to edge 1-0 when those are parallel.
//
// The figure never takes a shape that fails IsValidShape while it is dragged: a move that would break it is
// undone and the figure (with its bands) stays as it was at LastGoodMouse. The mouse pointer itself is not
// moved back; the next move starts from there.
#include <QPoint>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/QZPaperFigures.h"

// The bands' point arrays: integer and float points.
using TCounterPolygon = std::vector<QPoint>;
using TCounterPolygonDouble = std::vector<TQZVector2>;

// Parts of the figure a drag moves.
inline constexpr uint8_t dpNone = 0, dpEdge10 = 1, dpEdge23 = 2, dpCalibration = 3, dpCorner0 = 4,
                         dpCorner1 = 5, dpCorner3 = 6, dpCorner2 = 7;
// Drags of a calibration band.
inline constexpr uint8_t cdNone = 0, cdMove = 1, cdLine0 = 2, cdLine1 = 3;

// Counting bands and the middle of the figure (ARGB).
inline constexpr uint32_t kCountingBandColour = 0x80FF0000, kPerspectiveFillColour = 0x8000FF00,
                          kPerspectiveOutlineColour = 0xFF00C800;

// Small float vector helpers of the perspective figures.
namespace perspective {
inline TQZVector2 Add(TQZVector2 a, TQZVector2 b) {
    return {a.x + b.x, a.y + b.y};
}
inline TQZVector2 Sub(TQZVector2 a, TQZVector2 b) {
    return {a.x - b.x, a.y - b.y};
}
inline TQZVector2 Scale(TQZVector2 a, double k) {
    return {float(a.x * k), float(a.y * k)};
}
inline TQZVector2 Mid(TQZVector2 a, TQZVector2 b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}
inline double Norm(TQZVector2 a) {
    return std::hypot(double(a.x), double(a.y));
}
inline TQZVector2 Vec(QPoint p) {
    return {float(p.x()), float(p.y())};
}
// Rounded halves to even; a NaN or infinity gives 0.
QPoint Rounded(TQZVector2 p);
// Even-odd test over float points.
bool InsideEvenOdd(const TCounterPolygonDouble& points, double x, double y);
} // namespace perspective

// The fraction of p along the side from s to e: 0 at s, 1 at e, negative before s. False for a side without
// length.
bool GetPrecOfLine(TQZVector2 p, TQZVector2 s, TQZVector2 e, double& fraction);

class TQZPaperPerspctivedDirection;

class TQZCalibrationObject {
  public:
    TQZCalibrationObject(TQZPaperPerspctivedDirection* figure, const std::string& name, bool resizable,
                         bool showLabel);

    // The side-A and side-B points of the centre line and the band's polygon (first line from point 0 to
    // point 3, second from point 1 to point 2). False, with an empty polygon, when the figure has no corners
    // 2 and 3, a side or the centre line has no length, or a band line misses a side.
    bool GetBandPolygon(TQZVector2& sideA, TQZVector2& sideB, TCounterPolygonDouble& polygon) const;
    // {"X0Virtual", "Y0Virtual", "X1Virtual", "Y1Virtual"}.
    IQZDataPtr SaveLine0ToQZData() const;
    IQZDataPtr SaveLine1ToQZData() const;
    IQZDataPtr SaveMeasureLineToQZData() const;
    void LoadMeasureLineFromQZData(const IQZDataPtr& data);
    void LoadLinesFromQZData(const IQZDataPtr& line0, const IQZDataPtr& line1);
    // Taken only when the band then lies inside the sides and 0 < value < 1.
    void SetPosA(double value);
    void SetPosB(double value);
    // Pushes a band that sticks out of a side back inside; true when nothing stuck out.
    bool Validate();

    // The cursor over the band (hover); false when the band does not take the mouse there.
    bool GetCursor(int32_t x, int32_t y, Qt::CursorShape& cursor) const;
    // True when the press starts a drag of the band (DragMode set).
    bool MouseDown(int32_t x, int32_t y);
    // A width drag; true when the band handled the move.
    bool MouseMove(int32_t x, int32_t y);
    // The band's centre moved with the mouse (while the mouse lies inside the figure).
    void MoveBand(int32_t x, int32_t y);
    // After the figure changed: the band keeps its point on the side that did not change.
    void FollowFigure(uint8_t dragPart, int32_t x, int32_t y);
    void Render(TQZDirectX* directX) const;

    uint8_t DragMode = cdNone;
    std::string Name;
    TQZVector2 DragLast;
    bool Active = false;
    bool Visible = true;
    double PosA = 0.5, PosB = 0.5;
    bool ShowLabel;
    bool Resizable;
    TQZPaperPerspctivedDirection* Figure;
    double Width = 2.0;

  private:
    // The line through p and the vanishing point, or parallel to edge 1-0 without one: a second point on it.
    bool LineThroughVanishingPoint(TQZVector2 p, TQZVector2& other) const;
    // The centre line's side points, its middle and its unit normal; false when it has no length.
    bool CentreLine(TQZVector2& a, TQZVector2& b, TQZVector2& m, TQZVector2& normal) const;
    // The line through p towards the vanishing point cut with both sides, as fractions.
    bool CutSides(TQZVector2 p, double& posA, double& posB) const;
};

class TQZPaperPerspctivedDirection : public TQZPaperPoints {
  public:
    // From the mouse: corner 0 at start, corner 1 at end; corners 2 and 3 come with the drawing step.
    TQZPaperPerspctivedDirection(QWidget* control, QPoint start, QPoint end, TQZVirtualPaper* paper);
    TQZPaperPerspctivedDirection(QWidget* control, QPoint corner0, QPoint corner1, QPoint corner2,
                                 QPoint corner3, int32_t thickness01, int32_t thickness23, bool isVirtual,
                                 TQZVirtualPaper* paper);
    // The first four entries {"X", "Y"} (virtual) as corners 0 to 3; fewer add nothing.
    TQZPaperPerspctivedDirection(QWidget* control, const IQZDataPtr& data, TQZVirtualPaper* paper);

    bool ContainsPoint(int32_t x, int32_t y) override;
    void Render(TQZDirectX* directX, const TQZRect& paperRect, bool selected) override;
    void MouseUp(TQZMouseButton button, TQZShiftState shift, int32_t x, int32_t y) override;
    void MouseDown(TQZMouseButton button, TQZShiftState shift, int32_t x, int32_t y) override;
    void MouseMove(TQZShiftState shift, int32_t x, int32_t y) override;
    TQZVirtualPaperMode GetMode() const override { return pmPersDirection; }
    // The paper's drawing step: corner 1 follows the mouse and the figure grows from edge 1-0 to a rectangle
    // 1.5 times as deep as wide on the side of the edge's normal.
    virtual void DrawingMove(int32_t x, int32_t y);

    IQZDataPtr SaveToQZData() const;
    void LoadFromQZData(const IQZDataPtr& data);
    bool HasCorners() const { return Corner2 && Corner3; }
    QPoint GetCorner0Virtual() const { return Corner0 ? Corner0->GetVirtualPoint() : QPoint(); }
    QPoint GetCorner1Virtual() const { return Corner1 ? Corner1->GetVirtualPoint() : QPoint(); }
    QPoint GetCorner2Virtual() const { return Corner2 ? Corner2->GetVirtualPoint() : QPoint(); }
    QPoint GetCorner3Virtual() const { return Corner3 ? Corner3->GetVirtualPoint() : QPoint(); }
    void SetThickness01Virtual(int32_t value);
    void SetThickness23Virtual(int32_t value);
    float GetSideALength() const;
    float GetSideBLength() const;
    TQZCalibrationObject* FindCalibrationObject(const std::string& name) const;
    TQZCalibrationObject* AddCalibrationObject(const std::string& name, bool resizable, bool showLabel);
    void SetCalibrationObjectActive(const std::string& name, bool active);
    void SetCalibrationObjectVisible(const std::string& name, bool visible);
    bool IsValidShape() const;
    void UpdateArrow(bool reset);

    // The counting bands along edge 2-3 ([corner 2, P1, P2, corner 3]) and edge 1-0 ([corner 1, corner 0, Q0,
    // Q1]); empty without corners 2 and 3 or when an edge or side has no length.
    TCounterPolygon GetBand23() const;
    TCounterPolygon GetBand01() const;
    // The vanishing point of the two counting edges; false when they are (nearly) parallel.
    bool GetVanishingPoint(TQZVector2& point) const;
    TQZVector2 C0() const { return Corner0->GetFloatPoint(); }
    TQZVector2 C1() const { return Corner1->GetFloatPoint(); }
    TQZVector2 C2() const { return Corner2->GetFloatPoint(); }
    TQZVector2 C3() const { return Corner3->GetFloatPoint(); }
    // The quadrilateral [corner 1, corner 0, corner 3, corner 2] (even-odd).
    bool InsideQuadrilateral(int32_t x, int32_t y) const;

    TQZVector2 DrawDirection;
    TQZPaperPoint* Corner3 = nullptr;
    TQZPaperPoint* Corner2 = nullptr;
    QPoint EdgeDragMouse;
    TQZVector2 ArrowTip;
    TQZPaperPoint* Corner0 = nullptr;
    TQZPaperPoint* Corner1 = nullptr;
    // Control coordinates: the pointer is never moved back (see the file comment).
    QPoint LastGoodMouse;
    int32_t Thickness23 = 2;
    uint8_t DragPart = dpNone;
    int32_t Thickness01 = 2;
    std::vector<std::unique_ptr<TQZCalibrationObject>> CalibrationObjects;
    // The owner's data (the alarm pages attach their counting lines here); not owned.
    void* UserData = nullptr;

  protected:
    // The four corners in order, from the points list (after it was rebuilt or loaded).
    void BindCorners();
    void RenderFigure(TQZDirectX* directX);
    TQZPaperPoint* CornerOfPart(uint8_t part) const;
    // The figure and its bands as they are: to put them back when a move breaks the shape.
    struct TSnapshot {
        std::vector<QPoint> Corners;
        std::vector<double> Bands; // PosA, PosB, Width per band
    };
    TSnapshot Snapshot() const;
    void Restore(const TSnapshot& snapshot);
};
