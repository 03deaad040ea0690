// The entry kind: figures read from the record's top level with their alarm colours, the area through a
// paper, the object-type switch and its menu.
#include "analytics/QZEntryInfo.h"

#include <cmath>

#include "analytics/QZDirectionInfo.h"
#include "analytics/QZPaneDetectors.h"
#include "tests/analytics/OverlayDrawTest.h"
#include "testserver/QZTestAnalytics.h"
#include "video/core/QZVideoFrame.h"

namespace QZEntryInfo_test {
namespace {

// One object of an entry record. An empty type leaves "ObjectType" out, and the pointer must not
// be nil because its first character is read.
struct EntryObject {
    int64_t id;
    int x1, y1, x2, y2; // virtual
    bool detected = false;
    double percent = -1; // -1: no "AlarmPercent"
    const char* type = "Human";
};

// Writes figures as this kind expects them, with the box at the figure's own level, and adds two
// decoys: "Type" says "Vehicle" and a child "BoundingBox" holds other X values. A reader that
// falls back to the general figure keys is caught by either.
IQZDataPtr EntryRecord(std::initializer_list<EntryObject> objects, std::initializer_list<QPoint> area = {}) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlarmDetectorEntry");
    IQZDataPtr data = record->SetNewQZData("Data");
    IQZDataPtr points = data->SetNewQZData("Area");
    for (QPoint p : area) {
        IQZDataPtr point;
        points->AddNewQZData(point);
        point->SetInteger("X", p.x());
        point->SetInteger("Y", p.y());
    }
    IQZDataPtr figures = data->SetNewQZData("Figures");
    for (const EntryObject& object : objects) {
        IQZDataPtr figure;
        figures->AddNewQZData(figure);
        figure->SetInt64("Figure_Id", object.id);
        figure->SetBoolean("Detected", object.detected);
        // NaN is unequal to everything, -1 included, so it is stored and reaches the reader.
        if (object.percent != -1) figure->SetDouble("AlarmPercent", object.percent);
        if (*object.type) figure->SetString("ObjectType", object.type);
        figure->SetString("Type", "Vehicle");
        figure->SetInteger("X1", object.x1);
        figure->SetInteger("Y1", object.y1);
        figure->SetInteger("X2", object.x2);
        figure->SetInteger("Y2", object.y2);
        // A child box that the top-level keys override.
        IQZDataPtr box = figure->SetNewQZData("BoundingBox");
        box->SetInteger("X1", 1);
        box->SetInteger("X2", 2);
    }
    return record;
}

class EntryTest : public OverlayDrawTest {};

bool Bright(uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) > 200 && ((rgb >> 8) & 0xFF) > 200 && (rgb & 0xFF) > 200;
}

// Each row changes only the share. A missing one and one that is not a number both give alarm red,
// the same as 1, so an object without a usable share is shown as an alarm and not as quiet.
TEST_F(EntryTest, FiguresTakeTheTopLevelBoxTheirTypeAndTheAlarmShareColour) {
    struct Row {
        double percent;
        uint32_t color;
    } rows[] = {
        {0, 0x8000FF00}, {0.5, 0x80808000}, {1, 0x80FF0000}, {-1, 0x80FF0000}, {std::nan(""), 0x80FF0000}};
    for (const Row& row : rows) {
        auto info = std::dynamic_pointer_cast<TQZEntryInfo>(
            Info(EntryRecord({{4, 100, 200, 300, 400, true, row.percent}})));
        ASSERT_TRUE(info);
        ASSERT_EQ(info->GetFigureCount(), 1);
        auto* figure = dynamic_cast<TQZEntryFigure*>(info->GetFigure(0));
        ASSERT_TRUE(figure);
        EXPECT_EQ(figure->Color, row.color) << "AlarmPercent " << row.percent;
        EXPECT_EQ(figure->ID, 4);
        EXPECT_EQ(figure->BoundingBox, (TQZRect{100, 200, 300, 400})) << "not the child \"BoundingBox\"";
        EXPECT_EQ(figure->ObjectType, "Human") << "\"ObjectType\" replaces \"Type\"";
        EXPECT_TRUE(figure->Tracked) << "follows \"Detected\"";
    }
    // The record still says "Type" = "Vehicle", yet the object type stays empty, so the general
    // key is no fallback.
    auto quiet = Info(EntryRecord({{4, 0, 0, 10, 10, false, 0, ""}}));
    EXPECT_FALSE(quiet->GetFigure(0)->Tracked);
    EXPECT_EQ(quiet->GetFigure(0)->ObjectType, "") << "without \"ObjectType\" no type is kept";
    EXPECT_TRUE(GetMotionInfoClass("AlarmDetectorEntry")->HasFigures);
}

TEST_F(EntryTest, MenuAndSettingsHoldShowObjectType) {
    TQZEntryDisplayDetectorSettings settings;
    EXPECT_TRUE(settings.ShowObjectType);
    // Set against the default of true: if saving or loading lost the value, the loaded settings
    // would show true.
    settings.ShowObjectType = false;
    TQZEntryDisplayDetectorSettings loaded;
    loaded.LoadFromQZData(settings.SaveToQZData());
    EXPECT_FALSE(loaded.ShowObjectType);
    EXPECT_TRUE(dynamic_cast<TQZEntryDisplayDetectorSettings*>(
        CreateDisplayDetectorSettingsClass("AlarmDetectorEntry").get()));

    // No device is given, so building the detector and its menu must work before anything can be
    // drawn.
    auto detector = CreateDisplayDetector(CreateNewGUID(), Info(EntryRecord({})), 0, nullptr);
    ASSERT_TRUE(detector->HasMenuItems());
    IQZPopUpItemPtr item = CreateQZPopUpItem("Entry", 3, true, nullptr, nullptr);
    // The item is bound to the loaded settings. Its check mark starts from their false, and a
    // click has to change the stored switch and the mark together.
    detector->AddMenuItems(item, &loaded, nullptr);
    ASSERT_EQ(item->ChildCount(), 2);
    EXPECT_EQ(item->Child(0)->GetCaption(), "Enabled");
    EXPECT_EQ(item->Child(1)->GetCaption(), "Show object type");
    EXPECT_FALSE(item->Child(1)->GetChecked());
    item->Child(1)->Click();
    EXPECT_TRUE(loaded.ShowObjectType);
    EXPECT_TRUE(item->Child(1)->GetChecked());
}

TEST_F(EntryTest, AreaCornersAndTypeLabelsFollowTheSwitch) {
    // A box from (100, 60) to (220, 180) pixels, quiet; the watched area left of it.
    auto record = [&] {
        return EntryRecord({{1, V(100), V(60), V(220), V(180), false, 0}},
                           {{V(10), V(10)}, {V(80), V(10)}, {V(80), V(80)}, {V(10), V(80)}});
    };
    auto detector = CreateDisplayDetector(CreateNewGUID(), Info(record()), 0, dx.get());
    TQZEntryDisplayDetectorSettings settings;
    QImage image = Draw(*detector, &settings, "types");
    EXPECT_TRUE(PixelIs(image, 102, 60, 0x00FF00))
        << "corner mark in the quiet colour (drawn without blending)";
    EXPECT_TRUE(AnyPixel(image, {30, 30, 60, 60}, Lit)) << "the area is filled";
    // Starts below the top corner marks and ends above the bottom ones, and is wider than the box
    // because a text may stick out. It overlaps the area's lower right corner, which does no harm:
    // Bright wants all three channels high, and the area and the marks are green.
    const TQZRect labelBand{60, 62, 260, 178}; // inside the box's rows, wherever the font puts it
    EXPECT_TRUE(AnyPixel(image, labelBand, Bright)) << "a type label";

    // Only the switch changes. The corner mark is checked again afterwards to show that the figure
    // is still drawn and has lost nothing but its label.
    settings.ShowObjectType = false;
    detector->Update(Info(record()), 0);
    image = Draw(*detector, &settings, "no-types");
    EXPECT_FALSE(AnyPixel(image, labelBand, Bright)) << "no labels";
    EXPECT_TRUE(PixelIs(image, 102, 60, 0x00FF00));
}

} // namespace

namespace {

// Expects a colour without alpha, since the red part is shifted down and not masked.
bool Red(uint32_t rgb) {
    return (rgb >> 16) > 200 && ((rgb >> 8) & 0xFF) < 60 && (rgb & 0xFF) < 60;
}

// The test server's zone records through the client's frame reader into a pane: entry, appear and direction.
TEST_F(EntryTest, TestServerZoneRecordsDrawInAPane) {
    TQZPaneDetectors pane(dx.get());
    pane.SwitchOn(kQZTestEntryDetectorID, "AlarmDetectorEntry");
    pane.SwitchOn(kQZTestAppearDetectorID, "AlarmDetectorAppear");
    pane.SwitchOn(kQZTestDirectionDetectorID, "AlarmDetectorDirection");
    // Feeds 61 frames one after another, as a running camera would. What is checked and drawn
    // below is the state after the last of them.
    for (int32_t n = 0; n <= 60; ++n) {
        IQZDataPtr record = CreateQZData();
        record->SetString("FrameType", "Image");
        record->SetQZData("MotionInfos", TestMotionInfos(n));
        TGUID siteID, cameraID;
        pane.UpdateFromFrame(ReadVideoFrameFromStream(record, siteID, cameraID, nullptr, 1, 0, 0), -1);
    }
    TQZBaseDisplayDetector* entry = pane.Find(kQZTestEntryDetectorID);
    ASSERT_TRUE(entry && entry->MotionInfo);
    // Figure 1 stands for a share that came through the frame reader as NaN; it has to end in the
    // alarm colour here as well.
    EXPECT_EQ(entry->MotionInfo->GetFigure(1)->Color, kAlarmColor)
        << "an \"AlarmPercent\" that is not a number";
    TQZBaseDisplayDetector* direction = pane.Find(kQZTestDirectionDetectorID);
    ASSERT_TRUE(direction && direction->MotionInfo);
    auto* still = dynamic_cast<TQZDirectionFigure*>(direction->MotionInfo->GetFigure(1));
    ASSERT_TRUE(still);
    EXPECT_EQ(still->Arrow.x, 0);
    EXPECT_EQ(still->Arrow.y, 0) << "a null heading";

    // Begins from black so that the windows below see only what the pane draws.
    dx->Clear(0xFF000000);
    pane.Render(TQZFloatRect::Create(0, 0, kWidth, kHeight), TQZFloatRect::Create(0, 0, 1, 1), false,
                nullptr);
    QImage image = gl->ReadSurface(dx->BackBuffer);
    SaveTestPicture(image, "pane");
    EXPECT_TRUE(AnyPixel(image, {14, 14, 30, 30}, Lit)) << "the entry area";
    // The centre is (160, 120), so a direction to the left passes through the window from x 120 to
    // 140.
    EXPECT_TRUE(AnyPixel(image, {120, 116, 140, 124}, Red)) << "the centred target direction, pointing left";
    EXPECT_TRUE(AnyPixel(image, {150, 190, 192, 230}, Red)) << "the left-behind object, detected by now";
}

} // namespace

} // namespace QZEntryInfo_test
