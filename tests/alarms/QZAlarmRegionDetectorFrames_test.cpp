// The appear, disappear, cover and crowd pages: defaults and round trips as one table, the older disappear
// keys, the hidden scale-down combo, the paper limits and delete buttons per page, and the editor saving a
// page to the test server. Offscreen over fed frames; one PNG per kind beside the output.
#include "alarms/QZAlarmRegionDetectorFrames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include "alarms/QZAlarmModifyDialog.h"
#include "analytics/QZPaperThresholdDirection.h"
#include "analytics/QZVirtualPaper.h"
#include "video/QZDrawUtils.h"
#include "tests/alarms/QZAlarmKindFrameTestSite.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAlarmRegionDetectorFrames_test {
namespace {

// Returns the key names in index order. Comparing the result with a literal list therefore checks
// order, missing keys and extra keys at once.
std::vector<std::string> Names(const IQZDataPtr& tree) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < tree->GetCount(); ++i)
        names.push_back(tree->GetName(i));
    return names;
}

// The index of a kind in the test server's kind detectors.
int32_t KindIndex(const std::string& wire) {
    // The position comes from std::find, so a wire name that is not in the list gives the list's
    // size rather than -1. Callers pass the result straight to TestKindDetectorID, so the names
    // must match the list exactly.
    const std::vector<std::string> classes = TQZTestAlarms::KindDetectorClasses();
    return int32_t(std::find(classes.begin(), classes.end(), wire) - classes.begin());
}

// Fixture for one page at a time. Make builds the page under a fresh parent widget and hands back
// a plain pointer, which is good only until parent is reset or Make is called again.
class RegionFrameTest : public KindFrameSiteFixture {
  protected:
    void TearDown() override {
        // The page goes first, while the base fixture it was built from is still set up.
        parent.reset();
        KindFrameSiteFixture::TearDown();
    }
    // The kind's page over the test server's detector of that kind, its "Config" replaced by Config.
    template <class T> T* Make(const std::string& wire, const IQZDataPtr& config) {
        // Replacing the parent also destroys the page of an earlier Make call, as Qt deletes
        // children with their parent. Loops that do not reset parent themselves rely on this.
        parent = std::make_unique<QWidget>();
        IQZDataPtr definition = Definition(TestKindDetectorID(KindIndex(wire)));
        // A null config keeps the server's own record, while an empty tree replaces it and so
        // makes the page fall back on its defaults. The two are not interchangeable.
        if (config) definition->GetQZData("Parameters")->SetQZData("Config", config);
        TQZAlarmSettingsFrameArgs args;
        args.Parent = parent.get();
        args.DefinitionData = definition;
        args.RequestDelay = RequestDelay();
        auto* frame =
            dynamic_cast<T*>(CreateAlarmSettingsFrame(GetAlarmDetectorFrameClass(wire), args, nullptr));
        // A failed cast gives null. ASSERT_TRUE cannot be used in a function that returns a value,
        // so the failure is only recorded here and each caller has to assert on the pointer before
        // using it.
        EXPECT_TRUE(frame) << wire;
        return frame;
    }
    // Owns the page through Qt's parent and child relation. Tests must not delete a page made by
    // Make in any other way while they still use it.
    std::unique_ptr<QWidget> parent;
};

// Builds a stored "Config": the pairs in top become keys of the record itself and those in inner
// go under "InnerCFG". All values are passed as double and get their stored type from the key
// name.
IQZDataPtr Record(std::initializer_list<std::pair<const char*, double>> inner,
                  std::initializer_list<std::pair<const char*, double>> top = {}) {
    IQZDataPtr config = CreateQZData();
    for (const auto& [name, value] : top)
        config->SetDouble(name, value);
    // With no inner pairs the "InnerCFG" subtree is left out altogether, so Record({}) tests a
    // page against a missing subtree and not just an empty one.
    if (inner.size() > 0) {
        IQZDataPtr innerTree = config->SetNewQZData("InnerCFG");
        for (const auto& [name, value] : inner) {
            // Millisecond keys and the older edge threshold are stored as Int64, the rest as
            // double. For example "violation_time_ms_" with 2500 becomes the integer 2500, while
            // "tolerance_" with 12.6 keeps its fraction.
            if (std::string(name).find("_ms_") != std::string::npos ||
                std::string(name) == "sum_edge_diff_trsh_d2_")
                innerTree->SetInt64(name, int64_t(value));
            else
                innerTree->SetDouble(name, value);
        }
    }
    return config;
}

// Loads an empty record, so each value shown and saved below is the page's own default.
TEST_F(RegionFrameTest, AnAppearDetectorWithoutKeysLoadsTheDefaultsAndSavesTheFullRecord) {
    auto* frame = Make<TQZAlarmDetectorAppearSettingsFrame>("AlarmDetectorAppear", CreateQZData());
    ASSERT_TRUE(frame);
    EXPECT_EQ(1, frame->TimeBar->value());
    EXPECT_EQ(12, frame->AreaBar->value());
    EXPECT_EQ(50, frame->SensitivityBar->value());
    EXPECT_EQ("Alarm delay (1)", frame->TimeLabel->text().toStdString());
    EXPECT_EQ("Size (12)", frame->AreaLabel->text().toStdString());
    EXPECT_EQ("Sensitivity (50)", frame->SensitivityLabel->text().toStdString());
    IQZDataPtr saved = frame->GetEditedConfig();
    // The order of the keys is part of the check, since the vectors are compared element by
    // element.
    EXPECT_EQ((std::vector<std::string>{"ImageScaledown", "ShutdownAtLowBrightness", "InnerCFG", "Time",
                                        "Area", "Sensitivity"}),
              Names(saved));
    // The fallback passed to a getter differs from the expected value, here and in the checks
    // below, so a key that was not written fails instead of passing by accident.
    EXPECT_EQ(1, saved->GetInteger("ImageScaledown", -1));
    EXPECT_FALSE(saved->GetBoolean("ShutdownAtLowBrightness", true));
    EXPECT_EQ(std::vector<std::string>{"Areas"}, Names(saved->GetQZData("InnerCFG")));
    // "Areas" is written even when nothing is drawn, as an empty list.
    EXPECT_EQ(0, saved->GetQZData("InnerCFG")->GetQZData("Areas")->GetCount());
    EXPECT_EQ(1, saved->GetInteger("Time", -1));
    EXPECT_EQ(12, saved->GetInteger("Area", -1));
    EXPECT_EQ(50, saved->GetInteger("Sensitivity", -1));
    // Frames are fed before the picture is taken, so the PNG shows the page with video.
    Feed(frame->VideoMonitor, TestKindDetectorID(KindIndex("AlarmDetectorAppear")), 10);
    SaveWidgetPng(frame, "alarm_page_appear");
}

TEST_F(RegionFrameTest, ARegionStillBeingDrawnIsSavedAsTheOperatorSeesIt) {
    // The pages that draw (the cover page draws none).
    for (const char* wire : {"AlarmDetectorAppear", "AlarmDetectorDisappear", "AlarmDetectorCrowd"}) {
        SCOPED_TRACE(wire);
        // The common base type is enough here, because the test touches just the video monitor and
        // the settings data that these pages share.
        auto* frame = Make<TQZAlarmCameraVideoSettingsFrame>(wire, CreateQZData());
        ASSERT_TRUE(frame);
        TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
        // Three left clicks, each with its move, press and release, set three corners. The figure
        // is left open on purpose, as the open state is what this test is about.
        for (const QPoint corner : {QPoint(40, 40), QPoint(160, 40), QPoint(120, 140)}) {
            frame->VideoMonitor->MouseMove(0, corner.x(), corner.y());
            frame->VideoMonitor->MouseDown(mbLeft, 0, corner.x(), corner.y());
            frame->VideoMonitor->MouseUp(mbLeft, 0, corner.x(), corner.y());
        }
        ASSERT_TRUE(paper->Drawing); // never closed with the right button
        // What the editor saves (the page's own GetEditedConfig takes the paper as it stands).
        IQZDataPtr areas =
            frame->GetSettingsData()->GetQZData("Config")->GetQZData("InnerCFG")->GetQZData("Areas");
        ASSERT_EQ(1, areas->GetCount());
        // Three clicks must give three points: neither a lost last corner nor an extra one for the
        // cursor.
        EXPECT_EQ(3, areas->GetQZDataByIndex(0)->GetCount());
    }
}

TEST_F(RegionFrameTest, DisappearCoverAndCrowdRoundTrips) {
    // Each row stores a record, then gives the bar positions and the saved keys expected from it.
    // Levels are rounded to the nearest whole number: 12.6 shows and saves as 13, 66.4 as 66.
    // Times drop the part below a second: 9999 ms shows as 9 and is saved as 9000. In the row with
    // older keys those win over the newer ones, so 45 beats the stored tolerance of 10 and 7000 ms
    // beats 3000 ms.
    const struct {
        const char* Wire;
        IQZDataPtr Stored;
        std::vector<int> Shown;                            // the kind's bars in order
        std::vector<std::pair<const char*, double>> Saved; // "InnerCFG" keys after "Areas", in order
    } cases[] = {
        {"AlarmDetectorDisappear", Record({}), {30, 5}, {{"tolerance_", 30.0}, {"violation_time_ms_", 5000}}},
        {"AlarmDetectorDisappear",
         Record({{"sum_edge_diff_trsh_d2_", 45},
                 {"tolerance_", 10.0},
                 {"detect_suppression_timespan_ms_", 7000},
                 {"violation_time_ms_", 3000}}),
         {45, 7},
         {{"tolerance_", 45.0}, {"violation_time_ms_", 7000}}},
        {"AlarmDetectorDisappear",
         Record({{"tolerance_", 12.6}, {"violation_time_ms_", 9999}}),
         {13, 9},
         {{"tolerance_", 13.0}, {"violation_time_ms_", 9000}}},
        {"AlarmDetectorCover", Record({}), {20}, {{"sensitivity_", 20.0}}},
        {"AlarmDetectorCover", Record({{"sensitivity_", 66.4}}), {66}, {{"sensitivity_", 66.0}}},
        {"AlarmDetectorCrowd",
         Record({}),
         {50, 30, 10},
         {{"sensitivity_", 50.0}, {"crowd_density_percent_", 30.0}, {"violation_time_ms_", 10000}}},
        {"AlarmDetectorCrowd",
         Record({{"violation_time_ms_", 2500}, {"crowd_density_percent_", 75.0}}),
         {50, 75, 2},
         {{"sensitivity_", 50.0}, {"crowd_density_percent_", 75.0}, {"violation_time_ms_", 2000}}},
    };
    for (const auto& c : cases) {
        // The first bar value is added to the trace because several rows share a kind.
        SCOPED_TRACE(std::string(c.Wire) + " " + std::to_string(c.Shown.front()));
        std::vector<int> shown;
        IQZDataPtr saved;
        // The pages are separate classes with their own bars, so each branch casts to its class
        // and reduces the page to the same two results, shown and saved, for the common checks
        // below.
        if (std::string(c.Wire) == "AlarmDetectorDisappear") {
            auto* frame = Make<TQZAlarmDetectorDisapperSettingsFrame>(c.Wire, c.Stored);
            ASSERT_TRUE(frame);
            shown = {frame->ToleranceBar->value(), frame->TimeBar->value()};
            EXPECT_EQ("Tolerance (" + std::to_string(shown[0]) + ")",
                      frame->ToleranceLabel->text().toStdString());
            saved = frame->GetEditedConfig();
        } else if (std::string(c.Wire) == "AlarmDetectorCover") {
            auto* frame = Make<TQZAlarmDetectorCoverSettingsFrame>(c.Wire, c.Stored);
            ASSERT_TRUE(frame);
            // The cover page's bar is named for tolerance, but its value is stored under
            // "sensitivity_".
            shown = {frame->ToleranceBar->value()};
            saved = frame->GetEditedConfig();
        } else {
            auto* frame = Make<TQZAlarmDetectorCrowdSettingsFrame>(c.Wire, c.Stored);
            ASSERT_TRUE(frame);
            shown = {frame->SensitivityBar->value(), frame->DensityBar->value(), frame->TimeBar->value()};
            EXPECT_EQ("Violation time(" + std::to_string(shown[2]) + "s)",
                      frame->TimeLabel->text().toStdString());
            EXPECT_EQ("Crowd density(" + std::to_string(shown[1]) + "%)",
                      frame->DensityLabel->text().toStdString());
            saved = frame->GetEditedConfig();
        }
        EXPECT_EQ(c.Shown, shown);
        IQZDataPtr inner = saved->GetQZData("InnerCFG");
        // Starts with "Areas" and collects the expected keys in table order for the exact
        // comparison after the loop.
        std::vector<std::string> names{"Areas"};
        for (const auto& [name, value] : c.Saved) {
            names.push_back(name);
            const int32_t index = inner->IndexOfName(name);
            // An assertion that stops the test, as the index is used to read the entry in the
            // lines that follow.
            ASSERT_GE(index, 0) << name;
            // Checks the stored type as well as the value, by the same naming rule that Record
            // uses: Int64 for millisecond keys, double for the others.
            if (std::string(name).find("_ms_") != std::string::npos) {
                EXPECT_EQ(dtInt64, inner->GetDataTypeByIndex(index)) << name;
                EXPECT_EQ(int64_t(value), inner->GetInt64ByIndex(index)) << name;
            } else {
                EXPECT_EQ(dtDouble, inner->GetDataTypeByIndex(index)) << name;
                EXPECT_DOUBLE_EQ(value, inner->GetDoubleByIndex(index)) << name;
            }
        }
        EXPECT_EQ(names, Names(inner)); // the older keys are never written
        parent.reset();
    }
}

// The stored value has to be one of the combo's five positions, 0 to 4, to survive. An absent key
// gives 1, while values outside the range, such as 5 and -1, are saved as 0.
TEST_F(RegionFrameTest, TheScaleDownGoesThroughTheHiddenCombo) {
    const struct {
        int Stored; // -99: absent
        int Saved;
    } cases[] = {{-99, 1}, {0, 0}, {1, 1}, {2, 2}, {4, 4}, {5, 0}, {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        IQZDataPtr stored = CreateQZData();
        // The marker -99 is not written to the record, which keeps "absent" apart from -1, a
        // stored value with a different result.
        if (c.Stored != -99) stored->SetInteger("ImageScaledown", c.Stored);
        auto* frame = Make<TQZAlarmDetectorCrowdSettingsFrame>("AlarmDetectorCrowd", stored);
        ASSERT_TRUE(frame);
        // isHidden reports that the widget itself was hidden. isVisible would be false for any
        // child here, because the parent widget is not shown.
        EXPECT_TRUE(frame->ImageScaledown->isHidden());
        EXPECT_EQ(5, frame->ImageScaledown->count());
        EXPECT_EQ(c.Saved, frame->GetEditedConfig()->GetInteger("ImageScaledown", -1));
        parent.reset();
    }
}

TEST_F(RegionFrameTest, PaperLimitsAndDeleteButtonsPerPage) {
    IQZDataPtr withPolygon = CreateQZData();
    IQZDataPtr polygon, point;
    // AddNewQZData puts the new subtree into the pointer it is given, so polygon can be filled
    // afterwards and is already part of the record. The same pattern adds the points below.
    withPolygon->SetNewQZData("InnerCFG")->SetNewQZData("Areas")->AddNewQZData(polygon);
    for (auto [x, y] : {std::pair{1000, 1000}, {4000, 1000}, {4000, 4000}}) {
        polygon->AddNewQZData(point);
        point->SetInteger("X", x);
        point->SetInteger("Y", y);
    }
    const struct {
        const char* Wire;
        bool Drawing;
        int Limit;
        bool DeleteShown;
    } cases[] = {
        {"AlarmDetectorAppear", true, INT_MAX, true},
        {"AlarmDetectorDisappear", true, 1, true},
        {"AlarmDetectorCover", false, INT_MAX, false},
        {"AlarmDetectorCrowd", true, INT_MAX, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Wire);
        // The same stored triangle is used for each kind, so differences between the rows come
        // from the page and not from the data.
        auto* frame = Make<TQZAlarmCameraVideoSettingsFrame>(c.Wire, withPolygon);
        ASSERT_TRUE(frame);
        TQZPaintPaperOptions* options = frame->VideoMonitor->GetPaintPaperOptions();
        EXPECT_EQ(c.Drawing, options->EnablePaintPaper);
        // INT_MAX stands for no practical limit. The disappear page takes one figure, which the
        // stored polygon already uses up.
        EXPECT_EQ(c.Limit, options->GetMaxPaintObject());
        EXPECT_EQ(c.DeleteShown, !frame->DeleteButton->isHidden());
        EXPECT_TRUE(frame->ShowDetectorInfo->isChecked());
        TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
        ASSERT_EQ(1, paper->GetCount()); // the stored polygon, loaded in every kind
        // A loaded figure is not selected, so there is nothing to delete yet. The button follows
        // the selection, as the next steps show.
        EXPECT_FALSE(frame->DeleteButton->isEnabled());
        if (c.DeleteShown) {
            paper->Select(paper->GetItem(0));
            EXPECT_TRUE(frame->DeleteButton->isEnabled());
            frame->DeleteButton->click();
            EXPECT_EQ(0, paper->GetCount());
            EXPECT_FALSE(frame->DeleteButton->isEnabled());
        }
        Feed(frame->VideoMonitor, TestKindDetectorID(KindIndex(c.Wire)), 10);
        // Skips the 13 characters of "AlarmDetector", so "AlarmDetectorCrowd" gives
        // "alarm_page_Crowd".
        SaveWidgetPng(frame, std::string("alarm_page_") + (c.Wire + 13));
        parent.reset();
    }
}

// Follows one detector through the whole path: a record on the test server, the dialog and its
// page, edits on the page, and the record written back.
TEST_F(RegionFrameTest, TheEditorSavesACrowdDetectorToTheServer) {
    const TGUID id = TestKindDetectorID(KindIndex("AlarmDetectorCrowd"));
    std::vector<IQZDataPtr> records = m_alarms.Detectors();
    // Changes the crowd detector alone. The other records go back as they were, so the dialog
    // still loads from a full list.
    for (auto& record : records)
        if (record->GetGUIDOrNull("DetectorID") == id)
            record->GetQZData("Parameters")->SetQZData("Config", Record({{"violation_time_ms_", 2500}}));
    m_alarms.SetDetectors(records);
    TQZAlarmModifyDialog dialog;
    // Has to be set before Load, because the checks right after Load expect the page's request to
    // be there already, with its delay of 100.
    dialog.PageRequestDelay = RequestDelay();
    dialog.Load(m_site, aokDetector, false, false, id);
    auto* frame = dynamic_cast<TQZAlarmDetectorCrowdSettingsFrame*>(dialog.SettingsFrame);
    ASSERT_TRUE(frame);
    EXPECT_EQ(std::vector<int>{100}, delays);
    // One request that turns the detector's information on. The matching one that turns it off is
    // expected at the end, after the page is gone.
    EXPECT_EQ(std::vector<bool>{true}, Requests(id));
    // 2500 ms is shown as 2 whole seconds.
    EXPECT_EQ(2, frame->TimeBar->value());
    frame->DensityBar->setValue(40);
    frame->VideoMonitor->GetPaper()->AddPolygonFigure(
        {QPoint(100, 100), QPoint(3000, 100), QPoint(3000, 3000)}, true);
    dialog.WriteDefinition();
    IQZDataPtr inner = m_alarms.Record("DetectorID", id)
                           ->GetQZData("Parameters")
                           ->GetQZData("Config")
                           ->GetQZData("InnerCFG");
    // The time bar was not touched, yet the saved value is 2000 and not the stored 2500: the page
    // writes what its bar shows, so the half second is lost on saving.
    EXPECT_EQ(2000, inner->GetInt64("violation_time_ms_", -1));
    EXPECT_DOUBLE_EQ(40.0, inner->GetDouble("crowd_density_percent_", -1));
    EXPECT_EQ(1, inner->GetQZData("Areas")->GetCount());
    // The page is deleted by hand so that its closing request can be checked while the dialog is
    // still there. The pointer is then cleared so the dialog is not left with a deleted page.
    delete dialog.SettingsFrame;
    dialog.SettingsFrame = nullptr;
    EXPECT_EQ((std::vector<bool>{true, false}), Requests(id));
}

// Makes a list of unnamed strings, the form in which "ObjectTypes" is stored.
IQZDataPtr Strings(std::initializer_list<const char*> texts) {
    IQZDataPtr list = CreateQZData();
    for (const char* text : texts)
        list->AddString(text);
    return list;
}

// Makes a list of points with integer "X" and "Y", the form in which "Coords" is stored.
IQZDataPtr Points(std::initializer_list<std::pair<int, int>> points) {
    IQZDataPtr list = CreateQZData();
    for (const auto& [x, y] : points) {
        IQZDataPtr point;
        list->AddNewQZData(point);
        point->SetInteger("X", x);
        point->SetInteger("Y", y);
    }
    return list;
}

TEST_F(RegionFrameTest, EntrySpeedingAndIntelligentMotionRoundTrips) {
    const IQZDataPtr square = Points({{1000, 1000}, {5000, 1000}, {5000, 5000}, {1000, 5000}});
    // One row per kind, with Saved giving the exact keys in order. The polygon keys are expected
    // only where a polygon could be loaded, and "Violation_time" only where its row is shown.
    const struct {
        const char* Wire;
        bool TimeShown;
        bool Polygon;  // a stored polygon of four points (else one of two points)
        int ShownTime; // seconds, when shown
        std::vector<std::string> Saved;
    } cases[] = {
        {"AlarmDetectorEntry",
         false,
         true,
         0,
         {"ShutdownAtLowBrightness", "ObjectTypes", "Coords", "Num_coords"}},
        {"AlarmDetectorIntelligentMotion",
         true,
         true,
         7,
         {"ShutdownAtLowBrightness", "ObjectTypes", "Violation_time", "Coords", "Num_coords"}},
        {"AlarmDetectorSpeeding",
         true,
         false,
         7,
         {"ShutdownAtLowBrightness", "ObjectTypes", "Violation_time", "Max_speed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Wire);
        IQZDataPtr stored = CreateQZData();
        // Stored for each kind, including entry, whose page hides the row and must leave the key
        // out when saving.
        stored->SetInteger("Violation_time", 7000);
        stored->SetQZData("ObjectTypes", Strings({"Vehicle", "Other"}));
        stored->SetQZData("Coords", c.Polygon ? square : Points({{1000, 1000}, {2000, 2000}}));
        // One class is enough for the three kinds: the cast succeeds for each page, and the
        // differences are in which rows are shown and which keys are written.
        auto* frame = Make<TQZAlarmDetectorEntrySettingsFrame>(c.Wire, stored);
        ASSERT_TRUE(frame);
        EXPECT_EQ(c.TimeShown, !frame->ViolationTimeRow->isHidden());
        if (c.TimeShown) {
            // The record holds milliseconds and the control seconds, so 7000 is shown as 7 and
            // saved as 7000 again.
            EXPECT_EQ(c.ShownTime, frame->ViolationTime->value());
        }
        TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
        EXPECT_EQ(c.Polygon ? 1 : 0, paper->GetCount()); // fewer than three points load nothing
        EXPECT_EQ(1, frame->VideoMonitor->GetPaintPaperOptions()->GetMaxPaintObject());
        EXPECT_TRUE(frame->VideoMonitor->PopUpMenuEnabled);
        IQZDataPtr saved = frame->GetEditedConfig();
        EXPECT_EQ(c.Saved, Names(saved));
        EXPECT_EQ((std::vector<std::string>{"Vehicle", "Other"}),
                  saved->GetQZData("ObjectTypes")->GetStrings());
        if (c.TimeShown) {
            EXPECT_EQ(7000, saved->GetInteger("Violation_time", -1));
        }
        if (c.Polygon) {
            EXPECT_EQ(4, saved->GetInteger("Num_coords", -1));
            EXPECT_EQ(4, saved->GetQZData("Coords")->GetCount());
        }
        if (std::string(c.Wire) == "AlarmDetectorSpeeding") {
            // No speed was stored, so 60 is the page's default.
            EXPECT_EQ(60, saved->GetInteger("Max_speed", -1));
        }
        // The delete button deletes the polygon and disables itself; a new polygon enables it again.
        if (c.Polygon) {
            paper->Select(paper->GetItem(0));
            EXPECT_TRUE(frame->DeleteButton->isEnabled());
            frame->DeleteButton->click();
            EXPECT_EQ(0, paper->GetCount());
            EXPECT_FALSE(frame->DeleteButton->isEnabled());
            // Without a polygon the key is left out, not written as an empty list.
            EXPECT_FALSE(frame->GetEditedConfig()->Exists("Coords"));
        }
        // The paper is empty by now in each case, either after the deletion or because nothing was
        // loaded, so the new figure stays within the limit of one.
        paper->AddPolygonFigure({QPoint(100, 100), QPoint(900, 100), QPoint(900, 900)}, true);
        EXPECT_TRUE(frame->DeleteButton->isEnabled());
        Feed(frame->VideoMonitor, TestKindDetectorID(KindIndex(c.Wire)), 10);
        SaveWidgetPng(frame, std::string("alarm_page_") + (c.Wire + 13));
        parent.reset();
    }
}

// A line's fill colour marks its end and its outline colour its start. Both depend on the live
// entry that belongs to the line, and a line without one keeps the colours of a new line.
TEST_F(RegionFrameTest, TurnLinesTakeTheColoursOfTheirLiveEntries) {
    auto* frame =
        Make<TQZAlarmDetectorTurnSettingsFrame>("AlarmDetectorTurn", nullptr); // the server's two lines
    ASSERT_TRUE(frame);
    TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
    ASSERT_EQ(2, paper->GetCount());
    // No information has been fed yet, so the stored lines also count as new.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(kTurnNewEndColor, paper->GetLine(i)->FillColour);
        EXPECT_EQ(kTurnNewStartColor, paper->GetLine(i)->OutlineColour);
    }
    // A drawn line is new too.
    TQZPaperLine* drawn = paper->AddLine(QPoint(500, 500), QPoint(4000, 9000), true);
    EXPECT_EQ(kTurnNewEndColor, drawn->FillColour);
    // The first line set, the second clear, an entry without a line ignored; the drawn line keeps its
    // colours.
    const TGUID id = TestKindDetectorID(KindIndex("AlarmDetectorTurn"));
    // Entries are matched to lines by their coordinates. The first two carry those of the server's
    // lines; the third matches no line, and none is given for the drawn line.
    FeedInfos(frame->VideoMonitor, TQZTestAlarms::KindTurnInfos(id, {{{1024, 2048, 8192, 2048}, true},
                                                                     {{2048, 8192, 12288, 10240}, false},
                                                                     {{1, 2, 3, 4}, true}}));
    EXPECT_EQ(kTurnSetEndColor, paper->GetLine(0)->FillColour);
    EXPECT_EQ(kTurnSetStartColor, paper->GetLine(0)->OutlineColour);
    EXPECT_EQ(kTurnClearEndColor, paper->GetLine(1)->FillColour);
    EXPECT_EQ(kTurnClearStartColor, paper->GetLine(1)->OutlineColour);
    EXPECT_EQ(kTurnNewEndColor, drawn->FillColour);
    SaveWidgetPng(frame, "alarm_page_Turn");
    // "Lines" in figure order.
    IQZDataPtr lines = frame->GetEditedConfig()->GetQZData("InnerCFG")->GetQZData("Lines");
    ASSERT_EQ(3, lines->GetCount());
    // The stored lines keep their places and their coordinates through the save, and the drawn
    // line follows them at index 2.
    EXPECT_EQ(1024, lines->GetQZDataByIndex(0)->GetInteger("start_virtual_x_", -1));
    EXPECT_EQ(12288, lines->GetQZDataByIndex(1)->GetInteger("end_virtual_x_", -1));
    EXPECT_EQ((std::vector<std::string>{"start_virtual_x_", "start_virtual_y_", "end_virtual_x_",
                                        "end_virtual_y_"}),
              Names(lines->GetQZDataByIndex(2)));
}

TEST_F(RegionFrameTest, DirectionAndStopArrowsMasksAndKeys) {
    // Direction without a location: the arrow at the video's centre, a fifth of its width long.
    auto* direction = Make<TQZAlarmDetectorDirectionSettingsFrame>("AlarmDetectorDirection", nullptr);
    ASSERT_TRUE(direction);
    // Taken from the direction page and used again for the stop page further down, which relies on
    // both monitors having the same size.
    const int w = direction->VideoMonitor->width(), h = direction->VideoMonitor->height();
    TQZPaperThresholdDirection* arrow = direction->Arrow();
    ASSERT_TRUE(arrow);
    EXPECT_EQ(QPoint(w / 2, h / 2), arrow->GetPoint(0));
    EXPECT_EQ(w / 5, arrow->Length);
    EXPECT_TRUE(arrow->ShowThresholds);
    EXPECT_NEAR(45.0, arrow->GetDirectionAngle(), 1e-3); // the figure keeps floats
    EXPECT_EQ(4, direction->ViolationTime->value());
    // Room for two figures: the arrow and one mask.
    EXPECT_EQ(2, direction->VideoMonitor->GetPaintPaperOptions()->GetMaxPaintObject());
    IQZDataPtr saved = direction->GetEditedConfig();
    // The width is used for both axes, so the vertical position is scaled by the width too and not
    // by the height.
    const QPoint centre = ConvertScreenToVirtual(QPoint(w / 2, h / 2), QSize(w, w));
    EXPECT_EQ(centre.x(), saved->GetInteger("LocationX", -1));
    EXPECT_EQ(centre.y(), saved->GetInteger("LocationY", -1));
    EXPECT_EQ(4000, saved->GetInteger("Violation_time", -1));
    EXPECT_NEAR(30.0, saved->GetDouble("Max_delta_deg", -1), 1e-3);
    EXPECT_FALSE(saved->Exists("Coords"));
    // A mask drawn, then deleted: the arrow stays and is selected; the next save has no mask keys.
    TQZVirtualPaper* paper = direction->VideoMonitor->GetPaper();
    paper->AddPolygonFigure({QPoint(100, 100), QPoint(3000, 100), QPoint(3000, 3000)}, true);
    // Enabled without a call to Select, unlike a mask that was loaded from the record.
    EXPECT_TRUE(direction->DeleteButton->isEnabled());
    saved = direction->GetEditedConfig();
    EXPECT_EQ(3, saved->GetInteger("Num_coords", -1));
    EXPECT_EQ(3, saved->GetQZData("Coords")->GetCount());
    direction->DeleteButton->click();
    // Deleting the mask moves the selection to the arrow, yet the button must stay disabled, so it
    // cannot be used to delete the arrow.
    EXPECT_EQ(arrow, paper->Selected);
    EXPECT_EQ(1, paper->GetCount());
    EXPECT_FALSE(direction->DeleteButton->isEnabled());
    saved = direction->GetEditedConfig();
    EXPECT_FALSE(saved->Exists("Coords"));
    EXPECT_FALSE(saved->Exists("Num_coords"));
    EXPECT_TRUE(saved->Exists("Target_deg"));
    // Without the arrow nothing of it is written.
    paper->Delete(arrow);
    saved = direction->GetEditedConfig();
    // The violation time and the angles go with the arrow, not just its location: the two general
    // keys are all that is left.
    EXPECT_EQ((std::vector<std::string>{"ShutdownAtLowBrightness", "ObjectTypes"}), Names(saved));
    SaveWidgetPng(direction, "alarm_page_Direction");
    // Destroys the direction page, so direction and paper must not be used below. The variables
    // arrow and saved are assigned anew.
    parent.reset();

    // Stop: "Stop_time" and "Stop_area", a quarter of the width, a tolerance that cannot be dragged.
    auto* stop = Make<TQZAlarmDetectorUnstoppingSettingsFrame>("AlarmDetectorUnstopping", nullptr);
    ASSERT_TRUE(stop);
    arrow = stop->Arrow();
    ASSERT_TRUE(arrow);
    EXPECT_FALSE(arrow->ShowThresholds);
    EXPECT_EQ(w / 4, arrow->Length);
    // The location comes from the server's record here, not from the video's centre, and is saved
    // again unchanged as 4096 below.
    EXPECT_EQ(ConvertVirtualToScreen(QPoint(4096, 4096), QSize(w, w)), arrow->GetPoint(0));
    EXPECT_EQ(9, stop->ViolationTime->value());
    EXPECT_EQ("Stop time (in sec):", stop->ViolationTimeLabel->text().toStdString());
    // The arrow and the stored stop area.
    ASSERT_EQ(2, stop->VideoMonitor->GetPaper()->GetCount());
    saved = stop->GetEditedConfig();
    EXPECT_EQ(9000, saved->GetInteger("Stop_time", -1));
    EXPECT_FALSE(saved->Exists("Violation_time"));
    // The mask of this page goes under "Stop_area", while the count keeps the name "Num_coords"
    // that the other pages use.
    EXPECT_EQ(4, saved->GetQZData("Stop_area")->GetCount());
    EXPECT_EQ(4, saved->GetInteger("Num_coords", -1));
    EXPECT_FALSE(saved->Exists("Coords"));
    EXPECT_EQ(4096, saved->GetInteger("LocationX", -1));
    Feed(stop->VideoMonitor, TestKindDetectorID(KindIndex("AlarmDetectorUnstopping")), 10);
    SaveWidgetPng(stop, "alarm_page_Unstopping");
}

// Information that counts its drawings (it never touches the device it is given).
class CountingInfo : public IQZMotionInfo {
  public:
    IQZDataPtr GetData() override { return nullptr; }
    void Render(TQZDirectX*, const TQZRenderData&) override { ++Renders; }
    int Renders = 0;
};

TEST_F(RegionFrameTest, OnlyTheAppearPageDrawsTheKeptInformationAndOnlyWhileTicked) {
    int device = 0;
    // The address of a plain int serves as a device that is not null. It must not be dereferenced,
    // so the paint handler may do no more than pass it on.
    auto* fakeDevice = reinterpret_cast<TQZDirectX*>(&device);
    for (const char* wire :
         {"AlarmDetectorAppear", "AlarmDetectorDisappear", "AlarmDetectorCover", "AlarmDetectorCrowd",
          "AlarmDetectorTurn", "AlarmDetectorEntry", "AlarmDetectorDirection"}) {
        SCOPED_TRACE(wire);
        auto* frame = Make<TQZAlarmCameraVideoSettingsFrame>(wire, CreateQZData());
        ASSERT_TRUE(frame);
        auto info = std::make_shared<CountingInfo>();
        // Set directly on the video, with no frames fed, so the counter depends on the two paint
        // calls below and nothing else.
        frame->Video->MotionInfo = info;
        // Calling an empty std::function would throw, so the test stops here if the page has not
        // set its handler.
        ASSERT_TRUE(frame->VideoMonitor->OnPaint);
        frame->VideoMonitor->OnPaint(fakeDevice);
        const bool appear = std::string(wire) == "AlarmDetectorAppear";
        EXPECT_EQ(appear ? 1 : 0, info->Renders);
        frame->ShowDetectorInfo->setChecked(false);
        frame->VideoMonitor->OnPaint(fakeDevice);
        // The count adds up over both calls. On the appear page it stays at 1, which shows that
        // the second paint, with the box unticked, drew nothing.
        EXPECT_EQ(appear ? 1 : 0, info->Renders);
        parent.reset();
    }
}

} // namespace

} // namespace QZAlarmRegionDetectorFrames_test
