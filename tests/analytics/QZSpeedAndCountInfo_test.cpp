// The speed-and-count kind: labels, graph placement and columns, interval marks, the counting quadrilateral,
// and the third test camera's record drawn in a pane.
#include "analytics/QZSpeedAndCountInfo.h"

#include "analytics/QZPaneDetectors.h"
#include "analytics/QZPaperPerspectiveDirection.h"
#include "analytics/QZVirtualPaper.h"
#include "testserver/QZTestAnalyticsRoad.h"
#include "tests/analytics/OverlayDrawTest.h"
#include "video/core/QZVideoFrame.h"

namespace QZSpeedAndCountInfo_test {
namespace {

using TGraph = TQZSpeedAndCountInfoData::TGraph;

class SpeedAndCountTest : public OverlayDrawTest {
  protected:
    // The callback gets a "Data" node that is already attached to the record, so whatever it sets
    // is part of the returned record. A callback that sets nothing gives a record with an empty
    // "Data".
    static IQZDataPtr Record(const std::function<void(const IQZDataPtr& data)>& fill) {
        IQZDataPtr record = CreateQZData();
        record->SetString("Class", "AlarmDetectorSpeedAndCount");
        fill(record->SetNewQZData("Data"));
        return record;
    }
    static std::shared_ptr<TQZSpeedAndCountInfo> SpeedInfo(const IQZDataPtr& record) {
        return std::dynamic_pointer_cast<TQZSpeedAndCountInfo>(Info(record));
    }
    // Step is the share of the graph's width that one value takes, in percent: 200 values give 0.5
    // and 50 give 2. A count of 0 divides by 0.0 and leaves Step infinite, so a graph must be
    // tested for values before Step is used.
    static TGraph Graph(size_t count, int64_t start = 1000, int64_t end = 3000) {
        TGraph graph;
        graph.Values.assign(count, 50);
        graph.Step = 100.0 / double(count);
        graph.StartTimestamp = start;
        graph.EndTimestamp = end;
        return graph;
    }
};

TEST_F(SpeedAndCountTest, Labels) {
    struct Row {
        const char* name;
        std::function<void(const IQZDataPtr&)> fill;
        std::string label;
    } rows[] = {
        {"advanced, 150 s",
         [](const IQZDataPtr& d) {
             // Minutes are whole and rounded down: 150 / 60 gives 2 here, and the 59 seconds of
             // the next row give 0.
             d->SetBoolean("ShowAdvancedInfo", true);
             d->SetInteger("TimeWindowInSec", 150);
             d->SetInteger("Count", 7);
             d->SetInteger("ObjectCountPerTimeWindow", 3);
             d->SetDouble("SpeedKmPerH", 42.5);
             d->SetDouble("SpeedAvgKmPerHPerTimeWindow", 50.25);
             d->SetDouble("SyncronizedSpeedKmPerH", 41);
             d->SetString("ObjectType", "Car");
             d->SetDouble("VehicleLength", 4.5);
             d->SetDouble("ObjectLength", 4.25);
         },
         "Time Window(TW): 2 min | Object Count: 7 | ObjectCount(in TW): 3 | Speed: 42.50 km/h | AvgSpeed(in TW): "
         "50.25 km/h | FSynSpeed: 41.00 km/h\n\rObjectType: Car | VehicleLength: 4.50 m | ObjectLength: 4.25 m"},
        {"advanced, 59 s",
         [](const IQZDataPtr& d) {
             // Just the window is set, so the rest of the label shows what missing keys fall back
             // to: a speed of -1, the type "?" and 0 elsewhere.
             d->SetBoolean("ShowAdvancedInfo", true);
             d->SetInteger("TimeWindowInSec", 59);
         },
         "Time Window(TW): 0 min | Object Count: 0 | ObjectCount(in TW): 0 | Speed: -1.00 km/h | AvgSpeed(in TW): "
         "0.00 km/h | FSynSpeed: 0.00 km/h\n\rObjectType: ? | VehicleLength: 0.00 m | ObjectLength: 0.00 m"},
        {"speed 0",
         [](const IQZDataPtr& d) {
             // A speed of 0 gives the same short label as a missing one, which reads as -1: the
             // current speed and the object type are left out. The 42.5 of the last row brings
             // both back.
             d->SetDouble("SpeedKmPerH", 0);
             d->SetInteger("ObjectCountPerTimeWindow", 3);
             d->SetDouble("SpeedAvgKmPerHPerTimeWindow", 50.25);
         },
         "Count density: 3 | AvgSpeed: 50.25 km/h"},
        {"no speed", [](const IQZDataPtr&) {}, "Count density: 0 | AvgSpeed: 0.00 km/h"},
        {"speed 42.5",
         [](const IQZDataPtr& d) {
             d->SetDouble("SpeedKmPerH", 42.5);
             d->SetInteger("ObjectCountPerTimeWindow", 3);
         },
         "Count density: 3 | Speed: 42.50 km/h | AvgSpeed: 0.00 km/h  | ObjectType: ?"},
    };
    for (const Row& row : rows) {
        auto info = SpeedInfo(Record(row.fill));
        ASSERT_TRUE(info) << row.name;
        EXPECT_EQ(info->Data->LabelText(), row.label) << row.name;
    }
}

TEST_F(SpeedAndCountTest, GraphsStandInTheBottomRightCorner) {
    const TQZFloatRect dest = TQZFloatRect::Create(0, 0, 640, 480);
    // Each graph is half the destination wide, here 320, and its height fits a shape of the value
    // count by 100: 320 * 100 / 200 = 160 for the first and 320 * 100 / 100 = 320 for the second,
    // which stands on top of the first and reaches up to y 0.
    std::vector<TQZFloatRect> rects = SpeedGraphRects(dest, {Graph(200), Graph(100), Graph(50)});
    ASSERT_EQ(rects.size(), 2u) << "a third graph is not drawn";
    EXPECT_EQ(rects[0].ToRect(), (TQZRect{320, 320, 640, 480}));
    EXPECT_EQ(rects[1].ToRect(), (TQZRect{320, 0, 640, 320}));
    EXPECT_TRUE(SpeedGraphRects(dest, {Graph(0)}).empty()) << "a graph without values draws nothing";
    EXPECT_TRUE(SpeedGraphRects(dest, {}).empty());
}

TEST_F(SpeedAndCountTest, IntervalsAreReadInPairsAndMarkedInsideTheGraph) {
    auto info = SpeedInfo(Record([](const IQZDataPtr& d) {
        IQZDataPtr speed = d->SetNewQZData("SpeedAdditionalInfo");
        speed->SetInt64("DifferenceTimeMsec", 40);
        // Stamps are paired in the order they were added; sorted by key, "S1500" would come first.
        // DifferenceTimeMsec sits in the same node but is not taken as a stamp, or 40 and 500
        // would form the first pair.
        for (int64_t stamp : {500, 1500, 2500, 3500, 2900})
            speed->SetInt64("S" + std::to_string(stamp), stamp);
        IQZDataPtr synced = d->SetNewQZData("SyncronizedSpeedAdditionalInfo");
        synced->SetInt64("DifferenceTimeMsec", 0);
        // This pair must not show up in the intervals: the second block takes those of the first,
        // so 1200 and 1300 are expected to be ignored.
        synced->SetInteger("A", 1200);
        synced->SetInteger("B", 1300);
    }));
    ASSERT_TRUE(info);
    const auto& data = *info->Data;
    EXPECT_EQ(data.SpeedAdditionalInfo.DifferenceTimeMsec, 40);
    const std::vector<TQZSpeedAndCountInfoData::TInterval> expected = {{500, 1500}, {2500, 3500}};
    EXPECT_EQ(*data.SpeedAdditionalInfo.Intervals, expected) << "the odd last item is left out";
    EXPECT_EQ(*data.SyncronizedSpeedAdditionalInfo.Intervals, expected)
        << "both graphs mark the same intervals";

    const TQZFloatRect rect = TQZFloatRect::Create(320, 320, 640, 480);
    // The graph covers the stamps 1000 to 3000 on 320 pixels, 0.16 pixels for each unit: 1500
    // falls on 320 + 500 * 0.16 = 400 and 2500 on 320 + 1500 * 0.16 = 560. The stamps 500 and 3500
    // lie outside and are clamped. The mark's Y is the graph's top plus 5.
    std::vector<TQZGraphMark> marks = SpeedGraphMarks(rect, Graph(200), expected);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].X0, 320) << "started before the graph: the left edge";
    EXPECT_EQ(marks[0].X1, 400);
    EXPECT_EQ(marks[0].Y, 325);
    EXPECT_EQ(marks[0].Color, 0xFFFF0000u);
    EXPECT_EQ(marks[1].X0, 560);
    EXPECT_EQ(marks[1].X1, 638) << "ended after the graph: 2 pixels short of the right edge";
    EXPECT_EQ(marks[1].Color, 0xFF0000FFu);
    // A period that does not run forward marks nothing.
    EXPECT_TRUE(SpeedGraphMarks(rect, Graph(200, 3000, 3000), expected).empty());
    EXPECT_TRUE(SpeedGraphMarks(rect, Graph(200, 3000, 1000), expected).empty());
}

TEST_F(SpeedAndCountTest, ValuesAreTheSizeOfDataAndColumnsRiseInGreen) {
    auto info = SpeedInfo(Record([](const IQZDataPtr& d) {
        IQZDataPtr byTime;
        IQZDataPtr item;
        d->SetNewQZData("MonitorInfo")->AddNewQZData(item);
        byTime = item->SetNewQZData("ValuesByTime");
        // "Data" after a longer item: its own size counts.
        byTime->SetString("Label", "a text longer than the values");
        // One value for each case: full height, none, half, and one above the limit of 100. Four
        // values give a step of 100 / 4 = 25.
        const uint8_t values[4] = {100, 0, 50, 150};
        byTime->SetRawDataFromBuffer("Data", values, 4);
    }));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->Data->Graphs.size(), 1u);
    const TGraph& graph = info->Data->Graphs[0];
    EXPECT_EQ(graph.Values, (std::vector<uint8_t>{100, 0, 50, 100})) << "a value above 100 counts as 100";
    EXPECT_DOUBLE_EQ(graph.Step, 25);

    int texture = TQZSpeedAndCountInfo::RenderGraphTexture(dx.get(), graph);
    ASSERT_GE(texture, 0);
    // One pixel across for each value and one down for each percent, with y 0 at the top, so a
    // value v should colour the rows from 100 - v down. For 50 that leaves row 30 in the
    // background colour and makes row 60 green.
    QImage columns = dx->CreateBitmapFromTexture(texture, 4, 100);
    // Released before the checks, because a failing ASSERT leaves the function at once and would
    // keep the texture.
    QZDirectXResources->ReleaseTexture(texture);
    ASSERT_FALSE(columns.isNull());
    SaveTestPicture(columns, "columns");
    auto green = [&](int x, int y) { return int((columns.pixel(x, y) >> 8) & 0xFF); };
    EXPECT_GT(green(0, 1), 240) << "100 fills its column to the top, bright green";
    EXPECT_LT(green(0, 98), 0x50) << "dark green at the foot";
    EXPECT_EQ(columns.pixel(1, 98) & 0xFFFFFF, 0x202020u) << "0 draws no column";
    EXPECT_EQ(columns.pixel(2, 30) & 0xFFFFFF, 0x202020u) << "50 stops half way";
    EXPECT_GT(green(2, 60), 0x60);
    EXPECT_EQ(green(3, 1), green(0, 1));
    EXPECT_EQ(TQZSpeedAndCountInfo::RenderGraphTexture(dx.get(), Graph(0)), -1);
}

TEST_F(SpeedAndCountTest, TwoLinesMakeTheCountingQuadrilateral) {
    auto record = [](int lines) {
        return Record([lines](const IQZDataPtr& d) {
            IQZDataPtr list = d->SetNewQZData("Lines");
            // The second line runs from right to left, so points 0 to 3 go round the figure: (60,
            // 60), (260, 60), (280, 200), (40, 200). Run left to right, it would make two sides
            // cross.
            const int32_t rows[2][5] = {{V(60), V(60), V(260), V(60), 3}, {V(280), V(200), V(40), V(200), 5}};
            for (int i = 0; i < lines; ++i) {
                IQZDataPtr line;
                list->AddNewQZData(line);
                line->SetInteger("X0Virtual", rows[i][0]);
                line->SetInteger("Y0Virtual", rows[i][1]);
                line->SetInteger("X1Virtual", rows[i][2]);
                line->SetInteger("Y1Virtual", rows[i][3]);
                line->SetInteger("ThicknessVirtual", rows[i][4]);
            }
        });
    };
    const TQZRenderData renderData = CreateRenderData(TQZFloatRect::Create(0, 0, kWidth, kHeight), false);
    auto two = SpeedInfo(record(2));
    auto paper = two->CreateLinesPaper(dx.get(), renderData);
    ASSERT_TRUE(paper);
    auto* figure = paper->GetItemOfClass<TQZPaperPerspctivedDirection>(0);
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->GetPoint(0), QPoint(60, 60));
    EXPECT_EQ(figure->GetPoint(1), QPoint(260, 60));
    EXPECT_EQ(figure->GetPoint(2), QPoint(280, 200));
    EXPECT_EQ(figure->GetPoint(3), QPoint(40, 200));
    EXPECT_EQ(figure->Thickness01, 3) << "taken as pixels";
    EXPECT_EQ(figure->Thickness23, 5);
    EXPECT_EQ(paper->Selected, nullptr) << "no handles";
    // One line cannot bound an area, so no paper is created. Switching the lines off gives the
    // same null result below, even with both lines in the record.
    EXPECT_FALSE(SpeedInfo(record(1))->CreateLinesPaper(dx.get(), renderData));
    two->SetShowLines(false);
    EXPECT_FALSE(two->CreateLinesPaper(dx.get(), renderData));
}

// The third test camera's record through the client's frame reader into a pane.
TEST_F(SpeedAndCountTest, TestServerRecordDrawsInAPane) {
    TQZPaneDetectors pane(dx.get());
    pane.SwitchOn(kQZTestSpeedAndCountDetectorID, "AlarmDetectorSpeedAndCount");
    IQZDataPtr record = CreateQZData();
    record->SetString("FrameType", "Image");
    record->SetQZData("MotionInfos", TestRoadMotionInfos(1));
    TGUID siteID, cameraID;
    pane.UpdateFromFrame(ReadVideoFrameFromStream(record, siteID, cameraID, nullptr, 1, 0, 0), -1);
    TQZBaseDisplayDetector* detector = pane.Find(kQZTestSpeedAndCountDetectorID);
    ASSERT_TRUE(detector && detector->MotionInfo);
    auto info = std::dynamic_pointer_cast<TQZSpeedAndCountInfo>(detector->MotionInfo);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Data->LabelText(),
              "Count density: 4 | Speed: 43.50 km/h | AvgSpeed: 50.25 km/h  | ObjectType: Car");

    dx->Clear(0xFF000000);
    pane.Render(TQZFloatRect::Create(0, 0, kWidth, kHeight), TQZFloatRect::Create(0, 0, 1, 1), false,
                nullptr);
    QImage image = gl->ReadSurface(dx->BackBuffer);
    SaveTestPicture(image, "pane");
    // Graph 0 (200 values) at (160, 160)-(320, 240), graph 1 (100 values) above it, 160 high.
    EXPECT_TRUE(PixelIs(image, 180, 165, 0xFF0000)) << "the first interval, red";
    // Marks lie 5 pixels below a graph's top: 160 + 5 = 165 for graph 0 and 0 + 5 for graph 1.
    EXPECT_TRUE(PixelIs(image, 300, 165, 0x0000FF)) << "a later one, blue";
    EXPECT_TRUE(PixelIs(image, 180, 5, 0xFF0000)) << "graph 1 marks the same intervals";
    EXPECT_TRUE(AnyPixel(image, {158, 100, 162, 140}, [](uint32_t c) { return c == 0x808080; })) << "frame";
    // The quadrilateral between the counting lines (y 176 and 225), left of the graphs.
    uint32_t middle = image.pixel(100, 200) & 0xFFFFFF;
    // The shift binds tighter than the mask, so the first term is the green byte; middle has lost
    // its alpha byte above, so the second is red alone. Green over 100 with red under 30 is what
    // the counting area must show.
    EXPECT_TRUE((middle >> 8 & 0xFF) > 100 && (middle >> 16) < 30) << std::hex << middle;
}

} // namespace

} // namespace QZSpeedAndCountInfo_test
