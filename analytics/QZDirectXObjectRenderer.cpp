/*
 * Gives drawing code one set of calls that pass through to the TQZDirectX in DirectX, reordering
 * arguments where the two differ. The drawing methods ask Device() for it; without one they draw
 * nothing and the first such call is reported to the log. The log is one callback shared by the
 * renderers and guarded by a mutex. The two path methods take their target as an argument instead
 * and bypass both the DirectX member and the report.
 */
#include "analytics/QZDirectXObjectRenderer.h"

#include <mutex>

#include "platform/gl/QZGLDevice.h"
#include "platform/gl/QZGLFont.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"

using namespace qzgl;

namespace {

// Held in functions, the mutex and the callback are built on first use, so they are ready even
// when another static object's constructor sets the log.
std::mutex& LogLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(const std::string&)>& Log() {
    static std::function<void(const std::string&)> log;
    return log;
}

} // namespace

void SetObjectRendererLog(std::function<void(const std::string&)> log) {
    std::lock_guard guard(LogLock());
    // An empty function turns the reporting off, as Device() tests the callback before calling it.
    Log() = std::move(log);
}

TQZDirectX* TQZDirectXObjectRenderer::Device() {
    if (!DirectX && !m_reportedNoDevice) {
        // The flag keeps a missing device from being reported again at every draw call of this
        // renderer. It is set before the callback runs, so a callback that draws through the same
        // renderer does not report again.
        m_reportedNoDevice = true;
        std::function<void(const std::string&)> log;
        {
            // The callback is copied under the lock and called outside it, so it may call
            // SetObjectRendererLog itself without a deadlock.
            std::lock_guard guard(LogLock());
            log = Log();
        }
        if (log) log("Object renderer: draw without a device");
    }
    return DirectX;
}

void TQZDirectXObjectRenderer::DrawLine(QPoint from, QPoint to, uint32_t color) {
    if (auto* dx = Device()) dx->DrawLine(from, to, color);
}

void TQZDirectXObjectRenderer::DrawThickLine(QPoint from, QPoint to, int width, uint32_t color) {
    // Colour and width change places here. Both are integers, so a mix-up would compile without an
    // error.
    if (auto* dx = Device()) dx->DrawThickLine(from, to, color, width);
}

void TQZDirectXObjectRenderer::DrawThickLineOutlined(QPoint from, QPoint to, int width, uint32_t color,
                                                     uint32_t outlineColor) {
    if (auto* dx = Device()) dx->DrawThickLineOutlined(from, to, color, outlineColor, width);
}

void TQZDirectXObjectRenderer::DrawPolygon(const std::vector<QPoint>& points, int high, uint32_t color) {
    if (auto* dx = Device()) dx->DrawPolygon(points, high, color);
}

void TQZDirectXObjectRenderer::DrawFilledPolygon(const TQZScreenVertexList& vertices, int count,
                                                 uint32_t color) {
    // FillVertexPolygon takes the highest index where this method takes a count: 4 vertices pass
    // 3.
    if (auto* dx = Device()) dx->FillVertexPolygon(vertices, count - 1, color);
}

void TQZDirectXObjectRenderer::FillPolygon(const std::vector<QPoint>& points, int high, uint32_t color) {
    if (auto* dx = Device()) dx->FillPolygon(points, high, color);
}

void TQZDirectXObjectRenderer::FillTriangulatedPolygon(const std::vector<QPoint>& points, int high,
                                                       uint32_t color, const std::vector<uint16_t>& indices) {
    if (auto* dx = Device())
        dx->FillTriangulatedPolygon(points, high, indices, int(indices.size()) - 1, color);
}

void TQZDirectXObjectRenderer::DrawRectangle(const TQZFloatRect& rect, uint32_t color, uint8_t thickness) {
    if (auto* dx = Device()) dx->DrawRectangle(rect, color, thickness);
}

void TQZDirectXObjectRenderer::DrawGlyphBatch(TQZGLGlyphBatch& batch) {
    // Without a device the batch is still emptied, else its glyphs would stay in it and could
    // appear with a later draw.
    if (auto* dx = Device())
        dx->DrawGlyphBatch(batch);
    else
        batch.Clear();
}

void TQZDirectXObjectRenderer::DrawRectangleLines(const TQZFloatRect& rect, uint32_t color, bool alphaOff) {
    if (auto* dx = Device()) dx->DrawRectangleLines(rect, color, alphaOff);
}

void TQZDirectXObjectRenderer::DrawQuad(const TQZFloatRect& rect, uint32_t color) {
    if (auto* dx = Device()) dx->DrawQuad(rect, color);
}

namespace {
void DrawQuadVertices(TQZDirectX* dx, const TQZScreenVertexList& quad) {
    TQZGLDevice* device = dx->GetDevice();
    if (!device) return;
    // The vertex format must be set before the draw, as it tells the device how to read the raw
    // vertices. The fan of 2 triangles uses corners 0,1,2 and 0,2,3, so quad must hold four
    // vertices in order around the rectangle.
    device->SetFVF(D3DFVF_SCREENVERTEX);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad.data(), sizeof(TQZScreenVertex));
}
} // namespace

void TQZDirectXObjectRenderer::DrawQuadColors(const TQZFloatRect& rect, const uint32_t (&colors)[4]) {
    // colors[0] goes with texture corner 0,0; the corners 1,0, then 1,1, then 0,1 follow.
    if (auto* dx = Device())
        DrawQuadVertices(dx, CreateScreenQuad(rect, {0, 0}, {1, 0}, {1, 1}, {0, 1}, dx->VertexZ, colors[0],
                                              colors[1], colors[2], colors[3]));
}

void TQZDirectXObjectRenderer::DrawQuadUV(const TQZFloatRect& rect, uint32_t color,
                                          const TQZVector2 (&uv)[4]) {
    if (auto* dx = Device())
        DrawQuadVertices(
            dx, CreateScreenQuad(rect, uv[0], uv[1], uv[2], uv[3], dx->VertexZ, color, color, color, color));
}

void TQZDirectXObjectRenderer::DrawQuadTexCoords(const TQZFloatRect& rect, uint32_t color,
                                                 const TQZFloatRect& texRect) {
    if (auto* dx = Device()) dx->DrawQuadTexCoords(rect, texRect, color);
}

void TQZDirectXObjectRenderer::DrawCircle(QPoint centre, float radius, uint32_t color, bool outline,
                                          uint32_t outlineColor) {
    if (auto* dx = Device()) dx->DrawCircle(centre, color, radius, dx->VertexZ, outline, outlineColor);
}

void TQZDirectXObjectRenderer::DrawCircleSegments(QPoint centre, int segments, float radius, uint32_t color,
                                                  bool outline, uint32_t outlineColor) {
    if (auto* dx = Device())
        dx->DrawCircleSegments(centre, segments, radius, color, dx->VertexZ, outline, outlineColor);
}

void TQZDirectXObjectRenderer::DrawVerticalFadeLine(QPoint centre, int halfLength, int offset, uint32_t color,
                                                    uint8_t endAlpha, uint8_t centreAlpha) {
    // The colour is split as 0xAARRGGBB and its own alpha is dropped in favour of the two alpha
    // arguments: 0x80FF4000 passes 255, 64, 0.
    if (auto* dx = Device())
        dx->DrawVerticalFadeLine(centre, halfLength, offset, uint8_t(color >> 16), uint8_t(color >> 8),
                                 uint8_t(color), endAlpha, centreAlpha);
}

void TQZDirectXObjectRenderer::DrawHorizontalFadeLine(QPoint centre, int halfLength, int offset,
                                                      uint32_t color, uint8_t endAlpha, uint8_t centreAlpha) {
    if (auto* dx = Device())
        dx->DrawHorizontalFadeLine(centre, halfLength, offset, uint8_t(color >> 16), uint8_t(color >> 8),
                                   uint8_t(color), endAlpha, centreAlpha);
}

void TQZDirectXObjectRenderer::DrawDirectionArrow(TQZVector2 from, TQZVector2 to, float width,
                                                  uint32_t outlineColor, uint32_t fillColor) {
    // This method takes the outline colour first, the device's call the fill colour; both have the
    // same type, so the compiler would not notice a swap.
    if (auto* dx = Device()) dx->DrawDirectionArrow(from, to, fillColor, outlineColor, width);
}

void TQZDirectXObjectRenderer::RenderPolygonPathColor(TQZDirectX* directX, const TQZScreenVertexList& points,
                                                      const TQZColorArray& colors, float width, bool smooth,
                                                      uint32_t borderColor) {
    // The leading :: picks the free function; without it the name would find this method itself. A
    // nil directX draws nothing and is not reported.
    if (directX)
        ::RenderPolygonPathColor(directX, width, smooth, points, int(points.size()), colors, nullptr,
                                 borderColor);
}

void TQZDirectXObjectRenderer::RenderPolygonPath(TQZDirectX* directX, const TQZScreenVertexList& points,
                                                 uint32_t color, float width, bool smooth,
                                                 uint32_t borderColor) {
    if (directX)
        ::RenderPolygonPath(directX, width, smooth, points, int(points.size()), color, nullptr, borderColor);
}
