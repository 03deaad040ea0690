// Drawing utilities: geometry tables, strings, band paths, outlined text, saved bitmaps.
#include "video/QZDrawUtils.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QPainter>
#include <QProcess>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>

#include <zlib.h>

#include "foundation/QZData.h"
#include "tests/platform/gl/GLTestApp.h"
#include "video/QZDirectX.h"
#include "tests/support/QZTestWait.h"

namespace QZDrawUtils_test {
using namespace qzgl;

namespace {

// Checks the drawing helpers from plain geometry up to saved picture files. The geometry, colour
// and string functions are compared with worked results, including the edges where rounding,
// touching or empty input decides. The painting functions draw into a QImage whose pixels are then
// sampled, counted or enclosed by InkBounds, with tolerances where fonts and antialiasing have a
// say. Saved files are checked from outside, by ffprobe or by their header bytes. Painters are
// ended or go out of scope before their image is read.
TEST(DrawUtilsGeometry, RectanglesAndPoints) {
    TQZRect r{0, 0, 10, 10};
    struct {
        int x, y;
        bool in;
    } points[] = {{5, 5, true}, {0, 5, false}, {10, 5, false}, {5, 0, false}, {5, 10, false}, {1, 9, true}};
    // All four edges are outside: x = 0 and x = 10 both fail, and only 0 < x < 10 with 0 < y < 10
    // passes.
    for (auto p : points)
        EXPECT_EQ(PointInRect(r, p.x, p.y), p.in) << p.x << "," << p.y;
    // Unlike PointInRect, a shared corner counts as a collision here; a gap of one unit does not.
    EXPECT_TRUE(CollideRect(r, {10, 10, 20, 20})) << "touching";
    EXPECT_FALSE(CollideRect(r, {11, 0, 20, 10}));
    // Right and Bottom are the largest coordinates themselves, with no 1 added, so a single point
    // gives a rectangle of zero size.
    EXPECT_EQ(GetBound({QPoint(5, 7)}), (TQZRect{5, 7, 5, 7}));
    EXPECT_EQ(GetBound({QPoint(10, 1), QPoint(5, 2), QPoint(3, 0)}), (TQZRect{3, 0, 10, 2}));
    EXPECT_EQ(GetRectCenter({0, 0, -5, 5}), QPoint(-2, 2)) << "division towards zero";
    // s = 2.5: the height 2.5 rounds to even (2), the top offset 1.25 to 1.
    EXPECT_EQ(GetOptimalRect({0, 0, 5, 5}, 2, 1), (TQZRect{0, 1, 5, 3}));
    EXPECT_EQ(GetOptimalRect({0, 0, 40, 30}, 4, 3), (TQZRect{0, 0, 40, 30}));
    EXPECT_EQ(GetOptimalRect({1, 2, 40, 30}, 0, 3), (TQZRect{1, 2, 40, 30})) << "no size: unchanged";
    // The full width is kept: 100 / 4 = 25 high, so the free 15 are split into 7.5 on each side.
    // The edges 7.5 and 32.5 both round to the even neighbour, 8 and 32, and the result is 24
    // high.
    EXPECT_EQ(BoundOptimalRect({0, 0, 100, 40}, 4.0), (TQZRect{0, 8, 100, 32}));
    // Too tall for the aspect, so the height is kept: 100 x 0.2 = 20 wide, with 10 left free on
    // either side.
    EXPECT_EQ(BoundOptimalRect({0, 0, 40, 100}, 0.2), (TQZRect{10, 0, 30, 100}));
    // Neither 0 nor NaN can serve as an aspect; the rectangle comes back as it was instead of
    // collapsing.
    EXPECT_EQ(BoundOptimalRect({0, 0, 40, 100}, 0.0), (TQZRect{0, 0, 40, 100}));
    EXPECT_EQ(BoundOptimalRect({0, 0, 40, 100}, std::nan("")), (TQZRect{0, 0, 40, 100}));
    // The floating point form keeps the halves that the integer form has to round.
    TQZFloatRect d = BoundOptimalRectD(TQZFloatRect::Create(0, 0, 100, 40), 4.0);
    EXPECT_FLOAT_EQ(d.Top, 7.5f);
    EXPECT_FLOAT_EQ(d.Bottom, 32.5f);
    // The panel rectangle gives the vertical share before the horizontal one: left 0.25 x 100 =
    // 25, top 0.5 x 50 = 25, right 0.75 x 100 = 75. The bottom is 0.999 x 50 = 49.95, which this
    // overload cuts to 49 while the one with separate sizes gives 50.
    EXPECT_EQ(QZDisplayPanelRectToDisplayRect({0.5f, 0.25f, 0.999f, 0.75f}, QSize(100, 50)),
              (TQZRect{25, 25, 75, 49}));
    EXPECT_EQ(QZDisplayPanelRectToDisplayRect({0.5f, 0.25f, 0.999f, 0.75f}, 100, 50),
              (TQZRect{25, 25, 75, 50}));

    std::vector<QPoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // The second argument is the index of the last point, not the number of points: 3 for four
    // corners, -1 for no polygon at all.
    EXPECT_TRUE(PointInPolyEx(square, 3, 5, 5));
    EXPECT_FALSE(PointInPolyEx(square, 3, 15, 5));
    EXPECT_FALSE(PointInPolyEx(square, -1, 5, 5));
    // A five-pointed star drawn in one stroke: its centre lies inside twice, so even-odd leaves it out.
    std::vector<QPoint> star;
    for (int k = 0; k < 5; ++k) {
        // Starts at the top and goes on by 4/5 of a half turn, 144 degrees, so each stroke skips a
        // corner and the lines cross. The first corner is (50, 10), which puts (50, 20) inside the
        // upper tip.
        double a = -std::numbers::pi / 2 + k * 4 * std::numbers::pi / 5;
        star.emplace_back(int(std::lround(50 + 40 * std::cos(a))), int(std::lround(50 + 40 * std::sin(a))));
    }
    EXPECT_FALSE(PointInPolyEx(star, 4, 50, 50));
    EXPECT_TRUE(PointInPolyEx(star, 4, 50, 20));
}

TEST(DrawUtilsGeometry, VectorsAnglesAndArrows) {
    // With true the angle is measured round the full turn in one direction, which makes this pair
    // 270 degrees; with false it is the plain angle between the two, 90 degrees.
    EXPECT_NEAR(AngleBetween({1, 0}, {0, 1}, true), 3 * std::numbers::pi / 2, 1e-5);
    EXPECT_NEAR(AngleBetween({1, 0}, {0, 1}, false), std::numbers::pi / 2, 1e-5);
    // A vector without length has no direction; the answer is 0 and not NaN.
    EXPECT_EQ(AngleBetween({0, 0}, {0, 1}, true), 0);
    EXPECT_DOUBLE_EQ(ReScale(0, 10, 5, 100, 200), 150);
    TQZVector2 hit;
    EXPECT_TRUE(VecInt({0, 0}, {10, 10}, {0, 10}, {10, 0}, hit));
    EXPECT_FLOAT_EQ(hit.x, 5);
    // Parallel lines have no crossing point, so only the return value is looked at.
    EXPECT_FALSE(VecInt({0, 0}, {10, 0}, {0, 1}, {10, 1}, hit));
    EXPECT_FLOAT_EQ(DistanceFromLine({0, 0}, {10, 0}, {3, 4}), 4);
    // The points tested are (5, 1) and (5, 3) against a line along y = 0 with a width of 2. A line
    // without length contains nothing, not even its own point.
    EXPECT_TRUE(CheckPointInLine({0, 0}, {10, 0}, 2, 5, 1));
    EXPECT_FALSE(CheckPointInLine({0, 0}, {10, 0}, 2, 5, 3));
    EXPECT_FALSE(CheckPointInLine({0, 0}, {0, 0}, 2, 0, 0));

    // The outline needs seven points: out along one side of the shaft, round the head and back
    // along the other. With a width of 2 the shaft lies 1 to either side, the head begins 6 before
    // the end and spreads 3 to either side, and index 3 is the tip.
    TQZVectorArray v(7);
    ASSERT_TRUE(CreateDirection({0, 0}, {20, 0}, v, 2));
    TQZVector2 expected[7] = {{0, 1}, {14, 1}, {14, 3}, {20, 0}, {14, -3}, {14, -1}, {0, -1}};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(v[size_t(i)].x, expected[i].x, 1e-4) << i;
        EXPECT_NEAR(v[size_t(i)].y, expected[i].y, 1e-4) << i;
    }
    // Both refusals protect the calculation: a length of 0.0005 is too little to take a direction
    // from, and six entries cannot hold seven points.
    EXPECT_FALSE(CreateDirection({0, 0}, {0.0005f, 0}, v, 2));
    TQZVectorArray shortArray(6);
    EXPECT_FALSE(CreateDirection({0, 0}, {20, 0}, shortArray, 2));
}

TEST(DrawUtilsGeometry, FourComponentPointsAndTheEdgeASegmentCrosses) {
    EXPECT_EQ(D3DXVec2ToVec4({1.5f, -2}), (TQZVector4{1.5f, -2, 0, 1}));
    EXPECT_EQ(D3DXVec2ToVec4({0, 0}), (TQZVector4{0, 0, 0, 1}));
    // z and w are simply dropped. There is no division by w, which would have turned 3 and 4 into
    // 0.5 and 0.67.
    const TQZVector2 back = D3DXVec4ToVec2({3, 4, 5, 6});
    EXPECT_EQ(std::pair(back.x, back.y), std::pair(3.0f, 4.0f));

    const TQZRect rect{10, 20, 110, 70};
    // none holds values that no edge of this rectangle produces. The outputs start with it, so a
    // call that returns false can be shown to have written nothing.
    const TQZVector4 topLeft{10, 20, 0, 1}, topRight{110, 20, 0, 1}, bottomRight{110, 70, 0, 1},
        bottomLeft{10, 70, 0, 1}, none{-1, -1, -1, -1};
    // hit is the point on the edge; edgeA and edgeB are that edge's corners, going clockwise as
    // seen on the screen. When several edges qualify the order of trying decides: the top comes
    // before the bottom and the left, and the right before the left.
    struct Case {
        const char* name;
        TQZVector4 p1, p2;
        bool crosses;
        TQZVector4 hit, edgeA, edgeB;
    } cases[] = {
        {"out through the right",
         {60, 45, 0, 1},
         {160, 45, 0, 1},
         true,
         {110, 45, 0, 1},
         topRight,
         bottomRight},
        {"out through the top", {60, 45, 0, 1}, {60, -30, 0, 1}, true, {60, 20, 0, 1}, topLeft, topRight},
        {"out through the bottom",
         {60, 45, 0, 1},
         {60, 120, 0, 1},
         true,
         {60, 70, 0, 1},
         bottomRight,
         bottomLeft},
        {"out through the left", {60, 45, 0, 1}, {-40, 45, 0, 1}, true, {10, 45, 0, 1}, bottomLeft, topLeft},
        {"through top and bottom: the top first",
         {60, 120, 0, 1},
         {60, -30, 0, 1},
         true,
         {60, 20, 0, 1},
         topLeft,
         topRight},
        {"through a corner: the top first",
         {0, 10, 0, 1},
         {20, 30, 0, 1},
         true,
         {10, 20, 0, 1},
         topLeft,
         topRight},
        {"along the top edge: the right edge at its corner",
         {0, 20, 0, 1},
         {200, 20, 0, 1},
         true,
         {110, 20, 0, 1},
         topRight,
         bottomRight},
        {"ending on the edge", {60, 45, 0, 1}, {60, 20, 0, 1}, true, {60, 20, 0, 1}, topLeft, topRight},
        {"z and w interpolated",
         {60, 45, 0.2f, 1},
         {160, 45, 0.6f, 3},
         true,
         {110, 45, 0.4f, 2},
         topRight,
         bottomRight},
        {"inside", {20, 30, 0, 1}, {100, 60, 0, 1}, false, none, none, none},
        {"above, parallel", {0, 0, 0, 1}, {200, 0, 0, 1}, false, none, none, none},
        {"crossing the edges' lines beside the edges",
         {200, 0, 0, 1},
         {200, 100, 0, 1},
         false,
         none,
         none,
         none},
        {"moving too little across", {60, 19.99996f, 0, 1}, {60, 20.00004f, 0, 1}, false, none, none, none},
        {"a point", {10, 20, 0, 1}, {10, 20, 0, 1}, false, none, none, none},
    };
    // The hit is interpolated in all four components. From (60, 45, 0.2, 1) to (160, 45, 0.6, 3)
    // the right edge at x = 110 is reached halfway, which gives z = 0.4 and w = 2. An edge
    // parallel to the segment is passed over, so a line along the top is reported on the right
    // edge.
    for (const Case& c : cases) {
        TQZVector4 hit = none, edgeA = none, edgeB = none;
        EXPECT_EQ(LineIntRect(rect, c.p1, c.p2, hit, edgeA, edgeB), c.crosses) << c.name;
        EXPECT_NEAR(hit.x, c.hit.x, 1e-4) << c.name;
        EXPECT_NEAR(hit.y, c.hit.y, 1e-4) << c.name;
        EXPECT_NEAR(hit.z, c.hit.z, 1e-6) << c.name;
        EXPECT_NEAR(hit.w, c.hit.w, 1e-6) << c.name;
        EXPECT_EQ(edgeA, c.edgeA) << c.name;
        EXPECT_EQ(edgeB, c.edgeB) << c.name;
    }
}

TEST(DrawUtilsText, SplittingScaleDownsAndColours) {
    std::vector<std::string> pieces;
    // A separator in first place does not split, while one further on does, and two in a row give
    // an empty piece between them. Each call replaces the former content of pieces.
    SepareString(";a", ';', pieces);
    EXPECT_EQ(pieces, std::vector<std::string>{";a"});
    SepareString("a;;b", ';', pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "", "b"}));
    SepareString("x", ';', pieces);
    EXPECT_EQ(pieces, std::vector<std::string>{"x"});
    EXPECT_EQ(GetImageScaleDownByIndex(0), 0);
    // An index past the last entry gives 0, the same as index 0 itself, so a bad index means no
    // scaling down.
    EXPECT_EQ(GetImageScaleDownByIndex(5), 0);
    EXPECT_EQ(GetImageScaleDownByIndex(3), 3);
    EXPECT_STREQ(ImageScaleDowns[4].Caption, "Steenth size (1 / 16)");
    uint8_t r, g, b;
    HSL_TO_RGB(r, g, b, 0, 0, 0.5f);
    EXPECT_EQ(r, 128); // 127.5 rounds to even
    HSL_TO_RGB(r, g, b, 0, 1, 0.5f);
    EXPECT_EQ((std::array{r, g, b}), (std::array<uint8_t, 3>{255, 0, 0}));
    float fr, fg, fb;
    // A hue of -1 stands for no hue: the three channels all take the value 0.25, although the
    // saturation is 1.
    HSV_TO_RGB(fr, fg, fb, -1, 1, 0.25f);
    EXPECT_EQ((std::array{fr, fg, fb}), (std::array{0.25f, 0.25f, 0.25f}));
    // Hue runs from 0 to 1 for the full circle, so a third of it is pure green.
    HSV_TO_RGB(fr, fg, fb, 1.0f / 3, 1, 1);
    EXPECT_NEAR(fg, 1, 1e-5);
    EXPECT_NEAR(fr, 0, 1e-5);
}

// The rectangle around every pixel that differs from the background colour (empty when none does).
QRect InkBounds(const QImage& image, QRgb background) {
    // A default QRect is null and uniting with it returns the other rectangle, so the first
    // differing pixel starts the bounds. right() and bottom() of the result are the last inked
    // pixels, not one beyond them.
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) ink |= QRect(x, y, 1, 1);
    return ink;
}

// Counts exact matches of the RGB part only. Pixels blended by antialiasing are missed, which is
// why callers ask for a modest minimum and not for an area.
int CountRGB(const QImage& image, uint32_t rgb) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += (image.pixel(x, y) & 0xFFFFFF) == rgb;
    return count;
}

TEST(DrawUtilsCanvas, ColoursAndFontSetPenBrushAndTextBackground) {
    REQUIRE_GL_APP();
    QImage image(120, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter canvas(&image);
    // These colours have red in the lowest byte and blue in the third, the reverse of QRgb, so
    // 0x000000FF is red here but blue in the pixel checks below.
    SetCanvasColors(canvas, 0x000000FF, 0x00FF0000); // VCL: red pen, blue brush
    EXPECT_EQ(canvas.pen().color(), QColor(255, 0, 0));
    EXPECT_EQ(canvas.brush().color(), QColor(0, 0, 255));
    EXPECT_EQ(canvas.brush().style(), Qt::SolidPattern);
    canvas.drawRect(2, 2, 20, 20);

    struct Case {
        const char* name;
        std::string font;
        std::string family; // what is drawn: the program's own family for the face
        int size;
        bool bold, opaque;
        uint32_t color;
        QColor pen;
    } cases[] = {
        {"clear, bold", "Arial", "DejaVu Sans", 14, true, false, 0x0000FF00, QColor(0, 255, 0)},
        {"opaque, regular", "Courier New", "DejaVu Sans Mono", 9, false, true, 0x00000080, QColor(128, 0, 0)},
    };
    for (const Case& c : cases) {
        // Setting the font also sets the pen to the text colour and switches the brush between
        // solid and none. The brush colour set before must outlast both cases, since the opaque
        // text further down is boxed in it.
        SetCanvasFont(canvas, c.font, c.size, c.bold, c.color, c.opaque);
        EXPECT_EQ(canvas.font().family().toStdString(), c.family) << c.name;
        EXPECT_EQ(canvas.font().pointSize(), c.size) << c.name;
        EXPECT_EQ(canvas.font().bold(), c.bold) << c.name;
        EXPECT_EQ(canvas.pen().color(), c.pen) << c.name << ": text is drawn with the pen";
        EXPECT_EQ(canvas.brush().style(), c.opaque ? Qt::SolidPattern : Qt::NoBrush) << c.name;
        EXPECT_EQ(canvas.brush().color(), QColor(0, 0, 255)) << c.name << ": the brush keeps its colour";
        EXPECT_EQ(canvas.backgroundMode(), c.opaque ? Qt::OpaqueMode : Qt::TransparentMode) << c.name;
    }
    // Text on a clear brush leaves the white around the letters; on the solid one it is boxed in blue.
    SetCanvasFont(canvas, "Arial", 12, false, 0, false);
    canvas.drawText(30, 25, "clear");
    SetCanvasFont(canvas, "Arial", 12, false, 0, true);
    canvas.drawText(30, 50, "opaque");
    // Ends the painting before the image is saved and sampled.
    canvas.end();
    SaveTestPicture(image, "canvas");
    EXPECT_TRUE(PixelIs(image, 10, 10, 0x0000FF)) << "the rectangle's inside";
    EXPECT_TRUE(PixelIs(image, 2, 10, 0xFF0000)) << "its edge";
    // Both cut-outs begin at x = 28, to the right of the blue rectangle, so any blue found in them
    // comes from the text's background. The first covers the line with its baseline at 25, the
    // second the one at 50.
    EXPECT_EQ(CountRGB(image.copy(28, 5, 90, 24), 0x0000FF), 0) << "no background behind clear text";
    EXPECT_GT(CountRGB(image.copy(28, 30, 90, 28), 0x0000FF), 50) << "the brush behind opaque text";
}

// The text's block is centred in the rectangle both ways: wrapped within its width when asked, one line
// (clipped to the rectangle) when not; the block's top is the rectangle's middle less half its height.
TEST(DrawUtilsCanvas, CenteredTextSitsInTheMiddleOfItsRectangle) {
    REQUIRE_GL_APP();
    struct Case {
        const char* name;
        TQZRect rect;
        std::string text;
        bool wrap;
        // The number of lines depends on the font's widths, so a wrapped text is given a range; a
        // text that must not wrap has the same number twice.
        int minLines, maxLines;
    } cases[] = {
        {"one line", {0, 0, 240, 100}, "Centred", false, 1, 1},
        {"moved rectangle", {60, 40, 200, 110}, "Hx", false, 1, 1},
        {"wrapped into lines", {40, 10, 140, 150}, "alpha beta gamma delta", true, 2, 4},
        {"not wrapped", {40, 10, 140, 150}, "alpha beta gamma delta", false, 1, 1},
        {"line breaks of its own", {0, 0, 240, 100}, "one\ntwo", false, 2, 2},
    };
    for (const Case& c : cases) {
        QImage image(260, 170, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter canvas(&image);
        SetCanvasColors(canvas, 0, 0x00FFFFFF);
        SetCanvasFont(canvas, "Arial", 12, false, 0, false);
        // Read while the painter is still active, because the line height is needed after it has
        // ended.
        const int lineSpacing = canvas.fontMetrics().lineSpacing();
        DrawCenteredText(canvas, c.rect, c.text, c.wrap);
        canvas.end();
        SCOPED_TRACE(std::string(c.name) + " " + SaveTestPicture(image, c.name));
        const QRect ink = InkBounds(image, qRgb(255, 255, 255));
        ASSERT_FALSE(ink.isEmpty()) << c.name;
        const double middleX = (c.rect.Left + c.rect.Right) / 2.0,
                     middleY = (c.rect.Top + c.rect.Bottom) / 2.0;
        // right() is the last inked column, hence the 1 added to get the middle of the ink.
        // Sideways 3 pixels are allowed for the letters' own margins.
        EXPECT_NEAR((ink.left() + ink.right() + 1) / 2.0, middleX, 3) << c.name;
        // Vertically it is the line that gets centred and not the ink: letters do not fill the
        // line evenly, so up to half a line of difference is accepted.
        EXPECT_NEAR((ink.top() + ink.bottom() + 1) / 2.0, middleY, lineSpacing / 2.0) << c.name;
        EXPECT_GE(ink.left(), c.rect.Left) << c.name;
        EXPECT_LT(ink.right(), c.rect.Right) << c.name;
        // The lines the ink spans.
        EXPECT_GT(ink.height(), (c.minLines - 1) * lineSpacing) << c.name;
        // Together with the lower limit this fixes the line count: ink of two lines is taller than
        // one line spacing and at most two.
        EXPECT_LE(ink.height(), c.maxLines * lineSpacing) << c.name;
    }
}

TEST(DrawUtilsCanvas, BoolPaletteShowsMaskValuesAsRed) {
    // The table turns a mask's byte straight into a colour: value 1 shows as red 1, practically
    // black to the eye, yet the value can still be read from the red channel after conversion.
    const QList<QRgb> palette = CreateBoolPalette();
    ASSERT_EQ(palette.size(), 2);
    struct Case {
        uint8_t value;
        QRgb rgb;
    } cases[] = {{0, qRgb(0, 0, 0)}, {1, qRgb(1, 0, 0)}};
    QImage mask(2, 1, QImage::Format_Indexed8);
    mask.setColorTable(palette);
    for (const Case& c : cases) {
        EXPECT_EQ(palette[c.value], c.rgb) << int(c.value);
        // The value doubles as the x position, so each column of the 2 x 1 mask shows its own
        // palette entry.
        mask.setPixel(int(c.value), 0, c.value);
    }
    const QImage shown = mask.convertToFormat(QImage::Format_RGB32);
    for (const Case& c : cases)
        EXPECT_EQ(shown.pixel(int(c.value), 0), c.rgb | 0xFF000000u) << int(c.value);
}

TEST(DrawUtilsPath, TwoPointsAreTwoTrianglesAndCountIntoADensityMap) {
    TQZScreenVertexList triangles, lines;
    // A border colour of 0 means no border, so lines stays empty. One segment is a band of two
    // triangles, which makes six vertices.
    CreatePolygonPathFromPoints({{2, 10}, {22, 10}}, 3, {0xFFFF0000}, 0, triangles, lines);
    EXPECT_EQ(triangles.size(), 6u);
    EXPECT_TRUE(lines.empty());
    // Three points make two segments, so 2 x 6 = 12 vertices, with one colour per segment. The
    // border is made of separate lines of two vertices each: two sides for both segments plus the
    // two ends are six lines, or 12 vertices.
    CreatePolygonPathFromPoints({{2, 10}, {22, 10}, {22, 30}}, 3, {0xFFFF0000, 0xFF00FF00}, 0xFFFFFFFF,
                                triangles, lines);
    EXPECT_EQ(triangles.size(), 12u);
    EXPECT_EQ(triangles[6].color, 0xFF00FF00u) << "second segment in the second colour";
    EXPECT_EQ(lines.size(), 12u) << "two borders per segment and both ends";

    TQZMemImage map;
    // Four bytes per pixel make each pixel a 32-bit counter. Drawing with a null device and this
    // map counts coverage in memory instead of painting.
    CreateQZMemImage(32, 32, 4, map);
    TQZScreenVertexList points = {{2, 10, 0, 1, 0, 0, 0}, {22, 10, 0, 1, 0, 0, 0}};
    RenderPolygonPath(nullptr, 3, false, points, 2, 0xFFFFFFFF, &map, 0);
    // Rows are ScanLine bytes apart, so the row is found in bytes and only then read as 32-bit
    // values.
    auto at = [&map](int x, int y) { return reinterpret_cast<uint32_t*>(map.Data + y * map.ScanLine)[x]; };
    EXPECT_EQ(at(10, 10), 1u);
    EXPECT_EQ(at(10, 7), 1u);
    EXPECT_EQ(at(10, 12), 1u);
    // The width of 3 reaches to either side of the line at y = 10: rows 7 and 12 are covered and
    // 14 is not. Column 1 lies before the start at x = 2.
    EXPECT_EQ(at(10, 14), 0u);
    EXPECT_EQ(at(1, 10), 0u);
    RenderPolygonPath(nullptr, 3, false, points, 2, 0xFFFFFFFF, &map, 0);
    EXPECT_EQ(at(10, 10), 2u) << "each pass counts up by one";
    uint32_t most = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            most = std::max(most, at(x, y));
    // The two triangles share a diagonal. If both claimed its pixels, those would count double in
    // every pass and show up as a streak in the map.
    EXPECT_EQ(most, 2u) << "the two triangles never count a pixel twice";
    DestroyQZMemImage(map);

    TQZMemImage wide;
    CreateQZMemImage(32, 32, 3, wide);
    RenderPolygonPath(nullptr, 3, false, points, 2, 0xFFFFFFFF, &wide, 0);
    EXPECT_TRUE(std::all_of(wide.Data, wide.Data + 32 * 32 * 3, [](uint8_t b) { return b == 0; }))
        << "a target without 4-byte pixels is left alone";
    DestroyQZMemImage(wide);
}

// Builds the stored form of a memory image, with the map packed by zlib. The size of the map is
// given apart from the dimensions, so a tree can contradict itself on purpose.
IQZDataPtr MemImageTree(int width, int height, int scanLine, int pixelSize, size_t mapBytes) {
    std::vector<uint8_t> raw(mapBytes, 7);
    // compressBound gives the room for the worst case; compress then sets length to what was
    // really used, and only that many bytes are stored.
    uLongf length = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(length);
    compress(packed.data(), &length, raw.data(), uLong(raw.size()));
    IQZDataPtr tree = CreateQZData();
    tree->SetInteger("Width", width);
    tree->SetInteger("Height", height);
    tree->SetInteger("ScanLine", scanLine);
    tree->SetInteger("PixelSizeInByte", pixelSize);
    tree->SetRawDataFromBuffer("Map", packed.data(), int32_t(length));
    return tree;
}

TEST(DrawUtilsPath, MemImageLoadsOnlyConsistentMaps) {
    TQZMemImage image;
    // The consistent case: 4 pixels of 4 bytes make a row of 16, and 3 rows make 48 bytes, so
    // index 47 is the last one.
    image.LoadFromQZData(MemImageTree(4, 3, 16, 4, 48));
    EXPECT_EQ(image.Width, 4);
    EXPECT_EQ(image.Data[47], 7);
    struct {
        const char* what;
        int w, h, scan, pixel;
        size_t bytes;
    } bad[] = {{"zero width", 0, 3, 0, 4, 0},       {"scan line mismatch", 4, 3, 20, 4, 60},
               {"map too short", 4, 3, 16, 4, 47},  {"map too long", 4, 3, 16, 4, 49},
               {"negative size", -4, 3, -16, 4, 1}, {"over the cap", 65536, 65536, 262144, 4, 16}};
    // Each entry breaks one rule while the rest agrees where it can: a row of 20 comes with the
    // matching 60 bytes, and the negative width with a negative row. The largest would need 65536
    // x 262144 bytes, more than 32 bits can count, and has to be refused before memory is taken.
    // The image loaded above must survive every refusal.
    for (auto& b : bad) {
        EXPECT_THROW(image.LoadFromQZData(MemImageTree(b.w, b.h, b.scan, b.pixel, b.bytes)),
                     EQZDrawUtilsException)
            << b.what;
        EXPECT_EQ(image.Width, 4) << b.what << ": nothing changes";
    }
    DestroyQZMemImage(image);
}

TEST(DrawUtilsBitmaps, HelperBitmapsHaveTheirSizes) {
    REQUIRE_GL_APP();
    // Points the data folder at a place without a hint picture, ahead of the first use of the
    // bitmaps in this test; the missing picture has to end as a null image and not as an error.
    TQZScopedDataFolder noMapHintFolder(::testing::TempDir() + "/no-map-hint");
    const TQZHelperBitmaps& bitmaps = HelperBitmaps();
    EXPECT_EQ(bitmaps.NoData100.size(), QSize(100, 75));
    EXPECT_EQ(bitmaps.WaitingForRefresh196.size(), QSize(196, 148));
    EXPECT_EQ(bitmaps.DragMapToView100.size(), QSize(100, 75));
    EXPECT_TRUE(bitmaps.MapCalibHint.isNull()) << "no hint picture: an empty bitmap";
    EXPECT_EQ(bitmaps.MultiplePrevDrag.size(), QSize(196, 148));
    EXPECT_TRUE(PixelIs(bitmaps.MultiplePrevDrag, 1, 1, 0xFFFBF0));
    EXPECT_TRUE(PixelIs(bitmaps.MultiplePrevDrag, 10, 10, 0xC0C0C0)) << "the first frame's face";
    // The set is made once and shared, so a second call gives the same object. The reference is
    // not used any more after FreeHelperBitmaps.
    EXPECT_EQ(&HelperBitmaps(), &bitmaps);
    FreeHelperBitmaps();
    // Going to virtual coordinates and back has to return the same pixel, so the two roundings
    // must not drift apart.
    EXPECT_EQ(
        ConvertVirtualToScreen(ConvertScreenToVirtual(QPoint(320, 240), QSize(640, 480)), QSize(640, 480)),
        QPoint(320, 240));
}

TEST(DrawUtilsBitmaps, OutlinedTextHasItsColoursInPlace) {
    REQUIRE_GL_APP();
    QImage bitmap = CreateOutlinedTextBitmap("HH", 2, 3, QSize(200, 120), 40);
    ASSERT_EQ(bitmap.size(), QSize(200, 120));
    for (auto [x, y] : {std::pair{0, 0}, {199, 0}, {0, 119}, {199, 119}})
        EXPECT_TRUE(PixelIs(bitmap, x, y, 0xFFFBF0)) << "the VCL colour RGB 255, 251, 240";
    int fill = 0, shadow = 0, outline = 0;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x) {
            // Only the pure colours of fill, shadow and outline are counted; blended edge pixels
            // belong to none of them, which keeps the limits below low.
            uint32_t c = bitmap.pixel(x, y) & 0xFFFFFF;
            fill += c == 0x14326E;
            shadow += c == 0x808080;
            outline += c == 0xFFFFFF;
        }
    EXPECT_GT(fill, 100) << SaveTestPicture(bitmap, "outlined");
    EXPECT_GT(shadow, 20);
    EXPECT_GT(outline, 20);
    // The text is centred: the fill lies around the middle, the shadow below and right of it.
    EXPECT_TRUE(PixelIs(bitmap, 10, 60, 0xFFFBF0));
}

// The outlined string is laid out in the rectangle (one pixel narrower and lower) by both alignments, filled
// and outlined in its colours, and leaves everything else alone.
TEST(DrawUtilsBitmaps, OutlinedStringFollowsItsAlignments) {
    REQUIRE_GL_APP();
    const TQZRect rect{20, 10, 221, 111};
    // For 20, 10, 221, 111 the layout ends at 220 and 110, so the centre lies at exactly (120,
    // 60).
    const int right = rect.Right - 1, bottom = rect.Bottom - 1; // the layout rectangle's far edges
    struct Case {
        TQZStringAlignment h, v;
    } cases[] = {{saNear, saNear},   {saCenter, saNear},   {saFar, saNear},
                 {saNear, saCenter}, {saCenter, saCenter}, {saFar, saCenter},
                 {saNear, saFar},    {saCenter, saFar},    {saFar, saFar}};
    // All nine pairs of alignments. Numbers in the name keep the saved pictures apart.
    for (const Case& c : cases) {
        const std::string name = "h" + std::to_string(int(c.h)) + "v" + std::to_string(int(c.v));
        QImage image(240, 130, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter dc(&image);
        GDIPDrawOutlinedString(dc, rect, "HH", 24, 0xFF000080, 2, 0xFFFF0000, c.h, c.v);
        dc.end();
        const QRect ink = InkBounds(image, qRgb(255, 255, 255));
        ASSERT_FALSE(ink.isEmpty()) << name;
        SCOPED_TRACE(name + " " + SaveTestPicture(image, name));
        // Letters without descenders: the line's descent stays below them, so the far vertical edge has room.
        switch (c.h) {
        case saNear:
            EXPECT_NEAR(ink.left(), rect.Left, 6);
            break;
        case saCenter:
            EXPECT_NEAR((ink.left() + ink.right()) / 2.0, (rect.Left + right) / 2.0, 3);
            break;
        case saFar:
            EXPECT_NEAR(ink.right(), right, 6);
            break;
        }
        switch (c.v) {
        case saNear:
            // The line box starts at the top edge, but capitals begin below its ascent, so the ink
            // may lie some pixels further down.
            EXPECT_NEAR(ink.top(), rect.Top, 12);
            break;
        case saCenter:
            EXPECT_NEAR((ink.top() + ink.bottom()) / 2.0, (rect.Top + bottom) / 2.0, 6);
            break;
        case saFar:
            // The distance includes the empty descent below the letters, which is why it is wider
            // than the 6 pixels allowed at the side.
            EXPECT_NEAR(ink.bottom(), bottom, 14);
            break;
        }
        EXPECT_GT(CountRGB(image, 0x000080), 30) << "the fill";
        EXPECT_GT(CountRGB(image, 0xFF0000), 30) << "the outline";
    }
    // No outline below a width of 1: only the fill's colour (and its antialiased edge).
    QImage plain(240, 130, QImage::Format_RGB32);
    plain.fill(Qt::white);
    QPainter dc(&plain);
    // The outline colour is still passed; the width of 0 alone has to keep red out of the picture.
    GDIPDrawOutlinedString(dc, rect, "HH", 24, 0xFF000080, 0, 0xFFFF0000, saCenter, saCenter);
    dc.end();
    EXPECT_GT(CountRGB(plain, 0x000080), 30);
    EXPECT_EQ(CountRGB(plain, 0xFF0000), 0);
}

// Asks ffprobe for the codec and the size, which come back as one line such as "png,24,16". If the
// program cannot be started or does not finish in time, the text returned matches no expected line
// and the comparison fails.
std::string Probe(const std::string& file) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                              "csv=p=0", QString::fromStdString(file)});
    if (!ffprobe.waitForFinished(qztest::kHangGuardMs)) return "no answer";
    return ffprobe.readAllStandardOutput().trimmed().toStdString();
}

TEST(DrawUtilsBitmaps, SavedFilesOpenInAnIndependentReader) {
    REQUIRE_GL_APP();
    QImage bitmap(24, 16, QImage::Format_ARGB32);
    bitmap.fill(qRgb(200, 40, 10));
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "saved-bitmaps";
    std::filesystem::create_directories(dir);
    struct {
        const char* name;
        const char* codec;
    } files[] = {{"a.bmp", "bmp"}, {"a.JPG", "mjpeg"}, {"a.tga", "targa"},
                 {"a.png", "png"}, {"a.dds", "dds"},   {"a.xyz", nullptr}};
    // The upper case "JPG" shows that the extension is compared without regard to case. The entry
    // without a codec is not probed but checked by its first bytes further down.
    for (auto& f : files) {
        std::string path = (dir / f.name).string();
        // The function may replace the bitmap it is given, so every format starts from a copy of
        // the same picture.
        QImage copy = bitmap;
        SaveBitmapToFile(path, copy, nullptr, false, 80);
        ASSERT_TRUE(std::filesystem::exists(path)) << f.name;
        if (f.codec) {
            EXPECT_EQ(Probe(path), std::string(f.codec) + ",24,16") << f.name;
        }
    }
    std::ifstream bmp(dir / "a.bmp", std::ios::binary);
    char header[30] = {};
    bmp.read(header, 30);
    // In a BMP the file header takes 14 bytes and the bit count stands 14 bytes into the info
    // header, so its low byte is at 28. The source has 32 bits per pixel; the file has to drop the
    // alpha.
    EXPECT_EQ(header[28], 24) << "24 bits per pixel";
    std::ifstream other(dir / "a.xyz", std::ios::binary);
    char magic[4] = {};
    other.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), "DDS ") << "any other extension is DDS";
    // ".jpg" with reload: the bitmap becomes the decoded JPEG.
    QImage reloaded = bitmap;
    SaveBitmapToFile((dir / "b.jpg").string(), reloaded, nullptr, true, 10);
    // A copied QImage shares its pixel data, so different addresses prove that the bitmap was
    // replaced. At quality 10 the colour may drift, hence the tolerance of 12.
    EXPECT_NE(reloaded.constBits(), bitmap.constBits());
    EXPECT_TRUE(PixelIs(reloaded, 12, 8, 0xC8280A, 12));
    QImage none;
    SaveBitmapToFile((dir / "none.png").string(), none, nullptr, false, 80);
    // A null bitmap leaves no file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.png"));
    std::filesystem::remove_all(dir);
}

// The compression quality is the image's own setting: the file grows with it, the picture comes back closer,
// and values beyond 1 .. 100 are taken as the nearest end.
TEST(DrawUtilsBitmaps, JpegImageCompressesAtItsQuality) {
    REQUIRE_GL_APP();
    QImage bitmap(64, 48, QImage::Format_ARGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            bitmap.setPixel(x, y, qRgb(x * 4, y * 5, 128 + (x - y) / 2));
    // A new image for each call, so neither the setting nor the bytes of an earlier quality are
    // carried over.
    auto encode = [&](int quality) {
        TQZJPEGImage jpeg;
        jpeg.CompressionQuality = quality;
        jpeg.Assign(bitmap);
        return jpeg;
    };
    // The average difference per channel in levels of 0 to 255, taken over 64 x 48 pixels with
    // three channels each.
    auto meanError = [&](const QImage& decoded) {
        double sum = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const QRgb a = bitmap.pixel(x, y), b = decoded.pixel(x, y);
                sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                       std::abs(qBlue(a) - qBlue(b));
            }
        return sum / (64 * 48 * 3);
    };
    // sameAs is the quality whose bytes must come out: 0 and -20 behave as 1, and 150 as 100.
    struct Case {
        int quality, sameAs;
    } cases[] = {{1, 1}, {50, 50}, {100, 100}, {0, 1}, {-20, 1}, {150, 100}};
    size_t previous = 0;
    for (const Case& c : cases) {
        const TQZJPEGImage jpeg = encode(c.quality);
        EXPECT_EQ(jpeg.Width(), 64) << c.quality;
        EXPECT_EQ(jpeg.Height(), 48) << c.quality;
        EXPECT_EQ(jpeg.Bytes(), encode(c.sameAs).Bytes()) << c.quality;
        // Only values within the range take part in the growth check. They have to stand in rising
        // order in the table, since each is compared with the one before.
        if (c.quality == c.sameAs) {
            EXPECT_GT(jpeg.Bytes().size(), previous) << c.quality << ": a better quality takes more bytes";
            previous = jpeg.Bytes().size();
        }
    }
    EXPECT_LT(meanError(encode(100).ToBitmap()), 2);
    EXPECT_GT(meanError(encode(1).ToBitmap()), 2 * meanError(encode(100).ToBitmap()));
    EXPECT_EQ(TQZJPEGImage{}.CompressionQuality, 90) << "the default quality";

    // The file holds the image's bytes; a null bitmap empties the image.
    TQZJPEGImage jpeg = encode(75);
    const std::string path = ::testing::TempDir() + "/qz-jpeg-image.jpg";
    jpeg.SaveToFile(path);
    std::ifstream file(path, std::ios::binary);
    // Read in binary and byte by byte, so the comparison also covers the length of the file.
    const TBytes saved{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(saved, jpeg.Bytes());
    std::filesystem::remove(path);
    // Assigning a null bitmap drops the former content, and decoding the empty image gives a null
    // picture again.
    jpeg.Assign(QImage());
    EXPECT_TRUE(jpeg.Empty());
    EXPECT_TRUE(jpeg.ToBitmap().isNull());
}

// Two monitors side by side (a third below is left out: the view has two entries), drawn into 330 x 126:
// scale 0.1, the desktop at (5, 3), boxes of 158 x 116 (118.5 rounds to even), shadows 2 pixels off.
TEST(DrawUtilsMonitors, ArrangementOfAViewOverTheMonitors) {
    REQUIRE_GL_APP();
    // The first two together are 3200 x 1200. At 0.1 this takes 320 x 120 of the 330 x 126 area,
    // leaving 5 and 3 as margins. If the third counted, the desktop would be 2400 high and the
    // scale half as large.
    const std::vector<TQZRect> threeMonitors{
        {0, 0, 1600, 1200}, {1600, 0, 3200, 1200}, {0, 1200, 1600, 2400}};
    constexpr uint32_t cream = 0xFFFBF0, grey = 0x808080, silver = 0xC0C0C0, black = 0, white = 0xFFFFFF;
    // A layout of the given orientation and aspect with one pane over its whole area, in shares
    // from 0 to 1.
    auto onePane = [](bool vertical, float aspect) {
        auto layout = TQZLayout::CreateNew(vertical, aspect);
        auto pane = std::make_unique<TQZLayoutItem>(layout.get(), 0, nullptr);
        pane->SetRect({0, 0, 1, 1});
        layout->AddItem(std::move(pane));
        return layout;
    };
    struct Pixel {
        int x, y;
        uint32_t rgb;
    };
    struct Case {
        const char* name;
        bool vertical;
        float aspect;
        std::vector<Pixel> pixels; // of the first monitor's box
    } cases[] = {
        // The area is 158 x 117 at (5, 3): the pane's outline runs along the box's.
        {"wide", false, 4.0f / 3.0f, {{80, 60, silver}, {5, 60, black}, {162, 60, black}, {80, 119, black}}},
        // 57 x 114 centred at (55, 4).
        {"vertical",
         true,
         0.5f,
         {{50, 60, grey},
          {55, 60, black},
          {80, 60, silver},
          {111, 60, black},
          {112, 60, grey},
          {80, 4, black}}},
        {"no-aspect", false, std::nanf(""), {{84, 61, white}, {80, 30, grey}}},
    };
    for (const auto& c : cases) {
        TQZDisplayViewList view(2, kViewTypeLocal, "Wall");
        // The layouts are temporaries that are gone at the end of each statement, so the view
        // draws only from what AddView took over.
        view.AddView(true, onePane(c.vertical, c.aspect).get(), 0, true);
        view.AddView(true, onePane(false, 4.0f / 3.0f).get(), 1, false); // not loadable: a cross
        QImage image(330, 126, QImage::Format_RGB32);
        // Blue occurs nowhere in the drawing, so untouched pixels can be recognized.
        image.fill(Qt::blue);
        TQZRect bounds;
        // With true only the bounds are worked out, and no painter is needed. The same call with a
        // painter follows, to show that it still paints nothing.
        DrawMonitors(true, nullptr, 0, 0, 330, 126, view, bounds, threeMonitors);
        EXPECT_EQ(bounds, (TQZRect{0, 0, 3200, 1200})) << c.name;
        {
            QPainter painter(&image);
            DrawMonitors(true, &painter, 0, 0, 330, 126, view, bounds, threeMonitors);
        }
        EXPECT_TRUE(PixelIs(image, 0, 0, 0x0000FF)) << c.name << ": nothing drawn for the bounds only";
        {
            QPainter painter(&image);
            DrawMonitors(false, &painter, 0, 0, 330, 126, view, bounds, threeMonitors);
        }
        SaveTestPicture(image, c.name);
        std::vector<Pixel> pixels = c.pixels;
        // The second box is the first moved by 160. It starts at 165 and is 158 wide, so it ends
        // at 322; its shadow takes 323 and 324, and 325 is the background again. A layout without
        // an aspect shows the same cross as the view that cannot be loaded: white at 84 and at 84
        // + 160 = 244.
        pixels.insert(pixels.end(), {{0, 0, cream},
                                     {2, 60, cream},
                                     {329, 125, cream}, // the area
                                     {164, 60, grey},
                                     {90, 120, grey}, // shadow
                                     {244, 61, white},
                                     {200, 30, grey},
                                     {165, 30, black}, // second box
                                     {324, 100, grey},
                                     {325, 100, cream}});
        for (const auto& p : pixels)
            EXPECT_TRUE(PixelIs(image, p.x, p.y, p.rgb)) << c.name << " " << p.x << "," << p.y;
    }
    // No monitors: only the cream area.
    TQZDisplayViewList view(2, kViewTypeLocal, "Wall");
    QImage image(60, 40, QImage::Format_RGB32);
    // Starts with other values to show that the call empties the bounds and does not merely leave
    // them.
    TQZRect bounds{1, 2, 3, 4};
    {
        QPainter painter(&image);
        DrawMonitors(false, &painter, 0, 0, 60, 40, view, bounds, {});
    }
    EXPECT_EQ(bounds, TQZRect{});
    EXPECT_TRUE(PixelIs(image, 30, 20, cream));
}

// Without monitors given, the arrangement is that of the application's screens.
TEST(DrawUtilsMonitors, TheScreensWhenNoMonitorsAreGiven) {
    REQUIRE_GL_APP();
    const std::vector<TQZRect> screens = GetMonitorRects();
    ASSERT_FALSE(screens.empty());
    // Room for one view, so only the first screen counts and the bounds equal its rectangle,
    // however many screens there are.
    TQZDisplayViewList view(1, kViewTypeLocal, "Desk");
    TQZRect bounds;
    DrawMonitors(true, nullptr, 0, 0, 60, 40, view, bounds);
    EXPECT_EQ(bounds, screens.front());
}

} // namespace

} // namespace QZDrawUtils_test
