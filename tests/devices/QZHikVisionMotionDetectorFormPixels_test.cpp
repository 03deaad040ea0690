// What the HIKvision motion dialog draws over the picture, read back from the device under Xvfb: the grid
// lines with "Show Grid", the used cells through the mask texture, the highlighted block in green or,
// erasing, in red. PNGs of every picture beside the output.
#include "devices/QZHikVisionMotionDetectorForm.h"

#include <QCheckBox>

#include "tests/devices/DialogPixelsFixture.h"

namespace QZHikVisionMotionDetectorFormPixels_test {
namespace {

class HikVisionPixelsTest : public DialogPixelsFixture<TQZHikVisionMotionDetectorForm> {
  protected:
    void SetUp() override {
        DialogPixelsFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A control of 440 x 360: cells of 20 x 20 pixels.
        form->VideoMonitor->setFixedSize(440, 360);
        form->InitMask();
        ShowBlackPicture();
    }
    static bool AnyInColumns(const QImage& image, int x0, int x1, int y, uint32_t rgb, int tolerance = 3) {
        return AnyNear(image, {x0, y}, {x1, y}, rgb, tolerance);
    }
};

TEST_F(HikVisionPixelsTest, GridLinesAndUsedCells) {
    form->FillCells({1, 1}, {2, 1}, true);
    QImage image = Painted("grid-and-cells");
    ASSERT_FALSE(image.isNull());
    // The white lines at alpha 0x20 over black, between the cells.
    EXPECT_TRUE(AnyInColumns(image, 19, 21, 10, 0x202020));
    EXPECT_TRUE(PixelIs(image, 10, 10, 0x000000, 2));
    // Used cells: the green texel at alpha 0x80 under the 0xC0 tint.
    EXPECT_TRUE(PixelIs(image, 30, 30, 0x006000, 3));
    EXPECT_TRUE(PixelIs(image, 50, 30, 0x006000, 3));
    EXPECT_TRUE(PixelIs(image, 70, 30, 0x000000, 2));
    EXPECT_TRUE(PixelIs(image, 30, 50, 0x000000, 2));
    // The last cell of the grid maps to its texel too.
    form->FillCells({21, 17}, {21, 17}, true);
    form->UpdateMaskTexture();
    image = Painted("last-cell");
    EXPECT_TRUE(PixelIs(image, 430, 350, 0x006000, 3));
    EXPECT_TRUE(PixelIs(image, 410, 350, 0x000000, 2));

    // Without "Show Grid" no lines.
    form->ShowGrid->setChecked(false);
    image = Painted("no-grid");
    EXPECT_FALSE(AnyInColumns(image, 19, 21, 10, 0x202020, 8));
}

TEST_F(HikVisionPixelsTest, HighlightIsGreenAndRedWhileErasing) {
    form->MouseEnter();
    form->MouseMove(170, 170); // cell (8, 8): pixels 161..179 filled, framed at their edges
    QImage image = Painted("highlight");
    EXPECT_TRUE(PixelIs(image, 170, 170, 0x004000, 3));
    EXPECT_TRUE(AnyInColumns(image, 160, 162, 170, 0x00C000, 3));
    EXPECT_TRUE(PixelIs(image, 150, 170, 0x000000, 2));

    form->KeyChanged(true);
    image = Painted("erasing");
    EXPECT_TRUE(PixelIs(image, 170, 170, 0x400000, 3));
    EXPECT_TRUE(AnyInColumns(image, 160, 162, 170, 0xC00000, 3));

    // Outside the picture and not dragging: no highlight.
    form->KeyChanged(false);
    form->MouseLeave();
    image = Painted("left");
    EXPECT_TRUE(PixelIs(image, 170, 170, 0x000000, 2));
}

} // namespace

} // namespace QZHikVisionMotionDetectorFormPixels_test
