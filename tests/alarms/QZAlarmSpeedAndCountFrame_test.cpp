// The speed-and-count page: the default figure and line records for a configuration without two lines, the
// corners-to-lines mapping both ways, the threshold in both lines, the time window in whole minutes, the
// fixed keys, the hidden tabs carrying their values, the track-bar labels found by name, and the editor
// saving the page to the test server. Offscreen; a PNG of the page beside the output.
#include "alarms/QZAlarmSpeedAndCountFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>

#include "alarms/QZAlarmModifyDialog.h"
#include "analytics/QZPaperPerspectiveDirection.h"
#include "analytics/QZVirtualPaper.h"
#include "tests/alarms/QZAlarmKindFrameTestSite.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAlarmSpeedAndCountFrame_test {
namespace {

// The names keep the order of the record, so the comparisons below also fix the order in which the
// page writes its keys.
std::vector<std::string> Names(const IQZDataPtr& tree) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < tree->GetCount(); ++i)
        names.push_back(tree->GetName(i));
    return names;
}

// The keys of one saved line in the order the page writes them. The comparison is between vectors,
// so moving a key here breaks the test even if the set is the same.
const std::vector<std::string> kLineKeys{"X0Virtual",
                                         "Y0Virtual",
                                         "X1Virtual",
                                         "Y1Virtual",
                                         "SlowWeight",
                                         "FastWeight",
                                         "Sensitivity",
                                         "CounterLimit",
                                         "ThicknessVirtual",
                                         "ScaleDownForMotion",
                                         "MotionDetectorThreshold"};

// Builds a stored line with seven of the eleven keys. The others, such as "FastWeight", are left
// out on purpose so that a test can see the page fill in its defaults.
IQZDataPtr Line(int x0, int y0, int x1, int y1, int thickness, int sensitivity, int slowWeight) {
    IQZDataPtr line = CreateQZData();
    line->SetInteger("X0Virtual", x0);
    line->SetInteger("Y0Virtual", y0);
    line->SetInteger("X1Virtual", x1);
    line->SetInteger("Y1Virtual", y1);
    line->SetInteger("ThicknessVirtual", thickness);
    line->SetInteger("Sensitivity", sensitivity);
    line->SetInteger("SlowWeight", slowWeight);
    return line;
}

// Builds the page without an editor dialog. The parent widget is the one owner of the page in
// these tests.
class SpeedAndCountFrameTest : public KindFrameSiteFixture {
  protected:
    // Destroying the parent also destroys the page in it, which has to happen while the site still
    // exists.
    void TearDown() override {
        parent.reset();
        KindFrameSiteFixture::TearDown();
    }
    TQZAlarmDetectorSpeedAndCountSettingsFrame* Make(const IQZDataPtr& config) {
        // A new parent replaces the old one, so a frame returned by an earlier call is no longer
        // valid.
        parent = std::make_unique<QWidget>();
        IQZDataPtr definition = Definition(ID());
        // A given configuration replaces the stored one as a whole. With null the stored one stays
        // in use.
        if (config) definition->GetQZData("Parameters")->SetQZData("Config", config);
        TQZAlarmSettingsFrameArgs args;
        args.Parent = parent.get();
        args.DefinitionData = definition;
        args.RequestDelay = RequestDelay();
        // The frame is created through the class registered for the wire name, so this also checks
        // that the kind leads to this page. The cast gives null for a different page.
        auto* frame = dynamic_cast<TQZAlarmDetectorSpeedAndCountSettingsFrame*>(CreateAlarmSettingsFrame(
            GetAlarmDetectorFrameClass("AlarmDetectorSpeedAndCount"), args, nullptr));
        // A fatal assertion cannot be used in a function that returns a value, so this one reports
        // and the tests assert on the returned pointer themselves.
        EXPECT_TRUE(frame);
        return frame;
    }
    // The ID comes from the kind's position in the class list, so it follows the list when kinds
    // are added or moved.
    static TGUID ID() {
        const std::vector<std::string> classes = TQZTestAlarms::KindDetectorClasses();
        return TestKindDetectorID(int32_t(
            std::find(classes.begin(), classes.end(), "AlarmDetectorSpeedAndCount") - classes.begin()));
    }
    std::unique_ptr<QWidget> parent;
};

TEST_F(SpeedAndCountFrameTest, WithoutTwoLinesTheDefaultFigureAndLinesAreSaved) {
    // The stored record: "Lines" with one entry, "TimeWindowInSec" 130, "MaxBufferSize" 7, "Vehicle
    // direction".
    auto* frame = Make(nullptr);
    ASSERT_TRUE(frame);
    TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
    ASSERT_EQ(1, paper->GetCount());
    auto* figure = frame->Figure();
    ASSERT_TRUE(figure);
    // The default figure is centred in the control, 150 pixels wide and 200 high. As y grows
    // downwards, corners 0 and 1 form the bottom edge and corners 3 and 2 the top edge.
    const int cx = frame->VideoMonitor->width() / 2, cy = frame->VideoMonitor->height() / 2;
    EXPECT_EQ(QPoint(cx + 75, cy + 100), figure->Corner0->GetPoint());
    EXPECT_EQ(QPoint(cx - 75, cy + 100), figure->Corner1->GetPoint());
    EXPECT_EQ(QPoint(cx + 75, cy - 100), figure->Corner3->GetPoint());
    EXPECT_EQ(QPoint(cx - 75, cy - 100), figure->Corner2->GetPoint());
    EXPECT_TRUE(figure->IsValidShape());
    // The default thickness of 77 is in virtual units, while the figure works in pixels, so the
    // expected band is converted for this control's width.
    const int bandPixels = ControlVirtualToPixel(frame->VideoMonitor, {77, 0}).x();
    EXPECT_EQ(bandPixels, figure->Thickness01);
    EXPECT_EQ(bandPixels, figure->Thickness23);
    EXPECT_EQ(26, frame->SensitivityTrackBar->value());
    // The stored 130 seconds hold two whole minutes, so the bar shows 2 and the save further down
    // gives 120. The remaining 10 seconds are dropped.
    EXPECT_EQ(2, frame->TimeWindowTrackBar->value());
    EXPECT_EQ(36, frame->DistanceTrackBar->value());
    EXPECT_FALSE(frame->VehicleDirection->isEnabled());
    EXPECT_EQ("Go Away", frame->VehicleDirection->currentText().toStdString());
    EXPECT_EQ(0, frame->Tabs->currentIndex());
    // The hidden tabs still hold controls whose values are saved, so hiding a tab must not remove
    // its keys from the record.
    EXPECT_FALSE(frame->Tabs->isTabVisible(1)); // "Lines setup"
    EXPECT_FALSE(frame->Tabs->isTabVisible(2)); // "Advanced"
    EXPECT_EQ("Distance (36m)", frame->findChild<QLabel*>("DistanceLabel")->text().toStdString());
    EXPECT_EQ("Threshold of sensitivity (26)",
              frame->findChild<QLabel*>("SensitivityLabel")->text().toStdString());
    EXPECT_EQ(nullptr, paper->Selected);

    IQZDataPtr saved = frame->GetEditedConfig();
    // The full list is compared, so a stored key that the page does not know, such as "Vehicle
    // direction", would show up here if it were carried over.
    EXPECT_EQ(
        (std::vector<std::string>{
            "ShutdownAtLowBrightness", "ShowAdvancedInfo", "CountToInitializeSync", "MinAvgSpeedKmPerH",
            "HighOfHolderPercent", "TimeWindowInSec", "AvgSpeedKmPerHLowLimit", "AvgSpeedKmPerHHighLimit",
            "CountLowLimit", "CountHighLimit", "LineIndexToEstimationByThickness", "LineIndexToCount",
            "DistanceM", "MaxBufferSize", "MeasureFromBeginingOfVehicle", "Categorization", "Lines"}),
        Names(saved));
    EXPECT_EQ(120, saved->GetInteger("TimeWindowInSec", -1));
    EXPECT_EQ(50, saved->GetInteger("HighOfHolderPercent", -1));
    EXPECT_EQ(0, saved->GetInteger("LineIndexToEstimationByThickness", -1));
    EXPECT_EQ(1, saved->GetInteger("LineIndexToCount", -1));
    EXPECT_EQ(320, saved->GetInteger("MaxBufferSize", -1)); // the stored 7 is not kept
    EXPECT_FALSE(saved->GetBoolean("MeasureFromBeginingOfVehicle", true));
    EXPECT_EQ(20, saved->GetInteger("CountToInitializeSync", -1));
    EXPECT_DOUBLE_EQ(27.0, saved->GetDouble("MinAvgSpeedKmPerH", -1));
    EXPECT_EQ(36, saved->GetInteger("DistanceM", -1));
    IQZDataPtr categories = saved->GetQZData("Categorization");
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C1"}), Names(categories));
    EXPECT_DOUBLE_EQ(2.0, categories->GetDouble("A", -1));
    EXPECT_DOUBLE_EQ(5.5, categories->GetDouble("B", -1));
    EXPECT_DOUBLE_EQ(10.0, categories->GetDouble("C1", -1));
    IQZDataPtr lines = saved->GetQZData("Lines");
    ASSERT_EQ(2, lines->GetCount());
    const QPoint c0 = figure->GetCorner0Virtual(), c1 = figure->GetCorner1Virtual();
    const QPoint c2 = figure->GetCorner2Virtual(), c3 = figure->GetCorner3Virtual();
    // The second line runs from corner 3 to corner 2. Both lines therefore go the same way, from
    // the right edge to the left. Swapping the ends would reverse one of them.
    const struct { QPoint Start, End; } expected[] = {{c0, c1}, {c3, c2}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        IQZDataPtr line = lines->GetQZDataByIndex(i);
        // One stored line is not enough to build the figure from, so both records are written in
        // full from the defaults.
        EXPECT_EQ(kLineKeys, Names(line));
        EXPECT_EQ(expected[i].Start.x(), line->GetInteger("X0Virtual", -1));
        EXPECT_EQ(expected[i].Start.y(), line->GetInteger("Y0Virtual", -1));
        EXPECT_EQ(expected[i].End.x(), line->GetInteger("X1Virtual", -1));
        EXPECT_EQ(expected[i].End.y(), line->GetInteger("Y1Virtual", -1));
        EXPECT_EQ(5, line->GetInteger("SlowWeight", -1));
        EXPECT_EQ(700, line->GetInteger("FastWeight", -1));
        EXPECT_EQ(26, line->GetInteger("Sensitivity", -1));
        EXPECT_EQ(15, line->GetInteger("CounterLimit", -1));
        EXPECT_EQ(77, line->GetInteger("ThicknessVirtual", -1));
        EXPECT_EQ(4, line->GetInteger("ScaleDownForMotion", -1));
        EXPECT_EQ(5, line->GetInteger("MotionDetectorThreshold", -1));
    }
    EXPECT_FALSE(saved->Exists("Vehicle direction"));
    // The threshold bar reaches both lines.
    frame->SensitivityTrackBar->setValue(40);
    EXPECT_EQ("Threshold of sensitivity (40)",
              frame->findChild<QLabel*>("SensitivityLabel")->text().toStdString());
    // The lines are fetched from a newly edited configuration, because the record read earlier was
    // written before the bar moved.
    lines = frame->GetEditedConfig()->GetQZData("Lines");
    EXPECT_EQ(40, lines->GetQZDataByIndex(0)->GetInteger("Sensitivity", -1));
    EXPECT_EQ(40, lines->GetQZDataByIndex(1)->GetInteger("Sensitivity", -1));
    Feed(frame->VideoMonitor, ID(), 5);
    SaveWidgetPng(frame, "alarm_page_SpeedAndCount");
}

TEST_F(SpeedAndCountFrameTest, TwoLinesBecomeTheFiguresCornersAndComeBackFromThem) {
    IQZDataPtr config = CreateQZData();
    IQZDataPtr lines = config->SetNewQZData("Lines");
    // The two lines differ in thickness, sensitivity and slow weight, so the checks can tell which
    // record a value came from. The sensitivities are 33 and 70, and there is one threshold bar
    // for both.
    lines->AddQZData(Line(9000, 12000, 3000, 12000, 100, 33, 9));
    lines->AddQZData(Line(8000, 4000, 4000, 4000, 60, 70, 11));
    // This value and the flag below differ from what the page writes. The save must give 320 and
    // false whatever was stored.
    config->SetInteger("MaxBufferSize", 1);
    config->SetBoolean("MeasureFromBeginingOfVehicle", true);
    config->SetBoolean("ShowAdvancedInfo", true);
    config->SetInteger("CountToInitializeSync", 55);
    // The bar holds whole numbers, so 33.4 is shown as 33 and saved as 33.0.
    config->SetDouble("MinAvgSpeedKmPerH", 33.4);
    config->SetInteger("TimeWindowInSec", 59); // below a minute: the bar's least
    // Just "B" is stored. It is kept, while "A" is filled in with its default of 2.0.
    config->SetNewQZData("Categorization")->SetDouble("B", 7.25);
    config->SetDouble("AvgSpeedKmPerHHighLimit", 120.5);
    config->SetInteger("CountLowLimit", 3);
    auto* frame = Make(config);
    ASSERT_TRUE(frame);
    auto* figure = frame->Figure();
    ASSERT_TRUE(figure);
    // First line: corners 0 and 1; second line: corners 3 and 2 (virtual, through pixel rounding).
    const auto near = [](QPoint a, QPoint b) {
        // Corners are kept in pixels, so a virtual coordinate comes back slightly shifted. A
        // difference of 47 is accepted on each axis: 9047 would still match 9000, and 9048 would
        // not.
        return std::abs(a.x() - b.x()) <= 47 && std::abs(a.y() - b.y()) <= 47;
    };
    EXPECT_TRUE(near(QPoint(9000, 12000), figure->GetCorner0Virtual()));
    EXPECT_TRUE(near(QPoint(3000, 12000), figure->GetCorner1Virtual()));
    EXPECT_TRUE(near(QPoint(8000, 4000), figure->GetCorner3Virtual()));
    EXPECT_TRUE(near(QPoint(4000, 4000), figure->GetCorner2Virtual()));
    EXPECT_EQ(ControlVirtualToPixel(frame->VideoMonitor, {100, 0}).x(), figure->Thickness01);
    EXPECT_EQ(ControlVirtualToPixel(frame->VideoMonitor, {60, 0}).x(), figure->Thickness23);
    EXPECT_EQ(33, frame->SensitivityTrackBar->value());
    // 59 seconds contain no whole minute, but the bar does not go below 1, so 60 seconds are
    // saved.
    EXPECT_EQ(1, frame->TimeWindowTrackBar->value());
    EXPECT_EQ("Min average speed (33 km/h)",
              frame->findChild<QLabel*>("MinAvgSpeedLabel")->text().toStdString());

    // The corners move: the lines follow.
    figure->Corner0->SetPoint({300, 250});
    // One corner of each line is moved. Corner 0 is the start of the first line and corner 2 the
    // end of the second, so the other two ends have to stay where they were.
    figure->Corner2->SetPoint({60, 40});
    IQZDataPtr saved = frame->GetEditedConfig();
    EXPECT_EQ(60, saved->GetInteger("TimeWindowInSec", -1));
    EXPECT_TRUE(saved->GetBoolean("ShowAdvancedInfo", false));
    EXPECT_EQ(55, saved->GetInteger("CountToInitializeSync", -1));
    EXPECT_DOUBLE_EQ(33.0, saved->GetDouble("MinAvgSpeedKmPerH", -1));
    EXPECT_EQ(320, saved->GetInteger("MaxBufferSize", -1));
    EXPECT_FALSE(saved->GetBoolean("MeasureFromBeginingOfVehicle", true));
    EXPECT_DOUBLE_EQ(7.25, saved->GetQZData("Categorization")->GetDouble("B", -1));
    EXPECT_DOUBLE_EQ(2.0, saved->GetQZData("Categorization")->GetDouble("A", -1));
    EXPECT_DOUBLE_EQ(120.5, saved->GetDouble("AvgSpeedKmPerHHighLimit", -1));
    EXPECT_EQ(3, saved->GetInteger("CountLowLimit", -1));
    IQZDataPtr first = saved->GetQZData("Lines")->GetQZDataByIndex(0);
    IQZDataPtr second = saved->GetQZData("Lines")->GetQZDataByIndex(1);
    // The expected points go through the same pixel-to-virtual conversion as the figure's corners,
    // so they can be compared exactly, without the tolerance used above.
    const QPoint c0 = ControlPixelToVirtual(frame->VideoMonitor, {300, 250});
    const QPoint c2 = ControlPixelToVirtual(frame->VideoMonitor, {60, 40});
    EXPECT_EQ(c0.x(), first->GetInteger("X0Virtual", -1));
    EXPECT_EQ(c0.y(), first->GetInteger("Y0Virtual", -1));
    EXPECT_EQ(figure->GetCorner1Virtual().x(), first->GetInteger("X1Virtual", -1));
    EXPECT_EQ(c2.x(), second->GetInteger("X1Virtual", -1));
    EXPECT_EQ(c2.y(), second->GetInteger("Y1Virtual", -1));
    EXPECT_EQ(figure->GetCorner3Virtual().x(), second->GetInteger("X0Virtual", -1));
    // The hidden line settings come back unchanged, the threshold in both.
    EXPECT_EQ(100, first->GetInteger("ThicknessVirtual", -1));
    // The untouched thicknesses return as exactly 100 and 60. Had they been converted back from
    // the figure's pixel bands, they could differ by rounding.
    EXPECT_EQ(60, second->GetInteger("ThicknessVirtual", -1));
    EXPECT_EQ(9, first->GetInteger("SlowWeight", -1));
    EXPECT_EQ(11, second->GetInteger("SlowWeight", -1));
    EXPECT_EQ(33, first->GetInteger("Sensitivity", -1));
    // The second line was stored with 70. The threshold bar took its value from the first line, so
    // 33 is now written to both.
    EXPECT_EQ(33, second->GetInteger("Sensitivity", -1));
    // The stored line had no "FastWeight", so the default is written.
    EXPECT_EQ(700, second->GetInteger("FastWeight", -1));

    // Editing the top line through the line settings reaches the second record and the figure's band 2-3.
    frame->VideoMonitor->GetPaper()->Select(figure);
    // Tab 1 puts the second line's values into the shared bars, as the 11 in the next check shows.
    // Moving a bar before switching would edit the first line.
    frame->LineTabs->setCurrentIndex(1);
    EXPECT_EQ(11, frame->SlowWeightTrackBar->value());
    frame->SlowWeightTrackBar->setValue(500);
    // The thickness bar counts pixels. The 5 goes straight to the figure's band and is converted
    // to virtual units for the saved record.
    frame->ThicknessTrackBar->setValue(5);
    EXPECT_EQ(5, figure->Thickness23);
    saved = frame->GetEditedConfig();
    second = saved->GetQZData("Lines")->GetQZDataByIndex(1);
    EXPECT_EQ(500, second->GetInteger("SlowWeight", -1));
    EXPECT_EQ(ControlPixelToVirtual(frame->VideoMonitor, {5, 0}).x(),
              second->GetInteger("ThicknessVirtual", -1));
    // The first line keeps its 9, so the edit reached just the line of the current tab.
    EXPECT_EQ(9, saved->GetQZData("Lines")->GetQZDataByIndex(0)->GetInteger("SlowWeight", -1));
}

// The label is found by the bar's name with "TrackBar" replaced by "Label". No site is needed, so
// this is a plain test without the fixture.
TEST(TrackBarLabels, TheDigitsAfterTheFirstParenthesisOrAnAppendedPosition) {
    // Digits right after the first parenthesis are replaced: "(12m)" at 7 becomes "(7m)". With no
    // digits there, as in "(m)", the position is inserted, and with no parenthesis it is appended.
    // A second pair stays as it is.
    const struct {
        const char* BarName;
        const char* Text;
        int Position;
        const char* Shown;
    } cases[] = {
        {"DistanceTrackBar", "Distance (m)", 36, "Distance (36m)"},
        {"DistanceTrackBar", "Distance (12m)", 7, "Distance (7m)"},
        {"DistanceTrackBar", "Threshold of sensitivity ()", 26, "Threshold of sensitivity (26)"},
        {"DistanceTrackBar", "Slow weight", 5, "Slow weight (5)"},
        {"DistanceTrackBar", "A (1) (2)", 9, "A (9) (2)"},
        {"DistanceBar", "Distance (m)", 36, "Distance (m)"}, // not a track bar by name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // Each case has its own owner, which deletes the label and the bar and keeps the equal
        // object names of different cases apart.
        QWidget owner;
        auto* label = new QLabel(c.Text, &owner);
        label->setObjectName("DistanceLabel");
        auto* bar = new QSlider(&owner);
        bar->setObjectName(c.BarName);
        bar->setRange(0, 100);
        bar->setValue(c.Position);
        UpdateTrackBarLabel(&owner, bar);
        EXPECT_EQ(c.Shown, label->text().toStdString());
    }
    // A second update replaces the appended position.
    QWidget owner;
    auto* label = new QLabel("Slow weight", &owner);
    label->setObjectName("SlowWeightLabel");
    auto* bar = new QSlider(&owner);
    bar->setObjectName("SlowWeightTrackBar");
    // The range is set before the values, because a slider cuts a value to its current range and
    // the default maximum of 99 would turn 1000 into 99.
    bar->setRange(0, 1024);
    bar->setValue(5);
    UpdateTrackBarLabel(&owner, bar);
    bar->setValue(1000);
    // The first update left "Slow weight (5)". The second one finds that parenthesis and replaces
    // the 5, so the positions do not pile up as "(5) (1000)".
    UpdateTrackBarLabel(&owner, bar);
    EXPECT_EQ("Slow weight (1000)", label->text().toStdString());
}

TEST_F(SpeedAndCountFrameTest, TheEditorSavesThePageToTheServer) {
    TQZAlarmModifyDialog dialog;
    dialog.PageRequestDelay = RequestDelay();
    // Load and WriteDefinition are called directly, so the dialog is never run and no button has
    // to be clicked.
    dialog.Load(m_site, aokDetector, false, false, ID());
    auto* frame = dynamic_cast<TQZAlarmDetectorSpeedAndCountSettingsFrame*>(dialog.SettingsFrame);
    ASSERT_TRUE(frame);
    frame->SensitivityTrackBar->setValue(40);
    frame->DistanceTrackBar->setValue(50);
    dialog.WriteDefinition();
    IQZDataPtr config = m_alarms.Record("DetectorID", ID())->GetQZData("Parameters")->GetQZData("Config");
    // The time window bar was not touched, yet the stored 130 is now 120, because a save writes
    // whole minutes.
    EXPECT_EQ(120, config->GetInteger("TimeWindowInSec", -1));
    EXPECT_EQ(50, config->GetInteger("DistanceM", -1));
    EXPECT_EQ(320, config->GetInteger("MaxBufferSize", -1));
    // The old key is gone from the server as well, so the saved configuration replaces the stored
    // one instead of being merged into it.
    EXPECT_FALSE(config->Exists("Vehicle direction"));
    ASSERT_EQ(2, config->GetQZData("Lines")->GetCount());
    EXPECT_EQ(40, config->GetQZData("Lines")->GetQZDataByIndex(1)->GetInteger("Sensitivity", -1));
    // The page is deleted by hand so that its end is seen by the check below. The pointer is
    // cleared at once, since the dialog would otherwise keep the address of a deleted frame.
    delete dialog.SettingsFrame;
    dialog.SettingsFrame = nullptr;
    // Two requests are expected for this detector, one on and one off. The order matters: the off
    // request must be the last.
    EXPECT_EQ((std::vector<bool>{true, false}), Requests(ID()));
}

} // namespace

} // namespace QZAlarmSpeedAndCountFrame_test
