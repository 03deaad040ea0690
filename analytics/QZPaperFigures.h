#pragma once
// The figures of the drawing paper: points on the owner control (integer pixels of its client area; virtual
// values are converted with the control's width for both axes), each figure with its hit test, mouse editing
// (point, edge, move and rotation drags) and Direct3D drawing.
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/QZDirectXObjectRenderer.h"
#include "foundation/QZData.h"
#include "video/QZDirectXTypes.h"

class TQZDirectX;
class TQZVirtualPaper;

enum TQZVirtualPaperMode : uint8_t {
    pmDot,
    pmLine,
    pmTripWire,
    pmRectangle,
    pmPolygon,
    pmDirection,
    pmThresholdedDirection,
    pmPersDirection,
    pmCalibrator,
    pmAutoPTZCalibrator
};
inline constexpr int kPaperModeCount = 10;

enum TQZMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
// The key-and-button set of a mouse event.
using TQZShiftState = uint32_t;
inline constexpr TQZShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32,
                               ssDouble = 64;

enum TQZDragState : int32_t { dsNone = 0, dsPoint = 1, dsEdge = 2, dsMove = 3, dsFigure = 4, dsRotate = 5 };

// Polygon colours of figures drawn with the mouse (ARGB).
inline constexpr uint32_t kPolygonFillColour = 0x6000C800, kPolygonOutlineColour = 0xFF00C800,
                          kPolygonInactiveFillColour = 0x80808080, kPolygonInactiveOutlineColour = 0x00808080;

// The client rectangle of a control and the support library's conversions with its width.
TQZRect ControlClientRect(const QWidget* control);
QPoint ControlVirtualToPixel(const QWidget* control, QPoint point);
QPoint ControlPixelToVirtual(const QWidget* control, QPoint point);

class TQZPaperPoint {
  public:
    TQZPaperPoint(const QWidget* control, int32_t x, int32_t y, bool isVirtual);
    TQZRect HandleRect() const { return {X - 10, Y - 10, X + 10, Y + 10}; }
    TQZRect MarkerRect() const { return {X - 3, Y - 3, X + 3, Y + 3}; }
    QPoint GetPoint() const { return {X, Y}; }
    TQZVector2 GetFloatPoint() const { return {float(X), float(Y)}; }
    QPoint GetVirtualPoint() const { return ControlPixelToVirtual(Control, {X, Y}); }
    void SetX(int32_t x) { X = SavedX = x; }
    void SetY(int32_t y) { Y = SavedY = y; }
    void SetPoint(QPoint point) { SetX(point.x()), SetY(point.y()); }
    // Moves keep the saved position with the point, so a later rotation starts from where it is.
    void Move(int32_t dx, int32_t dy) { SetPoint({X + dx, Y + dy}); }
    void Save() { SavedX = X, SavedY = Y; }
    void Restore() { X = SavedX, Y = SavedY; }
    // current := matrix (m11 m12 / m21 m22, offset dx, dy) applied to the saved position, rounded.
    void Transform(double m11, double m12, double m21, double m22, double dx, double dy);

    int32_t X = 0, Y = 0;
    const QWidget* Control;
    int32_t SavedX = 0, SavedY = 0;
};

class TQZPaperPoints {
  public:
    TQZPaperPoints(QWidget* control, TQZVirtualPaper* paper, bool canMove, bool canDragPoints,
                   bool canDragEdges, bool canRotate);
    virtual ~TQZPaperPoints() = default;
    TQZPaperPoints(const TQZPaperPoints&) = delete;
    TQZPaperPoints& operator=(const TQZPaperPoints&) = delete;

    virtual void UpdateBounds();
    virtual bool ContainsPoint(int32_t x, int32_t y);
    virtual void Render(TQZDirectX* directX, const TQZRect& paperRect, bool selected) = 0;
    virtual void MouseUp(TQZMouseButton button, TQZShiftState shift, int32_t x, int32_t y);
    virtual void MouseDown(TQZMouseButton button, TQZShiftState shift, int32_t x, int32_t y);
    virtual void MouseMove(TQZShiftState shift, int32_t x, int32_t y);
    virtual TQZVirtualPaperMode GetMode() const = 0;

    // Appends a point (virtual values pass the paper's aspect correction first) and recomputes the bounds.
    TQZPaperPoint* AddPoint(int32_t x, int32_t y, bool isVirtual);
    int GetPointCount() const { return int(Points.size()); }
    QPoint GetPoint(int index) const { return Points.at(index)->GetPoint(); }
    TQZVector2 GetFloatPoint(int index) const { return Points.at(index)->GetFloatPoint(); }
    QPoint GetVirtualPoint(int index) const { return Points.at(index)->GetVirtualPoint(); }
    // The position in the paper's figures; their count when not among them.
    int GetIndex() const;
    TQZPaperPoint* FindPointAt(int32_t x, int32_t y, int* index = nullptr) const;
    TQZPaperPoint* HitPoint(int32_t x, int32_t y) const;
    TQZPaperPoint* HitEdge(int32_t x, int32_t y) const;
    TQZPaperPoint* NextPoint(const TQZPaperPoint* point) const;
    bool InRotationRing(int32_t x, int32_t y) const;
    bool InsidePoints(int32_t x, int32_t y) const;
    bool HasFlatCorner() const;
    void SetDragCursor();
    void ClearPoints();
    void RenderHandles(TQZDirectX* directX);
    int IndexOfPoint(const TQZPaperPoint* point) const;
    // The renderer the figure draws its shapes through: its paper's (on the paper's device, which painting
    // set to the one the figure is given), or for a figure without a paper one of its own on directX.
    TQZDirectXObjectRenderer& Shapes(TQZDirectX* directX);

    TQZRect Bounds;
    int32_t Group = 0;
    QWidget* Control;
    TQZVirtualPaper* Paper;
    std::unique_ptr<TQZDirectXObjectRenderer> OwnRenderer; // only for a figure without a paper
    float RotationAngle = 0;
    std::vector<std::unique_ptr<TQZPaperPoint>> Points;
    QPoint LastMouse;
    bool Visible = true;
    bool ShowHandles = true;
    int32_t DragState = dsNone;
    bool CanMove;
    QPoint Centre;
    TQZPaperPoint* HoverEdge = nullptr;
    bool CanRotate;
    QPoint DragStart;
    TQZPaperPoint* HoverPoint = nullptr;
    TQZPaperPoint* DragEdge = nullptr;
    QPoint DragEdgeEndStart;
    bool Clamped = false;
    TQZPaperPoint* DragPoint = nullptr;
    QPoint Centroid;
    bool CanDragEdges;
    TQZVector2 RotateStartVector;
    bool CanDragPoints;
    TQZRect InnerRect;

  protected:
    // The stored form of the points: unnamed trees {"X", "Y"}, virtual or pixels.
    IQZDataPtr SavePointList(bool isVirtual) const;
    void LoadPointList(const IQZDataPtr& data, bool isVirtual);
    void InsertPointAfter(const TQZPaperPoint* after, int32_t x, int32_t y);
    void DeletePoint(const TQZPaperPoint* point);
};

class TQZPaperDot : public TQZPaperPoints {
  public:
    TQZPaperDot(QWidget* control, int32_t x, int32_t y, bool isVirtual, TQZVirtualPaper* paper);
    bool ContainsPoint(int32_t x, int32_t y) override;
    void Render(TQZDirectX* directX, const TQZRect& paperRect, bool selected) override;
    TQZVirtualPaperMode GetMode() const override { return pmDot; }
    TQZPaperPoint* Point;
};

class TQZPaperLine : public TQZPaperPoints {
  public:
    TQZPaperLine(QWidget* control, QPoint start, QPoint end, bool isVirtual, TQZVirtualPaper* paper);
    bool ContainsPoint(int32_t x, int32_t y) override;
    void Render(TQZDirectX* directX, const TQZRect& paperRect, bool selected) override;
    TQZVirtualPaperMode GetMode() const override { return pmLine; }
    void SetColors(uint32_t fillColour, uint32_t outlineColour);
    double Length() const;
    TQZPaperPoint* EndPoint;
    uint32_t FillColour = 0x8000FF00;
    TQZPaperPoint* StartPoint;
    uint32_t OutlineColour = 0xFF00C800;
};

class TQZPaperDirection : public TQZPaperLine {
  public:
    using TQZPaperLine::TQZPaperLine;
    void Render(TQZDirectX* directX, const TQZRect& paperRect, bool selected) override;
    void MouseMove(TQZShiftState shift, int32_t x, int32_t y) override;
    TQZVirtualPaperMode GetMode() const override { return pmDirection; }
};

class TQZPaperTripWire : public TQZPaperPoints {
  public:
    TQZPaperTripWire(QWidget* control, const std::vector<QPoint>& points, bool isVirtual,
                     TQZVirtualPaper* paper);
    TQZPaperTripWire(QWidget* control, const IQZDataPtr& data, bool isVirtual, TQZVirtualPaper* paper);
    bool ContainsPoint(int32_t x, int32_t y) override;
    void Render(TQZDirectX* directX, const TQZRect& paperRect, bool selected) override;
    TQZVirtualPaperMode GetMode() const override { return pmTripWire; }
    void SetDirectionTexts(bool show, const std::string* rtlText, const std::string* ltrText);
    // {"X", "Y"} per point, virtual; returns the point count.
    int SaveToQZData(IQZDataPtr& data) const;
    void LoadFromQZData(const IQZDataPtr& data, bool isVirtual);
    // The arrow of one side of segment j (exposed for tests): base and tip, false for a zero-length segment.
    bool DirectionArrow(int segment, int side, TQZVector2& base, TQZVector2& tip) const;
    // What the texts are centred on, false when there is nothing to place them by.
    bool DirectionTextCentres(TQZVector2& rtl, TQZVector2& ltr) const;

    std::string RtlText = "RTL", LtrText = "LTR";
    bool ShowFloatingEnd = false;
    TQZVector2 FloatingEnd;
    int32_t MaxSegments = 0;
    const std::vector<uint32_t>* PointColours = nullptr;
    uint8_t CrossDirection = 0;
    bool ShowDirectionTexts = false;
    bool ShowDirectionArrows = false;
};

class TQZPaperRectangle : public TQZPaperPoints {
  public:
    TQZPaperRectangle(QWidget* control, QPoint a, QPoint b, bool isVirtual, TQZVirtualPaper* paper);
    void Render(TQZDirectX* directX, const TQZRect& paperRect, bool selected) override;
    TQZVirtualPaperMode GetMode() const override { return pmRectangle; }
    int32_t GetLeft() const { return Corner0->X; }
    int32_t GetTop() const { return Corner0->Y; }
    int32_t GetRight() const { return Corner2->X; }
    int32_t GetBottom() const { return Corner2->Y; }
    void SetLeft(int32_t value) { Corner0->SetX(value), Corner3->SetX(value); }
    void SetTop(int32_t value) { Corner0->SetY(value), Corner1->SetY(value); }
    void SetRight(int32_t value) { Corner1->SetX(value), Corner2->SetX(value); }
    void SetBottom(int32_t value) { Corner2->SetY(value), Corner3->SetY(value); }
    TQZPaperPoint *Corner0, *Corner1, *Corner2, *Corner3;
};

class TQZPaperPolygon : public TQZPaperPoints {
  public:
    // With the mouse: one point and the four default colours.
    TQZPaperPolygon(QWidget* control, int32_t x, int32_t y, bool isVirtual, TQZVirtualPaper* paper);
    // From points or a stored list: fill and outline colours, inactive colours 0.
    TQZPaperPolygon(QWidget* control, const std::vector<QPoint>& points, bool isVirtual,
                    TQZVirtualPaper* paper);
    TQZPaperPolygon(QWidget* control, const IQZDataPtr& data, bool isVirtual, TQZVirtualPaper* paper);
    bool ContainsPoint(int32_t x, int32_t y) override;
    void Render(TQZDirectX* directX, const TQZRect& paperRect, bool selected) override;
    TQZVirtualPaperMode GetMode() const override { return pmPolygon; }
    virtual void RenderDrawing(TQZDirectX* directX, const TQZRect& paperRect);
    virtual void PaintToBitmap(TQZDirectX* directX, QImage& bitmap, QPoint origin, bool selected);
    virtual void RenderToStencil(TQZDirectX* directX, bool selected);
    void RenderOutline(TQZDirectX* directX);
    IQZDataPtr SaveToQZData(bool isVirtual) const;
    void LoadFromQZData(const IQZDataPtr& data, bool isVirtual);
    // Whether the polygon belongs to the paper's active group (or has no paper).
    bool InActiveGroup() const;
    uint32_t CurrentFillColour() const;

    uint32_t FillColour = kPolygonFillColour;
    TQZVector2 FloatingEnd;
    uint32_t OutlineColour = kPolygonOutlineColour;
    uint32_t InactiveFillColour = 0;
    uint32_t InactiveOutlineColour = 0;
};

class TQZPaperAutoPTZCalibrator : public TQZPaperPoints {
  public:
    TQZPaperAutoPTZCalibrator(QWidget* control, QPoint a, QPoint b, bool isVirtual, TQZVirtualPaper* paper);
    void Render(TQZDirectX* directX, const TQZRect& paperRect, bool selected) override;
    void MouseMove(TQZShiftState shift, int32_t x, int32_t y) override;
    TQZVirtualPaperMode GetMode() const override { return pmAutoPTZCalibrator; }
    TQZRect GetRect() const { return Bounds; }
    // One mouse move while it is drawn: the rectangle grows from its centre.
    void DrawingMove(int32_t x, int32_t y);
    QPoint Anchor;
    bool Hovered = false;
    TQZPaperPoint *Corner0, *Corner1, *Corner2, *Corner3;
    bool FirstMove = true;
};
