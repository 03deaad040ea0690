// Drawing utilities: geometry tables, strings, band paths, outlined text, saved bitmaps.
#include "video/QZDrawUtils.h"

#include <QBuffer>
#include <QPainter>
#include <QProcess>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include <zlib.h>

#include "foundation/QZData.h"
#include "tests/platform/gl/GLTestApp.h"
#include "video/QZDirectX.h"

using namespace qzgl;

namespace {

TEST(DrawUtilsGeometry, RectanglesAndPoints) {
    TQZRect r{0, 0, 10, 10};
    struct {
        int x, y;
        bool in;
    } points[] = {{5, 5, true}, {0, 5, false}, {10, 5, false}, {5, 0, false}, {5, 10, false}, {1, 9, true}};
    for (auto p : points) EXPECT_EQ(PointInRect(r, p.x, p.y), p.in) << p.x << "," << p.y;
    EXPECT_TRUE(CollideRect(r, {10, 10, 20, 20})) << "touching";
    EXPECT_FALSE(CollideRect(r, {11, 0, 20, 10}));
    EXPECT_EQ(GetBound({QPoint(5, 7)}), (TQZRect{5, 7, 5, 7}));
    EXPECT_EQ(GetBound({QPoint(10, 1), QPoint(5, 2), QPoint(3, 0)}), (TQZRect{3, 0, 10, 2}));
    EXPECT_EQ(GetRectCenter({0, 0, -5, 5}), QPoint(-2, 2)) << "division towards zero";
    // s = 2.5: the height 2.5 rounds to even (2), the top offset 1.25 to 1.
    EXPECT_EQ(GetOptimalRect({0, 0, 5, 5}, 2, 1), (TQZRect{0, 1, 5, 3}));
    EXPECT_EQ(GetOptimalRect({0, 0, 40, 30}, 4, 3), (TQZRect{0, 0, 40, 30}));
    EXPECT_EQ(GetOptimalRect({1, 2, 40, 30}, 0, 3), (TQZRect{1, 2, 40, 30})) << "no size: unchanged";
    EXPECT_EQ(BoundOptimalRect({0, 0, 100, 40}, 4.0), (TQZRect{0, 8, 100, 32}));
    EXPECT_EQ(BoundOptimalRect({0, 0, 40, 100}, 0.2), (TQZRect{10, 0, 30, 100}));
    EXPECT_EQ(BoundOptimalRect({0, 0, 40, 100}, 0.0), (TQZRect{0, 0, 40, 100}));
    EXPECT_EQ(BoundOptimalRect({0, 0, 40, 100}, std::nan("")), (TQZRect{0, 0, 40, 100}));
    TQZFloatRect d = BoundOptimalRectD(TQZFloatRect::Create(0, 0, 100, 40), 4.0);
    EXPECT_FLOAT_EQ(d.Top, 7.5f);
    EXPECT_FLOAT_EQ(d.Bottom, 32.5f);
    EXPECT_EQ(QZDisplayPanelRectToDisplayRect({0.5f, 0.25f, 0.999f, 0.75f}, QSize(100, 50)), (TQZRect{25, 25, 75, 49}));
    EXPECT_EQ(QZDisplayPanelRectToDisplayRect({0.5f, 0.25f, 0.999f, 0.75f}, 100, 50), (TQZRect{25, 25, 75, 50}));

    std::vector<QPoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_TRUE(PointInPolyEx(square, 3, 5, 5));
    EXPECT_FALSE(PointInPolyEx(square, 3, 15, 5));
    EXPECT_FALSE(PointInPolyEx(square, -1, 5, 5));
    // A five-pointed star drawn in one stroke: its centre lies inside twice, so even-odd leaves it out.
    std::vector<QPoint> star;
    for (int k = 0; k < 5; ++k) {
        double a = -std::numbers::pi / 2 + k * 4 * std::numbers::pi / 5;
        star.emplace_back(int(std::lround(50 + 40 * std::cos(a))), int(std::lround(50 + 40 * std::sin(a))));
    }
    EXPECT_FALSE(PointInPolyEx(star, 4, 50, 50));
    EXPECT_TRUE(PointInPolyEx(star, 4, 50, 20));
}

TEST(DrawUtilsGeometry, VectorsAnglesAndArrows) {
    EXPECT_NEAR(AngleBetween({1, 0}, {0, 1}, true), 3 * std::numbers::pi / 2, 1e-5);
    EXPECT_NEAR(AngleBetween({1, 0}, {0, 1}, false), std::numbers::pi / 2, 1e-5);
    EXPECT_EQ(AngleBetween({0, 0}, {0, 1}, true), 0);
    EXPECT_DOUBLE_EQ(ReScale(0, 10, 5, 100, 200), 150);
    TQZVector2 hit;
    EXPECT_TRUE(VecInt({0, 0}, {10, 10}, {0, 10}, {10, 0}, hit));
    EXPECT_FLOAT_EQ(hit.x, 5);
    EXPECT_FALSE(VecInt({0, 0}, {10, 0}, {0, 1}, {10, 1}, hit));
    EXPECT_FLOAT_EQ(DistanceFromLine({0, 0}, {10, 0}, {3, 4}), 4);
    EXPECT_TRUE(CheckPointInLine({0, 0}, {10, 0}, 2, 5, 1));
    EXPECT_FALSE(CheckPointInLine({0, 0}, {10, 0}, 2, 5, 3));
    EXPECT_FALSE(CheckPointInLine({0, 0}, {0, 0}, 2, 0, 0));

    TQZVectorArray v(7);
    ASSERT_TRUE(CreateDirection({0, 0}, {20, 0}, v, 2));
    TQZVector2 expected[7] = {{0, 1}, {14, 1}, {14, 3}, {20, 0}, {14, -3}, {14, -1}, {0, -1}};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(v[size_t(i)].x, expected[i].x, 1e-4) << i;
        EXPECT_NEAR(v[size_t(i)].y, expected[i].y, 1e-4) << i;
    }
    EXPECT_FALSE(CreateDirection({0, 0}, {0.0005f, 0}, v, 2));
    TQZVectorArray shortArray(6);
    EXPECT_FALSE(CreateDirection({0, 0}, {20, 0}, shortArray, 2));
}

TEST(DrawUtilsText, SplittingScaleDownsAndColours) {
    std::vector<std::string> pieces;
    SepareString(";a", ';', pieces);
    EXPECT_EQ(pieces, std::vector<std::string>{";a"});
    SepareString("a;;b", ';', pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "", "b"}));
    SepareString("x", ';', pieces);
    EXPECT_EQ(pieces, std::vector<std::string>{"x"});
    EXPECT_EQ(GetImageScaleDownByIndex(0), 0);
    EXPECT_EQ(GetImageScaleDownByIndex(5), 0);
    EXPECT_EQ(GetImageScaleDownByIndex(3), 3);
    EXPECT_STREQ(ImageScaleDowns[4].Caption, "Steenth size (1 / 16)");
    uint8_t r, g, b;
    HSL_TO_RGB(r, g, b, 0, 0, 0.5f);
    EXPECT_EQ(r, 128); // 127.5 rounds to even
    HSL_TO_RGB(r, g, b, 0, 1, 0.5f);
    EXPECT_EQ((std::array{r, g, b}), (std::array<uint8_t, 3>{255, 0, 0}));
    float fr, fg, fb;
    HSV_TO_RGB(fr, fg, fb, -1, 1, 0.25f);
    EXPECT_EQ((std::array{fr, fg, fb}), (std::array{0.25f, 0.25f, 0.25f}));
    HSV_TO_RGB(fr, fg, fb, 1.0f / 3, 1, 1);
    EXPECT_NEAR(fg, 1, 1e-5);
    EXPECT_NEAR(fr, 0, 1e-5);
}

TEST(DrawUtilsPath, TwoPointsAreTwoTrianglesAndCountIntoADensityMap) {
    TQZScreenVertexList triangles, lines;
    CreatePolygonPathFromPoints({{2, 10}, {22, 10}}, 3, {0xFFFF0000}, 0, triangles, lines);
    EXPECT_EQ(triangles.size(), 6u);
    EXPECT_TRUE(lines.empty());
    CreatePolygonPathFromPoints({{2, 10}, {22, 10}, {22, 30}}, 3, {0xFFFF0000, 0xFF00FF00}, 0xFFFFFFFF, triangles,
                                lines);
    EXPECT_EQ(triangles.size(), 12u);
    EXPECT_EQ(triangles[6].color, 0xFF00FF00u) << "second segment in the second colour";
    EXPECT_EQ(lines.size(), 12u) << "two borders per segment and both ends";

    TQZMemImage map;
    CreateQZMemImage(32, 32, 4, map);
    TQZScreenVertexList points = {{2, 10, 0, 1, 0, 0, 0}, {22, 10, 0, 1, 0, 0, 0}};
    RenderPolygonPath(nullptr, 3, false, points, 2, 0xFFFFFFFF, &map, 0);
    auto at = [&map](int x, int y) { return reinterpret_cast<uint32_t*>(map.Data + y * map.ScanLine)[x]; };
    EXPECT_EQ(at(10, 10), 1u);
    EXPECT_EQ(at(10, 7), 1u);
    EXPECT_EQ(at(10, 12), 1u);
    EXPECT_EQ(at(10, 14), 0u);
    EXPECT_EQ(at(1, 10), 0u);
    RenderPolygonPath(nullptr, 3, false, points, 2, 0xFFFFFFFF, &map, 0);
    EXPECT_EQ(at(10, 10), 2u) << "each pass counts up by one";
    uint32_t most = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) most = std::max(most, at(x, y));
    EXPECT_EQ(most, 2u) << "the two triangles never count a pixel twice";
    DestroyQZMemImage(map);

    TQZMemImage wide;
    CreateQZMemImage(32, 32, 3, wide);
    RenderPolygonPath(nullptr, 3, false, points, 2, 0xFFFFFFFF, &wide, 0);
    EXPECT_TRUE(std::all_of(wide.Data, wide.Data + 32 * 32 * 3, [](uint8_t b) { return b == 0; }))
        << "a target without 4-byte pixels is left alone";
    DestroyQZMemImage(wide);
}

IQZDataPtr MemImageTree(int width, int height, int scanLine, int pixelSize, size_t mapBytes) {
    std::vector<uint8_t> raw(mapBytes, 7);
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
    for (auto& b : bad) {
        EXPECT_THROW(image.LoadFromQZData(MemImageTree(b.w, b.h, b.scan, b.pixel, b.bytes)), EQZDrawUtilsException)
            << b.what;
        EXPECT_EQ(image.Width, 4) << b.what << ": nothing changes";
    }
    DestroyQZMemImage(image);
}

TEST(DrawUtilsBitmaps, HelperBitmapsHaveTheirSizes) {
    REQUIRE_GL_APP();
    SetDataFolder(::testing::TempDir() + "/no-map-hint");
    const TQZHelperBitmaps& bitmaps = HelperBitmaps();
    EXPECT_EQ(bitmaps.NoData100.size(), QSize(100, 75));
    EXPECT_EQ(bitmaps.WaitingForRefresh196.size(), QSize(196, 148));
    EXPECT_EQ(bitmaps.DragMapToView100.size(), QSize(100, 75));
    EXPECT_TRUE(bitmaps.MapCalibHint.isNull()) << "no hint picture: an empty bitmap";
    EXPECT_EQ(bitmaps.MultiplePrevDrag.size(), QSize(196, 148));
    EXPECT_TRUE(PixelIs(bitmaps.MultiplePrevDrag, 1, 1, 0xFFFBF0));
    EXPECT_TRUE(PixelIs(bitmaps.MultiplePrevDrag, 10, 10, 0xC0C0C0)) << "the first frame's face";
    EXPECT_EQ(&HelperBitmaps(), &bitmaps);
    FreeHelperBitmaps();
    SetDataFolder("");
    EXPECT_EQ(ConvertVirtualToScreen(ConvertScreenToVirtual(QPoint(320, 240), QSize(640, 480)), QSize(640, 480)),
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

std::string Probe(const std::string& file) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0",
                              QString::fromStdString(file)});
    if (!ffprobe.waitForFinished(20000)) return "no answer";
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
    } files[] = {{"a.bmp", "bmp"}, {"a.JPG", "mjpeg"}, {"a.tga", "targa"}, {"a.png", "png"}, {"a.dds", "dds"},
                 {"a.xyz", nullptr}};
    for (auto& f : files) {
        std::string path = (dir / f.name).string();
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
    EXPECT_EQ(header[28], 24) << "24 bits per pixel";
    std::ifstream other(dir / "a.xyz", std::ios::binary);
    char magic[4] = {};
    other.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), "DDS ") << "any other extension is DDS";
    // ".jpg" with reload: the bitmap becomes the decoded JPEG.
    QImage reloaded = bitmap;
    SaveBitmapToFile((dir / "b.jpg").string(), reloaded, nullptr, true, 10);
    EXPECT_NE(reloaded.constBits(), bitmap.constBits());
    EXPECT_TRUE(PixelIs(reloaded, 12, 8, 0xC8280A, 12));
    QImage none;
    SaveBitmapToFile((dir / "none.png").string(), none, nullptr, false, 80);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.png"));
    std::filesystem::remove_all(dir);
}

// Two monitors side by side (a third below is left out: the view has two entries), drawn into 330 x 126:
// scale 0.1, the desktop at (5, 3), boxes of 158 x 116 (118.5 rounds to even), shadows 2 pixels off.
TEST(DrawUtilsMonitors, ArrangementOfAViewOverTheMonitors) {
    REQUIRE_GL_APP();
    SetMonitorRectsSource([] {
        return std::vector<TQZRect>{{0, 0, 1600, 1200}, {1600, 0, 3200, 1200}, {0, 1200, 1600, 2400}};
    });
    constexpr uint32_t cream = 0xFFFBF0, grey = 0x808080, silver = 0xC0C0C0, black = 0, white = 0xFFFFFF;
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
        {"vertical", true, 0.5f, {{50, 60, grey}, {55, 60, black}, {80, 60, silver}, {111, 60, black},
                                  {112, 60, grey}, {80, 4, black}}},
        {"no-aspect", false, std::nanf(""), {{84, 61, white}, {80, 30, grey}}},
    };
    for (const auto& c : cases) {
        TQZDisplayViewList view(2, kViewTypeLocal, "Wall");
        view.AddView(true, onePane(c.vertical, c.aspect).get(), 0, true);
        view.AddView(true, onePane(false, 4.0f / 3.0f).get(), 1, false); // not loadable: a cross
        QImage image(330, 126, QImage::Format_RGB32);
        image.fill(Qt::blue);
        TQZRect bounds;
        DrawMonitors(true, nullptr, 0, 0, 330, 126, view, bounds);
        EXPECT_EQ(bounds, (TQZRect{0, 0, 3200, 1200})) << c.name;
        {
            QPainter painter(&image);
            DrawMonitors(true, &painter, 0, 0, 330, 126, view, bounds);
        }
        EXPECT_TRUE(PixelIs(image, 0, 0, 0x0000FF)) << c.name << ": nothing drawn for the bounds only";
        {
            QPainter painter(&image);
            DrawMonitors(false, &painter, 0, 0, 330, 126, view, bounds);
        }
        SaveTestPicture(image, c.name);
        std::vector<Pixel> pixels = c.pixels;
        pixels.insert(pixels.end(), {{0, 0, cream},       {2, 60, cream},     {329, 125, cream}, // the area
                                     {164, 60, grey},     {90, 120, grey},                       // shadow
                                     {244, 61, white},    {200, 30, grey},    {165, 30, black},  // second box
                                     {324, 100, grey},    {325, 100, cream}});
        for (const auto& p : pixels) EXPECT_TRUE(PixelIs(image, p.x, p.y, p.rgb)) << c.name << " " << p.x << "," << p.y;
    }
    // No monitors: only the cream area.
    SetMonitorRectsSource([] { return std::vector<TQZRect>{}; });
    TQZDisplayViewList view(2, kViewTypeLocal, "Wall");
    QImage image(60, 40, QImage::Format_RGB32);
    TQZRect bounds{1, 2, 3, 4};
    {
        QPainter painter(&image);
        DrawMonitors(false, &painter, 0, 0, 60, 40, view, bounds);
    }
    EXPECT_EQ(bounds, TQZRect{});
    EXPECT_TRUE(PixelIs(image, 30, 20, cream));
    SetMonitorRectsSource(nullptr);
}

} // namespace
