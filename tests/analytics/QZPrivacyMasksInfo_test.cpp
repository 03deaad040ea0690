// Privacy masks: the colours by opacity, drawn in a pane without being enabled and over every other overlay,
// both areas of a zone, the even-odd fill, and the black bitmap drawing of the paths without the renderer.
#include "analytics/QZPrivacyMasksInfo.h"

#include "analytics/QZPaneDetectors.h"
#include "comm/QZConnectionManager.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "tests/analytics/OverlayDrawTest.h"
#include "tests/sitecomponents/TestSiteConnection.h"
#include "testserver/QZTestAnalytics.h"
#include "video/core/QZVideoFrame.h"

namespace QZPrivacyMasksInfo_test {
namespace {

using TArea = std::vector<QPoint>; // pixels of a 320-pixel destination

// The nesting is zones, then areas, then corner points. Each child is appended first and filled
// afterwards through the handle that AddNewQZData puts in its argument. An empty zones argument
// still leaves a "Zones" list without children.
IQZDataPtr PrivacyRecord(const std::vector<std::vector<TArea>>& zones) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlarmDetectorPrivacyMask");
    IQZDataPtr list = record->SetNewQZData("Data")->SetNewQZData("Zones");
    for (const auto& areas : zones) {
        IQZDataPtr zone;
        list->AddNewQZData(zone);
        zone->SetString("Name", "ignored");
        IQZDataPtr masks = zone->SetNewQZData("Masks");
        for (const TArea& area : areas) {
            IQZDataPtr points;
            masks->AddNewQZData(points);
            for (QPoint p : area) {
                IQZDataPtr point;
                points->AddNewQZData(point);
                // Both axes scale by 16384 / 320, so a square stays a square in virtual units.
                // Multiplying first keeps the fraction: pixel 320 gives 16384, while 16384 / 320
                // cut to 51 would give 16320. Pixel 20 becomes 1024.
                point->SetInteger("X", p.x() * 16384 / 320);
                point->SetInteger("Y", p.y() * 16384 / 320);
            }
        }
    }
    return record;
}

// The corners go round from the top left and the first one is not repeated, so whoever draws the
// area has to close it. Square(0, 80, 70) spans (0, 80) to (70, 150).
TArea Square(int left, int top, int size) {
    return {{left, top}, {left + size, top}, {left + size, top + size}, {left, top + size}};
}

class PrivacyMasksTest : public OverlayDrawTest {};

TEST_F(PrivacyMasksTest, ColoursFollowTheOpacityAndTheOverlayCannotBeSwitchedOff) {
    auto info = std::dynamic_pointer_cast<TQZPrivacyMasksInfo>(Info(PrivacyRecord({{Square(0, 0, 10)}})));
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->CanDisable());
    EXPECT_FALSE(GetMotionInfoClass("AlarmDetectorPrivacyMask")->HasFigures);
    EXPECT_EQ(info->FillColour(), 0xFFFFFFFFu);
    EXPECT_EQ(info->OutlineColour(), 0xFF333333u);
    // The opacity goes into the top byte and leaves the colour bytes as they are: 0.5 gives 128,
    // which is 0x80, for the fill and the outline alike.
    info->SetAlpha(0.5);
    EXPECT_EQ(info->FillColour(), 0x80FFFFFFu);
    EXPECT_EQ(info->OutlineColour(), 0x80333333u);
    ASSERT_EQ(info->Data->Zones.size(), 1u);

    // No zones, or zones without masks: nothing to draw.
    IQZDataPtr empty = CreateQZData();
    empty->SetString("Class", "AlarmDetectorPrivacyMask");
    EXPECT_TRUE(std::dynamic_pointer_cast<TQZPrivacyMasksInfo>(Info(empty))->Data->Zones.empty());
}

// A pentagram: its five points are covered once, its centre twice.
TArea Star(int cx, int cy, int r) {
    TArea points;
    for (int i = 0; i < 5; ++i) {
        // The first corner is at -90 degrees, which is up because y grows downwards, and each next
        // one is 144 degrees on, so the lines cross instead of forming a plain pentagon. With
        // centre (160, 180) and radius 50 the first two corners are (160, 130) and (189, 220).
        const double angle = -M_PI / 2 + i * 4 * M_PI / 5;
        points.push_back(
            {cx + int(std::lround(r * std::cos(angle))), cy + int(std::lround(r * std::sin(angle)))});
    }
    return points;
}

TEST_F(PrivacyMasksTest, ZonesCoverEveryOtherOverlayOfAPaneWithoutBeingEnabled) {
    // The tracker's frame-0 objects and a zone over the walker (ID 1 at about x 15..44, y 96..143), a second
    // area on the right, and a star whose centre stays clear.
    IQZDataPtr record = CreateQZData();
    record->SetString("FrameType", "Image");
    IQZDataPtr infos = record->SetNewQZData("MotionInfos");
    infos->SetQZData(GUIDToName(TrackerDetectorID), TestTrackerRecord(0));
    infos->SetQZData(GUIDToName(PrivacyMasksDetectorID),
                     PrivacyRecord({{Square(0, 80, 70), Square(240, 100, 40)}, {Star(160, 180, 50)}}));
    TGUID siteID, cameraID;
    TQZPaneDetectors pane(dx.get());
    pane.UpdateFromFrame(ReadVideoFrameFromStream(record, siteID, cameraID, nullptr, 1, 0, 0), -1);
    ASSERT_TRUE(pane.Find(PrivacyMasksDetectorID)) << "enabled by itself";

    dx->Clear(0xFF000000);
    pane.Render(TQZFloatRect::Create(0, 0, kWidth, kHeight), TQZFloatRect::Create(0, 0, 1, 1), false,
                nullptr);
    QImage image = gl->ReadSurface(dx->BackBuffer);
    SaveTestPicture(image, "pane");
    auto yellow = [](uint32_t rgb) {
        return (rgb >> 16) > 150 && ((rgb >> 8) & 0xFF) > 150 && (rgb & 0xFF) < 80;
    };
    EXPECT_FALSE(AnyPixel(image, {1, 81, 69, 149}, yellow)) << "the walker's yellow corners are covered";
    EXPECT_TRUE(AnyPixel(image, {1, 81, 69, 149}, Lit)) << "by the privacy texture";
    EXPECT_TRUE(AnyPixel(image, {242, 102, 278, 138}, Lit)) << "the zone's second area";
    // An even count leaves a point unfilled. (160, 182) is two pixels below the star's centre,
    // well inside the inner pentagon, so a fill that took every nonzero count as inside would
    // light it up.
    EXPECT_TRUE(PixelIs(image, 160, 182, 0x000000)) << "the star's centre, covered twice, stays clear";
    EXPECT_TRUE(AnyPixel(image, {150, 132, 170, 145}, Lit)) << "the star's top point";
}

TEST_F(PrivacyMasksTest, BitmapDrawingIsSolidBlackAndSkipsTwoPointAreas) {
    // The two-point area stands between two squares, so skipping it must not end the loop over the
    // areas. The pixel (150, 150) checked below lies on the line between its points and would turn
    // black if that line were drawn.
    auto record = PrivacyRecord({{Square(20, 20, 40), {{100, 100}, {200, 200}}, Square(240, 20, 40)}});
    QImage bitmap(320, 240, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    DrawClientMotionInfoOnBitmap(bitmap, TQZClientMotionInfo{PrivacyMasksDetectorID, record});
    SaveTestPicture(bitmap, "bitmap");
    EXPECT_TRUE(PixelIs(bitmap, 40, 40, 0x000000));
    EXPECT_TRUE(PixelIs(bitmap, 20, 20, 0x000000)) << "outline in black too";
    EXPECT_TRUE(PixelIs(bitmap, 260, 40, 0x000000)) << "the area after a two-point one";
    EXPECT_TRUE(PixelIs(bitmap, 150, 150, 0xFFFFFF)) << "two points draw nothing";
    EXPECT_TRUE(PixelIs(bitmap, 100, 40, 0xFFFFFF));

    // Other overlays draw nothing on the bitmap.
    QImage other(20, 20, QImage::Format_RGB32);
    other.fill(Qt::white);
    DrawClientMotionInfoOnBitmap(other, TQZClientMotionInfo{TrackerDetectorID, TestTrackerRecord(0)});
    EXPECT_TRUE(PixelIs(other, 10, 10, 0xFFFFFF));
}

// A camera with two zones: the user holds the right of one ("Open") and lacks the other's ("Hidden"). The
// camera adds the privacy record to a frame it receives; the pane covers only the hidden zone.
TEST_F(PrivacyMasksTest, OnlyZonesWhoseRightTheUserLacksAreCovered) {
    // The manager must live through the whole test: the site that knows the user's rights is
    // registered with it, and the camera record names that site by its ID alone.
    const TQZConnectionManagerOwner connections;
    auto site = std::make_shared<TestSiteConnection>(nullptr);
    const TGUID cameraID = CreateNewGUID();
    // The right's path ends in the key under which the zone is stored in the camera's "Zones", not
    // in the zone's "Name", which is "ignored" for both zones. Renaming the key without the path
    // would cover the open zone as well.
    site->Granted.insert("AllAccess/CameraMgr/AccessPrivacyZones/" + GUIDToName(cameraID) + "/Open");
    connections.Manager()->AddSiteConnection(site);

    IQZDataPtr cameraRecord = CreateQZData();
    cameraRecord->SetGUID("SiteID", site->SiteID);
    cameraRecord->SetGUID("CameraID", cameraID);
    IQZDataPtr zones =
        cameraRecord->SetNewQZData("Config")->SetNewQZData("PrivacyZones")->SetNewQZData("Zones");
    const auto zoneRecord = PrivacyRecord({{Square(20, 20, 100)}, {Square(180, 20, 100)}});
    const auto parsed = zoneRecord->GetQZData("Data")->GetQZData("Zones")->GetQZDatas();
    zones->SetQZData("Open", parsed[0]);
    zones->SetQZData("Hidden", parsed[1]);
    TQZBaseClientCamera camera;
    camera.LoadFromQZData(*cameraRecord);
    ASSERT_TRUE(camera.HasPrivacyZones());

    IQZDataPtr record = CreateQZData();
    record->SetString("FrameType", "Image");
    // Left empty, so a privacy overlay in the pane can come from AddClientMotionInfos alone. That
    // call has to precede UpdateFromFrame, which takes the overlays from the frame.
    record->SetNewQZData("MotionInfos");
    TGUID siteID, frameCameraID;
    IQZVideoFramePtr frame = ReadVideoFrameFromStream(record, siteID, frameCameraID, nullptr, 1, 0, 0);
    camera.AddClientMotionInfos(frame);
    TQZPaneDetectors pane(dx.get());
    pane.UpdateFromFrame(frame, -1);
    dx->Clear(0xFF000000);
    pane.Render(TQZFloatRect::Create(0, 0, kWidth, kHeight), TQZFloatRect::Create(0, 0, 1, 1), false,
                nullptr);
    QImage image = gl->ReadSurface(dx->BackBuffer);
    SaveTestPicture(image, "rights");
    EXPECT_FALSE(AnyPixel(image, {20, 20, 120, 120}, Lit)) << "the zone the user may see through";
    EXPECT_TRUE(AnyPixel(image, {182, 22, 278, 118}, Lit)) << "the hidden zone's texture";
}

} // namespace

} // namespace QZPrivacyMasksInfo_test
