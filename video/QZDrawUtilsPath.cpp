// Band paths along polylines (tracks, trip wires, movement paths) and the density maps they fill.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <zlib.h>

#include "foundation/QZData.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZMem.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"

using namespace qzgl;

namespace {

// Upper limit for a pixel buffer, 1073741824 bytes, applied both when an image is created and when
// it is loaded.
constexpr int64_t kMaxMemImageBytes = int64_t(1) << 30;

// The point at t on the curve between p1 and p2: t = 0 gives p1 and t = 1 gives p2, while p0 and
// p3 only bend the curve.
TQZVector2 CatmullRom(TQZVector2 p0, TQZVector2 p1, TQZVector2 p2, TQZVector2 p3, float t) {
    float t2 = t * t, t3 = t2 * t;
    auto f = [&](float a, float b, float c, float d) {
        return 0.5f *
               (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t2 + (-a + 3 * b - 3 * c + d) * t3);
    };
    return {f(p0.x, p1.x, p2.x, p3.x), f(p0.y, p1.y, p2.y, p3.y)};
}

// The unit normal of a segment scaled by width; false for a segment shorter than 0.001.
bool Normal(TQZVector2 a, TQZVector2 b, float width, TQZVector2& n) {
    float dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
    // Guards the division by length below; n is left unset, so the caller must drop the segment.
    if (length < 0.001f) return false;
    // The direction turned by a quarter: (0, 0) to (10, 0) with width 3 gives (0, 3), which points
    // down on the screen.
    n = {-dy / length * width, dx / length * width};
    return true;
}

TQZVector2 Add(TQZVector2 a, TQZVector2 b) {
    return {a.x + b.x, a.y + b.y};
}

// Adds 1 to every 32-bit pixel of the target whose centre lies inside the triangle.
void AddTriangleToBackground(TQZMemImage& target, const QPoint (&t)[3]) {
    // The triangle's bounding box is cut to the image, so the pixel writes below stay in the
    // buffer; a triangle wholly outside leaves an empty range.
    int minX = std::max(0, std::min({t[0].x(), t[1].x(), t[2].x()}));
    int maxX = std::min(target.Width - 1, std::max({t[0].x(), t[1].x(), t[2].x()}));
    int minY = std::max(0, std::min({t[0].y(), t[1].y(), t[2].y()}));
    int maxY = std::min(target.Height - 1, std::max({t[0].y(), t[1].y(), t[2].y()}));
    for (int y = minY; y <= maxY; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(target.Data + size_t(y) * size_t(target.ScanLine));
        // The corners are whole numbers, so a row centre at y + 0.5 never falls on a corner.
        double sy = y + 0.5;
        for (int x = minX; x <= maxX; ++x) {
            double sx = x + 0.5;
            bool inside = false;
            for (int i = 0, j = 2; i < 3; j = i++) {
                const QPoint &a = t[j], &b = t[i];
                // An edge with both ends on one side of the row is not crossed. This also drops
                // horizontal edges, which would divide by zero below.
                if ((a.y() > sy) == (b.y() > sy)) continue;
                double atY = a.x() + (sy - a.y()) * double(b.x() - a.x()) / double(b.y() - a.y());
                // Each edge crossed to the right of the centre flips the state. For (0, 0), (4,
                // 0), (0, 4) in row 0 the slanted edge is at 3.5, so pixels 0 to 2 are inside and
                // pixel 3 is not.
                if (sx < atY) inside = !inside;
            }
            if (inside) ++row[x];
        }
    }
}

} // namespace

void CreateQZMemImage(int32_t width, int32_t height, int32_t pixelSize, TQZMemImage& image) {
    // The old buffer is not freed here, so an image that holds one must go through
    // DestroyQZMemImage first. A size not above 0 leaves the image empty.
    image = {};
    if (width <= 0 || height <= 0 || pixelSize <= 0) return;
    int64_t bytes = int64_t(width) * height * pixelSize;
    if (bytes > kMaxMemImageBytes) throw EQZDrawUtilsException("Image too large");
    // The parentheses zero the buffer, so that counts added to it start from 0.
    image.Data = new uint8_t[size_t(bytes)]();
    image.Width = width, image.Height = height, image.PixelSizeInByte = pixelSize,
    image.ScanLine = width * pixelSize;
}

void DestroyQZMemImage(TQZMemImage& image) {
    delete[] image.Data;
    // Clearing the pointer and sizes makes a second call harmless, as deleting null does nothing.
    image = {};
}

// Works on locals and a new buffer until every check has passed, so that a failure leaves the
// present image as it was.
void TQZMemImage::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) throw EQZDrawUtilsException("No image data");
    int32_t width = data->GetAsInteger("Width"), height = data->GetAsInteger("Height");
    int32_t scanLine = data->GetAsInteger("ScanLine"), pixelSize = data->GetAsInteger("PixelSizeInByte");
    // The row size is multiplied in 64 bits, so a huge width cannot wrap round and match ScanLine.
    if (width <= 0 || height <= 0 || scanLine <= 0 || pixelSize <= 0 ||
        int64_t(width) * pixelSize != scanLine)
        throw EQZDrawUtilsException("Invalid image size");
    int64_t bytes = int64_t(scanLine) * height;
    // Checked before the allocation, because the sizes come from the data.
    if (bytes > kMaxMemImageBytes) throw EQZDrawUtilsException("Image too large");
    IQZMemPtr map = data->GetAsRawData("Map");
    if (!map || map->GetSize() <= 0) throw EQZDrawUtilsException("Invalid image map");
    auto* buffer = new uint8_t[size_t(bytes) + 1];
    uLongf length = uLongf(bytes) + 1; // one spare byte tells a longer stream from an exact one
    int result = uncompress(buffer, &length, map->GetPtr(), uLong(map->GetSize()));
    // For 100 expected bytes, a stream of 90 ends with length 90, one of 101 fills the spare byte,
    // and a longer one makes uncompress fail; all three are refused.
    if (result != Z_OK || int64_t(length) != bytes) {
        delete[] buffer;
        throw EQZDrawUtilsException("Invalid image map");
    }
    // The old buffer goes only now, and must be null or come from new[], as CreateQZMemImage makes
    // it.
    delete[] Data;
    Data = buffer;
    Width = width, Height = height, ScanLine = scanLine, PixelSizeInByte = pixelSize;
}

void CreatePolygonPathFromPoints(const TQZVectorArray& line, float width, const TQZColorArray& colors,
                                 uint32_t borderColor, TQZScreenVertexList& triangles,
                                 TQZScreenVertexList& lines) {
    triangles.clear();
    lines.clear();
    // Segments that are long enough, with their normals.
    struct Segment {
        // n already includes the width, so a + n and a - n are points on the two borders.
        TQZVector2 a, b, n;
        uint32_t color;
    };
    std::vector<Segment> segments;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        TQZVector2 n;
        if (!Normal(line[i], line[i + 1], width, n)) continue;
        // The index is that of the original piece, so a skipped short one does not shift the later
        // colours. Pieces beyond the list take its first colour, which lets RenderPolygonPath pass
        // just one.
        uint32_t color = i < colors.size() ? colors[i] : (colors.empty() ? 0xFFFFFFFF : colors[0]);
        segments.push_back({line[i], line[i + 1], n, color});
    }
    // The border points at each joint: where the neighbouring border lines meet, else the border end.
    auto joint = [&](size_t k, float side, bool start) {
        // side is 1 or -1 for the border along n or opposite to it; start chooses which end of the
        // segment is wanted.
        const Segment& s = segments[k];
        TQZVector2 offset{s.n.x * side, s.n.y * side};
        TQZVector2 own = Add(start ? s.a : s.b, offset);
        // For k = 0 at the start this wraps round, but the test on the next line returns before it
        // is used as an index.
        size_t other = start ? k - 1 : k + 1;
        if ((start && k == 0) || (!start && k + 1 == segments.size())) return own;
        const Segment& o = segments[other];
        TQZVector2 otherOffset{o.n.x * side, o.n.y * side};
        TQZVector2 meet;
        // Segments (0, 0)-(10, 0) and (10, 0)-(10, 10) with width 1 have borders y = 1 and x = 9
        // on side 1, meeting at (9, 1). The limit of four widths stops a sharp turn from throwing
        // the meeting point far out as a spike; the segment then keeps its own square end.
        if (VecInt(Add(s.a, offset), Add(s.b, offset), Add(o.a, otherOffset), Add(o.b, otherOffset), meet) &&
            D3DXVec2Dist(meet, start ? s.a : s.b) <= 4 * width)
            return meet;
        return own;
    };
    auto vertex = [](TQZVector2 p, uint32_t color) {
        return TQZScreenVertex{p.x, p.y, 0, 1.0f, color, 0, 0};
    };
    for (size_t k = 0; k < segments.size(); ++k) {
        TQZVector2 l0 = joint(k, 1, true), l1 = joint(k, 1, false);
        TQZVector2 r0 = joint(k, -1, true), r1 = joint(k, -1, false);
        uint32_t c = segments[k].color;
        // Both triangles wind counter-clockwise on the screen (negative cross product in pixel coordinates).
        triangles.insert(triangles.end(), {vertex(r0, c), vertex(l0, c), vertex(l1, c), vertex(r0, c),
                                           vertex(l1, c), vertex(r1, c)});
        if (borderColor != 0) {
            lines.insert(lines.end(), {vertex(l0, borderColor), vertex(l1, borderColor),
                                       vertex(r0, borderColor), vertex(r1, borderColor)});
            // Only the first and last segments get a closing line across the band, so no line cuts
            // it at the inner joints.
            if (k == 0) lines.insert(lines.end(), {vertex(l0, borderColor), vertex(r0, borderColor)});
            if (k + 1 == segments.size())
                lines.insert(lines.end(), {vertex(l1, borderColor), vertex(r1, borderColor)});
        }
    }
}

void RenderPolygonPathColor(TQZDirectX* device, float width, bool smooth, const TQZScreenVertexList& points,
                            int count, const TQZColorArray& colors, TQZMemImage* target,
                            uint32_t borderColor) {
    // The count is cut to the points there are, and fewer than two make no band.
    count = std::min<int>(count, int(points.size()));
    if (count < 2) return;
    TQZVectorArray line;
    auto at = [&points](int i) { return TQZVector2{points[size_t(i)].x, points[size_t(i)].y}; };
    if (count > 3 && smooth) {
        for (int i = 1; i <= count - 3; ++i) {
            TQZVector2 p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
            // About one step per 10 pixels, from 2 to 5: points 37 apart give 4. The step at t = 1
            // is left out because the next stretch begins there.
            int steps = std::clamp(int(std::nearbyint(D3DXVec2Dist(p1, p2) / 10)), 2, 5);
            for (int s = 0; s < steps; ++s)
                line.push_back(CatmullRom(p0, p1, p2, p3, float(s) / float(steps)));
        }
        line.push_back(at(count - 1));
    } else {
        for (int i = 0; i < count; ++i)
            line.push_back(at(i));
    }
    TQZScreenVertexList triangles, lines;
    CreatePolygonPathFromPoints(line, width, colors, borderColor, triangles, lines);
    // Happens when every piece was shorter than 0.001.
    if (triangles.empty()) return;
    if (target) {
        // The rasteriser adds to whole 32-bit values, so any other pixel size is logged and
        // refused.
        if (!target->Data || target->PixelSizeInByte != 4 || target->ScanLine < target->Width * 4) {
            DebugPrint("RenderPolygonPathColor: the target needs 4-byte pixels");
            return;
        }
        for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
            const TQZScreenVertex &a = triangles[i], &b = triangles[i + 1], &c = triangles[i + 2];
            float cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
            // The normal winding gives a negative product: (0, -1), (0, 1), (10, 1) gives -20. A
            // triangle flipped at a sharp joint, or one without area, adds nothing here, although
            // the device path below draws flipped ones.
            if (cross >= 0) continue;
            QPoint t[3] = {QPoint(int(std::nearbyint(a.x)), int(std::nearbyint(a.y))),
                           QPoint(int(std::nearbyint(b.x)), int(std::nearbyint(b.y))),
                           QPoint(int(std::nearbyint(c.x)), int(std::nearbyint(c.y)))};
            AddTriangleToBackground(*target, t);
        }
        // With a target the device is not touched and may be null; border lines are not
        // rasterised.
        return;
    }
    if (!device || !device->GetDevice()) return;
    TQZGLDevice* gl = device->GetDevice();
    gl->SetTexture(0, nullptr);
    gl->SetFVF(D3DFVF_SCREENVERTEX);
    for (auto& v : triangles)
        v.z = device->VertexZ;
    // The band's triangles wind counter-clockwise on the screen, and a sharp joint can flip one of them: draw
    // them with culling off, then give the caller its cull mode back.
    uint32_t cullMode = gl->GetRenderState(D3DRS_CULLMODE);
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    gl->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(triangles.size() / 3), triangles.data(),
                        sizeof(TQZScreenVertex));
    gl->SetRenderState(D3DRS_CULLMODE, cullMode);
    if (borderColor != 0 && !lines.empty())
        gl->DrawPrimitiveUP(D3DPT_LINELIST, uint32_t(lines.size() / 2), lines.data(),
                            sizeof(TQZScreenVertex));
}

void RenderPolygonPath(TQZDirectX* device, float width, bool smooth, const TQZScreenVertexList& points,
                       int count, uint32_t color, TQZMemImage* target, uint32_t borderColor) {
    RenderPolygonPathColor(device, width, smooth, points, count, TQZColorArray{color}, target, borderColor);
}
