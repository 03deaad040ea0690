// The traffic kind: the lane read from the first area, the lane figure with its corners swapped, vehicles
// matched to the tracker of the same frame, the switches, and the third test camera's record in a pane.
#include "analytics/QZTrafficInfo.h"

#include "analytics/QZPaneDetectors.h"
#include "analytics/QZPaperPerspectiveDirection.h"
#include "analytics/QZVirtualPaper.h"
#include "testserver/QZTestAnalytics.h"
#include "testserver/QZTestAnalyticsRoad.h"
#include "tests/analytics/OverlayDrawTest.h"
#include "video/core/QZVideoFrame.h"

namespace QZTrafficInfo_test {
namespace {

// Builds traffic records in memory, reads them into TQZTrafficInfo objects and checks the result
// as data, as menu items and as pixels. Tests of the lane alone go through Record and TrafficInfo,
// which need no frame. Tests of vehicles go through Frame and FrameInfo instead, because a vehicle
// exists only where the tracker info in the same frame knows its ID. The last test feeds such a
// frame to a whole pane and looks for colours where the lane, the label and a vehicle box must
// appear.
class TrafficTest : public OverlayDrawTest {
  protected:
    // Each inner vector becomes one entry of Areas, in the given order, with its coordinates
    // written unchanged. With no areas the Areas list is still there but empty.
    static IQZDataPtr Record(std::vector<std::vector<QPoint>> areas) {
        IQZDataPtr record = CreateQZData();
        record->SetString("Class", "AlarmDetectorTraffic");
        IQZDataPtr data = record->SetNewQZData("Data");
        data->SetString("OSD", "Lane");
        IQZDataPtr list = data->SetNewQZData("Areas");
        for (const auto& area : areas) {
            IQZDataPtr item;
            list->AddNewQZData(item);
            for (QPoint p : area) {
                IQZDataPtr point;
                item->AddNewQZData(point);
                point->SetInteger("X", p.x());
                point->SetInteger("Y", p.y());
            }
        }
        return record;
    }
    // The cast gives null if the record's Class leads to another kind of info, so callers assert
    // on the result before they use it.
    static std::shared_ptr<TQZTrafficInfo> TrafficInfo(const IQZDataPtr& record,
                                                       const IQZVideoFramePtr& frame = nullptr) {
        IQZMotionInfoPtr info;
        CreateMotionInfo(record, frame, info);
        return std::dynamic_pointer_cast<TQZTrafficInfo>(info);
    }
    // The record goes through the client's own stream reader, so the motion infos are parsed
    // together as one frame. The two GUIDs are there for the reader's signature and are not looked
    // at afterwards.
    static IQZVideoFramePtr Frame(int32_t frameNumber) {
        IQZDataPtr record = CreateQZData();
        record->SetString("FrameType", "Image");
        record->SetQZData("MotionInfos", TestRoadMotionInfos(frameNumber));
        TGUID siteID, cameraID;
        return ReadVideoFrameFromStream(record, siteID, cameraID, nullptr, 1, 0, 0);
    }
    // The shared pointer keeps the info alive after its frame is gone, which FrameInfo(Frame(8))
    // below relies on.
    static std::shared_ptr<TQZTrafficInfo> FrameInfo(const IQZVideoFramePtr& frame) {
        return std::dynamic_pointer_cast<TQZTrafficInfo>(
            frame->GetMotionInfos().GetInfoByID(kQZTestTrafficDetectorID));
    }
    // A lane A (60, 40), B (260, 40), C (300, 200), D (20, 200) round the road.
    static std::vector<QPoint> Lane() {
        return {{V(60), V(40)}, {V(260), V(40)}, {V(300), V(200)}, {V(20), V(200)}};
    }
};

TEST_F(TrafficTest, OnlyTheFirstAreaWithFourPointsIsALane) {
    std::vector<QPoint> six = Lane();
    six.push_back({V(1), V(1)});
    six.push_back({V(2), V(2)});
    // The first row shows that a valid second area does not stand in for a bad first one. The
    // second shows that extra points are cut off: six go in and the first four stay.
    struct Row {
        const char* name;
        std::vector<std::vector<QPoint>> areas;
        size_t lane;
    } rows[] = {
        {"three points, then four", {{Lane()[0], Lane()[1], Lane()[2]}, Lane()}, 0},
        {"six points", {six}, 4},
        {"no areas", {}, 0},
    };
    for (const Row& row : rows) {
        auto info = TrafficInfo(Record(row.areas));
        ASSERT_TRUE(info) << row.name;
        EXPECT_EQ(info->Data->Lane.size(), row.lane) << row.name;
        if (row.lane) {
            EXPECT_EQ(info->Data->Lane, Lane()) << row.name;
        }
    }
}

TEST_F(TrafficTest, TheLaneBecomesAFigureWithItsLastTwoCornersSwapped) {
    auto info = TrafficInfo(Record({Lane()}));
    // The render area is the full test picture, so V(60) in the record comes back as pixel 60 in
    // the figure.
    const TQZRenderData renderData = CreateRenderData(TQZFloatRect::Create(0, 0, kWidth, kHeight), false);
    auto paper = info->CreateLanePaper(dx.get(), renderData);
    auto* figure = paper->GetItemOfClass<TQZPaperPerspctivedDirection>(0);
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->GetPoint(0), QPoint(60, 40));
    EXPECT_EQ(figure->GetPoint(1), QPoint(260, 40));
    // The record runs round the lane as A, B, C, D, while the figure holds A, B, D, C. Points 2
    // and 3 therefore run left to right like points 0 and 1.
    EXPECT_EQ(figure->GetPoint(2), QPoint(20, 200)) << "D";
    EXPECT_EQ(figure->GetPoint(3), QPoint(300, 200)) << "C";
    // Bands 2 pixels wide along A-B and D-C.
    EXPECT_EQ(figure->GetBand01()[2].y(), 42);
    // Both bands grow into the lane: 40 + 2 = 42 at the top edge and 200 - 2 = 198 at the bottom
    // edge.
    EXPECT_EQ(figure->GetBand23()[1].y(), 198);
    EXPECT_EQ(paper->Selected, nullptr);
    info->SetShowLane(false);
    // The paper is built anew on each call, so the switch shows at once. A hidden lane gives an
    // empty paper, not a null one.
    EXPECT_EQ(info->CreateLanePaper(dx.get(), renderData)->GetCount(), 0);
}

TEST_F(TrafficTest, VehiclesAreTheTrackersFiguresOfTheSameFrame) {
    // Guards the choice of step: without tracker records in frame 1 the vehicle checks below would
    // have nothing to match.
    ASSERT_TRUE(TestRoadFrameHasTracker(1));
    IQZVideoFramePtr frame = Frame(1);
    auto info = FrameInfo(frame);
    ASSERT_TRUE(info);
    // IDs 1, -5 and 1 + 2^32 (its low 32 bits name ID 1); 99 is unknown.
    ASSERT_EQ(info->GetFigureCount(), 3);
    EXPECT_EQ(info->GetFigure(0)->ID, 1);
    EXPECT_EQ(info->GetFigure(1)->ID, -5);
    // 1 + 2^32 is 4294967297, which cut to 32 bits is 1. The walker is thus listed twice, as
    // repeated IDs are not merged.
    EXPECT_EQ(info->GetFigure(2)->ID, 1);
    auto tracker = frame->GetMotionInfos().GetInfoByID(TrackerDetectorID);
    ASSERT_TRUE(tracker);
    EXPECT_EQ(info->GetFigure(0)->BoundingBox, tracker->GetFigure(0)->BoundingBox);
    EXPECT_EQ(info->GetFigure(0)->ObjectType, "Human");
    EXPECT_EQ(info->GetFigure(0)->Color, kFigureTrackedColor);
    // Speed and length are read through the traffic figure's own type, so the cast also proves
    // that the tracker's data was put into that type.
    auto* vehicle = dynamic_cast<TQZTrafficFigure*>(info->GetFigure(1));
    ASSERT_TRUE(vehicle);
    EXPECT_EQ(vehicle->KmPerH, 45);
    EXPECT_EQ(vehicle->VisualLengthM, 4);

    // A frame without tracker records: lane and label, no vehicles.
    ASSERT_FALSE(TestRoadFrameHasTracker(8));
    auto alone = FrameInfo(Frame(8));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->GetFigureCount(), 0);
    EXPECT_EQ(alone->Data->Lane.size(), 4u);
    // Without a frame at all, the same.
    EXPECT_EQ(TrafficInfo(TestTrafficRecord(1))->GetFigureCount(), 0);
}

TEST_F(TrafficTest, SwitchesMenuAndStoredForm) {
    TQZTrafficDisplayDetectorSettings settings;
    EXPECT_FALSE(settings.ShowOSD);
    EXPECT_TRUE(settings.ShowLane);
    IQZDataPtr stored = settings.SaveToQZData();
    // The fallback is the opposite of the expected value, so a key that was not stored would fail
    // the test. The next line does the same for ShowLane.
    EXPECT_FALSE(stored->GetBoolean("ShowOSD", true));
    EXPECT_TRUE(stored->GetBoolean("ShowLane", false));
    TQZTrafficDisplayDetectorSettings loaded;
    // Set to false first, so that the true seen after loading an empty record can only come from
    // the reading default.
    loaded.ShowLane = false;
    loaded.LoadFromQZData(CreateQZData());
    EXPECT_TRUE(loaded.ShowLane);
    EXPECT_TRUE(dynamic_cast<TQZTrafficDisplayDetectorSettings*>(
        CreateDisplayDetectorSettingsClass("AlarmDetectorTraffic").get()));

    auto detector = CreateDisplayDetector(CreateNewGUID(), TrafficInfo(Record({Lane()})), 0, nullptr);
    ASSERT_TRUE(detector->HasMenuItems());
    IQZPopUpItemPtr item = CreateQZPopUpItem("Traffic", 3, true, nullptr, nullptr);
    // The items write to the settings through this pointer, so the settings must outlive the menu.
    // The click below shows it by turning ShowOSD on.
    detector->AddMenuItems(item, &settings, nullptr);
    ASSERT_EQ(item->ChildCount(), 3);
    EXPECT_EQ(item->Child(0)->GetCaption(), "Enabled");
    EXPECT_EQ(item->Child(1)->GetCaption(), "Show OSD");
    EXPECT_EQ(item->Child(2)->GetCaption(), "Show Lane");
    EXPECT_FALSE(item->Child(1)->GetChecked());
    EXPECT_TRUE(item->Child(2)->GetChecked());
    item->Child(1)->Click();
    EXPECT_TRUE(settings.ShowOSD);
}

bool LabelFrame(uint32_t rgb) {
    return rgb == 0x606060;
}
// Takes a range, not one exact colour, so blended edge pixels count too. The red test below
// differs in its green limit, which keeps the two apart.
bool Yellow(uint32_t rgb) {
    return (rgb >> 16) > 100 && ((rgb >> 8) & 0xFF) > 100 && (rgb & 0xFF) < 40;
}
bool Red(uint32_t rgb) {
    return (rgb >> 16) > 100 && ((rgb >> 8) & 0xFF) < 30 && (rgb & 0xFF) < 30;
}

TEST_F(TrafficTest, TestServerRecordDrawsLaneLabelAndVehiclesInAPane) {
    TQZPaneDetectors pane(dx.get());
    // The detector has to be switched on before the frame arrives, so that the pane has an entry
    // to put the info in.
    pane.SwitchOn(kQZTestTrafficDetectorID, "AlarmDetectorTraffic");
    pane.UpdateFromFrame(Frame(1), -1);
    ASSERT_TRUE(pane.Find(kQZTestTrafficDetectorID) && pane.Find(kQZTestTrafficDetectorID)->MotionInfo);
    auto* settings =
        dynamic_cast<TQZTrafficDisplayDetectorSettings*>(pane.GetSettings(kQZTestTrafficDetectorID));
    ASSERT_TRUE(settings);
    // Clears the target first, so no pixel of an earlier picture can satisfy a later check. For
    // hidden figures it calls the detector directly with render data whose flag is true; otherwise
    // the whole pane draws with its own settings.
    auto draw = [&](const char* tag, bool hideFigures) {
        dx->Clear(0xFF000000);
        if (hideFigures)
            pane.Find(kQZTestTrafficDetectorID)
                ->Render(CreateRenderData(TQZFloatRect::Create(0, 0, kWidth, kHeight), true), settings);
        else
            pane.Render(TQZFloatRect::Create(0, 0, kWidth, kHeight), TQZFloatRect::Create(0, 0, 1, 1), false,
                        nullptr);
        QImage image = gl->ReadSurface(dx->BackBuffer);
        SaveTestPicture(image, tag);
        return image;
    };
    // The lane's figure (98, 59)-(215, 59)-(254, 215)-(59, 215): its band along A-B at y 59.
    QImage image = draw("osd-off", false);
    EXPECT_TRUE(AnyPixel(image, {140, 58, 180, 61}, Red)) << "the counting band along A-B";
    EXPECT_FALSE(AnyPixel(image, {0, 0, 60, 20}, LabelFrame)) << "OSD is off for a new detector";
    // The walker (ID 1) at step 1: corner marks in yellow around (7..30, 96..143).
    EXPECT_TRUE(AnyPixel(image, {10, 80, 60, 160}, Yellow)) << "a vehicle box";

    // These settings belong to the pane, so a change made here takes effect at the next draw
    // without a new frame.
    settings->ShowOSD = true;
    image = draw("osd-on", false);
    EXPECT_TRUE(AnyPixel(image, {0, 0, 60, 20}, LabelFrame)) << "the OSD label at the top left";

    image = draw("hidden-figures", true);
    EXPECT_FALSE(AnyPixel(image, {10, 80, 60, 160}, Yellow)) << "no vehicles";
    EXPECT_TRUE(AnyPixel(image, {140, 58, 180, 61}, Red)) << "the lane stays";
    EXPECT_TRUE(AnyPixel(image, {0, 0, 60, 20}, LabelFrame)) << "the label stays";

    settings->ShowLane = false;
    image = draw("no-lane", false);
    EXPECT_FALSE(AnyPixel(image, {140, 58, 180, 61}, Red));
}

} // namespace

} // namespace QZTrafficInfo_test
