// "Configure Auto PTZ" over the test server's PTZ cameras: opening and closing (automatic PTZ off and back
// on, home, the configuration and its defaults, a failed read shown, both "dlg" streams closed), the fixed
// cameras offered, fixed points drawn, visited, saved and deleted, the calibration test with its 100 ms
// timer, "Apply" with the configuration record and its speed calibration, "Set Default position", read-only,
// the hint chain and its setting in the local settings store, and PTZ mouse drags on the PTZ video.
// Offscreen; PNGs.
#include "devices/QZConfigureAutoPTZForm.h"

#include <optional>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <chrono>
#include <thread>

#include "analytics/QZVideoMonitor.h"
#include "comm/QZConfigStorage.h"
#include "devices/QZCameraPicker.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientDevices.h"
#include "devices/QZDialogVideoMonitor.h"
#include "testserver/QZTestAutoPTZ.h"
#include "tests/devices/DialogSiteFixture.h"
#include "tests/devices/PTZTestDoubles.h"
#include "tests/sitecomponents/PTZSiteFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZWorkingForm.h"
#include "tests/support/QZTestWait.h"
#include "foundation/QZDataRead.h"

namespace QZConfigureAutoPTZForm_test {
namespace {

// Builds a point that tests can recognise by its pan and the left edge of its figure. The figure
// is always 2000 wide and 4000 high, and the zoom of 2.6 shows up rounded to 3 in the position
// label. Without useRect the region keeps its default.
TQZPTZFixedPoint Point(double pan, int left, bool useRect) {
    TQZPTZFixedPoint point;
    point.Pan = pan, point.Tilt = -4.5, point.Zoom = 2.6;
    point.FixedPeopleRect = {left, 2000, left + 2000, 6000};
    point.UsePTZPeopleRect = useRect;
    if (useRect) point.PTZPeopleRect = {1000, 1000, 9000, 7000};
    return point;
}

// Records the status text of the "Working..." window each time it goes, with the number of configurations the
// server held when it came and when it went.
class WorkingWindowWatch : public QObject {
  public:
    // Filters events for the whole application, because the window is created inside the dialog's
    // code and the test has no pointer to it. The server must outlive the watch, which keeps a
    // reference.
    explicit WorkingWindowWatch(const TQZTestAutoPTZ& server) : m_server(server) {
        qApp->installEventFilter(this);
    }
    ~WorkingWindowWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The cast gives null for objects of other classes, so their events pass without being
        // counted.
        auto* form = qobject_cast<TQZWorkingForm*>(watched);
        // The count at showing is kept until the hide event. If the two counts differ, the
        // configuration was sent while the window was visible.
        if (form && event->type() == QEvent::Show) m_configsAtShow = m_server.Commands("ptzSetConfig").size();
        if (form && event->type() == QEvent::Hide)
            Shown.push_back({form->WorkingLabel->text().toStdString(), m_configsAtShow,
                             m_server.Commands("ptzSetConfig").size()});
        // False lets the event go on to its receiver; true would keep the window from being shown
        // or hidden normally.
        return false;
    }
    struct TShown {
        std::string Status;
        size_t ConfigsBefore, ConfigsAfter;
    };
    std::vector<TShown> Shown;

  private:
    const TQZTestAutoPTZ& m_server;
    size_t m_configsAtShow = 0;
};

// Runs the real dialog code without its modal loop. A test sets script, calls Run, and the script
// works the open form; afterwards the commands recorded in m_auto show what reached the server.
class AutoPTZDialogTest : public PTZSiteFixture {
  protected:
    // Optional because both are filled in SetUp, after the base fixture has set up the site.
    std::optional<TQZScopedCameraDialogRegistrySource> m_scopedCameraDialogRegistrySource;
    std::optional<TQZScopedConfigureAutoPTZRunProc> m_scopedConfigureAutoPTZRunProc;
    void SetUp() override {
        PTZSiteFixture::SetUp();
        // Registered on each server of the site, so the recording does not depend on which one a
        // camera's command goes to.
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_auto.Register(m_testSite->Server(i));
        m_installs.Add(InstallClientDeviceKinds());
        m_scopedClientCameraVideoMonitoringSource.emplace([this] { return m_engine; });
        m_scopedCameraDialogRegistrySource.emplace([this] { return m_registry; });
        // Stands in for the modal run. A QDialog's result is Rejected until it is accepted, so a
        // script that clicks nothing gives the same result as "Cancel".
        m_scopedConfigureAutoPTZRunProc.emplace([this](TQZConfigureAutoPTZForm& form) {
            ++runs;
            script(form); // a failed assertion leaves the dialog rejected
            return form.result();
        });
    }
    void TearDown() override {
        // Undoes the installed device kinds while the test site still exists, in reverse order of
        // SetUp.
        m_installs.Undo();
        PTZSiteFixture::TearDown();
    }
    // Goes through the same entry function as the program and passes hints, so a test that wants
    // other hint settings must change them before this call.
    bool Run(bool readOnly = false) {
        return ConfigureAutoPTZExecute(Camera(1).get(), m_site, readOnly, hints);
    }
    // Waits (bounded, real time) for moves: they leave through the PTZ controller's move thread.
    std::vector<IQZDataPtr> WaitForCommands(const std::string& type, size_t count) {
        // Returns after a limited time even if the commands did not come, so callers must check
        // the size before they index the result.
        qztest::WaitServing([&] { return m_auto.Commands(type).size() >= count; });
        return m_auto.Commands(type);
    }
    // Camera 3 is the one fixed camera of the site, and so the only one that the dialog offers for
    // calibration points.
    TGUID Lobby() const { return TQZTestPTZCameras::CameraID(3); }

    // Keeps the timers in the order in which they were made. In the first dialog of a test, index
    // 0 is the calibration test's timer and index 1 the hint timer.
    PTZServicesDouble services;
    std::shared_ptr<RecordingStreamEngine> m_engine = std::make_shared<RecordingStreamEngine>();
    TQZTestAutoPTZ m_auto;
    TQZTestInstalls m_installs;
    std::function<void(TQZConfigureAutoPTZForm&)> script;
    int runs = 0;
    bool hintsOn = false;
    std::vector<bool> writtenHint;
    // Reads hintsOn and records each write, so a test sees both what was stored and how often.
    TQZAutoPTZHintSetting hints{[this] { return hintsOn; }, [this](bool on) { writtenHint.push_back(on); }};
};

TEST_F(AutoPTZDialogTest, OpeningTurnsAutoPTZOffReadsTheConfigAndClosingRestoresIt) {
    m_auto.SetAutoPTZEnabled(true);
    // The state was set on the server directly. The controller has to read it, or the dialog would
    // not know that there is something to switch off and restore.
    Controller(1)->GetAutoPTZController()->RefreshAutoPTZState();
    m_auto.ClearCommands();
    script = [&](TQZConfigureAutoPTZForm& form) {
        EXPECT_EQ(form.windowTitle(), "Configure Auto PTZ");
        // The order matters: automatic PTZ must be off before the camera is sent home, or it could
        // steer the camera away again.
        EXPECT_EQ(m_auto.CommandTypes(),
                  (std::vector<std::string>{"ptzSetAutoPTZState", "ptzLoadPreset", "ptzGetConfig"}));
        EXPECT_TRUE(TQZTestPTZCameras::HasHomeFlag(m_auto.Commands("ptzLoadPreset")[0]));
        EXPECT_FALSE(m_auto.GetAutoPTZEnabled());
        // The server holds no configuration yet, so this value and those below are the dialog's
        // defaults.
        EXPECT_EQ(form.ZoomMin->value(), 1.0);
        EXPECT_EQ(form.ZoomMax->value(), 1.0);
        EXPECT_EQ(form.FollowType->currentText(), "Continuous");
        EXPECT_EQ(form.ChooseFigureTime->value(), 8);
        EXPECT_EQ(form.FigureSizeMultiplier->value(), 1);
        EXPECT_DOUBLE_EQ(form.ReactionSpeed->value(), 1.5);
        EXPECT_EQ(form.Latency->value(), 250);
        EXPECT_TRUE(form.AutoMagnify->isChecked());
        EXPECT_EQ(form.MaxMagnify->value(), 5.0);
        EXPECT_FALSE(form.DefaultPositionEnabled->isChecked());
        EXPECT_EQ(form.JumpAfter->value(), 8);
        EXPECT_FALSE(form.SetDefaultPositionButton->isEnabled());
        // Only the fixed camera: neither the PTZ camera nor the "PTZ"/"AxisPTZ" one.
        EXPECT_EQ(form.FixedCameras->GetCameraIDs(), std::vector<TGUID>{Lobby()});
        EXPECT_TRUE(form.FixedVideo->NoCamera);
        EXPECT_TRUE(Camera(1)->FindVideoStream("dlg"));
        // No point is selected yet, so there is nothing that steering the camera could calibrate.
        EXPECT_FALSE(form.ControlsGroup->isEnabled());
        ASSERT_TRUE(form.FixedCameras->SelectCamera(Lobby()));
        EXPECT_TRUE(Camera(3)->FindVideoStream("dlg"));
        form.ShowHintsNextTime->setChecked(true);
        SaveWidgetPng(&form, "ConfigureAutoPTZ-open");
        form.CancelButton->click();
    };
    EXPECT_FALSE(Run());
    EXPECT_TRUE(m_auto.GetAutoPTZEnabled()) << "on again after the dialog";
    EXPECT_FALSE(Camera(1)->FindVideoStream("dlg"));
    EXPECT_FALSE(Camera(3)->FindVideoStream("dlg"));
    // The box was ticked in the script, and closing wrote the setting once, although the dialog
    // was cancelled.
    EXPECT_EQ(writtenHint, std::vector<bool>{true});

    // Already off: nothing is switched; a failed read is shown and the defaults are used.
    m_auto.ClearCommands();
    m_auto.SetFault("ptzGetConfig", "Failed");
    Controller(1)->GetAutoPTZController()->SetAutoPTZEnabled(false);
    // Drops the command that switching off may have caused, so the check for no
    // "ptzSetAutoPTZState" covers the dialog alone.
    m_auto.ClearCommands();
    MessageBoxScript boxes;
    script = [&](TQZConfigureAutoPTZForm& form) { EXPECT_EQ(form.Latency->value(), 250); };
    EXPECT_FALSE(Run());
    EXPECT_TRUE(m_auto.Commands("ptzSetAutoPTZState").empty());
    // The failed read gives one message and does not keep the dialog from opening.
    ASSERT_EQ(boxes.Boxes.size(), 1u);
}

// The server knows points by index, so the figures on the paper and the stored points must stay in
// the same order. The test follows this through a visit, a save on leaving, a deletion and a new
// point.
TEST_F(AutoPTZDialogTest, FixedPointsAreVisitedSavedAndDeletedByIndex) {
    m_auto.AddFixedPoint(Lobby(), Point(11, 1000, true));
    m_auto.AddFixedPoint(Lobby(), Point(22, 5000, false));
    m_auto.AddFixedPoint(Lobby(), Point(33, 9000, false));
    script = [&](TQZConfigureAutoPTZForm& form) {
        TQZVirtualPaper* paper = form.FixedVideo->GetPaper();
        m_auto.ClearCommands();
        ASSERT_TRUE(form.FixedCameras->SelectCamera(Lobby()));
        ASSERT_EQ(paper->GetItemCountOfClass<TQZPaperAutoPTZCalibrator>(), 3);
        // The last point is selected and visited.
        EXPECT_EQ(form.SelectedPoint, paper->GetItem(2));
        ASSERT_EQ(m_auto.Commands("ptzMoveToFixedPoint").size(), 1u);
        EXPECT_EQ(m_auto.Commands("ptzMoveToFixedPoint")[0]->GetInteger("PointIndex", -1), 2);
        // The pan of 33 proves that the last of the three points was visited; the zoom of 2.6 is
        // rounded to 3.
        EXPECT_EQ(form.PositionLabel->text().toStdString(), "[33.00 pan] [-4.50 tilt] [3 zoom]");
        EXPECT_TRUE(form.ControlsGroup->isEnabled());
        EXPECT_TRUE(form.PTZVideo->GetFastMenu()->Items.empty()) << "point 3 has no region";

        // Leaving point 3 saves it without a region; point 1 brings its region and the "delete" item.
        paper->Select(paper->GetItem(0));
        const std::vector<IQZDataPtr> saved = m_auto.Commands("ptzSaveFixedPoint");
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0]->GetInteger("PointIndex", -1), 2);
        EXPECT_FALSE(saved[0]->GetBoolean("UsePTZPeopleRect", true));
        // Without a region the whole picture is sent, 16384 by 12288, and the flag tells the
        // server not to use it.
        IQZDataPtr whole = FindQZData(*saved[0], "PTZPeopleRect");
        EXPECT_EQ(whole->GetInteger("Right", 0), 16384);
        EXPECT_EQ(whole->GetInteger("Bottom", 0), 12288);
        EXPECT_EQ(saved[0]->GetGUID("FixedCameraID", {}), Lobby());
        ASSERT_EQ(form.PTZVideo->GetFastMenu()->Items.size(), 1u);
        EXPECT_EQ(form.PTZVideo->GetFastMenu()->Items[0].first, "delete");
        EXPECT_EQ(form.PTZVideo->GetPaper()->GetItemCountOfClass<TQZPaperRectangle>(), 1);

        // Deleting point 2 of 3: index 1 goes, the third figure now carries index 1.
        paper->Select(paper->GetItem(1));
        // Taken before the deletion, because the figure's position on the paper changes with it
        // while the pointer stays the same.
        TQZPaperPoints* third = paper->GetItem(2);
        // Counted after point 2 was selected, since that selection saved point 1. Counted earlier,
        // the number would include a save that has nothing to do with the deletion.
        const size_t savesBefore = m_auto.Commands("ptzSaveFixedPoint").size();
        form.DeleteButton->click();
        ASSERT_EQ(m_auto.Commands("ptzRemoveFixedPoint").size(), 1u);
        EXPECT_EQ(m_auto.Commands("ptzRemoveFixedPoint")[0]->GetInteger("PointIndex", -1), 1);
        EXPECT_EQ(m_auto.Commands("ptzSaveFixedPoint").size(), savesBefore)
            << "the deleted point is not saved";
        // The index moves down from 2 to 1, as it does in the server's list. A stale index would
        // save this figure to the wrong place.
        EXPECT_EQ(form.FixedPointIndex(third), 1);
        EXPECT_EQ(form.SelectedPoint, nullptr);
        EXPECT_FALSE(form.DeleteButton->isEnabled());
        EXPECT_EQ(m_auto.FixedPoints(Lobby()).size(), 2u);

        // A new point is not known until it is saved.
        paper->Select(paper->AddAutoPTZCalibrator({200, 150}, {260, 210}, false));
        // The new figure has no stored position yet. "Apply" saves it with the camera's current
        // position, which brings the count from 2 back to 3.
        EXPECT_EQ(form.PositionLabel->text(), "Not available.");
        form.ApplyButton->click();
        EXPECT_EQ(m_auto.FixedPoints(Lobby()).size(), 3u);
        EXPECT_EQ(form.PositionLabel->text().toStdString(), "[22.00 pan] [-4.50 tilt] [3 zoom]")
            << "where the camera was: at the deleted point";
        SaveWidgetPng(&form, "ConfigureAutoPTZ-points");
        form.CancelButton->click();
    };
    EXPECT_FALSE(Run());
}

// While the test runs, the camera follows the mouse on the fixed video, but only once it has
// rested for 100 ms. Whichever way the dialog is left, automatic PTZ has to be switched off first.
TEST_F(AutoPTZDialogTest, TheTestFollowsTheRestingMouseAndEndsOnEveryWayOut) {
    m_auto.AddFixedPoint(Lobby(), Point(11, 1000, false));
    script = [&](TQZConfigureAutoPTZForm& form) {
        ASSERT_TRUE(form.FixedCameras->SelectCamera(Lobby()));
        m_auto.ClearCommands();
        form.TestCalibrationButton->click();
        EXPECT_FALSE(form.ApplyButton->isEnabled());
        // Drawing is off during the test, so that moving the mouse over the fixed video cannot
        // change the calibration figures.
        EXPECT_FALSE(form.FixedVideo->GetPaintPaperOptions()->EnablePaintPaper);
        const std::vector<IQZDataPtr> state = m_auto.Commands("ptzSetAutoPTZState");
        ASSERT_EQ(state.size(), 1u);
        EXPECT_TRUE(state[0]->GetBoolean("Enabled", false));
        EXPECT_TRUE(state[0]->GetBoolean("OpenForTestCalibrate", false));
        ManualPTZTimer* timer = services.Timers[0];
        form.FixedVideo->MouseMove(0, 40, 30);
        form.FixedVideo->MouseMove(0, 160, 120);
        EXPECT_EQ(timer->Interval, 100);
        // Two moves, two starts and no command yet: the position is sent when the timer fires, not
        // on each move.
        EXPECT_EQ(timer->Starts, 2) << "restarted by every move";
        EXPECT_TRUE(m_auto.Commands("ptzMoveToPoint").empty());
        timer->Fire();
        timer->Fire();
        const std::vector<IQZDataPtr> moves = m_auto.Commands("ptzMoveToPoint");
        // The first firing sends the last position and the second adds nothing, so a resting mouse
        // does not repeat the command.
        ASSERT_EQ(moves.size(), 1u);
        // 8192 and 6144 are half of the full picture of 16384 by 12288, so the mouse at (160, 120)
        // was at its middle. The earlier position (40, 30) was dropped.
        EXPECT_EQ(moves[0]->GetInteger("PointX", 0), 8192);
        EXPECT_EQ(moves[0]->GetInteger("PointY", 0), 6144);
        // "Cancel" while the test runs ends it first.
        m_auto.ClearCommands();
        form.CancelButton->click();
        // The first command matters here: the test's state has to end before the dialog goes on
        // closing.
        EXPECT_EQ(m_auto.CommandTypes().front(), "ptzSetAutoPTZState");
        EXPECT_FALSE(m_auto.Commands("ptzSetAutoPTZState")[0]->GetBoolean("Enabled", true));
    };
    EXPECT_FALSE(Run());

    // The window's close button ends it too.
    script = [&](TQZConfigureAutoPTZForm& form) {
        // Each Run makes a new form, so the test has to be started again before the close button
        // is tried.
        form.TestCalibrationButton->click();
        m_auto.ClearCommands();
        form.close();
        EXPECT_FALSE(form.TestCalibrationButton->isChecked());
        EXPECT_EQ(m_auto.CommandTypes().front(), "ptzSetAutoPTZState");
    };
    EXPECT_FALSE(Run());
}

TEST_F(AutoPTZDialogTest, ApplySendsTheDefaultPositionThenTheConfiguration) {
    script = [&](TQZConfigureAutoPTZForm& form) {
        m_auto.ClearCommands();
        form.ZoomMax->setValue(12);
        form.ObjectTypes->item(1)->setCheckState(Qt::Checked);
        form.ApplyButton->click();
        EXPECT_EQ(m_auto.CommandTypes(), (std::vector<std::string>{"ptzSetDefaultPosition", "ptzSetConfig"}));
        // "Apply" sends the default position's settings but leaves the stored position as it is;
        // moving it takes the "Set Default position" button.
        EXPECT_FALSE(m_auto.Commands("ptzSetDefaultPosition")[0]->GetBoolean("UpdatePosition", true));
        IQZDataPtr config = FindQZData(*m_auto.Commands("ptzSetConfig")[0], "Config");
        EXPECT_EQ(config->GetDouble("ZoomMax", 0), 12.0);
        EXPECT_EQ(config->GetDouble("MaxMagnify", 0), 5.0);
        // The record holds its own name for the entry shown as "Continuous", so the box's text
        // cannot be compared with it.
        EXPECT_EQ(config->GetString("FollowType", ""), "ftMove");
        // Ticking the second entry of the list puts its type name into the record; unticked types
        // are left out.
        EXPECT_EQ(FindQZData(*config, "ObjectTypes")->GetStrings(), std::vector<std::string>{"Vehicle"});
        EXPECT_TRUE(FindQZData(*config, "EnabledCameras"));
        form.AutoMagnify->setChecked(false);
        form.OkButton->click();
        config = FindQZData(*m_auto.Commands("ptzSetConfig")[1], "Config");
        // With the box off the field is left out of the record altogether, and the next opening
        // takes its absence as unticked.
        EXPECT_LT(config->IndexOfName("MaxMagnify"), 0);
    };
    // Code 7 of the camera opens it.
    IQZDataPtr result;
    Camera(1)->ShowSettingDialog(kQZDialogAutoPTZ, m_site, result);
    EXPECT_EQ(runs, 1);
    // One from "Apply" and one from "OK", which sends again even right after an "Apply".
    EXPECT_EQ(m_auto.Commands("ptzSetConfig").size(), 2u);
    // The next opening reads what was sent.
    script = [&](TQZConfigureAutoPTZForm& form) {
        EXPECT_EQ(form.ZoomMax->value(), 12.0);
        // The dialog of this run is a new one, so these values come from the record kept by the
        // server.
        EXPECT_EQ(form.ObjectTypes->item(1)->checkState(), Qt::Checked);
        EXPECT_FALSE(form.AutoMagnify->isChecked());
    };
    EXPECT_FALSE(Run());
}

TEST_F(AutoPTZDialogTest, ReadOnlySendsNoChangesButKeepsTheTest) {
    m_auto.AddFixedPoint(Lobby(), Point(11, 1000, false));
    m_auto.AddFixedPoint(Lobby(), Point(22, 5000, false));
    script = [&](TQZConfigureAutoPTZForm& form) {
        // The widgets that change settings must be disabled one by one; the name in the message
        // tells which one failed.
        for (QWidget* widget : std::initializer_list<QWidget*>{form.ApplyButton, form.OkButton, form.ZoomMin,
                                                               form.AutoMagnify, form.DefaultPositionEnabled})
            EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
        ASSERT_TRUE(form.FixedCameras->SelectCamera(Lobby()));
        // Leaving the last point for the first would normally save it. This is what gives the
        // check for no "ptzSaveFixedPoint" below its meaning.
        form.FixedVideo->GetPaper()->Select(form.FixedVideo->GetPaper()->GetItem(0));
        EXPECT_FALSE(form.DeleteButton->isEnabled());
        EXPECT_TRUE(form.FixedVideo->GetPaintPaperOptions()->DisableObjectCreating);
        EXPECT_TRUE(form.TestCalibrationButton->isEnabled());
        form.CancelButton->click();
    };
    EXPECT_FALSE(Run(true));
    EXPECT_TRUE(m_auto.Commands("ptzSaveFixedPoint").empty());
    EXPECT_TRUE(m_auto.Commands("ptzSetConfig").empty());
    // One visit comes from choosing the camera, which selects the last point, and one from
    // selecting the first point.
    EXPECT_EQ(m_auto.Commands("ptzMoveToFixedPoint").size(), 2u) << "visiting points stays";
}

// One timer serves two purposes: a delay before the next hint and the time for which a hint stays.
// Firing it by hand walks through the chain, and actions such as choosing a camera move it on at
// once.
TEST_F(AutoPTZDialogTest, HintsFollowOneTimerAndEndAfterTheLast) {
    hintsOn = true;
    script = [&](TQZConfigureAutoPTZForm& form) {
        // Within this script the name stands for the hint timer and hides the fixture's setting of
        // the same name.
        ManualPTZTimer* hints = services.Timers[1];
        EXPECT_EQ(form.Balloon->text(), "First set the minimum and maximum zoom level of the PTZ camera.");
        form.ZoomMin->setValue(2);
        // Changing a zoom limit does not bring the next hint directly; it starts a wait of 2000
        // ms, so the operator can go on adjusting.
        EXPECT_EQ(hints->Interval, 2000);
        hints->Fire();
        EXPECT_EQ(form.Balloon->text(), "Now, select a non PTZ camera.");
        ASSERT_TRUE(form.FixedCameras->SelectCamera(Lobby()));
        EXPECT_EQ(form.Balloon->text(), "Add calibration point to the fixed camera.");
        TQZVirtualPaper* paper = form.FixedVideo->GetPaper();
        // The figure is added by code, so the event that a mouse drawing would raise is called by
        // hand. The hint chain waits for it.
        paper->OnFigureDrawn(paper, paper->AddAutoPTZCalibrator({20, 20}, {60, 60}, false));
        EXPECT_EQ(form.Balloon->text(), "Calibrate PTZ camera to the fixed point.");
        form.UpButton->click();
        form.UpButton->click();
        // Steering the camera starts a longer wait of 5000 ms before the region hint.
        EXPECT_EQ(hints->Interval, 5000);
        hints->Fire();
        EXPECT_EQ(form.Balloon->text(), "Select the interested region at this zoom level (optional).");
        hints->Fire(); // shown for 5000 ms, then the last one is scheduled
        EXPECT_TRUE(hints->IsRunning());
        hints->Fire();
        EXPECT_EQ(form.Balloon->text(),
                  "You must add at least 4 fixed points to each fixed camera which you would like to use.");
        hints->Fire();
        EXPECT_FALSE(form.Balloon->isVisible());
        // Taken after the balloon has gone. An equal count after the next zoom change proves that
        // the finished chain does not start again.
        const int starts = hints->Starts;
        form.ZoomMax->setValue(9);
        EXPECT_EQ(hints->Starts, starts) << "no hints for the rest of the run";
    };
    EXPECT_FALSE(Run());
    // The box was never ticked, so closing turns the hints off although they were on for this run.
    EXPECT_EQ(writtenHint, std::vector<bool>{false}) << "unchecked at opening";
}

// The paper and the PTZ mouse control share one video widget, and "ShowPTZControl" decides which
// of them gets a press. Real Qt mouse events are used, because the routing between the two is what
// is tested.
TEST_F(AutoPTZDialogTest, MouseDragsOnThePTZVideoSteerTheCameraOnlyWhileSwitchedOn) {
    m_auto.AddFixedPoint(Lobby(), Point(11, 1000, false));
    script = [&](TQZConfigureAutoPTZForm& form) {
        form.show();
        // The window has to be on screen before mouse events are sent, as its layout sets the
        // video size from which the centre is computed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, qztest::kHangGuardMs));
        ASSERT_TRUE(form.FixedCameras->SelectCamera(Lobby()));
        ASSERT_TRUE(form.ControlsGroup->isEnabled());
        ASSERT_TRUE(form.PTZMouse);
        TQZVideoMonitor* video = form.PTZVideo;
        const QPoint centre(video->width() / 2, video->height() / 2);
        m_auto.ClearCommands();

        // Switched off: a press at the centre is the paper's, which draws the region.
        EXPECT_FALSE(form.ShowPTZControl->isChecked());
        QTest::mousePress(video, Qt::LeftButton, {}, centre);
        QTest::mouseMove(video, centre + QPoint(-80, 60));
        QTest::mouseRelease(video, Qt::LeftButton, {}, centre + QPoint(-80, 60));
        EXPECT_FALSE(form.PTZMouse->IsDragging());
        EXPECT_EQ(video->GetPaper()->GetItemCountOfClass<TQZPaperRectangle>(), 1);
        // Removes the region just drawn, so that a count of 0 later proves that the PTZ drag drew
        // none.
        video->GetPaper()->Clear();

        // Switched on: a left drag from within 10 pixels of the centre pans; no region starts there.
        form.ShowPTZControl->click();
        EXPECT_TRUE(form.PTZMouse->GetEnabled());
        // An offset of 6 and 6 is about 8.5 pixels from the centre, inside the limit of 10 but not
        // exactly on the middle.
        QTest::mouseMove(video, centre + QPoint(6, 6));
        QTest::mousePress(video, Qt::LeftButton, {}, centre + QPoint(6, 6));
        EXPECT_TRUE(form.PTZMouse->IsDragging());
        QTest::mouseMove(video, centre + QPoint(110, 6));
        // Waits for the drag's move before the button is released, so that the move and the stop
        // arrive as two separate commands.
        std::vector<IQZDataPtr> moves = WaitForCommands("ptzMove", 1);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_GT(moves[0]->GetDouble("DirXPercent", 0), 0) << "the first move is the drag's, to the right";
        QTest::mouseRelease(video, Qt::LeftButton, {}, centre + QPoint(110, 6));
        EXPECT_FALSE(form.PTZMouse->IsDragging());
        moves = WaitForCommands("ptzMove", 2);
        ASSERT_EQ(moves.size(), 2u);
        EXPECT_EQ(moves[1]->GetDouble("DirXPercent", 1), 0) << "the release stops the camera";
        EXPECT_EQ(video->GetPaper()->GetItemCountOfClass<TQZPaperRectangle>(), 0);

        // A middle press anywhere zooms; the wheel zooms in steps.
        QTest::mousePress(video, Qt::MiddleButton, {}, QPoint(40, 200));
        QTest::mouseMove(video, QPoint(40, 150));
        QTest::mouseRelease(video, Qt::MiddleButton, {}, QPoint(40, 150));
        std::vector<IQZDataPtr> zooms = m_auto.Commands("ptzZoom");
        // The press sends nothing by itself: one command belongs to the drag of 50 pixels upwards
        // and one to the release.
        ASSERT_EQ(zooms.size(), 2u);
        EXPECT_EQ(zooms[0]->GetString("Type", ""), "ptzZoomContinous");
        EXPECT_GT(zooms[0]->GetDouble("Value", 0), 0) << "upwards zooms in";
        EXPECT_EQ(zooms[1]->GetDouble("Value", 1), 0);
        // An angle delta of 120 is one notch of an ordinary wheel. The event is built by hand and
        // sent directly, so it is handled before the next line runs.
        QWheelEvent wheel(QPointF(centre), QPointF(video->mapToGlobal(centre)), {}, QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(video, &wheel);
        zooms = m_auto.Commands("ptzZoom");
        ASSERT_EQ(zooms.size(), 3u);
        EXPECT_EQ(zooms[2]->GetString("Type", ""), "ptzZoomStep");

        // Without a selected point the box is off and disabled; the operator's choice comes back with a
        // point.
        form.FixedVideo->GetPaper()->Select(nullptr);
        // With no point selected the box is cleared by the dialog, not by the operator, whose
        // choice is kept and returns with the next selection.
        EXPECT_FALSE(form.ShowPTZControl->isChecked());
        EXPECT_FALSE(form.ShowPTZControl->isEnabled());
        EXPECT_FALSE(form.PTZMouse->GetEnabled());
        // Compared at the end to show that switching the mouse control off and on again sends no
        // move of its own.
        const size_t movesBefore = m_auto.Commands("ptzMove").size();
        QTest::mousePress(video, Qt::MiddleButton, {}, centre);
        QTest::mouseRelease(video, Qt::MiddleButton, {}, centre);
        EXPECT_EQ(m_auto.Commands("ptzZoom").size(), 3u) << "nothing while switched off";
        form.FixedVideo->GetPaper()->Select(form.FixedVideo->GetPaper()->GetItem(0));
        EXPECT_TRUE(form.ShowPTZControl->isChecked());
        EXPECT_TRUE(form.PTZMouse->GetEnabled());
        EXPECT_EQ(m_auto.Commands("ptzMove").size(), movesBefore);
        form.CancelButton->click();
    };
    EXPECT_FALSE(Run());
}

TEST_F(AutoPTZDialogTest, TheHintSettingLivesInTheLocalSettingsStore) {
    const std::string file = ::testing::TempDir() + "/autoptz-hints.qze";
    std::unique_ptr<TQZConfig> store = TQZConfig::CreateEmpty("Local configuration", file, "");
    // Replaces the fixture's recording setting with one that reads and writes the store, so
    // writtenHint plays no part in this test.
    hints = LocalAutoPTZHintSetting(store.get());
    // Hints are on until the store says otherwise; the box starts unchecked, so closing stores false.
    script = [&](TQZConfigureAutoPTZForm& form) {
        EXPECT_EQ(form.Balloon->text(), "First set the minimum and maximum zoom level of the PTZ camera.");
        EXPECT_FALSE(form.ShowHintsNextTime->isChecked());
        form.CancelButton->click();
    };
    EXPECT_FALSE(Run());
    {
        // The inner block ends this access before the dialog is run again and uses the same store.
        TQZStorageAccess section(*store, "DialogSettings", TQZStorageAccess::Read);
        const IQZDataPtr tree = FindQZData(*section.Data(), "AutoPTZ");
        ASSERT_TRUE(tree);
        // The fallback is true, so a missing field fails; the value must really have been written
        // as false.
        EXPECT_FALSE(tree->GetBoolean("ShowHint", true));
    }
    script = [&](TQZConfigureAutoPTZForm& form) {
        EXPECT_TRUE(form.Balloon->text().isEmpty()) << "no hint at the next opening";
        form.ZoomMin->setValue(3);
        // The cast holds because the fixture's services make the timers as ManualPTZTimer. No
        // start means that the zoom change did not schedule a hint.
        EXPECT_EQ(static_cast<ManualPTZTimer*>(form.HintTimer.get())->Starts, 0) << "nor later";
        form.CancelButton->click();
    };
    EXPECT_FALSE(Run());
}

// The window is expected if the speed is not calibrated yet or if a new calibration is asked for.
// A calibrated camera without that request is the one row that shows nothing.
TEST_F(AutoPTZDialogTest, SpeedCalibrationIsShownOnlyWhenItWillRun) {
    struct Row {
        bool calibrated, recalibrate, shown;
    } const rows[] = {{false, false, true}, {true, false, false}, {true, true, true}};
    for (const Row& row : rows) {
        // Names the row by its two flags: "10" is the calibrated one without a new calibration.
        SCOPED_TRACE(std::to_string(row.calibrated) + std::to_string(row.recalibrate));
        IQZDataPtr config = CreateQZData();
        config->SetBoolean("IsSpeedCalibrated", row.calibrated);
        m_auto.SetConfig(config);
        // Made anew for each row, so a window from an earlier row is not counted again.
        WorkingWindowWatch watch(m_auto);
        script = [&](TQZConfigureAutoPTZForm& form) {
            form.RecalibrateSpeed->setChecked(row.recalibrate);
            // Clears the records of earlier rows, so the count when the window appears is 0 and
            // exactly one is expected afterwards.
            m_auto.ClearCommands();
            form.ApplyButton->click();
            form.CancelButton->click();
        };
        EXPECT_FALSE(Run());
        ASSERT_EQ(m_auto.Commands("ptzSetConfig").size(), 1u);
        const IQZDataPtr sent = FindQZData(*m_auto.Commands("ptzSetConfig")[0], "Config");
        EXPECT_EQ(sent->GetBoolean("ForceCalibrateSpeed", false), row.recalibrate);
        // Checked with ASSERT, since the lines below read the first entry and would go past the
        // end of an empty list.
        ASSERT_EQ(watch.Shown.size(), row.shown ? 1u : 0u);
        if (row.shown) {
            EXPECT_EQ(watch.Shown[0].Status, "Calibrating speed.");
            EXPECT_EQ(watch.Shown[0].ConfigsBefore, 0u);
            EXPECT_EQ(watch.Shown[0].ConfigsAfter, 1u) << "shown while the record was sent";
        }
    }
}

// The button works as a switch. Pressed, it leaves the selected point and sends the camera home;
// released, it stores the position to which the operator has steered and returns to that point.
TEST_F(AutoPTZDialogTest, SetDefaultPositionFreesTheControlsAndSendsThePositionOnRelease) {
    m_auto.AddFixedPoint(Lobby(), Point(11, 1000, false));
    m_auto.AddFixedPoint(Lobby(), Point(22, 5000, false));
    IQZDataPtr config = CreateQZData();
    // The button can be used only with the default position enabled, so the server's record must
    // say so before the dialog opens.
    IQZDataPtr position = config->SetNewQZData("DefaultPosition");
    position->SetBoolean("Enabled", true);
    position->SetInteger("WaitBeforeJumpSec", 12);
    m_auto.SetConfig(config);
    script = [&](TQZConfigureAutoPTZForm& form) {
        ASSERT_TRUE(form.SetDefaultPositionButton->isEnabled());
        ASSERT_TRUE(form.FixedCameras->SelectCamera(Lobby()));
        TQZVirtualPaper* paper = form.FixedVideo->GetPaper();
        ASSERT_EQ(form.SelectedPoint, paper->GetItem(1));
        m_auto.ClearCommands();

        form.SetDefaultPositionButton->click();
        // The point has to be left first. If it stayed selected, steering towards the default
        // position would change that point's own position.
        EXPECT_EQ(form.SelectedPoint, nullptr);
        EXPECT_EQ(m_auto.CommandTypes(), (std::vector<std::string>{"ptzSaveFixedPoint", "ptzLoadPreset"}))
            << "the point is saved, the camera goes home";
        EXPECT_TRUE(form.ControlsGroup->isEnabled()) << "free to steer to the default position";
        EXPECT_FALSE(form.DeleteButton->isEnabled());
        // Drawing is blocked on both videos while the button is down, so no figure or region can
        // be made in this state.
        EXPECT_TRUE(form.FixedVideo->GetPaintPaperOptions()->DisableObjectCreating);
        EXPECT_TRUE(form.PTZVideo->GetPaintPaperOptions()->DisableObjectCreating);
        form.RightButton->click();

        m_auto.ClearCommands();
        form.SetDefaultPositionButton->click();
        ASSERT_EQ(m_auto.Commands("ptzSetDefaultPosition").size(), 1u);
        const IQZDataPtr sent = m_auto.Commands("ptzSetDefaultPosition")[0];
        EXPECT_TRUE(sent->GetBoolean("Enabled", false));
        // The 12 seconds come from the loaded record, so releasing the button sends the settings
        // along with the position.
        EXPECT_EQ(sent->GetInteger("WaitBeforeJumpSec", 0), 12);
        EXPECT_TRUE(sent->GetBoolean("UpdatePosition", false)) << "the camera's position now is the default";
        EXPECT_FALSE(form.FixedVideo->GetPaintPaperOptions()->DisableObjectCreating);
        EXPECT_FALSE(form.PTZVideo->GetPaintPaperOptions()->DisableObjectCreating);
        EXPECT_EQ(form.SelectedPoint, paper->GetItem(1)) << "the point selected before comes back";
        ASSERT_EQ(m_auto.Commands("ptzMoveToFixedPoint").size(), 1u);
        // The camera is sent back to the point's place as well, so that the picture matches the
        // figure that is selected again.
        EXPECT_EQ(m_auto.Commands("ptzMoveToFixedPoint")[0]->GetInteger("PointIndex", -1), 1);
        form.CancelButton->click();
    };
    EXPECT_FALSE(Run());

    // Read-only: the default position cannot be set.
    script = [&](TQZConfigureAutoPTZForm& form) {
        // The stored setting is still shown in read-only mode, which proves that the button is off
        // because of that mode and not because the default position is disabled.
        EXPECT_TRUE(form.DefaultPositionEnabled->isChecked());
        EXPECT_FALSE(form.SetDefaultPositionButton->isEnabled());
    };
    EXPECT_FALSE(Run(true));
}

} // namespace

} // namespace QZConfigureAutoPTZForm_test
