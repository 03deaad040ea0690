/*
 * Turns the overlay drawings stored in a record into objects and draws them over a video picture.
 * The record's node tree yields a flat list of layers, each holding a raw byte buffer that is
 * decoded into layer objects the first time the layer is rendered while visible. Rendering then
 * runs in passes over the visible layers: batched lines, batched triangles, individual drawings,
 * filled polygons, and last the texts. Layer coordinates are scaled to the destination rectangle
 * on each render. Fonts are cached per information object and render textures in a pool, while the
 * detector and menu code choose the visible layers by path.
 */
#include "codec/QZTalvorOSD.h"

#include "analytics/QZVirtualPaper.h"
#include "codec/QZCodecMotionInfos.h"
#include "codec/QZTalvorMotionInfos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <set>

#include "codec/QZCodecDebug.h"
#include "platform/gl/QZGLFont.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

using namespace qzgl;

namespace {

// In the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The
// clamp comes before the cast because converting an out-of-range double to an integer is
// undefined, and NaN or infinity becomes 0.
int32_t RoundHalfEven(double value) {
    if (!std::isfinite(value)) return 0;
    return int32_t(std::clamp(std::nearbyint(value), double(INT32_MIN), double(INT32_MAX)));
}

// Thrown by the stream when a read would pass its end. Parse catches it as a std::exception, which
// ends the decoding of that layer.
class EQZOSDReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Depth is 0, w is 1 and the last two fields are 0, so callers give just a position that is
// already scaled and a colour.
TQZScreenVertex Vertex(float x, float y, uint32_t color) {
    return {x, y, 0.0f, 1.0f, color, 0, 0};
}

// The colour field of a command: 32-bit ARGB for an even code, a colour-table byte for the odd one.
uint32_t ReadColor(uint16_t code, TQZByteInputStream& stream) {
    // Both colours of a text are read with the same code, so an even code takes 8 bytes for the
    // two and an odd code takes 2.
    if (code % 2 == 0) return uint32_t(stream.ReadInteger());
    return GetColorByCode(stream.ReadByte());
}

// Accepts the -1 that FontFor returns on failure, so callers need just one null check for a
// missing manager, record or font.
TQZGLFont* FontObject(int id) {
    if (id < 0 || !QZDirectXResources) return nullptr;
    TQZDirectXFont* record = QZDirectXResources->GetFont(id);
    return record ? record->Font.get() : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The stream

void TQZByteInputStream::Need(size_t n) const {
    // The remaining size is compared with n instead of adding n to Position, so a huge n cannot
    // wrap round; the first test keeps the subtraction from wrapping. With Size 10 and Position 8,
    // a request for 4 bytes throws because 4 > 2. Callers check before they move, so a failed read
    // leaves Position unchanged.
    if (Position > Size || n > Size - Position) throw EQZOSDReadError("Read out of bound");
}

uint8_t TQZByteInputStream::ReadByte() {
    Need(1);
    return Start[Position++];
}

// Low byte first: the bytes 34 12 give 0x1234.
uint16_t TQZByteInputStream::ReadWord() {
    Need(2);
    const uint16_t value = uint16_t(Start[Position] | (Start[Position + 1] << 8));
    Position += 2;
    return value;
}

// Low byte first as well, so the loop starts at the last byte. The shifts are done unsigned and
// converted at the end; FF FF FF FF becomes -1.
int32_t TQZByteInputStream::ReadInteger() {
    Need(4);
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | Start[Position + size_t(i)];
    Position += 4;
    return int32_t(value);
}

// The length is checked before the string is built, so a wrong length throws instead of reading
// past the buffer.
std::string TQZByteInputStream::ReadBuffer(size_t n) {
    Need(n);
    std::string bytes(reinterpret_cast<const char*>(Start + Position), n);
    Position += n;
    return bytes;
}

void TQZByteInputStream::Skip(size_t n) {
    Need(n);
    Position += n;
}

// ---------------------------------------------------------------------------------------------------------
// Colours and texts

namespace {
// GetColorByCode uses the code directly as the row index, so the order of the rows must follow the
// number in the third field.
constexpr TQZTalvorColorCode kColorTable[kTalvorColorCount] = {
    {0x00000000, "", 0},
    {0x00000000, "", 1},
    {0xFF000000, "Black", 2},
    {0xFFFFFFFF, "White", 3},
    {0xFF808080, "Dark Gray", 4},
    {0xFFA0A0A4, "Gray", 5},
    {0xFFC0C0C0, "Light Gray", 6},
    {0xFFFF0000, "Red", 7},
    {0xFF00FF00, "Green", 8},
    {0xFF0000FF, "Blue", 9},
    {0xFF00FFFF, "Cyan", 10},
    {0xFFFF00FF, "Magenta", 11},
    {0xFFFFFF00, "Yellow", 12},
    {0xFF800000, "Dark Red", 13},
    {0xFF008000, "Dark Green", 14},
    {0xFF000080, "Dark Blue", 15},
    {0xFF008080, "Dark Cyan", 16},
    {0xFF800080, "Dark Magenta", 17},
    {0xFF808000, "Dark Yellow", 18},
    {0x00000000, "", 19},
    {0x00000000, "", 20},
    {0x00000000, "", 21},
    {0x80000000, "Transparent Black", 22},
    {0x80FFFFFF, "Transparent White", 23},
    {0x80808080, "Transparent Dark Gray", 24},
    {0x80A0A0A4, "Transparent Gray", 25},
    {0x80C0C0C0, "Transparent Light Gray", 26},
    {0x80FF0000, "Transparent Red", 27},
    {0x8000FF00, "Transparent Green", 28},
    {0x800000FF, "Transparent Blue", 29},
    {0x8000FFFF, "Transparent Cyan", 30},
    {0x80FF00FF, "Transparent Magenta", 31},
    {0x80FFFF00, "Transparent Yellow", 32},
    {0x80800000, "Transparent Dark Red", 33},
    {0x80008000, "Transparent Dark Green", 34},
    {0x80000080, "Transparent Dark Blue", 35},
    {0x80008080, "Transparent Dark Cyan", 36},
    {0x80800080, "Transparent Dark Magenta", 37},
    {0x80808000, "Transparent Dark Yellow", 38},
};
// Windows-1252's 0x80..0x9F (0 where the code page leaves a byte undefined: shown as U+FFFD).
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
} // namespace

// An index out of range gives the nearest end of the table, so the reference is valid for any
// input; -1 gives row 0. GetColorByCode treats the same input differently and returns 0.
const TQZTalvorColorCode& TalvorColorCode(int index) {
    return kColorTable[std::clamp(index, 0, kTalvorColorCount - 1)];
}

// An unknown code gives 0, whose alpha is 0, instead of borrowing the colour of a neighbouring
// row.
uint32_t GetColorByCode(int code) {
    return code >= 0 && code < kTalvorColorCount ? kColorTable[code].Color : 0;
}

// Treats each byte as one Windows-1252 character and writes it as one to three UTF-8 bytes. 0xE9
// becomes C3 A9, and 0x80 maps to U+20AC and becomes E2 82 AC. Three bytes are enough because the
// largest value that can occur is 0xFFFD.
std::string TalvorTextToUtf8(const std::string& bytes) {
    std::string out;
    // This is a lower bound: bytes from 0x80 up make the result longer than the input.
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        char32_t u = c;
        if (c >= 0x80 && c < 0xA0) u = kCp1252High[c - 0x80] ? kCp1252High[c - 0x80] : 0xFFFD;
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// Layer objects

void TQZLayerObject::AddLines(TQZScreenVertex*, int&, const TQZLayerScale&, const TQZRenderData&) const {}
// The empty defaults leave the vertex index untouched, so a kind of object overrides just the
// passes it takes part in.
void TQZLayerObject::AddTriangles(TQZScreenVertex*, int&, const TQZLayerScale&, const TQZRenderData&) const {}
void TQZLayerObject::Draw(TQZDirectX*, TQZTalvorOSDInfo&, const TQZLayerScale&, const TQZRenderData&) {}
void TQZLayerObject::DrawTexts(TQZDirectX*, TQZTalvorOSDInfo&, const TQZLayerScale&, const TQZRenderData&) {}

namespace {

// Circle, filled circle and point: eight points around the centre, the first repeated.
class TOSDCircle : public TQZLayerObject {
  public:
    // The reads must follow the order of the fields in the buffer, because nothing but the stream
    // position tells one field from the next.
    TOSDCircle(uint16_t code, TQZByteInputStream& s, bool filled, bool point) : Filled(filled) {
        X = s.ReadWord();
        Y = s.ReadWord();
        // A point has no radius field; reading one would take bytes from its colour. Its 3 is in
        // layer units and is scaled like any other radius.
        R = point ? 3 : s.ReadWord();
        Color = ReadColor(code, s);
    }
    // Render sizes its vertex buffers from these counts, so AddLines must write at most two
    // vertices per counted line and AddTriangles three per counted triangle. Change a count and
    // its writer together.
    int LineCount() const override { return Filled ? 0 : 8; }
    int TriangleCount() const override { return Filled ? 8 : 0; }
    // Steps round the circle by 45 degrees. The radius uses the horizontal scale for both axes, so
    // the shape stays regular when the two scales differ. With R 100, scale.X 0.5 and the centre
    // mapped to (200, 100), p[0] is (250, 100) and p[2] is (200, 150).
    void Points(const TQZLayerScale& scale, TQZVector2 (&p)[9], TQZVector2& centre) const {
        centre = {scale.MapX(X), scale.MapY(Y)};
        const double r = R * scale.X;
        for (int i = 0; i < 8; ++i) {
            const double a = i * std::numbers::pi / 4;
            p[i] = {float(centre.x + r * std::cos(a)), float(centre.y + r * std::sin(a))};
        }
        // Closes the ring, so the loops can use p[k + 1] for k = 7 without wrapping the index.
        p[8] = p[0];
    }
    void AddLines(TQZScreenVertex* v, int& i, const TQZLayerScale& scale,
                  const TQZRenderData&) const override {
        // A filled circle counts no lines, so writing any here would overrun the space reserved in
        // the shared buffer.
        if (Filled) return;
        TQZVector2 p[9], c;
        Points(scale, p, c);
        for (int k = 0; k < 8; ++k) {
            v[i++] = Vertex(p[k].x, p[k].y, Color);
            v[i++] = Vertex(p[k + 1].x, p[k + 1].y, Color);
        }
    }
    void AddTriangles(TQZScreenVertex* v, int& i, const TQZLayerScale& scale,
                      const TQZRenderData&) const override {
        if (!Filled) return;
        TQZVector2 p[9], c;
        Points(scale, p, c);
        // The disc is eight triangles that share the centre, written out in full as 24 vertices
        // because they join a triangle list with other objects.
        for (int k = 0; k < 8; ++k) {
            v[i++] = Vertex(c.x, c.y, Color);
            v[i++] = Vertex(p[k].x, p[k].y, Color);
            v[i++] = Vertex(p[k + 1].x, p[k + 1].y, Color);
        }
    }
    bool Filled;
    uint16_t X = 0, Y = 0, R = 0;
    uint32_t Color = 0;
};

// Segments in layer coordinates.
class TOSDSegments : public TQZLayerObject {
  public:
    // Two consecutive entries make one line, so Segments must hold an even number of points: a
    // triangle outline stores 6 entries and counts 3 lines.
    int LineCount() const override { return int(Segments.size() / 2); }
    void AddLines(TQZScreenVertex* v, int& i, const TQZLayerScale& scale,
                  const TQZRenderData&) const override {
        for (const auto& [x, y] : Segments)
            v[i++] = Vertex(scale.MapX(x), scale.MapY(y), Color);
    }
    std::vector<std::pair<double, double>> Segments;
    uint32_t Color = 0;
};

// Takes the colour from the base but leaves Segments empty, since its ends depend on the scale.
// That is why both the count and AddLines are overridden.
class TOSDX : public TOSDSegments {
  public:
    TOSDX(uint16_t code, TQZByteInputStream& s) {
        X = s.ReadWord();
        Y = s.ReadWord();
        S = s.ReadWord();
        Color = ReadColor(code, s);
    }
    int LineCount() const override { return 2; }
    void AddLines(TQZScreenVertex* v, int& i, const TQZLayerScale& scale,
                  const TQZRenderData&) const override {
        // The cross size is scaled by the horizontal scale alone, like radii.
        const float x = scale.MapX(X), y = scale.MapY(Y), d = float(S * scale.X);
        v[i++] = Vertex(x - d, y - d, Color);
        v[i++] = Vertex(x + d, y + d, Color);
        v[i++] = Vertex(x + d, y - d, Color);
        v[i++] = Vertex(x - d, y + d, Color);
    }
    uint16_t X = 0, Y = 0, S = 0;
};

class TOSDLine : public TOSDSegments {
  public:
    TOSDLine(uint16_t code, TQZByteInputStream& s) {
        // The initialisers of one declaration run from left to right, which keeps the reads in
        // stream order. Moved into function arguments, their order would be unspecified.
        const double x1 = s.ReadWord(), y1 = s.ReadWord(), x2 = s.ReadWord(), y2 = s.ReadWord();
        Color = ReadColor(code, s);
        Segments = {{x1, y1}, {x2, y2}};
    }
};

// The shaft comes from the inherited line in the line batch; Draw adds the arrow in the later
// pass, pointing from the first point to the second.
class TOSDArrow : public TOSDLine {
  public:
    using TOSDLine::TOSDLine;
    void Draw(TQZDirectX*, TQZTalvorOSDInfo& info, const TQZLayerScale& scale,
              const TQZRenderData&) override {
        const TQZVector2 from{scale.MapX(Segments[0].first), scale.MapY(Segments[0].second)};
        const TQZVector2 to{scale.MapX(Segments[1].first), scale.MapY(Segments[1].second)};
        info.ObjectRenderer().DrawDirectionArrow(from, to, 3, Color, Color);
    }
};

// Reads a word count followed by x, y word pairs, 4 bytes per point. When the count promises more
// than is left, Skip is called for the exception it throws, so no memory is reserved for points
// that cannot follow. A count of 0 gives an empty list.
std::vector<std::pair<double, double>> ReadPoints(TQZByteInputStream& s) {
    const uint16_t count = s.ReadWord();
    // The count is checked against the bytes really there before anything is kept.
    if (size_t(count) * 4 > s.Size - s.Position) s.Skip(size_t(count) * 4);
    std::vector<std::pair<double, double>> points;
    points.reserve(count);
    for (uint16_t k = 0; k < count; ++k) {
        // Separate initialisers fix the order of the two reads; as arguments of emplace_back, x
        // and y could be swapped.
        const double x = s.ReadWord(), y = s.ReadWord();
        points.emplace_back(x, y);
    }
    return points;
}

// Here the colour comes before the points, unlike circles, lines and rectangles, where it comes
// last.
class TOSDPolygon : public TOSDSegments {
  public:
    TOSDPolygon(uint16_t code, TQZByteInputStream& s) {
        Color = ReadColor(code, s);
        const auto points = ReadPoints(s);
        for (size_t k = 0; k < points.size(); ++k) {
            Segments.push_back(points[k]);
            // The remainder joins the last point to the first: A, B, C gives AB, BC and CA. With
            // no points the loop body does not run, so there is no division by zero.
            Segments.push_back(points[(k + 1) % points.size()]);
        }
    }
};

// Adds nothing to the line and triangle batches. Its Draw just queues a scaled polygon in the
// information's Paper list, which Render paints once all objects have had their Draw call.
class TOSDFilledPolygon : public TQZLayerObject {
  public:
    TOSDFilledPolygon(uint16_t code, TQZByteInputStream& s) {
        Color = ReadColor(code, s);
        Points = ReadPoints(s);
    }
    void Draw(TQZDirectX*, TQZTalvorOSDInfo& info, const TQZLayerScale& scale,
              const TQZRenderData&) override {
        if (Points.empty()) return;
        TQZOSDPaperPolygon polygon;
        for (const auto& [x, y] : Points)
            polygon.Points.emplace_back(RoundHalfEven(scale.MapX(x)), RoundHalfEven(scale.MapY(y)));
        polygon.FillColor = polygon.LineColor = Color;
        info.Paper.push_back(std::move(polygon));
    }
    std::vector<std::pair<double, double>> Points;
    uint32_t Color = 0;
};

class TOSDRect : public TQZLayerObject {
  public:
    TOSDRect(uint16_t code, TQZByteInputStream& s, bool filled) : Filled(filled) {
        X = s.ReadWord();
        Y = s.ReadWord();
        W = s.ReadWord();
        H = s.ReadWord();
        Color = ReadColor(code, s);
    }
    int LineCount() const override { return Filled ? 0 : 4; }
    int TriangleCount() const override { return Filled ? 2 : 0; }
    void AddLines(TQZScreenVertex* v, int& i, const TQZLayerScale& scale,
                  const TQZRenderData&) const override {
        if (Filled) return;
        // The far edges are mapped from X + W and Y + H instead of scaling the width, so
        // rectangles that touch in the layer get exactly the same edge on screen.
        const float l = scale.MapX(X), t = scale.MapY(Y), r = scale.MapX(X + W), b = scale.MapY(Y + H);
        // The first corner is repeated as the fifth, so four steps of k to k + 1 close the
        // outline.
        const TQZVector2 c[5] = {{l, t}, {r, t}, {r, b}, {l, b}, {l, t}};
        for (int k = 0; k < 4; ++k) {
            v[i++] = Vertex(c[k].x, c[k].y, Color);
            v[i++] = Vertex(c[k + 1].x, c[k + 1].y, Color);
        }
    }
    void AddTriangles(TQZScreenVertex* v, int& i, const TQZLayerScale& scale,
                      const TQZRenderData&) const override {
        if (!Filled) return;
        const float l = scale.MapX(X), t = scale.MapY(Y), r = scale.MapX(X + W), b = scale.MapY(Y + H);
        // Two triangles split along the diagonal from top right to bottom left. Both run in the
        // same direction round their corners; keep that if the list is changed.
        for (auto [x, y] : {std::pair{l, t}, {r, t}, {l, b}, {r, t}, {r, b}, {l, b}})
            v[i++] = Vertex(x, y, Color);
    }
    bool Filled;
    int32_t X = 0, Y = 0, W = 0, H = 0;
    uint32_t Color = 0;
};

// Drawn in two steps that share Box and HasBox: Draw measures the text and paints the background,
// then DrawTexts puts the glyphs into the batch. Draw must therefore run before DrawTexts in each
// render.
class TOSDText : public TQZLayerObject {
  public:
    TOSDText(uint16_t code, TQZByteInputStream& s) {
        X = s.ReadWord();
        Y = s.ReadWord();
        TextColor = ReadColor(code, s);
        BackColor = ReadColor(code, s);
        // The size is in layer units and is multiplied by the vertical scale when drawn: a size of
        // 20 at scale.Y 1.5 asks for a font of height 30.
        Size = s.ReadWord();
        const uint16_t length = s.ReadWord();
        Text = TalvorTextToUtf8(s.ReadBuffer(length));
    }
    void Draw(TQZDirectX* directX, TQZTalvorOSDInfo& info, const TQZLayerScale& scale,
              const TQZRenderData&) override {
        // Reset before the early return, so that DrawTexts cannot use a box left from an earlier
        // render when no font is available now.
        Box = {};
        HasBox = false;
        TQZGLFont* font = FontObject(info.FontFor(directX, RoundHalfEven(Size * scale.Y)));
        if (!font) return;
        TQZRect rect{RoundHalfEven(scale.MapX(X)), RoundHalfEven(scale.MapY(Y)), 0, 0};
        // The rectangle starts empty at the anchor. DT_CALCRECT makes the call measure the text
        // and enlarge the rectangle instead of drawing.
        rect.Right = rect.Left;
        rect.Bottom = rect.Top;
        font->DrawText(Text, rect, DT_CALCRECT | DT_SINGLELINE | DT_NOCLIP, TextColor);
        // Leaves one pixel round the measured text: a text measured from 100 to 150 gets a box
        // from 99 to 151. DrawTexts takes the left and top pixel off again.
        Box = TQZRect{rect.Left - 1, rect.Top - 1, rect.Right + 1, rect.Bottom + 1};
        HasBox = true;
        const TQZFloatRect box = TQZFloatRect::FromRect(Box);
        info.ObjectRenderer().DrawQuad(box, BackColor);
        info.ObjectRenderer().DrawRectangleLines(box, TextColor, false);
    }
    void DrawTexts(TQZDirectX* directX, TQZTalvorOSDInfo& info, const TQZLayerScale& scale,
                   const TQZRenderData&) override {
        if (!HasBox || !info.Sprite) return;
        // The same height and weight as in Draw find the same cached font, so the glyphs fit the
        // box measured there.
        TQZGLFont* font = FontObject(info.FontFor(directX, RoundHalfEven(Size * scale.Y)));
        if (!font) return;
        TQZRect rect{Box.Left + 1, Box.Top + 1, Box.Right, Box.Bottom};
        font->BatchText(*info.Sprite, Text, rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP,
                        TextColor);
    }
    uint16_t X = 0, Y = 0, Size = 0;
    uint32_t TextColor = 0, BackColor = 0;
    std::string Text;
    TQZRect Box;
    bool HasBox = false;
};

// Each edge is rounded on its own, so the size is the difference of the rounded edges. With a
// scale of 0.5 and no offset, x 10 and w 5 give edges 5 and 8 (7.5 rounded), a width of 3.
TQZFloatRect ScaledRect(const TQZLayerScale& scale, int32_t x, int32_t y, int32_t w, int32_t h) {
    return TQZFloatRect::Create(float(RoundHalfEven(scale.MapX(x))), float(RoundHalfEven(scale.MapY(y))),
                                float(RoundHalfEven(scale.MapX(x + w))),
                                float(RoundHalfEven(scale.MapY(y + h))));
}

// Counted in destination pixels and not scaled: it is the height of the title font, the offset of
// the line under the title and the part of the height that the bars may not use.
constexpr int kHistogramTitleBand = 14;

// Spread over three passes: the line under the title goes into the line batch, Draw paints the
// bars through a texture, and DrawTexts adds the title. The title and its line appear even when
// there are no values.
class TOSDHistogramEx : public TQZLayerObject {
  public:
    explicit TOSDHistogramEx(TQZByteInputStream& s) {
        X = s.ReadWord();
        Y = s.ReadWord();
        W = s.ReadWord();
        H = s.ReadWord();
        Title = TalvorTextToUtf8(s.ReadBuffer(s.ReadWord()));
        const uint16_t count = s.ReadWord();
        // Skip serves as the check here too: a count of 100 with 40 bytes left asks for 400 and
        // throws, so the object is dropped before any value is stored.
        if (size_t(count) * 4 > s.Size - s.Position) s.Skip(size_t(count) * 4);
        for (uint16_t k = 0; k < count; ++k)
            Values.push_back(s.ReadInteger());
    }
    int LineCount() const override { return 1; }
    void AddLines(TQZScreenVertex* v, int& i, const TQZLayerScale& scale,
                  const TQZRenderData&) const override {
        const TQZFloatRect r = ScaledRect(scale, X, Y, W, H);
        v[i++] = Vertex(r.Left, r.Top + kHistogramTitleBand, 0xFFFFFFFF);
        v[i++] = Vertex(r.Right, r.Top + kHistogramTitleBand, 0xFFFFFFFF);
    }
    void Draw(TQZDirectX* directX, TQZTalvorOSDInfo& info, const TQZLayerScale& scale,
              const TQZRenderData&) override {
        const TQZFloatRect r = ScaledRect(scale, X, Y, W, H);
        const int height = RoundHalfEven(r.Height);
        // The bars need at least one pixel below the title band, since height minus the band is
        // their full range.
        if (!directX || Values.empty() || height <= kHistogramTitleBand) return;
        const int32_t largest = *std::max_element(Values.begin(), Values.end());
        // All zeros (or nothing above zero): the title and its line only.
        if (largest <= 0) return;
        // The largest value reaches the title line; values below zero draw no bar.
        std::vector<TQZScreenVertex> lines;
        lines.reserve(Values.size() * 2);
        for (size_t k = 0; k < Values.size(); ++k) {
            // The product is formed in double because a large 32-bit value times the height could
            // overflow an integer. With a height of 114 the bars have 100 pixels: values 5, 10 and
            // -3 give 50, 100 and 0, and the last is skipped.
            const int bar =
                RoundHalfEven(double(std::max(Values[k], 0)) * (height - kHistogramTitleBand) / largest);
            if (bar <= 0) continue;
            // One column per value; the half moves the line to the centre of its pixel column.
            const float x = float(k) + 0.5f;
            lines.push_back(Vertex(x, float(height), 0xFFFFFFFF));
            lines.push_back(Vertex(x, float(height - bar), 0xFFFFFFFF));
        }
        // The texture is as wide as the number of values and as high as the rectangle, so the
        // final quad stretches it sideways: 200 values in a rectangle 400 pixels wide take about
        // two pixels each.
        const int texture = info.TexturePool->Acquire(directX, uint32_t(Values.size()), uint32_t(height));
        if (texture < 0) return;
        TQZGLDevice* device = directX->GetDevice();
        directX->BeginRenderToTexture(texture);
        directX->Clear(0);
        // Nothing may be bound as a texture while the bars are drawn, since they take their colour
        // from the vertices alone.
        directX->SetTexture(-1);
        device->SetFVF(D3DFVF_SCREENVERTEX);
        if (!lines.empty())
            device->DrawPrimitiveUP(D3DPT_LINELIST, uint32_t(lines.size() / 2), lines.data(),
                                    sizeof(TQZScreenVertex));
        directX->EndRenderToTexture(texture);
        directX->SetTexture(texture);
        // The texture has no alpha of its own: the quad's colour gives it.
        info.ObjectRenderer().DrawQuadTexCoords(r, 0x80FFFFFF, TQZFloatRect::Create(0.01f, 0, 0.99f, 1));
        directX->SetTexture(-1);
        // Hands the texture back for reuse, so a histogram that keeps its size and number of
        // values need not create a new one on each render.
        info.TexturePool->Release(directX, texture);
    }
    void DrawTexts(TQZDirectX* directX, TQZTalvorOSDInfo& info, const TQZLayerScale& scale,
                   const TQZRenderData&) override {
        TQZGLFont* font = info.Sprite ? FontObject(info.FontFor(directX, kHistogramTitleBand)) : nullptr;
        if (!font) return;
        const TQZFloatRect r = ScaledRect(scale, X, Y, W, H);
        TQZRect rect{RoundHalfEven(r.Left), RoundHalfEven(r.Top), RoundHalfEven(r.Right),
                     RoundHalfEven(r.Bottom)};
        font->BatchText(*info.Sprite, Title, rect, DT_CENTER | DT_WORDBREAK, 0xFFFFFFFF);
    }
    int32_t X = 0, Y = 0, W = 0, H = 0;
    std::string Title;
    std::vector<int32_t> Values;
};

// Refers to a picture held by its layer instead of owning one. The layer fills Pictures in its
// constructor, before Parse creates objects, and an entry must stay in the map as long as this
// pointer is used.
class TOSDPicture : public TQZLayerObject {
  public:
    TOSDPicture(TQZByteInputStream& s, TQZTalvorOSDLayer& layer) {
        X = s.ReadWord();
        Y = s.ReadWord();
        W = s.ReadWord();
        H = s.ReadWord();
        Alpha = s.ReadByte();
        const int32_t id = s.ReadInteger();
        // An id that the layer does not hold leaves the pointer null, and Draw then skips the
        // picture.
        if (auto found = layer.Pictures.find(id); found != layer.Pictures.end()) Picture = &found->second;
    }
    void Draw(TQZDirectX* directX, TQZTalvorOSDInfo& info, const TQZLayerScale& scale,
              const TQZRenderData&) override {
        if (!Picture || !directX || !QZDirectXResources) return;
        IQZImagePtr image = Picture->GetImage();
        if (!image) return;
        const TQZFloatRect rect = ScaledRect(scale, X, Y, W, H);
        // Both start at -1, so the cleanup after the try block releases just what was really
        // obtained, whichever step failed.
        int surface = -1, texture = -1;
        try {
            surface = directX->CreateSurfaceFromQZImage(image);
            // A rectangle that rounds to nothing still asks for one pixel, because the pool
            // refuses a width or height of 0.
            const uint32_t width = uint32_t(std::max(1, RoundHalfEven(rect.Width))),
                           height = uint32_t(std::max(1, RoundHalfEven(rect.Height)));
            if (surface >= 0 && (texture = info.TexturePool->Acquire(directX, width, height)) >= 0 &&
                Succeeded(
                    directX->StretchSurfaceToTexture(surface, nullptr, texture, nullptr, D3DTEXF_LINEAR))) {
                directX->SetTexture(texture);
                // The picture's alpha goes into the top byte over white: an Alpha of 0x80 gives
                // 0x80FFFFFF.
                info.ObjectRenderer().DrawQuadTexCoords(rect, (uint32_t(Alpha) << 24) | 0xFFFFFF,
                                                        TQZFloatRect::Create(0.01f, 0, 0.99f, 1));
                directX->SetTexture(-1);
            }
        } catch (const std::exception& e) {
            // The error stays inside this object, so one broken picture does not stop the
            // remaining drawing.
            OutputDebugString(std::string("OSD picture: ") + e.what());
        }
        // Repeated outside the try block because an exception may have left the texture bound, and
        // it must be unbound before it returns to the pool.
        directX->SetTexture(-1);
        if (texture >= 0) info.TexturePool->Release(directX, texture);
        if (surface >= 0) QZDirectXResources->ReleaseSurface(surface);
    }
    int32_t X = 0, Y = 0, W = 0, H = 0;
    uint8_t Alpha = 0;
    TQZTalvorOSDLayer::TPictureItem* Picture = nullptr;
};

} // namespace

// Expects the stream just behind the code, or behind the length word for codes from 25 up, and
// leaves it behind the object's fields. Each even and odd pair differs only in how the colour is
// stored. A null result means an unknown code, while a truncated object throws from its
// constructor.
std::unique_ptr<TQZLayerObject> CreateLayerObject(uint16_t code, TQZByteInputStream& s,
                                                  TQZTalvorOSDLayer& layer) {
    switch (code) {
    case 2:
    case 3:
        return std::make_unique<TOSDCircle>(code, s, false, false);
    case 4:
    case 5:
        return std::make_unique<TOSDCircle>(code, s, true, false);
    case 6:
    case 7:
        return std::make_unique<TOSDCircle>(code, s, true, true);
    case 8:
    case 9:
        return std::make_unique<TOSDX>(code, s);
    case 10:
    case 11:
        return std::make_unique<TOSDLine>(code, s);
    case 12:
    case 13:
        return std::make_unique<TOSDText>(code, s);
    case 14:
    case 15:
        return std::make_unique<TOSDPolygon>(code, s);
    case 16:
    case 17:
        return std::make_unique<TOSDFilledPolygon>(code, s);
    case 18:
    case 19:
        return std::make_unique<TOSDRect>(code, s, false);
    case 20:
    case 21:
        return std::make_unique<TOSDRect>(code, s, true);
    case 22:
    case 23:
        return std::make_unique<TOSDArrow>(code, s);
    // Neither this kind nor the next has a colour field, so they do not take the code.
    case 25:
        return std::make_unique<TOSDHistogramEx>(s);
    case 26:
        return std::make_unique<TOSDPicture>(s, layer);
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The texture pool

TQZOSDTexturePool::~TQZOSDTexturePool() {
    // The textures belong to the resource manager, so they must be given back while it exists.
    // Those still marked as taken are released as well.
    if (!QZDirectXResources) return;
    for (TEntry& entry : m_free)
        QZDirectXResources->ReleaseTexture(entry.Id);
    for (auto& [id, entry] : m_taken)
        QZDirectXResources->ReleaseTexture(entry.Id);
}

// Looks for a free texture of the same device and exactly the same size, then creates one if there
// is none. The id moves to the taken list and must come back through Release to be reused. A
// missing device or manager, a zero size or a failed creation gives -1.
int TQZOSDTexturePool::Acquire(TQZDirectX* directX, uint32_t width, uint32_t height) {
    if (!directX || !QZDirectXResources || width == 0 || height == 0) return -1;
    std::lock_guard lock(m_lock);
    for (auto it = m_free.begin(); it != m_free.end(); ++it) {
        if (it->Device != directX || it->Width != width || it->Height != height) continue;
        // Copied before the erase, which invalidates the iterator and the entry behind it.
        const TEntry entry = *it;
        m_free.erase(it);
        // A texture the device lost meanwhile is dropped, not handed out.
        TQZDirectXTexture* record = QZDirectXResources->GetTexture(entry.Id);
        if (!record || !record->Texture) {
            int id = entry.Id;
            QZDirectXResources->ReleaseTexture(id);
            // The iterator is no longer valid after the erase, so the search stops here and a new
            // texture is created below.
            break;
        }
        m_taken.emplace(entry.Id, entry);
        return entry.Id;
    }
    int id = -1;
    if (Failed(QZDirectXResources->CreateTexture(directX, width, height, 1, D3DUSAGE_RENDERTARGET,
                                                 D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, id)) ||
        id < 0)
        return -1;
    m_taken.emplace(id, TEntry{directX, width, height, id});
    return id;
}

// An id that is not marked as taken is ignored, so a second release cannot put the same texture
// into the free list twice.
void TQZOSDTexturePool::Release(TQZDirectX*, int id) {
    std::lock_guard lock(m_lock);
    auto found = m_taken.find(id);
    if (found == m_taken.end()) return;
    TEntry entry = found->second;
    m_taken.erase(found);
    // When the free list is full its front entry, the one returned longest ago, is destroyed to
    // make room for the new one at the back.
    if (m_free.size() >= kMaxFree && QZDirectXResources) {
        QZDirectXResources->ReleaseTexture(m_free.front().Id);
        m_free.erase(m_free.begin());
    }
    m_free.push_back(entry);
}

size_t TQZOSDTexturePool::FreeCount() const {
    std::lock_guard lock(m_lock);
    return m_free.size();
}

// Callers with the same name share one pool. The map holds weak pointers, so a pool dies with its
// last user and the next request makes a new one. The lock covers both the lookup and the
// creation, so two threads cannot make two pools for one name.
std::shared_ptr<TQZOSDTexturePool> GetOSDTexturePool(const std::string& name) {
    static std::mutex lock;
    static std::map<std::string, std::weak_ptr<TQZOSDTexturePool>> pools;
    std::lock_guard guard(lock);
    // The index operator adds an empty entry for a new name, whose lock gives null just as for an
    // expired pool, so one branch handles both cases.
    std::shared_ptr<TQZOSDTexturePool> pool = pools[name].lock();
    if (!pool) {
        pool = std::make_shared<TQZOSDTexturePool>(name);
        pools[name] = pool;
    }
    return pool;
}

// ---------------------------------------------------------------------------------------------------------
// Layers, nodes, data

IQZImagePtr TQZTalvorOSDLayer::TPictureItem::GetImage() {
    // The first call decides for good: Tried is set before any work, so a picture that fails to
    // decode returns null from then on instead of being decoded again on each render.
    if (Tried) return Image;
    Tried = true;
    if (!RawData || RawData->GetSize() <= 0) return nullptr;
    try {
        IQZImagePtr image = CreateQZImage();
        image->LoadFromQZMem(RawData);
        image->SetPixelFormat(4);
        // Assigned only after loading and conversion have both succeeded, so a half-prepared image
        // is not kept.
        Image = image;
    } catch (const std::exception& e) {
        OutputDebugString(std::string("OSD picture: ") + e.what());
    }
    return Image;
}

// Copies the raw buffer and collects the pictures but decodes neither; that waits for Parse and
// GetImage. Null data leaves a layer without content.
TQZTalvorOSDLayer::TQZTalvorOSDLayer(const IQZDataPtr& data, const std::string& name, const std::string& path)
    : Path(path), Name(name) {
    if (!data) return;
    Width = data->GetInteger("Dx", 0);
    if (IQZMemPtr buffer = data->GetRawData("Buf"); buffer && buffer->GetSize() > 0)
        Buffer.assign(reinterpret_cast<const char*>(buffer->GetPtr()), size_t(buffer->GetSize()));
    if (IQZDataPtr pics = data->GetQZData("Pics"))
        for (const IQZDataPtr& pic : pics->GetQZDatas()) {
            if (!pic) continue;
            TPictureItem item;
            item.Id = pic->GetInteger("Id", 0);
            item.RawData = pic->GetRawData("RawData");
            // When two pictures have the same id, emplace keeps the first.
            Pictures.emplace(item.Id, std::move(item));
        }
}

// Runs once per layer, even after an error, because the flag is set first. A bad object ends the
// loop, but the objects read before it stay and are drawn. For example, the twelve bytes 02 00 64
// 00 32 00 0A 00 00 00 FF FF give a circle at (100, 50) with radius 10 in colour 0xFFFF0000, which
// adds 8 lines.
void TQZTalvorOSDLayer::Parse() {
    if (Parsed) return;
    Parsed = true;
    Text = PendingText;
    TQZByteInputStream stream(reinterpret_cast<const uint8_t*>(Buffer.data()), Buffer.size());
    try {
        while (!stream.EndOfStream()) {
            const uint16_t code = stream.ReadWord();
            uint16_t length = 0;
            // Codes from 25 up are followed by a word with their length, which lets an unknown one
            // of them be stepped over whole.
            if (code >= 25) length = stream.ReadWord();
            std::unique_ptr<TQZLayerObject> object = CreateLayerObject(code, stream, *this);
            if (!object) {
                if (code >= 25) stream.Skip(length);
                continue;
            }
            // Counted only once the object is complete, so the totals match Objects; Render
            // reserves its vertices from them.
            LineCount += object->LineCount();
            TriangleCount += object->TriangleCount();
            object->Code = code;
            Objects.push_back(std::move(object));
        }
    } catch (const std::exception& e) {
        OutputDebugString(std::string("Error parsing OSD. Msg: ") + e.what());
    }
}

// The layer stores a width alone, so its height follows from the shape of the picture, or from 4:3
// when the picture size is unknown: a width of 640 then gives 480. It must run before GetScale,
// which needs Height.
void TQZTalvorOSDLayer::ComputeHeight(const TQZRenderData& renderData) {
    double aspect = 4.0 / 3.0;
    if (renderData.PictureSize.x() > 0 && renderData.PictureSize.y() > 0)
        aspect = renderData.PictureSize.x() / renderData.PictureSize.y();
    Height = RoundHalfEven(Width / aspect);
}

bool TQZTalvorOSDLayer::GetScale(const TQZRenderData& renderData, TQZLayerScale& scale) const {
    // A layer without a width (or whose height rounds to 0) has no scale: it is parsed, never drawn.
    if (Width <= 0 || Height <= 0) return false;
    // Destination pixels per layer unit: a layer 640 wide in a destination 1280 wide gets scale.X
    // 2. The scale is filled in only when the result is true.
    scale.Dest = renderData.DestRect;
    scale.X = double(scale.Dest.Width) / Width;
    scale.Y = double(scale.Dest.Height) / Height;
    return true;
}

// Builds the tree recursively and adds each layer to the shared flat list before those of its
// children, so parents are drawn first. The list holds raw pointers; the nodes own the layers and
// must outlive it.
TQZTalvorOSDNode::TQZTalvorOSDNode(const IQZDataPtr& data,
                                   std::vector<std::pair<std::string, TQZTalvorOSDLayer*>>& layers,
                                   const std::string& rootText) {
    Name = data ? data->GetString("Name", "") : "";
    const int32_t count = data ? data->GetInteger("Count", 0) : 0;
    // A node named Zones with Count 2 gets the path /root/Zones2. Visibility, the saved settings
    // and the menu identify layers by this text, so changing its form would lose stored
    // selections.
    Path = "/" + rootText + "/" + Name + std::to_string(count);
    IQZDataPtr d = data ? data->GetQZData("D") : nullptr;
    Layer = std::make_unique<TQZTalvorOSDLayer>(d, Name, Path);
    layers.emplace_back(Path, Layer.get());
    if (d) {
        // Kept apart from Text until Parse, so the text joins the information box once the layer
        // has been rendered.
        Layer->PendingText = d->GetString("Str", "");
        Public = d->GetBoolean("Public", true);
    }
    if (IQZDataPtr children = data ? data->GetQZData("Cdn") : nullptr)
        for (const IQZDataPtr& child : children->GetQZDatas())
            if (child) Children.push_back(std::make_unique<TQZTalvorOSDNode>(child, layers, rootText));
}

// The root node accepts null, so a record without this data still gives a tree with one empty
// layer instead of a null root.
TQZTalvorOSDData::TQZTalvorOSDData(const IQZDataPtr& data) {
    IQZDataPtr frameInfo = data ? data->GetQZData("FrameInfo") : nullptr;
    Root =
        std::make_unique<TQZTalvorOSDNode>(frameInfo ? frameInfo->GetQZData("Osd") : nullptr, Layers, "root");
}

// ---------------------------------------------------------------------------------------------------------
// The information

TQZTalvorOSDInfo::TQZTalvorOSDInfo(const IQZDataPtr& record)
    : Record(record), OSDData(record ? record->GetQZData("Data") : nullptr),
      Renderer(std::make_unique<TQZDirectXObjectRenderer>()) {}

// The cached ids refer to fonts in the shared resource manager, which outlives this object or is
// already gone; hence the check.
TQZTalvorOSDInfo::~TQZTalvorOSDInfo() {
    if (QZDirectXResources)
        for (auto& [key, id] : Fonts)
            QZDirectXResources->ReleaseFont(id);
}

// Replaces the whole selection: a layer whose path is not listed is hidden, an empty list hides
// all of them, and unknown paths have no effect.
void TQZTalvorOSDInfo::SetVisibleLayers(const std::vector<std::string>& paths) {
    const std::set<std::string> on(paths.begin(), paths.end());
    for (auto& [path, layer] : OSDData.Layers)
        layer->Visible = on.count(path) != 0;
}

// Returns the id of a cached font and creates it on first use, or -1 when there is none to be had.
// The ids stay owned by this object until its destructor.
int TQZTalvorOSDInfo::FontFor(TQZDirectX* directX, int height, int weight) {
    if (!directX || !QZDirectXResources || height <= 0) return -1;
    // A size from the camera never makes a glyph atlas beyond reason.
    height = std::min(height, kMaxOSDFontHeight);
    // The weight takes the low 12 bits, so it must stay below 4096 or it would mix with the
    // height. Height 16 and weight 700 give 16 * 4096 + 700 = 66236.
    const int key = (height << 12) | weight;
    if (auto found = Fonts.find(key); found != Fonts.end()) return found->second;
    int id = -1;
    if (Failed(QZDirectXResources->CreateFont(directX, height, 0, weight, 1, false, 1, 0, 0, 0, "Arial", id)))
        id = -1;
    // A failure is stored as -1 too, so a size that cannot be created is not tried again on each
    // render.
    Fonts[key] = id;
    return id;
}

// The order of the passes decides what covers what: lines, filled triangles, boxes and pictures,
// filled polygons, then the information box and all glyphs.
void TQZTalvorOSDInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    LastRender = {};
    if (!directX || !directX->GetDevice()) return;
    Renderer->SetDirectX(directX);
    TQZGLDevice* device = directX->GetDevice();
    // The glyph batch is tied to one device and must be rebuilt when rendering moves to another.
    if (!Sprite || Sprite->Device() != device) Sprite = std::make_unique<TQZGLGlyphBatch>(device);
    Sprite->Clear();
    // The visible layers that can be drawn, with their scales.
    std::vector<std::pair<TQZTalvorOSDLayer*, TQZLayerScale>> visible;
    int lines = 0, triangles = 0;
    for (auto& [path, layer] : OSDData.Layers) {
        if (!layer->Visible) continue;
        // Parse supplies the counts and ComputeHeight the height that GetScale divides by, so
        // these three calls must keep their order.
        layer->Parse();
        layer->ComputeHeight(renderData);
        TQZLayerScale scale;
        if (!layer->GetScale(renderData, scale)) continue;
        visible.emplace_back(layer, scale);
        lines += layer->LineCount;
        triangles += layer->TriangleCount;
    }
    directX->SetTexture(-1);
    device->SetFVF(D3DFVF_SCREENVERTEX);
    device->SetRenderState(D3DRS_ZENABLE, 0);
    directX->SetAlphaBlending(true);
    if (lines > 0) {
        // Sized from the counts of the layers, while each object writes at index and moves it on.
        // The writers do not check the bounds, so an object that writes more than it counted would
        // overrun the buffer.
        std::vector<TQZScreenVertex> vertices(size_t(lines) * 2);
        int index = 0;
        for (auto& [layer, scale] : visible)
            for (auto& object : layer->Objects)
                object->AddLines(vertices.data(), index, scale, renderData);
        // Uses the vertices really written, not the expected count, so unused entries at the end
        // are not drawn.
        device->DrawPrimitiveUP(D3DPT_LINELIST, uint32_t(index / 2), vertices.data(),
                                sizeof(TQZScreenVertex));
        ++LastRender.LineListCalls;
        LastRender.Lines = index / 2;
    }
    if (triangles > 0) {
        std::vector<TQZScreenVertex> vertices(size_t(triangles) * 3);
        int index = 0;
        for (auto& [layer, scale] : visible)
            for (auto& object : layer->Objects)
                object->AddTriangles(vertices.data(), index, scale, renderData);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(index / 3), vertices.data(),
                                sizeof(TQZScreenVertex));
        ++LastRender.TriangleListCalls;
        LastRender.Triangles = index / 3;
    }
    // The paper pass: boxes, arrows, histograms and pictures at once through the information's renderer; the
    // filled polygons go on a drawing paper over the destination, which draws them through its own renderer
    // at the end of the pass.
    Paper.clear();
    for (auto& [layer, scale] : visible)
        for (auto& object : layer->Objects)
            object->Draw(directX, *this, scale, renderData);
    if (!Paper.empty()) {
        auto paper =
            TQZVirtualPaper::CreateForRect(directX->Control, pmPolygon, renderData.DestRect.ToRect());
        for (const TQZOSDPaperPolygon& polygon : Paper) {
            TQZPaperPolygon* figure = paper->AddPolygonFigure(polygon.Points, false);
            // The active and inactive colours are set alike and the handles hidden, so the figure
            // looks the same in either state and shows no editing marks.
            figure->FillColour = figure->InactiveFillColour = polygon.FillColor;
            figure->OutlineColour = figure->InactiveOutlineColour = polygon.LineColor;
            figure->ShowHandles = false;
        }
        paper->Selected = nullptr;
        paper->PaintInRect(directX, renderData.DestRect);
        // Sets the texture, vertex format and blending again after the paper has painted, because
        // the boxes drawn next rely on them.
        directX->SetTexture(-1);
        device->SetFVF(D3DFVF_SCREENVERTEX);
        directX->SetAlphaBlending(true);
    }
    Paper.clear();
    // The text pass: the sprite collects the glyph quads of every text and of the information box, whose box
    // is drawn meanwhile; its end draws them all over the boxes in one draw call per atlas texture.
    std::string joined;
    for (auto& [layer, scale] : visible) {
        for (auto& object : layer->Objects)
            object->DrawTexts(directX, *this, scale, renderData);
        // Texts are joined in layer order with a line break between them: A and B give A, CR LF,
        // B. Layers without text leave no blank line.
        if (!layer->Text.empty()) joined += (joined.empty() ? "" : "\r\n") + layer->Text;
    }
    DrawInformationBox(directX, renderData, joined);
    // Read before the batch is cleared below, which would lose the count.
    LastRender.Texts = int(Sprite->TextCount());
    ++LastRender.GlyphBatchCalls;
    Renderer->DrawGlyphBatch(*Sprite);
    Sprite->Clear();
    // Undoes the blending and depth settings made at the start, so later drawing finds depth
    // testing on and blending off.
    directX->SetAlphaBlending(false);
    device->SetRenderState(D3DRS_ZENABLE, 1);
}

// Measures the wrapped text from four pixels inside the destination, draws the box at once and
// leaves the glyphs to the batch. The caller must have created Sprite, and its batch is drawn
// later, which puts the text over the box.
void TQZTalvorOSDInfo::DrawInformationBox(TQZDirectX* directX, const TQZRenderData& renderData,
                                          const std::string& text) {
    TQZGLFont* font = FontObject(FontFor(directX, 16, 700));
    if (!font) return;
    const TQZFloatRect& dest = renderData.DestRect;
    TQZRect measured{RoundHalfEven(dest.Left + 4), RoundHalfEven(dest.Top + 4), RoundHalfEven(dest.Right),
                     RoundHalfEven(dest.Bottom)};
    font->DrawText(text, measured, DT_CALCRECT | DT_WORDBREAK, 0xFFFFFFFF);
    const TQZRect box{measured.Left - 1, measured.Top - 1, measured.Right + 2, measured.Bottom + 1};
    const TQZFloatRect boxRect = TQZFloatRect::FromRect(box);
    Renderer->DrawQuad(boxRect, 0xA0202020);
    Renderer->DrawRectangleLines(boxRect, 0xFF606060, false);
    // Somewhat wider than the measured area, so lines break no earlier than when measured. A text
    // measured from 4 to 104 gets a box from 3 to 106 and a text rectangle from 5 to 108, 103
    // pixels against 100.
    TQZRect textRect{box.Left + 2, box.Top + 2, box.Right + 2, box.Bottom + 2};
    font->BatchText(*Sprite, text, textRect, DT_WORDBREAK | DT_NOCLIP, 0xFFFFFFFF);
}

// ---------------------------------------------------------------------------------------------------------
// Settings, display detector, menu

IQZDataPtr TQZTalvorOSDDisplayDetectorSettings::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("RenderTexts", RenderTexts);
    IQZDataPtr layers = data->SetNewQZData("Layers");
    for (const std::string& path : Layers)
        layers->AddString(path);
    return data;
}

// Missing data gives the defaults, texts on and no layers. The old list is cleared first, so
// nothing from an earlier load remains.
void TQZTalvorOSDDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    RenderTexts = data ? data->GetBoolean("RenderTexts", true) : true;
    Layers.clear();
    if (IQZDataPtr layers = data ? data->GetQZData("Layers") : nullptr) Layers = layers->GetStrings();
}

void TQZTalvorOSDDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                           TQZTalvorOSDDisplayDetectorSettings* settings) {
    if (!Info) return;
    // Without settings the information keeps the visibility it already has. With them, the
    // selection is applied again on each render, so a menu click shows at the next one.
    if (settings) {
        Info->SetVisibleLayers(settings->Layers);
        Info->SetRenderTexts(settings->RenderTexts);
    }
    Info->Render(directX, renderData);
}

namespace {
// Adds items for the children of a node, so the root itself gets none. A child that is not public
// is left out together with everything below it.
void AddNodeItems(const IQZPopUpItemPtr& parent, const TQZTalvorOSDNode& node,
                  TQZTalvorOSDDisplayDetectorSettings* settings) {
    for (const auto& child : node.Children) {
        if (!child->Public) continue;
        const bool checked = settings && std::find(settings->Layers.begin(), settings->Layers.end(),
                                                   child->Path) != settings->Layers.end();
        const std::string path = child->Path;
        const bool hasChildren = std::any_of(child->Children.begin(), child->Children.end(),
                                             [](const auto& c) { return c->Public; });
        // The handler runs long after this loop, so it copies the path instead of referring to the
        // node. It keeps the settings as a raw pointer, so they must live as long as the menu.
        IQZPopUpItemPtr item = parent->AddChild(
            child->Name, 0, checked, [settings, path, hasChildren](const IQZPopUpItemPtr& clicked) {
                // An item with public children just opens its submenu; only items without them
                // switch a layer.
                if (hasChildren || !settings) return;
                // Searched again at the click, because the list may have changed since the menu
                // was built. A path that is present is removed, one that is absent is added, and
                // the check mark follows.
                auto found = std::find(settings->Layers.begin(), settings->Layers.end(), path);
                const bool on = found == settings->Layers.end();
                if (on)
                    settings->Layers.push_back(path);
                else
                    settings->Layers.erase(found);
                if (clicked) clicked->SetChecked(on);
            });
        item->SetHint(path);
        AddNodeItems(item, *child, settings);
    }
}
} // namespace

void TQZTalvorOSDDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item,
                                               TQZTalvorOSDDisplayDetectorSettings* settings,
                                               TQZPopUpItemEvent onClick) {
    if (!item) return;
    // The event is moved into this item and cannot be used afterwards; the layer items below have
    // handlers of their own.
    IQZPopUpItemPtr enabled = item->AddChild("Enabled", item->GetData(), true, std::move(onClick));
    enabled->SetData(item->GetData());
    if (Info && Info->GetRootNode()) AddNodeItems(item, *Info->GetRootNode(), settings);
}

// ---------------------------------------------------------------------------------------------------------
// The driver's kinds

namespace {
// Guards g_kinds, and each function below that touches the set takes it first.
std::mutex g_kindsLock;
std::set<std::string> g_kinds;
} // namespace

// Inserting into a set makes repeated registration harmless.
void RegisterTalvorOSDKind() {
    std::lock_guard lock(g_kindsLock);
    g_kinds.insert(kTalvorOSDKindName);
}

void RegisterCodecDetectorKinds() {
    RegisterTalvorOSDKind();
    RegisterTalvorMotionInfoKinds();
    RegisterCodecFirstGenKinds();
}

void UnregisterCodecKinds() {
    UnregisterTalvorMotionInfoKinds();
    // Taken only after the motion kinds are unregistered, so that call does not run while this
    // lock is held.
    std::lock_guard lock(g_kindsLock);
    g_kinds.clear();
}

bool CodecKindRegistered(const std::string& kindName) {
    std::lock_guard lock(g_kindsLock);
    return g_kinds.count(kindName) != 0;
}

// Gives null for a missing record, another class or a kind that is not registered, so registration
// must come first. The layer tree is built here, while the drawings are decoded when first
// rendered.
std::shared_ptr<TQZTalvorOSDInfo> CreateCodecMotionInfo(const IQZDataPtr& record) {
    if (!record) return nullptr;
    const std::string kind = record->GetString("Class", "");
    if (kind != kTalvorOSDKindName || !CodecKindRegistered(kind)) return nullptr;
    return std::make_shared<TQZTalvorOSDInfo>(record);
}
