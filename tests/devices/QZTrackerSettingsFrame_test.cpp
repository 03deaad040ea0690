// The tracker settings frame without a camera: the configuration tree's defaults, write order and
// conditional keys, the calibrated modes only where the tracker lists them, the label rule, the mask areas
// and calibration directions, the per-frame status and debug images, and read-only. Offscreen; PNGs.
#include "devices/QZTrackerSettingsFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <cmath>
#include <optional>

#include "analytics/QZMotionInfos.h"
#include "analytics/QZVideoMonitor.h"
#include "comm/QZPTZCommon.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "testserver/QZTestTracker.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "video/core/QZVideoFrame.h"
#include "foundation/QZDataRead.h"

namespace QZTrackerSettingsFrame_test {
namespace {

// Builds what a tracker reports about itself. The names under "ConfigureParameters" decide which
// modes the frame offers, and those under "RulesToTracking" fill the rule list. "NewRule" is a key
// the frame has no caption for.
IQZDataPtr Description(bool calibrated,
                       std::vector<std::string> rules = {"RatioOfSpeedItems", "AnglesOk", "NewRule"}) {
    IQZDataPtr description = CreateQZData();
    IQZDataPtr parameters = description->SetNewQZData("ConfigureParameters");
    parameters->AddString("MaxFollowingDistance");
    // These two names switch on the calibrated variants, the first for the following distance and
    // the second for the moving factor. Without them the matching check boxes stay disabled.
    if (calibrated) {
        parameters->AddString("MaxFollowingSpeedKmPerH");
        parameters->AddString("MeterToTrackAFigure");
    }
    IQZDataPtr list = description->SetNewQZData("RulesToTracking");
    for (const std::string& rule : rules)
        list->AddString(rule);
    return description;
}

// The names come in the order they were written, so comparing the whole list also checks the order
// of the keys.
std::vector<std::string> Names(const IQZDataPtr& data) {
    return data->GetNames();
}

class TrackerFrameTest : public ::testing::Test {
  protected:
    // The detector kinds are installed for each test, and what the call returns is held in
    // m_installs, which lives as long as the fixture.
    void SetUp() override { m_installs.Add(InstallDetectorKinds()); }
    std::unique_ptr<TQZTrackerSettingsFrame> Make(const IQZDataPtr& data, bool readOnly = false) {
        // The null pointers give a frame without a camera. The last argument takes the place of
        // waiting: it notes the requested milliseconds and returns at once. It captures the
        // fixture, so a frame must not outlive the test that made it.
        return std::make_unique<TQZTrackerSettingsFrame>(nullptr, readOnly, nullptr, nullptr, data,
                                                         [this](int ms) { waits.push_back(ms); });
    }
    std::vector<int> waits;
    TQZTestInstalls m_installs;
};

TEST_F(TrackerFrameTest, AnEmptyTreeGivesTheDefaultsAndIsWrittenInTableOrder) {
    auto frame = Make(CreateQZData());
    // Building the frame asks for exactly one wait of 100 ms.
    EXPECT_EQ(waits, std::vector<int>{100});
    EXPECT_TRUE(frame->VideoMonitor->NoCamera);
    EXPECT_FALSE(frame->PageControl->isTabVisible(3)) << "the calibration tab is never shown";
    EXPECT_FALSE(frame->EnableTrackerCheckBox->isChecked());
    EXPECT_EQ(frame->MaxFollowingDistanceTrackBar->value(), 30);
    EXPECT_EQ(frame->FusionDistanceTrackBar->value(), 30);
    EXPECT_TRUE(frame->EnableCategorisationCheckBox->isChecked());
    EXPECT_TRUE(frame->AutoSensitivityCheckBox->isChecked());
    EXPECT_EQ(frame->BackgroundAutoSensitivityTrackBar->value(), 50);
    EXPECT_EQ(frame->FilledAreaRatioTrackbar->value(), 15);
    EXPECT_EQ(frame->MinTimeToTrackFigureTrackBar->value(), 750);
    EXPECT_EQ(frame->MovingFactorTrackFigureTrackBar->value(), 40);
    EXPECT_FALSE(frame->LightChangeResetCheckBox->isChecked());
    // The bar still holds its default of 50 but is locked, because it only has a meaning while the
    // reset on light change is on.
    EXPECT_FALSE(frame->LightChangeSensitivityTrackbar->isEnabled());
    EXPECT_EQ(frame->LightChangeSensitivityTrackbar->value(), 50);
    EXPECT_EQ(frame->TrackingResComboBox->currentText(), "Normal");
    EXPECT_EQ(frame->ImageSelectCombo->count(), 1);
    EXPECT_EQ(frame->ImageSelectCombo->currentText(), "None");
    EXPECT_FALSE(frame->DeleteMaskButton->isEnabled());
    // Without a description neither calibrated variant is offered.
    EXPECT_FALSE(frame->SetFollowingDistanceByCalibCheckBox->isEnabled());
    EXPECT_FALSE(frame->SetMovingFactorByCalibCheckBox->isEnabled());
    SaveWidgetPng(frame.get(), "TrackerFrame-defaults");

    const IQZDataPtr saved = frame->SaveToQZData();
    // The list also fixes what is missing: with the default modes there is no
    // "BackgroundSensitivity", no "ResetOnLightChangeSensitivity" and none of the calibrated
    // values. The nested "Areas", "RulesToTracking" and "CalibratorVectors" are written even when
    // they are empty.
    EXPECT_EQ(Names(saved),
              (std::vector<std::string>{
                  "Areas", "Enabled", "SetFollowingDistanceByCalib", "MaxFollowingDistance", "FusionDistance",
                  "EnableCategorisation", "BackgroundAutoSensitivity", "BackgroundAutoSensitivityFactor",
                  "FilledAreaRatioToReset", "MinTimeToTrackAFigureMs", "SetMovingFactorByCalib",
                  "MovingFactorToTrackAFigure", "EnableResetOnLightChange", "TrackingResolution",
                  "RulesToTracking", "CalibratorVectors"}));
    // The type is checked beside the value, because the time must be stored as a 64-bit integer.
    EXPECT_EQ(saved->GetDataTypeByName("MinTimeToTrackAFigureMs"), dtInt64);
    EXPECT_EQ(saved->GetInt64("MinTimeToTrackAFigureMs", 0), 750);
    EXPECT_EQ(saved->GetString("TrackingResolution", ""), "Normal");
}

TEST_F(TrackerFrameTest, StoredKeysAreReadAndWrittenByTheirMode) {
    // Store prepares the tree the frame is built from; Check sees the frame and the tree it saves,
    // so a row can test what is shown as well as what is written back.
    struct Row {
        const char* Name;
        std::function<void(IQZData&)> Store;
        std::function<void(TQZTrackerSettingsFrame&, IQZData& saved)> Check;
    };
    const std::vector<Row> rows = {
        {"lower-case fine loads Normal", [](IQZData& d) { d.SetString("TrackingResolution", "fine"); },
         [](TQZTrackerSettingsFrame& f, IQZData& s) {
             // Text that matches no entry selects the first one, and saving then replaces the
             // stored word with "Normal".
             EXPECT_EQ(f.TrackingResComboBox->currentIndex(), 0);
             EXPECT_EQ(s.GetString("TrackingResolution", ""), "Normal");
         }},
        {"Medium", [](IQZData& d) { d.SetString("TrackingResolution", "Medium"); },
         [](TQZTrackerSettingsFrame&, IQZData& s) {
             EXPECT_EQ(s.GetString("TrackingResolution", ""), "Medium");
         }},
        {"light-change reset on writes its intensity",
         [](IQZData& d) {
             d.SetBoolean("EnableResetOnLightChange", true);
             d.SetInteger("ResetOnLightChangeSensitivity", 70);
         },
         [](TQZTrackerSettingsFrame& f, IQZData& s) {
             EXPECT_TRUE(f.LightChangeSensitivityTrackbar->isEnabled());
             EXPECT_EQ(s.GetInteger("ResetOnLightChangeSensitivity", 0), 70);
         }},
        {"reset off writes no intensity",
         [](IQZData& d) { d.SetInteger("ResetOnLightChangeSensitivity", 70); },
         [](TQZTrackerSettingsFrame&, IQZData& s) {
             // A stored intensity is dropped on saving while the reset is off; the key depends on
             // the check box and not on having been read.
             EXPECT_LT(s.IndexOfName("ResetOnLightChangeSensitivity"), 0);
         }},
        {"manual sensitivity",
         [](IQZData& d) {
             d.SetBoolean("BackgroundAutoSensitivity", false);
             d.SetInteger("BackgroundSensitivity", 33);
             d.SetInteger("BackgroundAutoSensitivityFactor", 77);
         },
         [](TQZTrackerSettingsFrame& f, IQZData& s) {
             // One bar serves both modes. With automatic sensitivity off it shows
             // "BackgroundSensitivity", 33, and the stored factor of 77 is neither shown nor
             // written back.
             EXPECT_EQ(f.BackgroundAutoSensitivityTrackBar->value(), 33);
             EXPECT_EQ(s.GetInteger("BackgroundSensitivity", 0), 33);
             EXPECT_LT(s.IndexOfName("BackgroundAutoSensitivityFactor"), 0);
         }},
        {"a 32-bit time is read too", [](IQZData& d) { d.SetInteger("MinTimeToTrackAFigureMs", 1200); },
         [](TQZTrackerSettingsFrame&, IQZData& s) {
             // The value was stored with 32 bits and is read back with 64, so older-style trees
             // are converted by a load and a save.
             EXPECT_EQ(s.GetInt64("MinTimeToTrackAFigureMs", 0), 1200);
         }},
        {"calibrated following without the tracker's parameter",
         [](IQZData& d) {
             d.SetBoolean("SetFollowingDistanceByCalib", true);
             d.SetInteger("MaxFollowingSpeedKmPerH", 120);
             d.SetInteger("MaxFollowingDistance", 44);
         },
         [](TQZTrackerSettingsFrame& f, IQZData& s) {
             // No description was loaded, so the stored wish for the calibrated mode is refused.
             // The bar keeps its distance range up to 100 and its 44, and the saved flag turns to
             // false.
             EXPECT_FALSE(f.SetFollowingDistanceByCalibCheckBox->isChecked());
             EXPECT_FALSE(f.SetFollowingDistanceByCalibCheckBox->isEnabled());
             EXPECT_EQ(f.MaxFollowingDistanceTrackBar->maximum(), 100);
             EXPECT_EQ(s.GetInteger("MaxFollowingDistance", 0), 44);
             EXPECT_FALSE(s.GetBoolean("SetFollowingDistanceByCalib", true));
             EXPECT_LT(s.IndexOfName("MaxFollowingSpeedKmPerH"), 0);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        IQZDataPtr stored = CreateQZData();
        row.Store(*stored);
        auto frame = Make(stored);
        // The saved tree is kept in a variable because Check only takes a reference to it.
        IQZDataPtr saved = frame->SaveToQZData();
        row.Check(*frame, *saved);
    }
}

TEST_F(TrackerFrameTest, CalibratedModesSwapPositionsRangesAndLabels) {
    auto frame = Make(nullptr);
    // The description has to be loaded before the settings. The calibrated modes are accepted only
    // when the tracker lists them, and in the other order both flags below would be refused.
    frame->LoadTrackerDescription(Description(true));
    IQZDataPtr stored = CreateQZData();
    stored->SetBoolean("SetFollowingDistanceByCalib", true);
    stored->SetInteger("MaxFollowingSpeedKmPerH", 50);
    stored->SetDouble("FusionDistanceMeter", 2.5); // rounded half to even
    stored->SetBoolean("SetMovingFactorByCalib", true);
    stored->SetDouble("MeterToTrackAFigure", 3.4);
    frame->LoadFromQZData(stored);
    // In the calibrated mode the same two bars change their meaning: up to 160 km/h for the speed
    // and up to 10 m for the fusion distance, in place of up to 100 for both.
    EXPECT_EQ(frame->MaxFollowingDistanceTrackBar->maximum(), 160);
    EXPECT_EQ(frame->FusionDistanceTrackBar->maximum(), 10);
    EXPECT_EQ(frame->MaxFollowingDistanceLabel->text(), "Max following speed (50km/h)");
    EXPECT_EQ(frame->FusionDistanceLabel->text(), "Fusion distance (2m)");
    EXPECT_EQ(frame->MaxFollowingDistanceMax->text(), "160");
    EXPECT_EQ(frame->MovingFactorTrackFigureLabel->text(), "Minimum object excursion to be tracked (3m)");
    IQZDataPtr saved = frame->SaveToQZData();
    EXPECT_EQ(saved->GetInteger("MaxFollowingSpeedKmPerH", 0), 50);
    // The bars hold whole numbers, so the fractions are lost on the way: 2.5 is saved as 2.0 and
    // 3.4 as 3.0.
    EXPECT_DOUBLE_EQ(saved->GetDouble("FusionDistanceMeter", 0), 2.0);
    EXPECT_DOUBLE_EQ(saved->GetDouble("MeterToTrackAFigure", 0), 3.0);
    EXPECT_LT(saved->IndexOfName("MaxFollowingDistance"), 0);

    // Off: the uncalibrated defaults come back, the calibrated positions are kept for the way back.
    frame->SetFollowingDistanceByCalibCheckBox->click();
    EXPECT_EQ(frame->MaxFollowingDistanceTrackBar->maximum(), 100);
    EXPECT_EQ(frame->FusionDistanceTrackBar->minimum(), 1);
    EXPECT_EQ(frame->FusionDistanceTrackBar->maximum(), 100);
    // No uncalibrated distance was stored, so the bar goes to its default of 30 and not to the 50
    // it showed as a speed.
    EXPECT_EQ(frame->MaxFollowingDistanceLabel->text(), "Max following distance (30)");
    EXPECT_EQ(frame->FusionDistanceLabel->text(), "Fusion distance (30)");
    EXPECT_EQ(frame->FusionDistanceLabelMax->text(), "100");
    frame->MaxFollowingDistanceTrackBar->setValue(12);
    EXPECT_EQ(frame->MaxFollowingDistanceLabel->text(), "Max following distance (12)");
    frame->SetFollowingDistanceByCalibCheckBox->click();
    // Each mode remembers its own position. Switching on again restores 50 and 2, and switching
    // off once more restores the 12 set in between; without separate values the smaller range
    // would cut one mode's number to fit the other.
    EXPECT_EQ(frame->MaxFollowingDistanceTrackBar->value(), 50);
    EXPECT_EQ(frame->FusionDistanceTrackBar->value(), 2);
    frame->SetFollowingDistanceByCalibCheckBox->click();
    EXPECT_EQ(frame->MaxFollowingDistanceTrackBar->value(), 12);

    frame->SetMovingFactorByCalibCheckBox->click();
    // The moving factor has its own switch and changes without touching the following distance. It
    // returns to 40, and the caption and the tick spacing change with the mode.
    EXPECT_EQ(frame->MovingFactorTrackFigureTrackBar->value(), 40);
    EXPECT_EQ(frame->MovingFactorTrackFigureLabel->text(), "Moving factor to track a figure (40)");
    EXPECT_EQ(frame->MovingFactorTrackFigureTrackBar->tickInterval(), 4);
}

TEST_F(TrackerFrameTest, LabelsFollowTheNamingRule) {
    auto frame = Make(CreateQZData());
    // A caption without "(" gets the position appended; "(...)" gets it right after the parenthesis.
    EXPECT_EQ(frame->MovingFactorTrackFigureLabel->text(), "Minimum object excursion to be tracked (40)");
    // The unit inside the parentheses stays behind the number: 750 goes in front of "ms" here, and
    // 15 in front of the percent sign below.
    EXPECT_EQ(frame->MinTimeToTrackFigureLabel->text(),
              "Minimum object movement until it is tracked (750ms)");
    EXPECT_EQ(frame->FilledAreaRatioLabel->text(),
              "Motion area in the ratio of the whole image to reset (15%)");
    frame->MovingFactorTrackFigureTrackBar->setValue(7);
    EXPECT_EQ(frame->MovingFactorTrackFigureLabel->text(), "Minimum object excursion to be tracked (7)");
    // The bar is locked because the reset is off, but a value set by the program still reaches it
    // and must update the label.
    frame->LightChangeSensitivityTrackbar->setValue(64);
    EXPECT_EQ(frame->LightChangeSensitivityLabel->text(), "Intensity (64)");
    frame->BackgroundAutoSensitivityTrackBar->setValue(5);
    EXPECT_EQ(frame->BackgroundAutoSensitivityLabel->text(), "Sensitivity (5)");
}

TEST_F(TrackerFrameTest, RulesAreasAndDirectionsRoundTrip) {
    auto frame = Make(nullptr);
    frame->LoadTrackerDescription(Description(false));
    ASSERT_EQ(frame->RulesToTrackingCheckListBox->count(), 3);
    // A rule the frame knows is shown with readable text in place of its key.
    EXPECT_EQ(frame->RulesToTrackingCheckListBox->item(0)->text(), "Ratio of speed items");
    EXPECT_EQ(frame->RulesToTrackingCheckListBox->item(2)->text(), "NewRule") << "shown as its key";

    IQZDataPtr stored = CreateQZData();
    IQZDataPtr areas = stored->SetNewQZData("Areas");
    // Two triangles, the second shifted 4000 to the right, so that the saved count shows that both
    // were loaded.
    for (int shift : {0, 4000}) {
        IQZDataPtr area;
        // The call creates the nested record inside the list and hands it back through the
        // argument; the points are then added to that same record.
        areas->AddNewQZData(area);
        for (auto [x, y] : {std::pair{1000, 1000}, std::pair{5000, 1000}, std::pair{3000, 6000}}) {
            IQZDataPtr point;
            area->AddNewQZData(point);
            point->SetInteger("X", x + shift);
            point->SetInteger("Y", y);
        }
    }
    IQZDataPtr rules = stored->SetNewQZData("RulesToTracking");
    rules->SetBoolean("AnglesOk", true);
    rules->SetBoolean("OutOfBiggistBox", true); // the tracker does not list it
    IQZDataPtr vectors = stored->SetNewQZData("CalibratorVectors");
    // The first direction is 8192 long and stands for 300 cm. In the second both ends are (0, 0),
    // the case in which a scale cannot be computed by division.
    for (auto [x2, cm] : {std::pair{8192, 300}, std::pair{0, 50}}) {
        IQZDataPtr vector;
        vectors->AddNewQZData(vector);
        vector->SetInteger("X1", 0);
        vector->SetInteger("Y1", 0);
        vector->SetInteger("X2", x2);
        vector->SetInteger("Y2", 0);
        vector->SetInteger("Cm", cm);
    }
    frame->LoadFromQZData(stored);
    EXPECT_EQ(frame->RulesToTrackingCheckListBox->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(frame->Directions.size(), 2u);
    // Loading creates the areas and directions on the paper but must leave none of them selected.
    EXPECT_EQ(frame->VideoMonitor->GetPaper()->Selected, nullptr);
    EXPECT_TRUE(frame->ManualSelectSpinEdit->isEnabled());

    IQZDataPtr saved = frame->SaveToQZData();
    EXPECT_EQ(FindQZData(*saved, "Areas")->GetCount(), 2);
    IQZDataPtr savedRules = FindQZData(*saved, "RulesToTracking");
    // What is saved is the tracker's own list in its order, with the unchecked rules included. The
    // stored rule that the tracker does not list is gone.
    EXPECT_EQ(savedRules->GetNames(), (std::vector<std::string>{"RatioOfSpeedItems", "AnglesOk", "NewRule"}));
    EXPECT_TRUE(savedRules->GetBoolean("AnglesOk", false));
    const std::vector<IQZDataPtr> savedVectors = FindQZData(*saved, "CalibratorVectors")->GetQZDatas();
    ASSERT_EQ(savedVectors.size(), 2u);
    EXPECT_EQ(savedVectors[0]->GetNames(),
              (std::vector<std::string>{"X1", "Y1", "X2", "Y2", "CmPerVirtualPixel", "Cm"}));
    // The position is not exactly the stored one, as the comparison below allows for, so the scale
    // is checked against the X2 that was really saved. At 8192 it would be 300 / 8192 = 0.0366 cm.
    const int32_t x2 = savedVectors[0]->GetInteger("X2", 0);
    EXPECT_NEAR(x2, 8192, 60) << "through 320-pixel coordinates";
    EXPECT_DOUBLE_EQ(savedVectors[0]->GetDouble("CmPerVirtualPixel", -1), 300.0 / x2);
    // A direction without length gets a scale of 0, while its 50 cm are kept.
    EXPECT_EQ(savedVectors[1]->GetDouble("CmPerVirtualPixel", -1), 0.0) << "coinciding points";
    EXPECT_EQ(savedVectors[1]->GetInteger("Cm", 0), 50);

    // Restoring the defaults drops areas and directions.
    frame->RestoreDefaults();
    saved = frame->SaveToQZData();
    EXPECT_EQ(FindQZData(*saved, "Areas")->GetCount(), 0);
    EXPECT_EQ(FindQZData(*saved, "CalibratorVectors")->GetCount(), 0);
}

TEST_F(TrackerFrameTest, AnAreaLeftOpenIsSavedAndComesBack) {
    auto frame = Make(CreateQZData());
    const std::vector<QPoint> corners{{30, 40}, {150, 40}, {90, 130}};
    for (const QPoint& corner : corners) // never closed with the right button
        QTest::mouseClick(frame->VideoMonitor, Qt::LeftButton, {}, corner);
    // Makes sure the polygon is still being drawn; otherwise the test would only save an ordinary
    // closed area.
    ASSERT_TRUE(frame->VideoMonitor->GetPaper()->Drawing);
    IQZDataPtr saved = frame->SaveToQZData();
    ASSERT_EQ(FindQZData(*saved, "Areas")->GetCount(), 1);
    // A second frame built from the saved tree shows that the open area was stored as a full
    // polygon and not merely kept by the first frame.
    auto again = Make(saved);
    TQZPaperPolygon* polygon = again->VideoMonitor->GetPaper()->GetPolygon(0);
    ASSERT_TRUE(polygon);
    ASSERT_EQ(polygon->GetPointCount(), 3);
    for (int i = 0; i < 3; ++i) {
        // The corners pass from pixels to stored coordinates and back, and rounding may move each
        // by one pixel.
        EXPECT_LE(std::abs(polygon->GetPoint(i).x() - corners[size_t(i)].x()), 1) << i;
        EXPECT_LE(std::abs(polygon->GetPoint(i).y() - corners[size_t(i)].y()), 1) << i;
    }
}

// Builds a frame the way it arrives in a stream: the tracker's record, with its status and images,
// lies under "MotionInfos" with the detector's ID as its name. Going through the stream reader
// tests the same path that a real frame takes.
IQZVideoFramePtr TrackerFrame(const std::vector<TQZTestDebugImage>& images) {
    IQZDataPtr record = CreateQZData();
    record->SetString("FrameType", "Image");
    record->SetNewQZData("MotionInfos")
        ->SetQZData(GUIDToName(TrackerDetectorID), TestTrackerDebugRecord("Running", images));
    // The reader needs somewhere to put the two IDs; the tests do not use them.
    TGUID site, camera;
    return ReadVideoFrameFromStream(record, site, camera, nullptr, 1, 0, 0);
}

TEST_F(TrackerFrameTest, StatusAndDebugImagesFollowTheFrames) {
    auto frame = Make(CreateQZData());
    const IQZMemPtr picture = TestDebugImage(16, 12, 2, 2, 8, 6);
    frame->UpdateTracker(
        TrackerFrame({{"Foreground", picture}, {"Broken", nullptr}, {"Background", picture}}));
    EXPECT_EQ(frame->StatusLabel->text(), "Status:  Running");
    // "None" takes the first row, followed by one row for each reported name. "Broken" keeps its
    // row although it has no picture, so that names and images stay in step.
    ASSERT_EQ(frame->ImageSelectCombo->count(), 4);
    EXPECT_EQ(frame->ImageSelectCombo->itemText(3), "Background");
    // The images do not count "None": row 3 of the list belongs to image 2.
    ASSERT_EQ(frame->DebugImages.size(), 3u);
    ASSERT_TRUE(frame->DebugImages[0]);
    EXPECT_EQ(frame->DebugImages[0]->GetPixelFormat(), 2) << "converted, not relabelled";
    EXPECT_EQ(frame->DebugImages[0]->GetDxInPixels(), 16);
    // Four bytes for each pixel give 16 x 4 = 64 bytes a line, which shows that the buffer was
    // really rebuilt for the new format.
    EXPECT_EQ(frame->DebugImages[0]->GetScanlineSize(), 16 * 4);
    EXPECT_FALSE(frame->DebugImages[1]) << "an item that is no image is skipped";

    frame->ImageSelectCombo->setCurrentIndex(3);
    // Setting the index from code does not emit activated, which Qt keeps for a choice by the
    // user. The test emits it itself, so that the frame takes over the selection.
    emit frame->ImageSelectCombo->activated(3);
    EXPECT_EQ(frame->SelectedImage, 3);
    // A new name rebuilds the list; the chosen name stays chosen at its new place.
    frame->UpdateTracker(TrackerFrame({{"Edges", picture}, {"Background", picture}}));
    EXPECT_EQ(frame->ImageSelectCombo->count(), 3);
    EXPECT_EQ(frame->ImageSelectCombo->currentText(), "Background");
    // "Background" moved from row 3 to row 2, so the stored number has to follow the name. Keeping
    // the 3 would point past the end of the new list.
    EXPECT_EQ(frame->SelectedImage, 2);
    EXPECT_EQ(frame->DebugImageNames, (std::vector<std::string>{"Edges", "Background"}));
    // Gone: nothing is chosen.
    frame->UpdateTracker(TrackerFrame({{"Motion", picture}}));
    // The vanished name is not replaced by "None" in the list: no row is current, while
    // SelectedImage falls back to 0.
    EXPECT_EQ(frame->ImageSelectCombo->currentIndex(), -1);
    EXPECT_EQ(frame->SelectedImage, 0);
    // A frame without the tracker's record forgets the information.
    TGUID site, camera;
    // This record has no "MotionInfos" at all. The information from the frame before must not
    // stay, or the dialog would go on showing an old state.
    IQZDataPtr plain = CreateQZData();
    plain->SetString("FrameType", "Image");
    frame->UpdateTracker(ReadVideoFrameFromStream(plain, site, camera, nullptr, 2, 0, 0));
    EXPECT_FALSE(frame->TrackerInfo);
}

TEST_F(TrackerFrameTest, ReadOnlyLocksEveryControlButTheTabs) {
    IQZDataPtr stored = CreateQZData();
    // With the reset on, the intensity bar would normally be enabled. Only then does finding it
    // locked below prove anything about read-only.
    stored->SetBoolean("EnableResetOnLightChange", true);
    auto frame = Make(stored, true);
    for (QWidget* widget : std::initializer_list<QWidget*>{
             frame->EnableTrackerCheckBox, frame->MaxFollowingDistanceTrackBar,
             frame->LightChangeResetCheckBox, frame->LightChangeSensitivityTrackbar,
             frame->TrackingResComboBox, frame->RulesToTrackingCheckListBox, frame->ShowInfosCheckBox,
             frame->ShowOSDCheckBox, frame->ImageSelectCombo})
        EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
    EXPECT_TRUE(frame->PageControl->isEnabled());
    EXPECT_TRUE(frame->VideoMonitor->isEnabled()) << "the video and its overlays still show";
    // The monitor itself stays enabled, so new areas are prevented by this paper option instead of
    // by disabling the control.
    EXPECT_TRUE(frame->VideoMonitor->GetPaintPaperOptions()->DisableObjectCreating);
    SaveWidgetPng(frame.get(), "TrackerFrame-readonly");
}

} // namespace

} // namespace QZTrackerSettingsFrame_test
