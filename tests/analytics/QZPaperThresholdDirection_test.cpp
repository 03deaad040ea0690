// The threshold direction figure on a test paper: drawing a new one, turning the direction and widening the
// tolerance with the mouse, arrow widths, labels as texts, and the arrows by pixels.
#include "analytics/QZPaperThresholdDirection.h"

#include <cmath>

#include "analytics/QZVirtualPaper.h"
#include "tests/analytics/OverlayDrawTest.h"

namespace QZPaperThresholdDirection_test {
namespace {

class ThresholdDirectionTest : public OverlayDrawTest {
  protected:
    void SetUp() override {
        OverlayDrawTest::SetUp();
        if (IsSkipped()) return;
        control = std::make_unique<QWidget>();
        control->resize(kWidth, kHeight);
        paper = std::make_unique<TQZVirtualPaper>(control.get(), pmThresholdedDirection);
    }
    void TearDown() override {
        paper.reset();
        control.reset();
        OverlayDrawTest::TearDown();
    }
    // A figure at (160, 120), 130 pixels long.
    TQZPaperThresholdDirection* Figure(double direction, double threshold) {
        return paper->AddThresholdDirection({160, 120}, true, threshold, direction, 130);
    }
    void Drag(QPoint from, QPoint to, TQZMouseButton button = mbLeft) {
        paper->MouseDown(button, from.x(), from.y(), 0);
        paper->MouseMove(0, (from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
        paper->MouseMove(0, to.x(), to.y());
        paper->MouseUp(button, to.x(), to.y(), 0);
    }
    static QPoint Tip(const TQZPaperThresholdDirection* figure, TQZVector2 vector, float share = 0.9f) {
        return {int(std::lround(figure->GetFloatPoint(0).x + vector.x * share)),
                int(std::lround(figure->GetFloatPoint(0).y + vector.y * share))};
    }
    std::unique_ptr<QWidget> control;
    std::unique_ptr<TQZVirtualPaper> paper;
};

TEST_F(ThresholdDirectionTest, ANewFigurePointsRightWithThresholdsAtNinetyDegrees) {
    paper->MouseDown(mbLeft, 100, 100, 0);
    paper->MouseUp(mbLeft, 100, 100, 0);
    auto* figure = paper->GetThresholdDirection(0);
    ASSERT_TRUE(figure);
    EXPECT_EQ(paper->Selected, figure);
    EXPECT_EQ(figure->GetPoint(1), QPoint(230, 100));
    EXPECT_NEAR(figure->GetDirectionAngle(), 0, 1e-3);
    EXPECT_NEAR(figure->GetThresholdAngle(), 90, 1e-3);
    EXPECT_NEAR(std::hypot(figure->ThresholdA.x, figure->ThresholdA.y), 104, 1e-3);
    EXPECT_NEAR(figure->ThresholdA.y, 104, 1e-3) << "below on screen";
    EXPECT_NEAR(figure->ThresholdB.y, -104, 1e-3) << "above";
    EXPECT_EQ(figure->DirectionLabel(), "0\u02DA");
    EXPECT_EQ(figure->ThresholdLabel(), "90\u02DA");

    // While drawn, the new figure turns towards the mouse.
    auto drawing = std::make_unique<TQZVirtualPaper>(control.get(), pmThresholdedDirection);
    drawing->MouseDown(mbLeft, 100, 100, 0);
    drawing->MouseMove(0, 100, 20);
    drawing->MouseUp(mbLeft, 100, 20, 0);
    ASSERT_TRUE(drawing->GetThresholdDirection(0));
    EXPECT_NEAR(drawing->GetThresholdDirection(0)->GetDirectionAngle(), 90, 1e-3);
}

TEST_F(ThresholdDirectionTest, WidthsAnglesAndLabels) {
    struct Row {
        int32_t length;
        float arrow, threshold;
    } rows[] = {{240, 13, 10}, {60, 5, 4}, {130, 10.833f, 8.667f}};
    for (const Row& row : rows) {
        TQZPaperThresholdDirection figure(control.get(), {10, 10}, row.length, 30, 20, true, nullptr);
        EXPECT_NEAR(figure.ArrowWidth, row.arrow, 1e-3) << row.length;
        EXPECT_NEAR(figure.ThresholdArrowWidth, row.threshold, 1e-3) << row.length;
        EXPECT_NEAR(figure.GetDirectionAngle(), 30, 1e-3);
        EXPECT_NEAR(figure.GetThresholdAngle(), 20, 1e-3);
    }
    struct Label {
        double degrees;
        const char* text;
    } labels[] = {
        {89.5, "90\u02DA"}, {2.4, "2\u02DA"}, {-0.5, "-1\u02DA"}, {359.6, "360\u02DA"}, {0.5, "1\u02DA"}};
    for (const Label& label : labels)
        EXPECT_EQ(ThresholdAngleLabel(label.degrees), label.text) << label.degrees;
}

TEST_F(ThresholdDirectionTest, ThresholdDragsMirrorAndResetPastNinetyDegrees) {
    auto* figure = Figure(0, 30);
    // Threshold B (above the arrow) widened to 45 degrees: A mirrors it below.
    QPoint bTip = Tip(figure, figure->ThresholdB);
    Drag(bTip, {160 + 80, 120 - 80});
    EXPECT_NEAR(figure->GetThresholdAngle(), 45, 0.5);
    EXPECT_NEAR(figure->ThresholdA.y, -figure->ThresholdB.y, 0.5);
    EXPECT_NEAR(std::hypot(figure->ThresholdB.x, figure->ThresholdB.y), 104, 0.5);
    EXPECT_NEAR(figure->GetDirectionAngle(), 0, 1e-3) << "the direction stays";

    // Past 90 degrees both reset to 90.
    Drag(Tip(figure, figure->ThresholdA), {160 - 60, 120 + 40});
    EXPECT_NEAR(figure->GetThresholdAngle(), 90, 1e-3);
    EXPECT_NEAR(figure->ThresholdA.x, 0, 1e-3);
    EXPECT_NEAR(figure->ThresholdB.y, -104, 1e-3);
}

TEST_F(ThresholdDirectionTest, AQuarterTurnOfTheTipTurnsBothThresholds) {
    auto* figure = Figure(0, 30);
    Drag(figure->GetPoint(1) - QPoint(5, 0), {160, 120 - 100});
    EXPECT_NEAR(figure->GetDirectionAngle(), 90, 1e-3);
    EXPECT_EQ(figure->GetPoint(1), QPoint(160, -10)) << "the tip keeps the length";
    EXPECT_NEAR(figure->GetThresholdAngle(), 30, 0.01);
    // Around the arrow pointing up: at 60 and 120 degrees.
    double a = std::atan2(-figure->ThresholdA.y, figure->ThresholdA.x) * 180 / M_PI;
    double b = std::atan2(-figure->ThresholdB.y, figure->ThresholdB.x) * 180 / M_PI;
    EXPECT_NEAR(std::min(a, b), 60, 0.01);
    EXPECT_NEAR(std::max(a, b), 120, 0.01);
}

TEST_F(ThresholdDirectionTest, TheRightButtonMovesByTheStartPointOnly) {
    auto* figure = Figure(0, 30);
    paper->Select(nullptr);
    // On the arrow: no drag, nothing turns.
    Drag({230, 120}, {160, 40}, mbRight);
    EXPECT_EQ(figure->GetPoint(1), QPoint(290, 120));
    EXPECT_EQ(figure->DragState, dsNone);
    // On the start point: the figure follows.
    Drag({162, 121}, {182, 141}, mbRight);
    EXPECT_EQ(figure->GetPoint(0), QPoint(180, 140));
    EXPECT_EQ(figure->GetPoint(1), QPoint(310, 140));
    EXPECT_NEAR(figure->GetThresholdAngle(), 30, 1e-3);
}

bool Red(uint32_t rgb) {
    return (rgb >> 16) > 200 && ((rgb >> 8) & 0xFF) < 60 && (rgb & 0xFF) < 60;
}
bool Blue(uint32_t rgb) {
    return (rgb >> 16) < 60 && ((rgb >> 8) & 0xFF) < 60 && (rgb & 0xFF) > 200;
}

TEST_F(ThresholdDirectionTest, ArrowsAndStartMarkerByPixels) {
    Figure(0, 45);
    paper->Select(nullptr);
    dx->Clear(0xFF000000);
    paper->Paint(dx.get());
    QImage image = gl->ReadSurface(dx->BackBuffer);
    SaveTestPicture(image, "threshold");
    EXPECT_TRUE(AnyPixel(image, {220, 116, 260, 124}, Red)) << "the main arrow's fill";
    // Threshold A runs down-right (to (233, 193)), B up-right (to (233, 47)).
    EXPECT_TRUE(AnyPixel(image, {195, 150, 215, 170}, Blue)) << "threshold A";
    EXPECT_TRUE(AnyPixel(image, {195, 70, 215, 90}, Blue)) << "threshold B";
    EXPECT_TRUE(PixelIs(image, 160, 120, 0x0000FF)) << "the start marker";
}

// An arrow leaving the paper ends at its edge: the main arrow from (250, 120) would reach x = 380, so drawn
// whole its head lies beyond the right edge and only the shaft (about 5 pixels to each side) crosses x = 300;
// ended at the edge, its head (about 16 pixels to each side at its base, 287) covers 10 pixels to each side
// there.
TEST_F(ThresholdDirectionTest, AnArrowLeavingThePaperEndsAtItsEdge) {
    paper->AddThresholdDirection({250, 120}, true, 45, 0, 130);
    paper->Select(nullptr);
    dx->Clear(0xFF000000);
    paper->Paint(dx.get());
    QImage image = gl->ReadSurface(dx->BackBuffer);
    SaveTestPicture(image, "clipped");
    EXPECT_TRUE(AnyPixel(image, {296, 111, 304, 113}, Red)) << "the head, ended at the edge";
    EXPECT_TRUE(AnyPixel(image, {312, 117, 319, 123}, Red)) << "its tip at the edge";
}

} // namespace

} // namespace QZPaperThresholdDirection_test
