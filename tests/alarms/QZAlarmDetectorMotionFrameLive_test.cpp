// The block-motion page over a test server camera's real "dlg" stream, drawn on the device under Xvfb: the
// live video engine of the program subscribes the camera on the test site's server, whose frames carry the
// detector's block grid; the alarm editor and the maker's camera dialog show the page, masks are drawn on the
// paper and the picture is read back (PNGs of both, the page's picture laid into the dialog's); with the
// editor shown first, as in the running program, what reaches its window on the X server is read too. Skipped
// without an X server.
#include "alarms/QZAlarmDetectorMotionFrame.h"

#include <QCoreApplication>
#include <optional>
#include <QGuiApplication>
#include <QOpenGLExtraFunctions>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>

#include "alarms/QZAlarmModifyDialog.h"
#include "alarms/QZAlarmRegionDetectorFrames.h"
#include "devices/QZBlockMotionDetectorForm.h"
#include "foundation/QZLib.h"
#include "shell/program/QZClientSites.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "sitecomponents/QZStreamReader.h"
#include "tests/alarms/QZAlarmKindFrameLiveSite.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestInstalls.h"
#include "testserver/QZTestStreams.h"
#include "testserver/QZTestVideoMonitoring.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"
#include "tests/QZTestOutput.h"
#include "tests/support/QZTestDevice.h"

namespace QZAlarmDetectorMotionFrameLive_test {
namespace {

class BlockMotionLiveTest : public LiveKindFrameSiteFixture {
  protected:
    // The bound detector's grid grows with the frames: the level meter moves.
    IQZDataPtr CameraMotionInfos(int32_t n) override {
        return TQZTestAlarms::KindMotionInfos(kQZTestKindMotionDetectorID, 8 + n % 40);
    }
    // Waits (with the hang guard's bound) until the page's video shows live frames that carry the detector's
    // grid.
    void WaitForLiveFrames(TQZAlarmBlockMotionSettingsFrame* frame) {
        frame->VideoMonitor->CreateWnd();
        ASSERT_TRUE(frame->VideoMonitor->UsesDevice());
        ASSERT_TRUE(qztest::WaitServing(
            [&] { return frame->VideoMonitor->HasImage && frame->LevelMeter->Level > 0; }));
    }
    using LiveKindFrameSiteFixture::Shot;
    // The page's picture as drawn on the device, laid into a picture of the window holding it.
    QImage Shot(QWidget* window, TQZAlarmBlockMotionSettingsFrame* frame, const std::string& name) {
        return Shot(window, frame->VideoMonitor, name);
    }
    // Some pixel of the rectangle is green-dominant (the paper's mask fill).
    static bool GreenIn(const QImage& image, const QRect& rect) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.green() > c.red() + 40 && c.green() > c.blue() + 40) return true;
            }
        return false;
    }
};

TEST_F(BlockMotionLiveTest, TheEditorShowsTheDetectorOverTheCamerasLiveVideo) {
    TQZAlarmModifyDialog dialog;
    dialog.PageRequestDelay = RequestDelay();
    dialog.Load(m_site, aokDetector, false, false, kQZTestKindMotionDetectorID);
    auto* frame = dynamic_cast<TQZAlarmBlockMotionSettingsFrame*>(dialog.SettingsFrame);
    ASSERT_TRUE(frame);
    dialog.PageControl->setCurrentWidget(dialog.KindTab);
    WaitForLiveFrames(frame);
    // The server is asked for the page's detector on the camera's stream.
    EXPECT_TRUE(qztest::WaitUntil([&] {
        for (const auto& call : monitoring->Calls("SetMotionInfo"))
            if (call.Data->GetQZData("MotionInfosEnabled")->GetGUIDs() ==
                std::vector<TGUID>{kQZTestKindMotionDetectorID})
                return true;
        return false;
    }));
    const double firstLevel = frame->LevelMeter->Level;
    EXPECT_GT(firstLevel, 0.0);

    // A third mask drawn in the lower right and tuned.
    frame->AddMaskClick();
    frame->VideoMonitor->GetPaper()->AddPolygonFigure(
        {QPoint(12000, 11000), QPoint(15500, 11000), QPoint(15500, 15500), QPoint(12000, 15500)}, true);
    frame->SensitivityBar->setValue(90);
    const QImage video = Shot(&dialog, frame, "alarm_editor_block_motion_live");
    // Virtual units map to pixels through the control's width on both axes.
    const int w = frame->VideoMonitor->width();
    EXPECT_TRUE(GreenIn(video, QRect(13750 * w / 16384, 11500 * w / 16384, 8, 8)));

    dialog.WriteDefinition();
    IQZDataPtr config = m_alarms.Record("DetectorID", kQZTestKindMotionDetectorID)
                            ->GetQZData("Parameters")
                            ->GetQZData("Config");
    IQZDataPtr masks = config->GetQZData("InnerCFG")->GetQZData("Data")->GetQZData("Masks");
    ASSERT_EQ(3, masks->GetCount());
    EXPECT_EQ(BlockDeltaThresholdOfSensitivity(90),
              masks->GetQZDataByIndex(2)->GetInteger("BlockDeltaThreshold", -1));
    EXPECT_EQ(1, masks->GetQZDataByIndex(2)->GetQZData("Areas")->GetCount());
}

// The running program's path: the editor is on screen before its Detector tab is chosen, so the video
// control's window exists and is shown when the device takes it. What the device draws must reach that window
// on the X server (read back from the screen, not from the device), not leave it white.
TEST_F(BlockMotionLiveTest, TheLivePictureReachesTheShownEditorsWindow) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a window system";
    TQZAlarmModifyDialog dialog;
    dialog.PageRequestDelay = RequestDelay();
    dialog.Load(m_site, aokDetector, false, false, kQZTestKindMotionDetectorID);
    auto* frame = dynamic_cast<TQZAlarmBlockMotionSettingsFrame*>(dialog.SettingsFrame);
    ASSERT_TRUE(frame);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.PageControl->setCurrentWidget(dialog.KindTab);
    WaitForLiveFrames(frame);
    if (HasFatalFailure()) return;
    TQZVideoMonitor* monitor = frame->VideoMonitor;
    // The control paints on its own (each frame asks for a paint event); the test only looks. Test programs
    // share the X server: the dialog is raised and the look repeated until the screen shows the device's
    // picture. Nothing runs between the grab and the read of the back buffer, so both hold the frame painted
    // last.
    QImage shown, drawn;
    int differing = 0, sampled = 0;
    const auto look = [&] {
        dialog.raise();
        QCoreApplication::processEvents();
        dx->GetDevice()->GL()->glFinish();
        shown =
            monitor->screen()->grabWindow(monitor->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        drawn = monitor->ReadBackBuffer().convertToFormat(QImage::Format_RGB32);
        if (shown.isNull() || drawn.isNull() || shown.size() != drawn.size()) return false;
        differing = sampled = 0;
        for (int y = 0; y < shown.height(); y += 3)
            for (int x = 0; x < shown.width(); x += 3, ++sampled) {
                const QRgb a = shown.pixel(x, y), b = drawn.pixel(x, y);
                differing += std::abs(qRed(a) - qRed(b)) > 24 || std::abs(qGreen(a) - qGreen(b)) > 24 ||
                             std::abs(qBlue(a) - qBlue(b)) > 24;
            }
        return differing * 50 < sampled;
    };
    EXPECT_TRUE(QTest::qWaitFor(look, qztest::kHangGuardMs))
        << differing << " of " << sampled
        << " sampled pixels differ from the drawn picture; shown: " << SaveTestPicture(shown, "shown")
        << ", drawn: " << SaveTestPicture(drawn, "drawn");
}

TEST_F(BlockMotionLiveTest, TheMakersCameraDialogHostsThePageOverLiveVideo) {
    const TQZBaseClientCameraPtr camera = m_registry->GetCamera(kQZTestKindCameraID);
    ASSERT_TRUE(camera);
    IQZMotionDetectorSettingsPtr settings =
        CreateMotionDetectorSettingsOfClass(kBlockMotionDetectorClass, CreateQZData());
    bool ran = false;
    TQZScopedCameraDialogRunProc scopedCameraDialogRunProc([&](QDialog& dialog) {
        ran = true;
        auto* form = dynamic_cast<TQZBlockMotionDetectorForm*>(&dialog);
        auto* frame = form ? dynamic_cast<TQZAlarmBlockMotionSettingsFrame*>(form->SettingsFrame) : nullptr;
        EXPECT_TRUE(frame);
        if (!frame) return int(QDialog::Rejected);
        WaitForLiveFrames(frame);
        if (HasFatalFailure()) return int(QDialog::Rejected);
        frame->VideoMonitor->GetPaper()->AddPolygonFigure(
            {QPoint(1000, 1000), QPoint(5000, 1000), QPoint(5000, 5000), QPoint(1000, 5000)}, true);
        const QImage video = Shot(form, frame, "camera_dialog_block_motion_live");
        const int w = frame->VideoMonitor->width();
        EXPECT_TRUE(GreenIn(video, QRect(2500 * w / 16384, 2500 * w / 16384, 8, 8)));
        form->OkButton->click();
        return form->result();
    });
    const bool ok = ConfigureBlockMotionDetectorDlgExecute(camera.get(), kQZTestKindMotionDetectorID,
                                                           settings, false, nullptr);
    EXPECT_TRUE(ran);
    ASSERT_TRUE(ok);
    IQZDataPtr masks = settings->GetData()
                           ->GetQZData("Config")
                           ->GetQZData("InnerCFG")
                           ->GetQZData("Data")
                           ->GetQZData("Masks");
    ASSERT_EQ(1, masks->GetCount());
    EXPECT_EQ(1, masks->GetQZDataByIndex(0)->GetQZData("Areas")->GetCount());
}

TEST_F(BlockMotionLiveTest, TheRegionLineAndDirectionPagesOverLiveVideoSaveTheirKeys) {
    const struct {
        const char* Wire;
        std::vector<std::string> Keys;
    } kinds[] = {
        {"AlarmDetectorAppear",
         {"ImageScaledown", "ShutdownAtLowBrightness", "InnerCFG", "Time", "Area", "Sensitivity"}},
        {"AlarmDetectorDisappear", {"ImageScaledown", "ShutdownAtLowBrightness", "InnerCFG"}},
        {"AlarmDetectorCover", {"ImageScaledown", "ShutdownAtLowBrightness", "InnerCFG"}},
        {"AlarmDetectorCrowd", {"ImageScaledown", "ShutdownAtLowBrightness", "InnerCFG"}},
        {"AlarmDetectorTurn", {"ImageScaledown", "ShutdownAtLowBrightness", "InnerCFG"}},
        {"AlarmDetectorEntry", {"ShutdownAtLowBrightness", "ObjectTypes"}},
        {"AlarmDetectorSpeeding", {"ShutdownAtLowBrightness", "ObjectTypes", "Violation_time", "Max_speed"}},
        {"AlarmDetectorIntelligentMotion", {"ShutdownAtLowBrightness", "ObjectTypes", "Violation_time"}},
        {"AlarmDetectorDirection",
         {"ShutdownAtLowBrightness", "ObjectTypes", "Target_deg", "Max_delta_deg", "LocationX", "LocationY",
          "Violation_time"}},
        {"AlarmDetectorUnstopping",
         {"ShutdownAtLowBrightness", "ObjectTypes", "Target_deg", "Max_delta_deg", "LocationX", "LocationY",
          "Stop_time", "Stop_area", "Num_coords"}},
    };
    const std::vector<std::string> classes = TQZTestAlarms::KindDetectorClasses();
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.Wire);
        const TGUID id = TestKindDetectorID(
            int32_t(std::find(classes.begin(), classes.end(), std::string(kind.Wire)) - classes.begin()));
        TQZAlarmModifyDialog dialog;
        dialog.PageRequestDelay = RequestDelay();
        dialog.Load(m_site, aokDetector, false, false, id);
        auto* frame = dynamic_cast<TQZAlarmCameraVideoSettingsFrame*>(dialog.SettingsFrame);
        ASSERT_TRUE(frame);
        dialog.PageControl->setCurrentWidget(dialog.KindTab);
        WaitForVideo(frame->VideoMonitor);
        if (HasFatalFailure()) return;
        Shot(&dialog, frame->VideoMonitor, std::string("alarm_editor_") + (kind.Wire + 13) + "_live");
        dialog.WriteDefinition();
        IQZDataPtr config = m_alarms.Record("DetectorID", id)->GetQZData("Parameters")->GetQZData("Config");
        std::vector<std::string> names;
        for (int32_t i = 0; i < config->GetCount(); ++i)
            names.push_back(config->GetName(i));
        EXPECT_EQ(kind.Keys, names);
    }
}

} // namespace

} // namespace QZAlarmDetectorMotionFrameLive_test
