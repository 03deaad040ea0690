#pragma once
// The object renderer: a thin object over a rendering device that offers the device's drawing operations
// as virtual operations, each forwarding its arguments unchanged. The drawing paper draws every figure
// through a renderer it owns (its device set whenever the paper's is), and the codec driver's overlays draw
// through theirs, so a test can put a recording renderer in its place.
//
// A draw before a device is set does nothing; the first such draw of a renderer writes one line to the
// renderer log (the codec driver routes it to its debugger output; nowhere by default).
#include <QPoint>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "video/QZDirectXTypes.h"

class TQZDirectX;
class TQZGLGlyphBatch;

class TQZDirectXObjectRenderer {
  public:
    explicit TQZDirectXObjectRenderer(TQZDirectX* directX = nullptr) : DirectX(directX) {}
    virtual ~TQZDirectXObjectRenderer() = default;
    TQZDirectXObjectRenderer(const TQZDirectXObjectRenderer&) = delete;
    TQZDirectXObjectRenderer& operator=(const TQZDirectXObjectRenderer&) = delete;

    void SetDirectX(TQZDirectX* directX) { DirectX = directX; }
    TQZDirectX* GetDirectX() const { return DirectX; }

    virtual void DrawLine(QPoint from, QPoint to, uint32_t color);
    virtual void DrawThickLine(QPoint from, QPoint to, int width, uint32_t color);
    virtual void DrawThickLineOutlined(QPoint from, QPoint to, int width, uint32_t color,
                                       uint32_t outlineColor);
    virtual void DrawPolygon(const std::vector<QPoint>& points, int high, uint32_t color);
    virtual void DrawFilledPolygon(const TQZScreenVertexList& vertices, int count, uint32_t color);
    virtual void FillPolygon(const std::vector<QPoint>& points, int high, uint32_t color);
    virtual void FillTriangulatedPolygon(const std::vector<QPoint>& points, int high, uint32_t color,
                                         const std::vector<uint16_t>& indices);
    virtual void DrawRectangle(const TQZFloatRect& rect, uint32_t color, uint8_t thickness);
    virtual void DrawRectangleLines(const TQZFloatRect& rect, uint32_t color, bool alphaOff);
    virtual void DrawQuad(const TQZFloatRect& rect, uint32_t color);
    // Colours and texture coordinates per corner: top-left, top-right, bottom-right, bottom-left.
    virtual void DrawQuadColors(const TQZFloatRect& rect, const uint32_t (&colors)[4]);
    virtual void DrawQuadUV(const TQZFloatRect& rect, uint32_t color, const TQZVector2 (&texCoords)[4]);
    virtual void DrawQuadTexCoords(const TQZFloatRect& rect, uint32_t color, const TQZFloatRect& texRect);
    virtual void DrawCircle(QPoint centre, float radius, uint32_t color, bool outline, uint32_t outlineColor);
    virtual void DrawCircleSegments(QPoint centre, int segments, float radius, uint32_t color, bool outline,
                                    uint32_t outlineColor);
    virtual void DrawVerticalFadeLine(QPoint centre, int halfLength, int offset, uint32_t color,
                                      uint8_t endAlpha, uint8_t centreAlpha);
    virtual void DrawHorizontalFadeLine(QPoint centre, int halfLength, int offset, uint32_t color,
                                        uint8_t endAlpha, uint8_t centreAlpha);
    virtual void DrawDirectionArrow(TQZVector2 from, TQZVector2 to, float width, uint32_t outlineColor,
                                    uint32_t fillColor);
    // The texts a glyph batch collected, in one draw per atlas; the batch is emptied (also without a device).
    virtual void DrawGlyphBatch(TQZGLGlyphBatch& batch);

    // These two take the device as an argument (the paper's may differ from the renderer's).
    virtual void RenderPolygonPathColor(TQZDirectX* directX, const TQZScreenVertexList& points,
                                        const TQZColorArray& colors, float width, bool smooth,
                                        uint32_t borderColor);
    virtual void RenderPolygonPath(TQZDirectX* directX, const TQZScreenVertexList& points, uint32_t color,
                                   float width, bool smooth, uint32_t borderColor);

  protected:
    // The device, or nil after one debugger line for the first draw without one.
    TQZDirectX* Device();

    TQZDirectX* DirectX = nullptr;
    bool m_reportedNoDevice = false;
};

// Where renderers write their one line about a draw without a device (nullptr: nowhere). Process-wide.
void SetObjectRendererLog(std::function<void(const std::string&)> log);
