// The direction kind: headings, the colour ramp, the target direction as a threshold figure placed through
// the render data, and the pixels of areas, corner marks and arrows.
#include "analytics/QZDirectionInfo.h"

#include <cmath>

#include "tests/analytics/OverlayDrawTest.h"

namespace QZDirectionInfo_test {
namespace {

struct Heading {
    int degX, degY;
    double percent = -1; // -1: no "AlarmPercent"
    TQZRect box{0, 0, 0, 0};
};

// Builds a record with the target direction in "Data" and one entry in "Figures" for each heading.
// No "Area" is written; the test that needs one adds it before the record is read. Each object has
// a type, so the absence of a label in the picture means something.
IQZDataPtr DirectionRecord(std::initializer_list<Heading> objects, QPoint location = {-1, -1},
                           double target = 0, double tolerance = 30) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlarmDetectorDirection");
    IQZDataPtr data = record->SetNewQZData("Data");
    data->SetInteger("LocationX", location.x());
    data->SetInteger("LocationY", location.y());
    data->SetDouble("Target_deg", target);
    data->SetDouble("Max_delta_deg", tolerance);
    IQZDataPtr figures = data->SetNewQZData("Figures");
    for (const Heading& object : objects) {
        IQZDataPtr figure;
        figures->AddNewQZData(figure);
        figure->SetInt64("Figure_Id", 1);
        figure->SetInteger("Deg_X", object.degX);
        figure->SetInteger("Deg_Y", object.degY);
        // A share that is not a number compares unequal to -1 and is therefore stored, which lets
        // one row test NaN and another a missing key.
        if (object.percent != -1) figure->SetDouble("AlarmPercent", object.percent);
        figure->SetString("Type", "Human");
        figure->SetInteger("X1", object.box.Left);
        figure->SetInteger("Y1", object.box.Top);
        figure->SetInteger("X2", object.box.Right);
        figure->SetInteger("Y2", object.box.Bottom);
    }
    return record;
}

class DirectionTest : public OverlayDrawTest {
  protected:
    // Gives nil when the record was read as another kind.
    std::shared_ptr<TQZDirectionInfo> Direction(const IQZDataPtr& record) {
        return std::dynamic_pointer_cast<TQZDirectionInfo>(Info(record));
    }
};

// Red is taken by a plain shift without a mask, here and in the two checks below, so the colour
// must come without its alpha byte.
bool Yellow(uint32_t rgb) {
    return (rgb >> 16) > 200 && ((rgb >> 8) & 0xFF) > 200 && (rgb & 0xFF) < 60;
}
bool Red(uint32_t rgb) {
    return (rgb >> 16) > 200 && ((rgb >> 8) & 0xFF) < 60 && (rgb & 0xFF) < 60;
}
bool Blue(uint32_t rgb) {
    return (rgb >> 16) < 60 && ((rgb >> 8) & 0xFF) < 60 && (rgb & 0xFF) > 200;
}

// An arrow keeps the heading's direction but has a fixed length of 25: (3, 4) has length 5 and
// becomes (15, 20), and (1, 1) becomes 25 / 1.414 = 17.678 on each axis. A share that is missing
// or not a number gets the full alarm colour and counts as tracked, as a share of 1 does.
TEST_F(DirectionTest, HeadingsRampAndTracking) {
    struct Row {
        Heading heading;
        TQZVector2 arrow;
        uint32_t ramp;
        bool tracked;
    } rows[] = {
        {{3, 4, 0.5}, {15, 20}, 0xFFFFFF00, false},
        {{-10, 0, 0}, {-25, 0}, 0x8000FF00, false},
        {{0, 7, 1}, {0, 25}, 0x80FF0000, true},
        {{0, 0, 0.8}, {0, 0}, DirectionRampColor(0.8), true}, // a null heading: no arrow, no division
        {{1, 1, std::nan("")}, {17.678f, 17.678f}, 0x80FF0000, true},
        {{1, 0}, {25, 0}, 0x80FF0000, true},
    };
    for (const Row& row : rows) {
        auto info = Direction(DirectionRecord({row.heading}));
        ASSERT_TRUE(info);
        auto* figure = dynamic_cast<TQZDirectionFigure*>(info->GetFigure(0));
        ASSERT_TRUE(figure);
        EXPECT_NEAR(figure->Arrow.x, row.arrow.x, 0.01) << row.heading.degX << "," << row.heading.degY;
        EXPECT_NEAR(figure->Arrow.y, row.arrow.y, 0.01) << row.heading.degX << "," << row.heading.degY;
        EXPECT_EQ(DirectionRampColor(figure->AlarmPercent), row.ramp) << row.heading.percent;
        EXPECT_EQ(figure->Tracked, row.tracked) << row.heading.percent;
    }
    // Between 0.5 and 1 the alpha falls from 0xFF to 0x80 and the green from 0xFF to 0, so the
    // middle has 0xC0 and 0x80 while red stays full.
    EXPECT_EQ(DirectionRampColor(0.75), 0xC0FF8000u) << "half-way from yellow to the alarm colour";
}

TEST_F(DirectionTest, TargetFigureSitsWhereTheRenderDataPutsIt) {
    // LocationX alone decides on centring; the LocationY of 5000 is ignored.
    auto centred = Direction(DirectionRecord({}, {-1, 5000}));
    TQZRenderData wide = CreateRenderData(TQZFloatRect::Create(0, 0, 600, 450), false);
    EXPECT_EQ(centred->TargetStart(wide), QPoint(300, 225)) << "LocationX -1 centres it";
    // A sixth of the width fits both sizes: 600 / 6 = 100, and 320 / 6 = 53.3 is cut to 53.
    EXPECT_EQ(TQZDirectionInfo::TargetLength(wide), 100);
    EXPECT_EQ(TQZDirectionInfo::TargetLength(CreateRenderData(TQZFloatRect::Create(0, 0, 320, 240), false)),
              53);

    // Both destinations are 320 x 240, the second moved by (100, 50). The start must move by
    // exactly that offset.
    auto located = Direction(DirectionRecord({}, {V(100), V(60)}));
    for (TQZFloatRect dest : {TQZFloatRect::Create(0, 0, 320, 240), TQZFloatRect::Create(100, 50, 420, 290)})
        EXPECT_EQ(located->TargetStart(CreateRenderData(dest, false)),
                  QPoint(int(dest.Left) + 100, int(dest.Top) + 60))
            << "the same place on the picture at " << dest.Left;
}

TEST_F(DirectionTest, AreaMarksArrowsAndTheTargetDirectionByPixels) {
    // Target: 0 degrees from (160, 120), 53 pixels long; an object at (40, 160)-(100, 220) heading right.
    IQZDataPtr record =
        DirectionRecord({{1, 0, 0.5, {V(40), V(160), V(100), V(220)}}}, {V(160), V(120)}, 0, 45);
    // Added to the record's own "Data" child, and before Info reads the record below; a later
    // change could not be relied on to reach the detector.
    IQZDataPtr area = record->GetQZData("Data")->SetNewQZData("Area");
    for (auto [x, y] : {std::pair{10, 10}, {60, 10}, {60, 60}, {10, 60}}) {
        IQZDataPtr point;
        area->AddNewQZData(point);
        point->SetInteger("X", V(x));
        point->SetInteger("Y", V(y));
    }
    auto detector = CreateDisplayDetector(CreateNewGUID(), Info(record), 0, dx.get());
    TQZDirectionDisplayDetectorSettings settings;
    QImage image = Draw(*detector, &settings, "direction");
    // The windows follow from the geometry. The object's arrow points right from around the box's
    // middle at (70, 190), and lines at 45 degrees from (160, 120) pass through (180, 100) and
    // (180, 140), inside the two blue windows.
    EXPECT_TRUE(AnyPixel(image, {20, 20, 50, 50}, Lit)) << "the area";
    EXPECT_TRUE(PixelIs(image, 42, 160, 0xFFFF00)) << "corner mark in the ramp colour (0.5: opaque yellow)";
    EXPECT_TRUE(AnyPixel(image, {76, 186, 88, 194}, Yellow)) << "the heading arrow's fill";
    EXPECT_TRUE(AnyPixel(image, {70, 180, 100, 200}, Red)) << "its outline";
    // The strip is wider than the box, so a long label sticking out would be caught too. It looks
    // for strong blue, which a light text has and the yellow and red of the arrow lack.
    EXPECT_FALSE(AnyPixel(image, {20, 163, 120, 218}, [](uint32_t rgb) { return (rgb & 0xFF) > 200; }))
        << "no type label, though the object has a type and a box taller than 30 pixels";
    EXPECT_TRUE(AnyPixel(image, {180, 116, 200, 124}, Red)) << "the target direction's main arrow";
    EXPECT_TRUE(AnyPixel(image, {170, 95, 190, 110}, Blue)) << "a threshold arrow at 45 degrees";
    EXPECT_TRUE(AnyPixel(image, {170, 130, 190, 145}, Blue)) << "the other one";

    settings.ShowDirection = false;
    image = Draw(*detector, &settings, "no-direction");
    EXPECT_FALSE(AnyPixel(image, {180, 116, 200, 124}, Red)) << "\"Show direction\" off hides the target";
    EXPECT_TRUE(AnyPixel(image, {76, 186, 88, 194}, Yellow)) << "objects still drawn";

    IQZPopUpItemPtr item = CreateQZPopUpItem("Direction", 0, true, nullptr, nullptr);
    detector->AddMenuItems(item, &settings, nullptr);
    ASSERT_EQ(item->ChildCount(), 2);
    EXPECT_EQ(item->Child(1)->GetCaption(), "Show direction");
    // The menu item writes to the settings object handed to AddMenuItems, so that object has to
    // outlive the item. The click turns the switch from off to on again.
    item->Child(1)->Click();
    EXPECT_TRUE(settings.ShowDirection);
}

} // namespace

} // namespace QZDirectionInfo_test
