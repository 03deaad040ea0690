// Every detector page that draws on its video, through the alarm editor: a region or wire drawn with the
// pointer and left open (no closing right click) is saved by OK or Apply and drawn again when the detector is
// reopened; the delete button deletes such a figure; the traffic page keeps its shoulder when the drawing
// mode changes under an open polygon; the face tracker's paper takes no drawing and keeps its stored masks.
// Offscreen, against the test server's kind detectors.
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "alarms/QZAlarmModifyDialog.h"
#include "alarms/QZAlarmRegionDetectorFrames.h"
#include "alarms/QZAlarmServerDetectorFrames.h"
#include "alarms/QZAlarmTrafficFrame.h"
#include "analytics/QZVirtualPaper.h"
#include "tests/alarms/QZAlarmKindFrameTestSite.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAlarmOpenFigures_test {
namespace {

int32_t KindIndex(const std::string& wire) {
    const std::vector<std::string> classes = TQZTestAlarms::KindDetectorClasses();
    return int32_t(std::find(classes.begin(), classes.end(), wire) - classes.begin());
}

// The figures of that kind (trip wires or polygons) in the group, as pixel corners of the paper's control.
std::vector<std::vector<QPoint>> Figures(const TQZVirtualPaper* paper, bool wires, int32_t group) {
    std::vector<std::vector<QPoint>> figures;
    for (const auto& item : paper->Items) {
        const bool wire = dynamic_cast<TQZPaperTripWire*>(item.get()) != nullptr;
        const bool polygon = dynamic_cast<TQZPaperPolygon*>(item.get()) != nullptr;
        if ((wires ? !wire : !polygon) || item->Group != group) continue;
        figures.emplace_back();
        for (int i = 0; i < item->GetPointCount(); ++i)
            figures.back().push_back(item->GetPoint(i));
    }
    return figures;
}

bool Near(const std::vector<QPoint>& figure, const std::vector<QPoint>& corners) {
    if (figure.size() != corners.size()) return false;
    for (size_t i = 0; i < corners.size(); ++i) // through virtual units and back: within a pixel
        if (std::abs(figure[i].x() - corners[i].x()) > 1 || std::abs(figure[i].y() - corners[i].y()) > 1)
            return false;
    return true;
}

class OpenFigureTest : public KindFrameSiteFixture {
  protected:
    // The kind detectors of the test server, the one of that class with an empty configuration (so the
    // page starts without a figure of its own beside the ones it always has).
    TGUID EmptyDetector(const std::string& wire) {
        const TGUID id = TestKindDetectorID(KindIndex(wire));
        std::vector<IQZDataPtr> records =
            TQZTestAlarms::KindDetectors(kQZTestKindCameraID, kQZTestKindCameraID);
        for (const IQZDataPtr& record : records)
            if (record->GetGUIDOrNull("DetectorID") == id)
                record->GetQZData("Parameters")->SetNewQZData("Config");
        m_alarms.SetDetectors(records);
        return id;
    }
    IQZDataPtr StoredConfig(const TGUID& id) {
        return m_alarms.Record("DetectorID", id)->GetQZData("Parameters")->GetQZData("Config");
    }
    static void Open(TQZAlarmModifyDialog& dialog, const IQZSiteConnectionPtr& site, TGUID id) {
        dialog.Load(site, aokDetector, false, false, id);
        dialog.show();
        dialog.PageControl->setCurrentWidget(dialog.KindTab);
    }
    static void Click(QWidget* video, const std::vector<QPoint>& corners) {
        for (const QPoint& corner : corners)
            QTest::mouseClick(video, Qt::LeftButton, {}, corner);
    }
};

TEST_F(OpenFigureTest, EveryDrawingPageSavesTheFigureLeftOpenAndDrawsItAgainWhenReopened) {
    // Clear of the direction pages' arrow, which stands at the middle of the video and points right.
    const std::vector<QPoint> corners{{20, 30}, {110, 40}, {70, 120}};
    const struct {
        const char* Wire;
        bool Wires;          // a trip wire, otherwise a polygon
        const char* SavedAt; // the configuration's key that holds the figure
        bool Apply;          // Apply, otherwise OK
        std::function<void(TQZAlarmCameraVideoSettingsFrame*)> Before = {};
        int32_t Group = 0;
    } cases[] = {
        {"AlarmDetectorAppear", false, "InnerCFG", false},
        {"AlarmDetectorDisappear", false, "InnerCFG", true},
        {"AlarmDetectorCrowd", false, "InnerCFG", false},
        {"AlarmDetectorEntry", false, "Coords", false},
        {"AlarmDetectorSpeeding", false, "Coords", true},
        {"AlarmDetectorIntelligentMotion", false, "Coords", false},
        {"AlarmDetectorDirection", false, "Coords", false},
        {"AlarmDetectorUnstopping", false, "Stop_area", true},
        {"AlarmDetectorTripwire", true, "Coords", false},
        {"AlarmDetectorPeopleCounter", true, "Coords", true},
        {"AlarmDetectorObjectCounter", true, "Coords", false},
        // The shoulder is drawn in the paper's second group, with the shoulder's calibration on.
        {"AlarmDetectorTraffic", false, "Shoulder", false,
         [](TQZAlarmCameraVideoSettingsFrame* frame) {
             auto* traffic = static_cast<TQZAlarmDetectorTrafficSettingsFrame*>(frame);
             traffic->ShoulderEnabled->click();
             traffic->Calibrate[TQZAlarmDetectorTrafficSettingsFrame::kShoulder]->click();
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Wire);
        const TGUID id = EmptyDetector(c.Wire);
        {
            TQZAlarmModifyDialog dialog;
            dialog.PageRequestDelay = RequestDelay();
            Open(dialog, m_site, id);
            auto* frame = dynamic_cast<TQZAlarmCameraVideoSettingsFrame*>(dialog.SettingsFrame);
            ASSERT_TRUE(frame);
            if (c.Before) c.Before(frame);
            TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
            ASSERT_TRUE(Figures(paper, c.Wires, c.Group).empty());
            Click(frame->VideoMonitor, corners);
            ASSERT_TRUE(paper->Drawing); // still following the pointer: never closed
            if (c.Apply)
                dialog.ApplyButton->click();
            else
                dialog.WriteDefinition(); // what OK runs before the dialog closes
            EXPECT_TRUE(m_boxes.Boxes.empty());
            EXPECT_TRUE(StoredConfig(id)->Exists(c.SavedAt));
        }
        TQZAlarmModifyDialog dialog;
        dialog.PageRequestDelay = RequestDelay();
        Open(dialog, m_site, id);
        auto* frame = dynamic_cast<TQZAlarmCameraVideoSettingsFrame*>(dialog.SettingsFrame);
        ASSERT_TRUE(frame);
        const auto figures = Figures(frame->VideoMonitor->GetPaper(), c.Wires, c.Group);
        EXPECT_EQ(1u, figures.size()); // every row reports, not only the first that fails
        if (figures.size() == 1) {
            EXPECT_TRUE(Near(figures[0], corners));
        }
        if (std::string(c.Wire) == "AlarmDetectorTraffic")
            SaveWidgetPng(&dialog, "alarm_traffic_open_shoulder");
    }
}

// (The entry and direction pages keep their delete button off until a mask is closed.)
TEST_F(OpenFigureTest, TheDeleteButtonDeletesTheFigureStillBeingDrawn) {
    const struct {
        const char* Wire;
        bool Wires;
        bool Asks; // the page confirms first
    } cases[] = {
        {"AlarmDetectorAppear", false, false},
        {"AlarmDetectorTripwire", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Wire);
        const TGUID id = EmptyDetector(c.Wire);
        m_boxes.Boxes.clear();
        m_boxes.Answers = {mrYes};
        {
            TQZAlarmModifyDialog dialog;
            dialog.PageRequestDelay = RequestDelay();
            Open(dialog, m_site, id);
            auto* frame = dynamic_cast<TQZAlarmCameraVideoSettingsFrame*>(dialog.SettingsFrame);
            ASSERT_TRUE(frame);
            TQZVirtualPaper* paper = frame->VideoMonitor->GetPaper();
            Click(frame->VideoMonitor, {{20, 30}, {110, 40}, {70, 120}});
            ASSERT_TRUE(paper->Drawing);
            EXPECT_TRUE(frame->DeleteButton->isEnabled());
            frame->DeleteButton->click();
            EXPECT_EQ(c.Asks ? 1u : 0u, m_boxes.Boxes.size());
            // Gone, not left following the pointer to come back with the next save.
            EXPECT_FALSE(paper->Drawing);
            EXPECT_TRUE(Figures(paper, c.Wires, 0).empty());
            dialog.WriteDefinition();
        }
        TQZAlarmModifyDialog again;
        Open(again, m_site, id);
        auto* reopened = dynamic_cast<TQZAlarmCameraVideoSettingsFrame*>(again.SettingsFrame);
        ASSERT_TRUE(reopened);
        EXPECT_TRUE(Figures(reopened->VideoMonitor->GetPaper(), c.Wires, 0).empty());
    }
}

TEST_F(OpenFigureTest, TheTrafficShoulderLeftOpenSurvivesTheCalibrationBeingSwitchedOff) {
    const TGUID id = EmptyDetector("AlarmDetectorTraffic");
    const std::vector<QPoint> corners{{20, 30}, {110, 40}, {70, 120}};
    {
        TQZAlarmModifyDialog dialog;
        dialog.PageRequestDelay = RequestDelay();
        Open(dialog, m_site, id);
        auto* frame = dynamic_cast<TQZAlarmDetectorTrafficSettingsFrame*>(dialog.SettingsFrame);
        ASSERT_TRUE(frame);
        QToolButton* calibrate = frame->Calibrate[TQZAlarmDetectorTrafficSettingsFrame::kShoulder];
        frame->ShoulderEnabled->click();
        calibrate->click();
        Click(frame->VideoMonitor, corners);
        calibrate->click(); // back to the perspective figure while the shoulder is still open
        EXPECT_EQ(pmPersDirection, frame->VideoMonitor->GetPaintPaperOptions()->GetPaintPaperMode());
        // A click of the new mode starts no figure over the shoulder (a bare click draws no perspective).
        QTest::mouseClick(frame->VideoMonitor, Qt::LeftButton, {}, QPoint(250, 200));
        ASSERT_EQ(1u, Figures(frame->VideoMonitor->GetPaper(), false, 1).size());
        dialog.WriteDefinition();
    }
    TQZAlarmModifyDialog dialog;
    dialog.PageRequestDelay = RequestDelay();
    Open(dialog, m_site, id);
    auto* frame = dynamic_cast<TQZAlarmDetectorTrafficSettingsFrame*>(dialog.SettingsFrame);
    ASSERT_TRUE(frame);
    const auto figures = Figures(frame->VideoMonitor->GetPaper(), false, 1);
    ASSERT_EQ(1u, figures.size());
    EXPECT_TRUE(Near(figures[0], corners));
}

TEST_F(OpenFigureTest, TheFaceTrackerTakesNoDrawingAndKeepsItsStoredMasks) {
    const TGUID id = TestKindDetectorID(KindIndex("AlaramDetectorFaceTracker"));
    const int32_t stored = StoredConfig(id)->GetQZData("Masks")->GetCount();
    ASSERT_GT(stored, 0);
    TQZAlarmModifyDialog dialog;
    dialog.PageRequestDelay = RequestDelay();
    Open(dialog, m_site, id);
    auto* frame = dynamic_cast<TQZAlarmSystemFaceTrackerDetectorSettingsFrame*>(dialog.SettingsFrame);
    ASSERT_TRUE(frame);
    Click(frame->VideoMonitor, {{20, 30}, {110, 40}, {70, 120}});
    EXPECT_FALSE(frame->VideoMonitor->GetPaper()->Drawing);
    dialog.WriteDefinition();
    EXPECT_EQ(stored, StoredConfig(id)->GetQZData("Masks")->GetCount());
}

} // namespace
} // namespace QZAlarmOpenFigures_test
