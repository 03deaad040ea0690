// The kinds built on entry and direction: speeding objects with their speed labels, intelligent motion drawn
// as entry, and unstopping without the tolerance arrows.
#include "analytics/QZSpeedingInfo.h"

#include "analytics/QZPaneDetectors.h"
#include "analytics/QZUnStoppingInfo.h"
#include "testserver/QZTestAnalyticsRoad.h"
#include "video/core/QZVideoFrame.h"
#include "tests/analytics/OverlayDrawTest.h"

namespace QZSpeedingInfo_test {
namespace {

// One object with a box of (100, 60)-(220, 60 + height) pixels.
IQZDataPtr EntryKindRecord(const char* kind, int height, const int32_t* speed) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", kind);
    IQZDataPtr data = record->SetNewQZData("Data");
    IQZDataPtr figure;
    data->SetNewQZData("Figures")->AddNewQZData(figure);
    figure->SetInt64("Figure_Id", 3);
    figure->SetString("ObjectType", "Vehicle");
    figure->SetInteger("X1", 100 * 16384 / 320);
    figure->SetInteger("Y1", 60 * 16384 / 320);
    figure->SetInteger("X2", 220 * 16384 / 320);
    // The division cuts the fraction: a height of 31 puts the bottom at 91 * 16384 / 320 = 4659,
    // from 4659.2. The top, 60, is exact at 3072.
    figure->SetInteger("Y2", (60 + height) * 16384 / 320);
    // A null speed leaves the key out, which is a different record from one with speed 0; the
    // missing key must still read as 0.
    if (speed) figure->SetInteger("Speed", *speed);
    return record;
}

// The centre (160, 120) of the picture becomes (8192, 6144), as both axes scale by 16384 / 320.
// "Figures" stays empty, so what is drawn comes from the target and the tolerance angles alone.
IQZDataPtr DirectionKindRecord(const char* kind) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", kind);
    IQZDataPtr data = record->SetNewQZData("Data");
    data->SetInteger("LocationX", 160 * 16384 / 320);
    data->SetInteger("LocationY", 120 * 16384 / 320);
    data->SetDouble("Target_deg", 0);
    data->SetDouble("Max_delta_deg", 30);
    data->SetNewQZData("Figures");
    return record;
}

class SpeedingTest : public OverlayDrawTest {};

TEST_F(SpeedingTest, SpeedLabelsNeedABoxTallerThanThirtyPixels) {
    const int32_t speed = 87;
    struct Row {
        const char* name;
        const int32_t* speed;
        int height;
        const char* text; // nil: no label
    } rows[] = {
        {"87 in 31 pixels", &speed, 31, "87km/h"},
        {"87 in 30 pixels", &speed, 30, nullptr},
        {"no speed", nullptr, 40, "0km/h"},
    };
    for (const Row& row : rows) {
        IQZMotionInfoPtr info = Info(EntryKindRecord("AlarmDetectorSpeeding", row.height, row.speed));
        ASSERT_TRUE(info && info->GetFigureCount() == 1) << row.name;
        auto* figure = dynamic_cast<TQZSpeedFigure*>(info->GetFigure(0));
        ASSERT_TRUE(figure) << row.name;
        // SpeedLabel gets pixels directly, so the limit is tested without the rounding of a scaled
        // box: a height of 31 passes and 30 does not.
        const TQZRect rect{100, 60, 220, 60 + row.height};
        std::string text;
        TQZRect box;
        ASSERT_EQ(figure->SpeedLabel(rect, text, box), row.text != nullptr)
            << row.name << " " << rect.Height();
        if (!row.text) continue;
        EXPECT_EQ(text, row.text) << row.name;
        // The label box is 100 pixels wider on each side, (0, 60)-(320, 91) for the first row, so
        // text wider than a narrow object still has room. Its height stays that of the object.
        EXPECT_EQ(box, (TQZRect{rect.Left - 100, rect.Top, rect.Right + 100, rect.Bottom})) << row.name;
    }
}

TEST_F(SpeedingTest, TypeSwitchHidesTypesAndKeepsSpeeds) {
    const int32_t speed = 87;
    IQZMotionInfoPtr info = Info(EntryKindRecord("AlarmDetectorSpeeding", 100, &speed));
    auto detector = CreateDisplayDetector(CreateNewGUID(), info, 0, dx.get());
    ASSERT_TRUE(dynamic_cast<TQZSpeedingDisplayDetector*>(detector.get()));
    auto settings = CreateDisplayDetectorSettingsClass("AlarmDetectorSpeeding");
    auto* switches = dynamic_cast<TQZSpeedingDisplayDetectorSettings*>(settings.get());
    ASSERT_TRUE(switches);
    // Both labels stand at the top of the box (the glyph font places a label without DT_SINGLELINE there).
    auto white = [](uint32_t rgb) { return (rgb & 0xFF) > 200 && ((rgb >> 8) & 0xFF) > 200; };
    QImage image = Draw(*detector, switches, "types");
    // The area is the top 20 pixels of the box, with 60 more on either side of its 100 to 220,
    // since a label may be wider than the object.
    EXPECT_TRUE(AnyPixel(image, {40, 60, 280, 80}, white));
    EXPECT_TRUE(info->GetFigure(0)->ShowType);
    // The settings reach the figures during Draw, so ShowType has to be read after drawing, not
    // right after the switch changes.
    switches->ShowObjectType = false;
    image = Draw(*detector, switches, "no-types");
    EXPECT_FALSE(info->GetFigure(0)->ShowType);
    EXPECT_TRUE(AnyPixel(image, {40, 60, 280, 80}, white)) << "the speed stays";
    // A box of 30 pixels shows neither.
    IQZMotionInfoPtr low = Info(EntryKindRecord("AlarmDetectorSpeeding", 30, &speed));
    auto lowDetector = CreateDisplayDetector(CreateNewGUID(), low, 0, dx.get());
    image = Draw(*lowDetector, switches, "low");
    EXPECT_FALSE(AnyPixel(image, {0, 0, kWidth, kHeight}, white));
    IQZPopUpItemPtr item = CreateQZPopUpItem("Speeding", 3, true, nullptr, nullptr);
    detector->AddMenuItems(item, switches, nullptr);
    ASSERT_EQ(item->ChildCount(), 2);
    EXPECT_EQ(item->Child(1)->GetCaption(), "Show object type");
}

TEST_F(SpeedingTest, IntelligentMotionDrawsAsEntryWithTypesAlwaysOn) {
    IQZMotionInfoPtr info = Info(EntryKindRecord("AlarmDetectorIntelligentMotion", 100, nullptr));
    ASSERT_TRUE(std::dynamic_pointer_cast<TQZIntelligentMotionInfo>(info));
    EXPECT_EQ(info->GetKindName(), "AlarmDetectorIntelligentMotion");
    // The kind is wrapped: the info answers with its own kind name while the Data inside is that
    // of the entry kind, so code that asks Data for its kind gets the entry name.
    EXPECT_EQ(std::dynamic_pointer_cast<TQZIntelligentMotionInfo>(info)->Data->GetKindName(),
              "AlarmDetectorEntry");
    auto detector = CreateDisplayDetector(CreateNewGUID(), info, 0, dx.get());
    EXPECT_FALSE(detector->HasMenuItems()) << "the base detector";
    IQZPopUpItemPtr item = CreateQZPopUpItem("Motion", 3, true, nullptr, nullptr);
    // No settings are passed, and the base detector gets by without them. It adds one entry and
    // has no switch for the types, which is why ShowType is still on after drawing.
    detector->AddMenuItems(item, nullptr, nullptr);
    EXPECT_EQ(item->ChildCount(), 1) << "no \"Show object type\"";
    auto settings = CreateDisplayDetectorSettingsClass("AlarmDetectorIntelligentMotion");
    QImage image = Draw(*detector, settings.get(), "intelligent");
    EXPECT_TRUE(AnyPixel(image, {40, 60, 280, 80}, [](uint32_t rgb) { return (rgb & 0xFF) > 200; }))
        << "the type label";
    EXPECT_TRUE(info->GetFigure(0)->ShowType);
}

TEST_F(SpeedingTest, UnstoppingDrawsOnlyTheTargetArrow) {
    auto blue = [](uint32_t rgb) {
        return (rgb >> 16) < 60 && ((rgb >> 8) & 0xFF) < 60 && (rgb & 0xFF) > 200;
    };
    auto red = [](uint32_t rgb) {
        return (rgb >> 16) > 200 && ((rgb >> 8) & 0xFF) < 60 && (rgb & 0xFF) < 60;
    };
    struct Row {
        const char* kind;
        bool tolerance;
    } rows[] = {{"AlarmDetectorUnstopping", false}, {"AlarmDetectorDirection", true}};
    // Both kinds get the same record, so a difference between the two pictures comes from the
    // kind.
    for (const Row& row : rows) {
        IQZMotionInfoPtr info = Info(DirectionKindRecord(row.kind));
        ASSERT_TRUE(info) << row.kind;
        auto detector = CreateDisplayDetector(CreateNewGUID(), info, 0, dx.get());
        auto settings = CreateDisplayDetectorSettingsClass(row.kind);
        ASSERT_TRUE(dynamic_cast<TQZDirectionDisplayDetectorSettings*>(settings.get())) << row.kind;
        QImage image = Draw(*detector, settings.get(), row.kind);
        // Target: 0 degrees from (160, 120), 53 pixels; tolerance arrows at +-30 degrees, 42 pixels.
        EXPECT_TRUE(AnyPixel(image, {180, 116, 200, 124}, red)) << row.kind;
        // A tolerance arrow ends at about x 160 + 42 * cos 30 = 196 and y 120 - 42 * sin 30 = 99,
        // and at y 141 for the other side. The areas above and below y 120 each hold the outer
        // half of one arrow and stay clear of the red one.
        EXPECT_EQ(AnyPixel(image, {180, 95, 200, 112}, blue), row.tolerance) << row.kind;
        EXPECT_EQ(AnyPixel(image, {180, 128, 200, 145}, blue), row.tolerance) << row.kind;
    }
    auto unstopping =
        std::dynamic_pointer_cast<TQZUnStoppingInfo>(Info(DirectionKindRecord("AlarmDetectorUnstopping")));
    ASSERT_TRUE(unstopping);
    // The flag behind the two missing arrows; it is off from the start, with no settings involved.
    EXPECT_FALSE(unstopping->ShowThresholds);
}

// The third test camera's records through the client's frame reader into a pane.
TEST_F(SpeedingTest, TestServerRecordsDrawInAPane) {
    TQZPaneDetectors pane(dx.get());
    const std::pair<TGUID, const char*> detectors[] = {
        {kQZTestSpeedingDetectorID, "AlarmDetectorSpeeding"},
        {kQZTestIntelligentMotionDetectorID, "AlarmDetectorIntelligentMotion"},
        {kQZTestUnStoppingDetectorID, "AlarmDetectorUnstopping"}};
    // The three kinds are switched on before the frame arrives, as the checks below expect each to
    // have its information from this one update.
    for (auto [id, kind] : detectors)
        pane.SwitchOn(id, kind);
    IQZDataPtr record = CreateQZData();
    record->SetString("FrameType", "Image");
    record->SetQZData("MotionInfos", TestRoadMotionInfos(1));
    TGUID siteID, cameraID;
    pane.UpdateFromFrame(ReadVideoFrameFromStream(record, siteID, cameraID, nullptr, 1, 0, 0), -1);
    for (auto [id, kind] : detectors) {
        ASSERT_TRUE(pane.Find(id) && pane.Find(id)->MotionInfo) << kind;
        EXPECT_EQ(pane.Find(id)->MotionInfo->GetKindName(), kind);
    }
    auto* speeding =
        dynamic_cast<TQZSpeedFigure*>(pane.Find(kQZTestSpeedingDetectorID)->MotionInfo->GetFigure(0));
    ASSERT_TRUE(speeding);
    EXPECT_EQ(speeding->Speed, 61);
    EXPECT_EQ(
        dynamic_cast<TQZSpeedFigure*>(pane.Find(kQZTestSpeedingDetectorID)->MotionInfo->GetFigure(1))->Speed,
        0);
    dx->Clear(0xFF000000);
    pane.Render(TQZFloatRect::Create(0, 0, kWidth, kHeight), TQZFloatRect::Create(0, 0, 1, 1), false,
                nullptr);
    QImage image = gl->ReadSurface(dx->BackBuffer);
    SaveTestPicture(image, "pane");
    // The unstopping target points up from the centre (160, 120), 53 pixels, without tolerance arrows.
    EXPECT_TRUE(AnyPixel(image, {156, 80, 164, 100}, [](uint32_t c) {
        // Weaker limits than the red test for the single kinds: red above 120 is enough, and green
        // may reach 119. The area covers x 160 by 4 pixels to each side and the part of the arrow
        // from y 100 up to y 80; its tip is near y 67.
        return (c >> 16) > 120 && ((c >> 8) & 0xFF) < 120 && (c & 0xFF) < 60;
    }));
}

} // namespace

} // namespace QZSpeedingInfo_test
