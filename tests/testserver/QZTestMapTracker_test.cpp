// The map tracker script: the objects of a frame with their types and flags, boxes standing on their bottom
// edge, the leaver reported before step 50 only (also in later loops and for negative frame numbers), and
// the objects added to a frame's tracker record beside the ones it carries, or as the record itself.
#include "testserver/QZTestMapTracker.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testserver/QZTestAnalytics.h"

namespace {

std::set<int64_t> IDs(const IQZDataPtr& figures) {
    std::set<int64_t> ids;
    for (int32_t i = 0; i < figures->GetCount(); ++i) ids.insert(figures->GetQZDataByIndex(i)->GetInt64("ID", -1));
    return ids;
}

IQZDataPtr FigureOf(const IQZDataPtr& figures, int64_t id) {
    for (int32_t i = 0; i < figures->GetCount(); ++i)
        if (figures->GetQZDataByIndex(i)->GetInt64("ID", -1) == id) return figures->GetQZDataByIndex(i);
    return nullptr;
}

} // namespace

TEST(QZTestMapTrackerTest, AFramesObjectsHaveEveryKindAndOneTrackedWalker) {
    const IQZDataPtr figures = TestMapTrackerFigures(10);
    EXPECT_EQ(IDs(figures), (std::set<int64_t>{21, 22, 23, 24, 25, 26}));
    struct TRow {
        int64_t ID;
        const char* Type; // nullptr: no item
        bool Tracked;
    };
    for (const TRow& row : {TRow{21, "Vehicle", false}, TRow{22, "Human", true}, TRow{23, "SmallObject", false},
                            TRow{24, "Other", false}, TRow{25, "Bicycle", false}, TRow{26, nullptr, false}}) {
        SCOPED_TRACE(row.ID);
        IQZDataPtr figure = FigureOf(figures, row.ID);
        ASSERT_NE(figure, nullptr);
        EXPECT_EQ(figure->Exists("Type"), row.Type != nullptr);
        if (row.Type) {
            EXPECT_EQ(figure->GetString("Type", ""), row.Type);
        }
        EXPECT_EQ(figure->GetBoolean("Tracked", !row.Tracked), row.Tracked);
        IQZDataPtr box = figure->GetQZData("BoundingBox");
        EXPECT_LT(box->GetInteger("X1", 0), box->GetInteger("X2", 0));
        EXPECT_LT(box->GetInteger("Y1", 0), box->GetInteger("Y2", 0));
        EXPECT_GE(box->GetInteger("X1", -1), 0);
        EXPECT_LE(box->GetInteger("Y2", 1 << 20), 16384);
    }
    // The walker keeps to the centre column and moves up the picture.
    for (int32_t n : {0, 40, 99}) {
        IQZDataPtr box = FigureOf(TestMapTrackerFigures(n), 22)->GetQZData("BoundingBox");
        EXPECT_EQ(box->GetInteger("X1", 0) + box->GetInteger("X2", 0), 2 * 8192) << n;
    }
    const int32_t early = FigureOf(TestMapTrackerFigures(0), 22)->GetQZData("BoundingBox")->GetInteger("Y2", 0);
    const int32_t later = FigureOf(TestMapTrackerFigures(50), 22)->GetQZData("BoundingBox")->GetInteger("Y2", 0);
    EXPECT_LT(later, early);
}

TEST(QZTestMapTrackerTest, TheLeaverIsReportedInTheFirstHalfOfEveryLoopOnly) {
    struct TRow {
        int32_t Frame;
        bool Reported;
    };
    for (const TRow& row : {TRow{0, true}, TRow{49, true}, TRow{50, false}, TRow{99, false}, TRow{100, true},
                            TRow{149, true}, TRow{150, false}, TRow{-1, false}, TRow{-60, true}}) {
        EXPECT_EQ(IDs(TestMapTrackerFigures(row.Frame)).count(kQZTestMapTrackerLeaverID), row.Reported ? 1u : 0u)
            << row.Frame;
    }
}

TEST(QZTestMapTrackerTest, TheObjectsJoinAFramesTrackerRecordOrBecomeIt) {
    const std::string tracker = GUIDToName(kQZTestTrackerDetectorID);
    // A frame with the common tracker script: its objects stay, ours follow them.
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(tracker, TestTrackerRecord(3));
    const IQZDataPtr commonFigures = TestTrackerRecord(3)->GetQZData("Data")->GetQZData("TrackInfo")->GetQZData("Figures");
    const std::set<int64_t> common = IDs(commonFigures);
    AddTestMapTracker(infos, 3);
    IQZDataPtr info = infos->GetQZData(tracker)->GetQZData("Data")->GetQZData("TrackInfo");
    EXPECT_EQ(info->GetString("Status", ""), "Running");
    std::set<int64_t> expected = common;
    for (int64_t id : IDs(TestMapTrackerFigures(3))) expected.insert(id);
    EXPECT_EQ(IDs(info->GetQZData("Figures")), expected);
    EXPECT_EQ(info->GetQZData("Figures")->GetCount(), commonFigures->GetCount() + 6);

    // A frame without one: ours are the record.
    IQZDataPtr bare = CreateQZData();
    AddTestMapTracker(bare, 60);
    ASSERT_TRUE(bare->Exists(tracker));
    IQZDataPtr record = bare->GetQZData(tracker);
    EXPECT_EQ(record->GetString("Class", ""), "Tracker");
    EXPECT_EQ(IDs(record->GetQZData("Data")->GetQZData("TrackInfo")->GetQZData("Figures")),
              (std::set<int64_t>{21, 22, 23, 24, 26}));
    AddTestMapTracker(nullptr, 0);
}
