// The drawing operations of a device: lines, shapes, polygons, circles, quads, stencil helpers, text with a
// framed background, the image transfers between bitmaps, surfaces and textures, and the status textures.
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "foundation/QZDebugLog.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

namespace {
// Turns screen-space shapes, text and images into calls on the device. Shape methods build
// vertices in pixel coordinates with a fixed fourth coordinate of 1, so no projection is applied,
// and mostly end in DrawUP, DrawFan or DrawClosedStrip. Render state is shared between the calls:
// fills switch culling off and leave it counter-clockwise, and the stencil helpers leave their
// settings on for the draws that follow. Text looks up the font behind FontId and uses it between
// Lock and Unlock. Image transfers store their results in QZDirectXResources and hand back integer
// ids, with -1 for no result, and the status textures are built on those transfers.
TQZScreenVertex Vertex(float x, float y, float z, uint32_t color, float u = 0, float v = 0) {
    return {x, y, z, 1.0f, color, u, v};
}
} // namespace

// Does nothing on success. On failure the exception carries only the given text, so the caller has
// to put into it whatever identifies the operation.
void CheckBitmapFail(HRESULT result, const std::string& text) {
    if (Failed(result)) throw EQZDirectXException(text);
}

// The count is in primitives, not vertices: a line list needs twice as many vertices, a strip one
// more and a fan two more. The vertex format is set on each call, so callers need not care what
// was drawn before.
HRESULT TQZDirectX::DrawUP(uint32_t type, uint32_t count, const TQZScreenVertex* vertices) {
    if (!Device || count == 0) return D3DERR_INVALIDCALL;
    Device->SetFVF(D3DFVF_SCREENVERTEX);
    return Device->DrawPrimitiveUP(type, count, vertices, sizeof(TQZScreenVertex));
}

// A fan drawn with culling off; the cull mode is counter-clockwise afterwards.
void TQZDirectX::DrawFan(const TQZScreenVertex* vertices, uint32_t count) {
    // Fewer than three vertices form no triangle, and the unsigned count - 2 below would wrap
    // around to a huge number.
    if (!Device || count < 3) return;
    Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawUP(D3DPT_TRIANGLEFAN, count - 2, vertices);
    Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

// The closed outline of the vertices as a line strip back to the first one, without texture.
void TQZDirectX::DrawClosedStrip(const TQZScreenVertex* vertices, uint32_t count, uint32_t color, float z) {
    if (!Device || count < 2) return;
    TQZScreenVertexList strip;
    // Runs one step past the end, and the modulo brings the last step back to vertex 0: with 4
    // vertices the strip is 0, 1, 2, 3, 0, which makes 4 segments. That is why DrawUP gets count
    // and not count - 1.
    for (uint32_t i = 0; i <= count; ++i) {
        // Works on a copy, so the caller's vertices keep their own colour and depth and can be
        // filled and outlined from the same list.
        TQZScreenVertex v = vertices[i % count];
        v.z = z;
        v.color = color;
        strip.push_back(v);
    }
    // The texture is remembered and put back, so an outline can be drawn between textured draws
    // without the caller binding it again.
    TQZGLTexturePtr texture = Device->GetTexture(0);
    Device->SetTexture(0, nullptr);
    DrawUP(D3DPT_LINESTRIP, count, strip.data());
    Device->SetTexture(0, texture);
}

void TQZDirectX::DrawLine(QPoint from, QPoint to, uint32_t color) {
    if (!Device) return;
    TQZScreenVertex line[2] = {Vertex(float(from.x()), float(from.y()), VertexZ, color),
                               Vertex(float(to.x()), float(to.y()), VertexZ, color)};
    // Unlike DrawClosedStrip this leaves stage 0 without a texture, so a caller that goes on with
    // textured quads must bind its texture again.
    Device->SetTexture(0, nullptr);
    DrawUP(D3DPT_LINELIST, 1, line);
}

// The vector is an offset from the point, not an end position. Its parts are rounded to the
// nearest pixel with halves going away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
void TQZDirectX::DrawLineByVector(QPoint point, TQZVector2 vector, uint32_t color) {
    DrawLine(point, QPoint(point.x() + int(std::lround(vector.x)), point.y() + int(std::lround(vector.y))),
             color);
}

namespace {
// The quad Width pixels on both sides of the segment; false for a zero-length segment.
bool ThickLineQuad(QPoint from, QPoint to, int width, float z, uint32_t color, TQZScreenVertex quad[4]) {
    float dx = float(to.x() - from.x()), dy = float(to.y() - from.y());
    float length = std::sqrt(dx * dx + dy * dy);
    // A segment without length has no direction, and the division below would produce invalid
    // coordinates.
    if (length == 0) return false;
    // The normal of the segment, scaled to width. From (0,0) to (10,0) with width 2 it is (0,2),
    // giving the corners (0,2), (10,2), (10,-2) and (0,-2), so the band is 4 pixels across. The
    // corners run around the quad, as both a fan and a closed outline need.
    float nx = -dy / length * float(width), ny = dx / length * float(width);
    quad[0] = Vertex(float(from.x()) + nx, float(from.y()) + ny, z, color, 0, 0);
    quad[1] = Vertex(float(to.x()) + nx, float(to.y()) + ny, z, color, 1, 0);
    quad[2] = Vertex(float(to.x()) - nx, float(to.y()) - ny, z, color, 1, 1);
    quad[3] = Vertex(float(from.x()) - nx, float(from.y()) - ny, z, color, 0, 1);
    return true;
}
} // namespace

void TQZDirectX::DrawThickLine(QPoint from, QPoint to, uint32_t color, int width) {
    // Width 0 would give a quad without area, so it falls back to a plain one pixel line.
    if (width == 0) {
        DrawLine(from, to, color);
        return;
    }
    TQZScreenVertex quad[4];
    if (ThickLineQuad(from, to, width, VertexZ, color, quad)) DrawFan(quad, 4);
}

void TQZDirectX::DrawThickLineOutlined(QPoint from, QPoint to, uint32_t fillColor, uint32_t outlineColor,
                                       int width) {
    TQZScreenVertex quad[4];
    if (!ThickLineQuad(from, to, width, VertexZ, fillColor, quad)) return;
    // The 3 is the highest vertex index, not the count. The fill takes the colour already stored
    // in the quad's vertices, while only the outline colour is passed on.
    DrawFilledPolygon(TQZScreenVertexList(quad, quad + 4), 3, outlineColor, true);
}

// Draws a filled seven-point arrow and its outline. CreateDirection supplies the points and can
// refuse, in which case nothing is drawn.
void TQZDirectX::DrawDirectionArrow(TQZVector2 from, TQZVector2 to, uint32_t fillColor, uint32_t outlineColor,
                                    float size) {
    if (!Device) return;
    TQZVectorArray vectors(8);
    if (!CreateDirection(from, to, vectors, size)) return;
    // The eighth slot repeats the first point so that the line strip of 7 segments closes. The
    // fill uses only the first seven.
    vectors[7] = vectors[0];
    TQZScreenVertex fill[7], outline[8];
    for (int i = 0; i < 8; ++i) {
        if (i < 7) fill[i] = Vertex(vectors[i].x, vectors[i].y, VertexZ, fillColor);
        outline[i] = Vertex(vectors[i].x, vectors[i].y, VertexZ, outlineColor);
    }
    // Five triangles over points 0 to 6. The shape is concave at points 1 and 5, where the shaft
    // meets the head, so a simple fan could spill outside it. The first two triangles form the
    // shaft 0, 1, 5, 6 and the other three the head 1 to 5. The table depends on the point order
    // of CreateDirection.
    static const uint16_t indices[15] = {0, 6, 5, 0, 5, 1, 2, 1, 3, 3, 1, 5, 3, 5, 4};
    Device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 7, 5, indices, fill, sizeof(TQZScreenVertex));
    Device->DrawPrimitiveUP(D3DPT_LINESTRIP, 7, outline, sizeof(TQZScreenVertex));
}

// Draws nested one pixel frames that grow inwards from the edge of the rectangle, so the thickness
// never enlarges the covered area. Thickness 0 draws nothing.
void TQZDirectX::DrawRectangle(const TQZFloatRect& rect, uint32_t color, uint8_t thickness) {
    if (!Device) return;
    TQZRect r = rect.ToRect();
    // Right and bottom are taken as exclusive, so the frame lies on the last pixel inside: a
    // rectangle from 10 to 20 gets its lines at 10 and 19, and the second ring of a thickness of 2
    // at 11 and 18. The checks keep an empty rectangle from turning inside out.
    if (r.Right > r.Left) --r.Right;
    if (r.Bottom > r.Top) --r.Bottom;
    TQZScreenVertexList lines;
    for (int i = 0; i < thickness; ++i) {
        float l = float(r.Left + i), t = float(r.Top + i), rr = float(r.Right - i), b = float(r.Bottom - i);
        for (auto [x1, y1, x2, y2] :
             {std::array<float, 4>{l, t, rr, t}, {rr, t, rr, b}, {rr, b, l, b}, {l, b, l, t}}) {
            lines.push_back(Vertex(x1, y1, VertexZ, color));
            lines.push_back(Vertex(x2, y2, VertexZ, color));
        }
    }
    if (lines.empty()) return;
    Device->SetTexture(0, nullptr);
    DrawUP(D3DPT_LINELIST, uint32_t(lines.size() / 2), lines.data());
}

// Draws the four edges on the exact coordinates of the rectangle, so right and bottom are
// included, unlike in DrawRectangle. With noAlpha set, alpha test and blending stay off after the
// call, and the texture stays unbound in either case.
void TQZDirectX::DrawRectangleLines(const TQZFloatRect& rect, uint32_t color, bool noAlpha) {
    if (!Device) return;
    if (noAlpha) {
        Device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
        Device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    }
    Device->SetTexture(0, nullptr);
    TQZRect r = rect.ToRect();
    DrawLine({r.Left, r.Top}, {r.Left, r.Bottom}, color);
    DrawLine({r.Left, r.Top}, {r.Right, r.Top}, color);
    DrawLine({r.Right, r.Top}, {r.Right, r.Bottom}, color);
    DrawLine({r.Left, r.Bottom}, {r.Right, r.Bottom}, color);
}

namespace {
TQZScreenVertexList PointVertices(const std::vector<QPoint>& points, int high, float z, uint32_t color) {
    TQZScreenVertexList list;
    // The argument high is the last index to use, as with the other polygon methods. It is limited
    // to the points that exist: high 5 with 4 points gives 4 vertices, and high -1 gives an empty
    // list that callers reject by its size.
    int count = std::min<int>(high + 1, int(points.size()));
    for (int i = 0; i < count; ++i)
        list.push_back(Vertex(float(points[i].x()), float(points[i].y()), z, color));
    return list;
}
} // namespace

void TQZDirectX::DrawPolygon(const std::vector<QPoint>& points, int high, uint32_t color) {
    TQZScreenVertexList list = PointVertices(points, high, VertexZ, color);
    if (list.size() < 3) return;
    DrawClosedStrip(list.data(), uint32_t(list.size()), color, VertexZ);
}

// The fill is a fan around the first point, which covers convex shapes correctly. For concave
// outlines FillTriangulatedPolygon takes an explicit triangle list.
void TQZDirectX::FillPolygon(const std::vector<QPoint>& points, int high, uint32_t color) {
    TQZScreenVertexList list = PointVertices(points, high, VertexZ, color);
    if (list.size() < 3) return;
    DrawFan(list.data(), uint32_t(list.size()));
}

void TQZDirectX::FillVertexPolygon(const TQZScreenVertexList& vertices, int high, uint32_t color) {
    int count = std::min<int>(high + 1, int(vertices.size()));
    if (count < 3) return;
    // Copies the vertices in use so that one colour can be applied without changing the caller's
    // list. Positions, depth and texture coordinates are kept.
    TQZScreenVertexList list(vertices.begin(), vertices.begin() + count);
    for (auto& v : list)
        v.color = color;
    DrawFan(list.data(), uint32_t(count));
}

// Fills with the colours and depth stored in the vertices, then draws the outline over the fill in
// one colour at VertexZ. Two vertices give no fill but still an outline, and the cull mode is
// counter-clockwise afterwards even when the fill was skipped.
void TQZDirectX::DrawFilledPolygon(const TQZScreenVertexList& vertices, int high, uint32_t outlineColor,
                                   bool outline) {
    int count = std::min<int>(high + 1, int(vertices.size()));
    if (count >= 3) DrawFan(vertices.data(), uint32_t(count));
    if (outline && count >= 2) DrawClosedStrip(vertices.data(), uint32_t(count), outlineColor, VertexZ);
    if (Device) Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

// Draws a polygon that has already been split into triangles, with three indices each. An
// incomplete last triangle rejects the whole call. Culling is not switched off here, so the
// winding of the triangles matters.
void TQZDirectX::FillTriangulatedPolygon(const std::vector<QPoint>& points, int pointsHigh,
                                         const std::vector<uint16_t>& indices, int indicesHigh,
                                         uint32_t color) {
    if (!Device) return;
    int pointCount = std::min<int>(pointsHigh + 1, int(points.size()));
    int indexCount = std::min<int>(indicesHigh + 1, int(indices.size()));
    if (pointCount < 3 || indexCount <= 0 || indexCount % 3 != 0) return;
    // An index beyond the points would read past them: nothing is drawn.
    for (int i = 0; i < indexCount; ++i)
        if (indices[i] >= pointCount) return;
    // PointVertices expects a last index, hence the count less one.
    TQZScreenVertexList list = PointVertices(points, pointCount - 1, VertexZ, color);
    Device->SetFVF(D3DFVF_SCREENVERTEX);
    Device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, uint32_t(pointCount), uint32_t(indexCount / 3),
                                   indices.data(), list.data(), sizeof(TQZScreenVertex));
}

// Maps the whole bound texture onto the rectangle, with texture coordinates from 0 to 1. Without a
// texture the quad is plain colour.
void TQZDirectX::DrawQuad(const TQZFloatRect& rect, uint32_t color) {
    DrawQuadTexCoords(rect, TQZFloatRect::Create(0, 0, 1, 1), color);
}

// The caller chooses the texture and blending beforehand, as neither is touched here. The corners
// go around from top left clockwise, which lets two fan triangles cover the rectangle.
void TQZDirectX::DrawQuadTexCoords(const TQZFloatRect& rect, const TQZFloatRect& texRect, uint32_t color) {
    TQZScreenVertexList quad =
        CreateScreenQuad(rect, texRect.GetTopLeft(), texRect.GetTopRight(), texRect.GetBottomRight(),
                         texRect.GetBottomLeft(), VertexZ, color, color, color, color);
    DrawUP(D3DPT_TRIANGLEFAN, 2, quad.data());
}

void TQZDirectX::DrawCircle(QPoint centre, uint32_t fillColor, float radius, float z, bool outline,
                            uint32_t outlineColor) {
    if (!Device || CircleVertices.size() < 13) return;
    // The cached circle moves to this centre and radius. Its directions come from the vertex index, not from
    // where the vertices were last: a circle of radius 0 would otherwise leave no direction for the next one.
    const size_t segments = CircleVertices.size() - 1;
    for (size_t k = 0; k < CircleVertices.size(); ++k) {
        // The last vertex has to coincide with the first, so the index wraps before the angle is
        // taken. With 13 vertices there are 12 segments: k = 3 gives a quarter turn, the point
        // (centre.x, centre.y + radius), and k = 12 gives angle 0 again.
        const double angle = 2 * std::numbers::pi * double(k % segments) / double(segments);
        TQZScreenVertex& v = CircleVertices[k];
        v.x = float(centre.x()) + float(std::cos(angle)) * radius;
        v.y = float(centre.y()) + float(std::sin(angle)) * radius;
        v.z = z;
        v.color = fillColor;
    }
    CircleCentre = centre;
    // Thirteen vertices, the last repeating the first: a fan of the first ten triangles.
    Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Ten triangles use vertices 0 to 11, which is the full twelve-sided shape, because a fan
    // around an edge point needs two triangles fewer than there are corners.
    DrawUP(D3DPT_TRIANGLEFAN, 10, CircleVertices.data());
    Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    // Passes 12 and leaves out the repeated vertex, since DrawClosedStrip adds the closing point
    // itself. The cached vertices keep the fill colour because the strip is a copy.
    if (outline) DrawClosedStrip(CircleVertices.data(), 12, outlineColor, z);
}

// Like DrawCircle but with a free number of corners and a local vertex list, so the cached circle
// is not disturbed. Fewer than three corners draw nothing.
void TQZDirectX::DrawCircleSegments(QPoint centre, int segments, float radius, uint32_t fillColor, float z,
                                    bool outline, uint32_t outlineColor) {
    if (!Device || segments < 3) return;
    TQZScreenVertexList circle;
    CreateCircle(segments, circle);
    for (auto& v : circle) {
        // The points from CreateCircle are taken as offsets around the origin, scaled by the
        // radius and then moved to the centre.
        v.x = float(centre.x()) + v.x * radius;
        v.y = float(centre.y()) + v.y * radius;
        v.z = z;
        v.color = fillColor;
    }
    Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The fan starts from the first corner and not from the middle, so 8 corners need 6 triangles.
    DrawUP(D3DPT_TRIANGLEFAN, uint32_t(segments - 2), circle.data());
    Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    if (outline) DrawClosedStrip(circle.data(), uint32_t(segments), outlineColor, z);
}

// Draws two segments that meet in the centre. Only the alpha differs between the vertices, so the
// interpolation fades the line from centreAlpha to endAlpha on both sides. The offset moves the
// line down from the centre.
void TQZDirectX::DrawHorizontalFadeLine(QPoint centre, int halfLength, int offset, uint8_t red, uint8_t green,
                                        uint8_t blue, uint8_t endAlpha, uint8_t centreAlpha) {
    if (!Device) return;
    // Packs the colour as 0xAARRGGBB with alpha added per vertex: red 255, green 128 and blue 0
    // with alpha 255 give 0xFFFF8000. The casts come before the shifts because a uint8_t would be
    // promoted to a signed int, which a shift by 24 can overflow.
    uint32_t rgb = uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
    float y = float(centre.y() + offset);
    TQZScreenVertex strip[3] = {
        Vertex(float(centre.x() - halfLength), y, VertexZ, uint32_t(endAlpha) << 24 | rgb),
        Vertex(float(centre.x()), y, VertexZ, uint32_t(centreAlpha) << 24 | rgb),
        Vertex(float(centre.x() + halfLength), y, VertexZ, uint32_t(endAlpha) << 24 | rgb)};
    Device->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, strip, sizeof(TQZScreenVertex));
}

// The upright counterpart of DrawHorizontalFadeLine: the line runs halfLength up and down from the
// centre, and the offset moves it to the right.
void TQZDirectX::DrawVerticalFadeLine(QPoint centre, int halfLength, int offset, uint8_t red, uint8_t green,
                                      uint8_t blue, uint8_t endAlpha, uint8_t centreAlpha) {
    if (!Device) return;
    uint32_t rgb = uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
    float x = float(centre.x() + offset);
    TQZScreenVertex strip[3] = {
        Vertex(x, float(centre.y() - halfLength), VertexZ, uint32_t(endAlpha) << 24 | rgb),
        Vertex(x, float(centre.y()), VertexZ, uint32_t(centreAlpha) << 24 | rgb),
        Vertex(x, float(centre.y() + halfLength), VertexZ, uint32_t(endAlpha) << 24 | rgb)};
    Device->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, strip, sizeof(TQZScreenVertex));
}

// First step of a masked draw. The shapes drawn next pass the stencil comparison everywhere and
// apply passOp to the stencil buffer. SetStencilTest then limits drawing by that mask, and
// DisableStencil ends the sequence.
void TQZDirectX::BeginStencilWrite(uint32_t passOp, bool noColorAndDepth) {
    if (!Device) return;
    Device->SetRenderState(D3DRS_STENCILENABLE, 1);
    Device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    Device->SetRenderState(D3DRS_STENCILPASS, passOp);
    // With this set the shapes leave only their mark in the stencil buffer. Colour and depth
    // writes remain off until SetStencilTest or DisableStencil turns them on again.
    if (noColorAndDepth) {
        Device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
        Device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    }
}

// Second step of a masked draw. It does not enable the stencil itself but relies on
// BeginStencilWrite having done so, and it turns the depth and colour writes back on so that the
// following draws become visible where the comparison succeeds.
void TQZDirectX::SetStencilTest(uint32_t compareFunc, uint32_t passOp, uint32_t failOp, uint32_t ref) {
    if (!Device) return;
    Device->SetRenderState(D3DRS_STENCILREF, ref);
    Device->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    Device->SetRenderState(D3DRS_STENCILFUNC, compareFunc);
    Device->SetRenderState(D3DRS_STENCILFAIL, failOp);
    Device->SetRenderState(D3DRS_STENCILPASS, passOp);
    Device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
}

// Also restores depth and colour writes, so it can directly follow BeginStencilWrite without
// SetStencilTest in between. The comparison and the operations keep their last values, which have
// no effect while the stencil is off.
void TQZDirectX::DisableStencil() {
    if (!Device) return;
    Device->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    Device->SetRenderState(D3DRS_STENCILENABLE, 0);
    Device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
}

// ---------------------------------------------------------------------------------------------------------
// Text

TQZGLFont* TQZDirectX::CurrentFont() {
    TQZDirectXFont* font = QZDirectXResources ? QZDirectXResources->GetFont(FontId) : nullptr;
    return font && font->Font ? font->Font.get() : nullptr;
}

// Measures without drawing, because DT_CALCRECT makes DrawText adjust the rectangle instead.
// Without a font the result is simply the input rectangle.
void TQZDirectX::CalcTextRect(const std::string& text, const TQZRect& rect, uint32_t format,
                              TQZRect& textRect) {
    textRect = rect;
    Lock();
    if (TQZGLFont* font = CurrentFont()) font->DrawText(text, textRect, format | DT_CALCRECT, 0);
    Unlock();
}

// Measures each UTF-16 unit separately from the origin, so the rectangles give sizes and not
// positions along the line. The total adds up the widths and takes the greatest height: 7 by 12
// and 9 by 14 give 16 by 14.
void TQZDirectX::GetCharRects(const std::u16string& text, TRectArray& rects, TQZRect& total) {
    rects.clear();
    total = {};
    Lock();
    TQZGLFont* font = CurrentFont();
    for (char16_t c : text) {
        TQZRect r{0, 0, 0, 0};
        if (font) font->DrawTextW(std::u16string(1, c), r, DT_CALCRECT, 0);
        // Units that measure no width still get EmptyGlyphWidth, so each unit takes up some room
        // in the total. Without a font this applies to the whole text, with height 0.
        if (r.Width() == 0) r.Right = r.Left + EmptyGlyphWidth;
        rects.push_back(r);
        total.Right += r.Width();
        total.Bottom = std::max(total.Bottom, r.Height());
    }
    Unlock();
}

// Shared by DrawText and DrawTextW. Background and string can be switched separately, which
// DrawTextInFloatRect uses to draw them in two passes. Font lookup, measuring and drawing all
// happen under one Lock.
void TQZDirectX::DrawTextImpl(const QString& text, const TQZRect& rect, uint32_t format, bool withBackground,
                              uint32_t textColor, uint32_t backColor, uint32_t frameColor, bool drawString) {
    if (!Device) return;
    Lock();
    TQZGLFont* font = CurrentFont();
    if (!font) {
        Unlock();
        return;
    }
    if (withBackground) {
        TQZRect measured = rect;
        font->DrawQString(text, measured, format | DT_CALCRECT, 0);
        // The box hugs the text but is limited by the given rectangle before 3 pixels are added.
        // With a right edge of 200, text measured up to 90 gives 93, and text measured up to 250
        // gives 203. The height follows the text without a limit.
        TQZRect box{rect.Left, rect.Top, std::min(measured.Right, rect.Right) + 3, measured.Bottom};
        TQZFloatRect floatBox = TQZFloatRect::FromRect(box);
        Device->SetTexture(0, nullptr);
        // Blending is needed for the alpha in backColor to show what lies behind. It is switched
        // off again before the frame, which is drawn opaque.
        SetAlphaBlending(true);
        // Quads cover whole pixels: their corners sit on pixel edges, half a pixel off the centres.
        DrawQuad(TQZFloatRect::Create(floatBox.Left - 0.5f, floatBox.Top - 0.5f, floatBox.Right - 0.5f,
                                      floatBox.Bottom - 0.5f),
                 backColor);
        SetAlphaBlending(false);
        DrawRectangleLines(floatBox, frameColor, true);
    }
    if (drawString) {
        TQZRect target = rect;
        // Keeps the text 2 pixels off the left frame line, out of the 3 pixels added to the width
        // of the box.
        target.Left += 2;
        // A result of 0 is the text height and signals failure, but an empty string has no height
        // to report, so it is not counted as an error.
        if (font->DrawQString(text, target, format, textColor) == 0 && !text.isEmpty()) {
            Unlock();
            ShowDirectXErrorMessage(E_FAIL, "Font.DrawTextA()");
        }
    }
    Unlock();
}

void TQZDirectX::DrawText(const std::string& text, const TQZRect& rect, uint32_t format, bool withBackground,
                          uint32_t textColor, uint32_t backColor, uint32_t frameColor, bool drawString,
                          void*) {
    // The bytes are read as UTF-8, so text in another encoding has to be converted by the caller.
    DrawTextImpl(QString::fromStdString(text), rect, format, withBackground, textColor, backColor, frameColor,
                 drawString);
}

void TQZDirectX::DrawTextW(const std::u16string& text, const TQZRect& rect, uint32_t format,
                           bool withBackground, uint32_t textColor, uint32_t backColor, uint32_t frameColor,
                           bool drawString, void*) {
    DrawTextImpl(QString::fromUtf16(text.data(), qsizetype(text.size())), rect, format, withBackground,
                 textColor, backColor, frameColor, drawString);
}

void TQZDirectX::DrawLabel(const std::string& text, const TQZRect& rect, uint32_t format,
                           bool withBackground) {
    // White text on a dark background with alpha 0xA0, or 160 of 255, so the picture shows
    // through, inside an opaque grey frame.
    DrawText(text, rect, format, withBackground, 0xFFFFFFFF, 0xA0202020, 0xFF606060, true, nullptr);
}

// Here the rectangle is both input and output: it comes in as the allowed area and leaves as the
// box computed around the text, so the caller can place things next to it.
void TQZDirectX::DrawTextInFloatRect(const std::string& text, TQZFloatRect& rect, uint32_t format,
                                     uint32_t textColor, uint32_t backColor, uint32_t frameColor) {
    if (!Device) return;
    TQZRect bounds = rect.ToRect();
    TQZRect measured;
    CalcTextRect(text, bounds, format, measured);
    TQZRect box{bounds.Left, bounds.Top, std::min(measured.Right, int32_t(std::lround(rect.Right))) + 3,
                measured.Bottom};
    rect = TQZFloatRect::FromRect(box);
    // First pass, background and frame only. The string follows in a second pass without
    // background, so that its rectangle can be shifted independently of the box.
    DrawText(text, box, format, true, textColor, backColor, frameColor, false);
    TQZRect target = box;
    // This adds to the 2 pixels that DrawTextImpl applies itself: with a box starting at 10 the
    // text rectangle starts at 14.
    target.Left += 2;
    DrawText(text, target, format, false, textColor, backColor, frameColor, true);
}

void TQZDirectX::DrawGlyphBatch(TQZGLGlyphBatch& batch) {
    // A batch is tied to the device it was made for. One from another device is emptied and not
    // drawn, so its glyphs do not pile up for a later call.
    if (!Device || batch.Device() != Device.get()) {
        batch.Clear();
        return;
    }
    Lock();
    batch.Draw();
    Unlock();
}

// ---------------------------------------------------------------------------------------------------------
// Image transfer

namespace {
QImage As32Bit(const QImage& bitmap) {
    return bitmap.convertToFormat(QImage::Format_ARGB32);
}
} // namespace

// Copies the bitmap at its own size into a new surface and returns the id. If the surface cannot
// be locked the id is still returned, but without the picture in it.
int TQZDirectX::CreateSurfaceFromBitmap(const QImage& bitmap) {
    int id = -1;
    HRESULT hr = QZDirectXResources->CreateOffscreenPlainSurface(
        this, uint32_t(bitmap.width()), uint32_t(bitmap.height()), AdapterFormat, D3DPOOL_DEFAULT, id);
    if (Failed(hr)) ShowDirectXErrorMessage(hr, "CopyQZImageToSurface()");
    TQZDirectXSurface* surface = QZDirectXResources->GetSurface(id, true);
    TQZLockedRect locked;
    if (Succeeded(surface->Surface->LockRect(locked))) {
        QImage source = As32Bit(bitmap);
        // Copied row by row because the surface's pitch can be larger than a row of pixels: a
        // width of 100 has 400 bytes of picture, whatever the pitch. Taking the smaller of the two
        // keeps each copy inside both rows.
        for (int y = 0; y < source.height(); ++y)
            std::memcpy(locked.Bits + size_t(y) * size_t(locked.Pitch), source.constScanLine(y),
                        std::min<size_t>(size_t(locked.Pitch), size_t(source.width()) * 4));
        surface->Surface->UnlockRect();
    }
    surface->Unlock();
    return id;
}

// Copies the image rows unchanged into a surface of YUVSurfaceFormat, so the image must already be
// laid out in that format. A null image, an empty size or a failed creation gives -1 without an
// error message.
int TQZDirectX::CreateSurfaceFromQZImage(const IQZImagePtr& image) {
    if (!image || !Device) return -1;
    int width = image->GetDxInPixels(), height = image->GetDyInPixels();
    if (width <= 0 || height <= 0) return -1;
    int id = -1;
    if (Failed(QZDirectXResources->CreateOffscreenPlainSurface(this, uint32_t(width), uint32_t(height),
                                                               YUVSurfaceFormat, D3DPOOL_DEFAULT, id)))
        return -1;
    TQZDirectXSurface* surface = QZDirectXResources->GetSurface(id, true);
    TQZLockedRect locked;
    if (Succeeded(surface->Surface->LockRect(locked))) {
        size_t rowBytes = std::min<size_t>(size_t(image->GetScanlineSize()), size_t(locked.Pitch));
        for (int y = 0; y < height; ++y)
            std::memcpy(locked.Bits + size_t(y) * size_t(locked.Pitch), image->GetPtrOfPixelRow(y), rowBytes);
        surface->Surface->UnlockRect();
    }
    surface->Unlock();
    return id;
}

// Goes through a temporary surface on MainDirectX, which takes care of scaling to the requested
// size. The surface is released whether or not reading it back worked, and each failure ends in a
// null image.
QImage TQZDirectX::CreateBitmapFromQZImage(const IQZImagePtr& image, int width, int height) {
    if (!MainDirectX) return {};
    int id = MainDirectX->CreateSurfaceFromQZImage(image);
    if (id == -1) return {};
    QImage bitmap = MainDirectX->CreateBitmapFromSurface(id, width, height);
    QZDirectXResources->ReleaseSurface(id);
    return bitmap;
}

int TQZDirectX::CreateTextureFromBitmap(const QImage& bitmap, QSize size, uint32_t levels) {
    int id = -1;
    // Negative sizes are raised to 0 first, as the conversion to unsigned would otherwise turn -1
    // into about four billion.
    HRESULT hr = QZDirectXResources->CreateTexture(this, uint32_t(std::max(0, size.width())),
                                                   uint32_t(std::max(0, size.height())), levels, 0,
                                                   AdapterFormat, D3DPOOL_MANAGED, id);
    if (Failed(hr)) ShowDirectXErrorMessage(hr, "CreateTextureFromBitmap()");
    TQZDirectXTexture* texture = QZDirectXResources->GetTexture(id, true);
    for (uint32_t level = 0; level < texture->Texture->LevelCount(); ++level) {
        // Each level is scaled from the full bitmap and not from the level above, so the smoothing
        // does not add up. The aspect ratio is given up to fill the texture: 640 by 480 becomes
        // 512 by 512, and drawing it on a 4:3 area restores the shape.
        QImage scaled = As32Bit(bitmap).scaled(int(texture->Texture->LevelWidth(level)),
                                               int(texture->Texture->LevelHeight(level)),
                                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        texture->Texture->WriteLevel(level, scaled.constBits(), int32_t(scaled.bytesPerLine()));
    }
    texture->Unlock();
    return id;
}

// Makes a texture in which pixels near keyColor get keyAlpha and the rest become opaque. Anything
// but a 32 bit bitmap is refused with -1. The texture has the size of the bitmap and a single
// level.
int TQZDirectX::CreateAlphaTextureFromBitmap(const QImage& bitmap, uint32_t keyColor, int tolerance,
                                             uint8_t keyAlpha) {
    if (bitmap.isNull() || bitmap.depth() != 32) return -1;
    int id = -1;
    HRESULT hr = QZDirectXResources->CreateTexture(this, uint32_t(bitmap.width()), uint32_t(bitmap.height()),
                                                   1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id);
    if (Failed(hr)) ShowDirectXErrorMessage(hr, "CreateAlphaTextureFromBitmap()");
    // The key has red in its lowest byte, while the pixels below have blue there, so the two must
    // be taken apart differently.
    int keyR = int(keyColor & 0xFF), keyG = int((keyColor >> 8) & 0xFF), keyB = int((keyColor >> 16) & 0xFF);
    QImage source = bitmap.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(source.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            int r = int((row[x] >> 16) & 0xFF), g = int((row[x] >> 8) & 0xFF), b = int(row[x] & 0xFF);
            // All three channels must lie within the tolerance. With key 0x00202020 and tolerance
            // 40, channels from 0 to 72 match: a grey of 0x50 is 80, which is 48 away, and stays
            // opaque.
            bool key = std::abs(r - keyR) <= tolerance && std::abs(g - keyG) <= tolerance &&
                       std::abs(b - keyB) <= tolerance;
            row[x] = (row[x] & 0x00FFFFFFu) | uint32_t(key ? keyAlpha : 255) << 24;
        }
    }
    TQZDirectXTexture* texture = QZDirectXResources->GetTexture(id, true);
    texture->Texture->WriteLevel(0, source.constBits(), int32_t(source.bytesPerLine()));
    texture->Unlock();
    return id;
}

// Stretches the whole surface into a temporary render target of the requested size and reads that
// back. This way one path serves surfaces and textures of differing size and format, and the
// result is in AdapterFormat.
QImage TQZDirectX::CreateBitmapFromD3DSurface(const TQZGLSurfacePtr& surface, int width, int height) {
    if (!Device || !surface || width <= 0 || height <= 0) return {};
    TQZGLSurfacePtr target;
    if (Failed(
            Device->CreateRenderTarget(uint32_t(width), uint32_t(height), AdapterFormat, 0, 0, true, target)))
        return {};
    // A StretchRectFilter of 2 selects smooth scaling, and other values take the nearest pixel.
    uint32_t filter = StretchRectFilter == 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    if (Failed(Device->StretchRect(surface, nullptr, target, nullptr, filter))) return {};
    return Device->ReadSurface(target);
}

QImage TQZDirectX::CreateBitmapFromSurface(int surfaceId, int width, int height) {
    TQZDirectXSurface* surface = QZDirectXResources->GetSurface(surfaceId);
    if (!surface || !surface->Surface) return {};
    return CreateBitmapFromD3DSurface(surface->Surface, width, height);
}

// Reads the top level only, which is the most detailed one; the smaller levels play no part even
// when a small bitmap is asked for.
QImage TQZDirectX::CreateBitmapFromTexture(int textureId, int width, int height) {
    TQZDirectXTexture* texture = QZDirectXResources->GetTexture(textureId);
    if (!Device || !texture || !texture->Texture) return {};
    TQZGLSurfacePtr level0;
    if (Failed(Device->GetSurfaceLevel(texture->Texture, 0, level0))) return {};
    return CreateBitmapFromD3DSurface(level0, width, height);
}

// Fills by writing the value's leading bytes into each pixel, so the value must already be encoded
// in the surface's own format. On a little-endian machine a 2 byte format given 0x12345678 stores
// the bytes 78 56 in each pixel.
void TQZDirectX::ColorFill(const TQZGLSurfacePtr& surface, uint32_t value) {
    if (!surface || surface->Width() == 0 || surface->Height() == 0) return;
    TQZLockedRect locked;
    HRESULT hr = surface->LockRect(locked);
    if (Failed(hr)) ShowDirectXErrorMessage(hr, "ColorFill.LockRect");
    int pixelSize = FormatPixelSize(surface->Format());
    size_t rowBytes = size_t(surface->Width()) * size_t(pixelSize);
    for (uint32_t y = 0; y < surface->Height(); ++y) {
        uint8_t* row = locked.Bits + size_t(y) * size_t(locked.Pitch);
        // Stops before a pixel that would no longer fit completely, so neither the row nor the
        // pitch is overrun.
        for (size_t at = 0; at + size_t(pixelSize) <= std::min(rowBytes, size_t(locked.Pitch));
             at += size_t(pixelSize))
            std::memcpy(row + at, &value, size_t(pixelSize));
    }
    surface->UnlockRect();
}

// ---------------------------------------------------------------------------------------------------------
// Status textures

namespace {
// One row describes a text picture from drawing to texture, so a new status text needs a table row
// and an id member but no further code.
struct StatusText {
    // Pointer to the member that receives the texture id, which lets one loop fill different
    // members.
    int TQZDirectX::*id;
    // Rows with true are skipped by CreateStatusTextures(false); the others are made in both
    // modes.
    bool onlyFull;
    const char* text;
    // The size the text is drawn at. An alpha texture keeps it, while a plain texture is scaled
    // from it to textureSize squared.
    QSize bitmap;
    uint32_t back, shadow;
    int shadowOffset;
    uint32_t fill, outline;
    int outlineWidth, fontSize;
    int textureSize; // 0: alpha texture
};

// Rows with texture size 0 have the background 0x00202020, which is the key colour that
// CreateStatusTextures passes on. Changing one without the other can make the background opaque
// instead of translucent.
const StatusText kStatusTexts[] = {
    {&TQZDirectX::WaitingForRefreshTextureId,
     true,
     "Waiting\n\rfor\n\rrefresh",
     {640, 480},
     0x00F0FBFF,
     0xFF808080,
     3,
     0xFF14326E,
     0xFFFFFFFF,
     2,
     90,
     512},
    {&TQZDirectX::NoDataTextureId,
     true,
     "No data",
     {640, 480},
     0x00F0FBFF,
     0xFF808080,
     3,
     0xFF14326E,
     0xFFFFFFFF,
     2,
     90,
     512},
    {&TQZDirectX::CameraLostTextureId,
     true,
     "Camera lost",
     {512, 64},
     0x00202020,
     0xFF505050,
     1,
     0xFFFF0000,
     0xFF800000,
     1,
     40,
     0},
    {&TQZDirectX::ServerLostTextureId,
     true,
     "Server lost",
     {512, 64},
     0x00202020,
     0xFF505050,
     1,
     0xFFFF0000,
     0xFF800000,
     1,
     40,
     0},
    {&TQZDirectX::PrivacyZoneTextureId,
     false,
     "Privacy Zone",
     {640, 480},
     0x00141414,
     0xFF404040,
     3,
     0xFFC00000,
     0xFFC80000,
     2,
     90,
     256},
    {&TQZDirectX::OutOfDateTextureId,
     false,
     "Out of date",
     {512, 64},
     0x00202020,
     0xFF505050,
     1,
     0xFFC0C0C0,
     0xFF800000,
     1,
     40,
     0},
};

// One row of the pictures that come from the branding handler: name is the key for the lookup, and
// id the member that receives the texture.
struct StatusPicture {
    int TQZDirectX::*id;
    const char* name;
    int size; // 0: the picture's own size (or 32 without multiple layouts)
    uint32_t format;
};
} // namespace

void TQZDirectX::CreateStatusTextures(bool full) {
    if (!Device) return;
    for (const StatusText& s : kStatusTexts) {
        if (s.onlyFull && !full) continue;
        // Each text has its own try block, so one failure is logged and the remaining textures are
        // still made. The id is assigned last and therefore keeps its former value after an
        // exception.
        try {
            QImage bitmap =
                CreateOutlinedTextBitmapEx(s.text, s.back, s.shadow, s.fill, s.outline, s.outlineWidth,
                                           s.shadowOffset, s.bitmap, s.fontSize, saCenter, saCenter);
            // Plain textures get 3 levels, for example 512, 256 and 128, for drawing at smaller
            // sizes. Alpha textures get alpha 225 on the background, so it lets a little of the
            // picture through while the text stays opaque.
            this->*s.id = s.textureSize ? CreateTextureFromBitmap(bitmap, {s.textureSize, s.textureSize}, 3)
                                        : CreateAlphaTextureFromBitmap(bitmap, 0x00202020, 40, 225);
        } catch (const std::exception& e) {
            DebugPrintException(e);
        }
    }
    if (!full) return;
    // Without the handler there are no pictures to load, so an exception here ends the method. The
    // text textures made above remain valid.
    TQZClientOEMHandler* branding = nullptr;
    try {
        branding = QZClientOEMHandler();
    } catch (const std::exception& e) {
        DebugPrintException(e);
        return;
    }
    // Built on each call and not as a static table, because AdapterFormat belongs to the device.
    const StatusPicture pictures[] = {
        {&TQZDirectX::CompanyLogoTextureId, "CompanyLogo", 0, AdapterFormat},
        {&TQZDirectX::MotionDetectedTextureId, "MotionDetectedSimple", 32, D3DFMT_A8R8G8B8},
        {&TQZDirectX::ReducedFpsTextureId, "ReducedFPSStatus", 32, D3DFMT_A8R8G8B8},
        {&TQZDirectX::RecordingTextureId, "RecordingStatus", 32, D3DFMT_A8R8G8B8},
        {&TQZDirectX::PeopleTextureId, "people", 256, D3DFMT_A8R8G8B8},
        {&TQZDirectX::TrashTextureId, "Trash", 32, D3DFMT_A8R8G8B8},
    };
    for (const StatusPicture& p : pictures) {
        TMemoryStream* data = branding->GetPictureData(p.name);
        // A picture the handler does not have is skipped and its id left as it was.
        if (!data) continue;
        uint32_t size = uint32_t(p.size);
        // A size of 0 in the table is resolved here and depends on what the device supports; the
        // other rows use their fixed size for both width and height.
        if (size == 0) size = HasDirectXFunction(DirectXFunctions, dxfMultipleLayouts) ? D3DX_DEFAULT : 32;
        QZDirectXResources->CreateTextureFromStream(this, data, size, size, 1, 0, p.format, D3DPOOL_DEFAULT,
                                                    this->*p.id);
    }
}
