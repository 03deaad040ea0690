// The disappear and crowd kinds: the colour from the alarm share, areas filled and outlined in it, areas
// under three points left out.
#include "analytics/QZDisappearInfo.h"

#include "tests/analytics/OverlayDrawTest.h"

namespace QZDisappearInfo_test {
namespace {

// Means that "AlarmPercent" is left out of the record. It is compared exactly, so pass this
// constant itself.
const double kNoPercent = -1;

// Both kinds share one layout: a list of areas, each a list of points. "AreaPercent" is written
// for either kind, though only the crowd's data is asked for it below.
IQZDataPtr AreaRecord(const char* kind, double percent,
                      std::initializer_list<std::initializer_list<QPoint>> areas) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", kind);
    IQZDataPtr data = record->SetNewQZData("Data");
    data->SetBoolean("Detected", true);
    data->SetInteger("AreaPercent", 35);
    if (percent != kNoPercent) data->SetDouble("AlarmPercent", percent);
    IQZDataPtr list = data->SetNewQZData("Areas");
    for (const auto& area : areas) {
        IQZDataPtr points;
        list->AddNewQZData(points);
        for (QPoint p : area) {
            IQZDataPtr point;
            points->AddNewQZData(point);
            point->SetInteger("X", p.x());
            point->SetInteger("Y", p.y());
        }
    }
    return record;
}

class AreaKindTest : public OverlayDrawTest {};

// Crowd records pass through the same cast to TQZDisappearInfo, so both kinds must share the
// colour rule. A missing share is quiet green here, unlike the direction kind, where it gives the
// alarm colour.
TEST_F(AreaKindTest, ColourRunsFromQuietGreenToAlarmRed) {
    struct Row {
        double percent;
        uint32_t color;
    } rows[] = {{kNoPercent, 0x8000FF00}, {0, 0x8000FF00}, {0.5, 0x80808000}, {1, 0x80FF0000}};
    for (const char* kind : {"AlarmDetectorDisappear", "AlarmDetectorCrowd"})
        for (const Row& row : rows) {
            auto info = std::dynamic_pointer_cast<TQZDisappearInfo>(Info(AreaRecord(kind, row.percent, {})));
            ASSERT_TRUE(info) << kind;
            EXPECT_EQ(info->Data->Color, row.color) << kind << " " << row.percent;
            EXPECT_TRUE(info->Data->Detected);
        }
    auto crowd = std::dynamic_pointer_cast<TQZCrowdInfo>(Info(AreaRecord("AlarmDetectorCrowd", 0, {})));
    ASSERT_TRUE(crowd);
    EXPECT_TRUE(std::dynamic_pointer_cast<IQZCrowdInfo>(crowd));
    // The unchecked cast is valid because the info has already been proved to be a crowd, whose
    // data has this type.
    EXPECT_EQ(static_cast<TQZCrowdInfoData*>(crowd->Data.get())->AreaPercent, 35);
    // The crowd interface must not be found on a plain disappear info, or callers could not tell
    // the kinds apart.
    EXPECT_FALSE(std::dynamic_pointer_cast<IQZCrowdInfo>(Info(AreaRecord("AlarmDetectorDisappear", 0, {}))));
}

TEST_F(AreaKindTest, AreasAreFilledAndOutlinedInTheRecordsColourAndSmallOnesAreLeftOut) {
    // A square from (40, 40) to (120, 120) and a two-point "area" across the lower right.
    auto record = AreaRecord("AlarmDetectorDisappear", 1,
                             {{{V(40), V(40)}, {V(120), V(40)}, {V(120), V(120)}, {V(40), V(120)}},
                              {{V(200), V(150)}, {V(300), V(230)}}});
    auto detector = CreateDisplayDetector(CreateNewGUID(), Info(record), 0, dx.get());
    QImage image = Draw(*detector, nullptr, "disappear");
    // One pixel from the middle of the square and one from its left edge. The colour is
    // half-transparent over black, so red is only asked to exceed 60, while green has to be
    // exactly 0.
    const QRgb inside = image.pixel(80, 80), edge = image.pixel(40, 80);
    EXPECT_GT(qRed(inside), 60);
    EXPECT_EQ(qGreen(inside), 0) << "alarm red fill";
    EXPECT_GT(qRed(edge), 60);
    EXPECT_EQ(qGreen(edge), 0) << "the outline takes the same colour, not the paper's green";
    // The window surrounds the line between the two points, so even a thin stroke would light it.
    EXPECT_FALSE(AnyPixel(image, {190, 140, 320, 240}, Lit)) << "two points draw nothing";

    // The same square without a share: green has to show and red has to be 0, inside and on the
    // edge.
    auto crowd = CreateDisplayDetector(
        CreateNewGUID(),
        Info(AreaRecord("AlarmDetectorCrowd", kNoPercent,
                        {{{V(40), V(40)}, {V(120), V(40)}, {V(120), V(120)}, {V(40), V(120)}}})),
        0, dx.get());
    image = Draw(*crowd, nullptr, "crowd");
    EXPECT_GT(qGreen(image.pixel(80, 80)), 60);
    EXPECT_EQ(qRed(image.pixel(80, 80)), 0) << "quiet green";
    EXPECT_EQ(qRed(image.pixel(40, 80)), 0);
}

} // namespace

} // namespace QZDisappearInfo_test
