// The perspective direction figure on a paper driven by QTest mouse events: its shape test, the drawing step,
// the parts a press picks, the counting and calibration bands, the stored forms, figures whose corners
// coincide, and the drawing by pixels.
#include "analytics/QZPaperPerspectiveDirection.h"

#include <cmath>

#include "analytics/QZVirtualPaper.h"
#include "tests/analytics/PaperMouseWidget.h"

namespace QZPaperPerspectiveDirection_test {
namespace {

class PerspectiveTest : public PaperMouseTest {
  protected:
    PerspectiveTest() : PaperMouseTest(pmPersDirection) {}
    // A rectangle 200 x 140 at (60, 60), counting bands 10 pixels wide.
    TQZPaperPerspctivedDirection* Rectangle() {
        return paper->AddPerspectiveDirection({60, 60}, {260, 60}, {260, 200}, {60, 200}, 10, 10, false);
    }
    static std::vector<QPoint> Corners(const TQZPaperPerspctivedDirection* figure) {
        std::vector<QPoint> corners;
        for (int i = 0; i < figure->GetPointCount(); ++i)
            corners.push_back(figure->GetPoint(i));
        return corners;
    }
    // The band's polygon as fractions along the sides (points 0, 1 on side A, 2, 3 on side B).
    static std::vector<double> Fractions(const TQZCalibrationObject* band) {
        TQZVector2 a, b;
        TCounterPolygonDouble p;
        if (!band->GetBandPolygon(a, b, p)) return {};
        const TQZPaperPerspctivedDirection* f = band->Figure;
        std::vector<double> fractions(4);
        GetPrecOfLine(p[0], f->C0(), f->C3(), fractions[0]);
        GetPrecOfLine(p[1], f->C0(), f->C3(), fractions[1]);
        GetPrecOfLine(p[2], f->C1(), f->C2(), fractions[2]);
        GetPrecOfLine(p[3], f->C1(), f->C2(), fractions[3]);
        return fractions;
    }
};

TEST_F(PerspectiveTest, ShapeTest) {
    struct Row {
        const char* name;
        QPoint c0, c1, c2, c3;
        bool valid;
    } rows[] = {
        {"edges of 16", {100, 100}, {116, 100}, {116, 200}, {100, 200}, true},
        {"edge 2-3 of 15", {100, 100}, {116, 100}, {115, 200}, {100, 200}, false},
        {"edge 1-0 of 15", {100, 100}, {115, 100}, {116, 200}, {100, 200}, false},
        {"midpoints 16 apart", {100, 100}, {200, 100}, {200, 116}, {100, 116}, true},
        {"midpoints 15 apart", {100, 100}, {200, 100}, {200, 115}, {100, 115}, false},
        {"a 159 degree corner", {100, 100}, {200, 100}, {294, 136}, {100, 200}, true},
        {"a 161 degree corner", {100, 100}, {200, 100}, {294, 133}, {100, 200}, false},
        {"coinciding corners", {0, 0}, {0, 0}, {0, 0}, {0, 0}, false},
    };
    for (const Row& row : rows) {
        TQZPaperPerspctivedDirection figure(control.get(), row.c0, row.c1, row.c2, row.c3, 2, 2, false,
                                            nullptr);
        EXPECT_EQ(figure.IsValidShape(), row.valid) << row.name;
    }
    // Two corners (the figure as the press makes it) are no shape at all.
    TQZPaperPerspctivedDirection pressed(control.get(), {10, 10}, {10, 10}, nullptr);
    EXPECT_FALSE(pressed.IsValidShape());
}

TEST_F(PerspectiveTest, TheFirstDragSpansEdgeOneZeroAndGrowsOnTheNormalsSide) {
    control->Drag({100, 60}, {160, 60});
    auto* figure = paper->GetItemOfClass<TQZPaperPerspctivedDirection>(0);
    ASSERT_TRUE(figure);
    EXPECT_EQ(paper->Selected, figure);
    EXPECT_EQ(Corners(figure), (std::vector<QPoint>{{100, 60}, {160, 60}, {160, 150}, {100, 150}}));
    // The midline is 90 pixels: an eighth is 11.25, lengthened to 15.
    EXPECT_NEAR(figure->ArrowTip.x, 130, 1e-3);
    EXPECT_NEAR(figure->ArrowTip.y, 165, 1e-3);

    // Drawn right to left, the figure lies above; a longer midline gives an eighth of it.
    control->Drag({260, 220}, {140, 220});
    auto* second = paper->GetItemOfClass<TQZPaperPerspctivedDirection>(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(Corners(second), (std::vector<QPoint>{{260, 220}, {140, 220}, {140, 40}, {260, 40}}));
    EXPECT_NEAR(second->ArrowTip.x, 200, 1e-3);
    EXPECT_NEAR(second->ArrowTip.y, 40 - 22.5, 1e-3);

    // A click without a drag and a drag too short for the shape test leave nothing.
    control->Drag({30, 200}, {30, 200});
    control->Drag({30, 200}, {42, 200});
    EXPECT_EQ(paper->GetCount(), 2);
    EXPECT_EQ(paper->Selected, nullptr);
}

TEST_F(PerspectiveTest, BandPointsFollowTheSidesAtTheirThickness) {
    struct Row {
        const char* name;
        QPoint c0, c1, c2, c3;
        int32_t thickness;
        TCounterPolygon band01, band23;
    } rows[] = {
        {"rectangle",
         {100, 50},
         {200, 50},
         {200, 200},
         {100, 200},
         10,
         {{200, 50}, {100, 50}, {100, 60}, {200, 60}},
         {{200, 200}, {200, 190}, {100, 190}, {100, 200}}},
        // Along a slanted side the point lies w / sin(alpha) along it: 10 pixels from the edge's line.
        {"trapezoid",
         {100, 50},
         {200, 50},
         {250, 200},
         {50, 200},
         10,
         {{200, 50}, {100, 50}, {97, 60}, {203, 60}},
         {{250, 200}, {247, 190}, {53, 190}, {50, 200}}},
        // Corner 2 on edge 1-0's line (alpha 0 at corner 1): the edge's normal, at least one pixel.
        {"flat corner",
         {100, 50},
         {200, 50},
         {150, 50},
         {100, 200},
         0,
         {{200, 50}, {100, 50}, {100, 50}, {200, 51}},
         {}},
    };
    for (const Row& row : rows) {
        TQZPaperPerspctivedDirection figure(control.get(), row.c0, row.c1, row.c2, row.c3, row.thickness,
                                            row.thickness, false, nullptr);
        EXPECT_EQ(figure.GetBand01(), row.band01) << row.name;
        if (!row.band23.empty()) {
            EXPECT_EQ(figure.GetBand23(), row.band23) << row.name;
        }
    }
}

TEST_F(PerspectiveTest, APressPicksCornersFirstThenBandsThenCountingEdges) {
    auto* figure = Rectangle();
    auto* band = figure->AddCalibrationObject("cal", true, false);
    band->Width = 5;
    figure->SetCalibrationObjectActive("cal", true);
    struct Row {
        const char* name;
        QPoint at;
        double bandPos;
        uint8_t part;
    } rows[] = {
        {"corner 0", {62, 62}, 0.5, dpCorner0},
        {"corner 0 inside band 1-0", {62, 66}, 0.5, dpCorner0},
        {"corner 1", {258, 61}, 0.5, dpCorner1},
        {"corner 3", {61, 198}, 0.5, dpCorner3},
        {"corner 2", {258, 198}, 0.5, dpCorner2},
        {"calibration band", {160, 131}, 0.5, dpCalibration},
        {"calibration band over band 2-3", {160, 196}, 0.97, dpCalibration},
        {"band 2-3", {160, 196}, 0.5, dpEdge23},
        {"band 1-0", {160, 64}, 0.5, dpEdge10},
        {"the middle", {160, 100}, 0.5, dpNone},
    };
    for (const Row& row : rows) {
        band->PosA = band->PosB = row.bandPos;
        band->Width = row.bandPos > 0.9 ? 2 : 5;
        paper->Select(figure);
        QTest::mousePress(control.get(), Qt::LeftButton, {}, row.at);
        EXPECT_EQ(figure->DragPart, row.part) << row.name;
        QTest::mouseRelease(control.get(), Qt::LeftButton, {}, row.at);
        EXPECT_EQ(figure->DragPart, dpNone) << row.name;
    }
}

TEST_F(PerspectiveTest, DraggingCornerOneOntoCornerZeroStopsAtTheLastValidShape) {
    auto* figure = Rectangle();
    paper->Select(figure);
    control->Drag({260, 60}, {65, 60});
    EXPECT_EQ(figure->GetPoint(1), QPoint(85, 60)) << "the last step that kept edge 1-0 above 15 pixels";
    EXPECT_EQ(figure->LastGoodMouse, QPoint(85, 60));
    EXPECT_TRUE(figure->IsValidShape());
    // The next drag starts from where the figure is.
    control->Drag({85, 60}, {120, 60});
    EXPECT_EQ(figure->GetPoint(1), QPoint(120, 60));

    // Moving edge 2-3 onto edge 1-0 stops the same way; its band and the edge move together.
    control->Drag({160, 196}, {160, 40});
    EXPECT_GT(std::abs(figure->GetPoint(3).y() - 60), 15);
    EXPECT_TRUE(figure->IsValidShape());
    EXPECT_EQ(figure->GetPoint(2).y(), figure->GetPoint(3).y());
}

TEST_F(PerspectiveTest, CalibrationBandsRunThroughTheVanishingPoint) {
    // Parallel counting edges: a strip of the band's width.
    auto* rectangle = Rectangle();
    auto* strip = rectangle->AddCalibrationObject("strip", false, false);
    strip->Width = 5;
    TQZVector2 a, b;
    TCounterPolygonDouble p;
    ASSERT_TRUE(strip->GetBandPolygon(a, b, p));
    EXPECT_NEAR(p[0].y, 135, 1e-3);
    EXPECT_NEAR(p[3].y, 135, 1e-3);
    EXPECT_NEAR(p[1].y, 125, 1e-3);
    EXPECT_NEAR(p[2].y, 125, 1e-3);

    // Converging edges meet at (460, 120): the band narrows towards side B and its lines run through there.
    TQZPaperPerspctivedDirection road(control.get(), {60, 40}, {260, 80}, {260, 160}, {60, 200}, 2, 2, false,
                                      nullptr);
    TQZVector2 v;
    ASSERT_TRUE(road.GetVanishingPoint(v));
    EXPECT_NEAR(v.x, 460, 0.01);
    EXPECT_NEAR(v.y, 120, 0.01);
    auto* band = road.AddCalibrationObject("band", false, false);
    band->Width = 10;
    ASSERT_TRUE(band->GetBandPolygon(a, b, p));
    EXPECT_NEAR(p[0].y - p[1].y, 26.67, 0.05) << "wide at side A";
    EXPECT_NEAR(p[3].y - p[2].y, 13.33, 0.05) << "narrow at side B";
    for (auto [from, to] : {std::pair{p[0], p[3]}, {p[1], p[2]}}) {
        double cross = (to.x - from.x) * (v.y - from.y) - (to.y - from.y) * (v.x - from.x);
        EXPECT_NEAR(cross, 0, 5);
    }
}

TEST_F(PerspectiveTest, BandsStayInsideKeepAWidthOfTwoAndIgnoreTheMouseWhenInactive) {
    auto* figure = Rectangle();
    auto* band = figure->AddCalibrationObject("cal", true, true);
    band->Width = 5;
    figure->SetCalibrationObjectActive("cal", true);
    paper->Select(figure);

    // Dragged down past corner 3: the band stops inside the sides.
    control->Drag({160, 131}, {160, 199});
    EXPECT_GT(band->PosA, 0.8);
    for (double f : Fractions(band)) {
        EXPECT_GT(f, 0);
        EXPECT_LT(f, 1);
    }
    // Placed past the end directly, validation pushes it back.
    band->PosA = band->PosB = 0.99;
    EXPECT_FALSE(band->Validate());
    for (double f : Fractions(band))
        EXPECT_LE(f, 1.0 + 1e-6);

    band->PosA = band->PosB = 0.5;
    for (double refused : {0.0, 1.0}) {
        band->SetPosA(refused);
        band->SetPosB(refused);
        EXPECT_EQ(band->PosA, 0.5) << refused;
        EXPECT_EQ(band->PosB, 0.5) << refused;
    }
    band->SetPosA(0.3);
    EXPECT_DOUBLE_EQ(band->PosA, 0.3);
    band->PosA = 0.5;

    // The first line lies at y = 135: dragged to the centre it keeps 2, away it widens, and the other side of
    // the centre changes nothing.
    control->Drag({160, 135}, {160, 131});
    EXPECT_DOUBLE_EQ(band->Width, 2);
    control->Drag({160, 132}, {160, 150});
    EXPECT_NEAR(band->Width, 20, 1e-3);
    QTest::mousePress(control.get(), Qt::LeftButton, {}, {160, 150});
    QTest::mouseMove(control.get(), {160, 110});
    QTest::mouseRelease(control.get(), Qt::LeftButton, {}, {160, 110});
    EXPECT_NEAR(band->Width, 20, 1e-3);

    // Inactive: no drag starts, the band stays.
    figure->SetCalibrationObjectActive("cal", false);
    band->Width = 5;
    QTest::mousePress(control.get(), Qt::LeftButton, {}, {160, 131});
    EXPECT_EQ(figure->DragPart, dpNone);
    QTest::mouseRelease(control.get(), Qt::LeftButton, {}, {160, 131});
    control->Drag({160, 131}, {160, 170});
    EXPECT_EQ(band->PosA, 0.5);
}

TEST_F(PerspectiveTest, StoredForms) {
    auto* figure = Rectangle();
    IQZDataPtr corners = figure->SaveToQZData();
    std::vector<IQZDataPtr> items = corners->GetQZDatas();
    ASSERT_EQ(items.size(), 4u);
    // 60 pixels of a 320-pixel control are 3072 virtual units, 260 are 13312.
    const QPoint expected[4] = {{3072, 3072}, {13312, 3072}, {13312, 10240}, {3072, 10240}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(QPoint(items[i]->GetInteger("X", -1), items[i]->GetInteger("Y", -1)), expected[i]) << i;
    auto* loaded = paper->AddPerspectiveDirectionFromQZData(corners);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Corners(loaded), Corners(figure));

    corners->Delete(3);
    EXPECT_EQ(paper->AddPerspectiveDirectionFromQZData(corners), nullptr);
    EXPECT_EQ(paper->GetCount(), 2);
    TQZPaperPerspctivedDirection shortList(control.get(), corners, nullptr);
    EXPECT_EQ(shortList.GetPointCount(), 0);
    EXPECT_FALSE(shortList.ContainsPoint(100, 100));

    // A measure line loads back to its positions.
    auto* measured = figure->AddCalibrationObject("measure", false, false);
    measured->PosA = 0.3;
    measured->PosB = 0.6;
    auto* reread = figure->AddCalibrationObject("reread", false, false);
    reread->LoadMeasureLineFromQZData(measured->SaveMeasureLineToQZData());
    EXPECT_NEAR(reread->PosA, 0.3, 0.005);
    EXPECT_NEAR(reread->PosB, 0.6, 0.005);

    // On a rectangle a band with equal positions comes back from its two lines with its width.
    auto* lined = figure->AddCalibrationObject("lined", true, false);
    lined->Width = 7;
    IQZDataPtr line0 = lined->SaveLine0ToQZData(), line1 = lined->SaveLine1ToQZData();
    EXPECT_EQ(line0->GetInteger("Y0Virtual", 0), 137 * 16384 / 320);
    auto* relined = figure->AddCalibrationObject("relined", true, false);
    relined->LoadLinesFromQZData(line0, line1);
    EXPECT_NEAR(relined->PosA, 0.5, 1e-4);
    EXPECT_NEAR(relined->PosB, 0.5, 1e-4);
    EXPECT_NEAR(relined->Width, 7, 1e-3);
    EXPECT_EQ(figure->AddCalibrationObject("lined", false, false), lined) << "an existing name is answered";
}

TEST_F(PerspectiveTest, CoincidingCornersGiveNoBandsNoArrowAndNoNaN) {
    auto* figure = paper->AddPerspectiveDirection({0, 0}, {0, 0}, {0, 0}, {0, 0}, 2, 2, true);
    EXPECT_TRUE(figure->GetBand01().empty());
    EXPECT_TRUE(figure->GetBand23().empty());
    EXPECT_EQ(figure->ArrowTip.x, 0);
    EXPECT_EQ(figure->ArrowTip.y, 0);
    auto* band = figure->AddCalibrationObject("cal", true, true);
    band->Active = true;
    TQZVector2 a, b;
    TCounterPolygonDouble p;
    EXPECT_FALSE(band->GetBandPolygon(a, b, p));
    EXPECT_TRUE(band->Validate());
    band->LoadMeasureLineFromQZData(band->SaveMeasureLineToQZData());
    EXPECT_EQ(band->PosA, 0.5);
    EXPECT_EQ(band->SaveLine0ToQZData()->GetInteger("X1Virtual", -1), 0);
    figure->UpdateArrow(false);
    EXPECT_TRUE(std::isfinite(figure->DrawDirection.x));
    dx->Clear(0xFF000000);
    paper->Paint(dx.get());
    // Two coinciding corners of a press-made figure have no direction: nothing is drawn and nothing breaks.
    TQZPaperPerspctivedDirection pressed(control.get(), {5, 5}, {5, 5}, nullptr);
    pressed.DrawingMove(5, 5);
    EXPECT_EQ(pressed.GetPointCount(), 2);
    EXPECT_EQ(pressed.DrawDirection.x, 0);
}

bool Green(uint32_t rgb, int low, int high) {
    int g = (rgb >> 8) & 0xFF;
    return (rgb >> 16) < 30 && (rgb & 0xFF) < 30 && g >= low && g <= high;
}

TEST_F(PerspectiveTest, BandsMiddleOutlineAndCalibrationBandsByPixels) {
    auto* figure = Rectangle();
    auto* band = figure->AddCalibrationObject("cal", false, false);
    band->Width = 10;
    paper->Select(nullptr);
    for (bool stencil : {true, false}) {
        StencilSupported = stencil;
        dx->Clear(0xFF000000);
        paper->Paint(dx.get());
        QImage image = gl->ReadSurface(dx->BackBuffer);
        SaveTestPicture(image, stencil ? "stencil" : "nostencil");
        EXPECT_TRUE(PixelIs(image, 160, 64, 0x800000, 2)) << "band 1-0";
        EXPECT_TRUE(PixelIs(image, 160, 196, 0x800000, 2)) << "band 2-3";
        EXPECT_TRUE(PixelIs(image, 160, 100, 0x008000, 2)) << "the middle";
        EXPECT_TRUE(PixelIs(image, 160, 180, 0x008000, 2)) << "the middle";
        // The inactive band in green: over black where the stencil cut it out, over the middle without one.
        uint32_t inBand = image.pixel(160, 130) & 0xFFFFFF;
        EXPECT_TRUE(stencil ? Green(inBand, 50, 70) : Green(inBand, 125, 150)) << std::hex << inBand;
        EXPECT_TRUE(AnyPixel(image, {58, 95, 63, 105}, [](uint32_t c) { return c == 0x00C800; }))
            << "outline";
        EXPECT_TRUE(AnyPixel(image, {150, 203, 170, 214}, [](uint32_t c) { return Green(c, 120, 140); }))
            << "the arrow below edge 2-3";
    }
    StencilSupported = true;
    // Active: red.
    figure->SetCalibrationObjectActive("cal", true);
    dx->Clear(0xFF000000);
    paper->Paint(dx.get());
    QImage image = gl->ReadSurface(dx->BackBuffer);
    SaveTestPicture(image, "active");
    uint32_t inBand = image.pixel(160, 130) & 0xFFFFFF;
    EXPECT_GT(int(inBand >> 16), 60) << std::hex << inBand;
    EXPECT_LT(int((inBand >> 8) & 0xFF), 10) << std::hex << inBand;
}

} // namespace

} // namespace QZPaperPerspectiveDirection_test
