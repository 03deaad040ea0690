// The appear, disappear, cover and crowd pages: defaults and round trips as one table, the older disappear
// keys, the hidden scale-down combo, the paper limits and delete buttons per page, and the editor saving a
// page to the test server. Offscreen over fed frames; one PNG per kind beside the output.
#include "alarms/QZAlarmRegionDetectorFrames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include "alarms/QZAlarmModifyDialog.h"
#include "analytics/QZVirtualPaper.h"
#include "tests/alarms/QZAlarmKindFrameTestSite.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace {

std::vector<std::string> Names(const IQZDataPtr& tree) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < tree->GetCount(); ++i) names.push_back(tree->GetName(i));
    return names;
}

// The index of a kind in the test server's kind detectors.
int32_t KindIndex(const std::string& wire) {
    const std::vector<std::string> classes = TQZTestAlarms::KindDetectorClasses();
    return int32_t(std::find(classes.begin(), classes.end(), wire) - classes.begin());
}

class RegionFrameTest : public KindFrameSiteFixture {
  protected:
    void TearDown() override {
        parent.reset();
        KindFrameSiteFixture::TearDown();
    }
    // The kind's page over the test server's detector of that kind, its "Config" replaced by Config.
    template <class T> T* Make(const std::string& wire, const IQZDataPtr& config) {
        parent = std::make_unique<QWidget>();
        IQZDataPtr definition = Definition(TestKindDetectorID(KindIndex(wire)));
        if (config) definition->GetQZData("Parameters")->SetQZData("Config", config);
        TQZAlarmSettingsFrameArgs args;
        args.Parent = parent.get();
        args.DefinitionData = definition;
        auto* frame = dynamic_cast<T*>(CreateAlarmSettingsFrame(GetAlarmDetectorFrameClass(wire), args, nullptr));
        EXPECT_TRUE(frame) << wire;
        return frame;
    }
    std::unique_ptr<QWidget> parent;
};

IQZDataPtr Record(std::initializer_list<std::pair<const char*, double>> inner,
                  std::initializer_list<std::pair<const char*, double>> top = {}) {
    IQZDataPtr config = CreateQZData();
    for (const auto& [name, value] : top) config->SetDouble(name, value);
    if (inner.size() > 0) {
        IQZDataPtr innerTree = config->SetNewQZData("InnerCFG");
        for (const auto& [name, value] : inner) {
            if (std::string(name).find("_ms_") != std::string::npos || std::string(name) == "sum_edge_diff_trsh_d2_")
                innerTree->SetInt64(name, int64_t(value));
            else
                innerTree->SetDouble(name, value);
        }
    }
    return config;
}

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
    EXPECT_EQ((std::vector<std::string>{"ImageScaledown", "ShutdownAtLowBrightness", "InnerCFG", "Time", "Area",
                                        "Sensitivity"}),
              Names(saved));
    EXPECT_EQ(1, saved->GetInteger("ImageScaledown", -1));
    EXPECT_FALSE(saved->GetBoolean("ShutdownAtLowBrightness", true));
    EXPECT_EQ(std::vector<std::string>{"Areas"}, Names(saved->GetQZData("InnerCFG")));
    EXPECT_EQ(0, saved->GetQZData("InnerCFG")->GetQZData("Areas")->GetCount());
    EXPECT_EQ(1, saved->GetInteger("Time", -1));
    EXPECT_EQ(12, saved->GetInteger("Area", -1));
    EXPECT_EQ(50, saved->GetInteger("Sensitivity", -1));
    Feed(frame->VideoMonitor, TestKindDetectorID(KindIndex("AlarmDetectorAppear")), 10);
    SaveWidgetPng(frame, "alarm_page_appear");
}

TEST_F(RegionFrameTest, DisappearCoverAndCrowdRoundTrips) {
    const struct {
        const char* Wire;
        IQZDataPtr Stored;
        std::vector<int> Shown;                      // the kind's bars in order
        std::vector<std::pair<const char*, double>> Saved; // "InnerCFG" keys after "Areas", in order
    } cases[] = {
        {"AlarmDetectorDisappear", Record({}), {30, 5}, {{"tolerance_", 30.0}, {"violation_time_ms_", 5000}}},
        {"AlarmDetectorDisappear",
         Record({{"sum_edge_diff_trsh_d2_", 45}, {"tolerance_", 10.0}, {"detect_suppression_timespan_ms_", 7000},
                 {"violation_time_ms_", 3000}}),
         {45, 7},
         {{"tolerance_", 45.0}, {"violation_time_ms_", 7000}}},
        {"AlarmDetectorDisappear", Record({{"tolerance_", 12.6}, {"violation_time_ms_", 9999}}), {13, 9},
         {{"tolerance_", 13.0}, {"violation_time_ms_", 9000}}},
        {"AlarmDetectorCover", Record({}), {20}, {{"sensitivity_", 20.0}}},
        {"AlarmDetectorCover", Record({{"sensitivity_", 66.4}}), {66}, {{"sensitivity_", 66.0}}},
        {"AlarmDetectorCrowd", Record({}), {50, 30, 10},
         {{"sensitivity_", 50.0}, {"crowd_density_percent_", 30.0}, {"violation_time_ms_", 10000}}},
        {"AlarmDetectorCrowd", Record({{"violation_time_ms_", 2500}, {"crowd_density_percent_", 75.0}}),
         {50, 75, 2},
         {{"sensitivity_", 50.0}, {"crowd_density_percent_", 75.0}, {"violation_time_ms_", 2000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Wire) + " " + std::to_string(c.Shown.front()));
        std::vector<int> shown;
        IQZDataPtr saved;
        if (std::string(c.Wire) == "AlarmDetectorDisappear") {
            auto* frame = Make<TQZAlarmDetectorDisapperSettingsFrame>(c.Wire, c.Stored);
            ASSERT_TRUE(frame);
            shown = {frame->ToleranceBar->value(), frame->TimeBar->value()};
            EXPECT_EQ("Tolerance (" + std::to_string(shown[0]) + ")", frame->ToleranceLabel->text().toStdString());
            saved = frame->GetEditedConfig();
        } else if (std::string(c.Wire) == "AlarmDetectorCover") {
            auto* frame = Make<TQZAlarmDetectorCoverSettingsFrame>(c.Wire, c.Stored);
            ASSERT_TRUE(frame);
            shown = {frame->ToleranceBar->value()};
            saved = frame->GetEditedConfig();
        } else {
            auto* frame = Make<TQZAlarmDetectorCrowdSettingsFrame>(c.Wire, c.Stored);
            ASSERT_TRUE(frame);
            shown = {frame->SensitivityBar->value(), frame->DensityBar->value(), frame->TimeBar->value()};
            EXPECT_EQ("Violation time(" + std::to_string(shown[2]) + "s)", frame->TimeLabel->text().toStdString());
            EXPECT_EQ("Crowd density(" + std::to_string(shown[1]) + "%)", frame->DensityLabel->text().toStdString());
            saved = frame->GetEditedConfig();
        }
        EXPECT_EQ(c.Shown, shown);
        IQZDataPtr inner = saved->GetQZData("InnerCFG");
        std::vector<std::string> names{"Areas"};
        for (const auto& [name, value] : c.Saved) {
            names.push_back(name);
            const int32_t index = inner->IndexOfName(name);
            ASSERT_GE(index, 0) << name;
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

TEST_F(RegionFrameTest, TheScaleDownGoesThroughTheHiddenCombo) {
    const struct {
        int Stored; // -99: absent
        int Saved;
    } cases[] = {{-99, 1}, {0, 0}, {1, 1}, {2, 2}, {4, 4}, {5, 0}, {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        IQZDataPtr stored = CreateQZData();
        if (c.Stored != -99) stored->SetInteger("ImageScaledown", c.Stored);
        auto* frame = Make<TQZAlarmDetectorCrowdSettingsFrame>("AlarmDetectorCrowd", stored);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->ImageScaledown->isHidden());
        EXPECT_EQ(5, frame->ImageScaledown->count());
        EXPECT_EQ(c.Saved, frame->GetEditedConfig()->GetInteger("ImageScaledown", -1));
        parent.reset();
    }
}

TEST_F(RegionFrameTest, PaperLimitsAndDeleteButtonsPerPage) {
    IQZDataPtr withPolygon = CreateQZData();
    IQZDataPtr polygon, point;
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
        auto* frame = Make<TQZAlarmCameraVideoSettingsFrame>(c.Wire, withPolygon);
        ASSERT_TRUE(frame);
        TQZPaintPaperOptions* options = frame->VideoMonitor->GetPaintPaperOptions();
        EXPECT_EQ(c.Drawing, options->EnablePaintPaper);
        EXPECT_EQ(c.Limit, options->GetMaxPaintObject());
        EXPECT_EQ(c.DeleteShown, !frame->DeleteButton->isHidden());
        EXPECT_TRUE(frame->ShowDetectorInfo->isChecked());
        TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
        ASSERT_EQ(1, paper->GetCount()); // the stored polygon, loaded in every kind
        EXPECT_FALSE(frame->DeleteButton->isEnabled());
        if (c.DeleteShown) {
            paper->Select(paper->GetItem(0));
            EXPECT_TRUE(frame->DeleteButton->isEnabled());
            frame->DeleteButton->click();
            EXPECT_EQ(0, paper->GetCount());
            EXPECT_FALSE(frame->DeleteButton->isEnabled());
        }
        Feed(frame->VideoMonitor, TestKindDetectorID(KindIndex(c.Wire)), 10);
        SaveWidgetPng(frame, std::string("alarm_page_") + (c.Wire + 13));
        parent.reset();
    }
}

TEST_F(RegionFrameTest, TheEditorSavesACrowdDetectorToTheServer) {
    const TGUID id = TestKindDetectorID(KindIndex("AlarmDetectorCrowd"));
    std::vector<IQZDataPtr> records = m_alarms.Detectors();
    for (auto& record : records)
        if (record->GetGUIDOrNull("DetectorID") == id)
            record->GetQZData("Parameters")->SetQZData("Config", Record({{"violation_time_ms_", 2500}}));
    m_alarms.SetDetectors(records);
    TQZAlarmModifyDialog dialog;
    dialog.Load(m_site, aokDetector, false, false, id);
    auto* frame = dynamic_cast<TQZAlarmDetectorCrowdSettingsFrame*>(dialog.SettingsFrame);
    ASSERT_TRUE(frame);
    EXPECT_EQ(std::vector<int>{100}, delays);
    EXPECT_EQ(std::vector<bool>{true}, Requests(id));
    EXPECT_EQ(2, frame->TimeBar->value());
    frame->DensityBar->setValue(40);
    frame->VideoMonitor->GetPaper()->AddPolygonFigure({QPoint(100, 100), QPoint(3000, 100), QPoint(3000, 3000)}, true);
    dialog.WriteDefinition();
    IQZDataPtr inner =
        m_alarms.Record("DetectorID", id)->GetQZData("Parameters")->GetQZData("Config")->GetQZData("InnerCFG");
    EXPECT_EQ(2000, inner->GetInt64("violation_time_ms_", -1));
    EXPECT_DOUBLE_EQ(40.0, inner->GetDouble("crowd_density_percent_", -1));
    EXPECT_EQ(1, inner->GetQZData("Areas")->GetCount());
    delete dialog.SettingsFrame;
    dialog.SettingsFrame = nullptr;
    EXPECT_EQ((std::vector<bool>{true, false}), Requests(id));
}

} // namespace
