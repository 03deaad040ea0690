// The block-motion detector's page: the alarm editor opening a test-server detector over its camera's "dlg"
// stream, masks drawn, tuned and saved; the camera failures as the editor's error; the mask rules; read-only;
// the level meter; the camera dialogs hosting the page. Offscreen; PNGs of the editor and the camera dialog
// beside the output.
#include "alarms/QZAlarmDetectorMotionFrame.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include "alarms/QZAlarmDefinitions.h"
#include "alarms/QZAlarmModifyDialog.h"
#include "analytics/QZPaperFigures.h"
#include "devices/QZBlockMotionDetectorForm.h"
#include "tests/alarms/QZAlarmKindFrameTestSite.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAlarmDetectorMotionFrame_test {
namespace {

// Labels from left to right as std::string, so one comparison covers the count, the order and the
// wording of the tabs, and a failure prints readable text.
std::vector<std::string> TabTexts(QTabBar* tabs) {
    std::vector<std::string> texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts.push_back(tabs->tabText(i).toStdString());
    return texts;
}

// Field names in the order the tree holds them. Comparing the whole vector pins the exact layout:
// an extra, missing or moved field fails, which lookups by name would not show.
std::vector<std::string> Names(const IQZDataPtr& tree) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < tree->GetCount(); ++i)
        names.push_back(tree->GetName(i));
    return names;
}

// Takes a detector's "Config" tree and walks down to one entry of "Masks". n counts from 0, while
// the tabs and messages count from 1, so "Mask 2" is MaskOf(config, 1). The count is not checked
// here.
IQZDataPtr MaskOf(const IQZDataPtr& config, int32_t n) {
    return config->GetQZData("InnerCFG")->GetQZData("Data")->GetQZData("Masks")->GetQZDataByIndex(n);
}

// A square polygon (virtual units) drawn into the paper's active group.
void DrawSquare(TQZAlarmBlockMotionSettingsFrame* frame, int corner) {
    // The square has sides of 1000 units, so corners that are 1000 apart give squares that touch
    // but do not overlap. Since the active group receives it, the mask wanted must be selected
    // before the call.
    frame->VideoMonitor->GetPaper()->AddPolygonFigure({QPoint(corner, corner), QPoint(corner + 1000, corner),
                                                       QPoint(corner + 1000, corner + 1000),
                                                       QPoint(corner, corner + 1000)},
                                                      true);
}

// Fixture for tests that need the page without the editor around it. Make builds the page through
// the same class lookup and factory call that other tests here use directly, and the page lives
// under a parent widget owned by the fixture.
class BlockMotionFrameTest : public KindFrameSiteFixture {
  protected:
    // Returns null if the factory gives another frame class, so callers assert the result first.
    // Each call replaces the parent widget, which deletes the page made before; a test that needs
    // two pages at once must give the second a parent of its own.
    TQZAlarmBlockMotionSettingsFrame* Make(const TGUID& detectorID, bool readOnly = false) {
        parent = std::make_unique<QWidget>();
        TQZAlarmSettingsFrameArgs args;
        args.Parent = parent.get();
        args.DefinitionData = Definition(detectorID);
        args.RequestDelay = RequestDelay();
        args.ReadOnly = readOnly;
        return dynamic_cast<TQZAlarmBlockMotionSettingsFrame*>(
            CreateAlarmSettingsFrame(GetAlarmDetectorFrameClass("AlarmDetectorMotion"), args, nullptr));
    }
    // The page has to go before the base class tears down its site: closing a page unsubscribes
    // its camera stream, and that call reaches the fixture's engine. Left to the destructor, the
    // parent would be deleted only after the base TearDown.
    void TearDown() override {
        parent.reset();
        KindFrameSiteFixture::TearDown();
    }
    // Owns the page made by Make, through Qt's parent and child ownership. A test may also delete
    // the page itself, as Qt then takes it off the parent's list of children.
    std::unique_ptr<QWidget> parent;
};

TEST(BlockMotionConversions, TrackBarsAndThresholds) {
    // The scale is reversed: the higher the sensitivity, the lower the threshold. The pairs fit a
    // straight line of 63 thresholds over 99 positions, rounded: position 80 gives 20 * 63 / 99 =
    // 12.7, so 13. With fewer thresholds than positions, not every position can survive the way
    // there and back; these four do.
    const struct { int32_t Position, Threshold; } sensitivity[] = {{1, 63}, {100, 0}, {80, 13}, {50, 32}};
    for (const auto& c : sensitivity) {
        EXPECT_EQ(c.Threshold, BlockDeltaThresholdOfSensitivity(c.Position)) << c.Position;
        EXPECT_EQ(c.Position, SensitivityOfBlockDeltaThreshold(c.Threshold)) << c.Threshold;
    }
    // Sizes are parts of 32, and the stored percent is that fraction times 0.1. Size 12 is 12 / 32
    // = 0.375 and is stored as 0.0375; a stored 0.05 divided by 0.1 is 0.5, which is size 16.
    EXPECT_DOUBLE_EQ(0.0375, BlockPercentOfSize(12) * 0.1);
    EXPECT_EQ(16, SizeOfBlockPercent(0.05 / 0.1));
    EXPECT_EQ(12, SizeOfBlockPercent(0.375));
}

// Takes one stored detector through a whole editing session: load, switch masks, feed live frames,
// add and tune a third mask, save, close. The steps build on each other, since the saved record is
// checked against the thresholds loaded at the start and the values set later.
TEST_F(BlockMotionFrameTest, TheEditorOpensTheDetectorOverItsLiveVideoAndSavesTheDrawnMasks) {
    TQZAlarmModifyDialog dialog;
    // Has to be set before Load, because Load builds the page, and the page uses this delay for
    // its first request.
    dialog.PageRequestDelay = RequestDelay();
    dialog.Load(m_site, aokDetector, false, false, kQZTestKindMotionDetectorID);
    auto* frame = dynamic_cast<TQZAlarmBlockMotionSettingsFrame*>(dialog.SettingsFrame);
    ASSERT_TRUE(frame);
    EXPECT_EQ("&Detector",
              dialog.PageControl->tabText(dialog.PageControl->indexOf(dialog.KindTab)).toStdString());
    // The "dlg" stream of the camera, the detector's information asked for after the pause.
    EXPECT_EQ(std::vector<TGUID>{kQZTestKindCameraID}, m_engine->Subscribed);
    EXPECT_EQ(std::vector<int>{200}, delays);
    EXPECT_EQ(std::vector<bool>{true}, Requests(kQZTestKindMotionDetectorID));
    EXPECT_TRUE(frame->ShowMotionInfo->isChecked());
    EXPECT_TRUE(frame->VideoMonitor->ShowMotionInfo);
    EXPECT_TRUE(frame->ShutdownAtLowBrightness->isChecked());

    // Two stored masks: the first selected with its own thresholds.
    EXPECT_EQ((std::vector<std::string>{"Mask 1", "Mask 2"}), TabTexts(frame->MaskTabs));
    EXPECT_EQ(0, frame->MaskTabs->currentIndex());
    EXPECT_EQ(80, frame->SensitivityBar->value());
    EXPECT_EQ(16, frame->SizeBar->value());
    EXPECT_EQ("Sensitivity (80)", frame->SensitivityLabel->text().toStdString());
    EXPECT_EQ("Size (16)", frame->SizeLabel->text().toStdString());
    EXPECT_TRUE(frame->SensitivityBar->isEnabled());
    // Changing the tab itself, rather than calling SelectLayer, also covers the signal path. The
    // current layer, both sliders and the paper's active group must all follow, otherwise new
    // polygons would land in the mask that was left.
    frame->MaskTabs->setCurrentIndex(1); // the operator's tab change
    EXPECT_EQ(frame->Desc.Layers[1].get(), frame->Desc.Current);
    EXPECT_EQ(1, frame->SensitivityBar->value());
    EXPECT_EQ(12, frame->SizeBar->value());
    EXPECT_EQ(1, frame->VideoMonitor->GetPaper()->ActiveGroup);

    // Live frames move the level meter with the bound detector's grid.
    Feed(frame->VideoMonitor, kQZTestKindMotionDetectorID, 48);
    EXPECT_DOUBLE_EQ(0.25, frame->LevelMeter->Level);
    // A level of 0.25 is far beyond the meter's scale, so the mark stops at the right edge instead
    // of running past the widget.
    EXPECT_EQ(frame->LevelMeter->width(), frame->LevelMeter->LevelMark());

    // A third mask, drawn and tuned.
    frame->AddMaskClick();
    EXPECT_TRUE(m_boxes.Boxes.empty());
    EXPECT_EQ((std::vector<std::string>{"Mask 1", "Mask 2", "Mask 3"}), TabTexts(frame->MaskTabs));
    EXPECT_EQ(2, frame->MaskTabs->currentIndex());
    EXPECT_EQ(80, frame->SensitivityBar->value());
    EXPECT_EQ(12, frame->SizeBar->value());
    DrawSquare(frame, 12000);
    // The ends of both scales: sensitivity 100 becomes threshold 0, and size 32 becomes 32 / 32 *
    // 0.1 = 0.1. They are the third row of the table checked after saving.
    frame->SensitivityBar->setValue(100);
    frame->SizeBar->setValue(32);
    frame->ShutdownAtLowBrightness->setChecked(false);
    Feed(frame->VideoMonitor, kQZTestKindMotionDetectorID, 20);
    dialog.PageControl->setCurrentWidget(dialog.KindTab);
    SaveWidgetPng(&dialog, "alarm_editor_block_motion");

    // Writes the edited page to the test server. What follows reads the server's record, not the
    // page, so it proves what was really stored.
    dialog.WriteDefinition();
    IQZDataPtr stored = m_alarms.Record("DetectorID", kQZTestKindMotionDetectorID);
    ASSERT_TRUE(stored);
    IQZDataPtr config = stored->GetQZData("Parameters")->GetQZData("Config");
    EXPECT_EQ((std::vector<std::string>{"ImageScaledown", "ShutdownAtLowBrightness", "InnerCFG"}),
              Names(config));
    EXPECT_EQ(3, config->GetInteger("ImageScaledown", 0));
    // The fallback is the opposite of the expected value, so a missing field fails the test
    // instead of passing by default. The -1 fallbacks below serve the same end.
    EXPECT_FALSE(config->GetBoolean("ShutdownAtLowBrightness", true));
    IQZDataPtr data = config->GetQZData("InnerCFG")->GetQZData("Data");
    EXPECT_EQ((std::vector<std::string>{"Width", "Height", "Masks"}), Names(data));
    // The camera's grid, not the stored 99 x 99.
    EXPECT_EQ(kQZTestKindCameraScaleDownWidth, data->GetInteger("Width", 0));
    EXPECT_EQ(kQZTestKindCameraScaleDownHeight, data->GetInteger("Height", 0));
    ASSERT_EQ(3, data->GetQZData("Masks")->GetCount());
    // One row for each mask: sensitivity 80 and size 16 as loaded, 1 and 12 as loaded, then 100
    // and 32 as set above. The first two show that a mask nobody tuned comes back with its stored
    // thresholds.
    const struct {
        int32_t Threshold;
        double Percent;
    } masks[] = {{13, 0.05}, {63, 0.0375}, {0, 0.1}};
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        IQZDataPtr mask = MaskOf(config, i);
        EXPECT_EQ((std::vector<std::string>{"BlockDeltaThreshold", "BlockPercentThreshold", "Areas"}),
                  Names(mask));
        EXPECT_EQ(masks[i].Threshold, mask->GetInteger("BlockDeltaThreshold", -1));
        EXPECT_NEAR(masks[i].Percent, mask->GetDouble("BlockPercentThreshold", -1), 1e-12);
        EXPECT_EQ(1, mask->GetQZData("Areas")->GetCount());
    }
    // A field of the record that is outside the page's own configuration must survive the save, so
    // the record is updated and not replaced by what the page knows.
    EXPECT_TRUE(stored->Exists("ServerBookkeeping"));

    // Closing the editor switches the overlay off and closes "dlg".
    delete dialog.SettingsFrame;
    dialog.SettingsFrame = nullptr;
    EXPECT_EQ((std::vector<bool>{true, false}), Requests(kQZTestKindMotionDetectorID));
    EXPECT_EQ(std::vector<TGUID>{kQZTestKindCameraID}, m_engine->Unsubscribed);
}

// The corners of the polygons of the paper's group, in pixels of its control.
std::vector<std::vector<QPoint>> GroupPolygons(TQZVirtualPaper* paper, int32_t group) {
    std::vector<std::vector<QPoint>> polygons;
    for (int i = 0; TQZPaperPolygon* polygon = paper->GetPolygon(i); ++i) {
        if (polygon->Group != group) continue;
        polygons.emplace_back();
        for (int p = 0; p < polygon->GetPointCount(); ++p)
            polygons.back().push_back(polygon->GetPoint(p));
    }
    return polygons;
}

// Each case draws a region with real mouse events, saves it, and opens the detector again. The
// cases cross an existing or a new detector with a region that was closed or still open at the
// moment of saving; both must end up stored alike.
TEST_F(BlockMotionFrameTest, ARegionDrawnWithThePointerIsSavedAndDrawnAgainWhenTheDetectorIsReopened) {
    // New detectors on the camera are made as the wizard makes them: the server puts them on the camera.
    const TGUID cameraDevice = NameToGUID("{CA3E7A00-0000-4000-8000-0000000000D1}");
    m_alarms.SetOnBoardCameras({{cameraDevice, kQZTestKindCameraID, "Kind camera"}}, {});
    // Clear of the stored masks (a square over pixels 50 to 150, a triangle below 200).
    const std::vector<QPoint> corners{{170, 30}, {370, 40}, {360, 170}, {180, 180}};
    const struct {
        const char* What;
        bool IsNew;
        bool ClosedWithTheRightButton; // otherwise OK comes while the region is still being drawn
        bool Apply;
    } cases[] = {
        {"existing, closed, OK", false, true, false},
        {"existing, left open, OK", false, false, false},
        {"new, closed, Apply", true, true, true},
        {"new, left open, Apply", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TGUID id = kQZTestKindMotionDetectorID;
        // A new detector is first created on the server under a fresh ID, and the editor is then
        // loaded with its "new" flag set. An existing one starts from a fresh set of records, so
        // the region saved by the previous case does not count in this one.
        if (c.IsNew) {
            id = CreateNewGUID();
            CreateAlarmObject(*GetSiteComponentAs<TQZClientAlarmManager>(m_site, "AlarmManager"), aokDetector,
                              CreateDetectorRequest(id, "AlarmDetectorMotion", "Motion detector", "",
                                                    ltOnBoard, ctOnBoardCamera, cameraDevice, GUID_NULL));
        } else {
            m_alarms.SetDetectors(TQZTestAlarms::KindDetectors(kQZTestKindCameraID, kQZTestKindCameraID));
        }
        // Number of polygons in the first mask before drawing; it is declared out here because the
        // check after reopening needs it too. The first dialog lives in the inner block and must
        // be gone by then: two pages cannot hold the same camera's stream at once.
        size_t before = 0;
        {
            TQZAlarmModifyDialog dialog;
            dialog.PageRequestDelay = RequestDelay();
            dialog.Load(m_site, aokDetector, false, c.IsNew, id);
            auto* frame = dynamic_cast<TQZAlarmBlockMotionSettingsFrame*>(dialog.SettingsFrame);
            ASSERT_TRUE(frame);
            dialog.show();
            dialog.PageControl->setCurrentWidget(dialog.KindTab);
            TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
            before = GroupPolygons(paper, 0).size();
            // Each left click adds one corner, and nothing here closes the region. The clicks go
            // to the first mask, the one selected after loading.
            for (const QPoint& corner : corners)
                QTest::mouseClick(frame->VideoMonitor, Qt::LeftButton, {}, corner);
            // The right click falls inside the region and closes it without adding a corner of its
            // own: four corners are expected in the record either way.
            if (c.ClosedWithTheRightButton)
                QTest::mouseClick(frame->VideoMonitor, Qt::RightButton, {}, QPoint(270, 100));
            // What the operator sees on the paper: the region, closed or still following the pointer.
            EXPECT_EQ(c.ClosedWithTheRightButton, !paper->Drawing);
            // Moved while the region may still be open: tuning must neither drop the unfinished
            // region nor keep the new sensitivity from being saved with it.
            frame->SensitivityBar->setValue(50);
            if (c.Apply)
                dialog.ApplyButton->click();
            else
                dialog.WriteDefinition(); // what OK runs before the dialog closes
            EXPECT_TRUE(m_boxes.Boxes.empty());
            // Saved: the region among the first mask's areas, in virtual units, with the sensitivity.
            IQZDataPtr config =
                m_alarms.Record("DetectorID", id)->GetQZData("Parameters")->GetQZData("Config");
            IQZDataPtr areas = MaskOf(config, 0)->GetQZData("Areas");
            // Exactly one more than before: the region is neither lost nor stored twice, and the
            // areas already there stay. It is the last entry, which is why the next line reads
            // from the end.
            ASSERT_EQ(int32_t(before + 1), areas->GetCount());
            IQZDataPtr saved = areas->GetQZDataByIndex(areas->GetCount() - 1);
            ASSERT_EQ(4, saved->GetCount());
            for (int32_t i = 0; i < 4; ++i) {
                // The expected corner goes through the same pixel to virtual conversion as the
                // click, so the stored integers can be compared exactly. After reopening, the way
                // back to pixels rounds again, hence the tolerance of one pixel there.
                const QPoint expected = ControlPixelToVirtual(frame->VideoMonitor, corners[size_t(i)]);
                EXPECT_EQ(expected.x(), saved->GetQZDataByIndex(i)->GetInteger("X", -1)) << i;
                EXPECT_EQ(expected.y(), saved->GetQZDataByIndex(i)->GetInteger("Y", -1)) << i;
            }
            EXPECT_EQ(BlockDeltaThresholdOfSensitivity(50),
                      MaskOf(config, 0)->GetInteger("BlockDeltaThreshold", -1));
            if (c.Apply) SaveWidgetPng(&dialog, "alarm_editor_block_motion_region_drawn");
        }
        // Reopened: the region is drawn again where it was drawn (to the pixel, through virtual units).
        TQZAlarmModifyDialog dialog;
        dialog.PageRequestDelay = RequestDelay();
        dialog.Load(m_site, aokDetector, false, false, id);
        auto* frame = dynamic_cast<TQZAlarmBlockMotionSettingsFrame*>(dialog.SettingsFrame);
        ASSERT_TRUE(frame);
        const std::vector<std::vector<QPoint>> polygons = GroupPolygons(frame->VideoMonitor->GetPaper(), 0);
        ASSERT_EQ(before + 1, polygons.size());
        ASSERT_EQ(4u, polygons.back().size());
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_LE(std::abs(polygons.back()[i].x() - corners[i].x()), 1) << i;
            EXPECT_LE(std::abs(polygons.back()[i].y() - corners[i].y()), 1) << i;
        }
        // Position 50 is stored as threshold 32, and 32 reads back as 50, so the slider returns to
        // exactly where it was left.
        EXPECT_EQ(50, frame->SensitivityBar->value());
    }
}

// A page that cannot get its camera must make Load fail with a readable text, not leave an editor
// with a dead picture. One case has no camera available, the other a camera of the wrong make.
TEST_F(BlockMotionFrameTest, CameraFailuresBecomeTheEditorsError) {
    const struct {
        TGUID Detector;
        const char* Error;
    } cases[] = {
        {kQZTestMissingMotionDetectorID, "Camera unavailable."},
        {kQZTestForeignMotionDetectorID,
         "Quorvane camera required. (Source: TQZClientCameraMgr.GetQuorvaneCamera())"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Error);
        TQZAlarmModifyDialog dialog;
        dialog.PageRequestDelay = RequestDelay();
        const std::string error =
            ErrorTextOf([&] { dialog.Load(m_site, aokDetector, false, false, c.Detector); });
        // Position 0 means the text begins with the frame class that could not be created; the
        // camera's own message must then close it, with nothing after.
        EXPECT_EQ(0u, error.find("Cannot create TQZAlarmDetectorMotionSettingsFrame settings frame: "))
            << error;
        EXPECT_NE(std::string::npos, error.find(c.Error)) << error;
        const std::string tail = std::string(": ") + c.Error;
        // The size is compared first because the subtraction is unsigned: with a text shorter than
        // the tail it would wrap around to a huge position, and compare would throw.
        EXPECT_TRUE(error.size() > tail.size() &&
                    error.compare(error.size() - tail.size(), tail.size(), tail) == 0)
            << error;
    }
    // The camera is rejected before any stream is opened, so a failed page leaves nothing to
    // unsubscribe.
    EXPECT_TRUE(m_engine->Subscribed.empty());
}

TEST_F(BlockMotionFrameTest, ASecondPageOnTheSameCameraFailsUntilTheFirstIsGone) {
    TQZAlarmBlockMotionSettingsFrame* first = Make(kQZTestKindMotionDetectorID);
    ASSERT_TRUE(first);
    // The second page gets its own parent and is created without Make, which would delete the
    // first page by replacing the shared parent, and there would be no conflict to test.
    QWidget other;
    TQZAlarmSettingsFrameArgs args;
    args.Parent = &other;
    args.DefinitionData = Definition(kQZTestKindMotionDetectorID);
    args.RequestDelay = RequestDelay();
    EXPECT_EQ("VideoStream already exist", ErrorTextOf([&] {
                  CreateAlarmSettingsFrame(GetAlarmDetectorFrameClass("AlarmDetectorMotion"), args, nullptr);
              }));
    // Deleting the first page frees the stream. That the same arguments now succeed also shows
    // that the failed attempt did not leave a stream behind.
    delete first;
    TQZAlarmBaseSettingsFrame* second =
        CreateAlarmSettingsFrame(GetAlarmDetectorFrameClass("AlarmDetectorMotion"), args, nullptr);
    EXPECT_TRUE(second);
    delete second;
}

// Walks through the limits on adding and deleting masks. The message boxes are recorded by the
// fixture, so each refusal is checked by its text and by the mask selected afterwards.
TEST_F(BlockMotionFrameTest, MaskRules) {
    // No masks stored: one mask at the defaults.
    TQZAlarmBlockMotionSettingsFrame* frame = Make(TestKindDetectorID(0));
    ASSERT_TRUE(frame);
    EXPECT_EQ(std::vector<std::string>{"Mask 1"}, TabTexts(frame->MaskTabs));
    IQZDataPtr config = frame->GetEditedConfig();
    ASSERT_EQ(1, config->GetQZData("InnerCFG")->GetQZData("Data")->GetQZData("Masks")->GetCount());
    // The defaults as stored values: sensitivity 80 gives 13, and size 12 gives 0.0375.
    EXPECT_EQ(13, MaskOf(config, 0)->GetInteger("BlockDeltaThreshold", -1));
    EXPECT_NEAR(0.0375, MaskOf(config, 0)->GetDouble("BlockPercentThreshold", -1), 1e-12);
    EXPECT_EQ(0, MaskOf(config, 0)->GetQZData("Areas")->GetCount());

    // The last mask stays.
    frame->DeleteMaskClick();
    ASSERT_EQ(1u, m_boxes.Boxes.size());
    EXPECT_EQ("Last mask cannot be deleted.", m_boxes.Boxes.back().Text);

    // An empty mask is named (from 1) and selected instead of adding another.
    DrawSquare(frame, 1000);
    // The first click succeeds, as mask 1 now has an area. It leaves mask 2 empty, so the second
    // click is refused and the count stays at two.
    frame->AddMaskClick();
    frame->AddMaskClick();
    EXPECT_EQ("The 2th mask is empty.", m_boxes.Boxes.back().Text);
    EXPECT_EQ(1, frame->MaskTabs->currentIndex());
    DrawSquare(frame, 2000);
    // Empties the first mask, then leaves it for the second before adding. The refusal must look
    // at all masks, not just the current one, and move the selection back to the empty one.
    frame->SelectLayer(0);
    frame->VideoMonitor->GetPaper()->DeleteSelected();
    frame->SelectLayer(1);
    frame->AddMaskClick();
    EXPECT_EQ("The 1th mask is empty.", m_boxes.Boxes.back().Text);
    EXPECT_EQ(0, frame->MaskTabs->currentIndex());
    DrawSquare(frame, 1000);

    // Eight at most.
    while (frame->MaskTabs->count() < kBlockMotionMaxMasks) {
        frame->AddMaskClick();
        DrawSquare(frame, 1000 * frame->MaskTabs->count());
    }
    const size_t boxes = m_boxes.Boxes.size();
    // All eight masks have an area by now, so the refusal can only come from the limit and not
    // from the rule about empty masks.
    frame->AddMaskClick();
    ASSERT_EQ(boxes + 1, m_boxes.Boxes.size());
    EXPECT_EQ("Only eight masks supported.", m_boxes.Boxes.back().Text);
    EXPECT_EQ(kBlockMotionMaxMasks, frame->MaskTabs->count());
}

// Masks are tied to paper groups by index, so removing one from the middle must shift the later
// layer and its polygons together. If only one of them moved, the third mask's thresholds would
// apply to another mask's areas.
TEST_F(BlockMotionFrameTest, DeletingTheSecondOfThreeMasksRenumbersAndKeepsTheThirdsPolygons) {
    TQZAlarmBlockMotionSettingsFrame* frame = Make(TestKindDetectorID(0));
    ASSERT_TRUE(frame);
    DrawSquare(frame, 1000);
    frame->AddMaskClick();
    DrawSquare(frame, 2000);
    // The masks get different sensitivities, 40 and 60, so that the checks can tell which of the
    // two survived.
    frame->SensitivityBar->setValue(40);
    frame->AddMaskClick();
    DrawSquare(frame, 3000);
    frame->SensitivityBar->setValue(60);
    TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
    // The polygons of group 2 as bytes, taken before the deletion. The same bytes must later come
    // from group 1 and from the saved areas of the second mask.
    const TBytes third = paper->SavePolygonsToQZData(2)->SaveToBytes();

    frame->SelectLayer(1);
    // Answers the confirmation with No first: the mask must stay until the operator agrees.
    m_boxes.Answers = {mrNo};
    frame->DeleteMaskClick();
    EXPECT_EQ("Are you sure to delete mask?", m_boxes.Boxes.back().Text);
    EXPECT_EQ(3, frame->MaskTabs->count());
    m_boxes.Answers = {mrYes};
    frame->DeleteMaskClick();
    EXPECT_EQ((std::vector<std::string>{"Mask 1", "Mask 2"}), TabTexts(frame->MaskTabs));
    ASSERT_EQ(2u, frame->Desc.Layers.size());
    // The former third layer moved from index 2 to 1 and kept its sensitivity of 60.
    EXPECT_EQ(1, frame->Desc.Layers[1]->Index);
    EXPECT_EQ(60, frame->Desc.Layers[1]->Sensitivity);
    EXPECT_EQ(third, paper->SavePolygonsToQZData(1)->SaveToBytes());
    EXPECT_EQ(2, paper->GroupCount);
    IQZDataPtr config = frame->GetEditedConfig();
    EXPECT_EQ(BlockDeltaThresholdOfSensitivity(60), MaskOf(config, 1)->GetInteger("BlockDeltaThreshold", -1));
    EXPECT_EQ(third, MaskOf(config, 1)->GetQZData("Areas")->SaveToBytes());
}

TEST_F(BlockMotionFrameTest, DeleteSelectedAreaAndRestoreDefaults) {
    TQZAlarmBlockMotionSettingsFrame* frame = Make(kQZTestKindMotionDetectorID);
    ASSERT_TRUE(frame);
    TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
    // Selection decides whether the button is enabled, so it is cleared first to start from a
    // known state. Deleting the area clears it again, and the button must follow.
    paper->Select(nullptr);
    EXPECT_FALSE(frame->DeleteSelectedAreaButton->isEnabled());
    paper->Select(paper->GetPolygon(0));
    EXPECT_TRUE(frame->DeleteSelectedAreaButton->isEnabled());
    m_boxes.Answers = {mrYes};
    frame->DeleteSelectedAreaButton->click();
    EXPECT_EQ("Are you sure to delete selected area?", m_boxes.Boxes.back().Text);
    // The detector comes with one area in each of its two masks; only the selected one goes.
    EXPECT_EQ(1, paper->GetCount());
    EXPECT_FALSE(frame->DeleteSelectedAreaButton->isEnabled());

    // Works on the second mask because the area deleted above was the first one's, so there is
    // still a polygon that restoring the defaults could wrongly remove.
    frame->SelectLayer(1);
    frame->SensitivityBar->setValue(30);
    frame->SizeBar->setValue(3);
    m_boxes.Answers = {mrYes};
    frame->RestoreDefaultsButton->click();
    EXPECT_EQ("Are you sure to restore defaults ?", m_boxes.Boxes.back().Text);
    EXPECT_EQ(80, frame->SensitivityBar->value());
    EXPECT_EQ(12, frame->SizeBar->value());
    EXPECT_EQ(1, paper->GetGroupItemCount(1)); // the polygons stay
}

// Read-only here means that the picture and masks stay visible while drawing and tuning are
// blocked. The monitor itself is not disabled; its paper options forbid new objects instead.
TEST_F(BlockMotionFrameTest, ReadOnlyKeepsTheVideoAndHidesTheParametersForTheCameraDialogs) {
    TQZAlarmBlockMotionSettingsFrame* frame = Make(kQZTestKindMotionDetectorID, true);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->VideoMonitor->isEnabled());
    EXPECT_TRUE(frame->VideoMonitor->GetPaintPaperOptions()->DisableObjectCreating);
    EXPECT_TRUE(frame->VideoMonitor->GetPaintPaperOptions()->EnablePaintPaper); // the masks still show
    for (QWidget* w : std::initializer_list<QWidget*>{
             frame->AddMaskButton, frame->DeleteMaskButton, frame->SensitivityBar, frame->SizeBar,
             frame->ShutdownAtLowBrightness, frame->RestoreDefaultsButton})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // Selecting a mask loads its values into the sliders, and that must not enable them again.
    frame->SelectLayer(1);
    EXPECT_FALSE(frame->SensitivityBar->isEnabled());

    frame->SetDetectorParametersVisible(false);
    // Uses isHidden, not isVisible: the parent is never shown, so isVisible would be false for
    // every child, whereas isHidden reports only whether the widget itself was hidden.
    EXPECT_TRUE(frame->DetectorParameters->isHidden());
    EXPECT_TRUE(frame->ShutdownAtLowBrightness->isHidden());
    frame->SetDetectorParametersVisible(true);
    EXPECT_FALSE(frame->DetectorParameters->isHidden());
}

TEST_F(BlockMotionFrameTest, TheLevelMeterMarks) {
    TQZDetectLevelMeter meter(nullptr);
    meter.resize(110, 16);
    const struct {
        double Percent, Level;
        int Threshold, LevelMark;
    } cases[] = {{0.375, 0, 38, 0}, {0.5, 0.001, 50, 10}, {1.0, 0.5, 100, 110}, {0.0, 0.0005, 0, 5}};
    for (const auto& c : cases) {
        meter.BlockPercent = c.Percent, meter.Level = c.Level;
        EXPECT_EQ(c.Threshold, meter.ThresholdMark()) << c.Percent;
        EXPECT_EQ(c.LevelMark, meter.LevelMark()) << c.Level;
    }
    // Puts the level mark at 8 and the threshold mark at 50, so the three pixels read below fall
    // on the level, on the threshold and on the background. grab paints the widget without it
    // being shown.
    meter.BlockPercent = 0.5, meter.Level = 0.0008;
    QImage picture = meter.grab().toImage();
    SaveWidgetPng(&meter, "block_motion_level_meter");
    EXPECT_EQ(QColor(0xFE, 0x5F, 0x5F).rgb(), picture.pixel(8, 8));   // the level below the threshold: a mark
    EXPECT_EQ(QColor(Qt::black).rgb(), picture.pixel(50, 8));         // the threshold mark
    EXPECT_EQ(QColor(0x7B, 0x6E, 0x68).rgb(), picture.pixel(105, 8)); // the rest grey
}

// The same page inside the camera's own configuration dialog, which edits a settings object
// instead of a record on the alarm server. The masks must still reach the settings when OK is
// clicked.
TEST_F(BlockMotionFrameTest, TheCameraDialogsHostThePage) {
    const TQZBaseClientCameraPtr camera = m_registry->GetCamera(kQZTestKindCameraID);
    ASSERT_TRUE(camera);
    IQZMotionDetectorSettingsPtr settings =
        CreateMotionDetectorSettingsOfClass(kBlockMotionDetectorClass, CreateQZData());
    // Proves that the replacement below was really called; without it, checks that never ran would
    // go unnoticed.
    bool ran = false;
    // Stands in for running the dialog modally, which would wait for an operator, and its return
    // value becomes the dialog's result. It is scoped, so the replacement ends with the test.
    TQZScopedCameraDialogRunProc scopedCameraDialogRunProc([&](QDialog& dialog) {
        ran = true;
        auto* form = dynamic_cast<TQZBlockMotionDetectorForm*>(&dialog);
        // Returns Rejected instead of using ASSERT, whose bare return does not compile in a lambda
        // that returns int. The test then stops at ASSERT_TRUE(ok).
        if (!form) return int(QDialog::Rejected);
        auto* frame = dynamic_cast<TQZAlarmBlockMotionSettingsFrame*>(form->SettingsFrame);
        EXPECT_TRUE(frame);
        if (!frame) return int(QDialog::Rejected);
        EXPECT_TRUE(frame->DetectorParameters->isHidden());
        EXPECT_TRUE(frame->ShutdownAtLowBrightness->isHidden());
        EXPECT_EQ(std::vector<std::string>{"Mask 1"}, TabTexts(frame->MaskTabs));
        DrawSquare(frame, 4000);
        frame->SensitivityBar->setValue(100);
        // The frames carry the monitoring detector's ID, the one this dialog is opened for below,
        // not the ID of an alarm detector.
        Feed(frame->VideoMonitor, kQZMonitoringMotionDetectorID, 30);
        SaveWidgetPng(form, "camera_dialog_block_motion");
        form->OkButton->click();
        return form->result();
    });
    const bool ok = ConfigureBlockMotionDetectorDlgExecute(camera.get(), kQZMonitoringMotionDetectorID,
                                                           settings, false, nullptr);
    EXPECT_TRUE(ran);
    ASSERT_TRUE(ok);
    IQZDataPtr config = settings->GetData()->GetQZData("Config");
    EXPECT_EQ(3, config->GetInteger("ImageScaledown", 0));
    // Sensitivity 100 set in the dialog arrives as threshold 0, with -1 as the fallback so that a
    // missing field cannot pass for it.
    EXPECT_EQ(0, MaskOf(config, 0)->GetInteger("BlockDeltaThreshold", -1));
    EXPECT_EQ(1, MaskOf(config, 0)->GetQZData("Areas")->GetCount());
    EXPECT_EQ(kQZTestKindCameraScaleDownWidth,
              config->GetQZData("InnerCFG")->GetQZData("Data")->GetInteger("Width", 0));
    // The dialog's page is gone with the dialog: its stream closed.
    EXPECT_EQ(std::vector<TGUID>{kQZTestKindCameraID}, m_engine->Unsubscribed);
}

} // namespace

} // namespace QZAlarmDetectorMotionFrame_test
