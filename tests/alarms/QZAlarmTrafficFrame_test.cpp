// The traffic page: defaults of an empty configuration, the automatic meter limit, the calibration objects
// and their buttons, the shoulder polygon and its drawing group, records that need the figure, deleting the
// mask (and saving afterwards without wiping the configuration), and the pause animation. Offscreen; a PNG of
// the page beside the output.
#include "alarms/QZAlarmTrafficFrame.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include "alarms/QZAlarmModifyDialog.h"
#include "analytics/QZPaperPerspectiveDirection.h"
#include "analytics/QZVideoMonitor.h"
#include "analytics/QZVirtualPaper.h"
#include "tests/alarms/QZAlarmKindFrameTestSite.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAlarmTrafficFrame_test {
namespace {

using Frame = TQZAlarmDetectorTrafficSettingsFrame;

// Gives the keys in stored order, so comparing the result with a literal vector checks the set of
// keys and their order at once. The tree must not be null.
std::vector<std::string> Names(const IQZDataPtr& tree) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < tree->GetCount(); ++i)
        names.push_back(tree->GetName(i));
    return names;
}

// Holds one traffic page at a time. The page is a child of parent, so it lives only as long as
// that widget, and a Frame pointer kept past parent.reset() dangles.
class TrafficFrameTest : public KindFrameSiteFixture {
  protected:
    // The page goes first, while everything the base fixture set up for it still exists.
    void TearDown() override {
        parent.reset();
        KindFrameSiteFixture::TearDown();
    }
    // Builds the page through the same class lookup and factory call for each test. A null config
    // keeps the one already in the detector's definition; any other value replaces it. Assigning
    // parent constructs the new widget before the old one is destroyed, so a test that loads
    // several pages resets parent itself between them.
    Frame* Make(const IQZDataPtr& config) {
        parent = std::make_unique<QWidget>();
        IQZDataPtr definition = Definition(ID());
        if (config) definition->GetQZData("Parameters")->SetQZData("Config", config);
        TQZAlarmSettingsFrameArgs args;
        args.Parent = parent.get();
        args.DefinitionData = definition;
        args.RequestDelay = RequestDelay();
        auto* frame = dynamic_cast<Frame*>(
            CreateAlarmSettingsFrame(GetAlarmDetectorFrameClass("AlarmDetectorTraffic"), args, nullptr));
        // This check does not stop the test, and a page of another class comes back as null. That
        // is why callers follow Make with ASSERT_TRUE before they touch the frame.
        EXPECT_TRUE(frame);
        return frame;
    }
    // The detector is found by the position of its class name in the test server's list, so the
    // test keeps working when kinds are added or reordered. A name missing from the list would
    // give an index one past the last kind.
    static TGUID ID() {
        const std::vector<std::string> classes = TQZTestAlarms::KindDetectorClasses();
        return TestKindDetectorID(
            int32_t(std::find(classes.begin(), classes.end(), "AlarmDetectorTraffic") - classes.begin()));
    }
    // Presses or releases a toggle as the operator does (its click handler runs).
    static void Click(QToolButton* button) {
        // Qt ignores click() on a disabled button, so without this check a later expectation would
        // fail with no hint of the cause. The assertion leaves only this helper; the calling test
        // carries on.
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        button->click();
    }
    std::unique_ptr<QWidget> parent;
};

TEST_F(TrafficFrameTest, AnEmptyConfigurationLoadsTheDefaultsWithoutAFigure) {
    Frame* frame = Make(CreateQZData());
    ASSERT_TRUE(frame);
    EXPECT_EQ(0, frame->VideoMonitor->GetPaper()->GetCount());
    EXPECT_FALSE(frame->Figure());
    EXPECT_TRUE(frame->Crossing->isChecked());
    EXPECT_TRUE(frame->SendVehiclePassed->isChecked());
    EXPECT_FALSE(frame->StoppedVehicle->isChecked());
    EXPECT_EQ(8, frame->MinMeasurePointsTrackBar->value());
    EXPECT_EQ(15, frame->TimeWindowTrackBar->value());
    EXPECT_TRUE(frame->AutoMeterLimit->isChecked());
    EXPECT_FALSE(frame->MeterLimit->isEnabled());
    EXPECT_EQ(15, frame->WrongDirectionTrackBar->value());
    EXPECT_EQ(800, frame->ViolationTimeTrackBar->value());
    EXPECT_EQ("Wrong Direction threshold (15°)",
              frame->findChild<QLabel*>("WrongDirectionLabel")->text().toStdString());
    EXPECT_EQ("Minimum measure points to estimate speed (8)",
              frame->findChild<QLabel*>("MinMeasurePointsLabel")->text().toStdString());
    EXPECT_FALSE(frame->Tabs->isTabVisible(1)); // no figure: no categorisation
    EXPECT_FALSE(frame->Calibrate[Frame::kMeasure]->isEnabled());
    // Two drawing groups: 0 is active after loading and holds the figure, 1 is for the shoulder
    // polygons.
    EXPECT_EQ(2, frame->VideoMonitor->GetPaper()->GroupCount);
    EXPECT_EQ(0, frame->VideoMonitor->GetPaper()->ActiveGroup);
    EXPECT_TRUE(frame->VideoMonitor->GetPaper()->FillAllPolygons);
    IQZDataPtr saved = frame->GetEditedConfig();
    // With nothing drawn, the shoulder, category and measure line records are absent altogether,
    // while "Areas" is still written as an empty list. The order of the keys is part of the
    // expectation.
    EXPECT_EQ((std::vector<std::string>{
                  "Areas", "TimeWindowInSec", "StoppedVehicleDetectionEnabled", "ShutdownAtLowBrightness",
                  "CrossingDetectionEnabled", "SendVehiclePassedEvent", "MinMeasurePointsToEstimateSpeed",
                  "EnableCategorisation", "WrongDirectionDetectionEnabled", "WrongDirection",
                  "AvgSpeedKmPerHLowLimit", "AvgSpeedKmPerHHighLimit", "CountLowLimit", "CountHighLimit"}),
              Names(saved));
    EXPECT_EQ(0, saved->GetQZData("Areas")->GetCount());
    // The slider counts minutes and the key seconds: the default 15 is saved as 15 x 60 = 900.
    EXPECT_EQ(900, saved->GetInteger("TimeWindowInSec", -1));
    IQZDataPtr wrong = saved->GetQZData("WrongDirection");
    EXPECT_EQ((std::vector<std::string>{"AutoMeterLimit", "MeterLimit", "Max_delta_deg", "Violation_time"}),
              Names(wrong));
    EXPECT_TRUE(wrong->GetBoolean("AutoMeterLimit", false));
    EXPECT_DOUBLE_EQ(15.0, wrong->GetDouble("Max_delta_deg", -1));
    EXPECT_EQ(800, wrong->GetInteger("Violation_time", -1));
}

TEST_F(TrafficFrameTest, ATinyMeterLimitMeansAutomatic) {
    // A limit of 0.00005 on either side of zero counts as no limit and ticks the box although the
    // stored flag is false. With 12.5 the flag alone decides, which the third and fourth rows show
    // with false and true.
    const struct {
        bool Auto;
        double Limit;
        bool Ticked;
    } cases[] = {{false, 0.00005, true},
                 {false, -0.00005, true},
                 {false, 12.5, false},
                 {true, 12.5, true},
                 {false, 0.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Limit);
        IQZDataPtr config = CreateQZData();
        IQZDataPtr wrong = config->SetNewQZData("WrongDirection");
        wrong->SetBoolean("AutoMeterLimit", c.Auto);
        wrong->SetDouble("MeterLimit", c.Limit);
        Frame* frame = Make(config);
        ASSERT_TRUE(frame);
        EXPECT_EQ(c.Ticked, frame->AutoMeterLimit->isChecked());
        // The number is compared only where it is a real limit. The row with the flag set shows
        // that 12.5 still reaches the field when the field is disabled.
        if (c.Limit == 12.5) {
            EXPECT_DOUBLE_EQ(12.5, frame->MeterLimit->value());
        }
        EXPECT_EQ(!c.Ticked, frame->MeterLimit->isEnabled());
        // Removes this page before the next pass makes its own, since Make would otherwise have
        // both alive for a moment.
        parent.reset();
    }
}

TEST_F(TrafficFrameTest, AFullConfigurationLoadsItsObjectsAndSavesThemBack) {
    Frame* frame = Make(TQZTestAlarms::KindTrafficConfig(true));
    ASSERT_TRUE(frame);
    TQZPaperPerspctivedDirection* figure = frame->Figure();
    ASSERT_TRUE(figure);
    EXPECT_TRUE(frame->Tabs->isTabVisible(1));
    for (const char* name : {"A", "B", "C1"}) {
        TQZCalibrationObject* object = figure->FindCalibrationObject(name);
        ASSERT_TRUE(object) << name;
        EXPECT_TRUE(object->Resizable && object->ShowLabel) << name;
    }
    TQZCalibrationObject* measure = figure->FindCalibrationObject("M");
    ASSERT_TRUE(measure);
    EXPECT_FALSE(measure->Resizable); // a loaded "M": flags (0, 0)
    EXPECT_FALSE(measure->ShowLabel);
    // Loading shows all five kinds of object but starts no calibration, so the "Visible" and
    // "Calibrate" toggles are independent at this point.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(frame->Visible[i]->isChecked()) << i;
        EXPECT_FALSE(frame->Calibrate[i]->isChecked()) << i;
    }
    TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
    TQZPaperPolygon* shoulder = paper->GetPolygon(0);
    ASSERT_TRUE(shoulder);
    // The polygon is put in group 1 while group 0 stays the active one. It therefore needs the
    // inactive colours as well as the normal ones.
    EXPECT_EQ(1, shoulder->Group);
    EXPECT_EQ(kShoulderFillColour, shoulder->FillColour);
    EXPECT_EQ(kShoulderOutlineColour, shoulder->OutlineColour);
    EXPECT_EQ(kShoulderInactiveFillColour, shoulder->InactiveFillColour);
    EXPECT_EQ(kShoulderInactiveOutlineColour, shoulder->InactiveOutlineColour);
    EXPECT_EQ(0, paper->ActiveGroup);
    EXPECT_TRUE(frame->ShoulderEnabled->isChecked());
    EXPECT_TRUE(frame->SendStopped->isChecked());
    EXPECT_TRUE(frame->SendPassing->isChecked());
    EXPECT_FALSE(frame->AutoMeterLimit->isChecked());
    EXPECT_EQ(20, frame->WrongDirectionTrackBar->value());
    // The stored time window is 600 seconds, shown as 600 / 60 = 10 minutes. Saving below turns it
    // back into 600.
    EXPECT_EQ(10, frame->TimeWindowTrackBar->value());
    IQZDataPtr saved = frame->GetEditedConfig();
    EXPECT_EQ((std::vector<std::string>{
                  "Areas", "TimeWindowInSec", "StoppedVehicleDetectionEnabled", "ShutdownAtLowBrightness",
                  "CrossingDetectionEnabled", "SendVehiclePassedEvent", "MinMeasurePointsToEstimateSpeed",
                  "EnableCategorisation", "Shoulder", "CategoryA", "CategoryB", "CategoryC1",
                  "SpeedMeasureLine", "WrongDirectionDetectionEnabled", "WrongDirection",
                  "AvgSpeedKmPerHLowLimit", "AvgSpeedKmPerHHighLimit", "CountLowLimit", "CountHighLimit"}),
              Names(saved));
    ASSERT_EQ(1, saved->GetQZData("Areas")->GetCount());
    // The corner is compared with a tolerance because the position has gone from configuration
    // units to the paper and back, which does not return the exact integer.
    EXPECT_NEAR(11000,
                saved->GetQZData("Areas")->GetQZDataByIndex(0)->GetQZDataByIndex(1)->GetInteger("X", -1), 50);
    EXPECT_EQ((std::vector<std::string>{"Enabled", "SendStoppedEvent", "SendPassingEvent",
                                        "SendWrongDirectionEvent", "Areas"}),
              Names(saved->GetQZData("Shoulder")));
    EXPECT_EQ(1, saved->GetQZData("Shoulder")->GetQZData("Areas")->GetCount());
    EXPECT_EQ((std::vector<std::string>{"Line0", "Line1"}), Names(saved->GetQZData("CategoryB")));
    // The calibration lines get a wider tolerance than the mask corners: 120 units instead of 50.
    EXPECT_NEAR(9000, saved->GetQZData("CategoryB")->GetQZData("Line0")->GetInteger("Y0Virtual", -1), 120);
    EXPECT_NEAR(8500, saved->GetQZData("SpeedMeasureLine")->GetInteger("Y0Virtual", -1), 120);
    EXPECT_DOUBLE_EQ(12.5, saved->GetQZData("WrongDirection")->GetDouble("MeterLimit", -1));
    EXPECT_EQ(600, saved->GetInteger("TimeWindowInSec", -1));
    SaveWidgetPng(frame, "alarm_page_Traffic");
}

TEST_F(TrafficFrameTest, CategoryRecordsWithoutAFigureAreNeitherLoadedNorSaved) {
    Frame* frame = Make(TQZTestAlarms::KindTrafficConfig(false));
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->Figure());
    // Stops before index 4, the shoulder, because only the three categories and the measure line
    // depend on the figure.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(frame->Visible[i]->isChecked()) << i;
    IQZDataPtr saved = frame->GetEditedConfig();
    for (const char* key : {"CategoryA", "CategoryB", "CategoryC1", "SpeedMeasureLine"})
        EXPECT_FALSE(saved->Exists(key)) << key;
    EXPECT_TRUE(saved->Exists("Shoulder")); // the polygon needs no figure
}

TEST_F(TrafficFrameTest, CalibrateButtonsMakeTheirObjectsAndReleaseEachOther) {
    IQZDataPtr config = TQZTestAlarms::KindTrafficConfig(true);
    // The index is looked up again for each key, as each deletion moves the entries behind it.
    for (const char* key : {"CategoryA", "CategoryB", "CategoryC1", "SpeedMeasureLine"})
        config->Delete(config->IndexOfName(key));
    Frame* frame = Make(config);
    ASSERT_TRUE(frame);
    TQZPaperPerspctivedDirection* figure = frame->Figure();
    ASSERT_TRUE(figure);
    // The figure is loaded but carries no category objects. They come into being when their button
    // is first pressed, which the next steps rely on.
    EXPECT_FALSE(figure->FindCalibrationObject("A"));
    ASSERT_TRUE(frame->EnableCategorisation->isChecked());

    // One press does three things: it creates "A" with both flags on, makes it the active object
    // and ticks its "Visible" toggle.
    Click(frame->Calibrate[Frame::kA]);
    TQZCalibrationObject* a = figure->FindCalibrationObject("A");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->Resizable && a->ShowLabel);
    EXPECT_TRUE(a->Active);
    EXPECT_TRUE(frame->Visible[Frame::kA]->isChecked());
    EXPECT_TRUE(a->Visible);

    // Pressing B releases A, whose "Visible" goes back to what it was before (released: hidden).
    Click(frame->Calibrate[Frame::kB]);
    EXPECT_FALSE(frame->Calibrate[Frame::kA]->isChecked());
    EXPECT_FALSE(frame->Visible[Frame::kA]->isChecked());
    EXPECT_FALSE(a->Active);
    EXPECT_FALSE(a->Visible);
    ASSERT_TRUE(figure->FindCalibrationObject("B"));
    EXPECT_TRUE(figure->FindCalibrationObject("B")->Active);

    // The measure line: flags (0, 1).
    Click(frame->Calibrate[Frame::kMeasure]);
    TQZCalibrationObject* m = figure->FindCalibrationObject("M");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->Resizable);
    // The label flag depends on where the line came from: one made by the button shows its label,
    // while one loaded from the configuration does not.
    EXPECT_TRUE(m->ShowLabel);
    EXPECT_FALSE(frame->Calibrate[Frame::kB]->isChecked());
    EXPECT_TRUE(frame->Visible[Frame::kMeasure]->isChecked());
    IQZDataPtr saved = frame->GetEditedConfig();
    // "A" and "B" are saved although both have been released and "A" is hidden: what counts is
    // that the object exists. "C1" has not been pressed yet, so it has no record.
    EXPECT_TRUE(saved->Exists("CategoryA"));
    EXPECT_TRUE(saved->Exists("CategoryB"));
    EXPECT_FALSE(saved->Exists("CategoryC1"));
    EXPECT_TRUE(saved->Exists("SpeedMeasureLine"));

    // Unticking categorisation releases the category buttons.
    Click(frame->Calibrate[Frame::kC1]);
    EXPECT_TRUE(frame->Calibrate[Frame::kC1]->isChecked());
    frame->EnableCategorisation->click();
    for (int i = Frame::kA; i <= Frame::kC1; ++i) {
        EXPECT_FALSE(frame->Calibrate[i]->isChecked()) << i;
        EXPECT_FALSE(frame->Visible[i]->isChecked()) << i;
        EXPECT_FALSE(frame->Calibrate[i]->isEnabled()) << i;
    }
    // The object is only hidden, not removed from the figure, so it can still be found here.
    EXPECT_FALSE(figure->FindCalibrationObject("C1")->Visible);
}

TEST_F(TrafficFrameTest, TheShoulderGroupFollowsItsCalibrateButton) {
    IQZDataPtr config = TQZTestAlarms::KindTrafficConfig(true);
    // Starts with the figure but without a shoulder, so that the polygon below is the only one
    // that can produce the record.
    config->Delete(config->IndexOfName("Shoulder"));
    Frame* frame = Make(config);
    ASSERT_TRUE(frame);
    TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
    // Ticked, but no polygon: no "Shoulder".
    frame->ShoulderEnabled->click();
    ASSERT_TRUE(frame->ShoulderEnabled->isChecked());
    EXPECT_FALSE(frame->GetEditedConfig()->Exists("Shoulder"));
    // Changing to group 1 presses the shoulder "Calibrate" and draws polygons; back to group 0 releases it.
    paper->SetActiveGroup(1, false);
    EXPECT_TRUE(frame->Calibrate[Frame::kShoulder]->isChecked());
    EXPECT_EQ(pmPolygon, paper->Mode);
    EXPECT_EQ(1, paper->ActiveGroup);
    EXPECT_TRUE(frame->Visible[Frame::kShoulder]->isChecked());
    // The test sets neither group nor colours. A polygon added while group 1 is active must
    // receive them by itself.
    TQZPaperPolygon* polygon =
        paper->AddPolygonFigure({QPoint(250, 200), QPoint(330, 200), QPoint(300, 40)}, false);
    EXPECT_EQ(1, polygon->Group);
    EXPECT_EQ(kShoulderFillColour, polygon->FillColour);
    EXPECT_EQ(kShoulderInactiveOutlineColour, polygon->InactiveOutlineColour);
    paper->SetActiveGroup(0, false);
    EXPECT_FALSE(frame->Calibrate[Frame::kShoulder]->isChecked());
    EXPECT_EQ(pmPersDirection, paper->Mode);
    EXPECT_FALSE(frame->Visible[Frame::kShoulder]->isChecked()); // restored
    EXPECT_EQ(0u, polygon->FillColour);                          // its fill hidden with it
    // The record is written while the polygon is hidden and its fill colour is 0. It needs the
    // polygon to exist, not to be shown; "Enabled" comes from the box ticked at the start.
    IQZDataPtr saved = frame->GetEditedConfig();
    ASSERT_TRUE(saved->Exists("Shoulder"));
    EXPECT_TRUE(saved->GetQZData("Shoulder")->GetBoolean("Enabled", false));
    EXPECT_EQ(1, saved->GetQZData("Shoulder")->GetQZData("Areas")->GetCount());
    // The shoulder's own button.
    Click(frame->Calibrate[Frame::kShoulder]);
    // The link works both ways: above, changing the group moved the button, and here the button
    // changes the group. Neither direction may leave the other behind.
    EXPECT_EQ(1, paper->ActiveGroup);
    Click(frame->Calibrate[Frame::kShoulder]);
    EXPECT_EQ(0, paper->ActiveGroup);
}

TEST_F(TrafficFrameTest, DeletingTheMaskAndSavingKeepsTheConfiguration) {
    Frame* frame = Make(TQZTestAlarms::KindTrafficConfig(true));
    ASSERT_TRUE(frame);
    TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
    // Puts the toggles in a mixed state, one object being calibrated and another hidden, so that
    // the reset after the deletion can be seen.
    Click(frame->Calibrate[Frame::kA]);
    frame->Visible[Frame::kB]->click(); // released
    // The delete button is enabled only with something selected, so the figure is selected first.
    paper->Select(frame->Figure());
    ASSERT_TRUE(frame->DeleteButton->isEnabled());
    // The answers are used in order: the first click gets No and must leave the figure alone, the
    // second gets Yes.
    m_boxes.Answers = {mrNo, mrYes};
    frame->DeleteButton->click();
    ASSERT_EQ(1u, m_boxes.Boxes.size());
    EXPECT_EQ("Are you sure to delete mask ?", m_boxes.Boxes[0].Text);
    EXPECT_TRUE(frame->Figure());
    frame->DeleteButton->click();
    EXPECT_FALSE(frame->Figure());
    // Deleting the figure releases each "Calibrate" toggle that depends on it and ticks each
    // "Visible" again, including that of B, which was released above.
    for (int i = Frame::kA; i <= Frame::kMeasure; ++i) {
        EXPECT_FALSE(frame->Calibrate[i]->isChecked()) << i;
        EXPECT_TRUE(frame->Visible[i]->isChecked()) << i;
    }
    EXPECT_FALSE(frame->Tabs->isTabVisible(1));
    EXPECT_FALSE(frame->Calibrate[Frame::kMeasure]->isEnabled());

    // The editor stores the page's configuration: an empty "Areas", every other key as usual.
    parent.reset(); // one "dlg" stream per camera
    // The dialog loads its detector from the test server, not from a definition made here, so the
    // full configuration has to be written into the stored record first.
    std::vector<IQZDataPtr> records = m_alarms.Detectors();
    for (auto& record : records)
        if (record->GetGUIDOrNull("DetectorID") == ID())
            record->GetQZData("Parameters")->SetQZData("Config", TQZTestAlarms::KindTrafficConfig(true));
    m_alarms.SetDetectors(records);
    TQZAlarmModifyDialog dialog;
    dialog.PageRequestDelay = RequestDelay();
    dialog.Load(m_site, aokDetector, false, false, ID());
    auto* edited = dynamic_cast<Frame*>(dialog.SettingsFrame);
    ASSERT_TRUE(edited);
    ASSERT_TRUE(edited->Figure());
    edited->VideoMonitor->GetPaper()->Select(edited->Figure());
    m_boxes.Answers = {mrYes};
    edited->DeleteButton->click();
    ASSERT_FALSE(edited->Figure());
    // Changes one ordinary setting along with the deletion, to show that the save takes the page's
    // current values and does not just keep the old record.
    edited->StoppedVehicle->setChecked(true);
    dialog.WriteDefinition();
    // Read from the server again after the write, so the checks see what was stored and not what
    // the page holds.
    IQZDataPtr config = m_alarms.Record("DetectorID", ID())->GetQZData("Parameters")->GetQZData("Config");
    ASSERT_TRUE(config->Exists("Areas"));
    EXPECT_EQ(0, config->GetQZData("Areas")->GetCount());
    EXPECT_TRUE(config->GetBoolean("StoppedVehicleDetectionEnabled", false));
    EXPECT_EQ(600, config->GetInteger("TimeWindowInSec", -1));
    EXPECT_TRUE(config->Exists("Shoulder"));
    EXPECT_TRUE(config->Exists("WrongDirection"));
    // The categories hang on the figure and vanish with it, whereas the shoulder polygon is an
    // item of its own and stays.
    EXPECT_FALSE(config->Exists("CategoryA"));
    // The page is deleted while the dialog still exists, and the pointer is cleared so that the
    // dialog is not left with a dangling one.
    delete dialog.SettingsFrame;
    dialog.SettingsFrame = nullptr;
}

TEST_F(TrafficFrameTest, ThePauseAnimatesBetweenZeroAndOne) {
    Frame* frame = Make(CreateQZData());
    ASSERT_TRUE(frame);
    EXPECT_EQ(0.0, frame->PausePhase());
    frame->PauseMonitoring->click();
    EXPECT_TRUE(frame->VideoMonitor->Pause);
    EXPECT_TRUE(frame->PausedTimer->isActive());
    EXPECT_EQ(10, frame->PausedTimer->interval());
    frame->PausedTimer->stop(); // the test drives the ticks
    // Each tick moves the phase by 0.015, so ten ticks give 0.15.
    for (int i = 0; i < 10; ++i)
        frame->PausedTimerTimer();
    EXPECT_NEAR(0.15, frame->PausePhase(), 1e-9);
    EXPECT_EQ(38, frame->PausedAlpha()); // round(0.15 x 255) = 38
    double highest = 0;
    int ticks = 10;
    // The phase reaches the top on tick 67: 66 x 0.015 = 0.99, and the next step would pass 1 and
    // is held there. The limit on ticks only keeps a phase that never arrives from looping
    // forever.
    while (frame->PausePhase() < 1 && ticks < 1000) {
        frame->PausedTimerTimer();
        highest = std::max(highest, frame->PausePhase());
        ++ticks;
    }
    // An exact comparison is right here because the end value is set by the limit and is not a sum
    // of rounded steps. The same goes for 0 below.
    EXPECT_EQ(1.0, frame->PausePhase());
    EXPECT_EQ(255, frame->PausedAlpha());
    // Reaching the end turns the direction round, so the next tick gives 1 - 0.015 = 0.985 and
    // does not stay at 1.
    frame->PausedTimerTimer();
    EXPECT_NEAR(0.985, frame->PausePhase(), 1e-9); // on the way down
    while (frame->PausePhase() > 0 && ticks < 2000) {
        frame->PausedTimerTimer();
        ++ticks;
    }
    EXPECT_EQ(0.0, frame->PausePhase());
    frame->PausedTimerTimer();
    EXPECT_NEAR(0.015, frame->PausePhase(), 1e-9); // rising again
    frame->PauseMonitoring->click();
    EXPECT_FALSE(frame->VideoMonitor->Pause);
    EXPECT_FALSE(frame->PausedTimer->isActive());
}

} // namespace

} // namespace QZAlarmTrafficFrame_test
