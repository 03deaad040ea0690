/*
 * Supplies the drawing code with helpers for outlined text, hit tests, rectangle fitting, colour
 * conversion, bitmap copies and canvas setup. Most helpers work on their arguments alone; the
 * shared state is the data folder override and the lazily built set of helper bitmaps. Text
 * bitmaps start as a painter path that is filled and stroked twice, for shadow and face, and are
 * then scaled down to the sizes wanted. HelperBitmaps builds that set on first use and keeps it
 * until FreeHelperBitmaps. Colours come in two byte orders, VCL and ARGB, so each value must go to
 * its matching converter.
 */
#include "video/QZDrawUtils.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPen>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/QZSysUtils.h"
#include "supportlib/qzimage.h"
#include "video/core/QZImage.h"
#include "foundation/QZFontFamilies.h"

namespace {
// An empty string means that no override is active, and DataFolder then falls back to the
// program's folder.
std::string& DataFolderOverride() {
    static std::string folder;
    return folder;
}
} // namespace

std::string DataFolder() {
    if (!DataFolderOverride().empty()) return DataFolderOverride();
    std::string program = GetProgramDir();
    // A trailing slash is dropped so that the joined path does not contain a double one.
    if (!program.empty() && program.back() == '/') program.pop_back();
    return program + "/Data";
}

// Keeps the former override for the destructor to put back, so scopes can nest as long as they end
// in reverse order of creation. Passing an empty folder switches the override off for the scope.
TQZScopedDataFolder::TQZScopedDataFolder(const std::string& folder) {
    m_previous = std::exchange(DataFolderOverride(), folder);
}

TQZScopedDataFolder::~TQZScopedDataFolder() {
    DataFolderOverride() = std::move(m_previous);
}

// Red sits in the lowest byte: 0x00F0FBFF gives red 255, green 251, blue 240. The top byte is
// ignored and the result is opaque.
QColor VCLColorToQColor(uint32_t color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// Alpha sits in the top byte and blue in the lowest: 0xFF14326E gives alpha 255, red 20, green 50,
// blue 110.
QColor ARGBToQColor(uint32_t color) {
    return QColor((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF, (color >> 24) & 0xFF);
}

namespace {

// The text as a path laid out in rect with the given alignments.
QPainterPath OutlinedTextPath(const QString& text, const QRectF& rect, int fontSize,
                              TQZStringAlignment hAlign, TQZStringAlignment vAlign) {
    QFont font("Arial");
    font.setBold(true);
    font.setPointSizeF(fontSize);
    QFontMetricsF metrics(font);
    // Captions in this code break lines with "\n\r", so the carriage returns are removed before
    // the split on the line feed.
    QStringList lines = QString(text).remove('\r').split('\n');
    double lineHeight = metrics.height();
    double total = lineHeight * double(lines.size());
    // Text taller than the rectangle is not shrunk: when centred it sticks out equally above and
    // below. With 100 units of height and 120 of text, top moves up by 10.
    double top = rect.top();
    if (vAlign == saCenter)
        top += (rect.height() - total) / 2;
    else if (vAlign == saFar)
        top += rect.height() - total;
    QPainterPath path;
    for (int i = 0; i < lines.size(); ++i) {
        double width = metrics.horizontalAdvance(lines[i]);
        double left = rect.left();
        if (hAlign == saCenter)
            left += (rect.width() - width) / 2;
        else if (hAlign == saFar)
            left += rect.width() - width;
        // addText expects the baseline, not the top of the line, hence the added ascent.
        path.addText(QPointF(left, top + lineHeight * i + metrics.ascent()), font, lines[i]);
    }
    return path;
}

} // namespace

void GDIPDrawOutlinedString(QPainter& dc, const TQZRect& rect, const std::string& text, int fontSize,
                            uint32_t fillColor, int outlineWidth, uint32_t outlineColor,
                            TQZStringAlignment hAlign, TQZStringAlignment vAlign) {
    if (!qGuiApp) return; // no fonts without the GUI application
    const QPainterPath path = OutlinedTextPath(
        QString::fromStdString(text), QRectF(rect.Left, rect.Top, rect.Width() - 1, rect.Height() - 1),
        fontSize, hAlign, vAlign);
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    // The fill comes before the stroke. The pen is centred on the glyph edge, so half of the
    // outline's width covers the fill and half lies outside it. An outline width of 0 must skip
    // the stroke, because Qt would draw a zero-width pen as a thin line.
    dc.fillPath(path, ARGBToQColor(fillColor));
    if (outlineWidth > 0) dc.strokePath(path, QPen(ARGBToQColor(outlineColor), outlineWidth));
    dc.restore();
}

// Mixes both colour orders: backColor is a VCL colour, while the shadow, fill and outline colours
// are ARGB. A size that gives no image returns a null one. Without a GUI application the result
// holds just the background.
QImage CreateOutlinedTextBitmapEx(const std::string& text, uint32_t backColor, uint32_t shadowColor,
                                  uint32_t fillColor, uint32_t outlineColor, int outlineWidth,
                                  int shadowOffset, QSize size, int fontSize, TQZStringAlignment hAlign,
                                  TQZStringAlignment vAlign) {
    QImage bitmap(size, QImage::Format_ARGB32);
    if (bitmap.isNull()) return bitmap;
    bitmap.fill(VCLColorToQColor(backColor));
    QPainter painter(&bitmap);
    const TQZRect whole{0, 0, size.width(), size.height()};
    // The same size moved by the offset, so the shadow gets the same line layout and alignment as
    // the face. It has to be drawn first to lie underneath.
    const TQZRect shadow{shadowOffset, shadowOffset, size.width() + shadowOffset,
                         size.height() + shadowOffset};
    GDIPDrawOutlinedString(painter, shadow, text, fontSize, shadowColor, 1, shadowColor, hAlign, vAlign);
    GDIPDrawOutlinedString(painter, whole, text, fontSize, fillColor, outlineWidth, outlineColor, hAlign,
                           vAlign);
    return bitmap;
}

QImage CreateOutlinedTextBitmap(const std::string& text, int outlineWidth, int shadowOffset, QSize size,
                                int fontSize) {
    return CreateOutlinedTextBitmapEx(text, 0x00F0FBFF, 0xFF808080, 0xFF14326E, 0xFFFFFFFF, outlineWidth,
                                      shadowOffset, size, fontSize, saCenter, saCenter);
}

// Writes an arrow outline of seven points into vectors, which must already hold at least seven;
// further elements stay as they are. The shaft is size wide, the head three times size long and
// wide. From (0,0) to (10,0) with size 2, n is (0,1), k is 0.4 and h is (4,0), giving (0,1),
// (4,1), (4,3), (10,0), (4,-3), (4,-1), (0,-1). On false nothing is written.
bool CreateDirection(const TQZVector2& from, const TQZVector2& to, TQZVectorArray& vectors, float size) {
    float dx = to.x - from.x, dy = to.y - from.y;
    float length = std::sqrt(dx * dx + dy * dy);
    if (length < 0.001f || vectors.size() < 7) return false;
    TQZVector2 n{-dy / length * size / 2, dx / length * size / 2};
    // The head's length does not shrink with the arrow: when length is below three times size, k
    // is negative and the head's base lies behind the start point.
    float k = 1 - 3 * size / length;
    TQZVector2 h{from.x + dx * k, from.y + dy * k};
    vectors[0] = {from.x + n.x, from.y + n.y};
    vectors[1] = {h.x + n.x, h.y + n.y};
    vectors[2] = {h.x + 3 * n.x, h.y + 3 * n.y};
    vectors[3] = to;
    vectors[4] = {h.x - 3 * n.x, h.y - 3 * n.y};
    vectors[5] = {h.x - n.x, h.y - n.y};
    vectors[6] = {from.x - n.x, from.y - n.y};
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Geometry

namespace {
// Half to even; a value that is not finite or out of range gives 0 (one rule with the layout model).
int RoundInt(double value) {
    return RoundToInt(value);
}
} // namespace

// All four edges are exclusive, so a point on the border is outside. CollideRect differs here:
// rectangles that merely touch do collide.
bool PointInRect(const TQZRect& rect, int x, int y) {
    return rect.Left < x && x < rect.Right && rect.Top < y && y < rect.Bottom;
}

TQZRect CreateRect(int left, int top, int right, int bottom) {
    return {left, top, right, bottom};
}

bool CollideRect(const TQZRect& a, const TQZRect& b) {
    return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
}

// Works like TQZFloatRect::ClipTo but returns a copy. A rectangle beyond the bounds collapses onto
// the nearest edge, and the inner max keeps std::clamp's limits in order when the bounds are
// reversed.
TQZRect CropRect(const TQZRect& rect, const TQZRect& bounds) {
    TQZRect r = rect;
    r.Left = std::clamp(r.Left, bounds.Left, std::max(bounds.Left, bounds.Right));
    r.Right = std::clamp(r.Right, bounds.Left, std::max(bounds.Left, bounds.Right));
    r.Top = std::clamp(r.Top, bounds.Top, std::max(bounds.Top, bounds.Bottom));
    r.Bottom = std::clamp(r.Bottom, bounds.Top, std::max(bounds.Top, bounds.Bottom));
    return r;
}

// Adding half the extent to the near edge avoids forming Left + Right, which can overflow for
// large coordinates. The division truncates, so 0 to 5 has its centre at 2.
QPoint GetRectCenter(const TQZRect& rect) {
    return QPoint(rect.Left + (rect.Right - rect.Left) / 2, rect.Top + (rect.Bottom - rect.Top) / 2);
}

// Right and Bottom are the largest coordinates themselves, not one past them. With no points the
// reversed starting values come back.
TQZRect GetBound(const std::vector<QPoint>& points) {
    TQZRect r{2147483647, 2147483647, -2147483647, -2147483647};
    for (const QPoint& p : points) {
        r.Left = std::min(r.Left, p.x()), r.Right = std::max(r.Right, p.x());
        r.Top = std::min(r.Top, p.y()), r.Bottom = std::max(r.Bottom, p.y());
    }
    return r;
}

// Fits a w by h picture inside rect, keeping its proportions and centring it. The smaller of the
// two scales wins: for a 100 by 100 picture in an area 200 wide and 100 high, s is 1, the left
// margin 50 and the result 100 by 100.
TQZRect GetOptimalRect(const TQZRect& rect, int w, int h) {
    int width = rect.Width(), height = rect.Height();
    if (w <= 0 || h <= 0) return rect; // no picture size: no infinity is turned into an integer
    float s = std::min(float(height) / float(h), float(width) / float(w));
    TQZRect r;
    r.Left = rect.Left + RoundInt((double(width) - double(w) * s) / 2);
    r.Top = rect.Top + RoundInt((double(height) - double(h) * s) / 2);
    // Right and Bottom build on the rounded Left and Top, so the size is rounded once and does not
    // vary with the position.
    r.Right = r.Left + RoundInt(double(w) * s);
    r.Bottom = r.Top + RoundInt(double(h) * s);
    return r;
}

// Keeps the longer side, recomputes the other from aspect (width over height) and keeps the
// centre. Unlike GetOptimalRect it may grow past rect: 200 by 100 with aspect 1 becomes 200 by
// 200. A square takes the else branch and keeps its height.
TQZRect BoundOptimalRect(const TQZRect& rect, double aspect) {
    // Written as a negated comparison so that NaN is rejected together with zero and negative
    // values.
    if (!(aspect > 0) || !std::isfinite(aspect)) return rect;
    TQZRect r = rect;
    QPoint centre = GetRectCenter(rect);
    if (rect.Width() > rect.Height()) {
        int a = RoundInt(rect.Width() / aspect);
        r.Top = centre.y() - a / 2;
        r.Bottom = centre.y() + a / 2;
    } else {
        int a = RoundInt(aspect * rect.Height());
        r.Left = centre.x() - a / 2;
        r.Right = centre.x() + a / 2;
    }
    return r;
}

TQZFloatRect BoundOptimalRectD(const TQZFloatRect& rect, double aspect) {
    if (!(aspect > 0) || !std::isfinite(aspect)) return rect;
    TQZFloatRect r = rect;
    if (rect.Width > rect.Height) {
        float half = float(RoundInt(rect.Width / aspect)) / 2;
        r = TQZFloatRect::Create(rect.Left, rect.CenterY - half, rect.Right, rect.CenterY + half);
    } else {
        float half = float(RoundInt(aspect * rect.Height)) / 2;
        r = TQZFloatRect::Create(rect.CenterX - half, rect.Top, rect.CenterX + half, rect.Bottom);
    }
    return r;
}

TQZRect QZDisplayPanelRectToDisplayRect(const TQZFractionRect& pane, QSize control) {
    // Fractions are cut toward zero, so half of a 101 pixel control is 50. The clamp comes first
    // because casting an out-of-range double to int is undefined.
    auto trunc = [](double v) {
        return std::isfinite(v) ? int(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
    };
    return {trunc(double(control.width()) * pane.Left), trunc(double(control.height()) * pane.Top),
            trunc(double(control.width()) * pane.Right), trunc(double(control.height()) * pane.Bottom)};
}

TQZRect QZDisplayPanelRectToDisplayRect(const TQZFractionRect& pane, int width, int height) {
    const TQZPixelRect r = QZFractionRectToPixels(pane, width, height);
    return {r.Left, r.Top, r.Right, r.Bottom};
}

bool PointInCircle(QPoint point, double cx, double cy, double radius) {
    return std::hypot(point.x() - cx, point.y() - cy) < radius;
}

// Counts how many edges lie to the right of the point; an odd number means inside, so concave
// outlines work too. The argument high is the last index, not the count. For the square (0,0),
// (10,0), (10,10), (0,10) and the point (5,5), the right edge toggles at x 10 and the left edge at
// x 0 does not, giving true.
bool PointInPolyEx(const std::vector<QPoint>& points, int high, int x, int y) {
    if (high < 0 || size_t(high) >= points.size()) return false;
    bool inside = false;
    for (int i = 0, j = high; i <= high; j = i++) {
        const QPoint& a = points[size_t(j)];
        const QPoint& b = points[size_t(i)];
        int lower = std::min(a.y(), b.y()), upper = std::max(a.y(), b.y());
        // The half-open range counts a vertex shared by an upper and a lower edge once. It also
        // skips horizontal edges, whose zero height would be the divisor below.
        if (y < lower || y >= upper) continue;
        double atY = a.x() + double(y - a.y()) * double(b.x() - a.x()) / double(b.y() - a.y());
        if (x < atY) inside = !inside;
    }
    return inside;
}

float D3DXVec2Dist(TQZVector2 a, TQZVector2 b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}
QPoint D3DXVec2ToPoint(TQZVector2 v) {
    return QPoint(RoundInt(v.x), RoundInt(v.y));
}
TQZVector2 PointToD3DXVec2(QPoint p) {
    return {float(p.x()), float(p.y())};
}
TQZVector4 D3DXVec2ToVec4(TQZVector2 v) {
    return {v.x, v.y, 0, 1.0f};
}
TQZVector2 D3DXVec4ToVec2(const TQZVector4& v) {
    return {v.x, v.y};
}
void SwapDouble(double& a, double& b) {
    std::swap(a, b);
}

// Maps linearly without limiting the result, so values outside the source range extrapolate: 15
// from 0..10 onto 100..200 gives 250. The two source limits must differ.
double ReScale(double fromMin, double fromMax, double value, double toMin, double toMax) {
    return toMin + (toMax - toMin) * (value - fromMin) / (fromMax - fromMin);
}

// Suits convex outlines in either winding: the point is inside when it lies on the same side of
// every edge. For a concave shape use the crossing count of PointInPolyEx. The argument high is
// again the last index.
bool PointInPoly(const TQZVectorArray& points, int high, float x, float y) {
    if (high < 0 || size_t(high) >= points.size()) return false;
    int positive = 0;
    for (int i = 0; i <= high; ++i) {
        const TQZVector2& p = points[size_t(i)];
        const TQZVector2& next = points[size_t(i == high ? 0 : i + 1)];
        float cross = (p.x - next.x) * (y - p.y) - (p.y - next.y) * (x - p.x);
        // A zero product counts as not positive. A point exactly on an edge is thus inside when
        // the winding makes interior products negative, and outside when it makes them positive.
        positive += cross > 0;
    }
    return positive == high + 1 || positive == 0;
}

float AngleBetween(TQZVector2 a, TQZVector2 b, bool isSigned) {
    float la = std::hypot(a.x, a.y), lb = std::hypot(b.x, b.y);
    if (la == 0 || lb == 0) return 0;
    // Rounding can push the cosine of parallel vectors just past 1, where acos returns NaN, so it
    // is clamped.
    float angle = std::acos(std::clamp((a.x * b.x + a.y * b.y) / (la * lb), -1.0f, 1.0f));
    // The signed form covers the full turn instead of stopping at pi. From (1,0) to (0,1) the
    // cross product is positive and the result is three quarters of a turn; to (0,-1) it is one
    // quarter.
    if (isSigned && a.x * b.y - a.y * b.x > 0) angle = 2 * 3.1415927f - angle;
    return angle;
}

// Projects p onto the endless line through a and b; t is not held to 0..1. With a (0,0), b (10,0)
// and p (15,5), t is 1.5 and the result (15,0) lies past b. Equal a and b return a, which makes
// DistanceFromLine the plain distance to that point.
TQZVector2 ClosestPointOnLine(TQZVector2 a, TQZVector2 b, TQZVector2 p) {
    float dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
    if (length2 == 0) return a;
    float t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2;
    return {a.x + dx * t, a.y + dy * t};
}

float DistanceFromLine(TQZVector2 a, TQZVector2 b, TQZVector2 p) {
    return D3DXVec2Dist(p, ClosestPointOnLine(a, b, p));
}

// Tests a band reaching width to each side of the segment, so it is twice width across, with
// square ends at a and b. For (0,0) to (10,0) and width 2, y must lie between -2 and 2.
bool CheckPointInLine(TQZVector2 a, TQZVector2 b, float width, float x, float y) {
    float dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
    if (length == 0) return false;
    float nx = -dy / length * width, ny = dx / length * width;
    TQZVectorArray corners = {
        {a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
    return PointInPoly(corners, 3, x, y);
}

// Intersects the two endless lines, so x may lie outside both segments. It is written only on
// success.
bool VecInt(TQZVector2 a1, TQZVector2 a2, TQZVector2 b1, TQZVector2 b2, TQZVector2& x) {
    float d = (a2.x - a1.x) * (b2.y - b1.y) - (a2.y - a1.y) * (b2.x - b1.x);
    // d is the cross product of both directions and grows with their lengths, so the limit rejects
    // parallel lines and also very short pairs: two perpendicular segments of 0.3 give 0.09.
    if (std::fabs(d) < 0.1f) return false;
    float t = ((b1.x - a1.x) * (b2.y - b1.y) - (b1.y - a1.y) * (b2.x - b1.x)) / d;
    x = {a1.x + (a2.x - a1.x) * t, a1.y + (a2.y - a1.y) * t};
    return true;
}

TQZRect GetAvrageRect(const TQZFloatRect& a, const TQZFloatRect& b) {
    double cx = (a.CenterX + b.CenterX) / 2, cy = (a.CenterY + b.CenterY) / 2;
    // A quarter of the summed widths is half of their mean. Spans 0..10 and 20..40 have the mean
    // centre 17.5 and half width 7.5, giving 10..25.
    double halfW = (a.Width + b.Width) / 4, halfH = (a.Height + b.Height) / 4;
    return {RoundInt(cx - halfW), RoundInt(cy - halfH), RoundInt(cx + halfW), RoundInt(cy + halfH)};
}

// Tests the edges in the order top, right, bottom, left and reports the first one crossed, which
// need not be the one nearest p1. A segment from (5,15) to (5,-5) over a 0..10 square reports the
// top edge at (5,0), although it meets the bottom first. A segment wholly inside gives false, and
// the outputs are then left untouched.
bool LineIntRect(const TQZRect& rect, const TQZVector4& p1, const TQZVector4& p2, TQZVector4& hit,
                 TQZVector4& edgeA, TQZVector4& edgeB) {
    const float left = float(rect.Left), top = float(rect.Top), right = float(rect.Right),
                bottom = float(rect.Bottom);
    struct Edge {
        TQZVector2 a, b;
        bool horizontal; // along x at y = a.y, else along y at x = a.x
    };
    const Edge edges[4] = {{{left, top}, {right, top}, true},
                           {{right, top}, {right, bottom}, false},
                           {{right, bottom}, {left, bottom}, true},
                           {{left, bottom}, {left, top}, false}};
    for (const Edge& edge : edges) {
        // Across the edge: the segment must move along the edge's normal.
        const float across = edge.horizontal ? p2.y - p1.y : p2.x - p1.x;
        // Also keeps the division below away from a near-zero divisor; the negated form drops NaN
        // as well.
        if (!(std::fabs(across) > 0.0001f)) continue;
        const float t = (edge.horizontal ? edge.a.y - p1.y : edge.a.x - p1.x) / across;
        if (!(t >= 0 && t <= 1)) continue;
        // All four components are interpolated, so hit keeps the depth that belongs to its place
        // on the segment.
        const TQZVector4 crossing{p1.x + (p2.x - p1.x) * t, p1.y + (p2.y - p1.y) * t,
                                  p1.z + (p2.z - p1.z) * t, p1.w + (p2.w - p1.w) * t};
        const float along = edge.horizontal ? crossing.x : crossing.y;
        const float from = edge.horizontal ? edge.a.x : edge.a.y, to = edge.horizontal ? edge.b.x : edge.b.y;
        if (along < std::min(from, to) || along > std::max(from, to)) continue;
        hit = crossing;
        edgeA = D3DXVec2ToVec4(edge.a);
        edgeB = D3DXVec2ToVec4(edge.b);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// Canvas helpers

namespace {
// The brush, and behind text the same brush when it is solid (a VCL canvas's opaque text), none when clear.
void ApplyBrush(QPainter& canvas, const QBrush& brush) {
    canvas.setBrush(brush);
    canvas.setBackground(brush);
    canvas.setBackgroundMode(brush.style() == Qt::NoBrush ? Qt::TransparentMode : Qt::OpaqueMode);
}

void SetPenColor(QPainter& canvas, const QColor& color) {
    QPen pen = canvas.pen();
    pen.setColor(color);
    canvas.setPen(pen);
}
} // namespace

void SetCanvasColors(QPainter& canvas, uint32_t penColor, uint32_t brushColor) {
    SetPenColor(canvas, VCLColorToQColor(penColor));
    ApplyBrush(canvas, QBrush(VCLColorToQColor(brushColor), Qt::SolidPattern));
}

// A size of 0 or less keeps the current font size. Only the brush's style changes here, so opaque
// text gets the colour set earlier, for example by SetCanvasColors. With opaque false, shapes
// drawn later stay unfilled too.
void SetCanvasFont(QPainter& canvas, const std::string& name, int size, bool bold, uint32_t color,
                   bool opaque) {
    QFont font = canvas.font();
    font.setFamily(QString::fromUtf8(QZDrawingFontFamily(name))); // the program's own families
    if (size > 0) font.setPointSize(size);
    font.setBold(bold);
    canvas.setFont(font);
    SetPenColor(canvas, VCLColorToQColor(color));
    QBrush brush = canvas.brush();
    brush.setStyle(opaque ? Qt::SolidPattern : Qt::NoBrush);
    ApplyBrush(canvas, brush);
}

void DrawCenteredText(QPainter& canvas, const TQZRect& rect, const std::string& text, bool wordWrap) {
    const QString qtext = QString::fromStdString(text);
    const int width = std::max(0, rect.Width());
    const int flags = Qt::AlignHCenter | Qt::AlignTop | (wordWrap ? int(Qt::TextWordWrap) : 0);
    // The text's height laid out in the rectangle's width.
    const int textHeight = canvas.fontMetrics().boundingRect(QRect(0, 0, width, 0), flags, qtext).height();
    // Vertical centring is done by hand from the measured height of the wrapped text: 30 pixels of
    // text in a height of 100 start 35 below Top. The measurement must use the same width and
    // flags as the drawing, or the line breaks would differ.
    const int top = rect.Top + rect.Height() / 2 - textHeight / 2;
    canvas.drawText(QRect(rect.Left, top, width, std::max(0, rect.Bottom - top)), flags, qtext);
}

QList<QRgb> CreateBoolPalette() {
    // The entries differ by a single step of red, so index 1 looks almost black; the palette
    // separates two values rather than showing them.
    return {qRgb(0, 0, 0), qRgb(1, 0, 0)};
}

// ---------------------------------------------------------------------------------------------------------
// Texts, scale-downs, colours, bitmaps

void SepareString(const std::string& text, char separator, std::vector<std::string>& list) {
    list.clear();
    if (text.empty()) return;
    std::string piece(1, text[0]);
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == separator) {
            list.push_back(piece);
            piece.clear();
        } else {
            piece += text[i];
        }
    }
    list.push_back(piece);
}

// The number is a power of two: 3 stands for 1/8. Entries must stay in this order, because
// GetImageScaleDownByIndex looks them up by position and returns 0, the original size, for other
// indices.
const TQZImageScaleDown ImageScaleDowns[5] = {{"Original size (1 / 1)", 0},
                                              {"Half size (1 / 2)", 1},
                                              {"Quarter size (1 / 4)", 2},
                                              {"Eighth size (1 / 8)", 3},
                                              {"Steenth size (1 / 16)", 4}};

int GetImageScaleDownByIndex(int index) {
    return index >= 1 && index <= 4 ? ImageScaleDowns[index].ScaleDown : 0;
}

// Hue is measured in turns, and a negative hue means grey of brightness v. The hue circle has six
// sectors, with f the position inside one. For h 0.5, s 1, v 1 the sector is 3 and f is 0, so p is
// 0, q is 1 and the result is 0, 1, 1.
void HSV_TO_RGB(float& r, float& g, float& b, float h, float s, float v) {
    if (h < 0) {
        r = g = b = v;
        return;
    }
    float sector = std::fmod(h, 1.0f) * 6;
    int i = int(std::floor(sector));
    float f = sector - float(i);
    float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
    case 0:
        r = v, g = t, b = p;
        break;
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    default:
        r = v, g = p, b = q;
        break;
    }
}

// One channel of the HSL conversion: it rises from p to q over the first sixth of the turn, holds
// q until one half, falls back to p by two thirds and stays there. One turn at most is corrected,
// enough for the third added or subtracted by HSL_TO_RGB when its hue is within 0..1.
float Hue_2_RGB(float p, float q, float h) {
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
    if (6 * h < 1) return p + (q - p) * 6 * h;
    if (2 * h < 1) return q;
    if (3 * h < 2) return p + (q - p) * (2.0f / 3 - h) * 6;
    return p;
}

void HSL_TO_RGB(uint8_t& r, uint8_t& g, uint8_t& b, float h, float s, float l) {
    auto byte = [](float v) { return uint8_t(std::clamp(RoundInt(255.0 * v), 0, 255)); };
    if (s == 0) {
        r = g = b = byte(l);
        return;
    }
    // p and q are the lowest and highest channel levels, placed evenly around l. For h 0, s 1, l
    // 0.5 they are 0 and 1, which gives the bytes 255, 0, 0.
    float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
    float p = 2 * l - q;
    r = byte(Hue_2_RGB(p, q, h + 1.0f / 3));
    g = byte(Hue_2_RGB(p, q, h));
    b = byte(Hue_2_RGB(p, q, h - 1.0f / 3));
}

QImage CreateStrechedBitmap(const QImage& bitmap, int width, int height) {
    if (bitmap.isNull() || width <= 0 || height <= 0) return QImage();
    return bitmap.convertToFormat(QImage::Format_ARGB32)
        .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Source rows lie rowSize apart and destination rows destPitch apart. The smaller of the two is
// copied, so a longer destination row keeps its old bytes at the end. The offsets are computed in
// size_t so that large images do not overflow int.
void MoveImage(const uint8_t* source, int rows, int rowSize, uint8_t* dest, int destPitch) {
    if (!source || !dest || rows <= 0 || rowSize <= 0) return;
    int copy = std::min(rowSize, destPitch);
    for (int y = 0; y < rows; ++y)
        std::memcpy(dest + size_t(y) * size_t(destPitch), source + size_t(y) * size_t(rowSize), size_t(copy));
}

QImage CreateBitmapFromRGBQZImage(const IQZImagePtr& image) {
    if (!image || image->GetDxInPixels() <= 0 || image->GetDyInPixels() <= 0) return QImage();
    QImage bitmap(image->GetDxInPixels(), image->GetDyInPixels(), QImage::Format_RGB32);
    // Rows may be padded differently on each side, so the copy goes row by row with the shorter
    // length. Bytes are not converted: the source must already use the 32-bit pixel layout of
    // Format_RGB32.
    size_t bytes = std::min<size_t>(size_t(image->GetScanlineSize()), size_t(bitmap.bytesPerLine()));
    for (int y = 0; y < bitmap.height(); ++y)
        std::memcpy(bitmap.scanLine(y), image->GetPtrOfPixelRow(y), bytes);
    return bitmap;
}

void MoveQZImage(const IQZImagePtr& image, uint8_t* dest, int destPitch) {
    if (!image) return;
    MoveImage(image->GetPtr(), image->GetDyInPixels(), image->GetScanlineSize(), dest, destPitch);
}

QPoint ConvertScreenToVirtual(QPoint point, QSize size) {
    return QPoint(kcr::D_GetVirtualXByPixelX(point.x(), size.width()),
                  kcr::D_GetVirtualYByPixelY(point.y(), size.height()));
}

QPoint ConvertVirtualToScreen(QPoint point, QSize size) {
    return QPoint(kcr::D_GetPixelXByVirtualX(point.x(), size.width()),
                  kcr::D_GetPixelYByVirtualY(point.y(), size.height()));
}

// The corners are converted one by one, so the resulting size follows from two separately
// converted points, not from a scaled width and height.
TQZRect ConvertScreenRectToVirtual(const TQZRect& rect, QSize size) {
    QPoint a = ConvertScreenToVirtual({rect.Left, rect.Top}, size),
           b = ConvertScreenToVirtual({rect.Right, rect.Bottom}, size);
    return {a.x(), a.y(), b.x(), b.y()};
}

TQZRect ConvertVirtualRectToScreen(const TQZRect& rect, QSize size) {
    QPoint a = ConvertVirtualToScreen({rect.Left, rect.Top}, size),
           b = ConvertVirtualToScreen({rect.Right, rect.Bottom}, size);
    return {a.x(), a.y(), b.x(), b.y()};
}

namespace {
std::unique_ptr<TQZHelperBitmaps>& HelperInstance() {
    static std::unique_ptr<TQZHelperBitmaps> bitmaps;
    return bitmaps;
}
const uint32_t kCream = 0x00F0FBFF; // VCL colour of RGB 255, 251, 240
} // namespace

QImage CreateMapCalibHintBitmap() {
    QImage hint(QString::fromStdString(DataFolder() + "/Map/Textures/MapHint.bmp"));
    if (hint.isNull()) return QImage();
    hint = hint.convertToFormat(QImage::Format_ARGB32);
    struct Caption {
        const char* text;
        QPoint at;
    } captions[] = {{"Use arrow keys\n\rto fine move", {0, 125}},
                    {"Use right mouse button\n\rto rotate", {0, 320}},
                    {"Use left mouse button\n\rto lift up or down", {250, 125}},
                    {"Use middle mouse button\n\ror wheel to change\n\rfield of view", {250, 327}}};
    QPainter painter(&hint);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const Caption& c : captions) {
        // The caption is drawn large at 720 by 140 and shrunk to 250 by 49 with smoothing. Its
        // background is opaque white, since the VCL conversion drops the top byte, and so covers
        // the hint picture beneath.
        QImage text = CreateOutlinedTextBitmapEx(c.text, 0x00FFFFFF, 0xFF808080, 0xFF14326E, 0xFFFFFFFF, 1, 1,
                                                 QSize(720, 140), 40, saCenter, saCenter);
        painter.drawImage(QRect(c.at, QSize(250, 49)), text);
    }
    return hint;
}

QImage CreateMultiplePrevDragBitmap() {
    QImage bitmap(196, 148, QImage::Format_ARGB32);
    bitmap.fill(VCLColorToQColor(kCream));
    QPainter painter(&bitmap);
    for (int i = 0; i < 5; ++i) {
        // Each frame moves 15 right and 10 down. The fifth starts at (68,48) and ends with its
        // shadow at (192,142), just inside the 196 by 148 bitmap, so more frames or larger steps
        // need a larger bitmap.
        QRect frame(8 + 15 * i, 8 + 10 * i, 122, 92);
        painter.fillRect(frame.translated(2, 2), QColor(64, 64, 64));
        if (i < 4) {
            painter.fillRect(frame, QColor(192, 192, 192));
        } else {
            QImage text = CreateOutlinedTextBitmap("Drag\n\rcameras in\n\rgroup", 2, 3, QSize(640, 480), 100);
            // At 120 by 90, placed one pixel in, the text leaves room for the border of the 122 by
            // 92 frame.
            painter.drawImage(frame.topLeft() + QPoint(1, 1), CreateStrechedBitmap(text, 120, 90));
        }
        painter.setPen(Qt::gray);
        // A one-pixel pen makes drawRect cover one pixel more than the rectangle's size, hence the
        // adjustment.
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
    }
    return bitmap;
}

// The returned reference is valid until FreeHelperBitmaps. Whatever the first call produces is
// kept, so a call made before the GUI application exists stores captions without text.
const TQZHelperBitmaps& HelperBitmaps() {
    if (!HelperInstance()) {
        auto bitmaps = std::make_unique<TQZHelperBitmaps>();
        auto pair = [](const char* text, QImage& small, QImage& large) {
            // Each caption is rendered once at 640 by 480, and both sizes are scaled from that, so
            // their line layout matches.
            QImage full = CreateOutlinedTextBitmap(text, 2, 3, QSize(640, 480), 90);
            small = CreateStrechedBitmap(full, 100, 75);
            large = CreateStrechedBitmap(full, 196, 148);
        };
        pair("No data", bitmaps->NoData100, bitmaps->NoData196);
        pair("Waiting\n\rfor\n\rrefresh", bitmaps->WaitingForRefresh100, bitmaps->WaitingForRefresh196);
        pair("Drag\n\rmap to\n\rview", bitmaps->DragMapToView100, bitmaps->DragMapToView196);
        bitmaps->MapCalibHint = CreateMapCalibHintBitmap();
        bitmaps->MultiplePrevDrag = CreateMultiplePrevDragBitmap();
        bitmaps->MultiplePrevDrag100 = CreateStrechedBitmap(bitmaps->MultiplePrevDrag, 100, 75);
        // Stored only when complete, so an exception while building leaves no half-filled set
        // behind.
        HelperInstance() = std::move(bitmaps);
    }
    return *HelperInstance();
}

// Ends the life of the bitmaps, so references from HelperBitmaps must no longer be used. The next
// call there builds a new set, and calling this with none built does nothing.
void FreeHelperBitmaps() {
    HelperInstance().reset();
}
