// Panes and pane camera items: picture placement, the picture sizes the panes ask for, the status check, the
// pane data record, detector counting, new images, the popup and what a pane draws (read back from the
// device, PNGs beside the output).
#include "shell/display/QZDisplayPanel.h"

#include <QMenu>
#include <functional>
#include <map>

#include "foundation/QZSysUtils.h"
#include "foundation/QZTickCount.h"
#include "supportlib/qzimage.h"
#include "tests/shell/PaneFixture.h"
#include "testserver/QZTestStreams.h"
#include "tests/platform/gl/GLTestApp.h"
#include "video/QZDrawUtils.h"
#include "video/QZFastZoom.h"
#include "video/QZPopUpManager.h"
#include "video/QZVideoCardValidation.h"

namespace QZDisplayPanel_test {
namespace {

using namespace panetest;

// ---------------------------------------------------------------------------------------------------------
// Placement of the picture: no device needed.

TEST(PaneImageRect, FitsCentresOrFillsAsTheRatiosSay) {
    // Rectangles are Left, Top, Right, Bottom. In the wider row the pane ratio is 2 against 1.33,
    // so the picture gets the full height of 400 and a width of 533; the 267 left over is halved,
    // giving 133 to 666. In the taller row 400 wide gives 300 high, and half of the spare 300
    // moves the top from 20 to 170. The 99 x 10 row lies outside the 0.05 tolerance (10 against
    // 9.9), yet the single missing pixel is closed instead of leaving a bar.
    struct Row {
        const char* name;
        TQZRect rect;
        TQZPictureSize picture;
        bool fit;
        TQZRect expected;
    } rows[] = {
        {"ratio within 0.05 fills", {0, 0, 800, 600}, {640, 480}, false, {0, 0, 800, 600}},
        {"wider pane: height fills, centred", {0, 0, 800, 400}, {640, 480}, false, {133, 0, 666, 400}},
        {"taller pane: width fills, centred", {10, 20, 410, 620}, {640, 480}, false, {10, 170, 410, 470}},
        {"width one pixel short takes the pane's", {0, 0, 100, 10}, {99, 10}, false, {0, 0, 100, 10}},
        {"FitImages always fills", {0, 0, 800, 400}, {640, 480}, true, {0, 0, 800, 400}},
        {"no picture size yet fills", {0, 0, 800, 400}, {0, 0}, false, {0, 0, 800, 400}},
    };
    for (const Row& row : rows) {
        TQZRect got = ComputePaneImageRect(row.rect, row.picture, row.fit);
        EXPECT_EQ(got, row.expected) << row.name << ": got " << got.Left << "," << got.Top << "," << got.Right
                                     << "," << got.Bottom;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Picture sizes

TEST_F(PaneTest, PanesAskForTheirSizeScaledByTheZoomAndFullSizeInAOnePaneLayout) {
    // Pane corners are fractions of the 800 x 600 screen, so 0.5 by 0.5 becomes 400 x 300 pixels.
    TQZDisplayPanel* pane = AddPane(0, 0, 0.5f, 0.5f);
    EXPECT_EQ(pane->Rect, (TQZRect{0, 0, 400, 300}));
    EXPECT_EQ(pane->GetPictureSize(), (TQZPictureSize{400, 300}));
    // The window shows half the width and a quarter of the height, so the whole picture must be
    // 400 / 0.5 = 800 by 300 / 0.25 = 1200 for the visible part to fill the pane pixel for pixel.
    pane->ZoomControl.ZoomWindow = TQZFloatRect::Create(0.25f, 0.25f, 0.75f, 0.5f);
    EXPECT_EQ(pane->GetPictureSize(), (TQZPictureSize{800, 1200})) << "a zoomed pane asks for more pixels";
    // Back to the whole picture, otherwise the size asked for below would be the zoomed one and
    // not 400 x 300.
    pane->ZoomControl.ZoomWindow = TQZFloatRect::Create(0, 0, 1, 1);

    TQZDisplayCameraItem* item = AddItem();
    Show(pane, item);
    // An assertion and not an expectation, because the next line indexes the first notice.
    ASSERT_EQ(services->notices.size(), 1u);
    EXPECT_EQ(services->notices[0], (Notice{kCamera, true, {400, 300}, cnAddPictureSize, dmLive}));

    // A resize takes the old size back and asks for the new one.
    services->notices.clear();
    // At 1000 x 800 the same fractions give 500 x 400. The pane works out its new rectangle in
    // Resize, which sends the removal before the addition.
    screen->resize(1000, 800);
    pane->Resize();
    EXPECT_EQ(services->notices,
              (std::vector<Notice>{{kCamera, true, {400, 300}, cnRemovePictureSize, dmLive},
                                   {kCamera, true, {500, 400}, cnAddPictureSize, dmLive}}));

    // One pane on the display: the camera's full resolution.
    services->notices.clear();
    display->paneCount = 1;
    pane->SetCameraItem(nullptr);
    // The 10 x 10 given here does not reach the notice: with one pane on the display the item
    // sends kQZFullPictureSize in its place.
    item->AddPaneSize({10, 10});
    EXPECT_EQ(services->notices,
              (std::vector<Notice>{{kCamera, true, kQZFullPictureSize, cnRemovePictureSize, dmLive},
                                   {kCamera, true, kQZFullPictureSize, cnAddPictureSize, dmLive}}));

    // Subscribing and releasing.
    services->notices.clear();
    // These notices carry no size, hence the false flag and the empty size. The argument of
    // Release chooses between cnReleaseReference and cnReleaseKeepStopped.
    item->Subscribe(nullptr);
    item->Release(false);
    item->Release(true);
    EXPECT_EQ(services->notices, (std::vector<Notice>{{kCamera, false, {}, cnAddReference, dmLive},
                                                      {kCamera, false, {}, cnReleaseReference, dmLive},
                                                      {kCamera, false, {}, cnReleaseKeepStopped, dmLive}}));
}

// ---------------------------------------------------------------------------------------------------------
// Images, status check and frame rate

TEST_F(PaneTest, NewImageTakesTheMarksAndAFrameWithoutPictureOnlyCounts) {
    TQZDisplayCameraItem* item = AddItem();
    // Before its first image an item already has a size, 640 x 480. The frame below is 320 x 240
    // so that taking over the new size can be seen.
    EXPECT_EQ(item->State, cisWaitingForRefresh);
    EXPECT_EQ(item->PictureSize, (TQZPictureSize{640, 480}));

    TQZTestPaneFrame options;
    options.Width = 320;
    options.Height = 240;
    options.ImageTime = 1'700'000'000'000;
    options.Motion = options.ToStore = options.ReducedFps = true;
    // The second argument ends up in OutOfDate. The later calls pass false, so a mark that is
    // still true shows that they did not touch it.
    item->NewImage(Frame(options), true);
    EXPECT_EQ(item->PictureSize, (TQZPictureSize{320, 240}));
    EXPECT_TRUE(item->MotionMark && item->RecordingMark && item->ReducedFpsMark && item->OutOfDate);
    // Two clocks are at work: motion and image times come from the frame itself, while
    // LastImageTick takes g_tick, the clock the test moves by hand.
    EXPECT_EQ(item->LastMotionTime, options.ImageTime);
    EXPECT_EQ(item->ImageTime, options.ImageTime);
    EXPECT_EQ(item->LastImageTick, g_tick);
    EXPECT_FALSE(item->TimeText.empty());
    EXPECT_EQ(item->TimeText, FormatPaneTimeText(options.ImageTime));

    // Loss frames and frames without a picture leave everything as it was; the rate still counts them.
    IQZVideoFramePtr last = item->LastFrame;
    // Motion is switched off in the copy, so MotionMark would fall if a frame without a picture
    // were allowed to set the marks.
    TQZTestPaneFrame empty = options;
    empty.WithImage = false;
    empty.Motion = false;
    // Spreads the counted frames over 40 ms, which gives the counter some elapsed time to reckon a
    // rate from.
    g_tick += 40;
    item->NewImage(Frame(empty), false);
    item->NewImage(LossFrame(false), false);
    EXPECT_EQ(item->LastFrame, last);
    EXPECT_TRUE(item->MotionMark);
    EXPECT_TRUE(item->OutOfDate);
    EXPECT_GT(item->FPSCounter.GetFPS(), 0) << "three frames counted";

    // Frozen: nothing at all.
    item->Frozen = true;
    // This frame has a picture and would clear OutOfDate on an item that is not frozen.
    item->NewImage(Frame(options), false);
    EXPECT_TRUE(item->OutOfDate);
}

// The limit is exclusive: an age of exactly 2000 ms changes nothing, and 2001 ms makes CheckStale
// return true and clear the motion and recording marks. ReducedFpsMark is not cleared with them.
// The check compares against g_tick, so no real waiting is needed.
TEST_F(PaneTest, AQuietCameraLosesItsMarksAfterTwoSeconds) {
    TQZDisplayCameraItem* item = AddItem();
    TQZTestPaneFrame options;
    options.Motion = options.ToStore = true;
    item->NewImage(Frame(options), false);
    g_tick += 2000;
    EXPECT_FALSE(item->CheckStale()) << "2000 ms is not yet stale";
    EXPECT_TRUE(item->MotionMark);
    g_tick += 1;
    EXPECT_TRUE(item->CheckStale());
    EXPECT_FALSE(item->MotionMark);
    EXPECT_FALSE(item->RecordingMark);
    EXPECT_TRUE(item->ReducedFpsMark);
    EXPECT_EQ(item->FPSCounter.GetFPS(), 0) << "the rate counter starts again";
}

// GetFrameRate has two special answers: 0 while nothing has been measured and -1 when the measured
// rate is out of range. Callers must tell them apart from a real rate.
TEST_F(PaneTest, FrameRatesOutsideZeroTo150AreUnknown) {
    TQZDisplayCameraItem* item = AddItem();
    EXPECT_EQ(item->GetFrameRate(), 0) << "not measured yet";
    // 26 ticks 40 ms apart enclose 25 intervals, or 1000 ms, which makes 25 frames a second. The
    // tolerance of 1 leaves room for how the counter treats the ends of its span.
    for (int i = 0; i < 26; ++i, g_tick += 40)
        item->FPSCounter.Tick();
    EXPECT_NEAR(item->GetFrameRate(), 25, 1);
    // g_tick stands still here, so 400 more frames fall on one instant and push the rate far above
    // 150.
    for (int i = 0; i < 400; ++i)
        item->FPSCounter.Tick(); // a burst within one millisecond
    EXPECT_EQ(item->GetFrameRate(), -1);
}

// The item takes its sharpening from the camera when it is created, and NewImage decides whether
// to keep it. With the optimize option on, a picture decoded below the frame's full size loses it.
// The data folder is set first, before the item builds its shader.
TEST_F(PaneTest, OptimizeToPerformanceClearsTheSharpeningOfScaledDownImages) {
    TQZScopedDataFolder shippedDataFolder(QZ_BINARY_DIR "/Data");
    class SharpCamera : public JournalCamera {
      public:
        // Adds the effect only to an empty chain, so repeated calls cannot stack it and the count
        // of 1 expected below stays meaningful.
        void ApplyImageShader(TQZImageShader* shader) override {
            if (shader->GetShaderCount() == 0) shader->AddSharpenShader(0, 1.5f, 0);
        }
    };
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", kCamera);
    TQZDisplayCameraItem* item = AddItem(MakeClientCamera<SharpCamera>(record, kSite));
    // Without an effect in the chain there is nothing to clear, and the final check for 0 would
    // pass without proving anything.
    if (item->Shader->GetShaderCount() == 0) GTEST_SKIP() << "no sharpening effect on this device";

    // A 640 x 480 frame decoded at half size only.
    auto frames = TestStreamFrames(TQZTestStreamFormat::OwnMJPEG, 640, 480);
    IQZDataPtr frameRecord = CreateQZData();
    frameRecord->SetString("FrameType", "Image");
    frameRecord->SetBoolean("KeyFrame", true);
    frameRecord->SetRawData("Frame", (*frames)[0].Frame);
    TGUID site, camera;
    IQZVideoFramePtr frame = ReadVideoFrameFromStream(frameRecord, site, camera, nullptr, 0, 0, 0);
    // Decoding with a divisor of 2 leaves a 320 x 240 picture in the frame. The item takes its
    // PictureSize from that picture and not from the 640 x 480 of the stream.
    ASSERT_TRUE(frame->GetImage(2, VideoPixelFormat, true));

    item->NewImage(frame, false);
    EXPECT_EQ(item->PictureSize, (TQZPictureSize{320, 240}));
    EXPECT_EQ(item->Shader->GetShaderCount(), 1) << "without the option the camera's sharpening stays";
    // The same frame is handed in again, so the option is the only thing that differs between the
    // two checks.
    services->optimize = true;
    item->NewImage(frame, false);
    EXPECT_EQ(item->Shader->GetShaderCount(), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Detectors

TEST_F(PaneTest, DetectorsAreCountedPerDisplayAndAskTheSourceOnce) {
    // The camera is kept in a variable because its journal of uses shows which requests reach the
    // source.
    auto camera = MakeCamera();
    TQZDisplayCameraItem* item = AddItem(camera);
    TQZDisplayPanel* a = AddPane(0, 0, 0.5f, 1);
    TQZDisplayPanel* b = AddPane(0.5f, 0, 1, 1);
    Show(a, item);
    Show(b, item);

    // The item counts the panes that show a detector, and the source hears only of the steps from
    // 0 to 1 and from 1 to 0. Two panes switching it on give a count of 2 but one request.
    a->SetDetectorEnabled(kDetector, true, true);
    b->SetDetectorEnabled(kDetector, true, true);
    EXPECT_EQ(item->GetDetectorEnabledCount(kDetector), 2);
    EXPECT_EQ(camera->uses, (std::vector<JournalCamera::Use>{{"main", kDetector, true}}));
    a->SetDetectorEnabled(kDetector, false, true);
    EXPECT_EQ(item->GetDetectorEnabledCount(kDetector), 1);
    EXPECT_EQ(camera->uses.size(), 1u) << "the other pane still shows it";
    EXPECT_TRUE(b->DetectorsControl.IsEnabled(kDetector));
    // The count goes from 1 to 0 here, so this is the step that tells the camera to switch off.
    b->SetEmpty(true); // an emptied pane switches its detectors off
    EXPECT_EQ(item->GetDetectorEnabledCount(kDetector), 0);
    EXPECT_EQ(camera->uses.back(), (JournalCamera::Use{"main", kDetector, false}));
    EXPECT_EQ(services->rights.back(), "AllAccess/Alarm/Detectors/View");

    // Playback asks the playback; the empty mode only counts.
    display->mode = dmPlayback;
    // Called on the item directly, past the pane and its check of the right. The count starts at
    // 0, so both calls cross the boundary and both are passed on, this time to the playback.
    item->SetDetectorEnabled(kDetector, true);
    item->SetDetectorEnabled(kDetector, false);
    EXPECT_EQ(services->playbackInfos,
              (std::vector<std::pair<TGUID, bool>>{{kDetector, true}, {kDetector, false}}));
    display->mode = dmNone;
    camera->uses.clear();
    // The count left at 1 here is what the last block starts from; a refused request must not move
    // it.
    item->SetDetectorEnabled(kDetector, true);
    EXPECT_EQ(item->GetDetectorEnabledCount(kDetector), 1);
    EXPECT_TRUE(camera->uses.empty());
    EXPECT_EQ(services->playbackInfos.size(), 2u);

    // Without the right nothing happens, silently.
    services->grantDetectors = false;
    display->mode = dmLive;
    // The right is checked in the pane before the item is reached, so neither the pane's own state
    // nor the count nor the camera changes.
    a->SetDetectorEnabled(kDetector, true, true);
    EXPECT_FALSE(a->DetectorsControl.IsEnabled(kDetector));
    EXPECT_EQ(item->GetDetectorEnabledCount(kDetector), 1);
    EXPECT_TRUE(camera->uses.empty());
}

// ---------------------------------------------------------------------------------------------------------
// Pane data record

TEST_F(PaneTest, ThePaneDataRecordKeepsItsKeysInOrderAndReadsDefaults) {
    TQZDisplayPanel* pane = AddPane(0, 0, 1, 1);
    IQZDataPtr empty = pane->SaveToQZData();
    std::vector<std::string> names;
    // Names are read by index because the order of the keys is part of what is checked, not just
    // their presence.
    for (int32_t i = 0; i < empty->GetCount(); ++i)
        names.push_back(empty->GetName(i));
    EXPECT_EQ(names, (std::vector<std::string>{"EnabledDetectors", "VantriZoom", "OSD", "PanelData", "PTZ"}))
        << "no camera, no map";

    TQZDisplayCameraItem* item = AddItem();
    Show(pane, item);
    // Set by hand so that the saved time stamp is a known text, without feeding in an image.
    item->TimeText = "26/12/14 10:00:00";
    pane->SetDetectorEnabled(kDetector, true, true);
    pane->PanelControl.ShowFPS = true;
    pane->PanelControl.LockPanel = true;
    pane->OSDControl.ShowMotionStatus = false;
    // The zoom settings travel as a nested record, and the check after loading reads this key back
    // from the second pane.
    IQZDataPtr settings = CreateQZData();
    settings->SetBoolean("ShowZoomPath", true);
    pane->ZoomControl.SetEnabled(true, settings);
    IQZDataPtr saved = pane->SaveToQZData();
    names.clear();
    for (int32_t i = 0; i < saved->GetCount(); ++i)
        names.push_back(saved->GetName(i));
    EXPECT_EQ(names, (std::vector<std::string>{"Camera", "EnabledDetectors", "VantriZoom", "OSD", "PanelData",
                                               "PTZ"}));
    EXPECT_EQ(saved->GetQZData("Camera")->GetString("TimeStamp", ""), "26/12/14 10:00:00");
    EXPECT_TRUE(saved->GetQZData("EnabledDetectors")->Exists(GUIDToName(kDetector)));

    // Into another pane with the same camera: everything comes back.
    TQZDisplayPanel* other = AddPane(0, 0, 1, 1);
    // The second pane needs the camera before loading, since its restored detector is counted on
    // that camera's item. Both panes share the item, so the count rises to 2.
    Show(other, item);
    other->LoadFromQZData(saved);
    EXPECT_TRUE(other->PanelControl.ShowFPS && other->PanelControl.LockPanel);
    EXPECT_FALSE(other->OSDControl.ShowMotionStatus);
    EXPECT_TRUE(other->ZoomControl.IsRunning());
    EXPECT_TRUE(other->ZoomControl.SaveToQZData()->GetQZData("Settings")->GetBoolean("ShowZoomPath", false));
    EXPECT_TRUE(other->DetectorsControl.IsEnabled(kDetector));
    EXPECT_EQ(item->GetDetectorEnabledCount(kDetector), 2);

    // Nil changes nothing; an empty record reads the defaults.
    other->LoadFromQZData(nullptr);
    EXPECT_TRUE(other->PanelControl.ShowFPS);
    // Loading defaults also switches off what was on: the detector goes through the item's count,
    // which drops from 2 to 1 because the first pane still shows it.
    other->LoadFromQZData(CreateQZData());
    EXPECT_TRUE(other->OSDControl.ShowMotionStatus);
    EXPECT_TRUE(other->OSDControl.ShowRecordingStatus);
    EXPECT_FALSE(other->OSDControl.ShowReducedFPSStatus);
    EXPECT_FALSE(other->PanelControl.ShowFPS || other->PanelControl.LockPanel);
    EXPECT_FALSE(other->ZoomControl.IsRunning());
    EXPECT_FALSE(other->DetectorsControl.IsEnabled(kDetector));
    EXPECT_EQ(item->GetDetectorEnabledCount(kDetector), 1);
}

// ---------------------------------------------------------------------------------------------------------
// Popup

TEST_F(PaneTest, ThePopupOffersWhatThePaneAndTheDisplayModeAllow) {
    services->popup = std::make_unique<TQZPopUpManager>();
    // Collects the captions of the top level only, in menu order; entries inside submenus are not
    // looked at.
    auto captions = [&] {
        std::vector<std::string> result;
        const IQZPopUpItemPtr& root = services->popup->Root();
        for (int i = 0; i < root->ChildCount(); ++i)
            result.push_back(root->Child(i)->GetCaption());
        return result;
    };
    TQZDisplayPanel* pane = AddPane(0, 0, 1, 1);
    // An entry from an earlier menu. It must be gone afterwards, which shows that BuildPopup
    // empties the menu before filling it.
    services->popup->AddItem("", CreateQZPopUpItem("Leftover", 0, false, nullptr, nullptr));
    pane->BuildPopup();
    EXPECT_EQ(captions(), (std::vector<std::string>{"Monitor"})) << "an empty pane";

    Show(pane, AddItem());
    pane->BuildPopup();
    EXPECT_EQ(captions(), (std::vector<std::string>{"Motion Info", "VantriZoom\u2122", "Camera Manager",
                                                    "Utilities", "Monitor"}));

    // The same pane and camera are kept, so the difference in the menu comes from the display mode
    // and the withdrawn detector right alone.
    display->mode = dmPlayback;
    services->grantDetectors = false;
    pane->BuildPopup();
    EXPECT_EQ(captions(), (std::vector<std::string>{"Playback", "Utilities", "Monitor"}));
}

// ---------------------------------------------------------------------------------------------------------
// What a pane draws

TEST_F(PaneTest, APaneDrawsItsPictureWithBarsSelectionAndStatusTexts) {
    // A 800 x 400 pane at the top: 640 x 480 is fitted to 533 x 400 with grey bars.
    TQZDisplayPanel* pane = AddPane(0, 0, 1, 400.0f / 600);
    TQZDisplayCameraItem* item = AddItem();
    Show(pane, item);
    TQZTestPaneFrame options;
    options.Color = 0xFF2060A0;
    item->NewImage(Frame(options), false);
    // The state is set by hand so that the pane draws the plain picture, with no status text over
    // the sampled points.
    item->State = cisImage;
    // Black appears in neither the picture nor the bars, so a pixel below row 400 that is still
    // black proves the pane painted only inside its own rectangle.
    dx->Clear(0xFF000000);
    pane->Paint(true);
    QImage image = Picture("picture");
    EXPECT_EQ(pane->ImageRect, (TQZRect{133, 0, 666, 400}));
    // The picture spans x 133 to 666, so x 400 samples it and x 50 and 750 fall on the bars. The
    // picture may be off by 2 per channel, while the bars must match exactly.
    EXPECT_TRUE(PixelIs(image, 400, 200, 0x2060A0, 2)) << "the picture";
    EXPECT_TRUE(PixelIs(image, 50, 200, 0x808080)) << "the left bar";
    EXPECT_TRUE(PixelIs(image, 750, 200, 0x808080)) << "the right bar";
    EXPECT_TRUE(PixelIs(image, 400, 500, 0x000000)) << "nothing below the pane";
    ASSERT_FALSE(display->presented.empty());
    EXPECT_EQ(display->presented.back(), (TQZRect{0, 0, 800, 400})) << "only the pane is presented";

    // Selected: a red one-pixel frame around the pane.
    pane->Selected = true;
    // Right and bottom edges are exclusive, so the frame lies on column 799 and row 399. Column 1
    // is bar grey again, which limits the frame to one pixel.
    pane->Paint(true);
    image = Picture("selected");
    EXPECT_TRUE(PixelIs(image, 0, 200, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 799, 200, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 400, 399, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 1, 200, 0x808080));
    pane->Selected = false;

    // Camera lost: the last picture with the text over its middle; hidden with HideCameraLost.
    const TQZRect middle{300, 150, 500, 250};
    auto notPicture = [](uint32_t rgb) { return rgb != 0x2060A0; };
    item->State = cisCameraLost;
    pane->Paint(true);
    image = Picture("camera-lost");
    EXPECT_TRUE(AnyPixel(image, middle, notPicture)) << "\"Camera lost\" drawn";
    // This point is inside the picture but far from the text, so it shows that the picture is
    // still drawn after the camera is lost.
    EXPECT_TRUE(PixelIs(image, 140, 20, 0x2060A0, 2)) << "the last picture stays";
    EXPECT_GE(qBlue(image.pixel(650, 245)), 0xA0 - 2)
        << "the text is added onto the picture, never darkens it";
    services->hideCameraLost = true;
    pane->Paint(true);
    image = Picture("camera-lost-hidden");
    // The comparison allows 2 per channel, as for the picture above, so small rounding differences
    // are not taken for text.
    EXPECT_FALSE(AnyPixel(image, middle, [](uint32_t rgb) {
        auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
        return !(near(qRed(rgb), 0x20) && near(qGreen(rgb), 0x60) && near(qBlue(rgb), 0xA0));
    })) << "no text with HideCameraLost";
}

TEST_F(PaneTest, DropHighlightsTintTheBackgroundGreenOrSpotsBlue) {
    // The two panes share the screen left and right, and the last argument makes the second one a
    // spot. Below, x 200 samples the ordinary pane and x 600 the spot.
    TQZDisplayPanel* plain = AddPane(0, 0, 0.5f, 1);
    TQZDisplayPanel* spot = AddPane(0.5f, 0, 1, 1, true);
    dx->Clear(0xFF000000);
    plain->Paint(true);
    spot->Paint(true);
    QImage before = Picture("empty");
    plain->DropHighlight = spot->DropHighlight = true;
    plain->Paint(true);
    spot->Paint(true);
    QImage after = Picture("drop");
    // Picks one channel out of a pixel by its shift: 16 is red, 8 green and 0 blue.
    auto channel = [](const QImage& image, int x, int y, int shift) {
        return int((image.pixel(x, y) >> shift) & 0xFF);
    };
    // Green tint (0x80005C00) on the ordinary pane, blue-ish (0x80000080) on the spot.
    EXPECT_GT(channel(after, 200, 300, 8), channel(after, 200, 300, 16)) << SaveTestPicture(after, "tints");
    EXPECT_GT(channel(after, 200, 300, 8), channel(after, 200, 300, 0));
    EXPECT_GT(channel(after, 600, 300, 0), channel(after, 600, 300, 8));
    EXPECT_GT(channel(after, 600, 300, 0), channel(after, 600, 300, 16));
    EXPECT_TRUE(PixelIs(after, 0, 300, 0xA4A4A4)) << "the outline";
    EXPECT_NE(before.pixel(200, 300), after.pixel(200, 300));
}

} // namespace

} // namespace QZDisplayPanel_test
