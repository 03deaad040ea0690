// The "&Face Counter" page, offline: ages fall into the groups of the age list, the summary rows give shares,
// rounded average ages and counts per hour, redrawing gives the same figures, and 15 age limits overflow the
// age chart.
#include "search/QZFaceCounterQueryFrame.h"

#include <QComboBox>
#include <QStackedWidget>

#include "foundation/QZLib.h"
#include "sitecomponents/QZGenderNames.h"
#include "testserver/QZTestEventRecords.h"
#include "tests/search/SearchFixtures.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

constexpr int64_t kMinute = 60000, kHour = 3600000;
const TGUID kDetector{0xFACE, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

// A face event; gender -1 and age -1 leave the event without event info.
IQZDataPtr Face(TUTCTime time, int32_t gender, int32_t age) {
    TQZTestEventRecord record;
    record.DetectorID = kDetector;
    record.DetectorClassName = "AlarmDetectorFaceTracker";
    record.EventCode = 1;
    record.EventTime = time;
    record.MessageText = "face";
    if (gender >= 0 || age >= 0) {
        record.EventInfo = CreateQZData();
        if (gender >= 0) record.EventInfo->SetString("Gender", std::string(kIFTGenderNames[gender]));
        if (age >= 0) record.EventInfo->SetInteger("Age", age);
    }
    return record.Build();
}

std::vector<double> Values(const TQZBaseChart& chart, int series) {
    return series < chart.SeriesCount() ? chart.Series(series).Values : std::vector<double>{};
}

class FaceCounterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        page.reset(CreateControlFrame<TQZFaceCounterQueryFrame>(nullptr, "faces"));
        page->ResolutionCombo->setCurrentIndex(6); // 1 hour
    }
    std::vector<std::string> Row(int32_t row) {
        std::vector<std::string> texts;
        for (int column = 0; column < 5; ++column)
            texts.push_back(page->SummaryVSTGetText(row, column));
        return texts;
    }
    ZoneRule zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    MessageBoxScript boxes;
    std::unique_ptr<TQZFaceCounterQueryFrame> page;
    const TUTCTime start = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 10, 0));
};

TEST(FaceAgeGroups, LimitsSplitAgesIntoNamedGroups) {
    const std::vector<int32_t> limits{18, 30, 50};
    EXPECT_EQ(FaceAgeGroupNames(limits), (std::vector<std::string>{"0-18", "18-30", "30-50", "50+"}));
    EXPECT_EQ(FaceAgeGroupNames({}), (std::vector<std::string>{"0+"}));
    const struct {
        int32_t Age, Group;
    } cases[] = {{17, 0}, {18, 1}, {29, 1}, {30, 2}, {65, 3}, {1, 0}, {0, -1}, {-5, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(FaceAgeGroupIndex(limits, c.Age), c.Group) << "age " << c.Age;
    EXPECT_EQ(FaceAgeGroupIndex({}, 99), 0);
    EXPECT_TRUE(IsFaceDetectorClass("AlaramDetectorFaceTracker"));
    EXPECT_TRUE(IsFaceDetectorClass("AlarmDetectorFaceTracker"));
    EXPECT_FALSE(IsFaceDetectorClass("AlarmDetectorFaceTrackerX"));
}

TEST_F(FaceCounterTest, SummaryRowsAndCharts) {
    // 30 events over two hours: 10 male (two aged 21 and 22), 12 female (one aged 65), 8 without event info.
    std::vector<IQZDataPtr> records;
    for (int i = 0; i < 10; ++i)
        records.push_back(Face(start + i * kMinute, ZUV_GENDER_MALE, i == 0 ? 21 : i == 1 ? 22 : 0));
    for (int i = 0; i < 12; ++i)
        records.push_back(Face(start + kHour + i * kMinute, ZUV_GENDER_FEMALE, i == 0 ? 65 : -1));
    for (int i = 0; i < 8; ++i)
        records.push_back(Face(start + 30 * kMinute + i * kMinute, -1, -1));
    page->SetQueryResult(OfflineQuery(start, start + 2 * kHour, records));
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    const std::vector<std::string> total{"Total", "100.00 %", "30", "36", "15.00"};
    EXPECT_EQ(Row(0), total) << "ages 21, 22, 65: 36";
    EXPECT_EQ(Row(1), (std::vector<std::string>{"Male", "33.33 %", "10", "22", "5.00"})) << "21.5 rounds to 22";
    EXPECT_EQ(Row(2), (std::vector<std::string>{"Female", "40.00 %", "12", "65", "6.00"}));
    EXPECT_EQ(Values(*page->SummaryGenderTimeChart, 0), (std::vector<double>{18, 12, 0}));
    EXPECT_EQ(Values(*page->SummaryGenderTimeChart, 1), (std::vector<double>{10, 0, 0}));
    EXPECT_EQ(Values(*page->SummaryGenderTimeChart, 2), (std::vector<double>{0, 12, 0}));
    EXPECT_EQ(page->SummaryAgeTimeChart->LegendTexts(),
              (std::vector<std::string>{"0-18", "18-30", "30-50", "50+"}));
    EXPECT_EQ(Values(*page->SummaryAgeTimeChart, 1), (std::vector<double>{2, 0, 0}));
    EXPECT_EQ(Values(*page->SummaryAgeTimeChart, 3), (std::vector<double>{0, 1, 0}));
    // A redraw (resolution change) gives the same figures.
    page->ShowChart(page->QueryResult);
    EXPECT_EQ(Row(0), total);
    EXPECT_EQ(page->DiagramPageList->currentWidget(), page->SummaryPage);

    // Ties go to the even neighbour: 20 and 21 give 20.
    page->SetQueryResult(OfflineQuery(start, start + 2 * kHour,
                                      {Face(start, ZUV_GENDER_UNIDENTIFIED, 20), Face(start + 1, -1, 21)}));
    EXPECT_EQ(Row(0)[3], "20");
    EXPECT_EQ(Row(1), (std::vector<std::string>{"Male", "0.00 %", "0", "", "0.00"}));
    // No events: no share.
    page->SetQueryResult(OfflineQuery(start, start + 2 * kHour, {}));
    EXPECT_EQ(Row(0), (std::vector<std::string>{"Total", "", "0", "", "0.00"}));
}

TEST_F(FaceCounterTest, AgeListEditsRedrawAndFifteenLimitsOverflow) {
    page->SetQueryResult(OfflineQuery(start, start + kHour, {Face(start, ZUV_GENDER_MALE, 40)}));
    PVirtualNode first = page->AgeGroupsVST->GetFirst();
    page->AgeGroupsVSTNewText(first, "45"); // 18 becomes 45: sorted to the end
    EXPECT_EQ(page->AgeLimits(), (std::vector<int32_t>{30, 45, 50}));
    EXPECT_EQ(page->SummaryAgeTimeChart->LegendTexts(), (std::vector<std::string>{"0-30", "30-45", "45-50", "50+"}));
    EXPECT_EQ(Values(*page->SummaryAgeTimeChart, 1), (std::vector<double>{1, 0}));
    page->AgeGroupsVSTNewText(page->AgeGroupsVST->GetFirst(), "x1");
    EXPECT_EQ(page->AgeLimits(), (std::vector<int32_t>{0, 45, 50})) << "invalid text stores 0";
    page->AgeGroupsVSTNewText(page->AgeGroupsVST->GetFirst(), "");
    EXPECT_EQ(page->AgeLimits(), (std::vector<int32_t>{45, 50})) << "empty text deletes the row";
    page->AgeGroupAddButtonClick();
    EXPECT_EQ(page->AgeLimits(), (std::vector<int32_t>{45, 50, 0}));
    EXPECT_EQ(page->AgeGroupsVST->SelectedCount(), 1);
    page->AgeGroupDeleteButtonClick();
    page->AgeGroupDeleteButtonClick();
    page->AgeGroupDeleteButtonClick(); // nothing selected: the focused row, or nothing
    while (PVirtualNode node = page->AgeGroupsVST->GetFirst())
        page->AgeGroupsVSTNewText(node, "");
    EXPECT_EQ(page->SummaryAgeTimeChart->LegendTexts(), (std::vector<std::string>{"0+"}));
    EXPECT_TRUE(boxes.Boxes.empty());

    for (int32_t limit = 1; limit <= 15; ++limit)
        InsertVSTRecord<int32_t>(page->AgeGroupsVST, nullptr, amAddChildLast, limit);
    const IQZEventQueryPtr result = page->QueryResult;
    page->SetQueryResult(result);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Too many series in chart.");
}

} // namespace
