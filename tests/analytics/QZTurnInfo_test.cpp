// The turn kind: the flag list over the lines, the line width by picture width, the colours.
#include "analytics/QZTurnInfo.h"

#include "tests/analytics/OverlayDrawTest.h"

namespace QZTurnInfo_test {
namespace {

struct TurnLineSpec {
    int x1, y1, x2, y2; // virtual
    bool good;
};

IQZDataPtr TurnRecord(std::initializer_list<TurnLineSpec> lines, std::initializer_list<bool> flags = {},
                      bool withFlags = false) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlarmDetectorTurn");
    IQZDataPtr data = record->SetNewQZData("Data");
    data->SetBoolean("detect_", true);
    data->SetInteger("matched_edges_", 7);
    IQZDataPtr list = data->SetNewQZData("lines_");
    for (const TurnLineSpec& spec : lines) {
        IQZDataPtr line;
        list->AddNewQZData(line);
        line->SetBoolean("is_good_", spec.good);
        line->SetInteger("start_virtual_x_", spec.x1);
        line->SetInteger("start_virtual_y_", spec.y1);
        line->SetInteger("end_virtual_x_", spec.x2);
        line->SetInteger("end_virtual_y_", spec.y2);
    }
    if (withFlags) {
        IQZDataPtr list2 = data->SetNewQZData("is_good_");
        for (bool flag : flags)
            list2->AddBoolean(flag);
    }
    return record;
}

class TurnTest : public OverlayDrawTest {
  protected:
    // Lit pixels of one row: the band's thickness across a vertical line.
    static int LitInRow(const QImage& image, int y) {
        int count = 0;
        for (int x = 0; x < image.width(); ++x)
            count += Lit(image.pixel(x, y) & 0xFFFFFF);
        return count;
    }
};

TEST_F(TurnTest, TheFlagListReplacesTheLinesFlagsByPositionAndExtraFlagsAreIgnored) {
    auto info = std::dynamic_pointer_cast<IQZTurnInfo>(
        Info(TurnRecord({{0, 0, 100, 100, true}, {5, 6, 7, 8, false}}, {false, true, true}, true)));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->GetDetect());
    ASSERT_EQ(info->GetLineCount(), 2);
    TQZTurnLine line;
    ASSERT_TRUE(info->GetLine(0, line));
    EXPECT_FALSE(line.IsGood);
    ASSERT_TRUE(info->GetLine(1, line));
    EXPECT_TRUE(line.IsGood);
    EXPECT_EQ(line.StartPoint, QPoint(5, 6));
    EXPECT_EQ(line.EndPoint, QPoint(7, 8));
    EXPECT_FALSE(info->GetLine(2, line));
    EXPECT_FALSE(GetMotionInfoClass("AlarmDetectorTurn")->HasFigures);

    // Without a list the lines keep their own flags.
    auto own = std::dynamic_pointer_cast<IQZTurnInfo>(Info(TurnRecord({{0, 0, 1, 1, true}})));
    ASSERT_TRUE(own->GetLine(0, line));
    EXPECT_TRUE(line.IsGood);
}

TEST_F(TurnTest, LineWidthFollowsThePictureWidthWithinItsLimits) {
    struct Row {
        float width, expected;
    } rows[] = {{160, 0.5f}, {320, 1}, {480, 1.5f}, {1920, 2.5f}, {100, 0.5f}, {4000, 2.5f}};
    for (const Row& row : rows)
        EXPECT_FLOAT_EQ(TurnLineWidth(row.width), row.expected) << row.width;
}

TEST_F(TurnTest, MatchedLinesAreGreenLostOnesRedAndTheBandWidensWithTheDestination) {
    // Two vertical lines at x = 100 and 200 pixels of a 320-pixel destination.
    auto record = TurnRecord({{V(100), V(20), V(100), V(200), true}, {V(200), V(20), V(200), V(200), false}});
    auto detector = CreateDisplayDetector(CreateNewGUID(), Info(record), 0, dx.get());
    QImage image = Draw(*detector, nullptr, "turn-320");
    const QRgb good = image.pixel(100, 100), lost = image.pixel(200, 100);
    EXPECT_GT(qGreen(good), 100);
    EXPECT_EQ(qRed(good), 0);
    EXPECT_GT(qRed(lost), 100);
    EXPECT_EQ(qGreen(lost), 0);
    EXPECT_LT(qGreen(good), 200) << "half transparent";

    // The same virtual lines in a destination 480 wide: 1.5 pixels to each side, three pixels across per
    // line; 160 wide: one pixel per line.
    image = Draw(*detector, nullptr, "turn-480", TQZFloatRect::Create(0, 0, 480, 360));
    EXPECT_EQ(LitInRow(image, 100), 6) << "two lines at 150 and 300, three pixels each";
    image = Draw(*detector, nullptr, "turn-160", TQZFloatRect::Create(0, 0, 160, 120));
    EXPECT_EQ(LitInRow(image, 50), 2) << "two lines, one pixel each";
}

} // namespace

} // namespace QZTurnInfo_test
