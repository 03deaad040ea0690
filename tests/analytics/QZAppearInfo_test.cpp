// The appear kind: objects from "Area", areas from "Areas", the elapsed-time label and the alarm colours.
#include "analytics/QZAppearInfo.h"

#include "tests/analytics/OverlayDrawTest.h"

namespace QZAppearInfo_test {
namespace {

// The time is in milliseconds, and a negative one leaves the "Time" key out. "Area" holds the
// object and "Areas" the mask polygon, so the two similar keys must not be swapped.
IQZDataPtr AppearRecord(bool detected, int time, TQZRect box) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlarmDetectorAppear");
    IQZDataPtr data = record->SetNewQZData("Data");
    IQZDataPtr figure;
    data->SetNewQZData("Area")->AddNewQZData(figure);
    figure->SetInt64("Figure_Id", 3);
    figure->SetBoolean("Detected", detected);
    if (time >= 0) figure->SetInteger("Time", time);
    figure->SetInteger("X1", box.Left);
    figure->SetInteger("Y1", box.Top);
    figure->SetInteger("X2", box.Right);
    figure->SetInteger("Y2", box.Bottom);
    IQZDataPtr area;
    data->SetNewQZData("Areas")->AddNewQZData(area);
    // A right triangle in virtual units: 3000 falls near pixel 58 of the 320, since 3000 * 320 /
    // 16384 = 58.6.
    for (auto [x, y] : {std::pair{0, 0}, {3000, 0}, {3000, 3000}}) {
        IQZDataPtr point;
        area->AddNewQZData(point);
        point->SetInteger("X", x);
        point->SetInteger("Y", y);
    }
    return record;
}

class AppearTest : public OverlayDrawTest {};

TEST_F(AppearTest, TimeLabelTexts) {
    struct Row {
        int64_t seconds;
        // 3725 is 3600 + 2 * 60 + 5. Zero hours or minutes are left out, as in the 3600 row, but
        // the seconds stay even at zero, and each text ends with a space.
        const char* text;
    } rows[] = {{3725, "1h 2m 5s "}, {59, "59s "}, {0, "0s "}, {3600, "1h 0s "}, {120, "2m 0s "}};
    for (const Row& row : rows)
        EXPECT_EQ(AppearTimeText(row.seconds), row.text) << row.seconds;

    // The record holds 3725999 ms, so rounding to the nearest second would give 3726 and fail the
    // check below.
    auto info = Info(AppearRecord(true, 3725 * 1000 + 999, {1, 2, 3, 4}));
    ASSERT_TRUE(std::dynamic_pointer_cast<IQZAppearInfo>(info));
    ASSERT_EQ(info->GetFigureCount(), 1) << "the objects come from \"Area\"";
    auto* figure = dynamic_cast<TQZAppearFigure*>(info->GetFigure(0));
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->Time, 3725) << "whole seconds";
    EXPECT_EQ(figure->BoundingBox, (TQZRect{1, 2, 3, 4}));
    EXPECT_TRUE(figure->Tracked);
    EXPECT_EQ(figure->Color, kAlarmColor);
    // The figure belongs to its info: the info is kept for as long as the figure is read.
    auto quietInfo = Info(AppearRecord(false, -1, {}));
    auto quiet = dynamic_cast<TQZAppearFigure*>(quietInfo->GetFigure(0));
    ASSERT_TRUE(quiet);
    // A record without "Time" reads as -1, which stays distinct from zero elapsed seconds.
    EXPECT_EQ(quiet->Time, -1);
    EXPECT_EQ(quiet->Color, kAlarmQuietColor);
    EXPECT_FALSE(quiet->Tracked);
}

TEST_F(AppearTest, DetectedObjectsDrawAlarmRedOthersQuietGreenWithTheirAreas) {
    for (bool detected : {true, false}) {
        auto detector = CreateDisplayDetector(
            CreateNewGUID(), Info(AppearRecord(detected, 61000, {V(100), V(60), V(220), V(180)})), 0,
            dx.get());
        QImage image = Draw(*detector, nullptr, detected ? "detected" : "quiet");
        // V(100) is 5120 units, which maps back to pixel 100, so this point lies on the box's top
        // edge, two pixels in from its left corner.
        EXPECT_TRUE(PixelIs(image, 102, 60, detected ? 0xFF0000 : 0x00FF00)) << detected;
        EXPECT_TRUE(AnyPixel(image, {10, 10, 30, 20}, Lit)) << "the mask area (\"Areas\") is filled";
        // The search is inset four pixels from the box, to keep its coloured edges from passing
        // for the label.
        EXPECT_TRUE(AnyPixel(image, {104, 64, 216, 176}, Lit)) << "the time label";
    }
}

} // namespace

} // namespace QZAppearInfo_test
