// The wire, speed-and-count and traffic pages over a test server camera's real "dlg" stream, drawn on the
// device under Xvfb: the camera's frames carry the wire detectors' segment states, the alarm editor shows
// each page, the wire takes its live colours, the traffic page's calibration and its paused picture are
// drawn, and the pictures are read back (PNGs of the wire, the perspective figures and the pause); the saved
// "Config" reads back from the test server. Skipped without an X server.
#include "alarms/QZAlarmTripWireFrames.h"

#include <QCheckBox>
#include <optional>
#include <QCoreApplication>
#include <QPainter>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <filesystem>

#include "alarms/QZAlarmModifyDialog.h"
#include "alarms/QZAlarmSpeedAndCountFrame.h"
#include "alarms/QZAlarmTrafficFrame.h"
#include "analytics/QZPaperPerspectiveDirection.h"
#include "analytics/QZTripWireInfo.h"
#include "analytics/QZVirtualPaper.h"
#include "foundation/QZLib.h"
#include "shell/program/QZClientSites.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "sitecomponents/QZStreamReader.h"
#include "tests/alarms/QZAlarmKindFrameLiveSite.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestInstalls.h"
#include "testserver/QZTestAnalyticsRoad.h"
#include "testserver/QZTestStreams.h"
#include "testserver/QZTestVideoMonitoring.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"
#include "tests/QZTestOutput.h"
#include "tests/support/QZTestDevice.h"

namespace QZAlarmWireDetectorFramesLive_test {
namespace {

TGUID KindID(const std::string& wire) {
    const std::vector<std::string> classes = TQZTestAlarms::KindDetectorClasses();
    return TestKindDetectorID(int32_t(std::find(classes.begin(), classes.end(), wire) - classes.begin()));
}

class WireLiveTest : public LiveKindFrameSiteFixture {
  protected:
    // The trip wire's first segment crossed, its second quiet; the counters' wires too.
    IQZDataPtr CameraMotionInfos(int32_t n) override {
        IQZDataPtr infos = CreateQZData();
        for (const char* kind :
             {"AlarmDetectorTripwire", "AlarmDetectorPeopleCounter", "AlarmDetectorObjectCounter"}) {
            const TGUID id = KindID(kind);
            IQZDataPtr one = TQZTestAlarms::KindTripWireInfos(id, kind, {true, false});
            infos->SetQZData(GUIDToName(id), one->GetQZDataByIndex(0));
        }
        // The road detectors' information for the speed-and-count and traffic pages.
        infos->SetQZData(GUIDToName(KindID("AlarmDetectorSpeedAndCount")), TestSpeedAndCountRecord(n));
        infos->SetQZData(GUIDToName(KindID("AlarmDetectorTraffic")), TestTrafficRecord(n));
        return infos;
    }
    // Some pixel of the rectangle is dominated by red (red true) or by green.
    static bool DominantIn(const QImage& image, const QRect& rect, bool red) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                const int a = red ? c.red() : c.green(), b = red ? c.green() : c.red();
                if (a > b + 60 && a > c.blue() + 60) return true;
            }
        return false;
    }
};

TEST_F(WireLiveTest, TheTripWireTakesItsLiveSegmentColoursOnTheDevice) {
    const TGUID id = KindID("AlarmDetectorTripwire");
    TQZAlarmModifyDialog dialog;
    dialog.PageRequestDelay = RequestDelay();
    dialog.Load(m_site, aokDetector, false, false, id);
    auto* frame = dynamic_cast<TQZAlarmDetectorTripWireSettingsFrame*>(dialog.SettingsFrame);
    ASSERT_TRUE(frame);
    dialog.PageControl->setCurrentWidget(dialog.KindTab);
    WaitForVideo(frame->VideoMonitor);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(qztest::WaitServing([&] { return frame->Video->MotionInfo != nullptr; }));
    frame->ShowDetectorInfo->setChecked(false); // the wire alone
    const QImage video = Shot(&dialog, frame->VideoMonitor, "alarm_editor_Tripwire_live");
    TQZPaperTripWire* wire = frame->Wire();
    ASSERT_TRUE(wire);
    ASSERT_TRUE(wire->PointColours);
    EXPECT_EQ((std::vector<uint32_t>{kTripWireCrossedColor, kTripWireQuietColor}), *wire->PointColours);
    // The middle of each segment: red where crossed, green where quiet.
    const QPoint a = wire->GetPoint(0), b = wire->GetPoint(1), c = wire->GetPoint(2);
    const QPoint m1 = (a + b) / 2, m2 = (b + c) / 2;
    EXPECT_TRUE(DominantIn(video, QRect(m1 - QPoint(3, 3), QSize(7, 7)), true));
    EXPECT_TRUE(DominantIn(video, QRect(m2 - QPoint(3, 3), QSize(7, 7)), false));
    dialog.WriteDefinition();
    IQZDataPtr config = m_alarms.Record("DetectorID", id)->GetQZData("Parameters")->GetQZData("Config");
    EXPECT_EQ(3, config->GetInteger("Num_coords", -1));
    EXPECT_EQ("", config->GetString("Direction", "?"));
}

TEST_F(WireLiveTest, TheCountersAndSpeedAndCountOverLiveVideoSaveTheirKeys) {
    const struct {
        const char* Wire;
        std::vector<std::string> Keys;
    } kinds[] = {
        {"AlarmDetectorPeopleCounter",
         {"ShutdownAtLowBrightness", "ShadowElimination", "Coords", "Num_coords", "Reset_enabled",
          "Reset_hour", "Reset_minute", "in_correction", "out_correction", "Operation_Mode"}},
        {"AlarmDetectorObjectCounter",
         {"ShutdownAtLowBrightness", "ShadowElimination", "Coords", "Num_coords", "Reset_enabled",
          "Reset_hour", "Reset_minute", "in_correction", "out_correction", "Operation_Mode"}},
        {"AlarmDetectorSpeedAndCount",
         {"ShutdownAtLowBrightness", "ShowAdvancedInfo", "CountToInitializeSync", "MinAvgSpeedKmPerH",
          "HighOfHolderPercent", "TimeWindowInSec", "AvgSpeedKmPerHLowLimit", "AvgSpeedKmPerHHighLimit",
          "CountLowLimit", "CountHighLimit", "LineIndexToEstimationByThickness", "LineIndexToCount",
          "DistanceM", "MaxBufferSize", "MeasureFromBeginingOfVehicle", "Categorization", "Lines"}},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.Wire);
        const TGUID id = KindID(kind.Wire);
        TQZAlarmModifyDialog dialog;
        dialog.PageRequestDelay = RequestDelay();
        dialog.Load(m_site, aokDetector, false, false, id);
        auto* frame = dynamic_cast<TQZAlarmCameraVideoSettingsFrame*>(dialog.SettingsFrame);
        ASSERT_TRUE(frame);
        dialog.PageControl->setCurrentWidget(dialog.KindTab);
        WaitForVideo(frame->VideoMonitor);
        if (HasFatalFailure()) return;
        if (!dynamic_cast<TQZAlarmDetectorSpeedAndCountSettingsFrame*>(frame))
            Shot(&dialog, frame->VideoMonitor, std::string("alarm_editor_") + (kind.Wire + 13) + "_live");
        if (auto* speed = dynamic_cast<TQZAlarmDetectorSpeedAndCountSettingsFrame*>(frame)) {
            // Its frames carry the detector's speed-and-count information.
            ASSERT_TRUE(qztest::WaitServing([&] { return frame->Video->MotionInfo != nullptr; }));
            Shot(&dialog, frame->VideoMonitor, "alarm_editor_SpeedAndCount_info");
            speed->ShowDetectorInfo->setChecked(false);
            const QImage video = Shot(&dialog, frame->VideoMonitor, "alarm_editor_SpeedAndCount_live");
            // The perspective figure's middle is drawn in green over the picture.
            TQZPaperPerspctivedDirection* figure = speed->Figure();
            ASSERT_TRUE(figure);
            const QPoint centre = (figure->Corner0->GetPoint() + figure->Corner2->GetPoint()) / 2;
            EXPECT_TRUE(DominantIn(video, QRect(centre - QPoint(10, 10), QSize(21, 21)), false));
            speed->SensitivityTrackBar->setValue(40);
        }
        dialog.WriteDefinition();
        IQZDataPtr config = m_alarms.Record("DetectorID", id)->GetQZData("Parameters")->GetQZData("Config");
        std::vector<std::string> names;
        for (int32_t i = 0; i < config->GetCount(); ++i)
            names.push_back(config->GetName(i));
        EXPECT_EQ(kind.Keys, names);
        if (std::string(kind.Wire) == "AlarmDetectorSpeedAndCount") {
            EXPECT_EQ(120, config->GetInteger("TimeWindowInSec", -1));
            EXPECT_EQ(40, config->GetQZData("Lines")->GetQZDataByIndex(0)->GetInteger("Sensitivity", -1));
        } else {
            EXPECT_EQ("TopDown", config->GetString("Operation_Mode", "?"));
        }
    }
}

// White pixels of the picture inside the rectangle.
int WhitePixels(const QImage& image, const QRect& rect) {
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 245 && c.green() > 245 && c.blue() > 245) ++count;
        }
    return count;
}

TEST_F(WireLiveTest, TheTrafficPageDrawsItsCalibrationAndPulsesPausedInWhite) {
    const TGUID id = KindID("AlarmDetectorTraffic");
    std::vector<IQZDataPtr> records = m_alarms.Detectors();
    for (auto& record : records)
        if (record->GetGUIDOrNull("DetectorID") == id)
            record->GetQZData("Parameters")->SetQZData("Config", TQZTestAlarms::KindTrafficConfig(true));
    m_alarms.SetDetectors(records);
    TQZAlarmModifyDialog dialog;
    dialog.PageRequestDelay = RequestDelay();
    dialog.Load(m_site, aokDetector, false, false, id);
    auto* frame = dynamic_cast<TQZAlarmDetectorTrafficSettingsFrame*>(dialog.SettingsFrame);
    ASSERT_TRUE(frame);
    dialog.PageControl->setCurrentWidget(dialog.KindTab);
    WaitForVideo(frame->VideoMonitor);
    if (HasFatalFailure()) return;
    // The frames carry the detector's traffic information: the page keeps it.
    ASSERT_TRUE(qztest::WaitServing([&] { return frame->Video->MotionInfo != nullptr; }));
    frame->ShowDetectorInfo->setChecked(false); // the calibration alone in the pictures
    frame->Tabs->setCurrentIndex(1);
    const QImage calibrated = Shot(&dialog, frame->VideoMonitor, "alarm_editor_Traffic_live");
    // The shoulder polygon's red fill on the right of the figure.
    const QPoint shoulder = ControlVirtualToPixel(frame->VideoMonitor, {13000, 12000});
    EXPECT_TRUE(DominantIn(calibrated, QRect(shoulder - QPoint(4, 4), QSize(9, 9)), true));

    // Paused: the timer stopped, the ticks driven here; the text's alpha follows the phase.
    frame->PauseMonitoring->click();
    ASSERT_TRUE(frame->VideoMonitor->Pause);
    frame->PausedTimer->stop();
    const QRect centre(frame->VideoMonitor->width() / 2 - 60, frame->VideoMonitor->height() / 2 - 20, 120,
                       40);
    frame->VideoMonitor->Paint();
    const int atZero = WhitePixels(frame->VideoMonitor->ReadBackBuffer(), centre);
    while (frame->PausePhase() < 1)
        frame->PausedTimerTimer();
    EXPECT_EQ(255, frame->PausedAlpha());
    const QImage paused = Shot(&dialog, frame->VideoMonitor, "alarm_editor_Traffic_paused");
    const int atOne = WhitePixels(paused, centre);
    EXPECT_GT(atOne, atZero + 20);
    frame->PauseMonitoring->click();
    EXPECT_FALSE(frame->VideoMonitor->Pause);
    dialog.WriteDefinition();
    IQZDataPtr config = m_alarms.Record("DetectorID", id)->GetQZData("Parameters")->GetQZData("Config");
    EXPECT_EQ(1, config->GetQZData("Areas")->GetCount());
    EXPECT_TRUE(config->Exists("CategoryC1"));
    EXPECT_TRUE(config->Exists("SpeedMeasureLine"));
    EXPECT_TRUE(config->Exists("Shoulder"));
}

} // namespace

} // namespace QZAlarmWireDetectorFramesLive_test
