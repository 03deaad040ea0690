#pragma once
// Geometry of the renderer: the float rectangle, screen-vertex lists and their construction helpers.
#include <QPoint>
#include <cstdint>
#include <vector>

#include "platform/gl/QZGLTypes.h"

using TQZScreenVertexList = std::vector<TQZScreenVertex>;

struct TQZVector2 {
    float x = 0, y = 0;
};
// A point of the renderer's 4D vectors (x, y, z, w); screen points are (x, y, 0, 1).
struct TQZVector4 {
    float x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const TQZVector4&, const TQZVector4&) = default;
};
using TQZVectorArray = std::vector<TQZVector2>;
using TQZColorArray = std::vector<uint32_t>;
using TRectArray = std::vector<TQZRect>;

// A rectangle of single-precision edges with stored width, height, centre and area. Every setter recomputes
// the derived fields, except ClipTo.
struct TQZFloatRect {
    float Area = 0, Width = 0, Height = 0, CenterX = 0, CenterY = 0;
    float Left = 0, Top = 0, Right = 0, Bottom = 0;

    static TQZFloatRect Create(float left, float top, float right, float bottom);
    static TQZFloatRect FromRect(const TQZRect& rect);
    void Clear() { *this = {}; }
    void SetLeft(float value) { Left = value, Update(); }
    void SetTop(float value) { Top = value, Update(); }
    void SetRight(float value) { Right = value, Update(); }
    void SetBottom(float value) { Bottom = value, Update(); }
    void Update();
    float GetWidth() const { return Width; }
    float GetHeight() const { return Height; }
    TQZVector2 GetCenter() const { return {CenterX, CenterY}; }
    TQZVector2 GetTopLeft() const { return {Left, Top}; }
    TQZVector2 GetTopRight() const { return {Right, Top}; }
    TQZVector2 GetBottomLeft() const { return {Left, Bottom}; }
    TQZVector2 GetBottomRight() const { return {Right, Bottom}; }
    TQZFloatRect Add(const QPoint& point) const;
    TQZFloatRect Subtract(const TQZVector2& vector) const;
    TQZFloatRect Scale(const TQZVector2& vector) const;
    TQZFloatRect ScaleUniform(float factor) const;
    // Floors Left and Top, rounds Right and Bottom up.
    TQZRect ToRect() const;
    void ClipTo(const TQZFloatRect& bounds);
    TQZFloatRect Deflate(float distance) const;
    TQZFloatRect Intersect(const TQZFloatRect& other) const;
    bool Contains(const TQZFloatRect& other) const;
    // Overlap or touch.
    bool IntersectsWith(const TQZFloatRect& other) const;
    // Overlap with positive area.
    bool Overlaps(const TQZFloatRect& other) const;
    bool ContainsPoint(const QPoint& point) const;
    bool ContainsVector(const TQZVector2& point) const;
};

TQZScreenVertex CreateVertex(const TQZVector2& position, const TQZVector2& texCoord, uint32_t color);
// Four vertices: top-left, top-right, bottom-right, bottom-left.
TQZScreenVertexList CreateScreenQuad(const TQZFloatRect& rect, const TQZVector2& texTopLeft,
                                     const TQZVector2& texTopRight, const TQZVector2& texBottomRight,
                                     const TQZVector2& texBottomLeft, float z, uint32_t colorTopLeft,
                                     uint32_t colorTopRight, uint32_t colorBottomRight,
                                     uint32_t colorBottomLeft);
// Segments + 1 vertices on the unit circle (the last repeats the first); none below one segment.
void CreateCircle(int segments, TQZScreenVertexList& list);
TQZRect CreateDXRectFromRect(const TQZRect& rect);
TQZViewport CreateViewPortFromRect(const TQZRect& rect);
TQZFloatRect CreateRectFromViewPort(const TQZViewport& viewport);
void GetVertexListBound(const TQZScreenVertexList& list, TQZFloatRect& rect);
