// The perspective calibrator on a paper driven by QTest mouse events: drawn rectangular with marker 1 on
// corner 3, the marker jumping to corner 2 when a corner tilts, tops that keep away from their bases, stored
// points that recreate the same tops, and the drawing by pixels.
#include "analytics/QZPaperPerspectiveCalibrator.h"

#include <cmath>

#include "analytics/QZVirtualPaper.h"
#include "tests/analytics/PaperMouseWidget.h"

namespace QZPaperPerspectiveCalibrator_test {
namespace {

class CalibratorTest : public PaperMouseTest {
  protected:
    CalibratorTest() : PaperMouseTest(pmCalibrator) {}
    // Ground rectangle (100, 140)-(200, 220), tops 100 pixels above corner 0 and corner 3.
    TQZPaperPerspctiveCalibrator* Calibrator() {
        return paper->AddPerspectiveCalibrator({100, 140}, {200, 140}, {200, 220}, {100, 220}, {100, 40},
                                               {100, 120}, false);
    }
    static QPoint Round(TQZVector2 v) { return {int(std::lround(v.x)), int(std::lround(v.y))}; }
};

TEST_F(CalibratorTest, AHorizontalFirstDragIsRectangularAndATiltedCornerMovesMarkerOne) {
    control->Drag({100, 60}, {200, 60});
    auto* figure = paper->GetItemOfClass<TQZPaperPerspctiveCalibrator>(0);
    ASSERT_TRUE(figure);
    EXPECT_EQ(paper->GetItemCountOfClass<TQZPaperPerspctivedDirection>(), 1)
        << "a calibrator is a perspective figure";
    EXPECT_EQ(figure->GetPoint(2), QPoint(200, 210));
    EXPECT_TRUE(figure->IsRectangular);
    EXPECT_EQ(Round(figure->GetHeight1Base()), QPoint(100, 210)) << "on corner 3";
    EXPECT_EQ(Round(figure->GetHeight1Top()), QPoint(100, 110));

    // Corner 2 moved 5 pixels: about 3 degrees, still rectangular.
    control->Drag({200, 210}, {205, 210});
    EXPECT_TRUE(figure->IsRectangular);
    // 20 pixels: over 5 degrees; marker 1 stands on corner 2 with its vector.
    control->Drag({205, 210}, {220, 210});
    EXPECT_EQ(figure->GetPoint(2), QPoint(220, 210));
    EXPECT_FALSE(figure->IsRectangular);
    EXPECT_EQ(Round(figure->GetHeight1Base()), QPoint(220, 210));
    EXPECT_EQ(Round(figure->GetHeight1Top()), QPoint(220, 110));
    // And back.
    control->Drag({220, 210}, {200, 210});
    EXPECT_TRUE(figure->IsRectangular);
}

TEST_F(CalibratorTest, ATopDraggedCloseToItsBaseStays) {
    auto* figure = Calibrator();
    EXPECT_TRUE(figure->IsRectangular);
    EXPECT_EQ(Round(figure->Height1Vector), QPoint(0, -100));
    control->Drag({100, 40}, {110, 60});
    EXPECT_EQ(Round(figure->Height0Vector), QPoint(10, -80));
    EXPECT_EQ(figure->GetPoint(0), QPoint(100, 140)) << "the corner under the marker stays";
    // Within 5 pixels of corner 0 the top stays where the last farther move put it.
    QTest::mousePress(control.get(), Qt::LeftButton, {}, {110, 60});
    QTest::mouseMove(control.get(), {103, 137});
    QTest::mouseRelease(control.get(), Qt::LeftButton, {}, {103, 137});
    EXPECT_EQ(Round(figure->Height0Vector), QPoint(10, -80));
    // Marker 1's top.
    control->Drag({100, 120}, {80, 130});
    EXPECT_EQ(Round(figure->Height1Vector), QPoint(-20, -90));
}

TEST_F(CalibratorTest, StoredBaseAndTopPointsRecreateTheSameTops) {
    auto* rectangular = Calibrator();
    auto* tilted = paper->AddPerspectiveCalibrator({100, 140}, {200, 140}, {230, 220}, {100, 220}, {90, 50},
                                                   {240, 100}, false);
    EXPECT_FALSE(tilted->IsRectangular);
    EXPECT_EQ(Round(tilted->Height1Vector), QPoint(10, -120));
    for (auto* figure : {rectangular, tilted}) {
        auto* copy = paper->AddPerspectiveCalibrator(figure->GetCorner0Virtual(), figure->GetCorner1Virtual(),
                                                     figure->GetCorner2Virtual(), figure->GetCorner3Virtual(),
                                                     figure->GetHeight0TopVirtual(),
                                                     figure->GetHeight1TopVirtual(), true);
        EXPECT_EQ(copy->IsRectangular, figure->IsRectangular);
        EXPECT_EQ(Round(copy->GetHeight0Top()), Round(figure->GetHeight0Top()));
        EXPECT_EQ(Round(copy->GetHeight1Top()), Round(figure->GetHeight1Top()));
        EXPECT_EQ(copy->GetHeight1BaseVirtual(), figure->GetHeight1BaseVirtual());
    }
}

TEST_F(CalibratorTest, FillOutlineMarkersAndBlueTopsByPixels) {
    auto* figure = Calibrator();
    int started = 0, ended = 0;
    figure->OnStartRender = [&](TQZPaperPerspctiveCalibrator*) { ++started; };
    figure->OnEndRender = [&](TQZPaperPerspctiveCalibrator*) { ++ended; };
    paper->Select(nullptr);
    dx->Clear(0xFF000000);
    paper->Paint(dx.get());
    QImage image = gl->ReadSurface(dx->BackBuffer);
    SaveTestPicture(image, "calibrator");
    EXPECT_EQ(started, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(PixelIs(image, 170, 180, 0x008000, 2)) << "the ground fill";
    EXPECT_TRUE(AnyPixel(image, {150, 218, 170, 223}, [](uint32_t c) { return c == 0x00C800; })) << "outline";
    EXPECT_TRUE(PixelIs(image, 100, 40, 0x0000FF)) << "top 0";
    EXPECT_TRUE(PixelIs(image, 100, 120, 0x0000FF)) << "top 1";
    EXPECT_TRUE(AnyPixel(image, {95, 70, 105, 90}, [](uint32_t c) { return c == 0x808000; })) << "marker 0";
    EXPECT_TRUE(AnyPixel(image, {140, 136, 160, 144}, [](uint32_t c) { return c == 0x00FF00; }))
        << "the arrow from corner 1 to corner 0";
    // Without the arrows the side arrows are gone.
    figure->ShowArrows = false;
    dx->Clear(0xFF000000);
    paper->Paint(dx.get());
    image = gl->ReadSurface(dx->BackBuffer);
    EXPECT_FALSE(AnyPixel(image, {140, 136, 160, 144}, [](uint32_t c) { return c == 0x00FF00; }));
}

} // namespace

} // namespace QZPaperPerspectiveCalibrator_test
