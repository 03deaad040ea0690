/*
 * Builds and measures the float rectangles, vertex lists and viewports used for drawing. New
 * rectangles come from Create, which stores four edges and calls Update to derive size, centre and
 * area; Add, Scale, Intersect and similar methods pass changed edges through it and leave their
 * own object alone. ClipTo instead edits in place and leaves the derived fields for a later
 * Update. The free functions turn rectangles into quads and viewports, and turn viewports or
 * vertex lists back into rectangles.
 */
#include "video/QZDirectXTypes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

TQZFloatRect TQZFloatRect::Create(float left, float top, float right, float bottom) {
    TQZFloatRect rect;
    rect.Left = left, rect.Top = top, rect.Right = right, rect.Bottom = bottom;
    rect.Update();
    return rect;
}

TQZFloatRect TQZFloatRect::FromRect(const TQZRect& rect) {
    return Create(float(rect.Left), float(rect.Top), float(rect.Right), float(rect.Bottom));
}

// Has to run after a direct write to an edge. Edges in reverse order are not swapped, so they give
// a negative Width or Height.
void TQZFloatRect::Update() {
    Width = Right - Left;
    Height = Bottom - Top;
    CenterX = (Left + Right) / 2;
    CenterY = (Top + Bottom) / 2;
    Area = Width * Height;
}

TQZFloatRect TQZFloatRect::Add(const QPoint& point) const {
    return Create(Left + float(point.x()), Top + float(point.y()), Right + float(point.x()),
                  Bottom + float(point.y()));
}

TQZFloatRect TQZFloatRect::Subtract(const TQZVector2& vector) const {
    return Create(Left - vector.x, Top - vector.y, Right - vector.x, Bottom - vector.y);
}

TQZFloatRect TQZFloatRect::Scale(const TQZVector2& vector) const {
    return Create(Left * vector.x, Top * vector.y, Right * vector.x, Bottom * vector.y);
}

TQZFloatRect TQZFloatRect::ScaleUniform(float factor) const {
    return Create(Left * factor, Top * factor, Right * factor, Bottom * factor);
}

TQZRect TQZFloatRect::ToRect() const {
    auto toInt = [](float value) {
        if (!std::isfinite(value)) return int32_t(0);
        // The clamp runs in double because float cannot hold 2147483647: it would round to
        // 2147483648, which no longer fits the integer cast.
        return int32_t(std::clamp<double>(value, -2147483648.0, 2147483647.0));
    };
    // Rounding outward keeps the whole float rectangle covered: edges -1.5 and 2.2 become -2 and
    // 3.
    return {toInt(std::floor(Left)), toInt(std::floor(Top)), toInt(std::ceil(Right)),
            toInt(std::ceil(Bottom))};
}

// An edge outside the bounds moves to the nearest bound, so a rectangle wholly outside collapses
// to zero size there. The inner max keeps the upper limit from falling below the lower one, which
// std::clamp does not allow.
void TQZFloatRect::ClipTo(const TQZFloatRect& bounds) {
    Left = std::clamp(Left, bounds.Left, std::max(bounds.Left, bounds.Right));
    Right = std::clamp(Right, bounds.Left, std::max(bounds.Left, bounds.Right));
    Top = std::clamp(Top, bounds.Top, std::max(bounds.Top, bounds.Bottom));
    Bottom = std::clamp(Bottom, bounds.Top, std::max(bounds.Top, bounds.Bottom));
}

TQZFloatRect TQZFloatRect::Deflate(float distance) const {
    return Create(Left + distance, Top + distance, Right - distance, Bottom - distance);
}

// Rectangles that do not meet give reversed edges: 0..10 and 20..30 yield Left 20, Right 10 and
// Width -10. Test with Overlaps first, since Area turns positive again when both extents are
// negative.
TQZFloatRect TQZFloatRect::Intersect(const TQZFloatRect& other) const {
    return Create(std::max(Left, other.Left), std::max(Top, other.Top), std::min(Right, other.Right),
                  std::min(Bottom, other.Bottom));
}

bool TQZFloatRect::Contains(const TQZFloatRect& other) const {
    return other.Left >= Left && other.Right <= Right && other.Top >= Top && other.Bottom <= Bottom;
}

bool TQZFloatRect::IntersectsWith(const TQZFloatRect& other) const {
    return other.Left <= Right && other.Right >= Left && other.Top <= Bottom && other.Bottom >= Top;
}

bool TQZFloatRect::Overlaps(const TQZFloatRect& other) const {
    return other.Left < Right && other.Right > Left && other.Top < Bottom && other.Bottom > Top;
}

bool TQZFloatRect::ContainsPoint(const QPoint& point) const {
    return ContainsVector({float(point.x()), float(point.y())});
}

bool TQZFloatRect::ContainsVector(const TQZVector2& point) const {
    return point.x >= Left && point.x <= Right && point.y >= Top && point.y <= Bottom;
}

TQZScreenVertex CreateVertex(const TQZVector2& position, const TQZVector2& texCoord, uint32_t color) {
    return {position.x, position.y, 0, 1.0f, color, texCoord.x, texCoord.y};
}

TQZScreenVertexList CreateScreenQuad(const TQZFloatRect& rect, const TQZVector2& texTopLeft,
                                     const TQZVector2& texTopRight, const TQZVector2& texBottomRight,
                                     const TQZVector2& texBottomLeft, float z, uint32_t colorTopLeft,
                                     uint32_t colorTopRight, uint32_t colorBottomRight,
                                     uint32_t colorBottomLeft) {
    return {{rect.Left, rect.Top, z, 1.0f, colorTopLeft, texTopLeft.x, texTopLeft.y},
            {rect.Right, rect.Top, z, 1.0f, colorTopRight, texTopRight.x, texTopRight.y},
            {rect.Right, rect.Bottom, z, 1.0f, colorBottomRight, texBottomRight.x, texBottomRight.y},
            {rect.Left, rect.Bottom, z, 1.0f, colorBottomLeft, texBottomLeft.x, texBottomLeft.y}};
}

void CreateCircle(int segments, TQZScreenVertexList& list) {
    list.clear();
    if (segments < 1) return;
    for (int k = 0; k <= segments; ++k) {
        // The modulo sends the last step back to angle 0, so the closing vertex equals the first
        // exactly; the sine of a rounded 2 pi would be slightly off zero.
        double angle = 2 * std::numbers::pi * (k % segments) / segments;
        list.push_back({float(std::cos(angle)), float(std::sin(angle)), 0, 1.0f, 0, 0, 0});
    }
}

TQZRect CreateDXRectFromRect(const TQZRect& rect) {
    return rect;
}

// Negative values are raised to 0 before the cast, as they would otherwise wrap to huge unsigned
// numbers. The depth range is 0 to 1.
TQZViewport CreateViewPortFromRect(const TQZRect& rect) {
    return {uint32_t(std::max(0, rect.Left)),
            uint32_t(std::max(0, rect.Top)),
            uint32_t(std::max(0, rect.Width())),
            uint32_t(std::max(0, rect.Height())),
            0,
            1.0f};
}

TQZFloatRect CreateRectFromViewPort(const TQZViewport& viewport) {
    return TQZFloatRect::Create(float(viewport.X), float(viewport.Y), float(viewport.X + viewport.Width),
                                float(viewport.Y + viewport.Height));
}

void GetVertexListBound(const TQZScreenVertexList& list, TQZFloatRect& rect) {
    // The extremes start reversed so that the first vertex replaces them. An empty list therefore
    // returns a reversed rectangle with Left above Right.
    float left = 2147483648.0f, top = 2147483648.0f, right = -2147483648.0f, bottom = -2147483648.0f;
    for (const TQZScreenVertex& v : list) {
        left = std::min(left, v.x), right = std::max(right, v.x);
        top = std::min(top, v.y), bottom = std::max(bottom, v.y);
    }
    rect = TQZFloatRect::Create(left, top, right, bottom);
}
