// What the camera calibrator dialog draws over the picture, read back from the device under Xvfb: the ground
// grid's colours by distance from the horizon (one cell: the far colour), the calibrator's fill only where no
// grid drew, everything outside the valid areas shaded through the stencil, and no shading without "Success".
// PNGs of every picture beside the output.
#include "devices/QZCameraCalibratorForm.h"

#include <QCheckBox>

#include "analytics/QZPaperPerspectiveCalibrator.h"
#include "tests/devices/DialogPixelsFixture.h"
#include "testserver/QZTestCalibration.h"

namespace QZCameraCalibratorFormPixels_test {
namespace {

class CalibratorPixelsTest : public DialogPixelsFixture<TQZCameraCalibratorForm> {
  protected:
    void SetUp() override {
        DialogPixelsFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ShowBlackPicture();
        // A calibrator over the grid's left part: its fill shows left of the grid.
        form->VideoMonitor->GetPaper()->AddPerspectiveCalibrator({100, 80}, {260, 80}, {260, 230}, {100, 230},
                                                                 {100, 70}, {100, 220}, false);
        form->VideoMonitor->GetPaper()->Select(nullptr);
        form->ShowTextsCheckBox->setChecked(false);
    }
};

TEST_F(CalibratorPixelsTest, GridColoursByDistanceAndTheFillOnlyWhereNoGridDrew) {
    form->ShowInvalidAreaCheckBox->setChecked(false);
    // The horizon at y = 30: the upper cells (centres 90 pixels away) are near, the lower (150) far.
    form->ReadResult(TQZTestCalibration::MakeResult({}));
    QImage image = Painted("grid");
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(PixelIs(image, 150, 120, 0x00001F, 3)); // ARGB(153, 0, 0, 51) over black
    EXPECT_TRUE(PixelIs(image, 150, 180, 0x009900, 3)); // ARGB(153, 0, 255, 0)
    EXPECT_TRUE(PixelIs(image, 210, 180, 0x009900, 3));
    EXPECT_TRUE(AnyNear(image, {179, 120}, {181, 120}, 0x009900)); // the mesh line between the upper cells
    EXPECT_TRUE(PixelIs(image, 110, 160, 0x008000, 3));            // the calibrator's fill left of the grid
    EXPECT_TRUE(PixelIs(image, 300, 160, 0x000000, 2));

    // One cell: all distances equal, the far colour.
    TQZTestCalibrationResult single;
    single.GridLines = 2;
    form->ReadResult(TQZTestCalibration::MakeResult(single));
    image = Painted("one-cell");
    EXPECT_TRUE(PixelIs(image, 150, 120, 0x009900, 3));
    EXPECT_TRUE(PixelIs(image, 210, 180, 0x008000, 3)); // outside the smaller grid the fill is back

    // Without the colours only the mesh is drawn, and the fill shows inside the cells.
    form->ShowColorGridCheckBox->setChecked(false);
    image = Painted("mesh-only");
    EXPECT_TRUE(PixelIs(image, 150, 120, 0x008000, 3));
    EXPECT_TRUE(AnyNear(image, {119, 120}, {121, 120}, 0x009900));
}

TEST_F(CalibratorPixelsTest, OutsideTheValidAreasIsShadedOnlyWithSuccess) {
    form->ReadResult(TQZTestCalibration::MakeResult({}));
    QImage image = Painted("shaded");
    // The three areas (30..90, 150..210, 270..330 across, 15..75 down) stay clear; the rest is shaded.
    for (int x : {60, 180, 300})
        EXPECT_TRUE(PixelIs(image, x, 45, 0x000000, 2)) << x;
    for (QPoint p : {QPoint(120, 45), QPoint(240, 45), QPoint(400, 300), QPoint(10, 10)})
        EXPECT_TRUE(PixelIs(image, p.x(), p.y(), 0x300000, 3)) << p.x() << "," << p.y();

    // Without "Success": no shading and no horizon, but the grid still draws.
    TQZTestCalibrationResult failed;
    failed.Success = false;
    form->ShowHorizontCheckBox->setChecked(true);
    form->ReadResult(TQZTestCalibration::MakeResult(failed));
    image = Painted("no-success");
    EXPECT_TRUE(PixelIs(image, 400, 300, 0x000000, 2));
    EXPECT_TRUE(PixelIs(image, 400, 30, 0x000000, 2));
    EXPECT_TRUE(PixelIs(image, 150, 180, 0x009900, 3));

    // With it, the horizon line (2 pixels of 0x80000080) crosses the picture at y = 30.
    form->ReadResult(TQZTestCalibration::MakeResult({}));
    form->ShowInvalidAreaCheckBox->setChecked(false);
    image = Painted("horizon");
    EXPECT_TRUE(AnyNear(image, {400, 28}, {400, 32}, 0x000040));
    EXPECT_TRUE(PixelIs(image, 400, 40, 0x000000, 2));
}

} // namespace

} // namespace QZCameraCalibratorFormPixels_test
