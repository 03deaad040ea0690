// The licence-plate overlay: reading the record, the close-up's rectangle and place, the panel's colours,
// the group frames, the expiry of the shown plate (injected ticks) and the mask switch; pixels with PNGs.
#include "analytics/QZPlateRecogInfo.h"

#include <QString>

#include <optional>

#include "analytics/QZPaneDetectors.h"
#include "foundation/QZTickCount.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "testserver/QZTestPlates.h"
#include "video/core/QZVideoFrame.h"
#include "tests/analytics/OverlayDrawTest.h"

namespace QZPlateRecogInfo_test {
using namespace qzgl;

namespace {

// Drives the plate overlay from hand-made records to drawn pixels. PlateSpec describes a plate,
// PlateRecord turns it into the record a detector reads, and the fixture creates the detector and
// draws it, after which the tests compare both its public state and the picture. Time comes from
// this variable through TestTick, so expiry is tested by adding to it rather than by waiting. The
// last test takes the longer path, through the frame reader and a pane that keeps its detector
// from frame to frame.
uint32_t g_tick = 1000;
uint32_t TestTick() {
    return g_tick;
}

// The defaults give a valid plate with a frame but no colours, group, type, format or mask, so a
// test sets only what it is about.
struct PlateSpec {
    bool valid = true;
    const char* plate = "AB123";
    int confidence = 87;
    std::vector<QPoint> frame = {{V(100), V(100)}, {V(160), V(100)}, {V(160), V(115)}, {V(100), V(115)}};
    bool withFrame = true;
    int back = -1, font = -1; // -1: no "PlateColors"
    int groupColor = -1;
    const char* type = nullptr;
    const char* format = nullptr;
    bool mask = false;

    // Turns a pixel of the 320-wide picture into record units, 16384 across the width. Both axes
    // use this scale, so heights are not divided by 240. One pixel is 51.2 units, so multiples of
    // 5 convert exactly (V(100) = 5120, V(115) = 5888), while other values are cut down to a whole
    // unit.
    static int V(int pixel) { return pixel * 16384 / 320; }
};

IQZDataPtr PlateRecord(const PlateSpec& spec, const char* kind = "AlarmDetectorLicensePlateRecognition") {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", kind);
    IQZDataPtr data = record->SetNewQZData("Data");
    data->SetString("Plate", spec.plate);
    data->SetBoolean("Valid", spec.valid);
    data->SetInteger("Confidence", spec.confidence);
    // The index follows the colour: a spec without a group colour also has no group index.
    data->SetInteger("GroupIndex", spec.groupColor >= 0 ? 2 : -1);
    data->SetInteger("GroupColor", spec.groupColor);
    if (spec.type) data->SetString("PlateType", spec.type);
    if (spec.format) data->SetNewQZData("CustomData")->SetString("StandardPlateFormat", spec.format);
    // The back colour decides for both: a test that sets it must set the font colour too, or -1 is
    // written as "FontColor".
    if (spec.back >= 0) {
        IQZDataPtr colors = data->SetNewQZData("PlateColors");
        colors->SetNewQZData("BackColor")->SetInteger("ColorNameRGB", spec.back);
        colors->SetNewQZData("FontColor")->SetInteger("ColorNameRGB", spec.font);
    }
    if (spec.withFrame) {
        IQZDataPtr frame = data->SetNewQZData("PlateFrame");
        for (QPoint p : spec.frame) {
            IQZDataPtr point;
            // Each corner becomes a new child of the frame, handed back through the empty pointer;
            // the order of the corners is kept.
            frame->AddNewQZData(point);
            point->SetInteger("X", p.x());
            point->SetInteger("Y", p.y());
        }
    }
    // The "Mask" node is present in every record and simply stays empty when the spec has no mask.
    IQZDataPtr mask = data->SetNewQZData("Mask");
    if (spec.mask) {
        mask->SetInteger("Left", PlateSpec::V(20));
        mask->SetInteger("Top", PlateSpec::V(150));
        mask->SetInteger("Right", PlateSpec::V(300));
        mask->SetInteger("Bottom", PlateSpec::V(220));
    }
    return record;
}

class PlateRecogTest : public OverlayDrawTest {
  protected:
    // Optional, so that the tick source is installed in SetUp rather than when the fixture is
    // constructed; it goes away with the fixture, which is new for each test.
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    void SetUp() override {
        OverlayDrawTest::SetUp();
        // The counter is global and keeps what an earlier test added, so it is set back before the
        // source is put in place.
        g_tick = 1000;
        m_scopedTickCountSource.emplace(TestTick);
    }
    // Goes through the same factory as the pane would and narrows the result to the plate
    // detector, whose public fields the tests read.
    std::unique_ptr<TQZLPRDisplayDetector> Detector(const PlateSpec& spec, int textureID = -1) {
        auto detector = CreateDisplayDetector(CreateNewGUID(), Info(PlateRecord(spec)), textureID, dx.get());
        auto* lpr = dynamic_cast<TQZLPRDisplayDetector*>(detector.get());
        EXPECT_TRUE(lpr);
        // Ownership moves to the pointer returned below; without the release both pointers would
        // delete the same detector.
        detector.release();
        return std::unique_ptr<TQZLPRDisplayDetector>(lpr);
    }
};

TEST_F(PlateRecogTest, RecordIsReadAndOnlyTheLongClassNameRegisters) {
    PlateSpec spec;
    spec.type = "plArabic";
    spec.format = "XY";
    auto info = std::dynamic_pointer_cast<IQZPlateRecogInfo>(Info(PlateRecord(spec)));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->GetValid());
    EXPECT_EQ(info->GetPlate(), u"AB123");
    EXPECT_EQ(info->GetPlateFormatText(), "(XY)");
    EXPECT_EQ(info->GetConfidence(), 87);
    EXPECT_TRUE(info->HasPlateFrame());
    EXPECT_FALSE(info->HasPlateColors());
    // With no "PlateColors" the back colour still reads as white, so callers have to ask
    // HasPlateColors to tell a default from a real value.
    EXPECT_EQ(info->GetBackColor(), 0xFFFFFFu);
    const TQZFloatRect bounds = info->GetPlateFrameBounds();
    EXPECT_EQ(bounds.Left, PlateSpec::V(100));
    EXPECT_EQ(bounds.Bottom, PlateSpec::V(115));
    // The plate frame is also offered as the record's single figure, with the same bounds in
    // record units.
    EXPECT_EQ(info->GetFigureCount(), 1);
    EXPECT_EQ(info->GetFigure(0)->BoundingBox.Right, PlateSpec::V(160));

    // The format text is still in the record, but it is reported only for the Arabic type.
    spec.type = "plStandart";
    EXPECT_EQ(std::dynamic_pointer_cast<IQZPlateRecogInfo>(Info(PlateRecord(spec)))->GetPlateFormatText(),
              "");
    EXPECT_FALSE(Info(PlateRecord(spec, "AlarmDetectorLPR"))) << "the short name gives no information";
    EXPECT_EQ(PlateConfidenceText(87), " (87%)");
}

// The margin grows with the plate: a height of 10 gains 2 on each side, a height of 25 gains 6.
// Only the left and right edges are made even; the fourth row keeps its odd bottom of 5 + 6 = 11.
// In the last row the left edge 101 moves in to 102 and meets the right edge, so nothing is left.
TEST_F(PlateRecogTest, CloseUpRectangles) {
    struct Row {
        TQZRect plate;
        bool made;
        TQZRect expected;
    } rows[] = {
        {{100, 50, 140, 60}, true, {94, 48, 146, 62}},     // widened by 6, 2 more above and below
        {{101, 50, 131, 60}, true, {98, 48, 134, 62}},     // odd edges move inwards
        {{300, 100, 330, 110}, true, {296, 98, 318, 112}}, // clipped at W - 1, then even
        {{100, -20, 140, 5}, true, {94, 0, 146, 11}},      // clipped at the top
        {{400, 100, 420, 110}, false, {}},                 // outside the picture
        {{101, 50, 102, 60}, false, {}},                   // 1 pixel wide: nothing left between even edges
    };
    for (const Row& row : rows) {
        TQZRect rect;
        EXPECT_EQ(PlateCloseUpRect(row.plate, 320, 240, rect), row.made) << row.plate.Left;
        // A rejected plate has no meaningful rectangle, so its empty expected value is not
        // compared.
        if (row.made) {
            EXPECT_EQ(rect, row.expected) << row.plate.Left;
        }
    }
    // The close-up is 96 pixels wide in this 320-pixel picture, and the ratio 0.5 makes it 48
    // high: 320 - 96 = 224 and 240 - 48 = 192 give the preferred place at the bottom right.
    const TQZFloatRect picture = TQZFloatRect::Create(0, 0, 320, 240);
    EXPECT_EQ(PlateCloseUpPlacement(picture, 0.5, TQZFloatRect::Create(10, 10, 50, 30)),
              (TQZRect{224, 192, 320, 240}));
    EXPECT_EQ(PlateCloseUpPlacement(picture, 0.5, TQZFloatRect::Create(250, 200, 270, 210)),
              (TQZRect{0, 192, 96, 240}))
        << "overlapping: bottom left";
    // This plate ends exactly at (224, 192), the corner of the preferred place. A shared corner
    // already counts as overlap and sends the close-up to the left.
    EXPECT_EQ(PlateCloseUpPlacement(picture, 0.5, TQZFloatRect::Create(180, 150, 224, 192)),
              (TQZRect{0, 192, 96, 240}))
        << "touching: bottom left";
}

TEST_F(PlateRecogTest, PanelColoursFromThePlatesColours) {
    PlateSpec spec;
    spec.back = 0x0000FF;
    spec.font = 0xFFFFFF;
    auto detector = Detector(spec);
    EXPECT_TRUE(detector->UsePlateColors);
    // The record's 0x0000FF is red as a Windows value; the panel colour is ARGB, so the bytes
    // change places and the alpha 0xA0 is added. The text stays opaque.
    EXPECT_EQ(detector->PanelColor, 0xA0FF0000u);
    EXPECT_EQ(detector->TextColor, 0xFFFFFFFFu);
    QImage image = Draw(*detector, nullptr, "red-plate");
    const TQZRect panel = detector->PanelRect;
    ASSERT_GT(panel.Width(), 0);
    EXPECT_EQ(panel.Top, 0);
    EXPECT_TRUE(PixelIs(image, panel.Left, (panel.Top + panel.Bottom) / 2, 0x000000, 0) ||
                PixelIs(image, panel.Left, panel.Top + 1, 0x000000))
        << "black frame";
    // The panel is translucent: full red at alpha 0xA0 comes to about 160 over black, so the check
    // is a lower bound and not an exact colour.
    EXPECT_GT(qRed(image.pixel(panel.Left + 1, panel.Bottom - 2)), 120) << "red panel";

    spec.font = 0x0000FF;
    detector = Detector(spec);
    // Equal colours count as no colours: the detector falls back to its white panel with dark
    // text, and the frame turns from black to grey.
    EXPECT_FALSE(detector->UsePlateColors) << "equal colours";
    EXPECT_EQ(detector->PanelColor, 0xFFFFFFFFu);
    EXPECT_EQ(detector->TextColor, 0xA0202020u);
    image = Draw(*detector, nullptr, "equal-colours");
    EXPECT_TRUE(PixelIs(image, detector->PanelRect.Left, detector->PanelRect.Top + 2, 0x606060))
        << "grey frame";
    EXPECT_TRUE(PixelIs(image, detector->PanelRect.Left + 1, detector->PanelRect.Bottom - 2, 0xFFFFFF))
        << "white";
}

TEST_F(PlateRecogTest, GroupFramesMoveThePanelDown) {
    PlateSpec spec;
    auto plain = Detector(spec);
    Draw(*plain, nullptr, "no-group");
    spec.groupColor = 0x0000FF;
    auto grouped = Detector(spec);
    QImage image = Draw(*grouped, nullptr, "group");
    const TQZRect panel = grouped->PanelRect;
    // The panel normally starts at the top edge, so it moves down by the thickness of the six
    // frames to leave room for them above it; its height does not change.
    EXPECT_EQ(panel.Top, plain->PanelRect.Top + 6);
    EXPECT_EQ(panel.Bottom, plain->PanelRect.Bottom + 6);
    const int middle = (panel.Top + panel.Bottom) / 2;
    // Each frame is one pixel thick, so the six together cover the columns Left - 6 to Left - 1,
    // and Left - 7 is the first one outside.
    for (int k = 1; k <= 6; ++k)
        EXPECT_TRUE(PixelIs(image, panel.Left - k, middle, 0xFF0000)) << "frame " << k;
    EXPECT_FALSE(PixelIs(image, panel.Left - 7, middle, 0xFF0000)) << "six frames";
}

TEST_F(PlateRecogTest, ArabicFormatLineMakesThePanelTaller) {
    PlateSpec spec;
    auto plain = Detector(spec);
    Draw(*plain, nullptr, "one-line");
    spec.type = "plArabic";
    spec.format = "ABC-123";
    auto arabic = Detector(spec);
    EXPECT_EQ(arabic->FormatText, "(ABC-123)");
    Draw(*arabic, nullptr, "two-lines");
    // Both panels start at the top edge, so a lower bottom means a taller panel.
    EXPECT_GT(arabic->PanelRect.Bottom, plain->PanelRect.Bottom);
}

// Only a valid frame restarts the time. The plate arrives at tick 1000; at 2500 the difference is
// 1500 and it is still shown, at 2501 it is gone.
TEST_F(PlateRecogTest, ThePlateStaysUntilMoreThan1500msAfterTheLastValidFrame) {
    PlateSpec spec;
    auto detector = Detector(spec);
    Draw(*detector, nullptr, "valid");
    ASSERT_GT(detector->PanelRect.Width(), 0);
    // The invalid record carries another plate text, so a detector that took it over would be
    // noticed.
    spec.valid = false;
    spec.plate = "ZZ999";
    detector->Update(Info(PlateRecord(spec)), -1);
    EXPECT_EQ(detector->PlateText, u"AB123") << "an invalid frame changes nothing";
    g_tick += 1500;
    Draw(*detector, nullptr, "at-1500");
    EXPECT_GT(detector->PanelRect.Width(), 0) << "still shown at 1500 ms";
    g_tick += 1;
    // Expiry is found while drawing: no update comes in between, yet this draw clears both the
    // text and the panel rectangle.
    QImage image = Draw(*detector, nullptr, "expired");
    EXPECT_EQ(detector->PanelRect.Width(), 0);
    EXPECT_TRUE(detector->PlateText.empty());
    EXPECT_FALSE(AnyPixel(image, {0, 0, kWidth, 60}, Lit)) << "no panel";
}

TEST_F(PlateRecogTest, CloseUpOutlineAndMask) {
    // The pane's picture: a surface filled blue; the plate at (100, 100)-(160, 115).
    int surface = -1;
    ASSERT_FALSE(Failed(QZDirectXResources->CreateRenderTarget(dx.get(), kWidth, kHeight, D3DFMT_X8R8G8B8, 0,
                                                               0, false, surface)));
    // This colour is ARGB, so 0xFF0000FF is opaque blue, unlike the Windows values in the records,
    // where 0x0000FF is red.
    dx->ColorFill(QZDirectXResources->GetSurface(surface)->Surface, 0xFF0000FF);
    PlateSpec spec;
    spec.mask = true;
    auto detector = Detector(spec, surface);
    QImage image = Draw(*detector, nullptr, "close-up");
    ASSERT_GE(detector->CloseUpTexture, 0);
    const TQZRect closeUp = detector->CloseUpRect;
    EXPECT_EQ(closeUp.Right, kWidth) << "bottom right";
    EXPECT_EQ(closeUp.Bottom, kHeight);
    // The same 96 pixels as in the placement test, since the picture is again 320 wide.
    EXPECT_EQ(closeUp.Width(), 96);
    EXPECT_TRUE(
        PixelIs(image, (closeUp.Left + closeUp.Right) / 2, (closeUp.Top + closeUp.Bottom) / 2, 0x0000FF, 8))
        << "the picture cut out";
    // (100, 108) lies on the left edge of the plate, about halfway between its corners at 100 and
    // 115.
    EXPECT_TRUE(PixelIs(image, 100, 108, 0xFF0000)) << "the plate's outline";
    // The record does contain a mask; it stays hidden until the information object is told to show
    // it.
    EXPECT_FALSE(AnyPixel(image, {20, 150, 24, 160}, Lit)) << "the mask is off at creation";

    // The switch is set on the very object the detector holds, so the next draw shows the mask
    // without a new update.
    auto info = std::dynamic_pointer_cast<IQZPlateRecogInfo>(detector->MotionInfo);
    info->SetShowMask(true);
    image = Draw(*detector, nullptr, "mask");
    // The searched strip is 2 pixels wider than the mask's left edge at x = 20 and its ends at y =
    // 150 and 220, so the exact line position does not matter.
    EXPECT_TRUE(AnyPixel(image, {18, 148, 24, 222}, Lit)) << "the mask rectangle";

    // Without "PlateFrame": no close-up, no outline, the panel still drawn.
    spec.withFrame = false;
    spec.mask = false;
    detector = Detector(spec, surface);
    image = Draw(*detector, nullptr, "no-frame");
    // A negative number means that no close-up texture exists.
    EXPECT_LT(detector->CloseUpTexture, 0);
    EXPECT_EQ(detector->CloseUpRect.Width(), 0);
    EXPECT_GT(detector->PanelRect.Width(), 0);
    EXPECT_FALSE(PixelIs(image, 100, 108, 0xFF0000));
    QZDirectXResources->ReleaseSurface(surface);
}

// The fourth test camera's plate records through the client's frame reader into a pane over a blue picture.
TEST_F(PlateRecogTest, TestServerPlatesDrawInAPane) {
    int surface = -1;
    ASSERT_FALSE(Failed(QZDirectXResources->CreateRenderTarget(dx.get(), kWidth, kHeight, D3DFMT_X8R8G8B8, 0,
                                                               0, false, surface)));
    dx->ColorFill(QZDirectXResources->GetSurface(surface)->Surface, 0xFF0000FF);
    TQZPaneDetectors pane(dx.get());
    // The detector has to be switched on before the first frame, so that the plate records find
    // one to go to.
    pane.SwitchOn(kQZLPRDetectorID, "AlarmDetectorLicensePlateRecognition");
    // Takes one frame the whole way: record, reader, pane update, then a draw on a cleared back
    // buffer. The blue surface is handed over only as the source of the close-up and is not drawn
    // itself, so blue on the black background can come only from the cut-out.
    const auto feed = [&](int32_t frameNumber, const std::string& name) {
        IQZDataPtr record = CreateQZData();
        record->SetString("FrameType", "Image");
        record->SetQZData("MotionInfos", TestPlateMotionInfos(frameNumber));
        TGUID siteID, cameraID;
        pane.UpdateFromFrame(ReadVideoFrameFromStream(record, siteID, cameraID, nullptr, frameNumber, 0, 0),
                             surface);
        dx->Clear(0xFF000000);
        pane.Render(TQZFloatRect::Create(0, 0, kWidth, kHeight), TQZFloatRect::Create(0, 0, 1, 1), false,
                    nullptr);
        QImage image = gl->ReadSurface(dx->BackBuffer);
        SaveTestPicture(image, "pane-" + name);
        return image;
    };
    // PlateText is UTF-16, so the UTF-8 constant is converted before it is compared.
    const std::u16string arabic = QString::fromUtf8(kQZTestArabicPlate).toStdU16String();
    // The rows depend on their order, because one pane keeps its state through all of them. The
    // steps 1000 and 501 add up to 1501 ms since the valid frame 0: row two is still inside the
    // 1500 ms and keeps plate, colours and close-up, row three is just past them. The later rows
    // need no step, as a new valid plate is shown at once.
    struct Row {
        int32_t Frame;
        uint32_t TickStep;
        const char* Name;
        std::u16string Plate; // empty: nothing shown
        uint32_t Panel;
        char CloseUp; // 'R' bottom right, 'L' bottom left, '-' none
        bool Group;
        const char* Format;
    } rows[] = {
        {0, 0, "colours", u"QZ 4711", 0xA0FF0000, 'R', false, ""},
        {25, 1000, "invalid-kept", u"QZ 4711", 0xA0FF0000, 'R', false, ""},
        {26, 501, "expired", u"", 0, '-', false, ""},
        {30, 0, "no-frame", u"NOFRAME", 0xFFFFFFFF, '-', false, ""},
        {45, 0, "group", u"GRP 22", 0xFFFFFFFF, 'L', true, ""},
        {65, 0, "arabic", arabic, 0xFFFFFFFF, 'R', false, "(ABC-123)"},
    };
    // Taken from frame 0, which therefore has to come before the row with a format line.
    int oneLineHeight = 0;
    for (const Row& row : rows) {
        // The clock moves before the frame is fed, as expiry is judged during the render inside
        // feed.
        g_tick += row.TickStep;
        const QImage image = feed(row.Frame, row.Name);
        auto* lpr = dynamic_cast<TQZLPRDisplayDetector*>(pane.Find(kQZLPRDetectorID));
        ASSERT_TRUE(lpr) << row.Name;
        EXPECT_EQ(lpr->PlateText, row.Plate) << row.Name;
        EXPECT_EQ(lpr->FormatText, row.Format) << row.Name;
        if (row.Plate.empty()) {
            EXPECT_EQ(lpr->PanelRect.Width(), 0) << row.Name;
            EXPECT_FALSE(AnyPixel(image, {0, 0, kWidth, 40}, Lit)) << row.Name;
            // Without a plate there is no panel to measure, so the remaining checks are skipped.
            continue;
        }
        EXPECT_GT(lpr->PanelRect.Width(), 0) << row.Name;
        EXPECT_EQ(lpr->PanelColor, row.Panel) << row.Name;
        EXPECT_EQ(lpr->PanelRect.Top, row.Group ? 6 : 0) << row.Name;
        if (row.Frame == 0) oneLineHeight = lpr->PanelRect.Height();
        if (*row.Format) {
            EXPECT_GT(lpr->PanelRect.Height(), oneLineHeight) << row.Name;
        }
        const int middle = (lpr->PanelRect.Top + lpr->PanelRect.Bottom) / 2;
        // Three pixels left of the panel is inside the six group frames; in rows without a group
        // this pixel must not be red.
        EXPECT_EQ(PixelIs(image, lpr->PanelRect.Left - 3, middle, 0xFF0000), row.Group) << row.Name;
        switch (row.CloseUp) {
        case 'R':
            EXPECT_EQ(lpr->CloseUpRect.Right, kWidth) << row.Name;
            break;
        // The group plate at 220..300 x 200..225 overlaps the preferred place, which starts at
        // (224, 192), so its close-up goes to the left.
        case 'L':
            EXPECT_EQ(lpr->CloseUpRect.Left, 0) << row.Name;
            break;
        default:
            EXPECT_EQ(lpr->CloseUpRect.Width(), 0) << row.Name;
            break;
        }
        if (row.CloseUp != '-') {
            const TQZRect closeUp = lpr->CloseUpRect;
            EXPECT_EQ(closeUp.Bottom, kHeight) << row.Name;
            EXPECT_TRUE(PixelIs(image, (closeUp.Left + closeUp.Right) / 2, (closeUp.Top + closeUp.Bottom) / 2,
                                0x0000FF, 8))
                << row.Name << ": the picture cut out";
        }
    }
    // The plate's outline in red where the record puts it (the group plate at 220..300 x 200..225).
    EXPECT_TRUE(PixelIs(feed(45, "outline"), 220, 205, 0xFF0000));
    // Released only after the last feed, since each one passes this surface to the pane.
    QZDirectXResources->ReleaseSurface(surface);
}

} // namespace

} // namespace QZPlateRecogInfo_test
